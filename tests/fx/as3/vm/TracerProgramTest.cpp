// Compiled programs run through the tracer and the interpreter: each prints what its source states in
// the comment after every trace call (tests/fx/as3/vm/data/royale/Tracing.as).
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"

#include "tests/fx/as3/support/Machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;
using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

const fs::path Data = fs::path(LS_SOURCE_ROOT) / "tests" / "fx" / "as3" / "vm";

class Collect final : public VMOutputSink
{
public:
    // Pieces are joined as they arrive with nothing added, so the newline that Stated puts after
    // each line must come in the text itself.
    void Output(int, const char* text, size_t size) override { Text.append(text, size); }
    std::string Text;
};

// The lines the source says its trace calls print, in order.
std::string Stated(const fs::path& source)
{
    std::ifstream in(source);
    std::string line, expected;
    while (std::getline(in, line))
    {
        // A line counts only if it has both marks; a trace call without the trailing comment adds
        // nothing here, so its output would make the comparison fail.
        const size_t call = line.find("trace(");
        const size_t comment = line.find("; // ");
        if (call == std::string::npos || comment == std::string::npos) continue;
        // The mark "; // " is five characters long: trace(1 + 2); // 3 yields "3" and a newline.
        expected += line.substr(comment + 5) + '\n';
    }
    return expected;
}

class TracerProgram : public LsTest::MachineFixture
{
};

TEST_F(TracerProgram, PrintsWhatItsSourceStates)
{
    const struct
    {
        const char* Block;
        const char* Source;
    } programs[] = {{"tracing.swf-0.abc", "Tracing.as"}};
    for (const auto& p : programs)
    {
        SCOPED_TRACE(p.Source);
        std::ifstream in(Data / "corpus" / "AbcLoad" / p.Block, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        Ptr<AbcFile> abc;
        abc.Adopt(new AbcFile);
        // A file that failed to open leaves bytes empty, which stops the test here before Read is
        // called.
        ASSERT_TRUE(!bytes.empty() && abc->Read(bytes.data(), bytes.size()));
        Collect output;
        // The sink is a local of this pass, so the previous one goes back before any check; an
        // ASSERT in between could return with the VM still pointing at a dead object.
        VMOutputSink* previous = Vm().GetOutputSink();
        Vm().SetOutputSink(&output);
        SPtr<VMAbcFile> file = Vm().LoadFile(*abc, *Vm().GetUserAppDomain(), true);
        const LsTest::PendingError error = LsTest::TakePendingError(Vm());
        Vm().SetOutputSink(previous);
        EXPECT_TRUE(file);
        EXPECT_FALSE(error.Pending) << error.ClassName << " " << error.Id;
        EXPECT_EQ(output.Text, Stated(Data / "data" / "royale" / p.Source));
    }
}

} // namespace
