/*
 * Loads SWF shape records into compact buffers, walks them as paths and edges, and builds the
 * shape definitions that draw and hit-test them. Loading scans the records once to check their
 * extent, moves style tables found among them into the shape's common style lists, and leaves
 * short stubs with the index base in their place. Walking then alternates ReadPathInfo, which
 * takes in state up to the next edge, with ReadEdge until it returns 0; both keep pen, styles and
 * bit position in the caller's ShapeReadPosition. A definition holds one shape with a mesh
 * provider over it, and clones the shape when images have to be bound for a movie. Clones share
 * the record bytes, which belong to the content's page pool, but have style arrays of their own.
 */
#include "fx/load/ShapeRecords.h"

#include "fx/load/LoadProcess.h"
#include "fx/load/Stream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Lodestone::Fx
{

using Render::ComplexFill;
using Render::FillStyleType;
using Render::ShapeReadPosition;
using Render::StrokeStyleType;

// Reads as zero fill bits, zero line bits and then an end record, so walking it answers 0 at once.
// It is shared by shapes and does not come from a pool.
const uint8_t ShapeDataBase::EmptyRecords[4] = {0, 0, 0, 0};

namespace
{

// Encoded walk positions.
uint32_t EncodePosition(uint32_t byteOffset, uint32_t bitOffset, uint32_t fillBits, uint32_t lineBits)
{
    // Packs the position as 21 bits of byte offset, 4 of fill bits, 4 of line bits and 3 of bit
    // offset. Byte 1, bit 0 with 2 fill bits and 1 line bit gives 2048 + 256 + 8 = 2312. Walking
    // starts at byte 1, so 0 is free to mean a position not yet opened.
    return (byteOffset << 11) | ((fillBits & 15) << 7) | ((lineBits & 15) << 3) | (bitOffset & 7);
}

// Bits most significant first over the compact buffer; zeros past its end.
class RecordBits
{
public:
    RecordBits(const uint8_t* data, uint32_t size, uint32_t byte, uint32_t bit)
        : pData(data), Size(size), Byte(byte), Bit(bit)
    {
    }
    bool PeekFlag() const { return (GetByte(Byte) >> (7 - Bit)) & 1; }
    // The next 64 - (bit offset) bits, top-aligned; zeros past the buffer.
    uint64_t Window() const
    {
        uint64_t window;
        // The eight-byte load is used only where it stays inside the buffer; near the end the
        // bytes are fetched singly, with zeros past the end. Those zeros read as an end record, so
        // a walk over cut data stops.
        if (uint64_t(Byte) + 8 <= Size)
        {
            std::memcpy(&window, pData + Byte, 8);
            window = __builtin_bswap64(window);
        }
        else
        {
            window = 0;
            for (uint32_t i = 0; i < 8; ++i)
                window = (window << 8) | GetByte(Byte + i);
        }
        return window << Bit;
    }
    uint32_t WindowBits() const { return 64 - Bit; }
    void Skip(uint32_t bits)
    {
        const uint32_t total = Bit + bits;
        Byte += total >> 3;
        Bit = total & 7;
    }
    // Up to 32 bits: one 64-bit big-endian window covers them at any bit offset.
    uint32_t ReadUInt(uint32_t bits)
    {
        // A width of 0 must return here, since the shift below would be by 64 bits, which is
        // undefined.
        if (!bits) return 0;
        const uint32_t v = uint32_t(Window() >> (64 - bits));
        Skip(bits);
        return v;
    }
    int32_t ReadSInt(uint32_t bits)
    {
        if (!bits) return 0;
        const uint32_t v = ReadUInt(bits);
        if (bits >= 32) return int32_t(v);
        const uint32_t sign = 1u << (bits - 1);
        // Extends the sign: five bits 11101 are 29, 29 ^ 16 is 13, and 13 - 16 gives -3.
        return int32_t((v ^ sign) - sign);
    }
    void Align()
    {
        // Moves only from inside a byte; on a byte boundary nothing is skipped.
        if (Bit)
        {
            Bit = 0;
            Byte++;
        }
    }
    uint32_t GetByteOffset() const { return Byte; }
    uint32_t GetBitOffset() const { return Bit; }

private:
    uint8_t GetByte(uint32_t i) const { return i < Size ? pData[i] : 0; }
    const uint8_t* pData;
    uint32_t Size;
    uint32_t Byte, Bit;
};

// Pen arithmetic wraps instead of overflowing: edge deltas come from files.
int32_t AddWrapped(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) + uint32_t(b));
}

