// Primitives through the HAL on llvmpipe at 256x256: hand-made square meshes of solid and vertex-colour
// fills go through the render queue, the mesh cache and the shader tables (merged, instanced and
// single batches, colour transforms), and flat regions read back as a CPU computation predicts.
#include "render/Primitive.h"
#include "render/d3d1x/HAL.h"
#include "render/d3d1x/TextureManager.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/kernel/StrictTest.h"
#include "tests/render/d3d1x/GpuHALSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
namespace gpu = port::gpu;

namespace
{

// Draws small scenes of flat shapes and compares single pixels with colours worked out by hand.
// SquareProvider yields the geometry, AddPrimitive wraps it in a mesh and inserts that mesh once
// per matrix, and Place makes the 2-D matrices in the HAL's pool. DrawFrame submits the Primitives
// list in order and fills Pixels, which At reads, so a test adds primitives first, draws next and
// samples last. Two tests run their own frame instead, because they need a polygon node or a
// projection matrix in the middle of it.
constexpr uint32_t W = 256, H = 256;

// A 10x10 square of one vertex colour (colour stored as 0xAARRGGBB).
class SquareProvider final : public MeshProvider
{
public:
    explicit SquareProvider(uint32_t color) : Color(color) {}
    // Writes the square as a single fill and answers false, before any vertex is set, when Begin
    // refuses the output. The corners run from 0 to 20; with the 0.5 scale given to Begin they
    // stand for 0 to 10, so a placement scaled by s covers 10 * s pixels.
    bool GetData(Render::HAL*, const MeshRequest&, VertexOutput* output, unsigned) const override
    {
        VertexOutputFill fill;
        fill.VertexCount = 4;
        fill.IndexCount = 6;
        fill.pFormat = &ShapeVertexFormat;
        // The vertices are stored at twice their size: the vertex matrix brings them back.
        if (!output->Begin(&fill, 1, Matrix2x4::Scaling(0.5f, 0.5f))) return false;
        const ShapeVertex v[4] = {{0, 0, Color, 0xFF, 0, {0, 0}},
                                  {20, 0, Color, 0xFF, 0, {0, 0}},
                                  {20, 20, Color, 0xFF, 0, {0, 0}},
                                  {0, 20, Color, 0xFF, 0, {0, 0}}};
        // Two triangles share the diagonal from corner 0 to corner 2 and cover the square once; an
        // overlap would blend a translucent fill twice.
        const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
        output->SetVertices(0, 0, v, 4);
        output->SetIndices(0, 0, idx, 6);
        output->End();
        return true;
    }
    unsigned GetLayerCount() const override { return 1; }
    uint32_t Color;
};

struct Rgba
{
    int R, G, B, A;
};

class D3D1xPrimitiveGl : public LsTest::KernelFixture, protected LsTest::GpuHALTarget
{
protected:
    // Without the GL context the test is skipped before StartHAL, yet gtest still calls TearDown,
    // so the cleanup there also runs with no HAL started.
    void SetUp() override
    {
        KernelFixture::SetUp();
        if (!Gpu.Open(gpu::Backend::Gl))
            LS_SKIP_MISSING("no OpenGL 3.3 core context through EGL surfaceless here");
        StartHAL(W, H, nullptr, true);
    }
    // Lets go of the primitives before the providers their meshes were built from, and of both
    // before CloseGpu takes down the GPU side.
    void TearDown() override
    {
        Primitives.clear();
        Providers.clear();
        CloseGpu();
        KernelFixture::TearDown();
    }

