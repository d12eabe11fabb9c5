#pragma once
// Stream joints: byte pipes between the video library's modules. A joint hands out and takes back
// chunks (windows onto memory) queued on numbered lines; line 0 holds free space, line 1 data. A writer
// takes free space from line 0, fills it and puts it on line 1; a reader takes data from line 1 and
// puts it back on line 0 when done.
//
// VixSjUni queues chunk records on four lines; VixSjRbf is a ring buffer with an extra area after its
// end that mirrors the ring's start, so chunks near the end come out contiguous.
// Threading: a joint created with the lock flag holds its own critical section for each operation.
// Errors: creation reports coded texts and returns null; operations never report (bad lines give empty
// chunks or are ignored). No operation allocates.
#include "vix/base/VixBase.h"
#include "vix/base/VixHeap.h"

#include <cstdint>

struct VixSjChunk
{
    uint8_t* data;
    uint32_t size;
};

struct VixSj;
struct VixSjOps
{
    void (*Destroy)(VixSj* sj);
    void (*Reset)(VixSj* sj);
    void (*GetChunk)(VixSj* sj, int32_t line, uint32_t maxBytes, VixSjChunk* out);
    void (*UngetChunk)(VixSj* sj, int32_t line, VixSjChunk chunk);
    void (*PutChunk)(VixSj* sj, int32_t line, VixSjChunk chunk);
    uint32_t (*GetTotalSize)(VixSj* sj, int32_t line);
};

// The head of every joint.
struct VixSj
{
    const VixSjOps* Ops;
    const char* Type;  // "VixSjUni" or "VixSjRbf"
    VixCs* Lock;       // null without the lock flag
    int32_t Allocated; // 1 when the allocator sits just before the joint
};

enum : uint32_t
{
    VIXSJ_NO_LIMIT = 0xFFFFFFFFu,
    VIXSJ_LINE_FREE = 0,
    VIXSJ_LINE_DATA = 1,
    VIXSJ_LINE_COUNT = 4,
};

void vixSj_Destroy(VixSj* sj);
void vixSj_Reset(VixSj* sj);
void vixSj_GetChunk(VixSj* sj, int32_t line, uint32_t maxBytes, VixSjChunk* out);
void vixSj_UngetChunk(VixSj* sj, int32_t line, VixSjChunk chunk);
void vixSj_PutChunk(VixSj* sj, int32_t line, VixSjChunk chunk);
uint32_t vixSj_GetTotalSize(VixSj* sj, int32_t line);
// The module banner once a joint was destroyed (null before).
const char* vixSj_GetBanner();

void vixSj_SplitChunk(VixSjChunk chunk, uint32_t n, VixSjChunk* first, VixSjChunk* rest);
void vixSj_GetFreeChunk(VixSj* sj, VixSjChunk* out);
// A writer filled n bytes of a free chunk: they go to line 1, the rest back to line 0.
void vixSj_CommitFreeChunk(VixSj* sj, VixSjChunk chunk, uint32_t n);

// ---- VixSjUni ----------------------------------------------------------------------------------------

struct VixSjUniNode
{
    VixSjUniNode* Next;
    VixSjChunk Chunk;
};

struct VixSjUni
{
    VixSj Base;
    int32_t MergeMode; // 1: adjacent chunks merge and chunks split; else plain
    uint32_t NodeCount;
    uint32_t Dropped; // puts and ungets lost for want of a node
    uint32_t NumFree;
    VixSjUniNode* Heads[VIXSJ_LINE_COUNT];
    VixSjUniNode* Tails[VIXSJ_LINE_COUNT];
    VixSjUniNode* Nodes;
    VixSjUniNode* FreeNodes;
};

struct VixSjUniConfig
{
    int32_t LockFlag;
    int32_t MergeMode;
    uint32_t NodeCount;
};

uint32_t vixSjUni_CalculateWorkSize(int32_t lockFlag, int32_t mergeMode, uint32_t nodeCount);
uint32_t vixSjUni_CalcWorkSizeByConfig(const VixSjUniConfig* config);
VixSjUni* vixSjUni_CreateByConfigInWork(const VixSjUniConfig* config, void* work, uint32_t workSize);
VixSjUni* vixSjUni_CreateByConfig(VixHeapIf* allocator, const VixSjUniConfig* config, uint32_t kind);
VixSjUni* vixSjUni_Create(VixHeapIf* allocator, int32_t mergeMode, uint32_t nodeCount);
uint32_t vixSjUni_GetNumFreeNodes(VixSjUni* sj);
uint32_t vixSjUni_GetNumDropped(VixSjUni* sj);

// ---- VixSjRbf ----------------------------------------------------------------------------------------

struct VixSjRbf
{
    VixSj Base;
    const char* Label;  // the creator's name for the buffer
    uint32_t DataBytes; // line 1
    uint32_t FreeBytes; // line 0
    uint32_t FreePos;
    uint32_t DataPos;
    uint8_t* Buffer;
    uint32_t BufferSize;
    uint32_t ExtraSize;
    uint32_t Counters[4]; // taken from line 0, put on line 0, taken from line 1, put on line 1
};

struct VixSjRbfConfig
{
    int32_t LockFlag;
    uint32_t BufferSize;
    uint32_t ExtraSize;
    uint32_t Alignment;
    const char* Label;
};

uint32_t vixSjRbf_CalculateWorkSize(uint32_t bufferSize, uint32_t extraSize, uint32_t alignment,
                                    int32_t lockFlag);
uint32_t vixSjRbf_CalcWorkSizeByConfig(const VixSjRbfConfig* config);
VixSjRbf* vixSjRbf_CreateByConfigInWork(const VixSjRbfConfig* config, void* work, uint32_t workSize);
VixSjRbf* vixSjRbf_CreateByConfig(VixHeapIf* allocator, const VixSjRbfConfig* config, uint32_t kind);
VixSjRbf* vixSjRbf_Create(VixHeapIf* allocator, uint32_t bufferSize, uint32_t extraSize, uint32_t alignment,
                          const char* label);