// One straight edge from the pen: the end point goes to coord; answers 1 (one point).
unsigned StepLine(ShapeReadPosition* pos, int32_t dx, int32_t dy, float* coord)
{
    // The pen is kept in whole file units and scaled only for output, so rounding does not add up
    // along a path.
    pos->X = AddWrapped(pos->X, dx);
    pos->Y = AddWrapped(pos->Y, dy);
    coord[0] = float(pos->X) * pos->Scale;
    coord[1] = float(pos->Y) * pos->Scale;
    return 1;
}

// One curve from the pen, its control point and then its anchor each relative to the point before:
// both go to coord; answers 2 (two points).
unsigned StepCurve(ShapeReadPosition* pos, int32_t controlDx, int32_t controlDy, int32_t anchorDx,
                   int32_t anchorDy, float* coord)
{
    const int32_t cx = AddWrapped(pos->X, controlDx), cy = AddWrapped(pos->Y, controlDy);
    pos->X = AddWrapped(cx, anchorDx);
    pos->Y = AddWrapped(cy, anchorDy);
    coord[0] = float(cx) * pos->Scale;
    coord[1] = float(cy) * pos->Scale;
    coord[2] = float(pos->X) * pos->Scale;
    coord[3] = float(pos->Y) * pos->Scale;
    return 2;
}

void WritePosition(ShapeReadPosition* pos, const RecordBits& bits)
{
    pos->Pos = EncodePosition(bits.GetByteOffset(), bits.GetBitOffset(), uint32_t(pos->FillBits),
                              uint32_t(pos->LineBits));
}

void Put24(uint8_t* p, uint32_t v)
{
    // The marker byte tells the walker that a 24-bit base follows, high byte first: 300 is written
    // as FF 00 01 2C.
    p[0] = 0xFF;
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

} // namespace

// Walking.

void ShapeDataBase::OpenPosition(ShapeReadPosition* pos) const
{
    if (pos->Initialized) return;
    pos->Scale = (Flags & Flag_Twentieths) ? 0.05f : 1.0f;
    pos->FillBase = pos->LineBase = 0;
    // A position that already holds an offset supplies its own bit widths; otherwise they are read
    // from the first byte of the records. Pen, styles and index bases start at zero in both cases.
    if (pos->Pos != 0)
    {
        pos->FillBits = int32_t((pos->Pos >> 7) & 15);
        pos->LineBits = int32_t((pos->Pos >> 3) & 15);
    }
    else
    {
        RecordBits bits(pRecords, RecordsSize, 0, 0);
        pos->FillBits = int32_t(bits.ReadUInt(4));
        pos->LineBits = int32_t(bits.ReadUInt(4));
        pos->Pos = EncodePosition(1, 0, uint32_t(pos->FillBits), uint32_t(pos->LineBits));
    }
    pos->X = pos->Y = 0;
    pos->Fill0 = pos->Fill1 = pos->Line = 0;
    pos->Initialized = true;
}

