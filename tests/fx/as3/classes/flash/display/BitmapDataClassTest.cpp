// BitmapData and Bitmap on a movie whose drawable images run inline on this thread (a CPU texture
// manager and a recording back end): the argument rules and errors, exact pixels of each software
// operation on small images, the streams, and the drawing-style constants.
#include "tests/fx/as3/classes/flash/display/DisplayMovieFixture.h"
#include "tests/render/CpuTextureManager.h"

#include "fx/as3/AvmBitmap.h"
#include "fx/as3/classes/Vector.h"
#include "fx/as3/classes/flash/display/BitmapData.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/DrawingContext.h"
#include "fx/load/ImageResource.h"
#include "kernel/Thread.h"
#include "render/ShapeData.h"
#include "render/drawable/DrawableImage.h"
#include "render/image/RawImage.h"
#include "render/tree/TreeNode.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{

using namespace DisplayTest;
namespace Classes = AS3::Classes;

using LsTest::InlineRenderQueue;

// Fixture for driving bitmaps through their script members and checking the results from native
// code. SetUp gives the movie an inline render queue, so an image operation has finished by the
// time the next line reads a pixel. Tests build values with Bmp, Rect and Pt, call members by
// name, then compare exact pixels or the error that Take returns. Several tests also reach the
// native BitmapData behind a script value to see which image it holds or shows. The fixture owns
// the queue while the movie keeps a raw pointer to it, so teardown order matters.
class BitmapDataClass : public DisplayMovieFixture
{
protected:
    void SetUp() override
    {
        // The base SetUp has to run first because the movie it makes is what receives the queue.
        // The movie gets a raw pointer, so Queue must stay alive as long as the movie can still
        // draw.
        DisplayMovieFixture::SetUp();
        Queue = std::make_unique<InlineRenderQueue>();
        Movie->SetThreadCommandQueue(Queue.get());
    }
    void TearDown() override
    {
        // The movie's images go before the queue they run on, the queue before the heap.
        Close();
        Queue.reset();
        DisplayMovieFixture::TearDown();
    }

    // Makes a bitmap through the script constructor, so the argument rules apply and an error may
    // be left for Take. The fill goes in as an unsigned value because a colour such as 0xFFFFFFFF
    // does not fit in a signed 32-bit integer.
    Value Bmp(int32_t w, int32_t h, bool transparent = true, uint32_t fill = 0xFFFFFFFF)
    {
        Value f;
        f.SetUInt32(fill);
        return New("flash.display.BitmapData", {Int(w), Int(h), Bool(transparent), f});
    }
    static Value U(uint32_t u)
    {
        Value v;
        v.SetUInt32(u);
        return v;
    }
    Value Rect(double x, double y, double w, double h) { return Geom("flash.geom.Rectangle", {x, y, w, h}); }
    Value Pt(double x, double y) { return Geom("flash.geom.Point", {x, y}); }
    // Reads one pixel with its alpha. The script number passes through a double, which holds a
    // 32-bit unsigned value exactly, so the cast back loses nothing.
    uint32_t Pixel(const Value& b, int32_t x, int32_t y)
    {
        return uint32_t(Number(Call(b, "getPixel32", {Int(x), Int(y)})));
    }
    void SetPx(const Value& b, int32_t x, int32_t y, uint32_t c)
    {
        Call(b, "setPixel32", {Int(x), Int(y), U(c)});
    }
    // Every pixel, row by row.
    std::vector<uint32_t> Pixels(const Value& b)
    {
        // Width and height are asked from the bitmap on each call, so the result follows a size
        // change such as the one a library image brings. Pixel (x, y) ends up at index y * width +
        // x, which is how the expected lists in the tests are laid out.
        std::vector<uint32_t> out;
        const int32_t w = int32_t(Number(Get(b, "width"))), h = int32_t(Number(Get(b, "height")));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                out.push_back(Pixel(b, x, y));
        return out;
    }
    // Folds the pixels into one number in row order. Each step multiplies the running value, so
    // the same colours in other places normally give another result; 64-bit overflow simply wraps.
    uint64_t Checksum(const Value& b)
    {
        uint64_t h = 1469598103934665603ull;
        for (uint32_t p : Pixels(b))
            h = (h ^ p) * 1099511628211ull;
        return h;
    }
    AS3::instance::ByteArray* Bytes(const Value& v) { return Classes::AsByteArray(v); }

    std::unique_ptr<InlineRenderQueue> Queue;
};

// Shows that a bitmap's size is checked at two moments. Construction refuses a zero or negative
// side, while the image limits raise only when the first operation needs an image.
TEST_F(BitmapDataClass, ConstructionAndImageLimits)
{
    struct Case
    {
        int32_t W, H;
        Thrown AtConstruction, AtFirstUse;
    };
    const Thrown none, e2015{"ArgumentError", 2015};
    // The cases sit on both sides of the limits. A side of 8191 passes and 8192 fails; 4095 x 4097
    // is 16777215 pixels and passes, while 4096 x 4096 is 16777216 and fails although both sides
    // are short enough.
    const Case cases[] = {
        {0, 10, e2015, none},      {10, -1, e2015, none},    {8192, 10, none, e2015},
        {4096, 4096, none, e2015}, {4095, 4097, none, none}, {8191, 1, none, none},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
        const Value b = New("flash.display.BitmapData", {Int(c.W), Int(c.H)});
        EXPECT_EQ(Take(), c.AtConstruction);
        // A constructor that raised leaves no usable bitmap, so the first-use half is skipped for
        // those cases.
        if (!c.AtConstruction.Class.empty()) continue;
        Call(b, "fillRect", {Rect(0, 0, 1, 1), U(0xFF00FF00)});
        EXPECT_EQ(Take(), c.AtFirstUse);
        // The width is still the requested one even when the first use failed, so a bitmap too
        // large to draw into keeps reporting its size.
        EXPECT_EQ(Number(Get(b, "width")), c.W);
    }
    // The height has no default: leaving it out is an argument count error, 1063, not the size
    // error 2015.
    New("flash.display.BitmapData", {Int(4)});
    EXPECT_EQ(Take(), (Thrown{"ArgumentError", 1063}));
}

