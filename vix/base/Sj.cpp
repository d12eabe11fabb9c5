#include "vix/base/Sj.h"

#include "vix/base/VixBase.h"
#include "vix/base/VixWorker.h"

#include <cstdio>
#include <cstring>

const uint8_t SJMEM_Uuid[16] = {0x41, 0xEE, 0x9E, 0xDD, 0x79, 0x16, 0xD2, 0x11,
                                0x93, 0x6C, 0x00, 0x60, 0x08, 0x94, 0x48, 0xBC};
const uint8_t SJRBF_Uuid[16] = {0x81, 0x9E, 0x9A, 0x3B, 0xBB, 0x0D, 0xD2, 0x11,
                                0xA6, 0xBF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00};

namespace
{

constexpr const char* classicBanner = "\nSJ/PCx64 Ver.6.51 Build:Jun  1 2016 13:19:07\n";
const char* recordedClassicBanner = nullptr;

// Changed outside the lock, whose lifetime it controls, so Init and Finish calls must not run at
// the same time.
int32_t lockUsers = 0;
alignas(8) unsigned char moduleLockArea[VIXCRS_WORK_SIZE];
VixCrs* moduleLock = nullptr;

int32_t memUsers = 0;
int32_t rbfUsers = 0;
// A slot is free while its Used is 0, so clearing a pool to zero frees all its slots.
SJMEM_OBJ memPool[SJ_POOL_SIZE];
SJRBF_OBJ rbfPool[SJ_POOL_SIZE];

// "E20040902" + two digits + suffix, at most 63 characters.
void report(int number, const char* suffix)
{
    char text[64];
    std::snprintf(text, sizeof text, "E20040902%02d%s", number, suffix);
    SJ_Error(text);
}

// A usable object; else the pair's first number (null) or second (not in use) is reported.
bool usable(SJ sj, int nullNumber)
{
    if (!sj)
    {
        report(nullNumber, " : NULL pointer is passed.");
        return false;
    }
    if (sj->Used == 0)
    {
        report(nullNumber + 1, " : Specified handle is invalid.");
        return false;
    }
    return true;
}

// Holds the module lock for one operation if the joint asks for it. The flag is copied at the
// start, so the unlock matches the lock even when LockFlag is cleared in between.
struct OpLock
{
    explicit OpLock(SJ sj) : held(sj->LockFlag != 0)
    {
        if (held) SJ_Lock();
    }
    ~OpLock()
    {
        if (held) SJ_Unlock();
    }
    bool held;
};

// Under an OpLock the callback runs with the module lock still held.
void raise(SJ sj, int32_t code)
{
    if (sj->ErrFunc) sj->ErrFunc(sj->ErrObj, code);
}

// Leaves a failed caller with a chunk of length 0 instead of old contents.
void emptied(SJCK* chunk)
{
    if (chunk)
    {
        chunk->data = nullptr;
        chunk->len = 0;
    }
}

// Operations both kinds share, with their pair's first number.
template <class Object, int Number>
void destroyObject(SJ sj)
{
    if (!usable(sj, Number)) return;
    // Taken whatever LockFlag says, because creation searches the pool under the same lock.
    // Zeroing clears Used and so frees the slot; the handle must not be used afterwards, as the
    // slot may be given out again.
    SJ_Lock();
    std::memset(static_cast<void*>(reinterpret_cast<Object*>(sj)), 0, sizeof(Object));
    SJ_Unlock();
}

template <int Number>
const uint8_t* uuidOf(SJ sj)
{
    return usable(sj, Number) ? sj->Uuid : nullptr;
}

// A null function silences the errors that go through raise; those sent by report still appear.
template <int Number>
void entryErrFunc(SJ sj, SJ_ERRFN function, void* object)
{
    if (!usable(sj, Number)) return;
    sj->ErrFunc = function;
    sj->ErrObj = object;
}

// ---- SJMEM -------------------------------------------------------------------------------------------

SJMEM_OBJ* mem(SJ sj)
{
    // The handle points to Head, so Head must stay the object's first member.
    return reinterpret_cast<SJMEM_OBJ*>(sj);
}

// Makes the whole buffer readable again from its start.
void memReset(SJ sj)
{
    if (!usable(sj, 37)) return;
    OpLock hold(sj);
    mem(sj)->Remaining = mem(sj)->BufferSize;
    mem(sj)->Position = 0;
}

int32_t memNumData(SJ sj, int32_t line)
{
    if (!usable(sj, 39)) return 0;
    OpLock hold(sj);
    if (line == 1) return mem(sj)->Remaining;
    if (line == 0) return 0;
    raise(sj, SJ_ERR_PRM);
    return 0;
}

void memGetChunk(SJ sj, int32_t line, int32_t bytes, SJCK* out)
{
    if (!usable(sj, 41)) return;
    OpLock hold(sj);
    emptied(out);
    if (line == 1)
    {
        SJMEM_OBJ* m = mem(sj);
        // Clamped to 0..Remaining: with 100 bytes left, a request for 150 gives 100 and one for -5
        // gives 0.
        const int32_t n = bytes < m->Remaining ? (bytes < 0 ? 0 : bytes) : m->Remaining;
        if (out)
        {
            out->data = m->Buffer + m->Position;
            out->len = n;
        }
        // Moves on even without an out chunk, which passes over the bytes.
        m->Position += n;
        m->Remaining -= n;
    }
    else if (line != 0)
        raise(sj, SJ_ERR_PRM);
}

// Taking a chunk already used it up, so putting it back on either line changes nothing and leaves
// the chunk as it is.
void memPutChunk(SJ sj, int32_t line, SJCK* chunk)
{
    if (!usable(sj, 43)) return;
    if (line == 0 || line == 1) return;
    emptied(chunk);
    raise(sj, SJ_ERR_PRM);
}

void memUngetChunk(SJ sj, int32_t line, SJCK* chunk)
{
    if (!usable(sj, 45)) return;
    OpLock hold(sj);
    if (line != 1)
    {
        if (line != 0) emptied(chunk);
        raise(sj, SJ_ERR_PRM);
        return;
    }
    if (!chunk || chunk->len <= 0) return;
    SJMEM_OBJ* m = mem(sj);
    // Steps back by the chunk's length, in 64 bits and clamped to the buffer. After taking 100
    // bytes from the start, the last 40 can be returned: the position becomes 60, where that tail
    // begins.
    const int64_t position = int64_t(m->Position) - chunk->len;
    m->Position = position < 0 ? 0 : int32_t(position);
    const int64_t remaining = int64_t(m->Remaining) + chunk->len;
    m->Remaining = remaining > m->BufferSize ? m->BufferSize : int32_t(remaining);
    // The chunk must be the last bytes taken; a mismatch is raised after the position has moved.
    if (chunk->data != m->Buffer + m->Position) raise(sj, SJ_ERR_PRM);
}

int32_t memIsGetChunk(SJ sj, int32_t line, int32_t bytes, int32_t* out)
{
    if (!usable(sj, 47)) return 0;
    OpLock hold(sj);
    int32_t n = 0;
    if (line == 1)
        n = bytes < mem(sj)->Remaining ? bytes : mem(sj)->Remaining;
    else if (line != 0)
    {
        raise(sj, SJ_ERR_PRM);
        if (out) *out = 0;
        return 0;
    }
    if (out) *out = n;
    return n == bytes ? 1 : 0;
}

// The numbers start each operation's pair of error numbers, so 31 stands for 31 and 32. The
// table's address also marks the kind for usableOfKind.
const SJ_IF memIf = {{nullptr, nullptr, nullptr},
                     destroyObject<SJMEM_OBJ, 31>,
                     uuidOf<33>,
                     memReset,
                     memGetChunk,
                     memUngetChunk,
                     memPutChunk,
                     memNumData,
                     memIsGetChunk,
                     entryErrFunc<35>};

// Gives null without a report when the pool is full. The buffer stays the caller's and must
// outlive the joint.
SJ makeMem(uint8_t* buffer, int32_t size, int32_t lockFlag)
{
    // Search and claim happen under one lock, so two threads cannot get the same slot.
    SJ_Lock();
    SJMEM_OBJ* m = nullptr;
    for (SJMEM_OBJ& slot : memPool)
        if (slot.Head.Used == 0)
        {
            m = &slot;
            break;
        }
    if (m)
    {
        std::memset(static_cast<void*>(m), 0, sizeof *m);
        m->Head = {&memIf, SJMEM_Uuid, SJMEM_ErrorFunc, m, 1, lockFlag};
        m->Buffer = buffer;
        m->BufferSize = size < 0 ? 0 : size;
    }
    SJ_Unlock();
    if (!m) return nullptr;
    SJ sj = &m->Head;
    sj->ErrObj = sj;
    // Needs Used already set, and takes the lock itself when lockFlag is set.
    memReset(sj);
    return sj;
}

// ---- SJRBF -------------------------------------------------------------------------------------------

SJRBF_OBJ* rbf(SJ sj)
{
    return reinterpret_cast<SJRBF_OBJ*>(sj);
}

// Starts with everything free. DataBytes + FreeBytes may never exceed BufferSize; what is missing
// from that sum is out in chunks.
void rbfResetFields(SJRBF_OBJ* r)
{
    r->DataBytes = 0;
    r->FreeBytes = r->BufferSize;
    r->FreePos = r->DataPos = 0;
    std::memset(r->Counters, 0, sizeof r->Counters);
}

void rbfReset(SJ sj)
{
    if (!usable(sj, 7)) return;
    OpLock hold(sj);
    rbfResetFields(rbf(sj));
}

int32_t rbfNumData(SJ sj, int32_t line)
{
    if (!usable(sj, 9)) return 0;
    OpLock hold(sj);
    if (line == 0) return rbf(sj)->FreeBytes;
    if (line == 1) return rbf(sj)->DataBytes;
    raise(sj, SJ_ERR_PRM);
    return 0;
}

// The bytes of a line in one contiguous piece: the least of its count, the distance to the end of
// the extra area and the request. With size 1000, extra 200, position 900 and count 500, a request
// for 400 gives 300.
int32_t available(SJRBF_OBJ* r, int32_t line, int32_t bytes)
{
    const int32_t count = line == 0 ? r->FreeBytes : r->DataBytes;
    const int32_t pos = line == 0 ? r->FreePos : r->DataPos;
    int64_t n = count;
    if (int64_t(r->BufferSize) + r->ExtraSize - pos < n) n = int64_t(r->BufferSize) + r->ExtraSize - pos;
    if (bytes < n) n = bytes;
    return n < 0 ? 0 : int32_t(n);
}

void rbfGetChunk(SJ sj, int32_t line, int32_t bytes, SJCK* out)
{
    if (!usable(sj, 11)) return;
    OpLock hold(sj);
    emptied(out);
    SJRBF_OBJ* r = rbf(sj);
    if (line != 0 && line != 1)
    {
        raise(sj, SJ_ERR_PRM);
        return;
    }
    // Also keeps the modulo below from dividing by zero, as in a work-area joint that has no
    // buffer yet.
    if (r->BufferSize <= 0)
    {
        report(19, " : Illegal buffer size.");
        return;
    }
    const int32_t n = available(r, line, bytes);
    int32_t& count = line == 0 ? r->FreeBytes : r->DataBytes;
    int32_t& pos = line == 0 ? r->FreePos : r->DataPos;
    if (out)
    {
        out->data = r->Buffer + pos;
        out->len = n;
    }
    // A chunk may run into the extra area, but the position wraps at the ring size: 900 + 300
    // becomes 200.
    pos = int32_t((int64_t(pos) + n) % r->BufferSize);
    count -= n;
    // Counters[line][0] adds up bytes taken, [line][1] bytes put.
    r->Counters[line][0] += n;
}

void rbfPutChunk(SJ sj, int32_t line, SJCK* chunk)
{
    if (!usable(sj, 13)) return;
    OpLock hold(sj);
    SJRBF_OBJ* r = rbf(sj);
    if (line != 0 && line != 1)
    {
        emptied(chunk);
        raise(sj, SJ_ERR_PRM);
        return;
    }
    // Runs before the checks, so the hook also sees null or empty chunks, and its changes to the
    // chunk are what gets checked and counted.
    if (line == 1 && r->Hook) r->Hook(r->HookArg, chunk);
    if (!chunk || !chunk->data || chunk->len <= 0) return;
    const int64_t off = chunk->data - r->Buffer;
    const int64_t B = r->BufferSize, X = r->ExtraSize, size = chunk->len;
    // The chunk must lie within ring and extra area, and the counts may not exceed the ring, which
    // stops a chunk from being put twice when no others are out.
    if (off < 0 || off + size > B + X || int64_t(r->DataBytes) + r->FreeBytes + size > B)
    {
        raise(sj, SJ_ERR_PRM);
        return;
    }
    if (line == 1)
    {
        // The extra area repeats the ring's first bytes, so that a reader near the end gets one
        // piece. With size 1000 and extra 200, a chunk of 300 at 50 has its first 150 bytes copied
        // to 1050.
        if (off < X) std::memmove(r->Buffer + B + off, chunk->data, size_t(size < X - off ? size : X - off));
        const int64_t end = off + size;
        if (end > B)
        {
            // The part written beyond the ring belongs at its start: a chunk of 300 at 900 has its
            // last 200 bytes copied to 0. A chunk lying wholly in the extra area is copied whole.
            const int64_t n = size < end - B ? size : end - B;
            std::memmove(r->Buffer + (end - n - B), chunk->data + (size - n), size_t(n));
        }
        r->DataBytes += chunk->len;
    }
    else
        r->FreeBytes += chunk->len;
    r->Counters[line][1] += chunk->len;
}

void rbfUngetChunk(SJ sj, int32_t line, SJCK* chunk)
{
    if (!usable(sj, 15)) return;
    OpLock hold(sj);
    SJRBF_OBJ* r = rbf(sj);
    if (line != 0 && line != 1)
    {
        emptied(chunk);
        raise(sj, SJ_ERR_PRM);
        return;
    }
    if (r->BufferSize <= 0)
    {
        report(20, " : Illegal buffer size.");
        return;
    }
    if (!chunk || !chunk->data || chunk->len <= 0) return;
    int32_t& count = line == 0 ? r->FreeBytes : r->DataBytes;
    int32_t& pos = line == 0 ? r->FreePos : r->DataPos;
    r->Counters[line][0] -= chunk->len;
    const int64_t B = r->BufferSize;
    // The position before the chunk was taken: 200 less 300 in a ring of 1000 is 900. The second
    // modulo keeps the result from being negative for an overlong chunk.
    const int64_t back = ((int64_t(pos) + B - chunk->len) % B + B) % B;
    const int64_t off = chunk->data - r->Buffer;
    // The modulo accepts a tail that begins in the extra area: offset 1050 counts as 50.
    if (off < 0 || off % B != back || int64_t(r->DataBytes) + r->FreeBytes + chunk->len > B)
    {
        raise(sj, SJ_ERR_PRM);
        return;
    }
    pos = int32_t(back);
    count += chunk->len;
}

int32_t rbfIsGetChunk(SJ sj, int32_t line, int32_t bytes, int32_t* out)
{
    if (!usable(sj, 17)) return 0;
    OpLock hold(sj);
    if (line != 0 && line != 1)
    {
        raise(sj, SJ_ERR_PRM);
        if (out) *out = 0;
        return 0;
    }
    // More may be held than fits one piece, so a request that wraps fails although the count
    // suffices.
    const int32_t n = available(rbf(sj), line, bytes);
    if (out) *out = n;
    return n == bytes ? 1 : 0;
}

const SJ_IF rbfIf = {{nullptr, nullptr, nullptr},
                     destroyObject<SJRBF_OBJ, 1>,
                     uuidOf<3>,
                     rbfReset,
                     rbfGetChunk,
                     rbfUngetChunk,
                     rbfPutChunk,
                     rbfNumData,
                     rbfIsGetChunk,
                     entryErrFunc<5>};

// Leaves the buffer empty, so gets report an illegal size until one is set.
void initRbf(SJRBF_OBJ* r, int32_t lockFlag)
{
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    r->Head = {&rbfIf, SJRBF_Uuid, SJRBF_ErrorFunc, r, 1, lockFlag};
}

// A usable joint of the kind with that table (accessors on another kind would read foreign fields).
bool usableOfKind(SJ sj, int nullNumber, const SJ_IF* table)
{
    if (!usable(sj, nullNumber)) return false;
    if (sj->Vtbl != table)
    {
        report(nullNumber + 1, " : Specified handle is invalid.");
        return false;
    }
    return true;
}

bool usableRbf(SJ sj, int nullNumber)
{
    return usableOfKind(sj, nullNumber, &rbfIf);
}

bool usableMem(SJ sj, int nullNumber)
{
    return usableOfKind(sj, nullNumber, &memIf);
}

// Reads without the lock, so the count is a snapshot; joints in a work area are not in it.
int32_t countUsed(const auto& pool)
{
    int32_t n = 0;
    for (const auto& slot : pool)
        n += slot.Head.Used != 0;
    return n;
}

} // namespace

