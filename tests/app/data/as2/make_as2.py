#!/usr/bin/env python3
"""Writes as2.swf beside this script: a movie of ActionScript 2 (SWF 8 without the ActionScript 3
flag) of one frame whose DoAction traces "hello from ActionScript 2", which the player does not run.
Usage: tests/app/data/as2/make_as2.py"""
import os
import struct


def tag(code, body=b""):
    assert len(body) < 0x3F
    return struct.pack("<H", code << 6 | len(body)) + body


def main():
    message = b"hello from ActionScript 2\x00"
    # ActionPush of one string, ActionTrace, ActionEnd.
    actions = b"\x96" + struct.pack("<H", len(message) + 1) + b"\x00" + message + b"\x26\x00"
    body = b"".join([
        tag(69, struct.pack("<I", 0)),  # FileAttributes: no ActionScript 3
        tag(9, b"\x20\x40\x60"),  # SetBackgroundColor
        tag(12, actions),  # DoAction
        tag(1),  # ShowFrame
        tag(0),  # End
    ])
    # Frame rectangle 0..640 x 0..360 pixels (twips, 15-bit fields), 30 frames a second, one frame.
    n = 15
    value = n
    for v in (0, 640 * 20, 0, 360 * 20):
        value = value << n | v
    width = 5 + 4 * n
    value <<= -width % 8
    frame = value.to_bytes((width + 7) // 8, "big")
    data = frame + struct.pack("<HH", 30 << 8, 1) + body
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "as2.swf")
    with open(out, "wb") as f:
        f.write(b"FWS" + bytes([8]) + struct.pack("<I", 8 + len(data)) + data)


if __name__ == "__main__":
    main()
