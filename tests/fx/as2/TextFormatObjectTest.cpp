// TextFormat objects: the constructor's undeletable Null members by version and switch, member
// assignment as one table (conversion, clamping, clearing, the stored value), the tab-stop array
// with holes, non-finite numbers and a valueOf that shrinks it, clearing one field keeping the
// others, both fills, and the class row.
#include "fx/as2/ScriptGlobals.h"
#include "tests/fx/as2/TextFormatFixture.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace LsTest::AS2
{
namespace
{

// Adds array helpers to the fixture, since tab stops are the one format member that is an array.
class TextFormatObjectTest : public TextFormatFixture
{
protected:
    Value S(const char* text) { return Value(Str(text)); }
    // The array's elements as shown by Show, "hole" for a hole, joined by "|".
    std::string Elements(ScriptEnvironment* env, const Value& v)
    {
        // The cast is unchecked, so the value must hold an array.
        auto* array = static_cast<ArrayObject*>(v.GetObjectPtr());
        std::string out;
        for (uint64_t i = 0; i < array->GetSize(); ++i)
        {
            // A null pointer marks a hole, which must stay distinct from an element that holds
            // Undefined.
            const Value* e = array->GetElement(i);
            out += (i ? "|" : "") + (e ? Show(env, *e) : std::string("hole"));
        }
        return out;
    }
    Value NewArray(ScriptEnvironment* env, const std::vector<Value>& elements)
    {
        ArrayObject* array = env->CreateArray();
        // Setting the element at the current size extends the array by one, so the elements have
        // to go in from index 0 upwards.
        for (size_t i = 0; i < elements.size(); ++i)
            EXPECT_TRUE(array->SetElement(i, elements[i]));
        Value v;
        v.SetObject(array);
        // The value took its own count; this drops the one from CreateArray, and the array then
        // lives as long as the value.
        array->Release();
        return v;
    }
};

// Collects the names a visit reports and counts the members that break a rule. Both counters must
// stay 0 for a new format.
class MemberNames final : public MemberVisitor
{
public:
    void Visit(const ASString& name, const Value& value, uint8_t flags) override
    {
        if (std::strcmp(name.ToCStr(), "__proto__") == 0) return; // the prototype link
        Names.insert(name.ToCStr());
        if (value.GetKind() != ValueKind::Null) ++NotNull;
        // The flag is tested on its own, so other flags on a member do not matter.
        if (!(flags & Member::Flag_DontDelete)) ++Deletable;
    }
    std::set<std::string> Names;
    int NotNull = 0;
    int Deletable = 0;
};

TEST_F(TextFormatObjectTest, ConstructorMakesUndeletableNullMembersByVersionAndSwitch)
{
    // The sixteen names every format gets, whatever the version and the switch.
    const std::set<std::string> always = {
        "align",   "blockIndent", "bold",        "bullet", "color",    "font",   "indent",    "italic",
        "leading", "leftMargin",  "rightMargin", "size",   "tabStops", "target", "underline", "url"};
    struct Case
    {
        int Version;
        uint8_t Extensions;
        std::set<std::string> Extra;
    };
    // Version and switch act independently: "kerning" and "letterSpacing" come with SWF 8, while
    // "alpha" comes with the switch even in SWF 6.
    const Case cases[] = {
        {7, 0, {}},
        {8, 0, {"kerning", "letterSpacing"}},
        {8, 1, {"kerning", "letterSpacing", "alpha"}},
        {6, 1, {"alpha"}},
    };
    for (const Case& c : cases)
    {
        // Shows up as 81 for SWF 8 with the switch on.
        SCOPED_TRACE(c.Version * 10 + c.Extensions);
        // Must be set before the object is made, because the constructor decides by it which
        // members to create.
        Globals->ExtensionsSwitch = c.Extensions;
        ScriptEnvironment* env = EnvOf(c.Version);
        const Value v = NewFormat(env);
        Object* object = v.GetObjectPtr();
        EXPECT_EQ(object->GetObjectType(), ObjectType_TextFormat);
        EXPECT_EQ(object->GetPrototype(), Globals->GetPrototype(Builtin_TextFormat));
        MemberNames seen;
        // Hidden members are included, so that an extra member cannot escape the comparison by
        // being hidden.
        object->VisitMembers(env->GetNameContext(), &seen, Visit_Hidden, nullptr);
        std::set<std::string> expected = always;
        expected.insert(c.Extra.begin(), c.Extra.end());
        EXPECT_EQ(seen.Names, expected);
        EXPECT_EQ(seen.NotNull, 0);
        EXPECT_EQ(seen.Deletable, 0);
        // The flag counted above is a promise; here the deletion itself is tried and must be
        // refused.
        for (const std::string& name : expected)
            EXPECT_FALSE(object->DeleteMember(env->GetNameContext(), Str(name.c_str()))) << name;
        // The Null members mean nothing is set: no presence bit is on, although the colour already
        // holds opaque black.
        EXPECT_EQ(Format(v).GetTextFormat().GetPresentMask(), 0);
        EXPECT_EQ(Format(v).GetTextFormat().GetColor(), 0xFF000000u);
        EXPECT_EQ(Format(v).GetParagraphFormat().GetFlags(), 0);
    }
}

TEST_F(TextFormatObjectTest, AssignmentConvertsMirrorsAndStores)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Value undef;
    const Value null = Value::MakeNull();
    struct Case
    {
        int Version;
        uint8_t Extensions;
        const char* PriorMember; // assigned first when not null
        Value Prior;
        const char* Member;
        Value In;
        // The native field to look at, which need not be the member assigned: one row assigns
        // "color" and checks that the alpha byte stays as it was.
        Field Check;
        bool Present;
        // In the native unit. Sizes and letter spacing are kept in twentieths, so a spacing of 3
        // is expected as 60.
        double Number;
        // What the member reads back afterwards, in Show's form. It can differ from the native
        // field, since clamping touches only the latter.
        const char* Stored;
    };
    // Size 200 is limited to 127 and kept as 127 * 20 = 2540, while the member keeps 200. Indent
    // and leading stop at 720 either way shown, block indent at 0 from below, and letter spacing
    // at -720 * 20 = -14400. Alpha 50 gives 127, the whole part of 50 * 255 / 100 = 127.5.
    // Undefined, Null and an unknown align name clear the field and store Null. Colour -1 becomes
    // 0xFFFFFF and reads back as an unsigned number, with the alpha byte kept at 127.
    const Case cases[] = {
        {7, 0, nullptr, {}, "size", Value(200.0), Field::Size, true, 2540, "n:200"},
        {7, 0, "size", Value(12.0), "size", Value(-3.0), Field::Size, true, 240, "n:-3"},
        {7, 0, nullptr, {}, "size", Value(12.7), Field::Size, true, 240, "n:12"},
        {7, 0, nullptr, {}, "size", Value(nan), Field::Size, true, 0, "n:0"},
        // ToInt32 wraps 1e10 to 1410065408, which is 128 or more.
        {7, 0, nullptr, {}, "size", Value(1e10), Field::Size, true, 2540, "n:1410065408"},
        {7, 0, "size", Value(12.0), "size", undef, Field::Size, false, 0, "null"},
        {7, 0, nullptr, {}, "indent", Value(-1000.0), Field::Indent, true, -720, "n:-1000"},
        {7, 0, nullptr, {}, "leading", Value(800.0), Field::Leading, true, 720, "n:800"},
        {7, 0, nullptr, {}, "blockIndent", Value(-5.0), Field::BlockIndent, true, 0, "n:-5"},
        {7, 0, nullptr, {}, "leftMargin", Value(1000.0), Field::LeftMargin, true, 720, "n:1000"},
        {7, 0, "rightMargin", Value(20.0), "rightMargin", null, Field::RightMargin, false, 0, "null"},
        {7, 0, "align", S("left"), "align", S("CENTER"), Field::Align, false, 0, "null"},
        {7, 0, "align", S("right"), "align", undef, Field::Align, false, 0, "null"},
        {7, 0, nullptr, {}, "align", S("center"), Field::Align, true, 3, "s:center"},
        {7, 0, nullptr, {}, "align", S("justify"), Field::Align, true, 2, "s:justify"},
        {7, 1, "alpha", Value(50.0), "color", Value(-1.0), Field::Color, true, 0xFFFFFF, "n:4294967295"},
        {7, 1, "alpha", Value(50.0), "color", Value(-1.0), Field::AlphaByte, true, 127, "n:4294967295"},
        {7, 0, "color", Value(0x123456 * 1.0), "color", undef, Field::Color, false, 0, "null"},
        {7, 0, "color", Value(0x123456 * 1.0), "color", undef, Field::AlphaByte, false, 255, "null"},
        {7, 1, nullptr, {}, "alpha", Value(50.0), Field::AlphaByte, true, 127, "n:50"},
        {7, 1, nullptr, {}, "alpha", Value(250.0), Field::AlphaByte, true, 255, "n:250"},
        {7, 1, "alpha", Value(50.0), "alpha", null, Field::AlphaByte, false, 255, "null"},
        // Without the extensions switch "alpha" is an ordinary member.
        {7, 0, nullptr, {}, "alpha", Value(50.0), Field::AlphaByte, false, 255, "n:50"},
        // Below SWF 8 "letterSpacing" and "kerning" are ordinary members, stored as given.
        {7, 0, nullptr, {}, "letterSpacing", Value(int32_t(3)), Field::LetterSpacing, false, 0, "n:3"},
        {7, 0, nullptr, {}, "kerning", undef, Field::Kerning, false, 0, "undefined"},
        {8, 0, nullptr, {}, "letterSpacing", Value(3.0), Field::LetterSpacing, true, 60, "n:3"},
        {8, 0, nullptr, {}, "letterSpacing", Value(-1000.0), Field::LetterSpacing, true, -14400, "n:-1000"},
        {8, 0, "letterSpacing", Value(3.0), "letterSpacing", undef, Field::LetterSpacing, false, 0, "null"},
        {8, 0, nullptr, {}, "kerning", S("x"), Field::Kerning, true, 1, "b:true"},
        {8, 0, "kerning", Value(true), "kerning", null, Field::Kerning, false, 0, "null"},
        {7, 0, nullptr, {}, "bold", S(""), Field::Bold, true, 0, "b:false"},
        {7, 0, "bold", Value(true), "bold", undef, Field::Bold, false, 0, "null"},
        {7, 0, nullptr, {}, "italic", Value(1.0), Field::Italic, true, 1, "b:true"},
        {7, 0, nullptr, {}, "underline", Value(true), Field::Underline, true, 1, "b:true"},
        {7, 0, nullptr, {}, "bullet", Value(2.0), Field::Bullet, true, 1, "b:true"},
        {7, 0, "bullet", Value(true), "bullet", null, Field::Bullet, false, 0, "null"},
        {7, 0, nullptr, {}, "url", S("http://a"), Field::Url, true, 8, "s:http://a"},
        {7, 0, "url", S("http://a"), "url", undef, Field::Url, false, 0, "null"},
        {7, 0, nullptr, {}, "tabStops", S("10,20"), Field::TabStopCount, false, 0, "s:10,20"},
        {7, 0, nullptr, {}, "target", S("_blank"), Field::None, false, 0, "s:_blank"},
        // Format names compare exactly: in SWF 6 "Size" reaches the "size" member unconverted.
        {6, 0, nullptr, {}, "Size", Value(20.0), Field::Size, false, 0, "n:20"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Member) + " in SWF " + std::to_string(c.Version) +
                     (c.PriorMember ? std::string(" after ") + c.PriorMember : ""));
        Globals->ExtensionsSwitch = c.Extensions;
        ScriptEnvironment* env = EnvOf(c.Version);
        // A new object for every row, so that no row depends on what an earlier one assigned.
        const Value v = NewFormat(env);
        if (c.PriorMember)
        {
            // The prior value makes clearing visible: without it, an absent field would look the
            // same whether or not the assignment did anything.
            EXPECT_TRUE(Set(env, v, c.PriorMember, c.Prior));
        }
        // True is expected even where the value is not accepted, as with align "CENTER": the
        // member was still written, with Null.
        EXPECT_TRUE(Set(env, v, c.Member, c.In));
        // Presence and number are both compared, so a field that is cleared must also go back to
        // its resting value, such as 255 for alpha.
        const FieldState state = ReadField(Format(v), c.Check);
        EXPECT_EQ(state.Present, c.Present);
        EXPECT_EQ(state.Number, c.Number);
        EXPECT_EQ(Show(env, Get(env, v, c.Member)), c.Stored);
    }
}

