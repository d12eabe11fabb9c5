#pragma once
// One 8184-byte buffer in front of another file: small reads are served from bytes read ahead, small
// writes are collected, transfers above 4096 bytes go straight to the file behind.
//
// Modes: neutral at first; the first Read enters reading (the buffer holds bytes read ahead), the
// first Write enters writing (the buffer holds bytes not yet written). Each switch first empties the
// buffer: unread bytes are given back to the file position, waiting bytes are written.
// Invariants: reading, the logical position is TargetPos - Filled + Cursor (Cursor <= Filled);
// writing, it is TargetPos + Cursor.
// Errors: the target's failures pass through the direct paths. A short or failed write of waiting
// bytes is kept as a sticky error: every later Write answers -1 and Flush and Close answer false.
#include "kernel/File.h"

namespace Lodestone
{

class BufferedFile : public DelegatedFile
{
public:
    static constexpr int BufferSize = 8184;
    // Transfers above this size bypass the buffer.
    static constexpr int DirectSize = 4096;

    explicit BufferedFile(File* target);
    ~BufferedFile() override;

    int Tell() override;
    int64_t Tell64() override;
    int GetLength() override;
    int64_t GetLength64() override;
    int Write(const uint8_t* buffer, int numBytes) override;
    int Read(uint8_t* buffer, int numBytes) override;
    int SkipBytes(int numBytes) override;
    int BytesAvailable() override;
    bool Flush() override;
    int Seek(int offset, int origin = SeekSet) override;
    int64_t Seek64(int64_t offset, int origin = SeekSet) override;
    bool ChangeSize(int newSize) override;
    int CopyFromStream(File* source, int byteSize) override { return File::CopyFromStream(source, byteSize); }
    bool Close() override;

private:
    enum BufferMode
    {
        Mode_Neutral = 0,
        Mode_Reading = 1,
        Mode_Writing = 2,
    };

    // Empties the buffer without leaving the mode.
    void FlushBuffer();
    int64_t SeekTarget(int64_t offset, int origin);

    uint8_t* Buffer;
    int Mode = Mode_Neutral;
    unsigned Cursor = 0;
    unsigned Filled = 0;
    int64_t TargetPos;
    bool WriteFailed = false;
};

} // namespace Lodestone
