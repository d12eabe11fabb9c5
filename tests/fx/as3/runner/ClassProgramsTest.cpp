// The class library's own programs (tests/fx/as3/vm/data/royale: Arrays.as, MathClass.as), run
// headless: their script initialisation traces the edges of Array, its sorts and Math, and the
// output must match the recorded text line for line.
#include "fx/as3/runner/ScriptRunner.h"

#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <cstdio>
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
    for (const char* stem : {"arrays", "math"})
        for (const bool specialise : {true, false})
        {
            SCOPED_TRACE(testing::Message() << stem << (specialise ? "" : " by name"));
            const std::string expected = ReadText(data + stem + ".txt");
            ASSERT_FALSE(expected.empty());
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
                exit = runner.RunFile((data + stem + ".swf").c_str());
            }
            std::fclose(options.Out);
            std::fclose(options.Err);
            const std::string out(text, size);
            std::free(text);
            // The main class itself waits for a movie root; its script has run.
            EXPECT_EQ(exit, ScriptRunner::Exit_NotRun);
            EXPECT_EQ(out, expected);
        }
}

} // namespace
