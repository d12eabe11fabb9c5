// Masks on the record backend: the depth-stencil modes and references that pushes, ends and pops
// apply on targets with stencil, with depth only and with neither, and the mask-area clears they draw.
#include "port/gpu/Record.h"
#include "render/Filters.h"
#include "render/Primitive.h"
#include "render/d3d1x/HAL.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/d3d1x/GpuTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
namespace gpu = port::gpu;

namespace
{

// Lists the depth-stencil modes applied as "mode(reference)".
class ModeHAL final : public D3D1x::HAL
{
public:
    ModeHAL() : HAL(nullptr) {}
    // The base call comes first, so the device state is still set while the list keeps the order
    // of the HAL's calls. Mode 5 with reference 1 is stored as "5(1)".
    void applyDepthStencilMode(uint32_t mode, uint32_t ref) override
    {
        D3D1x::HAL::applyDepthStencilMode(mode, ref);
        Modes.push_back(std::to_string(mode) + "(" + std::to_string(ref) + ")");
    }
    std::vector<std::string> Modes;
};

// SetUp opens only the device; a test calls Start to make the targets and the HAL, then Run or the
// HAL itself, then Finish. Start can be called again within a test once the HAL and the depth
// objects of the last round have been dropped.
class D3D1xMask : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        ASSERT_TRUE(Gpu.Open(gpu::Backend::Record));
    }
    void TearDown() override
    {
        // Mask items hold matrices from the HAL's pool, so they go before ShutdownHAL.
        Masks.clear();
        // The looping tests have already shut down and cleared the HAL, so it can be null here.
        if (Hal)
        {
            Hal->ShutdownHAL();
            Hal.Clear();
        }
        Gpu.Close();
        KernelFixture::TearDown();
    }
    // A HAL on a 64x64 target with a depth-stencil view of format depth (Unknown: none), in a display
    // of viewport vp.
    void Start(gpu::Format depth, Viewport vp = Viewport(64, 64, 0, 0, 64, 64))
    {
        gpu::Texture2DDesc td;
        td.Width = td.Height = 64;
        td.Fmt = gpu::Format_R8G8B8A8_Unorm;
        td.Bind = gpu::Bind_RenderTarget;
        ASSERT_EQ(Gpu.Device->createTexture2D(td, nullptr, 0, &Colour), gpu::Ok);
        ASSERT_EQ(Gpu.Device->createRenderTargetView(Colour.get(), &Rtv), gpu::Ok);
        if (depth != gpu::Format_Unknown)
        {
            // The size stays 64x64 from the colour texture; just the format and the bind flag
            // change.
            td.Fmt = depth;
            td.Bind = gpu::Bind_DepthStencil;
            ASSERT_EQ(Gpu.Device->createTexture2D(td, nullptr, 0, &Depth), gpu::Ok);
            ASSERT_EQ(Gpu.Device->createDepthStencilView(Depth.get(), &Dsv), gpu::Ok);
        }
        gpu::RenderTargetView* views[] = {Rtv.get()};
        // Dsv is null here for Format_Unknown, which binds the target without a depth-stencil
        // view. A view left from an earlier Start would be bound instead, so loops reset it.
        Gpu.Context->setRenderTargets(1, views, Dsv.get());
        Hal.Adopt(new ModeHAL);
        HALInitParams p;
        p.pDevice = Gpu.Device.get();
        p.pContext = Gpu.Context.get();
        p.ConfigFlags = D3D1x::ShaderConfig_LazyCreation;
        ASSERT_TRUE(Hal->InitHAL(p));
        ASSERT_TRUE(Hal->BeginFrame());
        ASSERT_TRUE(Hal->BeginScene());
        Hal->BeginDisplay(Color(0), vp, Matrix2F());
        // Setting up the HAL and the display may apply modes and log commands of its own. Both
        // lists are emptied last, so what a test reads starts with its first push.
        Hal->Modes.clear();
        gpu::clearRecordLog();
    }
    // Makes a mask whose clear area is a row-wise grid of 8x8 squares, eight to a row: i = 9 gives
    // the square at (8, 8), and i = 29, the last of thirty, the one at (40, 24). Masks owns the
    // item; the returned pointer is good until Masks is cleared, also when the vector grows,
    // because the vector moves the Ptr and not the item.
    MaskItem* Mask(bool inverted, unsigned rectangles = 1)
    {
        Masks.emplace_back();
        Masks.back().Adopt(new MaskItem(inverted));
        for (unsigned i = 0; i < rectangles; ++i)
            EXPECT_TRUE(Masks.back()->InsertMatrix(i, Hal->GetMatrixPool()->CreateMatrix(Matrix2x4(
                                                          8, 0, 0, 8, float(i % 8) * 8, float(i / 8) * 8))));
        return Masks.back().GetPtr();
    }
    // Runs a script: P push (p inverted), E end, O pop.
    std::vector<std::string> Run(const std::string& script)
    {
        // Other characters are skipped. Nothing checks that pushes, ends and pops balance, so a
        // script may stop inside a mask.
        for (char c : script)
        {
            if (c == 'P' || c == 'p')
                Hal->PushMask_BeginSubmit(Mask(c == 'p'));
            else if (c == 'E')
                Hal->EndMaskSubmit();
            else if (c == 'O')
                Hal->PopMask();
        }
        // This is the whole list since it was last cleared, not just the modes of this script.
        return Hal->Modes;
    }
    void Finish()
    {
        Hal->EndDisplay();
        Hal->EndScene();
        Hal->EndFrame();
    }

    LsTest::GpuDevice Gpu;
    gpu::Ref<gpu::Resource> Colour, Depth;
    gpu::Ref<gpu::RenderTargetView> Rtv;
    gpu::Ref<gpu::DepthStencilView> Dsv;
    Ptr<ModeHAL> Hal;
    std::vector<Ptr<MaskItem>> Masks;
};

