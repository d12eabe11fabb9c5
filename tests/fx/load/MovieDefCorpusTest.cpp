// test-options: tsan
// Every SWF file of the shared conformance corpus is loaded as a movie definition and waited for, with
// its imports, fonts and images bound. The summary (files bound to their last frame, files whose bound
// frames fall short of the header, import failures with their texts) goes to the test's output.
#include "fx/load/ImageCreator.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "fx/load/ZlibSupport.h"
#include "tests/fx/load/CorpusFiles.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

class MovieDefCorpusTest : public LsTest::KernelFixture
{
};

// Tests reach no network: imports by web address resolve to a path that does not exist.
class OfflineURLBuilder final : public URLBuilder
{
public:
    void BuildURL(String* out, const URLLocationInfo& location) override
    {
        const char* name = location.FileName.ToCStr();
        if (std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0)
            *out = String("/nonexistent/offline/", std::strchr(name, ':') + 3, "");
        else
            DefaultBuildURL(out, location);
    }
};

// The messages of the import steps (and of a missing or refused import file).
bool IsImportFailure(const std::string& text)
{
    static const char* const starts[] = {
        "Import failed",         "ActionScript version mismatched", "Recursive import detected",
        "Self recursive import", "Loader failed to open",           "Failed to bind"};
    for (const char* start : starts)
        if (text.rfind(start, 0) == 0) return true;
    return false;
}

TEST_F(MovieDefCorpusTest, EveryFileLoadsAsABoundDefinition)
{
    const std::vector<std::string> files = LsTest::ConformanceSwfFiles();
    if (files.empty()) GTEST_SKIP() << "conformance corpus missing";

    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    Ptr<FileOpener> opener;
    opener.Adopt(new FileOpener());
    Ptr<ImageFileHandlerRegistry> readers;
    readers.Adopt(ImageFileHandlerRegistry::CreateDefault());
    Ptr<OfflineURLBuilder> offline;
    offline.Adopt(new OfflineURLBuilder());

    std::mutex mutex;
    int refused = 0, complete = 0;
    std::vector<std::string> shortOf;
    std::map<std::string, int> importFailures;
    auto load = [&](const std::string& file, uint32_t flags, LsTest::RecordingLog* log)
    {
        Loader loader(opener.GetPtr(), zlib.GetPtr());
        loader.SetLog(log);
        loader.SetState(State_ImageFileHandlerRegistry, readers.GetPtr());
        loader.SetState(State_URLBuilder, offline.GetPtr());
        Ptr<MovieDef> def;
        def.Adopt(loader.CreateMovieFromFile(file.c_str(), flags));
        if (def) def->WaitForLoadFinish();
        return def;
    };
    LsTest::ForEachFile(
        files.size(),
        [&](size_t i)
        {
            SCOPED_TRACE(files[i]);
            Ptr<LsTest::RecordingLog> log;
            log.Adopt(new LsTest::RecordingLog());
            Ptr<MovieDef> def = load(files[i], Loader::LoadWaitCompletion, log.GetPtr());
            if (def)
            {
                // A wait for completion returns a definition only once every frame is bound.
                const uint32_t state = def->GetBinding()->GetBindState();
                EXPECT_EQ(state,
                          uint32_t(MovieBinding::BindState_Finished | MovieBinding::BindState_FrameBound |
                                   MovieBinding::BindState_LastFrameBound));
                EXPECT_EQ(def->GetLoadingFrame(), def->GetFrameCount());
            }
            else
            {
                // Refused, or its binding ended early: a load that does not wait for the end tells which.
                Ptr<LsTest::RecordingLog> again;
                again.Adopt(new LsTest::RecordingLog());
                Ptr<MovieDef> partial = load(files[i], Loader::LoadWaitFrame1, again.GetPtr());
                if (partial && partial->GetLoadingFrame() < partial->GetFrameCount())
                {
                    EXPECT_EQ(partial->GetBinding()->GetBindState() & MovieBinding::BindState_Mask,
                              uint32_t(MovieBinding::BindState_Error));
                    std::lock_guard<std::mutex> lock(mutex);
                    shortOf.push_back(files[i].substr(std::string(LS_CONFORMANCE_DIR).size()));
                }
            }
            const std::vector<LsTest::RecordingLog::Message> messages = log->Take();
            std::lock_guard<std::mutex> lock(mutex);
            for (const LsTest::RecordingLog::Message& m : messages)
                if (IsImportFailure(m.Text)) importFailures[m.Text]++;
            if (def)
                complete++;
            else
                refused++;
        });
    std::sort(shortOf.begin(), shortOf.end());

    std::printf("movie definitions: %zu files, %d bound to their last frame, %d not returned, of which %zu "
                "are short of the header's frame count\n",
                files.size(), complete, refused, shortOf.size());
    for (const std::string& name : shortOf)
        std::printf("  short: %s\n", name.c_str());
    int failures = 0;
    for (const auto& [text, count] : importFailures)
        failures += count;
    std::printf("import failures: %d\n", failures);
    for (const auto& [text, count] : importFailures)
        std::printf("  %5d  %s\n", count, text.c_str());
    EXPECT_GT(complete, 0);
}

} // namespace
