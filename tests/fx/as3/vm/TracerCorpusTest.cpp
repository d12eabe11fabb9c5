// Every method body of every ABC block of the shared conformance corpus is traced, one fresh machine
// per movie whose blocks load over empty stand-ins for the player classes this build lacks: nothing
// crashes or hangs, every body that gets word code passes the validator, and every refusal is a
// VerifyError or a ReferenceError. Refusals are counted by id and reason and printed with the other
// figures, as are the blocks that do not load; both tables must be today's.
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/CallFrame.h"
#include "fx/as3/vm/Tracer.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "fx/as3/vm/WordCodeValidator.h"

#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/as3/support/PlaceholderClasses.h"
#include "tests/fx/load/CorpusFiles.h"
#include "tests/kernel/KernelFixture.h"
#include "tools/swfblocks/AbcSwfBlocks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

// The parameter turns binding at translation on: looking names up then must not run scripts.
class TracerCorpusTest : public LsTest::KernelFixture, public ::testing::WithParamInterface<bool>
{
};

// Keeps the last text: a block the loader refuses has its error written out, not left pending.
class QuietSink : public VMOutputSink
{
public:
    void Output(int, const char* text, size_t size) override { Last.assign(text, size); }
    std::string Last;
};

TEST_P(TracerCorpusTest, EveryLoadedBodyTracesOrIsRefused)
{
    const std::vector<std::string> files = LsTest::ConformanceSwfFiles();
    ASSERT_FALSE(files.empty()) << "conformance corpus missing";

    size_t blocks = 0, loaded = 0, bodies = 0, traced = 0, codeBytes = 0;
    std::map<std::string, size_t> refusals;
    std::map<std::string, std::string> firstOf; // a body that was refused so, for looking into
    std::map<std::string, size_t> loadFailures;
    size_t placeholders = 0;
    std::vector<std::string> faults;
    for (const std::string& path : files)
    {
        const LsTest::SwfAbcBlocks found = LsTest::ExtractAbcBlocks(path);
        if (found.Blocks.empty()) continue;
        auto machine = std::make_unique<LsTest::Machine>();
        VM& vm = machine->GetVM();
        vm.SetSpecialising(GetParam());
        QuietSink sink;
        vm.SetOutputSink(&sink);
        std::vector<SPtr<VMAbcFile>> kept;
        std::vector<Ptr<AbcFile>> read;
        std::set<LsTest::AbcQName> defined; // by any block of the movie: never stood in for
        LsTest::AbcBaseNeeds needs;
        for (const LsTest::SwfAbcBlock& block : found.Blocks)
        {
            Ptr<AbcFile> abc;
            abc.Adopt(new AbcFile());
            if (!abc->Read(block.Bytes.data(), block.Bytes.size())) continue;
            const std::set<LsTest::AbcQName> own = LsTest::DefinedClassNames(*abc);
            defined.insert(own.begin(), own.end());
            LsTest::CollectBaseNeeds(*abc, needs);
            read.push_back(abc);
        }
        LsTest::PlaceholderClasses standIns(vm);
        for (const Ptr<AbcFile>& abc : read)
        {
            ++blocks;
            standIns.AddFor(*abc, defined, needs);
            sink.Last.clear();
            SPtr<VMAbcFile> file = vm.LoadFile(*abc, standIns.GetMovieDomain(), false);
            if (!file)
            {
                const LsTest::PendingError error = LsTest::TakePendingError(vm);
                ++loadFailures[error.Pending       ? error.ClassName + " " + std::to_string(error.Id)
                               : sink.Last.empty() ? std::string("nothing new to load")
                                                   : sink.Last];
                continue;
            }
            ++loaded;
            kept.push_back(file);
        }
        // As in a running movie, bodies are traced once every block is in: a block may name a
        // class of a later one.
        for (const SPtr<VMAbcFile>& file : kept)
        {
            for (uint32_t i = 0; i < file->GetMethodBodyCount(); ++i)
            {
                MethodBodyInfo& body = file->GetMethodBodyInfo(i);
                if (!body.NeedsTracing) continue;
                ++bodies;
                CallFrame frame = CallFrame::ForTrace(*file, int32_t(i), body, nullptr, nullptr);
                bool ok = false, retrace = false;
                {
                    Tracer tracer(vm.GetHeap(), frame, body);
                    ok = tracer.TraceMethodBody();
                    retrace = !ok && tracer.NeedsUnboundRetrace();
                    codeBytes += tracer.CodeLength;
                }
                if (retrace)
                {
                    // A back edge changed a bound receiver: translated again by name, as a machine does.
                    Tracer unbound(vm.GetHeap(), frame, body);
                    unbound.SetUnbound();
                    ok = unbound.TraceMethodBody();
                }
                if (ok)
                {
                    ++traced;
                    WordCodeValidator validator;
                    if (!validator.Validate(*file, body))
                        faults.push_back(path + " body " + std::to_string(i) + ": " + validator.GetProblem());
                    continue;
                }
                const TracerRefusal refusal = Tracer::GetLastRefusal();
                const LsTest::PendingError error = LsTest::TakePendingError(vm);
                if (error.ClassName != "VerifyError" && error.ClassName != "ReferenceError")
                    faults.push_back(path + " body " + std::to_string(i) + ": refused with " +
                                     error.ClassName + " " + std::to_string(error.Id));
                const std::string key = error.ClassName + " " + std::to_string(error.Id) + " " +
                                        (refusal.Id == error.Id ? refusal.Reason : "");
                if (!refusals[key]++)
                    firstOf[key] =
                        path + " body " + std::to_string(i) + " at " + std::to_string(refusal.Offset);
            }
        }
        placeholders += standIns.GetMadeCount();
        kept.clear();
        standIns.Reset();
        machine.reset();
    }
    std::printf("%zu blocks read, %zu loaded over %zu stand-in classes; %zu bodies (%zu bytes of code): "
                "%zu traced\n",
                blocks, loaded, placeholders, bodies, codeBytes, traced);
    for (const auto& [key, count] : loadFailures)
        std::printf("  not loaded %zu: %s\n", count, key.c_str());
    for (const auto& [key, count] : refusals)
        std::printf("  refused %zu: %s (first: %s)\n", count, key.c_str(), firstOf[key].c_str());
    EXPECT_GT(bodies, 0u);
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults.front();
    // What the corpus is refused today, by error and reason, with binding on and off alike: a body
    // newly refused or newly accepted shows here first.
    const std::map<std::string, size_t> expectedRefusals = {
        {"VerifyError 1001 opcode not accepted", 209},
        {"VerifyError 1020 code falls off the end", 1},
        {"VerifyError 1021 branch target not an instruction start", 2},
        {"VerifyError 1031 scope depths disagree at a join", 1},
        {"VerifyError 1032 pool index out of range", 5},
        {"VerifyError 1060 class index out of range", 1},
    };
    EXPECT_EQ(refusals, expectedRefusals);
    // The blocks with slot ids beyond the length of their trait lists.
    const std::map<std::string, size_t> expectedLoadFailures = {{"VerifyError: Error #1107", 2}};
    EXPECT_EQ(loadFailures, expectedLoadFailures);
}

INSTANTIATE_TEST_SUITE_P(Binding, TracerCorpusTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? "On" : "Off"; });

} // namespace
