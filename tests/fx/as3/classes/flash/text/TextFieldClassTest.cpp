// flash.text.TextField on real text fields: fields a script makes and a field the timeline places,
// over an embedded font whose glyphs cover the letters, digits and the space.
#include "tests/fx/as3/classes/flash/system/PlayerClassesFixture.h"

#include "fx/Movie.h"
#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/classes/flash/text/TextClasses.h"
#include "fx/as3/classes/flash/text/TextField.h"
#include "fx/as3/classes/lodestone/fx/LodestoneClasses.h"
#include "fx/core/TextField.h"
#include "fx/load/States.h"
#include "tests/fx/as3/runner/ScriptBlocks.h"
#include "tests/fx/load/SwfFontWriter.h"
#include "tests/fx/load/SwfTextWriter.h"

#include <cmath>
#include <string>
#include <vector>

namespace PlayerTest
{
namespace
{

// Character ids in the movie's dictionary. The font takes 1 and the two timeline fields take 3 and
// 4 (FieldId + 1), so a new definition needs another number.
constexpr uint16_t FontId = 1;
constexpr uint16_t FieldId = 3;

// Builds the movie in the order its tags depend on each other: the font, two edit-text characters
// that name the font, the class link and bytecode, then one frame that places both fields.
std::vector<uint8_t> TextFieldMovie()
{
    LsTest::SwfWriter tags;
    tags.FileAttributes(0x08);
    LsTest::FontLayout font;
    // The layout block carries ascent, descent and advances. The line-metric and
    // character-rectangle tests need it, since they expect an ascent and a width above zero.
    font.HasLayout = true;
    font.Ascent = 800;
    font.Descent = 200;
    // The set comes to 37 characters: the space, 26 lower-case letters and 10 digits. Capitals and
    // punctuation have no glyph here, so tests that use them compare text and not positions.
    std::vector<uint16_t> codes = {' '};
    for (char c = 'a'; c <= 'z'; ++c)
        codes.push_back(uint16_t(c));
    for (char c = '0'; c <= '9'; ++c)
        codes.push_back(uint16_t(c));
    for (uint16_t code : codes)
    {
        // Codes, Glyphs and Advances are parallel arrays, so one entry goes into each per
        // character. All characters share the same box and the same advance, which makes them
        // equally wide.
        font.Codes.push_back(code);
        font.Glyphs.push_back(LsTest::GlyphBox(0, -700, 450, 700));
        font.Advances.push_back(500);
    }
    tags.Tag(48, LsTest::DefineFont2Body(48, FontId, font));
    LsTest::EditTextLayout field;
    field.FontId = FontId;
    field.UseOutlines = true;
    field.Multiline = true;
    field.InitialText = "abc";
    tags.Tag(37, LsTest::DefineEditTextBody(FieldId, field));
    // The layout is reused, so the second field differs from the first by its id and its auto-size
    // alone.
    field.AutoSize = true;
    tags.Tag(37, LsTest::DefineEditTextBody(FieldId + 1, field));
    LsTest::SwfWriter symbol;
    // One symbol entry that ties character 0, the main timeline, to the class Main.
    symbol.U16(1).U16(0).String("Main");
    tags.Tag(76, symbol.Data, true);
    // Two bytecode blocks: the class of the main timeline, and MyField, a script subclass of
    // TextField that the construction test makes by name.
    for (const std::vector<uint8_t>& block : {LsTest::TimelineClassBlock("Main", {}, {}),
                                              LsTest::SubclassBlock("MyField", "TextField", "flash.text")})
    {
        LsTest::SwfWriter body;
        // The tag's body is a 32-bit flags word, a name string and then the bytecode block.
        body.U32(0).String("").Raw(block);
        tags.Tag(82, body.Data, true);
    }
    // The plain field goes to depth 1 and the auto-sized one to depth 2, so a test finds them as
    // getChildAt(0) and getChildAt(1) of the main timeline.
    tags.PlaceObject2(FieldId, 1, LsTest::MatrixLayout());
    tags.PlaceObject2(FieldId + 1, 2, LsTest::MatrixLayout());
    tags.ShowFrame().End();
    LsTest::MovieLayout layout;
    return LsTest::BuildMovie(layout, tags.Data);
}

// Hears events: each call appends the event's type and a space.
struct EventLogRecord : AS3::Instance
{
    using Instance::Instance;
    // Grows with each event until the fixture's Heard() reads and empties it.
    std::string Heard;
};
// Reads the type through an ordinary property lookup, so it works for any Event subclass. A call
// without an event, or on an object that is not a log, records nothing.
void Hear(const AS3::ThunkInfo&, AS3::VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    auto* log = AS3::Classes::NativeOf<EventLogRecord>(self);
    auto* event = argc ? AS3::Classes::NativeOf<AS3::instance::Event>(argv[0]) : nullptr;
    if (!log || !event) return;
    Fx::ASString type = vm.GetStringManager().CreateEmptyString();
    Value t;
    (void)event->GetProperty(
        AS3::Multiname(&vm.GetPublicNamespace(),
                       Value::ConstructString(vm.GetStringManager().CreateConstString("type"))),
        t);
    if (t.ToString(type)) log->Heard += std::string(type.ToCStr()) + " ";
}
// Text events as "type=text", with "/controller/button" for the extension class.
void HearText(const AS3::ThunkInfo&, AS3::VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    auto* log = AS3::Classes::NativeOf<EventLogRecord>(self);
    // The cast drops an event that is not a TextEvent, so a "link" listener that got a plain Event
    // would show up as a missing entry in the log.
    auto* event = argc ? dynamic_cast<AS3::instance::TextEvent*>(AS3::Classes::ObjectOf(argv[0])) : nullptr;
    if (!log || !event) return;
    log->Heard += std::string(event->Type.ToCStr()) + "=" + event->Text.ToCStr();
    // A plain TextEvent logs "link=foo " and the extended one "link=foo/2/0 " for controller 2 and
    // button 0, so the log tells which class was dispatched as well as the text.
    if (auto* ex = dynamic_cast<AS3::instance::TextEventEx*>(event))
        log->Heard += "/" + std::to_string(ex->ControllerIdx) + "/" + std::to_string(ex->ButtonIdx);
    log->Heard += " ";
}
const AS3::TypeInfo* const HearArgs[] = {nullptr, nullptr};
constinit const AS3::ThunkInfo EventLogMethods[] = {
    {Hear, HearArgs, "hear", nullptr, AS3::Classes::Method(1, 1), nullptr},
    {HearText, HearArgs, "hearText", nullptr, AS3::Classes::Method(1, 1), nullptr},
};
// Declared ahead because MakeEventLog refers to the class info, and the class info's own
// initializer refers to MakeEventLog.
extern const AS3::ClassInfo EventLogInfo;
// The package "test" and the name "EventLog" are what Listen() asks for as "test.EventLog", so the
// two places have to change together.
const AS3::TypeInfo EventLogType = AS3::Classes::NativeType(0, "EventLog", "test", &AS3::Classes::ObjectType,
                                                            sizeof(EventLogRecord), {}, {}, EventLogMethods);
AS3::ClassTraits* MakeEventLog(AS3::VM& vm)
{
    return MakeStandIn<EventLogRecord>(vm, EventLogInfo);
}
const AS3::ClassInfo EventLogInfo =
    AS3::Classes::NativeInfo(EventLogType, MakeEventLog, {}, {}, EventLogMethods);
// The table SetUp registers. The null entry closes it, so further test classes go before it.
const AS3::ClassInfo* const TestClasses[] = {&EventLogInfo, nullptr};

class TextFieldClassTest : public PlayerClassesFixture
{
protected:
    std::vector<uint8_t> MovieBytes() override { return TextFieldMovie(); }
    // The base fixture is set up first, because the class table is registered with the VM it
    // provides.
    void SetUp() override
    {
        PlayerClassesFixture::SetUp();
        Vm().RegisterClassTable(TestClasses);
    }

