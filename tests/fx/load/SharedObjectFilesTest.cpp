// Shared-object files in a temporary folder: a file that is there but cannot be read is no missing
// file; it is kept, and a save over it fails until a load reads it.
#include "fx/load/SharedObjectFiles.h"

#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace Lodestone;
namespace fs = std::filesystem;

namespace
{

using Bytes = std::vector<uint8_t>;

class SharedObjectFilesTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        char pattern[] = "/tmp/ls-sharedobjects-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        Dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(Dir, ec);
        KernelFixture::TearDown();
    }
    static Bytes Read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void Write(const fs::path& p, const Bytes& b)
    {
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
    fs::path Dir;
};

TEST_F(SharedObjectFilesTest, AnUnreadableFileIsKeptAndRefusesSaves)
{
    Fx::SharedObjectFiles files(Dir.string());
    const Bytes fresh = {1, 2, 3};
    Bytes loaded = {9};

    // Missing: nothing to load, and a save makes the file.
    EXPECT_FALSE(files.Load(String("new"), String(""), nullptr, loaded));
    EXPECT_TRUE(files.Save(String("new"), String(""), nullptr, fresh));
    EXPECT_EQ(Read(files.FileOf("new", "")), fresh);
    ASSERT_TRUE(files.Load(String("new"), String(""), nullptr, loaded));
    EXPECT_EQ(loaded, fresh);

    // There but unreadable, whoever runs the test: a link that leads to itself, and a folder in the
    // file's place. Nothing replaces them.
    const fs::path loop = files.FileOf("loop", "");
    fs::create_symlink(loop, loop);
    const fs::path folder = files.FileOf("folder", "");
    fs::create_directory(folder);
    Write(folder / "inside", {7});
    for (const char* name : {"loop", "folder"})
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(files.Load(String(name), String(""), nullptr, loaded));
        EXPECT_FALSE(files.Save(String(name), String(""), nullptr, fresh));
    }
    EXPECT_TRUE(fs::is_symlink(loop));
    EXPECT_EQ(fs::read_symlink(loop), loop);
    EXPECT_EQ(Read(folder / "inside"), Bytes{7});

    // Saved over without a load first: still refused while it cannot be opened.
    Fx::SharedObjectFiles other(Dir.string());
    EXPECT_FALSE(other.Save(String("loop"), String(""), nullptr, fresh));
    EXPECT_TRUE(fs::is_symlink(loop));

    // Readable again: refused until a load has read the bytes, then saved as usual.
    fs::remove(loop);
    Write(loop, {5, 5});
    EXPECT_FALSE(files.Save(String("loop"), String(""), nullptr, fresh));
    EXPECT_EQ(Read(loop), (Bytes{5, 5}));
    ASSERT_TRUE(files.Load(String("loop"), String(""), nullptr, loaded));
    EXPECT_EQ(loaded, (Bytes{5, 5}));
    EXPECT_TRUE(files.Save(String("loop"), String(""), nullptr, fresh));
    EXPECT_EQ(Read(loop), fresh);

    // Gone meanwhile: nothing is left to lose.
    fs::remove_all(folder);
    EXPECT_TRUE(files.Save(String("folder"), String(""), nullptr, fresh));
    EXPECT_EQ(Read(folder), fresh);
}

} // namespace
