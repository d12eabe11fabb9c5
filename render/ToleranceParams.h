#pragma once
// Tessellation tolerances handed to the HAL: eighteen floats and one integer, in this order.
#include <cstdint>

namespace Lodestone::Render
{

struct ToleranceParams
{
    float MinDet3D = 0.00001f;
    float CurveTolerance = 1.0f;        // flatteners and strokers
    float CollinearityTolerance = 1.0f; // the quadratic flattener's shortcut
    float IntersectionEpsilon = 0.001f;
    float FillLowerScale = 0.7071f;
    float FillUpperScale = 1.4142f;
    float FillAliasedLowerScale = 0.5f;
    float FillAliasedUpperScale = 2.0f;
    float StrokeLowerScale = 0.99f;
    float StrokeUpperScale = 1.01f;
    float HintedStrokeLowerScale = 0.999f;
    float HintedStrokeUpperScale = 1.001f;
    float Scale9LowerScale = 0.995f;
    float Scale9UpperScale = 1.005f;
    float EdgeAALowerScale = 0.95f;
    float MeshKeyTolerance = 0.0001f;
    float MinScale3D = 0.001f;
    float MorphTolerance = 0.05f;
    uint32_t CurveRecursionLimit = 12;
};
static_assert(sizeof(ToleranceParams) == 19 * 4);

} // namespace Lodestone::Render
