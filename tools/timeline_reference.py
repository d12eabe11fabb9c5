#!/usr/bin/env python3
"""Reference timeline player: reads a SWF's tags with its own reader and writes, for each frame, the
display tree and the render tree in the text the timeline dump of the movie-core tests writes.

It follows plain rules, not the runtime's code, so the two can check each other:
  - a placement at a free depth makes a new object; a new sprite starts at frame 0 and runs it;
  - a placement of the same character at a taken depth updates that object in place;
  - sprites made in a frame first advance in the next one; a sprite of one frame stops;
  - a loop back to frame 0 drops the objects made after frame 0, then runs frame 0 again;
  - a clip layer masks the following children up to its clip depth;
  - as the loader does, a file that is not ActionScript 3 (no such bit in its file attributes) loses
    its remove tags and its placements that carry clip actions.

  timeline_reference.py list DIR            files of DIR that hold only timeline tags
  timeline_reference.py dump FILE [FRAMES]  the dump of FILE to stdout
  timeline_reference.py goldens DIR OUTDIR  a golden for each listed file of DIR
"""
import os
import struct
import sys
import zlib

SHAPE_TAGS = {2, 22, 32, 83}
MORPH_TAGS = {46, 84}
SPRITE_TAG = 39
# Frame, display-list, label, background and metadata tags, and End.
TIMELINE_TAGS = {0, 1, 4, 5, 9, 26, 28, 43, 69, 70, 77, 86}
ALLOWED_TAGS = SHAPE_TAGS | MORPH_TAGS | TIMELINE_TAGS | {SPRITE_TAG}
# The frames a dump covers beyond the root's own, so loops and sprite wraps show.
EXTRA_FRAMES = 2
MAX_FRAMES = 40


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def fmt(x):
    s = "%.4f" % f32(x)
    return "0.0000" if s == "-0.0000" else s


class Bits:
    def __init__(self, data, pos=0):
        self.data, self.pos, self.bit = data, pos, 0

    def align(self):
        if self.bit:
            self.bit = 0
            self.pos += 1

    def ubits(self, n):
        v = 0
        for _ in range(n):
            byte = self.data[self.pos] if self.pos < len(self.data) else 0
            v = (v << 1) | ((byte >> (7 - self.bit)) & 1)
            self.bit += 1
            if self.bit == 8:
                self.bit = 0
                self.pos += 1
        return v

    def sbits(self, n):
        v = self.ubits(n)
        if n and v & (1 << (n - 1)):
            v -= 1 << n
        return v

    def u8(self):
        self.align()
        v = self.data[self.pos] if self.pos < len(self.data) else 0
        self.pos += 1
        return v

    def u16(self):
        return self.u8() | (self.u8() << 8)

    def string(self):
        self.align()
        end = self.data.find(b"\0", self.pos)
        if end < 0:
            end = len(self.data)
        s = self.data[self.pos:end].decode("utf-8", "replace")
        self.pos = end + 1
        return s

    def skip(self, n):
        self.align()
        self.pos += n

    def matrix(self):
        self.align()
        a, b, c, d = 1.0, 0.0, 0.0, 1.0
        if self.ubits(1):
            n = self.ubits(5)
            a = f32(self.sbits(n) / 65536.0)
            d = f32(self.sbits(n) / 65536.0)
        if self.ubits(1):
            n = self.ubits(5)
            b = f32(self.sbits(n) / 65536.0)  # rotate-skew 0: second row, first column
            c = f32(self.sbits(n) / 65536.0)
        n = self.ubits(5)
        tx = ty = 0.0
        if n:
            tx, ty = float(self.sbits(n)), float(self.sbits(n))
        # Rows of a 2x3 matrix: (a c tx), (b d ty).
        return (a, c, b, d, tx, ty)

    def cxform(self, terms):
        self.align()
        has_add, has_mult = self.ubits(1), self.ubits(1)
        n = self.ubits(4)
        mult, add = [1.0] * 4, [0.0] * 4
        if has_mult:
            for i in range(terms):
                mult[i] = f32(self.sbits(n) / 256.0)
        if has_add:
            for i in range(terms):
                add[i] = float(self.sbits(n))
        return tuple(mult + [f32(x / 255.0) for x in add])


def read_tags(data, pos, end):
    tags = []
    while pos + 2 <= end:
        code_len = struct.unpack_from("<H", data, pos)[0]
        pos += 2
        code, length = code_len >> 6, code_len & 0x3F
        if length == 0x3F:
            if pos + 4 > end:
                break
            length = struct.unpack_from("<I", data, pos)[0]
            pos += 4
        if pos + length > end:
            raise ValueError("tag %d runs past the end" % code)
        tags.append((code, data[pos:pos + length]))
        pos += length
        if code == 0:
            break
    return tags


