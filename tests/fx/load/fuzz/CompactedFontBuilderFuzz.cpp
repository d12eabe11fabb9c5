// The compacted font builder under arbitrary calls, then its block read back by the loader's compact
// font reader. Input: a call list (one opcode byte, then its operands). In the loader's order (start,
// glyphs, tables, end) every block must validate and every glyph decode; any other order (first byte
// odd) may give an invalid block but nothing may read or write outside its memory.
#include "fx/load/CompactedFontBuilder.h"
#include "render/glyph/CompactGlyphShape.h"
#include "tests/fx/fuzz/FuzzHeap.h"
#include "tests/fx/load/FontTestSupport.h"

#include <cstdlib>
#include <cstring>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{
struct Input
{
    const uint8_t* pData;
    size_t Size, Pos = 0;
    bool Done() const { return Pos >= Size; }
    uint8_t U8() { return Pos < Size ? pData[Pos++] : 0; }
    int32_t I32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(U8()) << (8 * i);
        // Mostly glyph-sized values, sometimes anything.
        return (v & 0x80000000u) ? int32_t(v) : int32_t(v & 0x7FFF) - 0x4000;
    }
};

void Outline(Render::CompactedFontBuilder& b, Input& in, unsigned op)
{
    switch (op)
    {
    case 0:
        b.MoveTo(in.I32(), in.I32());
        break;
    case 1:
        b.LineTo(in.I32(), in.I32());
        break;
    default:
    {
        const int32_t cx = in.I32(), cy = in.I32();
        b.CurveTo(cx, cy, in.I32(), in.I32());
    }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    if (size > (1u << 16) || size == 0) return 0;
    const bool ordered = (data[0] & 1) == 0;
    Input in{data + 1, size - 1};
    Ptr<CompactFont> font;
    font.Adopt(new CompactFont(true));
    {
        Render::CompactedFontBuilder b(&font->GetPages());
        if (ordered)
        {
            b.StartFont("fuzz", in.U8(), 1024);
            uint32_t glyphs = 0;
            // Glyphs: opcodes below 0xC0 add outline calls, the rest end the glyph (share by bit 0).
            while (!in.Done() && glyphs < 2000)
            {
                b.BeginGlyph();
                for (uint8_t op = in.U8(); op < 0xC0 && !in.Done(); op = in.U8())
                    Outline(b, in, op % 3);
                b.EndGlyph((in.U8() & 1) != 0);
                ++glyphs;
                if (in.U8() == 0xFF) break;
            }
            while (!in.Done())
            {
                const uint8_t op = in.U8();
                const uint32_t glyph = in.U8() % (glyphs + 2);
                if (op & 1)
                    b.SetGlyphCode(glyph, in.U8() | (in.U8() << 8));
                else if (op & 2)
                    b.SetGlyphAdvance(glyph, in.I32());
                else if (op & 4)
                    b.SetFontMetrics(in.I32(), in.I32(), in.I32());
                else
                    b.AddKerningPair(in.U8(), in.U8(), in.I32());
            }
            b.EndFont();
        }
        else
            while (!in.Done())
            {
                const uint8_t op = in.U8();
                switch (op % 12)
                {
                case 0:
                    b.StartFont(nullptr, op, in.U8());
                    break;
                case 1:
                    b.BeginGlyph();
                    break;
                case 2:
                case 3:
                case 4:
                    Outline(b, in, op % 12 - 2);
                    break;
                case 5:
                    b.EndGlyph((op & 0x10) != 0);
                    break;
                case 6:
                    b.SetGlyphCode(in.U8(), in.U8());
                    break;
                case 7:
                    b.SetFontMetrics(in.I32(), in.I32(), in.I32());
                    break;
                case 8:
                    b.SetGlyphAdvance(in.U8(), in.I32());
                    break;
                case 9:
                    b.AddKerningPair(in.U8(), in.U8(), in.I32());
                    break;
                default:
                    b.EndFont();
                }
            }
    }
    bool valid = false;
    font->ParseHeader(&valid);
    if (ordered && !valid) std::abort();
    font->ApplyViewMetrics();
    Render::CompactGlyphShape shape;
    for (unsigned i = 0; i < font->GetGlyphCount(); ++i)
    {
        shape.Clear();
        if (font->DecodeGlyphShape(i, 24, &shape))
        {
            Render::ShapeReadPosition pos;
            float xy[2], c[6];
            unsigned styles[3];
            while (shape.ReadPathInfo(&pos, xy, styles))
                while (shape.ReadEdge(&pos, c))
                {
                }
        }
    }
    LsTest::SweepFontQueries(*font, false);
    return 0;
}
