/*
 * Reads bytes, bit fields, strings and SWF records from a file or a memory block, and keeps a
 * stack of tag end positions. FilePosition is the offset just past the buffered data, so the
 * logical position is FilePosition - DataSize + BufferPos, and code that changes one of the three
 * must keep that sum right. Reads beyond the data yield zeros while NoteDataEnd is told where the
 * real data stopped. A tag opened by ReadTagHeader or OpenTag is finished by CloseTag, which jumps
 * to the tag's end however much of the body was read. BitReader decodes the same matrix and colour
 * records from bytes in memory, through shared templates.
 */
#include "fx/load/Stream.h"

#include "fx/load/States.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace Lodestone::Fx
{

bool SwfMatrix::operator==(const SwfMatrix& o) const
{
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c)
            if (M[r][c] != o.M[r][c]) return false;
    return true;
}

static MemoryHeap* NameHeap(MemoryHeap* heap)
{
    return heap ? heap : Memory::GetGlobalHeap();
}

Stream::Stream(File* file, MemoryHeap* nameHeap, Log* log, ParseControl* parseControl)
    : FileName(NameHeap(nameHeap)), pBuffer(BuiltinBuffer), BufferSize(BuiltinBufferSize)
{
    Initialize(file, log, parseControl);
}

Stream::Stream(const uint8_t* block, uint32_t size, MemoryHeap* nameHeap, Log* log,
               ParseControl* parseControl)
    : pLog(log), pParseControl(parseControl), ParseFlags(parseControl ? parseControl->GetParseFlags() : 0),
      FileName(NameHeap(nameHeap))
{
    // Without a block the size is forced to 0, so the buffer never claims bytes that are not
    // there.
    if (!block) size = 0;
    // The block is only ever read; the built-in buffer takes over once it is exhausted.
    pBuffer = const_cast<uint8_t*>(block);
    // The whole block counts as already buffered, so the position past the buffered data is the
    // block's size.
    BufferSize = size;
    DataSize = size;
    FilePosition = size;
}

Stream::~Stream()
{
    if (pInput) pInput->Release();
}

void Stream::Initialize(File* file, Log* log, ParseControl* parseControl)
{
    // The new file is referenced before the old one is released; otherwise passing the current
    // file again could destroy it.
    if (file) file->AddRef();
    if (pInput) pInput->Release();
    pInput = file;
    pLog = log;
    pParseControl = parseControl;
    ParseFlags = parseControl ? parseControl->GetParseFlags() : 0;
    const char* path = file ? file->GetFilePath() : nullptr;
    if (path)
        FileName = path;
    else
        FileName.Clear();
    pBuffer = BuiltinBuffer;
    BufferSize = BuiltinBufferSize;
    ResetState();
    // Reading starts where the file stands now, not at its beginning. A failed Tell counts as 0.
    int tell = file ? file->Tell() : 0;
    FilePosition = tell > 0 ? uint32_t(tell) : 0;
}

void Stream::ResetState()
{
    CurrentByte = 0;
    BitsLeft = 0;
    TagDepth = 0;
    OverflowDepth = 0;
    BufferPos = 0;
    DataSize = 0;
    ResyncFile = false;
    EndPosition = INT32_MAX;
    DataEnd = INT32_MAX;
}

void Stream::ShutDown()
{
    FileName.Clear();
    if (pInput) pInput->Release();
    // Clearing the pointer keeps the destructor from releasing the file a second time.
    pInput = nullptr;
    pLog = nullptr;
    pParseControl = nullptr;
}

uint32_t Stream::PushTag(int32_t dataStart, uint32_t length, int32_t* clampedLength)
{
    // A tag cannot reach past the one around it. With the enclosing end at 100, a tag whose data
    // starts at 90 with length 50 ends at 100 and gets a clamped length of 10. The sum is 64-bit
    // because a stated length may use all 32 bits. The caller must have checked that the stack has
    // room.
    const int64_t enclosing = TagDepth ? TagStack[TagDepth - 1] : EndPosition;
    int64_t end = int64_t(dataStart) + length;
    if (end > enclosing) end = enclosing;
    TagStack[TagDepth++] = int32_t(end);
    *clampedLength = int32_t(std::max<int64_t>(end - dataStart, 0));
    return uint32_t(end);
}

