#!/usr/bin/env python3
"""Renders the real-instrument evaluation set of the track analysis.

Pieces in the genres DJs play are composed here (MIDI written by this
script), their pitched parts rendered by fluidsynth through the FluidR3 General
MIDI sound font, and their drum parts played from the sampled kits of
hydrogen-drumkits and hydrogen-data, with humanised timing and velocity,
fills, pickups, reversed cymbals, breakdowns without drums and, in the dense
variants, pumping pads and noise beds. A few beatless pieces (pads, rubato
piano) have no tempo.

Usage:  render-analysis-set.py OUTPUT_FOLDER [--jobs N] [--only NAME...]

Writes OUTPUT_FOLDER/<name>.wav (16-bit stereo) and OUTPUT_FOLDER/pieces.tsv,
one line per piece:
  name  split  genre  writtenBpm  djBpm  alsoBpm  key  minor  downbeatSeconds
  sampleRate  seconds  notes
djBpm is the tempo a DJ counts (0: no beat); alsoBpm another reading that
counts as right (the felt half-time of half-time genres; 0: none); key is the
tonic 0 = C .. 11 (-1: none); downbeatSeconds is where beat 0 of the grid
lies, so the true beats are downbeatSeconds + k * 60 / writtenBpm. The split is
"tuning" for the first half of each genre's seeds and "heldback" for the rest.

Pieces already rendered by the same version of this script are kept. Needs
only Python's standard library and the Debian packages fluidsynth,
fluid-soundfont-gm, hydrogen-drumkits, hydrogen-data and sox.
"""

import argparse
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import audioop  # deprecated in 3.11, present through 3.12: mixing at C speed
import math
import multiprocessing
import os
import random
import re
import struct
import subprocess
import sys
import wave
import xml.etree.ElementTree as ET

VERSION = "7"
SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
KIT_FOLDER = "/usr/share/hydrogen/data/drumkits"
PIECES_PER_GENRE = 8  # half tuning, half held back
HEADROOM = 1.0 / 16.0  # 32-bit mixing: sixteen full-scale layers before saturation

# ----------------------------------------------------------------------------
# Drum kits: an instrument is found by its name in drumkit.xml.

ROLE_PATTERNS = [
    ("kick", r"kick|bass ?drum|bassdrum|^c3 "),
    ("snare", r"snare(?! roll)(?!.*rim)"),
    ("rim", r"rim|stick"),
    ("clap", r"clap"),
    ("hatClosed", r"(closed|hat closed|hi-hat closed|hat 1 cl|hat cl|closed hh)"),
    ("hatPedal", r"pedal|hat 1 pd"),
    ("hatOpen", r"(open|hat op|opened|hat 1 op)"),
    ("crash", r"crash|cymbal(?!.*2)|china"),
    ("ride", r"ride(?!.*bell)"),
    ("tomLow", r"(tom low|floor tom|tom floor|low tom|tom 2|tom low)"),
    ("tomMid", r"(tom mid|tom 1|middle tom|mid)"),
    ("tomHigh", r"(tom hi|high tom|tom high|tomhi)"),
    ("shaker", r"shaker|maraca"),
]

FALLBACK = {
    "clap": "snare", "rim": "snare", "hatPedal": "hatClosed", "hatOpen": "hatClosed",
    "crash": "hatOpen", "ride": "hatClosed", "tomLow": "snare", "tomMid": "tomLow",
    "tomHigh": "tomMid", "shaker": "hatClosed",
}

ROLE_PEAK = {
    "kick": 1.0, "snare": 0.75, "clap": 0.65, "rim": 0.45, "hatClosed": 0.32, "hatPedal": 0.25,
    "hatOpen": 0.32, "crash": 0.45, "ride": 0.3, "tomLow": 0.65, "tomMid": 0.6, "tomHigh": 0.55,
    "shaker": 0.22,
}

ROLE_LENGTH = {  # seconds kept of a sample: long tails only cost time
    "kick": 0.8, "snare": 0.8, "clap": 0.8, "rim": 0.4, "hatClosed": 0.35, "hatPedal": 0.35,
    "hatOpen": 1.2, "crash": 3.0, "ride": 1.5, "tomLow": 1.0, "tomMid": 1.0, "tomHigh": 1.0,
    "shaker": 0.3,
}

ELECTRONIC_KITS = ["TR808EmulationKit", "ElectricEmpireKit", "HardElectro1"]
ACOUSTIC_KITS = ["GMRockKit", "The Black Pearl 1.0", "ForzeeStereo", "BJA_Pacific", "ColomboAcousticDrumkit",
                 "Millo_MultiLayered2"]
BREAK_KITS = ["VariBreaks", "Audiophob", "Millo-Drums_v.1", "rumpf_kit_z01_h2"]


def kit_layers(kit):
    """role -> list of (min velocity, max velocity, gain, file) of one kit."""
    path = os.path.join(KIT_FOLDER, kit, "drumkit.xml")
    root = ET.parse(path).getroot()
    ns = root.tag.split("}")[0] + "}" if root.tag.startswith("{") else ""
    found = {}
    for ins in root.iter(ns + "instrument"):
        name_node = ins.find(ns + "name")
        name = (name_node.text or "").strip().lower() if name_node is not None else ""
        layers = []
        for layer in ins.iter(ns + "layer"):
            f = layer.find(ns + "filename")
            if f is None or not f.text:
                continue
            lo = float(layer.findtext(ns + "min", "0"))
            hi = float(layer.findtext(ns + "max", "1"))
            gain = float(layer.findtext(ns + "gain", "1"))
            layers.append((lo, hi, gain, os.path.join(KIT_FOLDER, kit, f.text)))
        if not layers:
            f = ins.find(ns + "filename")
            if f is not None and f.text:
                layers.append((0.0, 1.0, 1.0, os.path.join(KIT_FOLDER, kit, f.text)))
        layers = [l for l in layers if os.path.exists(l[3])]
        if not layers:
            continue
        for role, pattern in ROLE_PATTERNS:
            if role in found:
                continue
            if role == "kick" and "kick" in name and kit == "ElectricEmpireKit" and "hard" not in name and "power" not in name:
                continue  # its loudest kicks suit dance music
            if re.search(pattern, name):
                if role.startswith("tom") and "tom" not in name and kit != "rumpf_kit_z01_h2":
                    continue
                if role == "snare" and ("rim" in name or "roll" in name):
                    continue
                found[role] = layers
                break
    return found


