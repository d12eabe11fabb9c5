// The compacted font builder over the glyphs of every DefineFont2/3 font in the shared conformance
// corpus (their outlines read once, in the loader's nominal units of a 1024 em): every glyph's calls
// and EndGlyph with outline sharing against the same without it, in the same run (goal: ratio
// <= 2.0). Each run reports the bytes of all blocks (counter block_bytes): the difference is what
// sharing saves.
// bench-libs: fx_load fx render kernel
#include "bench/BenchMain.h"
#include "bench/CorpusFiles.h"

#include "fx/load/CompactedFontBuilder.h"
#include "fx/load/FontTags.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/TagLoaders.h"
#include "fx/load/ZlibSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

struct Call
{
    enum Kind : uint8_t
    {
        Move,
        Line,
        Quad
    } Type;
    // Move and Line fill the first two values and leave the rest zero; Quad uses all four, in the
    // order ReadEdge gave them.
    int32_t V[4];
};
using GlyphCalls = std::vector<Call>;
using FontCalls = std::vector<GlyphCalls>;

// The loader's signature has no room for a target, so it is passed here. It must be set whenever
// CollectingFontLoader can run, as that function uses it without a test.
std::vector<FontCalls>* gCollecting = nullptr;

int32_t Nominal(float v)
{
    // NaN and infinities become 0. Finite values are held within one billion either way, which
    // int32_t can represent, because converting an out-of-range float is undefined. The fraction
    // is cut toward zero: -2.7 gives -2.
    return std::isfinite(v) ? int32_t(std::fmax(std::fmin(v, 1e9f), -1e9f)) : 0;
}

// Reads the font's own glyph shapes and keeps their paths as calls, as the compacting reader makes them.
void CollectingFontLoader(LoadProcess* process, const TagInfo& tag)
{
    // The tag body opens with the 16-bit font ID; it is consumed so that the stream stands behind
    // it when ReadShapeGlyphFont takes over.
    process->GetStream()->ReadU16();
    Ptr<ShapeGlyphFont> font;
    font.Adopt(new (process->GetContent()->GetHeap()) ShapeGlyphFont());
    ReadShapeGlyphFont(font.GetPtr(), process, tag);
    FontCalls calls;
    for (unsigned i = 0; i < font->GetGlyphCount(); ++i)
    {
        GlyphCalls glyph;
        // A glyph without a shape still gets an empty call list, so it counts as a glyph and is
        // replayed as a bare BeginGlyph and EndGlyph.
        if (const GlyphShapeData* shape = font->GetGlyphShape(i))
        {
            Render::ShapeReadPosition pos;
            pos.Pos = shape->GetStartingPos();
            float c[6];
            unsigned styles[3];
            for (unsigned info; (info = shape->ReadPathInfo(&pos, c, styles)) != 0;)
            {
                // Goes straight to the next path record: for this value no move is emitted and no
                // edges are read.
                if (info == 2) continue;
                glyph.push_back({Call::Move, {Nominal(c[0]), Nominal(c[1])}});
                // Zero ends the path. Kind 2 fills four coordinates, and any other kind is taken
                // as a line with two.
                for (unsigned kind; (kind = shape->ReadEdge(&pos, c)) != 0;)
                    if (kind == 2)
                        glyph.push_back(
                            {Call::Quad, {Nominal(c[0]), Nominal(c[1]), Nominal(c[2]), Nominal(c[3])}});
                    else
                        glyph.push_back({Call::Line, {Nominal(c[0]), Nominal(c[1])}});
            }
        }
        calls.push_back(std::move(glyph));
    }
    gCollecting->push_back(std::move(calls));
}

const std::vector<FontCalls>& CorpusFonts()
{
    // The static is filled on the first call, so both benchmark arguments replay the same fonts
    // and the corpus is loaded once.
    static const std::vector<FontCalls> fonts = []
    {
        std::vector<FontCalls> v;
        gCollecting = &v;
        const TagLoaderFunction saved[2] = {GetTagLoader(48), GetTagLoader(75)};
        RegisterTagLoader(48, CollectingFontLoader);
        RegisterTagLoader(75, CollectingFontLoader);
        Ptr<ZlibSupport> zlib;
        zlib.Adopt(new ZlibSupport());
        Ptr<FileOpener> opener;
        opener.Adopt(new FileOpener());
        Loader loader(opener.GetPtr(), zlib.GetPtr());
        loader.SetLog(nullptr);
        Ptr<LoadStates> states;
        states.Adopt(new LoadStates(loader.GetLoaderImpl()));
        for (const auto& file : LsBench::CorpusSwfFiles())
        {
            Ptr<MovieData> data;
            // The movie itself is dropped at the end of each pass. Loading matters for its side
            // effect, the calls of CollectingFontLoader, which must be over before the pointer is
            // cleared below.
            data.Adopt(loader.GetLoaderImpl()->CreateMovieData(
                states.GetPtr(), URLLocationInfo(URLLocationInfo::Location_LoadMovie, file.c_str()), 0));
        }
        RegisterTagLoader(48, saved[0]);
        RegisterTagLoader(75, saved[1]);
        gCollecting = nullptr;
        return v;
    }();
    return fonts;
}

void BM_BuildCorpusGlyphs(benchmark::State& state)
{
    const bool share = state.range(0) != 0;
    const std::vector<FontCalls>& fonts = CorpusFonts();
    if (fonts.empty())
    {
        state.SkipWithError("no DefineFont2/3 fonts in the corpus");
        return;
    }
    uint64_t glyphs = 0, bytes = 0;
    for (auto _ : state)
    {
        // Starts again in each iteration, so the counter shows the size of one pass over the
        // corpus, while glyphs keeps adding up for the items rate.
        bytes = 0;
        for (const FontCalls& font : fonts)
        {
            // Pages and builder are new for each font, so block sizes are taken font by font,
            // after EndFont, and summed.
            CompactFontPages pages;
            Render::CompactedFontBuilder b(&pages);
            b.StartFont("", 0, 1024);
            for (const GlyphCalls& glyph : font)
            {
                b.BeginGlyph();
                for (const Call& c : glyph)
                    if (c.Type == Call::Move)
                        b.MoveTo(c.V[0], c.V[1]);
                    else if (c.Type == Call::Line)
                        b.LineTo(c.V[0], c.V[1]);
                    else
                        b.CurveTo(c.V[0], c.V[1], c.V[2], c.V[3]);
                b.EndGlyph(share);
            }
            b.EndFont();
            bytes += pages.GetSize();
            glyphs += font.size();
        }
    }
    state.SetItemsProcessed(int64_t(glyphs));
    state.counters["block_bytes"] = double(bytes);
    state.counters["fonts"] = double(fonts.size());
    state.SetLabel(share ? "sharing" : "no sharing");
}

} // namespace

BENCHMARK(BM_BuildCorpusGlyphs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
