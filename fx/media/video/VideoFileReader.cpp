/*
 * Feeds movie files to the video library. Open, Read and Close end in DoOpen, DoRead and DoClose,
 * either at once on the calling thread or through a pooled request that the factory's Run loop
 * takes from a linked queue in arrival order. Position is where the next read should start and
 * FilePosition is where the file stands; a seek moves only the first, and DoRead brings them
 * together. Results are stored before the status that announces them. In the threaded factory the
 * first reader starts the thread and removing the last one ends it.
 */
#include "fx/media/video/VideoFileReader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <thread>

#include <sys/stat.h>

namespace Lodestone::Fx::Video
{

namespace
{
// Shared by the factories that were given no opener. It is a function static, so they point to it
// without a reference and their pOpenerState stays null.
FileOpenerBase* PlainOpener()
{
    static FileOpenerBase opener;
    return &opener;
}

// A FIFO or a device would block the reader thread in its open or its reads for ever; only regular
// files are movies. Paths that name nothing on disk are left to the opener.
bool NamesSomethingElseThanAFile(const char* path)
{
    struct stat st;
    // stat follows symbolic links, so a link to a regular file passes, while a directory is turned
    // away like a device.
    return ::stat(path, &st) == 0 && !S_ISREG(st.st_mode);
}
} // namespace

// ---- factory base ------------------------------------------------------------------------------------

VideoReaderFactory::VideoReaderFactory(MemoryHeap* heap, FileOpener* opener)
    : pHeap(heap ? heap : Memory::GetGlobalHeap()), pOpener(opener ? opener : PlainOpener()),
      pOpenerState(opener)
{
}

VideoReaderFactory::~VideoReaderFactory() = default;

void VideoReaderFactory::AddReader(VideoFileReader* reader)
{
    // Listed without a reference: the reader's destructor takes it off the list again.
    Readers.PushBack(reader);
}

void VideoReaderFactory::RemoveReader(VideoFileReader* reader)
{
    for (uint64_t i = 0; i < Readers.GetSize(); i++)
    {
        if (Readers[i] != reader) continue;
        Readers.RemoveAt(i);
        break;
    }
    if (Readers.GetSize() == 0) Readers.ClearAndRelease();
}

// ---- reader ------------------------------------------------------------------------------------------

VideoFileReader::VideoFileReader(VideoReaderFactory* factory) : pFactory(factory) {}

// The body runs before the members go, so the factory is still held and pFile and the statuses
// still exist while RemoveReader waits for the reader thread to let go of this object.
VideoFileReader::~VideoFileReader()
{
    if (pFactory) pFactory->RemoveReader(this);
}

void VideoFileReader::ResetForOpen()
{
    BytesRead.store(0, std::memory_order_relaxed);
    Position.store(0, std::memory_order_relaxed);
    FilePosition.store(0, std::memory_order_relaxed);
    // -1 stands until an open succeeds; a failed open leaves it there.
    FileSize.store(-1, std::memory_order_relaxed);
}

int64_t VideoFileReader::SeekPosition(int64_t offset, int32_t origin)
{
    int64_t base = 0;
    // Relative seeks count from where the file stands, not from an earlier seek that no read has
    // used yet: with the file at 100, two seeks of +10 in a row both give 110. From the end of a
    // 1000-byte file, -100 gives 900.
    if (origin == File::SeekCur)
        base = FilePosition.load(std::memory_order_relaxed);
    else if (origin == File::SeekEnd)
        base = FileSize.load(std::memory_order_relaxed);
    // Wraps instead of overflowing; a position outside the file reads nothing.
    int64_t position = int64_t(uint64_t(base) + uint64_t(offset));
    Position.store(position, std::memory_order_relaxed);
    return position;
}

void VideoFileReader::Seek(int64_t offset, int32_t origin)
{
    SeekPosition(offset, origin);
}

void VideoFileReader::DoOpen(const char* path)
{
    File* file = path && !NamesSomethingElseThanAFile(path)
                     ? pFactory->GetFileOpener()->OpenFile(path, VideoReaderFactory::OpenFlags,
                                                           VideoReaderFactory::OpenMode)
                     : nullptr;
    // Adopted even when it is not valid; DoRead therefore tests both the pointer and IsValid.
    pFile.Adopt(file);
    if (file && file->IsValid())
    {
        FileSize.store(file->GetLength64(), std::memory_order_relaxed);
        OpenStatus.store(VIXMV_FILE_DONE, std::memory_order_release);
        return;
    }
    // The open status goes last: whoever sees the open fail also sees the other two statuses as
    // failed.
    ReadStatus.store(VIXMV_FILE_ERROR, std::memory_order_release);
    CloseStatus.store(VIXMV_FILE_ERROR, std::memory_order_release);
    OpenStatus.store(VIXMV_FILE_ERROR, std::memory_order_release);
}

void VideoFileReader::DoRead(void* buffer, int64_t size)
{
    File* file = pFile.GetPtr();
    if (!file || !file->IsValid())
    {
        ReadStatus.store(VIXMV_FILE_ERROR, std::memory_order_release);
        return;
    }
    // With reading disabled the request completes with 0 bytes and the positions stay put, so a
    // queued read finishes without touching the file.
    if (!pFactory->IsReadingEnabled())
    {
        BytesRead.store(0, std::memory_order_relaxed);
        ReadStatus.store(VIXMV_FILE_DONE, std::memory_order_release);
        return;
    }
    int64_t position = Position.load(std::memory_order_relaxed);
    int64_t filePosition = FilePosition.load(std::memory_order_relaxed);
    // Consecutive reads skip the seek because each read leaves both positions equal. When the seek
    // fails FilePosition keeps its old value, so the next read tries the seek again.
    if (position != filePosition)
    {
        if (position < 0 || file->Seek64(position, File::SeekSet) == -1)
        {
            ReadStatus.store(VIXMV_FILE_ERROR, std::memory_order_release);
            return;
        }
        filePosition = position;
        FilePosition.store(filePosition, std::memory_order_relaxed);
    }
    // Past the end (after a seek there) nothing is left: never a negative count.
    int64_t left = std::max<int64_t>(0, FileSize.load(std::memory_order_relaxed) - filePosition);
    // With 1000 bytes in the file, a read of 300 at 900 is cut to the 100 left. A negative size
    // becomes 0.
    int64_t count = std::clamp<int64_t>(size, 0, left);
    // File::Read takes an int, so a larger request is answered with a short count.
    count = std::min<int64_t>(count, INT_MAX);
    int result = count > 0 ? file->Read(static_cast<uint8_t*>(buffer), int(count)) : 0;
    if (result < 0)
    {
        ReadStatus.store(VIXMV_FILE_ERROR, std::memory_order_release);
        return;
    }
    // Advances by what was really read, which may be less than count. The release store of the
    // status below makes these values visible to a thread that polls it.
    BytesRead.store(result, std::memory_order_relaxed);
    FilePosition.store(filePosition + result, std::memory_order_relaxed);
    Position.store(filePosition + result, std::memory_order_relaxed);
    ReadStatus.store(VIXMV_FILE_DONE, std::memory_order_release);
}

void VideoFileReader::DoClose()
{
    File* file = pFile.GetPtr();
    // Closing without a file counts as done, for example after an open that gave none.
    bool closed = !file || file->Close();
    pFile.Clear();
    CloseStatus.store(closed ? VIXMV_FILE_DONE : VIXMV_FILE_ERROR, std::memory_order_release);
}

// ---- direct ------------------------------------------------------------------------------------------

VideoFileReader* DirectVideoReaderFactory::CreateReader()
{
    auto* reader = new (pHeap) DirectVideoFileReader(this);
    if (reader) AddReader(reader);
    return reader;
}

void DirectVideoFileReader::Open(const char* path)
{
    ResetForOpen();
    DoOpen(path);
}

void DirectVideoFileReader::Close()
{
    DoClose();
}

void DirectVideoFileReader::Read(void* buffer, int64_t size)
{
    // Sleeps in 50 ms steps, so another thread has to enable reading again.
    while (!pFactory->IsReadingEnabled())
        Thread::MSleep(50);
    DoRead(buffer, size);
}

// ---- threaded ----------------------------------------------------------------------------------------

void ThreadedVideoFileReader::Open(const char* path)
{
    // The cast is unchecked: a threaded reader must be made with a threaded factory.
    auto* factory = static_cast<ThreadedVideoReaderFactory*>(pFactory.GetPtr());
    // Held across the status changes and the queueing, so the reader thread cannot finish the
    // request before BUSY is stored and then have its result overwritten. QueueRequest locks the
    // same mutex again, so it has to be recursive.
    Mutex::Locker lock(factory->GetQueueMutex());
    OpenStatus.store(VIXMV_FILE_BUSY, std::memory_order_relaxed);
    CloseStatus.store(VIXMV_FILE_IDLE, std::memory_order_relaxed);
    ReadStatus.store(VIXMV_FILE_IDLE, std::memory_order_relaxed);
    ResetForOpen();
    if (!factory->QueueRequest(ThreadedVideoReaderFactory::Request_Open, this, path ? path : ""))
    {
        ReadStatus.store(VIXMV_FILE_ERROR, std::memory_order_release);
        CloseStatus.store(VIXMV_FILE_ERROR, std::memory_order_release);
        OpenStatus.store(VIXMV_FILE_ERROR, std::memory_order_release);
    }
}

void ThreadedVideoFileReader::Close()
{
    auto* factory = static_cast<ThreadedVideoReaderFactory*>(pFactory.GetPtr());
    Mutex::Locker lock(factory->GetQueueMutex());
    CloseStatus.store(VIXMV_FILE_BUSY, std::memory_order_relaxed);
    // Queued behind earlier requests, so reads already waiting are carried out before the file is
    // closed.
    if (!factory->QueueRequest(ThreadedVideoReaderFactory::Request_Close, this))
        CloseStatus.store(VIXMV_FILE_ERROR, std::memory_order_release);
}

void ThreadedVideoFileReader::Read(void* buffer, int64_t size)
{
    auto* factory = static_cast<ThreadedVideoReaderFactory*>(pFactory.GetPtr());
    Mutex::Locker lock(factory->GetQueueMutex());
    ReadStatus.store(VIXMV_FILE_BUSY, std::memory_order_relaxed);
    // Only the pointer is queued: the buffer must stay valid until the read status leaves BUSY,
    // because the reader thread writes into it.
    if (!factory->QueueRequest(ThreadedVideoReaderFactory::Request_Read, this, nullptr, buffer, size))
        ReadStatus.store(VIXMV_FILE_ERROR, std::memory_order_release);
}

void ThreadedVideoFileReader::Seek(int64_t offset, int32_t origin)
{
    auto* factory = static_cast<ThreadedVideoReaderFactory*>(pFactory.GetPtr());
    Mutex::Locker lock(factory->GetQueueMutex());
    // Takes effect at once instead of being queued. A read still waiting would start at the new
    // position, and a read in progress stores its own end position over it, so seeks belong
    // between reads.
    SeekPosition(offset, origin);
}

ThreadedVideoReaderFactory::ThreadedVideoReaderFactory(MemoryHeap* heap, FileOpener* opener)
    : VideoReaderFactory(heap, opener), QueueMutex(true), WakeEvent(false, false)
{
    // The head is a sentinel in a circular list: the queue is empty when it points to itself, and
    // linking or unlinking needs no null checks.
    QueueHead.pPrev = QueueHead.pNext = &QueueHead;
}

ThreadedVideoReaderFactory::~ThreadedVideoReaderFactory()
{
    // First of all, since the thread uses the callback, the queue and the pool freed below.
    StopThread();
    pReadCallback.Clear();
    for (Request* node = QueueHead.pNext; node != &QueueHead; node = node->pNext)
        Memory::Free(node->pPath);
    for (Request* node = pFreeList; node; node = node->pNext)
        Memory::Free(node->pPath);
    // The nodes live inside the blocks, so the blocks go only after both lists have been walked
    // for their paths.
    for (PoolBlock* block = pFirstBlock; block;)
    {
        PoolBlock* next = block->pNext;
        Memory::Free(block);
        block = next;
    }
}

ThreadedVideoReaderFactory::Request* ThreadedVideoReaderFactory::TakeNode()
{
    if (Request* node = pFreeList)
    {
        pFreeList = node->pNext;
        return node;
    }
    // UsedInBlock starts at NodesPerBlock, so the first request allocates the first block. With
    // 127 nodes all in use, the next request adds a second block. A failed allocation changes
    // nothing here and can be tried again.
    if (UsedInBlock == NodesPerBlock)
    {
        AllocInfo info(Stat_Mem_Video);
        auto* block = static_cast<PoolBlock*>(Memory::Alloc(sizeof(PoolBlock), &info));
        if (!block) return nullptr;
        block->pNext = nullptr;
        if (pCurrentBlock)
            pCurrentBlock->pNext = block;
        else
            pFirstBlock = block;
        pCurrentBlock = block;
        UsedInBlock = 0;
        BlockCount++;
    }
    return &pCurrentBlock->Nodes[UsedInBlock++];
}

void ThreadedVideoReaderFactory::RecycleNode(Request* node)
{
    Memory::Free(node->pPath);
    // Cleared so that the destructor's walk over the free list does not free the path twice.
    node->pPath = nullptr;
    node->pNext = pFreeList;
    pFreeList = node;
}

// Either the whole request is appended or nothing changes: the path copy and the node are both
// obtained before the list is touched. Quit requests pass a null reader.
bool ThreadedVideoReaderFactory::QueueRequest(int32_t kind, VideoFileReader* reader, const char* path,
                                              void* buffer, int64_t size)
{
    {
        Mutex::Locker lock(&QueueMutex);
        char* copy = nullptr;
        if (path)
        {
            // The easy player rewrites its path buffer at its next SetFile while the open may wait here.
            size_t length = std::strlen(path);
            copy = static_cast<char*>(Memory::Alloc(length + 1));
            if (!copy) return false;
            std::memcpy(copy, path, length + 1);
        }
        Request* node = TakeNode();
        if (!node)
        {
            Memory::Free(copy);
            return false;
        }
        node->Kind = kind;
        node->pReader = reader;
        node->pPath = copy;
        node->pBuffer = buffer;
        node->Size = size;
        // Inserting just before the sentinel puts the node at the tail, which keeps requests in
        // order.
        node->pNext = &QueueHead;
        node->pPrev = QueueHead.pPrev;
        QueueHead.pPrev->pNext = node;
        QueueHead.pPrev = node;
        // Changed under the mutex together with the links, so it matches the list; Run peeks at it
        // without the mutex.
        Queued.fetch_add(1, std::memory_order_relaxed);
    }
    WakeEvent.PulseEvent();
    return true;
}

uint32_t ThreadedVideoReaderFactory::GetPoolBlockCount()
{
    Mutex::Locker lock(&QueueMutex);
    return BlockCount;
}

bool ThreadedVideoReaderFactory::IsThreadRunning()
{
    Mutex::Locker lock(&QueueMutex);
    return bool(pThread);
}

// The caller holds the queue mutex. pThread is set only after a successful start, so after a
// failure the next CreateReader tries again.
bool ThreadedVideoReaderFactory::StartThread()
{
    if (pThread) return true;
    Thread::CreateParams params;
    params.ThreadFunction = &ThreadMain;
    params.UserData = this;
    params.StackSize = 0x10000;
    params.Processor = -1;
    params.InitialState = Thread::NotRunning;
    params.Priority = Thread::HighestPriority;
    Ptr<Thread> thread;
    thread.Adopt(new Thread(params));
    if (!thread || !thread->Start(Thread::Running)) return false;
    pThread = thread;
    return true;
}

// Must be called without the queue mutex: the thread needs it to take the quit request, and
// waiting for the thread while holding it would never end.
void ThreadedVideoReaderFactory::StopThread()
{
    Ptr<Thread> thread;
    {
        Mutex::Locker lock(&QueueMutex);
        if (!pThread) return;
        thread = pThread;
        // Taken out under the mutex, so a second call finds nothing to stop.
        pThread.Clear();
    }
    // A quit request that cannot be pooled would leave the thread waiting forever: wait for memory.
    while (!QueueRequest(Request_Quit, nullptr))
        Thread::MSleep(1);
    thread->Wait();
}

VideoFileReader* ThreadedVideoReaderFactory::CreateReader()
{
    {
        Mutex::Locker lock(&QueueMutex);
        // The thread comes before the reader, so a reader is handed out only when something can
        // carry its requests out.
        if (!StartThread()) return nullptr;
    }
    auto* reader = new (pHeap) ThreadedVideoFileReader(this);
    if (!reader) return nullptr;
    Mutex::Locker lock(&QueueMutex);
    AddReader(reader);
    return reader;
}

void ThreadedVideoReaderFactory::SetReadCallback(VideoReadCallback* callback)
{
    // Run calls the callback under this mutex, so it is not exchanged during a call. It may change
    // in the middle of a pass, though, and the new one then gets OnPassEnd without OnPassBegin.
    Mutex::Locker lock(&QueueMutex);
    pReadCallback.SetPtr(callback);
}

void ThreadedVideoReaderFactory::RemoveReader(VideoFileReader* reader)
{
    bool last;
    {
        Mutex::Locker lock(&QueueMutex);
        for (Request* node = QueueHead.pNext; node != &QueueHead;)
        {
            // Read before RecycleNode, which reuses pNext for the free list.
            Request* next = node->pNext;
            if (node->pReader == reader)
            {
                node->pPrev->pNext = node->pNext;
                node->pNext->pPrev = node->pPrev;
                Queued.fetch_sub(1, std::memory_order_relaxed);
                RecycleNode(node);
            }
            node = next;
        }
        // The thread may be carrying one of its requests out right now.
        while (pBusyReader == reader)
            Drained.Wait(&QueueMutex);
        VideoReaderFactory::RemoveReader(reader);
        last = Readers.GetSize() == 0;
    }
    // Decided under the mutex but acted on after its release, as StopThread requires.
    if (last) StopThread();
}

void ThreadedVideoReaderFactory::SetReadingEnabled(bool enabled)
{
    // Stored before the wait, so that when reading is being disabled the reads still queued finish
    // with 0 bytes instead of going to the file.
    VideoReaderFactory::SetReadingEnabled(enabled);
    WakeEvent.PulseEvent();
    Mutex::Locker lock(&QueueMutex);
    // Without a thread nothing would ever drain the queue.
    while (pThread && QueueHead.pNext != &QueueHead)
        Drained.Wait(&QueueMutex);
}

int ThreadedVideoReaderFactory::ThreadMain(Thread* thread, void* data)
{
    (void)thread;
    return static_cast<ThreadedVideoReaderFactory*>(data)->Run();
}

// Each round of the outer loop is one pass: wait for work, then take requests one by one until the
// queue is empty. The mutex is held for the list and the callbacks and released for the file work.
int ThreadedVideoReaderFactory::Run()
{
    bool quit = false;
    while (!quit)
    {
        // A decoder asks for its next block right after the last one: a short look at the queue
        // saves the sleep and wake-up of most requests.
        for (int spin = 0; spin < 64 && Queued.load(std::memory_order_relaxed) == 0; spin++)
            std::this_thread::yield();
        if (Queued.load(std::memory_order_relaxed) == 0) WakeEvent.Wait();
        QueueMutex.DoLock();
        if (pReadCallback) pReadCallback->OnPassBegin();
        for (;;)
        {
            // Callers may queue between two requests.
            QueueMutex.Unlock();
            QueueMutex.DoLock();
            Request* node = QueueHead.pNext;
            if (node == &QueueHead) break;
            node->pPrev->pNext = node->pNext;
            node->pNext->pPrev = node->pPrev;
            Queued.fetch_sub(1, std::memory_order_relaxed);
            VideoFileReader* reader = node->pReader;
            // Set in the same hold of the mutex that unlinks the node, so RemoveReader finds a
            // request either on the queue or here, with no gap between.
            pBusyReader = reader;
            QueueMutex.Unlock();
            switch (node->Kind)
            {
            case Request_Open:
                reader->DoOpen(node->pPath);
                break;
            case Request_Read:
                reader->DoRead(node->pBuffer, node->Size);
                break;
            case Request_Close:
                reader->DoClose();
                break;
            default:
                // Only marks the end: the inner loop still empties the queue before the thread
                // returns.
                quit = true;
                break;
            }
            QueueMutex.DoLock();
            pBusyReader = nullptr;
            RecycleNode(node);
            // Wakes RemoveReader, which waits for pBusyReader to change, and SetReadingEnabled,
            // which waits for the queue to empty; each checks its condition again.
            Drained.NotifyAll();
        }
        if (pReadCallback) pReadCallback->OnPassEnd();
        Drained.NotifyAll();
        QueueMutex.Unlock();
    }
    return 0;
}

} // namespace Lodestone::Fx::Video
