"""The genres rendered, with their tempo ranges, and the list of pieces
written in each."""

import random

from .dance_styles import drum_and_bass, four_on_floor_dance, half_time
from .settings import PIECES_PER_GENRE
from .song_styles import ballad, breakbeat, chiptune, funk, hip_hop, reggaeton, rock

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
