// flash.text.StyleSheet: a CSS style table. setStyle writes CSS text from a style object and reads
// it into the table; getStyle turns an entry back into a style object; transform fills a
// TextFormat from a style object without consulting the table.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/geom/GeomHost.h"
#include "fx/as3/classes/flash/text/TextClasses.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Class.h"
#include "fx/core/MovieImpl.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

namespace Lodestone::Fx::AS3
{

namespace instance
{

// The table is made together with the native object, so it is there before the script constructor
// runs.
StyleSheet::StyleSheet(InstanceTraits& traits) : EventDispatcher(traits)
{
    Table.Adopt(new Render::Text::TextStyleSheet());
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using Render::Text::ParagraphFormat;
using Render::Text::TextStyleSheet;
using TF = Render::Text::TextFormat;

// Null when self is not a StyleSheet. The methods that use this treat null as nothing to do and
// return without raising an error.
TextStyleSheet* TableOf(const Value& self)
{
    auto* s = NativeOf<instance::StyleSheet>(self);
    return s ? s->Table.GetPtr() : nullptr;
}

// ".name" names a class selector (without its '.'), any other name a tag.
void SplitSelector(const char* name, size_t size, int32_t& kind, String& key)
{
    // The size is tested before the first character is read, so an empty name is a tag with an
    // empty key. ".head" becomes the class key "head", and "p" becomes the tag key "p".
    kind = size && name[0] == '.' ? TextStyleSheet::Selector_Class : TextStyleSheet::Selector_Tag;
    const size_t skip = kind == TextStyleSheet::Selector_Class ? 1 : 0;
    key = String(name + skip, size - skip);
}

// The key is stored as a String value, which is the kind of name ForEachProperty visits. An object
// returned by getStyle can therefore be passed back to setStyle or transform.
void Put(VM& vm, Object& o, const char* name, const Value& v)
{
    o.AddDynamicSlotValuePair(Value::ConstructString(vm.GetStringManager().CreateString(name)), v, 0);
}
void PutText(VM& vm, Object& o, const char* name, const char* text, size_t size)
{
    Value v;
    v.SetString(vm.GetStringManager().CreateStringN(text, size));
    Put(vm, o, name, v);
}
void PutText(VM& vm, Object& o, const char* name, const char* text)
{
    PutText(vm, o, name, text, std::strlen(text));
}
void PutNumber(VM& vm, Object& o, const char* name, double d)
{
    Value v;
    v.SetNumber(d);
    Put(vm, o, name, v);
}

// Each String-named dynamic property of o in enumeration order; visit(name, value).
template <class F>
void ForEachProperty(Object& o, F&& visit)
{
    // An object without a dynamic table has no properties to visit, and the index calls below are
    // not made for it.
    if (!o.GetDynamicTableSlot()) return;
    // Index 0 is both the starting point and the end mark, so the loop stops when no further
    // property follows.
    for (uint64_t i = o.GetNextDynPropIndex(0); i; i = o.GetNextDynPropIndex(i))
    {
        Value name, value;
        o.GetNextPropertyName(name, i);
        o.GetNextPropertyValue(value, i);
        // Names that are not strings, such as integer keys, are passed over, because the visitors
        // read the name as text.
        if (name.IsString()) visit(name, value);
    }
}

void StyleNamesGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetNull();
    TextStyleSheet* table = TableOf(self);
    Value array;
    if (!table || !vm.MakeArray(array)) return;
    Object& out = *static_cast<Object*>(array.GetObject());
    table->ForEachStyle(
        [&](const TextStyleSheet::Key& key, const Render::Text::Style&)
        {
            // The '.' that SplitSelector cut off is put back, so class "head" is listed as ".head"
            // and tag "p" as "p". The listed names can be given to getStyle unchanged.
            const String name =
                key.Kind == TextStyleSheet::Selector_Class ? String(".") + key.Name : key.Name;
            (void)vm.PushToArray(out, Value::ConstructString(vm.GetStringManager().CreateStringN(
                                          name.ToCStr(), name.GetSize())));
        });
    // The result is set only now, so a missing table or a failed array leaves it null.
    result = array;
}

// Empties the table and nothing else; the sheet's ParseState keeps its value.
void Clear(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    if (TextStyleSheet* table = TableOf(self)) table->ClearStyles();
}

// Only the fields marked present in the entry become properties, so a script can tell a value that
// was never set from one set to a default. An unknown selector or a null name gives null.
void GetStyle(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    result.SetNull();
    TextStyleSheet* table = TableOf(self);
    ASString name = vm.GetStringManager().CreateEmptyString();
    if (!table || !argc || argv[0].IsNull() || !ToStringArg(vm, argv[0], name)) return;
    int32_t kind;
    String key;
    SplitSelector(name.ToCStr(), name.GetSize(), kind, key);
    const Render::Text::Style* style = table->GetStyle(kind, key);
    if (!style) return;
    SPtr<Object> made = vm.MakeObject();
    if (!made) return;
    Object& o = *made;
    const TF& t = style->TextFmt;
    const ParagraphFormat& p = style->ParagraphFmt;
    if (t.IsPresent(TF::Present_Color))
    {
        // Eight bytes hold '#', six digits and the terminator. The mask keeps the number to six
        // digits by dropping the top byte: 0xFF00AA10 is written as "#00AA10".
        char text[8];
        std::snprintf(text, sizeof(text), "#%06X", unsigned(t.GetColor() & 0xFFFFFF));
        PutText(vm, o, "color", text);
    }
    if (t.IsPresent(TF::Present_FontList))
        PutText(vm, o, "fontFamily", t.GetFontList().ToCStr(), t.GetFontList().GetSize());
    // The size is kept in twentieths, so a stored 240 is reported as 12.
    if (t.IsPresent(TF::Present_FontSize))
        PutNumber(vm, o, "fontSize", double(float(t.GetFontSize()) * 0.05f));
    if (t.IsPresent(TF::Present_Italic)) PutText(vm, o, "fontStyle", t.IsItalic() ? "italic" : "normal");
    if (t.IsPresent(TF::Present_Bold)) PutText(vm, o, "fontWeight", t.IsBold() ? "bold" : "normal");
    if (t.IsPresent(TF::Present_Kerning)) PutText(vm, o, "kerning", t.IsKerning() ? "true" : "false");
    if (p.IsPresent(ParagraphFormat::Present_Leading)) PutNumber(vm, o, "leading", p.GetLeading());
    // Letter spacing is kept in twentieths too: 30 is reported as 1.5. Leading, margins and indent
    // are passed on without scaling.
    if (t.IsPresent(TF::Present_LetterSpacing))
        PutNumber(vm, o, "letterSpacing", double(t.GetLetterSpacing()) * 0.05);
    if (p.IsPresent(ParagraphFormat::Present_LeftMargin)) PutNumber(vm, o, "marginLeft", p.GetLeftMargin());
    if (p.IsPresent(ParagraphFormat::Present_RightMargin))
        PutNumber(vm, o, "marginRight", p.GetRightMargin());
    if (p.IsPresent(ParagraphFormat::Present_Alignment))
    {
        static constexpr const char* Aligns[] = {"left", "right", "justify", "center"};
        // The array must follow the order of the alignment enumeration, since the value is used as
        // the index. The mask keeps that index within the four entries.
        PutText(vm, o, "textAlign", Aligns[unsigned(p.GetAlignment()) & 3]);
    }
    if (t.IsPresent(TF::Present_Underline))
        PutText(vm, o, "textDecoration", t.IsUnderline() ? "underline" : "none");
    if (p.IsPresent(ParagraphFormat::Present_Indent)) PutNumber(vm, o, "textIndent", p.GetIndent());
    result.SetObject(made.GetPtr());
}

void ParseCSS(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    auto* sheet = NativeOf<instance::StyleSheet>(self);
    ASString text = vm.GetStringManager().CreateEmptyString();
    // A null argument or one that cannot be converted leaves both the table and ParseState as they
    // were.
    if (!sheet || !sheet->Table || !argc || argv[0].IsNull() || !ToStringArg(vm, argv[0], text)) return;
    // ParseState records the outcome in both cases, but a failed parse returns before the movie is
    // flagged.
    if (!sheet->Table->ParseCSS(text.ToCStr(), text.GetSize()))
    {
        sheet->ParseState = instance::StyleSheet::Parse_Failed;
        return;
    }
    sheet->ParseState = instance::StyleSheet::Parse_Done;
    // Fields using the sheet restyle on the next advance's full pass.
    GeomHost* host = GeomHost::Of(vm);
    // Without a movie the rules still go into the table; only the flag is left out.
    if (Fx::MovieImpl* movie = host ? host->GetGeomMovie() : nullptr)
        movie->Flags |= Fx::MovieImpl::Flag_OptAdvListInvalid;
}

// Lists only the properties whose CSS spelling differs from the script's. For others, such as
// color or leading, it returns null and the caller writes the name as it stands.
const char* CSSName(std::string_view name)
{
    static constexpr const char* Names[][2] = {
        {"fontFamily", "font-family"},         {"fontSize", "font-size"},
        {"fontStyle", "font-style"},           {"fontWeight", "font-weight"},
        {"letterSpacing", "letter-spacing"},   {"marginLeft", "margin-left"},
        {"marginRight", "margin-right"},       {"textAlign", "text-align"},
        {"textDecoration", "text-decoration"}, {"textIndent", "text-indent"},
    };
    for (const auto& n : Names)
        if (name == n[0]) return n[1];
    return nullptr;
}

// The style object is turned into one CSS rule and given to the same parser as parseCSS. For
// ".head" with fontSize 12 and color "#FF0000", visited in that order, the text is
// .head{font-size:12;color:#FF0000;}. An empty selector changes nothing.
void SetStyle(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    TextStyleSheet* table = TableOf(self);
    ASString name = vm.GetStringManager().CreateEmptyString();
    if (!table || argc < 2 || argv[0].IsNull() || !ToStringArg(vm, argv[0], name) || !name.GetSize()) return;
    const Value& style = argv[1];
    // A null style removes the entry. The null string is recognised by its node and not by its
    // characters, so an ordinary string, even one reading "null", does not remove anything and is
    // dropped by the object test below.
    if (style.IsNull() ||
        (style.IsString() && style.GetStringNode() == vm.GetStringManager().CreateNullString().GetNode()))
    {
        int32_t kind;
        String key;
        SplitSelector(name.ToCStr(), name.GetSize(), kind, key);
        table->ClearStyle(kind, key);
        return;
    }
    Object* o = style.IsObject() ? ObjectOf(style) : nullptr;
    if (!o) return;
    std::string css(name.ToCStr(), name.GetSize());
    css += '{';
    // The walk cannot be broken off from inside the visitor, so after a failed conversion this
    // flag makes the remaining visits return at once.
    bool failed = false;
    ForEachProperty(*o,
                    [&](const Value& key, const Value& value)
                    {
                        if (failed) return;
                        const std::string_view prop(key.AsString().ToCStr(), key.AsString().GetSize());
                        ASString text = vm.GetStringManager().CreateEmptyString();
                        if (!ToStringArg(vm, value, text))
                        {
                            failed = true;
                            return;
                        }
                        const char* cssName = CSSName(prop);
                        // Both branches have to be a string_view, because the property name is a
                        // view and need not end with a terminator.
                        css.append(cssName ? std::string_view(cssName) : prop);
                        css += ':';
                        const std::string_view v(text.ToCStr(), text.GetSize());
                        // A value containing white space is put in quotes so that it stays one
                        // value: Times New Roman becomes "Times New Roman". The cast to unsigned
                        // char is needed because isspace is undefined for negative values, which
                        // bytes of UTF-8 text can give.
                        bool blank = false;
                        for (char c : v)
                            blank = blank || std::isspace(static_cast<unsigned char>(c));
                        if (blank) css += '"';
                        css.append(v);
                        if (blank) css += '"';
                        css += ';';
                    });
    // Parsing waits until every property has been converted, so a failed conversion leaves the
    // table untouched and no partial rule gets in.
    if (failed) return;
    css += '}';
    // A rule that does not parse leaves the table as the parser left it.
    (void)table->ParseCSS(css.data(), css.size());
}

// The text matches term when their common prefix is as long as the shorter of the two.
bool Matches(std::string_view text, std::string_view term)
{
    // A shortened or lengthened word still matches: "ital" and "italics" both match "italic". The
    // empty text has a common length of 0 and matches every term.
    const size_t n = text.size() < term.size() ? text.size() : term.size();
    return text.substr(0, n) == term.substr(0, n);
}

// A decimal number read with '.' as the point whatever the locale; 0 without one.
double ReadDecimal(const std::string& text)
{
    // Reads the longest leading part that forms a number and ignores the rest, so " 12.5px" gives
    // 12.5.
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    bool digits = false;
    while (*p >= '0' && *p <= '9')
        ++p, digits = true;
    if (*p == '.')
        for (++p; *p >= '0' && *p <= '9'; ++p)
            digits = true;
    // A sign or a point alone is not a number. Words such as "inf", which sscanf would accept, end
    // here too and give 0.
    if (!digits) return 0;
    if (*p == 'e' || *p == 'E')
    {
        // The exponent is taken only if a digit follows, possibly after a sign. "1e3" gives 1000,
        // while "2em" stops before the 'e' and gives 2.
        const char* e = p + 1;
        if (*e == '+' || *e == '-') ++e;
        if (*e >= '0' && *e <= '9')
            for (p = e; *p >= '0' && *p <= '9'; ++p)
            {
            }
    }
    // The C locale's reader over the cut text: the point is always '.'.
    std::string cut(start, size_t(p - start));
    // sscanf sees only the characters accepted above, so "0x10" reaches it as "0" and is not read
    // as hexadecimal.
    double result = 0;
    (void)std::sscanf(cut.c_str(), "%lf", &result);
    return result;
}

// Hex digits after blanks and a sign, as a signed 32-bit value saturated at the top.
uint32_t ReadHexColor(const char* p)
{
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;
    bool negative = false;
    // The comparison reads the sign and then steps over it; a '+' is skipped without effect.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t v = 0;
    for (; std::isxdigit(static_cast<unsigned char>(*p)); ++p)
    {
        // Each digit shifts the value by four bits, so "FF8000" builds up to 0xFF8000. Reading
        // ends at the first character that is not a hex digit, and without digits the value is 0.
        v = v * 16 +
            (std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (std::tolower(*p) - 'a' + 10));
        // Pinning the value after every digit keeps the 64-bit number from overflowing, however
        // long the text is. The pinned value is one above the largest signed 32-bit number, so it
        // still counts as too large at the end.
        if (v > 0x7FFFFFFF) v = 0x80000000LL; // saturates below
    }
    // The sign must be applied before the upper limit. "FFFFFFFF" then ends at 0x7FFFFFFF, while
    // "-FFFFFFFF" ends exactly at INT32_MIN.
    if (negative) v = -v;
    if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
    if (v < INT32_MIN) v = INT32_MIN;
    // The step through int32_t keeps the bit pattern of a negative value, so -1 is returned as
    // 0xFFFFFFFF.
    return uint32_t(int32_t(v));
}

// The sheet is only checked for being there; its entries are not read. The result stays null
// unless the whole style object has been carried over.
void Transform(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    result.SetNull();
    if (!TableOf(self) || !argc || !argv[0].IsObject() || !ObjectOf(argv[0])) return;
    Object& style = *ObjectOf(argv[0]);
    // TextFormat is found by name in the user's application domain, and when the name finds no
    // class the call returns null.
    Class* c = vm.GetClassTraitsByName(vm.GetStringManager().CreateConstString("flash.text.TextFormat"),
                                       *vm.GetUserAppDomain());
    if (!c) return;
    Value format;
    c->Construct(format, 0, nullptr, true);
    Object* f = ObjectOf(format);
    if (vm.IsException() || !f) return;
    // Fields are assigned by their public name through the object's property lookup. The return
    // value is dropped, but a raised exception is noticed before the next property and again after
    // the walk.
    auto set = [&](const char* field, const Value& v)
    {
        (void)f->SetProperty(
            Multiname(&vm.GetPublicNamespace(),
                      Value::ConstructString(vm.GetStringManager().CreateConstString(field))),
            v);
    };
    // The number is rounded to single precision first, so 0.1 arrives as about 0.100000001.
    auto number = [](double d)
    {
        Value v;
        v.SetNumber(double(float(d)));
        return v;
    };
    // The negative word is tried first, which decides the empty text: it matches both words and
    // gives false. Text matching neither, such as "oblique" for fontStyle, leaves the field as the
    // constructor set it.
    auto flag = [&](const char* field, std::string_view text, const char* no, const char* yes)
    {
        Value v;
        if (Matches(text, no))
            v.SetBool(false);
        else if (Matches(text, yes))
            v.SetBool(true);
        else
            return;
        set(field, v);
    };
    bool failed = false;
    ForEachProperty(style,
                    [&](const Value& key, const Value& value)
                    {
                        // An exception raised by an earlier assignment also stops the remaining
                        // properties, so no further conversion runs on top of it.
                        if (failed || vm.IsException()) return;
                        const std::string_view prop(key.AsString().ToCStr(), key.AsString().GetSize());
                        ASString text = vm.GetStringManager().CreateEmptyString();
                        if (!ToStringArg(vm, value, text))
                        {
                            failed = true;
                            return;
                        }
                        const std::string s(text.ToCStr(), text.GetSize());
                        // The name selects the target field, and some are renamed on the way, such
                        // as marginLeft to leftMargin. fontFamily and textAlign pass on the
                        // original value and not its converted text. A name not listed here sets
                        // nothing.
                        if (prop == "color")
                        {
                            // The '#' is skipped whatever it is; an empty text leaves the colour.
                            if (s.empty()) return;
                            Value v;
                            // The test for empty text above keeps this pointer inside the string.
                            // "#FF0000" gives 16711680, while "FF0000" loses its first F and gives
                            // 0x0F0000.
                            v.SetNumber(double(ReadHexColor(s.c_str() + 1)));
                            set("color", v);
                        }
                        else if (prop == "fontFamily")
                            set("font", value);
                        else if (prop == "fontSize")
                            set("size", number(ReadDecimal(s)));
                        else if (prop == "fontStyle")
                            flag("italic", s, "normal", "italic");
                        else if (prop == "fontWeight")
                            flag("bold", s, "normal", "bold");
                        else if (prop == "kerning")
                            flag("kerning", s, "false", "true");
                        else if (prop == "leading")
                            set("leading", number(ReadDecimal(s)));
                        else if (prop == "letterSpacing")
                            set("letterSpacing", number(ReadDecimal(s)));
                        else if (prop == "marginLeft")
                            set("leftMargin", number(ReadDecimal(s)));
                        else if (prop == "marginRight")
                            set("rightMargin", number(ReadDecimal(s)));
                        else if (prop == "textAlign")
                            set("align", value);
                        else if (prop == "textDecoration")
                            flag("underline", s, "none", "underline");
                        else if (prop == "textIndent")
                            set("indent", number(ReadDecimal(s)));
                    });
    // The format is discarded as a whole if any property failed, so a script does not receive a
    // partly filled one.
    if (failed || vm.IsException()) return;
    result = format;
}

// The result type comes first, null when the method returns nothing, then the parameter types in
// order.
const TypeInfo* const GetStyleArgs[] = {&ObjectType, &StringType};
const TypeInfo* const ParseArgs[] = {nullptr, &StringType};
const TypeInfo* const SetStyleArgs[] = {nullptr, &StringType, &ObjectType};
const TypeInfo* const TransformArgs[] = {nullptr, &ObjectType};

constinit const ThunkInfo InstanceMethods[] = {
    {StyleNamesGet, ArrayResult, "styleNames", nullptr, Getter(), nullptr},
    {Clear, NoResult, "clear", nullptr, Method(0, 0), nullptr},
    {GetStyle, GetStyleArgs, "getStyle", nullptr, Method(1, 1), nullptr},
    {ParseCSS, ParseArgs, "parseCSS", nullptr, Method(1, 1), nullptr},
    {SetStyle, SetStyleArgs, "setStyle", nullptr, Method(2, 2), nullptr},
    {Transform, TransformArgs, "transform", nullptr, Method(1, 1), nullptr},
};
// The count has to be changed together with the rows above, or the build stops.
static_assert(std::size(InstanceMethods) == 6);

// The event traits go with the native class, which derives from EventDispatcher; the type entry
// below names the same parent.
ClassTraits* MakeStyleSheet(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<instance::StyleSheet>>(vm, StyleSheetInfo);
}

} // namespace

// The dynamic flag lets scripts add their own properties to a sheet. These are separate from the
// style table, which none of the methods above fills from them.
const TypeInfo StyleSheetType =
    NativeType(TypeInfo::Flag_Dynamic, "StyleSheet", "flash.text", &EventDispatcherType,
               sizeof(instance::StyleSheet), {}, {}, InstanceMethods);
const ClassInfo StyleSheetInfo = NativeInfo(StyleSheetType, MakeStyleSheet, {}, {}, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
