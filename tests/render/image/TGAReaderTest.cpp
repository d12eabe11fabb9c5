// The TGA reader and the reader registry: the header test, row orders, formats and colour maps, and
// detection across the registered readers.
#include "kernel/MemoryFile.h"
#include "render/image/ImageFileHandlerRegistry.h"
#include "render/image/JPEGFileHandler.h"
#include "render/image/PNGFileHandler.h"
#include "render/image/RawImage.h"
#include "render/image/TGAFileHandler.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/JpegTestSupport.h"
#include "tests/render/TgaTestSupport.h"

#include <cstring>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using LsTest::BuildTga;
using LsTest::TgaLayout;

namespace
{

// Serves as the row callback for Decode. It copies bytes unconverted and ignores the palette, so
// decoded rows keep the source's own format and colour-map indices stay indices.
void copyRow(uint8_t* dst, const uint8_t* src, uint64_t bytes, const ImagePalette*, void*)
{
    std::memcpy(dst, src, size_t(bytes));
}

class TGARead : public LsTest::KernelFixture
{
protected:
    // Decoded rows (width x bytes per pixel each), or empty when reading fails.
    static std::vector<uint8_t> decode(const std::vector<uint8_t>& bytes, uint32_t format,
                                       uint32_t* sourceFormat, Ptr<RawImage>* keep = nullptr)
    {
        // Declared ahead of the source, so the file is still alive while Decode runs and is
        // destroyed after the source.
        MemoryFile file(String("t.tga"), bytes.data(), int(bytes.size()));
        ImageCreateArgs args;
        args.Format = format;
        Ptr<ImageSource> source;
        source.Adopt(TgaImageFileReader::GetInstance()->Read(&file, args));
        // On a failed read *sourceFormat is left as the caller set it, and the empty vector is the
        // sign of failure.
        if (!source) return {};
        *sourceFormat = source->GetFormat();
        Ptr<RawImage> image;
        // The image takes the source's own format and size, which is what lets copyRow be a plain
        // byte copy.
        image.Adopt(RawImage::Create(source->GetFormat(), 1, source->GetSize(), 0));
        if (!image || !source->Decode(&image->GetImageData(), copyRow, nullptr)) return {};
        ImagePlane plane;
        image->GetImageData().GetPlane(0, &plane);
        // Bytes per pixel: 24 bits give 3, and 8-bit indices give 1.
        const uint32_t bpp = ImageData::GetFormatBitsPerPixel(source->GetFormat()) / 8;
        std::vector<uint8_t> rows;
        // Rows start Pitch bytes apart, which may be more than the pixels fill, so each row
        // contributes just Width x bpp bytes and padding never reaches the comparison.
        for (uint32_t y = 0; y < plane.Height; ++y)
            rows.insert(rows.end(), plane.pData + y * plane.Pitch,
                        plane.pData + y * plane.Pitch + plane.Width * bpp);
        // Shares the image with the caller, so that its palette can still be inspected after this
        // function returns.
        if (keep) *keep = image;
        return rows;
    }
    // Runs the header test alone, without creating a source or decoding any pixels.
    static bool match(const std::vector<uint8_t>& bytes)
    {
        MemoryFile file(String("t.tga"), bytes.data(), int(bytes.size()));
        return TgaImageFileReader::GetInstance()->MatchFormat(&file, nullptr, 0);
    }
};

TEST_F(TGARead, MatchTest)
{
    TgaLayout plain;
    // The default layout is 2 x 2 at 24 bits, so 12 bytes are exactly the pixels it needs.
    plain.Pixels = std::vector<uint8_t>(12, 9);
    const std::vector<uint8_t> good = BuildTga(plain);
    EXPECT_TRUE(match(good));
    std::vector<uint8_t> rle = good;
    // Byte 2 of a TGA header is the image type. Type 10 is true colour with run-length encoding,
    // while the rest of the file stays as it was.
    rle[2] = 10;
    EXPECT_FALSE(match(rle)); // run-length encoded
    // One byte less, leaving 11 of the 12 pixel bytes, is enough for the length check to say no.
    std::vector<uint8_t> shortFile(good.begin(), good.end() - 1);
    EXPECT_FALSE(match(shortFile));
    TgaLayout withId = plain;
    withId.Id = {1, 2, 3};
    withId.Pixels.resize(9); // the id's bytes count towards the length: 3 short of the pixels
    EXPECT_TRUE(match(BuildTga(withId)));
    std::vector<uint8_t> interleaved = good;
    // Byte 17 is the descriptor, the last of the 18 header bytes. Its top two bits give the
    // interleaving, and 0x40 sets one of them.
    interleaved[17] = 0x40;
    EXPECT_FALSE(match(interleaved));
    // 65535 x 65535 x 32 bits wraps 32-bit arithmetic to a small size.
    TgaLayout huge;
    huge.Width = huge.Height = 65535;
    huge.Depth = 32;
    // The pixels would need 65535 x 65535 x 4 = 17,179,344,900 bytes. Kept in a signed 32-bit
    // number that becomes -524284, which even these 64 bytes would satisfy.
    huge.Pixels = std::vector<uint8_t>(64);
    EXPECT_FALSE(match(BuildTga(huge)));
}

TEST_F(TGARead, LayoutsAndFormats)
{
    struct Case
    {
        const char* Name;
        // In order: image type, depth, width, height, descriptor byte (0x20 means top-down), id
        // bytes, bits per map entry, map bytes, pixel bytes.
        TgaLayout Layout;
        // The format requested through ImageCreateArgs. With 0 the source picks one from the depth
        // or the map's entry size, so a colour-mapped file is expanded unless Image_P8 is asked
        // for.
        uint32_t Asked;
        uint32_t Format;
        // Expected bytes in the resulting format. Stored pixels are blue first, so 1, 2, 3, 4 read
        // as RGBA becomes 3, 2, 1, 4. The 16-bit pixel 0x7FFF has its three 5-bit channels full
        // and its top bit clear, yet alpha is expected to be 255.
        std::vector<uint8_t> Rows;
    };
    const Case cases[] = {
        // Bottom-up: the first stored row is image row 1.
        {"24-bit bottom-up",
         {2, 24, 1, 2, 0, {}, 0, {}, {1, 2, 3, 4, 5, 6}},
         0,
         Image_B8G8R8,
         {4, 5, 6, 1, 2, 3}},
        {"24-bit top-down",
         {2, 24, 1, 2, 0x20, {}, 0, {}, {1, 2, 3, 4, 5, 6}},
         0,
         Image_B8G8R8,
         {1, 2, 3, 4, 5, 6}},
        {"32-bit", {2, 32, 1, 1, 0x20, {}, 0, {}, {1, 2, 3, 4}}, 0, Image_B8G8R8A8, {1, 2, 3, 4}},
        {"32-bit as RGBA", {2, 32, 1, 1, 0x20, {}, 0, {}, {1, 2, 3, 4}}, 1, Image_R8G8B8A8, {3, 2, 1, 4}},
        {"16-bit", {2, 16, 1, 1, 0x20, {}, 0, {}, {0xFF, 0x7F}}, 0, Image_R8G8B8A8, {255, 255, 255, 255}},
        {"grey", {3, 8, 2, 1, 0x20, {}, 0, {}, {7, 9}}, 0, Image_B8G8R8, {7, 7, 7, 9, 9, 9}},
        // Colour-mapped with 24-bit entries: format 4; index 2 is past the map: transparent black.
        {"colour-mapped",
         {1, 8, 3, 1, 0x20, {}, 24, {10, 20, 30, 40, 50, 60}, {1, 0, 2}},
         0,
         Image_B8G8R8,
         {40, 50, 60, 10, 20, 30, 0, 0, 0}},
        {"colour-mapped, 32-bit entries",
         {1, 8, 1, 1, 0x20, {5}, 32, {10, 20, 30, 40}, {0}},
         0,
         Image_B8G8R8A8,
         {10, 20, 30, 40}},
        {"colour-mapped kept as indices",
         {1, 8, 2, 1, 0x20, {}, 24, {10, 20, 30}, {0, 1}},
         Image_P8,
         Image_P8,
         {0, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> bytes = BuildTga(c.Layout);
        EXPECT_TRUE(match(bytes));
        uint32_t format = 0;
        Ptr<RawImage> image;
        // A failed decode returns an empty vector, which matches no case's rows, so failure shows
        // up here too.
        EXPECT_EQ(decode(bytes, c.Asked, &format, &image), c.Rows);
        EXPECT_EQ(format, c.Format);
        if (c.Format == Image_P8)
        {
            // The image keeps the colour map.
            const ImagePalette* palette = image->GetImageData().pPalette;
            ASSERT_TRUE(palette);
            // Three map bytes at 24 bits make one entry. Pixel index 1 lies past it and is still
            // kept as stored.
            EXPECT_EQ(palette->GetColorCount(), 1u);
            // The map bytes 10, 20, 30 are blue, green and red, or 0x0A, 0x14 and 0x1E. The entry
            // has no alpha of its own, so the top byte is filled with 0xFF.
            EXPECT_EQ(palette->GetColors()[0].Raw, 0xFF1E140Au);
        }
    }
}

TEST_F(TGARead, BadHeadersAndShortDataFail)
{
    TgaLayout wide;
    wide.Width = 20000;
    wide.Height = 1;
    wide.Pixels = std::vector<uint8_t>(60000);
    uint32_t format = 0;
    EXPECT_FALSE(decode(BuildTga(wide), 0, &format).empty()); // a long strip loads
    TgaLayout huge;
    huge.Width = 65535;
    // 65535 x 4096 is 268,431,360 pixels, and this extra row brings it to 268,496,895.
    huge.Height = 4097; // one row past the pixel budget
    EXPECT_TRUE(decode(BuildTga(huge), 0, &format).empty());
    TgaLayout cut;
    cut.Pixels = {1, 2, 3};
    EXPECT_TRUE(decode(BuildTga(cut), 0, &format).empty());
    TgaLayout noEntries;
    noEntries.ImageType = 1;
    noEntries.Depth = 8;
    // Four index bytes are all that 2 x 2 pixels at 8 bits need, so the missing map is what makes
    // the read fail.
    noEntries.Pixels = {0, 0, 0, 0};
    EXPECT_TRUE(decode(BuildTga(noEntries), 0, &format).empty()); // colour-mapped without entry bytes
}

TEST_F(TGARead, RegistryDetectsAndReads)
{
    ImageFileHandlerRegistry registry;
    registry.AddHandler(TgaImageFileReader::GetInstance());
    registry.AddHandler(JpegImageFileReader::GetInstance());
    registry.AddHandler(PNGImageFileReader::GetInstance());
    registry.AddHandler(nullptr);
    registry.AddHandler(JpegImageFileReader::GetInstance()); // a listed format: no change
    // Five calls leave three readers: the null and the repeated JPEG reader add nothing.
    EXPECT_EQ(registry.GetReaderCount(), 3u);
    EXPECT_EQ(registry.GetReader(ImageFile_JPEG), JpegImageFileReader::GetInstance());
    EXPECT_EQ(registry.GetReader(ImageFile_DDS), nullptr);
    // The constructor does not check for duplicates.
    ImageFileHandlerRegistry listed{TgaImageFileReader::GetInstance(), nullptr,
                                    TgaImageFileReader::GetInstance()};
    // The null is dropped here as well, but both copies of the TGA reader stay.
    EXPECT_EQ(listed.GetReaderCount(), 2u);

    TgaLayout tga;
    tga.Pixels = std::vector<uint8_t>(12, 3);
    const std::vector<uint8_t> jpeg = LsTest::EncodeJpeg(LsTest::GradientPixels(4, 4));
    const std::vector<uint8_t> junk = {1, 2, 3};
    struct Case
    {
        std::vector<uint8_t> Bytes;
        // 1 is the result when no reader recognises the bytes, as with the junk case.
        uint32_t Format;
        ImageSize Size;
    };
    const Case cases[] = {
        {BuildTga(tga), ImageFile_TGA, {2, 2}}, {jpeg, ImageFile_JPEG, {4, 4}}, {junk, 1, {}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Format);
        MemoryFile file(String("f"), c.Bytes.data(), int(c.Bytes.size()));
        // Starts out non-null, so the junk case also proves that DetectFormat clears the pointer
        // when nothing matches.
        ImageFileReader* reader = JpegImageFileReader::GetInstance();
        EXPECT_EQ(registry.DetectFormat(&reader, &file, nullptr, 0), c.Format);
        EXPECT_EQ(reader ? reader->GetFormat() : 1u, c.Format);
        // Detection has to leave the file at its start, because ReadImage below reads from the
        // same file object.
        EXPECT_EQ(file.Tell(), 0);
        ImageCreateArgs args;
        args.Use = ImageUse_MapSimThread; // decoded now, into a raw image
        Ptr<Image> image;
        image.Adopt(registry.ReadImage(&file, args));
        EXPECT_EQ(image != nullptr, c.Format != 1);
        if (image)
        {
            EXPECT_EQ(image->GetSize(), c.Size);
        }
    }
}

} // namespace
