// The CPU executors of the drawable commands: every command on random images and hostile rectangles
// against a plain per-pixel reference, with the word rows on and off; exact values at the edges.
#include "render/drawable/DrawableCommands.h"

#include "kernel/Timer.h"
#include "render/FloatToInt.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

// A drawable image for the command (size, transparency) over pixel memory of this test's own, with a
// guard word after every row.
class Pic
{
public:
    // A row takes w pixels of four bytes plus one guard word, so for w = 3 the pitch is 16 and
    // bytes 12 to 15 of a row must keep the value 0xA5. The buffer starts out filled with that
    // value, so pixels hold it too until a test sets them.
    Pic(DrawableImageContext* context, uint32_t format, uint32_t w, uint32_t h, bool transparent)
        : Format(format), W(w), H(h), Pitch(uint64_t(w) * 4 + 4), Bytes(Pitch * h + 4, 0xA5)
    {
        // The DrawableImage gives the commands their format, size and transparency. The pixels
        // that the executors work on are the ones handed over through View, not any held by this
        // image.
        Image.Adopt(new DrawableImage(format, {w, h}, transparent, 0, context));
    }
    // A record over the pixels, as the queue hands one to each executor.
    ImageData* View()
    {
        // A new record on each call, so the destination and a source over the same picture get
        // separate ones, and all stay alive in Views until that is cleared. They point straight
        // into Bytes, which must therefore keep its address: Both restores the contents in place
        // and does not assign a new vector.
        Views.push_back(std::make_unique<ImageData>());
        Views.back()->Initialize(Format, W, H, Pitch, Bytes.data());
        return Views.back().get();
    }
    // Gives 0xAARRGGBB whatever the byte order in memory, so references need not know the format.
    // Bytes 11 22 33 44 read as 0x44112233 from R8G8B8A8 and as 0x44332211 from B8G8R8A8. The
    // alpha is the stored one, also for an opaque image.
    uint32_t Get(int64_t x, int64_t y) const
    {
        const uint8_t* p = &Bytes[uint64_t(y) * Pitch + uint64_t(x) * 4];
        return Format == Image_R8G8B8A8 ? Color(p[0], p[1], p[2], p[3]).Raw
                                        : Color(p[2], p[1], p[0], p[3]).Raw;
    }
    // The inverse of Get. The alpha is stored as given, even for an opaque image, so a test can
    // plant alphas there that a command has to ignore when it reads the picture as a source.
    void Set(int64_t x, int64_t y, uint32_t v)
    {
        uint8_t* p = &Bytes[uint64_t(y) * Pitch + uint64_t(x) * 4];
        const Color c(v);
        if (Format == Image_R8G8B8A8)
            p[0] = c.GetRed(), p[1] = c.GetGreen(), p[2] = c.GetBlue(), p[3] = c.GetAlpha();
        else
            p[0] = c.GetBlue(), p[1] = c.GetGreen(), p[2] = c.GetRed(), p[3] = c.GetAlpha();
    }
    std::vector<uint32_t> Pixels() const
    {
        std::vector<uint32_t> out;
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x)
                out.push_back(Get(x, y));
        return out;
    }
    // Looks at the four bytes after the last pixel of each row, which a row loop running one pixel
    // too far would change.
    bool GuardsIntact() const
    {
        for (uint32_t y = 0; y < H; ++y)
            for (unsigned i = 0; i < 4; ++i)
                if (Bytes[y * Pitch + W * 4 + i] != 0xA5) return false;
        return true;
    }
    bool Transparent() const { return Image->IsTransparent(); }

    uint32_t Format, W, H;
    // Declared before Bytes because the constructor sizes Bytes with it, and members are
    // initialised in the order of declaration.
    uint64_t Pitch;
    std::vector<uint8_t> Bytes;
    Ptr<DrawableImage> Image;
    std::vector<std::unique_ptr<ImageData>> Views;
};

// The reference: the operations as plain loops over 0xAARRGGBB values, sources read from a copy.
struct Ref
{
    // Sizes and coordinates are 64-bit, so sums and differences of rectangle corners at the ends
    // of the 32-bit range do not overflow in the reference.
    int64_t W = 0, H = 0;
    bool T = true;
    std::vector<uint32_t> P;

    explicit Ref(const Pic& p) : W(p.W), H(p.H), T(p.Transparent()), P(p.Pixels()) {}
    bool In(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < W && y < H; }
    // No bounds check: callers clip first or ask In.
    uint32_t& At(int64_t x, int64_t y) { return P[size_t(y * W + x)]; }
    uint32_t At(int64_t x, int64_t y) const { return P[size_t(y * W + x)]; }
    // The source alpha rule.
    uint32_t Src(int64_t x, int64_t y) const { return T ? At(x, y) : At(x, y) | 0xFF000000u; }
};

struct RefRect
{
    // The corners are destination coordinates, with x2 and y2 exclusive. ox and oy are the way
    // from source to destination, so the source of destination pixel (x, y) is (x - ox, y - oy).
    int64_t x1, y1, x2, y2, ox, oy;
};

std::optional<RefRect> refDestRect(const ImageRect& sr, int64_t dx, int64_t dy, const Ref& s, const Ref& d,
                                   const Ref* alpha = nullptr, int64_t ax = 0, int64_t ay = 0)
{
    // The offset is taken from the corner as given, before clipping. Cutting away columns on the
    // left thus does not shift the rest of the picture.
    RefRect r{0, 0, 0, 0, dx - sr.x1, dy - sr.y1};
    if (s.H < sr.y1 || sr.y2 < 0 || sr.x2 < 0 || s.W < sr.x1) return std::nullopt;
    r.x1 = std::max<int64_t>(sr.x1, 0), r.x2 = std::min<int64_t>(sr.x2, s.W);
    r.y1 = std::max<int64_t>(sr.y1, 0), r.y2 = std::min<int64_t>(sr.y2, s.H);
    if (alpha)
    {
        // Alpha pixel (ax, ay) lies over the rectangle's unclipped corner, so (ox, oy) is where
        // the alpha image's origin falls in source coordinates. With sr.x1 = 3 and ax = 1 the
        // alpha image covers the source from column 2 on.
        const int64_t ox = int64_t(sr.x1) - ax, oy = int64_t(sr.y1) - ay;
        if (r.y2 < oy || alpha->H + oy < r.y1 || alpha->W + ox < r.x1 || r.x2 < ox) return std::nullopt;
        r.x1 = std::max(r.x1, ox), r.x2 = std::min(r.x2, alpha->W + ox);
        r.y1 = std::max(r.y1, oy), r.y2 = std::min(r.y2, alpha->H + oy);
    }
    r.x1 += r.ox, r.x2 += r.ox, r.y1 += r.oy, r.y2 += r.oy;
    if (r.y2 < 0 || d.H < r.y1 || d.W < r.x1 || r.x2 < 0) return std::nullopt;
    r.x1 = std::max<int64_t>(r.x1, 0), r.x2 = std::min(r.x2, d.W);
    r.y1 = std::max<int64_t>(r.y1, 0), r.y2 = std::min(r.y2, d.H);
    return r;
}

// f(x, y, D, S) -> the value to write, if any.
void refMap(Ref& d, const Ref& s, const ImageRect& sr, int64_t dx, int64_t dy,
            const std::function<std::optional<uint32_t>(int64_t, int64_t, uint32_t, uint32_t)>& f)
{
    // d is read and written in the same loop, which is harmless because a pixel is visited once:
    // the D given to f is still the old value. S comes from s, which must be a separate copy when
    // the command's source is the destination itself.
    const auto r = refDestRect(sr, dx, dy, s, d);
    if (!r) return;
    for (int64_t y = r->y1; y < r->y2; ++y)
        for (int64_t x = r->x1; x < r->x2; ++x)
            if (s.In(x - r->ox, y - r->oy))
                if (auto v = f(x, y, d.At(x, y), s.Src(x - r->ox, y - r->oy))) d.At(x, y) = *v;
}

// The rule for writing: an image without transparency stores alpha 255 whatever the operation
// computed.
uint32_t opaque(uint32_t c, bool transparent)
{
    return transparent ? c : c | 0xFF000000u;
}

uint8_t channel(uint32_t c, int shift)
{
    return uint8_t(c >> shift);
}

uint32_t refTransformChannel(uint32_t c, float m, float a)
{
    // Scaled by 256 and truncated, not by 255 and rounded: value 200 with m = 0.5 gives 100.39 and
    // so 100, while 255 with m = 0.5 gives exactly 128. Full value would reach 256, hence the
    // upper limit. The limits come before the conversion, so an out-of-range sum is never
    // converted; a NaN passes both comparisons.
    float v = (a + (float(c) / 255.0f) * m) * 256.0f;
    if (v < 0) v = 0;
    if (v > 255) v = 255;
    return uint32_t(TruncateToInt32(v)) & 0xFF;
}

uint32_t refColorTransform(uint32_t s, Cxform cx, bool destT)
{
    // An opaque image has no alpha to store the transform's alpha in, so it is folded into the
    // colours. Its pixels have alpha 255, which the transform would turn into multiplier plus
    // offset; that k scales the colour rows. A multiplier of 0.5 and an offset of 0.25 give k =
    // 0.75. The alpha column then becomes the identity. cx is a copy, so the caller's transform
    // stays as it was.
    if (!destT)
    {
        const float k = cx.M[0][3] + cx.M[1][3];
        for (int c = 0; c < 3; ++c)
            cx.M[0][c] *= k, cx.M[1][c] *= k;
        cx.M[0][3] = 1, cx.M[1][3] = 0;
    }
    // Red, green, blue, alpha: the column order of the transform, given as bit positions in
    // 0xAARRGGBB.
    const int shifts[4] = {16, 8, 0, 24};
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c)
        out |= refTransformChannel(channel(s, shifts[c]), cx.M[0][c], cx.M[1][c]) << shifts[c];
    return opaque(out, destT);
}

