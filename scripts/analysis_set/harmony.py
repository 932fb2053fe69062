"""Harmony: scales, progressions and voiced chords."""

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