unsigned ShapeDataBase::ReadPathInfo(ShapeReadPosition* pos, float coord[2], unsigned styles[3]) const
{
    OpenPosition(pos);
    RecordBits bits(pRecords, RecordsSize, pos->Pos >> 11, pos->Pos & 7);
    unsigned result = 1;
    for (;;)
    {
        // The edge flag is only looked at, so the edge itself is still there for ReadEdge. Several
        // style-change records in a row are folded into the state before the path is reported.
        if (bits.PeekFlag())
        {
            styles[0] = unsigned(pos->Fill0);
            styles[1] = unsigned(pos->Fill1);
            styles[2] = unsigned(pos->Line);
            coord[0] = float(pos->X) * pos->Scale;
            coord[1] = float(pos->Y) * pos->Scale;
            break;
        }
        // The end record stays unread, so further calls keep answering 0.
        const RecordBits atRecord = bits;
        bits.ReadUInt(1);
        const uint32_t flags = bits.ReadUInt(5);
        if (!flags)
        {
            bits = atRecord;
            result = 0;
            break;
        }
        if (flags & 0x01)
        {
            const uint32_t n = bits.ReadUInt(5);
            // A move gives the pen's new position outright and is not added to the old one, unlike
            // the edge deltas.
            pos->X = bits.ReadSInt(n);
            pos->Y = bits.ReadSInt(n);
        }
        const uint32_t fillBits = uint32_t(pos->FillBits), lineBits = uint32_t(pos->LineBits);
        if ((flags & 0x02) && fillBits)
        {
            const int32_t v = int32_t(bits.ReadUInt(fillBits));
            // Indices are local to the latest style table and the base makes them global: local 2
            // with base 300 is style 302. Zero means no style and must stay zero.
            pos->Fill0 = v ? v + pos->FillBase : 0;
        }
        if ((flags & 0x04) && fillBits)
        {
            const int32_t v = int32_t(bits.ReadUInt(fillBits));
            pos->Fill1 = v ? v + pos->FillBase : 0;
        }
        if ((flags & 0x08) && lineBits)
        {
            const int32_t v = int32_t(bits.ReadUInt(lineBits));
            pos->Line = v ? v + pos->LineBase : 0;
        }
        if (flags & 0x10)
        {
            // New tables make the old indices meaningless, so all three styles are reset. What
            // follows on the byte boundary is the pair of stubs ReadShapeRecords left, a single
            // zero byte or the marker and a base, and then the new bit widths. The result 2 tells
            // the caller that new styles began before this path.
            pos->Fill0 = pos->Fill1 = pos->Line = 0;
            bits.Align();
            pos->FillBase = bits.ReadUInt(8) ? int32_t(bits.ReadUInt(24)) : 0;
            bits.Align();
            const uint32_t lineStub = bits.ReadUInt(8);
            pos->LineBase = lineStub == 0xFF ? int32_t(bits.ReadUInt(24)) : int32_t(lineStub);
            pos->FillBits = int32_t(bits.ReadUInt(4));
            pos->LineBits = int32_t(bits.ReadUInt(4));
            result = 2;
        }
    }
    WritePosition(pos, bits);
    return result;
}

unsigned ShapeDataBase::ReadEdge(ShapeReadPosition* pos, float coord[6]) const
{
    OpenPosition(pos);
    RecordBits bits(pRecords, RecordsSize, pos->Pos >> 11, pos->Pos & 7);
    // Most edges fit one window: decode them from it.
    const uint64_t w = bits.Window();
    // A clear top bit is a style change or the end, so the path is over. The position is left
    // untouched for ReadPathInfo.
    if (!(w >> 63)) return 0;
    {
        const bool straight = (w >> 62) & 1;
        const uint32_t n = uint32_t((w >> 58) & 15) + 2;
        const bool general = (w >> 57) & 1;
        // Header bits plus deltas: 7 + 2n for a general line, 8 + n for a horizontal or vertical
        // one, 6 + 4n for a curve. With n at most 17 a line needs 41 bits and fits, as the window
        // holds at least 57. A curve fits at any bit offset up to n = 12, which needs 54; from n =
        // 15, which needs 66, it takes the slower path below.
        const uint32_t need = straight ? (general ? 7 + 2 * n : 8 + n) : 6 + 4 * n;
        if (need <= bits.WindowBits())
        {
            uint32_t used = straight ? (general ? 7 : 8) : 6;
            auto take = [&]
            {
                // Shifting left puts the value's sign bit on top, and the arithmetic shift right
                // then extends it.
                const int64_t v = int64_t(w << used) >> (64 - n);
                used += n;
                return int32_t(v);
            };
            unsigned result;
            if (straight)
            {
                int32_t dx = 0, dy = 0;
                if (general)
                {
                    dx = take();
                    dy = take();
                }
                else if ((w >> 56) & 1)
                    dy = take();
                else
                    dx = take();
                result = StepLine(pos, dx, dy, coord);
            }
            else
            {
                // Declarations, not arguments: the four reads must run in order.
                const int32_t controlDx = take(), controlDy = take(), anchorDx = take(), anchorDy = take();
                result = StepCurve(pos, controlDx, controlDy, anchorDx, anchorDy, coord);
            }
            bits.Skip(need);
            WritePosition(pos, bits);
            return result;
        }
    }
    // Nothing has been consumed yet, since looking at the window does not move the reader, so the
    // edge is read again from its first bit.
    bits.ReadUInt(1);
    const bool straight = bits.ReadUInt(1) != 0;
    const uint32_t n = bits.ReadUInt(4) + 2;
    unsigned result;
    if (straight)
    {
        int32_t dx = 0, dy = 0;
        if (bits.ReadUInt(1))
        {
            dx = bits.ReadSInt(n);
            dy = bits.ReadSInt(n);
        }
        else if (bits.ReadUInt(1))
            dy = bits.ReadSInt(n);
        else
            dx = bits.ReadSInt(n);
        result = StepLine(pos, dx, dy, coord);
    }
    else
    {
        const int32_t controlDx = bits.ReadSInt(n), controlDy = bits.ReadSInt(n);
        const int32_t anchorDx = bits.ReadSInt(n), anchorDy = bits.ReadSInt(n);
        result = StepCurve(pos, controlDx, controlDy, anchorDx, anchorDy, coord);
    }
    WritePosition(pos, bits);
    return result;
}

