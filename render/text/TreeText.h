// The render-tree node of one block of laid-out text (node type 5). A text field attaches its document
// view and says when the layout must be made anew; the node then rebuilds it once, when the snapshot is
// captured. Static text hands over finished layouts. The render thread draws the captured layout
// through the node's text cache node.
//
// Threading: setters and bounds updates on the context's owner thread; CreateCacheNode on the render
// thread against the display copy. The view and the layout are shared between snapshot copies through
// thread-safe counts only.
// Errors: no block for a layout leaves the node without layout (zero bounds at the next update).
#pragma once

#include "render/text/DocumentViewBase.h"
#include "render/text/TextLayout.h"
#include "render/tree/TreeNode.h"

#include <cstdint>

namespace Lodestone::Render
{

class TreeText : public TreeNode
{
public:
    enum LayoutFlags : uint8_t
    {
        Layout_Rebuild = 0x01,
    };

    // A filter of the text field, as it turns it into filter objects.
    struct FilterDesc
    {
        enum Kind : uint32_t
        {
            Kind_None = 0,
            Kind_DropShadow = 1,
            Kind_Blur = 2,
            Kind_Glow = 3,
        };
        uint32_t FilterKind = Kind_None;
        float BlurX = 0, BlurY = 0; // pixels
        float Strength = 0;         // percent
        uint32_t Color = 0;         // ARGB
        uint8_t Flags = 0;
        float Angle = 0;    // degrees
        float Distance = 0; // pixels

        // Every field but the kind from the default text filter.
        static void Reset(FilterDesc* desc);
    };

    class NodeData : public TreeNode::NodeData
    {
    public:
        NodeData() : TreeNode::NodeData(NodeType_Text) {}
        NodeData(const NodeData& other);
        NodeData(const NodeData& other, BaseFieldsTag);
        ~NodeData() override;
        NodeData& operator=(const NodeData&) = delete;

        ContextImpl::EntryData* Clone(MemoryHeap* heap) const override;
        // Formats the view when due and rebuilds the layout when asked; then the bounds of the layout
        // (filters added) and their box under the matrix.
        bool PropagateUp(ContextImpl::Entry* entry) const override;
        // The text cache node, made when missing (flags from the node, its parent and 3-D ancestors).
        TreeCacheNode* CreateCacheNode(HAL* hal, TreeCacheNode* parent, TreeCacheNode* insertAfter,
                                       TreeNode* node, uint16_t depth) const override;
        TreeNode* CloneNode(ContextImpl::Context& context) const override;

        void SetView(Text::DocumentViewBase* view);

        Text::DocumentViewBase* pView = nullptr; // one reference
        Ptr<Text::TextLayout> pLayout;
        uint8_t LayoutFlagBits = 0;
    };

    // A new text node in context (count 1), or null.
    static TreeText* Create(ContextImpl::Context& context);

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

    // Does not queue a bounds update: the field says when its layout changed.
    void SetDocumentView(Text::DocumentViewBase* view);
    // Any number of calls within one snapshot rebuild the layout once, at capture.
    void NotifyLayoutChanged();
    // A layout made from builder replaces the node's.
    void SetLayout(const Text::TextLayoutBuilder& builder);
    // The view's text filter as at most maxCount descriptors (blur first, then the shadow or glow);
    // 0 without a view.
    unsigned GetFilters(FilterDesc* out, unsigned maxCount) const;
};

} // namespace Lodestone::Render
