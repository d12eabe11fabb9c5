// The runner end to end: blocks and movies in, the text of both streams and the exit code out.
#include "fx/as3/runner/ScriptRunner.h"

#include "ScriptBlocks.h"

#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace Lodestone::Fx::AS3;
using LsTest::MovieFrame;
using LsTest::ScriptEnd;

namespace
{

struct RunResult
{
    int Exit = -1;
    std::string Out, Err;
};

std::string ReadBack(FILE* f)
{
    std::string text;
    std::rewind(f);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        text.append(buffer, n);
    std::fclose(f);
    return text;
}

class ScriptRunnerTest : public LsTest::HeapFixture
{
protected:
    RunResult Run(const std::vector<uint8_t>& bytes, uint32_t frames = 1, bool specialise = true)
    {
        RunResult r;
        ScriptRunnerOptions options;
        options.Frames = frames;
        options.Specialise = specialise;
        options.Out = std::tmpfile();
        options.Err = std::tmpfile();
        {
            ScriptRunner runner(options);
            r.Exit = runner.RunBytes(bytes.data(), bytes.size(), "test.swf");
        }
        r.Out = ReadBack(options.Out);
        r.Err = ReadBack(options.Err);
        return r;
    }
};

TEST_F(ScriptRunnerTest, BareBlocksRunAtOnceAndReportUncaughtErrorsInOrder)
{
    struct Case
    {
        ScriptEnd End;
        const char* Out;
        int Exit;
    } cases[] = {
        {ScriptEnd::Return, "one\ntwo\n", ScriptRunner::Exit_Ok},
        {ScriptEnd::NullProperty, "one\ntwo\nTypeError: Error #1009\n", ScriptRunner::Exit_Uncaught},
        {ScriptEnd::Throw, "one\ntwo\nboom\n", ScriptRunner::Exit_Uncaught},
    };
    for (const Case& c : cases)
        for (const bool specialise : {true, false})
        {
            SCOPED_TRACE(testing::Message() << c.Out << (specialise ? "" : " by name"));
            const RunResult r = Run(LsTest::TraceScriptBlock({"one", "two"}, c.End), 1, specialise);
            EXPECT_EQ(r.Out, c.Out);
            EXPECT_EQ(r.Exit, c.Exit);
        }
}

TEST_F(ScriptRunnerTest, MoviesRunTheMainClassScriptOfTheFramesAsked)
{
    const std::vector<uint8_t> main = LsTest::TraceScriptBlock({"main"}, ScriptEnd::Return, "Main");
    const std::vector<uint8_t> late = LsTest::TraceScriptBlock({"late"}, ScriptEnd::Return, "Main");
    const std::vector<uint8_t> throwing = LsTest::TraceScriptBlock({"init"}, ScriptEnd::Throw, "Main");
    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Movie;
        uint32_t Frames;
        const char* Out;
        int Exit;
        const char* ErrHas;
    } cases[] = {
        {"FWS", LsTest::ScriptMovie({{{main}, "Main"}}), 1, "main\n", 0, "Main not constructed"},
        {"CWS", LsTest::ScriptMovie({{{main}, "Main"}}, "CWS"), 1, "main\n", 0, "Main not constructed"},
        // A block of frame 2 loads only when two frames are asked for.
        {"frame 2, one frame", LsTest::ScriptMovie({{{}, "Main"}, {{late}, ""}}), 1, "", 0, "Main not found"},
        {"frame 2, two frames", LsTest::ScriptMovie({{{}, "Main"}, {{late}, ""}}), 2, "late\n", 0,
         "constructed"},
        // Loading runs no initialiser: only the main class's look-up does.
        {"no main class", LsTest::ScriptMovie({{{main}, ""}}), 1, "", 0, ""},
        {"throwing initialiser", LsTest::ScriptMovie({{{throwing}, "Main"}}), 1, "init\nboom\n", 1, ""},
        {"ZWS", LsTest::ScriptMovie({{{main}, "Main"}}, "ZWS"), 1, "", 2, "ZWS"},
        {"not a block", {'n', 'o', 'p', 'e'}, 1, "", 2, "neither"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const RunResult r = Run(c.Movie, c.Frames);
        EXPECT_EQ(r.Out, c.Out);
        EXPECT_EQ(r.Exit, c.Exit);
        EXPECT_NE(r.Err.find(c.ErrHas), std::string::npos) << r.Err;
    }
}

} // namespace
