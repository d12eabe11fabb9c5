// flash.text.TextFormat as a stored record, its conversions to and from the text engine's formats,
// TextLineMetrics and the constant-only classes.
#include "tests/fx/as3/classes/flash/system/PlayerClassesFixture.h"

#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/classes/flash/text/TextClasses.h"
#include "fx/text/TextFormat.h"

#include <chrono>
#include <string>
#include <vector>

namespace PlayerTest
{
namespace
{

using RText = Render::Text::TextFormat;
using RPara = Render::Text::ParagraphFormat;

// The tests that expect a wholly null format walk this list: one for a new format, one for a
// format read back from empty engine formats. A property missing here is checked by neither.
const char* const Properties[] = {"align",      "blockIndent",   "bold",        "bullet",  "color",
                                  "font",       "indent",        "italic",      "kerning", "leading",
                                  "leftMargin", "letterSpacing", "rightMargin", "size",    "tabStops",
                                  "target",     "underline",     "url"};

// Formats are built as script values and then pushed through the native conversion, so a test
// covers the script property setters and the engine conversion together. Apply and ApplyOne go
// from script to engine, ReadBack goes from engine to script, and chaining them shows what a round
// trip keeps. The tests end by calling Take, which must report no exception, except in the one
// test that provokes a TypeError.
class TextFormatClassTest : public PlayerClassesFixture
{
protected:
    // Apply and ReadBack dereference the result without a check, so v must hold a
    // flash.text.TextFormat.
    AS3::instance::TextFormat* Record(const Value& v)
    {
        return AS3::Classes::NativeOf<AS3::instance::TextFormat>(v);
    }

