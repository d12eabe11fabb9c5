#pragma once
// The instance records of the display classes as the display-object bindings use them: every
// display object's script instance holds its runtime display object (counted) and its loaderInfo;
// Bitmap instances add their bitmapData and smoothing. The display classes' issue completes the
// members; the BitmapData issue the image attachment.
//
// Threading: the movie's script thread.
// Ownership: the display object is counted (the binding holds the instance while the object is
// placed, so the pair is kept alive from either side); the loaderInfo and bitmapData are counted and
// visited by the collector.
#include "fx/as3/classes/ClassRegistration.h"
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

    Fx::DisplayObject* GetDisplayObject() const { return pDispObj.GetPtr(); }
    Fx::DisplayObject* GetDispatcherDisplayObject() const override { return pDispObj.GetPtr(); }
    void SetDisplayObject(Fx::DisplayObject* object) { pDispObj = Ptr<Fx::DisplayObject>(object); }
    Object* GetLoaderInfo() const { return pLoaderInfo.GetPtr(); }
    // Null clears it.
    void SetLoaderInfo(Object* info) { pLoaderInfo = info; }
    // Called once the runtime made the instance for its display object (before the constructor):
    // true for an instance made by the runtime rather than by a script's new.
    virtual void InitAfterCreation(bool runtime) { Created = runtime; }
    bool WasCreatedByRuntime() const { return Created; }

private:
    Ptr<Fx::DisplayObject> pDispObj;
    SPtr<Object> pLoaderInfo;
    bool Created = false;
};

class Bitmap : public DisplayObject
{
public:
    using DisplayObject::DisplayObject;
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;

    Object* GetBitmapData() const { return pBitmapData.GetPtr(); }
    void SetBitmapData(Object* data) { pBitmapData = data; }
    bool Smoothing = false;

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

} // namespace Classes

} // namespace Lodestone::Fx::AS3
