#pragma once
// The video and alpha decoder interface: a codec is a table of operations (VixVdecSlots.def and
// VixAlphaDecSlots.def give both layouts, from which the tables, the slot numbers and the dispatchers
// derive); the player drives each stream through a thin handle, VixVdec or VixAlphaDec, that holds
// the codec's own handle, its table and the allocator of the handle record.
//
// Dispatchers do nothing and answer 0 or null, silently, for a null handle or an empty slot.
// Threading: as the codec's operations (the handle layer keeps no state of its own after creation).
// Errors: a failed handle allocation reports "E2011030701M" (alpha "E2011030702M") with result -3.
#include "vix/base/VixHeap.h"
#include "vix/base/VixSj.h"

#include <cstddef>
#include <cstdint>

// What a codec reads to size and create a handle.
struct VixVdecConfig
{
    int32_t MaxWidth;
    int32_t MaxHeight;
    int32_t PoolFrames;   // requested pool frames R (0: the codec's extra frames alone)
    uint8_t* RingAddress; // the player's input ring (null: none)
    uint32_t RingSize;
    uint32_t RingExtraSize;
    int32_t SkipAllB; // skip every B picture
};

struct VixVdecPlane
{
    uint8_t* Address;
    int32_t Width;
    int32_t Height;
    int32_t Pitch;
};

// A decoded frame as the player sees it.
struct VixVdecFrameInfo
{
    uint8_t* Buffer; // Y address
    int32_t FrameNumber;
    int32_t Width;
    int32_t Height;
    int32_t RateX1000;
    int32_t RateNumerator;
    int32_t RateDenominator;
    int64_t Time;
    int32_t TimeUnit;
    int32_t FrameInSection;
    int32_t PlaneCount;
    VixVdecPlane Planes[3]; // Y, U, V
    int32_t Reserved;
    int32_t SkippedBefore; // pictures skipped before this frame
    int32_t SectionIndex;
    int32_t UserDataTag;
};

// The alpha layer's shorter record.
struct VixAlphaDecFrameInfo
{
    uint8_t* Buffer;
    int32_t FrameNumber;
    int32_t Width;
    int32_t Height;
    int32_t Pitch;
    int32_t RateX1000;
    int32_t RateNumerator;
    int32_t RateDenominator;
    int64_t Time;
    int32_t Valid;
};

// Caller planes a frame is copied into (alpha: Y only).
struct VixVdecPlaneSet
{
    uint8_t* Planes[3];
    int32_t Pitches[3];
    int32_t Width;
    int32_t Height;
};

struct VixVdecExtraInfo
{
    int32_t Field0;
    int32_t Field1;
};

struct VixVdecInterfaceInfo
{
    int32_t (*Query)(int32_t what);
};

// Offered each header chunk; 1 accepts it, anything else leaves it to be offered again.
typedef int32_t (*VixVdecHeaderCallback)(void* object, const VixSjChunk* chunk, int32_t reserved);
typedef void (*VixVdecCallback)(void* object);

#define VIXDEC_UNPAREN(...) __VA_ARGS__

#define VIXDEC_TABLE_SLOT(slot, Name, Result, Parameters, Entry) Result(*Name) Parameters;
#define VIXDEC_SLOT(slot, Name, Result, Parameters, Arguments, Entry)                                        \
    Result (*Name)(void* codec VIXDEC_UNPAREN Parameters);
struct VixVdecTable
{
#include "vix/mpeg/VixVdecSlots.def"
};
struct VixAlphaDecTable
{
#include "vix/mpeg/VixAlphaDecSlots.def"
};
#undef VIXDEC_TABLE_SLOT
#undef VIXDEC_SLOT

