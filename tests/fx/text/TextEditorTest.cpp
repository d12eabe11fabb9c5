/*
 * Drives a TextEditor with keys, characters, mouse events, clipboard calls and time, then checks
 * the text, the cursor, the selection and the records drawn. The tests build an EditorScene, which
 * owns a view, a key map and a clipboard and hands them to the editor. A key press is looked up in
 * the key map and becomes an action, while typed characters come in separately through OnChar.
 * Time is moved by hand in two ways: the scene's Now is the clock behind double clicks, and the
 * seconds passed to Advance drive blinking and drag scrolling.
 */
#include "fx/text/TextEditor.h"

#include "fx/load/TextEditingStates.h"

#include "render/text/TextLayout.h"
#include "tests/fx/text/LayoutFakes.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render::Text;
using Lodestone::Render::RectF;

namespace
{

using DocumentTextEditorTest = LsTest::KernelFixture;

// The default key bindings, added in their documented order: a binding goes before the first one
// whose key code is not smaller, so later bindings of a key are tried first.
class KeyMap final : public TextKeyMapSource
{
public:
    KeyMap()
    {
        // Each row holds an action number, a key code, the modifier bits the binding needs and the
        // key event, 0 for down and 1 for up. Key 16 has a row for each event, because holding
        // Shift starts on one and ends on the other.
        const TextKeyBinding defaults[] = {
            {2, 16, 0, 0},  {3, 16, 0, 1},  {6, 38, 0, 0},  {7, 40, 0, 0},  {4, 37, 0, 0},  {5, 39, 0, 0},
            {8, 33, 0, 0},  {9, 34, 0, 0},  {10, 36, 0, 0}, {11, 35, 0, 0}, {12, 33, 2, 0}, {13, 34, 2, 0},
            {14, 36, 2, 0}, {15, 35, 2, 0}, {16, 8, 0, 0},  {17, 46, 0, 0}, {18, 13, 0, 0}, {19, 67, 2, 0},
            {19, 45, 2, 0}, {20, 86, 2, 0}, {20, 45, 1, 0}, {21, 88, 2, 0}, {21, 46, 1, 0}, {22, 65, 2, 0},
        };
        for (const TextKeyBinding& b : defaults)
        {
            // Going in front of equal key codes is what lets a binding with modifiers win over the
            // plain one added before it. Key 33 comes first as action 8 without modifiers and
            // later as action 12 with Ctrl; the lookup meets 12 first and falls through to 8 when
            // Ctrl is up.
            size_t at = 0;
            while (at < Bindings.size() && Bindings[at].KeyCode < b.KeyCode)
                ++at;
            Bindings.insert(Bindings.begin() + long(at), b);
        }
    }
    // The needed modifiers have to be held, but extra ones do not matter, so Ctrl+Shift+A still
    // finds the Ctrl+A row. The first match wins, which makes the order of the table part of the
    // result: Ctrl+Shift+Insert fits both rows of key 45 and gets action 20, the row added last.
    const TextKeyBinding* FindBinding(uint32_t key, uint8_t modifiers, uint8_t event) const override
    {
        for (const TextKeyBinding& b : Bindings)
            if (b.KeyCode == key && b.KeyEvent == event && (b.Modifiers & modifiers) == b.Modifiers) return &b;
        return nullptr;
    }
    // These calls count and never delete, since a KeyMap here is a local variable or a member of
    // the scene. The methods are const, so Holds has to be mutable.
    void AddRefSource() const override { ++Holds; }
    void ReleaseSource() const override { --Holds; }
    std::vector<TextKeyBinding> Bindings;
    mutable int Holds = 0;
};

class Clipboard final : public TextClipboardSource
{
public:
    // The pointer goes into Text itself, so it holds good until Text is next changed. The length
    // is passed back separately and does not depend on a terminator.
    const char16_t* GetText(uint64_t* length) const override
    {
        *length = Text.size();
        return Text.c_str();
    }
    StyledText* GetStyledText() const override { return Styled.GetPtr(); }
    bool ContainsRichText() const override { return Styled.GetPtr() != nullptr; }
    // Dropping the styled copy keeps the two forms in step: otherwise a later rich paste would
    // find styled text belonging to an earlier copy.
    void SetText(const char16_t* text, uint64_t length) override
    {
        Text.assign(text, size_t(length));
        Styled.Clear();
        ++Stores;
    }
    void SetTextAndStyledText(const char16_t* text, uint64_t length, StyledText* styled) override
    {
        Text.assign(text, size_t(length));
        Styled.SetPtr(styled);
        ++Stores;
    }
    void AddRefSource() const override { ++Holds; }
    void ReleaseSource() const override { --Holds; }
    std::u16string Text;
    Ptr<StyledText> Styled;
    // Counts both kinds of store, so a test can tell that nothing was put on the clipboard at all,
    // which an empty Text alone would not show.
    int Stores = 0;
    mutable int Holds = 0;
};

enum : uint8_t
{
    Shift = 1,
    Ctrl = 2,
};

// A focused, selectable editor over a view 20 glyphs wide and four lines high.
struct EditorScene
{
    // The size follows from the fakes' metrics: 40 twips of margin on each side leave 4000 by
    // 1600, which is 20 glyphs of 200 across and four lines of 400 down. Mouse coordinates and
    // page steps in the tests rest on these numbers.
    LsTest::ViewScene View{4080, 1680};
    // Keys and Board stand before Editor because members are destroyed in reverse order: the scene
    // lets go of its editor while the sources that editor releases still exist.
    KeyMap Keys;
    Clipboard Board;
    Ptr<TextEditor> Editor;
    uint32_t Now = 100000;

