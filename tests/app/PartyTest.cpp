// The party test movie played by the real program on a real X server, driven as a person drives it:
// keys and the pointer through xdotool, the window closed as a desktop closes it. Its frames are read
// back from the server and compared with the expected ones beside the movie, its trace lines with the
// expected trace. LS_PARTY_UPDATE=1 writes the frames and the trace of this run there instead (look
// at them before committing them).
// test-options: lock=xvfb
#include "tests/app/ProgramRunner.h"
#include "tests/kernel/StrictTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/XWindow.h"

namespace fs = std::filesystem;

namespace
{

using LsTest::ReadFile;
using LsTest::Spawn;
using LsTest::WaitFor;
using LsTest::WaitForText;

const fs::path kData = LS_PARTY_DATA;

// Our stated rule for window frames: at most 0.5% of the pixels differ by more than 8 in a channel.
constexpr int kTolerance = 8;

bool Updating()
{
    const char* v = std::getenv("LS_PARTY_UPDATE");
    return v && std::string(v) == "1";
}

std::string TraceLines(const std::string& log)
{
    std::istringstream in(log);
    std::string line, lines;
    while (std::getline(in, line))
        if (line.rfind("party: ", 0) == 0) lines += line + "\n";
    return lines;
}

class Party : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!fs::exists("/usr/bin/Xvfb"))
            LS_SKIP_MISSING("Xvfb is not installed (scripts/setup installs it)");
        if (!fs::exists("/usr/bin/xdotool"))
            LS_SKIP_MISSING("xdotool is not installed (scripts/setup installs it)");
        char tmpl[] = "/tmp/party-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        Dir = tmpl;
        fs::create_directories(Dir / "run");
        fs::copy_file(kData / "party.swf", Dir / "run" / "MainEntry.swf");
        std::ofstream(Dir / "lsan.supp") << "leak:libdbus-1.so\n";
        Display = LsTest::StartXServer(Dir, &XServer);
        ASSERT_GE(Display, 0) << "no display number free";
        // Drawing through Mesa's llvmpipe leaves per-thread blocks allocated from JIT code (no suppression
        // can name them); the program's own leaks are checked elsewhere.
        Env = {"XDG_DATA_HOME=" + (Dir / "data").string(),
               "SDL_AUDIODRIVER=dummy",
               "DISPLAY=:" + std::to_string(Display),
               "SDL_VIDEODRIVER=x11",
               "LSAN_OPTIONS=suppressions=" + (Dir / "lsan.supp").string(),
               "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"};
    }
    void TearDown() override
    {
        if (Program > 0) WaitFor(Program, 0); // a run that failed half-way is killed
        Probe.reset();                        // before its server goes
        if (XServer > 0)
        {
            kill(XServer, SIGTERM);
            if (WaitFor(XServer, 10) < 0) ADD_FAILURE() << "Xvfb did not end";
        }
        if (!Dir.empty()) fs::remove_all(Dir);
    }

    // Starts the program on the display and waits for the movie's last start-up line and the window.
    void Start(const std::string& logName)
    {
        // The pointer starts off the window, wherever the last run left it.
        ASSERT_TRUE(Xdotool({"mousemove", "0", "0"}));
        Log = Dir / logName;
        Program = Spawn({LS_PROGRAM_PATH, "-ndp", "-bnt.config", "logging=true"}, Env, Log, Dir / "run");
        ASSERT_GT(Program, 0);
        ASSERT_TRUE(WaitForText(Log, "party: ready\n", 60, Program)) << ReadFile(Log);
        Probe = std::make_unique<LsTest::XWindowProbe>(Display);
        ASSERT_TRUE(Probe->IsOpen());
        Window = Probe->FindWindow(Program, 10);
        ASSERT_NE(Window, 0u) << "the program's window was not found";
    }

    // One xdotool command on the display; true when it ran and succeeded.
    bool Xdotool(std::vector<std::string> args)
    {
        args.insert(args.begin(), "xdotool");
        const fs::path out = Dir / "xdotool.log";
        const pid_t pid = Spawn(args, Env, out, {});
        const int status = pid > 0 ? WaitFor(pid, 10) : -1;
        if (status != 0) ADD_FAILURE() << "xdotool failed (" << status << "): " << ReadFile(out);
        return status == 0;
    }

    // Sends the input, then waits for the movie to trace its answer.
    void Drive(const std::vector<std::string>& args, const std::string& answer)
    {
        ASSERT_TRUE(Xdotool(args));
        EXPECT_TRUE(WaitForText(Log, "party: " + answer + "\n", 10, Program))
            << "no \"" << answer << "\" after xdotool " << args.front() << "\n"
            << TraceLines(ReadFile(Log));
    }

    LsTools::RgbaImage Capture()
    {
        LsTools::RgbaImage image;
        EXPECT_TRUE(Probe->CaptureSettled(Window, &image, 10)) << "the window's pixels never settled";
        return image;
    }

    // How far a frame is from the expected image of that name: "" when within the rule.
    std::string FrameDifference(const LsTools::RgbaImage& frame, const LsTools::RgbaImage& expected,
                                const std::string& name, LsTools::RgbaImage* diff)
    {
        const LsTools::ImageDifference d = LsTools::CompareImages(frame, expected, kTolerance, diff);
        if (!d.SameSize)
            return name + ": " + std::to_string(frame.Width) + "x" + std::to_string(frame.Height) +
                   " against " + std::to_string(expected.Width) + "x" + std::to_string(expected.Height);
        if (d.Outliers * 200 <= d.Pixels) return "";
        return name + ": " + std::to_string(d.Outliers) + " of " + std::to_string(d.Pixels) +
               " pixels differ by more than " + std::to_string(kTolerance) + " (largest " +
               std::to_string(d.MaxChannel) + ")";
    }

    // The window's frame against the expected image of that name (or, when updating, written as it);
    // returns the last capture. Settled means two captures 0.1 s apart agree, which a loaded machine
    // can meet while the program is still drawing what the input asked for: the frame must come to
    // match within the time.
    LsTools::RgbaImage ExpectFrame(const std::string& name)
    {
        LsTools::RgbaImage frame = Capture();
        const fs::path expectedPath = kData / (name + ".png");
        if (Updating())
        {
            EXPECT_TRUE(LsTools::WritePng(expectedPath.c_str(), frame));
            return frame;
        }
        LsTools::RgbaImage expected;
        std::string why;
        if (!LsTools::ReadPng(expectedPath.c_str(), &expected, &why))
        {
            ADD_FAILURE() << expectedPath << ": " << why;
            return frame;
        }
        LsTools::RgbaImage diff;
        std::string difference = FrameDifference(frame, expected, name, &diff);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!difference.empty() && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            frame = Capture();
            difference = FrameDifference(frame, expected, name, &diff);
        }
        if (difference.empty()) return frame;
        // Kept for a person to look at.
        const fs::path keep = fs::temp_directory_path() / "party-test-frames";
        fs::create_directories(keep);
        LsTools::WritePng((keep / (name + ".png")).c_str(), frame);
        LsTools::WritePng((keep / (name + "-diff.png")).c_str(), diff);
        ADD_FAILURE() << difference << "; this run's frame and the difference are in " << keep;
        return frame;
    }

    // Closes the window as a desktop does; the program ends with status 0.
    void Close()
    {
        ASSERT_TRUE(Probe->RequestClose(Window));
        const int status = WaitFor(Program, 30);
        Program = 0;
        EXPECT_EQ(status, 0) << ReadFile(Log);
    }

    fs::path SaveFile() const
    {
        return Dir / "data" / "Bantrel Games" / "Bantrel Revelcrate" / "UserData.sav";
    }

    fs::path Dir, Log;
    std::vector<std::string> Env;
    int Display = -1;
    pid_t XServer = 0, Program = 0;
    std::unique_ptr<LsTest::XWindowProbe> Probe;
    unsigned long Window = 0;
};

