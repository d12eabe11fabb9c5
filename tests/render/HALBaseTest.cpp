// The HAL base on a device-less test HAL: frame protocol and state word, listeners, the render queue
// and its full-ring paths, display items, user matrices, the render-target stack, viewport clipping
// and the view matrices.
#include "render/GlyphCache.h"
#include "render/HAL.h"
#include "render/Mesh.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/CpuTextureManager.h"
#include "tests/render/support/BaseTestHAL.h"
#include "tests/render/support/TreeCacheTestHAL.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using LsTest::BaseTestHAL;
using LsTest::TestTarget;

namespace
{

// Holds what is pushed until the ring is full or flushed; FreeNothing also refuses those.
class HeldProcessor final : public RenderQueueProcessor
{
public:
    using RenderQueueProcessor::RenderQueueProcessor;
    // Logs the mode and then passes the call to the base class, except when the mode asks for no
    // waiting. That exception keeps items in the ring, where a test can count them. With
    // FreeNothing set even a waiting call leaves the ring as it is.
    void ProcessQueue(uint32_t mode) override
    {
        Calls.push_back(mode);
        if (mode != Process_NoWait && !FreeNothing) RenderQueueProcessor::ProcessQueue(mode);
    }
    void Flush() override
    {
        // The 9 marks a flush among the logged modes, so one list shows the order of both kinds of
        // call.
        Calls.push_back(9);
        if (!FreeNothing) RenderQueueProcessor::Flush();
    }
    bool FreeNothing = false;
    std::vector<uint32_t> Calls;
};

// Logs "item N" when executed.
class LogItem final : public RenderQueueItem::Interface
{
public:
    // The argument becomes the answer of Accept. An item that answers false is dropped when it is
    // drawn while no display is running.
    explicit LogItem(bool outside = true) : Outside(outside) {}
    void Execute(RenderQueueEntry& entry, RenderQueueProcessor& processor) override
    {
        // The cast holds because the processors in these tests belong to a BaseTestHAL. The number
        // comes from the index given to Draw, so the log shows which items ran and in what order.
        static_cast<BaseTestHAL*>(processor.GetHAL())->Add("item %u", entry.Index);
    }
    bool Accept() const override { return Outside; }
    bool Outside;
};

// A single NaN or infinity in any entry makes the answer false.
bool Finite(const Matrix2F& m)
{
    for (const auto& row : m.M)
        for (float v : row)
            if (!std::isfinite(v)) return false;
    return true;
}

bool Finite(const Matrix4x4& m)
{
    for (const auto& row : m.M)
        for (float v : row)
            if (!std::isfinite(v)) return false;
    return true;
}

// A view that covers the whole of a 64 by 32 buffer, so clipping changes nothing unless the flags
// or a scissor ask for it.
Viewport View64(uint32_t flags = 0)
{
    return Viewport(64, 32, 0, 0, 64, 32, flags);
}

// Gives each test its own HAL, created but not initialised, because several tests check what
// happens before Init or pass their own arguments to it.
class HALBase : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Hal.Adopt(new BaseTestHAL());
    }
    void TearDown() override
    {
        // The HAL is dropped before the kernel fixture is torn down, the reverse of the order in
        // SetUp.
        Hal.Clear();
        KernelFixture::TearDown();
    }
    // Holds queued items from now on (set before BeginFrame).
    HeldProcessor* Hold()
    {
        Held = std::make_unique<HeldProcessor>(Hal.GetPtr(), &Hal->GetRenderQueue());
        Hal->UseProcessor(Held.get());
        return Held.get();
    }
    uint32_t State() const { return Hal->GetState(); }

    Ptr<BaseTestHAL> Hal;
    // Destroyed with the fixture object, after TearDown has let go of the HAL, so the HAL does not
    // outlive the processor it was told to use.
    std::unique_ptr<HeldProcessor> Held;
};

TEST_F(HALBase, ParameterDefaultsAreTheStoredBitPatterns)
{
    const ToleranceParams& t = Hal->GetToleranceParams();
    uint32_t bits;
    // Copying the bytes compares the stored float itself. 0x3727C5AC is the single-precision value
    // nearest to 0.00001.
    std::memcpy(&bits, &t.MinDet3D, 4);
    EXPECT_EQ(bits, 0x3727C5ACu);
    EXPECT_EQ(t.FillLowerScale, 0.7071f); // as written, not the square root of one half
    EXPECT_EQ(t.FillUpperScale, 1.4142f);
    EXPECT_EQ(t.CurveRecursionLimit, 12u);
    const MeshCacheParams m;
    EXPECT_EQ(m.MemReserve, 0x300000u);
    EXPECT_EQ(m.VBLockEvictSizeLimit, 0x40000u);
    EXPECT_EQ(m.MaxBatchInstances, 24u);
    EXPECT_EQ(m.MaxBatchIndices, 6144u);
    EXPECT_EQ(Hal->GetQueueMode(), 2u);
    EXPECT_EQ(Hal->GetViewport().Width, 1);
    EXPECT_EQ(Hal->GetViewport().Height, 1);
}

TEST_F(HALBase, TheGlyphCacheComesWithTheHALAndStaysThroughInitialisation)
{
    // Text fields draw only through it: a HAL without one shows no text at all.
    GlyphCache* cache = Hal->GetGlyphCache();
    ASSERT_NE(cache, nullptr);
    ASSERT_TRUE(Hal->Init());
    EXPECT_EQ(Hal->GetGlyphCache(), cache);
    EXPECT_EQ(cache->GetParams().TextureCount, 1u);
}

