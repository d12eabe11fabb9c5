// Text fields made from written DefineEditText tags: document settings from the definition, text
// set plain and as HTML, the caret and selection, focus, keys and characters, formats and fonts,
// IMG tags, link zones and their styles, the image substitution tables and the binding's notices.
#include "fx/core/TextField.h"
#include "fx/as3/AvmDisplayObj.h"
#include "fx/as3/AvmTextField.h"
#include "fx/load/FontHandle.h"
#include "fx/load/FontManager.h"
#include "fx/load/ImageCreator.h"
#include "fx/load/States.h"
#include "fx/load/TextEditingStates.h"
#include "fx/text/Paragraph.h"
#include "render/Filters.h"
#include "render/image/Image.h"
#include "tests/fx/core/support/ButtonSupport.h"
#include "tests/fx/core/support/MovieFixture.h"
#include "tests/fx/core/support/PlayedMovie.h"
#include "tests/fx/load/TextMovieFixture.h"
#include "tests/render/support/SizedImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using LsTest::EditTextLayout;
using Render::Text::DocumentView;
using Render::Text::TextEditor;

namespace
{

using LsTest::SizedImage;

// Notes what the field tells and answers what it asks.
class RecordingBinding final : public AS3::AvmDisplayObj,
                               public AS3::AvmTextField,
                               public AS3::AvmInteractiveObj
{
public:
    // The recorder implements all three interfaces itself, so these conversions return the same
    // object and every notice ends up in one list.
    AS3::AvmTextField* ToAvmTextField() override { return this; }
    AS3::AvmInteractiveObj* ToAvmInteractiveObj() override { return this; }
    bool IsTabEnabled() const override { return true; }
    bool IsFocusEnabled(unsigned) const override { return true; }
    void OnFocusChange(bool, InteractiveObject*, unsigned, unsigned) override {}
    uint32_t GetCursorType() const override { return 0; }
    bool CopyPhysicalProperties(const DisplayObjectBase*) override { return false; }
    void GetAbsolutePath(ASString*) const override {}
    bool OnEvent(const EventId&) override { return false; }
    void PinAS3Obj() override {}
    void UnbindFromParent() override {}
    bool OnUnloading(bool mayRemove) override { return mayRemove; }

    // Two notices tell apart how the text changed: "text" comes when new text is set with
    // notification, and an edit such as a typed character gives "text" followed by "change".
    void OnChanged() override { Notes.push_back("change"); }
    void OnScroll() override {}
    // The text is noted before the answer is given, so a refused character shows in the notes too.
    // False keeps it out of the field.
    bool OnTextInput(const ASString& text, unsigned controller) override
    {
        Notes.push_back(std::string("input ") + text.ToCStr() + " " + std::to_string(controller));
        return text.ToCStr() != RefusedText;
    }
    // Written as kind, text position and controller: "over 0 1" is controller 1 entering a link at
    // position 0.
    void OnLinkHover(unsigned kind, uint32_t position, unsigned controller) override
    {
        Notes.push_back((kind == Hover_Over ? "over " : "out ") + std::to_string(position) + " " +
                        std::to_string(controller));
    }
    bool OnLinkClick(const EventId&) override { return false; }
    bool HasStyleSheet() const override { return Sheet != nullptr; }
    Render::Text::TextStyleSheet* GetStyleSheet() const override { return Sheet; }
    void OnTextChanged() override { Notes.push_back("text"); }
    void OnKeyEvent(const EventId& event) override
    {
        Notes.push_back("key " + std::to_string(event.KeyCode));
    }
    int GetPendingTextState() const override { return Pending; }
    void SetPendingTextState(int state) override { Pending = state; }
    void OnLinkStateChanged() override { Notes.push_back("links"); }

    std::vector<std::string> Notes;
    // The default is a control character that no test types, so nothing is refused until a test
    // sets another text.
    std::string RefusedText = "\x01";
    // A plain pointer without a reference. Whoever sets it must clear it before the sheet goes.
    Render::Text::TextStyleSheet* Sheet = nullptr;
    int Pending = 0;
};

// img:// URLs by name; an unknown name gives none.
class SizedImageCreator final : public ImageCreator
{
public:
    // Counts the call before looking the name up, so failed loads are included in Loads. A size
    // without area still gives an image, which lets a test tell "made but empty" from "not made".
    Render::Image* LoadImageFile(const ImageCreateInfo&, const String& url) override
    {
        ++Loads;
        auto it = Sizes.find(url.ToCStr());
        return it == Sizes.end() ? nullptr : new SizedImage(it->second);
    }
    std::map<std::string, Render::ImageSize> Sizes;
    int Loads = 0;
};

// Fields holds one reference per field made, and Movies keeps the definitions alive beneath them.
// The single Binding is shared, so the notes of several fields in a test run together in order.
class TextFieldTest : public FakeCore::MovieFixture<>, public LsTest::TextMovies
{
protected:
    void SetUp() override
    {
        MovieFixture::SetUp();
        StartTextMovies();
        Ptr<LogState> log;
        // Gives the movie the fixture's log, from which Messages reads what the fields report.
        log.Adopt(new LogState(TheLog.GetPtr()));
        Movie->SetState(State_Log, log.GetPtr());
    }
    void TearDown() override
    {
        for (TextField* f : Fields)
        {
            // The fake binding is the test's, not the field's storage.
            f->SetBinding(nullptr);
            f->Release();
        }
        Fields.clear();
        Binding.Sheet = nullptr;
        // From here on the order counts: the fields are gone, then objects of derived fixtures,
        // then the movie with its render tree, whose layouts hold fonts, and after it the
        // definitions that own those fonts.
        ReleaseBeforeMovie();
        if (Movie) Movie->Release();
        Movie = nullptr;
        Movies.clear();
        StopTextMovies();
        MovieFixture::TearDown();
    }

    // For a derived fixture to drop what its fields used, at a point where no field is left and
    // the movie still exists.
    virtual void ReleaseBeforeMovie() {}
    // Writes a new movie with one edit text, id 10, and makes the field straight from the
    // definition without placing it on a timeline. Movies.back() is then the movie of the field
    // made last.
    TextField* Make(const EditTextLayout& layout, bool bind = true)
    {
        LsTest::SwfWriter w = WithFonts();
        w.Tag(37, LsTest::DefineEditTextBody(10, layout));
        Ptr<MovieDef> movie = Load(w);
        EXPECT_TRUE(movie);
        Movies.push_back(movie);
        EditTextDef* def = Def<EditTextDef>(movie.GetPtr(), 10);
        EXPECT_TRUE(def);
        auto* f =
            new (Movie->GetHeap()) TextField(def, movie.GetPtr(), Movie->ScriptRoot.GetPtr(), nullptr, 10);
        if (bind) f->SetBinding(&Binding);
        Fields.push_back(f);
        return f;
    }
    // The starting point of most cases: an editable, selectable field with the embedded font 1,
    // from which a test changes just what it is about.
    static EditTextLayout Plain()
    {
        EditTextLayout e;
        e.FontId = PlainFont;
        e.UseOutlines = true;
        return e;
    }
    // Taking empties the log: messages with other ids are dropped as well, and a second call sees
    // only what was logged since the first.
    std::vector<std::string> Messages(uint32_t id)
    {
        std::vector<std::string> out;
        for (const LsTest::RecordingLog::Message& m : TheLog->Take())
            if (m.Id == id) out.push_back(m.Text);
        return out;
    }
    static std::string Text(TextField* f) { return f->GetDocumentView()->GetText().ToCStr(); }