TEST_F(TextFormatObjectTest, FontListKeepsTheSingleFontFlagWithItsPresence)
{
    const Value v = NewFormat(Env7);
    // A reference into the object, so it shows each later assignment without being fetched again.
    const TextFormatFields& format = Format(v).GetTextFormat();
    Set(Env7, v, "font", S("Arial,Helvetica"));
    EXPECT_STREQ(format.GetFontList().ToCStr(), "Arial,Helvetica");
    // The comma makes it a list of two names, so the single-name flag stays off.
    EXPECT_FALSE(format.IsPresent(TextFormatFields::Present_SingleFontName));
    Set(Env7, v, "font", S("Arial"));
    EXPECT_TRUE(
        format.IsPresent(TextFormatFields::Present_FontList | TextFormatFields::Present_SingleFontName));
    EXPECT_EQ(Show(Env7, Get(Env7, v, "font")), "s:Arial");
    // The list and the flag have to go together: a flag left on would describe a font name that is
    // no longer there.
    Set(Env7, v, "font", Value::MakeNull());
    EXPECT_FALSE(format.IsPresent(TextFormatFields::Present_FontList));
    EXPECT_FALSE(format.IsPresent(TextFormatFields::Present_SingleFontName));
    EXPECT_STREQ(format.GetFontList().ToCStr(), "");
}

