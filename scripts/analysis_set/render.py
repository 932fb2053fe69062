"""Renders one piece: its MIDI through fluidsynth, its drum hits from the
sample bank, mixed and written as a 16-bit stereo WAV beside an .info file
that marks what was rendered."""

import math
import os
import random
import subprocess
import wave

from .genres import GENRES
from .midi import write_midi
from .pcm import audioop
from .piece import Piece
from .samples import SampleBank
from .settings import HEADROOM, SOUND_FONT, VERSION
from .song_styles import beatless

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
