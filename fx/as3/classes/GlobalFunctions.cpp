// The global functions: their tables, one per package, and their bodies over fx's text and number
// routines. Functions bound to the movie (timers, the clock, commands, navigation) do nothing while
// the global object has no movie services.
#include "fx/ASUtils.h"
#include "fx/MovieServices.h"
#include "fx/as3/IntervalTimer.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Global.h"
#include "fx/as3/classes/flash/system/SystemClasses.h"
#include "fx/as3/vm/Conversions.h"
#include "fx/as3/vm/Thunks.h"
#include "fx/text/CharClassTables.h"
#include "kernel/StringBuffer.h"
#include "kernel/UTF8Util.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

// ---- helpers

// Past the white space that may lead a number: that of the runtime's reader and the rest of
// ECMAScript's (no-break space, the byte-order mark, the other space separators).
const char* SkipScriptWhiteSpace(const char* p, const char* end)
{
    // Decoding moves next, and p follows only once the character proves to be white space, so the
    // answer points at the first byte of the first other character, even a multi-byte one. Text of
    // white space alone gives end.
    while (p < end)
    {
        const char* next = p;
        const uint32_t c = UTF8Util::DecodeNextChar(&next, end);
        const bool space =
            ASUtils::IsWhiteSpace(c) || c == 0xA0 || c == 0xFEFF || c == 0x1680 || c == 0x180E || c == 0x202F;
        if (!space) break;
        p = next;
    }
    return p;
}

// Looked up on each call, so movie services set or taken away later are seen at once. The cast
// relies on the machine's global object being the GlobalObjectImpl that MakeGlobalObject builds.
// Callers must test for null.
MovieServices* Movie(VM& vm)
{
    auto* global = static_cast<GlobalObjectImpl*>(vm.GetGlobalObject());
    return global ? global->GetMovieServices() : nullptr;
}

ASString FromBuffer(VM& vm, const StringBuffer& buffer)
{
    // A buffer without a text pointer yields the empty string. The length comes from the buffer
    // and not from a terminator.
    return vm.GetStringManager().CreateStringN(buffer.ToCStr() ? buffer.ToCStr() : "", buffer.GetSize());
}

const ASString& Builtin(VM& vm, BuiltinType which)
{
    return vm.GetStringManager().GetBuiltin(which);
}

// The text of a String argument: the null String reads "null".
ASString TextOf(VM& vm, const Value& arg)
{
    // No conversion runs here, so this cannot raise: a number or an object also reads "null", as
    // does undefined. Callers that want real conversion use Value::ToString instead.
    if (arg.IsNull() || !arg.IsString()) return Builtin(vm, Builtin_null);
    return arg.AsString();
}

// The escape family's argument: none reads "undefined", undefined and null read "null"; false with an
// exception pending when the conversion failed.
bool EscapeArgument(VM& vm, unsigned argc, const Value* argv, ASString& text)
{
    // The count is tested first because argv[0] may be read only when an argument exists.
    if (argc == 0)
    {
        text = Builtin(vm, Builtin_undefined);
        return true;
    }
    if (argv[0].IsUndefined() || argv[0].IsNull())
    {
        text = Builtin(vm, Builtin_null);
        return true;
    }
    return argv[0].ToString(text);
}

int HexDigit(char c)
{
    // Letters past f must not count as hex digits, so a value of 16 or more is refused like a
    // character that is no digit.
    const int d = NumberUtil::DigitValue(c);
    return d >= 0 && d < 16 ? d : -1;
}

