#pragma once
// The audio of a movie's sound as the renderer receives it: a description (format, rate, length) and
// the bytes, held in one buffer, in a growing list of blocks, or in a file named by path.
//
// Threading: a BlockSampleData is appended on the loading thread while the renderer reads it on the
// thread that runs its update pass; its block list and read position change only under its lock.
// The counts of sample data are single-thread: one thread at a time takes or drops references.
// Ownership: counted; the data owns its buffers.
// Errors: a buffer that cannot be allocated leaves the data empty (size 0, no blocks).
#include "kernel/Lock.h"
#include "kernel/RefCount.h"

#include <cstdint>

namespace Lodestone::Sound
{

enum : uint32_t
{
    SampleFormat_WidthMask = 0x7, // 1: 8-bit, 2: 16-bit
    SampleFormat_Stereo = 0x8,
    SampleFormat_PCM = 0x100,
    SampleFormat_MP3 = 0x200,
    SampleFormat_CompressionMask = 0x700,
    SampleFormat_Streamed = 0x1000,
    SampleFormat_File = 0x2000,
};

class SampleData : public RefCountBaseNTS<SampleData, Stat_Mem_Sound>
{
public:
    uint32_t GetFormat() const { return Format; }
    uint32_t GetRate() const { return Rate; }
    uint32_t GetSampleCount() const { return SampleCount; }
    uint32_t GetSeekSamples() const { return SeekSamples; }
    void SetSeekSamples(uint32_t samples) { SeekSamples = samples; }

protected:
    SampleData(uint32_t format, uint32_t rate, uint32_t samples)
        : Format(format), Rate(rate), SampleCount(samples)
    {
    }

    uint32_t Format;
    uint32_t Rate;
    uint32_t SampleCount;
    uint32_t SeekSamples = 0;
};

class MemorySampleData : public SampleData
{
public:
    MemorySampleData(uint32_t format, uint32_t rate, uint32_t samples, uint32_t dataSize);
    ~MemorySampleData() override;

    uint8_t* GetData() const { return pData; }
    uint32_t GetDataSize() const { return DataSize; }

private:
    uint8_t* pData = nullptr; // 32-byte aligned, zeroed at creation
    uint32_t DataSize = 0;
};

class FileSampleData : public SampleData
{
public:
    FileSampleData(const char* path, uint32_t rate, uint32_t samples, bool streamed);
    ~FileSampleData() override;

    const char* GetFileName() const { return pFileName ? pFileName : ""; }

private:
    char* pFileName = nullptr;
};

// Stream data grows in fixed blocks, so an append never moves bytes that a reader may be using.
class BlockSampleData : public SampleData
{
public:
    static constexpr uint32_t BlockSize = 16384;

    BlockSampleData(uint32_t format, uint32_t rate);
    ~BlockSampleData() override;

    // Returns with the lock held: the caller writes exactly `bytes` bytes at the result, then calls
    // Unlock. An append larger than a block gets a block of its own size. Null (lock held) when no
    // memory is left.
    uint8_t* AppendBlock(uint32_t frames, uint32_t bytes);
    void Unlock() { DataLock.Unlock(); }
    // Copies up to `bytes` from the read position; fewer only when the written data is exhausted.
    uint32_t Read(uint8_t* buffer, uint32_t bytes);
    // Restarts reading at a byte offset from the start; false at or past the end of the data.
    bool SeekTo(uint32_t offset);

    uint32_t GetTotalBytes();

private:
    struct Block
    {
        Block* pNext;
        uint8_t* pData;
        uint32_t Capacity;
        uint32_t Used;
        uint32_t FirstSample;
        uint32_t SamplesCount;
    };
    Block* NewBlock(uint32_t capacity);

    Block* pHead = nullptr;
    Block* pTail = nullptr;
    Block* pRead = nullptr;
    uint32_t TotalBytes = 0;
    uint32_t ReadOffset = 0;
    Lock DataLock;
};

} // namespace Lodestone::Sound