// ---- module ------------------------------------------------------------------------------------------

void SJ_InitLock()
{
    // Only the first user creates the lock; the two kinds share it.
    if (lockUsers++ == 0)
    {
        moduleLock = VIXCRS_Create(moduleLockArea, sizeof moduleLockArea);
        if (!moduleLock) VIXERR_Notify("E2006101804 : Failed to create critical section.");
    }
}

void SJ_FinishLock()
{
    if (lockUsers <= 0) return;
    if (--lockUsers == 0 && moduleLock)
    {
        VIXCRS_Destroy(moduleLock);
        moduleLock = nullptr;
    }
}

void SJ_Lock()
{
    if (VIXCRS_Enter(moduleLock) != 0)
        VIXERR_Notify(
            "E2006022403 : The function has been executed before initialization (or after finalization).");
}

void SJ_Unlock()
{
    if (VIXCRS_Leave(moduleLock) != 0)
        VIXERR_Notify(
            "E2006022404 : The function has been executed before initialization (or after finalization).");
}

void SJ_Error(const char* text)
{
    vixErr_NotifyText(0, text);
}

void SJMEM_Init()
{
    // The lock must exist before it is entered. Only the kind's first user clears the pool, so
    // later calls leave live joints alone.
    SJ_InitLock();
    SJ_Lock();
    if (memUsers++ == 0) std::memset(static_cast<void*>(memPool), 0, sizeof memPool);
    SJ_Unlock();
}

