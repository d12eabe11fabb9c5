#!/usr/bin/env python3
"""Writes seeds of the image-reader and gradient fuzz targets: SIF and DDS files, JPEG files made by
cjpeg (libjpeg-turbo-progs), and gradient descriptions. Usage: tools/image_reader_seeds.py [ROOT]"""
import os
import struct
import subprocess
import sys
import tempfile

ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
READERS = os.path.join(ROOT, "tests/render/corpus/ImageReaders")
GRADIENTS = os.path.join(ROOT, "tests/render/corpus/Gradient")


def put(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def sif(fmt, w, h, planes, mips=1, palette=(), plane_count=1):
    out = b"SIF " + bytes([17]) + struct.pack("<IIBBHII", fmt, 0, 0, mips, plane_count, w, h)
    for i, (pitch, data) in enumerate(planes):
        if i:
            out += struct.pack("<II", 0, 0)
        out += struct.pack("<II", pitch, len(data)) + data
    out += struct.pack("<H", len(palette))
    if palette:
        out += b"\x01" + b"".join(struct.pack("<I", c) for c in palette)
    return out


def dds(w, h, data, fourcc=b"", bits=32, pixel_flags=0x40, masks=(0xFF0000, 0xFF00, 0xFF, 0), mips=0, dxgi=98):
    flags = 0x1 | 0x2 | 0x4 | 0x1000 | (0x20000 if mips else 0)
    pf = struct.pack("<II4sI4I", 32, pixel_flags | (0x4 if fourcc else 0), fourcc.ljust(4, b"\0"), bits, *masks)
    head = struct.pack("<7I", 124, flags, h, w, 0, 0, mips) + b"\0" * 44 + pf + struct.pack("<5I", 0x1000, 0, 0, 0, 0)
    ext = struct.pack("<5I", dxgi, 3, 0, 1, 0) if fourcc == b"DX10" else b""
    return b"DDS " + head + ext + data


# Selector bytes: path 5 SIF, 6 DDS; plus 7 x k picks the k-th image format.
put(READERS, "sif-rgba", bytes([5]) + sif(1, 2, 2, [(8, bytes(range(16)))]))
put(READERS, "sif-palette-mips", bytes([5 + 7 * 2]) + sif(100, 4, 4, [(4, bytes(21))], mips=3, palette=(0xFF102030, 0x80FFFFFF)))
put(READERS, "sif-two-planes", bytes([5]) + sif(58, 4, 2, [(2, bytes(4)), (2, bytes(4))], plane_count=2))
put(READERS, "dds-bgrx", bytes([6 + 7 * 2]) + dds(4, 2, bytes(range(32))))
put(READERS, "dds-bgr", bytes([6 + 7 * 3]) + dds(3, 3, bytes(range(27)), bits=24))
put(READERS, "dds-alpha", bytes([6 + 7 * 5]) + dds(5, 1, bytes(5), bits=8, pixel_flags=0x2))
put(READERS, "dds-bc1-mips", bytes([6 + 7 * 9]) + dds(16, 4, bytes(range(72)), fourcc=b"DXT1", mips=5))
put(READERS, "dds-bc7", bytes([6 + 7 * 10]) + dds(8, 8, bytes(256), fourcc=b"DX10"))

with tempfile.TemporaryDirectory() as tmp:
    ppm = os.path.join(tmp, "in.ppm")
    with open(ppm, "wb") as f:
        w, h = 24, 16
        f.write(b"P6 %d %d 255\n" % (w, h) + bytes((x * 10 + c * 40 + y * 3) % 256 for y in range(h) for x in range(w) for c in range(3)))
    for name, options in [("cjpeg-420", ["-sample", "2x2"]), ("cjpeg-422", ["-sample", "2x1"]),
                          ("cjpeg-444", ["-sample", "1x1"]), ("cjpeg-progressive", ["-progressive"]),
                          ("cjpeg-restarts", ["-restart", "1"]), ("cjpeg-grey", ["-grayscale"])]:
        out = os.path.join(tmp, "out.jpg")
        subprocess.run(["cjpeg", *options, "-outfile", out, ppm], check=True)
        with open(out, "rb") as f:
            put(READERS, name, bytes([1 + 7 * (len(name) % 9)]) + f.read())


def gradient(kind, records, focal=0.0, linear=False):
    out = bytes([kind | (4 if linear else 0), len(records)]) + struct.pack("<f", focal)
    for ratio, argb in records:
        out += bytes([ratio]) + struct.pack("<I", argb)
    return out


ramp = [(0, 0xFF000000), (128, 0x80FF0000), (255, 0xFFFFFFFF)]
put(GRADIENTS, "linear", bytes([0]) + struct.pack("<f", 0) + gradient(0, ramp))
put(GRADIENTS, "radial-linear-rgb", bytes([0]) + struct.pack("<f", 0) + gradient(1, ramp, linear=True))
put(GRADIENTS, "focal", bytes([0]) + struct.pack("<f", 0) + gradient(2, ramp, focal=0.9))
put(GRADIENTS, "morph", bytes([1]) + struct.pack("<f", 0.5) + gradient(2, ramp, focal=-1.0) + gradient(2, ramp[:1], focal=0.5))
