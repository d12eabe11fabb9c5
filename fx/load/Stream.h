#pragma once
// The SWF input stream, the tag header record and the bit reader over copied tag bytes.
//
// Stream reads little-endian integers, bit fields (most significant bit first), the SWF records and
// tag headers from a file (through a 512-byte buffer) or from a memory block. It never fails: past
// the end of the data every read yields zero bytes and bits while the logical position keeps
// advancing. The first short read records where the real data ended (GetDataEnd), and every tag loop
// stops there as well as at its tag's end, so a lying length never makes a loop walk zero-filled
// "tags"; reads past that end no longer ask the file.
//
// Open tags form a stack of 16 end positions. Each tag's end is clamped to its enclosing tag's end
// (the stream's end position at the top level), so a wrapping or oversized long-form length ends at
// the enclosing end. A tag opened when the stack is full is skipped: it reads as an End tag (code 0)
// positioned at its end, with the warning "Loader - tag nested deeper than 16 levels skipped"; every
// OpenTag is matched by one CloseTag, the skipped ones included.
//
// Threading: one reader at a time (the load process that owns it); no locks.
#include "kernel/Array.h"
#include "kernel/File.h"
#include "kernel/Log.h"
#include "kernel/String.h"
#include "render/Color.h"

#include <cstdint>

namespace Lodestone::Fx
{

class ParseControl;

// The header of one tag as handed to every tag loader. TagLength is the body length within the
// clamped tag end.
struct TagInfo
{
    uint32_t TagType = 0;
    int32_t TagStart = 0;
    int32_t TagLength = 0;
    int32_t DataStart = 0;
};

// SWF records as read, in twips and plain fractions; the definition loaders turn them into the
// renderer's types.
struct SwfRect
{
    float Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// Row 0: x scale, second rotate/skew value, 0, x translation; row 1: first rotate/skew value,
// y scale, 0, y translation.
struct SwfMatrix
{
    float M[2][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}};
    void SetIdentity() { *this = SwfMatrix(); }
    bool IsIdentity() const { return *this == SwfMatrix(); }
    bool operator==(const SwfMatrix& o) const;
};

// Multipliers R, G, B, A, then offsets R, G, B, A as fractions of full intensity.
struct SwfCxform
{
    float Mult[4] = {1, 1, 1, 1};
    float Add[4] = {0, 0, 0, 0};
};

class Stream
{
public:
    enum : uint32_t
    {
        BuiltinBufferSize = 512,
        MaxTagDepth = 16,
        ParseFlag_Verbose = 0x1,
        ParseFlag_VerboseShape = 0x10,
    };

    // Over a file (may be null: Initialize gives one later).
    Stream(File* file, MemoryHeap* nameHeap, Log* log, ParseControl* parseControl);
    // Over a memory block that the caller keeps alive; reads never leave it.
    Stream(const uint8_t* block, uint32_t size, MemoryHeap* nameHeap, Log* log, ParseControl* parseControl);
    virtual ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    void Initialize(File* file, Log* log, ParseControl* parseControl);
    void ShutDown();

    bool IsVerboseParse() const { return (ParseFlags & ParseFlag_Verbose) != 0; }
    bool IsVerboseParseShape() const { return (ParseFlags & ParseFlag_VerboseShape) != 0; }
    uint32_t GetParseFlags() const { return ParseFlags; }
    Log* GetLog() const { return pLog; }
    File* GetFile() const { return pInput; }
    const char* GetFileName() const { return FileName.ToCStr(); }