TEST_F(BitmapDataClass, TransparencyFillAndOutsideReads)
{
    EXPECT_EQ(Text(Get(New("flash.display.BitmapData", {Int(4), Int(4)}), "transparent")), "true");
    // The fill 0xFF0000 has zero alpha, yet an opaque bitmap reads back 0xFFFF0000 because its
    // alpha is forced to full. getPixel drops the alpha again and gives 0xFF0000.
    const Value opaque = Bmp(1, 1, false, 0xFF0000);
    EXPECT_EQ(Text(Get(opaque, "transparent")), "false");
    EXPECT_EQ(Pixel(opaque, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(uint32_t(Number(Call(opaque, "getPixel", {Int(0), Int(0)}))), 0xFF0000u);

    // Reads outside the 3 x 2 area give 0 rather than the fill or an error, and writes outside it
    // change nothing. Of the three writes below only (2, 1) is inside, and it lands at index 1 * 3
    // + 2 = 5.
    const Value b = Bmp(3, 2, true, 0x80112233);
    for (auto [x, y] : {std::pair{-1, 0}, {3, 0}, {0, 2}, {0, -1}})
        EXPECT_EQ(Pixel(b, x, y), 0u) << x << "," << y;
    SetPx(b, 3, 0, 0xFFFFFFFF);
    SetPx(b, -1, 1, 0xFFFFFFFF);
    SetPx(b, 2, 1, 0xFF445566);
    EXPECT_EQ(Pixels(b), (std::vector<uint32_t>{0x80112233, 0x80112233, 0x80112233, 0x80112233, 0x80112233,
                                                0xFF445566}));
    // setPixel takes a colour without alpha, so the 0xAB in the top byte must not disturb the RGB
    // part. The comparison masks the alpha out and leaves it unchecked here.
    Call(b, "setPixel", {Int(0), Int(0), U(0xAB010203)});
    EXPECT_EQ(Pixel(b, 0, 0) & 0xFFFFFF, 0x010203u);
}

// Disposing empties the bitmap for good: its rect becomes all zeros and later drawing raises 2015.
// The texture count is compared as well, because an error alone would not show that no image had
// been created on the way.
TEST_F(BitmapDataClass, RectAndDispose)
{
    const Value b = Bmp(10, 20);
    EXPECT_EQ(Fields(Get(b, "rect")), "0 0 10 20");
    Call(b, "dispose");
    EXPECT_EQ(Take(), Thrown{});
    EXPECT_EQ(Fields(Get(b, "rect")), "0 0 0 0");
    // Nothing left to draw into: no 0 x 0 image is made.
    const uint32_t textures = Queue->Manager->Created;
    Call(b, "fillRect", {Rect(0, 0, 1, 1), U(1)});
    EXPECT_EQ(Take(), (Thrown{"ArgumentError", 2015}));
    EXPECT_EQ(Queue->Manager->Created, textures);

    // Shown (its image handed out) before dispose: still nothing to draw into afterwards.
    const Value shown = Bmp(4, 4);
    // GetImage is called before dispose so that the bitmap has an image already in use. This is a
    // different path from the bitmap above, which had never been drawn into when it was disposed.
    auto* native = dynamic_cast<AS3::instance::BitmapData*>(Classes::ObjectOf(shown));
    ASSERT_NE(native, nullptr);
    ASSERT_NE(native->GetImage(), nullptr);
    Call(shown, "dispose");
    EXPECT_EQ(native->GetImage(), nullptr);
    Call(shown, "fillRect", {Rect(0, 0, 1, 1), U(1)});
    EXPECT_EQ(Take(), (Thrown{"ArgumentError", 2015}));
}

TEST_F(BitmapDataClass, PixelRunThenImageChanges)
{
    // A run of pixel calls long enough for the movie thread's own copy of the pixels, then a change
    // of the image: later pixel calls see it, or raise once the bitmap is disposed.
    enum End
    {
        Dispose,
        FillRect,
        Scroll
    };
    // Each ending gets its own freshly filled bitmap, so one ending cannot change what the next
    // one starts from.
    for (const End end : {Dispose, FillRect, Scroll})
    {
        SCOPED_TRACE(int(end));
        const Value b = Bmp(16, 16, true, 0);
        // The low byte of each pixel is its own index, which makes a misplaced pixel recognisable.
        // At (3, 2) the index is 2 * 16 + 3 = 35, or 0x23.
        for (int32_t i = 0; i < 256; ++i)
            SetPx(b, i % 16, i / 16, 0xFF000000u | uint32_t(i));
        ASSERT_EQ(Pixel(b, 3, 2), 0xFF000023u);
        switch (end)
        {
        case Dispose:
            // Reading and writing are both tried after dispose, since either could otherwise be
            // answered from the pixel copy without noticing that the bitmap is gone.
            Call(b, "dispose");
            EXPECT_EQ(Take(), Thrown{});
            Call(b, "getPixel32", {Int(3), Int(2)});
            EXPECT_EQ(Take(), (Thrown{"ArgumentError", 2015}));
            SetPx(b, 3, 2, 1);
            EXPECT_EQ(Take(), (Thrown{"ArgumentError", 2015}));
            break;
        case FillRect:
            // The fill must replace what the earlier pixel run wrote. The write after it then has
            // to change (3, 2) alone, with the neighbour at (4, 2) still showing the fill.
            Call(b, "fillRect", {Rect(0, 0, 16, 16), U(0xFF0000FF)});
            EXPECT_EQ(Pixel(b, 3, 2), 0xFF0000FFu);
            SetPx(b, 3, 2, 0xFF00FF00);
            EXPECT_EQ(Pixel(b, 3, 2), 0xFF00FF00u);
            EXPECT_EQ(Pixel(b, 4, 2), 0xFF0000FFu);
            break;
        case Scroll:
            // A scroll by one column moves (3, 2) to (4, 2), so 0x23 is expected there. The last
            // pixel takes the value from (14, 15), which is 15 * 16 + 14 = 254, or 0xFE.
            Call(b, "scroll", {Int(1), Int(0)});
            EXPECT_EQ(Pixel(b, 4, 2), 0xFF000023u);
            EXPECT_EQ(Pixel(b, 15, 15), 0xFF0000FEu);
            break;
        }
        EXPECT_EQ(Take(), Thrown{});
    }
}

// Runs random pixel calls against two equal bitmaps, one through script names and one through the
// native methods, and keeps a plain array as the reference. All three must agree at each step and
// again as whole images at the end.
TEST_F(BitmapDataClass, TypedPixelBodiesAnswerAsTheScriptMembers)
{
    // The bodies the pixel members' thunks call, called directly on a twin of each bitmap, against
    // the script calls and a plain model: through the image's first use (a setPixel), a run long
    // enough for the movie thread's copy, an opaque image, and no image at all (2015 every time).
    struct Kind
    {
        int32_t W, H;
        bool Transparent, Disposed;
    };
    // Two kinds have an image, one transparent and one opaque. The other two have none, for
    // different reasons: 8192 is over the side limit, and the last bitmap is disposed before the
    // loop.
    const Kind kinds[] = {
        {4, 3, true, false}, {4, 3, false, false}, {8192, 10, true, false}, {5, 2, true, true}};
    static const char* const Members[] = {"getPixel32", "getPixel", "setPixel32", "setPixel"};
    // The fixed seed makes the standard generator give the same sequence on each run, so the step
    // number in a failure message is enough to find the call again.
    std::mt19937 rng(110);
    for (const Kind& k : kinds)
    {
        SCOPED_TRACE(std::to_string(k.W) + "x" + std::to_string(k.H) + (k.Transparent ? "" : " opaque") +
                     (k.Disposed ? " disposed" : ""));
        const bool image = k.W <= 8191 && !k.Disposed;
        const Thrown expected = image ? Thrown{} : Thrown{"ArgumentError", 2015};
        // The twins must be built with identical arguments, since both are compared with the same
        // model.
        const Value byName = Bmp(k.W, k.H, k.Transparent, 0x80102030);
        const Value typed = Bmp(k.W, k.H, k.Transparent, 0x80102030);
        auto* record = dynamic_cast<AS3::instance::BitmapData*>(Classes::ObjectOf(typed));
        ASSERT_NE(record, nullptr);
        if (k.Disposed)
        {
            Call(byName, "dispose");
            Call(typed, "dispose");
            ASSERT_EQ(Take(), Thrown{});
        }
        // The model starts with the fill as the bitmap should store it: 0x80102030 when
        // transparent, 0xFF102030 when opaque. Without an image it stays empty and must not be
        // indexed.
        std::vector<uint32_t> model(image ? size_t(k.W) * size_t(k.H) : 0,
                                    k.Transparent ? 0x80102030u : 0xFF102030u);
        for (int step = 0; step < 300; ++step)
        {
            // First a setPixel that makes the image, then its reading.
            int32_t x = int32_t(rng() % uint32_t(k.W + 2)) - 1, y = int32_t(rng() % uint32_t(k.H + 2)) - 1;
            const uint32_t color = uint32_t(rng());
            unsigned op = unsigned(rng() % 4);
            // Coordinates run from -1 to the width or height, so the calls also hit the border
            // just outside. These two steps are pinned to (1, 1), which is inside every kind, so
            // the first write really lands and the next call reads it back.
            if (step < 2) x = y = 1, op = step == 0 ? 3u : 0u;
            // Operations 0 and 1 are the getters and take no colour. The index must match the
            // order of Members, because the switch below relies on the same numbers.
            const Value got = op < 2 ? Call(byName, Members[op], {Int(x), Int(y)})
                                     : Call(byName, Members[op], {Int(x), Int(y), U(color)});
            // The error of the script call is taken before the native call runs, so an error left
            // over from one cannot be mistaken for the other's.
            ASSERT_EQ(Take(), expected) << Members[op] << " at step " << step;
            uint32_t read = 0;
            switch (op)
            {
            case 0:
                read = record->GetPixel32(Vm(), x, y);
                break;
            case 1:
                read = record->GetPixel(Vm(), x, y);
                break;
            case 2:
                record->SetPixel32(Vm(), x, y, color);
                break;
            default:
                record->SetPixel(Vm(), x, y, color);
                break;
            }
            ASSERT_EQ(Take(), expected) << Members[op] << " at step " << step;
            // With no image there are no pixels to compare; the two checks for 2015 are the whole
            // test for these kinds.
            if (!image) continue;
            const bool inside = x >= 0 && y >= 0 && x < k.W && y < k.H;
            // A null pointer stands for a position outside the bitmap. The writes below then skip
            // the model, and the reads expect 0.
            uint32_t* at = inside ? &model[size_t(y) * size_t(k.W) + size_t(x)] : nullptr;
            // setPixel32 replaces the whole pixel, except that an opaque bitmap forces alpha to
            // 0xFF: 0x12345678 becomes 0xFF345678.
            if (op == 2 && at) *at = k.Transparent ? color : color | 0xFF000000u;
            // setPixel keeps the alpha already stored. Writing 0xAB010203 over 0x80102030 gives
            // 0x80010203.
            if (op == 3 && at) *at = (*at & 0xFF000000u) | (color & 0x00FFFFFFu);
            if (op < 2)
            {
                // The two getters differ only in the mask: getPixel32 keeps the alpha and getPixel
                // clears it. The value from the script call and the one from the native call are
                // both held against this.
                const uint32_t want = (at ? *at : 0u) & (op == 0 ? 0xFFFFFFFFu : 0x00FFFFFFu);
                ASSERT_EQ(uint32_t(Number(got)), want) << Members[op] << " at step " << step;
                ASSERT_EQ(read, want) << Members[op] << " at step " << step;
            }
        }
        if (image)
        {
            // The final comparison also finds a write that landed on a wrong pixel which no random
            // read happened to visit.
            EXPECT_EQ(Pixels(typed), model);
            EXPECT_EQ(Pixels(byName), model);
        }
    }
}

// Covers reading and writing blocks of pixels: how a rectangle is clipped and rounded, where the
// byte position ends up, and what a source with too few pixels does.
TEST_F(BitmapDataClass, PixelStreams)
{
    const Value b = Bmp(4, 4, true, 0x01020304);
    SetPx(b, 1, 0, 0xAABBCCDD);
    struct Case
    {
        double X, Y, W, H;
        uint64_t Pixels; // 0: null
    };
    const double nan = std::nan("");
    // Rectangles are cut to the 4 x 4 image, and an empty result is null, not an empty array. From
    // -5 with size 6 the right edge is 1, so one pixel remains. From 0.5 with width 0.4 the edges
    // are 0.5 and 0.9, which cover no whole column step. NaN and huge values must also end as
    // empty without an error.
    const Case cases[] = {
        {0, 0, 2, 3, 6},     {0.5, 0, 0.4, 1, 0}, {-1e9, -1e9, 2e9, 2e9, 16}, {nan, nan, nan, nan, 0},
        {3, 3, 100, 100, 1}, {4, 0, 1, 1, 0},     {1e300, 0, 1e300, 1, 0},    {-5, -5, 6, 6, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.X) + "," + std::to_string(c.W));
        const Value bytes = Call(b, "getPixels", {Rect(c.X, c.Y, c.W, c.H)});
        const Value vec = Call(b, "getVector", {Rect(c.X, c.Y, c.W, c.H)});
        EXPECT_EQ(Take(), Thrown{});
        if (!c.Pixels)
        {
            EXPECT_TRUE(bytes.IsNull());
            EXPECT_TRUE(vec.IsNull());
            continue;
        }
        ASSERT_NE(Bytes(bytes), nullptr);
        // Each pixel takes four bytes, and the position is left at the end of the data. A script
        // that wants to read the result has to rewind it first.
        EXPECT_EQ(Bytes(bytes)->GetLength(), c.Pixels * 4);
        EXPECT_EQ(Bytes(bytes)->GetPosition(), c.Pixels * 4);
        EXPECT_EQ(Number(Get(vec, "length")), double(c.Pixels));
    }
    // Big-endian ARGB by default, little-endian on request.
    const Value row = Call(b, "getPixels", {Rect(0, 0, 2, 1)});
    // This pointer belongs to the byte array, so row must stay in scope while the eight bytes are
    // copied out.
    const uint8_t* d = Bytes(row)->GetData();
    EXPECT_EQ(std::vector<uint8_t>(d, d + 8), (std::vector<uint8_t>{1, 2, 3, 4, 0xAA, 0xBB, 0xCC, 0xDD}));
    const Value v = Call(b, "getVector", {Rect(0, 0, 2, 1)});
    EXPECT_EQ(Number(Get(v, "1")), double(0xAABBCCDDu));

    // setPixels reads from the position; a short array writes what it has, then EOFError.
    const Value in = New("flash.utils.ByteArray");
    Call(in, "writeUnsignedInt", {U(0xFF000001)});
    Call(in, "writeUnsignedInt", {U(0xFF000002)});
    Call(in, "writeUnsignedInt", {U(0xFF000003)});
    // Writing moved the position to the end, byte 12. Without this rewind the first setPixels
    // would find nothing to read.
    Set(in, "position", Int(0));
    Call(b, "setPixels", {Rect(0, 2, 2, 1), in});
    EXPECT_EQ(Take(), Thrown{});
    EXPECT_EQ(Pixel(b, 0, 2), 0xFF000001u);
    EXPECT_EQ(Pixel(b, 1, 2), 0xFF000002u);
    // The previous call consumed two of the three colours, so one is left for a row of four. It
    // reaches (0, 3), then the error is raised and (1, 3) keeps the original fill.
    Call(b, "setPixels", {Rect(0, 3, 4, 1), in});
    EXPECT_EQ(Take().Class, "EOFError");
    EXPECT_EQ(Pixel(b, 0, 3), 0xFF000003u);
    EXPECT_EQ(Pixel(b, 1, 3), 0x01020304u);

    // setVector: a short vector reads 0 past its end.
    const Value vin = Call(b, "getVector", {Rect(0, 0, 1, 1)});
    Call(b, "setVector", {Rect(2, 0, 2, 1), vin});
    EXPECT_EQ(Pixel(b, 2, 0), 0x01020304u);
    EXPECT_EQ(Pixel(b, 3, 0), 0u);

    for (const char* m : {"getPixels", "getVector"})
    {
        Call(b, m, {Null()});
        EXPECT_EQ(Take(), (Thrown{"ArgumentError", 2007})) << m;
    }
    Call(b, "setPixels", {Rect(0, 0, 1, 1), Null()});
    EXPECT_EQ(Take(), (Thrown{"ArgumentError", 2007}));
}

// Checks which error each method raises for null, unknown or too few arguments. The expected codes
// differ from method to method, so a shared argument check cannot simply replace the separate
// ones.
TEST_F(BitmapDataClass, NullAndRefusedArguments)
{
    const Value b = Bmp(2, 2);
    const Value s = Bmp(2, 2);
    struct Case
    {
        const char* Method;
        std::vector<Value> Args;
        Thrown Expected;
    };
    const Thrown e2007{"ArgumentError", 2007}, e1508{"ArgumentError", 1508}, none;
    // Some pairs differ only in argument count. merge with seven arguments and a null source
    // raises 2007, but with six it does nothing, even with nulls; threshold and paletteMap also
    // accept a short list silently, while perlinNoise raises 1063. For the threshold operator, a
    // null or undefined value is 2007, whereas the string "null" is an unknown operator and gives
    // 1508.
    const Case cases[] = {
        {"fillRect", {Null(), U(0)}, e2007},
        {"copyPixels", {Null(), Rect(0, 0, 1, 1), Pt(0, 0)}, e2007},
        {"copyPixels", {s, Null(), Pt(0, 0)}, e2007},
        {"copyChannel", {s, Rect(0, 0, 1, 1), Null(), U(1), U(2)}, e2007},
        {"colorTransform", {Null(), Null()}, {"ArgumentError", 2077}},
        {"compare", {Null()}, e2007},
        {"merge", {Null(), Rect(0, 0, 1, 1), Pt(0, 0), U(1), U(1), U(1), U(1)}, e2007},
        {"merge", {Null(), Null(), Null(), U(1), U(1), U(1)}, none},
        {"paletteMap", {s, Null(), Pt(0, 0)}, e2007},
        {"paletteMap", {s, Rect(0, 0, 1, 1)}, none},
        {"threshold", {s, Rect(0, 0, 1, 1), Pt(0, 0), Str("="), U(0)}, e1508},
        {"threshold", {s, Rect(0, 0, 1, 1), Pt(0, 0), Str("<")}, none},
        {"threshold", {Null(), Rect(0, 0, 1, 1), Pt(0, 0), Str("<"), U(0)}, e2007},
        {"threshold", {s, Rect(0, 0, 1, 1), Pt(0, 0), Undefined(), U(0)}, e2007},
        {"threshold", {s, Rect(0, 0, 1, 1), Pt(0, 0), Null(), U(0)}, e2007},
        {"threshold", {s, Rect(0, 0, 1, 1), Pt(0, 0), Str("null"), U(0)}, e1508},
        {"hitTest", {Null(), U(0), Pt(0, 0)}, e2007},
        {"hitTest", {Pt(0, 0), U(0), Str("x")}, e1508},
        {"pixelDissolve", {s, Rect(0, 0, 1, 1), Pt(0, 0), Int(0), Int(-1)}, {"ArgumentError", 2027}},
        {"perlinNoise", {Num(1), Num(1), U(1), U(1), Bool(false)}, {"ArgumentError", 1063}},
        {"draw", {Null()}, e1508},
        {"draw", {Str("x")}, e1508},
        {"applyFilter", {s, Rect(0, 0, 1, 1), Pt(0, 0), Null()}, e2007},
        {"generateFilterRect", {Null(), Null()}, e2007},
    };
    for (const Case& c : cases)
    {
        // The table entry is const and the call takes a mutable argument array, so the arguments
        // are copied first. The call's own result is ignored because the raised error is what the
        // test compares.
        std::vector<Value> args = c.Args;
        Value result;
        (void)Vm().ExecuteProperty(Name(c.Method), b, result, unsigned(args.size()), args.data());
        EXPECT_EQ(Take(), c.Expected) << c.Method << " with " << c.Args.size();
    }
}

TEST_F(BitmapDataClass, CompareAndClone)
{
    const Value a = Bmp(2, 2, true, 0xFF000010);
    // Bitmaps of unequal size give a number instead of a picture: -3 when the widths differ and -4
    // when the heights differ.
    EXPECT_EQ(Number(Call(a, "compare", {Bmp(3, 2)})), -3);
    EXPECT_EQ(Number(Call(a, "compare", {Bmp(2, 3)})), -4);
    const Value copy = Call(a, "clone");
    EXPECT_EQ(Pixels(copy), Pixels(a));
    // Writing to the clone must leave the source alone, which shows that the two do not share
    // pixels. It also makes them differ, so the comparison below returns an object rather than a
    // number.
    SetPx(copy, 0, 0, 0xFF000020);
    EXPECT_EQ(Pixel(a, 0, 0), 0xFF000010u);
    const Value diff = Call(a, "compare", {copy});
    EXPECT_NE(Classes::ObjectOf(diff), nullptr);
    EXPECT_EQ(Take(), Thrown{});
    // Too large for an image: 2015, no clone.
    Call(Bmp(10000, 10000), "clone");
    EXPECT_EQ(Take(), (Thrown{"ArgumentError", 2015}));
}

class BitmapDataSubclass : public BitmapDataClass
{
protected:
    // Supplies a movie with other contents than the base fixture, so that the user domain has the
    // class looked up below.
    std::vector<uint8_t> MovieBytes() override { return DisplayMovie({"BitmapData"}); }
};

TEST_F(BitmapDataSubclass, CloneIsAPlainBitmapData)
{
    // The class is looked up in the user domain because it comes from the movie's own code. A null
    // here would mean the movie bytes did not provide it.
    AS3::Class* sub = Vm().GetClassTraitsByName(Vm().GetStringManager().CreateConstString("OfBitmapData"),
                                                *Vm().GetUserAppDomain());
    ASSERT_NE(sub, nullptr);
    Value made;
    sub->GetClassTraits().GetInstanceTraits().MakeObject(made);
    auto* native = dynamic_cast<AS3::instance::BitmapData*>(Classes::ObjectOf(made));
    ASSERT_NE(native, nullptr);
    // The object comes straight from its traits instead of through New, so size and fill are set
    // by hand. This must happen before the first pixel call, which makes the image from these
    // fields; the untouched pixel later shows the fill.
    native->Width = 2;
    native->Height = 1;
    native->FillColor = 0xFF00FF00;
    SetPx(made, 1, 0, 0xFF0000FF);
    const Value copy = Call(made, "clone");
    ASSERT_NE(Classes::ObjectOf(copy), nullptr);
    // The source is an instance of the subclass, so the exact type name proves that clone builds
    // the base class instead of copying the source's type.
    EXPECT_EQ(std::string(Classes::ObjectOf(copy)->GetTraits().GetQualifiedName(true).ToCStr()),
              "flash.display.BitmapData");
    EXPECT_EQ(Pixels(copy), (std::vector<uint32_t>{0xFF00FF00, 0xFF0000FF}));
    // compare's result is a clone too.
    const Value diff = Call(made, "compare", {Bmp(2, 1)});
    ASSERT_NE(Classes::ObjectOf(diff), nullptr);
    EXPECT_EQ(std::string(Classes::ObjectOf(diff)->GetTraits().GetQualifiedName(true).ToCStr()),
              "flash.display.BitmapData");
    EXPECT_EQ(Take(), Thrown{});
}

// A library image's pixels reach the software path whatever its format, and writes land there.
TEST_F(BitmapDataClass, LibraryImagePixelsAreRead)
{
    // Each row holds the same picture in a different byte order. The bytes 30 20 10 80 in the
    // B8G8R8A8 case read as 0x80102030, and the three-byte format has no alpha, so its pixels read
    // as fully opaque.
    struct Case
    {
        uint32_t Format;
        std::vector<uint8_t> Row; // two pixels
        uint32_t First, Second;
    };
    const Case cases[] = {
        {Render::Image_R8G8B8, {0xFF, 0xFF, 0xFF, 0x10, 0x20, 0x30}, 0xFFFFFFFF, 0xFF102030},
        {Render::Image_R8G8B8A8, {0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x20, 0x30, 0x80}, 0xFFFFFFFF, 0x80102030},
        {Render::Image_B8G8R8A8, {0xFF, 0xFF, 0xFF, 0xFF, 0x30, 0x20, 0x10, 0x80}, 0xFFFFFFFF, 0x80102030},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Format);
        Ptr<Render::RawImage> raw;
        raw.Adopt(Render::RawImage::Create(c.Format, 1, {2, 2}, 0));
        ASSERT_TRUE(raw);
        // Rows are placed by Pitch, not by the number of bytes in a row, since an image may pad
        // its rows.
        const Render::ImagePlane& plane = raw->GetImageData().Plane0;
        for (uint32_t y = 0; y < 2; ++y)
            std::copy(c.Row.begin(), c.Row.end(), plane.pData + y * plane.Pitch);
        Ptr<Fx::ImageResource> resource;
        resource.Adopt(new Fx::ImageResource(raw.GetPtr()));
        // The bitmap starts as 1 x 1 and is expected to read four pixels, so attaching the image
        // must also take over its size.
        const Value b = Bmp(1, 1, true, 0);
        auto* native = dynamic_cast<AS3::instance::BitmapData*>(Classes::ObjectOf(b));
        ASSERT_NE(native, nullptr);
        native->AttachImage(resource.GetPtr(), nullptr);
        EXPECT_EQ(Pixels(b), (std::vector<uint32_t>{c.First, c.Second, c.First, c.Second}));
        EXPECT_EQ(Pixels(Call(b, "clone")), Pixels(b));
        // Writes go to the bitmap's own pixels, never the library's.
        SetPx(b, 0, 0, 0xFF000000);
        EXPECT_EQ(Pixel(b, 0, 0), 0xFF000000u);
        // The written colour is black, so a write that reached the library image would have turned
        // this first byte, red or blue depending on the format, into 0.
        EXPECT_EQ(plane.pData[0], 0xFF);
        EXPECT_EQ(Take(), Thrown{});
    }
}

