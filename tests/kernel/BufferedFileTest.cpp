#include "kernel/BufferedFile.h"

#include "kernel/SysFile.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/kernel/RecordingFile.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Lodestone;
using LsTest::CountingBytes;
using LsTest::RecordingFile;
using Seek = RecordingFile::SeekCall;

namespace
{

class BufferedFileTest : public LsTest::KernelFixture
{
protected:
    void Make(std::vector<uint8_t> data, bool writable = true)
    {
        Target.Adopt(new RecordingFile(std::move(data), writable));
        Buffered.Adopt(new BufferedFile(Target.GetPtr()));
    }
    void TearDown() override
    {
        Buffered.Clear();
        Target.Clear();
        KernelFixture::TearDown();
    }

    Ptr<RecordingFile> Target;
    Ptr<BufferedFile> Buffered;
};

TEST_F(BufferedFileTest, SmallReadsAreServedFromOneReadAhead)
{
    Make(CountingBytes(10000));
    uint8_t out[100];
    // 81 reads of 100 bytes fit in the 8184 bytes read ahead.
    for (int i = 0; i < 81; ++i)
    {
        ASSERT_EQ(Buffered->Read(out, 100), 100);
        ASSERT_EQ(out[0], uint8_t(i * 100));
    }
    EXPECT_EQ(Target->Reads, (std::vector<int>{8184}));
    EXPECT_EQ(Buffered->Tell(), 8100);
    // The 82nd takes the last 84 buffered bytes and refills for the other 16.
    ASSERT_EQ(Buffered->Read(out, 100), 100);
    EXPECT_EQ(out[99], uint8_t(8199));
    EXPECT_EQ(Target->Reads, (std::vector<int>{8184, 8184}));
    EXPECT_EQ(Buffered->Tell(), 8200);
    EXPECT_EQ(Buffered->BytesAvailable(), 1800);
}

TEST_F(BufferedFileTest, SeeksInsideTheBufferDoNotTouchTheFile)
{
    Make(CountingBytes(10000));
    uint8_t out[16];
    ASSERT_EQ(Buffered->Read(out, 16), 16);
    EXPECT_EQ(Buffered->Seek(50, File::SeekSet), 50);
    EXPECT_EQ(Buffered->Seek(-20, File::SeekCur), 30);
    EXPECT_EQ(Buffered->Seek(8184, File::SeekSet), 8184); // the end of the buffered range
    EXPECT_TRUE(Target->Seeks.empty());
    EXPECT_EQ(Buffered->Seek(30, File::SeekSet), 30);
    ASSERT_EQ(Buffered->Read(out, 1), 1);
    EXPECT_EQ(out[0], 30);
    EXPECT_EQ(Buffered->SkipBytes(9), 9);
    EXPECT_EQ(Buffered->Tell(), 40);
    EXPECT_TRUE(Target->Seeks.empty());

    // Outside the buffer the file is sought, absolutely also for a relative seek.
    EXPECT_EQ(Buffered->Seek(9000, File::SeekSet), 9000);
    EXPECT_EQ(Buffered->Seek(-500, File::SeekCur), 8500); // buffer now empty: goes to the file
    EXPECT_EQ(Buffered->Seek(100, File::SeekEnd), 10100);
    EXPECT_EQ(Target->Seeks, (std::vector<Seek>{{9000, 0}, {8500, 0}, {100, 2}}));
    EXPECT_EQ(Buffered->Tell(), 10100);
}

TEST_F(BufferedFileTest, LargeTransfersBypassTheBuffer)
{
    Make(CountingBytes(10000));
    std::vector<uint8_t> out(5000);
    ASSERT_EQ(Buffered->Read(out.data(), 5000), 5000);
    EXPECT_EQ(Target->Reads, (std::vector<int>{5000}));
    EXPECT_EQ(out[4999], uint8_t(4999));
    EXPECT_EQ(Buffered->Tell(), 5000);

    // A write that does not fit beside the waiting bytes pushes them out; above 4096 bytes it then
    // goes out in one call of the file, nothing kept back.
    std::vector<uint8_t> in(8185, 7);
    ASSERT_EQ(Buffered->Write(in.data(), 4097), 4097); // fits the empty buffer
    EXPECT_TRUE(Target->Writes.empty());
    EXPECT_EQ(Buffered->Tell(), 9097);
    ASSERT_EQ(Buffered->Write(in.data(), 4097), 4097);
    EXPECT_EQ(Target->Writes, (std::vector<int>{4097, 4097}));
    EXPECT_EQ(Buffered->Tell(), 13194);
    // A 4096-byte write stays in the buffer.
    ASSERT_EQ(Buffered->Write(in.data(), 4096), 4096);
    EXPECT_EQ(Target->Writes.size(), 2u);
    EXPECT_TRUE(Buffered->Flush());
    EXPECT_EQ(Target->Writes, (std::vector<int>{4097, 4097, 4096}));
}

// The file calls made by one write after some waiting bytes, and by the flush that follows.
TEST_F(BufferedFileTest, WritesJoinTheWaitingBytesWhenTheyFit)
{
    struct Case
    {
        int Waiting;
        int Count;
        std::vector<int> AfterWrite;
        std::vector<int> AfterFlush;
    };
    const Case cases[] = {
        {0, 4097, {}, {4097}},                    // above half the buffer, yet it fits an empty one
        {0, 8184, {}, {8184}},                    // exactly the buffer
        {0, 8185, {8185}, {8185}},                // too large: straight through
        {10, 5000, {}, {5010}},                   // fits beside the waiting bytes
        {4000, 4184, {}, {8184}},                 // fills the buffer exactly
        {4000, 5000, {4000, 5000}, {4000, 5000}}, // waiting bytes out, then straight through
        {5000, 4000, {5000}, {5000, 4000}},       // waiting bytes out, then into the buffer
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Waiting << " + " << c.Count);
        Make({});
        std::vector<uint8_t> bytes(size_t(c.Waiting + c.Count));
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 7);
        if (c.Waiting)
        {
            ASSERT_EQ(Buffered->Write(bytes.data(), c.Waiting), c.Waiting);
        }
        ASSERT_EQ(Buffered->Write(bytes.data() + c.Waiting, c.Count), c.Count);
        EXPECT_EQ(Target->Writes, c.AfterWrite);
        EXPECT_EQ(Buffered->Tell(), c.Waiting + c.Count);
        EXPECT_TRUE(Buffered->Flush());
        EXPECT_EQ(Target->Writes, c.AfterFlush);
        EXPECT_EQ(Target->Data, bytes);
    }
}

