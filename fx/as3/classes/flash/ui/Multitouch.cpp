// flash.ui.Multitouch and MultitouchInputMode: the movie's input mode and what its multitouch
// interface reports; without the interface nothing is supported and the mode stays "none".
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Vector.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/system/PlayerHost.h"
#include "fx/as3/classes/flash/ui/UIClasses.h"
#include "fx/as3/vm/Thunks.h"

#include <cstring>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// Modes by their code; 3 (both kinds) has no constant of its own.
constexpr const char* ModeNames[] = {"none", "touchPoint", "gesture", "mixed"};

// Gesture names in the order they are listed, with their mask bits.
constexpr struct
{
    // The bit as the host's gesture mask uses it. The rows are sorted by name, so the bits are out
    // of order: zoom is 0x2 but comes last.
    uint32_t Bit;
    const char* Name;
} Gestures[] = {{0x1, "pan"}, {0x4, "rotate"}, {0x8, "swipe"}, {0x2, "zoom"}};

// Maps the host's mode code to its name. Code 2 reads "gesture"; a missing host, or a code of 4 or
// more, reads "none".
void InputModeGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    PlayerHost* host = PlayerHost::Of(vm);
    const uint32_t mode = host ? host->GetMultitouchInputMode() : 0;
    result.SetString(vm.GetStringManager().CreateConstString(mode < std::size(ModeNames) ? ModeNames[mode]
                                                                                         : ModeNames[0]));
}

// The reverse of InputModeGet: "gesture" is found at index 2 and stored as 2. "mixed" is accepted
// as 3 even though scripts have no constant for it.
void InputModeSet(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    PlayerHost* host = PlayerHost::Of(vm);
    if (!host || !argc) return;
    const ASString name = ConvertArg<ASString>(vm, argv[0]);
    // Mode 0 stands unless a name matches, so an unknown or differently cased text switches the
    // mode to "none" instead of being ignored. The loop can start at 1 for the same reason.
    uint32_t mode = 0;
    for (uint32_t i = 1; i < std::size(ModeNames); ++i)
        if (std::strcmp(name.ToCStr(), ModeNames[i]) == 0) mode = i;
    host->SetMultitouchInputMode(mode);
}

// Shared by the count and the yes-or-no getter, so both treat a missing host as zero touch points.
uint32_t MaxTouchPoints(VM& vm)
{
    PlayerHost* host = PlayerHost::Of(vm);
    return host ? host->GetMaxTouchPoints() : 0;
}

// An empty mask stands both for a missing host and for a host without gestures.
uint32_t GestureMask(VM& vm)
{
    PlayerHost* host = PlayerHost::Of(vm);
    return host ? host->GetSupportedGestures() : 0;
}

void MaxTouchPointsGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    r.Set(int32_t(MaxTouchPoints(vm)));
}

// Builds a new string vector on each read, so a script that changes the one it got does not affect
// later reads. The result is assigned only at the very end; every early return leaves it
// untouched.
void SupportedGesturesGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    ClassTraits* ct = vm.GetClassTraits(VM::Core_Vector_String);
    Class* c = ct ? ct->GetClass() : nullptr;
    if (!c) return;
    Value made;
    c->Construct(made, 0, nullptr, false);
    // Constructing may leave an exception pending, in which case the value must not be used as a
    // vector.
    VectorAccess* store = vm.IsException() ? nullptr : AsAnyVector(made);
    if (!store) return;
    const uint32_t mask = GestureMask(vm);
    // Appends the names in table order: a mask of 0x9 gives "pan" and "swipe", and a mask of 0
    // gives an empty vector, not null. Bits outside the table are passed over.
    for (const auto& g : Gestures)
        if ((mask & g.Bit) &&
            !store->PushBackValue(Value::ConstructString(vm.GetStringManager().CreateConstString(g.Name))))
        {
            ThrowMemoryError(vm);
            return;
        }
    result.Assign(made);
}

void SupportsGestureEventsGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    // Tests the whole mask, so a bit that has no row in Gestures also counts as support.
    r.Set(GestureMask(vm) != 0);
}

void SupportsTouchEventsGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    r.Set(MaxTouchPoints(vm) != 0);
}

constinit const ThunkInfo ClassMethods[] = {
    {InputModeGet, StringResult, "inputMode", nullptr, Getter(), nullptr},
    {InputModeSet, StringArg, "inputMode", nullptr, Setter(), nullptr},
    {MaxTouchPointsGet, IntResult, "maxTouchPoints", nullptr, Getter(), nullptr},
    {SupportedGesturesGet, NoResult, "supportedGestures", nullptr, Getter(), nullptr},
    {SupportsGestureEventsGet, BooleanResult, "supportsGestureEvents", nullptr, Getter(), nullptr},
    {SupportsTouchEventsGet, BooleanResult, "supportsTouchEvents", nullptr, Getter(), nullptr},
};

ClassTraits* MakeMultitouch(VM& vm)
{
    return MakeNativeClass(vm, MultitouchInfo);
}

// The constants that scripts see. Their texts must match ModeNames exactly, as InputModeSet
// compares them with strcmp.
inline constexpr std::array<ConstantText, 3> Modes = {{
    {"GESTURE", "gesture"},
    {"NONE", "none"},
    {"TOUCH_POINT", "touchPoint"},
}};
constexpr auto ModeMembers = TextConstantMembers<Modes>();

ClassTraits* MakeMultitouchInputMode(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Modes>>(vm, MultitouchInputModeInfo);
}

} // namespace

const TypeInfo MultitouchType =
    NativeType(TypeInfo::Flag_Final, "Multitouch", "flash.ui", &ObjectType, sizeof(Instance), ClassMethods);
const ClassInfo MultitouchInfo = NativeInfo(MultitouchType, MakeMultitouch, ClassMethods);

const TypeInfo MultitouchInputModeType = NativeType(TypeInfo::Flag_Final, "MultitouchInputMode", "flash.ui",
                                                    &ObjectType, sizeof(Instance), {}, ModeMembers);
const ClassInfo MultitouchInputModeInfo =
    NativeInfo(MultitouchInputModeType, MakeMultitouchInputMode, {}, ModeMembers);

} // namespace Lodestone::Fx::AS3::Classes
