// Scripted movies on the GPU path: as3run --gpu gives bitmap draws real pixels, and swfframe's
// renderer draws each frame as the movie's scripts left it, reading the files the movie loads from
// its folder. Both run the gl device over EGL surfaceless (llvmpipe here) and are skipped where there
// is none.
#include "ScriptBlocks.h"

#include "tests/fx/as3/support/AbcAssembler.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/kernel/StrictTest.h"
#include "tools/swfframe/SwfFrameRenderer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using LsTest::AbcAssembler;
using LsTest::AbcBytes;
using LsTest::MovieFrame;

namespace
{

// s = new Shape(); s.graphics.beginFill(color); s.graphics.drawRect(0, 0, w, h); s.graphics.endFill(),
// s in local 1.
void FilledShape(AbcAssembler& a, AbcBytes& code, int32_t color, uint8_t w, uint8_t h)
{
    const uint32_t shape = a.PublicName("Shape", "flash.display");
    const uint32_t graphics = a.PublicName("graphics");
    code.U8(0x5d).U30(shape).U8(0x4a).U30(shape).U30(0).U8(0xd5); // findpropstrict, constructprop, setlocal1
    code.U8(0xd1).U8(0x66).U30(graphics).U8(0x2d).U30(a.Int(color)); // getlocal1, getproperty, pushint
    code.U8(0x4f).U30(a.PublicName("beginFill")).U30(1);
    code.U8(0xd1).U8(0x66).U30(graphics);
    code.U8(0x24).U8(0).U8(0x24).U8(0).U8(0x25).U30(w).U8(0x25).U30(h); // pushbyte 0, 0, pushshort w, h
    code.U8(0x4f).U30(a.PublicName("drawRect")).U30(4);
    code.U8(0xd1).U8(0x66).U30(graphics).U8(0x4f).U30(a.PublicName("endFill")).U30(0);
}

// A main class that draws a blue 8 x 4 shape into an opaque black 8 x 8 bitmap and traces the
// pixels at (4, 2), inside the shape, and (4, 6), below it.
std::vector<uint8_t> BitmapDrawMovie(uint32_t width, uint32_t height)
{
    auto block = LsTest::ConstructorClassBlock(
        "Main",
        [](AbcAssembler& a, AbcBytes& code, LsTest::AbcTraits&)
        {
            FilledShape(a, code, 0x3366CC, 8, 4);
            const uint32_t bitmap = a.PublicName("BitmapData", "flash.display");
            code.U8(0x5d).U30(bitmap).U8(0x24).U8(8).U8(0x24).U8(8).U8(0x27).U8(0x24).U8(0); // 8, 8, false, 0
            code.U8(0x4a).U30(bitmap).U30(4).U8(0xd6);                                       // setlocal2
            code.U8(0xd2).U8(0xd1).U8(0x4f).U30(a.PublicName("draw")).U30(1);                // bitmap.draw(s)
            const uint32_t trace = a.PublicName("trace");
            for (uint8_t y : {2, 6})
            {
                // trace(bitmap.getPixel32(4, y).toString(16))
                code.U8(0x5d).U30(trace).U8(0xd2).U8(0x24).U8(4).U8(0x24).U8(y);
                code.U8(0x46).U30(a.PublicName("getPixel32")).U30(2);
                code.U8(0x24).U8(16).U8(0x46).U30(a.PublicName("toString")).U30(1);
                code.U8(0x4f).U30(trace).U30(1);
            }
        },
        6, 3);
    return LsTest::ScriptMovie({MovieFrame{{block}, "Main"}}, "FWS", width, height);
}

// A main class that adds a green shape over the top half of its 100 x 100 stage; with moving, an
// enterFrame listener moves the main timeline 20 pixels right on every frame.
std::vector<uint8_t> ShapeOnStageMovie(bool moving = false)
{
    auto block = LsTest::ConstructorClassBlock(
        "Main",
        [moving](AbcAssembler& a, AbcBytes& code, LsTest::AbcTraits& traits)
        {
            FilledShape(a, code, 0x00CC44, moving ? 20 : 100, 50);
            code.U8(0xd0).U8(0xd1).U8(0x4f).U30(a.PublicName("addChild")).U30(1); // this.addChild(s)
            if (!moving) return;
            // onFrame(e): this.x += 20
            const uint32_t x = a.PublicName("x");
            AbcBytes step;
            step.U8(0xd0).U8(0x30).U8(0xd0).U8(0xd0).U8(0x66).U30(x).U8(0x24).U8(20).U8(0xa0).U8(0x61).U30(x);
            step.U8(0x47);
            LsTest::ListenEveryFrame(a, code, traits, step, 3);
        },
        6, 2);
    return LsTest::ScriptMovie({MovieFrame{{block}, "Main"}}, "FWS", 100, 100);
}

class GpuRunTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        const char* base = std::getenv("TMPDIR");
        Folder = std::string(base && *base ? base : "/tmp") + "/ls-gpurun-XXXXXX";
        ASSERT_NE(mkdtemp(Folder.data()), nullptr);
    }
    void TearDown() override
    {
        for (const std::string& f : Files)
            std::remove(f.c_str());
        rmdir(Folder.c_str());
        KernelFixture::TearDown();
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::string path = Folder + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        Files.push_back(path);
        return path;
    }
    // as3run's standard output and exit status.
    static std::pair<std::string, int> As3run(const std::string& arguments)
    {
        const std::string command = std::string(LS_AS3RUN) + " " + arguments + " 2>/dev/null";
        std::string out;
        FILE* p = popen(command.c_str(), "r");
        if (!p) return {out, -1};
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
            out.append(buffer, n);
        const int status = pclose(p);
        return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }

    std::string Folder;
    std::vector<std::string> Files;
};

} // namespace