    // A primitive of one fill with a square mesh at each of the matrices (the same mesh for all).
    Primitive* AddPrimitive(uint32_t fillType, Color solid, uint32_t vertexColor,
                            const std::vector<HMatrix>& at)
    {
        // A PrimFill_SolidColor fill takes its colour from solid, and the tests pass 0 as
        // vertexColor; with PrimFill_VColor the vertices carry the colour and solid is a default
        // Color.
        Ptr<PrimitiveFill> fill;
        fill.Adopt(Hal->GetPrimitiveFillManager()->CreateFill(
            PrimitiveFillData(fillType, &ShapeVertexFormat, solid)));
        Ptr<Primitive> prim;
        prim.Adopt(new Primitive(fill.GetPtr()));
        Providers.emplace_back();
        Providers.back().Adopt(new SquareProvider(vertexColor));
        Ptr<Mesh> mesh;
        mesh.Adopt(new Mesh(Providers.back().GetPtr(), Matrix2x4(), 0.0f, 0, 0));
        // The current mesh count is the insert position, so each matrix appends and the meshes
        // keep the order of the list.
        for (const HMatrix& m : at)
            EXPECT_TRUE(prim->InsertMesh(Hal.GetPtr(), prim->GetMeshCount(), mesh.GetPtr(), m));
        Primitives.push_back(prim);
        return prim.GetPtr();
    }
    // The square of 10 units placed at (x, y) scaled by s.
    HMatrix Place(float x, float y, float s = 1.0f, const Cxform* cx = nullptr)
    {
        // Scale first, then offset: Place(60, 10, 2) puts the square on columns 60 to 79 and rows
        // 10 to 29.
        const Matrix2x4 m(s, 0, 0, s, x, y);
        return cx ? Hal->GetMatrixPool()->CreateMatrix(m, *cx, HMatrix_Cxform)
                  : Hal->GetMatrixPool()->CreateMatrix(m);
    }