// A library picture stored without alpha gives an opaque bitmap whatever the constructor asked: a
// pixel written with any alpha reads back fully opaque, as the stored picture is.
TEST_F(BitmapDataClass, LibraryImageWithoutAlphaIsOpaque)
{
    struct Case
    {
        uint32_t Format;
        const char* Transparent;
        uint32_t Written, ReadAlpha;
    };
    const Case cases[] = {
        {Render::Image_R8G8B8, "false", 0x00102030, 0xFF},
        {Render::Image_R8G8B8, "false", 0x80102030, 0xFF},
        {Render::Image_R8G8B8A8, "true", 0x00102030, 0x00},
        {Render::Image_B8G8R8A8, "true", 0x80102030, 0x80},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Format);
        Ptr<Render::RawImage> raw;
        raw.Adopt(Render::RawImage::Create(c.Format, 1, {2, 1}, 0));
        ASSERT_TRUE(raw);
        Ptr<Fx::ImageResource> resource;
        resource.Adopt(new Fx::ImageResource(raw.GetPtr()));
        // Width and height only, as a class bound to a library bitmap passes them.
        const Value b = New("flash.display.BitmapData", {Int(2), Int(1)});
        auto* native = dynamic_cast<AS3::instance::BitmapData*>(Classes::ObjectOf(b));
        ASSERT_NE(native, nullptr);
        native->AttachImage(resource.GetPtr(), nullptr);
        EXPECT_EQ(Text(Get(b, "transparent")), c.Transparent);
        // For the opaque format alphas of 0x00 and 0x80 both read back as 0xFF; the formats with
        // alpha keep what was written. The pixel is written before it is read because the image
        // memory was never filled by the test.
        SetPx(b, 1, 0, c.Written);
        EXPECT_EQ(Pixel(b, 1, 0) >> 24, c.ReadAlpha);
        EXPECT_EQ(Take(), Thrown{});
    }
}

