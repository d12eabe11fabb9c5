// Glyph outlines from bytes through the load-time glyph texture builder with the CPU texture manager.
// Input: four parameter bytes (flags: bit 0 separate textures, bits 1-2 the margin; nominal size;
// texture width and height as powers of two), then opcodes: 0 new font, 1 new glyph, 2 glyph without
// an outline, 3 path (a style byte: fill 0 in bits 0-1, fill 1 in bits 2-3; then the first point),
// 4 line, 5 quadratic, 6 cubic; points are raw floats, so NaN, infinities and huge values come in.
// Every record must name a texture that holds its rectangle, and all ink must lie inside records.
#include "fx/load/GlyphTextureBuilder.h"
#include "fx/load/TextureGlyph.h"
#include "render/Font.h"
#include "render/ShapeData.h"
#include "render/image/RawImage.h"
#include "tests/fx/fuzz/FuzzHeap.h"
#include "tests/fx/load/OutlineFont.h"
#include "tests/render/CpuTextureManager.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

using FuzzFont = LsTest::OutlineFont<Render::ShapeDataFloat>;

struct Input
{
    const uint8_t* pData;
    size_t Size, Pos = 0;
    uint8_t U8() { return Pos < Size ? pData[Pos++] : 0; }
    float F32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(U8()) << (8 * i);
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
};

void Check(const std::vector<Ptr<FuzzFont>>& fonts)
{
    for (const auto& f : fonts)
    {
        if (!f->Set) continue;
        for (unsigned i = 0; i < f->Set->GetTextureGlyphCount(); ++i)
        {
            const TextureGlyph* g = f->Set->GetGlyphPtr(i);
            if (!g) continue;
            if (!g->GetImage() || i >= f->GetGlyphCount()) std::abort();
            const Render::ImageSize s = g->GetImage()->GetSize();
            const float x1 = g->UvBounds.x1 * float(s.Width), x2 = g->UvBounds.x2 * float(s.Width);
            const float y1 = g->UvBounds.y1 * float(s.Height), y2 = g->UvBounds.y2 * float(s.Height);
            if (!(x1 >= 0 && y1 >= 0 && x2 > x1 && y2 > y1 && x2 <= float(s.Width) + 0.01f &&
                  y2 <= float(s.Height) + 0.01f))
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    if (size < 4 || size > (1u << 16)) return 0;
    Input in{data, size};
    GlyphTextureParams params;
    const uint8_t flags = in.U8();
    params.SeparateTextures = (flags & 1) != 0;
    params.PadPixels = (flags >> 1) & 3;
    params.NominalSize = 4 + in.U8() % 96;
    params.TextureWidth = 1 << (3 + in.U8() % 8);
    params.TextureHeight = 1 << (3 + in.U8() % 8);
    std::vector<Ptr<FuzzFont>> fonts;
    Render::ShapeDataFloat* shape = nullptr;
    auto newFont = [&]
    {
        Ptr<FuzzFont> f;
        f.Adopt(new FuzzFont());
        fonts.push_back(f);
        shape = nullptr;
    };
    newFont();
    while (in.Pos < in.Size && fonts.size() < 16)
    {
        const uint8_t op = in.U8() % 7;
        if (op == 0)
            newFont();
        else if (op == 1 || op == 2)
        {
            if (fonts.back()->Outlines.size() >= 512) break;
            Ptr<Render::ShapeDataFloat> s;
            if (op == 1) s.Adopt(new Render::ShapeDataFloat());
            fonts.back()->Outlines.push_back(s);
            shape = s.GetPtr();
        }
        else if (!shape || (op >= 4 && shape->State != 3 && shape->State != 4))
            continue;
        else if (op == 3)
        {
            const uint8_t styles = in.U8();
            if (shape->State == 3 || shape->State == 4) shape->ClosePath();
            shape->StartPath(styles & 3, (styles >> 2) & 3, 0);
            const float x = in.F32(), y = in.F32();
            shape->MoveTo(x, y);
        }
        else if (op == 4)
        {
            const float x = in.F32(), y = in.F32();
            shape->LineTo(x, y);
        }
        else if (op == 5)
        {
            const float cx = in.F32(), cy = in.F32(), x = in.F32(), y = in.F32();
            shape->QuadTo(cx, cy, x, y);
        }
        else
        {
            float c[6];
            for (float& v : c)
                v = in.F32();
            shape->CubicTo(c[0], c[1], c[2], c[3], c[4], c[5]);
        }
    }
    for (const auto& f : fonts)
        for (const auto& g : f->Outlines)
            if (g) g->EndShape();
    Ptr<LsTest::CpuTextureManager> manager;
    manager.Adopt(new LsTest::CpuTextureManager());
    std::vector<Render::Font*> list;
    for (const auto& f : fonts)
        list.push_back(f.GetPtr());
    uint32_t counter = 0x90000;
    GlyphTextureBuilder::Build(&params, list.data(), unsigned(list.size()), manager.GetPtr(), nullptr,
                               &counter, 0);
    Check(fonts);
    return 0;
}