TEST_F(GpuRunTest, As3runWithGpuDrawsIntoBitmapsTheSameOnEveryRun)
{
    // Stage sizes change within one run, the device following each movie's stage; an empty stage
    // still plays, on a device of one pixel.
    const std::string files = Write("small.swf", BitmapDrawMovie(64, 48)) + " " +
                              Write("large.swf", BitmapDrawMovie(320, 240)) + " " +
                              Write("empty.swf", BitmapDrawMovie(0, 0));
    const auto [gpu, gpuExit] = As3run("--gpu " + files);
    if (gpuExit == 2) LS_SKIP_MISSING("no OpenGL 3.3 core context through EGL surfaceless here");
    EXPECT_EQ(gpuExit, 0);
    EXPECT_EQ(gpu, "ff3366cc\nff000000\nff3366cc\nff000000\nff3366cc\nff000000\n");
    EXPECT_EQ(As3run("--gpu " + files), std::make_pair(gpu, gpuExit));
    // Without it the draw has no device to run on and leaves the bitmap as it was.
    std::string unchanged;
    for (int i = 0; i < 6; ++i)
        unchanged += "ff000000\n";
    EXPECT_EQ(As3run(files), std::make_pair(unchanged, 0));
}

TEST_F(GpuRunTest, SwfFrameRendererDrawsWhatTheMainClassAddsToTheStage)
{
    const std::vector<uint8_t> swf = ShapeOnStageMovie();
    const std::string path = Write("stage.swf", swf);
    // One renderer at a time: each has a device of its own on this thread.
    auto draw = [&](LsTools::RgbaImage* out)
    {
        LsTools::SwfFrameRenderer renderer;
        std::string why;
        if (!renderer.Open(swf, &why, 0, 0, path))
        {
            if (why == "no OpenGL 3.3 core device") LS_SKIP_MISSING("no OpenGL 3.3 core context here");
            FAIL() << why;
        }
        EXPECT_EQ(renderer.Width, 100u);
        EXPECT_EQ(renderer.Height, 100u);
        EXPECT_NE(renderer.GetHAL(), nullptr);
        ASSERT_TRUE(renderer.Frame());
        *out = renderer.ReadBack();
    };
    LsTools::RgbaImage got;
    draw(&got);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(got.Width, 100u);
    ASSERT_EQ(got.Height, 100u);
    const uint8_t green[] = {0x00, 0xCC, 0x44};
    auto isGreen = [&](uint32_t x, uint32_t y)
    {
        const uint8_t* p = got.At(x, y);
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(p[c]) - int(green[c])) > 2) return false;
        return true;
    };
    for (const auto& [x, y] : {std::pair{2u, 2u}, {50u, 25u}, {97u, 47u}})
        EXPECT_TRUE(isGreen(x, y)) << x << ", " << y;
    for (const auto& [x, y] : {std::pair{2u, 53u}, {50u, 75u}, {97u, 97u}})
        EXPECT_FALSE(isGreen(x, y)) << x << ", " << y;
    // Drawn again, the frame is the same to the byte.
    LsTools::RgbaImage again;
    draw(&again);
    EXPECT_EQ(again.Pixels, got.Pixels);
}

