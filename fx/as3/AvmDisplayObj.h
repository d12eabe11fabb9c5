#pragma once
// The script binding inside a script-side display object: the movie core reaches it only for event
// delivery, pinning, unbinding and the unload notice. The binding lives in the display object's own
// allocation; the object runs its destructor in place when it dies.
//
// Threading: main thread only.
#include <cstdint>

namespace Lodestone::Fx
{

class ASString;
struct EventId;

namespace AS3
{

class AvmInteractiveObj;
class AvmSprite;
class AvmButton;
class AvmTextField;
class AvmDisplayObjContainer;

class AvmDisplayObj
{
public:
    virtual ~AvmDisplayObj() = default;

    // Views of the binding's kind; null when it is not of that kind.
    virtual AvmInteractiveObj* ToAvmInteractiveObj() { return nullptr; }
    virtual AvmSprite* ToAvmSprite() { return nullptr; }
    virtual AvmButton* ToAvmButton() { return nullptr; }
    virtual AvmTextField* ToAvmTextField() { return nullptr; }
    virtual AvmDisplayObjContainer* ToAvmDisplayObjContainer() { return nullptr; }

    // Dotted path: the parent's path, ".", own name.
    virtual void GetAbsolutePath(ASString* path) const = 0;
    // True when a script handled the event.
    virtual bool OnEvent(const EventId& event) = 0;
    // The reference to the script object becomes owned (the object was placed).
    virtual void PinAS3Obj() = 0;
    // Clears the parent's member naming this object, then makes the reference weak.
    virtual void UnbindFromParent() = 0;
    // Arranges the removed events before an unload; answers the flag unchanged unless the kind says.
    virtual bool OnUnloading(bool mayRemove) = 0;
    // True when the binding lifts its object above all levels itself (a sprite's own request).
    virtual bool TakeTopmostLevelRequest() { return false; }
    // The place of a root object among the roots; smaller comes first.
    virtual int32_t GetRootOrder() const { return 0; }
};

} // namespace AS3
} // namespace Lodestone::Fx