    explicit EditorScene(const char16_t* text = u"", uint16_t flags = TextEditor::Editor_Selectable)
    {
        View->SetText(text);
        Editor.Adopt(new TextEditor(View.View.GetPtr()));
        Editor->Flags = flags;
        Editor->SetKeyMap(&Keys);
        Editor->SetClipboard(&Board);
        // The lambda captures nothing, so it can be passed as a plain function pointer, with the
        // scene as its argument. Now is read at each call, and a test moves the clock just by
        // adding to it.
        Editor->SetClock([](void* self) { return static_cast<EditorScene*>(self)->Now; }, this);
        Editor->OnSetFocus();
    }
    // Closes the view in the destructor's body, which runs before any member is destroyed, so the
    // editor, key map and clipboard are all still there.
    ~EditorScene() { View->Close(); }
    TextEditor* operator->() { return Editor.GetPtr(); }
    std::u16string Text()
    {
        WStringBuffer b;
        View->GetText(&b);
        // A null pointer from the buffer counts as empty text, since building a string from null
        // is not allowed.
        return b.GetText() ? std::u16string(b.GetText(), b.GetLength()) : std::u16string();
    }
    // Key down and up as the owner forwards them, Shift itself pressed around the key.
    void Key(uint32_t code, uint8_t mods = 0)
    {
        // Shift is sent as a key of its own, with no modifiers, because the key map has separate
        // bindings for its down and up events. Passing the Shift bit with the other key alone
        // would leave those two bindings unused.
        if (mods & Shift) Editor->OnKeyDown(16, 0);
        Editor->OnKeyDown(code, mods);
        if (mods & Shift) Editor->OnKeyUp(16, 0);
    }
    std::string Selection()
    {
        // The two ends are given as the view holds them, not sorted: a selection extended to the
        // left from 2 reads "2-1".
        return std::to_string(View->GetSelectionStart()) + "-" + std::to_string(View->GetSelectionEnd());
    }
};

// Widens byte by byte, which is right for ASCII only; the tables that use it hold nothing else.
std::u16string U(const char* s)
{
    return std::u16string(s, s + std::strlen(s));
}

TEST_F(DocumentTextEditorTest, RangeDataArraySetAndClear)
{
    RangeDataArray a;
    a.SetRange(10, 10);          // [10, 20)
    a.SetRange(30, 5);           // [30, 35)
    a.SetRange(20, 10);          // joins both: [10, 35)
    ASSERT_EQ(a.GetSize(), 1u);
    EXPECT_EQ(a[0].Start, 10);
    EXPECT_EQ(a[0].Length, 25u);
    a.ClearRange(15, 5);         // splits
    ASSERT_EQ(a.GetSize(), 2u);
    // Ends are exclusive. Clearing [15, 20) out of [10, 35) leaves [10, 15) and [20, 35), so 14 is
    // the last position of range 0, 15 belongs to none and gives -1, and 20 opens range 1.
    EXPECT_EQ(a.FindRangeIndex(14), 0);
    EXPECT_EQ(a.FindRangeIndex(15), -1);
    EXPECT_EQ(a.FindRangeIndex(20), 1);
    EXPECT_EQ(a.FindRangeIndex(35), -1);
    a.SetRange(12, 20, 7);       // other data: cuts both neighbours, joins nothing
    // The new range is [12, 32). It leaves [10, 12) of the first range, two long, and [32, 35) of
    // the second. Ranges with different data stay apart even where they touch.
    ASSERT_EQ(a.GetSize(), 3u);
    EXPECT_EQ(a[0].Length, 2u);
    EXPECT_EQ(a[1].Data, 7u);
    EXPECT_EQ(a[2].Start, 32);
    a.SetRange(0, 100);          // covers everything
    ASSERT_EQ(a.GetSize(), 1u);
    a.ClearRange(0, 100);
    EXPECT_EQ(a.GetSize(), 0u);
}

TEST_F(DocumentTextEditorTest, RestrictParsing)
{
    // The rows cover the grammar. A caret switches between adding and removing, and a leading one
    // before a range starts from all characters. A backslash makes the next character literal. A
    // hyphen without both ends is dropped, a backslash at the end is too, and a reversed range
    // such as "z-a" keeps just its first character. An empty string, or a caret alone, lets
    // nothing through.
    struct Case
    {
        const char* Restrict;
        const char16_t* Allowed;
        const char16_t* Refused;
    } cases[] = {
        {"A-Z^Q", u"AZP", u"Qa1"},
        {"^0-9", u"a\u4E00 ", u"059"},
        {"\\-", u"-", u"\\a"},
        {"a-", u"a", u"-b"},
        {"-a", u"a", u"-"},
        {"z-a", u"z", u"ay"},
        {"ab\\", u"ab", u"\\"},
        {"", u"", u"a -"},
        {"^", u"", u"a"},
        {"a-c^b", u"ac", u"bd"},
    };
    for (const Case& c : cases)
    {
        EditorScene s;
        ASSERT_TRUE(s->SetRestrict(String(c.Restrict)));
        EXPECT_EQ(s->GetRestrict()->Text, String(c.Restrict));
        for (const char16_t* p = c.Allowed; *p; ++p)
            EXPECT_TRUE(s->IsCharAllowed(*p)) << c.Restrict << " " << int(*p);
        for (const char16_t* p = c.Refused; *p; ++p)
            EXPECT_FALSE(s->IsCharAllowed(*p)) << c.Restrict << " " << int(*p);
    }
    EditorScene s;
    // Having no restrict set differs from having an empty one: after ClearRestrict every character
    // passes, while the "" row above refuses them.
    s->ClearRestrict();
    EXPECT_TRUE(s->IsCharAllowed(u'#'));
}

TEST_F(DocumentTextEditorTest, TypingThroughTheRestrictSet)
{
    // A character outside the set is tried in its other case before it is refused: 'a' against
    // "A-Z" goes in as 'A', 'Q' against "a-z" as 'q'. The restrict strings are UTF-8, so the bytes
    // CE 94 stand for U+0394, which is accepted itself while its small form U+03B4 is not.
    struct Case
    {
        const char* Restrict; // null: none
        char16_t Typed;
        const char16_t* After;
    } cases[] = {{"A-Z", u'a', u"A"},         {"A-Z", u'1', u""},          {"", u'a', u""},
                 {nullptr, u'a', u"a"},       {"a-z", u'Q', u"q"},
                 // Only A-Z change case; other letters outside the set are refused.
                 {"\xCE\x94", u'\u03B4', u""}, {"\xC4\x84", u'\u0105', u""}, {"\xCE\x94", u'\u0394', u"\u0394"}};
    for (const Case& c : cases)
    {
        EditorScene s;
        if (c.Restrict) s->SetRestrict(c.Restrict);
        s->OnChar(c.Typed);
        EXPECT_EQ(s.Text(), c.After) << (c.Restrict ? c.Restrict : "none") << " " << int(c.Typed);
    }
}

TEST_F(DocumentTextEditorTest, PasteFiltersOnlyThePastedRange)
{
    {
        EditorScene s;
        s->SetRestrict("a-z");
        s.Board.Text = u"abc1";
        // The result is the cursor position after the characters that were kept: "abc1" loses its
        // digit, so 0 + 3 = 3 and not 4.
        EXPECT_EQ(s->PasteFromClipboard(0, 0, false), 3);
        EXPECT_EQ(s.Text(), u"abc");
    }
    {
        // A script's text outside the set stays as it is.
        EditorScene s(u"Score: 10");
        s->SetRestrict("0-9");
        s.Board.Text = u"5x7";
        // Position 9 is the end of "Score: 10". Of "5x7" two characters stay, giving 9 + 2 = 11.
        // The letters already in the field are outside "0-9" and survive, so the filter has to
        // stop at the bounds of the paste.
        EXPECT_EQ(s->PasteFromClipboard(9, 9, false), 11);
        EXPECT_EQ(s.Text(), u"Score: 1057");
    }
    {
        // Rich paste: the styled copy is filtered after it goes in.
        EditorScene s(u"AB");
        s->SetRestrict("a-z");
        Ptr<StyledText> rich;
        rich.Adopt(new StyledText());
        rich->SetText(u"xY1z");
        s.Board.Styled = rich;
        s.Board.Text = u"xY1z";
        // The filter changes case here as typing does: "xY1z" becomes "xyz", with 'Y' made small
        // and '1' removed. The cursor is then at 1 + 3 = 4, counted after filtering.
        EXPECT_EQ(s->PasteFromClipboard(1, 1, true), 4);
        EXPECT_EQ(s.Text(), u"AxyzB");
    }
}

// A rich paste over a selection in a text already at its max length: nothing goes in, the selection
// goes, and the caret stays where it was; the filter sees no inserted range.
TEST_F(DocumentTextEditorTest, RichPasteCountsOnlyWhatWentIn)
{
    struct Case
    {
        const char* Restrict; // null: none
        uint32_t Max;
        const char16_t* After;
        int64_t Caret;
    } cases[] = {{nullptr, 3, u"123", 0}, {"a-z", 3, u"123", 0}, {nullptr, 4, u"a123", 1},
                 {"a-z", 5, u"ab123", 2}, {nullptr, 0, u"abc123", 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.Restrict ? c.Restrict : "none") << " max " << c.Max);
        EditorScene s(u"xyz123");
        // The limit is set after the text, so the field can start out longer than it. Removing
        // "xyz" leaves three characters, and the room is the limit less three: 3 gives none, 4
        // lets in "a", 5 lets in "ab". A limit of 0 means no limit, so the whole of "abc" goes in.
        s.View->MaxLength = c.Max;
        if (c.Restrict) s->SetRestrict(c.Restrict);
        Ptr<StyledText> rich;
        rich.Adopt(new StyledText());
        rich->SetText(u"abc");
        s.Board.Styled = rich;
        s.Board.Text = u"abc";
        EXPECT_EQ(s->PasteFromClipboard(0, 3, true), c.Caret);
        EXPECT_EQ(s.Text(), c.After);
    }
}

