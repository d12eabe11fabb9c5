#pragma once
// One loaded file and the content its tags fill: frames of execute tags, labels, scenes, the id and
// export tables, the per-frame bind records, and the memory they all live in.
//
// The load process fills the content on a loading thread while the main thread may already play the
// frames loaded so far. The load state and LoadingFrame are atomics that waiters watch through LoadSync;
// the tables are read under the resource and frames locks only while the load state is Initial or
// Loading, since nothing changes them afterwards.
//
// Memory: the content lives in the movie data's own heap, which dies with it. Tags and records come
// from tag memory by bumping a pointer and are freed only with the content; their destructors run
// when the content dies (or when their frame is dropped).
#include "fx/load/Resource.h"
#include "fx/load/States.h"
#include "fx/load/Stream.h"
#include "kernel/Array.h"
#include "kernel/Hash.h"
#include "kernel/Lock.h"
#include "kernel/String.h"
#include "kernel/Waitable.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace Lodestone::Fx
{

class ImageCreator;
class ImageResource;
class ResourceBinding;
class LoadProcess;
class MovieData;
struct ExporterInfo;

// Bump allocation in pages of 8,184 bytes; large requests get blocks of their own. Every allocation is
// aligned to alignof(std::max_align_t), so objects with 16-byte members can be built there.
// Nothing is freed one by one: FreeAll (or the destructor) frees every block.
// Threading: one loading task at a time; no lock.
class TagMemoryAllocator
{
public:
    enum : uint32_t
    {
        PageSize = 8184,
        // Each block starts with its header {next block, data size}.
        HeaderSize = 16,
        PageBytes = PageSize - HeaderSize,
        // Requests of this size and more get their own block, and the current page stays.
        OwnBlockSize = 4089,
        Alignment = alignof(std::max_align_t),
    };

    explicit TagMemoryAllocator(MemoryHeap* heap) : pHeap(heap) {}
    ~TagMemoryAllocator() { FreeAll(); }
    TagMemoryAllocator(const TagMemoryAllocator&) = delete;
    TagMemoryAllocator& operator=(const TagMemoryAllocator&) = delete;

    // size bytes; null when the heap refuses.
    void* Alloc(size_t size) { return Alloc(size, size); }
    // As Alloc; a new page, when one is needed, has room for at least minimum bytes, so that an
    // allocation made large and cut back with Shrink leaves the rest of the page for later ones.
    void* Alloc(size_t size, size_t minimum);
    // Gives back the end of the newest allocation of the current page: true when the free bytes grew.
    bool Shrink(void* block, size_t oldSize, size_t newSize);
    void FreeAll();
    size_t GetBytesFree() const { return BytesLeft; }

    template <class T, class... A>
    T* New(A&&... args)
    {
        static_assert(alignof(T) <= Alignment, "tag memory aligns to max_align_t");
        void* p = Alloc(sizeof(T));
        return p ? new (p) T(std::forward<A>(args)...) : nullptr;
    }

private:
    struct Block
    {
        Block* pNext;
        uint64_t DataSize;
    };
    static_assert(sizeof(Block) == HeaderSize, "block header");
    Block* NewBlock(size_t dataSize);

    uint8_t* Position = nullptr;
    size_t BytesLeft = 0;
    uint8_t* pPageData = nullptr; // of the current page
    Block* pBlocks = nullptr;      // newest first
    MemoryHeap* pHeap;
};

// The shape reader's path storage: blocks carved in order.
class ShapePagePool
{
public:
    enum : uint32_t
    {
        BlockSize = 8192
    };
    explicit ShapePagePool(MemoryHeap* heap) : pHeap(heap) {}
    ~ShapePagePool();
    ShapePagePool(const ShapePagePool&) = delete;
    ShapePagePool& operator=(const ShapePagePool&) = delete;

    void* Alloc(size_t size);
    // Gives back what the newest allocation did not use.
    void ReturnTail(const void* block, size_t used);

private:
    struct Block
    {
        Block* pNext;
        size_t Size;
    };
    Block* pHead = nullptr;
    uint8_t* Position = nullptr;
    size_t BytesLeft = 0;
    uint8_t* pLast = nullptr;
    size_t LastSize = 0;
    MemoryHeap* pHeap;
};

// The shape reader knows the pool by this name.
using ShapeRecordAllocator = ShapePagePool;

// A frame's control tag (placement, removal, background colour, import). The classes that execute
// them on a timeline come with the sprite definitions; here they are stored as read.
struct CharPosInfo;
class BitReader;
class TimelineContainer;
class TimelineSnapshot;

class TimelineTag
{
public:
    virtual ~TimelineTag() = default;
    // The tag code the record was read from.
    virtual uint32_t GetTagCode() const = 0;

    virtual void Execute(TimelineContainer*) {}
    // A sprite's frame execution enters here (value 4).
    virtual void ExecuteInFrame(TimelineContainer* container, uint32_t) { Execute(container); }
    virtual bool IsRemoveTag() const { return false; }

    // Place tags: the placement the record describes (defaults set by the caller), the clip actions
    // (never decoded, so null), and which placement fields the tag sets.
    virtual bool IsPlaceTag() const { return false; }
    virtual void Decode(CharPosInfo*) const {}
    virtual void* GetClipActions() const { return nullptr; }
    virtual uint32_t GetPropertyFlags() const { return 0; }
    // The clip actions of a placement record at the reader, in the event-flag layout of the SWF
    // version given (3 or 6); no script runs them here, so none are decoded and the answer is null.
    virtual void* ReadClipActions(BitReader*, uint32_t) const { return nullptr; }
    // Records the tag's effect in a goto's snapshot; tags without a display-list effect record nothing.
    virtual void AddToSnapshot(TimelineSnapshot*, uint32_t) const {}
    // A line about the tag for a timeline dump, after the prefix; the tags here write nothing.
    virtual void Trace(const char*) const {}
};

struct FrameTagList
{
    TimelineTag** pTagArray = nullptr;
    uint32_t TagCount = 0;
};

// A resource by pointer (with a reference) or by binding index (resolved per definition).
class ResourceHandle
{
public:
    enum HandleKind : uint32_t
    {
        Kind_Pointer = 0,
        Kind_Index = 1,
    };
    ResourceHandle() = default;
    explicit ResourceHandle(Resource* resource) : pResource(resource)
    {
        if (!resource) return;
        resource->AddRef();
        CharacterDef = Resource::IsCharacterDefCode(resource->GetResourceTypeCode());
    }
    static ResourceHandle FromIndex(uint32_t index)
    {
        ResourceHandle h;
        h.Kind = Kind_Index;
        h.Index = index;
        return h;
    }
    ResourceHandle(const ResourceHandle& other) : Kind(other.Kind), CharacterDef(other.CharacterDef)
    {
        if (Kind == Kind_Pointer)
        {
            pResource = other.pResource;
            if (pResource) pResource->AddRef();
        }
        else
            Index = other.Index;
    }
    ResourceHandle& operator=(const ResourceHandle& other)
    {
        if (this != &other)
        {
            ResourceHandle copy(other);
            std::swap(Kind, copy.Kind);
            std::swap(CharacterDef, copy.CharacterDef);
            std::swap(Raw, copy.Raw);
        }
        return *this;
    }
    ~ResourceHandle()
    {
        if (Kind == Kind_Pointer && pResource) pResource->Release();
    }

    HandleKind GetKind() const { return Kind; }
    bool IsIndex() const { return Kind == Kind_Index; }
    bool IsNull() const { return Kind == Kind_Pointer && !pResource; }
    // The held resource (no reference added); null for index handles.
    Resource* GetResourcePtr() const { return Kind == Kind_Pointer ? pResource : nullptr; }
    // Whether the held resource is a character definition, kept when the handle is made.
    bool HoldsCharacterDef() const { return Kind == Kind_Pointer && CharacterDef; }
    uint32_t GetBindIndex() const { return Kind == Kind_Index ? Index : ~0u; }
    // What the handle means in a binding (borrowed; the binding keeps it); null for an empty entry.
    Resource* GetResource(ResourceBinding* binding) const;

private:
    HandleKind Kind = Kind_Pointer;
    bool CharacterDef = false;
    union
    {
        Resource* pResource = nullptr;
        uint32_t Index;
        void* Raw;
    };
};

// Resource data: what a definition creates per binding, with the interface that counts and makes it.
class ResourceDataInterface
{
public:
    virtual ~ResourceDataInterface() {}
    virtual void AddRef(void* data) = 0;
    virtual void Release(void* data) = 0;
};

struct ResourceData
{
    ResourceDataInterface* pInterface = nullptr;
    void* pData = nullptr;
};

struct ImportSymbol
{
    String SymbolName;
    uint32_t CharacterId = 0;
    uint32_t BindIndex = 0;
};

struct ImportRecord
{
    ImportSymbol* pSymbols = nullptr; // in tag memory
    uint32_t SymbolCount = 0;
    uint32_t Frame = 0;
    String SourceUrl;
    uint32_t ImportIndex = 0;
    ImportRecord* pNext = nullptr;
    ~ImportRecord()
    {
        for (uint32_t i = 0; i < SymbolCount; ++i)
            pSymbols[i].~ImportSymbol();
    }
};

struct FontUseRecord
{
    uint32_t FontId = 0;
    RefCountImpl* pFontData = nullptr; // counted
    uint32_t BindIndex = 0;
    FontUseRecord* pNext = nullptr;
    ~FontUseRecord()
    {
        if (pFontData) pFontData->Release();
    }
};

struct ResourceCreateRecord
{
    ResourceData Data; // counted through its interface
    uint32_t BindIndex = 0;
    ResourceCreateRecord* pNext = nullptr;
    ~ResourceCreateRecord()
    {
        if (Data.pInterface) Data.pInterface->Release(Data.pData);
    }
};

struct FrameBindRecord
{
    uint32_t Frame = 0;
    uint32_t BytesLoaded = 0;
    uint32_t FontCount = 0;
    uint32_t ImportCount = 0;
    uint32_t ResourceCount = 0;
    ImportRecord* pImports = nullptr;
    FontUseRecord* pFonts = nullptr;
    ResourceCreateRecord* pResources = nullptr;
    FrameBindRecord* pNext = nullptr;
};

// Waiters for frames and for the end of a load.
//
// Publishing never takes the mutex when nobody waits: a waiter registers under the mutex before its
// last check, and the publisher reads the waiter count after its store (both sequentially
// consistent), so either the waiter sees the new state or the publisher sees the waiter and
// notifies under the mutex.
class LoadSync : public RefCountBase<LoadSync, Stat_Mem_General>
{
public:
    Mutex SyncMutex{true};
    WaitCondition Condition;
    std::atomic<bool> Done{false};

    // Wakes every waiter; counted, so the batching of wake-ups can be observed.
    void WakeAll()
    {
        Wakes.fetch_add(1, std::memory_order_relaxed);
        if (Waiters.load() == 0) return;
        Mutex::Locker lock(&SyncMutex);
        Condition.NotifyAll();
    }
    uint64_t GetWakeCount() const { return Wakes.load(std::memory_order_relaxed); }
    // Waits until ready() holds; it is rechecked after every wake-up.
    template <class Ready>
    void WaitUntil(Ready ready)
    {
        if (ready()) return;
        Mutex::Locker lock(&SyncMutex);
        Waiters.fetch_add(1);
        while (!ready())
            Condition.Wait(&SyncMutex);
        Waiters.fetch_sub(1);
    }
    // Until the load process has gone.
    void WaitDone()
    {
        WaitUntil([this] { return Done.load(); });
    }

private:
    std::atomic<uint64_t> Wakes{0};
    std::atomic<int32_t> Waiters{0};
};

// Character definitions: a resource with an id.
class CharacterDef : public Resource
{
public:
    enum : uint32_t
    {
        NoId = 0x40000
    };
    uint32_t GetId() const { return Id; }
    void SetId(uint32_t id) { Id = id; }

private:
    uint32_t Id = NoId;
};

// A definition with nothing in it, of a given type code: the built-in ids and stand-ins for
// definitions whose classes come later.
class EmptyCharacterDef final : public CharacterDef
{
public:
    EmptyCharacterDef(uint32_t typeCode, uint32_t characterKind) : TypeCode(typeCode), Kind(characterKind) {}
    uint32_t GetResourceTypeCode() const override { return TypeCode; }
    uint32_t GetCharacterKind() const { return Kind; }

private:
    uint32_t TypeCode;
    uint32_t Kind;
};

// The frames and labels of a timeline, shared by the movie data and the sprite definitions.
class TimelineDef : public CharacterDef
{
public:
    virtual int32_t GetVersion() const = 0;
    virtual uint32_t GetFrameCount() const = 0;
    virtual FrameTagList GetFrameTags(uint32_t frame) const = 0;
    virtual bool GetInitActionTags(uint32_t frame, FrameTagList* out) const = 0;
    virtual bool GetFrameNumber(const char* label, uint32_t* frame, bool allowNumber) const = 0;
    // The label nearest at or before frame; null when none.
    virtual bool GetFrameLabel(uint32_t frame, String* label, uint32_t* labelFrame) const = 0;
    // Appends every label of exactly that frame; false when none.
    virtual bool GetFrameLabels(uint32_t frame, Array<String>* labels) const = 0;
    virtual RefCountNTSImpl* GetSoundStream() const = 0;
    virtual void SetSoundStream(RefCountNTSImpl* record) = 0;
    virtual uint32_t GetLoadingFrame() const = 0;
    virtual uint32_t GetSWFFlags() const = 0;
};

// A sprite while its own frames are read: where the frame loop puts its frames and labels.
class LoadingSprite
{
public:
    virtual ~LoadingSprite() {}
    virtual void SetLoadingPlaylistFrame(const FrameTagList& tags, LogState* log) = 0;
    virtual void AddFrameName(const String& label, LogState* log) = 0;
};

struct SceneLabel
{
    String Name;
    uint32_t Frame = 0;
};

struct SceneInfo
{
    String Name;
    uint32_t Offset = 0;
    uint32_t NumFrames = 0;
    Array<SceneLabel> Labels;
};

struct MovieContentHeader
{
    uint32_t FileLength = 0;
    int32_t Version = -1;
    SwfRect FrameRect;
    float FrameRate = 1.0f;
    uint32_t FrameCount = 1;
    uint32_t SWFFlags = 0;
    bool HasExporterInfo = false;
    uint16_t ExporterVersion = 0;
    uint32_t ExportFlags = 0;
};

class MovieDataContent : public RefCountBase<MovieDataContent, Stat_Mem_General>
{
public:
    enum LoadStateType : int32_t
    {
        LoadState_Initial = 0,
        LoadState_Loading = 1,
        LoadState_Finished = 2,
        LoadState_Canceled = 3,
        LoadState_Error = 4,
    };
    enum : uint32_t
    {
        FileAttr_AS3 = 0x8,
        Id_EmptySprite = 0x10001,
        Id_EmptyEditText = 0x10002,
        Id_EmptyButton = 0x10003,
        Id_EmptyShape = 0x10004,
        Id_EmptyVideo = 0x10005,
    };

    MovieDataContent(MovieData* owner, const String& url, MemoryHeap* heap, bool withLoadSync);
    ~MovieDataContent() override;

    virtual void AddFrameName(const String& label, LogState* log);
    // A label of the scene data: it names frame unless a label of that name is there already (frame
    // label tags, read later, replace it).
    void AddSceneLabel(const String& label, uint32_t frame);
    virtual void SetFrameTags(const FrameTagList& tags, LogState* log);
    virtual void SetInitActionTags(const FrameTagList& tags, LogState* log);

    // Loading.
    void StartLoading(const MovieContentHeader& header, uint32_t fileAttributes);
    void SetLoadState(uint32_t frame, int32_t state);
    bool FinishFrame(LoadProcess* process, bool lastFrame);
    // Returns when the frame has loaded or the load has ended.
    void WaitForFrame(uint32_t frame);
    void RequestCancel()
    {
        if (GetLoadState() <= LoadState_Loading) Cancel.store(true, std::memory_order_release);
    }
    bool IsCancelRequested() const { return Cancel.load(std::memory_order_acquire); }
    int32_t GetLoadState() const { return State.load(); }
    uint32_t GetLoadingFrame() const { return LoadingFrame.load(); }
    void AddTagCount(uint32_t n) { TagCount += n; }
    uint32_t GetTagCount() const { return TagCount; }
    LoadSync* GetLoadSync() const { return pLoadSync.GetPtr(); }
    // Sizes both frame arrays to the header's frame count.
    void ResizeFrames(uint32_t count);
    // A one-frame movie showing the image at depth 1 (ImageMovie.cpp); false without an image.
    bool InitImageMovie(uint32_t fileLength, ImageResource* image, ImageCreator* creator, Log* log,
                        uint32_t use);

    // Resources.
    void AddResource(uint32_t id, Resource* resource);
    ResourceHandle AllocateResourceIndex(uint32_t id);
    bool GetResourceHandle(uint32_t id, ResourceHandle* out) const;
    // The table's own handle, without a copy or a lock, once loading has ended and nothing changes the
    // table; null while loading or when absent.
    const ResourceHandle* PeekResourceHandle(uint32_t id) const
    {
        return IsLoading() ? nullptr : Resources.Get(id);
    }
    void ExportResource(const String& name, uint32_t id, const ResourceHandle& handle);
    bool FindExport(const String& name, ResourceHandle* out) const;
    bool GetExportName(uint32_t id, String* out) const;
    // Every id of the table with its handle and export name, copied under the resource lock while
    // loading, so callers visit them without it.
    struct IdEntry
    {
        uint32_t Id = 0;
        ResourceHandle Handle;
        String ExportName;
    };
    void CopyResourceTable(Array<IdEntry>* out) const;
    uint32_t GetResourceIndexCount() const { return ResourceIndexCount.load(std::memory_order_acquire); }
    // Grows as indexes are handed out; bindings check their stores against it.
    const std::atomic<uint32_t>* GetResourceIndexCounter() const { return &ResourceIndexCount; }
    // Script class names of characters (SymbolClass); id 0 names the main timeline's class. A later
    // name for an id replaces the earlier one.
    void AddSymbolClass(uint32_t id, const String& className);
    bool GetSymbolClass(uint32_t id, String* className) const;
    // The character whose symbol class is className (exact); false when none has it.
    bool FindSymbolOfClass(const String& className, uint32_t* id) const;
    RefCountImpl* GetFontData(uint32_t fontId) const;

    // Frames.
    FrameTagList GetFrameTags(uint32_t frame) const;
    bool GetInitActionTags(uint32_t frame, FrameTagList* out) const;
    uint32_t GetInitActionFrameCount() const { return InitActionFrameCount; }
    uint32_t GetFrameArraySize() const;
    bool GetFrameNumber(const char* label, uint32_t* frame, bool allowNumber) const;
    bool GetFrameLabel(uint32_t frame, String* label, uint32_t* labelFrame) const;
    bool GetFrameLabels(uint32_t frame, Array<String>* labels) const;

    // Scenes, metadata, sound stream.
    void AddScene(const String& name, uint32_t frameOffset);
    SceneInfo* GetScenes(uint32_t* count) const;
    // The first Metadata tag's text is kept; later ones are ignored. The load thread publishes the
    // copy once and never frees it before the content goes, so the movie thread may read it while
    // loading runs.
    void SetMetadata(const uint8_t* bytes, uint32_t length);
    const uint8_t* GetMetadata(uint32_t* length) const
    {
        const uint8_t* text = pMetadata.load(std::memory_order_acquire);
        *length = text ? MetadataLength : 0;
        return text;
    }
    RefCountNTSImpl* GetSoundStream() const { return pSoundStream; }
    void SetSoundStream(RefCountNTSImpl* record);

    // Bind records (each list in file order).
    FrameBindRecord* GetFrameBindRecords() const { return pFrameBindHead; }
    ImportRecord* GetImports() const { return pImportHead; }
    FontUseRecord* GetFontUses() const { return pFontHead; }
    ResourceCreateRecord* GetResourceCreates() const { return pResourceHead; }
    void AppendImport(ImportRecord* record);
    void AppendFontUse(FontUseRecord* record);
    void AppendResourceCreate(ResourceCreateRecord* record);

    TagMemoryAllocator& GetTagMemory() { return TagMemory; }
    ShapePagePool& GetShapePagePool() { return ShapePages; }
    MemoryHeap* GetHeap() const { return pHeap; }
    MemoryHeap* GetImageHeap();
    const String& GetFileURL() const { return FileURL; }
    const MovieContentHeader& GetHeader() const { return Header; }
    // The exporter information of a runtime-format file (a copy living as long as the content, for the
    // image records made from its tags); null for other files.
    const ExporterInfo* GetExporterInfo() const { return pExporterInfo; }
    void SetExporterInfo(const ExporterInfo& info);
    uint32_t GetFileAttributes() const { return FileAttributes.load(std::memory_order_relaxed); }
    void SetFileAttributes(uint32_t flags) { FileAttributes.store(flags, std::memory_order_relaxed); }
    bool IsAS3() const { return (GetFileAttributes() & FileAttr_AS3) != 0; }
    MovieData* GetMovieData() const { return pOwner; }

private:
    struct IdHash
    {
        uint64_t operator()(uint32_t id) const { return (id >> 8) ^ id; }
    };
    struct LabelEntry
    {
        String Label;
        uint32_t Frame = 0;
    };
    bool IsLoading() const { return GetLoadState() <= LoadState_Loading; }
    void DestroyFrameTags(Array<FrameTagList>& frames);
    bool StoreFrame(Array<FrameTagList>& frames, const FrameTagList& tags, LogState* log, const char* format);

    // Destroyed last: everything below lives in it.
    TagMemoryAllocator TagMemory;
    ShapePagePool ShapePages;
    MemoryHeap* pHeap;
    MemoryHeap* pImageHeap = nullptr;
    MovieData* pOwner; // not counted: the owner outlives its content's use through it
    String FileURL;
    MovieContentHeader Header;
    ExporterInfo* pExporterInfo = nullptr;
    std::atomic<uint32_t> FileAttributes{0};
    std::atomic<uint8_t*> pMetadata{nullptr};
    uint32_t MetadataLength = 0; // written before pMetadata is published
    bool MetadataSeen = false;   // the load thread's own
    std::atomic<int32_t> State{LoadState_Initial};
    std::atomic<uint32_t> LoadingFrame{0};
    std::atomic<bool> Cancel{false};
    uint32_t TagCount = 0;
    Ptr<LoadSync> pLoadSync;
    FrameBindRecord *pFrameBindHead = nullptr, *pFrameBindTail = nullptr;
    ImportRecord *pImportHead = nullptr, *pImportTail = nullptr;
    FontUseRecord *pFontHead = nullptr, *pFontTail = nullptr;
    ResourceCreateRecord *pResourceHead = nullptr, *pResourceTail = nullptr;
    std::atomic<uint32_t> ResourceIndexCount{0};
    mutable Lock ResourceLock;
    Hash<uint32_t, ResourceHandle, IdHash> Resources;
    Hash<String, ResourceHandle, HashStringNoCase> Exports; // keys folded to lower case
    Hash<uint32_t, String, IdHash> ExportNames;
    Hash<uint32_t, String, IdHash> SymbolClasses;
    mutable Lock FramesLock;
    Array<FrameTagList> Frames;
    Array<FrameTagList> InitActionFrames;
    uint32_t InitActionFrameCount = 0;
    Hash<String, LabelEntry, HashStringNoCase> FrameLabels; // keys folded to lower case
    RefCountNTSImpl* pSoundStream = nullptr;
    Array<SceneInfo>* pScenes = nullptr;
};

class MovieData final : public TimelineDef
{
public:
    enum MovieDataType : uint32_t
    {
        MovieDataType_Flash = 1,
        MovieDataType_Image = 2,
    };
    static constexpr uint32_t TypeCode = 0x8000;

    // Without a heap, one of its own is made that lives exactly as long as the content.
    MovieData(const ResourceKey& creatorKey, MovieDataType type, const String& url,
              MemoryHeap* heap = nullptr, bool debugHeap = false, unsigned arena = 0);
    ~MovieData() override;

    bool IsValid() const { return pContent.GetPtr() != nullptr; }
    ResourceKey GetKey() const override { return CreatorKey; }
    uint32_t GetResourceTypeCode() const override { return TypeCode; }
    MovieDataType GetMovieDataType() const { return Type; }
    MovieDataContent* GetContent() const { return pContent.GetPtr(); }
    const char* GetFileName() const { return FileName.ToCStr(); }
    MemoryHeap* GetHeap() const { return pContent ? pContent->GetHeap() : nullptr; }

    int32_t GetVersion() const override { return pContent->GetHeader().Version; }
    uint32_t GetFrameCount() const override { return pContent->GetHeader().FrameCount; }
    FrameTagList GetFrameTags(uint32_t frame) const override { return pContent->GetFrameTags(frame); }
    bool GetInitActionTags(uint32_t frame, FrameTagList* out) const override
    {
        return pContent->GetInitActionTags(frame, out);
    }
    bool GetFrameNumber(const char* label, uint32_t* frame, bool allowNumber) const override
    {
        return pContent->GetFrameNumber(label, frame, allowNumber);
    }
    bool GetFrameLabel(uint32_t frame, String* label, uint32_t* labelFrame) const override
    {
        return pContent->GetFrameLabel(frame, label, labelFrame);
    }
    bool GetFrameLabels(uint32_t frame, Array<String>* labels) const override
    {
        return pContent->GetFrameLabels(frame, labels);
    }
    RefCountNTSImpl* GetSoundStream() const override { return pContent->GetSoundStream(); }
    void SetSoundStream(RefCountNTSImpl* record) override { pContent->SetSoundStream(record); }
    uint32_t GetLoadingFrame() const override { return pContent->GetLoadingFrame(); }
    uint32_t GetSWFFlags() const override { return pContent->GetHeader().SWFFlags; }

private:
    ResourceKey CreatorKey;
    MovieDataType Type;
    String FileName;
    Ptr<MovieDataContent> pContent;
};

} // namespace Lodestone::Fx
