#!/usr/bin/env python3
"""Renders an evaluation set of music people composed, as Debian ships it.

usage: render-debian-set.py OUTPUT_FOLDER [--jobs N] [--seconds S] [--dry]

--dry writes pieces.tsv and skipped.txt without rendering.

The pieces come from Debian packages that ship MIDI files or abc tunes
(game soundtracks, among them the music lumps of Freedoom's WADs, and the
abcmidi and abcm2ps examples) and from the demo songs
producers made with LMMS (lmms-common ships them; their notes, drum patterns
and tempo are read from the project files, LMMS itself is not needed), never
from this project's own generator; the drum songs producers programmed in
Hydrogen (hydrogen-data's demo songs and the demo a kit of hydrogen-drumkits
brings: their patterns, sequence, tempo, swing and humanising are read from
the song file and the kit's samples mixed at its notes, Hydrogen itself is
not needed); and recordings of songs bands produced, which the
Frets on Fire song packages ship with a tempo chart (clips cut from the mix,
not rendered); and tracker modules (MOD, S3M, XM, IT) that game packages
ship, played through libopenmpt with their beats taken from the rows the
player plays (see TRACKER_SOURCES). Each MIDI piece (a Hydrogen song is written as one) is
checked before it counts:

- a clip of S seconds (30 by default) is taken where the written tempo does
  not change, starting on a bar line;
- the clip has a steady beat: its note onsets sit on a sixteenth or triplet
  grid (a thirty-second grid for a Hydrogen song's drums) and most beats have
  an onset on them;
- its beats are the file's quarter notes, or half a beat later when the
  kicks and the snares both sit between them, or the snares make a backbeat
  between them over kicks no more on them than off (bar lines an eighth
  off); an
  abc tune's beats start after its pickup (abc2midi starts the file's first
  bar at the tune's first note, so a pickup puts the file's beats early);
- its key counts only when the file has a key signature and the clip's notes
  agree with it (most of the note time inside the signature's scale, and the
  signature's key ranks first among the 24 keys on the notes, bass doubled).

Each clip is rendered through three General MIDI sound fonts that Debian
ships (TimGM6mb, MuseScore General Lite, the OPL-3 FM font), none of them
the FluidR3 font of the project's own set; a Hydrogen song through its own
kit and two other kits of hydrogen-drumkits, an acoustic and an electronic
one (the project's own set plays these kits too, in its own patterns). Every
source package is split into a tuning half and a held-back half by a hash of
the piece's name, so all renderings of one piece stay in one half.

Writes OUTPUT_FOLDER/<name>.wav (16-bit stereo, 44.1 kHz) and
OUTPUT_FOLDER/pieces.tsv in the format of scripts/render-analysis-set.py; its
genre column is "<source>/drums" or "<source>/nodrums" ("hydrogen/drums"
for the Hydrogen songs), "fof/recorded" for the recordings,
"tracker/drums" or "tracker/nodrums" for the modules. Pieces already
rendered are kept (a module is still played through to find its clip). Needs the Debian packages fluidsynth, python3-mido,
abcmidi, abcm2ps, timgm6mb-soundfont, musescore-general-soundfont-small,
opl3-soundfont, openttd-openmsx, simutrans-data, freedink-data,
planetblupi-music-midi, freedoom, lmms-common, hydrogen-data,
hydrogen-drumkits, sox, fretsonfire-songs-muldjord,
fretsonfire-songs-sectoid, libopenmpt0 and the module packages pingus-data,
pekka-kana-2-data, heroes-sound-tracks, biniax2-data, ironseed-data,
tecnoballz-data, gl-117-data, freedroid-data, bomberclone-data, pachi-data,
rafkill-data, madbomber-data and circuslinux-data
(scripts/install-deps.sh --bench).
"""

import glob
import hashlib
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import wave
import xml.etree.ElementTree as ElementTree
import zlib
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor
from random import Random

import mido
import mido.midifiles.meta as midimeta

from analysis_set.pcm import audioop
from analysis_set.samples import ROLE_PATTERNS, kit_layers

_decode_key = midimeta.MetaSpec_key_signature.decode


def _tolerant_key_decode(self, message, data):
    # a signature mido cannot name (an odd mode byte) leaves the piece without
    # a key truth instead of making the whole file unreadable
    try:
        _decode_key(self, message, data)
    except midimeta.KeySignatureError:
        message.key = "?"


midimeta.MetaSpec_key_signature.decode = _tolerant_key_decode

RATE = 44100

SOURCES = [
    ("openmsx", "/usr/share/games/openttd/baseset/openmsx/*.mid"),
    ("simutrans", "/usr/share/games/simutrans/music/*.mid"),
    ("freedink", "/usr/share/games/dink/dink/Sound/*.mid"),
    ("blupi", "/usr/share/planetblupi/music/*.mid"),
    ("abc", "/usr/share/doc/abcmidi/examples/*.abc"),
    ("abcm2ps", "/usr/share/doc/abcm2ps/examples/sample*.abc"),
    ("lmms", "/usr/share/lmms/projects/demos/**/*.mmp*"),
    ("lmms", "/usr/share/lmms/projects/shorties/*.mmp*"),
    ("hydrogen", "/usr/share/hydrogen/data/demo_songs/*.h2song"),
    ("hydrogen", "/usr/share/hydrogen/data/drumkits/*/*.h2song"),
    ("freedoom", "/usr/share/games/doom/freedoom*.wad"),
]

FONTS = [
    ("tim", "/usr/share/sounds/sf2/TimGM6mb.sf2"),
    ("msg", "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3"),
    ("opl", "/usr/share/sounds/sf2/OPL-3_FM_128M.sf2"),
]

MAJOR = [6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88]
MINOR = [6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17]
NAMES = {"C": 0, "C#": 1, "Db": 1, "D": 2, "D#": 3, "Eb": 3, "E": 4, "F": 5, "F#": 6, "Gb": 6, "G": 7,
         "G#": 8, "Ab": 8, "A": 9, "A#": 10, "Bb": 10, "B": 11, "Cb": 11}


def correlation(chroma, profile, tonic):
    x = [chroma[(tonic + i) % 12] for i in range(12)]
    mx, my = sum(x) / 12, sum(profile) / 12
    sxy = sum((a - mx) * (b - my) for a, b in zip(x, profile))
    sxx = sum((a - mx) ** 2 for a in x)
    syy = sum((b - my) ** 2 for b in profile)
    return sxy / math.sqrt(sxx * syy) if sxx * syy > 1e-12 else 0.0


def abc_pickups(path):
    """The pickup (anacrusis) of each tune of an abc file, in quarter notes,
    by its tune number. abc2midi starts a tune's first bar at its first note,
    so a tune that opens with a pickup has its file's beats that much early:
    the notes before the tune's first bar line are the pickup."""
    pickups, tune, unit, meter, body, voices, in_body = {}, None, None, 1.0, [], 0, False

    def finish():
        if tune is not None:
            default = 1 / 16 if meter < 0.75 else 1 / 8
            pickups[tune] = abc_pickup(" ".join(body)) * (unit or default) * 4

    with open(path, encoding="latin-1") as f:
        for line in f:
            line = line.split("%", 1)[0].rstrip()
            field = re.match(r"^([A-Za-z]):\s*(.*)$", line)
            if field and field.group(1) == "X":
                finish()
                tune, unit, meter, body, voices, in_body = int(re.sub(r"\D", "", field.group(2)) or 0), None, 1.0, [], 0, False
            elif field and voices <= 1:
                name, value = field.groups()
                if name == "L" and "/" in value:
                    a, b = value.split("/", 1)
                    unit = float(a) / float(re.sub(r"\D", "", b) or 1)
                elif name == "M" and "/" in value:
                    a, b = value.split("/", 1)
                    meter = float(re.sub(r"\D", "", a) or 4) / float(re.sub(r"\D", "", b) or 4)
                elif name == "M" and value.strip() == "C":
                    meter = 1.0
                elif name == "K":
                    in_body = True
                elif name == "V" and in_body:
                    voices += 1
            elif in_body and voices <= 1 and line.strip():
                body.append(line)
    finish()
    return pickups


