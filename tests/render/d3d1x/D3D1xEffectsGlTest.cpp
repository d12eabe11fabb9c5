// Blend-mode layers, filter passes and drawable operations drawn on llvmpipe, probed against the CPU
// reference of their arithmetic, and the stacks' bookkeeping around them (failures included).
#include "render/Primitive.h"
#include "render/d3d1x/HAL.h"
#include "render/d3d1x/TextureManager.h"
#include "render/image/RawImage.h"
#include "render/tree/RenderQueueProcessor.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/kernel/StrictTest.h"
#include "tests/render/d3d1x/EffectsReference.h"
#include "tests/render/d3d1x/GpuHALSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
namespace gpu = port::gpu;
using LsTest::Fx::RGBA;

namespace
{

// The checker's 8-pixel cells give four columns here, three opaque rows and one transparent strip
// (rows 24 to 31). Probe coordinates throughout the tests are picked by hand for this size, so
// changing it moves every expected edge.
constexpr uint32_t W = 32, H = 32;

// Checker of 8-pixel cells over the top 24 rows; the bottom rows stay transparent.
RGBA checker(int x, int y)
{
    // The colours are straight, not premultiplied, but since alpha is either 0 or 255 both forms
    // are equal. Pixel (2, 2) gives 0 + 0 and is blue; (10, 6) gives 1 + 0 and is red.
    if (y >= 24) return {0, 0, 0, 0};
    return ((x / 8 + y / 8) % 2) ? LsTest::Fx::bytes(200, 40, 40, 255) : LsTest::Fx::bytes(30, 90, 220, 255);
}

// Clamping comes first because references may run past 1 (a channel plus an offset), where an
// 8-bit target saturates. Halves round away from zero: 0.5 * 255 = 127.5 becomes 128.
uint8_t toByte(double v)
{
    return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

// Temporary targets run out after a number of requests.
class RationedHAL final : public D3D1x::HAL
{
public:
    RationedHAL() : D3D1x::HAL(nullptr) {}
    RenderTarget* CreateTempRenderTarget(ImageSize size, bool needsStencil) override
    {
        // Zero is tested before the decrement, so a spent ration stays at 0 and keeps refusing.
        // Counting below it would reach the negative values that mean no limit.
        if (Left == 0) return nullptr;
        if (Left > 0) --Left;
        return D3D1x::HAL::CreateTempRenderTarget(size, needsStencil);
    }
    int Left = -1; // negative: no limit
};

// Each test draws into Scene between Begin() and End(), and compares its pixels after ReadScene().
// The helpers hand out raw pointers to nodes and textures, whose references stay in Nodes and
// Textures until Reinit() or TearDown(), so a test may push a node without holding it itself.
class D3D1xEffectsGl : public LsTest::KernelFixture, protected LsTest::GpuHALTarget
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        if (!Gpu.Open(gpu::Backend::Gl)) LS_SKIP_MISSING("no OpenGL 3.3 core context through EGL surfaceless here");
        // Reinit() shuts down the current HAL and binds Rtv again, so a HAL must have been started
        // before it can be swapped for the rationed one.
        StartHAL(W, H);
        // The same set-up over a HAL whose temporary targets can be rationed.
        Reinit(0);
    }
    // The release order matters: nodes, textures and the scene target go while the HAL that made
    // them still exists, then the device, and the kernel that everything was allocated under goes
    // last.
    void TearDown() override
    {
        Nodes.clear();
        Textures.clear();
        Scene.Clear();
        CloseGpu();
        KernelFixture::TearDown();
    }

    // A frame and display open, the queue run so that the display is current, and a textured scene
    // target pushed (cleared to transparent) so that layers have a background to read.
    void Begin()
    {
        ASSERT_TRUE(Hal->BeginFrame());
        ASSERT_TRUE(Hal->BeginScene());
        Hal->BeginDisplay(Color(0xFF000000u), Viewport(W, H, 0, 0, W, H), Matrix2F());
        // Running the queue here makes the display current before a target is pushed over it; the
        // state check on the next line depends on it.
        Hal->FlushRenderQueue();
        ASSERT_TRUE(Hal->checkState(HS_InDisplay));
        Scene.Adopt(Hal->CreateTempRenderTarget(ImageSize{W, H}, false));
        ASSERT_TRUE(Scene);
        ASSERT_TRUE(Hal->PushRenderTarget(Scene.GetPtr(), PRT_Frame, RectF{0, 0, float(W), float(H)}, Color(0u)));
        // Taken after the scene target is pushed, so it is the count of a balanced stack. A test
        // expects Depth + 1 while a layer or filter has its own target, and Depth again after the
        // pop.
        Depth = Hal->GetRenderTargetCount();
    }
    // The HAL initialised again with configuration flags.
    void Reinit(uint32_t flags)
    {
        // Nothing of the old HAL's may outlive it.
        Nodes.clear();
        // Textures and the scene target were made by the HAL that is about to shut down, and the
        // nodes hold matrix handles from its pool and possibly kept targets.
        Textures.clear();
        Scene.Clear();
        Hal->ShutdownHAL();
        gpu::RenderTargetView* views[] = {Rtv.get()};
        // The device context outlives the HAL, so whatever targets the old one left bound are
        // replaced by the display's view, without a depth view, before the next HAL is initialised
        // on it.
        Gpu.Context->setRenderTargets(1, views, nullptr);
        // Hal takes the only reference; Rationed is just a typed view of the same object for
        // setting Left. Both are replaced together, since the old pointer is stale once Hal has
        // let go of the former HAL.
        Rationed = new RationedHAL();
        Hal.Adopt(Rationed);
        HALInitParams p;
        p.pDevice = Gpu.Device.get();
        p.pContext = Gpu.Context.get();
        p.ConfigFlags = D3D1x::ShaderConfig_LazyCreation | flags;
        ASSERT_TRUE(Hal->InitHAL(p));
    }
    // Undoes Begin() in reverse. The single pop is meant for the scene target, so the test must
    // have popped its own layers and filters first. Tests read their pixels back before calling
    // this.
    void End()
    {
        Hal->PopRenderTarget(0);
        Hal->EndDisplay();
        Hal->EndScene();
        Hal->EndFrame();
    }

    // Asks px for each texel and stores the result through toByte() as R, G, B, A. The caller gets
    // a borrowed pointer, kept alive by Textures; on a failed creation the test is marked failed
    // and null comes back.
    Render::Texture* MakeTexture(uint32_t w, uint32_t h, const std::function<RGBA(int, int)>& px)
    {
        Ptr<Render::Texture> t;
        t.Adopt(Hal->GetTextureManager()->CreateTexture(Image_R8G8B8A8, 1, ImageSize{w, h}, 0x40, nullptr));
        EXPECT_TRUE(t);
        if (!t) return nullptr;
        ImageData data;
        EXPECT_TRUE(t->Map(&data, 0, 1));
        ImagePlane p;
        EXPECT_TRUE(data.GetPlane(0, &p));
        // Rows are addressed by the plane's Pitch rather than w * 4, as a mapped row may be
        // padded.
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
            {
                const RGBA c = px(int(x), int(y));
                for (int k = 0; k < 4; ++k)
                    p.pData[y * p.Pitch + x * 4 + k] = toByte(c[k]);
            }
        EXPECT_TRUE(t->Unmap());
        Textures.push_back(t);
        return t.GetPtr();
    }
    // One texel stretched over a rectangle gives a flat colour, so expected values depend on
    // blending and passes alone and not on how a texture is filtered.
    Render::Texture* SolidTexture(RGBA c)
    {
        return MakeTexture(1, 1, [c](int, int) { return c; });
    }

    // The texture over the rectangle (x, y, w, h) of tree pixels, in the current blend state.
    void DrawRect(Render::Texture* t, float x, float y, float w, float h)
    {
        // Maps the unit square to the rectangle: with (4, 4, 24, 24), corner (0, 0) goes to (4, 4)
        // and (1, 1) to (28, 28). The view is fetched at each draw, so the rectangle is placed
        // with the view in force inside whichever layer or filter target is open.
        Matrix2F mvp(w, 0, 0, h, x, y);
        mvp.Append(Hal->GetMatrixState()->View);
        Hal->DrawableCopyback(t, mvp, Matrix2F(), 0);
    }
    void DrawBackground()
    {
        // Mode 16 stores the drawn values unblended, which the exact comparisons in Run() also
        // rely on. Mode 1, the normal mode that the stacks start from, is put back so that what
        // follows blends as usual.
        Hal->applyBlendMode(16, false, true);
        DrawRect(MakeTexture(W, H, checker), 0, 0, float(W), float(H));
        Hal->applyBlendMode(1, false, true);
    }

