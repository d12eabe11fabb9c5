// The shader key of a fill: (fill kind, fill flags, mesh kind, first texture) to key, with the video
// formats taking their keys from the format, and the batch size the HAL allows per primitive.
#include "render/Primitive.h"
#include "render/d3d1x/HAL.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

using namespace Lodestone;
using namespace Lodestone::Render;
using namespace Lodestone::Render::D3D1x;

namespace
{

// A texture of a format and level count that draws nothing.
class FormatTexture final : public Render::Texture
{
public:
    FormatTexture(const TextureFormat* format, unsigned levels)
        : Render::Texture(nullptr, format, levels, ImageSize{4, 4}, 0, nullptr)
    {
    }
    bool Initialize() override { return true; }
    void ReleaseDeviceTexture(bool) override {}
    bool UploadRegion(unsigned, const ImagePlane&, const ImageRect&) override { return true; }
    bool UploadImage(const ImageData&) override { return true; }
    bool Resample(ImageData*, const ImageData&) override { return true; }
    void HalveLevel(const ImagePlane&, ImagePlane*) override {}
};

class D3D1xShaderKey : public LsTest::KernelFixture
{
};

} // namespace

TEST_F(D3D1xShaderKey, KeyOfEachFill)
{
    const TextureFormat rgba{Image_R8G8B8A8}, yuv{Image_Y8_U2_V2}, yuva{Image_Y8_U2_V2_A8}, f66{66};
    Ptr<FormatTexture> plain, planes, planesAlpha, packed, mipped;
    plain.Adopt(new FormatTexture(&rgba, 1));
    planes.Adopt(new FormatTexture(&yuv, 1));
    planesAlpha.Adopt(new FormatTexture(&yuva, 1));
    packed.Adopt(new FormatTexture(&f66, 2));
    mipped.Adopt(new FormatTexture(&rgba, 3));
    struct Case
    {
        uint32_t Kind, Flags, MeshKind;
        const Render::Texture* Texture;
        ShaderKey Key;
        uint32_t FlagsAfter;
    } cases[] = {
        {2, 0, 0, nullptr, 0x80000, 0},             // solid
        {2, 0x8, 1, nullptr, 0x80002, 0},           // solid batched: no colour transform program
        {0, 0x10, 2, nullptr, 0x8000C, 0x10},       // none, instanced 3-D
        {3, 0, 1, nullptr, 0x403, 0},               // vertex colour batched
        {4, 0x8, 0, nullptr, 0x431, 0x8},           // edge factor with colour transform
        {5, 0x1, 0, plain.GetPtr(), 0x2, 0x1},      // texture, multiply/screen
        {5, 0xC, 2, plain.GetPtr(), 0x105, 0xC},    // second transform variant, instanced
        {6, 0x2, 0, plain.GetPtr(), 0x61, 0x2},     // invert
        {7, 0x18, 1, plain.GetPtr(), 0x201B, 0x18}, // texture x vertex colour, transform, 3-D, batched
        {8, 0, 0, plain.GetPtr(), 0x2021, 0},
        {9, 0, 1, plain.GetPtr(), 0x803, 0},
        {10, 0x8, 2, plain.GetPtr(), 0x835, 0x8},
        {11, 0, 0, plain.GetPtr(), 0x90000, 0},
        {12, 0, 1, nullptr, 0x88002, 0x8}, // coordinates and colour: always transformed
        {12, 0x11, 2, nullptr, 0x8800D, 0x19},
        {12, 0x2, 0, nullptr, 0x88040, 0xA},
        {99, 0x8, 0, nullptr, 0x80000, 0},            // unknown kinds draw solid
        {5, 0x40, 1, plain.GetPtr(), 0x100000, 0x40}, // into a depth-only mask
        // Video planes take the format's key when the texture has more than one plane or level.
        {5, 0, 0, planes.GetPtr(), 0x180000, 0},
        {6, 0, 1, planes.GetPtr(), 0x180022, 0},
        {5, 0x2, 0, planesAlpha.GetPtr(), 0x1A0000, 0x2}, // no invert offset on video keys
        {5, 0, 0, packed.GetPtr(), 0x201, 0},
        {6, 0, 0, packed.GetPtr(), 0x221, 0},
        {8, 0, 0, packed.GetPtr(), 0x4001, 0},
        {10, 0x8, 0, packed.GetPtr(), 0x1011, 0x8},
        {11, 0, 0, packed.GetPtr(), 0xC0000, 0},
        {5, 0, 0, mipped.GetPtr(), 0x1, 0},   // levels of a picture format: a plain texture
        {4, 0, 0, planes.GetPtr(), 0x421, 0}, // kinds up to 4 never read video planes
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "kind " << c.Kind << " flags 0x" << std::hex << c.Flags << " mesh " << c.MeshKind);
        uint32_t flags = c.Flags;
        EXPECT_EQ(computeShaderKey(c.Kind, &flags, c.MeshKind, c.Texture), c.Key);
        EXPECT_EQ(flags, c.FlagsAfter);
    }
}

TEST_F(D3D1xShaderKey, BatchSizeByFillAndMatrix)
{
    Ptr<D3D1x::HAL> hal;
    hal.Adopt(new D3D1x::ProfilerHAL(nullptr));
    auto primitive = [&](uint32_t type, bool is3D)
    {
        Ptr<PrimitiveFill> fill;
        fill.Adopt(hal->GetPrimitiveFillManager()->CreateFill(PrimitiveFillData(type, &ShapeVertexFormat)));
        Ptr<Primitive> p;
        p.Adopt(new Primitive(fill.GetPtr()));
        HMatrix m =
            is3D ? hal->GetMatrixPool()->CreateMatrix3D(Matrix3x4()) : hal->GetMatrixPool()->CreateMatrix();
        EXPECT_TRUE(p->InsertMesh(nullptr, 0, nullptr, m));
        return p;
    };
    EXPECT_EQ(hal->getMaxBatchCount(static_cast<const Primitive*>(nullptr)), 1u);
    // 256 vectors over 4 + 4 + 2 = 10 per item would allow 25: capped at 24.
    EXPECT_EQ(hal->getMaxBatchCount(primitive(PrimFill_2Texture, true).GetPtr()), 24u);
    EXPECT_EQ(hal->getMaxBatchCount(primitive(PrimFill_VColor, false).GetPtr()), 24u);
    EXPECT_EQ(hal->getMaxBatchCount(primitive(PrimFill_Texture, true).GetPtr()), 24u);
}