def abc_pickup(music):
    """Length in units of L of the notes before the first bar line of a
    tune's music (0 when it opens with a bar line or a whole bar)."""
    music = re.sub(r'"[^"]*"|![^!]*!|\+[^+ ]*\+|\{[^}]*\}|\[[A-Za-z]:[^\]]*\]', "", music)
    total, seen, tuplet = 0.0, False, [1.0, 0]
    token = re.compile(r"\(([2-9])|\[([^\]]*)\]([0-9]*/*[0-9]*)|[=^_]*([A-Ga-gzx])[,']*([0-9]*/*[0-9]*)|(\|)")
    for m in token.finditer(music):
        if m.group(1):
            n = int(m.group(1))
            tuplet = [{2: 1.5, 3: 2 / 3, 4: 0.75}.get(n, (n - 1) / n), n]
        elif m.group(6):
            if seen:
                break
        else:
            inner = re.match(r"[=^_]*[A-Ga-g][,']*([0-9]*/*[0-9]*)", m.group(2)) if m.group(2) is not None else None
            length = abc_length(m.group(5) if m.group(4) else (inner.group(1) if inner else "")) * (
                abc_length(m.group(3)) if m.group(2) is not None else 1.0)
            if tuplet[1] > 0:
                length *= tuplet[0]
                tuplet[1] -= 1
            total += length
            seen = True
    return total


def abc_length(text):
    """An abc note length ("", "2", "/", "//", "3/2", "/4") in units of L."""
    if not text:
        return 1.0
    if "/" not in text:
        return float(text)
    top, bottom = text.split("/", 1)
    slashes = text.count("/")
    bottom = bottom.replace("/", "")
    return float(top or 1) / (float(bottom) if bottom else 2.0 ** slashes)


def abc_tunes(path, work):
    """MIDI files of the tunes of an abc file, converted by abc2midi, each
    with its pickup in quarter notes."""
    stem = os.path.splitext(os.path.basename(path))[0]
    out = os.path.join(work, "abc-" + stem)
    os.makedirs(out, exist_ok=True)
    # without -o, abc2midi writes <stem><X>.mid for every tune X of the file,
    # beside the file: so it reads a copy
    copy = os.path.join(out, stem + ".abc")
    with open(path, "rb") as source, open(copy, "wb") as target:
        target.write(source.read())
    subprocess.run(["abc2midi", copy], cwd=out, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pickups = abc_pickups(path)
    return [(midi, pickups.get(int(re.sub(r"\D", "", os.path.basename(midi)[len(stem):]) or 0), 0.0))
            for midi in sorted(glob.glob(os.path.join(out, "*.mid")))]


# Freedoom's game music, human-composed (rock, metal, ambient), as the music
# lumps (D_*) of its WADs: a WAD is a 12-byte header ("IWAD" or "PWAD", the
# number of lumps, where the directory starts) and a directory of 16-byte
# entries (where the lump starts, its size, its name padded with zeros to 8
# bytes). Every music lump Freedoom 0.12.1 ships is a standard MIDI file; a
# lump in another format (Doom's MUS) is skipped, with its reason. The same
# music under two names (a level that reuses another's) counts once, so that
# one piece cannot fall in both halves.
def wad_music(path, work, seen, skipped):
    """MIDI files of the music lumps of a WAD not already seen (their
    contents' hashes), written to work/freedoom/<lump name less D_>.mid."""
    with open(path, "rb") as f:
        data = f.read()
    kind, count, directory = struct.unpack("<4sii", data[:12])
    if kind not in (b"IWAD", b"PWAD"):
        skipped.append("freedoom/%s: not a WAD" % os.path.basename(path))
        return []
    folder = os.path.join(work, "freedoom")
    os.makedirs(folder, exist_ok=True)
    files = []
    for index in range(count):
        at, size, name = struct.unpack("<ii8s", data[directory + 16 * index:directory + 16 * index + 16])
        name = name.rstrip(b"\0").decode("latin-1")
        if not name.startswith("D_"):
            continue
        lump = data[at:at + size]
        stem = name[2:].lower()
        if not lump.startswith(b"MThd"):
            skipped.append("freedoom/%s: music lump not in MIDI format (%r)" % (stem, lump[:4]))
            continue
        digest = hashlib.sha1(lump).hexdigest()
        if digest in seen:
            skipped.append("freedoom/%s: the same music as %s" % (stem, seen[digest]))
            continue
        seen[digest] = stem
        target = os.path.join(folder, stem + ".mid")
        with open(target, "wb") as f:
            f.write(lump)
        files.append(target)
    return files


# Producers' songs as LMMS projects: only their notes and tempo are read (LMMS
# itself is never run). A project counts 192 ticks to a 4/4 bar; a key of 57
# is A4. Drum tracks (sampled or synthesised kicks, snares, hats) play General
# MIDI drums chosen by their sample's or track's name; every other instrument
# a General MIDI program chosen by its kind.
LMMS_TICKS_PER_QUARTER = 48
LMMS_DRUMS = [
    (r"open|(?<![a-z])o.?hat|hat.?o(?![a-z])|hh.?o(?![a-z])|ohh", 46), (r"hi.?h?.?hat|(?<![a-z])hat|hh|closed", 42),
    (r"kick|kik|bass.?drum|(?<![a-z])bd(?![a-z])|boom", 36), (r"snare|snr|(?<![a-z])sd(?![a-z])", 38),
    (r"clap|clp", 39), (r"crash|cymbal|splash", 49), (r"ride", 51), (r"(?<![a-z])tom", 45), (r"rim|sidestick", 37),
    (r"shake|shaaka|maraca", 70), (r"tamb", 54), (r"cowbell", 56), (r"conga|cga|bongo|perc|tabla|timbale|wood", 63),
]
LMMS_PROGRAMS = {"tripleoscillator": 81, "zynaddsubfx": 89, "lb302": 38, "bitinvader": 80, "sid": 80, "papu": 80,
                 "organic": 17, "sfxr": 80, "monstro": 81, "watsyn": 88, "opulenz": 4, "malletsstk": 12,
                 "vibedstrings": 48, "nes": 80}


def lmms_drum(name):
    lowered = name.lower()
    for pattern, note in LMMS_DRUMS:
        if re.search(pattern, lowered):
            return note
    return None


def lmms_midi(path, work):
    """A MIDI file of an LMMS project's notes, or None with nothing that plays.
    Sample tracks (recorded audio, loops) are left out."""
    data = open(path, "rb").read()
    root = ElementTree.fromstring(zlib.decompress(data[4:]) if path.endswith(".mmpz") else data)
    head = root.find("head")
    num, den = int(head.get("timesig_numerator", 4)), int(head.get("timesig_denominator", 4))
    if head.find("bpm") is not None or den != 4:
        return None  # tempo automated, or a metre whose tick length is unclear
    bpm = float(head.get("bpm", 120))
    song = root.find("song/trackcontainer")
    beat_tracks = [t for t in song.findall("track") if t.get("type") == "1"]
    container = next((b.find("trackcontainer") for t in beat_tracks for b in t.findall("bbtrack")
                      if b.find("trackcontainer") is not None), None)
    notes = []  # (tick, length, channel, note, velocity)
    programs, next_channel = {}, 0

    def voice(track):
        """(channel, drum note or None) of an instrument track; no channel for
        a sample that is not a note (a loop, an effect)."""
        nonlocal next_channel
        instrument = track.find("instrumenttrack/instrument")
        kind = instrument.get("name") if instrument is not None else ""
        sample = track.find(".//audiofileprocessor")
        source = sample.get("src", "") if sample is not None else ""
        folder = source.split("/")[0]
        drum = lmms_drum(track.get("name", "") + " " + os.path.splitext(os.path.basename(source))[0])
        if kind == "audiofileprocessor" and drum is None and folder in ("drums", "drumsynth", "latin"):
            drum = 63  # a percussion sample without a telling name
        if drum is not None:
            return 9, drum
        if kind == "audiofileprocessor" and folder not in ("instruments", "basses", "stringsnpads"):
            return None, None
        channel = next_channel % 15
        channel += 1 if channel >= 9 else 0
        next_channel += 1
        programs.setdefault(channel, {"basses": 33, "instruments": 0, "stringsnpads": 48}.get(folder, LMMS_PROGRAMS.get(kind, 81)))
        return channel, None

    def add(pattern, start, end, channel, drum, loop):
        length = int(pattern.get("len", 192)) if loop else None
        pattern_notes = [(int(n.get("pos")), int(n.get("len")), int(n.get("key")), int(n.get("vol", 100)))
                         for n in pattern.findall("note")]
        if not pattern_notes:
            return
        offset = start
        while offset < end:
            for pos, length_ticks, key, volume in pattern_notes:
                at = offset + pos
                if at >= end or (length is not None and pos >= length):
                    continue
                duration = length_ticks if length_ticks > 0 else LMMS_TICKS_PER_QUARTER // 4
                note = drum if drum is not None else min(max(key + 12, 0), 127)
                notes.append((at, max(duration, 1), channel, note, min(max(volume, 1), 127)))
            if length is None or length <= 0:
                break
            offset += length

    for track in song.findall("track"):
        if track.get("muted") == "1":
            continue
        if track.get("type") == "0":
            channel, drum = voice(track)
            if channel is None:
                continue
            for pattern in track.findall("pattern"):
                if pattern.get("muted") == "1":
                    continue
                start = int(pattern.get("pos"))
                add(pattern, start, start + int(pattern.get("len", 192)), channel, drum, False)
        elif track.get("type") == "1" and container is not None:
            index = beat_tracks.index(track)
            for inner in container.findall("track"):
                if inner.get("muted") == "1":
                    continue
                patterns = inner.findall("pattern")
                channel, drum = voice(inner)
                if channel is None or index >= len(patterns):
                    continue
                for placed in track.findall("bbtco"):
                    if placed.get("muted") == "1":
                        continue
                    start = int(placed.get("pos"))
                    add(patterns[index], start, start + int(placed.get("len")), channel, drum, True)

    if not notes:
        return None
    return written_midi(notes, programs, LMMS_TICKS_PER_QUARTER, bpm, num, den, os.path.join(work, "lmms"), path)


def written_midi(notes, programs, ticks_per_quarter, bpm, num, den, folder, path):
    """Writes the notes (tick, length, channel, note, velocity) read from a
    project file as a MIDI file of one tempo and metre, named after the
    project, into folder; returns its path."""
    out = mido.MidiFile(type=1, ticks_per_beat=ticks_per_quarter)
    meta = mido.MidiTrack()
    meta.append(mido.MetaMessage("set_tempo", tempo=int(round(60e6 / bpm)), time=0))
    meta.append(mido.MetaMessage("time_signature", numerator=num, denominator=den, time=0))
    out.tracks.append(meta)
    events = []
    for channel, program in programs.items():
        events.append((0, 0, mido.Message("program_change", channel=channel, program=program)))
    for at, duration, channel, note, velocity in notes:
        events.append((at, 2, mido.Message("note_on", channel=channel, note=note, velocity=velocity)))
        events.append((at + duration, 1, mido.Message("note_off", channel=channel, note=note, velocity=0)))
    events.sort(key=lambda e: (e[0], e[1]))
    track, last = mido.MidiTrack(), 0
    for at, _, message in events:
        track.append(message.copy(time=at - last))
        last = at
    out.tracks.append(track)
    stem = re.sub(r"[^A-Za-z0-9_-]+", "_", os.path.splitext(os.path.basename(path))[0])
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, stem + ".mid")
    out.save(target)
    return target


