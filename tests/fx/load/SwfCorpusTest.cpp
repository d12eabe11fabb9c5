// test-options: tsan
// Every SWF file of the shared conformance corpus is read or refused cleanly by the loader's tag walk
// (format, header, every tag and sprite body) and by the loader's movie-data entry with its frame loop.
// The summaries go to the test's output.
#include "fx/DisplayObjContainer.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/PlaceInfo.h"
#include "fx/load/TagWalk.h"
#include "fx/load/ZlibSupport.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Counts what the stored display-list records ask for; decoding touches every field.
class CountingContainer final : public DisplayObjContainer, public MovieImpl
{
public:
    explicit CountingContainer(ASStringManager* strings) : Strings(strings) {}
    ASStringManager* GetStringManager() override { return Strings; }
    MovieImpl* GetMovieImpl() override { return this; }
    DisplayObject* AddDisplayObject(const CharPosInfo& pos, const ASString& name, void*, uint32_t, uint32_t,
                                    uint32_t, uint32_t, uint32_t) override
    {
        Adds++;
        Touch(pos, name);
        return nullptr;
    }
    void MoveDisplayObject(const CharPosInfo& pos) override
    {
        Moves++;
        Touch(pos, ASString(Strings->GetEmptyString()));
    }
    void ReplaceDisplayObject(const CharPosInfo& pos, const ASString& name, DisplayObject**) override
    {
        Replaces++;
        Touch(pos, name);
    }
    void RemoveDisplayObject(int32_t, uint32_t) override { Removes++; }
    float GetBackgroundAlpha() const override { return 1.0f; }
    void SetBackgroundColor(Render::Color) override {}
    uint32_t GetFlags() const override { return Flags; }
    void SetFlags(uint32_t flags) override { Flags = flags; }

    void Touch(const CharPosInfo& pos, const ASString& name)
    {
        Bytes += std::strlen(name.ToCStr());
        if (pos.ClassName) Bytes += std::strlen(pos.ClassName);
        if (pos.Filters) Filters += pos.Filters->GetFilterCount();
    }

    ASStringManager* Strings;
    uint32_t Flags = 0;
    uint64_t Adds = 0, Moves = 0, Replaces = 0, Removes = 0, Filters = 0, Bytes = 0;
};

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

// The corpus files; empty (with the test failed or skipped) when the corpus is missing.
std::vector<std::string> CorpusFiles()
{
    const fs::path root = LS_CONFORMANCE_DIR;
    std::error_code ec;
    if (!fs::is_directory(root, ec))
    {
        const char* strict = std::getenv("LS_TEST_STRICT");
        if (strict && std::string(strict) == "1") ADD_FAILURE() << "conformance corpus missing: " << root;
        return {};
    }
    std::vector<std::string> files = FindSwfFiles(root);
    EXPECT_FALSE(files.empty()) << "no SWF files under " << root;
    return files;
}

// Runs work(file index) on three threads over every file.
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

TEST_F(SwfCorpusTest, EveryFileIsReadOrRefusedCleanly)
{
    const std::vector<std::string> files = CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "conformance corpus missing";

    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    std::mutex mutex;
    int read = 0, truncated = 0, withWarnings = 0;
    std::map<std::string, int> refused;
    std::vector<std::string> unexplained;
    ForEachFile(files.size(),
                [&](size_t i)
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
                });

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

// Keeps the first error, cut before the file's name so that reasons group.
class CountingLog final : public Log
{
public:
    void LogMessageVarg(LogMessageId id, const char* fmt, va_list args) override
    {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, args);
        std::string reason = text;
        reason = reason.substr(0, reason.find('"'));
        std::lock_guard<std::mutex> lock(Mutex);
        if (id.GetKind() == LogMessageId::Kind_Error && First.empty()) First = reason;
    }
    std::string TakeFirst()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        return std::move(First);
    }

private:
    std::mutex Mutex;
    std::string First;
};

TEST_F(SwfCorpusTest, EveryFileLoadsThroughTheFrameLoop)
{
    const std::vector<std::string> files = CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "conformance corpus missing";

    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    Ptr<FileOpener> opener;
    opener.Adopt(new FileOpener());
    std::mutex mutex;
    int equal = 0, shortOf = 0, beyond = 0, canceledOrFailed = 0;
    uint64_t frames = 0, tags = 0, placed = 0, removed = 0, filtersMade = 0;
    std::map<std::string, int> refused;
    std::vector<std::string> unexplained;
    ForEachFile(
        files.size(),
        [&](size_t i)
        {
            Ptr<CountingLog> log;
            log.Adopt(new CountingLog());
            Loader loader(opener.GetPtr(), zlib.GetPtr());
            loader.SetLog(log.GetPtr());
            Ptr<LoadStates> states;
            states.Adopt(new LoadStates(loader.GetLoaderImpl()));
            Ptr<MovieData> data;
            data.Adopt(loader.GetLoaderImpl()->CreateMovieData(
                states.GetPtr(), URLLocationInfo(URLLocationInfo::Location_LoadMovie, files[i].c_str()), 0));
            const std::string firstError = log->TakeFirst();
            std::lock_guard<std::mutex> lock(mutex);
            if (!data)
            {
                if (firstError.empty())
                    unexplained.push_back(files[i]);
                else
                    refused[firstError]++;
                return;
            }
            MovieDataContent* content = data->GetContent();
            if (content->GetLoadState() != MovieDataContent::LoadState_Finished)
            {
                canceledOrFailed++;
                return;
            }
            const uint32_t loaded = content->GetLoadingFrame();
            {
                Ptr<ASStringManager> strings;
                strings.Adopt(new ASStringManager(Memory::GetGlobalHeap()));
                CountingContainer container(strings.GetPtr());
                for (uint32_t f = 0; f < loaded; f++)
                {
                    const FrameTagList list = content->GetFrameTags(f);
                    for (uint32_t t = 0; t < list.TagCount; t++)
                        list.pTagArray[t]->ExecuteInFrame(&container, 4);
                }
                placed += container.Adds + container.Moves + container.Replaces;
                removed += container.Removes;
                filtersMade += container.Filters;
            }
            const uint32_t declared = content->GetHeader().FrameCount;
            (loaded == declared ? equal : loaded < declared ? shortOf : beyond)++;
            frames += loaded;
            tags += content->GetTagCount();
        });

    EXPECT_TRUE(unexplained.empty()) << unexplained.size() << " files refused without a reason";
    EXPECT_EQ(canceledOrFailed, 0);
    int refusedTotal = 0;
    for (auto& [reason, count] : refused)
        refusedTotal += count;
    EXPECT_EQ(size_t(equal + shortOf + beyond + canceledOrFailed + refusedTotal) + unexplained.size(),
              files.size());
    std::printf("%zu files: %d loaded to their last frame (%llu frames, %llu tags): frames equal to the "
                "header's %d, short of it %d, beyond it %d; %d refused\n",
                files.size(), equal + shortOf + beyond, static_cast<unsigned long long>(frames),
                static_cast<unsigned long long>(tags), equal, shortOf, beyond, refusedTotal);
    for (auto& [reason, count] : refused)
        std::printf("  %5d refused: %s\n", count, reason.c_str());
    std::printf("display-list records executed: %llu placements, %llu removals, %llu filters\n",
                static_cast<unsigned long long>(placed), static_cast<unsigned long long>(removed),
                static_cast<unsigned long long>(filtersMade));
}

} // namespace
