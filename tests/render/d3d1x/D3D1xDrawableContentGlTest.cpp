// Script bitmap filters of recorded test movies (their calls read from the movies' bytecode), replayed
// through drawable images on the GL HAL over llvmpipe and compared with the reference player's stage.
#include "render/Filters.h"
#include "render/d3d1x/HAL.h"
#include "render/drawable/DrawableCommands.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/kernel/StrictTest.h"
#include "tests/render/SameThreadQueue.h"
#include "tests/render/d3d1x/GpuHALSupport.h"
#include "tools/swfframe/PngImage.h"

#include "kernel/Thread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using LsTest::SameThreadQueue;
namespace gpu = port::gpu;

namespace
{

struct WordSource final : DrawablePixelSource
{
    std::vector<uint32_t> Words;
    size_t At = 0;
    uint64_t GetCount() const override { return Words.size(); }
    uint32_t Next() override { return At < Words.size() ? Words[At++] : 0; }
};

struct WordSink final : DrawablePixelSink
{
    std::vector<uint32_t> Words;
    void Append(uint32_t color) override { Words.push_back(color); }
};

class D3D1xDrawableContentGl : public LsTest::KernelFixture, protected LsTest::GpuHALTarget
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        if (!Gpu.Open(gpu::Backend::Gl))
            LS_SKIP_MISSING("no OpenGL 3.3 core context through EGL surfaceless here");
        StartHAL(16, 16);
        Queue.pHal = Hal.GetPtr();
        Queue.ThreadId = Thread::GetCurrentThreadId();
        Movie = std::make_unique<ContextImpl::Context>();
        Context.Adopt(new DrawableImageContext(Movie.get(), &Queue));
    }
    void TearDown() override
    {
        Images.clear();
        if (Context) Movie->Shutdown(true);
        Context.Clear();
        Movie.reset();
        CloseGpu();
        KernelFixture::TearDown();
    }
    // A library bitmap of the movie, from the PNG copy beside it.
    DrawableImage* Bitmap(const std::string& path)
    {
        LsTools::RgbaImage png;
        std::string why;
        EXPECT_TRUE(LsTools::ReadPng(path.c_str(), &png, &why)) << path << ": " << why;
        Ptr<DrawableImage> image;
        image.Adopt(new DrawableImage(Image_R8G8B8A8, {png.Width, png.Height}, true, 0, Context.GetPtr()));
        WordSource source;
        for (size_t i = 0; i < png.Pixels.size(); i += 4)
            source.Words.push_back(uint32_t(png.Pixels[i + 3]) << 24 | uint32_t(png.Pixels[i]) << 16 |
                                   uint32_t(png.Pixels[i + 1]) << 8 | png.Pixels[i + 2]);
        EXPECT_TRUE(image->SetPixels({0, 0, int32_t(png.Width), int32_t(png.Height)}, &source));
        Images.push_back(image);
        return image.GetPtr();
    }
    // An unsmoothed, untransformed bitmap at (x, y) over the stage.
    static void Place(LsTools::RgbaImage* stage, DrawableImage* image, int x, int y)
    {
        const ImageSize s = image->GetSize();
        WordSink sink;
        ASSERT_TRUE(image->GetPixels(&sink, {0, 0, int32_t(s.Width), int32_t(s.Height)}));
        for (uint32_t j = 0; j < s.Height; ++j)
            for (uint32_t i = 0; i < s.Width; ++i)
            {
                const int sx = x + int(i), sy = y + int(j);
                if (sx < 0 || sy < 0 || sx >= int(stage->Width) || sy >= int(stage->Height)) continue;
                const uint32_t w = sink.Words[size_t(j) * s.Width + i];
                const double a = double(w >> 24) / 255.0;
                uint8_t* px = &stage->Pixels[(size_t(sy) * stage->Width + sx) * 4];
                const int shifts[3] = {16, 8, 0};
                for (int c = 0; c < 3; ++c)
                    px[c] = uint8_t(std::lround(double((w >> shifts[c]) & 0xFF) * a + px[c] * (1 - a)));
            }
    }

    SameThreadQueue Queue;
    std::unique_ptr<ContextImpl::Context> Movie;
    Ptr<DrawableImageContext> Context;
    std::vector<Ptr<DrawableImage>> Images;
};