    RecordingBinding Binding;
    std::vector<TextField*> Fields;
    std::vector<Ptr<MovieDef>> Movies;
};

TEST_F(TextFieldTest, DefinitionFlagsBecomeViewAndEditorSettings)
{
    struct Case
    {
        const char* Name;
        void (*Set)(EditTextLayout&);
        bool Editor, ReadOnly, Selectable;
        uint8_t ViewBits; // of AutoSizeX, AutoSizeY, Multiline, WordWrap, Password, DeviceFont
    } cases[] = {
        {"editable", [](EditTextLayout&) {}, true, false, true, 0},
        {"read-only, not selectable", [](EditTextLayout& e) { e.ReadOnly = true, e.NoSelect = true; }, false,
         true, false, 0},
        {"read-only, selectable", [](EditTextLayout& e) { e.ReadOnly = true; }, true, true, true, 0},
        {"auto-size", [](EditTextLayout& e) { e.AutoSize = true; }, true, false, true,
         DocumentView::View_AutoSizeX | DocumentView::View_AutoSizeY},
        // Wrapped multiline text only grows downwards.
        {"auto-size wrapped multiline",
         [](EditTextLayout& e) { e.AutoSize = true, e.WordWrap = true, e.Multiline = true; }, true, false,
         true, DocumentView::View_AutoSizeY | DocumentView::View_Multiline | DocumentView::View_WordWrap},
        {"auto-size wrapped", [](EditTextLayout& e) { e.AutoSize = true, e.WordWrap = true; }, true, false,
         true, DocumentView::View_AutoSizeX | DocumentView::View_AutoSizeY | DocumentView::View_WordWrap},
        {"password", [](EditTextLayout& e) { e.Password = true; }, true, false, true,
         DocumentView::View_Password},
        {"device fonts", [](EditTextLayout& e) { e.UseOutlines = false, e.FontId.reset(); }, true, false,
         true, 0},
    };
    // A new field is made for each row, so no setting carries over from one case to the next.
    for (const Case& c : cases)
    {
        EditTextLayout e = Plain();
        e.NoSelect = false;
        c.Set(e);
        TextField* f = Make(e);
        // An editor exists if the user can edit or select. Only the field that is both read-only
        // and not selectable goes without.
        EXPECT_EQ(f->GetEditor() != nullptr, c.Editor) << c.Name;
        EXPECT_EQ(f->IsReadOnly(), c.ReadOnly) << c.Name;
        EXPECT_EQ(f->IsSelectable(), c.Selectable) << c.Name;
        // Bits outside this mask are not compared, so the device font row checks just that the
        // five others stay clear.
        const uint8_t mask = DocumentView::View_AutoSizeX | DocumentView::View_AutoSizeY |
                             DocumentView::View_Multiline | DocumentView::View_WordWrap |
                             DocumentView::View_Password;
        EXPECT_EQ(f->GetDocumentView()->Flags & mask, c.ViewBits) << c.Name;
        // The field's own flag follows the vertical bit, since that one is set in every auto-size
        // case; wrapped multiline text has no horizontal bit.
        EXPECT_EQ(f->HasTextFieldFlag(TextField::Flag_AutoSize),
                  (c.ViewBits & DocumentView::View_AutoSizeY) != 0)
            << c.Name;
        // The caret starts at 0 wherever there is an editor, also in a read-only selectable field,
        // and is -1 without one.
        EXPECT_EQ(f->GetCaretIndex(), c.Editor && !(c.ReadOnly && !c.Selectable) ? 0 : -1) << c.Name;
        const bool password = c.ViewBits & DocumentView::View_Password;
        // An input method needs a field that takes text and shows it: read-only and password
        // fields have it off by themselves, and the explicit switch below turns it off for the
        // rest.
        EXPECT_EQ(f->IsImeEnabled(), !c.ReadOnly && !password) << c.Name;
        f->SetImeDisabled(true);
        EXPECT_FALSE(f->IsImeEnabled()) << c.Name;
    }
}

TEST_F(TextFieldTest, UnderTheScriptRulesEveryFieldIsAMouseEntity)
{
    // Without them only a selectable field is; a plain one leaves the hit to a button ancestor.
    struct Case
    {
        const char* Name;
        bool NoSelect;
        uint8_t ScriptRules;
        int Answer;
    } cases[] = {
        {"selectable", false, 0, DisplayObjectBase::TopMost_Hit},
        {"selectable, script rules", false, 1, DisplayObjectBase::TopMost_Hit},
        {"not selectable", true, 0, 3},
        {"not selectable, script rules", true, 1, DisplayObjectBase::TopMost_Hit},
    };
    for (const Case& c : cases)
    {
        EditTextLayout e = Plain();
        // All rows are read-only, so that NoSelect and the script rules alone decide the answer.
        e.ReadOnly = true;
        e.NoSelect = c.NoSelect;
        TextField* f = Make(e);
        TopMostQuery q;
        q.UseScriptRules = c.ScriptRules;
        EXPECT_EQ(f->GetTopMostMouseEntity({1000, 200}, &q), c.Answer) << c.Name;
        // The query names the field only on a hit; with the answer 3 its result stays null.
        EXPECT_EQ(q.Result, c.Answer == DisplayObjectBase::TopMost_Hit ? f : nullptr) << c.Name;
    }
}

TEST_F(TextFieldTest, BorderGivesWhiteBackgroundAndBlackBorder)
{
    EditTextLayout e = Plain();
    TextField* without = Make(e);
    EXPECT_FALSE(without->HasBackground());
    EXPECT_FALSE(without->HasBorder());
    // The one border flag of the definition brings both the frame and the background, as the two
    // colours below show.
    e.Border = true;
    e.MaxLength = 5;
    TextField* f = Make(e);
    EXPECT_EQ(f->GetDocumentView()->BackgroundColor, 0xFFFFFFFFu);
    EXPECT_EQ(f->GetDocumentView()->BorderColor, 0xFF000000u);
    EXPECT_EQ(f->GetDocumentView()->MaxLength, 5u);
    // Switching the background off does not lose its colour: the getter still answers white. The
    // getters work without alpha, while the view stores it, so 0x123456 is kept as 0xFF123456.
    f->SetBackground(false);
    f->SetBorderColor(0x123456);
    EXPECT_FALSE(f->HasBackground());
    EXPECT_EQ(f->GetBackgroundColor(), 0xFFFFFFu);
    EXPECT_EQ(f->GetDocumentView()->BorderColor, 0xFF123456u);
}

TEST_F(TextFieldTest, SameTextIsSkippedUnlessAnUpdateIsForced)
{
    TextField* f = Make(Plain());
    // The third argument asks for a notice to the binding; the return value tells whether the text
    // was really set.
    EXPECT_TRUE(f->SetTextValue("abc", false, true));
    EXPECT_FALSE(f->SetTextValue("abc", false, true));
    // A colour change forces the next set.
    f->SetTextColor(0xFF0000);
    EXPECT_TRUE(f->SetTextValue("abc", false, true));
    // The forced update was used up by the set before, so the same text is skipped again.
    EXPECT_FALSE(f->SetTextValue("abc", false, false));
    EXPECT_TRUE(f->SetTextValue("abd", false, false));
    // Three sets took effect but only two asked for a notice: the last one, "abd", passed false.
    EXPECT_EQ(Binding.Notes, (std::vector<std::string>{"text", "text"}));
    EXPECT_EQ(f->GetTextColor(), 0xFF0000u);
}

TEST_F(TextFieldTest, TypedTextIsReplacedBySettingTheOldSourceAgain)
{
    for (const char* source : {"", "ab"})
    {
        TextField* f = Make(Plain());
        f->SetTextValue(source, false, false);
        f->OnFocusChange(true, nullptr, 0, MovieImpl::FocusMethod_Mouse);
        // Puts the caret in front, so the typed letter lands before the source: "ab" becomes
        // "zab".
        f->SetSelection(0, 0);
        ASSERT_TRUE(f->OnCharInput('z', 0));
        ASSERT_EQ(Text(f), std::string("z") + source);
        // The stored source still equals the argument here, although the document no longer does.
        // Comparing the sources alone would skip the set and leave the typed letter in place.
        EXPECT_TRUE(f->SetTextValue(source, false, false)) << '"' << source << '"';
        EXPECT_EQ(Text(f), source);
        EXPECT_FALSE(f->SetTextValue(source, false, false)) << "nothing typed since";
    }
}

TEST_F(TextFieldTest, WideTextConvertsOnTheStackOrThroughTheHeap)
{
    TextField* f = Make(Plain());
    // 170 units fit the stack buffer (3 x 170 + 1 = 511), 171 do not.
    for (size_t n : {size_t(0), size_t(1), size_t(170), size_t(171), size_t(5000)})
    {
        std::u16string text(n, u'\u00e9');
        f->SetText(text.c_str(), false);
        EXPECT_EQ(f->GetDocumentView()->GetDocument()->GetLength(), n) << n;
        // The buffer is sized for the worst case of three bytes per unit, but U+00E9 takes two, so
        // 170 units give a source of 340 bytes while the document counts 170 characters.
        EXPECT_EQ(f->GetSourceText().GetSize(), 2 * n) << n;
    }
    // A surrogate pair travels as one character; a lone half becomes U+FFFD.
    f->SetText(u"a\U0001F600b\xD800", false);
    // The literal is split because a hex escape runs on over following hex digits: written in one
    // piece, the letter b would become part of the escape before it.
    EXPECT_EQ(std::string(f->GetSourceText().ToCStr()), "a\xF0\x9F\x98\x80"
                                                        "b\xEF\xBF\xBD");
    EXPECT_FALSE(f->HasTextFieldFlag(TextField::Flag_Html));
    f->SetText(u"<b>x</b>", true);
    EXPECT_TRUE(f->HasTextFieldFlag(TextField::Flag_Html));
    EXPECT_EQ(Text(f), "x");
    EXPECT_EQ(std::string(f->GetText(false).ToCStr()), "x");
    // The markup is rebuilt from the document, not copied from the source: the tag went in as
    // lower case and comes out as upper case, with more around it, so only the part is searched
    // for.
    EXPECT_NE(std::string(f->GetText(true).ToCStr()).find("<B>x</B>"), std::string::npos);
}

TEST_F(TextFieldTest, SelectionIsClampedAndQueriesAreNeutralWithoutAnEditor)
{
    EditTextLayout e = Plain();
    e.ReadOnly = true, e.NoSelect = true;
    TextField* f = Make(e);
    f->SetTextValue("0123456789", false, false);
    // Without an editor the queries answer an empty selection at 0 and a caret of -1.
    EXPECT_EQ(f->GetEditor(), nullptr);
    EXPECT_EQ(f->GetBeginIndex(), 0u);
    EXPECT_EQ(f->GetEndIndex(), 0u);
    EXPECT_EQ(f->GetCaretIndex(), -1);
    struct Case
    {
        // Both ends are first clamped to 0..10 and then put in order. For 12 and -1 that gives 10
        // and 0, read back as 0 to 10; a negative end is not taken as "to the end of the text".
        int64_t Begin, End;
        uint32_t Lo, Hi;
    } cases[] = {{-5, 1000, 0, 10}, {3, 7, 3, 7}, {7, 3, 3, 7}, {12, -1, 0, 10}, {4, 4, 4, 4}};
    for (const Case& c : cases)
    {
        // Setting a selection makes the missing editor, even in a field that is read-only and not
        // selectable. The first row does so and the later rows reuse it.
        f->SetSelection(c.Begin, c.End);
        ASSERT_NE(f->GetEditor(), nullptr);
        EXPECT_EQ(f->GetBeginIndex(), c.Lo) << c.Begin << " " << c.End;
        EXPECT_EQ(f->GetEndIndex(), c.Hi) << c.Begin << " " << c.End;
    }
}

TEST_F(TextFieldTest, KeyboardFocusSelectsAllAndAClickDoesNot)
{
    struct Case
    {
        unsigned Method;
        bool NoSelectAll;
        uint32_t End;
    } cases[] = {
        {MovieImpl::FocusMethod_Keyboard, false, 5},
        {MovieImpl::FocusMethod_Mouse, false, 0},
        {MovieImpl::FocusMethod_Keyboard, true, 0},
    };
    for (const Case& c : cases)
    {
        TextField* f = Make(Plain());
        f->SetTextValue("abcde", false, false);
        // Set before the focus arrives, because the choice is made at that moment.
        f->SetTextFieldFlag(TextField::Flag_NoSelectAllOnFocus, c.NoSelectAll);
        // The field is told directly, without the movie's focus handling. All five letters are
        // selected by the keyboard unless the flag forbids it; the mouse leaves the selection
        // empty.
        f->OnFocusChange(true, nullptr, 2, c.Method);
        EXPECT_EQ(f->GetFocusedController(), 2);
        EXPECT_EQ(f->GetEndIndex(), c.End) << c.Method << c.NoSelectAll;
        f->OnFocusChange(false, nullptr, 2, c.Method);
        EXPECT_EQ(f->GetFocusedController(), -1);
        // Losing focus collapses the selection, so nothing of the keyboard's "select all" stays
        // behind.
        EXPECT_EQ(f->GetBeginIndex(), f->GetEndIndex());
    }
}

TEST_F(TextFieldTest, KeysReachTheEditorOnlyForTheFocusedController)
{
    TextField* f = Make(Plain());
    f->SetTextValue("ab", false, false);
    // Goes through the movie, since the field looks up which focus group holds it when a key
    // arrives; OnFocusChange alone would not enter it there.
    Movie->SetKeyboardFocusTo(f, 0, MovieImpl::FocusMethod_Mouse);
    ASSERT_EQ(Movie->GetFocusedCharacter(0).GetPtr(), f);
    EventId insert;
    insert.Id = TextField::Event_KeyDown;
    // The insert key toggles overwrite mode, which makes a taken key visible and a second one undo
    // the first.
    insert.KeyCode = 45;
    // Controller 1 has a focus group of its own, without focus.
    ASSERT_TRUE(Movie->SetControllerFocusGroup(1, 1));
    struct Case
    {
        uint8_t Controller;
        uint32_t Handled;
        bool Taken, Overwrite;
    } cases[] = {
        {0, 0, true, true},    // the focused controller toggles overwrite
        {0, 1, false, true},   // its group took the key already
        {1, 0, false, true},   // focused in no group of this controller
        {255, 0, true, false}, // beyond the groups' controllers: group 0, where the field has focus
    };
    // The rows share one field and build on each other: the first turns overwrite on, the next two
    // leave it on, and the last turns it off again.
    for (const Case& c : cases)
    {
        insert.ControllerIndex = c.Controller;
        // One bit per focus group. Bit 0 set beforehand means that group 0 has dealt with the key;
        // a field that takes the key sets the bit itself, so 0 becomes 1.
        uint32_t handled = c.Handled;
        EXPECT_EQ(f->OnKeyEvent(insert, &handled), c.Taken) << int(c.Controller);
        EXPECT_EQ((f->GetEditor()->Flags & TextEditor::Editor_Overwrite) != 0, c.Overwrite)
            << int(c.Controller);
        if (c.Taken)
        {
            EXPECT_EQ(handled, 1u);
        }
    }
    // Four keys were sent and the two that were taken reached the binding; a key the field turns
    // away is not reported.
    EXPECT_EQ(Binding.Notes, (std::vector<std::string>{"key 45", "key 45"}));
}

TEST_F(TextFieldTest, CharactersPassTheBindingFilter)
{
    TextField* f = Make(Plain());
    f->OnFocusChange(true, nullptr, 1, MovieImpl::FocusMethod_Mouse);
    Binding.RefusedText = "x";
    // The return value is true in all these calls, also for the refused character and the one from
    // another controller. Only the text tells whether a character was taken.
    EXPECT_TRUE(f->OnCharInput('a', 1));
    EXPECT_TRUE(f->OnCharInput('x', 1)); // refused by the filter
    EXPECT_TRUE(f->OnCharInput('b', 0)); // another controller: no effect
    EXPECT_EQ(Text(f), "a");
    // Without a binding the character is taken.
    f->SetBinding(nullptr);
    EXPECT_TRUE(f->OnCharInput('x', 1));
    EXPECT_EQ(Text(f), "ax");
    // The same binding is put back after the check without it.
    f->SetBinding(&Binding);
}

TEST_F(TextFieldTest, FontResolution)
{
    struct Case
    {
        const char* Name;
        void (*Set)(EditTextLayout&);
        const char* FontList;
        bool Handle;
        const char* Error; // 0x31000, empty for none
    } cases[] = {
        {"by id", [](EditTextLayout& e) { e.FontId = 2, e.UseOutlines = true; }, "Layout Font", true, ""},
        {"device fonts", [](EditTextLayout& e) { e.FontId = 2, e.UseOutlines = false; }, "Layout Font", false,
         ""},
        {"missing id", [](EditTextLayout& e) { e.FontId = 99, e.InitialText = "t"; }, "Times New Roman",
         false, "Resource for font id = 99 is not found in text field id = 10, def text = 't'"},
        // A class the movie does not export is left to the text engine by name, silently.
        {"unexported class", [](EditTextLayout& e) { e.FontId.reset(), e.FontClass = "MyFont"; }, "MyFont",
         false, ""},
    };
    // Each row looks at three results together: the font name in the format, whether a resolved
    // handle comes with it, and the errors logged on the way.
    for (const Case& c : cases)
    {
        EditTextLayout e;
        c.Set(e);
        TheLog->Take();
        TextField* f = Make(e);
        Ptr<Render::Text::TextFormat> text;
        text.Adopt(new Render::Text::TextFormat());
        Render::Text::ParagraphFormat paragraph;
        // Emptied a second time because making the field resolves fonts as well; what follows
        // counts the messages of GetInitialFormats alone.
        TheLog->Take();
        f->GetInitialFormats(text.GetPtr(), &paragraph);
        EXPECT_EQ(std::string(text->GetFontList().ToCStr()), c.FontList) << c.Name;
        // A handle binds the format to an embedded font. With device fonts the same id gives only
        // the name, and the text engine has to find the font by it.
        EXPECT_EQ(text->GetFontHandle() != nullptr, c.Handle) << c.Name;
        const std::vector<std::string> errors = Messages(0x31000);
        const std::vector<std::string> expected =
            *c.Error ? std::vector<std::string>{c.Error} : std::vector<std::string>{};
        EXPECT_EQ(errors, expected) << c.Name;
    }
}

// HTML text starts from the field's formats: a timeline field's definition font wins over its
// defaults, while a field made by script keeps the defaults its script set (defaultTextFormat).
TEST_F(TextFieldTest, HtmlTextStartsFromTheDefinitionOrTheScriptDefaults)
{
    for (bool script : {false, true})
    {
        SCOPED_TRACE(script ? "script field" : "timeline field");
        EditTextLayout e = Plain();
        e.FontId = LayoutFont;
        e.Html = true;
        TextField* f = Make(e);
        // Changes the definition after the field was made and before its text is set. The expected
        // font shows that the field consults the definition when the text is set, not just in its
        // constructor.
        if (script) Def<EditTextDef>(Movies.back().GetPtr(), 10)->SetDynamicFieldDefaults();
        auto* doc = f->GetDocumentView()->GetDocument();
        ASSERT_TRUE(doc);
        Ptr<Render::Text::TextFormat> defaults;
        defaults.Adopt(new Render::Text::TextFormat());
        defaults->SetFontList("Script Font");
        // Both kinds of field get the same script default, so the font found at position 0 shows
        // which of the two sources won.
        doc->SetDefaultTextFormat(defaults.GetPtr());
        f->SetTextValue("<p>ab</p>", true, false);
        Render::Text::TextFormat* at = nullptr;
        Render::Text::ParagraphFormat* paragraph = nullptr;
        // Position 0 is the first letter of the paragraph, formatted by nothing but the starting
        // format, as the markup names no font.
        ASSERT_TRUE(doc->GetTextAndParagraphFormat(0, &at, &paragraph));
        ASSERT_TRUE(at);
        EXPECT_EQ(std::string(at->GetFontList().ToCStr()), script ? "Script Font" : "Layout Font");
    }
}

TEST_F(TextFieldTest, BoldAndItalicComeFromTheFontOnlyForPlainFields)
{
    for (bool html : {false, true})
    {
        // Built by hand instead of through Make, because the movie needs a font that is itself
        // bold and italic. The field is added to Fields so that TearDown releases it.
        LsTest::FontLayout bold;
        bold.Name = "Bold Font";
        bold.Bold = true;
        bold.Italic = true;
        bold.Glyphs = {LsTest::GlyphBox(0, -700, 500, 700)};
        bold.Codes = {'a'};
        LsTest::SwfWriter w;
        w.Tag(48, LsTest::DefineFont2Body(48, 3, bold));
        EditTextLayout e;
        e.FontId = 3;
        e.Html = html;
        w.Tag(37, LsTest::DefineEditTextBody(10, e));
        Ptr<MovieDef> movie = Load(w);
        ASSERT_TRUE(movie);
        Movies.push_back(movie);
        auto* f = new (Movie->GetHeap()) TextField(Def<EditTextDef>(movie.GetPtr(), 10), movie.GetPtr(),
                                                   Movie->ScriptRoot.GetPtr(), nullptr, 10);
        Fields.push_back(f);
        Ptr<Render::Text::TextFormat> text;
        text.Adopt(new Render::Text::TextFormat());
        Render::Text::ParagraphFormat paragraph;
        f->GetInitialFormats(text.GetPtr(), &paragraph);
        EXPECT_EQ(std::string(text->GetFontList().ToCStr()), "Bold Font");
        // The font's name arrives in both cases. Its bold and italic become part of the format
        // only when the field is plain; an HTML field starts without them.
        EXPECT_EQ(text->IsBold(), !html) << html;
        EXPECT_EQ(text->IsItalic(), !html) << html;
    }
}

TEST_F(TextFieldTest, ImageTagsTakeTheirSizeAndFailuresAreReported)
{
    EditTextLayout e = Plain();
    e.Html = true;
    TextField* f = Make(e);
    Ptr<SizedImageCreator> creator;
    creator.Adopt(new SizedImageCreator);
    // One image with an area and one without; any other name makes the creator return null.
    creator->Sizes["img://a"] = {10, 4};
    creator->Sizes["img://flat"] = {10, 0};
    Movies.back()->SetState(State_ImageCreator, creator.GetPtr());
    // Two of the messages go to the process's log.
    Log::SetGlobalLog(TheLog.GetPtr());
    TheLog->Take();
    f->SetTextValue("<img src='img://a'><img src='img://a' width='30' height='8' vspace='2'>"
                    "<img src='img://flat'><img src='img://none'>",
                    true, false);
    // The images follow the document's IMG descriptors in text order.
    std::vector<Render::Text::ImageDesc*> images;
    Render::Text::StyledText* doc = f->GetDocumentView()->GetDocument();
    for (uint64_t p = 0; p < doc->GetParagraphCount(); ++p)
    {
        // Text between images is passed over: just the runs whose format carries an image
        // descriptor are collected, so the list has the order of the tags.
        const Render::Text::FormatRunArray& runs = doc->GetParagraph(p)->GetRuns();
        for (uint64_t r = 0; r < runs.GetCount(); ++r)
            if (runs[r].pFormat && runs[r].pFormat->GetImageDesc())
                images.push_back(runs[r].pFormat->GetImageDesc());
    }
    ASSERT_EQ(images.size(), 4u);
    // Own size: 10 x 4 pixels in twips; the baseline 4 pixels up.
    EXPECT_EQ(images[0]->ScreenWidth, 200.0f);
    EXPECT_EQ(images[0]->ScreenHeight, 80.0f);
    EXPECT_FLOAT_EQ(images[0]->Matrix.M[0][0], 20.0f);
    EXPECT_FLOAT_EQ(images[0]->Matrix.M[1][3], -80.0f);
    // Requested 30 x 8 pixels, with 2 pixels of vertical space under the baseline.
    EXPECT_EQ(images[1]->ScreenWidth, 600.0f);
    EXPECT_EQ(images[1]->ScreenHeight, 160.0f);
    EXPECT_FLOAT_EQ(images[1]->Matrix.M[1][1], 40.0f);
    EXPECT_FLOAT_EQ(images[1]->Matrix.M[1][3], -(4.0f + 2.0f) * 40.0f);
    // Without area, and not made: no image.
    EXPECT_EQ(images[2]->pImage.GetPtr(), nullptr);
    EXPECT_EQ(images[3]->pImage.GetPtr(), nullptr);
    EXPECT_EQ(creator->Loads, 4);
    EXPECT_EQ(Messages(0x21000),
              (std::vector<std::string>{"Image 'img://flat' wasn't created in ProcessImageTags",
                                        "Image 'img://none' wasn't created in ProcessImageTags"}));
    // The loader's own creator finds no such file.
    Movies.back()->SetState(State_ImageCreator, nullptr);
    f->SetTextValue("<img src='img://a'><img src='NotExported'>", true, false);
    EXPECT_EQ(Messages(0x21000),
              (std::vector<std::string>{
                  "Image 'img://a' wasn't created in ProcessImageTags",
                  "ProcessImageTags: can't find a resource for export name 'NotExported'\n"}));
    // The log belongs to the fixture, and the process must not keep a pointer to it past this
    // test.
    Log::SetGlobalLog(nullptr);
}

// Adds fields whose text, "aabcc", has one link at positions 0 and 1 and another at 3 and 4, with
// plain text between them at 2.
class LinkFieldTest : public TextFieldTest
{
protected:
    TextField* MakeLinks(const char* css)
    {
        Sheet.Adopt(new Render::Text::TextStyleSheet());
        EXPECT_TRUE(Sheet->ParseCSS(css, std::strlen(css)));
        // The sheet is reachable both from the binding and from the field's object, and both are
        // set before the text, since the links are collected while the text is being set.
        Binding.Sheet = Sheet.GetPtr();
        EditTextLayout e = Plain();
        e.Html = true;
        TextField* f = Make(e);
        auto* object = new TextFieldObject;
        object->StyleSheet = Sheet;
        f->SetTextFieldObject(object);
        f->SetTextValue("<a href='one'>aa</a>b<a href='two'>cc</a>", true, false);
        // Drops what the setup caused, so a test sees the notes of its own steps alone.
        Binding.Notes.clear();
        return f;
    }
    static uint32_t ColorAt(TextField* f, int64_t pos)
    {
        Render::Text::TextFormat* text = nullptr;
        Render::Text::ParagraphFormat* paragraph = nullptr;
        f->GetDocumentView()->GetDocument()->GetTextAndParagraphFormat(pos, &text, &paragraph);
        // Compares without alpha. 0xDEAD stands for "no format there" and equals none of the
        // colours the style sheets name.
        return text ? text->GetColor() & 0xFFFFFFu : 0xDEAD;
    }
    // By now the fields are released and the binding's pointer is null, so the sheet has no user
    // left in the test.
    void ReleaseBeforeMovie() override { Sheet.Clear(); }
    Ptr<Render::Text::TextStyleSheet> Sheet;
};

TEST_F(LinkFieldTest, ZonesAreCollectedPerLink)
{
    TextField* f = MakeLinks("a:hover { color: #00FF00; }");
    const TextFieldObject* o = f->GetTextFieldObject();
    ASSERT_EQ(o->Zones.GetSize(), 2u);
    EXPECT_EQ(o->Zones[0].Start, 0u);
    EXPECT_EQ(o->Zones[0].Length, 2u);
    EXPECT_EQ(o->Zones[1].Start, 3u);
    EXPECT_EQ(o->Zones[1].Length, 2u);
    // A position is looked up by containment: 1 lies in the first link (0 to 1), 4 in the second
    // (3 to 4), and 2 is the letter between them.
    EXPECT_EQ(o->FindZone(1), 0);
    EXPECT_EQ(o->FindZone(2), -1);
    EXPECT_EQ(o->FindZone(4), 1);
    // Plain text drops the zones.
    f->SetTextValue("<p>none</p>", true, false);
    EXPECT_EQ(f->GetTextFieldObject()->Zones.GetSize(), 0u);
}

TEST_F(LinkFieldTest, HoverStaysUntilEveryControllerLeft)
{
    TextField* f = MakeLinks("a:hover { color: #00FF00; } a:active { color: #0000FF; }");
    const uint32_t normal = ColorAt(f, 0);
    // Within the first link; the second link, checked at position 3, must keep its normal colour
    // through all steps.
    const uint64_t range[2] = {0, 1};
    struct Step
    {
        unsigned Kind, Controller;
        bool WithRange;
        uint32_t Color;
    } steps[] = {
        {TextField::Link_RollOver, 0, true, 0x00FF00},
        {TextField::Link_RollOver, 1, true, 0x00FF00},
        {TextField::Link_RollOut, 0, false, 0x00FF00},
        {TextField::Link_RollOut, 1, false, normal},
        // Press after hover shows the active style; the release returns to hover.
        {TextField::Link_RollOver, 2, true, 0x00FF00},
        {TextField::Link_Press, 2, true, 0x0000FF},
        {TextField::Link_Release, 2, false, 0x00FF00},
        {TextField::Link_RollOut, 2, false, normal},
        // Controllers past the six link states change nothing.
        {TextField::Link_RollOver, 6, true, normal},
        {TextField::Link_Press, 255, true, normal},
    };
    for (const Step& s : steps)
    {
        f->ChangeUrlZoneState(s.Kind, s.Controller, s.WithRange ? range : nullptr);
        EXPECT_EQ(ColorAt(f, 0), s.Color) << s.Kind << " " << s.Controller;
        EXPECT_EQ(ColorAt(f, 3), normal);
    }
    // Entering and leaving are reported per controller, even when the colour stays. Press and
    // release report no hover, and neither do controllers 6 and 255, which have no state to
    // change.
    EXPECT_EQ(Binding.Notes, (std::vector<std::string>{"over 0 0", "over 0 1", "out 0 0", "out 0 1",
                                                       "over 0 2", "out 0 2"}));
    EXPECT_EQ(Text(f), "aabcc");
}

TEST_F(TextFieldTest, ImageSubstitutionTables)
{
    TextField* f = Make(Plain());
    // The view's table: the same one every time.
    auto* table = f->GetImageSubstitutionTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(f->GetImageSubstitutionTable(), table);
    EXPECT_EQ(table->GetSize(), 0u);
    Ptr<Render::Text::ImageDesc> images[3];
    const char16_t* keys[3] = {u":)", u":(", u";)"};
    for (int i = 0; i < 3; ++i)
    {
        images[i].Adopt(new Render::Text::ImageDesc());
        DocumentView::ImageSubstitution s;
        // Copies the two units without a terminator, so the length beside the key is what bounds
        // it.
        std::char_traits<char16_t>::copy(s.Key, keys[i], 2);
        s.KeyLength = 2;
        s.pImage = images[i];
        ASSERT_TRUE(f->GetDocumentView()->AddImageSubstitution(s));
    }
    // One reference is the test's and one the table's; the local entry's own has gone with the end
    // of each pass.
    for (auto& image : images)
        EXPECT_EQ(image->GetRefCount(), 2);
    EXPECT_EQ(table->GetSize(), 3u);
    // Must release what the entries hold, not just empty the list: the counts fall from 2 back to
    // 1.
    f->ClearImageSubstitutionTable();
    EXPECT_EQ(f->GetImageSubstitutionTable()->GetSize(), 0u);
    for (auto& image : images)
        EXPECT_EQ(image->GetRefCount(), 1);

    // The field's own map: exact keys, replaced entries released.
    f->AddImageSubstitution(String("Smile"), images[0].GetPtr());
    f->AddImageSubstitution(String("Smile"), images[1].GetPtr());
    EXPECT_EQ(images[0]->GetRefCount(), 1);
    EXPECT_EQ(f->FindImageSubstitution(String("Smile")), images[1].GetPtr());
    EXPECT_EQ(f->FindImageSubstitution(String("smile")), nullptr);
    f->RemoveImageSubstitution(String("Smile"));
    EXPECT_EQ(images[1]->GetRefCount(), 1);
    f->AddImageSubstitution(String("x"), images[2].GetPtr());
    // Clearing releases the held images just as removing a single key does.
    f->ClearImageSubstitutions();
    EXPECT_EQ(images[2]->GetRefCount(), 1);
}

TEST_F(TextFieldTest, ReplaceAndInsertNotifyTheBinding)
{
    TextField* f = Make(Plain());
    f->SetTextValue("abcdef", false, false);
    // The end is exclusive: 1 to 3 covers "bc", so three new letters make the text one longer,
    // "aXYZdef", 7 characters.
    f->ReplaceText(1, 3, u"XYZ", 3);
    EXPECT_EQ(Text(f), "aXYZdef");
    f->SetSelection(0, 7);
    // Replaces the selection, here the whole text, and leaves the caret behind what was inserted.
    EXPECT_TRUE(f->InsertTextAtCaret(u"q"));
    EXPECT_EQ(Text(f), "q");
    EXPECT_EQ(f->GetCaretIndex(), 1);
    // Two pairs, one from ReplaceText and one from InsertTextAtCaret. SetTextValue above was
    // called without asking for a notice and adds nothing.
    EXPECT_EQ(Binding.Notes, (std::vector<std::string>{"text", "change", "text", "change"}));
    // A reversed selection replaced by a shorter text leaves no index past the end.
    f->SetTextValue("abcdef", false, false);
    // The anchor is at 6 and the caret at 0. After "xy" replaces the six letters an anchor left at
    // 6 would lie outside the text; both ends must move to 2.
    f->SetSelection(6, 0);
    EXPECT_TRUE(f->InsertTextAtCaret(u"xy"));
    EXPECT_EQ(Text(f), "xy");
    EXPECT_EQ(f->GetBeginIndex(), 2u);
    EXPECT_EQ(f->GetEndIndex(), 2u);
    // So does a shorter text set over a selection.
    f->SetSelection(0, 2);
    f->SetTextValue("z", false, false);
    // The new text has one character, so the old selection end of 2 has to be pulled in.
    EXPECT_LE(f->GetEndIndex(), 1u);
    // A wheel scrolls only while enabled.
    EXPECT_TRUE(f->OnMouseWheel(3));
    f->SetTextFieldFlag(TextField::Flag_MouseWheelEnabled, false);
    EXPECT_FALSE(f->OnMouseWheel(3));
}

TEST_F(TextFieldTest, PositionComesFromTheViewRectangle)
{
    EditTextLayout e = Plain();
    // In twips, 20 to a pixel: -40 is -2 pixels and 60 is 3 pixels. With corners away from the
    // origin, the position of the field and the translation of its matrix differ.
    e.XMin = -40, e.YMin = 60, e.XMax = 2000, e.YMax = 460;
    TextField* f = Make(e);
    // Placed at the origin, the view's corner is at (-2, 3) pixels.
    EXPECT_DOUBLE_EQ(f->GetX(), -2.0);
    EXPECT_DOUBLE_EQ(f->GetY(), 3.0);
    struct Case
    {
        // The matrix takes the pixels in twips less the view's left edge: 10 pixels are 200, less
        // -40 is 240, and -7.5 gives -150 + 40 = -110. Infinity counts as 0 and gives 40.
        double Set, X, Tx; // the pixels set, GetX after it, the matrix translation in twips
    } cases[] = {
        {10, 10, 240},
        {NAN, 10, 240}, // ignored
        {INFINITY, 0, 40},
        {-7.5, -7.5, -110},
    };
    // The order of the rows matters: the one with NaN expects the position the row before it left.
    for (const Case& c : cases)
    {
        f->SetX(c.Set);
        EXPECT_DOUBLE_EQ(f->GetX(), c.X) << c.Set;
        EXPECT_FLOAT_EQ(f->GetMatrix().Tx(), float(c.Tx)) << c.Set;
    }
    // Setting x leaves y where the view's corner is.
    EXPECT_DOUBLE_EQ(f->GetY(), 3.0);
    f->SetY(5);
    // The same rule downwards: 5 pixels are 100 twips, less the top edge of 60 gives 40.
    EXPECT_DOUBLE_EQ(f->GetY(), 5.0);
    EXPECT_FLOAT_EQ(f->GetMatrix().Ty(), 40.0f);
    // Width and height keep the corner; NaN is ignored and huge values saturate.
    f->SetWidth(50);
    EXPECT_FLOAT_EQ(f->GetDocumentView()->ViewRect.x2, 960.0f);
    f->SetWidth(NAN);
    EXPECT_FLOAT_EQ(f->GetDocumentView()->ViewRect.x2, 960.0f);
    // Far beyond what a float can hold. The bottom edge must end up finite, and the top edge stays
    // at 60.
    f->SetHeight(1e300);
    EXPECT_TRUE(std::isfinite(f->GetDocumentView()->ViewRect.y2));
    EXPECT_FLOAT_EQ(f->GetDocumentView()->ViewRect.y1, 60.0f);
    // A hit inside the view rectangle, edges included.
    EXPECT_TRUE(f->PointTestLocal({-40, 60}, 0));
    EXPECT_FALSE(f->PointTestLocal({-41, 60}, 0));
    f->SetVisible(false);
    // The bit 0x02 asks for visible objects only; with no bits set a hidden field is still hit.
    EXPECT_FALSE(f->PointTestLocal({0, 100}, 0x02));
    EXPECT_TRUE(f->PointTestLocal({0, 100}, 0));
}

TEST_F(TextFieldTest, FiltersFoldIntoTheTextFilter)
{
    TextField* f = Make(Plain());
    EXPECT_EQ(f->GetFilters(), nullptr);
    Render::FilterParams blur(Render::Filter_Blur);
    // The two filters have different blurs, so a glow that overwrote the blur filter's values
    // would show up in the checks below as 100.
    blur.BlurX = 80, blur.BlurY = 40;
    Render::FilterParams glow(Render::Filter_Glow);
    glow.BlurX = glow.BlurY = 100;
    glow.Colors[0] = Render::Color(0xFF00FF00u);
    Ptr<Render::FilterSet> set;
    set.Adopt(new Render::FilterSet());
    Ptr<Render::Filter> a, b;
    a.Adopt(new Render::BlurFilter(blur));
    b.Adopt(new Render::GlowFilter(glow));
    set->AddFilter(a.GetPtr());
    set->AddFilter(b.GetPtr());
    f->SetFilters(nullptr); // changes nothing
    f->SetFilters(set.GetPtr());
    EXPECT_FLOAT_EQ(f->GetDocumentView()->Filter.BlurX, 80.0f);
    EXPECT_FLOAT_EQ(f->GetDocumentView()->Filter.BlurY, 40.0f);
    // The list that was set is handed back itself, not one rebuilt from the folded values.
    EXPECT_EQ(f->GetFilters(), set.GetPtr());

    // Without a list set, the text node's filter is read back, also once a container wraps it.
    TextField* g = Make(Plain());
    ASSERT_NE(g->GetRenderNode(), nullptr);
    // After wrapping, the field's outer node is a container, and the filter must be looked for on
    // the text node within it.
    ASSERT_NE(g->WrapRenderNodeInContainer(), nullptr);
    // Writes to the view directly, so no filter list was ever set on this field. GetFilters then
    // has to build one, with the single blur that these values describe.
    g->GetDocumentView()->Filter.BlurX = 60;
    g->GetDocumentView()->Filter.BlurY = 20;
    const Render::FilterSet* back = g->GetFilters();
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->GetFilterCount(), 1u);
    ASSERT_EQ(back->GetFilter(0)->GetFilterType(), uint32_t(Render::Filter_Blur));
    const auto* read = static_cast<const Render::BlurFilter*>(back->GetFilter(0));
    EXPECT_FLOAT_EQ(read->Params.BlurX, 60.0f);
    EXPECT_FLOAT_EQ(read->Params.BlurY, 20.0f);
}

