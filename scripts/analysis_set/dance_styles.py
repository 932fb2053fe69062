"""Writers of the club styles: house, techno and trance on a four-on-the-floor
frame, drum and bass, and the half-time of dubstep and trap. Each fills a
Piece; drums as step patterns per bar."""

from .arrangement import (add_fill, arp, bars_for, bass_note, chords_per_bar, crash, pad, pickup, play_beat,
                           play_pattern, pump, riser_reverse_cymbal, sections, stab, swung)
from .harmony import MAJOR, MINOR
from .samples import BREAK_KITS, ELECTRONIC_KITS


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
            play_beat(piece, bar, kick, snare, hats, jitter=8, hat_jitter=12)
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