TEST_F(DocumentTextEditorTest, ClipboardCopyCutPasteAndRefusals)
{
    struct Refuser : DocumentView::ViewListener
    {
        Refuser() : ViewListener(0) {}
        // Returning false from either callback refuses the edit. The flags let one listener allow
        // and refuse in turn within the same test.
        bool OnEditorInserting(DocumentView*, uint64_t, const char16_t*, uint64_t) override { return AllowInsert; }
        bool OnEditorRemoving(DocumentView*, uint64_t, uint64_t) override { return AllowRemove; }
        bool AllowInsert = true, AllowRemove = true;
    };
    EditorScene s(u"hello world");
    Ptr<Refuser> l;
    l.Adopt(new Refuser());
    s.View->SetListener(l.GetPtr());
    s->CopyToClipboard(6, 11, false);
    EXPECT_EQ(s.Board.Text, u"world");
    EXPECT_FALSE(s.Board.ContainsRichText());
    // The ends may come in either order: 11, 6 copies the same five characters as 6, 11.
    s->CopyToClipboard(11, 6, true);
    ASSERT_TRUE(s.Board.ContainsRichText());
    EXPECT_EQ(s.Board.Styled->GetLength(), 5u);
    l->AllowRemove = false;
    // The clipboard is filled even though the removal is refused, so a cut the listener blocks
    // ends up as a copy.
    s->CutToClipboard(0, 5, false);
    EXPECT_EQ(s.Text(), u"hello world");
    EXPECT_EQ(s.Board.Text, u"hello");
    l->AllowRemove = true;
    s->CutToClipboard(0, 6, false);
    EXPECT_EQ(s.Text(), u"world");
    l->AllowInsert = false;
    // -1 means that nothing was pasted. The same value comes back below for an empty clipboard, so
    // a caller must not take the result as a position without checking it.
    EXPECT_EQ(s->PasteFromClipboard(0, 0, false), -1);
    l->AllowInsert = true;
    EXPECT_EQ(s->PasteFromClipboard(5, 5, false), 11);
    EXPECT_EQ(s.Text(), u"worldhello ");
    s.Board.Text.clear();
    s.Board.Styled.Clear();
    EXPECT_EQ(s->PasteFromClipboard(0, 0, true), -1);
}

