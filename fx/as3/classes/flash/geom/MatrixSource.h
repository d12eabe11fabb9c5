#pragma once
// What a flash.geom.Matrix instance is to the drawing classes: a copy of its six values into a 2x4
// single-precision matrix, rows [a, c, 0, tx] and [b, d, 0, ty], units unchanged. An object whose
// record implements this is a Matrix (or an instance of a script subclass of it).
//
// Threading: the movie's script thread.
namespace Lodestone::Render
{
class Matrix2x4;
} // namespace Lodestone::Render

namespace Lodestone::Fx::AS3
{

class MatrixSource
{
public:
    virtual ~MatrixSource() = default;
    virtual void ToMatrix2x4f(Render::Matrix2x4& out) const = 0;
};

} // namespace Lodestone::Fx::AS3