void ShapeDataBase::SkipPathData(ShapeReadPosition* pos) const
{
    float coord[6];
    // Edges are relative to the pen, so they have to be decoded even when their points are not
    // wanted; otherwise the next path would start from a wrong place.
    while (ReadEdge(pos, coord))
    {
    }
}

void ShapeDataBase::ComputeBounds(ShapeRect* out) const
{
    // Without a filled path the result stays inverted, with x1 above x2, which callers can test
    // for.
    ShapeRect r{1e30f, 1e30f, -1e30f, -1e30f};
    ShapeRect found;
    if (Render::ShapeMeshProvider::FilledPathBounds(this, nullptr, 0.0f, Render::Matrix2x4::Identity, &found))
        r = found;
    *out = r;
}

// Reading.

bool ShapeDataBase::ReadShapeRecords(ShapeReadContext* context, LoadProcess* process, uint32_t tagCode,
                                     int32_t length, bool withStyles)
{
    Stream* outer = process->GetStream();
    const int32_t start = outer->Tell();
    Flags = 0;
    if (withStyles)
    {
        Flags |= Flag_WithStyles;
        SwfRect rect;
        outer->ReadRect(&rect);
        const ShapeRect bounds{rect.Left, rect.Top, rect.Right, rect.Bottom};
        SetBounds(bounds);
        // Tags 75 and 83 carry a second rectangle and a byte of flags here. For the others the one
        // rectangle serves as both bounds.
        if (tagCode == 75 || tagCode == 83)
        {
            outer->ReadRect(&rect);
            SetEdgeBounds({rect.Left, rect.Top, rect.Right, rect.Bottom});
            // Winding-rule and stroke-scaling bits are not kept.
            outer->ReadU8();
        }
        else
            SetEdgeBounds(bounds);
        Fx_ReadFillStyles(context, process, tagCode);
        Fx_ReadStrokeStyles(context, process, tagCode);
        // The length given counts from where this function began, so the rectangles and style
        // tables already read are taken off to leave the size of the records.
        length -= outer->Tell() - start;
    }
    // Nothing left for the records (or a negative length): corrupt, nothing allocated.
    if (length <= 0)
    {
        outer->LogWarning("Corrupted shape detected in file %s", outer->GetFileName());
        pRecords = EmptyRecords;
        RecordsSize = 2;
        return false;
    }
    // The bytes are gathered as they arrive and only then given a block of their size: a stated
    // length past the data costs nothing. Records cut by the end of the data read on over a few
    // zero bytes, enough to end the last record.
    LoadProcess::ByteScratch& arrived = process->GetRecordScratch();
    arrived.Resize(0);
    const uint32_t got = outer->AppendBytes(&arrived, uint32_t(length));
    uint32_t dataLength = std::min(uint32_t(length), got + CutRecordsZeroBytes);
    // At least two bytes are allocated, because a corrupt shape is replaced by a two-byte empty
    // one in this same buffer.
    const uint32_t allocated = std::max(dataLength, 2u);
    uint8_t* buffer =
        context->pAllocator ? static_cast<uint8_t*>(context->pAllocator->Alloc(allocated)) : nullptr;
    if (!buffer)
    {
        outer->LogWarning("Corrupted shape detected in file %s", outer->GetFileName());
        return false;
    }
    if (got) std::memcpy(buffer, arrived.GetDataPtr(), got);
    std::memset(buffer + got, 0, allocated - got);
    // Coordinates under this tag are twentieths of a unit; OpenPosition turns the flag into a
    // scale of 0.05, so 20480 is read as 1024.
    if (tagCode == 75) Flags |= Flag_Twentieths;

    Stream memory(buffer, dataLength, nullptr, outer->GetLog(), nullptr);
    // From here on the style readers, which take their stream from the process, read the copy in
    // memory. The outer stream has to be put back before the local one goes out of scope.
    process->SetAltStream(&memory);
    Stream* m = &memory;
    const bool verbose = outer->IsVerboseParseShape();

    bool corrupt = false;
    uint32_t fillBits = m->ReadUInt(4), lineBits = m->ReadUInt(4);
    if (verbose)
        process->LogParse("  ShapeCharacter read: nfillbits = %d, nlinebits = %d\n", int(fillBits),
                          int(lineBits));
    // This pass discards the values and needs only their widths, to find where each record ends.
    // Its field order has to match ReadPathInfo and ReadEdge, which decode the same bits later.
    for (;;)
    {
        if (m->ReadUInt(1))
        {
            const bool straight = m->ReadUInt(1) != 0;
            const int n = int(m->ReadUInt(4)) + 2;
            if (straight)
            {
                if (m->ReadUInt(1))
                {
                    m->ReadSInt(n);
                    m->ReadSInt(n);
                }
                else
                {
                    m->ReadUInt(1);
                    m->ReadSInt(n);
                }
            }
            else
                for (int i = 0; i < 4; ++i)
                    m->ReadSInt(n);
        }
        else
        {
            const uint32_t flags = m->ReadUInt(5);
            if (!flags)
            {
                corrupt = uint32_t(m->Tell()) > dataLength;
                break;
            }
            if (flags & 0x01)
            {
                const int n = int(m->ReadUInt(5));
                m->ReadSInt(n);
                m->ReadSInt(n);
            }
            if ((flags & 0x02) && fillBits) m->ReadUInt(int(fillBits));
            if ((flags & 0x04) && fillBits) m->ReadUInt(int(fillBits));
            if ((flags & 0x08) && lineBits) m->ReadUInt(int(lineBits));
            if (flags & 0x10)
            {
                if (verbose) process->LogParse("  ShapeCharacter read: more fill styles\n");
                m->Align();
                const uint32_t p = uint32_t(m->Tell());
                // The list sizes before reading become the bases of the new tables: with 3 fills
                // present, local style 1 turns into index 4, the fourth entry.
                const uint32_t f0 = uint32_t(context->FillStyles.GetSize());
                const uint32_t l0 = uint32_t(context->StrokeStyles.GetSize());
                const uint32_t a1 = uint32_t(Fx_ReadFillStyles(context, process, tagCode));
                const uint32_t e1 = uint32_t(m->Tell());
                const uint32_t a2 = uint32_t(Fx_ReadStrokeStyles(context, process, tagCode));
                const uint32_t e2 = uint32_t(m->Tell());
                const bool newFills = context->FillStyles.GetSize() > f0;
                const bool newLines = context->StrokeStyles.GetSize() > l0;
                // Count fields or tables past the data, or a fill table shorter than its 4-byte stub
                // (the stub would overwrite the line table): corrupt, nothing moved.
                if (a1 > dataLength || e1 > dataLength || a2 > dataLength || e2 > dataLength ||
                    (newFills && e1 - p < 4) || (newLines && e2 - e1 < 4) || f0 > 0xFFFFFF || l0 > 0xFFFFFF)
                {
                    corrupt = true;
                    break;
                }
                uint32_t q;
                if (newFills)
                {
                    // The tables shrink to stubs and the rest closes up. Say p = 100, a1 = 101, e1
                    // = 109, a2 = 110 and e2 = 114, with new fills and lines. The fill stub takes
                    // 100 to 103, the line stub 104 to 107, and r is 108. The tail then moves down
                    // from 114 to 108 and dataLength falls by 6.
                    Put24(buffer + p, f0);
                    q = p + 4;
                }
                else if (a1 - p == 1)
                    q = a1;
                else
                {
                    // An empty table with a longer count field is cut to the single zero byte the
                    // walker expects; a one-byte count is already in that form.
                    buffer[p] = 0;
                    q = p + 1;
                }
                // The line table's count field moves down behind the fill stub.
                const uint32_t k = q;
                std::memmove(buffer + k, buffer + e1, a2 - e1);
                const uint32_t a2Moved = k + (a2 - e1);
                uint32_t r;
                if (newLines)
                {
                    Put24(buffer + k, l0);
                    r = k + 4;
                }
                else if (a2Moved - k == 1)
                    r = a2Moved;
                else
                {
                    buffer[k] = 0;
                    r = k + 1;
                }
                // The tail may only move down. A stub reaching past the old end of the tables
                // would cover records that have not been read.
                if (r > e2)
                {
                    corrupt = true;
                    break;
                }
                std::memmove(buffer + r, buffer + e2, dataLength - e2);
                dataLength -= e2 - r;
                // Reading resumes at the tail's new place, where the bit widths for the new tables
                // stand.
                m->SetPosition(int32_t(r));
                fillBits = m->ReadUInt(4);
                lineBits = m->ReadUInt(4);
            }
        }
        // Checked after each record, so a walk that has left the data stops at the first record
        // past it.
        if (uint32_t(m->Tell()) > dataLength)
        {
            corrupt = true;
            break;
        }
    }
    // The limit applies to the size after the style tables have been shortened.
    if (!corrupt && dataLength > MaxRecordsSize) corrupt = true;
    if (corrupt)
    {
        outer->LogWarning("Corrupted shape detected in file %s", outer->GetFileName());
        // The records become an empty shape, but styles already collected stay in the context.
        buffer[0] = buffer[1] = 0;
        dataLength = 2;
    }
    // Bytes freed by shortened tables or by a corrupt shape go back to the pool.
    if (dataLength < allocated) context->pAllocator->ReturnTail(buffer, dataLength);
    pRecords = buffer;
    RecordsSize = dataLength;
    process->SetAltStream(outer);
    return !corrupt;
}

