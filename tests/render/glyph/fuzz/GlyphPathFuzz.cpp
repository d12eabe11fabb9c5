// Glyph path streams. The input's bytes as a stream: every walk, by edges or by skipping, ends inside
// it. The input as writer calls (first byte 0xFF): the written stream reads back path for path, edge
// for edge, whatever the values.
#include "render/glyph/CompactGlyphShape.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace Lodestone::Render;

namespace
{
// Walks every path, skipping every seventh when asked; counts paths and curves.
void Walk(const CompactGlyphShape& shape, bool skip, unsigned* paths, unsigned* curves)
{
    const uint32_t size = uint32_t(shape.GetStream().GetSize());
    ShapeReadPosition pos;
    float xy[2], c[6];
    unsigned styles[3];
    unsigned edges = 0;
    *paths = *curves = 0;
    while (shape.ReadPathInfo(&pos, xy, styles))
    {
        if (pos.Pos > size || ++*paths > size) std::abort();
        if (skip && *paths % 7 == 0)
        {
            shape.SkipPathData(&pos);
            continue;
        }
        for (unsigned kind; (kind = shape.ReadEdge(&pos, c)) != 0;)
        {
            if (pos.Pos > size || kind > 2 || ++edges > size) std::abort();
            *curves += kind == 2;
        }
    }
    if (pos.Pos > size) std::abort();
}

float Value(const uint8_t* p)
{
    float f;
    std::memcpy(&f, p, 4);
    return f;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    if (size > (1u << 16)) return 0;
    unsigned paths, curves;
    {
        CompactGlyphShape raw;
        raw.AppendRaw(data, unsigned(size));
        Walk(raw, true, &paths, &curves);
        Walk(raw, false, &paths, &curves);
    }
    if (size < 5 || data[0] != 0xFF) return 0;

    // Writer calls of 9 bytes: opcode, then two floats (paths, lines) or four 16-bit deltas (curves).
    CompactGlyphShape w;
    w.SetWriteScale(std::fabs(Value(data + 1)) < 1e6f ? Value(data + 1) : 1.0f);
    unsigned begun = 0, written = 0;
    bool open = false;
    for (size_t at = 5; at + 9 <= size; at += 9)
    {
        const uint8_t op = data[at];
        const float x = Value(data + at + 1), y = Value(data + at + 5);
        if (op % 4 == 0 || !open)
        {
            if (open) w.EndPath();
            w.BeginPath(1 + (op >> 7), op & 3, 0, 0, x, y);
            open = true;
            ++begun;
        }
        else if (op % 4 == 1)
            w.LineTo(x, y);
        else if (op % 4 == 2)
        {
            int16_t d[4];
            std::memcpy(d, data + at + 1, 8);
            w.CurveTo(d[0], d[1], d[2], d[3]);
            ++written;
        }
        else
            w.ClosePath();
    }
    if (open) w.EndPath();
    w.EndShape();
    Walk(w, false, &paths, &curves);
    // Every begun path reads back, and every curve (lines of length 0 write nothing).
    if (paths != begun || curves != written) std::abort();
    return 0;
}
