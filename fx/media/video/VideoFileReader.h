#pragma once
// The video library's file input over the runtime's files. A reader factory makes readers over one
// file opener: the threaded factory carries every open, read and close out on its reader thread
// ("Lodestone Video Reader", running while at least one reader exists) while the library polls the
// statuses; the direct factory's readers do the work at once on the calling thread.
//
// Threading: a threaded reader's operations only queue requests under the factory's queue mutex; the
// reader thread alone touches the file after the open. A status of 2 (done) is stored with release
// and polled with acquire, so it publishes the bytes read and the sizes. Destroying a reader drops its
// queued requests and waits for one in progress. Factories are created, given readers and destroyed
// on one thread; the library may call the reader operations from its decode threads.
// Ownership: counted. A reader holds its factory; the factory lists its readers without holding them.
// Errors: statuses 3 (failed); a read at or past the end is done with 0 bytes.
#include "fx/load/LoadStates.h"
#include "kernel/Array.h"
#include "kernel/File.h"
#include "kernel/RefCount.h"
#include "kernel/Thread.h"
#include "kernel/Waitable.h"
#include "vix/easy/VixMvEasy.h"

#include <atomic>
#include <cstdint>

namespace Lodestone::Fx::Video
{

class VideoFileReader;

// Told when the reader thread begins and ends a pass over its queue (under the queue mutex).
class VideoReadCallback : public RefCountBase<VideoReadCallback, Stat_Mem_Video>
{
public:
    virtual void OnPassBegin() {}
    virtual void OnPassEnd() {}
};

class VideoReaderFactory : public RefCountBaseNTS<VideoReaderFactory, Stat_Mem_Video>
{
public:
    // Opening flags (read, buffered) and mode (rw-rw-rw-) for the runtime's file opener.
    static constexpr int OpenFlags = File::OpenRead | File::OpenBuffered;
    static constexpr int OpenMode = 0666;

    // Null heap: the global heap; null opener: the runtime's plain file opening.
    VideoReaderFactory(MemoryHeap* heap, FileOpener* opener);
    ~VideoReaderFactory() override;

    // A new reader with one reference for the caller; null when it cannot be made.
    virtual VideoFileReader* CreateReader() = 0;
    virtual void SetReadCallback(VideoReadCallback* callback) { (void)callback; }
    virtual void RemoveReader(VideoFileReader* reader);
    virtual void SetReadingEnabled(bool enabled) { Enabled.store(enabled, std::memory_order_release); }

    bool IsReadingEnabled() const { return Enabled.load(std::memory_order_acquire); }
    FileOpenerBase* GetFileOpener() const { return pOpener; }
    MemoryHeap* GetHeap() const { return pHeap; }
    uint64_t GetReaderCount() const { return Readers.GetSize(); }

protected:
    void AddReader(VideoFileReader* reader);

    MemoryHeap* pHeap;
    FileOpenerBase* pOpener;
    Ptr<FileOpener> pOpenerState;
    ArrayPOD<VideoFileReader*> Readers;
    std::atomic<bool> Enabled{true};
};

class VideoFileReader : public RefCountBaseNTS<VideoFileReader, Stat_Mem_Video>, public VixMvFileReaderInterface
{
public:
    explicit VideoFileReader(VideoReaderFactory* factory);
    ~VideoFileReader() override;

    // The pointer the library is given.
    VixMvFileReaderInterface* GetInterface() { return this; }
    VideoReaderFactory* GetFactory() const { return pFactory.GetPtr(); }

    int32_t GetOpenStatus() override { return OpenStatus.load(std::memory_order_acquire); }
    int32_t GetCloseStatus() override { return CloseStatus.load(std::memory_order_acquire); }
    int32_t GetReadStatus() override { return ReadStatus.load(std::memory_order_acquire); }
    int64_t GetReadSize() override { return BytesRead.load(std::memory_order_relaxed); }
    void Seek(int64_t offset, int32_t origin) override;
    int64_t GetFileSize() override { return FileSize.load(std::memory_order_relaxed); }
    // Where the next read starts.
    int64_t GetPosition() const { return Position.load(std::memory_order_relaxed); }

