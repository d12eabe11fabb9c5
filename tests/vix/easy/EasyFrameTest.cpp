// Frame copies: the size checks with pitches, pitched planes that stay inside their rows, ARGB as the
// colour converter makes it from the decoder's own planes.
#include "tests/vix/easy/EasyRig.h"
#include "vix/colour/Cft.h"

#include <gtest/gtest.h>

namespace
{

using namespace vixtest;

// Chroma is half the size in both directions. A frame takes 25344 + 2 * 6336 = 38016 bytes, and
// expectedPlanes() holds frames of that size back to back as Y, U, V.
constexpr int32_t W = 176, H = 144, CW = 88, CH = 72;
constexpr size_t FrameBytes = size_t(W) * H + 2 * size_t(CW) * CH;

// A plane of rows at a pitch, with guard bytes after it.
struct Plane
{
    // The last row needs only its width, not a full pitch: 144 rows of 176 bytes at pitch 200 take
    // 200 * 143 + 176 = 28776 bytes. shortBy lowers the stated size below that. Members are
    // initialised in declaration order, so size must stay declared before bytes, which uses it.
    Plane(int32_t pitch, int32_t rows, int32_t width, int32_t shortBy = 0)
        : pitch(pitch), size(uint32_t(pitch) * uint32_t(rows - 1) + uint32_t(width) - uint32_t(shortBy)),
          bytes(size + 64, 0xA5)
    {
    }
    // States the size without the 64 guard bytes. The entry points into this object, which must
    // outlive it.
    VixMvYuvBuffer entry() { return {bytes.data(), size, uint32_t(pitch)}; }
    int32_t pitch;
    uint32_t size;
    std::vector<uint8_t> bytes;
};

class EasyFrames : public ::testing::Test
{
protected:
    // The MPEG library's own run needs the library to itself: before any player exists.
    static void SetUpTestSuite() { expectedPlanes(); }
    // Gives every test a new player on a clock that moves only when the test moves it. The player
    // receives pointers to the timer and the movie bytes; both are members of the fixture and so
    // still exist when TearDown destroys the player.
    void SetUp() override
    {
        movie = makeMovie({true, false, false, false, false, 12000});
        VixMv::InitializeFrameARGB32(0);
        int32_t err;
        p = VixMvEasyPlayer::Create(lib.allocator(), nullptr, &timer, nullptr, &err);
        p->SetFramePoolWorkCallback(poolAlloc, poolFree, nullptr);
        p->SetData(movie.movie.bytes.data(), int64_t(movie.movie.bytes.size()), &err);
        p->Start(&err);
    }
    void TearDown() override
    {
        int32_t err;
        p->Destroy(&err);
    }
    // Steps until a frame is due.
    bool due()
    {
        int32_t err;
        // At most 4000 steps of 4 ms, or 16 seconds of manual time, so a player that never
        // delivers fails the test instead of hanging it.
        for (int i = 0; i < 4000; ++i)
        {
            p->ExecuteDecode(&err);
            p->ExecuteDecodeThread(&err);
            p->Update(&err);
            if (p->IsNextFrameOnTime(&err)) return true;
            // Time advances only while no frame is due, so on success the clock still stands at
            // the moment the frame became due.
            timer.ms += 4;
        }
        return false;
    }
    EasyLibrary lib;
    ManualTimer timer;
    TestMovie movie;
    VixMvEasyPlayer* p = nullptr;
};

TEST_F(EasyFrames, ShortBuffersAreRefusedAndPitchedCopiesStayInTheirRows)
{
    ErrorRecorder errors;
    const std::vector<uint8_t>& expected = expectedPlanes();
    int32_t err;
    ASSERT_TRUE(due());
    std::vector<uint8_t> argb(size_t(W) * 4 * H);
    VixMvFrameInfo info;
    // The buffer really has room for 176 * 4 * 144 = 101376 bytes; only the stated size is one too
    // small, so the refusal must come from the size check.
    EXPECT_EQ(p->CopyFrameARGB32(argb.data(), W * 4, uint32_t(argb.size() - 1), &info, &err), 0);
    EXPECT_EQ(err, -1);
    EXPECT_TRUE(errors.sawCoded("E09012805M:ARGB buffer is too small."));
    // A plane one row short, at its pitch.
    struct Case
    {
        // The shortages are in bytes, and cShort applies to U and V alike. A yShort of W at pitch
        // W leaves 143 of the 144 rows.
        int32_t yPitch, cPitch, yShort, cShort;
        bool ok;
    } cases[] = {
        {W, CW, W, 0, false},           // Y one row short
        {W + 24, CW + 12, 0, 1, false}, // U and V one byte short of their last row
        {W - 1, CW, 0, 0, false},       // pitch below the row
        {W + 24, CW + 12, 0, 0, true},  // exactly enough, rows apart
        {W, CW, 0, 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.yPitch * 100 + c.cShort);
        // Waits for a due frame in every case, so a result of 0 is down to the buffers and not to
        // the timing.
        ASSERT_TRUE(due());
        Plane y(c.yPitch, H, W, c.yShort), u(c.cPitch, CH, CW, c.cShort), v(c.cPitch, CH, CW, c.cShort);
        VixMvYuvBuffers b{};
        b.Planes[0] = y.entry();
        b.Planes[1] = u.entry();
        b.Planes[2] = v.entry();
        // Drops earlier messages, which could otherwise satisfy the check for this case.
        errors.clear();
        ASSERT_EQ(p->CopyFrameYUV(&b, &info, &err), c.ok ? 1 : 0);
        if (!c.ok)
        {
            EXPECT_TRUE(errors.sawCoded("E09012801M:Yuv buffers is too small."));
            continue;
        }
        // Must hold before the next line: a negative number cast to size_t would point far outside
        // the expected planes.
        ASSERT_GE(info.FrameNumber, 0);
        const uint8_t* want = expected.data() + size_t(info.FrameNumber) * FrameBytes;
        // An ASSERT inside the lambda leaves only the lambda, so a bad Y plane does not stop U and
        // V from being checked.
        auto check = [&](const Plane& plane, int32_t width, int32_t rows, const uint8_t* from)
        {
            for (int32_t r = 0; r < rows; ++r)
            {
                ASSERT_EQ(0, std::memcmp(plane.bytes.data() + size_t(r) * size_t(plane.pitch),
                                         from + size_t(r) * size_t(width), size_t(width)))
                    << r;
                // The gap between rows must keep its 0xA5. The last row is left out because the
                // stated size ends at its width; the loop over the guard bytes covers what
                // follows.
                for (int32_t x = width; x < plane.pitch && r + 1 < rows; ++x)
                    ASSERT_EQ(plane.bytes[size_t(r) * size_t(plane.pitch) + size_t(x)], 0xA5);
            }
            for (size_t i = plane.size; i < plane.bytes.size(); ++i)
                ASSERT_EQ(plane.bytes[i], 0xA5);
        };
        check(y, W, H, want);
        check(u, CW, CH, want + size_t(W) * H);
        check(v, CW, CH, want + size_t(W) * H + size_t(CW) * CH);
        EXPECT_EQ(b.Planes[3].Buffer, nullptr); // no alpha in the movie
    }
}

TEST_F(EasyFrames, ArgbIsTheConverterOverTheDecodedPlanes)
{
    const std::vector<uint8_t>& expected = expectedPlanes();
    int32_t err;
    // A tight pitch of 704 and one with 12 spare bytes per row.
    for (int32_t pitch : {W * 4, W * 4 + 12})
    {
        ASSERT_TRUE(due());
        const uint32_t size = uint32_t(pitch) * (H - 1) + W * 4;
        // Both buffers start as 0xA5 and are compared whole, so a byte that the player writes in a
        // row gap or past the end, and the direct conversion does not, shows as a difference.
        std::vector<uint8_t> argb(size + 32, 0xA5);
        VixMvFrameInfo info;
        ASSERT_EQ(p->CopyFrameARGB32(argb.data(), pitch, size, &info, &err), 1);
        EXPECT_EQ(info.Buffer, argb.data());
        EXPECT_EQ(info.Pitch, pitch);
        // Cuts the frame the player reported out of the expected planes, so the test does not
        // depend on which frame was due.
        std::vector<uint8_t> planes(expected.begin() + long(size_t(info.FrameNumber) * FrameBytes),
                                    expected.begin() + long(size_t(info.FrameNumber + 1) * FrameBytes));
        CftSourceImage src{3,
                           {{planes.data(), W, H, W},
                            {planes.data() + W * H, CW, CH, CW},
                            {planes.data() + W * H + CW * CH, CW, CH, CW}}};
        std::vector<uint8_t> want(size + 32, 0xA5);
        const CftDestImage dst{1, {want.data(), W, H, pitch}};
        CftConvertParams params{};
        CFT_Ycc420plnToArgb8888UserTable(&src, &dst, &params);
        EXPECT_TRUE(argb == want) << pitch;
    }
}

// A frame the caller holds (GetFrame) converts as a copy would: ARGB through the colour converter over
// the decoder's planes, YUV as the planes themselves; short buffers are refused.
TEST_F(EasyFrames, HeldFramesConvertLikeCopies)
{
    const std::vector<uint8_t>& expected = expectedPlanes();
    int32_t err;
    for (int32_t pitch : {W * 4, W * 4 + 12})
    {
        ASSERT_TRUE(due());
        VixMvYuvBuffers held{};
        VixMvFrameInfo info;
        // The held planes feed all the conversions below, so the frame is released only at the end
        // of the round.
        ASSERT_EQ(p->GetFrame(&held, &info, nullptr, &err), 1);
        const uint8_t* want = expected.data() + size_t(info.FrameNumber) * FrameBytes;

        const uint32_t size = uint32_t(pitch) * (H - 1) + W * 4;
        std::vector<uint8_t> argb(size + 32, 0xA5), converted(size + 32, 0xA5);
        // The refused call comes first, and the accepted one then uses the same buffer, so the
        // pair differs by a single byte of stated size.
        EXPECT_EQ(p->ConvertFrameToARGB32(argb.data(), pitch, size - 1, &held, &info, nullptr, &err), 0);
        EXPECT_EQ(err, -1);
        ASSERT_EQ(p->ConvertFrameToARGB32(argb.data(), pitch, size, &held, &info, nullptr, &err), 1);
        // The casts are needed because the image struct takes non-const pointers. Y, U and V start
        // at 0, 25344 and 31680 within the frame.
        CftSourceImage src{3,
                           {{const_cast<uint8_t*>(want), W, H, W},
                            {const_cast<uint8_t*>(want) + W * H, CW, CH, CW},
                            {const_cast<uint8_t*>(want) + W * H + CW * CH, CW, CH, CW}}};
        const CftDestImage dst{1, {converted.data(), W, H, pitch}};
        CftConvertParams params{};
        CFT_Ycc420plnToArgb8888UserTable(&src, &dst, &params);
        EXPECT_TRUE(argb == converted) << pitch;

        // Each plane gets a pitch of its own (192, 96 and 88), so mixing them up would shift the
        // rows. shortV lacks one byte, which must be enough to refuse the call although Y and U
        // fit.
        Plane y(W + 16, H, W), u(CW + 8, CH, CW), v(CW, CH, CW), shortV(CW, CH, CW, 1);
        VixMvYuvBuffers out{{y.entry(), u.entry(), shortV.entry(), {}}};
        EXPECT_EQ(p->ConvertFrameToYUV(&out, &held, nullptr, &err), 0);
        out.Planes[2] = v.entry();
        // Starts with a non-null pointer, so the null found afterwards proves that the call reset
        // it.
        out.Planes[3] = {y.bytes.data(), 1, 1}; // no alpha in the movie: cleared
        ASSERT_EQ(p->ConvertFrameToYUV(&out, &held, nullptr, &err), 1);
        EXPECT_EQ(out.Planes[3].Buffer, nullptr);
        // Collects all row comparisons into one flag, so a mismatch gives one failure per pitch
        // instead of one per row.
        bool same = true;
        for (int32_t r = 0; r < H; ++r)
            same = same && std::equal(want + r * W, want + (r + 1) * W, y.bytes.begin() + r * y.pitch);
        for (int32_t r = 0; r < CH; ++r)
        {
            same = same && std::equal(want + W * H + r * CW, want + W * H + (r + 1) * CW,
                                      u.bytes.begin() + r * u.pitch);
            same = same && std::equal(want + W * H + CW * CH + r * CW, want + W * H + CW * CH + (r + 1) * CW,
                                      v.bytes.begin() + r * v.pitch);
        }
        EXPECT_TRUE(same) << pitch;
        EXPECT_EQ(y.bytes[y.size], 0xA5); // nothing past the last row
        p->ReleaseFrame(&info, &err);
    }
}

} // namespace