void SJMEM_Finish()
{
    SJ_Lock();
    // The last user's Finish clears the pool, which ends the joints still in it.
    if (memUsers > 0 && --memUsers == 0) std::memset(static_cast<void*>(memPool), 0, sizeof memPool);
    SJ_Unlock();
    // Comes after the unlock, since it may destroy the lock.
    SJ_FinishLock();
}

SJ SJMEM_Create(uint8_t* buffer, int32_t size)
{
    return makeMem(buffer, size, 0);
}

SJ SJMEM_CreateWithLock(uint8_t* buffer, int32_t size)
{
    return makeMem(buffer, size, 1);
}

uint8_t* SJMEM_GetBuffer(SJ sj)
{
    return usableMem(sj, 49) ? mem(sj)->Buffer : nullptr;
}

int32_t SJMEM_GetBufSize(SJ sj)
{
    return usableMem(sj, 51) ? mem(sj)->BufferSize : 0;
}

void SJMEM_ErrorFunc(void*, int32_t)
{
    SJ_Error("SJMEM Error");
}

int32_t SJMEM_GetNumInUse()
{
    return countUsed(memPool);
}

void SJRBF_Init()
{
    recordedClassicBanner = classicBanner;
    (void)recordedClassicBanner;
    SJ_InitLock();
    SJ_Lock();
    if (rbfUsers++ == 0) std::memset(static_cast<void*>(rbfPool), 0, sizeof rbfPool);
    SJ_Unlock();
}