TEST_F(Party, PlaysInTheProgramDrivenByKeysAndPointerAndPlaysTheSameTwice)
{
    ASSERT_NO_FATAL_FAILURE(Start("first.log"));
    const LsTools::RgbaImage settled = ExpectFrame("settled");

    // The keys go to the window under the pointer (no window manager here).
    const std::string window = std::to_string(Window);
    ASSERT_TRUE(Xdotool({"mousemove", "--window", window, "640", "460"}));
    ASSERT_TRUE(Xdotool({"windowfocus", "--sync", window}));
    Drive({"key", "Tab"}, "list focused");
    Drive({"key", "Down"}, "list selected Banana");
    Drive({"key", "Down"}, "list selected Cherry");
    Drive({"key", "Up"}, "list selected Banana");
    Drive({"key", "Down"}, "list selected Cherry");
    // The list keeps the keyboard: its focused border and the third row lit.
    ExpectFrame("focused");
    Drive({"mousemove", "--window", window, "1080", "245"}, "button over");
    // Held down the button shows its down look; the click comes with the release.
    Drive({"mousedown", "1"}, "button down");
    ExpectFrame("pressed");
    Drive({"mouseup", "1"}, "button clicked 1");
    Drive({"key", "s"}, "sound played 1 length 249 ms channel true");
    // The mixer plays it to its end (the dummy audio device still consumes the samples).
    EXPECT_TRUE(WaitForText(Log, "party: sound 1 complete\n", 10, Program)) << TraceLines(ReadFile(Log));

    // The save service wrote the entry through the save manager, whose writer puts it on disk within
    // its period.
    bool saved = false;
    for (int i = 0; i < 1000 && !saved; ++i)
    {
        saved = ReadFile(SaveFile()).find("visits") != std::string::npos;
        if (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(saved) << SaveFile() << ": " << ReadFile(SaveFile());
    EXPECT_NE(ReadFile(SaveFile()).find("\"party\""), std::string::npos) << ReadFile(SaveFile());

    ExpectFrame("played");
    ASSERT_NO_FATAL_FAILURE(Close());

    const std::string log = ReadFile(Log);
    for (const char* line :
         {"[Platform] ExternalInterface => InitializeNativeOverride\n", "NativeOverrideSave::prepare()\n",
          "NativeOverrideSave::saveObject(\"party\")\n", "NativeOverrideSave::loadObject(\"party\")\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " missing from\n" << log;
    const fs::path tracePath = kData / "party.trace";
    if (Updating())
        std::ofstream(tracePath) << TraceLines(log);
    else
        EXPECT_EQ(TraceLines(log), ReadFile(tracePath));

    // The second run reads the first one's save from disk and draws the same frame to the pixel.
    ASSERT_NO_FATAL_FAILURE(Start("second.log"));
    // Settled means two captures 0.1 s apart agree, which a loaded machine can meet before the movie
    // has drawn its whole first frame: the frame must come to equal the first run's within the time.
    LsTools::RgbaImage again = Capture();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (again.Pixels != settled.Pixels && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        again = Capture();
    }
    ASSERT_NO_FATAL_FAILURE(Close());
    EXPECT_NE(TraceLines(ReadFile(Log)).find("party: save read visits 1\nparty: save loaded visits 2"),
              std::string::npos)
        << TraceLines(ReadFile(Log));
    EXPECT_TRUE(again.Pixels == settled.Pixels) << "two runs of the same movie drew different frames";
}

} // namespace