TEST_F(TextFieldTest, BadInputs)
{
    TextField* f = Make(Plain());
    // A 10 MB text.
    std::string big(10u << 20, 'a');
    EXPECT_TRUE(f->SetTextValue(big.c_str(), false, false));
    EXPECT_EQ(f->GetDocumentView()->GetDocument()->GetLength(), big.size());
    big.clear();
    // 10,000 IMG tags whose images fail: each is reported, none crashes.
    EditTextLayout e = Plain();
    e.Html = true;
    TextField* h = Make(e);
    std::string html;
    for (int i = 0; i < 10000; ++i)
        html += "<img src='missing'>";
    TheLog->Take();
    h->SetTextValue(html.c_str(), true, false);
    // One message per tag: failures with the same source are neither merged nor cut off at some
    // limit.
    EXPECT_EQ(Messages(0x21000).size(), 10000u);
    // Mouse records of controllers past the mice do nothing.
    EventId record;
    record.Id = TextField::Record_MouseMove;
    // Checked for a move and a press, which both look up the mouse by this number.
    record.ControllerIndex = 200;
    h->OnMouseRecord(record);
    record.Id = TextField::Record_MouseDown;
    h->OnMouseRecord(record);
}

// ---- Written movies played at level 0, driven through the movie's input queue.

