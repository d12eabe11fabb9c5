// Drawable commands through the queue on the GL HAL over llvmpipe: each command that the GPU can run,
// on unmapped images (so the GPU runs it), gives the pixels the CPU gives on mapped copies of the same
// images, within one level per channel.
#include "render/Filters.h"
#include "render/Gradient.h"
#include "render/ShapeData.h"
#include "render/d3d1x/HAL.h"
#include "render/drawable/DrawableCommands.h"
#include "render/image/RawImage.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/kernel/StrictTest.h"
#include "tests/render/SameThreadQueue.h"
#include "tests/render/d3d1x/GpuHALSupport.h"

#include "kernel/Thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using LsTest::SameThreadQueue;
namespace gpu = port::gpu;

namespace
{

// The render thread is the test's own: what is handed over runs at once.
// The HAL's own target, where a tree is drawn for comparison.
constexpr uint32_t TW = 48, TH = 40;

// Collects the words in the order they are handed over. The tests index the result as y * width +
// x, so they rely on a read that runs row by row from the top left.
struct VectorSink final : DrawablePixelSink
{
    std::vector<uint32_t> Pixels;
    void Append(uint32_t color) override { Pixels.push_back(color); }
};

// Feeds a vector to SetPixels one word at a time. A request past the end gives 0 instead of
// reading outside the vector, so too short a source would show up as transparent black pixels.
struct VectorSource final : DrawablePixelSource
{
    explicit VectorSource(const std::vector<uint32_t>& p) : Pixels(p) {}
    uint64_t GetCount() const override { return Pixels.size(); }
    uint32_t Next() override { return At < Pixels.size() ? Pixels[At++] : 0; }
    // A reference and not a copy: the vector must outlive the source. Make meets this because its
    // source lives only for the length of the one call that fills the image.
    const std::vector<uint32_t>& Pixels;
    size_t At = 0;
};

// The measure behind the tolerances in these tests: the largest difference of the four bytes,
// alpha included, not their sum. 0xFF102030 against 0xFF132130 gives 3, from red, although green
// differs by 1 as well.
int channelDistance(uint32_t a, uint32_t b)
{
    int d = 0;
    for (int s = 0; s < 32; s += 8)
        d = std::max(d, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
    return d;
}

// Holds two movies, each with its own drawable context and queue, over one HAL. The two sides
// differ only in the queue's WithHAL flag, so a command issued through both contexts on equal
// pixels can be compared result against result.
class D3D1xDrawableQueueGl : public LsTest::KernelFixture, protected LsTest::GpuHALTarget
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        if (!Gpu.Open(gpu::Backend::Gl))
            LS_SKIP_MISSING("no OpenGL 3.3 core context through EGL surfaceless here");
        StartHAL(TW, TH, nullptr, true);
        // Both queues get the same HAL and name the test's own thread as their thread, so no
        // second thread takes part in a run.
        for (SameThreadQueue* q : {&Queue, &CpuQueue})
        {
            q->pHal = Hal.GetPtr();
            q->ThreadId = Thread::GetCurrentThreadId();
        }
        // This flag is what makes the second context the CPU side. Left at its default, both sides
        // would draw on the GPU and the comparison would prove nothing; the primitive counts in
        // the tests guard against that.
        CpuQueue.WithHAL = false;
        Movie = std::make_unique<ContextImpl::Context>();
        Context.Adopt(new DrawableImageContext(Movie.get(), &Queue));
        CpuMovie = std::make_unique<ContextImpl::Context>();
        CpuContext.Adopt(new DrawableImageContext(CpuMovie.get(), &CpuQueue));
    }
    void TearDown() override
    {
        // The order matters: images go first, then the contexts are shut down and released, then
        // the movies they were built on are destroyed, and the GPU closes last, because everything
        // before it may still hold GPU resources.
        Images.clear();
        // A run skipped in SetUp for want of a GL context still comes through here, with no
        // context and no movie made, hence the tests before each Shutdown.
        if (Context) Movie->Shutdown(true);
        if (CpuContext) CpuMovie->Shutdown(true);
        Context.Clear();
        CpuContext.Clear();
        Movie.reset();
        CpuMovie.reset();
        CloseGpu();
        KernelFixture::TearDown();
    }

    // An image holding pixels (alpha forced to 255 on an opaque one), in the context whose commands
    // never reach the HAL, or in the one whose commands run on the GPU: unmapped, as every flush
    // leaves a written image.
    DrawableImage* Make(uint32_t w, uint32_t h, bool transparent, const std::vector<uint32_t>& pixels,
                        bool cpu)
    {
        Ptr<DrawableImage> image;
        image.Adopt(new DrawableImage(Image_R8G8B8A8, {w, h}, transparent, 0,
                                      cpu ? CpuContext.GetPtr() : Context.GetPtr()));
        VectorSource source(pixels);
        EXPECT_TRUE(image->SetPixels({0, 0, int32_t(w), int32_t(h)}, &source));
        // A precondition of the GPU comparisons: a mapped image would have its commands carried
        // out on the CPU, so the test would no longer exercise what it is meant to.
        EXPECT_FALSE(image->IsMapped());
        // The list's reference keeps the image alive behind the plain pointer returned. That
        // pointer is good until the caller clears the list or shrinks it past this entry, which
        // the tests do at the end of each round.
        Images.push_back(image);
        return image.GetPtr();
    }
    // Random pixels; an opaque image's are stored with alpha 255, as the script side writes them.
    std::vector<uint32_t> Random(std::mt19937& rng, uint32_t w, uint32_t h, bool transparent = true)
    {
        // One generator step is taken per pixel, opaque or not, so the numbers that follow do not
        // depend on the kind of image. With the fixed seeds used by the callers, a failing round
        // comes back the same on the next run.
        std::vector<uint32_t> p(size_t(w) * h);
        for (uint32_t& v : p)
            v = uint32_t(rng()) | (transparent ? 0u : 0xFF000000u);
        return p;
    }
    // Reads the whole image back as 0xAARRGGBB words of straight, not premultiplied, colour. The
    // read needs the finished pixels, so it also brings any commands still waiting for the image
    // to completion.
    static std::vector<uint32_t> Read(DrawableImage* image)
    {
        VectorSink sink;
        const ImageSize s = image->GetSize();
        EXPECT_TRUE(image->GetPixels(&sink, {0, 0, int32_t(s.Width), int32_t(s.Height)}));
        return sink.Pixels;
    }

    SameThreadQueue Queue, CpuQueue;
    std::unique_ptr<ContextImpl::Context> Movie, CpuMovie;
    Ptr<DrawableImageContext> Context, CpuContext;
    std::vector<Ptr<DrawableImage>> Images;
    std::vector<std::string> Ran;
};

// The images one command works on, made once for the CPU side and once for the GPU side from the
// same pixels. The cases take it as their argument, so one lambda serves both sides.
struct World
{
    DrawableImage* Dest;
    DrawableImage* Source;
    DrawableImage* Second;
    DrawableImage* Other; // of the destination's size
};

