// The view of a real movie: the visible rectangle, scales, factor and matrix per scale mode and
// alignment, the resize broadcast and render-root push, the scale-mode user events, zooming to a
// rectangle, and the 3-D view and projection a display object draws with.
#include "fx/core/MovieImpl.h"
#include "fx/core/Viewport3D.h"
#include "render/tree/TreeNode.h"
#include "tests/fx/core/support/MovieFixture.h"
#include "tests/fx/core/support/PlayedMovie.h"
#include "tests/fx/core/support/ScriptedRoot.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/kernel/KernelFixture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using Render::Matrix2x4;
using Render::PointF;
using Render::RectF;

namespace
{

// Builds an SWF in memory with one empty frame and a stage of the given pixel size. The header
// rectangle is in twips, 20 to the pixel, so 1280x720 becomes 25600x14400, the numbers the
// rectangles below are written in.
std::vector<uint8_t> Stage(int width, int height)
{
    LsTest::SwfWriter tags;
    tags.ShowFrame().End();
    LsTest::MovieLayout layout;
    layout.XMax = width * 20, layout.YMax = height * 20;
    return LsTest::BuildMovie(layout, tags.Data);
}

// Makes a viewport whose buffer has exactly the view's size, whatever the offsets. Left and Top
// only shift the view, so a row can move it without changing its size.
Viewport View(int width, int height, int left = 0, int top = 0)
{
    Viewport v;
    v.BufferWidth = width, v.BufferHeight = height;
    v.Left = left, v.Top = top, v.Width = width, v.Height = height;
    return v;
}

// Checks each entry for NaN and infinity, which a division by a zero view size or zero scale would
// leave behind.
bool Finite(const Matrix2x4& m)
{
    for (const auto& row : m.M)
        for (float f : row)
            if (!std::isfinite(f)) return false;
    return true;
}

// Keeps one movie per test, built after the kernel fixture is up and dropped before it goes down,
// so the movie lives wholly inside the base fixture's lifetime. Table tests that need a fresh
// movie per row make their own PlayedMovie instead.
class ViewportTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Played = std::make_unique<FakeCore::PlayedMovie>();
    }
    void TearDown() override
    {
        Played.reset();
        KernelFixture::TearDown();
    }
    // Returns a pointer that Played keeps alive until TearDown. A failed load is reported with
    // EXPECT because gtest's ASSERT macros return without a value and so can't be used in a
    // function that returns one.
    MovieImpl* Start(int width, int height)
    {
        EXPECT_TRUE(Played->Start(Stage(width, height)));
        return Played->Movie;
    }
    // Counts the resize broadcasts logged since the movie was made, those of starting it included.
    // Callers therefore compare the count before and after a step and don't rely on the total.
    int Resizes() const
    {
        const auto& log = *Played->Support->Log;
        return int(std::count(log.begin(), log.end(), "BroadcastResize"));
    }

    std::unique_ptr<FakeCore::PlayedMovie> Played;
};

// The order matters: the values go to SetViewScaleMode as plain ints, 0 for NoScale up to 3 for
// NoBorder.
enum Mode
{
    NoScale,
    ShowAll,
    ExactFit,
    NoBorder
};