uint32_t refCopyPixel(uint32_t d, uint32_t s, uint32_t m, bool merge, bool destT)
{
    // m is the strength from the alpha image, 256 for full. Then a source alpha of 255 stays 255 *
    // 256 >> 8 = 255; with m = 129 a source alpha of 128 becomes 16512 >> 8 = 64.
    const uint32_t a = ((s >> 24) * m) >> 8;
    // Merging keeps what the source lets through of the destination's alpha: a = 128 over alpha
    // 255 gives 127 + 128 = 255, over alpha 0 it gives 128. Without merging the result has the
    // source's alpha alone.
    const uint32_t A =
        merge ? uint32_t(TruncateToInt32(float(255 - a) * (float(d >> 24) / 255.0f) + float(a))) : a;
    // The colour factor is the source's share of the final alpha. On an opaque destination that is
    // a / 255. On a transparent one without merging, A equals a, so for a above 0 the factor is 1
    // and the source colour replaces the old one.
    const uint32_t w = destT ? A : 255;
    const Color c = Color::Blend(Color(d), Color(s), float(a) / float(w));
    return (c.Raw & 0x00FFFFFFu) | (w << 24);
}

void refFloodFill(Ref& d, int64_t x0, int64_t y0, uint32_t color)
{
    if (!d.In(x0, y0)) return;
    // The alpha is forced before the comparison below. On an opaque image whose stored alpha is
    // not 255, filling with the seed's own value therefore still changes pixels.
    const uint32_t target = d.At(x0, y0), fill = opaque(color, d.T);
    // Needed for the loop to end: it recognises finished pixels by their no longer being target,
    // which fails if fill is the same value.
    if (fill == target) return;
    std::vector<std::pair<int64_t, int64_t>> stack{{x0, y0}};
    while (!stack.empty())
    {
        const auto [x, y] = stack.back();
        stack.pop_back();
        // Pixels are pushed unchecked, beyond the edge or several times over. This test on popping
        // drops both, since a pixel already filled no longer holds target.
        if (!d.In(x, y) || d.At(x, y) != target) continue;
        d.At(x, y) = fill;
        stack.push_back({x - 1, y});
        stack.push_back({x, y - 1});
        stack.push_back({x, y + 1});
        stack.push_back({x + 1, y});
    }
}

// Masks for the shift register in refDissolve, picked by bits, the smallest number with 2^bits >=
// n. The last entry, 24, thus sets the largest region at 2^24 positions.
const uint32_t DissolveTapsRef[25] = {0x1,      0x3,      0x6,      0xC,      0x14,    0x30,    0x60,
                                      0xB8,     0x110,    0x240,    0x500,    0xE08,   0x1C80,  0x3802,
                                      0x6000,   0xB400,   0x9000,   0x20400,  0x72000, 0x90000, 0x140000,
                                      0x300000, 0x420000, 0xE10000, 0x1200000};

// Step by step, every step written (no shortcut past a full pass).
std::optional<uint32_t> refDissolve(Ref& d, const Ref* s, const ImageRect& sr, int64_t dx, int64_t dy,
                                    uint32_t seed, uint32_t count, uint32_t fill)
{
    // A null s is fill mode, where the rectangle is measured against the destination itself.
    const Ref& src = s ? *s : d;
    int64_t w = std::min<int64_t>(sr.x2, src.W) - std::max(sr.x1, 0);
    int64_t h = std::min<int64_t>(sr.y2, src.H) - std::max(sr.y1, 0);
    if (!s)
    {
        // The two modes answer an empty region differently: fill mode gives no value, meaning that
        // the command leaves the caller's next seed alone, while copying gives 0.
        if (w <= 0 || h <= 0) return std::nullopt;
    }
    else
    {
        // Copying also cuts the region to the room right of and below the destination point. Fill
        // mode does not, so there the In test in the loop drops the positions that fall outside.
        w = std::min(w, d.W - dx), h = std::min(h, d.H - dy);
        if (w <= 0 || h <= 0) return 0u;
    }
    const uint64_t n = uint64_t(w * h);
    unsigned bits = 0;
    // Stops at the first power of two that is not below n: 16 positions give bits = 4, 35 give 6.
    while ((uint64_t(1) << bits) < n)
        ++bits;
    uint32_t v = seed;
    for (uint32_t i = 0; i < count; ++i)
    {
        // One step runs the register until it lands on 1..n. With n = 16 and seed 5: the low bit
        // is set, so 2 ^ 0x14 = 22, which is too large; then 11, which is taken. Mask 0x14 reaches
        // bit 4, so the value 16 can occur as well.
        do
        {
            v = (v >> 1) ^ ((v & 1) ? DissolveTapsRef[bits] : 0);
            // Zero would shift to zero for ever, so it is replaced by 1. This is also what makes a
            // seed of 0 work.
            if (!v) v = 1;
        } while (v > n);
        // Values start at 1, positions at 0. Value 11 in a region 4 wide is position 10: column 2,
        // row 2.
        const int64_t col = int64_t((v - 1) % uint64_t(w)), row = int64_t((v - 1) / uint64_t(w));
        // A position outside the destination, as with a negative dx, uses up its step without
        // writing anything.
        if (!d.In(dx + col, dy + row)) continue;
        if (!s)
            d.At(dx + col, dy + row) = fill;
        else if (s->In(sr.x1 + col, sr.y1 + row))
            d.At(dx + col, dy + row) = s->At(sr.x1 + col, sr.y1 + row);
    }
    return v;
}

class DrawableCpuTest : public LsTest::KernelFixture
{
protected:
    // The kernel has to be up before the movie context and the drawable context are made, and the
    // latter is given the former as a plain pointer.
    void SetUp() override
    {
        LsTest::KernelFixture::SetUp();
        Movie = std::make_unique<ContextImpl::Context>();
        Context.Adopt(new DrawableImageContext(Movie.get(), nullptr));
    }
    void TearDown() override
    {
        // The switch between word rows and pixel access is global, so it goes back to rows for
        // whatever runs next. The rest is undone from the top down: the pictures before the
        // context they were made with, that context shut down and released before the movie, and
        // the kernel last.
        SetDrawableRowPaths(true);
        Pics.clear();
        Context->OnShutdown(false);
        Context.Clear();
        Movie.reset();
        LsTest::KernelFixture::TearDown();
    }
    Pic& Make(uint32_t format, uint32_t w, uint32_t h, bool transparent)
    {
        // The picture sits behind a unique_ptr, so the returned reference stays valid while more
        // are made. It ends when Pics is cleared.
        Pics.push_back(std::make_unique<Pic>(Context.GetPtr(), format, w, h, transparent));
        return *Pics.back();
    }
    Pic& MakeRandom(std::mt19937& rng, uint32_t w, uint32_t h)
    {
        Pic& p = Make(rng() % 2 ? Image_R8G8B8A8 : Image_B8G8R8A8, w, h, rng() % 2 == 0);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
            {
                uint32_t v = rng();
                // Alphas at the ends of the range are the interesting ones.
                if (rng() % 3 == 0) v = (v & 0x00FFFFFFu) | (rng() % 2 ? 0xFF000000u : 0u);
                p.Set(x, y, v);
            }
        return p;
    }
    // Runs body from the same pixels with word rows on and off; check compares after each run.
    void Both(const std::vector<Pic*>& pics, const std::function<void()>& body,
              const std::function<void()>& check)
    {
        // Only Bytes is saved, so outputs of a command other than pixels (counts, flags, sinks)
        // are not reset between the two runs; a body that depends on their starting value has to
        // set them itself.
        std::vector<std::vector<uint8_t>> saved;
        for (Pic* p : pics)
            saved.push_back(p->Bytes);
        for (bool rows : {true, false})
        {
            SCOPED_TRACE(rows ? "word rows" : "pixel access");
            // Copied into the existing storage, because views made before the call still point
            // there.
            for (size_t i = 0; i < pics.size(); ++i)
                std::copy(saved[i].begin(), saved[i].end(), pics[i]->Bytes.begin());
            SetDrawableRowPaths(rows);
            body();
            check();
            for (Pic* p : pics)
                EXPECT_TRUE(p->GuardsIntact());
        }
        SetDrawableRowPaths(true);
    }

    std::unique_ptr<ContextImpl::Context> Movie;
    Ptr<DrawableImageContext> Context;
    std::vector<std::unique_ptr<Pic>> Pics;
};

// Mostly near the image; now and then at the ends of the 32-bit range.
int32_t randomCoord(std::mt19937& rng, int64_t size)
{
    // Two cases in 24 land within one of an end of the range; the rest fall between -4 and size +
    // 3, so for a size of 9 between -4 and 12. Both edges of the image are crossed often.
    switch (rng() % 24)
    {
    case 0:
        return INT32_MIN + int32_t(rng() % 2);
    case 1:
        return INT32_MAX - int32_t(rng() % 2);
    default:
        return int32_t(rng() % uint32_t(size + 8)) - 4;
    }
}

// Mostly ordered; some inverted, empty or with a far corner.
ImageRect randomRect(std::mt19937& rng, int64_t w, int64_t h)
{
    switch (rng() % 8)
    {
    case 0:
        // Four unrelated coordinates: the rectangle may be inverted or reach from one end of the
        // 32-bit range to the other, so that its width does not fit in 32 bits.
        return {randomCoord(rng, w), randomCoord(rng, h), randomCoord(rng, w), randomCoord(rng, h)};
    case 1:
    {
        // Empty or inverted by one; kept inside the 32-bit range.
        const int32_t x = std::max(randomCoord(rng, w), INT32_MIN + 1),
                      y = std::min(randomCoord(rng, h), INT32_MAX - 2);
        return {x, y, rng() % 2 ? x : x - 1, y + int32_t(rng() % 3)};
    }
    default:
    {
        // The corner lies between -3 and size + 2 and the extent between 0 and size + 3, so all
        // four edges are overlapped at times.
        const int32_t x = int32_t(rng() % uint32_t(w + 6)) - 3, y = int32_t(rng() % uint32_t(h + 6)) - 3;
        return {x, y, x + int32_t(rng() % uint32_t(w + 4)), y + int32_t(rng() % uint32_t(h + 4))};
    }
    }
}

