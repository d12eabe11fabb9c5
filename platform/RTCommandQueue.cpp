/*
 * Carries commands from posting threads to the render thread through a ring buffer with two
 * offsets. PushCommand copies a command in under the lock and wakes a sleeping reader; PopCommand
 * moves the oldest one out and wakes one poster that was blocked on a full ring. Equal offsets
 * mean empty, so a push never lets the write offset catch up with the read offset from behind.
 * Wait nodes pass between the free list, the blocked list and waiting posters, and are freed only
 * by the destructor.
 */
#include "platform/RTCommandQueue.h"

#include "kernel/MemoryHeap.h"
#include "kernel/Thread.h"
#include "port/sys/Thread.h"

#include <cassert>
#include <cstring>

namespace Lodestone::Platform
{
namespace
{

// Rounds up to a multiple of 16: 40 becomes 48, and 48 stays 48.
constexpr uint64_t align16(uint64_t n)
{
    return (n + 15) & ~uint64_t(15);
}

// A head linked to itself is the empty list, so linking and unlinking need no null checks.
void initList(RTCommandQueue::WaitNode* head)
{
    head->pNext = head->pPrev = head;
}
bool listEmpty(const RTCommandQueue::WaitNode* head)
{
    return head->pNext == head;
}
// Leaves the node linked to itself, so unlinking it twice does no harm.
void unlink(RTCommandQueue::WaitNode* n)
{
    n->pPrev->pNext = n->pNext;
    n->pNext->pPrev = n->pPrev;
    n->pNext = n->pPrev = n;
}
void pushFront(RTCommandQueue::WaitNode* head, RTCommandQueue::WaitNode* n)
{
    n->pNext = head->pNext;
    n->pPrev = head;
    head->pNext->pPrev = n;
    head->pNext = n;
}

} // namespace

void RTCommandQueue::CommandBuffer::Clear()
{
    if (RTCommand* c = GetCommand()) c->~RTCommand();
    Size = 0;
}

RTCommandQueue::RTCommandQueue(uint32_t threadingFlags)
{
    uint32_t mode = threadingFlags & 0xFFF;
    // Only the low twelve bits pick the mode: 0x1002 gives 2, which is resolved by CPU count.
    // Values other than 1 and 2 end up multi-threaded.
    if (mode == 2) mode = Thread::GetCPUCount() < 2 ? SingleThreaded : MultiThreaded;
    ThreadingMode = mode == SingleThreaded ? SingleThreaded : MultiThreaded;
    initList(&FreeList);
    initList(&BlockedPosters);
    pBuffer = static_cast<unsigned char*>(Memory::Alloc(Capacity, 16));
    BufferCapacity = pBuffer ? Capacity : 0;
}

RTCommandQueue::~RTCommandQueue()
{
    // Takes the lock itself, so it has to run before the locker below.
    DiscardPending();
    Lock::Locker lock(&QueueLock);
    while (!listEmpty(&FreeList))
    {
        WaitNode* n = FreeList.pNext;
        unlink(n);
        n->~WaitNode();
        Memory::Free(n);
    }
    Memory::Free(pBuffer);
    pBuffer = nullptr;
}

bool RTCommandQueue::IsRenderThread() const
{
    return RenderThreadId.load() == port::sys::currentThreadId();
}

void RTCommandQueue::SetExiting()
{
    Exiting.store(true);
}

RTCommandQueue::WaitNode* RTCommandQueue::TakeFreeNode()
{
    if (!listEmpty(&FreeList))
    {
        WaitNode* n = FreeList.pNext;
        unlink(n);
        // A recycled node may still carry true from a dropped command.
        n->Discarded = false;
        return n;
    }
    void* mem = Memory::Alloc(sizeof(WaitNode));
    if (!mem) return nullptr;
    auto* n = new (mem) WaitNode{nullptr, nullptr, Event(false, false), false};
    n->pNext = n->pPrev = n;
    return n;
}

void RTCommandQueue::PutFreeNode(WaitNode* node)
{
    pushFront(&FreeList, node);
}

bool RTCommandQueue::PushCommand(const CommandConstructor& constructor, WaitNode** waitNode)
{
    assert(constructor.Size <= MaxCommandSize);
    assert(!constructor.IsWaitRequested() || waitNode);
    const uint64_t n = align16(constructor.Size);
    WaitNode* blockedNode = nullptr;
    for (;;)
    {
        QueueLock.DoLock();
        // Whoever woke this poster has already unlinked the node, so it can go straight to the
        // free list before the next attempt.
        if (blockedNode)
        {
            PutFreeNode(blockedNode);
            blockedNode = nullptr;
        }
        // Checked under the lock as well, so a poster blocked before the stop does not push after it.
        if (Exiting.load() || !pBuffer)
        {
            QueueLock.Unlock();
            return false;
        }
        // Taking the flag makes this poster the one that owes the reader a wake-up, paid after the
        // unlock.
        const bool wake = ReaderWaiting;
        ReaderWaiting = false;

        bool room = false;
        bool wraps = false;
        uint64_t slot = 0;
        // The data has wrapped, so the only gap lies between the offsets. The strict comparison
        // keeps them from meeting, which would read as empty: with write at 32 and read at 64, 16
        // bytes fit but 32 do not.
        if (WriteOffset < ReadOffset)
        {
            room = n < ReadOffset - WriteOffset;
            slot = WriteOffset;
        }
        else if (n <= BufferCapacity - WriteOffset)
        {
            room = true;
            slot = WriteOffset;
        }
        else if (n < ReadOffset)
        {
            // The tail is too short but the front has space. With write at 65520, read at 4096 and
            // n at 48, only 16 bytes remain, so the command goes to 0, WrapEnd becomes 65520 and
            // WriteOffset 48.
            room = true;
            wraps = true;
            slot = 0;
        }

        if (room)
        {
            WaitNode* node = nullptr;
            if (constructor.IsWaitRequested())
            {
                // A command that cannot be waited for is never queued: its arguments may point into
                // the poster's stack, which the poster leaves once it is told the post failed.
                node = TakeFreeNode();
                if (!node)
                {
                    QueueLock.Unlock();
                    // The waiting flag is already cleared, so the reader must be woken though
                    // nothing was queued; it finds the ring empty and sets the flag again.
                    if (wake) QueueEvent.PulseEvent();
                    return false;
                }
            }
            // Must come before WriteOffset is overwritten, as it tells the reader where the data
            // at the end stops.
            if (wraps) WrapEnd = WriteOffset;
            WriteOffset = slot + n;
            RTCommand* cmd = constructor.Construct(pBuffer + slot);
            if (node)
            {
                cmd->pWaitNode = node;
                *waitNode = node;
            }
            QueueLock.Unlock();
            if (wake) QueueEvent.PulseEvent();
            return true;
        }

        blockedNode = TakeFreeNode();
        if (!blockedNode)
        {
            QueueLock.Unlock();
            return false;
        }
        // Linked under the same hold of the lock that found the ring full, so the reader's next
        // pass sees this poster.
        pushFront(&BlockedPosters, blockedNode);
        QueueLock.Unlock();
        if (wake) QueueEvent.PulseEvent();
        blockedNode->NodeEvent.Wait(WaitForever);
    }
}

bool RTCommandQueue::PopCommand(CommandBuffer* buffer)
{
    for (;;)
    {
        bool got = false;
        WaitNode* release = nullptr;
        QueueLock.DoLock();
        if (ReadOffset != WriteOffset)
        {
            // The previous command is destroyed only here, so it is still intact when the render
            // loop reports it done.
            buffer->Clear();
            auto* cmd = reinterpret_cast<RTCommand*>(pBuffer + ReadOffset);
            const uint64_t size = cmd->Size;
            // Moved, not copied: the ring's copy is abandoned without its destructor.
            std::memcpy(buffer->Bytes, pBuffer + ReadOffset, size);
            buffer->Size = size;
            ReadOffset += align16(size);
            // A drained ring restarts at 0 to offer its full length again. Otherwise, reaching
            // WrapEnd sends the reader to the front; 0 there means no wrap, and cannot match an
            // offset that has just advanced.
            if (ReadOffset == WriteOffset)
                ReadOffset = WriteOffset = 0;
            else if (ReadOffset == WrapEnd)
                WrapEnd = ReadOffset = 0;
            ReaderWaiting = false;
            got = true;
        }
        else
            ReaderWaiting = true;
        // One poster is released per pass, even when nothing was popped. It competes for space
        // afresh and may block again.
        if (!listEmpty(&BlockedPosters))
        {
            release = BlockedPosters.pPrev; // the oldest
            unlink(release);
        }
        QueueLock.Unlock();
        if (release) release->NodeEvent.PulseEvent();
        if (got) return true;
        if (!QueueEvent.Wait(WaitForever))
        {
            Lock::Locker lock(&QueueLock);
            ReaderWaiting = false;
            return false;
        }
    }
}

uint64_t RTCommandQueue::GetReadOffset()
{
    Lock::Locker lock(&QueueLock);
    return ReadOffset;
}

uint64_t RTCommandQueue::GetWriteOffset()
{
    Lock::Locker lock(&QueueLock);
    return WriteOffset;
}

uint64_t RTCommandQueue::GetWrapEnd()
{
    Lock::Locker lock(&QueueLock);
    return WrapEnd;
}

int RTCommandQueue::GetBlockedPosterCount()
{
    Lock::Locker lock(&QueueLock);
    int n = 0;
    for (WaitNode* p = BlockedPosters.pNext; p != &BlockedPosters; p = p->pNext)
        ++n;
    return n;
}

void RTCommandQueue::NotifyCommandDone(RTCommand* command)
{
    // The moved copy still holds the poster's node pointer. After the pulse the poster may recycle
    // the node, so it must not be touched again here.
    if (command->Wait == 1 && command->pWaitNode) command->pWaitNode->NodeEvent.PulseEvent();
}

bool RTCommandQueue::WaitForNode(WaitNode* node)
{
    if (!node) return false;
    node->NodeEvent.Wait(WaitForever);
    Lock::Locker lock(&QueueLock);
    const bool ran = !node->Discarded;
    PutFreeNode(node);
    return ran;
}

void RTCommandQueue::DiscardPending()
{
    Lock::Locker lock(&QueueLock);
    while (ReadOffset != WriteOffset && pBuffer)
    {
        auto* cmd = reinterpret_cast<RTCommand*>(pBuffer + ReadOffset);
        // The size has to be read before the command is destroyed below.
        ReadOffset += align16(cmd->Size);
        if (ReadOffset == WrapEnd) WrapEnd = ReadOffset = 0;
        if (cmd->Wait == 1 && cmd->pWaitNode)
        {
            // Set before the pulse, so that WaitForNode reports false to the woken poster.
            cmd->pWaitNode->Discarded = true;
            cmd->pWaitNode->NodeEvent.PulseEvent();
        }
        // Unlike in PopCommand, nothing was moved out, so the ring's copy is destroyed in place.
        cmd->~RTCommand();
    }
    ReadOffset = WriteOffset = WrapEnd = 0;
    // Blocked posters wake, find the queue exiting (or room) and return.
    while (!listEmpty(&BlockedPosters))
    {
        WaitNode* n = BlockedPosters.pPrev;
        unlink(n);
        n->NodeEvent.PulseEvent();
    }
}

} // namespace Lodestone::Platform