    // The engine formats a script format converts to.
    struct Converted
    {
        // Both formats are held by Ptr, so they outlive Apply. Tests read the raw list returned by
        // GetTabStops while their Converted is still in scope.
        Ptr<RText> Text;
        Ptr<RPara> Paragraph;
    };
    // The engine formats start out new, so whatever is present in them afterwards was put there by
    // the conversion. The native call takes the paragraph format first and the text format second.
    Converted Apply(const Value& format)
    {
        Converted c;
        c.Text.Adopt(new RText());
        c.Paragraph.Adopt(new RPara());
        Record(format)->GetTextAndParagraphFormat(*c.Paragraph, *c.Text);
        return c;
    }
    // The value goes through the script setter before it is converted, so any coercion the setter
    // makes is part of the result. The other properties stay null, which lets a test read an empty
    // mask as "this property had no effect".
    Converted ApplyOne(const char* name, const Value& v)
    {
        const Value f = New("flash.text.TextFormat");
        Set(f, name, v);
        return Apply(f);
    }
    // A new script format filled from engine formats.
    Value ReadBack(const RPara& paragraph, const RText& text)
    {
        // A new format begins with all properties null, so a field absent from the engine formats
        // must still read as null here.
        const Value f = New("flash.text.TextFormat");
        EXPECT_TRUE(Record(f)->SetTextAndParagraphFormat(paragraph, text));
        return f;
    }
    Value Array(std::initializer_list<Value> items)
    {
        // Items are stored under their decimal names "0", "1" and so on, and the Array grows its
        // length as they arrive. An empty list stores nothing and leaves length 0, which the test
        // of empty tab stops needs.
        const Value a = New("Array");
        int i = 0;
        for (const Value& v : items)
            Set(a, std::to_string(i++).c_str(), v);
        return a;
    }
    // An object whose conversion to a primitive raises TypeError.
    Value Unconvertible()
    {
        const Value o = New("Object");
        // Both names are set because a conversion may try either one first. As numbers they hide
        // the inherited methods and cannot be called, so no primitive can be obtained.
        Set(o, "valueOf", Num(1));
        Set(o, "toString", Num(1));
        return o;
    }
};

TEST_F(TextFormatClassTest, NewFormatIsAllNullAndChangesNothing)
{
    const Value f = New("flash.text.TextFormat");
    for (const char* p : Properties)
        EXPECT_TRUE(Get(f, p).IsNull()) << p;
    // A zero mask and zero flags show that null means unset rather than false or 0, so such a
    // format overrides nothing when it is applied.
    const Converted c = Apply(f);
    EXPECT_EQ(c.Text->GetPresentMask(), 0);
    EXPECT_EQ(c.Paragraph->GetFlags(), 0);
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextFormatClassTest, ConstructorStoresArgumentsInOrder)
{
    // The four arguments fill font, size, color and bold. The fifth place, italic, is not passed
    // and must stay null, and later absent from the engine format too.
    const Value f = New("flash.text.TextFormat", {Str("Arial"), Num(12), Num(0xFF0000), Bool(true)});
    EXPECT_EQ(Text(Get(f, "font")), "Arial");
    EXPECT_EQ(Number(Get(f, "size")), 12);
    EXPECT_EQ(Number(Get(f, "color")), 0xFF0000);
    EXPECT_TRUE(Get(f, "bold").ToBoolean());
    EXPECT_TRUE(Get(f, "italic").IsNull());
    const Converted c = Apply(f);
    EXPECT_EQ(c.Text->GetFontList(), "Arial");
    // The engine holds the size in twentieths of a point: 12 * 20 = 240.
    EXPECT_EQ(c.Text->GetFontSize(), 240);
    // The script colour has no alpha. The conversion sets the top byte to 0xFF, so 0xFF0000
    // becomes the opaque 0xFFFF0000.
    EXPECT_EQ(c.Text->GetColor(), 0xFFFF0000u);
    EXPECT_TRUE(c.Text->IsBold());
    EXPECT_FALSE(c.Text->IsPresent(RText::Present_Italic));

    // The string arguments take the script text; null and undefined leave them null.
    const Value n = New("flash.text.TextFormat", {Num(12)});
    EXPECT_EQ(Get(n, "font").GetKind(), Value::kString);
    EXPECT_EQ(Text(Get(n, "font")), "12");
    // All thirteen places are passed. The null and the five undefined values cover font, size,
    // color, bold, italic and underline; then come url, target, align, the two margins, indent and
    // leading. The number 1 and the boolean true must arrive in url and target as the strings "1"
    // and "true".
    const Value all =
        New("flash.text.TextFormat", {Null(), Undefined(), Undefined(), Undefined(), Undefined(), Undefined(),
                                      Num(1), Bool(true), Str("left"), Num(1), Num(2), Num(3), Num(4)});
    EXPECT_TRUE(Get(all, "font").IsNull());
    EXPECT_EQ(Text(Get(all, "url")), "1");
    EXPECT_EQ(Text(Get(all, "target")), "true");
    EXPECT_EQ(Text(Get(all, "align")), "left");
    for (const auto& [name, v] :
         {std::pair{"leftMargin", 1}, {"rightMargin", 2}, {"indent", 3}, {"leading", 4}})
        EXPECT_EQ(Number(Get(all, name)), v) << name;
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextFormatClassTest, SettersStoreValuesAsGiven)
{
    const Value f = New("flash.text.TextFormat");
    // size keeps the string as it came, and turning it into a number is left to the conversion.
    // font behaves differently: its setter makes a string at once, so the number 7 below reads
    // back with kind String.
    Set(f, "size", Str("14"));
    EXPECT_EQ(Get(f, "size").GetKind(), Value::kString);
    EXPECT_EQ(Text(Get(f, "size")), "14");
    Set(f, "font", Num(7));
    EXPECT_EQ(Get(f, "font").GetKind(), Value::kString);
    // Null must stay null and not turn into the text "null".
    Set(f, "font", Null());
    EXPECT_TRUE(Get(f, "font").IsNull());
    // tabStops is the very Array given: later changes to it change the format.
    const Value stops = Array({Num(10)});
    Set(f, "tabStops", stops);
    EXPECT_EQ(AS3::Classes::ObjectOf(Get(f, "tabStops")), AS3::Classes::ObjectOf(stops));
    // This element is added after the assignment and before Apply. The conversion reads the Array
    // at the time it runs, so it finds two stops, 10 and 40.
    Set(stops, "1", Num(40));
    uint32_t count = 0;
    const Converted c = Apply(f);
    const uint32_t* list = c.Paragraph->GetTabStops(&count);
    // The count is asserted, not merely expected, because the next line indexes the list.
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(list[1], 40u);
    Set(f, "tabStops", Null());
    EXPECT_TRUE(Get(f, "tabStops").IsNull());
    EXPECT_EQ(Take(), Thrown{});
}

// Each row sets one property on a new format and checks one engine field. Sizes are cut to whole
// points, capped at 127 and multiplied by 20, so 12.7 gives 240 and 200 gives 2540. Indents,
// leading and margins stop at 720, but a negative margin becomes 0 while an indent may reach -720.
// Letter spacing keeps its fraction, 1.5 * 20 = 30, and stops at -720 * 20 = -14400.
TEST_F(TextFormatClassTest, ConversionToEngine)
{
    const double nan = std::nan("");
    const struct
    {
        const char* Property;
        Value V;
        // What the engine formats read: a field name and its value, or "absent".
        const char* Field;
        double Expected;
    } cases[] = {
        {"size", Str("14"), "size", 280},
        {"size", Num(-1), "absent size", 0},
        {"size", Num(200), "size", 2540},
        {"size", Num(128), "size", 2540},
        {"size", Num(127), "size", 2540},
        {"size", Num(12.7), "size", 240},
        {"size", Num(0), "size", 0},
        {"leftMargin", Num(-5), "leftMargin", 0},
        {"rightMargin", Num(1e9), "rightMargin", 720},
        {"indent", Num(-1000), "indent", -720},
        {"leading", Num(1000), "leading", 720},
        {"blockIndent", Num(1000), "blockIndent", 720},
        {"letterSpacing", Num(1.5), "letterSpacing", 30},
        {"letterSpacing", Num(-1e6), "letterSpacing", -14400},
        {"letterSpacing", Num(nan), "letterSpacing", 0},
        {"align", Str("CENTER"), "absent align", 0},
        {"align", Str("center"), "align", RPara::Align_Center},
        {"align", Str("justify"), "align", RPara::Align_Justify},
        {"bold", Str("false"), "bold", 1},
        {"bold", Num(0), "bold", 0},
        {"italic", Bool(true), "italic", 1},
        {"underline", Str(""), "underline", 0},
        {"kerning", Num(1), "kerning", 1},
        {"bullet", Bool(true), "bullet", 1},
        {"color", Num(double(0xAB123456u)), "color", double(0xFF123456u)},
        {"color", Num(-1), "color", double(0xFFFFFFFFu)},
        {"url", Str("http://x"), "url", 8},
        {"font", Str(""), "absent font", 0},
        {"font", Str("A,B"), "font", 3},
        {"target", Str("_blank"), "nothing", 0},
        {"color", Null(), "nothing", 0},
        {"bold", Undefined(), "nothing", 0},
    };
    for (const auto& c : cases)
    {
        const Converted r = ApplyOne(c.Property, c.V);
        // Copying into std::string makes the comparisons below compare characters; two const char
        // pointers would compare addresses.
        const std::string field = c.Field;
        const RText& t = *r.Text;
        const RPara& p = *r.Paragraph;
        SCOPED_TRACE(std::string(c.Property) + " as " + Text(c.V));
        // "nothing" is stricter than the "absent ..." names: no field at all may be present in
        // either format. Null and undefined values land here, and so does target, which sets
        // nothing in the engine formats.
        if (field == "nothing")
        {
            EXPECT_EQ(t.GetPresentMask(), 0);
            EXPECT_EQ(p.GetFlags(), 0);
        }
        else if (field == "absent size")
            EXPECT_FALSE(t.IsPresent(RText::Present_FontSize));
        else if (field == "absent font")
            EXPECT_FALSE(t.IsPresent(RText::Present_FontList));
        else if (field == "font")
            EXPECT_EQ(t.GetFontList().GetSize(), size_t(c.Expected));
        else if (field == "absent align")
            EXPECT_FALSE(p.IsPresent(RPara::Present_Alignment));
        else if (field == "size")
            EXPECT_EQ(t.GetFontSize(), c.Expected);
        else if (field == "leftMargin")
            EXPECT_EQ(p.GetLeftMargin(), c.Expected);
        else if (field == "rightMargin")
            EXPECT_EQ(p.GetRightMargin(), c.Expected);
        else if (field == "indent")
            EXPECT_EQ(p.GetIndent(), c.Expected);
        else if (field == "leading")
            EXPECT_EQ(p.GetLeading(), c.Expected);
        else if (field == "blockIndent")
            EXPECT_EQ(p.GetBlockIndent(), c.Expected);
        else if (field == "letterSpacing")
            EXPECT_EQ(t.GetLetterSpacing(), c.Expected);
        else if (field == "align")
            EXPECT_EQ(p.GetAlignment(), c.Expected);
        else if (field == "bold")
            EXPECT_EQ(t.IsBold(), c.Expected != 0);
        else if (field == "italic")
            EXPECT_EQ(t.IsItalic(), c.Expected != 0);
        else if (field == "underline")
            EXPECT_EQ(t.IsUnderline(), c.Expected != 0);
        else if (field == "kerning")
            EXPECT_EQ(t.IsKerning(), c.Expected != 0);
        else if (field == "bullet")
            EXPECT_EQ(p.IsBullet(), c.Expected != 0);
        else if (field == "color")
            EXPECT_EQ(t.GetColor(), uint32_t(c.Expected));
        else if (field == "url")
            EXPECT_EQ(t.GetUrl().GetSize(), size_t(c.Expected));
        // A flag that reads false could also be one that was never set. The nonzero mask shows
        // that bold set to 0 is stored as an explicit false.
        if (field == "bold" || field == "italic" || field == "underline" || field == "kerning")
            EXPECT_NE(t.GetPresentMask(), 0);
    }
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextFormatClassTest, TabStopsConvertedAndReadBack)
{
    // Fractions are cut, not rounded: 20.9 becomes 20. The Array read back is built from the
    // engine's stops, so it holds 20 and the fraction is gone.
    const Converted c = ApplyOne("tabStops", Array({Num(10), Num(20.9)}));
    uint32_t count = 0;
    const uint32_t* stops = c.Paragraph->GetTabStops(&count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(stops[0], 10u);
    EXPECT_EQ(stops[1], 20u);
    const Value back = ReadBack(*c.Paragraph, *c.Text);
    const Value array = Get(back, "tabStops");
    EXPECT_EQ(Number(Get(array, "length")), 2);
    EXPECT_EQ(Number(Get(array, "0")), 10);
    EXPECT_EQ(Number(Get(array, "1")), 20);
    EXPECT_EQ(Take(), Thrown{});
}

// An empty Array is present with no stops: read back it is an empty Array, and merged over a
// format with stops it removes them.
TEST_F(TextFormatClassTest, EmptyTabStopsArePresentAndClearStops)
{
    const Converted c = ApplyOne("tabStops", Array({}));
    ASSERT_TRUE(c.Paragraph->IsPresent(RPara::Present_TabStops));
    // The count starts at 7 so that the 0 below proves GetTabStops wrote it. A non-null list with
    // count 0 means "present but empty"; an absent list gives a null pointer, as the merged format
    // shows.
    uint32_t count = 7;
    ASSERT_NE(c.Paragraph->GetTabStops(&count), nullptr);
    EXPECT_EQ(count, 0u);
    const Value array = Get(ReadBack(*c.Paragraph, *c.Text), "tabStops");
    ASSERT_FALSE(array.IsNull());
    EXPECT_EQ(Number(Get(array, "length")), 0);
    Lodestone::Ptr<RPara> withStops;
    withStops.Adopt(new RPara());
    const uint32_t stops[] = {40, 80};
    withStops->SetTabStops(stops, 2);
    // The argument's fields win over those of withStops. Since its tab stops are present and
    // empty, 40 and 80 are dropped and the result has no tab stops field, rather than an empty
    // one.
    const Lodestone::Ptr<RPara> merged = withStops->Merge(*c.Paragraph);
    ASSERT_TRUE(merged);
    EXPECT_FALSE(merged->IsPresent(RPara::Present_TabStops));
    EXPECT_EQ(merged->GetTabStops(nullptr), nullptr);
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextFormatClassTest, HugeSparseTabStopsReadAtMost1024)
{
    const Value stops = New("Array");
    Set(stops, "0", Num(5));
    // Raising length stores no elements, so only index 0 exists. The assertion that follows makes
    // sure the huge length really took hold; without it the limit would not be tested.
    Set(stops, "length", Num(4294967295.0));
    ASSERT_EQ(Number(Get(stops, "length")), 4294967295.0);
    // The time limit catches a conversion that walks all 4294967295 positions before it cuts the
    // list down.
    const auto start = std::chrono::steady_clock::now();
    const Converted c = ApplyOne("tabStops", stops);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    uint32_t count = 0;
    const uint32_t* list = c.Paragraph->GetTabStops(&count);
    ASSERT_EQ(count, AS3::instance::TextFormat::MaxTabStops);
    EXPECT_EQ(list[0], 5u);
    EXPECT_EQ(list[1], 0u); // a hole is NaN, which cuts to 0
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextFormatClassTest, RaisingConversionLeavesOnlyItsFieldAbsent)
{
    const Value f = New("flash.text.TextFormat");
    Set(f, "size", Unconvertible());
    Set(f, "indent", Unconvertible());
    Set(f, "color", Num(0x00FF00));
    Set(f, "leftMargin", Num(4));
    // One element that raises drops the whole list, including the valid 1 before it.
    Set(f, "tabStops", Array({Num(1), Unconvertible()}));
    const Converted c = Apply(f);
    EXPECT_FALSE(c.Text->IsPresent(RText::Present_FontSize));
    EXPECT_FALSE(c.Paragraph->IsPresent(RPara::Present_Indent));
    EXPECT_FALSE(c.Paragraph->IsPresent(RPara::Present_TabStops));
    // The colour and the left margin must still arrive, so a failed field does not stop the
    // conversion of the others.
    EXPECT_EQ(c.Text->GetColor(), 0xFF00FF00u);
    EXPECT_EQ(c.Paragraph->GetLeftMargin(), 4);
    // Three properties fail to convert, yet the test takes a single TypeError.
    EXPECT_EQ(Take().Class, "TypeError");
}

TEST_F(TextFormatClassTest, ConversionFromEngine)
{
    Ptr<RText> text;
    text.Adopt(new RText());
    Ptr<RPara> para;
    para.Adopt(new RPara());
    // Engine formats with nothing present must give null for each property, not false, 0 or an
    // empty string.
    const Value empty = ReadBack(*para, *text);
    for (const char* p : Properties)
        EXPECT_TRUE(Get(empty, p).IsNull()) << p;

    text->SetFontSize(uint16_t(250));
    text->SetLetterSpacing(30);
    text->SetColor32(0x80ABCDEF);
    text->SetFontList("Verdana,Arial");
    text->SetBold(false);
    text->SetKerning(true);
    text->SetUrl("");
    para->SetAlignment(RPara::Align_Right);
    para->SetIndent(-12);
    para->SetBlockIndent(7);
    para->SetBullet(true);
    const Value f = ReadBack(*para, *text);
    // 250 / 20 = 12.5. Reading back keeps the half point, whereas the conversion to the engine
    // cuts to whole points.
    EXPECT_EQ(Number(Get(f, "size")), 12.5);
    EXPECT_EQ(Number(Get(f, "letterSpacing")), 1.5);
    // The alpha byte 0x80 is dropped, so script sees only the RGB part of 0x80ABCDEF.
    EXPECT_EQ(Number(Get(f, "color")), 0xABCDEF);
    EXPECT_EQ(Text(Get(f, "font")), "Verdana,Arial");
    // The kind is checked as well as the value, because an explicit false must come back as a
    // Boolean and not as null.
    EXPECT_EQ(Get(f, "bold").GetKind(), Value::kBoolean);
    EXPECT_FALSE(Get(f, "bold").ToBoolean());
    EXPECT_TRUE(Get(f, "kerning").ToBoolean());
    EXPECT_TRUE(Get(f, "url").IsNull()); // an empty URL reads as none
    EXPECT_EQ(Text(Get(f, "align")), "right");
    EXPECT_EQ(Number(Get(f, "indent")), -12);
    EXPECT_EQ(Number(Get(f, "blockIndent")), 7);
    EXPECT_TRUE(Get(f, "bullet").ToBoolean());
    EXPECT_TRUE(Get(f, "italic").IsNull());
    EXPECT_TRUE(Get(f, "target").IsNull());

    // Applied and read back, a format gives the converted values.
    const Value applied = New("flash.text.TextFormat");
    Set(applied, "size", Num(12.7));
    Set(applied, "color", Num(double(0x12345678)));
    Set(applied, "target", Str("_self"));
    // The losses of a round trip: 12.7 becomes 240 in the engine and reads back as 12, 0x12345678
    // loses its top byte, and target does not come back because the engine formats do not carry
    // it.
    const Converted c = Apply(applied);
    const Value again = ReadBack(*c.Paragraph, *c.Text);
    EXPECT_EQ(Number(Get(again, "size")), 12);
    EXPECT_EQ(Number(Get(again, "color")), 0x345678);
    EXPECT_TRUE(Get(again, "target").IsNull());
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextFormatClassTest, LineMetricsTakeArgumentsInSlotOrder)
{
    const Value m = New("flash.text.TextLineMetrics", {Num(1), Num(2), Num(3), Num(4), Num(5), Num(6)});
    // The order of this list is itself under test: field i must hold argument i + 1, so ascent is
    // 1 and x is 6.
    const char* const fields[] = {"ascent", "descent", "height", "leading", "width", "x"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Number(Get(m, fields[i])), i + 1) << fields[i];
    // Arguments left out must read as the number 0, unlike the null properties of a new
    // TextFormat.
    const Value zero = New("flash.text.TextLineMetrics");
    for (const char* field : fields)
        EXPECT_EQ(Number(Get(zero, field)), 0) << field;
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextFormatClassTest, ConstantClasses)
{
    const struct
    {
        const char* Class;
        const char* Name;
        const char* Text;
    } cases[] = {
        {"flash.text.TextFormatAlign", "JUSTIFY", "justify"},
        {"flash.text.FontStyle", "BOLD_ITALIC", "boldItalic"},
        {"flash.text.FontType", "DEVICE", "device"},
        {"flash.text.TextColorType", "DARK_COLOR", "dark"},
        {"flash.text.TextDisplayMode", "LCD", "lcd"},
        {"flash.text.GridFitType", "SUBPIXEL", "subpixel"},
        {"flash.text.AntiAliasType", "ADVANCED", "advanced"},
        {"flash.text.TextFieldAutoSize", "NONE", "none"},
        {"flash.text.TextFieldAutoSize", "CENTER", "center"},
        {"flash.text.TextFieldType", "INPUT", "input"},
        {"flash.text.TextFieldType", "DYNAMIC", "dynamic"},
    };
    // The constants are read from the class object itself; no instance is made.
    for (const auto& c : cases)
        EXPECT_EQ(Text(Get(ClassOf(c.Class), c.Name)), c.Text) << c.Class << "." << c.Name;
    EXPECT_EQ(Take(), Thrown{});
}

} // namespace
} // namespace PlayerTest
