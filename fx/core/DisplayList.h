#pragma once
// DisplayList: the ordered children of a container and the container's render nodes kept in step.
//
// Entries are in display order (first drawn first). The timeline keeps them in depth order; once the
// script layer reorders a list (ListFlag_ScriptOrdered) it stays script-ordered, and depth lookups go
// through a depth-sorted index above 10 entries or a linear scan below.
//
// Render tree: every entry in the tree names its node's place. RenderIndex is the position in the
// owner's render container; ClipIndex is -1 for a node held there directly, else the node's position
// inside the clip container at RenderIndex. A clip layer (ClipDepth set) is realised as a container
// whose mask is the layer's node and whose children are the nodes of the depths it clips; the members
// of a group always follow their layer in the list (out-of-tree entries may sit between them). A clip
// layer that lands inside a group gets its own container there, masking nothing.
//
// Threading: the movie's thread only. Ownership: each entry holds one reference to its child; the
// owner (the container, first argument of every change) lives longer than the list. Errors: a node
// or clip container that cannot be made leaves the entry out of the tree or unclipped; an index that
// cannot be allocated leaves depth lookups on the linear scan. Positions that disagree with the tree
// are programmer errors (debug asserts) and are never used to index it.
#include "kernel/Array.h"
#include "kernel/RefCount.h"
#include "render/Matrix2x4.h"

#include <cstdint>

namespace Lodestone::Render
{
class TreeContainer;
class TreeNode;
} // namespace Lodestone::Render

namespace Lodestone::Fx
{

class ASString;
class DisplayObject;
class DisplayObjectBase;
class MovieImpl;
struct CharPosInfo;
struct EventId;

struct DisplayEntry
{
    Ptr<DisplayObject> Object;
    int32_t RenderIndex = -1;
    int32_t ClipIndex = -1;
};

class DisplayList
{
public:
    enum : uint8_t
    {
        ListFlag_IndexStale = 0x1,
        // Set with ListFlag_IndexStale by the script layer's child operations; never cleared here.
        ListFlag_ScriptOrdered = 0x2,
    };
    enum : uint32_t
    {
        AnyCharacterId = 0x40000,
    };
    enum : int32_t
    {
        MaxTimelineDepth = 16383,
    };
    // Above this many entries a script-ordered list keeps a depth index.
    static constexpr uint32_t IndexThreshold = 10;

    struct DepthRecord
    {
        int32_t Depth;
        int32_t EntryIndex;
    };
    // Measurement counters of the render synchronisation (per thread, only ever growing).
    struct SyncCounters
    {
        uint64_t TreeInserts = 0;
        uint64_t TreeRemoves = 0;
        // Writes to the RenderIndex or ClipIndex of entries other than the one being placed.
        uint64_t EntriesShifted = 0;
    };
    static SyncCounters& Counters();
    // Renumbering kernel: moves count entries from src to dst (the same place or one entry either
    // way) with RenderIndex += delta on those in the tree; answers how many were renumbered.
    using ShiftKernel = uint64_t (*)(DisplayEntry* dst, const DisplayEntry* src, uint32_t count,
                                     int32_t delta);
    // The kernels this CPU runs, the plain one first and the one in use last; *count their number.
    static const ShiftKernel* GetShiftKernels(uint32_t* count);

    DisplayList() = default;
    DisplayList(const DisplayList&) = delete;
    DisplayList& operator=(const DisplayList&) = delete;
    // The container clears the list first; this only frees the arrays.
    ~DisplayList();

    // Queries.
    uint32_t GetCount() const { return uint32_t(Entries.GetSize()); }
    const DisplayEntry& GetEntry(uint32_t index) const { return Entries[index]; }
    // Insertion position of depth: the first entry at depth or above (in a script-ordered list, the
    // first of those with the lowest such depth); the count when none.
    uint32_t GetDisplayIndex(int32_t depth);
    int32_t GetIndexAtDepth(int32_t depth);
    DisplayObject* GetDisplayObjectAtDepth(int32_t depth, bool* removePending = nullptr);
    DisplayObject* FindObjectAtDepthWithId(int32_t depth, int32_t id, uint32_t* index = nullptr);
    int32_t FindDisplayIndex(const DisplayObjectBase* object) const;
    DisplayObject* GetDisplayObject(uint32_t index) const;
    int32_t GetHighestDepth() const;
    DisplayObject* FindByName(const ASString& name, bool caseSensitive);
    // Union of the children's non-empty bounds under m (each child's matrix first); empty when none.
    // Under the identity the answer is kept while no geometry changes and every child's bounds are
    // tracked (DisplayObjectBase::HasTrackedBounds).
    Render::RectF GetBounds(const Render::Matrix2x4& m) const;
    // Every child's bounds are tracked: the list's own bounds can be kept.
    bool HasTrackedBounds() const;
    // The same answer from bounds already kept, without computing them: false when none are current.
    bool HasKeptTrackedBounds() const;
    // A child's bounds under its own matrix, kept with the list's; Excludes only when they are
    // tracked and bound its hits.
    struct KeptBounds
    {
        const DisplayObject* Object;
        Render::RectF Rect; // widened a little: rounding must never exclude a hit
        bool Excludes;
    };
    // One per entry, current as of this call; null when they cannot be kept.
    const KeptBounds* GetKeptBounds() const;
    // Entry index certainly misses p (the owner's space) by its kept bounds.
    static bool Excluded(const KeptBounds* kept, const DisplayEntry& entry, uint32_t index, Render::PointF p)
    {
        if (!kept) return false;
        const KeptBounds& k = kept[index];
        return k.Excludes && k.Object == entry.Object.GetPtr() &&
               (p.x < k.Rect.x1 || p.x > k.Rect.x2 || p.y < k.Rect.y1 || p.y > k.Rect.y2);
    }
    Render::RectF GetRectBounds(const Render::Matrix2x4& m) const;

