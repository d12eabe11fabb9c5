#!/usr/bin/env python3
"""Writes the corpus seeds of the HTML-reader and style-sheet fuzz targets from the text movies of
the conformance corpus (avm2/edittext_*, avm2/stylesheet*, avm2/textformat_*): every recorded output
line holding TEXTFORMAT, FONT or <P, and every string constant of the movies' ABC blocks holding '<'
and '>' (HTML seeds) or '{' and ':' (style-sheet seeds). One file each, named "c" and a hash of the
text; an HTML seed starts with the mode byte 0x1a (UTF-8, multiline, style sheet, image list), a
style-sheet seed with 0x00 (UTF-8).
Usage: tools/html_css_seeds.py CONFORMANCE_FOLDER [TESTS_TEXT_FOLDER]"""
import hashlib
import lzma
import os
import struct
import sys
import zlib

PREFIXES = ("edittext_", "stylesheet", "textformat_")


def swf_body(data):
    sig = data[:3]
    if sig == b"FWS":
        return data[8:]
    if sig == b"CWS":
        return zlib.decompressobj().decompress(data[8:])
    if sig == b"ZWS":
        # LZMA properties at 12..16, the stream after them; rebuilt as a stream of the old format.
        alone = data[12:17] + struct.pack("<q", -1) + data[17:]
        return lzma.LZMADecompressor(format=lzma.FORMAT_ALONE).decompress(alone)
    return b""


def abc_blocks(body):
    if not body:
        return
    nbits = body[0] >> 3
    pos = (5 + 4 * nbits + 7) // 8 + 4
    while pos + 2 <= len(body):
        (word,) = struct.unpack_from("<H", body, pos)
        pos += 2
        code, length = word >> 6, word & 0x3F
        if length == 0x3F:
            if pos + 4 > len(body):
                return
            (length,) = struct.unpack_from("<I", body, pos)
            pos += 4
        tag = body[pos:pos + length]
        pos += length
        if code == 0:
            return
        if code == 72:
            yield tag
        elif code == 82 and len(tag) > 4:
            end = tag.find(b"\0", 4)
            if end >= 0:
                yield tag[end + 1:]


def strings(abc):
    pos = 4

    def u30():
        nonlocal pos
        value = 0
        for shift in range(0, 35, 7):
            if pos >= len(abc):
                raise ValueError("truncated")
            b = abc[pos]
            pos += 1
            value |= (b & 0x7F) << shift
            if not b & 0x80:
                break
        return value

    try:
        for _ in range(max(u30() - 1, 0)):  # ints
            u30()
        for _ in range(max(u30() - 1, 0)):  # uints
            u30()
        doubles = max(u30() - 1, 0)
        pos += 8 * doubles
        for _ in range(max(u30() - 1, 0)):
            n = u30()
            yield abc[pos:pos + n]
            pos += n
    except ValueError:
        return


def main():
    corpus = os.path.join(sys.argv[1], "avm2")
    tests = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
        os.path.dirname(__file__), "..", "tests", "fx", "text")
    html, css = set(), set()
    for name in sorted(os.listdir(corpus)):
        if not name.startswith(PREFIXES):
            continue
        folder = os.path.join(corpus, name)
        try:
            with open(os.path.join(folder, "output.txt"), "rb") as f:
                for line in f.read().splitlines():
                    if b"TEXTFORMAT" in line or b"FONT" in line or b"<P" in line:
                        html.add(line)
        except OSError:
            pass
        try:
            with open(os.path.join(folder, "test.swf"), "rb") as f:
                body = swf_body(f.read())
        except (OSError, zlib.error, lzma.LZMAError):
            continue
        for abc in abc_blocks(body):
            for s in strings(abc):
                if b"<" in s and b">" in s:
                    html.add(s)
                if b"{" in s and b":" in s:
                    css.add(s)
    for sub, mode, texts in (("HtmlReader", b"\x1a", html), ("StyleSheet", b"\x00", css)):
        out = os.path.join(tests, "corpus", sub)
        os.makedirs(out, exist_ok=True)
        for text in sorted(texts):
            with open(os.path.join(out, "c" + hashlib.sha1(text).hexdigest()[:12]), "wb") as f:
                f.write(mode + text)
    print(len(html), "HTML seeds,", len(css), "style-sheet seeds")


if __name__ == "__main__":
    main()