    // The matrix scales the unit square to the bounds, as DrawRect() does for content. A colour
    // transform needs the HMatrix_Cxform format to be stored with it. The handle belongs to the
    // current HAL's pool and must not be carried over a Reinit().
    HMatrix Bounds(float x, float y, float w, float h, const Cxform* cx = nullptr)
    {
        const Matrix2x4 m(w, 0, 0, h, x, y);
        return cx ? Hal->GetMatrixPool()->CreateMatrix(m, *cx, HMatrix_Cxform) : Hal->GetMatrixPool()->CreateMatrix(m);
    }
    // Nodes takes its own reference before the local one ends, so the returned pointer stays valid
    // through push, pop and later frames. The caching tests push the same node twice because of
    // this.
    BlendItem* Blend(uint32_t mode, HMatrix bounds)
    {
        Ptr<BlendItem> b;
        b.Adopt(new BlendItem(mode));
        EXPECT_TRUE(b->InsertMatrix(0, bounds));
        Nodes.push_back(Ptr<MatrixListItem>(b.GetPtr()));
        return b.GetPtr();
    }
    // Takes over the caller's reference to each filter, which is why tests pass the result of new
    // directly. After the call the set is what keeps the filters alive. The order of the list is
    // the order in which they apply.
    FilterItem* Filtered(std::initializer_list<Filter*> filters, HMatrix bounds)
    {
        Ptr<FilterSet> set;
        set.Adopt(new FilterSet());
        for (Filter* f : filters)
        {
            set->AddFilter(f);
            f->Release();
        }
        Ptr<FilterItem> item;
        item.Adopt(new FilterItem(set.GetPtr()));
        EXPECT_TRUE(item->InsertMatrix(0, bounds));
        Nodes.push_back(Ptr<MatrixListItem>(item.GetPtr()));
        return item.GetPtr();
    }

    // A kept result of node, as the HAL keeps one: the target records its node.
    static void Keep(MatrixListItem* node, RenderTarget* target)
    {
        // The link has to run both ways: the node lists the target as its result, and the target's
        // attachment names the node, so that either can be matched to the other when the target is
        // used again or evicted.
        node->SetTargets(2, &target, 1);
        static_cast<D3D1x::RenderTargetAttachment*>(target->GetAttachment())->pCacheNode = node;
    }
    // The scene target's pixels (its buffer may be larger than the scene).
    void ReadScene() { Pixels = Read(Scene.GetPtr(), &PixelsW); }
    // Returns the pixels as tightly packed rows of the whole texture, 4 bytes each, and sets
    // *width to the texture's width. On a failure the result is empty and *width is left alone,
    // which ExpectPixel() catches by its test for empty pixels.
    std::vector<uint8_t> Read(RenderTarget* target, uint32_t* width)
    {
        auto* t = static_cast<D3D1x::Texture*>(target->GetTexture());
        const D3D1x::TexturePlane& plane = t->GetPlane(0);
        // Same size and format as the source, which a whole-subresource copy needs, but as a
        // staging texture with one mip level, no bind flags and CPU read access.
        gpu::Texture2DDesc d = plane.pTexture->desc();
        d.MipLevels = 1;
        d.Use = gpu::Usage_Staging;
        d.Bind = 0;
        d.CpuAccess = gpu::Cpu_Read;
        gpu::Ref<gpu::Resource> staging;
        EXPECT_EQ(Gpu.Device->createTexture2D(d, nullptr, 0, &staging), gpu::Ok);
        std::vector<uint8_t> out;
        if (!staging) return out;
        Gpu.Context->copySubresourceRegion(staging.get(), 0, 0, 0, 0, plane.pTexture.get(), 0, nullptr);
        gpu::Mapped m;
        EXPECT_EQ(Gpu.Context->map(staging.get(), 0, gpu::Map_Read, 0, &m), gpu::Ok);
        if (!m.Data) return out;
        for (uint32_t y = 0; y < d.Height; ++y)
        {
            // The mapped RowPitch can exceed Width * 4. Dropping the padding here lets callers
            // index with width alone.
            const auto* row = static_cast<const uint8_t*>(m.Data) + size_t(y) * m.RowPitch;
            out.insert(out.end(), row, row + size_t(d.Width) * 4);
        }
        Gpu.Context->unmap(staging.get(), 0);
        *width = d.Width;
        return out;
    }
    // Colour channels (and alpha unless colourOnly) within tolerance of the reference.
    void ExpectPixel(int x, int y, RGBA want, const std::string& what, bool colourOnly = false, int tolerance = 2)
    {
        ASSERT_FALSE(Pixels.empty());
        // The row length is the texture's width, not W. For (30, 30) the offset is 3960 in a
        // 32-pixel-wide buffer but 7800 in one 64 wide.
        const uint8_t* p = &Pixels[(size_t(y) * PixelsW + size_t(x)) * 4];
        for (int c = 0; c < (colourOnly ? 3 : 4); ++c)
            EXPECT_NEAR(int(p[c]), int(toByte(want[c])), tolerance)
                << what << " at " << x << "," << y << " channel " << c;
    }

    // One rectangle of texture t drawn through filter f over bounds in a frame; the scene read back.
    void DrawFiltered(Filter* f, HMatrix bounds, Render::Texture* t, float x, float y, float w, float h)
    {
        Begin();
        Hal->PushFilters(Filtered({f}, bounds));
        DrawRect(t, x, y, w, h);
        Hal->PopFilters();
        ReadScene();
        End();
    }
    // A displacement map of W x H whose red channel is 255 and green and blue 128 everywhere.
    static Ptr<Image> RedMap()
    {
        Ptr<RawImage> raw;
        raw.Adopt(RawImage::Create(Image_R8G8B8A8, 1, ImageSize{W, H}, 0));
        if (!raw) return nullptr;
        ImageData& d = raw->GetImageData();
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x)
            {
                uint8_t* px = d.pPlanes[0].pData + y * d.pPlanes[0].Pitch + x * 4;
                // 128 is the neutral value of a channel and moves nothing; red at 255 moves the
                // lookup by (255 - 128) / 256 of the scale. The caller chooses the scale to turn
                // that into whole pixels.
                px[0] = 255, px[1] = 128, px[2] = 128, px[3] = 255;
            }
        return Ptr<Image>(raw.GetPtr());
    }

    // Not owned; it points at the object in Hal and is only valid until the next Reinit().
    RationedHAL* Rationed = nullptr;
    Ptr<RenderTarget> Scene;
    uint32_t Depth = 0;
    std::vector<Ptr<Render::Texture>> Textures;
    std::vector<Ptr<MatrixListItem>> Nodes;
    std::vector<uint8_t> Pixels;
    uint32_t PixelsW = 0;
};

// ---- Blend modes

TEST_F(D3D1xEffectsGl, EveryModeOverACheckerMatchesItsFormula)
{
    using namespace LsTest::Fx;
    // An opaque and a translucent content, since formulas that agree at alpha 1 can differ in how
    // they weigh alpha.
    const RGBA contents[] = {bytes(230, 180, 60, 255), bytes(230, 180, 60, 128)};
    // Outside the content, inside over both cells, inside over the transparent rows.
    const int probes[][2] = {{2, 2}, {6, 6}, {10, 6}, {6, 26}, {2, 30}};
    for (unsigned mode = 0; mode < 20; ++mode)
        for (const RGBA& c : contents)
        {
            const std::string what = "mode " + std::to_string(mode) + " alpha " + std::to_string(c[3]);
            Begin();
            DrawBackground();
            BlendItem* node = Blend(mode, Bounds(0, 0, float(W), float(H)));
            Hal->PushBlendMode(node);
            DrawRect(SolidTexture(c), 4, 4, 24, 24);
            Hal->PopBlendMode();
            // Holds for every mode, whether it was drawn in place or through a target of its own.
            EXPECT_EQ(Hal->GetRenderTargetCount(), Depth) << what;
            ReadScene();
            End();
            for (const auto& pr : probes)
            {
                const bool inside = pr[0] >= 4 && pr[0] < 28 && pr[1] >= 4 && pr[1] < 28;
                // The scene target holds premultiplied colour, so the background enters the
                // formulas in that form.
                const RGBA d = premultiply(checker(pr[0], pr[1]));
                RGBA want;
                if (mode == 2)
                {
                    // Two steps, as the layer works: content is blended normally into an empty
                    // layer, then the layer, by now premultiplied, goes over the background. For
                    // red 230 at alpha 128 over the blue cell's 30: 230 * 128 / 255 = 115.5, plus
                    // 30 * 127 / 255 = 14.9, gives 130.
                    const RGBA layer = inside ? blendFixed(1, c, RGBA{0, 0, 0, 0}, false) : RGBA{0, 0, 0, 0};
                    want = blendFixed(1, layer, d, true);
                }
                else if (mode == 5 || mode == 6 || mode == 7 || mode == 13 || mode == 14)
                    want = compositeLayer(mode, inside ? c : RGBA{0, 0, 0, 0}, d);
                else if (mode == 11 || mode == 12)
                    want = d; // no enclosing layer: nothing changes
                else
                    want = inside ? blendFixed(mode, c, d, false) : d;
                ExpectPixel(pr[0], pr[1], want, what);
            }
        }
}

