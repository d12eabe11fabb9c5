/*
 * Puts one buffer in front of another file so that small reads and writes seldom reach it. The
 * buffer serves one direction at a time, told by Mode. While reading, it holds the Filled bytes
 * that end at TargetPos, and Cursor is the next one to give out; while writing, Cursor counts the
 * bytes waiting to go out. A change of direction goes through FlushBuffer, which brings the target
 * to the position callers see. A short write there sets WriteFailed, and Write then refuses
 * everything until Close reports and clears it.
 */
#include "kernel/BufferedFile.h"

#include <climits>
#include <cstring>

namespace Lodestone
{

namespace
{
int Narrow(int64_t position)
{
    return position <= INT_MAX ? int(position) : -1;
}
} // namespace

// The target may already stand partway through, so TargetPos starts from its own position. If the
// buffer is refused, Read and Write go straight to the target.
BufferedFile::BufferedFile(File* target)
    : DelegatedFile(target), Buffer(static_cast<uint8_t*>(Memory::Alloc(BufferSize))),
      TargetPos(target ? target->Tell64() : 0)
{
}

BufferedFile::~BufferedFile()
{
    if (Target) FlushBuffer();
    Memory::Free(Buffer);
}

void BufferedFile::FlushBuffer()
{
    if (Mode == Mode_Reading)
    {
        if (Cursor < Filled)
        {
            // Reading ahead has moved the target past the caller's position, so it goes back over
            // the unread bytes: with TargetPos 1000, Filled 400 and Cursor 100 it moves by -300,
            // to 700.
            int64_t pos = Target->Seek64(int64_t(Cursor) - int64_t(Filled), SeekCur);
            TargetPos = pos >= 0 ? pos : Target->Tell64();
        }
        Cursor = Filled = 0;
    }
    else if (Mode == Mode_Writing)
    {
        if (Cursor > 0)
        {
            int written = Target->Write(Buffer, int(Cursor));
            // Bytes that did not reach the file are lost: remember it until Close.
            if (written < int(Cursor)) WriteFailed = true;
            if (written > 0) TargetPos += written;
        }
        Cursor = 0;
    }
}

int64_t BufferedFile::SeekTarget(int64_t offset, int origin)
{
    int64_t pos = Target->Seek64(offset, origin);
    // A failed seek leaves the target where it was; keep TargetPos true to it.
    TargetPos = pos >= 0 ? pos : Target->Tell64();
    return pos;
}

int BufferedFile::Read(uint8_t* buffer, int numBytes)
{
    if (numBytes <= 0) return numBytes == 0 ? 0 : -1;
    if (Mode != Mode_Reading)
    {
        if (!Buffer)
        {
            int got = Target->Read(buffer, numBytes);
            if (got > 0) TargetPos += got;
            return got;
        }
        FlushBuffer();
        Mode = Mode_Reading;
        Cursor = Filled = 0;
    }

    unsigned count = unsigned(numBytes);
    unsigned unread = Filled - Cursor;
    if (unread >= count)
    {
        std::memcpy(buffer, Buffer + Cursor, count);
        Cursor += count;
        return numBytes;
    }
    std::memcpy(buffer, Buffer + Cursor, unread);
    Cursor = Filled;
    unsigned rest = count - unread;
    if (rest > unsigned(DirectSize))
    {
        int got = Target->Read(buffer + unread, int(rest));
        if (got > 0) TargetPos += got;
        Cursor = Filled = 0;
        return int(unread) + (got > 0 ? got : 0);
    }
    // With Filled 100, Cursor 90 and a read of 30, 10 bytes came from the old contents and 20 come
    // from this refill. A failed refill counts as zero bytes, so the result is what was already
    // copied.
    int got = Target->Read(Buffer, BufferSize);
    if (got < 0) got = 0;
    TargetPos += got;
    Filled = unsigned(got);
    unsigned take = rest < Filled ? rest : Filled;
    std::memcpy(buffer + unread, Buffer, take);
    Cursor = take;
    return int(unread + take);
}

int BufferedFile::Write(const uint8_t* buffer, int numBytes)
{
    if (WriteFailed) return -1;
    if (numBytes <= 0) return numBytes == 0 ? 0 : -1;
    if (Mode != Mode_Writing)
    {
        // Coming from reading, this puts the target back at the caller's position, so the new
        // bytes do not land after the read-ahead.
        if (Buffer) FlushBuffer();
        if (!Buffer || !Target->IsWritable())
        {
            int put = Target->Write(buffer, numBytes);
            if (put > 0) TargetPos += put;
            return put;
        }
        Mode = Mode_Writing;
        Cursor = Filled = 0;
    }

    // Whatever fits joins the waiting bytes; otherwise they go out first, and then a write too large
    // for half the buffer goes out in one call without a copy.
    if (unsigned(numBytes) <= unsigned(BufferSize) - Cursor)
    {
        std::memcpy(Buffer + Cursor, buffer, size_t(numBytes));
        Cursor += unsigned(numBytes);
        return numBytes;
    }
    FlushBuffer();
    // After a loss nothing more is accepted, since later bytes would land at the wrong offset.
    if (WriteFailed) return -1;
    if (numBytes <= DirectSize)
    {
        std::memcpy(Buffer, buffer, size_t(numBytes));
        Cursor = unsigned(numBytes);
        return numBytes;
    }
    int put = Target->Write(buffer, numBytes);
    if (put > 0) TargetPos += put;
    return put;
}

int64_t BufferedFile::Seek64(int64_t offset, int origin)
{
    if (Mode == Mode_Reading)
    {
        // With TargetPos 1000, Filled 400 and Cursor 100, the buffer covers 600 to 1000 and the
        // caller is at 700. A relative move of 50 only sets Cursor to 150; one of 500 leaves the
        // buffer and becomes an absolute seek to 1200, because the target itself stands at 1000.
        int64_t bufferStart = TargetPos - int64_t(Filled);
        if (origin == SeekCur)
        {
            int64_t cursor = int64_t(Cursor) + offset;
            if (cursor >= 0 && cursor <= int64_t(Filled))
            {
                Cursor = unsigned(cursor);
                return bufferStart + cursor;
            }
            offset += bufferStart + int64_t(Cursor);
            origin = SeekSet;
            Cursor = Filled = 0;
        }
        else if (origin == SeekSet)
        {
            if (offset >= bufferStart && offset <= TargetPos)
            {
                Cursor = unsigned(offset - bufferStart);
                return offset;
            }
            Cursor = Filled = 0;
        }
        else
        {
            FlushBuffer();
        }
    }
    else
    {
        FlushBuffer();
    }
    return SeekTarget(offset, origin);
}

int BufferedFile::Seek(int offset, int origin)
{
    return Narrow(Seek64(offset, origin));
}

int64_t BufferedFile::Tell64()
{
    if (Mode == Mode_Reading) return TargetPos - int64_t(Filled) + int64_t(Cursor);
    int64_t pos = Target->Tell64();
    if (pos < 0) return pos;
    return Mode == Mode_Writing ? pos + int64_t(Cursor) : pos;
}

int BufferedFile::Tell()
{
    return Narrow(Tell64());
}

int64_t BufferedFile::GetLength64()
{
    int64_t length = Target->GetLength64();
    if (length < 0 || Mode != Mode_Writing) return length;
    // Bytes still waiting in the buffer count.
    int64_t pos = Target->Tell64();
    // With length 100 and the target at 90, 30 waiting bytes give 120; at position 10 they only
    // overwrite, and the length stays 100.
    if (pos >= 0 && pos + int64_t(Cursor) > length) length = pos + int64_t(Cursor);
    return length;
}

int BufferedFile::GetLength()
{
    return Narrow(GetLength64());
}

int BufferedFile::BytesAvailable()
{
    int available = Target->BytesAvailable();
    if (Mode == Mode_Reading) return available + int(Filled - Cursor);
    // The waiting bytes will use up that much of what the target still has ahead.
    if (Mode == Mode_Writing) return available > int(Cursor) ? available - int(Cursor) : 0;
    return available;
}

int BufferedFile::SkipBytes(int numBytes)
{
    int skipped = 0;
    if (Mode == Mode_Reading)
    {
        unsigned unread = Filled - Cursor;
        unsigned take = numBytes > 0 ? (unsigned(numBytes) < unread ? unsigned(numBytes) : unread) : 0;
        Cursor += take;
        skipped = int(take);
        numBytes -= skipped;
    }
    else if (Mode == Mode_Writing)
    {
        FlushBuffer();
    }
    if (numBytes <= 0) return skipped;
    int moved = Target->SkipBytes(numBytes);
    if (moved == -1) return skipped ? skipped : -1;
    // The buffered bytes were used up first; emptying the buffer keeps its end equal to TargetPos
    // once the target has moved on.
    Cursor = Filled = 0;
    TargetPos += moved;
    return skipped + moved;
}

bool BufferedFile::Flush()
{
    FlushBuffer();
    bool flushed = Target->Flush();
    return flushed && !WriteFailed;
}

bool BufferedFile::ChangeSize(int newSize)
{
    FlushBuffer();
    return Target->ChangeSize(newSize);
}

bool BufferedFile::Close()
{
    // Unread bytes are dropped without seeking back, as the target is about to be closed; waiting
    // writes still go out, and their failure makes the result false.
    if (Mode == Mode_Reading)
        Mode = Mode_Neutral;
    else if (Mode == Mode_Writing)
        FlushBuffer();
    bool closed = Target->Close();
    bool failed = WriteFailed;
    WriteFailed = false;
    return closed && !failed;
}

} // namespace Lodestone
