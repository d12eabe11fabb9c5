/*
 * Defines the kinds of item a render entry can stand for and the groups that gather the entries
 * drawn together. A key pairs a kind with a data pointer; the kind does any reference counting on
 * that data, judges the key that follows and makes the group on first use. Groups keep their
 * entries parallel by index to a list of meshes or matrices, so inserting and removing must touch
 * both. Bracketing items come as a begin and an end kind, and the begin knows its end by address.
 * At draw time the queue items call the HAL.
 */
#include "render/tree/RenderItemKinds.h"

#include "render/ArrayEdit.h"
#include "render/Filters.h"
#include "render/HAL.h"
#include "render/TreeCacheNode.h"
#include "render/tree/RenderQueueProcessor.h"

namespace Lodestone::Render
{

namespace
{

MemoryHeap* HeapOf(const void* owner)
{
    MemoryHeap* heap = owner ? Memory::GetAllocHeap(owner) : nullptr;
    return heap ? heap : Memory::GetGlobalHeap();
}

// The kind's group, made once per entry in the heap that holds the entry's owner.
template <class Group>
bool MakeGroup(HAL* hal, void* data, RenderEntry* entry, TreeCacheNode* owner)
{
    // An entry that already has a group keeps it, so repeated calls are cheap and still report
    // success.
    if (!entry->GetGroup())
    {
        Group* group = new (HeapOf(owner)) Group(hal, data);
        if (group)
        {
            // Only a valid group is attached. The creation reference is released either way, so a
            // group that was refused does not linger.
            if (group->IsValid()) entry->SetGroup(group, 0);
            group->Release();
        }
    }
    return entry->GetGroup() != nullptr;
}

// The mesh a node's entry stands for, when it is of the wanted sort.
Ptr<MeshBase> NodeMesh(HAL* hal, const RenderEntry* entry, bool complex)
{
    Ptr<MeshBase> mesh;
    if (entry->pOwner) mesh.Adopt(entry->pOwner->GetMesh(hal));
    // Callers cast the result to Mesh or ComplexMesh without a further check, so a mesh of the
    // other sort must come back as null here.
    if (mesh && mesh->IsComplex() != complex) mesh.Clear();
    return mesh;
}

HMatrix NodeMatrix(const RenderEntry* entry)
{
    return entry->pOwner ? entry->pOwner->M : HMatrix();
}

// For key data that is a plain number, such as a blend mode, or a state pointer the key does not
// keep alive. Such a state has to outlive the keys that point to it.
struct NotCounted
{
    static void AddRef(void*) {}
    static void Release(void*) {}
};
// The data pointer must have been stored as a T, as the cast from void cannot check it. Null is
// allowed because end keys carry no object.
template <class T>
struct CountedAs
{
    static void AddRef(void* data)
    {
        if (data) static_cast<T*>(data)->AddRef();
    }
    static void Release(void* data)
    {
        if (data) static_cast<T*>(data)->Release();
    }
};

// Ties an item type to the group class that draws it and to the way its key data is counted. Kinds
// that differ only in these three points need no class of their own.
template <class Group, class Counting>
class GroupKind : public RenderItemKind
{
public:
    GroupKind(uint32_t type, uint32_t flags, const RenderItemKind* end = nullptr)
        : RenderItemKind(type, flags), pEnd(end)
    {
    }
    void AddRef(void* data) const override { Counting::AddRef(data); }
    void Release(void* data) const override { Counting::Release(data); }
    int CheckNext(void*, const RenderKey& next) const override
    {
        // Kinds are compared by address, so a begin recognises only the end object it was given.
        // Kinds without an end answer 0 for any next key.
        return pEnd && next.GetKind() == pEnd ? 2 : 0;
    }
    bool UpdateGroup(HAL* hal, void* data, RenderEntry* entry, TreeCacheNode* owner) const override
    {
        return MakeGroup<Group>(hal, data, entry, owner);
    }

private:
    const RenderItemKind* pEnd; // a begin's own end
};

class MeshPairKind final : public GroupKind<MeshPairGroup, CountedAs<MeshProvider>>
{
public:
    MeshPairKind() : GroupKind(RenderItem_MeshPairs, RenderItem_Mergeable) {}
    // One draw per run of pairs holding the same mesh.
    void Draw(HAL* hal, void*, RenderEntry* entry) const override
    {
        auto* group = static_cast<MeshPairGroup*>(entry->GetGroup());
        if (!group) return;
        // Each step skips the whole run just drawn. With meshes A, A, B the draws start at pairs 0
        // and 2. A run has at least one pair, so the loop moves on.
        for (unsigned i = 0; i < group->GetPairCount(); i += group->GetRunLength(i))
            hal->Draw(group->GetQueueItem(), i);
    }
};

class MaskBeginKind final : public GroupKind<MaskGroup, NotCounted>
{
public:
    explicit MaskBeginKind(const RenderItemKind* end)
        : GroupKind(RenderItem_MaskBegin, RenderItem_GroupMarker | RenderItem_Mergeable), pMaskEnd(end)
    {
    }
    // The base class is given no end, and this answers 1 where the other begins answer 2 for their
    // own end.
    int CheckNext(void*, const RenderKey& next) const override { return next.GetKind() == pMaskEnd ? 1 : 0; }

private:
    const RenderItemKind* pMaskEnd;
};

class MaskEndItemImpl final : public RenderQueueItem::Interface
{
public:
    void Execute(RenderQueueEntry& entry, RenderQueueProcessor& processor) override
    {
        if (processor.IsSkipping()) return;
        // The number comes from MakeMaskKey, where index 1 ends the drawing of the mask and index
        // 2 takes the mask off. Other values do nothing.
        const uintptr_t data = reinterpret_cast<uintptr_t>(entry.GetData());
        if (data == 1)
            processor.GetHAL()->EndMaskSubmit();
        else if (data == 2)
            processor.GetHAL()->PopMask();
    }
};

// One object serves every mask end, as it has no state: what differs between the ends travels as
// the entry's data.
MaskEndItemImpl TheMaskEndItem;

class MaskEndKind final : public RenderItemKind
{
public:
    MaskEndKind() : RenderItemKind(RenderItem_MaskEnd, RenderItem_Mergeable) {}
    // Ending the submission and popping the mask use this same kind, so one mask end can recognise
    // another behind it.
    int CheckNext(void*, const RenderKey& next) const override { return next.GetKind() == this ? 2 : 0; }
    // No group: the static item with the entry's data.
    void Draw(HAL* hal, void* data, RenderEntry*) const override { hal->Draw({&TheMaskEndItem, data}, 0); }
};

constexpr uint32_t BeginFlags = RenderItem_GroupMarker | RenderItem_Mergeable;
constexpr uint32_t EndFlags = RenderItem_Mergeable;

} // namespace

const RenderItemKindTable& GetRenderItemKinds()
{
    using PrimitiveKind = GroupKind<PrimitiveGroup, CountedAs<PrimitiveFill>>;
    // The two primitive kinds are alike in type and flags but are separate objects, so keys made
    // with and without second name different kinds. The mesh pairs below work the same way.
    static const PrimitiveKind primitive0(RenderItem_Primitive,
                                          RenderItem_Mergeable | RenderItem_MergeOverlap);
    static const PrimitiveKind primitive1(RenderItem_Primitive,
                                          RenderItem_Mergeable | RenderItem_MergeOverlap);
    static const MeshPairKind pairs0, pairs1;
    static const MaskEndKind maskEnd;
    static const MaskBeginKind maskBegin(&maskEnd);

    using BlendKind = GroupKind<BlendGroup, NotCounted>;
    static const BlendKind blendEnd(RenderItem_BlendEnd, EndFlags);
    static const BlendKind blendBegin(RenderItem_BlendBegin, BeginFlags, &blendEnd);
    // Shares its end with the ordinary blend begin but lacks the mergeable flag and carries
    // NeverMerge, so RenderEntryRange::Merge refuses any range that contains it.
    static const BlendKind blendBeginLayer(RenderItem_BlendBegin,
                                           RenderItem_GroupMarker | RenderItem_NeverMerge, &blendEnd);
    using FilterKind = GroupKind<FilterGroup, CountedAs<FilterSet>>;
    static const FilterKind filterEnd(RenderItem_FilterEnd, EndFlags);
    static const FilterKind filterBegin(RenderItem_FilterBegin, BeginFlags, &filterEnd);
    using ViewKind = GroupKind<ViewMatrixGroup, NotCounted>;
    static const ViewKind viewEnd(RenderItem_ViewMatrixEnd, EndFlags);
    static const ViewKind viewBegin(RenderItem_ViewMatrixBegin, BeginFlags, &viewEnd);
    using ProjectionKind = GroupKind<ProjectionGroup, NotCounted>;
    static const ProjectionKind projectionEnd(RenderItem_ProjectionEnd, EndFlags);
    static const ProjectionKind projectionBegin(RenderItem_ProjectionBegin, BeginFlags, &projectionEnd);
    using UserDataKind = GroupKind<UserDataGroup, CountedAs<CountedState>>;
    static const UserDataKind userEnd(RenderItem_UserDataEnd, EndFlags);
    static const UserDataKind userBegin(RenderItem_UserDataBegin, BeginFlags, &userEnd);

    // The initialisers go by position and must follow the field order of RenderItemKindTable.
    static const RenderItemKindTable table = {
        {&primitive0, &primitive1},
        {&pairs0, &pairs1},
        &maskBegin,
        &maskEnd,
        &blendBegin,
        &blendBeginLayer,
        &blendEnd,
        &filterBegin,
        &filterEnd,
        &viewBegin,
        &viewEnd,
        &projectionBegin,
        &projectionEnd,
        &userBegin,
        &userEnd,
    };
    return table;
}

RenderQueueItem::Interface* GetMaskEndItem()
{
    return &TheMaskEndItem;
}

// --- Keys ---

RenderKey MakePrimitiveKey(PrimitiveFill* fill, bool second)
{
    return RenderKey(GetRenderItemKinds().Primitive[second ? 1 : 0], fill);
}

RenderKey MakeMeshPairKey(MeshProvider* provider, bool second)
{
    return RenderKey(GetRenderItemKinds().MeshPairs[second ? 1 : 0], provider);
}

RenderKey MakeMaskKey(unsigned index, bool inverted)
{
    const RenderItemKindTable& k = GetRenderItemKinds();
    const RenderItemKind* kinds[3] = {k.MaskBegin, k.MaskEnd, k.MaskEnd};
    // Index 0 gives a begin key whose data is zero unless inverted, which is what MaskGroup tests.
    // Index 1 and 2 give end keys, and MaskEndItemImpl reads the number back.
    const uintptr_t data = index + (inverted ? MaskData_Inverted : 0);
    return RenderKey(kinds[index < 3 ? index : 2], reinterpret_cast<void*>(data));
}

RenderKey MakeBlendKey(uint32_t type, uint32_t mode)
{
    const RenderItemKindTable& k = GetRenderItemKinds();
    // A type other than BlendBegin gives the end kind. A begin whose mode has any blend-mode flags
    // needs the layer kind, which does not merge. The mode travels as a number in the data
    // pointer, for ends as well.
    const RenderItemKind* kind = type != RenderItem_BlendBegin ? k.BlendEnd
                                 : GetBlendModeFlags(mode)     ? k.BlendBeginLayer
                                                               : k.BlendBegin;
    return RenderKey(kind, reinterpret_cast<void*>(uintptr_t(mode)));
}

RenderKey MakeFilterKey(uint32_t type, FilterSet* filters)
{
    const RenderItemKindTable& k = GetRenderItemKinds();
    // The end carries no filter set, so a FilterGroup made for it passes null to its item.
    return type == RenderItem_FilterBegin ? RenderKey(k.FilterBegin, filters)
                                          : RenderKey(k.FilterEnd, nullptr);
}

RenderKey MakeViewMatrixKey(uint32_t type, const ViewMatrix3DState* state)
{
    const RenderItemKindTable& k = GetRenderItemKinds();
    return type == RenderItem_ViewMatrixBegin
               ? RenderKey(k.ViewMatrixBegin, const_cast<ViewMatrix3DState*>(state))
               : RenderKey(k.ViewMatrixEnd, nullptr);
}

RenderKey MakeProjectionKey(uint32_t type, const ProjectionMatrix3DState* state)
{
    const RenderItemKindTable& k = GetRenderItemKinds();
    return type == RenderItem_ProjectionBegin
               ? RenderKey(k.ProjectionBegin, const_cast<ProjectionMatrix3DState*>(state))
               : RenderKey(k.ProjectionEnd, nullptr);
}

RenderKey MakeUserDataKey(uint32_t type, CountedState* object)
{
    const RenderItemKindTable& k = GetRenderItemKinds();
    return type == RenderItem_UserDataBegin ? RenderKey(k.UserDataBegin, object)
                                            : RenderKey(k.UserDataEnd, nullptr);
}

// --- Primitive group ---

PrimitiveGroup::PrimitiveGroup(HAL*, void* fill)
{
    pPrimitive.Adopt(new (HeapOf(this)) Primitive(static_cast<PrimitiveFill*>(fill)));
}

bool PrimitiveGroup::InsertEntry(HAL* hal, unsigned index, RenderEntry* entry)
{
    if (!DrawGroup::InsertEntry(hal, index, entry)) return false;
    Ptr<MeshBase> mesh = NodeMesh(hal, entry, false);
    if (!pPrimitive->InsertMesh(hal, index, static_cast<Mesh*>(mesh.GetPtr()), NodeMatrix(entry)))
    {
        // Undoes only the entry list. RemoveEntries would also take a mesh out of the primitive,
        // where none was added, and shift the two lists against each other.
        ArrayRemoveRange(Entries, index, 1);
        return false;
    }
    return true;
}

void PrimitiveGroup::RemoveEntries(unsigned index, unsigned count, unsigned sizeBefore)
{
    pPrimitive->RemoveMeshes(index, count);
    DrawGroup::RemoveEntries(index, count, sizeBefore);
}

void PrimitiveGroup::UpdateValue(HAL* hal, RenderEntry* entry)
{
    unsigned i;
    if (!FindEntry(entry, &i)) return;
    Ptr<MeshBase> mesh = NodeMesh(hal, entry, false);
    // Replaces only the mesh at the entry's index; the matrix handle given at insertion is not
    // passed again.
    pPrimitive->SetMesh(i, static_cast<Mesh*>(mesh.GetPtr()));
}

// --- Mesh-pair group ---

MeshPairGroup::MeshPairGroup(HAL*, void*) {}

bool MeshPairGroup::InsertPair(unsigned index, const HMatrix& m, ComplexMesh* mesh)
{
    // The pair holds its own reference on the mesh. A null mesh is stored as well, which keeps the
    // pairs in step with the entries.
    return ArrayInsertAt(Pairs, index, MeshPair{m, Ptr<ComplexMesh>(mesh)});
}

void MeshPairGroup::RemovePairs(unsigned index, unsigned count)
{
    ArrayRemoveRange(Pairs, index, count);
}

unsigned MeshPairGroup::GetRunLength(unsigned i) const
{
    const unsigned n = GetPairCount();
    // An index past the end still counts as 1, so a loop that steps by run length cannot stand
    // still.
    if (i >= n) return 1;
    unsigned end = i + 1;
    while (end < n && Pairs[end].pMesh == Pairs[i].pMesh)
        ++end;
    return end - i;
}

bool MeshPairGroup::InsertEntry(HAL* hal, unsigned index, RenderEntry* entry)
{
    if (!DrawGroup::InsertEntry(hal, index, entry)) return false;
    Ptr<MeshBase> mesh = NodeMesh(hal, entry, true);
    if (!InsertPair(index, NodeMatrix(entry), static_cast<ComplexMesh*>(mesh.GetPtr())))
    {
        // Only the entry is taken back, since no pair was inserted at this index.
        ArrayRemoveRange(Entries, index, 1);
        return false;
    }
    return true;
}

void MeshPairGroup::RemoveEntries(unsigned index, unsigned count, unsigned sizeBefore)
{
    RemovePairs(index, count);
    DrawGroup::RemoveEntries(index, count, sizeBefore);
}

void MeshPairGroup::UpdateValue(HAL* hal, RenderEntry* entry)
{
    unsigned i;
    if (!FindEntry(entry, &i) || i >= GetPairCount()) return;
    Ptr<MeshBase> mesh = NodeMesh(hal, entry, true);
    Pairs[i].pMesh.SetPtr(static_cast<ComplexMesh*>(mesh.GetPtr()));
}

unsigned MeshPairGroup::Prepare(RenderQueueEntry& entry, RenderQueueProcessor& processor, unsigned)
{
    if (processor.Flags & RenderQueueProcessor::Flag_NoPrepare) return 0;
    ComplexMesh* mesh = entry.Index < GetPairCount() ? Pairs[entry.Index].pMesh.GetPtr() : nullptr;
    // If a mesh cannot be prepared, the first call remembers the entry and returns 1. A second
    // call for the same entry returns 0 whether or not preparing worked, and clears the mark, so
    // one entry cannot hold up the queue for ever.
    if (processor.PrepareComplexMesh(processor.GetHAL(), mesh, entry) || processor.pLastPrepared == &entry)
    {
        processor.pLastPrepared = nullptr;
        return 0;
    }
    processor.pLastPrepared = &entry;
    return 1;
}

void MeshPairGroup::Execute(RenderQueueEntry& entry, RenderQueueProcessor& processor)
{
    // An entry still marked by Prepare has no prepared mesh yet, so it is not drawn.
    if (processor.IsSkipping() || processor.pLastPrepared == &entry) return;
    const unsigned i = entry.Index;
    if (i >= GetPairCount() || !Pairs[i].pMesh) return;
    // The list reads the matrix handles in place: it starts at the run's first pair and steps by
    // the size of a whole pair. Pairs must therefore not be inserted or removed while the HAL uses
    // it.
    const StridedMatrixList list{&Pairs[i].M, GetRunLength(i), unsigned(sizeof(MeshPair))};
    processor.GetHAL()->DrawProcessedComplexMeshes(Pairs[i].pMesh.GetPtr(), list);
}

// --- Matrix-list groups ---

template <class Item, uint32_t ItemCode>
bool MatrixListGroup<Item, ItemCode>::InsertEntry(HAL* hal, unsigned index, RenderEntry* entry)
{
    if (!DrawGroup::InsertEntry(hal, index, entry)) return false;
    // ItemCode lets the owner tell which of its matrices this item needs; an entry without an
    // owner gets a null handle.
    const HMatrix m = entry->pOwner ? entry->pOwner->GetItemMatrix(ItemCode) : HMatrix();
    if (!pItem->InsertMatrix(index, m))
    {
        // The item holds no matrix for this entry, so only the entry list is put back.
        ArrayRemoveRange(Entries, index, 1);
        return false;
    }
    return true;
}

template <class Item, uint32_t ItemCode>
void MatrixListGroup<Item, ItemCode>::RemoveEntries(unsigned index, unsigned count, unsigned sizeBefore)
{
    pItem->RemoveMatrices(index, count);
    DrawGroup::RemoveEntries(index, count, sizeBefore);
}

MaskGroup::MaskGroup(HAL*, void* data)
{
    // Any non-zero key data sets the item's flag; MakeMaskKey produces it for index 0 when
    // inverted is asked for.
    pItem.Adopt(new (HeapOf(this)) MaskItem(data != nullptr));
}

BlendGroup::BlendGroup(HAL*, void* mode)
{
    pItem.Adopt(new (HeapOf(this)) BlendItem(uint32_t(reinterpret_cast<uintptr_t>(mode))));
}

FilterGroup::FilterGroup(HAL*, void* filters)
{
    pItem.Adopt(new (HeapOf(this)) FilterItem(static_cast<FilterSet*>(filters)));
}

// --- User data ---

void UserDataItem::Execute(RenderQueueEntry&, RenderQueueProcessor& processor)
{
    if (processor.IsSkipping()) return;
    // The object alone decides between push and pop. End keys carry null and pop, so a begin key
    // needs a non-null object to keep the two balanced.
    if (pObject)
        processor.GetHAL()->PushUserData(pObject.GetPtr());
    else
        processor.GetHAL()->PopUserData();
}

UserDataGroup::UserDataGroup(HAL*, void* object)
{
    pItem.Adopt(new (HeapOf(this)) UserDataItem(static_cast<CountedState*>(object)));
}

} // namespace Lodestone::Render
