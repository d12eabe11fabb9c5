/*
 * Runs one movie on the library's easy player and keeps the State that callers see. Init builds
 * the parts, Open starts header reading, and repeated Decode calls then step the library and carry
 * State on to Ready, through Starting to Playing, and through Seeking or Stopping to rest. Seek,
 * Stop and SetAudioTrack only record a target and reset the library; a later Decode completes the
 * change once the decoder has dropped the player. Library calls after Init are made under
 * UploadLock, which VideoImage::Update also takes on the render thread, while calls to the decoder
 * are made with that lock released. Atomic flags carry the news of painted frames and pauses
 * between the two threads.
 */
#include "fx/media/video/VideoPlayer.h"

#include "fx/media/video/VideoAllocatorVix.h"
#include "fx/media/video/VideoClock.h"
#include "fx/media/video/VideoDecoder.h"
#include "fx/media/video/VideoFileReader.h"
#include "fx/media/video/VideoImage.h"
#include "fx/media/video/VideoSound.h"
#include "fx/media/video/VideoState.h"
#include "kernel/Log.h"
#include "kernel/Thread.h"
#include "render/image/ImageSource.h"

#include <algorithm>
#include <cstring>

namespace Lodestone::Fx::Video
{

namespace
{

// Answers end rather than null when c is missing, so callers can subtract pointers without a
// further test. An empty range also gives end.
const char* findByte(const char* from, const char* end, char c)
{
    const void* hit = std::memchr(from, c, size_t(end - from));
    return hit ? static_cast<const char*>(hit) : end;
}

// Type is a flag turned round: the library's cue type 0 becomes 1 and any other type becomes 0. A
// cue without a name leaves out->Name as it was.
void convertCue(const VixMvCuePointInfo& cue, VideoCuePoint* out)
{
    out->Type = cue.CueType == 0 ? 1 : 0;
    if (cue.Name) out->Name.AssignString(cue.Name, cue.NameLength);
    out->Time = int32_t(cue.Time);
    ParseCueParameters(cue.Parameter, cue.ParameterLength, &out->Parameters);
}

// Frame pools come from the player's own heap, so they go with it like the library's other blocks.
// Frame pools go through the allocator and its cap, as every other block of the library: a header's
// picture size alone must not take the movie heap's memory.
void* allocatePool(void* user, uint32_t size)
{
    // user is the allocator that Init registered together with this callback.
    return vixHeapIf_AllocFix(static_cast<VideoAllocatorVix*>(user)->GetInterface(), size, "VideoFramePool",
                              64);
}

void freePool(void*, void* block)
{
    Memory::Free(block);
}

constexpr uint32_t UseUpdate = 16;
// These are the two formats VideoImage accepts; CreateTexture picks between them by whether the
// movie has an alpha stream.
constexpr uint32_t FormatYUV = 200;
constexpr uint32_t FormatYUVA = 201;

} // namespace

// Splits "name=value,name=value" and appends to out without clearing it. "a=1,b=2" gives (a, 1)
// and (b, 2); "a=1,b" gives (a, 1) and b with an empty value; a comma at the very end adds no
// empty pair. Null text adds nothing.
void ParseCueParameters(const char* text, uint32_t length, Array<VideoCueParameter>* out)
{
    if (!text) return;
    const char* at = text;
    const char* end = text + length;
    while (at < end)
    {
        VideoCueParameter pair;
        const char* equals = findByte(at, end, '=');
        // No equals sign in the rest: all of it is a name without a value, and nothing can follow.
        if (equals == end)
        {
            pair.Name.AssignString(at, size_t(end - at));
            out->PushBack(pair);
            return;
        }
        pair.Name.AssignString(at, size_t(equals - at));
        const char* comma = findByte(equals + 1, end, ',');
        // The minus one leaves out the equals sign. For "a=1,b=2" the comma is at offset 3 and the
        // equals sign at 1, so the value is 3 - 1 - 1 = 1 byte long.
        pair.Value.AssignString(equals + 1, size_t(comma - equals - 1));
        out->PushBack(pair);
        if (comma == end) return;
        at = comma + 1;
    }
}

// Creating the allocator may fail here; Init tests for it and answers false.
VideoPlayerVix::VideoPlayerVix(MemoryHeap* heap) : pHeap(heap ? heap : Memory::GetGlobalHeap())
{
    pAllocator = VideoAllocatorVix::Create(pHeap);
}

// The order matters. The decoder must let go of the player first, then the easy player is
// destroyed while the reader, timer, outputs and allocator whose interfaces it was given still
// exist, and only then do those go. An image from CreateTexture keeps a plain pointer to this
// player, so it has to be detached before this runs.
VideoPlayerVix::~VideoPlayerVix()
{
    StopDecoding();
    if (pEasyPlayer)
    {
        Lock::Locker hold(&UploadLock);
        int32_t err = 0;
        if (pOutputs[1]) pEasyPlayer->DetachSubAudioInterface(&err);
        if (pOutputs[2]) pEasyPlayer->DetachExtraAudioInterface(&err);
        pEasyPlayer->Destroy(&err);
        pEasyPlayer = nullptr;
    }
    pTimer.Clear();
    for (Ptr<VideoSoundOutput>& output : pOutputs)
        output.Clear();
    pReader.Clear();
    // Releases "_Vix_Video_Heap" with whatever the library left in it.
    VideoAllocatorVix::Destroy(pAllocator);
    pAllocator = nullptr;
    pLog.Clear();
    pDecoder.Clear();
}

// state may be null: the player then has no sound and makes its own decoder and a direct file
// reader. False means it cannot play; Open then does nothing, because there is no easy player.
bool VideoPlayerVix::Init(VideoState* state, FileOpener* opener, Log* log)
{
    pLog.SetPtr(log);
    if (!pAllocator) return false;
    // A tick source given earlier through SetTickSource wins over the one from the state.
    if (state && !pTicks) pTicks.SetPtr(state->GetTickSource());

    // Slot 0 is the main output, 1 the sub audio and 2 the extra audio. A slot stays null when no
    // sound could be made for it, and later code tests each slot before use.
    if (VideoSoundSystem* sounds = state ? state->GetSoundSystem() : nullptr)
        for (Ptr<VideoSoundOutput>& output : pOutputs)
        {
            Ptr<VideoSound> sound;
            sound.Adopt(sounds->CreateSound());
            if (sound) output.Adopt(new (pHeap) VideoSoundOutput(sound.GetPtr()));
        }

    if (state && state->GetDecoder())
        pDecoder.SetPtr(state->GetDecoder());
    else
        pDecoder.Adopt(new (pHeap) VideoDecoder());

    if (state && state->GetReaderFactory())
        pReader.Adopt(state->GetReaderFactory()->CreateReader());
    else
    {
        Ptr<VideoReaderFactory> factory;
        factory.Adopt(new (pHeap) DirectVideoReaderFactory(pHeap, opener));
        if (factory) pReader.Adopt(factory->CreateReader());
    }

    Ptr<VideoSyncObject> clock;
    clock.Adopt(new (pHeap) VideoClock(pTicks.GetPtr()));
    if (clock) pTimer.Adopt(new (pHeap) VideoTimerVix(clock.GetPtr()));
    // Outputs are not tested here because a movie may play silently; the other three are required.
    if (!pDecoder || !pReader || !pTimer) return false;

    int32_t err = 0;
    pEasyPlayer =
        VixMvEasyPlayer::Create(pAllocator->GetInterface(), pReader->GetInterface(), pTimer->GetInterface(),
                                pOutputs[0] ? pOutputs[0]->GetInterface() : nullptr, &err);
    if (!pEasyPlayer) return false;
    // The library refuses to play without a frame-pool source.
    pEasyPlayer->SetFramePoolWorkCallback(allocatePool, freePool, pAllocator);
    pEasyPlayer->SetMasterTimer(1, &err);
    State = VideoPlayer_Idle;
    return true;
}

// Affects Now and clocks made from here on. A VideoClock that already exists was built with the
// earlier source and is not touched.
void VideoPlayerVix::SetTickSource(VideoTickSource* ticks)
{
    pTicks.SetPtr(ticks);
}

// Microseconds from the tick source. OpenTime and HeaderTimeout use the same unit.
uint64_t VideoPlayerVix::Now() const
{
    VideoTickSource* ticks = pTicks ? pTicks.GetPtr() : VideoTickSource::GetDefault();
    const uint64_t frequency = ticks->GetFrequency();
    // The product needs 128 bits: with a counter of 1 GHz, ticks times 1000000 would pass 64 bits
    // after about five hours. A frequency of 0 is taken as 1 to avoid dividing by zero.
    return uint64_t((unsigned __int128)ticks->GetTicks() * 1000000u / (frequency ? frequency : 1));
}

// Brings any frame number into the movie: with 100 frames, 130 becomes 30 and 100 becomes 0.
uint32_t VideoPlayerVix::Wrap(uint32_t frame) const
{
    // A movie without frames has only position 0.
    const int32_t total = MovieInfo.Video.TotalFrames;
    return total > 0 ? frame % uint32_t(total) : 0;
}

// Puts the per-movie state back to its start before a file is prepared. The player must already be
// off the decoder, so both callers run StopDecoding first. Loop and HeaderTimeout are settings of
// the player and survive.
void VideoPlayerVix::BeginOpen()
{
    int32_t err = 0;
    {
        Lock::Locker hold(&UploadLock);
        // Cue points stay off until GetVideoInfo is called for the new movie, which installs the
        // callback again.
        pEasyPlayer->SetCuePointCallback(nullptr, nullptr, &err);
        FrameInfo = VixMvFrameInfo{};
    }
    PendingCues.Clear();
    FinalState = VideoPlayer_Stopped;
    Paused.store(false, std::memory_order_release);
    CurrentFrame = 0;
    SeekFrame = 0;
    State = VideoPlayer_Opening;
    UpdateRequested = false;
    SubtitleChannel = -1;
    MovieInfo = VixMvStreamingParameters{};
}

// Blocks until the previous movie is let go, then starts reading the header. Errors are not
// reported here: Decode finds them in the library's status and moves State towards
// VideoPlayer_NotFound.
void VideoPlayerVix::Open(const char* path)
{
    if (!pEasyPlayer) return;
    StopDecoding();
    BeginOpen();
    int32_t err = 0;
    {
        Lock::Locker hold(&UploadLock);
        pEasyPlayer->SetFile(path, &err);
        pEasyPlayer->Prepare(&err);
    }
    // Listed only after Prepare, so the decoder does not meet a player that is still stopped.
    pDecoder->AddPlayer(this);
    {
        Lock::Locker hold(&UploadLock);
        // The main output was handed over when the easy player was created; only the sub and extra
        // outputs are attached per open.
        if (pOutputs[1]) pEasyPlayer->AttachSubAudioInterface(pOutputs[1]->GetInterface(), &err);
        if (pOutputs[2]) pEasyPlayer->AttachExtraAudioInterface(pOutputs[2]->GetInterface(), &err);
    }
    // Start of the header timeout that Decode checks.
    OpenTime = Now();
}

// Fills info only from Ready to Seeking; in other states it is left untouched. Like the other
// range tests on State, this relies on the order of the enumerators. Calling it also switches on
// cue point delivery.
void VideoPlayerVix::GetVideoInfo(VideoInfo* info)
{
    if (State < VideoPlayer_Ready || State > VideoPlayer_Seeking || !info) return;
    const VixMvStreamingParameters& m = MovieInfo;
    info->Width = m.Video.Width;
    info->Height = m.Video.Height;
    info->FrameRateX1000 = m.Video.FrameRateX1000;
    // Audio carries the sampling rate of the first track, with 0 for a movie without sound.
    info->Audio = m.NumAudioStreams > 0 ? m.AudioTracks[0].SamplingRate : 0;
    info->TotalFrames = m.Video.TotalFrames;
    int32_t err = 0;
    Lock::Locker hold(&UploadLock);
    // The two lists are filled only when empty, so asking again with the same info adds no
    // duplicates.
    if (info->CuePoints.GetSize() == 0)
        if (const VixMvCuePointTable* table = pEasyPlayer->GetCuePointInfo(&err))
            for (int32_t i = 0; i < table->Count && table->Records; ++i)
            {
                VideoCuePoint cue;
                convertCue(table->Records[i], &cue);
                info->CuePoints.PushBack(cue);
            }
    info->SubtitleChannels = m.NumSubtitleChannels;
    info->MaxSubtitleSize = m.MaxSubtitleSize;
    if (info->AudioTracks.GetSize() == 0 && m.NumAudioStreams > 0)
        for (int32_t i = 0; i < VIXMVPLY_MAX_AUDIO_TRACKS; ++i)
        {
            // Unused slots have no channels and are skipped, but each entry keeps its slot number:
            // tracks in slots 0 and 2 are listed as 0 and 2, not 0 and 1.
            const VixMvAudioTrackParameters& t = m.AudioTracks[i];
            if (t.NumChannels != 0)
                info->AudioTracks.PushBack({i, t.SamplingRate, t.NumChannels, t.TotalSamples});
        }
    pEasyPlayer->SetCuePointCallback(OnCuePoint, this, &err);
}

// Works from Ready only. State stays at Starting until Decode sees that the render side has copied
// a frame, and becomes Playing then.
void VideoPlayerVix::Play()
{
    if (State != VideoPlayer_Ready) return;
    int32_t err = 0;
    {
        Lock::Locker hold(&UploadLock);
        // SeekFrame is 0 after an open, or the position left by Seek or SetAudioTrack.
        pEasyPlayer->SetSeekPosition(int32_t(SeekFrame), &err);
        pEasyPlayer->SetSubtitleChannel(SubtitleChannel, &err);
        pEasyPlayer->Loop(Loop ? 1 : 0, &err);
        pEasyPlayer->Start(&err);
    }
    State = VideoPlayer_Starting;
}

// An active player is only reset here; Decode restarts it at SeekFrame once the decoder has
// dropped it. A stopped player is already off the decoder and can start at once. In other states
// the call is ignored, so a second seek during a running one has no effect.
void VideoPlayerVix::Seek(uint32_t frame)
{
    if (State == VideoPlayer_Ready || State == VideoPlayer_Starting || State == VideoPlayer_Playing)
    {
        SeekFrame = Wrap(frame);
        State = VideoPlayer_Seeking;
        Lock::Locker hold(&UploadLock);
        int32_t err = 0;
        pEasyPlayer->Reset(&err);
    }
    else if (State == VideoPlayer_Stopped)
    {
        SeekFrame = Wrap(frame);
        State = VideoPlayer_Ready;
        // Started before it is listed: a stopped easy player listed first could be dropped by the decoder
        // thread before the start and never be stepped again.
        Play();
        pDecoder->AddPlayer(this);
    }
}

// Answers the channel now in use, or the current State when the request is refused. With two
// channels, 0 and 1 are accepted and 2 is refused; every negative number means off and is stored
// as -1.
int32_t VideoPlayerVix::SetSubtitleChannel(int32_t channel)
{
    if (State < VideoPlayer_Ready || State > VideoPlayer_Playing || channel >= MovieInfo.NumSubtitleChannels)
        return State;
    if (channel == SubtitleChannel) return channel;
    if (channel < 0)
    {
        if (SubtitleChannel == -1) return -1;
        channel = -1;
    }
    SubtitleChannel = channel;
    Lock::Locker hold(&UploadLock);
    int32_t err = 0;
    pEasyPlayer->SetSubtitleChannel(channel, &err);
    return channel;
}

uint32_t VideoPlayerVix::GetPosition()
{
    if (State == VideoPlayer_Stopped || State == VideoPlayer_Idle || MovieInfo.NumVideoStreams <= 0) return 0;
    return Wrap(CurrentFrame);
}

// The player does not keep the image it returns. The size and format come from the header, which
// is why a state of at least Ready is needed.
VideoImage* VideoPlayerVix::CreateTexture(Render::TextureManager* manager)
{
    if (State < VideoPlayer_Ready || State > VideoPlayer_Seeking || !manager) return nullptr;
    // Makes the first upload paint black instead of taking a frame, and makes Pause defer itself
    // until that upload has run.
    ImageNew.store(true, std::memory_order_release);
    return new (pHeap) VideoImage(manager, Alpha ? FormatYUVA : FormatYUV, uint32_t(TextureWidth),
                                  uint32_t(TextureHeight), UseUpdate, this);
}

// Asks for one new picture and returns what the library reports for the subtitle due now, or 0
// when there is no buffer, no channel is chosen or the movie is not running.
uint32_t VideoPlayerVix::UpdateFrame(VideoImage* image, char* buffer, uint32_t size)
{
    if (State < VideoPlayer_Ready || State > VideoPlayer_Stopping || !image) return 0;
    UpdateRequested = true;
    // Cleared before the update is queued: the other way round, a quick upload could set the flag
    // and have it wiped here, and Decode would miss the frame.
    FramePresented.store(false, std::memory_order_release);
    image->QueueUpdate();
    if (!buffer || size == 0 || MovieInfo.NumSubtitleChannels <= 0 || SubtitleChannel < 0) return 0;
    if (!((State == VideoPlayer_Playing && !IsPaused()) || State == VideoPlayer_Seeking)) return 0;
    Lock::Locker hold(&UploadLock);
    int32_t err = 0;
    return pEasyPlayer->GetSubtitleOnTime(buffer, size, &err);
}

// Only begins the failure. State stays at Stopping until the decoder has dropped the player, and
// Decode then replaces it with FinalState.
void VideoPlayerVix::FailTo(int32_t finalState)
{
    State = VideoPlayer_Stopping;
    FinalState = finalState;
    pDecoder->ResetPlayer(this);
}

// Second half of a seek, called by Decode after the decoder has dropped the player. As in Seek,
// the start comes before the listing.
void VideoPlayerVix::RestartAfterSeek()
{
    int32_t err = 0;
    {
        Lock::Locker hold(&UploadLock);
        // Lifts the library's pause so that the target frame can come out. The Paused flag is not
        // changed, and Decode applies it again when that frame has been shown.
        pEasyPlayer->Pause(0, &err);
        pEasyPlayer->SetSeekPosition(int32_t(SeekFrame), &err);
        pEasyPlayer->Loop(Loop ? 1 : 0, &err);
        pEasyPlayer->SetSubtitleChannel(SubtitleChannel, &err);
        pEasyPlayer->Start(&err);
    }
    pDecoder->AddPlayer(this);
    State = VideoPlayer_Starting;
}

// One step of the player, to be called regularly. While opening it only looks for the header;
// afterwards it steps the library, settles stops and seeks, notes presented frames and passes on a
// requested decode.
void VideoPlayerVix::Decode()
{
    if (State < VideoPlayer_Opening || State > VideoPlayer_Stopping || !pEasyPlayer) return;
    int32_t err = 0;
    if (State == VideoPlayer_Opening)
    {
        {
            Lock::Locker hold(&UploadLock);
            pEasyPlayer->ExecuteDecode(&err);
        }
        pDecoder->DecodePlayer(this);
        int32_t got, status;
        {
            Lock::Locker hold(&UploadLock);
            got = pEasyPlayer->GetMovieInfo(&MovieInfo, &err);
            status = pEasyPlayer->GetStatus(&err);
        }
        if (got)
        {
            // The sizes are signed, and a negative one is raised to 0 first: cast directly, -1
            // would become 18446744073709551615.
            if (MovieInfo.Playable && MovieInfo.NumVideoStreams > 0 &&
                !Render::IsWithinPixelBudget(uint64_t(std::max(MovieInfo.Video.Width, 0)),
                                             uint64_t(std::max(MovieInfo.Video.Height, 0))))
            {
                // A picture no image may have: its pools and texture are never made.
                FailTo(VideoPlayer_Error);
                if (pLog) pLog->LogMessageById(LogMessageId::Error, "Video picture size is too large.\n");
            }
            else if (MovieInfo.Playable && MovieInfo.NumVideoStreams > 0)
            {
                // Size and alpha are stored before State becomes Ready, since CreateTexture uses
                // them from then on.
                TextureWidth = MovieInfo.Video.Width;
                TextureHeight = MovieInfo.Video.Height;
                Alpha = MovieInfo.NumAlphaStreams > 0;
                State = VideoPlayer_Ready;
            }
            else
                FailTo(VideoPlayer_NotFound);
        }
        else if (HeaderTimeout && Now() - OpenTime > HeaderTimeout)
        {
            // A timeout of 0 waits without limit. With 5 seconds the limit is 5000000
            // microseconds, and the first Decode call beyond it without a header ends here.
            FailTo(VideoPlayer_Error);
            if (pLog)
                pLog->LogMessageById(LogMessageId::Error,
                                     "Decode VXM header timeout. Video file could be broken.\n");
        }
        else if (status == VixMvEasyPlayer::Error)
            FailTo(VideoPlayer_NotFound);
        return;
    }

    int32_t status;
    {
        Lock::Locker hold(&UploadLock);
        pEasyPlayer->Update(&err);
        pEasyPlayer->ExecuteDecode(&err);
        status = pEasyPlayer->GetStatus(&err);
    }
    if (status == VixMvEasyPlayer::Stopped || status == VixMvEasyPlayer::PlayEnd)
    {
        // The library has stopped, but the decoder may still list the player. State is kept and
        // the next call looks again, because a restart would list the player a second time.
        if (!pDecoder->IsRemoved(this)) return;
        const int32_t total = MovieInfo.Video.TotalFrames;
        // An asked-for stop or failure ends in its FinalState. A seek restarts if its target lies
        // in the movie, such as frame 30 of 100; with no frames it ends as Stopped, as does a
        // movie that simply played out.
        if (State == VideoPlayer_Stopping)
            State = FinalState;
        else if (State == VideoPlayer_Seeking && total > 0 && SeekFrame < uint32_t(total))
            RestartAfterSeek();
        else
            State = VideoPlayer_Stopped;
        return;
    }
    if (status == VixMvEasyPlayer::Error)
    {
        // A failure already marked as NotFound keeps that reason; any other end is turned into
        // Error.
        if (FinalState != VideoPlayer_NotFound) FinalState = VideoPlayer_Error;
        State = VideoPlayer_Stopping;
        pDecoder->ResetPlayer(this);
        if (pDecoder->IsRemoved(this))
        {
            State = FinalState;
            return;
        }
    }
    // VideoImage::Update sets this flag after copying a frame; the acquire here pairs with its
    // release.
    if (FramePresented.load(std::memory_order_acquire))
    {
        Lock::Locker hold(&UploadLock);
        // The first frame after a start or a seek: the position and the clock are set to the frame
        // playback was started at, and a pause held over from before the seek is put back.
        if (State == VideoPlayer_Starting)
        {
            CurrentFrame = SeekFrame;
            pEasyPlayer->Pause(IsPaused() ? 1 : 0, &err);
            State = VideoPlayer_Playing;
            if (VideoSyncObject* clock = pTimer->GetClock()) clock->SetFrame(int32_t(SeekFrame));
        }
        // A negative number means that no frame position is known, so the last one stands.
        if (FrameInfo.FrameNumber >= 0) CurrentFrame = uint32_t(FrameInfo.FrameNumber);
    }
    // One decode for each Decode call that follows an UpdateFrame request, however many requests
    // came in between.
    if (UpdateRequested)
    {
        pDecoder->DecodePlayer(this);
        UpdateRequested = false;
    }
}

// Returns without waiting; later Decode calls finish the stop. The end state is Idle, not Stopped,
// so a Seek afterwards does not revive the movie as it does after a normal end.
void VideoPlayerVix::Stop()
{
    if (State < VideoPlayer_Opening || State > VideoPlayer_Seeking) return;
    State = VideoPlayer_Stopping;
    FinalState = VideoPlayer_Idle;
    Lock::Locker hold(&UploadLock);
    int32_t err = 0;
    pEasyPlayer->Reset(&err);
}

void VideoPlayerVix::Pause(bool pause)
{
    // Until the new texture has had its black upload, the wish is only stored. VideoImage::Update
    // applies it after the first real frame is copied, so a movie paused at the start shows a
    // picture instead of black.
    if (ImageNew.load(std::memory_order_acquire))
    {
        DeferredPause.store(pause, std::memory_order_release);
        return;
    }
    if (State < VideoPlayer_Ready || State > VideoPlayer_Seeking) return;
    Lock::Locker hold(&UploadLock);
    Paused.store(pause, std::memory_order_release);
    int32_t err = 0;
    pEasyPlayer->Pause(pause ? 1 : 0, &err);
}

// Waits until the decoder no longer lists the player. It calls Decode itself, since the library
// must be stepped to reach its stop, and sleeps a millisecond between tries. State may still be
// Stopping on return; callers that go on set it anew through BeginOpen.
void VideoPlayerVix::StopDecoding()
{
    if (State < VideoPlayer_Opening || State > VideoPlayer_Stopping || !pEasyPlayer) return;
    // Nothing may restart or re-list the player while it is let go (a seek's restart would).
    State = VideoPlayer_Stopping;
    FinalState = VideoPlayer_Stopped;
    pDecoder->ResetPlayer(this);
    while (!pDecoder->IsRemoved(this))
    {
        Decode();
        Thread::MSleep(1);
    }
}

// With a movie open, changing the clock means preparing the same file again: the movie goes back
// to Opening at frame 0 and needs Play once more. Otherwise only the clock is exchanged. A null
// clock asks for a VideoClock of the player's own.
void VideoPlayerVix::SetSyncObject(VideoSyncObject* clock)
{
    if (!pEasyPlayer) return;
    int32_t err = 0;
    if (State >= VideoPlayer_Opening && State <= VideoPlayer_Stopping)
    {
        StopDecoding();
        BeginOpen();
        Ptr<VideoSyncObject> next(clock);
        if (!next) next.Adopt(new (pHeap) VideoClock(pTicks.GetPtr()));
        pTimer->SetClock(next.GetPtr());
        {
            Lock::Locker hold(&UploadLock);
            pEasyPlayer->SetMasterTimer(1, &err);
            pEasyPlayer->Prepare(&err);
        }
        pDecoder->AddPlayer(this);
        OpenTime = Now();
        return;
    }
    // Without an open movie there is work only for a different clock, or for null when the timer
    // has none. Passing the present clock, or null while one is set, changes nothing.
    if (clock && clock != pTimer->GetClock())
        pTimer->SetClock(clock);
    else if (!clock && !pTimer->GetClock())
    {
        Ptr<VideoSyncObject> fresh;
        fresh.Adopt(new (pHeap) VideoClock(pTicks.GetPtr()));
        pTimer->SetClock(fresh.GetPtr());
    }
    else
        return;
    Lock::Locker hold(&UploadLock);
    pEasyPlayer->SetMasterTimer(1, &err);
}

// Appends the waiting cues to out and forgets them, so each is handed over once.
void VideoPlayerVix::GetCuePoints(Array<VideoCuePoint>* out)
{
    if (!out || PendingCues.GetSize() == 0) return;
    for (const VideoCuePoint& cue : PendingCues)
        out->PushBack(cue);
    PendingCues.Clear();
}

// In Ready the track is set and Play later starts from the stored frame. In Starting or Playing
// the change runs as a seek to the current frame, so the state returned is Seeking.
int32_t VideoPlayerVix::SetAudioTrack(int32_t track)
{
    if (State < VideoPlayer_Ready || State > VideoPlayer_Playing) return State;
    Lock::Locker hold(&UploadLock);
    int32_t err = 0;
    pEasyPlayer->SetAudioTrack(track, &err);
    SeekFrame = Wrap(CurrentFrame);
    if (State != VideoPlayer_Ready)
    {
        // Playback restarts at the current frame with the new track.
        State = VideoPlayer_Seeking;
        pEasyPlayer->Reset(&err);
    }
    return State;
}

// Takes effect only between the header and Play, and only if the sub output exists. The return
// value is the state whether or not the track was set; the extra and voice setters answer the same
// way.
int32_t VideoPlayerVix::SetSubAudioTrack(int32_t track)
{
    if (State == VideoPlayer_Ready && pOutputs[1])
    {
        Lock::Locker hold(&UploadLock);
        int32_t err = 0;
        pEasyPlayer->SetSubAudioTrack(track, &err);
    }
    return State;
}

int32_t VideoPlayerVix::SetExtraAudioTrack(int32_t track)
{
    if (State == VideoPlayer_Ready && pOutputs[2])
    {
        Lock::Locker hold(&UploadLock);
        int32_t err = 0;
        pEasyPlayer->SetExtraAudioTrack(track, &err);
    }
    return State;
}

int32_t VideoPlayerVix::SetVoiceTrack(int32_t track)
{
    if (State == VideoPlayer_Ready)
    {
        Lock::Locker hold(&UploadLock);
        int32_t err = 0;
        pEasyPlayer->SetVoiceTrack(track, &err);
    }
    return State;
}

// The wish is remembered in any state, as Play and RestartAfterSeek pass it to the library again;
// only from Ready to Playing does it also reach the library now.
void VideoPlayerVix::SetLoopFlag(bool loop)
{
    Loop = loop;
    if (State < VideoPlayer_Ready || State > VideoPlayer_Playing) return;
    Lock::Locker hold(&UploadLock);
    int32_t err = 0;
    pEasyPlayer->Loop(loop ? 1 : 0, &err);
}

// Like the two setters after it, this needs a successful Init but no particular state. Without an
// easy player the value is dropped, not remembered.
void VideoPlayerVix::SetBufferTime(float seconds)
{
    if (!pEasyPlayer) return;
    Lock::Locker hold(&UploadLock);
    int32_t err = 0;
    pEasyPlayer->SetBufferingTime(seconds, &err);
}

void VideoPlayerVix::SetNumberOfFramePools(int32_t count)
{
    if (!pEasyPlayer) return;
    Lock::Locker hold(&UploadLock);
    int32_t err = 0;
    pEasyPlayer->SetNumberOfFramePools(count, &err);
}

void VideoPlayerVix::SetReloadThresholdTime(float seconds)
{
    if (!pEasyPlayer) return;
    Lock::Locker hold(&UploadLock);
    int32_t err = 0;
    pEasyPlayer->SetReloadThresholdTime(seconds, &err);
}

// Without an easy player the three values are 0. Any of the pointers may be null.
void VideoPlayerVix::GetReadBufferInfo(uint32_t* bufferSize, uint32_t* dataHeld, uint32_t* reloadLevel)
{
    VixMvBufferingStatus status{};
    if (pEasyPlayer)
    {
        Lock::Locker hold(&UploadLock);
        int32_t err = 0;
        pEasyPlayer->GetBufferingStatus(&status, &err);
    }
    if (bufferSize) *bufferSize = status.BufferSize;
    if (dataHeld) *dataHeld = status.DataAmount;
    if (reloadLevel) *reloadLevel = status.ReloadSize;
}

void VideoPlayerVix::SetDecodeHeaderTimeout(float seconds)
{
    // Written as a negated test so that NaN, like zero and negative values, switches the timeout
    // off.
    if (!(seconds > 0))
    {
        HeaderTimeout = 0;
        return;
    }
    // Saturates: converting a value beyond 64 bits would be undefined.
    const double micro = double(seconds) * 1e6;
    // 2.5 seconds gives 2500000. As a double the literal is 2 to the power 64, the first value
    // that no longer fits, and infinity is caught by the same test.
    HeaderTimeout = micro >= 18446744073709551615.0 ? UINT64_MAX : uint64_t(micro);
}

// kind is the output slot, 0 to 2; a kind outside that range or a slot without sound gives null.
VideoSoundChannel* VideoPlayerVix::GetSoundChannel(int32_t kind)
{
    if (kind < 0 || kind > 2 || !pOutputs[kind]) return nullptr;
    return pOutputs[kind]->GetChannel();
}

void VideoPlayerVix::SetSpatialInfo(const void* info)
{
    for (Ptr<VideoSoundOutput>& output : pOutputs)
        if (output)
            if (VideoSoundChannel* channel = output->GetChannel()) channel->SetSpatialInfo(info);
}

// user is the player, as registered by GetVideoInfo. Cues are only queued here and wait for
// GetCuePoints.
void VideoPlayerVix::OnCuePoint(VixMvEasyPlayer*, const VixMvCuePointInfo* cue, void* user)
{
    if (!cue || !user) return;
    VideoCuePoint converted;
    convertCue(*cue, &converted);
    static_cast<VideoPlayerVix*>(user)->PendingCues.PushBack(converted);
}

} // namespace Lodestone::Fx::Video