// A library bitmap shows the library image until its first pixel operation, then its own pixels: a
// Bitmap made after a filter or a write must not show the untouched library picture.
TEST_F(BitmapDataClass, LibraryBitmapShowsItsOwnPixelsOnceChanged)
{
    Ptr<Render::RawImage> raw;
    raw.Adopt(Render::RawImage::Create(Render::Image_R8G8B8A8, 1, {2, 2}, 0));
    ASSERT_TRUE(raw);
    const Render::ImagePlane& plane = raw->GetImageData().Plane0;
    // Eight bytes are one row of two four-byte pixels, so every library pixel reads as 0x40404040
    // whatever the channel order.
    for (uint32_t y = 0; y < 2; ++y)
        std::fill_n(plane.pData + y * plane.Pitch, 8, uint8_t(0x40));
    Ptr<Fx::ImageResource> resource;
    resource.Adopt(new Fx::ImageResource(raw.GetPtr()));
    const Value b = Bmp(1, 1, true, 0);
    auto* native = dynamic_cast<AS3::instance::BitmapData*>(Classes::ObjectOf(b));
    ASSERT_NE(native, nullptr);
    native->AttachImage(resource.GetPtr(), nullptr);
    // Until something is drawn the bitmap hands out the library resource itself, not a copy.
    EXPECT_EQ(native->GetImage(), resource.GetPtr());

    SetPx(b, 1, 1, 0xFF00FF00);
    ASSERT_NE(native->PeekDrawableImage(), nullptr);
    Fx::ImageResource* shown = native->GetImage();
    ASSERT_NE(shown, nullptr);
    // The first write made a drawable image, and the resource now shown has to wrap that very
    // image. If it still wrapped the library's, the write would be invisible on screen.
    EXPECT_EQ(shown->GetImage(), native->PeekDrawableImage());
    EXPECT_EQ(native->GetImage(), shown); // one wrapper, not one per call
    const Value bitmap = New("flash.display.Bitmap", {b});
    auto* runtime = dynamic_cast<AS3::AvmBitmap*>(RuntimeOf(bitmap));
    ASSERT_NE(runtime, nullptr);
    EXPECT_EQ(runtime->GetBitmapDataImage(), shown);

    // After dispose the library image is where a new image starts from, and what is shown.
    Call(b, "dispose");
    // This check has to come before the next pixel read, because that read makes a new drawable
    // image and so changes what GetImage returns. Unlike a plain bitmap, a disposed library bitmap
    // can be read again without 2015, and the earlier green pixel is gone.
    EXPECT_EQ(native->GetImage(), resource.GetPtr());
    EXPECT_EQ(Pixel(b, 1, 1), 0x40404040u);
    EXPECT_EQ(native->GetImage()->GetImage(), native->PeekDrawableImage());
    EXPECT_EQ(Take(), Thrown{});
}

