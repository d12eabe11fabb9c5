// flash.net.URLVariables: form-encoded text decoded into dynamic properties and written back.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/net/URLClasses.h"

#include <functional>

namespace Lodestone::Fx::AS3
{

namespace
{

// Converts between form-encoded text and the dynamic properties of a script object. Decoding runs
// from the constructor or the decode method through DecodeFormText, which hands over one pair at a
// time to be set as a public property. Encoding walks the dynamic properties and writes each
// through EscapeFormText, with different rules for names and values. Both directions read
// characters with NextChar, which moves forward on every path, so their loops end even on
// malformed bytes.
constexpr char32_t Replacement = 0xFFFD;

// The character at text[i] (advancing i); malformed or cut sequences read as U+FFFD over one byte.
char32_t NextChar(std::string_view text, size_t& i)
{
    // The caller must make sure that i is inside the text.
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80)
    {
        ++i;
        return b;
    }
    unsigned extra = 0;
    char32_t c = 0;
    // The lead byte gives the count of further bytes and the top bits of the character. For C3 A9,
    // c starts as 3 and becomes (3 << 6) | 0x29 = 0xE9. Bytes C0, C1 and those above F4 cannot
    // start a character and fall through to the last branch.
    if (b >= 0xC2 && b <= 0xDF)
        extra = 1, c = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF)
        extra = 2, c = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4)
        extra = 3, c = b & 0x07;
    else
    {
        ++i;
        return Replacement;
    }
    // i + extra is the index of the last byte needed; this test keeps the reads in the loop inside
    // the text.
    if (i + extra >= text.size())
    {
        ++i;
        return Replacement;
    }
    for (unsigned k = 1; k <= extra; ++k)
    {
        const auto t = static_cast<unsigned char>(text[i + k]);
        if ((t & 0xC0) != 0x80)
        {
            // Only the lead byte is given up. The byte that broke the sequence is read afresh, so
            // C3 followed by "A" gives U+FFFD and then "A".
            ++i;
            return Replacement;
        }
        c = (c << 6) | (t & 0x3F);
    }
    // Overlong forms and surrogates are not characters.
    if ((extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF))
    {
        ++i;
        return Replacement;
    }
    i += extra + 1;
    return c;
}

