/*
 * Reads a big-endian table in place and answers queries for single cells by row and column.
 * Creation allocates a record and a column array from the caller's allocator, then the parse fills
 * both from the header and the column descriptors; a failed parse releases them again. A query
 * checks the column, locates the cell in the row area and falls back to the column's constant when
 * the cell is not stored per row. Returned strings and data point into the caller's bytes, which
 * must outlive both the record and those pointers.
 */
#include "vix/vxm/VixTbl.h"

#include "vix/base/VixBase.h"

#include <cstring>

namespace
{

constexpr const char* tblBanner = "\nVIX UTF Retriever/PCx64 Ver.1.00.02 Build:Jun  1 2016 13:17:51\n";
const char* recordedBanner = nullptr;
// Allocation failures are reported only with this switch on; nothing turns it on.
constexpr bool reportAllocationFailures = false;

// Bytes a value takes in a row or as a constant, indexed by type code. Type 10 is a 4-byte pool
// offset, type 11 a 4-byte offset with a 4-byte size, type 12 two 8-byte numbers.
constexpr int typeSizes[VIXTBL_NUM_TYPES] = {1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 4, 8, 16};

constexpr uint32_t headerSize = 32;

int typeSize(uint8_t type)
{
    return type < VIXTBL_NUM_TYPES ? typeSizes[type] : 0;
}

// Joins the bytes most significant first, so 01 02 gives 258. It reads byte by byte and needs no
// alignment, but checks no bounds: the caller does that first.
uint64_t be(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | p[i];
    return v;
}

// [at, at + size) lies inside the table.
bool inside(const VixTbl* t, const uint8_t* at, uint64_t size)
{
    // The order of the tests matters: with at past End the subtraction would turn into a huge
    // unsigned number and pass.
    return at >= t->Table && at <= t->End && uint64_t(t->End - at) >= size;
}

// A text from the string pool: only when it ends inside the table.
const char* textAt(const VixTbl* t, uint64_t offset)
{
    if (!t->Strings || t->Strings < t->Table || t->Strings > t->End) return nullptr;
    if (offset >= uint64_t(t->End - t->Strings)) return nullptr;
    const uint8_t* s = t->Strings + offset;
    return std::memchr(s, 0, size_t(t->End - s)) ? reinterpret_cast<const char*>(s) : nullptr;
}

VixTblValue noValue()
{
    return VixTblValue{VIXTBL_TYPE_NONE, 0, nullptr, 0};
}

// Decodes a value of the given type stored at p (already checked to lie inside).
VixTblValue decode(const VixTbl* t, uint8_t type, const uint8_t* p)
{
    VixTblValue v{type, 0, nullptr, 0};
    switch (type)
    {
    case VIXTBL_TYPE_STRING:
    {
        // Offset 0 is a null text and keeps type 10, while an offset that leads to no terminated
        // text inside the table gives type 255.
        const uint64_t offset = be(p, 4);
        v.Pointer = offset ? reinterpret_cast<const uint8_t*>(textAt(t, offset)) : nullptr;
        if (offset && !v.Pointer) return noValue();
        break;
    }
    case VIXTBL_TYPE_DATA:
    {
        const uint64_t offset = be(p, 4), size = be(p + 4, 4);
        if (!t->Data || !inside(t, t->Data, 0) || offset > uint64_t(t->End - t->Data) ||
            size > uint64_t(t->End - t->Data) - offset)
            return noValue();
        v.Pointer = t->Data + offset;
        v.Second = size;
        break;
    }
    case VIXTBL_TYPE_PAIR:
        v.Value = be(p, 8);
        v.Second = be(p + 8, 8);
        break;
    default:
        if (typeSize(type) == 0) return noValue();
        v.Value = be(p, typeSize(type));
    }
    return v;
}

bool validColumn(const VixTbl* t, int32_t column)
{
    return t && column >= 0 && uint32_t(column) < t->NumColumns;
}

// The bytes of a column's row value, or null when the value is not stored in that row or lies outside.
const uint8_t* rowPlace(const VixTbl* t, uint32_t row, const VixTblColumn& c, uint64_t size, bool* stored)
{
    *stored = c.PerRow && row < t->NumRows;
    // Callers rely on the two results: not stored means the constant applies, stored with a null
    // pointer means the value is lost and the constant is not used. A row at or past NumRows
    // counts as not stored.
    if (!*stored || !t->Rows) return nullptr;
    const uint64_t offset = uint64_t(row) * t->RowWidth + c.RowOffset;
    if (t->Rows < t->Table || t->Rows > t->End || offset > uint64_t(t->End - t->Rows)) return nullptr;
    const uint8_t* p = t->Rows + offset;
    return inside(t, p, size) ? p : nullptr;
}

// Narrow values are zero-extended, so a byte FF becomes 255; only the 4-byte types can give a
// negative result.
int32_t int32Of(uint8_t type, uint64_t value)
{
    switch (type)
    {
    case 0:
    case 1:
        return int32_t(uint8_t(value));
    case 2:
    case 3:
        return int32_t(uint16_t(value));
    case 4:
    case 5:
        return int32_t(uint32_t(value));
    default:
        return 0;
    }
}

void sizeError(uint32_t tableSize, uint32_t length)
{
    vixErr_NotifyFormat(0, "E06100311:UTF header size error. (%d)+(8)>(%d)", int32_t(tableSize),
                        int32_t(length));
}

// Fills the record from the table's bytes; false with a report when the table cannot be read.
bool parse(VixTbl* t, const uint8_t* bytes, uint32_t length)
{
    recordedBanner = tblBanner;
    (void)recordedBanner;
    if (!bytes || length < 8)
    {
        sizeError(0, length);
        return false;
    }
    if (be(bytes, 4) != 0x4054424Cu)
    {
        vixErr_NotifyText(0, "E06100301:Invalid IFF header (mismatched four_cc).");
        return false;
    }
    const uint32_t tableSize = uint32_t(be(bytes + 4, 4));
    // The size field does not count the first 8 bytes. Adding them in 64 bits keeps a size near
    // the 32-bit limit from wrapping; the smallest size accepted is 24, which makes all 32 header
    // bytes readable.
    if (uint64_t(tableSize) + 8 > length || uint64_t(tableSize) + 8 < headerSize)
    {
        sizeError(tableSize, length);
        return false;
    }
    t->Table = bytes;
    t->TableSize = tableSize;
    t->End = bytes + 8 + tableSize;
    const uint8_t* body = bytes + 8;
    // These offsets count from byte 8: a stored 24 means byte 32 of the table. They may lie past
    // End, so the pointers must be compared with Table and End before use.
    t->Rows = body + be(bytes + 10, 2);
    t->Strings = body + be(bytes + 12, 4);
    t->Data = body + be(bytes + 16, 4);
    const uint32_t nameOffset = uint32_t(be(bytes + 20, 4));
    t->NumColumns = uint32_t(be(bytes + 24, 2));
    t->RowWidth = uint32_t(be(bytes + 26, 2));
    t->NumRows = uint32_t(be(bytes + 28, 4));
    t->Name = textAt(t, nameOffset);
    // Every descriptor takes at least its flags byte.
    if (uint64_t(headerSize) + t->NumColumns > uint64_t(tableSize) + 8)
    {
        sizeError(tableSize, length);
        return false;
    }
    if (!t->Columns && t->NumColumns)
    {
        vixErr_NotifyCode(0, "E06100302", VIX_ERR_ALLOC);
        return false;
    }
    const uint8_t* p = bytes + headerSize;
    uint32_t rowOffset = 0;
    for (uint32_t i = 0; i < t->NumColumns; ++i)
    {
        VixTblColumn& c = t->Columns[i];
        // A descriptor takes 1 to 21 bytes (flags, optional name offset, optional constant), so
        // each part is checked before it is read.
        if (!inside(t, p, 1))
        {
            sizeError(tableSize, length);
            return false;
        }
        const uint8_t flags = *p++;
        // The low four bits are the type, bit 4 announces a name offset, bit 5 a constant, bit 6 a
        // value per row: 0x5A is a named string column stored per row.
        c.Type = flags & 0x0F;
        c.PerRow = (flags >> 6) & 1;
        c.HasConstant = (flags >> 5) & 1;
        c.Name = nullptr;
        if (flags & 0x10)
        {
            if (!inside(t, p, 4))
            {
                sizeError(tableSize, length);
                return false;
            }
            const uint32_t offset = uint32_t(be(p, 4));
            c.Name = offset ? textAt(t, offset) : nullptr;
            p += 4;
        }
        c.Constant = noValue();
        if (c.HasConstant)
        {
            const int size = typeSize(c.Type);
            if (!inside(t, p, uint64_t(size)))
            {
                sizeError(tableSize, length);
                return false;
            }
            c.Constant = decode(t, c.Type, p);
            p += size;
        }
        // Offsets add up in descriptor order: per-row columns of types 4, 10 and 2 without
        // constants lie at 0, 4 and 8.
        c.RowOffset = rowOffset;
        if (c.PerRow && !c.HasConstant) rowOffset += uint32_t(typeSize(c.Type));
    }
    // Slot -1 marks an empty entry. After an earlier failure the entries are still zeroed, and
    // vixTbl_Destroy passes them by for their null Table.
    for (auto& sub : t->SubTables)
        sub = {-1, nullptr};
    return true;
}

void* heapAlloc(void* user, uint32_t size, const char* name, uint32_t alignment, uint32_t kind)
{
    if (kind > 3) vixErr_NotifyCode(0, "E08092651B", VIX_ERR_ALLOC);
    return vixHeapIf_Alloc(static_cast<VixHeapIf*>(user), size, name, alignment, kind);
}

void heapFree(void* user, void* pointer)
{
    vixHeapIf_Free(static_cast<VixHeapIf*>(user), pointer);
}

} // namespace

