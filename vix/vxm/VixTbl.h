#pragma once
// @TBL tables: compact, big-endian, column-oriented tables with named, typed columns, shared string and
// data pools, and columns either constant for the table or stored per row. They carry a VXM movie's
// headers, seek indexes and cue points.
//
// The reader parses a table in place (it never copies the table's bytes) and keeps a small record and a
// column array from the caller's allocator. Every read is bounded by the table: descriptors past its end
// fail the parse; row, pool and data reads outside it give no value (0, null, type 255); a string counts
// only when it ends inside the table.
// Threading: a reader is used by one thread at a time. Errors: coded texts through vixErr_Notify; null
// from creation; queries never fail.
#include "vix/base/VixHeap.h"

#include <cstdint>

enum : uint8_t
{
    VIXTBL_TYPE_NONE = 255,
    VIXTBL_TYPE_STRING = 10,
    VIXTBL_TYPE_DATA = 11,
    VIXTBL_TYPE_PAIR = 12,
    VIXTBL_NUM_TYPES = 13,
};

struct VixTblValue
{
    uint8_t Type;           // VIXTBL_TYPE_NONE when there is no value
    uint64_t Value;         // numbers (no sign extension)
    const uint8_t* Pointer; // strings and data
    uint64_t Second;        // the data size (type 11) or the second number (type 12)
};

struct VixTblColumn
{
    uint8_t Type;
    uint8_t HasConstant;
    uint8_t PerRow;
    const char* Name; // null without a name
    uint32_t RowOffset;
    VixTblValue Constant; // type 255 without a constant
};

struct VixTblAllocator
{
    void* (*Alloc)(void* user, uint32_t size, const char* name, uint32_t alignment, uint32_t kind);
    void (*Free)(void* user, void* pointer);
    void* User;
};

struct VixTblSubTable
{
    int32_t Slot; // -1: empty
    void* Table;
};

struct VixTbl
{
    VixTblAllocator Allocator;
    uint32_t Kind;
    const uint8_t* Table;
    uint32_t TableSize; // bytes after the size field
    const uint8_t* End; // one past the table's last byte
    const uint8_t* Strings;
    const uint8_t* Data;
    const uint8_t* Rows;
    const char* Name;
    uint32_t NumColumns;
    uint32_t RowWidth;
    uint32_t NumRows; // as the header says
    VixTblColumn* Columns;
    VixTblSubTable SubTables[4];
    void* RawRecord;
    void* RawColumns;
};

VixTbl* vixTbl_Create(VixHeapIf* heapIf, const void* bytes, uint32_t length);
VixTbl* vixTbl_CreateWithHeap(VixHeapIf* heapIf, uint32_t kind, const void* bytes, uint32_t length);
VixTbl* vixTbl_CreateWithAllocator(const VixTblAllocator* allocator, uint32_t kind, const void* bytes,
                                   uint32_t length);
void vixTbl_Destroy(VixTbl* table);
void vixTbl_ReleaseSubTable(VixTbl* table, uint32_t slot);

int32_t vixTbl_FindColumn(const VixTbl* table, const char* name);
int32_t vixTbl_GetValue(const VixTbl* table, uint32_t row, int32_t column, VixTblValue* out);
int32_t vixTbl_GetInt32(const VixTbl* table, uint32_t row, int32_t column);
int64_t vixTbl_GetInt64(const VixTbl* table, uint32_t row, int32_t column);
const char* vixTbl_GetString(const VixTbl* table, uint32_t row, int32_t column);
int32_t vixTbl_GetInt32ByName(const VixTbl* table, uint32_t row, const char* name);
const char* vixTbl_GetStringByName(const VixTbl* table, uint32_t row, const char* name);
// The row count, bounded by the rows that fit in the table.
uint32_t vixTbl_GetNumRows(const VixTbl* table);
