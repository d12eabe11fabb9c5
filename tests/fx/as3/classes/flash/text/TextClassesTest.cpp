// The flash.text classes on a movie whose main timeline places two static texts: the StaticText
// objects the timeline makes, the container's text snapshot over them, and a script-made snapshot.
#include "tests/fx/as3/classes/flash/system/PlayerClassesFixture.h"

#include "fx/core/StaticTextCharacter.h"
#include "tests/fx/as3/runner/ScriptBlocks.h"
#include "tests/fx/load/FontSourceFakes.h"
#include "tests/fx/load/SwfFontWriter.h"
#include "tests/fx/load/SwfTextWriter.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace PlayerTest
{
namespace
{

// The font tag, the symbol link and the text runs must all carry this id; a run with another id
// would not find its glyphs.
constexpr uint16_t FontId = 1;

// Glyphs of font 1 (a-e), 100 twips apart, 12 pixels high.
LsTest::TextRunLayout Run(const char* text, int16_t x, int16_t y)
{
    LsTest::TextRunLayout r;
    r.FontId = FontId;
    r.X = x;
    r.Y = y;
    // A glyph is picked by its distance from 'a': 'a' is 0 and 'e' is 4. The text must keep to
    // a-e, as the font has five letters and 'f' would point past them.
    for (const char* p = text; *p; ++p)
        r.Glyphs.push_back({uint32_t(*p - 'a'), 100});
    return r;
}

// A block defining public class name extending flash.text.Font, its constructor super() only.
std::vector<uint8_t> FontSubclassBlock(const char* name)
{
    return LsTest::SubclassBlock(name, "Font", "flash.text");
}

// Main places text 10 ("abc", then "de" on a second line) at depth 1 and text 11 ("ead") at depth 2.
std::vector<uint8_t> StaticTextMovie()
{
    LsTest::SwfWriter tags;
    tags.FileAttributes(0x08);
    // Its layout data gives the lines a height, which the hit test needs.
    tags.Tag(48, LsTest::DefineFont2Body(48, FontId, LsTest::FiveLetterFont()));
    LsTest::StaticTextLayout first, second;
    // Both runs start at x 0, but the baselines lie at 100 and 400 twips. That makes "de" a second
    // line, which the tests see as a line feed between "c" and "d".
    first.Runs = {Run("abc", 0, 100), Run("de", 0, 400)};
    second.Runs = {Run("ead", 0, 100)};
    // The order of tags matters: the font comes before the texts that use it, and the texts before
    // they are placed.
    tags.Tag(11, LsTest::DefineTextBody(11, 10, first));
    tags.Tag(11, LsTest::DefineTextBody(11, 11, second));
    // LinkedFont is font 1's class; LooseFont is linked to nothing.
    LsTest::SwfWriter symbol;
    // Two links, each an id and a class name. Id 0 is the main timeline, and FontId ties
    // LinkedFont to the font above. LooseFont has no entry here.
    symbol.U16(2).U16(0).String("Main").U16(FontId).String("LinkedFont");
    tags.Tag(76, symbol.Data, true);
    // Each class travels in a tag of its own. All of them stand before ShowFrame, so they belong
    // to the first frame.
    for (const std::vector<uint8_t>& block :
         {LsTest::TimelineClassBlock("Main", {}, {}), FontSubclassBlock("LinkedFont"),
          FontSubclassBlock("LooseFont")})
    {
        LsTest::SwfWriter body;
        body.U32(0).String("").Raw(block);
        tags.Tag(82, body.Data, true);
    }
    LsTest::MatrixLayout below;
    // 2000 twips are 100 pixels, which keeps the second text well clear of the first, so the hit
    // test near the first line meets only that line's glyphs.
    below.TranslateY = 2000;
    tags.PlaceObject2(10, 1, LsTest::MatrixLayout());
    tags.PlaceObject2(11, 2, below);
    tags.ShowFrame().End();
    LsTest::MovieLayout layout;
    return LsTest::BuildMovie(layout, tags.Data);
}

class TextClassesTest : public PlayerClassesFixture
{
protected:
    std::vector<uint8_t> MovieBytes() override { return StaticTextMovie(); }
    // Every call makes a new snapshot. A test that selects and then reads must hold on to one
    // value.
    Value Snapshot() { return Get(MainTimeline(), "textSnapshot"); }
    // A plain Object with the given fields, in order.
    Value Style(std::initializer_list<std::pair<const char*, Value>> fields)
    {
        Value o = New("Object");
        for (const auto& [name, v] : fields)
            Set(o, name, v);
        return o;
    }
    // styleNames, sorted, joined by spaces.
    std::string Names(const Value& sheet)
    {
        // The names are read one by one under their index as a property name ("0", "1", and so
        // on).
        const Value names = Get(sheet, "styleNames");
        std::vector<std::string> all;
        for (int i = 0, n = int(Number(Get(names, "length"))); i < n; ++i)
            all.push_back(Text(Get(names, std::to_string(i).c_str())));
        // Sorting frees the tests from the order in which the sheet lists its names. A '.' sorts
        // before letters, so ".note" comes ahead of "h1".
        std::sort(all.begin(), all.end());
        std::string out;
        for (const std::string& name : all)
            out += (out.empty() ? "" : " ") + name;
        return out;
    }
};

TEST_F(TextClassesTest, TimelineMakesStaticTextObjects)
{
    const Value first = Call(MainTimeline(), "getChildAt", {Int(0)});
    const Value second = Call(MainTimeline(), "getChildAt", {Int(1)});
    ASSERT_NE(RuntimeOf(first), nullptr);
    EXPECT_EQ(RuntimeOf(first)->GetType(), Fx::DisplayObject::Type_StaticText);
    EXPECT_EQ(Text(CallGlobal("flash.utils", "getQualifiedClassName", {first})), "flash.text::StaticText");
    // Each text keeps its own line feeds.
    EXPECT_EQ(Text(Get(first, "text")), "abc\nde");
    EXPECT_EQ(Text(Get(second, "text")), "ead");
    EXPECT_EQ(Take(), Thrown{});
    // Only the timeline makes static text.
    (void)New("flash.text.StaticText");
    // Construction by script is refused with error 2012, although the timeline made two such
    // objects without one.
    EXPECT_EQ(Take(), (Thrown{"ArgumentError", 2012}));
}

TEST_F(TextClassesTest, ContainerSnapshotText)
{
    const Value s = Snapshot();
    ASSERT_TRUE(AS3::Classes::ObjectOf(s));
    // Five characters of the first text and three of the second. Line feeds are not counted and
    // take up no index.
    EXPECT_EQ(Number(Get(s, "charCount")), 8);
    // An end at or before the begin names the one character at the begin.
    const struct
    {
        // The characters are a0 b1 c2 d3 e4 of the first text and e5 a6 d7 of the second. {2, 4}
        // takes "c" and "d" with the feed between them, while {0, 8} has no feed where the second
        // text begins. A begin of -3 is raised to 0, an end of 100 is cut to 8, and a begin of 8
        // is past the last character and gives nothing.
        int32_t Begin, End;
        bool Feeds;
        const char* Expected;
    } cases[] = {
        {0, 8, false, "abcdeead"}, {0, 8, true, "abc\ndeead"}, {5, 5, false, "e"},    {5, 2, false, "e"},
        {2, 4, true, "c\nd"},      {-3, 2, false, "ab"},       {6, 100, false, "ad"}, {8, 8, false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text(Call(s, "getText", {Int(c.Begin), Int(c.End), Bool(c.Feeds)})), c.Expected)
            << c.Begin << ", " << c.End;
    EXPECT_EQ(Text(Call(s, "getText", {Int(0), Int(3)})), "abc"); // line feeds left out by default
    const struct
    {
        // The search includes the character at Begin and looks only forward: from 4, "e" is found
        // at 4, and from 8, "d" is not found although it stands at 3 and 7. "cd" matches at 2
        // across the line break.
        int32_t Begin;
        const char* Wanted;
        bool Case;
        int32_t Expected;
    } finds[] = {
        {0, "de", true, 3}, {4, "e", true, 4},  {5, "E", false, 5},   {5, "E", true, -1},
        {0, "cd", true, 2}, {8, "d", true, -1}, {100, "a", true, -1},
    };
    for (const auto& f : finds)
        EXPECT_EQ(Number(Call(s, "findText", {Int(f.Begin), Str(f.Wanted), Bool(f.Case)})), f.Expected)
            << f.Begin << " " << f.Wanted;
    // A new snapshot each time, over the same characters.
    EXPECT_NE(AS3::Classes::ObjectOf(Snapshot()), AS3::Classes::ObjectOf(s));
}

TEST_F(TextClassesTest, SnapshotSelection)
{
    const Value s = Snapshot();
    Call(s, "setSelected", {Int(1), Int(4), Bool(true)});
    // The end is exclusive: 1 to 4 selects the characters 1, 2 and 3.
    EXPECT_EQ(Text(Call(s, "getSelectedText")), "bcd");
    // The feed reappears between "c" and "d" when asked for, though it was never a selectable
    // character.
    EXPECT_EQ(Text(Call(s, "getSelectedText", {Bool(true)})), "bc\nd");
    EXPECT_TRUE(Call(s, "getSelected", {Int(2), Int(3)}).ToBoolean());
    EXPECT_TRUE(Call(s, "getSelected", {Int(3), Int(0)}).ToBoolean()); // one character: 3
    // An unbounded range clamps to the characters.
    Call(s, "setSelected", {Int(-5), Int(1000000000), Bool(true)});
    EXPECT_EQ(Text(Call(s, "getSelectedText")), "abcdeead");
    Call(s, "setSelected", {Int(0), Int(8), Bool(false)});
    EXPECT_EQ(Text(Call(s, "getSelectedText")), "");
    // Nothing here reads the colour back. The test only shows that the call is accepted both with
    // an argument and without one.
    Call(s, "setSelectColor", {Num(0x123456)});
    Call(s, "setSelectColor");
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextClassesTest, SnapshotRunInfoAndHitTest)
{
    const Value s = Snapshot();
    // Selects "b" alone, so that the two entries read below, for "b" and "c", must differ in their
    // selected flag.
    Call(s, "setSelected", {Int(1), Int(2), Bool(true)});
    const Value runs = Call(s, "getTextRunInfo", {Int(1), Int(3)});
    // There is one entry for each character of the range, not one for each run: "b" and "c" share
    // a run and still give two.
    ASSERT_EQ(Number(Get(runs, "length")), 2);
    const Value b = Get(runs, "0");
    // Counted within the run "abc", where "b" is the second glyph.
    EXPECT_EQ(Number(Get(b, "indexInRun")), 1);
    EXPECT_TRUE(Get(b, "selected").ToBoolean());
    EXPECT_FALSE(Get(Get(runs, "1"), "selected").ToBoolean());
    // Units differ inside one entry: the height stays in twips (240 is 12 pixels), while the
    // matrix is in pixels, where 100 twips read as 5.
    EXPECT_EQ(Number(Get(b, "height")), 240);  // twips, as the record has it
    EXPECT_EQ(Number(Get(b, "matrix_tx")), 5); // 100 twips along the line
    EXPECT_EQ(Number(Get(b, "matrix_ty")), 5); // the baseline at 100 twips
    // "c" follows two advances of 100 twips, and 200 twips are 10 pixels.
    EXPECT_EQ(Number(Get(Get(runs, "1"), "matrix_tx")), 10);
    EXPECT_LT(Number(Get(b, "corner2y")), Number(Get(b, "corner0y"))); // top above bottom
    // Corners 0 and 3 lie on the same upright side of the glyph, since the text is not turned.
    EXPECT_EQ(Number(Get(b, "corner0x")), Number(Get(b, "corner3x")));
    // On the third glyph of the first line, on its baseline; nothing far from every glyph.
    EXPECT_EQ(Number(Call(s, "hitTestTextNearPos", {Num(12.5), Num(5)})), 2);
    EXPECT_EQ(Number(Call(s, "hitTestTextNearPos", {Num(-500), Num(-500), Num(1)})), -1);
}

// A snapshot with no text behind it gives empty answers and raises no error: a count of 0, an
// empty text, -1 for a search and an array of length 0, not null.
TEST_F(TextClassesTest, ScriptMadeSnapshotIsEmpty)
{
    const Value s = New("flash.text.TextSnapshot");
    EXPECT_EQ(Number(Get(s, "charCount")), 0);
    EXPECT_EQ(Text(Call(s, "getText", {Int(0), Int(5)})), "");
    EXPECT_EQ(Number(Call(s, "findText", {Int(0), Str("a"), Bool(true)})), -1);
    EXPECT_EQ(Number(Get(Call(s, "getTextRunInfo", {Int(0), Int(5)}), "length")), 0);
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextClassesTest, EnumeratedFonts)
{
    const Value fonts = Call(ClassOf("flash.text.Font"), "enumerateFonts");
    // No font library is set on this movie, so the list holds just the font of its own tag.
    ASSERT_EQ(Number(Get(fonts, "length")), 1);
    const Value font = Get(fonts, "0");
    EXPECT_EQ(Text(Get(font, "fontName")), "Test Font");
    EXPECT_EQ(Text(Get(font, "fontStyle")), "regular");
    EXPECT_EQ(Text(Get(font, "fontType")), "embedded");
    // Every glyph present, the empty text included; one missing glyph is enough to fail.
    const struct
    {
        const char* Text;
        // The font has a-e only, so "abz" fails for its last letter, and so does a character
        // beyond 16 bits.
        bool Expected;
    } cases[] = {{"", true}, {"abcde", true}, {"abz", false}, {"\xF0\x9F\x98\x80", false}};
    for (const auto& c : cases)
        EXPECT_EQ(Call(font, "hasGlyphs", {Str(c.Text)}).ToBoolean(), c.Expected) << c.Text;
    EXPECT_EQ(Take(), Thrown{});
}

// After the movie's own fonts come the shared font library's (each font once); device fonts follow
// by name only when asked for.
TEST_F(TextClassesTest, EnumeratedFontsTakeTheLibraryAndOnRequestDeviceFonts)
{
    Lodestone::Ptr<LsTest::FakeFontLib> library;
    library.Adopt(new LsTest::FakeFontLib());
    library->Fonts.Add(LsTest::FakeFont::WithGlyphs("Shared Sans", 0));
    Lodestone::Ptr<LsTest::FakeFontProvider> devices;
    devices.Adopt(new LsTest::FakeFontProvider());
    // The one name this provider knows, and so the one device font expected in the list.
    devices->Known = "Device Serif";
    Movie->SetState(Lodestone::Fx::State_FontLib, library.GetPtr());
    Movie->SetState(Lodestone::Fx::State_FontProvider, devices.GetPtr());
    const Value font = ClassOf("flash.text.Font");
    // The plain call runs first and leaves the argument out, which shows that device fonts are off
    // by default.
    for (const bool withDevice : {false, true})
    {
        SCOPED_TRACE(withDevice);
        const Value fonts =
            withDevice ? Call(font, "enumerateFonts", {Bool(true)}) : Call(font, "enumerateFonts");
        // One font of the movie and one of the library make two; the device font, when asked for,
        // is the third and comes last.
        ASSERT_EQ(Number(Get(fonts, "length")), withDevice ? 3 : 2);
        EXPECT_EQ(Text(Get(Get(fonts, "0"), "fontName")), "Test Font");
        EXPECT_EQ(Text(Get(Get(fonts, "1"), "fontName")), "Shared Sans");
        // A font of the shared library reports itself as "embedded", just like the movie's own.
        EXPECT_EQ(Text(Get(Get(fonts, "1"), "fontType")), "embedded");
        if (!withDevice) continue;
        const Value device = Get(fonts, "2");
        EXPECT_EQ(Text(Get(device, "fontName")), "Device Serif");
        // For a device font only the name is filled in. Style and type are null, so callers cannot
        // count on text there.
        EXPECT_TRUE(Get(device, "fontStyle").IsNull());
        EXPECT_TRUE(Get(device, "fontType").IsNull());
    }
    EXPECT_EQ(devices->Created.load(), 0) << "listing device fonts makes none";
    // Both fakes are taken out of the movie before the local pointers to them end.
    Movie->SetState(Lodestone::Fx::State_FontLib, nullptr);
    Movie->SetState(Lodestone::Fx::State_FontProvider, nullptr);
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextClassesTest, DerivedFontClasses)
{
    // The constructor takes no font name: the object finds its font through the link from its
    // class to font 1.
    const Value linked = New("LinkedFont");
    EXPECT_EQ(Text(Get(linked, "fontName")), "Test Font");
    EXPECT_EQ(Text(Get(linked, "fontType")), "embedded");
    EXPECT_TRUE(Call(linked, "hasGlyphs", {Str("")}).ToBoolean());
    TakeLog();
    // Construction succeeds without a linked font. The failure shows only in the log and in a null
    // fontName.
    const Value loose = New("LooseFont");
    EXPECT_TRUE(Get(loose, "fontName").IsNull());
    EXPECT_NE(TakeLog().find("Attaching a font with class 'LooseFont' failed"), std::string::npos);
    // Registering the linked class twice lists its font once; the loose one adds nothing.
    const Value font = ClassOf("flash.text.Font");
    for (const char* name : {"LinkedFont", "LinkedFont", "LooseFont"})
        Call(font, "registerFont", {ClassOf(name)});
    EXPECT_EQ(Take(), Thrown{});
    // Three calls leave one entry: the repeat of LinkedFont is not added again, and LooseFont has
    // no font to add.
    EXPECT_EQ(Movie->RegisteredFonts.GetSize(), 1u);
    // The registered font is the movie's own font 1, so the list does not grow either.
    EXPECT_EQ(Number(Get(Call(font, "enumerateFonts"), "length")), 1);
}

TEST_F(TextClassesTest, ScriptMadeFontHasNothing)
{
    const Value font = New("flash.text.Font");
    for (const char* name : {"fontName", "fontStyle", "fontType"})
        EXPECT_TRUE(Get(font, name).IsNull()) << name;
    // Even the empty text fails when no font stands behind the object, whereas the embedded font
    // answers true for it.
    EXPECT_FALSE(Call(font, "hasGlyphs", {Str("")}).ToBoolean());
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextClassesTest, RegisterFontTakesFontClassesOnly)
{
    const Value font = ClassOf("flash.text.Font");
    // Covers a class outside flash.text, a null, and a class of the same package that does not
    // derive from Font.
    for (const Value& bad : {ClassOf("Object"), Null(), ClassOf("flash.text.TextSnapshot")})
    {
        Call(font, "registerFont", {bad});
        // The error is taken inside the loop, so each bad value must raise its own.
        EXPECT_EQ(Take(), (Thrown{"ArgumentError", 2136})) << Text(bad);
    }
    // Font itself exports nothing: registering it is quietly ignored, twice over.
    Call(font, "registerFont", {font});
    Call(font, "registerFont", {font});
    EXPECT_EQ(Take(), Thrown{});
    EXPECT_EQ(Number(Get(Call(font, "enumerateFonts"), "length")), 1);
}

TEST_F(TextClassesTest, StyleSheetEntries)
{
    const Value sheet = New("flash.text.StyleSheet");
    Call(sheet, "parseCSS",
         {Str(".note { color: #ff0000; } p { font-size: 14px; } h1 { font-weight: bold; }")});
    EXPECT_EQ(Names(sheet), ".note h1 p");
    // The colour does not come back as written: the lower-case "#ff0000" is returned in upper
    // case.
    EXPECT_EQ(Text(Get(Call(sheet, "getStyle", {Str(".note")}), "color")), "#FF0000");
    // A class selector goes by its '.'; the bare name is a tag that was never defined.
    EXPECT_TRUE(Call(sheet, "getStyle", {Str("note")}).IsNull());
    EXPECT_TRUE(Call(sheet, "getStyle", {Str("never")}).IsNull());
    // A null style removes the entry, and its name goes from styleNames with it.
    Call(sheet, "setStyle", {Str(".note"), Null()});
    EXPECT_EQ(Names(sheet), "h1 p");
    // A string style and an empty name change nothing.
    Call(sheet, "setStyle", {Str("p"), Str("color: red")});
    Call(sheet, "setStyle", {Str(""), Style({{"fontSize", Num(30)}})});
    EXPECT_EQ(Names(sheet), "h1 p");
    // The size is still the 14 of the parsed "14px", so the string style above neither replaced
    // nor removed the entry.
    EXPECT_EQ(Number(Get(Call(sheet, "getStyle", {Str("p")}), "fontSize")), 14);
    // CSS that does not parse raises nothing.
    Call(sheet, "parseCSS", {Str("p {")});
    // Clearing empties the sheet whatever the broken text above left in it, so the test makes no
    // claim about that.
    Call(sheet, "clear");
    EXPECT_EQ(Names(sheet), "");
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextClassesTest, StyleSheetSetStyleRoundTrip)
{
    const Value sheet = New("flash.text.StyleSheet");
    Call(sheet, "setStyle",
         {Str("p"), Style({{"fontSize", Num(12)},
                           {"color", Str("#aabbcc")},
                           {"fontFamily", Str("Times New Roman")},
                           {"fontWeight", Str("bold")},
                           {"textAlign", Str("center")},
                           {"textDecoration", Str("underline")}})});
    const Value style = Call(sheet, "getStyle", {Str("p")});
    EXPECT_EQ(Number(Get(style, "fontSize")), 12);
    EXPECT_EQ(Text(Get(style, "color")), "#AABBCC");
    EXPECT_EQ(Text(Get(style, "fontFamily")), "Times New Roman"); // written quoted, read whole
    EXPECT_EQ(Text(Get(style, "fontWeight")), "bold");
    EXPECT_EQ(Text(Get(style, "textAlign")), "center");
    EXPECT_EQ(Text(Get(style, "textDecoration")), "underline");
    EXPECT_TRUE(Get(style, "fontStyle").IsUndefined()); // absent fields stay absent
    // The style object is built anew on each call, so compare its fields and not the objects.
    EXPECT_NE(AS3::Classes::ObjectOf(Call(sheet, "getStyle", {Str("p")})), AS3::Classes::ObjectOf(style));
    // Setting the selector again replaces its entry.
    Call(sheet, "setStyle", {Str("p"), Style({{"fontStyle", Str("italic")}})});
    const Value again = Call(sheet, "getStyle", {Str("p")});
    EXPECT_EQ(Text(Get(again, "fontStyle")), "italic");
    // The new style takes the place of the whole entry and is not merged into it: the fontSize of
    // 12 set earlier is gone.
    EXPECT_TRUE(Get(again, "fontSize").IsUndefined());
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextClassesTest, StyleSheetTransform)
{
    const Value sheet = New("flash.text.StyleSheet");
    // A null or a value that is not a style object gives null instead of an empty format, and no
    // error.
    EXPECT_TRUE(Call(sheet, "transform", {Null()}).IsNull());
    EXPECT_TRUE(Call(sheet, "transform", {Str("fontSize")}).IsNull());
    const Value f = Call(sheet, "transform",
                         {Style({{"fontWeight", Str("bold")},
                                 {"textDecoration", Str("underline")},
                                 {"marginLeft", Str("10")},
                                 {"fontStyle", Str("nor")},
                                 {"kerning", Str("maybe")},
                                 {"fontSize", Str(" 12.7px")},
                                 {"font-size", Num(40)}})});
    ASSERT_TRUE(AS3::Classes::ObjectOf(f));
    // The result uses the text format's own names: fontWeight "bold" turns into bold,
    // textDecoration into underline and marginLeft into leftMargin.
    EXPECT_TRUE(Get(f, "bold").ToBoolean());
    EXPECT_TRUE(Get(f, "underline").ToBoolean());
    EXPECT_EQ(Number(Get(f, "leftMargin")), 10);
    EXPECT_FALSE(Get(f, "italic").ToBoolean()); // a prefix of "normal"
    // The kind is checked as well, because a null would also convert to false and hide a missing
    // value.
    EXPECT_EQ(Get(f, "italic").GetKind(), Value::kBoolean);
    EXPECT_TRUE(Get(f, "kerning").IsNull()); // matches neither term
    // The leading space and the "px" are skipped. The number passes through single precision, so
    // it equals 12.7f and not 12.7. The 40 under "font-size" has no effect: only the fontSize
    // spelling is read here.
    EXPECT_EQ(Number(Get(f, "size")), double(12.7f));
    // Colours: the first character is skipped whatever it is; an empty text leaves the colour.
    const struct
    {
        const char* Text;
        // "FF0000" loses its first F and is read as F0000, which is 983040. Ten digits after the
        // '#' stop at 2147483647 instead of wrapping, and text without hex digits gives 0.
        double Expected;
    } colors[] = {{"#FF0000", 16711680}, {"FF0000", 983040}, {"#7FFFFFFFFF", 2147483647}, {"#xyz", 0}};
    for (const auto& c : colors)
        EXPECT_EQ(Number(Get(Call(sheet, "transform", {Style({{"color", Str(c.Text)}})}), "color")),
                  c.Expected)
            << c.Text;
    // Null means that no colour was set, which differs from the 0 that "#xyz" gives.
    EXPECT_TRUE(Get(Call(sheet, "transform", {Style({{"color", Str("")}})}), "color").IsNull());
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextClassesTest, CSMSettingsArguments)
{
    (void)New("flash.text.CSMSettings");
    // At least one argument is required; with none the call fails with error 1063.
    EXPECT_EQ(Take(), (Thrown{"ArgumentError", 1063}));
    const struct
    {
        std::vector<double> Args;
        // Cutoffs that are left out read as 0. In the last row the fourth argument is ignored
        // without an error, and the first three fill the fields in order.
        double Size, Inside, Outside;
    } cases[] = {
        {{12}, 12, 0, 0},
        {{12, -1.5}, 12, -1.5, 0},
        {{12, 0.5, 0.25}, 12, 0.5, 0.25},
        {{1, 2, 3, 4}, 1, 2, 3},
    };
    for (const auto& c : cases)
    {
        // The number of arguments changes from row to row, so the class is looked up and
        // constructed with a count and an array instead of a written-out list.
        AS3::Class* cls = Vm().GetClassTraitsByName(
            Vm().GetStringManager().CreateConstString("flash.text.CSMSettings"), *Vm().GetUserAppDomain());
        ASSERT_NE(cls, nullptr);
        std::vector<Value> argv;
        for (double d : c.Args)
            argv.push_back(Num(d));
        Value made;
        cls->Construct(made, unsigned(argv.size()), argv.data(), true);
        // Taken before the fields are read, so an error found here comes from the construction.
        EXPECT_EQ(Take(), Thrown{});
        EXPECT_EQ(Number(Get(made, "fontSize")), c.Size);
        EXPECT_EQ(Number(Get(made, "insideCutoff")), c.Inside);
        EXPECT_EQ(Number(Get(made, "outsideCutoff")), c.Outside);
    }
}

TEST_F(TextClassesTest, TextRendererOnlyReports)
{
    Call(ClassOf("flash.text.TextRenderer"), "setAdvancedAntiAliasingTable",
         {Str("Arial"), Str("normal"), Str("light"), New("Array")});
    EXPECT_EQ(Take(), Thrown{});
    // Searches for the method's name only, so the rest of the log line may change without breaking
    // the test.
    EXPECT_NE(TakeLog().find("setAdvancedAntiAliasingTable"), std::string::npos);
}

} // namespace
} // namespace PlayerTest
