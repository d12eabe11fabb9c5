// flash.display.SimpleButton: the four state objects, shown by the runtime button, and the flags it
// shares with sprites and clips.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayMembers.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"

#include <iterator>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace DisplayMembers;

// The state slot is a template argument, so each property gets its own plain function for the
// method table. The slots are 0 for up, 1 for over, 2 for down and 3 for hit test; getter and
// setter must use the same one.
template <unsigned Index>
void GetState(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    auto* button = NativeOf<instance::SimpleButton>(self);
    result.SetObject(button ? button->GetState(Index) : nullptr);
}

template <unsigned Index>
void SetState(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    auto* button = NativeOf<instance::SimpleButton>(self);
    // An argument that holds no display object still reaches SetState, as a null pointer; only a
    // missing argument or a wrong self skips the call.
    if (button && argc) button->SetState(Index, NativeOf<instance::DisplayObject>(argv[0]));
}

// Reading the property gives null and reports the member named by ti as not implemented; self is
// not looked at.
void GetSoundTransform(const ThunkInfo& ti, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    result.SetNull();
    ReportNotImplemented(vm, "", SimpleButtonType.Name, ti);
}

// A property that can be read and written takes two entries with the same name, one marked Getter
// and one Setter. The flag entries reuse shared templates that differ only in the bit they are
// given.
constinit const ThunkInfo InstanceMethods[] = {
    {GetState<2>, DisplayObjectResult, "downState", nullptr, Getter(), nullptr},
    {SetState<2>, DisplayObjectArg, "downState", nullptr, Setter(), nullptr},
    {InteractiveFlagGetter<IFlag_Enabled>, BooleanResult, "enabled", nullptr, Getter(), nullptr},
    {InteractiveFlagSetter<IFlag_Enabled>, BooleanArg, "enabled", nullptr, Setter(), nullptr},
    {GetState<3>, DisplayObjectResult, "hitTestState", nullptr, Getter(), nullptr},
    {SetState<3>, DisplayObjectArg, "hitTestState", nullptr, Setter(), nullptr},
    {GetState<1>, DisplayObjectResult, "overState", nullptr, Getter(), nullptr},
    {SetState<1>, DisplayObjectArg, "overState", nullptr, Setter(), nullptr},
    {GetSoundTransform, AnyResult, "soundTransform", nullptr, Getter(), nullptr},
    {NotImplementedMember<SimpleButtonType>, AnyArg, "soundTransform", nullptr, Setter(), nullptr},
    {InteractiveFlagGetter<IFlag_TrackAsMenu>, BooleanResult, "trackAsMenu", nullptr, Getter(), nullptr},
    {InteractiveFlagSetter<IFlag_TrackAsMenu>, BooleanArg, "trackAsMenu", nullptr, Setter(), nullptr},
    {GetState<0>, DisplayObjectResult, "upState", nullptr, Getter(), nullptr},
    {SetState<0>, DisplayObjectArg, "upState", nullptr, Setter(), nullptr},
    {GetUseHandCursor, BooleanResult, "useHandCursor", nullptr, Getter(), nullptr},
    {SetUseHandCursor, BooleanArg, "useHandCursor", nullptr, Setter(), nullptr},
};
// Eight properties, each with a getter and a setter, make 16 entries.
static_assert(std::size(InstanceMethods) == 16);

ClassTraits* MakeSimpleButton(VM& vm)
{
    return MakeNativeClass<NativeClass, DisplayInstanceTraits<instance::SimpleButton>>(vm, SimpleButtonInfo,
                                                                                       Kind_SimpleButton);
}

} // namespace

// The base is InteractiveObjectType, not the container type that Sprite uses, so a button does not
// inherit the container members; its states are reached through the slots above.
const TypeInfo SimpleButtonType = NativeType(0, "SimpleButton", "flash.display", &InteractiveObjectType,
                                             sizeof(instance::SimpleButton), {}, {}, InstanceMethods);
const ClassInfo SimpleButtonInfo = NativeInfo(SimpleButtonType, MakeSimpleButton, {}, {}, InstanceMethods);

} // namespace Lodestone::Fx::AS3::Classes
