// The runtime's own image files and DDS files: headers, planes and palettes, mip levels, channel masks,
// block rows, and the hostile headers that must fail before anything is allocated.
#include "kernel/MemoryFile.h"
#include "render/image/DDSFileHandler.h"
#include "render/image/ImageFileHandlerRegistry.h"
#include "render/image/JPEGFileHandler.h"
#include "render/image/PNGFileHandler.h"
#include "render/image/RawImage.h"
#include "render/image/SIFFileHandler.h"
#include "render/image/TGAFileHandler.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/support/ImageFileWriters.h"

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

// Each test describes an image with a support writer, turns it into bytes and passes them through
// readWith, then looks at the source for what the header gave and at the picture for the decoded
// pixels.
class SIFDDS : public LsTest::KernelFixture
{
};

// The file lives as long as the source that holds it.
struct Read
{
    // Members are destroyed in reverse order: the picture and source go first, then the file, and
    // last the bytes the file was built on. Keep this order when adding a member.
    std::vector<uint8_t> Bytes;
    Ptr<MemoryFile> FileP;
    Ptr<ImageSource> Source;
    Ptr<Image> Picture;
};

// The source of the bytes and the raw image it decodes to (both null when refused).
Read readWith(const ImageFileReader* reader, const std::vector<uint8_t>& bytes, uint32_t format = 0)
{
    Read r;
    r.Bytes = bytes;
    r.FileP.Adopt(new MemoryFile(String("image"), r.Bytes.data(), int(r.Bytes.size())));
    ImageCreateArgs args;
    args.Format = format;
    // The requested format goes only to CreateImage below, not to the reader. A null Source
    // therefore means the header was refused, while a Source with a null Picture means the decode
    // failed.
    r.Source.Adopt(reader->Read(r.FileP.GetPtr(), ImageCreateArgs()));
    if (r.Source) r.Picture.Adopt(r.Source->CreateImage(args));
    return r;
}

// The cast is unchecked, so callers first assert that Picture is set. The result belongs to that
// picture and must not be used once r is assigned again.
const ImageData& dataOf(const Read& r)
{
    return static_cast<RawImage*>(r.Picture.GetPtr())->GetImageData();
}

// The caller gives the byte count, which keeps row padding out of the result. For block formats a
// row is a row of blocks.
std::vector<uint8_t> rowBytes(const ImageData& d, unsigned level, uint32_t row, uint64_t bytes)
{
    ImagePlane p;
    // EXPECT is used because gtest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(d.GetMipLevelPlane(level, 0, &p));
    const uint8_t* at = p.pData + row * p.Pitch;
    return std::vector<uint8_t>(at, at + bytes);
}

// Counts up from start and wraps past 255. Different starts tell blocks of data apart: iota(4, 9)
// is 9, 10, 11, 12.
std::vector<uint8_t> iota(size_t n, uint8_t start = 1)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(start + i);
    return v;
}

TEST_F(SIFDDS, RegistryDetectsEveryFormatInTheDefaultOrder)
{
    ImageFileHandlerRegistry registry({SIFImageFileReader::GetInstance(), TgaImageFileReader::GetInstance(),
                                       JpegImageFileReader::GetInstance(), PNGImageFileReader::GetInstance(),
                                       DDSImageFileReader::GetInstance()});
    const std::pair<std::vector<uint8_t>, uint32_t> cases[] = {
        {{'S', 'I', 'F', ' '}, ImageFile_SIF},
        {{'D', 'D', 'S', ' '}, ImageFile_DDS},
        {{0xFF, 0xD8, 0, 0}, ImageFile_JPEG},
        {{'S', 'I', 'F'}, ImageFile_Unknown}, // too short for the 4-byte probes
    };
    for (const auto& [bytes, format] : cases)
    {
        MemoryFile file(String("probe"), bytes.data(), int(bytes.size()));
        ImageFileReader* reader = nullptr;
        EXPECT_EQ(registry.DetectFormat(&reader, &file, nullptr, 0), format);
        // An undetected format leaves reader null, which is counted as ImageFile_Unknown here.
        EXPECT_EQ(reader ? reader->GetFormat() : ImageFile_Unknown, format);
        // Probing must put the position back, so that the chosen reader can begin at the
        // signature.
        EXPECT_EQ(file.Tell64(), 0);
    }
}

