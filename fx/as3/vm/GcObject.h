#pragma once
// Collector-managed script objects and the counted pointer that holds them.
//
// Every script object starts with a GcObject head: a 32-bit count word (bits 0-21 the reference
// count, 22-27 collector flags, 28-30 colour, 31 buffered), the owning collector with the object's
// generation in its two low bits, and two list links that the collector threads its root lists and
// its collection list through. A count that falls without reaching zero buffers the object as a
// possible cycle root; a count that reaches zero frees it at once (see RefCountCollector.h).
//
// Counted pointers (SPtr and the object fields of script values) whose low bit is set stand for a
// reference the collector has already discounted while it tears garbage down: releasing them only
// clears the bit.
//
// A count of 4,194,303 is pinned: increments and decrements leave it, so an object referenced that
// often leaks instead of being freed early (debug builds assert when the pin is reached).
//
// Threading: the movie's script thread only; counts are plain integers.
// Ownership: a new object has count 1, which its first owner takes over (SPtr::SetNoAddRef).
#include "kernel/RefCount.h"

#include <cassert>
#include <cstddef>
#include <cstdint>

namespace Lodestone::Fx::AS3
{

class GcObject;
class RefCountCollector;

// A visitor gets the address of a field holding a counted reference (SPtr word or the object word
// of a script value); the field may carry the low-bit tag.
using GcVisitor = void (*)(RefCountCollector* collector, GcObject** field);

// Shared by the weak references to one object; the object's own reference is dropped when it dies.
struct WeakProxy
{
    int32_t Count;
    GcObject* pObject; // null once the object is gone

    void AddRef() { ++Count; }
    void Release()
    {
        if (--Count == 0) Memory::Free(this);
    }
};

class GcObject : public RefCountNewOverride
{
public:
    enum : uint32_t
    {
        RefCountMask = 0x003FFFFF,
        Flag_FinalizePending = 1u << 22,
        Flag_DelayedFree = 1u << 23,
        Flag_InList = 1u << 24,
        Flag_HasFinalize = 1u << 25,
        Flag_HasWeakProxy = 1u << 26,
        Flag_FreeLast = 1u << 27,
        ColorShift = 28,
        ColorMask = 7u << ColorShift,
        Flag_Buffered = 1u << 31,
    };
    enum Color : uint32_t
    {
        Color_Black = 0,
        Color_Grey = 1,
        Color_White = 2,
        Color_Purple = 3,
        Color_Kept = 5,
    };

    // Counted among the collector's objects made (the denominator of its work per object).
    explicit GcObject(RefCountCollector* collector, uint32_t flags = 0);
    GcObject(const GcObject&) = delete;
    GcObject& operator=(const GcObject&) = delete;

    virtual void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) = 0;
    // Clears the object's weak proxy when it still has one.
    virtual ~GcObject();
    virtual void Finalize_GC() {}
    // Destroys the object and returns its memory.
    virtual void Delete() { delete this; }
    // Whether destroying the object does more than return blocks of its collector's heap and
    // release references to objects and strings of that collector (RefCountCollector::ReleaseWhole).
    // Every class is taken to have outside holdings; a class that answers false does so for its
    // exact type only, so that a derived class with holdings of its own is never left undestroyed.
    virtual bool HasOutsideHoldings() const { return true; }

    void AddRef()
    {
        // One load and one store: the pin test and the colour reset work on the word in hand.
        const uint32_t word = RefCount;
        if (((word + 1) & RefCountMask) == 0)
        {
            assert(!"reference count pinned");
            return;
        }
        RefCount = (word + 1) & ~(ColorMask | Flag_FinalizePending);
    }
    void Release()
    {
        const uint32_t word = RefCount;
        // Counts 0 and pinned are left alone: both fall outside 1..pinned-1 once lowered by one.
        if ((word & RefCountMask) - 1 >= RefCountMask - 1) return;
        // The common case inline and with one store: a count left nonzero on an object already in
        // a list only turns purple.
        if ((word & RefCountMask) > 1 && (word & (Flag_Buffered | Flag_InList)))
        {
            RefCount = ((word - 1) & ~ColorMask) | (uint32_t(Color_Purple) << ColorShift);
            return;
        }
        RefCount = word - 1;
        OnDecRef();
    }
    // The step after every decrement: buffers a possible root, or frees at zero.
    void OnDecRef();
    // The count has reached zero and the object is on no collection list.
    void Free();
    // The proxy with one reference for the caller, made on first demand; null when it cannot be made.
    WeakProxy* GetWeakProxy();

    // Count changes that neither buffer nor free: keeping an object at count zero alive while an
    // operation on it runs (inside a finalize step).
    void IncrementCountRaw() { IncrementRaw(); }
    void DecrementCountRaw() { DecrementRaw(); }