VixTbl* vixTbl_Create(VixHeapIf* heapIf, const void* bytes, uint32_t length)
{
    return vixTbl_CreateWithHeap(heapIf, VIX_HEAP_KIND_FIX, bytes, length);
}

VixTbl* vixTbl_CreateWithHeap(VixHeapIf* heapIf, uint32_t kind, const void* bytes, uint32_t length)
{
    if (kind > 3)
    {
        vixErr_NotifyCode(0, "E08092650B", VIX_ERR_ALLOC);
        kind = 0;
    }
    const VixTblAllocator allocator{heapAlloc, heapFree, heapIf};
    return vixTbl_CreateWithAllocator(&allocator, kind, bytes, length);
}

VixTbl* vixTbl_CreateWithAllocator(const VixTblAllocator* allocator, uint32_t kind, const void* bytes,
                                   uint32_t length)
{
    if (!allocator || !allocator->Alloc || !allocator->Free)
    {
        vixErr_NotifyCode(0, "E06100303", VIX_ERR_PARAM);
        return nullptr;
    }
    const auto* table = static_cast<const uint8_t*>(bytes);
    // The 15 extra bytes let the record be rounded up to a multiple of 16 wherever the block
    // starts, as from 0x1008 to 0x1010. RawRecord keeps the original address for Free.
    void* rawRecord = allocator->Alloc(allocator->User, sizeof(VixTbl) + 15, "@TBL1", 16, kind);
    if (!rawRecord)
    {
        if (reportAllocationFailures) vixErr_NotifyCode(0, "E06100310", VIX_ERR_ALLOC);
        return nullptr;
    }
    auto* t = reinterpret_cast<VixTbl*>((reinterpret_cast<uintptr_t>(rawRecord) + 15) & ~uintptr_t(15));
    std::memset(t, 0, sizeof *t);
    t->Allocator = *allocator;
    t->Kind = kind;
    t->RawRecord = rawRecord;
    const uint32_t columns = table && length > 25 ? uint32_t(be(table + 24, 2)) : 0;
    // No room for their descriptors: the parse reports it, nothing is allocated for them.
    if (columns && uint64_t(headerSize) + columns <= length)
    {
        t->RawColumns =
            allocator->Alloc(allocator->User, columns * uint32_t(sizeof(VixTblColumn)), "@TBL2", 16, kind);
        if (!t->RawColumns && reportAllocationFailures) vixErr_NotifyCode(0, "E06100312", VIX_ERR_ALLOC);
        if (t->RawColumns)
        {
            std::memset(t->RawColumns, 0, columns * sizeof(VixTblColumn));
            t->Columns = static_cast<VixTblColumn*>(t->RawColumns);
        }
    }
    if (!parse(t, table, length))
    {
        vixTbl_Destroy(t);
        return nullptr;
    }
    return t;
}

