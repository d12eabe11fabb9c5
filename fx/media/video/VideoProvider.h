#pragma once
// The native side of a script NetStream: the provider owns the stream's player, keeps the settings
// scripts make before or after play, is stepped by the movie once per frame while it plays, and turns
// what the player does into news for the NetStream (status codes, metadata, cue points, subtitles).
// It hands its image to the Video characters attached to it and ties its sound channels to the
// volumes of a sprite.
//
// Threading: main thread only (script calls and the movie's step); the player's decode thread and
// the render thread are reached only through the player and the image.
// Ownership: counted on one thread, with weak references (Video characters hold the provider weakly
// and the provider holds them weakly). The NetStream and the movie's registration hold it; the
// provider owns its player and image and keeps a plain pointer to its listener, which the NetStream
// clears before it goes. During its step the provider holds itself and its player: a handler may
// close, replay or seek the stream, a close asked meanwhile runs when the step ends, and the step
// stops at the first report after which the stream was closed or played again.
// Errors: without a video state or a player the provider stays silent; the player's failures become
// the StreamNotFound and InternalError codes.
#include "fx/media/MediaObject.h"
#include "fx/media/video/VideoPlayer.h"
#include "kernel/Array.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"

#include <cstdint>

namespace Lodestone::Render
{
class TextureManager;
}

namespace Lodestone::Fx
{
class CharacterHandle;
class DisplayObject;
class MovieImpl;
class Sprite;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::Video
{

class VideoCharacter;
class VideoImage;
class VideoSyncObject;

// What the provider reports to. The NetStream's listener implements it; the provider holds it
// without a reference.
class VideoProviderListener : public RefCountBaseNTS<VideoProviderListener, Stat_Mem_Video>
{
public:
    virtual void OnStatus(const String& code, const String& level) = 0;
    virtual void OnMetaData(const VideoInfo& info) = 0;
    virtual void OnCuePoint(const VideoCuePoint& cue) = 0;
    virtual void OnSubtitle(const String& text) = 0;
};

// The movie steps a provider through the media-object seam: Stop is Close, the next advance time is
// the frame interval.
class VideoProvider : public MediaObject
{
public:
    // With a player and an image: the image (no reference added) and the picture size; else null.
    virtual VideoImage* GetImage(int32_t* width, int32_t* height) = 0;
    virtual void Close() = 0;
    virtual float GetFrameInterval() const = 0;
    // Attached characters are held weakly, each once.
    virtual void AttachCharacter(VideoCharacter* character) = 0;
    // Takes the first attached entry out (null when that character has died) and lets the image go.
    virtual Ptr<VideoCharacter> DetachCharacter() = 0;

    void Stop() final { Close(); }
    float GetNextAdvanceTime() const final { return GetFrameInterval(); }
};

class VideoProviderNetStream final : public VideoProvider
{
public:
    enum StatusKind : int32_t
    {
        Status_PlayStart = 0,
        Status_PlayStop = 1,
        Status_SeekNotify = 2,
        Status_StreamNotFound = 3,
        Status_SeekInvalidTime = 4,
        Status_InternalError = 5,
    };
    // "NetStream.Play.Start" ... ; "NetStream.Unknown" for any other kind.
    static const char* GetStatusCode(int32_t kind);

    explicit VideoProviderNetStream(VideoProviderListener* listener);
    ~VideoProviderNetStream() override;

    // Null: later news reaches nobody.
    void SetListener(VideoProviderListener* listener) { pListener = listener; }
    VideoProviderListener* GetListener() const { return pListener; }

    // The media-object and provider operations.
    void Advance() override;
    bool IsActive() const override;
    void Pause(bool pause) override;
    VideoImage* GetImage(int32_t* width, int32_t* height) override;
    void Close() override;
    float GetFrameInterval() const override { return FrameInterval; }
    void AttachCharacter(VideoCharacter* character) override;
    Ptr<VideoCharacter> DetachCharacter() override;

