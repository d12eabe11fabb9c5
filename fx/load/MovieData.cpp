/*
 * Stores what one load reads from a movie file and answers lookups on it while the load may still
 * be running. Control tags and bind records live in bump-allocated memory, where destroying and
 * freeing are separate steps: the content's destructor runs the object destructors, then the
 * allocators free whole blocks. Frames are filed under the current loading frame, so the frame
 * arrays must be sized before the first frame is stored, and SetLoadState moves that frame on and
 * wakes waiters. Lookups guarded by LoadingLock lock while the state is Initial or Loading and go
 * without afterwards. MovieData picks the heap and forwards timeline questions to the content.
 */
#include "fx/load/MovieData.h"

#include "fx/load/ButtonDef.h"
#include "fx/load/Loader.h"
#include "fx/load/ShapeRecords.h"
#include "fx/load/SpriteDef.h"
#include "fx/load/TextDefs.h"
#include "kernel/Std.h"

#include <cmath>
#include <cstring>

namespace Lodestone::Fx
{

namespace
{

// Labels and export names compare without the case of ASCII letters: the tables keep folded keys.
String FoldAscii(const char* text)
{
    // Text without capitals returns here as a plain copy, with no byte array built. Otherwise A to
    // Z move up by 32, so "Menu_A" becomes "menu_a"; other bytes, including those of UTF-8
    // sequences, pass unchanged. Storing and looking up must both fold, or a key is not found.
    String out(text);
    const size_t n = out.GetSize();
    bool plain = true;
    for (size_t i = 0; i < n && plain; ++i)
        plain = !(text[i] >= 'A' && text[i] <= 'Z');
    if (plain) return out;
    Array<char> bytes;
    bytes.Resize(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = (text[i] >= 'A' && text[i] <= 'Z') ? char(text[i] + 32) : text[i];
    return String(bytes.GetDataPtr(), n);
}

// Takes a lock only while the content may still change.
class LoadingLock
{
public:
    // The choice is made once and kept in pLock. If the load ends while the lock is held, the
    // destructor still unlocks exactly what was locked here.
    LoadingLock(Lock* lock, bool take) : pLock(take ? lock : nullptr)
    {
        if (pLock) pLock->DoLock();
    }
    ~LoadingLock()
    {
        if (pLock) pLock->Unlock();
    }
    LoadingLock(const LoadingLock&) = delete;
    LoadingLock& operator=(const LoadingLock&) = delete;

private:
    Lock* pLock;
};

// Runs the destructors of a linked chain without freeing anything, because the records' memory
// belongs to the tag allocator. The next pointer is read first, since the record is gone after its
// destructor.
template <class T>
void DestroyChain(T* record)
{
    while (record)
    {
        T* next = record->pNext;
        record->~T();
        record = next;
    }
}

} // namespace

// Tag memory.

namespace
{
// The mask works for powers of two only. With a = 16, n = 20 gives 35 & ~15 = 32, and n = 32 stays
// 32.
constexpr size_t AlignUp(size_t n, size_t a)
{
    return (n + a - 1) & ~(a - 1);
}
} // namespace

// Links a new block at the head of the list and returns its header; the usable bytes start at
// block + 1. The current page is left alone, so the caller decides whether the block becomes the
// page.
TagMemoryAllocator::Block* TagMemoryAllocator::NewBlock(size_t dataSize)
{
    // Without this test the sum with the header would wrap and a tiny block would pass for a huge
    // one.
    if (dataSize > SIZE_MAX - HeaderSize) return nullptr;
    auto* block = static_cast<Block*>(pHeap->Alloc(HeaderSize + dataSize, Alignment));
    if (!block) return nullptr;
    block->pNext = pBlocks;
    block->DataSize = dataSize;
    pBlocks = block;
    return block;
}

// Frees blocks without running destructors, so objects built in them must be destroyed beforehand.
// Clearing the page fields makes the next Alloc open a new block instead of writing into freed
// memory.
void TagMemoryAllocator::FreeAll()
{
    while (pBlocks)
    {
        Block* next = pBlocks->pNext;
        pHeap->Free(pBlocks);
        pBlocks = next;
    }
    Position = pPageData = nullptr;
    BytesLeft = 0;
}

void* TagMemoryAllocator::Alloc(size_t size, size_t minimum)
{
    // Rounding up adds as much as Alignment - 1, which would wrap for sizes near SIZE_MAX.
    if (size > SIZE_MAX - Alignment) return nullptr;
    // A request for zero bytes still takes one alignment unit, so two allocations never share an
    // address.
    const size_t need = AlignUp(size ? size : 1, Alignment);
    // When the current page has room, minimum plays no part; it matters only for the size of a new
    // page.
    if (BytesLeft >= need)
    {
        void* p = Position;
        Position += need;
        BytesLeft -= need;
        return p;
    }
    // The test uses the rounded size, so with 16-byte alignment a request of 4081 bytes already
    // counts as 4096 and gets its own block. A larger minimum means the caller plans to shrink,
    // which works only inside the current page, so such requests go on to open a page.
    if (need >= OwnBlockSize && minimum <= size)
    {
        Block* block = NewBlock(need);
        return block ? block + 1 : nullptr;
    }
    // Never smaller than the request, whatever minimum says.
    size_t data = minimum > need ? AlignUp(minimum < SIZE_MAX - Alignment ? minimum : need, Alignment) : need;
    // With 16-byte alignment, Alloc(100, 10000) needs 112 bytes and opens a page of 10000, leaving
    // 9888 free. Whatever the former page had left is given up, though its block stays in the list
    // until FreeAll.
    if (data < PageBytes) data = PageBytes;
    Block* block = NewBlock(data);
    if (!block) return nullptr;
    pPageData = reinterpret_cast<uint8_t*>(block + 1);
    Position = pPageData + need;
    BytesLeft = size_t(block->DataSize) - need;
    return pPageData;
}

// Works by moving Position back, so it refuses blocks outside the current page, including those
// with a block of their own. With 16-byte alignment, cutting 100 bytes to 40 turns 112 into 48 and
// regains 64; cutting 100 to 98 regains nothing and returns false.
bool TagMemoryAllocator::Shrink(void* block, size_t oldSize, size_t newSize)
{
    auto* p = static_cast<uint8_t*>(block);
    if (!p || newSize >= oldSize || !pPageData || p < pPageData || p >= Position) return false;
    const size_t oldNeed = AlignUp(oldSize ? oldSize : 1, Alignment);
    const size_t newNeed = AlignUp(newSize ? newSize : 1, Alignment);
    // The distance to Position equals the old rounded size only if nothing was allocated after
    // this block. The caller must therefore pass the same oldSize it asked for.
    if (size_t(Position - p) != oldNeed || newNeed >= oldNeed) return false;
    Position = p + newNeed;
    BytesLeft += oldNeed - newNeed;
    return true;
}

// Shape pages.

ShapePagePool::~ShapePagePool()
{
    while (pHead)
    {
        Block* next = pHead->pNext;
        pHeap->Free(pHead);
        pHead = next;
    }
}

void* ShapePagePool::Alloc(size_t size)
{
    // Sizes go up to a multiple of 8, which keeps Position aligned for the next allocation.
    size = (size + 7) & ~size_t(7);
    if (BytesLeft < size)
    {
        // A request too big for a normal block gets one of exactly its size. Either way the new
        // block becomes the current one and the rest of the previous block is not used again.
        const size_t dataSize = size > BlockSize - sizeof(Block) ? size : BlockSize - sizeof(Block);
        Block* block = static_cast<Block*>(pHeap->Alloc(sizeof(Block) + dataSize));
        if (!block) return nullptr;
        block->pNext = pHead;
        block->Size = dataSize;
        pHead = block;
        Position = reinterpret_cast<uint8_t*>(block + 1);
        BytesLeft = dataSize;
    }
    // Remembered for ReturnTail, which can cut back just this newest allocation.
    pLast = Position;
    LastSize = size;
    Position += size;
    BytesLeft -= size;
    return pLast;
}

// A caller may reserve for the worst case and return the rest. After Alloc(100), which takes 104
// bytes, used = 33 keeps 40 and gives back 64. Older blocks are ignored, and LastSize is updated
// so the same block can be cut again.
void ShapePagePool::ReturnTail(const void* block, size_t used)
{
    used = (used + 7) & ~size_t(7);
    if (block != pLast || used >= LastSize) return;
    Position = pLast + used;
    BytesLeft += LastSize - used;
    LastSize = used;
}

// The content.

MovieDataContent::MovieDataContent(MovieData* owner, const String& url, MemoryHeap* heap, bool withLoadSync)
    : TagMemory(heap), ShapePages(heap), pHeap(heap), pOwner(owner), FileURL(url)
{
    // Without a LoadSync, WaitForFrame returns at once and SetLoadState wakes nobody.
    if (withLoadSync) pLoadSync.Adopt(new LoadSync());
    // Built-in definitions, so scripts can make empty objects of each kind through the id lookup.
    struct Default
    {
        uint32_t Id, TypeCode, Kind;
    };
    static constexpr Default defaults[] = {{Id_EmptySprite, 0x8400, 3},
                                           {Id_EmptyEditText, 0x8300, 4},
                                           {Id_EmptyButton, 0x8100, 6},
                                           {Id_EmptyShape, 0x8500, 1},
                                           {Id_EmptyVideo, 0x8600, 7}};
    // A definition that can't be allocated is skipped and its id stays out of the table. The
    // table's handle adds its own reference, so a definition outlives the local pointer that made
    // it.
    for (const Default& d : defaults)
    {
        if (d.Id == Id_EmptySprite)
        {
            // The empty sprite is a real definition, so clips made from it have a frame to play.
            Ptr<SpriteDef> sprite;
            sprite.Adopt(new (heap) SpriteDef(owner));
            if (!sprite) continue;
            sprite->ResetToOneFrame();
            sprite->SetId(d.Id);
            AddResource(d.Id, sprite.GetPtr());
            continue;
        }
        if (d.Id == Id_EmptyButton)
        {
            // A real button definition without records: whatever takes a button's type code for a
            // ButtonDef may rely on it.
            Ptr<ButtonDef> button;
            button.Adopt(new (heap) ButtonDef);
            if (!button) continue;
            button->SetId(d.Id);
            AddResource(d.Id, button.GetPtr());
            continue;
        }
        if (d.Id == Id_EmptyEditText)
        {
            // Text fields made by script start from these settings.
            Ptr<EditTextDef> editText;
            editText.Adopt(new (heap) EditTextDef);
            if (!editText) continue;
            editText->SetDynamicFieldDefaults();
            editText->SetId(d.Id);
            AddResource(d.Id, editText.GetPtr());
            continue;
        }
        // The empty shape passes through here too and gets a placeholder. The real shape
        // definition below replaces it under the same id, so the placeholder remains only if that
        // one can't be made.
        Ptr<EmptyCharacterDef> def;
        def.Adopt(new (heap) EmptyCharacterDef(d.TypeCode, d.Kind));
        if (!def) continue;
        def->SetId(d.Id);
        AddResource(d.Id, def.GetPtr());
    }
    // The empty shape is a real shape definition over the shared empty records.
    Ptr<GlyphShapeData> emptyShape;
    emptyShape.Adopt(new (heap) GlyphShapeData());
    if (emptyShape)
    {
        emptyShape->SetEmptyRecords();
        Ptr<ShapeCharacterDef> shapeDef;
        shapeDef.Adopt(new (heap) ShapeCharacterDef(emptyShape.GetPtr(), heap));
        if (shapeDef)
        {
            shapeDef->SetId(Id_EmptyShape);
            AddResource(Id_EmptyShape, shapeDef.GetPtr());
        }
    }
}

MovieDataContent::~MovieDataContent()
{
    {
        // Destructors of tags must run in this body: the tag memory is a member, and its blocks
        // are freed once the body has ended.
        LoadingLock lock(&ResourceLock, IsLoading());
        DestroyFrameTags(Frames);
        DestroyFrameTags(InitActionFrames);
    }
    // The record destructors release the references they hold to fonts, resource data and import
    // names; their memory goes with the tag allocator.
    DestroyChain(pImportHead);
    DestroyChain(pFontHead);
    DestroyChain(pResourceHead);
    // The metadata copy came straight from the heap and not from tag memory, so it is freed by
    // hand.
    if (uint8_t* metadata = pMetadata.load(std::memory_order_acquire)) pHeap->Free(metadata);
    if (pSoundStream) pSoundStream->Release();
    delete pScenes;
    delete pExporterInfo;
    Resources.Clear();
    Exports.Clear();
    ExportNames.Clear();
    SymbolClasses.Clear();
    FrameLabels.Clear();
    // Released after the tables have dropped their handles, so resources let go by them still find
    // the image heap in place.
    if (pImageHeap) pImageHeap->Release();
}

// Resets each list after destroying its tags, so a second pass finds a count of zero and destroys
// nothing twice.
void MovieDataContent::DestroyFrameTags(Array<FrameTagList>& frames)
{
    for (FrameTagList& list : frames)
    {
        for (uint32_t i = 0; i < list.TagCount; ++i)
            list.pTagArray[i]->~TimelineTag();
        list = FrameTagList();
    }
}

void MovieDataContent::StartLoading(const MovieContentHeader& header, uint32_t fileAttributes)
{
    // The header and attributes are written before the state turns to Loading, so a thread that
    // sees the new state also sees them.
    Header = header;
    SetFileAttributes(fileAttributes);
    SetLoadState(0, LoadState_Loading);
}

void MovieDataContent::SetLoadState(uint32_t frame, int32_t state)
{
    // The frame is stored before the state, so whoever reads a final state also reads the frame
    // that goes with it. The wake-up must follow both stores, or a waiter could recheck old values
    // and sleep on.
    LoadingFrame.store(frame);
    State.store(state);
    if (pLoadSync) pLoadSync->WakeAll();
}

void MovieDataContent::WaitForFrame(uint32_t frame)
{
    if (!pLoadSync) return;
    // Frames count from 0 and LoadingFrame is the one in progress, so frame 2 is ready once
    // LoadingFrame reaches 3. Finished, Canceled and Error all end the wait, so callers must check
    // the state before relying on the frame.
    pLoadSync->WaitUntil([&] { return GetLoadState() >= LoadState_Finished || GetLoadingFrame() > frame; });
}

void MovieDataContent::ResizeFrames(uint32_t count)
{
    Lock::Locker lock(&FramesLock);
    Frames.Resize(count);
    InitActionFrames.Resize(count);
}

uint32_t MovieDataContent::GetFrameArraySize() const
{
    LoadingLock lock(&FramesLock, IsLoading());
    return uint32_t(Frames.GetSize());
}

// Resources.

void MovieDataContent::AddResource(uint32_t id, Resource* resource)
{
    // The handle adds a reference to the resource. For an id already in the table the new handle
    // replaces the old one, whose reference is released.
    LoadingLock lock(&ResourceLock, IsLoading());
    const ResourceHandle handle(resource);
    if (ResourceHandle* existing = Resources.Get(id))
        *existing = handle;
    else
        Resources.Add(id, handle);
}

ResourceHandle MovieDataContent::AllocateResourceIndex(uint32_t id)
{
    LoadingLock lock(&ResourceLock, IsLoading());
    // fetch_add returns the count before the increment, so the first index is 0 and the count is
    // then 1. An id that is allocated again gets a fresh index; its former one is not reused.
    const ResourceHandle handle = ResourceHandle::FromIndex(ResourceIndexCount.fetch_add(1, std::memory_order_acq_rel));
    if (ResourceHandle* existing = Resources.Get(id))
        *existing = handle;
    else
        Resources.Add(id, handle);
    return handle;
}

// Copying the handle adds a reference, which keeps the resource alive after the lock is gone even
// if the table entry is replaced. On failure the output is left untouched.
bool MovieDataContent::GetResourceHandle(uint32_t id, ResourceHandle* out) const
{
    LoadingLock lock(&ResourceLock, IsLoading());
    const ResourceHandle* found = Resources.Get(id);
    if (!found) return false;
    *out = *found;
    return true;
}

// Fills two tables: the folded name leads to the handle, and the id leads to the name as written.
// If one id is exported as "A" and then "B", both names find it, but GetExportName answers "B".
void MovieDataContent::ExportResource(const String& name, uint32_t id, const ResourceHandle& handle)
{
    LoadingLock lock(&ResourceLock, IsLoading());
    const String key = FoldAscii(name.ToCStr());
    if (ResourceHandle* existing = Exports.Get(key))
        *existing = handle;
    else
        Exports.Add(key, handle);
    if (String* existing = ExportNames.Get(id))
        *existing = name;
    else
        ExportNames.Add(id, name);
}

bool MovieDataContent::FindExport(const String& name, ResourceHandle* out) const
{
    LoadingLock lock(&ResourceLock, IsLoading());
    const ResourceHandle* found = Exports.Get(FoldAscii(name.ToCStr()));
    if (!found) return false;
    *out = *found;
    return true;
}

// Appends to the array without clearing it. Ids that were never exported get an empty ExportName.
void MovieDataContent::CopyResourceTable(Array<IdEntry>* out) const
{
    LoadingLock lock(&ResourceLock, IsLoading());
    for (const auto& node : Resources)
    {
        IdEntry entry;
        entry.Id = node.First;
        entry.Handle = node.Second;
        if (const String* name = ExportNames.Get(node.First)) entry.ExportName = *name;
        out->PushBack(entry);
    }
}

bool MovieDataContent::GetExportName(uint32_t id, String* out) const
{
    LoadingLock lock(&ResourceLock, IsLoading());
    const String* found = ExportNames.Get(id);
    if (!found) return false;
    *out = *found;
    return true;
}

void MovieDataContent::AddSymbolClass(uint32_t id, const String& className)
{
    LoadingLock lock(&ResourceLock, IsLoading());
    SymbolClasses.Set(id, className);
}

bool MovieDataContent::GetSymbolClass(uint32_t id, String* className) const
{
    LoadingLock lock(&ResourceLock, IsLoading());
    const String* found = SymbolClasses.Get(id);
    if (!found) return false;
    *className = *found;
    return true;
}

bool MovieDataContent::FindSymbolOfClass(const String& className, uint32_t* id) const
{
    LoadingLock lock(&ResourceLock, IsLoading());
    // The table is keyed by id, so this is a linear search. If several ids share the class, the
    // first in the table's own order wins, not the first in the file.
    for (const auto& node : SymbolClasses)
        if (node.Second == className)
        {
            *id = node.First;
            return true;
        }
    return false;
}

void MovieDataContent::SetExporterInfo(const ExporterInfo& info)
{
    // Later calls refill the same object, so a pointer handed out by GetExporterInfo stays valid.
    // The offsets are cleared first because they are appended one by one.
    if (!pExporterInfo) pExporterInfo = new ExporterInfo();
    pExporterInfo->Format = info.Format;
    pExporterInfo->Version = info.Version;
    pExporterInfo->ExportFlags = info.ExportFlags;
    pExporterInfo->Prefix = info.Prefix;
    pExporterInfo->SWFName = info.SWFName;
    pExporterInfo->CodeOffsets.Clear();
    for (uint32_t offset : info.CodeOffsets)
        pExporterInfo->CodeOffsets.PushBack(offset);
}

RefCountImpl* MovieDataContent::GetFontData(uint32_t fontId) const
{
    for (FontUseRecord* r = pFontHead; r; r = r->pNext)
        if (r->FontId == fontId) return r->pFontData;
    return nullptr;
}

// The target is the tail's link, or the head when the list is empty, which keeps file order
// without a walk. The record must arrive with a null pNext. Its destructor is run by the content,
// not by the caller.
void MovieDataContent::AppendImport(ImportRecord* record)
{
    LoadingLock lock(&ResourceLock, true);
    (pImportTail ? pImportTail->pNext : pImportHead) = record;
    pImportTail = record;
}

void MovieDataContent::AppendFontUse(FontUseRecord* record)
{
    LoadingLock lock(&ResourceLock, true);
    (pFontTail ? pFontTail->pNext : pFontHead) = record;
    pFontTail = record;
}

void MovieDataContent::AppendResourceCreate(ResourceCreateRecord* record)
{
    LoadingLock lock(&ResourceLock, true);
    (pResourceTail ? pResourceTail->pNext : pResourceHead) = record;
    pResourceTail = record;
}

// Frames.

bool MovieDataContent::StoreFrame(Array<FrameTagList>& frames, const FrameTagList& tags, LogState* log,
                                  const char* format)
{
    Lock::Locker lock(&FramesLock);
    const uint32_t frame = GetLoadingFrame();
    if (frame < frames.GetSize())
    {
        frames[frame] = tags;
        return true;
    }
    if (log) log->LogError(format, int(frame + 1), int(frames.GetSize()));
    // A rejected list has no frame to destroy it later, so its tags are destroyed here. The caller
    // must not touch them after a failed store.
    for (uint32_t i = 0; i < tags.TagCount; ++i)
        tags.pTagArray[i]->~TimelineTag();
    return false;
}

void MovieDataContent::SetFrameTags(const FrameTagList& tags, LogState* log)
{
    StoreFrame(Frames, tags, log,
               "Invalid SWF file: failed to load frame #%d since total frames counter is %d");
}

void MovieDataContent::SetInitActionTags(const FrameTagList& tags, LogState* log)
{
    if (StoreFrame(InitActionFrames, tags, log,
                   "Invalid SWF file: failed to load init action frame #%d since total frames counter is %d"))
        InitActionFrameCount++;
}

// Returns the array pointer and count by value; the tags still belong to the content. A frame past
// the end gives an empty list.
FrameTagList MovieDataContent::GetFrameTags(uint32_t frame) const
{
    LoadingLock lock(&FramesLock, IsLoading());
    return frame < Frames.GetSize() ? Frames[frame] : FrameTagList();
}

bool MovieDataContent::GetInitActionTags(uint32_t frame, FrameTagList* out) const
{
    Lock::Locker lock(&FramesLock);
    if (frame >= InitActionFrames.GetSize()) return false;
    *out = InitActionFrames[frame];
    return true;
}

void MovieDataContent::AddFrameName(const String& label, LogState*)
{
    Lock::Locker lock(&FramesLock);
    const String key = FoldAscii(label.ToCStr());
    // The label keeps its original spelling beside the folded key and names the frame now loading.
    // A repeated label moves to the later frame.
    const LabelEntry entry{label, GetLoadingFrame()};
    if (LabelEntry* existing = FrameLabels.Get(key))
        *existing = entry;
    else
        FrameLabels.Add(key, entry);
}

void MovieDataContent::AddSceneLabel(const String& label, uint32_t frame)
{
    Lock::Locker lock(&FramesLock);
    const String key = FoldAscii(label.ToCStr());
    if (!FrameLabels.Get(key)) FrameLabels.Add(key, LabelEntry{label, frame});
}

bool MovieDataContent::GetFrameNumber(const char* label, uint32_t* frame, bool allowNumber) const
{
    if (!label || !*label) return false;
    if (allowNumber)
    {
        // Digits, spaces, tabs and signs before the first digit count as numeric. "12" is a
        // number, while "1-2" and "1.5" go to the label table.
        bool numeric = true, digitSeen = false;
        for (const char* p = label; *p && numeric; ++p)
        {
            if (*p >= '0' && *p <= '9')
                digitSeen = true;
            else if (*p == '+' || *p == '-')
                numeric = !digitSeen;
            else
                numeric = *p == ' ' || *p == '\t';
        }
        if (numeric)
        {
            char* end = nullptr;
            const double value = Std::StringToDouble(label, &end);
            // Numeric-looking text never falls back to the labels: if the parser leaves something
            // unread, the lookup fails. A label spelled "12" is therefore found only with
            // allowNumber off.
            if (!end || *end) return false;
            // Labels of this form count from 1; values beyond 32 bits wrap as the frame counter does.
            const double whole = std::trunc(value);
            // "1" gives frame 0. "0" gives -1, which becomes 4294967295, and so does a value
            // outside the range, since it is set to 0 first. The result is not checked against the
            // frame count, so callers must do that. The range test also keeps the conversion to
            // int64_t defined.
            const int64_t n = (whole >= -4294967296.0 && whole <= 4294967296.0) ? int64_t(whole) : 0;
            *frame = uint32_t(n - 1);
            return true;
        }
    }
    LoadingLock lock(&FramesLock, IsLoading());
    const LabelEntry* found = FrameLabels.Get(FoldAscii(label));
    if (!found) return false;
    *frame = found->Frame;
    return true;
}

bool MovieDataContent::GetFrameLabel(uint32_t frame, String* label, uint32_t* labelFrame) const
{
    LoadingLock lock(&FramesLock, IsLoading());
    const LabelEntry* best = nullptr;
    for (const auto& node : FrameLabels)
    {
        const LabelEntry& e = node.Second;
        // The table is unordered, so every label is examined. With labels on frames 1, 5 and 9,
        // frame 7 finds the one on 5. Of several on the same frame, the last visited wins.
        if (e.Frame <= frame && (!best || e.Frame >= best->Frame)) best = &e;
    }
    // Written even when nothing is found; the 0 then looks like a real frame, so the return value
    // must decide.
    if (labelFrame) *labelFrame = best ? best->Frame : 0;
    if (!best) return false;
    if (label) *label = best->Label;
    return true;
}

bool MovieDataContent::GetFrameLabels(uint32_t frame, Array<String>* labels) const
{
    LoadingLock lock(&FramesLock, IsLoading());
    bool found = false;
    for (const auto& node : FrameLabels)
        if (node.Second.Frame == frame)
        {
            labels->PushBack(node.Second.Label);
            found = true;
        }
    return found;
}

// Scenes, metadata, sound stream, image heap.

void MovieDataContent::AddScene(const String& name, uint32_t frameOffset)
{
    // The array is made with the first scene. Growing it may move the entries, so a pointer from
    // GetScenes should not be kept across this call.
    if (!pScenes) pScenes = new Array<SceneInfo>();
    if (!pScenes->Resize(pScenes->GetSize() + 1)) return;
    pScenes->Back().Name = name;
    pScenes->Back().Offset = frameOffset;
}

SceneInfo* MovieDataContent::GetScenes(uint32_t* count) const
{
    *count = pScenes ? uint32_t(pScenes->GetSize()) : 0;
    return *count ? pScenes->GetDataPtr() : nullptr;
}

void MovieDataContent::SetMetadata(const uint8_t* bytes, uint32_t length)
{
    // Readers may hold the published text at any time: it is set once and stays.
    if (MetadataSeen) return;
    // Set before the copy is made, so an empty text or a failed allocation also uses up the one
    // chance.
    MetadataSeen = true;
    uint8_t* copy = length ? static_cast<uint8_t*>(pHeap->Alloc(length)) : nullptr;
    if (!copy) return;
    std::memcpy(copy, bytes, length);
    MetadataLength = length;
    // The release store pairs with the acquire load in GetMetadata: a reader that sees the pointer
    // also sees the bytes and the length written before it.
    pMetadata.store(copy, std::memory_order_release);
}

void MovieDataContent::SetSoundStream(RefCountNTSImpl* record)
{
    // The new record is counted before the old one is released, so setting the same record again
    // can't drop its last reference. Null just clears the stream.
    if (record) record->AddRef();
    if (pSoundStream) pSoundStream->Release();
    pSoundStream = record;
}

MemoryHeap* MovieDataContent::GetImageHeap()
{
    // Made on first request and kept until the content dies. A failed creation leaves the pointer
    // null, so the next call tries again.
    if (!pImageHeap)
    {
        HeapDesc desc;
        desc.Flags = 4;
        desc.MinAlign = 32;
        desc.Granularity = 4096;
        desc.Reserve = 0;
        desc.Threshold = ~uint64_t(0);
        desc.Limit = 0;
        desc.HeapId = 5;
        pImageHeap = pHeap->CreateHeap("_Images", desc);
    }
    return pImageHeap;
}

// The movie data.

MovieData::MovieData(const ResourceKey& creatorKey, MovieDataType type, const String& url, MemoryHeap* heap,
                     bool debugHeap, unsigned arena)
    : CreatorKey(creatorKey), Type(type)
{
    const char* text = url.ToCStr();
    const char* name = text;
    // Both slash kinds separate, so "a/b\c.swf" yields "c.swf"; a URL ending in a slash yields an
    // empty name.
    for (const char* p = text; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    FileName = name;

    const bool ownHeap = heap == nullptr;
    if (ownHeap)
    {
        HeapDesc desc;
        desc.Flags = 4 | (debugHeap ? HeapDesc::HeapFlag_Debug : 0u);
        desc.MinAlign = 16;
        desc.Granularity = 8192;
        desc.Reserve = 0;
        desc.Threshold = ~uint64_t(0);
        desc.Limit = 0;
        desc.HeapId = 4;
        desc.Arena = arena;
        const String heapName("MovieData \"", name, "\"");
        heap = Memory::GetGlobalHeap()->CreateHeap(heapName.ToCStr(), desc);
        // Leaves pContent empty, which IsValid reports. The getters that forward to the content
        // must not be called on such an object.
        if (!heap) return;
    }
    // Image movies opened by protocol are complete on creation: nobody waits on them.
    const bool withSync = !(type == MovieDataType_Image && Loader::IsProtocolImage(url));
    MovieDataContent* content = new (heap) MovieDataContent(this, url, heap, withSync);
    if (!content)
    {
        // No content exists yet to carry the heap away with it, so a heap made here is released by
        // hand. A heap passed in stays the caller's.
        if (ownHeap) heap->Release();
        return;
    }
    // Ties the heap's life to the content's memory and not to this object, because other holders
    // of a reference may keep the content longer.
    if (ownHeap) heap->ReleaseOnFree(content);
    pContent.Adopt(content);
}

MovieData::~MovieData()
{
    // The content may outlive this object while a load still runs on it. The request only sets a
    // flag for the load to notice, and does nothing once the load has ended.
    if (pContent) pContent->RequestCancel();
}

} // namespace Lodestone::Fx
