#!/usr/bin/env python3
"""Generates kernel/CaseTables.cpp, the 16-bit case-mapping tables of Lodestone::Std.

Reads the Unicode Character Database of the unicode-data package:
    tools/gen_case_tables.py [UnicodeData.txt DerivedAge.txt] > kernel/CaseTables.cpp
(default paths: /usr/share/unicode/).

The tables keep the behaviour of the runtime's original text handling: one-to-one simple mappings
of the letters of the first Unicode repertoire (age 1.1) in a fixed set of blocks, without title-case
letters, with a few historical exceptions. Letters added or re-cased later are left unmapped so that
strings case-map the same way whatever Unicode edition the build machine carries.
"""
import sys

UNICODE_DATA = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode/UnicodeData.txt"
DERIVED_AGE = sys.argv[2] if len(sys.argv) > 2 else "/usr/share/unicode/DerivedAge.txt"
MAX_AGE = 1.1

# Source ranges (inclusive) of each table.
LOWER_RANGES = [
    (0x0041, 0x005A), (0x00C0, 0x00D6), (0x00D8, 0x00DE),  # Basic Latin, Latin-1
    (0x0100, 0x0216),  # Latin Extended-A and -B
    (0x0386, 0x03AB), (0x03E2, 0x03EE),  # Greek, Coptic
    (0x0400, 0x04F8),  # Cyrillic
    (0x0531, 0x0556),  # Armenian
    (0x1E00, 0x1EF8),  # Latin Extended Additional
    (0x1F08, 0x1FFB),  # Greek Extended
    (0x2160, 0x216F),  # Roman numerals
    (0x24B6, 0x24CF),  # circled letters
    (0xFF21, 0xFF3A),  # full-width capitals
]
UPPER_RANGES = [
    (0x0061, 0x007A), (0x00E0, 0x00F6), (0x00F8, 0x00FF),
    (0x0100, 0x0217),
    (0x0253, 0x0292),  # IPA letters with Latin capitals
    (0x03AC, 0x03CE), (0x03E3, 0x03EF),
    (0x0430, 0x04F9),
    (0x0561, 0x0586),
    (0x1E01, 0x1EF9),
    (0x1F00, 0x1FE5),
    (0x2170, 0x217F),
    (0x24D0, 0x24E9),
    (0xFF41, 0xFF5A),
]
# Never mapped: title-case digraphs (also excluded as category Lt), micro sign, sharp s.
EXCLUDED = {0x01C5, 0x01C8, 0x01CB, 0x01F2, 0x00B5, 0x00DF}
# Georgian capitals map to the Georgian letters of their time, not to Nuskhuri.
LOWER_EXTRA = {c: c + 0x30 for c in range(0x10A0, 0x10C6)}
# The capital sharp s lower-cases to the sharp s (the sharp s itself has no capital here).
LOWER_EXTRA[0x1E9E] = 0x00DF
UPPER_EXTRA = {}
# The Cyrillic rows U+0400-U+040F and U+0450-U+045F pair whole, the two letters of each row that
# came after the first repertoire (Ie and I with grave) included.
LOWER_EXTRA.update({c: c + 0x50 for c in range(0x0400, 0x0410)})
UPPER_EXTRA.update({c: c - 0x50 for c in range(0x0450, 0x0460)})

EXPECTED = {"Lower": (678, 12), "Upper": (642, 11)}


def read_data():
    data = {}
    for line in open(UNICODE_DATA, encoding="ascii"):
        f = line.split(";")
        c = int(f[0], 16)
        if c <= 0xFFFF:
            data[c] = (f[2], f[12], f[13])  # category, simple upper, simple lower
    age = {}
    for line in open(DERIVED_AGE, encoding="utf-8"):
        line = line.split("#")[0].strip()
        if not line:
            continue
        r, a = [x.strip() for x in line.split(";")]
        lo, hi = r.split("..") if ".." in r else (r, r)
        for c in range(int(lo, 16), min(int(hi, 16), 0xFFFF) + 1):
            age[c] = float(a)
    return data, age


def build(data, age, ranges, field, extra):
    pairs = {}
    for lo, hi in ranges:
        for c in range(lo, hi + 1):
            if c in EXCLUDED or c not in data or not data[c][field]:
                continue
            t = int(data[c][field], 16)
            if age.get(c, 99) > MAX_AGE or age.get(t, 99) > MAX_AGE:
                continue
            if data[c][0] == "Lt" or data[t][0] == "Lt":
                continue
            pairs[c] = t
    pairs.update(extra)
    return sorted(pairs.items())


def emit(name, pairs):
    blocks = sorted({c >> 8 for c, _ in pairs})
    present = {c for c, _ in pairs}
    index = [0] * 256
    bitmaps = []
    for b in blocks:
        chars = [c for c in range(b << 8, (b + 1) << 8) if c in present]
        if len(chars) == 256:
            index[b] = 1
            continue
        index[b] = 256 + len(bitmaps) * 16
        words = [0] * 16
        for c in chars:
            words[(c >> 4) & 15] |= 1 << (c & 15)
        bitmaps.append(words)
    table = index + [w for words in bitmaps for w in words]
    want_pairs, want_blocks = EXPECTED[name]
    if len(pairs) != want_pairs or len(blocks) != want_blocks:
        sys.exit(f"{name}: {len(pairs)} pairs over {len(blocks)} blocks, expected {want_pairs} over {want_blocks}")
    out = []
    out.append(f"// Block index (256 entries) then 16-word presence bitmaps: {len(table)} units.")
    out.append(f"const uint16_t {name}Index[{len(table)}] = {{")
    for i in range(0, len(table), 12):
        out.append("    " + " ".join(f"0x{v:04X}," for v in table[i:i + 12]))
    out.append("};")
    out.append(f"const CasePair {name}Pairs[{len(pairs)}] = {{")
    for i in range(0, len(pairs), 6):
        out.append("    " + " ".join(f"{{0x{a:04X}, 0x{b:04X}}}," for a, b in pairs[i:i + 6]))
    out.append("};")
    out.append(f"const size_t {name}PairCount = {len(pairs)};")
    return "\n".join(out)


def main():
    data, age = read_data()
    lower = build(data, age, LOWER_RANGES, 2, LOWER_EXTRA)
    upper = build(data, age, UPPER_RANGES, 1, UPPER_EXTRA)
    print("// generated by tools/gen_case_tables.py from the Unicode Character Database; do not edit.")
    print("// clang-format off")
    print('#include "kernel/CaseTables.h"')
    print()
    print("namespace Lodestone::Std::CaseTables")
    print("{")
    print()
    print(emit("Lower", lower))
    print()
    print(emit("Upper", upper))
    print()
    print("} // namespace Lodestone::Std::CaseTables")


main()