uint32_t Stream::ReadTagHeader(TagInfo* info)
{
    const int32_t start = Tell();
    const uint16_t value = ReadU16();
    // The upper ten bits are the code and the lower six the length: 0x0A45 is code 41 with length
    // 5. A length field of 0x3F means that a 32-bit length follows.
    const uint32_t code = value >> 6;
    uint32_t length = value & 0x3F;
    if (length == 0x3F) length = ReadU32();
    const int32_t dataStart = Tell();
    // Keeps the length as the file states it, before any clamping to the enclosing tag.
    LastStatedLength = length;

    if (TagDepth == MaxTagDepth)
    {
        // Too deep to remember: skip the tag whole and hand it out as an End tag with no body.
        const int64_t end = std::min<int64_t>(int64_t(dataStart) + length, TagStack[MaxTagDepth - 1]);
        LogWarning("Loader - tag nested deeper than 16 levels skipped");
        SetPosition(int32_t(std::max<int64_t>(end, dataStart)));
        // Counted so that the matching CloseTag takes this back instead of popping a tag that is
        // still open.
        OverflowDepth++;
        if (info) *info = TagInfo{0, start, 0, Tell()};
        return 0;
    }

    int32_t clamped = 0;
    PushTag(dataStart, length, &clamped);
    if (info)
    {
        *info = TagInfo{code, start, clamped, dataStart};
        if (IsVerboseParse())
            LogParse("---------------Tag type = %d, Tag length = %d, offset = %d\n", int(code), int(clamped),
                     int(start));
    }
    else if (IsVerboseParse())
        LogParse("---------------Tag type = %d, Tag length = %d\n", int(code), int(clamped));
    return code;
}

uint32_t Stream::OpenTag()
{
    return ReadTagHeader(nullptr);
}

void Stream::CloseTag()
{
    // Skipped tags are the innermost ones, so they are closed first; their position was already
    // moved when they were opened.
    if (OverflowDepth)
        OverflowDepth--;
    else if (TagDepth)
        SetPosition(TagStack[--TagDepth]);
    Align();
}

int32_t Stream::GetTagEndPosition() const
{
    return TagDepth ? TagStack[TagDepth - 1] : 0;
}

int32_t Stream::GetTagBytesLeft() const
{
    if (!TagDepth) return 0;
    return std::max<int32_t>(TagStack[TagDepth - 1] - Tell(), 0);
}

// Tests the top bit of the next byte without consuming it. At the end of the data FillBuffer
// supplies a zero byte, so the answer is false.
bool Stream::PeekPlaceFlags()
{
    Align();
    if (DataSize - BufferPos < 1) FillBuffer(1);
    return (pBuffer[BufferPos] & 0x80) != 0;
}

void Stream::SetPosition(int32_t pos)
{
    Align();
    // The buffer covers the offsets from here up to FilePosition. With FilePosition 512 and 512
    // bytes held, a move to 100 just sets BufferPos to 100 and leaves the file alone.
    const int64_t bufferStart = int64_t(FilePosition) - DataSize;
    // A memory block's end is a place of its own (a tag may end exactly there); a file stream seeks
    // to its buffer's end instead, in case somebody else moved the file.
    const int64_t bufferEnd = int64_t(FilePosition) + (pInput ? 0 : 1);
    if (pos >= bufferStart && pos < bufferEnd)
    {
        BufferPos = uint32_t(pos - bufferStart);
        return;
    }
    if (!ResyncFile && pos == Tell()) return;
    // A memory block has nowhere else to go; negative targets cannot be reached.
    if (!pInput || pos < 0) return;
    const int reached = pInput->Seek(pos, File::SeekSet);
    // A failed seek returns before any state changes, so the buffered data stays usable.
    if (reached < 0) return;
    ResyncFile = false;
    BufferPos = 0;
    DataSize = 0;
    FilePosition = uint32_t(pos);
    if (reached < pos) NoteDataEnd(reached);
}