TEST_F(TextFormatObjectTest, ClearingOneFieldKeepsTheOthers)
{
    // Needed for "alpha" to be a format member at all; it is set before the object is made.
    Globals->ExtensionsSwitch = 1;
    const Value v = NewFormat(Env8);
    // Fills fields of both formats, some with false, so that clearing one can be checked against
    // neighbours with many kinds of values.
    const std::pair<const char*, Value> sets[] = {
        {"size", Value(12.0)},
        {"bold", Value(true)},
        {"italic", Value(false)},
        {"color", Value(255.0)},
        {"alpha", Value(50.0)},
        {"font", S("Arial")},
        {"url", S("u")},
        {"kerning", Value(true)},
        {"letterSpacing", Value(2.0)},
        {"align", S("right")},
        {"indent", Value(10.0)},
        {"bullet", Value(true)},
        {"leftMargin", Value(4.0)},
        {"tabStops", NewArray(Env8, {Value(5.0)})},
    };
    for (const auto& [name, value] : sets)
        Set(Env8, v, name, value);
    const TextFormatFields& text = Format(v).GetTextFormat();
    const ParagraphFormat& paragraph = Format(v).GetParagraphFormat();
    // The masks are taken before anything is cleared, so each later comparison can name exactly
    // the bits that may be gone.
    const uint16_t textMask = text.GetPresentMask();
    const uint16_t paragraphFlags = paragraph.GetFlags();

    Set(Env8, v, "bold", Value());
    // Exactly one bit may differ; the values checked next show that the data behind the other bits
    // survived too.
    EXPECT_EQ(text.GetPresentMask(), textMask & ~TextFormatFields::Present_Bold);
    EXPECT_EQ(text.GetFontSize(), 240);
    // Alpha 50 became 127, or 0x7F, in the top byte, above the colour 255.
    EXPECT_EQ(text.GetColor(), 0x7F0000FFu);
    EXPECT_STREQ(text.GetFontList().ToCStr(), "Arial");
    EXPECT_STREQ(text.GetUrl().ToCStr(), "u");
    EXPECT_EQ(text.GetLetterSpacing(), 40.0f);
    EXPECT_TRUE(text.IsKerning());

    // The whole colour becomes 0xFF000000; the alpha presence stays.
    Set(Env8, v, "color", Value());
    EXPECT_EQ(text.GetColor(), 0xFF000000u);
    EXPECT_TRUE(text.IsPresent(TextFormatFields::Present_Alpha));
    EXPECT_FALSE(text.IsPresent(TextFormatFields::Present_Color));

    // Presence and alignment value share the flags word. Both have to be cleared, or the old
    // alignment would remain under an absent field.
    Set(Env8, v, "align", Value::MakeNull());
    EXPECT_EQ(paragraph.GetFlags(),
              paragraphFlags & ~(ParagraphFormat::Present_Alignment | ParagraphFormat::AlignmentMask));
    EXPECT_EQ(paragraph.GetIndent(), 10);
    EXPECT_EQ(paragraph.GetLeftMargin(), 4);
    uint32_t count = 0;
    // The pointer belongs to the paragraph format, so it must not be used after the stops are
    // cleared below.
    const uint32_t* stops = paragraph.GetTabStops(&count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(stops[0], 5u);

    Set(Env8, v, "tabStops", Value());
    // A null pointer means no tab stops were set at all, which differs from an empty list. The
    // count may be left out by passing null.
    EXPECT_EQ(paragraph.GetTabStops(nullptr), nullptr);
    EXPECT_FALSE(paragraph.IsPresent(ParagraphFormat::Present_TabStops));
    EXPECT_TRUE(paragraph.IsBullet());
}

TEST_F(TextFormatObjectTest, TabStopsTruncateAndRewriteTheArray)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        std::vector<Value> Elements;
        int64_t Length; // the array's length when above the elements given
        // Expected native stops as 32-bit unsigned numbers, so -1 appears as 4294967295.
        std::vector<uint32_t> Stops;
        const char* Rewritten;
    };
    // 10.7 loses its fraction and -1 wraps to 4294967295. 5e9 does not fit 32 bits and gives
    // 0x80000000, or 2147483648, where a size would wrap instead. The text "7" is converted like a
    // number.
    const Case cases[] = {
        {{Value(10.7), Value(-1.0)}, 0, {10, 4294967295u}, "n:10|n:4294967295"},
        {{}, 0, {}, ""},
        // Holes read as Undefined (NaN from SWF 7); NaN, infinities and values past 32 bits give
        // the indefinite integer's pattern.
        {{Value(1.0)}, 3, {1, 0x80000000u, 0x80000000u}, "n:1|n:2147483648|n:2147483648"},
        {{Value(nan), Value(inf), Value(-inf), Value(5e9), S("7")},
         0,
         {0x80000000u, 0x80000000u, 0x80000000u, 0x80000000u, 7},
         "n:2147483648|n:2147483648|n:2147483648|n:2147483648|n:7"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Rewritten);
        const Value v = NewFormat(Env7);
        const Value array = NewArray(Env7, c.Elements);
        if (c.Length)
        {
            // Growing from one element to three leaves two holes, which have to be converted as
            // well and not skipped.
            ASSERT_TRUE(static_cast<ArrayObject*>(array.GetObjectPtr())->Resize(c.Length));
        }
        EXPECT_TRUE(Set(Env7, v, "tabStops", array));
        const ParagraphFormat& paragraph = Format(v).GetParagraphFormat();
        EXPECT_TRUE(paragraph.IsPresent(ParagraphFormat::Present_TabStops));
        // Starts at a number no case expects, so a call that leaves the count untouched fails even
        // in the empty case.
        uint32_t count = 99;
        const uint32_t* stops = paragraph.GetTabStops(&count);
        // Holds for the empty array too: a list with no stops is present and has a pointer, unlike
        // a cleared one.
        ASSERT_NE(stops, nullptr);
        EXPECT_EQ(std::vector<uint32_t>(stops, stops + count), c.Stops);
        const Value stored = Get(Env7, v, "tabStops");
        // The member holds the very array that was assigned, and its elements are rewritten in
        // place, so a script's other references see the converted numbers.
        EXPECT_EQ(stored.GetObjectPtr(), array.GetObjectPtr());
        EXPECT_EQ(Elements(Env7, array), c.Rewritten);
    }
}