// A field with the recording binding in its own storage, as the script side's fields are.
class BoundField final : public TextField
{
public:
    // The base constructor runs before the binding is in place, so what happens while the field is
    // being built leaves no notes.
    BoundField(EditTextDef* def, MovieDef* movieDef, AS3::ScriptRoot* root, DisplayObjectBase* parent,
               int32_t id)
        : TextField(def, movieDef, root, parent, id)
    {
        // Constructed in the field's own bytes, so the recorder is reached through a pointer that
        // is good only as long as the field is.
        Recorder = new (Storage) RecordingBinding;
        SetBinding(Recorder);
    }
    RecordingBinding* Recorder;

private:
    // Raw bytes with the recorder's alignment; being a plain array it is left untouched by member
    // initialization.
    alignas(RecordingBinding) unsigned char Storage[sizeof(RecordingBinding)];
};

struct Scenario
{
    const char* Name;
    void (*Set)(EditTextLayout&);
    // "c": a click on the field past its text, "C": a click on its first letter, "k<code>": a key
    // pressed and released, "d<code>" and "u<code>": only pressed or released, "t<text>":
    // characters typed (the rest of the step), "w": the wheel down one line.
    std::vector<std::string> Steps;
    const char* Text;
    uint32_t Begin, End;
    int64_t Caret;
    // An empty string means that the notes are not compared for that scenario, not that there must
    // be none.
    const char* Notes; // the binding's, joined by ','
};

