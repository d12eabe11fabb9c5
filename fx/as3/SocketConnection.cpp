/*
 * Moves bytes between a TCP-style socket and two growable buffers on a worker thread, so the
 * script side never waits on the network to read or write. Connect stops the previous worker,
 * makes fresh buffers and starts a thread that retries the connection until the time-out, then
 * loops over sending, receiving and compacting. What the worker notices goes into an event queue,
 * which DispatchEvents drains on the caller's thread. The closed flag is how the script side stops
 * the worker, and it must be set before waiting for the thread.
 */
#include "fx/as3/SocketConnection.h"

#include "fx/as3/classes/flash/net/Socket.h"
#include "kernel/MemoryHeap.h"
#include "port/sys/Clock.h"

#include <algorithm>
#include <cstring>

namespace Lodestone::Fx::AS3
{

namespace
{

// Growth and trimming leave a quarter to spare, in whole words.
int SpareCapacity(int length)
{
    // The sum is 64-bit because length plus a quarter can exceed an int. For 100 bytes: 100 + 25 =
    // 125, rounded up to 128; for 0 it stays 0, which makes Reserve free the block.
    const int64_t want = int64_t(length) + length / 4;
    return int(std::min<int64_t>((want + 3) & ~int64_t(3), INT32_MAX & ~3));
}

} // namespace

// ---- SocketBuffer

SocketBuffer::~SocketBuffer()
{
    Memory::Free(Data);
}

bool SocketBuffer::Reserve(int capacity)
{
    if (capacity == Capacity) return true;
    if (capacity == 0)
    {
        Memory::Free(Data);
        Data = nullptr;
        Capacity = 0;
        return true;
    }
    // The result goes into a local first, so a failed allocation leaves Data and Capacity
    // describing the old block.
    auto* data = static_cast<uint8_t*>(Data ? Memory::Realloc(Data, size_t(capacity)) : Memory::Alloc(size_t(capacity)));
    if (!data) return false;
    Data = data;
    Capacity = capacity;
    return true;
}

int SocketBuffer::Write(const uint8_t* buffer, int numBytes)
{
    if (numBytes <= 0) return 0;
    // Written as a subtraction so that the check itself cannot overflow. An append is all or
    // nothing: either the whole run fits or 0 comes back and the buffer is unchanged.
    if (numBytes > INT32_MAX - Length) return 0;
    const int length = Length + numBytes;
    if (length > Capacity && !Reserve(SpareCapacity(length))) return 0;
    std::memcpy(Data + Length, buffer, size_t(numBytes));
    Length = length;
    return numBytes;
}

int SocketBuffer::Read(uint8_t* buffer, int numBytes)
{
    // A negative request becomes 0 and a large one stops at the unread rest. The clamp relies on
    // Position never passing Length, which Seek, SkipBytes and Consume keep true.
    const int n = std::clamp(numBytes, 0, Length - Position);
    if (n) std::memcpy(buffer, Data + Position, size_t(n));
    Position += n;
    return n;
}

int SocketBuffer::SkipBytes(int numBytes)
{
    const int n = std::clamp(numBytes, 0, Length - Position);
    Position += n;
    return n;
}

int SocketBuffer::Seek(int offset, int)
{
    Position = std::clamp(offset, 0, Length);
    return Position;
}

void SocketBuffer::Compact()
{
    if (Position > 0) Consume(Position);
}

void SocketBuffer::Consume(int count)
{
    count = std::clamp(count, 0, Length);
    // The remaining bytes slide to the front; the ranges may overlap, hence memmove. With nothing
    // left the move is skipped, so a null Data is never touched.
    if (count < Length) std::memmove(Data, Data + count, size_t(Length - count));
    Length -= count;
    Position = 0;
    // Shrinking waits until less than half is used, which avoids reallocating on every small read.
    // With capacity 128 and 40 bytes left, 40 < 64, so the block becomes 52 bytes. A failed shrink
    // just keeps the larger block.
    if (Length < Capacity / 2) Reserve(SpareCapacity(Length));
}

// ---- SocketConnection

SocketConnection::SocketConnection(bool startup, SocketInterfaceFactory* factory,
                                   instance::SocketEventTarget* owner)
    : Owner(owner), Socket(factory, startup, &SocketLock)
{
}

SocketConnection::~SocketConnection()
{
    Close();
}

bool SocketConnection::IsRunning() const
{
    return Worker && !Worker->IsFinished();
}

void SocketConnection::SetClosed()
{
    Lock::Locker guard(&StateLock);
    Closed.store(true, std::memory_order_release);
}

// Call it with no buffer lock held: the worker takes those locks in its loop, so waiting for it
// while holding one could deadlock. The buffers are dropped only after the thread has ended.
void SocketConnection::StopWorker()
{
    if (Worker)
    {
        if (!Worker->IsFinished()) SetClosed();
        Worker->Wait();
        Worker.Clear();
    }
    {
        Lock::Locker guard(&ReceiveLock);
        ReceiveBuffer.Clear();
    }
    Lock::Locker guard(&SendLock);
    SendBuffer.Clear();
}

bool SocketConnection::Connect(const String& host, int port)
{
    StopWorker();
    {
        // Cleared only after the old worker is gone; earlier, that worker could miss its stop
        // signal and run on.
        Lock::Locker guard(&StateLock);
        Closed.store(false, std::memory_order_release);
    }
    Port = port;
    Host = host;
    {
        Lock::Locker guard(&ReceiveLock);
        ReceiveBuffer.Adopt(new SocketBuffer());
    }
    {
        Lock::Locker guard(&SendLock);
        SendBuffer.Adopt(new SocketBuffer());
    }
    Ptr<Thread> worker;
    worker.Adopt(new Thread(&SocketConnection::ThreadBody, this, WorkerStackSize));
    if (!worker || !worker->Start()) return false;
    worker->SetThreadName("Lodestone AS3 Socket");
    // Stored only once the thread has started, so after a failed start there is no worker to wait
    // for.
    Worker = worker;
    return true;
}

void SocketConnection::Close()
{
    SetClosed();
    StopWorker();
    // The descriptor goes with the connection's end, not with the next connect.
    Socket.Close();
}

int SocketConnection::ThreadBody(Thread*, void* data)
{
    auto* connection = static_cast<SocketConnection*>(data);
    // A pass that ends without the closed flag set, as when the socket reports itself shut down,
    // leads to a new connection attempt; a time-out or a close ends the thread.
    while (connection->WorkerPass())
        port::sys::sleepMs(1);
    return 0;
}

bool SocketConnection::WorkerPass()
{
    const uint32_t start = port::sys::tickMs();
    bool closed = IsClosed();
    while (!closed)
    {
        // Unsigned subtraction stays right when the tick counter wraps. Each attempt gets only
        // what is left of the budget: after 5000 ms of 20000, it may take 15000.
        const uint32_t elapsed = port::sys::tickMs() - start;
        const uint32_t timeout = GetTimeout();
        if (elapsed > timeout) return false;
        String status; // nothing shows it
        if (Socket.Connect(Host, Port, timeout - elapsed, &Closed, &status)) break;
        if (port::sys::tickMs() - start > GetTimeout()) return false;
        port::sys::sleepMs(10);
        closed = IsClosed();
    }
    if (!closed) PostEvent(SocketEvent::Kind_Connect, nullptr, 0);
    Socket.SetBlocking(false);

    uint8_t chunk[ChunkSize];
    while (!IsClosed())
    {
        if (Socket.IsShutDown()) break;
        bool moved = false, unsent = false;
        {
            Lock::Locker guard(&SendLock);
            if (SendBuffer && SendBuffer->GetLength() > 0)
            {
                // The lock is held through the whole send loop because a concurrent WriteBytes
                // could reallocate the block this pointer refers to.
                const uint8_t* data = SendBuffer->GetData();
                const int length = SendBuffer->GetLength();
                int sent = 0;
                bool failed = false;
                while (sent < length)
                {
                    const int n = Socket.Send(data + sent, std::min(ChunkSize, length - sent));
                    if (n < 1)
                    {
                        failed = n < 0;
                        break;
                    }
                    sent += n;
                }
                moved = sent > 0;
                // A send that would block keeps the rest for the next cycle; an error drops it.
                SendBuffer->Consume(failed ? length : sent);
                unsent = SendBuffer->GetLength() > 0;
            }
        }
        bool peerGone = false;
        int32_t total = 0;
        for (;;)
        {
            const int n = Socket.Receive(chunk, ChunkSize, &peerGone);
            if (n <= 0) break;
            Lock::Locker guard(&ReceiveLock);
            if (ReceiveBuffer) ReceiveBuffer->Write(chunk, n);
            total += n;
        }
        if (total > 0)
        {
            // One data event covers everything received in this cycle, and it is queued before any
            // close event, so listeners hear of the last bytes first.
            moved = true;
            PostEvent(SocketEvent::Kind_Data, &total, 1);
        }
        {
            Lock::Locker guard(&ReceiveLock);
            // ReadBytes only advances the position; the space of bytes already read is reclaimed
            // here. The unread count does not change.
            if (ReceiveBuffer) ReceiveBuffer->Compact();
        }
        if (peerGone)
        {
            SetClosed();
            PostEvent(SocketEvent::Kind_Close, nullptr, 0);
        }
        // Idle: up to 10 ms, cut short when the socket has something for us.
        else if (!moved)
            Socket.WaitReady(unsent, 10);
    }
    return !IsClosed();
}

void SocketConnection::PostEvent(int32_t kind, const int32_t* ints, unsigned count)
{
    Ptr<SocketEvent> event;
    event.Adopt(new SocketEvent(kind, ints, count));
    Lock::Locker guard(&EventLock);
    Events.push_back(event);
}

unsigned SocketConnection::GetQueuedEventCount()
{
    Lock::Locker guard(&EventLock);
    return unsigned(Events.size());
}

void SocketConnection::DispatchEvents()
{
    std::vector<Ptr<SocketEvent>> events;
    {
        Lock::Locker guard(&EventLock);
        // Swapping keeps the lock short and lets listeners run without it. Events posted meanwhile
        // wait for the next call.
        events.swap(Events);
    }
    // A listener may drop the last other reference to the connection.
    Ptr<SocketConnection> keep(this);
    for (const Ptr<SocketEvent>& event : events)
    {
        // Checked before each event, since a listener may detach the owner partway through the
        // batch.
        if (!Owner) break;
        switch (event->EventKind)
        {
        case SocketEvent::Kind_Close: Owner->DispatchCloseEvent(); break;
        case SocketEvent::Kind_Connect: Owner->DispatchConnectEvent(); break;
        case SocketEvent::Kind_Data:
            // Without a listener the event is dropped, but the bytes stay in the receive buffer
            // for ReadBytes.
            if (Owner->HasSocketDataListener())
                Owner->DispatchSocketDataEvent(event->Ints.empty() ? 0 : uint32_t(event->Ints[0]));
            break;
        default: break;
        }
    }
}

int SocketConnection::ReadBytes(uint8_t* destination, int n)
{
    Lock::Locker guard(&ReceiveLock);
    return ReceiveBuffer ? ReceiveBuffer->Read(destination, n) : 0;
}

void SocketConnection::WriteBytes(const uint8_t* bytes, int n)
{
    Lock::Locker guard(&SendLock);
    if (SendBuffer && n > 0) SendBuffer->Write(bytes, n);
}

uint32_t SocketConnection::GetBytesAvailable()
{
    Lock::Locker guard(&ReceiveLock);
    return ReceiveBuffer ? uint32_t(ReceiveBuffer->BytesAvailable()) : 0;
}

uint32_t SocketConnection::GetBytesPending()
{
    Lock::Locker guard(&SendLock);
    // The whole length is pending, because sent bytes are removed by Consume rather than skipped
    // by moving the position.
    return SendBuffer ? uint32_t(SendBuffer->GetLength()) : 0;
}

} // namespace Lodestone::Fx::AS3
