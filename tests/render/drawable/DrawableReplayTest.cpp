// Script bitmap operations of recorded test movies (their scripts read from the movies' bytecode),
// replayed through the drawable image's operations on one thread and compared with what the movies
// traced. Where the values differ for a reason outside these operations, the test pins the
// difference: the reference stores colours premultiplied (a pixel of alpha 0 reads back as 0), its
// point hit test refuses alpha 0, and its noise generator is not this one.
#include "render/drawable/DrawableCommands.h"

#include "kernel/MemoryFile.h"
#include "render/image/PNGFileHandler.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/CpuTextureManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

class DrawableReplayTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        LsTest::KernelFixture::SetUp();
        Manager.Adopt(new LsTest::CpuTextureManager());
        DrawableImageOverrides overrides;
        overrides.pTextureManager = Manager.GetPtr();
        Context.Adopt(new DrawableImageContext(nullptr, nullptr, overrides));
    }
    void TearDown() override
    {
        Images.clear();
        Context->OnShutdown(true);
        Context.Clear();
        Manager.Clear();
        LsTest::KernelFixture::TearDown();
    }
    // A script bitmap: its fill colour is forced opaque on an opaque image, as the constructor does.
    DrawableImage* Make(uint32_t w, uint32_t h, bool transparent, uint32_t fill)
    {
        Ptr<DrawableImage> image;
        image.Adopt(new DrawableImage(Image_R8G8B8A8, {w, h}, transparent, fill, Context.GetPtr()));
        Images.push_back(image);
        return image.GetPtr();
    }
    // getPixels' bytes: alpha, red, green, blue of each pixel of the rectangle clipped to the image.
    static std::string PixelBytes(DrawableImage* image, ImageRect r)
    {
        const ImageSize s = image->GetSize();
        r = {std::max(r.x1, 0), std::max(r.y1, 0), std::min(r.x2, int32_t(s.Width)),
             std::min(r.y2, int32_t(s.Height))};
        struct Sink final : DrawablePixelSink
        {
            std::ostringstream Text;
            bool First = true;
            void Append(uint32_t c) override
            {
                for (int shift = 24; shift >= 0; shift -= 8)
                {
                    Text << (First ? "" : ",") << ((c >> shift) & 0xFF);
                    First = false;
                }
            }
        } sink;
        EXPECT_TRUE(image->GetPixels(&sink, r));
        return sink.Text.str();
    }

    Ptr<LsTest::CpuTextureManager> Manager;
    Ptr<DrawableImageContext> Context;
    std::vector<Ptr<DrawableImage>> Images;
};