    // Runs one whole frame and leaves the result in Pixels. The target is read only after
    // EndFrame, once the queued draws have been submitted.
    void DrawFrame(Color background)
    {
        ASSERT_TRUE(Hal->BeginFrame());
        ASSERT_TRUE(Hal->BeginScene());
        Hal->BeginDisplay(background, Viewport(W, H, 0, 0, W, H), Matrix2F());
        for (Ptr<Primitive>& p : Primitives)
            Hal->Draw(RenderQueueItem{p.GetPtr(), nullptr}, 0);
        Hal->EndDisplay();
        Hal->EndScene();
        Hal->EndFrame();
        Gpu.Context->copyResource(Staging.get(), Target.get());
        gpu::Mapped m;
        ASSERT_EQ(Gpu.Context->map(Staging.get(), 0, gpu::Map_Read, 0, &m), gpu::Ok);
        Pixels.resize(size_t(W) * H * 4);
        // Rows are copied one by one because the mapped rows lie RowPitch bytes apart, which may
        // be more than the 1024 bytes of pixels in each.
        for (uint32_t y = 0; y < H; ++y)
            std::memcpy(&Pixels[size_t(y) * W * 4], static_cast<uint8_t*>(m.Data) + y * m.RowPitch, W * 4);
        Gpu.Context->unmap(Staging.get(), 0);
    }
    Rgba At(uint32_t x, uint32_t y) const
    {
        const uint8_t* p = &Pixels[(size_t(y) * W + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }

    std::vector<Ptr<SquareProvider>> Providers;
    std::vector<Ptr<Primitive>> Primitives;
    // Tightly packed rows of the last frame read back, four bytes to a pixel in the order r, g, b,
    // a.
    std::vector<uint8_t> Pixels;
};

void ExpectNear(const Rgba& got, const Rgba& want, const char* what)
{
    // The trace names the sampled spot in a failure, and the margin of 2 per channel leaves room
    // for rounding in blending and colour conversion.
    SCOPED_TRACE(what);
    EXPECT_NEAR(got.R, want.R, 2);
    EXPECT_NEAR(got.G, want.G, 2);
    EXPECT_NEAR(got.B, want.B, 2);
    EXPECT_NEAR(got.A, want.A, 2);
}

} // namespace

TEST_F(D3D1xPrimitiveGl, SolidAndVertexColourMeshesOverTheBackground)
{
    // Three solid squares (one merged batch), two vertex-colour squares, a translucent solid square.
    AddPrimitive(PrimFill_SolidColor, Color(0xFFC02010), 0,
                 {Place(10, 10, 2), Place(60, 10, 2), Place(110, 10, 2)});
    AddPrimitive(PrimFill_VColor, Color(), 0xFF2040C0u, {Place(10, 60, 3), Place(60, 60, 3)});
    AddPrimitive(PrimFill_SolidColor, Color(0x80FFFFFF), 0, {Place(160, 160, 4)});
    DrawFrame(Color(0xFF000080));
    const Rgba background{0, 0, 0x80, 255};
    ExpectNear(At(5, 5), background, "background");
    ExpectNear(At(250, 100), background, "background right");
    for (uint32_t x : {20u, 70u, 120u})
        ExpectNear(At(x, 20), {0xC0, 0x20, 0x10, 255}, "solid square");
    // Each square covers exactly its 20x20 pixels.
    ExpectNear(At(29, 20), {0xC0, 0x20, 0x10, 255}, "solid square's last column");
    ExpectNear(At(30, 20), background, "right of the solid square");
    ExpectNear(At(25, 75), {0x20, 0x40, 0xC0, 255}, "vertex colour");
    ExpectNear(At(85, 85), {0x20, 0x40, 0xC0, 255}, "second vertex colour square");
    ExpectNear(At(91, 75), background, "right of the vertex colour squares");
    // Half white over navy blue.
    ExpectNear(At(180, 180), {128, 128, 192, 255}, "translucent solid");
}

TEST_F(D3D1xPrimitiveGl, InstancesWithTheirOwnMatricesAndColourTransforms)
{
    // 30 copies of one mesh are drawn as instanced batches of 24 and 6; every copy has its own place,
    // and one has a colour transform with alpha, which changes the program of its whole batch.
    std::vector<HMatrix> at;
    // Ten columns and three rows at a step of 24: the 20-pixel squares leave 4-pixel gaps, and the
    // last column ends at 10 + 9 * 24 + 20 = 246, inside the target.
    for (unsigned i = 0; i < 30; ++i)
    {
        const Cxform half({1, 0.5f, 1, 0.5f}, {0, 0, 0, 0});
        at.push_back(
            Place(float(10 + (i % 10) * 24), float(10 + (i / 10) * 24), 2, i == 2 ? &half : nullptr));
    }
    AddPrimitive(PrimFill_VColor, Color(), 0xFFF08040u, at);
    // The counts are read before and after the frame and subtracted, so whatever the HAL drew
    // earlier stays out of the result.
    HALStats before;
    Hal->GetStats(&before, false);
    DrawFrame(Color(0xFF000000));
    HALStats stats;
    Hal->GetStats(&stats, false);
    for (unsigned i = 0; i < 30; ++i)
    {
        const uint32_t x = 10 + (i % 10) * 24 + 10, y = 10 + (i / 10) * 24 + 10;
        SCOPED_TRACE(i);
        // Over black, alpha 0.5 halves every channel: red 0xF0 becomes 0x78 and blue 0x40 becomes
        // 0x20, while green 0x80 is halved twice, to 0x20.
        if (i == 2)
            ExpectNear(At(x, y), {0x78, 0x20, 0x20, 255}, "half alpha, half green");
        else
            ExpectNear(At(x, y), {0xF0, 0x80, 0x40, 255}, "plain copy");
        ExpectNear(At(x + 12, y), {0, 0, 0, 255}, "gap between copies");
    }
    // Two instanced draws (24 and 6).
    EXPECT_EQ(stats.Primitives - before.Primitives, 2u);
}

TEST_F(D3D1xPrimitiveGl, InstancesAllWithOpaqueColourTransforms)
{
    // Every copy transformed (alpha kept): the colour-transform program without blending.
    std::vector<HMatrix> at;
    for (unsigned i = 0; i < 30; ++i)
    {
        // Only green changes, from 0x80 to 0x40; with the alpha factor at 1 the copies stay
        // opaque.
        const Cxform tint({1, 0.5f, 1, 1}, {0, 0, 0, 0});
        at.push_back(Place(float(10 + (i % 10) * 24), float(10 + (i / 10) * 24), 2, &tint));
    }
    AddPrimitive(PrimFill_VColor, Color(), 0xFFF08040u, at);
    DrawFrame(Color(0xFF000000));
    for (unsigned i = 0; i < 30; ++i)
    {
        SCOPED_TRACE(i);
        ExpectNear(At(10 + (i % 10) * 24 + 10, 10 + (i / 10) * 24 + 10), {0xF0, 0x40, 0x40, 255},
                   "tinted copy");
    }
}

TEST_F(D3D1xPrimitiveGl, ASoftwareCursorPolygonIsDrawnWhereItsMatrixPlacesIt)
{
    Ptr<SimpleShapeMeshProvider> provider;
    provider.Adopt(new SimpleShapeMeshProvider);
    ShapeDataFloat* shape = provider->GetData();
    FillStyleType grey;
    grey.Color = Color(128, 128, 128, 255).ToColor32();
    ASSERT_TRUE(shape->FillStyles.PushBack(grey));
    shape->StartShape();
    shape->StartPath(1, 0, 0);
    shape->MoveTo(0, 0);
    shape->LineTo(40, 0);
    shape->LineTo(40, 30);
    shape->LineTo(0, 30);
    shape->LineTo(0, 0);
    shape->ClosePath();
    provider->EndShape();
    Ptr<PolygonNode> node;
    node.Adopt(new PolygonNode(provider.GetPtr()));
    for (const float x : {20.0f, 120.0f}) // a move keeps the meshes
    {
        SCOPED_TRACE(x);
        // Placed at (x, 50) without scale, the 40 by 30 polygon covers 40 columns from x and rows
        // 50 to 79. The samples are its centre, a point 5 pixels past the right edge and one 5
        // past the bottom edge.
        node->SetMatrixHandle(Hal->GetMatrixPool()->CreateMatrix(Matrix2x4(1, 0, 0, 1, x, 50)));
        ASSERT_TRUE(Hal->BeginFrame());
        ASSERT_TRUE(Hal->BeginScene());
        Hal->BeginDisplay(Color(0xFF000000), Viewport(W, H, 0, 0, W, H), Matrix2F());
        Hal->DisplayPolygon(node.GetPtr());
        Hal->EndDisplay();
        Hal->EndScene();
        Hal->EndFrame();
        Gpu.Context->copyResource(Staging.get(), Target.get());
        gpu::Mapped m;
        ASSERT_EQ(Gpu.Context->map(Staging.get(), 0, gpu::Map_Read, 0, &m), gpu::Ok);
        Pixels.resize(size_t(W) * H * 4);
        for (uint32_t y = 0; y < H; ++y)
            std::memcpy(&Pixels[size_t(y) * W * 4], static_cast<uint8_t*>(m.Data) + y * m.RowPitch, W * 4);
        Gpu.Context->unmap(Staging.get(), 0);
        ExpectNear(At(uint32_t(x) + 20, 65), {128, 128, 128, 255}, "inside the polygon");
        ExpectNear(At(uint32_t(x) + 45, 65), {0, 0, 0, 255}, "right of it");
        ExpectNear(At(uint32_t(x) + 20, 85), {0, 0, 0, 255}, "below it");
    }
    node.Clear();
    provider.Clear();
}

TEST_F(D3D1xPrimitiveGl, ThreeDimensionalMatricesThroughTheProjection)
{
    // A projection that maps target pixels to clip space: 3-D handles place squares as 2-D ones would,
    // single and as instances (the 3-D programs take four-vector matrices).
    Matrix4x4 proj;
    // Clip x is 2 * x / 256 - 1, so 0 goes to -1, 128 to 0 and 256 to 1. The sign of y is turned
    // because target rows count downwards while clip y points up.
    proj.M[0][0] = 2.0f / W, proj.M[0][3] = -1.0f;
    proj.M[1][1] = -2.0f / H, proj.M[1][3] = 1.0f;
    auto place3D = [&](float x, float y, float s)
    {
        Matrix3x4 m;
        m.M[0][0] = s, m.M[1][1] = s, m.M[0][3] = x, m.M[1][3] = y;
        return Hal->GetMatrixPool()->CreateMatrix3D(m);
    };
    std::vector<HMatrix> copies;
    for (unsigned i = 0; i < 6; ++i)
        copies.push_back(place3D(float(10 + i * 30), 100, 2));
    AddPrimitive(PrimFill_VColor, Color(), 0xFF40C0F0u, {place3D(20, 20, 4)});
    AddPrimitive(PrimFill_VColor, Color(), 0xFFF0C040u, copies);
    ASSERT_TRUE(Hal->BeginFrame());
    ASSERT_TRUE(Hal->BeginScene());
    Hal->BeginDisplay(Color(0xFF000000), Viewport(W, H, 0, 0, W, H), Matrix2F());
    // The queue is flushed before the projection is pushed and again before it is popped, so the
    // draws in between run with it in force and earlier ones do not.
    Hal->FlushRenderQueue();
    Hal->PushProjectionMatrix3D(proj);
    for (Ptr<Primitive>& p : Primitives)
        Hal->Draw(RenderQueueItem{p.GetPtr(), nullptr}, 0);
    Hal->FlushRenderQueue();
    Hal->PopProjectionMatrix3D();
    Hal->EndDisplay();
    Hal->EndScene();
    Hal->EndFrame();
    Gpu.Context->copyResource(Staging.get(), Target.get());
    gpu::Mapped m;
    ASSERT_EQ(Gpu.Context->map(Staging.get(), 0, gpu::Map_Read, 0, &m), gpu::Ok);
    Pixels.resize(size_t(W) * H * 4);
    for (uint32_t y = 0; y < H; ++y)
        std::memcpy(&Pixels[size_t(y) * W * 4], static_cast<uint8_t*>(m.Data) + y * m.RowPitch, W * 4);
    Gpu.Context->unmap(Staging.get(), 0);
    ExpectNear(At(40, 40), {0x40, 0xC0, 0xF0, 255}, "single 3-D square");
    ExpectNear(At(65, 40), {0, 0, 0, 255}, "right of it");
    // The copies are 20 pixels wide at a step of 30: offset 10 is the centre of one and offset 25
    // the middle of the 10-pixel gap after it.
    for (unsigned i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        ExpectNear(At(10 + i * 30 + 10, 110), {0xF0, 0xC0, 0x40, 255}, "3-D instance");
        ExpectNear(At(10 + i * 30 + 25, 110), {0, 0, 0, 255}, "gap");
    }
}

TEST_F(D3D1xPrimitiveGl, VideoPlanesOfATextureFillTakeTheFormatsProgram)
{
    // A three-plane picture (Y, U, V at half size): the fill's key comes from the texture's format and
    // all three planes are bound; the square shows the converted colour.
    Ptr<Render::Texture> planes;
    planes.Adopt(Hal->GetTextureManager()->CreateTexture(Image_Y8_U2_V2, 1, ImageSize{4, 4}, 0x10, nullptr));
    auto* t = dynamic_cast<D3D1x::Texture*>(planes.GetPtr());
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->GetPlaneCount(), 3u);
    // Each plane holds one value throughout, so the sampled colour does not depend on texture
    // coordinates or filtering.
    std::vector<uint8_t> y(16, 100), u(4, 90), v(4, 160);
    D3D1x::TextureUpdate updates[3];
    uint8_t* data[3] = {y.data(), u.data(), v.data()};
    for (unsigned p = 0; p < 3; ++p)
    {
        // Plane 0 is 4x4, planes 1 and 2 are 2x2. With one byte per pixel the row pitch equals the
        // side, and the sizes of 16 and 4 bytes match the vectors above.
        const uint32_t side = p ? 2 : 4;
        updates[p].Source = {side, side, side, uint64_t(side) * side, data[p]};
        updates[p].Right = updates[p].Bottom = int32_t(side);
        updates[p].Plane = p;
    }
    ASSERT_TRUE(t->Update(updates, 3));
    HMatrix h = Hal->GetMatrixPool()->CreateMatrix(Matrix2x4(4, 0, 0, 4, 20, 20), HMatrix_Texture0);
    // The 0.1 scale takes the 10-unit square to texture coordinates 0 to 1; the handle was created
    // with HMatrix_Texture0 for this matrix.
    ASSERT_TRUE(h.SetTextureMatrix(Matrix2x4::Scaling(0.1f, 0.1f), 0));
    Ptr<PrimitiveFill> fill;
    fill.Adopt(Hal->GetPrimitiveFillManager()->CreateFill(
        PrimitiveFillData(PrimFill_Texture, &ShapeVertexFormat, planes.GetPtr(), 0x0001)));
    Ptr<Primitive> prim;
    prim.Adopt(new Primitive(fill.GetPtr()));
    Providers.emplace_back();
    Providers.back().Adopt(new SquareProvider(0xFFFFFFFFu));
    Ptr<Mesh> mesh;
    mesh.Adopt(new Mesh(Providers.back().GetPtr(), Matrix2x4(), 0.0f, 0, 0));
    ASSERT_TRUE(prim->InsertMesh(Hal.GetPtr(), 0, mesh.GetPtr(), h));
    Primitives.push_back(prim);
    DrawFrame(Color(0xFF000000));
    // BT.601 video range.
    const float l = 1.164f * (100 - 16), cu = 90 - 128.0f, cv = 160 - 128.0f;
    auto byte = [](float f) { return int(std::lround(std::clamp(f, 0.0f, 255.0f))); };
    ExpectNear(At(40, 40),
               {byte(l + 1.596f * cv), byte(l - 0.392f * cu - 0.813f * cv), byte(l + 2.017f * cu), 255},
               "converted colour");
    planes.Clear();
}
