// fx_load_make_glyph_seeds CORPUS_ROOT SWF...: writes seeds made of the glyphs of the DefineFont2/3
// fonts in the given files (at most 12 per font, 4 fonts): glyph path streams as the compact font
// reader decodes them into CORPUS_ROOT/render/glyph/corpus/GlyphPath, their outlines at 24 px as
// raster commands into CORPUS_ROOT/render/glyph/corpus/GlyphRaster, the builder calls of each font
// into CORPUS_ROOT/fx/load/corpus/CompactedFontBuilder and the outlines of each font into
// CORPUS_ROOT/fx/load/corpus/GlyphTexture (CORPUS_ROOT is the tests folder).
#include "kernel/SysAlloc.h"
#include "kernel/System.h"
#include "render/glyph/CompactGlyphShape.h"
#include "tests/fx/load/CompactedFontSupport.h"
#include "tests/render/support/GlyphRaster.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// The folder is made first because an output stream does not create missing directories. An
// existing file of the same name is replaced, so a second run refreshes the seeds in place.
void Save(const std::filesystem::path& folder, const std::string& name, const std::vector<uint8_t>& bytes)
{
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Writes the low byte first whatever the host's byte order: 768 becomes 00 03 00 00.
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}
// Copies the bit pattern with memcpy, since reading a float through an integer pointer would break
// the aliasing rules; 1.0f becomes 00 00 80 3F.
void PutFloat(std::vector<uint8_t>& out, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    Put32(out, v);
}
// The builder fuzz target's small coordinates.
void PutCoord(std::vector<uint8_t>& out, float v)
{
    // The fraction is cut toward zero and the offset of 0x4000 keeps negative coordinates in
    // range: 0 is stored as 0x4000 and -20 as 0x3FEC. The mask leaves 15 bits, so values outside
    // -16384 to 16383 wrap around.
    Put32(out, uint32_t(int32_t(v) + 0x4000) & 0x7FFF);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: %s CORPUS_ROOT SWF...\n", argv[0]);
        return 1;
    }
    Lodestone::AlignedSysAlloc sys;
    if (!Lodestone::System::Init(&sys)) return 1;
    const std::filesystem::path root = argv[1];
    std::vector<std::string> files(argv + 2, argv + argc);
    // Written while the movie (whose heap holds the fonts) is loading.
    std::mutex lock;
    unsigned fonts = 0, written = 0;
    // Must be set before the movies are loaded, because the seeds are written from inside this
    // callback. It captures the locals of main by reference, so they have to stay alive until
    // loading has finished.
    LsTest::OnCompactedFont = [&](LsTest::BuiltFont& f)
    {
        // Held for the whole callback, so that font numbers, totals and files of two fonts cannot
        // mix if loads report from different threads.
        std::lock_guard<std::mutex> hold(lock);
        // A font without glyphs leaves before the counter moves, so it takes neither a number nor
        // one of the four places.
        if (fonts == 4 || f.Compact[1]->GetGlyphCount() == 0) return;
        const unsigned n = fonts++;
        const Lodestone::Fx::CompactFont& font = *f.Compact[1];
        // Collects the calls of all glyphs of this font and is saved once after the loop, unlike
        // the path and raster seeds, which get a file per glyph.
        std::vector<uint8_t> calls = {0, 0};
        const unsigned count = std::min(12u, font.GetGlyphCount());
        for (unsigned i = 0; i < count; ++i)
        {
            Lodestone::Render::CompactGlyphShape shape;
            // A glyph that fails to decode is skipped but keeps its index, so the numbers in the
            // file names can have gaps.
            if (!font.DecodeGlyphShape(i, 24, &shape)) continue;
            const auto& stream = shape.GetStream();
            const std::string name = "font" + std::to_string(n) + "_glyph" + std::to_string(i);
            Save(root / "render/glyph/corpus/GlyphPath", name,
                 std::vector<uint8_t>(stream.GetDataPtr(), stream.GetDataPtr() + stream.GetSize()));

            std::vector<uint8_t> raster = {0};
            Put32(raster, 768);
            Put32(raster, 700);
            Put32(raster, 12);
            Put32(raster, 500);
            // The scale maps 1024 em units to 24 pixels, so a coordinate of 512 lands at 12.
            for (const LsTest::CoverageContour& c : LsTest::FlattenShape(shape, 24.0f / 1024))
            {
                for (size_t k = 0; k < c.size(); ++k)
                {
                    // Command 0 starts a contour at its first point and 1 adds a further point.
                    raster.push_back(k == 0 ? 0 : 1);
                    PutFloat(raster, float(c[k].X));
                    PutFloat(raster, float(c[k].Y));
                }
                // The closing command carries two unused zero floats so that it has the same 9
                // bytes as the others: a contour of three points takes four commands, 36 bytes.
                raster.push_back(3);
                PutFloat(raster, 0);
                PutFloat(raster, 0);
            }
            Save(root / "render/glyph/corpus/GlyphRaster", name, raster);

            // Builder calls: the decoded points (1024 em units at nominal size 1024).
            Lodestone::Render::ShapeReadPosition pos;
            float c[6];
            unsigned styles[3];
            // One turn per path. ReadPathInfo leaves the start point in c[0] and c[1], and the
            // inner loop then has to use up the edges before the next path can be read.
            while (shape.ReadPathInfo(&pos, c, styles))
            {
                calls.push_back(0);
                PutCoord(calls, c[0]);
                PutCoord(calls, c[1]);
                // An edge kind of 0 ends the path. Kind 2 is written with four coordinates (17
                // bytes with its command) and other kinds with two (9 bytes).
                for (unsigned kind; (kind = shape.ReadEdge(&pos, c)) != 0;)
                {
                    calls.push_back(kind == 2 ? 2 : 1);
                    for (unsigned v = 0; v < (kind == 2 ? 4u : 2u); ++v)
                        PutCoord(calls, c[v]);
                }
            }
            // Ends the glyph's calls; the middle byte alternates between 0 and 1 with the glyph
            // index, so both values turn up among the seeds.
            calls.insert(calls.end(), {0xC0, uint8_t(i & 1), 0});
            ++written;
        }
        calls.insert(calls.end(), {1, 0, 'A', 0, 2, 0, 10, 0, 0, 0, 0, 'A', 'A', 0xF0, 0x3F, 0, 0});
        Save(root / "fx/load/corpus/CompactedFontBuilder", "font" + std::to_string(n), calls);

        // The glyph texture target: the font's own outlines, nominal size 48 (44 + 4), 1024 x 1024.
        std::vector<uint8_t> outlines = {uint8_t(n & 1) | 6, 44, 7, 7};
        for (unsigned i = 0; i < count; ++i)
        {
            const Lodestone::Render::ShapeDataInterface* outline = f.Shapes->GetGlyphOutline(i);
            // A glyph without an outline still gets its one byte, so the entries that follow keep
            // their place in the glyph order.
            outlines.push_back(outline ? 1 : 2);
            if (!outline) continue;
            Lodestone::Render::ShapeReadPosition at;
            // These outlines are read from the position they report themselves, whereas the
            // decoded compact shape above is read from a default position.
            at.Pos = outline->GetStartingPos();
            float c[6];
            unsigned styles[3];
            while (outline->ReadPathInfo(&at, c, styles))
            {
                outlines.push_back(3);
                // Packs two style indices into one byte, two bits each: styles 1 and 2 give 1 | 2
                // << 2 = 9. Indices above 3 lose their upper bits.
                outlines.push_back(uint8_t((styles[0] & 3) | (styles[1] & 3) << 2));
                PutFloat(outlines, c[0]);
                PutFloat(outlines, c[1]);
                for (unsigned kind; (kind = outline->ReadEdge(&at, c)) != 0;)
                {
                    // The command follows from the edge kind: kind 1 gives 4 with two floats, kind
                    // 2 gives 5 with four.
                    outlines.push_back(uint8_t(3 + kind));
                    for (unsigned v = 0; v < 2 * kind; ++v)
                        PutFloat(outlines, c[v]);
                }
            }
        }
        Save(root / "fx/load/corpus/GlyphTexture", "font" + std::to_string(n), outlines);
    };
    // Runs the callback above, so the totals printed next are complete only after this call.
    LsTest::LoadCompactedFonts(files);
    std::printf("%u fonts, %u glyphs\n", fonts, written);
    Lodestone::System::Destroy();
    return 0;
}
