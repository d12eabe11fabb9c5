#pragma once
// SWF shape records and shape definitions.
//
// A shape's edge records are validated once while the tag loads and kept in a compact form: the SWF
// bit layout unchanged, except that every new-styles table inside the records is cut out (its styles
// appended to the shape's tables) and replaced by a stub holding the table's base index. Everything
// that walks a shape later reads that form through the renderer's shape interface.
//
// Compact buffer: NumFillBits (4), NumLineBits (4), then the records ending with the end record. A
// new-styles record keeps its five flag bits and fields; on the next byte boundary follow a fill stub
// and a line stub (0x00, or 0xFF and a 24-bit big-endian base) and the new bit widths. The buffer is
// at most 0x1FFFFF bytes, as a walk position keeps the byte offset in 21 bits.
//
// Walk position (ShapeReadPosition::Pos): bits 0-2 bit offset, 3-6 NumLineBits, 7-10 NumFillBits,
// 11-31 byte offset.
//
// Errors: a corrupt shape logs "Corrupted shape detected in file %s" and keeps a two-byte empty
// buffer; its read answers false and the shape stays valid. Walks never read past the buffer: zero
// bits there read as the end record.
// Threading: shape data is built once on the loading thread and only read afterwards.
#include "fx/load/ImageResource.h"
#include "fx/load/MovieData.h"
#include "fx/load/ShapeStyles.h"
#include "render/Context.h"
#include "render/ShapeData.h"

#include <cstdint>

namespace Lodestone::Fx
{

struct TagInfo;

// Definition-space rectangles: {x1, y1, x2, y2}, empty when x1 >= x2 or y1 >= y2.
using ShapeRect = Render::RectF;

class ShapeDataBase : public Render::ShapeDataInterface
{
public:
    enum : uint8_t
    {
        Flag_UsesImages = 0x01,
        Flag_Twentieths = 0x02, // DefineFont3 glyphs: coordinates come out times 0.05
        Flag_WaitsForBinding = 0x04,
        Flag_WithStyles = 0x10,
    };
    enum : uint32_t
    {
        MaxRecordsSize = 0x1FFFFF,
        // How far records cut by the end of the file's data may read on over zeros.
        CutRecordsZeroBytes = 64,
    };
    // The four zero bytes of the shared empty shape.
    static const uint8_t EmptyRecords[4];

    bool IsEmpty() const override { return pRecords == nullptr; }
    unsigned GetStartingPos() const override { return 0; }
    unsigned ReadPathInfo(Render::ShapeReadPosition* pos, float coord[2], unsigned styles[3]) const override;
    unsigned ReadEdge(Render::ShapeReadPosition* pos, float coord[6]) const override;
    void SkipPathData(Render::ShapeReadPosition* pos) const override;

    virtual ShapeRect GetBounds() const { return {}; }
    virtual void SetBounds(const ShapeRect&) {}
    virtual ShapeRect GetEdgeBounds() const { return {}; }
    virtual void SetEdgeBounds(const ShapeRect&) {}
    virtual bool Read(LoadProcess* process, uint32_t tagCode, int32_t length, bool withStyles) = 0;
    // A fresh counted copy sharing the record buffer.
    virtual ShapeDataBase* Clone() const = 0;
    virtual void BindImages(ResourceBinding*) {}

    // Reads bounds and style tables (withStyles), copies the records into the context's allocator
    // and validates them. False for a corrupt shape.
    bool ReadShapeRecords(ShapeReadContext* context, LoadProcess* process, uint32_t tagCode, int32_t length,
                          bool withStyles);
    // Bounds of the paths with exactly one fill side; (1e30, 1e30, -1e30, -1e30) when none.
    void ComputeBounds(ShapeRect* out) const;

    uint8_t GetFlags() const { return Flags; }
    void SetFlags(uint8_t flags) { Flags = flags; }
    const uint8_t* GetRecords() const { return pRecords; }
    uint32_t GetRecordsSize() const { return RecordsSize; }
    // The shared empty records (for the empty shape definition and tests).
    void SetEmptyRecords()
    {
        pRecords = EmptyRecords;
        RecordsSize = sizeof EmptyRecords;
    }

protected:
    void OpenPosition(Render::ShapeReadPosition* pos) const;

    const uint8_t* pRecords = nullptr; // not owned
    uint32_t RecordsSize = 0;
    uint8_t Flags = 0;
};

class StyledShapeData : public ShapeDataBase
{
public:
    explicit StyledShapeData(MemoryHeap* heap = nullptr);
    ~StyledShapeData() override;

    unsigned GetFillStyleCount() const override { return FillCount; }
    unsigned GetStrokeStyleCount() const override { return LineCount; }
    // Index 0 or above the count gives the empty style.
    void GetFillStyle(unsigned index, Render::FillStyleType* style) const override;
    void GetStrokeStyle(unsigned index, Render::StrokeStyleType* style) const override;

