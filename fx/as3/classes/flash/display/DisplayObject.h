#pragma once
// The instance records of the display classes: every display object's script instance holds its
// runtime display object (counted) and its loaderInfo; interactive objects add their context menu,
// containers visit their children's script objects; Bitmap instances add their bitmapData and
// smoothing.
//
// Threading: the movie's script thread.
// Ownership: the display object is counted (the binding holds the instance while the object is
// placed, so the pair is kept alive from either side); loaderInfo, contextMenu and bitmapData are
// counted and visited by the collector. An instance that dies inside a collection hands its display
// object to the collector, which releases it once the collection is over.
// Errors: members of an instance without a display object change nothing and answer defaults.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/flash/display/DisplayHost.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/vm/Class.h"
#include "fx/core/DisplayObject.h"
#include "kernel/RefCount.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

namespace instance
{

class DisplayObject : public EventDispatcher
{
public:
    explicit DisplayObject(InstanceTraits& traits) : EventDispatcher(traits) {}
    ~DisplayObject() override;
    DisplayObject(const DisplayObject&) = delete;
    DisplayObject& operator=(const DisplayObject&) = delete;

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    // A script's construction: ArgumentError 2012 when the instance ends up without a display
    // object (DisplayObject itself, or a script class whose nearest native class is it).
    void AS3Constructor(unsigned argc, const Value* argv) override;

    Fx::DisplayObject* GetDisplayObject() const { return pDispObj.GetPtr(); }
    Fx::DisplayObject* GetDispatcherDisplayObject() const override { return pDispObj.GetPtr(); }
    void SetDisplayObject(Fx::DisplayObject* object) { pDispObj = Ptr<Fx::DisplayObject>(object); }
    Object* GetLoaderInfo() const { return pLoaderInfo.GetPtr(); }
    bool HasLoaderInfo() const { return bool(pLoaderInfo); }
    // Null clears it.
    void SetLoaderInfo(Object* info) { pLoaderInfo = info; }
    // Called once the runtime made the instance for its display object (before the constructor):
    // true for an instance made by the runtime rather than by a script's new.
    virtual void InitAfterCreation(bool runtime) { Created = runtime; }
    bool WasCreatedByRuntime() const { return Created; }
    // The display object; classes that can make one for a script-made instance do so when it is
    // missing. Null when there is none.
    virtual Fx::DisplayObject* CreateStageObject() { return pDispObj.GetPtr(); }

protected:
    // The display object, made by the movie as kind when missing; null when none can be.
    Fx::DisplayObject* MakeStageObject(DisplayHost::Kind kind);

private:
    Ptr<Fx::DisplayObject> pDispObj;
    SPtr<Object> pLoaderInfo;
    bool Created = false;
};

class InteractiveObject : public DisplayObject
{
public:
    using DisplayObject::DisplayObject;
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    // InteractiveObject and DisplayObjectContainer cannot be made by a script: ArgumentError 2012
    // unless a native subclass below them constructs.
    void AS3Constructor(unsigned argc, const Value* argv) override;

    SPtr<Object> ContextMenu;
};

// The children's script objects are held by their bindings, not visited from here: the collector
// could only tag a copy of the binding's reference, and the binding would release it a second time.
class DisplayObjectContainer : public InteractiveObject
{
public:
    using InteractiveObject::InteractiveObject;
    // Also the children's script objects, when the children die with this object (a child that
    // refers back to its parent would otherwise keep both alive through the runtime list).
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
};

// Sprites and movie clips: a script-made instance gets a sprite of the symbol its class names, else of
// the movie's empty definition. graphics is made on first read.
class Sprite : public DisplayObjectContainer
{
public:
    using DisplayObjectContainer::DisplayObjectContainer;
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    void AS3Constructor(unsigned argc, const Value* argv) override;
    void InitAfterCreation(bool runtime) override;
    Fx::DisplayObject* CreateStageObject() override;
    // The movie root's questions about a clip's frame scripts; a Sprite has none.
    virtual bool IsMovieClip() const { return false; }
    virtual bool HasFrameScripts() const { return false; }
    virtual bool GetFrameScript(uint32_t frame, Value& result) const
    {
        (void)frame;
        (void)result;
        return false;
    }

