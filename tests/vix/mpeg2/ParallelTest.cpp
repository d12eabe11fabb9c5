// test-options: tsan
// Slice groups on the library's workers: output byte-identical to the serial loop for 0, 1, 3 and 7
// workers on both routine tables and on reruns, and the same counts on damaged streams.
#include "tests/vix/mpeg2/support/M2vLibrary.h"
#include "tests/vix/mpeg2/support/M2vStreams.h"
#include "tools/vxm/MpvDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

using vixtest::Bytes;

constexpr uint32_t kPlain = CftFeature_Mmx | CftFeature_Sse | CftFeature_Sse2 | CftFeature_Avx2;

struct Output
{
    Bytes frames;
    vixtest::MpvDriverStats stats;
};

Output decode(const Bytes& stream, int32_t mask, int32_t conceal = 1)
{
    Output r;
    vixtest::MpvDriverOptions o;
    o.m2v = 1;
    o.workers = mask;
    o.conceal = conceal;
    r.frames = vixtest::decodeToBytes(stream, o, &r.stats);
    return r;
}

// The stream without the slices of rows first..last (slice start codes first + 1 .. last + 1).
Bytes withoutRows(const Bytes& s, int first, int last)
{
    Bytes out;
    bool dropping = false;
    for (size_t i = 0; i < s.size(); ++i)
    {
        if (i + 3 < s.size() && s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1)
            dropping = s[i + 3] >= first + 1 && s[i + 3] <= last + 1;
        if (!dropping) out.push_back(s[i]);
    }
    return out;
}

const vixtest::Made& stream()
{
    static vixtest::TempFolder folder;
    static const vixtest::Made m =
        vixtest::make(folder, {"gop", 720, 576, 8, {"-qscale:v", "4", "-g", "15", "-bf", "2"}});
    return m;
}

TEST(M2vParallelTest, WorkersGiveTheSerialOutput)
{
    const vixtest::Made& m = stream();
    ASSERT_FALSE(m.stream.empty()) << m.log;
    for (uint32_t features : {0u, kPlain})
    {
        SCOPED_TRACE(features);
        vixtest::M2vLibrary lib(8, features);
        ASSERT_EQ(lib.result, 0u);
        const Output serial = decode(m.stream, 0);
        EXPECT_EQ(serial.stats.pictures, 8);
        EXPECT_EQ(serial.stats.errors, 0);
        for (int32_t mask : {0x1, 0x7, 0x7F, 0x7F})
        {
            SCOPED_TRACE(mask);
            // Concealment off leaves the started ranges untracked: a finished picture is still whole.
            for (int32_t conceal : {1, 0})
            {
                const Output parallel = decode(m.stream, mask, conceal);
                EXPECT_EQ(parallel.stats.pictures, serial.stats.pictures);
                EXPECT_EQ(parallel.stats.errors, 0);
                EXPECT_TRUE(parallel.frames == serial.frames);
            }
        }
    }
}

TEST(M2vParallelTest, DamagedStreamsCountAsSerially)
{
    const vixtest::Made& m = stream();
    ASSERT_FALSE(m.stream.empty()) << m.log;
    vixtest::M2vLibrary lib(8);
    ASSERT_EQ(lib.result, 0u);
    // Rows 6 and 7 lost in every picture: one gap per picture between groups.
    const Bytes gaps = withoutRows(m.stream, 6, 7);
    // The last rows lost: the end of every picture is a gap.
    const Bytes tails = withoutRows(m.stream, 30, 35);
    // A gap inside a picture is concealed, not counted; a picture that ends early counts one error
    // (and the header after it is one more, where the driver stops).
    for (auto [s, errors] : {std::pair{&gaps, 0}, std::pair{&tails, 1}})
    {
        const Output serial = decode(*s, 0);
        EXPECT_EQ(serial.stats.errors, errors);
        for (int32_t mask : {0x1, 0x7F})
        {
            const Output parallel = decode(*s, mask);
            EXPECT_EQ(parallel.stats.pictures, serial.stats.pictures);
            EXPECT_EQ(parallel.stats.errors, serial.stats.errors);
            EXPECT_EQ(parallel.stats.resumed, serial.stats.resumed);
        }
    }
    // The first picture's spatial fill runs serially on both paths, so the first frame agrees.
    const Output serial = decode(gaps, 0), parallel = decode(gaps, 0x7F);
    const size_t frame = 720 * 576 * 3 / 2;
    ASSERT_GE(serial.frames.size(), frame);
    EXPECT_TRUE(std::equal(serial.frames.begin(), serial.frames.begin() + frame, parallel.frames.begin()));
}

