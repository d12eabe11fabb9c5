// Whole frames through the HAL on llvmpipe at 256x256 against golden images (per channel 2/255, at most
// 0.1% of the pixels beyond, none beyond 32/255), with probes of flat regions against colours computed
// here. A failure writes the frame and its differences (scaled up) beside the test's temporary files.
// Goldens are remade only on purpose: LS_UPDATE_GOLDENS=1 writes them, with the GL_RENDERER string
// they were made on beside them.
#include "render/Filters.h"
#include "render/Primitive.h"
#include "render/d3d1x/HAL.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/kernel/StrictTest.h"
#include "tests/render/d3d1x/GpuHALSupport.h"
#include "tools/swfframe/PngImage.h"

// Must come before glcorearb.h, which declares functions such as glGetString only when this is
// set.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
namespace gpu = port::gpu;

namespace
{

// The probe positions and the golden images depend on this size.
constexpr uint32_t W = 256, H = 256;

// A mesh of one square, 10 units a side from the origin, so a placement scaled by 3 covers 30
// pixels. All four vertices carry the same colour, coverage and weight.
class SquareProvider final : public MeshProvider
{
public:
    // coverage: the edge factor (alpha scale); weight: the first style's share of two-style fills.
    explicit SquareProvider(uint32_t color, uint8_t coverage = 0xFF, uint8_t weight = 0)
        : Color(color), Coverage(coverage), Weight(weight)
    {
    }
    bool GetData(Render::HAL*, const MeshRequest&, VertexOutput* output, unsigned) const override
    {
        VertexOutputFill fill;
        // The counts must match the arrays handed over below, as they are what Begin is told to
        // expect.
        fill.VertexCount = 4;
        fill.IndexCount = 6;
        fill.pFormat = &ShapeVertexFormat;
        // If Begin refuses, nothing is written and the failure is passed on.
        if (!output->Begin(&fill, 1, Matrix2x4())) return false;
        const ShapeVertex v[4] = {{0, 0, Color, Coverage, Weight, {0, 0}},
                                  {10, 0, Color, Coverage, Weight, {0, 0}},
                                  {10, 10, Color, Coverage, Weight, {0, 0}},
                                  {0, 10, Color, Coverage, Weight, {0, 0}}};
        const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
        output->SetVertices(0, 0, v, 4);
        output->SetIndices(0, 0, idx, 6);
        output->End();
        return true;
    }
    unsigned GetLayerCount() const override { return 1; }
    // Alpha is in the top byte, then red, green and blue: 0xFF20C040 is probed as {0x20, 0xC0,
    // 0x40}.
    uint32_t Color;
    uint8_t Coverage, Weight;
};

struct Rgba
{
    int R, G, B, A;
};

// A test calls Start, queues its drawing, takes the picture with Finish and then probes and
// compares it. The queue is given plain pointers, so the vectors below keep every provider,
// primitive, mask and effect alive until Close.
class D3D1xGoldenGl : public LsTest::KernelFixture, protected LsTest::GpuHALTarget
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        if (!Gpu.Open(gpu::Backend::Gl))
            LS_SKIP_MISSING("no OpenGL 3.3 core context through EGL surfaceless here");
    }
    void TearDown() override
    {
        // Taken down in the reverse order of SetUp: the HAL and what it uses, then the device,
        // then the kernel.
        Close();
        CloseGpu();
        KernelFixture::TearDown();
    }
    // A HAL drawing into a 256x256 target with a depth-stencil view of format depth (Unknown: none).
    void Start(gpu::Format depth)
    {
        Close();
        if (depth != gpu::Format_Unknown)
        {
            gpu::Texture2DDesc td;
            td.Width = W;
            td.Height = H;
            td.Fmt = depth;
            td.Bind = gpu::Bind_DepthStencil;
            // Depth starts at the far plane, stencil at 0.
            const bool wide = depth != gpu::Format_D16_Unorm;
            // 0x3F800000 is the bit pattern of 1.0f. 0xFFFFFF00 sets the 24 depth bits and leaves
            // the stencil byte zero.
            std::vector<uint32_t> far(W * H, depth == gpu::Format_D32_Float ? 0x3F800000u : 0xFFFFFF00u);
            std::vector<uint16_t> far16(W * H, 0xFFFF);
            ASSERT_EQ(Gpu.Device->createTexture2D(td,
                                                  wide ? static_cast<const void*>(far.data()) : far16.data(),
                                                  wide ? W * 4 : W * 2, &Depth),
                      gpu::Ok);
            ASSERT_EQ(Gpu.Device->createDepthStencilView(Depth.get(), &Dsv), gpu::Ok);
        }
        // For Format_Unknown no view was made, and the HAL is given null.
        StartHAL(W, H, Dsv.get());
        // An ASSERT that fails inside StartHAL leaves only that function, so the failure has to be
        // checked here before Hal is used.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(Hal->BeginFrame());
        ASSERT_TRUE(Hal->BeginScene());
        // The clear colour must stay equal to Background, which the probes compare with. Finish
        // ends display, scene and frame in the reverse order.
        Hal->BeginDisplay(Color(0xFF203040), Viewport(W, H, 0, 0, W, H), Matrix2F());
    }
    void Close()
    {
        // Everything made from the HAL's pools and managers is let go before the HAL stops. The
        // depth view follows the HAL, which was started with it.
        Effects.clear();
        Masks.clear();
        Primitives.clear();
        Providers.clear();
        StopHAL();
        Dsv.reset();
        Depth.reset();
    }
    HMatrix Place(float x, float y, float s, const Cxform& cx = Cxform())
    {
        // Scales about the origin, then moves: at (10, 10) with s = 3 the square covers 10 to 40
        // on both axes. The flag makes the matrix carry the colour transform.
        return Hal->GetMatrixPool()->CreateMatrix(Matrix2x4(s, 0, 0, s, x, y), cx, HMatrix_Cxform);
    }
    // A texture of w x h RGBA texels (rows top first).
    Ptr<Render::Texture> MakeTexture(uint32_t w, uint32_t h, const std::vector<uint32_t>& texels)
    {
        Ptr<Render::Texture> t;
        t.Adopt(Hal->GetTextureManager()->CreateTexture(Image_R8G8B8A8, 1, ImageSize{w, h}, 0x10, nullptr));
        // Uploading needs the backend's own texture type. When the cast fails the texture is
        // returned without contents and the test has already failed.
        auto* d = dynamic_cast<D3D1x::Texture*>(t.GetPtr());
        EXPECT_NE(d, nullptr);
        if (!d) return t;
        // The update takes a pointer to writable bytes, and the caller's texels are const.
        std::vector<uint32_t> copy = texels;
        D3D1x::TextureUpdate u;
        // Size, row pitch and total bytes: 2 x 2 texels give a pitch of 8 and 16 bytes in all.
        u.Source = {w, h, w * 4, uint64_t(w) * h * 4, reinterpret_cast<uint8_t*>(copy.data())};
        u.Right = int32_t(w);
        u.Bottom = int32_t(h);
        EXPECT_TRUE(d->Update(&u, 1));
        return t;
    }
    // The square placed at (x, y) scaled by s, its texture matrices mapping it onto [0, 1].
    HMatrix PlaceTextured(float x, float y, float s)
    {
        HMatrix h = Hal->GetMatrixPool()->CreateMatrix(Matrix2x4(s, 0, 0, s, x, y),
                                                       HMatrix_Texture0 | HMatrix_Texture1);
        // The square is 10 units wide, so 0.1 brings it to 0..1. Both texture slots are set, so
        // the same placement serves fills with one texture and with two.
        EXPECT_TRUE(h.SetTextureMatrix(Matrix2x4::Scaling(0.1f, 0.1f), 0));
        EXPECT_TRUE(h.SetTextureMatrix(Matrix2x4::Scaling(0.1f, 0.1f), 1));
        return h;
    }
    // Squares of one fill, one mesh (instanced from five on) or a mesh each.
    void Squares(uint32_t type, Color solid, uint32_t vertexColor, const std::vector<HMatrix>& at,
                 bool different = false)
    {
        Squares(PrimitiveFillData(type, &ShapeVertexFormat, solid), vertexColor, at, different);
    }
    // Puts all placements into one primitive and queues it; coverage and weight go into every
    // vertex.
    void Squares(const PrimitiveFillData& data, uint32_t vertexColor, const std::vector<HMatrix>& at,
                 bool different = false, uint8_t coverage = 0xFF, uint8_t weight = 0)
    {
        Ptr<PrimitiveFill> fill;
        fill.Adopt(Hal->GetPrimitiveFillManager()->CreateFill(data));
        Ptr<Primitive> prim;
        prim.Adopt(new Primitive(fill.GetPtr()));
        Ptr<Mesh> shared;
        for (const HMatrix& m : at)
        {
            // Unless the meshes are to differ, only the first pass makes one, and six placements
            // share it. With different set, two placements get two meshes and two providers.
            if (!shared || different)
            {
                Providers.emplace_back();
                Providers.back().Adopt(new SquareProvider(vertexColor, coverage, weight));
                shared.Adopt(new Mesh(Providers.back().GetPtr(), Matrix2x4(), 0.0f, 0, 0));
            }
            // Inserting at the current count appends, so the meshes keep the order of the
            // placements.
            ASSERT_TRUE(prim->InsertMesh(Hal.GetPtr(), prim->GetMeshCount(), shared.GetPtr(), m));
        }
        // Stored before it is queued, since the queue item holds a plain pointer and is drawn at a
        // later flush.
        Primitives.push_back(prim);
        Hal->Draw(RenderQueueItem{prim.GetPtr(), nullptr}, 0);
    }
    // A mask over the square (x, y, side): its area cleared, its shape drawn.
    void PushMask(float x, float y, float side, bool inverted)
    {
        Masks.emplace_back();
        Masks.back().Adopt(new MaskItem(inverted));
        // This matrix takes the unit square to the mask's area.
        ASSERT_TRUE(Masks.back()->InsertMatrix(
            0, Hal->GetMatrixPool()->CreateMatrix(Matrix2x4(side, 0, 0, side, x, y))));
        // Draws what was queued before the mask, which would otherwise end up under it.
        Hal->FlushRenderQueue();
        Hal->PushMask_BeginSubmit(Masks.back().GetPtr());
        // The shape is the 10 unit square, hence side / 10: a mask of side 40 is drawn at scale 4.
        Squares(PrimFill_SolidColor, Color(0xFFFFFFFF), 0, {Place(x, y, side / 10)});
        // The shape must be drawn while the mask is being submitted, before EndMaskSubmit turns
        // back to content.
        Hal->FlushRenderQueue();
        Hal->EndMaskSubmit();
    }
    void PopMask()
    {
        // Content queued under the mask has to be drawn while the mask still holds.
        Hal->FlushRenderQueue();
        Hal->PopMask();
    }
    LsTools::RgbaImage Finish()
    {
        Hal->EndDisplay();
        Hal->EndScene();
        Hal->EndFrame();
        // Starts from the target's own description, so size and format match for the copy.
        gpu::Texture2DDesc td = Target->desc();
        td.Use = gpu::Usage_Staging;
        td.Bind = 0;
        td.CpuAccess = gpu::Cpu_Read;
        gpu::Ref<gpu::Resource> staging;
        EXPECT_EQ(Gpu.Device->createTexture2D(td, nullptr, 0, &staging), gpu::Ok);
        Gpu.Context->copyResource(staging.get(), Target.get());
        LsTools::RgbaImage out;
        gpu::Mapped m;
        if (Gpu.Context->map(staging.get(), 0, gpu::Map_Read, 0, &m) != gpu::Ok) return out;
        out.Width = W;
        out.Height = H;
        out.Pixels.resize(size_t(W) * H * 4);
        // Copied row by row, because RowPitch may be larger than the 1024 bytes of a packed row.
        for (uint32_t y = 0; y < H; ++y)
            std::memcpy(&out.Pixels[size_t(y) * W * 4], static_cast<const uint8_t*>(m.Data) + y * m.RowPitch,
                        W * 4);
        Gpu.Context->unmap(staging.get(), 0);
        return out;
    }
    // Passes, fails or, in update mode, replaces the reference. Updating returns without
    // comparing, so in such a run the probes are the only check of the picture.
    void CompareGolden(const LsTools::RgbaImage& got, const std::string& name)
    {
        const std::string golden = std::string(LS_GOLDEN_DIR) + "/" + name + ".png";
        // A value that does not begin with 1 counts as not set.
        if (const char* u = std::getenv("LS_UPDATE_GOLDENS"); u && *u == '1')
        {
            ASSERT_TRUE(LsTools::WritePng(golden.c_str(), got));
            std::ofstream(std::string(LS_GOLDEN_DIR) + "/" + name + ".renderer.txt")
                << reinterpret_cast<const char*>(glGetString(GL_RENDERER)) << "\n";
            return;
        }
        LsTools::RgbaImage ref;
        std::string why;
        ASSERT_TRUE(LsTools::ReadPng(golden.c_str(), &ref, &why)) << golden << ": " << why;
        LsTools::RgbaImage diff;
        const LsTools::ImageDifference d = LsTools::CompareImages(got, ref, 2, &diff);
        // Of 65536 pixels, 65 may be more than 2 off, the 66th fails; a single channel 33 off
        // fails by itself.
        const bool ok = d.SameSize && d.Outliers <= d.Pixels / 1000 && d.MaxChannel <= 32;
        if (!ok)
        {
            const std::string base = testing::TempDir() + "/" + name;
            LsTools::WritePng((base + ".actual.png").c_str(), got);
            LsTools::WritePng((base + ".diff.png").c_str(), diff);
            ADD_FAILURE() << name << ": " << d.Outliers << " pixels beyond 2/255, largest difference "
                          << d.MaxChannel << "; actual and differences in " << base << ".*.png";
        }
    }
    void MaskFrame(const char* name, gpu::Format depth, bool nested);
    // Checks one pixel, so it needs a flat region, away from edges. The goldens show that a
    // picture changed, the probes that its colours are right.
    static void Probe(const LsTools::RgbaImage& img, uint32_t x, uint32_t y, Rgba want, const char* what)
    {
        SCOPED_TRACE(testing::Message() << what << " at " << x << "," << y);
        const uint8_t* p = img.At(x, y);
        EXPECT_NEAR(p[0], want.R, 2);
        EXPECT_NEAR(p[1], want.G, 2);
        EXPECT_NEAR(p[2], want.B, 2);
        EXPECT_NEAR(p[3], want.A, 2);
    }

    gpu::Ref<gpu::Resource> Depth;
    gpu::Ref<gpu::DepthStencilView> Dsv;
    std::vector<Ptr<SquareProvider>> Providers;
    std::vector<Ptr<Primitive>> Primitives;
    std::vector<Ptr<MaskItem>> Masks;
    // Holds both the opening and the closing item of each effect; Ends has just a plain pointer to
    // the closing one.
    std::vector<Ptr<MatrixListItem>> Effects;
    // Queue items around what is drawn between Begin and End: a blend node or a filter set over the
    // area (x, y, w, h).
    void BeginBlend(uint32_t mode, float x, float y, float w, float h)
    {
        Ptr<BlendItem> begin, end;
        begin.Adopt(new BlendItem(mode));
        // The mode of the closing item depends on the flags of the opening one, so it is chosen
        // here and End needs no argument.
        end.Adopt(new BlendItem(GetBlendModeFlags(mode) ? 21 : 20));
        // The area is the unit square scaled and moved: (40, 40, 80, 80) covers 40 to 120 on both
        // axes.
        ASSERT_TRUE(begin->InsertMatrix(0, Hal->GetMatrixPool()->CreateMatrix(Matrix2x4(w, 0, 0, h, x, y))));
        Hal->Draw(RenderQueueItem{begin.GetPtr(), begin.GetPtr()}, 0);
        Effects.push_back(Ptr<MatrixListItem>(begin.GetPtr()));
        Effects.push_back(Ptr<MatrixListItem>(end.GetPtr()));
        Ends.push_back(end.GetPtr());
    }
    void BeginFilter(Filter* filter, float x, float y, float w, float h)
    {
        // Takes over the caller's reference, which is released once the set is built. Pass a new
        // filter and do not use it afterwards.
        Ptr<FilterSet> set;
        set.Adopt(new FilterSet(filter));
        filter->Release();
        Ptr<FilterItem> begin, end;
        begin.Adopt(new FilterItem(set.GetPtr()));
        // An item without a filter set closes the effect.
        end.Adopt(new FilterItem(nullptr));
        ASSERT_TRUE(begin->InsertMatrix(0, Hal->GetMatrixPool()->CreateMatrix(Matrix2x4(w, 0, 0, h, x, y))));
        Hal->Draw(RenderQueueItem{begin.GetPtr(), begin.GetPtr()}, 0);
        Effects.push_back(Ptr<MatrixListItem>(begin.GetPtr()));
        Effects.push_back(Ptr<MatrixListItem>(end.GetPtr()));
        Ends.push_back(end.GetPtr());
    }
    void End()
    {
        // Closes the innermost open effect. Needs a Begin before it, since back() on an empty
        // vector is undefined.
        Hal->Draw(RenderQueueItem{Ends.back(), Ends.back()}, 0);
        Ends.pop_back();
    }
    // A stack, so nested effects close in the reverse order of their opening.
    std::vector<MatrixListItem*> Ends;
};