// Alpha (11) and erase (12) children act on the layer they are nested in, here the inner of two.
// The rectangle is 24 pixels wide and each child cuts one 8-pixel column, leaving the third as a
// control.
TEST_F(D3D1xEffectsGl, AlphaAndEraseChildrenCutIntoTheNearestLayer)
{
    using namespace LsTest::Fx;
    Begin();
    DrawBackground();
    const RGBA red = bytes(255, 0, 0, 255);
    BlendItem* outer = Blend(2, Bounds(0, 0, float(W), float(H)));
    BlendItem* inner = Blend(2, Bounds(0, 0, float(W), float(H)));
    Hal->PushBlendMode(outer);
    Hal->PushBlendMode(inner);
    DrawRect(SolidTexture(red), 0, 0, 24, 24);
    // Two alpha children: the second must not clear what the first cut.
    Hal->PushBlendMode(Blend(11, Bounds(0, 0, 8, 8)));
    DrawRect(SolidTexture(bytes(0, 0, 0, 128)), 0, 0, 8, 24);
    Hal->PopBlendMode();
    // Entry 0 is the outermost layer and entry 1 the inner one. Only the layer that the child cut
    // into may be marked, or the outer one would apply an alpha it never received.
    EXPECT_TRUE(Hal->GetBlendEntry(1)->AlphaUsed);
    EXPECT_FALSE(Hal->GetBlendEntry(0)->AlphaUsed);
    Hal->PushBlendMode(Blend(12, Bounds(0, 0, 8, 8)));
    DrawRect(SolidTexture(bytes(0, 0, 0, 255)), 8, 0, 8, 24);
    Hal->PopBlendMode();
    Hal->PopBlendMode();
    Hal->PopBlendMode();
    EXPECT_EQ(Hal->GetRenderTargetCount(), Depth);
    EXPECT_EQ(Hal->GetBlendStackSize(), 0u);
    ReadScene();
    End();
    // Left: red at half coverage over the checker; middle: erased to the checker; right: red.
    const RGBA half = {0.5, 0, 0, 0.5};
    // Child alpha 128 halves the red, and half the blue cell shows through: red 127.5 + 15 = 142,
    // green 45, blue 110. The mask is really 128 / 255 and not 0.5, hence the wider tolerance.
    ExpectPixel(4, 4, blendFixed(1, half, premultiply(checker(4, 4)), true), "alpha", false, 3);
    ExpectPixel(12, 4, premultiply(checker(12, 4)), "erase", true);
    ExpectPixel(20, 4, red, "untouched", true);
}

// Both runs draw the same opaque content in a mode 2 layer; only the colour transform on the
// bounds differs. An identity transform lets the layer be copied straight back, while a real one
// needs a pass of its own, which shows in the draw count.
TEST_F(D3D1xEffectsGl, ALayerWithATransformIsCompositedAndTheDirectOneIsNot)
{
    using namespace LsTest::Fx;
    const Cxform identity;
    const float mul[4] = {0.5f, 1, 1, 1}, add[4] = {0, 0.2f, 0, 0};
    const Cxform tinted(mul, add);
    for (const Cxform* cx : {&identity, &tinted})
    {
        Begin();
        DrawBackground();
        HALStats s0;
        // The first read only resets the counters, so that the second counts the layer's own draws
        // and not the background.
        Hal->GetStats(&s0, true);
        Hal->PushBlendMode(Blend(2, Bounds(0, 0, float(W), float(H), cx)));
        DrawRect(SolidTexture(bytes(200, 100, 50, 255)), 4, 4, 24, 24);
        Hal->PopBlendMode();
        HALStats s;
        Hal->GetStats(&s, true);
        ReadScene();
        End();
        // Content, then copyback; the composite adds one draw.
        EXPECT_EQ(s.Primitives, cx == &identity ? 2u : 3u);
        // Under the tint red is 200 * 0.5 = 100 and green is 100 / 255 + 0.2 = 0.592, byte 151;
        // blue stays 50.
        const RGBA want = cx == &identity ? bytes(200, 100, 50, 255)
                                          : RGBA{100 / 255.0, 100 / 255.0 + 0.2, 50 / 255.0, 1.0};
        ExpectPixel(10, 10, want, cx == &identity ? "direct" : "composited", true);
    }
}

// Frame 0 draws the content and frame 1 pushes the same nodes without it. The second picture can
// therefore match the first only if the kept results are what the pops draw.
TEST_F(D3D1xEffectsGl, CachedLayersAndFiltersRedrawWithoutTheirContent)
{
    using namespace LsTest::Fx;
    // A layer inside a layer keeps its result; a filter keeps its passes' result.
    BlendItem* outer = Blend(2, Bounds(0, 0, float(W), float(H)));
    BlendItem* inner = Blend(5, Bounds(0, 0, float(W), float(H)));
    FilterParams p;
    p.BlurX = p.BlurY = 80;
    p.Passes = 1;
    FilterItem* filtered = Filtered({new BlurFilter(p)}, Bounds(0, 0, float(W), float(H)));
    std::vector<uint8_t> first;
    for (int frame = 0; frame < 2; ++frame)
    {
        Begin();
        DrawBackground();
        Hal->PushBlendMode(outer);
        Hal->PushBlendMode(inner);
        if (frame == 0) DrawRect(SolidTexture(bytes(10, 200, 10, 255)), 4, 4, 8, 8);
        // The flag must already be up between push and pop, since that is when a caller's content
        // would be queued and has to be ignored.
        EXPECT_EQ(Hal->GetRenderQueueProcessor()->IsSkipping(), frame == 1);
        Hal->PopBlendMode();
        Hal->PopBlendMode();
        Hal->PushFilters(filtered);
        if (frame == 0) DrawRect(SolidTexture(bytes(10, 10, 200, 255)), 16, 16, 8, 8);
        EXPECT_EQ(Hal->GetRenderQueueProcessor()->IsSkipping(), frame == 1);
        Hal->PopFilters();
        EXPECT_FALSE(Hal->GetRenderQueueProcessor()->IsSkipping());
        EXPECT_EQ(Hal->GetRenderTargetCount(), Depth);
        ReadScene();
        End();
        if (frame == 0)
        {
            // A nonzero state means that the node holds a result. This is checked after End(), so
            // the result has outlived the frame that made it.
            EXPECT_EQ(inner->State, 2);
            EXPECT_NE(filtered->State, 0);
            first = Pixels;
        }
    }
    ASSERT_EQ(first.size(), Pixels.size());
    // Diagonal probes: 6 and 10 lie in the layer's square (4 to 12), 18 and 22 in the blurred one
    // (16 to 24). The size check above makes one PixelsW valid for both frames.
    for (int pr : {6, 10, 18, 22})
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(int(first[(size_t(pr) * PixelsW + pr) * 4 + c]), int(Pixels[(size_t(pr) * PixelsW + pr) * 4 + c]), 2)
                << pr;
}

// One HAL per configuration: a HAL made after another one drew on the same context is not what these
// tests are about.
class D3D1xEffectsConfigGl : public D3D1xEffectsGl, public ::testing::WithParamInterface<uint32_t>
{
protected:
    void SetUp() override
    {
        D3D1xEffectsGl::SetUp();
        // A skip in the base set-up returns only from that function, so without a HAL there is
        // nothing to initialise again here.
        if (!Hal) return;
        Reinit(GetParam());
    }
};

// Checks each flag for what it turns off and for what it must leave working: a node kept out of
// its target still has its push and pop, and these must stay paired.
TEST_P(D3D1xEffectsConfigGl, ConfigurationBitsKeepLayersAndFiltersOut)
{
    const uint32_t flags = GetParam();
    for (uint32_t mode : {2u, 5u, 6u, 7u, 14u})
    {
        // HALConfig_DisplayFlagOff stops the layers of all the modes tried,
        // HALConfig_NoBlendLayers56 those of modes 5 and 6 alone. With the latter set, mode 2
        // still expects Depth + 1 and mode 5 expects Depth.
        const bool layer = !(flags & HALConfig_DisplayFlagOff) &&
                           !((flags & HALConfig_NoBlendLayers56) && (mode == 5 || mode == 6));
        Begin();
        BlendItem* node = Blend(mode, Bounds(0, 0, 16, 16));
        Hal->PushBlendMode(node);
        EXPECT_EQ(Hal->GetRenderTargetCount(), Depth + (layer ? 1 : 0)) << flags << " " << mode;
        // In place, the mode's own table row draws.
        if (!layer) EXPECT_EQ(Hal->GetCurrentBlendMode(), mode);
        Hal->PopBlendMode();
        EXPECT_EQ(Hal->GetCurrentBlendMode(), 1u);
        EXPECT_EQ(Hal->GetRenderTargetCount(), Depth);
        End();
    }
    Begin();
    HALStats before;
    Hal->GetStats(&before, true);
    Hal->PushFilters(Filtered({new BlurFilter(FilterParams())}, Bounds(0, 0, 16, 16)));
    // Only HALConfig_NoFilters matters here; the two layer flags leave filters on. Even when no
    // target is made an entry goes on the filter stack, so PopFilters() has something to match.
    const bool filtered = !(flags & HALConfig_NoFilters);
    EXPECT_EQ(Hal->GetRenderTargetCount(), Depth + (filtered ? 1 : 0));
    EXPECT_EQ(Hal->GetFilterStackSize(), 1u);
    Hal->PopFilters();
    HALStats after;
    Hal->GetStats(&after, true);
    EXPECT_EQ(after.Filters, filtered ? 1u : 0u);
    EXPECT_EQ(Hal->GetFilterStackSize(), 0u);
    End();
}

