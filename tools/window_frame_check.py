#!/usr/bin/env python3
"""Compares a screenshot of the program's window (an X window dump, xwd -root) with a reference image
of the movie's stage: the stage is found as the bounding box of the non-black screen area, scaled to
the reference and sampled at the centres of the reference's pixels whose 5x5 neighbourhood is one
colour (renderers anti-alias edges differently). Prints the flat pixels and those beyond the
tolerance; exits 1 when any is beyond.

usage: window_frame_check.py SHOT.xwd REFERENCE.png [TOLERANCE]"""
import struct
import sys
import zlib


def read_xwd(path):
    d = open(path, 'rb').read()
    h = struct.unpack('>25I', d[:100])
    size, w, ht, order, bpp, bpl, ncolors = h[0], h[4], h[5], h[7], h[11], h[12], h[19]
    off, n = size + ncolors * 12, bpp // 8
    rows = []
    for y in range(ht):
        line = d[off + y * bpl:off + y * bpl + w * n]
        row = bytearray(w * 3)
        if n == 4:
            # 0x00RRGGBB in the dump's byte order, three slices a row.
            r, g, b = (2, 1, 0) if order == 0 else (1, 2, 3)
            row[0::3], row[1::3], row[2::3] = line[r::4], line[g::4], line[b::4]
        else:
            for x in range(w):
                v = int.from_bytes(line[x * n:x * n + n], 'little' if order == 0 else 'big')
                row[x * 3:x * 3 + 3] = bytes([(v >> 16) & 255, (v >> 8) & 255, v & 255])
        rows.append(bytes(row))
    return w, ht, rows


def read_png(path):
    d = open(path, 'rb').read()
    i, idat = 8, b''
    while i < len(d):
        n = struct.unpack('>I', d[i:i + 4])[0]
        t, b = d[i + 4:i + 8], d[i + 8:i + 8 + n]
        i += 12 + n
        if t == b'IHDR':
            w, h, _, ct = struct.unpack('>IIBB', b[:10])
        elif t == b'IDAT':
            idat += b
    raw, bpp = zlib.decompress(idat), {2: 3, 6: 4}[ct]
    stride, rows, prev, o = w * bpp, [], bytearray(w * bpp), 0
    for _ in range(h):
        f, line = raw[o], bytearray(raw[o + 1:o + 1 + stride])
        o += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(bytearray(line[k] for x in range(w) for k in range(x * bpp, x * bpp + 3))))
        prev = line
    return w, h, rows


def main():
    sw, sh, shot = read_xwd(sys.argv[1])
    rw, rh, ref = read_png(sys.argv[2])
    tolerance = int(sys.argv[3]) if len(sys.argv) > 3 else 8
    ys = [y for y in range(sh) if any(shot[y])]
    if not ys:
        print("nothing shown: the screen is black")
        return 1
    xs = [x for x in range(sw) if any(shot[y][x * 3:x * 3 + 3] != b'\0\0\0' for y in range(ys[0], ys[-1] + 1, 5))]
    x0, y0 = xs[0], ys[0]
    sx, sy = (xs[-1] + 1 - x0) / rw, (ys[-1] + 1 - y0) / rh
    px = lambda rows, x, y: rows[y][x * 3:x * 3 + 3]
    flat = beyond = 0
    for y in range(2, rh - 2):
        near = ref[y - 2:y + 3]
        for x in range(2, rw - 2):
            c = px(ref, x, y)
            five = c * 5
            if any(row[(x - 2) * 3:(x + 3) * 3] != five for row in near):
                continue
            flat += 1
            g = px(shot, int(x0 + (x + 0.5) * sx), int(y0 + (y + 0.5) * sy))
            if max(abs(g[i] - c[i]) for i in range(3)) > tolerance:
                beyond += 1
    print(f"stage at {x0},{y0} scaled {sx:.3f}x{sy:.3f}: {flat} flat pixels, {beyond} beyond {tolerance}/255")
    return 1 if beyond else 0


if __name__ == '__main__':
    sys.exit(main())