constexpr Rgba Background{0x20, 0x30, 0x40, 255};

} // namespace

TEST_F(D3D1xGoldenGl, Fills)
{
    Start(gpu::Format_D24_Unorm_S8_Uint);
    // Solid squares merged, a translucent one, vertex colours, instances with colour transforms (one
    // with alpha), and solid rectangles with and without blending.
    Squares(PrimFill_SolidColor, Color(0xFFC02010), 0, {Place(10, 10, 3), Place(50, 10, 3)});
    // White at alpha 0x80 over the background gives a red of about 128 + 16 = 0x90.
    Squares(PrimFill_SolidColor, Color(0x80FFFFFF), 0, {Place(90, 10, 3)});
    Squares(PrimFill_VColor, Color(), 0xFF20C040u, {Place(130, 10, 3), Place(170, 10, 3)}, true);
    std::vector<HMatrix> copies;
    // Twelve copies of one mesh are enough to be drawn instanced. Their transform makes green 128
    // * 0.5 + 51 = 115, or 0x73. Copy 5 keeps its colour at half alpha, so its red is (240 + 32) /
    // 2 = 0x88.
    for (unsigned i = 0; i < 12; ++i)
        copies.push_back(
            Place(float(10 + i * 20), 60, 1.5f,
                  i == 5 ? Cxform({1, 1, 1, 0.5f}, {0, 0, 0, 0}) : Cxform({1, 0.5f, 1, 1}, {0, 0.2f, 0, 0})));
    Squares(PrimFill_VColor, Color(), 0xFFF08040u, copies);
    // The squares must be in the target before the rectangles are drawn.
    Hal->FlushRenderQueue();
    Hal->ClearSolidRectangle(10, 120, 120, 180, Color(0xFF0000FF), false);
    Hal->ClearSolidRectangle(60, 150, 200, 220, Color(0x8000FF00), true);
    const LsTools::RgbaImage img = Finish();
    Probe(img, 5, 5, Background, "background");
    Probe(img, 25, 25, {0xC0, 0x20, 0x10, 255}, "solid");
    Probe(img, 105, 25, {0x90, 0x98, 0xA0, 255}, "translucent white");
    Probe(img, 145, 25, {0x20, 0xC0, 0x40, 255}, "vertex colour");
    Probe(img, 17, 67, {0xF0, 0x73, 0x40, 255}, "transformed copy");
    Probe(img, 117, 67, {0x88, 0x58, 0x40, 255}, "half alpha copy");
    Probe(img, 20, 130, {0, 0, 0xFF, 255}, "opaque rectangle");
    // Half green over the blue rectangle. The next probe lies outside the blue one, where green is
    // 128 + 24 = 0x98 over the background.
    Probe(img, 100, 170, {0, 0x80, 0x80, 255}, "blended rectangle");
    Probe(img, 150, 200, {0x10, 0x98, 0x20, 255}, "blended over background");
    CompareGolden(img, "fills");
}

