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

#include <vector>

namespace Lodestone::Fx::Video
{

namespace
{

constexpr int32_t LibraryHandles = 8;

// One copy per process: the states that keep the library up and the library's handle work area.
struct LibraryData
{
    Lock Guard;
    int32_t Users = 0;
    void* pWork = nullptr;
    // Video heaps of destroyed states that players, decoders or readers outliving them still use:
    // released once their blocks are gone, so no block is freed into a destroyed heap. A kernel
    // shutdown destroys them with their global heap.
    struct Orphan
    {
        MemoryHeap* pHeap;
        MemoryHeap* pGlobal;
    };
    std::vector<Orphan> Orphans;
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
    library.pWork = size > 0 ? Memory::Alloc(size_t(size)) : nullptr;
    if (library.pWork) VixMv::SetupMovieHandleWork(LibraryHandles, library.pWork, size, &err);
    VixMv::Initialize(&err);
}

void FinishLibrary()
{
    LibraryData& library = Library();
    Lock::Locker lock(&library.Guard);
    if (--library.Users != 0) return;
    int32_t err = 0;
    VixMv::Finalize(&err);
    Memory::Free(library.pWork);
    library.pWork = nullptr;
    vixHeap_Finalize();
}

// Under the guard.
void ReleaseEmptyOrphans(LibraryData& library)
{
    MemoryHeap* global = Memory::GetGlobalHeap();
    std::erase_if(library.Orphans,
                  [global](const LibraryData::Orphan& orphan)
                  {
                      if (orphan.pGlobal != global) return true;
                      if (orphan.pHeap->GetUsedSpace() != 0) return false;
                      orphan.pHeap->Release();
                      return true;
                  });
}

void ReleaseVideoHeap(MemoryHeap* heap)
{
    LibraryData& library = Library();
    Lock::Locker lock(&library.Guard);
    ReleaseEmptyOrphans(library);
    if (heap->GetUsedSpace() == 0)
        heap->Release();
    else
        library.Orphans.push_back({heap, Memory::GetGlobalHeap()});
}

} // namespace

VideoState::VideoState(const VideoSupportPair& support, int32_t decoderPriority, bool setUpLibrary,
                       Decoding decoding)
    : DecoderPriority(decoderPriority), DecodingMode(decoding), LibraryUser(setUpLibrary)
{
    pSupportFirst.Adopt(support.pFirst);
    pSupportSecond.Adopt(support.pSecond);
    HeapDesc desc;
    desc.Flags = 0;
    desc.MinAlign = 64;
    desc.Granularity = 0x20000;
    desc.Reserve = 0;
    desc.Threshold = ~uint64_t(0);
    desc.Limit = 0;
    desc.HeapId = 8;
    desc.Arena = 0;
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
    if (pHeap) ReleaseVideoHeap(pHeap);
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
    Stream* stream = process->GetStream();
    const uint32_t id = stream->ReadU16();
    process->LogParse("  video = %d\n", int(id));
    Ptr<VideoCharacterDef> def;
    def.Adopt(new VideoCharacterDef);
    if (!def)
    {
        process->LogError("DefineVideoStream %u: out of memory; the tag is skipped.", id);
        return;
    }
    def->FrameCount = stream->ReadU16();
    def->Width = stream->ReadU16();
    def->Height = stream->ReadU16();
    const uint8_t flags = stream->ReadU8();
    def->Deblocking = uint8_t((flags >> 1) & 3);
    def->Smoothing = uint8_t(flags & 1);
    def->CodecId = stream->ReadU8();
    // Made inside a sprite, the definition is read and dropped, as every other character's.
    if (process->GetLoadState() != LoadProcess::Timeline_Main) return;
    def->SetId(id);
    process->GetContent()->AddResource(id, def.GetPtr());
}

} // namespace Lodestone::Fx::Video