// Runs each command for 16 rounds of random parameters. A round draws its numbers first, then
// builds both worlds from the same pixels, runs the command in each, and compares the two
// destinations pixel by pixel.
TEST_F(D3D1xDrawableQueueGl, EachGpuCommandGivesTheCpuPixels)
{
    constexpr uint32_t W = 24, H = 20, SW = 20, SH = 22;
    std::mt19937 rng(79);
    // Both ends are included: coord(-4, 18) takes the remainder by 23 and gives -4 to 18.
    auto coord = [&](int lo, int hi) { return int32_t(lo + int(rng() % uint32_t(hi - lo + 1))); };
    auto rect = [&](uint32_t w, uint32_t h)
    {
        // The rectangle may hang over any edge or miss the image entirely, but is at least one
        // pixel wide and high. For a width of 20, x1 runs from -4 to 18 and the width from 1 to
        // 20; x1 = -4 with width 1 ends at -3, wholly outside.
        int32_t x1 = coord(-4, int(w) - 2), y1 = coord(-4, int(h) - 2);
        return ImageRect{x1, y1, x1 + coord(1, int(w)), y1 + coord(1, int(h))};
    };
    uint32_t tables[4][256];
    const uint32_t* tablePointers[4] = {};

    struct Case
    {
        const char* Name;
        std::function<void(const World&)> Run;
    };
    // The parameters are drawn once per round, before both worlds run the command with them.
    ImageRect r;
    int32_t dx = 0, dy = 0;
    uint32_t a = 0, b = 0, c = 0, d = 0;
    bool flag = false;
    Cxform cx;
    // The lambdas capture the parameters by reference, so the list can be built once, before any
    // value is drawn; each run sees what the current round has put into them.
    const std::vector<Case> cases = {
        {"fill rect", [&](const World& w) { w.Dest->FillRect(r, a); }},
        {"copy channel", [&](const World& w) { w.Dest->CopyChannel(w.Source, r, dx, dy, a, b); }},
        {"copy pixels",
         [&](const World& w) { w.Dest->CopyPixels(w.Source, r, dx, dy, nullptr, nullptr, flag); }},
        {"copy pixels with an alpha image",
         [&](const World& w)
         {
             // The start point in the alpha image is 0 to 4 on each axis, while that image is only
             // 8 by 8 and the copied rectangle up to 20 by 22. Many rounds therefore run off the
             // alpha image's end, and both sides have to treat that alike.
             const ImageRect at{int32_t(c % 5), int32_t(d % 5), 0, 0};
             w.Dest->CopyPixels(w.Source, r, dx, dy, w.Second, &at, flag);
         }},
        {"colour transform", [&](const World& w) { w.Dest->ColorTransform(r, cx); }},
        {"merge", [&](const World& w) { w.Dest->Merge(w.Source, r, dx, dy, a, b, c, d); }},
        {"palette map",
         [&](const World& w)
         {
             w.Dest->PaletteMap(w.Source, r, dx, dy, tablePointers[0], tablePointers[1], tablePointers[2],
                                tablePointers[3]);
         }},
        {"palette map of itself",
         [&](const World& w)
         {
             w.Dest->PaletteMap(w.Dest, r, dx, dy, tablePointers[0], tablePointers[1], tablePointers[2],
                                tablePointers[3]);
         }},
        {"scroll", [&](const World& w) { w.Dest->Scroll(dx, dy); }},
        {"copy pixels from itself",
         [&](const World& w) { w.Dest->CopyPixels(w.Dest, r, dx, dy, nullptr, nullptr, flag); }},
        {"compare", [&](const World& w) { w.Dest->Compare(w.Other, w.Dest); }},
        {"compare of two other images", [&](const World& w) { w.Dest->Compare(w.Other, w.Source); }},
    };
    std::map<std::string, int> worst;
    for (const Case& k : cases)
    {
        // Summed over all rounds of a command, because a single round may rightly draw nothing,
        // for instance when the destination point lies past the image's edge.
        uint32_t drawn = 0;
        for (int round = 0; round < 16; ++round)
        {
            const bool transparent = round % 2 == 0;
            SCOPED_TRACE(std::string(k.Name) + " round " + std::to_string(round));
            r = rect(SW, SH);
            // The range runs from 6 pixels before the image to exactly its width, 24, where the
            // destination point is already one past the last column. Clipping on the left,
            // clipping on the right and a complete miss all come up.
            dx = coord(-6, int(W));
            dy = coord(-6, int(H));
            const uint32_t channels[] = {1, 2, 4, 8};
            // The compared images must be of one size.
            const bool compare = std::string(k.Name).rfind("compare", 0) == 0;
            // Channels are single bits, 1, 2, 4 or 8. Round 3 passes 3 instead, two bits at once,
            // to check that both sides answer a value that names no single channel in the same
            // way.
            a = round == 3 ? 3u : channels[rng() % 4];
            b = channels[rng() % 4];
            if (std::string(k.Name) == "merge")
                a = rng() % 300, b = rng() % 300, c = rng() % 300, d = rng() % 300;
            if (std::string(k.Name) == "fill rect") a = uint32_t(rng());
            c = rng(), d = rng();
            flag = (rng() & 1) != 0;
            // Multipliers run from -1.00 to 1.99 and the offsets below from -100/255 to 99/255, so
            // results fall below 0 and above 255 and the clamping at both ends is compared too.
            for (float& v : cx.M[0])
                v = float(rng() % 300) / 100.0f - 1.0f;
            for (float& v : cx.M[1])
                v = float(int(rng() % 200) - 100) / 255.0f;
            for (unsigned t = 0; t < 4; ++t)
            {
                // The tables are refilled every round, and about one in three is passed as null,
                // so mixtures of present and absent tables are covered.
                for (uint32_t& v : tables[t])
                    v = uint32_t(rng());
                tablePointers[t] = (rng() % 3) ? tables[t] : nullptr;
            }
            // The pixels are drawn before the loop over the two worlds. Drawing them inside it
            // would give each side different images, and the results could not agree.
            const std::vector<uint32_t> dest = Random(rng, W, H, transparent), source = Random(rng, SW, SH),
                                        second = Random(rng, 8, 8), other = Random(rng, W, H),
                                        source2 = Random(rng, W, H);
            std::vector<uint32_t> out[2];
            for (int gpuWorld = 0; gpuWorld < 2; ++gpuWorld)
            {
                const bool cpu = gpuWorld == 0;
                World w{Make(W, H, transparent, dest, cpu), Make(SW, SH, true, source, cpu),
                        Make(8, 8, true, second, cpu), Make(W, H, true, other, cpu)};
                // Comparing needs images of equal size, and the usual source is 20 by 22 against a
                // destination of 24 by 20. The smaller image replaced here stays in the list and
                // is released with the others.
                if (compare && std::string(k.Name) != "compare") w.Source = Make(W, H, true, source2, cpu);
                HALStats stats;
                // Passing true resets the counters, so this call throws away whatever making the
                // images has counted. The read of the destination comes before the second call, so
                // that drawing put off until the read is still counted for this command.
                Hal->GetStats(&stats, true);
                k.Run(w);
                out[gpuWorld] = Read(w.Dest);
                Hal->GetStats(&stats, true);
                // Only the GPU world draws.
                if (cpu)
                {
                    // Proof that the CPU side really stayed on the CPU. Without it, a queue that
                    // drew on the GPU for both would pass with two identical results.
                    EXPECT_EQ(stats.Primitives, 0u);
                }
                else
                    drawn += stats.Primitives;
            }
            // The sizes are asserted before the loop below indexes both vectors with one counter.
            ASSERT_EQ(out[0].size(), size_t(W) * H);
            ASSERT_EQ(out[1].size(), out[0].size());
            int most = 0, differing = 0;
            size_t at = 0;
            for (size_t i = 0; i < out[0].size(); ++i)
            {
                const int dist = channelDistance(out[0][i], out[1][i]);
                differing += dist != 0;
                // Only a strictly larger difference moves the position, so the failure message
                // names the first of the worst pixels. With no difference it stays at pixel 0.
                if (dist > most) most = dist, at = i;
            }
            worst[k.Name] = std::max(worst[k.Name], most);
            // The colour transform goes through the renderer's colour-transform fill in the GPU's float
            // arithmetic: a channel whose exact value is a whole level can land either side, which
            // only a few pixels of a round may meet.
            const bool cxform = std::string(k.Name) == "colour transform";
            EXPECT_LE(differing, cxform ? 2 : 0);
            EXPECT_LE(most, cxform ? 1 : 0) << "at " << at % W << "," << at / W << std::hex << ": cpu "
                                            << out[0][at] << " gpu " << out[1][at];
            // Releases this round's images. The pointers in the two worlds are dead from here on,
            // which is why the pixels were read into vectors first.
            Images.clear();
        }
        // Fills clear the target without a draw call.
        if (std::string(k.Name) != "fill rect") EXPECT_GT(drawn, 0u) << k.Name;
    }
    for (const auto& [name, most] : worst)
        std::printf("%-32s largest channel difference %d\n", name.c_str(), most);
}