#define VIXDEC_TABLE_SLOT(slot, Name, Result, Parameters, Entry) VIXVDEC_SLOT_##Name = slot,
#define VIXDEC_SLOT(slot, Name, Result, Parameters, Arguments, Entry) VIXVDEC_SLOT_##Name = slot,
enum VixVdecSlot : int32_t
{
#include "vix/mpeg/VixVdecSlots.def"
    VIXVDEC_SLOT_COUNT
};
#undef VIXDEC_TABLE_SLOT
#undef VIXDEC_SLOT
#define VIXDEC_TABLE_SLOT(slot, Name, Result, Parameters, Entry) VIXALPHADEC_SLOT_##Name = slot,
#define VIXDEC_SLOT(slot, Name, Result, Parameters, Arguments, Entry) VIXALPHADEC_SLOT_##Name = slot,
enum VixAlphaDecSlot : int32_t
{
#include "vix/mpeg/VixAlphaDecSlots.def"
    VIXALPHADEC_SLOT_COUNT
};
#undef VIXDEC_TABLE_SLOT
#undef VIXDEC_SLOT
static_assert(VIXVDEC_SLOT_COUNT == 33 && sizeof(VixVdecTable) == 33 * sizeof(void*));
static_assert(VIXALPHADEC_SLOT_COUNT == 30 && sizeof(VixAlphaDecTable) == 30 * sizeof(void*));

struct VixVdec
{
    void* Codec;
    const VixVdecTable* Table;
    VixHeapIf* Allocator;
};
struct VixAlphaDec
{
    void* Codec;
    const VixAlphaDecTable* Table;
    VixHeapIf* Allocator;
};

enum : uint32_t
{
    VIXVDEC_HANDLE_WORK = 62,
    VIXALPHADEC_HANDLE_WORK = 46,
};

enum : int32_t
{
    VIXVDEC_STATUS_STOP = 0,
    VIXVDEC_STATUS_ANALYSING = 1,
    VIXVDEC_STATUS_DECODING = 2,
    VIXVDEC_STATUS_COMPLETE = 3,
    VIXVDEC_STATUS_ERROR = 4,
};

// ---- table-level operations ------------------------------------------------------------------------------

void vixVdec_Initialize(const VixVdecTable* table);
void vixVdec_Finalize(const VixVdecTable* table);
void vixVdec_CalculateWorkSize(const VixVdecTable* table, const VixVdecConfig* config, uint32_t* size,
                               uint32_t* secondSize);
VixVdec* vixVdec_Create(const VixVdecTable* table, VixHeapIf* allocator, const VixVdecConfig* config);
void vixVdec_Destroy(VixVdec* handle);
const VixVdecInterfaceInfo* vixVdec_GetInterfaceInfo(const VixVdecTable* table);
// The recorded banner (null before the first vixVdec_Initialize).
const char* vixVdec_GetBanner();

void vixAlphaDec_Initialize(const VixAlphaDecTable* table);
void vixAlphaDec_Finalize(const VixAlphaDecTable* table);
void vixAlphaDec_CalculateWorkSize(const VixAlphaDecTable* table, const VixVdecConfig* config, uint32_t* size,
                                   uint32_t* secondSize);
VixAlphaDec* vixAlphaDec_Create(const VixAlphaDecTable* table, VixHeapIf* allocator,
                                const VixVdecConfig* config);
void vixAlphaDec_Destroy(VixAlphaDec* handle);

// ---- handle dispatchers (every slot called with the codec handle, except Destroy above) -------------------

#define VIXDEC_TABLE_SLOT(slot, Name, Result, Parameters, Entry)
#define VIXDEC_OWNED_SLOT(slot, Name, Result, Parameters, Arguments, Entry)
#define VIXDEC_SLOT(slot, Name, Result, Parameters, Arguments, Entry)                                        \
    Result VIXDEC_PREFIX(Name)(VIXDEC_HANDLE * handle VIXDEC_UNPAREN Parameters);
#define VIXDEC_HANDLE VixVdec
#define VIXDEC_PREFIX(Name) vixVdec_##Name
#include "vix/mpeg/VixVdecSlots.def"
#undef VIXDEC_HANDLE
#undef VIXDEC_PREFIX
#define VIXDEC_HANDLE VixAlphaDec
#define VIXDEC_PREFIX(Name) vixAlphaDec_##Name
#include "vix/mpeg/VixAlphaDecSlots.def"
#undef VIXDEC_HANDLE
#undef VIXDEC_PREFIX
#undef VIXDEC_TABLE_SLOT
#undef VIXDEC_OWNED_SLOT
#undef VIXDEC_SLOT
