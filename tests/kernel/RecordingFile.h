/*
 * Keeps a byte vector and a single position that reads, writes, skips and seeks share. Read and
 * Write log the size asked for before they limit it, both seek functions log through Seek64, and
 * Flush only counts; skips, size changes and Close leave no entry. The state is public, so a test
 * can set the budget or inspect the bytes directly.
 */
#pragma once
// An in-memory file that records every call the file in front of it makes, and can refuse writes
// beyond a byte budget (to act like a full disk).
#include "kernel/File.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace LsTest
{

class RecordingFile final : public Lodestone::File
{
public:
    explicit RecordingFile(std::vector<uint8_t> data = {}, bool writable = true)
        : Data(std::move(data)), Writable(writable)
    {
    }

    const char* GetFilePath() override { return "recording"; }
    bool IsValid() override { return Open; }
    bool IsWritable() override { return Writable; }
    int Tell() override { return int(Pos); }
    int64_t Tell64() override { return Pos; }
    int GetLength() override { return int(Data.size()); }
    int64_t GetLength64() override { return int64_t(Data.size()); }
    int GetErrorCode() override { return Error; }
    int Write(const uint8_t* buffer, int n) override
    {
        // Logged before the checks, so refused and shortened writes appear with their full size.
        Writes.push_back(n);
        if (!Writable) return -1;
        // Written adds up over the object's life, and overwriting old bytes uses budget too. With
        // a budget of 10 and 8 written, a write of 5 stores 2, sets the disk-full error and
        // returns 2.
        int64_t room = WriteBudget - Written;
        int put = int(std::min<int64_t>(n, std::max<int64_t>(room, 0)));
        if (put < n) Error = FileError_DiskFull;
        // Data must grow before the copy; after a seek past the end, this also fills the gap with
        // zeros.
        if (Data.size() < size_t(Pos + put)) Data.resize(size_t(Pos + put));
        std::memcpy(Data.data() + Pos, buffer, size_t(put));
        Pos += put;
        Written += put;
        return put;
    }
    int Read(uint8_t* buffer, int n) override
    {
        Reads.push_back(n);
        int64_t left = std::max<int64_t>(int64_t(Data.size()) - Pos, 0);
        int got = int(std::min<int64_t>(n, left));
        std::memcpy(buffer, Data.data() + Pos, size_t(got));
        Pos += got;
        return got;
    }
    int SkipBytes(int n) override
    {
        Pos += n;
        return n;
    }
    int BytesAvailable() override { return int(int64_t(Data.size()) - Pos); }
    bool Flush() override
    {
        Flushes++;
        return true;
    }
    int Seek(int offset, int origin) override { return int(Seek64(offset, origin)); }
    int64_t Seek64(int64_t offset, int origin) override
    {
        Seeks.push_back({offset, origin});
        // The offset is added to the end, so -3 on 10 bytes gives 7. An unknown origin counts from
        // the start.
        int64_t base = origin == SeekCur ? Pos : origin == SeekEnd ? int64_t(Data.size()) : 0;
        // A refused seek stays in the log but does not move the position.
        if (base + offset < 0) return -1;
        Pos = base + offset;
        return Pos;
    }
    bool ChangeSize(int n) override
    {
        Data.resize(size_t(n));
        return true;
    }
    bool Close() override
    {
        // Only the first Close returns true.
        bool was = Open;
        Open = false;
        return was;
    }

    struct SeekCall
    {
        int64_t Offset;
        int Origin;
        bool operator==(const SeekCall&) const = default;
    };

    std::vector<uint8_t> Data;
    bool Writable;
    bool Open = true;
    int64_t Pos = 0;
    // The default amounts to no limit.
    int64_t WriteBudget = INT64_MAX;
    int64_t Written = 0;
    int Error = 0;
    int Flushes = 0;
    std::vector<int> Reads, Writes;
    std::vector<SeekCall> Seeks;
};

// Bytes 0, 1, 2, ... 255, 0, 1, ...
inline std::vector<uint8_t> CountingBytes(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i);
    return v;
}

} // namespace LsTest