// A picture of more rows than there are slice groups decodes every row (serially) with workers.
TEST(M2vParallelTest, TallPicturesDecodeEveryRowWithWorkers)
{
    vixtest::TempFolder folder;
    const vixtest::Made m =
        vixtest::make(folder, {"tall", 128, 2880, 3, {"-qscale:v", "3", "-g", "3", "-bf", "1"}});
    ASSERT_FALSE(m.stream.empty()) << m.log;
    vixtest::M2vLibrary lib(8);
    ASSERT_EQ(lib.result, 0u);
    const Output serial = decode(m.stream, 0), parallel = decode(m.stream, 0x7F);
    EXPECT_EQ(serial.stats.errors, 0);
    EXPECT_EQ(parallel.stats.errors, 0);
    EXPECT_EQ(parallel.stats.pictures, 3);
    // The serial decode of this stream matches ffmpeg's (the stream tests).
    EXPECT_TRUE(parallel.frames == serial.frames);
}

// A stopped handle decodes nothing more, with or without workers: no slice is read, no sample
// written, and the call returns.
TEST(M2vParallelTest, StopsOnBothPaths)
{
    const vixtest::Made& m = stream();
    ASSERT_FALSE(m.stream.empty()) << m.log;
    vixtest::M2vLibrary lib(8);
    ASSERT_EQ(lib.result, 0u);
    for (int32_t mask : {0, 0x7F})
    {
        SCOPED_TRACE(mask);
        MpvHandle* h = MPV_Create();
        ASSERT_NE(h, nullptr);
        MPV_SetCond(h, 13, mask);
        MPV_SetCond(h, 12, 0); // the first intra picture goes to the workers too
        Bytes copy(m.stream);
        SJ sj = SJMEM_Create(copy.data(), int32_t(copy.size()));
        ASSERT_EQ(MPV_DecodePicAtrSj(h, sj), 0u);
        MpvPicAtr a{};
        MPV_GetPicAtr(h, &a);
        vixtest::MpvFrame frame;
        frame.allocate(a.mbColumns, a.mbRows, false);
        MPV_StopDecode(h);
        MpvDecFrmParam p{};
        p.output = p.forward = p.backward = frame.desc();
        EXPECT_EQ(MPV_DecodeFrm(h, sj, &p), 0u);
        EXPECT_EQ(p.slices, 0);
        EXPECT_EQ(std::count(frame.y, frame.y + size_t(frame.yPitch) * frame.yRows, 0),
                  ptrdiff_t(frame.yPitch) * frame.yRows);
        SJ_Destroy(sj);
        MPV_Destroy(h);
    }
}

// Bytes damaged every 97 bytes, and two slices swapped in every picture: both paths decode what
// they reach without reading or writing outside the frames (sanitizer builds) and count errors.
// Their picture counts differ: the serial loop leaves a picture's slices after an out-of-order one
// in the stream, where the next header run meets them; the slice groups consume the whole picture.
TEST(M2vParallelTest, HeavilyDamagedStreamsDecodeOnBothPaths)
{
    const vixtest::Made& m = stream();
    ASSERT_FALSE(m.stream.empty()) << m.log;
    vixtest::M2vLibrary lib(8);
    ASSERT_EQ(lib.result, 0u);
    Bytes damaged = m.stream;
    for (size_t i = 200; i < damaged.size(); i += 97)
        damaged[i] ^= 0x5A;
    // Swap the start codes of rows 3 and 4: their slices arrive out of order.
    Bytes swapped = m.stream;
    for (size_t i = 0; i + 3 < swapped.size(); ++i)
        if (swapped[i] == 0 && swapped[i + 1] == 0 && swapped[i + 2] == 1 &&
            (swapped[i + 3] == 4 || swapped[i + 3] == 5))
            swapped[i + 3] = swapped[i + 3] == 4 ? 5 : 4;
    for (const Bytes* s : {&damaged, &swapped})
        for (int32_t conceal : {0, 3})
        {
            const Output serial = decode(*s, 0, conceal), parallel = decode(*s, 0x7F, conceal);
            EXPECT_GE(serial.stats.pictures, 1);
            EXPECT_GE(parallel.stats.pictures, 1);
            EXPECT_GT(serial.stats.errors, 0);
            // Groups are not compared for order: swapped rows are no error there.
            if (s == &damaged)
            {
                EXPECT_GT(parallel.stats.errors, 0);
            }
        }
}

} // namespace