// Checks two things the single-command test does not: an image filled by its constructor without
// any later command, and a run that moves from GPU to CPU and back, where each step must see the
// pixels the one before it left.
TEST_F(D3D1xDrawableQueueGl, CreationFillAndAMixedRunGiveTheCpuPixels)
{
    constexpr uint32_t W = 13, H = 9;
    std::mt19937 rng(7);
    const std::vector<uint32_t> start = Random(rng, W, H), source = Random(rng, W, H);
    for (const bool transparent : {true, false})
    {
        SCOPED_TRACE(transparent);
        std::vector<uint32_t> filled[2], mixed[2];
        for (int gpuWorld = 0; gpuWorld < 2; ++gpuWorld)
        {
            const bool cpu = gpuWorld == 0;
            HALStats stats;
            Hal->GetStats(&stats, true);
            // A fresh image filled at its creation (one pixel past every edge on the GPU).
            Ptr<DrawableImage> fresh;
            fresh.Adopt(new DrawableImage(Image_R8G8B8A8, {W, H}, transparent, 0x80C04020u,
                                          cpu ? CpuContext.GetPtr() : Context.GetPtr()));
            filled[gpuWorld] = Read(fresh.GetPtr());
            // GPU fill, CPU pixel, GPU copy, read.
            DrawableImage* dest = Make(W, H, true, start, cpu);
            DrawableImage* from = Make(W, H, true, source, cpu);
            // The three areas make the order visible. The fill covers x 2 to 8 and y 1 to 6, the
            // single pixel (3, 2) lies inside it, and the copy lands on x 4 to 9 and y 3 to 7:
            // over part of the fill but clear of the pixel. Were the pixel written before the
            // fill, it would be lost.
            dest->FillRect({2, 1, 9, 7}, 0x7F336699u);
            dest->SetPixel32(3, 2, 0x12345678u);
            dest->CopyPixels(from, {0, 0, 6, 5}, 4, 3, nullptr, nullptr, true);
            mixed[gpuWorld] = Read(dest);
            // The single-pixel read is appended as one more entry after the 117 of the image, so
            // the loop below compares that path between the two sides as well.
            mixed[gpuWorld].push_back(dest->GetPixel32(3, 2));
            Hal->GetStats(&stats, true);
            // Checked in both directions: the CPU side must count no primitive, the GPU side at
            // least one.
            EXPECT_EQ(stats.Primitives > 0, !cpu);
        }
        EXPECT_EQ(filled[0], filled[1]);
        // Agreement alone could hide a fault shared by both sides, so the value itself is pinned:
        // the creation colour comes back unchanged, with its alpha of 0x80 raised to 0xFF on an
        // opaque image.
        EXPECT_EQ(filled[0][0], transparent ? 0x80C04020u : 0xFFC04020u);
        ASSERT_EQ(mixed[0].size(), mixed[1].size());
        for (size_t i = 0; i < mixed[0].size(); ++i)
            EXPECT_EQ(mixed[0][i], mixed[1][i]) << i;
        Images.clear();
    }
}

// Commands that read from a disposed image must leave their destination exactly as it was, and a
// command on the disposed image must not bring it back to life.
TEST_F(D3D1xDrawableQueueGl, ADisposedImageDrawsNothing)
{
    constexpr uint32_t W = 8, H = 8;
    std::mt19937 rng(3);
    const std::vector<uint32_t> start = Random(rng, W, H);
    DrawableImage* dest = Make(W, H, true, start, false);
    DrawableImage* source = Make(W, H, true, Random(rng, W, H), false);
    source->Dispose();
    dest->CopyPixels(source, {0, 0, 8, 8}, 0, 0, nullptr, nullptr, false);
    dest->Merge(source, {0, 0, 8, 8}, 0, 0, 128, 128, 128, 128);
    // Compared without tolerance: even a harmless-looking conversion of the destination to
    // premultiplied colour and back would change some of these random pixels.
    EXPECT_EQ(Read(dest), start);
    // The disposed image itself takes no more drawing.
    source->FillRect({0, 0, 8, 8}, 0xFF00FF00u);
    EXPECT_TRUE(source->GetState() & DIS_Disposed);
}

// The picture's pixel under (u, v) in pixel units: drawn without smoothing, a picture is sampled
// nearest.
uint32_t nearest(const std::vector<uint32_t>& px, int w, int h, double u, double v)
{
    // Clamping matters on the far border: u equal to the width, 16, counts as inside for the
    // caller and would otherwise index column 16, one past the last.
    const int x = std::clamp(int(std::floor(u)), 0, w - 1), y = std::clamp(int(std::floor(v)), 0, h - 1);
    return px[size_t(y) * w + size_t(x)];
}

