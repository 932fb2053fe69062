"""A standard MIDI file of a piece's pitched parts, for fluidsynth."""

import struct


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
