// The @TBL reader with every query over every column, a few rows around the row count and both ends,
// and every column name. Strings and data must lie inside the input.
#include "vix/vxm/VixTbl.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// Builds a table reader over the raw input and aborts when a returned string or data pointer
// reaches outside it, or when a column's own name is not found. Numeric results are dropped: those
// calls only have to return. Input the reader refuses ends the run with 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::vector<uint8_t> area(8 << 20);
    static const bool ready = (vixHeap_Initialize(), true);
    (void)ready;
    VixHeap* heap = vixHeap_Create(area.data(), uint32_t(area.size()));
    VixTbl* t = vixTbl_Create(vixHeap_AsIf(heap), data, uint32_t(size));
    if (!t) return 0;
    auto insideInput = [&](const void* p, uint64_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        // Compares the room left with n instead of adding n to the pointer, which could overflow;
        // the range tests before it keep the difference from being negative.
        return b >= data && b <= data + size && uint64_t(data + size - b) >= n;
    };
    const uint32_t rows = vixTbl_GetNumRows(t);
    // With no rows, rows - 1 would wrap, so 0 is probed instead.
    const uint32_t probe[] = {0, 1, rows ? rows - 1 : 0, rows, t->NumRows, 0xFFFFFFFFu};
    for (uint32_t c = 0; c < t->NumColumns; ++c)
        for (uint32_t r : probe)
        {
            vixTbl_GetInt32(t, r, int32_t(c));
            vixTbl_GetInt64(t, r, int32_t(c));
            if (const char* s = vixTbl_GetString(t, r, int32_t(c)))
                if (!insideInput(s, std::strlen(s) + 1)) abort();
            VixTblValue v;
            vixTbl_GetValue(t, r, int32_t(c), &v);
            if (v.Type == VIXTBL_TYPE_DATA && v.Pointer && !insideInput(v.Pointer, v.Second)) abort();
            if (const char* name = t->Columns[c].Name)
            {
                if (vixTbl_FindColumn(t, name) < 0) abort();
                vixTbl_GetInt32ByName(t, r, name);
                vixTbl_GetStringByName(t, r, name);
            }
        }
    vixTbl_ReleaseSubTable(t, 5);
    vixTbl_Destroy(t);
    return 0;
}
