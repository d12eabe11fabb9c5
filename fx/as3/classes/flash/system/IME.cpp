// flash.system.IME and IMEConversionMode: the input-method switch, answered by the movie's IME state
// when an integration installed one, else with the answers of a player without an IME.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/classes/flash/system/PlayerHost.h"
#include "fx/as3/classes/flash/system/SystemClasses.h"
#include "fx/as3/vm/Thunks.h"
#include "fx/media/IMEState.h"

#include <cstring>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// The movie's IME state with a reference, or null.
Ptr<IMEState> GetIME(VM& vm)
{
    PlayerHost* host = PlayerHost::Of(vm);
    // The empty Ptr lets a machine without a host take the same path as a movie without the state:
    // the cast below turns null into null.
    Ptr<State> state = host ? host->GetMovieState(State_IMEManager) : Ptr<State>();
    // A state of another class also ends as null here. The local state keeps its reference until
    // the new Ptr has been built, so the object cannot go in between.
    return Ptr<IMEState>(dynamic_cast<IMEState*>(state.GetPtr()));
}

// The codes the IME state takes; the other modes send 0.
int32_t ConversionCode(const char* name)
{
    static constexpr struct
    {
        const char* Name;
        int32_t Code;
    } Codes[] = {{"ALPHANUMERIC_HALF", 1},
                 {"JAPANESE_HIRAGANA", 4},
                 {"JAPANESE_KATAKANA_FULL", 8},
                 {"JAPANESE_KATAKANA_HALF", 22}};
    // The match is exact and case-sensitive: "JAPANESE_KATAKANA_HALF" gives 22,
    // "japanese_katakana_half" falls through to 0.
    for (const auto& c : Codes)
        if (std::strcmp(name, c.Name) == 0) return c.Code;
    // Reached by "KOREAN", "CHINESE", "ALPHANUMERIC_FULL" and "UNKNOWN" as well as by misspelled
    // names, so the state cannot tell these apart.
    return 0;
}

// "UNKNOWN" covers both a missing state and a state that returns no mode. The local ime holds the
// state until its text has been made into a string.
void ConversionModeGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    Ptr<IMEState> ime = GetIME(vm);
    const char* mode = ime ? ime->GetConversionMode() : nullptr;
    result.SetString(vm.GetStringManager().CreateString(mode ? mode : "UNKNOWN"));
}

// Without a state the argument is not even converted. The state's own answer is dropped, so a
// script learns of a refused mode only by reading conversionMode back.
void ConversionModeSet(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    Ptr<IMEState> ime = GetIME(vm);
    if (!ime || !argc) return;
    // Kept in a local because ToCStr points into the string, which has to outlive the call below.
    const ASString name = ConvertArg<ASString>(vm, argv[0]);
    (void)ime->SetConversionMode(ConversionCode(name.ToCStr()));
}

// Without a state r is never set and the script reads false.
void EnabledGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    if (Ptr<IMEState> ime = GetIME(vm)) r.Set(ime->GetEnabled());
}

// Takes any value by its truth, so 1 or a non-empty string switches the state on; without a state
// the write is lost silently.
void EnabledSet(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    if (Ptr<IMEState> ime = GetIME(vm); ime && argc) (void)ime->SetEnabled(argv[0].ToBoolean());
}

// Leaves the result untouched, which suits its two rows: both are methods without a return value.
void NotImplemented(const ThunkInfo& ti, VM& vm, const Value&, Value&, unsigned, const Value*)
{
    ReportNotImplemented(vm, "class_::", "IME", ti);
}

// A property that can be read and written takes two rows of the same name, one Getter and one
// Setter.
constinit const ThunkInfo ClassMethods[] = {
    {ConversionModeGet, StringResult, "conversionMode", nullptr, Getter(), nullptr},
    {ConversionModeSet, StringArg, "conversionMode", nullptr, Setter(), nullptr},
    {EnabledGet, BooleanResult, "enabled", nullptr, Getter(), nullptr},
    {EnabledSet, BooleanArg, "enabled", nullptr, Setter(), nullptr},
    {NotImplemented, NoResult, "doConversion", nullptr, Method(0, 0), nullptr},
    {NotImplemented, StringArg, "setCompositionString", nullptr, Method(1, 1), nullptr},
};

// Instances are plain event dispatchers, which is why the type record below gives the size of
// EventDispatcher.
ClassTraits* MakeIME(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<instance::EventDispatcher>>(vm, IMEInfo);
}

// Pairs of constant name and text. ConversionCode compares against these texts, so a change to one
// of its four has to be made in both places.
inline constexpr std::array<ConstantText, 8> Modes = {{
    {"ALPHANUMERIC_FULL", "ALPHANUMERIC_FULL"},
    {"ALPHANUMERIC_HALF", "ALPHANUMERIC_HALF"},
    {"CHINESE", "CHINESE"},
    {"JAPANESE_HIRAGANA", "JAPANESE_HIRAGANA"},
    {"JAPANESE_KATAKANA_FULL", "JAPANESE_KATAKANA_FULL"},
    {"JAPANESE_KATAKANA_HALF", "JAPANESE_KATAKANA_HALF"},
    {"KOREAN", "KOREAN"},
    {"UNKNOWN", "UNKNOWN"},
}};
// Built from Modes at compile time; MakeIMEConversionMode takes the same array, so the declared
// constants and their values cannot drift apart.
constexpr auto ModeMembers = TextConstantMembers<Modes>();

ClassTraits* MakeIMEConversionMode(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Modes>>(vm, IMEConversionModeInfo);
}

} // namespace

const TypeInfo IMEType = NativeType(TypeInfo::Flag_Final, "IME", "flash.system", &EventDispatcherType,
                                    sizeof(instance::EventDispatcher), ClassMethods);
const ClassInfo IMEInfo = NativeInfo(IMEType, MakeIME, ClassMethods);

const TypeInfo IMEConversionModeType = NativeType(TypeInfo::Flag_Final, "IMEConversionMode", "flash.system",
                                                  &ObjectType, sizeof(Instance), {}, ModeMembers);
const ClassInfo IMEConversionModeInfo =
    NativeInfo(IMEConversionModeType, MakeIMEConversionMode, {}, ModeMembers);

} // namespace Lodestone::Fx::AS3::Classes