class TextFieldMovieTest : public LsTest::KernelFixture
{
protected:
    // The written movie with the field at depth 1, placed at (1000, 1000) twips; null when it fails.
    static BoundField* Start(FakeCore::PlayedMovie& played, const EditTextLayout& e)
    {
        Ptr<TextKeyBindings> keys;
        keys.Adopt(new TextKeyBindings());
        keys->AddDefaultBindings();
        played.Movie->SetState(State_TextKeyBindings, keys.GetPtr());
        // Set before the movie starts, because the first frame already creates the field. Edit
        // texts become BoundFields and everything else goes the usual way.
        played.Support->Factory = [](MovieImpl* movie, const CharacterCreateRecord& info,
                                     DisplayObjContainer* parent, uint32_t id,
                                     uint32_t type) -> DisplayObject*
        {
            if (info.pCharacterDef && info.pCharacterDef->GetResourceTypeCode() == EditTextDef::TypeCode)
                return new (movie->GetHeap())
                    BoundField(static_cast<EditTextDef*>(info.pCharacterDef), info.pResourceDef,
                               movie->ScriptRoot.GetPtr(), parent, int32_t(id));
            return FakeCore::CreateTimelineCharacter(movie, info, parent, id, type);
        };
        LsTest::SwfWriter tags = LsTest::TextMovies::WithFonts();
        tags.Tag(37, LsTest::DefineEditTextBody(10, e));
        LsTest::MatrixLayout m;
        m.TranslateX = 1000;
        m.TranslateY = 1000;
        tags.PlaceObject2(10, 1, m);
        tags.ShowFrame().End();
        LsTest::SwfWriter all;
        // The attributes tag comes first in the file, ahead of the fonts, the field and its
        // placement, which are written separately and appended as they are.
        all.FileAttributes(0x08).Raw(tags.Data);
        if (!played.Start(LsTest::BuildMovie(LsTest::MovieLayout(), all.Data))) return nullptr;
        // Runs the first frame, which puts the field on the display list; before that there is
        // nothing to return.
        played.Step(false);
        MovieImpl* movie = played.Movie;
        Viewport v;
        // The viewport is as large as the movie in twips, so a mouse position in an event is also
        // a stage position in twips, without scaling.
        v.BufferWidth = v.Width = LsTest::MovieLayout().XMax;
        v.BufferHeight = v.Height = LsTest::MovieLayout().YMax;
        movie->SetViewport(v);
        Sprite* root = played.Root.GetPtr();
        played.Root->Binding()->TopMost =
            [root](Render::PointF p, TopMostQuery* q, const uint8_t* mask, uint32_t count)
        { return FakeCore::FindTopMostChild(root, p, q, mask, count); };
        // Gives null if something other than a BoundField was placed, which callers treat as a
        // failed start.
        return dynamic_cast<BoundField*>(root->GetDisplayList().GetDisplayObject(0));
    }
    static EditTextLayout Layout()
    {
        EditTextLayout e;
        e.FontId = LsTest::TextMovies::PlainFont;
        e.UseOutlines = true;
        // 4000 x 1000 twips, so on the stage the field covers 1000 to 5000 across and 1000 to 2000
        // down.
        e.XMin = 0, e.XMax = 4000, e.YMin = 0, e.YMax = 1000;
        e.InitialText = "abc";
        return e;
    }
    // Plays one scenario in a movie of its own and returns the end state as one string,
    // "text|begin-end|caret|notes", so that a failure shows everything at once.
    std::string Run(const Scenario& c)
    {
        FakeCore::PlayedMovie played;
        EditTextLayout e = Layout();
        c.Set(e);
        BoundField* field = Start(played, e);
        if (!field) return "no field";
        MovieImpl* movie = played.Movie;
        // Forgets what starting the movie caused.
        field->Recorder->Notes.clear();
        for (const std::string& step : c.Steps)
        {
            HostEvent ev;
            switch (step[0])
            {
            case 'c':
            case 'C':
                for (uint32_t type : {HostEvent::MouseMove, HostEvent::MouseDown, HostEvent::MouseUp})
                {
                    ev.Type = type;
                    // Less the field's place at 1000, these are 500 and 30 twips from its left
                    // edge. An auto-size field may be too narrow for the first, so its scenario
                    // clicks on the letter.
                    ev.Mouse = {step[0] == 'c' ? 1500.0f : 1030.0f, 1100.0f, 0.0f, 0, 0};
                    movie->HandleEvent(ev);
                }
                break;
            case 'k':
            case 'd':
            case 'u':
                for (uint32_t type : {HostEvent::KeyDown, HostEvent::KeyUp})
                {
                    // A "d" step leaves out the release and a "u" step the press, so "d16" holds
                    // shift through the following steps until "u16".
                    if ((step[0] == 'd' && type == HostEvent::KeyUp) ||
                        (step[0] == 'u' && type == HostEvent::KeyDown))
                        continue;
                    ev.Type = type;
                    ev.Key = {uint32_t(std::stoul(step.substr(1))), 0, 0, 0};
                    movie->HandleEvent(ev);
                }
                break;
            case 't':
                for (char ch : step.substr(1))
                {
                    ev.Type = HostEvent::Char;
                    // Goes through an unsigned byte so that a character above 127 does not become
                    // a huge code by sign extension.
                    ev.Character = {uint32_t(uint8_t(ch)), 0};
                    movie->HandleEvent(ev);
                }
                break;
            case 'w':
                ev.Type = HostEvent::MouseWheel;
                ev.Mouse = {1500.0f, 1200.0f, -1.0f, 0, 0};
                movie->HandleEvent(ev);
                break;
            }
            // HandleEvent only queues the input; the movie acts on it in this step, before the
            // next entry is sent.
            played.Step(false);
        }
        std::string notes;
        for (const std::string& n : field->Recorder->Notes)
            if (n.rfind("key", 0) != 0) notes += (notes.empty() ? "" : ",") + n;
        const std::string text = field->GetDocumentView()->GetText().ToCStr();
        const std::string got = text + "|" + std::to_string(field->GetBeginIndex()) + "-" +
                                std::to_string(field->GetEndIndex()) + "|" +
                                std::to_string(field->GetCaretIndex()) + "|" + notes;
        // Done after the state was read, since losing focus collapses the selection, and before
        // the movie is taken down, so that it no longer has the field in focus.
        movie->SetKeyboardFocusTo(nullptr, 0, MovieImpl::FocusMethod_Mouse);
        return got;
    }
};

