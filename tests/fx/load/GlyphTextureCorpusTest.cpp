// Every DefineFont2/3 font of the conformance corpus's SWF and AVM2 folders, loaded and bound with the
// glyph texture preparation installed: each glyph with a drawable outline has a record, and the pixels
// under the record are the outline's exact coverage at the nominal size placed at the record's origin
// (edges within 16 levels, ink within 1 % of at least 64 pixels' worth). Counts go to the output.
#include "fx/load/FontResource.h"
#include "fx/load/GlyphTextureBuilder.h"
#include "fx/load/ImageCreator.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "fx/load/ZlibSupport.h"
#include "render/ShapeBounds.h"
#include "render/image/RawImage.h"
#include "tests/fx/load/CorpusFiles.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/CpuTextureManager.h"
#include "tests/render/support/GlyphRaster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// The exact reference is slow under the sanitizers: there every 16th glyph's pixels are compared
// (every glyph still needs its record).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr unsigned CompareEvery = 16;
#else
constexpr unsigned CompareEvery = 1;
#endif

// Shared by the callbacks of all files: PrepareGlyphs adds each batch of fonts and the test body
// adds the file count, both under Lock.
struct Totals
{
    std::mutex Lock;
    // Outlined splits into Records, Oversize and the glyphs reported as having no record. Compared
    // is the part of Records whose pixels were checked.
    unsigned Files = 0, Fonts = 0, Outlined = 0, Records = 0, Oversize = 0, Compared = 0;
    int WorstEdge = 0;
    // A fraction, not a percentage: 0.01 is the limit, and the output multiplies it by 100.
    double WorstInk = 0;
    std::vector<std::string> Failures;
};

// Compares one record with the exact coverage of its outline; returns false with a reason.
bool CheckRecord(const Render::ShapeDataInterface& outline, const TextureGlyph& glyph, float scale, int* edge,
                 double* ink, std::string* why)
{
    // The cast is unchecked, so it relies on the installed image creator producing RawImage
    // objects. The test below catches only a missing image or plane.
    auto* raw = static_cast<Render::RawImage*>(glyph.GetImage());
    Render::ImagePlane plane;
    if (!raw || !raw->GetImageData().GetPlane(0, &plane))
    {
        *why = "no pixels";
        // edge and ink are left as the caller set them, so a glyph without pixels doesn't disturb
        // the worst values.
        return false;
    }
    const float w = float(plane.Width), h = float(plane.Height);
    // UV bounds are fractions of the plane, so 0.25 of a 1024 pixel width is column 256. Rounding
    // matters because the float product can land just below the whole number, and truncating would
    // then move the edge by a pixel.
    const int x1 = int(std::lround(glyph.UvBounds.x1 * w)), y1 = int(std::lround(glyph.UvBounds.y1 * h));
    const int x2 = int(std::lround(glyph.UvBounds.x2 * w)), y2 = int(std::lround(glyph.UvBounds.y2 * h));
    // Not rounded, unlike the bounds: the origin may fall between pixels, and that fraction
    // changes the coverage of every edge pixel.
    const double ox = double(glyph.UvOrigin.x) * w, oy = double(glyph.UvOrigin.y) * h;
    std::vector<LsTest::CoverageContour> contours = LsTest::FlattenShape(outline, scale);
    for (LsTest::CoverageContour& c : contours)
        for (LsTest::CoveragePoint& p : c)
        {
            // FlattenShape only scales, so the points are still relative to the glyph's origin.
            // Shifting them here puts the reference in the texture's own pixel coordinates, and
            // both images can then be read with the same x and y.
            p.X += ox;
            p.Y += oy;
        }
    const LsTest::CoverageImage exact = LsTest::ExactCoverage(contours);
    // Everything the outline covers lies inside the record's rectangle.
    if (exact.Width && (exact.X0 < x1 || exact.Y0 < y1 || exact.X0 + exact.Width > x2 + 1 ||
                        exact.Y0 + exact.Height > y2 + 1))
    {
        *why = "outline outside its rectangle";
        return false;
    }
    // Sums of 0 to 255 levels, so one fully covered pixel adds 255.
    double got = 0, want = 0;
    *edge = 0;
    for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x)
        {
            // One byte per pixel, with rows Pitch bytes apart, which need not equal Width.
            const int v = plane.pData[uint64_t(y) * plane.Pitch + uint64_t(x)], e = exact.Byte(x, y);
            *edge = std::max(*edge, std::abs(v - e));
            got += v;
            want += e;
        }
    // The rasterizer truncates each edge pixel's coverage, so tiny glyphs are measured against the ink
    // of 64 full pixels.
    *ink = std::fabs(got - want) / std::max(want, 64.0 * 255);
    if (*edge > 16 || *ink > 0.01)
    {
        *why = "differs by " + std::to_string(*edge) + " levels, ink by " + std::to_string(*ink * 100) +
               " % of " + std::to_string(want / 255) + " pixels";
        return false;
    }
    return true;
}

