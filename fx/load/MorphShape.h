#pragma once
// Morph shapes (DefineMorphShape 46, DefineMorphShape2 84): a start and an end shape with the same
// edge structure and paired styles; one mesh provider over both mixes them at a ratio.
//
// Errors: an Offset that points before the start edges or past the tag leaves both shapes empty
// (the definition keeps a provider); corrupt edge records empty the affected shape (the shape
// reader's rule). Threading: built on the loading thread, read-only afterwards.
#include "fx/load/ShapeRecords.h"

namespace Lodestone::Fx
{

class MorphCharacterDef : public CharacterDef
{
public:
    MorphCharacterDef() = default;
    ~MorphCharacterDef() override;

    uint32_t GetResourceTypeCode() const override { return ShapeCharacterDefBase::TypeCode_Shape; }
    uint32_t GetCharacterKind() const { return ShapeCharacterDefBase::CharacterKind_Shape; }

    // Reads the body from the load process's current stream, which stands just after the id.
    void Read(LoadProcess* process, const TagInfo& tag);

    // The point test at the display object's ratio (0 without one).
    bool HitTestLocal(Render::PointF p, bool testShape, const ShapeHitHost* host) const;
    // The provider's bounds at the ratio, identity matrix.
    ShapeRect GetBounds(float ratio) const;
    ShapeRect GetRectBounds(float ratio) const { return GetBounds(ratio); }
    StyledShapeData* GetShape() const { return pStartShape.GetPtr(); }
    StyledShapeData* GetEndShape() const { return pEndShape.GetPtr(); }
    Render::ShapeMeshProvider* GetOwnMeshProvider() const { return pProvider.GetPtr(); }
    // Counted: a provider over clones of both shapes bound to the binding.
    Render::ShapeMeshProvider* GetMeshProvider(ResourceBinding* binding) const;
    bool NeedsImageBinding() const;

private:
    Ptr<Render::ShapeMeshProvider> pProvider;
    Ptr<StyledShapeData> pStartShape;
    Ptr<StyledShapeData> pEndShape;
};

// One MORPHFILLSTYLE into a start and an end entry; bindingWait is set when the bitmap waits for a
// binding index.
void Fx_ReadMorphFillStyle(LoadProcess* process, uint32_t tagCode, Render::FillStyleType* start,
                           Render::FillStyleType* end, bool* bindingWait);

// Tags 46 and 84: the definition is registered only while the main timeline loads.
void ShapeMorphLoader(LoadProcess* process, const TagInfo& tag);

} // namespace Lodestone::Fx