void vixTbl_Destroy(VixTbl* t)
{
    if (!t) return;
    // Copied out first because the record that holds it is itself freed at the end, after the
    // sub-tables that still need it.
    const VixTblAllocator allocator = t->Allocator;
    if (t->RawColumns) allocator.Free(allocator.User, t->RawColumns);
    for (uint32_t slot = 0; slot < 4; ++slot)
        if (t->SubTables[slot].Slot != -1 && t->SubTables[slot].Table) vixTbl_ReleaseSubTable(t, slot);
    allocator.Free(allocator.User, t->RawRecord);
}

// Frees the block through the parent's allocator, so it must come from there. An empty slot is
// reported as an error, which is why vixTbl_Destroy tests each slot before calling.
void vixTbl_ReleaseSubTable(VixTbl* t, uint32_t slot)
{
    if (!t) return;
    if (slot >= 4)
    {
        vixErr_NotifyText(0, "E08012804:Invalid table no");
        return;
    }
    VixTblSubTable& sub = t->SubTables[slot];
    if (sub.Slot == -1 || !sub.Table)
    {
        vixErr_NotifyText(0, "E08012805:Internal Error");
        return;
    }
    t->Allocator.Free(t->Allocator.User, sub.Table);
    sub = {-1, nullptr};
}

