// What the GPU execution of each drawable command hands the HAL: blend states, temporary targets,
// texture and view matrices and the drawable operations, recorded by the device-less HAL.
#include "render/drawable/DrawableCommands.h"

#include "kernel/Thread.h"
#include "render/RecordingHAL.h"
#include "render/image/RawImage.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/CpuTextureManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

// Width and height differ, so a matrix built with the two axes swapped gives different numbers and
// fails.
constexpr uint32_t DW = 6, DH = 4; // the destination
// A 4x2 request therefore yields a 12x10 texture, and a draw that samples the whole texture
// instead of the used corner shows up in the texture matrix.
constexpr uint32_t Slack = 8;      // temporary targets come this much larger than asked

using Calls = std::vector<RecordingHAL::DrawableCall>;

// Checks a matrix that only scales and moves: the scale sits on the diagonal, the offset in column
// 3, and the two rotation terms must be exactly zero. Elements outside the first two rows, and
// column 2, are not compared.
void expectMatrix(const Matrix2F& m, float sx, float sy, float ox, float oy)
{
    EXPECT_FLOAT_EQ(m.M[0][0], sx);
    EXPECT_FLOAT_EQ(m.M[1][1], sy);
    EXPECT_FLOAT_EQ(m.M[0][3], ox);
    EXPECT_FLOAT_EQ(m.M[1][3], oy);
    EXPECT_EQ(m.M[0][1], 0.0f);
    EXPECT_EQ(m.M[1][0], 0.0f);
}

// A colour transform as the target's rounding takes it: the software path keeps trunc(256 v) of a
// channel, the target round(255 v'), so multipliers come scaled by 256/255 and offsets half a level
// lower.
void expectTargetCxform(const std::vector<float>& got, const std::vector<float>& cx)
{
    // An ASSERT in a helper leaves only that helper, so the caller carries on after a wrong size;
    // here it keeps the loop from indexing past the end.
    ASSERT_EQ(got.size(), 8u);
    for (size_t i = 0; i < 4; ++i)
    {
        // A multiplier of 0.375 is expected as 0.375 * 256 / 255, about 0.3765.
        EXPECT_FLOAT_EQ(got[i], cx[i] * 256.0f / 255.0f) << i;
        // An offset of 0.25 becomes (64 - 0.5) / 255, about 0.2490, and an offset of 0 becomes
        // slightly negative. The tolerance is a thousandth of one 8-bit level.
        EXPECT_NEAR(got[4 + i], (cx[4 + i] * 256.0f - 0.5f) / 255.0f, 1e-3f / 255.0f) << i;
    }
}

// The copy-back of a w x h temporary target onto the rectangle at (x, y) of the destination.
void expectCopyBack(const RecordingHAL::DrawableCall& c, int x, int y, int w, int h)
{
    // The operation name is checked without a size here; the size is part of the recorded line
    // that TempTarget builds.
    EXPECT_EQ(c.Op, "DrawableCopyback");
    ASSERT_EQ(c.TextureMatrices.size(), 1u);
    // Only the w x h corner of the larger texture holds the result, so a 4x2 target samples 4/12
    // by 2/10 of it, from the origin.
    expectMatrix(c.TextureMatrices[0], float(w) / float(w + Slack), float(h) / float(h + Slack), 0, 0);
    // The view takes the unit square to clip space, where the destination spans -1 to 1 and y
    // points up. For 4x2 at (1, 1) of the 6x4 destination that is scale 4/3 and -1, offset -2/3
    // and 1/2.
    expectMatrix(c.View, 2.0f * float(w) / DW, -2.0f * float(h) / DH, 2.0f * (float(x) / DW - 0.5f),
                 -2.0f * (float(y) / DH - 0.5f));
    EXPECT_EQ(c.Mask, ~0u);
}

