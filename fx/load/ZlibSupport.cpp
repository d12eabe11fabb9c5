/*
 * Presents a zlib-compressed source file as a seekable file of inflated bytes, and separately
 * inflates part of a Stream into a caller's buffer. File reads go through Inflate, which pulls
 * compressed input from the source, while a 4096-byte ring keeps the latest output. Backward seeks
 * within the ring only move the read position; longer ones restart inflation from the source's
 * starting offset. This state sits in one heap block, absent without a valid source and after
 * Close, so the file calls test for it first.
 */
#include "fx/load/ZlibSupport.h"

#include "fx/load/Stream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Lodestone::Fx
{

static voidpf ZlibAlloc(voidpf owner, uInt items, uInt size)
{
    // Where size_t has 32 bits the product could wrap: 65536 items of 65536 bytes would ask for 0
    // bytes. Testing size first avoids a division by zero.
    if (size && items > SIZE_MAX / size) return Z_NULL;
    return Memory::AllocAutoHeap(owner, size_t(items) * size);
}

static void ZlibFree(voidpf, voidpf p)
{
    Memory::Free(p);
}

// Produced counts all bytes inflated since the start and Position is where the caller reads, so
// Position never exceeds Produced. The bytes between them must still be in History, whose last
// HistoryFill bytes before HistoryWrite are valid.
struct ZlibInflateFile::StateBlock
{
    Ptr<File> Source;
    z_stream Zs;
    // Where the compressed data begins in the source, which need not be 0; Restart seeks back
    // here.
    int StartOffset = 0;
    int Produced = 0;
    bool AtEnd = false;
    int Error = 0;
    int Position = 0;
    int HistoryWrite = 0; // 0-4096
    int HistoryFill = 0;  // 0-4096
    uint8_t History[HistorySize];
    uint8_t Input[InputSize];
};

ZlibInflateFile::ZlibInflateFile(File* source)
{
    if (!source || !source->IsValid()) return;
    void* block = Memory::AllocAutoHeap(this, sizeof(StateBlock));
    if (!block) return;
    pState = new (block) StateBlock();
    pState->Source.SetPtr(source);
    pState->StartOffset = source->Tell();
    std::memset(&pState->Zs, 0, sizeof pState->Zs);
    pState->Zs.zalloc = ZlibAlloc;
    pState->Zs.zfree = ZlibFree;
    pState->Zs.opaque = pState;
    // The version check of inflateInit is the one of the zlib we are built against.
    if (inflateInit(&pState->Zs) != Z_OK) pState->Error = 1;
}

ZlibInflateFile::~ZlibInflateFile()
{
    if (!pState) return;
    GiveBackInput();
    inflateEnd(&pState->Zs);
    FreeState();
}

// Leaves the source just behind the last byte zlib consumed, so its owner can read on from there.
// With the source at 1000 and 40 bytes unused, it seeks to 960. It must run before the source is
// closed or released.
void ZlibInflateFile::GiveBackInput()
{
    if (pState->Zs.avail_in > 0)
    {
        File* source = pState->Source.GetPtr();
        source->Seek(source->Tell() - int(pState->Zs.avail_in), SeekSet);
        pState->Zs.avail_in = 0;
        pState->Zs.next_in = Z_NULL;
    }
}

void ZlibInflateFile::FreeState()
{
    // The block was built with placement new, so its destructor is called by hand to drop the
    // source reference before the memory goes.
    pState->~StateBlock();
    Memory::Free(pState);
    pState = nullptr;
}

bool ZlibInflateFile::Close()
{
    if (!pState) return false;
    GiveBackInput();
    // Z_OK says only that zlib's state was released properly, not that the compressed data was
    // read to its end.
    const bool ended = inflateEnd(&pState->Zs) == Z_OK;
    pState->Source->Close();
    FreeState();
    return ended;
}

const char* ZlibInflateFile::GetFilePath()
{
    return pState ? pState->Source->GetFilePath() : nullptr;
}

int ZlibInflateFile::Tell()
{
    return pState ? pState->Position : -1;
}

int ZlibInflateFile::GetErrorCode()
{
    return pState ? pState->Error : 0;
}

// Returns the bytes written, fewer than asked at the stream's end, on an error or when the source
// runs dry. Unused input stays in the state block for the next call. A dry source sets neither
// Error nor AtEnd, so a later call asks it again.
int ZlibInflateFile::Inflate(uint8_t* buffer, int numBytes)
{
    StateBlock& s = *pState;
    // Positions are 32-bit: inflation stops at the largest one.
    numBytes = std::min(numBytes, INT32_MAX - s.Produced);
    if (s.Error || s.AtEnd || numBytes <= 0) return 0;
    s.Zs.next_out = buffer;
    s.Zs.avail_out = uInt(numBytes);
    for (;;)
    {
        bool sourceDone = false;
        if (s.Zs.avail_in == 0)
        {
            const int got = s.Source->Read(s.Input, InputSize);
            if (got > 0)
            {
                s.Zs.next_in = s.Input;
                s.Zs.avail_in = uInt(got);
            }
            else
                sourceDone = true;
        }
        // Without new input zlib may still hold output (a match cut by a full buffer): drain it.
        const int rc = inflate(&s.Zs, Z_SYNC_FLUSH);
        if (rc == Z_STREAM_END)
        {
            s.AtEnd = true;
            break;
        }
        if (rc == Z_BUF_ERROR && sourceDone) break; // nothing held, nothing to read
        if (rc != Z_OK)
        {
            s.Error = 1;
            break;
        }
        if (s.Zs.avail_out == 0 || sourceDone) break;
    }
    const int produced = numBytes - int(s.Zs.avail_out);
    s.Produced += produced;
    return produced;
}

int ZlibInflateFile::Read(uint8_t* buffer, int numBytes)
{
    if (!pState) return -1;
    StateBlock& s = *pState;
    if (numBytes <= 0) return 0;
    int copied = 0;
    if (s.Position < s.Produced)
    {
        // Behind the inflation after a backward seek: serve from the history ring.
        int take = std::min(numBytes, s.Produced - s.Position);
        // HistoryWrite stands for Produced, so stepping back by the lag finds Position. With
        // HistoryWrite 100 and a lag of 300 the index is 3896: 200 bytes come from there, the
        // other 100 from index 0.
        int index = (s.HistoryWrite - (s.Produced - s.Position) + HistorySize) % HistorySize;
        while (take > 0)
        {
            const int piece = std::min(take, HistorySize - index);
            std::memcpy(buffer + copied, s.History + index, size_t(piece));
            copied += piece;
            take -= piece;
            index = 0;
        }
        s.Position += copied;
        numBytes -= copied;
    }
    if (numBytes <= 0) return copied;

    uint8_t* out = buffer + copied;
    // A full ring keeps HistoryWrite at 4096 until the next write needs room, hence the wrap here.
    // Position equals Produced by now, so no unread byte is overwritten.
    if (s.HistoryWrite == HistorySize) s.HistoryWrite = 0;
    if (numBytes <= ReadAheadLimit && HistorySize - s.HistoryWrite >= numBytes)
    {
        // Small reads (the stream's 512-byte refills) inflate ahead into the history, so that zlib
        // works on whole pieces; the caller gets its part from there.
        const int room = HistorySize - s.HistoryWrite;
        const int got = Inflate(s.History + s.HistoryWrite, room);
        std::memcpy(out, s.History + s.HistoryWrite, size_t(std::min(got, numBytes)));
        s.HistoryWrite += got;
        s.HistoryFill = std::min(s.HistoryFill + got, int(HistorySize));
        const int take = std::min(got, numBytes);
        // Position advances only by what the caller got. If a 512-byte read inflates 4096 bytes,
        // the next seven such reads are served from the ring.
        s.Position += take;
        return copied + take;
    }
    const int got = Inflate(out, numBytes);
    // A long read replaces the whole ring with its last 4096 bytes, oldest at index 0.
    if (got >= HistorySize)
    {
        std::memcpy(s.History, out + got - HistorySize, HistorySize);
        s.HistoryFill = HistorySize;
        s.HistoryWrite = HistorySize;
    }
    else
    {
        int done = 0;
        // The copy may wrap: 512 bytes with HistoryWrite at 4000 go as 96 to the end and 416 to
        // the start.
        while (done < got)
        {
            if (s.HistoryWrite == HistorySize) s.HistoryWrite = 0;
            const int piece = std::min(got - done, HistorySize - s.HistoryWrite);
            std::memcpy(s.History + s.HistoryWrite, out + done, size_t(piece));
            s.HistoryWrite += piece;
            done += piece;
        }
        s.HistoryFill = std::min(s.HistoryFill + got, int(HistorySize));
    }
    s.Position = s.Produced;
    return copied + got;
}

bool ZlibInflateFile::Restart()
{
    StateBlock& s = *pState;
    s.Error = 0;
    s.AtEnd = false;
    if (inflateReset(&s.Zs) != Z_OK)
    {
        s.Error = 1;
        return false;
    }
    // Input left from the old position must be dropped, or zlib would take it for the start of the
    // stream once the source is rewound.
    s.Zs.next_in = Z_NULL;
    s.Zs.avail_in = 0;
    s.Zs.next_out = Z_NULL;
    s.Zs.avail_out = 0;
    s.Source->Seek(s.StartOffset, SeekSet);
    s.Produced = 0;
    // A fill of 0 puts the ring's old bytes out of reach, so they need no clearing.
    s.HistoryFill = 0;
    s.HistoryWrite = 0;
    s.Position = 0;
    return true;
}

// With 10000 bytes produced and a full ring, targets 5904 to 9999 just move Position; 5000
// restarts and inflates 5000 bytes again; 10000 and up inflate onward. A target past the end stops
// at the end.
void ZlibInflateFile::MoveTo(int target)
{
    StateBlock& s = *pState;
    if (target < s.Produced - s.HistoryFill)
    {
        if (!Restart()) return;
    }
    else if (target < s.Produced)
    {
        s.Position = target;
        return;
    }
    s.Position = s.Produced;
    // Skipped bytes are inflated in large pieces: only the last 4096 of each are copied to the history.
    uint8_t scratch[32768];
    while (s.Position < target)
    {
        const int got = Read(scratch, std::min(target - s.Position, int(sizeof scratch)));
        if (got <= 0) break;
    }
}

int ZlibInflateFile::Seek(int offset, int origin)
{
    if (!pState) return -1;
    StateBlock& s = *pState;
    if (s.Error) return s.Position;
    // 64 bits keep position plus offset from overflowing before the range checks.
    int64_t target;
    if (origin == SeekSet)
        target = offset;
    else if (origin == SeekCur)
        target = int64_t(s.Position) + offset;
    else if (origin == SeekEnd)
    {
        // The inflated length is unknown until everything is inflated, so seeking from the end
        // first runs there. An offset of -20 on 1000 bytes then lands on 980, within the ring.
        MoveTo(INT32_MAX);
        if (offset == 0) return s.Position;
        target = int64_t(s.Position) + offset;
    }
    else
        return s.Position;
    if (target < 0) return -1;
    MoveTo(int(std::min<int64_t>(target, INT32_MAX)));
    return s.Position;
}

int ZlibInflateFile::SkipBytes(int numBytes)
{
    if (!pState) return -1;
    // Returns the new position, not the number of bytes skipped; a negative count moves back.
    return Seek(numBytes, SeekCur);
}

// Needs a live state block, which both callers check. It can be costly: if the saved position lies
// further back than the ring reaches, returning to it inflates from the start again.
int ZlibInflateFile::EndPosition()
{
    const int saved = pState->Position;
    const int end = Seek(0, SeekEnd);
    Seek(saved, SeekSet);
    return end;
}

int ZlibInflateFile::GetLength()
{
    if (!pState || pState->Error) return 0;
    return EndPosition();
}

int ZlibInflateFile::BytesAvailable()
{
    if (!pState || pState->Error) return 0;
    // Taken first because EndPosition moves Position while it measures.
    const int position = pState->Position;
    return EndPosition() - position;
}

File* ZlibSupport::CreateZlibFile(File* source)
{
    // A null or invalid source still gets a file object, one whose Read returns -1.
    return new ZlibInflateFile(source);
}

// True only when the compressed stream reached its end. Whatever the outcome, the part of the
// buffer not filled is zeroed.
bool ZlibSupport::InflateWrapper(Stream* stream, void* buffer, int bufferSize)
{
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const unsigned size = out && bufferSize > 0 ? unsigned(bufferSize) : 0u;
    z_stream zs;
    int rc = ZlibInitInflateToBuffer(&zs, this, out, size);
    if (rc != Z_OK)
    {
        stream->LogError("Fx_InflateWrapper() inflateInit() returned %d", rc);
        if (size) std::memset(out, 0, size);
        return false;
    }
    bool ended = false;
    uint8_t input[32];
    for (;;)
    {
        // The data belongs to the open tag: input stops at its end (or at the data's end outside tags).
        // Input zlib left for lack of room stays; it is given back below.
        if (zs.avail_in == 0)
        {
            const int32_t left =
                stream->GetTagDepth() ? stream->GetTagBytesLeft() : stream->GetDataEnd() - stream->Tell();
            const uint32_t want = uint32_t(std::clamp<int32_t>(left, 0, int32_t(sizeof input)));
            zs.next_in = input;
            zs.avail_in = want ? stream->ReadToBuffer(input, want) : 0;
        }
        rc = inflate(&zs, Z_SYNC_FLUSH);
        // Z_OK means progress, so the loop goes on even with a full buffer, letting zlib consume
        // the stream's trailer. With no input left and no progress possible, zlib returns
        // Z_BUF_ERROR, which ends the loop.
        if (rc == Z_OK) continue;
        // If zlib finishes after 20 of 32 bytes, the stream steps back 12, to the first byte after
        // the compressed data.
        if (zs.avail_in) stream->SetPosition(stream->Tell() - int32_t(zs.avail_in));
        if (rc == Z_STREAM_END)
            ended = true;
        else
            stream->LogError("Fx_InflateWrapper() Inflate() returned %d", rc);
        break;
    }
    const unsigned produced = size - zs.avail_out;
    rc = inflateEnd(&zs);
    if (rc != Z_OK) stream->LogError("Fx_InflateWrapper() InflateEnd() return %d", rc);
    if (produced < size) std::memset(out + produced, 0, size - produced);
    return ended;
}

// After Z_OK the caller supplies input, must call inflateEnd, and finds the output size as size
// minus avail_out.
int ZlibInitInflateToBuffer(z_stream* stream, ZlibSupport* zlib, uint8_t* dest, unsigned size)
{
    std::memset(stream, 0, sizeof *stream);
    stream->zalloc = ZlibAlloc;
    stream->zfree = ZlibFree;
    stream->opaque = zlib;
    stream->next_in = Z_NULL;
    stream->avail_in = 0;
    stream->next_out = dest;
    stream->avail_out = size;
    return inflateInit(stream);
}

} // namespace Lodestone::Fx