TEST_F(D3D1xGoldenGl, TexturedFills)
{
    Start(gpu::Format_D24_Unorm_S8_Uint);
    // The bytes of a texel run R, G, B, A from the lowest: 0xFF0000FF is opaque red, 0xFF00FF00
    // green and 0xFFFF0000 blue.
    const Ptr<Render::Texture> quads =
        MakeTexture(2, 2, {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu});
    const Ptr<Render::Texture> yellow = MakeTexture(1, 1, {0xFF00FFFFu});
    const uint16_t clampPoint = 0x0001;
    // One textured square; six copies drawn instanced; two textures weighted to the first and to the
    // second; a texture with half edge coverage; texture and vertex colour weighted to each side.
    Squares(PrimitiveFillData(PrimFill_Texture, &ShapeVertexFormat, quads.GetPtr(), clampPoint), 0,
            {PlaceTextured(10, 10, 4)});
    std::vector<HMatrix> copies;
    // Six copies, 24 pixels wide and 32 apart.
    for (unsigned i = 0; i < 6; ++i)
        copies.push_back(PlaceTextured(float(60 + i * 32), 10, 2.4f));
    Squares(PrimitiveFillData(PrimFill_Texture, &ShapeVertexFormat, quads.GetPtr(), clampPoint), 0, copies);
    const PrimitiveFillData two(PrimFill_2Texture, &ShapeVertexFormat, quads.GetPtr(), clampPoint,
                                yellow.GetPtr(), clampPoint);
    // The weight is the first texture's share: 0xFF shows the quads, 0 in the next call shows
    // yellow.
    Squares(two, 0, {PlaceTextured(10, 70, 4)}, false, 0xFF, 0xFF);
    Squares(two, 0, {PlaceTextured(60, 70, 4)}, false, 0xFF, 0);
    // 0x7F is a coverage of 0.498, so red is 127 + 32 * 0.502, about 143 or 0x8F.
    Squares(PrimitiveFillData(PrimFill_Texture_EAlpha, &ShapeVertexFormat, yellow.GetPtr(), clampPoint), 0,
            {PlaceTextured(110, 70, 4)}, false, 0x7F, 0);
    const PrimitiveFillData texColour(PrimFill_Texture_VColor, &ShapeVertexFormat, yellow.GetPtr(),
                                      clampPoint);
    // Here the weight is the texture's share: yellow at 0xFF, and at 0 the magenta vertex colour.
    Squares(texColour, 0xFFFF00FFu, {PlaceTextured(160, 70, 4)}, false, 0xFF, 0xFF);
    Squares(texColour, 0xFFFF00FFu, {PlaceTextured(210, 70, 4)}, false, 0xFF, 0);
    const LsTools::RgbaImage img = Finish();
    Probe(img, 20, 20, {255, 0, 0, 255}, "top left texel");
    Probe(img, 40, 20, {0, 255, 0, 255}, "top right texel");
    Probe(img, 20, 40, {0, 0, 255, 255}, "bottom left texel");
    Probe(img, 40, 40, {255, 255, 255, 255}, "bottom right texel");
    for (unsigned i = 0; i < 6; ++i)
    {
        // The offsets 6 and 18 are a quarter and three quarters of the 24 pixels, the middle of
        // the first and the last texel.
        SCOPED_TRACE(i);
        Probe(img, 60 + i * 32 + 6, 16, {255, 0, 0, 255}, "instanced copy, top left");
        Probe(img, 60 + i * 32 + 18, 28, {255, 255, 255, 255}, "instanced copy, bottom right");
    }
    Probe(img, 20, 80, {255, 0, 0, 255}, "two textures, first");
    Probe(img, 70, 80, {255, 255, 0, 255}, "two textures, second");
    Probe(img, 130, 90, {0x8F, 0x97, 0x20, 255}, "half coverage over the background");
    Probe(img, 180, 90, {255, 255, 0, 255}, "texture side");
    Probe(img, 230, 90, {255, 0, 255, 255}, "vertex colour side");
    CompareGolden(img, "textured_fills");
}