TEST_F(GpuRunTest, SwfFrameRendererReadsTheFilesBesideTheMovieItWasGiven)
{
    // avm2/loader_image: the movie loads test.png from its folder and shows it at the top left.
    const std::string folder = std::string(LS_CONFORMANCE_DIR) + "/avm2/loader_image";
    std::ifstream in(folder + "/test.swf", std::ios::binary);
    const std::vector<uint8_t> swf{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    LsTools::RgbaImage expected;
    std::string why;
    if (swf.empty() || !LsTools::ReadPng((folder + "/output.expected.png").c_str(), &expected, &why))
        LS_SKIP_MISSING("conformance movie avm2/loader_image missing");
    // Given the path, the image is found; given the bytes alone, it is looked for in the current
    // folder (the test's), where it is not.
    for (const bool withPath : {true, false})
    {
        SCOPED_TRACE(withPath ? "with the path" : "bytes only");
        LsTools::SwfFrameRenderer renderer;
        const bool opened =
            withPath ? renderer.Open(swf, &why, 0, 0, folder + "/test.swf") : renderer.Open(swf, &why);
        if (!opened)
        {
            if (why == "no OpenGL 3.3 core device") LS_SKIP_MISSING("no OpenGL 3.3 core context here");
            FAIL() << why;
        }
        ASSERT_TRUE(renderer.Frame());
        const LsTools::ImageDifference d = LsTools::CompareImages(renderer.ReadBack(), expected, 8);
        ASSERT_TRUE(d.SameSize);
        if (withPath)
            EXPECT_LE(d.Outliers * 200, d.Pixels);
        else
            EXPECT_GT(d.Outliers * 200, d.Pixels);
    }
}

TEST_F(GpuRunTest, SwfFrameRendererDrawsEachFrameAsItsScriptsLeftIt)
{
    // The 20-pixel shape moves 20 pixels right on each enterFrame: between frames 1 and 3 it has moved
    // by 40, whichever frame its first move came on.
    const std::vector<uint8_t> swf = ShapeOnStageMovie(true);
    LsTools::SwfFrameRenderer renderer;
    std::string why;
    if (!renderer.Open(swf, &why))
    {
        if (why == "no OpenGL 3.3 core device") LS_SKIP_MISSING("no OpenGL 3.3 core context here");
        FAIL() << why;
    }
    // The first green column of the top row, or -1.
    auto left = [](const LsTools::RgbaImage& image)
    {
        for (uint32_t x = 0; x < image.Width; ++x)
            if (image.At(x, 2)[1] > 0xA0 && image.At(x, 2)[0] < 0x40) return int(x);
        return -1;
    };
    ASSERT_TRUE(renderer.Frame());
    const int first = left(renderer.ReadBack());
    ASSERT_GE(first, 0);
    ASSERT_TRUE(renderer.Frame());
    ASSERT_TRUE(renderer.Frame());
    EXPECT_EQ(left(renderer.ReadBack()), first + 40);
}

TEST_F(GpuRunTest, SwfFrameRendererReplaysRecordedInputBetweenFrames)
{
    // visual/focus_highlight/focus_highlight_avm2_button_bounds: a Tab, then a wait, gives its button
    // the focus and a yellow highlight by the frame after.
    const std::string folder =
        std::string(LS_CONFORMANCE_DIR) + "/visual/focus_highlight/focus_highlight_avm2_button_bounds";
    std::ifstream in(folder + "/test.swf", std::ios::binary);
    const std::vector<uint8_t> swf{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<Lodestone::Fx::AS3::InputEntry> input;
    std::string why;
    if (swf.empty() || !Lodestone::Fx::AS3::ReadInputScript((folder + "/input.json").c_str(), input, why))
        LS_SKIP_MISSING(
            "conformance movie visual/focus_highlight/focus_highlight_avm2_button_bounds missing");
    auto yellow = [](const LsTools::RgbaImage& image)
    {
        size_t n = 0;
        for (uint32_t y = 0; y < image.Height; ++y)
            for (uint32_t x = 0; x < image.Width; ++x)
                n += image.At(x, y)[0] > 0xC0 && image.At(x, y)[1] > 0xC0 && image.At(x, y)[2] < 0x40;
        return n;
    };
    for (const bool replayed : {true, false})
    {
        SCOPED_TRACE(replayed ? "with the input" : "without");
        LsTools::SwfFrameRenderer renderer;
        if (!renderer.Open(swf, &why, 0, 0, folder + "/test.swf", replayed ? &input : nullptr))
        {
            if (why == "no OpenGL 3.3 core device") LS_SKIP_MISSING("no OpenGL 3.3 core context here");
            FAIL() << why;
        }
        ASSERT_TRUE(renderer.Frame());
        ASSERT_TRUE(renderer.Frame());
        if (replayed)
            EXPECT_GT(yellow(renderer.ReadBack()), 20u);
        else
            EXPECT_EQ(yellow(renderer.ReadBack()), 0u);
    }
}