// The image the fill of a runtime bitmap's node draws, or null.
Render::Image* NodeImage(Render::TreeNode* node)
{
    // The node type must be checked before the static_cast below, which does no checking of its
    // own.
    if (!node || node->GetReadOnlyData()->Type != Render::NodeType_Shape) return nullptr;
    // The provider may be of another kind, in which case the dynamic_cast gives null and the
    // function stops there.
    auto* provider = dynamic_cast<Render::ShapeMeshProvider*>(
        static_cast<Render::TreeShape*>(node)->GetReadOnlyData()->pProvider.GetPtr());
    if (!provider || !provider->GetShape()) return nullptr;
    Render::FillStyleType style;
    provider->GetShape()->GetFillStyle(1, &style);
    return style.pFill ? style.pFill->pImage.GetPtr() : nullptr;
}

// Bitmaps shown before the first pixel operation on a library bitmap draw its own pixels after it,
// whatever the operation; a Bitmap that moved on to another bitmap keeps drawing that one.
TEST_F(BitmapDataClass, BitmapsShownBeforeAPixelOperationFollowIt)
{
    Ptr<Render::RawImage> raw;
    raw.Adopt(Render::RawImage::Create(Render::Image_R8G8B8A8, 1, {2, 2}, 0));
    ASSERT_TRUE(raw);
    Ptr<Fx::ImageResource> resource;
    resource.Adopt(new Fx::ImageResource(raw.GetPtr()));
    // Each entry is a different way to cause the first pixel operation. They capture the fixture
    // by reference and run inside this test, so they may use its helpers.
    const std::pair<const char*, std::function<void(const Value&)>> operations[] = {
        {"setPixel32", [&](const Value& b) { SetPx(b, 0, 0, 0xFF00FF00); }},
        {"fillRect",
         [&](const Value& b) {
             Call(b, "fillRect", {Rect(0, 0, 1, 1), U(0xFF0000FF)});
         }},
        {"colorTransform",
         [&](const Value& b) {
             Call(b, "colorTransform", {Rect(0, 0, 2, 2), Geom("flash.geom.ColorTransform", {0.5, 1, 1, 1})});
         }},
        {"applyFilter",
         [&](const Value& b) {
             Call(b, "applyFilter", {b, Rect(0, 0, 2, 2), Pt(0, 0), New("flash.filters.BlurFilter")});
         }},
    };
    for (const auto& [name, operate] : operations)
    {
        SCOPED_TRACE(name);
        // A new bitmap is needed for each operation, since only the first change switches from the
        // library image to the bitmap's own.
        const Value b = Bmp(1, 1, true, 0);
        auto* native = dynamic_cast<AS3::instance::BitmapData*>(Classes::ObjectOf(b));
        ASSERT_NE(native, nullptr);
        native->AttachImage(resource.GetPtr(), nullptr);
        const Value first = New("flash.display.Bitmap", {b}), second = New("flash.display.Bitmap", {b});
        // This Bitmap starts on the library bitmap and then leaves it. If leaving did not also end
        // the link, the operation below would wrongly switch its picture too.
        const Value moved = New("flash.display.Bitmap", {b});
        const Value other = Bmp(1, 1);
        Set(moved, "bitmapData", other);
        std::vector<AS3::AvmBitmap*> runtimes;
        for (const Value* bitmap : {&first, &second, &moved})
        {
            runtimes.push_back(dynamic_cast<AS3::AvmBitmap*>(RuntimeOf(*bitmap)));
            ASSERT_NE(runtimes.back(), nullptr);
        }
        // Confirms the starting state: both still paint the raw library image. Without it the
        // later comparison could pass although nothing had switched.
        EXPECT_EQ(NodeImage(runtimes[0]->GetRenderNode()), raw.GetPtr());
        EXPECT_EQ(NodeImage(runtimes[1]->GetRenderNode()), raw.GetPtr());
        // The image of the unrelated bitmap is remembered now, so that it can be compared after
        // the operation on b.
        Render::Image* otherImage = NodeImage(runtimes[2]->GetRenderNode());
        ASSERT_NE(otherImage, nullptr);

        operate(b);
        EXPECT_EQ(Take(), Thrown{});
        Render::Image* own = native->PeekDrawableImage();
        ASSERT_NE(own, nullptr);
        for (AS3::AvmBitmap* runtime : {runtimes[0], runtimes[1]})
        {
            // The runtime object and its render node are checked separately, because updating the
            // stored resource alone would leave the old picture in the tree.
            EXPECT_EQ(runtime->GetBitmapDataImage(), native->GetImage());
            EXPECT_EQ(NodeImage(runtime->GetRenderNode()), own);
        }
        EXPECT_EQ(NodeImage(runtimes[2]->GetRenderNode()), otherImage);
    }
}