// The preparation a host installs, checking the fonts it was handed once it has run.
class CheckingPreparation final : public GlyphTexturePreparation
{
public:
    // Keeps both pointers without copying, so the totals and the file name must outlive the load.
    CheckingPreparation(Totals* totals, const std::string* file) : pTotals(totals), pFile(file) {}

    void PrepareGlyphs(const ArrayPOD<FontResource*>& fonts, ImageCreator* creator, Log* log,
                       uint32_t* textureIdCounter, MemoryHeap* heap, uint8_t flags) override
    {
        // Has to be read before the base class runs: afterwards a set that came with the font
        // looks the same as one just built. Entries run parallel to fonts.
        std::vector<bool> hadTextures;
        for (uint64_t i = 0; i < fonts.GetSize(); ++i)
            hadTextures.push_back(fonts[i]->GetFont()->GetTextureGlyphSet() != nullptr);
        GlyphTexturePreparation::PrepareGlyphs(fonts, creator, log, textureIdCounter, heap, flags);
        // From outline units to texture pixels: a nominal size of 48 would give 1/32, making an
        // outline 640 units wide 20 pixels.
        const float scale = float(GetParams().NominalSize) / 1536.0f;
        // Counted locally and merged once at the end, so the slow comparisons run without holding
        // the lock.
        unsigned outlined = 0, records = 0, oversize = 0, checked = 0, compared = 0;
        int worstEdge = 0;
        double worstInk = 0;
        std::vector<std::string> bad;
        for (uint64_t i = 0; i < fonts.GetSize(); ++i)
        {
            Render::Font* font = fonts[i]->GetFont();
            if (hadTextures[i] || !font->GetGlyphCount()) continue;
            ++checked;
            const TextureGlyphSet* set = font->GetTextureGlyphSet();
            for (unsigned g = 0; g < font->GetGlyphCount(); ++g)
            {
                const Render::ShapeDataInterface* outline = font->GetGlyphOutline(g);
                if (!outline) continue;
                // Bounds in unscaled outline units. An outline without valid, finite bounds has
                // nothing to draw and isn't expected to have a record.
                const Render::RectF b = Render::ShapeBounds::Compute(*outline, Render::Matrix2x4());
                if (!Render::ShapeBounds::IsValid(b) || !std::isfinite(b.x1) || !std::isfinite(b.y1) ||
                    !std::isfinite(b.x2) || !std::isfinite(b.y2))
                    continue;
                ++outlined;
                // A font left without a set gets null for each glyph, so its drawable glyphs are
                // all judged by the size test below.
                const TextureGlyph* glyph = set ? set->GetGlyphPtr(g) : nullptr;
                if (!glyph)
                {
                    // Only a glyph larger than the texture goes without.
                    const float margin = float(2 * GetParams().PadPixels) + 2;
                    // With PadPixels at 3 the margin is 8, so in a 1024 pixel texture a glyph 1016
                    // pixels wide must still have a record, and a wider one may go without.
                    if ((b.x2 - b.x1) * scale + margin > float(GetParams().TextureWidth) ||
                        (b.y2 - b.y1) * scale + margin > float(GetParams().TextureHeight))
                        ++oversize;
                    else
                        bad.push_back(std::string(font->GetName() ? font->GetName() : "") + " glyph " +
                                      std::to_string(g) + ": no record");
                    continue;
                }
                // Counted before the sampling step, so the sum checked at the end of the test
                // holds whatever CompareEvery is.
                ++records;
                if (g % CompareEvery) continue;
                ++compared;
                int edge = 0;
                double ink = 0;
                std::string why;
                if (!CheckRecord(*outline, *glyph, scale, &edge, &ink, &why))
                    bad.push_back(std::string(font->GetName() ? font->GetName() : "") + " glyph " +
                                  std::to_string(g) + ": " + why);
                // Failing glyphs count too, so the printed worst values can exceed the limits.
                worstEdge = std::max(worstEdge, edge);
                worstInk = std::max(worstInk, ink);
            }
        }
        std::lock_guard<std::mutex> hold(pTotals->Lock);
        pTotals->Fonts += checked;
        pTotals->Outlined += outlined;
        pTotals->Records += records;
        pTotals->Oversize += oversize;
        pTotals->Compared += compared;
        pTotals->WorstEdge = std::max(pTotals->WorstEdge, worstEdge);
        pTotals->WorstInk = std::max(pTotals->WorstInk, worstInk);
        // The cap of 50 is shared by all files and keeps a broad failure readable.
        for (const std::string& b : bad)
            if (pTotals->Failures.size() < 50) pTotals->Failures.push_back(*pFile + ": " + b);
    }

private:
    Totals* pTotals;
    const std::string* pFile;
};