std::vector<std::string> recordedLines(const char* test)
{
    std::ifstream in(std::string(LS_CONFORMANCE_DIR) + "/avm2/" + test + "/output.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// avm2/bitmapdata_getpixels and _getvector: a 10 x 10 transparent bitmap filled by noise(0), read back
// in rectangles as bytes and as colours. Only the generator differs: the counts, the alpha of every
// pixel and the clipping agree.
TEST_F(DrawableReplayTest, GetPixelsOfSeededNoise)
{
    const std::vector<std::string> lines = recordedLines("bitmapdata_getpixels");
    ASSERT_EQ(lines.size(), 40u);
    DrawableImage* source = Make(10, 10, true, 0);
    source->Noise(0, 0, 255, 7, false);
    const ImageRect rects[] = {{0, 0, 5, 5}, {5, 5, 8, 8}, {0, 0, 10, 10}, {-1, -1, 1, 1}};
    const std::string whole = PixelBytes(source, {0, 0, 10, 10});
    for (unsigned i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        const std::string ours = PixelBytes(source, rects[i]), theirs = lines[10 * i + 8];
        auto values = [](const std::string& text)
        {
            std::vector<int> out;
            std::istringstream in(text);
            for (std::string v; std::getline(in, v, ',');)
                out.push_back(std::stoi(v));
            return out;
        };
        const std::vector<int> a = values(ours), b = values(theirs);
        EXPECT_EQ(std::to_string(a.size()), lines[10 * i + 2]);
        ASSERT_EQ(a.size(), b.size());
        for (size_t k = 0; k < a.size(); k += 4)
            EXPECT_EQ(a[k], b[k]) << "alpha of pixel " << k / 4;
    }
    const std::vector<std::string> vector = recordedLines("bitmapdata_getvector");
    ASSERT_EQ(vector.size(), 28u);
    for (unsigned i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(vector[7 * i]);
        const std::string ours = PixelBytes(source, rects[i]);
        const size_t pixels = size_t(std::count(ours.begin(), ours.end(), ',') + 1) / 4;
        EXPECT_EQ(std::to_string(pixels), vector[7 * i + 2]);
        std::istringstream in(vector[7 * i + 5]);
        size_t seen = 0;
        for (std::string v; std::getline(in, v, ','); ++seen)
            EXPECT_EQ(std::stoul(v) >> 24, 255u);
        EXPECT_EQ(seen, pixels);
    }
    // The rectangle clipped to the image is pixel (0, 0).
    EXPECT_EQ(PixelBytes(source, {-1, -1, 1, 1}), PixelBytes(source, {0, 0, 1, 1}));
    EXPECT_EQ(whole.rfind(PixelBytes(source, {0, 0, 1, 1}), 0), 0u);
}

// avm2/bitmapdata_threshold: every threshold call of the movie (the ones it refuses with an error
// aside), on fresh 2 x 2 images A (transparent, 0) and B (transparent, white), and last on 3 x 3
// images both filled with opaque black; the count and every pixel of A after the call. One call
// differs (see below).
TEST_F(DrawableReplayTest, ThresholdCallsOfTheMovie)
{
    const std::vector<std::string> lines = recordedLines("bitmapdata_threshold");
    ASSERT_FALSE(lines.empty());
    const std::string prefix = "// A.threshold(B, B.rect, new Point(";
    const char* const ops[] = {"<", "<=", ">", ">=", "==", "!="};
    int calls = 0;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (lines[i].rfind(prefix, 0) != 0) continue;
        SCOPED_TRACE(lines[i]);
        // "x, 0), op, threshold, colour, mask, copySource)"
        std::istringstream args(lines[i].substr(prefix.size()));
        std::string x, y, op, threshold, color, mask, copy;
        std::getline(args, x, ',');
        std::getline(args, y, ')');
        args.ignore(2);
        std::getline(args, op, ',');
        args >> threshold >> color >> mask >> copy;
        threshold.pop_back(), color.pop_back(), mask.pop_back(), copy.pop_back();
        unsigned operation = 6;
        for (unsigned k = 0; k < 6; ++k)
            if (op == ops[k]) operation = k;
        if (operation == 6)
        {
            EXPECT_EQ(lines[i + 1].rfind("! error", 0), 0u); // refused by the script class
            continue;
        }
        const int32_t px = std::stoi(x);
        const uint32_t side = px ? 3 : 2;
        DrawableImage* a = Make(side, side, true, px ? 0xFF000000u : 0);
        DrawableImage* b = Make(side, side, true, px ? 0xFF000000u : 0xFFFFFFFFu);
        const uint32_t count = a->Threshold(b, {0, 0, int32_t(side), int32_t(side)}, px, 0, operation,
                                            uint32_t(std::stoul(threshold, nullptr, 16)),
                                            uint32_t(std::stoul(color, nullptr, 16)),
                                            uint32_t(std::stoul(mask, nullptr, 16)), copy == "true");
        const uint32_t t = uint32_t(std::stoul(threshold, nullptr, 16)),
                       m = uint32_t(std::stoul(mask, nullptr, 16));
        if (operation == 5 && (t & ~m))
        {
            // The reference tests "not equal" against the threshold unmasked (every other operation
            // masks it): here B's white equals the masked threshold, so nothing passes.
            EXPECT_EQ(count, 0u);
            ++calls;
            continue;
        }
        EXPECT_EQ(std::to_string(count), lines[i + 1]);
        size_t line = i + 2;
        for (uint32_t xx = 0; xx < side; ++xx)
            for (uint32_t yy = 0; yy < side; ++yy, line += 2)
            {
                const uint32_t c = a->GetPixel32(int32_t(xx), int32_t(yy));
                std::ostringstream text;
                text << (c >> 24) << ", " << ((c >> 16) & 0xFF) << ", " << ((c >> 8) & 0xFF) << ", "
                     << (c & 0xFF);
                ASSERT_LT(line + 1, lines.size());
                EXPECT_EQ(text.str(), lines[line + 1]) << lines[line];
            }
        ++calls;
    }
    EXPECT_EQ(calls, 16);
}

// avm2/bitmapdata_copypixels_blend_over: a fully transparent pixel copied with mergeAlpha over every
// alpha and blue value leaves the destination as it read back before. Here a pixel of alpha 0 keeps
// its colour channels until the copy, which clears them (alpha and factor 0); the reference stores
// them premultiplied, so they read back as 0 before the copy too.
TEST_F(DrawableReplayTest, TransparentPixelMergedOverEveryAlpha)
{
    EXPECT_EQ(recordedLines("bitmapdata_copypixels_blend_over"), std::vector<std::string>{"Done"});
    DrawableImage* source = Make(1, 1, true, 0);
    int differing = 0, differingBesidesAlphaZero = 0;
    for (uint32_t blue = 0; blue < 256; ++blue)
        for (uint32_t alpha = 0; alpha < 256; ++alpha)
        {
            DrawableImage* dest = Make(1, 1, true, 0);
            dest->SetPixel32(0, 0, alpha << 24 | blue);
            const uint32_t before = dest->GetPixel32(0, 0);
            dest->CopyPixels(source, {0, 0, 1, 1}, 0, 0, nullptr, nullptr, true);
            if (dest->GetPixel32(0, 0) != before)
            {
                ++differing;
                differingBesidesAlphaZero += alpha != 0;
            }
            Images.pop_back();
        }
    EXPECT_EQ(differingBesidesAlphaZero, 0);
    EXPECT_EQ(differing, 255);
}

// avm2/bitmapdata_hittest_threshold: a 5 x 5 transparent bitmap with (2, 3) = 0xA0FFFFFF and (2, 4)
// white, tested at points (a 1 x 1 rectangle); then 3 x 3 bitmaps against each other. Only the first
// line differs: this test accepts alpha 0 at threshold 0 (alpha >= threshold), the reference's point
// test does not (its bitmap-against-bitmap test does).
TEST_F(DrawableReplayTest, HitTestThresholdsOfTheMovie)
{
    const std::vector<std::string> lines = recordedLines("bitmapdata_hittest_threshold");
    ASSERT_EQ(lines.size(), 18u);
    DrawableImage* bmd = Make(5, 5, true, 0);
    bmd->SetPixel32(2, 3, 0xA0FFFFFFu);
    bmd->SetPixel32(2, 4, 0xFFFFFFFFu);
    struct Probe
    {
        uint32_t Threshold;
        int32_t X, Y;
    } probes[] = {{0, 2, 2}, {0, 2, 4}, {0, 10, 10}, {0xA0, 2, 3}, {0xA1, 2, 3}, {0x9F, 2, 3}};
    std::vector<std::string> ours;
    for (const Probe& p : probes)
        ours.push_back(bmd->HitTestRect(0, 0, {p.X, p.Y, p.X + 1, p.Y + 1}, p.Threshold) ? "true" : "false");
    DrawableImage* clear1 = Make(3, 3, true, 0);
    DrawableImage* clear2 = Make(3, 3, true, 0);
    DrawableImage* white1 = Make(3, 3, true, 0xFFFFFFFFu);
    DrawableImage* white2 = Make(3, 3, true, 0xFFFFFFFFu);
    for (auto [first, second] :
         {std::pair{clear1, clear2}, std::pair{white1, white2}, std::pair{white1, clear1}})
        ours.push_back(first->HitTestImage(second, 0, 0, 0, 0, 0, 0) ? "true" : "false");
    for (size_t i = 0; i < ours.size(); ++i)
    {
        SCOPED_TRACE(lines[2 * i]);
        if (i == 0)
            EXPECT_EQ(ours[i], "true") << "alpha 0 >= threshold 0";
        else
            EXPECT_EQ(ours[i], lines[2 * i + 1]);
    }
}

// avm2/bitmapdata_hittest: 5 x 5 transparent bitmaps with a 3 x 3 square of alpha 0xA0 at (1, 1) and
// an opaque centre, tested against themselves, another such bitmap, rectangles and points (a point
// is a 1 x 1 rectangle); the calls the movie refuses with an error aside.
TEST_F(DrawableReplayTest, HitTestCallsOfTheMovie)
{
    const std::vector<std::string> lines = recordedLines("bitmapdata_hittest");
    ASSERT_FALSE(lines.empty());
    auto create = [&]
    {
        DrawableImage* image = Make(5, 5, true, 0);
        for (int32_t x = 1; x <= 3; ++x)
            for (int32_t y = 1; y <= 3; ++y)
                image->SetPixel32(x, y, 0xA0FFFFFFu);
        image->SetPixel32(2, 2, 0xFFFFFFFFu);
        return image;
    };
    DrawableImage* bmd = create();
    DrawableImage* other = create();
    const std::regex withImage(
        R"(// bmd\.hitTest\(new Point\((-?\d+), (-?\d+)\), (\d+), (\w+), new Point\((-?\d+), (-?\d+)\), (\d+)\))");
    const std::regex withRect(
        R"(// bmd\.hitTest\(new Point\((-?\d+), (-?\d+)\), (\d+), new (Rectangle|Point)\((-?\d+), (-?\d+)(?:, (\d+), (\d+))?\), null, 1\))");
    int calls = 0;
    for (size_t i = 0; i + 1 < lines.size(); ++i)
    {
        std::smatch m;
        auto n = [&](int k) { return int32_t(std::stoi(m[k].str())); };
        bool hit;
        if (std::regex_match(lines[i], m, withImage))
            hit = bmd->HitTestImage(m[4].str() == "bmd" ? bmd : other, n(1), n(2), n(5), n(6), uint32_t(n(3)),
                                    uint32_t(n(7)));
        else if (std::regex_match(lines[i], m, withRect))
        {
            const int32_t x = n(5), y = n(6), w = m[7].matched ? n(7) : 1, h = m[8].matched ? n(8) : 1;
            hit = bmd->HitTestRect(n(1), n(2), {x, y, x + w, y + h}, uint32_t(n(3)));
        }
        else
            continue;
        EXPECT_EQ(hit ? "true" : "false", lines[i + 1]) << lines[i];
        ++calls;
    }
    EXPECT_EQ(calls, 31);
}

// avm2/bitmapdata_colortransform_oob: a transform of a rectangle wholly outside an 8 x 8 opaque
// bitmap changes nothing (the movie traces the unchanged size).
TEST_F(DrawableReplayTest, ColorTransformOutsideTheBitmap)
{
    EXPECT_EQ(recordedLines("bitmapdata_colortransform_oob").back(), "(x=0, y=0, w=8, h=8)");
    DrawableImage* bitmap = Make(8, 8, false, 0);
    Cxform cx({1, 1, 1, 1}, {1, 1, 1, 1});
    cx.Normalize();
    bitmap->ColorTransform({9, 9, 19, 19}, cx);
    EXPECT_EQ(bitmap->GetSize(), (ImageSize{8, 8}));
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
            EXPECT_EQ(bitmap->GetPixel32(x, y), 0xFF000000u);
}

// avm2/bitmapdata_copypixels, its single-pixel part: a transparent source (0xF00E0E0E) and an
// opaque one (0x80020406 made opaque) copied with and without mergeAlpha onto opaque black and white.
// One value differs: merging the transparent source a second time blends 0x0D towards 0x0E at
// 240/255 and rounds to 0x0E; the reference blends premultiplied values and keeps 0x0D.
TEST_F(DrawableReplayTest, CopyPixelsOfSinglePixels)
{
    const std::vector<std::string> lines = recordedLines("bitmapdata_copypixels");
    ASSERT_GE(lines.size(), 17u);
    DrawableImage* white = Make(1, 1, false, 0x80FFFFFFu);
    DrawableImage* black = Make(1, 1, false, 0);
    DrawableImage* transparentSource = Make(1, 1, true, 0xF00E0E0Eu);
    DrawableImage* opaqueSource = Make(1, 1, false, 0x80020406u);
    auto hex = [](uint32_t v)
    {
        std::ostringstream text;
        text << std::hex << v;
        return text.str();
    };
    auto copy = [&](DrawableImage* dest, DrawableImage* source, bool merge)
    {
        dest->CopyPixels(source, {0, 0, 1, 1}, 0, 0, nullptr, nullptr, merge);
        return hex(dest->GetPixel32(0, 0));
    };
    EXPECT_EQ("transparentSource: " + hex(transparentSource->GetPixel32(0, 0)), lines[5]);
    EXPECT_EQ("Original pixel: " + hex(black->GetPixel32(0, 0)), lines[7]);
    EXPECT_EQ("transparent source mergeAlpha=false " + copy(black, transparentSource, false), lines[8]);
    EXPECT_EQ(copy(black, transparentSource, true), "ff0e0e0e");
    EXPECT_EQ(lines[9], "transparent source mergeAlpha=true ff0d0d0d");
    EXPECT_EQ("nontransparent source mergeAlpha=false " + copy(black, opaqueSource, false), lines[10]);
    EXPECT_EQ("nontransparent source mergeAlpha=true " + copy(black, opaqueSource, true), lines[11]);
    EXPECT_EQ("Original pixel: " + hex(white->GetPixel32(0, 0)), lines[14]);
    EXPECT_EQ("nontransparent source mergeAlpha=false " + copy(white, opaqueSource, false), lines[15]);
    EXPECT_EQ("nontransparent source mergeAlpha=true " + copy(white, opaqueSource, true), lines[16]);
}

struct Picture
{
    ImageSize Size;
    std::vector<uint32_t> Pixels; // 0xAARRGGBB
};

// A PNG file through the renderer's PNG reader.
Picture readPng(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    MemoryFile file(String(path.c_str()), bytes.data(), int(bytes.size()));
    PNGReader* reader = PNGImageFileReader::GetInstance()->CreateReader(&file);
    Picture picture;
    if (!reader) return picture;
    const ImageSize size = reader->GetSize();
    std::vector<uint8_t> rgba(size_t(size.Width) * size.Height * 4);
    ImageData data;
    data.Initialize(Image_R8G8B8A8, size.Width, size.Height, uint64_t(size.Width) * 4, rgba.data());
    auto copy = [](uint8_t* d, const uint8_t* s, uint64_t n, const ImagePalette*, void*)
    { std::memcpy(d, s, n); };
    if (reader->Decode(Image_R8G8B8A8, &data, copy, nullptr))
    {
        picture.Size = size;
        for (size_t i = 0; i < rgba.size(); i += 4)
            picture.Pixels.push_back(Color(rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]).Raw);
    }
    delete reader;
    return picture;
}