// A runtime bitmap made with an image gets a BitmapData of that image with its script object, and
// follows that BitmapData's first pixel operation as well.
TEST_F(BitmapDataClass, AnImageBitmapFollowsTheBitmapDataMadeForIt)
{
    Ptr<Render::RawImage> raw;
    raw.Adopt(Render::RawImage::Create(Render::Image_R8G8B8A8, 1, {2, 2}, 0));
    ASSERT_TRUE(raw);
    Ptr<Fx::ImageResource> resource;
    resource.Adopt(new Fx::ImageResource(raw.GetPtr()));
    Ptr<AS3::AvmBitmap> placed;
    // This bitmap is created natively around an image, with no script constructor involved. Its
    // BitmapData therefore has to come from asking for the script object, which the next two lines
    // do.
    placed.Adopt(new (Movie->GetHeap()) AS3::AvmBitmap(nullptr, resource.GetPtr(), &Root(), nullptr, 8));
    const Value bitmap = ScriptOf(placed.GetPtr());
    const Value data = Get(bitmap, "bitmapData");
    auto* native = dynamic_cast<AS3::instance::BitmapData*>(Classes::ObjectOf(data));
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(NodeImage(placed->GetRenderNode()), raw.GetPtr());

    // The write goes to the BitmapData obtained through the property, and the existing node must
    // pick up the new image without a further call on the bitmap.
    SetPx(data, 1, 0, 0xFFFF0000);
    ASSERT_NE(native->PeekDrawableImage(), nullptr);
    EXPECT_EQ(NodeImage(placed->GetRenderNode()), native->PeekDrawableImage());
    EXPECT_EQ(Take(), Thrown{});
    // Never parented: the binding would keep its script object, and that one the bitmap.
    placed->GetBitmapBinding()->AS3::AvmDisplayObjBinding::ReleaseAS3Obj();
}

