/*
 * Backs a script-side shape that is shown and hit-tested from its definition or from a drawing
 * made by script. The definition decides which mesh the render node gets, while a morph's ratio
 * lives only in that node, so bounds and hit tests read it back from there. Once GetDrawingContext
 * has made a drawing, GetBounds and both point tests go by it and no longer consult the
 * definition. Mouse queries take a point in the parent's space and answer with an ancestor, not
 * with the shape.
 */
#include "fx/as3/AvmShape.h"

#include "fx/as3/ScriptRoot.h"
#include "fx/core/DisplayObjContainer.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/DrawingContext.h"
#include "fx/load/MorphShape.h"
#include "fx/load/MovieDef.h"
#include "fx/load/ShapeRecords.h"
#include "render/Context.h"
#include "render/ShapeData.h"
#include "render/tree/TreeNode.h"

namespace Lodestone::Fx::AS3
{

using Render::RectF;

namespace
{

const MorphCharacterDef* AsMorph(const CharacterDef* def)
{
    // A null definition casts to null, so callers need no check of their own.
    return dynamic_cast<const MorphCharacterDef*>(def);
}

const ShapeCharacterDefBase* AsShape(const CharacterDef* def)
{
    return dynamic_cast<const ShapeCharacterDefBase*>(def);
}

RectF EncloseUnlessEmpty(const Render::Matrix2x4& m, const RectF& r)
{
    // A rectangle without width or height counts as empty, a flat line with y1 == y2 included.
    // Transformed, it would become a point or line at the matrix's offset, which a caller joining
    // bounds could take for content.
    if (r.x1 >= r.x2 || r.y1 >= r.y2) return RectF{};
    return m.EncloseTransform(r);
}

// A shape's point tests: its morph ratio and its movie's stroke query. No scale-9 mapping is made
// for it: a shape under a grid is tested as it is defined.
class ShapeHost final : public ShapeHitHost
{
public:
    // Ratio and query are read once here, so a host serves a single test and does not follow a
    // later SetRatio.
    explicit ShapeHost(const AvmShape& shape) : Ratio(shape.GetRatio()), Query(shape.GetStrokeQuery()) {}
    bool GetScale9Mapping(Render::Matrix2x4*) const override { return false; }
    float GetMorphRatio() const override { return Ratio; }
    Render::StrokeQueryGenerator* GetStrokeQuery() const override { return Query; }

private:
    float Ratio;
    Render::StrokeQueryGenerator* Query;
};

} // namespace

const char* AvmShapeBinding::GetDefaultASClassName() const
{
    const auto* shape = static_cast<const AvmShape*>(pDispObj);
    return AsMorph(shape->Definition.GetPtr()) ? "flash.display.MorphShape" : "flash.display.Shape";
}

AvmShape::AvmShape(CharacterDef* definition, AS3::ScriptRoot* root, DisplayObjectBase* parent, int32_t id)
    : DisplayObject(root, parent, id), Definition(definition)
{
    SetBinding(new (BindingStorage) AvmShapeBinding(this));
    // The point test goes by the mesh: the declared bounds bound its hits only when they hold it.
    if (const ShapeCharacterDefBase* shape = AsShape(definition))
    {
        Ptr<Render::ShapeMeshProvider> mesh;
        mesh.Adopt(shape->GetMeshProvider(nullptr));
        if (mesh)
        {
            const RectF m = mesh->GetIdentityBounds(), b = shape->GetBounds();
            // Equal edges count as inside: with declared bounds 0 to 100, a mesh from 0 to 100 is
            // tracked and one reaching 102 is not. Without a mesh the flag stays false.
            Tracked = m.x1 >= b.x1 && m.y1 >= b.y1 && m.x2 <= b.x2 && m.y2 <= b.y2;
        }
    }
}

AvmShape::~AvmShape() = default;

Render::TreeNode* AvmShape::CreateRenderNode(Render::ContextImpl::Context& context) const
{
    MovieDef* owner = GetResourceMovieDef();
    ResourceBinding* binding =
        owner && owner->GetBinding() ? &owner->GetBinding()->GetResourceBinding() : nullptr;
    if (auto* shape = dynamic_cast<const ShapeCharacterDef*>(Definition.GetPtr()))
        return shape->CreateRenderNode(&context, binding);
    // Other definitions get a plain shape node with their mesh attached below. Without a
    // definition the node stays empty but still exists.
    Render::TreeShape* node = context.CreateTreeShape();
    if (!node) return nullptr;
    if (const MorphCharacterDef* morph = AsMorph(Definition.GetPtr()))
    {
        Ptr<Render::ShapeMeshProvider> provider;
        provider.Adopt(morph->GetMeshProvider(binding));
        if (provider) node->SetShape(provider.GetPtr());
    }
    else if (const ShapeCharacterDefBase* shape = AsShape(Definition.GetPtr()))
        node->SetShape(shape->GetOwnMeshProvider());
    return node;
}

float AvmShape::GetRatio() const
{
    const Render::TreeNode* node = RenderNode;
    // The type check guards the cast: a node of another type, such as a container, holds no
    // ShapeParam, and the ratio then reads 0.
    if (!node || node->GetReadOnlyData()->Type != Render::NodeType_Shape) return 0.0f;
    return static_cast<const Render::TreeShape*>(node)->GetReadOnlyData()->ShapeParam;
}

void AvmShape::SetRatio(float ratio)
{
    auto* node = GetRenderNode();
    // A ratio set while there is no shape node is dropped, not kept for later.
    if (!node || node->GetReadOnlyData()->Type != Render::NodeType_Shape) return;
    auto* data = static_cast<Render::TreeShape*>(node)->GetWritableData(Render::Change_ShapeParam);
    if (data) data->ShapeParam = ratio;
    NoteGeometryChange();
}

RectF AvmShape::GetBounds(const Render::Matrix2x4& m) const
{
    if (Drawing)
    {
        RectF drawn{};
        Drawing->GetBounds(&drawn);
        return EncloseUnlessEmpty(m, drawn);
    }
    if (const MorphCharacterDef* morph = AsMorph(Definition.GetPtr()))
        return EncloseUnlessEmpty(m, morph->GetBounds(GetRatio()));
    if (const ShapeCharacterDefBase* shape = AsShape(Definition.GetPtr()))
        return EncloseUnlessEmpty(m, shape->GetBounds());
    return RectF{};
}

RectF AvmShape::GetRectBounds(const Render::Matrix2x4& m) const
{
    if (const MorphCharacterDef* morph = AsMorph(Definition.GetPtr()))
        return EncloseUnlessEmpty(m, morph->GetRectBounds(0.0f));
    if (const ShapeCharacterDefBase* shape = AsShape(Definition.GetPtr()))
        return EncloseUnlessEmpty(m, shape->GetRectBounds());
    return RectF{};
}

bool AvmShape::PointTestLocal(Render::PointF p, uint8_t mode) const
{
    // The mode bit of value 2 makes an invisible shape miss, the bit of value 1 is handed to the
    // hit test. Mode 3 asks for both; mode 1 can also hit a hidden shape.
    if ((mode & 2) && !GetVisible()) return false;
    if (Drawing) return Drawing->HitTest(p, mode & 1, GetStrokeQuery());
    const ShapeHost host(*this);
    if (const MorphCharacterDef* morph = AsMorph(Definition.GetPtr()))
        return morph->HitTestLocal(p, mode & 1, &host);
    if (const ShapeCharacterDefBase* shape = AsShape(Definition.GetPtr()))
        return shape->HitTestLocal(p, mode & 1, &host);
    return false;
}

int AvmShape::GetTopMostMouseEntity(Render::PointF p, TopMostQuery* query)
{
    // Cleared before any return, so a miss leaves no earlier target in the query.
    query->Result = nullptr;
    if (Drawing)
    {
        Render::PointF q;
        if (!GetVisible() || !TransformPointToLocalClipped(&q, p, true, nullptr) ||
            !Drawing->HitTest(q, true, GetStrokeQuery()))
            return TopMost_NoHit;
        // The shape is no mouse target: a hit is its parent's.
        if (Parent && (Parent->Flags & Flag_Interactive))
            query->Result = static_cast<InteractiveObject*>(Parent);
        return query->Result ? TopMost_Hit : TopMost_NoHit;
    }
    // Under the script rules the nearest sprite ancestor takes the hit, whatever it listens to.
    const bool anyAncestor = query->UseScriptRules != 0;
    DisplayObjectBase* target = nullptr;
    const ShapeHost host(*this);
    if (const ShapeCharacterDefBase* shape = AsShape(Definition.GetPtr()))
        target = FindMouseTargetAncestor(shape, p, anyAncestor, query->IgnoreObject, &host);
    else if (const MorphCharacterDef* morph = AsMorph(Definition.GetPtr()))
    {
        Render::PointF q;
        TransformPointToLocal(&q, p, true, nullptr);
        // A morph with a clip depth takes no hit. The walk ends at the first ancestor that is no
        // sprite and passes over the ignored object: for a morph in sprite A inside sprite B, with
        // A ignored, B is the target if it qualifies.
        if (GetVisible() && ClipDepth == 0 && morph->HitTestLocal(q, true, &host))
            for (DisplayObjectBase* r = Parent; r && (r->Flags & Flag_Sprite); r = r->Parent)
                if (r != query->IgnoreObject &&
                    (anyAncestor || (r->GetBinding() && r->GetBinding()->IsMouseInputEnabled())))
                {
                    target = r;
                    break;
                }
    }
    if (!target) return TopMost_NoHit;
    query->Result = static_cast<InteractiveObject*>(target);
    return TopMost_Hit;
}

DrawingContext* AvmShape::GetDrawingContext()
{
    if (Drawing) return Drawing.GetPtr();
    MovieImpl* movie = ScriptRoot ? ScriptRoot->GetMovieImpl() : nullptr;
    if (!movie) return nullptr;
    // The drawing's nodes must be in the shape's node or nothing drawn is ever shown; created before
    // the wrap so a refusal leaves the tree as it was.
    Ptr<DrawingContext> context;
    // Only this local holds the new context until the last step, so an early return releases it,
    // Drawing stays null and the next call tries again.
    context.Adopt(movie->CreateDrawingContext());
    if (!context) return nullptr;
    Render::TreeContainer* wrapper = WrapRenderNodeInContainer();
    if (!wrapper) return nullptr;
    if (Render::TreeContainer* drawn = context->GetContainer()) wrapper->Insert(0, drawn);
    Drawing = context;
    return Drawing.GetPtr();
}

} // namespace Lodestone::Fx::AS3
