// Lossless bitmap sources, the unpremultiply row filter and JPEG-with-alpha images: pixel layouts,
// row padding, colour tables, the filter's arithmetic at its edges, repeated decodes and bad data.
#include "fx/load/BitmapImages.h"
#include "kernel/MemoryFile.h"
#include "render/image/JPEGFileHandler.h"
#include "render/image/RawImage.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/CpuTextureManager.h"
#include "tests/render/JpegTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using Render::ImageSize;
using Render::RawImage;

namespace
{

void copyRow(uint8_t* dst, const uint8_t* src, uint64_t bytes, const Render::ImagePalette*, void*)
{
    std::memcpy(dst, src, size_t(bytes));
}

class BitmapImages : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Zlib.Adopt(new ZlibSupport());
    }
    void TearDown() override
    {
        Zlib.Clear();
        KernelFixture::TearDown();
    }

    // Packed rows of an image decoded into format; `ok` tells whether the decode succeeded. The
    // target starts filled with 0xAB so rows left unwritten show.
    static std::vector<uint8_t> decode(const Render::ImageBase& source, uint32_t format, bool* ok)
    {
        const ImageSize size = source.GetSize();
        Ptr<RawImage> image;
        image.Adopt(RawImage::Create(format, 1, size, 0));
        Render::ImagePlane plane;
        image->GetImageData().GetPlane(0, &plane);
        std::memset(plane.pData, 0xAB, size_t(plane.Pitch * plane.Height));
        *ok = source.Decode(&image->GetImageData(), copyRow, nullptr);
        const uint32_t bpp = Render::ImageData::GetFormatBitsPerPixel(format) / 8;
        std::vector<uint8_t> rows;
        for (uint32_t y = 0; y < plane.Height; ++y)
            rows.insert(rows.end(), plane.pData + y * plane.Pitch,
                        plane.pData + y * plane.Pitch + plane.Width * bpp);
        return rows;
    }

    std::vector<uint8_t> lossless(LosslessKind kind, uint32_t destFormat, ImageSize size, uint32_t tableSize,
                                  const std::vector<uint8_t>& raw, bool* ok, bool compress = true)
    {
        const std::vector<uint8_t> data = compress ? LsTest::Compress(raw) : raw;
        MemoryFile file(String("l.swf"), data.data(), int(data.size()));
        Ptr<LosslessFileImageSource> source;
        source.Adopt(new LosslessFileImageSource(Zlib.GetPtr(), &file, size, kind, destFormat, tableSize,
                                                 data.size()));
        return decode(*source, destFormat, ok);
    }

    Ptr<ZlibSupport> Zlib;
};

TEST_F(BitmapImages, RowFilterArithmetic)
{
    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Argb; // one pixel, premultiplied {a, r, g, b}
        std::vector<uint8_t> Rgba;
    };
    const Case cases[] = {
        // Alone in a transparent border: sums 10 and 8, 8 x 256 / 10 = 204.
        {"nearly transparent", {10, 8, 8, 8}, {204, 204, 204, 10}},
        {"half alpha", {128, 200, 64, 0}, {255, 127, 0, 128}},
        {"opaque", {255, 1, 2, 3}, {1, 2, 3, 255}},
        {"transparent among transparent", {0, 50, 60, 70}, {50, 60, 70, 0}},
        {"alpha 16 takes the division", {16, 16, 8, 0}, {255, 127, 0, 16}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        bool ok = false;
        EXPECT_EQ(lossless(LosslessKind::Argb32, Render::Image_R8G8B8A8, {1, 1}, 0, c.Argb, &ok), c.Rgba);
        EXPECT_TRUE(ok);
    }
    // A transparent pixel next to opaque ones takes their colour.
    bool ok = false;
    EXPECT_EQ(
        lossless(LosslessKind::Argb32, Render::Image_R8G8B8A8, {2, 1}, 0, {255, 100, 0, 0, 0, 0, 0, 0}, &ok),
        std::vector<uint8_t>({100, 0, 0, 255, 100, 0, 0, 0}));
}

