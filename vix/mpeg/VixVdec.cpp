/*
 * Creates, drives and destroys codec handles through a table of operations. Creation allocates a
 * small record, asks the table for a codec and stores both with the allocator; the dispatchers
 * generated at the end look an operation up in that record and pass it the codec's own handle.
 * Video and alpha share the same templates and macro body, and differ in table type, names and
 * error code.
 */
#include "vix/mpeg/VixVdec.h"

#include "vix/base/VixBase.h"

namespace
{

const char vdecBanner[] = "\nvixVdec/PCx64 Ver.3.53 Build:Jun  1 2016 13:19:15\n";
// Stays null until vixVdec_Initialize points it at vdecBanner, whether or not a table is passed.
const char* recordedBanner = nullptr;

// Both handle kinds share one body; only the table type, the record's name and the code differ.
template <typename Handle, typename Table>
Handle* createHandle(const Table* table, VixHeapIf* allocator, const VixVdecConfig* config, const char* name,
                     const char* code)
{
    // Checked before the allocation, so that a missing table or Create leaves nothing to undo and
    // reports no error.
    if (!table || !table->Create) return nullptr;
    auto* handle = static_cast<Handle*>(vixHeapIf_AllocFix(allocator, sizeof(Handle), name, 4));
    if (!handle)
    {
        vixErr_NotifyCode(VIX_ERR_LEVEL_ERROR, code, VIX_ERR_ALLOC);
        return nullptr;
    }
    handle->Codec = table->Create(allocator, config);
    if (!handle->Codec)
    {
        // The codec's Create failed: the record is given back here, and this layer adds no report
        // of its own.
        vixHeapIf_Free(allocator, handle);
        return nullptr;
    }
    handle->Table = table;
    handle->Allocator = allocator;
    return handle;
}

template <typename Handle>
void destroyHandle(Handle* handle)
{
    if (!handle || !handle->Table || !handle->Table->Destroy) return;
    // Codec first, record last, the reverse of createHandle; Allocator is kept because the free
    // below still needs it.
    handle->Table->Destroy(handle->Codec);
    handle->Codec = nullptr;
    handle->Table = nullptr;
    vixHeapIf_Free(handle->Allocator, handle);
}

template <typename Table>
void calculateWorkSize(const Table* table, const VixVdecConfig* config, uint32_t* size, uint32_t* secondSize,
                       uint32_t handleWork)
{
    if (!table || !table->CalculateWorkSize) return;
    table->CalculateWorkSize(config, size, secondSize);
    // The first size alone grows by handleWork: a codec answer of 1000 becomes 1062 for video and
    // 1046 for alpha.
    if (size) *size += handleWork;
}

} // namespace

void vixVdec_Initialize(const VixVdecTable* table)
{
    recordedBanner = vdecBanner;
    if (table && table->Initialize) table->Initialize();
}

void vixVdec_Finalize(const VixVdecTable* table)
{
    if (table && table->Finalize) table->Finalize();
}

void vixVdec_CalculateWorkSize(const VixVdecTable* table, const VixVdecConfig* config, uint32_t* size,
                               uint32_t* secondSize)
{
    calculateWorkSize(table, config, size, secondSize, VIXVDEC_HANDLE_WORK);
}

VixVdec* vixVdec_Create(const VixVdecTable* table, VixHeapIf* allocator, const VixVdecConfig* config)
{
    return createHandle<VixVdec>(table, allocator, config, "VixVdec: HnObj", "E2011030701M");
}

void vixVdec_Destroy(VixVdec* handle)
{
    destroyHandle(handle);
}

const VixVdecInterfaceInfo* vixVdec_GetInterfaceInfo(const VixVdecTable* table)
{
    return table && table->GetInterfaceInfo ? table->GetInterfaceInfo() : nullptr;
}

const char* vixVdec_GetBanner()
{
    return recordedBanner;
}

void vixAlphaDec_Initialize(const VixAlphaDecTable* table)
{
    if (table && table->Initialize) table->Initialize();
}

void vixAlphaDec_Finalize(const VixAlphaDecTable* table)
{
    if (table && table->Finalize) table->Finalize();
}

void vixAlphaDec_CalculateWorkSize(const VixAlphaDecTable* table, const VixVdecConfig* config, uint32_t* size,
                                   uint32_t* secondSize)
{
    calculateWorkSize(table, config, size, secondSize, VIXALPHADEC_HANDLE_WORK);
}

VixAlphaDec* vixAlphaDec_Create(const VixAlphaDecTable* table, VixHeapIf* allocator,
                                const VixVdecConfig* config)
{
    return createHandle<VixAlphaDec>(table, allocator, config, "VixAlphaDec: HnObj", "E2011030702M");
}

void vixAlphaDec_Destroy(VixAlphaDec* handle)
{
    destroyHandle(handle);
}

// ---- dispatchers
// -------------------------------------------------------------------------------------------

#define VIXDEC_TABLE_SLOT(slot, Name, Result, Parameters, Entry)
#define VIXDEC_OWNED_SLOT(slot, Name, Result, Parameters, Arguments, Entry)
// VIXDEC_UNPAREN strips the parentheses around Parameters and Arguments; a non-empty list must
// bring its own leading comma, as none is written after handle or Codec. The cast of 0 also
// compiles for a void result.
#define VIXDEC_SLOT(slot, Name, Result, Parameters, Arguments, Entry)                                        \
    Result VIXDEC_PREFIX(Name)(VIXDEC_HANDLE * handle VIXDEC_UNPAREN Parameters)                             \
    {                                                                                                        \
        if (!handle || !handle->Table || !handle->Table->Name) return static_cast<Result>(0);                \
        return handle->Table->Name(handle->Codec VIXDEC_UNPAREN Arguments);                                  \
    }
// Both names are redefined before each include, so the one body above yields vixVdec_ functions
// here and vixAlphaDec_ functions below.
#define VIXDEC_HANDLE VixVdec
#define VIXDEC_PREFIX(Name) vixVdec_##Name
#include "vix/mpeg/VixVdecSlots.def"
#undef VIXDEC_HANDLE
#undef VIXDEC_PREFIX
#define VIXDEC_HANDLE VixAlphaDec
#define VIXDEC_PREFIX(Name) vixAlphaDec_##Name
#include "vix/mpeg/VixAlphaDecSlots.def"
