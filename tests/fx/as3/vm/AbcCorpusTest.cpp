// Every ABC block (DoABC and DoABC2 tags) of every SWF file of the shared conformance corpus passes the
// reader, and its last method body ends exactly at the block's end. ZWS files, which the loader does not
// read, are counted as skipped. The figures go to the test's output.
#include "fx/as3/vm/AbcFile.h"
#include "tests/fx/load/CorpusFiles.h"
#include "tests/kernel/KernelFixture.h"
#include "tools/swfblocks/AbcSwfBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

using AbcCorpusTest = LsTest::KernelFixture;

// Two threads share one list of files, each taking the next unread index, and merge their figures
// under a lock. Refusals are gathered rather than asserted inside the threads, so one run reports
// every bad block.
TEST_F(AbcCorpusTest, EveryBlockReads)
{
    const std::vector<std::string> files = LsTest::ConformanceSwfFiles();
    ASSERT_FALSE(files.empty());

    std::atomic<size_t> next{0};
    std::mutex mutex;
    size_t blocks = 0, bytes = 0, filesWithBlocks = 0, skipped = 0, notSwf = 0;
    std::map<std::string, int> refused;
    std::vector<std::string> failures;
    auto work = [&]
    {
        // The increment is atomic, so no two threads get the same file. Each thread ends when its
        // index reaches the list's size.
        for (size_t i; (i = next++) < files.size();)
        {
            const LsTest::SwfAbcBlocks found = LsTest::ExtractAbcBlocks(files[i]);
            std::vector<std::string> bad;
            size_t fileBytes = 0;
            for (const LsTest::SwfAbcBlock& block : found.Blocks)
            {
                Ptr<AbcFile> file;
                file.Adopt(new AbcFile());
                fileBytes += block.Bytes.size();
                // A successful read is not enough: the end position must also match, so a reader
                // that stops early is caught.
                if (!file->Read(block.Bytes.data(), block.Bytes.size()))
                    bad.push_back(std::string(file->GetErrorReason()) + " at " +
                                  std::to_string(file->GetErrorOffset()));
                else if (file->GetEndPosition() != block.Bytes.size())
                    bad.push_back("last body ends before the block's end");
            }
            // Taken once per file, after the extraction and reading are done, so the slow work
            // runs in parallel.
            std::lock_guard<std::mutex> lock(mutex);
            skipped += found.Result == LsTest::SwfAbcBlocks::Skipped;
            notSwf += found.Result == LsTest::SwfAbcBlocks::Refused;
            blocks += found.Blocks.size();
            bytes += fileBytes;
            filesWithBlocks += !found.Blocks.empty();
            for (const std::string& reason : bad)
            {
                // The offset is cut off, so blocks refused for the same reason at different places
                // share one count.
                refused[reason.substr(0, reason.find(" at "))]++;
                failures.push_back(files[i] + ": " + reason);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back(work);
    // The totals are read without the lock below, which is correct only after both threads have
    // ended.
    for (std::thread& t : threads)
        t.join();

    std::printf("%zu files: %zu with ABC blocks, %zu skipped (ZWS), %zu not SWF; %zu blocks (%zu bytes), %zu "
                "refused\n",
                files.size(), filesWithBlocks, skipped, notSwf, blocks, bytes, failures.size());
    for (auto& [reason, count] : refused)
        std::printf("  %5d refused: %s\n", count, reason.c_str());
    // Guards against passing because the extraction found nothing.
    EXPECT_GT(blocks, 0u);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(failures.empty()) << failures.size() << " blocks refused, first: " << failures.front();
}

} // namespace
