#pragma once
// The SWF files of the shared conformance corpus, and a small pool that walks them. Used by every test
// that runs the loaders over the corpus.
#include "tests/kernel/StrictTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace LsTest
{

// Every .swf file under the corpus (LS_CONFORMANCE_DIR in the environment names another folder, for
// the tests that show a missing corpus fails), sorted; empty (and the test failed on strict runs) when
// the corpus is missing.
inline std::vector<std::string> ConformanceSwfFiles()
{
    namespace fs = std::filesystem;
    const char* other = std::getenv("LS_CONFORMANCE_DIR");
    const fs::path root = other && *other ? other : LS_CONFORMANCE_DIR;
    std::vector<std::string> files;
    std::error_code ec;
    if (!fs::is_directory(root, ec))
    {
        if (StrictTestRun()) ADD_FAILURE() << "conformance corpus missing: " << root;
        return files;
    }
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it); it.increment(ec))
    {
        std::string ext = it->path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (ext == ".swf" && it->is_regular_file(ec)) files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    EXPECT_FALSE(files.empty()) << "no SWF files under " << root;
    return files;
}

// Runs work(index) for every index below count on three threads.
template <class Work>
void ForEachFile(size_t count, Work work)
{
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back(
            [&]
            {
                for (size_t i; (i = next++) < count;)
                    work(i);
            });
    for (std::thread& t : threads)
        t.join();
}

} // namespace LsTest