// Runs each row through three checks: the stored rectangle, scales and offsets, then the matrix
// that must carry the rectangle onto the viewport, then a mouse move sent back through that
// matrix.
TEST_F(ViewportTest, EachModeAndAlignmentPlacesTheStage)
{
    struct Case
    {
        const char* Name;
        int StageW, StageH, ViewW, ViewH;
        int Mode, Align;
        RectF Rect; // twips
        // Scales are stage pixels per viewport pixel, and the factor goes the other way. With
        // exactFit, 1280 stage pixels across 2000 give 0.64, and the factor is 1 / 0.64 = 1.5625,
        // taken from the axis that is magnified more.
        float ScaleX, ScaleY, Factor;
    };
    // How the rows are worked out: in the taller window the width fits at scale 1, so 1024 rows
    // show 20480 twips of a 14400 stage, and half of the 6080 left over puts the top at -3040.
    // noBorder fits the height, 720 / 1024 = 0.703125, so 1280 columns show 900 stage pixels, or
    // 18000 twips, and (25600 - 18000) / 2 = 3800 is cropped on each side. noScale centred in
    // 1000x600 starts at (1280 - 1000) / 2 = 140 pixels, or 2800 twips.
    const Case cases[] = {
        {"same size", 1280, 720, 1280, 720, ShowAll, 0, {0, 0, 25600, 14400}, 1, 1, 1},
        {"taller window: width fitted", 1280, 720, 1280, 1024, ShowAll, 0, {0, -3040, 25600, 17440}, 1, 1, 1},
        {"noBorder crops the sides",
         1280,
         720,
         1280,
         1024,
         NoBorder,
         0,
         {3800, 0, 21800, 14400},
         0.703125f,
         0.703125f,
         1 / 0.703125f},
        {"exactFit stretches", 1280, 720, 2000, 720, ExactFit, 0, {0, 0, 25600, 14400}, 0.64f, 1, 1.5625f},
        {"wider window: height fitted", 1280, 720, 2000, 720, ShowAll, 0, {-7200, 0, 32800, 14400}, 1, 1, 1},
        {"noScale, one pixel wider: trunc(-0.5) is 0",
         1280,
         720,
         1281,
         720,
         NoScale,
         0,
         {0, 0, 25620, 14400},
         1,
         1,
         1},
        {"noScale centre", 1280, 720, 1000, 600, NoScale, 0, {2800, 1200, 22800, 13200}, 1, 1, 1},
        {"noScale top", 1280, 720, 1000, 600, NoScale, 1, {2800, 0, 22800, 12000}, 1, 1, 1},
        {"noScale bottom", 1280, 720, 1000, 600, NoScale, 2, {2800, 2400, 22800, 14400}, 1, 1, 1},
        {"noScale left", 1280, 720, 1000, 600, NoScale, 3, {0, 1200, 20000, 13200}, 1, 1, 1},
        {"noScale right", 1280, 720, 1000, 600, NoScale, 4, {5600, 1200, 25600, 13200}, 1, 1, 1},
        {"noScale top-left", 1280, 720, 1000, 600, NoScale, 5, {0, 0, 20000, 12000}, 1, 1, 1},
        {"noScale top-right", 1280, 720, 1000, 600, NoScale, 6, {5600, 0, 25600, 12000}, 1, 1, 1},
        {"noScale bottom-left", 1280, 720, 1000, 600, NoScale, 7, {0, 2400, 20000, 14400}, 1, 1, 1},
        {"noScale bottom-right", 1280, 720, 1000, 600, NoScale, 8, {5600, 2400, 25600, 14400}, 1, 1, 1},
        {"odd stage",
         551,
         401,
         1280,
         720,
         ShowAll,
         0,
         {-1618.889f, 0, 12638.889f, 8020},
         0.556944f,
         0.556944f,
         1.795511f},
        {"3x3 window",
         1280,
         720,
         3,
         3,
         ShowAll,
         0,
         {0, -5600, 25600, 20000},
         426.6667f,
         426.6667f,
         0.00234375f},
        // Zero sizes: the stage rectangle, scales 0, each adding 0.005 to the factor.
        {"0x0 showAll", 1280, 720, 0, 0, ShowAll, 0, {0, 0, 25600, 14400}, 0, 0, 0.005f},
        {"0x0 noBorder", 1280, 720, 0, 0, NoBorder, 0, {0, 0, 25600, 14400}, 0, 0, 0.005f},
        {"0x0 exactFit", 1280, 720, 0, 0, ExactFit, 0, {0, 0, 25600, 14400}, 0, 0, 0.005f},
        {"0x0 noScale: an empty rectangle", 1280, 720, 0, 0, NoScale, 0, {12800, 7200, 12800, 7200}, 1, 1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // A new movie for each row keeps the mode, alignment and matrix of one row from reaching
        // the next.
        FakeCore::PlayedMovie played;
        ASSERT_TRUE(played.Start(Stage(c.StageW, c.StageH)));
        MovieImpl* movie = played.Movie;
        movie->SetViewAlignment(c.Align);
        movie->SetViewScaleMode(c.Mode);
        movie->SetViewport(View(c.ViewW, c.ViewH));

        const RectF& r = movie->VisibleFrameRect;
        EXPECT_NEAR(r.x1, c.Rect.x1, 0.01f);
        EXPECT_NEAR(r.y1, c.Rect.y1, 0.01f);
        EXPECT_NEAR(r.x2, c.Rect.x2, 0.01f);
        EXPECT_NEAR(r.y2, c.Rect.y2, 0.01f);
        // The offsets are the rectangle's corner in stage pixels, not twips: 3800 twips in the
        // noBorder row give 190.
        EXPECT_NEAR(movie->ViewOffsetX, c.Rect.x1 / 20, 0.001f);
        EXPECT_NEAR(movie->ViewOffsetY, c.Rect.y1 / 20, 0.001f);
        EXPECT_NEAR(movie->ViewScaleX, c.ScaleX, 1e-4f);
        EXPECT_NEAR(movie->ViewScaleY, c.ScaleY, 1e-4f);
        EXPECT_NEAR(movie->ViewScaleFactor, c.Factor, 1e-5f);
        // This matters for the zero-size rows, where the scales are 0 and must not turn into
        // infinities or NaN in the matrix.
        EXPECT_TRUE(Finite(movie->ViewportMatrix));
        // The getter answers in pixels while the field it is compared with is in twips, hence the
        // division by 20.
        const RectF pixels = movie->GetVisibleFrameRect();
        EXPECT_NEAR(pixels.x2, c.Rect.x2 / 20, 0.001f);

        // An empty rectangle has no extent to stretch over the viewport, so there is no corner
        // mapping to check. The other 0x0 rows go on, as their rectangle is the whole stage, and
        // both of its corners must land on 0, 0.
        if (r.x1 == r.x2 || r.y1 == r.y2) continue;
        // The visible rectangle fills the viewport, corner to corner.
        const PointF a = movie->ViewportMatrix.Transform({r.x1, r.y1});
        const PointF b = movie->ViewportMatrix.Transform({r.x2, r.y2});
        EXPECT_NEAR(a.x, 0, 1e-3f);
        EXPECT_NEAR(a.y, 0, 1e-3f);
        EXPECT_NEAR(b.x, c.ViewW, 1e-3f);
        EXPECT_NEAR(b.y, c.ViewH, 1e-3f);

        // Input runs the matrix backwards: the centre pixel becomes the point the matrix puts there,
        // and the mouse state, built from the scales and offsets, gives the pixel back.
        if (c.ViewW == 0 || c.ViewH == 0) continue;
        const PointF centre{c.ViewW / 2.0f, c.ViewH / 2.0f};
        HostEvent move;
        move.Type = HostEvent::MouseMove;
        move.Mouse = {centre.x, centre.y, 0, 0, 0};
        EXPECT_EQ(movie->HandleEvent(move), 3u);
        movie->ProcessInput();
        // The mouse state holds twips, so it goes through the matrix forwards and must come out at
        // the pixel that was sent in.
        const PointF at = movie->ViewportMatrix.Transform({movie->MouseStates[0].X, movie->MouseStates[0].Y});
        EXPECT_NEAR(at.x, centre.x, 1e-3f);
        EXPECT_NEAR(at.y, centre.y, 1e-3f);
        // Starting at -1 shows up a call that writes nothing, since each centre tested here is
        // positive.
        float x = -1, y = -1;
        movie->GetMouseState(0, &x, &y, nullptr);
        EXPECT_NEAR(x, centre.x, 1e-2f);
        EXPECT_NEAR(y, centre.y, 1e-2f);
    }
}

// Compares with exact equality, not a tolerance, because a small rounding error in the
// pixel-to-twip conversion is just what this test is there to catch.
TEST_F(ViewportTest, WholePixelsOfAnUnrotatedViewBecomeWholeTwips)
{
    // Scripts read these positions back as stage pixels: 57.999996 where the pointer sat on 58 is
    // visible to them.
    struct Case
    {
        const char* Name;
        int ViewW, ViewH;
        float PixelX, PixelY;
        float TwipsX, TwipsY;
    };
    // The twips are worked back by hand: at twice the size, pixel 116 is stage pixel 58, or 1160
    // twips. In the letterboxed row the 100 spare rows put 50 above the stage, so row 109 is stage
    // row 59, or 1180 twips.
    const Case cases[] = {
        {"same size", 550, 400, 58, 59, 1160, 1180},
        {"same size, far corner", 550, 400, 549, 399, 10980, 7980},
        {"twice the size", 1100, 800, 116, 118, 1160, 1180},
        {"letterboxed: offset rows", 550, 500, 58, 109, 1160, 1180},
        {"half a pixel", 550, 400, 90, 282.5f, 1800, 5650},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        FakeCore::PlayedMovie played;
        ASSERT_TRUE(played.Start(Stage(550, 400)));
        MovieImpl* movie = played.Movie;
        movie->SetViewScaleMode(ShowAll);
        movie->SetViewport(View(c.ViewW, c.ViewH));

        HostEvent move;
        move.Type = HostEvent::MouseMove;
        move.Mouse = {c.PixelX, c.PixelY, 0, 0, 0};
        ASSERT_EQ(movie->HandleEvent(move), 3u);
        movie->ProcessInput();
        EXPECT_EQ(movie->MouseStates[0].X, c.TwipsX);
        EXPECT_EQ(movie->MouseStates[0].Y, c.TwipsY);

        // Moves the pointer away first, so that the checks after NotifyMouseState can't pass on
        // the position left by HandleEvent. Both ways in must give the same twips.
        move.Mouse = {1, 1, 0, 0, 0};
        movie->HandleEvent(move);
        movie->ProcessInput();
        movie->NotifyMouseState(c.PixelX, c.PixelY, 0);
        movie->ProcessInput();
        EXPECT_EQ(movie->MouseStates[0].X, c.TwipsX);
        EXPECT_EQ(movie->MouseStates[0].Y, c.TwipsY);
    }
}

TEST_F(ViewportTest, AnEmptyRectangleKeepsTheMatrixAndAnUnknownAlignmentTheCorner)
{
    MovieImpl* movie = Start(1280, 720);
    movie->SetViewScaleMode(NoScale);
    movie->SetViewport(View(1000, 600));
    const Matrix2x4 before = movie->ViewportMatrix;
    // At 0x0 noScale shows an empty rectangle, from which no matrix can be made, so the one for
    // 1000x600 has to stay.
    movie->SetViewport(View(0, 0));
    EXPECT_TRUE(movie->ViewportMatrix == before);

    // Gives the view an area again before the alignment is tried. Alignment 5 puts the corner at
    // 0, 0 and 42 must leave it there; centring would have moved it to 2800, 1200.
    movie->SetViewport(View(1000, 600));
    movie->SetViewAlignment(5);
    movie->SetViewAlignment(42);
    EXPECT_EQ(movie->VisibleFrameRect.x1, 0);
    EXPECT_EQ(movie->VisibleFrameRect.y1, 0);
}

// The steps run in order on one movie, so each expected count depends on the view the step before
// it left. Moving a row changes what the later ones mean.
TEST_F(ViewportTest, ResizeIsBroadcastOnlyWhenTheViewChanges)
{
    MovieImpl* movie = Start(1280, 720);
    struct Step
    {
        const char* Name;
        int Mode;
        Viewport View;
        int Resizes;
    };
    // What counts as a change depends on the mode. In showAll, moving Left shows the same part of
    // the stage and is silent, while 1024 rows instead of 720 show more of it. exactFit shows the
    // whole stage at either size, so a new size is silent. noScale broadcasts even when only Left
    // moves.
    const Step steps[] = {
        {"the stage size level 0 already gave", ShowAll, View(1280, 720), 0},
        {"the same again", ShowAll, View(1280, 720), 0},
        {"showAll: only Left moves", ShowAll, View(1280, 720, 50, 0), 0},
        {"showAll: a new size", ShowAll, View(1280, 1024, 50, 0), 1},
        {"exactFit: a new size shows the same stage", ExactFit, View(1600, 900), 0},
        {"noScale: only Left moves", NoScale, View(1600, 900, 10, 0), 1},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.Name);
        if (movie->GetViewScaleMode() != s.Mode) movie->SetViewScaleMode(s.Mode);
        // Counted after the mode is set, so a broadcast caused by the mode change isn't put down
        // to the viewport.
        const int before = Resizes();
        movie->SetViewport(s.View);
        EXPECT_EQ(Resizes() - before, s.Resizes);

        // The render root carries the stored viewport and the matrix.
        const auto* data = movie->RenderRoot->GetReadOnlyData();
        EXPECT_EQ(data->VP.Width, s.View.Width);
        EXPECT_EQ(data->VP.Left, s.View.Left);
        // Compares one scale and one translation entry, enough to show a matrix that was
        // recomputed but not pushed to the render root.
        EXPECT_EQ(movie->RenderRoot->GetMatrix().M[0][0], movie->ViewportMatrix.M[0][0]);
        EXPECT_EQ(movie->RenderRoot->GetMatrix().M[1][3], movie->ViewportMatrix.M[1][3]);
    }
}