    // The work itself, on whichever thread carries the request out.
    void DoOpen(const char* path);
    void DoRead(void* buffer, int64_t size);
    void DoClose();

protected:
    void ResetForOpen();
    // Computes the new position from the stored sizes.
    int64_t SeekPosition(int64_t offset, int32_t origin);

    Ptr<VideoReaderFactory> pFactory;
    Ptr<File> pFile;
    std::atomic<int64_t> BytesRead{0};
    std::atomic<int32_t> OpenStatus{VIXMV_FILE_IDLE};
    std::atomic<int32_t> CloseStatus{VIXMV_FILE_IDLE};
    std::atomic<int32_t> ReadStatus{VIXMV_FILE_IDLE};
    std::atomic<int64_t> Position{0};
    std::atomic<int64_t> FilePosition{0};
    std::atomic<int64_t> FileSize{-1};
};

class DirectVideoFileReader final : public VideoFileReader
{
public:
    using VideoFileReader::VideoFileReader;
    void Open(const char* path) override;
    void Close() override;
    // Waits while the factory's reading is disabled.
    void Read(void* buffer, int64_t size) override;
};

class ThreadedVideoFileReader final : public VideoFileReader
{
public:
    using VideoFileReader::VideoFileReader;
    // The path is copied: the caller may reuse its buffer at once.
    void Open(const char* path) override;
    void Close() override;
    void Read(void* buffer, int64_t size) override;
    void Seek(int64_t offset, int32_t origin) override;
};

class DirectVideoReaderFactory final : public VideoReaderFactory
{
public:
    using VideoReaderFactory::VideoReaderFactory;
    VideoFileReader* CreateReader() override;
};

class ThreadedVideoReaderFactory final : public VideoReaderFactory
{
public:
    enum RequestKind : int32_t
    {
        Request_Open = 0,
        Request_Read = 1,
        Request_Close = 2,
        Request_Quit = 3,
    };
    static constexpr int32_t NodesPerBlock = 127;

    ThreadedVideoReaderFactory(MemoryHeap* heap, FileOpener* opener);
    ~ThreadedVideoReaderFactory() override;

    VideoFileReader* CreateReader() override;
    void SetReadCallback(VideoReadCallback* callback) override;
    void RemoveReader(VideoFileReader* reader) override;
    // Also waits until every queued request has been carried out.
    void SetReadingEnabled(bool enabled) override;

    // False when the request cannot be queued (no pool memory); path is copied.
    bool QueueRequest(int32_t kind, VideoFileReader* reader, const char* path = nullptr,
                      void* buffer = nullptr, int64_t size = 0);
    Mutex* GetQueueMutex() { return &QueueMutex; }

    // For tests and diagnostics.
    uint32_t GetPoolBlockCount();
    bool IsThreadRunning();

private:
    struct Request
    {
        Request* pPrev;
        Request* pNext;
        int32_t Kind;
        VideoFileReader* pReader;
        char* pPath; // owned copy
        void* pBuffer;
        int64_t Size;
    };
    struct PoolBlock
    {
        Request Nodes[NodesPerBlock];
        PoolBlock* pNext;
    };

    static int ThreadMain(Thread* thread, void* data);
    int Run();
    bool StartThread();
    void StopThread();
    // Under the queue mutex.
    Request* TakeNode();
    void RecycleNode(Request* node);

    PoolBlock* pFirstBlock = nullptr;
    PoolBlock* pCurrentBlock = nullptr;
    int32_t UsedInBlock = NodesPerBlock;
    Request* pFreeList = nullptr;
    Request QueueHead;
    Mutex QueueMutex;
    Event WakeEvent;
    Ptr<Thread> pThread;
    WaitCondition Drained;
    Ptr<VideoReadCallback> pReadCallback;
    VideoFileReader* pBusyReader = nullptr; // the reader whose request the thread carries out
    std::atomic<uint32_t> Queued{0};        // requests on the queue, read without the mutex
    uint32_t BlockCount = 0;
};

} // namespace Lodestone::Fx::Video