// Styled shapes.

StyledShapeData::StyledShapeData(MemoryHeap* heap) : pHeap(heap ? heap : Memory::GetGlobalHeap()) {}

StyledShapeData::~StyledShapeData()
{
    FreeStyles();
}

void StyledShapeData::FreeStyles()
{
    // Destroys exactly as many entries as the counts state, last first, and only then frees the
    // one block that holds both arrays.
    for (uint32_t i = LineCount; i-- > 0;)
        pLines[i].~StrokeStyleType();
    for (uint32_t i = FillCount; i-- > 0;)
        pFills[i].~FillStyleType();
    if (pStyles) pHeap->Free(pStyles);
    pStyles = nullptr;
    pFills = nullptr;
    pLines = nullptr;
    FillCount = LineCount = 0;
}

bool StyledShapeData::SetStyles(const FillStyleType* fills, uint32_t fillCount, const StrokeStyleType* lines,
                                uint32_t lineCount, bool copyFills)
{
    // The old styles are gone before the new ones are read, so the arguments must not point into
    // this object's own arrays.
    FreeStyles();
    if (!fillCount && !lineCount) return true;
    // Rounds the fill array up to a multiple of 16, 40 bytes becoming 48, so that the stroke array
    // behind it starts aligned within the shared block.
    const size_t fillBytes = (sizeof(FillStyleType) * fillCount + 15) & ~size_t(15);
    pStyles = pHeap->Alloc(fillBytes + sizeof(StrokeStyleType) * lineCount);
    if (!pStyles) return false;
    pFills = reinterpret_cast<FillStyleType*>(pStyles);
    pLines = reinterpret_cast<StrokeStyleType*>(static_cast<uint8_t*>(pStyles) + fillBytes);
    auto copyOf = [&](const Ptr<ComplexFill>& fill)
    {
        Ptr<ComplexFill> r;
        // A clone needs fills of its own, since BindImages writes the image into them; after
        // loading, sharing the reader's fills is enough.
        if (fill && copyFills)
            r.Adopt(new ComplexFill(*fill));
        else
            r = fill;
        return r;
    };
    for (uint32_t i = 0; i < fillCount; ++i)
    {
        FillStyleType* f = new (&pFills[i]) FillStyleType();
        f->Color = fills[i].Color;
        f->pFill = copyOf(fills[i].pFill);
        // Raised after each construction, so the count never covers an entry that does not exist
        // yet.
        FillCount = i + 1;
    }
    for (uint32_t i = 0; i < lineCount; ++i)
    {
        StrokeStyleType* s = new (&pLines[i]) StrokeStyleType(lines[i]);
        s->pFill = copyOf(lines[i].pFill);
        LineCount = i + 1;
    }
    return true;
}

