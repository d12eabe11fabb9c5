// The StyleSheet class on a real movie: styles read back as camel-case members (exact doubles, kinds
// of the values, what is left out), names listed, rules replaced and removed through setStyle,
// parseCSS, transform into a TextFormat, constructors replaced by scripts, the bad-this error, the
// constructor's own listener, loads of files (missing, signatures, a second pending load) and of the
// same file over the loopback HTTP server, and a sweep of the table.
#include "fx/as2/ArrayObject.h"
#include "fx/as2/StyleSheetObject.h"
#include "fx/as2/TextFormatObject.h"
#include "tests/fx/as2/NativeLoadFixture.h"
#include "tests/support/UrlTestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace LsTest::AS2
{
namespace
{

using Lodestone::Fx::AS2::Value;
using Render::Text::ParagraphFormat;
using Render::Text::Style;
using Render::Text::TextStyleSheet;
using TextFields = Render::Text::TextFormat;

// Helpers here turn script values into text, so that a test compares one string holding names,
// values and kinds at once. StyleOf and Names go through the script methods, while Sheet reaches
// the native object for its table and load state.
class StyleSheetClass : public NativeLoadFixture
{
protected:
    // Null unless v is an object of the StyleSheet type. The type is checked before the cast, and
    // callers that use the result without a test pass values they made with New("StyleSheet").
    StyleSheetObject* Sheet(const Value& v)
    {
        Object* o = v.ToObject(X->Env);
        return o && o->GetObjectType() == ObjectType_StyleSheet ? static_cast<StyleSheetObject*>(o) : nullptr;
    }
    // A plain object with the members in this order.
    Value Plain(const std::vector<std::pair<const char*, Value>>& members)
    {
        Value object = X->New("Object");
        for (const auto& [name, value] : members)
            X->Set(object, name, value);
        return object;
    }
    // A value with its kind: Numbers at full precision, Strings quoted.
    std::string Dump(const Value& v)
    {
        // Seventeen significant digits tell any two doubles apart, so a value that went through a
        // float shows it: 12.05 comes out as 12.050000190734863. The longest such text has 24
        // characters, well within the buffer.
        char buffer[40];
        switch (v.GetKind())
        {
        // A whole Number prints like an Integer, 12.0 and 12 both as 12. Only the quotes of the
        // String case show that a member is text and not a number.
        case ValueKind::Number:
            std::snprintf(buffer, sizeof buffer, "%.17g", v.ToNumber(X->Env));
            return buffer;
        case ValueKind::Integer:
            return std::to_string(v.ToInt32(X->Env));
        case ValueKind::String:
            return "\"" + X->Text(v) + "\"";
        default:
            return Show(v);
        }
    }
    // An object's own enumerable members sorted by name (the member table keeps its own order),
    // "name=value" joined by spaces.
    std::string Members(const Value& v)
    {
        // Keeps two answers apart: a missing style reads "<null>", a style with no fields is an
        // object and reads as the empty text.
        if (v.GetKind() != ValueKind::Object) return Show(v);
        struct Collect final : MemberVisitor
        {
            StyleSheetClass* Test;
            std::vector<std::string> Out;
            void Visit(const ASString& name, const Value& value, uint8_t) override
            {
                Out.push_back(std::string(name.ToCStr()) + "=" + Test->Dump(value));
            }
        } collect;
        // Has to be set before the visit, as Visit dumps the values through it and the pointer has
        // no initial value.
        collect.Test = this;
        v.ToObject(X->Env)->VisitMembers(X->Env->GetNameContext(), &collect, 0, nullptr);
        return Join(collect.Out);
    }
    // Takes its own copy, so sorting leaves the caller's list alone. {"b=1", "a=2"} gives "a=2
    // b=1", and an empty list gives the empty text.
    static std::string Join(std::vector<std::string> texts)
    {
        std::sort(texts.begin(), texts.end());
        std::string out;
        for (const std::string& t : texts)
            out += (out.empty() ? "" : " ") + t;
        return out;
    }
    // "<null>" when getStyle finds no style, the empty text when the style exists without fields.
    std::string StyleOf(const Value& sheet, const char* name)
    {
        return Members(X->Call(sheet, "getStyle", {X->S(name)}));
    }
    // getStyleNames sorted (the table's order is its own).
    std::string Names(const Value& sheet)
    {
        // The cast to ArrayObject is good only after the type check. A result of another kind is
        // returned as its plain text without brackets, so a failed expectation shows what came
        // back.
        const Value names = X->Call(sheet, "getStyleNames");
        Object* array = names.ToObject(X->Env);
        if (!array || array->GetObjectType() != ObjectType_Array) return Show(names);
        std::vector<std::string> texts;
        auto* a = static_cast<ArrayObject*>(array);
        for (uint64_t i = 0; i < a->GetSize(); ++i)
            texts.push_back(Dump(*a->GetElement(i)));
        return "[" + Join(texts) + "]";
    }
    // A StyleSheet whose onLoad appends its argument to Calls.
    Value Watched()
    {
        Value sheet = X->New("StyleSheet");
        auto* handler = new TestFunction(&X->Rig.Gc, [this](CallRecord& call)
                                         { Calls.push_back(call.Arg(0) ? Show(*call.Arg(0)) : "<none>"); });
        Value function;
        function.SetObject(handler);
        // The Value has taken its own reference by now, so the one that came with new is given up
        // here. Releasing before SetObject could destroy the function too early.
        handler->Release();
        X->Set(sheet, "onLoad", function);
        return sheet;
    }
    std::string Write(const char* name, const std::string& bytes)
    {
        // The stream is a temporary, so the file is flushed and closed at the end of the next
        // statement, before a load can open it. Binary mode keeps the bytes as given, and the
        // string's length carries the zero bytes of the UTF-16 files through.
        const std::string path = (Dir / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // One entry per onLoad call, shared by the sheets that Watched makes. A test that runs several
    // loads in a row clears it before each round.
    std::vector<std::string> Calls;
};

// Fills the table natively, which allows values that CSS text would not give exactly, then parses
// two more rules into the same table and reads all of them back through getStyle.
TEST_F(StyleSheetClass, GetStyleGivesThePresentFieldsAsMembers)
{
    const Value sheet = X->New("StyleSheet");
    TextStyleSheet* table = Sheet(sheet)->GetStyleSheet();
    ASSERT_NE(table, nullptr);
    {
        Style* s = table->ResetStyle(TextStyleSheet::Selector_Tag, String("all"));
        s->TextFmt.SetColor32(0x7F12AB0Cu); // the alpha byte is not shown
        s->TextFmt.SetFontList("Arial,Sans");
        // Font sizes are kept in twentieths: 241 / 20 is 12.05, which a float can't hold exactly,
        // hence the long expected number.
        s->TextFmt.SetFontSize(uint16_t(241));
        s->TextFmt.SetItalic(true);
        // Set to false is not the same as unset: the field is present, so fontWeight reads
        // "normal" instead of being left out. Underline below gives "none" in the same way.
        s->TextFmt.SetBold(false);
        s->TextFmt.SetKerning(true);
        // Also in twentieths: 30 / 20 gives 1.5, exact in binary.
        s->TextFmt.SetLetterSpacing(30.0f);
        // Margins and the indent come back unscaled, 10 as 10. The 65535 below must stay positive,
        // and the indent of -5 must keep its sign.
        s->ParagraphFmt.SetLeftMargin(10);
        s->ParagraphFmt.SetRightMargin(65535);
        s->ParagraphFmt.SetAlignment(ParagraphFormat::Align_Center);
        s->TextFmt.SetUnderline(false);
        s->ParagraphFmt.SetIndent(-5);
    }
    {
        Style* s = table->ResetStyle(TextStyleSheet::Selector_Class, String("some"));
        s->TextFmt.SetFontSize(uint16_t(240));
        // Kerning reads back as the text "true" or "false", not as a Boolean, which the quotes in
        // the expected members show.
        s->TextFmt.SetKerning(false);
        s->TextFmt.SetBold(true);
        s->ParagraphFmt.SetAlignment(ParagraphFormat::Align_Justify);
    }
    // A style that exists but has no fields, looked up below as ".".
    table->ResetStyle(TextStyleSheet::Selector_Class, String(""));
    ASSERT_TRUE(X->Call(sheet, "parseCSS", {X->S(".big{color:#ff0000} p:hover{text-align:right}")})
                    .ToBoolean(X->Env));

    struct Case
    {
        const char* Name;
        const char* Members;
    };
    // A leading dot picks the class styles and the rest is the name. So "big" looks for a tag and
    // "..big" for a class called ".big", and neither exists. "ALL" shows that the lookup minds
    // case. Colours come back in upper-case hex whatever the CSS used: #ff0000 reads "#FF0000".
    const Case cases[] = {
        {"all",
         "color=\"#12AB0C\" fontFamily=\"Arial,Sans\" fontSize=12.050000190734863 fontStyle=\"italic\" "
         "fontWeight=\"normal\" kerning=\"true\" letterSpacing=1.5 marginLeft=10 marginRight=65535 "
         "textAlign=\"center\" textDecoration=\"none\" textIndent=-5"},
        {".some", "fontSize=12 fontWeight=\"bold\" kerning=\"false\" textAlign=\"justify\""},
        {".big", "color=\"#FF0000\""},
        {"p:hover", "textAlign=\"right\""},
        // A lone dot is the class style with the empty name; the empty text is the empty tag.
        {".", ""},
        {"", "<null>"},
        {"big", "<null>"},
        {"..big", "<null>"},
        {"ALL", "<null>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(StyleOf(sheet, c.Name), c.Members);
    }
    EXPECT_EQ(Show(X->Call(sheet, "getStyle")), "<null>");
    // A new plain Object each time.
    const Value style = X->Call(sheet, "getStyle", {X->S(".big")});
    EXPECT_EQ(X->ToText(style), "[object Object]");
    // The first result is still held by style, so its address can't have been reused for the
    // second. Different pointers therefore mean different objects.
    EXPECT_NE(style.ToObject(X->Env), X->Call(sheet, "getStyle", {X->S(".big")}).ToObject(X->Env));
}

// A setter a script put on Object.prototype runs while the members are written; it may empty the
// table under the style being read.
TEST_F(StyleSheetClass, GetStyleSurvivesASetterThatClearsTheSheet)
{
    const Value sheet = X->New("StyleSheet");
    const char* css = "p{color:#00FF00;font-family:Arial;font-size:12;text-align:right;text-indent:4}";
    X->Call(sheet, "parseCSS", {X->S(css)});
    // Counts the setter's runs. The setter takes this and sheet by reference, so nothing may write
    // a colour to a plain object once the test body has ended.
    int sets = 0;
    auto* setter =
        new TestFunction(&X->Rig.Gc,
                         [&](CallRecord&)
                         {
                             ++sets;
                             // Takes away the p that getStyle is reading and puts a different one
                             // in its place. Code that went on reading the table would find size
                             // 30, or storage already given back.
                             X->Call(sheet, "clear");
                             X->Call(sheet, "parseCSS", {X->S("p{font-size:30} h1{color:#FFFFFF}")});
                         });
    // Only there to complete the property; the members checked below don't include the colour.
    auto* getter = new TestFunction(&X->Rig.Gc, [](CallRecord& call) { call.pResult->SetInt(1); });
    Value set, get;
    set.SetObject(setter);
    get.SetObject(getter);
    setter->Release();
    getter->Release();
    Value prototype;
    // The object getStyle makes inherits from this prototype, so writing its colour member runs
    // the setter instead of creating a member.
    prototype.SetObject(X->Env->GetGlobals()->GetPrototype(Builtin_Object));
    X->Call(prototype, "addProperty", {X->S("color"), get, set});
    const Value style = X->Call(sheet, "getStyle", {X->S("p")});
    EXPECT_EQ(sets, 1);
    // The members after the colour come from the style as it was when getStyle began.
    EXPECT_EQ(Members(style), "fontFamily=\"Arial\" fontSize=12 textAlign=\"right\" textIndent=4");
    // The new p is what the table holds now. It has no colour, so this getStyle does not run the
    // setter again.
    EXPECT_EQ(StyleOf(sheet, "p"), "fontSize=30");
}

// The sheet starts empty, is filled by one parse and is cleared again. An empty table gives an
// empty array, not null.
TEST_F(StyleSheetClass, GetStyleNamesListsClassStylesWithTheirDot)
{
    const Value sheet = X->New("StyleSheet");
    EXPECT_EQ(Names(sheet), "[]");
    // A list of selectors makes one style per selector, so "a:link, h1" adds two names. In the
    // sorted result the dot of ".big" comes before the letters.
    X->Call(sheet, "parseCSS", {X->S("p{color:#000000} .big{color:#111111} a:link, h1 {font-size:9}")});
    EXPECT_EQ(Names(sheet), "[\".big\" \"a:link\" \"h1\" \"p\"]");
    X->Call(sheet, "clear");
    EXPECT_EQ(Names(sheet), "[]");
    EXPECT_EQ(StyleOf(sheet, "p"), "<null>");
}

TEST_F(StyleSheetClass, SetStyleReplacesOrRemovesAStyle)
{
    const Value sheet = X->New("StyleSheet");
    // Puts both styles back before each case, so that the cases don't depend on their order. The
    // clear is needed because parseCSS replaces only the styles it names, and a style added by an
    // earlier case would stay.
    const auto reset = [&]
    {
        X->Call(sheet, "clear");
        X->Call(sheet, "parseCSS", {X->S("p{font-family:Arial;font-size:10} .big{color:#0000FF}")});
    };
    struct Case
    {
        const char* Label;
        std::vector<Value> Args;
        const char* P;
        const char* Big;
    };
    const Value five(5.0);
    // Three outcomes: an object replaces the style, null or a missing second argument removes it,
    // and a number, a String or an explicit undefined changes nothing. The empty object still
    // leaves a style behind, which reads as the empty text and not as "<null>".
    const Case cases[] = {
        // What p had and the object lacks is gone.
        {"replace",
         {X->S("p"), Plain({{"fontSize", Value(14.0)}, {"color", X->S("#00FF00")}})},
         "color=\"#00FF00\" fontSize=14",
         "color=\"#0000FF\""},
        {"new class",
         {X->S(".small"), Plain({{"textAlign", X->S("center")}})},
         "fontFamily=\"Arial\" fontSize=10",
         "color=\"#0000FF\""},
        // Values go in unquoted: the text after ';' is read as a declaration of its own.
        {"unquoted",
         {X->S("p"), Plain({{"fontFamily", X->S("Courier;color:#FF00FF")}})},
         "color=\"#FF00FF\" fontFamily=\"Courier\"",
         "color=\"#0000FF\""},
        {"empty object", {X->S("p"), Plain({})}, "", "color=\"#0000FF\""},
        {"name alone", {X->S(".big")}, "fontFamily=\"Arial\" fontSize=10", "<null>"},
        {"null style", {X->S(".big"), Value::MakeNull()}, "fontFamily=\"Arial\" fontSize=10", "<null>"},
        {"tag by null", {X->S("p"), Value::MakeNull()}, "<null>", "color=\"#0000FF\""},
        {"empty name", {X->S("")}, "fontFamily=\"Arial\" fontSize=10", "color=\"#0000FF\""},
        {"number", {X->S("p"), five}, "fontFamily=\"Arial\" fontSize=10", "color=\"#0000FF\""},
        {"string", {X->S("p"), X->S("font-size:3")}, "fontFamily=\"Arial\" fontSize=10", "color=\"#0000FF\""},
        {"undefined", {X->S("p"), Value()}, "fontFamily=\"Arial\" fontSize=10", "color=\"#0000FF\""},
        {"no arguments", {}, "fontFamily=\"Arial\" fontSize=10", "color=\"#0000FF\""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Label);
        reset();
        // The method returns undefined whether or not it changed anything, so the result is seen
        // only in the two styles checked next.
        EXPECT_EQ(Show(X->Call(sheet, "setStyle", c.Args)), "<undefined>");
        EXPECT_EQ(StyleOf(sheet, "p"), c.P);
        EXPECT_EQ(StyleOf(sheet, ".big"), c.Big);
    }
    // The "new class" case did add .small, but the resets of the later cases cleared it. Its
    // contents are therefore checked separately below.
    EXPECT_EQ(StyleOf(sheet, ".small"), "<null>");
    reset();
    X->Call(sheet, "setStyle", {X->S(".small"), Plain({{"textAlign", X->S("center")}})});
    EXPECT_EQ(StyleOf(sheet, ".small"), "textAlign=\"center\"");
}

// Replacement works per style: a rule for p drops all that p had, and styles the text does not
// name stay as they were.
TEST_F(StyleSheetClass, ParseCSSReplacesTheStylesItNames)
{
    const Value sheet = X->New("StyleSheet");
    // Without an argument there is nothing to parse, and the call reports failure.
    EXPECT_EQ(Show(X->Call(sheet, "parseCSS")), "false");
    EXPECT_EQ(Show(X->Call(sheet, "parseCSS", {X->S("p{color:#FF0000;font-size:12} h1{font-size:20}")})),
              "true");
    EXPECT_EQ(Show(X->Call(sheet, "parseCSS", {X->S("p{font-size:14}")})), "true");
    // The earlier red is gone: the new rule replaces the whole style and is not merged into it.
    EXPECT_EQ(StyleOf(sheet, "p"), "fontSize=14");
    EXPECT_EQ(StyleOf(sheet, "h1"), "fontSize=20");
    // What came before the error stays.
    EXPECT_EQ(Show(X->Call(sheet, "parseCSS", {X->S("em{font-size:8} p q{color:red}")})), "false");
    // "p q" is the error, as a selector of two names parted by a space is not accepted. The em
    // rule before it was already stored.
    EXPECT_EQ(StyleOf(sheet, "em"), "fontSize=8");
    // Not a String: its text.
    EXPECT_EQ(Show(X->Call(sheet, "parseCSS", {Value(5.0)})), "false");
}

TEST_F(StyleSheetClass, TransformAppliesTheStyleToANewTextFormat)
{
    const Value sheet = X->New("StyleSheet");
    // Names the fields a case can expect, so that one list of pairs checks both which are present
    // and what they hold.
    enum Check
    {
        Bold,
        Align,
        LeftMargin,
        Color,
        Size,
        Kerning,
    };
    struct Case
    {
        const char* Label;
        Value Style;
        std::vector<std::pair<Check, double>> Present; // the fields present, with their values
    };
    // With the first character skipped, "ff0000" is read as f0000, that is 0x0F0000. "bolder"
    // counts as bold, an empty weight sets bold to false, and "heavy" leaves it unset. "cent" is
    // enough for center. A size of "12" is stored as 12 * 20 = 240.
    const Case cases[] = {
        {"acceptance",
         Plain({{"fontWeight", X->S("bold")}, {"textAlign", X->S("right")}, {"marginLeft", Value(10.0)}}),
         {{Bold, 1}, {Align, ParagraphFormat::Align_Right}, {LeftMargin, 10}}},
        // The first character is skipped unread.
        {"colour without #", Plain({{"color", X->S("ff0000")}}), {{Color, 0x0F0000}}},
        {"colour", Plain({{"color", X->S("#ff0000")}}), {{Color, 0xFF0000}}},
        {"bolder", Plain({{"fontWeight", X->S("bolder")}}), {{Bold, 1}}},
        {"empty weight", Plain({{"fontWeight", X->S("")}}), {{Bold, 0}}},
        {"cent", Plain({{"textAlign", X->S("cent")}}), {{Align, ParagraphFormat::Align_Center}}},
        {"size and kerning",
         Plain({{"fontSize", X->S("12")}, {"kerning", X->S("true")}}),
         {{Size, 240}, {Kerning, 1}}},
        {"ignored",
         Plain({{"display", X->S("none")}, {"leading", Value(5.0)}, {"fontWeight", X->S("heavy")}}),
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Label);
        const Value result = X->Call(sheet, "transform", {c.Style});
        Object* object = result.ToObject(X->Env);
        ASSERT_NE(object, nullptr);
        // Checked before the cast below; ASSERT leaves the test here if the result is of another
        // type.
        ASSERT_EQ(object->GetObjectType(), ObjectType_TextFormat);
        const auto* format = static_cast<TextFormatObject*>(object);
        const TextFields& t = format->GetTextFormat();
        const ParagraphFormat& p = format->GetParagraphFormat();
        // Filled in the order of the enum. The vectors are compared element by element, so the
        // pairs in Present must keep that order too.
        std::vector<std::pair<Check, double>> seen;
        if (t.IsPresent(TextFields::Present_Bold)) seen.push_back({Bold, t.IsBold()});
        if (p.IsPresent(ParagraphFormat::Present_Alignment)) seen.push_back({Align, p.GetAlignment()});
        if (p.IsPresent(ParagraphFormat::Present_LeftMargin)) seen.push_back({LeftMargin, p.GetLeftMargin()});
        // The mask drops the alpha byte, so that only the colour itself is compared.
        if (t.IsPresent(TextFields::Present_Color)) seen.push_back({Color, double(t.GetColor() & 0xFFFFFFu)});
        if (t.IsPresent(TextFields::Present_FontSize)) seen.push_back({Size, t.GetFontSize()});
        if (t.IsPresent(TextFields::Present_Kerning)) seen.push_back({Kerning, t.IsKerning()});
        EXPECT_EQ(seen, c.Present);
        // Any text field beyond the four read above, such as italic, must be absent. This is what
        // catches an ignored member that set something after all.
        EXPECT_EQ(t.GetPresentMask() & ~(TextFields::Present_Bold | TextFields::Present_Color |
                                         TextFields::Present_FontSize | TextFields::Present_Kerning),
                  0);
    }
    // The members mirror the formats.
    const Value format = X->Call(sheet, "transform", {cases[0].Style});
    EXPECT_EQ(Show(X->Get(format, "bold")), "true");
    EXPECT_EQ(Show(X->Get(format, "align")), "right");
    EXPECT_EQ(Show(X->Get(format, "leftMargin")), "10");
    // The style said nothing about italic, so the member is null and not false.
    EXPECT_EQ(Show(X->Get(format, "italic")), "<null>");
    // The colour member is a plain number, so the expected text is decimal: 0x0F0000 is 983040.
    EXPECT_EQ(Show(X->Get(X->Call(sheet, "transform", {cases[1].Style}), "color")), std::to_string(0x0F0000));
    // A style that is no object gives no result.
    for (const Value& notObject : {Value(), Value::MakeNull(), Value(5.0), X->S("fontWeight:bold")})
        EXPECT_EQ(Show(X->Call(sheet, "transform", {notObject})), "<undefined>");
    EXPECT_EQ(Show(X->Call(sheet, "transform")), "<undefined>");
}

// transform and getStyleNames make their results with whatever the global names TextFormat and
// Array hold at the time of the call. If that yields an object of another type, or none, the
// result is undefined.
TEST_F(StyleSheetClass, ConstructorsReplacedByScriptsGiveNoResult)
{
    const Value sheet = X->New("StyleSheet");
    X->Call(sheet, "parseCSS", {X->S("p{color:#000000}")});
    Value global;
    global.SetObject(X->Env->GetGlobals()->GetGlobalObject());
    // The Object constructor itself stays in place, since Plain needs it further down.
    const Value makesPlain = X->Get(global, "Object");
    X->Set(global, "TextFormat", makesPlain);
    X->Set(global, "Array", makesPlain);
    EXPECT_EQ(Show(X->Call(sheet, "transform", {Plain({{"fontWeight", X->S("bold")}})})), "<undefined>");
    EXPECT_EQ(Show(X->Call(sheet, "getStyleNames")), "<undefined>");
    // Nothing made at all.
    X->Set(global, "TextFormat", Value());
    // A number can't be called as a constructor, just as the undefined set above can't.
    X->Set(global, "Array", Value(5.0));
    EXPECT_EQ(Show(X->Call(sheet, "transform", {Plain({{"fontWeight", X->S("bold")}})})), "<undefined>");
    EXPECT_EQ(Show(X->Call(sheet, "getStyleNames")), "<undefined>");
}

TEST_F(StyleSheetClass, MethodsOnAnotherThisLogAndGiveNothing)
{
    const Value sheet = X->New("StyleSheet");
    const Value plain = Plain({});
    const Value format = X->New("TextFormat");
    // Arguments that setStyle would accept. With them, an unchanged table shows that the call was
    // refused because of its this, not for want of arguments.
    const std::vector<Value> args = {X->S("p"), Plain({{"fontSize", Value(9.0)}})};
    // The table ends with an entry whose Name is null, so a method added to it is covered here
    // without a change.
    for (const FunctionTableEntry* e = StyleSheetMethods; e->Name; ++e)
        for (const Value* self : {&plain, &format})
        {
            SCOPED_TRACE(e->Name);
            // The method is taken from the sheet but runs with self as its this.
            const Value result =
                Harness->CallMethodWith(sheet.ToObject(X->Env), e->Name, args, self->ToObject(X->Env));
            EXPECT_EQ(Show(result), "<undefined>");
            // Exactly one line per call: a method that logged twice, or did not log, fails here.
            EXPECT_EQ(Harness->Lines(),
                      std::vector<std::string>{
                          "Error: Null or invalid 'this' is used for a method of StyleSheet class.\n"});
        }
    // The sheet that lent its methods must be untouched: setStyle and parseCSS added no style to
    // it, and load, checked next, queued nothing.
    EXPECT_EQ(Sheet(sheet)->GetStyleSheet()->GetStyleCount(), 0u);
    EXPECT_EQ(X->Rig.Movie->LoadQueueHead, nullptr);
}

TEST_F(StyleSheetClass, ConstructorListensToItself)
{
    const Value sheet = X->New("StyleSheet");
    ASSERT_NE(Sheet(sheet), nullptr);
    EXPECT_EQ(Sheet(sheet)->State, StyleSheetObject::Load_None);
    // The sheet's listener list is an array with the sheet itself as its one element, so the two
    // refer to each other.
    const Value listeners = X->Get(sheet, "_listeners");
    ASSERT_EQ(listeners.ToObject(X->Env)->GetObjectType(), ObjectType_Array);
    auto* array = static_cast<ArrayObject*>(listeners.ToObject(X->Env));
    // ASSERT, because the next line reads element 0.
    ASSERT_EQ(array->GetSize(), 1u);
    EXPECT_EQ(array->GetElement(0)->ToObject(X->Env), sheet.ToObject(X->Env));
    // Hidden: a for-in over the sheet sees none of it.
    EXPECT_EQ(Members(sheet), "");
}

// Each file is loaded on the plain queue and then with the task manager. The outcome must be the
// same: one onLoad call with the success flag, and a matching State.
TEST_F(StyleSheetClass, LoadsReportThroughStateAndOnLoad)
{
    const std::string css = "p{color:#FF0000} .big{font-size:20}";
    // The byte order marks of little-endian and big-endian UTF-16.
    std::string le = "\xFF\xFE", be = "\xFE\xFF";
    // Widens the CSS by adding a zero byte to each character: 'p' becomes 70 00 in le and 00 70 in
    // be. This is right only while css stays ASCII.
    for (const char c : css)
    {
        le += {c, '\0'};
        be += {'\0', c};
    }
    struct Case
    {
        const char* Name;
        std::string Bytes; // "-": not written
        const char* OnLoad;
        int32_t State;
    };
    // An empty file counts as a failure just like a missing one. The three signatures must lead to
    // the same styles as the file without one.
    const Case cases[] = {
        {"missing.css", "-", "false", StyleSheetObject::Load_Failed},
        {"empty.css", "", "false", StyleSheetObject::Load_Failed},
        {"plain.css", css, "true", StyleSheetObject::Load_Done},
        {"utf8bom.css", "\xEF\xBB\xBF" + css, "true", StyleSheetObject::Load_Done},
        {"le.css", le, "true", StyleSheetObject::Load_Done},
        {"be.css", be, "true", StyleSheetObject::Load_Done},
        {"broken.css", "p q{color:red}", "false", StyleSheetObject::Load_Failed},
    };
    // The plain pass has to come first: the loop switches the task manager on and does not switch
    // it off again.
    for (const bool threaded : {false, true})
    {
        if (threaded) UseTaskManager();
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.Name) + (threaded ? " threaded" : " plain"));
            const std::string path = c.Bytes == "-" ? (Dir / c.Name).string() : Write(c.Name, c.Bytes);
            Calls.clear();
            const Value sheet = Watched();
            // True even for the missing file, as it only says that the load was accepted. Whether
            // it worked is known after RunLoads, through onLoad and State.
            EXPECT_EQ(Show(X->Call(sheet, "load", {X->S(path.c_str())})), "true");
            EXPECT_EQ(Sheet(sheet)->State, StyleSheetObject::Load_Loading);
            // onLoad must not run from inside load; until RunLoads the sheet is only in the
            // loading state.
            EXPECT_TRUE(Calls.empty());
            RunLoads();
            EXPECT_EQ(Calls, std::vector<std::string>{c.OnLoad});
            EXPECT_EQ(Sheet(sheet)->State, c.State);
            if (c.State == StyleSheetObject::Load_Done)
            {
                EXPECT_EQ(StyleOf(sheet, "p"), "color=\"#FF0000\"");
                EXPECT_EQ(StyleOf(sheet, ".big"), "fontSize=20");
            }
        }
    }
    const Value sheet = Watched();
    // Without a path no load starts, so the state stays as the constructor left it.
    EXPECT_EQ(Show(X->Call(sheet, "load")), "false");
    EXPECT_EQ(Sheet(sheet)->State, StyleSheetObject::Load_None);
}

// On the plain queue (the threaded tasks let a newer load replace the older one).
TEST_F(StyleSheetClass, ASecondPendingLoadIsASecondRequest)
{
    const std::string first = Write("first.css", "p{font-size:10}");
    const std::string second = Write("second.css", "h1{font-size:12}");
    const Value sheet = Watched();
    X->Call(sheet, "load", {X->S(first.c_str())});
    // Asked for while the first is still pending, as RunLoads has not been called yet. Each
    // request must end with its own onLoad call.
    X->Call(sheet, "load", {X->S(second.c_str())});
    RunLoads();
    EXPECT_EQ(Calls, (std::vector<std::string>{"true", "true"}));
    EXPECT_EQ(Sheet(sheet)->State, StyleSheetObject::Load_Done);
    // Loads add to the table.
    EXPECT_EQ(Names(sheet), "[\"h1\" \"p\"]");
}

// Loads one file twice, by path and from the server, and expects equal styles. The sheet read by
// path serves as the reference.
TEST_F(StyleSheetClass, AFileOverHttpGivesTheSameStyles)
{
    const std::string css = "p{color:#123456;font-family:Verdana} .note{font-style:italic;text-indent:-3}";
    const std::string path = Write("styles.css", css);
    // Serves the test directory, whose files are then requested under /file/. It is declared
    // outside the loop so that it outlives the loads of both passes.
    UrlTestServer server({"--files", Dir.string()});
    // Port 0 would mean there is no server to ask, so the test stops here.
    ASSERT_NE(server.Port(), 0);
    for (const bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "plain");
        if (threaded) UseTaskManager();
        Calls.clear();
        const Value fromFile = Watched();
        X->Call(fromFile, "load", {X->S(path.c_str())});
        const Value fromServer = Watched();
        EXPECT_EQ(Show(X->Call(fromServer, "load", {X->S(server.Url("/file/styles.css").c_str())})), "true");
        // Finishes both pending loads. Calls is shared by the two sheets, which is why two entries
        // are expected below.
        RunLoads();
        EXPECT_TRUE(server.WaitForRequests("/file/styles.css", 1));
        EXPECT_EQ(Calls, (std::vector<std::string>{"true", "true"}));
        EXPECT_EQ(Sheet(fromServer)->State, StyleSheetObject::Load_Done);
        EXPECT_EQ(Names(fromServer), "[\".note\" \"p\"]");
        for (const char* name : {"p", ".note"})
        {
            SCOPED_TRACE(name);
            EXPECT_EQ(StyleOf(fromServer, name), StyleOf(fromFile, name));
        }
        // The comparison above would also hold if both sheets lacked the style, so the actual
        // members are checked here as well.
        EXPECT_EQ(StyleOf(fromServer, ".note"), "fontStyle=\"italic\" textIndent=-3");
        // A path the server does not have.
        Calls.clear();
        const Value missing = Watched();
        X->Call(missing, "load", {X->S(server.Url("/file/none.css").c_str())});
        RunLoads();
        EXPECT_EQ(Calls, std::vector<std::string>{"false"});
        EXPECT_EQ(Sheet(missing)->State, StyleSheetObject::Load_Failed);
    }
}

// Runs the method table over many kinds of this and argument. No single result is checked; the
// point is that the calls, and the loads they leave queued, come to an end.
TEST_F(StyleSheetClass, SweepOverAwkwardValues)
{
    std::vector<NamedThis> kinds =
        Harness->SweepThisKinds(nullptr, nullptr, {"StyleSheet", "TextFormat", "XML"});
    const size_t calls = Harness->Sweep(StyleSheetMethods, kinds, Harness->SweepValues(Value(), Value()));
    // Guards against a sweep that passes because it called next to nothing: there must be more
    // than seven calls for each kind of this.
    EXPECT_GT(calls, 7u * kinds.size());
    // The loads the sweep queued end without harm.
    RunLoads();
}

} // namespace
} // namespace LsTest::AS2
