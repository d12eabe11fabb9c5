#pragma once
// Decoders run the video library's decode-thread step of every player that is playing, besides each
// player's main-thread step.
//
// VideoDecoder runs the step on the calling thread when a player asks for it (players made without a
// video state). ThreadedVideoDecoder steps all listed players of the process on one thread, "Lodestone
// Video Decoder", in passes 1 ms apart; the thread exists only while the list is not empty.
//
// Threading: every operation is called on the main thread. The threaded decoder's list lock guards the
// player list and the thread fields; the decode steps run outside it. Lock order: the list lock before
// a player's upload lock (the decoder thread never takes an upload lock).
// Ownership: players are listed without a reference; a listed player holds a reference to its decoder
// and waits in StopDecoding until it is removed before it reuses or destroys itself. Only the thread
// removes players from the threaded list.
// Errors: a thread that cannot start leaves the player unlisted; the player's header time-out reports it.
#include "kernel/Array.h"
#include "kernel/Lock.h"
#include "kernel/RefCount.h"

#include <cstdint>

namespace Lodestone
{
class MemoryHeap;
class Thread;
} // namespace Lodestone

namespace Lodestone::Fx::Video
{

class VideoPlayer;

class VideoDecoder : public RefCountBase<VideoDecoder, Stat_Mem_General>
{
public:
    VideoDecoder() = default;
    ~VideoDecoder() override = default;

    virtual void AddPlayer(VideoPlayer* player);
    // Resets the player's easy player so that its next step finds it inactive.
    virtual void ResetPlayer(VideoPlayer* player);
    virtual bool IsRemoved(VideoPlayer* player);
    // One decode-thread step on this thread; false when the player is not (or no longer) active.
    virtual bool DecodePlayer(VideoPlayer* player);
    // Three values (buffer size, data held, reload level) per listed player, in list order.
    virtual void GetReadBufferInfos(ArrayPOD<uint32_t>* out);
    // True when a listed player holds no more data than its reload level.
    virtual bool IsBuffering();
    // Pauses or resumes every listed player; players their owners paused stay paused.
    virtual void PauseAll(bool pause);

protected:
    bool isListed(VideoPlayer* player) const;
    void removeListed(VideoPlayer* player);

    bool AllPaused = false;
    ArrayPOD<VideoPlayer*> Players;
    ArrayPOD<VideoPlayer*> HeldPlayers;
};

class ThreadedVideoDecoder final : public VideoDecoder
{
public:
    // heap gives the thread objects; null: the global heap.
    explicit ThreadedVideoDecoder(MemoryHeap* heap, int32_t priority = 3);
    // Waits for a thread that is ending (the list is empty by then).
    ~ThreadedVideoDecoder() override;

    void AddPlayer(VideoPlayer* player) override;
    void ResetPlayer(VideoPlayer* player) override;
    bool IsRemoved(VideoPlayer* player) override;
    bool DecodePlayer(VideoPlayer* player) override;
    void GetReadBufferInfos(ArrayPOD<uint32_t>* out) override;
    bool IsBuffering() override;
    void PauseAll(bool pause) override;

    // Threads started so far (tests).
    uint32_t GetThreadStarts() const { return ThreadStarts; }
    // Tests: called by the thread after it has decided to end, before it lets go of the lock.
    void SetEndingHook(void (*hook)(void* user), void* user)
    {
        EndingHook = hook;
        EndingHookUser = user;
    }

private:
    static int threadMain(Thread* thread, void* data);
    void run();

    MemoryHeap* pHeap;
    Ptr<Thread> pThread; // the last thread started; kept so that the next start and the end can join it
    bool ThreadRunning = false;
    int32_t Priority;
    uint32_t ThreadStarts = 0;
    void (*EndingHook)(void* user) = nullptr;
    void* EndingHookUser = nullptr;
    Lock ListLock;
};

} // namespace Lodestone::Fx::Video
