/*
 * Keeps a container's children in display order and mirrors them into the render container of the
 * owner passed to the calls. Timeline calls find a child by depth, change the entries, then
 * insert, move or drop render nodes; unloading runs handlers that may change the list, so
 * positions are looked up again afterwards. RenderIndex is an entry's place in the owner's
 * container (-1 out of the tree), ClipIndex its place inside a clip layer's group (-1 outside
 * one), and both must be renumbered in step with the tree. OnChange marks the depth index stale
 * and moves the geometry epoch that the kept bounds depend on. Plain children take short paths
 * that shift entries and render indexes in one pass; clip layers take the general one.
 */
#include "fx/core/DisplayList.h"

#include "fx/as3/ScriptRoot.h"
#include "fx/core/DisplayObject.h"
#include "fx/core/InteractiveObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/MovieDef.h"
#include "fx/load/PlaceInfo.h"
#include "render/tree/TreeNode.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace Lodestone::Fx
{

using Render::TreeContainer;
using Render::TreeNode;

// Header of a single heap block: the depth records follow it directly, so one allocation and one
// free cover both. Only RebuildDepthIndex fills it.
struct DisplayList::DepthIndexData
{
    // Records in use. It can be below the child count, because children at depth -1 get no record.
    uint32_t Size;
    // Records the block has room for. The block is reused until the child count passes this
    // number.
    uint32_t Capacity;
    DepthRecord* Records() { return reinterpret_cast<DepthRecord*>(this + 1); }
};

namespace
{

constexpr uint32_t StatId_DepthIndex = 322;

// Null when the object, its script root or the movie is missing; callers test for it and skip the
// movie step.
MovieImpl* MovieOf(const DisplayObjectBase* o)
{
    return o && o->ScriptRoot ? o->ScriptRoot->GetMovieImpl() : nullptr;
}

// The child at pos, or null (a debug assertion) when pos does not name one.
TreeNode* ChildAt(const TreeContainer* c, int32_t pos)
{
    if (!c || pos < 0 || uint32_t(pos) >= c->GetChildCount())
    {
        assert(!"display list position outside its render container");
        return nullptr;
    }
    return c->GetAt(uint32_t(pos));
}

// A pos equal to the child count appends. False means the node is not in the container, so the
// caller must leave the entry's indexes at -1 or undo what it prepared.
bool InsertNode(TreeContainer* c, int32_t pos, TreeNode* node)
{
    if (!c || pos < 0 || uint32_t(pos) > c->GetChildCount())
    {
        assert(!"display list insertion outside its render container");
        return false;
    }
    if (!c->Insert(uint32_t(pos), node)) return false;
    ++DisplayList::Counters().TreeInserts;
    return true;
}

// ChildAt does the range check here: a bad position asserts in debug builds and otherwise removes
// nothing.
void RemoveNode(TreeContainer* c, int32_t pos)
{
    if (!ChildAt(c, pos)) return;
    c->Remove(uint32_t(pos), 1);
    ++DisplayList::Counters().TreeRemoves;
}

// A slot that should hold a clip container; null (a debug assertion) for any other node.
TreeContainer* AsContainer(TreeNode* node)
{
    const uint8_t type = node ? node->GetReadOnlyData()->Type : 0;
    if (type != Render::NodeType_Container && type != Render::NodeType_Root)
    {
        assert(!"display list slot is not a container");
        return nullptr;
    }
    return static_cast<TreeContainer*>(node);
}

// A detached child's node does not sit in the owner's container. Its entry keeps RenderIndex -1,
// and the movie is told the parent node through RetargetDetached instead.
bool IsDetached(const DisplayObjectBase* o)
{
    return o->Flags & DisplayObjectBase::Flag_NodeDetached;
}

// Timeline clip range: depths above the layer up to its clip depth. A clip depth at or below the
// layer's own depth groups nothing; script children (-1) join only between members.
bool InClipRange(const DisplayObjectBase* layer, int32_t depth)
{
    // With a layer at depth 2 and clip depth 5, depths 3, 4 and 5 are inside; 2 and 6 are outside.
    return layer->Depth < depth && depth <= int32_t(layer->ClipDepth);
}

// Hands the child's movie definition to the movie's keep-alive list when it differs from the
// owner's. Callers do this while the child is still referenced, around taking its node out of the
// tree.
void KeepDefinitionAlive(const DisplayObjectBase* owner, const DisplayObjectBase* child)
{
    MovieDef* def = child->GetResourceMovieDef();
    if (def && def != owner->GetResourceMovieDef())
        if (MovieImpl* movie = MovieOf(owner)) movie->AddKeepAliveResource(def);
}

// An entry whose own node sits directly in the owner's container (no clip container, no group).
bool HoldsOwnNode(const TreeContainer* rc, const DisplayEntry& e)
{
    // Tests the range itself instead of using ChildAt, because a stale or odd index here only
    // means the short path does not apply and must not assert.
    return e.ClipIndex == -1 && e.RenderIndex >= 0 && uint32_t(e.RenderIndex) < rc->GetChildCount() &&
           e.Object->RenderNode && rc->GetAt(uint32_t(e.RenderIndex)) == e.Object->RenderNode;
}

// Passes the movie the new parent node of a detached child, or null when the child leaves the
// list. The movie is found through the owner, or through the child when there is no owner.
void RetargetDetached(DisplayObjectBase* owner, DisplayObjectBase* child, TreeNode* parentNode)
{
    if (MovieImpl* movie = MovieOf(owner ? owner : child))
        movie->ReplaceDetachedParentNode(static_cast<DisplayObject*>(child), parentNode);
}

} // namespace

namespace
{

// Moves count entries from src to dst (the same place or one entry either way) with RenderIndex +=
// delta on those in the tree; Width entries per step as 32-bit lanes: the add and the count need no
// branch, and each step is one load and one store of whole entries (references move as bytes).
typedef int32_t Lanes16 __attribute__((vector_size(16)));
typedef int32_t Lanes32 __attribute__((vector_size(32)));
typedef int32_t Lanes64 __attribute__((vector_size(64)));

// Vectors pass by pointer: by value their ABI would differ between the target variants.
template <class Lanes>
[[gnu::always_inline]] inline void MoveStep(unsigned char* to, const unsigned char* from, const Lanes* step,
                                            const Lanes* one, Lanes* counted)
{
    Lanes v;
    std::memcpy(&v, from, sizeof(v));
    // The comparison gives all ones in lanes that differ from -1 and zero elsewhere. It covers the
    // pointer and ClipIndex lanes too, but step and one are zero there, so only RenderIndex
    // changes and only in-tree entries are counted.
    const Lanes inTree = (v != -1);
    *counted += *one & inTree;
    v += *step & inTree;
    std::memcpy(to, &v, sizeof(v));
}

// Shared body of the vector kernels. Returns how many entries were in the tree and so had their
// RenderIndex changed. It must give the same result as MovePlain for a move in place or by one
// entry.
template <class Lanes>
[[gnu::always_inline]] inline uint64_t MoveLanes(DisplayEntry* dst, const DisplayEntry* src, uint32_t count,
                                                 int32_t delta)
{
    // An entry is 16 bytes, so a 32-byte vector moves two entries per step and a 64-byte vector
    // four. PerEntry is 4 lanes, and Lane picks the RenderIndex lane from the real field offset.
    constexpr uint32_t Width = sizeof(Lanes) / sizeof(DisplayEntry);
    constexpr uint32_t PerEntry = sizeof(DisplayEntry) / sizeof(int32_t);
    constexpr uint32_t Lane = offsetof(DisplayEntry, RenderIndex) / sizeof(int32_t);
    static_assert(sizeof(DisplayEntry) == sizeof(Lanes16));
    Lanes step = {}, one = {}, counted = {};
    for (uint32_t k = 0; k < Width; ++k)
    {
        step[k * PerEntry + Lane] = delta;
        one[k * PerEntry + Lane] = 1;
    }
    // One-entry versions of the same constants, used at both ends where a whole vector does not
    // fit or would not be aligned.
    Lanes16 step1 = {}, one1 = {}, counted1 = {};
    step1[Lane] = delta;
    one1[Lane] = 1;
    auto* to = reinterpret_cast<unsigned char*>(dst);
    auto* from = reinterpret_cast<const unsigned char*>(src);
    auto block = [&](uint32_t k)
    {
        const size_t at = size_t(k) * sizeof(DisplayEntry);
        MoveStep(to + at, from + at, &step, &one, &counted);
    };
    auto single = [&](uint32_t k)
    {
        const size_t at = size_t(k) * sizeof(DisplayEntry);
        MoveStep(to + at, from + at, &step1, &one1, &counted1);
    };
    // Each step loads before it stores, so a move by one entry reads nothing it has written. Single
    // entries first until the stores are whole vectors apart: a store across two lines costs double.
    auto misaligned = [&](uint32_t k)
    { return reinterpret_cast<uintptr_t>(to + size_t(k) * sizeof(DisplayEntry)) % sizeof(Lanes) != 0; };
    uint32_t k = 0;
    // Moving up by one works from the back: a block reads src[k-Width..k) and writes one entry
    // higher, touching only entries already read. Moving down, or in place, works from the front
    // for the same reason.
    if (dst > src)
    {
        // If the entries are not on a 16-byte boundary, no store can reach vector alignment and
        // this loop moves them all singly, which is slower but gives the same result.
        for (k = count; k > 0 && misaligned(k);)
            single(--k);
        for (; k >= Width; k -= Width)
            block(k - Width);
        while (k-- > 0)
            single(k);
    }
    else
    {
        for (; k < count && misaligned(k); ++k)
            single(k);
        for (; k + Width <= count; k += Width)
            block(k);
        for (; k < count; ++k)
            single(k);
    }
    // The single steps and each entry lane of the block steps were counted apart; the sum is the
    // number of shifted entries.
    uint64_t shifted = uint32_t(counted1[Lane]);
    for (uint32_t l = 0; l < Width; ++l)
        shifted += uint32_t(counted[l * PerEntry + Lane]);
    return shifted;
}

// The kernel for any processor: a memmove, then a pass that adds delta to the in-tree entries at
// their new place. An entry at -1 keeps that value, since it means out of the tree and is not a
// position.
uint64_t MovePlain(DisplayEntry* dst, const DisplayEntry* src, uint32_t count, int32_t delta)
{
    std::memmove(static_cast<void*>(dst), static_cast<const void*>(src),
                 size_t(count) * sizeof(DisplayEntry));
    uint64_t shifted = 0;
    for (uint32_t k = 0; k < count; ++k)
        if (dst[k].RenderIndex != -1)
        {
            dst[k].RenderIndex += delta;
            ++shifted;
        }
    return shifted;
}

#if defined(__x86_64__)
// Compiled for AVX2 whatever the build's own target is, so it may run only after the processor
// check in ShiftKernelTable.
__attribute__((target("avx2"))) uint64_t MoveAvx2(DisplayEntry* dst, const DisplayEntry* src, uint32_t count,
                                                  int32_t delta)
{
    return MoveLanes<Lanes32>(dst, src, count, delta);
}
// The same for AVX-512F, four entries per step.
__attribute__((target("avx512f"))) uint64_t MoveAvx512(DisplayEntry* dst, const DisplayEntry* src,
                                                       uint32_t count, int32_t delta)
{
    return MoveLanes<Lanes64>(dst, src, count, delta);
}
#endif

// Lists the kernels this processor can run, narrowest first. The plain one is there from the
// start, so the last entry within Count is the widest usable kernel. Slots past Count stay null.
struct ShiftKernelTable
{
    DisplayList::ShiftKernel Kernels[3] = {MovePlain};
    uint32_t Count = 1;

    ShiftKernelTable()
    {
#if defined(__x86_64__)
        __builtin_cpu_init(); // a static constructor may run before the library's own
        if (__builtin_cpu_supports("avx2")) Kernels[Count++] = MoveAvx2;
        if (__builtin_cpu_supports("avx512f")) Kernels[Count++] = MoveAvx512;
#endif
    }
};

// Must stay above SelectedShift: within one source file these are initialised in order of
// definition, and SelectedShift reads the finished table.
const ShiftKernelTable ShiftKernels;
const DisplayList::ShiftKernel SelectedShift = ShiftKernels.Kernels[ShiftKernels.Count - 1];

} // namespace

// Gives the usable kernels with their number, the plain one first and the one in use last, so a
// caller can compare them with each other.
const DisplayList::ShiftKernel* DisplayList::GetShiftKernels(uint32_t* count)
{
    *count = ShiftKernels.Count;
    return ShiftKernels.Kernels;
}

// One set per thread, so counting needs no lock, but a reader sees only the work of its own
// thread.
DisplayList::SyncCounters& DisplayList::Counters()
{
    static thread_local SyncCounters counters;
    return counters;
}

DisplayList::~DisplayList()
{
    FreeDepthIndex();
}

// Entries

void DisplayList::OnChange(bool dropCachedChild)
{
    ++ModCount;
    DisplayObjectBase::NoteGeometryChange();
    // Only script-ordered lists use the depth index; depth-ordered ones are searched directly. The
    // rebuild waits for the next lookup, so a run of changes pays for one sort.
    if (ListFlags & ListFlag_ScriptOrdered) ListFlags |= ListFlag_IndexStale;
    if (dropCachedChild) CachedChild = nullptr;
}

// Puts the object in front of the entry at index; an index past the end appends. A non-zero shift
// is added to the RenderIndex of the later in-tree entries during the move. False means the array
// could not grow and the list is unchanged. The new entry starts out of the tree.
bool DisplayList::InsertEntry(uint32_t index, DisplayObject* object, int32_t shift)
{
    const uint32_t n = GetCount();
    if (index > n) index = n;
    if (!Entries.Resize(n + 1)) return false;
    DisplayEntry* data = Entries.GetDataPtr();
    // The new last element is an empty entry: moving bytes over it leaks nothing.
    if (shift != 0)
        Counters().EntriesShifted += SelectedShift(data + index + 1, data + index, n - index, shift);
    else
        std::memmove(static_cast<void*>(data + index + 1), static_cast<const void*>(data + index),
                     size_t(n - index) * sizeof(DisplayEntry));
    // The slot still holds the bytes of the entry that moved up, which now owns that reference.
    // Constructing over it avoids a release; a plain assignment would drop a reference the moved
    // entry still needs.
    new (data + index) DisplayEntry();
    data[index].Object.SetPtr(object);
    OnChange(false);
    return true;
}

// Takes the entry out of the array only; the render node must be gone already. A non-zero shift is
// added to the RenderIndex of the later in-tree entries while they close up.
void DisplayList::EraseEntry(uint32_t index, int32_t shift)
{
    const uint32_t n = GetCount();
    if (index >= n) return;
    // The child may die with its reference: the list is whole again before that.
    Ptr<DisplayObject> hold = Entries[index].Object;
    if (shift == 0)
        Entries.RemoveAt(index);
    else
    {
        DisplayEntry* data = Entries.GetDataPtr();
        // Release this reference before the bytes are overwritten, or it would leak. The local
        // hold keeps the child alive until the list is consistent.
        data[index].Object.SetPtr(nullptr);
        Counters().EntriesShifted += SelectedShift(data + index, data + index + 1, n - index - 1, shift);
        // The last slot is now a byte copy of its neighbour: emptied without a release.
        new (data + n - 1) DisplayEntry();
        Entries.Resize(n - 1);
    }
    OnChange(true);
}

// Depth lookups

void DisplayList::FreeDepthIndex()
{
    if (DepthIndex) Memory::Free(DepthIndex);
    DepthIndex = nullptr;
}

// Sorts the children by depth for script-ordered lists, where entry order says nothing about
// depth. Children at -1 are left out, and equal depths are ordered by entry index so that a lookup
// meets the first one. On a failed allocation it returns false with no index left, and lookups
// scan the entries instead.
bool DisplayList::RebuildDepthIndex()
{
    const uint32_t n = GetCount();
    if (!DepthIndex || DepthIndex->Capacity < n)
    {
        FreeDepthIndex();
        // A quarter spare room: 100 children get a block for 125, so the next 25 additions rebuild
        // without allocating.
        const uint32_t capacity = n + n / 4;
        MemoryHeap* heap = Memory::GetAllocHeap(this);
        if (!heap) heap = Memory::GetGlobalHeap();
        AllocInfo info(StatId_DepthIndex);
        void* block = heap->Alloc(sizeof(DepthIndexData) + size_t(capacity) * sizeof(DepthRecord), &info);
        if (!block) return false;
        DepthIndex = new (block) DepthIndexData{0, capacity};
    }
    DepthRecord* records = DepthIndex->Records();
    uint32_t size = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (Entries[i].Object->Depth != -1)
            records[size++] = DepthRecord{Entries[i].Object->Depth, int32_t(i)};
    std::sort(records, records + size,
              [](const DepthRecord& a, const DepthRecord& b)
              { return a.Depth != b.Depth ? a.Depth < b.Depth : a.EntryIndex < b.EntryIndex; });
    DepthIndex->Size = size;
    return true;
}

// Index of the first entry at the lowest depth at or above depth, or the child count if there is
// none. In a depth-ordered list this is also the insertion point. It is not const because a stale
// index is rebuilt here.
uint32_t DisplayList::GetDisplayIndex(int32_t depth)
{
    const uint32_t n = GetCount();
    if (ListFlags & ListFlag_IndexStale)
    {
        ListFlags &= ~ListFlag_IndexStale;
        if (n <= IndexThreshold)
        {
            // Small lists are scanned, so the records are emptied but the block is kept for when
            // the list grows again.
            if (DepthIndex) DepthIndex->Size = 0;
        }
        else if ((ListFlags & ListFlag_ScriptOrdered) && !RebuildDepthIndex())
            FreeDepthIndex();
    }

    if (!(ListFlags & ListFlag_ScriptOrdered))
    {
        const DisplayEntry* data = Entries.GetDataPtr();
        // Works only while the entries ascend by depth, pending removals with their negative
        // depths first. Code that changes a depth must also move the entry.
        const DisplayEntry* it = std::lower_bound(
            data, data + n, depth, [](const DisplayEntry& e, int32_t d) { return e.Object->Depth < d; });
        return uint32_t(it - data);
    }
    if (DepthIndex && n > IndexThreshold)
    {
        const DepthRecord* records = DepthIndex->Records();
        const DepthRecord* end = records + DepthIndex->Size;
        const DepthRecord* it = std::lower_bound(records, end, depth,
                                                 [](const DepthRecord& r, int32_t d) { return r.Depth < d; });
        return it == end ? n : uint32_t(it->EntryIndex);
    }
    // The same answer as the index: the first entry of the lowest depth at or above depth.
    uint32_t best = n;
    int32_t bestDepth = 0;
    for (uint32_t i = 0; i < n; ++i)
    {
        const int32_t d = Entries[i].Object->Depth;
        // Children at -1 are skipped, as in the index. With depths 5, -1, 2, 9, asking for 3 gives
        // index 0 (depth 5), 6 gives index 3 and 10 gives 4, the count.
        if (d != -1 && d >= depth && (best == n || d < bestDepth))
        {
            best = i;
            bestDepth = d;
        }
    }
    return best;
}

// Exact match only: GetDisplayIndex may land on a higher depth, which counts as not found (-1).
int32_t DisplayList::GetIndexAtDepth(int32_t depth)
{
    const uint32_t i = GetDisplayIndex(depth);
    return i < GetCount() && Entries[i].Object->Depth == depth ? int32_t(i) : -1;
}

DisplayObject* DisplayList::GetDisplayObjectAtDepth(int32_t depth, bool* removePending)
{
    const int32_t i = GetIndexAtDepth(depth);
    if (i < 0) return nullptr;
    DisplayObject* o = Entries[uint32_t(i)].Object.GetPtr();
    // Written only when a child was found; on a null answer the caller's value is left as it was.
    if (removePending) *removePending = o->Flags & DisplayObjectBase::Flag_RemovePending;
    return o;
}

DisplayObject* DisplayList::FindObjectAtDepthWithId(int32_t depth, int32_t id, uint32_t* index)
{
    const uint32_t n = GetCount();
    // Several children can share a depth; the walk starts at the first and stops where the run of
    // equal depths ends.
    for (uint32_t i = GetDisplayIndex(depth); i < n && Entries[i].Object->Depth == depth; ++i)
    {
        if (Entries[i].Object->Id != id) continue;
        if (index) *index = i;
        return Entries[i].Object.GetPtr();
    }
    return nullptr;
}

int32_t DisplayList::FindDisplayIndex(const DisplayObjectBase* object) const
{
    // From both ends at once: scripts mostly touch the newest or the oldest children.
    const uint32_t n = GetCount();
    for (uint32_t i = 0, j = n; i < j; ++i)
    {
        if (Entries[i].Object.GetPtr() == object) return int32_t(i);
        // The test against i keeps the middle entry from being read twice: with three entries the
        // order is 0, 2, 1.
        if (--j > i && Entries[j].Object.GetPtr() == object) return int32_t(j);
    }
    return -1;
}

DisplayObject* DisplayList::GetDisplayObject(uint32_t index) const
{
    return index < GetCount() ? Entries[index].Object.GetPtr() : nullptr;
}

int32_t DisplayList::GetHighestDepth() const
{
    // The depth of the last entry, -1 for an empty list. It is the maximum only while the list is
    // in depth order.
    return GetCount() ? Entries[GetCount() - 1].Object->Depth : -1;
}

// Finds a child by comparing interned name nodes instead of text. The last hit is tried first, and
// its name is checked again because it may have changed since. CachedChild holds no reference, so
// code that drops a child must clear it.
DisplayObject* DisplayList::FindByName(const ASString& name, bool caseSensitive)
{
    if (name.GetSize() == 0) return nullptr;
    // Interned strings: one node per text, and one lower-case node per node.
    const ASStringNode* wanted = caseSensitive ? name.GetNode() : name.GetLowercaseNode();
    auto matches = [&](DisplayObject* o)
    {
        const ASString childName = o->GetName();
        return (caseSensitive ? childName.GetNode() : childName.GetLowercaseNode()) == wanted;
    };
    if (CachedChild && matches(CachedChild)) return CachedChild;
    for (uint32_t i = 0, n = GetCount(); i < n; ++i)
    {
        DisplayObject* o = Entries[i].Object.GetPtr();
        if ((o->Flags & DisplayObjectBase::Flag_DisplayObject) && matches(o)) return CachedChild = o;
    }
    return CachedChild = nullptr;
}

namespace
{

// Each child's matrix is applied first and m after it, so the result is in the space m maps to.
// Empty children are skipped, or their zero rectangle would pull the union towards the origin.
// (0,0,10,10) with (5,-5,20,8) gives (0,-5,20,10).
template <class Bounds>
Render::RectF UnionOfChildren(const ArrayLH<DisplayEntry>& entries, const Render::Matrix2x4& m, Bounds bounds)
{
    Render::RectF out;
    for (const DisplayEntry& e : entries)
    {
        Render::Matrix2x4 childM = m;
        childM.Prepend(e.Object->GetMatrix());
        const Render::RectF r = bounds(e.Object.GetPtr(), childM);
        if (r.IsEmpty()) continue;
        if (out.IsEmpty())
            out = r;
        else
            out = {std::min(out.x1, r.x1), std::min(out.y1, r.y1), std::max(out.x2, r.x2),
                   std::max(out.y2, r.y2)};
    }
    return out;
}

} // namespace

// Bounds kept between calls

bool DisplayList::KeepBounds() const
{
    // Read first: a change while the bounds are computed leaves them stale.
    const uint64_t epoch = DisplayObjectBase::GetGeometryEpoch();
    const uint32_t n = GetCount();
    if (KeptEpoch == epoch && Kept.GetSize() == n) return true;
    // Cleared before the resize, so a failure or early exit does not leave half-filled records
    // looking current.
    KeptEpoch = 0;
    if (!Kept.Resize(n)) return false;
    Render::RectF all;
    bool tracked = true;
    for (uint32_t i = 0; i < n; ++i)
    {
        const DisplayObject* o = Entries[i].Object.GetPtr();
        // The same arithmetic as an identity GetBounds, so kept and computed unions agree bit for bit.
        Render::Matrix2x4 childM = Render::Matrix2x4::Identity;
        childM.Prepend(o->GetMatrix());
        const Render::RectF r = o->GetBounds(childM);
        // Under a scale-9 grid or in 3-D the point test leaves the plain bounds.
        const bool own =
            o->HasTrackedBounds() && !(o->Flags & DisplayObjectBase::Flag_Scale9Active) && !o->Is3D();
        tracked = tracked && own;
        const bool finite =
            std::isfinite(r.x1) && std::isfinite(r.y1) && std::isfinite(r.x2) && std::isfinite(r.y2);
        // Widens the kept rectangle so that rounding in a later point test cannot drop a point on
        // the edge. For (0,0,2000,1000) the slack is 2000 * 0.00001 + 0.001 = 0.021 on each side.
        // KeptUnion is built from the exact values.
        const float slack =
            std::max(std::max(std::fabs(r.x1), std::fabs(r.x2)), std::max(std::fabs(r.y1), std::fabs(r.y2))) *
                1e-5f +
            1e-3f;
        // The last field says whether the rectangle may be used to rule the child out: it must be
        // tracked, finite and not empty.
        Kept[i] = {
            o, {r.x1 - slack, r.y1 - slack, r.x2 + slack, r.y2 + slack}, own && finite && !r.IsEmpty()};
        if (r.IsEmpty()) continue;
        if (all.IsEmpty())
            all = r;
        else
            all = {std::min(all.x1, r.x1), std::min(all.y1, r.y1), std::max(all.x2, r.x2),
                   std::max(all.y2, r.y2)};
    }
    KeptUnion = all;
    KeptAllTracked = tracked;
    KeptEpoch = epoch;
    return true;
}

bool DisplayList::HasTrackedBounds() const
{
    return KeepBounds() && KeptAllTracked;
}

// The same question without computing anything: false when the kept bounds are out of date, even
// if a fresh computation would say true.
bool DisplayList::HasKeptTrackedBounds() const
{
    return KeptEpoch == DisplayObjectBase::GetGeometryEpoch() && Kept.GetSize() == GetCount() &&
           KeptAllTracked;
}

const DisplayList::KeptBounds* DisplayList::GetKeptBounds() const
{
    return KeepBounds() ? Kept.GetDataPtr() : nullptr;
}

Render::RectF DisplayList::GetBounds(const Render::Matrix2x4& m) const
{
    // The kept union was computed with the identity matrix, so it answers only for that one, and
    // only if all children report their changes through the epoch. Otherwise the children are
    // asked again.
    if (m == Render::Matrix2x4::Identity && HasTrackedBounds()) return KeptUnion;
    return UnionOfChildren(
        Entries, m, [](const DisplayObject* o, const Render::Matrix2x4& cm) { return o->GetBounds(cm); });
}

Render::RectF DisplayList::GetRectBounds(const Render::Matrix2x4& m) const
{
    return UnionOfChildren(
        Entries, m, [](const DisplayObject* o, const Render::Matrix2x4& cm) { return o->GetRectBounds(cm); });
}

// Timeline changes

void DisplayList::AddDisplayObject(DisplayObjectBase* owner, const CharPosInfo& pos, DisplayObject* object,
                                   bool replace)
{
    // A null object leaves the list as it is, even with replace set.
    if (!object) return;
    uint32_t index = GetDisplayIndex(pos.Depth);
    CachedChild = nullptr;
    if (replace && index < GetCount() && Entries[index].Object->Depth == pos.Depth)
    {
        RemoveEntryWithUnload(owner, index);
        // The unload may run handlers, and a child that stays is put back at a negative depth, so
        // the old index no longer holds.
        index = GetDisplayIndex(pos.Depth);
    }
    // Depth and clip depth must be set before the entry is added: AddEntryAtIndex reads them to
    // choose between a plain node, a clip group and membership in one.
    object->Depth = pos.Depth;
    object->SetCxform(pos.ColorTransform);
    object->SetMatrix(pos.Matrix);
    object->SetRatio(pos.Ratio);
    object->ClipDepth = pos.ClipDepth;
    object->SetBlendMode(pos.BlendMode);
    object->SetFilters(pos.Filters.GetPtr());
    if (pos.Flags & CharPosInfo::Flag_Visible) object->SetVisible(pos.Visible != 0);
    AddEntryAtIndex(owner, index, object);
    // An object placed again may carry the marks of an earlier unload, and with Flag_Unloaded set
    // RemoveEntryWithUnload would skip its unload. The script side is told last, when list and
    // tree agree.
    object->Flags &= ~(DisplayObjectBase::Flag_Unloaded | DisplayObjectBase::Flag_UnloadEventSent);
    object->PinScriptObject();
}

void DisplayList::AddEntryAtIndex(DisplayObjectBase* owner, uint32_t index, DisplayObject* object)
{
    if (!object) return;
    if (index > GetCount()) index = GetCount();
    // True here means handled, even if the insertion failed, so the general path must not run
    // after it.
    if (AddPlainEntry(owner, index, object)) return;
    if (!InsertEntry(index, object)) return;
    AddToRenderTree(owner, index);
}

// The short path for a child that is neither detached nor a clip layer and follows a plain node,
// or nothing, in the tree. False means nothing was changed and the general path must do the work.
// True also covers failed insertions.
bool DisplayList::AddPlainEntry(DisplayObjectBase* owner, uint32_t index, DisplayObject* object)
{
    TreeContainer* rc = owner->GetRenderContainer();
    if (!rc || IsDetached(object) || object->ClipDepth != 0) return false;
    int32_t p = int32_t(index) - 1;
    while (p >= 0 && Entries[uint32_t(p)].RenderIndex == -1)
        --p;
    if (p >= 0 && !HoldsOwnNode(rc, Entries[uint32_t(p)])) return false;
    TreeNode* node = object->GetRenderNode();
    if (!node) return false;
    // Right after the nearest earlier child in the tree. With render indexes 0, -1, 1 and a new
    // child at entry 2, the search passes the -1 and finds 0; the new node gets 1 and the old 1
    // becomes 2.
    const int32_t r = p >= 0 ? Entries[uint32_t(p)].RenderIndex + 1 : 0;
    if (!InsertNode(rc, r, node))
    {
        InsertEntry(index, object); // out of the tree, as the general path leaves it
        return true;
    }
    if (!InsertEntry(index, object, 1))
    {
        // The list could not grow: the node goes out again, so that the tree holds no node without
        // an entry.
        RemoveNode(rc, r);
        return true;
    }
    Entries[index].RenderIndex = r;
    return true;
}

void DisplayList::MoveDisplayObject(DisplayObjectBase* owner, const CharPosInfo& pos)
{
    const int32_t at = GetIndexAtDepth(pos.Depth);
    if (at < 0) return;
    const uint32_t i = uint32_t(at);
    DisplayObject* o = Entries[i].Object.GetPtr();
    // A move in the current frame keeps a child the timeline was about to drop.
    o->Flags &= ~DisplayObjectBase::Flag_RemovePending;
    // FlagForRemoval took the node out of the tree when it marked the child; a child that is kept
    // has to come back.
    if (Entries[i].RenderIndex == -1) AddToRenderTree(owner, i);
    OnChange(false);
    // A child that no longer accepts timeline moves keeps its own values, unless it is set to
    // continue its animation, which turns the moves on again.
    if (!o->GetAcceptAnimMoves())
    {
        if (!o->GetContinueAnimation()) return;
        o->SetAcceptAnimMoves(true);
    }
    if (pos.Flags & CharPosInfo::Flag_Cxform) o->SetCxform(pos.ColorTransform);
    if (pos.Flags & CharPosInfo::Flag_Matrix) o->SetMatrix(pos.Matrix);
    if (pos.Flags & CharPosInfo::Flag_BlendMode) o->SetBlendMode(pos.BlendMode);
    if (pos.Flags & CharPosInfo::Flag_Visible) o->SetVisible(pos.Visible != 0);
    // Filters and ratio have no flag test here: each move sets them from the record.
    o->SetFilters(pos.Filters.GetPtr());
    o->SetRatio(pos.Ratio);
}

void DisplayList::ReplaceDisplayObject(DisplayObjectBase* owner, const CharPosInfo& pos,
                                       DisplayObject* object)
{
    if (!object) return;
    const int32_t at = GetIndexAtDepth(pos.Depth);
    if (at < 0)
    {
        AddDisplayObject(owner, pos, object, true);
        return;
    }
    const uint32_t i = uint32_t(at);
    Ptr<DisplayObject> old = Entries[i].Object;
    object->Depth = pos.Depth;
    if (old.GetPtr() != object) object->Restart();
    old->Flags &= ~DisplayObjectBase::Flag_RemovePending;
    if (Entries[i].RenderIndex == -1) AddToRenderTree(owner, i);

    // The old node is noted before the entry changes hands. ReplaceRenderNode needs it to tell a
    // plain slot, which holds this node, from a clip layer's slot, which holds a container.
    TreeNode* previous = old->RenderNode;
    Entries[i].Object.SetPtr(object);
    DisplayObjectBase::NoteGeometryChange();
    const uint16_t f = pos.Flags;
    // Values the record does not carry are taken over from the old child, so the new character
    // appears with the same look and place.
    object->SetCxform(f & CharPosInfo::Flag_Cxform ? pos.ColorTransform : old->GetCxform());
    object->SetMatrix(f & CharPosInfo::Flag_Matrix ? pos.Matrix : old->GetMatrix());
    object->SetBlendMode(f & CharPosInfo::Flag_BlendMode ? pos.BlendMode : old->GetBlendMode());
    object->SetRatio(pos.Ratio);
    object->ClipDepth = pos.ClipDepth;
    object->SetFilters(pos.Filters.GetPtr());
    object->SetVisible(f & CharPosInfo::Flag_Visible ? pos.Visible != 0 : old->GetVisible());

    if (old.GetPtr() != object)
    {
        if (IsDetached(old.GetPtr()))
            RetargetDetached(owner, old.GetPtr(), nullptr);
        else if (Entries[i].RenderIndex != -1)
            KeepDefinitionAlive(owner, old.GetPtr());
        ReplaceRenderNode(owner, i, previous);
    }
    OnChange(true);
    if (old.GetPtr() != object)
    {
        // Sent after list and tree are complete, since a handler may look at or change them. The
        // index is not used past this point, and the local reference keeps the old child alive.
        old->OnEventUnload();
        // The old child may outlive the owner (a script holds it): it must not keep pointing here.
        if (old->Parent == owner) old->Parent = nullptr;
        object->PinScriptObject();
    }
}

// Removes the first child at the depth, or the first one there that also has the given id. No
// match does nothing.
void DisplayList::RemoveDisplayObject(DisplayObjectBase* owner, int32_t depth, uint32_t id)
{
    const int32_t at = GetIndexAtDepth(depth);
    if (at < 0) return;
    uint32_t i = uint32_t(at);
    if (id != AnyCharacterId)
    {
        const uint32_t n = GetCount();
        while (i < n && Entries[i].Object->Depth == depth && uint32_t(Entries[i].Object->Id) != id)
            ++i;
        if (i == n || Entries[i].Object->Depth != depth) return;
    }
    RemoveEntryWithUnload(owner, i);
}

// Takes the child out without any unload event; RemoveEntryWithUnload is the way with events.
void DisplayList::RemoveEntryAtIndex(DisplayObjectBase* owner, uint32_t index)
{
    if (index >= GetCount()) return;
    // The child may outlive the owner (a script holds it): it must not keep pointing here.
    DisplayObject* o = Entries[index].Object.GetPtr();
    if (o->Parent == owner) o->Parent = nullptr;
    TreeContainer* rc = owner->GetRenderContainer();
    if (rc && HoldsOwnNode(rc, Entries[index]))
    {
        // A plain node: the later entries close up and are renumbered in one pass.
        KeepDefinitionAlive(owner, o);
        RemoveNode(rc, Entries[index].RenderIndex);
        EraseEntry(index, -1);
        return;
    }
    RemoveFromRenderTree(owner, index);
    EraseEntry(index);
}

// Runs the unload callbacks and returns true when the child is finished. Otherwise it stays
// listed, and stayedAt receives its index. The caller must have taken it out of the render tree,
// as the entry is erased here without touching the nodes.
bool DisplayList::UnloadEntry(uint32_t index, uint32_t* stayedAt)
{
    Ptr<DisplayObject> o = Entries[index].Object;
    const bool gone = o->OnUnloading(true);
    o->Flags |= DisplayObjectBase::Flag_Unloaded;
    // The callbacks may have changed the list.
    auto where = [&](uint32_t guess)
    {
        return guess < GetCount() && Entries[guess].Object == o.GetPtr() ? int32_t(guess)
                                                                         : FindDisplayIndex(o.GetPtr());
    };
    const int32_t now = where(index);
    if (now < 0) return gone;
    index = uint32_t(now);
    if (gone)
    {
        o->OnEventUnload();
        o->Parent = nullptr;
        const int32_t at = where(index);
        if (at >= 0) EraseEntry(uint32_t(at));
        return true;
    }
    *stayedAt = index;
    if (o->Depth >= 0)
    {
        // Pending removal: below every live depth until the unload completes.
        const int32_t pending = -o->Depth - 1;
        EraseEntry(index);
        o->Depth = pending;
        const uint32_t to = GetDisplayIndex(pending);
        if (InsertEntry(to, o.GetPtr())) *stayedAt = to;
    }
    return false;
}

// True only when the child has left for good. A child already unloading loses its render node but
// is not unloaded a second time.
bool DisplayList::RemoveEntryWithUnload(DisplayObjectBase* owner, uint32_t index)
{
    if (index >= GetCount()) return false;
    RemoveFromRenderTree(owner, index);
    const DisplayObject* o = Entries[index].Object.GetPtr();
    CachedChild = nullptr;
    if ((o->Flags & (DisplayObjectBase::Flag_RemovePending | DisplayObjectBase::Flag_Unloaded)) ||
        o->Depth < -1)
    {
        OnChange(true);
        return false;
    }
    uint32_t stayedAt = 0;
    const bool gone = UnloadEntry(index, &stayedAt);
    OnChange(true);
    return gone;
}

// Unloads the children from the front. True when none stayed behind; children waiting for their
// unload to complete make it false and remain in the list.
bool DisplayList::UnloadAll(DisplayObjectBase* owner)
{
    bool all = true;
    for (uint32_t i = 0; i < GetCount();)
    {
        RemoveFromRenderTree(owner, i);
        const DisplayObject* o = Entries[i].Object.GetPtr();
        if ((o->Flags & (DisplayObjectBase::Flag_RemovePending | DisplayObjectBase::Flag_Unloaded)) ||
            o->Depth < -1)
        {
            all = false;
            ++i;
            continue;
        }
        uint32_t stayedAt = i;
        if (UnloadEntry(i, &stayedAt)) continue;
        all = false;
        // A child re-placed ahead of i is met again and then kept.
        if (stayedAt <= i) ++i;
    }
    OnChange(true);
    return all;
}

// First half of a timeline jump: marks timeline children placed after the given frame and hides
// them. With frame 10, a child from frame 12 is marked and one from frame 10 is not. A move or
// replace at its depth takes the mark off again; RemoveFlaggedEntries unloads the rest.
void DisplayList::FlagForRemoval(DisplayObjectBase* owner, int32_t frame)
{
    for (uint32_t i = 0, n = GetCount(); i < n; ++i)
    {
        DisplayObject* o = Entries[i].Object.GetPtr();
        if (o->Depth < 0 || o->Depth > MaxTimelineDepth || o->CreateFrame <= frame) continue;
        o->Flags |= DisplayObjectBase::Flag_RemovePending;
        RemoveFromRenderTree(owner, i);
    }
    OnChange(false);
}

void DisplayList::RemoveFlaggedEntries(DisplayObjectBase* owner)
{
    for (uint32_t i = 0; i < GetCount();)
    {
        DisplayObject* o = Entries[i].Object.GetPtr();
        if (!(o->Flags & DisplayObjectBase::Flag_RemovePending))
        {
            ++i;
            continue;
        }
        // The mark goes first, or a child that stays listed while it unloads would be taken up
        // again by the next call.
        o->Flags &= ~DisplayObjectBase::Flag_RemovePending;
        RemoveFromRenderTree(owner, i);
        CachedChild = nullptr;
        OnChange(true);
        if ((o->Flags & DisplayObjectBase::Flag_Unloaded) || o->Depth < -1)
        {
            ++i;
            continue;
        }
        uint32_t stayedAt = i;
        // Erased, or re-placed further on: index i holds the next child to look at.
        if (UnloadEntry(i, &stayedAt) || stayedAt > i) continue;
        ++i;
    }
}

void DisplayList::Clear(DisplayObjectBase* owner)
{
    // The owner's own definition is added here because KeepDefinitionAlive skips children that
    // share it.
    if (MovieImpl* movie = MovieOf(owner)) movie->AddKeepAliveResource(owner->GetResourceMovieDef());
    // Events first in display order; then the nodes leave from the back, so nothing is renumbered.
    // A handler may remove its own child or others: every child listed now hears its unload once if
    // it is still listed when its turn comes, and is held meanwhile.
    Array<Ptr<DisplayObject>> order;
    if (order.Resize(GetCount()))
    {
        for (uint32_t i = 0; i < order.GetSize(); ++i)
            order[i] = Entries[i].Object;
        uint32_t next = 0; // where the next child sits while nobody changed the list
        for (const Ptr<DisplayObject>& o : order)
        {
            const int32_t at =
                next < GetCount() && Entries[next].Object == o ? int32_t(next) : FindDisplayIndex(o.GetPtr());
            if (at < 0) continue;
            o->OnEventUnload();
            next = uint32_t(at) + 1;
        }
    }
    else
        // Without memory for the order, a sibling a handler removed ahead may shift one past its turn.
        for (uint32_t i = 0; i < GetCount(); ++i)
        {
            Ptr<DisplayObject> o = Entries[i].Object;
            o->OnEventUnload();
        }
    for (uint32_t i = GetCount(); i-- > 0;)
    {
        DisplayObject* o = Entries[i].Object.GetPtr();
        if (Entries[i].RenderIndex != -1)
        {
            KeepDefinitionAlive(owner, o);
            // Without renumbering, since the later entries are already out. Going backwards also
            // empties a clip group before its layer is reached, so no member has to be put back.
            DropFromTree(owner, i, o->RenderNode, false);
        }
        else if (IsDetached(o))
            RetargetDetached(owner, o, nullptr);
        o->Parent = nullptr;
    }
    Entries.Clear();
    OnChange(true);
}

// Swaps

bool DisplayList::SwapDepths(DisplayObjectBase* owner, int32_t depth1, int32_t depth2, int32_t frame)
{
    if (depth1 == depth2) return true;
    const int32_t at = GetIndexAtDepth(depth1);
    if (at < 0) return false;
    const uint32_t i = uint32_t(at);
    uint32_t j = GetDisplayIndex(depth2);
    const uint32_t n = GetCount();
    if (IsDetached(Entries[i].Object.GetPtr()) || (j < n && IsDetached(Entries[j].Object.GetPtr())))
        return false;

    if (j < n && Entries[j].Object->Depth == depth2)
    {
        ExchangeEntries(owner, i, j);
        DisplayObject* o = Entries[i].Object.GetPtr();
        o->Depth = depth1;
        // One past the current frame, so FlagForRemoval picks the child on a jump to this frame or
        // an earlier one, if its depth is in the timeline range.
        o->CreateFrame = frame + 1;
    }
    else
    {
        // Taking the child out first moves later entries down by one. With depths 1, 3, 5, 7,
        // moving depth 1 to 6 finds index 3 and lands at 2: 3, 5, 6, 7.
        j = i < j ? j - 1 : j;
        if (!MovePlainEntry(owner, i, j))
        {
            Ptr<DisplayObject> o = Entries[i].Object;
            const bool inTree = Entries[i].RenderIndex != -1;
            RemoveFromRenderTree(owner, i);
            EraseEntry(i);
            o->Depth = depth2;
            if (!InsertEntry(j, o.GetPtr())) return false;
            if (inTree) AddToRenderTree(owner, j);
        }
    }
    DisplayObject* o = Entries[j].Object.GetPtr();
    o->Depth = depth2;
    o->CreateFrame = frame + 1;
    OnChange(true);
    return true;
}

// Trades two children by index and leaves their depths alone, unlike SwapDepths. Equal indexes
// count as done.
bool DisplayList::SwapEntries(DisplayObjectBase* owner, uint32_t index1, uint32_t index2)
{
    if (index1 == index2) return true;
    if (index1 >= GetCount() || index2 >= GetCount()) return false;
    if (IsDetached(Entries[index1].Object.GetPtr()) || IsDetached(Entries[index2].Object.GetPtr()))
        return false;
    ExchangeEntries(owner, index1, index2);
    OnChange(true);
    return true;
}

// Records

void DisplayList::DispatchKeyRecord(const EventId& record, uint32_t* handledFlags)
{
    // The count is read again at each step and the child is held, because a key handler may remove
    // children, this one included.
    for (uint32_t i = 0; i < GetCount(); ++i)
    {
        Ptr<DisplayObject> child = Entries[i].Object;
        if ((child->Flags & DisplayObjectBase::Flag_Interactive) && child->GetVisible())
            static_cast<InteractiveObject*>(child.GetPtr())->OnKeyRecord(record, handledFlags);
    }
}

void DisplayList::DispatchMouseRecord(const EventId& record)
{
    // From the last entry to the first, so the child drawn on top gets the record before those
    // under it.
    for (uint32_t i = GetCount(); i-- > 0;)
    {
        Ptr<DisplayObject> child = Entries[i].Object;
        if (!(child->Flags & DisplayObjectBase::Flag_Interactive) || !child->GetVisible()) continue;
        static_cast<InteractiveObject*>(child.GetPtr())->OnMouseRecord(record);
        // The call may have changed the list: go on below the child, or from the new end without it.
        if (i < GetCount() && Entries[i].Object == child.GetPtr()) continue;
        const int32_t now = FindDisplayIndex(child.GetPtr());
        // The loop steps down once more after this. If the child at 3 of 5 has gone, i stays 3 and
        // the next one looked at is 2, the child that was below it.
        i = now >= 0 ? uint32_t(now) : std::min(i, GetCount());
    }
}

// Render synchronisation

bool DisplayList::HoldsClipContainer(TreeContainer* rc, const DisplayEntry& e) const
{
    // For an entry in the tree: true when its slot holds something other than its own node, which
    // means the container of a clip layer. The slot is looked up in the owner's container or, for
    // a group member, in the group.
    TreeNode* node = e.Object->RenderNode;
    if (e.ClipIndex == -1) return ChildAt(rc, e.RenderIndex) != node;
    return ChildAt(AsContainer(ChildAt(rc, e.RenderIndex)), e.ClipIndex) != node;
}

// Takes the in-tree children from index on, as long as they are in the layer's range, out of the
// tree and adds them again. AddToRenderTree then finds the group through the child before each one
// and makes it a member.
void DisplayList::RejoinGroup(DisplayObjectBase* owner, uint32_t from, const DisplayObject* layer)
{
    for (uint32_t k = from; k < GetCount() && InClipRange(layer, Entries[k].Object->Depth); ++k)
    {
        if (Entries[k].RenderIndex == -1) continue;
        DropFromTree(owner, k, Entries[k].Object->RenderNode, true);
        AddToRenderTree(owner, k);
    }
}

void DisplayList::ShiftRenderIndexes(uint32_t from, int32_t delta)
{
    ShiftRenderIndexes(from, GetCount(), delta);
}

// Adds delta to the render index of the in-tree entries in [from, to), with to cut to the list's
// length. The kernel runs with the same source and target, so nothing moves.
void DisplayList::ShiftRenderIndexes(uint32_t from, uint32_t to, int32_t delta)
{
    to = std::min(to, GetCount());
    if (delta == 0 || from >= to) return;
    DisplayEntry* data = Entries.GetDataPtr() + from;
    Counters().EntriesShifted += SelectedShift(data, data, to - from, delta);
}

// Short path that moves one entry from one index to another without changing the list's size, so
// it cannot run out of memory. False means nothing was changed and the caller must erase and
// insert; to is the index after the move.
bool DisplayList::MovePlainEntry(DisplayObjectBase* owner, uint32_t from, uint32_t to)
{
    const uint32_t n = GetCount();
    if (from >= n || to >= n || from == to) return false;
    DisplayEntry& e = Entries[from];
    // Out of the tree it stays out: only the entries move.
    bool inTree = e.RenderIndex != -1;
    int32_t r1 = -1;
    if (inTree)
    {
        TreeContainer* rc = owner->GetRenderContainer();
        DisplayObject* o = e.Object.GetPtr();
        TreeNode* node = o->RenderNode;
        if (!rc || o->ClipDepth != 0 || !HoldsOwnNode(rc, e)) return false;
        // The in-tree entry the child will follow once moved, and its position after the removal.
        int32_t prev = int32_t(from < to ? to : to - 1);
        while (prev >= 0 && (uint32_t(prev) == from || Entries[uint32_t(prev)].RenderIndex == -1))
            --prev;
        r1 = 0;
        if (prev >= 0)
        {
            const DisplayEntry& p = Entries[uint32_t(prev)];
            if (!HoldsOwnNode(rc, p)) return false;
            // A node in front of prev leaves first and lowers prev by one. Moving entry 0 to 2
            // over indexes 0, 1, 2: prev has 2, so the node goes to 2. Moving entry 3 to 1: prev
            // is entry 0, so it goes to 1.
            r1 = p.RenderIndex + (uint32_t(prev) > from ? 0 : 1);
        }
        const int32_t r0 = e.RenderIndex;
        KeepDefinitionAlive(owner, o);
        // Between removal and insertion the container no longer holds the node; this reference
        // keeps it alive.
        Ptr<TreeNode> hold(node);
        if (r1 != r0)
        {
            RemoveNode(rc, r0);
            inTree = InsertNode(rc, r1, node);
        }
        if (!inTree)
        {
            // Out of the tree, as the general path leaves it: every later entry closes up.
            e.RenderIndex = r1 = -1;
            ShiftRenderIndexes(from + 1, -1);
        }
    }
    // Rotate the entries between the two places (bytes: references move with them).
    alignas(DisplayEntry) unsigned char moved[sizeof(DisplayEntry)];
    DisplayEntry* data = Entries.GetDataPtr();
    std::memcpy(moved, static_cast<const void*>(data + from), sizeof(DisplayEntry));
    if (from < to)
    {
        std::memmove(static_cast<void*>(data + from), static_cast<const void*>(data + from + 1),
                     size_t(to - from) * sizeof(DisplayEntry));
        // Only the entries passed over change, each by one place; positions outside the span stay
        // as they are.
        if (inTree) ShiftRenderIndexes(from, to, -1);
    }
    else
    {
        std::memmove(static_cast<void*>(data + to + 1), static_cast<const void*>(data + to),
                     size_t(from - to) * sizeof(DisplayEntry));
        if (inTree) ShiftRenderIndexes(to + 1, from + 1, 1);
    }
    std::memcpy(static_cast<void*>(data + to), moved, sizeof(DisplayEntry));
    data[to].RenderIndex = r1;
    // The erase and insertion this stands for.
    OnChange(true);
    OnChange(false);
    return true;
}

// Puts the entry's node where its place in the list demands. Example: depth 1 plain, depth 2 a
// layer clipping to 5, depths 3 and 4, then 6 give (RenderIndex, ClipIndex) = (0,-1), (1,-1),
// (1,0), (1,1), (2,-1). Members share the group's RenderIndex. If an insertion fails, the entry
// stays at -1.
void DisplayList::AddToRenderTree(DisplayObjectBase* owner, uint32_t i)
{
    if (i >= GetCount()) return;
    DisplayEntry& e = Entries[i];
    DisplayObject* o = e.Object.GetPtr();
    TreeContainer* rc = owner->GetRenderContainer();
    if (IsDetached(o))
    {
        RetargetDetached(owner, o, rc);
        return;
    }
    if (e.RenderIndex != -1 || !rc) return;
    TreeNode* node = o->GetRenderNode();
    if (!node) return;
    const uint32_t n = GetCount();

    int32_t p = int32_t(i) - 1;
    while (p >= 0 && Entries[uint32_t(p)].RenderIndex == -1)
        --p;
    int32_t r = 0;
    if (p >= 0)
    {
        const DisplayEntry& prev = Entries[uint32_t(p)];
        // The place after prev, or after the whole group if prev belongs to one, because members
        // carry the group's position.
        r = prev.RenderIndex + 1;
        if (prev.ClipIndex != -1 || HoldsClipContainer(rc, prev))
        {
            // prev is a clip layer or one of its members: find the layer and the slot after prev.
            int32_t l = p;
            int32_t k = 0;
            if (prev.ClipIndex != -1)
            {
                k = prev.ClipIndex + 1;
                // Members come after their layer in the list, so the first in-tree entry going
                // back that has no ClipIndex is the layer.
                while (l >= 0 &&
                       (Entries[uint32_t(l)].RenderIndex == -1 || Entries[uint32_t(l)].ClipIndex != -1))
                    --l;
            }
            if (l < 0 || Entries[uint32_t(l)].RenderIndex != prev.RenderIndex)
            {
                assert(!"clip group member without its layer");
                return;
            }
            const DisplayObject* layer = Entries[uint32_t(l)].Object.GetPtr();
            uint32_t q = i + 1;
            while (q < n && Entries[q].RenderIndex == -1)
                ++q;
            // Between two members a child joins whatever its depth: groups stay contiguous.
            const bool between =
                q < n && Entries[q].RenderIndex == prev.RenderIndex && Entries[q].ClipIndex != -1;
            if (between || InClipRange(layer, o->Depth))
            {
                auto* group = AsContainer(ChildAt(rc, prev.RenderIndex));
                if (!group) return;
                TreeNode* slot = node;
                Ptr<TreeContainer> own;
                if (o->ClipDepth != 0)
                {
                    // A nested clip layer: its own container, masking nothing else.
                    own.Adopt(rc->GetContext()->CreateTreeContainer());
                    if (own)
                    {
                        own->SetMaskNode(node);
                        slot = own.GetPtr();
                    }
                }
                if (!InsertNode(group, k, slot))
                {
                    if (own) own->SetMaskNode(nullptr);
                    return;
                }
                e.RenderIndex = prev.RenderIndex;
                e.ClipIndex = k;
                uint64_t shifted = 0;
                // Members behind the new one move up by one inside the group. The owner's
                // container is unchanged, so no RenderIndex is touched.
                for (uint32_t m = i + 1; m < n; ++m)
                {
                    DisplayEntry& later = Entries[m];
                    if (later.RenderIndex == -1) continue;
                    if (later.RenderIndex != e.RenderIndex || later.ClipIndex == -1) break;
                    ++later.ClipIndex;
                    ++shifted;
                }
                Counters().EntriesShifted += shifted;
                return;
            }
        }
    }

    if (o->ClipDepth != 0)
    {
        Ptr<TreeContainer> group;
        group.Adopt(rc->GetContext()->CreateTreeContainer());
        if (group)
        {
            // The layer's own node becomes the mask of the new container and is not a child of it;
            // the clipped nodes become the children. If no container could be made, the layer goes
            // in below as a plain node.
            group->SetMaskNode(node);
            if (!InsertNode(rc, r, group.GetPtr()))
            {
                group->SetMaskNode(nullptr);
                return;
            }
            e.RenderIndex = r;
            e.ClipIndex = -1;
            // The layer's group: the following direct children within its clip range.
            int32_t moved = 0;
            uint32_t m = i + 1;
            for (; m < n; ++m)
            {
                DisplayEntry& member = Entries[m];
                const DisplayObject* mo = member.Object.GetPtr();
                if (!InClipRange(o, mo->Depth) || mo->ClipDepth != 0) break;
                if (member.RenderIndex == -1) continue;
                // Positions are not renumbered yet: the next direct node sits right after the group.
                if (member.ClipIndex != -1) break;
                TreeNode* child = ChildAt(rc, r + 1);
                if (!child || child != mo->RenderNode) break;
                Ptr<TreeNode> hold(child);
                RemoveNode(rc, r + 1);
                if (!InsertNode(group.GetPtr(), moved, child))
                {
                    InsertNode(rc, r + 1, child);
                    break;
                }
                member.RenderIndex = r;
                member.ClipIndex = moved++;
            }
            Counters().EntriesShifted += uint64_t(moved);
            // The group adds one node and takes moved nodes away. If it absorbs two nodes, one
            // that was at 3 ends at 3 + 1 - 2 = 2.
            ShiftRenderIndexes(m, 1 - moved);
            // A clip layer in range joins as a member, the same as when it is placed after this one,
            // and so do the direct children after it that are still in range.
            if (m < n && Entries[m].Object->ClipDepth != 0 && InClipRange(o, Entries[m].Object->Depth))
                RejoinGroup(owner, m, o);
            return;
        }
    }
    if (!InsertNode(rc, r, node)) return;
    e.RenderIndex = r;
    e.ClipIndex = -1;
    ShiftRenderIndexes(i + 1, 1);
}

// Takes the node out and leaves the entry in the list. Calling it again does no harm: an entry at
// -1 only has its detached parent cleared.
void DisplayList::RemoveFromRenderTree(DisplayObjectBase* owner, uint32_t i)
{
    if (i >= GetCount()) return;
    DisplayEntry& e = Entries[i];
    if (e.RenderIndex == -1)
    {
        if (IsDetached(e.Object.GetPtr())) RetargetDetached(owner, e.Object.GetPtr(), nullptr);
        return;
    }
    KeepDefinitionAlive(owner, e.Object.GetPtr());
    DropFromTree(owner, i, e.Object->RenderNode, true);
}

// Takes out whatever stands for the entry: its plain node, its clip group or its place in a group.
// The node is passed in because the entry may already hold another object. Without adjust, the
// later entries keep their old numbers, which is right only when they are leaving too.
void DisplayList::DropFromTree(DisplayObjectBase* owner, uint32_t i, TreeNode* node, bool adjust)
{
    DisplayEntry& e = Entries[i];
    TreeContainer* rc = owner->GetRenderContainer();
    const int32_t r = e.RenderIndex;
    e.RenderIndex = -1;
    const int32_t c = e.ClipIndex;
    e.ClipIndex = -1;
    if (!rc || r == -1) return;
    const uint32_t n = GetCount();
    TreeNode* slot = ChildAt(rc, r);
    if (!slot) return;

    if (c == -1)
    {
        if (slot == node)
        {
            RemoveNode(rc, r);
            if (adjust) ShiftRenderIndexes(i + 1, -1);
            return;
        }
        // A clip layer: its members go back in front of its container, which then goes.
        auto* group = AsContainer(slot);
        if (!group) return;
        int32_t moved = 0;
        uint32_t m = i + 1;
        for (; adjust && m < n; ++m)
        {
            DisplayEntry& member = Entries[m];
            if (member.RenderIndex == -1) continue;
            if (member.RenderIndex != r || member.ClipIndex == -1) break;
            TreeNode* child = ChildAt(group, 0);
            if (!child) break;
            Ptr<TreeNode> hold(child);
            RemoveNode(group, 0);
            InsertNode(rc, r + moved, child);
            // The members take the places from r on and push the container back, so it is found at
            // r + moved afterwards.
            member.RenderIndex = r + moved++;
            member.ClipIndex = -1;
        }
        Counters().EntriesShifted += uint64_t(moved);
        // Ends the node's role as a mask, since callers may put the same node into the tree again.
        group->SetMaskNode(nullptr);
        RemoveNode(rc, r + moved);
        if (!adjust) return;
        // One container leaves and moved nodes arrive: with two members, a node that was at 2 ends
        // at 2 + 2 - 1 = 3.
        ShiftRenderIndexes(m, moved - 1);
        // A clip layer that was a member masks its own range again, as if placed without this one.
        for (uint32_t k = i + 1; k < m; ++k)
            if (Entries[k].RenderIndex != -1 && Entries[k].Object->ClipDepth != 0)
            {
                DropFromTree(owner, k, Entries[k].Object->RenderNode, true);
                AddToRenderTree(owner, k);
            }
        return;
    }

    auto* group = AsContainer(slot);
    TreeNode* child = group ? ChildAt(group, c) : nullptr;
    if (!child) return;
    // A member that is itself a clip layer sits in a container of its own; its mask is released
    // before that container goes.
    if (child != node) child->SetMaskNode(nullptr);
    RemoveNode(group, c);
    if (!adjust) return;
    uint64_t shifted = 0;
    for (uint32_t m = i + 1; m < n; ++m)
    {
        DisplayEntry& later = Entries[m];
        if (later.RenderIndex == -1) continue;
        if (later.RenderIndex != r || later.ClipIndex == -1) break;
        --later.ClipIndex;
        ++shifted;
    }
    Counters().EntriesShifted += shifted;
}

// Brings the tree in line after the entry was given a new object; previous is the old object's
// node. An entry that was out of the tree stays out, unless its new object is detached and only
// needs its parent set.
void DisplayList::ReplaceRenderNode(DisplayObjectBase* owner, uint32_t i, TreeNode* previous)
{
    DisplayEntry& e = Entries[i];
    DisplayObject* o = e.Object.GetPtr();
    if (IsDetached(o))
    {
        // The old node leaves; the detached one stays where it is.
        if (e.RenderIndex != -1) DropFromTree(owner, i, previous, true);
        RetargetDetached(owner, o, owner->GetRenderContainer());
        return;
    }
    if (e.RenderIndex == -1) return;
    TreeContainer* rc = owner->GetRenderContainer();
    TreeNode* node = o->GetRenderNode();
    TreeNode* slotParent = e.ClipIndex == -1 ? rc : ChildAt(rc, e.RenderIndex);
    const int32_t pos = e.ClipIndex == -1 ? e.RenderIndex : e.ClipIndex;
    TreeNode* slot = ChildAt(AsContainer(slotParent), pos);
    // A slot that holds something other than the old node is a clip container, so the old child
    // was a layer. Comparing this with the new clip depth shows whether the role changes.
    const bool wasLayer = slot && slot != previous;
    if (!slot || !node || wasLayer != (o->ClipDepth != 0))
    {
        // No node, or the clip role changes: the entry leaves and comes back as what it now is.
        DropFromTree(owner, i, previous, true);
        if (node) AddToRenderTree(owner, i);
        return;
    }
    if (wasLayer)
    {
        // A layer that stays a layer keeps its container and members; only the mask is exchanged.
        AsContainer(slot)->SetMaskNode(node);
        return;
    }
    // In place: no other node moves, so no entry is renumbered.
    if (AsContainer(slotParent)->Replace(uint32_t(pos), node))
    {
        ++Counters().TreeRemoves;
        ++Counters().TreeInserts;
        return;
    }
    // A refused copy leaves the previous node in its slot: the entry leaves the tree.
    DropFromTree(owner, i, previous, true);
}

// Trades the objects of two entries and their nodes. Depths are left to the caller, and so is
// OnChange.
void DisplayList::ExchangeEntries(DisplayObjectBase* owner, uint32_t i, uint32_t j)
{
    DisplayObjectBase::NoteGeometryChange();
    DisplayEntry& a = Entries[i];
    DisplayEntry& b = Entries[j];
    TreeContainer* rc = owner->GetRenderContainer();
    const bool aIn = a.RenderIndex != -1, bIn = b.RenderIndex != -1;
    if (!aIn && !bIn)
    {
        std::swap(a.Object, b.Object);
        return;
    }
    if (aIn && bIn && rc && !HoldsClipContainer(rc, a) && !HoldsClipContainer(rc, b))
    {
        // Two plain nodes trade places; each slot keeps its position.
        auto* pa = AsContainer(a.ClipIndex == -1 ? rc : ChildAt(rc, a.RenderIndex));
        auto* pb = AsContainer(b.ClipIndex == -1 ? rc : ChildAt(rc, b.RenderIndex));
        const int32_t posA = a.ClipIndex == -1 ? a.RenderIndex : a.ClipIndex;
        const int32_t posB = b.ClipIndex == -1 ? b.RenderIndex : b.ClipIndex;
        if (pa && pa == pb && pa->Swap(uint32_t(posA), uint32_t(posB)))
        {
            ++Counters().TreeRemoves;
            ++Counters().TreeInserts;
            std::swap(a.Object, b.Object);
            return;
        }
        Ptr<TreeNode> nodeA(a.Object->RenderNode), nodeB(b.Object->RenderNode);
        if (pa == pb)
        {
            const int32_t lo = std::min(posA, posB), hi = std::max(posA, posB);
            TreeNode* atLo = posA < posB ? nodeA.GetPtr() : nodeB.GetPtr();
            TreeNode* atHi = posA < posB ? nodeB.GetPtr() : nodeA.GetPtr();
            // The higher position goes first so that the lower stays valid, and the lower is
            // filled first so that the higher is right again.
            RemoveNode(pa, hi);
            RemoveNode(pa, lo);
            InsertNode(pa, lo, atHi);
            InsertNode(pa, hi, atLo);
        }
        else
        {
            RemoveNode(pa, posA);
            RemoveNode(pb, posB);
            InsertNode(pa, posA, nodeB.GetPtr());
            InsertNode(pb, posB, nodeA.GetPtr());
        }
        std::swap(a.Object, b.Object);
        return;
    }
    // A clip layer or a child out of the tree: both leave and come back at their new places.
    const uint32_t lo = std::min(i, j), hi = std::max(i, j);
    // Noted before the removals. Being in the tree belongs to the object, so after the swap lo is
    // added if the child from hi was in the tree, and the other way round.
    const bool loIn = Entries[lo].RenderIndex != -1, hiIn = Entries[hi].RenderIndex != -1;
    RemoveFromRenderTree(owner, hi);
    RemoveFromRenderTree(owner, lo);
    std::swap(Entries[lo].Object, Entries[hi].Object);
    // The lower entry goes in first, because the position of the higher one is worked out from the
    // in-tree entries before it.
    if (hiIn) AddToRenderTree(owner, lo);
    if (loIn) AddToRenderTree(owner, hi);
}

} // namespace Lodestone::Fx
