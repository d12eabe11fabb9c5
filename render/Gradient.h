#pragma once
// Gradient descriptions as shape and filter loaders make them: type, interpolation, spread, colour
// stops, focal point and an optional morph target. The hash and equality key the fill manager's cache
// of gradient images.
//
// Threading: counted thread-safely; immutable once its creator has filled the records.
// Errors: SetRecordCount answers false and keeps the old records when the heap refuses.
#include "kernel/MemoryHeap.h"
#include "kernel/RefCount.h"
#include "render/Color.h"

#include <cstdint>

namespace Lodestone::Render
{

enum GradientType : uint32_t
{
    Gradient_Linear = 0,
    Gradient_Radial = 1,
    Gradient_FocalRadial = 2,
};

enum GradientInterpolation : uint32_t
{
    GradientInterp_Normal = 0,
    GradientInterp_LinearRGB = 1,
};

enum GradientSpread : uint32_t
{
    GradientSpread_Pad = 0,
    GradientSpread_Reflect = 1,
    GradientSpread_Repeat = 2,
};

struct GradientRecord
{
    uint8_t Ratio = 0; // 0-255
    Color ColorV;
};

class GradientData : public RefCountBase<GradientData, Stat_Mem_General>
{
public:
    // Records sized to recordCount and left unfilled; spread pad, focal point 0, no morph target.
    GradientData(GradientType type, uint16_t recordCount, bool linearRGB = false);
    GradientData(GradientType type, uint16_t recordCount, uint32_t interpolation, uint32_t spread);
    ~GradientData() override;

    // Resizes the records keeping the first min(old, new); from the global heap when useGlobalHeap,
    // else from the heap that owns this object.
    bool SetRecordCount(uint16_t count, bool useGlobalHeap = false);

    // Counts, types, focal points (a NaN equals nothing), linear-RGB use and every record; spread and
    // morph target are not compared.
    bool Equals(const GradientData& other) const;
    uint32_t GetHash(float morphRatio = 0.0f) const;
    // Texture addressing for the fill: reflect 2, repeat 0, others 1 (clamp).
    unsigned GetWrapMode() const;

    uint16_t GetRecordCount() const { return RecordCount; }
    GradientRecord& At(unsigned i) { return pRecords[i]; }
    const GradientRecord& At(unsigned i) const { return pRecords[i]; }
    bool IsLinearRGB() const { return Interpolation == GradientInterp_LinearRGB; }

    uint32_t Type;
    uint32_t Interpolation;
    uint32_t Spread;
    uint16_t RecordCount = 0;
    GradientRecord* pRecords = nullptr;
    float FocalPoint = 0.0f;
    const GradientData* pMorphTarget = nullptr; // not owned

private:
    bool AllocRecords(uint16_t count, bool useGlobalHeap);
};

} // namespace Lodestone::Render