def load(path):
    raw = open(path, "rb").read()
    if len(raw) < 8 or raw[1:3] != b"WS" or raw[0:1] not in (b"F", b"C"):
        raise ValueError("not a plain or zlib SWF")
    body = raw[8:]
    if raw[0:1] == b"C":
        body = zlib.decompressobj().decompress(body)
    data = raw[:8] + body
    b = Bits(data, 8)
    n = b.ubits(5)
    for _ in range(4):
        b.sbits(n)
    b.align()
    b.pos += 2  # frame rate
    frames = b.u16()
    return frames, read_tags(data, b.pos, len(data))


class Def:
    def __init__(self, kind, frames=None, frame_count=1):
        self.kind, self.frames, self.frame_count = kind, frames, frame_count


class Defs(dict):
    as3 = False


def split_frames(tags):
    frames, cur = [], []
    for code, body in tags:
        if code == 1:
            frames.append(cur)
            cur = []
        elif code in (4, 5, 26, 28, 70):
            cur.append((code, body))
    if cur:
        frames.append(cur)
    return frames


def skip_filters(b):
    for _ in range(b.u8()):
        kind = b.u8()
        if kind == 0:
            b.skip(23)
        elif kind == 1:
            b.skip(9)
        elif kind == 2:
            b.skip(15)
        elif kind == 3:
            b.skip(27)
        elif kind in (4, 7):
            colors = b.u8()
            b.skip(colors * 5 + 19)
        elif kind == 5:
            cols, rows = b.u8(), b.u8()
            b.skip(8 + cols * rows * 4 + 4 + 1)
        elif kind == 6:
            b.skip(80)
        else:
            raise ValueError("filter kind %d" % kind)


def decode_place(code, body):
    """(mode, depth, fields) with mode add, move or replace; fields holds what the tag sets."""
    b = Bits(body)
    f = {}
    if code == 4:
        f["id"] = b.u16()
        depth = b.u16()
        f["matrix"] = b.matrix()
        b.align()
        if b.pos < len(body):
            f["cxform"] = b.cxform(3)
        return "add", depth, f
    flags = b.u8()
    flags3 = b.u8() if code == 70 else 0
    depth = b.u16()
    if flags3 & 0x08:
        b.string()
    if flags & 0x02:
        f["id"] = b.u16()
    if flags & 0x04:
        f["matrix"] = b.matrix()
    if flags & 0x08:
        f["cxform"] = b.cxform(4)
    if flags & 0x10:
        b.u16()
    if flags & 0x20:
        f["name"] = b.string()
    if flags & 0x40:
        f["clip"] = b.u16()
    if code == 70:
        if flags3 & 0x01:
            skip_filters(b)
        if flags3 & 0x02:
            b.u8()
        if flags3 & 0x04:
            b.u8()
        if flags3 & 0x20:
            f["visible"] = b.u8() != 0
    move, has_char = flags & 0x01, flags & 0x02
    mode = "replace" if move and has_char else "move" if move else "add" if has_char else None
    return mode, depth, f


IDENTITY = (1.0, 0.0, 0.0, 1.0, 0.0, 0.0)
NO_CXFORM = (1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0)


class Obj:
    def __init__(self, cid, d, frame):
        self.id, self.kind = cid, d.kind
        self.name, self.matrix, self.cxform, self.clip, self.visible = "", IDENTITY, NO_CXFORM, 0, True
        self.made_in = frame
        self.sprite = Sprite(d) if d.kind == "sprite" else None

    def apply(self, f):
        self.matrix = f.get("matrix", self.matrix)
        self.cxform = f.get("cxform", self.cxform)
        self.name = f.get("name", self.name)
        self.clip = f.get("clip", self.clip)
        self.visible = f.get("visible", self.visible)


class Sprite:
    def __init__(self, d):
        self.d, self.frame, self.list = d, 0, {}

    def run_frame(self, defs, k):
        for code, body in self.d.frames[k] if k < len(self.d.frames) else []:
            if not defs.as3 and (code in (5, 28) or (code in (26, 70) and body and body[0] & 0x80)):
                continue
            if code in (5, 28):
                depth = struct.unpack_from("<H", body, 2 if code == 5 else 0)[0]
                self.list.pop(depth, None)
                continue
            mode, depth, f = decode_place(code, body)
            old = self.list.get(depth)
            cid = f.get("id")
            if mode == "move" or (old and cid == old.id):
                if old:
                    old.apply(f)
            elif mode in ("add", "replace") and cid in defs:
                if old and mode == "add":
                    continue
                o = Obj(cid, defs[cid], k)
                if old:  # a replacement keeps what the tag does not set
                    o.matrix, o.cxform, o.name, o.clip, o.visible = (old.matrix, old.cxform, old.name,
                                                                     old.clip, old.visible)
                o.apply(f)
                self.list[depth] = o
                o.sprite and o.sprite.run_frame(defs, 0)

    def advance(self, defs):
        # Children first: those the step makes wait for the next frame.
        for o in [self.list[d] for d in sorted(self.list)]:
            if o.sprite:
                o.sprite.advance(defs)
        self.step(defs)

    def step(self, defs):
        n = self.d.frame_count
        if n <= 1:
            return
        nxt = self.frame + 1
        if nxt >= n:
            nxt = 0
            self.list = {d: o for d, o in self.list.items() if o.made_in == 0}
        self.frame = nxt
        self.run_frame(defs, nxt)