void SJRBF_Finish()
{
    SJ_Lock();
    if (rbfUsers > 0 && --rbfUsers == 0) std::memset(static_cast<void*>(rbfPool), 0, sizeof rbfPool);
    SJ_Unlock();
    SJ_FinishLock();
}

SJ SJRBF_Create(uint8_t* buffer, int32_t size, int32_t extraSize)
{
    SJ_Lock();
    SJRBF_OBJ* r = nullptr;
    for (SJRBF_OBJ& slot : rbfPool)
        if (slot.Head.Used == 0)
        {
            r = &slot;
            break;
        }
    if (r)
    {
        // Ring joints from the pool lock their operations until SJRBF_DisableLock.
        initRbf(r, 1);
        r->Buffer = buffer;
        r->BufferSize = size < 0 ? 0 : size;
        r->ExtraSize = extraSize < 0 ? 0 : extraSize;
        rbfResetFields(r);
    }
    SJ_Unlock();
    return r ? &r->Head : nullptr;
}

int32_t SJRBF_CalcWorkSize()
{
    return SJRBF_WORK_SIZE;
}

// Takes no pool slot and does no locking per operation. The joint has no buffer until
// SJRBF_SetBuffer, and the work area must outlive it.
SJ SJRBF_CreateInWork(void* work, int32_t size)
{
    if (!work)
    {
        SJ_Error("E2005120201 : NULL pointer is passed.");
        return nullptr;
    }
    if (size < SJRBF_WORK_SIZE)
    {
        SJ_Error("E2005120202 : Work area size is too short.");
        return nullptr;
    }
    std::memset(work, 0, size_t(size));
    // Rounds up to 8 bytes, so an address ending in 3 moves to 8; SJRBF_WORK_SIZE has to include
    // up to 7 bytes for this.
    auto* r = reinterpret_cast<SJRBF_OBJ*>((reinterpret_cast<uintptr_t>(work) + 7) & ~uintptr_t(7));
    initRbf(r, 0);
    return &r->Head;
}

