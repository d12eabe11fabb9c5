#pragma once
// What the display classes ask of the movie that runs them: runtime display objects for instances a
// script made, the render request of Stage.invalidate and the action-queue work of a timeline jump. The movie
// root implements it beside its machine's output sink, so the classes find it from the machine alone
// (DisplayHost::Of); a machine without a movie answers null and script-made display objects then stay without
// one.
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
        Button,
        Bitmap,
        TextField,
        Video,
    };

    virtual ~DisplayHost() = default;

    // The host of vm (its output sink), or null.
    static DisplayHost* Of(VM& vm) { return dynamic_cast<DisplayHost*>(vm.GetOutputSink()); }

    // A new runtime object of kind, not on any list, bound to instance (held weakly by its binding
    // until it is placed); one reference for the caller, null when it cannot be made.
    virtual Fx::DisplayObject* CreateDisplayObjectFor(Object& instance, Kind kind) = 0;
    // The next frame step sends "render" to its listeners (several requests make one event).
    virtual void RequestRender() = 0;
    // Frame scripts queued for object and not yet run do nothing.
    virtual void CancelFrameScripts(Fx::DisplayObject* object) = 0;
    // After a script's jump: the scripts of the clips whose frame changed are queued, then the queued
    // actions of the pin, load and frame-script levels run, unless a jump's run is already under way
    // (that run takes them).
    virtual void RunJumpActions() = 0;
    // What a runtime sprite's binding keeps: the button mode, and the due mark of its current frame's
    // script (the sprite then advances at the next frame, where the script is queued).
    virtual bool GetButtonMode(Fx::DisplayObject* sprite) = 0;
    virtual void SetButtonMode(Fx::DisplayObject* sprite, bool on) = 0;
    virtual void SetFrameScriptDue(Fx::DisplayObject* sprite) = 0;
    // A runtime button's state (0 up, 1 over, 2 down, 3 hit test) shows content; null empties it.
    virtual void SetButtonState(Fx::DisplayObject* button, unsigned index, Fx::DisplayObject* content) = 0;
};

} // namespace Lodestone::Fx::AS3
