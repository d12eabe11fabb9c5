#include "fx/as2/GlobalTimerFunctions.h"

#include "fx/FloatToInt.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/Environment.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/as2/ScriptIntervalTimer.h"
#include "fx/core/MovieImpl.h"
#include "fx/media/IMEState.h"

#include <array>
#include <cmath>
#include <string>

namespace Lodestone::Fx::AS2
{

namespace
{

// The movie of the running code; null without a target character, so that such a call does
// nothing. The environment's movie is its target's.
MovieImpl* MovieOf(const CallRecord& call)
{
    return call.pEnv && call.pEnv->GetTarget() ? call.pEnv->GetMovie() : nullptr;
}

Ptr<IMEState> IMEStateOf(MovieImpl* movie)
{
    StateBagImpl* states = movie ? movie->GetStateBagImpl() : nullptr;
    return states ? states->GetTypedState<IMEState>(State_IMEManager) : Ptr<IMEState>();
}

struct StyleProperty
{
    const char* Name;
    uint16_t Bit;
    unsigned Slot; // index in the movie's style record
    bool Colour;   // read back as a 24-bit colour
};
// In the order the script functions handle them; the record keeps the two font sizes after the
// reading-window colours.
constexpr std::array<StyleProperty, 10> StyleProperties = {{
    {"textColor", 0x001, 0, true},
    {"backgroundColor", 0x002, 1, true},
    {"indexBackgroundColor", 0x004, 2, true},
    {"selectedTextColor", 0x008, 3, true},
    {"selectedTextBackgroundColor", 0x010, 4, true},
    {"selectedIndexBackgroundColor", 0x020, 5, true},
    {"fontSize", 0x040, 8, false},
    {"readingWindowTextColor", 0x080, 6, false},
    {"readingWindowBackgroundColor", 0x100, 7, false},
    {"readingWindowFontSize", 0x200, 9, false},
}};

void CreateTimer(CallRecord& call, bool oneShot)
{
    if (MovieOf(call)) CreateIntervalTimer(call, oneShot);
}

} // namespace

void SetIntervalRoutine(CallRecord& call)
{
    CreateTimer(call, false);
}

void SetTimeoutRoutine(CallRecord& call)
{
    CreateTimer(call, true);
}

// The ids of both kinds of timer share one list, so either function clears either kind.
void ClearIntervalRoutine(CallRecord& call)
{
    MovieImpl* movie = MovieOf(call);
    if (!movie || call.ArgCount < 1) return;
    const double id = call.Arg(0)->ToNumber(call.pEnv);
    if (std::isnan(id)) return;
    movie->ClearIntervalTimer(TruncateToInt32(id));
}

void ClearTimeoutRoutine(CallRecord& call)
{
    ClearIntervalRoutine(call);
}

void ImeCommandRoutine(CallRecord& call)
{
    MovieImpl* movie = MovieOf(call);
    if (call.ArgCount < 2) return;
    const Ptr<IMEState> ime = IMEStateOf(movie);
    if (!ime) return;
    // The value first: a script sees its conversions in this order.
    const ASString value = call.Arg(1)->ToString(call.pEnv);
    const ASString command = call.Arg(0)->ToString(call.pEnv);
    ime->OnCommand(movie, command.ToCStr(), value.ToCStr());
}

void SetIMECandidateListStyleRoutine(CallRecord& call)
{
    if (call.ArgCount < 1) return;
    const Ptr<IMEState> ime = IMEStateOf(MovieOf(call));
    if (!ime) return;
    Object* style = call.Arg(0)->ToObject(call.pEnv);
    if (!style) return;
    IMEState::CandidateListStyle record;
    for (const StyleProperty& p : StyleProperties)
    {
        Value member;
        if (!style->GetMember(call.pEnv, call.pEnv->CreateString(p.Name), &member)) continue;
        const double number = member.ToNumber(call.pEnv);
        if (!std::isfinite(number)) continue;
        record.SetMask |= p.Bit;
        // The low 32 bits: 4294967295 sets them all.
        record.Values[p.Slot] = uint32_t(uint64_t(TruncateToInt64(number)));
    }
    (void)ime->SetCandidateListStyle(record);
}

void GetIMECandidateListStyleRoutine(CallRecord& call)
{
    const Ptr<IMEState> ime = IMEStateOf(MovieOf(call));
    IMEState::CandidateListStyle record;
    if (!ime || !ime->GetCandidateListStyle(&record)) return;
    RefCountCollector* collector = call.pEnv->GetGlobals()->GetCollector();
    if (!collector) return;
    auto* style = new Object(collector);
    style->SetPrototype(call.pEnv->GetNameContext(), call.pEnv->GetGlobals()->GetPrototype(Builtin_Object));
    for (const StyleProperty& p : StyleProperties)
    {
        if (!(record.SetMask & p.Bit)) continue;
        const uint32_t bits = record.Values[p.Slot];
        style->SetMember(call.pEnv, call.pEnv->CreateString(p.Name),
                         Value(double(p.Colour ? bits & 0xFFFFFFu : bits)), 0);
    }
    call.pResult->SetObject(style);
    style->Release();
}

void GetInputLanguageRoutine(CallRecord& call)
{
    if (!call.pEnv) return;
    MovieImpl* movie = MovieOf(call);
    const Ptr<IMEState> ime = IMEStateOf(movie);
    const std::string language = ime ? ime->GetInputLanguage() : std::string("UNKNOWN");
    call.pResult->SetString(call.pEnv->CreateStringN(language.data(), language.size()));
}

} // namespace Lodestone::Fx::AS2