TEST_F(BufferedFileTest, ReadThenWriteGivesBackTheUnreadBytes)
{
    Make(CountingBytes(10000));
    uint8_t out[10];
    ASSERT_EQ(Buffered->Read(out, 10), 10);
    const uint8_t in[5] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4};
    ASSERT_EQ(Buffered->Write(in, 5), 5);
    EXPECT_EQ(Target->Seeks, (std::vector<Seek>{{-8174, 1}}));
    EXPECT_EQ(Target->Pos, 10);
    EXPECT_EQ(Buffered->Tell(), 15);
    EXPECT_EQ(Buffered->GetLength(), 10000);
    EXPECT_TRUE(Target->Writes.empty());
    EXPECT_TRUE(Buffered->Flush());
    EXPECT_EQ(Target->Data[10], 0xA0);
    EXPECT_EQ(Target->Data[15], 15);

    // Waiting bytes past the end count in the length.
    Make(CountingBytes(12));
    ASSERT_EQ(Buffered->Read(out, 10), 10);
    ASSERT_EQ(Buffered->Write(in, 5), 5);
    EXPECT_EQ(Buffered->GetLength(), 15);
    EXPECT_EQ(Target->Data.size(), 12u);
}

TEST_F(BufferedFileTest, SmallWritesAreCollected)
{
    Make({});
    uint8_t piece[10] = {};
    for (int i = 0; i < 818; ++i)
        ASSERT_EQ(Buffered->Write(piece, 10), 10);
    EXPECT_TRUE(Target->Writes.empty());
    ASSERT_EQ(Buffered->Write(piece, 10), 10); // the 819th no longer fits
    EXPECT_EQ(Target->Writes, (std::vector<int>{8180}));
    for (int i = 819; i < 1000; ++i)
        ASSERT_EQ(Buffered->Write(piece, 10), 10);
    EXPECT_EQ(Buffered->Tell(), 10000);
    EXPECT_EQ(Buffered->GetLength(), 10000);
    EXPECT_TRUE(Buffered->Flush());
    EXPECT_EQ(Target->Writes, (std::vector<int>{8180, 1820}));
    EXPECT_EQ(Target->Data.size(), 10000u);
}

TEST_F(BufferedFileTest, ShortWriteOfWaitingBytesIsReported)
{
    Make({});
    Target->WriteBudget = 100;
    uint8_t piece[1000] = {};
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(Buffered->Write(piece, 1000), 1000);
    // The ninth flushes 8000 waiting bytes, of which the file takes 100.
    EXPECT_EQ(Buffered->Write(piece, 1000), -1);
    EXPECT_EQ(Buffered->Write(piece, 10), -1); // sticky
    EXPECT_FALSE(Buffered->Flush());
    EXPECT_EQ(Buffered->GetErrorCode(), File::FileError_DiskFull);
    EXPECT_EQ(Buffered->Tell(), 100); // only what reached the file counts
    EXPECT_FALSE(Buffered->Close());

    // A failure found only at Flush is reported by Flush, then by nothing else.
    Make({});
    Target->WriteBudget = 5;
    ASSERT_EQ(Buffered->Write(piece, 10), 10);
    EXPECT_FALSE(Buffered->Flush());
    EXPECT_FALSE(Buffered->Close());
}

TEST_F(BufferedFileTest, WriteOnAReadOnlyFileGoesStraightThrough)
{
    Make(CountingBytes(100), false);
    uint8_t out[4];
    ASSERT_EQ(Buffered->Read(out, 4), 4);
    EXPECT_EQ(Buffered->Write(out, 4), -1);
    EXPECT_EQ(Target->Writes, (std::vector<int>{4}));
    EXPECT_EQ(Target->Seeks, (std::vector<Seek>{{-96, 1}}));
}

TEST_F(BufferedFileTest, SkipUsesTheBufferFirst)
{
    Make(CountingBytes(10000));
    uint8_t out[4];
    ASSERT_EQ(Buffered->Read(out, 4), 4);
    EXPECT_EQ(Buffered->SkipBytes(8180), 8180); // exactly the rest of the buffer
    EXPECT_EQ(Buffered->Tell(), 8184);
    EXPECT_EQ(Buffered->SkipBytes(16), 16); // from the file
    EXPECT_EQ(Buffered->Tell(), 8200);
    ASSERT_EQ(Buffered->Read(out, 1), 1);
    EXPECT_EQ(out[0], uint8_t(8200));
}

TEST_F(BufferedFileTest, CloseFlushesAndForwards)
{
    Make({});
    const uint8_t in[3] = {1, 2, 3};
    ASSERT_EQ(Buffered->Write(in, 3), 3);
    EXPECT_TRUE(Buffered->Close());
    EXPECT_EQ(Target->Data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(Buffered->IsValid());
    EXPECT_FALSE(Buffered->Close());
}

} // namespace
