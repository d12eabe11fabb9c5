// Real content: intra-only MPEG-1 streams made by ffmpeg at test time, decoded through the kernels
// with both output kinds and compared with ffmpeg's own decode of the same stream.
#include "tests/vix/kernels/support/IntraWalker.h"
#include "tests/vix/support/Ffmpeg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace
{

// Has ffmpeg encode three generated frames per recipe as MPEG-1 video, decodes the stream through
// IntraWalker once per output kind, and compares the planes with ffmpeg's raw output. A recipe
// supplies the source graph and quantiser that shape the stream, and compare reduces a pair of
// planes to its largest difference and PSNR. Later steps use what earlier ones produced, so fatal
// assertions end the test before a missing picture or a short reference would be read.
struct Recipe
{
    const char* name;
    const char* source; // lavfi graph
    const char* qscale;
    bool escapes; // the stream must hold escape codes
};

// Scales 2 and 31 lie near the bottom and at the top of MPEG-1's 1 to 31 range. Noise at a fine
// scale yields run and level pairs that have no code of their own and need an escape.
const Recipe recipes[] = {
    {"Cif_Q2", "testsrc=size=352x288:rate=25", "2", false},
    {"Cif_Q31", "testsrc=size=352x288:rate=25", "31", false},
    {"Qcif_Q2", "testsrc=size=176x144:rate=25", "2", false},
    {"Qcif_Q31", "testsrc=size=176x144:rate=25", "31", false},
    {"QcifNoise_Q2", "testsrc=size=176x144:rate=25,noise=alls=100:allf=t", "2", true},
};

struct PlaneError
{
    int peak = 0;
    double psnr = 0;
};

PlaneError compare(const uint8_t* ours, int pitch, const uint8_t* theirs, int width, int height)
{
    PlaneError e;
    double squared = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            // Our rows advance by the macroblock-aligned pitch while ffmpeg's are packed at the
            // visible width, so padding on the right is not compared.
            int d = int(ours[size_t(y) * pitch + x]) - theirs[size_t(y) * width + x];
            e.peak = std::max(e.peak, std::abs(d));
            squared += double(d) * d;
        }
    const double mse = squared / (double(width) * height);
    // Identical planes would divide by zero, so they report 99, which passes the 55 dB limit.
    e.psnr = mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
    return e;
}

// Printed by name: the default print of the record shows its pointers, which made the test's listed
// name change from build to build.
void PrintTo(const Recipe& recipe, std::ostream* out)
{
    *out << recipe.name;
}

class IntraStream : public testing::TestWithParam<Recipe>
{
};

TEST_P(IntraStream, BothKindsMatchFfmpegsDecode)
{
    const Recipe& recipe = GetParam();
    vixtest::TempFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string stream = (folder / "in.m1v").string(), raw = (folder / "out.yuv").string();
    // A group size of 1 and no B pictures leave only intra pictures. One thread and bitexact keep
    // the stream repeatable.
    vixtest::FfmpegResult made = vixtest::runFfmpeg(
        {"-f",         "lavfi", "-i",     recipe.source, "-frames:v", "3",          "-c:v",
         "mpeg1video", "-g",    "1",      "-bf",         "0",         "-qscale:v",  recipe.qscale,
         "-threads",   "1",     "-flags", "+bitexact",   "-f",        "mpeg1video", stream});
    ASSERT_TRUE(made.ok()) << made.log;
    // Passthrough neither repeats nor drops frames to fit a rate, which the check for exactly
    // three frames of raw data relies on.
    vixtest::FfmpegResult decoded =
        vixtest::runFfmpeg({"-threads", "1", "-flags", "+bitexact", "-i", stream, "-fps_mode", "passthrough",
                            "-f", "rawvideo", "-pix_fmt", "yuv420p", raw});
    ASSERT_TRUE(decoded.ok()) << decoded.log;
    const std::vector<uint8_t> bytes = vixtest::readFileBytes(stream);
    const std::vector<uint8_t> reference = vixtest::readFileBytes(raw);

    for (int kind : {1, 2})
    {
        SCOPED_TRACE(kind == 1 ? "float" : "16-bit");
        vixtest::IntraWalker walker(kind);
        vixtest::WalkResult r = walker.walk(bytes);
        ASSERT_EQ(r.problem, "");
        ASSERT_EQ(r.pictures.size(), 3u);
        EXPECT_EQ(r.errorFlags, 0);
        if (recipe.escapes)
        {
            EXPECT_GT(r.escapeBlocks, 0);
        }
        const int w = r.pictures[0].width, h = r.pictures[0].height;
        // 4:2:0 adds two quarter-size chroma planes to the luma: 352 * 288 * 3 / 2 = 152064 bytes.
        const size_t frame = size_t(w) * h * 3 / 2;
        ASSERT_EQ(reference.size(), frame * 3);
        EXPECT_EQ(r.macroblocks, 3 * ((w + 15) / 16) * ((h + 15) / 16));
        for (size_t f = 0; f < 3; ++f)
        {
            const vixtest::DecodedPicture& p = r.pictures[f];
            const uint8_t* ref = reference.data() + f * frame;
            const int mbw = (w + 15) / 16;
            // Cb follows the w * h luma bytes and Cr lies a quarter of that further on: offsets
            // 101376 and 126720 for 352x288.
            const PlaneError planes[3] = {
                compare(p.y.data(), mbw * 16, ref, w, h),
                compare(p.cb.data(), mbw * 8, ref + size_t(w) * h, w / 2, h / 2),
                compare(p.cr.data(), mbw * 8, ref + size_t(w) * h * 5 / 4, w / 2, h / 2)};
            for (int i = 0; i < 3; ++i)
            {
                EXPECT_LE(planes[i].peak, 2) << "frame " << f << " plane " << i;
                // Two inverse transforms may round differently, so small errors pass. 55 dB allows
                // a mean squared error of about 0.21, roughly one sample in five off by one.
                EXPECT_GE(planes[i].psnr, 55.0) << "frame " << f << " plane " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, IntraStream, testing::ValuesIn(recipes),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