class SampleBank:
    """Kit samples converted by sox to raw 32-bit stereo at one rate, with
    their peaks set per role (kits differ widely in level)."""

    def __init__(self, cache_folder, rate):
        self.cache = cache_folder
        self.rate = rate
        self.samples = {}
        self.kits = {}

    def layers(self, kit):
        if kit not in self.kits:
            self.kits[kit] = kit_layers(kit)
        return self.kits[kit]

    def load(self, file, role):
        key = (file, role)
        if key in self.samples:
            return self.samples[key]
        safe = re.sub(r"[^A-Za-z0-9_.-]", "_", os.path.relpath(file, KIT_FOLDER))
        raw = os.path.join(self.cache, "%s-%d.raw" % (safe, self.rate))
        if not os.path.exists(raw):
            tmp = raw + ".part"
            subprocess.run(["sox", "-q", "-G", file, "-t", "raw", "-r", str(self.rate), "-c", "2", "-b", "32",
                            "-e", "signed-integer", "-L", tmp], check=True)
            os.replace(tmp, raw)
        with open(raw, "rb") as f:
            data = f.read()
        data = data[: int(ROLE_LENGTH[role] * self.rate) * 8]
        # Fade the cut end over 10 ms.
        fade = min(len(data) // 8, int(0.01 * self.rate))
        if fade > 0 and len(data) // 8 >= int(ROLE_LENGTH[role] * self.rate):
            head, tail = data[: len(data) - fade * 8], bytearray(data[len(data) - fade * 8:])
            for i in range(fade):
                g = 1.0 - (i + 1) / fade
                tail[i * 8: i * 8 + 8] = audioop.mul(bytes(tail[i * 8: i * 8 + 8]), 4, g)
            data = head + bytes(tail)
        peak = audioop.max(data, 4) if data else 0
        if peak > 0:
            data = audioop.mul(data, 4, ROLE_PEAK[role] * HEADROOM * 2147483647.0 / peak)
        self.samples[key] = data
        return data

    def hit(self, kit, role, velocity):
        layers = self.layers(kit)
        r = role
        while r not in layers:
            r = FALLBACK.get(r)
            if r is None:
                return None, 0.0
        v = velocity / 127.0
        chosen = None
        for lo, hi, gain, file in layers[r]:
            if lo <= v <= hi:
                chosen = (gain, file)
        if chosen is None:
            chosen = (layers[r][-1][2], layers[r][-1][3])
        data = self.load(chosen[1], r)
        # Multi-layer kits carry velocity in their layers; scale a little anyway.
        level = (0.35 + 0.65 * v) if len(layers[r]) > 1 else v ** 1.3
        if r != role:
            level *= 0.6
        return data, level


# ----------------------------------------------------------------------------
# Harmony

MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]

MAJOR_PROGRESSIONS = [[0, 4, 5, 3], [0, 3, 4, 3], [0, 5, 3, 4], [0, 3, 0, 4], [1, 4, 0, 0], [0, 2, 3, 4]]
MINOR_PROGRESSIONS = [[0, 5, 2, 6], [0, 3, 6, 2], [0, 6, 5, 6], [0, 3, 4, 0], [0, 5, 3, 4], [0, 0, 5, 6]]


