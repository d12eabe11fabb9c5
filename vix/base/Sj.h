#pragma once
// Classic stream joints, the older form of VixSj kept for the MPEG library: SJMEM, a read-only view of
// a caller buffer, and SJRBF, a ring buffer with an extra area. Objects come from static pools of 128;
// SJRBF can also be placed in a work area. Every call checks its handle and reports coded texts through
// SJ_Error; parameter errors inside operations call the joint's error function with -3.
// Threading: one module-wide lock (SJ_Lock), taken per operation when the object's lock flag is set;
// pool allocation always runs under it.
// Objects are plain records: slice workers copy them byte for byte.
#include <cstdint>
#include <type_traits>

struct SJCK
{
    uint8_t* data;
    int32_t len;
};

struct SJ_OBJ;
typedef SJ_OBJ* SJ;
typedef void (*SJ_ERRFN)(void* object, int32_t code);
typedef void (*SJ_PUTHOOK)(void* argument, const SJCK* chunk);

enum : int32_t
{
    SJ_LIN_FREE = 0,
    SJ_LIN_DATA = 1,
    SJ_ERR_FATAL = -1,
    SJ_ERR_INTERNAL = -2,
    SJ_ERR_PRM = -3,
};

struct SJ_IF
{
    void* Reserved[3];
    void (*Destroy)(SJ sj);
    const uint8_t* (*GetUuid)(SJ sj);
    void (*Reset)(SJ sj);
    void (*GetChunk)(SJ sj, int32_t line, int32_t bytes, SJCK* out);
    void (*UngetChunk)(SJ sj, int32_t line, SJCK* chunk);
    void (*PutChunk)(SJ sj, int32_t line, SJCK* chunk);
    int32_t (*GetNumData)(SJ sj, int32_t line);
    int32_t (*IsGetChunk)(SJ sj, int32_t line, int32_t bytes, int32_t* out);
    void (*EntryErrFunc)(SJ sj, SJ_ERRFN function, void* object);
};
static_assert(sizeof(SJ_IF) == 12 * sizeof(void*));

// The head every classic joint begins with.
struct SJ_OBJ
{
    const SJ_IF* Vtbl;
    const uint8_t* Uuid; // 16 bytes
    SJ_ERRFN ErrFunc;
    void* ErrObj;
    int32_t Used;
    int32_t LockFlag;
};

struct SJMEM_OBJ
{
    SJ_OBJ Head;
    uint8_t* Buffer;
    int32_t Remaining;
    int32_t Position;
    int32_t BufferSize;
};

struct SJRBF_OBJ
{
    SJ_OBJ Head;
    uint8_t* Buffer;
    SJ_PUTHOOK Hook;
    void* HookArg;
    int32_t DataBytes;
    int32_t FreeBytes;
    int32_t FreePos;
    int32_t DataPos;
    int32_t BufferSize;
    int32_t ExtraSize;
    int32_t Counters[2][2]; // [line][0] taken, [line][1] put
};
static_assert(std::is_trivially_copyable_v<SJMEM_OBJ> && std::is_standard_layout_v<SJMEM_OBJ>);
static_assert(std::is_trivially_copyable_v<SJRBF_OBJ> && std::is_standard_layout_v<SJRBF_OBJ>);

enum : int32_t
{
    SJ_POOL_SIZE = 128,
    SJRBF_WORK_SIZE = 116,
};
static_assert(sizeof(SJRBF_OBJ) + 7 <= SJRBF_WORK_SIZE);

extern const uint8_t SJMEM_Uuid[16];
extern const uint8_t SJRBF_Uuid[16];

// Calls through the table.
inline void SJ_Destroy(SJ sj)
{
    sj->Vtbl->Destroy(sj);
}
inline const uint8_t* SJ_GetUuid(SJ sj)
{
    return sj->Vtbl->GetUuid(sj);
}
inline void SJ_Reset(SJ sj)
{
    sj->Vtbl->Reset(sj);
}
inline void SJ_GetChunk(SJ sj, int32_t line, int32_t bytes, SJCK* out)
{
    sj->Vtbl->GetChunk(sj, line, bytes, out);
}
inline void SJ_UngetChunk(SJ sj, int32_t line, SJCK* chunk)
{
    sj->Vtbl->UngetChunk(sj, line, chunk);
}
inline void SJ_PutChunk(SJ sj, int32_t line, SJCK* chunk)
{
    sj->Vtbl->PutChunk(sj, line, chunk);
}
inline int32_t SJ_GetNumData(SJ sj, int32_t line)
{
    return sj->Vtbl->GetNumData(sj, line);
}
inline int32_t SJ_IsGetChunk(SJ sj, int32_t line, int32_t bytes, int32_t* out)
{
    return sj->Vtbl->IsGetChunk(sj, line, bytes, out);
}
inline void SJ_EntryErrFunc(SJ sj, SJ_ERRFN function, void* object)
{
    sj->Vtbl->EntryErrFunc(sj, function, object);
}

// Module lock and error text.
void SJ_InitLock();
void SJ_FinishLock();
void SJ_Lock();
void SJ_Unlock();
void SJ_Error(const char* text);

void SJMEM_Init();
void SJMEM_Finish();
SJ SJMEM_Create(uint8_t* buffer, int32_t size);
SJ SJMEM_CreateWithLock(uint8_t* buffer, int32_t size);
uint8_t* SJMEM_GetBuffer(SJ sj);
int32_t SJMEM_GetBufSize(SJ sj);
void SJMEM_ErrorFunc(void* object, int32_t code);

void SJRBF_Init();
void SJRBF_Finish();
SJ SJRBF_Create(uint8_t* buffer, int32_t size, int32_t extraSize);
int32_t SJRBF_CalcWorkSize();
SJ SJRBF_CreateInWork(void* work, int32_t size);
void SJRBF_SetBuffer(SJ sj, uint8_t* buffer, int32_t size, int32_t extraSize);
void SJRBF_SetPutDataHook(SJ sj, int32_t line, SJ_PUTHOOK function, void* argument);
uint8_t* SJRBF_GetBuffer(SJ sj);
int32_t SJRBF_GetBufSize(SJ sj);
int32_t SJRBF_GetXtrSize(SJ sj);
void SJRBF_SetCounter(SJ sj, int32_t line, int32_t direction, int32_t value);
int32_t SJRBF_GetCounter(SJ sj, int32_t line, int32_t direction);
void SJRBF_DisableLock(SJ sj);
void SJRBF_ErrorFunc(void* object, int32_t code);
// Objects of each pool in use (for balance checks).
int32_t SJMEM_GetNumInUse();
int32_t SJRBF_GetNumInUse();