void StyledShapeData::GetFillStyle(unsigned index, FillStyleType* style) const
{
    // Style indices start at 1, with 0 for none, so index 1 is pFills[0]. An index past the table,
    // which a file can contain, is answered like 0: colour 0 and no complex fill.
    if (index == 0 || index > FillCount)
    {
        style->Color = 0;
        style->pFill.Clear();
        return;
    }
    style->Color = pFills[index - 1].Color;
    style->pFill = pFills[index - 1].pFill;
}

void StyledShapeData::GetStrokeStyle(unsigned index, StrokeStyleType* style) const
{
    if (index == 0 || index > LineCount)
    {
        *style = StrokeStyleType();
        style->MiterLimit = 0;
        return;
    }
    *style = pLines[index - 1];
}

bool StyledShapeData::Read(LoadProcess* process, uint32_t tagCode, int32_t length, bool withStyles)
{
    ShapeReadContext context;
    context.pShape = this;
    context.pAllocator = &process->GetContent()->GetShapePagePool();
    const bool ok = ReadShapeRecords(&context, process, tagCode, length, withStyles);
    // The styles are taken over whatever the result, and the fills are shared with the context,
    // which is about to end.
    SetStyles(context.FillStyles.GetDataPtr(), uint32_t(context.FillStyles.GetSize()),
              context.StrokeStyles.GetDataPtr(), uint32_t(context.StrokeStyles.GetSize()), false);
    return ok;
}