def chord_tones(tonic, minor, degree, seventh=False):
    """MIDI pitch classes (as offsets from C) of a diatonic triad; the minor
    mode's fifth degree is major (harmonic minor), as most songs play it."""
    scale = MINOR if minor else MAJOR
    tones = [scale[(degree + k) % 7] + 12 * ((degree + k) // 7) for k in (0, 2, 4)]
    if minor and degree == 4:
        tones[1] = 11  # raised leading tone
    if seventh:
        tones.append(scale[(degree + 6) % 7] + 12 * ((degree + 6) // 7))
    return [tonic + t for t in tones]


def voice(tones, low=55):
    """Places chord tones above @p low, closely spaced."""
    out = []
    for t in tones:
        p = t
        while p < low:
            p += 12
        while p >= low + 12:
            p -= 12
        out.append(p)
    return sorted(out)


# ----------------------------------------------------------------------------
# A piece: notes and hits in beats from the first downbeat (beat 0).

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


VELOCITY = {"x": 112, "X": 124, "o": 88, "g": 48, "h": 70}


def play_pattern(piece, role, pattern, bar, steps_per_beat=4, swing=0.0, scale=1.0, beats_per_bar=4, jitter=0):
    """One bar of a step pattern ('x' loud, 'o' medium, 'g' ghost, '.' rest)."""
    step = beats_per_bar / len(pattern)
    for i, c in enumerate(pattern):
        if c == ".":
            continue
        b = bar * beats_per_bar + i * step
        if swing and steps_per_beat in (2, 4) and i % 2 == 1 and len(pattern) == beats_per_bar * steps_per_beat:
            b += swing * step
        v = VELOCITY[c] * scale + piece.rng.uniform(-jitter, jitter)
        piece.hit(role, b, v)


def swung(position_in_steps, step, swing):
    return position_in_steps * step + (swing * step if position_in_steps % 2 == 1 else 0.0)


# ----------------------------------------------------------------------------
# Sections

def sections(piece, bars_wanted, plan):
    """Bar list of (section, drums) from a plan of (name, share, drums)."""
    total_share = sum(s for _, s, _ in plan)
    out = []
    for name, share, drums in plan:
        n = max(2, int(round(bars_wanted * share / total_share / 2.0)) * 2)
        out += [(name, drums)] * n
    return out


def bars_for(piece, seconds):
    bar_seconds = 4 * piece.spb
    return max(16, int(round(seconds / bar_seconds / 4.0)) * 4)


def add_fill(piece, bar, style, beats=1.0, loud=1.0):
    """A fill in the last @p beats beats of @p bar, leading to a crash."""
    start = bar * 4 + 4 - beats
    rng = piece.rng
    if style == "toms":
        roles = ["tomHigh", "tomHigh", "tomMid", "tomMid", "tomLow", "tomLow", "snare", "tomLow"]
        n = int(beats * 4)
        for i in range(n):
            piece.hit(roles[min(len(roles) - 1, i * len(roles) // n)], start + i * 0.25, (80 + 40 * i / n) * loud)
    elif style == "triplets":
        n = int(beats * 3)
        for i in range(n):
            piece.hit("snare" if i % 3 else "tomMid", start + i / 3.0, (75 + 45 * i / n) * loud)
    elif style == "snare16":
        n = int(beats * 4)
        for i in range(n):
            piece.hit("snare", start + i * 0.25, (60 + 60 * i / n) * loud)
    elif style == "roll32":
        n = int(beats * 8)
        for i in range(n):
            piece.hit("snare", start + i * 0.125, (45 + 70 * i / n) * loud)
    elif style == "offgrid":
        # A flam and a late-drag fill, off the sixteenth grid.
        for b in (0.0, 0.6, 1.1, 1.45, 1.8):
            if b < beats:
                piece.hit(rng.choice(["snare", "tomMid", "tomLow"]), start + b, 95 * loud)


def crash(piece, bar, velocity=110):
    piece.hit("crash", bar * 4, velocity)


def riser_reverse_cymbal(piece, beat):
    """A reversed crash whose swell ends on @p beat."""
    piece.hit("crash", beat, 118, reverse=True)


def pickup(piece, rng, kind):
    """Material before the first downbeat that must not move the grid."""
    if kind == "melodic":
        piece.part("pickup", rng.choice([0, 4, 11, 73, 81]), 100)
        scale = MINOR if piece.minor else MAJOR
        start = rng.choice([-1.5, -1.0, -0.75, -2.5])
        b = start
        steps = [0.5, 0.25, 0.75, 0.5]
        i = 0
        while b < -0.05:
            pitch = 72 + piece.tonic % 12 + scale[rng.randrange(7)]
            piece.note("pickup", b, 0.45, pitch, 95)
            b += steps[i % len(steps)]
            i += 1
        piece.start_beat = min(piece.start_beat, start)
        piece.notes_text.append("melodic pickup %.2f beats" % -start)
    elif kind == "fill":
        beats = rng.choice([1.0, 2.0])
        add_fill(piece, -1, rng.choice(["toms", "triplets", "offgrid", "snare16"]), beats)
        piece.start_beat = min(piece.start_beat, -beats)
        piece.notes_text.append("drum fill before the downbeat")
    elif kind == "reverse":
        riser_reverse_cymbal(piece, 0.0)
        piece.start_beat = min(piece.start_beat, -2.5)
        piece.notes_text.append("reversed cymbal into the downbeat")
    elif kind == "offbeatHats":
        for b in range(-8, 0):
            piece.hit("hatOpen", b + 0.5, 90)
        piece.start_beat = min(piece.start_beat, -7.5)
        piece.notes_text.append("two bars of off-beat hats first")


# ----------------------------------------------------------------------------
# Genre writers. Each fills a Piece; drums as step patterns per bar.

def chords_per_bar(piece, rng, bars, bars_per_chord=1):
    progression = rng.choice(MINOR_PROGRESSIONS if piece.minor else MAJOR_PROGRESSIONS)
    return [progression[(bar // bars_per_chord) % len(progression)] for bar in range(bars)]


def bass_note(piece, degree, low=33):
    root = chord_tones(piece.tonic, piece.minor, degree)[0]
    p = root
    while p < low:
        p += 12
    while p >= low + 12:
        p -= 12
    return p


def pad(piece, part, bar, degree, velocity=70, low=55, beats=4.0, seventh=False):
    for p in voice(chord_tones(piece.tonic, piece.minor, degree, seventh), low):
        piece.note(part, bar * 4, beats, p, velocity)


def stab(piece, part, beat, degree, length=0.25, velocity=95, low=60, seventh=False):
    for p in voice(chord_tones(piece.tonic, piece.minor, degree, seventh), low):
        piece.note(part, beat, length, p, velocity)


def pump(piece, part, bar, depth=70):
    """Sidechain-like pumping of a part's expression on every beat."""
    for beat in range(4):
        b = bar * 4 + beat
        for k, value in enumerate((127 - depth, 127 - depth // 2, 127 - depth // 5, 127)):
            piece.cc.append((part, b + k * 0.125, 11, value))


def arp(piece, part, bar, degree, step=0.25, velocity=80, low=67, pattern=(0, 1, 2, 1), beats=4.0):
    tones = voice(chord_tones(piece.tonic, piece.minor, degree), low)
    tones = tones + [tones[0] + 12]
    n = int(beats / step)
    for i in range(n):
        piece.note(part, bar * 4 + i * step, step * 0.8, tones[pattern[i % len(pattern)] % len(tones)],
                   velocity + (12 if i % 4 == 0 else 0))


def four_on_floor_dance(piece, rng, style):
    """House, techno and trance share a frame: kick on every beat, and a
    breakdown without drums before the drop."""
    piece.kit = rng.choice(ELECTRONIC_KITS + (["ElectricEmpireKit"] if style != "house" else ["GMRockKit"]))
    piece.timing_ms = 1.5
    dense = rng.random() < 0.45
    bars = bars_for(piece, rng.uniform(75, 100))
    plan = [("intro", 2, "light"), ("build", 3, "full"), ("breakdown", 2, "none"), ("drop", 4, "full"),
            ("outro", 1, "light")]
    bar_list = sections(piece, bars, plan)
    degrees = chords_per_bar(piece, rng, len(bar_list), rng.choice([1, 2]))

    bass_program = rng.choice([38, 39, 87, 33] if style == "house" else [38, 39, 87])
    piece.part("bass", bass_program, 110, reverb=10)
    if style == "house":
        piece.part("keys", rng.choice([0, 4, 16, 17]), 92)
    else:
        piece.part("keys", rng.choice([62, 63, 81, 90]), 88)
    piece.part("pad", rng.choice([89, 90, 50, 48, 94]), 95 if dense else 70, reverb=70)
    if style in ("trance", "techno") or dense:
        piece.part("arp", rng.choice([81, 80, 84, 98]), 80, reverb=60)
    if dense:
        piece.part("saw", rng.choice([81, 50, 90]), 96, reverb=80)
        piece.part("noise", 122, 70, reverb=90)  # a sea of noise under it all
        piece.notes_text.append("dense")

    kick = "x...x...x...x..."
    clap = "....x.......x..." if rng.random() < 0.8 else "....x.......x..x"
    hats = {"house": ["..x...x...x...x.", "..x.o.x...x.o.x."],
            "techno": ["..x...x...x...x.", "gxgxgxgxgxgxgxgx", "..x..xx...x..xx."],
            "trance": ["..x...x...x...x.", "..x...x...x...xo"]}[style]
    hat_pattern = rng.choice(hats)
    open_hat = rng.random() < 0.6
    swing = rng.choice([0.0, 0.0, 0.08]) if style == "house" else 0.0

    for bar, (section, drums) in enumerate(bar_list):
        degree = degrees[bar]
        last_of_section = bar + 1 == len(bar_list) or bar_list[bar + 1][0] != section
        if drums != "none":
            play_pattern(piece, "kick", kick, bar, jitter=6)
            if drums == "full" or section == "outro":
                play_pattern(piece, "clap", clap, bar, jitter=8)
            play_pattern(piece, "hatOpen" if open_hat else "hatClosed", hat_pattern, bar, swing=swing, jitter=10)
            if drums == "full" and style == "techno":
                play_pattern(piece, "hatClosed", "gggggggggggggggg", bar, jitter=10)
            if drums == "full" and style != "techno" and rng.random() < 0.5:
                play_pattern(piece, "shaker", "oggoggogoggoggog", bar, swing=swing, jitter=10)
            if bar > 0 and bar_list[bar - 1][0] != section:
                crash(piece, bar)
        if last_of_section and section == "build":
            # The snare roll into the breakdown: eighths, sixteenths, then thirty-seconds.
            add_fill(piece, bar, "roll32", 2.0, 0.9)
            for b in range(2):
                piece.hit("snare", bar * 4 + b * 0.5, 70)
                piece.hit("snare", bar * 4 + b * 0.5 + 1.0, 75)
        if section == "breakdown" and last_of_section:
            riser_reverse_cymbal(piece, (bar + 1) * 4)
            if rng.random() < 0.5:
                add_fill(piece, bar, "snare16", 2.0, 0.8)

        # Bass
        if drums != "none" and (section != "intro" or rng.random() < 0.5):
            root = bass_note(piece, degree)
            if style == "house":
                for s in rng.choice([(2, 6, 10, 14), (2, 3, 6, 10, 11, 14)]):
                    piece.note("bass", bar * 4 + swung(s, 0.25, swing), 0.22, root + (12 if s % 4 == 3 else 0), 105)
            elif style == "techno":
                for s in range(16):
                    if s % 4 != 0:
                        piece.note("bass", bar * 4 + s * 0.25, 0.2, root, 90 + (15 if s % 4 == 2 else 0))
            else:
                for s in range(16):
                    if s % 4 != 0:
                        piece.note("bass", bar * 4 + s * 0.25, 0.2, root + (12 if s % 4 == 3 else 0), 100)
        elif section == "breakdown":
            piece.note("bass", bar * 4, 4.0, bass_note(piece, degree), 70)

        # Keys and pads
        if style == "house" and section != "intro":
            rhythm = rng.choice([(0.5, 1.5, 2.5, 3.5), (0.0, 0.75, 1.5, 2.5, 3.25), (0.5, 1.25, 2.5)])
            for b in rhythm:
                stab(piece, "keys", bar * 4 + b, degree, 0.3, 96, seventh=True)
        elif style == "techno" and drums == "full" and bar % 2 == 0:
            for b in (0.0, 0.75, 1.5):
                stab(piece, "keys", bar * 4 + b, degree, 0.2, 88, low=52)
        if section in ("breakdown", "drop", "build") or dense:
            pad(piece, "pad", bar, degree, 72 if not dense else 90, low=57)
            if dense:
                pump(piece, "pad", bar, 80)
        if "arp" in piece.parts and section in ("breakdown", "drop") or ("arp" in piece.parts and dense):
            arp(piece, "arp", bar, degree, step=0.25, velocity=72, pattern=rng.choice([(0, 1, 2, 3), (0, 2, 1, 3), (0, 1, 2, 1)]))
        if dense:
            pad(piece, "saw", bar, degree, 95, low=64)
            pump(piece, "saw", bar, 90)
            if bar % 4 == 0:
                piece.note("noise", bar * 4, 16.0, 60, 80)

    if rng.random() < 0.6:
        pickup(piece, rng, rng.choice(["reverse", "offbeatHats", "melodic", "fill"]))
    piece.end_beat = len(bar_list) * 4


def drum_and_bass(piece, rng):
    piece.kit = rng.choice(BREAK_KITS + ["The Black Pearl 1.0", "ForzeeStereo"])
    piece.timing_ms = 3.0
    bars = bars_for(piece, rng.uniform(70, 95))
    bar_list = sections(piece, bars, [("intro", 2, "light"), ("drop", 4, "full"), ("breakdown", 1.5, "none"),
                                      ("drop2", 4, "full")])
    degrees = chords_per_bar(piece, rng, len(bar_list), 2)
    piece.part("bass", rng.choice([38, 39, 87]), 112, reverb=10)
    piece.part("pad", rng.choice([89, 91, 48, 94, 95]), 78, reverb=80)
    piece.part("keys", rng.choice([4, 11, 98]), 80, reverb=70)

    kick = rng.choice(["x.........x.....", "x.........x..x..", "x.x.......x....."])
    snare = rng.choice(["....x.......x...", "....x..g....x..g", "....x.......x.g."])
    hats = rng.choice(["x.x.x.x.x.x.x.x.", "xgxgxgxgxgxgxgxg", "..x...x...x...x."])
    for bar, (section, drums) in enumerate(bar_list):
        degree = degrees[bar]
        last = bar + 1 == len(bar_list) or bar_list[bar + 1][0] != section
        if drums == "full" or (drums == "light" and bar % 8 >= 4):
            play_pattern(piece, "kick", kick, bar, jitter=8)
            play_pattern(piece, "snare", snare, bar, jitter=8)
            play_pattern(piece, "hatClosed", hats, bar, jitter=12)
            if bar % 4 == 3 and rng.random() < 0.4:
                play_pattern(piece, "ride", "x.x.x.x.x.x.x.x.", bar, jitter=8)
        elif drums == "light":
            play_pattern(piece, "hatClosed", hats, bar, jitter=12)
        if drums == "full" and bar > 0 and bar_list[bar - 1][0] != section:
            crash(piece, bar)
        if last and section != "drop2":
            add_fill(piece, bar, rng.choice(["snare16", "toms", "triplets"]), 1.0)
        # Reese bass: long notes, some movement.
        if drums == "full":
            root = bass_note(piece, degree, low=26)
            piece.note("bass", bar * 4, 2.5, root, 110)
            piece.note("bass", bar * 4 + 2.5, 1.5, root + rng.choice([0, 3, 7, 12]), 100)
        pad(piece, "pad", bar, degree, 65, low=55)
        if section in ("breakdown", "intro") and bar % 2 == 0:
            for b in (0.0, 1.5, 3.0):
                stab(piece, "keys", bar * 4 + b, degree, 0.5, 70, low=67)
    if rng.random() < 0.5:
        pickup(piece, rng, rng.choice(["reverse", "fill", "melodic"]))
    piece.end_beat = len(bar_list) * 4


def half_time(piece, rng):
    """Dubstep and trap: snare on beat 3, hats and bass at the written tempo."""
    trap = rng.random() < 0.5
    piece.kit = rng.choice(["TR808EmulationKit"] if trap else ELECTRONIC_KITS)
    piece.timing_ms = 1.5
    piece.also_bpm = piece.bpm / 2.0
    bars = bars_for(piece, rng.uniform(70, 95))
    bar_list = sections(piece, bars, [("intro", 2, "light"), ("drop", 4, "full"), ("breakdown", 1.5, "none"),
                                      ("drop2", 4, "full")])
    degrees = chords_per_bar(piece, rng, len(bar_list), 2)
    piece.part("bass", 38 if trap else rng.choice([39, 87, 81]), 115, reverb=10)
    piece.part("pad", rng.choice([89, 91, 94, 52]), 72, reverb=80)
    piece.part("lead", rng.choice([80, 81, 11, 98]), 85, reverb=60)
    piece.notes_text.append("trap" if trap else "dubstep")
    kick = rng.choice(["x..........x....", "x......x..x.....", "x.........x....."])
    snare = "........x......."
    for bar, (section, drums) in enumerate(bar_list):
        degree = degrees[bar]
        last = bar + 1 == len(bar_list) or bar_list[bar + 1][0] != section
        if drums != "none":
            if drums == "full":
                play_pattern(piece, "kick", kick, bar, jitter=6)
                play_pattern(piece, "clap" if trap else "snare", snare, bar, jitter=6)
            if trap:
                hats = rng.choice(["x.x.x.x.x.x.x.x.", "xxxxx.x.x.x.xxxx", "x.x.x.x.x.xxx.x."])
                play_pattern(piece, "hatClosed", hats, bar, jitter=12)
                if bar % 2 == 1:
                    for k in range(6):  # a triplet roll into beat 4
                        piece.hit("hatClosed", bar * 4 + 3 + k / 6.0, 70 + 6 * k)
            else:
                play_pattern(piece, "hatClosed", rng.choice(["x.x.x.x.x.x.x.x.", "..x...x...x...x."]), bar, jitter=12)
            if drums == "full" and bar > 0 and bar_list[bar - 1][0] != section:
                crash(piece, bar)
        if last and section == "intro":
            add_fill(piece, bar, "roll32", 2.0)
        root = bass_note(piece, degree, low=28)
        if drums == "full":
            if trap:
                # 808 notes with the kick.
                for s, length in ((0, 1.5), (7, 0.75), (10, 1.4)):
                    piece.note("bass", bar * 4 + s * 0.25, length, root + 12, 112)
            else:
                # A wobble: the bass re-struck on eighths and sixteenths with its
                # expression swept at the written tempo.
                rate = rng.choice([0.5, 0.25, 1.0 / 3.0])
                b = 0.0
                while b < 4.0 - 1e-6:
                    piece.note("bass", bar * 4 + b, rate * 0.9, root + 12, 110)
                    for k in range(4):
                        piece.cc.append(("bass", bar * 4 + b + k * rate / 4.0, 11, (40, 127, 90, 60)[k]))
                    b += rate
        pad(piece, "pad", bar, degree, 62, low=55)
        if drums == "full" and bar % 2 == 0:
            scale = MINOR if piece.minor else MAJOR
            for b in (0.0, 0.75, 1.5, 2.5, 3.0):
                piece.note("lead", bar * 4 + b, 0.4, 72 + piece.tonic % 12 + scale[rng.choice([0, 2, 4, 0, 6])], 85)
    if rng.random() < 0.5:
        pickup(piece, rng, rng.choice(["reverse", "melodic"]))
    piece.end_beat = len(bar_list) * 4


def hip_hop(piece, rng):
    piece.kit = rng.choice(BREAK_KITS + ["TR808EmulationKit", "GMRockKit"])
    piece.timing_ms = 8.0
    piece.late_snare_ms = rng.choice([0.0, 12.0, 20.0])
    swing = rng.choice([0.0, 0.12, 0.2, 0.28])
    bars = bars_for(piece, rng.uniform(70, 95))
    bar_list = sections(piece, bars, [("intro", 1, "none"), ("verse", 4, "full"), ("hook", 2, "full"),
                                      ("break", 1, "none"), ("verse2", 3, "full")])
    degrees = chords_per_bar(piece, rng, len(bar_list), rng.choice([1, 2]))
    piece.part("bass", rng.choice([33, 35, 38, 32]), 110, reverb=10)
    piece.part("keys", rng.choice([4, 5, 0, 11]), 90, reverb=50)
    piece.part("horn", rng.choice([61, 65, 48, 73]), 78, reverb=60)
    kick = rng.choice(["x......x..x.....", "x.........x..x..", "x..x......x....."])
    snare = rng.choice(["....x.......x...", "....x.......x..g"])
    hats = rng.choice(["x.x.x.x.x.x.x.x.", "x.xxx.x.x.xxx.x.", "xoxoxoxoxoxoxoxo"])
    for bar, (section, drums) in enumerate(bar_list):
        degree = degrees[bar]
        last = bar + 1 == len(bar_list) or bar_list[bar + 1][0] != section
        if drums == "full":
            play_pattern(piece, "kick", kick, bar, swing=swing, jitter=10)
            play_pattern(piece, "snare", snare, bar, swing=swing, jitter=10)
            play_pattern(piece, "hatClosed", hats, bar, swing=swing, jitter=14)
            if last and rng.random() < 0.5:
                add_fill(piece, bar, "snare16", 1.0, 0.8)
        root = bass_note(piece, degree)
        if section != "intro":
            for s, length in ((0, 0.7), (7, 0.4), (10, 0.9)):
                piece.note("bass", bar * 4 + swung(s, 0.25, swing), length, root + (12 if s == 7 else 0), 100)
        # Rhodes chords, the sample-like loop.
        for b, length in ((0.0, 1.5), (1.5 + swing * 0.25, 0.9), (2.5, 1.4)):
            stab(piece, "keys", bar * 4 + b, degree, length, 80, low=55, seventh=True)
        if section == "hook" and bar % 2 == 0:
            stab(piece, "horn", bar * 4 + 0.5, degree, 1.0, 85, low=62)
    if rng.random() < 0.6:
        pickup(piece, rng, rng.choice(["melodic", "fill"]))
    piece.end_beat = len(bar_list) * 4


def reggaeton(piece, rng):
    piece.kit = rng.choice(["TR808EmulationKit", "ElectricEmpireKit", "HardElectro1"])
    piece.timing_ms = 2.0
    bars = bars_for(piece, rng.uniform(70, 95))
    bar_list = sections(piece, bars, [("intro", 1, "light"), ("verse", 4, "full"), ("break", 1, "none"),
                                      ("chorus", 4, "full")])
    degrees = chords_per_bar(piece, rng, len(bar_list), 1)
    piece.part("bass", rng.choice([38, 39, 33]), 112, reverb=10)
    piece.part("pluck", rng.choice([45, 46, 24, 98, 11]), 88, reverb=50)
    piece.part("pad", rng.choice([89, 48, 91]), 70, reverb=70)
    kick = "x...x...x...x..."
    snare = rng.choice(["...x..x....x..x.", "...x..x.x..x..x."])
    for bar, (section, drums) in enumerate(bar_list):
        degree = degrees[bar]
        if drums != "none":
            play_pattern(piece, "kick", kick, bar, jitter=6)
            if drums == "full":
                play_pattern(piece, rng.choice(["snare", "clap", "rim"]) if bar == 0 else "snare", snare, bar, jitter=6)
                play_pattern(piece, "hatClosed", "x.x.x.x.x.x.x.x.", bar, jitter=12)
                if rng.random() < 0.3:
                    play_pattern(piece, "shaker", "xgxgxgxgxgxgxgxg", bar, jitter=10)
        root = bass_note(piece, degree)
        if section != "intro":
            for s in (0, 3, 6, 8, 11, 14):
                piece.note("bass", bar * 4 + s * 0.25, 0.5, root, 105)
        for s in (0, 3, 6, 10, 12):
            stab(piece, "pluck", bar * 4 + s * 0.25, degree, 0.25, 88, low=60)
        pad(piece, "pad", bar, degree, 55)
        if bar + 1 < len(bar_list) and bar_list[bar + 1][0] != section and section != "intro":
            add_fill(piece, bar, "snare16", 1.0, 0.8)
    if rng.random() < 0.5:
        pickup(piece, rng, rng.choice(["reverse", "melodic"]))
    piece.end_beat = len(bar_list) * 4


def funk(piece, rng):
    piece.kit = rng.choice(ACOUSTIC_KITS)
    piece.timing_ms = 9.0
    swing = rng.choice([0.0, 0.08, 0.15])
    bars = bars_for(piece, rng.uniform(70, 95))
    bar_list = sections(piece, bars, [("groove", 4, "full"), ("break", 1, "none"), ("groove2", 4, "full")])
    degrees = chords_per_bar(piece, rng, len(bar_list), 2)
    piece.part("bass", rng.choice([36, 37, 33]), 112, reverb=10)
    piece.part("guitar", rng.choice([28, 27]), 86, reverb=30)
    piece.part("clav", rng.choice([7, 4, 16]), 82, reverb=30)
    piece.part("horns", 61, 82, reverb=50)
    kick = rng.choice(["x..x..x...x..x..", "x.x...x..x....x.", "x..x......x..x.."])
    snare = rng.choice(["....x..g.g..x..g", "....x.g..g..x...", "....x.......x.g."])
    hats = rng.choice(["xgxgxgxgxgxgxgxg", "xoxoxoxoxoxoxoxo"])
    for bar, (section, drums) in enumerate(bar_list):
        degree = degrees[bar]
        last = bar + 1 == len(bar_list) or bar_list[bar + 1][0] != section
        if drums == "full":
            play_pattern(piece, "kick", kick, bar, swing=swing, jitter=12)
            play_pattern(piece, "snare", snare, bar, swing=swing, jitter=12)
            play_pattern(piece, "hatClosed", hats, bar, swing=swing, jitter=14)
            if last:
                add_fill(piece, bar, rng.choice(["toms", "snare16", "triplets"]), rng.choice([1.0, 2.0]))
            if bar > 0 and bar_list[bar - 1][0] != section:
                crash(piece, bar)
        root = bass_note(piece, degree, low=28)
        for s, dv, octave in ((0, 0, 0), (3, -30, 12), (6, 0, 0), (7, -30, 12), (10, 0, 0), (13, -20, 12), (14, 0, 7)):
            piece.note("bass", bar * 4 + swung(s, 0.25, swing), 0.2, root + octave, 105 + dv)
        for s in (2, 6, 10, 11, 14):
            stab(piece, "guitar", bar * 4 + swung(s, 0.25, swing), degree, 0.12, 90, low=60, seventh=True)
        if section != "break":
            for s in (0, 4, 9, 12):
                stab(piece, "clav", bar * 4 + swung(s, 0.25, swing), degree, 0.2, 80, low=55)
        if bar % 4 == 3:
            stab(piece, "horns", bar * 4 + 2.5, degree, 0.4, 96, low=62)
            stab(piece, "horns", bar * 4 + 3.0, degree, 0.6, 100, low=62)
    if rng.random() < 0.6:
        pickup(piece, rng, rng.choice(["fill", "melodic"]))
    piece.end_beat = len(bar_list) * 4


def rock(piece, rng):
    piece.kit = rng.choice(ACOUSTIC_KITS)
    piece.timing_ms = 9.0
    fast = piece.bpm > 150
    bars = bars_for(piece, rng.uniform(70, 95))
    bar_list = sections(piece, bars, [("intro", 1, "light"), ("verse", 3, "full"), ("chorus", 3, "full"),
                                      ("bridge", 1, "none"), ("chorus2", 3, "full")])
    degrees = chords_per_bar(piece, rng, len(bar_list), 1)
    piece.part("bass", rng.choice([33, 34]), 110, reverb=10)
    piece.part("guitar", rng.choice([29, 30]), 92, reverb=30)
    piece.part("keys", rng.choice([18, 0, 16]), 70, reverb=50)
    if fast:
        kick, snare = "x.x.x.x.x.x.x.x.", "....x.......x..."
        kick = rng.choice([kick, "x...x...x...x...", "x.....x.x.x....."])
    else:
        kick, snare = rng.choice(["x.....x.x.......", "x.......x.x.....", "x......xx......."]), "....x.......x..."
    hats = rng.choice(["x.x.x.x.x.x.x.x.", "x.o.x.o.x.o.x.o."])
    for bar, (section, drums) in enumerate(bar_list):
        degree = degrees[bar]
        last = bar + 1 == len(bar_list) or bar_list[bar + 1][0] != section
        if drums != "none":
            play_pattern(piece, "kick", kick, bar, jitter=12)
            play_pattern(piece, "snare", snare, bar, jitter=10)
            play_pattern(piece, "ride" if section.startswith("chorus") and rng.random() < 0.5 else "hatClosed", hats,
                         bar, jitter=14)
            if last:
                add_fill(piece, bar, rng.choice(["toms", "snare16", "triplets", "offgrid"]), rng.choice([1.0, 2.0]))
            if bar > 0 and bar_list[bar - 1][0] != section:
                crash(piece, bar)
        root = bass_note(piece, degree, low=28)
        for s in range(0, 16, 2):
            piece.note("bass", bar * 4 + s * 0.25, 0.45, root, 100)
        if drums != "none" or section == "bridge":
            power = [root + 24, root + 31, root + 36]
            for s in range(0, 16, 2) if section != "bridge" else (0,):
                for p in power:
                    piece.note("guitar", bar * 4 + s * 0.25, 0.45 if section != "bridge" else 3.8, p, 100)
        if section.startswith("chorus") or section == "bridge":
            pad(piece, "keys", bar, degree, 70)
    if rng.random() < 0.6:
        pickup(piece, rng, rng.choice(["fill", "melodic", "fill"]))
    piece.end_beat = len(bar_list) * 4


def ballad(piece, rng):
    piece.kit = rng.choice(ACOUSTIC_KITS)
    piece.timing_ms = 10.0
    # A 12/8 feel, except below the search range: no level of it in range is a beat.
    triplet = rng.random() < 0.35 and piece.bpm >= 70.0
    bars = bars_for(piece, rng.uniform(80, 110))
    bar_list = sections(piece, bars, [("intro", 1, "none"), ("verse", 3, "light"), ("chorus", 3, "full"),
                                      ("bridge", 1, "none"), ("chorus2", 3, "full")])
    degrees = chords_per_bar(piece, rng, len(bar_list), 1)
    piece.part("piano", rng.choice([0, 1, 4]), 100, reverb=60)
    piece.part("bass", rng.choice([33, 35, 32]), 100, reverb=20)
    piece.part("strings", rng.choice([48, 49, 52]), 78, reverb=80)
    if triplet:
        piece.notes_text.append("12/8 feel")
    for bar, (section, drums) in enumerate(bar_list):
        degree = degrees[bar]
        last = bar + 1 == len(bar_list) or bar_list[bar + 1][0] != section
        if drums != "none":
            play_pattern(piece, "kick", rng.choice(["x.......x.......", "x......x..x....."]), bar, jitter=10)
            play_pattern(piece, "rim" if drums == "light" else "snare", "....x.......x...", bar, jitter=10)
            if triplet:
                play_pattern(piece, "hatClosed", "xgoxgoxgoxgo", bar, steps_per_beat=3, jitter=12)
            else:
                play_pattern(piece, "hatClosed", rng.choice(["x.o.x.o.x.o.x.o.", "xgogxgogxgogxgog"]), bar, jitter=12)
            if last:
                add_fill(piece, bar, "triplets" if triplet else rng.choice(["toms", "snare16"]), 1.0, 0.8)
            if drums == "full" and bar > 0 and bar_list[bar - 1][0] != section:
                crash(piece, bar, 95)
        # Broken chords on the piano.
        tones = voice(chord_tones(piece.tonic, piece.minor, degree), 60)
        order = [0, 1, 2, 1] if not triplet else [0, 1, 2]
        step = 0.5 if not triplet else 1.0 / 3.0
        bass = bass_note(piece, degree, low=36)
        piece.note("piano", bar * 4, 2.0, bass + 12, 80)
        for i in range(int(4 / step)):
            piece.note("piano", bar * 4 + i * step, step * 1.5, tones[order[i % len(order)]] + (12 if i % 6 == 5 else 0),
                       68 + (10 if i % len(order) == 0 else 0))
        if section != "intro":
            piece.note("bass", bar * 4, 2.0, bass, 95)
            piece.note("bass", bar * 4 + 2, 2.0, bass + rng.choice([0, 7]), 90)
        if section.startswith("chorus") or section == "bridge":
            pad(piece, "strings", bar, degree, 72)
    if rng.random() < 0.6:
        pickup(piece, rng, "melodic")
    piece.end_beat = len(bar_list) * 4


def breakbeat(piece, rng):
    piece.kit = rng.choice(BREAK_KITS + ["ColomboAcousticDrumkit"])
    piece.timing_ms = 5.0
    swing = rng.choice([0.0, 0.06])
    bars = bars_for(piece, rng.uniform(70, 95))
    bar_list = sections(piece, bars, [("intro", 1, "light"), ("main", 4, "full"), ("breakdown", 1.5, "none"),
                                      ("main2", 4, "full")])
    degrees = chords_per_bar(piece, rng, len(bar_list), 2)
    piece.part("bass", rng.choice([38, 39, 87]), 112, reverb=10)
    piece.part("stab", rng.choice([62, 81, 90, 0]), 86, reverb=50)
    piece.part("pad", rng.choice([89, 50, 94]), 70, reverb=70)
    patterns = [("x.x.......xx....", "....x..x.x..x..x"), ("x.........x.x...", "....x.......x..."),
                ("x......x..x.....", "....x..g.g..x..g"), ("x.x...x...x.....", "....x.......x.x.")]
    kick, snare = rng.choice(patterns)
    hats = rng.choice(["x.x.x.x.x.x.x.x.", "xgxgxgxgxgxgxgxg", "x.xxx.x.x.xxx.x."])
    for bar, (section, drums) in enumerate(bar_list):
        degree = degrees[bar]
        last = bar + 1 == len(bar_list) or bar_list[bar + 1][0] != section
        if drums == "full":
            play_pattern(piece, "kick", kick, bar, swing=swing, jitter=10)
            play_pattern(piece, "snare", snare, bar, swing=swing, jitter=10)
            play_pattern(piece, "hatClosed", hats, bar, swing=swing, jitter=12)
            if bar > 0 and bar_list[bar - 1][0] != section:
                crash(piece, bar)
        elif drums == "light":
            play_pattern(piece, "hatClosed", hats, bar, swing=swing, jitter=12)
        if last:
            add_fill(piece, bar, rng.choice(["snare16", "toms", "roll32"]), 1.0)
        root = bass_note(piece, degree, low=28)
        if drums == "full":
            for s, length in ((0, 0.5), (3, 0.25), (6, 0.5), (10, 0.5), (14, 0.25)):
                piece.note("bass", bar * 4 + swung(s, 0.25, swing), length, root + (12 if s == 14 else 0), 108)
        if bar % 2 == 0:
            for s in (0, 3, 6):
                stab(piece, "stab", bar * 4 + s * 0.25, degree, 0.3, 92, low=60)
        pad(piece, "pad", bar, degree, 60)
    if rng.random() < 0.6:
        pickup(piece, rng, rng.choice(["reverse", "fill", "offbeatHats"]))
    piece.end_beat = len(bar_list) * 4


def chiptune(piece, rng):
    piece.kit = rng.choice(["TR808EmulationKit", "HardElectro1", "Audiophob"])
    piece.timing_ms = 0.5
    bars = bars_for(piece, rng.uniform(65, 90))
    bar_list = sections(piece, bars, [("intro", 1, "light"), ("a", 4, "full"), ("b", 1, "none"), ("a2", 4, "full")])
    degrees = chords_per_bar(piece, rng, len(bar_list), 1)
    piece.part("bass", 80, 100, reverb=5)
    piece.part("arp", 80, 80, reverb=5)
    piece.part("lead", rng.choice([80, 81]), 95, reverb=15)
    scale = MINOR if piece.minor else MAJOR
    kick = rng.choice(["x...x...x...x...", "x.....x...x.....", "x.......x.x....."])
    melody = [rng.choice([0, 2, 4, 4, 7, 9, 11]) for _ in range(16)]
    for bar, (section, drums) in enumerate(bar_list):
        degree = degrees[bar]
        if drums != "none":
            if drums == "full":
                play_pattern(piece, "kick", kick, bar, jitter=4)
                play_pattern(piece, "snare", "....x.......x...", bar, jitter=4)
            play_pattern(piece, "hatClosed", "x.x.x.x.x.x.x.x.", bar, jitter=6)
        root = bass_note(piece, degree, low=36)
        for s in range(0, 16, 2):
            piece.note("bass", bar * 4 + s * 0.25, 0.4, root + (12 if s % 4 == 2 else 0), 95)
        arp(piece, "arp", bar, degree, step=0.25 if section != "b" else 0.125, velocity=70, low=64,
            pattern=(0, 1, 2, 3))
        if section in ("a", "a2"):
            for i in range(0, 16, rng.choice([2, 2, 4])):
                degree_pitch = melody[(i + bar * 3) % len(melody)]
                piece.note("lead", bar * 4 + i * 0.25, 0.4, 72 + piece.tonic % 12 + scale[degree_pitch % 7], 100)
    if rng.random() < 0.5:
        pickup(piece, rng, "melodic")
    piece.end_beat = len(bar_list) * 4


def beatless(piece, rng):
    """Pads or rubato piano: no tempo."""
    piece.dj_bpm = 0.0
    kind = rng.choice(["pads", "rubato"])
    piece.notes_text.append(kind)
    progression = rng.choice(MINOR_PROGRESSIONS if piece.minor else MAJOR_PROGRESSIONS)
    t = 0.0
    if kind == "pads":
        piece.part("pad", rng.choice([89, 94, 92, 48, 52]), 100, reverb=100)
        piece.part("pad2", rng.choice([88, 95, 99, 49]), 80, reverb=100)
        for i in range(14):
            length = rng.uniform(3.0, 9.0) / piece.spb  # in beats at the nominal tempo
            degree = progression[i % len(progression)]
            pad(piece, "pad", 0, degree, rng.randint(50, 80), beats=length + 1.0)
            piece.notes[-3:] = [(p, n[1] + t, n[2], n[3], n[4]) for n, p in zip(piece.notes[-3:], ["pad"] * 3)]
            piece.note("pad2", t + rng.uniform(0.0, 1.0), length, bass_note(piece, degree, low=40), 60)
            t += length
    else:
        piece.part("piano", rng.choice([0, 1]), 100, reverb=90)
        scale = MINOR if piece.minor else MAJOR
        i = 0
        while t * piece.spb < 80.0:
            degree = progression[(i // 6) % len(progression)]
            tones = voice(chord_tones(piece.tonic, piece.minor, degree), 55)
            if i % 6 == 0:
                for p in tones:
                    piece.note("piano", t, 4.0, p - 12, rng.randint(50, 70))
            piece.note("piano", t, 1.5, 72 + piece.tonic % 12 + scale[rng.randrange(7)], rng.randint(40, 80))
            t += rng.uniform(0.3, 1.9) / piece.spb
            i += 1
    piece.end_beat = t


GENRES = [
    # name, writer, slowest, fastest written tempo
    ("house", lambda p, r: four_on_floor_dance(p, r, "house"), 118.0, 128.0),
    ("techno", lambda p, r: four_on_floor_dance(p, r, "techno"), 124.0, 142.0),
    ("trance", lambda p, r: four_on_floor_dance(p, r, "trance"), 130.0, 142.0),
    ("drum-and-bass", drum_and_bass, 160.0, 180.0),
    ("dubstep-trap", half_time, 130.0, 150.0),
    ("hip-hop", hip_hop, 72.0, 100.0),
    ("reggaeton", reggaeton, 86.0, 104.0),
    ("funk", funk, 92.0, 124.0),
    ("rock", rock, 100.0, 188.0),
    ("pop-ballad", ballad, 64.0, 84.0),
    ("breakbeat", breakbeat, 120.0, 140.0),
    ("chiptune", chiptune, 140.0, 180.0),
]


def piece_list():
    pieces = []
    for g, (genre, writer, slowest, fastest) in enumerate(GENRES):
        for i in range(PIECES_PER_GENRE):
            seed = 1000 * (g + 1) + i
            rng = random.Random(seed)
            # Tempi spread over the range, the two halves interleaved.
            slot = (i % (PIECES_PER_GENRE // 2)) * 2 + (i // (PIECES_PER_GENRE // 2))
            bpm = slowest + (fastest - slowest) * (slot + rng.uniform(0.1, 0.9)) / PIECES_PER_GENRE
            bpm = round(bpm * 2.0) / 2.0 if rng.random() < 0.7 else round(bpm, 2)
            rate = 48000 if rng.random() < 0.25 else 44100
            split = "tuning" if i < PIECES_PER_GENRE // 2 else "heldback"
            pieces.append(("%s-%02d" % (genre, i), genre, seed, bpm, rate, split))
    for i in range(8):
        seed = 99000 + i
        rng = random.Random(seed)
        pieces.append(("beatless-%02d" % i, "beatless", seed, rng.uniform(60, 120),
                       48000 if i % 4 == 3 else 44100, "tuning" if i < 4 else "heldback"))
    return pieces


# ----------------------------------------------------------------------------
# MIDI

def var_len(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def write_midi(piece, path, jitter):
    ppq = 960
    offset_beats = piece.lead_in / piece.spb - min(piece.start_beat, 0.0)

    def tick(beat):
        return max(0, int(round((beat + offset_beats) * ppq)))

    tracks = []
    tempo = int(round(60000000.0 / piece.bpm))
    meta = [(0, b"\xff\x51\x03" + struct.pack(">I", tempo)[1:]), (0, b"\xff\x58\x04\x04\x02\x18\x08")]
    end_tick = tick(piece.end_beat + 8.0 / piece.spb)  # room for the tails
    tracks.append(meta + [(end_tick, b"\xff\x2f\x00")])

    for name, (ch, program, volume, pan, reverb) in piece.parts.items():
        events = [(0, bytes([0xC0 | ch, program])), (0, bytes([0xB0 | ch, 7, volume])),
                  (0, bytes([0xB0 | ch, 10, pan])), (0, bytes([0xB0 | ch, 91, reverb])),
                  (0, bytes([0xB0 | ch, 93, 20])), (0, bytes([0xB0 | ch, 11, 127]))]
        for part, beat, beats, pitch, velocity in piece.notes:
            if part != name:
                continue
            shift = jitter(part) / piece.spb
            on = tick(beat + shift)
            off = max(on + 1, tick(beat + shift + beats))
            events.append((on, bytes([0x90 | ch, pitch, velocity])))
            events.append((off, bytes([0x80 | ch, pitch, 0])))
        for part, beat, controller, value in piece.cc:
            if part == name:
                events.append((tick(beat), bytes([0xB0 | ch, controller, max(0, min(127, value))])))
        events.sort(key=lambda e: (e[0], 0 if e[1][0] & 0xF0 == 0x80 else 1))
        tracks.append(events + [(end_tick, b"\xff\x2f\x00")])

    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), ppq))
        for events in tracks:
            data = bytearray()
            last = 0
            for t, message in events:
                data += var_len(t - last) + message
                last = t
            f.write(b"MTrk" + struct.pack(">I", len(data)) + bytes(data))


# ----------------------------------------------------------------------------
# Rendering

_banks = {}


def bank_for(cache, rate):
    if rate not in _banks:
        _banks[rate] = SampleBank(cache, rate)
    return _banks[rate]


def render_piece(args):
    name, genre, seed, bpm, rate, split, folder = args
    writer = beatless if genre == "beatless" else next(g[1] for g in GENRES if g[0] == genre)
    wav_path = os.path.join(folder, name + ".wav")
    info_path = os.path.join(folder, name + ".info")
    rng = random.Random(seed)
    tonic = rng.randrange(12)
    minor = rng.random() < 0.55
    piece = Piece(name, genre, seed, bpm, rate, tonic, minor)
    piece.lead_in = rng.choice([0.0, 0.0, 0.15, 0.4, 0.9])
    writer(piece, piece.rng)

    # The analysis searches 70..180 BPM in whole 512-sample frames (at
    # 44.1 kHz 69.8..184.6 BPM): a piece written outside what it can read is
    # counted at its multiple inside, as a DJ syncing it would.
    slowest = rate * 60.0 / (math.ceil(rate * 60.0 / 35840.0) * 512.0)
    fastest = rate * 60.0 / (math.floor(rate * 60.0 / 92160.0) * 512.0)
    if piece.dj_bpm > fastest:
        piece.dj_bpm /= 2.0
        piece.notes_text.append("counted at half: faster than the search range")
    elif 0.0 < piece.dj_bpm < slowest:
        piece.dj_bpm *= 2.0
        piece.notes_text.append("counted double: slower than the search range")

    downbeat = piece.downbeat_seconds()
    seconds = downbeat + piece.end_beat * piece.spb + 2.0
    line = "\t".join([
        name, split, genre, "%.2f" % bpm, "%.2f" % piece.dj_bpm, "%.2f" % piece.also_bpm,
        str(tonic if piece.has_key else -1), "1" if minor else "0", "%.6f" % downbeat, str(rate), "%.3f" % seconds,
        ", ".join([piece.kit or "no drums"] + piece.notes_text)])

    if os.path.exists(wav_path) and os.path.exists(info_path):
        with open(info_path) as f:
            if f.read() == VERSION + "\n" + line + "\n":
                return line

    hum = random.Random(seed * 31 + 7)
    part_offsets = {p: hum.gauss(0.0, 0.004) for p in piece.parts}

    def jitter(part):
        return part_offsets.get(part, 0.0) + hum.gauss(0.0, piece.timing_ms / 1000.0 * 0.8)

    mid_path = os.path.join(folder, name + ".mid")
    write_midi(piece, mid_path, jitter)

    frames = int(seconds * rate)
    pitched = b""
    if piece.parts:
        raw_path = os.path.join(folder, name + ".pitched.raw")
        gain = 0.2
        for _ in range(3):
            subprocess.run(["fluidsynth", "-ni", "-q", "-g", "%.2f" % gain, "-r", str(rate), "-T", "raw", "-O", "s32",
                            "-F", raw_path, SOUND_FONT, mid_path], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            with open(raw_path, "rb") as f:
                pitched = f.read()
            if not pitched or audioop.max(pitched, 4) < 0.98 * 2147483647:
                break
            gain *= 0.5  # it clipped: again, quieter
        os.remove(raw_path)
        pitched = audioop.mul(pitched, 4, HEADROOM)

    drums = bytearray(frames * 8)
    if piece.hits:
        bank = bank_for(os.path.join(folder, "samples"), rate)
        drum_gain = {"house": 1.0, "techno": 1.0, "trance": 0.9}.get(genre, 0.9)
        for role, beat, velocity, reverse in piece.hits:
            data, level = bank.hit(piece.kit, role, velocity)
            if data is None:
                continue
            t = downbeat + beat * piece.spb
            if not reverse:
                t += hum.gauss(0.0, piece.timing_ms / 1000.0)
                if role in ("snare", "clap"):
                    t += piece.late_snare_ms / 1000.0
            if reverse:
                data = audioop.reverse(data, 4)  # left and right swap too: no matter for a cymbal
                t -= len(data) / 8 / rate
            start = int(round(t * rate))
            if start < 0:
                data = data[-start * 8:]
                start = 0
            end = min(frames, start + len(data) // 8)
            if end <= start:
                continue
            segment = audioop.mul(data[: (end - start) * 8], 4, level * drum_gain)
            drums[start * 8:end * 8] = audioop.add(bytes(drums[start * 8:end * 8]), segment, 4)

    mix = bytes(drums)
    if pitched:
        pitched = pitched[: frames * 8] + bytes(max(0, frames * 8 - len(pitched)))
        music_gain = {"pop-ballad": 1.0, "beatless": 1.0}.get(genre, 0.8)
        mix = audioop.add(mix, audioop.mul(pitched, 4, music_gain), 4)

    peak = audioop.max(mix, 4)
    if peak > 0:
        mix = audioop.mul(mix, 4, 0.89 * 2147483647.0 / peak)
    out = audioop.lin2lin(mix, 4, 2)

    tmp = wav_path + ".part"
    with wave.open(tmp, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(out)
    os.replace(tmp, wav_path)
    with open(info_path, "w") as f:
        f.write(VERSION + "\n" + line + "\n")
    return line


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder")
    parser.add_argument("--jobs", type=int, default=max(1, min(4, (os.cpu_count() or 2) // 2)))
    parser.add_argument("--only", nargs="*", default=None)
    args = parser.parse_args()

    for need in (SOUND_FONT, KIT_FOLDER):
        if not os.path.exists(need):
            sys.exit("missing %s: install fluid-soundfont-gm, hydrogen-drumkits and hydrogen-data" % need)

    folder = os.path.abspath(args.folder)
    os.makedirs(os.path.join(folder, "samples"), exist_ok=True)
    pieces = [p + (folder,) for p in piece_list() if not args.only or p[0] in args.only]

    with multiprocessing.Pool(args.jobs) as pool:
        lines = pool.map(render_piece, pieces, chunksize=1)

    if not args.only:
        header = "name\tsplit\tgenre\twrittenBpm\tdjBpm\talsoBpm\tkey\tminor\tdownbeatSeconds\tsampleRate\tseconds\tnotes"
        with open(os.path.join(folder, "pieces.tsv"), "w") as f:
            f.write(header + "\n" + "\n".join(lines) + "\n")
    print("%d pieces in %s" % (len(lines), folder))


if __name__ == "__main__":
    main()
