"""A piece: notes and hits in beats from the first downbeat (beat 0)."""

import random


class Piece:
    def __init__(self, name, genre, seed, bpm, rate, tonic, minor):
        self.name, self.genre, self.seed = name, genre, seed
        self.bpm, self.rate, self.tonic, self.minor = bpm, rate, tonic, minor
        self.rng = random.Random(seed * 7919 + 11)
        self.parts = {}   # part -> (channel, program, volume, pan, reverb)
        self.notes = []   # (part, beat, beats, pitch, velocity)
        self.cc = []      # (part, beat, controller, value)
        self.hits = []    # (role, beat, velocity, reversed)
        self.kit = None
        self.timing_ms = 3.0        # humanised timing spread of the drums
        self.late_snare_ms = 0.0    # laid-back snare
        self.lead_in = 0.0          # silence before the music, seconds
        self.start_beat = 0.0       # the earliest beat that sounds (pickups are negative)
        self.end_beat = 0.0
        self.dj_bpm = bpm
        self.also_bpm = 0.0
        self.has_key = True
        self.notes_text = []

    def part(self, name, program, volume=100, pan=64, reverb=40, channel=None):
        if name not in self.parts:
            used = {p[0] for p in self.parts.values()}
            ch = channel if channel is not None else next(c for c in range(16) if c != 9 and c not in used)
            self.parts[name] = (ch, program, volume, pan, reverb)

    def note(self, part, beat, beats, pitch, velocity):
        if 0 <= pitch < 128:
            self.notes.append((part, beat, beats, pitch, max(1, min(127, int(velocity)))))

    def hit(self, role, beat, velocity, reverse=False):
        self.hits.append((role, beat, max(1, min(127, int(velocity))), reverse))

    @property
    def spb(self):
        return 60.0 / self.bpm

    def downbeat_seconds(self):
        return self.lead_in - min(self.start_beat, 0.0) * self.spb
