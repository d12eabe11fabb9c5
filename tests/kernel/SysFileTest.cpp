/*
 * Exercises file objects on real files, from opening and seeking to resizing, copying and error
 * codes. The fixture supplies a fresh temporary directory; tests prepare input there with standard
 * C++ streams, act through the kernel classes, then read the bytes back with standard streams
 * again, so the result does not depend on the code being tested. Handles are closed before such a
 * read-back, because written bytes may sit in a buffer until then. Stream copying is also checked
 * between in-memory objects, and write failures come from a device that is always full.
 */
#include "kernel/SysFile.h"

#include "kernel/BufferedFile.h"
#include "kernel/MemoryFile.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/kernel/RecordingFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace Lodestone;
namespace fs = std::filesystem;

namespace
{

// Owns one temporary directory per test. The base fixture is set up first and torn down last, so
// the directory's lifetime lies inside that of the kernel fixture.
class SysFileTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        std::string pattern = (fs::temp_directory_path() / "sysfile-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer, and Dir can take
        // the name only afterwards. If it fails, the assertion leaves SetUp with Dir still empty.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code overload reports failure without throwing, so the base TearDown below
        // still runs when something cannot be removed.
        fs::remove_all(Dir, ec);
        KernelFixture::TearDown();
    }
    String PathOf(const std::string& name) const { return String((Dir / name).string().c_str()); }
    void WriteFile(const std::string& name, const std::string& bytes) const
    {
        // Lets a name carry a subdirectory, such as "Movies/Intro.SWF". A directory that already
        // exists is not an error.
        fs::create_directories((Dir / name).parent_path());
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // it, so the file is complete when the caller goes on.
        std::ofstream(Dir / name, std::ios::binary) << bytes;
    }
    std::string ReadFile(const std::string& name) const
    {
        std::ifstream in(Dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path Dir;
};

// Pins the answers of a file that was never opened: positions and sizes are 0, while reads,
// writes, seeks and copies give -1. A caller can therefore tell a failed transfer from an empty
// one.
TEST_F(SysFileTest, UnopenedFileAnswers)
{
    SysFile file; // holds an UnopenedFile
    uint8_t byte = 0;
    EXPECT_EQ(file.GetFilePath(), nullptr);
    EXPECT_FALSE(file.IsValid());
    EXPECT_FALSE(file.IsWritable());
    EXPECT_FALSE(file.Flush());
    EXPECT_FALSE(file.ChangeSize(1));
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(file.Tell(), 0);
    EXPECT_EQ(file.Tell64(), 0);
    EXPECT_EQ(file.GetLength(), 0);
    EXPECT_EQ(file.GetLength64(), 0);
    EXPECT_EQ(file.SkipBytes(5), 0);
    EXPECT_EQ(file.BytesAvailable(), 0);
    EXPECT_EQ(file.GetErrorCode(), File::FileError_NotFound);
    EXPECT_EQ(file.Write(&byte, 1), -1);
    EXPECT_EQ(file.Read(&byte, 1), -1);
    EXPECT_EQ(file.Seek(0), -1);
    EXPECT_EQ(file.Seek64(0), -1);
    EXPECT_EQ(file.CopyFromStream(&file, 10), -1);
    EXPECT_EQ(file.SeekToBegin(), -1);
}

TEST_F(SysFileTest, MissingFileIsNotFound)
{
    SysFile file;
    // A failed Open leaves the object answering like a never opened one: null path, not-found code
    // and -1 from Read.
    EXPECT_FALSE(file.Open(PathOf("missing.bin"), File::OpenRead | File::OpenBuffered));
    EXPECT_FALSE(file.IsValid());
    EXPECT_EQ(file.GetFilePath(), nullptr);
    EXPECT_EQ(file.GetErrorCode(), File::FileError_NotFound);
    uint8_t byte;
    EXPECT_EQ(file.Read(&byte, 1), -1);

    Ptr<StdioFile> stdio;
    // Create returns an object even when the file is missing, so failure shows through IsValid and
    // the error code, not through a null pointer.
    stdio.Adopt(StdioFile::Create(PathOf("missing.bin"), File::OpenRead));
    EXPECT_FALSE(stdio->IsValid());
    EXPECT_EQ(stdio->GetErrorCode(), File::FileError_NotFound);
    EXPECT_EQ(stdio->Read(&byte, 1), -1);
    EXPECT_FALSE(stdio->Close());
}

TEST_F(SysFileTest, CloseTwice)
{
    WriteFile("a.bin", "abc");
    SysFile file(PathOf("a.bin"), File::OpenRead | File::OpenBuffered);
    ASSERT_TRUE(file.IsValid());
    EXPECT_STREQ(GetFilenameFromPath(file.GetFilePath()), "a.bin");
    EXPECT_EQ(file.GetLength(), 3);
    EXPECT_TRUE(file.Close());
    // The first Close puts the object back into the unopened state, which is why a second one
    // returns false and the code becomes not-found.
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(file.GetErrorCode(), File::FileError_NotFound);
}

TEST_F(SysFileTest, OpenFlagsChooseTheStreamMode)
{
    // One row per flag combination. Exists decides whether "abcdef" is on disk beforehand. For
    // example, writing "XY" at position 0 in place gives "XYcdef", while an appending handle gives
    // "abcdefXY".
    struct Case
    {
        int Flags;
        bool Exists;
        bool Opens;
        const char* After; // the file after writing "XY" at position 0 (null: not written)
    };
    const Case cases[] = {
        {0x01, false, false, nullptr},  {0x01, true, true, nullptr},
        {0x0B, false, true, "XY"},      // created; appending
        {0x0B, true, true, "abcdefXY"}, // writes go to the end
        {0x0E, true, true, "XY"},       // truncated
        {0x03, true, true, "XYcdef"},   // in place
        {0x02, false, false, nullptr},  // writing needs the file
        {0x24, true, true, nullptr},    // truncated and not writable
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "flags " << c.Flags << " exists " << c.Exists);
        // A new name per row (f0, f1, ...) keeps a file left by one row from changing what the
        // next row finds.
        std::string name = "f" + std::to_string(n++);
        if (c.Exists) WriteFile(name, "abcdef");
        SysFile file;
        EXPECT_EQ(file.Open(PathOf(name), c.Flags), c.Opens);
        // Holds for all rows: a failed open answers 0 as an unopened file does, and an appending
        // handle also starts at 0 although its writes land at the end.
        EXPECT_EQ(file.Tell(), 0);
        if (c.After)
        {
            ASSERT_TRUE(file.IsWritable());
            EXPECT_EQ(file.Write(reinterpret_cast<const uint8_t*>("XY"), 2), 2);
            EXPECT_TRUE(file.Close());
            EXPECT_EQ(ReadFile(name), c.After);
        }
        else if (c.Opens)
        {
            EXPECT_FALSE(file.IsWritable());
            file.Close();
            // Truncation happens on opening, so the old content is gone even though this handle
            // cannot write.
            EXPECT_EQ(ReadFile(name), c.Flags & File::OpenTruncate ? "" : "abcdef");
        }
    }
}

TEST_F(SysFileTest, ReadPastTheEndLeavesACode)
{
    WriteFile("short.bin", "12345");
    Ptr<StdioFile> file;
    file.Adopt(StdioFile::Create(PathOf("short.bin"), File::OpenRead));
    ASSERT_TRUE(file->IsValid());
    EXPECT_EQ(file->GetErrorCode(), 0);
    uint8_t out[16];
    // Asking for 16 bytes of a 5-byte file gives the short count 5, not -1; the nonzero code is
    // what marks the end. Reading again at the end gives 0.
    EXPECT_EQ(file->Read(out, 16), 5);
    EXPECT_NE(file->GetErrorCode(), 0);
    EXPECT_EQ(file->Read(out, 16), 0);
    EXPECT_EQ(file->BytesAvailable(), 0);
    EXPECT_EQ(file->GetErrorCode(), 0); // cleared by a successful query
    EXPECT_EQ(file->SeekToBegin(), 0);
    EXPECT_EQ(file->Read(out, 2), 2); // the end is not sticky
    EXPECT_EQ(file->SkipBytes(2), 2);
    // Two bytes read plus two skipped since the rewind put the position at 4.
    EXPECT_EQ(file->Tell(), 4);
    EXPECT_FALSE(file->ChangeSize(2));
    EXPECT_EQ(file->GetErrorCode(), File::FileError_IO);
}

// A C stream needs a seek or flush between reading and writing. The test makes none, so the class
// must handle the switch itself. Reading takes "012", "ab" replaces "34", and the next read
// continues at offset 5 with "567".
TEST_F(SysFileTest, ReadAndWriteAlternateOnOneStream)
{
    WriteFile("rw.bin", "0123456789");
    Ptr<StdioFile> file;
    file.Adopt(StdioFile::Create(PathOf("rw.bin"), File::OpenReadWrite));
    uint8_t out[3];
    ASSERT_EQ(file->Read(out, 3), 3);
    ASSERT_EQ(file->Write(reinterpret_cast<const uint8_t*>("ab"), 2), 2);
    ASSERT_EQ(file->Read(out, 3), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "567");
    EXPECT_TRUE(file->Close());
    EXPECT_EQ(ReadFile("rw.bin"), "012ab56789");
}

TEST_F(SysFileTest, ChangeSizeFlushesThenCutsOrGrows)
{
    WriteFile("size.bin", "0123456789");
    SysFile file(PathOf("size.bin"), File::OpenReadWrite | File::OpenBuffered);
    ASSERT_TRUE(file.IsValid());
    const uint8_t tail[] = {'x', 'y'};
    ASSERT_EQ(file.Write(tail, 2), 2); // still in the buffer
    EXPECT_TRUE(file.ChangeSize(4));
    EXPECT_EQ(file.GetLength64(), 4);
    EXPECT_TRUE(file.ChangeSize(6));
    EXPECT_TRUE(file.Close());
    // The write gives "xy23456789", the cut to 4 leaves "xy23" and growing to 6 appends two zero
    // bytes. The explicit length is needed because the literal would otherwise end at its first
    // zero.
    EXPECT_EQ(ReadFile("size.bin"), std::string("xy23\0\0", 6));
}

TEST_F(SysFileTest, PositionsAreSixtyFourBit)
{
    Ptr<StdioFile> file;
    file.Adopt(StdioFile::Create(PathOf("sparse.bin"), File::OpenReadWrite | File::OpenTruncate));
    // The value is 3221225477, above the signed 32-bit maximum of 2147483647.
    const int64_t far = (int64_t(3) << 30) + 5; // past 2^31 and 2^32 would not fit 32 bits either
    // Seeking past the end of the empty file is allowed, and the one-byte write then sets the
    // length to far + 1 without writing the gap.
    ASSERT_EQ(file->Seek64(far, File::SeekSet), far);
    ASSERT_EQ(file->Write(reinterpret_cast<const uint8_t*>("z"), 1), 1);
    EXPECT_EQ(file->Tell64(), far + 1);
    EXPECT_EQ(file->GetLength64(), far + 1);
    EXPECT_EQ(file->Tell(), -1); // does not fit the 32-bit answer
    EXPECT_EQ(file->GetLength(), -1);
    EXPECT_EQ(file->Seek64(-1, File::SeekCur), far);
    uint8_t out = 0;
    ASSERT_EQ(file->Read(&out, 1), 1);
    EXPECT_EQ(out, 'z');

    SysFile::FileStat stat{};
    // The handle is still open here, so the size found by path shows that the written byte has
    // already reached the file.
    ASSERT_TRUE(SysFile::GetFileStat(&stat, PathOf("sparse.bin")));
    EXPECT_EQ(stat.FileSize, far + 1);
}

TEST_F(SysFileTest, FileStat)
{
    WriteFile("stat.bin", std::string(1234, 'x'));
    struct stat st;
    ASSERT_EQ(stat((Dir / "stat.bin").c_str(), &st), 0);
    // The -1 values cannot be mistaken for real results, so the checks prove that the fields were
    // filled in.
    SysFile::FileStat record{-1, -1, -1};
    ASSERT_TRUE(SysFile::GetFileStat(&record, PathOf("stat.bin")));
    EXPECT_EQ(record.FileSize, 1234);
    EXPECT_EQ(record.ModifyTime, int64_t(st.st_mtime));
    EXPECT_EQ(record.AccessTime, int64_t(st.st_atime));

    // On failure the record must keep the caller's values; 7 and 9 would change if it were cleared
    // first.
    SysFile::FileStat untouched{7, 8, 9};
    EXPECT_FALSE(SysFile::GetFileStat(&untouched, PathOf("none.bin")));
    EXPECT_EQ(untouched.ModifyTime, 7);
    EXPECT_EQ(untouched.FileSize, 9);
}

TEST_F(SysFileTest, WindowsStylePathWithOtherCaseOpens)
{
    WriteFile("Movies/Intro.SWF", "FWS!");
    // The directory prefix stays exact; the part after it differs from the stored name in
    // separator and letter case, and both Open and GetFileStat must still find the file.
    std::string path = Dir.string() + "\\movies\\INTRO.swf";
    SysFile file(String(path.c_str()), File::OpenRead | File::OpenBuffered);
    ASSERT_TRUE(file.IsValid());
    uint8_t out[4];
    EXPECT_EQ(file.Read(out, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "FWS!");
    SysFile::FileStat stat{};
    EXPECT_TRUE(SysFile::GetFileStat(&stat, String(path.c_str())));
    EXPECT_EQ(stat.FileSize, 4);
}

TEST_F(SysFileTest, FullDiskIsReportedByFlushAndClose)
{
    for (bool flushFirst : {true, false})
    {
        SCOPED_TRACE(flushFirst ? "flush" : "close");
        SysFile file(String("/dev/full"), File::OpenWrite | File::OpenBuffered);
        ASSERT_TRUE(file.IsValid());
        // Linux fails writes to /dev/full with a no-space error. These 10 bytes fit in the buffer,
        // so Write still reports success and the loss appears at Flush or Close.
        EXPECT_EQ(file.Write(reinterpret_cast<const uint8_t*>("0123456789"), 10), 10);
        if (flushFirst)
        {
            EXPECT_FALSE(file.Flush());
            EXPECT_EQ(file.GetErrorCode(), File::FileError_DiskFull);
        }
        EXPECT_FALSE(file.Close());
        EXPECT_FALSE(file.Close());
    }

    // Enough small writes that the buffer spills inside Write: the loss is reported there.
    SysFile file(String("/dev/full"), File::OpenWrite | File::OpenBuffered);
    std::vector<uint8_t> piece(1000, 1);
    int result = 0;
    // At most 40 * 1000 = 40000 bytes are offered, and the loop stops at the first negative
    // result, so the check below sees the failing call.
    for (int i = 0; i < 40 && result >= 0; ++i)
        result = file.Write(piece.data(), 1000);
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(file.Flush());
    EXPECT_FALSE(file.Close());
}

TEST_F(SysFileTest, CopyFromStreamInChunks)
{
    struct Case
    {
        int SourceBytes;
        int Asked;
        std::vector<int> Writes;
        int Copied;
    };
    // Copying goes in chunks of at most 16384 bytes: 40000 is two full chunks plus 7232. Copying
    // nothing must not cause an empty Write.
    const Case cases[] = {
        {40000, 40000, {16384, 16384, 7232}, 40000},
        {10, 40000, {10}, 10}, // the source ends early
        {40000, 16384, {16384}, 16384},
        {40000, 0, {}, 0},
        {0, 100, {}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.SourceBytes << " " << c.Asked);
        std::vector<uint8_t> bytes = LsTest::CountingBytes(size_t(c.SourceBytes));
        Ptr<MemoryFile> source;
        source.Adopt(new MemoryFile(String("src"), bytes.data(), c.SourceBytes));
        Ptr<LsTest::RecordingFile> dest;
        dest.Adopt(new LsTest::RecordingFile());
        EXPECT_EQ(dest->CopyFromStream(source.GetPtr(), c.Asked), c.Copied);
        EXPECT_EQ(dest->Writes, c.Writes);
        // Compares just the bytes that arrived; the two checks above cover how many there should
        // be.
        EXPECT_TRUE(std::equal(dest->Data.begin(), dest->Data.end(), bytes.begin()));
    }

    // A destination that takes fewer bytes stops the copy.
    std::vector<uint8_t> bytes(40000, 3);
    Ptr<MemoryFile> source;
    source.Adopt(new MemoryFile(String("src"), bytes.data(), 40000));
    Ptr<LsTest::RecordingFile> dest;
    dest.Adopt(new LsTest::RecordingFile());
    // The first chunk uses 16384 of the budget, leaving 3616 for the second. That short write ends
    // the copy at 20000, while Writes records the sizes offered.
    dest->WriteBudget = 20000;
    EXPECT_EQ(dest->CopyFromStream(source.GetPtr(), 40000), 20000);
    EXPECT_EQ(dest->Writes, (std::vector<int>{16384, 16384}));

    // Through a buffered system file to disk.
    WriteFile("copy.bin", "");
    SysFile file(PathOf("copy.bin"), File::OpenWrite | File::OpenTruncate | File::OpenBuffered);
    // The stopped copy moved the source position, so without this rewind fewer than 40000 bytes
    // would remain.
    source->SeekToBegin();
    EXPECT_EQ(file.CopyFromStream(source.GetPtr(), 40000), 40000);
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(ReadFile("copy.bin"), std::string(40000, '\3'));
}

// Both slash kinds count as separators and the last one wins, whichever it is. A path ending in
// one yields an empty string, not null.
TEST(FilenameFromPath, AfterTheLastSeparator)
{
    struct Case
    {
        const char* Path;
        const char* Name;
    };
    const Case cases[] = {
        {"/root.swf", "root.swf"}, {"a/b\\c.txt", "c.txt"}, {"plain", "plain"}, {"dir/", ""}, {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(GetFilenameFromPath(c.Path), c.Name) << c.Path;
}

} // namespace