    uint32_t GetRefCount() const { return RefCount & RefCountMask; }
    uint32_t GetCountWord() const { return RefCount; }
    Color GetColor() const { return Color((RefCount & ColorMask) >> ColorShift); }
    bool IsBuffered() const { return (RefCount & Flag_Buffered) != 0; }
    bool IsInList() const { return (RefCount & Flag_InList) != 0; }
    unsigned GetGeneration() const { return unsigned(CollectorLink & 3); }
    RefCountCollector* GetCollector() const
    {
        return reinterpret_cast<RefCountCollector*>(CollectorLink & ~uintptr_t(3));
    }

protected:
    // Class flags set by constructors of derived classes (free last, has a finalize step).
    void SetClassFlags(uint32_t flags) { RefCount |= flags & (Flag_FreeLast | Flag_HasFinalize); }

private:
    friend class RefCountCollector;

    void SetColor(Color c) { RefCount = (RefCount & ~ColorMask) | (uint32_t(c) << ColorShift); }
    void SetGeneration(unsigned g) { CollectorLink = (CollectorLink & ~uintptr_t(3)) | g; }
    // Raw count changes of the collector's visitors: the colour is theirs to set.
    void IncrementRaw()
    {
        if ((RefCount & RefCountMask) != RefCountMask) ++RefCount;
    }
    void DecrementRaw()
    {
        const uint32_t count = RefCount & RefCountMask;
        if (count != 0 && count != RefCountMask) --RefCount;
    }

    uintptr_t CollectorLink;
    GcObject* pNext;
    GcObject* pPrev;
    uint32_t RefCount;
};

namespace Detail
{
inline bool IsTagged(const void* p)
{
    return (reinterpret_cast<uintptr_t>(p) & 1) != 0;
}
} // namespace Detail

// Reports a pointer word that may carry tag bit 2 (a namespace in an object slot): the visitor sees
// the untagged pointer in a temporary and may rewrite it; the tag goes back on afterwards.
inline void VisitTaggedWord(RefCountCollector* collector, GcVisitor visitor, uintptr_t* word)
{
    if (!*word) return;
    if (!(*word & 2))
    {
        visitor(collector, reinterpret_cast<GcObject**>(word));
        return;
    }
    uintptr_t temp = *word & ~uintptr_t(2);
    if (temp & ~uintptr_t(1)) visitor(collector, reinterpret_cast<GcObject**>(&temp));
    *word = temp | 2;
}

// A counted pointer to a collector-managed object (T derives from GcObject as its first base).
template <class T>
class SPtr
{
public:
    SPtr() : pObject(nullptr) {}
    SPtr(std::nullptr_t) : pObject(nullptr) {}
    // Shares a reference: adds one.
    explicit SPtr(T* p) : pObject(p)
    {
        if (p) p->AddRef();
    }
    SPtr(const SPtr& other) : pObject(other.GetPtr())
    {
        if (pObject) pObject->AddRef();
    }
    ~SPtr() { Release(); }

    SPtr& operator=(const SPtr& other)
    {
        Assign(other);
        return *this;
    }
    SPtr& operator=(T* p)
    {
        if (p == pObject) return *this;
        if (p) p->AddRef();
        Release();
        pObject = p;
        return *this;
    }
    SPtr& operator=(std::nullptr_t)
    {
        Release();
        pObject = nullptr;
        return *this;
    }

    void Assign(const SPtr& other)
    {
        if (&other == this) return;
        // Read before the release: the source may live in an object only this field keeps alive. A
        // tagged source word gives its plain pointer; the reference added is the copy's own.
        T* const p = other.GetPtr();
        if (p) p->AddRef();
        Release();
        pObject = p;
    }
    // Moves the caller's reference (a fresh object's first one) into the field.
    void SetNoAddRef(T* p)
    {
        if (p == pObject) return;
        Release();
        pObject = p;
    }
    void Release()
    {
        if (!pObject) return;
        if (Detail::IsTagged(pObject))
        {
            pObject = reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(pObject) & ~uintptr_t(1));
            return;
        }
        pObject->Release();
    }
    // Hands the reference to the caller and leaves the field null.
    T* Detach()
    {
        T* p = GetPtr();
        pObject = nullptr;
        return p;
    }

    T* GetPtr() const { return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(pObject) & ~uintptr_t(1)); }
    T* operator->() const { return GetPtr(); }
    T& operator*() const { return *GetPtr(); }
    explicit operator bool() const { return pObject != nullptr; }
    bool operator==(const T* p) const { return GetPtr() == p; }
    bool IsTagged() const { return Detail::IsTagged(pObject); }

    // The field for ForEachChild_GC; null fields are not reported.
    GcObject** GetFieldAddress() { return reinterpret_cast<GcObject**>(&pObject); }
    void Visit(RefCountCollector* collector, GcVisitor visitor)
    {
        if (pObject) visitor(collector, GetFieldAddress());
    }

private:
    T* pObject;
};

} // namespace Lodestone::Fx::AS3