TEST_F(BitmapImages, LayoutsAndPadding)
{
    struct Case
    {
        const char* Name;
        LosslessKind Kind;
        uint32_t Format;
        ImageSize Size;
        uint32_t Table;
        std::vector<uint8_t> Raw;
        std::vector<uint8_t> Pixels;
    };
    const Case cases[] = {
        // 3 indices per row padded to 4; index 3 is past the 3-entry table: black.
        {"colour-mapped RGB",
         LosslessKind::ColormapRgb,
         Render::Image_R8G8B8,
         {3, 2},
         3,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 0xEE, 2, 3, 0, 0xEE},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 7, 8, 9, 0, 0, 0, 1, 2, 3}},
        // One 16-bit pixel per row padded to 4 bytes; 1F 7C is (248, 0, 248).
        {"15-bit",
         LosslessKind::Rgb15,
         Render::Image_R8G8B8A8,
         {1, 2},
         0,
         {0x1F, 0x7C, 0xEE, 0xEE, 0xE0, 0x03, 0, 0},
         {248, 0, 248, 255, 0, 248, 0, 255}},
        {"32-bit", LosslessKind::Rgb32, Render::Image_R8G8B8, {1, 1}, 0, {0x77, 1, 2, 3}, {1, 2, 3}},
        // Index 1 is past the 1-entry table: transparent black, which the filter then colours from
        // its opaque neighbour.
        {"colour-mapped RGBA",
         LosslessKind::ColormapRgba,
         Render::Image_R8G8B8A8,
         {2, 1},
         1,
         {10, 20, 30, 255, 0, 1, 0xEE, 0xEE},
         {10, 20, 30, 255, 10, 20, 30, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        bool ok = false;
        const std::vector<uint8_t> pixels = lossless(c.Kind, c.Format, c.Size, c.Table, c.Raw, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(pixels, c.Pixels);
    }
}

TEST_F(BitmapImages, BadDataFailsWithoutWritingUninitialisedRows)
{
    const std::vector<uint8_t> untouched(3 * 4, 0xAB);
    bool ok = true;
    // Two table entries stated, one and a half given: no row is written.
    EXPECT_EQ(lossless(LosslessKind::ColormapRgb, Render::Image_R8G8B8, {1, 4}, 2, {1, 2, 3, 4, 5}, &ok),
              untouched);
    EXPECT_FALSE(ok);
    std::vector<uint8_t> z = LsTest::Compress(std::vector<uint8_t>(64, 7));
    z.resize(z.size() / 2);
    lossless(LosslessKind::Rgb32, Render::Image_R8G8B8A8, {4, 4}, 0, z, &ok, false);
    EXPECT_FALSE(ok);
    lossless(LosslessKind::Argb32, Render::Image_R8G8B8A8, {2, 2}, 0, {1, 2, 3}, &ok);
    EXPECT_FALSE(ok);
    lossless(LosslessKind(9), Render::Image_R8G8B8A8, {1, 1}, 0, {1, 2, 3, 4}, &ok);
    EXPECT_FALSE(ok);
    // A 65535-wide header makes no image and costs no pixel memory.
    const std::vector<uint8_t> data = LsTest::Compress({1, 2, 3, 4});
    MemoryFile file(String("l.swf"), data.data(), int(data.size()));
    Ptr<LosslessFileImageSource> source;
    source.Adopt(new LosslessFileImageSource(Zlib.GetPtr(), &file, {65535, 65535}, LosslessKind::Argb32,
                                             Render::Image_R8G8B8A8, 0, data.size()));
    Render::ImageCreateArgs args;
    args.Use = Render::ImageUse_MapSimThread;
    EXPECT_EQ(source->CreateImage(args), nullptr);
}

TEST_F(BitmapImages, MemorySourceDecodesTwice)
{
    const std::vector<uint8_t> data = LsTest::Compress({255, 1, 2, 3, 128, 64, 64, 64});
    MemoryFile file(String("l.swf"), data.data(), int(data.size()));
    Ptr<LosslessFileImageSource> source;
    source.Adopt(new LosslessFileImageSource(Zlib.GetPtr(), &file, {2, 1}, LosslessKind::Argb32,
                                             Render::Image_R8G8B8A8, 0, data.size()));
    // No texture manager and no mapping: the image must stay decodable, so the bytes are kept.
    Ptr<Render::Image> image;
    image.Adopt(source->CreateImage(Render::ImageCreateArgs()));
    ASSERT_TRUE(dynamic_cast<LosslessMemoryImageSource*>(image.GetPtr()));
    const std::vector<uint8_t> expected = {1, 2, 3, 255, 127, 127, 127, 128};
    for (int pass = 0; pass < 2; ++pass)
    {
        bool ok = false;
        EXPECT_EQ(decode(*image, Render::Image_R8G8B8A8, &ok), expected);
        EXPECT_TRUE(ok);
    }
}

TEST_F(BitmapImages, JpegWithAlpha)
{
    const LsTest::RgbPixels pixels = LsTest::GradientPixels(6, 3);
    const std::vector<uint8_t> jpeg = LsTest::EncodeJpeg(pixels);
    const std::vector<uint8_t> rgb = LsTest::DecodeJpegPlain(jpeg).Bytes;
    auto make = [&](const std::vector<uint8_t>& alpha, uint32_t offset)
    {
        std::vector<uint8_t> payload = jpeg;
        payload.insert(payload.end(), alpha.begin(), alpha.end());
        MemoryFile file(String("j.swf"), payload.data(), int(payload.size()));
        Ptr<JpegAlphaImage> image;
        image.Adopt(new JpegAlphaImage(Zlib.GetPtr(), Render::JpegImageFileReader::GetInstance(), offset,
                                       Render::Image_R8G8B8A8, &file, payload.size()));
        return image;
    };

    Ptr<JpegAlphaImage> opaque = make(LsTest::Compress(std::vector<uint8_t>(18, 255)), uint32_t(jpeg.size()));
    ASSERT_TRUE(opaque->IsValid());
    EXPECT_EQ(opaque->GetSize(), (ImageSize{6, 3}));
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < rgb.size(); i += 3)
        expected.insert(expected.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    bool ok = false;
    EXPECT_EQ(decode(*opaque, Render::Image_R8G8B8A8, &ok), expected);
    EXPECT_TRUE(ok);
    // Its texture is made from a decode and kept for its manager; another manager gets its own.
    for (int round = 0; round < 2; ++round)
    {
        Ptr<LsTest::CpuTextureManager> manager;
        manager.Adopt(new LsTest::CpuTextureManager());
        auto* t = static_cast<LsTest::CpuTexture*>(opaque->GetTexture(manager.GetPtr()));
        ASSERT_TRUE(t);
        Render::ImagePlane tp;
        ASSERT_TRUE(t->Pixels->GetImageData().GetPlane(0, &tp));
        for (uint32_t y = 0; y < 3; ++y)
            EXPECT_EQ(std::memcmp(tp.pData + y * tp.Pitch, &expected[y * 24], 24), 0);
        EXPECT_EQ(opaque->GetTexture(manager.GetPtr()), t);
    }

    // Alpha ending part-way through the last row: the rest of that row is 0.
    Ptr<JpegAlphaImage> cut = make(LsTest::Compress(std::vector<uint8_t>(14, 255)), uint32_t(jpeg.size()));
    const std::vector<uint8_t> rows = decode(*cut, Render::Image_R8G8B8A8, &ok);
    EXPECT_TRUE(ok);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(rows[(12 + k) * 4 + 3], k < 2 ? 255 : 0) << k;

    // No alpha for a whole row, an offset past the payload, a JPEG cut short of its header.
    decode(*make(LsTest::Compress(std::vector<uint8_t>(6, 255)), uint32_t(jpeg.size())),
           Render::Image_R8G8B8A8, &ok);
    EXPECT_FALSE(ok);
    Ptr<JpegAlphaImage> past = make({}, uint32_t(jpeg.size()) + 100);
    EXPECT_FALSE(past->IsValid());
    EXPECT_FALSE(past->Decode(nullptr, copyRow, nullptr));
    EXPECT_FALSE(make({}, 20)->IsValid());
}

} // namespace
