#pragma once
// What the display classes' member bodies share: the receiver's runtime object, the argument and
// result types of their tables, and the flash.geom values they build and read by name (Point,
// Rectangle, Vector3D: plain Number fields x, y, z, width, height).
//
// Threading: the movie's script thread.
// Errors: a geometry class that is not there, or refuses to be made, gives null; a field that is
// missing or does not convert reads NaN.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/core/InteractiveObject.h"

#include <initializer_list>

namespace Lodestone::Fx
{
class InteractiveObject;
class DisplayObjContainer;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::AS3::Classes::DisplayMembers
{

using namespace EventBinding;

inline const TypeInfo* const DisplayObjectResult[] = {&DisplayObjectType};
inline const TypeInfo* const DisplayObjectArg[] = {nullptr, &DisplayObjectType};
inline const TypeInfo* const ContainerResult[] = {&DisplayObjectContainerType};
inline const TypeInfo* const InteractiveResult[] = {&InteractiveObjectType};
inline const TypeInfo* const InteractiveArg[] = {nullptr, &InteractiveObjectType};
inline const TypeInfo* const StageResult[] = {&StageType};
inline const TypeInfo* const AnyResult[] = {nullptr};
inline const TypeInfo* const AnyArg[] = {nullptr, nullptr};
inline const TypeInfo* const VoidOfNone[] = {nullptr};

// The script's bits in the runtime interactive object's flags.
enum : uint32_t
{
    IFlag_Enabled = 0x10,
    IFlag_TabEnabled = 0x20,
    IFlag_TabEnabledSet = 0x40,
    IFlag_FocusRect = 0x80,
    IFlag_FocusRectSet = 0x100,
    IFlag_HandCursor = 0x200,
    IFlag_HandCursorSet = 0x400,
    IFlag_MouseDisabled = 0x1000,
    IFlag_MouseChildrenDisabled = 0x2000,
    IFlag_TrackAsMenu = 0x4000,
    IFlag_TabChildrenDisabled = 0x8000,
};

// The runtime object of a display receiver; null without one.
inline Fx::DisplayObject* RuntimeOf(const Value& self)
{
    auto* d = NativeOf<instance::DisplayObject>(self);
    return d ? d->GetDisplayObject() : nullptr;
}
Fx::InteractiveObject* InteractiveOf(const Value& self);
Fx::DisplayObjContainer* ContainerOf(const Value& self);

// Boolean members that read true while a flag is clear (mouseEnabled, mouseChildren).
template <uint32_t Flag>
inline void FlagClearGetter(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned,
                            const Value*)
{
    ThunkResult<bool> r(vm, result);
    if (Fx::InteractiveObject* o = InteractiveOf(self)) r.Set((o->InteractiveFlags & Flag) == 0);
}

template <uint32_t Flag>
inline void FlagClearSetter(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc,
                            const Value* argv)
{
    Fx::InteractiveObject* o = InteractiveOf(self);
    if (!o || !argc) return;
    if (argv[0].ToBoolean())
        o->InteractiveFlags &= ~Flag;
    else
        o->InteractiveFlags |= Flag;
}

// Boolean members that are a flag (enabled, trackAsMenu).
template <uint32_t Flag>
inline void InteractiveFlagGetter(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned,
                                  const Value*)
{
    ThunkResult<bool> r(vm, result);
    if (Fx::InteractiveObject* o = InteractiveOf(self)) r.Set((o->InteractiveFlags & Flag) != 0);
}

template <uint32_t Flag>
inline void InteractiveFlagSetter(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc,
                                  const Value* argv)
{
    Fx::InteractiveObject* o = InteractiveOf(self);
    if (!o || !argc) return;
    if (argv[0].ToBoolean())
        o->InteractiveFlags |= Flag;
    else
        o->InteractiveFlags &= ~Flag;
}

// useHandCursor of sprites and buttons: true only once a script set it true.
void GetUseHandCursor(const ThunkInfo& ti, VM& vm, const Value& self, Value& result, unsigned argc,
                      const Value* argv);
void SetUseHandCursor(const ThunkInfo& ti, VM& vm, const Value& self, Value& result, unsigned argc,
                      const Value* argv);

// The Graphics object of field, made on the first call for owner's drawing context; false when the
// Graphics class is missing or refuses (nothing is stored and a later call tries again).
bool MakeGraphics(VM& vm, SPtr<Object>& field, Fx::DisplayObject* owner);

// A new instance of a class named by its dotted name with Number arguments; null when it cannot be made.
SPtr<Object> MakeGeometry(VM& vm, const char* className, std::initializer_list<double> args);
// A Number field of an object by its public name.
double ReadNumberField(VM& vm, Object& object, const char* name);

// Dispatches a new Event of type (bubbling, not cancelable) on the receiver.
void DispatchChangeEvent(VM& vm, const Value& self, const char* type);

// The container bodies the Stage's own table names too.
void ContainerAddChild(const ThunkInfo& ti, VM& vm, const Value& self, Value& result, unsigned argc,
                       const Value* argv);
void ContainerAddChildAt(const ThunkInfo& ti, VM& vm, const Value& self, Value& result, unsigned argc,
                         const Value* argv);
void ContainerRemoveChildAt(const ThunkInfo& ti, VM& vm, const Value& self, Value& result, unsigned argc,
                            const Value* argv);
void ContainerSetChildIndex(const ThunkInfo& ti, VM& vm, const Value& self, Value& result, unsigned argc,
                            const Value* argv);
void ContainerSwapChildrenAt(const ThunkInfo& ti, VM& vm, const Value& self, Value& result, unsigned argc,
                             const Value* argv);
void ContainerNumChildren(const ThunkInfo& ti, VM& vm, const Value& self, Value& result, unsigned argc,
                          const Value* argv);
inline const TypeInfo* const AddChildAtArgs[] = {&DisplayObjectType, &DisplayObjectType, &IntType};
inline const TypeInfo* const ChildIndexArgs[] = {nullptr, &DisplayObjectType, &IntType};
inline const TypeInfo* const IndexPairArgs[] = {nullptr, &IntType, &IntType};
inline const TypeInfo* const IndexArg[] = {&DisplayObjectType, &IntType};

// Raises TypeError 2007 (a null argument) and answers true when v is null or undefined.
bool NullArgument(VM& vm, const Value& v);

} // namespace Lodestone::Fx::AS3::Classes::DisplayMembers
