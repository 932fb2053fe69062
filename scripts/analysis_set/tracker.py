"""Plays tracker modules (MOD, S3M, XM, IT) through libopenmpt (Debian's
libopenmpt0, reached with ctypes) and tells when each row starts.

A module's time is its rows: the speed (ticks per row) and the tempo (ticks'
length) may change on any row, and pattern breaks, jumps, loops and delays
reorder or stretch them, so the row starts are taken from the player itself
while it plays: the song is rendered in chunks of CHUNK frames and the row it
reports after each chunk is noted, which puts each row's start within half a
chunk (0.2 ms at 44.1 kHz)."""

import ctypes
import ctypes.util

CHUNK = 16  # frames per read: the row starts' resolution

NOTE = 0  # openmpt_module_get_pattern_row_channel_command: the note
INSTRUMENT = 1
EFFECT = 3
PARAMETER = 5

_lib = None


def library():
    """libopenmpt, with the signatures used here."""
    global _lib
    if _lib is None:
        lib = ctypes.CDLL(ctypes.util.find_library("openmpt") or "libopenmpt.so.0")
        p, i32, u8 = ctypes.c_void_p, ctypes.c_int32, ctypes.c_uint8
        lib.openmpt_module_create_from_memory2.restype = p
        lib.openmpt_module_create_from_memory2.argtypes = [ctypes.c_char_p, ctypes.c_size_t, p, p, p, p,
                                                           ctypes.POINTER(ctypes.c_int), p, p]
        lib.openmpt_module_destroy.argtypes = [p]
        lib.openmpt_module_set_repeat_count.argtypes = [p, i32]
        lib.openmpt_module_read_interleaved_stereo.restype = ctypes.c_size_t
        lib.openmpt_module_read_interleaved_stereo.argtypes = [p, i32, ctypes.c_size_t, p]
        for name in ("order", "pattern", "row"):
            getattr(lib, "openmpt_module_get_current_" + name).restype = i32
            getattr(lib, "openmpt_module_get_current_" + name).argtypes = [p]
        for name in ("channels", "instruments", "samples"):
            getattr(lib, "openmpt_module_get_num_" + name).restype = i32
            getattr(lib, "openmpt_module_get_num_" + name).argtypes = [p]
        lib.openmpt_module_get_pattern_row_channel_command.restype = u8
        lib.openmpt_module_get_pattern_row_channel_command.argtypes = [p, i32, i32, i32, ctypes.c_int]
        for name in ("instrument", "sample"):
            getattr(lib, "openmpt_module_get_%s_name" % name).restype = p
            getattr(lib, "openmpt_module_get_%s_name" % name).argtypes = [p, i32]
        lib.openmpt_module_get_metadata.restype = p
        lib.openmpt_module_get_metadata.argtypes = [p, ctypes.c_char_p]
        lib.openmpt_module_get_duration_seconds.restype = ctypes.c_double
        lib.openmpt_module_get_duration_seconds.argtypes = [p]
        lib.openmpt_free_string.argtypes = [p]
        _lib = lib
    return _lib


def _text(lib, pointer):
    if not pointer:
        return ""
    text = ctypes.cast(pointer, ctypes.c_char_p).value.decode("latin-1")
    lib.openmpt_free_string(pointer)
    return text


def it_rows_per_beat(data):
    """The rows per beat an IT or MPTM file's author set as the row
    highlight (the header's minor highlight, stored when the header's
    special flags say so), or None."""
    if len(data) < 0x30 or data[:4] != b"IMPM":
        return None
    special = data[0x2E] | data[0x2F] << 8
    minor = data[0x1E]
    return minor if special & 0x04 and minor > 0 else None


class Module:
    """A module loaded in libopenmpt, played once from its start."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        self.lib = library()
        error = ctypes.c_int(0)
        self.handle = self.lib.openmpt_module_create_from_memory2(self.data, len(self.data), None, None, None, None,
                                                                  ctypes.byref(error), None, None)
        if not self.handle:
            raise ValueError("libopenmpt cannot read it (error %d)" % error.value)
        self.lib.openmpt_module_set_repeat_count(self.handle, 0)
        self.kind = _text(self.lib, self.lib.openmpt_module_get_metadata(self.handle, b"type"))
        self.channels = self.lib.openmpt_module_get_num_channels(self.handle)
        self.instruments = self.lib.openmpt_module_get_num_instruments(self.handle)
        self.duration = self.lib.openmpt_module_get_duration_seconds(self.handle)

    def close(self):
        if self.handle:
            self.lib.openmpt_module_destroy(self.handle)
            self.handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def instrument_name(self, number):
        """The name of an instrument (IT, XM) or sample (MOD, S3M) as the
        pattern data numbers it (from 1)."""
        get = self.lib.openmpt_module_get_instrument_name if self.instruments else self.lib.openmpt_module_get_sample_name
        return _text(self.lib, get(self.handle, number - 1))

    def cell(self, pattern, row, channel, command):
        return self.lib.openmpt_module_get_pattern_row_channel_command(self.handle, pattern, row, channel, command)

    def play(self, rate, limit_seconds):
        """Renders the song once (at most limit_seconds) as 16-bit stereo
        frames; returns (pcm bytes, rows), rows being (start frame, order,
        pattern, row) in the order they play."""
        lib, handle = self.lib, self.handle
        total = int(min(self.duration + 1.0, limit_seconds) * rate)
        buffer = ctypes.create_string_buffer(total * 4 + CHUNK * 4)
        base = ctypes.addressof(buffer)
        read = lib.openmpt_module_read_interleaved_stereo
        order_of, pattern_of, row_of = (lib.openmpt_module_get_current_order, lib.openmpt_module_get_current_pattern,
                                        lib.openmpt_module_get_current_row)
        rows, last, done = [], None, 0
        while done < total:
            got = read(handle, rate, CHUNK, base + done * 4)
            if got == 0:
                break
            here = (order_of(handle), row_of(handle))
            if here != last:
                # the row began inside the chunk just read (the first row at
                # the song's start)
                rows.append((done + got // 2 if rows else 0, here[0], pattern_of(handle), here[1]))
                last = here
            done += got
        return buffer.raw[:done * 4], rows