    // Tags.
    uint32_t ReadTagHeader(TagInfo* info);
    uint32_t OpenTag();
    void CloseTag();
    // End of the innermost open tag; 0 when none is open.
    int32_t GetTagEndPosition() const;
    int32_t GetTagBytesLeft() const;
    uint32_t GetTagDepth() const { return TagDepth + OverflowDepth; }
    // The body length the last tag header stated, before clamping.
    uint32_t GetLastStatedLength() const { return LastStatedLength; }
    // The end that top-level tags are clamped to (the header's file end); INT32_MAX until set.
    void SetEndPosition(int32_t end) { EndPosition = end; }
    int32_t GetEndPosition() const { return EndPosition; }
    // Where the real data ended, once a read came up short; INT32_MAX until then.
    int32_t GetDataEnd() const { return DataEnd; }
    bool IsAtDataEnd() const { return Tell() >= DataEnd; }
    // A tag loop's condition: before end and before the end of the real data.
    bool HasDataBefore(int32_t end) const { return Tell() < end && !IsAtDataEnd(); }

    // PlaceObject2/3: bit 7 of the next byte (the clip-action flag), without consuming it.
    bool PeekPlaceFlags();

    // Position.
    int32_t Tell() const { return int32_t(FilePosition - DataSize + BufferPos); }
    void SetPosition(int32_t pos);
    int SyncFileToPosition();
    void SetResyncFile() { ResyncFile = true; }
    bool FillBuffer(uint32_t minBytes);
    bool FillBuffer() { return FillBuffer(1); }
    // Copies n bytes (zeros past the data); answers the bytes really obtained.
    uint32_t ReadToBuffer(uint8_t* dest, uint32_t n);
    // Appends up to n bytes to out (a byte array), growing it only by bytes that arrived (a stated
    // length never sizes it alone); answers how many were appended.
    template <class ByteArray>
    uint32_t AppendBytes(ByteArray* out, uint32_t n)
    {
        uint32_t total = 0;
        for (uint32_t left = n; left > 0;)
        {
            const uint32_t chunk = left < 65536 ? left : 65536;
            const uint64_t old = out->GetSize();
            if (!out->Resize(old + chunk)) break;
            const uint32_t got = ReadToBuffer(out->GetDataPtr() + old, chunk);
            total += got;
            if (got < chunk)
            {
                out->Resize(old + got);
                break;
            }
            left -= chunk;
        }
        return total;
    }
    // AppendBytes of the rest of the open tag.
    uint32_t ReadTagRest(ArrayPOD<uint8_t>* out);

    // Byte-aligned reads.
    void Align() { BitsLeft = 0; }
    uint8_t ReadU8()
    {
        Align();
        if (DataSize - BufferPos < 1) FillBuffer(1);
        return pBuffer[BufferPos++];
    }
    uint16_t ReadU16()
    {
        Align();
        if (DataSize - BufferPos < 2) FillBuffer(2);
        const uint8_t* p = pBuffer + BufferPos;
        BufferPos += 2;
        return uint16_t(p[0] | (p[1] << 8));
    }
    uint32_t ReadU32()
    {
        Align();
        if (DataSize - BufferPos < 4) FillBuffer(4);
        const uint8_t* p = pBuffer + BufferPos;
        BufferPos += 4;
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    }
    int8_t ReadS8() { return int8_t(ReadU8()); }
    int16_t ReadS16() { return int16_t(ReadU16()); }
    int32_t ReadS32() { return int32_t(ReadU32()); }
    float ReadFloat();
    void ReadRgb(Render::Color* color);
    void ReadRgba(Render::Color* color);
    bool ReadString(String* out);
    // Null for length 0; else n + 1 bytes from heap, NUL-terminated, owned by the caller.
    char* ReadLengthString(MemoryHeap* heap);
    // False (string emptied) for length 0.
    bool ReadLengthString(String* out);
    uint32_t ReadEncodedU32();

    // Bit fields; more than 32 bits keep their low 32.
    bool ReadFlag();
    uint32_t ReadUInt(int bits);
    int32_t ReadSInt(int bits);
    void ReadRect(SwfRect* rect);
    void ReadMatrix(SwfMatrix* matrix);
    void ReadCxformRgba(SwfCxform* cxform);
    void ReadCxformRgb(SwfCxform* cxform);