    SPtr<Object> Graphics;
};

// Stage: the movie root makes and binds its display object; the constructor does nothing.
class Stage : public DisplayObjectContainer
{
public:
    using DisplayObjectContainer::DisplayObjectContainer;
    void AS3Constructor(unsigned, const Value*) override {}
};

// Shapes: a script-made instance gets an empty shape; graphics is made on first read.
class Shape : public DisplayObject
{
public:
    using DisplayObject::DisplayObject;
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    void AS3Constructor(unsigned argc, const Value* argv) override;
    Fx::DisplayObject* CreateStageObject() override;

    SPtr<Object> Graphics;
};

// MorphShape and AVM1Movie: only the timeline makes them; a script's new has no runtime object for
// the inherited members to work on and raises ArgumentError 2012.
class TimelineOnlyObject : public DisplayObject
{
public:
    using DisplayObject::DisplayObject;
    void AS3Constructor(unsigned argc, const Value* argv) override;
};

// SimpleButton: the four state objects a script gave (counted, not visited).
class SimpleButton : public InteractiveObject
{
public:
    using InteractiveObject::InteractiveObject;
    void AS3Constructor(unsigned argc, const Value* argv) override;
    Fx::DisplayObject* CreateStageObject() override;
    // States by index: 0 up, 1 over, 2 down, 3 hit test. The runtime button shows object's runtime
    // object in that state (none for null) and the field keeps object.
    void SetState(unsigned index, Object* object);
    Object* GetState(unsigned index) const { return index < 4 ? States[index].GetPtr() : nullptr; }

private:
    SPtr<Object> States[4];
};

class Bitmap : public DisplayObject
{
public:
    using DisplayObject::DisplayObject;
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;

    Object* GetBitmapData() const { return pBitmapData.GetPtr(); }
    void SetBitmapData(Object* data) { pBitmapData = data; }
    void AS3Constructor(unsigned argc, const Value* argv) override;
    Fx::DisplayObject* CreateStageObject() override;
    bool Smoothing = true;
    // 0 never, 1 always, 2 auto.
    uint8_t PixelSnapping = 0;

private:
    SPtr<Object> pBitmapData;
};

} // namespace instance

namespace Classes
{

// The instance traits of a display class: instances of it and of its script subclasses are Ts.
template <class T>
class DisplayInstanceTraits : public InstanceTraits
{
public:
    using InstanceTraits::InstanceTraits;
    void MakeInstance(Value& result, InstanceTraits& traits) override
    {
        T* made = PlaceInstance<T>(traits);
        if (made)
            result.AdoptObject(made);
        else
            result.SetNull();
    }
};

// A display class's descriptor without members, its instances of record T.
template <class T = instance::DisplayObject>
constexpr TypeInfo DisplayType(const char* name, const TypeInfo* parent, uint32_t flags = 0)
{
    return TypeInfo{TypeInfo::Flag_Native | flags,
                    uint16_t(sizeof(T)),
                    0,
                    0,
                    0,
                    0,
                    0,
                    name,
                    "flash.display",
                    parent,
                    nullptr};
}

// The native class nearest to an instance's own (its class, or the first native ancestor of a
// script class); null for none.
const ClassInfo* NearestNativeClass(const Object& object);

// The script object bound to a runtime display object (made and constructed first with create);
// null without a binding or object. Borrowed.
Object* ScriptObjectOf(Fx::DisplayObjectBase* object, bool create);
// The runtime display object of a script value; null for anything else or an instance without one.
Fx::DisplayObject* DisplayObjectOf(const Value& v);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