// Compares names exactly, in descriptor order; with duplicates the first one wins.
int32_t vixTbl_FindColumn(const VixTbl* t, const char* name)
{
    if (!t || !name) return -1;
    for (uint32_t i = 0; i < t->NumColumns; ++i)
        if (t->Columns[i].Name && std::strcmp(t->Columns[i].Name, name) == 0) return int32_t(i);
    return -1;
}

// The return value is 1 in every case; whether there is a value shows in the type of out. A stored
// cell that cannot be read gives type 255, not the constant.
int32_t vixTbl_GetValue(const VixTbl* t, uint32_t row, int32_t column, VixTblValue* out)
{
    if (!out) return 1;
    *out = noValue();
    if (!validColumn(t, column)) return 1;
    const VixTblColumn& c = t->Columns[column];
    bool stored;
    const uint8_t* p = rowPlace(t, row, c, uint64_t(typeSize(c.Type)), &stored);
    if (stored)
    {
        if (p && typeSize(c.Type)) *out = decode(t, c.Type, p);
        return 1;
    }
    *out = c.Constant;
    return 1;
}

int32_t vixTbl_GetInt32(const VixTbl* t, uint32_t row, int32_t column)
{
    if (!validColumn(t, column)) return 0;
    const VixTblColumn& c = t->Columns[column];
    bool stored;
    const int size = c.Type < 6 ? typeSize(c.Type) : 0;
    const uint8_t* p = rowPlace(t, row, c, uint64_t(size), &stored);
    if (stored) return p && size ? int32Of(c.Type, be(p, size)) : 0;
    return c.HasConstant ? int32Of(c.Constant.Type, c.Constant.Value) : 0;
}

int64_t vixTbl_GetInt64(const VixTbl* t, uint32_t row, int32_t column)
{
    if (!validColumn(t, column)) return 0;
    const VixTblColumn& c = t->Columns[column];
    bool stored;
    const uint8_t* p = rowPlace(t, row, c, 8, &stored);
    if (stored) return p ? int64_t(be(p, 8)) : 0;
    return c.HasConstant ? int64_t(c.Constant.Value) : 0;
}

const char* vixTbl_GetString(const VixTbl* t, uint32_t row, int32_t column)
{
    if (!validColumn(t, column)) return nullptr;
    const VixTblColumn& c = t->Columns[column];
    bool stored;
    const uint8_t* p = rowPlace(t, row, c, 4, &stored);
    if (stored)
    {
        if (!p) return nullptr;
        const uint64_t offset = be(p, 4);
        return offset ? textAt(t, offset) : nullptr;
    }
    // A data constant also has a pointer, but to bytes that need not end in a zero.
    return c.HasConstant && c.Constant.Type == VIXTBL_TYPE_STRING
               ? reinterpret_cast<const char*>(c.Constant.Pointer)
               : nullptr;
}

// Searches the names on each call, so a loop over rows does better with one vixTbl_FindColumn. A
// missing column gives the same 0 as a stored zero.
int32_t vixTbl_GetInt32ByName(const VixTbl* t, uint32_t row, const char* name)
{
    const int32_t column = vixTbl_FindColumn(t, name);
    return column < 0 ? 0 : vixTbl_GetInt32(t, row, column);
}

const char* vixTbl_GetStringByName(const VixTbl* t, uint32_t row, const char* name)
{
    const int32_t column = vixTbl_FindColumn(t, name);
    return column < 0 ? nullptr : vixTbl_GetString(t, row, column);
}

uint32_t vixTbl_GetNumRows(const VixTbl* t)
{
    if (!t) return 0;
    // Without row bytes there is nothing to bound the count by, and the division below would be by
    // zero.
    if (t->RowWidth == 0) return t->NumRows;
    if (!t->Rows || t->Rows < t->Table || t->Rows > t->End) return 0;
    // With 100 bytes left and a width of 12, 8 rows fit, so a header that says 10 gives 8.
    const uint64_t fit = uint64_t(t->End - t->Rows) / t->RowWidth;
    return fit < t->NumRows ? uint32_t(fit) : t->NumRows;
}
