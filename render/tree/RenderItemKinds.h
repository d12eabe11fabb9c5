#pragma once
// The kinds of render items and the draw groups they make.
//
// Every kind is a static object: primitives of one fill (two kind objects, equal but distinct, so the
// tree cache can keep two families apart), mesh pairs (two as well), and begin/end pairs for masks,
// blend modes, filters, the 3-D view and projection matrices and user data. The tree cache builds
// the keys with the Make...Key functions below. A kind gives each entry, once, a group of its own
// class that holds the render-queue item the HAL draws, and later draws that group:
//
//   kind                 group            holds                                  draws
//   1 primitive          PrimitiveGroup   a Primitive on the fill                the primitive
//   2 mesh pairs         MeshPairGroup    (matrix handle, complex mesh) pairs    runs of one mesh
//   4 mask begin         MaskGroup        a MaskItem with the nodes' handles     PushMask_BeginSubmit
//   5 mask end           none             -                                      EndMaskSubmit/PopMask
//   6, 7 blend           BlendGroup       a BlendItem with the nodes' handles    Push/PopBlendMode
//   8, 9 filters         FilterGroup      a FilterItem with the nodes' handles   Push/PopFilters
//   10, 11 view matrix   ViewMatrixGroup  the 3x4 matrix                         Push/PopViewMatrix3D
//   12, 13 projection    ProjectionGroup  the 4x4 matrix                         Push/PopProjectionMatrix3D
//   14, 15 user data     UserDataGroup    a UserDataItem with the object         Push/PopUserData
//
// Threading: the render thread only. Errors: a group that cannot make its item is not attached.
#include "render/DrawGroup.h"
#include "render/HAL.h"
#include "render/Mesh.h"
#include "render/Primitive.h"
#include "render/tree/RenderQueueProcessor.h"
#include "render/tree/States.h"

#include <cstdint>

namespace Lodestone::Render
{

class FilterSet;

enum RenderItemType : uint32_t
{
    RenderItem_Primitive = 1,
    RenderItem_MeshPairs = 2,
    RenderItem_MaskBegin = 4,
    RenderItem_MaskEnd = 5,
    RenderItem_BlendBegin = 6,
    RenderItem_BlendEnd = 7,
    RenderItem_FilterBegin = 8,
    RenderItem_FilterEnd = 9,
    RenderItem_ViewMatrixBegin = 10,
    RenderItem_ViewMatrixEnd = 11,
    RenderItem_ProjectionBegin = 12,
    RenderItem_ProjectionEnd = 13,
    RenderItem_UserDataBegin = 14,
    RenderItem_UserDataEnd = 15,
};

// Mask item data: the index (0 begin, 1 end of the mask's shapes, 2 end of the masked content), plus
// this for an inverted mask.
inline constexpr uintptr_t MaskData_Inverted = 0x80;
// Blend ends: 20 after a plain mode, 21 after a mode drawn through its own layer.
inline constexpr uint32_t BlendEnd_Plain = 20;
inline constexpr uint32_t BlendEnd_Layer = 21;

struct RenderItemKindTable
{
    const RenderItemKind* Primitive[2];
    const RenderItemKind* MeshPairs[2];
    const RenderItemKind* MaskBegin;
    const RenderItemKind* MaskEnd;
    const RenderItemKind* BlendBegin;
    const RenderItemKind* BlendBeginLayer;
    const RenderItemKind* BlendEnd;
    const RenderItemKind* FilterBegin;
    const RenderItemKind* FilterEnd;
    const RenderItemKind* ViewMatrixBegin;
    const RenderItemKind* ViewMatrixEnd;
    const RenderItemKind* ProjectionBegin;
    const RenderItemKind* ProjectionEnd;
    const RenderItemKind* UserDataBegin;
    const RenderItemKind* UserDataEnd;
};
const RenderItemKindTable& GetRenderItemKinds();

// Keys as the tree cache builds them. "type" is the begin type for a begin, anything else for an end.
RenderKey MakePrimitiveKey(PrimitiveFill* fill, bool second = false);
RenderKey MakeMeshPairKey(MeshProvider* provider, bool second = false);
RenderKey MakeMaskKey(unsigned index, bool inverted);
RenderKey MakeBlendKey(uint32_t type, uint32_t mode);
RenderKey MakeFilterKey(uint32_t type, FilterSet* filters);
RenderKey MakeViewMatrixKey(uint32_t type, const ViewMatrix3DState* state);
RenderKey MakeProjectionKey(uint32_t type, const ProjectionMatrix3DState* state);
RenderKey MakeUserDataKey(uint32_t type, CountedState* object);

// The mask end's queue item: EndMaskSubmit for data 1, PopMask for data 2, nothing for other data or
// while the processor skips.
RenderQueueItem::Interface* GetMaskEndItem();

// --- Groups ---

class PrimitiveGroup final : public DrawGroup
{
public:
    PrimitiveGroup(HAL* hal, void* fill);
    bool InsertEntry(HAL* hal, unsigned index, RenderEntry* entry) override;
    void RemoveEntries(unsigned index, unsigned count, unsigned sizeBefore) override;
    void UpdateValue(HAL* hal, RenderEntry* entry) override;
    RenderQueueItem GetQueueItem() override { return {pPrimitive.GetPtr(), pPrimitive.GetPtr()}; }
    bool IsValid() const override { return pPrimitive.GetPtr() != nullptr; }
    Primitive* GetPrimitive() const { return pPrimitive.GetPtr(); }

private:
    Ptr<Primitive> pPrimitive;
};

class MeshPairGroup final : public DrawGroup, public RenderQueueItem::Interface
{
public:
    struct MeshPair
    {
        HMatrix M;
        Ptr<ComplexMesh> pMesh;
    };
    static_assert(sizeof(MeshPair) == 16);

