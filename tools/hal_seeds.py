#!/usr/bin/env python3
"""Writes the seed inputs of the HAL fuzz target (tests/render/corpus/HAL): call sequences in the
target's encoding, four bytes per operation (code, a, b, c); see tests/render/fuzz/HALFuzz.cpp."""
import os
import sys

(BEGIN_FRAME, END_FRAME, BEGIN_SCENE, END_SCENE, BEGIN_DISPLAY, END_DISPLAY, USER_MATRIX, PUSH, POP,
 SET_TARGET, VIEW_3D, PROJECTION, HW_VIEW, QUEUE, RESET, STEREO) = range(16)


def op(code, a=0, b=0, c=0):
    return bytes([code, a, b, c])


FRAME = op(BEGIN_FRAME) + op(BEGIN_SCENE)
CLOSE = op(END_SCENE) + op(END_FRAME)

SEEDS = {
    # A display that opens its own scene, then one inside a scene.
    "displays": op(BEGIN_FRAME) + op(BEGIN_DISPLAY, 6, 5, 0) + op(END_DISPLAY) + op(BEGIN_SCENE)
    + op(BEGIN_DISPLAY, 6, 5, 0) + op(QUEUE, 1) + op(END_DISPLAY) + CLOSE,
    # The temporary display target, with and without a background.
    "temp_target": FRAME + op(BEGIN_DISPLAY, 6, 5, 1) + op(END_DISPLAY) + op(BEGIN_DISPLAY, 0x46, 5, 0x81)
    + op(END_DISPLAY) + CLOSE,
    # Hostile viewports: sizes at the int32 edges, scissors touching and apart, quarter turns.
    "hostile_viewports": FRAME + op(BEGIN_DISPLAY, 12, 12, 0x04) + op(END_DISPLAY) + op(BEGIN_DISPLAY, 13, 12, 0x14)
    + op(END_DISPLAY) + op(BEGIN_DISPLAY, 12, 14, 0x34) + op(END_DISPLAY) + op(BEGIN_DISPLAY, 6, 6, 0x30)
    + op(END_DISPLAY) + CLOSE,
    # Empty views: zero sizes and a scissor on the edge.
    "empty_views": FRAME + op(BEGIN_DISPLAY, 0, 0, 0) + op(USER_MATRIX, 140, 120, 200) + op(END_DISPLAY)
    + op(HW_VIEW, 3, 3, 3) + op(HW_VIEW, 4, 3, 2) + CLOSE,
    # Pushes with their own frames, pops, and SetRenderTarget inside and outside displays.
    "target_stack": FRAME + op(PUSH, 0x8, 16, 8) + op(PUSH, 0x9, 4, 4) + op(POP) + op(POP, 0, 0x10)
    + op(SET_TARGET, 8, 8, 1) + op(BEGIN_DISPLAY, 6, 5, 0) + op(SET_TARGET, 8, 8, 1) + op(END_DISPLAY)
    + op(SET_TARGET, 0, 0, 2) + op(POP) + CLOSE,
    # 3-D stacks popped past empty, stereo modes, user matrices in and out of scenes.
    "matrices": op(BEGIN_FRAME) + op(USER_MATRIX, 1, 2, 3) + op(BEGIN_SCENE) + op(VIEW_3D, 1, 40, 90)
    + op(PROJECTION, 1, 200, 7) + op(VIEW_3D) + op(VIEW_3D) + op(PROJECTION) + op(PROJECTION)
    + op(STEREO, 1, 1, 1) + op(STEREO, 2, 0, 2) + op(USER_MATRIX, 250, 3, 9) + op(QUEUE, 0) + CLOSE,
    # A four-slot ring filled past capacity, then a device reset in the middle of a frame.
    "small_ring_and_reset": bytes([0xFF, 0, 0, 0]) + op(BEGIN_SCENE) + op(BEGIN_DISPLAY, 6, 5, 0)
    + op(QUEUE, 1) * 9 + op(END_DISPLAY) + op(RESET, 1) + op(BEGIN_FRAME) + op(END_SCENE) + op(RESET, 0)
    + op(END_FRAME),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "tests", "render",
                                                             "corpus", "HAL")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
