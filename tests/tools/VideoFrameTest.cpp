// A playing video's picture as swfframe draws it: the video picture movie
// (tests/fx/media/data/video/VideoFrameMovie.as) plays clip.vxm, written beside a copy of it, into a
// 176 x 144 Video at the stage's corner without smoothing, seeks to frame 14 and pauses there. The
// expected pixels are ffmpeg's decode of the same stream converted as the video fill converts planes
// (BT.601 video range; unsmoothed, each pixel takes the chroma of its 2 x 2 block).
#include "tests/kernel/StrictTest.h"
#include "tests/vix/support/Ffmpeg.h"
#include "tools/swfframe/PngImage.h"
#include "tools/vxm/VxmWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace
{

constexpr uint32_t Width = 176, Height = 144, Frames = 50;
constexpr uint32_t FrameBytes = Width * Height * 3 / 2;
constexpr uint32_t SoughtFrame = 14; // the movie's seek(0.5625) at 25 frames per second
constexpr int Tolerance = 12;
// The captures: the first frames while the stream opens, and one long after the pause.
constexpr unsigned long EarlyCaptures = 8, PausedCapture = 40;

using Rgb = std::array<int, 3>;

// Every pixel changes from one frame to the next: luma is a diagonal ramp moving 24 steps a frame,
// the chroma planes waves of about two samples moving across and down (a chroma sample out of place
// or a plane swapped moves channels by far more than the tolerance); ranges that no converted channel
// clamps, so neighbouring frames differ by more than 10 in some channel of every pixel.
const std::vector<std::string> StreamRecipe = {
    "-f",
    "lavfi",
    "-i",
    "color=c=black:size=176x144:rate=25:duration=2",
    "-vf",
    "format=yuv420p,geq=lum='68+mod(3*X+2*Y+24*N,112)':cb='128+30*sin(X*1.9+N/2)':cr='128+30*cos(Y*1.7+N/3)'",
    "-c:v",
    "mpeg1video",
    "-g",
    "12",
    "-bf",
    "2",
    "-q:v",
    "4",
    "-f",
    "mpeg1video"};

Rgb Bt601(int y, int u, int v)
{
    // The shader's arithmetic in single precision, written as a unit-range colour rounds.
    const float l = 1.164f * (float(y) / 255.0f - 16.0f / 255.0f);
    const float cb = float(u) / 255.0f - 128.0f / 255.0f;
    const float cr = float(v) / 255.0f - 128.0f / 255.0f;
    const float rgb[3] = {l + 1.596f * cr, l - 0.392f * cb - 0.813f * cr, l + 2.017f * cb};
    Rgb out;
    for (int i = 0; i < 3; ++i)
        out[i] = int(std::lround(std::clamp(rgb[i], 0.0f, 1.0f) * 255.0f));
    return out;
}

int Distance(const Rgb& a, const uint8_t* b)
{
    int d = 0;
    for (int i = 0; i < 3; ++i)
        d = std::max(d, std::abs(a[i] - int(b[i])));
    return d;
}

class VideoFrame : public testing::Test
{
protected:
    // One run for the suite: the stream, its decode, the movie beside its VXM and swfframe's pictures.
    static void SetUpTestSuite()
    {
        Run = new Captures();
        Captures& c = *Run;
        const vixtest::FfmpegResult made = vixtest::runFfmpeg(
            []
            {
                std::vector<std::string> args = StreamRecipe;
                args.push_back((Folder() / "clip.m1v").string());
                return args;
            }());
        if (!made.ok())
        {
            c.Failure = "ffmpeg could not make the stream: " + made.log;
            return;
        }
        vixtest::MoviePlan plan;
        plan.video =
            vixtest::VideoPlan{vixtest::readFileBytes(Folder() / "clip.m1v"), Width, Height, 25, 1, 1};
        const vixtest::Bytes clip = vixtest::writeMovie(plan).bytes;
        std::ofstream(Folder() / "clip.vxm", std::ios::binary)
            .write(reinterpret_cast<const char*>(clip.data()), std::streamsize(clip.size()));
        // Frames as the stream codes them: without passthrough ffmpeg repeats one to fill its clock.
        const vixtest::FfmpegResult decoded =
            vixtest::runFfmpeg({"-i", (Folder() / "clip.m1v").string(), "-fps_mode", "passthrough", "-f",
                                "rawvideo", "-pix_fmt", "yuv420p", (Folder() / "clip.yuv").string()});
        c.Planes = vixtest::readFileBytes(Folder() / "clip.yuv");
        if (!decoded.ok() || c.Planes.size() != size_t(FrameBytes) * Frames)
        {
            c.Failure = "ffmpeg's decode: " + std::to_string(c.Planes.size()) + " bytes; " + decoded.log;
            return;
        }
        std::filesystem::copy_file(std::string(LS_PROJECT_DIR) + "/tests/fx/media/data/video/videoframe.swf",
                                   Folder() / "videoframe.swf",
                                   std::filesystem::copy_options::overwrite_existing);
        std::string command = std::string(LS_SWFFRAME);
        auto capture = [&](unsigned long frame)
        { return (Folder() / ("frame" + std::to_string(frame) + ".png")).string(); };
        for (unsigned long f = 1; f <= EarlyCaptures; ++f)
            command += " --capture " + std::to_string(f) + ":" + capture(f);
        command += " --capture " + std::to_string(PausedCapture) + ":" + capture(PausedCapture);
        command += " " + (Folder() / "videoframe.swf").string() + " 2>&1";
        FILE* p = popen(command.c_str(), "r");
        if (!p)
        {
            c.Failure = "swfframe could not be started";
            return;
        }
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
            c.Log.append(buffer, n);
        const int status = pclose(p);
        c.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::string why;
        for (unsigned long f = 1; f <= EarlyCaptures; ++f)
            if (LsTools::RgbaImage image; LsTools::ReadPng(capture(f).c_str(), &image, &why))
                c.Early.push_back(image);
        if (!LsTools::ReadPng(capture(PausedCapture).c_str(), &c.Paused, &why)) c.Paused = {};
    }
    static void TearDownTestSuite()
    {
        delete Run;
        Run = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(Run->Failure.empty()) << Run->Failure;
        if (Run->Exit == 3 && Run->Log.find("no OpenGL") != std::string::npos)
            LS_SKIP_MISSING("no OpenGL 3.3 core context through EGL surfaceless here");
        ASSERT_EQ(Run->Exit, 0) << Run->Log;
        ASSERT_EQ(Run->Early.size(), EarlyCaptures) << Run->Log;
        ASSERT_EQ(Run->Paused.Width, 200u) << Run->Log;
        ASSERT_EQ(Run->Paused.Height, 160u);
    }

    // The pixel the shader makes of ffmpeg's frame at (x, y).
    static Rgb Expected(uint32_t frame, uint32_t x, uint32_t y)
    {
        const uint8_t* f = Run->Planes.data() + size_t(frame) * FrameBytes;
        const uint32_t chroma = (y / 2) * (Width / 2) + x / 2;
        return Bt601(f[y * Width + x], f[Width * Height + chroma], f[Width * Height * 5 / 4 + chroma]);
    }

    static bool InVideo(uint32_t x, uint32_t y) { return x < Width && y < Height; }

    struct Captures
    {
        std::string Failure, Log;
        int Exit = -1;
        std::vector<unsigned char> Planes; // ffmpeg's frames, yuv420p
        std::vector<LsTools::RgbaImage> Early;
        LsTools::RgbaImage Paused;
    };
    static const std::filesystem::path& Folder()
    {
        static vixtest::TempFolder folder;
        return folder.path();
    }
    static inline Captures* Run = nullptr;
};

// Before the first frame is decoded the Video shows video black; the stage around it keeps its colour.
TEST_F(VideoFrame, ShowsVideoBlackBeforeTheFirstFrame)
{
    const Rgb stage = {255, 255, 255};
    const LsTools::RgbaImage* first = nullptr;
    size_t index = 0;
    for (; index < Run->Early.size() && !first; ++index)
        if (Distance(stage, Run->Early[index].At(0, 0)) != 0) first = &Run->Early[index];
    ASSERT_NE(first, nullptr) << "the Video shows nothing in the first " << EarlyCaptures << " frames";
    SCOPED_TRACE(testing::Message() << "first drawn in frame " << index);
    uint64_t beyond = 0;
    for (uint32_t y = 0; y < first->Height; ++y)
        for (uint32_t x = 0; x < first->Width; ++x)
            beyond += Distance(InVideo(x, y) ? Rgb{0, 0, 0} : stage, first->At(x, y)) > Tolerance;
    EXPECT_EQ(beyond, 0u);
}

// The frame sought while playing stays after the pause, drawn 1:1: within the tolerance of ffmpeg's
// decode of it, and every pixel nearer to it than to the frames before and after it.
TEST_F(VideoFrame, ThePausedSeekShowsTheSoughtFrameAsTheShaderConvertsIt)
{
    const LsTools::RgbaImage& shown = Run->Paused;
    uint64_t beyond = 0, nearerNeighbour = 0, outside = 0;
    int largest = 0;
    for (uint32_t y = 0; y < shown.Height; ++y)
        for (uint32_t x = 0; x < shown.Width; ++x)
        {
            const uint8_t* got = shown.At(x, y);
            if (!InVideo(x, y))
            {
                outside += Distance({255, 255, 255}, got) != 0;
                continue;
            }
            const int d = Distance(Expected(SoughtFrame, x, y), got);
            largest = std::max(largest, d);
            beyond += d > Tolerance;
            for (uint32_t n : {SoughtFrame - 1, SoughtFrame + 1})
                nearerNeighbour += Distance(Expected(n, x, y), got) <= d;
        }
    EXPECT_EQ(outside, 0u) << "the Video covers pixels beyond its 176 x 144";
    EXPECT_EQ(beyond, 0u) << "largest channel difference " << largest;
    EXPECT_EQ(nearerNeighbour, 0u);
}

} // namespace