TEST_F(BitmapDataClass, SoftwareOperationsExactPixels)
{
    // copyPixels with a point, clipped at the edge.
    const Value src = Bmp(2, 2, true, 0xFF0000FF);
    SetPx(src, 1, 1, 0xFF00FF00);
    const Value dst = Bmp(3, 3, true, 0);
    // The 2 x 2 source lands on (1, 1) to (2, 2), which are indices 4, 5, 7 and 8 of the list. The
    // green corner at index 8 shows that the orientation is kept.
    Call(dst, "copyPixels", {src, Rect(0, 0, 2, 2), Pt(1, 1)});
    EXPECT_EQ(Pixels(dst),
              (std::vector<uint32_t>{0, 0, 0, 0, 0xFF0000FF, 0xFF0000FF, 0, 0xFF0000FF, 0xFF00FF00}));

    // fillRect clipped; scroll; floodFill.
    const Value f = Bmp(3, 1, true, 0);
    // The rectangle runs from -5 to 1.9. The left part is cut away and the fraction does not reach
    // the second column, so one pixel is filled.
    Call(f, "fillRect", {Rect(-5, 0, 6.9, 1), U(0xFF112233)});
    EXPECT_EQ(Pixels(f), (std::vector<uint32_t>{0xFF112233, 0, 0}));
    // Scrolling does not clear the column it moves away from: pixel 0 keeps its colour while pixel
    // 1 receives a copy.
    Call(f, "scroll", {Int(1), Int(0)});
    EXPECT_EQ(Pixels(f), (std::vector<uint32_t>{0xFF112233, 0xFF112233, 0}));
    Call(f, "floodFill", {Int(2), Int(0), U(0xFF445566)});
    EXPECT_EQ(Pixel(f, 2, 0), 0xFF445566u);

    // copyChannel red to blue; threshold counts; getColorBoundsRect.
    const Value c = Bmp(2, 1, false, 0xFFAB0000);
    // Source and target are the same bitmap. The red value 0xAB is copied into blue while red
    // itself stays, giving 0xFFAB00AB.
    Call(c, "copyChannel", {c, Rect(0, 0, 2, 1), Pt(0, 0), U(1), U(4)});
    EXPECT_EQ(Pixel(c, 1, 0), 0xFFAB00ABu);
    const Value t = Bmp(3, 1, true, 0xFF000005);
    SetPx(t, 2, 0, 0xFF000009);
    // Two pixels hold 5, which is below 8, and are replaced by white; the one holding 9 stays. The
    // return value is the number of pixels that passed the test.
    EXPECT_EQ(
        Number(Call(t, "threshold", {t, Rect(0, 0, 3, 1), Pt(0, 0), Str("<"), U(0xFF000008), U(0xFFFFFFFF)})),
        2);
    EXPECT_EQ(Pixels(t), (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF, 0xFF000009}));
    EXPECT_EQ(Fields(Call(t, "getColorBoundsRect", {U(0xFFFFFFFF), U(0xFF000009)})), "2 0 1 1");

    // colorTransform halves red; paletteMap with only a green table.
    const Value ct = Bmp(1, 1, false, 0xFF804020);
    // Red 0x80 times 0.5 is 0x40; the other multipliers are 1, so green and blue keep their
    // values.
    Call(ct, "colorTransform", {Rect(0, 0, 1, 1), Geom("flash.geom.ColorTransform", {0.5, 1, 1, 1})});
    EXPECT_EQ(Pixel(ct, 0, 0), 0xFF404020u);
    // The table inverts green, with each entry already shifted into the green byte. Green 0x40 is
    // 64, and 255 - 64 = 191, or 0xBF. The null red table leaves red at 0x40.
    const Value table = New("Array");
    for (int i = 0; i < 256; ++i)
        Call(table, "push", {U(uint32_t(255 - i) << 8)});
    Call(ct, "paletteMap", {ct, Rect(0, 0, 1, 1), Pt(0, 0), Null(), table});
    EXPECT_EQ(Pixel(ct, 0, 0) & 0xFFFF00, 0x40BF00u);

    // histogram: four channels of 256 counts.
    const Value h = Call(ct, "histogram");
    EXPECT_EQ(Number(Get(h, "length")), 4);
    // Index 3 is the alpha channel. The bitmap has a single opaque pixel, so its count for 255 is
    // 1.
    EXPECT_EQ(Number(Get(Get(h, "3"), "255")), 1);

    // hitTest by the second object's class.
    const Value hit = Bmp(2, 2, true, 0);
    SetPx(hit, 1, 1, 0xFF000000);
    EXPECT_EQ(Text(Call(hit, "hitTest", {Pt(0, 0), U(1), Pt(1, 1)})), "true");
    EXPECT_EQ(Text(Call(hit, "hitTest", {Pt(0, 0), U(1), Pt(0, 0)})), "false");
    EXPECT_EQ(Text(Call(hit, "hitTest", {Pt(0, 0), U(1), Rect(0, 0, 2, 2)})), "true");
    EXPECT_EQ(Text(Call(hit, "hitTest", {Pt(0, 0), U(1), hit, Pt(0, 0)})), "true");
    EXPECT_EQ(Take(), Thrown{});
}

// The generators must depend on their seed alone: equal seeds give equal images, and different
// seeds give different ones.
TEST_F(BitmapDataClass, RandomOperationsRepeatPerSeed)
{
    auto run = [&](int seed)
    {
        const Value n = Bmp(8, 8);
        Call(n, "noise", {Int(seed)});
        const Value p = Bmp(8, 8);
        Call(p, "perlinNoise", {Num(4), Num(4), U(2), U(uint32_t(seed)), Bool(false), Bool(true)});
        const Value d = Bmp(8, 8, true, 0);
        // The dissolve copies from the noise image made above, so its checksum for two seeds
        // differs through the source pixels as well as through the pixels chosen.
        Call(d, "pixelDissolve", {n, Rect(0, 0, 8, 8), Pt(0, 0), Int(seed), Int(20)});
        EXPECT_EQ(Take(), Thrown{});
        return std::vector<uint64_t>{Checksum(n), Checksum(p), Checksum(d)};
    };
    EXPECT_EQ(run(7), run(7));
    const std::vector<uint64_t> a = run(7), b = run(8);
    // The three checksums are compared one by one, as a difference in a single generator would be
    // enough to make the whole vectors unequal.
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_NE(a[i], b[i]) << i;
}

// Both calls ask for 70 octaves, first with 70 offsets and then with 64. Equal pixels mean that
// the entries from index 64 on have no influence.
TEST_F(BitmapDataClass, PerlinOffsetsStopAt64)
{
    const Value points = New("Array");
    for (int i = 0; i < 70; ++i)
        Call(points, "push", {Pt(i, i)});
    const Value a = Bmp(4, 4), b = Bmp(4, 4);
    Call(a, "perlinNoise", {Num(2), Num(2), U(70), U(1), Bool(false), Bool(true), U(7), Bool(false), points});
    // The same array is shortened in place, so the first image has to be finished before this
    // call.
    Call(points, "splice", {Int(64), Int(6)});
    Call(b, "perlinNoise", {Num(2), Num(2), U(70), U(1), Bool(false), Bool(true), U(7), Bool(false), points});
    EXPECT_EQ(Take(), Thrown{});
    EXPECT_EQ(Pixels(a), Pixels(b));
}

TEST_F(BitmapDataClass, FilterAndDrawRules)
{
    const Value opaque = Bmp(2, 2, false), clear = Bmp(2, 2, true);
    const Value glow = New("flash.filters.GlowFilter"), blur = New("flash.filters.BlurFilter");
    struct Case
    {
        Value Target, Filter;
        Thrown Expected;
    };
    // Glow is refused on the opaque bitmap but accepted on the transparent one, while blur works
    // on the opaque one. An object that is no filter raises nothing and is only noticed through
    // the log checked below.
    const Case cases[] = {{opaque, glow, {"ArgumentError", 2077}},
                          {clear, glow, {}},
                          {opaque, blur, {}},
                          {clear, Pt(0, 0), {}}};
    for (const Case& c : cases)
    {
        Call(c.Target, "applyFilter", {c.Target, Rect(0, 0, 2, 2), Pt(0, 0), c.Filter});
        EXPECT_EQ(Take(), c.Expected);
    }
    // The lines are joined so that the message is found in whichever line it was logged, with the
    // full text shown on failure.
    std::string log;
    for (const LsTest::LogLine& line : Record->Lines)
        log += line.Text;
    EXPECT_NE(log.find("The method BitmapData::applyFilter (unsupported filter type) is not implemented"),
              std::string::npos)
        << log;
    // draw records for the GPU; the blend name is case-sensitive, both forms are accepted.
    for (const char* blend : {"ADD", "add"})
    {
        Call(clear, "draw", {opaque, Null(), Null(), Str(blend)});
        EXPECT_EQ(Take(), Thrown{});
    }
}

