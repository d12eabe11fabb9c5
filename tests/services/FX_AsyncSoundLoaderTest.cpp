// test-options: tsan
#include "services/FX_AsyncSoundLoader.h"

#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{

// What happened, in order, across the loader and main threads.
struct Journal
{
    std::mutex mutex;
    std::vector<std::string> lines;
    std::set<const void*> alive;
    bool touchedDead = false;

    void add(const void* request, const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!alive.count(request)) touchedDead = true;
        lines.push_back(line);
    }
    void retire(const void* request)
    {
        std::lock_guard<std::mutex> lock(mutex);
        alive.erase(request);
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
};

// A script sound as the loader sees it; the journal tells whether the loader touched it after it went.
class FakeRequest final : public ISoundLoadRequest
{
public:
    FakeRequest(Journal& journal, std::string name) : journal(journal), name(std::move(name))
    {
        std::lock_guard<std::mutex> lock(journal.mutex);
        journal.alive.insert(this);
    }
    ~FakeRequest() override
    {
        std::lock_guard<std::mutex> lock(journal.mutex);
        journal.alive.erase(this);
    }
    void load(const Lodestone::String& path, int streaming) override
    {
        journal.add(this, "load " + name + " " + path.ToCStr() + (streaming ? " stream" : ""));
        if (onLoad) onLoad();
    }
    void complete() override
    {
        journal.add(this, "complete " + name);
        if (onComplete) onComplete();
    }
    void play(int startMs, int loops) override
    {
        journal.add(this, "play " + name + " " + std::to_string(startMs) + " x" + std::to_string(loops));
    }

    std::function<void()> onLoad;
    std::function<void()> onComplete;

private:
    Journal& journal;
    std::string name;
};

// Counts finished batches, so the main thread can wait for a load to be handed back.
struct BatchCounter
{
    std::mutex mutex;
    std::condition_variable cv;
    int loaded = 0;

    void done()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++loaded;
        cv.notify_all();
    }
    int now()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return loaded;
    }
    // Waits for a batch finished after `after` (the first batch may be empty, so callers pass the count
    // from before they queued and wait twice when needed).
    void waitPast(int after)
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return loaded > after; });
    }
};

class SoundLoader : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        LsTest::KernelFixture::SetUp();
        loader = std::make_unique<FX_AsyncSoundLoader>();
    }
    void TearDown() override
    {
        loader.reset();
        requests.clear();
        LsTest::KernelFixture::TearDown();
    }
    void start(std::function<void(FX_AsyncSoundLoader::Step)> extra = nullptr)
    {
        loader->setStepHookForTest(
            [this, extra](FX_AsyncSoundLoader::Step step)
            {
                if (extra) extra(step);
                if (step == FX_AsyncSoundLoader::Step::BatchLoaded) batches.done();
            });
        loader->init(-1);
        ASSERT_TRUE(loader->isRunning());
    }
    FakeRequest* request(const std::string& name)
    {
        requests.push_back(std::make_unique<FakeRequest>(journal, name));
        return requests.back().get();
    }
    // Queues, then waits until the loader has been through a whole batch that started afterwards.
    void waitForLoads()
    {
        const int before = batches.now();
        batches.waitPast(before + 1);
    }

    Journal journal;
    BatchCounter batches;
    std::vector<std::unique_ptr<FakeRequest>> requests;
    std::unique_ptr<FX_AsyncSoundLoader> loader;
};

TEST_F(SoundLoader, LoadsOnItsThreadAndCompletesInTheFrame)
{
    start();
    FakeRequest* a = request("a");
    FakeRequest* b = request("b");
    loader->queueRequest(a, "music/a.mp3", 0);
    loader->queueRequest(b, "music/b.mp3", 1);
    waitForLoads();
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"load a music/a.mp3", "load b music/b.mp3 stream"}));
    loader->update();
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"complete a", "complete b"}));
    loader->update();
    EXPECT_TRUE(journal.take().empty()) << "each completion runs once";
}

TEST_F(SoundLoader, CompletionsRunBeforePlaysQueuedInTheSameFrame)
{
    start();
    FakeRequest* a = request("a");
    FakeRequest* b = request("b");
    loader->queueEvent(b, 250, 2);
    loader->queueRequest(a, "a.wav", 0);
    loader->queueEvent(a, 0, 0);
    waitForLoads();
    journal.take();
    loader->update();
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"complete a", "play b 250 x2", "play a 0 x0"}));
}

TEST_F(SoundLoader, ARequestQueuedDuringABatchGoesWithTheNext)
{
    FakeRequest* a = request("a");
    FakeRequest* late = request("late");
    std::atomic<int> batch{0};
    start(
        [&](FX_AsyncSoundLoader::Step step)
        {
            if (step != FX_AsyncSoundLoader::Step::BatchTaken) return;
            const int n = ++batch;
            journal.add(a, "batch " + std::to_string(n));
        });
    a->onLoad = [&] { loader->queueRequest(late, "late.wav", 0); };
    loader->queueRequest(a, "a.wav", 0);
    waitForLoads();
    waitForLoads();
    std::vector<std::string> lines = journal.take();
    std::vector<std::string> loads;
    int batchOfA = 0, batchOfLate = 0, current = 0;
    for (const std::string& line : lines)
        if (line.rfind("batch ", 0) == 0)
            current = std::stoi(line.substr(6));
        else if (line == "load a a.wav")
            batchOfA = current;
        else if (line == "load late late.wav")
            batchOfLate = current;
    ASSERT_GT(batchOfA, 0);
    EXPECT_EQ(batchOfLate, batchOfA + 1);
}

