/*
 * Keeps a tree node's render states as a chain of effects, each of which puts its own entries
 * around the range the node draws. UpdateChain merges the chain with a fixed table of states,
 * creating, refreshing or deleting one effect per state type. WrapChain then folds the node's
 * range through the chain from the innermost effect outwards, each taking the range its successor
 * left. Blend and filter effects also hold a matrix handle, in which UpdateLayerMatrix records
 * where a layer was made, to decide whether it can be moved instead of drawn again.
 */
#include "render/treecache/NodeEffect.h"

#include "render/Filters.h"
#include "render/HAL.h"
#include "render/tree/RenderItemKinds.h"
#include "render/treecache/TreeCacheNode.h"

#include <cmath>
#include <cstring>

namespace Lodestone::Render
{

namespace
{

// One absolute tolerance serves positions, radians and lengths alike: an angle that moves by
// 0.00005 counts as unchanged, one that moves by 0.001 does not.
constexpr float LayerTolerance = 1e-4f;

bool Differs(float a, float b)
{
    return std::fabs(a - b) > LayerTolerance;
}
bool TranslationDiffers(const Matrix2x4& a, const Matrix2x4& b)
{
    return Differs(a.M[0][3], b.M[0][3]) || Differs(a.M[1][3], b.M[1][3]);
}
// Reads the angle off the first column alone, so a mirrored or skewed second column does not show
// here.
bool RotationDiffers(const Matrix2x4& a, const Matrix2x4& b)
{
    return Differs(std::atan2(a.M[1][0], a.M[0][0]), std::atan2(b.M[1][0], b.M[0][0]));
}
bool ScaleDiffers(const Matrix2x4& a, const Matrix2x4& b)
{
    auto length = [](float x, float y) { return std::sqrt(x * x + y * y); };
    return Differs(length(a.M[0][0], a.M[1][0]), length(b.M[0][0], b.M[1][0])) ||
           Differs(length(a.M[0][1], a.M[1][1]), length(b.M[0][1], b.M[1][1]));
}

bool AllZero(const Matrix2x4& m)
{
    for (const auto& row : m.M)
        for (float v : row)
            if (v != 0.0f) return false;
    return true;
}

// A default Matrix2x4 is the identity, so the zeros that mark a handle without a layer have to be
// written by hand.
Matrix2x4 ZeroMatrix()
{
    Matrix2x4 m;
    std::memset(&m.M, 0, sizeof m.M);
    return m;
}

uint32_t ModeOf(const State* s)
{
    return s ? uint32_t(s->Data) : 0;
}

// Gradient glow and bevel filters make their ramps through the fill manager.
void PrepareRamps(HAL* hal, const FilterSet* filters)
{
    if (!filters || !hal) return;
    for (uint32_t i = 0; i < filters->GetFilterCount(); ++i)
    {
        Filter* f = filters->GetFilter(i);
        const uint32_t type = f ? f->GetFilterType() : 0;
        if (type == Filter_GradientGlow || type == Filter_GradientBevel)
            static_cast<GradientFilter*>(f)->PrepareGradientImage(hal->GetPrimitiveFillManager());
    }
}

MemoryHeap* HeapOf(const TreeCacheNode* node)
{
    MemoryHeap* heap = Memory::GetAllocHeap(node);
    return heap ? heap : Memory::GetGlobalHeap();
}

// The effect area of a layer: the identity over nothing when the node has none.
void LayerArea(const TreeCacheNode* node, Matrix2x4* area)
{
    Matrix3x4 world;
    Matrix4x4 viewProj;
    node->GetWorldMatrix3D(&world, &viewProj);
    RectF r;
    if (node->CalcEffectArea(&r, area, world, viewProj, nullptr) == 0) *area = Matrix2x4();
}

HMatrix LayerHandle(HAL* hal, const Matrix2x4& area, const Cxform& cx)
{
    return hal->GetMatrixPool()->CreateMatrix(area, cx, cx.IsIdentity() ? 0u : unsigned(HMatrix_Cxform));
}

// A mode that draws through a layer starts its children from their own colour transforms, so the
// layer itself has to carry the product of the node and its ancestors; a plain mode keeps the
// node's own transform. A null handle gives up before an effect is allocated, and UpdateChain then
// notes the row for a retry.
NodeEffect* MakeBlend(HAL* hal, TreeCacheNode* node, const State* s)
{
    const uint32_t mode = ModeOf(s);
    Matrix2x4 area;
    LayerArea(node, &area);
    Cxform cx = node->GetNodeData()->Cx;
    if (GetBlendModeFlags(mode)) node->GetComputedCxform(&cx);
    HMatrix m = LayerHandle(hal, area, cx);
    if (m.IsNull()) return nullptr;
    return new (HeapOf(node)) NodeBlendEffect(node, mode, m);
}

NodeEffect* MakeFilter(HAL* hal, TreeCacheNode* node, const State* s)
{
    Matrix2x4 area;
    LayerArea(node, &area);
    Cxform cx;
    node->GetComputedCxform(&cx);
    HMatrix m = LayerHandle(hal, area, cx);
    if (m.IsNull()) return nullptr;
    auto* filters = s->GetData<FilterSet>();
    auto* e = new (HeapOf(node)) NodeFilterEffect(node, filters, m);
    if (e) PrepareRamps(hal, filters);
    return e;
}

// Whatever the area result, an effect is made: with 0 the handle holds the default matrix, and
// WrapRange leaves the mask's entries out until an Update stores another result.
NodeEffect* MakeMask(HAL* hal, TreeCacheNode* node, const State*)
{
    const bool inverted = (node->GetNodeData()->Flags & NodeFlag_InvertedMask) != 0;
    Matrix3x4 world;
    Matrix4x4 viewProj;
    node->GetWorldMatrix3D(&world, &viewProj);
    RectF bounds;
    Matrix2x4 area;
    const int result = node->CalcMaskArea(&bounds, &area, world, viewProj, inverted);
    HMatrix m = hal->GetMatrixPool()->CreateMatrix(area);
    if (m.IsNull()) return nullptr;
    return new (HeapOf(node)) NodeMaskEffect(node, inverted, result, m);
}

NodeEffect* MakeStateEffect(HAL*, TreeCacheNode* node, const State* s)
{
    return new (HeapOf(node)) NodeStateEffect(node, s->GetType(), s);
}

struct EffectRow
{
    StateType Type;
    uint32_t UpdateFlag;
    NodeEffect* (*Make)(HAL*, TreeCacheNode*, const State*);
};

// The row order is the chain order, outermost first. UpdateChain walks table and chain side by
// side once, so a new row must go where its effect is to nest, and no type may appear twice.
constexpr EffectRow EffectTable[] = {
    {State_BlendMode, Update_BlendEffect, MakeBlend},
    {State_Filters, Update_FilterEffect, MakeFilter},
    {State_MaskNode, Update_MaskEffect, MakeMask},
    {State_ViewMatrix3D, Update_ViewEffect, MakeStateEffect},
    {State_ProjectionMatrix3D, Update_ProjectionEffect, MakeStateEffect},
    {State_UserData, Update_OptionsEffect, MakeStateEffect},
};

} // namespace

bool DisablesBatching(const State* options)
{
    const auto* o = options ? options->GetData<UserDataState>() : nullptr;
    return o && (o->Flags & UserDataState::Data_Batching) && o->BatchingDisabled;
}

// ---- Chain

void* NodeEffect::operator new(std::size_t size, MemoryHeap* heap) noexcept
{
    AllocInfo info(Stat_Render_TreeCache);
    return heap->Alloc(size, &info);
}

void NodeEffect::operator delete(void* p) noexcept
{
    Memory::Free(p);
}

void NodeEffect::operator delete(void* p, MemoryHeap*) noexcept
{
    Memory::Free(p);
}

// Merges the table with the chain, which is kept in table order: link points at the slot where the
// current row's effect sits or would be inserted. With a chain of blend and mask and a new filter
// set, the blend row steps past the blend, the filter row finds the mask in the slot and inserts
// before it, and the mask row then meets the mask.
bool NodeEffect::UpdateChain(NodeEffect** head, HAL* hal, TreeCacheNode* node, uint32_t updateFlags,
                             uint32_t* retry)
{
    const TreeNode::NodeData* d = node->pNode ? node->GetNodeData() : nullptr;
    if (!d || (!*head && d->States.IsEmpty())) return false;
    bool changed = false;
    NodeEffect** link = head;
    for (const EffectRow& row : EffectTable)
    {
        NodeEffect* cur = *link;
        const bool asked = (updateFlags & row.UpdateFlag) != 0;
        if (cur && cur->GetType() == row.Type)
        {
            if (asked)
            {
                const State* s = d->States.GetState(row.Type);
                if (!s)
                {
                    *link = cur->pNext;
                    // The slot already holds the successor, so link stays where it is and the next
                    // row is compared with that effect.
                    delete cur;
                    changed = true;
                    continue;
                }
                changed |= cur->Update(hal, s);
            }
            link = &cur->pNext;
            continue;
        }
        // A row that was not asked for makes nothing even if the state is there; the effect
        // appears once its update flag arrives.
        const State* s = asked ? d->States.GetState(row.Type) : nullptr;
        if (!s) continue;
        if (NodeEffect* e = row.Make(hal, node, s))
        {
            e->pNext = cur;
            *link = e;
            link = &e->pNext;
        }
        else if (retry)
            *retry |= row.UpdateFlag;
    }
    // Reports refreshed and deleted effects; a newly created one does not count.
    return changed;
}

void NodeEffect::WrapChain(NodeEffect* effect, RenderEntryRange* r, const RenderEntryRange* maskRange)
{
    // At most six effects: the recursion is bounded.
    if (!effect) return;
    WrapChain(effect->pNext, r, maskRange);
    effect->WrapRange(r, maskRange);
}

void NodeEffect::DestroyChain(NodeEffect* head)
{
    while (head)
    {
        NodeEffect* next = head->pNext;
        delete head;
        head = next;
    }
}

void NodeEffect::SetKey(RenderEntry* e, const RenderKey& key)
{
    // The root skips preparing its entries while PrepareSettled is set; a new key makes that
    // result stale.
    if (e->pOwner && e->pOwner->pRoot) e->pOwner->pRoot->PrepareSettled = 0;
    e->LeaveBatch();
    // The copy references the new data before the assignment lets the old go.
    e->Key = key;
}

// Links begin, the entries of r and end, then makes r the longer range: 5 entries become 7. An
// empty r has no first entry to follow, so begin leads straight to end.
void NodeEffect::WrapBetween(RenderEntry* begin, RenderEntry* end, RenderEntryRange* r)
{
    const uint32_t count = r->GetCount();
    if (count)
    {
        begin->pNext = r->pFirst;
        r->pLast->pNext = end;
    }
    else
        begin->pNext = end;
    begin->pChain = end->pChain = nullptr;
    begin->ChainHeight = end->ChainHeight = 0;
    RangeCount = count + 2;
    *r = RenderEntryRange{begin, end, RangeCount, r->Word};
}

// ---- Cached layers

NodeCachedEffect::NodeCachedEffect(const HMatrix& m) : M(m)
{
    // All zeros in texture matrix 1 say that no layer was made yet; UpdateLayerMatrix looks for
    // exactly that before it compares the recorded matrices.
    M.SetTextureMatrix(ZeroMatrix(), 1);
    const Matrix2x4 main = M.GetMatrix2D();
    M.SetUserData(&main.M, sizeof main.M);
}

// Compares the node's world matrix with the one recorded when the layer was made, and the area
// with the matrix the layer is drawn with, and lets the effect judge the kinds of change. If it
// accepts them the layer is shifted: made with the node at x 100 and now at x 130, it goes back by
// 100 and forward by 130, 30 in all. Otherwise the new matrices are recorded and the caller has to
// draw the layer again.
bool NodeCachedEffect::UpdateLayerMatrix(const Matrix2x4& area, const Matrix2x4& world, bool force)
{
    const bool madeLayer = (M.GetFormat() & HMatrix_Texture1) && !AllZero(M.GetTextureMatrix(1));
    if (!force && madeLayer)
    {
        const Matrix2x4 b = M.GetTextureMatrix(1);
        const Matrix2x4 main = M.GetMatrix2D();
        const bool t = TranslationDiffers(b, world) || TranslationDiffers(main, area);
        const bool r = RotationDiffers(b, world) || RotationDiffers(main, area);
        const bool s = ScaleDiffers(b, world) || ScaleDiffers(main, area);
        if (CanReuseCache(t, r, s))
        {
            // The layer made at the user element's area, moved by what the node moved since.
            Matrix2x4 m = M.GetTextureMatrix(2);
            Matrix2x4 inverse;
            inverse.SetInverse(b);
            m.Append(inverse);
            m.Append(world);
            M.SetMatrix2D(m);
            M.SetTextureMatrix(area, 0);
            return false;
        }
    }
    M.SetTextureMatrix(world, 1);
    M.SetUserData(&area.M, sizeof area.M);
    M.SetMatrix2D(area);
    M.SetTextureMatrix(area, 0);
    return true;
}

// ---- Blend

NodeBlendEffect::NodeBlendEffect(TreeCacheNode* owner, uint32_t mode, const HMatrix& m)
    : NodeCachedEffect(m), Begin(MakeBlendKey(RenderItem_BlendBegin, mode), owner),
      End(MakeBlendKey(RenderItem_BlendEnd, GetBlendModeFlags(mode) ? BlendEnd_Layer : BlendEnd_Plain), owner)
{
}

bool NodeBlendEffect::Update(HAL*, const State* state)
{
    const uint32_t mode = ModeOf(state);
    SetKey(&Begin, MakeBlendKey(RenderItem_BlendBegin, mode));
    SetKey(&End,
           MakeBlendKey(RenderItem_BlendEnd, GetBlendModeFlags(mode) ? BlendEnd_Layer : BlendEnd_Plain));
    return true;
}

void NodeBlendEffect::WrapRange(RenderEntryRange* r, const RenderEntryRange*)
{
    WrapBetween(&Begin, &End, r);
}

void NodeBlendEffect::GetRange(RenderEntryRange* out) const
{
    *out = RenderEntryRange{const_cast<RenderEntry*>(&Begin), const_cast<RenderEntry*>(&End), RangeCount, 0};
}

// ---- Filters

NodeFilterEffect::NodeFilterEffect(TreeCacheNode* owner, FilterSet* filters, const HMatrix& m)
    : NodeCachedEffect(m), Begin(MakeFilterKey(RenderItem_FilterBegin, filters), owner),
      End(MakeFilterKey(RenderItem_FilterEnd, nullptr), owner)
{
}

// Without a state the old keys stay and no change is reported. The ramps are prepared again
// because the state may name another filter set.
bool NodeFilterEffect::Update(HAL* hal, const State* state)
{
    if (!state) return false;
    auto* filters = state->GetData<FilterSet>();
    SetKey(&Begin, MakeFilterKey(RenderItem_FilterBegin, filters));
    SetKey(&End, MakeFilterKey(RenderItem_FilterEnd, nullptr));
    PrepareRamps(hal, filters);
    return true;
}

// The set is read back from the begin key, which is what the entry draws with; without a set the
// layer cannot be reused.
bool NodeFilterEffect::CanReuseCache(bool translation, bool rotation, bool scale) const
{
    const auto* filters = static_cast<const FilterSet*>(Begin.Key.GetData());
    return filters && filters->AcceptsChange(translation, rotation, scale);
}

// Only a set that asks for a cached layer adds entries. Otherwise the two pNext fields serve as
// storage: Begin keeps the first and End the last entry of the content, and neither is linked into
// the list.
void NodeFilterEffect::WrapRange(RenderEntryRange* r, const RenderEntryRange*)
{
    const auto* filters = static_cast<const FilterSet*>(Begin.Key.GetData());
    Active = filters && filters->GetCacheAsBitmap() ? 1 : 0;
    Begin.pNext = r->pFirst;
    if (Active)
    {
        WrapBetween(&Begin, &End, r);
        return;
    }
    // Nothing to add: the ends are remembered for GetRange.
    End.pNext = r->pLast;
    RangeCount = r->GetCount();
    r->Count = RangeCount;
}

void NodeFilterEffect::GetRange(RenderEntryRange* out) const
{
    if (Active)
        *out =
            RenderEntryRange{const_cast<RenderEntry*>(&Begin), const_cast<RenderEntry*>(&End), RangeCount, 0};
    else
        *out = RenderEntryRange{Begin.pNext, End.pNext, RangeCount, 0};
}

// ---- Mask

NodeMaskEffect::NodeMaskEffect(TreeCacheNode* owner, bool inverted, int32_t areaResult,
                               const HMatrix& maskMatrix)
    : Inverted(inverted ? 1 : 0), Begin(MakeMaskKey(0, inverted), owner),
      EndSubmit(MakeMaskKey(1, false), owner), Pop(MakeMaskKey(2, false), owner), AreaResult(areaResult),
      MaskMatrix(maskMatrix)
{
}

// Reports a change only when the begin key was replaced. The area and its result are refreshed on
// each call that finds an owner with data, since they can change while the keys stay.
bool NodeMaskEffect::Update(HAL*, const State*)
{
    TreeCacheNode* owner = GetOwner();
    if (!owner || !owner->GetNodeData()) return false;
    bool replaced = false;
    // An inversion changed since the effect was made re-keys the begin as well.
    const bool inverted = (owner->GetNodeData()->Flags & NodeFlag_InvertedMask) != 0;
    if (Begin.Key.GetType() != RenderItem_MaskBegin || inverted != (Inverted != 0))
    {
        Inverted = inverted ? 1 : 0;
        SetKey(&Begin, MakeMaskKey(0, inverted));
        replaced = true;
    }
    Matrix3x4 world;
    Matrix4x4 viewProj;
    owner->GetWorldMatrix3D(&world, &viewProj);
    RectF bounds;
    Matrix2x4 area;
    AreaResult = owner->CalcMaskArea(&bounds, &area, world, viewProj, Inverted != 0);
    MaskMatrix.SetMatrix2D(area);
    return replaced;
}

// Leaves AreaResult alone, so the difference is reported again until Update stores the new result.
bool NodeMaskEffect::SetMaskMatrix(int32_t areaResult, const Matrix2x4& m)
{
    MaskMatrix.SetMatrix2D(m);
    return areaResult != AreaResult;
}

// Builds begin, mask entries, end of submission, node entries, pop; a mask of 2 entries over
// content of 5 gives 10. With a result of 0, or a missing or empty range, the content passes
// through alone.
void NodeMaskEffect::WrapRange(RenderEntryRange* r, const RenderEntryRange* maskRange)
{
    if (AreaResult != 0 && maskRange && !maskRange->IsEmpty() && !r->IsEmpty())
    {
        Begin.pNext = maskRange->pFirst;
        maskRange->pLast->pNext = &EndSubmit;
        EndSubmit.pNext = r->pFirst;
        r->pLast->pNext = &Pop;
        for (RenderEntry* e : {&Begin, &EndSubmit, &Pop})
            e->pChain = nullptr, e->ChainHeight = 0;
        RangeCount = maskRange->GetCount() + r->GetCount() + 3;
        *r = RenderEntryRange{&Begin, &Pop, RangeCount, r->Word};
        return;
    }
    // A null here is what GetRange tests to recognise the unmasked case; the other two entries
    // keep the ends of the content.
    Begin.pNext = nullptr;
    EndSubmit.pNext = r->pFirst;
    Pop.pNext = r->pLast;
    RangeCount = r->GetCount();
    r->Count = RangeCount;
}

void NodeMaskEffect::GetRange(RenderEntryRange* out) const
{
    if (Begin.pNext)
        *out =
            RenderEntryRange{const_cast<RenderEntry*>(&Begin), const_cast<RenderEntry*>(&Pop), RangeCount, 0};
    else
        *out = RenderEntryRange{EndSubmit.pNext, Pop.pNext, RangeCount, 0};
}

// ---- View matrix, projection, renderer options

NodeStateEffect::NodeStateEffect(TreeCacheNode* owner, uint32_t type, const State* state) : Type(type)
{
    Begin.pOwner = End.pOwner = owner;
    Begin.Key = BeginKey(state);
    End.Key = Type == State_ViewMatrix3D         ? MakeViewMatrixKey(RenderItem_ViewMatrixEnd, nullptr)
              : Type == State_ProjectionMatrix3D ? MakeProjectionKey(RenderItem_ProjectionEnd, nullptr)
                                                 : MakeUserDataKey(RenderItem_UserDataEnd, nullptr);
}

RenderKey NodeStateEffect::BeginKey(const State* state) const
{
    if (Type == State_ViewMatrix3D)
        return MakeViewMatrixKey(RenderItem_ViewMatrixBegin,
                                 state ? state->GetData<ViewMatrix3DState>() : nullptr);
    if (Type == State_ProjectionMatrix3D)
        return MakeProjectionKey(RenderItem_ProjectionBegin,
                                 state ? state->GetData<ProjectionMatrix3DState>() : nullptr);
    return MakeUserDataKey(RenderItem_UserDataBegin, state ? state->GetData<CountedState>() : nullptr);
}

bool NodeStateEffect::Update(HAL*, const State* state)
{
    SetKey(&Begin, BeginKey(state));
    return true;
}

void NodeStateEffect::WrapRange(RenderEntryRange* r, const RenderEntryRange*)
{
    WrapBetween(&Begin, &End, r);
}

void NodeStateEffect::GetRange(RenderEntryRange* out) const
{
    *out = RenderEntryRange{const_cast<RenderEntry*>(&Begin), const_cast<RenderEntry*>(&End), RangeCount, 0};
}

} // namespace Lodestone::Render
