#pragma once
// Intrusive doubly linked lists of the render thread: the mesh cache's staging and prepared-batch
// lists and the HAL's list of image users. A list is a sentinel link pointing at itself when empty;
// a member that is in no list has both links set to all ones.
//
// Threading: the render thread only. Ownership: a list holds no references; whoever owns a list
// detaches its members (DetachAll) before the sentinel dies, so that a member dying later never
// unlinks through freed memory.
#include <cstdint>

namespace Lodestone::Render
{

class RenderListLink
{
public:
    RenderListLink() = default;
    RenderListLink(const RenderListLink&) = delete;
    RenderListLink& operator=(const RenderListLink&) = delete;

    static RenderListLink* Unlinked() { return reinterpret_cast<RenderListLink*>(~uintptr_t(0)); }

    bool IsLinked() const { return pNext != Unlinked(); }
    // Links this right after at (a sentinel or a member); leaves a previous list first.
    void LinkAfter(RenderListLink* at)
    {
        Unlink();
        pPrev = at;
        pNext = at->pNext;
        at->pNext->pPrev = this;
        at->pNext = this;
    }
    void Unlink()
    {
        if (!IsLinked()) return;
        pPrev->pNext = pNext;
        pNext->pPrev = pPrev;
        pPrev = pNext = Unlinked();
    }

    RenderListLink* pPrev = Unlinked();
    RenderListLink* pNext = Unlinked();
};

// A link that names its list: an object in several lists has one RenderListMember base per list, and
// a list of Tag converts its links back with static_cast<Tag*>.
template <class Tag>
class RenderListMember : public RenderListLink
{
public:
    static Tag* FromLink(RenderListLink* link)
    {
        return static_cast<Tag*>(static_cast<RenderListMember*>(link));
    }
};

// The sentinel of a list.
class RenderList
{
public:
    RenderList() { Head.pPrev = Head.pNext = &Head; }
    ~RenderList() { DetachAll(); }
    RenderList(const RenderList&) = delete;
    RenderList& operator=(const RenderList&) = delete;

    bool IsEmpty() const { return Head.pNext == &Head; }
    RenderListLink* GetFirst() { return Head.pNext; }
    const RenderListLink* GetEnd() const { return &Head; }
    void PushFront(RenderListLink* link) { link->LinkAfter(&Head); }
    void PushBack(RenderListLink* link) { link->LinkAfter(Head.pPrev); }
    uint64_t GetCount() const
    {
        uint64_t n = 0;
        for (const RenderListLink* l = Head.pNext; l != &Head; l = l->pNext)
            ++n;
        return n;
    }
    // Every member becomes unlinked; the list is empty.
    void DetachAll()
    {
        for (RenderListLink* l = Head.pNext; l != &Head;)
        {
            RenderListLink* next = l->pNext;
            l->pPrev = l->pNext = RenderListLink::Unlinked();
            l = next;
        }
        Head.pPrev = Head.pNext = &Head;
    }

private:
    RenderListLink Head;
};

} // namespace Lodestone::Render