// One mask, an inverted one, three nested (where the target can nest) and content after the pops. One
// HAL per device: a test case of its own each.
void D3D1xGoldenGl::MaskFrame(const char* name, gpu::Format depth, bool nested)
{
    Start(depth);
    // One mask: content only inside.
    PushMask(20, 20, 40, false);
    // Covers 10 to 70 while the mask covers 20 to 60, so (15, 15) lies under the square and shows
    // the background only if the mask works.
    Squares(PrimFill_SolidColor, Color(0xFFFF0000), 0, {Place(10, 10, 6)});
    PopMask();
    // Inverted: content only outside.
    PushMask(120, 20, 40, true);
    // Covers 110 to 170 around an inverted mask from 120 to 160, so only the 10 pixel border is
    // drawn.
    Squares(PrimFill_SolidColor, Color(0xFF00FF00), 0, {Place(110, 10, 6)});
    PopMask();
    if (nested)
    {
        // Three deep: only where all three overlap.
        PushMask(20, 120, 100, false);
        PushMask(50, 140, 100, false);
        PushMask(70, 100, 50, false);
        // Covers all three masks, which overlap just in x 70 to 120 and y 140 to 150. The probe
        // (100, 145) is in there, (30, 130) is in the first mask alone, and (100, 200) is in the
        // first two.
        Squares(PrimFill_SolidColor, Color(0xFFFFFF00), 0, {Place(0, 90, 25)});
        // One pop for every push, or the blue square below would still be masked.
        PopMask();
        PopMask();
        PopMask();
    }
    // After the pops nothing is masked.
    Squares(PrimFill_SolidColor, Color(0xFF0000FF), 0, {Place(200, 200, 4)});
    const LsTools::RgbaImage img = Finish();
    Probe(img, 40, 40, {255, 0, 0, 255}, "inside the mask");
    Probe(img, 15, 15, Background, "outside the mask");
    Probe(img, 140, 40, Background, "inside the inverted mask");
    Probe(img, 115, 15, {0, 255, 0, 255}, "outside the inverted mask");
    Probe(img, 220, 220, {0, 0, 255, 255}, "after the pops");
    if (nested)
    {
        Probe(img, 100, 145, {255, 255, 0, 255}, "inside all three");
        Probe(img, 30, 130, Background, "inside the outer only");
        Probe(img, 100, 200, Background, "inside two");
    }
    CompareGolden(img, name);
}