// The buffer must hold size + extraSize bytes. Data, positions and counters start afresh, so no
// chunk may be out, and no lock is taken against other threads.
void SJRBF_SetBuffer(SJ sj, uint8_t* buffer, int32_t size, int32_t extraSize)
{
    if (!sj || !buffer)
    {
        SJ_Error("E2005120203 : NULL pointer is passed.");
        return;
    }
    if (!usableRbf(sj, 21)) return;
    SJRBF_OBJ* r = rbf(sj);
    r->Buffer = buffer;
    r->BufferSize = size < 0 ? 0 : size;
    r->ExtraSize = extraSize < 0 ? 0 : extraSize;
    rbfResetFields(r);
}

void SJRBF_SetPutDataHook(SJ sj, int32_t line, SJ_PUTHOOK function, void* argument)
{
    if (!sj)
    {
        SJ_Error("E2006120701 : NULL pointer is passed.");
        return;
    }
    if (sj->Used == 0 || sj->Vtbl != &rbfIf)
    {
        SJ_Error("E2006120702 : Specified handle is invalid.");
        return;
    }
    if (line != 1)
    {
        raise(sj, SJ_ERR_PRM);
        return;
    }
    rbf(sj)->Hook = function;
    rbf(sj)->HookArg = argument;
}

uint8_t* SJRBF_GetBuffer(SJ sj)
{
    return usableRbf(sj, 21) ? rbf(sj)->Buffer : nullptr;
}