TEST_F(DocumentTextEditorTest, CutInReadOnlyAndPasswordFields)
{
    {
        EditorScene s(u"secret", TextEditor::Editor_Selectable | TextEditor::Editor_ReadOnly);
        s.View->SetSelection(0, 6, true);
        // In a read-only field the cut still copies, but the text stays. The password field below
        // is the reverse: the text goes, and Stores stays 0 because its contents must not reach
        // the clipboard.
        s.Key(88, Ctrl);
        EXPECT_EQ(s.Text(), u"secret");
        EXPECT_EQ(s.Board.Text, u"secret");
    }
    {
        EditorScene s(u"secret");
        s.View->Flags |= DocumentView::View_Password;
        s.View->SetSelection(0, 6, true);
        s.Key(88, Ctrl);
        EXPECT_EQ(s.Text(), u"");
        EXPECT_EQ(s.Board.Stores, 0);
    }
}

TEST_F(DocumentTextEditorTest, EnterOnlyInMultilineViews)
{
    for (bool multiline : {false, true})
    {
        EditorScene s(u"ab");
        if (!multiline) s.View->Flags &= uint8_t(~DocumentView::View_Multiline);
        s->SetCursorPos(1, false);
        // Enter arrives as a key and then as a character. The key by itself changes nothing, as
        // the "enter key" row of KeyActions shows; it is character 13 that inserts the newline,
        // stored as "\n", when the view is multiline.
        s.Key(13);
        s->OnChar(13);
        EXPECT_EQ(s.Text(), multiline ? u"a\nb" : u"ab");
        EXPECT_EQ(s->GetCursorPos(), multiline ? 2 : 1);
    }
}

