#pragma once
// Loads the movies' sound files on a background thread and hands them back in the frame.
//
// The script side queues a load request (path, streaming flag); the loader thread takes everything
// queued every 33 ms and runs each request's load there; the main thread's update completes the loaded
// requests and then runs the queued plays, so script events are raised on the main thread.
//
// Threading: queueRequest, queueEvent, update and cancelRequests on the main thread (any thread works);
// loads on the loader thread. Lock order: dispatchLock, loadingLock, then one list mutex at a time.
// The loader thread holds loadingLock from taking a batch until the batch is loaded, and the main thread
// holds dispatchLock while it completes and plays, so cancelRequests (which takes both) finds every
// record of its request: queued, being loaded, loaded, or in the batch being dispatched. Both are
// recursive: a completion may cancel (close a sound) from inside the dispatch.
// Ownership: requests are not counted; the script side calls cancelRequests before one goes away.
// Needs the kernel running (the thread and the paths use the global heap).
#include "kernel/RefCount.h"
#include "kernel/String.h"
#include "kernel/Thread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

// What the loader needs of a script sound's load request; the runtime's sound classes implement it.
class ISoundLoadRequest
{
public:
    virtual ~ISoundLoadRequest() = default;
    // Loader thread: creates the sound sample from the file.
    virtual void load(const Lodestone::String& path, int streaming) = 0;
    // Main thread: raises the sound's complete event, or its I/O error event when the load failed.
    virtual void complete() = 0;
    // Main thread: starts the sound at an offset in ms, repeated loops times.
    virtual void play(int startMs, int loops) = 0;
};

class FX_AsyncSoundLoader
{
public:
    static FX_AsyncSoundLoader* getInstance();

    FX_AsyncSoundLoader() = default;
    ~FX_AsyncSoundLoader();
    FX_AsyncSoundLoader(const FX_AsyncSoundLoader&) = delete;
    FX_AsyncSoundLoader& operator=(const FX_AsyncSoundLoader&) = delete;

    // Starts the loader thread on the processors of the affinity mask. A second init does nothing.
    void init(int processor);
    void queueRequest(ISoundLoadRequest* request, const Lodestone::String& path, int streaming);
    void queueEvent(ISoundLoadRequest* request, int startMs, int loops);
    // Completions first, then plays, in queueing order.
    void update();
    void cancelRequests(ISoundLoadRequest* request);
    // Waits for the batch being loaded, then drops everything still queued.
    void shutdown();

    bool isRunning() const { return running.load(); }
    // Nothing queued for the loader thread and no batch being loaded: every load so far waits for
    // update (or was cancelled).
    bool isIdle();
    // Hosts that step time themselves and run no loader thread: loads everything queued on the calling
    // thread, as the thread's next batch would.
    void loadPending() { loadBatch(); }

    // Tests: a call on the loader thread after it took a batch (before loading it) and after the batch
    // is loaded, both inside loadingLock. Set before init.
    enum class Step
    {
        BatchTaken,
        BatchLoaded,
    };
    void setStepHookForTest(std::function<void(Step)> hook) { stepHook = std::move(hook); }

    static constexpr uint64_t kStackSize = 0x10000;
    static constexpr unsigned kPollMs = 33;

private:
    struct LoadRecord
    {
        ISoundLoadRequest* request;
        Lodestone::String path;
        int streaming;
    };
    struct PlayRecord
    {
        ISoundLoadRequest* request;
        int startMs;
        int loops;
    };

    static int threadMain(Lodestone::Thread* thread, void* data);
    void loadBatch();
    void step(Step s)
    {
        if (stepHook) stepHook(s);
    }

    Lodestone::Ptr<Lodestone::Thread> thread;
    std::atomic<bool> running{false};

    std::list<LoadRecord> requests;
    std::mutex requestsMutex;
    std::list<LoadRecord> completed;
    std::mutex completedMutex;
    std::list<PlayRecord> events;
    std::mutex eventsMutex;

    std::recursive_mutex loadingLock;
    std::list<LoadRecord> loading;           // the batch: guarded by loadingLock
    ISoundLoadRequest* loadingNow = nullptr; // the request whose load runs
    bool loadingNowCancelled = false;        // cancelled from inside its own load

    std::recursive_mutex dispatchLock;
    std::list<LoadRecord> dispatchingCompleted; // guarded by dispatchLock
    std::list<PlayRecord> dispatchingEvents;

    std::function<void(Step)> stepHook;
};
