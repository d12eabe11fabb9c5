// Real movies drawn by swfframe's renderer (the script runner's movie, the player's render thread,
// the tree cache and this HAL on llvmpipe) against the reference images of the visual corpus. Shape
// edges are anti-aliased differently by every renderer, so the comparison takes the pixels whose 5x5
// neighbourhood is one colour in the reference: there the colour must agree within 8/255.
#include "tests/kernel/KernelFixture.h"
#include "tests/kernel/StrictTest.h"
#include "tools/stage/GpuStage.h"
#include "tools/swfframe/PngImage.h"
#include "tools/swfframe/SwfFrameRenderer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace
{

std::vector<uint8_t> ReadMovie(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() < 8 || bytes[0] != 'C' || bytes[1] != 'W' || bytes[2] != 'S') return bytes;
    uLongf length =
        uLongf(bytes[4]) | uLongf(bytes[5]) << 8 | uLongf(bytes[6]) << 16 | uLongf(bytes[7]) << 24;
    if (length < 8 || length > (64u << 20)) return {};
    std::vector<uint8_t> out(bytes.begin(), bytes.begin() + 8);
    out[0] = 'F';
    out.resize(length);
    length -= 8;
    const int r = uncompress(out.data() + 8, &length, bytes.data() + 8, uLong(bytes.size() - 8));
    if (r != Z_OK && r != Z_BUF_ERROR) return {};
    out.resize(8 + length);
    return out;
}

// Pixels of flat reference regions (and how many differ there by more than tolerance).
struct FlatComparison
{
    uint64_t Flat = 0, Beyond = 0;
};

FlatComparison CompareFlat(const LsTools::RgbaImage& got, const LsTools::RgbaImage& ref, int tolerance)
{
    FlatComparison c;
    for (uint32_t y = 2; y + 2 < ref.Height; ++y)
        for (uint32_t x = 2; x + 2 < ref.Width; ++x)
        {
            bool flat = true;
            for (int dy = -2; dy <= 2 && flat; ++dy)
                for (int dx = -2; dx <= 2 && flat; ++dx)
                    flat = std::memcmp(ref.At(x + dx, y + dy), ref.At(x, y), 4) == 0;
            if (!flat) continue;
            ++c.Flat;
            for (int ch = 0; ch < 3; ++ch)
                if (std::abs(int(got.At(x, y)[ch]) - int(ref.At(x, y)[ch])) > tolerance)
                {
                    ++c.Beyond;
                    break;
                }
        }
    return c;
}

class D3D1xSwfFrameGl : public LsTest::KernelFixture
{
};

} // namespace

TEST_F(D3D1xSwfFrameGl, SolidShapeMoviesMatchTheirReferenceAwayFromEdges)
{
    struct Case
    {
        const char* Folder;
        unsigned Frames;
    } cases[] = {{"simple_shapes/overlaps", 1},
                 {"color_transform_issue_9698", 1},
                 // Two frames, the reference taken at the third after an old-style script's stop() on
                 // the second; such scripts are not run here, so the second frame is the one to match.
                 {"cache_as_bitmap/nested_matrix", 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Folder);
        const std::string dir = std::string(LS_CONFORMANCE_DIR) + "/visual/" + c.Folder;
        const std::vector<uint8_t> swf = ReadMovie(dir + "/test.swf");
        LsTools::RgbaImage ref;
        std::string why;
        if (swf.empty() || !LsTools::ReadPng((dir + "/output.expected.png").c_str(), &ref, &why))
            LS_SKIP_MISSING("visual corpus movie missing");
        LsTools::SwfFrameRenderer renderer;
        if (!renderer.Open(swf, &why, ref.Width, ref.Height))
        {
            if (why == "no OpenGL 3.3 core device") LS_SKIP_MISSING("no OpenGL 3.3 core context here");
            FAIL() << why;
        }
        for (unsigned f = 0; f < c.Frames; ++f)
            renderer.Frame();
        const LsTools::RgbaImage got = renderer.ReadBack();
        ASSERT_EQ(got.Width, ref.Width);
        const FlatComparison cmp = CompareFlat(got, ref, 8);
        EXPECT_GT(cmp.Flat, uint64_t(ref.Width) * ref.Height / 2);
        EXPECT_EQ(cmp.Beyond, 0u) << "of " << cmp.Flat << " flat pixels";
    }
}