    void LogError(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // The parse trace: discarded, kept as the one place a trace sink would go.
    void LogParse(const char* fmt, ...) __attribute__((format(printf, 2, 3))) { (void)fmt; }
    void LogWarning(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    // Builds a length-prefixed string by reading its bytes through the stream.
    class StringInitializer final : public String::ByteFiller
    {
    public:
        explicit StringInitializer(Stream* stream) : pStream(stream) {}
        void FillBytes(char* dest, size_t size) override;

    private:
        Stream* pStream;
    };

private:
    void ResetState();
    void NoteDataEnd(int64_t pos)
    {
        if (pos < DataEnd) DataEnd = int32_t(pos);
    }
    // The file position lies at or past where a read came up short: reading there again would only
    // ask the file for bytes it does not have.
    bool IsPastFileEnd() const { return int64_t(FilePosition) >= DataEnd; }
    uint32_t PushTag(int32_t dataStart, uint32_t length, int32_t* clampedLength);

    Log* pLog = nullptr;
    ParseControl* pParseControl = nullptr;
    uint32_t ParseFlags = 0;
    File* pInput = nullptr; // counted
    uint8_t CurrentByte = 0;
    uint8_t BitsLeft = 0;
    StringDH FileName;
    int32_t TagStack[MaxTagDepth] = {};
    uint32_t TagDepth = 0;
    uint32_t OverflowDepth = 0; // skipped tags opened beyond the stack
    uint32_t BufferPos = 0;
    uint32_t DataSize = 0;
    uint32_t FilePosition = 0;
    bool ResyncFile = false;
    uint8_t* pBuffer;
    uint32_t BufferSize;
    int32_t EndPosition = INT32_MAX;
    int32_t DataEnd = INT32_MAX;
    uint32_t LastStatedLength = 0;
    uint8_t BuiltinBuffer[BuiltinBufferSize];
};

// Reads bit fields from a block that a loader copied; answers zero bits past the block.
class BitReader
{
public:
    BitReader(const uint8_t* data, uint64_t size) : pData(data), Size(size) {}

    uint32_t ReadUInt(uint32_t bits);
    int32_t ReadSInt(uint32_t bits);
    bool ReadFlag()
    {
        bool bit = (GetByte(ByteIndex) & (1u << (7 - BitIndex))) != 0;
        if (++BitIndex == 8)
        {
            BitIndex = 0;
            ByteIndex++;
        }
        return bit;
    }
    void Align()
    {
        if (BitIndex)
        {
            ByteIndex++;
            BitIndex = 0;
        }
    }
    void ReadMatrix(SwfMatrix* matrix);
    void ReadCxformRgba(SwfCxform* cxform);
    void ReadCxformRgb(SwfCxform* cxform);

    // Whole little-endian values from the next byte boundary.
    uint8_t ReadU8()
    {
        Align();
        return GetByte(ByteIndex++);
    }
    uint16_t ReadU16()
    {
        const uint16_t lo = ReadU8();
        return uint16_t(lo | (ReadU8() << 8));
    }
    uint32_t ReadU32()
    {
        const uint32_t lo = ReadU16();
        return lo | (uint32_t(ReadU16()) << 16);
    }
    float ReadFloat();
    // Past the block everything reads as zero, so the index may run beyond it.
    void SkipBytes(uint32_t n)
    {
        Align();
        ByteIndex += n;
    }

    uint64_t GetSize() const { return Size; }
    uint64_t GetByteIndex() const { return ByteIndex; }
    uint32_t GetBitIndex() const { return BitIndex; }

private:
    uint8_t GetByte(uint64_t i) const { return i < Size ? pData[i] : 0; }
    void ReadCxform(SwfCxform* cxform, int terms);

    const uint8_t* pData;
    uint64_t Size;
    uint64_t ByteIndex = 0;
    uint32_t BitIndex = 0;
};

} // namespace Lodestone::Fx
