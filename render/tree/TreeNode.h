#pragma once
// Render tree nodes: entries of a render context (Context.h) whose node data is held once per
// snapshot and changed only through GetWritableData with the change bits below. TreeRoot carries the
// viewport and background colour, TreeContainer the child list, TreeShape a mesh provider.
//
// Child lists: none, one or two children inline (no allocation), or a counted block shared between
// data versions. A block capacity of 0 means "maybe shared": it is copied before any change.
//
// Threading: every operation runs on the context's owner thread except the render side's reads of
// display data and CreateCacheNode. Errors: creation gives null; Insert false; other operations do
// nothing when the heap refuses.
#include "render/Color.h"
#include "render/Context.h"
#include "render/Cxform.h"
#include "render/Matrix2x4.h"
#include "render/Viewport.h"
#include "render/tree/States.h"

#include <atomic>
#include <cstdint>

namespace Lodestone::Render
{

class HAL;
class TreeCacheNode;
class Filter;
class FilterSet;

class DeferredReleaseHandle;
class MeshBase;
class MeshGenerator;
class StrokeQueryGenerator;
class PointTransformer;
class VertexOutput;
struct FillData;
struct MeshRequest;
struct StrokeStyleType;
struct ToleranceParams;

// Counted base of the mesh providers that shape nodes draw (shapes, bitmaps, video). The virtuals keep
// one order for every provider; the defaults answer as an empty provider.
class MeshProvider : public RefCountBase<MeshProvider, Stat_Mem_General>
{
    using Base = RefCountBase<MeshProvider, Stat_Mem_General>;

public:
    virtual void AddRef() { Base::AddRef(); }
    virtual void Release() { Base::Release(); }
    // False when the output refused Begin.
    virtual bool GetData(HAL*, const MeshRequest&, VertexOutput*, unsigned /*meshFlags*/) const
    {
        return false;
    }
    // A mesh of this provider lost its last cache item.
    virtual void OnMeshEvicted(MeshBase* /*mesh*/) {}
    virtual RectF GetIdentityBounds() const { return {}; }
    virtual RectF GetBounds(const Matrix2x4&, float /*morphRatio*/) const { return {}; }
    virtual RectF GetCorrectBounds(const Matrix2x4&, float /*morphRatio*/, MeshGenerator*,
                                   const ToleranceParams*) const
    {
        return {};
    }
    virtual bool HitTestShape(const Matrix2x4&, float /*x*/, float /*y*/, float /*morphRatio*/,
                              bool /*withStrokes*/ = false, const PointTransformer* /*scale9*/ = nullptr,
                              StrokeQueryGenerator* /*query*/ = nullptr) const
    {
        return false;
    }
    virtual unsigned GetLayerCount() const { return 0; }
    virtual unsigned GetFillCount(unsigned /*layer*/, unsigned /*meshFlags*/) const { return 0; }
    virtual void GetFillData(FillData*, unsigned /*layer*/, unsigned /*fillIndex*/,
                             unsigned /*meshFlags*/) const
    {
    }
    virtual void GetFillMatrix(HAL*, const MeshRequest&, Matrix2x4* out, unsigned /*layer*/,
                               unsigned /*fillIndex*/, unsigned /*meshFlags*/) const
    {
        *out = Matrix2x4::Identity;
    }
    virtual bool IsValid() const { return true; }
    // One fill matrix per fill unless a provider says otherwise.
    virtual unsigned GetFillMatrixCount(unsigned layer, unsigned meshFlags) const
    {
        return GetFillCount(layer, meshFlags);
    }
    // Whether the fill descriptions changed since the meshes' fills were made (render thread).
    virtual bool FillsChanged(HAL*) { return false; }
    // The handle of the provider's mesh key set; null: its meshes are never keyed.
    virtual DeferredReleaseHandle* GetKeyHandle() { return nullptr; }
    // The stroke style index of a layer, 0 for a fill layer.
    virtual unsigned GetLayerStrokeStyle(unsigned /*layer*/) const { return 0; }
    // The stroke of a stroke layer at a morph ratio; false for a fill layer.
    virtual bool GetLayerStroke(unsigned /*layer*/, float /*morphRatio*/, StrokeStyleType* /*out*/) const
    {
        return false;
    }
    // A morph whose start and end gradients differ: its fills change with the ratio.
    virtual bool HasMorphGradientFills() const { return false; }
};

enum NodeType : uint8_t
{
    NodeType_Root = 1,
    NodeType_Container = 2,
    NodeType_Shape = 3,
    NodeType_Text = 5,
};

enum NodeFlags : uint16_t
{
    NodeFlag_Visible = 0x0001,
    NodeFlag_EdgeAAMask = 0x000C,
    NodeFlag_HasMask = 0x0010,
    NodeFlag_IsMask = 0x0020,
    NodeFlag_3D = 0x0200,
    NodeFlag_HasFilters = 0x0400,
    NodeFlag_HasViewMatrix = 0x0800,
    NodeFlag_HasProjection = 0x1000,
    NodeFlag_HasFormerParent = 0x2000,
    NodeFlag_3DDescendant = 0x4000,
    NodeFlag_InvertedMask = 0x8000,
};

enum NodeChange : uint32_t
{
    Change_Matrix = 0x1,
    Change_Cxform = 0x2,
    Change_Visible = 0x4,
    Change_Bounds = 0x8,
    Change_ShapeParam = 0x10,
    Change_EdgeAA = 0x20,
    Change_MaskRole = 0x80,
    Change_ChildInsert = 0x100,
    Change_ChildRemove = 0x200,
    Change_Content = 0x400,
    Change_Viewport = 0x1000,
    Change_3D = 0x2000,
    Change_Scale9OrFormerParent = 0x10000,
    Change_BlendMode = 0x20000,
    Change_MaskNode = 0x40000,
    Change_ViewMatrix = 0x80000,
    Change_Projection = 0x100000,
    Change_Filters = 0x200000,
    Change_UserData = 0x400000,
    Change_AllStates = 0xFF0000,
    Change_Create = ContextImpl::Change_Created,
};

// Widens r by one filter's margins (twips).
void ExpandBoundsByFilter(const Filter* filter, RectF* r);

class TreeNode : public ContextImpl::Entry
{
public:
    // A node made by CloneTree whose states and children are still to be copied from its source.
    struct PendingClone
    {
        const TreeNode* Source;
        TreeNode* Copy;
    };
    // CloneTree fills the copies from this list rather than by recursion: depth costs no stack.
    using CloneList = ArrayNoShrink<PendingClone>;

