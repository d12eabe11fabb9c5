#include "render/drawable/DrawableImageContext.h"

#include "kernel/Log.h"
#include "kernel/Thread.h"
#include "render/HAL.h"
#include "render/drawable/DrawableCommandBase.h"
#include "render/tree/RenderSync.h"
#include "render/tree/TreeNode.h"

#include <new>

namespace Lodestone::Render
{

// ---- Page lists

void DrawableCommandQueue::PageList::PushBack(Page* p)
{
    p->pNext = nullptr;
    p->pPrev = pLast;
    if (pLast)
        pLast->pNext = p;
    else
        pFirst = p;
    pLast = p;
    ++Count;
}

DrawableCommandQueue::Page* DrawableCommandQueue::PageList::PopFront()
{
    Page* p = pFirst;
    if (!p) return nullptr;
    pFirst = p->pNext;
    if (pFirst)
        pFirst->pPrev = nullptr;
    else
        pLast = nullptr;
    p->pNext = p->pPrev = nullptr;
    --Count;
    return p;
}

void DrawableCommandQueue::PageList::Append(PageList& other)
{
    if (!other.pFirst) return;
    if (pLast)
    {
        pLast->pNext = other.pFirst;
        other.pFirst->pPrev = pLast;
    }
    else
        pFirst = other.pFirst;
    pLast = other.pLast;
    Count += other.Count;
    other = PageList();
}

// ---- The queue

namespace
{
// One flush's hand-over to the render thread. Its event is set when the batch has run, or when the
// thread queue drops the request unrun (a render loop that stopped): the waiter never hangs on it.
class FlushRequest final : public ThreadCommand
{
public:
    FlushRequest(DrawableCommandQueue* queue, Event* done, Event* ran) : pQueue(queue), pDone(done), pRan(ran)
    {
    }
    ~FlushRequest() override { pDone->SetEvent(); }
    void Execute() override
    {
        if (Ptr<DrawableCommandQueue> queue = std::move(pQueue)) queue->ExecuteThreadCommand();
        pRan->SetEvent();
        pDone->SetEvent();
    }

private:
    Ptr<DrawableCommandQueue> pQueue;
    Ptr<Event> pDone, pRan;
};

// Asks the HAL for a type's flags: the HAL answers from the command's type alone.
class TypeProbe final : public DrawableCommandImpl<TypeProbe, 0, 0>
{
public:
    explicit TypeProbe(uint32_t type) : DrawableCommandImpl(nullptr), Type(type) {}
    uint32_t GetType() const override { return Type; }

private:
    uint32_t Type;
};

bool onThread(uint32_t id)
{
    return id == 0 || id == Thread::GetCurrentThreadId();
}

uint32_t commandCount(const DrawableCommandQueue::PageList& pages)
{
    uint32_t n = 0;
    for (const DrawableCommandQueue::Page* page = pages.pFirst; page; page = page->pNext)
        for (uint32_t offset = 0; offset < page->Used; ++n)
            offset += reinterpret_cast<const DrawableCommand*>(page->Storage + offset)->GetSize();
    return n;
}
} // namespace

DrawableCommandQueue::DrawableCommandQueue(DrawableImageContext* context)
    : pContext(context), QueueMutex(true), QueueLock(0)
{
    pThreadQueue.store(context ? context->GetThreadQueue() : nullptr, std::memory_order_release);
}

DrawableCommandQueue::~DrawableCommandQueue()
{
    // A context shut down without waiting leaves nothing here; one that never shut down may.
    PageList all;
    all.Append(ExecList);
    all.Append(Submitted);
    all.Append(Recorded);
    DiscardList(all);
    for (int list = 0; list < 2; ++list)
    {
        while (Page* p = TakeSparePage())
            Memory::Free(p);
        pSparePages = pFreePages.exchange(nullptr, std::memory_order_acquire);
    }
    DropShadows();
    // The modified lists link images through counted pointers: unlink iteratively.
    for (Ptr<DrawableImage>* head : {&pCpuModifiedHead, &pGpuModifiedHead})
        while (Ptr<DrawableImage> image = std::move(*head))
            *head = std::move(head == &pCpuModifiedHead ? image->pNextCpuModified : image->pNextGpuModified);
}

unsigned DrawableCommandQueue::CommandSize(const DrawableCommand& command)
{
    return command.GetSize();
}

void DrawableCommandQueue::SetThreadQueue(ThreadCommandQueue* queue)
{
    ThreadCommandQueue* expected = nullptr;
    pThreadQueue.compare_exchange_strong(expected, queue, std::memory_order_acq_rel);
}

uint32_t DrawableCommandQueue::GetSubmittedPageCount()
{
    Mutex::Locker lock(&QueueMutex);
    return Submitted.Count;
}

uint32_t DrawableCommandQueue::GetCaps(const DrawableCommand& command, bool withHAL) const
{
    const uint32_t base = command.GetBaseCaps();
    return withHAL && HasHALFlags() ? base | GetHALFlags(command.GetType()) : base;
}

void DrawableCommandQueue::FillHALFlags(HAL* hal)
{
    if (!hal || HasHALFlags()) return;
    for (uint32_t type = 0; type < DrawableCommandTypeCount; ++type)
    {
        TypeProbe probe(type);
        HALFlags[type].store(hal->GetDrawableImageFlags(&probe), std::memory_order_relaxed);
    }
    HALFlagsKnown.store(true, std::memory_order_release);
}

HAL* DrawableCommandQueue::GetOwnHAL()
{
    const ThreadCommandQueue::Interfaces ri =
        pContext ? pContext->GetRenderInterfaces() : ThreadCommandQueue::Interfaces();
    // Run on another thread (a refused hand-over), the commands may not touch the back end.
    return onThread(ri.RenderThreadId) ? ri.pHAL : nullptr;
}

DrawableCommandQueue::Page* DrawableCommandQueue::NewPage()
{
    if (Page* p = TakeSparePage()) return p;
    if (pFreePages.load(std::memory_order_relaxed))
    {
        pSparePages = pFreePages.exchange(nullptr, std::memory_order_acquire);
        if (Page* p = TakeSparePage()) return p;
    }
    Page* p = static_cast<Page*>(Memory::GetAllocHeap(this)->Alloc(sizeof(Page), 16));
    if (!p) return nullptr;
    PagesAllocated.fetch_add(1, std::memory_order_relaxed);
    p->pPrev = p->pNext = nullptr;
    p->Used = 0;
    p->pLastCommand = nullptr;
    return p;
}

DrawableCommandQueue::Page* DrawableCommandQueue::TakeSparePage()
{
    Page* p = pSparePages;
    if (!p) return nullptr;
    pSparePages = p->pNext;
    FreeCount.fetch_sub(1, std::memory_order_relaxed);
    p->pPrev = p->pNext = nullptr;
    p->Used = 0;
    p->pLastCommand = nullptr;
    return p;
}

void DrawableCommandQueue::ReturnPage(Page* page)
{
    // A place among the cached pages first; the movie thread taking spare pages only makes room.
    for (uint32_t n = FreeCount.load(std::memory_order_relaxed);;)
    {
        if (n >= DrawableMaxCachedPages)
        {
            Memory::Free(page);
            return;
        }
        if (FreeCount.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) break;
    }
    // Pushed alone; the taker takes the whole list, so no popped page can come back under it.
    Page* head = pFreePages.load(std::memory_order_relaxed);
    do
        page->pNext = head;
    while (
        !pFreePages.compare_exchange_weak(head, page, std::memory_order_release, std::memory_order_relaxed));
}

void DrawableCommandQueue::FreePage(Page* page)
{
    Memory::Free(page);
}

void* DrawableCommandQueue::AllocCommandInNewPage(unsigned size)
{
    if (size > DrawablePageBytes) return nullptr;
    Page* last = Recorded.pLast;
    if (!last || DrawablePageBytes - last->Used < size)
    {
        // A script loop must not grow the queue without bound between two captures: past the bound,
        // only a cached page is taken without a flush first.
        Page* p = nullptr;
        if (pSparePages || pFreePages.load(std::memory_order_relaxed) ||
            Recorded.Count < DrawableMaxRecordedPages)
            p = NewPage();
        if (!p && Recorded.Count >= DrawableMaxRecordedPages)
        {
            (void)FlushAndWait();
            p = NewPage();
        }
        if (!p) return nullptr;
        // Recorded pages run and die together, in order: a run of commands on one image may go on
        // across them.
        p->pLastCommand = Recorded.pLast ? Recorded.pLast->pLastCommand : nullptr;
        Recorded.PushBack(p);
        last = p;
    }
    void* at = last->Storage + last->Used;
    last->Used += size;
    return at;
}

void DrawableCommandQueue::NoteDroppedCommand()
{
    LogMessageById(LogMessageId::Warning,
                   "DrawableImage: out of memory recording a bitmap operation; dropped\n");
}

bool DrawableCommandQueue::FlushAndWait()
{
    FlushShadows();
    Ptr<DrawableCommandQueue> keep(this);
    Ptr<Event> done, ran;
    done.Adopt(new Event(false));
    ran.Adopt(new Event(false));
    Ptr<ThreadCommand> request;
    if (done && ran) request.Adopt(new FlushRequest(this, done.GetPtr(), ran.GetPtr()));
    ThreadCommandQueue* queue = GetThreadQueue();
    if (!queue)
    {
        // No render thread to hand over to: run here, CPU work only.
        ExecuteThreadCommand();
        return true;
    }
    if (!request)
    {
        // No memory for the hand-over. The commands may not run here (the render thread may be running
        // the images' earlier batches now), and the waiting ones point into their callers' frames:
        // what is recorded is dropped, what was submitted still runs there.
        PageList recorded;
        {
            Mutex::Locker lock(&QueueMutex);
            recorded.Append(Recorded);
        }
        LogMessageById(LogMessageId::Warning,
                       "DrawableImage: out of memory handing %u bitmap operations to the render thread; "
                       "dropped\n",
                       unsigned(commandCount(recorded)));
        DiscardList(recorded);
        return false;
    }
    queue->QueueRenderCommand(request);
    request.Clear();
    done->Wait();
    if (ran->IsSignaled()) return true;
    // Dropped unrun by a loop that stopped: nothing will run what is recorded, and the waiting commands
    // in it point into their callers' frames, which return now.
    uint32_t dropped = 0;
    {
        Mutex::Locker lock(&QueueMutex);
        dropped = commandCount(ExecList) + commandCount(Submitted) + commandCount(Recorded);
    }
    LogMessageById(LogMessageId::Warning,
                   "DrawableImage: the render thread stopped before running %u bitmap operations; dropped\n",
                   unsigned(dropped));
    Discard();
    return false;
}

void DrawableCommandQueue::ExecuteThreadCommand()
{
    HAL* hal = GetOwnHAL();
    FillHALFlags(hal);
    PageList batch;
    {
        Mutex::Locker lock(&QueueMutex);
        batch.Append(ExecList);
        batch.Append(Submitted);
        batch.Append(Recorded);
        pExecuting = &batch;
    }
    ExecutePages(batch, hal);
    Mutex::Locker lock(&QueueMutex);
    pExecuting = nullptr;
    ExecDone.NotifyAll();
}

void DrawableCommandQueue::Submit()
{
    FlushShadows();
    Mutex::Locker lock(&QueueMutex);
    while (pExecuting)
        ExecDone.Wait(&QueueMutex);
    Lock::Locker queueLock(&QueueLock);
    Submitted.Append(Recorded);
}

void DrawableCommandQueue::ExecuteSubmitted(RenderNotify* notify)
{
    if (!GetThreadQueue() && notify) SetThreadQueue(notify->GetThreadCommandQueue());
    HAL* hal = GetOwnHAL();
    FillHALFlags(hal);
    PageList batch;
    {
        Mutex::Locker lock(&QueueMutex);
        Lock::Locker queueLock(&QueueLock);
        ExecList.Append(Submitted);
        batch.Append(ExecList);
        pExecuting = &batch;
    }
    ExecutePages(batch, hal);
    Mutex::Locker lock(&QueueMutex);
    pExecuting = nullptr;
    ExecDone.NotifyAll();
}

namespace
{
struct BatchState
{
    bool Prepared = false, HadScene = false, HadFrame = false, DisplayOpen = false, ScopeOpen = false;
    Ptr<DrawableImage> Current;
};

const char* const ProfileScopeName = "Lodestone::Render::DrawableImage";
constexpr uint32_t ProfileChannel = 16;

void prepareHAL(HAL* hal, BatchState& st)
{
    if (st.Prepared || !hal) return;
    st.HadScene = hal->checkState(HS_InScene);
    if (st.HadScene) hal->EndScene();
    st.HadFrame = hal->checkState(HS_InFrame);
    if (!st.HadFrame) hal->BeginFrame();
    st.Prepared = true;
}

void openScope(HAL* hal, BatchState& st)
{
    if (st.ScopeOpen || !hal) return;
    hal->GetProfiler()->BeginMarker(ProfileChannel, ProfileScopeName);
    st.ScopeOpen = true;
}

void closeScope(HAL* hal, BatchState& st)
{
    if (!st.ScopeOpen) return;
    hal->GetProfiler()->EndMarker(ProfileChannel);
    st.ScopeOpen = false;
}

void openDisplay(HAL* hal, DrawableImage* image, BatchState& st)
{
    const ImageSize s = image->GetSize();
    const int32_t w = int32_t(s.Width), h = int32_t(s.Height);
    hal->PushRenderTarget(image->GetRenderTarget(), 0xB, RectF{0, 0, float(w), float(h)}, Color());
    hal->BeginScene();
    // Flags 1 for every display: the HAL reads the image's whole target as its frame either way.
    hal->BeginDisplay(Color(), Viewport(w, h, 0, 0, w, h, Viewport::View_TargetFrame), Matrix2F());
    st.DisplayOpen = true;
}
} // namespace

void DrawableCommandQueue::ExecutePages(PageList& batch, HAL* hal)
{
    BatchState st;
    auto closeDisplay = [&]
    {
        hal->EndDisplay();
        hal->EndScene();
        UploadCPUModified(hal);
        hal->PopRenderTarget(2);
        if (RenderSync* sync = hal->GetRenderSync()) st.Current->SetFence(sync->InsertFence(2));
        st.DisplayOpen = false;
    };
    for (;;)
    {
        Page* page;
        {
            Mutex::Locker lock(&QueueMutex);
            page = batch.PopFront();
        }
        if (!page) break;
        for (uint32_t offset = 0; offset < page->Used;)
        {
            auto* command = reinterpret_cast<DrawableCommand*>(page->Storage + offset);
            const unsigned size = command->GetSize();
            offset += size;
            openScope(hal, st);
            // The command holds the image while it runs; from then on st.Current does.
            DrawableImage* image = command->GetImage();
            const uint32_t caps = GetCaps(*command, hal != nullptr);
            bool needsTarget;
            const bool sameDisplay = image == st.Current.GetPtr() && st.DisplayOpen;
            if (sameDisplay)
                needsTarget = (caps & DCC_GPU) != 0;
            else
                needsTarget = !((caps & (DCC_CPU | DCC_Render)) == DCC_CPU || (caps & DCC_NoTarget));
            if (!(sameDisplay && !needsTarget))
            {
                bool drop = needsTarget && !hal;
                if (!drop && needsTarget && !image->GetRenderTarget())
                {
                    prepareHAL(hal, st);
                    drop = !image->EnsureRenderTarget(hal);
                }
                if (drop)
                {
                    command->Discard();
                    command->~DrawableCommand();
                    continue;
                }
                if ((st.Current && st.DisplayOpen) || !needsTarget)
                {
                    if (image != st.Current.GetPtr())
                    {
                        if (st.DisplayOpen) closeDisplay();
                        st.Current.SetPtr(image);
                        closeScope(hal, st);
                        openScope(hal, st);
                        if (needsTarget)
                        {
                            prepareHAL(hal, st);
                            openDisplay(hal, image, st);
                        }
                    }
                }
                else
                {
                    prepareHAL(hal, st);
                    openDisplay(hal, image, st);
                    st.Current.SetPtr(image);
                }
            }
            Execute(*command, image, caps, hal);
            command->~DrawableCommand();
        }
        if (st.DisplayOpen) closeDisplay();
        closeScope(hal, st);
        st.Current.Clear();
        ReturnPage(page);
    }
    UploadCPUModified(hal);
    ReadBackGPUModified(hal);
    if (st.Prepared)
    {
        if (!st.HadScene)
            if (RenderSync* sync = hal->GetRenderSync()) sync->IssuePendingFence(2);
        if (!st.HadFrame) hal->EndFrame();
        if (st.HadScene) hal->BeginScene();
    }
}

void DrawableCommandQueue::Execute(DrawableCommand& command, DrawableImage* image, uint32_t caps, HAL* hal)
{
    if ((caps & (DCC_CPU | DCC_Render)) == DCC_CPU)
    {
        ReadBackGPUModified(hal);
        Image* sources[2] = {};
        const unsigned count = command.GetSourceImages(sources);
        const bool readOnly = (caps & DCC_ReadOnly) != 0;
        // Nothing to map (no texture yet, no delegate to read): skip the lock that Map would take to
        // find that out again for every command.
        if (!image->IsMappedFor(readOnly) &&
            ((!image->GetDelegate() && !image->PeekTexture()) || !image->Map(readOnly)))
            return;
        ExecuteOnCPU(command, hal, image, sources, count, true);
        return;
    }
    UploadCPUModified(hal);
    image->Unmap();
    if (pObserver) pObserver(pObserverArg, command, false);
    command.ExecuteHW(hal);
    if ((caps & (DCC_GPU | DCC_NoTarget)) == DCC_GPU) image->SetGPUModified();
}

bool DrawableCommandQueue::ExecuteOnCPU(DrawableCommand& command, HAL* hal, DrawableImage* image,
                                        Image** sources, unsigned sourceCount, bool renderThread)
{
    if (pObserver) pObserver(pObserverArg, command, !renderThread);
    ImageData* dest = image->GetCPUData(renderThread);
    if (sourceCount)
    {
        ImageData records[2];
        ImageData* pointers[2] = {&records[0], nullptr};
        for (unsigned i = 0; i < sourceCount && i < 2; ++i)
        {
            if (!sources[i]) continue;
            if (!DrawableImage::MapSourceImage(&records[i], sources[i])) return false;
            pointers[i] = &records[i];
        }
        command.ExecuteSW(hal, dest, pointers);
    }
    else
        command.ExecuteSW(hal, dest, nullptr);
    // Off the render thread the caller holds the queue lock.
    if (!(command.GetBaseCaps() & DCC_ReadOnly)) image->SetCPUModified(!renderThread);
    return true;
}

namespace
{
// Free to change at once: mapped well enough, nobody else holding it, no GPU work pending on it.
// References of the modified lists are the queue's own bookkeeping, not users.
// commandRefs: the references the command being tried holds on image.
bool heldOnlyByOwner(const DrawableImage* image, int32_t commandRefs)
{
    int32_t allowed = 1 + commandRefs;
    if (image->GetState() & DIS_CpuModified) ++allowed;
    if (image->GetState() & DIS_GpuModified) ++allowed;
    return image->GetRefCount() <= allowed;
}

bool freeForCPU(const DrawableImage* image, bool readOnly, int32_t commandRefs)
{
    if (!image->IsMappedFor(readOnly)) return false;
    return heldOnlyByOwner(image, commandRefs) && !image->IsFencePendingPublished();
}
} // namespace

bool DrawableCommandQueue::TryExecuteNow(DrawableCommand& command, DrawableImage* image)
{
    const uint32_t caps = command.GetBaseCaps();
    if (!(caps & DCC_CPU)) return false;
    // Unmapped images record without the lock: mapping happens under it on the render thread, and
    // recording is right whichever way that races.
    if (!image->IsMappedFor((caps & DCC_ReadOnly) != 0)) return false;
    Image* sources[2] = {};
    const unsigned count = command.GetSourceImages(sources);
    Lock::Locker lock(&QueueLock);
    if (!freeForCPU(image, (caps & DCC_ReadOnly) != 0, command.HoldsImageReference() ? 1 : 0)) return false;
    for (unsigned i = 0; i < count && i < 2; ++i)
    {
        Image* s = sources[i];
        if (!s || s->GetImageType() != ImageType_Drawable) continue;
        // The command on the stack holds the source too; the destination itself counts once more.
        const auto* d = static_cast<const DrawableImage*>(s);
        if (d != image && !freeForCPU(d, true, 1)) return false;
    }
    return ExecuteOnCPU(command, nullptr, image, sources, count, false);
}

bool DrawableCommandQueue::MakeShadow(DrawableImage* image)
{
    // An observer is told of every command that runs; calls served from a copy would not be.
    if (pObserver || (image->GetState() & DIS_Disposed)) return false;
    const size_t count = size_t(image->Width) * image->Height;
    const uint32_t format = image->Format & ~uint32_t(ImageFormat_Converted);
    if (count == 0 || (format != Image_R8G8B8A8 && format != Image_B8G8R8A8)) return false;
    auto* words = static_cast<uint32_t*>(Memory::Alloc(count * sizeof(uint32_t)));
    if (!words) return false;
    bool made = false;
    if (image->IsMappedFor(false))
    {
        Lock::Locker lock(&QueueLock);
        made = freeForCPU(image, false, 0) && ReadDrawableWords(image, &image->CpuData, words);
    }
    else if (onThread(image->GetRenderInterfaces().RenderThreadId) &&
             (!pContext || !pContext->IsBlockingAPIDisabled()))
    {
        // Unmapped (its writes were uploaded): one read, after everything recorded, gives the pixels.
        // Only where this thread runs the commands itself: elsewhere the read would wait for the render
        // thread, which recording does not.
        class Words final : public DrawablePixelSink
        {
        public:
            explicit Words(uint32_t* out, size_t count) : pOut(out), Left(count) {}
            void Append(uint32_t c) override
            {
                if (Left) *pOut++ = c, --Left;
            }
            uint32_t* pOut;
            size_t Left;
        } sink(words, count);
        made = image->GetPixels(&sink, {0, 0, int32_t(image->Width), int32_t(image->Height)}) && !sink.Left;
        if (made)
        {
            Lock::Locker lock(&QueueLock);
            made = heldOnlyByOwner(image, 0);
        }
    }
    if (!made)
    {
        Memory::Free(words);
        return false;
    }
    image->pShadow = words;
    image->ShadowWritten = false;
    image->pNextShadowed = std::move(pShadowHead);
    pShadowHead.SetPtr(image);
    return true;
}

void DrawableCommandQueue::FlushShadowList()
{
    // Each image leaves the list before its write-back, which may come back here through AddCommand.
    while (pShadowHead)
    {
        Ptr<DrawableImage> image = std::move(pShadowHead);
        pShadowHead = std::move(image->pNextShadowed);
        if (image->GetRefCount() == 1)
        {
            // Only the list held it: nobody can read the pixels.
            Memory::Free(image->pShadow);
            image->pShadow = nullptr;
            image->PixelCallRun = 0;
            continue;
        }
        uint32_t* words = image->pShadow;
        const ImageRect dirty{0, 0, int32_t(image->Width), int32_t(image->Height)};
        bool written = !image->ShadowWritten;
        if (!written)
        {
            Lock::Locker lock(&QueueLock);
            // As TryExecuteNow, with the list's own reference allowed for.
            if (freeForCPU(image.GetPtr(), false, 1) &&
                WriteDrawableWords(image.GetPtr(), &image->CpuData, dirty, words))
            {
                image->SetCPUModified(true);
                written = true;
            }
        }
        if (written)
        {
            Memory::Free(words);
            image->pShadow = nullptr;
            image->PixelCallRun = 0;
        }
        else
            image->FlushShadow(); // through a SetPixels command, in order after what holds the image
    }
}

void DrawableCommandQueue::DropShadows()
{
    while (pShadowHead)
    {
        Ptr<DrawableImage> image = std::move(pShadowHead);
        pShadowHead = std::move(image->pNextShadowed);
        Memory::Free(image->pShadow);
        image->pShadow = nullptr;
    }
}

void DrawableCommandQueue::DiscardList(PageList& pages)
{
    while (Page* page = pages.PopFront())
    {
        for (uint32_t offset = 0; offset < page->Used;)
        {
            auto* command = reinterpret_cast<DrawableCommand*>(page->Storage + offset);
            offset += command->GetSize();
            command->Discard();
            command->~DrawableCommand();
        }
        FreePage(page);
    }
}

void DrawableCommandQueue::Discard()
{
    DropShadows();
    PageList all;
    {
        Mutex::Locker lock(&QueueMutex);
        all.Append(ExecList);
        all.Append(Submitted);
        all.Append(Recorded);
    }
    DiscardList(all);
    // Nothing will upload or read back any more; the lists' references would keep images and this
    // queue alive for each other.
    for (bool cpu : {true, false})
    {
        Ptr<DrawableImage> image;
        {
            Lock::Locker lock(&QueueLock);
            image = std::move(cpu ? pCpuModifiedHead : pGpuModifiedHead);
            if (!cpu) GpuModifiedListed.store(false, std::memory_order_relaxed);
        }
        while (image)
        {
            Ptr<DrawableImage> next;
            {
                Lock::Locker lock(&QueueLock);
                next = std::move(cpu ? image->pNextCpuModified : image->pNextGpuModified);
                image->State.fetch_and(~uint32_t(cpu ? DIS_CpuModified : DIS_GpuModified));
            }
            image = std::move(next);
        }
    }
}

void DrawableCommandQueue::UploadCPUModified(HAL* hal)
{
    Ptr<DrawableImage> image;
    {
        Lock::Locker lock(&QueueLock);
        image = std::move(pCpuModifiedHead);
    }
    while (image)
    {
        image->UploadCPUChanges(hal);
        Ptr<DrawableImage> next;
        {
            Lock::Locker lock(&QueueLock);
            next = std::move(image->pNextCpuModified);
            image->State.fetch_and(~uint32_t(DIS_CpuModified));
        }
        image = std::move(next);
    }
}

void DrawableCommandQueue::ReadBackGPUModified(HAL* hal)
{
    // Runs before every CPU command of a batch; the list is nearly always empty.
    if (!GpuModifiedListed.load(std::memory_order_acquire)) return;
    Ptr<DrawableImage> image;
    {
        Lock::Locker lock(&QueueLock);
        image = std::move(pGpuModifiedHead);
        GpuModifiedListed.store(false, std::memory_order_relaxed);
    }
    while (image)
    {
        image->ReadBackGPUChanges(hal);
        Ptr<DrawableImage> next;
        {
            Lock::Locker lock(&QueueLock);
            next = std::move(image->pNextGpuModified);
            image->State.fetch_and(~uint32_t(DIS_GpuModified));
        }
        image = std::move(next);
    }
}

// ---- The context

DrawableImageContext::DrawableImageContext(ContextImpl::Context* movieContext,
                                           ThreadCommandQueue* threadQueue, const Overrides& overrides)
    : pMovieContext(movieContext), pInitialThreadQueue(threadQueue), StateLock(0), Override(overrides)
{
    MemoryHeap* heap = Memory::GetAllocHeap(this);
    if (!heap) heap = Memory::GetGlobalHeap();
    if (void* block = heap->Alloc(sizeof(ContextImpl::Context)))
        pOwnContext = new (block) ContextImpl::Context(heap);
    pQueue.Adopt(new (heap) DrawableCommandQueue(this));
    QueueForThreads.store(pQueue.GetPtr(), std::memory_order_release);
    if (movieContext) movieContext->AddCaptureNotify(this);
}

DrawableImageContext::~DrawableImageContext()
{
    ReleaseDrawRoots();
    if (pOwnContext)
    {
        pOwnContext->~Context();
        Memory::Free(pOwnContext);
        pOwnContext = nullptr;
    }
    QueueForThreads.store(nullptr, std::memory_order_release);
    pQueue.Clear();
    DrawRoots.ClearAndRelease();
}

ThreadCommandQueue* DrawableImageContext::GetThreadQueue() const
{
    if (DrawableCommandQueue* queue = QueueForThreads.load(std::memory_order_acquire))
        if (ThreadCommandQueue* q = queue->GetThreadQueue()) return q;
    return pInitialThreadQueue;
}

ThreadCommandQueue::Interfaces DrawableImageContext::GetRenderInterfaces() const
{
    ThreadCommandQueue::Interfaces ri;
    if (ThreadCommandQueue* q = GetThreadQueue()) q->FillRenderInterfaces(ri);
    if (Override.pTextureManager) ri.pTextureManager = Override.pTextureManager;
    if (Override.pHAL) ri.pHAL = Override.pHAL;
    if (Override.RenderThreadId) ri.RenderThreadId = Override.RenderThreadId;
    return ri;
}

void DrawableImageContext::OnCapture()
{
    if (pOwnContext) pOwnContext->Capture();
    if (pQueue) pQueue->Submit();
    ReleaseDrawRoots();
}

void DrawableImageContext::OnNextCapture(RenderNotify* notify)
{
    Ptr<DrawableCommandQueue> queue;
    {
        Lock::Locker lock(&StateLock);
        if (pOwnContext) pOwnContext->NextCaptureLoop(notify, 0);
        queue = pQueue;
    }
    if (!queue) return;
    queue->UploadCPUModified(queue->GetOwnHAL());
    queue->ExecuteSubmitted(notify);
}

void DrawableImageContext::ServiceOwnContext(RenderNotify* notify)
{
    Lock::Locker lock(&StateLock);
    if (pOwnContext) pOwnContext->NextCaptureLoop(notify, 0);
}

void DrawableImageContext::OnShutdown(bool wait)
{
    Ptr<DrawableCommandQueue> queue;
    {
        Lock::Locker lock(&StateLock);
        queue = pQueue;
    }
    if (queue)
    {
        if (wait)
            (void)queue->FlushAndWait();
        else
            queue->Discard();
        Lock::Locker lock(&StateLock);
        QueueForThreads.store(nullptr, std::memory_order_release);
        pQueue.Clear();
    }
    ReleaseDrawRoots();
    ContextImpl::Context* own = nullptr;
    {
        Lock::Locker lock(&StateLock);
        if (wait) std::swap(own, pOwnContext);
    }
    if (own)
    {
        own->~Context();
        Memory::Free(own);
    }
    else if (!wait && pOwnContext)
        pOwnContext->Shutdown(false);
}

void DrawableImageContext::OnSetCaptureThreadId(uint32_t threadId)
{
    if (pOwnContext) pOwnContext->SetCaptureThreadId(threadId);
}

void DrawableImageContext::KeepDrawRoot(TreeRoot* root)
{
    Lock::Locker lock(&StateLock);
    if (!DrawRoots.PushBack(root))
    {
        // Out of memory: the entry cannot be released here (another thread may own it); it leaks.
    }
}

void DrawableImageContext::ReleaseDrawRoots()
{
    // Taken one at a time: a release may not run under the lock the render thread appends under.
    for (;;)
    {
        TreeRoot* root;
        {
            Lock::Locker lock(&StateLock);
            const uint64_t n = DrawRoots.GetSize();
            if (!n) return;
            root = DrawRoots[n - 1];
            DrawRoots.RemoveAt(n - 1);
        }
        root->Release();
    }
}

uint64_t DrawableImageContext::GetKeptDrawRootCount()
{
    Lock::Locker lock(&StateLock);
    return DrawRoots.GetSize();
}

} // namespace Lodestone::Render
