// Streams made by ffmpeg at test time, through the library's API with the MPEG-2 hooks installed:
// the headers carry what the encode asked for, every picture decodes without a counted error, and
// every picture matches ffmpeg's own decode in both coefficient kinds.
#include "tests/vix/mpeg2/support/M2vLibrary.h"
#include "tests/vix/mpeg2/support/M2vStreams.h"
#include "tests/vix/support/Ffmpeg.h"
#include "tools/vxm/MpvDriver.h"
#include "vix/mpeg/MpvLib.h"
#include "vix/mpeg2/M2vContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;
using vixtest::Made;
using vixtest::make;
using vixtest::Recipe;

struct PlaneMatch
{
    int peak = 0;
    double psnr = 99;
};

struct Decoded
{
    vixtest::MpvDriverStats stats;
    std::vector<Bytes> frames; // display order
    std::vector<int32_t> types;
    M2vContext context; // the extension's state after the stream
};

Decoded decode(const Bytes& stream, int32_t kind)
{
    Decoded d;
    MpvHandle* h = MPV_Create();
    if (!h) return d;
    vixtest::MpvDriverOptions o;
    o.kind = kind;
    o.m2v = 1;
    d.stats = vixtest::decodeStream(
        stream, o,
        [&](const vixtest::MpvFrame& f, int32_t w, int32_t hgt)
        {
            d.frames.emplace_back();
            f.appendTo(d.frames.back(), w, hgt);
            d.types.push_back(f.codingType);
        },
        h);
    d.context = *static_cast<M2vContext*>(h->m2v);
    MPV_Destroy(h);
    return d;
}

// Per plane over every frame.
std::vector<PlaneMatch> compareFrames(const Decoded& d, const Bytes& reference, int w, int h, int* compared)
{
    const size_t ys = size_t(w) * h, cs = size_t((w + 1) / 2) * ((h + 1) / 2), frame = ys + 2 * cs;
    std::vector<PlaneMatch> out(3);
    double sq[3] = {0, 0, 0};
    size_t n[3] = {0, 0, 0};
    *compared = 0;
    for (size_t f = 0; f < d.frames.size() && (f + 1) * frame <= reference.size(); ++f)
    {
        if (d.frames[f].size() != frame) continue;
        ++*compared;
        for (size_t i = 0; i < frame; ++i)
        {
            const int p = i < ys ? 0 : i < ys + cs ? 1 : 2;
            const int diff = std::abs(int(d.frames[f][i]) - int(reference[f * frame + i]));
            out[p].peak = std::max(out[p].peak, diff);
            sq[p] += double(diff) * diff;
            ++n[p];
        }
    }
    for (int p = 0; p < 3; ++p)
        if (n[p] && sq[p] > 0) out[p].psnr = 10 * std::log10(255.0 * 255.0 * double(n[p]) / sq[p]);
    return out;
}

// Decodes m in coefficient kind `kind`; no counted error, no clamped vector (a clean stream keeps
// its vectors inside), every frame within PSNR psnr of ffmpeg's decode and, at 55 dB, a peak of 4.
Decoded decodeAndCompare(const Made& m, const Recipe& r, int32_t kind, double psnr)
{
    Decoded d = decode(m.stream, kind);
    EXPECT_EQ(d.stats.errors, 0);
    EXPECT_EQ(d.context.totalPredictionErrors, 0);
    int compared = 0;
    for (const PlaneMatch& p : compareFrames(d, m.reference, r.width, r.height, &compared))
    {
        if (psnr >= 55)
        {
            EXPECT_LE(p.peak, 4);
        }
        EXPECT_GE(p.psnr, psnr);
    }
    EXPECT_EQ(compared, r.frames);
    return d;
}

const char* kIntraMatrix =
    "8,9,10,11,12,13,14,15,9,10,11,12,13,14,15,16,10,11,12,13,14,15,16,17,11,12,13,14,15,16,"
    "17,18,12,13,14,15,16,17,18,19,13,14,15,16,17,18,19,20,14,15,16,17,18,19,20,21,15,16,17,"
    "18,19,20,21,22";
const char* kInterMatrix =
    "16,17,18,19,20,21,22,23,17,18,19,20,21,22,23,24,18,19,20,21,22,23,24,25,19,20,21,22,23,"
    "24,25,26,20,21,22,23,24,25,26,27,21,22,23,24,25,26,27,28,22,23,24,25,26,27,28,29,23,24,"
    "25,26,27,28,29,30";