    class NodeData : public ContextImpl::EntryData
    {
    public:
        explicit NodeData(uint8_t type);
        NodeData(const NodeData& other); // snapshot copy: every field, states copied as a version
        ~NodeData() override;

        ContextImpl::EntryData* Clone(MemoryHeap* heap) const override;
        void ReleaseNodes() const override;
        void Destroy() override { this->~NodeData(); }
        // Render side: the node's cache node, made when missing; null here (no cache of its own).
        virtual TreeCacheNode* CreateCacheNode(HAL* hal, TreeCacheNode* parent, TreeCacheNode* insertAfter,
                                               TreeNode* node, uint16_t depth) const;
        // On target's writable data: visibility, matrix, colour transform, blend mode, scale-9.
        virtual void CopyRenderProperties(TreeNode* target, const TreeNode* source) const;
        // A new node of the same kind in context with the base fields; null when refused.
        virtual TreeNode* CloneNode(ContextImpl::Context& context) const;
        // Fills the new node with this node's states (and children). Nodes it clones (mask, children)
        // are attached at once and listed in pending for their own contents.
        virtual void CopyContents(TreeNode* newNode, ContextImpl::Context& context, CloneList& pending) const;

        // Widens r by the margins of this node's filters (nothing when skip).
        void ExpandByFilterBounds(RectF* r, bool skip = false) const;
        // State 10 holds the bounds before filter expansion when they differ from Bounds.
        void SetUnfilteredBounds(const RectF& unfiltered);

        bool IsVisible() const { return Flags & NodeFlag_Visible; }
        bool Is3D() const { return Flags & NodeFlag_3D; }
        Matrix2x4 GetMatrix2D() const { return Matrix2x4(M.M[0], M.M[1]); }

        uint8_t Type;
        uint16_t Flags = NodeFlag_Visible;
        Matrix3x4 M;
        StateBag States;
        Cxform Cx;
        RectF Bounds;
        RectF ParentBounds;

        struct BaseFieldsTag
        {
        };
        // A new node's copy: no states, no mask flags.
        NodeData(const NodeData& other, BaseFieldsTag);

    protected:
        // A clone through the copy constructor of D, null when a copy of the states was refused.
        template <class D>
        static ContextImpl::EntryData* CloneAs(const D& self, MemoryHeap* heap);
    };

    const NodeData* GetReadOnlyData() const { return static_cast<const NodeData*>(Entry::GetReadOnlyData()); }
    NodeData* GetWritableData(uint32_t changeBits)
    {
        return static_cast<NodeData*>(Entry::GetWritableData(changeBits));
    }
    const NodeData* GetDisplayData() const { return static_cast<const NodeData*>(Entry::GetDisplayData()); }
    TreeNode* GetParent() const { return static_cast<TreeNode*>(Entry::GetParent()); }
    // AddToPropagate unless already queued.
    void QueuePropagate()
    {
        if (!IsQueuedForPropagate()) AddToPropagate();
    }

