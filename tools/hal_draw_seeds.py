#!/usr/bin/env python3
"""Writes the seed inputs of the HAL draw fuzz target (tests/render/corpus/D3D1xDraw): a two-byte
header (depth-stencil view, feature level) and four-byte operations; see
tests/render/fuzz/D3D1xDrawFuzz.cpp for the codes and tables the bytes index."""
import os
import sys

NONE, D24S8, D16, D32F = 0, 1, 2, 3
L11, L10, L93 = 0, 1, 2
PUSH, END, POP, PRIM, COMPLEX, FRAME, CLEAR, RECTS, BLEND, UNBLEND, FILTERS, UNFILTER, SOLID = range(13)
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
    # Blend nodes: every mode (and past the table) over usable and degenerate bounds, alpha and erase
    # inside nested layers, unbalanced pops.
    "blend_modes": bytes([D24S8, L11]) + b"".join(op(BLEND, m, 0, 0) + op(SOLID, 0, 0, 1) + op(UNBLEND)
                                                  for m in list(range(21)) + [77, 255]),
    "nested_layers": bytes([D24S8, L11]) + op(BLEND, 2, 1, 0) + op(BLEND, 2, 0, 1) + op(SOLID, 0, 0, 1)
    + op(BLEND, 11, 0, 0) + op(SOLID) + op(UNBLEND) + op(BLEND, 12, 0, 0) + op(SOLID) + op(UNBLEND)
    + op(UNBLEND) + op(BLEND, 14, 2, 2) + op(SOLID) + op(UNBLEND) + op(UNBLEND),
    "degenerate_layers": bytes([NONE, L11]) + b"".join(op(BLEND, 5, b, 0) + op(UNBLEND) for b in range(9)),
    "unbalanced_effects": bytes([D24S8, L11]) + op(UNBLEND) * 2 + op(UNFILTER) * 2 + op(BLEND, 14, 0, 0)
    + op(FILTERS, 0, 2, 2) + op(UNBLEND) + op(SOLID) + op(FRAME) + op(FILTERS, 1, 1, 3) + op(BLEND, 2, 1, 0),
    # Filters of each kind with hostile qualities and sizes (10^6 twips, NaN), maps of size 0.
    "filter_kinds": bytes([D24S8, L11]) + b"".join(op(FILTERS, k, 3, 2) + op(SOLID) + op(UNFILTER)
                                                   for k in range(8)),
    "hostile_filters": bytes([NONE, L11]) + op(FILTERS, 0, 255, 4) + op(UNFILTER) + op(FILTERS, 1, 0, 8)
    + op(UNFILTER) + op(FILTERS, 6, 7, 6) + op(UNFILTER) + op(FILTERS, 7, 3, 1) + op(UNFILTER)
    + op(FILTERS, 0xC2, 1000 % 256, 4) + op(UNFILTER),
    "filters_level_9": bytes([D16, L93]) + op(FILTERS, 2, 2, 2) + op(UNFILTER) + op(FILTERS, 6, 1, 2) + op(UNFILTER),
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
