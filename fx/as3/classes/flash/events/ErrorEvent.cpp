// flash.events.ErrorEvent: an error's text and number.
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3
{

namespace instance
{

void ErrorEvent::AS3Constructor(unsigned argc, const Value* argv)
{
    TextEvent::AS3Constructor(argc, argv);
    // The id is the declared fifth argument.
    int32_t id = 0;
    // With fewer than five arguments, or when the conversion fails, ErrorID keeps its initial 0.
    // For example, ("error", false, false, "late", 7) gives argc 5 and stores 7.
    if (argc > 4 && argv[4].ToInt32(id)) ErrorID = id;
}

Class* ErrorEvent::GetCloneClass()
{
    return Classes::NativeClassOf(GetVM(), Classes::ErrorEventType);
}

// CreateClone constructs the copy from type, bubbles and cancelable alone, so the text and the id
// never reach the new object's constructor and are copied here. A field added to the class needs
// its own line here too.
SPtr<Event> ErrorEvent::Clone()
{
    SPtr<Event> made = CreateClone();
    // A null from CreateClone fails this cast as well, so it passes through and the caller gets
    // null.
    if (auto* copy = dynamic_cast<ErrorEvent*>(made.GetPtr()))
    {
        copy->Text = Text;
        copy->ErrorID = ErrorID;
    }
    return made;
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::ErrorEvent;

// The leading entry is the class name and the others are property names; text has no entry in the
// table below and comes from the parent, TextEventType.
inline constexpr const char* ToStringNames[] = {"ErrorEvent", "type", "bubbles", "cancelable",
                                                "eventPhase", "text", "errorID"};

constinit const ThunkInfo InstanceMethods[] = {
    {GetInt<ErrorEvent, &ErrorEvent::ErrorID>, IntResult, "errorID", nullptr, Getter(), nullptr},
    {CloneMethod<ErrorEvent>, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {ToStringMethod<ToStringNames, std::size(ToStringNames)>, StringResult, "toString", nullptr, Method(0, 0),
     nullptr},
};

inline constexpr std::array<ConstantText, 1> Constants = {{{"ERROR", "error"}}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeErrorEvent(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>, EventInstanceTraits<ErrorEvent>>(vm,
                                                                                           ErrorEventInfo);
}

} // namespace

const TypeInfo ErrorEventType = NativeType(0, "ErrorEvent", "flash.events", &TextEventType,
                                           sizeof(instance::ErrorEvent), {}, ClassMembers, InstanceMethods);
const ClassInfo ErrorEventInfo =
    NativeInfo(ErrorEventType, MakeErrorEvent, {}, ClassMembers, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