# Drum songs producers programmed in Hydrogen, as hydrogen-data and
# hydrogen-drumkits ship them (the demo songs, and the demo a kit brings):
# their patterns, pattern sequence and tempo are read from the song file and
# the kit's own samples are mixed at the notes (Hydrogen itself is not run).
# A song counts 48 ticks to a quarter note and its patterns are 4/4 bars. Its
# swing plays the off-beat sixteenths later (at 1, by a third of a sixteenth:
# the triplet shuffle), its humanise settings move each hit by a few
# milliseconds and its velocity a little; the true beats stay the song's
# quarter notes. A song its producer set to loop is played again until it
# fills the clip. For the checks of the beat each instrument counts as the
# General MIDI drum its name says.
HYDROGEN_KITS = "/usr/share/hydrogen/data/drumkits"
HYDROGEN_TICKS_PER_QUARTER = 48
HYDROGEN_TAIL_SECONDS = 4.0  # of a sample: a crash rings on, the rest is silence
HYDROGEN_HUMANISE_MS = 8.0  # spread of the hits' timing at full humanise
# Each song is also played by two other kits of hydrogen-drumkits, the way a
# MIDI piece is played by three sound fonts: an acoustic and an electronic
# one (the first two of these that are not the song's own).
HYDROGEN_OTHER_KITS = ["ForzeeStereo", "TR808EmulationKit", "HardElectro1"]


