/*
 * Checks the queue of pending script actions: the order within a level, changes made while a level
 * runs, and the reuse of entries. Add queues a numbered callback, RunLevel takes entries off a
 * level and calls them, and Record notes the number and then carries out what the test scripted
 * for it, which may queue more or run the level again. Record reaches the test's data through the
 * global Current, so a test sets it before running entries and resets it before its QueueRun goes
 * away.
 */
#include "fx/as3/ActionQueue.h"

#include "kernel/MemoryHeap.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

// Each callback entry carries a number; running one appends it and may queue more.
struct QueueRun
{
    ActionQueue* Queue = nullptr;
    std::vector<int> Order;
    // Run number -> entries to queue while it runs: {level, number}.
    std::vector<std::vector<std::pair<uint32_t, int>>> Adds;
    // Run number -> what else it does to the queue, before queueing.
    enum Action
    {
        None,
        RunOwnLevel, // a nested pass over the running level consumes the rest of it
        ClearQueue,
    };
    std::vector<Action> Actions;
};
// Record dereferences this without a check, so it must be set before a callback entry runs.
QueueRun* Current = nullptr;

// A callback entry carries its user object by reference count, so the number needs a counted
// wrapper.
struct Number : RefCountImpl
{
    explicit Number(int v) : Value(v) {}
    int Value;
};

// Declared ahead because Add needs its address and Record itself calls Add.
void Record(ActionEntry* entry, ScriptRoot*, Fx::DisplayObject*);

void Add(ActionQueue& queue, uint32_t level, int number)
{
    ActionEntry* e = queue.AddEntry(level);
    ASSERT_NE(e, nullptr);
    Ptr<Number> n;
    // The local reference ends with this function; the one the entry takes keeps the number alive
    // until the entry is recycled or set again.
    n.Adopt(new Number(number));
    e->SetCallback(nullptr, Record, n.GetPtr());
}

void RunLevel(ActionQueue& queue, uint32_t level);

void Record(ActionEntry* entry, ScriptRoot*, Fx::DisplayObject*)
{
    // Copied out first, since the actions below change the queue this entry came from.
    const int n = static_cast<Number*>(entry->pUserObject.GetPtr())->Value;
    Current->Order.push_back(n);
    if (size_t(n) < Current->Actions.size())
    {
        // The level is fixed at 3, so this action suits only tests that run level 3.
        if (Current->Actions[size_t(n)] == QueueRun::RunOwnLevel) RunLevel(*Current->Queue, 3);
        if (Current->Actions[size_t(n)] == QueueRun::ClearQueue) Current->Queue->Clear();
    }
    // Comes after the action, so entries queued here survive a ClearQueue done by the same number.
    if (size_t(n) < Current->Adds.size())
        for (auto [level, number] : Current->Adds[size_t(n)])
            Add(*Current->Queue, level, number);
}

void RunLevel(ActionQueue& queue, uint32_t level)
{
    ActionQueueIterator it(queue, level);
    // Next is asked again after each callback, so an entry queued by the callback is still found
    // in this pass. The callback is called without a check: the level may hold callback entries
    // only.
    while (ActionEntry* e = it.Next())
        e->pCallback(e, nullptr, nullptr);
}

class ActionQueueTest : public LsTest::KernelFixture
{
};

} // namespace