// One row per binding, with and without a selection and with Shift.
TEST_F(DocumentTextEditorTest, KeyActions)
{
    struct Case
    {
        const char* Name;
        const char* Text;
        int64_t Cursor, SelStart, SelEnd; // selection -1: none
        uint32_t Key;
        uint8_t Mods;
        const char* After;
        int64_t WantCursor;
        const char* WantSelection;
    } cases[] = {
        {"left", "abcd", 2, -1, -1, 37, 0, "abcd", 1, "1-1"},
        {"left at 0", "abcd", 0, -1, -1, 37, 0, "abcd", 0, "0-0"},
        {"left collapses", "abcd", 3, 1, 3, 37, 0, "abcd", 1, "1-1"},
        {"shift left", "abcd", 2, -1, -1, 37, Shift, "abcd", 1, "2-1"},
        {"right", "abcd", 2, -1, -1, 39, 0, "abcd", 3, "3-3"},
        {"right at end", "abcd", 4, -1, -1, 39, 0, "abcd", 4, "4-4"},
        {"right collapses", "abcd", 1, 1, 3, 39, 0, "abcd", 3, "3-3"},
        {"shift right", "abcd", 2, 2, 2, 39, Shift, "abcd", 3, "2-3"},
        {"up on line 0", "ab\ncd", 1, -1, -1, 38, 0, "ab\ncd", 0, "0-0"},
        {"up", "ab\ncd", 4, -1, -1, 38, 0, "ab\ncd", 1, "1-1"},
        {"up collapses", "ab\ncd", 4, 1, 4, 38, 0, "ab\ncd", 1, "1-1"},
        {"shift up", "ab\ncd", 4, 4, 4, 38, Shift, "ab\ncd", 1, "4-1"},
        {"down", "ab\ncd", 1, -1, -1, 40, 0, "ab\ncd", 4, "4-4"},
        {"down on the last line", "ab\ncd", 4, -1, -1, 40, 0, "ab\ncd", 5, "5-5"},
        {"down collapses", "ab\ncd", 1, 1, 4, 40, 0, "ab\ncd", 4, "4-4"},
        {"page up", "a\nb\nc\nd\ne\nf", 10, -1, -1, 33, 0, "a\nb\nc\nd\ne\nf", 2, "2-2"},
        {"page up near the top", "a\nb\nc", 2, -1, -1, 33, 0, "a\nb\nc", 0, "0-0"},
        {"page down", "a\nb\nc\nd\ne\nf", 0, -1, -1, 34, 0, "a\nb\nc\nd\ne\nf", 8, "8-8"},
        {"page down at the end", "a\nb", 0, -1, -1, 34, 0, "a\nb", 3, "3-3"},
        {"shift page down", "a\nb", 0, 0, 0, 34, Shift, "a\nb", 3, "0-3"},
        {"home", "ab\ncd", 4, -1, -1, 36, 0, "ab\ncd", 3, "3-3"},
        {"end", "ab\ncd", 0, -1, -1, 35, 0, "ab\ncd", 2, "2-2"},
        {"shift end", "ab\ncd", 0, 0, 0, 35, Shift, "ab\ncd", 2, "0-2"},
        {"ctrl page up", "ab\ncd", 4, -1, -1, 33, Ctrl, "ab\ncd", 0, "0-0"},
        {"ctrl page down", "ab\ncd", 0, -1, -1, 34, Ctrl, "ab\ncd", 5, "5-5"},
        {"ctrl home", "ab\ncd", 4, -1, -1, 36, Ctrl, "ab\ncd", 0, "0-0"},
        {"ctrl end", "ab\ncd", 0, -1, -1, 35, Ctrl, "ab\ncd", 5, "5-5"},
        {"shift ctrl end", "ab\ncd", 1, 1, 1, 35, Ctrl | Shift, "ab\ncd", 5, "1-5"},
        {"backspace", "abcd", 2, -1, -1, 8, 0, "acd", 1, "1-1"},
        {"backspace at 0", "abcd", 0, -1, -1, 8, 0, "abcd", 0, "0-0"},
        {"backspace selection", "abcd", 3, 1, 3, 8, 0, "ad", 1, "1-1"},
        {"delete", "abcd", 2, -1, -1, 46, 0, "abd", 2, "2-2"},
        {"delete at end", "abcd", 4, -1, -1, 46, 0, "abcd", 4, "4-4"},
        {"delete selection", "abcd", 3, 1, 3, 46, 0, "ad", 1, "1-1"},
        {"enter key", "abcd", 2, -1, -1, 13, 0, "abcd", 2, "2-2"},
        {"copy", "abcd", 3, 1, 3, 67, Ctrl, "abcd", 3, "1-3"},
        {"copy by insert", "abcd", 3, 1, 3, 45, Ctrl, "abcd", 3, "1-3"},
        {"cut", "abcd", 3, 1, 3, 88, Ctrl, "ad", 1, "1-1"},
        {"cut by delete", "abcd", 3, 1, 3, 46, Shift, "ad", 1, "1-1"},
        {"paste", "abcd", 2, -1, -1, 86, Ctrl, "abXYcd", 4, "4-4"},
        {"paste over a selection", "abcd", 3, 1, 3, 86, Ctrl, "aXYd", 3, "3-3"},
        {"paste by insert", "abcd", 0, -1, -1, 45, Shift, "XYabcd", 2, "2-2"},
        {"select all", "abcd", 1, -1, -1, 65, Ctrl, "abcd", 4, "0-4"},
        {"shift page up", "a\nb\nc\nd\ne\nf", 10, 10, 10, 33, Shift, "a\nb\nc\nd\ne\nf", 2, "10-2"},
        {"shift home", "ab\ncd", 5, 5, 5, 36, Shift, "ab\ncd", 3, "5-3"},
        {"shift ctrl home", "ab\ncd", 4, 4, 4, 36, Ctrl | Shift, "ab\ncd", 0, "4-0"},
        {"ctrl shift insert pastes", "abcd", 4, -1, -1, 45, Ctrl | Shift, "abcdXY", 6, "6-6"},
        {"shift delete without selection cuts nothing", "abcd", 1, -1, -1, 46, Shift, "abcd", 1, "1-1"},
        {"backspace with shift", "abcd", 2, -1, -1, 8, Shift, "acd", 1, "1-1"},
        {"ctrl a with shift", "abcd", 1, -1, -1, 65, Ctrl | Shift, "abcd", 4, "0-4"},
        {"unbound key", "abcd", 1, -1, -1, 999, 0, "abcd", 1, "1-1"},
        {"letter without ctrl", "abcd", 1, -1, -1, 65, 0, "abcd", 1, "1-1"},
    };
    for (const Case& c : cases)
    {
        const std::u16string text = U(c.Text);
        EditorScene s(text.c_str());
        s.Board.Text = u"XY";
        // The cursor goes first because placing it without selecting leaves an empty selection
        // there, which would replace one set earlier. That is why rows without a selection can
        // still expect "1-1".
        s->SetCursorPos(c.Cursor, false);
        if (c.SelStart >= 0) s.View->SetSelection(c.SelStart, c.SelEnd, true);
        s.Key(c.Key, c.Mods);
        EXPECT_EQ(s.Text(), U(c.After)) << c.Name;
        EXPECT_EQ(s->GetCursorPos(), c.WantCursor) << c.Name;
        EXPECT_EQ(s.Selection(), c.WantSelection) << c.Name;
    }
}

TEST_F(DocumentTextEditorTest, ShiftSelectionAndVerticalColumn)
{
    EditorScene s(u"abcdef");
    s->SetCursorPos(2, false);
    for (int i = 0; i < 3; ++i)
        s.Key(39, Shift);
    EXPECT_EQ(s.Selection(), "2-5");
    // Without Shift the left arrow collapses the selection to its start, 2, rather than stepping
    // back from the cursor at 5.
    s.Key(37);
    EXPECT_EQ(s->GetCursorPos(), 2);
    EXPECT_EQ(s.Selection(), "2-2");

    // The lines start at 0, 7 and 10. Column 5 does not exist on the middle line, so the cursor
    // stops at its end, 7 + 2 = 9. The column aimed for is remembered, so the next step down gives
    // 10 + 5 = 15.
    EditorScene t(u"abcdef\nab\nabcdef");
    t->SetCursorPos(5, false);
    t.Key(40);
    EXPECT_EQ(t->GetCursorPos(), 9); // end of the short line, before its newline
    t.Key(40);
    EXPECT_EQ(t->GetCursorPos(), 15); // the column kept
    t.Key(38);
    t.Key(38);
    EXPECT_EQ(t->GetCursorPos(), 5);
}

