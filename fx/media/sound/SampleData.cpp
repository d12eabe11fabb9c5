/*
 * Allocates, fills and frees the bytes behind the three forms of sample data. Stream data is a
 * linked chain: appends go to the tail, while the read position, a block plus an offset in it,
 * moves on from the head and waits at the end of the last block until more arrives. AppendBlock
 * leaves its lock to the caller, who must call Unlock even after a null result; Read, SeekTo and
 * GetTotalBytes hold the same lock only while they run.
 */
#include "fx/media/sound/SampleData.h"

#include <algorithm>
#include <cstring>

namespace Lodestone::Sound
{

namespace
{

uint8_t* AllocZeroed(uint32_t bytes)
{
    AllocInfo info(Stat_Mem_Sound);
    // At least one byte is requested, so a zero size still gets a buffer.
    auto* p = static_cast<uint8_t*>(Memory::Alloc(std::max<uint32_t>(bytes, 1), 32, &info));
    if (p) std::memset(p, 0, bytes);
    return p;
}

} // namespace

// The kind bits follow the class: the renderer picks its reading of the data by them.
MemorySampleData::MemorySampleData(uint32_t format, uint32_t rate, uint32_t samples, uint32_t dataSize)
    : SampleData(format & ~uint32_t(SampleFormat_Streamed | SampleFormat_File), rate, samples)
{
    pData = AllocZeroed(dataSize);
    if (pData) DataSize = dataSize;
}

MemorySampleData::~MemorySampleData()
{
    Memory::Free(pData);
}

FileSampleData::FileSampleData(const char* path, uint32_t rate, uint32_t samples, bool streamed)
    : SampleData(streamed ? SampleFormat_File | SampleFormat_Streamed : SampleFormat_File, rate, samples)
{
    const size_t n = path ? std::strlen(path) : 0;
    pFileName = static_cast<char*>(Memory::Alloc(n + 1));
    if (!pFileName) return;
    if (n) std::memcpy(pFileName, path, n);
    pFileName[n] = 0;
}

FileSampleData::~FileSampleData()
{
    Memory::Free(pFileName);
}

BlockSampleData::BlockSampleData(uint32_t format, uint32_t rate)
    : SampleData((format & ~uint32_t(SampleFormat_File)) | SampleFormat_Streamed, rate, 0)
{
}

BlockSampleData::~BlockSampleData()
{
    for (Block* b = pHead; b;)
    {
        Block* next = b->pNext;
        Memory::Free(b->pData);
        Memory::Free(b);
        b = next;
    }
}

// A block whose buffer cannot be had is freed again here, so the chain only gets blocks with data.
BlockSampleData::Block* BlockSampleData::NewBlock(uint32_t capacity)
{
    auto* b = static_cast<Block*>(Memory::Alloc(sizeof(Block)));
    if (!b) return nullptr;
    b->pData = AllocZeroed(capacity);
    if (!b->pData)
    {
        Memory::Free(b);
        return nullptr;
    }
    b->pNext = nullptr;
    b->Capacity = capacity;
    b->Used = b->FirstSample = b->SamplesCount = 0;
    return b;
}

uint8_t* BlockSampleData::AppendBlock(uint32_t frames, uint32_t bytes)
{
    DataLock.DoLock();
    // One append stays contiguous, so a block's leftover space is given up when too small: with
    // 16000 of 16384 bytes used, an append of 500 opens a new block.
    if (!pTail || bytes > pTail->Capacity - pTail->Used)
    {
        Block* b = NewBlock(std::max(bytes, BlockSize));
        if (!b) return nullptr;
        if (pTail)
        {
            b->FirstSample = pTail->FirstSample + pTail->SamplesCount;
            pTail->pNext = b;
        }
        else
            pHead = pRead = b;
        pTail = b;
    }
    uint8_t* out = pTail->pData + pTail->Used;
    pTail->Used += bytes;
    pTail->SamplesCount += frames;
    TotalBytes += bytes;
    SampleCount += frames;
    return out;
}

uint32_t BlockSampleData::Read(uint8_t* buffer, uint32_t bytes)
{
    Lock::Locker lock(&DataLock);
    uint32_t done = 0;
    while (done < bytes && pRead)
    {
        if (ReadOffset == pRead->Used)
        {
            if (!pRead->pNext) break;
            pRead = pRead->pNext;
            ReadOffset = 0;
            continue;
        }
        const uint32_t n = std::min(bytes - done, pRead->Used - ReadOffset);
        std::memcpy(buffer + done, pRead->pData + ReadOffset, n);
        ReadOffset += n;
        done += n;
    }
    return done;
}

bool BlockSampleData::SeekTo(uint32_t offset)
{
    Lock::Locker lock(&DataLock);
    if (!pRead) return false;
    uint32_t start = 0;
    for (Block* b = pHead; b; b = b->pNext)
    {
        // With blocks holding 16000 and 12000 bytes, offset 20000 passes the first and lands 4000
        // bytes into the second. The 64-bit sum keeps the comparison from wrapping.
        if (uint64_t(start) + b->Used > offset)
        {
            pRead = b;
            ReadOffset = offset - start;
            return true;
        }
        start += b->Used;
        if (!b->pNext) pRead = b;
    }
    return false;
}

uint32_t BlockSampleData::GetTotalBytes()
{
    Lock::Locker lock(&DataLock);
    return TotalBytes;
}

} // namespace Lodestone::Sound
