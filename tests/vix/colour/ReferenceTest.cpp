// The user-table conversions against the system's scaling library on frames made by ffmpeg.
#include "tests/vix/colour/support/Frames.h"
#include "tests/vix/support/Ffmpeg.h"

#include <gtest/gtest.h>

// The libswscale header declares plain C functions without a C++ guard, so the linkage has to be
// given here or the calls will not link.
extern "C"
{
#include <libswscale/swscale.h>
}

namespace
{

struct RawFrame
{
    int32_t w = 0, h = 0;
    std::vector<unsigned char> bytes; // Y, then Cb, then Cr, each plane packed
};

// Returns the first frame of a generated test pattern as raw 4:2:0 bytes. The interlaced variant
// goes through an MPEG-2 encode with interlaced DCT and motion estimation, then a decode. A failed
// ffmpeg run is recorded but does not stop the function, so the caller must check the byte count.
RawFrame makeFrame(const vixtest::TempFolder& folder, int32_t w, int32_t h, bool interlacedMpeg2)
{
    RawFrame f{w, h, {}};
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const std::string raw = (folder / "frame.yuv").string();
    if (interlacedMpeg2)
    {
        const std::string coded = (folder / "frame.m2v").string();
        auto encoded = vixtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v", "3",
                                           "-pix_fmt", "yuv420p", "-flags", "+ildct+ilme", "-c:v", "mpeg2video",
                                           "-b:v", "4M", coded});
        EXPECT_TRUE(encoded.ok()) << encoded.log;
        auto decoded = vixtest::runFfmpeg({"-i", coded, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", raw});
        EXPECT_TRUE(decoded.ok()) << decoded.log;
    }
    else
    {
        auto made = vixtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=1", "-frames:v", "1",
                                        "-f", "rawvideo", "-pix_fmt", "yuv420p", raw});
        EXPECT_TRUE(made.ok()) << made.log;
    }
    // Loaded into memory now because the next call in the same folder uses the same file name.
    f.bytes = vixtest::readFileBytes(raw);
    return f;
}

struct Comparison
{
    int worst = 0;
    double mean = 0;
};

// Converts the frame with both libraries and measures the difference per colour byte. The plane
// pointers are computed from the size alone, so f.bytes must already be known to hold the whole
// frame. Chroma sizes round up, as for odd frames.
Comparison compare(const RawFrame& f, bool fullRange)
{
    const int32_t w = f.w, h = f.h, cw = (w + 1) / 2, ch = (h + 1) / 2;
    uint8_t* y = const_cast<uint8_t*>(f.bytes.data());
    uint8_t* cb = y + size_t(w) * size_t(h);
    uint8_t* cr = cb + size_t(cw) * size_t(ch);

    std::vector<uint8_t> ours(size_t(w) * size_t(h) * 4), theirs(ours.size());
    CftSourceImage src{3, {{y, w, h, w}, {cb, cw, ch, cw}, {cr, cw, ch, cw}}};
    CftDestImage dst{1, {ours.data(), w, h, 4 * w}};
    const CftConvertParams params{};
    (fullRange ? CFT_Ycc420plnToArgb8888FullRange : CFT_Ycc420plnToArgb8888UserTable)(&src, &dst, &params);

    // Source and target sizes are equal, so nothing is scaled. BGRA is the byte order of a
    // little-endian ARGB word, which lets the two buffers be compared byte by byte.
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr,
                                     nullptr);
    EXPECT_NE(sws, nullptr);
    // The zeroed result would pass the limits, but the expectation above has already failed the
    // test.
    if (!sws) return {};
    const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
    // The source range follows fullRange while the RGB side is always full range. Brightness 0
    // with contrast and saturation at 1 << 16, which is 1.0 in 16.16 fixed point, leaves the
    // colours unadjusted.
    sws_setColorspaceDetails(sws, bt601, fullRange ? 1 : 0, bt601, 1, 0, 1 << 16, 1 << 16);
    const uint8_t* planes[3] = {y, cb, cr};
    const int strides[3] = {w, cw, cw};
    uint8_t* out[1] = {theirs.data()};
    const int outStride[1] = {4 * w};
    sws_scale(sws, planes, strides, 0, h, out, outStride);
    sws_freeContext(sws);

    Comparison c;
    double total = 0;
    for (size_t i = 0; i < ours.size(); ++i)
    {
        // Every fourth byte is alpha. It must be 255 and stays out of the statistics.
        if (i % 4 == 3)
        {
            EXPECT_EQ(ours[i], 255);
            continue;
        }
        const int d = std::abs(int(ours[i]) - int(theirs[i]));
        c.worst = std::max(c.worst, d);
        total += d;
    }
    // Three of every four bytes were counted: 640x360 gives 921600 bytes and a divisor of 691200.
    c.mean = total / (double(ours.size()) * 3 / 4);
    return c;
}

struct Reference : ::testing::Test
{
    static void SetUpTestSuite() { CFT_Initialize(); }
};

TEST_F(Reference, StudioAndFullRangeAgreeWithTheScalingLibrary)
{
    vixtest::TempFolder folder;
    ASSERT_TRUE(folder.valid());
    struct Source
    {
        const char* what;
        int32_t w, h;
        bool mpeg2;
    };
    for (const Source& s : {Source{"testsrc2 640x360", 640, 360, false}, Source{"interlaced MPEG-2 352x288", 352, 288, true}})
    {
        SCOPED_TRACE(s.what);
        const RawFrame f = makeFrame(folder, s.w, s.h, s.mpeg2);
        // Has to come before compare, which would otherwise read past a short buffer. For 640x360
        // this is 345600 bytes.
        ASSERT_EQ(f.bytes.size(), size_t(s.w) * size_t(s.h) * 3 / 2);
        // The same frame is read under both range assumptions; no separate full-range source is
        // needed, because both libraries are given the same interpretation.
        const Comparison studio = compare(f, false);
        EXPECT_LE(studio.worst, 3);
        EXPECT_LE(studio.mean, 1.0);
        const Comparison full = compare(f, true);
        EXPECT_LE(full.worst, 2); // measured: 2 on both sources
        EXPECT_LE(full.mean, 1.0);
        std::printf("%s: studio worst %d mean %.3f, full range worst %d mean %.3f\n", s.what, studio.worst,
                    studio.mean, full.worst, full.mean);
    }
}

} // namespace