def dump_display(s, indent, out):
    for depth in sorted(s.list):
        o = s.list[depth]
        line = "%s%d #%d %s" % (indent, depth, o.id, o.kind)
        if o.name and o.sprite:  # shapes carry no instance name
            line += ' "%s"' % o.name
        if o.sprite:
            line += " frame %d" % o.sprite.frame
        line += " matrix " + " ".join(fmt(x) for x in o.matrix)
        if o.cxform != NO_CXFORM:
            line += " cxform " + " ".join(fmt(x) for x in o.cxform)
        if o.clip:
            line += " clip %d" % o.clip
        if not o.visible:
            line += " hidden"
        out.append(line)
        if o.sprite:
            dump_display(o.sprite, indent + "  ", out)


def render_node(o, indent, out, prefix=""):
    out.append(indent + prefix + ("container" if o.sprite else "shape"))
    if o.sprite:
        render_children(o.sprite, indent + "  ", out)


def render_children(s, indent, out):
    items = [s.list[d] for d in sorted(s.list)]
    depths = sorted(s.list)
    i = 0
    while i < len(items):
        o = items[i]
        if o.clip:
            out.append(indent + "container")
            render_node(o, indent + "  ", out, "~")
            j = i + 1
            while j < len(items) and depths[j] <= o.clip:
                m = items[j]
                if m.clip:  # a nested layer masks nothing else
                    out.append(indent + "  container")
                    render_node(m, indent + "    ", out, "~")
                else:
                    render_node(m, indent + "  ", out)
                j += 1
            i = j
        else:
            render_node(o, indent, out)
            i += 1


def play(path, frames=None):
    count, tags = load(path)
    defs = Defs()
    defs.as3 = any(code == 69 and body and body[0] & 0x08 for code, body in tags)

    def collect(tag_list):
        for code, body in tag_list:
            if code in SHAPE_TAGS | MORPH_TAGS and len(body) >= 2:
                defs[struct.unpack_from("<H", body)[0]] = Def("shape" if code in SHAPE_TAGS else "morph")
            elif code == SPRITE_TAG and len(body) >= 4:
                cid, fc = struct.unpack_from("<HH", body)
                sub = read_tags(body, 4, len(body))
                defs[cid] = Def("sprite", split_frames(sub), fc)

    collect(tags)
    root = Sprite(Def("sprite", split_frames(tags), count))
    if frames is None:
        frames = min(max(count, 1) + EXTRA_FRAMES, MAX_FRAMES)
    out = []
    root.run_frame(defs, 0)
    for k in range(frames):
        if k:
            root.advance(defs)
        out.append("frame %d root %d" % (k, root.frame))
        dump_display(root, "  ", out)
        out.append("render")
        render_children(root, "  ", out)
    return "\n".join(out) + "\n"


def timeline_only(path):
    try:
        _, tags = load(path)
    except Exception:
        return False
    seen = set()
    for code, body in tags:
        if code not in ALLOWED_TAGS:
            return False
        seen.add(code)
        if code == SPRITE_TAG:
            try:
                sub = read_tags(body, 4, len(body))
            except ValueError:
                return False
            if any(c not in TIMELINE_TAGS for c, _ in sub):
                return False
    if not seen & {4, 26, 70}:
        return False
    try:
        play(path)
    except Exception:
        return False
    return True


def listed(folder):
    names = []
    for dirpath, _, files in os.walk(folder):
        for f in files:
            if f.endswith(".swf"):
                rel = os.path.relpath(os.path.join(dirpath, f), folder)
                if timeline_only(os.path.join(folder, rel)):
                    names.append(rel)
    return sorted(names)


def content_key(path):
    # FNV-1a 64 of the file's bytes: goldens are found by content, so any copy of the corpus works.
    h = 0xCBF29CE484222325
    with open(path, "rb") as f:
        for b in f.read():
            h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


def golden_name(path):
    return content_key(path) + ".timeline.txt"


def main(argv):
    if len(argv) >= 3 and argv[1] == "list":
        for rel in listed(argv[2]):
            print(rel)
    elif len(argv) >= 3 and argv[1] == "dump":
        sys.stdout.write(play(argv[2], int(argv[3]) if len(argv) > 3 else None))
    elif len(argv) == 4 and argv[1] == "goldens":
        os.makedirs(argv[3], exist_ok=True)
        rels = listed(argv[2])
        for rel in rels:
            path = os.path.join(argv[2], rel)
            with open(os.path.join(argv[3], golden_name(path)), "w") as g:
                g.write(play(path))
        print("%d goldens" % len(rels))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
