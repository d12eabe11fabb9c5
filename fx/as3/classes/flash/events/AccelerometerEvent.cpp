// flash.events.AccelerometerEvent: one accelerometer reading.
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Carries an accelerometer reading as four doubles on top of an ordinary event. The constructor
// converts whichever of the script's arguments are present and then leaves the first part of the
// list to the Event code. Scripts afterwards read and write the same doubles through getter and
// setter pairs bound to the member pointers. Cloning creates a fresh event and copies the four
// fields into it.
void AccelerometerEvent::AS3Constructor(unsigned argc, const Value* argv)
{
    // Positions 4-7 (timestamp, x, y, z) from the last given one down, then Event's part.
    double* fields[4] = {&Timestamp, &AccelerationX, &AccelerationY, &AccelerationZ};
    // The test runs before the decrement, so the body sees indices from the capped count minus one
    // down to 3. With argc = 5 it handles i = 4 (AccelerationX) and i = 3 (Timestamp); with argc
    // of 3 or less it does nothing.
    for (unsigned i = argc < 7 ? argc : 7; i-- > 3;)
    {
        double v = 0;
        // A failed conversion leaves the field at the value it had before the constructor ran.
        if (argv[i].ToNumber(v)) *fields[i - 3] = v;
    }
    ConstructEvent(argc, argv);
}

Class* AccelerometerEvent::GetCloneClass()
{
    return Classes::NativeClassOf(GetVM(), Classes::AccelerometerEventType);
}

SPtr<Event> AccelerometerEvent::Clone()
{
    SPtr<Event> made = CreateClone();
    // The cast also yields null for an empty pointer, so a failed creation skips the copying and
    // is returned as it is.
    if (auto* copy = dynamic_cast<AccelerometerEvent*>(made.GetPtr()))
    {
        copy->AccelerationX = AccelerationX;
        copy->AccelerationY = AccelerationY;
        copy->AccelerationZ = AccelerationZ;
        copy->Timestamp = Timestamp;
    }
    return made;
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::AccelerometerEvent;

// The class name comes first and the property names follow; std::size supplies the length below,
// so an added name is picked up without another edit.
inline constexpr const char* ToStringNames[] = {"AccelerometerEvent", "type",         "bubbles",
                                                "cancelable",         "timestamp",    "accelerationX",
                                                "accelerationY",      "accelerationZ"};

// Accessors come in pairs under one name, told apart by the Getter and Setter codes. Both halves
// of a pair must name the same member pointer, or a script would read back a different field than
// it wrote.
constinit const ThunkInfo InstanceMethods[] = {
    {GetNumber<AccelerometerEvent, &AccelerometerEvent::AccelerationX>, NumberResult, "accelerationX",
     nullptr, Getter(), nullptr},
    {SetNumber<AccelerometerEvent, &AccelerometerEvent::AccelerationX>, NumberArg, "accelerationX", nullptr,
     Setter(), nullptr},
    {GetNumber<AccelerometerEvent, &AccelerometerEvent::AccelerationY>, NumberResult, "accelerationY",
     nullptr, Getter(), nullptr},
    {SetNumber<AccelerometerEvent, &AccelerometerEvent::AccelerationY>, NumberArg, "accelerationY", nullptr,
     Setter(), nullptr},
    {GetNumber<AccelerometerEvent, &AccelerometerEvent::AccelerationZ>, NumberResult, "accelerationZ",
     nullptr, Getter(), nullptr},
    {SetNumber<AccelerometerEvent, &AccelerometerEvent::AccelerationZ>, NumberArg, "accelerationZ", nullptr,
     Setter(), nullptr},
    {GetNumber<AccelerometerEvent, &AccelerometerEvent::Timestamp>, NumberResult, "timestamp", nullptr,
     Getter(), nullptr},
    {SetNumber<AccelerometerEvent, &AccelerometerEvent::Timestamp>, NumberArg, "timestamp", nullptr, Setter(),
     nullptr},
    {CloneMethod<AccelerometerEvent>, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {ToStringMethod<ToStringNames, std::size(ToStringNames)>, StringResult, "toString", nullptr, Method(0, 0),
     nullptr},
};

inline constexpr std::array<ConstantText, 1> Constants = {{{"UPDATE", "update"}}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeAccelerometerEvent(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>, EventInstanceTraits<AccelerometerEvent>>(
        vm, AccelerometerEventInfo);
}

} // namespace

// The size must be that of the same native type given to EventInstanceTraits above, since this
// record describes those instances.
const TypeInfo AccelerometerEventType =
    NativeType(0, "AccelerometerEvent", "flash.events", &EventType, sizeof(instance::AccelerometerEvent), {},
               ClassMembers, InstanceMethods);
const ClassInfo AccelerometerEventInfo =
    NativeInfo(AccelerometerEventType, MakeAccelerometerEvent, {}, ClassMembers, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