int32_t SJRBF_GetBufSize(SJ sj)
{
    return usableRbf(sj, 23) ? rbf(sj)->BufferSize : 0;
}

int32_t SJRBF_GetXtrSize(SJ sj)
{
    return usableRbf(sj, 25) ? rbf(sj)->ExtraSize : 0;
}

// Direction 0 is bytes taken, 1 bytes put; later operations count on from the value set here.
void SJRBF_SetCounter(SJ sj, int32_t line, int32_t direction, int32_t value)
{
    if (!usableRbf(sj, 27)) return;
    if (line < 0 || line > 1 || direction < 0 || direction > 1)
    {
        raise(sj, SJ_ERR_PRM);
        return;
    }
    rbf(sj)->Counters[line][direction] = value;
}

int32_t SJRBF_GetCounter(SJ sj, int32_t line, int32_t direction)
{
    if (!usableRbf(sj, 29)) return 0;
    if (line < 0 || line > 1 || direction < 0 || direction > 1)
    {
        raise(sj, SJ_ERR_PRM);
        return 0;
    }
    return rbf(sj)->Counters[line][direction];
}

// From here on, the caller must keep other threads off the joint.
void SJRBF_DisableLock(SJ sj)
{
    if (sj) sj->LockFlag = 0;
}

void SJRBF_ErrorFunc(void*, int32_t code)
{
    switch (code)
    {
    case SJ_ERR_PRM:
        SJ_Error("SJRBF Parameter Error");
        break;
    case SJ_ERR_INTERNAL:
        SJ_Error("SJRBF Internal Error");
        break;
    case SJ_ERR_FATAL:
        SJ_Error("SJRBF Fatal Error");
        break;
    default:
        SJ_Error("SJRBF Error");
        break;
    }
}

int32_t SJRBF_GetNumInUse()
{
    return countUsed(rbfPool);
}
