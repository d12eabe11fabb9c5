// Image formats and image data: size rules, mip levels, plane lists, copies, palettes and pixel access.
#include "render/image/Image.h"
#include "render/image/ImageSource.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/RenderTestSupport.h"

#include <cstring>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

class ImageDataTest : public LsTest::KernelFixture
{
};

TEST(ImageFormat, SizeRules)
{
    struct Case
    {
        uint32_t Format;
        ImageSize Size;
        uint64_t Pitch;
        uint32_t Rows;
        uint64_t PlaneSize;
        unsigned Bits, Planes;
    };
    const Case cases[] = {
        {Image_R8G8B8A8, {3, 2}, 12, 2, 24, 32, 1},
        {Image_R8G8B8, {5, 1}, 16, 1, 16, 24, 1}, // 15 rounded to 4 bytes
        {Image_A8, {7, 3}, 7, 3, 21, 8, 1},
        {Image_X1R5G5B5, {3, 3}, 6, 3, 18, 16, 1},
        {Image_BC1, {5, 5}, 16, 2, 32, 16, 1},
        {Image_BC1, {2, 2}, 8, 1, 8, 16, 1},
        {Image_BC3, {8, 8}, 32, 2, 64, 32, 1},
        {Image_BC1 | ImageFormat_Tiled, {40, 40}, 32, 2, 2048, 16, 1},
        {Image_BC3 | ImageFormat_Tiled, {40, 1}, 64, 1, 2048, 32, 1},
        {55, {5, 2}, 2, 2, 4, 4, 1}, // w / 2 keeps the odd pixel out
        {57, {9, 1}, 2, 1, 2, 2, 1},
        {66, {8, 2}, 4, 2, 8, 4, 2},
        {Image_Y8_U2_V2, {7, 5}, 7, 5, 35, 8, 3},
        {Image_Y8_U2_V2_A8, {7, 5}, 7, 5, 35, 8, 4},
        {999, {7, 5}, 0, 5, 0, 0, 1}, // no row of the table
        {Image_R8G8B8A8 | ImageFormat_Converted, {2, 2}, 8, 2, 16, 32, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Format);
        EXPECT_EQ(ImageData::GetFormatPitch(c.Format, c.Size.Width), c.Pitch);
        EXPECT_EQ(ImageData::GetFormatScanlineCount(c.Format, c.Size.Height), c.Rows);
        EXPECT_EQ(ImageData::GetFormatPlaneSize(c.Format, c.Size), c.PlaneSize);
        EXPECT_EQ(ImageData::GetFormatBitsPerPixel(c.Format), c.Bits);
        EXPECT_EQ(ImageData::GetFormatPlaneCount(c.Format), c.Planes);
    }
    // 64-bit products: 4 x 65,535 x 65,535.
    EXPECT_EQ(ImageData::GetFormatPlaneSize(Image_R8G8B8A8, {65535, 65535}), 17179344900ull);
    EXPECT_EQ(ImageData::GetFormatPlaneDimensions(Image_Y8_U2_V2, {7, 5}, 0), (ImageSize{7, 5}));
    // Chroma rounds up, so odd pictures keep their last column and row.
    EXPECT_EQ(ImageData::GetFormatPlaneDimensions(Image_Y8_U2_V2, {7, 5}, 2), (ImageSize{4, 3}));
    EXPECT_EQ(ImageData::GetFormatPlaneDimensions(Image_Y8_U2_V2_A8, {99, 99}, 1), (ImageSize{50, 50}));
    EXPECT_EQ(ImageData::GetFormatPlaneDimensions(Image_Y8_U2_V2, {0xFFFFFFFFu, 1}, 1),
              (ImageSize{0x80000000u, 1}));
    EXPECT_EQ(ImageData::GetFormatPlaneDimensions(Image_Y8_U2_V2_A8, {7, 5}, 3), (ImageSize{7, 5}));
    // 32 + 8 for a 5 x 5 chain of two BC1 levels.
    EXPECT_EQ(ImageData::GetMipChainSize(Image_BC1, {5, 5}, 2), 40u);
    EXPECT_EQ(ImageData::GetMipChainSize(Image_R8G8B8A8, {4, 1}, 3), 16u + 8 + 4);
}