// Sets up the recording HAL and a CPU texture manager on the test's own thread, which also serves
// as render thread, so a command can be executed directly and its calls read back straight
// afterwards.
class DrawableHW : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        // The base fixture goes first because everything below is allocated on top of what it
        // starts; TearDown ends it last.
        LsTest::KernelFixture::SetUp();
        Manager.Adopt(new LsTest::CpuTextureManager(Thread::GetCurrentThreadId()));
        Hal.Adopt(new RecordingHAL());
        HALInitParams params;
        params.pTextureManager = Manager.GetPtr();
        params.RenderThreadId = Thread::GetCurrentThreadId();
        // A failed ASSERT in SetUp makes the framework skip the test body, so no test runs on a
        // HAL that did not start.
        ASSERT_TRUE(Hal->InitHAL(params));
        Hal->TempTargetSlack = Slack;
        // The display viewport matches the 6x4 destination. A test that uses another destination
        // size begins the display again with its own.
        Hal->BeginDisplay(Color(), Viewport(DW, DH, 0, 0, DW, DH, Viewport::View_TargetFrame), Matrix2F());
    }
    void TearDown() override
    {
        // Release order matters: the images hold textures made with the HAL and the manager, so
        // they go first, then the HAL, which was given a pointer to the manager, then the manager
        // itself.
        Images.clear();
        Hal->ShutdownHAL();
        Hal.Clear();
        Manager.Clear();
        LsTest::KernelFixture::TearDown();
    }
    // Returns a plain pointer; the reference in Images keeps the image alive until TearDown, so
    // callers must not release it.
    DrawableImage* Make(uint32_t w, uint32_t h, bool transparent)
    {
        Ptr<DrawableImage> image;
        image.Adopt(new DrawableImage(Image_R8G8B8A8, {w, h}, transparent, 0, nullptr));
        // The texture is made up front, so its creation is not recorded among a command's lines
        // and PeekTexture can be compared at once.
        EXPECT_TRUE(image->CreateTexture(Hal.GetPtr(), Manager.GetPtr()));
        Images.push_back(image);
        return image.GetPtr();
    }
    // Runs one command from a known blend state; the HAL lines it caused, without the texture set-up.
    std::vector<std::string> Run(DrawableCommand& command)
    {
        // Mode 19 is none of the modes the tests expect from a command, so a blend line in the
        // result cannot be mistaken for this one.
        Hal->applyBlendMode(19, false, false);
        // Takes and drops the lines recorded so far, including the blend call just made.
        Hal->TakeLines();
        // Emptied before the run and not after it, so index 0 is this command's first draw and the
        // caller can still inspect the records once Run has returned.
        Hal->Drawables.clear();
        Hal->FilterMatrices.clear();
        command.ExecuteHW(Hal.GetPtr());
        return Hal->TakeLines();
    }

    Ptr<LsTest::CpuTextureManager> Manager;
    Ptr<RecordingHAL> Hal;
    // Owns the images that Make hands out as plain pointers.
    std::vector<Ptr<DrawableImage>> Images;
};

// The lines of a command drawn through a w x h temporary target (blend null: left as it was).
std::vector<std::string> TempTarget(const char* op, const char* blend, int w, int h)
{
    // For "DrawableCxform", "15", 4, 2 the list is: create 4x2, push 4x2, blend 15, the operation,
    // pop, copy back 12x10.
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    std::vector<std::string> lines = {"CreateTempRenderTarget " + size, "PushRenderTarget flags=0xa " + size};
    // A null blend adds no line at all, which makes the comparison fail if the command does set a
    // blend state.
    if (blend) lines.push_back(std::string("applyBlendState ") + blend);
    lines.push_back(op);
    lines.push_back("PopRenderTarget flags=0x2");
    // The copy-back reports the size of the texture it reads, hence the slack, while the create
    // and push lines carry the size asked for.
    lines.push_back("DrawableCopyback " + std::to_string(w + Slack) + "x" + std::to_string(h + Slack));
    return lines;
}