void checkStream(const vixtest::TempFolder& folder, const Recipe& r, int intraDcPrecision, bool interlaced)
{
    SCOPED_TRACE(r.name);
    const Made m = make(folder, r);
    ASSERT_FALSE(m.stream.empty()) << m.log;
    for (int32_t kind : {0, 2})
    {
        SCOPED_TRACE("kind " + std::to_string(kind));
        const Decoded d = decodeAndCompare(m, r, kind, 55);
        EXPECT_EQ(d.stats.result, 0);
        EXPECT_EQ(d.stats.pictures, r.frames);
        EXPECT_EQ(d.stats.width, r.width);
        EXPECT_EQ(d.stats.height, r.height);
        ASSERT_EQ(d.frames.size(), size_t(r.frames));
        const M2vContext& c = d.context;
        EXPECT_EQ(c.intraDcPrecision, intraDcPrecision);
        EXPECT_EQ(c.progressiveSequence, interlaced ? 0 : 1);
        EXPECT_EQ(c.chromaFormat, 1);
        if (interlaced)
        {
            EXPECT_EQ(c.topFieldFirst, 1);
            EXPECT_EQ(c.intraVlcFormat, 1);
            EXPECT_EQ(c.alternateScan, 1);
            EXPECT_EQ(c.qScaleType, 1);
            EXPECT_EQ(c.framePredFrameDct, 0);
        }
    }
}

TEST(M2vStreamTest, ProgressiveGopDecodesAndMatches)
{
    vixtest::M2vLibrary lib;
    ASSERT_EQ(lib.result, 0u);
    vixtest::TempFolder folder;
    checkStream(folder, {"cif", 352, 288, 13, {"-qscale:v", "3", "-g", "6", "-bf", "2"}}, 0, false);
    EXPECT_EQ(SJMEM_GetNumInUse(), 0);
}

TEST(M2vStreamTest, InterlacedToolsAndEveryDcPrecisionDecode)
{
    vixtest::M2vLibrary lib;
    ASSERT_EQ(lib.result, 0u);
    vixtest::TempFolder folder;
    for (int dc = 8; dc <= 11; ++dc)
        checkStream(folder,
                    {"il" + std::to_string(dc),
                     352,
                     288,
                     7,
                     {"-flags", "+ildct+ilme",       "-top", "1",     "-intra_vlc", "1",    "-alternate_scan",
                      "1",      "-non_linear_quant", "1",    "-qmax", "28",         "-b:v", "3M",
                      "-dc",    std::to_string(dc),  "-g",   "3",     "-bf",        "1"}},
                    dc - 8, true);
}

TEST(M2vStreamTest, CustomMatricesDecode)
{
    vixtest::M2vLibrary lib;
    ASSERT_EQ(lib.result, 0u);
    vixtest::TempFolder folder;
    checkStream(folder,
                {"matrices",
                 320,
                 240,
                 7,
                 {"-qscale:v", "3", "-g", "3", "-bf", "1", "-intra_matrix", kIntraMatrix, "-inter_matrix",
                  kInterMatrix}},
                0, false);
}

// Real content of every size class and coding tool: each frame within the bounds of ffmpeg's own
// decode on both coefficient kinds, no counted error, no clamped vector.
TEST(M2vStreamTest, RealContentMatchesFfmpeg)
{
    vixtest::M2vLibrary lib;
    ASSERT_EQ(lib.result, 0u);
    vixtest::TempFolder folder;
    const std::vector<std::string> interlaced = {"-flags", "+ildct+ilme", "-top", "1", "-b:v", "8M"};
    struct Case
    {
        Recipe recipe;
        double psnr;
    };
    const Case cases[] = {
        {{"pal", 720, 576, 16, {"-b:v", "6M", "-g", "15", "-bf", "2"}}, 55},
        {{"q1", 720, 576, 5, {"-qscale:v", "1", "-g", "15", "-bf", "2"}}, 55},
        {{"q31", 720, 576, 5, {"-qscale:v", "31", "-g", "15", "-bf", "2"}}, 55},
        {{"tools",
          720,
          576,
          5,
          {"-intra_vlc", "1", "-alternate_scan", "1", "-non_linear_quant", "1", "-qmax", "28", "-dc", "10",
           "-g", "15", "-bf", "2"}},
         55},
        {{"il576", 720, 576, 5, interlaced}, 55},
        // 720 lines code 736 in an interlaced sequence: vectors into rows 45-46 are not clamped.
        {{"il720", 1280, 720, 5, interlaced}, 55},
        {{"il1080", 1920, 1080, 4, interlaced}, 55},
        {{"qcif", 176, 144, 5, {"-qscale:v", "3", "-g", "15", "-bf", "2"}}, 55},
        {{"odd", 1000, 562, 4, {"-qscale:v", "3", "-g", "15", "-bf", "2"}}, 55},
        {{"tall", 128, 2880, 3, {"-qscale:v", "3", "-g", "15", "-bf", "1"}}, 55},
        // Long prediction chains (75 pictures after one I picture): the two transforms drift apart a little.
        {{"chain", 352, 288, 75, {"-qscale:v", "2", "-g", "300", "-bf", "0"}}, 48},
    };
    for (const Case& k : cases)
    {
        const Recipe& r = k.recipe;
        SCOPED_TRACE(r.name);
        const Made m = make(folder, r);
        ASSERT_FALSE(m.stream.empty()) << m.log;
        for (int32_t kind : {0, 2})
        {
            SCOPED_TRACE("kind " + std::to_string(kind));
            decodeAndCompare(m, r, kind, k.psnr);
        }
    }
}

