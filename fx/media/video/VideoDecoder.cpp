#include "fx/media/video/VideoDecoder.h"

#include "fx/media/video/VideoPlayer.h"
#include "kernel/Thread.h"
#include "vix/easy/VixMvEasy.h"
#include "vix/player/VixMvPly.h"

namespace Lodestone::Fx::Video
{

namespace
{

bool stepPlayer(VideoPlayer* player)
{
    int32_t err = 0;
    return player->GetEasyPlayer()->ExecuteDecodeThread(&err) != 0;
}

// What a decode step changes: input taken, pictures queued and decoded, sound decoded. Equal marks
// before and after a step: the decoder had nothing more to do.
uint64_t progressMark(VideoPlayer* player)
{
    VixMvPly* core = player->GetEasyPlayer()->GetCore();
    int32_t pending = 0, ready = 0, released = 0, taken = 0, free = 0;
    vixMvPly_GetVideoBufferStatus(core, &pending, &ready, &released, &taken, &free);
    uint64_t mark = uint64_t(vixMvPly_GetNumInputData(core));
    for (int64_t v : {int64_t(pending), int64_t(ready), int64_t(released), int64_t(taken), int64_t(free),
                      int64_t(vixMvPly_GetNumPendingPictures(core))})
        mark = mark * 0x100000001B3ull ^ uint64_t(v);
    for (int32_t slot = 0; slot < VIXMVPLY_AUDIO_SLOTS; ++slot)
        mark = mark * 0x100000001B3ull ^ uint64_t(vixMvPly_GetNumPcmSamples(core, slot, 1));
    return mark;
}

// Steps of one synchronous decode: as many as a decode thread would run in a movie frame's time,
// bounded.
constexpr int SynchronousSteps = 64;

void resetEasyPlayer(VideoPlayer* player)
{
    Lock::Locker hold(player->GetUploadLock());
    int32_t err = 0;
    player->GetEasyPlayer()->Reset(&err);
}

bool listed(const ArrayPOD<VideoPlayer*>& list, VideoPlayer* player)
{
    for (VideoPlayer* p : list)
        if (p == player) return true;
    return false;
}

void removeFrom(ArrayPOD<VideoPlayer*>* list, VideoPlayer* player)
{
    for (uint64_t i = 0; i < list->GetSize(); ++i)
        if ((*list)[i] == player)
        {
            list->RemoveAt(i);
            return;
        }
}

void readBufferInfos(const ArrayPOD<VideoPlayer*>& players, ArrayPOD<uint32_t>* out)
{
    out->Clear();
    for (VideoPlayer* p : players)
    {
        uint32_t v[3] = {0, 0, 0};
        p->GetReadBufferInfo(&v[0], &v[1], &v[2]);
        for (uint32_t x : v)
            out->PushBack(x);
    }
}

bool anyBuffering(const ArrayPOD<VideoPlayer*>& players)
{
    for (VideoPlayer* p : players)
    {
        uint32_t size = 0, held = 0, reload = 0;
        p->GetReadBufferInfo(&size, &held, &reload);
        if (held <= reload) return true;
    }
    return false;
}

} // namespace

bool VideoDecoder::isListed(VideoPlayer* player) const
{
    return listed(Players, player);
}

void VideoDecoder::removeListed(VideoPlayer* player)
{
    removeFrom(&Players, player);
}

void VideoDecoder::AddPlayer(VideoPlayer* player)
{
    // Listed once: a restart while still listed must not make the player stepped twice per pass.
    if (!isListed(player)) Players.PushBack(player);
}

void VideoDecoder::ResetPlayer(VideoPlayer* player)
{
    if (!isListed(player)) return;
    resetEasyPlayer(player);
    DecodePlayer(player);
}

bool VideoDecoder::IsRemoved(VideoPlayer* player)
{
    return !DecodePlayer(player);
}

bool VideoDecoder::DecodePlayer(VideoPlayer* player)
{
    if (!isListed(player)) return false;
    // Without a thread of its own the decoder steps until it has nothing more to do (a frame or the
    // sound buffers waiting for the clock), as a decode thread would between two movie frames: one
    // step a frame would decode slower than the stream's clock runs.
    for (int i = 0; i < SynchronousSteps; ++i)
    {
        const uint64_t before = progressMark(player);
        if (!stepPlayer(player))
        {
            removeListed(player);
            return false;
        }
        if (progressMark(player) == before) break;
    }
    return true;
}

void VideoDecoder::GetReadBufferInfos(ArrayPOD<uint32_t>* out)
{
    readBufferInfos(Players, out);
}

bool VideoDecoder::IsBuffering()
{
    return anyBuffering(Players);
}

void VideoDecoder::PauseAll(bool pause)
{
    if (AllPaused && pause) return;
    for (VideoPlayer* p : Players)
    {
        if (pause)
        {
            if (p->IsPaused())
            {
                if (!listed(HeldPlayers, p)) HeldPlayers.PushBack(p);
            }
            else
                p->Pause(true);
        }
        else if (listed(HeldPlayers, p))
            removeFrom(&HeldPlayers, p);
        else
            p->Pause(false);
    }
    AllPaused = pause;
}

ThreadedVideoDecoder::ThreadedVideoDecoder(MemoryHeap* heap, int32_t priority)
    : pHeap(heap ? heap : Memory::GetGlobalHeap()), Priority(priority)
{
}

ThreadedVideoDecoder::~ThreadedVideoDecoder()
{
    // Players hold references while listed, so the list is empty here; a thread that just emptied it
    // may still be on its way out.
    if (pThread) pThread->Wait();
}

void ThreadedVideoDecoder::AddPlayer(VideoPlayer* player)
{
    Lock::Locker hold(&ListLock);
    if (listed(Players, player)) return;
    if (!ThreadRunning)
    {
        // The previous thread has left the list for good: only its return is outstanding.
        if (pThread) pThread->Wait();
        pThread.Clear();
        Thread::CreateParams params;
        params.ThreadFunction = threadMain;
        params.UserData = this;
        params.StackSize = 0x10000;
        params.Processor = -1;
        params.InitialState = Thread::NotRunning;
        params.Priority = Priority;
        Thread* thread = new (pHeap) Thread(params);
        if (!thread) return;
        pThread.Adopt(thread);
        // Listed before the start so that the first pass finds it.
        Players.PushBack(player);
        ThreadRunning = true;
        if (!thread->Start(Thread::Running))
        {
            Players.RemoveAt(Players.GetSize() - 1);
            ThreadRunning = false;
            pThread.Clear();
            return;
        }
        thread->SetThreadName("Lodestone Video Decoder");
        ++ThreadStarts;
        return;
    }
    Players.PushBack(player);
}

void ThreadedVideoDecoder::ResetPlayer(VideoPlayer* player)
{
    Lock::Locker hold(&ListLock);
    if (listed(Players, player)) resetEasyPlayer(player);
}

bool ThreadedVideoDecoder::IsRemoved(VideoPlayer* player)
{
    Lock::Locker hold(&ListLock);
    return !listed(Players, player);
}

bool ThreadedVideoDecoder::DecodePlayer(VideoPlayer*)
{
    return false;
}

void ThreadedVideoDecoder::GetReadBufferInfos(ArrayPOD<uint32_t>* out)
{
    Lock::Locker hold(&ListLock);
    readBufferInfos(Players, out);
}

bool ThreadedVideoDecoder::IsBuffering()
{
    Lock::Locker hold(&ListLock);
    return anyBuffering(Players);
}

void ThreadedVideoDecoder::PauseAll(bool pause)
{
    Lock::Locker hold(&ListLock);
    VideoDecoder::PauseAll(pause);
}

int ThreadedVideoDecoder::threadMain(Thread*, void* data)
{
    static_cast<ThreadedVideoDecoder*>(data)->run();
    return 0;
}

void ThreadedVideoDecoder::run()
{
    ArrayPOD<VideoPlayer*> pass;
    ArrayPOD<VideoPlayer*> inactive;
    for (;;)
    {
        ListLock.DoLock();
        // One player (the common case) is stepped without copying the list.
        VideoPlayer* only = Players.GetSize() == 1 ? Players[0] : nullptr;
        pass.Clear();
        if (!only)
            for (VideoPlayer* p : Players)
                pass.PushBack(p);
        ListLock.Unlock();

        inactive.Clear();
        if (only)
        {
            if (!stepPlayer(only)) inactive.PushBack(only);
        }
        else
            for (VideoPlayer* p : pass)
                if (!stepPlayer(p)) inactive.PushBack(p);

        ListLock.DoLock();
        // By identity: the main thread may have added players since the copy.
        for (VideoPlayer* p : inactive)
            removeFrom(&Players, p);
        if (Players.GetSize() == 0)
        {
            // Decided under the lock: an AddPlayer after this sees no thread and starts one.
            ThreadRunning = false;
            void (*hook)(void*) = EndingHook;
            void* user = EndingHookUser;
            ListLock.Unlock();
            if (hook) hook(user);
            return;
        }
        ListLock.Unlock();
        Thread::MSleep(1);
    }
}

} // namespace Lodestone::Fx::Video