// visual/bitmapdata_copypixels_with_alpha_oob: a white 100 x 100 library bitmap on the stage; every
// frame copies 25 x 25 pixels of a black bitmap to (150, 150), through a transparent alpha bitmap, which
// is wholly outside it. After the movie's five frames the bitmap equals the expected stage under it.
TEST_F(DrawableReplayTest, CopyPixelsWithAlphaOutsideTheBitmap)
{
    const std::string folder =
        std::string(LS_CONFORMANCE_DIR) + "/visual/bitmapdata_copypixels_with_alpha_oob/";
    auto bitmap = [&](const char* file)
    {
        const Picture p = readPng(folder + file);
        EXPECT_FALSE(p.Pixels.empty()) << file;
        DrawableImage* image = Make(p.Size.Width, p.Size.Height, true, 0);
        struct Source final : DrawablePixelSource
        {
            const std::vector<uint32_t>* Values;
            size_t Position = 0;
            uint64_t GetCount() const override { return Values->size(); }
            uint32_t Next() override { return (*Values)[Position++]; }
        } source;
        source.Values = &p.Pixels;
        image->SetPixels({0, 0, int32_t(p.Size.Width), int32_t(p.Size.Height)}, &source);
        return image;
    };
    DrawableImage* white = bitmap("white_100x100.png");
    DrawableImage* black = bitmap("black_50x50.png");
    DrawableImage* transparent = bitmap("transparent_50x50.png");
    const ImageRect at{0, 0, 0, 0};
    for (int frame = 0; frame < 5; ++frame)
        white->CopyPixels(black, {0, 0, 25, 25}, 150, 150, transparent, &at, false);
    const Picture expected = readPng(folder + "output.expected.png");
    ASSERT_GE(expected.Size.Width, 100u);
    ASSERT_GE(expected.Size.Height, 100u);
    int differing = 0;
    for (uint32_t y = 0; y < 100; ++y)
        for (uint32_t x = 0; x < 100; ++x)
            differing +=
                white->GetPixel32(int32_t(x), int32_t(y)) != expected.Pixels[y * expected.Size.Width + x];
    EXPECT_EQ(differing, 0) << "tolerance 0";
}

