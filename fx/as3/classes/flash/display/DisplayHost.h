#pragma once
// What the display classes ask of the movie that runs them: runtime display objects for instances a
// script made, and the render request of Stage.invalidate. The movie root implements it beside its
// machine's output sink, so the classes find it from the machine alone (DisplayHost::Of); a machine
// without a movie answers null and script-made display objects then stay without one.
//
// Threading: the movie's thread only.
// Ownership: a made display object comes with one reference for the caller.
#include "fx/as3/vm/VM.h"

namespace Lodestone::Fx
{
class DisplayObject;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::AS3
{

class Object;

class DisplayHost
{
public:
    enum class Kind
    {
        Sprite,
        MovieClip,
        Shape,
    };

    virtual ~DisplayHost() = default;

    // The host of vm (its output sink), or null.
    static DisplayHost* Of(VM& vm) { return dynamic_cast<DisplayHost*>(vm.GetOutputSink()); }

    // A new runtime object of kind, not on any list, bound to instance (held weakly by its binding
    // until it is placed); one reference for the caller, null when it cannot be made.
    virtual Fx::DisplayObject* CreateDisplayObjectFor(Object& instance, Kind kind) = 0;
    // The next frame step sends "render" to its listeners (several requests make one event).
    virtual void RequestRender() = 0;
};

} // namespace Lodestone::Fx::AS3