INSTANTIATE_TEST_SUITE_P(Flags, D3D1xEffectsConfigGl,
                         ::testing::Values(0u, uint32_t(HALConfig_NoBlendLayers56),
                                           uint32_t(HALConfig_DisplayFlagOff), uint32_t(HALConfig_NoFilters)));

// Covers the two ways a filter can be pushed: with a target of its own, sized from the bounds, and
// with a kept result, where no target is pushed and the content is skipped until the pop.
TEST_F(D3D1xEffectsGl, FilterTargetsCoverTheRoundedBoundsAndCachedOnesSkipTheirContent)
{
    Begin();
    // Scale (100.4, 50.6): a 100 x 51 target.
    Hal->PushFilters(Filtered({new BlurFilter(FilterParams())}, Bounds(3, 4, 100.4f, 50.6f)));
    // Fatal on purpose, because the next line reads through the entry's target. The rectangle
    // reference is also only used before the pop.
    ASSERT_EQ(Hal->GetRenderTargetCount(), Depth + 1);
    const RenderTarget::Rect& r = Hal->GetFilterEntry(0)->pTarget->GetRect();
    EXPECT_EQ(r.Width(), 100);
    EXPECT_EQ(r.Height(), 51);
    EXPECT_TRUE(Hal->checkState(HS_InFilterTarget));
    Hal->PopFilters();
    EXPECT_FALSE(Hal->checkState(HS_InFilterTarget));
    EXPECT_EQ(Hal->GetRenderTargetCount(), Depth);

    // Filters nested in a cached one: pushed without targets, popped without drawing; the skip flag
    // lasts to the outer pop.
    FilterItem* outer = Filtered({new BlurFilter(FilterParams())}, Bounds(0, 0, 16, 16));
    Ptr<RenderTarget> result;
    // The target's contents do not matter; it only has to be a live target that Keep() can
    // register as the outer node's result.
    result.Adopt(Hal->CreateTempRenderTarget(ImageSize{16, 16}, false));
    Keep(outer, result.GetPtr());
    RenderQueueProcessor* proc = Hal->GetRenderQueueProcessor();
    Hal->PushFilters(outer);
    EXPECT_TRUE(proc->IsSkipping());
    EXPECT_TRUE(Hal->checkState(HS_CachedFilter));
    Hal->PushFilters(Filtered({new BlurFilter(FilterParams())}, Bounds(0, 0, 8, 8)));
    // Mode 14 would normally take a layer target. While skipping it must not, so the count stays
    // at Depth with three nodes pushed.
    Hal->PushBlendMode(Blend(14, Bounds(0, 0, 8, 8)));
    EXPECT_EQ(Hal->GetRenderTargetCount(), Depth);
    Hal->PopBlendMode();
    Hal->PopFilters();
    // The nested pops must leave the flag alone. If one cleared it, content that follows inside
    // the outer filter would be drawn on top of the cached image.
    EXPECT_TRUE(proc->IsSkipping());
    HALStats before;
    // Resets the counters so that the second read covers the outer pop alone.
    Hal->GetStats(&before, true);
    Hal->PopFilters();
    HALStats after;
    Hal->GetStats(&after, true);
    EXPECT_FALSE(proc->IsSkipping());
    EXPECT_FALSE(Hal->checkState(HS_CachedFilter));
    EXPECT_EQ(after.Primitives, 1u); // the cached image, once
    End();
}

// PrepareCacheable() is called with false at the start of a subtree and true at its end. The first
// node with a usable result switches preparation off, and only the end of that same node switches
// it on again.
TEST_F(D3D1xEffectsGl, CacheableSubtreesStopPreparationFromTheOutermostValidOne)
{
    Begin();
    RenderQueueProcessor* proc = Hal->GetRenderQueueProcessor();
    FilterItem* a = Filtered({new BlurFilter(FilterParams())}, Bounds(0, 0, 8, 8));
    FilterItem* b = Filtered({new BlurFilter(FilterParams())}, Bounds(0, 0, 8, 8));
    FilterItem* plain = Filtered({new BlurFilter(FilterParams())}, Bounds(0, 0, 8, 8));
    Ptr<RenderTarget> ta, tb;
    ta.Adopt(Hal->CreateTempRenderTarget(ImageSize{8, 8}, false));
    tb.Adopt(Hal->CreateTempRenderTarget(ImageSize{8, 8}, false));
    Keep(a, ta.GetPtr());
    Keep(b, tb.GetPtr());
    const uint32_t flagsBefore = proc->Flags;
    Hal->PrepareCacheable(a, false);
    EXPECT_TRUE(proc->IsPreparationOff());
    // Inside a, both a node with a result (b) and one without (plain) start and end. Neither end
    // may resume preparation, although b would have stopped it by itself had it been outermost.
    Hal->PrepareCacheable(b, false);
    Hal->PrepareCacheable(plain, false);
    Hal->PrepareCacheable(plain, true);
    Hal->PrepareCacheable(b, true);
    EXPECT_TRUE(proc->IsPreparationOff());
    Hal->PrepareCacheable(a, true);
    EXPECT_FALSE(proc->IsPreparationOff());
    EXPECT_EQ(proc->Flags, flagsBefore);
    // An end without a start changes nothing.
    Hal->PrepareCacheable(a, true);
    EXPECT_EQ(proc->Flags, flagsBefore);

    // A kept target the pool let go of (evicted) is no result any more: it is dropped.
    tb->SetInUse(false);
    // The target must first be marked as not in use, which makes it eligible for eviction; the
    // state check below confirms that it is gone although tb still holds a reference to the
    // object.
    Hal->GetD3DBufferManager()->ReleaseAll();
    EXPECT_EQ(tb->GetRenderTargetState(), 3u);
    Hal->PrepareCacheable(b, false);
    // With its only target evicted the node falls back to state 0, so its subtree has to be
    // prepared and drawn again. Leaving preparation off would give an image with nothing behind
    // it.
    EXPECT_EQ(b->State, 0);
    EXPECT_FALSE(proc->IsPreparationOff());
    Hal->PrepareCacheable(b, true);

    int marker = 0;
    Hal->PushUserData(&marker);
    EXPECT_EQ(Hal->GetUserDataCount(), 1u);
    // One push, two pops: the second finds the stack empty and must leave the count at 0.
    Hal->PopUserData();
    Hal->PopUserData();
    EXPECT_EQ(Hal->GetUserDataCount(), 0u);
    End();
}

// The object covers x 2 to 10 and its shadow 6 to 14. In frame 1 the node sits 8 px further right
// and no content is drawn, so object and shadow at the new place can only come from the kept
// result.
TEST_F(D3D1xEffectsGl, AMovedNodeRedrawsOnlyTheFinalPassOfItsKeptResult)
{
    using namespace LsTest::Fx;
    FilterParams p(Filter_DropShadow);
    p.Passes = 2;
    p.BlurX = p.BlurY = 20; // one pixel: the blur changes nothing
    p.OffsetX = 80;         // 4 px
    p.Colors[0] = Color(0xFFFF0000u);
    auto* shadow = new DropShadowFilter(p, 0, 0);
    // Set after construction, so the offsets are these whatever the constructor makes of its two
    // zero arguments.
    shadow->Params.OffsetX = 80;
    shadow->Params.OffsetY = 0;
    FilterItem* node = Filtered({shadow}, Bounds(0, 0, 16, 16));
    const RGBA blue = bytes(0, 0, 255, 255);
    for (int frame = 0; frame < 2; ++frame)
    {
        if (frame == 1)
        {
            // The node moves 8 px right and keeps its kept result.
            node->RemoveMatrices(0, 1);
            const RenderTarget* kept = node->Targets[0].GetPtr();
            ASSERT_TRUE(node->InsertMatrix(0, Bounds(8, 0, 16, 16)));
            // Exchanging the matrix must not drop the target; otherwise the second frame would
            // find nothing to redraw.
            EXPECT_EQ(node->Targets[0].GetPtr(), kept);
        }
        Begin();
        Hal->PushFilters(node);
        if (frame == 0) DrawRect(SolidTexture(blue), 2, 2, 8, 8);
        Hal->PopFilters();
        ReadScene();
        End();
        EXPECT_EQ(node->State, frame == 0 ? 1 : 2);
        const int dx = frame * 8;
        // The three probes are 4, 12 and 1 in the first frame and 12, 20 and 9 in the second. The
        // last one lies inside the first frame's object, so an image that had not moved would fail
        // there.
        ExpectPixel(4 + dx, 4, blue, "object " + std::to_string(frame));
        ExpectPixel(12 + dx, 4, bytes(255, 0, 0, 255), "shadow " + std::to_string(frame));
        ExpectPixel(1 + dx, 4, RGBA{0, 0, 0, 0}, "around " + std::to_string(frame));
    }
}