// Runs a table of commands over one shared set of images. Each row gives the exact lines expected
// in order and, where the numbers matter, a check of the recorded draws.
TEST_F(DrawableHW, EachCommandHandsTheHALItsBlendTargetsAndMatrices)
{
    DrawableImage* opaque = Make(DW, DH, false);
    DrawableImage* clear = Make(DW, DH, true);
    DrawableImage* source = Make(8, 8, true);
    DrawableImage* second = Make(DW, DH, true);
    DrawableImage* alpha = Make(4, 4, true);
    const uint32_t* const tables[4] = {nullptr, nullptr, nullptr, nullptr};
    // Multipliers come first, then offsets: red is halved, alpha is halved and raised by 0.25,
    // green and blue stay.
    const Cxform cx({0.5f, 1, 1, 0.5f}, {0, 0, 0, 0.25f});

    // Run is a function so that the command is built and executed in the loop below, not while the
    // table is filled. A null Check means the lines alone decide.
    struct Case
    {
        const char* Name;
        std::function<std::vector<std::string>()> Run;
        std::vector<std::string> Lines;
        std::function<void(const Calls&)> Check;
    };
    // Taking the command by value turns the temporary written in each row into a named object,
    // which the fixture's Run needs for its non-const reference.
    auto run = [&](auto command) { return Run(command); };
    const std::vector<Case> cases = {
        {"clear goes one pixel past every edge",
         [&] { return run(ClearCommand(clear, 0x80112233u)); },
         {"applyBlendState 16", "ClearSolidRectangle -1,-1,7,5 80112233", "applyBlendState 0"},
         nullptr},
        {"fill on an opaque image forces alpha 255",
         [&] {
             // The colour passed has alpha 00, yet the expected rectangle carries ff: an opaque
             // image has to stay opaque whatever alpha the caller gives.
             return run(FillRectCommand(opaque, {1, 1, 3, 3}, 0x00112233u));
         },
         {"applyBlendState 16", "ClearSolidRectangle 1,1,3,3 ff112233"},
         nullptr},
        {"fill on a transparent image keeps the alpha",
         [&] {
             return run(FillRectCommand(clear, {1, 1, 3, 3}, 0x00112233u));
         },
         {"applyBlendState 16", "ClearSolidRectangle 1,1,3,3 00112233"},
         nullptr},
        {"colour transform on an opaque image folds alpha into colour",
         [&] {
             // The rectangle from (1, 1) to (5, 3) gives the 4x2 target named in the expected
             // lines.
             return run(ColorTransformCommand(opaque, {1, 1, 5, 3}, cx));
         },
         TempTarget("DrawableCxform", "15", 4, 2),
         [&](const Calls& c)
         {
             // Two draws: the operation into the temporary target, then the copy-back. The size is
             // asserted first because the lines below index both.
             ASSERT_EQ(c.size(), 2u);
             // k = 0.5 + 0.25 scales the colour terms; alpha becomes the identity.
             expectTargetCxform(c[0].Values, {0.375f, 0.75f, 0.75f, 1, 0, 0, 0, 0});
             // The operation reads the destination's own pixels from the rectangle's corner: 4/6
             // by 2/4 of the texture, starting at (1/6, 1/4).
             expectMatrix(c[0].TextureMatrices[0], 4.0f / DW, 2.0f / DH, 1.0f / DW, 1.0f / DH);
             expectCopyBack(c[1], 1, 1, 4, 2);
         }},
        {"colour transform on a transparent image as given",
         [&] {
             return run(ColorTransformCommand(clear, {0, 0, 6, 4}, cx));
         },
         TempTarget("DrawableCxform", "16", 6, 4),
         [&](const Calls& c)
         {
             ASSERT_EQ(c.size(), 2u);
             // With a real alpha channel nothing is folded; the eight values are those of cx,
             // adjusted only for the target's rounding.
             expectTargetCxform(c[0].Values, {0.5f, 1, 1, 0.5f, 0, 0, 0, 0.25f});
         }},
        {"merge clamps its multipliers at 256",
         [&] {
             // The 6x6 source rectangle placed at (1, 0) is cut by the 6x4 destination to 5x4. The
             // multipliers 300, 128, 0 and 256 become 1, 0.5, 0 and 1.
             return run(MergeCommand(clear, source, {2, 2, 8, 8}, 1, 0, 300, 128, 0, 256));
         },
         TempTarget("DrawableMerge", "16", 5, 4),
         [&](const Calls& c)
         {
             ASSERT_EQ(c.size(), 2u);
             const std::vector<float>& w = c[0].Values;
             // Two 4x4 matrices in a row: elements 0 to 15 weigh the source, 16 to 31 the
             // destination.
             ASSERT_EQ(w.size(), 32u);
             const float src[4] = {1, 0.5f, 0, 1};
             for (int k = 0; k < 4; ++k)
             {
                 EXPECT_EQ(w[4 * k + k], src[k]);
                 // The destination gets what the source leaves, so each channel's weights add up
                 // to 1; green is 0.5 and 0.5. Without the clamp, red's 300 would give a negative
                 // destination weight.
                 EXPECT_EQ(w[16 + 4 * k + k], 1 - src[k]);
             }
             // Source first, then the copy of the destination.
             EXPECT_EQ(c[0].Textures[0], source->PeekTexture());
             EXPECT_EQ(c[0].Textures[1], clear->PeekTexture());
             expectMatrix(c[0].TextureMatrices[0], 5.0f / 8, 4.0f / 8, 2.0f / 8, 2.0f / 8);
             // The destination is read at the point drawn to, (1, 0), while the source is read
             // from its own corner at (2, 2).
             expectMatrix(c[0].TextureMatrices[1], 5.0f / DW, 4.0f / DH, 1.0f / DW, 0);
             expectCopyBack(c[1], 1, 0, 5, 4);
         }},
        {"copy channel red to alpha",
         [&] {
             // Source channel 1 is red and destination channel 8 is alpha. The 8x8 rectangle is
             // cut to the destination's 6x4.
             return run(CopyChannelCommand(opaque, source, {0, 0, 8, 8}, 0, 0, 1, 8));
         },
         TempTarget("DrawableCopyChannel", "15", 6, 4),
         [&](const Calls& c)
         {
             ASSERT_EQ(c.size(), 2u);
             std::vector<float> expected(32, 0.0f);
             expected[4 * 3 + 0] = 1; // alpha from the source's red
             // Red, green and blue keep the destination's value; element 16 + 15 stays zero
             // because alpha now comes from the source alone.
             expected[16 + 0] = expected[16 + 5] = expected[16 + 10] = 1;
             EXPECT_EQ(c[0].Values, expected);
         }},
        {"copy channel with an unlisted channel keeps the destination",
         [&] {
             // Channel 3 is not a single channel, so the source matrix stays zero and the
             // destination matrix is the identity. The pass still runs and writes the old pixels
             // back.
             return run(CopyChannelCommand(clear, source, {0, 0, 8, 8}, 0, 0, 3, 1));
         },
         TempTarget("DrawableCopyChannel", "16", 6, 4),
         [&](const Calls& c)
         {
             ASSERT_EQ(c.size(), 2u);
             std::vector<float> expected(32, 0.0f);
             expected[16 + 0] = expected[16 + 5] = expected[16 + 10] = expected[16 + 15] = 1;
             EXPECT_EQ(c[0].Values, expected);
         }},
        {"copy pixels clipped by the left edge and by its alpha image",
         [&] {
             // Drawing at x = -2 drops the first two columns, which moves the source start from 1
             // to 3 and the alpha start from 1 to 3. The 4-wide alpha image then has one column
             // left, and the destination's bottom edge leaves three rows, hence 1x3.
             return run(CopyPixelsCommand(clear, source, {1, 1, 7, 5}, -2, 1, alpha, 1, 0, true));
         },
         TempTarget("DrawableCopyPixels", "16", 1, 3),
         [&](const Calls& c)
         {
             ASSERT_EQ(c.size(), 2u);
             // Rectangle {0, 1, 1, 4}: the source from (3, 1), the alpha image from (3, 0).
             ASSERT_EQ(c[0].Textures.size(), 3u);
             EXPECT_EQ(c[0].Textures[0], source->PeekTexture());
             EXPECT_EQ(c[0].Textures[1], clear->PeekTexture());
             EXPECT_EQ(c[0].Textures[2], alpha->PeekTexture());
             expectMatrix(c[0].TextureMatrices[0], 1.0f / 8, 3.0f / 8, 3.0f / 8, 1.0f / 8);
             expectMatrix(c[0].TextureMatrices[1], 1.0f / DW, 3.0f / DH, 0, 1.0f / DH);
             expectMatrix(c[0].TextureMatrices[2], 1.0f / 4, 3.0f / 4, 3.0f / 4, 0);
             // This view fills the whole pushed target: the unit square maps to -1..1 on both
             // axes, with y flipped.
             expectMatrix(c[0].View, 2, -2, -1, 1);
             EXPECT_EQ(c[0].Values, (std::vector<float>{1, 1, 1}));
             expectCopyBack(c[1], 0, 1, 1, 3);
         }},
        {"copy pixels that only replaces draws straight into the destination",
         [&] {
             // With no alpha image and no alpha merge, the result does not depend on the old
             // pixels, so neither a temporary target nor a copy-back is expected.
             return run(CopyPixelsCommand(clear, source, {1, 1, 7, 5}, 2, 0, nullptr, 0, 0, false));
         },
         {"applyBlendState 16", "DrawableCopyPixels"},
         [&](const Calls& c)
         {
             ASSERT_EQ(c.size(), 1u);
             // Rectangle {2, 0, 6, 4}: the source in both slots, the target never sampled.
             ASSERT_EQ(c[0].Textures.size(), 2u);
             EXPECT_EQ(c[0].Textures[0], source->PeekTexture());
             EXPECT_EQ(c[0].Textures[1], source->PeekTexture());
             expectMatrix(c[0].TextureMatrices[0], 4.0f / 8, 4.0f / 8, 1.0f / 8, 1.0f / 8);
             // The view does the placing here, since the draw goes to the destination itself: x
             // starts at 2 of 6, which is -1/3 in clip space, and y at the top edge, 1.
             expectMatrix(c[0].View, 2 * 4.0f / DW, -2 * 4.0f / DH, 2 * (2.0f / DW - 0.5f), 1);
         }},
        {"compare of two other images draws straight, blend unchanged",
         [&] { return run(CompareCommand(clear, second, opaque)); },
         {"DrawableCompare"},
         [&](const Calls& c)
         {
             // A single draw, as neither compared image is the one written to.
             ASSERT_EQ(c.size(), 1u);
             EXPECT_EQ(c[0].Textures[0], second->PeekTexture());
             EXPECT_EQ(c[0].Textures[1], opaque->PeekTexture());
             expectMatrix(c[0].TextureMatrices[1], 1, 1, 0, 0);
         }},
        {"compare into one of its images goes through a temporary target",
         [&] { return run(CompareCommand(second, second, opaque)); },
         TempTarget("DrawableCompare", nullptr, 6, 4), nullptr},
        {"palette map from another image maps the unit square onto the rectangle",
         [&] {
             // The 4x2 source rectangle lands at (2, 1), inside the destination, so nothing is
             // clipped.
             return run(PaletteMapCommand(clear, source, {0, 0, 4, 2}, 2, 1, tables));
         },
         {"applyBlendState 16", "DrawablePaletteMap"},
         [&](const Calls& c)
         {
             ASSERT_EQ(c.size(), 1u);
             expectMatrix(c[0].View, 2 * 4.0f / DW, -2 * 2.0f / DH, 2 * (2.0f / DW - 0.5f),
                          -2 * (1.0f / DH - 0.5f));
             expectMatrix(c[0].TextureMatrices[0], 4.0f / 8, 2.0f / 8, 0, 0);
             // No table was supplied for any of the four channels, and the mask expected is 0.
             EXPECT_EQ(c[0].Mask, 0u);
         }},
        {"palette map of the image itself",
         [&] {
             // Source and destination are the same image, and a texture cannot be sampled reliably
             // while it is the render target, so the result goes through a temporary one.
             return run(PaletteMapCommand(clear, clear, {0, 0, 6, 4}, 0, 0, tables));
         },
         TempTarget("DrawablePaletteMap", "16", 6, 4),
         [&](const Calls& c)
         {
             ASSERT_EQ(c.size(), 2u);
             expectMatrix(c[0].View, 2, -2, -1, 1);
         }},
        {"scroll copies the image through a temporary target",
         [&] { return run(ScrollCommand(clear, 2, -1)); },
         {"CreateTempRenderTarget 4x3", "PushRenderTarget flags=0xa 4x3", "applyBlendState 16",
          "DrawableCopyback 6x4", "PopRenderTarget flags=0x2", "DrawableCopyback 12x11"},
         [&](const Calls& c)
         {
             // Both draws are copy-backs: the first reads the 6x4 image into the 4x3 target, the
             // second reads the 12x11 texture behind that target back into the image.
             ASSERT_EQ(c.size(), 2u);
             // Rectangle {2, 0, 6, 3} takes the image's pixels from (0, 1).
             expectMatrix(c[0].TextureMatrices[0], 4.0f / DW, 3.0f / DH, 0, 1.0f / DH);
             expectMatrix(c[0].View, 2, -2, -1, 1);
             expectCopyBack(c[1], 2, 0, 4, 3);
         }},
        {"a step that draws nothing leaves the destination as it was",
         [&]
         {
             // A named command is used because its table pointer has to be changed between
             // construction and execution.
             PaletteMapCommand c(clear, clear, {0, 0, 6, 4}, 0, 0, tables);
             // Freed before the pointer is cleared, as clearing alone would leak the block. The
             // expected lines then end at the pop: with no draw there is no copy-back, which would
             // have put undefined pixels into the image.
             Memory::Free(c.pTables);
             c.pTables = nullptr; // as when its block could not be had
             return Run(c);
         },
         {"CreateTempRenderTarget 6x4", "PushRenderTarget flags=0xa 6x4", "PopRenderTarget flags=0x2"},
         nullptr},
        {"threshold has no step of its own",
         [&]
         {
             // The expected lines show the target made, pushed and popped with no draw and no
             // copy-back, just as for the step without tables.
             uint32_t passed = 0;
             return run(ThresholdCommand(clear, source, {0, 0, 6, 4}, 0, 0, 0, 0, 0, 0, true, &passed));
         },
         {"CreateTempRenderTarget 6x4", "PushRenderTarget flags=0xa 6x4", "PopRenderTarget flags=0x2"},
         nullptr},
        {"nothing for an empty rectangle",
         [&] {
             // Left and right are both 3, so the width is zero and not even a temporary target is
             // made.
             return run(MergeCommand(clear, source, {3, 3, 3, 8}, 0, 0, 1, 1, 1, 1));
         },
         {},
         nullptr},
        {"nothing for a rectangle off the destination",
         [&] {
             // Column 6 is the first one past the 6-wide destination, so clipping leaves nothing.
             return run(CopyPixelsCommand(clear, source, {0, 0, 8, 8}, 6, 0, nullptr, 0, 0, false));
         },
         {},
         nullptr},
    };
    for (const Case& c : cases)
    {
        // Puts the row's name into failure messages, which would otherwise all point at the same
        // lines of this loop.
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Run(), c.Lines);
        // Must follow the run, since the check reads the draws that run left in the HAL. It is
        // reached even when the lines differ, because EXPECT does not stop the test.
        if (c.Check) c.Check(Hal->Drawables);
    }
}