// Filling the buffer leaves the file ahead of the logical position. This moves the file back to
// that position and drops the buffer, so that other code can read from the file directly; on -1
// nothing is changed.
int Stream::SyncFileToPosition()
{
    if (!pInput) return -1;
    const int answer = pInput->Seek(Tell(), File::SeekSet);
    if (answer != -1)
    {
        FilePosition = uint32_t(answer);
        BufferPos = 0;
        DataSize = 0;
    }
    return answer;
}

// Moves unread bytes to the front and tops the buffer up behind them. True means that at least
// minBytes real or previously buffered bytes are there, or that the buffer was filled completely;
// false means zeros had to stand in.
bool Stream::FillBuffer(uint32_t minBytes)
{
    if (!pInput)
    {
        // An exhausted memory block: continue over zeros from its end.
        NoteDataEnd(int64_t(FilePosition) - DataSize + BufferPos);
        pBuffer = BuiltinBuffer;
        BufferSize = BuiltinBufferSize;
        std::memset(BuiltinBuffer, 0, BuiltinBufferSize);
        // Position and size grow by the same amount, so swapping in the zeros does not move the
        // logical position of an exhausted block.
        FilePosition += BuiltinBufferSize;
        DataSize = BuiltinBufferSize;
        BufferPos = 0;
        return false;
    }
    // With nothing buffered, the file's own position is taken as the truth, since other code may
    // have moved it.
    if (DataSize == 0)
    {
        const int tell = pInput->Tell();
        if (tell >= 0) FilePosition = uint32_t(tell);
        ResyncFile = false;
    }
    const uint32_t unread = DataSize - BufferPos;
    if (unread && BufferPos) std::memmove(pBuffer, pBuffer + BufferPos, unread);
    DataSize = unread;
    BufferPos = 0;

    const uint32_t want = BufferSize - DataSize;
    const int got = want && !IsPastFileEnd() ? pInput->Read(pBuffer + DataSize, int(want)) : 0;
    if (got == int(want))
    {
        DataSize += want;
        FilePosition += want;
        return true;
    }
    if (got > 0)
    {
        DataSize += uint32_t(got);
        FilePosition += uint32_t(got);
    }
    NoteDataEnd(FilePosition);
    // Clears stale bytes behind the real data, because the size may be raised over them below.
    std::memset(pBuffer + DataSize, 0, BufferSize - DataSize);
    if (DataSize >= minBytes) return true;
    // The reader proceeds over zeros and the logical position keeps advancing with it.
    const uint32_t raise = std::min(minBytes, BufferSize) - DataSize;
    DataSize += raise;
    FilePosition += raise;
    return false;
}

// Takes what the buffer holds and reads the remainder straight into dest. The answer counts real
// bytes; the part of dest that could not be read is zeroed.
uint32_t Stream::ReadToBuffer(uint8_t* dest, uint32_t n)
{
    if (DataSize == 0 && pInput)
    {
        const int tell = pInput->Tell();
        if (tell >= 0) FilePosition = uint32_t(tell);
        ResyncFile = false;
    }
    const int64_t startPos = Tell();
    const uint32_t fromBuffer = std::min(DataSize - BufferPos, n);
    std::memcpy(dest, pBuffer + BufferPos, fromBuffer);
    BufferPos += fromBuffer;
    const uint32_t rest = n - fromBuffer;
    // Buffered bytes past DataEnd are zero filling and do not count: with DataEnd 100, a start at
    // 96 and 10 bytes copied, 4 are real.
    int64_t real = std::clamp<int64_t>(int64_t(DataEnd) - startPos, 0, fromBuffer);
    if (rest == 0) return uint32_t(real);
    if (!pInput)
    {
        std::memset(dest + fromBuffer, 0, rest);
        return uint32_t(real);
    }
    // The buffer is used up here. Emptying it makes FilePosition itself the logical position,
    // which then advances by the bytes the file delivered.
    BufferPos = 0;
    DataSize = 0;
    int got = IsPastFileEnd() ? 0 : pInput->Read(dest + fromBuffer, int(rest));
    if (got < 0) got = 0;
    FilePosition += uint32_t(got);
    if (uint32_t(got) < rest)
    {
        std::memset(dest + fromBuffer + got, 0, rest - uint32_t(got));
        NoteDataEnd(FilePosition);
    }
    return uint32_t(real + got);
}

