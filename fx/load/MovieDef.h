#pragma once
// A movie definition: a file's shared movie data bound for one set of binding states. The same data
// with equal binding states gives the same definition through the resource library; other states
// give another definition over the same data.
//
// What the binding decided (imports, fonts, per-definition resources) lives in the MovieBinding,
// which a FrameBinder fills frame by frame while the file loads. The binding outlives its definition
// while a binder still works on it; its pointer back to the definition is weak.
//
// Threading: a definition is shared between the main thread (instances, queries) and loading threads
// (the load process and the binder). Header values are copied before the content publishes its
// Loading state and are read without locks. Frames bound, bytes loaded, the cancel request and the
// bind state are atomics written on the binding thread; waiters use the binding's LoadSync.
// Lock order: the definition lock, then the resource binding's lock, then the binding lock.
// Errors: null or false results; nothing throws.
#include "fx/Movie.h"
#include "fx/load/FontLookup.h"
#include "fx/load/ImageResource.h"
#include "fx/load/MovieData.h"
#include "fx/load/Resource.h"
#include "fx/load/States.h"
#include "kernel/Array.h"
#include "kernel/Hash.h"
#include "kernel/Lock.h"

#include <atomic>
#include <cstdint>

namespace Lodestone::Fx
{

class ASSupport;
class FontResource;
class LoaderImpl;
class MemoryContext;
class MovieDef;
struct ExporterInfo;

// What GetCharacterCreateInfo finds for an id. None of the pointers is counted: the binding keeps
// them alive.
struct CharacterCreateRecord
{
    // The resource when it is a character definition (type code bit 15), else null.
    CharacterDef* pCharacterDef = nullptr;
    // The definition owning the binding the resource was found in.
    MovieDef* pResourceDef = nullptr;
    Resource* pResource = nullptr;
};

class MovieBinding : public RefCountBase<MovieBinding, Stat_Mem_General>
{
public:
    enum BindStateType : uint32_t
    {
        BindState_None = 0,
        BindState_Binding = 1,
        BindState_Finished = 2,
        BindState_Canceled = 3,
        BindState_Error = 4,
        BindState_Mask = 0xF,
        // The first frame is bound.
        BindState_FrameBound = 0x100,
        // Every frame is bound.
        BindState_LastFrameBound = 0x200,
    };

    // alreadyLoaded: the data is complete at once (image movies).
    MovieBinding(MemoryHeap* heap, MovieData* movieData, MovieDef* movieDef, uint32_t loadFlags,
                 bool alreadyLoaded);
    ~MovieBinding() override;

    MemoryHeap* GetHeap() const { return pHeap; }
    MovieData* GetMovieData() const { return pMovieData.GetPtr(); }
    MovieDataContent* GetContent() const { return pMovieData->GetContent(); }
    uint32_t GetLoadFlags() const { return LoadFlags; }
    ResourceBinding& GetResourceBinding() { return Resources; }

    // The definition with a reference, or null once it has begun to die.
    MovieDef* GetMovieDef();
    // The definition goes: the binder sees a cancel request at its next step.
    void Detach();

    // Bind state, set under the LoadSync mutex so waiters see it; read without a lock.
    uint32_t GetBindState() const { return BindState.load(std::memory_order_acquire); }
    void SetBindState(uint32_t state);
    // Waits while binding goes on and none of flags is set; whether one of them is set. A wait that
    // would close a loop of threads each waiting on a binding the next one binds is refused: false,
    // with *loop set.
    bool WaitForBindState(uint32_t flags, bool* loop = nullptr);

    // Marks the calling thread as the one binding, for the scope's life, so that waits by other
    // threads can follow who blocks whom.
    class BinderScope
    {
    public:
        explicit BinderScope(MovieBinding* binding);
        ~BinderScope();
        BinderScope(const BinderScope&) = delete;
        BinderScope& operator=(const BinderScope&) = delete;

    private:
        Ptr<MovieBinding> pBinding;
        uint64_t Previous;
    };
    LoadSync* GetLoadSync() const { return pLoadSync.GetPtr(); }
    // The binding has ended: the done flag is set and its waiters woken.
    void SignalBindingDone();

