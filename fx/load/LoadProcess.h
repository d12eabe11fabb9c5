#pragma once
// The load process: reads one file tag by tag into its movie data content, as a loading task.
//
// The frame loop hands every tag but ShowFrame to its loader through the tag-loader table; the tags
// the loaders add between two ShowFrame tags become one frame, kept in the content's tag memory.
// Waiters for frames are woken in batches, so a fast load does not wake the main thread at every
// small frame. Cancellation is checked once per tag, before the tag is opened.
//
// Errors: tag loaders report through LogError and never fail the load; the loop always continues at
// the tag's end. A tag the data does not hold completely ends the load after it.
// Threading: one thread runs the loop (a task thread or the caller's); loaders take the content's
// locks through its operations.
#include "fx/load/FrameBinder.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieData.h"
#include "fx/load/Task.h"
#include "render/Color.h"
#include "render/image/JPEGFileHandler.h"

#include <cstdint>

namespace Lodestone::Fx
{

class LoadProcess : public Task
{
public:
    enum TimelineType : int32_t
    {
        Timeline_Main = 0,
        Timeline_Sprite = 1,
    };
    enum : uint32_t
    {
        WakeTagLength = 8192,
        MinWakeBytes = 8192,
    };

    LoadProcess(MovieData* movieData, LoadStates* states, uint32_t loadFlags);
    ~LoadProcess() override;

    void Execute() override { ReadFrames(); }
    void OnAbandon(bool byOwner) override;

    // Reads the header through the process's stream; false when it is refused.
    bool BeginLoading(File* file);
    void ReadFrames();
    void SetFrameBinder(FrameBinder* binder) { pFrameBinder.SetPtr(binder); }

    // For the tag loaders.
    Stream* GetStream() { return pAltStream ? pAltStream : &TagStream; }
    void SetAltStream(Stream* stream) { pAltStream = stream; }
    // Where the shape reader gathers a record block as its bytes arrive; it keeps its size for the
    // next shape of the file.
    using ByteScratch = ArrayData<uint8_t, ArrayHeapGlobal, ArrayPolicyNoShrink, false>;
    ByteScratch& GetRecordScratch() { return RecordScratch; }
    int32_t GetLoadState() const { return CurrentTimeline; }
    LoadingSprite* GetLoadingSprite() const { return pLoadingSprite; }
    // A sprite starts reading its frames (timeline 1); null returns to the main timeline.
    void SetLoadingSprite(LoadingSprite* sprite)
    {
        pLoadingSprite = sprite;
        CurrentTimeline = sprite ? Timeline_Sprite : Timeline_Main;
    }
    // What a sprite's frame loop saves on entry and gives back at its end (timeline, sprite and the
    // pending sprite tags), so a sprite read inside another leaves the outer one's frame whole.
    struct SpriteLoadState
    {
        int32_t Timeline = Timeline_Main;
        LoadingSprite* Sprite = nullptr;
        ArrayPOD<TimelineTag*> Pending;
    };
    void EnterSprite(LoadingSprite* sprite, SpriteLoadState* saved);
    void LeaveSprite(SpriteLoadState* saved);
    MovieData* GetMovieData() const { return pMovieData.GetPtr(); }
    MovieDataContent* GetContent() const { return pContent.GetPtr(); }
    TagMemoryAllocator& GetTagMemory() { return pContent->GetTagMemory(); }
    uint32_t GetFileAttributes() const { return pContent->GetFileAttributes(); }
    bool IsAS3() const { return pContent->IsAS3(); }
    int32_t GetVersion() const { return Header.Version; }
    uint32_t GetLoadFlags() const { return LoadFlags; }
    uint32_t GetParseFlags() const { return ParseFlags; }
    const SWFHeaderRecord& GetHeader() const { return Header; }
    const String& GetFileURL() const { return pContent->GetFileURL(); }

    void AddExecuteTag(TimelineTag* tag);
    void AddInitActionTag(TimelineTag* tag);
    ResourceHandle AddDataResource(uint32_t id, const ResourceData& data);
    ResourceHandle AddFontDataResource(uint32_t id, RefCountImpl* fontData);
    // The interface of the resource data that AddFontDataResource records: its data is a font.
    static ResourceDataInterface* GetFontDataInterface();
    // Registers the image under id inside an image resource; a null image registers nothing.
    void AddImageResource(uint32_t id, Render::Image* image);
    // Registers an image kept in a file of its own, made when the movie is bound; the handle of its
    // binding index.
    ResourceHandle AddImageFileResource(uint32_t id, const String& fileName, const String& exportName,
                                        uint32_t format, uint32_t width, uint32_t height);
    // The tables of the file's last JPEGTables tag; null before one.
    Render::JpegTables* GetJpegTables() const { return pJpegTables.GetPtr(); }
    void SetJpegTables(Render::JpegTables* tables) { pJpegTables.SetPtr(tables); }
    void AddImportData(ImportRecord* record);
    // The pending tags of the current timeline become a frame in tag memory: the movie's own frame, or
    // the loading sprite's. False when tag memory ran out.
    bool CommitFrameTags();
    bool CommitInitActionTags();

    void ReadColor(Render::Color* color, uint32_t tagCode);
    void ReadCxform(SwfCxform* cxform, uint32_t tagCode);
    uint8_t ReadU8() { return GetStream()->ReadU8(); }
    // Remembers a repeated image's binding index when the optional set exists (never made here).
    void AddRepeatedImage(uint32_t bindIndex);

    void LogError(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void LogWarning(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // The parse trace: discarded.
    void LogParse(const char* fmt, ...) __attribute__((format(printf, 2, 3))) { (void)fmt; }

    // The record of the frame that ends now, its counts taken and reset; null without tag memory.
    FrameBindRecord* TakeFrameBindRecord();
    uint32_t GetBytesLoaded() const { return uint32_t(TagStream.Tell() - Header.FileStartPos); }
    LogState* GetLogState() const { return GetLoadStates()->GetLogState(); }
    uint32_t GetPendingTagCount(uint32_t list) const { return uint32_t(PendingTags[list].GetSize()); }
    // DoABC blocks read so far; unnamed blocks after the first are named by it.
    uint32_t GetAbcBlockCount() const { return AbcBlockCount; }
    void CountAbcBlock() { ++AbcBlockCount; }

private:
    enum : uint32_t
    {
        List_Main = 0,
        List_Sprite = 1,
        List_InitAction = 2,
    };
    bool CommitList(uint32_t list, FrameTagList* out);
    void FinishBinding();
    void DiscardPending();

    Ptr<MovieData> pMovieData;
    Ptr<MovieDataContent> pContent;
    Ptr<FrameBinder> pFrameBinder;
    Stream TagStream;
    Stream* pAltStream = nullptr;
    ByteScratch RecordScratch;
    SWFHeaderRecord Header;
    Ptr<Render::JpegTables> pJpegTables;
    uint32_t LoadFlags;
    uint32_t ParseFlags = 0;
    uint32_t ImportCounter = 0;
    uint32_t FrameImportCount = 0, FrameResourceCount = 0, FrameFontCount = 0;
    ImportRecord* pFrameImports = nullptr;
    ResourceCreateRecord* pFrameResources = nullptr;
    FontUseRecord* pFrameFonts = nullptr;
    int32_t CurrentTimeline = Timeline_Main;
    LoadingSprite* pLoadingSprite = nullptr;
    // Execute tags of the main frame, of the sprite frame, and the init-action tags of the frame.
    ArrayPOD<TimelineTag*> PendingTags[3];
    uint32_t AbcBlockCount = 0;
};

} // namespace Lodestone::Fx
