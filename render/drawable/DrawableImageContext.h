#pragma once
// The drawable images of one movie share a context: a render context of its own for the trees that
// draw commands render, and a command queue the movie thread records into.
//
// The queue holds commands by value in pages of 496 bytes, in three lists: Recorded (movie thread,
// since the last capture), Submitted (handed over by the movie's capture) and ExecList (taken by the
// render thread). The render thread runs Submitted when it takes that capture; a command whose caller
// needs its result runs all three lists at once through the thread queue while the movie thread
// waits. Recording is bounded: with 16 pages recorded and none cached, the next page flushes first.
//
// Threading: recording, TryExecuteNow, FlushAndWait and Submit on the movie thread; the batches, the
// modified-list passes and image destruction on the render thread. Lock order: QueueMutex before
// QueueLock. The HAL is touched only on the render thread; the movie thread reads its command flags
// from a copy made there. Errors: none reported; a command that cannot be stored or run is dropped.
#include "kernel/Array.h"
#include "kernel/Lock.h"
#include "kernel/RefCount.h"
#include "kernel/Waitable.h"
#include "render/Context.h"
#include "render/drawable/DrawableCommandBase.h"
#include "render/drawable/DrawableImage.h"

#include <atomic>
#include <cstdint>

namespace Lodestone::Render
{

class TreeRoot;

inline constexpr unsigned DrawableMaxRecordedPages = 16;
inline constexpr unsigned DrawableMaxCachedPages = 3;

class DrawableCommandQueue : public RefCountBase<DrawableCommandQueue, Stat_Mem_General>
{
public:
    struct Page
    {
        Page* pPrev;
        Page* pNext;
        alignas(16) uint8_t Storage[DrawablePageBytes];
        uint32_t Used;
        DrawableCommand* pLastCommand; // the newest recorded command while the page is recorded into
    };
    // Pages in recording order, oldest first.
    struct PageList
    {
        Page* pFirst = nullptr;
        Page* pLast = nullptr;
        uint32_t Count = 0;

        bool IsEmpty() const { return !pFirst; }
        void PushBack(Page* p);
        Page* PopFront();
        // Moves all of other to the end of this list.
        void Append(PageList& other);
    };

    explicit DrawableCommandQueue(DrawableImageContext* context);
    ~DrawableCommandQueue() override;

    // Movie thread.
    void* AllocCommand(unsigned size)
    {
        Page* last = Recorded.pLast;
        if (!last || size > DrawablePageBytes - last->Used) return AllocCommandInNewPage(size);
        void* at = last->Storage + last->Used;
        last->Used += size;
        return at;
    }
    // Runs every queued command on the render thread and returns once they ran: false when they were
    // dropped unrun instead (no memory for the hand-over, or a render loop that stopped), which is
    // logged. Their images keep their pixels and the waiting callers their initial results.
    bool FlushAndWait();
    // A command that got no storage: dropped, and logged.
    void NoteDroppedCommand();
    void Submit();
    bool TryExecuteNow(DrawableCommand& command, DrawableImage* image);
    // The movie thread's pixel copies (see DrawableImage): made when the image is free for the CPU,
    // written back before any other command, a submit or a flush.
    bool MakeShadow(DrawableImage* image);
    void FlushShadows()
    {
        if (pShadowHead) FlushShadowList();
    }
    // Render thread (or the caller when the thread queue refused the flush).
    void ExecuteThreadCommand();
    void ExecuteSubmitted(RenderNotify* notify);
    void ExecutePages(PageList& batch, HAL* hal);
    void Execute(DrawableCommand& command, DrawableImage* image, uint32_t caps, HAL* hal);
    bool ExecuteOnCPU(DrawableCommand& command, HAL* hal, DrawableImage* image, Image** sources,
                      unsigned sourceCount, bool renderThread);
    void Discard();
    void UploadCPUModified(HAL* hal);
    void ReadBackGPUModified(HAL* hal);

    // The HAL's flags for a command type as copied on the render thread (0 until then).
    uint32_t GetHALFlags(uint32_t type) const
    {
        return type < DrawableCommandTypeCount ? HALFlags[type].load(std::memory_order_relaxed) : 0;
    }
    bool HasHALFlags() const { return HALFlagsKnown.load(std::memory_order_acquire); }
    // Base caps joined with the copied HAL flags; the base caps alone when hal is null.
    uint32_t GetCaps(const DrawableCommand& command, bool withHAL) const;

    ThreadCommandQueue* GetThreadQueue() const { return pThreadQueue.load(std::memory_order_acquire); }
    // Set once; later calls keep the first queue.
    void SetThreadQueue(ThreadCommandQueue* queue);
    Lock& GetQueueLock() { return QueueLock; }
    DrawableImageContext* GetContext() const { return pContext; }