    MeshPairGroup(HAL* hal, void* provider);
    bool InsertEntry(HAL* hal, unsigned index, RenderEntry* entry) override;
    void RemoveEntries(unsigned index, unsigned count, unsigned sizeBefore) override;
    void UpdateValue(HAL* hal, RenderEntry* entry) override;
    RenderQueueItem GetQueueItem() override { return {this, this}; }

    // The queue item: the run of pairs from the entry's index drawn as one strided list.
    unsigned Prepare(RenderQueueEntry& entry, RenderQueueProcessor& processor, unsigned flags) override;
    void Execute(RenderQueueEntry& entry, RenderQueueProcessor& processor) override;

    unsigned GetPairCount() const { return unsigned(Pairs.GetSize()); }
    const MeshPair& GetPair(unsigned i) const { return Pairs[i]; }
    // Pairs from i on that hold pair i's mesh.
    unsigned GetRunLength(unsigned i) const;
    // The pair array's own edits.
    [[nodiscard]] bool InsertPair(unsigned index, const HMatrix& m, ComplexMesh* mesh);
    void RemovePairs(unsigned index, unsigned count);

private:
    ArrayLH<MeshPair> Pairs;
};

// Mask, blend and filter groups: a counted matrix-list item that receives, per entry, the handle of
// the entry's node item of the group's code.
template <class Item, uint32_t ItemCode>
class MatrixListGroup : public DrawGroup
{
public:
    bool InsertEntry(HAL* hal, unsigned index, RenderEntry* entry) override;
    void RemoveEntries(unsigned index, unsigned count, unsigned sizeBefore) override;
    RenderQueueItem GetQueueItem() override { return {pItem.GetPtr(), pItem.GetPtr()}; }
    bool IsValid() const override { return pItem.GetPtr() != nullptr; }
    Item* GetItem() const { return pItem.GetPtr(); }

protected:
    Ptr<Item> pItem;
};

class MaskGroup final : public MatrixListGroup<MaskItem, 4>
{
public:
    MaskGroup(HAL* hal, void* data);
};

class BlendGroup final : public MatrixListGroup<BlendItem, 1>
{
public:
    BlendGroup(HAL* hal, void* mode);
};

class FilterGroup final : public MatrixListGroup<FilterItem, 3>
{
public:
    FilterGroup(HAL* hal, void* filters);
};

// View-matrix and projection groups: the state's matrix, copied (the state is not held), pushed on
// the HAL's stack by a begin and popped by an end (which holds none).
template <class Matrix, class StateType, void (HAL::*Push)(const Matrix&), void (HAL::*Pop)()>
class MatrixStateGroup final : public DrawGroup, public RenderQueueItem::Interface
{
public:
    MatrixStateGroup(HAL*, void* state) : HasMatrix(state != nullptr)
    {
        if (state) M = static_cast<const StateType*>(state)->M;
    }
    RenderQueueItem GetQueueItem() override { return {this, this}; }
    void Execute(RenderQueueEntry&, RenderQueueProcessor& processor) override
    {
        if (processor.IsSkipping()) return;
        if (HasMatrix)
            (processor.GetHAL()->*Push)(M);
        else
            (processor.GetHAL()->*Pop)();
    }

    Matrix M;
    bool HasMatrix;
};

using ViewMatrixGroup =
    MatrixStateGroup<Matrix3x4, ViewMatrix3DState, &HAL::PushViewMatrix3D, &HAL::PopViewMatrix3D>;
using ProjectionGroup = MatrixStateGroup<Matrix4x4, ProjectionMatrix3DState, &HAL::PushProjectionMatrix3D,
                                         &HAL::PopProjectionMatrix3D>;

// The counted item of user data: pushes its object, or pops when it holds none.
class UserDataItem final : public RefCountBase<UserDataItem, Stat_Render_TreeCache>,
                           public RenderQueueItem::Interface
{
public:
    explicit UserDataItem(CountedState* object) : pObject(object) {}
    void Execute(RenderQueueEntry& entry, RenderQueueProcessor& processor) override;
    CountedState* GetObject() const { return pObject.GetPtr(); }

private:
    Ptr<CountedState> pObject;
};

class UserDataGroup final : public DrawGroup
{
public:
    UserDataGroup(HAL* hal, void* object);
    RenderQueueItem GetQueueItem() override { return {pItem.GetPtr(), pItem.GetPtr()}; }
    bool IsValid() const override { return pItem.GetPtr() != nullptr; }

private:
    Ptr<UserDataItem> pItem;
};

} // namespace Lodestone::Render
