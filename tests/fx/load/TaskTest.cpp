// test-options: tsan
// The task manager: a thread per task, abandon requests while a task runs, and the loader's list of
// its live tasks.
#include "fx/load/Task.h"

#include "fx/load/Loader.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

using TaskTest = LsTest::KernelFixture;

// Runs until it is abandoned; records on which thread it ran.
class BlockingTask final : public Task
{
public:
    explicit BlockingTask(LoadStates* states = nullptr) : Task(Type_MovieDataLoad, states) {}
    void Execute() override
    {
        RanOn = std::this_thread::get_id();
        Started = true;
        while (!Abandoned.load())
            std::this_thread::yield();
        Finished = true;
    }
    void OnAbandon(bool byOwner) override { Abandoned = byOwner; }
    std::atomic<bool> Started{false}, Abandoned{false}, Finished{false};
    std::thread::id RanOn;
};

TEST_F(TaskTest, RunningTasksCanBeAbandonedFinishedOnesNot)
{
    Ptr<TaskManager> manager;
    manager.Adopt(new TaskManager());
    Ptr<BlockingTask> task;
    task.Adopt(new BlockingTask());
    ASSERT_TRUE(manager->AddTask(task.GetPtr()));
    while (!task->Started.load())
        std::this_thread::yield();
    EXPECT_NE(task->RanOn, std::this_thread::get_id());
    EXPECT_TRUE(manager->AbandonTask(task.GetPtr()));
    // Once its thread has ended the task is no longer the manager's: the answer turns false.
    while (manager->AbandonTask(task.GetPtr()))
        std::this_thread::yield();
    EXPECT_TRUE(task->Finished.load());
    EXPECT_FALSE(manager->AddTask(nullptr));
}

TEST_F(TaskTest, ATaskWhoseThreadCannotStartIsLeftToTheCaller)
{
    // No system gives a thread a stack of a pebibyte: the start fails.
    Ptr<TaskManager> manager;
    manager.Adopt(new TaskManager(uint64_t(1) << 50));
    Ptr<BlockingTask> task;
    task.Adopt(new BlockingTask());
    EXPECT_FALSE(manager->AddTask(task.GetPtr()));
    EXPECT_FALSE(task->Started.load());
    EXPECT_FALSE(task->Abandoned.load()); // not told it was abandoned: the caller runs it
    EXPECT_FALSE(manager->AbandonTask(task.GetPtr()));
    EXPECT_EQ(task->GetRefCount(), 1);
    task->Abandoned = true; // returns at once once run
    EXPECT_FALSE(SubmitBackgroundTask(task.GetPtr(), manager.GetPtr()));
    EXPECT_EQ(task->RanOn, std::this_thread::get_id());
    EXPECT_TRUE(task->Finished.load());
}

TEST_F(TaskTest, WithoutAManagerTheCallerRunsTheTask)
{
    Ptr<BlockingTask> task;
    task.Adopt(new BlockingTask());
    task->Abandoned = true; // returns at once
    EXPECT_FALSE(SubmitBackgroundTask(task.GetPtr(), nullptr));
    EXPECT_EQ(task->RanOn, std::this_thread::get_id());
}

TEST_F(TaskTest, LoaderKeepsAListOfItsTasks)
{
    Loader loader;
    Ptr<TaskManager> manager;
    manager.Adopt(new TaskManager());
    loader.SetState(State_TaskManager, manager.GetPtr());
    Ptr<LoadStates> states;
    states.Adopt(new LoadStates(loader.GetLoaderImpl()));
    LoaderImpl* impl = loader.GetLoaderImpl();
    {
        Ptr<BlockingTask> idle;
        idle.Adopt(new BlockingTask(states.GetPtr()));
        EXPECT_EQ(impl->GetLoadingTaskCount(), 1u);
    }
    EXPECT_EQ(impl->GetLoadingTaskCount(), 0u);

    Ptr<BlockingTask> task;
    task.Adopt(new BlockingTask(states.GetPtr()));
    ASSERT_TRUE(manager->AddTask(task.GetPtr()));
    while (!task->Started.load())
        std::this_thread::yield();
    // The loader's abandon reaches the running task through the manager.
    impl->AbandonLoadingTasks();
    while (!task->Finished.load())
        std::this_thread::yield();
    EXPECT_TRUE(task->Abandoned.load());
    EXPECT_EQ(impl->GetLoadingTaskCount(), 0u);
}

} // namespace