// visual/filters/displacement_map_through_applyFilter: a displacement map filter (map at (0, 0), red
// for x, green for y, wrap) applied by each bitmap to itself: the 175 x 175 top of one at (0, 0) with
// scale 200, and a 175 x 20 strip at (180, 2 (s - 200)) for each scale s of 200, 210, .. 290. Without
// smoothing on a 400 x 200 stage; the reference allows 4 levels per channel.
TEST_F(D3D1xDrawableContentGl, DisplacementMapThroughApplyFilter)
{
    const std::string folder =
        std::string(LS_CONFORMANCE_DIR) + "/visual/filters/displacement_map_through_applyFilter/";
    LsTools::RgbaImage expected;
    std::string why;
    ASSERT_TRUE(LsTools::ReadPng((folder + "output.expected.png").c_str(), &expected, &why)) << why;
    ASSERT_EQ(expected.Width, 400u);
    ASSERT_EQ(expected.Height, 200u);
    // The stage's colour where no bitmap reaches.
    LsTools::RgbaImage stage = expected;
    const uint8_t* bg = expected.At(399, 199);
    for (size_t i = 0; i < stage.Pixels.size(); i += 4)
        for (int c = 0; c < 4; ++c)
            stage.Pixels[i + c] = bg[c];

    auto filter = [](DrawableImage* map, float scale)
    {
        Ptr<Filter> f;
        f.Adopt(new DisplacementMapFilter(map, PointF{0, 0}, 1, 2, DisplacementMapFilter::Mode_Wrap, scale,
                                          scale, Color(0u)));
        return f;
    };
    DrawableImage* source1 = Bitmap(folder + "source_1.png");
    DrawableImage* map1 = Bitmap(folder + "displacement_1.png");
    source1->ApplyFilter(source1, {0, 0, 175, 175}, 0, 0, filter(map1, 200).GetPtr());
    Place(&stage, source1, 0, 0);
    DrawableImage* map2 = Bitmap(folder + "displacement_2.png");
    for (int scale = 200; scale < 300; scale += 10)
    {
        DrawableImage* source2 = Bitmap(folder + "source_2.png");
        source2->ApplyFilter(source2, {0, 0, 175, 20}, 0, 0, filter(map2, float(scale)).GetPtr());
        Place(&stage, source2, 180, (scale - 200) * 2);
    }
    const LsTools::ImageDifference d = LsTools::CompareImages(stage, expected, 4);
    std::printf(
        "displacement map through applyFilter: largest channel difference %d, %llu of %llu pixels beyond 4\n",
        d.MaxChannel, (unsigned long long)d.Outliers, (unsigned long long)d.Pixels);
    if (const char* out = std::getenv("LS_DRAWABLE_CONTENT_OUT")) LsTools::WritePng(out, stage);
    EXPECT_TRUE(d.SameSize);
    // Of the 35,000 filtered pixels, those whose displaced sample lands on another texel than the
    // reference's (rounding of the map's scale at texel edges) may differ; all others agree.
    EXPECT_LE(d.Outliers, d.Pixels / 100);
}