// Keeps only the event types, in order of arrival, so a test can check both how many events came
// and their sequence.
class RecordingUserEvents final : public UserEventHandler
{
public:
    void HandleEvent(Movie*, const MovieUserEvent& event) override { Types.push_back(event.Type); }
    std::vector<uint32_t> Types;
};

TEST_F(ViewportTest, ScaleModeChangesAreToldAndAlwaysRecomputeTheView)
{
    MovieImpl* movie = Start(1280, 720);
    Ptr<RecordingUserEvents> events;
    events.Adopt(new RecordingUserEvents);
    movie->SetState(State_UserEventHandler, events.GetPtr());
    movie->SetViewport(View(1280, 1024));
    // Taken before the mode changes, to show at the end that they leave the viewport's flags
    // alone.
    const uint32_t flags = movie->GetViewport().Flags;

    movie->SetViewScaleMode(NoScale);
    movie->SetViewScaleMode(ExactFit);
    // Plants a rectangle that no computation here would give, so that its disappearance proves the
    // view was computed again although the mode stayed the same.
    movie->VisibleFrameRect = {1, 2, 3, 4};
    movie->SetViewScaleMode(ExactFit); // unchanged, still recomputed
    // Three calls, three events: the switch to NoScale reports 25 and both ExactFit calls report
    // 24, the repeated one included.
    EXPECT_EQ(events->Types, (std::vector<uint32_t>{25, 24, 24}));
    EXPECT_TRUE(movie->VisibleFrameRect == (RectF{0, 0, 25600, 14400}));
    EXPECT_EQ(movie->GetViewport().Flags, flags);

    // The same trick for the alignment setter, which must also recompute the view.
    movie->VisibleFrameRect = {1, 2, 3, 4};
    movie->SetViewAlignment(0);
    EXPECT_TRUE(movie->VisibleFrameRect == (RectF{0, 0, 25600, 14400}));
    // The movie lives on until TearDown, after the local pointer is gone, so the handler is taken
    // out while this test still holds it.
    movie->SetState(State_UserEventHandler, nullptr);
}