    // path is resolved against the main movie's folder; the first play makes the player and registers
    // the provider with movie.
    void Play(const char* path, MovieImpl* movie);
    // seconds: NaN and negative targets seek to the start; targets past the end wrap.
    void Seek(float seconds, MovieImpl* movie);
    // Percent values for the sound-target sprite's main, sub and extra volume.
    void SetSoundTransform(int32_t volume, int32_t subVolume, int32_t extraVolume);
    // The player's frame position; 0 without a player.
    uint32_t GetPosition() const;
    // The player's Stop (the stream stays open for a later play).
    void StopPlayback();

    // Stored here and passed to the player when there is one.
    void SetLoop(bool loop);
    void SetNumberOfFramePools(int32_t count);
    void SetBufferTime(float seconds);
    void SetReloadThresholdTime(float seconds);
    void SetOpenTimeout(float seconds);
    // Only to the player.
    void SetAudioTrack(int32_t track);
    void SetSubAudioTrack(int32_t track);
    void SetExtraAudioTrack(int32_t track);
    void SetVoiceTrack(int32_t track);
    void SetSubtitleChannel(int32_t channel);

    // Thousandths of a frame per second of the file's metadata; 0 before it is read.
    uint32_t GetFrameRate() const { return Info.FrameRateX1000; }
    const VideoInfo& GetVideoInfo() const { return Info; }
    VideoPlayerVix* GetPlayer() const { return pPlayer.GetPtr(); }
    Render::TextureManager* GetTextureManager() const { return pTextureManager.GetPtr(); }
    // The clock handed to a player made later (null: the player makes its own).
    void SetSyncObject(VideoSyncObject* clock);
    // The sprite whose sound volumes the stream follows (a non-sprite's sprite parent is taken).
    void SetSoundTarget(DisplayObject* target);
    Sprite* GetSoundTargetSprite() const;
    bool IsCloseRequested() const { return CloseRequested; }

private:
    static constexpr float DefaultFrameInterval = 1.0f / 12.0f;

    void Step(VideoPlayerVix* player);
    // Each report answers whether the step goes on (the stream was not closed or played again).
    bool Report(int32_t kind, bool error);
    bool StepGoesOn() const;
    bool ReportCuePoints(VideoPlayerVix* player);
    bool UpdateFrameAndSubtitle(VideoPlayerVix* player);
    void TieSoundChannels();
    void RefreshCharacters();
    void RedrawCharacters();
    // The frame at seconds by the file's rate: NaN and negative targets give 0, huge ones saturate.
    uint32_t FrameAt(float seconds) const;
    void ReleaseImage();
    void FreeSubtitleBuffers();
    void CloseNow();

    VideoProviderListener* pListener;
    Ptr<CharacterHandle> pOwnerSprite;
    Ptr<CharacterHandle> pSoundTarget;
    Array<WeakPtr<VideoCharacter>> Attached;
    Ptr<VideoPlayerVix> pPlayer;
    VideoInfo Info;
    Ptr<VideoSyncObject> pSyncObject;
    float FrameInterval = DefaultFrameInterval;
    Array<VideoCuePoint> PendingCues;
    // SubtitleSize + 1 bytes each (the file's maximum), the last always 0.
    char* LastSubtitle = nullptr;
    char* CurrentSubtitle = nullptr;
    uint32_t SubtitleSize = 0;
    Ptr<Render::TextureManager> pTextureManager;
    Ptr<VideoImage> pImage;
    bool Loop = false;
    int32_t NumberOfFramePools = 2;
    float BufferTime = 0.0f;
    float ReloadThresholdTime = 0.8f;
    float OpenTimeout = 5.0f;
    float SeekTime = 0.0f;
    bool FramePresented = false;
    bool SeekNotified = true;
    bool NotFoundReported = false;
    // The information of the file played last has been read.
    bool InfoRead = false;
    // Set while Advance runs; a Close then only sets CloseRequested.
    bool InAdvance = false;
    bool CloseRequested = false;
    // Moves on with every Play and Close, so a step notices that a handler replaced its stream.
    uint32_t Generation = 0;
    uint32_t StepGeneration = 0;
};

} // namespace Lodestone::Fx::Video
