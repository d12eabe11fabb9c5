#pragma once
// Loading work as tasks, and the task manager that runs each task on a thread of its own.
//
// A loader task registers with the loader implementation of its load states when it is made and
// unregisters when it dies, so that the loader can tell every running task to stop. Without a task
// manager, or when it cannot start a thread, the caller runs the task itself.
//
// Threading: the manager's running list is guarded by its mutex, and OnAbandon is called with that
// mutex held, so an abandon never meets the removal at the end of Execute. Lock order: the loader
// implementation's lock before the manager's mutex.
#include "fx/load/LoadStates.h"
#include "fx/load/States.h"
#include "kernel/Array.h"
#include "kernel/RefCount.h"
#include "kernel/Thread.h"
#include "kernel/Waitable.h"

#include <cstdint>

namespace Lodestone::Fx
{

class Task : public RefCountBase<Task, Stat_Mem_General>
{
public:
    enum : uint32_t
    {
        Type_MovieDataLoad = 0x20001,
        Type_ImageLoad = 0x20002,
        Type_FrameBinder = 0x20003,
    };

    // With load states, the task joins the loading-task list of their loader.
    Task(uint32_t taskType, LoadStates* states = nullptr);
    ~Task() override;

    virtual void Execute() = 0;
    // A request to stop early; tasks that ignore it run to their end.
    virtual void OnAbandon(bool byOwner) { (void)byOwner; }

    uint32_t GetTaskType() const { return TaskType; }
    LoadStates* GetLoadStates() const { return pLoadStates.GetPtr(); }

private:
    uint32_t TaskType;
    Ptr<LoadStates> pLoadStates;
};

class TaskManagerImpl : public RefCountBase<TaskManagerImpl, Stat_Mem_General>
{
public:
    ~TaskManagerImpl() override;

    void AddRunning(Task* task);
    void RemoveRunning(Task* task);
    bool Abandon(Task* task);
    void AbandonAll();
    uint64_t GetRunningCount();

private:
    Mutex TaskMutex;
    ArrayPOD<Task*> Running; // not counted
};

// One per running task: runs Execute, then leaves the running list.
class TaskThread final : public Thread
{
public:
    TaskThread(uint64_t stackSize, Task* task, TaskManagerImpl* impl);
    ~TaskThread() override;
    int Run() override;
    // For a thread that could not start: lets go of the task without abandoning it.
    void DropTask() { pTask.Clear(); }

private:
    Ptr<Task> pTask;
    Ptr<TaskManagerImpl> pImpl;
};

// Hands the task to the manager of its load states; runs it on this thread when there is none or
// the manager refuses. True when it went to another thread.
bool SubmitBackgroundTask(Task* task, TaskManager* manager);

} // namespace Lodestone::Fx