// The value of n hex digits at p, or -1.
int32_t ReadHex(const char* p, const char* end, unsigned n)
{
    // The length test comes before any read, so an escape cut off by the end of the text fails
    // here instead of reading past it. Four digits give at most 0xFFFF, so a real value never
    // looks like -1.
    if (end - p < ptrdiff_t(n)) return -1;
    int32_t v = 0;
    for (unsigned i = 0; i < n; ++i)
    {
        const int d = HexDigit(p[i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// %XX and %uXXXX become their code points (a surrogate pair one code point); a "%" that starts
// neither is kept as it stands and decoding goes on.
void UnescapeKeepingBadEscapes(const char* p, const char* end, StringBuffer& out)
{
    while (p < end)
    {
        // Plain text is copied in whole runs up to the next "%". That byte never occurs inside a
        // multi-byte UTF-8 sequence, so no character is split.
        if (*p != '%')
        {
            const char* start = p++;
            while (p < end && *p != '%')
                ++p;
            out.AppendString(start, p - start);
            continue;
        }
        // -1 means no escape recognised yet; length is the number of source bytes the recognised
        // form takes, "%" included.
        int32_t unit = -1;
        unsigned length = 0;
        // The long form goes first. If its four digits are bad, the two-digit attempt below fails
        // too, since "u" is no hex digit, and the "%" is kept as text.
        if (p + 1 < end && p[1] == 'u')
        {
            unit = ReadHex(p + 2, end, 4);
            length = 6;
        }
        if (unit < 0)
        {
            unit = ReadHex(p + 1, end, 2);
            length = 3;
        }
        if (unit < 0)
        {
            // Only the "%" is consumed, so what follows is looked at afresh: "%zz" comes out
            // unchanged and "%%41" becomes "%A".
            out.AppendChar('%');
            ++p;
            continue;
        }
        p += length;
        // p already stands behind the first escape. The second half must be a complete %uXXXX, six
        // bytes, directly after it; otherwise the high surrogate goes out alone and the following
        // text is decoded on its own.
        if (unit >= 0xD800 && unit <= 0xDBFF && end - p >= 6 && p[0] == '%' && p[1] == 'u')
        {
            const int32_t low = ReadHex(p + 2, end, 4);
            if (low >= 0xDC00 && low <= 0xDFFF)
            {
                // For %uD83D%uDE00: 0xD83D - 0xD800 is 0x3D, shifted left by ten 0xF400; 0xDE00 -
                // 0xDC00 is 0x200; with 0x10000 the sum is 0x1F600.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                p += 6;
            }
        }
        out.AppendChar(uint32_t(unit));
    }
}

// ---- URI coding

void UriCoding(VM& vm, Value& result, unsigned argc, const Value* argv, bool encode, bool component)
{
    // Shared body of the four URI functions: encode picks the direction, and component is handed
    // on to the coding routine.
    ThunkResult<ASString> r(vm, result);
    if (argc == 0)
    {
        r.Set(Builtin(vm, Builtin_undefined));
        return;
    }
    // A null String is coded as the text "null", while a call without arguments has already
    // answered "undefined" above.
    const ASString text = TextOf(vm, argv[0]);
    StringBuffer out(vm.GetHeap());
    const bool ok = encode ? ASUtils::EncodeURI(text.ToCStr(), text.GetSize(), out, component)
                           : ASUtils::DecodeURI(text.ToCStr(), text.GetSize(), out, component);
    if (!ok)
    {
        // Whatever the routine had written to out is dropped: the call ends with URIError 1052
        // pending and no text set.
        vm.ThrowURIError(FormatErrorText(1052, vm));
        return;
    }
    r.Set(FromBuffer(vm, out));
}

void DecodeURIThunk(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    UriCoding(vm, result, argc, argv, false, false);
}
void DecodeURIComponentThunk(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc,
                             const Value* argv)
{
    UriCoding(vm, result, argc, argv, false, true);
}
void EncodeURIThunk(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    UriCoding(vm, result, argc, argv, true, false);
}
void EncodeURIComponentThunk(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc,
                             const Value* argv)
{
    UriCoding(vm, result, argc, argv, true, true);
}

// ---- numbers

double NumberArg(unsigned argc, const Value* argv)
{
    // Only a value stored as a Number is read and nothing is converted, so this cannot raise. A
    // missing argument gives NaN, which makes isNaN() true and isFinite() false.
    return argc > 0 && argv[0].GetKind() == Value::kNumber ? argv[0].AsNumber() : NumberUtil::NaN();
}

void IsNaNThunk(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    ThunkResult<bool> r(vm, result);
    r.Set(std::isnan(NumberArg(argc, argv)));
}

void IsFiniteThunk(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    ThunkResult<bool> r(vm, result);
    r.Set(std::isfinite(NumberArg(argc, argv)));
}

void ParseIntThunk(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    ThunkResult<double> r(vm, result);
    // NaN is set first so that the early returns below (no argument, a failed conversion, nothing
    // but white space) leave it as the answer.
    r.Set(NumberUtil::NaN());
    if (argc == 0) return;
    // The text is the first argument as a String: undefined reads "null" like null.
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (argv[0].IsUndefined() || argv[0].IsNull())
        text = Builtin(vm, Builtin_null);
    else if (!argv[0].ToString(text))
        return;
    // 0 is what ParseInt gets when no radix was given. Negative radices are all passed as ~0u, so
    // -1 and -16 are treated alike.
    int32_t radix = 0;
    if (argc >= 2 && !argv[1].ToInt32(radix)) return;
    const char* const end = text.ToCStr() + text.GetSize();
    const char* data = SkipScriptWhiteSpace(text.ToCStr(), end);
    // A text of white space alone has no digit.
    if (data == end) return;
    // The length is counted from behind the white space, so it matches data and not the start of
    // the text.
    const unsigned size = unsigned(end - data);
    unsigned pos = 0;
    // Decimal digits accumulate as read: content expects the sum's rounding past 2^53 (only the
    // power-of-two radices are read again exactly).
    r.Set(NumberUtil::ParseInt(data, size, radix < 0 ? ~0u : unsigned(radix), &pos));
}

void ParseFloatThunk(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    ThunkResult<double> r(vm, result);
    r.Set(NumberUtil::NaN());
    if (argc == 0) return;
    // Unlike parseInt, no conversion is run here: an argument that is not a String is parsed as
    // the text "null".
    const ASString text = TextOf(vm, argv[0]);
    const char* data = text.ToCStr();
    const char* end = data + text.GetSize();
    // Only the runtime's own white space is skipped here, not the wider set parseInt accepts
    // through SkipScriptWhiteSpace.
    const char* p = ASUtils::SkipWhiteSpace(data, text.GetSize());
    // parseFloat knows no hexadecimal: "0x1F" is the number 0 followed by text, not 31. Answering
    // here keeps StringToNumber from ever seeing the prefix.
    if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
    {
        r.Set(0);
        return;
    }
    unsigned pos = 0;
    r.Set(NumberUtil::StringToNumber(p, unsigned(end - p), &pos));
}

// ---- escapes

// escape and unescape: the argument's text through code, except that undefined and null read "null"
// unchanged.
template <class Code>
void EscapeCoding(VM& vm, Value& result, unsigned argc, const Value* argv, Code code)
{
    // The argument rules for escape and unescape live here once; code receives the converted text
    // and appends its result to out. A failed conversion returns before code runs.
    ThunkResult<ASString> r(vm, result);
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (!EscapeArgument(vm, argc, argv, text)) return;
    if (argc == 0 || argv[0].IsUndefined() || argv[0].IsNull())
    {
        r.Set(text);
        return;
    }
    StringBuffer out(vm.GetHeap());
    code(text, out);
    r.Set(FromBuffer(vm, out));
}

void EscapeThunk(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    EscapeCoding(vm, result, argc, argv,
                 [](const ASString& text, StringBuffer& out)
                 { ASUtils::EscapeScript(text.ToCStr(), text.GetSize(), out, false); });
}

void UnescapeThunk(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    // The lenient decoder is used here, so a stray "%" survives. unescapeMultiByte instead answers
    // the empty text for such input when no code page is in use.
    EscapeCoding(vm, result, argc, argv,
                 [](const ASString& text, StringBuffer& out)
                 { UnescapeKeepingBadEscapes(text.ToCStr(), text.ToCStr() + text.GetSize(), out); });
}

// The text of escapeMultiByte's and unescapeMultiByte's argument: null reads as the empty text.
ASString MultiByteText(VM& vm, unsigned argc, const Value* argv)
{
    // A value that is no String, undefined included, reads as the empty text without being
    // converted, so only a call with no argument gives "undefined".
    if (argc == 0) return Builtin(vm, Builtin_undefined);
    if (argv[0].IsNull() || !argv[0].IsString()) return vm.GetStringManager().CreateEmptyString();
    return argv[0].AsString();
}

void EscapeMultiByteThunk(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc,
                          const Value* argv)
{
    ThunkResult<ASString> r(vm, result);
    const ASString text = MultiByteText(vm, argc, argv);
    StringBuffer out(vm.GetHeap());
    // The code page setting is asked for on every call and chooses between two different escapers;
    // UnescapeMultiByteThunk asks the same question, so text makes the round trip only if the
    // setting stays the same in between.
    if (ReadUseCodePage(vm))
        ASUtils::Escape(text.ToCStr(), text.GetSize(), out);
    else
    {
        // No character takes more than three times its UTF-8 bytes; the buffer grows in small steps.
        out.Reserve(size_t(text.GetSize()) * 3);
        ASUtils::EscapeScript(text.ToCStr(), text.GetSize(), out, false);
    }
    r.Set(FromBuffer(vm, out));
}

void UnescapeMultiByteThunk(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc,
                            const Value* argv)
{
    ThunkResult<ASString> r(vm, result);
    const ASString text = MultiByteText(vm, argc, argv);
    // Declared before the branch because both decoders fill it. Only the UnescapeScript branch can
    // reject the text; the code page branch has no failure path.
    StringBuffer out(vm.GetHeap());
    out.Reserve(text.GetSize()); // unescaping never lengthens the text
    if (ReadUseCodePage(vm))
        ASUtils::Unescape(text.ToCStr(), text.GetSize(), out);
    else if (!ASUtils::UnescapeScript(text.ToCStr(), text.GetSize(), out))
    {
        // A "%" that starts no escape fails the whole text.
        r.Set(vm.GetStringManager().CreateEmptyString());
        // Leaving here skips the final Set, which would otherwise replace the empty answer with
        // the part decoded before the bad "%".
        return;
    }
    r.Set(FromBuffer(vm, out));
}

// ---- names

bool IsNameStart(uint32_t c)
{
    // A colon passes neither this test nor IsNameChar, so a prefixed name such as "a:b" is not
    // accepted.
    return c == '_' || CharClassTables::IsLetter(c);
}
bool IsNameChar(uint32_t c)
{
    // Digits, "-" and "." are allowed only behind the first character: "a-1" is a name, "1a" and
    // "-a" are not.
    return IsNameStart(c) || CharClassTables::IsDigit(c) || c == '-' || c == '.';
}

} // namespace

// Kept outside the unnamed namespace so that other sources can link to it. It raises nothing and
// needs no machine, and empty text is no name.
bool IsXMLNameText(const ASString& text)
{
    const char* p = text.ToCStr();
    const char* end = p + text.GetSize();
    if (p == end || !IsNameStart(UTF8Util::DecodeNextChar(&p, end))) return false;
    // DecodeNextChar moves p past the character it returns, and that alone makes the loop advance.
    while (p < end)
        if (!IsNameChar(UTF8Util::DecodeNextChar(&p, end))) return false;
    return true;
}

namespace
{

void IsXMLNameThunk(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    ThunkResult<bool> r(vm, result);
    // Undefined and null return without being converted, so they are not tested as the names
    // "undefined" and "null". A value is Set only when the answer is true.
    if (argc == 0 || argv[0].IsUndefined() || argv[0].IsNull()) return;
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (!argv[0].ToString(text))
    {
        // The error the conversion left is cleared first, so the script sees ArgumentError 1050 in
        // its place.
        vm.ClearException();
        vm.ThrowArgumentError(FormatErrorText(1050, vm));
        return;
    }
    if (IsXMLNameText(text)) r.Set(true);
}

// ---- output

// The log takes pieces of at most this many bytes, cut wherever they fall.
constexpr size_t TracePiece = 1999;

void TraceThunk(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    // The whole line is put together before any output, so when converting one argument fails,
    // nothing is logged, not even the arguments before it.
    StringBuffer line(vm.GetHeap());
    for (unsigned i = 0; i < argc; ++i)
    {
        ASString text = vm.GetStringManager().CreateEmptyString();
        if (!argv[i].ToString(text)) return;
        // The separator goes in front of every argument but the first: trace(1, 2) logs "1 2", and
        // trace() logs a bare line end.
        if (i) line.AppendChar(' ');
        line.AppendString(text.ToCStr(), text.GetSize());
    }
    line.AppendChar('\n');
    // Taken only after the last append, because a growing buffer may move its text.
    const char* p = line.ToCStr();
    char piece[TracePiece + 1];
    for (size_t left = line.GetSize(); left;)
    {
        // A line of 4500 bytes goes out as pieces of 1999, 1999 and 502. The line always has its
        // line end, so there is at least one piece.
        const size_t n = left < TracePiece ? left : TracePiece;
        std::memcpy(piece, p, n);
        // The array has one byte more than TracePiece, which leaves room for this terminator on a
        // full piece; n does not count it.
        piece[n] = 0;
        vm.Output(0, piece, n);
        p += n;
        left -= n;
    }
}

// ---- flash.net

void NavigateToURLThunk(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    // Without a movie the call ends silently; a missing navigator or a null request is written to
    // the movie's log. None of the three raises a script error.
    MovieServices* movie = Movie(vm);
    if (!movie) return;
    if (!movie->HasUrlNavigator())
    {
        movie->LogError("navigateToURL failed! UrlNavigator state is not installed.");
        return;
    }
    // A value of object kind can still hold a null pointer, so both tests are needed before the
    // property read below.
    if (argc == 0 || !argv[0].IsObject() || !argv[0].GetObject())
    {
        movie->LogError("navigateToURL failed! URLRequest is null.");
        return;
    }
    StringManager& sm = vm.GetStringManager();
    // The address is read through the public property "url" of whatever object was passed; the
    // object's class is not checked.
    const Multiname url(&vm.GetPublicNamespace(), Value::ConstructString(sm.CreateConstString("url")));
    Value value;
    // If reading the property or turning it into text fails, nothing is opened.
    if (!static_cast<Object*>(argv[0].GetObject())->GetProperty(url, value)) return;
    ASString text = sm.CreateEmptyString();
    if (!value.ToString(text)) return;
    movie->NavigateToUrl(text.ToCStr(), text.GetSize());
}

void GetClassByAliasThunk(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc,
                          const Value* argv)
{
    const ASString alias = argc ? TextOf(vm, argv[0]) : vm.GetStringManager().CreateEmptyString();
    SPtr<ClassTraits>* found = vm.GetAliasToClass().Get(alias.GetNode());
    // An unknown alias, an entry without traits and traits that have no class object yet all
    // become null here and end in ReferenceError 1014.
    Class* c = found && *found ? (*found)->GetClass() : nullptr;
    if (!c)
    {
        vm.ThrowReferenceError(FormatErrorText(1014, vm));
        return;
    }
    result.SetObject(c);
}

void RegisterClassAliasThunk(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    // A null or undefined class is ignored without an error; any other value that is no class
    // raises TypeError 1034 below.
    if (argc < 2 || argv[1].IsNull() || argv[1].IsUndefined()) return;
    auto* object = argv[1].IsObject() ? static_cast<Object*>(argv[1].GetObject()) : nullptr;
    // This test is what makes the cast to Class below valid, so it must stay in front of it.
    if (!object || !object->GetTraits().IsClassTraits())
    {
        vm.ThrowTypeError(FormatErrorText(1034, vm));
        return;
    }
    ClassTraits* ct = &static_cast<Class*>(object)->GetClassTraits();
    // The two maps are updated together. If "a" named class A and is now registered for B, A's
    // entry in ClassToAlias goes, then any earlier entry of B, and only then is the new pair
    // stored, so a class has at most one alias there.
    const ASString alias = TextOf(vm, argv[0]);
    // Re-binding an alias takes it from the class that had it.
    if (SPtr<ClassTraits>* old = vm.GetAliasToClass().Get(alias.GetNode()))
        (void)vm.GetClassToAlias().Remove(old->GetPtr());
    (void)vm.GetClassToAlias().Remove(ct);
    (void)vm.GetAliasToClass().Set(alias, SPtr<ClassTraits>(ct));
    (void)vm.GetClassToAlias().Add(ct, alias);
}

// ---- flash.system

void FSCommandThunk(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    MovieServices* movie = Movie(vm);
    // Without a movie or a handler the arguments are not converted at all, so no script code
    // behind a toString runs.
    if (!movie || argc == 0 || !movie->HasFSCommandHandler()) return;
    StringManager& sm = vm.GetStringManager();
    ASString command = sm.CreateEmptyString();
    ASString args = sm.CreateEmptyString();
    // Both texts first: a conversion that raises calls nothing.
    if (!argv[0].ToString(command)) return;
    // With a single argument, args stays the empty text and the handler still gets a valid
    // pointer.
    if (argc > 1 && !argv[1].ToString(args)) return;
    // Both pointers belong to strings local to this call, so a handler that needs the text later
    // must copy it.
    movie->FSCommand(command.ToCStr(), args.ToCStr());
}

// ---- flash.utils

void ClearIntervalThunk(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    MovieServices* movie = Movie(vm);
    if (!movie || argc == 0) return;
    uint32_t id = 0;
    // An id that cannot be converted clears nothing.
    if (!argv[0].ToUInt32(id)) return;
    // Undoes the cast in AddTimer, which gives the movie's int32_t id to the script as a uint.
    movie->ClearIntervalTimer(int32_t(id));
}

// The script has no say in the flags: every call uses 0x5FF, which is 2047 without bit 9 (512).
// Global.cpp holds the same number for the FLASH10_FLAGS constant, so the two must change
// together. A missing argument describes undefined.
void DescribeTypeThunk(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc,
                       const Value* argv)
{
    // Every flag but USE_ITRAITS.
    constexpr uint32_t Flash10Flags = 0x5FF;
    (void)vm.GetXMLSupport().DescribeType(result, argc ? argv[0] : Value::GetUndefined(), Flash10Flags);
}

void GetDefinitionByNameThunk(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc,
                              const Value* argv)
{
    const ASString name = argc ? TextOf(vm, argv[0]) : vm.GetStringManager().CreateEmptyString();
    // The search starts from the current application domain, so the same name can give different
    // classes to callers in different domains.
    Class* c = vm.GetClassTraitsByName(name, vm.GetCurrentAppDomain());
    if (!c)
    {
        // The look-up may already have raised an error of its own; that one is kept, and 1065 is
        // raised only when nothing is pending.
        if (!vm.IsException()) vm.ThrowReferenceError(FormatErrorText(1065, vm));
        return;
    }
    result.SetObject(c);
}

void GetQualifiedClassNameThunk(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc,
                                const Value* argv)
{
    // The argument's own type is described, so null and undefined are valid input and need no test
    // here.
    Traits& traits = vm.GetTraitsDescribingValue(argc ? argv[0] : Value::GetUndefined());
    result.SetString(traits.GetQualifiedName(false));
}

void GetQualifiedSuperclassNameThunk(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc,
                                     const Value* argv)
{
    Traits& traits = vm.GetTraitsDescribingValue(argc ? argv[0] : Value::GetUndefined());
    // A type without a parent answers null, not an empty text.
    if (Traits* parent = traits.GetParent())
        result.SetString(parent->GetQualifiedName(false));
    else
        result.SetNull();
}

void GetTimerThunk(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    // As an example of the wrap, a count of 2147483648 ms is shown as -2147483648. Without a movie
    // the answer is 0.
    MovieServices* movie = Movie(vm);
    // getTimer is an int: the count wraps after about 24 days, as the 32-bit value does.
    result.SetInt(movie ? int32_t(uint32_t(movie->GetASTimerMs())) : 0);
}

// argv holds the function, then the delay, then the arguments saved for its calls. oneShot is the
// only difference between setTimeout and setInterval.
void AddTimer(VM& vm, Value& result, unsigned argc, const Value* argv, bool oneShot)
{
    // The tables declare no minimum for these functions, so the count is enforced here. It also
    // keeps argc - 2 below from wrapping round.
    if (argc < 2)
    {
        vm.ThrowArgumentError(FormatErrorText(1063, vm));
        return;
    }
    uint32_t delay = 0;
    // Converted before the movie is looked up, so a bad delay raises even when no movie is there.
    if (!argv[1].ToUInt32(delay)) return;
    MovieServices* movie = Movie(vm);
    // The answer is 0 from here on unless a timer is really added: no movie, no memory or
    // arguments that could not be stored all return it.
    result.SetUInt32(0);
    if (!movie) return;
    Ptr<IntervalTimer> timer;
    timer.Adopt(new (vm.GetHeap()) IntervalTimer(argv[0], delay, oneShot));
    // For setTimeout(f, 100, "a", "b") argc is 4, so two arguments are stored, starting at
    // argv[2]. On failure the timer has not reached the movie, and the local pointer lets it go.
    if (!timer || !timer->SetArguments(argc - 2, argv + 2)) return;
    const int32_t id = movie->AddIntervalTimer(*timer);
    // Started only after it has its arguments and is registered with the movie under its id.
    timer->Start(*movie);
    result.SetUInt32(uint32_t(id));
}

void SetIntervalThunk(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    AddTimer(vm, result, argc, argv, false);
}

void SetTimeoutThunk(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    AddTimer(vm, result, argc, argv, true);
}

// ---- tables

using TI = const TypeInfo*;
// In these arrays the first entry is the result type and the parameters follow; null names no
// particular type. An array needs one entry more than the largest argument count of the functions
// that use it, hence three here for parseInt's two.
constexpr TI NoTypes[] = {nullptr, nullptr, nullptr};
constexpr TI StringToString[] = {&StringType, &StringType};
constexpr TI NumberToBoolean[] = {&BooleanType, &NumberType};
constexpr TI StringToNumber[] = {&NumberType, &StringType};
constexpr TI AnyToBoolean[] = {&BooleanType, nullptr};
constexpr TI NavigateTypes[] = {nullptr, nullptr, &StringType};
constexpr TI StringToClass[] = {&ClassClassType, &StringType};
constexpr TI AliasTypes[] = {nullptr, &StringType, &ClassClassType};
constexpr TI UIntArg[] = {nullptr, &UIntType};
constexpr TI AnyToString[] = {&StringType, nullptr};
constexpr TI StringToAny[] = {nullptr, &StringType};
constexpr TI ToInt[] = {&IntType};

// omitted is nonzero only for the URI functions and parseFloat.
constexpr uint64_t Method(unsigned minArgs, unsigned maxArgs, unsigned omitted = 0)
{
    return ThunkFlags(ThunkInfo::Accessor_Method, minArgs, maxArgs, false, omitted);
}
// Marks a function that takes a variable argument list. With the default maximum the body must
// check argc itself, as trace, fscommand and the timer functions do.
constexpr uint64_t Rest(unsigned minArgs, unsigned maxArgs = ThunkInfo::NoMaxArgs)
{
    return ThunkFlags(ThunkInfo::Accessor_Method, minArgs, maxArgs, true);
}

// A missing String argument reaches the URI functions as none at all: they answer "undefined".
constexpr ThunkInfo TopLevelFunctions[] = {
    {DecodeURIThunk, StringToString, "decodeURI", nullptr, Method(0, 1, 1), nullptr},
    {DecodeURIComponentThunk, StringToString, "decodeURIComponent", nullptr, Method(0, 1, 1), nullptr},
    {EncodeURIThunk, StringToString, "encodeURI", nullptr, Method(0, 1, 1), nullptr},
    {EncodeURIComponentThunk, StringToString, "encodeURIComponent", nullptr, Method(0, 1, 1), nullptr},
    {IsNaNThunk, NumberToBoolean, "isNaN", nullptr, Method(0, 1), nullptr},
    {IsFiniteThunk, NumberToBoolean, "isFinite", nullptr, Method(0, 1), nullptr},
    {ParseIntThunk, NoTypes, "parseInt", nullptr, Rest(0, 2), nullptr},
    {ParseFloatThunk, StringToNumber, "parseFloat", nullptr, Method(0, 1, 1), nullptr},
    {EscapeThunk, StringToString, "escape", nullptr, Rest(0, 1), nullptr},
    {UnescapeThunk, StringToString, "unescape", nullptr, Rest(0, 1), nullptr},
    {IsXMLNameThunk, AnyToBoolean, "isXMLName", nullptr, Method(0, 1), nullptr},
    {TraceThunk, nullptr, "trace", nullptr, Rest(0), nullptr},
    {TraceThunk, nullptr, "print", nullptr, Rest(0), nullptr},
};
constexpr ThunkInfo NetFunctions[] = {
    {NavigateToURLThunk, NavigateTypes, "navigateToURL", nullptr, Method(1, 2), nullptr},
    {GetClassByAliasThunk, StringToClass, "getClassByAlias", nullptr, Method(1, 1), nullptr},
    {RegisterClassAliasThunk, AliasTypes, "registerClassAlias", nullptr, Method(2, 2), nullptr},
};
// No types are declared, so FSCommandThunk gets the values as passed and does its own conversion
// to text.
constexpr ThunkInfo SystemFunctions[] = {
    {FSCommandThunk, nullptr, "fscommand", nullptr, Rest(0), nullptr},
};
// clearInterval and clearTimeout share one body because both kinds of timer get their ids from the
// same movie call in AddTimer.
constexpr ThunkInfo UtilsFunctions[] = {
    {ClearIntervalThunk, UIntArg, "clearInterval", nullptr, Method(1, 1), nullptr},
    {ClearIntervalThunk, UIntArg, "clearTimeout", nullptr, Method(1, 1), nullptr},
    {DescribeTypeThunk, NoTypes, "describeType", nullptr, Method(1, 1), nullptr},
    {EscapeMultiByteThunk, StringToString, "escapeMultiByte", nullptr, Method(1, 1), nullptr},
    {GetDefinitionByNameThunk, StringToAny, "getDefinitionByName", nullptr, Method(1, 1), nullptr},
    {GetQualifiedClassNameThunk, AnyToString, "getQualifiedClassName", nullptr, Method(1, 1), nullptr},
    {GetQualifiedSuperclassNameThunk, NoTypes, "getQualifiedSuperclassName", nullptr, Method(1, 1), nullptr},
    {GetTimerThunk, ToInt, "getTimer", nullptr, Method(0, 0), nullptr},
    {SetIntervalThunk, nullptr, "setInterval", nullptr, Rest(0), nullptr},
    {SetTimeoutThunk, nullptr, "setTimeout", nullptr, Rest(0), nullptr},
    {UnescapeMultiByteThunk, StringToString, "unescapeMultiByte", nullptr, Method(1, 1), nullptr},
};
// The bodies are those of flash.utils. Only describeType is declared differently: it takes any
// number of arguments here, of which the body reads the first.
constexpr ThunkInfo AvmplusFunctionList[] = {
    {DescribeTypeThunk, nullptr, "describeType", nullptr, Rest(0), nullptr},
    {GetQualifiedClassNameThunk, AnyToString, "getQualifiedClassName", nullptr, Method(1, 1), nullptr},
    {GetQualifiedSuperclassNameThunk, NoTypes, "getQualifiedSuperclassName", nullptr, Method(1, 1), nullptr},
};

// Nameless descriptors whose package puts their functions in its namespace.
constexpr TypeInfo PackageType(const char* package)
{
    // The size is 0 because the descriptor serves only to name a package for AddThunk; the
    // functions' tables supply everything else.
    return TypeInfo{TypeInfo::Flag_Native, 0, 0, 0, 0, 0, 0, "", package, nullptr, nullptr};
}
constexpr TypeInfo TopLevelType = PackageType("");
constexpr TypeInfo NetType = PackageType("flash.net");
constexpr TypeInfo SystemType = PackageType("flash.system");
constexpr TypeInfo UtilsType = PackageType("flash.utils");
constexpr TypeInfo AvmplusType = PackageType("avmplus");
// Each package keeps the address of its type, so the types must have static storage and be
// declared first.
constexpr ClassInfo TopLevelPackage = {&TopLevelType, nullptr, nullptr, nullptr, nullptr, nullptr};
constexpr ClassInfo NetPackage = {&NetType, nullptr, nullptr, nullptr, nullptr, nullptr};
constexpr ClassInfo SystemPackage = {&SystemType, nullptr, nullptr, nullptr, nullptr, nullptr};
constexpr ClassInfo UtilsPackage = {&UtilsType, nullptr, nullptr, nullptr, nullptr, nullptr};
constexpr ClassInfo AvmplusPackage = {&AvmplusType, nullptr, nullptr, nullptr, nullptr, nullptr};

// Adding or removing a table entry stops the build until its count here is changed too.
static_assert(std::size(TopLevelFunctions) == 13 && std::size(NetFunctions) == 3 &&
              std::size(SystemFunctions) == 1 && std::size(UtilsFunctions) == 11 &&
              std::size(AvmplusFunctionList) == 3);

} // namespace

// Build walks this array from front to back and each table in its own order, so moving an entry
// changes the order in which the functions are added to the global object.
const GlobalFunctionTable GlobalPackages[GlobalPackageCount] = {
    {&TopLevelPackage, TopLevelFunctions, unsigned(std::size(TopLevelFunctions))},
    {&NetPackage, NetFunctions, unsigned(std::size(NetFunctions))},
    {&SystemPackage, SystemFunctions, unsigned(std::size(SystemFunctions))},
    {&UtilsPackage, UtilsFunctions, unsigned(std::size(UtilsFunctions))},
};
// Kept apart from GlobalPackages because Build adds it later, after the constant members.
const GlobalFunctionTable AvmplusFunctions = {&AvmplusPackage, AvmplusFunctionList,
                                              unsigned(std::size(AvmplusFunctionList))};

} // namespace Lodestone::Fx::AS3::Classes
