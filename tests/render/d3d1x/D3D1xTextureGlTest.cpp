// Textures on llvmpipe through EGL surfaceless: images uploaded through the format table read back as
// the core's converters make them, and maps and updates reach the device texture.
#include "render/d3d1x/TextureManager.h"
#include "render/image/ImageSource.h"
#include "render/image/RawImage.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/kernel/StrictTest.h"
#include "tests/render/d3d1x/GpuTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
namespace gpu = port::gpu;

namespace
{

// Pushes known bytes through the texture manager onto a real OpenGL device, copies the result back
// through staging textures and compares it byte for byte with what the test works out itself.
// SetUp opens the device and then builds the manager on it; TearDown undoes that in the opposite
// order. ReadBack serves the tests that look at level 0 of a plane, while DeviceLevels fetches a
// whole mip chain.
class D3D1xGlTextures : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        if (!Gpu.Open(gpu::Backend::Gl))
            LS_SKIP_MISSING("no OpenGL 3.3 core context through EGL surfaceless here");
        Manager.Adopt(new D3D1x::TextureManager(Gpu.Device.get(), Gpu.Context.get(), 0, nullptr));
    }
    void TearDown() override
    {
        // The manager goes first, so that errors raised while it lets go of its device objects are
        // still counted below.
        Manager.Clear();
        // TearDown also runs after SetUp has skipped, and then there may be no device to ask about
        // errors.
        if (Gpu.Device)
        {
            EXPECT_EQ(gpu::debugErrorCount(), 0u) << gpu::lastDebugError();
        }
        Gpu.Close();
        KernelFixture::TearDown();
    }
    // The rows of a plane's level 0 as the device holds them, packed.
    std::vector<uint8_t> ReadBack(const D3D1x::Texture& t, unsigned bytesPerPixel)
    {
        const D3D1x::TexturePlane& plane = t.GetPlane(0);
        gpu::Texture2DDesc d = plane.pTexture->desc();
        // Subresource 0 is all that gets copied, so one level will do. Format and size stay those
        // of the plane, which the copy relies on.
        d.MipLevels = 1;
        d.Use = gpu::Usage_Staging;
        d.Bind = 0;
        d.CpuAccess = gpu::Cpu_Read;
        gpu::Ref<gpu::Resource> staging;
        EXPECT_EQ(Gpu.Device->createTexture2D(d, nullptr, 0, &staging), gpu::Ok);
        if (!staging) return {};
        Gpu.Context->copySubresourceRegion(staging.get(), 0, 0, 0, 0, plane.pTexture.get(), 0, nullptr);
        gpu::Mapped m;
        EXPECT_EQ(Gpu.Context->map(staging.get(), 0, gpu::Map_Read, 0, &m), gpu::Ok);
        std::vector<uint8_t> out;
        if (!m.Data) return out;
        for (uint32_t y = 0; y < d.Height; ++y)
        {
            // The device may pad its rows, so each is found through RowPitch and cut to its
            // pixels: 7 pixels of 4 bytes give 28 bytes a row, 140 for five rows. Rows are counted
            // in pixels, so this does not suit block formats.
            const auto* row = static_cast<const uint8_t*>(m.Data) + size_t(y) * m.RowPitch;
            out.insert(out.end(), row, row + size_t(d.Width) * bytesPerPixel);
        }
        Gpu.Context->unmap(staging.get(), 0);
        return out;
    }

    LsTest::GpuDevice Gpu;
    Ptr<D3D1x::TextureManager> Manager;
};

