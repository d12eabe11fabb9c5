// flash.events.GeolocationEvent: one location reading, eight numbers in field order.
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Stores a reading as an array of eight doubles that the constructor, Clone and the script
// accessors all address by the same index. The constructor takes the index from the argument
// position, the accessors from the enumerators further down, so the order of the array, the
// arguments and the enum has to stay the same. Clone copies the whole array without regard to
// meaning.
void GeolocationEvent::AS3Constructor(unsigned argc, const Value* argv)
{
    // Positions 4-11 follow the field order, from the last given one down; then Event's part.
    for (unsigned i = argc < 11 ? argc : 11; i-- > 3;)
    {
        // The decrement in the loop test makes i the argument's index. With argc 5 the body runs
        // for i = 4 and 3, filling Values[1] and Values[0]; with argc 3 or less it does not run.
        // The cap of 11 makes Values[7] the highest slot written. An argument that does not
        // convert leaves its slot alone.
        double v = 0;
        if (argv[i].ToNumber(v)) Values[i - 3] = v;
    }
    ConstructEvent(argc, argv);
}

Class* GeolocationEvent::GetCloneClass()
{
    return Classes::NativeClassOf(GetVM(), Classes::GeolocationEventType);
}

SPtr<Event> GeolocationEvent::Clone()
{
    SPtr<Event> made = CreateClone();
    // A null or differently typed result fails the cast and is returned without the reading.
    if (auto* copy = dynamic_cast<GeolocationEvent*>(made.GetPtr()))
        for (int i = 0; i < 8; ++i)
            copy->Values[i] = Values[i];
    return made;
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::GeolocationEvent;

// One template serves all eight getters, the index being fixed at compile time. For a receiver
// that is no GeolocationEvent nothing is set.
template <int I>
void GetValue(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    if (GeolocationEvent* e = NativeOf<GeolocationEvent>(self)) r.Set(e->Values[I]);
}

// A call without an argument, or with one that does not convert to a number, leaves the stored
// value as it is.
template <int I>
void SetValue(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    double v = 0;
    if (GeolocationEvent* e = NativeOf<GeolocationEvent>(self); e && argc && argv[0].ToNumber(v))
        e->Values[I] = v;
}

// Indexes into Values, counted from 0 in the constructor's argument order: Latitude is 0 and comes
// from argv[3], Timestamp is 7 and comes from argv[10]. Reordering them would make the accessors
// disagree with the constructor.
enum : int
{
    Latitude,
    Longitude,
    Altitude,
    HorizontalAccuracy,
    VerticalAccuracy,
    Speed,
    Heading,
    Timestamp,
};

// The names after cancelable follow the enum order, while the method table below lists its
// properties alphabetically.
inline constexpr const char* ToStringNames[] = {
    "GeolocationEvent", "type",      "bubbles",  "cancelable",
    "latitude",         "longitude", "altitude", "horizontalAccuracy",
    "verticalAccuracy", "speed",     "heading",  "timestamp",
};

// Expands to a getter row and a setter row. The last row has no trailing comma because each use in
// the table supplies it.
#define LS_GEO_MEMBER(index, name)                                                                           \
    {GetValue<index>, NumberResult, name, nullptr, Getter(), nullptr},                                       \
    {                                                                                                        \
        SetValue<index>, NumberArg, name, nullptr, Setter(), nullptr                                         \
    }
constinit const ThunkInfo InstanceMethods[] = {
    LS_GEO_MEMBER(Altitude, "altitude"),
    LS_GEO_MEMBER(Heading, "heading"),
    LS_GEO_MEMBER(HorizontalAccuracy, "horizontalAccuracy"),
    LS_GEO_MEMBER(Latitude, "latitude"),
    LS_GEO_MEMBER(Longitude, "longitude"),
    LS_GEO_MEMBER(Speed, "speed"),
    LS_GEO_MEMBER(Timestamp, "timestamp"),
    LS_GEO_MEMBER(VerticalAccuracy, "verticalAccuracy"),
    {CloneMethod<GeolocationEvent>, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {ToStringMethod<ToStringNames, std::size(ToStringNames)>, StringResult, "toString", nullptr, Method(0, 0),
     nullptr},
};
#undef LS_GEO_MEMBER

inline constexpr std::array<ConstantText, 1> Constants = {{{"UPDATE", "update"}}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeGeolocationEvent(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>, EventInstanceTraits<GeolocationEvent>>(
        vm, GeolocationEventInfo);
}

} // namespace

// The size covers the Values array and must name the class used in MakeGeolocationEvent.
const TypeInfo GeolocationEventType =
    NativeType(0, "GeolocationEvent", "flash.events", &EventType, sizeof(instance::GeolocationEvent), {},
               ClassMembers, InstanceMethods);
const ClassInfo GeolocationEventInfo =
    NativeInfo(GeolocationEventType, MakeGeolocationEvent, {}, ClassMembers, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