    // Changes.
    void AddDisplayObject(DisplayObjectBase* owner, const CharPosInfo& pos, DisplayObject* object,
                          bool replace);
    void AddEntryAtIndex(DisplayObjectBase* owner, uint32_t index, DisplayObject* object);
    void MoveDisplayObject(DisplayObjectBase* owner, const CharPosInfo& pos);
    void ReplaceDisplayObject(DisplayObjectBase* owner, const CharPosInfo& pos, DisplayObject* object);
    void RemoveDisplayObject(DisplayObjectBase* owner, int32_t depth, uint32_t id);
    void RemoveEntryAtIndex(DisplayObjectBase* owner, uint32_t index);
    // False when the child stays (already leaving, or its unload is pending at -depth - 1).
    bool RemoveEntryWithUnload(DisplayObjectBase* owner, uint32_t index);
    // True only when every child went.
    bool UnloadAll(DisplayObjectBase* owner);
    void FlagForRemoval(DisplayObjectBase* owner, int32_t frame);
    void RemoveFlaggedEntries(DisplayObjectBase* owner);
    void Clear(DisplayObjectBase* owner);
    bool SwapDepths(DisplayObjectBase* owner, int32_t depth1, int32_t depth2, int32_t frame);
    bool SwapEntries(DisplayObjectBase* owner, uint32_t index1, uint32_t index2);
    // Visible interactive children, first to last, each held while it runs.
    void DispatchKeyRecord(const EventId& record, uint32_t* handledFlags);
    // Visible interactive children, last to first; children removed meanwhile are passed over.
    void DispatchMouseRecord(const EventId& record);

    // Render synchronisation of one entry (also used for masks and detached nodes).
    void AddToRenderTree(DisplayObjectBase* owner, uint32_t index);
    void RemoveFromRenderTree(DisplayObjectBase* owner, uint32_t index);

    // The script layer's mark after reordering children.
    void SetScriptOrdered() { ListFlags |= ListFlag_ScriptOrdered | ListFlag_IndexStale; }

    ArrayLH<DisplayEntry> Entries;
    struct DepthIndexData;
    DepthIndexData* DepthIndex = nullptr; // owned
    DisplayObject* CachedChild = nullptr;
    uint16_t ModCount = 0;
    uint8_t ListFlags = 0;

private:
    // Recomputes the kept bounds unless they are current; false when they cannot be kept.
    bool KeepBounds() const;

    mutable ArrayLHPOD<KeptBounds> Kept;
    mutable Render::RectF KeptUnion;
    mutable uint64_t KeptEpoch = 0; // 0: nothing kept
    mutable bool KeptAllTracked = false;

    void OnChange(bool dropCachedChild);
    // Entries[index] = {object, -1, -1}, one reference added; the entries after it get RenderIndex +=
    // shift (those in the tree) as they move.
    bool InsertEntry(uint32_t index, DisplayObject* object, int32_t shift = 0);
    void EraseEntry(uint32_t index, int32_t shift = 0);
    // AddEntryAtIndex of a child that becomes a plain node of the owner's container (the entry before
    // it is one too, or none is in the tree). False (nothing done) otherwise.
    bool AddPlainEntry(DisplayObjectBase* owner, uint32_t index, DisplayObject* object);
    bool RebuildDepthIndex();
    void FreeDepthIndex();
    // The unload of a child that may leave: true when it went; otherwise *stayedAt is its index.
    bool UnloadEntry(uint32_t index, uint32_t* stayedAt);
    // Tree removal of an entry whose node is node; later entries are renumbered when adjust.
    void DropFromTree(DisplayObjectBase* owner, uint32_t index, Render::TreeNode* node, bool adjust);
    // After the entry's object became another one whose node replaces previous.
    void ReplaceRenderNode(DisplayObjectBase* owner, uint32_t index, Render::TreeNode* previous);
    // Exchanges the children at i and j with their nodes; indices stay with the positions.
    void ExchangeEntries(DisplayObjectBase* owner, uint32_t i, uint32_t j);
    // Whether an in-tree entry's slot holds a clip container rather than its node.
    bool HoldsClipContainer(Render::TreeContainer* rc, const DisplayEntry& e) const;
    void ShiftRenderIndexes(uint32_t from, int32_t delta);
    // Takes the in-tree entries from index from on within layer's clip range out of the tree and
    // back in, so that they join layer's group (a clip layer among them as a member).
    void RejoinGroup(DisplayObjectBase* owner, uint32_t from, const DisplayObject* layer);
    // Entries [from, to) in the tree: RenderIndex += delta.
    void ShiftRenderIndexes(uint32_t from, uint32_t to, int32_t delta);
    // SwapDepths to an empty depth when the child stays a plain node in the owner's container on both
    // sides, or stays out of the tree: only the entries between its two places move and are
    // renumbered. False (nothing done) otherwise.
    bool MovePlainEntry(DisplayObjectBase* owner, uint32_t from, uint32_t to);
};

} // namespace Lodestone::Fx