TEST_F(SoundLoader, CancelAfterTheLoadDropsTheCompletion)
{
    start();
    FakeRequest* a = request("a");
    FakeRequest* b = request("b");
    loader->queueRequest(a, "a.wav", 0);
    loader->queueRequest(b, "b.wav", 0);
    waitForLoads();
    loader->queueEvent(a, 10, 1);
    loader->cancelRequests(a);
    journal.take();
    loader->update();
    EXPECT_EQ(journal.take(), std::vector<std::string>{"complete b"});
}

TEST_F(SoundLoader, CancelQueuedRequestNeverLoads)
{
    FakeRequest* a = request("a");
    loader->queueRequest(a, "a.wav", 0);
    loader->queueEvent(a, 0, 0);
    loader->cancelRequests(a); // before the thread even runs
    start();
    waitForLoads();
    loader->update();
    EXPECT_TRUE(journal.take().empty());
}

// The race of a cancel that comes just after the loader took its batch: the script frees the request
// once cancelRequests returns, so the cancel must wait for the batch (and then drop the completion).
TEST_F(SoundLoader, CancelJustAfterTheBatchIsTakenWaitsForTheLoad)
{
    FakeRequest* a = request("a");
    std::thread canceller;
    std::mutex m;
    std::condition_variable cv;
    bool cancelled = false;
    // Queued before the thread starts, so the first batch holds it (an empty batch taken earlier
    // would otherwise let the cancel find it still queued).
    loader->queueRequest(a, "a.wav", 0);
    start(
        [&](FX_AsyncSoundLoader::Step step)
        {
            if (step != FX_AsyncSoundLoader::Step::BatchTaken || canceller.joinable()) return;
            {
                std::lock_guard<std::mutex> lock(journal.mutex);
                if (!journal.alive.count(a)) return;
            }
            // The script closes the sound now, on the main thread's behalf.
            canceller = std::thread(
                [&]
                {
                    loader->cancelRequests(a);
                    journal.retire(a); // the script frees it now (kept allocated so a fault shows cleanly)
                    std::lock_guard<std::mutex> lock(m);
                    cancelled = true;
                    cv.notify_all();
                });
            // Give a cancel that does not wait for the batch every chance to free the request first.
            std::unique_lock<std::mutex> lock(m);
            cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return cancelled; });
        });
    waitForLoads();
    canceller.join();
    loader->update();
    EXPECT_FALSE(journal.touchedDead) << "the loader used a request after its cancel returned";
    EXPECT_EQ(journal.take(), std::vector<std::string>{"load a a.wav"});
}

// A completion that closes sounds: the ones it closed do not complete or play later in the same frame.
TEST_F(SoundLoader, ACompletionMayCancelRecordsOfTheBatchBeingDispatched)
{
    start();
    FakeRequest* closer = request("closer");
    FakeRequest* victim = request("victim");
    FakeRequest* self = request("self");
    closer->onComplete = [&]
    {
        loader->cancelRequests(victim);
        journal.retire(victim);
    };
    self->onComplete = [&] { loader->cancelRequests(self); };
    loader->queueRequest(closer, "c.wav", 0);
    loader->queueRequest(victim, "v.wav", 0);
    loader->queueRequest(self, "s.wav", 0);
    waitForLoads();
    loader->queueEvent(victim, 0, 0);
    loader->queueEvent(self, 0, 0);
    loader->queueEvent(closer, 5, 0);
    journal.take();
    loader->update();
    EXPECT_FALSE(journal.touchedDead);
    EXPECT_EQ(journal.take(),
              (std::vector<std::string>{"complete closer", "complete self", "play closer 5 x0"}));
}

TEST_F(SoundLoader, ShutdownWaitsForTheBatchBeingLoaded)
{
    FakeRequest* a = request("a");
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false, shutDown = false, finishedBeforeShutdown = false;
    a->onLoad = [&]
    {
        std::unique_lock<std::mutex> lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        finishedBeforeShutdown = !shutDown;
    };
    start();
    loader->queueRequest(a, "a.wav", 0);
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return entered; });
    }
    std::thread stopper(
        [&]
        {
            loader->shutdown();
            std::lock_guard<std::mutex> lock(m);
            shutDown = true;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a shutdown that did not wait returns now
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
        cv.notify_all();
    }
    stopper.join();
    EXPECT_TRUE(finishedBeforeShutdown);
    EXPECT_FALSE(loader->isRunning());
    loader->update();
    EXPECT_EQ(journal.take(), std::vector<std::string>{"load a a.wav"}) << "shutdown drops the lists";
}

TEST_F(SoundLoader, ShutdownDropsWhatIsQueuedAndInitStartsAgain)
{
    FakeRequest* a = request("a");
    loader->queueRequest(a, "a.wav", 0);
    loader->queueEvent(a, 0, 0);
    loader->shutdown(); // never started: only empties the lists
    start();
    waitForLoads();
    loader->update();
    EXPECT_TRUE(journal.take().empty());
}

} // namespace