// avm2/bitmapdata_setvector: setVector calls on a 3 x 3 transparent bitmap (the rectangle clamped to
// the bitmap, as the operation does), each followed by all its pixels. Left out: the calls the movie
// refuses (null arguments) and a rectangle at x = 2^32, whose conversion is the script class's. One
// differs: a vector one value short fills the pixels it has before reporting the shortage; the
// reference refuses it before writing any.
TEST_F(DrawableReplayTest, SetVectorCallsOfTheMovie)
{
    const std::vector<std::string> lines = recordedLines("bitmapdata_setvector");
    ASSERT_EQ(lines.size(), 27u);
    DrawableImage* bitmap = Make(3, 3, true, 0);
    const std::regex call(
        R"(// bData\.setVector\(\(x=(-?\d+), y=(-?\d+), w=(\d+), h=(\d+)\), \[([\d,]*)\]\);)");
    auto numbers = [](const std::string& text)
    {
        std::vector<uint32_t> out;
        std::istringstream in(text);
        for (std::string v; std::getline(in, v, ',');)
            out.push_back(uint32_t(std::stoul(v)));
        return out;
    };
    auto all = [&]
    {
        std::string out = "Bitmap: [";
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 3; ++x)
                out += (x || y ? "," : "") + std::to_string(bitmap->GetPixel32(x, y));
        return out + "]";
    };
    int calls = 0;
    for (size_t i = 0; i + 1 < lines.size(); ++i)
    {
        std::smatch m;
        if (!std::regex_match(lines[i], m, call) || m[1].str().size() > 9) continue;
        SCOPED_TRACE(lines[i]);
        const int32_t x = std::stoi(m[1].str()), y = std::stoi(m[2].str());
        const int32_t w = std::stoi(m[3].str()), h = std::stoi(m[4].str());
        const std::vector<uint32_t> values = numbers(m[5].str());
        struct Source final : DrawablePixelSource
        {
            const std::vector<uint32_t>* Values;
            size_t Position = 0;
            uint64_t GetCount() const override { return Values->size(); }
            uint32_t Next() override { return (*Values)[Position++]; }
        } source;
        source.Values = &values;
        const bool complete = bitmap->SetPixels({x, y, x + w, y + h}, &source);
        if (lines[i + 1].rfind("Error: RangeError", 0) == 0)
        {
            EXPECT_FALSE(complete);
            EXPECT_EQ(source.Position, values.size()) << "the pixels it has are written";
        }
        else
            EXPECT_EQ(all(), lines[i + 1]);
        ++calls;
    }
    EXPECT_EQ(calls, 5);
}

