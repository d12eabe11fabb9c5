// test-options: tsan
// Every SWF file of the shared conformance corpus is loaded as a movie definition and waited for, with
// its imports, fonts and images bound. The files whose bound frames fall short of the header are the
// known ones below (cut or damaged files, and two whose import fails). The summary (files bound to their
// last frame, files short of the header, import failures with their texts) goes to the test's output.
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
#include <filesystem>
#include <iterator>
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

// Folder and file name, sorted.
const char* const KnownShortFiles[] = {
    "07580c34e05cda7bd4c976c459f0a667ca3c2602110e34186bca676f311e84da/test.swf",
    "0cde3acaa5116dac19bf73b0b76556223ad9328a367e04ec9cab733bc6765d82/test.swf",
    "0db0a01a92ae6ad0d2805dcfbac2ddf9a9689e77cd007924adfac57b543b1ed2/test.swf",
    "1276557624e197ee764676c0aa9cb8ee52156dc7269956ee9b3e131a6f7b6dd0/test.swf",
    "2f4f46bf21d6cd33a751b090ad97552e8cdd8f7a606e7f0796deba04abb2e229/test.swf",
    "33c31f96f8d026037b9024c497870471636f0c31dccb624be67775662b37b096/test.swf",
    "356bf4ddf127739c3a1e3ea06b5cee9261dfc55a5ea4755013927647455e7c77/test.swf",
    "42f71d860e22e456a9bd61c2d9e8c8da9536152b879a131dd7a400ff61a4a3e3/test.swf",
    "438789f3e93da74855898cceed80e21291c6ab14cf36314a856c6f2716606a49/test.swf",
    "4935e4aed5e63f07d9e6cc76e97d080f042b029a838630fb2b276b5da0affd26/test.swf",
    "5d828b99311b51073db245c0c3468e9f12d9cc8226ecbf00916cb725c02528cd/test.swf",
    "65f0c0a49528b4350e0521d10c632e475a5670010f817d406246b9771a1c2121/test.swf",
    "6f3b6cbd618b5b816edbf27e14f631aef42da1a4bcc467fb1aa2951d6c85ee48/test.swf",
    "7318344161196391b369e91217937687ebc437e42fdcc10c4c456bde55e0db61/test.swf",
    "81004241e3a9278ee3c26c5d7d04a3677e7a28618dd0dd2ad041a98374a280f0/test.swf",
    "887c02ab98dbdd3ae22b2363b212dba005565738a572a2156e703dd3bf9b40af/test.swf",
    "9cad44804736a4fbd806d349c97b81d33c3f09ed4d9278acc4ef5cfbab147f3c/test.swf",
    "a86fee6d68f77c63cd83f33d136be2c48f0ab7ab0414a93a0b711ec2a19c6883/test.swf",
    "ac649dcf28572cc8250759cc0f8571a4111361fb6923db34ff02901095cdc580/test.swf",
    "ac93c8c9a3efe3e9a0421d6163158827696b5e4d0ac4fa1262f32e8c5bb7f732/test.swf",
    "avm1_non_swf_import/test.swf",
    "b480790b84c3a62fe6fa3486d26fd23988a5acd038261c04349ad4368107e6ca/test.swf",
    "c24e6e559fd66b092283a3bdcd925792e8dd7ca55ce1c7729d44d5b315ad8f75/test.swf",
    "c8b8069c2ba2a93e50b8d8410ed73191c3bb39b75ba0749309f9e580e0525d69/test.swf",
    "cf67270dbe5367af59f1bf029f413b8b7b0fb7000cbd0ee534d369087d20601b/test.swf",
    "clip_action_no_key_code/test.swf",
    "dict_cross/test.swf",
    "e152812e2cfc0971237321dfadc37e3484631c355cb2e4b86344ff90bb89c75e/test.swf",
    "e5b0ab65b5f16ff7117db5cb636de47c5132352253497256c2abcdec7e785897/test.swf",
    "empty_url/test.swf",
    "f40458686ee60b6b4bd4fe59188ccadc6aeb4094f38536977c11e02430143052/test.swf",
    "f5398dd73a3a38472dda7422831414d087af37bee1bb3119071526a55da8d09b/test.swf",
    "focusrect_property_swf5/test2.swf",
    "focusrect_property_swf6/test2.swf",
    "focusrect_property_swf7/test2.swf",
    "frame_label_count_oom/test.swf",
    "looping_real_1_declared_2/test.swf",
    "scene_count_oom/test.swf",
    "swf_length_too_short_no_second_frame/test.swf",
};

// Tests reach no network: imports by web address resolve to a path that does not exist.
class OfflineURLBuilder final : public URLBuilder
{
public:
    // The prefix test makes sure that a colon exists before strchr looks for it. Adding 3 steps
    // over the colon and both slashes, so a web address for x/a.swf becomes
    // /nonexistent/offline/x/a.swf. Other names resolve as they would by default.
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
    // rfind with position 0 can match nowhere but at the start, so a text that merely contains one
    // of the phrases is not counted.
    for (const char* start : starts)
        if (text.rfind(start, 0) == 0) return true;
    return false;
}

