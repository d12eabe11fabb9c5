/*
 * Turns a shape of the display tree into nodes of the render cache: one mesh node for a
 * single-layer shape, otherwise a group holding a mesh child for each layer that could be created.
 * A mesh node carries a batch key, chosen from the layer's fill, and a counted mesh key that it
 * finds or creates with the provider and that may already hold a mesh. Changed flags or content
 * rebuild the batch key, which drops the mesh; GetMesh makes the next one on demand, and
 * UpdateTransform exchanges it when matrix or morph ratio leaves the tolerances. Layer children
 * have no tree node of their own and read shape data through their parent, so they must be linked
 * before they are updated.
 */
#include "render/treecache/TreeCacheShape.h"

#include "render/FillData.h"
#include "render/HAL.h"
#include "render/Mesh.h"
#include "render/Scale9Grid.h"
#include "render/ShapeData.h"
#include "render/tree/RenderItemKinds.h"
#include "render/treecache/MeshKey.h"

#include <cmath>

namespace Lodestone::Render
{

namespace
{

using NodeData = TreeNode::NodeData;

// Allocates beside the owner, in the heap the owner came from; a null owner or an unknown heap
// falls back to the global one.
MemoryHeap* HeapOf(const void* owner)
{
    MemoryHeap* heap = owner ? Memory::GetAllocHeap(owner) : nullptr;
    return heap ? heap : Memory::GetGlobalHeap();
}

TreeCacheNode* CacheOf(const TreeNode* node)
{
    void* c = node ? node->GetRenderCache() : nullptr;
    // The slot can hold the RenderCacheDestroyed marker instead of a pointer, so both null and the
    // marker must read as no cache.
    return c && reinterpret_cast<uintptr_t>(c) != ContextImpl::RenderCacheDestroyed
               ? static_cast<TreeCacheNode*>(c)
               : nullptr;
}

bool HasScale9(const NodeData* d)
{
    return d && d->States.GetState(State_Scale9) != nullptr;
}

// The edge anti-aliasing mode of a node under parentFlags (null: no parent).
uint16_t ResolveEdgeAA(const uint16_t* parentFlags, const NodeData* d)
{
    const uint16_t own = d ? uint16_t(d->Flags & NodeFlag_EdgeAAMask) : 0;
    // Without a parent the node's own mode counts, and 4 stands in when it has none.
    if (!parentFlags) return own ? own : 4;
    const uint16_t parent = *parentFlags & CacheFlag_EdgeAAMask;
    // A parent with all mask bits set overrides the node. Otherwise the node's own mode wins, and
    // a node without one (0) inherits the parent's.
    return parent == CacheFlag_EdgeAAMask ? uint16_t(CacheFlag_EdgeAAMask) : own ? own : parent;
}

uint16_t ResolveEdgeAA(const TreeCacheNode* n, const NodeData* d)
{
    const uint16_t parentFlags = n->pParent ? n->pParent->Flags : 0;
    return ResolveEdgeAA(n->pParent ? &parentFlags : nullptr, d);
}

const TreeShape::NodeData* ShapeData(const NodeData* d)
{
    return d && d->Type == NodeType_Shape ? static_cast<const TreeShape::NodeData*>(d) : nullptr;
}

// Half away from zero.
float SnapToPixel(float t)
{
    return t >= 0.0f ? std::floor(t + 0.5f) : std::floor(t - 0.5f);
}

// The scale a 2x4 matrix gives the unit diagonal.
float DiagonalScale(const Matrix2x4& m)
{
    // The vector (k, k) has length 1, so the length of its image is the scale. Scales of 2 and 4
    // on the axes give components 1.414 and 2.828, hence about 3.16; a uniform scale or a rotation
    // comes out exact up to rounding.
    constexpr float k = 0.70710677f;
    const float a = k * m.M[1][0] + k * m.M[1][1], b = k * m.M[0][1] + k * m.M[0][0];
    return std::sqrt(a * a + b * b);
}

} // namespace

// Being part of a mask rules out edge anti-aliasing, and otherwise mode 4 alone turns it on. The
// Scale9 bit is added on top of either result.
unsigned GetShapeMeshGenFlags(uint16_t flags)
{
    unsigned g = 0;
    if (flags & CacheFlag_PartOfMask)
        g = MeshFlag_Mask;
    else if ((flags & CacheFlag_EdgeAAMask) == 4)
        g = MeshFlag_EdgeAA;
    if (flags & CacheFlag_Scale9) g |= 8;
    return g;
}

// ---- Mesh node

TreeCacheShapeMesh::TreeCacheShapeMesh(TreeNode* node, const RenderKey& key, uint16_t flags, unsigned layer)
    : TreeCacheMeshBase(node, key, flags), Layer(layer)
{
}

TreeCacheShapeMesh::~TreeCacheShapeMesh()
{
    pFillImage.Clear();
    ReleaseMesh();
}

// The key is built before the node exists, so the search for a 3D ancestor starts at the parent
// and the fill image waits in a local. Returns null when the node cannot be allocated.
TreeCacheShapeMesh* TreeCacheShapeMesh::Create(HAL* hal, TreeCacheNode* parent, MeshProvider* provider,
                                               unsigned layer, uint16_t flags, TreeNode* node,
                                               float morphRatio)
{
    RenderKey key;
    Ptr<Image> image;
    BuildBatchKey(&key, hal, parent, provider, layer, flags, &image, morphRatio);
    auto* n = new (HeapOf(parent)) TreeCacheShapeMesh(node, key, flags, layer);
    if (!n) return nullptr;
    // Must agree with the key's type, since UpdateMesh decides by it between a ComplexMesh and a
    // plain Mesh.
    n->Complex = key.GetType() == RenderItem_MeshPairs;
    n->pFillImage = image;
    return n;
}

void TreeCacheShapeMesh::BuildBatchKey(RenderKey* out, HAL* hal, const TreeCacheNode* start,
                                       MeshProvider* provider, unsigned layer, uint16_t flags,
                                       Ptr<Image>* fillImage, float morphRatio)
{
    const unsigned g = GetShapeMeshGenFlags(flags);
    bool is3D = (flags & CacheFlag_3D) != 0;
    // One 3D ancestor is enough to make the key 3D, however far up it sits.
    for (const TreeCacheNode* n = start; n && !is3D; n = n->pParent)
        is3D = (n->Flags & CacheFlag_3D) != 0;
    // Several fills in one layer need a key made from the provider. A single fill gets a primitive
    // key, which is built with a null fill when hal or provider is missing.
    if (provider && provider->GetFillCount(layer, g) > 1)
    {
        *out = MakeMeshPairKey(provider, is3D);
        return;
    }
    PrimitiveFill* fill = nullptr;
    if (hal && provider)
    {
        FillData description(Fill_VColor);
        provider->GetFillData(&description, layer, 0, g);
        fill = hal->GetPrimitiveFillManager()->CreateFill(description, fillImage, hal->GetTextureManager(),
                                                          morphRatio);
    }
    *out = MakePrimitiveKey(fill, is3D);
    // Drops the reference CreateFill handed over; this must wait until the key has been made from
    // the fill.
    if (fill) fill->Release();
}

// A layer child has no node, so the parent group's data answers for it. Null when neither is there
// or the data is not of the shape type.
MeshProvider* TreeCacheShapeMesh::GetShapeProvider() const
{
    const TreeShape::NodeData* d = ShapeData(pNode     ? GetNodeData()
                                             : pParent ? pParent->GetNodeData()
                                                       : nullptr);
    return d ? d->pProvider.GetPtr() : nullptr;
}

float TreeCacheShapeMesh::GetMorphRatio() const
{
    const TreeShape::NodeData* d = ShapeData(pNode     ? GetNodeData()
                                             : pParent ? pParent->GetNodeData()
                                                       : nullptr);
    return d ? d->ShapeParam : 0.0f;
}

// Takes over the key, leaving the caller's copy spent. The entry leaves its batch while it still
// has the old key, and the mesh goes because its kind follows Complex, which may just have
// changed. Until a new mesh is made, pMeshKey is null.
void TreeCacheShapeMesh::AdoptKey(RenderKey&& key)
{
    if (pRoot) pRoot->PrepareSettled = 0;
    Entry.LeaveBatch();
    Entry.Key = static_cast<RenderKey&&>(key);
    Complex = Entry.Key.GetType() == RenderItem_MeshPairs;
    ReleaseMesh();
}

// Adopts the new key without comparing, so the mesh is dropped even if the key comes out equal.
// RefreshBatchKey is the variant that keeps the mesh in that case.
void TreeCacheShapeMesh::RebuildBatchKey(HAL* hal)
{
    RenderKey key;
    BuildBatchKey(&key, hal, this, GetShapeProvider(), Layer, Flags, &pFillImage, GetMorphRatio());
    AdoptKey(static_cast<RenderKey&&>(key));
    // Queued by depth: this may run inside the root's pass.
    if (pRoot && pParent) pParent->Queue(Update_Range | Update_Matrix, true);
}

void TreeCacheShapeMesh::RefreshBatchKey(HAL* hal)
{
    RenderKey key;
    BuildBatchKey(&key, hal, this, GetShapeProvider(), Layer, Flags, &pFillImage, GetMorphRatio());
    if (key == Entry.Key)
    {
        // BuildBatchKey was given pFillImage to fill again even though the key is equal, so the
        // fill matrix is computed anew while the mesh stays.
        if (pMeshKey) UpdateFillMatrix(hal);
        return;
    }
    AdoptKey(static_cast<RenderKey&&>(key));
    if (pRoot && pParent) pParent->Queue(Update_Range | Update_Matrix, false);
}

// pMeshKey is a raw pointer that owns one reference. Setting it to null makes a second call
// harmless.
void TreeCacheShapeMesh::ReleaseMesh()
{
    if (!pMeshKey) return;
    pMeshKey->Release();
    pMeshKey = nullptr;
}

void TreeCacheShapeMesh::SetFlags(HAL* hal, uint16_t flags)
{
    // Equal flags must stop here: going on would drop the mesh and take the entry out of its batch
    // for nothing.
    if (flags == Flags) return;
    // Stored before the rebuild, because BuildBatchKey is handed Flags.
    Flags = flags;
    RebuildBatchKey(hal);
}

void TreeCacheShapeMesh::UpdateChildSubtree(HAL* hal, const NodeData* data, uint16_t childDepth)
{
    // The mask bit is worked out from nothing, from the parent and from the node being a mask
    // itself. The Scale9 and 3D bits are only added to here.
    uint16_t f = uint16_t(Flags & ~CacheFlag_PartOfMask);
    if (pParent) f |= pParent->Flags & (CacheFlag_PartOfMask | CacheFlag_Scale9);
    if (Flags & CacheFlag_IsMask) f |= CacheFlag_PartOfMask;
    if (data)
    {
        if (HasScale9(data)) f |= CacheFlag_Scale9;
        if (data->Flags & NodeFlag_3D) f |= CacheFlag_3D;
    }
    SetFlags(hal, f);
    // Layer children are updated with null data and so skip this; a mask belongs to a node with
    // data of its own.
    if (data) UpdateMaskCache(hal, data, childDepth, false);
}

void TreeCacheShapeMesh::PropagateMaskFlag(HAL* hal, uint16_t flag)
{
    SetFlags(hal, uint16_t((Flags & ~CacheFlag_PartOfMask) | flag));
}

void TreeCacheShapeMesh::PropagateScale9Flag(HAL* hal, uint16_t flag)
{
    // A grid on the node itself keeps the flag set, whatever the ancestors pass down.
    if (pNode && HasScale9(GetNodeData())) flag = CacheFlag_Scale9;
    SetFlags(hal, uint16_t((Flags & ~CacheFlag_Scale9) | flag));
}

void TreeCacheShapeMesh::PropagateEdgeAAMode(HAL* hal, uint16_t mode)
{
    const NodeData* d = pNode ? GetNodeData() : nullptr;
    // Same precedence as ResolveEdgeAA: the node's own mode replaces the one passed down, unless
    // that one has all mask bits set.
    if (d && mode != CacheFlag_EdgeAAMask && (d->Flags & NodeFlag_EdgeAAMask))
        mode = d->Flags & NodeFlag_EdgeAAMask;
    SetFlags(hal, uint16_t((Flags & ~CacheFlag_EdgeAAMask) | mode));
}

// The flag passed in is not needed, since BuildBatchKey finds the 3D state by walking up the
// parents.
void TreeCacheShapeMesh::Propagate3DFlag(HAL* hal, uint16_t)
{
    RebuildBatchKey(hal);
}

void TreeCacheShapeMesh::HandleChanges(HAL* hal, uint32_t bits)
{
    const NodeData* d = GetNodeData();
    if (bits & Change_EdgeAA) PropagateEdgeAAMode(hal, ResolveEdgeAA(this, d));
    // Another provider: another fill, other meshes.
    if (bits & Change_Content) RebuildBatchKey(hal);
    if ((bits & Change_ShapeParam) && pRoot)
    {
        // The morph ratio is part of the mesh key, so a matrix pass is enough to exchange the
        // mesh. The batch key changes only if the gradients morph too, because then the fill
        // itself depends on the ratio.
        pRoot->AddToUpdate(this, Update_Matrix);
        MeshProvider* provider = GetShapeProvider();
        if (provider && provider->HasMorphGradientFills()) RebuildBatchKey(hal);
    }
}

// Fills key, which must have room for LongValueCount floats, and returns the flags that go with
// it. A Scale9 key uses the long form; fills and strokes use the short one.
unsigned TreeCacheShapeMesh::ComputeMeshKey(MeshProvider* provider, const Matrix2x4& k, unsigned layer,
                                            float* key, Ptr<Scale9MeshInfo>* info, float morphRatio) const
{
    unsigned f = ShapeKey_Fill;
    if (Flags & CacheFlag_Scale9)
    {
        // Up to the grid node: the matrices between it and the mesh make the inner matrix. A walk
        // redirected into a loop gives up at the depth cap.
        Matrix2x4 inner;
        // A layer child has no data to read, so its walk starts at the group.
        const TreeCacheNode* n = pNode ? this : pParent;
        for (uint32_t steps = 0; n && steps <= TreeCacheDepthCap; ++steps)
        {
            const NodeData* d = n->GetNodeData();
            if (!d) break;
            if (const State* grid = d->States.GetState(State_Scale9))
            {
                const State* u = d->States.GetState(State_UnfilteredBounds);
                const RectF bounds = u ? u->GetData<UnfilteredBoundsState>()->Bounds : d->Bounds;
                // The grid node's own matrix is passed separately and is not part of inner, as the
                // loop ends before appending it. If the allocation fails, f stays a plain fill and
                // the scale and rotation key below is used.
                info->Adopt(new (HeapOf(this)) Scale9MeshInfo(grid->GetData<Scale9GridState>()->Rect,
                                                              d->GetMatrix2D(), inner, bounds, k));
                if (*info) f = ShapeKey_Scale9 | ShapeKey_Fill;
                break;
            }
            inner.Append(d->GetMatrix2D());
            const State* redirect = d->States.GetState(State_FormerParent);
            // A node with a recorded former parent continues the walk there, provided that parent
            // still has a cache node; otherwise the walk goes to pParent.
            const TreeCacheNode* next =
                redirect ? CacheOf(static_cast<TreeNode*>(redirect->GetData<ContextImpl::Entry>())) : nullptr;
            n = next ? next : n->pParent;
        }
    }
    bool valid = true;
    if (f & ShapeKey_Scale9)
        (*info)->GetMeshKey(k, morphRatio, key);
    else
    {
        key[0] = key[1] = key[2] = 0.0f;
        valid = Matrix2x4::GetScaleRotationKey(k, key, nullptr);
        StrokeStyleType stroke;
        if (provider && provider->GetLayerStrokeStyle(layer) &&
            provider->GetLayerStroke(layer, 0.0f, &stroke))
        {
            // Replaces the fill flag instead of adding to it. On a stroke key, ShapeKey_Fill then
            // marks pixel hinting, and ShapeKey_ScaledStroke is set only if neither axis forbids
            // scaling.
            f = ShapeKey_Stroke;
            if (stroke.Flags & StrokeFlag_PixelHinting) f |= ShapeKey_Fill;
            if (!(stroke.Flags & (StrokeFlag_NoVScale | StrokeFlag_NoHScale))) f |= ShapeKey_ScaledStroke;
        }
    }
    if (!valid) f |= ShapeKey_Degenerate;
    if (provider && provider->HasMorphGradientFills()) f |= ShapeKey_MorphGradients;
    // The morph ratio takes the last slot of whichever form is in use, so shapes that differ only
    // in their morph get different keys.
    key[(f & ShapeKey_Scale9) ? MeshKey::LongValueCount - 1 : MeshKey::ShortValueCount - 1] = morphRatio;
    return f;
}

// Returns true only when pMeshKey was exchanged. False covers a missing provider, a current key
// that still matches and a failed allocation; the old mesh key is kept in each case. outFlags is
// written even then.
bool TreeCacheShapeMesh::UpdateMesh(HAL* hal, MeshProvider* provider, float morphRatio, const Matrix2x4& k,
                                    unsigned genFlags, unsigned* outFlags)
{
    float key[MeshKey::LongValueCount] = {};
    Ptr<Scale9MeshInfo> info;
    unsigned f = ComputeMeshKey(provider, k, Layer, key, &info, morphRatio);
    if (genFlags & MeshFlag_EdgeAA) f |= ShapeKey_EdgeAA;
    if (genFlags & MeshFlag_Mask) f |= ShapeKey_Mask;
    if (outFlags) *outFlags = f;
    if (!provider) return false;
    const ToleranceParams& tolerances = hal->GetToleranceParams();
    // A match within the tolerances keeps the mesh, so small changes of scale do not generate a
    // new one.
    if (pMeshKey && pMeshKey->Match(Layer, f, key, tolerances)) return false;
    // With a key at hand its key set is searched directly; the first lookup has to go through the
    // provider's handle.
    MeshKey* found = pMeshKey ? pMeshKey->GetKeySet()->FindOrCreateKey(Layer, f, key, tolerances)
                              : MeshKey::FindOrCreate(hal->GetDeferredReleaseList(), provider->GetKeyHandle(),
                                                      provider, Layer, f, key, tolerances);
    if (!found) return false;
    // A key that was found rather than created may already have a mesh, which is then shared
    // instead of built again.
    if (!found->GetMesh())
    {
        Ptr<MeshBase> mesh;
        if (Complex)
            mesh.Adopt(new ComplexMesh(found->GetKeySet(), hal->GetPrimitiveFillManager(), k, morphRatio,
                                       int32_t(Layer), int32_t(genFlags)));
        else
            mesh.Adopt(new Mesh(found->GetKeySet(), k, morphRatio, int32_t(Layer), int32_t(genFlags)));
        if (!mesh)
        {
            found->Release();
            return false;
        }
        if (f & ShapeKey_Scale9) mesh->SetScale9Info(info.GetPtr());
        found->SetMesh(mesh.GetPtr());
    }
    // The old key is let go only after the new one has its mesh, so the failures above leave the
    // node with what it had.
    if (pMeshKey) pMeshKey->Release();
    pMeshKey = found;
    return true;
}

// Reduces a perspective view to a 2x4 matrix that can serve as a mesh key: three corners of the
// shape's bounds are projected to the viewport, and the matrix that maps them there is the result.
void TreeCacheShapeMesh::GetKeyMatrix3D(HAL* hal, Matrix2x4* out, const Matrix4x4& viewProj) const
{
    MeshProvider* provider = GetShapeProvider();
    const RectF b = provider ? provider->GetIdentityBounds() : RectF{};
    Matrix4x4 v;
    v.SetToMultiply(viewProj, M.GetMatrix3D());
    const auto* root = pRoot ? static_cast<const TreeRoot::NodeData*>(pRoot->GetNodeData()) : nullptr;
    const float width = root ? float(root->VP.Width) : 1.0f, height = root ? float(root->VP.Height) : 1.0f;
    float projected[6];
    v.ProjectToViewport(b, width, height, projected);
    const float corners[6] = {b.x1, b.y1, b.x2, b.y1, b.x2, b.y2};
    Matrix2x4::MapParallelogram(out, corners, projected);
    const ToleranceParams& t = hal->GetToleranceParams();
    const Matrix2x4& m = *out;
    // A nearly edge-on shape has almost no area. Scales of 1 and 0.0001 give a determinant of
    // 0.0001; if that is below MinScale3D, a uniform scale of about 0.71 replaces the matrix.
    if (std::fabs(m.M[0][0] * m.M[1][1] - m.M[0][1] * m.M[1][0]) < t.MinScale3D)
    {
        const float s = DiagonalScale(m);
        *out = Matrix2x4::Scaling(s, s);
    }
    if (provider && provider->GetLayerStrokeStyle(Layer))
    {
        // Strokes are keyed by a uniform scale that never falls below MorphTolerance.
        const float s = std::fmax(DiagonalScale(*out), t.MorphTolerance);
        *out = Matrix2x4::Scaling(s, s);
    }
}

void TreeCacheShapeMesh::UpdateFillMatrix(HAL* hal)
{
    DrawGroup* group = Entry.GetGroup();
    MeshBase* mesh = pMeshKey ? pMeshKey->GetMesh() : nullptr;
    MeshProvider* provider = GetShapeProvider();
    // Does nothing until the entry is in a valid group and has a mesh. Layers with several fills
    // are left out as well.
    if (Complex || !group || !group->IsValid() || !mesh || !provider) return;
    MeshRequest request;
    request.Layer = Layer;
    // Matrix and ratio come from the mesh, not from the node: a mesh matched within tolerances may
    // have been generated for slightly different values, and the fill has to fit its vertices.
    request.ViewMatrix = mesh->ViewMatrix;
    request.MorphRatio = mesh->MorphRatio;
    request.pScale9 = mesh->GetScale9Info();
    Matrix2x4 m;
    provider->GetFillMatrix(hal, request, &m, Layer, 0, GetMeshGenFlags());
    M.SetTextureMatrix(m, 0);
}

// Returns the mesh with a reference added for the caller, or null. A node under a root that has
// lost its mesh, for instance through AdoptKey, gets a new one here.
MeshBase* TreeCacheShapeMesh::GetMesh(HAL* hal)
{
    if (pRoot && (!pMeshKey || !pMeshKey->GetMesh()))
        if (MeshProvider* provider = GetShapeProvider())
        {
            Matrix2x4 k;
            if (M.Has3D())
            {
                Matrix4x4 viewProj;
                GetViewProjection(&viewProj);
                GetKeyMatrix3D(hal, &k, viewProj);
            }
            else
                k = M.GetMatrix2D();
            UpdateMesh(hal, provider, GetMorphRatio(), k, GetMeshGenFlags(), nullptr);
            UpdateFillMatrix(hal);
        }
    MeshBase* mesh = pMeshKey ? pMeshKey->GetMesh() : nullptr;
    if (mesh) mesh->AddRef();
    return mesh;
}

void TreeCacheShapeMesh::UpdateTransform(HAL* hal, const NodeData* d, const UpdateParams& p, uint32_t bits)
{
    RectF cull = p.CullRect;
    UpdateTransformAndCulling(hal, d, p, &cull, bits | Pass_AlphaTest);
    Bounds = d->ParentBounds;
    // Bounds were just reset from the node data, so the mark that they had been extended no longer
    // holds.
    Flags &= uint16_t(~CacheFlag_BoundsExtended);
    UpdateMatrixHandle(p, hal->GetMatrixPool(), bits);
    // A node without a mesh key is left alone; its first mesh comes from GetMesh.
    if (!(bits & Pass_Matrix) || !pMeshKey) return;
    Matrix2x4 k = p.M2D;
    if ((bits & Pass_3D) && pRoot)
    {
        Projection3D proj = p.Proj;
        GetKeyMatrix3D(hal, &k, proj.GetViewProjMatrix());
    }
    unsigned f = 0;
    const float ratio = GetMorphRatio();
    const bool changed = UpdateMesh(hal, GetShapeProvider(), ratio, k, GetMeshGenFlags(), &f);
    // Morphed and Scale9 meshes have their fill matrix recomputed here when the mesh is exchanged;
    // others keep the one they have.
    if (changed && (ratio != 0.0f || (f & ShapeKey_Scale9))) UpdateFillMatrix(hal);
    // A hinted stroke lands on whole pixels (2-D only).
    if (!M.Has3D() && (f & 7) == (ShapeKey_Stroke | ShapeKey_Fill))
    {
        Matrix2x4 snapped = p.M2D;
        snapped.M[0][3] = SnapToPixel(snapped.M[0][3]);
        snapped.M[1][3] = SnapToPixel(snapped.M[1][3]);
        M.SetMatrix2D(snapped);
    }
    if (changed)
        if (DrawGroup* group = Entry.GetGroup()) group->UpdateValue(hal, &Entry);
}

// ---- Group

TreeCacheShapeGroup::TreeCacheShapeGroup(TreeNode* node, uint16_t flags) : TreeCacheContainer(node, flags)
{
    ShapeGroupNode = true;
}

TreeCacheShapeGroup::~TreeCacheShapeGroup()
{
    DestroyChildren();
}

// Each child is unlinked and loses its parent pointer before it is deleted, so its destructor sees
// no list. The links are edited directly, hence the single notice to the container at the end.
void TreeCacheShapeGroup::DestroyChildren()
{
    while (TreeCacheNode* k = GetFirstChild())
    {
        k->pPrev->pNext = k->pNext;
        k->pNext->pPrev = k->pPrev;
        k->pPrev = k->pNext = nullptr;
        k->pParent = nullptr;
        delete k;
    }
    ChildListChanged();
}

void TreeCacheShapeGroup::MakeChildren(HAL* hal, uint16_t childDepth)
{
    const TreeShape::NodeData* d = ShapeData(GetNodeData());
    MeshProvider* provider = d ? d->pProvider.GetPtr() : nullptr;
    const unsigned layers = provider ? provider->GetLayerCount() : 0;
    TreeCacheLinks* after = &Children;
    for (unsigned i = 0; i < layers; ++i)
    {
        // Only the edge mode and visibility are passed in. The mask and Scale9 bits arrive through
        // UpdateChildSubtree below, which takes them from the parent.
        TreeCacheShapeMesh* k = TreeCacheShapeMesh::Create(
            hal, this, provider, i, uint16_t((Flags & CacheFlag_EdgeAAMask) | CacheFlag_Visible), nullptr,
            d->ShapeParam);
        // A layer that could not be allocated is skipped. The others keep their own layer index,
        // so they still draw the right content.
        if (!k) continue;
        InsertChildAfter(after, k);
        k->pParent = this;
        k->Depth = childDepth;
        k->pRoot = pRoot;
        // Needs pParent and pRoot in place: it reads the parent's flags, and a key rebuilt on the
        // way queues work through both.
        k->UpdateChildSubtree(hal, nullptr, uint16_t(childDepth + 1));
        after = k;
    }
}

void TreeCacheShapeGroup::UpdateChildSubtree(HAL* hal, const NodeData* data, uint16_t childDepth)
{
    TreeCacheNode::UpdateChildSubtree(hal, data, childDepth);
    // The constructor makes no children, so the first call creates them. Later calls only hand on
    // depth, root and flags.
    if (!GetFirstChild())
    {
        MakeChildren(hal, childDepth);
        return;
    }
    for (TreeCacheNode* k = GetFirstChild(); k; k = GetNextChild(k))
    {
        k->Depth = childDepth;
        k->pRoot = pRoot;
        k->UpdateChildSubtree(hal, nullptr, uint16_t(childDepth + 1));
    }
}

void TreeCacheShapeGroup::HandleChanges(HAL* hal, uint32_t bits)
{
    const NodeData* d = GetNodeData();
    if (!d) return;
    if (bits & Change_EdgeAA) PropagateEdgeAAMode(hal, ResolveEdgeAA(this, d));
    if (bits & Change_Content)
    {
        // Another provider: its layers anew.
        DestroyChildren();
        MakeChildren(hal, uint16_t(Depth + 1));
        // The old range points at entries of the children just deleted, so it must not survive
        // them.
        Range = RenderEntryRange{};
        if (pRoot)
        {
            // The new children have neither matrix nor colour transform yet, and the parent has to
            // take in the new range.
            Queue(Update_Matrix | Update_Cxform, false);
            if (pParent) pParent->Queue(Update_Range, false);
        }
    }
    if ((bits & Change_ShapeParam) && pRoot)
    {
        pRoot->AddToUpdate(this, Update_Matrix);
        const TreeShape::NodeData* sd = ShapeData(d);
        if (sd && sd->pProvider && sd->pProvider->HasMorphGradientFills())
            for (TreeCacheNode* k = GetFirstChild(); k; k = GetNextChild(k))
                static_cast<TreeCacheShapeMesh*>(k)->RebuildBatchKey(hal);
    }
}

void TreeCacheShapeGroup::UpdateTransform(HAL* hal, const NodeData* d, const UpdateParams& p, uint32_t bits)
{
    UpdateParams local = p;
    UpdateTransformAndCulling(hal, d, p, &local.CullRect, bits | Pass_AlphaTest);
    Bounds = d->ParentBounds;
    Flags &= uint16_t(~CacheFlag_BoundsExtended);
    // The layers share the group's node data and matrix. Culling was already done for the whole
    // group, so its bit is removed and the children get the resulting rectangle.
    for (TreeCacheNode* k = GetFirstChild(); k; k = GetNextChild(k))
        k->UpdateTransform(hal, d, local, bits & ~uint32_t(Pass_Cull));
}

// ---- Creation

TreeCacheNode* CreateShapeCacheNode(HAL* hal, TreeCacheNode* parent, TreeCacheNode* insertAfter,
                                    TreeNode* node, uint16_t depth)
{
    const TreeShape::NodeData* d = ShapeData(node->GetDisplayData());
    if (!d) return nullptr;
    TreeCacheNode* n = CacheOf(node);
    if (!n)
    {
        MeshProvider* provider = d->pProvider.GetPtr();
        const uint16_t parentFlags = parent ? parent->Flags : 0;
        // Visibility, mask and 3D bits are copied from node flags to cache flags unchanged, which
        // requires both sets to use the same bit positions.
        uint16_t flags = uint16_t(ResolveEdgeAA(parent ? &parentFlags : nullptr, d) |
                                  (d->Flags & (NodeFlag_Visible | NodeFlag_IsMask | NodeFlag_3D)) |
                                  (parentFlags & (CacheFlag_PartOfMask | CacheFlag_Scale9)));
        if (d->Flags & NodeFlag_IsMask) flags |= CacheFlag_PartOfMask;
        if (HasScale9(d)) flags |= CacheFlag_Scale9;
        // Exactly one layer gives a bare mesh node. No provider, no layers or several layers give
        // a group, which then creates its children when it is inserted.
        if (provider && provider->GetLayerCount() == 1)
            n = TreeCacheShapeMesh::Create(hal, parent, provider, 0, flags, node, d->ShapeParam);
        else
            n = new (HeapOf(parent)) TreeCacheShapeGroup(node, flags);
        if (!n) return nullptr;
        node->SetRenderCache(n);
    }
    // A cache node that already existed is inserted too; without a parent the node is only created
    // and stays unlinked.
    if (parent) n->UpdateInsertIntoParent(hal, parent, insertAfter, d, depth);
    return n;
}

// Exchanges the cache node when the layer count calls for the other kind, as when a shape goes
// from three layers to one. Returns the node now in use, which may be n itself, or null if none
// was made; n must not be used after an exchange.
TreeCacheNode* ReplaceShapeCacheNode(HAL* hal, TreeCacheNode* n, TreeNode* node)
{
    const TreeShape::NodeData* d = ShapeData(node->GetDisplayData());
    const bool wantMesh = d && d->pProvider && d->pProvider->GetLayerCount() == 1;
    // Stays with n if its kind already fits. A queued node is kept as well, because deleting it
    // would leave the update queue pointing at freed memory.
    if (!d || wantMesh == !n->IsShapeGroup() || (n->UpdateFlags & Update_Queued)) return n;
    TreeCacheNode* parent = n->pParent;
    TreeCacheNode* after = nullptr;
    if (parent && parent->pMask != n && n->IsInChildList())
    {
        auto* c = static_cast<TreeCacheContainer*>(parent);
        // The position has to be read before n is unlinked. A first child has no sibling before
        // it, so the parent itself stands for the front of the list.
        after = c->IsEnd(n->pPrev) ? parent : TreeCacheContainer::NodeAt(n->pPrev);
    }
    const uint16_t depth = n->Depth;
    n->RemoveFromParent(hal);
    // Cleared before the new node is created, or CreateShapeCacheNode would find the deleted one
    // and reuse it.
    node->SetRenderCache(nullptr);
    delete n;
    if (!parent) return nullptr;
    TreeCacheNode* made = CreateShapeCacheNode(hal, parent, after, node, depth);
    if (made && made->IsAttached())
    {
        made->Queue(Update_Matrix | Update_Cxform, false);
        parent->Queue(Update_Range, false);
    }
    return made;
}

} // namespace Lodestone::Render