// avm2/bitmapdata_copypixels, its printed images (rows of getPixel32 in hexadecimal). A 5 x 5 image
// of 0x45112233 takes a 2 x 2 merge of 0x22445566 at its corner and one pixel of 0x80AABBCC at (4, 4);
// the alphas agree, the colour channels differ by the reference's premultiplied storage (its fill reads
// back as 0x45122134) by at most 4. Then an opaque source copied through an alpha bitmap whose corner
// is opaque: exact.
TEST_F(DrawableReplayTest, CopyPixelsImagesOfTheMovie)
{
    const std::vector<std::string> lines = recordedLines("bitmapdata_copypixels");
    ASSERT_EQ(lines.size(), 23u);
    auto rows = [](DrawableImage* image)
    {
        std::vector<std::string> out;
        for (int32_t y = 0; y < 5; ++y)
        {
            std::ostringstream text;
            for (int32_t x = 0; x < 5; ++x)
                text << std::hex << image->GetPixel32(x, y) << " ";
            out.push_back(text.str());
        }
        return out;
    };

    DrawableImage* a = Make(5, 5, true, 0x45112233u);
    DrawableImage* b = Make(5, 5, true, 0x22445566u);
    DrawableImage* c = Make(5, 5, true, 0x80AABBCCu);
    a->CopyPixels(b, {0, 0, 2, 2}, 0, 0, nullptr, nullptr, true);
    a->CopyPixels(c, {0, 0, 1, 1}, 4, 4, nullptr, nullptr, false);
    const std::vector<std::string> ours = rows(a);
    for (int y = 0; y < 5; ++y)
    {
        std::istringstream mine(ours[y]), theirs(lines[y]);
        for (int x = 0; x < 5; ++x)
        {
            std::string p, q;
            mine >> p, theirs >> q;
            const uint32_t u = uint32_t(std::stoul(p, nullptr, 16)), v = uint32_t(std::stoul(q, nullptr, 16));
            EXPECT_EQ(u >> 24, v >> 24) << x << "," << y;
            for (int shift = 0; shift < 24; shift += 8)
                EXPECT_LE(std::abs(int((u >> shift) & 0xFF) - int((v >> shift) & 0xFF)), 4) << x << "," << y;
        }
    }

    DrawableImage* dest = Make(5, 5, true, 0);
    DrawableImage* source = Make(5, 5, false, 0x800000u);
    DrawableImage* alpha = Make(5, 5, true, 0xFF112233u);
    alpha->FillRect({3, 3, 5, 5}, 0xAABBCCDDu);
    const ImageRect corner{0, 0, 0, 0};
    dest->CopyPixels(source, {0, 0, 2, 2}, 0, 0, alpha, &corner, true);
    EXPECT_EQ(lines[17], "Copy with alphaPoint=undefined:");
    EXPECT_EQ(rows(dest), std::vector<std::string>(lines.begin() + 18, lines.end()));
}

} // namespace