TEST_F(D3D1xGlTextures, UploadedImagesReadBackAsTheConvertersMakeThem)
{
    struct Case
    {
        uint32_t Format;
        uint32_t DeviceImageFormat; // what the texture holds
        unsigned BytesPerPixel;
    };
    // The first two rows and the last are held as they come. The others have no device format of
    // their own here and widen to four bytes a pixel.
    const Case cases[] = {
        {Image_R8G8B8A8, Image_R8G8B8A8, 4},
        {Image_B8G8R8A8, Image_B8G8R8A8, 4},
        {Image_R8G8B8, Image_R8G8B8A8, 4},
        {Image_B8G8R8, Image_B8G8R8A8, 4},
        {101, Image_R8G8B8A8, 4},
        {Image_X1R5G5B5, Image_R8G8B8A8, 4},
        {Image_A8, Image_A8, 1},
    };
    const ImageSize size{7, 5}; // odd: rows of three-byte formats are padded
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Format);
        Ptr<RawImage> image;
        image.Adopt(RawImage::Create(c.Format, 1, size, 0));
        ASSERT_TRUE(image);
        ImagePlane src;
        ASSERT_TRUE(image->GetImageData().GetPlane(0, &src));
        // 37 is odd, so the byte pattern (11, 48, 85, ...) repeats only after 256 bytes, and a
        // shifted or swapped row shows up. Row padding is filled too, so padding read as pixels
        // would be noticed.
        for (uint64_t i = 0; i < src.DataSize; ++i)
            src.pData[i] = uint8_t(i * 37 + 11);
        Ptr<D3D1x::Texture> t;
        t.Adopt(Manager->CreateTexture(c.Format, 1, size, 0, image.GetPtr()));
        ASSERT_TRUE(t);
        // What the converter (or a plain copy) makes of each row.
        const ImageCopyFunc convert = GetScanlineConvertFunc(c.DeviceImageFormat, c.Format);
        // Bits rounded up to whole bytes, without padding: a three-byte format gives (24 * 7 + 7)
        // / 8 = 21.
        const uint64_t srcRow = (uint64_t(ImageData::GetFormatBitsPerPixel(c.Format)) * size.Width + 7) / 8;
        std::vector<uint8_t> expect(size_t(size.Width) * size.Height * c.BytesPerPixel);
        // Source rows step by the image's pitch and expected rows by the packed width, matching
        // the layout ReadBack returns.
        for (uint32_t y = 0; y < size.Height; ++y)
            convert(expect.data() + size_t(y) * size.Width * c.BytesPerPixel, src.pData + y * src.Pitch,
                    srcRow, nullptr, nullptr);
        EXPECT_EQ(ReadBack(*t, c.BytesPerPixel), expect);
    }
}

TEST_F(D3D1xGlTextures, MapAndUpdateReachTheDeviceTexture)
{
    Ptr<D3D1x::Texture> t;
    t.Adopt(Manager->CreateTexture(Image_R8G8B8A8, 1, {6, 4}, 0x40, nullptr));
    ASSERT_TRUE(t);
    ImageData data;
    ASSERT_TRUE(t->Map(&data, 0, 1));
    ImagePlane p;
    ASSERT_TRUE(data.GetPlane(0, &p));
    // 24 is 6 pixels of 4 bytes. Numbering the bytes without the pitch makes the packed result
    // simply 0 to 95.
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 24; ++x)
            p.pData[y * p.Pitch + x] = uint8_t(y * 24 + x);
    ASSERT_TRUE(t->Unmap());
    std::vector<uint8_t> expect(96);
    for (size_t i = 0; i < expect.size(); ++i)
        expect[i] = uint8_t(i);
    EXPECT_EQ(ReadBack(*t, 4), expect);

    // A 2 x 2 patch at (3, 1), from a source of grey converted to RGBA.
    Ptr<D3D1x::Texture> g;
    g.Adopt(Manager->CreateTexture(101, 1, {6, 4}, 0x40, nullptr));
    ASSERT_TRUE(g);
    uint8_t grey[4] = {10, 20, 30, 40};
    D3D1x::TextureUpdate u;
    // Width, height, pitch, data size and data: two rows of two one-byte pixels.
    u.Source = {2, 2, 2, 4, grey};
    // Right and bottom are exclusive, so 3 to 5 and 1 to 3 cover two pixels each way.
    u.Left = 3, u.Top = 1, u.Right = 5, u.Bottom = 3;
    ASSERT_TRUE(g->Update(&u, 1, 0));
    const std::vector<uint8_t> back = ReadBack(*g, 4);
    ASSERT_EQ(back.size(), 96u);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 6; ++x)
        {
            const uint8_t* px = &back[(y * 6 + x) * 4];
            const bool inside = x >= 3 && x < 5 && y >= 1 && y < 3;
            // Pixel (4, 2) takes grey[1 * 2 + 1], which is 40. Pixels outside the patch must still
            // be zero, as the texture was created without an image.
            const uint8_t v = inside ? grey[(y - 1) * 2 + (x - 3)] : 0;
            EXPECT_EQ(px[0], v) << x << "," << y;
            EXPECT_EQ(px[2], v) << x << "," << y;
            // Alpha separates converted pixels from untouched ones: the grey conversion fills in
            // 255, while the rest keep 0.
            EXPECT_EQ(px[3], inside ? 255 : 0) << x << "," << y;
        }
}

