// Every ABC block of the shared conformance corpus that the reader accepts is loaded into a machine
// (one machine per movie, its blocks in order): it loads, or it fails with an error reported or
// pending (most lack the flash.* classes they extend), or it is a block whose classes all exist
// already. Nothing crashes, leaks or trips a sanitizer. The figures go to the test's output.
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"

#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/load/CorpusFiles.h"
#include "tests/kernel/KernelFixture.h"
#include "tools/swfblocks/AbcSwfBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

using AbcLoadCorpusTest = LsTest::KernelFixture;

class CountingSink : public VMOutputSink
{
public:
    void Output(int level, const char*, size_t) override { Errors += level == 1; }
    size_t Errors = 0;
};

TEST_F(AbcLoadCorpusTest, EveryReadableBlockLoadsOrFailsWithAnError)
{
    const std::vector<std::string> files = LsTest::ConformanceSwfFiles();
    ASSERT_FALSE(files.empty());

    size_t blocks = 0, loaded = 0, reported = 0, pending = 0, existing = 0, unread = 0;
    std::vector<std::string> silent;
    for (const std::string& path : files)
    {
        const LsTest::SwfAbcBlocks found = LsTest::ExtractAbcBlocks(path);
        if (found.Blocks.empty()) continue;
        auto machine = std::make_unique<LsTest::Machine>();
        VM& vm = machine->GetVM();
        CountingSink sink;
        vm.SetOutputSink(&sink);
        std::vector<SPtr<VMAbcFile>> kept;
        for (const LsTest::SwfAbcBlock& block : found.Blocks)
        {
            Ptr<AbcFile> abc;
            abc.Adopt(new AbcFile());
            if (!abc->Read(block.Bytes.data(), block.Bytes.size()))
            {
                ++unread;
                continue;
            }
            ++blocks;
            const size_t errorsBefore = sink.Errors;
            SPtr<VMAbcFile> file = vm.LoadFile(*abc, *vm.GetUserAppDomain(), false);
            if (file)
            {
                ++loaded;
                kept.push_back(file);
            }
            else if (vm.IsException())
            {
                ++pending;
                vm.ClearException();
            }
            else if (sink.Errors > errorsBefore)
                ++reported;
            else if (abc->InstanceInfos.GetSize() > 0)
                ++existing;
            else
                silent.push_back(path + " block \"" + block.Name + "\"");
        }
        kept.clear();
        machine.reset();
    }
    std::printf(
        "%zu blocks read: %zu loaded, %zu failed with a reported error, %zu with a pending error, %zu "
        "with every class already there; %zu blocks not read\n",
        blocks, loaded, reported, pending, existing, unread);
    EXPECT_GT(blocks, 0u);
    EXPECT_TRUE(silent.empty()) << silent.size()
                                << " blocks failed without an error, first: " << silent.front();
}

} // namespace