TEST_F(TextFieldMovieTest, InputThroughTheMovie)
{
    // Starting from "abc", a click past the text sets the caret to 3. Backspace leaves "ab", the
    // left arrow moves to 1 and Z gives "aZb" with the caret at 2. Shift with home and two rights
    // selects 0 to 2. With a limit of 4, x fits and y and z are dropped. A typed return counts as
    // one character and reads back as a line feed, so "abc", the break and "d" end at 5.
    const Scenario cases[] = {
        {"typed after a click",
         [](EditTextLayout&) {},
         {"c", "txy"},
         "abcxy",
         5,
         5,
         5,
         "input x 0,text,change,input y 0,text,change"},
        {"backspace and arrows", [](EditTextLayout&) {}, {"c", "k8", "k37", "tZ"}, "aZb", 2, 2, 2, ""},
        {"shift selects",
         [](EditTextLayout&) {},
         {"c", "k36", "d16", "k39", "k39", "u16"},
         "abc",
         0,
         2,
         2,
         ""},
        {"max chars", [](EditTextLayout& e) { e.MaxLength = 4; }, {"c", "txyz"}, "abcx", 4, 4, 4, ""},
        {"read-only", [](EditTextLayout& e) { e.ReadOnly = true; }, {"c", "txy"}, "abc", 3, 3, 3, ""},
        {"not selectable",
         [](EditTextLayout& e) { e.ReadOnly = true, e.NoSelect = true; },
         {"c", "txy"},
         "abc",
         0,
         0,
         -1,
         ""},
        {"password", [](EditTextLayout& e) { e.Password = true; }, {"c", "tq"}, "abcq", 4, 4, 4, ""},
        {"html",
         [](EditTextLayout& e) { e.Html = true, e.InitialText = "<b>bo</b>ld"; },
         {"c", "k35", "t!"},
         "bold!",
         5,
         5,
         5,
         ""},
        {"multiline wrapped",
         [](EditTextLayout& e) { e.Multiline = true, e.WordWrap = true; },
         {"c", "t\rd"},
         "abc\nd",
         5,
         5,
         5,
         ""},
        {"auto-size",
         [](EditTextLayout& e) { e.AutoSize = true, e.Border = true; },
         {"C", "k35", "tde"},
         "abcde",
         5,
         5,
         5,
         ""},
        {"font by class",
         [](EditTextLayout& e) { e.FontId.reset(), e.FontClass = "Missing"; },
         {"c", "k36", "t-"},
         "-abc",
         1,
         1,
         1,
         ""},
        {"wheel", [](EditTextLayout& e) { e.Multiline = true; }, {"w"}, "abc", 0, 0, 0, ""},
    };
    for (const Scenario& c : cases)
    {
        std::string expected = std::string(c.Text) + "|" + std::to_string(c.Begin) + "-" +
                               std::to_string(c.End) + "|" + std::to_string(c.Caret) + "|";
        const std::string got = Run(c);
        // Text, selection and caret are compared as a prefix, with the whole result in the
        // message, so the notes are seen even where they are not checked.
        EXPECT_EQ(got.substr(0, expected.size()), expected) << c.Name << ": " << got;
        if (*c.Notes)
        {
            EXPECT_EQ(got.substr(expected.size()), c.Notes) << c.Name;
        }
    }
}