TEST_F(D3D1xSwfFrameGl, GradientFillMoviesDrawWithoutDeviceErrorsCloseToTheirReference)
{
    // Linear, reflected, repeated and radial gradients (bitmap fills underneath): no GL error, and at
    // most 3% of the pixels beyond 8/255 (edges and the ramp's interpolation differ).
    for (const char* folder : {"simple_shapes/gradients/gradients", "simple_shapes/gradients/reflect",
                               "simple_shapes/gradients/repeat"})
    {
        SCOPED_TRACE(folder);
        const std::string dir = std::string(LS_CONFORMANCE_DIR) + "/visual/" + folder;
        const std::vector<uint8_t> swf = ReadMovie(dir + "/test.swf");
        LsTools::RgbaImage ref;
        std::string why;
        if (swf.empty() || !LsTools::ReadPng((dir + "/output.expected.png").c_str(), &ref, &why))
            LS_SKIP_MISSING("visual corpus movie missing");
        LsTools::SwfFrameRenderer renderer;
        if (!renderer.Open(swf, &why, ref.Width, ref.Height))
        {
            if (why == "no OpenGL 3.3 core device") LS_SKIP_MISSING("no OpenGL 3.3 core context here");
            FAIL() << why;
        }
        port::gpu::setDebugChecks(true);
        const uint32_t errorsBefore = port::gpu::debugErrorCount();
        renderer.Frame();
        const LsTools::RgbaImage got = renderer.ReadBack();
        EXPECT_EQ(port::gpu::debugErrorCount(), errorsBefore) << port::gpu::lastDebugError();
        const LsTools::ImageDifference d = LsTools::CompareImages(got, ref, 8);
        ASSERT_TRUE(d.SameSize);
        EXPECT_LE(d.Outliers, d.Pixels * 3 / 100);
    }
}

TEST_F(D3D1xSwfFrameGl, WithoutEdgeAntiAliasingShapesKeepTheirOwnColours)
{
    // Three solid colours, no edge on a pixel boundary: anti-aliased edges blend them into many more,
    // while edges drawn without it leave exactly the reference's.
    const std::string dir = std::string(LS_CONFORMANCE_DIR) + "/visual/simple_shapes/overlaps";
    const std::vector<uint8_t> swf = ReadMovie(dir + "/test.swf");
    LsTools::RgbaImage ref;
    std::string why;
    if (swf.empty() || !LsTools::ReadPng((dir + "/output.expected.png").c_str(), &ref, &why))
        LS_SKIP_MISSING("visual corpus movie missing");
    auto colours = [](const LsTools::RgbaImage& image)
    {
        std::set<uint32_t> seen;
        for (uint32_t y = 0; y < image.Height; ++y)
            for (uint32_t x = 0; x < image.Width; ++x)
            {
                const uint8_t* p = image.At(x, y);
                seen.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
            }
        return seen;
    };
    for (const bool edgeAA : {false, true})
    {
        SCOPED_TRACE(edgeAA ? "anti-aliased" : "not anti-aliased");
        LsTools::SwfFrameRenderer renderer;
        renderer.EdgeAA = edgeAA;
        if (!renderer.Open(swf, &why, ref.Width, ref.Height))
        {
            if (why == "no OpenGL 3.3 core device") LS_SKIP_MISSING("no OpenGL 3.3 core context here");
            FAIL() << why;
        }
        ASSERT_TRUE(renderer.Frame());
        const std::set<uint32_t> got = colours(renderer.ReadBack());
        if (edgeAA)
            EXPECT_GT(got.size(), 3 * colours(ref).size());
        else
            EXPECT_EQ(got, colours(ref));
    }
}

namespace
{

// One frame of swf played by a script runner on stage, read back; the movie is released after.
LsTools::RgbaImage PlayOnStage(LsTools::GpuStage& stage, const std::vector<uint8_t>& swf)
{
    Lodestone::Fx::AS3::ScriptRunnerOptions options;
    options.RenderQueue = stage.GetQueue();
    options.Observer = &stage;
    options.Out = stderr;
    options.Err = stderr;
    Lodestone::Fx::AS3::ScriptRunner runner(options);
    if (runner.BeginSwf(swf.data(), swf.size(), "movie.swf") != Lodestone::Fx::AS3::ScriptRunner::Exit_Ok)
        return {};
    Lodestone::Fx::MovieImpl* movie = runner.GetSwfMovie();
    if (runner.StepSwf()) stage.Draw(movie);
    LsTools::RgbaImage got = stage.ReadBack();
    (void)runner.EndSwf();
    return got;
}

} // namespace

TEST_F(D3D1xSwfFrameGl, TextIsDrawnAgainByAMovieThatFollowsAReleasedOne)
{
    // A movie after a released one on the same HAL: its glyphs are uploaded into the glyph texture
    // while that texture is still bound from the last frame, and the upload must not take it off.
    const std::string dir = std::string(LS_CONFORMANCE_DIR) + "/visual/fonts/duplicate_font";
    const std::vector<uint8_t> swf = ReadMovie(dir + "/test.swf");
    LsTools::RgbaImage ref;
    std::string why;
    if (swf.empty() || !LsTools::ReadPng((dir + "/output.expected.png").c_str(), &ref, &why))
        LS_SKIP_MISSING("visual corpus movie missing");
    LsTools::GpuStage stage;
    stage.DrawEachFrame = false;
    const LsTools::RgbaImage first = PlayOnStage(stage, swf);
    if (!stage.GetHAL()) LS_SKIP_MISSING("no OpenGL 3.3 core context here");
    ASSERT_EQ(first.Width, ref.Width);
    // The text is most of what differs from the background.
    const LsTools::ImageDifference text = LsTools::CompareImages(first, ref, 32);
    ASSERT_TRUE(text.SameSize);
    ASSERT_LE(text.Outliers, text.Pixels / 100);
    for (int play = 2; play <= 3; ++play)
    {
        SCOPED_TRACE(play);
        const LsTools::RgbaImage again = PlayOnStage(stage, swf);
        const LsTools::ImageDifference d = LsTools::CompareImages(again, first, 0);
        ASSERT_TRUE(d.SameSize);
        EXPECT_EQ(d.Outliers, 0u);
    }
}

