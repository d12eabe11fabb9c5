#pragma once
// The connection behind a flash.net.Socket. A worker thread connects to the host, then moves bytes
// between the socket and two in-memory buffers the script side shares, and queues events (connect,
// data, close) that the movie's thread turns into script events once per frame (DispatchEvents).
//
// Threading: the script side and DispatchEvents run on the movie's thread; the worker on its own.
// Each shared item has its own lock (receive buffer, send buffer, closed flag, event queue, socket);
// no path holds two of them at once, and Connect and Close wait for the worker holding none.
// Ownership: thread-safe count; the socket object and the movie root's connection list each hold one.
// The worker holds none: the last release closes, which waits for the worker.
// Errors: a connect that does not succeed within the time-out ends the worker without an event; a
// peer that closes or fails gives a close event.
#include "fx/as3/SocketInterface.h"
#include "kernel/File.h"
#include "kernel/Lock.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"
#include "kernel/Thread.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Lodestone::Fx::AS3
{

namespace instance
{
class SocketEventTarget;
}

// A growable byte stream read from a position: bytes received and not yet read, or written and not yet
// sent.
class SocketBuffer final : public File
{
public:
    SocketBuffer() = default;
    ~SocketBuffer() override;

    const char* GetFilePath() override { return "AS3 socket buffer"; }
    bool IsValid() override { return true; }
    bool IsWritable() override { return true; }
    int Tell() override { return Position; }
    int64_t Tell64() override { return Position; }
    int GetLength() override { return Length; }
    int64_t GetLength64() override { return Length; }
    int GetErrorCode() override { return 0; }
    // Appends at the end, whatever the position; the count appended (0 when memory ran out).
    int Write(const uint8_t* buffer, int numBytes) override;
    // At most what remains after the position.
    int Read(uint8_t* buffer, int numBytes) override;
    int SkipBytes(int numBytes) override;
    int BytesAvailable() override { return Length - Position; }
    bool Flush() override { return true; }
    // The position becomes offset (clamped to the data); the origin is not used.
    int Seek(int offset, int origin = SeekSet) override;
    int64_t Seek64(int64_t offset, int origin = SeekSet) override { return Seek(int(offset), origin); }
    bool ChangeSize(int) override { return false; }
    int CopyFromStream(File*, int) override { return -1; }
    bool Close() override { return false; }

    // Drops the bytes before the position; the capacity shrinks when the rest fills less than half.
    void Compact();
    // Drops the first count bytes (sent ones) and rewinds.
    void Consume(int count);
    const uint8_t* GetData() const { return Data; }
    int GetCapacity() const { return Capacity; }

private:
    bool Reserve(int capacity);

    uint8_t* Data = nullptr;
    int Length = 0;
    int Capacity = 0;
    int Position = 0;
};

// A worker's notice for the movie's thread.
class SocketEvent final : public RefCountImpl
{
public:
    enum Kind : int32_t
    {
        Kind_Close = 0,
        Kind_Connect = 1,
        Kind_Data = 3,
    };
    SocketEvent(int32_t kind, const int32_t* ints, unsigned count) : EventKind(kind), Ints(ints, ints + count) {}
    int32_t EventKind;
    std::vector<int32_t> Ints;
};

class SocketConnection : public RefCountImpl
{
public:
    static constexpr uint32_t DefaultTimeoutMs = 20000;
    static constexpr int ChunkSize = 512;
    static constexpr uint64_t WorkerStackSize = 0x20000;

    // startup: the connection holds the socket layer's start-up count while it lives.
    explicit SocketConnection(bool startup = false, SocketInterfaceFactory* factory = nullptr,
                              instance::SocketEventTarget* owner = nullptr);
    ~SocketConnection() override;

    // Stops a running worker, then starts a new one on fresh buffers; true when it started.
    bool Connect(const String& host, int port);
    // Tells the worker to stop and waits for it; drops the buffers and closes the socket.
    void Close();
    // A worker exists and has not finished.
    bool IsRunning() const;

    // Takes the whole event queue and dispatches it in order on the socket object.
    virtual void DispatchEvents();
    void PostEvent(int32_t kind, const int32_t* ints, unsigned count);

    // The script side. Reads copy at most n unread bytes and answer the count.
    int ReadBytes(uint8_t* destination, int n);
    void WriteBytes(const uint8_t* bytes, int n);
    // Unread bytes of the receive buffer.
    uint32_t GetBytesAvailable();
    uint32_t GetBytesPending();
    uint32_t GetTimeout() const { return Timeout.load(std::memory_order_relaxed); }
    void SetTimeout(uint32_t ms) { Timeout.store(ms, std::memory_order_relaxed); }
    const String& GetHost() const { return Host; }
    int GetPort() const { return Port; }
    instance::SocketEventTarget* GetOwner() const { return Owner; }
    // The socket object is going: no event reaches it after this, even one of the running dispatch.
    void DetachOwner() { Owner = nullptr; }
    // Events waiting for DispatchEvents (tests).
    unsigned GetQueuedEventCount();

private:
    static int ThreadBody(Thread* thread, void* data);
    // One pass: connect, then transfer until closed; true when it ended without being closed.
    bool WorkerPass();
    // Stops and releases the worker (no lock held).
    void StopWorker();
    void SetClosed();
    bool IsClosed() const { return Closed.load(std::memory_order_acquire); }

    instance::SocketEventTarget* Owner; // not counted: the socket object detaches itself as it goes
    Ptr<Thread> Worker;
    Lock ReceiveLock;
    Ptr<SocketBuffer> ReceiveBuffer;
    Lock SendLock;
    Ptr<SocketBuffer> SendBuffer;
    int Port = 0;
    String Host;
    Lock SocketLock;
    SocketImpl Socket;
    Lock StateLock;
    // Written under StateLock; read without it by the connect's polling.
    std::atomic<bool> Closed{false};
    std::atomic<uint32_t> Timeout{DefaultTimeoutMs};
    Lock EventLock;
    std::vector<Ptr<SocketEvent>> Events;
};

} // namespace Lodestone::Fx::AS3
