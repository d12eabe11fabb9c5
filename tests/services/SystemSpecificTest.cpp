/*
 * Checks the path helpers of SystemSpecific against the real file system: finding the data folder,
 * creating nested folders and removing a folder. The fixture points the environment into a fresh
 * folder before each case, so expected paths can be built from dir. Results are judged by the
 * return value, by what is on disk and by the exact text sent to standard output, so rewording a
 * log message breaks cases here.
 */
#include "services/SystemSpecific.h"
#include "port/crt/WideText.h"
#include "services/Logger.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using port::crt::toUtf16;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace
{
// A temporary folder that also serves as HOME and XDG_DATA_HOME, so nothing touches the user's folders.
class SystemSpecificTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/system-specific-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        Env.Set("HOME", (dir / "home").string());
        Env.Set("XDG_DATA_HOME", (dir / "data").string());
        Logger::getInstance()->resetForTest();
    }
    void TearDown() override
    {
        // Goes first so that the variables stop naming the folder before it is deleted.
        Env.Restore();
        fs::remove_all(dir);
    }

    std::u16string wide(const fs::path& p) const { return toUtf16(p.string()); }
    void touch(const fs::path& p) const { std::ofstream(p) << "x"; }

    fs::path dir;
    LsTest::ScopedEnv Env;
};
} // namespace

TEST_F(SystemSpecificTest, LocalAppDataPathFollowsXdgThenHomeAndIsCreated)
{
    EXPECT_EQ(SystemSpecific::getLocalAppDataPath(), wide(dir / "data"));
    EXPECT_TRUE(fs::is_directory(dir / "data"));

    // Set directly and not through Env: SetUp has already saved the original value, which Restore
    // brings back.
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(SystemSpecific::getLocalAppDataPath(), wide(dir / "home/.local/share"));
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(SystemSpecific::getLocalAppDataPath(), wide(dir / "home/.local/share"));
    EXPECT_TRUE(fs::is_directory(dir / "home/.local/share"));
}

TEST_F(SystemSpecificTest, MkdirPathCreatesEveryLevelAndAcceptsExistingFolders)
{
    // The way the save code builds its path: backslashes after the data folder.
    std::u16string nested = SystemSpecific::getLocalAppDataPath() + u"\\Bantrel Games\\Title\\Temp";
    CaptureStdout();
    EXPECT_EQ(SystemSpecific::mkdirPath(nested), 0);
    // The second call finds every level in place and must neither fail nor log.
    EXPECT_EQ(SystemSpecific::mkdirPath(nested), 0);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_TRUE(fs::is_directory(dir / "data/Bantrel Games/Title/Temp"));

    // A plain file as parent makes creation fail for any user, root included.
    touch(dir / "file");
    CaptureStdout();
    int32_t result = SystemSpecific::mkdirPath(wide(dir / "file/sub"));
    EXPECT_NE(result, 0);
    EXPECT_EQ(GetCapturedStdout(),
              "SystemSpecific::mkdirPath - SHCreateDirectoryEx failed (" + std::to_string(result) + ")\n\n");
}

TEST_F(SystemSpecificTest, RmdirPathRemovesAFolderOfFilesOnly)
{
    fs::create_directories(dir / "t");
    touch(dir / "t/a.tmp");
    touch(dir / "t/b.tmp");
    CaptureStdout();
    EXPECT_TRUE(SystemSpecific::rmdirPath(wide(dir / "t")));
    std::string log = GetCapturedStdout();
    EXPECT_FALSE(fs::exists(dir / "t"));
    // The listing's dot entries cannot be deleted as files; that is logged and harmless.
    std::string base = (dir / "t").string();
    // The message ends with a full stop of its own, so the entry ".." shows as "\..." here and the
    // entry "." as "\.." below.
    EXPECT_NE(log.find("DeleteFile failed (" + std::to_string(EISDIR) + ") for fullPath " + base + "\\...\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("DeleteFile failed (" + std::to_string(EISDIR) + ") for fullPath " + base + "\\..\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("RemoveDirectory"), std::string::npos) << log;
}

TEST_F(SystemSpecificTest, RmdirPathLeavesAFolderWithASubfolder)
{
    fs::create_directories(dir / "t/sub");
    touch(dir / "t/a.tmp");
    touch(dir / "t/sub/inner.tmp");
    CaptureStdout();
    EXPECT_FALSE(SystemSpecific::rmdirPath(wide(dir / "t")));
    std::string log = GetCapturedStdout();
    EXPECT_FALSE(fs::exists(dir / "t/a.tmp"));
    EXPECT_TRUE(fs::exists(dir / "t/sub/inner.tmp")); // subfolders are not entered
    std::string base = (dir / "t").string();
    EXPECT_NE(log.find("for fullPath " + base + "\\sub.\n"), std::string::npos) << log;
    // a.tmp is already gone by now: a failed removal is not undone, and sub alone keeps the folder
    // from being empty.
    EXPECT_NE(log.find("SystemSpecific::rmdirPath - RemoveDirectory failed (" + std::to_string(ENOTEMPTY) +
                       ") for mBasePath " + base + ".\n"),
              std::string::npos)
        << log;
}

TEST_F(SystemSpecificTest, RmdirPathOfAMissingFolderFails)
{
    CaptureStdout();
    EXPECT_FALSE(SystemSpecific::rmdirPath(wide(dir / "missing")));
    // Compared as a whole, not searched: the failed listing must be the only message, with no
    // deletion logged.
    EXPECT_EQ(GetCapturedStdout(), "SystemSpecific::rmdirPath - FindFirstFile failed for findPath " +
                                       (dir / "missing").string() + "\\*.\n\n");
}