TEST_F(TextFormatObjectTest, TabStopsSurviveAValueOfThatEmptiesTheArray)
{
    const Value v = NewFormat(Env7);
    const Value array = NewArray(Env7, {});
    // A raw pointer that the callback uses; the array value above keeps the object alive during
    // the conversion.
    auto* elements = static_cast<ArrayObject*>(array.GetObjectPtr());
    Object* trap = nullptr;
    const Value trapValue = NewObject(&trap);
    // Runs script code in the middle of the conversion: reading the first element as a number
    // empties the array being read.
    trap->SetMemberDirect(Env7->GetNameContext(), Str("valueOf"),
                          Fn(
                              [&](CallRecord& call)
                              {
                                  EXPECT_TRUE(elements->Resize(0));
                                  call.pResult->SetNumber(30);
                              }),
                          0);
    // The trap has to come first, so that an element is still to be read when the array shrinks.
    ASSERT_TRUE(elements->SetElement(0, trapValue));
    ASSERT_TRUE(elements->SetElement(1, Value(40.0)));
    EXPECT_TRUE(Set(Env7, v, "tabStops", array));
    uint32_t count = 0;
    const uint32_t* stops = Format(v).GetParagraphFormat().GetTabStops(&count);
    // Two stops, although the array is empty by now: the length was taken before the first element
    // was converted.
    ASSERT_EQ(count, 2u);
    // The second element was gone by the time it was read: Undefined.
    EXPECT_EQ(stops[0], 30u);
    EXPECT_EQ(stops[1], 0x80000000u);
    // Writing the numbers back must not make the array grow again after the script has emptied it.
    EXPECT_EQ(elements->GetSize(), 0u);
}