void AppendUtf8(std::string& out, char32_t c)
{
    // The reverse of NextChar: 0xE9 becomes C3 A9. Values come from NextChar, so surrogates do not
    // occur.
    if (c < 0x80)
        out += char(c);
    else if (c < 0x800)
    {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    else
    {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

int HexValue(char32_t c)
{
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    return -1;
}

bool InSet(char32_t c, bool names)
{
    // Names and values share letters, digits and the underscore but differ beyond that: "a-b"
    // stays as it is in a name and becomes "a%2Db" in a value.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') return true;
    if (names)
        return c == '!' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '-' || c == '.' || c == '~';
    return c == '@';
}

void AppendEscape(std::string& out, unsigned byte)
{
    static const char Hex[] = "0123456789ABCDEF";
    out += '%';
    out += Hex[(byte >> 4) & 0xF];
    out += Hex[byte & 0xF];
}

} // namespace

namespace Classes
{

std::string_view CutAtCharacter(std::string_view text, size_t limit)
{
    size_t end = text.size();
    if (end > limit)
    {
        // text[end] is the first byte left out; if it continues a character, the cut would split
        // that character. For 61 C3 A9 with limit 2, end goes from 2 to 1 and only "a" remains.
        end = limit;
        // Back over continuation bytes to the start of the character that does not fit.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        return text.substr(0, end);
    }
    // A text already cut elsewhere may end inside a character: that partial one goes too.
    size_t lead = end;
    while (lead > 0 && end - lead < 4 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead == 0) return text;
    const auto b = static_cast<unsigned char>(text[lead - 1]);
    // The lead byte tells how long the last character should be. For 61 E2 82, lead is 2, the lead
    // byte E2 needs three bytes and two are there, so the text is cut to "a".
    const size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return end - (lead - 1) < need ? text.substr(0, lead - 1) : text;
}

void EscapeFormText(std::string& out, std::string_view text, bool names)
{
    for (size_t i = 0; i < text.size();)
    {
        const size_t start = i;
        const char32_t c = NextChar(text, i);
        // Below 256 a character outside the set is one escape of its code: U+00E9 gives "%E9".
        // Above that each UTF-8 byte is escaped: U+20AC gives "%E2%82%AC". A width of one byte
        // tells a malformed byte from a real U+FFFD, which takes three.
        if (c < 128 && InSet(c, names))
            out += char(c);
        else if (c < 256)
            AppendEscape(out, unsigned(c));
        else if (c == Replacement && i - start == 1)
            // A byte that is no character: the replacement character's bytes.
            for (unsigned char b : {0xEF, 0xBF, 0xBD})
                AppendEscape(out, b);
        else
            for (size_t k = start; k < i; ++k)
                AppendEscape(out, static_cast<unsigned char>(text[k]));
    }
}

void DecodeFormText(std::string_view source,
                    const std::function<bool(const std::string&, const std::string&)>& pair)
{
    std::string name, value;
    bool readingName = true;
    size_t i = 0;
    while (i < source.size())
    {
        std::string& buffer = readingName ? name : value;
        // A run of plain ASCII goes over in one piece.
        size_t run = i;
        while (run < source.size())
        {
            const auto b = static_cast<unsigned char>(source[run]);
            // "=" ends a run only while a name is read, so "a=b=c" gives the name "a" and the
            // value "b=c".
            if (b >= 0x80 || b == '%' || b == '\r' || b == '&' || (b == '=' && readingName)) break;
            ++run;
        }
        if (run != i)
        {
            buffer.append(source.data() + i, run - i);
            i = run;
            continue;
        }
        const char32_t c = NextChar(source, i);
        if (c == '%')
        {
            // A "%" as the last character is dropped; the pair read so far is still delivered
            // after the loop.
            if (i >= source.size()) break;
            // Up to two hex digits; a character that is none drops the escape with it.
            int byte = 0;
            bool bad = false;
            for (unsigned digits = 0; digits < 2 && i < source.size(); ++digits)
            {
                const int h = HexValue(NextChar(source, i));
                if (h < 0)
                {
                    // NextChar has already moved past the bad character, so "a%4Gb" decodes to
                    // "ab".
                    bad = true;
                    break;
                }
                byte = byte * 16 + h;
            }
            // "%41" gives 4 * 16 + 1 = 65, "A". The byte is added raw, so a multi-byte character
            // can be built from several escapes, as "%C3%A9" does.
            if (!bad && byte != 0) buffer += char(byte);
        }
        else if (c == '\r')
            buffer += '\n';
        else if (c == '&')
        {
            // The pair is given even if its name is empty, as for the text before a leading "&".
            // When the callback refuses, the rest of the source is not read.
            if (!pair(name, value)) return;
            name.clear();
            value.clear();
            readingName = true;
        }
        else if (c == '=' && readingName)
            readingName = false;
        else
            AppendUtf8(buffer, c);
    }
    // Text after the last "&" has no separator to deliver it. A name without "=" arrives with an
    // empty value.
    if (!name.empty()) (void)pair(name, value);
}

} // namespace Classes

namespace instance
{

void URLVariables::AS3Constructor(unsigned argc, const Value* argv)
{
    // No argument leaves the object without properties, unlike null, whose text "null" decodes to
    // a property of that name with an empty value.
    if (argc == 0) return;
    ASString text = GetVM().GetStringManager().CreateEmptyString();
    if (argv[0].IsNull())
        text = GetVM().GetStringManager().CreateConstString("null");
    else if (argv[0].IsUndefined())
        text = GetVM().GetStringManager().CreateConstString("undefined");
    else if (!argv[0].ToString(text))
        return;
    Decode(std::string_view(text.ToCStr(), text.GetSize()));
}

void URLVariables::Decode(std::string_view source)
{
    VM& vm = GetVM();
    // Existing properties are not removed first; the pairs are added to them.
    Classes::DecodeFormText(
        source,
        [&](const std::string& name, const std::string& value)
        {
            const Multiname mn(
                &vm.GetPublicNamespace(),
                Value::ConstructString(vm.GetStringManager().CreateStringN(name.data(), name.size())));
            const Value v =
                Value::ConstructString(vm.GetStringManager().CreateStringN(value.data(), value.size()));
            // The pending exception is checked besides the result, so that no further property is
            // set while one is waiting.
            return SetProperty(mn, v) && !vm.IsException();
        });
}

bool URLVariables::Encode(std::string& out)
{
    VM& vm = GetVM();
    out.clear();
    bool first = true;
    // Index 0 is both the start value and the end mark of the walk.
    for (uint64_t index = GetNextDynPropIndex(0); index != 0; index = GetNextDynPropIndex(index))
    {
        Value name, value;
        GetNextPropertyName(name, index);
        GetNextPropertyValue(value, index);
        ASString nameText = vm.GetStringManager().CreateEmptyString();
        // A name that cannot be converted ends the encoding with the exception left pending. A
        // failing value is treated more mildly below: its exception is cleared and the pair stays
        // as "name=".
        if (!name.ToString(nameText)) return false;
        if (!first) out += '&';
        // With a = "x y" and b = 1, met in that order, the result is "a=x%20y&b=1".
        first = false;
        Classes::EscapeFormText(out, std::string_view(nameText.ToCStr(), nameText.GetSize()), true);
        out += '=';
        ASString valueText = vm.GetStringManager().CreateEmptyString();
        if (value.ToString(valueText))
            Classes::EscapeFormText(out, std::string_view(valueText.ToCStr(), valueText.GetSize()), false);
        else
            vm.ClearException();
    }
    return true;
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::URLVariables;

void DecodeThunk(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    URLVariables* v = NativeOf<URLVariables>(self);
    if (!v || !argc) return;
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (argv[0].IsNull() || argv[0].IsUndefined())
        text = vm.GetStringManager().CreateConstString(argv[0].IsNull() ? "null" : "undefined");
    else if (!argv[0].ToString(text))
        return;
    v->Decode(std::string_view(text.ToCStr(), text.GetSize()));
}

void ToStringThunk(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    URLVariables* v = NativeOf<URLVariables>(self);
    if (!v) return;
    std::string text;
    // The exception stays pending for the calling script, whereas URLRequest::GetData clears it.
    // The result is not set.
    if (!v->Encode(text)) return;
    result.SetString(vm.GetStringManager().CreateStringN(text.data(), text.size()));
}

constinit const ThunkInfo InstanceMethods[] = {
    {DecodeThunk, StringArg, "decode", nullptr, Method(1, 1), nullptr},
    {ToStringThunk, StringResult, "toString", nullptr, Method(0, 0), nullptr},
};

ClassTraits* MakeURLVariables(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<URLVariables>>(vm, URLVariablesInfo);
}

} // namespace

// The dynamic flag lets properties be added that the class does not declare, which is how decoded
// pairs are stored and what Encode walks.
const TypeInfo URLVariablesType = NativeType(TypeInfo::Flag_Dynamic, "URLVariables", "flash.net", &ObjectType,
                                             sizeof(URLVariables), {}, {}, InstanceMethods);
const ClassInfo URLVariablesInfo = NativeInfo(URLVariablesType, MakeURLVariables, {}, {}, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
