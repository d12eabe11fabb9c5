/*
 * Turns the changes and transforms that reach a cached text node into the state its batch draws
 * from. A node is created with its inherited flags worked out and is then linked under its parent;
 * later changes rewrite those flags and discard meshes made under the old ones. A transform pass
 * writes the matrix handle first and then tests the existing meshes against it, since a new scale
 * may make them unusable. A build reads the same handle, viewport and flags.
 */
#include "render/text/TreeCacheText.h"

#include "render/HAL.h"
#include "render/treecache/TreeCacheShape.h"

#include <cmath>

namespace Lodestone::Render
{

using Text::TextMeshProvider;

namespace
{

MemoryHeap* HeapOf(const void* p)
{
    MemoryHeap* heap = p ? Memory::GetAllocHeap(p) : nullptr;
    return heap ? heap : Memory::GetGlobalHeap();
}

TreeCacheNode* ExistingCacheOf(const TreeNode* node)
{
    // The pointer may hold a marker value in place of a cache node. It counts as no node, so the
    // caller makes a new one instead of dereferencing the marker.
    void* c = node->GetRenderCache();
    return c && reinterpret_cast<uintptr_t>(c) != ContextImpl::RenderCacheDestroyed
               ? static_cast<TreeCacheNode*>(c)
               : nullptr;
}

// The edge anti-aliasing mode under the parent: its 0xC forces 0xC; else the node's own, else the
// parent's; without a parent the node's own or 0x4.
uint16_t ResolveTextEdgeAA(const TreeCacheNode* parent, const TreeNode::NodeData* d)
{
    const uint16_t own = d ? uint16_t(d->Flags & NodeFlag_EdgeAAMask) : 0;
    if (!parent) return own ? own : 4;
    const uint16_t p = parent->Flags & CacheFlag_EdgeAAMask;
    // With the parent at 0x8, a node with 0x4 of its own gets 0x4 and a node with none gets 0x8;
    // with the parent at 0xC both get 0xC.
    return p == CacheFlag_EdgeAAMask ? uint16_t(CacheFlag_EdgeAAMask) : own ? own : p;
}

bool MapsXOntoScreenAxis(const Matrix2x4& m)
{
    // Tests only where the x axis goes: quarter turns pass, and so does a slanted y axis. At 90
    // degrees M[0][0] is about 0; at 45 degrees and scale 1 both terms are about 0.7 and the test
    // fails.
    return std::fabs(m.M[0][0]) <= 1e-6f || std::fabs(m.M[1][0]) <= 1e-6f;
}

float SnapTranslation(float t)
{
    return t >= 0.0f ? std::floor(t + 0.5f) : std::floor(t - 0.5f);
}

} // namespace

TreeCacheNode* TreeText::NodeData::CreateCacheNode(HAL* hal, TreeCacheNode* parent,
                                                   TreeCacheNode* insertAfter, TreeNode* node,
                                                   uint16_t depth) const
{
    TreeCacheNode* n = ExistingCacheOf(node);
    if (!n)
    {
        const uint16_t parentFlags = parent ? parent->Flags : 0;
        uint16_t flags = uint16_t(((((Flags & NodeFlag_IsMask) << 1) | parentFlags) & 0xC0) |
                                  (Flags & (NodeFlag_IsMask | NodeFlag_Visible)));
        flags |= ResolveTextEdgeAA(parent, this);
        if (Flags & NodeFlag_3D) flags |= CacheFlag_3D;
        // A 3-D ancestor makes the text 3-D as well. The walk ends at the first one found and has
        // to come before construction, because the constructor picks the text key from this flag.
        for (const TreeCacheNode* p = parent; p && !(flags & CacheFlag_3D); p = p->pParent)
            if (const TreeNode::NodeData* pd = p->GetNodeData())
                if (pd->Flags & NodeFlag_3D) flags |= CacheFlag_3D;
        n = new (HeapOf(parent)) TreeCacheText(node, hal ? hal->GetGlyphCache() : nullptr, flags);
        if (!n) return nullptr;
        // From here on ExistingCacheOf finds this node, so a repeated call reuses it instead of
        // making a second one.
        node->SetRenderCache(n);
    }
    if (parent) n->UpdateInsertIntoParent(hal, parent, insertAfter, this, depth);
    return n;
}

TreeCacheText::TreeCacheText(TreeNode* node, GlyphCache* glyphCache, uint16_t flags)
    : TreeCacheMeshBase(node, MakeTextKey((flags & CacheFlag_3D) != 0), flags), Provider(glyphCache)
{
}

TreeCacheText::~TreeCacheText()
{
    // Out of the batch first: it reads the provider when the entry leaves.
    Entry.LeaveBatch();
    Provider.Clear();
}

unsigned TreeCacheText::GetMeshGenFlags() const
{
    return GetShapeMeshGenFlags(Flags);
}

void TreeCacheText::DropMeshes(HAL* hal)
{
    // The group is told while the provider still holds the meshes. An entry in no group only has
    // its provider cleared.
    if (DrawGroup* group = Entry.GetGroup()) group->UpdateValue(hal, &Entry);
    Provider.Clear();
}

void TreeCacheText::HandleChanges(HAL* hal, uint32_t bits)
{
    if (bits & Change_Content) DropMeshes(hal);
    if (bits & Change_EdgeAA) PropagateEdgeAAMode(hal, ResolveTextEdgeAA(pParent, GetNodeData()));
}

void TreeCacheText::UpdateChildSubtree(HAL* hal, const TreeNode::NodeData* data, uint16_t childDepth)
{
    const uint16_t parentFlags = pParent ? pParent->Flags : 0;
    // The part-of-mask bit is taken out of the old flags and derived afresh from the node's own
    // mask bit, moved up one place, and from the parent. A 3-D bit that is already set stays.
    uint16_t f = uint16_t(((((Flags & CacheFlag_IsMask) << 1) | parentFlags) & 0xC0) |
                          (Flags & ~CacheFlag_PartOfMask));
    if (data && (data->Flags & NodeFlag_3D)) f |= CacheFlag_3D;
    Flags = f;
    if (data) UpdateMaskCache(hal, data, childDepth, false);
}

void TreeCacheText::PropagateMaskFlag(HAL*, uint16_t flag)
{
    Flags = uint16_t((Flags & ~CacheFlag_PartOfMask) | flag);
}

void TreeCacheText::PropagateEdgeAAMode(HAL*, uint16_t mode)
{
    const TreeNode::NodeData* d = GetNodeData();
    // A mode set on the node itself beats the one handed down, except when the full mask comes
    // down: that overrides the node's choice.
    if (mode != CacheFlag_EdgeAAMask && d && (d->Flags & NodeFlag_EdgeAAMask))
        mode = d->Flags & NodeFlag_EdgeAAMask;
    // An unchanged mode returns early and spares the meshes, which would otherwise be built again
    // for the same result.
    if ((Flags & CacheFlag_EdgeAAMask) == mode) return;
    Flags = uint16_t((Flags & ~CacheFlag_EdgeAAMask) | mode);
    Provider.Clear();
}

void TreeCacheText::Propagate3DFlag(HAL* hal, uint16_t flag)
{
    // The entry leaves its batch under the old key, before the key is replaced.
    Entry.LeaveBatch();
    Entry.Key = MakeTextKey((flag & CacheFlag_3D) != 0 || IsOnPath3D());
    if (DrawGroup* group = Entry.GetGroup()) group->UpdateValue(hal, &Entry);
    Provider.Clear();
    // Queued by depth: this may run inside the root's pass.
    if (pRoot && pParent) pParent->Queue(Update_Range | Update_Matrix, true);
}

void TreeCacheText::scaleSpace(Matrix4x4* m, int32_t* width, int32_t* height) const
{
    *m = Matrix4x4();
    *width = *height = 1;
    if (!M.Has3D() || !pRoot) return;
    GetViewProjection(m);
    const auto* root = static_cast<const TreeRoot::NodeData*>(pRoot->GetNodeData());
    if (root)
    {
        *width = int32_t(root->VP.Width);
        *height = int32_t(root->VP.Height);
    }
}

void TreeCacheText::UpdateTextMatrixHandle(const UpdateParams& p, MatrixPool* pool, uint32_t bits)
{
    const TreeText::NodeData* d = GetTextData();
    const Text::TextLayout* layout = d ? d->pLayout.GetPtr() : nullptr;
    const bool snap = layout && (layout->Params.GlyphParams.KeyFlags & RasterGlyphKey::Flag_QuarterPixel) &&
                      !(bits & Pass_3D) && !M.Has3D() && MapsXOntoScreenAxis(M.GetMatrix2D());
    if (!snap)
    {
        UpdateMatrixHandle(p, pool, bits);
        return;
    }
    // Snapping works on a copy, so the caller's parameters keep the exact translation; scale and
    // rotation are taken over unchanged.
    Matrix2x4 m = p.M2D;
    m.M[0][3] = SnapTranslation(m.M[0][3]);
    m.M[1][3] = SnapTranslation(m.M[1][3]);
    if (M.IsNull())
    {
        // A new handle gets a Cxform element only when the transform is not the identity.
        M = pool->CreateMatrix(m, p.Cx, p.Cx.IsIdentity() ? 0u : unsigned(HMatrix_Cxform));
        return;
    }
    M.SetMatrix2D(m);
    if (bits & Pass_Cxform) M.SetCxform(p.Cx);
}

void TreeCacheText::UpdateTransform(HAL* hal, const TreeNode::NodeData* d, const UpdateParams& p,
                                    uint32_t bits)
{
    RectF cull = p.CullRect;
    UpdateTransformAndCulling(hal, d, p, &cull, bits | Pass_AlphaTest);
    // PropagateUp has already worked out the parent-space box on the node, filters included, so it
    // is taken as it stands.
    Bounds = d->ParentBounds;
    Flags &= uint16_t(~CacheFlag_BoundsExtended);
    // Must come before the tests below: the scale check and the vector glyph refresh both read M.
    UpdateTextMatrixHandle(p, hal->GetMatrixPool(), bits);
    const auto* td = static_cast<const TreeText::NodeData*>(d);
    const Text::TextLayout* layout = td->pLayout.GetPtr();
    if (bits & Pass_Matrix)
    {
        if (!Entry.GetGroup() || !Provider.IsBuilt()) return;
        Matrix4x4 vp;
        int32_t w, h;
        scaleSpace(&vp, &w, &h);
        if (Provider.IsScaleOutOfRange(M, vp, w, h, layout ? layout->Params.GlyphParams.KeyFlags : 0))
        {
            // BuildMeshes later makes meshes for the scale now in M, so refreshing the old glyphs
            // below would be wasted work.
            DropMeshes(hal);
            return;
        }
    }
    if (!Provider.IsBuilt()) return;
    if (Provider.GetFlags() & TextMeshProvider::Flag_HasVectorGlyphs)
        if (Provider.RefreshVectorGlyphMatrices(hal, M, GetMeshGenFlags()))
            // New meshes for the new scale: the batch takes them at its next preparation.
            if (DrawGroup* group = Entry.GetGroup()) group->UpdateValue(hal, &Entry);
    if ((bits & Pass_Matrix) && (Provider.GetFlags() & TextMeshProvider::Flag_Masked))
        Provider.GetMaskMatrix(hal, M);
}

TextMeshProvider* TreeCacheText::BuildMeshes(HAL* hal)
{
    const TreeText::NodeData* d = GetTextData();
    if (d && d->pLayout && pRoot)
    {
        Matrix4x4 vp;
        int32_t w, h;
        scaleSpace(&vp, &w, &h);
        Provider.CreateMeshData(hal, d->pLayout.GetPtr(), M, vp, w, h, GetMeshGenFlags());
    }
    // Judged by the provider and not by this call: meshes built earlier still count when the
    // layout or the root is missing now.
    if (!Provider.IsBuilt()) return nullptr;
    // Has to follow the build, as the provider's flags tell whether there are image glyphs that
    // need the block.
    StoreShadowParams();
    return &Provider;
}

void TreeCacheText::StoreShadowParams()
{
    if (!(Provider.GetFlags() & TextMeshProvider::Flag_AlphaImageGlyphs) || M.IsNull()) return;
    // The block is stored even without a shadow, so that the values of an earlier shadow do not
    // stay in the handle.
    float block[16] = {};
    block[15] = 9.0f;
    const TreeText::NodeData* d = GetTextData();
    if (d && d->pView)
    {
        const Text::TextFilter& f = d->pView->GetTextFilter();
        if (f.ShadowBlurX > 0.0f)
        {
            // Unpacks ARGB to the range 0 to 1: 0xFF804020 gives about 0.50, 0.25 and 0.13, with
            // alpha 1 in block[3].
            const uint32_t c = f.ShadowColor;
            block[0] = float((c >> 16) & 0xFF) / 255.0f;
            block[1] = float((c >> 8) & 0xFF) / 255.0f;
            block[2] = float(c & 0xFF) / 255.0f;
            block[3] = float(c >> 24) / 255.0f;
            block[4] = 1.0f;
            float x = f.ShadowOffsetX * -0.05f, y = f.ShadowOffsetY * -0.05f;
            const float len = std::sqrt(x * x + y * y);
            // Limits the offset to a length of 2 and keeps its direction: offsets of 60 and 80
            // become -3 and -4 with length 5, and the factor 0.4 brings them to -1.2 and -1.6.
            if (len > 2.0f)
            {
                x *= 2.0f / len;
                y *= 2.0f / len;
            }
            block[8] = x;
            block[9] = y;
            // A blur of 40 becomes 2 and is stored as 36; from 60 upwards the limit of 3 holds the
            // result at 54.
            block[12] = std::min(f.ShadowBlurX * 0.05f, 3.0f) * 18.0f;
        }
    }
    M.SetUserData(block, sizeof block);
}

} // namespace Lodestone::Render
