#!/usr/bin/env python3
"""Writes the seed inputs of the tessellator fuzz target (tests/render/tess/corpus/Tessellator): the
tessellator's test cases in the target's path encoding.

Input layout: settings byte (bits 0-1 fill rule, bit 2 split meshes, bit 3 16-bit points), edge-AA
width byte (width * 16), epsilon byte, then per path: header (bits 0-5 point count, bit 6 ClosePath),
left and right style (16 bits each), complex byte (bit 0 left, bit 1 right), points."""
import math
import os
import struct
import sys

NAN = float("nan")
INF = float("inf")


def head(rule=0, split=False, shorts=False, width=0, epsilon=0):
    return bytes([rule | (4 if split else 0) | (8 if shorts else 0), width, epsilon])


def path(left, right, pts, close=False, lc=False, rc=False, shorts=False):
    b = bytes([len(pts) | (64 if close else 0)]) + struct.pack("<HH", left, right)
    b += bytes([(1 if lc else 0) | (2 if rc else 0)])
    for x, y in pts:
        b += struct.pack("<hh", round(x * 16), round(y * 16)) if shorts else struct.pack("<2f", x, y)
    return b


def rect(left, right, x1, y1, x2, y2, **kw):
    return path(left, right, [(x1, y1), (x2, y1), (x2, y2), (x1, y2), (x1, y1)], **kw)


def star(cx, cy, outer, inner, n):
    pts = []
    for i in range(2 * n):
        a = math.pi * i / n - math.pi / 2
        r = inner if i % 2 else outer
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts + [pts[0]]


SEEDS = {
    "rect_fast": head() + rect(3, 0, 0, 0, 10, 5),
    "rect_reversed": head() + path(3, 0, [(0, 0), (0, 5), (10, 5), (10, 0), (0, 0)]),
    "rect_right_style": head() + rect(0, 3, 0, 0, 10, 5),
    "rect_edge_aa": head(width=8) + rect(1, 0, 0, 0, 10, 5),
    "triangle_complex": head() + path(0, 5, [(0, 0), (8, 1), (2, 6), (0, 0)], rc=True),
    "dropped_paths": head() + rect(2, 2, 1, 1, 9, 4) + path(0, 1, [(3, 3)]) + rect(1, 0, 0, 0, 4, 4),
    "stroker_mode": head(rule=2) + rect(3, 5, 0, 0, 4, 4) + rect(0, 7, 0, 0, 4, 4, lc=True, rc=True),
    "close_path": head() + path(1, 0, [(0, 0), (4, 0), (0, 3)], close=True)
    + path(1, 0, [(0, 0), (4, 0), (0, 3), (0, 0)], close=True) + path(1, 0, [(0, 0), (4, 0)], close=True),
    "complex_styles": head() + rect(4, 6, 0, 0, 4, 4, lc=True, rc=True) + rect(4, 2, 0, 0, 4, 4, lc=True)
    + rect(2, 3, 0, 0, 4, 4),
    "non_finite": head() + path(2, 0, [(0, 0), (5, 0), (NAN, 1), (5, 5), (0, 0)])
    + path(2, 0, [(0, 0), (INF, 0), (5, 5), (0, 0)]) + rect(1, 0, 1, 1, 3, 3),
    "style_65535": head() + rect(65535, 0, 0, 0, 10, 10, lc=True) + rect(1, 65535, 2, 2, 4, 4, rc=True)
    + rect(2, 0, 5, 5, 8, 8),
    "star_shorts_even_odd": head(rule=1, shorts=True) + path(1, 0, star(5, 5, 4, 2, 7), shorts=True),
    "quad_epsilon": head(epsilon=8) + path(1, 0, [(0, 0), (4, 0), (4, 0.5), (0, 3), (0, 0)]),
    # Once mapped outside the target: a small triangle far from the origin.
    "small_far_triangle": head(shorts=True)
    + path(1, 0, [(-1397.5, -1397.5), (-1397.0, -1397.5), (-1397.5, -1397.0), (-1397.5, -1397.5)], shorts=True),
    "split_circles": head(split=True) + b"".join(
        path(1 + i % 3, 0, [(100 * math.cos(2 * math.pi * k / 62) + i, 100 * math.sin(2 * math.pi * k / 62))
                            for k in range(62)] + [(100 + i, 0)])
        for i in range(8)),
    # Edge anti-aliasing (width byte 8: half a unit).
    "aa_square": head(width=8) + rect(1, 0, 0.3, 0.3, 10.3, 10.3),
    "aa_spike": head(width=8) + path(1, 0, [(0, 0), (40, 2), (0, 4), (0, 0)]),
    "aa_seam": head(width=8) + rect(1, 0, 0, 0, 10, 10) + rect(2, 0, 10, 0, 20, 10),
    "aa_complex_seam": head(width=8) + rect(1, 0, 0, 0, 10, 10, lc=True) + rect(2, 0, 10, 0, 20, 10)
    + rect(3, 0, 0, 10, 20, 14, lc=True),
    # At (10, 0) both triangles leave toward -x: the first one's top edge has no fringe partner there.
    "aa_t_junction": head(width=8) + path(1, 0, [(0, 0), (10, 0), (0, 10), (0, 0)])
    + path(2, 0, [(10, 0), (5, 0), (7, -3), (10, 0)]),
    "aa_zero_length": head(width=8) + path(1, 0, [(0, 0), (10, 0), (10, 10), (10, 10), (10, 10), (0, 10), (0, 0)]),
    "aa_sliver": head(width=8) + path(1, 0, [(0, 0), (100, 0.01), (0, 0.02), (0, 0)]),
    "aa_star_shorts": head(shorts=True, width=7) + path(1, 0, star(5, 5, 4, 1, 9), shorts=True),
    "aa_stroker_w": head(rule=2, width=8) + path(0, 1, [(2, 4), (8, 28), (16, 12), (24, 28), (30, 4), (24, 4),
                                                         (16, 18), (8, 4), (2, 4)]),
    # Open paths: windings left unbalanced, each path filled as if closed back to its start; a fill cut
    # into paths whose ends meet stays whole.
    "open_path_even_odd": head(rule=1, shorts=True) + path(1, 0, [
        (37, 87.1875), (-89.8125, 8.125), (-22.4375, 90.6875), (-2.1875, -23.5), (3.1875, 11.4375),
        (-34.8125, 91.375), (-9.0625, -2.875), (-91.25, -44.125), (60, -70), (90, 40), (-70, 95), (10, -90),
        (-40, 30), (75, 75)], shorts=True),
    "open_path_non_zero": head(shorts=True) + path(2, 0, [(10, 6), (10, 0), (2, 10)], shorts=True)
    + rect(1, 0, 0, 0, 12, 12, shorts=True),
    "cut_fill": head(shorts=True) + b"".join(
        path(1, 0, [(60 * math.cos(math.pi * k / 3), 60 * math.sin(math.pi * k / 3)) for k in (i, i + 1, i + 2)],
             shorts=True) for i in (0, 2, 4)),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "tests", "render", "tess", "corpus", "Tessellator")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