// Works out each target pixel independently by mapping its centre back into the picture through
// the inverse matrix, and compares that with what DrawImage drew. Pixels close to the picture's or
// the clip's border are left out, since their coverage is partial.
TEST_F(D3D1xDrawableQueueGl, DrawImageMatchesAResamplingReferenceAwayFromEdges)
{
    constexpr int W = 40, H = 36, PW = 16, PH = 12;
    // A smooth opaque picture (0xAARRGGBB words).
    std::vector<uint32_t> pixels(size_t(PW) * PH);
    // Neighbouring pixels differ by 10 in red or 12 in green, well above the tolerance of 2, so
    // sampling the wrong pixel cannot pass. The largest values are 190 and 162, so no channel
    // overflows its byte.
    for (int y = 0; y < PH; ++y)
        for (int x = 0; x < PW; ++x)
            pixels[size_t(y) * PW + x] =
                0xFF000000u | uint32_t(40 + x * 10) << 16 | uint32_t(30 + y * 12) << 8 | 128u;
    Ptr<RawImage> picture;
    picture.Adopt(RawImage::Create(Image_R8G8B8A8, 1, ImageSize{PW, PH}, 0));
    ASSERT_TRUE(picture);
    ImagePlane p;
    ASSERT_TRUE(picture->GetImageData().GetPlane(0, &p));
    for (int y = 0; y < PH; ++y)
        for (int x = 0; x < PW; ++x)
        {
            const uint32_t v = pixels[size_t(y) * PW + x];
            // Rows are stepped by the plane's pitch, which may be larger than the 64 bytes that 16
            // pixels take.
            uint8_t* px = p.pData + y * p.Pitch + x * 4;
            px[0] = uint8_t(v >> 16), px[1] = uint8_t(v >> 8), px[2] = uint8_t(v), px[3] = uint8_t(v >> 24);
        }

    struct Case
    {
        const char* Name;
        Matrix2x4 M;
        bool Clipped;
        Cxform Cx;
    };
    const float c45 = float(std::cos(M_PI / 4)), s45 = float(std::sin(M_PI / 4));
    const ImageRect clip{6, 4, 30, 27};
    const Case cases[] = {
        {"identity", Matrix2x4(1, 0, 0, 1, 3, 2), false, Cxform()},
        {"scaled by 2", Matrix2x4(2, 0, 0, 2, 4, 5), false, Cxform()},
        {"turned by 45 degrees, clipped, colour transformed", Matrix2x4(c45, s45, -s45, c45, 18, 4), true,
         Cxform({0.5f, 1, 1, 1}, {0.2f, 0, -0.1f, 0})},
    };
    const uint32_t background = 0xFF102030u;
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.Name);
        DrawableImage* dest = Make(W, H, true, std::vector<uint32_t>(size_t(W) * H, background), false);
        dest->DrawImage(picture.GetPtr(), k.M, k.Cx, 0, k.Clipped ? &clip : nullptr);
        // The capture belongs between the draw and the read, as in each test here that draws an
        // image or a tree; the plain pixel commands are read without one.
        Movie->Capture();
        const std::vector<uint32_t> out = Read(dest);
        ASSERT_EQ(out.size(), size_t(W) * H);
        // Inverse of the matrix, for the picture coordinates of a target point.
        const double a = k.M.M[0][0], b = k.M.M[0][1], c = k.M.M[1][0], d = k.M.M[1][1];
        // The translation sits in the fourth column of the matrix, index 3. For the doubled
        // picture the determinant is 4, and the inverse comes down to u = (x - 4) / 2 and v = (y -
        // 5) / 2.
        const double tx = k.M.M[0][3], ty = k.M.M[1][3], det = a * d - b * c;
        auto inside = [&](double x, double y)
        {
            if (k.Clipped && (x < clip.x1 || y < clip.y1 || x > clip.x2 || y > clip.y2)) return false;
            const double u = (d * (x - tx) - b * (y - ty)) / det, v = (-c * (x - tx) + a * (y - ty)) / det;
            return u >= 0 && v >= 0 && u <= PW && v <= PH;
        };
        int compared = 0, most = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
            {
                const double cx = x + 0.5, cy = y + 0.5;
                const bool in = inside(cx, cy);
                // Away from every edge: the pixel's neighbours agree on inside and outside.
                bool edge = false;
                // Looks 1.5 pixels away in the eight directions. With the identity case the
                // picture begins at x = 3: pixel 3 has its centre at 3.5 and looks at 2.0,
                // outside, so it is skipped; pixel 4 looks at 3.0, which counts as inside, and is
                // compared.
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i)
                        edge |= inside(cx + 1.5 * i, cy + 1.5 * j) != in;
                if (edge) continue;
                // Pixels outside the picture or the clip are compared too, and must still hold the
                // background.
                uint32_t want = background;
                if (in)
                {
                    const double u = (d * (cx - tx) - b * (cy - ty)) / det,
                                 v = (-c * (cx - tx) + a * (cy - ty)) / det;
                    // For the doubled picture, target pixel (10, 11) has its centre at (10.5,
                    // 11.5), which maps back to (3.25, 3.25) and so to picture pixel (3, 3), with
                    // red 70 and green 66.
                    const uint32_t sample = nearest(pixels, PW, PH, u, v);
                    want = 0;
                    const int channel[4] = {2, 1, 0, 3}; // shifts 0, 8, 16, 24: blue, green, red, alpha
                    for (int sh = 0; sh < 32; sh += 8)
                    {
                        const int ch = channel[sh / 8];
                        // Offsets are fractions of full scale, hence the 255. In the turned case a
                        // red of 190 becomes 190 * 0.5 + 0.2 * 255 = 146. The result is clamped
                        // before rounding, so a value out of range cannot spill into the next
                        // channel's bits.
                        const double v8 = ((sample >> sh) & 0xFF) * k.Cx.M[0][ch] + k.Cx.M[1][ch] * 255.0;
                        want |= uint32_t(std::lround(std::clamp(v8, 0.0, 255.0))) << sh;
                    }
                }
                ++compared;
                const int dist = channelDistance(out[size_t(y) * W + x], want);
                most = std::max(most, dist);
                EXPECT_LE(dist, 2) << x << "," << y << std::hex << " got " << out[size_t(y) * W + x]
                                   << " want " << want;
            }
        // Keeps the edge rule from emptying the test: at least 481 of the 1440 pixels must really
        // have been compared.
        EXPECT_GT(compared, W * H / 3);
        std::printf("%-52s largest channel difference %d over %d pixels\n", k.Name, most, compared);
        Images.clear();
    }
}