TEST_F(TextFormatObjectTest, TextFillReportsPresentFieldsAndNullsTheRest)
{
    Globals->ExtensionsSwitch = 1;
    TextFormatFields defaults;
    defaults.InitByDefaultValues();
    const Value v = NewFormat(Env7);
    // Fills the object from a native format, the reverse of the assignments tested above: the
    // members are derived from the fields.
    Format(v).SetTextFormat(Env7, defaults);
    EXPECT_EQ(Format(v).GetTextFormat(), defaults);
    // The paragraph member "align" and the member "target" stay Null, since a text fill has no
    // values for them. "kerning" gets a value even in a SWF 7 object.
    const std::pair<const char*, const char*> expected[] = {
        {"bold", "b:false"},
        {"italic", "b:false"},
        {"underline", "b:false"},
        {"size", "n:12"},
        {"font", "s:Times New Roman"},
        {"color", "n:0"},
        {"kerning", "b:false"},
        {"letterSpacing", "null"},
        {"url", "null"},
        // From the colour's presence: the default alpha byte 255.
        {"alpha", "n:100"},
        {"align", "null"},
        {"target", "null"},
    };
    for (const auto& [name, shown] : expected)
        EXPECT_EQ(Show(Env7, Get(Env7, v, name)), shown) << name;

    // The exact quotient; and a SWF 7 object still gets "letterSpacing" and "kerning".
    TextFormatFields other;
    other.SetColor(0x123456);
    other.SetAlpha(127);
    other.SetLetterSpacing(60);
    // 254 twentieths make 12.7. The member holds the float quotient widened to double, which is
    // not the double 12.7, hence the cast from 12.7f below.
    other.SetFontSize(uint16_t(254));
    other.SetUrl("", 0);
    Format(v).SetTextFormat(Env7, other);
    // The byte is not rounded back to the percentage it came from: 127 gives about 49.8, not 50.
    EXPECT_EQ(Get(Env7, v, "alpha").GetNumber(), 127 * 100.0 / 255.0);
    EXPECT_EQ(Show(Env7, Get(Env7, v, "alpha")), "n:49.803921568627452");
    EXPECT_EQ(Get(Env7, v, "size").GetNumber(), double(12.7f));
    EXPECT_EQ(Show(Env7, Get(Env7, v, "letterSpacing")), "n:3");
    EXPECT_EQ(Show(Env7, Get(Env7, v, "color")), "n:1193046");
    EXPECT_EQ(Show(Env7, Get(Env7, v, "url")), "null"); // present but empty
    // The first fill had set it to false. The second format has no bold, so the member must return
    // to Null and not keep the earlier value.
    EXPECT_EQ(Show(Env7, Get(Env7, v, "bold")), "null");

    // Alpha set alone has no colour presence: the fill reports Null.
    const Value alone = NewFormat(Env7);
    Set(Env7, alone, "alpha", Value(50.0));
    // The argument is the object's own format, so the fill has to cope with source and target
    // being the same.
    Format(alone).SetTextFormat(Env7, Format(alone).GetTextFormat());
    EXPECT_EQ(Show(Env7, Get(Env7, alone, "alpha")), "null");
    Set(Env7, alone, "color", Value(0.0));
    Format(alone).SetTextFormat(Env7, Format(alone).GetTextFormat());
    // Once the colour is present the alpha is reported, and its byte 127 has survived the fill
    // that showed it as Null.
    EXPECT_EQ(Get(Env7, alone, "alpha").GetNumber(), 127 * 100.0 / 255.0);
}