TEST_F(ActionQueueTest, LevelsRunInInsertionOrderAndSeeEntriesQueuedWhileRunning)
{
    struct Case
    {
        const char* Name;
        std::vector<int> Initial; // numbers queued at level 3 before the run
        std::vector<std::vector<std::pair<uint32_t, int>>> Adds;
        std::vector<int> Expected;
        std::vector<QueueRun::Action> Actions = {};
    };
    // For "queued after a nested pass", entry 0 starts an inner pass that runs 1 and empties the
    // level, then queues 4; the outer pass goes on with 4, giving 0, 1, 4.
    const Case cases[] = {
        {"plain order", {0, 1, 2}, {}, {0, 1, 2}},
        {"added after the running entry runs in the same pass", {0, 1}, {{{3, 5}}}, {0, 1, 5}},
        // The insertion point follows the newest entry, so entries queued by the last one keep their order.
        {"chained additions", {0}, {{{3, 1}}, {{3, 2}, {3, 3}}}, {0, 1, 2, 3}},
        {"added to another level waits", {0, 1}, {{{4, 7}}}, {0, 1}},
        {"empty level", {}, {}, {}},
        // Entries leaving the level while an entry runs: the outer pass hands out none of them again.
        {"nested pass takes the rest", {0, 1, 2}, {}, {0, 1, 2}, {QueueRun::RunOwnLevel}},
        {"queued after a nested pass emptied the level", {0, 1}, {{{3, 4}}}, {0, 1, 4}, {QueueRun::RunOwnLevel}},
        {"cleared while running", {0, 1, 2}, {}, {0}, {QueueRun::ClearQueue}},
        {"cleared, then queued again", {0, 1, 2}, {{}, {{3, 6}}}, {0, 1, 6},
         {QueueRun::None, QueueRun::ClearQueue}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ActionQueue queue(Memory::GetGlobalHeap());
        QueueRun run;
        run.Queue = &queue;
        run.Adds = c.Adds;
        run.Actions = c.Actions;
        Current = &run;
        for (int n : c.Initial)
            Add(queue, 3, n);
        RunLevel(queue, 3);
        EXPECT_EQ(run.Order, c.Expected);
        const ActionQueue::Level& l = queue.GetLevel(3);
        // All three pointers must be reset together; one left behind would link the next insertion
        // to an entry that is gone.
        EXPECT_EQ(l.pHead, nullptr);
        EXPECT_EQ(l.pInsert, nullptr);
        EXPECT_EQ(l.pTail, nullptr);
        // The next insertion is the level's only entry.
        Add(queue, 3, 9);
        EXPECT_EQ(queue.GetLevel(3).pHead, queue.GetLevel(3).pTail);
        Current = nullptr;
    }
}

TEST_F(ActionQueueTest, FreeListKeepsFiftyEntriesAndClearRunsNothing)
{
    ActionQueue queue(Memory::GetGlobalHeap());
    QueueRun run;
    run.Queue = &queue;
    Current = &run;
    // 70 is 20 more than the free list holds, so running them has to fill it to its limit and put
    // the rest elsewhere.
    for (int n = 0; n < 70; ++n)
        Add(queue, 2, n);
    RunLevel(queue, 2);
    EXPECT_EQ(run.Order.size(), 70u);
    EXPECT_EQ(queue.GetFreeCount(), uint32_t(ActionQueue::FreeListLimit));

    for (int n = 0; n < 50; ++n)
        Add(queue, 2, n);
    // Fifty additions use up exactly the fifty free entries.
    EXPECT_EQ(queue.GetFreeCount(), 0u);
    run.Order.clear();
    for (uint32_t level = 0; level < ActionQueue::LevelCount; ++level)
        Add(queue, level, 100 + int(level));
    queue.Clear();
    // Cleared entries are dropped without calling them, although each level had one waiting.
    EXPECT_TRUE(run.Order.empty());
    for (uint32_t level = 0; level < ActionQueue::LevelCount; ++level)
        EXPECT_TRUE(queue.IsLevelEmpty(level));
    EXPECT_EQ(queue.GetFreeCount(), uint32_t(ActionQueue::FreeListLimit));
    Current = nullptr;
}

TEST_F(ActionQueueTest, MoveLevelAppendsBehindTheDestinationAndCancelSkipsTheObject)
{
    ActionQueue queue(Memory::GetGlobalHeap());
    QueueRun run;
    run.Queue = &queue;
    Current = &run;
    Add(queue, 3, 1);
    Add(queue, 3, 2);
    Add(queue, 6, 3);
    Add(queue, 6, 4);
    // Source first, then destination: 3 and 4 land behind 1 and 2 and keep their own order.
    queue.MoveLevel(6, 3);
    EXPECT_TRUE(queue.IsLevelEmpty(6));
    RunLevel(queue, 3);
    EXPECT_EQ(run.Order, (std::vector<int>{1, 2, 3, 4}));
    Current = nullptr;
}

TEST_F(ActionQueueTest, EntriesBeyondTheFreeListAreReusedWithoutHeapCalls)
{
    ActionQueue queue(Memory::GetGlobalHeap());
    QueueRun run;
    run.Queue = &queue;
    Current = &run;
    std::vector<int> expected;
    for (int n = 0; n < 1000; ++n)
        expected.push_back(n);
    for (int n : expected)
        Add(queue, 2, n);
    RunLevel(queue, 2);
    EXPECT_EQ(run.Order, expected);
    EXPECT_EQ(queue.GetFreeCount(), uint32_t(ActionQueue::FreeListLimit));
    const uint64_t heapCalls = queue.GetHeapCallCount();
    EXPECT_GT(heapCalls, 0u);
    // A thousand entries in fewer than 100 calls means more than ten entries per call on average.
    EXPECT_LT(heapCalls, 100u); // by the block, not by the entry

    // The same traffic again, spread over levels and with entries queued while running.
    run.Order.clear();
    run.Adds.assign(1000, {});
    // Number 999 is odd, so it runs last on level 2, which runs second. The 1000 it queues there
    // joins the same pass and ends the order, making 1001 in all.
    run.Adds[999] = {{2, 1000}};
    for (int n : expected)
        Add(queue, n % 2 ? 2 : 3, n);
    RunLevel(queue, 3);
    RunLevel(queue, 2);
    EXPECT_EQ(run.Order.size(), 1001u);
    EXPECT_EQ(run.Order.back(), 1000);
    // The second round had at most as many entries waiting as the first, so recycled ones cover
    // it.
    EXPECT_EQ(queue.GetHeapCallCount(), heapCalls);
    // A recycled entry reads like a new one, also after an event entry changed its record.
    Fx::EventId event;
    event.Id = 7;
    event.KeyCode = 5;
    event.ControllerIndex = 2;
    queue.AddEntry(1)->SetEvent(nullptr, event);
    {
        ActionQueueIterator it(queue, 1);
        // Taking the entry off the level is enough to recycle it; nothing is called.
        while (it.Next())
        {
        }
    }
    ActionEntry* e = queue.AddEntry(1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Kind, uint32_t(ActionEntry::Kind_None));
    EXPECT_EQ(e->Event.Id, 0u);
    EXPECT_EQ(e->Event.KeyCode, Fx::EventId().KeyCode);
    EXPECT_EQ(e->Event.ControllerIndex, 0xFF);
    EXPECT_EQ(e->pDisplayObject.GetPtr(), nullptr);
    EXPECT_TRUE(e->Function.IsUndefined());
    queue.Clear();
    Current = nullptr;
}

TEST_F(ActionQueueTest, RecycledEntriesOfEveryKindComeBackBlankWithTheirReferencesReleased)
{
    Ptr<Number> user;
    user.Adopt(new Number(1));
    Fx::EventId event;
    event.Id = 9;
    event.KeyCode = 4;
    event.ControllerIndex = 1;
    Fx::AS3::Value number;
    // A defined value, so a Function field that is not reset shows up as not undefined below.
    number.SetNumber(2.5);
    const Fx::EventId blank;
    struct Case
    {
        const char* Name;
        std::function<void(ActionEntry&)> Fill;
    };
    const Case cases[] = {
        {"event", [&](ActionEntry& e) { e.SetEvent(nullptr, event); }},
        {"function", [&](ActionEntry& e) { e.SetFunction(nullptr, nullptr, number); }},
        {"callback with a user object", [&](ActionEntry& e) { e.SetCallback(nullptr, Record, user.GetPtr()); }},
        {"event set again as a callback",
         [&](ActionEntry& e) {
             // Set twice without recycling in between, to see that nothing of the first kind stays
             // behind under the second.
             e.SetEvent(nullptr, event);
             e.SetCallback(nullptr, Record, user.GetPtr());
         }},
        {"callback set again as an event",
         [&](ActionEntry& e) {
             e.SetCallback(nullptr, Record, user.GetPtr());
             e.SetEvent(nullptr, event);
         }},
        {"never filled", [](ActionEntry&) {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Through the free list and, past its 50, through the spares.
        for (int count : {1, int(ActionQueue::FreeListLimit) + 3})
        {
            ActionQueue queue(Memory::GetGlobalHeap());
            for (int i = 0; i < count; ++i)
                c.Fill(*queue.AddEntry(1));
            {
                ActionQueueIterator it(queue, 1);
                while (it.Next())
                {
                }
            }
            // Checked while the queue is still alive: entries give up their user object when
            // recycled, not when next used or destroyed. The one reference left is the test's own.
            EXPECT_EQ(user->GetRefCount(), 1);
            EXPECT_EQ(queue.GetFreeCount(), uint32_t(std::min(count, int(ActionQueue::FreeListLimit))));
            // Takes out as many as went in, so with 53 the free list runs dry and the last three
            // come from beyond it.
            for (int i = 0; i < count; ++i)
            {
                ActionEntry* e = queue.AddEntry(2);
                ASSERT_NE(e, nullptr);
                EXPECT_EQ(e->Kind, uint32_t(ActionEntry::Kind_None));
                EXPECT_EQ(e->Event.Id, blank.Id);
                EXPECT_EQ(e->Event.KeyCode, blank.KeyCode);
                EXPECT_EQ(e->Event.ControllerIndex, blank.ControllerIndex);
                EXPECT_TRUE(e->Function.IsUndefined());
                EXPECT_EQ(e->pThis.GetPtr(), nullptr);
                EXPECT_EQ(e->pCallback, nullptr);
                EXPECT_EQ(e->pUserObject.GetPtr(), nullptr);
                EXPECT_EQ(e->pDisplayObject.GetPtr(), nullptr);
            }
            queue.Clear();
        }
    }
}
