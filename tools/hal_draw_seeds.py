#!/usr/bin/env python3
"""Writes the seed inputs of the HAL draw fuzz target (tests/render/corpus/D3D1xDraw): a two-byte
header (depth-stencil view, feature level) and four-byte operations; see
tests/render/fuzz/D3D1xDrawFuzz.cpp for the codes and tables the bytes index."""
import os
import sys

NONE, D24S8, D16, D32F = 0, 1, 2, 3
L11, L10, L93 = 0, 1, 2
PUSH, END, POP, PRIM, COMPLEX, FRAME, CLEAR, RECTS = range(8)
NAN_MATRIX = 4


def op(code, a=0, b=0, c=0):
    return bytes([code, a, b, c])


def push(inverted=False, rects=1, matrix=1):
    return op(PUSH, 1 if inverted else 0, rects, matrix)


SEEDS = {
    # The mask edge cases: one level, nested, a stale level, inverted, depth only, unbalanced pops.
    "one_stencil_mask": bytes([D24S8, L11]) + push() + op(END) + op(PRIM, 3, 3, 1) + op(POP),
    "nested_three": bytes([D24S8, L11]) + (push() + op(END)) * 3 + op(POP) * 3,
    "stale_level": bytes([D24S8, L11]) + push() + op(END) + push() + op(END) + op(POP) + push() + op(END)
    + op(POP) * 2,
    "inverted": bytes([D24S8, L11]) + push(True) + op(END) + op(POP),
    "depth_only": bytes([D16, L11]) + push() + op(END) + push(True) + op(END) + op(POP) * 2,
    "pooled_buffer": bytes([NONE, L10]) + push() + op(END) + op(PRIM, 4, 5, 2) + op(POP),
    "unbalanced_pops": bytes([D24S8, L93]) + op(POP) * 3 + push() + op(FRAME) + op(END) + op(POP),
    "deep_nesting": bytes([D32F, L11]) + (push(rects=0) + op(END)) * 60 + op(FRAME),
    # Draws: hostile kinds, NaN matrices, batches and instances, mask-area clears of 30 rectangles.
    "hostile_kinds": bytes([D24S8, L11]) + b"".join(op(PRIM, k, 30, NAN_MATRIX) for k in (0, 2, 5, 9, 12, 13, 200)),
    "complex_instances": bytes([D24S8, L11]) + op(COMPLEX, 1, 50, 1) + op(COMPLEX, 0, 48, 2) + op(FRAME),
    "complex_level_9": bytes([D16, L93]) + op(COMPLEX, 2, 50, 3),
    "clears": bytes([NONE, L11]) + op(CLEAR, 0, 3, 4) + op(CLEAR, 9, 10, 7) + op(RECTS, 0, 30, 1),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "tests", "render",
                                                              "corpus", "D3D1xDraw")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
