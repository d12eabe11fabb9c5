// Whole pictures against ffmpeg's own decode: I, P and B pictures of streams made at test time, in
// display order, both transform kinds, worker counts and kernel variants.
#include "port/sys/Cpu.h"
#include "tests/vix/support/Ffmpeg.h"
#include "tools/vxm/MpvDriver.h"
#include "vix/base/Sj.h"
#include "vix/kernels/DctModule.h"
#include "vix/kernels/MpvPixel.h"
#include "vix/mpeg/MpvLib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

struct Made
{
    Bytes stream;
    Bytes reference; // ffmpeg's decode, yuv420p frames
    int width = 0, height = 0;
    std::string log;
};

struct Recipe
{
    const char* name;
    int width, height, frames;
    std::vector<std::string> encode; // after the input
};

const Recipe kRecipes[] = {
    {"noisy352q1", 352, 288, 12, {"-qscale:v", "1", "-g", "12", "-bf", "2"}},
    {"noisy352q31", 352, 288, 12, {"-qscale:v", "31", "-g", "12", "-bf", "2"}},
    {"drift640", 640, 480, 30, {"-qscale:v", "4", "-g", "300", "-bf", "2"}},
    {"matrices352",
     352,
     288,
     9,
     {"-qscale:v", "3", "-g", "9", "-bf", "2", "-intra_matrix",
      "8,9,10,11,12,13,14,15,9,10,11,12,13,14,15,16,10,11,12,13,14,15,16,17,11,12,13,14,15,16,17,18,"
      "12,13,14,15,16,17,18,19,13,14,15,16,17,18,19,20,14,15,16,17,18,19,20,21,15,16,17,18,19,20,21,22",
      "-inter_matrix",
      "16,17,18,19,20,21,22,23,17,18,19,20,21,22,23,24,18,19,20,21,22,23,24,25,19,20,21,22,23,24,25,26,"
      "20,21,22,23,24,25,26,27,21,22,23,24,25,26,27,28,22,23,24,25,26,27,28,29,23,24,25,26,27,28,29,30"}},
};

const Made& made(const Recipe& r)
{
    static std::mutex lock;
    static vixtest::TempFolder folder;
    static std::map<std::string, Made> cache;
    std::lock_guard<std::mutex> hold(lock);
    auto it = cache.find(r.name);
    if (it != cache.end()) return it->second;
    Made m;
    m.width = r.width, m.height = r.height;
    const std::string src = "testsrc2=size=" + std::to_string(r.width) + "x" + std::to_string(r.height) +
                            ":rate=25,noise=alls=25:allf=t+u";
    const auto mpg = folder / (std::string(r.name) + ".mpg"), yuv = folder / (std::string(r.name) + ".yuv");
    std::vector<std::string> args = {"-f",   "lavfi",     "-i", src, "-frames:v", std::to_string(r.frames),
                                     "-c:v", "mpeg1video"};
    args.insert(args.end(), r.encode.begin(), r.encode.end());
    args.insert(args.end(), {"-f", "mpeg1video", mpg.string()});
    vixtest::FfmpegResult e = vixtest::runFfmpeg(args);
    vixtest::FfmpegResult d =
        e.ok() ? vixtest::runFfmpeg({"-threads", "1", "-i", mpg.string(), "-fps_mode", "passthrough", "-f",
                                     "rawvideo", "-pix_fmt", "yuv420p", yuv.string()})
               : e;
    if (e.ok() && d.ok())
    {
        m.stream = vixtest::readFileBytes(mpg);
        m.reference = vixtest::readFileBytes(yuv);
    }
    else
        m.log = e.log + d.log;
    return cache.emplace(r.name, std::move(m)).first->second;
}

struct PlaneMatch
{
    int peak = 0;
    double psnr = 99;
};