    // A script-made field in the embedded font, with text.
    Value Field(const char* text = "", bool multiline = false)
    {
        // The order of the settings matters: a default format applies to new text, so the font and
        // size have to be in place before the text is set. Text set first would not be in "Test
        // Font" at 12.
        const Value f = New("flash.text.TextField");
        Set(f, "embedFonts", Bool(true));
        Set(f, "defaultTextFormat", New("flash.text.TextFormat", {Str("Test Font"), Num(12)}));
        Set(f, "multiline", Bool(multiline));
        Set(f, "text", Str(text));
        return f;
    }
    // The engine's field behind a script value, for state that scripts cannot read. Tests assert
    // that it is not null before they use it.
    Fx::TextField* Runtime(const Value& field) { return AS3::Classes::TextFieldOf(field); }
    // A listener object and the method closure that records into it.
    struct Listener
    {
        // Log is kept beside Method because the closure goes to the dispatcher, while the recorded
        // string is read from the object itself.
        Value Log, Method;
    };
    // Reading the method off a new log object gives a closure bound to that object, so each
    // listener records into its own string. With capture set, the listener sits in the capture
    // phase, which is how an ancestor hears an event of its child.
    Listener Listen(const Value& target, const char* type, bool capture = false, const char* method = "hear")
    {
        Listener l;
        l.Log = New("test.EventLog");
        l.Method = Get(l.Log, method);
        Call(target, "addEventListener", {Str(type), l.Method, Bool(capture)});
        return l;
    }
    // Reading empties the log, so a result covers just the events since the previous call, and
    // calling it with the result ignored works as a reset. If the value is not a log the answer is
    // "?", which fails even where "" is expected.
    std::string Heard(const Listener& l)
    {
        auto* log = AS3::Classes::NativeOf<EventLogRecord>(l.Log);
        std::string out = log ? log->Heard : "?";
        if (log) log->Heard.clear();
        return out;
    }
    // Fields that are not named stay null in the new TextFormat, and a null field leaves the
    // text's own value alone: {bold: true} over text of size 12 keeps the size.
    Value Format(std::initializer_list<std::pair<const char*, Value>> fields)
    {
        Value f = New("flash.text.TextFormat");
        for (const auto& [name, v] : fields)
            Set(f, name, v);
        return f;
    }
    std::string FieldText(const Value& f) { return Text(Get(f, "text")); }
};

TEST_F(TextFieldClassTest, ScriptMadeFieldsAre100By100AndEmpty)
{
    // Three ways to construct a field: without arguments, with two surplus arguments that have to
    // be accepted without an error, and through the script subclass.
    const struct
    {
        const char* Class;
        std::vector<Value> Args;
    } cases[] = {
        {"flash.text.TextField", {}},
        {"flash.text.TextField", {Num(1), Str("x")}},
        {"MyField", {}},
    };
    for (const auto& c : cases)
    {
        AS3::Class* cls = Vm().GetClassTraitsByName(Vm().GetStringManager().CreateConstString(c.Class),
                                                    *Vm().GetUserAppDomain());
        ASSERT_NE(cls, nullptr) << c.Class;
        Value f;
        // Constructs through the class object so that the argument count goes in exactly as the
        // case gives it. Take() right after pins any thrown error to this class.
        cls->Construct(f, unsigned(c.Args.size()), c.Args.data(), true);
        EXPECT_EQ(Take(), Thrown{}) << c.Class;
        ASSERT_NE(Runtime(f), nullptr) << c.Class;
        EXPECT_EQ(Number(Get(f, "width")), 100) << c.Class;
        EXPECT_EQ(Number(Get(f, "height")), 100) << c.Class;
        EXPECT_EQ(FieldText(f), "") << c.Class;
        EXPECT_EQ(Number(Get(f, "length")), 0) << c.Class;
        EXPECT_EQ(Text(Get(f, "type")), "dynamic") << c.Class;
        EXPECT_EQ(Text(Get(f, "autoSize")), "none") << c.Class;
        EXPECT_TRUE(Get(f, "mouseWheelEnabled").ToBoolean()) << c.Class;
        EXPECT_EQ(Number(Get(f, "textWidth")), 0) << c.Class;
        EXPECT_EQ(Number(Get(f, "selectionBeginIndex")), 0) << c.Class;
    }
}

TEST_F(TextFieldClassTest, TimelineFieldIsATextField)
{
    const Value child = Call(MainTimeline(), "getChildAt", {Int(0)});
    ASSERT_NE(Runtime(child), nullptr);
    // The qualified name shows that the timeline made a plain flash.text.TextField and not some
    // engine-side class.
    EXPECT_EQ(Text(CallGlobal("flash.utils", "getQualifiedClassName", {child})), "flash.text::TextField");
    EXPECT_EQ(FieldText(child), "abc");
    Set(child, "text", Str("de"));
    EXPECT_EQ(FieldText(child), "de");
    EXPECT_EQ(Text(Get(child, "autoSize")), "none");
    // Auto-size from the definition reads back, and "none" turns it off.
    const Value sized = Call(MainTimeline(), "getChildAt", {Int(1)});
    EXPECT_EQ(Text(Get(sized, "autoSize")), "left");
    // Changing multiline must not disturb the auto-size that came from the definition.
    Set(sized, "multiline", Bool(false));
    EXPECT_EQ(Text(Get(sized, "autoSize")), "left");
    Set(sized, "autoSize", Str("none"));
    EXPECT_EQ(Text(Get(sized, "autoSize")), "none");
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextFieldClassTest, TextAndHtml)
{
    const Value f = Field("abc");
    // Null empties the field; it does not become the text "null".
    Set(f, "text", Null());
    EXPECT_EQ(FieldText(f), "");
    // The tags turn into formats and leave the text: "<b>x</b>y" is stored as "xy", with character
    // 0 bold and character 1 not.
    Set(f, "htmlText", Str("<b>x</b>y"));
    EXPECT_EQ(FieldText(f), "xy");
    EXPECT_TRUE(Call(f, "getTextFormat", {Int(0)}).IsObject());
    EXPECT_TRUE(Get(Call(f, "getTextFormat", {Int(0)}), "bold").ToBoolean());
    EXPECT_FALSE(Get(Call(f, "getTextFormat", {Int(1)}), "bold").ToBoolean());
    // The engine's own HTML reads back and sets the same text again.
    const std::string html = Text(Get(f, "htmlText"));
    EXPECT_NE(html.find("<B>x</B>"), std::string::npos) << html;
    Set(f, "htmlText", Str(html.c_str()));
    EXPECT_EQ(FieldText(f), "xy");
    // Writing, parsing and writing again has to give the same string, so a script can save
    // htmlText and restore it without the markup growing or drifting.
    EXPECT_EQ(Text(Get(f, "htmlText")), html);
    // Plain text takes tags as characters.
    Set(f, "text", Str("<b>x</b>"));
    EXPECT_EQ(FieldText(f), "<b>x</b>");
    // After plain text, htmlText is still written from the document, tags escaped.
    const std::string escaped = Text(Get(f, "htmlText"));
    EXPECT_NE(escaped.find("&lt;b&gt;x&lt;/b&gt;</FONT></P>"), std::string::npos) << escaped;
    // A "<B>" here would mean that the typed tags were taken as markup, or that bold was left over
    // from the earlier HTML.
    EXPECT_EQ(escaped.find("<B>"), std::string::npos) << escaped;
    Set(f, "htmlText", Null());
    EXPECT_EQ(FieldText(f), "");
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextFieldClassTest, GetTextFormatRanges)
{
    const Value f = Field("abcdefgh");
    // Ranges take the begin and leave out the end, so this makes "efgh" bold and leaves "abcd" as
    // it was.
    Call(f, "setTextFormat", {Format({{"bold", Bool(true)}}), Int(4), Int(8)});
    // A field that differs within the range reads as null while the others keep their value: 2 to
    // 6 covers the plain "cd" and the bold "ef", so bold is null but size is still 12. An empty or
    // crossed range has no characters to ask, so size is null too; AllNull tells the two apart.
    const struct
    {
        std::vector<Value> Args;
        const char* Bold; // "true", "false" or "null"
        bool AllNull;
    } cases[] = {
        {{}, "false", false},                 // the first character only
        {{Int(5)}, "true", false},            // character 5
        {{Int(3), Int(3)}, "null", true},     // an empty range
        {{Int(4), Int(2)}, "null", true},     // crossed
        {{Int(2), Int(6)}, "null", false},    // differs inside the range
        {{Int(4), Int(8)}, "true", false},    //
        {{Int(-1), Int(-1)}, "false", false}, // the defaults given explicitly
    };
    for (const auto& c : cases)
    {
        // The number of arguments is what is being tested, so the call goes through
        // ExecuteProperty with a vector of the case's own length.
        std::vector<Value> argv = c.Args;
        Value result;
        (void)Vm().ExecuteProperty(Name("getTextFormat"), f, result, unsigned(argv.size()), argv.data());
        ASSERT_TRUE(AS3::Classes::ObjectOf(result));
        EXPECT_EQ(Text(Get(result, "bold")), c.Bold) << c.Args.size();
        if (c.AllNull)
            EXPECT_TRUE(Get(result, "size").IsNull());
        else
            EXPECT_EQ(Number(Get(result, "size")), 12);
    }
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextFieldClassTest, SetTextFormatRanges)
{
    // A single index means something else here than in getTextFormat: it runs from that character
    // to the end. With 2 on "abcdef" the characters 2 to 5 change, giving "nnyyyy", where
    // getTextFormat would look at character 2 alone. A crossed range or a null format changes
    // nothing.
    const struct
    {
        std::vector<Value> Args; // after the format
        bool NullFormat;
        const char* BigAt; // one char per character: 'y' when its size became 20
    } cases[] = {
        {{}, false, "yyyyyy"},
        {{Int(2)}, false, "nnyyyy"}, // to the end
        {{Int(1), Int(3)}, false, "nyynnn"},
        {{Int(4), Int(2)}, false, "nnnnnn"},
        {{}, true, "nnnnnn"},
    };
    for (const auto& c : cases)
    {
        const Value f = Field("abcdef");
        // The format is the first argument and the case's indices follow it, so an empty Args
        // makes the one-argument call.
        std::vector<Value> argv = {c.NullFormat ? Null() : Format({{"size", Num(20)}})};
        argv.insert(argv.end(), c.Args.begin(), c.Args.end());
        Value ignored;
        (void)Vm().ExecuteProperty(Name("setTextFormat"), f, ignored, unsigned(argv.size()), argv.data());
        std::string big;
        // Asks for one character at a time, because a query over a mixed range would answer null
        // and hide where the change begins and ends.
        for (int i = 0; i < 6; ++i)
            big += Number(Get(Call(f, "getTextFormat", {Int(i)}), "size")) == 20 ? 'y' : 'n';
        EXPECT_EQ(big, c.BigAt) << c.Args.size();
        // The default format stays.
        EXPECT_EQ(Number(Get(Get(f, "defaultTextFormat"), "size")), 12);
    }
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextFieldClassTest, AutoSizeSequence)
{
    const Value f = Field("abc");
    // The steps share one field, and their order is part of the test. An unknown word keeps the
    // present alignment, but from "none" it turns auto-size on as "left": "sideways" reads "left"
    // after "none" and "right" after "right".
    const struct
    {
        const char* Set;
        const char* Reads;
    } steps[] = {
        {"none", "none"},     {"sideways", "left"}, {"right", "right"},   {"sideways", "right"},
        {"center", "center"}, {"none", "none"},     {"sideways", "left"}, {"LEFT", "left"},
    };
    for (const auto& s : steps)
    {
        Set(f, "autoSize", Str(s.Set));
        EXPECT_EQ(Text(Get(f, "autoSize")), s.Reads) << s.Set;
    }
    // Auto-size on without wrap sizes the field to its text both ways.
    Set(f, "autoSize", Str("left"));
    Fx::TextField* field = Runtime(f);
    ASSERT_NE(field, nullptr);
    // The view's flags are checked directly, since the autoSize property gives the alignment and
    // not which directions are resized.
    EXPECT_TRUE(field->GetDocumentView()->Flags & Render::Text::DocumentView::View_AutoSizeX);
    // Wrapping needs a fixed width to break lines at, so the horizontal flag goes off while the
    // height still follows the text.
    Set(f, "wordWrap", Bool(true));
    EXPECT_FALSE(field->GetDocumentView()->Flags & Render::Text::DocumentView::View_AutoSizeX);
    EXPECT_TRUE(field->GetDocumentView()->Flags & Render::Text::DocumentView::View_AutoSizeY);
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextFieldClassTest, ChangeOnlyFromTheReplaceCalls)
{
    const Value f = Field("hello");
    // The field has to be on the display list for the event to pass through the main timeline,
    // where the second listener waits in the capture phase.
    Call(MainTimeline(), "addChild", {f});
    const Listener own = Listen(f, "change");
    const Listener ancestor = Listen(MainTimeline(), "change", true);
    Set(f, "text", Str("world"));
    Set(f, "htmlText", Str("<b>more</b>"));
    Call(f, "appendText", {Str("!")});
    // Setting text, setting htmlText and calling appendText all changed the field by now, and none
    // of them was announced.
    EXPECT_EQ(Heard(own), "");
    EXPECT_EQ(FieldText(f), "more!");
    // Replaces the first four characters of "more!" and gives "less!". This is the first edit that
    // dispatches "change", and both listeners must have it exactly once.
    Call(f, "replaceText", {Int(0), Int(4), Str("less")});
    EXPECT_EQ(Heard(own), "change ");
    EXPECT_EQ(Heard(ancestor), "change ");
    Call(f, "setSelection", {Int(0), Int(4)});
    Call(f, "replaceSelectedText", {Str("no")});
    EXPECT_EQ(Heard(own), "change ");
    EXPECT_EQ(FieldText(f), "no!");
    // The caret ends up after the inserted text: "no" went in at 0, so it stands at 2, before the
    // "!".
    EXPECT_EQ(Number(Get(f, "caretIndex")), 2);
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextFieldClassTest, ReplaceTextRanges)
{
    // An end past the text is cut to its length, so 2 to 1000 on "abcde" replaces "cde". The begin
    // is not cut: 5 equals the length and appends, while 6 and 1000 lie past it and change
    // nothing. A negative begin or a crossed range changes nothing either, and no case throws.
    const struct
    {
        int32_t Begin, End;
        const char* Text;
        const char* Expected;
    } cases[] = {
        {1, 3, "XY", "aXYde"},      {0, 0, "Z", "Zabcde"},  {2, 1000, "!", "ab!"},
        {5, 5, "f", "abcdef"},      {5, 3, "no", "abcde"},  {-1, 2, "no", "abcde"},
        {1000, 1000, "x", "abcde"}, {6, 6, "gap", "abcde"}, // past the end changes nothing
    };
    for (const auto& c : cases)
    {
        const Value f = Field("abcde");
        Call(f, "replaceText", {Int(c.Begin), Int(c.End), Str(c.Text)});
        EXPECT_EQ(FieldText(f), c.Expected) << c.Begin << ", " << c.End;
    }
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextFieldClassTest, ReplaceTextKeepsFormatsOfItsPlace)
{
    const Value f = Field("abcd");
    // Makes "ab" bold, so the "b" that is replaced next carries a format that "cd" does not have.
    Call(f, "setTextFormat", {Format({{"bold", Bool(true)}}), Int(0), Int(2)});
    Call(f, "replaceText", {Int(1), Int(2), Str("XYZ")});
    EXPECT_EQ(FieldText(f), "aXYZcd");
    // The query spans the whole of "XYZ", and a mixed range would read null, so a true answer
    // means that all three new characters took the bold of the "b" they replaced.
    EXPECT_TRUE(Get(Call(f, "getTextFormat", {Int(1), Int(4)}), "bold").ToBoolean());
    // replaceSelectedText takes the defaults (the caret's move makes its place's formats the
    // defaults first, so the underline tells them apart).
    Call(f, "setSelection", {Int(0), Int(1)});
    Set(f, "defaultTextFormat", Format({{"underline", Bool(true)}}));
    Call(f, "replaceSelectedText", {Str("Q")});
    EXPECT_TRUE(Get(Call(f, "getTextFormat", {Int(0)}), "underline").ToBoolean());
    // The text is "QXYZcd" now. Character 1 was outside the selection and must not have picked up
    // the new default.
    EXPECT_FALSE(Get(Call(f, "getTextFormat", {Int(1)}), "underline").ToBoolean());
    // appendText: the last character's formats, or the defaults on an empty field.
    Call(f, "setTextFormat", {Format({{"italic", Bool(true)}}), Int(5), Int(6)});
    Call(f, "appendText", {Str("e")});
    EXPECT_TRUE(Get(Call(f, "getTextFormat", {Int(6)}), "italic").ToBoolean());
    const Value empty = Field("");
    Call(empty, "appendText", {Str("e")});
    // With no character to copy from, the appended text has the size 12 that Field() set as the
    // default.
    EXPECT_EQ(Number(Get(Call(empty, "getTextFormat"), "size")), 12);
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextFieldClassTest, NonBmpTextThroughReplaceTextInsertsWhole)
{
    // 600 characters above U+FFFF: 1,200 units, past the local buffer.
    std::string smileys;
    // One such character is four bytes of UTF-8 and two UTF-16 units, a surrogate pair. Text cut
    // between the two halves would not read back as the same bytes.
    for (int i = 0; i < 600; ++i)
        smileys += "\xF0\x9F\x98\x80";
    const Value f = Field("ab");
    Call(f, "replaceText", {Int(1), Int(1), Str(smileys.c_str())});
    // Lengths and indices count UTF-16 units and not characters: 1 for "a", 600 times 2, and 1 for
    // "b" make 1202.
    EXPECT_EQ(Number(Get(f, "length")), 1202);
    EXPECT_EQ(FieldText(f), "a" + smileys + "b");
    // Selects everything, "a" and "b" included, so that the replacement leaves just the 600
    // characters.
    Call(f, "setSelection", {Int(0), Int(1202)});
    Call(f, "replaceSelectedText", {Str(smileys.c_str())});
    EXPECT_EQ(FieldText(f), smileys);
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextFieldClassTest, StyleSheetBlocksEditsButNotText)
{
    const Value f = Field("abc");
    // The field starts as "input" so that the next steps can show the sheet turning it to
    // "dynamic".
    Set(f, "type", Str("input"));
    const Value sheet = New("flash.text.StyleSheet");
    Call(sheet, "parseCSS", {Str("a { color: #FF0000; }")});
    Set(f, "styleSheet", sheet);
    EXPECT_EQ(AS3::Classes::ObjectOf(Get(f, "styleSheet")), AS3::Classes::ObjectOf(sheet));
    EXPECT_EQ(Text(Get(f, "type")), "dynamic");
    // While the sheet is set, a request for "input" is ignored without an error.
    Set(f, "type", Str("input"));
    EXPECT_EQ(Text(Get(f, "type")), "dynamic");
    // The edits and the new default format are dropped silently while a sheet is set: the text
    // stays "abc", the default size stays 12, and nothing is thrown. The selection is made so that
    // replaceSelectedText has a range it could have replaced.
    Call(f, "appendText", {Str("d")});
    Call(f, "replaceText", {Int(0), Int(1), Str("z")});
    Call(f, "setSelection", {Int(0), Int(3)});
    Call(f, "replaceSelectedText", {Str("q")});
    Set(f, "defaultTextFormat", Format({{"size", Num(30)}}));
    EXPECT_EQ(FieldText(f), "abc");
    EXPECT_EQ(Number(Get(Get(f, "defaultTextFormat"), "size")), 12);
    // text and htmlText still work (the sheet makes both HTML); setTextFormat too.
    Set(f, "text", Str("xyz"));
    EXPECT_EQ(FieldText(f), "xyz");
    Set(f, "htmlText", Str("<p>uv</p>"));
    EXPECT_EQ(FieldText(f), "uv");
    EXPECT_EQ(Text(Get(f, "htmlText")), "<p>uv</p>"); // with a sheet, the text as set
    Call(f, "setTextFormat", {Format({{"size", Num(20)}})});
    EXPECT_EQ(Number(Get(Call(f, "getTextFormat"), "size")), 20);
    // A field on the display list keeps its sheet to the movie's end; links take the sheet's style.
    const Value placed = Field("");
    Call(MainTimeline(), "addChild", {placed});
    Set(placed, "styleSheet", sheet);
    Set(placed, "htmlText", Str("<a href=\"event:x\">go</a>"));
    EXPECT_EQ(FieldText(placed), "go");
    // The colour comes from the sheet's rule for "a", parsed from "#FF0000" above; the HTML itself
    // names no colour.
    EXPECT_EQ(Number(Get(Call(placed, "getTextFormat", {Int(0)}), "color")), 0xFF0000);
    // Without the sheet the field stays read-only until its type says otherwise.
    Set(f, "styleSheet", Null());
    EXPECT_TRUE(Get(f, "styleSheet").IsNull());
    EXPECT_EQ(Text(Get(f, "type")), "dynamic");
    Set(f, "type", Str("input"));
    EXPECT_EQ(Text(Get(f, "type")), "input");
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextFieldClassTest, InputAndAppearanceSettings)
{
    const Value f = Field("abc");
    Set(f, "maxChars", Int(5));
    // A negative limit is ignored and the earlier 5 stays.
    Set(f, "maxChars", Int(-1));
    EXPECT_EQ(Number(Get(f, "maxChars")), 5);
    // Null means no restriction. It is the starting value, and setting it again removes "a-z".
    EXPECT_TRUE(Get(f, "restrict").IsNull());
    Set(f, "restrict", Str("a-z"));
    EXPECT_EQ(Text(Get(f, "restrict")), "a-z");
    Set(f, "restrict", Null());
    EXPECT_TRUE(Get(f, "restrict").IsNull());
    // Background: the colour holds while the background is hidden.
    Set(f, "backgroundColor", Num(0x00FF00));
    EXPECT_FALSE(Get(f, "background").ToBoolean());
    Set(f, "background", Bool(true));
    EXPECT_TRUE(Get(f, "background").ToBoolean());
    EXPECT_EQ(Number(Get(f, "backgroundColor")), 0x00FF00);
    Set(f, "background", Bool(false));
    EXPECT_FALSE(Get(f, "background").ToBoolean());
    EXPECT_EQ(Number(Get(f, "backgroundColor")), 0x00FF00);
    // Colours keep their low 24 bits: of 0xAB123456 the top byte is dropped and 0x123456 reads
    // back.
    Set(f, "borderColor", Num(double(0xAB123456u)));
    EXPECT_EQ(Number(Get(f, "borderColor")), 0x123456);
    // Flags read back as written.
    const char* const flags[] = {"border",
                                 "condenseWhite",
                                 "alwaysShowSelection",
                                 "displayAsPassword",
                                 "useRichTextClipboard",
                                 "mouseWheelEnabled",
                                 "multiline",
                                 "wordWrap",
                                 "selectable"};
    // Each flag goes on, off and on again, so both directions are seen whatever value the flag
    // started with.
    for (const char* flag : flags)
        for (bool on : {true, false, true})
        {
            Set(f, flag, Bool(on));
            EXPECT_EQ(Get(f, flag).ToBoolean(), on) << flag;
        }
    // embedFonts only flips the device-font flag.
    Fx::TextField* field = Runtime(f);
    ASSERT_NE(field, nullptr);
    // Taken before embedFonts is switched off and on, so the comparison afterwards shows whether
    // the switching disturbed the view's other state.
    const uint8_t layoutBits = field->GetDocumentView()->StateFlags;
    Set(f, "embedFonts", Bool(false));
    EXPECT_FALSE(Get(f, "embedFonts").ToBoolean());
    Set(f, "embedFonts", Bool(true));
    EXPECT_TRUE(Get(f, "embedFonts").ToBoolean());
    EXPECT_EQ(field->GetDocumentView()->StateFlags, layoutBits);
    // antiAliasType takes its two names only.
    for (const auto& [set, reads] :
         {std::pair{"advanced", "advanced"}, {"bogus", "advanced"}, {"normal", "normal"}})
    {
        Set(f, "antiAliasType", Str(set));
        EXPECT_EQ(Text(Get(f, "antiAliasType")), reads) << set;
    }
    for (const auto& [set, reads] : {std::pair{"input", "input"}, {"bogus", "input"}, {"dynamic", "dynamic"}})
    {
        Set(f, "type", Str(set));
        EXPECT_EQ(Text(Get(f, "type")), reads) << set;
    }
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextFieldClassTest, FormatsOfTheField)
{
    const Value f = Field("abc");
    // One assignment recolours the existing text and the default format, so text that is added
    // later matches.
    Set(f, "textColor", Num(0xFF0000));
    EXPECT_EQ(Number(Get(f, "textColor")), 0xFF0000);
    EXPECT_EQ(Number(Get(Call(f, "getTextFormat", {Int(2)}), "color")), 0xFF0000);
    EXPECT_EQ(Number(Get(Get(f, "defaultTextFormat"), "color")), 0xFF0000);
    // A new default applies to new text only.
    Set(f, "defaultTextFormat", Format({{"size", Num(20)}, {"letterSpacing", Num(1.5)}}));
    // The existing characters keep their size of 12 although the default is now 20.
    EXPECT_EQ(Number(Get(Call(f, "getTextFormat"), "size")), 12);
    const Value d = Get(f, "defaultTextFormat");
    EXPECT_EQ(Number(Get(d, "size")), 20);
    EXPECT_EQ(Number(Get(d, "letterSpacing")), 1.5);
    EXPECT_EQ(Text(Get(d, "font")), "Test Font"); // merged over the old default
    // Each read hands out a separate object, so two reads must not be the same one.
    EXPECT_NE(AS3::Classes::ObjectOf(Get(f, "defaultTextFormat")), AS3::Classes::ObjectOf(d));
    // Null is ignored: the default keeps the size of 20 from the previous assignment.
    Set(f, "defaultTextFormat", Null());
    EXPECT_EQ(Number(Get(Get(f, "defaultTextFormat"), "size")), 20);
    // Read back through the field: the converted values.
    Call(f, "setTextFormat", {Format({{"size", Num(12.7)}, {"tabStops", New("Array")}})});
    // Fractions are cut and not rounded: 20.9 comes back as 20, just as the size 12.7 set above
    // comes back as 12.
    const Value stops = New("Array");
    Set(stops, "0", Num(10));
    Set(stops, "1", Num(20.9));
    Call(f, "setTextFormat", {Format({{"tabStops", stops}})});
    const Value back = Call(f, "getTextFormat");
    EXPECT_EQ(Number(Get(back, "size")), 12);
    EXPECT_EQ(Text(Get(back, "tabStops")), "10,20");
    EXPECT_TRUE(Get(back, "target").IsNull());
    // An empty Array removes them.
    Call(f, "setTextFormat", {Format({{"tabStops", New("Array")}})});
    const Value cleared = Get(Call(f, "getTextFormat"), "tabStops");
    // Both a null and an empty Array count as having no tab stops.
    EXPECT_TRUE(cleared.IsNull() || Number(Get(cleared, "length")) == 0);
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextFieldClassTest, ScrollNumbering)
{
    // Lines are numbered from 1. Three lines of size 12 fit in the field's 100 pixels, so there is
    // nowhere to scroll (maxScrollV is 1) and the last visible line is 3.
    const Value few = Field("a\nb\nc", true);
    EXPECT_EQ(Number(Get(few, "numLines")), 3);
    EXPECT_EQ(Number(Get(few, "scrollV")), 1);
    EXPECT_EQ(Number(Get(few, "maxScrollV")), 1);
    EXPECT_EQ(Number(Get(few, "bottomScrollV")), 3);

    std::string lines;
    // Newlines go between the lines and not after the last one, so there is no empty line at the
    // end to shift the numbers.
    for (int i = 0; i < 40; ++i)
        lines += std::string(lines.empty() ? "" : "\n") + "line";
    const Value many = Field(lines.c_str(), true);
    const double max = Number(Get(many, "maxScrollV"));
    ASSERT_GT(max, 1);
    const Listener scroll = Listen(many, "scroll");
    // Values are clamped to 1 and maxScrollV, and "scroll" is heard only when the position
    // changes: 3 after 1 reports it, a second 3 does not. 0 becomes 1 where the field already is,
    // so it stays silent, while -5 at the end comes down from the maximum and is heard.
    const struct
    {
        int32_t Set;
        double Reads;
        const char* Heard;
    } steps[] = {
        {0, 1, ""}, {1, 1, ""}, {3, 3, "scroll "}, {3, 3, ""}, {1000, max, "scroll "}, {-5, 1, "scroll "},
    };
    for (const auto& s : steps)
    {
        Set(many, "scrollV", Int(s.Set));
        EXPECT_EQ(Number(Get(many, "scrollV")), s.Reads) << s.Set;
        EXPECT_EQ(Heard(scroll), s.Heard) << s.Set;
    }
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextFieldClassTest, HorizontalScrollClampsAndSaturates)
{
    const Value f = Field("a long line of words that is wider than the field");
    // The limit depends on the glyphs' advances, so it is read from the field and the steps are
    // built from it.
    const double max = Number(Get(f, "maxScrollH"));
    ASSERT_GT(max, 0);
    const struct
    {
        // Unlike scrollV this position starts at 0. The largest int32 would overflow if it were
        // scaled by 20 to twips in 32 bits; it has to land on the maximum and not wrap round to a
        // small or negative position.
        int32_t Set;
        double Reads;
    } steps[] = {{-5, 0}, {1, 1}, {2147483647, max}, {int32_t(max) + 1, max}, {0, 0}};
    for (const auto& s : steps)
    {
        Set(f, "scrollH", Int(s.Set));
        EXPECT_EQ(Number(Get(f, "scrollH")), s.Reads) << s.Set;
    }
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextFieldClassTest, SelectionAndCaret)
{
    const Value f = Field("0123456789");
    Set(f, "type", Str("input"));
    // The ends are put in order, but the caret stays at the second argument: 5 to 2 selects 2 to 5
    // with the caret at 2. Indices outside the text are cut to it, so -3 to 1000 becomes 0 to 10.
    const struct
    {
        int32_t Begin, End;
        double First, Last, Caret;
    } cases[] = {{5, 2, 2, 5, 2}, {-3, 1000, 0, 10, 10}, {4, 4, 4, 4, 4}};
    for (const auto& c : cases)
    {
        Call(f, "setSelection", {Int(c.Begin), Int(c.End)});
        EXPECT_EQ(Number(Get(f, "selectionBeginIndex")), c.First) << c.Begin;
        EXPECT_EQ(Number(Get(f, "selectionEndIndex")), c.Last) << c.Begin;
        EXPECT_EQ(Number(Get(f, "caretIndex")), c.Caret) << c.Begin;
    }
    // A shorter text brings the selection back within it, whichever way it comes.
    const struct
    {
        const char* Member;
        const char* Text;
    } shorter[] = {{"text", "ab"}, {"htmlText", "<b>ab</b>"}};
    for (const auto& c : shorter)
    {
        Set(f, "text", Str("0123456789"));
        Call(f, "setSelection", {Int(3), Int(8)});
        Set(f, c.Member, Str(c.Text));
        // Checks the bound and not an exact place: wherever the selection goes, it may not reach
        // past the two characters that are left.
        EXPECT_LE(Number(Get(f, "selectionEndIndex")), 2) << c.Member;
        EXPECT_LE(Number(Get(f, "selectionBeginIndex")), Number(Get(f, "selectionEndIndex"))) << c.Member;
    }
    Call(f, "setSelection", {Int(0), Int(2)});
    // Removes the last of the text, so 0 is the one index that remains.
    Call(f, "replaceText", {Int(0), Int(2), Str("")});
    EXPECT_EQ(Number(Get(f, "selectionEndIndex")), 0);
    Set(f, "type", Str("dynamic"));
    Set(f, "selectable", Bool(false));
    // A dynamic field that cannot be selected has no caret, which reads as -1.
    EXPECT_EQ(Number(Get(f, "caretIndex")), -1);
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextFieldClassTest, LineAndCharacterQueries)
{
    const Value f = Field("ab cd\nef", true);
    const double lines = Number(Get(f, "numLines"));
    ASSERT_EQ(lines, 2);
    // An index out of range answers -1. The line queries take a line number, while the paragraph
    // queries and getLineIndexOfChar take a character, so 7 falls in the second line and its
    // paragraph.
    const struct
    {
        const char* Method;
        int32_t Index;
        double Expected;
    } ints[] = {
        {"getLineLength", -1, -1},           {"getLineLength", 2, -1},          {"getLineLength", 1, 2},
        {"getLineOffset", -1, -1},           {"getLineOffset", 2, -1},          {"getLineOffset", 1, 6},
        {"getLineIndexOfChar", -1, -1},      {"getLineIndexOfChar", 7, 1},      {"getLineIndexOfChar", 2, 0},
        {"getParagraphLength", -1, -1},      {"getParagraphLength", 1, 6},      {"getParagraphLength", 7, 2},
        {"getFirstCharInParagraph", -1, -1}, {"getFirstCharInParagraph", 7, 6},
    };
    for (const auto& c : ints)
        EXPECT_EQ(Number(Call(f, c.Method, {Int(c.Index)})), c.Expected) << c.Method << "(" << c.Index << ")";
    EXPECT_EQ(Text(Call(f, "getLineText", {Int(1)})), "ef");
    EXPECT_EQ(Text(Call(f, "getLineText", {Int(2)})), "");
    EXPECT_EQ(Text(Call(f, "getLineText", {Int(-1)})), "");
    EXPECT_TRUE(Call(f, "getLineMetrics", {Int(2)}).IsNull());
    EXPECT_TRUE(Call(f, "getLineMetrics", {Int(-1)}).IsNull());
    const Value m = Call(f, "getLineMetrics", {Int(0)});
    ASSERT_TRUE(AS3::Classes::ObjectOf(m));
    EXPECT_GT(Number(Get(m, "ascent")), 0);
    EXPECT_GT(Number(Get(m, "width")), 0);
    EXPECT_NEAR(Number(Get(m, "height")),
                Number(Get(m, "ascent")) + Number(Get(m, "descent")) + Number(Get(m, "leading")), 1e-9);
    // Characters: none below 0 or at the length; rectangles start after the 2-pixel gutter.
    EXPECT_TRUE(Call(f, "getCharBoundaries", {Int(-1)}).IsNull());
    EXPECT_TRUE(Call(f, "getCharBoundaries", {Int(8)}).IsNull());
    const Value first = Call(f, "getCharBoundaries", {Int(0)});
    const Value second = Call(f, "getCharBoundaries", {Int(1)});
    ASSERT_TRUE(AS3::Classes::ObjectOf(first));
    EXPECT_EQ(Number(Get(first, "x")), 2);
    EXPECT_EQ(Number(Get(first, "y")), 2);
    // Neighbouring rectangles touch, with no gap or overlap: "b" begins where "a" ends.
    EXPECT_EQ(Number(Get(second, "x")), Number(Get(first, "x")) + Number(Get(first, "width")));
    // Halfway down the first line and one pixel into "b", so the point lies clearly inside one
    // rectangle and not on an edge.
    const double y = Number(Get(first, "y")) + Number(Get(first, "height")) / 2;
    const double x = Number(Get(second, "x")) + 1;
    EXPECT_EQ(Number(Call(f, "getCharIndexAtPoint", {Num(x), Num(y)})), 1);
    EXPECT_EQ(Number(Call(f, "getCharIndexAtPoint", {Num(x), Num(-50)})), -1);
    // The line at a point goes by y alone.
    for (double anyX : {-1000.0, 0.0, x, 5000.0})
        EXPECT_EQ(Number(Call(f, "getLineIndexAtPoint", {Num(anyX), Num(y)})), 0) << anyX;
    EXPECT_EQ(Take(), Thrown{});
}

// Every CR and every LF of plain text ends a line; the line index numLines answers -1 and the
// empty string rather than throwing, so a script that walks lines until an error never stops
// on its own.
TEST_F(TextFieldClassTest, LineQueriesOverMixedNewlines)
{
    // Offsets and Lengths have one entry per line. A line's length includes the newline that ends
    // it, so an offset plus its length is the next line's offset, and the last sum is the length
    // of the text: 23 + 0 in the first case. Keep to that when adding a case.
    const struct
    {
        const char* Text;
        bool Multiline;
        std::vector<int> Offsets, Lengths;
    } cases[] = {
        // A newline at the end leaves an empty last line.
        {"line 1\n line2\n\n line 4\n", true, {0, 7, 14, 15, 23}, {7, 7, 1, 8, 0}},
        {"line 1\n line2", false, {0, 7}, {7, 6}},
        {"\n", true, {0, 1}, {1, 0}},
        {"line", true, {0}, {4}},
        // CR LF counts as two newlines; tabs stay on their line.
        {"a\n\nb\r\rc\t\td\n\re\r\nf\r\n\rg\n\r\nh\n \n ",
         true,
         {0, 2, 3, 5, 6, 11, 12, 14, 15, 17, 18, 19, 21, 22, 23, 25, 27},
         {2, 1, 2, 1, 5, 1, 2, 1, 2, 1, 1, 2, 1, 1, 2, 2, 1}},
        {"", true, {}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Text);
        const Value f = Field(c.Text, c.Multiline);
        const int lines = int(c.Offsets.size());
        // Stops the test if the count is wrong, since the loop below uses it to index both
        // expected arrays. Empty text has no lines at all.
        ASSERT_EQ(Number(Get(f, "numLines")), lines);
        const std::string text = c.Text;
        for (int i = 0; i < lines; ++i)
        {
            EXPECT_EQ(Number(Call(f, "getLineOffset", {Int(i)})), c.Offsets[size_t(i)]) << i;
            EXPECT_EQ(Number(Call(f, "getLineLength", {Int(i)})), c.Lengths[size_t(i)]) << i;
            // The stored newline is the document's own; compare with CR read as LF.
            std::string got = Text(Call(f, "getLineText", {Int(i)}));
            // The case texts are ASCII, so the field's character indices can be used as byte
            // offsets here.
            std::string want = text.substr(size_t(c.Offsets[size_t(i)]), size_t(c.Lengths[size_t(i)]));
            for (std::string* s : {&got, &want})
                for (char& ch : *s)
                    if (ch == '\r') ch = '\n';
            EXPECT_EQ(got, want) << i;
        }
        // One below the range, the first two above it and two very large indices. For the empty
        // text "lines" is 0, so there even index 0 counts as out of range.
        for (int i : {-1, lines, lines + 1, 1 << 20, INT32_MAX})
        {
            EXPECT_EQ(Number(Call(f, "getLineOffset", {Int(i)})), -1) << i;
            EXPECT_EQ(Number(Call(f, "getLineLength", {Int(i)})), -1) << i;
            EXPECT_EQ(Text(Call(f, "getLineText", {Int(i)})), "") << i;
            EXPECT_TRUE(Call(f, "getLineMetrics", {Int(i)}).IsNull()) << i;
        }
    }
    EXPECT_EQ(Take(), Thrown{});
}

// The host's side of URL links: it notes each URL followed by a space, so a case can tell no
// navigation, one, or more than one.
class Navigator final : public Fx::UrlNavigator
{
public:
    void NavigateToUrl(const String& url) override { Opened += std::string(url.ToCStr()) + " "; }
    std::string Opened;
};

// Clicks through the movie's input queue on an HTML field's links: an "event:" link reaches the
// field's "link" listeners, another URL the host's navigator.
TEST_F(TextFieldClassTest, LinkClicksReachScriptsOrTheNavigator)
{
    // Window pixels are stage twips.
    Fx::Viewport viewport;
    // At 20 twips to a pixel this is a stage of 550 by 400 pixels. With the window the same size
    // in twips, at() can pass stage twips straight on as mouse positions.
    viewport.BufferWidth = viewport.Width = 11000;
    viewport.BufferHeight = viewport.Height = 8000;
    Movie->SetViewport(viewport);
    Fx::HostEvent focus;
    focus.Type = Fx::HostEvent::SetFocus;
    Movie->HandleEvent(focus);
    // The cases send mouse indices 0, 1 and 2, so three cursors are needed.
    Movie->SetMouseCursorCount(3);
    Lodestone::Ptr<Navigator> navigator;
    navigator.Adopt(new Navigator);
    Movie->SetState(Fx::State_UrlNavigator, navigator.GetPtr());

    const Value f = Field();
    Set(f, "x", Num(100));
    Set(f, "y", Num(50));
    // The stored text is "ab cd ef": the tags are gone, and the character indices in the cases
    // count this text.
    Set(f, "htmlText", Str("<a href=\"event:foo\">ab</a> <a href=\"http://example.invalid/x\">cd</a> ef"));
    Call(MainTimeline(), "addChild", {f});
    const Listener links = Listen(f, "link", false, "hearText");
    // One log listens for all three mouse events, so its string also shows their order.
    Listener mouse = Listen(f, "mouseDown");
    for (const char* type : {"mouseUp", "click"})
        Call(f, "addEventListener", {Str(type), mouse.Method});
    Play(1);

    // The stage twips of character i's middle.
    auto at = [&](int32_t i)
    {
        // The rectangle is in the field's own pixels, so the field's position of 100, 50 is added
        // before scaling by 20. A character at x 2 with a width of 6 has its middle at (100 + 2 +
        // 3) * 20 = 2100 twips.
        const Value r = Call(f, "getCharBoundaries", {Int(i)});
        return std::pair{float((100 + Number(Get(r, "x")) + Number(Get(r, "width")) / 2) * 20),
                         float((50 + Number(Get(r, "y")) + Number(Get(r, "height")) / 2) * 20)};
    };
    auto input = [&](uint32_t type, int32_t character, uint32_t mouseIndex)
    {
        Fx::HostEvent e;
        e.Type = type;
        const auto [x, y] = at(character);
        e.Mouse = {x, y, 0, 0, mouseIndex};
        // The event goes into the movie's queue, and the frame played next lets the movie act on
        // it before the following event is sent.
        Movie->HandleEvent(e);
        Play(1);
    };
    // Characters: "ab" event link, 2 space, "cd" URL link, 5 space, "ef" plain. Two presses in a row
    // on one point would be the editor's double click (a word selection).
    const char* const fieldEvents = "mouseDown mouseUp click ";
    // Press and Release are character indices. Successive cases press different characters, which
    // keeps two presses from pairing up as a double click; mind this when adding or reordering
    // cases.
    const struct
    {
        const char* Name;
        int32_t Press, Release;
        bool Selectable, Extensions;
        uint32_t MouseIndex;
        const char* Heard;
        const char* Opened;
        const char* Mouse; // the field's own mouse events
    } cases[] = {
        {"event link", 0, 0, true, false, 0, "link=foo ", "", fieldEvents},
        {"URL link", 3, 3, true, false, 0, "", "http://example.invalid/x ", fieldEvents},
        {"plain text", 6, 6, true, false, 0, "", "", fieldEvents},
        // Dragging selects text, even within one link: no link click.
        {"drag within the event link", 0, 1, true, false, 0, "", "", fieldEvents},
        {"selection drag onto a link", 6, 0, true, false, 0, "", "", fieldEvents},
        // Under the script rules a field that is not selectable takes the mouse all the same.
        {"event link, not selectable", 1, 1, false, false, 0, "link=foo ", "", fieldEvents},
        {"plain text, not selectable", 6, 6, false, false, 0, "", "", fieldEvents},
        // The click is the field's; the link is the one under the pointer at the release.
        {"press on one link, release on the other", 0, 4, false, false, 0, "", "http://example.invalid/x ",
         fieldEvents},
        {"event link, extensions on", 1, 1, true, true, 2, "link=foo/2/0 ", "", fieldEvents},
        {"URL link, extensions on", 4, 4, true, true, 1, "", "http://example.invalid/x ", fieldEvents},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // The switch belongs to the class and not to the field, so it is set in each case and
        // turned off again after the loop.
        Set(ClassOf("lodestone.fx.Extensions"), "enabled", Bool(c.Extensions));
        Set(f, "selectable", Bool(c.Selectable));
        // Clears the selection a drag in the previous case may have left.
        Call(f, "setSelection", {Int(0), Int(0)});
        // The field, the navigator and the listeners are shared by the cases, so what they
        // recorded is emptied before the input starts.
        navigator->Opened.clear();
        Heard(links);
        Heard(mouse);
        // The pointer is moved to the spot before each press and release, as a real mouse would
        // be. When Release differs from Press, the move between them makes the drag.
        input(Fx::HostEvent::MouseMove, c.Press, c.MouseIndex);
        input(Fx::HostEvent::MouseDown, c.Press, c.MouseIndex);
        input(Fx::HostEvent::MouseMove, c.Release, c.MouseIndex);
        input(Fx::HostEvent::MouseUp, c.Release, c.MouseIndex);
        EXPECT_EQ(Heard(links), c.Heard);
        EXPECT_EQ(navigator->Opened, c.Opened);
        EXPECT_EQ(Heard(mouse), c.Mouse);
    }

    // Out of HTML mode, a URL in the text's format is no link.
    Set(ClassOf("lodestone.fx.Extensions"), "enabled", Bool(false));
    // Setting text takes the field out of HTML mode. The url is then put on the characters through
    // a format, and the assertion makes sure it is really there, so that silence from the "link"
    // listener means something.
    Set(f, "text", Str("ab cd"));
    Call(f, "setTextFormat", {Format({{"url", Str("event:bar")}})});
    ASSERT_EQ(Text(Get(Call(f, "getTextFormat", {Int(0)}), "url")), "event:bar");
    input(Fx::HostEvent::MouseDown, 3, 0);
    input(Fx::HostEvent::MouseUp, 3, 0);
    EXPECT_EQ(Heard(links), "");
    // The click itself still reaches the field as ordinary mouse events.
    EXPECT_EQ(Heard(mouse), fieldEvents);
    Set(ClassOf("lodestone.fx.Extensions"), "enabled", Bool(false));
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(TextFieldClassTest, NotImplementedMembersReport)
{
    const Value f = Field();
    // Discards what was logged while the field was made, so the comparison below starts from an
    // empty log.
    TakeLog();
    // These members do not throw. A getter or call answers with an empty value of its type (empty
    // text, NaN, null or false), and each use writes one line to the log.
    EXPECT_EQ(Text(Get(f, "gridFitType")), "");
    Set(f, "sharpness", Num(1));
    EXPECT_TRUE(std::isnan(Number(Get(f, "thickness"))));
    EXPECT_TRUE(Call(f, "getImageReference", {Str("x")}).IsNull());
    // A static method, so it is called on the class object; its log line accordingly names
    // class_::TextField.
    EXPECT_FALSE(Call(ClassOf("flash.text.TextField"), "isFontCompatible", {Str("a"), Str("b")}).ToBoolean());
    // The lines follow the order of the uses above, and getters and setters are told apart by the
    // Get and Set endings.
    EXPECT_EQ(TakeLog(), "The method TextField::gridFitTypeGet() is not implemented\n"
                         "The method TextField::sharpnessSet() is not implemented\n"
                         "The method TextField::thicknessGet() is not implemented\n"
                         "The method TextField::getImageReference() is not implemented\n"
                         "The method class_::TextField::isFontCompatible() is not implemented\n");
    EXPECT_EQ(Take(), Thrown{});
}

} // namespace
} // namespace PlayerTest