TEST_F(DrawableCpuTest, EveryCommandMatchesThePlainReference)
{
    // A fixed seed repeats the same sequence in a run, and the trial number in the trace says
    // where it failed.
    std::mt19937 rng(20261214);
    for (int trial = 0; trial < 4000; ++trial)
    {
        SCOPED_TRACE(trial);
        Pic& dest = MakeRandom(rng, 1 + rng() % 9, 1 + rng() % 9);
        // Another image, or the destination as its own source.
        Pic& other = MakeRandom(rng, 1 + rng() % 9, 1 + rng() % 9);
        // In a quarter of the trials the command works from the picture it writes to. s0 below is
        // a copy taken before, so the expected result is that of reading the whole source first;
        // an executor that overwrites pixels it still has to read fails here.
        Pic& src = rng() % 4 == 0 ? dest : other;
        Pic& third = MakeRandom(rng, 1 + rng() % 9, 1 + rng() % 9);
        const ImageRect rect = randomRect(rng, src.W, src.H);
        // Mostly where the rectangle's pixels land inside the destination.
        auto near = [&](int32_t corner, int64_t size)
        {
            // Half the time within 3 of the rectangle's own corner, half the time between -2 and
            // size anywhere on the destination. The clamp is for corners at the ends of the 32-bit
            // range, where adding 3 would leave it.
            const int64_t v =
                rng() % 2 ? int64_t(corner) + int64_t(rng() % 7) - 3 : int64_t(rng() % (size + 3)) - 2;
            return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
        };
        const int32_t dx = rng() % 12 ? near(rect.x1, dest.W) : randomCoord(rng, dest.W);
        const int32_t dy = rng() % 12 ? near(rect.y1, dest.H) : randomCoord(rng, dest.H);
        const std::vector<Pic*> pics{&dest, &other, &third};
        const Ref d0(dest), s0(src), t0(third);
        Ref expect = d0;
        // Captures expect by reference, so the cases below may fill it in, or assign it anew,
        // after this point.
        auto pixelsEqual = [&] { EXPECT_EQ(dest.Pixels(), expect.P); };
        ImageData* sources[2] = {src.View(), nullptr};

        // 4000 trials over 20 values give 200 for each case. Inside a case the expected result is
        // computed from the copies first, and then Both runs the command itself.
        switch (trial % 20)
        {
        case 0:
        {
            const uint32_t color = rng();
            FillRectCommand c(dest.Image.GetPtr(), rect, color);
            if (!(d0.H < rect.y1 || rect.y2 < 0 || rect.x2 < 0 || d0.W < rect.x1))
                for (int64_t y = std::max(rect.y1, 0); y < std::min<int64_t>(rect.y2, d0.H); ++y)
                    for (int64_t x = std::max(rect.x1, 0); x < std::min<int64_t>(rect.x2, d0.W); ++x)
                        expect.At(x, y) = opaque(color, d0.T);
            Both(
                pics, [&] { c.ExecuteSW(nullptr, dest.View(), nullptr); }, pixelsEqual);
            break;
        }
        case 1:
        {
            Cxform cx;
            for (int i = 0; i < 4; ++i)
            {
                // Multipliers run from about -1.56 to 3.12 and offsets from about -1.18 to 1.17,
                // so both limits of the channel arithmetic are reached.
                cx.M[0][i] = float(int(rng() % 600) - 200) / 128.0f;
                cx.M[1][i] = float(int(rng() % 600) - 300) / 255.0f;
            }
            ColorTransformCommand c(dest.Image.GetPtr(), rect, cx);
            // Using the rectangle's own corner as the destination point makes the offset zero: the
            // transform works in place, and its source is the destination's own view.
            refMap(expect, d0, rect, rect.x1, rect.y1,
                   [&](int64_t, int64_t, uint32_t, uint32_t s) { return refColorTransform(s, cx, d0.T); });
            ImageData* self[2] = {dest.View(), nullptr};
            Both(
                pics, [&] { c.ExecuteSW(nullptr, dest.View(), self); }, pixelsEqual);
            break;
        }
        case 2:
        case 3:
        {
            const bool merge = rng() % 2, withAlpha = trial % 20 == 3;
            Pic& alphaPic = rng() % 5 == 0 ? dest : third;
            const Ref a0(alphaPic);
            const int32_t ax = randomCoord(rng, alphaPic.W), ay = randomCoord(rng, alphaPic.H);
            CopyPixelsCommand c(dest.Image.GetPtr(), src.Image.GetPtr(), rect, dx, dy,
                                withAlpha ? alphaPic.Image.GetPtr() : nullptr, ax, ay, merge);
            if (const auto r = refDestRect(rect, dx, dy, s0, d0, withAlpha ? &a0 : nullptr, ax, ay))
                for (int64_t y = r->y1; y < r->y2; ++y)
                    for (int64_t x = r->x1; x < r->x2; ++x)
                    {
                        const int64_t sx = x - r->ox, sy = y - r->oy;
                        if (!s0.In(sx, sy)) continue;
                        uint32_t m = 256;
                        if (withAlpha)
                        {
                            // The position in the alpha image counts from the unclipped corner of
                            // the rectangle, matching the offset in refDestRect. The alpha is read
                            // as stored, without forcing it for an opaque alpha image.
                            const int64_t px = sx - rect.x1 + ax, py = sy - rect.y1 + ay;
                            if (!a0.In(px, py)) continue;
                            // One is added so that alpha 255 gives 256, full strength. Alpha 0
                            // gives 1, which still yields 0 after the shift by 8, even for a
                            // source alpha of 255.
                            m = (a0.At(px, py) >> 24) + 1;
                        }
                        expect.At(x, y) = refCopyPixel(d0.At(x, y), s0.Src(sx, sy), m, merge, d0.T);
                    }
            sources[1] = withAlpha ? alphaPic.View() : nullptr;
            Both(
                pics, [&] { c.ExecuteSW(nullptr, dest.View(), sources); }, pixelsEqual);
            break;
        }
        case 4:
        {
            uint32_t m[4];
            // A third of the multipliers lie above 256 and must act as 256, which is what the min
            // in the reference does.
            for (uint32_t& v : m)
                v = rng() % 3 == 0 ? 256 + rng() % 5000 : rng() % 257;
            MergeCommand c(dest.Image.GetPtr(), src.Image.GetPtr(), rect, dx, dy, m[0], m[1], m[2], m[3]);
            refMap(expect, s0, rect, dx, dy,
                   [&](int64_t, int64_t, uint32_t dv, uint32_t s)
                   {
                       // The destination's alpha is forced before the mixing as well as after it,
                       // because the stored alpha of an opaque image may be anything.
                       dv = opaque(dv, d0.T);
                       const int shifts[4] = {16, 8, 0, 24};
                       uint32_t out = 0;
                       for (int k = 0; k < 4; ++k)
                       {
                           const uint32_t mk = std::min(m[k], 256u);
                           // A source value of 200 over 100 with a multiplier of 64 gives (12800 +
                           // 19200) >> 8 = 125.
                           const uint32_t v =
                               (channel(s, shifts[k]) * mk + channel(dv, shifts[k]) * (256 - mk)) >> 8;
                           out |= std::min(v, 255u) << shifts[k];
                       }
                       return opaque(out, d0.T);
                   });
            Both(
                pics, [&] { c.ExecuteSW(nullptr, dest.View(), sources); }, pixelsEqual);
            break;
        }
        case 5:
        {
            // The first four name red, green, blue and alpha. 3, 0 and 16 name no single channel,
            // and with one of them on either side the picture must stay as it is.
            const uint32_t values[] = {1, 2, 4, 8, 3, 0, 16};
            const uint32_t from = values[rng() % 7], to = values[rng() % 7];
            CopyChannelCommand c(dest.Image.GetPtr(), src.Image.GetPtr(), rect, dx, dy, from, to);
            auto shiftOf = [](uint32_t v) {
                return v == 1 ? 16 : v == 2 ? 8 : v == 4 ? 0 : v == 8 ? 24 : -1;
            };
            if (shiftOf(from) >= 0 && shiftOf(to) >= 0)
                refMap(expect, s0, rect, dx, dy,
                       [&](int64_t, int64_t, uint32_t dv, uint32_t s)
                       {
                           const uint32_t v = channel(s, shiftOf(from));
                           return opaque((dv & ~(0xFFu << shiftOf(to))) | (v << shiftOf(to)), d0.T);
                       });
            Both(
                pics, [&] { c.ExecuteSW(nullptr, dest.View(), sources); }, pixelsEqual);
            break;
        }
        case 6:
        {
            std::vector<uint32_t> tables(1024);
            for (uint32_t& v : tables)
                v = rng();
            const uint32_t* given[4];
            for (int k = 0; k < 4; ++k)
                given[k] = rng() % 2 ? &tables[size_t(256 * k)] : nullptr;
            PaletteMapCommand c(dest.Image.GetPtr(), src.Image.GetPtr(), rect, dx, dy, given);
            refMap(expect, s0, rect, dx, dy,
                   [&](int64_t, int64_t, uint32_t, uint32_t s)
                   {
                       const int shifts[4] = {16, 8, 0, 24};
                       // The four terms are added as whole 32-bit words, so carries run from one
                       // channel into the next and the sum wraps; an executor that combined them
                       // with OR would differ. A channel without a table contributes its own value
                       // in its place.
                       uint32_t sum = 0;
                       for (int k = 0; k < 4; ++k)
                           sum += given[k] ? given[k][channel(s, shifts[k])]
                                           : uint32_t(channel(s, shifts[k])) << shifts[k];
                       return opaque(sum, d0.T);
                   });
            Both(
                pics, [&] { c.ExecuteSW(nullptr, dest.View(), sources); }, pixelsEqual);
            break;
        }
        case 7:
        {
            const uint32_t color = rng(), copy = rng() % 2;
            // Often a value the source holds, so that equality decides.
            const uint32_t threshold = rng() % 2 ? s0.P[rng() % s0.P.size()] : uint32_t(rng());
            const uint32_t masks[] = {0xFFFFFFFFu, 0xFF000000u, 0x00FF0000u, 0x80808080u, uint32_t(rng())};
            const uint32_t mask = masks[rng() % 5];
            // Runs all six comparisons and 6, which is none of them: nothing passes, though pixels
            // are still copied when copy is set.
            for (uint32_t op = 0; op < 7; ++op)
            {
                SCOPED_TRACE(op);
                // Starts at a value the count cannot have here, and is not reset between the two
                // runs, so the command has to set the count and not add to it.
                uint32_t count = 12345, expectCount = 0;
                ThresholdCommand c(dest.Image.GetPtr(), src.Image.GetPtr(), rect, dx, dy, op, threshold,
                                   color, mask, copy, &count);
                // The previous operation left its result in dest, so both the expected and the
                // real pixels go back to the start.
                expect = d0;
                for (uint32_t y = 0; y < dest.H; ++y)
                    for (uint32_t x = 0; x < dest.W; ++x)
                        dest.Set(x, y, d0.At(x, y));
                if (const auto r = refDestRect(rect, dx, dy, s0, d0))
                    for (int64_t y = r->y1; y < r->y2; ++y)
                        for (int64_t x = r->x1; x < r->x2; ++x)
                        {
                            // The test looks at the stored value, while the copy below uses Src:
                            // on an opaque source the stored alpha decides whether a pixel passes,
                            // but alpha 255 is what gets copied. Only passing pixels are counted,
                            // not copied ones.
                            const uint32_t raw = s0.At(x - r->ox, y - r->oy), v = raw & mask,
                                           t = threshold & mask;
                            const bool tests[6] = {v<t, v <= t, v> t, v >= t, v == t, v != t};
                            const bool pass = op < 6 && tests[op];
                            expectCount += pass;
                            if (pass || copy)
                                expect.At(x, y) = opaque(pass ? color : s0.Src(x - r->ox, y - r->oy), d0.T);
                        }
                Both(
                    pics, [&] { c.ExecuteSW(nullptr, dest.View(), sources); },
                    [&]
                    {
                        pixelsEqual();
                        EXPECT_EQ(count, expectCount);
                    });
            }
            break;
        }
        case 8:
        {
            // Up to 10 in either direction on images of at most 9 x 9, so some scrolls move
            // everything out. Pixels whose source lies outside the image keep their old value.
            const int32_t sx = int32_t(rng() % 21) - 10, sy = int32_t(rng() % 21) - 10;
            ScrollCommand c(dest.Image.GetPtr(), sx, sy);
            for (int64_t y = 0; y < d0.H; ++y)
                for (int64_t x = 0; x < d0.W; ++x)
                    if (d0.In(x - sx, y - sy)) expect.At(x, y) = opaque(d0.At(x - sx, y - sy), d0.T);
            ImageData* self[2] = {dest.View(), nullptr};
            Both(
                pics, [&] { c.ExecuteSW(nullptr, dest.View(), self); }, pixelsEqual);
            break;
        }
        case 9:
        {
            Pic& first = rng() % 3 == 0 ? dest : other;
            Pic& second = rng() % 3 == 0 ? dest : third;
            const Ref f0(first), g0(second);
            CompareCommand c(dest.Image.GetPtr(), first.Image.GetPtr(), second.Image.GetPtr());
            // Only the area common to all three images, measured from their top left corners, is
            // written; the rest of the destination stays.
            for (int64_t y = 0; y < std::min({d0.H, f0.H, g0.H}); ++y)
                for (int64_t x = 0; x < std::min({d0.W, f0.W, g0.W}); ++x)
                {
                    const uint32_t p = f0.Src(x, y), q = g0.Src(x, y);
                    const uint32_t dr = (channel(p, 16) - channel(q, 16)) & 0xFF,
                                   dg = (channel(p, 8) - channel(q, 8)) & 0xFF,
                                   db = (channel(p, 0) - channel(q, 0)) & 0xFF,
                                   da = (channel(p, 24) - channel(q, 24)) & 0xFF;
                    // Colour differences are taken per channel modulo 256 and stored with alpha
                    // 255, dropping any difference in alpha. Alpha shows only if the colours are
                    // equal, then as the alpha of white. Equal pixels give 0xFF000000.
                    expect.At(x, y) = (dr | dg | db) == 0 && da ? (da << 24) | 0xFFFFFF
                                                                : 0xFF000000u | (dr << 16) | (dg << 8) | db;
                }
            ImageData* two[2] = {first.View(), second.View()};
            Both(
                pics, [&] { c.ExecuteSW(nullptr, dest.View(), two); }, pixelsEqual);
            break;
        }
        case 10:
        {
            const int32_t x = int32_t(rng() % d0.W), y = int32_t(rng() % d0.H);
            // Few colours, so that regions are large.
            for (int64_t i = 0; i < d0.W * d0.H; ++i)
                dest.Set(i % d0.W, i / d0.W, rng() % 3 ? 0xFF000000u | (rng() % 2) : 0x00000001u);
            // dest has just been redrawn, so d0 no longer describes it and a new copy has to serve
            // as the start.
            const Ref filled(dest);
            expect = filled;
            // The seed's own colour should end at once on a transparent image. On an opaque one
            // 0x00000001 becomes 0xFF000001, which differs from the stored value, so the region is
            // filled.
            const uint32_t color = rng() % 2 ? 0x12345678u : filled.At(x, y);
            refFloodFill(expect, x, y, color);
            FloodFillCommand c(dest.Image.GetPtr(), x, y, color);
            Both(
                pics, [&] { c.ExecuteSW(nullptr, dest.View(), nullptr); }, pixelsEqual);
            break;
        }
        case 11:
        {
            // Taken from a pixel of the picture, so a search for the colour finds at least one; a
            // search for anything else may find none, and then the empty rectangle is expected.
            const uint32_t mask = rng() % 2 ? 0xFF000000u : rng(), color = d0.At(0, 0) & mask;
            const bool find = rng() % 2;
            ImageRect out{9, 9, 9, 9}, want;
            int64_t x1 = INT64_MAX, y1 = INT64_MAX, x2 = -1, y2 = -1;
            for (int64_t y = 0; y < d0.H; ++y)
                for (int64_t x = 0; x < d0.W; ++x)
                    if (find == ((d0.At(x, y) & mask) == color))
                        x1 = std::min(x1, x), y1 = std::min(y1, y), x2 = std::max(x2, x),
                        y2 = std::max(y2, y);
            // The far corner is exclusive, hence the + 1. A single match at (2, 3) gives {2, 3, 3,
            // 4}. x2 still at -1 means no match.
            if (x2 >= 0) want = {int32_t(x1), int32_t(y1), int32_t(x2 + 1), int32_t(y2 + 1)};
            GetColorBoundsRectCommand c(dest.Image.GetPtr(), mask, color, find, &out);
            Both(
                pics, [&] { c.ExecuteSW(nullptr, dest.View(), nullptr); }, [&] { EXPECT_EQ(out, want); });
            break;
        }
        case 12:
        {
            uint32_t counters[4][256], want[4][256] = {};
            for (int64_t y = std::max(rect.y1, 0); y < std::min<int64_t>(rect.y2, d0.H); ++y)
                for (int64_t x = std::max(rect.x1, 0); x < std::min<int64_t>(rect.x2, d0.W); ++x)
                {
                    const uint32_t p = d0.At(x, y);
                    ++want[0][channel(p, 16)], ++want[1][channel(p, 8)], ++want[2][channel(p, 0)],
                        ++want[3][p >> 24];
                }
            HistogramCommand c(dest.Image.GetPtr(), rect, counters);
            Both(
                pics,
                [&]
                {
                    // Cleared before each run, since whatever the first run counted would
                    // otherwise still be there in the second.
                    std::memset(counters, 0, sizeof counters);
                    c.ExecuteSW(nullptr, dest.View(), nullptr);
                },
                [&] { EXPECT_EQ(std::memcmp(counters, want, sizeof want), 0); });
            break;
        }
        case 13:
        {
            // One time in three any 32-bit value, nearly always above 255, which no alpha can
            // reach, so the answer must be no.
            const uint32_t t1 = rng() % 3 ? rng() % 256 : rng(), t2 = rng() % 256;
            const ImagePoint fp{randomCoord(rng, d0.W), randomCoord(rng, d0.H)};
            const ImagePoint sp{randomCoord(rng, s0.W), randomCoord(rng, s0.H)};
            bool hit = false, want = false;
            const bool image = rng() % 2;
            if (!image)
            {
                // The extent is cut to the image's size before the rectangle is moved by the first
                // point, so even a rectangle spanning the whole 32-bit range gives a short loop.
                const int64_t rw = std::min<int64_t>(d0.W, int64_t(rect.x2) - rect.x1),
                              rh = std::min<int64_t>(d0.H, int64_t(rect.y2) - rect.y1);
                for (int64_t y = std::max<int64_t>(int64_t(rect.y1) - fp.y, 0);
                     y < int64_t(rect.y1) - fp.y + rh && y >= 0 && y < d0.H && !want; ++y)
                    for (int64_t x = std::max<int64_t>(int64_t(rect.x1) - fp.x, 0);
                         x < int64_t(rect.x1) - fp.x + rw && x >= 0 && x < d0.W; ++x)
                        if ((d0.At(x, y) >> 24) >= t1) want = true;
            }
            else
            {
                // (ox, oy) is where the second image's origin falls on the first. A hit needs one
                // pixel, inside both, where each alpha reaches its own threshold.
                const int64_t ox = int64_t(sp.x) - fp.x, oy = int64_t(sp.y) - fp.y;
                for (int64_t y = std::max<int64_t>(oy, 0); y < oy + std::min(d0.H, s0.H) && !want; ++y)
                {
                    if (!d0.In(0, y) || !s0.In(0, y - oy)) break;
                    for (int64_t x = std::max<int64_t>(ox, 0); x < ox + std::min(d0.W, s0.W); ++x)
                    {
                        if (!d0.In(x, y) || !s0.In(x - ox, y - oy)) break;
                        if ((d0.At(x, y) >> 24) >= t1 && (s0.At(x - ox, y - oy) >> 24) >= t2) want = true;
                    }
                }
            }
            HitTestCommand c(dest.Image.GetPtr(), image ? src.Image.GetPtr() : nullptr, rect, fp, sp, t1, t2,
                             &hit);
            Both(
                pics,
                [&]
                {
                    // The wrong answer is put in first, so a command that does not write its
                    // result fails.
                    hit = !want;
                    c.ExecuteSW(nullptr, dest.View(), image ? sources : nullptr);
                },
                [&] { EXPECT_EQ(hit, want); });
            break;
        }
        case 14:
        {
            const bool inside = rng() % 4 != 0;
            const ImageRect r =
                inside ? ImageRect{int32_t(rng() % d0.W), int32_t(rng() % d0.H), int32_t(d0.W), int32_t(d0.H)}
                       : rect;
            // The rectangle has to lie inside as a whole; nothing is clipped. Otherwise no pixel
            // is handed out and the result is false. An inverted rectangle within the limits is
            // accepted and gives no pixels.
            const bool ok = r.x1 >= 0 && r.y1 >= 0 && r.x2 <= d0.W && r.y2 <= d0.H;
            struct Sink final : DrawablePixelSink
            {
                std::vector<uint32_t> Got;
                void Append(uint32_t c) override { Got.push_back(c); }
            } sink;
            std::vector<uint32_t> want;
            if (ok)
                for (int64_t y = r.y1; y < r.y2; ++y)
                    for (int64_t x = r.x1; x < r.x2; ++x)
                        want.push_back(d0.At(x, y));
            bool result = false;
            GetPixelsCommand c(dest.Image.GetPtr(), r, &sink, &result);
            Both(
                pics,
                [&]
                {
                    sink.Got.clear();
                    result = false;
                    c.ExecuteSW(nullptr, dest.View(), nullptr);
                },
                [&]
                {
                    EXPECT_EQ(sink.Got, want);
                    EXPECT_EQ(result, ok);
                });
            break;
        }
        case 15:
        {
            // Clipped here, before the command sees it, so this case tests how the source runs out
            // and not the clipping. The result may be empty or inverted.
            const ImageRect r{std::max(0, rect.x1), std::max(0, rect.y1),
                              int32_t(std::min<int64_t>(rect.x2, d0.W)),
                              int32_t(std::min<int64_t>(rect.y2, d0.H))};
            struct Source final : DrawablePixelSource
            {
                uint64_t Count = 0, Pos = 0;
                uint64_t GetCount() const override { return Count; }
                // A value that depends on the position, 0x01020304 first and 0x02040608 second, so
                // a skipped or repeated read shows in the pixels.
                uint32_t Next() override { return uint32_t(0x01020304u * ++Pos); }
            } source;
            source.Count = rng() % 40;
            uint64_t k = 0;
            bool complete = true;
            for (int64_t y = r.y1; y < r.y2 && complete; ++y)
                for (int64_t x = r.x1; x < r.x2; ++x)
                {
                    // Asked only when another pixel is due, so a source with exactly enough values
                    // is complete. When it runs dry, the pixels already written stay and the
                    // result is false.
                    if (k == source.Count)
                    {
                        complete = false;
                        break;
                    }
                    expect.At(x, y) = opaque(uint32_t(0x01020304u * ++k), d0.T);
                }
            bool result = !complete;
            SetPixelsCommand c(dest.Image.GetPtr(), r, &source, &result);
            Both(
                pics,
                [&]
                {
                    // Rewound for the second run, which would otherwise continue where the first
                    // one stopped.
                    source.Pos = 0;
                    c.ExecuteSW(nullptr, dest.View(), nullptr);
                },
                [&]
                {
                    pixelsEqual();
                    EXPECT_EQ(result, complete);
                });
            break;
        }
        case 16:
        {
            const uint32_t seed = rng() % 4 ? rng() % 64 : rng(), low = rng() % 300, high = rng() % 1100,
                           channels = rng() % 16;
            const bool grey = rng() % 2;
            NoiseCommand c(dest.Image.GetPtr(), seed, low, high, channels, grey);
            Random::State g(seed);
            // high may be below low: the unsigned difference wraps and the cast makes it negative,
            // so low = 200 and high = 50 give a range of -150.
            const float lo = float(low), range = float(int32_t(high - low));
            // Keeps the low byte without limiting, so 300 becomes 44.
            auto trunc8 = [](float v) { return uint32_t(TruncateToInt32(v)) & 0xFF; };
            // Columns on the outside: the pixels share one random sequence, and the picture
            // depends on their taking numbers from it in this order.
            for (int64_t x = 0; x < d0.W; ++x)
                for (int64_t y = 0; y < d0.H; ++y)
                {
                    uint32_t v = 0;
                    if (grey)
                    {
                        // The grey value is drawn first, and alpha takes a second number only when
                        // bit 8 is set. An extra or missing draw would shift all pixels after it.
                        // Dividing by 255 and multiplying again is kept because it can change the
                        // float before truncation.
                        const float gv = (lo + Random::NextUnitFloat(&g) * range) / 255.0f;
                        const float av =
                            channels & 8 ? (lo + Random::NextUnitFloat(&g) * range) / 255.0f : 1.0f;
                        const uint32_t c8 = trunc8(gv * 255.0f);
                        v = (trunc8(av * 255.0f) << 24) | (c8 << 16) | (c8 << 8) | c8;
                    }
                    else
                    {
                        const int shifts[3] = {16, 8, 0};
                        // A channel that is not asked for draws no number and stays 0; alpha,
                        // drawn last, becomes 255 instead.
                        for (int k = 0; k < 3; ++k)
                            if (channels & (1u << k))
                                v |= trunc8(lo + Random::NextUnitFloat(&g) * range) << shifts[k];
                        v |= (channels & 8 ? trunc8(lo + Random::NextUnitFloat(&g) * range) : 255u) << 24;
                    }
                    expect.At(x, y) = opaque(v, d0.T);
                }
            Both(
                pics, [&] { c.ExecuteSW(nullptr, dest.View(), nullptr); }, pixelsEqual);
            break;
        }
        case 17:
        {
            // The command tells fill mode by source and destination being the same image, so a
            // trial where they are the same has to be expected as a fill.
            const bool fillMode = &src == &dest || rng() % 2;
            const uint32_t seed = rng() % 3 ? rng() % 200 : rng(), fill = rng();
            const uint32_t count = rng() % 3 ? rng() % 100 : rng() % 400;
            uint32_t next = 77;
            std::optional<uint32_t> want =
                refDissolve(expect, fillMode ? nullptr : &s0, rect, dx, dy, seed, count, fill);
            PixelDissolveCommand c(dest.Image.GetPtr(), fillMode ? dest.Image.GetPtr() : src.Image.GetPtr(),
                                   rect, dx, dy, seed, count, fill, &next);
            ImageData* from[2] = {fillMode ? dest.View() : src.View(), nullptr};
            Both(
                pics,
                [&]
                {
                    next = 77;
                    c.ExecuteSW(nullptr, dest.View(), from);
                },
                [&]
                {
                    pixelsEqual();
                    // Without a value from the reference, next has to keep the 77 that was put in
                    // before the run.
                    EXPECT_EQ(next, want.value_or(77));
                });
            break;
        }
        case 18:
        {
            const int32_t x = int32_t(rng() % d0.W), y = int32_t(rng() % d0.H);
            const uint32_t color = rng();
            const bool withAlpha = rng() % 2;
            // Without withAlpha only the colour changes and the stored alpha stays, even if it is
            // not 255 on an opaque image.
            expect.At(x, y) =
                withAlpha ? opaque(color, d0.T) : (color & 0x00FFFFFFu) | (d0.At(x, y) & 0xFF000000u);
            SetPixelCommand c(dest.Image.GetPtr(), x, y, color, withAlpha);
            uint32_t got = 0;
            GetPixel32Command g(dest.Image.GetPtr(), x, y, &got);
            Both(
                pics,
                [&]
                {
                    c.ExecuteSW(nullptr, dest.View(), nullptr);
                    // Runs after the write in the same body, so it has to read the new value back.
                    g.ExecuteSW(nullptr, dest.View(), nullptr);
                },
                [&]
                {
                    pixelsEqual();
                    EXPECT_EQ(got, expect.At(x, y));
                });
            break;
        }
        default:
        {
            const uint32_t color = rng();
            ClearCommand c(dest.Image.GetPtr(), color);
            // The colour goes in as given, on an opaque image too: unlike FillRectCommand, no
            // alpha is forced.
            std::fill(expect.P.begin(), expect.P.end(), color);
            Both(
                pics, [&] { c.ExecuteSW(nullptr, dest.View(), nullptr); }, pixelsEqual);
            break;
        }
        }
        // Stops at the first bad trial, which keeps the output short. Otherwise the pictures are
        // dropped, so that 4000 trials do not pile up their memory.
        if (HasFailure()) break;
        Pics.clear();
    }
}

