#!/usr/bin/env python3
"""Writes the seed inputs of the texture and render-buffer fuzz target (tests/render/corpus/D3D1xResource):
a four-byte header (format, width, height and use indexes) and twelve-byte operations; see
tests/render/fuzz/D3D1xResourceFuzz.cpp for the tables the bytes index."""
import os
import sys

# Indexes into the target's tables.
RGBA, RGB, GREY, BC1, YUV = 0, 2, 6, 7, 11
SIDE = {0: 0, 1: 1, 4: 4, 8: 7, 16: 9, 17: 10, 64: 13, 16384: 15, 16385: 16, "max": 17}
COORD = {0: 0, 1: 1, 2: 2, 4: 4, 8: 6, 16: 7, 17: 8, -4: 12, "max": 14, "min": 15}
LEN = {0: 0, 16: 5, 32: 6, 64: 8, 256: 10, 1024: 11, "max": 13, "huge": 14}


def header(fmt, w, h, use=0):
    return bytes([fmt, SIDE[w], SIDE[h], use])


def update(plane, l, t, r, b, sw, sh, pitch, size, level=0):
    return bytes([0, plane, COORD[l], COORD[t], COORD[r], COORD[b], SIDE[sw], SIDE[sh], LEN[pitch], LEN[size],
                  level, 0])


def target(w, h, keep=0):
    return bytes([1, SIDE[w], SIDE[h], keep] + [0] * 8)


def depth(w, h, pooled=1, keep=0):
    return bytes([2, SIDE[w], SIDE[h], pooled | (keep << 1)] + [0] * 8)


def frame(flags=0):
    return bytes([3, flags] + [0] * 10)


SEEDS = {
    "whole_update": header(RGBA, 8, 8) + update(0, 0, 0, 8, 8, 8, 8, 32, 256),
    "plane_out_of_range": header(RGBA, 8, 8) + update(4, 0, 0, 8, 8, 8, 8, 32, 256),
    "past_the_edges": header(RGBA, 8, 8) + update(0, -4, -4, "max", "max", 16, 16, 64, 1024),
    "lying_length": header(RGBA, 16, 16) + update(0, 0, 0, 16, 16, 16, 16, 64, 16),
    "huge_pitch": header(RGB, 8, 8) + update(0, 0, 0, 8, 8, 8, 8, "huge", 256),
    "one_row_of_the_largest_pitch": header(RGBA, 8, 8) + update(0, 0, 0, 8, 1, 8, 1, "max", 32),
    "block_off_grid": header(BC1, 16, 16) + update(0, 2, 0, 8, 8, 8, 8, 16, 64),
    "block_aligned": header(BC1, 17, 17) + update(0, 16, 16, 17, 17, 4, 4, 16, 16),
    "planar_chroma": header(YUV, 16, 8) + update(2, 0, 0, 16, 16, 16, 16, 16, 256),
    "grey_levels": header(GREY, 16, 16, 1) + update(0, 0, 0, 8, 8, 8, 8, 16, 256, 1),
    "refused_sizes": header(RGBA, 0, 16385) + target(0, 0) + target(16385, 1) + target("max", 16) + depth(0, 4),
    "pool_reuse": header(RGBA, 4, 4, 2) + target(64, 64) + frame() + target(17, 64, 1) + depth(16, 16, 1, 1)
    + frame(1) + depth(16, 16) + frame(2) + target(64, 17),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "tests", "render",
                                                              "corpus", "D3D1xResource")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
