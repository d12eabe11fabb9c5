#!/usr/bin/env python3
"""Writes vix/audio/VixHqaTables.cpp: the HQA decoder's scale, range, resolution, ratio and intensity
tables and the transform's rotation tables, as single-precision bit patterns.

Usage: tools/gen_hqa_tables.py > vix/audio/VixHqaTables.cpp
"""
import math
import struct


def f32(x):
    return struct.unpack('<I', struct.pack('<f', x))[0]


def table(name, values, per_line=8):
    out = ['const uint32_t %s[%d] = {' % (name, len(values))]
    for i in range(0, len(values), per_line):
        out.append('    ' + ' '.join('0x%08X,' % f32(v) for v in values[i:i + per_line]))
    out.append('};')
    return '\n'.join(out)


def ints(name, ctype, values, per_line=16):
    out = ['const %s %s[%d] = {' % (ctype, name, len(values))]
    for i in range(0, len(values), per_line):
        out.append('    ' + ' '.join('%d,' % v for v in values[i:i + per_line]))
    out.append('};')
    return '\n'.join(out)


scale = [2.0 ** (3.5 + (s - 63) * 53.0 / 128.0) for s in range(64)]
rng = [0.0] + [2.0 / (2 * r + 1) for r in range(1, 8)] + [2.0 / (2 ** (r - 3) - 1) for r in range(8, 16)]
resolution = [14] * 6 + [13] * 6 + [12] * 6 + [11] * 6 + [10] * 7 + [9] * 6 + [8] * 6 + [7] + [6] * 2 + [5] + \
    [4] * 3 + [3] * 3 + [2] * 4
assert len(resolution) == 57
ratio = [0.0 if abs(d) == 63 else 2.0 ** (d * 53.0 / 128.0) for d in range(-63, 64)]
intensity = [(14 - v) / 7.0 for v in range(15)] + [0.0]

# DCT-IV of 128 points through a 64-point complex FFT: a rotation before, the butterflies, a rotation after.
N = 128
pre = []
for n in range(N // 2):
    a = -math.pi * (4 * n + 1) / (4 * N)
    pre += [math.cos(a), math.sin(a)]
post = []
for k in range(N // 2):
    a = -math.pi * k / N
    post += [math.cos(a), math.sin(a)]
fft = []
for k in range(N // 4):
    a = -2 * math.pi * k / (N // 2)
    fft += [math.cos(a), math.sin(a)]

print('// generated; do not edit (tools/gen_hqa_tables.py)')
print('#include "vix/audio/VixHqaTables.h"')
print()
print('namespace vixhqa')
print('{')
print()
print('// scale[s] = 2^(3.5 + (s - 63) * 53/128)')
print(table('ScaleBits', scale))
print()
print('// range[0] = 0; 2 / (2r + 1) for 1..7; 2 / (2^(r - 3) - 1) for 8..15')
print(table('RangeBits', rng))
print()
print('// the resolution at curve position 0..56')
print(ints('ResolutionByCurve', 'uint8_t', resolution, 19))
print()
print('// T(d) = 2^(d * 53/128) at index d + 63; T(-63) = T(63) = 0')
print(table('RatioBits', ratio))
print()
print('// I(v) = (14 - v) / 7; I(15) = 0')
print(table('IntensityBits', intensity))
print()
print('// exp(-i pi (4n + 1) / 512), n = 0..63, as (cos, sin) pairs')
print(table('PreRotationBits', pre))
print()
print('// exp(-i pi k / 128), k = 0..63')
print(table('PostRotationBits', post))
print()
print('// exp(-2 pi i k / 64), k = 0..31')
print(table('FftTwiddleBits', fft))
print()
print('} // namespace vixhqa')
