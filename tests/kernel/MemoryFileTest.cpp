/*
 * Drives a read-only file over a fixed ten-byte block through a table of reads, skips, seeks and
 * size changes. The steps share one MemoryFile, so each row starts from the position and size that
 * the row before it left. The other tests cover answers that do not come from the table, and files
 * that report themselves invalid.
 */
#include "kernel/MemoryFile.h"

#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Lodestone;

namespace
{

using MemoryFileTest = LsTest::KernelFixture;

const uint8_t Bytes[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST_F(MemoryFileTest, OperationTable)
{
    enum Op
    {
        Read,
        Skip,
        Seek,
        Change,
    };
    struct Step
    {
        Op What;
        int Arg;
        int Origin; // Seek only
        int Result; // Change: 1 for true
        int Position;
        int Available;
        char First; // first byte copied by Read, 0 when nothing may be copied
    };
    // Reading 4 of 10 bytes leaves 6, reading 10 more returns only those 6, and seeking 3 from the
    // end lands on 10 - 3 = 7. Available is size minus position, so it is negative past the end
    // (10 - 20 = -10) and larger than the block before the start (10 + 3 = 13). Inserting or
    // moving a row changes what the later rows must expect.
    const Step steps[] = {
        {Read, 4, 0, 4, 4, 6, '0'},
        {Read, 10, 0, 6, 10, 0, '4'},
        {Read, 5, 0, 0, 10, 0, 0},
        {Seek, 3, File::SeekEnd, 7, 7, 3, 0}, // counts back from the end
        {Seek, -2, File::SeekCur, 5, 5, 5, 0},
        {Read, 1, 0, 1, 6, 4, '5'},
        {Seek, 20, File::SeekSet, 20, 20, -10, 0},
        {Read, 5, 0, -10, 20, -10, 0},              // beyond the end: the distance, nothing copied
        {Skip, 5, 0, -10, 10, 0, 0},                // and back to the end
        {Seek, 9, File::SeekCur + 5, 10, 10, 0, 0}, // unknown origin: no move
        {Seek, -3, File::SeekSet, -3, -3, 13, 0},
        {Read, 2, 0, -1, -3, 13, 0}, // before the block: refused
        {Skip, 2, 0, -1, -3, 13, 0},
        {Seek, 0, File::SeekSet, 0, 0, 10, 0},
        {Change, 4, 0, 1, 0, 4, 0},
        {Read, 10, 0, 4, 4, 0, '0'},
        {Change, 11, 0, 0, 4, 0, 0}, // larger than the block
        {Change, -1, 0, 0, 4, 0, 0},
        {Change, 10, 0, 1, 4, 6, 0},
        {Skip, 100, 0, 6, 10, 0, 0},
    };
    MemoryFile file(String("Bytes@0x1234"), Bytes, 10);
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i)
    {
        const Step& s = steps[i];
        SCOPED_TRACE(i);
        uint8_t out[16];
        // Cleared for each step, so a zero in out[0] shows that Read copied nothing; the source
        // holds the digit characters, none of which is zero.
        std::memset(out, 0, sizeof out);
        int result = 0;
        switch (s.What)
        {
        case Read:
            result = file.Read(out, s.Arg);
            EXPECT_EQ(char(out[0]), s.First);
            break;
        case Skip:
            result = file.SkipBytes(s.Arg);
            break;
        case Seek:
            result = file.Seek(s.Arg, s.Origin);
            break;
        case Change:
            // The size may shrink to 4 and grow back to 10, the length given at construction; 11
            // and -1 are refused and leave size and position alone.
            result = file.ChangeSize(s.Arg) ? 1 : 0;
            break;
        }
        EXPECT_EQ(result, s.Result);
        EXPECT_EQ(file.Tell(), s.Position);
        EXPECT_EQ(file.BytesAvailable(), s.Available);
    }
}

TEST_F(MemoryFileTest, FixedAnswers)
{
    MemoryFile file(String("doc.xml"), Bytes, 10);
    EXPECT_TRUE(file.IsValid());
    EXPECT_FALSE(file.IsWritable());
    EXPECT_STREQ(file.GetFilePath(), "doc.xml");
    EXPECT_EQ(file.GetLength(), 10);
    EXPECT_EQ(file.GetLength64(), 10);
    EXPECT_EQ(file.GetErrorCode(), 0);
    EXPECT_EQ(file.Write(Bytes, 3), 0);
    EXPECT_TRUE(file.Flush());
    EXPECT_EQ(file.CopyFromStream(&file, 5), 0);
    EXPECT_EQ(file.Seek64((int64_t(1) << 32) + 6, File::SeekSet), 6); // narrowed to 32 bits
    EXPECT_EQ(file.SeekToBegin(), 0);
    // Close answers false and still turns IsValid off.
    EXPECT_FALSE(file.Close());
    EXPECT_FALSE(file.IsValid());
    uint8_t out[3];
    EXPECT_EQ(file.Read(out, 3), 3); // still readable after Close
}

TEST_F(MemoryFileTest, InvalidConstructionStillReadsByTheTable)
{
    struct Case
    {
        const char* Name;
        const uint8_t* Source;
        int Length;
        int Readable;
    };
    // A null block reads as empty whatever length comes with it.
    const Case cases[] = {{"", Bytes, 10, 4}, {"n", nullptr, 10, 0}, {"n", Bytes, 0, 0}};
    for (const Case& c : cases)
    {
        // Validity does not gate reading: the first case is invalid but still yields the 4 bytes
        // asked for.
        MemoryFile file(String(c.Name), c.Source, c.Length);
        EXPECT_FALSE(file.IsValid());
        uint8_t out[4];
        EXPECT_EQ(file.Read(out, 4), c.Readable);
    }
}

} // namespace
