#!/usr/bin/env python3
"""Writes the seed inputs of the mesh key and scale-9 fuzz target (tests/render/corpus/Scale9Key):
records of twenty signed 16-bit values; see tests/render/fuzz/Scale9KeyFuzz.cpp."""
import os
import struct
import sys


def matrix(a, b, c, d, tx=0.0, ty=0.0):
    return [round(a * 1024), round(b * 1024), round(c * 1024), round(d * 1024), round(tx * 16), round(ty * 16)]


def rect(x1, y1, x2, y2):
    return [round(v * 16) for v in (x1, y1, x2, y2)]


def record(view, grid_matrix, grid, bounds):
    return struct.pack("<20h", *(view + grid_matrix + grid + bounds))


IDENTITY = matrix(1, 0, 0, 1)
SEEDS = {
    "plain": record(matrix(2, 0, 0, 3), IDENTITY, rect(10, 10, 90, 90), rect(0, 0, 100, 100)),
    "small": record(matrix(0.1, 0, 0, 0.1), IDENTITY, rect(10, 10, 90, 90), rect(0, 0, 100, 100)),
    "turned": record(matrix(0.7, 0.7, -0.7, 0.7, 5, 5), matrix(0.866, 0.5, -0.5, 0.866, 20, -10),
                     rect(35, 35, 65, 65), rect(0, 0, 100, 100)),
    "inside": record(matrix(1, 0, 0.5, 1), IDENTITY, rect(10, 10, 90, 90), rect(20, 20, 80, 80)),
    "degenerate": record(matrix(1, 1, 2, 2), matrix(0, 0, 0, 0), rect(50, 50, 50, 50), rect(0, 0, 0, 0))
    + record(matrix(-2, 0, 0, 1), IDENTITY, rect(90, 90, 10, 10), rect(0, 0, 100, 100)),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "tests", "render",
                                                               "corpus", "Scale9Key")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
