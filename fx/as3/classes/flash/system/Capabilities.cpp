// flash.system.Capabilities: a fixed description of the player. Movies branch on the platform texts,
// so they name the player the games were made for, whatever this system runs on; no screen,
// language or sound value is read from the machine. Only hasIME looks at the movie.
#include "fx/ASUtils.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/system/PlayerHost.h"
#include "fx/as3/classes/flash/system/SystemClasses.h"
#include "fx/as3/vm/Thunks.h"
#include "fx/media/IMEState.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

// Answers every property of the class through static getters listed in one table, which both the
// type record and the class info take. A getter gives a constant false, a fixed text, a default
// after a "not implemented" report, or, for hasIME, a look at the movie's states. No state is kept
// here, so a property is changed by pointing its row at another getter. The result array of a row
// has to agree with the type its getter writes.
const TypeInfo* const BooleanResult[] = {&BooleanType};
const TypeInfo* const StringResult[] = {&StringType};
const TypeInfo* const NumberResult[] = {&NumberType};

// Never calls Set: the false is the default that r leaves in the result, so r is needed although
// it looks idle.
void FalseGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
}

// A getter the runtime does not answer: its line, then the default of its type.
template <class R>
void NotImplementedGet(const ThunkInfo& ti, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    ThunkResult<R> r(vm, result);
    ReportNotImplemented(vm, "class_::", "Capabilities", ti);
    // Only numbers are set by hand, because an unset Number in ActionScript is NaN and not 0. A
    // script comparing screenDPI with any number by <, > or == therefore gets false.
    if constexpr (std::is_same_v<R, double>) r.Set(NumberUtil::NaN());
}

// One getter is instantiated for each text, so the thunk needs no lookup by property name.
template <const char* Text>
void TextGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    result.SetString(vm.GetStringManager().CreateConstString(Text));
}

// Named arrays, because a string literal cannot itself be a template argument of TextGet.
constexpr char Manufacturer[] = "Lodestone Windows";
constexpr char Os[] = "Windows";
constexpr char PlayerType[] = "StandAlone";
// Scripts commonly split this text at the space and the commas: "WIN" is the platform and 10 the
// major version.
constexpr char Version[] = "WIN 10,1,0,0";

void HasIMEGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    // False without a host, without a state of that type, or when the state is no IMEState. The
    // reference that GetMovieState returns lives until the end of this statement, long enough for
    // the cast and the null test.
    if (PlayerHost* host = PlayerHost::Of(vm))
        r.Set(dynamic_cast<IMEState*>(host->GetMovieState(State_IMEManager).GetPtr()) != nullptr);
}

// Short names for the table, one for each result type: NIBool belongs with BooleanResult, NIText
// with StringResult and NINumber with NumberResult.
constexpr auto NIBool = NotImplementedGet<bool>;
constexpr auto NIText = NotImplementedGet<ASString>;
constexpr auto NINumber = NotImplementedGet<double>;

// FalseGet and NIBool both answer false, but only NIBool reports: reading hasAudio leaves a line,
// reading hasPrinting does not.
constinit const ThunkInfo ClassMethods[] = {
    {NIBool, BooleanResult, "avHardwareDisable", nullptr, Getter(), nullptr},
    {FalseGet, BooleanResult, "hasAccessibility", nullptr, Getter(), nullptr},
    {NIBool, BooleanResult, "hasAudio", nullptr, Getter(), nullptr},
    {NIBool, BooleanResult, "hasAudioEncoder", nullptr, Getter(), nullptr},
    {NIBool, BooleanResult, "hasEmbeddedVideo", nullptr, Getter(), nullptr},
    {HasIMEGet, BooleanResult, "hasIME", nullptr, Getter(), nullptr},
    {NIBool, BooleanResult, "hasMP3", nullptr, Getter(), nullptr},
    {FalseGet, BooleanResult, "hasPrinting", nullptr, Getter(), nullptr},
    {FalseGet, BooleanResult, "hasScreenBroadcast", nullptr, Getter(), nullptr},
    {FalseGet, BooleanResult, "hasScreenPlayback", nullptr, Getter(), nullptr},
    {NIBool, BooleanResult, "hasStreamingAudio", nullptr, Getter(), nullptr},
    {NIBool, BooleanResult, "hasStreamingVideo", nullptr, Getter(), nullptr},
    {NIBool, BooleanResult, "hasTLS", nullptr, Getter(), nullptr},
    {NIBool, BooleanResult, "hasVideoEncoder", nullptr, Getter(), nullptr},
    {FalseGet, BooleanResult, "isDebugger", nullptr, Getter(), nullptr},
    {NIText, StringResult, "language", nullptr, Getter(), nullptr},
    {FalseGet, BooleanResult, "localFileReadDisable", nullptr, Getter(), nullptr},
    {TextGet<Manufacturer>, StringResult, "manufacturer", nullptr, Getter(), nullptr},
    {TextGet<Os>, StringResult, "os", nullptr, Getter(), nullptr},
    {NINumber, NumberResult, "pixelAspectRatio", nullptr, Getter(), nullptr},
    {TextGet<PlayerType>, StringResult, "playerType", nullptr, Getter(), nullptr},
    {NIText, StringResult, "screenColor", nullptr, Getter(), nullptr},
    {NINumber, NumberResult, "screenDPI", nullptr, Getter(), nullptr},
    {NINumber, NumberResult, "screenResolutionX", nullptr, Getter(), nullptr},
    {NINumber, NumberResult, "screenResolutionY", nullptr, Getter(), nullptr},
    {NIText, StringResult, "serverString", nullptr, Getter(), nullptr},
    {TextGet<Version>, StringResult, "version", nullptr, Getter(), nullptr},
};
// Adding or dropping a row stops the build until this count is changed too, so a property cannot
// vanish unnoticed.
static_assert(std::size(ClassMethods) == 27);

ClassTraits* MakeCapabilities(VM& vm)
{
    return MakeNativeClass(vm, CapabilitiesInfo);
}

} // namespace

// The class has static getters only, so its instances need no more room than a plain Instance.
const TypeInfo CapabilitiesType = NativeType(TypeInfo::Flag_Final, "Capabilities", "flash.system",
                                             &ObjectType, sizeof(Instance), ClassMethods);
const ClassInfo CapabilitiesInfo = NativeInfo(CapabilitiesType, MakeCapabilities, ClassMethods);

} // namespace Lodestone::Fx::AS3::Classes