// ---- Failures

TEST_F(D3D1xEffectsGl, TargetsThatCannotBeMadeLeaveTheStacksBalancedAndTheContentDrawn)
{
    using namespace LsTest::Fx;
    const RGBA green = bytes(0, 255, 0, 255);
    // One way of running out of targets, and what should be left on screen. In every case the
    // three stacks must come back to where they started.
    struct Case
    {
        const char* What;
        uint32_t Mode;       // blend mode, or 100 for a glow of quality 3
        int Targets;         // temporary targets that can be made besides the scene
        bool ContentShows;   // the content appears where it was drawn
    };
    // The count decides which request fails. With mode 5 and one target, the layer gets it and the
    // composite finds none; with the glow and two targets, the filter starts and a later pass
    // fails. A ration of 0 refuses the very first push.
    const Case cases[] = {
        // A layer without its composite is discarded.
        {"no layer", 14, 0, true},       {"no composite", 5, 1, false},
        {"no alpha target", 2, 1, true}, {"no second pass target", 100, 2, true},
        {"no filter target", 100, 0, true},
    };
    for (const Case& c : cases)
    {
        Begin();
        DrawBackground();
        // Set only now because Begin() takes the scene target through the same function. It is
        // lifted again before End(), so the next case can begin.
        Rationed->Left = c.Targets;
        if (c.Mode == 100)
        {
            FilterParams p(Filter_Glow);
            p.Passes = 3;
            p.BlurX = p.BlurY = 40;
            p.Colors[0] = Color(0xFFFF0000u);
            Hal->PushFilters(Filtered({new GlowFilter(p)}, Bounds(0, 0, float(W), float(H))));
            DrawRect(SolidTexture(green), 8, 8, 16, 16);
            Hal->PopFilters();
        }
        else
        {
            Hal->PushBlendMode(Blend(c.Mode, Bounds(0, 0, float(W), float(H))));
            DrawRect(SolidTexture(green), 8, 8, 16, 16);
            Hal->PopBlendMode();
        }
        EXPECT_EQ(Hal->GetRenderTargetCount(), Depth) << c.What;
        EXPECT_EQ(Hal->GetBlendStackSize(), 0u) << c.What;
        EXPECT_EQ(Hal->GetFilterStackSize(), 0u) << c.What;
        ReadScene();
        Rationed->Left = -1;
        End();
        // The probe is in the middle of the green square. If the layer is discarded, the cell (2,
        // 2) below it shows, which is blue.
        ExpectPixel(16, 16, c.ContentShows ? green : LsTest::Fx::premultiply(checker(16, 16)), c.What, true, 4);
    }
}

// Bounds that cannot give a target must be refused at the push, with the matching pop still
// harmless, and pops on empty stacks must not disturb the counts.
TEST_F(D3D1xEffectsGl, HostileBoundsModesAndUnmatchedPopsDoNothingHarmful)
{
    Begin();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // In order: zero width, negative width, a NaN position, a width far past any texture, and a
    // NaN height. The NaN rows matter because a NaN makes every ordered comparison false, so it
    // can slip through a plain range check.
    const float bounds[][4] = {{0, 0, 0, 10}, {0, 0, -5, 10}, {nan, 0, 10, 10}, {0, 0, 1e9f, 10}, {0, 0, 10, nan}};
    for (const auto& b : bounds)
    {
        Hal->PushBlendMode(Blend(14, Bounds(b[0], b[1], b[2], b[3])));
        EXPECT_EQ(Hal->GetRenderTargetCount(), Depth);
        // The refused node does not leave its mode 14 behind: the current mode is still normal.
        EXPECT_EQ(Hal->GetCurrentBlendMode(), 1u);
        Hal->PopBlendMode();
        Hal->PushFilters(Filtered({new BlurFilter(FilterParams())}, Bounds(b[0], b[1], b[2], b[3])));
        EXPECT_EQ(Hal->GetRenderTargetCount(), Depth);
        Hal->PopFilters();
    }
    // A mode past the table acts as normal.
    Hal->PushBlendMode(Blend(77, Bounds(0, 0, 8, 8)));
    EXPECT_EQ(Hal->GetCurrentBlendMode(), 1u);
    Hal->PopBlendMode();
    // Unmatched pops.
    Hal->PopBlendMode();
    Hal->PopFilters();
    Hal->PopUserData();
    // An unsigned count taken below zero would wrap to a huge value, which the comparison with 0
    // catches.
    EXPECT_EQ(Hal->GetBlendStackSize(), 0u);
    EXPECT_EQ(Hal->GetFilterStackSize(), 0u);
    EXPECT_EQ(Hal->GetUserDataCount(), 0u);
    EXPECT_EQ(Hal->GetRenderTargetCount(), Depth);
    End();
}

// ---- Filters

TEST_F(D3D1xEffectsGl, BlursOfEachQualityMatchTheBoxKernel)
{
    using namespace LsTest::Fx;
    struct Case
    {
        // Blur size in twentieths of a pixel: 80 is 4 px and 160 is 8 px.
        float Twips;
        uint32_t Quality;
    };
    // 4 px box blurs at qualities 1-3, and an 8 px separable one.
    const Case cases[] = {{80, 1}, {80, 2}, {80, 3}, {160, 1}, {160, 2}};
    for (const Case& k : cases)
    {
        Picture content;
        content.W = W, content.H = H;
        content.Px.assign(size_t(W) * H, RGBA{0, 0, 0, 0});
        for (int y = 10; y < 22; ++y)
            for (int x = 10; x < 22; ++x)
                content.Px[size_t(y) * W + x] = premultiply(bytes(250, 120, 0, 255));
        Picture want = content;
        // Half-extent of the box around its centre: 80 twips are 4 px and give 1.5, 160 twips are
        // 8 px and give 3.5.
        const double h = (std::floor(k.Twips * 0.05) - 1) * 0.5;
        // Every pass is stored in an 8-bit target before the next reads it, so the reference
        // rounds in the same places. Rounding only at the end would let the two drift apart with
        // quality.
        auto quantize = [](Picture& p)
        {
            for (RGBA& c : p.Px)
                for (double& v : c)
                    v = std::round(v * 255.0) / 255.0;
        };
        // Chooses between the two blur forms by area. 160 * 160 = 25600 takes the separable one,
        // two one-directional passes per quality step; 80 * 80 = 6400 takes the single-pass box
        // below.
        if (k.Twips * k.Twips >= 12800)
            for (uint32_t q = 0; q < k.Quality; ++q)
            {
                want = boxPass(want, h, 0);
                quantize(want);
                want = boxPass(want, 0, h);
                quantize(want);
            }
        else
            for (uint32_t q = 0; q < k.Quality; ++q)
            {
                // From quality 2 on, the last pass has one extent at zero. Quality 3 at 4 px
                // therefore runs (1.5, 1.5), (1.5, 1.5), (0, 1.5), while quality 1 keeps its only
                // pass a full box.
                want = boxPass(want, q + 1 == k.Quality && q > 0 ? 0 : h, h);
                quantize(want);
            }
        FilterParams p;
        p.BlurX = p.BlurY = k.Twips;
        p.Passes = k.Quality;
        Begin();
        Hal->PushFilters(Filtered({new BlurFilter(p)}, Bounds(0, 0, float(W), float(H))));
        DrawRect(SolidTexture(bytes(250, 120, 0, 255)), 10, 10, 12, 12);
        Hal->PopFilters();
        ReadScene();
        End();
        const std::string what = std::to_string(k.Twips) + " twips quality " + std::to_string(k.Quality);
        // Along row 16, from 2 px outside the content's edge at x = 10 through the ramp to its
        // middle.
        for (int pr : {8, 10, 11, 12, 16})
            ExpectPixel(pr, 16, want.at(pr, 16), what, false, 3);
    }
}