uint32_t Stream::ReadTagRest(ArrayPOD<uint8_t>* out)
{
    Align();
    return AppendBytes(out, uint32_t(GetTagBytesLeft()));
}

float Stream::ReadFloat()
{
    const uint32_t bits = ReadU32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

void Stream::ReadRgb(Render::Color* color)
{
    // Separate declarators are evaluated left to right. Reading inside the constructor call would
    // leave the order of the channels unspecified.
    const uint8_t r = ReadU8(), g = ReadU8(), b = ReadU8();
    *color = Render::Color(r, g, b, 255);
}

void Stream::ReadRgba(Render::Color* color)
{
    const uint8_t r = ReadU8(), g = ReadU8(), b = ReadU8(), a = ReadU8();
    *color = Render::Color(r, g, b, a);
}

// Stops at a NUL, at the end of the open tag or when the array cannot grow, and keeps what it has
// by then. The answer is true even for an empty or cut-off string.
bool Stream::ReadString(String* out)
{
    // A name without its NUL ends with its tag, not inside the next tag's bytes.
    const int32_t end = TagDepth ? GetTagEndPosition() : INT32_MAX;
    ArrayPOD<char> bytes;
    while (Tell() < end)
    {
        const char c = char(ReadU8());
        if (c == 0) break;
        if (!bytes.PushBack(c)) break;
    }
    out->AssignString(bytes.GetDataPtr(), size_t(bytes.GetSize()));
    return true;
}

// Reads a length byte and then that many characters. The caller owns the returned block, which
// comes from heap; length 0 gives null. If the allocation fails the characters are still read, so
// the stream ends up behind the string either way.
char* Stream::ReadLengthString(MemoryHeap* heap)
{
    const uint32_t n = ReadU8();
    if (n == 0) return nullptr;
    char* text = static_cast<char*>(heap->Alloc(n + 1));
    for (uint32_t i = 0; i < n; ++i)
    {
        const char c = char(ReadU8());
        if (text) text[i] = c;
    }
    if (text) text[n] = 0;
    return text;
}

// False means a stated length of 0, in which case out is cleared.
bool Stream::ReadLengthString(String* out)
{
    const uint32_t n = ReadU8();
    if (n == 0)
    {
        out->Clear();
        return false;
    }
    StringInitializer init(this);
    out->AssignString(init, n);
    return true;
}

void Stream::StringInitializer::FillBytes(char* dest, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        dest[i] = char(pStream->ReadU8());
}

// Seven bits per byte, lowest group first, with the top bit saying that more follow: 0x96 0x01
// gives 0x16 + (1 << 7) = 150. At most five bytes are read, and of the fifth just the low four
// bits fit.
uint32_t Stream::ReadEncodedU32()
{
    uint32_t result = 0;
    for (uint32_t shift = 0; shift < 32; shift += 7)
    {
        const uint8_t b = ReadU8();
        result |= uint32_t(b & 0x7F) << shift;
        if (!(b & 0x80)) break;
    }
    return result;
}

// Bits come from the top of the byte down. BitsLeft counts the unread low bits of CurrentByte and
// is shared with ReadUInt, so the two can be mixed.
bool Stream::ReadFlag()
{
    if (BitsLeft == 0)
    {
        CurrentByte = ReadU8();
        BitsLeft = 8;
    }
    BitsLeft--;
    return ((CurrentByte >> BitsLeft) & 1) != 0;
}

uint32_t Stream::ReadUInt(int bits)
{
    uint32_t value = 0;
    while (bits > 0)
    {
        if (BitsLeft == 0)
        {
            CurrentByte = ReadU8();
            BitsLeft = 8;
        }
        const int take = std::min<int>(bits, BitsLeft);
        // The remaining count is also the shift that brings the taken bits to the bottom. With 101
        // left in the byte and 0xC0 next, a 5-bit read takes 101 and then 11, giving 10111 or 23.
        BitsLeft = uint8_t(BitsLeft - take);
        const uint32_t chunk = (uint32_t(CurrentByte) >> BitsLeft) & ((1u << take) - 1);
        value = (value << take) | chunk; // bits beyond 32 fall off the top
        bits -= take;
    }
    return value;
}

int32_t Stream::ReadSInt(int bits)
{
    uint32_t v = ReadUInt(bits);
    // Copies the sign bit upward: in 5 bits, 11101 is 29 and becomes -3. Width 32 is left out
    // because it already fills the value and a shift by 32 is undefined.
    if (bits > 0 && bits < 32 && (v & (1u << (bits - 1)))) v |= ~0u << bits;
    return int32_t(v);
}

void Stream::ReadRect(SwfRect* rect)
{
    Align();
    // One width serves all four fields, which are stored as left, right, top, bottom and not as
    // two corners.
    const int bits = int(ReadUInt(5));
    rect->Left = float(ReadSInt(bits));
    rect->Right = float(ReadSInt(bits));
    rect->Top = float(ReadSInt(bits));
    rect->Bottom = float(ReadSInt(bits));
}

// The MATRIX and CXFORM records over either reader.
template <class Reader>
static void ReadMatrixRecord(Reader& r, SwfMatrix* m)
{
    // Absent parts keep their identity values. Scale and skew are 16.16 fixed point, so a raw
    // 98304 gives 1.5.
    m->SetIdentity();
    if (r.ReadFlag())
    {
        const auto bits = r.ReadUInt(5);
        m->M[0][0] = float(r.ReadSInt(bits)) / 65536.0f;
        m->M[1][1] = float(r.ReadSInt(bits)) / 65536.0f;
    }
    if (r.ReadFlag())
    {
        const auto bits = r.ReadUInt(5);
        m->M[1][0] = float(r.ReadSInt(bits)) / 65536.0f;
        m->M[0][1] = float(r.ReadSInt(bits)) / 65536.0f;
    }
    // The translation has no flag of its own; a width of 0 stands for none. Its values are kept
    // unscaled.
    const auto bits = r.ReadUInt(5);
    if (bits > 0)
    {
        m->M[0][3] = float(r.ReadSInt(bits));
        m->M[1][3] = float(r.ReadSInt(bits));
    }
}

// The add flag precedes the multiply flag, yet the multiply terms are stored first. Multipliers
// are 8.8 fixed point, so 256 gives 1.0, and addends are divided by 255, so 51 gives 0.2. With 3
// terms the fourth keeps its default multiplier.
template <class Reader>
static void ReadCxformRecord(Reader& r, SwfCxform* cx, int terms)
{
    const bool hasAdd = r.ReadFlag();
    const bool hasMult = r.ReadFlag();
    const auto bits = r.ReadUInt(4);
    *cx = SwfCxform();
    if (hasMult)
        for (int i = 0; i < terms; ++i)
            cx->Mult[i] = float(r.ReadSInt(bits)) / 256.0f;
    if (hasAdd)
        for (int i = 0; i < terms; ++i)
            cx->Add[i] = float(r.ReadSInt(bits));
    for (float& add : cx->Add)
        add /= 255.0f;
}

void Stream::ReadMatrix(SwfMatrix* matrix)
{
    Align();
    ReadMatrixRecord(*this, matrix);
}

void Stream::ReadCxformRgba(SwfCxform* cxform)
{
    Align();
    ReadCxformRecord(*this, cxform, 4);
}

void Stream::ReadCxformRgb(SwfCxform* cxform)
{
    Align();
    ReadCxformRecord(*this, cxform, 3);
}

void Stream::LogError(const char* fmt, ...)
{
    if (!pLog) return;
    va_list args;
    va_start(args, fmt);
    pLog->LogMessageVarg(LogMessageId::Error, fmt, args);
    va_end(args);
}

void Stream::LogWarning(const char* fmt, ...)
{
    if (!pLog) return;
    va_list args;
    va_start(args, fmt);
    pLog->LogMessageVarg(LogMessageId::Warning, fmt, args);
    va_end(args);
}

// BitIndex counts the bits already used from the top of the current byte, the reverse of Stream's
// BitsLeft. Reads near the end of the data, or wider than 32 bits, take the loop that goes byte by
// byte through GetByte.
uint32_t BitReader::ReadUInt(uint32_t bits)
{
    if (bits == 0) return 0;
    if (bits <= 32 && ByteIndex + 5 <= Size)
    {
        // The field lies within five bytes: take them at once.
        const uint8_t* p = pData + ByteIndex;
        const uint64_t w = (uint64_t(p[0]) << 32) | (uint64_t(p[1]) << 24) | (uint64_t(p[2]) << 16) |
                           (uint64_t(p[3]) << 8) | p[4];
        // At most 7 used bits plus 32 wanted ones fit in the 40 gathered. With BitIndex 3 and 7
        // bits the shift is 30, and the total of 10 moves on one byte and leaves BitIndex at 2.
        const uint32_t value = uint32_t((w >> (40 - BitIndex - bits)) & ((uint64_t(1) << bits) - 1));
        const uint32_t total = BitIndex + bits;
        ByteIndex += total / 8;
        BitIndex = total % 8;
        return value;
    }
    uint32_t value = 0;
    while (bits > 0)
    {
        const uint32_t left = 8 - BitIndex;
        const uint32_t take = std::min(bits, left);
        const uint32_t chunk = (uint32_t(GetByte(ByteIndex)) >> (left - take)) & ((1u << take) - 1);
        value = (value << take) | chunk;
        BitIndex += take;
        if (BitIndex == 8)
        {
            BitIndex = 0;
            ByteIndex++;
        }
        bits -= take;
    }
    return value;
}

int32_t BitReader::ReadSInt(uint32_t bits)
{
    // Extends the sign as Stream::ReadSInt does; a width of 0 has no sign bit to test and gives 0.
    uint32_t v = ReadUInt(bits);
    if (bits > 0 && bits < 32 && (v & (1u << (bits - 1)))) v |= ~0u << bits;
    return int32_t(v);
}

void BitReader::ReadMatrix(SwfMatrix* matrix)
{
    Align();
    ReadMatrixRecord(*this, matrix);
}

// Aligns first, as the record starts on a byte boundary; terms is 4 with alpha and 3 without.
void BitReader::ReadCxform(SwfCxform* cxform, int terms)
{
    Align();
    ReadCxformRecord(*this, cxform, terms);
}

void BitReader::ReadCxformRgba(SwfCxform* cxform)
{
    ReadCxform(cxform, 4);
}

void BitReader::ReadCxformRgb(SwfCxform* cxform)
{
    ReadCxform(cxform, 3);
}

} // namespace Lodestone::Fx

namespace Lodestone::Fx
{

float BitReader::ReadFloat()
{
    const uint32_t bits = ReadU32();
    // Copying the bytes reinterprets the bits without breaking the aliasing rules that a pointer
    // cast would.
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

} // namespace Lodestone::Fx