TEST_F(SIFDDS, SifPlanesAndPalettesReadAsStored)
{
    // A 2x2 palette image with two levels kept in one plane: 4 + 1 bytes, pitch 2.
    LsTest::SifImage s;
    s.Format = Image_P8;
    s.Width = s.Height = 2;
    s.Mips = 2;
    s.Flags = 0x2 | 0x4; // bit 1 is dropped, bit 2 kept
    // Level 0 takes the first four bytes as two rows of two, and level 1 is the single byte after
    // them.
    s.Planes = {{2, {0, 1, 1, 0, 1}}};
    s.Palette = {0x80102030, 0xFF405060};
    s.PaletteHasAlpha = true;
    Read r = readWith(SIFImageFileReader::GetInstance(), LsTest::WriteSif(s));
    ASSERT_TRUE(r.Picture);
    EXPECT_EQ(r.Source->GetMipmapCount(), 2u);
    const ImageData& d = dataOf(r);
    EXPECT_EQ(d.GetFormat(), uint32_t(Image_P8));
    // The mask covers both written bits, so this shows in one comparison that 0x2 is gone and 0x4
    // remains.
    EXPECT_EQ(d.Flags & 0x6, 0x4);
    // Row 1 starts at 1 * 2, giving bytes 2 and 3 of the plane.
    EXPECT_EQ(rowBytes(d, 0, 1, 2), (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(rowBytes(d, 1, 0, 1), (std::vector<uint8_t>{1}));
    ASSERT_TRUE(d.pPalette);
    EXPECT_TRUE(d.pPalette->HasAlpha());
    EXPECT_EQ(d.pPalette->GetColorCount(), 2u);
    EXPECT_EQ(d.pPalette->GetColors()[1].Raw, 0xFF405060u);

    // The planes are stored, not converted: an image of another format cannot take them.
    EXPECT_FALSE(readWith(SIFImageFileReader::GetInstance(), LsTest::WriteSif(s), Image_R8G8B8A8).Picture);

    // Without palette entries the image has no palette.
    s.Palette.clear();
    r = readWith(SIFImageFileReader::GetInstance(), LsTest::WriteSif(s));
    ASSERT_TRUE(r.Picture);
    EXPECT_EQ(dataOf(r).pPalette, nullptr);

    // Format 58 stored as two planes is format 66.
    LsTest::SifImage two;
    two.Format = 58;
    two.PlaneCount = 2;
    two.Width = 4, two.Height = 2;
    // Each plane has two rows at pitch 2. The second counts from 9, so its last byte, 12, cannot
    // come from the first plane.
    two.Planes = {{2, iota(4)}, {2, iota(4, 9)}};
    r = readWith(SIFImageFileReader::GetInstance(), LsTest::WriteSif(two));
    ASSERT_TRUE(r.Picture);
    EXPECT_EQ(r.Picture->GetFormat(), 66u);
    ImagePlane second;
    ASSERT_TRUE(dataOf(r).GetPlane(1, &second));
    EXPECT_EQ(second.pData[3], 12);
}

// Header tells whether a source is made and Decodes whether it yields a picture. Faults in the
// format, version or pixel count stop at the header, while planes that disagree with the size are
// found by the decode.
TEST_F(SIFDDS, SifHeadersAndPlanesThatDoNotFit)
{
    LsTest::SifImage good;
    good.Format = Image_R8G8B8A8;
    good.Width = 2, good.Height = 1;
    good.Planes = {{8, iota(8)}};
    struct Case
    {
        const char* What;
        LsTest::SifImage Sif;
        bool Header, Decodes;
    };
    std::vector<Case> cases;
    cases.push_back({"well formed", good, true, true});
    // Applies one change to a fresh copy of the good image and expects the decode to fail; header
    // says whether the source must still exist.
    auto with = [&](const char* what, auto change, bool header)
    {
        Case c{what, good, header, false};
        change(c.Sif);
        cases.push_back(c);
    };
    with(
        "version 16", [](auto& s) { s.Version = 16; }, false);
    with(
        "version 18", [](auto& s) { s.Version = 18; }, false);
    with(
        "format 12345", [](auto& s) { s.Format = 12345; }, false);
    with(
        "a variant of format 1", [](auto& s) { s.Format = 0x3001; }, false);
    // 16385 * 16384 is 268,451,840 pixels, which is 16,384 more than 2^28.
    with(
        "past the pixel budget", [](auto& s) { s.Width = 16385, s.Height = 16384; }, false);
    with(
        "zero height: no rows for the plane's bytes", [](auto& s) { s.Height = 0; }, true);
    // Two pixels of four bytes need a pitch of 8, not 12.
    with(
        "pitch differs", [](auto& s) { s.Planes[0].Pitch = 12; }, true);
    with(
        "size differs", [](auto& s) { s.Planes[0].Bytes.resize(4); }, true);
    // The header states two planes while only one is supplied.
    with(
        "plane count differs", [](auto& s) { s.PlaneCount = 2; }, true);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        Read r = readWith(SIFImageFileReader::GetInstance(), LsTest::WriteSif(c.Sif));
        EXPECT_EQ(bool(r.Source), c.Header);
        EXPECT_EQ(bool(r.Picture), c.Decodes);
    }
    // A file cut inside its plane fails the decode.
    std::vector<uint8_t> cut = LsTest::WriteSif(good);
    cut.resize(cut.size() - 5);
    EXPECT_FALSE(readWith(SIFImageFileReader::GetInstance(), cut).Picture);
}

TEST_F(SIFDDS, DdsMasksGiveRgbOrder)
{
    LsTest::DdsImage d;
    d.Width = 2, d.Height = 1;
    struct Case
    {
        const char* What;
        // Masks are in the order red, green, blue, alpha and apply to the pixel read as a
        // little-endian integer. In the BGRX case the red mask 0xFF0000 picks the third byte, so
        // 1, 2, 3 becomes 3, 2, 1. The fourth byte has a mask too, but without flag 0x1 it is not
        // used as alpha.
        uint32_t Bits, PixelFlags, Masks[4];
        std::vector<uint8_t> In, Out;
        uint32_t Format;
    };
    const Case cases[] = {
        // Stored B, G, R, X: the masks put red first; no alpha-pixels flag gives 255.
        {"32-bit BGRX",
         32,
         0x40,
         {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
         {1, 2, 3, 4, 5, 6, 7, 8},
         {3, 2, 1, 255, 7, 6, 5, 255},
         Image_R8G8B8A8},
        {"32-bit ABGR with alpha",
         32,
         0x41,
         {0xFF, 0xFF00, 0xFF0000, 0xFF000000},
         {1, 2, 3, 4, 5, 6, 7, 8},
         {1, 2, 3, 4, 5, 6, 7, 8},
         Image_R8G8B8A8},
        {"24-bit BGR",
         24,
         0x40,
         {0xFF0000, 0xFF00, 0xFF, 0},
         {1, 2, 3, 4, 5, 6},
         {3, 2, 1, 6, 5, 4},
         Image_R8G8B8},
        {"8-bit alpha", 8, 0x2, {0, 0, 0, 0xFF}, {9, 10}, {9, 10}, Image_A8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        // The same description is reused for each case, so whatever differs between cases has to
        // be set again here.
        d.BitCount = c.Bits;
        d.PixelFlags = c.PixelFlags;
        std::copy(std::begin(c.Masks), std::end(c.Masks), d.Masks);
        d.Data = c.In;
        Read r = readWith(DDSImageFileReader::GetInstance(), LsTest::WriteDds(d));
        ASSERT_TRUE(r.Picture);
        EXPECT_EQ(r.Picture->GetFormat(), c.Format);
        EXPECT_EQ(rowBytes(dataOf(r), 0, 0, c.Out.size()), c.Out);
    }
    // Asked for B, G, R, A: converted after the reorder.
    d.BitCount = 32, d.PixelFlags = 0x40;
    d.Masks[0] = 0xFF0000, d.Masks[1] = 0xFF00, d.Masks[2] = 0xFF, d.Masks[3] = 0;
    d.Data = {1, 2, 3, 4, 5, 6, 7, 8};
    Read r = readWith(DDSImageFileReader::GetInstance(), LsTest::WriteDds(d), Image_B8G8R8A8);
    ASSERT_TRUE(r.Picture);
    // The masks first turn 1, 2, 3, 4 into 3, 2, 1, 255, and the conversion to blue-first order
    // then gives 1, 2, 3, 255.
    EXPECT_EQ(rowBytes(dataOf(r), 0, 0, 8), (std::vector<uint8_t>{1, 2, 3, 255, 5, 6, 7, 255}));
}

TEST_F(SIFDDS, AFileWrittenByAnotherToolMatchesTheWriterAndDecodes)
{
    std::ifstream in(std::filesystem::path(LS_RENDER_DATA_DIR) / "pil-rgba-4x2.dds", std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The magic and header take 4 + 124 bytes, and 4 x 2 pixels of four bytes take 32.
    ASSERT_EQ(file.size(), 128u + 32u);
    LsTest::DdsImage d;
    // Caps, height, width, pitch and pixel format are the fields marked as present. The pitch
    // below is 4 pixels * 4 bytes.
    d.Flags = 0x100F;
    d.Width = 4, d.Height = 2;
    d.PitchOrLinearSize = 16;
    d.PixelFlags = 0x41;
    d.Masks[3] = 0xFF000000;
    // The pixel data is copied from the file itself, so the comparison below really tests the 128
    // header bytes; the loop after it checks the pixels.
    d.Data.assign(file.begin() + 128, file.end());
    EXPECT_EQ(LsTest::WriteDds(d), file);

    Read r = readWith(DDSImageFileReader::GetInstance(), file);
    ASSERT_TRUE(r.Picture);
    for (uint32_t i = 0; i < 8; ++i)
    {
        // The pixels the other tool was given: (10i, 20 + i, 200 - 5i, 255 - 30i).
        const std::vector<uint8_t> want = {uint8_t(10 * i), uint8_t(20 + i), uint8_t(200 - 5 * i),
                                           uint8_t(255 - 30 * i)};
        // Pixel i is in row i / 4 and column i % 4. Pixel 5 is at row 1, bytes 4 to 7, and must be
        // 50, 25, 175, 105.
        const std::vector<uint8_t> row = rowBytes(dataOf(r), 0, i / 4, 16);
        EXPECT_EQ(std::vector<uint8_t>(row.begin() + (i % 4) * 4, row.begin() + (i % 4) * 4 + 4), want) << i;
    }
}

TEST_F(SIFDDS, DdsBlockLevelsReadWholeBlocks)
{
    // BC1 16x4 with 5 levels: 16x4, 8x2, 4x1, 2x1 and 1x1 take 32, 16, 8, 8 and 8 bytes.
    LsTest::DdsImage d;
    d.Width = 16, d.Height = 4;
    // This flag marks the mip count field as present.
    d.Flags |= 0x20000;
    d.Mips = 5;
    d.FourCC = "DXT1";
    // A BC1 block covers 4x4 pixels in 8 bytes, and partial blocks count as whole ones. The five
    // levels need 32 + 16 + 8 + 8 + 8 = 72 bytes.
    d.Data = iota(72, 0);
    std::vector<uint8_t> bytes = LsTest::WriteDds(d);
    Read r = readWith(DDSImageFileReader::GetInstance(), bytes);
    ASSERT_TRUE(r.Picture);
    EXPECT_EQ(r.Picture->GetFormat(), uint32_t(Image_BC1));
    const uint64_t sizes[] = {32, 16, 8, 8, 8};
    uint8_t at = 0;
    for (unsigned level = 0; level < 5; ++level)
    {
        SCOPED_TRACE(level);
        // Each level is one block row high, so row 0 is the whole level. The data counts up from
        // 0, so a level's first byte equals its offset: 0, 32, 48, 56, 64.
        EXPECT_EQ(rowBytes(dataOf(r), level, 0, sizes[level]), iota(sizes[level], at));
        at = uint8_t(at + sizes[level]);
    }
    // One byte short: the last level's row fails.
    bytes.pop_back();
    EXPECT_FALSE(readWith(DDSImageFileReader::GetInstance(), bytes).Picture);

    // 300 levels in the header: the levels the size has (a byte count would wrap to 44).
    d.Mips = 300;
    r = readWith(DDSImageFileReader::GetInstance(), LsTest::WriteDds(d));
    ASSERT_TRUE(r.Source);
    EXPECT_EQ(r.Source->GetMipmapCount(), 5u);
    // Only the written copy was shortened above. d.Data still has its 72 bytes, exactly enough for
    // five levels.
    EXPECT_TRUE(r.Picture);

    // BC7 through the DX10 extension: the 20 bytes are skipped before the data.
    d.FourCC = "DX10";
    d.Mips = 1;
    // BC7 takes 16 bytes a block, so the four blocks of 16x4 need 64 bytes.
    d.Data = iota(64, 0);
    r = readWith(DDSImageFileReader::GetInstance(), LsTest::WriteDds(d));
    ASSERT_TRUE(r.Picture);
    EXPECT_EQ(r.Picture->GetFormat(), uint32_t(Image_BC7));
    EXPECT_EQ(rowBytes(dataOf(r), 0, 0, 64), iota(64, 0));
}

TEST_F(SIFDDS, DdsHeadersThatAreRefused)
{
    LsTest::DdsImage good;
    good.Width = 2, good.Height = 2;
    good.Data = iota(16);
    using Image = LsTest::DdsImage;
    using Bytes = std::vector<uint8_t>;
    struct Case
    {
        const char* What;
        // ChangeImage edits the description before it is written, and ChangeBytes edits the
        // finished file, for damage made directly to the bytes. A null entry is skipped.
        void (*ChangeImage)(Image&);
        void (*ChangeBytes)(Bytes&);
    };
    const Case cases[] = {
        {"header size 123", nullptr, [](Bytes& b) { b[4] = 123; }},
        {"cut header", nullptr, [](Bytes& b) { b.resize(100); }},
        {"pixel format size 31", [](Image& d) { d.PixelFormatSize = 31; }, nullptr},
        {"FourCC ATI2", [](Image& d) { d.FourCC = "ATI2"; }, nullptr},
        {"DX10 of DXGI 28", [](Image& d) { d.FourCC = "DX10", d.Dxgi = 28; }, nullptr},
        {"16-bit", [](Image& d) { d.BitCount = 16; }, nullptr},
        {"8-bit without alpha", [](Image& d) { d.BitCount = 8; }, nullptr},
        {"no pixel format", [](Image& d) { d.Flags &= ~0x1000u; }, nullptr},
        {"side 0x08000001", [](Image& d) { d.Width = 0x08000001; }, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        Image d = good;
        if (c.ChangeImage) c.ChangeImage(d);
        Bytes written = LsTest::WriteDds(d);
        if (c.ChangeBytes) c.ChangeBytes(written);
        // Checking Source rather than Picture shows that the refusal comes from the header, before
        // a decode is asked for.
        EXPECT_FALSE(readWith(DDSImageFileReader::GetInstance(), written).Source);
    }
    // The unchanged image decodes, so each refusal above is due to its one change.
    EXPECT_TRUE(readWith(DDSImageFileReader::GetInstance(), LsTest::WriteDds(good)).Picture);

    // A linear size without a height: no division by zero; the pitch stays 0 and no rows are read.
    LsTest::DdsImage linear = good;
    // Linear size, width and pixel format are marked as present but height (0x2) is not. The
    // height of 2 that good carries is therefore ignored, and the source reports 2 x 0.
    linear.Flags = 0x80000 | 0x4 | 0x1000;
    linear.PitchOrLinearSize = 64;
    linear.FourCC = "DXT1"; // block formats keep the header's pitch
    Read r = readWith(DDSImageFileReader::GetInstance(), LsTest::WriteDds(linear));
    ASSERT_TRUE(r.Source);
    EXPECT_EQ(static_cast<DDSImageSource*>(r.Source.GetPtr())->GetPitch(), 0u);
    EXPECT_EQ(r.Source->GetSize(), (ImageSize{2, 0}));
}

} // namespace
