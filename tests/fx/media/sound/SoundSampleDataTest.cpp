// Sample data: the block list that stream sound grows while it is read.
// test-options: tsan
#include "fx/media/sound/SampleData.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Sound;

namespace
{

// Checks what each kind of sample data holds when new, and then the block list: appends grow it at
// the end while Read takes bytes from a position that SeekTo moves. The appended bytes count
// upwards, so a lost, repeated or misplaced byte shows as a wrong value. Each append is a pair of
// calls, AppendBlock for the room and Unlock once the bytes are written, and the last test runs
// these pairs on one thread while another reads.
class SampleDataTest : public LsTest::KernelFixture
{
protected:
    // Appends `bytes` bytes counting up from `first`.
    static void Append(BlockSampleData* data, uint32_t bytes, uint8_t first = 0)
    {
        // The sample count assumes 16-bit mono and is cut for odd sizes: 385 bytes count as 192
        // samples.
        uint8_t* p = data->AppendBlock(bytes / 2, bytes);
        ASSERT_NE(p, nullptr);
        for (uint32_t i = 0; i < bytes; ++i)
            p[i] = uint8_t(first + i);
        data->Unlock();
    }
};

TEST_F(SampleDataTest, KindsStartZeroedWithTheirFlags)
{
    Ptr<MemorySampleData> memory;
    memory.Adopt(new MemorySampleData(SampleFormat_PCM | 2, 22050, 10, 20));
    EXPECT_EQ(uintptr_t(memory->GetData()) % 32, 0u);
    EXPECT_EQ(memory->GetDataSize(), 20u);
    EXPECT_EQ(std::vector<uint8_t>(memory->GetData(), memory->GetData() + 20), std::vector<uint8_t>(20, 0));
    Ptr<FileSampleData> file;
    file.Adopt(new FileSampleData("a/b.mp3", 44100, 5, true));
    // The streamed flag comes from the last constructor argument here, while block data below sets
    // it without being asked.
    EXPECT_EQ(file->GetFormat(), uint32_t(SampleFormat_File | SampleFormat_Streamed));
    EXPECT_STREQ(file->GetFileName(), "a/b.mp3");
    Ptr<BlockSampleData> block;
    block.Adopt(new BlockSampleData(SampleFormat_MP3, 44100));
    EXPECT_EQ(block->GetFormat(), uint32_t(SampleFormat_MP3 | SampleFormat_Streamed));
}

TEST_F(SampleDataTest, BlocksFillExactlyThenStartANewBlock)
{
    struct Case
    {
        uint32_t Second;
        uint32_t ReadableFromSecondBlock; // bytes read after seeking to the second append
    };
    // 16,000 + 384 fills the first block exactly; one byte more starts a second one.
    for (const Case& c : {Case{384, 384}, Case{385, 385}})
    {
        SCOPED_TRACE(c.Second);
        Ptr<BlockSampleData> data;
        data.Adopt(new BlockSampleData(SampleFormat_PCM | 2, 22050));
        Append(data.GetPtr(), 16000);
        Append(data.GetPtr(), c.Second, 7);
        EXPECT_EQ(data->GetTotalBytes(), 16000 + c.Second);
        EXPECT_EQ(data->GetSampleCount(), (16000 + c.Second) / 2);
        // The same position lies inside the first block in one case and at the start of the second
        // block in the other. The read must give the same kind of result for both.
        ASSERT_TRUE(data->SeekTo(16000));
        std::vector<uint8_t> out(1000);
        ASSERT_EQ(data->Read(out.data(), 1000), c.ReadableFromSecondBlock);
        EXPECT_EQ(out[0], 7);
        // The fill wraps at 256: 7 + 383 = 390 is stored as 134.
        EXPECT_EQ(out[c.Second - 1], uint8_t(7 + c.Second - 1));
    }
}

TEST_F(SampleDataTest, ReadAndSeekWalkTheBlocks)
{
    Ptr<BlockSampleData> data;
    data.Adopt(new BlockSampleData(SampleFormat_PCM | 2, 22050));
    uint8_t byte = 0;
    EXPECT_EQ(data->Read(&byte, 1), 0u) << "no blocks";
    EXPECT_FALSE(data->SeekTo(0)) << "no blocks";
    Append(data.GetPtr(), 10000, 1);
    Append(data.GetPtr(), 20 * 1024, 2); // above a block: one block of its own size
    Append(data.GetPtr(), 100, 3);
    const uint32_t total = 10000 + 20 * 1024 + 100;
    EXPECT_EQ(data->GetTotalBytes(), total);
    std::vector<uint8_t> all(total + 50);
    // Asks for 50 bytes more than there are, so one call has to cross all the blocks and then stop
    // at the end.
    ASSERT_EQ(data->Read(all.data(), uint32_t(all.size())), total) << "short only at the end";
    EXPECT_EQ(all[9999], uint8_t(1 + 9999));
    EXPECT_EQ(all[10000], 2);
    EXPECT_EQ(all[10000 + 20 * 1024], 3);
    EXPECT_FALSE(data->SeekTo(total)) << "the end is no position";
    ASSERT_TRUE(data->SeekTo(0));
    // Reading works again after a seek back, even though the earlier read had reached the end.
    ASSERT_EQ(data->Read(&byte, 1), 1u);
    EXPECT_EQ(byte, 1);
    ASSERT_TRUE(data->SeekTo(total - 1));
    ASSERT_EQ(data->Read(&byte, 1), 1u);
    EXPECT_EQ(byte, uint8_t(3 + 99));
}

TEST_F(SampleDataTest, ALoaderThreadAppendsWhileTheMainThreadReads)
{
    Ptr<BlockSampleData> data;
    data.Adopt(new BlockSampleData(SampleFormat_PCM | 2, 22050));
    // One odd byte first shifts every later append, so the appended data begins at index 1 of what
    // is read.
    Append(data.GetPtr(), 1, 0);
    constexpr uint32_t kAppends = 400, kBytes = 1000;
    std::thread loader(
        [&]
        {
            for (uint32_t i = 0; i < kAppends; ++i)
            {
                uint8_t* p = data->AppendBlock(kBytes / 2, kBytes);
                for (uint32_t k = 0; k < kBytes; ++k)
                    p[k] = uint8_t(1 + k);
                data->Unlock();
            }
        });
    // The reader sees every byte once, in order, whatever the interleaving.
    uint32_t got = 0;
    // 777 does not divide 1,000, so reads keep starting and ending inside appends.
    uint8_t buffer[777];
    std::vector<uint8_t> bytes;
    while (got < 1 + kAppends * kBytes)
    {
        const uint32_t n = data->Read(buffer, sizeof(buffer));
        bytes.insert(bytes.end(), buffer, buffer + n);
        got += n;
        // Zero means that the reader has caught up with the loader, not that the data is complete;
        // only the byte count ends the loop.
        if (n == 0) std::this_thread::yield();
    }
    loader.join();
    ASSERT_EQ(bytes.size(), 1 + kAppends * kBytes);
    // A step of 997 lands three bytes earlier in each following append, so the checks cover many
    // offsets without comparing all 400,000 bytes. At i = 997 the value is 998, stored as 230.
    for (uint32_t i = 0; i < kAppends * kBytes; i += 997)
        ASSERT_EQ(bytes[1 + i], uint8_t(1 + i % kBytes)) << i;
}

} // namespace