    ShapeRect GetBounds() const override { return Bounds; }
    void SetBounds(const ShapeRect& r) override { Bounds = r; }
    ShapeRect GetEdgeBounds() const override { return EdgeBounds; }
    void SetEdgeBounds(const ShapeRect& r) override { EdgeBounds = r; }
    bool Read(LoadProcess* process, uint32_t tagCode, int32_t length, bool withStyles) override;
    ShapeDataBase* Clone() const override;
    void BindImages(ResourceBinding* binding) override;

    // Replaces the styles with copies of the given tables; copyFills gives every complex fill a new
    // record (image and gradient shared), so later binding leaves the source alone. False when the
    // heap refuses (the shape then has no styles).
    bool SetStyles(const Render::FillStyleType* fills, uint32_t fillCount,
                   const Render::StrokeStyleType* lines, uint32_t lineCount, bool copyFills);
    const Render::FillStyleType* GetFillStyles() const { return pFills; }
    const Render::StrokeStyleType* GetStrokeStyles() const { return pLines; }

private:
    void FreeStyles();

    MemoryHeap* pHeap;
    void* pStyles = nullptr;
    Render::FillStyleType* pFills = nullptr;
    Render::StrokeStyleType* pLines = nullptr;
    uint32_t FillCount = 0;
    uint32_t LineCount = 0;
    ShapeRect Bounds;
    ShapeRect EdgeBounds;
};

// Glyph outlines: records without styles.
class GlyphShapeData : public ShapeDataBase
{
public:
    unsigned GetFillStyleCount() const override { return 0; }
    unsigned GetStrokeStyleCount() const override { return 0; }
    void GetFillStyle(unsigned, Render::FillStyleType*) const override {}
    void GetStrokeStyle(unsigned, Render::StrokeStyleType*) const override {}
    bool Read(LoadProcess* process, uint32_t tagCode, int32_t length, bool withStyles) override;
    ShapeDataBase* Clone() const override;
};

// What the point tests need of the display object they run for: its scale-9 mapping (shape space to
// the point's space; false without a grid), its morph ratio, and its movie's stroke query toolkit
// (null: strokes hit within half their width of the path, whatever their joins and caps).
class ShapeHitHost
{
public:
    virtual ~ShapeHitHost() {}
    virtual bool GetScale9Mapping(Render::Matrix2x4* out) const = 0;
    virtual float GetMorphRatio() const = 0;
    virtual Render::StrokeQueryGenerator* GetStrokeQuery() const { return nullptr; }
};

class ShapeCharacterDefBase : public CharacterDef
{
public:
    enum : uint32_t
    {
        TypeCode_Shape = 0x8500,
        CharacterKind_Shape = 1,
    };
    ~ShapeCharacterDefBase() override;
    uint32_t GetResourceTypeCode() const override { return TypeCode_Shape; }
    uint32_t GetCharacterKind() const { return CharacterKind_Shape; }
    // Inside the provider's bounds (through the host's scale-9 mapping) and, with testShape, its fill;
    // false without a provider.
    virtual bool HitTestLocal(Render::PointF p, bool testShape, const ShapeHitHost* host) const;
    virtual ShapeRect GetBounds() const = 0;
    virtual ShapeRect GetRectBounds() const = 0;
    virtual ShapeDataBase* GetShape() const = 0;
    // Counted.
    virtual Render::ShapeMeshProvider* GetMeshProvider(ResourceBinding*) const;
    virtual bool NeedsImageBinding() const { return false; }
    Render::ShapeMeshProvider* GetOwnMeshProvider() const { return pProvider.GetPtr(); }

protected:
    Ptr<Render::ShapeMeshProvider> pProvider;
};

class ShapeCharacterDef : public ShapeCharacterDefBase
{
public:
    // Takes a reference to the shape and builds the mesh provider over it (from heap; null: global).
    explicit ShapeCharacterDef(ShapeDataBase* shape, MemoryHeap* heap = nullptr);
    ~ShapeCharacterDef() override;

    // The shape's bounds; the provider's when those are empty.
    ShapeRect GetBounds() const override;
    // The edge bounds; GetBounds when those are empty.
    ShapeRect GetRectBounds() const override;
    ShapeDataBase* GetShape() const override { return pShape.GetPtr(); }
    // A provider over a clone whose images are bound to the binding.
    Render::ShapeMeshProvider* GetMeshProvider(ResourceBinding* binding) const override;
    bool NeedsImageBinding() const override
    {
        return pShape && (pShape->GetFlags() & ShapeDataBase::Flag_WaitsForBinding);
    }
    // A shape node with the provider for this binding (cached in the binding when images need it).
    // Counted; null when the context refuses.
    Render::TreeShape* CreateRenderNode(Render::ContextImpl::Context* context,
                                        ResourceBinding* binding) const;

private:
    Ptr<ShapeDataBase> pShape;
};

// Tags 2, 22, 32 and 83: the definition is registered only while the main timeline loads.
void ShapeLoader(LoadProcess* process, const TagInfo& tag);

} // namespace Lodestone::Fx
