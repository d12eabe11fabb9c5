/*
 * Implements the script String class: an object holding one counted string node, and the native
 * methods that read it. A method checks its this, takes the text, converts its arguments and sets
 * a new result; Construct is the one that replaces the held value. Positions count characters, not
 * bytes, and are worked out in 64 bits so that sums of 32-bit arguments cannot overflow. The
 * cutting methods reduce their arguments to a start and a count for StringSubstr. Searching and
 * splitting use a byte search where bytes and characters coincide and otherwise decode the UTF-8
 * text step by step, and both ways must give the same results.
 */
#include "fx/as2/StringObject.h"

#include "fx/FloatToInt.h"
#include "fx/as2/ArrayObject.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/Environment.h"
#include "fx/as2/ScriptGlobals.h"
#include "kernel/StringBuffer.h"
#include "kernel/UTF8Util.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

namespace Lodestone::Fx::AS2
{

StringObject::StringObject(RefCountCollector* collector, const ASString& value)
    : Object(collector), pValue(value.GetNode())
{
    // The field is a plain pointer, so the object takes its own reference; ReleaseStringParts
    // gives it back.
    pValue->AddRef();
}

StringObject::~StringObject()
{
    // Does nothing if Finalize has run, since the pointer is null by then.
    ReleaseStringParts();
}

void StringObject::Finalize()
{
    // The collector does not traverse strings: the finaliser releases the value itself.
    ReleaseStringParts();
    Object::Finalize();
}

void StringObject::ReleaseStringParts()
{
    if (!pValue) return;
    ASStringNode* value = pValue;
    // Cleared before the release, so the value cannot be released a second time from here.
    pValue = nullptr;
    value->Release();
}

void StringObject::SetValue(const ASString& value)
{
    // The new node gains its reference before the old one loses its own, so setting the value the
    // object already holds does not destroy it.
    value.GetNode()->AddRef();
    ASStringNode* old = pValue;
    pValue = value.GetNode();
    if (old) old->Release();
}

ASString StringSubstr(const ASString& text, int64_t start, int64_t count)
{
    // A count of 0 is an empty result, but a negative count means up to the end. Callers must
    // therefore turn a negative length into 0 or an empty string themselves.
    if (count == 0) return text.GetManager()->GetEmptyString();
    if (start < 0) start = 0;
    const int64_t length = text.GetLength();
    if (start >= length) return text.GetManager()->GetEmptyString();
    // With a length of 5, start 3 and count 10 reach past the end, so the count becomes 2 and
    // characters 3 and 4 are returned. The sum is 64-bit and cannot wrap.
    if (count < 0 || start + count > length) count = length - start;
    return text.Substring(int(start), int(start + count));
}

int32_t IndexArgument(const CallRecord& call, unsigned i)
{
    // A missing slot reads as Undefined: NaN.
    const Value* arg = call.Arg(i);
    // Callers keep the result in an int64_t, so adding a length to the lowest value stays in
    // range: -2147483648 + 5 is still negative and ends up as position 0 in StringSubstr.
    return arg ? TruncateToInt32(arg->ToNumber(call.pEnv)) : std::numeric_limits<int32_t>::min();
}

namespace
{

StringObject* ThisString(CallRecord& call)
{
    // On null the caller returns at once and leaves the result as it was; the error has been
    // reported here.
    if (call.CheckThisType(ObjectType_String)) return static_cast<StringObject*>(call.pThis);
    call.ReportBadThis("String");
    return nullptr;
}

bool HasArg(const CallRecord& call, unsigned i)
{
    // A counted argument may still have no slot, so both tests are needed before a caller
    // dereferences Arg(i).
    return call.ArgCount > i && call.Arg(i);
}

// The code point at a character index. A text of as many characters as bytes is read byte by byte
// by the string node, so a byte of 0x80 or above there is a broken sequence: U+FFFD, as decoding
// reads it.
uint32_t CodePointAt(const ASString& text, unsigned index)
{
    const uint32_t c = text.GetCharAt(index);
    return c >= 0x80 && text.GetLength() == text.GetSize() ? 0xFFFD : c;
}

ASString Empty(const CallRecord& call)
{
    return call.pEnv->GetStringManager()->GetEmptyString();
}

void CharAt(CallRecord& call)
{
    StringObject* self = ThisString(call);
    if (!self) return;
    const ASString text = self->GetValue();
    // The empty string stands for a missing, negative or too large index; only an index inside the
    // text replaces it.
    ASString result = Empty(call);
    if (HasArg(call, 0))
    {
        const int64_t i = IndexArgument(call, 0);
        if (i >= 0 && i < int64_t(text.GetLength()))
            result = call.pEnv->GetStringManager()->CreateCharString(CodePointAt(text, unsigned(i)));
    }
    call.pResult->SetString(result);
}

void CharCodeAt(CallRecord& call)
{
    StringObject* self = ThisString(call);
    if (!self) return;
    const ASString text = self->GetValue();
    // Here NaN is the answer where charAt gives the empty string.
    double code = std::nan("");
    if (HasArg(call, 0))
    {
        const int64_t i = IndexArgument(call, 0);
        if (i >= 0 && i < int64_t(text.GetLength())) code = double(CodePointAt(text, unsigned(i)));
    }
    call.pResult->SetNumber(code);
}

void Concat(CallRecord& call)
{
    StringObject* self = ThisString(call);
    if (!self) return;
    const ASString text = self->GetValue();
    // The object's own text goes in by size and keeps its NUL bytes, unlike the arguments below,
    // and the result is again made by size.
    StringBuffer buffer(text.ToCStr(), text.GetSize());
    for (unsigned i = 0; i < call.ArgCount; ++i)
    {
        const Value* arg = call.Arg(i);
        if (!arg) break;
        // Up to the first NUL of each argument's text.
        buffer.AppendString(arg->ToString(call.pEnv).ToCStr());
    }
    call.pResult->SetString(call.pEnv->CreateStringN(buffer.ToCStr(), buffer.GetSize()));
}

// How text continues at pos against the rest of pattern (after its first code point).
enum class Rest
{
    Match,     // the pattern ended
    TextEnded, // the text ended first: no later match is possible
    Differs,
};

Rest CompareRest(const char* pos, const char* pattern)
{
    for (;;)
    {
        // The pattern is read before the text, so a pattern that ends exactly where the text ends
        // is a match. Reading the text first would report TextEnded and lose a match at the very
        // end.
        const uint32_t p = UTF8Util::DecodeNextChar(&pattern);
        if (p == 0) return Rest::Match;
        const uint32_t t = UTF8Util::DecodeNextChar(&pos);
        if (t == 0) return Rest::TextEnded;
        if (t != p) return Rest::Differs;
    }
}

// When the text holds one byte per character and the pattern is ASCII, characters are bytes and a
// byte search finds what the character walk finds. Both views end at the first NUL, as the walk.
bool BytesAreCharacters(const ASString& text, std::string_view pattern)
{
    if (text.GetLength() != text.GetSize()) return false;
    for (const char c : pattern)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

void IndexOf(CallRecord& call)
{
    StringObject* self = ThisString(call);
    if (!self) return;
    if (!HasArg(call, 0))
    {
        // A failed search sets a Number here, but an Integer where the text ends in the middle of
        // a match. Both are -1, yet their value types differ, so keep SetNumber and SetInt as they
        // are.
        call.pResult->SetNumber(-1);
        return;
    }
    const ASString pattern = call.Arg(0)->ToString(call.pEnv);
    if (pattern.GetSize() == 0)
    {
        // An empty pattern is found at 0 whatever start position is given.
        call.pResult->SetNumber(0);
        return;
    }
    const int64_t start = HasArg(call, 1) ? IndexArgument(call, 1) : 0;
    const ASString text = self->GetValue();
    // A pattern whose first byte is NUL has a size but an empty view. It goes to the walk below,
    // where its first code point is 0 and matches nothing.
    if (const std::string_view needle(pattern.ToCStr()); !needle.empty() && BytesAreCharacters(text, needle))
    {
        const std::string_view haystack(text.ToCStr());
        const size_t from = start < 0 ? 0 : size_t(start);
        // The range check gives a start beyond the text the same outcome as a failed search.
        const size_t at = from < haystack.size() ? haystack.find(needle, from) : std::string_view::npos;
        if (at != std::string_view::npos)
        {
            call.pResult->SetInt(int32_t(at));
            return;
        }
        // No whole match: the walk still stops, with an Integer, where the end cuts one short.
        const size_t tail = std::min(haystack.size(), needle.size() - 1);
        for (size_t p = std::max(from, haystack.size() - tail); p < haystack.size(); ++p)
            if (needle.starts_with(haystack.substr(p)))
            {
                call.pResult->SetInt(-1);
                return;
            }
        call.pResult->SetNumber(-1);
        return;
    }
    const char* rest = pattern.ToCStr();
    // Decoded once for the whole search; rest now points behind it, so each candidate compares
    // just the remaining code points.
    const uint32_t first = UTF8Util::DecodeNextChar(&rest);
    const char* pos = text.ToCStr();
    for (int64_t i = 0;; ++i)
    {
        // Characters before start must be decoded too, because their byte lengths vary and i has
        // to count characters.
        const uint32_t c = UTF8Util::DecodeNextChar(&pos);
        if (c == 0) break;
        if (i < start || c != first) continue;
        switch (CompareRest(pos, rest))
        {
        case Rest::Match:
            call.pResult->SetInt(int32_t(i));
            return;
        case Rest::TextEnded:
            // What is left of the text is shorter than the pattern, and later positions leave even
            // less, so the search can stop.
            call.pResult->SetInt(-1);
            return;
        case Rest::Differs:
            break;
        }
    }
    call.pResult->SetNumber(-1);
}

void LastIndexOf(CallRecord& call)
{
    StringObject* self = ThisString(call);
    if (!self) return;
    if (!HasArg(call, 0))
    {
        call.pResult->SetNumber(-1);
        return;
    }
    const ASString text = self->GetValue();
    const ASString pattern = call.Arg(0)->ToString(call.pEnv);
    if (pattern.GetSize() == 0)
    {
        // An empty pattern is found at the end of the text, and the second argument is not looked
        // at.
        call.pResult->SetNumber(text.GetLength());
        return;
    }
    // The highest position at which a match may begin. A negative one means the loop never runs
    // and the result is -1.
    const int64_t limit = HasArg(call, 1) ? IndexArgument(call, 1) : 134217727;
    const char* rest = pattern.ToCStr();
    const uint32_t first = UTF8Util::DecodeNextChar(&rest);
    const char* pos = text.ToCStr();
    int64_t found = -1;
    // Scans forward and keeps the latest match: in "abab", "ab" is found at 0 and then at 2, so 2
    // is returned; with a limit of 1 it is 0.
    for (int64_t i = 0; i <= limit; ++i)
    {
        const uint32_t c = UTF8Util::DecodeNextChar(&pos);
        if (c == 0) break;
        if (c != first) continue;
        const Rest r = CompareRest(pos, rest);
        if (r == Rest::Match) found = i;
        // A match found earlier remains the answer: "ab" in "aba" matches at 0, is cut short at 2,
        // and gives 0.
        if (r == Rest::TextEnded) break;
    }
    call.pResult->SetInt(int32_t(found));
}

void LocaleCompare(CallRecord& call)
{
    // Set first, so that the early returns leave Undefined: extensions switched off, a this that
    // is not a String, or no argument.
    call.pResult->SetUndefined();
    if (!call.pEnv->GetGlobals()->ExtensionsSwitch) return;
    StringObject* self = ThisString(call);
    if (!self || !HasArg(call, 0)) return;
    const ASString other = call.Arg(0)->ToString(call.pEnv);
    // The script's flag asks to ignore case and is turned round for the call; without it the
    // comparison is case-sensitive.
    const bool caseSensitive = !(HasArg(call, 1) && call.Arg(1)->ToBoolean(call.pEnv));
    call.pResult->SetNumber(
        self->GetValue().LocaleCompare(other.ToCStr(), intptr_t(other.GetSize()), caseSensitive));
}

void Slice(CallRecord& call)
{
    StringObject* self = ThisString(call);
    if (!self) return;
    const ASString text = self->GetValue();
    const int64_t length = text.GetLength();
    int64_t start = 0;
    // Stays -1, which StringSubstr takes as up to the end, when no end is given.
    int64_t count = -1;
    if (HasArg(call, 0))
    {
        start = IndexArgument(call, 0);
        // Negative positions count from the end: on five characters slice(-3, -1) becomes start 2
        // and end 4, so two characters are taken.
        if (start < 0) start += length;
    }
    if (HasArg(call, 1))
    {
        int64_t end = IndexArgument(call, 1);
        if (end < 0) end += length;
        // Must be caught before the subtraction, as a negative count would return the rest of the
        // text.
        if (end < start)
        {
            call.pResult->SetString(Empty(call));
            return;
        }
        count = end - start;
    }
    call.pResult->SetString(StringSubstr(text, start, count));
}

void Substr(CallRecord& call)
{
    StringObject* self = ThisString(call);
    if (!self) return;
    const ASString text = self->GetValue();
    int64_t start = 0;
    int64_t count = -1;
    if (HasArg(call, 0))
    {
        start = IndexArgument(call, 0);
        // A start still negative after this, such as -10 on five characters, is raised to 0 by
        // StringSubstr.
        if (start < 0) start += text.GetLength();
    }
    if (HasArg(call, 1))
    {
        count = IndexArgument(call, 1);
        // A negative count asks for nothing, but passed on as it is it would mean everything up to
        // the end.
        if (count < 0) count = 0;
    }
    call.pResult->SetString(StringSubstr(text, start, count));
}

void Substring(CallRecord& call)
{
    StringObject* self = ThisString(call);
    if (!self) return;
    const ASString text = self->GetValue();
    int64_t start = 0;
    int64_t count = -1;
    if (HasArg(call, 0)) start = IndexArgument(call, 0);
    if (HasArg(call, 1))
    {
        int64_t end = IndexArgument(call, 1);
        if (end < start)
        {
            // Tested before the swap: on five characters substring(9, 2) is empty, whereas
            // swapping first would return characters 2 to 4.
            if (start >= int64_t(text.GetLength()))
            {
                call.pResult->SetString(Empty(call));
                return;
            }
            // Positions given in the wrong order are exchanged: substring(4, 1) takes three
            // characters from 1.
            std::swap(start, end);
        }
        // Raised to 0 before the count is taken, so the count runs from the real start:
        // substring(3, -2) swaps to -2 and 3, then takes characters 0 to 2.
        if (start < 0) start = 0;
        count = end - start;
    }
    call.pResult->SetString(StringSubstr(text, start, count));
}

// The first code point is the end: a NUL, or a sequence the terminator cuts short.
bool ReadsEmpty(const ASString& text)
{
    const char* p = text.ToCStr();
    return UTF8Util::DecodeNextChar(&p) == 0;
}

// The bytes [start, end), or up to the NUL without an end.
ASString Piece(ScriptEnvironment* env, const char* start, const char* end)
{
    const intptr_t size = end ? end - start : intptr_t(std::strlen(start));
    if (size <= 0) return env->GetStringManager()->GetEmptyString();
    return env->CreateStringN(start, size_t(size));
}

void Split(CallRecord& call)
{
    StringObject* self = ThisString(call);
    if (!self) return;
    ScriptEnvironment* env = call.pEnv;
    const bool hasDelimiter = HasArg(call, 0);
    const ASString delimiter = hasDelimiter ? call.Arg(0)->ToString(env) : Empty(call);
    int64_t limit = 1073741823;
    if (HasArg(call, 1))
    {
        limit = IndexArgument(call, 1);
        // A negative limit allows no pieces. Just the two branches that search for a delimiter
        // apply the limit.
        if (limit < 0) limit = 0;
    }
    Object* made = env->CreateObjectByName(env->GetGlobals()->GetGlobalObject(),
                                           env->GetGlobals()->GetBuiltin(Builtin_Array), 0,
                                           env->GetStack().GetTopIndex());
    if (!made) return;
    // The array is made through the name Array in the global object, so what comes back is checked
    // before the cast and released if it is something else.
    if (made->GetObjectType() != ObjectType_Array)
    {
        made->Release();
        return;
    }
    auto* array = static_cast<ArrayObject*>(made);
    const ASString text = self->GetValue();
    if (!hasDelimiter)
        (void)array->PushBack(Value(text));
    else if (ReadsEmpty(delimiter))
    {
        // A delimiter that reads empty (a NUL or a cut sequence first) splits as the empty one:
        // matching it where it stands would never move on.
        const char* pos = text.ToCStr();
        // One string for each code point; the end of the text or a failed push stops the loop.
        while (const uint32_t c = UTF8Util::DecodeNextChar(&pos))
            if (!array->PushBack(Value(env->GetStringManager()->CreateCharString(c)))) break;
    }
    else if (const std::string_view d(delimiter.ToCStr()); BytesAreCharacters(text, d))
    {
        const std::string_view t(text.ToCStr());
        int64_t pieces = 0;
        size_t p = 0;
        bool stopped = false;
        // Each round pushes the bytes between p and the next delimiter, then moves p behind it.
        // "a,b,c" with limit 2 pushes "a" and "b"; no delimiter follows, and the tail "c" is left
        // out because two pieces are already there. Adjacent delimiters give an empty piece.
        for (size_t at; !stopped && (at = t.find(d, p)) != std::string_view::npos; p = at + d.size())
        {
            stopped = pieces >= limit || !array->PushBack(Value(env->CreateStringN(t.data() + p, at - p)));
            ++pieces;
        }
        // The text after the last delimiter is a piece too, even when empty, unless the limit or a
        // failed push ended the loop.
        if (!stopped && pieces < limit)
            (void)array->PushBack(Value(env->CreateStringN(t.data() + p, t.size() - p)));
    }
    else
    {
        int64_t pieces = 0;
        // piece marks where the current piece begins and candidate where the delimiter is being
        // tried. A mismatch moves candidate on by one code point; a match moves both behind the
        // delimiter.
        const char* piece = text.ToCStr();
        const char* candidate = piece;
        for (;;)
        {
            const char* t = candidate;
            const char* d = delimiter.ToCStr();
            Rest r = Rest::Differs;
            for (;;)
            {
                // The delimiter is read first, so one that closes the text still matches and an
                // empty last piece follows it.
                const uint32_t dc = UTF8Util::DecodeNextChar(&d);
                if (dc == 0)
                {
                    r = Rest::Match;
                    break;
                }
                const uint32_t tc = UTF8Util::DecodeNextChar(&t);
                if (tc == 0)
                {
                    r = Rest::TextEnded;
                    break;
                }
                if (tc != dc) break;
            }
            // Too little text is left for another delimiter, so the remainder becomes the last
            // piece below.
            if (r == Rest::TextEnded) break;
            if (r == Rest::Match)
            {
                if (pieces >= limit) break;
                if (!array->PushBack(Value(Piece(env, piece, candidate)))) break;
                ++pieces;
                piece = candidate = t;
                continue;
            }
            if (UTF8Util::DecodeNextChar(&candidate) == 0) break;
        }
        // A break at the limit lands here with pieces equal to limit, so the remainder is dropped.
        if (pieces < limit) (void)array->PushBack(Value(Piece(env, piece, nullptr)));
    }
    call.pResult->SetObject(array);
    // The result has been set, so the reference that came with the new array is given back.
    array->Release();
}

void ToLowerCase(CallRecord& call)
{
    if (StringObject* self = ThisString(call)) call.pResult->SetString(self->GetValue().ToLower());
}

void ToUpperCase(CallRecord& call)
{
    if (StringObject* self = ThisString(call)) call.pResult->SetString(self->GetValue().ToUpper());
}

void ToStringMethod(CallRecord& call)
{
    // Also serves as valueOf in the method table.
    if (StringObject* self = ThisString(call)) call.pResult->SetString(self->GetValue());
}

void FromCharCode(CallRecord& call)
{
    StringBuffer buffer;
    for (unsigned i = 0; i < call.ArgCount; ++i)
    {
        const Value* arg = call.Arg(i);
        if (!arg) break;
        // The low 32 bits; code point 0 stays a NUL byte inside the string.
        buffer.AppendChar(uint32_t(uint64_t(TruncateToInt64(arg->ToNumber(call.pEnv)))));
    }
    // The size is passed along because the text may hold NUL bytes: fromCharCode(65, 0, 66) keeps
    // all three characters.
    call.pResult->SetString(buffer.GetSize() ? call.pEnv->CreateStringN(buffer.ToCStr(), buffer.GetSize())
                                             : Empty(call));
}

Object* NewStringObject(ScriptEnvironment* env)
{
    RefCountCollector* collector = env->GetGlobals()->GetCollector();
    // Starts with the empty string, not null, so the methods have a node to read before Construct
    // sets the real value.
    return collector ? new StringObject(collector, env->GetStringManager()->GetEmptyString()) : nullptr;
}

void Construct(CallRecord& call)
{
    // Called on something that is not a String, it returns without an error report, unlike the
    // methods that go through ThisString.
    if (!call.CheckThisType(ObjectType_String)) return;
    auto* self = static_cast<StringObject*>(call.pThis);
    self->SetValue(HasArg(call, 0) ? call.Arg(0)->ToString(call.pEnv) : Empty(call));
}

// Readers find the end by the null pair, which must stay last.
constexpr FunctionTableEntry StringMethods[] = {
    {"charAt", CharAt},
    {"charCodeAt", CharCodeAt},
    {"concat", Concat},
    {"indexOf", IndexOf},
    {"lastIndexOf", LastIndexOf},
    {"localeCompare", LocaleCompare},
    {"slice", Slice},
    {"split", Split},
    {"substr", Substr},
    {"substring", Substring},
    {"toLowerCase", ToLowerCase},
    {"toString", ToStringMethod},
    {"toUpperCase", ToUpperCase},
    {"valueOf", ToStringMethod},
    {nullptr, nullptr},
};

constexpr FunctionTableEntry StringStaticMethods[] = {
    {"fromCharCode", FromCharCode},
    {nullptr, nullptr},
};

} // namespace

// The null field is the prototype factory; String supplies none of its own, whereas Sound does.
const ClassRow StringClassRow = {
    Builtin_String, Construct, NewStringObject, nullptr, StringMethods, StringStaticMethods,
};

} // namespace Lodestone::Fx::AS2
