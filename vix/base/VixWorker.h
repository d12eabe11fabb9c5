#pragma once
// Worker threads and plain locks of the video library (used to spread MPEG slice decoding).
//
// VIXCRS: a lock in a caller work area (at least 48 bytes). VIXDLG: a worker that runs one posted job
// at a time on its own thread; the poster may wait for the job or run it itself. Jobs never queue.
// Threading: every public worker call runs inside the module lock; the job runs under the worker's
// lock, on the worker thread or, through VIXDLG_Complete, on the caller's.
// Errors: texts through the second error sink (VIXERR_Notify); results as listed per function.
// Thread priority and affinity go through a table of system calls that tests replace.
#include <cstdint>

struct VixCrs;
struct VixDlg;
typedef void (*VixDlgJob)(void* user);

enum : uint32_t
{
    VIXCRS_WORK_SIZE = 48,
    VIXDLG_WORK_SIZE = 124,
};

VixCrs* VIXCRS_Create(void* work, uint32_t size);
void VIXCRS_Destroy(VixCrs* lock);
int32_t VIXCRS_Enter(VixCrs* lock);
int32_t VIXCRS_Leave(VixCrs* lock);

void VIXDLG_Initialize();
void VIXDLG_Finalize();
VixDlg* VIXDLG_Create(void* work, uint32_t size);
void VIXDLG_Destroy(VixDlg* worker);
int32_t VIXDLG_Request(VixDlg* worker, VixDlgJob job, void* user);
void VIXDLG_Complete(VixDlg* worker, int32_t jobNumber);
int32_t VIXDLG_IsBusy(VixDlg* worker);
int32_t VIXDLG_CheckComplete(VixDlg* worker, int32_t jobNumber);
int32_t VIXDLG_GetPriority(VixDlg* worker);
void VIXDLG_SetPriority(VixDlg* worker, int32_t priority);
void VIXDLG_SetAffinityMask(VixDlg* worker, uint32_t mask);

// The system calls behind priority and affinity.
struct VixDlgSystem
{
    bool (*SetPriority)(uint32_t threadId, int priority);
    int (*GetPriority)(uint32_t threadId);
    bool (*SetAffinity)(uint32_t threadId, uint64_t mask);
    bool (*GetProcessAffinity)(uint64_t* mask);
};
// Null restores the system's own.
void VIXDLG_SetSystem(const VixDlgSystem* system);
// The worker thread's id, the stored affinity mask, and the job counter for tests.
uint32_t VIXDLG_GetThreadId(VixDlg* worker);
uint64_t VIXDLG_GetAffinityMask(VixDlg* worker);
void VIXDLG_SetJobNumberForTest(VixDlg* worker, int32_t jobNumber);
