/*
 * Checks that a file is replaced through a temporary copy and a rename, and that a refused step
 * leaves the folder as expected. recordStep, installed as the step hook, appends the step to
 * gSteps and answers false for the one in gRefused, which makes the save behave as if that step
 * had failed. The fixture resets both globals before a test and takes the hook out afterwards,
 * because they outlive the test. Counting the entries of the inner folder shows whether a
 * temporary stayed behind.
 */
#include "port/fs/SafeFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace port::fs;

namespace
{

std::vector<SaveStep> gSteps;
// -1 matches none of the steps the tests expect, so recordStep lets everything through until a
// test picks a step.
SaveStep gRefused = SaveStep(-1);

bool recordStep(SaveStep step)
{
    gSteps.push_back(step);
    return step != gRefused;
}

class SafeFilesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/port-safefiles-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::create_directory(dir / "folder");
        gSteps.clear();
        gRefused = SaveStep(-1);
    }
    void TearDown() override
    {
        setSaveStepHookForTest(nullptr);
        fs::remove_all(dir);
    }
    static std::string read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void write(const fs::path& p, const std::string& bytes)
    {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // Counts the inner folder alone, so the victim file, which lies beside it, does not change the
    // numbers.
    size_t entries() const { return size_t(std::distance(fs::directory_iterator(dir / "folder"), {})); }

    fs::path dir;
};

} // namespace

// What a kill left as NAME.tmp, a longer file or a link planted there, is replaced by a fresh file:
// the save goes through, nothing is written through the link, and no temporary stays.
TEST_F(SafeFilesTest, StaleTemporariesAreMadeFreshAndLinksAreNeverWrittenThrough)
{
    const fs::path save = dir / "folder" / "save.json";
    write(save, "old");
    // Longer than the new content: if this file were reopened without being cut, its tail would
    // follow the new bytes.
    write(dir / "folder" / "save.json.tmp", "a stale, longer half-written copy");
    ASSERT_TRUE(replaceFile(save.string(), "new"));
    EXPECT_EQ(read(save), "new");
    EXPECT_EQ(entries(), 1u);

    write(dir / "victim", "keep");
    fs::create_symlink(dir / "victim", dir / "folder" / "save.json.tmp");
    ASSERT_TRUE(replaceFile(save.string(), "newer"));
    EXPECT_EQ(read(save), "newer");
    EXPECT_EQ(read(dir / "victim"), "keep");
    // Renaming the planted link over the save would have turned the save itself into a link to
    // victim.
    EXPECT_FALSE(fs::is_symlink(save));
    EXPECT_EQ(entries(), 1u);

    fs::create_symlink(dir / "victim", dir / "folder" / "kept.tmp");
    const std::string kept = keepAside((dir / "folder" / "kept").string(), "aside");
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(read(kept), "aside");
    EXPECT_EQ(read(dir / "victim"), "keep");
    EXPECT_EQ(entries(), 2u);
}

// Every rename is followed by a sync of its folder; a save that fails before it renames nothing and
// syncs nothing, and a folder that cannot be synced leaves the replacement done.
TEST_F(SafeFilesTest, TheFolderIsSyncedAfterEveryRename)
{
    setSaveStepHookForTest(recordStep);
    const std::string save = (dir / "folder" / "save.json").string();
    ASSERT_TRUE(replaceFile(save, "x"));
    EXPECT_EQ(gSteps, (std::vector<SaveStep>{SaveStep::Write, SaveStep::Sync, SaveStep::Rename,
                                             SaveStep::SyncFolder}));

    struct Case
    {
        SaveStep Refused;
        bool Replaced;
        std::vector<SaveStep> Steps;
    };
    // The refused step ends each expected list or is its last entry, since recordStep stores a
    // step before it answers.
    const Case cases[] = {
        {SaveStep::Write, false, {SaveStep::Write}},
        {SaveStep::Rename, false, {SaveStep::Write, SaveStep::Sync, SaveStep::Rename}},
        {SaveStep::SyncFolder,
         true,
         {SaveStep::Write, SaveStep::Sync, SaveStep::Rename, SaveStep::SyncFolder}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.Refused));
        gSteps.clear();
        gRefused = c.Refused;
        EXPECT_EQ(replaceFile(save, "y"), c.Replaced);
        EXPECT_EQ(gSteps, c.Steps);
        EXPECT_EQ(read(save), c.Replaced ? "y" : "x");
        EXPECT_EQ(entries(), 1u);
        // Puts x back for whatever case follows. The folder sync is still refused here, but that
        // does not undo a replacement.
        if (c.Replaced) ASSERT_TRUE(replaceFile(save, "x"));
    }

    gRefused = SaveStep(-1);
    gSteps.clear();
    EXPECT_FALSE(moveAside(save, save + ".bad").empty());
    EXPECT_EQ(gSteps, std::vector<SaveStep>{SaveStep::SyncFolder});
}
