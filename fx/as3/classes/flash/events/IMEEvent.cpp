// flash.events.IMEEvent: input-method composition; a TextEvent whose own clone and text form are
// empty.
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Sets up a text event for input-method composition. Construction runs the TextEvent constructor
// with the full argument list and then writes a notice to the VM's output. The script methods
// clone and toString are replaced with versions that ignore the receiver, giving null and an empty
// string.
void IMEEvent::AS3Constructor(unsigned argc, const Value* argv)
{
    TextEvent::AS3Constructor(argc, argv);
    static constexpr char Text[] = "The method instance::IMEEvent::AS3Constructor() is not implemented\n";
    // sizeof counts the terminating zero, so one is taken off to pass only the message and its
    // newline.
    GetVM().Output(2, Text, sizeof(Text) - 1);
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;

void Clone(const ThunkInfo&, VM&, const Value&, Value& result, unsigned, const Value*)
{
    result.SetNull();
}

void ToString(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    result.SetString(vm.GetStringManager().CreateEmptyString());
}

constinit const ThunkInfo InstanceMethods[] = {
    {Clone, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {ToString, StringResult, "toString", nullptr, Method(0, 0), nullptr},
};

inline constexpr std::array<ConstantText, 1> Constants = {{{"IME_COMPOSITION", "imeComposition"}}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeIMEEvent(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>, EventInstanceTraits<instance::IMEEvent>>(
        vm, IMEEventInfo);
}

} // namespace

// The parent type and size follow the C++ record, which extends TextEvent; keep them in step.
const TypeInfo IMEEventType = NativeType(0, "IMEEvent", "flash.events", &TextEventType,
                                         sizeof(instance::IMEEvent), {}, ClassMembers, InstanceMethods);
const ClassInfo IMEEventInfo = NativeInfo(IMEEventType, MakeIMEEvent, {}, ClassMembers, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