    // Inline, as SetTranslation.
    void SetMatrix(const Matrix2x4& m)
    {
        NodeData* d = GetWritableData(Change_Matrix);
        if (!d) return;
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 4; ++j)
                d->M.M[i][j] = m.M[i][j];
        QueuePropagate();
    }
    void SetMatrix3D(const Matrix3x4& m);
    // Row 0 sets x, row 1 y; the other terms stay. Inline: scripts move objects every frame.
    void SetTranslation(int row, float t)
    {
        NodeData* d = GetWritableData(Change_Matrix);
        if (!d) return;
        d->M.M[row][3] = t;
        QueuePropagate();
    }
    void ResetMatrix();
    void SetVisible(bool visible);
    void SetEdgeAAMode(uint16_t mode);
    void SetBlendMode(uint32_t mode);
    void SetScale9Grid(const RectF& r);
    void SetFilters(const FilterSet* filters);
    void SetMaskNode(TreeNode* mask);
    void SetInvertedMask(bool inverted);
    void SetViewMatrix3D(const Matrix3x4& m);
    void SetProjectionMatrix3D(const Matrix4x4& m);
    void ClearViewMatrix3D();
    void ClearProjectionMatrix3D();
    void SetFormerParent(TreeNode* node);
    void SetRendererString(const String& s);
    void SetRendererFloat(float f);
    void DisableBatching(bool disabled);
    void CopyRenderProperties(const TreeNode* source);
    // A copy of this subtree in context (count 1), or null. Parts that could not be copied are left
    // out.
    TreeNode* CloneTree(ContextImpl::Context& context) const;

    const State* GetState(StateType type) const { return GetReadOnlyData()->States.GetState(type); }
    const Matrix3x4& GetMatrix() const { return GetReadOnlyData()->M; }
    bool GetInvertedMask() const { return GetReadOnlyData()->Flags & NodeFlag_InvertedMask; }
    String GetRendererString() const;
    float GetRendererFloat() const;
    bool IsBatchingDisabled() const;
    bool IsVisible() const { return GetReadOnlyData()->IsVisible(); }

private:
    friend class TreeContainer;
    // The clone of source without its contents, listed in pending; null when refused.
    static TreeNode* CloneShell(const TreeNode* source, ContextImpl::Context& context, CloneList& pending);
    // Forgets the last listed clone when it is copy (it is about to be released).
    static void UnlistClone(TreeNode* copy, CloneList& pending);
    // With a new UserDataState built from the current one.
    template <class F>
    void ChangeUserData(F&& change);
};

class TreeContainer : public TreeNode
{
public:
    class NodeData : public TreeNode::NodeData
    {
    public:
        explicit NodeData(uint8_t type = NodeType_Container) : TreeNode::NodeData(type) {}
        NodeData(const NodeData& other); // shares the child block (capacity 0 in the copy)
        ~NodeData() override;

        ContextImpl::EntryData* Clone(MemoryHeap* heap) const override;
        void ReleaseNodes() const override;
        bool PropagateUp(ContextImpl::Entry* entry) const override;
        TreeCacheNode* CreateCacheNode(HAL* hal, TreeCacheNode* parent, TreeCacheNode* insertAfter,
                                       TreeNode* node, uint16_t depth) const override;
        TreeNode* CloneNode(ContextImpl::Context& context) const override;
        void CopyContents(TreeNode* newNode, ContextImpl::Context& context,
                          CloneList& pending) const override;

        uint32_t GetChildCount() const;
        TreeNode* GetAt(uint32_t index) const;
        bool IsBlock() const { return Head & 1; }
        uint64_t GetCapacity() const { return IsBlock() ? Tail : 0; }
        void MarkShared()
        {
            if (IsBlock()) Tail = 0;
        }
        bool InsertChild(uint32_t index, TreeNode* child);
        void RemoveChildren(uint32_t index, uint32_t count);
        // A private copy of a maybe-shared block before an in-place change; false when refused.
        bool Unshare();
        // In place, indexes below the count, block unshared.
        void SetChild(uint32_t index, TreeNode* child);
        void SwapChildren(uint32_t i, uint32_t j);

        NodeData(const NodeData& other, BaseFieldsTag) : TreeNode::NodeData(other, BaseFieldsTag{}) {}

        // 0, one child, two children, or a block address | 1 with Tail = capacity.
        uint64_t Head = 0;
        uint64_t Tail = 0;

