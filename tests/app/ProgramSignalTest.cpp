// The program ended by the desktop's quit request (SIGTERM) or an interrupt (SIGINT) while its frames
// run: the render thread's end and the device's release must not race, so every run exits with 0.
// Runs on SDL's offscreen driver, so it needs no X server; also in the ThreadSanitizer pass.
// test-options: tsan
#include "tests/app/ProgramRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

TEST(ProgramSignal, EndsWithStatusZeroOnSigtermAndSigint)
{
    char tmpl[] = "/tmp/program-signal-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    // Mesa's llvmpipe orders its fence's end with its own futex locks, which the thread checker cannot
    // see: a present that frees a fence right after its worker signalled it reads as a race in the
    // driver alone, now and then, on a busy machine.
    std::ofstream(dir / "tsan.supp") << "race:swrast_dri.so\n";
    const char* tsan = std::getenv("TSAN_OPTIONS");
    const std::vector<std::string> env = {
        "XDG_DATA_HOME=" + (dir / "data").string(), "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
        // Mesa's llvmpipe keeps per-thread blocks to the end (leak checks only).
        "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1",
        std::string("TSAN_OPTIONS=") + (tsan ? std::string(tsan) + ":" : std::string()) +
            "suppressions=" + (dir / "tsan.supp").string()};
    const int signals[] = {SIGTERM, SIGINT};
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // Every start is slow under a sanitizer (seconds each on a busy machine); it sees a race or a
    // bad release in any round.
    constexpr int kRounds = 4;
#else
    constexpr int kRounds = 8;
#endif
    for (int round = 0; round < kRounds; ++round)
    {
        const int sig = signals[round % 2];
        SCOPED_TRACE("round " + std::to_string(round) + (sig == SIGTERM ? " SIGTERM" : " SIGINT"));
        const fs::path out = dir / ("run" + std::to_string(round) + ".log");
        const pid_t pid =
            LsTest::Spawn({LS_PROGRAM_PATH, "-ndp", "-bnt.config", "logging=true"}, env, out, dir);
        ASSERT_GT(pid, 0);
        // Frames run once the device has its renderer; the signal lands at varying points of them.
        const bool up = LsTest::WaitForText(out, "[D3D] Init HAL.\n", 60, pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 13 * round));
        kill(pid, sig);
        const int status = LsTest::WaitFor(pid, 60);
        const std::string log = LsTest::ReadFile(out);
        ASSERT_TRUE(up) << log;
        ASSERT_EQ(status, 0) << log;
        EXPECT_NE(log.find("[Platform] App returned with result 0\n"), std::string::npos) << log;
    }
    fs::remove_all(dir);
}

} // namespace