// Checks the zoom by following one stage point per row: From is where it lies on the stage and To
// where it must land in the viewport. Rows marked Unchanged leave both empty and compare the whole
// matrix instead.
TEST_F(ViewportTest, BringRectIntoViewPerFlag)
{
    const RectF screen{0, 0, 1280, 720}; // viewport pixels; the stage fills it 1:1
    struct Case
    {
        const char* Name;
        RectF Target; // stage pixels
        uint32_t Flags;
        PointF From, To; // a stage pixel and the viewport pixel it lands on
        bool Unchanged;
    };
    // A 2560 pixel wide target in a 1280 wide screen needs scale 0.5, which takes its corner 2560,
    // 720 to 1280, 360. With bit 1 the scale stays 1 and the target's centre goes to the screen's
    // centre: (640 + 3200) / 2 = 1920 lands on 640. Adding bit 4 puts the target's left edge, 640,
    // on 0 instead. The target without area lies off screen and still moves nothing.
    const Case cases[] = {
        {"already visible", {100, 100, 200, 200}, 0, {}, {}, true},
        {"no area, nothing to zoom to", {2000, 100, 2000, 300}, 0, {}, {}, true},
        {"too wide: zoomed out about its corner", {0, 0, 2560, 720}, 0, {2560, 720}, {1280, 360}, false},
        {"never zoom out: centred", {0, 0, 2560, 720}, 1, {1280, 360}, {640, 360}, false},
        {"never zoom out, edges aligned", {640, 0, 3200, 720}, 1 | 4, {640, 0}, {0, 0}, false},
        {"never zoom out, centred", {640, 0, 3200, 720}, 1, {1920, 360}, {640, 360}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        FakeCore::PlayedMovie played;
        ASSERT_TRUE(played.Start(Stage(1280, 720)));
        MovieImpl* movie = played.Movie;
        movie->SetViewport(View(1280, 720));
        const Matrix2x4 before = movie->ViewportMatrix;
        movie->BringRectIntoView(screen, c.Target, c.Flags);
        EXPECT_EQ(movie->ViewportMatrix == before, c.Unchanged);
        if (c.Unchanged) continue;
        // The matrix takes twips, while the table is in stage pixels.
        const PointF p = movie->ViewportMatrix.Transform({c.From.x * 20, c.From.y * 20});
        EXPECT_NEAR(p.x, c.To.x, 0.01f);
        EXPECT_NEAR(p.y, c.To.y, 0.01f);
        // The zoom must reach the render root as well as the movie's own matrix.
        EXPECT_EQ(movie->RenderRoot->GetMatrix().M[0][3], movie->ViewportMatrix.M[0][3]);
    }
}

TEST_F(ViewportTest, ZoomingInFillsHalfTheScreenWithTheTarget)
{
    MovieImpl* movie = Start(1280, 720);
    movie->SetViewport(View(1280, 720));
    movie->BringRectIntoView({0, 0, 1280, 720}, {100, 100, 200, 200}, 2 | 1);
    // Contained already: nothing happens even with the zoom bit.
    EXPECT_NEAR(movie->ViewportMatrix.M[0][0], 0.05f, 1e-6f);

    // The screen is now the left half of the viewport and the target lies outside it, so the call
    // has work to do. Half of 640x720 is 230400 square pixels, so the 100 pixel square must grow
    // to a side of 480, a zoom of 4.8, which still fits both ways.
    movie->BringRectIntoView({0, 0, 640, 720}, {900, 100, 1000, 200}, 2);
    const RectF shown = movie->ViewportMatrix.EncloseTransform(RectF{18000, 2000, 20000, 4000});
    // Checks the area and then that the target stays inside the screen, leaving its exact position
    // open.
    EXPECT_NEAR((shown.x2 - shown.x1) * (shown.y2 - shown.y1), 640 * 720 / 2.0f, 1.0f);
    EXPECT_GE(shown.x1, -0.01f);
    EXPECT_LE(shown.x2, 640.01f);
    EXPECT_GE(shown.y1, -0.01f);
    EXPECT_LE(shown.y2, 720.01f);
}

TEST_F(ViewportTest, ScreenMappingTakesStagePixelsToViewportPixels)
{
    MovieImpl* movie = Start(1280, 720);
    movie->SetViewport(View(2000, 720));
    // showAll pads 360 pixels on the left.
    const PointF p = movie->TranslateToScreen({100, 50});
    // Stage pixels go in, not twips: 100 plus the 360 of padding, (2000 - 1280) / 2, is 460.
    EXPECT_NEAR(p.x, 460, 1e-3f);
    EXPECT_NEAR(p.y, 50, 1e-3f);
    // This extra matrix works in twips: 200 of them are 10 pixels, which moves 460 to 470.
    const Matrix2x4 shift = Matrix2x4::Translation(200, 0);
    EXPECT_NEAR(movie->TranslateToScreen({100, 50}, &shift).x, 470, 1e-3f);
    const RectF r = movie->TranslateToScreenRect({0, 0, 1280, 720});
    EXPECT_NEAR(r.x1, 360, 1e-3f);
    EXPECT_NEAR(r.x2, 1640, 1e-3f);
    // No script root answers the path.
    PointF out{-1, -1};
    EXPECT_FALSE(movie->TranslateLocalToScreen("_root.nothing", {0, 0}, &out));
    EXPECT_EQ(out.x, -1);
}

// Uses a scripted root, so that a test can decide which objects a variable path finds.
class LocalToScreen : public FakeCore::MovieFixture<FakeCore::ScriptedSupport>
{
};

TEST_F(LocalToScreen, APathsObjectMapsLikeItsStagePoint)
{
    FakeCore::ScriptedRoot* root = Support->LastRoot;
    FakeScript::Object* clip =
        root->Objects->newObject(Movie, FakeScript::ObjectType::DisplayObject, "Sprite");
    // Local 10, 5 becomes 2 * 10 + 100 = 120 and 2 * 5 + 50 = 60 on the stage.
    clip->world = Matrix2x4(2, 0, 0, 2, 100, 50); // local pixels to stage pixels
    FakeScript::Object* plain = root->Objects->newObject(Movie, FakeScript::ObjectType::Object, "Object");
    // Held for the test: an object dies with its last value.
    const Value holds[] = {root->Objects->makeValue(clip), root->Objects->makeValue(plain)};
    // Answers just two paths and reports failure for others without touching the output. It
    // captures the test's locals by reference, so it must be taken off the root before they go out
    // of scope.
    root->OnGetVariable = [&](Value* out, const char* path)
    {
        const std::string p = path;
        if (p == "clip" || p == "plain") root->Objects->bindValue(out, p == "clip" ? clip : plain);
        return p == "clip" || p == "plain";
    };
    // A letterboxed 1280x720 stage in a 2000x720 viewport.
    Movie->ViewportMatrix = Matrix2x4(0.05f, 0, 0, 0.05f, 360, 0);

    PointF out{-1, -1};
    ASSERT_TRUE(Movie->TranslateLocalToScreen("clip", {10, 5}, &out));
    // The viewport matrix keeps its own translation: the object's point lands where TranslateToScreen
    // puts the same stage point.
    const PointF expected = Movie->TranslateToScreen({120, 60});
    EXPECT_NEAR(out.x, expected.x, 1e-3f);
    EXPECT_NEAR(out.y, expected.y, 1e-3f);
    EXPECT_NEAR(out.x, 480, 1e-3f);
    // Unlike the extra matrix of TranslateToScreen, which is in twips, this one shifts in stage
    // pixels, so 10 moves the result from 480 to 490.
    const Matrix2x4 shift = Matrix2x4::Translation(10, 0); // stage pixels, between the two
    ASSERT_TRUE(Movie->TranslateLocalToScreen("clip", {10, 5}, &out, &shift));
    EXPECT_NEAR(out.x, 490, 1e-3f);

    // Set back to -1 so that the check after the three failing calls shows that none of them wrote
    // a result.
    out = {-1, -1};
    EXPECT_FALSE(Movie->TranslateLocalToScreen("plain", {10, 5}, &out)); // not a display object
    EXPECT_FALSE(Movie->TranslateLocalToScreen("nothing", {10, 5}, &out));
    clip->world.reset();
    EXPECT_FALSE(Movie->TranslateLocalToScreen("clip", {10, 5}, &out)); // no matrix to give
    EXPECT_EQ(out.x, -1);
    root->OnGetVariable = nullptr;
}

// Whatever the form, the rectangle's corners must land on the corners of the -1 to 1 clip square.
// The rectangle is off the origin, centred on 14000, 9000, so that a missing translation shows.
TEST(Viewport3D, EveryProjectionFormMapsTheRectangleOntoTheClipSquare)
{
    const RectF rect{-2000, 1000, 30000, 17000};
    const PointF centre{(rect.x1 + rect.x2) / 2, (rect.y1 + rect.y2) / 2};
    struct Case
    {
        const char* Name;
        float Fov, Focal;
        bool Flip;
        float TopLeftY; // where the rectangle's top-left corner lands vertically
    };
    // A field of view of 0 asks for the orthographic form. Twips grow downwards and clip space
    // upwards, so the top-left corner lands at 1 unless flipped.
    const Case cases[] = {
        {"orthographic", 0, 0, false, 1},
        {"orthographic, flipped", 0, 0, true, -1},
        {"perspective", 55, 0, false, 1},
        {"perspective, flipped", 55, 0, true, -1},
        {"perspective from a focal length", 55, 800, false, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Render::Matrix3x4 view;
        Render::Matrix4x4 projection;
        MakeViewAndPerspective3D(&view, &projection, rect, centre, c.Fov, c.Focal, c.Flip);
        // Takes a point on the z = 0 plane through the view and the projection by hand, then
        // divides by w. The view's third column is left out because z is 0, and e[3] stays 1 as
        // the 3x4 matrix has no fourth row.
        auto clip = [&](float x, float y)
        {
            double e[4] = {0, 0, 0, 1};
            for (int i = 0; i < 3; ++i)
                e[i] = view.M[i][0] * x + view.M[i][1] * y + view.M[i][3];
            double o[4];
            for (int i = 0; i < 4; ++i)
                o[i] = projection.M[i][0] * e[0] + projection.M[i][1] * e[1] + projection.M[i][2] * e[2] +
                       projection.M[i][3] * e[3];
            return PointF{float(o[0] / o[3]), float(o[1] / o[3])};
        };
        const PointF a = clip(rect.x1, rect.y1), b = clip(rect.x2, rect.y2), m = clip(centre.x, centre.y);
        EXPECT_NEAR(a.x, -1, 1e-4f);
        EXPECT_NEAR(a.y, c.TopLeftY, 1e-4f);
        EXPECT_NEAR(b.x, 1, 1e-4f);
        EXPECT_NEAR(b.y, -c.TopLeftY, 1e-4f);
        EXPECT_NEAR(m.x, 0, 1e-4f);
    }
}

TEST(Viewport3D, ARectangleWithoutAreaLeavesBothMatrices)
{
    const float inf = std::numeric_limits<float>::infinity();
    // No width, no height, an infinite edge and a NaN edge. The last two matter because a plain
    // test for equal edges would let them through.
    const RectF rects[] = {{0, 0, 0, 100}, {0, 5, 100, 5}, {0, 0, inf, 100}, {0, std::nanf(""), 100, 100}};
    for (const RectF& r : rects)
    {
        Render::Matrix3x4 view;
        // Marks an entry in each matrix before the call, so that any write, even of a default
        // matrix, would show. The 1 expected in the projection's first entry is the value it was
        // constructed with.
        view.M[0][3] = 7;
        Render::Matrix4x4 projection;
        projection.M[2][3] = 9;
        MakeViewAndPerspective3D(&view, &projection, r, {50, 50}, 55, 0, false);
        EXPECT_EQ(view.M[0][3], 7);
        EXPECT_EQ(projection.M[2][3], 9);
        EXPECT_EQ(projection.M[0][0], 1);
    }
}

} // namespace
