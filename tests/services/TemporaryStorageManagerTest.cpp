/*
 * Exercises the manager of numbered temporary files: storing, clearing, starting afresh, failed
 * writes and parallel use. The manager is one object for the whole process, so each case calls
 * init() before its first store, which empties the folder and restarts the numbers at 0. The
 * fixture's store() turns the completion callback into a returned Stored, which the cases compare
 * with the files on disk.
 */
#include "services/TemporaryStorageManager.h"

#include "port/crt/WideText.h"
#include "port/fs/Path.h"
#include "services/StorageSettings.h"
#include "tests/support/ProgramHome.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{

class TemporaryStorage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must come before the first use of the manager, because ProgramHome() sets the variables
        // its folder is derived from.
        home = LsTest::ProgramHome();
        folder = home + "/data/Bantrel Games/" + productTitle() + "/Temp";
        fs::remove_all(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    struct Stored
    {
        std::u16string path;
        bool written = false;
        int calls = 0;
    };
    // The callback holds a reference to the local s, so the completion has to run before the
    // manager's store() returns.
    Stored store(const std::string& bytes)
    {
        Stored s;
        manager().store(bytes.data(), int32_t(bytes.size()),
                        [&](const std::u16string& path, bool written)
                        {
                            s.path = path;
                            s.written = written;
                            ++s.calls;
                        });
        return s;
    }
    static TemporaryStorageManager& manager() { return *TemporaryStorageManager::getInstance(); }
    static std::string contents(const std::u16string& path)
    {
        std::ifstream in(port::fs::nativePath(path), std::ios::binary);
        std::stringstream ss;
        // An empty file and one that cannot be opened both give "", so the case that stores no
        // bytes also checks the listing.
        ss << in.rdbuf();
        return ss.str();
    }
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        // Directory order is unspecified. This is text order, so "10" would come before "2".
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string home, folder;
};

TEST_F(TemporaryStorage, StoresNumberedFilesWithTheirBytes)
{
    manager().init();
    EXPECT_EQ(manager().getFolderPath(), temporaryStorageBasePath() + u"\\Temp");
    // The explicit length is needed because the leading zero byte would end a plain C string at
    // once.
    const std::string binary("\x00\xFF\x10 bytes\x00", 9);
    Stored first = store(binary);
    Stored second = store("");
    EXPECT_EQ(first.path, manager().getFolderPath() + u"\\0");
    EXPECT_EQ(second.path, manager().getFolderPath() + u"\\1");
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
    EXPECT_TRUE(first.written);
    EXPECT_TRUE(second.written); // an empty file is a written file
    EXPECT_EQ(contents(first.path), binary);
    EXPECT_EQ(contents(second.path), "");
    EXPECT_EQ(files(), (std::vector<std::string>{"0", "1"}));
}

TEST_F(TemporaryStorage, ClearEmptiesTheFolderAndNumberingGoesOn)
{
    manager().init();
    store("a");
    store("b");
    manager().clear();
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(files().empty());
    // 0 and 1 went to the cleared files; clear() leaves the counter alone, so this one gets 2.
    EXPECT_EQ(store("c").path, manager().getFolderPath() + u"\\2");
}

TEST_F(TemporaryStorage, InitRemovesAnEarlierRunsFiles)
{
    fs::create_directories(folder);
    std::ofstream(folder + "/0") << "old";
    std::ofstream(folder + "/17") << "older";
    manager().init();
    EXPECT_TRUE(files().empty());
    Stored s = store("new");
    // Not 18: init() does not continue from the highest number found.
    EXPECT_EQ(s.path, manager().getFolderPath() + u"\\0");
    EXPECT_EQ(contents(s.path), "new");
}

TEST_F(TemporaryStorage, FailedWriteIsReportedToTheCompletion)
{
    struct Case
    {
        const char* name;
        // Occupies the path of the next file. A folder makes the open fail; the link to /dev/full
        // opens normally and fails only when data is written, so both kinds of error must reach
        // the completion.
        std::function<void(const std::string&)> block;
    } cases[] = {
        {"a folder where the file goes", [](const std::string& p) { fs::create_directories(p); }},
        {"disk full", [](const std::string& p) { fs::create_symlink("/dev/full", p); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        manager().init(); // the next file is "0"
        c.block(folder + "/0");
        Stored s = store("payload");
        EXPECT_EQ(s.calls, 1);
        EXPECT_FALSE(s.written);
        EXPECT_EQ(s.path, manager().getFolderPath() + u"\\0");
        EXPECT_TRUE(store("next").written);
        fs::remove_all(folder + "/0"); // clearing leaves subfolders
    }
}

TEST_F(TemporaryStorage, ConcurrentStoresTakeTheirOwnNumbers)
{
    manager().init();
    // Sized beforehand, so each thread writes only its own element and no lock is needed.
    std::vector<std::u16string> paths(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < paths.size(); ++i)
        threads.emplace_back(
            [&, i]
            {
                std::string bytes(1000, char('a' + i));
                manager().store(bytes.data(), int32_t(bytes.size()),
                                [&, i](const std::u16string& path, bool) { paths[i] = path; });
            });
    for (auto& t : threads)
        t.join();
    std::set<std::u16string> unique(paths.begin(), paths.end());
    EXPECT_EQ(unique.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(contents(paths[i]), std::string(1000, char('a' + i)));
}

} // namespace