// Per plane (Y, Cb, Cr) over all frames.
std::vector<PlaneMatch> compare(const Bytes& ours, const Bytes& theirs, int w, int h)
{
    const size_t ys = size_t(w) * h, cs = size_t((w + 1) / 2) * ((h + 1) / 2), frame = ys + 2 * cs;
    std::vector<PlaneMatch> out(3);
    double sq[3] = {0, 0, 0};
    size_t n[3] = {0, 0, 0};
    for (size_t f = 0; f + frame <= ours.size() && f + frame <= theirs.size(); f += frame)
        for (size_t i = 0; i < frame; ++i)
        {
            const int p = i < ys ? 0 : i < ys + cs ? 1 : 2;
            const int d = std::abs(int(ours[f + i]) - int(theirs[f + i]));
            out[p].peak = std::max(out[p].peak, d);
            sq[p] += double(d) * d;
            ++n[p];
        }
    for (int p = 0; p < 3; ++p)
        if (n[p] && sq[p] > 0) out[p].psnr = 10 * std::log10(255.0 * 255.0 * double(n[p]) / sq[p]);
    return out;
}

TEST(MpvPictureTest, StreamsMatchTheReferenceDecodeInBothKinds)
{
    vixtest::MpvLibrary lib(1);
    ASSERT_EQ(lib.result, 0u);
    for (const Recipe& r : kRecipes)
    {
        const Made& m = made(r);
        ASSERT_FALSE(m.stream.empty()) << r.name << ": " << m.log;
        for (int32_t kind : {1, 2})
        {
            SCOPED_TRACE(std::string(r.name) + " kind " + std::to_string(kind));
            vixtest::MpvDriverOptions o;
            o.kind = kind;
            vixtest::MpvDriverStats s;
            Bytes ours = vixtest::decodeToBytes(m.stream, o, &s);
            EXPECT_EQ(s.errors, 0);
            EXPECT_EQ(s.result, 0);
            EXPECT_EQ(ours.size(), m.reference.size());
            for (const PlaneMatch& p : compare(ours, m.reference, m.width, m.height))
            {
                EXPECT_LE(p.peak, 4);
                EXPECT_GE(p.psnr, 55.0);
            }
        }
    }
    EXPECT_EQ(SJMEM_GetNumInUse(), 0);
}

const Recipe kChain75 = {"chain75", 352, 288, 75, {"-qscale:v", "2", "-g", "300", "-bf", "0"}};

// A long prediction chain (75 pictures after one I picture): both transform kinds stay within their
// bounds against the reference decode. The 16-bit kind's fixed-point transform rounds as its steps
// fix it (a rounded shift after each pass, ties split by row), so its error grows along the chain and
// its bound is the lower one (the next test shows the transform is all that sets it apart).
TEST(MpvPictureTest, LongPredictionChainsStayWithinEachKindsBound)
{
    vixtest::MpvLibrary lib(1);
    ASSERT_EQ(lib.result, 0u);
    const Made& m = made(kChain75);
    ASSERT_FALSE(m.stream.empty()) << m.log;
    struct Bound
    {
        int32_t kind;
        int peak;
        double psnr;
    };
    // Measured: float peak 5, 58.2 dB; 16-bit peak 6, 55.0 dB (the worst plane of each).
    for (const Bound& b : {Bound{1, 6, 56.0}, Bound{2, 8, 52.0}})
    {
        SCOPED_TRACE(b.kind);
        vixtest::MpvDriverOptions o;
        o.kind = b.kind;
        vixtest::MpvDriverStats s;
        const Bytes ours = vixtest::decodeToBytes(m.stream, o, &s);
        EXPECT_EQ(s.errors, 0);
        EXPECT_EQ(ours.size(), m.reference.size());
        for (const PlaneMatch& p : compare(ours, m.reference, m.width, m.height))
        {
            EXPECT_LE(p.peak, b.peak);
            EXPECT_GE(p.psnr, b.psnr);
        }
    }
}

