/*
 * Checks how a directory listing finds, orders and steps through files, using a small folder of
 * real files that the fixture makes for each test. SetCurrentFile reads the folder named in a path
 * and answers the file's index in the list. GetNextFile then starts from that position and
 * rewrites the caller's path, so the order of calls matters within a test.
 */
#include "platform/DirectoryImpl.h"
#include "tests/platform/PlatformFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace Lodestone;
using namespace Lodestone::Platform;
namespace fs = std::filesystem;

namespace
{

class DirectoryTest : public LsTest::PlatformFixture
{
protected:
    void SetUp() override
    {
        PlatformFixture::SetUp();
        Root = fs::temp_directory_path() / ("dir-" + std::to_string(getpid()));
        fs::create_directories(Root / "Levels");
        for (const char* name : {"Levels/Quiz.SWF", "Levels/alpha.swf", "Levels/zeta.swf", "Levels/Menu.lfx",
                                 "Levels/notes.txt"})
            std::ofstream(Root / name) << "x";
        // The trailing slash matters: GetDirectory is compared with this text exactly, and file
        // names are appended to it directly.
        Dir = (Root / "Levels").string() + "/";
    }
    void TearDown() override
    {
        fs::remove_all(Root);
        PlatformFixture::TearDown();
    }

    fs::path Root;
    std::string Dir;
};

TEST_F(DirectoryTest, FindsWithoutCaseAndWrapsBothWays)
{
    DirectoryImpl list(String("."), String("*.swf"));
    EXPECT_EQ(list.SetCurrentFile(String((Dir + "quiz.swf").c_str())), 1); // alpha, quiz, zeta
    EXPECT_STREQ(list.GetDirectory().ToCStr(), Dir.c_str());
    // The file on disk is Quiz.SWF, so the list hands names out in lower case. An index past the
    // last entry gives null.
    EXPECT_STREQ(list.GetFileName(1), "quiz.swf");
    EXPECT_EQ(list.GetFileName(3), nullptr);

    String path((Dir + "quiz.swf").c_str());
    ASSERT_TRUE(list.GetNextFile(&path, false));
    EXPECT_EQ(std::string(path.ToCStr()), Dir + "zeta.swf");
    ASSERT_TRUE(list.GetNextFile(&path, false)); // past the end: the first
    EXPECT_EQ(std::string(path.ToCStr()), Dir + "alpha.swf");
    ASSERT_TRUE(list.GetNextFile(&path, true)); // before the first: the last
    EXPECT_EQ(std::string(path.ToCStr()), Dir + "zeta.swf");

    // A file that is not listed leaves no current position: stepping refuses and drops the list.
    EXPECT_EQ(list.SetCurrentFile(String((Dir + "notes.txt").c_str())), -1);
    EXPECT_FALSE(list.GetNextFile(&path, false));
    EXPECT_FALSE(list.GetNextFile(nullptr, false));
}

TEST_F(DirectoryTest, TwoPatternsInScanOrder)
{
    DirectoryImpl list(String("."), String("*.lfx;*.SWF"));
    list.ReadDirectory(String(Dir.c_str()), String("*.lfx;*.SWF"));
    ASSERT_EQ(list.GetFileCount(), 4u);
    // Patterns are scanned one after the other, so menu.lfx comes before alpha.swf although it
    // sorts later by name.
    EXPECT_STREQ(list.GetFileName(0), "menu.lfx");
    EXPECT_STREQ(list.GetFileName(1), "alpha.swf");
    EXPECT_STREQ(list.GetFileName(3), "zeta.swf");
    EXPECT_EQ(list.GetCurrentIndex(), 0);
}

TEST_F(DirectoryTest, PathWithoutDirectoryKeepsTheStoredOne)
{
    DirectoryImpl list(String(Dir.c_str()), String("*"));
    // "*" lists "." and ".." too, as the system names them.
    EXPECT_EQ(list.SetCurrentFile(String("ALPHA.swf")), 2);
    // The two dot entries take indices 0 and 1, which puts alpha.swf at 2.
    EXPECT_STREQ(list.GetFileName(0), ".");
    EXPECT_STREQ(list.GetDirectory().ToCStr(), Dir.c_str());
    String path("alpha.swf");
    ASSERT_TRUE(list.GetNextFile(&path, false));
    EXPECT_EQ(std::string(path.ToCStr()), Dir + list.GetFileName(uint32_t(list.GetCurrentIndex())));

    // The working directory "." lists as "./".
    fs::path cwd = fs::current_path();
    // The working directory belongs to the whole process, so it is put back below before TearDown
    // removes this folder.
    fs::current_path(Root / "Levels");
    DirectoryImpl here(String("."), String("*.txt"));
    EXPECT_EQ(here.SetCurrentFile(String("Notes.TXT")), 0);
    EXPECT_STREQ(here.GetDirectory().ToCStr(), "./");
    fs::current_path(cwd);
}

} // namespace