using GlyphTextureCorpusTest = LsTest::KernelFixture;

TEST_F(GlyphTextureCorpusTest, EveryOutlinedCorpusGlyphGetsARecordWithItsCoverage)
{
    std::vector<std::string> files;
    for (const std::string& f : LsTest::ConformanceSwfFiles())
        if (f.find("/swf-corpus/") != std::string::npos || f.find("/avm2/") != std::string::npos)
            files.push_back(f);
    ASSERT_FALSE(files.empty()) << "conformance corpus missing";
    // Declared outside the block so the results outlive the loaders and the objects they share.
    Totals totals;
    {
        Ptr<ZlibSupport> zlib;
        zlib.Adopt(new ZlibSupport());
        Ptr<FileOpener> opener;
        opener.Adopt(new FileOpener());
        Ptr<LsTest::RecordingLog> log;
        log.Adopt(new LsTest::RecordingLog());
        Ptr<LsTest::CpuTextureManager> manager;
        manager.Adopt(new LsTest::CpuTextureManager());
        LsTest::ForEachFile(files.size(),
                            [&](size_t i)
                            {
                                // Loader, preparation and image creator are made per file, while
                                // the opener, zlib support, log and texture manager are shared.
                                Loader loader(opener.GetPtr(), zlib.GetPtr());
                                loader.SetLog(log.GetPtr());
                                Ptr<CheckingPreparation> preparation;
                                // The address stays valid because files no longer grows once
                                // loading starts.
                                preparation.Adopt(new CheckingPreparation(&totals, &files[i]));
                                // Both states must be set before the movie is created, since the
                                // checks run from inside that load.
                                loader.SetState(State_GlyphPreparation, preparation.GetPtr());
                                Ptr<ImageCreator> images;
                                images.Adopt(new ImageCreator(manager.GetPtr()));
                                loader.SetState(State_ImageCreator, images.GetPtr());
                                Ptr<MovieDef> def;
                                def.Adopt(
                                    loader.CreateMovieFromFile(files[i].c_str(), Loader::LoadWaitCompletion));
                                // Taken only after the load: PrepareGlyphs locks the same
                                // non-recursive mutex during it, so holding it around the call
                                // would deadlock. The count covers every file tried, whether or
                                // not a movie came back.
                                std::lock_guard<std::mutex> hold(totals.Lock);
                                ++totals.Files;
                            });
        log->Take();
    }
    std::printf("%u files, %u fonts, %u outlined glyphs: %u records, %u larger than a texture; %u compared, "
                "worst difference %d levels, worst ink %.3f %%\n",
                totals.Files, totals.Fonts, totals.Outlined, totals.Records, totals.Oversize, totals.Compared,
                totals.WorstEdge, totals.WorstInk * 100);
    // Without fonts the equality below would hold as 0 = 0 and the failure list would be empty.
    EXPECT_GT(totals.Fonts, 0u);
    // Catches missing records even when the failure list is full: 97 records and 2 oversize glyphs
    // out of 100 outlined give 99 and fail. Pixel differences show only through Failures.
    EXPECT_EQ(totals.Records + totals.Oversize, totals.Outlined);
    for (const std::string& f : totals.Failures)
        ADD_FAILURE() << f;
}

} // namespace
