/*
 * Implements the native functions that scripts find on "_global" and lists them in one table ended
 * by a null pair. A routine takes its arguments from the CallRecord, converts them through the
 * calling environment and writes its answer to call.pResult; where it returns before writing, the
 * result stays as the caller prepared it. Conversions can run script code, so trace counts its
 * nesting in the environment and SetPropFlags rereads its name array as it goes. The text
 * converters share one template, and the timer and IME entries come from GlobalTimerFunctions.
 */
#include "fx/as2/GlobalFunctions.h"

#include "fx/ASUtils.h"
#include "fx/FloatToInt.h"
#include "fx/as2/ArrayObject.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/GlobalTimerFunctions.h"
#include "fx/as2/MovieClipObject.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/core/Sprite.h"
#include "kernel/String.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace Lodestone::Fx::AS2
{

namespace
{

// Counts the terminator: at most 1999 bytes of a text are logged from the buffer.
constexpr size_t TraceBufferSize = 2000;
// The only bits a script may set or clear through ASSetPropFlags; others in its arguments are
// masked away, and the member's other flags stay as they are.
constexpr uint8_t PropFlagBits = Member::Flag_DontEnum | Member::Flag_DontDelete | Member::Flag_ReadOnly;

// Argument i, or Undefined at or past the count: the caller's stack below the arguments is not ours.
Value ArgOrUndefined(const CallRecord& call, unsigned i)
{
    if (i < call.ArgCount)
        if (const Value* arg = call.Arg(i)) return *arg;
    return Value();
}

void SetNaN(const CallRecord& call)
{
    call.pResult->SetNumber(std::numeric_limits<double>::quiet_NaN());
}

void Trace(CallRecord& call)
{
    ScriptEnvironment* env = call.pEnv;
    const Value arg = ArgOrUndefined(call, 0);
    // An object's own toString is logged in full; a toString that traces its object again ends at
    // the conversion nesting limit.
    MemberInterface* object = arg.ToMemberInterface(env);
    // At the limit the object is not asked for its toString here; control falls to the plain
    // conversion below, as it does for a toString that is not a function.
    if (object && env->ConversionNesting < MaxConversionNesting)
    {
        Value method;
        if (object->GetMember(env, env->GetGlobals()->GetBuiltin(Builtin_toString), &method) &&
            (method.GetKind() == ValueKind::Function || method.GetKind() == ValueKind::FunctionName))
        {
            Value text;
            // Raised around the call so that a trace made inside toString sees the deeper level.
            // The two steps must stay paired: a count left raised would bring later traces to the
            // limit too early.
            ++env->ConversionNesting;
            method.Invoke(&text, object, env, 0, env->GetStack().GetTopIndex(), "toString");
            --env->ConversionNesting;
            call.LogTrace("%s\n", text.ToString(env).ToCStr());
            return;
        }
    }
    const ASString text = arg.ToString(env);
    char buffer[TraceBufferSize];
    // Stops at an embedded zero byte or at 1999 bytes. A text of 1999 bytes fits whole and gets no
    // suffix; one of 2500 is cut to 1999 and logged with the truncation mark.
    const size_t copied = strnlen(text.ToCStr(), std::min<size_t>(text.GetSize(), TraceBufferSize - 1));
    std::memcpy(buffer, text.ToCStr(), copied);
    buffer[copied] = 0;
    // Applies to this path only; the text of an object's own toString keeps its carriage returns.
    std::replace(buffer, buffer + copied, '\r', '\n');
    call.LogTrace(text.GetSize() < TraceBufferSize ? "%s\n" : "%s ...<truncated>\n", buffer);
}

void ParseInt(CallRecord& call)
{
    if (call.ArgCount < 1) return;
    ScriptEnvironment* env = call.pEnv;
    const ASString text = call.Arg(0)->ToString(env);
    const char* digits = text.ToCStr();
    int base = 10;
    // The base is guessed from the text only when none is passed: "0x1F" skips two characters and
    // reads "1F" in base 16, giving 31; "017" skips one and reads "17" in base 8, giving 15. A
    // lone "0" is too short for a prefix and is read in base 10.
    if (call.ArgCount == 1)
    {
        // Only the first two characters choose: a sign or a blank first keeps base 10.
        if (text.GetSize() >= 2 && digits[0] == '0')
        {
            const bool hex = digits[1] == 'x' || digits[1] == 'X';
            base = hex ? 16 : 8;
            digits += hex ? 2 : 1;
        }
    }
    else
    {
        base = call.Arg(1)->ToInt32(env);
        if (base < 2 || base > 36)
        {
            SetNaN(call);
            return;
        }
    }
    // The reader moves end past what it consumed, so end still equal to digits means no digit was
    // found: "0x" alone gives NaN.
    const char* end = digits;
    const int32_t value = ReadLong32(digits, &end, base);
    // Base 8 answers a number even without a digit ("09" is 0).
    if (end != digits || base == 8)
        call.pResult->SetInt(value);
    else
        SetNaN(call);
}

void ParseFloat(CallRecord& call)
{
    if (call.ArgCount < 1) return;
    const ASString text = call.Arg(0)->ToString(call.pEnv);
    char* end = nullptr;
    // An end still at the start of the text means that no number could be read, which is NaN
    // rather than 0.
    const double value = Value::ReadDecimal(text.ToCStr(), &end);
    if (end == text.ToCStr())
        SetNaN(call);
    else
        call.pResult->SetNumber(value);
}

void IsNaN(CallRecord& call)
{
    // A call without arguments counts as NaN, so isNaN() is true and isFinite() false; the count
    // is tested first, so Arg(0) is not touched then.
    call.pResult->SetBool(call.ArgCount < 1 || std::isnan(call.Arg(0)->ToNumber(call.pEnv)));
}

void IsFinite(CallRecord& call)
{
    call.pResult->SetBool(call.ArgCount >= 1 && std::isfinite(call.Arg(0)->ToNumber(call.pEnv)));
}

void IfFrameLoaded(CallRecord& call)
{
    if (call.ArgCount < 1) return;
    // Set before the clip is looked up, so a call without a clip answers false, while one without
    // an argument leaves the result alone.
    call.pResult->SetBool(false);
    const Sprite* clip = MovieClipOf(call);
    if (!clip) return;
    const int32_t frame = call.Arg(0)->ToInt32(call.pEnv);
    // The comparison is strict: with a loading frame of 5, frame 4 answers true and frame 5 false.
    if (frame < int32_t(clip->GetLoadingFrame())) call.pResult->SetBool(true);
}

// The text routines take exactly one argument and answer the interned result.
template <void (*Convert)(const char* bytes, size_t size, String* out)>
void TextRoutine(CallRecord& call)
{
    call.pResult->SetUndefined();
    if (call.ArgCount != 1) return;
    ScriptEnvironment* env = call.pEnv;
    const ASString text = call.Arg(0)->ToString(env);
    String out;
    Convert(text.ToCStr(), text.GetSize(), &out);
    call.pResult->SetString(env->CreateStringN(out.ToCStr(), out.GetSize()));
}

// Adapts an ASUtils function, which writes to a String reference, to the pointer signature that
// TextRoutine takes as its template argument.
void EscapeBytes(const char* bytes, size_t size, String* out)
{
    ASUtils::Escape(bytes, size, *out);
}
void UnescapeBytes(const char* bytes, size_t size, String* out)
{
    ASUtils::Unescape(bytes, size, *out);
}

// Does nothing and leaves the result alone; the entry lets scripts that call it find a function.
void UpdateAfterEvent(CallRecord&) {}

// The names of "a,b,c": each piece between commas, empty pieces included.
template <class Each>
void ForEachCommaPiece(ScriptEnvironment* env, const ASString& list, Each each)
{
    const std::string_view text(list.ToCStr(), list.GetSize());
    // "a,,b" gives "a", "" and "b", and an empty list gives one empty piece, since the piece is
    // handed on before the end is tested.
    for (size_t start = 0;;)
    {
        const size_t comma = text.find(',', start);
        const size_t end = comma == std::string_view::npos ? text.size() : comma;
        each(env->CreateStringN(text.data() + start, end - start));
        if (comma == std::string_view::npos) return;
        start = comma + 1;
    }
}

void SetPropFlags(CallRecord& call)
{
    ScriptEnvironment* env = call.pEnv;
    const Value targetValue = ArgOrUndefined(call, 0);
    MemberInterface* target = targetValue.ToMemberInterface(env);
    if (!target) return;

    // The list: a text split at commas, an Array of names, a String object's text; null (or an
    // object value without an object) changes every own member; anything else changes nothing.
    const Value list = ArgOrUndefined(call, 1);
    // Stays empty unless the list supplies text; read only when neither everyMember nor names is
    // chosen.
    ASString listText = env->GetGlobals()->GetBuiltin(Builtin_Empty);
    ArrayObject* names = nullptr;
    bool everyMember = false;
    switch (list.GetKind())
    {
    case ValueKind::String:
        listText = list.ToString(env);
        break;
    case ValueKind::Object:
        if (Object* object = list.ToObject(env))
        {
            if (object->GetObjectType() == ObjectType_Array)
                names = static_cast<ArrayObject*>(object);
            else if (object->GetObjectType() == ObjectType_String)
                listText = list.ToString(env);
            else
                return;
        }
        else
            everyMember = true;
        break;
    case ValueKind::Null:
        everyMember = true;
        break;
    default:
        return;
    }

    const uint8_t set = uint8_t(ArgOrUndefined(call, 2).ToInt32(env) & PropFlagBits);
    // With exactly three arguments the clear mask depends on the version: version 5 clears all
    // three bits before setting, others clear none. Any other count reads the fourth argument,
    // Undefined if absent.
    uint8_t clear = 0;
    if (call.ArgCount == 3)
        clear = env->GetVersion() == 5 ? PropFlagBits : 0;
    else
        clear = uint8_t(ArgOrUndefined(call, 3).ToUInt32(env) & PropFlagBits);

    const NameContext context = env->GetNameContext();
    const auto change = [&](const ASString& name)
    {
        // Looked up first because the new flags are built from the current ones, and so that a
        // name the target lacks is skipped. Clearing comes before setting: a bit in both masks
        // ends up set.
        Member member;
        if (target->FindMember(context, name, &member))
            target->SetMemberFlags(context, name, uint8_t((member.GetMemberFlags() & ~clear) | set));
    };
    if (everyMember)
    {
        // Hidden members must be visited too, or a call could not make them enumerable again. The
        // visitor ignores values, so none need fetching.
        PropFlagsVisitor visitor(target, context, set, clear);
        target->VisitMembers(context, &visitor, Visit_Hidden | Visit_NoFetch, nullptr);
    }
    else if (names)
    {
        // An element's toString may change the array: the size is read again for every element and
        // each element is copied before it is converted.
        for (uint64_t i = 0; i < names->GetSize(); ++i)
            if (const Value* element = names->GetElement(i))
            {
                const Value held = *element;
                change(held.ToString(env));
            }
    }
    else
        ForEachCommaPiece(env, listText, change);
}

// Answers a function for the pair (800, 2) only; other pairs and calls with fewer than two
// arguments give Undefined.
void NativeLookup(CallRecord& call)
{
    call.pResult->SetUndefined();
    if (call.ArgCount < 2) return;
    ScriptEnvironment* env = call.pEnv;
    if (call.Arg(0)->ToUInt32(env) != 800 || call.Arg(1)->ToUInt32(env) != 2) return;
    NativeFunction* function = env->GetGlobals()->NewNativeFunction(MouseButtonsDown);
    if (!function) return;
    call.pResult->SetFunction(FunctionBinding(function, nullptr));
    // Gives back the reference from NewNativeFunction, and only once the result has its binding,
    // so the function cannot go away in between.
    function->Release();
}

} // namespace

// The extern declaration in the header gives this constexpr array its external linkage. A new
// entry needs GlobalFunctionCount raised with it, or the initialiser no longer fits the array and
// the build fails.
constexpr FunctionTableEntry GlobalFunctions[GlobalFunctionCount + 1] = {
    {"trace", Trace},
    {"parseInt", ParseInt},
    {"parseFloat", ParseFloat},
    {"ifFrameLoaded", IfFrameLoaded},
    {"isNaN", IsNaN},
    {"isFinite", IsFinite},
    {"escape", TextRoutine<EscapeBytes>},
    {"unescape", TextRoutine<UnescapeBytes>},
    {"escapeSpecialHTML", TextRoutine<String::EscapeSpecialHTML>},
    {"unescapeSpecialHTML", TextRoutine<String::UnescapeSpecialHTML>},
    {"updateAfterEvent", UpdateAfterEvent},
    {"setInterval", SetIntervalRoutine},
    {"clearInterval", ClearIntervalRoutine},
    {"setTimeout", SetTimeoutRoutine},
    {"clearTimeout", ClearTimeoutRoutine},
    {"imecommand", ImeCommandRoutine},
    {"setIMECandidateListStyle", SetIMECandidateListStyleRoutine},
    {"getInputLanguage", GetInputLanguageRoutine},
    {"getIMECandidateListStyle", GetIMECandidateListStyleRoutine},
    {"ASSetPropFlags", SetPropFlags},
    {"ASnative", NativeLookup},
    {nullptr, nullptr},
};

} // namespace Lodestone::Fx::AS2
