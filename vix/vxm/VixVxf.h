#pragma once
// VXM chunks and their demultiplexer.
//
// A VXM movie is a sequence of chunks, each a big-endian 32-byte header (signature, size, payload
// offset, padding, channel, data type, frame time and rate) and its payload. VixVxfDmx reads the movie
// bytes from an input stream joint's line 1 and routes every complete chunk to the output joint
// registered for its signature and channel, without copying: outputs receive windows onto the input's
// buffer and the bytes return to the input's line 0, strictly in input order, once every consumer has
// put its pieces back on its output's line 0.
// Threading: one thread drives a demultiplexer; consumers on other threads touch only their outputs.
// Errors: none of its own; creation returns null when a piece cannot be had. Incomplete chunks, chunks
// no output accepts and a lack of free nodes end the pass with the data left in the input.
#include "vix/base/VixHeap.h"
#include "vix/base/VixSj.h"

#include <cstdint>

enum : uint32_t
{
    VIXVXF_CHUNK_HEADER_SIZE = 32,
    VIXVXF_SIG_VIXD = 0x56495844, // "VIXD"
    VIXVXF_SIG_SFV = 0x40534656,  // "@SFV"
    VIXVXF_SIG_SFA = 0x40534641,  // "@SFA"
    VIXVXF_SIG_ALP = 0x40414C50,  // "@ALP"
    VIXVXF_SIG_SBT = 0x40534254,  // "@SBT"
    VIXVXF_SIG_CUE = 0x40435545,  // "@CUE"

    VIXVXF_DATA_STREAM = 0,
    VIXVXF_DATA_HEADER = 1,
    VIXVXF_DATA_SECTION_END = 2,
    VIXVXF_DATA_METADATA = 3,
};

struct VixVxfChunkHeader
{
    uint32_t Signature;
    uint32_t ChunkSize; // bytes after this field
    uint8_t Reserved0;
    uint8_t PayloadOffset; // the payload begins at byte 8 + this
    uint16_t PaddingSize;
    uint8_t Channel;
    uint8_t Reserved1;
    uint8_t Reserved2;
    uint8_t DataType; // bits 0-1 of byte 15
    uint8_t Upper;    // bits 4-7 of byte 15
    uint32_t FrameTime;
    uint32_t FrameRate;
    uint32_t Reserved3;
    uint32_t Reserved4;
};

// 1 with signature and chunk size when at least 16 bytes are available; else 0 with both 0.
int32_t vixVxf_GetChunkHead(const uint8_t* bytes, uint32_t available, uint32_t* signature,
                            uint32_t* chunkSize);
// The payload offset (non-zero) with the record filled; 0 when fewer than 32 bytes are available, the
// payload offset is 0 or beyond the available bytes.
uint32_t vixVxf_ParseChunkHeader(const uint8_t* bytes, uint32_t available, VixVxfChunkHeader* header);
// The payload and its size; null and 0 when the header cannot be read or offset and padding exceed the
// chunk size.
const uint8_t* vixVxf_GetChunkPayload(const uint8_t* bytes, uint32_t available, uint32_t* payloadSize);

struct VixVxfDmxOutput
{
    VixSj* Joint;
    uint32_t Signature; // 0: any
    int32_t Channel;    // -1: any
};

enum : int32_t
{
    VIXVXFDMX_STOPPED = 0,
    VIXVXFDMX_RUNNING = 1,
    VIXVXFDMX_INPUT_EXHAUSTED = 2,
    VIXVXFDMX_FINISHED = 3,
};

struct VixVxfDmx
{
    VixHeapIf* Allocator; // null when built in a work area
    int32_t Valid;
    int32_t State;
    int32_t InputEnded;
    int32_t DiscardUnclaimed;
    int32_t NumOutputs;
    VixSj* Input;
    VixVxfDmxOutput* Outputs; // NumOutputs + 1; the last names the unclaimed joint
    VixSjUni* InFlight;       // line 1: every piece handed out and not yet released, in input order
    VixSjUni* Unclaimed;
    VixSjChunk LastInFlight;
    uint32_t ChunkLimit; // the largest chunk the input can ever hold whole (0: no limit)
    int32_t Hunting;     // after a damaged chunk header: bytes are passed up to the next chunk signature
};

int32_t vixVxfDmx_Initialize();
int32_t vixVxfDmx_Finalize();
uint32_t vixVxfDmx_CalculateWorkSize(int32_t numOutputs);
VixVxfDmx* vixVxfDmx_CreateInWork(int32_t numOutputs, void* work, uint32_t workSize);
VixVxfDmx* vixVxfDmx_Create(VixHeapIf* allocator, int32_t numOutputs);
void vixVxfDmx_Destroy(VixVxfDmx* dmx);
void vixVxfDmx_SetInputSj(VixVxfDmx* dmx, VixSj* input);
// Chunks larger than limit bytes (a read ring's size) can never be whole in the input: they are taken
// as damaged, like a chunk shorter than its header or with a payload offset of 0, and the bytes up to
// the next chunk signature are passed. 0 sets no limit.
void vixVxfDmx_SetChunkLimit(VixVxfDmx* dmx, uint32_t limit);
void vixVxfDmx_SetOutputSj(VixVxfDmx* dmx, int32_t index, VixSj* joint, uint32_t signature, int32_t channel);
void vixVxfDmx_SetDiscardUnclaimed(VixVxfDmx* dmx, int32_t flag);
void vixVxfDmx_Start(VixVxfDmx* dmx);
void vixVxfDmx_TerminateInput(VixVxfDmx* dmx);
int32_t vixVxfDmx_GetStatus(VixVxfDmx* dmx);
void vixVxfDmx_Execute(VixVxfDmx* dmx);
void vixVxfDmx_ExecuteStep(VixVxfDmx* dmx);
void vixVxfDmx_Reset(VixVxfDmx* dmx);
void vixVxfDmx_RestoreInput(VixVxfDmx* dmx);