TEST_F(TextFieldMovieTest, ImeCandidateListTakesTheFontAtTheCaret)
{
    FakeCore::PlayedMovie played;
    BoundField* field = Start(played, Layout());
    ASSERT_NE(field, nullptr);
    // The root definition's node with its font manager, as the script root makes it.
    Ptr<MovieDefRootNode> node;
    node.Adopt(new MovieDefRootNode);
    node->Def = played.Def.GetPtr();
    node->pFontManager = new FontManager(played.Movie, played.Def.GetPtr(), played.Movie->FontStates);
    played.Root->RootDefNode = node;
    FontManager* fonts = played.Root->GetFontManager();
    ASSERT_NE(fonts, nullptr);
    Ptr<FontHandle> before;
    // Asked for before the field sets it, to show afterwards that the same request is answered
    // differently.
    before.Adopt(fonts->CreateFontHandle("$IMECandidateListFont", 0, false, nullptr));
    // Makes the name "$IMECandidateListFont" stand for the font of the field's text in the root's
    // font manager.
    field->SetIMECandidateListFont(played.Root.GetPtr());
    Ptr<FontHandle> after;
    after.Adopt(fonts->CreateFontHandle("$IMECandidateListFont", 0, false, nullptr));
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    // The handle keeps the name that was asked for, while the font behind it has the field's own
    // font name.
    EXPECT_EQ(std::string(after->GetFontName()), "$IMECandidateListFont");
    ASSERT_NE(after->GetFont(), nullptr);
    // The font of the field's text.
    EXPECT_EQ(
        std::string(after->GetFont()->GetName()),
        std::string(field->GetDocumentView()->GetDocument()->GetDefaultTextFormat()->GetFontList().ToCStr()));
}