// Rebuilds each effect from the content's alpha alone: a box average at the offset position gives
// the coverage, and composeEffect() combines it with the object as the mode flags say.
TEST_F(D3D1xEffectsGl, ShadowsGlowsAndBevelsComposeAsTheirKindsSay)
{
    using namespace LsTest::Fx;
    const RGBA object = bytes(0, 0, 255, 255);
    struct Case
    {
        const char* What;
        uint32_t Type;
        uint32_t Mode;
    };
    const Case cases[] = {
        {"drop shadow", Filter_DropShadow, 0},
        {"knockout shadow", Filter_DropShadow, FilterParams::Mode_Knockout},
        {"hidden object", Filter_DropShadow, FilterParams::Mode_HideObject},
        {"inner glow", Filter_Glow, FilterParams::Mode_Inner},
        {"outer bevel", Filter_Bevel, 0},
        {"inner bevel", Filter_Bevel, FilterParams::Mode_Inner},
        {"full bevel knockout", Filter_Bevel, FilterParams::Mode_FullBevel | FilterParams::Mode_Knockout},
    };
    for (const Case& c : cases)
    {
        FilterParams p(c.Type);
        // Added to the flags that the constructor set for the type, not put in their place.
        p.Mode |= c.Mode;
        p.Passes = 1;
        p.BlurX = p.BlurY = 60; // 3 px: taps at -1, 0, 1
        p.OffsetX = 40;         // 2 px
        p.OffsetY = 0;
        p.Colors[0] = Color(0xFFFF0000u);
        p.Colors[1] = Color(0xFF00FF00u);
        // The casts give the conditional operator one common type, since the three filter classes
        // do not convert to each other.
        Filter* f = c.Type == Filter_Bevel ? static_cast<Filter*>(new BevelFilter(p, 0, 0))
                    : c.Type == Filter_Glow ? static_cast<Filter*>(new GlowFilter(p))
                                            : static_cast<Filter*>(new DropShadowFilter(p, 0, 0));
        // Written after construction, like the other offset tests. Glows have none, matching off =
        // 0 in the reference.
        static_cast<ParamsFilter*>(f)->Params.OffsetX = c.Type == Filter_Glow ? 0.0f : 40.0f;
        Begin();
        Hal->PushFilters(Filtered({f}, Bounds(0, 0, float(W), float(H))));
        DrawRect(SolidTexture(object), 10, 10, 12, 12);
        Hal->PopFilters();
        EXPECT_EQ(Hal->GetRenderTargetCount(), Depth);
        ReadScene();
        End();

        Picture src;
        src.W = W, src.H = H;
        src.Px.assign(size_t(W) * H, RGBA{0, 0, 0, 0});
        for (int y = 10; y < 22; ++y)
            for (int x = 10; x < 22; ++x)
                src.Px[size_t(y) * W + x] = object;
        const bool inner = c.Mode & FilterParams::Mode_Inner, knockout = c.Mode & FilterParams::Mode_Knockout,
                   hide = c.Mode & FilterParams::Mode_HideObject, full = c.Mode & FilterParams::Mode_FullBevel;
        const double off = c.Type == Filter_Glow ? 0 : 2;
        for (int x : {9, 11, 20, 22, 23, 24})
        {
            const int y = 16;
            RGBA want;
            const RGBA s = src.at(x, y);
            if (c.Type == Filter_Bevel)
            {
                // The difference of coverage on the two sides, highlight minus shadow. At x = 9
                // the taps around 11 are all inside and those around 7 all outside, so d = 1, full
                // red; at x = 11 it is 1 - 1/3 = 2/3; at x = 22 it is -1, full green.
                const double hi = boxAt(src, x + off, y, 1, 1)[3], lo = boxAt(src, x - off, y, 1, 1)[3];
                const double d = std::clamp(hi - lo, -1.0, 1.0);
                RGBA col = d > 0 ? RGBA{d, 0, 0, d} : RGBA{0, -d, 0, -d};
                want = composeEffect(col, s, inner, full, knockout);
            }
            else
            {
                // The shadow at x comes from the content at x - 2. At x = 23 the taps are 20, 21
                // and 22, two of them inside, so a = 2/3; at x = 24 it is 1/3. Inner effects use
                // the uncovered part instead.
                double a = boxAt(src, x - off, y, 1, 1)[3];
                if (inner) a = 1 - a;
                const RGBA col = {a, 0, 0, a};
                want = hide ? col : composeEffect(col, s, inner, false, knockout);
            }
            ExpectPixel(x, y, want, c.What, false, 3);
        }
    }
}

// Under half-transparent content an outer shadow shows once through it (the content over the
// shadow), not cut by the content's alpha a second time; knocked out, it is cut once.
TEST_F(D3D1xEffectsGl, AnOuterShadowShowsOnceThroughTranslucentContent)
{
    using namespace LsTest::Fx;
    const double sa = 204 / 255.0;
    const RGBA object = {0, 0, sa, sa}; // premultiplied blue at alpha 0.8
    for (const bool knockout : {false, true})
    {
        FilterParams p(Filter_DropShadow);
        p.Mode |= knockout ? FilterParams::Mode_Knockout : 0;
        p.Passes = 1;
        p.BlurX = p.BlurY = 60;
        p.Colors[0] = Color(0xFFFF0000u);
        auto* f = new DropShadowFilter(p, 0, 0);
        f->Params.OffsetX = 40.0f;
        f->Params.OffsetY = 0.0f;
        Begin();
        Hal->PushFilters(Filtered({f}, Bounds(0, 0, float(W), float(H))));
        // The colour is already premultiplied, so it has to be stored as it is; blending it
        // normally would multiply it by alpha again.
        Hal->applyBlendMode(16, false, true);
        DrawRect(SolidTexture(object), 10, 10, 12, 12);
        Hal->applyBlendMode(1, false, true);
        Hal->PopFilters();
        ReadScene();
        End();
        // Inside, the shadow's alpha is the content's.
        const RGBA shadow = {sa * (1 - sa), 0, 0, sa * (1 - sa)};
        const RGBA want = knockout ? shadow : RGBA{shadow[0], 0, sa, sa + shadow[3]};
        ExpectPixel(16, 16, want, knockout ? "knockout" : "over", false, 3);
    }
}

TEST_F(D3D1xEffectsGl, GradientGlowsAndBevelsLookUpTheirRamp)
{
    using namespace LsTest::Fx;
    // A ramp from transparent red to opaque red: the lookup gives red at the blurred coverage.
    Ptr<GradientData> ramp;
    ramp.Adopt(new GradientData(Gradient_Linear, 2));
    ramp->At(0).Ratio = 0, ramp->At(0).ColorV = Color(0x00FF0000u);
    ramp->At(1).Ratio = 255, ramp->At(1).ColorV = Color(0xFFFF0000u);
    const RGBA object = bytes(0, 0, 255, 255);
    for (uint32_t type : {uint32_t(Filter_GradientGlow), uint32_t(Filter_GradientBevel)})
    {
        FilterParams p(type);
        p.Passes = 1;
        p.BlurX = p.BlurY = 60;
        p.Gradient = ramp;
        auto* f = new GradientFilter(type, p, 0, 0);
        f->Params.OffsetX = type == Filter_GradientBevel ? 40.0f : 0.0f;
        // The ramp image has to exist before the filter is pushed, as the passes look their
        // colours up in it; it is built here with the HAL's fill manager.
        f->PrepareGradientImage(Hal->GetPrimitiveFillManager());
        ASSERT_TRUE(f->GradientImage);
        Begin();
        Hal->PushFilters(Filtered({f}, Bounds(0, 0, float(W), float(H))));
        DrawRect(SolidTexture(object), 10, 10, 12, 12);
        Hal->PopFilters();
        ReadScene();
        End();
        Picture src;
        src.W = W, src.H = H;
        src.Px.assign(size_t(W) * H, RGBA{0, 0, 0, 0});
        for (int y = 10; y < 22; ++y)
            for (int x = 10; x < 22; ++x)
                src.Px[size_t(y) * W + x] = object;
        for (int x : {8, 9, 11, 21, 22, 23})
        {
            double t;
            // The difference from -1 to 1 is moved to 0 to 1, so flat areas read the middle of the
            // ramp. At x = 8 the two sides are 2/3 and 0, giving 0.833; at x = 23 they are 0 and
            // 2/3, giving 0.167.
            if (type == Filter_GradientBevel)
                t = std::clamp(0.5 + 0.5 * (boxAt(src, x + 2, 16, 1, 1)[3] - boxAt(src, x - 2, 16, 1, 1)[3]), 0.0, 1.0);
            else
                t = boxAt(src, x, 16, 1, 1)[3];
            const RGBA g = {t, 0, 0, t};
            ExpectPixel(x, 16, composeEffect(g, src.at(x, 16), false, false, false),
                        type == Filter_GradientBevel ? "gradient bevel" : "gradient glow", false, 4);
        }
    }
}