// Commands that read a disposed image must skip the whole operation, so not even a temporary
// target is recorded, for a plain copy as well as for a filter.
TEST_F(DrawableHW, AMissingSourceTextureDrawsNothing)
{
    DrawableImage* dest = Make(DW, DH, true);
    DrawableImage* source = Make(8, 8, true);
    Ptr<Filter> blur;
    blur.Adopt(new BlurFilter(FilterParams()));
    DisposeCommand dispose(source);
    Run(dispose);
    EXPECT_TRUE(source->GetState() & DIS_Disposed);
    // GetTexture yields null after disposal, while PeekTexture still returns the texture object,
    // whose state the next check reads.
    EXPECT_EQ(source->GetTexture(Manager.GetPtr()), nullptr);
    // The texture's resources went with it.
    EXPECT_EQ(source->PeekTexture()->GetState(), Texture::State_Lost);
    // Dereferencing the unique_ptr gives Run an object it can bind to, and the command lives until
    // the end of the full expression.
    EXPECT_TRUE(Run(*std::make_unique<CopyPixelsCommand>(dest, source, ImageRect{0, 0, 4, 4}, 0, 0, nullptr,
                                                         0, 0, false))
                    .empty());
    EXPECT_TRUE(
        Run(*std::make_unique<ApplyFilterCommand>(dest, source, ImageRect{0, 0, 4, 4}, 0, 0, blur.GetPtr()))
            .empty());
    // Disposing twice, or an image on the manager's default texture, releases nothing more.
    DisposeCommand again(source);
    // An empty list shows that the second disposal reaches the HAL with no further call.
    EXPECT_TRUE(Run(again).empty());
}

