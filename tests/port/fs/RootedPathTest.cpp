#include "port/fs/RootedPath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace port::fs;

namespace
{
// root/Movies/Data/save.txt, a file outside the movie folder, and links planted inside it: one to the
// outside, one dangling to the outside, one to a folder inside.
class RootedPathTest : public testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/port-rooted-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        top = pattern;
        movies = top / "Movies";
        fs::create_directories(movies / "Data");
        std::ofstream(movies / "Data/save.txt") << "x";
        std::ofstream(top / "secret.txt") << "s";
        fs::create_directory_symlink(top, movies / "out");
        fs::create_symlink(top / "planted.txt", movies / "dangling");
        fs::create_directory_symlink(movies / "Data", movies / "alias");
        previous = fs::current_path();
    }
    void TearDown() override
    {
        fs::current_path(previous);
        fs::remove_all(top);
    }

    fs::path top, movies, previous;
};
} // namespace

TEST_F(RootedPathTest, PathsStayInsideTheirFolder)
{
    const std::string root = movies.string() + "\\";
    struct Case
    {
        const char* relative;
        bool allowed;
    };
    const Case cases[] = {
        {"Data\\save.txt", true},
        {"data/SAVE.TXT", true},        // matched without case, as every path is
        {"Data\\new\\later.txt", true}, // names that do not exist yet
        {"Data\\..\\Data\\save.txt", true},
        {"nothere\\..\\Data\\save.txt", true}, // through a folder that does not exist
        {"", true},                            // the root itself
        {"alias\\save.txt", true},
        {"..\\secret.txt", false},
        {"Data\\..\\..\\secret.txt", false},
        {"\\etc\\passwd", false},
        {"/etc/passwd", false},
        {"c:\\x", false},
        {"c:x", false},
        {"out\\secret.txt", false},       // a link out of the folder
        {"out\\missing\\new.txt", false}, // even to a file that is not there yet
        {"dangling", false},              // a link whose target does not exist, outside
        {"alias\\..\\..\\secret.txt", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.relative);
        const std::string host = pathBelow(root, c.relative);
        EXPECT_EQ(!host.empty(), c.allowed) << host;
    }
    EXPECT_EQ(pathBelow(root, "Data/save.txt"), movies.string() + "/Data/save.txt");
    EXPECT_EQ(pathBelow(root, std::string_view("Data/save.txt\0/../../x", 22)), "");
    EXPECT_EQ(pathBelow((top / "nowhere").string(), "x"), "");
}

TEST_F(RootedPathTest, TheEmptyRootIsTheWorkingFolder)
{
    fs::current_path(movies);
    EXPECT_EQ(pathBelow("", "Data\\save.txt"), "./Data/save.txt");
    for (const char* escape : {"\\etc\\passwd", "../secret.txt", "out/secret.txt"})
    {
        SCOPED_TRACE(escape);
        EXPECT_EQ(pathBelow("", escape), "");
    }
}

TEST_F(RootedPathTest, FullPathsResolveBelowTheRoot)
{
    fs::current_path(movies);
    struct Case
    {
        std::string path;
        bool inside;
    };
    const Case cases[] = {
        {(movies / "Data/save.txt").string(), true},
        {"Data\\save.txt", true},
        {(movies / "Data/new.txt").string(), true},
        {movies.string(), true},
        {(top / "secret.txt").string(), false},
        {(movies / "out/secret.txt").string(), false},
        {(movies / "Data/missing/../../../secret.txt").string(), false},
        {"/etc/passwd", false},
        {"", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(resolvesBelow("", c.path), c.inside);
    }
    EXPECT_TRUE(resolvesBelow("/", "/etc/passwd"));
}
