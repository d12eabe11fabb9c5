// Image sources: the scanline buffer's sizing, the row conversions, header probes, memory-buffer images
// and the retention test of file sources.
#include "render/image/ImageSource.h"
#include "render/image/RawImage.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/kernel/RecordingFile.h"
#include "tests/render/CpuTextureManager.h"

#include <cstring>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

class ScanlineBuffer : public LsTest::KernelFixture
{
};

// One block holds the row as read and, behind it, the converted row. The caller's memory is used
// when both fit, otherwise the buffer allocates its own.
TEST_F(ScanlineBuffer, SizesRowsAndConvertedRows)
{
    alignas(16) uint8_t block[4096];
    struct Case
    {
        uint32_t Source, Width, Dest;
        uint64_t ReadSize, DestBytes, ConvertedAt;
        bool OwnsBlock, Valid;
    };
    // The converted row starts at the next multiple of 16 strictly above the read size: 300 gives
    // 304, and 8000, itself a multiple, gives 8016. The total is that offset plus the converted
    // bytes, 304 + 400 = 704 or 8016 + 6000 = 14,016, and is held against the 4096 bytes of block.
    const Case cases[] = {
        {Image_R8G8B8, 100, Image_R8G8B8A8, 300, 400, 304, false, true},    // 704 bytes fit the caller's
        {Image_R8G8B8A8, 2000, Image_R8G8B8, 8000, 6000, 8016, true, true}, // 14,016 bytes: allocated
        {Image_R8G8B8A8, 50, 0, 200, 0, 0, false, true},                    // equal formats: no conversion
        {Image_A8, 10, Image_X1R5G5B5, 10, 20, 0, false, false},            // no conversion for the pair
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Width);
        ImageScanlineBuffer b(c.Source, c.Width, c.Dest, block, sizeof(block));
        EXPECT_EQ(b.IsValid(), c.Valid);
        // The sizes in the table's invalid row are not compared; an invalid buffer is only asked
        // whether it is valid.
        if (!c.Valid) continue;
        EXPECT_EQ(b.GetReadSize(), c.ReadSize);
        EXPECT_EQ(b.GetDestBytes(), c.DestBytes);
        EXPECT_EQ(b.OwnsBuffer(), c.OwnsBlock);
        // The data pointer is the caller's block exactly when nothing was allocated.
        EXPECT_EQ(b.GetData() == block, !c.OwnsBlock);
        // An offset of 0 in the table means there is no converted row, and the pointer must be
        // null.
        if (c.ConvertedAt)
            EXPECT_EQ(b.GetConverted() - b.GetData(), int64_t(c.ConvertedAt));
        else
            EXPECT_EQ(b.GetConverted(), nullptr);
    }
}

// A copy function that also records the row it was handed. The argument must point to a
// std::vector<uint8_t>, whose old contents are replaced, so only the latest row is kept.
void collect(uint8_t* dst, const uint8_t* src, uint64_t bytes, const ImagePalette*, void* arg)
{
    auto* out = static_cast<std::vector<uint8_t>*>(arg);
    out->assign(src, src + bytes);
    std::memcpy(dst, src, size_t(bytes));
}

TEST_F(ScanlineBuffer, StoresRowsThroughTheConversion)
{
    alignas(16) uint8_t block[4096];
    // Two pixels of 3 bytes are read and become 8 converted bytes, which is the size of dest
    // below.
    ImageScanlineBuffer b(Image_R8G8B8, 2, Image_B8G8R8A8, block, sizeof(block));
    const uint8_t row[] = {1, 2, 3, 4, 5, 6};
    std::memcpy(b.GetData(), row, 6);
    uint8_t dest[8] = {};
    std::vector<uint8_t> seen;
    b.StoreScanline(dest, nullptr, collect, &seen);
    // The copy function must be given the converted row, not the one read: 1, 2, 3 arrives as 3,
    // 2, 1 with an alpha of 255.
    EXPECT_EQ(seen, (std::vector<uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));
}