TEST_F(HALBase, InitialisationResetAndShutdownGuards)
{
    // Before InitHAL nothing starts and nothing is sent.
    EXPECT_FALSE(Hal->BeginFrame());
    EXPECT_FALSE(Hal->PrepareForReset());
    EXPECT_TRUE(Hal->Events.Events.empty());
    EXPECT_FALSE(Hal->Init(1)); // a ring needs two slots
    EXPECT_FALSE(Hal->IsInitialized());

    ASSERT_TRUE(Hal->Init(2));
    EXPECT_EQ(Hal->GetRenderQueue().GetCapacity(), 2u);
    EXPECT_EQ(Hal->GetRenderTargetCount(), 1u);
    EXPECT_TRUE(Hal->PrepareForReset());
    EXPECT_FALSE(Hal->PrepareForReset());
    // Emptied so that the comparison below sees just what the refused BeginFrame sends.
    Hal->Events.Events.clear();
    EXPECT_FALSE(Hal->BeginFrame()); // refused after telling the listeners
    EXPECT_EQ(Hal->Events.Events, std::vector<int>{HALNotify_BeginFrame});
    EXPECT_FALSE(State() & HS_InFrame);
    EXPECT_TRUE(Hal->RestoreAfterReset());
    EXPECT_FALSE(Hal->RestoreAfterReset());
    EXPECT_TRUE(Hal->BeginFrame());

    // The frame opened above is still running. Shutdown must cope with that, clear the whole state
    // word and empty the target stack, and its own notice must be the last one sent.
    EXPECT_TRUE(Hal->ShutdownHAL());
    EXPECT_EQ(State(), 0u);
    EXPECT_EQ(Hal->GetRenderTargetCount(), 0u);
    EXPECT_EQ(Hal->Events.Events.back(), int(HALNotify_Shutdown));
    EXPECT_TRUE(Hal->ShutdownHAL()); // again: nothing to do
}

TEST_F(HALBase, WithoutADefaultTargetNoSceneOpens)
{
    Hal->MakeDefaultTarget = false;
    ASSERT_TRUE(Hal->Init());
    ASSERT_TRUE(Hal->BeginFrame());
    Hal->Events.Events.clear();
    // A refused scene acts like a refused frame: the listeners hear of it first, and the state bit
    // stays clear.
    EXPECT_FALSE(Hal->BeginScene());
    EXPECT_EQ(Hal->Events.Events, std::vector<int>{HALNotify_BeginScene});
    EXPECT_FALSE(State() & HS_InScene);
    // The same with the configuration bit that leaves the stack empty.
    Hal.Adopt(new BaseTestHAL());
    ASSERT_TRUE(Hal->Init(256, HALConfig_NoDefaultTarget));
    EXPECT_EQ(Hal->GetRenderTargetCount(), 0u);
}

TEST_F(HALBase, StateWordOverAFrameWithSceneOpeningDisplays)
{
    Hal->SetConfiguredRasterMode(1);
    ASSERT_TRUE(Hal->Init());
    // Take hands back the recorded lines and empties the log, so calling it here discards what
    // initialisation wrote.
    Hal->Take();
    Hal->Events.Events.clear();
    ASSERT_TRUE(Hal->BeginFrame());
    EXPECT_EQ(State(), uint32_t(HS_ModeSet | HS_InFrame));

    // Outside a scene the display opens one and owns it.
    Hal->BeginDisplay(Color(0xFF102030), View64(), Matrix2F());
    // The view bit is masked out of the exact comparison and has a check of its own below. Later
    // comparisons mask it too, since this test says nothing about whether it outlasts the display.
    EXPECT_EQ(State() & ~uint32_t(HS_ViewValid),
              uint32_t(HS_ModeSet | HS_InFrame | HS_InScene | HS_InDisplay | HS_SceneInDisplay));
    EXPECT_TRUE(State() & HS_ViewValid);
    EXPECT_EQ(Hal->Take(),
              (std::vector<std::string>{"blend 0 0 0", "depth 1 0", "raster 1", "blend 0 0 0",
                                        "updateViewport 0,0,64,32", "clear 0,0,64,32 ff102030"}));
    Hal->EndDisplay();
    EXPECT_EQ(State() & ~uint32_t(HS_ViewValid), uint32_t(HS_ModeSet | HS_InFrame));

    // Inside a scene it does not.
    ASSERT_TRUE(Hal->BeginScene());
    // This scene belongs to the caller, so the bit for a scene opened by the display stays clear,
    // and ending the display must leave the scene open for EndScene.
    Hal->BeginDisplay(Color(0), View64(), Matrix2F());
    EXPECT_TRUE(State() & HS_InDisplay);
    EXPECT_FALSE(State() & HS_SceneInDisplay);
    Hal->EndDisplay();
    EXPECT_FALSE(State() & HS_InDisplay);
    EXPECT_TRUE(State() & HS_InScene);
    EXPECT_TRUE(Hal->EndScene());
    EXPECT_FALSE(Hal->EndScene());
    Hal->EndFrame();
    EXPECT_EQ(State() & ~uint32_t(HS_ViewValid), uint32_t(HS_ModeSet));
    // The nesting differs between the two displays. The first announces itself before the scene it
    // opens and ends that scene before its own end notice. The second lies inside the caller's
    // scene. The second EndScene was refused and leaves no entry.
    EXPECT_EQ(Hal->Events.Events,
              (std::vector<int>{HALNotify_BeginFrame, HALNotify_BeginDisplay, HALNotify_BeginScene,
                                HALNotify_EndScene, HALNotify_EndDisplay, HALNotify_BeginScene,
                                HALNotify_BeginDisplay, HALNotify_EndDisplay, HALNotify_EndScene,
                                HALNotify_EndFrame}));
}

TEST_F(HALBase, BackgroundIsClearedOnlyWhenVisibleAndAllowed)
{
    struct Case
    {
        uint32_t Colour;
        uint32_t Flags;
        bool Cleared;
    } cases[] = {
        {0xFF000000, 0, true},
        {0x01FFFFFF, 0, true},
        {0x00FFFFFF, 0, false},                      // alpha 0: never
        {0xFF000000, Viewport::View_NoClear, false}, // the viewport asks for none
    };
    ASSERT_TRUE(Hal->Init());
    ASSERT_TRUE(Hal->BeginFrame());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Colour);
        Hal->Take();
        Hal->BeginDisplay(Color(c.Colour), View64(c.Flags), Matrix2F());
        const auto lines = Hal->Take();
        // Searching backwards from position 0 tests for a prefix, and the check for an empty list
        // has to come before back(). The clear is the last thing a display writes when it starts.
        EXPECT_EQ(!lines.empty() && lines.back().rfind("clear ", 0) == 0, c.Cleared);
        Hal->EndDisplay();
    }
}