namespace
{
// Slice payload bytes flipped (start codes left whole): the serial loop (which ends a picture at its
// first damaged slice and passes the rest) and the slice groups (which end only the damaged group)
// decode the same pictures, and every worker count gives the same bytes, run after run.
TEST(M2vParallelTest, DamagedSlicesGiveTheSamePicturesOnBothPathsAndTheSameBytesOnWorkers)
{
    static vixtest::TempFolder folder;
    static const vixtest::Made m =
        vixtest::make(folder, {"damaged", 352, 288, 50, {"-qscale:v", "4", "-g", "12", "-bf", "2"}});
    ASSERT_FALSE(m.stream.empty()) << m.log;
    Bytes damaged = m.stream;
    uint32_t seed = 12345;
    for (size_t i = 400; i + 4 < damaged.size(); i += 2500 + (seed = seed * 1103515245u + 12345u) % 3000)
        if (std::none_of(damaged.begin() + long(i) - 3, damaged.begin() + long(i) + 4,
                         [](uint8_t b) { return b <= 1; }))
            damaged[i] ^= uint8_t(1 + (seed >> 16) % 255);
    vixtest::M2vLibrary lib(8);
    ASSERT_EQ(lib.result, 0u);
    for (int32_t conceal : {0, 1, 3})
    {
        SCOPED_TRACE(conceal);
        const Output serial = decode(damaged, 0, conceal);
        EXPECT_FALSE(serial.stats.stalled);
        EXPECT_GE(serial.stats.pictures, 40);
        EXPECT_GT(serial.stats.errors, 0);
        const Output first = decode(damaged, 0x1, conceal);
        EXPECT_EQ(first.stats.pictures, serial.stats.pictures);
        for (int32_t mask : {0x7, 0x7F, 0x7F, 0x7})
        {
            SCOPED_TRACE(mask);
            const Output parallel = decode(damaged, mask, conceal);
            EXPECT_EQ(parallel.stats.pictures, serial.stats.pictures);
            EXPECT_EQ(parallel.stats.errors, first.stats.errors);
            EXPECT_TRUE(parallel.frames == first.frames);
        }
    }
}
// Interlaced pictures at one eighth of their size: field predictions write only their own
// macroblock's chroma sample, so the workers' rows never overlap and every worker count gives the
// serial bytes.
TEST(M2vParallelTest, ReducedInterlacedPicturesGiveTheSerialBytesOnWorkers)
{
    static vixtest::TempFolder folder;
    static const vixtest::Made m = vixtest::make(
        folder, {"interlaced",
                 720,
                 576,
                 12,
                 {"-qscale:v", "3", "-g", "12", "-bf", "2", "-flags", "+ildct+ilme", "-top", "1"}});
    ASSERT_FALSE(m.stream.empty()) << m.log;
    vixtest::M2vLibrary lib(8);
    ASSERT_EQ(lib.result, 0u);
    auto run = [&](int32_t mask)
    {
        Output r;
        vixtest::MpvDriverOptions o;
        o.m2v = 1;
        o.reduced = 1;
        o.workers = mask;
        r.frames = vixtest::decodeToBytes(m.stream, o, &r.stats);
        return r;
    };
    const Output serial = run(0);
    EXPECT_EQ(serial.stats.pictures, 12);
    EXPECT_EQ(serial.stats.errors, 0);
    for (int32_t mask : {0x1, 0x7, 0x7F, 0x7F, 0x7F})
    {
        const Output parallel = run(mask);
        EXPECT_EQ(parallel.stats.pictures, 12) << mask;
        EXPECT_TRUE(parallel.frames == serial.frames) << mask;
    }
}

} // namespace
