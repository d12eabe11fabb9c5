#!/usr/bin/env python3
"""Writes the seed inputs of the stroker fuzz target (tests/render/tess/corpus/Stroker): the strokers'
test cases in the target's encoding.

Input layout: settings byte (bits 0-1 join, 2-3 start cap, 4-5 end cap, bit 6 dashes, bit 7 snap),
floats half width, miter limit, curve tolerance, scale; dash count byte, up to 16 float lengths, float
phase; then per path: header (bits 0-4 edge count, bit 5 closed), start point, and per edge a kind
byte (0 line, 1 quadratic, 2 cubic) with its points; points are signed 16-bit values in 1/16 units."""
import os
import struct
import sys

NAN = float("nan")
INF = float("inf")


def head(join=2, start=2, end=2, dashes=False, snap=False, width=1.0, miter=3.0, tol=1.0, scale=1.0,
         lengths=(), phase=0.0, count=None):
    b = bytes([join | start << 2 | end << 4 | (64 if dashes else 0) | (128 if snap else 0)])
    b += struct.pack("<4f", width, miter, tol, scale)
    b += bytes([len(lengths) if count is None else count])
    b += b"".join(struct.pack("<f", v) for v in lengths[:16])
    return b + struct.pack("<f", phase)


def pt(x, y):
    return struct.pack("<hh", round(x * 16), round(y * 16))


def path(start, edges, closed=False):
    """edges: (kind, [points]) with kind 0 line, 1 quadratic, 2 cubic."""
    b = bytes([len(edges) | (32 if closed else 0)]) + pt(*start)
    for kind, pts in edges:
        b += bytes([kind]) + b"".join(pt(*p) for p in pts)
    return b


def lines(*pts, closed=False):
    return path(pts[0], [(0, [p]) for p in pts[1:]], closed)


SEEDS = {
    "butt_segment": head(start=0, end=0) + lines((0, 0), (10, 0)),
    "square_caps": head(start=1, end=1, width=2.5) + lines((0, 0), (10, 0)),
    "closed_square_miter": head(join=0) + lines((0, 0), (10, 0), (10, 10), (0, 10), (0, 0)),
    "reversal_bevel": head(join=1, miter=1) + lines((0, 0), (10, 0), (2, 0)),
    "zigzag_round": head(width=4) + lines((0, 0), (20, 0), (21, 1), (1, 1), (30, 9)),
    "curves": head(width=2) + path((0, 0), [(1, [(5, 10), (10, 0)]), (2, [(12, 5), (15, -5), (20, 0)])]),
    "chained_pieces": head() + lines((0, 0), (10, 0)) + lines((10, 0), (10, 10)) + lines((10, 10), (0, 0)),
    "dashes": head(dashes=True, lengths=(4, 2), phase=5) + lines((0, 0), (100, 0), (100, 50)),
    "dashes_odd": head(dashes=True, lengths=(3,)) + lines((0, 0), (40, 30)),
    "dashes_hostile": head(dashes=True, lengths=(-1, NAN, 0, 1e-9), phase=1e30, count=200)
    + lines((0, 0), (1000, 0)),
    "dashes_scale_zero": head(dashes=True, lengths=(1, 1), scale=0.0) + path((0, 0), [(1, [(50, 50), (100, 0)])]),
    "snapped": head(snap=True, width=0.5) + lines((0.3, 10.2), (7.8, 10.2)) + lines((-1.2, 0), (-1.2, 9)),
    "huge_width": head(width=1e7) + lines((0, 0), (10, 0), (10, 10), (0, 10)),
    "zero_tolerance": head(tol=0.0, width=3) + lines((0, 0), (10, 0), (10, 10)),
    "infinite_width": head(width=INF, miter=NAN) + lines((0, 0), (10, 5), (20, 0)),
    "crossings": head(width=0.3) + lines((0, 0), (10, 10)) + lines((10, 0), (0, 10)) + lines((0, 5), (10, 5)),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "tests", "render", "tess", "corpus", "Stroker")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