TEST_F(HALBase, AListenerMayUnlinkItselfWhileNotified)
{
    struct Leaver final : LsTest::EventLog
    {
        void OnHALEvent(HALNotifyType type) override
        {
            EventLog::OnHALEvent(type);
            // Unlinking happens inside the HAL's walk over its listeners. The walk must still
            // reach the one linked behind this one, which the Init entry in the second log proves.
            RemoveNotify();
        }
    } leaver;
    LsTest::EventLog after;
    Hal->AddNotify(&leaver);
    Hal->AddNotify(&after);
    Hal->AddNotify(&after); // linked already: stays where it is
    Hal->AddNotify(nullptr);
    ASSERT_TRUE(Hal->Init());
    ASSERT_TRUE(Hal->BeginFrame());
    EXPECT_EQ(leaver.Events, std::vector<int>{HALNotify_Init});
    // Init appears once although this listener was added twice, so the second call did not link it
    // again.
    EXPECT_EQ(after.Events, (std::vector<int>{HALNotify_Init, HALNotify_BeginFrame}));
    Hal->EndFrame();
    Hal->ShutdownHAL();
}

TEST_F(HALBase, QueueHoldsCapacityLessOneThenProcessesWithWaiting)
{
    HeldProcessor* p = Hold();
    ASSERT_TRUE(Hal->Init());
    ASSERT_TRUE(Hal->BeginFrame());
    LogItem item;
    Hal->Take();
    // The ring of default size takes 255 items, one fewer than its slots, and Draw must not run
    // any of them before the ring is full.
    for (unsigned i = 0; i < 255; ++i)
        Hal->Draw(RenderQueueItem{&item, nullptr}, i);
    EXPECT_EQ(Hal->GetRenderQueue().GetCount(), 255u);
    EXPECT_TRUE(Hal->Take().empty());
    EXPECT_EQ(std::count(p->Calls.begin(), p->Calls.end(), 1u), 0);
    Hal->Draw(RenderQueueItem{&item, nullptr}, 255); // the full ring is drained first
    EXPECT_EQ(std::count(p->Calls.begin(), p->Calls.end(), 1u), 1);
    const auto lines = Hal->Take();
    ASSERT_EQ(lines.size(), 255u);
    EXPECT_EQ(lines.front(), "item 0");
    EXPECT_EQ(lines.back(), "item 254");
    // The waiting pass ran before the new item was stored, so items 0 to 254 are done and item 255
    // is alone in the ring.
    EXPECT_EQ(Hal->GetRenderQueue().GetCount(), 1u);
    Hal->FlushRenderQueue();
    EXPECT_EQ(Hal->Take(), std::vector<std::string>{"item 255"});
    EXPECT_TRUE(Hal->GetRenderQueue().IsEmpty());
}

TEST_F(HALBase, AFullRingWhoseProcessorFreesNothingDropsThePush)
{
    HeldProcessor* p = Hold();
    ASSERT_TRUE(Hal->Init(4));
    ASSERT_TRUE(Hal->BeginFrame());
    LogItem item;
    // Three items fill a ring of four slots. The processor is switched to free nothing only after
    // that, so the next push meets a full ring.
    for (unsigned i = 0; i < 3; ++i)
        Hal->Draw(RenderQueueItem{&item, nullptr}, i);
    p->FreeNothing = true;
    p->Calls.clear();
    Hal->Draw(RenderQueueItem{&item, nullptr}, 3);
    // Processed with waiting, then flushed, then given up: no slot is overwritten.
    EXPECT_EQ(p->Calls, (std::vector<uint32_t>{1, 9}));
    EXPECT_EQ(Hal->GetRenderQueue().GetCount(), 3u);
    p->FreeNothing = false;
    Hal->Take();
    // Once the processor works again, the three stored items run in order. Item 3 never appears,
    // because its push was given up and not postponed.
    Hal->FlushRenderQueue();
    EXPECT_EQ(Hal->Take(), (std::vector<std::string>{"item 0", "item 1", "item 2"}));
}

TEST_F(HALBase, QueuedDisplaysRunInQueueOrderAndEndItemsNeedADisplay)
{
    Hold();
    ASSERT_TRUE(Hal->Init());
    ASSERT_TRUE(Hal->BeginFrame());
    // This item refuses to run outside a display, which is what makes the state at the time of
    // each Draw matter below.
    LogItem item(false);
    Hal->EndDisplay();                             // no display: the end item is dropped
    Hal->Draw(RenderQueueItem{&item, nullptr}, 7); // drawing items need a display as well
    EXPECT_TRUE(Hal->GetRenderQueue().IsEmpty());
    ASSERT_TRUE(Hal->BeginScene());
    Hal->BeginDisplay(Color(0), View64(), Matrix2F());
    EXPECT_FALSE(State() & HS_InDisplay); // queued, not run
    Hal->Take();
    Hal->Draw(RenderQueueItem{&item, nullptr}, 1);
    // The one entry is the queued start of the display. Item 1 was dropped when it was drawn,
    // because the display bit is set when that start runs and not when it is queued.
    EXPECT_EQ(Hal->GetRenderQueue().GetCount(), 1u); // still no display when it was drawn
    Hal->FlushRenderQueue();
    EXPECT_TRUE(State() & HS_InDisplay);
    Hal->Draw(RenderQueueItem{&item, nullptr}, 2);
    Hal->EndDisplay();
    EXPECT_TRUE(State() & HS_InDisplay);
    Hal->Take();
    // Ending the scene runs what is left in the queue. Item 2 goes first, then the queued end
    // closes the display, so none is open when the scene has ended.
    EXPECT_TRUE(Hal->EndScene());
    EXPECT_EQ(Hal->Take(), std::vector<std::string>{"item 2"});
    EXPECT_FALSE(State() & HS_InDisplay);
}