// Perlin noise has no plain reference here: both paths agree (fixed pixels are checked below).
TEST_F(DrawableCpuTest, PerlinNoiseIsTheSameOnBothPaths)
{
    Pic& p = Make(Image_B8G8R8A8, 24, 16, true);
    const PointF offsets[2] = {{3.5f, -2.25f}, {100.0f, 7.0f}};
    for (uint32_t seed = 0; seed < 8; ++seed)
    {
        PerlinNoiseCommand c(p.Image.GetPtr(), 7.5f, 5.0f, 3, seed, false, false, 15, false, offsets, 2);
        std::vector<uint32_t> first;
        Both(
            {&p}, [&] { c.ExecuteSW(nullptr, p.View(), nullptr); },
            [&]
            {
                // Both calls this twice per seed: the first run, with word rows, stores its pixels
                // and the second, with pixel access, is compared with them.
                if (first.empty())
                    first = p.Pixels();
                else
                    EXPECT_EQ(p.Pixels(), first) << seed;
            });
    }
}

} // namespace

namespace
{

TEST_F(DrawableCpuTest, ExactValuesAtTheEdges)
{
    auto pic = [&](bool transparent, uint32_t v)
    {
        Pic& p = Make(Image_B8G8R8A8, 1, 1, transparent);
        p.Set(0, 0, v);
        return &p;
    };
    const ImageRect one{0, 0, 1, 1};

    // Fill and pixel writes: the alpha of an opaque image is forced.
    struct Writer
    {
        const char* Name;
        std::function<void(Pic*)> Write;
    };
    struct OnePixel final : DrawablePixelSource
    {
        uint64_t GetCount() const override { return 1; }
        uint32_t Next() override { return 0x00FF0000u; }
    } onePixel;
    const Writer writers[] = {
        {"fillRect", [&](Pic* d)
         { FillRectCommand(d->Image.GetPtr(), one, 0x00FF0000u).ExecuteSW(nullptr, d->View(), nullptr); }},
        {"setPixel32",
         [&](Pic* d) {
             SetPixelCommand(d->Image.GetPtr(), 0, 0, 0x00FF0000u, true)
                 .ExecuteSW(nullptr, d->View(), nullptr);
         }},
        {"setPixels",
         [&](Pic* d)
         {
             bool result = false;
             SetPixelsCommand(d->Image.GetPtr(), one, &onePixel, &result)
                 .ExecuteSW(nullptr, d->View(), nullptr);
         }},
    };
    for (const Writer& w : writers)
        for (bool transparent : {false, true})
        {
            SCOPED_TRACE(testing::Message() << w.Name << (transparent ? " transparent" : " opaque"));
            Pic* d = pic(transparent, 0);
            w.Write(d);
            // The colour written has alpha 0, so an opaque image shows whether its alpha was
            // forced to 255.
            EXPECT_EQ(d->Get(0, 0), transparent ? 0x00FF0000u : 0xFFFF0000u);
        }

    // Colour transforms of one channel value (all four channels hold it; transparent image).
    const float nan = std::nanf(""), inf = INFINITY;
    struct Transform
    {
        float Mul, Add;
        uint32_t In, Out;
    } transforms[] = {
        {1, 0, 0, 0},        {1, 0, 1, 1},        {1, 0, 128, 128},    {1, 0, 254, 254}, {1, 0, 255, 255},
        {0.5f, 0, 200, 100}, {0.5f, 0, 255, 128}, {0.5f, 0, 1, 0},     {-1, 1, 0, 255},  {-1, 1, 100, 155},
        {-1, 1, 255, 0},     {nan, 0, 77, 0},     {1, nan, 77, 0},     {1, inf, 3, 255}, {1, -inf, 250, 0},
        {inf, 0, 0, 0},      {2, -0.5f, 64, 0},   {2, -0.5f, 100, 72},
    };
    // Some rows worked out: 100 under -1 and 1 is (1 - 100/255) * 256 = 155.6, so 155; 100 under 2
    // and -0.5 is 72.8, so 72. NaN has to come out as 0, and so does infinity times 0, which is
    // NaN as well.
    for (const Transform& t : transforms)
    {
        SCOPED_TRACE(testing::Message() << t.Mul << " " << t.Add << " " << t.In);
        Pic* d = pic(true, t.In * 0x01010101u);
        const float mul[4] = {t.Mul, t.Mul, t.Mul, t.Mul}, add[4] = {t.Add, t.Add, t.Add, t.Add};
        ImageData* self[2] = {d->View(), nullptr};
        ColorTransformCommand(d->Image.GetPtr(), one, Cxform(mul, add)).ExecuteSW(nullptr, d->View(), self);
        EXPECT_EQ(d->Get(0, 0), t.Out * 0x01010101u);
    }
    // Identity keeps every value of a transparent image.
    {
        Pic& d = Make(Image_R8G8B8A8, 256, 1, true);
        // The XOR inverts red and blue, so 0x10 gives 0x10EF10EF. Neighbouring channels then
        // differ, and an exchange of two of them in the arithmetic would not go unnoticed unless
        // they hold the same value.
        for (uint32_t v = 0; v < 256; ++v)
            d.Set(v, 0, v * 0x01010101u ^ 0x00FF00FFu);
        const std::vector<uint32_t> before = d.Pixels();
        ImageData* self[2] = {d.View(), nullptr};
        ColorTransformCommand(d.Image.GetPtr(), {0, 0, 256, 1}, Cxform()).ExecuteSW(nullptr, d.View(), self);
        EXPECT_EQ(d.Pixels(), before);
    }

    // Half-transparent onto opaque: Blend at 128/255, alpha 255.
    {
        Pic* d = pic(false, 0xFF102030u);
        Pic* s = pic(true, 0x80F0E0D0u);
        ImageData* src[2] = {s->View(), nullptr};
        CopyPixelsCommand(d->Image.GetPtr(), s->Image.GetPtr(), one, 0, 0, nullptr, 0, 0, false)
            .ExecuteSW(nullptr, d->View(), src);
        // The factor is 0.502, so red goes from 16 towards 240 to 128.4, green from 32 towards 224
        // to 128.4 and blue from 48 towards 208 to 128.3; all three truncate to 0x80.
        EXPECT_EQ(d->Get(0, 0), 0xFF808080u);
        EXPECT_EQ(d->Get(0, 0),
                  Color::Blend(Color(0xFF102030u), Color(0x80F0E0D0u), 128.0f / 255.0f).Raw | 0xFF000000u);
    }

    // Compare.
    struct Diff
    {
        uint32_t A, B, Out;
    } diffs[] = {
        {0x80112233u, 0x80112233u, 0xFF000000u}, // identical
        {0x80112233u, 0x40112233u, 0x40FFFFFFu}, // alpha only: over white
        {0x40112233u, 0x80112233u, 0xC0FFFFFFu}, // wraps
        {0xFF000001u, 0xFF000002u, 0xFF0000FFu}, {0x10203040u, 0x20304050u, 0xFFF0F0F0u},
    };
    for (const Diff& c : diffs)
    {
        Pic* d = pic(true, 0);
        Pic* a = pic(true, c.A);
        Pic* b = pic(true, c.B);
        ImageData* two[2] = {a->View(), b->View()};
        CompareCommand(d->Image.GetPtr(), a->Image.GetPtr(), b->Image.GetPtr())
            .ExecuteSW(nullptr, d->View(), two);
        // The order of the two sources matters: alpha 0x40 minus 0x80 wraps to 0xC0, the other way
        // round it is 0x40. In the last row the alphas differ too, but as the colours do, the
        // result is opaque.
        EXPECT_EQ(d->Get(0, 0), c.Out) << std::hex << c.A << " " << c.B;
    }

    // Threshold: unsigned tests under masks, and the count.
    struct Test
    {
        uint32_t Op, Pixel, Threshold, Mask;
        bool Pass;
    } tests[] = {
        {2, 0x80000000u, 0x7F000000u, 0xFF000000u, true}, // alpha 0x80 > 0x7F unsigned
        {0, 0x80000000u, 0x7F000000u, 0xFF000000u, false}, {1, 0x12345678u, 0x12FFFFFFu, 0xFF000000u, true},
        {3, 0x00000001u, 0xFFFFFF01u, 0x000000FFu, true},  {4, 0xAB00FF00u, 0x0000FF00u, 0x0000FF00u, true},
        {5, 0xAB00FF00u, 0x0000FF00u, 0x0000FF00u, false}, {5, 0x00000000u, 0xFFFFFFFFu, 0x00000000u, false},
        {6, 0x00000000u, 0x00000001u, 0xFFFFFFFFu, false}, // no such operation
    };
    for (const Test& t : tests)
    {
        SCOPED_TRACE(t.Op);
        Pic* d = pic(true, 0x01020304u);
        Pic* s = pic(true, t.Pixel);
        // Neither 0 nor 1, the two possible answers for one pixel, so the command has to store the
        // count even when nothing passes.
        uint32_t count = 9;
        ImageData* src[2] = {s->View(), nullptr};
        ThresholdCommand(d->Image.GetPtr(), s->Image.GetPtr(), one, 0, 0, t.Op, t.Threshold, 0x55AA55AAu,
                         t.Mask, false, &count)
            .ExecuteSW(nullptr, d->View(), src);
        EXPECT_EQ(count, t.Pass ? 1u : 0u);
        EXPECT_EQ(d->Get(0, 0), t.Pass ? 0x55AA55AAu : 0x01020304u);
    }

    // Copy channel: all pairs of the four channels; any other value does nothing.
    const uint32_t channels[] = {1, 2, 4, 8};
    const int shifts[] = {16, 8, 0, 24};
    for (int from = 0; from < 4; ++from)
        for (int to = 0; to < 4; ++to)
        {
            Pic* d = pic(true, 0x88776655u);
            Pic* s = pic(true, 0x44332211u);
            ImageData* src[2] = {s->View(), nullptr};
            CopyChannelCommand(d->Image.GetPtr(), s->Image.GetPtr(), one, 0, 0, channels[from], channels[to])
                .ExecuteSW(nullptr, d->View(), src);
            // The source bytes are all different, as are the destination's. Red to alpha, for
            // instance, moves 0x33 and gives 0x33776655.
            const uint32_t moved = (0x44332211u >> shifts[from]) & 0xFF;
            EXPECT_EQ(d->Get(0, 0), (0x88776655u & ~(0xFFu << shifts[to])) | (moved << shifts[to]))
                << from << to;
        }
    for (uint32_t bad : {3u, 0u, 16u})
    {
        Pic* d = pic(true, 0x88776655u);
        Pic* s = pic(true, 0x44332211u);
        ImageData* src[2] = {s->View(), nullptr};
        // The value is tried as the source channel first and then as the destination channel, with
        // a proper channel on the other side.
        CopyChannelCommand(d->Image.GetPtr(), s->Image.GetPtr(), one, 0, 0, bad, 1)
            .ExecuteSW(nullptr, d->View(), src);
        CopyChannelCommand(d->Image.GetPtr(), s->Image.GetPtr(), one, 0, 0, 1, bad)
            .ExecuteSW(nullptr, d->View(), src);
        EXPECT_EQ(d->Get(0, 0), 0x88776655u);
    }

    // Palette map: the terms add.
    {
        Pic* d = pic(true, 0xFFFFFFFFu);
        Pic* s = pic(true, 0);
        // Red and green are both 0 and both look up 0x00010000, so the sum is 0x00020000, where an
        // OR would give 0x00010000. Blue and alpha have no table and add 0.
        std::vector<uint32_t> table(256, 0x00010000u);
        const uint32_t* tables[4] = {table.data(), table.data(), nullptr, nullptr};
        ImageData* src[2] = {s->View(), nullptr};
        PaletteMapCommand(d->Image.GetPtr(), s->Image.GetPtr(), one, 0, 0, tables)
            .ExecuteSW(nullptr, d->View(), src);
        EXPECT_EQ(d->Get(0, 0), 0x00020000u);
    }

    // Flood fill with the seed's own colour ends at once; no match gives the empty rectangle.
    {
        Pic* d = pic(true, 0x12345678u);
        FloodFillCommand(d->Image.GetPtr(), 0, 0, 0x12345678u).ExecuteSW(nullptr, d->View(), nullptr);
        EXPECT_EQ(d->Get(0, 0), 0x12345678u);
        // Filled with other numbers first, so the check below shows that the command writes the
        // empty rectangle when it finds nothing.
        ImageRect bounds{1, 2, 3, 4};
        GetColorBoundsRectCommand(d->Image.GetPtr(), 0xFFFFFFFFu, 0, true, &bounds)
            .ExecuteSW(nullptr, d->View(), nullptr);
        EXPECT_EQ(bounds, ImageRect());
    }
}

TEST_F(DrawableCpuTest, ScrollMovesByExactlyTheAmount)
{
    for (const ImagePoint by : {ImagePoint{-1, -1}, ImagePoint{1, 1}, ImagePoint{3, 0}, ImagePoint{0, -2}})
    {
        SCOPED_TRACE(testing::Message() << by.x << "," << by.y);
        Pic& p = Make(Image_R8G8B8A8, 7, 5, true);
        for (uint32_t y = 0; y < 5; ++y)
            for (uint32_t x = 0; x < 7; ++x)
                p.Set(x, y, 0x01000000u * (y * 7 + x + 1) + x * 0x100 + y);
        const Ref before(p);
        ImageData* self[2] = {p.View(), nullptr};
        ScrollCommand(p.Image.GetPtr(), by.x, by.y).ExecuteSW(nullptr, p.View(), self);
        for (int64_t y = 0; y < 5; ++y)
            for (int64_t x = 0; x < 7; ++x)
                EXPECT_EQ(p.Get(x, y),
                          before.In(x - by.x, y - by.y) ? before.At(x - by.x, y - by.y) : before.At(x, y))
                    << x << "," << y;
    }
}

// Fixed pixels: a change of the generators or of the noise arithmetic shows here.
TEST_F(DrawableCpuTest, GeneratedPicturesAtFixedSeeds)
{
    Pic& p = Make(Image_B8G8R8A8, 16, 16, true);
    auto sample = [&] {
        // Three pixels at the first corner, the last corner and one in between. (1, 0) and (0, 1)
        // together would show a change in the order in which pixels take their random numbers.
        return std::vector<uint32_t>{p.Get(0, 0), p.Get(1, 0), p.Get(0, 1), p.Get(15, 15), p.Get(7, 3)};
    };

    NoiseCommand(p.Image.GetPtr(), 7, 0, 255, 15, false).ExecuteSW(nullptr, p.View(), nullptr);
    const std::vector<uint32_t> noise = sample();
    NoiseCommand(p.Image.GetPtr(), 7, 0, 255, 15, false).ExecuteSW(nullptr, p.View(), nullptr);
    EXPECT_EQ(sample(), noise) << "the same seed gives the same picture";
    EXPECT_EQ(noise,
              (std::vector<uint32_t>{0x91FBF1EAu, 0xF27777A1u, 0xF070E4C7u, 0xEDE28005u, 0xD7BB7503u}));
    NoiseCommand(p.Image.GetPtr(), 7, 0, 255, 1, false).ExecuteSW(nullptr, p.View(), nullptr);
    for (uint32_t v : sample())
        EXPECT_EQ(v & 0xFF00FFFFu, 0xFF000000u) << "red only: green and blue 0, alpha 255";
    // Grey mode with alpha: the three colour bytes of each expected value are equal and the alpha
    // is a number of its own.
    NoiseCommand(p.Image.GetPtr(), 123, 10, 200, 8, true).ExecuteSW(nullptr, p.View(), nullptr);
    EXPECT_EQ(sample(),
              (std::vector<uint32_t>{0x9AA2A2A2u, 0x6C696969u, 0x42464646u, 0x19878787u, 0xA9686868u}));

    // One seed for each parameter row.
    std::vector<uint32_t> perlin;
    const PointF offset{1.5f, -0.25f};
    for (uint32_t seed = 0; seed < 8; ++seed)
    {
        PerlinNoiseCommand(p.Image.GetPtr(), 6.0f, 9.0f, 3, seed, false, false, 15, false, &offset, 1)
            .ExecuteSW(nullptr, p.View(), nullptr);
        perlin.push_back(p.Get(5, 11));
    }
    EXPECT_EQ(perlin, (std::vector<uint32_t>{0x8E627F8Eu, 0x8B7F8E8Eu, 0x778E8E8Bu, 0x848E8B77u, 0x798B7784u,
                                             0x62778479u, 0x7F847962u, 0x8E79627Fu}));
    // Channel mask 7 leaves alpha out, which therefore comes out as 255 while the colours are 0.
    PerlinNoiseCommand(p.Image.GetPtr(), 6.0f, 9.0f, 0, 1, false, false, 7, false, nullptr, 0)
        .ExecuteSW(nullptr, p.View(), nullptr);
    for (uint32_t v : sample())
        EXPECT_EQ(v, 0xFF000000u) << "no octaves: 0 in the channels asked for";

    std::vector<uint32_t> seeds;
    for (uint32_t seed : {1u, 2u, 100u})
    {
        // The region is 10 x 7, so there are 70 positions and the returned seeds lie within 1..70.
        // Seed 100 starts outside that range and has to be brought into it.
        uint32_t next = 0;
        PixelDissolveCommand(p.Image.GetPtr(), p.Image.GetPtr(), {2, 2, 12, 9}, 2, 2, seed, 20, 0xFF00FF00u,
                             &next)
            .ExecuteSW(nullptr, p.View(), nullptr);
        seeds.push_back(next);
    }
    EXPECT_EQ(seeds, (std::vector<uint32_t>{0x3Du, 0x43u, 0x1Eu}));
}

// Hostile input ends, stays inside both images and keeps what the commands define.
TEST_F(DrawableCpuTest, DissolveSeedsAndPlacement)
{
    // Seeds that never reach a position in the plain register: 0 stays 0, and large ones are unsigned.
    for (uint32_t seed : {0u, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu})
    {
        SCOPED_TRACE(seed);
        Pic& p = Make(Image_B8G8R8A8, 9, 6, true);
        for (uint32_t mode = 0; mode < 2; ++mode)
        {
            Pic& other = Make(Image_R8G8B8A8, 9, 6, true);
            uint32_t next = 0;
            PixelDissolveCommand c(p.Image.GetPtr(), mode ? other.Image.GetPtr() : p.Image.GetPtr(),
                                   {1, 1, 8, 6}, 0, 0, seed, 1000, 0xFF0000FFu, &next);
            ImageData* from[2] = {mode ? other.View() : p.View(), nullptr};
            c.ExecuteSW(nullptr, p.View(), from);
            // The rectangle is 7 x 5 = 35 positions in both modes, so after any number of steps
            // the register must hold 1..35. 1000 steps go round the region many times.
            EXPECT_GE(next, 1u);
            EXPECT_LE(next, 35u);
            EXPECT_TRUE(p.GuardsIntact());
        }
    }

    // Fill mode writes at the destination point; nothing outside the region moves.
    {
        Pic& p = Make(Image_B8G8R8A8, 20, 20, true);
        for (uint32_t y = 0; y < 20; ++y)
            for (uint32_t x = 0; x < 20; ++x)
                p.Set(x, y, 0);
        uint32_t next = 0;
        // 16 steps over 16 positions fill the whole 4 x 4 block in one pass, with the rectangle at
        // the origin and the destination point at (10, 10).
        PixelDissolveCommand(p.Image.GetPtr(), p.Image.GetPtr(), {0, 0, 4, 4}, 10, 10, 5, 16, 0xFFFFFFFFu,
                             &next)
            .ExecuteSW(nullptr, p.View(), nullptr);
        for (int64_t y = 0; y < 20; ++y)
            for (int64_t x = 0; x < 20; ++x)
                EXPECT_EQ(p.Get(x, y), x >= 10 && x < 14 && y >= 10 && y < 14 ? 0xFFFFFFFFu : 0u)
                    << x << "," << y;
    }

    // The widest register: 8191 x 2048 = 2^24 - 2048 positions, each reached once in one pass.
    {
        Pic& p = Make(Image_B8G8R8A8, 8191, 2048, true);
        // Zeroes the guard words along with the pixels, so this block cannot ask GuardsIntact.
        // Writing the bytes directly also avoids some 16.8 million calls of Set.
        std::fill(p.Bytes.begin(), p.Bytes.end(), 0);
        uint32_t next = 0;
        const uint32_t positions = 8191u * 2048u;
        PixelDissolveCommand(p.Image.GetPtr(), p.Image.GetPtr(), {0, 0, 8191, 2048}, 0, 0, 1, positions - 1,
                             0xFFFFFFFFu, &next)
            .ExecuteSW(nullptr, p.View(), nullptr);
        auto countSet = [&]
        {
            uint64_t set = 0;
            for (uint32_t y = 0; y < 2048; ++y)
            {
                const uint8_t* row = &p.Bytes[y * p.Pitch];
                // The first byte of a pixel is enough: it was 0, and the fill colour sets all four
                // to 0xFF.
                for (uint32_t x = 0; x < 8191; ++x)
                    set += row[4 * x] != 0;
            }
            return set;
        };
        // The register moves before it writes, so from seed 1 these steps write every position
        // except the seed's own. A repeated position would leave the number of set pixels short.
        // The single step that follows has to reach the seed again and complete the picture.
        EXPECT_EQ(countSet(), positions - 1) << "no position twice within a pass";
        PixelDissolveCommand(p.Image.GetPtr(), p.Image.GetPtr(), {0, 0, 8191, 2048}, 0, 0, next, 1,
                             0xFFFFFFFFu, &next)
            .ExecuteSW(nullptr, p.View(), nullptr);
        EXPECT_EQ(next, 1u) << "a full pass returns to the seed";
        EXPECT_EQ(countSet(), positions);
    }
}

TEST_F(DrawableCpuTest, PerlinWithHostileParametersEnds)
{
    Pic& p = Make(Image_B8G8R8A8, 5, 3, true);
    struct Case
    {
        float BaseX, BaseY;
        uint32_t Octaves;
    } cases[] = {
        {0, 0, 3}, {std::nanf(""), 4, 3}, {-3, INFINITY, 3}, {2.5f, 1e-30f, 300}, {7, 3, 0xFFFFFFFFu}};
    // Scales of zero, NaN, infinity, a negative and a very small number, and octave counts up to
    // the largest 32-bit value. No particular picture is expected from these; the command has to
    // return and stay within the rows.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.BaseX);
        PerlinNoiseCommand(p.Image.GetPtr(), c.BaseX, c.BaseY, c.Octaves, 9, false, false, 15, false, nullptr,
                           0)
            .ExecuteSW(nullptr, p.View(), nullptr);
        EXPECT_TRUE(p.GuardsIntact());
    }
    // Octaves past the amplitude's underflow add nothing: any larger count gives the same picture.
    PerlinNoiseCommand(p.Image.GetPtr(), 7, 3, 0xFFFFFFFFu, 9, false, false, 15, false, nullptr, 0)
        .ExecuteSW(nullptr, p.View(), nullptr);
    const std::vector<uint32_t> all = p.Pixels();
    PerlinNoiseCommand(p.Image.GetPtr(), 7, 3, 1000, 9, false, false, 15, false, nullptr, 0)
        .ExecuteSW(nullptr, p.View(), nullptr);
    EXPECT_EQ(p.Pixels(), all);
}