TEST_F(TextFormatObjectTest, ParagraphFillMakesTheTabStopArray)
{
    // Leading and the right margin are left unset, so the fill has to show them as Null next to
    // the fields that are set.
    ParagraphFormat p;
    p.SetAlignment(ParagraphFormat::Align_Center);
    p.SetBullet(true);
    p.SetBlockIndent(5);
    p.SetIndent(-7);
    p.SetLeftMargin(3);
    // The second stop is the largest 32-bit value; it must come back as a positive number and not
    // as -1.
    const uint32_t stops[] = {10, 4294967295u};
    p.SetTabStops(stops, 2);
    const Value v = NewFormat(Env7);
    Format(v).SetParagraphFormat(Env7, p);
    EXPECT_EQ(Format(v).GetParagraphFormat(), p);
    const std::pair<const char*, const char*> expected[] = {
        {"align", "s:center"}, {"bullet", "b:true"},  {"blockIndent", "n:5"},  {"indent", "n:-7"},
        {"leading", "null"},   {"leftMargin", "n:3"}, {"rightMargin", "null"}, {"size", "null"},
    };
    for (const auto& [name, shown] : expected)
        EXPECT_EQ(Show(Env7, Get(Env7, v, name)), shown) << name;
    const Value array = Get(Env7, v, "tabStops");
    ASSERT_EQ(array.GetObjectPtr()->GetObjectType(), ObjectType_Array);
    // The fill makes a new array, and script can use array methods on it only if it has the Array
    // prototype.
    EXPECT_EQ(array.GetObjectPtr()->GetPrototype(), Globals->GetPrototype(Builtin_Array));
    EXPECT_EQ(Elements(Env7, array), "n:10|n:4294967295");

    ParagraphFormat empty;
    // Present but empty gives an array without elements. The default format that follows has no
    // stops at all and gives Null.
    empty.SetEmptyTabStops();
    Format(v).SetParagraphFormat(Env7, empty);
    EXPECT_EQ(Elements(Env7, Get(Env7, v, "tabStops")), "");
    // Nothing is present here, so members set by the earlier fills have to be taken back to Null.
    Format(v).SetParagraphFormat(Env7, ParagraphFormat());
    EXPECT_EQ(Show(Env7, Get(Env7, v, "tabStops")), "null");
    EXPECT_EQ(Show(Env7, Get(Env7, v, "align")), "null");
}