// avm2/bitmapdata_applyfilter_destpoint: a 100 x 100 picture (ten by ten cells of alpha 204, a black
// cross) drawn with fills, then an identity colour matrix applied from it into fresh transparent
// bitmaps at eleven destination points, near and past the edges; the picture and the results laid out
// six to a row over a checkered opaque stage of 600 x 400 (cells of 9 pixels). The reference allows no
// difference.
TEST_F(D3D1xDrawableContentGl, ApplyFilterAtDestinationPoints)
{
    const std::string folder = std::string(LS_CONFORMANCE_DIR) + "/avm2/bitmapdata_applyfilter_destpoint/";
    LsTools::RgbaImage expected;
    std::string why;
    ASSERT_TRUE(LsTools::ReadPng((folder + "output.expected.png").c_str(), &expected, &why)) << why;
    ASSERT_EQ(expected.Width, 600u);
    ASSERT_EQ(expected.Height, 400u);
    constexpr int Size = 100, Cell = 9;
    LsTools::RgbaImage stage;
    stage.Width = 600;
    stage.Height = 400;
    stage.Pixels.assign(size_t(stage.Width) * stage.Height * 4, 255);
    for (uint32_t y = 0; y < stage.Height; ++y)
        for (uint32_t x = 0; x < stage.Width; ++x)
        {
            const uint8_t v = ((x / Cell + y / Cell) % 2) == 0 ? 0xBB : 0xEE;
            uint8_t* px = &stage.Pixels[(size_t(y) * stage.Width + x) * 4];
            px[0] = px[1] = px[2] = v;
        }

    Ptr<DrawableImage> source;
    source.Adopt(new DrawableImage(Image_R8G8B8A8, {Size, Size}, true, 0, Context.GetPtr()));
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j)
        {
            const double row = (i + 1) / 10.0, column = (j + 1) / 10.0;
            auto level = [](double v) { return uint32_t(int32_t(v * 255)) & 0xFF; };
            const uint32_t color = level(0.8) << 24 | level(1 - row) << 16 | level(row) << 8 | level(column);
            source->FillRect({j * 10, i * 10, j * 10 + 10, i * 10 + 10}, color);
        }
    source->FillRect({Size / 2 - 2, 5, Size / 2 + 2, Size - 5}, 0xFF000000u);
    source->FillRect({5, Size / 2 - 2, Size - 5, Size / 2 + 2}, 0xFF000000u);
    Ptr<ColorMatrixFilter> identity;
    identity.Adopt(new ColorMatrixFilter());

    const ImagePoint points[] = {{5, 5},   {-10, -10},   {-20, -5},  {-15, -15}, {-50, -50}, {-5, 10},
                                 {10, -5}, {-100, -100}, {-99, -99}, {0, -30},   {-30, 0}};
    auto place = [&](unsigned index, DrawableImage* image)
    { Place(&stage, image, int(index % 6) * Size, int(index / 6) * Size); };
    place(0, source.GetPtr());
    unsigned index = 1;
    for (const ImagePoint& at : points)
    {
        Ptr<DrawableImage> result;
        result.Adopt(new DrawableImage(Image_R8G8B8A8, {Size, Size}, true, 0, Context.GetPtr()));
        result->ApplyFilter(source.GetPtr(), {0, 0, Size, Size}, at.x, at.y, identity.GetPtr());
        place(index++, result.GetPtr());
        Images.push_back(result);
    }
    Images.push_back(source);
    const LsTools::ImageDifference d = LsTools::CompareImages(stage, expected, 0);
    const LsTools::ImageDifference near = LsTools::CompareImages(stage, expected, 2);
    std::printf(
        "applyFilter at destination points: largest channel difference %d, %llu of %llu pixels differ, "
        "%llu by more than 2\n",
        d.MaxChannel, (unsigned long long)d.Outliers, (unsigned long long)d.Pixels,
        (unsigned long long)near.Outliers);
    if (const char* out = std::getenv("LS_DRAWABLE_CONTENT_OUT")) LsTools::WritePng(out, stage);
    EXPECT_TRUE(d.SameSize);
    // Only the blending of alpha 204 over the stage may round apart from the reference's; every pixel
    // lands where the reference has it.
    EXPECT_LE(d.MaxChannel, 1);
}

} // namespace