// A view that holds no selection yet (a field given its text and focus by script): Shift moves
// select from the cursor, both ways.
TEST_F(DocumentTextEditorTest, FirstShiftSelectionStartsAtTheCursor)
{
    const struct
    {
        uint32_t Key;
        const char* Selection;
    } cases[] = {{39, "2-3"}, {37, "2-1"}, {35, "2-6"}};
    for (const auto& c : cases)
    {
        EditorScene s(u"abcdef");
        s->SetCursorPos(2, false);
        // Takes away the empty selection that placing the cursor left at 2. Without this step the
        // view would already have an anchor and the case would not be tested.
        s.View->SetSelection(-1, -1, true);
        s.Key(c.Key, Shift);
        EXPECT_EQ(s.Selection(), c.Selection) << c.Key;
    }
}

TEST_F(DocumentTextEditorTest, BackspaceAtABulletRemovesTheBullet)
{
    EditorScene s(u"ab\ncd");
    ParagraphFormat pf;
    pf.SetBullet(true);
    // Position 3 is the first character of the second paragraph, so just that paragraph gets the
    // bullet.
    s.View->SetParagraphFormat(&pf, 3, 4);
    s->SetCursorPos(3, false);
    s.Key(8);
    EXPECT_EQ(s.Text(), u"ab\ncd");
    EXPECT_FALSE(s.View->GetDocument()->GetParagraph(1)->GetFormat()->IsBullet());
    // With the bullet gone, the same key now removes the newline at 2 and joins the paragraphs,
    // leaving the cursor where they meet.
    s.Key(8);
    EXPECT_EQ(s.Text(), u"abcd");
    EXPECT_EQ(s->GetCursorPos(), 2);
}

TEST_F(DocumentTextEditorTest, DoubleAndTripleClicks)
{
    EditorScene s(u"hello world\nnext");
    // «wor»: the 'o' of "world" is glyph 7, x 40 + 7 x 200 + 50.
    const float x = 40 + 7 * 200 + 50, y = 100;
    // The point is 50 twips into a glyph of 200, in its left half, so the cursor goes before glyph
    // 7. Each later press comes 200 ms on at the same point and widens the selection: first the
    // word, 6 to 11, then the line without its newline.
    s->OnMouseDown(x, y, 1);
    s->OnMouseUp(0);
    EXPECT_EQ(s.Selection(), "7-7");
    s.Now += 200;
    s->OnMouseDown(x, y, 1);
    s->OnMouseUp(0);
    EXPECT_EQ(s.Selection(), "6-11");
    EXPECT_EQ(s->GetCursorPos(), 11);
    s.Now += 200;
    s->OnMouseDown(x, y, 1);
    s->OnMouseUp(0);
    EXPECT_EQ(s.Selection(), "0-11");
}

TEST_F(DocumentTextEditorTest, DoubleClickTimingWithAFakeClock)
{
    // The limit is 300 ms and is inclusive: 300 still makes a double click and 301 does not. The
    // presses also have to fall on the same point; 30 twips apart is too far even after 100 ms.
    struct Case
    {
        uint32_t Gap;
        float Dx;
        uint32_t Start;
        bool Double;
    } cases[] = {
        {299, 0, 100000, true},
        {300, 0, 100000, true},
        {301, 0, 100000, false},
        {100, 30, 100000, false},         // another point
        {200, 0, 0xFFFFFF00u, true},      // across the 32-bit wrap
    };
    for (const Case& c : cases)
    {
        EditorScene s(u"hello world");
        s.Now = c.Start;
        s->OnMouseDown(1450, 100, 1);
        s->OnMouseUp(0);
        s.Now += c.Gap;
        s->OnMouseDown(1450 + c.Dx, 100, 1);
        s->OnMouseUp(0);
        EXPECT_EQ(s.Selection() == "6-11", c.Double) << c.Gap << " " << c.Dx;
    }
}

TEST_F(DocumentTextEditorTest, DraggingBelowTheFieldScrollsOneLinePerFrame)
{
    EditorScene s(u"a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl");
    s->OnMouseDown(100, 100, 1);
    EXPECT_EQ(s.View->GetVScrollOffset(), 0u);
    // Just below the field: the line after the visible ones comes into view.
    s->OnMouseMove(100, 1680 + 50);
    EXPECT_EQ(s.View->GetVScrollOffset(), 1u);
    s->Advance(1.0);
    EXPECT_EQ(s.View->GetVScrollOffset(), 2u);
    s->Advance(1.1);
    EXPECT_EQ(s.View->GetVScrollOffset(), 3u);
    EXPECT_EQ(s.View->GetSelectionStart(), 0);
    // At offset 3 the last visible line is 3 + 3 = 6. Every line takes two positions with its
    // newline, so it starts at 12. The selection keeps its start at 0, where the button went down.
    EXPECT_EQ(s->GetCursorPos(), 12);
    s->OnMouseUp(0);
    // Releasing the button ends the scrolling, so a further frame leaves the offset at 3.
    s->Advance(1.2);
    EXPECT_EQ(s.View->GetVScrollOffset(), 3u);
}

TEST_F(DocumentTextEditorTest, BlinkHidesAndShowsTheCursor)
{
    EditorScene s(u"ab");
    s->SetCursorPos(1, false);
    TextLayoutBuilder shown;
    s.View->PrepareRender(&shown);
    auto cursors = [](const TextLayoutBuilder& b)
    {
        int n = 0;
        // Records lie one after another with no index. The first byte of each is its kind, and the
        // size table gives the step to the next; a wrong size would make the following kinds be
        // read from the middle of a record.
        for (uint32_t at = 0; at < b.GetRecordSize();)
        {
            const uint8_t kind = b.GetRecordData()[at];
            n += kind == TextRecord_Cursor;
            at += TextRecordSizes[kind];
        }
        return n;
    };
    EXPECT_EQ(cursors(shown), 1);
    s->Advance(0.1);
    // Advance takes a running time in seconds, not a step. 0.7 is 0.6 s after the first call, and
    // 1.3 is another 0.6 s on, so each crosses one half-second change.
    s->Advance(0.7); // past 0.5 s: hidden
    TextLayoutBuilder hidden;
    s.View->PrepareRender(&hidden);
    EXPECT_EQ(cursors(hidden), 0);
    s->Advance(1.3);
    TextLayoutBuilder again;
    s.View->PrepareRender(&again);
    EXPECT_EQ(cursors(again), 1);
}

