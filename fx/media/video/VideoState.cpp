#include "fx/media/video/VideoState.h"

#include "fx/load/LoadProcess.h"
#include "fx/load/Stream.h"
#include "fx/media/video/VideoClock.h"
#include "fx/media/video/VideoDecoder.h"
#include "fx/media/video/VideoFileReader.h"
#include "fx/media/video/VideoPlayer.h"
#include "fx/media/video/VideoSound.h"
#include "kernel/Log.h"
#include "render/TextureManager.h"
#include "vix/base/VixHeap.h"
#include "vix/easy/VixMvEasy.h"

#include <algorithm>

namespace Lodestone::Fx::Video
{

namespace
{

constexpr int32_t LibraryHandles = 8;

// One copy per process: the states that keep the library up and the library's handle work area. The
// decoder keeps pointers into the work area after it is finished, and a later set-up may find it
// still registered, so the area lives as long as the process.
struct LibraryData
{
    Lock Guard;
    int32_t Users = 0;
    alignas(128) uint8_t Work[(LibraryHandles << 16) + 8324];
};

LibraryData& Library()
{
    static LibraryData data;
    return data;
}

void SetUpLibrary()
{
    LibraryData& library = Library();
    Lock::Locker lock(&library.Guard);
    if (library.Users++ != 0) return;
    // Failures are not looked at: a library that is not up makes every player's creation fail.
    int32_t err = 0;
    vixHeap_Initialize();
    const int32_t size = VixMv::CalculateHandleWorkSize(LibraryHandles, &err);
    if (size > 0 && size_t(size) <= sizeof library.Work)
        VixMv::SetupMovieHandleWork(LibraryHandles, library.Work, size, &err);
    VixMv::Initialize(&err);
}

void FinishLibrary()
{
    LibraryData& library = Library();
    Lock::Locker lock(&library.Guard);
    if (--library.Users != 0) return;
    int32_t err = 0;
    VixMv::Finalize(&err);
    vixHeap_Finalize();
}

} // namespace

VideoState::VideoState(const VideoSupportPair& support, int32_t decoderPriority, bool setUpLibrary,
                       Decoding decoding)
    : DecoderPriority(decoderPriority), DecodingMode(decoding), LibraryUser(setUpLibrary)
{
    pSupportFirst.Adopt(support.pFirst);
    pSupportSecond.Adopt(support.pSecond);
    HeapDesc desc; // no flags, threshold or limit
    desc.MinAlign = 64;
    desc.Granularity = 0x20000;
    desc.Reserve = 0;
    desc.HeapId = 8;
    pHeap = Memory::GetGlobalHeap()->CreateHeap("_Video_Heap", desc);
    if (LibraryUser) SetUpLibrary();
}

VideoState::~VideoState()
{
    pSoundSystem.Clear();
    pReaderFactory.Clear();
    pDecoder.Clear();
    pTextureManager.Clear();
    pReadCallback.Clear();
    pTickSource.Clear();
    pSupportFirst.Clear();
    pSupportSecond.Clear();
    if (LibraryUser) FinishLibrary();
    // Players, decoders or readers that outlive the state still have blocks here: the heap then stays
    // until the kernel's shutdown destroys it with the global heap, so no block is freed into a
    // destroyed heap.
    if (pHeap && pHeap->GetUsedSpace() == 0) pHeap->Release();
}

int32_t VideoState::GetLibraryUserCount()
{
    LibraryData& library = Library();
    Lock::Locker lock(&library.Guard);
    return library.Users;
}

VideoPlayerVix* VideoState::CreateVideoPlayer(MemoryHeap* heap, TaskManager* tasks, FileOpener* opener,
                                              Log* log)
{
    (void)heap;
    (void)tasks;
    const bool threaded = DecodingMode == Decoding::Threaded;
    if (pHeap && !pDecoder)
    {
        if (threaded)
            pDecoder.Adopt(new (pHeap) ThreadedVideoDecoder(pHeap, DecoderPriority));
        else
            pDecoder.Adopt(new (pHeap) VideoDecoder());
        if (pDecoder) OnDecoderMade(pDecoder.GetPtr());
    }
    if (pHeap && !pReaderFactory)
    {
        if (threaded)
            pReaderFactory.Adopt(new (pHeap) ThreadedVideoReaderFactory(pHeap, opener));
        else
            pReaderFactory.Adopt(new (pHeap) DirectVideoReaderFactory(pHeap, opener));
        if (pReaderFactory)
        {
            OnReaderFactoryMade(pReaderFactory.GetPtr());
            pReaderFactory->SetReadCallback(pReadCallback.GetPtr());
        }
    }
    VideoPlayerVix* player = pDecoder && pReaderFactory ? new (pHeap) VideoPlayerVix(pHeap) : nullptr;
    if (!player)
    {
        if (log)
            log->LogMessageById(LogMessageId::Error, "VideoState: out of video memory; no video player.\n");
        return nullptr;
    }
    if (pTickSource) player->SetTickSource(pTickSource.GetPtr());
    if (!player->Init(this, opener, log))
    {
        // The library is not set up, or its player could not be made.
        if (log)
            log->LogMessageById(LogMessageId::Error, "VideoState: the video library refused a player.\n");
        player->Destroy();
        return nullptr;
    }
    OnPlayerMade(player);
    return player;
}

void VideoState::SetReadCallback(VideoReadCallback* callback)
{
    pReadCallback.SetPtr(callback);
    if (pReaderFactory) pReaderFactory->SetReadCallback(callback);
}

bool VideoState::IsBuffering() const
{
    return pDecoder && pDecoder->IsBuffering();
}

void VideoState::SetReadingEnabled(bool enabled)
{
    if (pReaderFactory) pReaderFactory->SetReadingEnabled(enabled);
}

void VideoState::SetSoundRenderer(Sound::SoundRenderer* renderer)
{
    if (!renderer) return;
    uint32_t caps = 0;
    renderer->GetRenderCaps(&caps);
    if (caps & Sound::SoundCap_NoVideoSound)
    {
        pSoundSystem.Clear();
        return;
    }
    pSoundSystem.Adopt(new VideoSoundSystem(renderer, pHeap));
}

void VideoState::SetTextureManager(Render::TextureManager* textures)
{
    pTextureManager.SetPtr(textures);
}

void VideoState::SetTickSource(VideoTickSource* ticks)
{
    pTickSource.SetPtr(ticks);
}

void VideoState::ReadDefineVideoStream(LoadProcess* process, const TagInfo& tag)
{
    (void)tag;
    // Read within the tag: a cut body gives zeros, never the next tag's bytes.
    Stream* stream = process->GetStream();
    uint8_t body[10] = {};
    const uint32_t length = uint32_t(std::min<int32_t>(stream->GetTagBytesLeft(), int32_t(sizeof body)));
    if (length < 2) return; // no id
    stream->ReadToBuffer(body, length);
    const uint32_t id = body[0] | uint32_t(body[1]) << 8;
    process->LogParse("  video = %d\n", int(id));
    Ptr<VideoCharacterDef> def;
    def.Adopt(new VideoCharacterDef);
    if (!def)
    {
        process->LogError("DefineVideoStream %u: out of memory; the tag is skipped.", id);
        return;
    }
    def->FrameCount = body[2] | uint32_t(body[3]) << 8;
    def->Width = body[4] | uint32_t(body[5]) << 8;
    def->Height = body[6] | uint32_t(body[7]) << 8;
    // Five reserved bits, the deblocking field and the smoothing bit.
    def->Deblocking = uint8_t((body[8] >> 1) & 3);
    def->Smoothing = uint8_t(body[8] & 1);
    def->CodecId = body[9];
    // Made inside a sprite, the definition is read and dropped, as every other character's.
    if (process->GetLoadState() != LoadProcess::Timeline_Main) return;
    def->SetId(id);
    process->GetContent()->AddResource(id, def.GetPtr());
}

} // namespace Lodestone::Fx::Video
