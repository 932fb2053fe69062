"""Arrangement helpers the genre writers share: step patterns, sections,
fills, pickups before the downbeat, and chords, bass, pads, stabs and arpeggios
from a progression."""

from .harmony import MAJOR, MAJOR_PROGRESSIONS, MINOR, MINOR_PROGRESSIONS, chord_tones, voice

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


def play_beat(piece, bar, kick, snare, hats, swing=0.0, jitter=10, hat_jitter=14):
    """One bar of kick, snare and closed hats, the hats humanised a little more."""
    play_pattern(piece, "kick", kick, bar, swing=swing, jitter=jitter)
    play_pattern(piece, "snare", snare, bar, swing=swing, jitter=jitter)
    play_pattern(piece, "hatClosed", hats, bar, swing=swing, jitter=hat_jitter)


def swung(position_in_steps, step, swing):
    return position_in_steps * step + (swing * step if position_in_steps % 2 == 1 else 0.0)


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