using Lines = std::vector<std::string>;

} // namespace

// Read each list along its script. In "PEPEOO" the first P gives 2(0) and 4(0), E gives 5(1), the
// nested P 4(1) and its E 5(2); the pops give 5(1) and then 1(0). In "PEPEOPE" the third P enters
// a level that was used before, so 3(1) comes ahead of 4(1). With depth only, the reference stays
// 0, and the end picks 8 for a normal mask and 9 for an inverted one.
TEST_F(D3D1xMask, ModeSequences)
{
    struct Case
    {
        const char* Name;
        gpu::Format Depth;
        const char* Script;
        Lines Modes;
    } cases[] = {
        {"one stencil mask", gpu::Format_D24_Unorm_S8_Uint, "PEO", {"2(0)", "4(0)", "5(1)", "1(0)"}},
        {"nested",
         gpu::Format_D24_Unorm_S8_Uint,
         "PEPEOO",
         {"2(0)", "4(0)", "5(1)", "4(1)", "5(2)", "5(1)", "1(0)"}},
        {"stale level rewritten",
         gpu::Format_D32_Float_S8X24_Uint,
         "PEPEOPE",
         {"2(0)", "4(0)", "5(1)", "4(1)", "5(2)", "5(1)", "3(1)", "4(1)", "5(2)"}},
        {"inverted stencil", gpu::Format_D24_Unorm_S8_Uint, "pEO", {"2(0)", "4(0)", "6(1)", "1(0)"}},
        {"depth only", gpu::Format_D16_Unorm, "PEO", {"7(0)", "7(0)", "8(0)", "1(0)"}},
        {"inverted depth", gpu::Format_D32_Float, "pEO", {"7(0)", "7(0)", "9(0)", "1(0)"}},
        // The level just pushed decides, not the deeper inverted level popped before it.
        {"inverted flag of the current level",
         gpu::Format_D24_Unorm_S8_Uint,
         "PEpEOOPE",
         {"2(0)", "4(0)", "5(1)", "4(1)", "6(2)", "5(1)", "1(0)", "2(0)", "4(0)", "5(1)"}},
        // A nested level's pop gives an inverted level below it its inverted test back.
        {"inverted level after a nested pop",
         gpu::Format_D24_Unorm_S8_Uint,
         "pEPEO",
         {"2(0)", "4(0)", "6(1)", "4(1)", "5(2)", "6(1)"}},
        {"pop without a mask changes nothing", gpu::Format_D24_Unorm_S8_Uint, "O", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Start(c.Depth);
        EXPECT_EQ(Run(c.Script), c.Modes);
        // Every case gets a HAL and a depth buffer of its own, taken down in the order of
        // TearDown: masks, HAL, then the views it drew to.
        Finish();
        Masks.clear();
        Hal->ShutdownHAL();
        Hal.Clear();
        Dsv.reset();
        Depth.reset();
    }
}

// A layer or filter inside a mask sets modes of its own while it is pushed and popped. The last
// mode it leaves must be the test of the inverted mask around it, 6(1) with stencil or 9(0) with
// depth only.
TEST_F(D3D1xMask, AnInvertedMaskAroundALayerOrFilterKeepsItsTest)
{
    struct Case
    {
        const char* Name;
        gpu::Format Depth;
        bool Filter;
        const char* Want; // the inverted level's test
    } cases[] = {
        {"layer, stencil", gpu::Format_D24_Unorm_S8_Uint, false, "6(1)"},
        {"layer, depth only", gpu::Format_D32_Float, false, "9(0)"},
        {"filter, stencil", gpu::Format_D24_Unorm_S8_Uint, true, "6(1)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Start(c.Depth);
        Run("pE");
        ASSERT_EQ(Hal->Modes.back(), c.Want);
        // With the list emptied, the last entry read below must come from the layer or filter and
        // cannot be the one left by "pE".
        Hal->Modes.clear();
        {
            // The nodes and their matrix go before the HAL's matrix pool does.
            const HMatrix bounds = Hal->GetMatrixPool()->CreateMatrix(Matrix2x4(16, 0, 0, 16, 4, 4));
            Ptr<MatrixListItem> node;
            if (c.Filter)
            {
                Ptr<FilterSet> set;
                set.Adopt(new FilterSet());
                Filter* blur = new BlurFilter(FilterParams());
                set->AddFilter(blur);
                // Drops the reference from new, which leaves the set as the filter's holder.
                blur->Release();
                node.Adopt(new FilterItem(set.GetPtr()));
                ASSERT_TRUE(node->InsertMatrix(0, bounds));
                Hal->PushFilters(static_cast<FilterItem*>(node.GetPtr()));
                Hal->PopFilters();
            }
            else
            {
                node.Adopt(new BlendItem(2)); // a layer: drawn into a target of its own
                ASSERT_TRUE(node->InsertMatrix(0, bounds));
                Hal->PushBlendMode(static_cast<BlendItem*>(node.GetPtr()));
                Hal->PopBlendMode();
            }
            ASSERT_FALSE(Hal->Modes.empty());
            EXPECT_EQ(Hal->Modes.back(), c.Want) << testing::PrintToString(Hal->Modes);
        }
        // Closes the mask opened by "pE", so the display ends with no mask open.
        Run("O");
        Finish();
        Masks.clear();
        Hal->ShutdownHAL();
        Hal.Clear();
        Dsv.reset();
        Depth.reset();
    }
}

// The 10x10 view at (100, 100) lies wholly outside the 64x64 buffer. The push then skips the area
// clear and its 2(0), yet 4(0) and 5(1) still follow, as the end must match the push.
TEST_F(D3D1xMask, AnInvalidViewClearsNothingButStillSubmits)
{
    Start(gpu::Format_D24_Unorm_S8_Uint, Viewport(64, 64, 100, 100, 10, 10));
    EXPECT_EQ(Run("PE"), (Lines{"4(0)", "5(1)"}));
    EXPECT_EQ(LsTest::CountRecordLines("draw "), 0);
    Finish();
}

TEST_F(D3D1xMask, ATargetWithoutDepthOrStencilIsGivenAPooledBuffer)
{
    Start(gpu::Format_Unknown);
    // These are the modes of the plain stencil case, although Start bound no depth view; the
    // stencil flag of the top entry shows where they come from.
    EXPECT_EQ(Run("PEO"), (Lines{"2(0)", "4(0)", "5(1)", "1(0)"}));
    const RenderTargetEntry* top = Hal->GetRenderTargetEntry(0);
    EXPECT_TRUE(top->StencilDesc.Stencil);
    HALStats stats;
    Hal->GetStats(&stats, false);
    EXPECT_EQ(stats.Masks, 1u);
    Finish();
}

TEST_F(D3D1xMask, ThirtyClearRectanglesDrawAsBatchesOf24And6)
{
    Start(gpu::Format_D24_Unorm_S8_Uint);
    // Thirty squares are split into 24 and 6. At six vertices a square that makes draws of 24 * 6
    // = 144 and 6 * 6 = 36.
    Hal->PushMask_BeginSubmit(Mask(false, 30));
    // The log is copied before the end and the pop, so it holds the draws of the push alone.
    const std::vector<std::string> log = gpu::recordLog();
    std::vector<std::string> draws;
    for (const std::string& l : log)
        if (l.rfind("draw ", 0) == 0) draws.push_back(l);
    EXPECT_EQ(draws, (Lines{"draw 144 0", "draw 36 0"}));
    Hal->EndMaskSubmit();
    Hal->PopMask();
    Finish();
}