// Drawing a display object takes its script drawing as it stands, an open path (no endFill) too.
TEST_F(BitmapDataClass, DrawTakesTheOpenScriptDrawing)
{
    const Value sprite = New("flash.display.Sprite");
    const Value graphics = Get(sprite, "graphics");
    Call(graphics, "lineStyle", {Num(2), U(0xFF0000)});
    Call(graphics, "drawRect", {Num(1), Num(1), Num(4), Num(4)});
    Fx::DrawingContext* context = RuntimeOf(sprite)->GetDrawingContext();
    ASSERT_TRUE(context && context->GetContainer());
    // No endFill was called, so the rectangle is still pending and the container has no child yet.
    // The draw below must flush it, which the count of 1 afterwards shows; otherwise the sprite
    // would be drawn empty.
    EXPECT_EQ(context->GetContainer()->GetChildCount(), 0u);
    Call(Bmp(8, 8), "draw", {sprite});
    EXPECT_EQ(Take(), Thrown{});
    EXPECT_EQ(context->GetContainer()->GetChildCount(), 1u);
}

TEST_F(BitmapDataClass, BitmapMembers)
{
    const Value data = Bmp(3, 4);
    const Value bitmap = New("flash.display.Bitmap", {data, Str("never"), Bool(true)});
    EXPECT_EQ(Take(), Thrown{});
    EXPECT_EQ(Text(Get(bitmap, "pixelSnapping")), "never");
    EXPECT_EQ(Text(Get(bitmap, "smoothing")), "true");
    // Compares object identity: the property gives back the same BitmapData that was passed in,
    // not a copy.
    EXPECT_EQ(Classes::ObjectOf(Get(bitmap, "bitmapData")), Classes::ObjectOf(data));
    Set(bitmap, "pixelSnapping", Str("auto"));
    EXPECT_EQ(Text(Get(bitmap, "pixelSnapping")), "auto");
    // The name is case-sensitive. The refused value is not without effect, though: the property
    // was "auto" before and reads "never" after the error.
    Set(bitmap, "pixelSnapping", Str("NEVER"));
    EXPECT_EQ(Take(), (Thrown{"ArgumentError", 2008}));
    EXPECT_EQ(Text(Get(bitmap, "pixelSnapping")), "never");
    Set(bitmap, "smoothing", Bool(false));
    EXPECT_EQ(Text(Get(bitmap, "smoothing")), "false");
    // A script-made Bitmap has a runtime bitmap that draws the data's image.
    auto* runtime = dynamic_cast<AS3::AvmBitmap*>(RuntimeOf(bitmap));
    ASSERT_NE(runtime, nullptr);
    auto* record = dynamic_cast<AS3::instance::BitmapData*>(Classes::ObjectOf(data));
    ASSERT_NE(runtime->GetBitmapDataImage(), nullptr);
    EXPECT_EQ(runtime->GetBitmapDataImage(), record->GetImage());
    // Clearing the property has to reach the runtime bitmap as well, or it would go on holding the
    // old image.
    Set(bitmap, "bitmapData", Null());
    EXPECT_EQ(runtime->GetBitmapDataImage(), nullptr);
}

// The constructor's own defaults for arguments left out, and a bad snapping name.
TEST_F(BitmapDataClass, BitmapConstructorArguments)
{
    const Value data = Bmp(2, 2);
    struct Case
    {
        std::vector<Value> Args;
        const char* Snapping;
        const char* Smoothing;
        Thrown Expected;
    };
    // A null bitmap is accepted, and an omitted argument falls back to "auto" or false. The last
    // case passes the integer 0 for smoothing, which is converted to false.
    const Case cases[] = {
        {{}, "auto", "false", {}},
        {{data}, "auto", "false", {}},
        {{Null(), Str("always")}, "always", "false", {}},
        {{data, Str("never"), Bool(true)}, "never", "true", {}},
        {{data, Str("auto"), Int(0)}, "auto", "false", {}},
    };
    // The class is constructed directly so that each case controls the exact argument count,
    // including none at all.
    AS3::Class* cls = Vm().GetClassTraitsByName(
        Vm().GetStringManager().CreateConstString("flash.display.Bitmap"), *Vm().GetUserAppDomain());
    ASSERT_NE(cls, nullptr);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Args.size());
        // Construct takes a mutable array, so the const table entry is copied.
        std::vector<Value> argv = c.Args;
        Value bitmap;
        cls->Construct(bitmap, unsigned(argv.size()), argv.data(), true);
        EXPECT_EQ(Take(), c.Expected);
        EXPECT_EQ(Text(Get(bitmap, "pixelSnapping")), c.Snapping);
        EXPECT_EQ(Text(Get(bitmap, "smoothing")), c.Smoothing);
    }
    // A name the setter refuses raises 2008 from the constructor too.
    New("flash.display.Bitmap", {data, Str("Auto")});
    EXPECT_EQ(Take(), (Thrown{"ArgumentError", 2008}));
}

TEST_F(BitmapDataClass, DrawingStyleConstants)
{
    struct Case
    {
        const char* Class;
        const char* Name;
        const char* Value;
    };
    const Case cases[] = {
        {"flash.display.BitmapDataChannel", "ALPHA", "8"},
        {"flash.display.BitmapDataChannel", "RED", "1"},
        {"flash.display.CapsStyle", "NONE", "none"},
        {"flash.display.JointStyle", "MITER", "miter"},
        {"flash.display.LineScaleMode", "VERTICAL", "vertical"},
        {"flash.display.SpreadMethod", "REFLECT", "reflect"},
        {"flash.display.GradientType", "RADIAL", "radial"},
        {"flash.display.InterpolationMethod", "LINEAR_RGB", "linearRGB"},
        {"flash.display.PixelSnapping", "AUTO", "auto"},
        {"flash.display.ShaderPrecision", "FULL", "full"},
        {"flash.display.ShaderParameterType", "MATRIX4X4", "matrix4x4"},
    };
    for (const Case& c : cases)
    {
        AS3::Class* cls = Vm().GetClassTraitsByName(Vm().GetStringManager().CreateConstString(c.Class),
                                                    *Vm().GetUserAppDomain());
        ASSERT_NE(cls, nullptr) << c.Class;
        Value v;
        // The constants belong to the class and not to an instance, so the class object itself is
        // put into a value and read like any other object.
        v.SetObject(cls);
        EXPECT_EQ(Text(Get(v, c.Name)), c.Value) << c.Class << "." << c.Name;
    }
    // Shader members log and raise nothing.
    const Value shader = New("flash.display.Shader");
    Get(shader, "precisionHint");
    EXPECT_EQ(Take(), Thrown{});
    const Value data = New("flash.display.ShaderData");
    // The name is not a declared member, so reading back 3 shows that ShaderData accepts
    // properties added at run time.
    Set(data, "anything", Int(3));
    EXPECT_EQ(Number(Get(data, "anything")), 3);
}

} // namespace