TEST_F(DocumentTextEditorTest, CursorIsClippedAtAPartlyVisibleBottomLine)
{
    // Four lines of 400 in 1580 visible twips: the fourth counts as visible (20 twips of grace) but is
    // cut at the visible bottom, 1620.
    EditorScene s(u"a\nb\nc\nd");
    s.View->SetViewRect({0, 0, 4080, 1660}, 0);
    s->SetCursorPos(6, false);
    // No scrolling shows that the fourth line is taken as visible even though it does not quite
    // fit; otherwise placing the cursor on it would have moved the view.
    EXPECT_EQ(s.View->GetVScrollOffset(), 0u);
    TextLayoutBuilder b;
    s.View->PrepareRender(&b);
    bool found = false;
    for (uint32_t at = 0; at < b.GetRecordSize();)
    {
        TextRecord r{};
        const uint8_t kind = b.GetRecordData()[at];
        std::memcpy(r.Bytes, b.GetRecordData() + at, TextRecordSizes[kind]);
        if (kind == TextRecord_Cursor)
        {
            found = true;
            // The rectangle is four floats from byte 8: left, top, right, bottom. The fourth line
            // starts at 40 + 3 x 400 = 1240 and would end at 1640, 20 past the visible bottom. The
            // cursor itself is 20 twips wide.
            EXPECT_FLOAT_EQ(r.Get<float>(12), 40 + 1200); // top
            EXPECT_FLOAT_EQ(r.Get<float>(20), 1620);      // bottom, clipped
            EXPECT_FLOAT_EQ(r.Get<float>(16) - r.Get<float>(8), 20);
        }
        at += TextRecordSizes[kind];
    }
    EXPECT_TRUE(found);
}

TEST_F(DocumentTextEditorTest, FocusColoursAndTheWideCursor)
{
    EditorScene s(u"abc");
    const RangeDesc* sel = s.View->GetHighlighter()->FindById(DocumentView::SelectionHighlightId);
    EXPECT_EQ(sel->BackgroundColor, 0xFF000000u);
    s->OnKillFocus();
    sel = s.View->GetHighlighter()->FindById(DocumentView::SelectionHighlightId);
    EXPECT_EQ(sel->BackgroundColor, 0xFF808080u);
    EXPECT_EQ(sel->TextColor, 0xFFFFFFFFu);
    // Set while the editor has no focus, so the grey stays until OnSetFocus brings in the new
    // colour.
    s->FocusedSelectionBackground = 0xFF112233u;
    s->OnSetFocus();
    sel = s.View->GetHighlighter()->FindById(DocumentView::SelectionHighlightId);
    EXPECT_EQ(sel->BackgroundColor, 0xFF112233u);

    s->Flags |= TextEditor::Editor_WideCursor;
    s->SetCursorPos(1, false);
    const RangeDesc* wide = s.View->GetHighlighter()->FindById(TextEditor::WideCursorHighlightId);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->Start, 1u);
    EXPECT_EQ(wide->Length, 1u);
    s->Advance(0.1);
    s->Advance(0.7);
    // The wide cursor is a highlight over the character at the cursor. When it blinks off, the
    // entry stays in the highlighter with length 0, so the lookup still finds it.
    wide = s.View->GetHighlighter()->FindById(TextEditor::WideCursorHighlightId);
    EXPECT_EQ(wide->Length, 0u);
}

TEST_F(DocumentTextEditorTest, BadInputs)
{
    EditorScene s(u"abc");
    s->SetCursorPos(-5, false);
    EXPECT_EQ(s->GetCursorPos(), -1); // no position
    s->OnChar(u'x'); // without a position, typing goes to the end
    EXPECT_EQ(s.Text(), u"abcx");
    EXPECT_EQ(s->GetCursorPos(), 4);
    // A position past the end is clamped to the length, 4, whereas a negative one above became "no
    // position".
    s->SetCursorPos(1000000000000, false);
    EXPECT_EQ(s->GetCursorPos(), 4);
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float Inf = std::numeric_limits<float>::infinity();
    for (float v : {NaN, Inf, -Inf})
    {
        s->OnMouseDown(v, 100, 1);
        s->OnMouseMove(100, v);
        s->OnMouseUp(0);
        EXPECT_GE(s->GetCursorPos(), 0);
        EXPECT_LE(s->GetCursorPos(), 4);
    }
    EXPECT_FALSE(s->OnKeyDown(0xFFFFFFFFu, 0xFF));
    // 0x110000 is one past the last Unicode code point, so it cannot be a character.
    EXPECT_FALSE(s->OnChar(0x110000));

    // A 10 MB paste, with and without a max length.
    for (uint32_t max : {0u, 10u})
    {
        EditorScene t(u"ab");
        t.View->MaxLength = max;
        t.Board.Text.assign(5u << 20, u'x');
        const int64_t at = t->PasteFromClipboard(1, 1, false);
        // At a limit of 10 the two characters present leave room for 8, so the cursor ends at 1 +
        // 8 = 9. Without a limit all 5 x 2^20 UTF-16 units go in, two bytes each.
        EXPECT_EQ(at, max ? 9 : 1 + (5 << 20));
        EXPECT_EQ(t.Text().size(), max ? 10u : size_t(2 + (5 << 20)));
    }

    // 10,000 single-character ranges.
    std::string many;
    for (int i = 0; i < 10000; ++i)
    {
        many += char('a' + i % 26);
        many += '-';
        many += char('a' + i % 26);
    }
    EXPECT_TRUE(s->SetRestrict(String(many.c_str())));
    // The 10,000 ranges repeat a-a to z-z. Equal and adjoining ones join as they are added, so a
    // single range from a to z remains.
    EXPECT_EQ(s->GetRestrict()->Ranges.GetSize(), 1u);
}

} // namespace