def hydrogen_song(path, seconds):
    """A Hydrogen song's tempo, feel, instruments and notes (tick, instrument,
    velocity 0..1), at least seconds long when it loops; None when it is not
    played as written here (a pattern other than a 4/4 bar, or no notes)."""
    root = ElementTree.parse(path).getroot()
    bpm = float(root.findtext("bpm") or 120)
    instruments = {}
    for ins in root.find("instrumentList").findall("instrument"):
        if ins.findtext("isMuted") == "true":
            continue
        kit = os.path.join(HYDROGEN_KITS, ins.findtext("drumkit") or os.path.basename(os.path.dirname(path)))
        layers = [(float(l.findtext("min") or 0), float(l.findtext("max") or 1), float(l.findtext("gain") or 1),
                   os.path.join(kit, l.findtext("filename") or "")) for l in ins.iter("layer")]
        layers = [l for l in layers if os.path.isfile(l[3])]
        if not layers:
            continue
        if ins.find("pan") is not None:  # -1..1, the far side turned down
            pan = float(ins.findtext("pan"))
            left, right = min(1.0, 1.0 - pan), min(1.0, 1.0 + pan)
        else:
            left, right = float(ins.findtext("pan_L") or 1), float(ins.findtext("pan_R") or 1)
        level = float(ins.findtext("volume") or 1) * float(ins.findtext("gain") or 1)
        name = ins.findtext("name") or ""
        instruments[ins.findtext("id")] = (lmms_drum(name) or 63, layers, left * level, right * level,
                                           os.path.basename(kit), name)
    patterns = {p.findtext("name"): p for p in root.find("patternList").findall("pattern")}
    bar = 4 * HYDROGEN_TICKS_PER_QUARTER
    columns = []
    for group in root.find("patternSequence").findall("group"):
        names = [p.text for p in group.findall("patternID")]
        if any(n not in patterns or int(patterns[n].findtext("size") or 0) != bar
               or (patterns[n].findtext("denominator") or "4") != "4" for n in names):
            return None
        columns.append(names)
    bar_seconds = 240.0 / bpm
    if root.findtext("loopEnabled") == "true" and columns:
        passes = max(1, int(math.ceil(seconds / (len(columns) * bar_seconds))))
        columns = columns * passes
    notes = []
    for index, names in enumerate(columns):
        for name in names:
            for note in patterns[name].iter("note"):
                instrument = note.findtext("instrument")
                if instrument in instruments and note.findtext("note_off") != "true":
                    notes.append((index * bar + int(note.findtext("position")), instrument,
                                  min(max(float(note.findtext("velocity") or 0.8), 0.0), 1.0)))
    if not notes:
        return None
    notes.sort(key=lambda n: (n[0], int(n[1])))
    return {"bpm": bpm, "swing": float(root.findtext("swing_factor") or 0),
            "humanise": float(root.findtext("humanize_time") or 0),
            "humanise_velocity": float(root.findtext("humanize_velocity") or 0),
            "instruments": instruments, "notes": notes}


def hydrogen_midi(path, seconds, work):
    """A MIDI file of a Hydrogen song's notes as General MIDI drums, or None."""
    song = hydrogen_song(path, seconds)
    if song is None:
        return None
    notes = [(tick, HYDROGEN_TICKS_PER_QUARTER // 4, 9, song["instruments"][instrument][0],
              max(1, int(round(velocity * 127)))) for tick, instrument, velocity in song["notes"]]
    return written_midi(notes, {}, HYDROGEN_TICKS_PER_QUARTER, song["bpm"], 4, 4, os.path.join(work, "hydrogen"), path)


def hydrogen_kits(path):
    """The kits a Hydrogen song is played by: its own (that of its first
    instrument with samples), then the other two."""
    song = hydrogen_song(path, 0.0)
    own = next(iter(song["instruments"].values()))[4] if song else None
    return [own] + [kit for kit in HYDROGEN_OTHER_KITS if kit != own][:2]


def swapped_kit(song, kit):
    """A song's instruments played by another kit: each takes the kit's
    instrument of the same role (kick, snare, closed hat...), at the level of
    its own loudest sample; one whose role the kit lacks keeps its own."""
    others = kit_layers(kit)

    def loudest(layers):
        return max(audioop.max(kit_sample(file), 4) * gain for _, _, gain, file in layers) or 1

    instruments = {}
    for key, (drum, layers, left, right, own, name) in song["instruments"].items():
        role = next((r for r, pattern in ROLE_PATTERNS if re.search(pattern, name.lower())), None)
        if role not in others:
            instruments[key] = (drum, layers, left, right, own, name)
            continue
        level = loudest(layers) / loudest(others[role])
        instruments[key] = (drum, others[role], left * level, right * level, kit, name)
    return instruments


_samples = {}


def kit_sample(file):
    """A kit sample as raw 32-bit stereo at RATE, 18 dB down so that hits add
    up without clipping, its tail cut."""
    if file not in _samples:
        raw = subprocess.run(["sox", "-q", file, "-t", "raw", "-r", str(RATE), "-c", "2", "-b", "32", "-e", "signed-integer",
                              "-L", "-", "trim", "0", str(HYDROGEN_TAIL_SECONDS)],
                             capture_output=True, check=False).stdout
        _samples[file] = audioop.mul(raw, 4, 0.125)
    return _samples[file]


def render_hydrogen(job):
    """Mixes a Hydrogen song's hits from a kit's samples (its own kit, or
    another one), from start_s on for seconds, into a 16-bit stereo WAV
    file."""
    path, kit, wav, start_s, seconds = job
    if os.path.exists(wav):
        return
    song = hydrogen_song(path, start_s + seconds + 1.0)
    if kit != next(iter(song["instruments"].values()))[4]:
        song["instruments"] = swapped_kit(song, kit)
    quarter = 60.0 / song["bpm"]
    tick_seconds = quarter / HYDROGEN_TICKS_PER_QUARTER
    sixteenth = HYDROGEN_TICKS_PER_QUARTER // 4
    random = Random(os.path.basename(path))
    frames = int(seconds * RATE)
    mix = bytearray(frames * 8)
    for tick, instrument, velocity in song["notes"]:
        # every hit draws its randomness, so that a hit sounds the same in
        # whichever clip of the song it falls
        spread = song["humanise"] * HYDROGEN_HUMANISE_MS / 1000.0
        late = min(max(random.gauss(0.0, spread), -2.0 * spread), 2.0 * spread)
        velocity = min(max(velocity + random.gauss(0.0, 0.1) * song["humanise_velocity"], 0.02), 1.0)
        at = tick * tick_seconds + late
        if tick % (2 * sixteenth) == sixteenth:
            at += song["swing"] * sixteenth * tick_seconds / 3.0
        first = int(round((at - start_s) * RATE))
        if first >= frames or first < -HYDROGEN_TAIL_SECONDS * RATE:
            continue
        layers, left, right = song["instruments"][instrument][1:4]
        layer = next((l for l in layers if l[0] <= velocity <= l[1]), min(layers, key=lambda l: abs(velocity - l[1])))
        hit = kit_sample(layer[3])[max(0, -first) * 8:]
        first = max(first, 0)
        hit = hit[:(frames - first) * 8]
        if not hit:
            continue
        gain = velocity * layer[2]
        hit = audioop.add(audioop.tostereo(audioop.tomono(hit, 4, gain * left, 0.0), 4, 1.0, 0.0),
                          audioop.tostereo(audioop.tomono(hit, 4, 0.0, gain * right), 4, 0.0, 1.0), 4)
        end = first * 8 + len(hit)
        mix[first * 8:end] = audioop.add(bytes(mix[first * 8:end]), hit, 4)
    peak = audioop.max(bytes(mix), 4)
    data = audioop.lin2lin(audioop.mul(bytes(mix), 4, 0.5 * 2 ** 31 / peak if peak else 1.0), 4, 2)
    write_wav(wav, data)


# Songs recorded and produced by bands, as Frets on Fire's song packages ship
# them: the mix (song.ogg with the guitar stem, guitar.ogg) and a chart
# (notes.mid) whose tempo map the game plays the notes against, so it holds
# the song's beat. Two clips of each song, each starting on one of the chart's
# bar lines (its time signature, 4/4 when it has none), are cut with sox.
FRETS_ON_FIRE = "/usr/share/games/fretsonfire/data/songs/*/*/notes.mid"
FRETS_ON_FIRE_STARTS = (40.0, 110.0)