TEST(M2vStreamTest, ChromaFormat422CountsItsErrorAndStaysInsideThePlanes)
{
    vixtest::M2vLibrary lib;
    ASSERT_EQ(lib.result, 0u);
    vixtest::TempFolder folder;
    const Made m = make(folder, {"c422", 176, 144, 3, {"-qscale:v", "4", "-g", "3", "-bf", "0"}, "yuv422p"});
    ASSERT_FALSE(m.stream.empty()) << m.log;
    MpvHandle* h = MPV_Create();
    ASSERT_NE(h, nullptr);
    Bytes copy(m.stream);
    SJ sj = SJMEM_Create(copy.data(), int32_t(copy.size()));
    EXPECT_EQ(MPV_DecodePicAtrSj(h, sj), uint32_t(-2)); // the chroma format
    const M2vContext* c = static_cast<M2vContext*>(h->m2v);
    EXPECT_EQ(c->chromaFormat, 1);
    EXPECT_EQ(c->totalHeaderErrors, 1);
    vixtest::MpvFrame frame;
    int pictures = 0;
    while (pictures < 3 && MPV_DecodePicAtrSj(h, sj) == 0 && SJ_GetNumData(sj, SJ_LIN_DATA) >= 4)
    {
        MpvPicAtr a{};
        MPV_GetPicAtr(h, &a);
        if (frame.y == nullptr) frame.allocate(a.mbColumns, a.mbRows, false);
        MpvDecFrmParam p{};
        p.output = frame.desc();
        p.forward = p.backward = frame.desc();
        EXPECT_EQ(MPV_DecodeFrm(h, sj, &p), 0u);
        EXPECT_GT(p.errors, 0); // read as 4:2:0, the blocks do not line up
        ++pictures;
        if (MPV_SkipToNextPic(h, sj) != 0) break;
    }
    EXPECT_GE(pictures, 1);
    SJ_Destroy(sj);
    MPV_Destroy(h);
}

// Streams that begin with slices (a capture joined mid-picture, a sequence header code with one bit
// flipped into a slice code, slices alone): their headerless slices are passed over and the stream
// ends instead of repeating a step that reads nothing. The joined capture resumes at its next
// sequence header; after the flipped code the orphan sequence extension is a header error, where the
// driver stops.
TEST(M2vStreamTest, SlicesBeforeAnyPictureHeaderArePassed)
{
    vixtest::M2vLibrary lib;
    vixtest::TempFolder folder;
    const Made m = make(folder, {"joined", 176, 144, 24, {"-qscale:v", "4", "-g", "12", "-bf", "2"}});
    ASSERT_FALSE(m.stream.empty()) << m.log;
    std::vector<size_t> codes; // offsets of start codes, by value
    std::vector<uint8_t> values;
    for (size_t i = 0; i + 3 < m.stream.size(); ++i)
        if (m.stream[i] == 0 && m.stream[i + 1] == 0 && m.stream[i + 2] == 1)
            codes.push_back(i), values.push_back(m.stream[i + 3]);
    auto nth = [&](uint8_t value, int n)
    {
        for (size_t k = 0; k < codes.size(); ++k)
            if (values[k] == value && n-- == 0) return codes[k];
        return size_t(0);
    };
    const size_t secondSequence = nth(0xB3, 1);
    ASSERT_GT(secondSequence, 0u);
    Bytes joined(m.stream.begin() + long(nth(0x02, 0)),
                 m.stream.end()); // from the first picture's second row
    Bytes flipped = m.stream;
    flipped[3] ^= 0x10; // 0xB3 becomes slice code 0xA3
    Bytes slicesOnly;
    for (size_t k = 0; k < codes.size(); ++k)
        if (values[k] >= 1 && values[k] <= 0xAF)
            slicesOnly.insert(slicesOnly.end(), m.stream.begin() + long(codes[k]),
                              m.stream.begin() + long(k + 1 < codes.size() ? codes[k + 1] : m.stream.size()));
    struct Case
    {
        const char* name;
        const Bytes* stream;
        int pictures;
    };
    for (const Case& c :
         {Case{"joined", &joined, 12}, Case{"flipped", &flipped, 0}, Case{"slices only", &slicesOnly, 0}})
    {
        const Decoded d = decode(*c.stream, 0);
        EXPECT_FALSE(d.stats.stalled) << c.name;
        EXPECT_EQ(d.stats.pictures, c.pictures) << c.name;
        EXPECT_EQ(int(d.frames.size()), c.pictures) << c.name;
    }
}

} // namespace
