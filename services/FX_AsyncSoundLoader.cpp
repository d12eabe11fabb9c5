/*
 * Moves sound loading off the frame and brings the results back in order. A load record travels
 * from requests to loading on the loader thread, then to completed, and update moves it to the
 * dispatch batch and completes it; play records skip the loading part. Each shared list has its
 * own short-held mutex, while two longer locks cover the batches in progress. Start with init,
 * call update regularly, and cancel a request's records before deleting it.
 */
#include "services/FX_AsyncSoundLoader.h"

#include "services/Logger.h"

#include <utility>

using Lodestone::Thread;

// The instance is made on first use and never deleted, so its destructor does not run at exit; the
// thread ends only through an explicit shutdown.
FX_AsyncSoundLoader* FX_AsyncSoundLoader::getInstance()
{
    static FX_AsyncSoundLoader* instance = new FX_AsyncSoundLoader();
    return instance;
}

FX_AsyncSoundLoader::~FX_AsyncSoundLoader()
{
    shutdown();
}

void FX_AsyncSoundLoader::init(int processor)
{
    if (thread) return;
    // Set before the thread starts, because threadMain tests it first and would otherwise return
    // at once. A failed start clears it and the pointer again, so init can be retried.
    running.store(true);
    Thread::CreateParams params;
    params.ThreadFunction = &FX_AsyncSoundLoader::threadMain;
    params.UserData = this;
    params.StackSize = kStackSize;
    params.Processor = processor;
    params.InitialState = Thread::NotRunning;
    params.Priority = Thread::LowestPriority;
    thread.Adopt(new Thread(params));
    if (thread) thread->SetThreadName("FX_AsyncSoundLoader");
    if (!thread || !thread->Start(Thread::Running))
    {
        running.store(false);
        thread = nullptr;
        Logger::print("FX_AsyncSoundLoader::init: the loader thread did not start\n");
    }
}

void FX_AsyncSoundLoader::queueRequest(ISoundLoadRequest* request, const Lodestone::String& path,
                                       int streaming)
{
    // The record is built before locking, which keeps the path copy outside the mutex. Duplicates
    // are not merged: queueing a request twice loads and completes it twice.
    LoadRecord record{request, path, streaming};
    std::lock_guard<std::mutex> lock(requestsMutex);
    requests.push_back(std::move(record));
}

void FX_AsyncSoundLoader::queueEvent(ISoundLoadRequest* request, int startMs, int loops)
{
    std::lock_guard<std::mutex> lock(eventsMutex);
    events.push_back(PlayRecord{request, startMs, loops});
}

int FX_AsyncSoundLoader::threadMain(Thread* thread, void* data)
{
    auto* self = static_cast<FX_AsyncSoundLoader*>(data);
    // The flag is read only between batches, so a shutdown never cuts a batch short.
    while (self->running.load())
    {
        self->loadBatch();
        // Polls: the thread never blocks on an empty queue.
        thread->Wait(kPollMs);
    }
    return 0;
}

void FX_AsyncSoundLoader::loadBatch()
{
    // Taken before the batch leaves `requests`: a cancel either finds the records still queued or waits
    // until they are loaded and listed in `completed`.
    std::lock_guard<std::recursive_mutex> loadingGuard(loadingLock);
    {
        std::lock_guard<std::mutex> lock(requestsMutex);
        // Splicing moves the whole queue without copying records, and requestsMutex is released
        // before the slow loads, so queueRequest does not wait for files.
        loading.splice(loading.end(), requests);
    }
    step(Step::BatchTaken);
    while (!loading.empty())
    {
        LoadRecord record = std::move(loading.front());
        loading.pop_front();
        // The record has already left the list, so a cancel made from inside this load could not
        // find it there. It matches loadingNow instead and sets the flag, which keeps the record
        // out of completed.
        loadingNow = record.request;
        loadingNowCancelled = false;
        record.request->load(record.path, record.streaming);
        loadingNow = nullptr;
        if (loadingNowCancelled) continue;
        std::lock_guard<std::mutex> lock(completedMutex);
        completed.push_back(std::move(record));
    }
    step(Step::BatchLoaded);
}

// May block until the current batch is loaded. Loaded records still waiting in completed do not
// count as work.
bool FX_AsyncSoundLoader::isIdle()
{
    // loadingLock is held from taking a batch until it is loaded.
    std::lock_guard<std::recursive_mutex> loadingGuard(loadingLock);
    std::lock_guard<std::mutex> lock(requestsMutex);
    return requests.empty() && loading.empty();
}

// Both lists are taken over before anything runs, so completions can queue more work without
// meeting a held list mutex. A play queued from inside a completion therefore waits for the next
// update.
void FX_AsyncSoundLoader::update()
{
    std::lock_guard<std::recursive_mutex> dispatchGuard(dispatchLock);
    {
        std::lock_guard<std::mutex> lock(completedMutex);
        dispatchingCompleted.splice(dispatchingCompleted.end(), completed);
    }
    {
        std::lock_guard<std::mutex> lock(eventsMutex);
        dispatchingEvents.splice(dispatchingEvents.end(), events);
    }
    // Each record leaves the batch before it runs, so a cancel from inside a completion or play removes
    // only what is still to run.
    while (!dispatchingCompleted.empty())
    {
        LoadRecord record = std::move(dispatchingCompleted.front());
        dispatchingCompleted.pop_front();
        record.request->complete();
    }
    while (!dispatchingEvents.empty())
    {
        PlayRecord record = dispatchingEvents.front();
        dispatchingEvents.pop_front();
        record.request->play(record.startMs, record.loops);
    }
}

// Removes every record of the request, duplicates included, from all six lists. From another
// thread it waits for the whole batch being loaded, not just for this request's file.
void FX_AsyncSoundLoader::cancelRequests(ISoundLoadRequest* request)
{
    auto ofRequest = [request](const auto& record) { return record.request == request; };
    std::lock_guard<std::recursive_mutex> dispatchGuard(dispatchLock);
    std::lock_guard<std::recursive_mutex> loadingGuard(loadingLock);
    dispatchingCompleted.remove_if(ofRequest);
    dispatchingEvents.remove_if(ofRequest);
    loading.remove_if(ofRequest);
    if (loadingNow == request) loadingNowCancelled = true;
    {
        std::lock_guard<std::mutex> lock(requestsMutex);
        requests.remove_if(ofRequest);
    }
    {
        std::lock_guard<std::mutex> lock(completedMutex);
        completed.remove_if(ofRequest);
    }
    std::lock_guard<std::mutex> lock(eventsMutex);
    events.remove_if(ofRequest);
}

void FX_AsyncSoundLoader::shutdown()
{
    if (thread)
    {
        running.store(false);
        thread->Wait();
        thread = nullptr;
    }
    // The records are swapped into local lists and destroyed after the mutexes are released. Their
    // complete and play are not called.
    std::list<LoadRecord> droppedRequests;
    std::list<LoadRecord> droppedCompleted;
    std::list<PlayRecord> droppedEvents;
    {
        std::lock_guard<std::mutex> lock(requestsMutex);
        droppedRequests.swap(requests);
    }
    {
        std::lock_guard<std::mutex> lock(completedMutex);
        droppedCompleted.swap(completed);
    }
    std::lock_guard<std::mutex> lock(eventsMutex);
    droppedEvents.swap(events);
}
