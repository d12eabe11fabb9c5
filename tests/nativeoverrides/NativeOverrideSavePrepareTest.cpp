// test-options: tsan
// The prepare result arrives on the save manager's threads while the main thread destroys overrides.
#include "nativeoverrides/NativeOverrideSave.h"

#include "services/SaveGameJSON.h"
#include "tests/nativeoverrides/SaveFixture.h"
#include "tests/support/FileEnvironment.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace SaveTest;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace
{

const auto* gEnv = LsTest::AddFileEnvironment(new SaveEnvironment);

// Outlive the test: the manager's threads may still be returning from them.
struct Gate
{
    std::mutex mutex;
    std::condition_variable changed;
    // Both flags are guarded by the mutex. The hook sets this one to say that a read has begun;
    // the test sets the other to let that read finish.
    bool reading = false;
    bool open = false;
};
Gate* gGate = new Gate;

struct Answers final : SaveGameManager::PrepareResultDelegate
{
    // Atomic because the manager's thread counts here while the test polls without a lock.
    std::atomic<int> count{0};
    void invoke(bool) override { ++count; }
};

// Both tests destroy an override while another thread may be answering it, then run the game
// thread's queue to see whether a call to the script slipped through.
class SavePrepare : public SaveOverride
{
};

TEST_F(SavePrepare, OverrideDestroyedWhileThePrepareRunsIsNeverCalled)
{
    JSONSaveGameReader::setBeforeReadHookForTest(
        []
        {
            std::unique_lock<std::mutex> lock(gGate->mutex);
            gGate->reading = true;
            gGate->changed.notify_all();
            // Waiting releases the mutex, so the test can lock it to see the first flag and later
            // set the second. Once open is true, a further read passes straight through.
            gGate->changed.wait(lock, [] { return gGate->open; });
        });
    // A second listener, independent of the override: its count proves that the manager did
    // answer, so silence in the script means the override was skipped.
    auto* answers = new Answers;
    SaveGameManager::getInstance()->subscribePrepareResult(answers);

    call("prepareNative", {});
    {
        std::unique_lock<std::mutex> lock(gGate->mutex);
        ASSERT_TRUE(gGate->changed.wait_for(lock, std::chrono::seconds(10), [] { return gGate->reading; }))
            << "the first prepare of the process reads on its own thread";
    }
    // The object dies and its functions with it: the override is destroyed before the answer.
    const size_t heapBefore = Lodestone::Memory::GetGlobalHeap()->GetTotalUsedSpace();
    runtime->collect(service);
    EXPECT_TRUE(manager->getOverrides().empty());
    EXPECT_LT(Lodestone::Memory::GetGlobalHeap()->GetTotalUsedSpace(), heapBefore) << "the override is gone";

    {
        std::lock_guard<std::mutex> lock(gGate->mutex);
        gGate->open = true;
    }
    gGate->changed.notify_all();
    // Waits at most 2000 times 5 ms, about ten seconds, for the answer.
    for (int i = 0; i < 2000 && answers->count == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(answers->count, 1);
    JSONSaveGameReader::setBeforeReadHookForTest(nullptr);
    // An answer wrongly posted for the dead override would reach the script only when the queue
    // runs, so the check needs these frames first.
    for (int frame = 0; frame < 3; ++frame)
        GameThreadProcessManager::getInstance()->process();
    EXPECT_TRUE(runtime->takeInvocations().empty());
}

TEST_F(SavePrepare, AnswersFromAnotherThreadNeverReachDestroyedOverrides)
{
    // The first prepare must be complete before the thread starts, or its calls would not be
    // answered at once.
    call("prepareNative", {});
    expectPrepareDone(framesUntilHeard(), true);

    CaptureStdout(); // thousands of log lines
    std::atomic<bool> stop{false};
    std::thread answering(
        [&stop]
        {
            // Prepared: every call answers the listeners at once, on this thread.
            while (!stop)
                SaveGameManager::getInstance()->prepare();
        });
    for (int i = 0; i < 1000; ++i)
    {
        Value object = newService();
        call("prepareNative", {}, &object);
        runtime->collect(object);
        // Runs in rounds 0, 100, up to 900, so answers pile up in between and are processed long
        // after their overrides were collected.
        if (i % 100 == 0) GameThreadProcessManager::getInstance()->process();
        runtime->takeInvocations();
    }
    stop = true;
    // After the join no new answer can arrive, so a single queue run below is enough for the final
    // check.
    answering.join();
    GetCapturedStdout();

    GameThreadProcessManager::getInstance()->process();
    EXPECT_TRUE(runtime->takeInvocations().empty()) << "every answer left with its override";
    EXPECT_EQ(manager->getOverrides().size(), 1u) << "only the fixture's service";
}

} // namespace
