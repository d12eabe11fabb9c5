// test-options: tsan
#include "services/GameThreadProcessManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Checks a queue of callables that threads hand over with post() and that run when process() is
// called. The lambdas append a character to a string or raise a counter, so the result shows what
// ran, how often and, for the strings, in which order. Entries carry an owner address, which lets
// removeAll() drop a whole group, while the callable that post() returns drops a single entry.
int ownerA, ownerB; // only their addresses matter
} // namespace

TEST(GameThreadProcessManager, RunsInPostingOrderAndDefersPostsMadeWhileRunning)
{
    GameThreadProcessManager m;
    std::string trace;
    m.process(); // empty: nothing happens
    m.post(&ownerA,
           [&]
           {
               trace += "a";
               // Posted from inside a running batch, so it has to wait: the first process() gives
               // "ab" and the second adds "c". Draining until the queue is empty would give "abc"
               // at once.
               m.post(&ownerA, [&] { trace += "c"; });
           });
    m.post(&ownerB, [&] { trace += "b"; });
    m.process();
    EXPECT_EQ(trace, "ab");
    m.process();
    EXPECT_EQ(trace, "abc");
    m.process();
    EXPECT_EQ(trace, "abc");
}

TEST(GameThreadProcessManager, CancelAndRemoveAllDropPendingEntries)
{
    GameThreadProcessManager m;
    std::string trace;
    m.post(&ownerA, [&] { trace += "1"; });
    auto cancel2 = m.post(&ownerB, [&] { trace += "2"; });
    m.post(&ownerA, [&] { trace += "3"; });
    m.post(&ownerB, [&] { trace += "4"; });
    auto cancel5 = m.post(&ownerA, [&] { trace += "5"; });
    m.post(&ownerB, [&] { trace += "6"; });
    cancel2();
    cancel2(); // twice: harmless
    m.removeAll(&ownerA);
    m.removeAll(&trace); // no entries: nothing changes
    cancel5();           // already removed: harmless
    // Entry 2 went by its own cancel and 1, 3 and 5 by their owner, which leaves 4 and 6 in
    // posting order.
    m.process();
    EXPECT_EQ(trace, "46");

    auto cancel7 = m.post(&ownerA, [&] { trace += "7"; });
    m.process();
    cancel7(); // after it ran: harmless
    m.post(&ownerA, [&] { trace += "8"; });
    m.process();
    EXPECT_EQ(trace, "4678");
}

TEST(GameThreadProcessManager, RemovalsReachTheBatchBeingProcessed)
{
    GameThreadProcessManager m;
    std::string trace;
    // Captured by reference and filled in only when entry 3 is posted, which is still before
    // process() calls it.
    GameThreadProcessManager::Callable cancelLater;
    m.post(&ownerB,
           [&]
           {
               trace += "1";
               m.removeAll(&ownerA); // the owner went away: its entries later in this batch must not run
               cancelLater();
           });
    m.post(&ownerA, [&] { trace += "2"; });
    cancelLater = m.post(&ownerB, [&] { trace += "3"; });
    m.post(&ownerB, [&] { trace += "4"; });
    m.post(&ownerA, [&] { trace += "5"; });
    m.process();
    EXPECT_EQ(trace, "14");
    // Entries posted for the next frame by the same owner after the removal still run.
    m.post(&ownerA, [&] { trace += "6"; });
    m.process();
    EXPECT_EQ(trace, "146");
}

TEST(GameThreadProcessManager, PostsFromManyThreadsAreNeitherLostNorConfused)
{
    constexpr int kThreads = 4, kPosts = 10000;
    GameThreadProcessManager m;
    // One counter per post, sized once because atomics cannot be moved. Thread 2's post 5 uses
    // slot 2 * 10000 + 5 = 20005.
    std::vector<std::atomic<int>> runs(kThreads * kPosts);
    std::vector<std::vector<GameThreadProcessManager::Callable>> cancels(kThreads);
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < kPosts; ++i)
                {
                    int slot = t * kPosts + i;
                    cancels[t].push_back(m.post(&runs, [&runs, slot] { runs[slot]++; }));
                }
                done++;
            });
    // The main thread processes while the others post.
    while (done.load() < kThreads)
        m.process();
    for (std::thread& th : threads)
        th.join();
    // Posts made after the loop's last process() but before the final done++ are still queued;
    // this pass runs them.
    m.process();
    for (int slot = 0; slot < kThreads * kPosts; ++slot)
        ASSERT_EQ(runs[slot].load(), 1) << slot;

    // Ids are unique: cancelling every other post removes exactly those posts.
    for (auto& r : runs)
        r = 0;
    for (auto& c : cancels)
        c.clear();
    threads.clear();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < kPosts; ++i)
                {
                    int slot = t * kPosts + i;
                    cancels[t].push_back(m.post(&runs, [&runs, slot] { runs[slot]++; }));
                }
            });
    for (std::thread& th : threads)
        th.join();
    // Nothing has been processed in this round, so all 40000 entries are still pending and the odd
    // half can be cancelled before it runs.
    for (int t = 0; t < kThreads; ++t)
        for (int i = 1; i < kPosts; i += 2)
            cancels[t][i]();
    m.process();
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kPosts; ++i)
            ASSERT_EQ(runs[t * kPosts + i].load(), i % 2 == 0 ? 1 : 0) << t << " " << i;
}
