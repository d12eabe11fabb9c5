// Blocks that once read out of bounds, nested without end or broke a typed register (the loader fuzz
// target's seeds start from them): each is refused by the reader, refused by the loader with its
// error, or loads and runs its script with the outcome it should have, with binding on and off.
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"

#include "tests/fx/as3/support/HostileAbc.h"
#include "tests/fx/as3/support/Machine.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
using LsTest::HostileBlock;

namespace
{

class Collect final : public VMOutputSink
{
public:
    void Output(int level, const char* text, size_t size) override
    {
        // Trace lines end in a line end already.
        if (level == 0)
            Traced.append(text, size);
        else
            Errors.append(text, size).append("\n");
    }
    std::string Traced, Errors;
};

using AbcHostile = LsTest::HeapFixture;

TEST_F(AbcHostile, EveryBlockIsRefusedOrRunsAsItShould)
{
    for (const HostileBlock& h : LsTest::MakeHostileBlocks())
        for (const bool specialise : {true, false})
        {
            SCOPED_TRACE(h.Name + (specialise ? "" : " by name"));
            Ptr<AbcFile> abc;
            abc.Adopt(new AbcFile());
            const bool read = abc->Read(h.Bytes.data(), h.Bytes.size());
            ASSERT_EQ(read, h.Expect != HostileBlock::ReaderRefuses) << abc->GetErrorReason();
            if (!read) continue;
            auto machine = std::make_unique<LsTest::Machine>();
            VM& vm = machine->GetVM();
            vm.SetSpecialising(specialise);
            Collect sink;
            vm.SetOutputSink(&sink);
            bool reported = false;
            SPtr<VMAbcFile> file = vm.LoadFile(*abc, *vm.GetUserAppDomain(), true, &reported);
            const LsTest::PendingError pending = LsTest::TakePendingError(vm);
            const std::string error =
                pending.Pending ? pending.ClassName + ": Error #" + std::to_string(pending.Id) : sink.Errors;
            const std::string expected = h.ErrorClass + ": Error #" + std::to_string(h.ErrorId);
            switch (h.Expect)
            {
            case HostileBlock::LoadRefused:
                EXPECT_FALSE(file);
                EXPECT_NE(error.find(expected), std::string::npos) << error;
                EXPECT_EQ(sink.Traced, "");
                break;
            case HostileBlock::Runs:
                if (h.ErrorId)
                    EXPECT_NE(error.find(expected), std::string::npos) << error;
                else
                {
                    EXPECT_TRUE(file);
                    EXPECT_EQ(error, "");
                }
                break;
            default:
                break;
            }
            file = nullptr;
            machine.reset();
        }
}

TEST_F(AbcHostile, TheLegalOverrideRunsAndAnIllegalOneNamesItself)
{
    for (const bool specialise : {true, false})
    {
        SCOPED_TRACE(specialise ? "bound" : "by name");
        for (const LsTest::OverrideShape shape :
             {LsTest::OverrideShape::Same, LsTest::OverrideShape::ParamType})
        {
            const std::vector<uint8_t> bytes = LsTest::OverrideProgram(shape);
            Ptr<AbcFile> abc;
            abc.Adopt(new AbcFile());
            ASSERT_TRUE(abc->Read(bytes.data(), bytes.size()));
            auto machine = std::make_unique<LsTest::Machine>();
            VM& vm = machine->GetVM();
            vm.SetSpecialising(specialise);
            Collect sink;
            vm.SetOutputSink(&sink);
            (void)vm.LoadFile(*abc, *vm.GetUserAppDomain(), true);
            EXPECT_FALSE(vm.IsException());
            if (shape == LsTest::OverrideShape::Same)
                EXPECT_EQ(sink.Traced + sink.Errors, "xyz1\n");
            else
                EXPECT_EQ(sink.Traced + sink.Errors,
                          "VerifyError: Error #1053: Illegal override of m in app.Derived.\n");
            machine.reset();
        }
    }
}

// Each call through Function.apply runs its frame in an interpreter loop of its own on the native
// stack: the calls stop with Error 1023 before a small thread's stack runs out.
TEST_F(AbcHostile, RecursionThroughApplyStopsWith1023OnASmallStack)
{
    struct Run
    {
        std::string Errors;
        bool Done = false;
    } run;
    auto body = [](void* p) -> void*
    {
        auto& r = *static_cast<Run*>(p);
        const std::vector<uint8_t> bytes = LsTest::ApplyRecursionProgram();
        Ptr<AbcFile> abc;
        abc.Adopt(new AbcFile());
        if (!abc->Read(bytes.data(), bytes.size())) return nullptr;
        auto machine = std::make_unique<LsTest::Machine>();
        VM& vm = machine->GetVM();
        Collect sink;
        vm.SetOutputSink(&sink);
        (void)vm.LoadFile(*abc, *vm.GetUserAppDomain(), true);
        const LsTest::PendingError e = LsTest::TakePendingError(vm);
        r.Errors = e.Pending ? e.ClassName + ": Error #" + std::to_string(e.Id) : sink.Errors;
        machine.reset();
        r.Done = true;
        return nullptr;
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Sanitizer builds have larger frames, and their threads larger stacks.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, size_t(256 * 1024) * LS_STACK_SCALE), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, body, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    ASSERT_TRUE(run.Done);
    EXPECT_NE(run.Errors.find("Error: Error #1023"), std::string::npos) << run.Errors;
}

// The loader fuzz target starts from these blocks: the committed seeds are what the builder makes.
TEST_F(AbcHostile, TheLoaderSeedsHoldEveryBlock)
{
    const fs::path seeds = fs::path(LS_SOURCE_ROOT) / "tests" / "fx" / "as3" / "vm" / "corpus" / "AbcLoad";
    for (const HostileBlock& h : LsTest::MakeHostileBlocks())
    {
        SCOPED_TRACE(h.Name);
        std::ifstream in(seeds / h.Name, std::ios::binary);
        ASSERT_TRUE(in) << "no seed";
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(bytes, h.Bytes);
    }
}

} // namespace
