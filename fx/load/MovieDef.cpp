/*
 * Ties the loaded content of one movie to a definition that callers can query and turn into
 * playing movies. The binding keeps the bound resources, imported definitions and a keyed object
 * cache, and publishes its progress through atomics plus a LoadSync that waiting threads block on.
 * The definition owns a reference to the binding, answers header queries from the shared content
 * and creates movies through the script support state. The binding points back without a
 * reference, so the definition's destructor must detach it before letting go.
 */
#include "fx/load/MovieDef.h"

#include "fx/as3/ScriptSupport.h"
#include "fx/load/FontResource.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "kernel/Thread.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace Lodestone::Fx
{

// The binding.

MovieBinding::MovieBinding(MemoryHeap* heap, MovieData* movieData, MovieDef* movieDef, uint32_t loadFlags,
                           bool alreadyLoaded)
    : pHeap(heap), pMovieData(movieData), pOwner(movieDef), LoadFlags(loadFlags), Resources(heap)
{
    Resources.SetOwnerDefinition(movieDef);
    Resources.SetIndexCountSource(GetContent()->GetResourceIndexCounter());
    // Waiters exist exactly when the content has them.
    if (GetContent()->GetLoadSync()) pLoadSync.Adopt(new LoadSync());
    // MovieDef::GetLoadingFrame reads FramesBound, so with content that is already loaded a new
    // definition reports the content's frame from the start.
    if (alreadyLoaded)
    {
        FramesBound.store(movieData->GetLoadingFrame(), std::memory_order_release);
        BytesLoaded.store(GetContent()->GetHeader().FileLength, std::memory_order_release);
    }
}

MovieBinding::~MovieBinding()
{
    // The mutex lives inside the sync object, so pLoadSync may be dropped only after the locker's
    // scope has ended.
    if (pLoadSync)
    {
        Mutex::Locker lock(&pLoadSync->SyncMutex);
        Resources.Clear();
    }
    else
        Resources.Clear();
    pLoadSync.Clear();
    // The cache stores raw pointers, each with a reference taken by SetCachedObject, so they are
    // released by hand. The walk covers slots, not entries, hence the test for free ones.
    for (uint64_t i = 0, n = Cache.GetCapacity(); i < n; ++i)
        if (!Cache.EntryAt(i).IsFree()) Cache.EntryAt(i).Value.Second->Release();
    Cache.Clear();
    // Null entries are possible, because AddImportedMovie stores them too.
    for (MovieDef* def : ImportedMovies)
        if (def) def->Release();
    ImportedMovies.Clear();
    for (Resource* r : HeldResources)
        if (r) r->Release();
    HeldResources.Clear();
    pMovieData.Clear();
}

// Returns a reference the caller must release, or null. The lock stops Detach from clearing pOwner
// between the test and the AddRefNotZero, and a definition whose count has already reached zero is
// not revived.
MovieDef* MovieBinding::GetMovieDef()
{
    Lock::Locker lock(&BindingLock);
    return pOwner && pOwner->AddRefNotZero() ? pOwner : nullptr;
}

// Called from the definition's destructor. Taking BindingLock to clear pOwner makes the destructor
// wait for a GetMovieDef in progress, so that call never touches a freed definition.
void MovieBinding::Detach()
{
    Resources.SetOwnerDefinition(nullptr);
    {
        Lock::Locker lock(&BindingLock);
        pOwner = nullptr;
    }
    // Only a binding that has not got past the binding state is asked to stop; a later state is
    // left as it is.
    if ((GetBindState() & BindState_Mask) <= BindState_Binding) RequestCancel();
    // A binder waiting for frames must see the request.
    if (LoadSync* sync = GetContent()->GetLoadSync()) sync->WakeAll();
}

void MovieBinding::SetBindState(uint32_t state)
{
    // Every bound frame sets the state again; unchanged, nobody needs waking. One thread writes it
    // at a time (the binder, or the loader before or after it).
    if (BindState.load(std::memory_order_relaxed) == state) return;
    // Store first, then wake: LoadSync's waiters register before their last check.
    BindState.store(state);
    if (pLoadSync) pLoadSync->WakeAll();
}

namespace
{

// Threads blocked on a binding that another thread binds, process-wide. Only waits that block touch
// it, so loads that never wait never take its lock.
struct BindWaitGraph
{
    // One blocked thread and what it waits for. Together with BinderThread, which names the thread
    // behind a binding, the edges form chains: thread, binding, its binder, the next binding.
    struct Edge
    {
        uint64_t Thread;
        const MovieBinding* pWaitsFor; // kept alive by the waiter
    };
    // Guards Edges. WaitedBy takes no lock itself, so its caller must hold this one.
    Lock GraphLock;
    std::vector<Edge> Edges;

    static BindWaitGraph& Get()
    {
        static BindWaitGraph graph;
        return graph;
    }
    // A thread blocks in one wait at a time and so has at most one edge; null means it is not
    // blocked here.
    const MovieBinding* WaitedBy(uint64_t thread) const
    {
        for (const Edge& e : Edges)
            if (e.Thread == thread) return e.pWaitsFor;
        return nullptr;
    }
};

} // namespace

// Remembers the binder it displaces, so scopes on the same binding can nest as long as they end in
// reverse order. Zero stands for no binder.
MovieBinding::BinderScope::BinderScope(MovieBinding* binding)
    : pBinding(binding), Previous(binding->BinderThread.exchange(Thread::GetCurrentThreadId()))
{
}

MovieBinding::BinderScope::~BinderScope()
{
    pBinding->BinderThread.store(Previous);
}

// Needs GraphLock held. Example: thread 1 binds A and waits for B, while thread 2 binds B and asks
// about A. A's binder is 1, which waits for B, whose binder is 2, the asking thread, so the answer
// is true. A thread asking about a binding it binds itself gets true at the first step.
bool MovieBinding::WaitClosesLoop(uint64_t thread) const
{
    const BindWaitGraph& graph = BindWaitGraph::Get();
    const MovieBinding* binding = this;
    // Every step passes a waiting thread; a loop among others (never formed, but cheap to bound)
    // ends the walk.
    for (size_t step = 0; binding && step <= graph.Edges.size(); ++step)
    {
        const uint64_t binder = binding->BinderThread.load();
        if (binder == thread) return true;
        if (binder == 0) return false;
        binding = graph.WaitedBy(binder);
    }
    return false;
}

// Returns true only if one of the flags is set at the end. A canceled or later state also ends the
// wait, so false is a normal result. The loop argument is written only when a loop is found, so
// the caller must set it to false beforehand.
bool MovieBinding::WaitForBindState(uint32_t flags, bool* loop)
{
    auto ready = [this, flags]
    {
        const uint32_t state = BindState.load();
        return (state & BindState_Mask) >= BindState_Canceled || (state & flags) != 0;
    };
    if (pLoadSync && !ready())
    {
        // Two threads binding the two ends of an import cycle would each wait for the other: the
        // one that closes the loop gives up instead.
        BindWaitGraph& graph = BindWaitGraph::Get();
        const uint64_t self = Thread::GetCurrentThreadId();
        {
            // The check and the new edge share one hold of the lock. Otherwise two threads could
            // both find no loop, both add their edges and then wait for each other.
            Lock::Locker lock(&graph.GraphLock);
            if (WaitClosesLoop(self))
            {
                if (loop) *loop = true;
                return false;
            }
            graph.Edges.push_back({self, this});
        }
        // Takes the edge out however the block is left; a stale edge would make later walks treat
        // this thread as still blocked.
        struct EdgeRemover
        {
            BindWaitGraph& Graph;
            uint64_t Thread;
            ~EdgeRemover()
            {
                Lock::Locker lock(&Graph.GraphLock);
                std::erase_if(Graph.Edges,
                              [this](const BindWaitGraph::Edge& e) { return e.Thread == Thread; });
            }
        } remover{graph, self};
        // GraphLock is not held here, so other threads can add and remove their edges meanwhile.
        pLoadSync->WaitUntil(ready);
    }
    return (GetBindState() & flags) != 0;
}

void MovieBinding::SignalBindingDone()
{
    if (!pLoadSync) return;
    // Set before the wake, so a woken thread finds it true.
    pLoadSync->Done.store(true);
    pLoadSync->WakeAll();
}

// A null is stored as well and keeps its index. The reference is taken only once the entry is in
// the array, which matches the releases in the destructor.
void MovieBinding::AddImportedMovie(MovieDef* def)
{
    Lock::Locker lock(&BindingLock);
    if (ImportedMovies.PushBack(def) && def) def->AddRef();
}

// The caller must release the result. Null means either an index past the end or an entry stored
// as null.
MovieDef* MovieBinding::GetImportedMovie(uint32_t index)
{
    Lock::Locker lock(&BindingLock);
    if (index >= ImportedMovies.GetSize()) return nullptr;
    MovieDef* def = ImportedMovies[index];
    if (def) def->AddRef();
    return def;
}

// Gives the caller a list of its own, to be walked without holding BindingLock.
void MovieBinding::CopyImportedMovies(Array<Ptr<MovieDef>>* out)
{
    Lock::Locker lock(&BindingLock);
    for (MovieDef* def : ImportedMovies)
        out->PushBack(Ptr<MovieDef>(def));
}

bool MovieBinding::HasImportedMovie(const MovieDef* def)
{
    Lock::Locker lock(&BindingLock);
    for (MovieDef* d : ImportedMovies)
        if (d == def) return true;
    return false;
}

uint32_t MovieBinding::GetImportedMovieCount()
{
    Lock::Locker lock(&BindingLock);
    return uint32_t(ImportedMovies.GetSize());
}

void MovieBinding::AddHeldResource(Resource* resource)
{
    if (!resource) return;
    Lock::Locker lock(&BindingLock);
    if (HeldResources.PushBack(resource)) resource->AddRef();
}

// The reference is added under the lock, so a SetCachedObject on another thread cannot release the
// object between lookup and return. The caller must release it.
RefCountImpl* MovieBinding::GetCachedObject(const void* key)
{
    Lock::Locker lock(&BindingLock);
    RefCountImpl** found = Cache.Get(key);
    if (!found) return nullptr;
    (*found)->AddRef();
    return *found;
}

// A null object removes the key. If a new entry can't be added, no reference is taken.
void MovieBinding::SetCachedObject(const void* key, RefCountImpl* object)
{
    RefCountImpl* old = nullptr;
    {
        Lock::Locker lock(&BindingLock);
        if (RefCountImpl** found = Cache.Get(key))
        {
            old = *found;
            if (object)
                *found = object;
            else
                Cache.Remove(key);
        }
        else if (object && !Cache.Add(key, object))
            return;
        // Taken before the old reference goes. Storing the same object again moves its count from
        // 1 to 2 and back to 1, never through zero.
        if (object) object->AddRef();
    }
    // Outside the lock: the old object's destructor may ask the binding again.
    if (old) old->Release();
}

// The definition.

namespace
{
// "file.swf" out of a URL or path.
const char* FileNameOf(const char* url)
{
    // The result points into url and lives no longer than it. Without a separator it is the whole
    // string; after a trailing one it is empty.
    const char* name = url;
    for (const char* p = url; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

// A pixel is 20 twips: 11000 gives 550, and 11001 gives 551. Zero and negative sizes give 0, since
// converting a negative value to unsigned would be undefined.
uint32_t CeilPixels(float twips)
{
    // Divided rather than scaled by 0.05, so whole pixels stay whole.
    const double pixels = std::ceil(double(twips) / 20.0);
    return pixels > 0 ? uint32_t(pixels) : 0;
}
} // namespace

// On invalid data or a failed allocation the constructor returns early with pBinding null. Methods
// such as GetLoadingFrame use pBinding untested, so the creator must check for this first.
MovieDef::MovieDef(MovieData* movieData, BindStates* bindStates, LoaderImpl* loaderImpl, uint32_t loadFlags,
                   StateBag* delegateBag, MemoryHeap* heap, bool alreadyLoaded, unsigned arena)
    : pLoaderImpl(loaderImpl), pBindStates(bindStates)
{
    if (!movieData || !movieData->IsValid()) return;
    const bool ownHeap = heap == nullptr;
    if (ownHeap)
    {
        HeapDesc desc;
        // The debug bit sits 16 places higher in the load flags than in the heap flags; the shift
        // lines it up and the mask drops the rest.
        desc.Flags = (loadFlags >> 16) & HeapDesc::HeapFlag_Debug;
        desc.MinAlign = 16;
        desc.Granularity = 4096;
        desc.Reserve = 4096;
        desc.Threshold = ~uint64_t(0);
        desc.Limit = 0;
        desc.HeapId = 2;
        desc.Arena = arena;
        const String name("MovieDef  \"", FileNameOf(movieData->GetContent()->GetFileURL().ToCStr()), "\"");
        heap = Memory::GetGlobalHeap()->CreateHeap(name.ToCStr(), desc);
        if (!heap) return;
    }
    MovieBinding* binding = new (heap) MovieBinding(heap, movieData, this, loadFlags, alreadyLoaded);
    if (!binding)
    {
        // Nothing ties the new heap to a binding yet, so it is released by hand.
        if (ownHeap) heap->Release();
        return;
    }
    // The heap goes with the binding's block.
    if (ownHeap) heap->ReleaseOnFree(binding);
    pBinding.Adopt(binding);
    pStateBag.Adopt(new StateBagImpl(delegateBag ? delegateBag->GetStateBagImpl() : nullptr));
}

MovieDef::~MovieDef()
{
    {
        // Listeners run with DefLock held and the binding still attached, so no listener can be
        // added or removed from another thread until all have been told.
        Lock::Locker lock(&DefLock);
        for (DestructionListener* listener : Listeners)
            listener->OnMovieDefDestroyed(this);
        Listeners.Clear();
    }
    // Must come before the reference is dropped: another holder may keep the binding alive, and
    // its pOwner would then dangle.
    if (pBinding) pBinding->Detach();
    pBinding.Clear();
    pBindStates.Clear();
    pLoaderImpl.Clear();
    pStateBag.Clear();
}

// Built from the movie data and the bind states, so definitions that share both get the same key.
ResourceKey MovieDef::GetKey() const
{
    if (!pBinding) return ResourceKey();
    return ResourceKey::CreateDefinitionKey(pBinding->GetMovieData(), pBindStates.GetPtr());
}

int32_t MovieDef::GetVersion() const
{
    return GetContent()->GetHeader().Version;
}

uint32_t MovieDef::GetLoadingFrame() const
{
    return pBinding->GetFramesBound();
}

uint32_t MovieDef::GetWidth() const
{
    // The rectangle is in twips and need not start at zero: Left 200 and Right 11200 give 550
    // pixels.
    const SwfRect& r = GetContent()->GetHeader().FrameRect;
    return CeilPixels(r.Right - r.Left);
}

uint32_t MovieDef::GetHeight() const
{
    const SwfRect& r = GetContent()->GetHeader().FrameRect;
    return CeilPixels(r.Bottom - r.Top);
}

uint32_t MovieDef::GetFrameCount() const
{
    return GetContent()->GetHeader().FrameCount;
}

float MovieDef::GetFrameRate() const
{
    return GetContent()->GetHeader().FrameRate;
}

// In pixels but not rounded, unlike GetWidth and GetHeight.
SwfRect MovieDef::GetFrameRect() const
{
    const SwfRect& r = GetContent()->GetHeader().FrameRect;
    return {r.Left / 20.0f, r.Top / 20.0f, r.Right / 20.0f, r.Bottom / 20.0f};
}

uint32_t MovieDef::GetSWFFlags() const
{
    return GetContent()->GetHeader().SWFFlags;
}

const char* MovieDef::GetFileURL() const
{
    return GetContent()->GetFileURL().ToCStr();
}

// Waits for the content first, then for the binding. Canceling does not skip the waits; it only
// asks content that is still loading to stop early. Where there is no sync object there is nothing
// to wait on.
void MovieDef::WaitForLoadFinish(bool cancel) const
{
    MovieDataContent* content = GetContent();
    const bool loading = content->GetLoadState() <= MovieDataContent::LoadState_Loading;
    if (cancel && loading) content->RequestCancel();
    if (loading)
        if (LoadSync* sync = content->GetLoadSync()) sync->WaitDone();
    if (LoadSync* sync = pBinding->GetLoadSync()) sync->WaitDone();
}

void MovieDef::WaitForFrame(uint32_t frame) const
{
    GetContent()->WaitForFrame(frame);
}

uint32_t MovieDef::GetFileAttributes() const
{
    return GetContent()->GetFileAttributes();
}

// A null buffer asks for the full length, so callers can size one first. Otherwise the result is
// the number of bytes copied: 300 bytes of metadata and a size of 100 give 100.
uint32_t MovieDef::GetMetadata(uint8_t* buffer, uint32_t size) const
{
    uint32_t length = 0;
    const uint8_t* data = GetContent()->GetMetadata(&length);
    if (!buffer) return length;
    const uint32_t n = data ? std::min(size, length) : 0;
    if (n) std::memcpy(buffer, data, n);
    return n;
}

MemoryHeap* MovieDef::GetLoadDataHeap() const
{
    return GetContent()->GetHeap();
}

MemoryHeap* MovieDef::GetBindDataHeap() const
{
    return pBinding->GetHeap();
}

MemoryHeap* MovieDef::GetImageHeap() const
{
    return GetContent()->GetImageHeap();
}

MovieData* MovieDef::GetMovieData() const
{
    return pBinding->GetMovieData();
}

const ExporterInfo* MovieDef::GetExporterInfo() const
{
    return GetContent()->GetExporterInfo();
}

MemoryContext* MovieDef::CreateMemoryContext(const char* heapName, const MemoryParams& memoryParams,
                                             bool debugHeap)
{
    // The content decides which script support is looked up; if that state is not set, no context
    // is made.
    const uint32_t type = GetContent()->IsAS3() ? State_AS3Support : State_AS2Support;
    Ptr<ASSupport> support = GetTypedState<ASSupport>(type);
    return support ? support->CreateMemoryContext(heapName, memoryParams, debugHeap) : nullptr;
}

Movie* MovieDef::CreateInstance(MemoryContext* memoryContext, bool initFirstFrame,
                                ActionControl* actionControl, void* userData)
{
    const uint32_t type = GetContent()->IsAS3() ? State_AS3Support : State_AS2Support;
    Ptr<ASSupport> support = GetTypedState<ASSupport>(type);
    if (!support || !memoryContext) return nullptr;
    Ptr<Movie> movie;
    // Adopted at once, so the early return after a failed InitDefinition also releases the movie.
    movie.Adopt(support->CreateMovie(memoryContext));
    if (!movie) return nullptr;
    if (actionControl) movie->SetState(State_ActionControl, actionControl);
    if (!movie->InitDefinition(this)) return nullptr;
    // Set before the first Advance, so anything that runs in it already finds the user data.
    movie->SetUserData(userData);
    if (initFirstFrame) movie->Advance(0.0f);
    Movie* result = movie.GetPtr();
    // The local Ptr drops its reference on return; this one goes to the caller.
    result->AddRef();
    return result;
}

// Makes a memory context for this one movie, with a heap named like MovieView "file.swf", then
// takes the same path as the other overload.
Movie* MovieDef::CreateInstance(const MemoryParams& memoryParams, bool initFirstFrame,
                                ActionControl* actionControl, void* userData)
{
    const String heapName("MovieView \"", FileNameOf(GetFileURL()), "\"");
    Ptr<MemoryContext> context;
    context.Adopt(CreateMemoryContext(heapName.ToCStr(), memoryParams,
                                      (pBinding->GetLoadFlags() & Loader::LoadDebugHeap) != 0));
    if (!context) return nullptr;
    return CreateInstance(context.GetPtr(), initFirstFrame, actionControl, userData);
}

bool MovieDef::FindFontResource(FontResourceBinding* out, const char* name, uint32_t styleFlags,
                                MovieFontSearchResult* result)
{
    FontResource* font = GetFontResource(name, styleFlags, result);
    // On failure out is left untouched.
    if (!font) return false;
    out->pResource.SetPtr(font);
    // The font belongs to the definition whose binding holds it (an import's, perhaps).
    MovieDef* owner = font->GetBinding() ? font->GetBinding()->GetOwnerDefinition() : nullptr;
    if (owner)
        out->pMovieDef.Adopt(owner);
    else
        out->pMovieDef.SetPtr(this);
    return true;
}

ResourceLib* MovieDef::GetResourceLib() const
{
    // The definition knows only the loader's weak library; the font manager then makes provider
    // fonts without one.
    return nullptr;
}

// A listener added twice is still called once. No reference is taken here, so a listener must be
// removed before it dies.
void MovieDef::AddDestructionListener(DestructionListener* listener)
{
    Lock::Locker lock(&DefLock);
    for (DestructionListener* l : Listeners)
        if (l == listener) return;
    Listeners.PushBack(listener);
}

void MovieDef::RemoveDestructionListener(DestructionListener* listener)
{
    Lock::Locker lock(&DefLock);
    for (uint64_t i = 0; i < Listeners.GetSize(); ++i)
        if (Listeners[i] == listener)
        {
            Listeners.RemoveAt(i);
            return;
        }
}

// Null is ruled out first, because the import list may hold null entries that would match it.
bool MovieDef::DoesDirectlyImport(const MovieDef* other) const
{
    return other && pBinding->HasImportedMovie(other);
}

} // namespace Lodestone::Fx
