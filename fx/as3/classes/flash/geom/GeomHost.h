#pragma once
// What the 3-D geometry classes ask of the movie that runs their machine: the movie, for its visible
// frame and its main root object. The movie root implements it beside the machine's output sink.
//
// Threading: the movie's thread only.
#include "fx/as3/vm/VM.h"

#include <cstdint>
#include <iterator>
#include <string_view>

namespace Lodestone::Fx
{
class DisplayObject;
class MovieImpl;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::AS3
{

// The geometry classes the movie's own constructions use (transforms, bounds, points): resolved by
// name once when the movie's machine starts and kept for the machine's life.
enum class GeomClass : uint32_t
{
    Transform,
    Matrix,
    Matrix3D,
    PerspectiveProjection,
    ColorTransform,
    Point,
    Rectangle,
    Vector3D,
    Count,
};
inline constexpr const char* GeomClassNames[] = {
    "flash.geom.Transform",      "flash.geom.Matrix",
    "flash.geom.Matrix3D",       "flash.geom.PerspectiveProjection",
    "flash.geom.ColorTransform", "flash.geom.Point",
    "flash.geom.Rectangle",      "flash.geom.Vector3D",
};
static_assert(std::size(GeomClassNames) == size_t(GeomClass::Count));

// GeomClass::Count for a name that is none of them.
inline GeomClass FindGeomClass(std::string_view name)
{
    for (size_t i = 0; i < std::size(GeomClassNames); ++i)
        if (name == GeomClassNames[i]) return GeomClass(i);
    return GeomClass::Count;
}

class GeomHost
{
public:
    virtual ~GeomHost() = default;
    // The host of vm (its output sink), or null for a machine without a movie.
    static GeomHost* Of(VM& vm) { return dynamic_cast<GeomHost*>(vm.GetOutputSink()); }
    virtual Fx::MovieImpl* GetGeomMovie() = 0;
    // The movie's main root object (the stage's root child); null without one.
    virtual Fx::DisplayObject* GetMainRoot() = 0;
    // The class resolved when the machine started (the machine owns it); null when it could not be.
    virtual Class* GetGeomClass(GeomClass which) const
    {
        (void)which;
        return nullptr;
    }
};

} // namespace Lodestone::Fx::AS3
