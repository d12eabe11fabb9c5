/*
 * Runs loading tasks on their own threads, or on the caller's when that fails.
 * SubmitBackgroundTask offers a task to AddTask, which lists it and starts a TaskThread; the
 * thread executes the task, takes it off the list and lets go of it. Abandon requests reach only
 * listed tasks. The list holds bare pointers, so an entry has to leave it before the thread drops
 * its reference.
 */
#include "fx/load/Task.h"

#include "fx/load/Loader.h"

namespace Lodestone::Fx
{

Task::Task(uint32_t taskType, LoadStates* states) : TaskType(taskType), pLoadStates(states)
{
    if (states && states->GetLoaderImpl()) states->GetLoaderImpl()->RegisterLoadingTask(this);
}

Task::~Task()
{
    if (pLoadStates && pLoadStates->GetLoaderImpl())
        pLoadStates->GetLoaderImpl()->UnregisterLoadingTask(this);
}

// The manager.

TaskManagerImpl::~TaskManagerImpl()
{
    AbandonAll();
}

void TaskManagerImpl::AddRunning(Task* task)
{
    Mutex::Locker lock(&TaskMutex);
    Running.PushBack(task);
}

void TaskManagerImpl::RemoveRunning(Task* task)
{
    Mutex::Locker lock(&TaskMutex);
    for (uint64_t i = 0; i < Running.GetSize(); ++i)
        if (Running[i] == task)
        {
            Running.RemoveAt(i);
            return;
        }
}

bool TaskManagerImpl::Abandon(Task* task)
{
    Mutex::Locker lock(&TaskMutex);
    // Only pointers are compared until a match is found, so a task that has already left the list
    // gives false and is not touched. A slow OnAbandon holds up every add and removal.
    for (Task* running : Running)
        if (running == task)
        {
            task->OnAbandon(true);
            return true;
        }
    return false;
}

void TaskManagerImpl::AbandonAll()
{
    Mutex::Locker lock(&TaskMutex);
    for (Task* running : Running)
        running->OnAbandon(true);
}

uint64_t TaskManagerImpl::GetRunningCount()
{
    Mutex::Locker lock(&TaskMutex);
    return Running.GetSize();
}

TaskThread::TaskThread(uint64_t stackSize, Task* task, TaskManagerImpl* impl)
    : Thread(stackSize, -1), pTask(task), pImpl(impl)
{
}

TaskThread::~TaskThread()
{
    if (pTask)
    {
        // Never ran: the task learns it will not, and leaves the running list.
        pTask->OnAbandon(true);
        pImpl->RemoveRunning(pTask.GetPtr());
    }
}

int TaskThread::Run()
{
    pTask->Execute();
    pImpl->RemoveRunning(pTask.GetPtr());
    // Tells the destructor that the task ran, so it is not abandoned afterwards. The removal goes
    // first, because this may be the last reference.
    pTask.Clear();
    return 1;
}

TaskManager::TaskManager(uint64_t threadStackSize)
    : State(State_TaskManager), pImpl(new TaskManagerImpl()), ThreadStackSize(threadStackSize)
{
}

TaskManager::~TaskManager()
{
    if (!pImpl) return;
    // Running tasks are asked to stop, not waited for. Their threads hold their own references to
    // the implementation, which therefore outlives this manager until they are done.
    pImpl->AbandonAll();
    pImpl->Release();
}

bool TaskManager::AddTask(Task* task)
{
    if (!task || !pImpl) return false;
    Ptr<TaskThread> thread;
    thread.Adopt(new TaskThread(ThreadStackSize, task, pImpl));
    if (!thread) return false;
    // Listed before the start: a quick task could otherwise finish and remove itself first, and
    // the late entry would never be taken out.
    pImpl->AddRunning(task);
    if (!thread->Start(Thread::Running))
    {
        // The caller runs the task instead, so it must not hear that it was abandoned.
        thread->DropTask();
        pImpl->RemoveRunning(task);
        return false;
    }
    return true;
}

bool TaskManager::AbandonTask(Task* task)
{
    return task && pImpl && pImpl->Abandon(task);
}

void TaskManager::AbandonAllTasks()
{
    if (pImpl) pImpl->AbandonAll();
}

bool SubmitBackgroundTask(Task* task, TaskManager* manager)
{
    if (!task) return false;
    if (manager && manager->AddTask(task)) return true;
    // By the time false is returned for a task, it has already run to its end here.
    task->Execute();
    return false;
}

} // namespace Lodestone::Fx