// An image laid over a library bitmap borrows that bitmap's texture. Disposing the image must drop
// only its own use, as other users of the bitmap still need the texture.
TEST_F(DrawableHW, DisposingAnImageOverALibraryBitmapLeavesTheBitmapsTexture)
{
    Ptr<RawImage> library;
    library.Adopt(RawImage::Create(Image_R8G8B8A8, 1, ImageSize{4, 4}, 0));
    ASSERT_TRUE(library);
    // Fetched through the bitmap first, so the later comparison can show that the image hands out
    // this same texture and not a copy.
    Texture* shared = library->GetTexture(Manager.GetPtr());
    ASSERT_NE(shared, nullptr);
    Ptr<DrawableImage> image;
    image.Adopt(new DrawableImage(true, library.GetPtr(), nullptr));
    EXPECT_EQ(image->GetTexture(Manager.GetPtr()), shared);
    DisposeCommand dispose(image.GetPtr());
    Run(dispose);
    EXPECT_TRUE(image->GetState() & DIS_Disposed);
    EXPECT_EQ(image->GetTexture(Manager.GetPtr()), nullptr);
    // Contrast with an image that has its own texture, whose disposal leaves the texture in
    // State_Lost.
    EXPECT_EQ(shared->GetState(), Texture::State_Valid);
}

