#pragma once
// Shapes that answer point tests from their definitions, for the hit-test tests and benchmark: a
// played movie given CreateHitCharacter as its factory makes one for every shape the timeline places.
#include "fx/load/ShapeRecords.h"
#include "tests/fx/core/support/PlayedMovie.h"

namespace FakeCore
{

class HitShape final : public DisplayObject
{
public:
    HitShape(AS3::ScriptRoot* root, DisplayObjectBase* parent, int32_t id, ShapeCharacterDefBase* def)
        : DisplayObject(root, parent, id), Def(def), Bounds(def->GetBounds())
    {
        // The point test goes by the mesh's bounds: the declared ones bound its hits only when they
        // contain those.
        if (Render::ShapeMeshProvider* mesh = def->GetMeshProvider(nullptr))
        {
            const Render::RectF m = mesh->GetIdentityBounds();
            Tracked = (m.x1 >= Bounds.x1 && m.y1 >= Bounds.y1 && m.x2 <= Bounds.x2 && m.y2 <= Bounds.y2);
            mesh->Release();
        }
    }
    Render::TreeNode* CreateRenderNode(Render::ContextImpl::Context& context) const override
    {
        return context.CreateTreeShape();
    }
    CharacterDef* GetCharacterDef() const override { return Def; }
    Render::RectF GetBounds(const Render::Matrix2x4& m) const override { return m.EncloseTransform(Bounds); }
    bool HasTrackedBounds() const override { return Tracked; }
    // Mode bit 0x1 tests the fill rather than the bounds, 0x2 counts only visible objects.
    bool PointTestLocal(Render::PointF p, uint8_t mode) const override
    {
        if ((mode & 2) && !GetVisible()) return false;
        return Def->HitTestLocal(p, mode & 1, nullptr);
    }

    ShapeCharacterDefBase* Def; // the definition outlives its instances
    Render::RectF Bounds;       // the definition's, kept: containers ask on every hit test
    bool Tracked = true;
};

inline DisplayObject* CreateHitCharacter(MovieImpl* movie, const CharacterCreateRecord& info,
                                         DisplayObjContainer* parent, uint32_t id, uint32_t type)
{
    // Other definitions share the shape type code: ask the class.
    if (auto* shape = dynamic_cast<ShapeCharacterDefBase*>(info.pCharacterDef))
        return new (movie->GetHeap()) HitShape(movie->ScriptRoot.GetPtr(), parent, int32_t(id), shape);
    return CreateTimelineCharacter(movie, info, parent, id, type);
}

} // namespace FakeCore