// The matrix is laid out as four rows of weights, one per result channel, with the four offsets at
// 16 to 19. The cases check chaining, the node's own alpha, NaN weights, and that the weights see
// straight colour.
TEST_F(D3D1xEffectsGl, ColourMatricesAndChainedFiltersReadTheResultBeforeThem)
{
    using namespace LsTest::Fx;
    // Red and green swapped, blue halved, plus 0.2 of blue; then the same again.
    auto* m1 = new ColorMatrixFilter();
    auto* m2 = new ColorMatrixFilter();
    for (ColorMatrixFilter* m : {m1, m2})
    {
        std::fill(m->Matrix, m->Matrix + 20, 0.0f);
        m->Matrix[0 * 4 + 1] = 1, m->Matrix[1 * 4 + 0] = 1, m->Matrix[2 * 4 + 2] = 0.5f, m->Matrix[15] = 1;
        m->Matrix[18] = 0.2f;
    }
    Begin();
    Hal->PushFilters(Filtered({m1, m2}, Bounds(0, 0, float(W), float(H))));
    DrawRect(SolidTexture(bytes(200, 100, 40, 255)), 8, 8, 16, 16);
    Hal->PopFilters();
    ReadScene();
    End();
    const double b1 = 40 / 255.0 * 0.5 + 0.2;
    // Two swaps restore red and green, and blue goes 0.157, 0.278, 0.339. A second filter reading
    // the original content would instead show the swapped colours and blue 0.278.
    ExpectPixel(12, 12, RGBA{200 / 255.0, 100 / 255.0, b1 * 0.5 + 0.2, 1.0}, "two matrices");

    // Under a node alpha of 0.5 the matrix is halved and its offsets quartered.
    auto* offsets = new ColorMatrixFilter();
    offsets->Matrix[16] = 0.4f;
    const float mul[4] = {1, 1, 1, 0.5f}, add[4] = {0, 0, 0, 0};
    const Cxform half(mul, add);
    Begin();
    Hal->PushFilters(Filtered({offsets}, Bounds(0, 0, float(W), float(H), &half)));
    DrawRect(SolidTexture(bytes(100, 100, 100, 255)), 8, 8, 16, 16);
    Hal->PopFilters();
    ReadScene();
    End();
    // Red is 100 / 255 halved, plus 0.4 / 4 = 0.1, about 0.296; green and blue are only halved.
    ExpectPixel(12, 12, RGBA{50 / 255.0 + 0.1, 50 / 255.0, 50 / 255.0, 0.5}, "alpha 0.5");

    // NaN weights give no NaN colour.
    auto* bad = new ColorMatrixFilter();
    bad->Matrix[0] = std::numeric_limits<float>::quiet_NaN();
    Begin();
    Hal->PushFilters(Filtered({bad}, Bounds(0, 0, float(W), float(H))));
    DrawRect(SolidTexture(bytes(200, 100, 40, 255)), 8, 8, 16, 16);
    Hal->PopFilters();
    ReadScene();
    End();
    // The channel with the NaN weight becomes 0 and the others are untouched.
    ExpectPixel(12, 12, RGBA{0, 100 / 255.0, 40 / 255.0, 1.0}, "NaN weight");

    // The weights act on straight colour: half-transparent content made opaque by the alpha offset
    // keeps its colour (not its premultiplied, darker one), and a colour offset is scaled by the
    // alpha of the result.
    struct Case
    {
        const char* What;
        int Index; // of the one changed element
        float Value;
        RGBA Want;
    };
    const double a = 128 / 255.0;
    // Each case changes a single element of a newly constructed matrix. With the red offset, for
    // instance, red is (0.784 + 0.2) * 0.502 = 0.494, because the offset is added before
    // multiplying by the result's alpha.
    const Case straight[] = {
        {"alpha offset", 19, 1.0f, RGBA{200 / 255.0, 100 / 255.0, 40 / 255.0, 1.0}},
        {"red offset", 16, 0.2f, RGBA{(200 / 255.0 + 0.2) * a, 100 / 255.0 * a, 40 / 255.0 * a, a}},
        {"alpha halved", 15, 0.5f, RGBA{200 / 255.0 * a / 2, 100 / 255.0 * a / 2, 40 / 255.0 * a / 2, a / 2}},
    };
    for (const Case& c : straight)
    {
        auto* m = new ColorMatrixFilter();
        m->Matrix[c.Index] = c.Value;
        Begin();
        Hal->PushFilters(Filtered({m}, Bounds(0, 0, float(W), float(H))));
        // Premultiplied content: (200, 100, 40) at alpha 128.
        Hal->applyBlendMode(16, false, true);
        DrawRect(SolidTexture(bytes(100, 50, 20, 128)), 8, 8, 16, 16);
        Hal->applyBlendMode(1, false, true);
        Hal->PopFilters();
        ReadScene();
        End();
        ExpectPixel(12, 12, c.Want, c.What, false, 3);
    }
}

TEST_F(D3D1xEffectsGl, DisplacementMovesByTheMapAndAnEmptyMapMovesNothing)
{
    using namespace LsTest::Fx;
    // A map whose red channel is 255 everywhere moves the lookup by (127 / 256) * scale.
    Ptr<Image> map = RedMap();
    ASSERT_TRUE(map);
    for (bool empty : {false, true})
    {
        Ptr<Image> useMap = empty ? Ptr<Image>() : map;
        // The scale is chosen so that the move is a whole number of pixels: 8 * 256 / 127 =
        // 16.126, and 127 / 256 of that is 8. The vertical scale is 0, so only x moves.
        auto* f = new DisplacementMapFilter(useMap.GetPtr(), PointF{0, 0}, 1, 2, DisplacementMapFilter::Mode_Clamp,
                                            empty ? 8.0f : 8.0f * 256.0f / 127.0f, 0, Color(0u));
        Begin();
        Hal->PushFilters(Filtered({f}, Bounds(0, 0, float(W), float(H))));
        DrawRect(SolidTexture(bytes(255, 255, 0, 255)), 12, 8, 8, 16);
        Hal->PopFilters();
        ReadScene();
        End();
        // Moved: the pixel 8 to the right shows here.
        const std::string what = empty ? "no map" : "map";
        // The content covers x 12 to 20. With the map, pixel 6 looks up 14 and shows it, while
        // pixel 14 looks up 22 and finds nothing. Without a map both show what is in place.
        ExpectPixel(6, 12, empty ? RGBA{0, 0, 0, 0} : bytes(255, 255, 0, 255), what);
        ExpectPixel(14, 12, empty ? bytes(255, 255, 0, 255) : RGBA{0, 0, 0, 0}, what);
    }
}

// A pass reads nothing from beyond its source's rectangle: a shadow moved off the content's edge
// and a blur reaching over the bounds find transparency there, not the edge repeated; a
// displacement pointing past them (within the pooled texture) finds the substitute colour, or in
// the other modes the rectangle's edge, not whatever the texture holds beyond.
TEST_F(D3D1xEffectsGl, FilterPassesTakeNothingFromBeyondTheirSource)
{
    using namespace LsTest::Fx;
    const RGBA object = bytes(0, 0, 255, 255);
    {
        FilterParams p(Filter_DropShadow);
        p.Passes = 1;
        p.BlurX = p.BlurY = 20; // a single tap
        p.Colors[0] = Color(0xFFFF0000u);
        auto* f = new DropShadowFilter(p, 0, 0);
        f->Params.OffsetX = 200.0f; // 10 px to the right
        f->Params.OffsetY = 0.0f;
        DrawFiltered(f, Bounds(0, 0, float(W), float(H)), SolidTexture(object), 0, 8, 5, 12);
        // The object covers x 0 to 5 and the shadow 10 to 15. Pixel 7 looks up x = -3, left of the
        // source; a repeated edge would paint it red.
        ExpectPixel(2, 12, object, "shadow: the object");
        ExpectPixel(7, 12, RGBA{0, 0, 0, 0}, "shadow: left of the moved content");
        ExpectPixel(12, 12, bytes(255, 0, 0, 255), "shadow: the moved content");
        ExpectPixel(16, 12, RGBA{0, 0, 0, 0}, "shadow: right of it");
    }
    {
        FilterParams p;
        p.BlurX = p.BlurY = 100; // 5 px box: taps at -2 .. 2
        p.Passes = 1;
        DrawFiltered(new BlurFilter(p), Bounds(0, 0, float(W), float(H)), SolidTexture(object), 27, 8, 5, 16);
        // Taps beyond x = 31 hold nothing.
        for (const auto& [x, share] : {std::pair{31, 3.0}, {30, 4.0}, {25, 1.0}})
            ExpectPixel(x, 16, RGBA{0, 0, share / 5, share / 5}, "blur at " + std::to_string(x));
    }
    {
        // The red map moves the lookup 8 px to the right; the bounds are 20 px wide in a wider
        // pooled texture.
        Ptr<Image> map = RedMap();
        ASSERT_TRUE(map);
        for (const uint32_t mode : {DisplacementMapFilter::Mode_Color, DisplacementMapFilter::Mode_Clamp})
        {
            auto* f = new DisplacementMapFilter(map.GetPtr(), PointF{0, 0}, 1, 2, mode, 8.0f * 256.0f / 127.0f, 0,
                                                Color(0xFF00FF00u));
            DrawFiltered(f, Bounds(0, 0, 20, float(H)), SolidTexture(object), 0, 0, 20, float(H));
            const bool colour = mode == DisplacementMapFilter::Mode_Color;
            const std::string what = colour ? "displacement, colour" : "displacement, clamp";
            ExpectPixel(6, 12, object, what);
            // Pixel 15 looks up x = 23, past the 20 px bounds: the colour mode gives the green
            // substitute, the clamp mode the object at the edge. Pixel 6 looks up 14 and is the
            // same in both.
            ExpectPixel(15, 12, colour ? bytes(0, 255, 0, 255) : object, what);
        }
    }
}

