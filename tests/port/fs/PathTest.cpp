/*
 * Checks path translation and the folder helpers against a real tree on disk. The fixture builds
 * one file, Data/Sub/File.TXT, below a fresh temporary folder, and the tests ask for it with other
 * separators and letter case, then create, list and delete around it. The helpers that act on
 * folders and files answer with 0 or an errno value, so refusals are compared with codes such as
 * ENOTDIR. Tests that change the working folder put it back before the fixture deletes the tree.
 */
#include "port/fs/Path.h"
#include "port/fs/Folders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace port::fs;

namespace
{
class PortFsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/port-fs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        fs::create_directories(root / "Data/Sub");
        std::ofstream(root / "Data/Sub/File.TXT") << "x";
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path root;
};
} // namespace

TEST_F(PortFsTest, NativePathConvertsSeparatorsAndMatchesCaseOnlyWhenNeeded)
{
    const std::string r = root.string();
    struct Case
    {
        std::string in, out;
    };
    const Case cases[] = {
        {r + "\\Data\\Sub\\File.TXT", r + "/Data/Sub/File.TXT"}, // exists as written
        {r + "\\DATA\\sub\\file.txt", r + "/Data/Sub/File.TXT"},
        {r + "/data/SUB/", r + "/Data/Sub/"},
        {r + "\\data\\New Folder\\new.txt", r + "/Data/New Folder/new.txt"}, // missing parts kept as written
        {r + "/data/./sub/../Sub/file.txt", r + "/Data/./Sub/../Sub/File.TXT"},
        {"", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(nativePath(c.in), c.out);
    }
    // Widening the root one char at a time gives valid UTF-16 only because the temporary path is
    // plain ASCII.
    EXPECT_EQ(nativePath(u"" + std::u16string(r.begin(), r.end()) + u"\\DATA\\SUB"), r + "/Data/Sub");

    // Relative paths are matched against the current directory.
    fs::path previous = fs::current_path();
    fs::current_path(root);
    EXPECT_EQ(nativePath("data\\sub\\FILE.txt"), "Data/Sub/File.TXT");
    fs::current_path(previous);
}

TEST_F(PortFsTest, FolderHelpers)
{
    EXPECT_EQ(makeDirectories((root / "a/b/c").string()), 0);
    EXPECT_EQ(makeDirectories((root / "a\\b\\c").string()), 0); // exists: success
    EXPECT_TRUE(fs::is_directory(root / "a/b/c"));
    // A regular file stands in the middle of this path, so no folder can be made below it.
    EXPECT_EQ(makeDirectories((root / "Data/Sub/File.TXT/x").string()), ENOTDIR);

    std::vector<std::string> names;
    EXPECT_EQ(listDirectory((root / "data/sub").string(), names), 0);
    // The order of a directory listing is not fixed, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "File.TXT"}));
    EXPECT_EQ(listDirectory((root / "missing").string(), names), ENOENT);

    EXPECT_EQ(removeFile((root / "data/sub").string()), EISDIR); // never a folder
    // File.TXT is still inside; the next call deletes it, and the same folder can then be removed.
    EXPECT_EQ(removeDirectory((root / "Data/Sub").string()), ENOTEMPTY);
    EXPECT_EQ(removeFile((root / "DATA/SUB/file.txt").string()), 0);
    EXPECT_EQ(removeDirectory((root / "Data/Sub").string()), 0);
    EXPECT_EQ(removeFile((root / "gone").string()), ENOENT);

    fs::path previous = fs::current_path();
    fs::current_path(root);
    EXPECT_EQ(currentDirectory(), root.string());
    fs::current_path(previous);
}

TEST_F(PortFsTest, LocalDataFolderComesFromXdgOrHome)
{
    setenv("XDG_DATA_HOME", (root / "xdg/").c_str(), 1);
    setenv("HOME", (root / "home").c_str(), 1);
    EXPECT_EQ(localDataFolder(), (root / "xdg").string()); // no trailing separator
    EXPECT_TRUE(fs::is_directory(root / "xdg"));
    // An empty variable counts as unset, so the folder falls back to .local/share below HOME and
    // is made with its parents.
    setenv("XDG_DATA_HOME", "", 1);
    EXPECT_EQ(localDataFolder(), (root / "home/.local/share").string());
    EXPECT_TRUE(fs::is_directory(root / "home/.local/share"));
}