TEST(ScanlineConversions, EachPixelOfTheTable)
{
    // Raw storage for a palette: 8 header bytes followed by 4 bytes per colour. The block is
    // aligned because it is accessed as an ImagePalette.
    alignas(8) uint8_t paletteBlock[8 + 4 * 2];
    auto* palette = reinterpret_cast<ImagePalette*>(paletteBlock);
    // A palette without alpha is built by hand: count 2, no alpha flag.
    std::memset(paletteBlock, 0, sizeof(paletteBlock));
    // The count is the third 16-bit word, at byte 4. The test writes the header directly, so it
    // has to follow any change to that layout.
    reinterpret_cast<uint16_t*>(paletteBlock)[2] = 2;
    palette->GetColors()[0] = Color(0x80102030);
    palette->GetColors()[1] = Color(0xFF0A0B0C);

    struct Case
    {
        uint32_t From, To;
        std::vector<uint8_t> In, Out;
        bool UsePalette;
    };
    // The two bytes of a format 21 pixel form a little-endian word with five bits per channel:
    // 0x7FFF is white, and 0x001F sets only the lowest five bits, which are blue. The one byte of
    // format 100 is a palette index, so index 0 yields 0x10, 0x20, 0x30 and alpha 0x80 from the
    // colour 0x80102030.
    const Case cases[] = {
        {1, 2, {1, 2, 3, 4}, {3, 2, 1, 4}, false},
        {1, 3, {1, 2, 3, 4}, {1, 2, 3}, false},
        {1, 4, {1, 2, 3, 4}, {3, 2, 1}, false},
        {2, 9, {1, 2, 3, 4}, {4}, false},
        {3, 9, {10, 20, 31, 0}, {20}, false}, // 61 / 3, rounded down
        {4, 1, {1, 2, 3}, {3, 2, 1, 255}, false},
        {9, 1, {0x80}, {255, 255, 255, 0x80}, false},
        {9, 4, {7}, {7, 7, 7}, false},
        {21, 1, {0xFF, 0x7F}, {255, 255, 255, 255}, false},
        {21, 1, {0x1F, 0x00}, {0, 0, 255, 255}, false},
        {100, 1, {0}, {0x10, 0x20, 0x30, 0x80}, true},
        {100, 2, {1}, {0x0C, 0x0B, 0x0A, 0xFF}, true},
        {100, 9, {0}, {0x20}, true}, // no alpha flag: the average of the colour
        {101, 2, {9}, {9, 9, 9, 255}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.From * 1000 + c.To);
        // The destination format comes first in the lookup, the reverse of the table's order.
        CopyScanlineFunc f = FindScanlineConvertFunc(c.To, c.From);
        ASSERT_TRUE(f);
        // Four extra marker bytes let the test see a write just past the expected pixels.
        std::vector<uint8_t> out(c.Out.size() + 4, 0xEE);
        // The length counts source bytes. The row from format 3 has a fourth input byte that is
        // not part of the pixel, so 3 is passed for it.
        f(out.data(), c.In.data(), c.From == 3 ? 3 : c.In.size(), c.UsePalette ? palette : nullptr, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.Out.size()), c.Out);
        EXPECT_EQ(out[c.Out.size()], 0xEE); // nothing written past the pixels
    }
    // Pairs not in the table: none found, the plain copy from the general lookup.
    EXPECT_EQ(FindScanlineConvertFunc(Image_X1R5G5B5, Image_A8), nullptr);
    EXPECT_EQ(GetScanlineConvertFunc(Image_X1R5G5B5, Image_A8), CopyScanlineDefault);
    // Equal formats need no conversion, and the general lookup answers with the plain copy here
    // too.
    EXPECT_EQ(GetScanlineConvertFunc(Image_R8G8B8, Image_R8G8B8), CopyScanlineDefault);
}