    // Tests and statistics (movie thread, or after the render thread has finished).
    uint32_t GetRecordedPageCount() const { return Recorded.Count; }
    uint32_t GetSubmittedPageCount();
    uint32_t GetFreePageCount() const { return FreeCount.load(std::memory_order_relaxed); }
    uint64_t GetPagesAllocated() const { return PagesAllocated.load(std::memory_order_relaxed); }
    // Told of every command as it runs (immediate: on the movie thread, at once); for diagnostics.
    using ExecuteObserver = void (*)(void* arg, DrawableCommand& command, bool immediate);
    void SetExecuteObserver(ExecuteObserver observer, void* arg)
    {
        pObserver = observer;
        pObserverArg = arg;
    }
    // The recorded commands, oldest first (movie thread).
    template <class F>
    void ForEachRecorded(F&& f) const
    {
        for (const Page* p = Recorded.pFirst; p; p = p->pNext)
            for (uint32_t offset = 0; offset < p->Used;)
            {
                auto* command = reinterpret_cast<DrawableCommand*>(const_cast<uint8_t*>(p->Storage) + offset);
                offset += CommandSize(*command);
                f(*command);
            }
    }

private:
    friend class DrawableImage;
    friend class DrawableImageContext;

    static unsigned CommandSize(const DrawableCommand& command);
    void* AllocCommandInNewPage(unsigned size);
    // Movie thread: a cached page (moving the rest to the spare list) or a new one.
    Page* NewPage();
    // Movie thread: a spare page or null.
    Page* TakeSparePage();
    void ReturnPage(Page* page);
    void FreePage(Page* page);
    void DiscardList(PageList& pages);
    void FillHALFlags(HAL* hal);
    void FlushShadowList();
    // Frees every copy unwritten (nothing will read the images' pixels any more).
    void DropShadows();
    // The HAL this render-thread call may use: none when the interfaces name another render thread.
    HAL* GetOwnHAL();

    DrawableImageContext* pContext; // not counted: the context owns the queue
    Mutex QueueMutex;
    WaitCondition ExecDone;
    PageList* pExecuting = nullptr;
    Ptr<DrawableImage> pCpuModifiedHead;
    Ptr<DrawableImage> pGpuModifiedHead;
    Ptr<DrawableImage> pShadowHead; // movie thread
    // Whether pGpuModifiedHead is set; written under QueueLock, read without it.
    std::atomic<bool> GpuModifiedListed{false};
    std::atomic<ThreadCommandQueue*> pThreadQueue{nullptr};
    Lock QueueLock;
    PageList Recorded, Submitted, ExecList;
    // Cached pages: returned by whichever thread ran them (pushed without a lock), taken all at once
    // by the movie thread into its spare list.
    std::atomic<Page*> pFreePages{nullptr};
    Page* pSparePages = nullptr;        // movie thread
    std::atomic<uint32_t> FreeCount{0}; // the pages of both lists
    std::atomic<uint64_t> PagesAllocated{0};
    std::atomic<uint32_t> HALFlags[DrawableCommandTypeCount] = {};
    std::atomic<bool> HALFlagsKnown{false};
    ExecuteObserver pObserver = nullptr;
    void* pObserverArg = nullptr;
};

// Each non-null member replaces what the thread queue's interfaces name.
struct DrawableImageOverrides
{
    TextureManager* pTextureManager = nullptr;
    HAL* pHAL = nullptr;
    uint32_t RenderThreadId = 0;
};

class DrawableImageContext final : public ContextImpl::CaptureNotify
{
public:
    using Overrides = DrawableImageOverrides;

    // Registers with movieContext (may be null: no captures reach the context).
    DrawableImageContext(ContextImpl::Context* movieContext, ThreadCommandQueue* threadQueue,
                         const Overrides& overrides = Overrides());
    ~DrawableImageContext() override;

    void OnCapture() override;
    void OnNextCapture(RenderNotify* notify) override;
    void OnShutdown(bool wait) override;
    void OnSetCaptureThreadId(uint32_t threadId) override;
    void ServiceOwnContext(RenderNotify* notify);

    // Takes over one entry reference of root (any thread); released at the next capture.
    void KeepDrawRoot(TreeRoot* root);
    // Movie thread: entries die where they were made.
    void ReleaseDrawRoots();

    // The thread queue's interfaces with the overrides applied.
    ThreadCommandQueue::Interfaces GetRenderInterfaces() const;
    // Marks the movie's context for a capture even when its own tree did not change.
    void SetMovieCapturePending()
    {
        if (pMovieContext) pMovieContext->SetCapturePending();
    }

    ContextImpl::Context* GetOwnContext() const { return pOwnContext; }
    ContextImpl::Context* GetMovieContext() const { return pMovieContext; }
    DrawableCommandQueue* GetQueue() const { return pQueue.GetPtr(); }
    ThreadCommandQueue* GetThreadQueue() const;
    uint64_t GetKeptDrawRootCount();
    // Scripts may ask that bitmap calls which would wait for the render thread do not block.
    bool IsBlockingAPIDisabled() const { return BlockingAPIDisabled; }
    void SetBlockingAPIDisabled(bool disabled) { BlockingAPIDisabled = disabled; }

private:
    bool BlockingAPIDisabled = false;
    ContextImpl::Context* pOwnContext = nullptr;
    ContextImpl::Context* pMovieContext;
    ThreadCommandQueue* pInitialThreadQueue;
    Lock StateLock; // guards DrawRoots, the own context and the queue pointer
    ArrayPOD<TreeRoot*> DrawRoots;
    Ptr<DrawableCommandQueue> pQueue;
    // pQueue for the readers that take no lock (the render thread asking for its interfaces while
    // the movie thread shuts down); cleared before pQueue.
    std::atomic<DrawableCommandQueue*> QueueForThreads{nullptr};
    Overrides Override;
};

} // namespace Lodestone::Render