TEST_F(TextFieldMovieTest, LinksFollowThePointer)
{
    FakeCore::PlayedMovie played;
    EditTextLayout e = Layout();
    e.Html = true;
    e.InitialText = "<a href='event:go'>abc</a> def";
    BoundField* field = Start(played, e);
    ASSERT_NE(field, nullptr);
    Ptr<Render::Text::TextStyleSheet> sheet;
    sheet.Adopt(new Render::Text::TextStyleSheet());
    const char css[] = "a:hover { color: #00FF00; } a:active { color: #0000FF; }";
    // The size of the array includes the terminating zero, which is not part of the style sheet.
    ASSERT_TRUE(sheet->ParseCSS(css, sizeof css - 1));
    field->Recorder->Sheet = sheet.GetPtr();
    auto* object = new TextFieldObject;
    object->StyleSheet = sheet;
    field->SetTextFieldObject(object);
    // The text is the one the field already has and would be skipped. It is set again because the
    // sheet and the object came after the movie's start, and the link zones are collected when
    // text is set.
    field->SetTextFieldFlag(TextField::Flag_ForceUpdate, true);
    field->SetTextValue(field->GetSourceText(), true, false);
    ASSERT_EQ(field->GetTextFieldObject()->Zones.GetSize(), 1u);
    auto color = [field]
    {
        Render::Text::TextFormat* text = nullptr;
        Render::Text::ParagraphFormat* paragraph = nullptr;
        // Position 1 is the letter b, inside the link "abc".
        field->GetDocumentView()->GetDocument()->GetTextAndParagraphFormat(1, &text, &paragraph);
        return text ? text->GetColor() & 0xFFFFFFu : 0xDEADu;
    };
    const uint32_t normal = color();
    struct Step
    {
        uint32_t Type;
        float X, Y;
        uint32_t Color;
        uint32_t Cursor; // the field's cursor kind afterwards
    } steps[] = {
        {HostEvent::MouseMove, 1100, 1100, 0x00FF00, 1},
        {HostEvent::MouseDown, 1100, 1100, 0x0000FF, 1},
        {HostEvent::MouseUp, 1100, 1100, 0x00FF00, 1},
        {HostEvent::MouseMove, 1600, 1100, normal, 2}, // over "def": no link
        {HostEvent::MouseMove, 1100, 1100, 0x00FF00, 1},
        {HostEvent::MouseMove, 9000, 9000, normal, 2}, // off the field
    };
    for (const Step& st : steps)
    {
        HostEvent ev;
        ev.Type = st.Type;
        ev.Mouse = {st.X, st.Y, 0.0f, 0, 0};
        played.Movie->HandleEvent(ev);
        // The colour and the cursor follow only once the movie has worked through its queue.
        played.Step(false);
        EXPECT_EQ(color(), st.Color) << st.Type << " " << st.X;
        EXPECT_EQ(field->GetCursorType(), st.Cursor) << st.Type << " " << st.X;
    }
    std::string notes;
    for (const std::string& n : field->Recorder->Notes)
        if (n.rfind("over", 0) == 0 || n.rfind("out", 0) == 0) notes += (notes.empty() ? "" : ",") + n;
    // Two visits to the link, each with one "over" and one "out"; pressing and releasing in the
    // first adds none.
    EXPECT_EQ(notes, "over 0 0,out 0 0,over 0 0,out 0 0");
    EXPECT_EQ(std::string(field->GetDocumentView()->GetText().ToCStr()), "abc def");
    // The press gave the field the focus; it is taken away while the field and its recorder still
    // exist.
    played.Movie->SetKeyboardFocusTo(nullptr, 0, MovieImpl::FocusMethod_Mouse);
    // The recorder holds no reference, and the local sheet is declared after the movie and so goes
    // before it.
    field->Recorder->Sheet = nullptr;
}

} // namespace
