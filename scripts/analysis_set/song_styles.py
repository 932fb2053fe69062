"""Writers of the other styles: hip-hop, reggaeton, funk, rock, the pop
ballad, breakbeat, chiptune, and the beatless pieces. Each fills a Piece;
drums as step patterns per bar."""

from .arrangement import (add_fill, arp, bars_for, bass_note, chords_per_bar, crash, pad, pickup, play_beat,
                           play_pattern, sections, stab, swung)
from .harmony import MAJOR, MAJOR_PROGRESSIONS, MINOR, MINOR_PROGRESSIONS, chord_tones, voice
from .samples import ACOUSTIC_KITS, BREAK_KITS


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
            play_beat(piece, bar, kick, snare, hats, swing=swing, jitter=10, hat_jitter=14)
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
            play_beat(piece, bar, kick, snare, hats, swing=swing, jitter=12, hat_jitter=14)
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
            play_beat(piece, bar, kick, snare, hats, swing=swing, jitter=10, hat_jitter=12)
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