TEST_F(DrawableCpuTest, FloodFillOfLargeImagesEnds)
{
    // One colour everywhere, and a comb whose teeth are one pixel wide.
    for (uint32_t size : {4096u, 2048u})
    {
        SCOPED_TRACE(size);
        Pic& p = Make(Image_R8G8B8A8, size, size, true);
        const bool comb = size == 2048;
        for (uint32_t y = 0; y < size; ++y)
            for (uint32_t x = 0; x < size; ++x)
                p.Set(x, y, comb && y > 0 && (x & 1) ? 0xFF000000u : 0u);
        // Starts at the bottom of an even column, so in the comb the fill has to climb to row 0,
        // run along it and go down all the other teeth.
        FloodFillCommand(p.Image.GetPtr(), int32_t(size / 2), int32_t(size - 1), 0xFF00FF00u)
            .ExecuteSW(nullptr, p.View(), nullptr);
        uint64_t filled = 0;
        for (uint32_t y = 0; y < size; ++y)
            for (uint32_t x = 0; x < size; ++x)
                filled += p.Get(x, y) == 0xFF00FF00u;
        // The comb has size / 2 open columns of full height plus the size / 2 odd pixels of row 0:
        // 2097152 + 1024 for a size of 2048.
        EXPECT_EQ(filled, comb ? uint64_t(size) * size / 2 + size / 2 : uint64_t(size) * size);
        // Releases the 64 MB of the first picture before the second is made.
        Pics.clear();
    }
}