// Follows the root's reference count through the command: each command takes over one reference
// and must give it back when run, whether it draws or not.
TEST_F(DrawableHW, DrawDisplaysItsRootWithNormalBlendAndLetsItGo)
{
    DrawableImage* opaque = Make(DW, DH, false);
    DrawableImage* clear = Make(DW, DH, true);
    ContextImpl::Context movie;
    TreeRoot* root = movie.CreateTreeRoot();
    ASSERT_NE(root, nullptr);
    // The name given here is what the HAL prints in its "Display drawn" line.
    Hal->NameTree(root, "drawn");
    // The baseline count, read before any command holds a reference.
    const int32_t before = root->GetRefCount();
    // The opaque image is drawn into directly; the transparent one needs a pass before the tree
    // and another after it to convert its colours.
    struct Case
    {
        DrawableImage* Dest;
        std::vector<std::string> Lines;
    } cases[] = {
        {opaque, {"applyBlendState 1", "Display drawn"}},
        // A transparent image is drawn over premultiplied, as the renderer blends, and comes back
        // straight.
        {clear,
         {"CreateTempRenderTarget 6x4", "PushRenderTarget flags=0xa 6x4", "applyBlendState 16",
          "DrawablePremultiply 6x4", "applyBlendState 1", "Display drawn", "PopRenderTarget flags=0x2",
          "applyBlendState 16", "DrawableUnpremultiply 14x12"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Dest->IsTransparent());
        // Added anew in each round, since the previous command has already given its own reference
        // back.
        root->AddRef(); // the command's reference, handed back when it has run
        DrawCommand command(c.Dest, root, nullptr);
        EXPECT_EQ(Run(command), c.Lines);
        // The command clears its pointer along with the reference, so destroying it cannot release
        // the root a second time.
        EXPECT_EQ(command.GetRoot(), nullptr);
        EXPECT_EQ(root->GetRefCount(), before);
    }
    // The straight copy covers the whole image, from the used part of the temporary target.
    ASSERT_EQ(Hal->Drawables.size(), 2u);
    // The records are those of the last round, the transparent image: index 0 is the premultiply
    // pass, index 1 the straight copy.
    expectMatrix(Hal->Drawables[1].View, 2, -2, -1, 1);
    // The used part is 6/14 by 4/12 of the texture.
    expectMatrix(Hal->Drawables[1].TextureMatrices[0], float(DW) / (DW + Slack), float(DH) / (DH + Slack), 0,
                 0);
    // A disposed image takes no more drawing; the root is let go all the same.
    opaque->SetDisposed();
    // The late command needs a reference of its own to give up; without it the count would end one
    // below the baseline.
    root->AddRef();
    DrawCommand late(opaque, root, nullptr);
    EXPECT_TRUE(Run(late).empty());
    EXPECT_EQ(root->GetRefCount(), before);
    // Drops the reference the test has held since CreateTreeRoot, while the context that made the
    // root is still in scope.
    root->Release();
}

// Runs one blur at two destination points and compares where the result lands, then tries blur
// sizes that must be refused.
TEST_F(DrawableHW, ApplyFilterLandsAtTheDestinationPointInWhole32PixelAreas)
{
    DrawableImage* dest = Make(64, 64, true);
    DrawableImage* source = Make(16, 16, true);
    Ptr<Filter> blur;
    blur.Adopt(new BlurFilter(FilterParams()));
    // Replaces the fixture's 6x4 viewport with one that matches this test's 64x64 destination.
    Hal->BeginDisplay(Color(), Viewport(64, 64, 0, 0, 64, 64, Viewport::View_TargetFrame), Matrix2F());
    std::vector<Matrix2F> landed;
    for (const int32_t d : {0, 10})
    {
        SCOPED_TRACE(d);
        // The destination points are (0, 0) and (10, 20). The source rectangle is 8x6 in both
        // rounds, so only the placing may change.
        ApplyFilterCommand command(dest, source, {2, 3, 10, 9}, d, 2 * d, blur.GetPtr());
        // The filtered area is 14x12 after the blur's reach is added, which rounds up to one 32x32
        // step. The last line reads 40x40 because the slack of 8 is added to that.
        EXPECT_EQ(Run(command),
                  (std::vector<std::string>{
                      "CreateTempRenderTarget 32x32", "PushRenderTarget flags=0xa 32x32", "PushBlendMode 16",
                      "PushFilters 1", "DrawableCopyback 16x16", "PopFilters", "PopBlendMode",
                      "PopRenderTarget flags=0x2", "applyBlendState 16", "DrawableUnpremultiply 40x40"}));
        // The filter's area: whole 32-pixel steps at the corner of its own target, pushed and popped.
        ASSERT_EQ(Hal->FilterMatrices.size(), 2u);
        expectMatrix(Hal->FilterMatrices[0], 32, 32, 0, 0);
        // The matrix recorded at the pop must equal the pushed one byte for byte, so both refer to
        // the same area.
        EXPECT_EQ(std::memcmp(&Hal->FilterMatrices[0], &Hal->FilterMatrices[1], sizeof(Matrix2F)), 0);
        ASSERT_EQ(Hal->Drawables.size(), 2u);
        // The rectangle (2, 3)-(10, 9) is read with the blur's reach of three pixels around it,
        // (-1, 0)-(13, 12), texel for texel: beyond the picture the texture's edge texels repeat.
        expectMatrix(Hal->Drawables[0].TextureMatrices[0], 14.0f / 16, 12.0f / 16, -1.0f / 16, 0);
        const Matrix2F& in = Hal->Drawables[0].View;
        // The source is drawn at its own size: 14 of the target's 32 pixels across is 0.875 of
        // clip space, 12 down is -0.75.
        EXPECT_FLOAT_EQ(in.M[0][0], 2.0f * 14 / 32);
        EXPECT_FLOAT_EQ(in.M[1][1], -2.0f * 12 / 32);
        // Kept for the comparison after the loop, since the next Run clears the recorded draws.
        landed.push_back(Hal->Drawables[1].View);
    }
    // The result moves with the destination point (10, 20) and keeps its size.
    EXPECT_FLOAT_EQ(landed[1].M[0][3] - landed[0].M[0][3], 2.0f * 10 / 64);
    // Moving down by 20 of 64 pixels lowers the clip-space offset by 0.625, because y points up
    // there.
    EXPECT_FLOAT_EQ(landed[1].M[1][3] - landed[0].M[1][3], -2.0f * 20 / 64);
    EXPECT_FLOAT_EQ(landed[1].M[0][0], landed[0].M[0][0]);

    // Bounds that are not numbers, or too large for a filtered area, draw nothing.
    for (const float blurTwips : {std::numeric_limits<float>::quiet_NaN(), 1e30f, 200000.0f})
    {
        SCOPED_TRACE(blurTwips);
        FilterParams p;
        // Only the horizontal blur is changed. At 20 twips to the pixel, 200000 is a finite 10000
        // pixels and tests the size limit, whereas the NaN fails every ordered comparison and so
        // needs a check that does not let it through.
        p.BlurX = blurTwips;
        Ptr<Filter> wild;
        wild.Adopt(new BlurFilter(p));
        ApplyFilterCommand command(dest, source, {2, 3, 10, 9}, 0, 0, wild.GetPtr());
        // Refusal has to come before any target is requested, so the list is empty and not just
        // free of draws.
        EXPECT_TRUE(Run(command).empty());
    }
}

} // namespace
