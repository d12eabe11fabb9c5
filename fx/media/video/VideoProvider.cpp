/*
 * Play resolves the path, makes the player on first use and opens the file; after that, progress
 * is found by polling, as each Advance runs one Step that reads the player's state and reports
 * what it finds. A Step that has not been cut short ends by updating the frame and subtitle and
 * marking the attached characters for redraw. Listener calls can re-enter Play, Seek or Close, so
 * code following a report must check that the step still goes on before it touches the player or
 * the arrays. Generation, CloseRequested and InAdvance carry that check between the step and the
 * re-entrant calls.
 */
#include "fx/media/video/VideoProvider.h"

#include "fx/as3/classes/NumberConversions.h"
#include "fx/core/DisplayObjContainer.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/Sprite.h"
#include "fx/load/LoadStates.h"
#include "fx/media/video/VideoCharacter.h"
#include "fx/media/video/VideoClock.h"
#include "fx/media/video/VideoImage.h"
#include "fx/media/video/VideoSound.h"
#include "fx/media/video/VideoState.h"
#include "kernel/Log.h"
#include "kernel/MemoryHeap.h"
#include "render/TextureManager.h"
#include "render/tree/TreeNode.h"

#include <array>
#include <cstring>

namespace Lodestone::Fx::Video
{

namespace
{

// Indexed by StatusKind, so the order must match the enum. The assertion below catches a changed
// count but not two swapped entries.
constexpr std::array<const char*, 6> StatusCodes = {
    "NetStream.Play.Start",          "NetStream.Play.Stop",        "NetStream.Seek.Notify",
    "NetStream.Play.StreamNotFound", "NetStream.Seek.InvalidTime", "NetStream.Play.InternalError",
};
static_assert(StatusCodes.size() == VideoProviderNetStream::Status_InternalError + 1);

bool IsSprite(const DisplayObjectBase* object)
{
    return object && (object->Flags & DisplayObjectBase::Flag_Sprite);
}

// Level 0 when it is a sprite; under a stage, the first sprite it holds (the main timeline).
Sprite* RootSpriteOf(MovieImpl* movie)
{
    InteractiveObject* level0 = movie ? movie->MainMovie : nullptr;
    if (!level0) return nullptr;
    if (IsSprite(level0)) return static_cast<Sprite*>(level0);
    if (!(level0->Flags & DisplayObjectBase::Flag_Container)) return nullptr;
    DisplayList& list = static_cast<DisplayObjContainer*>(level0)->GetDisplayList();
    for (uint32_t i = 0; i < list.GetCount(); ++i)
        if (DisplayObject* child = list.GetDisplayObject(i); IsSprite(child)) return static_cast<Sprite*>(child);
    return nullptr;
}

// Kind uses the numbering of the player's GetSoundChannel; every value other than 0 and 1 reads
// the third volume.
float RealVolume(const Sprite* sprite, int32_t kind)
{
    switch (kind)
    {
    case 0:
        return sprite->GetRealSoundVolume();
    case 1:
        return sprite->GetRealSoundVolume2();
    default:
        return sprite->GetRealSoundVolume3();
    }
}

// Appends without clearing the target, so the result equals the source only when the target starts
// empty.
void CopyCuePoints(const Array<VideoCuePoint>& from, Array<VideoCuePoint>* to)
{
    for (const VideoCuePoint& cue : from)
        to->PushBack(cue);
}

// Handlers get copies: one may play the stream again, which empties the provider's arrays.
void CopyInfo(const VideoInfo& from, VideoInfo* to)
{
    to->Width = from.Width;
    to->Height = from.Height;
    to->FrameRateX1000 = from.FrameRateX1000;
    to->Audio = from.Audio;
    to->TotalFrames = from.TotalFrames;
    CopyCuePoints(from.CuePoints, &to->CuePoints);
    to->SubtitleChannels = from.SubtitleChannels;
    to->MaxSubtitleSize = from.MaxSubtitleSize;
    for (const VideoAudioTrackInfo& track : from.AudioTracks)
        to->AudioTracks.PushBack(track);
}

} // namespace

const char* VideoProviderNetStream::GetStatusCode(int32_t kind)
{
    // The negative test comes first because the cast would turn -1 into a huge index. Kind 6, one
    // past the last code, also gets the fallback text.
    if (kind < 0 || size_t(kind) >= StatusCodes.size()) return "NetStream.Unknown";
    return StatusCodes[size_t(kind)];
}

VideoProviderNetStream::VideoProviderNetStream(VideoProviderListener* listener) : pListener(listener) {}

VideoProviderNetStream::~VideoProviderNetStream()
{
    CloseNow();
}

// ---- the movie's step --------------------------------------------------------------------------------

void VideoProviderNetStream::Advance()
{
    // The InAdvance test makes an Advance called from a handler do nothing, so steps never nest.
    if (!pPlayer || InAdvance) return;
    // Handlers run inside the step: they may drop the last outside reference to this provider or
    // close it, so the step holds both the provider and its player.
    Ptr<VideoProviderNetStream> self(this);
    Ptr<VideoPlayerVix> player = pPlayer;
    InAdvance = true;
    // Handlers are noticed by comparing against this snapshot. If it is 4 and a handler closes and
    // then plays, Play runs the waiting close (5) and moves on itself (6); CloseRequested is false
    // again by then, but 6 differs from 4 and the step still ends.
    StepGeneration = Generation;
    Step(player.GetPtr());
    InAdvance = false;
    if (CloseRequested) CloseNow();
}

bool VideoProviderNetStream::StepGoesOn() const
{
    return !CloseRequested && Generation == StepGeneration;
}

// The answer is computed after the listener returns, because the call itself may have closed or
// replaced the stream. A false answer means the caller must return without using the player again.
bool VideoProviderNetStream::Report(int32_t kind, bool error)
{
    if (pListener) pListener->OnStatus(String(GetStatusCode(kind)), String(error ? "error" : "status"));
    return StepGoesOn();
}

void VideoProviderNetStream::Step(VideoPlayerVix* player)
{
    // Sampled before Decode, so the Playing case below judges by what the player answered when the
    // step began.
    FramePresented = player->IsFramePresented();
    player->Decode();
    // One snapshot serves the whole step. The cue-point test further down therefore still sees
    // Ready after the Ready case has called the player's Play.
    const int32_t status = player->GetStatus();
    switch (status)
    {
    case VideoPlayer_Ready:
        // The image is made only in this state. Play releases the old one, so each opened file
        // gets a new image when its header is read.
        if (!pImage) pImage.Adopt(player->CreateTexture(pTextureManager.GetPtr()));
        if (!InfoRead)
        {
            // Without a texture manager there is no image, but the metadata and cue points still
            // reach the script.
            InfoRead = true;
            // The interval set from the rate is nine tenths of a frame: 30000 gives 1000 / 30000 *
            // 0.9 = 0.03 seconds, against about 0.083 for the default.
            player->GetVideoInfo(&Info);
            // A rate of 0 keeps the default hint.
            if (Info.FrameRateX1000 != 0) FrameInterval = 1000.0f / float(Info.FrameRateX1000) * 0.9f;
        }
        // A seek asked while the header was still being read was only remembered in SeekTime. It
        // is applied here because FrameAt needs the rate that was just read. NaN fails the
        // comparison and leaves the start position alone.
        if (SeekTime > 0.0f) player->Seek(FrameAt(SeekTime));
        // Done before the player's Play below, so the channels already carry the sprite's volumes
        // when playback starts.
        TieSoundChannels();
        RefreshCharacters();
        // Reported before playback is started. Returning on false keeps the Play call below from
        // reaching a player that the handler has closed or opened on another file.
        if (!Report(Status_PlayStart, false)) return;
        if (pListener)
        {
            VideoInfo info;
            CopyInfo(Info, &info);
            pListener->OnMetaData(info);
            if (!StepGoesOn()) return;
        }
        player->Play();
        break;
    case VideoPlayer_Playing:
        // A seek counts as done once a frame has been presented while playing, not when it is
        // requested.
        if (!SeekNotified && FramePresented)
        {
            // Set before the report: a handler that seeks again clears the flag, and setting it
            // afterwards would lose the notice for that second seek.
            SeekNotified = true;
            if (!Report(Status_SeekNotify, false)) return;
        }
        break;
    case VideoPlayer_Stopped:
    case VideoPlayer_Idle:
        // A seek still unreported when playback has ended never showed a frame, so it is answered
        // as an invalid time before the stop is reported.
        if (!SeekNotified)
        {
            SeekNotified = true;
            if (!Report(Status_SeekInvalidTime, true)) return;
        }
        // No flag limits this report; every step that finds the player in these two states sends
        // it. IsActive answers false in both.
        if (!Report(Status_PlayStop, false)) return;
        break;
    case VideoPlayer_NotFound:
        if (!NotFoundReported)
        {
            // Limits the report to one per Play, which clears the flag again.
            NotFoundReported = true;
            if (!Report(Status_StreamNotFound, true)) return;
        }
        break;
    case VideoPlayer_Error:
        if (!Report(Status_InternalError, true)) return;
        break;
    default:
        break;
    }
    if ((status == VideoPlayer_Ready || status == VideoPlayer_Playing) && !ReportCuePoints(player)) return;
    if (!UpdateFrameAndSubtitle(player)) return;
    RedrawCharacters();
}

bool VideoProviderNetStream::ReportCuePoints(VideoPlayerVix* player)
{
    // Emptied first so that cues from an earlier step are not delivered twice.
    PendingCues.Clear();
    player->GetCuePoints(&PendingCues);
    for (uint64_t i = 0; i < PendingCues.GetSize(); ++i)
    {
        // Tested again in each round because a handler may clear the listener while cues are still
        // waiting.
        if (!pListener) continue;
        // Each call gets its own copy: a handler that plays again empties the pending list.
        const VideoCuePoint cue(PendingCues[i]);
        pListener->OnCuePoint(cue);
        // Leaving at once matters: after a replay the pending list is empty and the index no
        // longer fits it.
        if (!StepGoesOn()) return false;
    }
    return true;
}

bool VideoProviderNetStream::UpdateFrameAndSubtitle(VideoPlayerVix* player)
{
    // Without a listener or subtitles the frame must still be updated, so the player gets a null
    // buffer of size 0.
    const int32_t max = Info.MaxSubtitleSize;
    if (!pListener || max <= 0)
    {
        player->UpdateFrame(pImage.GetPtr(), nullptr, 0);
        return true;
    }
    // Buffers are made on first use and again when the size differs. A maximum of 256 allocates
    // 257 bytes, passes 256 to the player and keeps index 256 for the terminator.
    if (!CurrentSubtitle || SubtitleSize != uint32_t(max))
    {
        FreeSubtitleBuffers();
        // One byte more than the library may write, always 0, so a text that fills the buffer
        // still ends.
        const size_t bytes = size_t(max) + 1;
        CurrentSubtitle = static_cast<char*>(Memory::Alloc(bytes));
        LastSubtitle = static_cast<char*>(Memory::Alloc(bytes));
        // If either allocation fails, both buffers are dropped and the picture goes on without
        // text. The null pointer makes the next step try again.
        if (!CurrentSubtitle || !LastSubtitle)
        {
            FreeSubtitleBuffers();
            player->UpdateFrame(pImage.GetPtr(), nullptr, 0);
            return true;
        }
        // Both start equal and empty, so nothing is reported until the player writes some text.
        std::memset(CurrentSubtitle, 0, bytes);
        std::memset(LastSubtitle, 0, bytes);
        SubtitleSize = uint32_t(max);
    }
    player->UpdateFrame(pImage.GetPtr(), CurrentSubtitle, SubtitleSize);
    CurrentSubtitle[SubtitleSize] = 0;
    // Only a changed buffer is reported: content that stays the same for 40 steps reaches the
    // listener once, while a change from text to empty is reported as an empty string.
    if (std::memcmp(CurrentSubtitle, LastSubtitle, SubtitleSize) == 0) return true;
    // The copy and the String are made before the listener is called, since a handler that plays
    // again frees both buffers.
    std::memcpy(LastSubtitle, CurrentSubtitle, SubtitleSize);
    const String text(CurrentSubtitle);
    if (pListener) pListener->OnSubtitle(text);
    return StepGoesOn();
}

void VideoProviderNetStream::RefreshCharacters()
{
    // RefreshImage may rebuild nodes, but it never changes the attached list.
    for (uint64_t i = 0; i < Attached.GetSize(); ++i)
        if (Ptr<VideoCharacter> c = Attached[i].GetPtr()) c->RefreshImage();
}

void VideoProviderNetStream::RedrawCharacters()
{
    // The index moves on only past living characters; after a removal the next entry has taken the
    // same place.
    for (uint64_t i = 0; i < Attached.GetSize();)
    {
        Ptr<VideoCharacter> c = Attached[i].GetPtr();
        if (!c)
        {
            Attached.RemoveAt(i);
            continue;
        }
        // Turning the node's visibility over and back marks it changed, so the new frame is drawn.
        if (Render::TreeNode* node = c->RenderNode)
        {
            const bool visible = node->IsVisible();
            node->SetVisible(!visible);
            node->SetVisible(visible);
        }
        ++i;
    }
}

// ---- the provider's operations ------------------------------------------------------------------------

bool VideoProviderNetStream::IsActive() const
{
    // Relies on the enum's order: states 1 to 6 count as active, while 0 and 7 to 10, which
    // include stopped, not found and error, do not.
    if (!pPlayer) return false;
    const int32_t state = pPlayer->GetStatus();
    return state >= VideoPlayer_Opening && state <= VideoPlayer_Stopping;
}

void VideoProviderNetStream::Pause(bool pause)
{
    // Not remembered here: a pause asked before there is a player has no effect on one made later.
    if (pPlayer) pPlayer->Pause(pause);
}

VideoImage* VideoProviderNetStream::GetImage(int32_t* width, int32_t* height)
{
    // On a null answer width and height are left untouched, so callers must test the result before
    // using them.
    if (!pPlayer || !pImage) return nullptr;
    if (width) *width = Info.Width;
    if (height) *height = Info.Height;
    return pImage.GetPtr();
}

void VideoProviderNetStream::Close()
{
    // Inside the step the player must outlive the step's remaining calls: the close waits for its end.
    if (InAdvance)
    {
        CloseRequested = true;
        return;
    }
    CloseNow();
}

void VideoProviderNetStream::CloseNow()
{
    // Resetting the request lets the provider be played again. The image is detached before the
    // player reference goes, because it uploads from that player. Settings such as Loop and
    // BufferTime survive and are handed to the next player.
    CloseRequested = false;
    ++Generation;
    ReleaseImage();
    pPlayer.Clear();
    FreeSubtitleBuffers();
}

void VideoProviderNetStream::ReleaseImage()
{
    // A character may keep showing the image: it must not upload from a player that goes.
    if (pImage) pImage->Detach();
    pImage.Clear();
}

void VideoProviderNetStream::AttachCharacter(VideoCharacter* character)
{
    if (!character) return;
    // One pass both drops entries whose character has died and looks for a duplicate, so the list
    // does not collect dead entries.
    for (uint64_t i = 0; i < Attached.GetSize();)
    {
        Ptr<VideoCharacter> c = Attached[i].GetPtr();
        if (!c)
        {
            Attached.RemoveAt(i);
            continue;
        }
        if (c.GetPtr() == character) return;
        ++i;
    }
    Attached.PushBack(WeakPtr<VideoCharacter>(character));
}

// Takes the oldest entry, since new ones are added at the end. With an empty list the image is
// kept; otherwise it is released even when other characters remain attached.
Ptr<VideoCharacter> VideoProviderNetStream::DetachCharacter()
{
    if (Attached.GetSize() == 0) return nullptr;
    Ptr<VideoCharacter> first = Attached[0].GetPtr();
    Attached.RemoveAt(0);
    ReleaseImage();
    return first;
}

void VideoProviderNetStream::Play(const char* path, MovieImpl* movie)
{
    if (!path) path = "";
    // A close asked by a handler comes before the play that follows it.
    if (CloseRequested) CloseNow();

    // 1, 2.
    String fullPath(path);
    // Found once and used twice below: as the owner of a newly made player and as the default
    // sound target.
    Sprite* root = RootSpriteOf(movie);
    // Without a movie there is no base to resolve against, and the path is opened as given.
    if (movie)
    {
        String base;
        movie->GetMainMoviePath(&base);
        const URLLocationInfo location(URLLocationInfo::Location_LoadMovie, String(path), base);
        Ptr<LoadStates> states;
        states.Adopt(movie->NewLoadStates());
        if (states)
            states->BuildURL(&fullPath, location);
        else
            URLBuilder::DefaultBuildURL(&fullPath, location);
    }

    // 3. The step running now (a handler plays again) stops at its next report.
    ++Generation;
    // Everything that belongs to the previous file is reset before the player is looked for, so
    // this happens even when Play then returns without one. Clearing SeekTime means a seek made
    // before Play is forgotten; seek after it.
    FrameInterval = DefaultFrameInterval;
    SeekTime = 0.0f;
    PendingCues.Clear();
    Info.CuePoints.Clear();
    Info.AudioTracks.Clear();
    InfoRead = false;
    ReleaseImage();
    FramePresented = false;

    // 4.
    if (!pPlayer)
    {
        // A movie is needed only to make the player. An existing player can be opened again
        // without one.
        if (!movie) return;
        Ptr<Fx::VideoState> found = movie->GetVideo();
        auto* state = dynamic_cast<Video::VideoState*>(found.GetPtr());
        if (!state) return;
        // The video state's texture manager is preferred; the movie's image creator is asked only
        // when the state has none.
        pTextureManager.SetPtr(state->GetTextureManager());
        if (!pTextureManager)
            if (Ptr<ImageCreator> creator = movie->GetImageCreator())
                pTextureManager.SetPtr(creator->GetTextureManager());
        Ptr<TaskManager> tasks = movie->GetTaskManager();
        Ptr<FileOpener> opener = movie->GetFileOpener();
        Ptr<Log> log = movie->GetLog();
        VideoPlayerVix* made =
            state->CreateVideoPlayer(movie->GetHeap(), tasks.GetPtr(), opener.GetPtr(), log.GetPtr());
        if (!made) return;
        pPlayer.Adopt(made);
        // These settings may have been made before any player existed, so they are handed over
        // here, ahead of the first Open. Later changes, except the clock, reach the player through
        // their own setters.
        made->SetSyncObject(pSyncObject.GetPtr());
        made->SetBufferTime(BufferTime);
        made->SetNumberOfFramePools(NumberOfFramePools);
        made->SetReloadThresholdTime(ReloadThresholdTime);
        made->SetDecodeHeaderTimeout(OpenTimeout);
        pOwnerSprite.SetPtr(root ? root->GetCharacterHandle() : nullptr);
    }
    // Also after the movie let go of the provider without closing it (a restart).
    if (movie) movie->AddMediaObject(this);

    // 5.
    pPlayer->Open(fullPath.ToCStr());
    // Passed on with every Play, unlike the settings above, which are given when the player is
    // made.
    pPlayer->SetLoopFlag(Loop);
    FreeSubtitleBuffers();
    // No seek is outstanding for the new file, so the first presented frame does not produce a
    // seek notice.
    SeekNotified = true;
    NotFoundReported = false;
    // Only a default: a target chosen through SetSoundTarget is kept, and so is the one set by an
    // earlier Play.
    if (!pSoundTarget && root) pSoundTarget.SetPtr(root->GetCharacterHandle());
}

uint32_t VideoProviderNetStream::FrameAt(float seconds) const
{
    // A rate of 30000 and 2.5 seconds give 30.0 * 2.5 = 75. While the rate is still 0, finite
    // times give frame 0.
    return AS3::Classes::SaturateToUInt32(double(float(Info.FrameRateX1000) / 1000.0f * seconds));
}

void VideoProviderNetStream::Seek(float seconds, MovieImpl* movie)
{
    // Kept even when the player cannot take the seek yet; the Ready step applies it once the
    // header is read.
    SeekTime = seconds;
    if (!pPlayer) return;
    // Arms the answer: a later step reports either the seek notice or the invalid time.
    SeekNotified = false;
    const int32_t state = pPlayer->GetStatus();
    if (state == VideoPlayer_Ready || state == VideoPlayer_Playing || state == VideoPlayer_Stopping ||
        state == VideoPlayer_Stopped)
    {
        pPlayer->Seek(FrameAt(seconds));
        // A stopped stream is not active and the movie may have let go of it, so it is registered
        // again to be stepped through the seek.
        if (state == VideoPlayer_Stopped && movie) movie->AddMediaObject(this);
    }
    TieSoundChannels();
}

// ---- sound --------------------------------------------------------------------------------------------

void VideoProviderNetStream::SetSoundTarget(DisplayObject* target)
{
    pSoundTarget.SetPtr(target ? target->GetCharacterHandle() : nullptr);
}

Sprite* VideoProviderNetStream::GetSoundTargetSprite() const
{
    // The handle is resolved at each use, and a handle without a character counts as no target.
    DisplayObject* target = pSoundTarget ? pSoundTarget->Character : nullptr;
    if (!target) return nullptr;
    if (IsSprite(target)) return static_cast<Sprite*>(target);
    // Looks one level up only; a target whose direct parent is not a sprite has no sound sprite.
    return IsSprite(target->Parent) ? static_cast<Sprite*>(target->Parent) : nullptr;
}

// The sprite keeps the volumes even when there is no player; TieSoundChannels applies them later.
void VideoProviderNetStream::SetSoundTransform(int32_t volume, int32_t subVolume, int32_t extraVolume)
{
    Sprite* sprite = GetSoundTargetSprite();
    if (!sprite) return;
    sprite->SetSoundVolume(volume, subVolume, extraVolume);
    if (!pPlayer) return;
    // The channels get the sprite's real volume read back after the change, not the percent values
    // passed in.
    for (int32_t kind = 0; kind < 3; ++kind)
        if (VideoSoundChannel* channel = pPlayer->GetSoundChannel(kind)) channel->SetVolume(RealVolume(sprite, kind));
}

// Does nothing until both a sprite and a player exist, which is why the Ready step and Seek each
// call it. Outputs the player lacks are skipped.
void VideoProviderNetStream::TieSoundChannels()
{
    Sprite* sprite = GetSoundTargetSprite();
    if (!sprite || !pPlayer) return;
    for (int32_t kind = 0; kind < 3; ++kind)
    {
        VideoSoundChannel* channel = pPlayer->GetSoundChannel(kind);
        if (!channel) continue;
        channel->SetVolume(RealVolume(sprite, kind));
        // Later volume changes of the sprite reach the channel.
        sprite->AddActiveSound(channel, nullptr, nullptr);
    }
}

// ---- settings -----------------------------------------------------------------------------------------

uint32_t VideoProviderNetStream::GetPosition() const
{
    return pPlayer ? pPlayer->GetPosition() : 0;
}

void VideoProviderNetStream::StopPlayback()
{
    if (pPlayer) pPlayer->Stop();
}

void VideoProviderNetStream::SetSyncObject(VideoSyncObject* clock)
{
    // An existing player keeps its clock; the new one is used when Play next makes a player, such
    // as after a close.
    pSyncObject.SetPtr(clock);
}

void VideoProviderNetStream::SetLoop(bool loop)
{
    Loop = loop;
    if (pPlayer) pPlayer->SetLoopFlag(loop);
}

void VideoProviderNetStream::SetNumberOfFramePools(int32_t count)
{
    NumberOfFramePools = count;
    if (pPlayer) pPlayer->SetNumberOfFramePools(count);
}

void VideoProviderNetStream::SetBufferTime(float seconds)
{
    BufferTime = seconds;
    if (pPlayer) pPlayer->SetBufferTime(seconds);
}

void VideoProviderNetStream::SetReloadThresholdTime(float seconds)
{
    ReloadThresholdTime = seconds;
    if (pPlayer) pPlayer->SetReloadThresholdTime(seconds);
}

void VideoProviderNetStream::SetOpenTimeout(float seconds)
{
    OpenTimeout = seconds;
    if (pPlayer) pPlayer->SetDecodeHeaderTimeout(seconds);
}

void VideoProviderNetStream::SetAudioTrack(int32_t track)
{
    // The track is not stored, so a choice made before the first Play is dropped. The same holds
    // for the other track setters and the subtitle channel.
    if (pPlayer) pPlayer->SetAudioTrack(track);
}

void VideoProviderNetStream::SetSubAudioTrack(int32_t track)
{
    if (pPlayer) pPlayer->SetSubAudioTrack(track);
}

void VideoProviderNetStream::SetExtraAudioTrack(int32_t track)
{
    if (pPlayer) pPlayer->SetExtraAudioTrack(track);
}

void VideoProviderNetStream::SetVoiceTrack(int32_t track)
{
    if (pPlayer) pPlayer->SetVoiceTrack(track);
}

void VideoProviderNetStream::SetSubtitleChannel(int32_t channel)
{
    if (pPlayer) pPlayer->SetSubtitleChannel(channel);
}

void VideoProviderNetStream::FreeSubtitleBuffers()
{
    Memory::Free(CurrentSubtitle);
    Memory::Free(LastSubtitle);
    // Null pointers and size 0 make the next step that needs subtitles allocate again, with the
    // maximum of the file then open.
    CurrentSubtitle = nullptr;
    LastSubtitle = nullptr;
    SubtitleSize = 0;
}

} // namespace Lodestone::Fx::Video
