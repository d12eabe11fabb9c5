#pragma once
// Counted objects, the counted pointer Ptr and weak pointers.
//
// A counted object starts with one reference, held by its creator; whoever stores the pointer in a
// Ptr or in a member it will release owns one reference. The release that takes the count from 1 to
// 0 deletes the object through its virtual destructor, which returns the block to whatever heap it
// came from (Memory::Free): no other way of deleting a counted object exists.
//
// Threading: RefCountImpl-based objects may be referenced and released from any thread (one locked
// add each). The NTS bases, weak proxies and WeakPtr use plain arithmetic and stay on one thread.
//
// Allocation: `new Type(...)` takes the block from the global heap, `new (heap) Type(...)` from the
// given heap; both answer null instead of constructing when the heap has no memory.
#include "kernel/Atomic.h"
#include "kernel/MemoryHeap.h"
#include "kernel/Stats.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace Lodestone
{

// Block management shared by every counted base: all counted memory goes back through the global heap.
class RefCountNewOverride
{
public:
    static void* operator new(std::size_t size) noexcept { return Memory::Alloc(size); }
    static void* operator new(std::size_t size, MemoryHeap* heap) noexcept { return heap->Alloc(size); }
    static void* operator new(std::size_t, void* place) noexcept { return place; }
    static void operator delete(void* p) noexcept { Memory::Free(p); }
    // Called only when a constructor throws after a heap allocation.
    static void operator delete(void* p, MemoryHeap*) noexcept { Memory::Free(p); }
    static void operator delete(void*, void*) noexcept {}
};

class RefCountImplCore : public RefCountNewOverride
{
public:
    virtual ~RefCountImplCore() {}

    int32_t GetRefCount() const { return AtomicOps::Load(&RefCount); }

protected:
    RefCountImplCore() : RefCount(1) {}
    // A copy is a new object with its own single reference; assignment leaves the count alone.
    RefCountImplCore(const RefCountImplCore&) : RefCount(1) {}
    RefCountImplCore& operator=(const RefCountImplCore&) { return *this; }

    volatile int32_t RefCount;
};

class RefCountImpl : public RefCountImplCore
{
public:
    void AddRef() { AtomicOps::ExchangeAdd(&RefCount, 1); }
    // Only the caller that saw the count at 1 destroys the object.
    void Release()
    {
        if (AtomicOps::ExchangeAdd(&RefCount, -1) == 1) delete this;
    }
};

class RefCountNTSImplCore : public RefCountNewOverride
{
public:
    virtual ~RefCountNTSImplCore() {}

    int32_t GetRefCount() const { return RefCount; }

protected:
    RefCountNTSImplCore() : RefCount(1) {}
    RefCountNTSImplCore(const RefCountNTSImplCore&) : RefCount(1) {}
    RefCountNTSImplCore& operator=(const RefCountNTSImplCore&) { return *this; }

    int32_t RefCount;
};

class RefCountNTSImpl : public RefCountNTSImplCore
{
public:
    void AddRef() { RefCount++; }
    void Release()
    {
        if (--RefCount == 0) delete this;
    }
};

// StatId names the class's memory group; allocations carry it in their AllocInfo.
template <class Impl, uint32_t StatId>
class RefCountBaseStatImpl : public Impl
{
public:
    static void* operator new(std::size_t size) noexcept
    {
        AllocInfo info(StatId);
        return Memory::Alloc(size, &info);
    }
    static void* operator new(std::size_t size, MemoryHeap* heap) noexcept
    {
        AllocInfo info(StatId);
        return heap->Alloc(size, &info);
    }
    static void* operator new(std::size_t, void* place) noexcept { return place; }
};

template <class Class, uint32_t StatId>
class RefCountBase : public RefCountBaseStatImpl<RefCountImpl, StatId>
{
};

template <class Class, uint32_t StatId>
class RefCountBaseNTS : public RefCountBaseStatImpl<RefCountNTSImpl, StatId>
{
};

class RefCountWeakSupport;

// Shared by an object and its weak pointers; outlives the object until the last weak pointer lets go.
// Allocated in the heap that owns the object.
class WeakProxy
{
public:
    WeakProxy(RefCountWeakSupport* object) : RefCount(1), pObject(object) {}

    void AddRef() { RefCount++; }
    void Release()
    {
        if (--RefCount == 0) Memory::Free(this);
    }
    RefCountWeakSupport* GetObject() const { return pObject; }
    void NotifyObjectDied() { pObject = nullptr; }
    int32_t GetRefCount() const { return RefCount; }

private:
    int32_t RefCount;
    RefCountWeakSupport* pObject; // null once the object is gone
};

// A single-thread counted base that weak pointers can refer to.
class RefCountWeakSupport : public RefCountBaseStatImpl<RefCountNTSImpl, Stat_Mem_General>
{
public:
    ~RefCountWeakSupport() override;

    // The object's proxy with one more reference for the caller; null when it cannot be allocated.
    WeakProxy* CreateWeakProxy();

protected:
    RefCountWeakSupport() : pWeakProxy(nullptr) {}
    // A copy has no weak pointers of its own.
    RefCountWeakSupport(const RefCountWeakSupport& other) : RefCountBaseStatImpl(other), pWeakProxy(nullptr)
    {
    }
    RefCountWeakSupport& operator=(const RefCountWeakSupport&) { return *this; }

private:
    WeakProxy* pWeakProxy;
};

// Holds one reference to a counted object, or null. T is any class with AddRef and Release.
template <class T>
class Ptr
{
public:
    Ptr() : pObject(nullptr) {}
    Ptr(std::nullptr_t) : pObject(nullptr) {}
    // Shares an existing reference: adds one.
    explicit Ptr(T* p) : pObject(p)
    {
        if (p) p->AddRef();
    }
    Ptr(const Ptr& other) : pObject(other.pObject)
    {
        if (pObject) pObject->AddRef();
    }
    template <class U>
    Ptr(const Ptr<U>& other) : pObject(other.GetPtr())
    {
        if (pObject) pObject->AddRef();
    }
    Ptr(Ptr&& other) noexcept : pObject(other.pObject) { other.pObject = nullptr; }
    ~Ptr()
    {
        if (pObject) pObject->Release();
    }

    // Adds the new reference before dropping the old one, so assigning an object to itself keeps it.
    Ptr& operator=(const Ptr& other) { return SetPtr(other.pObject); }
    Ptr& operator=(Ptr&& other) noexcept
    {
        T* old = pObject;
        pObject = other.pObject;
        other.pObject = nullptr;
        if (old) old->Release(); // also when old is the same object: two references became one
        return *this;
    }
    Ptr& operator=(std::nullptr_t)
    {
        Clear();
        return *this;
    }
    Ptr& SetPtr(T* p)
    {
        if (p) p->AddRef();
        T* old = pObject;
        pObject = p;
        if (old) old->Release();
        return *this;
    }
    // Takes over a fresh reference (right after creation): the old object is released, the new one
    // is not added to.
    Ptr& Adopt(T* fresh)
    {
        T* old = pObject;
        pObject = fresh;
        if (old) old->Release();
        return *this;
    }
    void Clear() { Adopt(nullptr); }

    T* GetPtr() const { return pObject; }
    T* operator->() const { return pObject; }
    T& operator*() const { return *pObject; }
    explicit operator bool() const { return pObject != nullptr; }
    bool operator==(const Ptr& other) const { return pObject == other.pObject; }
    bool operator==(const T* p) const { return pObject == p; }

private:
    T* pObject;
};

// Refers to a RefCountWeakSupport object without keeping it alive. Single-thread.
template <class T>
class WeakPtr
{
public:
    WeakPtr() : pProxy(nullptr) {}
    explicit WeakPtr(T* object) : pProxy(object ? object->CreateWeakProxy() : nullptr) {}
    explicit WeakPtr(const Ptr<T>& object) : WeakPtr(object.GetPtr()) {}
    WeakPtr(const WeakPtr& other) : pProxy(other.pProxy)
    {
        if (pProxy) pProxy->AddRef();
    }
    ~WeakPtr()
    {
        if (pProxy) pProxy->Release();
    }
    WeakPtr& operator=(const WeakPtr& other)
    {
        WeakProxy* old = pProxy;
        pProxy = other.pProxy;
        if (pProxy) pProxy->AddRef();
        if (old) old->Release();
        return *this;
    }
    WeakPtr& operator=(T* object)
    {
        WeakProxy* old = pProxy;
        pProxy = object ? object->CreateWeakProxy() : nullptr;
        if (old) old->Release();
        return *this;
    }

    // The object with one more reference; null once it is gone or while it is being destroyed.
    Ptr<T> GetPtr()
    {
        Ptr<T> result;
        if (!pProxy) return result;
        RefCountWeakSupport* object = pProxy->GetObject();
        if (!object)
        {
            pProxy->Release();
            pProxy = nullptr;
            return result;
        }
        if (object->GetRefCount() == 0) return result;
        T* typed = static_cast<T*>(object);
        typed->AddRef();
        result.Adopt(typed);
        return result;
    }

    WeakProxy* GetProxy() const { return pProxy; }

private:
    WeakProxy* pProxy;
};

} // namespace Lodestone