TEST_F(HALBase, DisplayItemsComeFromPagesOf127AndAreReused)
{
    Hold();
    ASSERT_TRUE(Hal->Init());
    ASSERT_TRUE(Hal->BeginFrame());
    ASSERT_TRUE(Hal->BeginScene());
    Hal->FlushRenderQueue();
    // The held processor runs none of these, so 127 display items are in use at once and fill the
    // first page exactly. One more needs a second page.
    for (int i = 0; i < 127; ++i)
        Hal->BeginDisplay(Color(0), View64(), Matrix2F());
    EXPECT_EQ(Hal->GetDisplayItemPageCount(), 1u);
    Hal->BeginDisplay(Color(0), View64(), Matrix2F());
    EXPECT_EQ(Hal->GetDisplayItemPageCount(), 2u);
    Hal->FlushRenderQueue(); // every item goes back to the free list
    // Another 128 displays fit into the two existing pages, which offer 254 items, so the page
    // count must not grow.
    for (int i = 0; i < 128; ++i)
        Hal->BeginDisplay(Color(0), View64(), Matrix2F());
    EXPECT_EQ(Hal->GetDisplayItemPageCount(), 2u);
    Hal->FlushRenderQueue();
}

TEST_F(HALBase, UserMatricesApplyInQueueOrderAndFlushReleasesTheirHandles)
{
    Hold();
    ASSERT_TRUE(Hal->Init());
    Hal->SetUserMatrix(Matrix2F::Translation(1, 2)); // outside a frame: nothing
    EXPECT_TRUE(Hal->GetMatrixState()->User.IsIdentity());
    ASSERT_TRUE(Hal->BeginFrame());
    Hal->SetUserMatrix(Matrix2F::Translation(3, 4)); // outside a scene: at once
    EXPECT_EQ(Hal->GetMatrixState()->User, Matrix2F::Translation(3, 4));
    EXPECT_EQ(Hal->GetUserMatrixHolderCount(), 0u);

    ASSERT_TRUE(Hal->BeginScene());
    // Inside a scene each call takes a holder that keeps its matrix until the queue reaches it.
    // Both run at the flush, in order, so the scaling by 5 is what remains, and both holders are
    // given back.
    Hal->SetUserMatrix(Matrix2F::Scaling(2, 2));
    Hal->SetUserMatrix(Matrix2F::Scaling(5, 5));
    EXPECT_EQ(Hal->GetUserMatrixHolderCount(), 2u);
    EXPECT_EQ(Hal->GetMatrixState()->User, Matrix2F::Translation(3, 4)); // still queued
    Hal->FlushRenderQueue();
    EXPECT_EQ(Hal->GetMatrixState()->User, Matrix2F::Scaling(5, 5));
    EXPECT_EQ(Hal->GetUserMatrixHolderCount(), 0u);
    EXPECT_TRUE(Hal->EndScene());
}

TEST_F(HALBase, QueueModeOneSuppressesDrawingOfRenderItems)
{
    ASSERT_TRUE(Hal->Init());
    RenderQueueProcessor* p = Hal->GetRenderQueueProcessor();
    const uint32_t both = RenderQueueProcessor::Flag_Skip | RenderQueueProcessor::Flag_NoPrepare;
    struct Case
    {
        // Except in the last row, the flags start out opposite to the expected result, so a call
        // that changes nothing cannot pass. Mode 1 sets both flags and modes 2 and 3 clear them.
        // Mode 7 is unknown and must leave them as they were.
        uint32_t Mode;
        uint32_t Before, After;
    } cases[] = {{1, 0, both}, {2, both, 0}, {3, both, 0}, {7, both, both}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Mode);
        p->Flags = c.Before;
        Hal->SetQueueMode(c.Mode);
        Hal->DrawRenderItems(nullptr, nullptr);
        EXPECT_EQ(p->Flags, c.After);
    }
}

TEST_F(HALBase, StatisticsAreCopiedAndReset)
{
    ASSERT_TRUE(Hal->Init());
    Ptr<RenderTarget> t;
    t.Adopt(new TestTarget(RenderTarget_Texture, {8, 8}, 50));
    ASSERT_TRUE(Hal->PushRenderTarget(t.GetPtr(), 0, RectF{}));
    HALStats s;
    // The second argument asks for a reset after the copy, so the next call finds the target
    // changes back at 0.
    Hal->GetStats(&s, true);
    EXPECT_EQ(s.RTChanges, 2u); // the default target and this one
    Hal->GetStats(&s, false);
    EXPECT_EQ(s.RTChanges, 0u);
    EXPECT_TRUE(Hal->PopRenderTarget(0));
}

