#pragma once
// A colour transform: multipliers {r, g, b, a} then offsets {r, g, b, a}; a colour c maps to
// c * mul + add per channel. Offsets are in the units of the colour they apply to; Normalize turns
// byte-scaled offsets (0..255) into 0..1.
#include "render/Matrix2x4.h"

namespace Lodestone::Render
{

class Cxform
{
public:
    enum
    {
        R,
        G,
        B,
        A
    };
    alignas(16) float M[2][4]; // M[0] multipliers, M[1] offsets

    constexpr Cxform() : M{{1, 1, 1, 1}, {0, 0, 0, 0}} {}
    constexpr Cxform(const float (&mul)[4], const float (&add)[4])
        : M{{mul[0], mul[1], mul[2], mul[3]}, {add[0], add[1], add[2], add[3]}}
    {
    }

    static const Cxform Identity;

    void SetIdentity() { *this = Cxform(); }
    // Exact: a NaN anywhere makes it false.
    bool IsIdentity() const { return *this == Identity; }

    // this then c.
    void Append(const Cxform& c) { MatrixMath<Float4>::CxAppend(M, M, c.M); }
    // c then this.
    void Prepend(const Cxform& c) { MatrixMath<Float4>::CxAppend(M, c.M, M); }
    // this = a then b.
    void SetToAppend(const Cxform& a, const Cxform& b) { MatrixMath<Float4>::CxAppend(M, a.M, b.M); }
    void Normalize()
    {
        for (float& v : M[1])
            v *= 0.003921569f;
    }

    bool operator==(const Cxform& o) const
    {
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 4; ++j)
                if (!(M[i][j] == o.M[i][j])) return false;
        return true;
    }
    bool operator!=(const Cxform& o) const { return !(*this == o); }
};

inline constexpr Cxform Cxform::Identity{};

} // namespace Lodestone::Render