ShapeDataBase* StyledShapeData::Clone() const
{
    StyledShapeData* copy = new (pHeap) StyledShapeData(pHeap);
    if (!copy) return nullptr;
    // The record bytes are shared, not copied, so neither shape may outlive the pool they came
    // from. The styles are copied deeply, which lets the clone be bound without touching this
    // shape.
    copy->pRecords = pRecords;
    copy->RecordsSize = RecordsSize;
    copy->Flags = Flags;
    copy->SetStyles(pFills, FillCount, pLines, LineCount, true);
    return copy;
}

void StyledShapeData::BindImages(ResourceBinding* binding)
{
    auto bind = [binding](Ptr<ComplexFill>& fill, uint32_t& color)
    {
        // Plain colours and fills already bound are passed over, so a second call changes only
        // what is still waiting for an image.
        if (!fill || fill->BindingIndex == NoBindingIndex) return;
        Resource* resource = binding ? binding->GetResource(fill->BindingIndex) : nullptr;
        if (IsImageResource(resource))
        {
            fill->pImage.SetPtr(static_cast<ImageResource*>(resource)->GetImage());
            fill->BindingIndex = NoBindingIndex;
        }
        else
        {
            // An index that leads to no image, or a missing binding, turns the fill into the plain
            // colour MissingImageColor.
            fill.Clear();
            color = MissingImageColor;
        }
        if (resource) resource->Release();
    };
    for (uint32_t i = 0; i < FillCount; ++i)
        bind(pFills[i].pFill, pFills[i].Color);
    for (uint32_t i = 0; i < LineCount; ++i)
        bind(pLines[i].pFill, pLines[i].Color);
}

// Glyph shapes.

bool GlyphShapeData::Read(LoadProcess* process, uint32_t tagCode, int32_t length, bool withStyles)
{
    ShapeReadContext context;
    context.pShape = this;
    context.pAllocator = &process->GetContent()->GetShapePagePool();
    // Any styles read go away with the context, as a glyph keeps only its records.
    return ReadShapeRecords(&context, process, tagCode, length, withStyles);
}

ShapeDataBase* GlyphShapeData::Clone() const
{
    GlyphShapeData* copy = new GlyphShapeData();
    if (!copy) return nullptr;
    copy->pRecords = pRecords;
    copy->RecordsSize = RecordsSize;
    copy->Flags = Flags;
    return copy;
}

// Definitions.

ShapeCharacterDefBase::~ShapeCharacterDefBase()
{
    pProvider.Clear();
}

bool ShapeCharacterDefBase::HitTestLocal(Render::PointF p, bool testShape, const ShapeHitHost* host) const
{
    if (!pProvider) return false;
    Render::Matrix2x4 mapping;
    const bool scale9 = host && host->GetScale9Mapping(&mapping);
    ShapeRect bounds = pProvider->GetIdentityBounds();
    // Under scale-9 the bounds are mapped first, so that the point is compared with the shape as
    // it appears.
    if (scale9) bounds = mapping.EncloseTransform(bounds);
    // The bounds reject cheaply before the exact test. Written as a negated conjunction, it also
    // turns away a point with a NaN coordinate.
    if (!(p.x >= bounds.x1 && p.x <= bounds.x2 && p.y >= bounds.y1 && p.y <= bounds.y2)) return false;
    if (!testShape) return true;
    return pProvider->HitTestShape(scale9 ? mapping : Render::Matrix2x4::Identity, p.x, p.y, 0.0f, true, nullptr,
                                   host ? host->GetStrokeQuery() : nullptr);
}