TEST_F(HALBase, ViewportClippingTable)
{
    const int32_t big = INT32_MAX;
    // The expected numbers are edges, left, top, right and bottom, not sizes. A view 50 wide that
    // starts at -10 therefore gives 0 to 40. Touching the edge at 100 is valid though empty, while
    // starting at 101 fails and zeroes the rectangle.
    struct Case
    {
        const char* Name;
        Viewport VP;
        // Says whether a turned viewport trades its sides. With it, 80 by 20 becomes 20 by 80;
        // without it, the flag in the viewport has no influence.
        bool Orient;
        bool Result;
        int32_t Rect[4];
    } cases[] = {
        {"inside", Viewport(100, 100, 10, 10, 50, 50), false, true, {10, 10, 60, 60}},
        {"cut at the buffer", Viewport(100, 100, -10, 90, 50, 50), false, true, {0, 90, 40, 100}},
        {"left of the buffer", Viewport(100, 100, -60, 0, 50, 50), false, false, {0, 0, 0, 0}},
        {"below the buffer", Viewport(100, 100, 0, 101, 50, 50), false, false, {0, 0, 0, 0}},
        {"touching the buffer's edge", Viewport(100, 100, 100, 0, 10, 10), false, true, {100, 0, 100, 10}},
        // left + width overflows 32 bits: still inside, cut at the buffer.
        {"hostile sizes", Viewport(big, big, big - 5, 0, big, big), false, true, {big - 5, 0, big, big}},
        {"quarter turn honoured", Viewport(100, 100, 0, 0, 80, 20, 0x10), true, true, {0, 0, 20, 80}},
        {"quarter turn ignored", Viewport(100, 100, 0, 0, 80, 20, 0x10), false, true, {0, 0, 80, 20}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        int32_t out[4];
        EXPECT_EQ(HAL::ClipViewport(c.VP, c.Orient, out), c.Result);
        EXPECT_EQ(std::vector<int32_t>(out, out + 4), std::vector<int32_t>(c.Rect, c.Rect + 4));
    }
    // The same rules for a scissor inside a viewport that fills the buffer: a left edge of 100
    // still touches, and 101 is apart. In the last row left plus width exceeds 32 bits. A sum
    // wrapped to -2 could be taken for a real edge, so the test insists on a refusal.
    struct Scissor
    {
        const char* Name;
        int32_t L, T, W, H;
        bool Result;
        int32_t Rect[4];
    } scissors[] = {
        {"inside", 10, 10, 5, 5, true, {10, 10, 15, 15}},
        {"touching the right edge", 100, 0, 10, 10, true, {100, 0, 100, 10}}, // empty yet valid
        {"apart", 101, 0, 10, 10, false, {0, 0, 0, 0}},
        {"hostile", big, big, big, big, false, {0, 0, 0, 0}},
    };
    for (const Scissor& s : scissors)
    {
        SCOPED_TRACE(s.Name);
        Viewport vp(100, 100, 0, 0, 100, 100, Viewport::View_UseScissor);
        vp.ScissorLeft = s.L, vp.ScissorTop = s.T, vp.ScissorWidth = s.W, vp.ScissorHeight = s.H;
        int32_t out[4];
        EXPECT_EQ(HAL::ClipViewport(vp, false, out), s.Result);
        EXPECT_EQ(std::vector<int32_t>(out, out + 4), std::vector<int32_t>(s.Rect, s.Rect + 4));
    }
}

TEST_F(HALBase, EmptyOrInvisibleViewsKeepTheMatricesFinite)
{
    ASSERT_TRUE(Hal->Init());
    ASSERT_TRUE(Hal->BeginFrame());
    // A scissor touching the viewport's edge: an empty view that stays valid.
    Viewport touching = View64(Viewport::View_UseScissor);
    touching.ScissorLeft = 64, touching.ScissorWidth = 10, touching.ScissorHeight = 10;
    Hal->BeginDisplay(Color(0), touching, Matrix2F());
    EXPECT_TRUE(State() & HS_ViewValid);
    EXPECT_TRUE(Hal->GetViewRect().IsEmpty());
    MatrixState* ms = Hal->GetMatrixState();
    EXPECT_TRUE(Finite(ms->View));
    // The user matrix is set while the view has no width. Dividing the translation by that width
    // would show up below as an infinity or a NaN, so the 3D translation is expected to stay 0.
    Hal->SetUserMatrix(Matrix2F::Translation(5, 5));
    ms->ViewRectTree = RectF{0, 0, 64, 32};
    EXPECT_TRUE(Finite(ms->GetFullMatrix3D()));
    EXPECT_TRUE(ms->ViewportOffset.IsIdentity());
    EXPECT_EQ(ms->User3D.M[0][3], 0.0f);
    EXPECT_EQ(ms->User3D.M[1][3], 0.0f);
    Hal->EndDisplay();

    // Outside the buffer: an all-zero view rectangle and no valid view.
    Hal->BeginDisplay(Color(0), Viewport(64, 32, 100, 0, 10, 10), Matrix2F());
    EXPECT_FALSE(State() & HS_ViewValid);
    EXPECT_EQ(Hal->GetViewRect(), (RectF{0, 0, 0, 0}));
    EXPECT_TRUE(Finite(ms->View));
    Hal->EndDisplay();
}

TEST_F(HALBase, HardwareViewMatrices)
{
    ASSERT_TRUE(Hal->Init());
    // The matrices map the view rectangle to the range -1 to 1, so the scales are 2 / width and 2
    // / height, with y negated when it points down. With an offset of 10 on a width of 100, x gets
    // -1 - 10 * 0.02 = -1.2. Pixel centres move the result by half a pixel: -1 - 0.5 * 0.02 =
    // -1.01.
    struct Case
    {
        const char* Name;
        uint32_t Flags;
        RectF R;
        float Dx, Dy;
        Matrix2F Expected;
    } cases[] = {
        {"y down", 0, {0, 0, 1280, 720}, 0, 0, Matrix2F({2.0f / 1280, 0, 0, -1}, {0, -2.0f / 720, 0, 1})},
        {"y up", 1, {0, 0, 100, 50}, 10, 5, Matrix2F({0.02f, 0, 0, -1.2f}, {0, 0.04f, 0, -1.2f})},
        {"pixel centres",
         0x100,
         {0, 0, 100, 50},
         0,
         0,
         Matrix2F({0.02f, 0, 0, -1.01f}, {0, -0.04f, 0, 1.02f})},
        // Empty views keep the matrix they had.
        {"zero width", 0, {10, 0, 10, 50}, 0, 0, Matrix2F(3, 0, 0, 3, 7, 7)},
        {"negative height", 0, {0, 10, 50, 0}, 0, 0, Matrix2F(3, 0, 0, 3, 7, 7)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Starts from values that no row would compute, so the empty views can show that their
        // matrix was left alone.
        Matrix2F m(3, 0, 0, 3, 7, 7);
        Hal->calcHWViewMatrix(c.Flags, &m, c.R, c.Dx, c.Dy);
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(m.M[i][j], c.Expected.M[i][j], 1e-6f) << i << "," << j;
    }
}

TEST_F(HALBase, OrientedViewportsTradeWidthAndHeight)
{
    MatrixState ms;
    // The view is 1280 by 720 but the buffer is 720 by 1280. The quarter turn swaps the sides, and
    // the result fills the buffer exactly.
    const Viewport out = ms.SetViewport(Viewport(720, 1280, 0, 0, 1280, 720, Viewport::View_Orientation90));
    EXPECT_EQ(out.Left, 0);
    EXPECT_EQ(out.Top, 0);
    EXPECT_EQ(out.Width, 720);
    EXPECT_EQ(out.Height, 1280);
    EXPECT_TRUE(ms.Oriented);
    // Half a turn keeps the orientation matrices as they were.
    const Viewport same = ms.SetViewport(Viewport(720, 1280, 0, 0, 1280, 720, Viewport::View_Orientation180));
    EXPECT_EQ(same.Width, 720);
    EXPECT_FALSE(ms.Oriented);
    // Without an orientation flag the viewport comes back as it was given, 1280 wide, even though
    // the buffer is only 720 wide.
    EXPECT_EQ(ms.SetViewport(Viewport(720, 1280, 0, 0, 1280, 720)).Width, 1280);
}

TEST_F(HALBase, PushWithItsOwnFrameThenPopRestoresEverything)
{
    ASSERT_TRUE(Hal->Init());
    ASSERT_TRUE(Hal->BeginFrame());
    Hal->BeginDisplay(Color(0), Viewport(64, 32, 4, 2, 40, 20), Matrix2F());
    MatrixState* ms = Hal->GetMatrixState();
    // Set by hand to match the viewport, since no tree is drawn here. Pushing the target must
    // subtract the view's origin of 4, 2, and popping must bring these numbers back.
    ms->ViewRectTree = RectF{4, 2, 44, 22};
    Hal->SetUserMatrix(Matrix2F::Translation(9, 9));
    // Copies are taken because the push overwrites the live state that the matrix pointer refers
    // to.
    const Viewport vp = Hal->GetViewport();
    const RectF rect = Hal->GetViewRect();
    const Matrix2F view = ms->View, user = ms->User;

    Ptr<RenderTarget> t;
    t.Adopt(new TestTarget(RenderTarget_Texture, {16, 8}, 40));
    Hal->Take();
    ASSERT_TRUE(Hal->PushRenderTarget(t.GetPtr(), PRT_Frame, RectF{0, 0, 16, 8}, Color(0)));
    EXPECT_EQ(Hal->Take(), (std::vector<std::string>{"bind #40 flags=0x8", "updateViewport 0,0,16,8"}));
    EXPECT_TRUE(State() & HS_InRenderTarget);
    EXPECT_TRUE(State() & HS_ViewValid);
    EXPECT_EQ(Hal->GetViewport().Width, 16);
    EXPECT_EQ(Hal->GetViewport().Flags & Viewport::View_TargetFrame, uint32_t(Viewport::View_TargetFrame));
    // Drawing into the target starts from an identity user matrix. The translation by 9, 9 set
    // above is put aside and must return with the pop.
    EXPECT_TRUE(ms->User.IsIdentity());
    EXPECT_EQ(ms->ViewRectTree, (RectF{0, 0, 40, 20})); // moved into target coordinates

    // A pop never clears, whatever it is given.
    ASSERT_TRUE(Hal->PopRenderTarget(0));
    EXPECT_EQ(Hal->Take(), (std::vector<std::string>{"bind #1 flags=0x11", "updateViewport 4,2,44,22"}));
    EXPECT_FALSE(State() & HS_InRenderTarget);
    EXPECT_EQ(Hal->GetViewport(), vp);
    EXPECT_EQ(Hal->GetViewRect(), rect);
    EXPECT_EQ(ms->View, view);
    EXPECT_EQ(ms->User, user);
    EXPECT_EQ(ms->ViewRectTree, (RectF{4, 2, 44, 22}));
    Hal->EndDisplay();
}

TEST_F(HALBase, SetRenderTargetReplacesTheBottomAndRefusesInsideADisplay)
{
    ASSERT_TRUE(Hal->Init());
    Ptr<RenderTarget> other;
    other.Adopt(new TestTarget(RenderTarget_User, {8, 8}, 60));
    ASSERT_TRUE(Hal->BeginFrame());
    Hal->BeginDisplay(Color(0), View64(), Matrix2F());
    // Inside a display: refused before anything is flushed or popped.
    EXPECT_FALSE(Hal->SetRenderTarget(other.GetPtr(), true));
    ASSERT_EQ(Hal->GetRenderTargetCount(), 1u);
    // The default target has the number 1, so this shows that the refused call did not replace it.
    EXPECT_EQ(static_cast<TestTarget*>(Hal->GetRenderTargetEntry(0)->pRenderTarget.GetPtr())->Id, 1);
    Hal->EndDisplay();

    // Two pushed: refused.
    ASSERT_TRUE(Hal->PushRenderTarget(other.GetPtr(), 0, RectF{}));
    // SetRenderTarget exchanges the bottom entry, so it is refused while another target lies on
    // top of it.
    EXPECT_FALSE(Hal->SetRenderTarget(other.GetPtr(), true));
    ASSERT_TRUE(Hal->PopRenderTarget(0));

    Hal->Take();
    EXPECT_TRUE(Hal->SetRenderTarget(other.GetPtr(), true));
    // One bind for the whole exchange: removing the old bottom target binds nothing, and the new
    // one is bound once.
    EXPECT_EQ(Hal->Take(), std::vector<std::string>{"bind #60 flags=0x11"});
    EXPECT_TRUE(Hal->SetRenderTarget(nullptr, true)); // pops and leaves the stack empty
    EXPECT_EQ(Hal->GetRenderTargetCount(), 0u);
    EXPECT_TRUE(Hal->Take().empty()); // the last pop binds nothing
    // An empty stack has nothing to pop, and a null target is turned away without adding an entry.
    EXPECT_FALSE(Hal->PopRenderTarget(0));
    EXPECT_FALSE(Hal->PushRenderTarget(nullptr, 0, RectF{}));
    Hal->EndFrame();
}

TEST_F(HALBase, TemporaryDisplayTargetIsCompositedAndReturned)
{
    ASSERT_TRUE(Hal->Init());
    ASSERT_TRUE(Hal->BeginFrame());
    Hal->Take();
    Hal->BeginDisplay(Color(0), View64(), true, Matrix2F());
    EXPECT_EQ(Hal->Take(),
              (std::vector<std::string>{"blend 0 0 0", "depth 1 0", "raster 0", "blend 0 0 0",
                                        "updateViewport 0,0,64,32", "CreateTempRenderTarget 64x32 stencil=1",
                                        "bind #2 flags=0x8", "updateViewport 0,0,64,32"}));
    ASSERT_EQ(Hal->GetRenderTargetCount(), 2u);
    auto* temp = static_cast<TestTarget*>(Hal->GetTempDisplayTarget());
    ASSERT_NE(temp, nullptr);
    // Marked as in use by hand, so that the check for state 0 after EndDisplay proves the mark was
    // taken off and does not pass on a state that was 0 from the start.
    temp->SetInUse(true);
    Hal->EndDisplay();
    // The order matters: the HAL goes back to target 1 and its viewport before it copies the
    // temporary picture, since the copy has to land in the target below.
    EXPECT_EQ(Hal->Take(), (std::vector<std::string>{"bind #1 flags=0x11", "updateViewport 0,0,64,32",
                                                     "blend 1 1 1", "copyback #2"}));
    EXPECT_EQ(Hal->GetRenderTargetCount(), 1u);
    EXPECT_EQ(temp->GetRenderTargetState(), 0u); // back in the pool

    // Without layer support, or when none can be made, the display draws straight into the target.
    Hal->FailTempTargets = true;
    // With no temporary target to be had, the display must still start, which shows in the stack
    // keeping its one entry.
    Hal->BeginDisplay(Color(0), View64(), true, Matrix2F());
    EXPECT_EQ(Hal->GetRenderTargetCount(), 1u);
    Hal->EndDisplay();
    Hal->EndFrame();
    Hal.Adopt(new BaseTestHAL());
    ASSERT_TRUE(Hal->Init(256, HALConfig_DisplayFlagOff));
    ASSERT_TRUE(Hal->BeginFrame());
    Hal->Take();
    Hal->BeginDisplay(Color(0), View64(), true, Matrix2F());
    // With this configuration the request for a separate target is ignored, so no line may even
    // try to create one.
    for (const std::string& l : Hal->Take())
        EXPECT_EQ(l.rfind("CreateTempRenderTarget", 0), std::string::npos);
    Hal->EndDisplay();
}

TEST_F(HALBase, ThreeDimensionalStacks)
{
    ASSERT_TRUE(Hal->Init());
    MatrixState* ms = Hal->GetMatrixState();
    Hal->PopViewMatrix3D(); // empty: nothing happens
    Hal->PopProjectionMatrix3D();
    EXPECT_EQ(Hal->GetViewMatrix3DCount(), 0u);
    Matrix3x4 a, b;
    // One entry is changed in each matrix so that the two can be told apart. The matrix in force
    // is the one pushed last; a pop returns to the one below, and an empty stack gives the
    // identity.
    a.M[0][3] = 1;
    b.M[0][3] = 2;
    Hal->PushViewMatrix3D(a);
    Hal->PushViewMatrix3D(b);
    EXPECT_EQ(ms->View3D, b);
    Hal->PopViewMatrix3D();
    EXPECT_EQ(ms->View3D, a);
    Hal->PopViewMatrix3D();
    EXPECT_TRUE(ms->View3D.IsIdentity());
    Matrix4x4 p;
    p.M[3][2] = 0.5f;
    Hal->PushProjectionMatrix3D(p);
    EXPECT_EQ(ms->Proj, p);
    // A push marks the combined matrix as out of date. Asking for the full matrix works it out
    // again and clears the mark, so the order of these three checks matters.
    EXPECT_TRUE(ms->Changed);
    EXPECT_TRUE(Finite(ms->GetFullMatrix3D()));
    EXPECT_FALSE(ms->Changed);
    Hal->PopProjectionMatrix3D();
    EXPECT_TRUE(ms->Proj.IsIdentity());
}

TEST_F(HALBase, StereoSettingsReachTheMatrixState)
{
    struct Eyes final : StereoImpl
    {
        void SetParams(const StereoParams& p) override { Last = p; }
        StereoParams GetParams() const override { return Last; }
        void GetEyeProjection(const Matrix4x4& proj, uint32_t eye, Matrix4x4* out) override
        {
            *out = proj;
            out->M[0][3] = eye == 1 ? -1.0f : 1.0f;
        }
        StereoParams Last;
    };
    ASSERT_TRUE(Hal->Init());
    Ptr<Eyes> eyes;
    eyes.Adopt(new Eyes());
    Hal->SetStereoImpl(eyes.GetPtr());
    StereoParams p;
    // The diagonal is divided by 2.54, which makes it 1 here. With equal sides the width is then 1
    // / sqrt(2), about 0.7071.
    p.DisplayDiagonal = 2.54f;
    p.DisplayAspectRatio = 1.0f;
    Hal->SetStereoParams(p);
    EXPECT_NEAR(eyes->Last.DisplayWidth, 1.0f / std::sqrt(2.0f), 1e-6f);
    Hal->SetStereoDisplay(StereoLeft);
    MatrixState* ms = Hal->GetMatrixState();
    EXPECT_EQ(ms->StereoMode, 1u);
    // The view and user matrices are still the identity, so the eye's shift of -1 arrives
    // unchanged.
    EXPECT_EQ(ms->GetFullMatrix3D().M[0][3], -1.0f);
    Hal->SetStereoImpl(nullptr);
}

TEST_F(HALBase, EntryChangesDispatchRecordsThenRefreshesImagesThenUpdatesEachRoot)
{
    ASSERT_TRUE(Hal->Init());
    auto* ctx = new ContextImpl::Context;
    TreeRoot* root = ctx->CreateTreeRoot();
    // Outside its buffer: built and updated, never drawn (the test leaves draw into another HAL).
    root->SetViewport(Viewport(100, 100, 200, 0, 100, 100));
    ContextImpl::DisplayHandle<TreeRoot> handle(root);
    TreeNode* leaf = LsTest::MakeTestLeaf(*ctx, 7);
    root->Add(leaf);
    LsTest::SetNodeGeometry(leaf, RectF{0, 0, 10, 10});
    // A capture freezes the tree's current state, and NextCapture then hands it to the HAL's side.
    // Changes made to the nodes reach the caches only through this pair of calls.
    ctx->Capture();
    handle.NextCapture(Hal->GetRenderNotify());
    ASSERT_TRUE(Hal->BeginFrame());
    Hal->Display(root);
    // The caches exist from the first Display on, so they are fetched after it. The leaf's count
    // of transforms is noted as the base for the comparison at the end.
    auto* cacheRoot = static_cast<TreeCacheRoot*>(LsTest::CacheOf(root));
    ASSERT_NE(cacheRoot, nullptr);
    auto* leafCache = static_cast<LsTest::TestLeafCache*>(LsTest::CacheOf(leaf));
    const int transforms = leafCache->Transforms;

    // At the refresh the record has been dispatched and its root not yet updated.
    struct Watcher final : ImageUser
    {
        // Runs in the middle of NextCapture. A filled update list at this moment means that the
        // change records have been dispatched and the root still waits for its update.
        void RefreshImages(HAL*) override
        {
            QueuedAtRefresh = pRoot->pUpdateList != nullptr;
            ++Calls;
        }
        TreeCacheRoot* pRoot = nullptr;
        bool QueuedAtRefresh = false;
        int Calls = 0;
    } watcher;
    watcher.pRoot = cacheRoot;
    Hal->AddPrimitiveToRefresh(&watcher);
    // The moved leaf supplies a change record and the forced update supplies the image refresh.
    // Both go into the same capture, so one NextCapture has to handle them in the right order.
    leaf->SetMatrix(Matrix2x4::Translation(5, 0));
    ctx->ForceUpdateImages();
    ctx->Capture();
    handle.NextCapture(Hal->GetRenderNotify());
    EXPECT_EQ(watcher.Calls, 1);
    EXPECT_TRUE(watcher.QueuedAtRefresh);
    EXPECT_EQ(cacheRoot->pUpdateList, nullptr); // then updated
    EXPECT_GT(leafCache->Transforms, transforms);
    Hal->EndFrame();

    // The caches are destroyed while their nodes still exist, the leaf's before the root's. Then
    // the nodes are released, the handle is cleared, and the context that made them goes last.
    TreeCacheRoots::EntryDestroy(leaf);
    TreeCacheRoots::EntryDestroy(root);
    leaf->Release();
    root->Release();
    handle.Clear();
    delete ctx;
}

TEST_F(HALBase, FillsNeedBlendingUnlessOpaqueAndTexturesCountTheirPlanes)
{
    TextureFormat opaque{54}, alpha{1}, yuv{200};
    Ptr<Texture> o, a, y;
    o.Adopt(new LsTest::CpuTexture(nullptr, &opaque, 1, {8, 8}, 0, nullptr));
    a.Adopt(new LsTest::CpuTexture(nullptr, &alpha, 4, {8, 8}, 0, nullptr));
    y.Adopt(new LsTest::CpuTexture(nullptr, &yuv, 2, {8, 8}, 0, nullptr));
    // A solid colour is opaque only at full alpha, so 0xFE already needs blending. For images the
    // format decides, and one image with alpha among two is enough. Vertex colours and edge alpha
    // need blending regardless; the edge alpha row proves it with an opaque image.
    struct Case
    {
        const char* Name;
        PrimitiveFillData Fill;
        bool Blend;
    } cases[] = {
        {"none", PrimitiveFillData(PrimFill_None, nullptr), false},
        {"mask", PrimitiveFillData(PrimFill_Mask, nullptr), false},
        {"opaque colour", PrimitiveFillData(PrimFill_SolidColor, nullptr, Color(0xFF123456)), false},
        {"translucent colour", PrimitiveFillData(PrimFill_SolidColor, nullptr, Color(0xFE123456)), true},
        {"opaque image", PrimitiveFillData(PrimFill_Texture, nullptr, o.GetPtr(), 0), false},
        {"image with alpha", PrimitiveFillData(PrimFill_Texture, nullptr, a.GetPtr(), 0), true},
        {"second image with alpha", PrimitiveFillData(PrimFill_2Texture, nullptr, y.GetPtr(), 0, a.GetPtr()),
         true},
        {"vertex colours", PrimitiveFillData(PrimFill_VColor, nullptr), true},
        {"edge alpha", PrimitiveFillData(PrimFill_Texture_EAlpha, nullptr, o.GetPtr(), 0), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(FillRequiresBlend(c.Fill), c.Blend);
    }
    // The factor is levels times planes: four levels of one plane make 4, and two levels of three
    // planes make 6.
    EXPECT_EQ(a->GetPlaneFactor(), 4u);
    EXPECT_EQ(y->GetPlaneFactor(), 6u);
    a->UpdateFlags = Texture::Update_GenMipmaps; // the lower levels are generated: one counts
    EXPECT_EQ(a->GetPlaneFactor(), 1u);
}

} // namespace