TEST_F(D3D1xGoldenGl, MasksOnAStencilTarget)
{
    MaskFrame("masks_stencil", gpu::Format_D24_Unorm_S8_Uint, true);
}

// Depth masks do not nest.
TEST_F(D3D1xGoldenGl, MasksOnADepthOnlyTarget)
{
    MaskFrame("masks_depth16", gpu::Format_D16_Unorm, false);
}

TEST_F(D3D1xGoldenGl, MasksOnATargetGivenAPooledBuffer)
{
    // The HAL gets no depth view here and must still mask, nested masks included.
    MaskFrame("masks_pooled", gpu::Format_Unknown, true);
}

TEST_F(D3D1xGoldenGl, BlendLayersAndFilters)
{
    Start(gpu::Format_D24_Unorm_S8_Uint);
    const Color red(0xFFC02010), green(0xFF30D050), blue(0xFF2040E0), yellow(0xFFF0E020);
    // Lighten and hard light layers over a red square: read through a copy of the window's target.
    Squares(PrimFill_SolidColor, red, 0, {Place(10, 10, 8)});
    // Lighten keeps the larger value of each channel: C02010 and 30D050 give C0D050. At (100,
    // 100), beyond the red square, the background is the lower layer and green wins everywhere.
    BeginBlend(Blend_Lighten, 40, 40, 80, 80);
    Squares(PrimFill_SolidColor, green, 0, {Place(40, 40, 8)});
    End();
    Squares(PrimFill_SolidColor, red, 0, {Place(130, 10, 8)});
    BeginBlend(Blend_HardLight, 160, 40, 80, 80);
    // The colour is 0xFF8080C0. No probe looks at this layer, so the golden image alone checks it.
    Squares(PrimFill_SolidColor, Color(0xFF808080u | 0x40), 0, {Place(160, 40, 8)});
    End();
    // A "layer" whose alpha child cuts its left half to half coverage.
    BeginBlend(Blend_Layer, 10, 140, 100, 40);
    Squares(PrimFill_SolidColor, yellow, 0, {Place(10, 140, 10)});
    // Opened inside the layer, so it cuts the layer and not the window. Yellow at half coverage
    // over the background gives a red of (240 + 32) / 2 = 0x88.
    BeginBlend(Blend_Alpha, 10, 140, 50, 40);
    Squares(PrimFill_SolidColor, Color(0x80000000u), 0, {Place(10, 140, 5)});
    End();
    End();
    // A drop shadow of quality 2 and a bevel.
    FilterParams shadow(Filter_DropShadow);
    shadow.Passes = 2;
    shadow.BlurX = shadow.BlurY = 120;
    shadow.Colors[0] = Color(0xFF000000u);
    // The square covers 135 to 175 across and 145 to 185 down, which leaves 15 pixels at the left
    // and top and 25 at the right and bottom for the shadow.
    BeginFilter(new DropShadowFilter(shadow, 0.785f, 6), 120, 130, 80, 80);
    Squares(PrimFill_SolidColor, blue, 0, {Place(135, 145, 4)});
    End();
    FilterParams bevel(Filter_Bevel);
    bevel.BlurX = bevel.BlurY = 100;
    bevel.Colors[0] = Color(0xFFFFFFFFu);
    bevel.Colors[1] = Color(0xFF000000u);
    // Leaves 10 pixels on every side of the 36 pixel square. The bevel too is checked by the
    // golden image alone.
    BeginFilter(new BevelFilter(bevel, 0.785f, 4), 200, 180, 56, 56);
    Squares(PrimFill_SolidColor, green, 0, {Place(210, 190, 3.6f)});
    End();
    // The effects are only queued until now, so their layers have to be drawn before the count
    // below means anything.
    Hal->FlushRenderQueue();
    // Back to the window's target alone: a layer that was opened and not closed would leave the
    // count higher.
    EXPECT_EQ(Hal->GetRenderTargetCount(), 1u);
    const LsTools::RgbaImage img = Finish();
    Probe(img, 60, 60, {0xC0, 0xD0, 0x50, 255}, "lighten over red");
    Probe(img, 100, 100, {0x30, 0xD0, 0x50, 255}, "lighten over the background");
    Probe(img, 30, 160, {0x88, 0x8A, 0x30, 255}, "half cut layer");
    Probe(img, 90, 160, {0xF0, 0xE0, 0x20, 255}, "uncut layer");
    Probe(img, 150, 160, {0x20, 0x40, 0xE0, 255}, "shadowed object");
    CompareGolden(img, "blend_layers_filters");
}
