#pragma once
// What the 3-D geometry classes ask of the movie that runs their machine: the movie, for its visible
// frame and its main root object. The movie root implements it beside the machine's output sink.
//
// Threading: the movie's thread only.
#include "fx/as3/vm/VM.h"

namespace Lodestone::Fx
{
class DisplayObject;
class MovieImpl;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::AS3
{

class GeomHost
{
public:
    virtual ~GeomHost() = default;
    // The host of vm (its output sink), or null for a machine without a movie.
    static GeomHost* Of(VM& vm) { return dynamic_cast<GeomHost*>(vm.GetOutputSink()); }
    virtual Fx::MovieImpl* GetGeomMovie() = 0;
    // The movie's main root object (the stage's root child); null without one.
    virtual Fx::DisplayObject* GetMainRoot() = 0;
};

} // namespace Lodestone::Fx::AS3