    void RequestCancel() { CancelRequest.store(true, std::memory_order_release); }
    bool IsCancelRequested() const { return CancelRequest.load(std::memory_order_acquire); }
    uint32_t GetFramesBound() const { return FramesBound.load(std::memory_order_acquire); }
    void SetFramesBound(uint32_t frames) { FramesBound.store(frames, std::memory_order_release); }
    uint32_t GetBytesLoaded() const { return BytesLoaded.load(std::memory_order_acquire); }
    void SetBytesLoaded(uint32_t bytes) { BytesLoaded.store(bytes, std::memory_order_release); }

    // Imported definitions by import index; a null entry stands for an import of placeholder fonts.
    void AddImportedMovie(MovieDef* def);
    // The definition at the import index with a reference; null for a null entry or past the end.
    MovieDef* GetImportedMovie(uint32_t index);
    // References taken on every entry (null entries kept), so callers search without the lock.
    void CopyImportedMovies(Array<Ptr<MovieDef>>* out);
    bool HasImportedMovie(const MovieDef* def);
    uint32_t GetImportedMovieCount();

    // Resources released with the binding.
    void AddHeldResource(Resource* resource);

    // Data other components attach to the definition, keyed by an address of theirs.
    RefCountImpl* GetCachedObject(const void* key);
    void SetCachedObject(const void* key, RefCountImpl* object);

private:
    // Under the wait graph's lock: whether the chain binder -> binding it waits for -> its binder ...
    // from this binding reaches the thread.
    bool WaitClosesLoop(uint64_t thread) const;

    struct KeyHash
    {
        uint64_t operator()(const void* key) const { return uint64_t(uintptr_t(key) >> 4); }
    };

    MemoryHeap* pHeap;
    Ptr<MovieData> pMovieData;
    MovieDef* pOwner; // weak: through GetMovieDef only
    uint32_t LoadFlags;
    ResourceBinding Resources;
    Array<MovieDef*> ImportedMovies; // counted
    Lock BindingLock;
    Array<Resource*> HeldResources;                  // counted
    Hash<const void*, RefCountImpl*, KeyHash> Cache; // counted
    std::atomic<uint32_t> BindState{BindState_None};
    std::atomic<uint64_t> BinderThread{0}; // 0: nobody binds right now
    Ptr<LoadSync> pLoadSync;
    std::atomic<uint32_t> FramesBound{0};
    std::atomic<uint32_t> BytesLoaded{0};
    std::atomic<bool> CancelRequest{false};
};

class MovieDef : public MovieDefFontSource, public StateBag, public MovieDefBase
{
public:
    enum : uint32_t
    {
        TypeCode = 0x300,
    };

    // Told when a definition is destroyed, on the thread that drops its last reference.
    class DestructionListener
    {
    public:
        virtual ~DestructionListener() {}
        virtual void OnMovieDefDestroyed(MovieDef* def) = 0;
    };
    class ImportVisitor
    {
    public:
        virtual ~ImportVisitor() {}
        virtual void Visit(MovieDef* parent, MovieDef* imported, const char* url) = 0;
    };
    class ResourceVisitor
    {
    public:
        enum KindMask : uint32_t
        {
            Visit_Fonts = 0x1,
            Visit_Images = 0x2,
            Visit_GradientImages = 0x4,
            Visit_EditTextDefs = 0x8,
            Visit_Sounds = 0x10,
            Visit_Sprites = 0x20,
            Visit_Imports = 0x8000,
        };
        virtual ~ResourceVisitor() {}
        virtual void Visit(MovieDef* def, Resource* resource, uint32_t id, const char* exportName) = 0;
    };

    // heap: null makes the definition's own "MovieDef  " heap. alreadyLoaded: the data is complete.
    MovieDef(MovieData* movieData, BindStates* bindStates, LoaderImpl* loaderImpl, uint32_t loadFlags,
             StateBag* delegateBag, MemoryHeap* heap, bool alreadyLoaded, unsigned arena = 0);
    ~MovieDef() override;

    bool IsValid() const { return pBinding.GetPtr() != nullptr; }

    // One count shared by every base.
    void AddRef() override { Resource::AddRef(); }
    void Release() override { Resource::Release(); }