TEST(ImageFormat, MipLevelCount)
{
    struct Case
    {
        ImageSize Size;
        unsigned Levels;
    };
    const Case cases[] = {{{1, 64}, 1}, {{64, 1}, 1}, {{64, 64}, 7}, {{8, 64}, 4}, {{2, 2}, 2}, {{0, 0}, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(ImageData::GetMipLevelCount(c.Size), c.Levels) << c.Size.Width << "x" << c.Size.Height;
}

TEST(ImagePlane, MipLevelSkipsTheLevelsBefore)
{
    std::vector<uint8_t> chain(ImageData::GetMipChainSize(Image_R8G8B8A8, {8, 4}, 4));
    const ImagePlane top{8, 4, 32, chain.size(), chain.data()};
    ImagePlane level;
    top.GetMipLevel(Image_R8G8B8A8, 2, &level);
    EXPECT_EQ(level.Width, 2u);
    EXPECT_EQ(level.Height, 1u);
    EXPECT_EQ(level.Pitch, 8u);
    EXPECT_EQ(level.pData, chain.data() + 128 + 32);
    EXPECT_EQ(level.DataSize, chain.size() - 160);
}

TEST_F(ImageDataTest, AllocPlanesAndPlaneAccess)
{
    ImageData d;
    EXPECT_EQ(d.pPlanes, &d.Plane0);
    ASSERT_TRUE(d.AllocPlanes(Image_R8G8B8A8, 1, false));
    EXPECT_EQ(d.pPlanes, &d.Plane0); // one entry stays inline
    EXPECT_FALSE(d.Flags & ImageData::Flag_AllocPlanes);

    ASSERT_TRUE(d.AllocPlanes(Image_Y8_U2_V2_A8, 4, true));
    EXPECT_EQ(d.RawPlaneCount, 16u);
    EXPECT_TRUE(d.Flags & ImageData::Flag_AllocPlanes);
    EXPECT_EQ(d.pPlanes[15].Width, 0u); // zeroed

    // Contiguous chain: indexes past the list are computed levels.
    std::vector<uint8_t> chain(ImageData::GetMipChainSize(Image_A8, {8, 8}, 4));
    d.Initialize(Image_A8, 8, 8, 8, chain.data());
    d.LevelCount = 4;
    d.Plane0.DataSize = chain.size();
    ImagePlane p;
    ASSERT_TRUE(d.GetPlane(2, &p));
    EXPECT_EQ(p.Width, 2u);
    EXPECT_EQ(p.DataSize, chain.size() - 64 - 16);
    ASSERT_TRUE(d.GetMipLevelPlane(3, 0, &p));
    EXPECT_EQ(p.Width, 1u);
    EXPECT_FALSE(d.GetPlane(4, &p));
    EXPECT_EQ(d.GetPlaneCount(), 1u);

    // Data describing levels 1..3 of the chain computes its own list... here one inline plane.
    ImageData tail;
    ASSERT_TRUE(tail.InitializeFromLevel(d, 1, 0));
    EXPECT_EQ(tail.LevelCount, 3u);
    EXPECT_EQ(tail.Plane0.Width, 4u);
    EXPECT_EQ(tail.Plane0.pData, chain.data() + 64);
    EXPECT_FALSE(tail.InitializeFromLevel(d, 4, 1));
}

TEST_F(ImageDataTest, CopyFromDuplicatesOwnedListsAndSharesThePalette)
{
    ImageData a;
    ASSERT_TRUE(a.AllocPlanes(Image_Y8_U2_V2, 2, true));
    a.pPlanes[5].Width = 9;
    a.pPalette = ImagePalette::Create(2, true);
    ASSERT_NE(a.pPalette, nullptr);
    ImageData b;
    ASSERT_TRUE(b.CopyFrom(a));
    EXPECT_NE(b.pPlanes, a.pPlanes);
    EXPECT_EQ(b.pPlanes[5].Width, 9u);
    EXPECT_EQ(b.pPalette, a.pPalette);
    EXPECT_EQ(a.pPalette->GetRefCount(), 2);
    b.Clear();
    EXPECT_EQ(a.pPalette->GetRefCount(), 1);
    EXPECT_EQ(b.pPlanes, &b.Plane0);
    EXPECT_EQ(b.RawPlaneCount, 1u);
}

TEST_F(ImageDataTest, PaletteBlock)
{
    LsTest::RefusingHeap heap(Memory::GetGlobalHeap());
    ImagePalette* empty = ImagePalette::Create(0, false, &heap);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(heap.LastSize, 8u); // the header alone
    EXPECT_EQ(empty->GetColorCount(), 0u);
    empty->Release();
    ImagePalette* p = ImagePalette::Create(3, true, &heap);
    EXPECT_EQ(heap.LastSize, 12u + 2 * 4);
    EXPECT_TRUE(p->HasAlpha());
    EXPECT_EQ((*p)[2].Raw, 0u);
    (*p)[2] = Color(0x11223344);
    p->AddRef();
    p->Release();
    EXPECT_EQ(p->GetColors()[2].Raw, 0x11223344u);
    p->Release();
}

void copyRow(uint8_t* dst, const uint8_t* src, uint64_t bytes, const ImagePalette*, void* arg)
{
    std::memcpy(dst, src, bytes);
    ++*static_cast<int*>(arg);
}

TEST_F(ImageDataTest, CopyPlanesIsBoundedByBothSides)
{
    // Heap blocks of exactly pitch x rows, so that a copy past either end is seen by ASan.
    auto* src = static_cast<uint8_t*>(Memory::Alloc(16 * 6));
    auto* dst = static_cast<uint8_t*>(Memory::Alloc(8 * 3));
    for (int i = 0; i < 96; ++i)
        src[i] = uint8_t(i);
    ImageData s, d;
    s.Initialize(Image_R8G8B8A8, 4, 6, 16, src);
    d.Initialize(Image_R8G8B8A8 | ImageFormat_Converted, 2, 3, 8, dst);
    int rows = 0;
    EXPECT_TRUE(s.CopyPlanesTo(d, copyRow, &rows));
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(dst[8], 16); // row 1 starts from source row 1
    EXPECT_EQ(dst[7], 7);

    // Block formats copy rows of blocks.
    ImageData bs, bd;
    bs.Initialize(Image_BC1, 8, 8, 16, src);
    bd.Initialize(Image_BC1, 8, 8, 16, src + 32);
    rows = 0;
    EXPECT_TRUE(bs.CopyPlanesTo(bd, copyRow, &rows));
    EXPECT_EQ(rows, 2);

    // A variant layout copies whole planes, only into enough room.
    ImageData vs, vd;
    vs.Initialize(Image_BC1 | ImageFormat_Tiled, 4, 6, 16, src);
    vd.Initialize(Image_BC1 | ImageFormat_Tiled, 2, 3, 8, dst);
    EXPECT_FALSE(vs.CopyPlanesTo(vd, copyRow, &rows));
    vs.Plane0.DataSize = 24;
    EXPECT_TRUE(vs.CopyPlanesTo(vd, copyRow, &rows));
    EXPECT_EQ(dst[23], 23);
    Memory::Free(src);
    Memory::Free(dst);
}

// Records the bytes of each row and converts them as the readers would (a plain copy between equal
// formats).
struct RowCopy
{
    CopyScanlineFunc Convert;
    std::vector<uint64_t> Bytes;

    static void Run(uint8_t* dst, const uint8_t* src, uint64_t bytes, const ImagePalette* palette, void* arg)
    {
        auto* self = static_cast<RowCopy*>(arg);
        self->Bytes.push_back(bytes);
        if (self->Convert)
            self->Convert(dst, src, bytes, palette, nullptr);
        else
            std::memcpy(dst, src, bytes);
    }
};

TEST_F(ImageDataTest, CopyPlanesEndsEachRowWhereBothSidesDo)
{
    struct Case
    {
        const char* Name;
        uint32_t From, SourceWidth;
        uint64_t SourcePitch;
        uint32_t To, DestWidth;
        uint64_t DestPitch;
        uint32_t Height;
        uint64_t RowBytes, Written; // source bytes handed over, destination bytes written
    };
    const Case cases[] = {
        // 3-to-4 widening into a narrower image: 5 pixels, not the 60 source bytes.
        {"RGB into narrower RGBA", Image_R8G8B8, 20, 60, Image_R8G8B8A8, 5, 24, 3, 15, 20},
        {"RGBA into wider RGB", Image_R8G8B8A8, 5, 20, Image_R8G8B8, 10, 32, 3, 20, 15},
        // A destination whose pitch is short of its width holds only what the pitch takes.
        {"RGBA into a short pitch", Image_R8G8B8A8, 8, 32, Image_R8G8B8A8, 8, 20, 2, 20, 20},
        // 5 pixels of BC1 are two whole blocks of 8 bytes a row, two rows of blocks.
        {"BC1 5 wide", Image_BC1, 5, 16, Image_BC1, 5, 16, 5, 16, 16},
        {"BC1 into 4 wide", Image_BC1, 5, 16, Image_BC1, 4, 8, 4, 8, 8},
        {"BC3 5 wide", Image_BC3, 5, 32, Image_BC3, 5, 32, 8, 32, 32},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const uint32_t sRows = ImageData::GetFormatScanlineCount(c.From, c.Height);
        const uint32_t dRows = ImageData::GetFormatScanlineCount(c.To, c.Height);
        // Blocks of exactly the rows' extent (the last row without its padding), so that ASan sees a
        // write past the last row; the padding of the other rows is checked below.
        const uint64_t sBytes = c.SourcePitch * sRows;
        const uint64_t dBytes = c.DestPitch * (dRows - 1) + c.Written;
        auto* src = static_cast<uint8_t*>(Memory::Alloc(sBytes));
        auto* dst = static_cast<uint8_t*>(Memory::Alloc(dBytes));
        for (uint64_t i = 0; i < sBytes; ++i)
            src[i] = uint8_t(i * 7 + 3);
        std::memset(dst, 0xEE, dBytes);
        ImageData s, d;
        s.Initialize(c.From, c.SourceWidth, c.Height, c.SourcePitch, src);
        d.Initialize(c.To, c.DestWidth, c.Height, c.DestPitch, dst);
        RowCopy copy{c.From == c.To ? nullptr : GetScanlineConvertFunc(c.To, c.From), {}};
        EXPECT_TRUE(s.CopyPlanesTo(d, RowCopy::Run, &copy));
        EXPECT_EQ(copy.Bytes, std::vector<uint64_t>(dRows, c.RowBytes));
        for (uint32_t y = 0; y < dRows; ++y)
        {
            const uint8_t* row = dst + y * c.DestPitch;
            if (c.From == c.To)
                EXPECT_EQ(std::memcmp(row, src + y * c.SourcePitch, c.Written), 0) << y;
            else
                EXPECT_NE(row[c.Written - 1], 0xEE) << y; // the last pixel is written
            for (uint64_t x = c.Written; y + 1 < dRows && x < c.DestPitch; ++x)
                EXPECT_EQ(row[x], 0xEE) << y << ", " << x;
        }
        Memory::Free(src);
        Memory::Free(dst);
    }
}

TEST_F(ImageDataTest, PixelRoundTrips)
{
    struct Case
    {
        uint32_t Format;
        uint32_t In, Out;
        uint8_t Bytes[4];
    };
    const Case cases[] = {
        {Image_R8G8B8A8, 0x80112233, 0x80112233, {0x11, 0x22, 0x33, 0x80}},
        {Image_B8G8R8A8, 0x80112233, 0x80112233, {0x33, 0x22, 0x11, 0x80}},
        {Image_R8G8B8, 0x80112233, 0xFF112233, {0x11, 0x22, 0x33}},
        {Image_B8G8R8, 0x80112233, 0xFF112233, {0x33, 0x22, 0x11}},
        {Image_A8, 0x80112233, 0x80FFFFFF, {0x80}},
        {Image_A8R8G8B8, 0x80112233, 0x80112233, {0x80, 0x11, 0x22, 0x33}},
    };
    const ImagePixelAccess& access = GetDefaultPixelAccess();
    for (const Case& c : cases)
        for (uint32_t marker : {0u, uint32_t(ImageFormat_Converted)})
        {
            SCOPED_TRACE(testing::Message() << std::hex << (c.Format | marker));
            uint8_t pixels[2 * 16] = {};
            ImageData d;
            d.Initialize(c.Format | marker, 3, 2, 16, pixels);
            ImagePixelAccess::Cursor cur{nullptr, &d};
            access.SetRow(cur, 1);
            access.SetPixel(cur, 2, c.In);
            const unsigned size = ImageData::GetFormatBitsPerPixel(c.Format) / 8;
            EXPECT_EQ(std::memcmp(pixels + 16 + 2 * size, c.Bytes, size), 0);
            Color out(0xDEADBEEF);
            access.GetPixel(cur, 2, &out);
            EXPECT_EQ(out.Raw, c.Out);
        }
    // Other formats are left alone.
    uint8_t pixels[8] = {};
    ImageData d;
    d.Initialize(Image_BC1, 4, 4, 8, pixels);
    ImagePixelAccess::Cursor cur{nullptr, &d};
    access.SetRow(cur, 0);
    access.SetPixel(cur, 0, Color(0xFFFFFFFF));
    Color out(0x12345678);
    access.GetPixel(cur, 0, &out);
    EXPECT_EQ(out.Raw, 0x12345678u);
    EXPECT_EQ(pixels[0], 0);
}

} // namespace