Render::ShapeMeshProvider* ShapeCharacterDefBase::GetMeshProvider(ResourceBinding*) const
{
    // The reference added here belongs to the caller, matching the override below, which returns a
    // newly made provider.
    if (pProvider) pProvider->AddRef();
    return pProvider.GetPtr();
}

ShapeCharacterDef::ShapeCharacterDef(ShapeDataBase* shape, MemoryHeap* heap) : pShape(shape)
{
    if (!heap) heap = Memory::GetGlobalHeap();
    pProvider.Adopt(new (heap) Render::ShapeMeshProvider(shape));
}

ShapeCharacterDef::~ShapeCharacterDef()
{
    pShape.Clear();
}

ShapeRect ShapeCharacterDef::GetBounds() const
{
    ShapeRect r = pShape ? pShape->GetBounds() : ShapeRect();
    // Stored bounds that are empty are replaced by those computed from the geometry.
    if (r.IsEmpty() && pProvider) r = pProvider->GetIdentityBounds();
    return r;
}

ShapeRect ShapeCharacterDef::GetRectBounds() const
{
    const ShapeRect r = pShape ? pShape->GetEdgeBounds() : ShapeRect();
    return r.IsEmpty() ? GetBounds() : r;
}

Render::ShapeMeshProvider* ShapeCharacterDef::GetMeshProvider(ResourceBinding* binding) const
{
    if (!pShape) return nullptr;
    Ptr<ShapeDataBase> copy;
    copy.Adopt(pShape->Clone());
    if (!copy) return nullptr;
    // Binding works on the clone, so the definition's own shape stays unbound and can serve other
    // movies with other images.
    copy->BindImages(binding);
    return new Render::ShapeMeshProvider(copy.GetPtr());
}

Render::TreeShape* ShapeCharacterDef::CreateRenderNode(Render::ContextImpl::Context* context,
                                                       ResourceBinding* binding) const
{
    Render::TreeShape* node = context->CreateTreeShape();
    if (!node) return nullptr;
    if (NeedsImageBinding() && binding)
    {
        // The bound provider is kept in the binding under this definition, so further nodes of the
        // same movie reuse it instead of cloning the shape again.
        Render::MeshProvider* cached = binding->FindMeshProvider(this);
        if (!cached)
        {
            Ptr<Render::ShapeMeshProvider> made;
            made.Adopt(GetMeshProvider(binding));
            // Storing has to happen before made goes out of scope, because cached is a bare
            // pointer that holds no reference.
            binding->StoreMeshProvider(this, made.GetPtr());
            cached = made.GetPtr();
        }
        // A movie's own provider that could not be made: the shape still draws, its images unbound.
        node->SetShape(cached ? cached : pProvider.GetPtr());
    }
    else
        node->SetShape(pProvider.GetPtr());
    return node;
}

// The tag loader.

void ShapeLoader(LoadProcess* process, const TagInfo& tag)
{
    Stream* stream = process->GetStream();
    const uint32_t id = stream->ReadU16();
    MovieDataContent* content = process->GetContent();
    MemoryHeap* heap = content->GetHeap();
    Ptr<StyledShapeData> shape;
    shape.Adopt(new (heap) StyledShapeData(heap));
    if (!shape) return;
    // The id has been read by now, so the bytes left are just the shape. The result is not looked
    // at: a shape whose records proved corrupt has become an empty one and is registered under its
    // id all the same.
    shape->Read(process, tag.TagType, stream->GetTagBytesLeft(), true);
    Ptr<ShapeCharacterDef> def;
    def.Adopt(new (heap) ShapeCharacterDef(shape.GetPtr(), heap));
    if (!def) return;
    // Made inside a sprite, the definition is read and dropped.
    if (process->GetLoadState() != LoadProcess::Timeline_Main) return;
    def->SetId(id);
    content->AddResource(id, def.GetPtr());
}

} // namespace Lodestone::Fx