TEST_F(TextFormatObjectTest, ClassRowMakesTextFormatsAndIgnoresArguments)
{
    // If the constructor used its arguments, 12 and "Arial" would turn up in "size" or "font",
    // which are checked below.
    Env7->Push(Value(12.0));
    Env7->Push(S("Arial"));
    Object* made = Env7->CreateObjectByName(Globals->GetGlobalObject(), Str("TextFormat"), 2, -1);
    // The call leaves its two arguments on the stack, and the caller has to take them off.
    Env7->Drop(2);
    ASSERT_NE(made, nullptr);
    Value v;
    v.SetObject(made);
    // The value keeps the object alive, so made can still be used after its own count is gone.
    made->Release();
    EXPECT_EQ(made->GetObjectType(), ObjectType_TextFormat);
    // Compared by address: the globals must hold this class row itself, not an equal one.
    EXPECT_EQ(Globals->FindClassRow(Builtin_TextFormat), &TextFormatClassRow);
    EXPECT_EQ(Show(Env7, Get(Env7, v, "font")), "null");
    EXPECT_EQ(Show(Env7, Get(Env7, v, "size")), "null");
    EXPECT_EQ(Format(v).GetTextFormat().GetPresentMask(), 0);
}

} // namespace
} // namespace LsTest::AS2