// Every pair of channel values under every source alpha, onto an opaque image and merged onto a
// transparent one: the blend equals Color::Blend's.
TEST_F(DrawableCpuTest, CopyPixelsBlendsEveryChannelPairLikeColorBlend)
{
    for (bool transparent : {false, true})
    {
        SCOPED_TRACE(transparent);
        Pic& d = Make(Image_B8G8R8A8, 256, 256, transparent);
        Pic& s = Make(Image_B8G8R8A8, 256, 256, true);
        // Merged, the factor's divisor varies with the destination's alpha already.
        for (uint32_t a = 0; a < 256; a += transparent ? 5 : 1)
        {
            for (uint32_t y = 0; y < 256; ++y)
                for (uint32_t x = 0; x < 256; ++x)
                {
                    // x and y run over all 256 values, so red pairs destination x with source y
                    // and green pairs y with x, each combination once. Blue takes other mixtures,
                    // and the destination's alpha changes from pixel to pixel.
                    d.Set(x, y, (((x * 7 + y) & 0xFF) << 24) | (x << 16) | (y << 8) | (x ^ y));
                    s.Set(x, y, (a << 24) | (y << 16) | (x << 8) | (255 - x));
                }
            const Ref d0(d), s0(s);
            ImageData* src[2] = {s.View(), nullptr};
            CopyPixelsCommand(d.Image.GetPtr(), s.Image.GetPtr(), {0, 0, 256, 256}, 0, 0, nullptr, 0, 0,
                              transparent)
                .ExecuteSW(nullptr, d.View(), src);
            // Mismatches are counted and checked once per alpha; a check on each pixel could print
            // 65536 failures.
            int wrong = 0;
            for (int64_t y = 0; y < 256; ++y)
                for (int64_t x = 0; x < 256; ++x)
                    wrong +=
                        d.Get(x, y) != refCopyPixel(d0.At(x, y), s0.At(x, y), 256, transparent, transparent);
            ASSERT_EQ(wrong, 0) << "alpha " << a;
            // View adds a record on every call, and nothing uses the old ones once the command has
            // run.
            d.Views.clear();
            s.Views.clear();
        }
    }
}

} // namespace

