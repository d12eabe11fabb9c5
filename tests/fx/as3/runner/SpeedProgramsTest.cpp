// The speed programs, at their small sizes, through the runner: each traces its C++ twin's checksum,
// with property access specialised and by name.
#include "fx/as3/runner/ScriptRunner.h"

#include "bench/as3/Programs.h"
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
            char* text = nullptr;
            size_t size = 0;
            ScriptRunnerOptions options;
            options.Specialise = specialise;
            options.Out = open_memstream(&text, &size);
            options.Err = std::tmpfile();
            ASSERT_TRUE(options.Out && options.Err);
            int exit = -1;
            {
                ScriptRunner runner(options);
                exit = runner.RunFile(path.c_str());
            }
            std::fclose(options.Out);
            std::fclose(options.Err);
            const std::string out(text, size);
            std::free(text);
            // The programs run in their main class's script; the runner then constructs the class.
            EXPECT_EQ(exit, ScriptRunner::Exit_Ok);
            EXPECT_EQ(out, std::to_string(program.Twin(program.SmallSize)) + "\n");
        }
}

} // namespace
