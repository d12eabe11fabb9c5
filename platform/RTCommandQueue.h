#pragma once
// Commands to the render thread and the ring that carries them.
//
// A command binds a member function of the render thread to copies of its arguments. Posting copies
// it into a 64 KB ring (slots of the command's size rounded up to 16 bytes; a command never straddles
// the end: the ring wraps early and remembers where); the render thread moves the oldest command into
// its own buffer and runs it there. A poster may wait until its command has run (a wait node with an
// event, recycled through a free list); a poster that finds the ring full waits until the render thread
// has taken a command, oldest blocked poster first.
// Single-threaded mode: commands posted from the render-thread id run at once, never touching the ring.
//
// Threading: any thread posts; one thread pops. The lock guards offsets, flags and both node lists;
// events are pulsed after the lock is left, and no poster waits while holding it.
// Errors: a push after the stop is refused (false), also one that would run inline; commands still in the
// ring when the loop ends are destroyed without running, and their waiting posters are released.
#include "kernel/Lock.h"
#include "kernel/Waitable.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Lodestone::Platform
{

class RTCommandQueue;

// A poster's wait for its command, or for room in the ring.
struct RTWaitNode
{
    RTWaitNode* pNext;
    RTWaitNode* pPrev;
    Event NodeEvent;
    bool Discarded; // the command was dropped unexecuted
};

class RTCommand
{
public:
    using WaitNode = RTWaitNode;

    RTCommand(uint64_t size, bool wait) : Size(size), Tag(1), Wait(wait ? 1 : 0), pWaitNode(nullptr) {}
    RTCommand(const RTCommand&) = default;
    virtual ~RTCommand() {}
    virtual void Execute(RTCommandQueue* queue) = 0;

    uint64_t Size; // bytes of the complete command object
    uint16_t Tag;
    uint8_t Wait;
    WaitNode* pWaitNode;
};

// Calls C::member(args...) on the target; the R form stores the result through the caller's pointer.
template <class C, class... A>
class RTCommandMF : public RTCommand
{
public:
    using Fn = void (C::*)(A...);
    RTCommandMF(C* target, Fn fn, std::decay_t<A>... args, bool wait = false)
        : RTCommand(sizeof(RTCommandMF), wait), pTarget(target), pFn(fn), Args(std::move(args)...)
    {
    }
    void Execute(RTCommandQueue*) override
    {
        std::apply([this](auto&... a) { (pTarget->*pFn)(a...); }, Args);
    }

private:
    C* pTarget;
    Fn pFn;
    [[no_unique_address]] std::tuple<std::decay_t<A>...> Args;
};

template <class C, class R, class... A>
class RTCommandMFR : public RTCommand
{
public:
    using Fn = R (C::*)(A...);
    RTCommandMFR(C* target, Fn fn, R* result, std::decay_t<A>... args, bool wait = true)
        : RTCommand(sizeof(RTCommandMFR), wait), pTarget(target), pFn(fn), pResult(result),
          Args(std::move(args)...)
    {
    }
    void Execute(RTCommandQueue*) override
    {
        *pResult = std::apply([this](auto&... a) { return (pTarget->*pFn)(a...); }, Args);
    }

private:
    C* pTarget;
    Fn pFn;
    R* pResult;
    [[no_unique_address]] std::tuple<std::decay_t<A>...> Args;
};

template <class C>
using RTCommandMF0 = RTCommandMF<C>;
template <class C, class A1>
using RTCommandMF1 = RTCommandMF<C, A1>;
template <class C, class A1, class A2>
using RTCommandMF2 = RTCommandMF<C, A1, A2>;
template <class C, class A1, class A2, class A3, class A4, class A5>
using RTCommandMF5 = RTCommandMF<C, A1, A2, A3, A4, A5>;
template <class C, class R, class A1>
using RTCommandMF1R = RTCommandMFR<C, R, A1>;
template <class C, class R, class A1, class A2, class A3>
using RTCommandMF3R = RTCommandMFR<C, R, A1, A2, A3>;

class RTCommandQueue
{
public:
    enum ThreadingMode : uint32_t
    {
        MultiThreaded = 0,
        SingleThreaded = 1,
    };
    static constexpr uint64_t Capacity = 65536;
    static constexpr uint64_t MaxCommandSize = 256;

    using WaitNode = RTWaitNode;

    class CommandConstructor
    {
    public:
        CommandConstructor(uint64_t size, const RTCommand* source) : Size(size), pSource(source) {}
        virtual ~CommandConstructor() {}
        virtual bool IsWaitRequested() const { return pSource->Wait == 1; }
        virtual RTCommand* Construct(void* memory) const = 0;

        uint64_t Size;
        const RTCommand* pSource;
    };

    template <class Cmd>
    class CommandConstructor0 final : public CommandConstructor
    {
    public:
        explicit CommandConstructor0(const Cmd* source) : CommandConstructor(sizeof(Cmd), source) {}
        RTCommand* Construct(void* memory) const override
        {
            return memory ? new (memory) Cmd(*static_cast<const Cmd*>(pSource)) : nullptr;
        }
    };

    // The render thread's local copy of the command it runs.
    struct CommandBuffer
    {
        uint64_t Size = 0; // 0: empty
        alignas(16) unsigned char Bytes[MaxCommandSize];

        RTCommand* GetCommand() { return Size ? std::launder(reinterpret_cast<RTCommand*>(Bytes)) : nullptr; }
        // Destroys the command held, if any.
        void Clear();
    };

    // threadingFlags: low twelve bits 0 multi, 1 single, 2 automatic (single below two hardware threads).
    explicit RTCommandQueue(uint32_t threadingFlags);
    virtual ~RTCommandQueue();
    RTCommandQueue(const RTCommandQueue&) = delete;
    RTCommandQueue& operator=(const RTCommandQueue&) = delete;

    // Copies the command into the ring, blocking while it is full. With a wait request the wait node is
    // handed out through waitNode (which must then be non-null).
    bool PushCommand(const CommandConstructor& constructor, WaitNode** waitNode);
    // Moves the oldest command into the buffer (destroying the one it held), blocking while the ring is
    // empty. False when the wait on the queue event fails.
    bool PopCommand(CommandBuffer* buffer);

    // Posts without waiting (runs at once in single-threaded mode on the render-thread id).
    template <class Cmd>
    bool PushCommandNoWait(const Cmd& command)
    {
        if (IsSingleThreaded() && IsRenderThread())
        {
            if (IsExiting()) return false;
            Cmd copy(command);
            copy.Execute(this);
            return true;
        }
        CommandConstructor0<Cmd> constructor(&command);
        return PushCommand(constructor, nullptr);
    }
    // Posts and waits until the command has run. False when the push was refused or the command was
    // dropped unexecuted at the end of the loop.
    template <class Cmd>
    bool PushCommandAndWait(Cmd& command)
    {
        if (IsSingleThreaded() && IsRenderThread())
        {
            if (IsExiting()) return false;
            command.Execute(this);
            return true;
        }
        command.Wait = 1;
        CommandConstructor0<Cmd> constructor(&command);
        WaitNode* node = nullptr;
        if (!PushCommand(constructor, &node)) return false;
        return WaitForNode(node);
    }

    // Called by the render loop after a command ran.
    void NotifyCommandDone(RTCommand* command);
    // Drops every command still in the ring (destroyed, not run), releases their waiting posters and
    // every blocked poster. The loop calls it when it ends.
    void DiscardPending();

    bool IsSingleThreaded() const { return ThreadingMode == SingleThreaded; }
    uint32_t GetThreadingMode() const { return ThreadingMode; }
    uint32_t GetRenderThreadId() const { return RenderThreadId.load(); }
    void SetRenderThreadId(uint32_t id) { RenderThreadId.store(id); }
    bool IsRenderThread() const;
    bool IsExiting() const { return Exiting.load(); }
    void SetExiting();

    // Ring state (tests and diagnostics).
    uint64_t GetReadOffset();
    uint64_t GetWriteOffset();
    uint64_t GetWrapEnd();
    int GetBlockedPosterCount();

private:
    WaitNode* TakeFreeNode();         // under the lock
    void PutFreeNode(WaitNode* node); // under the lock
    bool WaitForNode(WaitNode* node);

    uint32_t ThreadingMode;
    std::atomic<uint32_t> RenderThreadId{0};
    Lock QueueLock;
    uint64_t ReadOffset = 0;
    uint64_t WriteOffset = 0;
    uint64_t WrapEnd = 0;
    uint64_t BufferCapacity = Capacity;
    unsigned char* pBuffer = nullptr;
    std::atomic<bool> Exiting{false};
    bool ReaderWaiting = false;
    Event QueueEvent;
    WaitNode FreeList;       // sentinel of a circular list
    WaitNode BlockedPosters; // sentinel; newest at the head, oldest at the tail
};

} // namespace Lodestone::Platform