// ---- Drawable operations

class D3D1xDrawableGl : public D3D1xEffectsGl
{
protected:
    // The operation run into a fresh 8 x 8 target cleared to clear; its pixels read back.
    void Run(Color clear, const std::function<void()>& op)
    {
        Begin();
        Ptr<RenderTarget> t;
        t.Adopt(Hal->CreateTempRenderTarget(ImageSize{8, 8}, false));
        ASSERT_TRUE(t);
        ASSERT_TRUE(Hal->PushRenderTarget(t.GetPtr(), PRT_Frame, RectF{0, 0, 8, 8}, clear));
        // Stores the results unblended, so the pixels are what the operation computed, alpha
        // included.
        Hal->applyBlendMode(16, false, true);
        op();
        Hal->PopRenderTarget(0);
        // Replaces Pixels and PixelsW, so ExpectPixel() then probes this 8 x 8 target and not the
        // scene. It is read after the pop, when the target is no longer being drawn to.
        Pixels = Read(t.GetPtr(), &PixelsW);
        End();
    }
};

TEST_F(D3D1xDrawableGl, EachOperationComputesWhatTheSoftwareCommandDoes)
{
    using namespace LsTest::Fx;
    // Takes the unit square to the whole target in clip space with y flipped: (0, 0) goes to (-1,
    // 1) and (1, 1) to (1, -1).
    const Matrix2F full({2, 0, 0, -1}, {0, -2, 0, 1});
    const Matrix2F tm[3];
    const RGBA s = bytes(200, 100, 50, 128), d = bytes(20, 40, 60, 200);
    Render::Texture* src[3] = {SolidTexture(s), SolidTexture(d), SolidTexture(bytes(0, 0, 0, 64))};

    // Compare: byte differences, opaque; equal colours with another alpha give white.
    Run(Color(0u), [&] { Hal->DrawableCompare(src, tm); });
    // Differences wrap as bytes: 200 - 20 = 180, 100 - 40 = 60, and 50 - 60 = -10 becomes 246.
    ExpectPixel(3, 3, bytes(180, 60, 246, 255), "compare");
    Render::Texture* sameColour[2] = {SolidTexture(bytes(9, 9, 9, 200)), SolidTexture(bytes(9, 9, 9, 50))};
    Run(Color(0u), [&] { Hal->DrawableCompare(sameColour, tm); });
    ExpectPixel(3, 3, bytes(255, 255, 255, 150), "compare alpha");

    // Merge with multipliers (red 256, green 128, blue 0, alpha 64) of 256; copy channel as a merge.
    float merge[32] = {};
    const double m[4] = {1.0, 0.5, 0.0, 0.25};
    for (int k = 0; k < 4; ++k)
        merge[k * 4 + k] = float(m[k]), merge[16 + k * 4 + k] = float(1 - m[k]);
    Run(Color(0u), [&] { Hal->DrawableMerge(src, tm, merge); });
    RGBA mergeWant;
    for (int k = 0; k < 4; ++k)
        mergeWant[k] = s[k] * m[k] + d[k] * (1 - m[k]);
    // With these weights green is 100 * 0.5 + 40 * 0.5 = 70, blue stays the destination's 60, and
    // alpha is 128 / 4 + 200 * 3 / 4 = 182.
    ExpectPixel(3, 3, mergeWant, "merge");
    float channel[32] = {};
    channel[2 * 4 + 0] = 1; // source red into blue
    // The destination keeps its own channels except blue, whose weight must be 0 or the source's
    // red would be added to it.
    for (int k = 0; k < 4; ++k)
        channel[16 + k * 4 + k] = k == 2 ? 0.0f : 1.0f;
    Run(Color(0u), [&] { Hal->DrawableCopyChannel(src, tm, channel); });
    ExpectPixel(3, 3, RGBA{d[0], d[1], s[0], d[3]}, "copy channel");

    // Copy pixels: destination without alpha, with alpha, with merged alpha, with an alpha image.
    struct CopyCase
    {
        bool Merge, DestAlpha, AlphaImage;
    };
    for (const CopyCase& c : {CopyCase{false, false, false}, CopyCase{false, true, false},
                              CopyCase{true, true, false}, CopyCase{true, true, true}})
    {
        Run(Color(0u), [&] { Hal->DrawableCopyPixels(src, tm, full, c.Merge, c.DestAlpha, c.AlphaImage); });
        const double a = s[3] * (c.AlphaImage ? 64 / 255.0 : 1.0);
        // The result's alpha: 1 if the destination has none, the source's own if alpha is not
        // merged, otherwise source over destination. Merged without an alpha image: 0.498 * 0.784
        // + 0.502 = 0.893, so the source's share is 0.502 / 0.893 = 0.562 and red becomes 20 + 180
        // * 0.562 = 121.
        const double w = !c.DestAlpha ? 1.0 : c.Merge ? (1 - a) * d[3] + a : a;
        RGBA want;
        for (int k = 0; k < 3; ++k)
            want[k] = d[k] + (s[k] - d[k]) * (a / w);
        want[3] = w;
        ExpectPixel(3, 3, want, "copy pixels " + std::to_string(c.Merge) + std::to_string(c.DestAlpha) +
                                    std::to_string(c.AlphaImage));
    }

    // Palette map: mask 0 is the identity; red through a table, the others as they are.
    Run(Color(0u), [&] { Hal->DrawablePaletteMap(src, tm, full, 0, nullptr); });
    ExpectPixel(3, 3, s, "palette identity");
    // Four tables of 256 words, one per channel; mask 1 selects the first, red's. Source red 200
    // picks the entry with red 55, and its blue 16 adds to the source's own 50.
    std::vector<uint32_t> palette(1024, 0);
    for (uint32_t i = 0; i < 256; ++i)
        palette[i] = 0xFF000000u | ((255 - i) << 16) | 0x10; // red inverted, blue 16, alpha 255
    Run(Color(0u), [&] { Hal->DrawablePaletteMap(src, tm, full, 1, palette.data()); });
    // The entries add as 32-bit words, as in the software command: alpha 255 + 128 wraps to 127.
    ExpectPixel(3, 3, RGBA{55 / 255.0, s[1], s[2] + 16 / 255.0, 127 / 255.0}, "palette red");

    // Colour transform: multipliers and offsets on straight colour.
    const float mul[4] = {0.5f, 1, 2, 1}, add[4] = {0.1f, 0, 0, 0.2f};
    Run(Color(0u), [&] { Hal->DrawableCxform(src, tm, Cxform(mul, add)); });
    // Red is 0.784 * 0.5 + 0.1 = 0.492, blue doubles from 50 to 100 without reaching the limit,
    // and alpha rises from 0.502 to 0.702.
    ExpectPixel(3, 3, RGBA{s[0] * 0.5 + 0.1, s[1], std::min(1.0, s[2] * 2), s[3] + 0.2}, "colour transform");
}

} // namespace

// Each round draws a tinted layer, a filter and a plain rectangle, then replaces the HAL on the
// same device context. Rounds two and three thus start from whatever state the previous HAL left
// there.
TEST_F(D3D1xEffectsGl, AHALMadeAfterOneThatDrewThroughLayersDrawsCleanly)
{
    using namespace LsTest::Fx;
    const float mul[4] = {0.5f, 1, 1, 1}, add[4] = {0, 0.2f, 0, 0};
    const Cxform tinted(mul, add);
    for (int round = 0; round < 3; ++round)
    {
        Begin();
        DrawBackground();
        Hal->PushBlendMode(Blend(2, Bounds(0, 0, float(W), float(H), &tinted)));
        DrawRect(SolidTexture(bytes(200, 100, 50, 255)), 4, 4, 24, 24);
        Hal->PopBlendMode();
        Hal->PushFilters(Filtered({new BlurFilter(FilterParams())}, Bounds(0, 0, 16, 16)));
        DrawRect(SolidTexture(bytes(10, 10, 200, 255)), 2, 2, 8, 8);
        Hal->PopFilters();
        // Drawn after the layer and filter have been popped and outside both, so it shows whether
        // plain drawing still works once they have used the context.
        DrawRect(SolidTexture(bytes(0, 255, 0, 255)), 28, 28, 4, 4);
        ReadScene();
        End();
        EXPECT_EQ(gpu::debugErrorCount(), 0u) << "round " << round << ": " << gpu::lastDebugError();
        ExpectPixel(20, 20, RGBA{100 / 255.0, 100 / 255.0 + 0.2, 50 / 255.0, 1.0}, "layer", true);
        ExpectPixel(30, 30, bytes(0, 255, 0, 255), "plain", true);
        // Also drops this round's nodes, textures and scene target, which belong to the HAL being
        // shut down.
        Reinit(0);
    }
}