// The exact inverse transform of a block, rounded and saturated; a block with only its DC takes the
// DC fill, as the float kind's stage does.
void exactIdct(const int16_t* coefficients, int16_t* output, int32_t flag)
{
    if (!flag)
    {
        DCT_IdctS16Block(coefficients, output, 0);
        return;
    }
    double c[8][8], rows[64];
    for (int k = 0; k < 8; ++k)
        for (int n = 0; n < 8; ++n)
            c[k][n] = (k ? 0.5 : std::sqrt(0.125)) * std::cos((2 * n + 1) * k * M_PI / 16);
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u)
        {
            double sum = 0;
            for (int v = 0; v < 8; ++v)
                sum += c[v][y] * coefficients[8 * v + u];
            rows[8 * y + u] = sum;
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
        {
            double sum = 0;
            for (int u = 0; u < 8; ++u)
                sum += c[u][x] * rows[8 * y + u];
            output[8 * y + x] = int16_t(std::clamp<long>(std::lround(sum), -32768, 32767));
        }
}

// The 16-bit kind differs from the float kind by its transform alone: with an exact transform in the
// library's 16-bit entry, its block decoders, fills and stores give the float kind's pictures along the
// whole chain.
TEST(MpvPictureTest, TheSixteenBitKindDiffersFromTheFloatKindOnlyByItsTransform)
{
    vixtest::MpvLibrary lib(1);
    ASSERT_EQ(lib.result, 0u);
    const Made& m = made(kChain75);
    ASSERT_FALSE(m.stream.empty()) << m.log;
    vixtest::MpvDriverOptions o;
    vixtest::MpvDriverStats s;
    o.kind = 1;
    const Bytes floatKind = vixtest::decodeToBytes(m.stream, o, &s);
    mpvLib.block->idctS16 = exactIdct;
    o.kind = 2;
    const Bytes exact = vixtest::decodeToBytes(m.stream, o, &s);
    EXPECT_EQ(s.errors, 0);
    ASSERT_EQ(exact.size(), floatKind.size());
    // Up to the float transform's own single-precision rounding: 101 samples one apart in 11.4 million
    // (the fixed-point transform: 1.35 million, up to 5 apart).
    size_t differ = 0;
    int peak = 0;
    for (size_t i = 0; i < exact.size(); ++i)
        if (exact[i] != floatKind[i])
        {
            ++differ;
            peak = std::max(peak, std::abs(int(exact[i]) - int(floatKind[i])));
        }
    EXPECT_LE(peak, 1);
    EXPECT_LT(differ, exact.size() / 10000);
}

// The reduced-size condition changed between the header and the picture: the picture is checked
// against the routines its header chose, so planes sized for the other mode are refused, not overrun.
TEST(MpvPictureTest, PlanesAreCheckedForTheModeTheHeaderChose)
{
    vixtest::MpvLibrary lib(1);
    ASSERT_EQ(lib.result, 0u);
    const Made& m = made(kRecipes[0]);
    ASSERT_FALSE(m.stream.empty()) << m.log;
    for (auto [atHeader, atPicture] : {std::pair{0, 1}, std::pair{1, 0}})
    {
        SCOPED_TRACE(atHeader);
        MpvHandle* h = MPV_Create();
        Bytes copy = m.stream;
        SJ sj = SJMEM_Create(copy.data(), int32_t(copy.size()));
        MPV_SetCond(h, 10, atHeader);
        ASSERT_EQ(MPV_DecodePicAtrSj(h, sj), 0u);
        MpvPicAtr raw{};
        MPV_SetCond(h, 10, 0);
        MPV_GetPicAtr(h, &raw);
        MPV_SetCond(h, 10, atPicture);
        vixtest::MpvFrame fits, other; // planes for the header's mode and for the later one
        fits.allocate(raw.mbColumns, raw.mbRows, atHeader != 0);
        other.allocate(raw.mbColumns, raw.mbRows, atPicture != 0);
        MpvDecFrmParam p{};
        p.output = p.backward = other.desc();
        // Full-size planes would hold a reduced picture; the narrow ones must not take a full one.
        if (atHeader == 0)
        {
            EXPECT_EQ(MPV_DecodeFrm(h, sj, &p), uint32_t(MPV_ERR_OUTPUT));
        }
        p.output = p.backward = fits.desc();
        EXPECT_EQ(MPV_DecodeFrm(h, sj, &p), 0u);
        EXPECT_EQ(p.errors, 0);
        SJ_Destroy(sj);
        MPV_Destroy(h);
    }
}

} // namespace