TEST_F(DrawableCpuTest, CopyPixelsByRowsGivesThePixelsOfThePerPixelPath)
{
    // From another image, or over itself at offsets shorter and longer than four words, in every
    // direction; an odd width leaves a tail after the four-word steps.
    struct Case
    {
        bool Self;
        int32_t Dx, Dy;
    };
    const Case cases[] = {{false, 0, 0}, {false, 3, 2}, {true, 0, 0},  {true, 1, 0},
                          {true, -1, 0}, {true, 3, 0},  {true, -5, 0}, {true, 6, 0},
                          {true, 0, 2},  {true, 0, -1}, {true, 2, 1},  {true, -3, -2}};
    std::mt19937 rng(110);
    for (uint32_t format : {Image_R8G8B8A8, Image_B8G8R8A8})
        for (bool destT : {true, false})
            for (bool srcT : {true, false})
                for (bool merge : {false, true})
                    for (const Case& c : cases)
                    {
                        SCOPED_TRACE(testing::Message()
                                     << "format " << format << " dest " << destT << " source " << srcT
                                     << " merge " << merge << " self " << c.Self << " at " << c.Dx << ", "
                                     << c.Dy);
                        Pic& d = Make(format, 37, 9, destT);
                        // Made in the self cases as well, where the source is d and srcT has no
                        // effect on the result.
                        Pic& other = Make(format, 37, 9, srcT);
                        Pic& s = c.Self ? d : other;
                        // Alphas 0 (with colour), 255 and between.
                        for (Pic* p : {&d, &other})
                            for (uint32_t y = 0; y < 9; ++y)
                                for (uint32_t x = 0; x < 37; ++x)
                                {
                                    const uint32_t alphas[] = {0, 0xFF, uint32_t(rng() & 0xFF)};
                                    p->Set(x, y, (alphas[rng() % 3] << 24) | (rng() & 0x00FFFFFFu));
                                }
                        const std::vector<uint32_t> before = d.Pixels();
                        std::vector<std::vector<uint32_t>> results;
                        Both(
                            {&d, &other},
                            [&]
                            {
                                ImageData* sources[2] = {s.View(), nullptr};
                                // The rectangle is 35 x 7: at no offset that is eight steps of
                                // four words and a tail of three. Its corner is at (1, 1), so the
                                // offsets in Dx and Dy are the distance between source and
                                // destination pixels, and the larger ones are also cut at the
                                // right or left edge.
                                CopyPixelsCommand(d.Image.GetPtr(), s.Image.GetPtr(), {1, 1, 36, 8}, 1 + c.Dx,
                                                  1 + c.Dy, nullptr, 0, 0, merge)
                                    .ExecuteSW(nullptr, d.View(), sources);
                            },
                            [&] { results.push_back(d.Pixels()); });
                        ASSERT_EQ(results.size(), 2u);
                        // The first result comes from the word rows and the second from pixel
                        // access, the order in which Both runs them.
                        EXPECT_EQ(results[0], results[1]);
                        // Two paths that both did nothing would agree, so the picture must have
                        // changed. Copying a picture over itself in place is left out, as that may
                        // rightly change nothing.
                        if (!c.Self || c.Dx || c.Dy)
                        {
                            EXPECT_NE(results[1], before);
                        }
                    }
}
