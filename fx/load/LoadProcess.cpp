/*
 * Runs the load of one movie: reads the header, walks the tags up to the file's end and hands each
 * to its loader. Loaders queue timeline tags and add resources to the content, and each ShowFrame
 * turns what was gathered into a published frame with a bind record, after which the frame binder
 * may bind it. BeginLoading must succeed before ReadFrames, which relies on the header it read.
 * Sprites reuse the same queues, with the outer state saved around them. Threads waiting on the
 * load sync are woken during loading, at its end and when the process is destroyed.
 */
#include "fx/load/LoadProcess.h"

#include "fx/load/ImageResourceCreators.h"
#include "fx/load/TagLoaders.h"

#include <algorithm>
#include <cstdarg>

namespace Lodestone::Fx
{

namespace
{
constexpr uint32_t Tag_End = 0;
constexpr uint32_t Tag_ShowFrame = 1;

Log* StreamLogOf(LoadStates* states)
{
    return states ? states->GetLog() : nullptr;
}
} // namespace

LoadProcess::LoadProcess(MovieData* movieData, LoadStates* states, uint32_t loadFlags)
    : Task(Type_MovieDataLoad, states), pMovieData(movieData), pContent(movieData->GetContent()),
      TagStream(nullptr, movieData->GetHeap(), StreamLogOf(states), states->GetParseControl()),
      LoadFlags(loadFlags)
{
    // Starting values that hold until BeginLoading reads the real header. Both movieData and
    // states were already used in the initialisers, so neither may be null.
    Header.Version = -1;
    Header.FrameRate = 1.0f;
    Header.FrameCount = 1;
    if (states->GetParseControl()) ParseFlags = states->GetParseControl()->GetParseFlags();
}

LoadProcess::~LoadProcess()
{
    // Queued tags that no frame took are destroyed first, while the content is still held.
    DiscardPending();
    pJpegTables.Clear();
    TagStream.ShutDown();
    // The sync is reached through the content, so a reference is taken before the content is
    // released.
    Ptr<LoadSync> sync(pContent ? pContent->GetLoadSync() : nullptr);
    pContent.Clear();
    pMovieData.Clear();
    pFrameBinder.Clear();
    if (sync)
    {
        // Done is set before the wake, so a woken thread that checks it finds the load ended.
        sync->Done.store(true);
        sync->WakeAll();
    }
}

// An owner's abandon only sets a request, which ReadFrames notices at its next tag. Otherwise the
// content goes on loading and just the binding is marked canceled.
void LoadProcess::OnAbandon(bool byOwner)
{
    if (byOwner)
        pContent->RequestCancel();
    else if (pFrameBinder)
        pFrameBinder->SetBindCanceled();
}

// When the header cannot be read the content is left untouched. Exporter info is stored before
// StartLoading, so it is in place when loading is announced.
bool LoadProcess::BeginLoading(File* file)
{
    LoadStates* states = GetLoadStates();
    if (!ReadSWFHeader(&Header, &TagStream, file, states->GetLogState(), states->GetZlibSupport(),
                       states->GetParseControl(), true))
        return false;
    MovieContentHeader header;
    header.FileLength = Header.FileLength;
    header.Version = Header.Version;
    header.FrameRect = Header.FrameRect;
    header.FrameRate = Header.FrameRate;
    header.FrameCount = Header.FrameCount;
    header.SWFFlags = Header.HeaderFlags;
    header.HasExporterInfo = Header.HasExporterInfo;
    header.ExporterVersion = Header.HasExporterInfo ? Header.ExportInfo.Version : 0;
    header.ExportFlags = Header.HasExporterInfo ? Header.ExportInfo.ExportFlags : 0;
    if (Header.HasExporterInfo) pContent->SetExporterInfo(Header.ExportInfo);
    pContent->StartLoading(header, Header.FileAttributes);
    return true;
}

void LoadProcess::ReadFrames()
{
    MovieDataContent* content = pContent.GetPtr();
    content->ResizeFrames(Header.FrameCount);
    LogParse("Note: SWF Frame Rate = %f, Frames = %d\n", double(Header.FrameRate), int(Header.FrameCount));

    LoadStates* states = GetLoadStates();
    LoadProgressListener* listener = states->GetProgressListener();
    LoadSync* sync = content->GetLoadSync();
    // Wakes are spread over about thirtieths of the file: 3,000,000 bytes give a step of 100,000,
    // unless MinWakeBytes is larger.
    const uint32_t wakeBytes = std::max<uint32_t>(Header.FileLength / 30, MinWakeBytes);
    uint32_t tagCount = 0;
    uint64_t bytesSinceWake = 0;
    bool frameEnded = false;
    const int32_t fileEnd = Header.FileEndPos;

    while (TagStream.HasDataBefore(fileEnd))
    {
        // Cancelling is checked once per tag, so a loader at work always finishes its tag.
        // Unfinished tags are destroyed, and the state is set last, after binding has been
        // cancelled.
        if (content->IsCancelRequested())
        {
            DiscardPending();
            if (pFrameBinder) pFrameBinder->SetBindCanceled();
            content->AddTagCount(tagCount);
            content->SetLoadState(content->GetLoadingFrame(), MovieDataContent::LoadState_Canceled);
            return;
        }
        TagInfo tag;
        TagStream.ReadTagHeader(&tag);
        bytesSinceWake += uint32_t(tag.TagLength);
        // Waiters are woken only after a completed frame, and then at the following tag's header.
        // This happens while the loading frame is 1, once enough bytes have passed, or ahead of a
        // long tag that would otherwise keep them waiting.
        if (frameEnded && sync &&
            (content->GetLoadingFrame() == 1 || bytesSinceWake > wakeBytes ||
             uint32_t(tag.TagLength) > WakeTagLength))
        {
            sync->WakeAll();
            bytesSinceWake = 0;
            frameEnded = false;
        }
        if (listener) listener->ProcessTag(content->GetFileURL().ToCStr(), tag, false);
        // Taken before the loader runs: a sprite's loader reads the headers of the tags inside it.
        const uint32_t stated = TagStream.GetLastStatedLength();
        if (tag.TagType != Tag_ShowFrame)
        {
            if (TagLoaderFunction loader = GetTagLoader(tag.TagType))
                loader(this, tag);
            else
                LogParse("*** no tag loader for type %d\n", int(tag.TagType));
        }
        // The whole stated body must be there; anything short ends the load after this tag.
        bool incomplete = stated >= 0x80000000u || stated > uint32_t(tag.TagLength);
        // Closing comes before the second length test, which compares the end of the data now
        // known with where the tag should end. A tag at 1000 with length 500 is incomplete if data
        // ends at 1400.
        TagStream.CloseTag();
        incomplete = incomplete || TagStream.GetDataEnd() < tag.DataStart + tag.TagLength;
        tagCount++;

        if (tag.TagType == Tag_ShowFrame)
        {
            // FinishFrame has already set the error state and woken the waiters, so only the
            // binder is left to be run to its end.
            if (!content->FinishFrame(this, false))
            {
                content->AddTagCount(tagCount);
                FinishBinding();
                return;
            }
            frameEnded = true;
            LogParse("  ShowFrame\n");
            // Comes after FinishFrame, because the binder works from the record that call
            // published.
            if (pFrameBinder) pFrameBinder->BindNextFrame();
        }
        // Tested after the ShowFrame step, so a frame closed by the last readable tag is still
        // kept.
        if (incomplete)
        {
            LogError("Loader - unexpected end of file data in tag %d at offset %d; stopping",
                     int(tag.TagType), int(tag.TagStart));
            break;
        }
        if (tag.TagType == Tag_End && TagStream.Tell() < fileEnd)
        {
            TagStream.LogWarning(
                "Loader - Stream-end tag hit, but not at the end of the file yet; stopping for safety");
            break;
        }
    }
    content->AddTagCount(tagCount);

    // Tags queued after the last ShowFrame form one more frame. If none are left, the load is
    // marked finished without adding an empty frame.
    const uint32_t list = CurrentTimeline == Timeline_Main ? List_Main : List_Sprite;
    if (PendingTags[list].GetSize() == 0 &&
        (CurrentTimeline != Timeline_Main || PendingTags[List_InitAction].GetSize() == 0))
    {
        content->SetLoadState(content->GetLoadingFrame(), MovieDataContent::LoadState_Finished);
        FinishBinding();
        return;
    }
    content->FinishFrame(this, true);
    FinishBinding();
}

void LoadProcess::FinishBinding()
{
    // The load has ended: the binder binds what is left and sees the end itself, so a file that
    // holds fewer frames than its header announces ends binding in error, not canceled.
    if (pFrameBinder)
        while (pFrameBinder->BindNextFrame() == FrameBinder::Bind_More)
        {
        }
}

// Commits the queued tags, then links the frame's bind record, then raises the frame count. Any
// failed step puts the content in the error state and leaves the count alone, so readers never see
// a half-stored frame.
bool MovieDataContent::FinishFrame(LoadProcess* process, bool lastFrame)
{
    bool committed = process->CommitFrameTags();
    // GetLoadState is compared with a timeline value here: init actions are committed only on the
    // main timeline. The call stands before the && so that it runs even when the frame tags
    // failed.
    if (process->GetLoadState() == LoadProcess::Timeline_Main)
        committed = process->CommitInitActionTags() && committed;
    FrameBindRecord* record = committed ? process->TakeFrameBindRecord() : nullptr;
    if (record)
    {
        record->Frame = GetLoadingFrame();
        record->BytesLoaded = process->GetBytesLoaded();
    }
    if (!record)
    {
        State.store(LoadState_Error);
        if (pLoadSync) pLoadSync->WakeAll();
        return false;
    }
    (pFrameBindTail ? pFrameBindTail->pNext : pFrameBindHead) = record;
    // The tail moves to the new record, so records stay in frame order from the head.
    pFrameBindTail = record;
    // The record and the frame's tags are published with the frame count.
    LoadingFrame.fetch_add(1);
    // The state is stored after the count, so a thread that sees Finished also sees the last
    // frame.
    if (lastFrame)
    {
        State.store(LoadState_Finished);
        if (pLoadSync) pLoadSync->WakeAll();
    }
    return true;
}

// Frame tags.

void LoadProcess::AddExecuteTag(TimelineTag* tag)
{
    if (!tag) return;
    ArrayPOD<TimelineTag*>& list = PendingTags[CurrentTimeline == Timeline_Main ? List_Main : List_Sprite];
    // Grows by a quarter plus four: a full list of 8 asks for room for 14, an empty one for 4.
    if (list.GetSize() == list.GetCapacity()) list.Reserve(list.GetSize() + list.GetSize() / 4 + 4);
    list.PushBack(tag);
}

namespace
{
// Empties from into to (empty before). A tag that finds no room is destroyed: the frame it belonged to
// could not be stored either.
void MovePending(ArrayPOD<TimelineTag*>* from, ArrayPOD<TimelineTag*>* to)
{
    // An empty list takes the else branch too, where the loop has nothing to destroy.
    if (from->GetSize() && to->Reserve(from->GetSize()))
        for (TimelineTag* tag : *from)
            to->PushBack(tag);
    else
        for (TimelineTag* tag : *from)
            tag->~TimelineTag();
    from->Resize(0);
}
} // namespace

// Moves the outer sprite's queued tags aside, so a nested sprite starts with an empty list.
// Timeline and sprite are saved before SetLoadingSprite replaces them. Each call needs a matching
// LeaveSprite with the same saved state.
void LoadProcess::EnterSprite(LoadingSprite* sprite, SpriteLoadState* saved)
{
    saved->Timeline = CurrentTimeline;
    saved->Sprite = pLoadingSprite;
    MovePending(&PendingTags[List_Sprite], &saved->Pending);
    SetLoadingSprite(sprite);
}

void LoadProcess::LeaveSprite(SpriteLoadState* saved)
{
    // The sprite committed its last frame; anything left would have no frame to go to.
    for (TimelineTag* tag : PendingTags[List_Sprite])
        tag->~TimelineTag();
    PendingTags[List_Sprite].Resize(0);
    // The list was emptied just above, as MovePending expects; the outer sprite then goes on with
    // the tags it had queued.
    MovePending(&saved->Pending, &PendingTags[List_Sprite]);
    pLoadingSprite = saved->Sprite;
    CurrentTimeline = saved->Timeline;
}

void LoadProcess::AddInitActionTag(TimelineTag* tag)
{
    if (tag) PendingTags[List_InitAction].PushBack(tag);
}

// Copies the queued pointers into an array in tag memory, which the frame then refers to. The
// queue is empty afterwards whatever happens: with no memory the tags are destroyed and false is
// returned. An empty queue succeeds with an empty list.
bool LoadProcess::CommitList(uint32_t list, FrameTagList* out)
{
    ArrayPOD<TimelineTag*>& pending = PendingTags[list];
    *out = FrameTagList();
    const uint64_t n = pending.GetSize();
    if (n == 0) return true;
    auto* tags = static_cast<TimelineTag**>(GetTagMemory().Alloc(size_t(n) * sizeof(TimelineTag*)));
    if (!tags)
    {
        for (TimelineTag* tag : pending)
            tag->~TimelineTag();
        pending.Resize(0);
        return false;
    }
    std::copy(pending.begin(), pending.end(), tags);
    out->pTagArray = tags;
    out->TagCount = uint32_t(n);
    pending.Resize(0);
    return true;
}

bool LoadProcess::CommitFrameTags()
{
    FrameTagList tags;
    if (CurrentTimeline == Timeline_Sprite)
    {
        const bool ok = CommitList(List_Sprite, &tags);
        // After a failed commit the list is empty, and the frame is still set with it. With no
        // sprite to take them, the tags are destroyed here.
        if (pLoadingSprite)
            pLoadingSprite->SetLoadingPlaylistFrame(tags, GetLogState());
        else
            for (uint32_t i = 0; i < tags.TagCount; ++i)
                tags.pTagArray[i]->~TimelineTag();
        return ok;
    }
    const bool ok = CommitList(List_Main, &tags);
    pContent->SetFrameTags(tags, GetLogState());
    return ok;
}

bool LoadProcess::CommitInitActionTags()
{
    // Most frames have no init actions, so nothing is set for them and this counts as success.
    if (PendingTags[List_InitAction].GetSize() == 0) return true;
    FrameTagList tags;
    const bool ok = CommitList(List_InitAction, &tags);
    if (ok) pContent->SetInitActionTags(tags, GetLogState());
    return ok;
}

void LoadProcess::DiscardPending()
{
    for (ArrayPOD<TimelineTag*>& list : PendingTags)
    {
        // Only the destructor is run, as the tags' storage belongs to tag memory and is not freed
        // one by one.
        for (TimelineTag* tag : list)
            tag->~TimelineTag();
        list.Resize(0);
    }
}

// The record marks the frame's share of the content's lists by first entry and count. If the first
// frame added 2 resources and the second 3, the second record points at the third resource with a
// count of 3.
FrameBindRecord* LoadProcess::TakeFrameBindRecord()
{
    FrameBindRecord* record = GetTagMemory().New<FrameBindRecord>();
    if (record)
    {
        record->FontCount = FrameFontCount;
        record->ImportCount = FrameImportCount;
        record->ResourceCount = FrameResourceCount;
        record->pImports = pFrameImports;
        record->pFonts = pFrameFonts;
        record->pResources = pFrameResources;
    }
    // Reset even when the record could not be allocated, so nothing is counted again for the next
    // frame.
    FrameFontCount = FrameImportCount = FrameResourceCount = 0;
    pFrameImports = nullptr;
    pFrameFonts = nullptr;
    pFrameResources = nullptr;
    return record;
}

// Resources of the frame.

ResourceHandle LoadProcess::AddDataResource(uint32_t id, const ResourceData& data)
{
    // The index is allocated first, so the id has a handle even if no create record can be made
    // for it.
    const ResourceHandle handle = pContent->AllocateResourceIndex(id);
    ResourceCreateRecord* record = GetTagMemory().New<ResourceCreateRecord>();
    if (!record) return handle;
    record->Data = data;
    // The create record takes its own reference; the caller keeps the one it came with and must
    // still release it.
    if (data.pInterface) data.pInterface->AddRef(data.pData);
    record->BindIndex = handle.GetBindIndex();
    pContent->AppendResourceCreate(record);
    // Remembers only the first record of the frame; later ones follow it in the content's list.
    if (!pFrameResources) pFrameResources = record;
    FrameResourceCount++;
    return handle;
}

// Stored as a resource held by pointer, with no bind index and no create record, so nothing has to
// be made for it at binding.
void LoadProcess::AddImageResource(uint32_t id, Render::Image* image)
{
    if (!image) return;
    Ptr<ImageResource> resource;
    resource.Adopt(new (pContent->GetHeap()) ImageResource(image));
    if (resource) pContent->AddResource(id, resource.GetPtr());
}

// Records the file for loading at binding time; nothing is read here. The use comes from bits 16
// to 27 of the id: 0x00060003 gives 6, a font texture, while 0x00010003 gives 1, a plain image.
ResourceHandle LoadProcess::AddImageFileResource(uint32_t id, const String& fileName,
                                                 const String& exportName, uint32_t format, uint32_t width,
                                                 uint32_t height)
{
    Ptr<ImageFileInfo> info;
    info.Adopt(new ImageFileInfo());
    if (!info) return ResourceHandle();
    info->Format = format;
    info->pExporterInfo = pContent->GetExporterInfo();
    info->FileName = fileName;
    info->ExportName = exportName;
    info->TargetWidth = uint16_t(width);
    info->TargetHeight = uint16_t(height);
    // Ids of type 6 name font textures.
    info->Use = ((id >> 16) & 0xFFF) == 6 ? ImageFileInfo::Use_FontTexture : ImageFileInfo::Use_Plain;
    const ResourceData data = ImageFileDataCreator::MakeData(info.GetPtr());
    const ResourceHandle handle = AddDataResource(id, data);
    // Drops the reference MakeData added. The info had three, from the local pointer, the data and
    // the create record; after this and the return only the create record's remains.
    data.pInterface->Release(data.pData);
    return handle;
}

namespace
{
// Font data as resource data: counted through its own count.
class FontDataInterface final : public ResourceDataInterface
{
public:
    void AddRef(void* data) override { static_cast<RefCountImpl*>(data)->AddRef(); }
    void Release(void* data) override { static_cast<RefCountImpl*>(data)->Release(); }
};
FontDataInterface TheFontDataInterface;
} // namespace

ResourceDataInterface* LoadProcess::GetFontDataInterface()
{
    return &TheFontDataInterface;
}

// Makes two records for one font: the create record from AddDataResource and a font use record,
// which lets the binder find the frame's fonts. Both carry the same bind index and each holds its
// own reference to the font data.
ResourceHandle LoadProcess::AddFontDataResource(uint32_t id, RefCountImpl* fontData)
{
    ResourceData data;
    data.pInterface = &TheFontDataInterface;
    // Converted from RefCountImpl, the type the font interface casts back to. Passing a pointer to
    // a derived class here could give it a different address.
    data.pData = fontData;
    const ResourceHandle handle = AddDataResource(id, data);
    FontUseRecord* record = GetTagMemory().New<FontUseRecord>();
    if (!record) return handle;
    record->FontId = id;
    record->pFontData = fontData;
    if (fontData) fontData->AddRef();
    record->BindIndex = handle.GetBindIndex();
    pContent->AppendFontUse(record);
    if (!pFrameFonts) pFrameFonts = record;
    FrameFontCount++;
    return handle;
}

// The index runs on over the whole file, while the frame's count and first record start afresh
// with each frame.
void LoadProcess::AddImportData(ImportRecord* record)
{
    record->ImportIndex = ImportCounter++;
    if (!pFrameImports) pFrameImports = record;
    pContent->AppendImport(record);
    FrameImportCount++;
}

// Reads for the loaders.

void LoadProcess::ReadColor(Render::Color* color, uint32_t tagCode)
{
    if (tagCode > 22)
        GetStream()->ReadRgba(color);
    else
        GetStream()->ReadRgb(color);
}

// The same limit splits placement tags: PlaceObject (4) has a transform without alpha,
// PlaceObject2 (26) one with it.
void LoadProcess::ReadCxform(SwfCxform* cxform, uint32_t tagCode)
{
    if (tagCode > 22)
        GetStream()->ReadCxformRgba(cxform);
    else
        GetStream()->ReadCxformRgb(cxform);
}

void LoadProcess::AddRepeatedImage(uint32_t)
{
    // The set of repeated images is made only by image packers, which this system has none of.
}

// Takes printf-style arguments, so their types must match the format. Without a log state the
// message is dropped.
void LoadProcess::LogError(const char* fmt, ...)
{
    LogState* log = GetLogState();
    if (!log) return;
    va_list args;
    va_start(args, fmt);
    log->LogMessageVarg(LogMessageId::Error, fmt, args);
    va_end(args);
}

void LoadProcess::LogWarning(const char* fmt, ...)
{
    LogState* log = GetLogState();
    if (!log) return;
    va_list args;
    va_start(args, fmt);
    log->LogMessageVarg(LogMessageId::Warning, fmt, args);
    va_end(args);
}

} // namespace Lodestone::Fx
