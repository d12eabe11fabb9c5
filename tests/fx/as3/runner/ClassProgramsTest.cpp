// The class library's own programs (tests/fx/as3/vm/data/royale: Arrays.as, MathClass.as,
// Vectors.as, Strings.as, XMLEdges.as, Events.as, SystemUI.as, UtilsEdges.as), run headless: their
// script initialisation traces the edges of Array, its sorts, Math, the vector classes, String and
// RegExp, E4X, the flash.system and flash.ui classes, and Dictionary and Proxy, and the output must
// match the recorded text line for line.
#include "fx/as3/runner/ScriptRunner.h"

#include "tests/fx/as3/runner/CapturedRun.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

using namespace Lodestone::Fx::AS3;

namespace
{

class ClassProgramsTest : public LsTest::HeapFixture
{
};

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(ClassProgramsTest, TraceTheirRecordedOutput)
{
    const std::string data = std::string(LS_SOURCE_ROOT) + "/tests/fx/as3/vm/data/royale/";
    for (const char* stem : {"arrays", "math", "vectors", "strings", "xml", "systemui", "utils"})
        for (const bool specialise : {true, false})
        {
            SCOPED_TRACE(testing::Message() << stem << (specialise ? "" : " by name"));
            const std::string expected = ReadText(data + stem + ".txt");
            ASSERT_FALSE(expected.empty());
            const LsTest::CapturedRun run = LsTest::RunCaptured(data + stem + ".swf", specialise);
            // The scripts run, then the runner constructs the main class.
            EXPECT_EQ(run.Exit, ScriptRunner::Exit_Ok);
            EXPECT_EQ(run.Out, expected);
        }
}

TEST_F(ClassProgramsTest, EventsTraceTheirRecordedOutput)
{
    const std::string data = std::string(LS_SOURCE_ROOT) + "/tests/fx/as3/vm/data/royale/";
    const std::string expected = ReadText(data + "events.txt");
    ASSERT_FALSE(expected.empty());
    const LsTest::CapturedRun run = LsTest::RunCaptured(data + "events.swf", true);
    // Two listeners raise: reported in order, and the run ends as one with an uncaught error.
    EXPECT_EQ(run.Exit, ScriptRunner::Exit_Uncaught);
    EXPECT_EQ(run.Out, expected);
}

// Many short-lived closures make the movie heap collect while it grows: run after run, every page
// must still go back.
TEST_F(ClassProgramsTest, RepeatedRunsReturnEveryPage)
{
    const std::string path = std::string(LS_SOURCE_ROOT) + "/tests/fx/as3/vm/data/royale/vectors.swf";
    for (int i = 0; i < 7; i++)
        ASSERT_EQ(LsTest::RunCaptured(path, true).Exit, ScriptRunner::Exit_Ok) << "run " << i;
}

} // namespace
