#!/usr/bin/env python3
"""Writes the seed inputs of the drawable command fuzz target (tests/render/corpus/DrawableCommands):
a six-byte image header and records of 36 bytes; see tests/render/fuzz/DrawableCommandsFuzz.cpp."""
import os
import struct
import sys

(CLEAR, FILL, SET_PIXEL, GET_PIXEL, GET_PIXELS, SET_PIXELS, BOUNDS, HISTOGRAM, HIT_TEST, FLOOD, TRANSFORM, COPY, MERGE,
 CHANNEL, PALETTE, THRESHOLD, SCROLL, COMPARE, NOISE, PERLIN, DISSOLVE) = range(21)
MIN, MAX = -0x80000000, 0x7FFFFFFF
NAN, INF = 0x7FC00000, 0x7F800000  # float bits


def header(*images):
    """(width, height, transparent, rgba) for each of three images."""
    out = b""
    for w, h, transparent, rgba in images:
        out += bytes([(w - 1) | (h - 1) << 3, int(transparent) | int(rgba) << 1])
    return out


def record(op, dest=0, src=1, third=2, values=(0, 0, 0, 0, 0, 0, 0, 0)):
    values = list(values) + [0] * (8 - len(values))
    vals = [v if v < 0x80000000 else v - 0x100000000 for v in values]
    return bytes([op, dest | src << 2 | third << 4, 0, 0]) + struct.pack("<8i", *vals)


def f(x):
    return struct.unpack("<i", struct.pack("<f", x))[0]


MIXED = header((8, 8, True, False), (5, 7, False, True), (3, 2, True, True))
SEEDS = {
    "fills": MIXED + record(FILL, values=(1, 1, 6, 5, 0, 0, 0x00FF0000, 0))
    + record(FILL, dest=1, values=(MIN, MIN, MAX, MAX, 0, 0, 0x12345678, 0)) + record(CLEAR, dest=2),
    "copies": MIXED + record(COPY, values=(-3, -2, 9, 9, -1, 2, 0, 0))
    + record(COPY, dest=0, src=0, values=(0, 0, 8, 8, 1, 1, 0, 2))
    + record(COPY, values=(0, 0, 5, 7, 2, 2, 1, 0x00000103))
    + record(COPY, dest=0, src=1, third=0, values=(0, 0, 5, 7, MAX, MIN, MIN, 1)),
    "sources": MIXED + record(MERGE, values=(0, 0, 5, 7, 1, 1, 0xFFFFFFFF, 0x01000100))
    + record(CHANNEL, values=(0, 0, 5, 7, 0, 0, 3, 8)) + record(CHANNEL, values=(0, 0, 5, 7, 0, 0, 1, 8))
    + record(PALETTE, dest=0, src=0, values=(0, 0, 8, 8, 2, -3, 0x10000, 15))
    + record(THRESHOLD, values=(-1, -1, 4, 4, 3, 3, 0x7F000000, 2 | 8)) + record(SCROLL, values=(0, 0, 0, 0, -1, -1))
    + record(SCROLL, values=(0, 0, 0, 0, MAX, 1)) + record(COMPARE, dest=0, src=1, third=0),
    "transforms": MIXED + record(TRANSFORM, values=(0, 0, 8, 8, f(1.0), f(0.5), NAN, INF))
    + record(TRANSFORM, values=(MIN, 0, MAX, 8, f(-1.0), f(1.0), f(-1.0), f(1.0))),
    "generated": MIXED + record(NOISE, values=(0, 0, 0, 0, 0, 1000, 0, 15))
    + record(NOISE, values=(0, 0, 0, 0, 300, 10, -1, 16 | 8))
    + record(PERLIN, values=(f(1.5), f(-2.0), NAN, INF, f(0.0), f(0.0), 3, 15))
    + record(PERLIN, values=(0, 0, 0, 0, f(7.0), NAN, 0xFFFFFFFF, 16 | 8)),
    "dissolves": MIXED + record(DISSOLVE, src=0, values=(0, 0, 8, 8, 0, 0, 0, 100))
    + record(DISSOLVE, src=0, values=(2, 2, 6, 6, 100, 100, 0xFFFFFFFF, 30))
    + record(DISSOLVE, values=(-2, -2, 5, 7, -3, 4, 0x80000000, 0xFFFFFFFF))
    + record(DISSOLVE, values=(0, 0, 5, 7, MAX, MIN, 1, 1)),
    "reads": MIXED + record(GET_PIXEL, values=(0, 0, 0, 0, 7, 7)) + record(GET_PIXEL, values=(0, 0, 0, 0, -1, 8))
    + record(GET_PIXELS, values=(0, 0, 8, 8)) + record(GET_PIXELS, values=(-1, 0, 9, 8))
    + record(SET_PIXELS, values=(-1, -1, 9, 9, 0, 0, 20)) + record(SET_PIXEL, values=(0, 0, 0, 0, 3, 3, 0x80FFFFFF))
    + record(BOUNDS, values=(0, 0, 0, 0, 1, 0, 0xFF000000, 0)) + record(HISTOGRAM, values=(MIN, MIN, MAX, MAX))
    + record(HIT_TEST, values=(0, 0, 8, 8, -2, -2, 0x80000000, 0)) + record(HIT_TEST, values=(0, 0, 0, 0, 1, 1, 3, 0x01))
    + record(FLOOD, values=(0, 0, 0, 0, 4, 4, 0xFF00FF00)) + record(FLOOD, dest=2, values=(0, 0, 0, 0, 0, 0, 0)),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "tests", "render",
                                                               "corpus", "DrawableCommands")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as fh:
            fh.write(data)


if __name__ == "__main__":
    main()