// Applies one filter that changes pixels in place and one that spreads, and checks where the
// result lands: the rectangle's top left corner goes to the given point, and whatever the filter
// cannot reach keeps its exact value.
TEST_F(D3D1xDrawableQueueGl, ApplyFilterChangesTheFilterRectangleAtTheDestinationPoint)
{
    constexpr int W = 40, H = 40, SW = 16, SH = 16;
    std::mt19937 rng(5);
    const ImageRect rect{2, 3, 12, 11};
    // Opaque inside the rectangle, transparent around it: the filter reads around the rectangle as
    // far as it spreads, so only what lies inside is to be spread.
    std::vector<uint32_t> src(size_t(SW) * SH);
    for (int y = 0; y < SH; ++y)
        for (int x = 0; x < SW; ++x)
        {
            const uint32_t v = uint32_t(rng()) | 0xFF000000u;
            const bool inside = x >= rect.x1 && x < rect.x2 && y >= rect.y1 && y < rect.y2;
            src[size_t(y) * SW + x] = inside ? v : 0u;
        }
    const uint32_t background = 0xFF102030u;
    // The rectangle of 10 by 8 lands on x 20 to 29 and y 25 to 32. Even two pixels wider on each
    // side it stays within the 40 by 40 destination, so no part of the blur is cut off and its sum
    // can be checked.
    const int px = 20, py = 25;
    // Rows of four multipliers and an offset in 0..255: red and blue swapped, green halved plus 40.
    const float rows[20] = {0, 0, 1, 0, 0, 0, 0.5f, 0, 0, 40, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    Ptr<ColorMatrixFilter> matrix;
    matrix.Adopt(new ColorMatrixFilter());
    matrix->SetFromRows(rows);
    FilterParams blurParams;
    blurParams.BlurX = blurParams.BlurY = 80; // 4 pixels: 1.5 pixels of spread on each side
    Ptr<BlurFilter> blur;
    blur.Adopt(new BlurFilter(blurParams));

    struct Case
    {
        const char* Name;
        Filter* F;
        // Whole pixels: the blur's 1.5 pixels are rounded up to 2, so a partly reached pixel is
        // not mistaken for an untouched one.
        int Spread; // pixels changed around the rectangle
    };
    for (const Case& k : {Case{"colour matrix", matrix.GetPtr(), 0}, Case{"blur", blur.GetPtr(), 2}})
    {
        SCOPED_TRACE(k.Name);
        DrawableImage* source = Make(SW, SH, true, src, false);
        DrawableImage* dest = Make(W, H, true, std::vector<uint32_t>(size_t(W) * H, background), false);
        dest->ApplyFilter(source, rect, px, py, k.F);
        const std::vector<uint32_t> out = Read(dest);
        ASSERT_EQ(out.size(), size_t(W) * H);
        uint64_t sum[2] = {};
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
            {
                const uint32_t got = out[size_t(y) * W + x];
                // Maps a destination pixel back to the source: x = 20 gives 20 - 20 + 2 = 2, the
                // rectangle's left column.
                const int sx = x - px + rect.x1, sy = y - py + rect.y1;
                const bool inRect = sx >= rect.x1 && sx < rect.x2 && sy >= rect.y1 && sy < rect.y2;
                const bool reached = sx >= rect.x1 - k.Spread && sx < rect.x2 + k.Spread &&
                                     sy >= rect.y1 - k.Spread && sy < rect.y2 + k.Spread;
                if (!reached)
                {
                    EXPECT_EQ(got, background) << x << "," << y;
                    continue;
                }
                if (k.F == matrix.GetPtr())
                {
                    const uint32_t s = src[size_t(sy) * SW + sx];
                    // A source word of 0xFF204060 is expected as 0xFF604820: blue 0x60 moves to
                    // red, red 0x20 to blue, and green 64 becomes 32 + 40 = 72, which is 0x48.
                    const uint32_t want = 0xFF000000u | (s & 0xFF) << 16 |
                                          uint32_t(std::lround(((s >> 8) & 0xFF) * 0.5 + 40)) << 8 |
                                          (s >> 16 & 0xFF);
                    EXPECT_LE(channelDistance(got, want), 1)
                        << x << "," << y << std::hex << " " << got << " " << want;
                }
                else if (inRect)
                {
                    sum[0] += src[size_t(sy) * SW + sx] >> 24;
                }
                // Alpha is summed over the spread area as well as the rectangle, while the source
                // sum takes the rectangle only; a blur moves coverage outwards but should keep the
                // total.
                if (k.F == blur.GetPtr()) sum[1] += got >> 24;
            }
        // The blur spreads the rectangle's coverage without losing it, and replaces what was there.
        if (k.F == blur.GetPtr())
        {
            // The source total is 80 opaque pixels, 20400, so the allowance of 3 percent is 612
            // levels for rounding over the whole area.
            EXPECT_NEAR(double(sum[1]), double(sum[0]), double(sum[0]) * 0.03);
            // The outermost corner of the spread, (18, 23), was opaque background before. A low
            // alpha there shows that the filter's output replaces the destination instead of being
            // blended over it.
            EXPECT_LT(out[size_t(py - 2) * W + px - 2] >> 24, 0x40u);
        }
        Images.clear();
    }
}

// A blur of a rectangle inside a larger opaque picture reads the picture around the rectangle: its
// edges stay opaque instead of fading into what lies outside the rectangle.
TEST_F(D3D1xDrawableQueueGl, ApplyFilterReadsTheSourceAroundTheRectangle)
{
    constexpr int S = 16, D = 24;
    FilterParams p;
    p.BlurX = p.BlurY = 80;
    Ptr<BlurFilter> blur;
    blur.Adopt(new BlurFilter(p));
    // A picture of one colour is unchanged by a blur that reads real neighbours, so any fading at
    // the rectangle's edge must come from reading something else.
    DrawableImage* source = Make(S, S, true, std::vector<uint32_t>(size_t(S) * S, 0xFFFF0000u), false);
    DrawableImage* dest = Make(D, D, true, std::vector<uint32_t>(size_t(D) * D, 0xFF00FF00u), false);
    dest->ApplyFilter(source, {4, 4, 12, 12}, 8, 8, blur.GetPtr());
    const std::vector<uint32_t> out = Read(dest);
    ASSERT_EQ(out.size(), size_t(D) * D);
    // Three rows of the result's left column, x = 8: its top corner, its middle and its bottom
    // corner, where missing neighbours would show most.
    for (const int at : {8, 11, 15})
        EXPECT_LE(channelDistance(out[size_t(at) * D + 8], 0xFFFF0000u), 1) << at << std::hex << " "
                                                                             << out[size_t(at) * D + 8];
    EXPECT_EQ(out[size_t(2) * D + 2], 0xFF00FF00u); // beyond the filter's reach
}

// A blur of a whole opaque picture reads beyond the picture's edges as their own pixels repeated: the
// clamped average near a border is the border's colour, so the picture keeps opaque, unfaded edges.
TEST_F(D3D1xDrawableQueueGl, ApplyFilterRepeatsThePictureEdgesBeyondIt)
{
    constexpr int S = 16;
    FilterParams p;
    p.BlurX = p.BlurY = 80;
    Ptr<BlurFilter> blur;
    blur.Adopt(new BlurFilter(p));
    // Red on the left half, blue on the right half.
    std::vector<uint32_t> pixels(size_t(S) * S);
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x)
            pixels[size_t(y) * S + x] = x < S / 2 ? 0xFFFF0000u : 0xFF0000FFu;
    DrawableImage* source = Make(S, S, true, pixels, false);
    DrawableImage* dest = Make(S, S, true, std::vector<uint32_t>(size_t(S) * S, 0xFF00FF00u), false);
    dest->ApplyFilter(source, {0, 0, S, S}, 0, 0, blur.GetPtr());
    const std::vector<uint32_t> out = Read(dest);
    ASSERT_EQ(out.size(), size_t(S) * S);
    // Within the blur's reach of the outer edges and away from the colour boundary, every pixel the
    // average takes is the same colour.
    for (const int y : {0, 1, 7, 14, 15})
        for (const int x : {0, 1, 14, 15})
        {
            // The colours meet at x = 8 and the sampled columns are at least six pixels from
            // there, so with a blur of 4 pixels neither colour can bleed into the other's samples.
            const uint32_t want = x < S / 2 ? 0xFFFF0000u : 0xFF0000FFu;
            EXPECT_LE(channelDistance(out[size_t(y) * S + x], want), 1)
                << x << "," << y << std::hex << " " << out[size_t(y) * S + x];
        }
}

