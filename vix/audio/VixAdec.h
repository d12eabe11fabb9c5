#pragma once
// Audio decoder handles: one codec plug-in (APX or HQA) between an input stream joint carrying a
// stream's VXM chunks and one output joint per channel receiving its samples. The handle picks the
// plug-in by codec, owns the handle record and the output array and forwards the plug-in's operations.
//
// Joints: the plug-in takes chunks from the input's line 1 and returns them to line 0 once decoded; it
// takes free space from line 0 of each output, writes samples and puts them on line 1.
// Threading: a handle is driven by one thread (the player's audio thread); the joints lock themselves.
// Errors: nothing is reported; statuses tell (4 for a stream that cannot be decoded). Every forwarder
// does nothing, or gives 0, for a null handle or an empty plug-in entry.
#include "vix/base/VixHeap.h"
#include "vix/base/VixSj.h"

#include <cstdint>

struct VixAdecContext
{
    VixHeapIf* Allocator;
    VixSj* Input;
    VixSj** Outputs; // one per channel
    int32_t InputEnded;
};

struct VixAdecConfig
{
    int32_t CodecFlag; // 1: HQA; any other value: APX
    uint32_t SamplingRate;
    uint32_t NumChannels;
    int32_t FloatOutput; // 1: 32-bit float samples; 0: 16-bit
    VixAdecContext* Context; // filled in by the handle before the plug-in sees the configuration
};

// Filled by the player's audio manager: APX reads the first three, HQA the last two.
struct VixAdecParameters
{
    uint32_t SamplingRate;
    uint32_t NumChannels;
    uint32_t TotalSamples;
    const uint8_t* HqaHeader;
    uint16_t HqaHeaderSize;
};

enum : int32_t
{
    VIXADEC_STATUS_STOPPED = 0,
    VIXADEC_STATUS_WAIT_HEADER = 1,
    VIXADEC_STATUS_DECODING = 2,
    VIXADEC_STATUS_FINISHED = 3,
    VIXADEC_STATUS_ERROR = 4,
};

struct VixAdecPluginIf
{
    void (*Initialize)();
    void (*Finalize)();
    uint32_t (*CalculateWorkSize)(const VixAdecConfig* config);
    void* (*Create)(VixHeapIf* allocator, VixAdecConfig* config);
    void (*Destroy)(void* plugin);
    int32_t (*GetStatus)(void* plugin);
    void (*ExecuteDecode)(void* plugin);
    void (*Start)(void* plugin);
    void (*Stop)(void* plugin);
    void (*SetParameters)(void* plugin, const VixAdecParameters* parameters);
    const char* Type;
};

struct VixAdec
{
    void* Plugin;
    const VixAdecPluginIf* Ops;
    VixAdecContext Context;
    uint32_t NumChannels; // the length of the output array
};

void vixAdec_Initialize();
void vixAdec_Finalize();
// The banner once the module was initialised (null before).
const char* vixAdec_GetBanner();
const VixAdecPluginIf* vixAdec_GetCodecInterface(int32_t codecFlag);
uint32_t vixAdec_CalculateWorkSize(const VixAdecConfig* config);
VixAdec* vixAdec_Create(VixHeapIf* allocator, VixAdecConfig* config);
void vixAdec_Destroy(VixAdec* adec);
void vixAdec_SetInputSj(VixAdec* adec, VixSj* input);
void vixAdec_SetOutputSj(VixAdec* adec, uint32_t channel, VixSj* output);
void vixAdec_Start(VixAdec* adec);
void vixAdec_Stop(VixAdec* adec);
int32_t vixAdec_GetStatus(VixAdec* adec);
void vixAdec_ExecuteDecode(VixAdec* adec);
void vixAdec_TerminateInput(VixAdec* adec);
void vixAdec_SetParameters(VixAdec* adec, const VixAdecParameters* parameters);

// ---- the two plug-ins ---------------------------------------------------------------------------------

const VixAdecPluginIf* vixAapx_GetInterface();
const VixAdecPluginIf* vixAplugin_GetInterface();