    // Resource.
    ResourceKey GetKey() const override;
    uint32_t GetResourceTypeCode() const override { return TypeCode; }
    void* GetResourceReport() override { return nullptr; }

    // State bag: the definition's own states, then the loader's.
    StateBagImpl* GetStateBagImpl() const override { return pStateBag.GetPtr(); }

    // Header and progress.
    virtual int32_t GetVersion() const;
    virtual uint32_t GetLoadingFrame() const;
    // Pixels, rounded up.
    virtual uint32_t GetWidth() const;
    virtual uint32_t GetHeight() const;
    virtual uint32_t GetFrameCount() const;
    virtual float GetFrameRate() const;
    // Pixels.
    virtual SwfRect GetFrameRect() const;
    virtual uint32_t GetSWFFlags() const;
    const char* GetFileURL() const override;
    // Cancel asks the load to stop first; returns once loading and binding have ended.
    virtual void WaitForLoadFinish(bool cancel = false) const;
    virtual void WaitForFrame(uint32_t frame) const;
    virtual uint32_t GetFileAttributes() const;
    // Null buffer: the metadata length; else the count copied (at most size).
    virtual uint32_t GetMetadata(uint8_t* buffer, uint32_t size) const;
    virtual MemoryHeap* GetLoadDataHeap() const;
    virtual MemoryHeap* GetBindDataHeap() const;
    virtual MemoryHeap* GetImageHeap() const;
    virtual MovieData* GetMovieData() const;
    virtual const ExporterInfo* GetExporterInfo() const;

    // Instances.
    virtual MemoryContext* CreateMemoryContext(const char* heapName, const MemoryParams& memoryParams,
                                               bool debugHeap);
    virtual Movie* CreateInstance(MemoryContext* memoryContext, bool initFirstFrame,
                                  ActionControl* actionControl, void* userData);
    Movie* CreateInstance(const MemoryParams& memoryParams, bool initFirstFrame, ActionControl* actionControl,
                          void* userData) override;

    // Imports, resources and fonts as this definition's binding resolves them.
    virtual void VisitImportedMovies(ImportVisitor* visitor);
    virtual void VisitResources(ResourceVisitor* visitor, uint32_t kindMask);
    // Own export only; borrowed (the binding keeps it).
    virtual Resource* GetResource(const char* exportName);
    // Borrowed; searchInfo (may be null) receives the search kind 0-6 and the imports searched.
    virtual FontResource* GetFontResource(const char* name, uint32_t styleFlags,
                                          MovieFontSearchResult* searchInfo);

    CharacterCreateRecord GetCharacterCreateInfo(uint32_t id);
    // The own export, else the imports' (leaving out excludedDef) in import order, recursively.
    bool GetExportedResource(BoundResource* out, const String& exportName, MovieDef* excludedDef = nullptr);
    bool GetExportName(uint32_t id, String* out) const;

    // The font manager's view: GetFontResource with the definition that holds the font.
    bool FindFontResource(FontResourceBinding* out, const char* name, uint32_t styleFlags,
                          MovieFontSearchResult* result) override;
    ResourceLib* GetResourceLib() const override;

    void AddDestructionListener(DestructionListener* listener);
    void RemoveDestructionListener(DestructionListener* listener);
    bool DoesDirectlyImport(const MovieDef* other) const;

    MovieBinding* GetBinding() const { return pBinding.GetPtr(); }
    BindStates* GetBindStates() const { return pBindStates.GetPtr(); }
    LoaderImpl* GetLoaderImpl() const { return pLoaderImpl.GetPtr(); }
    MovieDataContent* GetContent() const { return pBinding->GetContent(); }
    RefCountImpl* GetCachedObject(const void* key) { return pBinding->GetCachedObject(key); }
    void SetCachedObject(const void* key, RefCountImpl* object) { pBinding->SetCachedObject(key, object); }

private:
    Ptr<StateBagImpl> pStateBag;
    Ptr<LoaderImpl> pLoaderImpl;
    Ptr<BindStates> pBindStates;
    mutable Lock DefLock;
    ArrayPOD<DestructionListener*> Listeners;
    Ptr<MovieBinding> pBinding;
};

} // namespace Lodestone::Fx