namespace
{

TEST_F(DocumentTextEditorTest, CompositionMapsPositionsBothWays)
{
    EditorScene s(u"abcdef");
    Ptr<CompositionString> comp;
    comp.Adopt(new CompositionString());
    comp->Start = 2;
    comp->Text = u"xyz";
    s->SetComposition(comp.GetPtr());
    // The composition is three characters shown at 2 and not part of the document. DocToViewPos
    // adds 3 to positions after 2, and the inclusive form does so at 2 as well, giving 5. Going
    // back, view positions 2 to 5 all map to 2, and later ones lose 3, so 6 becomes 3.
    struct Case
    {
        uint64_t Pos, DocToView, Inclusive, ViewToDoc;
    } cases[] = {{0, 0, 0, 0}, {2, 2, 5, 2}, {3, 6, 6, 2}, {4, 7, 7, 2}, {5, 8, 8, 2}, {6, 9, 9, 3}, {9, 12, 12, 6}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(s->DocToViewPos(c.Pos), c.DocToView) << c.Pos;
        EXPECT_EQ(s->DocToViewPosInclusive(c.Pos), c.Inclusive) << c.Pos;
        EXPECT_EQ(s->ViewToDocPos(c.Pos), c.ViewToDoc) << c.Pos;
    }
    // Laid out inside the line: the cursor after "ab" + the composition's cursor offset.
    s.View->OnDocumentChanged(0x100);
    EXPECT_EQ(s.View->GetLineLength(0), 9);
    // The editor shares this object, so emptying its text is enough: there is no composition any
    // more and positions map to themselves again.
    comp->Text.clear();
    EXPECT_FALSE(s->HasCompositionString());
    EXPECT_EQ(s->DocToViewPos(4), 4u);
}

// The loader's own key bindings and clipboard serve the editor: select all, copy, then paste at
// the end.
TEST_F(DocumentTextEditorTest, TheLoadersKeyBindingsAndClipboardServeTheEditor)
{
    Ptr<Fx::TextKeyBindings> bindings;
    bindings.Adopt(new Fx::TextKeyBindings);
    bindings->AddDefaultBindings();
    Ptr<Fx::TextClipboardState> clipboard;
    clipboard.Adopt(new Fx::TextClipboardState);
    EditorScene s(u"hello");
    s->SetKeyMap(&bindings->GetKeyMap());
    s->SetClipboard(clipboard.GetPtr());
    s.Key(65, Ctrl);
    EXPECT_EQ(s.Selection(), "0-5");
    s.Key(67, Ctrl);
    uint64_t n = 0;
    const char16_t* copied = clipboard->GetText(&n);
    EXPECT_EQ(std::u16string(copied, size_t(n)), u"hello");
    // End collapses the selection left by select all. Pasting straight away would replace "hello"
    // with itself and leave the text unchanged.
    s.Key(35);
    s.Key(86, Ctrl);
    EXPECT_EQ(s.Text(), u"hellohello");
    EXPECT_EQ(bindings->GetKeyMap().FindBinding(0x80000000u, 0, 0), nullptr);
}

// The editor holds its key map and clipboard counted: a movie that swaps its states, or an owner that
// lets go of them, leaves the editor with live ones; replacing or dropping one releases it.
TEST_F(DocumentTextEditorTest, TheEditorHoldsItsKeyMapAndClipboardCounted)
{
    // Declared outside the inner block so that they outlive the editor and their counts can be
    // read after it is gone.
    KeyMap keys;
    Clipboard first, second;
    {
        LsTest::ViewScene view{4080, 1680};
        Ptr<TextEditor> editor;
        editor.Adopt(new TextEditor(view.View.GetPtr()));
        editor->SetKeyMap(&keys);
        editor->SetClipboard(&first);
        EXPECT_EQ(keys.Holds, 1);
        EXPECT_EQ(first.Holds, 1);
        editor->SetClipboard(&second);
        EXPECT_EQ(first.Holds, 0);
        EXPECT_EQ(second.Holds, 1);
        editor->SetKeyMap(&keys); // the same one again stays held once
        EXPECT_EQ(keys.Holds, 1);
        view->Close();
    }
    EXPECT_EQ(keys.Holds, 0) << "released with the editor";
    EXPECT_EQ(second.Holds, 0);

    // The loader's states live on through the editor alone.
    EditorScene s(u"hello");
    {
        Ptr<Fx::TextKeyBindings> bindings;
        bindings.Adopt(new Fx::TextKeyBindings);
        bindings->AddDefaultBindings();
        Ptr<Fx::TextClipboardState> clipboard;
        clipboard.Adopt(new Fx::TextClipboardState);
        s->SetKeyMap(&bindings->GetKeyMap());
        s->SetClipboard(clipboard.GetPtr());
    }
    // Both local pointers are gone by now, so these keys work only if the editor's own holds keep
    // the loader's key map and clipboard alive.
    s.Key(65, Ctrl);
    s.Key(67, Ctrl);
    s.Key(35);
    s.Key(86, Ctrl);
    EXPECT_EQ(s.Text(), u"hellohello");
}

} // namespace