TEST_F(MovieDefCorpusTest, EveryFileLoadsAsABoundDefinition)
{
    const std::vector<std::string> files = LsTest::ConformanceSwfFiles();
    ASSERT_FALSE(files.empty()) << "conformance corpus missing";

    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    Ptr<FileOpener> opener;
    opener.Adopt(new FileOpener());
    Ptr<ImageFileHandlerRegistry> readers;
    readers.Adopt(ImageFileHandlerRegistry::CreateDefault());
    Ptr<OfflineURLBuilder> offline;
    offline.Adopt(new OfflineURLBuilder());

    // The callbacks below share the counters, the list and the map, and change them under this
    // mutex. The opener, zlib support, image readers and URL builder are shared by the loaders as
    // well, while loader and log are made anew for a load.
    std::mutex mutex;
    int refused = 0, complete = 0;
    std::vector<std::string> shortOf;
    std::map<std::string, int> importFailures;
    // Waiting here, while the loader still exists, means that the caller sees a settled state even
    // with LoadWaitFrame1, which can return while later frames are still being loaded. A refused
    // file gives a null pointer.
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
            // GoogleTest keeps traces per thread, so the file name has to be set inside the
            // callback to appear with its failures.
            SCOPED_TRACE(files[i]);
            Ptr<LsTest::RecordingLog> log;
            log.Adopt(new LsTest::RecordingLog());
            Ptr<MovieDef> def = load(files[i], Loader::LoadWaitCompletion, log.GetPtr());
            if (def)
            {
                // A wait for completion returns a definition only once every frame is bound.
                const uint32_t state = def->GetBinding()->GetBindState();
                // This is equality and not a bit test, so an error or cancel value in the same
                // word fails here too.
                EXPECT_EQ(state,
                          uint32_t(MovieBinding::BindState_Finished | MovieBinding::BindState_FrameBound |
                                   MovieBinding::BindState_LastFrameBound));
                EXPECT_EQ(def->GetLoadingFrame(), def->GetFrameCount());
            }
            else
            {
                // Refused, or its binding ended early: a load that does not wait for the end tells which.
                Ptr<LsTest::RecordingLog> again;
                // A log of its own keeps the second load's messages out of the import counts,
                // which are taken from the first log alone.
                again.Adopt(new LsTest::RecordingLog());
                Ptr<MovieDef> partial = load(files[i], Loader::LoadWaitFrame1, again.GetPtr());
                // A file that gives null again was refused outright and is not listed as short.
                // The list is for files that give a definition whose bound frames stop before the
                // header's count.
                if (partial && partial->GetLoadingFrame() < partial->GetFrameCount())
                {
                    // The mask removes the frame bits, which may still be set from frames bound
                    // before the error.
                    EXPECT_EQ(partial->GetBinding()->GetBindState() & MovieBinding::BindState_Mask,
                              uint32_t(MovieBinding::BindState_Error));
                    // This lock ends with the block, ahead of the one taken below, because one
                    // thread must not lock a std::mutex twice.
                    std::lock_guard<std::mutex> lock(mutex);
                    const std::filesystem::path path(files[i]);
                    // The file name alone would not do, as test.swf occurs in many folders.
                    // Leaving out the rest of the path keeps the list independent of where the
                    // corpus lies.
                    shortOf.push_back((path.parent_path().filename() / path.filename()).string());
                }
            }
            const std::vector<LsTest::RecordingLog::Message> messages = log->Take();
            std::lock_guard<std::mutex> lock(mutex);
            // Messages are counted by their full text, so one file can add to several entries and
            // a repeated message adds up.
            for (const LsTest::RecordingLog::Message& m : messages)
                if (IsImportFailure(m.Text)) importFailures[m.Text]++;
            if (def)
                complete++;
            else
                refused++;
        });
    // Files finish in no fixed order. Sorting makes the list comparable with KnownShortFiles,
    // which has to be kept in std::string order too.
    std::sort(shortOf.begin(), shortOf.end());

    // The number not returned includes the short files, so the two figures are not to be added up.
    std::printf("movie definitions: %zu files, %d bound to their last frame, %d not returned, of which %zu "
                "are short of the header's frame count\n",
                files.size(), complete, refused, shortOf.size());
    for (const std::string& name : shortOf)
        std::printf("  short: %s\n", name.c_str());
    // The comparison works both ways: a file that becomes short fails it, and so does a listed
    // file that now binds to its end.
    EXPECT_EQ(shortOf, std::vector<std::string>(std::begin(KnownShortFiles), std::end(KnownShortFiles)));
    // Import failures are summed for the report and fail nothing by themselves.
    int failures = 0;
    for (const auto& [text, count] : importFailures)
        failures += count;
    std::printf("import failures: %d\n", failures);
    for (const auto& [text, count] : importFailures)
        std::printf("  %5d  %s\n", count, text.c_str());
    EXPECT_GT(complete, 0);
}

} // namespace
