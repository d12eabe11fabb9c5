#!/usr/bin/env python3
"""Writes the seed inputs of the tree cache fuzz target (tests/render/treecache/corpus/TreeCache): small
edit scripts in the target's encoding.

Input layout: a list of four-byte operations (code, node, a, b). code % 12: 0 container under node a, 1
test leaf under node a (key 1 + b % 3, kind flags by a % 4: none, merging, merging when overlapping,
never merging), 2 move node under node a at index b, 3 remove node, 4 matrix (NaN, huge and infinite
values from a and b), 5 alpha, 6 visibility, 7 mask (a % 3 == 0 clears it; b & 1 inverted), 8 viewport (b
& 0x34: scissor and orientation bits), 9 blend mode a % 15, (b & 1) filters (none unless b & 2; b & 16 a
set needing no cached layer), (b & 4) renderer options disabling batching when b & 8, 10 3-D matrix and
projection, 11 capture, take and check. Nodes are indices into the created list, the root first."""
import os
import sys

CONTAINER, LEAF, MOVE, REMOVE, MATRIX, ALPHA, VISIBLE, MASK, VIEWPORT, BLEND, THREE_D, PASS = range(12)


def op(code, node=0, a=0, b=0):
    return bytes([code, node, a, b])


def tree():
    """Root with two containers, each with two leaves."""
    s = op(CONTAINER, 0, 0, 0) + op(CONTAINER, 0, 0, 1)
    s += op(LEAF, 0, 1, 20) + op(LEAF, 0, 1, 60) + op(LEAF, 0, 2, 90) + op(LEAF, 0, 2, 130)
    return s + op(PASS)


SEEDS = {
    "build": tree(),
    "moves": tree() + op(MOVE, 3, 2, 0) + op(MOVE, 5, 1, 1) + op(PASS) + op(MOVE, 1, 2, 0) + op(PASS),
    "removals": tree() + op(REMOVE, 1) + op(PASS) + op(REMOVE, 2) + op(PASS),
    "masks": tree() + op(MASK, 1, 1, 0) + op(PASS) + op(MASK, 2, 2, 1) + op(PASS) + op(MASK, 1, 0, 0) + op(PASS),
    "broken_matrices": tree() + op(MATRIX, 3, 0, 0) + op(MATRIX, 4, 1, 1) + op(MATRIX, 1, 2, 2) + op(PASS),
    "alpha_and_visibility": tree() + op(ALPHA, 3, 0, 0) + op(ALPHA, 4, 2, 1) + op(VISIBLE, 1, 0) + op(PASS),
    "viewports": tree() + op(VIEWPORT, 0, 8, 0x10) + op(PASS) + op(VIEWPORT, 0, 0, 4) + op(PASS)
    + op(VIEWPORT, 0, 9, 150) + op(PASS),
    "effects": tree() + op(BLEND, 1, 2, 3) + op(BLEND, 2, 3, 1) + op(MOVE, 3, 1, 0) + op(PASS),
    "three_d": tree() + op(THREE_D, 1, 5, 12) + op(THREE_D, 3, 7, 13) + op(PASS) + op(MATRIX, 1, 4, 9) + op(PASS),
    # Equal keys side by side and overlapping, under blend, filter, options and mask effects.
    "merges": tree() + op(LEAF, 0, 1, 63) + op(LEAF, 0, 1, 66) + op(LEAF, 0, 1, 99) + op(PASS)
    + op(BLEND, 2, 0, 12) + op(BLEND, 1, 3, 0x13) + op(MASK, 2, 1, 0) + op(PASS) + op(BLEND, 2, 0, 4) + op(PASS),
    # A leaf left of the viewport added under a hidden root, then the root shown: the leaf is culled.
    "hidden_root_shown": op(PASS) + op(LEAF, 0, 90, 11) + op(VISIBLE, 0, 0) + op(PASS) + op(VISIBLE, 0, 2)
    + op(PASS),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "tests", "render", "treecache", "corpus", "TreeCache")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