// Every conversion on a row of four pixels: the 30 of the lookup and the two texture-row ones
// (4 bytes to 3 counted on the 3-byte side, 16-bit to B, G, R, A).
TEST(ScanlineConversions, EveryConversionOnAFourPixelRow)
{
    alignas(8) uint8_t paletteBlock[8 + 4 * 4] = {};
    auto* palette = reinterpret_cast<ImagePalette*>(paletteBlock);
    reinterpret_cast<uint16_t*>(paletteBlock)[2] = 4; // four colours, no alpha flag
    // The channels of each colour all differ, so a swapped pair shows. To format 9 they average to
    // 32, 11, 96 and 51; for the second, (10 + 11 + 12) / 3 = 11.
    const uint32_t colors[] = {0x80102030, 0xFF0A0B0C, 0x40506070, 0x11223344};
    for (int i = 0; i < 4; ++i)
        palette->GetColors()[i] = Color(colors[i]);

    // One conversion and its expected row. The last two fields are left out for conversions that
    // are found by their format pair and run over the whole input.
    struct Case
    {
        uint32_t From, To;
        std::vector<uint8_t> In, Out;
        CopyScanlineFunc Func = nullptr; // null: the lookup's
        uint64_t Bytes = 0;              // 0: the whole input
    };
    const Case cases[] = {
        {1,
         2,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}},
        {1,
         3,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15}},
        {1,
         4,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {3, 2, 1, 7, 6, 5, 11, 10, 9, 15, 14, 13}},
        {1, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {4, 8, 12, 16}},
        {2,
         1,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}},
        {2,
         4,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15}},
        {2,
         3,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {3, 2, 1, 7, 6, 5, 11, 10, 9, 15, 14, 13}},
        {2, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {4, 8, 12, 16}},
        {3,
         2,
         {10, 20, 31, 40, 50, 60, 70, 80, 91, 200, 201, 202},
         {31, 20, 10, 255, 60, 50, 40, 255, 91, 80, 70, 255, 202, 201, 200, 255}},
        {3,
         1,
         {10, 20, 31, 40, 50, 60, 70, 80, 91, 200, 201, 202},
         {10, 20, 31, 255, 40, 50, 60, 255, 70, 80, 91, 255, 200, 201, 202, 255}},
        {3, 9, {10, 20, 31, 40, 50, 60, 70, 80, 91, 200, 201, 202}, {20, 50, 80, 201}},
        {3,
         4,
         {10, 20, 31, 40, 50, 60, 70, 80, 91, 200, 201, 202},
         {31, 20, 10, 60, 50, 40, 91, 80, 70, 202, 201, 200}},
        {4,
         2,
         {10, 20, 31, 40, 50, 60, 70, 80, 91, 200, 201, 202},
         {10, 20, 31, 255, 40, 50, 60, 255, 70, 80, 91, 255, 200, 201, 202, 255}},
        {4,
         1,
         {10, 20, 31, 40, 50, 60, 70, 80, 91, 200, 201, 202},
         {31, 20, 10, 255, 60, 50, 40, 255, 91, 80, 70, 255, 202, 201, 200, 255}},
        {4, 9, {10, 20, 31, 40, 50, 60, 70, 80, 91, 200, 201, 202}, {20, 50, 80, 201}},
        {4,
         3,
         {10, 20, 31, 40, 50, 60, 70, 80, 91, 200, 201, 202},
         {31, 20, 10, 60, 50, 40, 91, 80, 70, 202, 201, 200}},
        {9,
         2,
         {128, 0, 7, 255},
         {255, 255, 255, 128, 255, 255, 255, 0, 255, 255, 255, 7, 255, 255, 255, 255}},
        {9,
         1,
         {128, 0, 7, 255},
         {255, 255, 255, 128, 255, 255, 255, 0, 255, 255, 255, 7, 255, 255, 255, 255}},
        {9, 4, {128, 0, 7, 255}, {128, 128, 128, 0, 0, 0, 7, 7, 7, 255, 255, 255}},
        {9, 3, {128, 0, 7, 255}, {128, 128, 128, 0, 0, 0, 7, 7, 7, 255, 255, 255}},
        {100, 2, {0, 1, 2, 3}, {48, 32, 16, 128, 12, 11, 10, 255, 112, 96, 80, 64, 68, 51, 34, 17}},
        {100, 1, {0, 1, 2, 3}, {16, 32, 48, 128, 10, 11, 12, 255, 80, 96, 112, 64, 34, 51, 68, 17}},
        {100, 4, {0, 1, 2, 3}, {48, 32, 16, 12, 11, 10, 112, 96, 80, 68, 51, 34}},
        {100, 3, {0, 1, 2, 3}, {16, 32, 48, 10, 11, 12, 80, 96, 112, 34, 51, 68}},
        {100, 9, {0, 1, 2, 3}, {32, 11, 96, 51}},
        {21,
         1,
         {255, 127, 31, 0, 224, 3, 0, 124},
         {255, 255, 255, 255, 0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255}},
        {101, 4, {9, 0, 128, 255}, {9, 9, 9, 0, 0, 0, 128, 128, 128, 255, 255, 255}},
        {101, 1, {9, 0, 128, 255}, {9, 9, 9, 255, 0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}},
        {101, 3, {9, 0, 128, 255}, {9, 9, 9, 0, 0, 0, 128, 128, 128, 255, 255, 255}},
        {101, 2, {9, 0, 128, 255}, {9, 9, 9, 255, 0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}},
        {1,
         3,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15},
         ConvertScanline4To3,
         10}, // a partial last pixel on the 3-byte side is still written
        {21,
         2,
         {255, 127, 31, 0, 224, 3, 0, 124},
         {255, 255, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255},
         ConvertScanlineX1R5G5B5ToBGRA},
    };
    // Keeps the table at 30 lookup pairs plus 2 functions named directly. Adding or removing a row
    // means changing this number.
    static_assert(std::size(cases) == 32);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.From * 1000 + c.To);
        CopyScanlineFunc f = c.Func ? c.Func : FindScanlineConvertFunc(c.To, c.From);
        ASSERT_TRUE(f);
        std::vector<uint8_t> out(c.Out.size() + 4, 0xEE);
        // The palette goes to each conversion, also to those whose pixels are not indices. For
        // ConvertScanline4To3 the 10 bytes are counted on the output side: three whole pixels and
        // one byte of a fourth, so 12 bytes are written.
        f(out.data(), c.In.data(), c.Bytes ? c.Bytes : c.In.size(), palette, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.Out.size()), c.Out);
        // Directly after the last pixel the marker must survive, which catches a loop that runs
        // one pixel too far.
        EXPECT_EQ(out[c.Out.size()], 0xEE);
    }
}

