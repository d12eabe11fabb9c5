#!/usr/bin/env python3
"""Writes the seed inputs of the shape mesh fuzz target (tests/render/corpus/ShapeMesh).

Input layout: fill count, stroke count, one kind byte per style, a 16-bit split, then path bytes of
the start shape (and, after the split, of the end shape)."""
import os
import struct
import sys


def uint30(v):
    if v < 64:
        return bytes([v << 2])
    return bytes([((v << 2) & 0xFF) | 1, v >> 6])


def path(f0, f1, s, pts, new_shape=False):
    b = bytes([0]) if new_shape else b""
    b += bytes([1]) + uint30(f0) + uint30(f1) + uint30(s) + bytes([2]) + struct.pack("<2f", *pts[0])
    for p in pts[1:]:
        if len(p) == 2:
            b += bytes([3]) + struct.pack("<2f", *p)
        elif len(p) == 4:
            b += bytes([4]) + struct.pack("<4f", *p)
        else:
            b += bytes([5]) + struct.pack("<6f", *p)
    return b + bytes([6])


def rect(f0, f1, s, x1, y1, x2, y2, new_shape=False):
    return path(f0, f1, s, [(x1, y1), (x2, y1), (x2, y2), (x1, y2), (x1, y1)], new_shape)


def seed(fills, strokes, start, end=b""):
    head = bytes([len(fills), len(strokes)] + fills + strokes)
    split = len(start) if end else 0
    return head + struct.pack("<H", split) + start + (end if end else b"") + (bytes([7]) if not end else b"")


SEEDS = {
    "fill_and_strokes": seed([0, 1], [2 << 3, 5], rect(0, 1, 1, 0, 0, 100, 100, True) + rect(2, 0, 2, 20, 20, 60, 60)),
    "curves": seed([0], [3], path(0, 1, 1, [(0, 0), (50, -40, 100, 0), (120, 40, 60, 80, 0, 100), (0, 0)], True)),
    "groups": seed([2, 2, 2], [], rect(0, 1, 0, 0, 0, 10, 10, True) + rect(0, 2, 0, 10, 0, 20, 10, True)
                   + rect(0, 3, 0, 20, 0, 30, 10, True)),
    "morph": seed([4], [1], rect(0, 1, 1, 0, 0, 10, 10, True) + bytes([7]),
                  path(0, 1, 1, [(5, 5), (15, 5), (20, 10, 15, 15), (5, 15), (5, 5)], True) + bytes([7])),
    "bad_styles": seed([0], [0], rect(2, 1, 2, 0, 0, 10, 10, True) + rect(0, 0, 9, 0, 0, 5, 5)),
}

if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "tests", "render",
                                                              "corpus", "ShapeMesh")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