// Draws one shape by two routes, into a drawable through its queue and into the HAL's target as a
// displayed tree, and expects the same pixels. Corners at fractions of a pixel bring the smoothing
// of edges into the comparison.
TEST_F(D3D1xDrawableQueueGl, DrawTreeGivesTheTreeTheHALDraws)
{
    // A triangle and a square of two colours, half transparent, over an opaque background.
    Ptr<SimpleShapeMeshProvider> provider;
    provider.Adopt(new SimpleShapeMeshProvider);
    ShapeDataFloat* data = provider->GetData();
    FillStyleType orange, blue;
    orange.Color = Color(240, 128, 64, 255).ToColor32();
    blue.Color = Color(32, 96, 200, 128).ToColor32();
    // The order of the two calls gives the styles their numbers: the paths below name orange as 1
    // and blue as 2, and 0 stands for no style.
    ASSERT_TRUE(data->FillStyles.PushBack(orange));
    ASSERT_TRUE(data->FillStyles.PushBack(blue));
    data->StartShape();
    data->StartPath(1, 0, 0);
    data->MoveTo(4, 3);
    data->LineTo(40.5f, 9.25f);
    data->LineTo(13, 35.5f);
    data->LineTo(4, 3);
    data->ClosePath();
    data->StartPath(2, 0, 0);
    data->MoveTo(20, 12);
    data->LineTo(44, 12);
    data->LineTo(44, 30);
    data->LineTo(20, 30);
    data->LineTo(20, 12);
    data->ClosePath();
    provider->EndShape();
    Ptr<TreeShape> shape;
    shape.Adopt(Movie->CreateTreeShape());
    ASSERT_TRUE(shape);
    shape->SetShape(provider.GetPtr());
    Ptr<TreeRoot> root;
    root.Adopt(Movie->CreateTreeRoot());
    root->Add(shape.GetPtr());
    root->SetViewport(Viewport(TW, TH, 0, 0, TW, TH, 1));
    const uint32_t background = 0xFF203040u;

    // Into a drawable image through its queue.
    DrawableImage* dest = Make(TW, TH, true, std::vector<uint32_t>(size_t(TW) * TH, background), false);
    dest->DrawTree(shape.GetPtr(), Matrix2x4(), Cxform(), 0, nullptr);
    Movie->Capture();
    const std::vector<uint32_t> drawn = Read(dest);

    // By the HAL into its own target, from the movie's capture.
    Movie->Capture();
    // Hands the captured tree to the render side. It has to come after the capture and before
    // Display, which draws what was captured.
    Movie->NextCaptureLoop(Hal.GetPtr(), 0);
    ASSERT_TRUE(Hal->BeginFrame());
    ASSERT_TRUE(Hal->BeginScene());
    // The background passed here is the colour the drawable image was filled with, so both routes
    // start from the same pixels and the half-transparent square blends over the same colour.
    Hal->BeginDisplay(Color(background), Viewport(TW, TH, 0, 0, TW, TH), Matrix2F());
    Hal->EndDisplay();
    Hal->Display(root.GetPtr());
    Hal->EndScene();
    Hal->EndFrame();
    // The render target is copied into the staging texture because that is the one mapped for
    // reading.
    Gpu.Context->copyResource(Staging.get(), Target.get());
    gpu::Mapped m;
    ASSERT_EQ(Gpu.Context->map(Staging.get(), 0, gpu::Map_Read, 0, &m), gpu::Ok);
    std::vector<uint32_t> reference(size_t(TW) * TH);
    for (uint32_t y = 0; y < TH; ++y)
        for (uint32_t x = 0; x < TW; ++x)
        {
            // Rows are stepped by the mapping's own pitch, which may exceed the width times 4, and
            // the bytes in R, G, B, A order are packed into the 0xAARRGGBB words that Read gives.
            const uint8_t* p = static_cast<const uint8_t*>(m.Data) + y * m.RowPitch + x * 4;
            reference[size_t(y) * TW + x] =
                uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
    Gpu.Context->unmap(Staging.get(), 0);

    ASSERT_EQ(drawn.size(), reference.size());
    int most = 0, changed = 0;
    for (size_t i = 0; i < drawn.size(); ++i)
    {
        most = std::max(most, channelDistance(drawn[i], reference[i]));
        changed += drawn[i] != background;
    }
    EXPECT_LE(most, 1);
    // Both shapes were drawn: a good part of the image changed.
    EXPECT_GT(changed, int(TW * TH / 4));
    EXPECT_NE(reference[size_t(20) * TW + 30], background);
}

// Runs each filter twice over the same disc, once by ApplyFilter and once as the filter of a shape
// drawn into an image. There is no separate expected picture: the two routes are each other's
// reference.
TEST_F(D3D1xDrawableQueueGl, EachFilterKindThroughApplyFilterMatchesItOnANode)
{
    constexpr uint32_t S = 24, D = 64;
    // Centres the 24 pixel picture in the 64 pixel destination, leaving 20 pixels on each side for
    // blur, shadow offset and displacement.
    constexpr int32_t At = 20;
    // A disc of colour on transparent.
    std::vector<uint32_t> disc(size_t(S) * S);
    for (uint32_t y = 0; y < S; ++y)
        for (uint32_t x = 0; x < S; ++x)
        {
            const int dx = int(x) - 12, dy = int(y) - 12;
            // A radius of 8 around (12, 12), border excluded, covers x 5 to 19, so the disc keeps
            // a transparent margin of at least 4 pixels inside its own picture.
            disc[size_t(y) * S + x] =
                dx * dx + dy * dy < 64 ? 0xFF000000u | (x * 10) << 16 | (y * 10) << 8 | 0x80u : 0u;
        }
    FilterParams blurry;
    blurry.BlurX = blurry.BlurY = 80; // twips
    blurry.Colors[0] = Color(0xFF00FF00u);
    FilterParams glow = blurry, shadow = blurry, bevel = blurry;
    glow.Mode = Filter_Glow;
    shadow.Mode = Filter_DropShadow;
    bevel.Mode = Filter_Bevel;
    bevel.Colors[0] = Color(0xFFFFFFFFu);
    bevel.Colors[1] = Color(0xFF000000u);
    const float rows[20] = {0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 20, 0, 0, 0, 1, 0};
    Ptr<ColorMatrixFilter> matrix;
    matrix.Adopt(new ColorMatrixFilter());
    matrix->SetFromRows(rows);
    std::vector<std::pair<const char*, Ptr<Filter>>> filters;
    auto add = [&](const char* name, Filter* f)
    {
        // Takes over the reference the new object was born with, so the list ends up as the
        // filter's owner.
        Ptr<Filter> p;
        p.Adopt(f);
        filters.emplace_back(name, p);
    };
    add("blur", new BlurFilter(blurry));
    add("glow", new GlowFilter(glow));
    add("drop shadow", new DropShadowFilter(shadow, 0.785f, 3)); // distances in pixels
    add("bevel", new BevelFilter(bevel, 0.785f, 2));
    // Not passed through add: this filter already has an owner in the variable above, and adopting
    // the same pointer again would release it twice. Building a Ptr from it takes a further
    // reference instead.
    filters.emplace_back("colour matrix", Ptr<Filter>(matrix.GetPtr()));
    // A glow ramp from transparent to opaque, and a bevel ramp with a transparent middle, as bevels
    // are made: shadow, nothing, highlight.
    Ptr<GradientData> ramp, bevelRamp;
    ramp.Adopt(new GradientData(Gradient_Linear, 2));
    ramp->At(0).Ratio = 0, ramp->At(0).ColorV = Color(0x00FF0000u);
    ramp->At(1).Ratio = 255, ramp->At(1).ColorV = Color(0xFFFF8000u);
    bevelRamp.Adopt(new GradientData(Gradient_Linear, 3));
    bevelRamp->At(0).Ratio = 0, bevelRamp->At(0).ColorV = Color(0xFF000080u);
    bevelRamp->At(1).Ratio = 128, bevelRamp->At(1).ColorV = Color(0x00000000u);
    bevelRamp->At(2).Ratio = 255, bevelRamp->At(2).ColorV = Color(0xFFFFFF80u);
    for (const uint32_t type : {uint32_t(Filter_GradientGlow), uint32_t(Filter_GradientBevel)})
    {
        FilterParams p(type);
        p.BlurX = p.BlurY = 80;
        p.Gradient = type == Filter_GradientGlow ? ramp : bevelRamp;
        add(type == Filter_GradientGlow ? "gradient glow" : "gradient bevel",
            new GradientFilter(type, p, 0.785f, 2));
    }
    std::vector<uint32_t> ramps(size_t(S) * S);
    // Red rises with x up to 253 and green falls with y from 216 to 9, so the displacement differs
    // from pixel to pixel on both axes without overflowing a channel.
    for (uint32_t y = 0; y < S; ++y)
        for (uint32_t x = 0; x < S; ++x)
            ramps[size_t(y) * S + x] = 0xFF000000u | (x * 11) << 16 | ((S - y) * 9) << 8;
    DrawableImage* map = Make(S, S, true, ramps, false);
    add("displacement map", new DisplacementMapFilter(map, PointF{0, 0}, 1, 2,
                                                      DisplacementMapFilter::Mode_Clamp, 8, 6, Color(0u)));
    // The displacement map is in the list by now. The rounds shrink the list back to this size
    // instead of clearing it, so the map remains for the filter that reads it.
    const size_t kept = Images.size();
    for (const auto& [name, filter] : filters)
    {
        SCOPED_TRACE(name);
        DrawableImage* source = Make(S, S, true, disc, false);
        DrawableImage* applied = Make(D, D, true, std::vector<uint32_t>(size_t(D) * D, 0u), false);
        applied->ApplyFilter(source, {0, 0, int32_t(S), int32_t(S)}, At, At, filter.GetPtr());

        // The same picture as a filtered shape of a display object (twips), drawn at the same place
        // with the matrix a script's draw passes (scaled from twips).
        Ptr<ComplexFill> fill;
        fill.Adopt(new ComplexFill);
        fill->pImage.SetPtr(source);
        fill->ImageMatrix = Matrix2x4(0.05f, 0, 0, 0.05f, 0, 0);
        Ptr<SimpleShapeMeshProvider> provider;
        provider.Adopt(new SimpleShapeMeshProvider);
        ShapeDataFloat* data = provider->GetData();
        FillStyleType style;
        style.pFill = fill;
        ASSERT_TRUE(data->FillStyles.PushBack(style));
        data->StartShape();
        data->StartPath(1, 0, 0);
        // The side of the square in twips: 24 pixels at 20 twips each make 480, which the factor
        // 0.05 in both matrices turns back into 24 pixels.
        const float T = float(S) * 20;
        data->MoveTo(0, 0);
        data->LineTo(T, 0);
        data->LineTo(T, T);
        data->LineTo(0, T);
        data->LineTo(0, 0);
        data->ClosePath();
        provider->EndShape();
        Ptr<TreeShape> shape;
        shape.Adopt(Movie->CreateTreeShape());
        shape->SetShape(provider.GetPtr());
        Ptr<FilterSet> set;
        set.Adopt(new FilterSet(filter.GetPtr()));
        shape->SetFilters(set.GetPtr());
        DrawableImage* node = Make(D, D, true, std::vector<uint32_t>(size_t(D) * D, 0u), false);
        node->DrawTree(shape.GetPtr(), Matrix2x4(0.05f, 0, 0, 0.05f, float(At), float(At)), Cxform(), 0,
                       nullptr);
        Movie->Capture();

        const std::vector<uint32_t> a = Read(applied), b = Read(node);
        int most = 0, covered = 0;
        for (size_t i = 0; i < a.size(); ++i)
        {
            // Colours of nearly transparent pixels carry no weight.
            const uint32_t alpha = std::max(a[i] >> 24, b[i] >> 24);
            covered += alpha > 0;
            // Below an alpha of 16 only alpha is compared. Straight colour comes from dividing by
            // alpha, so at alpha 8 a single level of rounding grows to about 32 levels of colour.
            const int dist = alpha < 16 ? channelDistance(a[i] & 0xFF000000u, b[i] & 0xFF000000u)
                                        : channelDistance(a[i], b[i]);
            most = std::max(most, dist);
        }
        std::printf("%-16s largest channel difference %d over %d covered pixels\n", name, most, covered);
        // The disc alone has 193 pixels; two empty images would agree perfectly, and this rules
        // them out.
        EXPECT_GT(covered, 150);
        EXPECT_LE(most, 3);
        Images.resize(kept);
    }
}

// Checks the conversion around a draw: the stored straight colour has to be premultiplied for
// blending and divided by the new alpha afterwards, and pixels that the draw cannot touch must not
// go through that round trip.
TEST_F(D3D1xDrawableQueueGl, DrawingOverTransparentPixelsKeepsStraightColour)
{
    // Half-transparent pixels over half-transparent ones: the image keeps straight colour, as a read
    // gives it, while the renderer blends premultiplied.
    constexpr uint32_t W = 12, H = 10, PW = 6, PH = 5;
    Ptr<RawImage> picture;
    picture.Adopt(RawImage::Create(Image_R8G8B8A8, 1, ImageSize{PW, PH}, 0));
    ASSERT_TRUE(picture);
    ImagePlane p;
    ASSERT_TRUE(picture->GetImageData().GetPlane(0, &p));
    for (uint32_t y = 0; y < PH; ++y)
        for (uint32_t x = 0; x < PW; ++x)
        {
            uint8_t* px = p.pData + y * p.Pitch + x * 4;
            px[0] = 240, px[1] = 120, px[2] = 40, px[3] = 0x80;
        }
    const uint32_t background = 0x80204060u;
    DrawableImage* dest = Make(W, H, true, std::vector<uint32_t>(size_t(W) * H, background), false);
    dest->DrawImage(picture.GetPtr(), Matrix2x4(1, 0, 0, 1, 3, 2), Cxform(), 0, nullptr);
    Movie->Capture();
    const std::vector<uint32_t> out = Read(dest);
    // Straight colour over straight colour.
    const double sa = 0x80 / 255.0, da = 0x80 / 255.0, a = sa + da * (1 - sa);
    const double s[3] = {240, 120, 40}, d[3] = {0x20, 0x40, 0x60};
    // The numbers: alpha is 128 + 128 * 127 / 255, about 191.7, so 192. Red is (240 * 0.502 + 32 *
    // 0.25) / 0.752, about 170.8, so 171.
    uint32_t want = uint32_t(std::lround(a * 255)) << 24;
    for (int c = 0; c < 3; ++c)
        want |= uint32_t(std::lround((s[c] * sa + d[c] * da * (1 - sa)) / a)) << (16 - 8 * c);
    EXPECT_LE(channelDistance(out[size_t(4) * W + 5], want), 2)
        << std::hex << out[size_t(4) * W + 5] << " " << want;
    EXPECT_EQ(out[0], background);

    // Nearly transparent pixels outside a clip keep their exact colour: only the clip is converted.
    const uint32_t faint = 0x0513F7A1u;
    DrawableImage* clipped = Make(W, H, true, std::vector<uint32_t>(size_t(W) * H, faint), false);
    const ImageRect clip{2, 2, 7, 6};
    clipped->DrawImage(picture.GetPtr(), Matrix2x4(1, 0, 0, 1, 0, 0), Cxform(), 0, &clip);
    Movie->Capture();
    const std::vector<uint32_t> kept = Read(clipped);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
        {
            const bool inside =
                int(x) >= clip.x1 && int(x) < clip.x2 && int(y) >= clip.y1 && int(y) < clip.y2;
            // Only the outside is held to the exact value. The clip reaches one column and one row
            // past the 6 by 5 picture, and pixels there may have been converted without being
            // drawn on.
            if (!inside) EXPECT_EQ(kept[size_t(y) * W + x], faint) << x << "," << y;
        }
    EXPECT_NE(kept[size_t(3) * W + 3], faint);
}

// An opaque image has no alpha to take up a filter's transparency, so the result must come out as
// if over black, with alpha 255 in every pixel.
TEST_F(D3D1xDrawableQueueGl, ApplyFilterIntoAnOpaqueImageKeepsItOpaque)
{
    // A blurred white square spreads into an opaque image: its edges fade to black over the alpha of
    // 255 the image keeps, and a colour matrix of a half-transparent picture lands premultiplied.
    constexpr uint32_t S = 16, D = 32;
    std::vector<uint32_t> square(size_t(S) * S, 0u);
    for (uint32_t y = 4; y < 12; ++y)
        for (uint32_t x = 4; x < 12; ++x)
            square[size_t(y) * S + x] = 0xFFFFFFFFu;
    FilterParams p;
    p.BlurX = p.BlurY = 80;
    Ptr<BlurFilter> blur;
    blur.Adopt(new BlurFilter(p));
    Ptr<ColorMatrixFilter> identity;
    identity.Adopt(new ColorMatrixFilter());
    DrawableImage* source = Make(S, S, true, square, false);
    DrawableImage* dest = Make(D, D, false, std::vector<uint32_t>(size_t(D) * D, 0xFF808080u), false);
    // The picture's corner goes to (8, 8), which puts the white square on 12 to 19 in both
    // directions. The pixels checked below follow from that: (16, 16) lies well inside it, and
    // (11, 16) is the first column to its left.
    dest->ApplyFilter(source, {0, 0, int32_t(S), int32_t(S)}, 8, 8, blur.GetPtr());
    const std::vector<uint32_t> out = Read(dest);
    for (uint32_t v : out)
        ASSERT_EQ(v >> 24, 0xFFu) << std::hex << v;
    EXPECT_EQ(out[size_t(16) * D + 16], 0xFFFFFFFFu);      // inside the square
    EXPECT_EQ(out[size_t(8) * D + 8], 0xFF000000u);        // the source's transparent corner, over black
    EXPECT_EQ(out[size_t(2) * D + 2], 0xFF808080u);        // beyond the filter's reach
    // One channel is enough, since white fading to black keeps red, green and blue equal. The wide
    // bounds ask only for a value between the two, not for an exact blur.
    const uint32_t edge = out[size_t(16) * D + 11] & 0xFF; // where the blur fades
    EXPECT_GT(edge, 0x10u);
    EXPECT_LT(edge, 0xF0u);

    DrawableImage* half = Make(S, S, true, std::vector<uint32_t>(size_t(S) * S, 0x80FF8000u), false);
    DrawableImage* flat = Make(S, S, false, std::vector<uint32_t>(size_t(S) * S, 0xFF000000u), false);
    flat->ApplyFilter(half, {0, 0, int32_t(S), int32_t(S)}, 0, 0, identity.GetPtr());
    // Half-transparent 0x80FF8000 over black: red 255 * 128 / 255 = 128 is 0x80, and green 128 *
    // 128 / 255 = 64.25 is 0x40. The picture is of one colour, so any pixel would serve.
    EXPECT_LE(channelDistance(Read(flat)[5], 0xFF804000u), 1) << std::hex << Read(flat)[5];
}

} // namespace