def recorded_clips(seconds):
    """(name, stem, chart events, clip start seconds, audio files) of each clip."""
    clips = []
    for chart in sorted(glob.glob(FRETS_ON_FIRE)):
        folder = os.path.dirname(chart)
        audio = [os.path.join(folder, f) for f in ("song.ogg", "guitar.ogg") if os.path.exists(os.path.join(folder, f))]
        stem = re.sub(r"[^A-Za-z0-9_-]+", "_", os.path.basename(folder))
        try:
            ev = Events(chart)
        except Exception:
            continue
        if not audio or len({t for _, t in ev.tempos}) != 1:
            continue  # no mix, or a tempo that changes
        num, den = ev.at(ev.meters, 0, (4, 4))
        bar_seconds = ev.seconds(ev.tpb * 4 * num // den)
        length = float(subprocess.run(["soxi", "-D", audio[0]], capture_output=True, text=True).stdout or 0)
        for letter, wanted in zip("ab", FRETS_ON_FIRE_STARTS):
            start = round(wanted / bar_seconds) * bar_seconds
            if start + seconds <= length - 5.0:
                clips.append(("%s-%s" % (stem, letter), stem, ev, start, audio, num, den))
    return clips


def render_recording(job):
    audio, wav, start, seconds = job
    if os.path.exists(wav):
        return
    mix = ["-m"] + audio if len(audio) > 1 else audio
    subprocess.run(["sox"] + mix + ["-r", str(RATE), "-b", "16", "-c", "2", wav + ".part.wav", "trim", "%.6f" % start,
                    "%.6f" % seconds], check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if os.path.exists(wav + ".part.wav"):
        os.replace(wav + ".part.wav", wav)


# Tracker modules (MOD, S3M, XM, IT) that Debian's game packages ship:
# human-composed, sample-based music, much of it electronic, played through
# libopenmpt (libopenmpt0) as the games play it. A module's beat is its rows:
# a beat is the rows per beat its author set as the row highlight (IT keeps
# it in its header), 4 rows in the formats that keep none, counted from each
# pattern's first row; it is counted at twice as many rows (or half) when
# that keeps it within the readable range. The row starts are taken from the
# player while it renders (scripts/analysis_set/tracker.py), so every speed
# and tempo change, pattern break and row delay is followed exactly. A clip
# counts only where its beats are steady: each beat holds the same number
# of rows, no beat is more than 1 % off the others, the beats fit one
# tempo within 2 ms, the notes show a steady beat as a MIDI piece's do, and
# they do not start on every third row more than on every fourth (music in
# threes written on rows in fours). Its drum-like instruments then check
# where the beat lies: the kicks and snares named as such (their sample's or
# instrument's name) as a MIDI piece's drums are checked, moving the beat
# half a beat when they say so; without them, neither the instruments played
# at one pitch only (a drum sample played as written) nor the notes as a
# whole may start between the beats as often as on them or more, or the
# piece is left out (its beat is doubtful). The same module in two packages
# counts once. One clip of each module, rendered once (a module brings its
# own samples).
TRACKER_SOURCES = [
    ("pingus", "/usr/share/games/pingus/data/music/*"),
    ("pekka", "/usr/share/games/pekka-kana-2/data/music/*"),
    ("heroes", "/usr/share/games/heroes/mod/*"),
    ("biniax", "/usr/share/games/biniax2/music/*"),
    ("ironseed", "/usr/share/games/ironseed/sound/*"),
    ("tecnoballz", "/usr/share/games/tecnoballz/musics/*"),
    ("gl117", "/usr/share/games/gl-117/music/*"),
    ("freedroid", "/usr/share/games/freedroid/sound/*"),
    ("bomberclone", "/usr/share/games/bomberclone/music/*"),
    ("pachi", "/usr/share/pachi/music/*"),
    ("rafkill", "/usr/share/games/rafkill/music/*"),
    ("madbomber", "/usr/share/games/madbomber/music/*"),
    ("circuslinux", "/usr/share/games/circuslinux/data/music/*"),
]
TRACKER_EXTENSIONS = (".mod", ".s3m", ".xm", ".it")
TRACKER_LONGEST = 900.0  # seconds of a song rendered while looking for a clip
TRACKER_BEAT_SPREAD = 0.01  # of a beat: the most one beat may differ from the others
TRACKER_FIT_SECONDS = 0.002  # the most a beat may lie off one tempo's grid


class RowEvents:
    """A module's notes on an axis of rows played (the index of each row in
    the order the song plays them), for the checks of the MIDI pieces: tpb
    is the rows of the beat counted."""

    def __init__(self, notes, tpb):
        self.notes, self.tpb = notes, tpb


def tracker_files(skipped):
    """(package, stem, path) of each module, the same music once."""
    files, seen = [], {}
    for package, pattern in TRACKER_SOURCES:
        for path in sorted(glob.glob(pattern)):
            if not path.lower().endswith(TRACKER_EXTENSIONS):
                continue
            stem = re.sub(r"[^A-Za-z0-9_-]+", "_", os.path.splitext(os.path.basename(path))[0].lower())
            with open(path, "rb") as f:
                digest = hashlib.sha1(f.read()).hexdigest()
            if digest in seen:
                skipped.append("tracker/%s_%s: the same music as %s" % (package, stem, seen[digest]))
                continue
            seen[digest] = "%s_%s" % (package, stem)
            files.append((package, stem, path))
    return files


def tracker_onsets(module, rows):
    """The notes of the rows played: (row index, instrument, note), each
    note that starts (1..120) with its instrument, or the one its channel
    played last when the cell names none."""
    from analysis_set import tracker
    cells, last, onsets = {}, {}, []
    for index, (_, _, pattern, row) in enumerate(rows):
        if (pattern, row) not in cells:
            cells[(pattern, row)] = [(c, module.cell(pattern, row, c, tracker.NOTE),
                                      module.cell(pattern, row, c, tracker.INSTRUMENT)) for c in range(module.channels)]
        for channel, note, instrument in cells[(pattern, row)]:
            if instrument:
                last[channel] = instrument
            if 1 <= note <= 120 and last.get(channel):
                onsets.append((index, last[channel], note))
    return onsets


def tracker_drums(module, onsets):
    """The General MIDI drum each drum-like instrument counts as: that its
    name says, else 63 (a hit of no known kind) for one played at one pitch
    only, at least 16 times."""
    pitches, counts = {}, {}
    for _, instrument, note in onsets:
        pitches.setdefault(instrument, set()).add(note)
        counts[instrument] = counts.get(instrument, 0) + 1
    drums = {}
    for instrument in pitches:
        named = lmms_drum(module.instrument_name(instrument))
        if named is not None:
            drums[instrument] = named
        elif len(pitches[instrument]) == 1 and counts[instrument] >= 16:
            drums[instrument] = 63
    return drums


def tracker_clip(rows, onsets, drums, rows_per_beat, frames, seconds):
    """(first row, rows of the counted beat, beat offset in rows, beat frames
    (start of each counted beat)) of the first clip of seconds that starts on
    a pattern's first row and has a steady beat, or (None, why not)."""
    ends = [r[0] for r in rows[1:]] + [frames]
    length = int(seconds * RATE)
    reasons = {}
    for first, (start, _, _, row) in enumerate(rows):
        if row != 0:
            continue
        last = first
        while last < len(rows) and rows[last][0] < start + length:
            last += 1
        if last >= len(rows) or ends[last - 1] < start + length:
            break
        row_frames = sorted(ends[i] - rows[i][0] for i in range(first, last))
        row_frames = row_frames[len(row_frames) // 2]
        counted = rows_per_beat
        while counted * row_frames / RATE < 60.0 / 184.6:
            counted *= 2
        while counted % 2 == 0 and counted * row_frames / RATE > 60.0 / 69.8:
            counted //= 2
        why = tracker_beats(rows, onsets, drums, first, last, counted, rows_per_beat)
        if isinstance(why, str):
            reasons[why] = reasons.get(why, 0) + 1
            continue
        return first, counted, why[0], why[1]
    if not reasons:
        return None, "shorter than %g s" % seconds
    return None, max(reasons, key=reasons.get)


def tracker_beats(rows, onsets, drums, first, last, counted, rows_per_beat):
    """(beat offset in rows, beat start frames) when the rows first..last
    have a steady beat counted every counted rows of a pattern, else why
    not."""
    def beats_at(offset):
        return [i for i in range(first, last) if rows[i][3] % counted == offset]

    beats = beats_at(0)
    if len(beats) < 8 or any(b - a != counted for a, b in zip(beats, beats[1:])) or beats[0] != first:
        return "beats of unequal rows (a pattern break, or patterns not whole beats)"
    lengths = [rows[b][0] - rows[a][0] for a, b in zip(beats, beats[1:])]
    middle = sorted(lengths)[len(lengths) // 2]
    if any(abs(n - middle) > TRACKER_BEAT_SPREAD * middle for n in lengths):
        return "speed or tempo changes"
    notes = [(i, i + 1, 9 if instrument in drums else 0, drums.get(instrument, note))
             for i, instrument, note in onsets if first <= i < last]
    ev = RowEvents(notes, counted)
    reason = steady(ev, first, last, 4, 4, 8)
    if reason is not None:
        return "no steady beat (%s)" % reason
    for rows_in_beat in {counted, rows_per_beat}:
        # music in threes (12/8, a triplet feel) written on rows in fours:
        # its notes start on every third row more than on every fourth, and
        # a beat of four rows is not where a listener taps
        if rows_in_beat % 4 == 0 and lift(notes, first, 3 * rows_in_beat // 4) > lift(notes, first, rows_in_beat):
            return "notes grouped in threes of rows, not in fours"
    offset = drums_offset(ev, first, last)
    if offset == 0 and not any(n[3] in (35, 36, 38, 39, 40) for n in notes):
        # without a named kick or snare, as many drum hits of no known kind,
        # or notes, between the beats as on them (or more) leave the beat in
        # doubt: a tie says nothing about which of the two is the beat
        for label, hits in (("drum-like hits", [n for n in notes if n[3] == 63]), ("notes", notes)):
            phases = [(n[0] - first) % counted for n in hits]
            between = sum(1 for p in phases if 2 * p == counted)
            if between >= 8 and between >= sum(1 for p in phases if p == 0):
                return "%s between the beats as often as on them or more" % label
    beats = [rows[i][0] for i in (beats_at(offset) if offset else beats)]
    if not tracker_fits(beats):
        return "beats off one tempo"
    return offset, beats


def lift(notes, first, period):
    """How much more often than by chance the notes start on every period-th
    row from first (1: no more often)."""
    if not notes:
        return 0.0
    return period * sum(1 for n in notes if (n[0] - first) % period == 0) / float(len(notes))


def tracker_fits(beats):
    """Whether the beats (frames) lie on one tempo's grid within
    TRACKER_FIT_SECONDS."""
    slope, intercept = line_through(beats)
    return all(abs(b - (intercept + slope * i)) <= TRACKER_FIT_SECONDS * RATE for i, b in enumerate(beats))


def line_through(values):
    """Least squares (slope, intercept) of values against their index."""
    n = len(values)
    mean_x, mean_y = (n - 1) / 2.0, sum(values) / float(n)
    sxx = sum((i - mean_x) ** 2 for i in range(n))
    slope = sum((i - mean_x) * (v - mean_y) for i, v in enumerate(values)) / sxx
    return slope, mean_y - slope * mean_x


def tracker_piece(job):
    """Finds a module's clip and, unless dry, renders it: returns the line of
    pieces.tsv, or (None, why it is left out)."""
    from analysis_set import tracker
    package, stem, path, folder, seconds, dry = job
    key = "%s_%s" % (package, stem)
    name = "tracker-%s-openmpt" % key
    try:
        module = tracker.Module(path)
    except (OSError, ValueError) as e:
        return None, "tracker/%s: unreadable (%s)" % (key, e)
    with module:
        pcm, rows = module.play(RATE, TRACKER_LONGEST)
        written_rows = tracker.it_rows_per_beat(module.data)
        rows_per_beat = written_rows or 4
        onsets = tracker_onsets(module, rows)
        drums = tracker_drums(module, onsets)
        kind = module.kind
    frames = len(pcm) // 4
    clip = tracker_clip(rows, onsets, drums, rows_per_beat, frames, seconds)
    if clip[0] is None and seconds > 20.0:
        clip = tracker_clip(rows, onsets, drums, rows_per_beat, frames, 20.0)
        seconds = 20.0
    if clip[0] is None:
        return None, "tracker/%s: no clip of steady beat: %s" % (key, clip[1])
    first, counted, offset, beats = clip
    start = rows[first][0]
    slope, intercept = line_through(beats)
    dj = 60.0 * RATE / slope
    written = dj * counted / rows_per_beat
    downbeat = max(0.0, (intercept - start) / RATE)
    wav = os.path.join(folder, name + ".wav")
    if not dry and not os.path.exists(wav):
        write_wav(wav, pcm[start * 4:(start + int(seconds * RATE)) * 4])
    drummed = any(first <= i < first + len(beats) * counted and instrument in drums for i, instrument, _ in onsets)
    notes = "written %.2f, %s, %d rows a beat%s, counted every %d rows, the clip from pattern %d (row %d played), " \
            "key no signature" % (written, kind, rows_per_beat, " (its row highlight)" if written_rows else "", counted,
                                  rows[first][2], first)
    if offset:
        notes += ", drums half a beat off the patterns' beats"
    return "\t".join([name, half_of(key), "tracker/%s" % ("drums" if drummed else "nodrums"), "%.3f" % written,
                      "%.3f" % dj, "0.000", "-1", "0", "%.3f" % downbeat, str(RATE), "%.3f" % seconds, notes]), None


class Events:
    """A MIDI file's notes and meta events on one absolute tick axis."""

    def __init__(self, path):
        self.file = mido.MidiFile(path)
        self.tpb = self.file.ticks_per_beat
        self.tempos, self.meters, self.keys, self.notes = [], [], [], []
        for track in self.file.tracks:
            tick, open_notes = 0, {}
            for e in track:
                tick += e.time
                if e.type == "set_tempo":
                    self.tempos.append((tick, e.tempo))
                elif e.type == "time_signature":
                    self.meters.append((tick, e.numerator, e.denominator))
                elif e.type == "key_signature":
                    self.keys.append((tick, e.key))
                elif e.type == "note_on" and e.velocity > 0:
                    open_notes.setdefault((e.channel, e.note), []).append(tick)
                elif e.type in ("note_off", "note_on"):
                    starts = open_notes.get((e.channel, e.note))
                    if starts:
                        start = starts.pop(0)
                        self.notes.append((start, tick, e.channel, e.note))
        # By tick only: of two tempo (metre, key) events at one tick the later
        # in the file holds, as the players render it, whatever their values.
        for events in (self.tempos, self.meters, self.keys):
            events.sort(key=lambda e: e[0])
        self.notes.sort()
        if not self.tempos or self.tempos[0][0] > 0:
            self.tempos.insert(0, (0, 500000))

    def seconds(self, tick):
        """Seconds at an absolute tick, through the tempo map."""
        t, last_tick, last_tempo = 0.0, 0, self.tempos[0][1]
        for at, tempo in self.tempos:
            if at >= tick:
                break
            t += (at - last_tick) * last_tempo / (1e6 * self.tpb)
            last_tick, last_tempo = at, tempo
        return t + (tick - last_tick) * last_tempo / (1e6 * self.tpb)

    def at(self, items, tick, default):
        value = default
        for item in items:
            if item[0] <= tick:
                value = item[1:]
        return value


def choose_clip(ev, seconds, finest=4):
    """The first bar-aligned clip of constant tempo and steady beat, or None;
    finest is the finest straight division of the quarter note its onsets
    may sit on."""
    if not ev.notes:
        return None
    first = ev.notes[0][0]
    last = max(n[1] for n in ev.notes)
    num, den = ev.at(ev.meters, first, (4, 4))
    bar = ev.tpb * 4 * num // den
    start = (first // bar) * bar
    while start < last:
        tempo = ev.at(ev.tempos, start, (500000,))[0]
        spt = tempo / (1e6 * ev.tpb)
        end = start + int(round(seconds / spt))
        changes = [t for (at, t) in ev.tempos if start < at < end]
        meters = [m for m in ev.meters if start < m[0] < end and m[1:] != (num, den)]
        if end > last:
            return None
        if all(abs(t - tempo) <= 0.005 * tempo for t in changes) and not meters:
            reason = steady(ev, start, end, num, den, finest)
            if reason is None:
                return start, end, tempo, num, den
        start += bar
        num, den = ev.at(ev.meters, start, (num, den))
        bar = ev.tpb * 4 * num // den
    return None


def steady(ev, start, end, num, den, finest=4):
    """None when the clip's onsets show a steady beat, else why not."""
    beat = ev.tpb * (1.5 if den == 8 and num % 3 == 0 and num > 3 else 4 / den)
    onsets = sorted({n[0] for n in ev.notes if start <= n[0] < end})
    if len(onsets) < (end - start) / beat:
        return "sparse"
    on_grid = 0
    for o in onsets:
        q = (o - start) / ev.tpb
        if min(abs(q * finest - round(q * finest)) / finest, abs(q * 3 - round(q * 3)) / 3) <= 0.04:
            on_grid += 1
    if on_grid < 0.85 * len(onsets):
        return "off grid"
    beats = int((end - start) // beat)
    hit = 0
    j = 0
    for b in range(beats):
        t = start + b * beat
        while j < len(onsets) and onsets[j] < t - 0.1 * beat:
            j += 1
        if j < len(onsets) and onsets[j] <= t + 0.1 * beat:
            hit += 1
    if hit < 0.7 * beats:
        return "few beats"
    gaps = [b - a for a, b in zip(onsets, onsets[1:])]
    if gaps and max(gaps) > 4 * beat * max(num, 2):
        return "gap"
    return None


def drums_offset(ev, start, end):
    """Ticks from the file's beat to the drums' beat in the clip: half a beat
    when both the kicks and the snares sit clearly between the file's beats,
    or when the snares make a backbeat between them (every snare half-way
    between two beats, on every second such place only: the "and" of 2 and
    4) over kicks no more on the beats than off them (a file whose bar
    lines are an eighth off its music), else 0. Kicks alone do not move it
    (a syncopated kick under a snare on the beat), nor snares alone (the
    off-beat snare of a march or a polka, on every off-beat); claps count
    as snares."""
    tolerance = ev.tpb / 16
    on, between = {"kick": 0, "snare": 0}, {"kick": 0, "snare": 0}
    kicks, snares_between = 0, [0, 0]
    for s, e, ch, note in ev.notes:
        if ch != 9 or note not in (35, 36, 38, 39, 40) or not start <= s < end:
            continue
        drum = "kick" if note in (35, 36) else "snare"
        phase = (s - start) % ev.tpb
        on[drum] += phase <= tolerance or phase >= ev.tpb - tolerance
        is_between = abs(phase - ev.tpb / 2) <= tolerance
        between[drum] += is_between
        kicks += drum == "kick"
        if drum == "snare" and is_between:
            snares_between[((s - start) // ev.tpb) % 2] += 1
    moved = between["kick"] >= 4 and all(between[d] >= 2 * on[d] for d in on)
    backbeat_between = (between["snare"] >= 4 and on["snare"] == 0
                        and max(snares_between) >= 4 * min(snares_between)
                        and 2 * on["kick"] <= kicks)
    return ev.tpb // 2 if moved or backbeat_between else 0


def clip_key(ev, start, end):
    """(tonic, minor) when the signature holds on the clip's notes, else (-1, 0)."""
    if not ev.keys:
        return -1, 0, "no signature"
    name = ev.at(ev.keys, start, ("C",))[0]
    minor = name.endswith("m")
    tonic = NAMES.get(name[:-1] if minor else name)
    if tonic is None:
        return -1, 0, "odd signature"
    chroma = [0.0] * 12
    for s, e, ch, note in ev.notes:
        if ch == 9 or e <= start or s >= end:
            continue
        d = min(e, end) - max(s, start)
        chroma[note % 12] += d * (2.0 if note < 52 else 1.0)
    if sum(chroma) <= 0:
        return -1, 0, "no notes"
    scale = [0, 2, 4, 5, 7, 9, 11] if not minor else [0, 2, 3, 5, 7, 8, 10, 11]
    inside = sum(chroma[(tonic + d) % 12] for d in scale) / sum(chroma)
    scores = sorted(((correlation(chroma, MINOR if m else MAJOR, t), t, m) for t in range(12) for m in (0, 1)),
                    reverse=True)
    if inside < 0.85:
        return -1, 0, "notes outside the signature"
    if (scores[0][1], scores[0][2]) != (tonic, int(minor)):
        return -1, 0, "notes say %d%s" % (scores[0][1], "m" if scores[0][2] else "")
    return tonic, int(minor), "key holds"


def truncated(ev, end, path):
    """Writes the file cut after the clip's end (so fluidsynth stops there)."""
    out = mido.MidiFile(type=ev.file.type, ticks_per_beat=ev.tpb)
    for track in ev.file.tracks:
        t = mido.MidiTrack()
        tick, last = 0, 0
        for e in track:
            tick += e.time
            if tick > end:
                break
            if e.type == "end_of_track":
                continue
            t.append(e.copy(time=tick - last))
            last = tick
        # notes cut off in the middle are stopped, or fluidsynth keeps
        # rendering their sustain without end
        pause = max(end - last, 0)
        for channel in range(16):
            t.append(mido.Message("control_change", channel=channel, control=123, value=0, time=pause))
            t.append(mido.Message("control_change", channel=channel, control=120, value=0, time=0))
            pause = 0
        t.append(mido.MetaMessage("end_of_track", time=0))
        out.tracks.append(t)
    out.save(path)


def write_wav(wav, data):
    """Writes 16-bit stereo frames at RATE as a WAV file, whole or not at all."""
    with wave.open(wav + ".part", "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data)
    os.replace(wav + ".part", wav)


def render(job):
    midi, wav, start_s, seconds, font = job
    if isinstance(font, tuple):  # a Hydrogen song and the kit it is played by
        render_hydrogen(font + (wav, start_s, seconds))
        return
    if os.path.exists(wav):
        return
    raw = wav + ".raw"
    subprocess.run(["timeout", "300", "fluidsynth", "-ni", "-q", "-g", "0.5", "-r", str(RATE), "-T", "raw", "-O", "s16",
                    "-F", raw, font, midi], check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(raw, "rb") as f:
        data = f.read()
    os.remove(raw)
    first = int(round(start_s * RATE)) * 4
    data = data[first:first + int(seconds * RATE) * 4]
    write_wav(wav, data)


def in_readable_range(counted, also):
    """The counted tempo and the other reading that counts (0: none), both
    moved by octaves into the analysis's readable range of about 70..184 BPM."""
    while counted < 69.8:
        counted, also = counted * 2.0, also * 2.0
    while counted > 184.6:
        counted, also = counted / 2.0, also / 2.0
    return counted, also


def half_of(stem):
    """The tuning or held-back half of a piece, by a hash of its name."""
    return "tuning" if int(hashlib.sha1(stem.encode()).hexdigest(), 16) % 2 == 0 else "heldback"


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        sys.exit(2)
    folder = os.path.abspath(args[0])
    jobs = int(args[args.index("--jobs") + 1]) if "--jobs" in args else 4
    seconds = float(args[args.index("--seconds") + 1]) if "--seconds" in args else 30.0
    os.makedirs(folder, exist_ok=True)
    work = os.path.join(folder, "midi")
    os.makedirs(work, exist_ok=True)
    lines, renders, skipped = [], [], []
    wad_seen = {}

    for source, pattern in SOURCES:
        files = []
        for path in sorted(glob.glob(pattern, recursive=True)):
            if path.endswith(".abc"):
                files += [(midi, pickup, FONTS) for midi, pickup in abc_tunes(path, work)]
            elif ".mmp" in path:
                midi = lmms_midi(path, work)
                if midi is None:
                    skipped.append("%s/%s: tempo automated, a metre other than n/4, or no notes" % (source, os.path.basename(path)))
                else:
                    files.append((midi, 0.0, FONTS))
            elif path.endswith(".h2song"):
                # played by kits, not by the sound fonts
                midi = hydrogen_midi(path, seconds + 5.0, work)
                if midi is None:
                    skipped.append("%s/%s: a pattern other than a 4/4 bar, or no notes" % (source, os.path.basename(path)))
                else:
                    files.append((midi, 0.0, [(re.sub(r"[^A-Za-z0-9]+", "", kit), (path, kit))
                                              for kit in hydrogen_kits(path)]))
            elif path.endswith(".wad"):
                files += [(midi, 0.0, FONTS) for midi in wad_music(path, work, wad_seen, skipped)]
            else:
                files.append((path, 0.0, FONTS))
        for path, pickup, voices in files:
            stem = os.path.splitext(os.path.basename(path))[0].replace(" ", "_")
            try:
                ev = Events(path)
            except Exception as e:  # a file mido cannot read is skipped, with its reason
                skipped.append("%s/%s: unreadable (%s)" % (source, stem, e))
                continue
            # a step sequencer's drums may play thirty-seconds (ruffs, rolls)
            # on its grid
            finest = 8 if source == "hydrogen" else 4
            clip = choose_clip(ev, seconds, finest)
            if clip is None:
                # shorter pieces still give a clip of at least 20 s
                clip = choose_clip(ev, 20.0, finest) if seconds > 20.0 else None
            if clip is None:
                skipped.append("%s/%s: no clip of steady, constant tempo" % (source, stem))
                continue
            start, end, tempo, num, den = clip
            clip_seconds = ev.seconds(end) - ev.seconds(start)
            written = 60e6 / tempo
            compound = den == 8 and num % 3 == 0 and num > 3
            dj = written * (2.0 / 3.0) if compound else written * (4.0 / den) if den == 8 else written
            dj, also = in_readable_range(dj, written / 2.0 if den == 2 else 0.0)
            drums = any(ch == 9 for s, e, ch, n in ev.notes if start <= s < end)
            key, minor, why = clip_key(ev, start, end)
            # A tune's bar lines lie its pickup after the file's; the drums
            # are then checked against the music's beats.
            bar = ev.tpb * 4 * num // den
            shift = int(round(pickup * ev.tpb)) % bar
            offset = shift + drums_offset(ev, start + shift, end)
            downbeat = ev.seconds(start + offset) - ev.seconds(start)
            half = half_of(stem)
            cut = os.path.join(work, "%s-%s.mid" % (source, stem))
            truncated(ev, end + ev.tpb, cut)
            for font_name, font in voices:
                name = "%s-%s-%s" % (source, stem, font_name)
                renders.append((cut, os.path.join(folder, name + ".wav"), ev.seconds(start), clip_seconds, font))
                notes = "written %.2f in %d/%d, %s, key %s" % (written, num, den, font_name, why)
                if shift:
                    notes += ", a pickup of %g quarter notes before the first bar" % (shift / ev.tpb)
                if offset != shift:
                    notes += ", drums half a beat off the file's beats"
                lines.append("\t".join([name, half, "%s/%s" % (source, "drums" if drums else "nodrums"),
                                        "%.3f" % written, "%.3f" % dj, "%.3f" % also, str(key), str(minor),
                                        "%.3f" % downbeat, str(RATE), "%.3f" % clip_seconds, notes]))

    recordings = []
    for name, stem, ev, start, audio, num, den in recorded_clips(seconds):
        written = 60e6 / ev.tempos[0][1]
        dj, _ = in_readable_range(written, 0.0)
        half = half_of(stem)
        recordings.append((audio, os.path.join(folder, "fof-" + name + ".wav"), start, seconds))
        lines.append("\t".join(["fof-" + name, half, "fof/recorded", "%.3f" % written, "%.3f" % dj, "0.000", "-1", "0",
                                 "0.000", str(RATE), "%.3f" % seconds,
                                 "written %.2f in %d/%d, a recording from %.1f s, key no signature" % (written, num, den, start)]))

    # a module is rendered whole to find its clip, so its clip is written then
    # (in processes: the rendering loop is Python's)
    modules = [(package, stem, path, folder, seconds, "--dry" in args) for package, stem, path in tracker_files(skipped)]
    with ProcessPoolExecutor(max_workers=jobs) as pool:
        for line, why in pool.map(tracker_piece, modules):
            if line is None:
                skipped.append(why)
            else:
                lines.append(line)

    if "--dry" not in args:
        with ThreadPoolExecutor(max_workers=jobs) as pool:
            list(pool.map(render, renders))
            list(pool.map(render_recording, recordings))

    header = "name\tsplit\tgenre\twrittenBpm\tdjBpm\talsoBpm\tkey\tminor\tdownbeatSeconds\tsampleRate\tseconds\tnotes"
    with open(os.path.join(folder, "pieces.tsv"), "w") as f:
        f.write(header + "\n" + "\n".join(lines) + "\n")
    with open(os.path.join(folder, "skipped.txt"), "w") as f:
        f.write("\n".join(skipped) + "\n")
    pieces = {line.split("\t")[0].rsplit("-", 1)[0] for line in lines}
    print("%d clips of %d pieces in %s; %d files skipped (skipped.txt)" % (len(lines), len(pieces), folder, len(skipped)))


if __name__ == "__main__":
    main()
