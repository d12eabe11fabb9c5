#pragma once
// Shapes of the script side (flash.display.Shape, type 1; a morph's is a MorphShape): a shape placed from a
// movie's definition (a shape or a morph) or drawn through the script's Graphics, with its binding in its own
// storage. A shape is never a mouse target itself: a hit reports the parent.
//
// Threading: the movie's thread only.
// Ownership: the definition and the drawing context are counted.
// Errors: without a definition or drawing, the bounds are empty and nothing is hit.
#include "fx/as3/AvmDisplayObjBinding.h"
#include "fx/core/DisplayObject.h"
#include "kernel/RefCount.h"

#include <cstdint>

namespace Lodestone::Fx
{

class DrawingContext;

namespace AS3
{

class AvmShapeBinding final : public AvmDisplayObjBinding
{
public:
    using AvmDisplayObjBinding::AvmDisplayObjBinding;
    // A placed morph is a flash.display.MorphShape.
    const char* GetDefaultASClassName() const override;
};

class AvmShape final : public DisplayObject
{
public:
    // definition: a shape or morph definition, or null for a shape drawn by script.
    AvmShape(CharacterDef* definition, AS3::ScriptRoot* root, DisplayObjectBase* parent, int32_t id);
    ~AvmShape() override;

    Render::TreeNode* CreateRenderNode(Render::ContextImpl::Context& context) const override;
    CharacterDef* GetCharacterDef() const override { return Definition.GetPtr(); }
    // The ratio of a morph, kept in the shape node.
    float GetRatio() const override;
    void SetRatio(float ratio) override;
    Render::RectF GetBounds(const Render::Matrix2x4& m) const override;
    // The definition's rectangle bounds at ratio 0; drawing is not consulted.
    Render::RectF GetRectBounds(const Render::Matrix2x4& m) const override;
    bool PointTestLocal(Render::PointF p, uint8_t mode) const override;
    // A placed (not morphing, not drawn) shape whose mesh lies within its declared bounds.
    bool HasTrackedBounds() const override { return Tracked && !Drawing; }
    // p in the parent's twips: a hit reports the nearest sprite ancestor that takes the mouse (drawn
    // shapes: the parent).
    int GetTopMostMouseEntity(Render::PointF p, TopMostQuery* query) override;
    DrawingContext* GetDrawingContext() override;

    AvmShapeBinding* GetShapeBinding() const { return static_cast<AvmShapeBinding*>(GetBinding()); }

    Ptr<CharacterDef> Definition;
    Ptr<DrawingContext> Drawing;

private:
    bool Tracked = false;
    // The base destroys the binding in place.
    alignas(AvmShapeBinding) unsigned char BindingStorage[sizeof(AvmShapeBinding)];
};

} // namespace AS3
} // namespace Lodestone::Fx
