// The speed programs, at their small sizes, through the runner: each traces its C++ twin's checksum,
// with property access specialised and by name.
#include "fx/as3/runner/ScriptRunner.h"

#include "bench/as3/Programs.h"
#include "tests/fx/as3/runner/CapturedRun.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace Lodestone::Fx::AS3;

namespace
{

class SpeedProgramsTest : public LsTest::HeapFixture
{
};

TEST_F(SpeedProgramsTest, TraceTheirTwinsChecksum)
{
    for (const LsBench::SpeedProgram& program : LsBench::SpeedPrograms)
        for (const bool specialise : {true, false})
        {
            SCOPED_TRACE(testing::Message() << program.Stem << (specialise ? "" : " by name"));
            const std::string path =
                std::string(LS_SOURCE_ROOT) + "/bench/as3/" + program.Stem + "-small.swf";
            const LsTest::CapturedRun run = LsTest::RunCaptured(path, specialise);
            // The programs run in their main class's script; the runner then constructs the class.
            EXPECT_EQ(run.Exit, ScriptRunner::Exit_Ok);
            EXPECT_EQ(run.Out, std::to_string(program.Twin(program.SmallSize)) + "\n");
        }
}

} // namespace