TEST_F(D3D1xSwfFrameGl, FocusMovedByRecordedInputShowsItsRectangleInThatFramesPicture)
{
    // A Tab handed over after the first frame focuses the button; the picture of that frame shows
    // the yellow focus rectangle, one 20-twip (one pixel) strip along each edge of the button's
    // bounds. Where it lies comes from the reference image (its yellow outline's extent).
    const std::string dir = std::string(LS_CONFORMANCE_DIR) + "/visual/focus_highlight/focus_highlight_avm2_button_bounds";
    const std::vector<uint8_t> swf = ReadMovie(dir + "/test.swf");
    LsTools::RgbaImage ref;
    std::string why;
    std::vector<Lodestone::Fx::AS3::InputEntry> input;
    if (swf.empty() || !LsTools::ReadPng((dir + "/output.expected.png").c_str(), &ref, &why) ||
        !Lodestone::Fx::AS3::ReadInputScript((dir + "/input.json").c_str(), input, why))
        LS_SKIP_MISSING("visual corpus movie missing");
    auto yellow = [](const uint8_t* p) { return p[0] == 255 && p[1] == 255 && p[2] == 0; };
    uint32_t left = ref.Width, top = ref.Height, right = 0, bottom = 0;
    for (uint32_t y = 0; y < ref.Height; ++y)
        for (uint32_t x = 0; x < ref.Width; ++x)
            if (yellow(ref.At(x, y)))
            {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    ASSERT_LT(left, right);
    ASSERT_LT(top, bottom);

    LsTools::SwfFrameRenderer renderer;
    renderer.EdgeAA = false;
    if (!renderer.Open(swf, &why, ref.Width, ref.Height, dir + "/test.swf", &input))
    {
        if (why == "no OpenGL 3.3 core device") LS_SKIP_MISSING("no OpenGL 3.3 core context here");
        FAIL() << why;
    }
    ASSERT_TRUE(renderer.Frame());
    const LsTools::RgbaImage got = renderer.ReadBack();
    ASSERT_EQ(got.Width, ref.Width);
    ASSERT_EQ(got.Height, ref.Height);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < got.Height; ++y)
        for (uint32_t x = 0; x < got.Width; ++x)
        {
            const bool inside = x >= left && x <= right && y >= top && y <= bottom;
            const bool edge = inside && (x == left || x == right || y == top || y == bottom);
            if (yellow(got.At(x, y)) != edge) ++wrong;
        }
    EXPECT_EQ(wrong, 0u) << "pixels off the outline " << left << "," << top << " - " << right << "," << bottom;
}

TEST_F(D3D1xSwfFrameGl, ScriptTextFieldGlyphsAreRasterizedAtTheirOwnSize)
{
    // A script-made text field (advanced anti-aliasing) drawn into a bitmap: "ab" of a font whose 'a'
    // is a square of 0.8 em on the baseline and 'b' a bar of 0.8 x 0.2 em under it, at 20 pixels,
    // the field's 2-pixel gutter and a 20-pixel translation. Sized at 20 pixels (not the next listed
    // raster size) the squares keep whole-pixel edges: black exactly inside, white outside.
    const std::string dir = std::string(LS_CONFORMANCE_DIR) + "/avm2/bitmapdata_draw_cpu_overwrite_gpu";
    const std::vector<uint8_t> swf = ReadMovie(dir + "/test.swf");
    if (swf.empty()) LS_SKIP_MISSING("corpus movie missing");
    std::string why;
    LsTools::SwfFrameRenderer renderer;
    if (!renderer.Open(swf, &why, 50, 50, dir + "/test.swf"))
    {
        if (why == "no OpenGL 3.3 core device") LS_SKIP_MISSING("no OpenGL 3.3 core context here");
        FAIL() << why;
    }
    ASSERT_TRUE(renderer.Frame());
    const LsTools::RgbaImage got = renderer.ReadBack();
    ASSERT_EQ(got.Width, 50u);
    ASSERT_EQ(got.Height, 50u);
    const uint32_t penX = 20 + 2, baseline = 2 + 16;
    auto inside = [&](uint32_t x, uint32_t y)
    {
        const bool a = x >= penX && x < penX + 16 && y >= baseline - 16 && y < baseline;
        const bool b = x >= penX + 16 && x < penX + 32 && y >= baseline && y < baseline + 4;
        return a || b;
    };
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 50; ++y)
        for (uint32_t x = 0; x < 50; ++x)
        {
            const uint8_t want = inside(x, y) ? 0 : 255;
            for (int ch = 0; ch < 3; ++ch)
                if (std::abs(int(got.At(x, y)[ch]) - int(want)) > 8)
                {
                    ++wrong;
                    break;
                }
        }
    EXPECT_EQ(wrong, 0u);
}
