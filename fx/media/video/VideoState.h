#pragma once
// The video state (state type 33): how movies get video. It owns "_Video_Heap", sets the video
// library up once per process for 8 player handles, shares one decoder, one reader factory and one
// sound system among all players it makes, and reads DefineVideoStream tags into video character
// definitions.
//
// Threading: every operation runs on the thread that owns the loader and the movies, except the tag
// reading, which runs on the file's loading thread and touches no field of the state. The
// process-wide library data is guarded by its own lock.
// Ownership: counted. The state holds one reference to its decoder, reader factory, sound system,
// texture manager, tick source and support objects; players hold their own references to the
// decoder and reader factory, so a player that outlives the state keeps them alive.
// Errors: a player that cannot be made (no heap memory, a library that failed to set up) is null with
// a line in the given log; a tag whose definition cannot be allocated is skipped with a line in the
// load's log.
#include "fx/load/MovieData.h"
#include "fx/load/States.h"
#include "fx/media/TagReaders.h"
#include "kernel/RefCount.h"

#include <cstdint>

namespace Lodestone
{
class Log;
class MemoryHeap;
} // namespace Lodestone

namespace Lodestone::Render
{
class TextureManager;
}

namespace Lodestone::Fx
{
class FileOpener;
class LoadProcess;
class TaskManager;
struct TagInfo;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::Video
{

class VideoDecoder;
class VideoReaderFactory;
class VideoReadCallback;
class VideoSoundSystem;
class VideoPlayerVix;
class VideoTickSource;

// An object the state carries for the script engine; the state owns it.
class VideoSupport : public RefCountBase<VideoSupport, Stat_Mem_Video>
{
};

struct VideoSupportPair
{
    VideoSupport* pFirst = nullptr;  // counted; empty in the player
    VideoSupport* pSecond = nullptr; // counted; the script engine's support object
};

// A DefineVideoStream body.
class VideoCharacterDef final : public CharacterDef
{
public:
    enum : uint32_t
    {
        TypeCode = 0x8600,
        CharacterKind = 7,
    };
    uint32_t GetResourceTypeCode() const override { return TypeCode; }

    uint32_t FrameCount = 0;
    uint32_t Width = 0; // pixels
    uint32_t Height = 0;
    uint8_t Deblocking = 0; // 0-3
    uint8_t Smoothing = 0;  // 0 or 1
    uint8_t CodecId = 2;
};

class VideoState : public Fx::VideoState, public VideoTagReader
{
public:
    // Where the players' decode steps and file reads run.
    enum class Decoding
    {
        // One decoder thread and one reader thread for all players.
        Threaded,
        // Decode steps inside each player's Decode and reads at once on the calling thread, so runs
        // repeat frame for frame.
        Synchronous,
    };

    // setUpLibrary: count this state among those that keep the video library set up. The state owns
    // the support objects (it takes over the pair's references).
    VideoState(const VideoSupportPair& support, int32_t decoderPriority, bool setUpLibrary,
               Decoding decoding = Decoding::Threaded);
    ~VideoState() override;

    virtual VideoSupport* GetFirstSupport() const { return pSupportFirst.GetPtr(); }
    virtual VideoSupport* GetSecondSupport() const { return pSupportSecond.GetPtr(); }
    // A new player in "_Video_Heap" (heap and tasks are not used), or null. The first call's file
    // opener serves every player of the state; log receives the player's error texts.
    virtual VideoPlayerVix* CreateVideoPlayer(MemoryHeap* heap, TaskManager* tasks, FileOpener* opener,
                                              Log* log);
    virtual void SetReadCallback(VideoReadCallback* callback);
    // The decoder's buffering query; false before the first player.
    virtual bool IsBuffering() const;
    // The reader factory's switch; nothing before the first player.
    virtual void SetReadingEnabled(bool enabled);
    virtual void ReadDefineVideoStream(LoadProcess* process, const TagInfo& tag);
    virtual Render::TextureManager* GetTextureManager() const { return pTextureManager.GetPtr(); }
    virtual MemoryHeap* GetHeap() const { return pHeap; }

    // Video plays without sound when renderer is null or cannot play video sound; a null renderer
    // leaves the current sound system.
    void SetSoundRenderer(Sound::SoundRenderer* renderer);
    void SetTextureManager(Render::TextureManager* textures);
    // The time the players' clocks and header time-outs read; null: the kernel's raw counter.
    void SetTickSource(VideoTickSource* ticks);

    // What players made by this state share (null until the first player; no sound system when video
    // plays without sound).
    VideoDecoder* GetDecoder() const { return pDecoder.GetPtr(); }
    VideoReaderFactory* GetReaderFactory() const { return pReaderFactory.GetPtr(); }
    VideoSoundSystem* GetSoundSystem() const { return pSoundSystem.GetPtr(); }
    VideoTickSource* GetTickSource() const { return pTickSource.GetPtr(); }
    int32_t GetDecoderPriority() const { return DecoderPriority; }
    Decoding GetDecoding() const { return DecodingMode; }

    VideoTagReader* GetVideoTagReader() const override { return const_cast<VideoState*>(this); }
    void ReadDefineVideoStreamTag(LoadProcess* process, const TagInfo& tag) override
    {
        ReadDefineVideoStream(process, tag);
    }

    // States that keep the video library set up in this process.
    static int32_t GetLibraryUserCount();

protected:
    // Told of each new reader factory, decoder and player.
    virtual void OnReaderFactoryMade(VideoReaderFactory* factory) { (void)factory; }
    virtual void OnDecoderMade(VideoDecoder* decoder) { (void)decoder; }
    virtual void OnPlayerMade(VideoPlayerVix* player) { (void)player; }

private:
    MemoryHeap* pHeap = nullptr; // owned
    Ptr<Render::TextureManager> pTextureManager;
    Ptr<VideoDecoder> pDecoder;
    Ptr<VideoReaderFactory> pReaderFactory;
    Ptr<VideoSoundSystem> pSoundSystem;
    Ptr<VideoReadCallback> pReadCallback;
    Ptr<VideoTickSource> pTickSource;
    int32_t DecoderPriority;
    Decoding DecodingMode;
    bool LibraryUser;
    Ptr<VideoSupport> pSupportFirst;
    Ptr<VideoSupport> pSupportSecond;
};

} // namespace Lodestone::Fx::Video