// Every level of a plane as the device holds it, each packed at the device's pitch.
std::vector<std::vector<uint8_t>> DeviceLevels(LsTest::GpuDevice& gpu, const D3D1x::Texture& t)
{
    const D3D1x::TexturePlane& plane = t.GetPlane(0);
    // MipLevels is left alone here, unlike in ReadBack, so that copyResource can carry the whole
    // chain over in one call.
    gpu::Texture2DDesc d = plane.pTexture->desc();
    d.Use = gpu::Usage_Staging;
    d.Bind = 0;
    d.CpuAccess = gpu::Cpu_Read;
    gpu::Ref<gpu::Resource> staging;
    EXPECT_EQ(gpu.Device->createTexture2D(d, nullptr, 0, &staging), gpu::Ok);
    std::vector<std::vector<uint8_t>> out;
    if (!staging) return out;
    gpu.Context->copyResource(staging.get(), plane.pTexture.get());
    for (uint32_t level = 0; level < d.MipLevels; ++level)
    {
        gpu::Mapped m;
        EXPECT_EQ(gpu.Context->map(staging.get(), level, gpu::Map_Read, 0, &m), gpu::Ok);
        const auto* p = static_cast<const uint8_t*>(m.Data);
        // DepthPitch is taken as the size of the level, so any row padding is included, and block
        // formats need no special case.
        out.emplace_back(p, p + m.DepthPitch);
        gpu.Context->unmap(staging.get(), level);
    }
    return out;
}

TEST_F(D3D1xGlTextures, MappedAndUpdatedLevelsReachTheirDeviceLevels)
{
    // 12x8 RGBA, four levels: maps of a range of levels leave the others as they were.
    struct Range
    {
        unsigned First, Count;
    };
    // The levels are 12x8, 6x4, 3x2 and 1x1. Level 3 is written twice, first as the end of a range
    // and then alone.
    const Range ranges[] = {{1, 3}, {0, 1}, {3, 1}};
    Ptr<D3D1x::Texture> t;
    t.Adopt(Manager->CreateTexture(Image_R8G8B8A8, 4, {12, 8}, 0x40, nullptr));
    ASSERT_TRUE(t);
    // Taken before the first map, so that levels not yet written are compared with what they
    // really held.
    std::vector<std::vector<uint8_t>> want = DeviceLevels(Gpu, *t);
    ASSERT_EQ(want.size(), 4u);
    for (const Range& r : ranges)
    {
        SCOPED_TRACE(r.First);
        ImageData data;
        ASSERT_TRUE(t->Map(&data, r.First, r.Count));
        for (unsigned j = 0; j < r.Count; ++j)
        {
            ImagePlane p;
            // The index counts from the first mapped level, not from the top of the chain: with
            // First 1, j = 2 is level 3.
            ASSERT_TRUE(data.GetMipLevelPlane(j, 0, &p));
            ASSERT_EQ(p.Width, std::max(12u >> (r.First + j), 1u));
            // The start value depends on the range and on the level, so mixed-up levels differ:
            // level 3 starts at 31 + 106 + 1 = 138 in the first range and at 93 + 1 = 94 in the
            // last.
            for (uint64_t i = 0; i < p.DataSize; ++i)
                p.pData[i] = uint8_t(r.First * 31 + j * 53 + i * 11 + 1);
            // Copied while the level is still mapped. The later comparison also needs DataSize to
            // equal the device's DepthPitch.
            want[r.First + j].assign(p.pData, p.pData + p.DataSize);
        }
        ASSERT_TRUE(t->Unmap());
        EXPECT_EQ(DeviceLevels(Gpu, *t), want);
    }

    // BC1 16x8, three levels, filled through Update: whole block rows land on their level.
    Ptr<D3D1x::Texture> b;
    b.Adopt(Manager->CreateTexture(Image_BC1, 3, {16, 8}, ImageUse_Update, nullptr));
    ASSERT_TRUE(b);
    // BC1 takes 8 bytes per 4x4 block: bytes 0 to 15 are the two blocks of level 1, and 16 to 23
    // the single block of level 2.
    uint8_t blocks[32];
    for (int i = 0; i < 32; ++i)
        blocks[i] = uint8_t(i * 5 + 7);
    D3D1x::TextureUpdate level1; // 8x4: one row of two blocks
    level1.Source = {8, 4, 16, 16, blocks};
    level1.Left = 0, level1.Top = 0, level1.Right = 8, level1.Bottom = 4;
    ASSERT_TRUE(b->Update(&level1, 1, 1));
    D3D1x::TextureUpdate level2; // 4x2: one block, the level's edge short of a block
    level2.Source = {4, 2, 8, 8, blocks + 16};
    level2.Left = 0, level2.Top = 0, level2.Right = 4, level2.Bottom = 2;
    ASSERT_TRUE(b->Update(&level2, 1, 2));
    const auto levels = DeviceLevels(Gpu, *b);
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels[1], std::vector<uint8_t>(blocks, blocks + 16));
    EXPECT_EQ(levels[2], std::vector<uint8_t>(blocks + 16, blocks + 24));
}

} // namespace
