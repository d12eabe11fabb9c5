// test-options: tsan
// Every SWF file of the shared conformance corpus is read or refused cleanly by the loader's tag walk
// (format, header, every tag and sprite body). The summary goes to the test's output.
#include "fx/load/TagWalk.h"
#include "fx/load/ZlibSupport.h"
#include "tests/kernel/KernelFixture.h"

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
using namespace Lodestone::Fx;

namespace
{

using SwfCorpusTest = LsTest::KernelFixture;

std::vector<std::string> FindSwfFiles(const fs::path& root)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it); it.increment(ec))
    {
        std::string ext = it->path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (ext == ".swf" && it->is_regular_file(ec)) files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST_F(SwfCorpusTest, EveryFileIsReadOrRefusedCleanly)
{
    const fs::path root = LS_CONFORMANCE_DIR;
    std::error_code ec;
    if (!fs::is_directory(root, ec))
    {
        const char* strict = std::getenv("LS_TEST_STRICT");
        if (strict && std::string(strict) == "1") FAIL() << "conformance corpus missing: " << root;
        GTEST_SKIP() << "conformance corpus missing: " << root;
    }
    const std::vector<std::string> files = FindSwfFiles(root);
    ASSERT_FALSE(files.empty()) << "no SWF files under " << root;

    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    std::atomic<size_t> next{0};
    std::mutex mutex;
    int read = 0, truncated = 0, withWarnings = 0;
    std::map<std::string, int> refused;
    std::vector<std::string> unexplained;
    auto work = [&]
    {
        for (size_t i; (i = next++) < files.size();)
        {
            TagWalkResult r;
            const bool ok = TagWalk::WalkPath(files[i].c_str(), zlib.GetPtr(), &r);
            std::lock_guard<std::mutex> lock(mutex);
            if (ok)
            {
                read++;
                truncated += r.Truncated;
                withWarnings += r.Warnings > 0;
            }
            else if (r.Reason.GetSize() == 0)
                unexplained.push_back(files[i]);
            else
                refused[r.Reason.ToCStr()]++;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back(work);
    for (std::thread& t : threads)
        t.join();

    EXPECT_TRUE(unexplained.empty()) << unexplained.size() << " files refused without a reason";
    int refusedTotal = 0;
    for (auto& [reason, count] : refused)
        refusedTotal += count;
    EXPECT_EQ(size_t(read + refusedTotal) + unexplained.size(), files.size());
    std::printf("%zu files: %d read (%d truncated, %d with warnings), %d refused\n", files.size(), read,
                truncated, withWarnings, refusedTotal);
    for (auto& [reason, count] : refused)
        std::printf("  %5d refused: %s\n", count, reason.c_str());
}

} // namespace