    private:
        struct ChildBlock
        {
            std::atomic<int32_t> RefCount;
            int32_t Reserved;
            uint64_t Count;
            TreeNode** Children() { return reinterpret_cast<TreeNode**>(this + 1); }
        };
        ChildBlock* GetBlock() const { return reinterpret_cast<ChildBlock*>(Head & ~uint64_t(1)); }
        ChildBlock* AllocBlock(uint64_t capacity) const;
        static void ReleaseBlock(ChildBlock* block);
        void SetBlock(ChildBlock* block, uint64_t capacity)
        {
            Head = reinterpret_cast<uint64_t>(block) | 1;
            Tail = capacity;
        }
    };

    const NodeData* GetReadOnlyData() const
    {
        return static_cast<const NodeData*>(TreeNode::GetReadOnlyData());
    }
    NodeData* GetWritableData(uint32_t bits)
    {
        return static_cast<NodeData*>(TreeNode::GetWritableData(bits));
    }
    const NodeData* GetDisplayData() const
    {
        return static_cast<const NodeData*>(TreeNode::GetDisplayData());
    }

    // False for an index past the count or a refused block; the child is then left as it was.
    bool Insert(uint32_t index, TreeNode* child);
    bool Add(TreeNode* child) { return Insert(GetChildCount(), child); }
    // Nothing for count 0, a range past the end or a refused copy of a shared list.
    void Remove(uint32_t index, uint32_t count);
    // Remove(index, 1) then Insert(index, child) without moving the other children (both change
    // bits). False for a null child, an index past the end or a refused copy; the list is then left
    // as it was.
    bool Replace(uint32_t index, TreeNode* child);
    // The children at i and j trade places; parents and counts stay (both change bits). False for
    // an index past the end or a refused copy.
    bool Swap(uint32_t i, uint32_t j);
    uint32_t GetChildCount() const { return GetReadOnlyData()->GetChildCount(); }
    TreeNode* GetAt(uint32_t index) const { return GetReadOnlyData()->GetAt(index); }

    // The flags of a container's cache node (parentFlags null without a parent cache node).
    static uint16_t GetCacheNodeFlags(uint16_t nodeFlags, const uint16_t* parentFlags);
};

class TreeRoot : public TreeContainer
{
public:
    class NodeData : public TreeContainer::NodeData
    {
    public:
        NodeData();
        NodeData(const NodeData& other) = default;
        ContextImpl::EntryData* Clone(MemoryHeap* heap) const override;
        TreeNode* CloneNode(ContextImpl::Context& context) const override;

        Viewport VP;
        Color BackgroundColor;
    };

    const NodeData* GetReadOnlyData() const
    {
        return static_cast<const NodeData*>(TreeNode::GetReadOnlyData());
    }
    NodeData* GetWritableData(uint32_t bits)
    {
        return static_cast<NodeData*>(TreeNode::GetWritableData(bits));
    }
    const NodeData* GetDisplayData() const
    {
        return static_cast<const NodeData*>(TreeNode::GetDisplayData());
    }

    // Only when any of the fields differs.
    void SetViewport(const Viewport& vp);
};

class TreeShape : public TreeNode
{
public:
    class NodeData : public TreeNode::NodeData
    {
    public:
        NodeData() : TreeNode::NodeData(NodeType_Shape) {}
        NodeData(const NodeData& other) = default;
        NodeData(const NodeData& other, BaseFieldsTag)
            : TreeNode::NodeData(other, BaseFieldsTag{}), pProvider(other.pProvider),
              ShapeParam(other.ShapeParam)
        {
        }
        ContextImpl::EntryData* Clone(MemoryHeap* heap) const override;
        // Local bounds from the provider's (filters added) and their box under the matrix. A node
        // without a provider keeps the unfiltered bounds its owner stored.
        bool PropagateUp(ContextImpl::Entry* entry) const override;
        // A mesh node for a provider of one layer, else a group with a mesh node per layer.
        TreeCacheNode* CreateCacheNode(HAL* hal, TreeCacheNode* parent, TreeCacheNode* insertAfter,
                                       TreeNode* node, uint16_t depth) const override;
        TreeNode* CloneNode(ContextImpl::Context& context) const override;

        Ptr<MeshProvider> pProvider;
        float ShapeParam = 0.0f; // the morph ratio
    };

    const NodeData* GetReadOnlyData() const
    {
        return static_cast<const NodeData*>(TreeNode::GetReadOnlyData());
    }
    NodeData* GetWritableData(uint32_t bits)
    {
        return static_cast<NodeData*>(TreeNode::GetWritableData(bits));
    }
    const NodeData* GetDisplayData() const
    {
        return static_cast<const NodeData*>(TreeNode::GetDisplayData());
    }

    void SetShape(MeshProvider* provider);
};

} // namespace Lodestone::Render