class Sources : public LsTest::KernelFixture
{
};

// ReadHeaderBytes returns the caller's header if it is long enough, otherwise bytes read at the
// current file position, or null if the file ends too soon.
TEST_F(Sources, HeaderProbesLeaveTheFileWhereItWas)
{
    Ptr<LsTest::RecordingFile> file;
    file.Adopt(new LsTest::RecordingFile({1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Starting at 2 shows that the probe reads from the current position and not from the start:
    // the first byte there is 3, and 7 of the 9 bytes remain.
    file->Seek64(2, File::SeekSet);
    uint8_t buffer[16];
    const uint8_t header[] = {9, 9};
    struct Case
    {
        const uint8_t* Header;
        unsigned HeaderLength, Count;
        int Expect; // first byte, -1 for null
    };
    const Case cases[] = {
        {header, 2, 2, 9},   // long enough: the caller's bytes
        {header, 2, 4, 3},   // too short: read from the file
        {nullptr, 0, 7, 3},  // exactly to the end
        {nullptr, 0, 8, -1}, // past the end
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Count);
        const uint8_t* got =
            ImageFileReader::ReadHeaderBytes(file.GetPtr(), c.Header, c.HeaderLength, buffer, c.Count);
        if (c.Expect < 0)
            EXPECT_EQ(got, nullptr);
        else
        {
            ASSERT_TRUE(got);
            EXPECT_EQ(got[0], c.Expect);
        }
        // The position is checked after failed reads as well, so several probes can run in turn on
        // one file.
        EXPECT_EQ(file->Tell64(), 2);
    }
    // With neither a file nor a long enough header there is nothing to return.
    EXPECT_EQ(ImageFileReader::ReadHeaderBytes(nullptr, nullptr, 0, buffer, 2), nullptr);
}

TEST_F(Sources, MemoryBufferImagesKeepTheFileBytes)
{
    Ptr<LsTest::RecordingFile> file;
    file.Adopt(new LsTest::RecordingFile({10, 11, 12, 13, 14, 15}));
    struct Case
    {
        bool WithFile;
        int64_t Position;
        uint64_t Length;
        uint32_t Format;
        std::vector<uint8_t> Bytes;
    };
    // The image asks for format 1, and a format of 0 afterwards reports that the bytes could not
    // be loaded. Position 4 leaves 2 of the 6 bytes, fewer than the 5 wanted, so that row counts
    // as a failure and not as a shorter image.
    const Case cases[] = {
        {true, 2, 0, 1, {12, 13, 14, 15}}, // length 0: to the end
        {true, 1, 2, 1, {11, 12}},
        {true, 4, 5, 0, {}}, // short read
        {false, 0, 0, 0, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Position * 10 + int64_t(c.Length));
        Ptr<MemoryBufferImageSource> image;
        // The cases share one file, and the position is absolute: the second reads from 1 although
        // the first has read to the end.
        image.Adopt(new MemoryBufferImageSource(1, {2, 2}, 0, nullptr, c.WithFile ? file.GetPtr() : nullptr,
                                                c.Position, c.Length));
        EXPECT_EQ(image->GetFormat(), c.Format);
        // File data and path are looked at only after a successful load.
        if (c.Format)
        {
            EXPECT_EQ(
                std::vector<uint8_t>(image->GetFileData(), image->GetFileData() + image->GetFileDataSize()),
                c.Bytes);
            EXPECT_STREQ(image->GetFilePath().ToCStr(), "recording");
        }
    }
}

// The least that makes FileImageSource concrete. It decodes nothing and serves only to reach the
// inherited KeepsFileBytes and SeekToSource.
class NullSource final : public FileImageSource
{
public:
    using FileImageSource::FileImageSource;
    unsigned GetMipmapCount() const override { return 1; }
};

// KeepsFileBytes depends on the use flags, the manager and the source format; each row changes one
// or more of them.
TEST_F(Sources, RetentionTestOfFileSources)
{
    Ptr<LsTest::CpuTextureManager> plain, observed;
    plain.Adopt(new LsTest::CpuTextureManager());
    Ptr<TextureManagerObserver> observer;
    observer.Adopt(new TextureManagerObserver());
    observed.Adopt(new LsTest::CpuTextureManager(0, nullptr, observer.GetPtr()));
    Ptr<NullSource> rgba, rgb;
    rgba.Adopt(new NullSource(nullptr, Image_R8G8B8A8));
    rgb.Adopt(new NullSource(nullptr, Image_R8G8B8));
    struct Case
    {
        NullSource* Source;
        TextureManager* Manager;
        uint32_t Use;
        bool Keeps;
    };
    // Use 0x40 drops the bytes with no manager, and also for the format that plain would otherwise
    // keep. With Use 0 they are dropped only if a manager without an observer can fill the texture
    // directly.
    const Case cases[] = {
        {rgba.GetPtr(), nullptr, 0, true},
        {rgba.GetPtr(), nullptr, 0x40, false},
        {rgba.GetPtr(), plain.GetPtr(), 0, false}, // the manager makes the texture now
        {rgba.GetPtr(), plain.GetPtr(), 0x80, false},
        {rgba.GetPtr(), observed.GetPtr(), 0, true}, // a manager with an observer: kept
        {rgb.GetPtr(), plain.GetPtr(), 0, true},     // a format it cannot fill directly
        {rgb.GetPtr(), plain.GetPtr(), 0x40, false},
    };
    for (const Case& c : cases)
    {
        ImageCreateArgs args;
        args.pManager = c.Manager;
        args.Use = c.Use;
        EXPECT_EQ(c.Source->KeepsFileBytes(args), c.Keeps);
    }
    // The source was built with a null file, so there is nothing to seek in.
    EXPECT_FALSE(rgba->SeekToSource());
}

// A source whose decode writes every row of its planes with the copy function it is given.
class RowSource final : public ImageSource
{
public:
    RowSource(uint32_t format, ImageSize size) : Format(format), Size(size) {}
    uint32_t GetFormat() const override { return Format; }
    ImageSize GetSize() const override { return Size; }
    unsigned GetMipmapCount() const override { return 1; }
    // Hands over rows in the source's own format and passes their byte count, so any conversion is
    // up to the copy function. A plain copy would write source-sized rows whatever the
    // destination's row size. Returns false, without counting, if the destination has no plane 0.
    bool Decode(ImageData* dest, ImageCopyFunc copy, void* arg) const override
    {
        ImagePlane p;
        if (!dest->GetPlane(0, &p)) return false;
        std::vector<uint8_t> row(ImageData::GetFormatRowBytes(Format, Size.Width), 0x5A);
        for (uint32_t y = 0; y < Size.Height; ++y)
            copy(p.pData + y * p.Pitch, row.data(), row.size(), nullptr, arg);
        ++Decodes;
        return true;
    }
    uint32_t Format;
    ImageSize Size;
    // Mutable because Decode is const; it lets the test tell whether a decode took place.
    mutable int Decodes = 0;
};

// CreateImage must look for the conversion before it decodes. If the pair is not listed it returns
// null.
TEST_F(Sources, CreateImageDecodesOnlyThroughAListedConversion)
{
    struct Case
    {
        uint32_t Source, Asked;
        bool Made;
    };
    // An asked format of 0 keeps the source's own, which needs no conversion.
    const Case cases[] = {
        {Image_A8, Image_R8G8B8A8, true},        {Image_R8G8B8, 0, true},
        {Image_A8, Image_X1R5G5B5, false}, // not listed: no plain copy of narrower rows
        {Image_R8G8B8A8, Image_P8, false}, // nor of wider ones into a smaller image
        {Image_X1R5G5B5, Image_B8G8R8A8, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Source * 1000 + c.Asked);
        Ptr<RowSource> source;
        source.Adopt(new RowSource(c.Source, {64, 3}));
        ImageCreateArgs args;
        args.Format = c.Asked;
        Ptr<Image> image;
        image.Adopt(source->CreateImage(args));
        EXPECT_EQ(bool(image), c.Made);
        // A refused pair must leave the count at 0: the refusal comes before any row is written,
        // not after a failed decode.
        EXPECT_EQ(source->Decodes, c.Made ? 1 : 0);
    }
}

} // namespace
