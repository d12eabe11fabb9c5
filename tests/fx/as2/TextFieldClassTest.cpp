// The TextField class on the corpus's edit_text field, called as scripts call it through the
// TextField prototype: format ranges, replacing the selection and ranges (texts above U+FFFF
// included), style-sheet fields, removal by depth, the geometry queries at their edges, the
// clipboard, image substitutions and a sweep of both tables.
#include "fx/as2/TextFieldClass.h"
#include "fx/as2/BitmapDataObject.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/load/States.h"
#include "fx/load/TextEditingStates.h"
#include "render/image/RawImage.h"
#include "tests/fx/as2/TextFieldFixture.h"
#include "tests/fx/as2/support/FieldThis.h"
#include "tests/fx/as2/support/NativeHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace LsTest::AS2
{
namespace
{

using Lodestone::Fx::AS2::TextFieldClassRow;
using Lodestone::Fx::AS2::TextFieldExtensionMethods;
using Lodestone::Fx::AS2::TextFieldMethods;
using Lodestone::Fx::AS2::Utf16Text;
using Render::Text::DocumentView;
using Render::Text::TextEditor;

// A U+1F600 character, four UTF-8 bytes and two UTF-16 units.
const std::string Astral = "\xF0\x9F\x98\x80";

// Counts copies, not bytes: 600 copies of Astral are 2,400 bytes and 1,200 units. Zero or a
// negative count gives an empty string.
std::string Repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Calls go in through This, a script object that stands for Field and finds its methods on the
// TextField prototype; effects are then checked on Field's own document and editor. Each test
// begins with the ten letters "abcdefghij", so a position can be read off as a letter: 0 is a, 9
// is j.
class TextFieldClassTest : public TextFieldFixture
{
protected:
    void SetUp() override
    {
        TextFieldFixture::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so without this check
        // the lines below would go on with a field or environment that was never set up.
        if (HasFatalFailure()) return;
        Harness = std::make_unique<NativeHarness>(Env.get(), Rig->TheLog.GetPtr());
        This = MakeThis(Field);
        View().SetText("abcdefghij");
    }
    void TearDown() override
    {
        // The harness was built on a raw pointer to Env, so it goes before the base teardown.
        Harness.reset();
        TextFieldFixture::TearDown();
    }

    // A null field makes the receiver of a field that has been removed. Without the prototype, a
    // call by name would find no TextField method.
    FieldThis* MakeThis(DisplayObject* field)
    {
        auto* made = new FieldThis(&Rig->Gc, field);
        made->SetPrototype(Env->GetNameContext(), Rig->Root->GetGlobals()->GetPrototype(Builtin_TextField));
        Keep(made);
        return made;
    }
    // Takes over the caller's creation reference: Held keeps the object alive, so callers may go
    // on using the raw pointer without releasing it.
    Value Keep(Object* o)
    {
        Held.emplace_back();
        Held.back().SetObject(o);
        o->Release();
        return Held.back();
    }
    template <class... Args>
    Value Call(const char* name, const Args&... args)
    {
        return Harness->CallMethod(This, name, args...);
    }
    ASString Str(const char* text) { return Rig->Str(text); }
    std::string Text(const Value& v) { return v.ToString(Env.get()).ToCStr(); }
    Value Get(const Value& object, const char* name)
    {
        Value v;
        // The lookup's own result is dropped, so a caller can judge a member only by the value it
        // gets back.
        object.ToObject(Env.get())->GetMember(Env.get(), Str(name), &v);
        return v;
    }
    // A TextFormat object with bold set.
    Value BoldFormat()
    {
        Object* made =
            Env->CreateObjectByName(Rig->Root->GetGlobals()->GetGlobalObject(), Str("TextFormat"), 0, -1);
        made->SetMember(Env.get(), Str("bold"), Value(true), 0);
        return Keep(made);
    }
    DocumentView& View() { return *Field->GetDocumentView(); }
    std::string FieldText() { return View().GetText().ToCStr(); }
    TextEditor* Editor() { return Field->CreateEditor(); }
    // The caller keeps the returned pointer for the whole test, so it can read what the editor
    // copied.
    static Ptr<TextClipboardState> GiveClipboard(TextEditor* editor)
    {
        Ptr<TextClipboardState> clipboard;
        clipboard.Adopt(new TextClipboardState());
        editor->SetClipboard(clipboard.GetPtr());
        return clipboard;
    }
    // Bold of the single character at i: "true", "false" or "null" (mixed).
    std::string BoldAt(double i) { return Text(Get(Call("getTextFormat", i), "bold")); }
    // The range is half-open: b is included and e is not. A range that is partly bold gives
    // "null".
    std::string BoldOver(double b, double e) { return Text(Get(Call("getTextFormat", b, e), "bold")); }
    void AttachStyleSheet()
    {
        // The sheet has no rules; its mere presence is what makes the field refuse edits.
        auto* object = new Lodestone::Fx::TextFieldObject();
        object->StyleSheet.Adopt(new Render::Text::TextStyleSheet());
        Field->SetTextFieldObject(object);
    }
    std::vector<std::string> Warnings() const { return Rig->TheLog->Texts(0x24000); }

    std::unique_ptr<NativeHarness> Harness;
    FieldThis* This = nullptr;
};

// Both method tables must be reachable by name on the prototype, while getFontList has to sit on
// the constructor, as a static that scripts call without a field.
TEST_F(TextFieldClassTest, RowInstallsBothTablesOnThePrototypeAndGetFontListOnTheClass)
{
    Object* prototype = Rig->Root->GetGlobals()->GetPrototype(Builtin_TextField);
    ASSERT_TRUE(prototype);
    for (const auto* table : {TextFieldMethods, TextFieldExtensionMethods})
        for (const FunctionTableEntry* e = table; e->Name; ++e)
        {
            SCOPED_TRACE(e->Name);
            Member m;
            ASSERT_TRUE(prototype->FindMember(Env->GetNameContext(), Str(e->Name), &m));
            // Hidden from for..in, so a script that enumerates a field does not list the methods.
            EXPECT_TRUE(m.GetMemberFlags() & Member::Flag_DontEnum);
        }
    const FunctionBinding constructor = Env->GetBuiltinConstructor(Builtin_TextField);
    ASSERT_TRUE(constructor.GetFunction());
    Value fontList;
    EXPECT_TRUE(
        constructor.GetFunction()->GetMemberDirect(Env->GetNameContext(), Str("getFontList"), &fontList));
    EXPECT_EQ(fontList.GetKind(), ValueKind::Function);
}

// Walks one text through a growing set of bold ranges, then turns to the defaults for new text,
// which are kept apart from the formats of the existing characters.
TEST_F(TextFieldClassTest, TextFormatRanges)
{
    // Bold on [3, 4) only.
    Call("setTextFormat", 3.0, BoldFormat());
    EXPECT_EQ(BoldAt(3), "true");
    EXPECT_EQ(BoldAt(2), "false");
    EXPECT_EQ(BoldAt(4), "false");
    EXPECT_EQ(Text(Get(Call("getTextFormat"), "bold")), "null"); // the whole text differs
    // A reversed range gives undefined, unlike the empty range below, which still gives a format
    // object.
    EXPECT_TRUE(Call("getTextFormat", 5.0, 2.0).IsUndefined());
    EXPECT_EQ(BoldOver(-7, 2), "false"); // [0, 2)
    EXPECT_EQ(BoldOver(3, 4), "true");
    // An empty range has no field present.
    const Value empty = Call("getTextFormat", 2.0, 2.0);
    ASSERT_EQ(empty.GetKind(), ValueKind::Object);
    for (const char* name : {"bold", "size", "font", "align", "leftMargin"})
        EXPECT_EQ(Text(Get(empty, name)), "null") << name;

    // The rows share one text and are not reset between runs, so their order matters. The refused
    // rows come first, while only character 3 is bold; then [0, 2) turns bold, then everything.
    // Moved after an accepted row, a refused row would see bold left behind.
    struct Case
    {
        std::vector<Value> Args; // the format is appended
        std::string BoldAt0, BoldAt1, BoldAt5;
    };
    const Case cases[] = {
        {{Value(-1.0)}, "false", "false", "false"},            // refused
        {{Value(std::nan(""))}, "false", "false", "false"},    // refused
        {{Value(4.0), Value(2.0)}, "false", "false", "false"}, // end before begin
        {{Value(0.0), Value(std::nan(""))}, "false", "false", "false"},
        {{Value(-3.0), Value(2.0)}, "true", "true", "false"}, // [0, 2)
        {{}, "true", "true", "true"},                         // the whole text
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Args.size());
        std::vector<Value> args = c.Args;
        // The format is the last argument, after whatever indices the row gives: none, one or two.
        args.push_back(BoldFormat());
        Harness->CallMethodWith(This, "setTextFormat", args);
        EXPECT_EQ(BoldAt(0), c.BoldAt0);
        EXPECT_EQ(BoldAt(1), c.BoldAt1);
        EXPECT_EQ(BoldAt(5), c.BoldAt5);
    }
    // Not a TextFormat: nothing.
    Harness->CallMethodWith(This, "setTextFormat", {Value(0.0), Value(Str("x"))});
    // getNewTextFormat mirrors the defaults; setNewTextFormat merges into them and leaves the text.
    EXPECT_EQ(Text(Get(Call("getNewTextFormat"), "bold")), "false");
    View().SetTextFormat(nullptr, 0, 0);
    // Cleared so that finding it set further down proves setNewTextFormat raised it.
    Field->SetTextFieldFlag(TextField::Flag_ForceUpdate, false);
    Object* italic =
        Env->CreateObjectByName(Rig->Root->GetGlobals()->GetGlobalObject(), Str("TextFormat"), 0, -1);
    italic->SetMember(Env.get(), Str("italic"), Value(true), 0);
    Call("setNewTextFormat", Keep(italic));
    const Value defaults = Call("getNewTextFormat");
    EXPECT_EQ(Text(Get(defaults, "italic")), "true");
    EXPECT_EQ(Text(Get(defaults, "bold")), "false"); // kept from the old defaults
    EXPECT_TRUE(Field->HasTextFieldFlag(TextField::Flag_ForceUpdate));
    // Character 0 was there before the new defaults, so it does not turn italic.
    EXPECT_EQ(Text(Get(Call("getTextFormat", 0.0), "italic")), "false");
}

TEST_F(TextFieldClassTest, ReplaceSelOverAReversedSelection)
{
    // Has to run before Editor() below, which gives the field an editor.
    if (!Field->GetEditor())
    {
        Call("replaceSel", "X"); // no editor: nothing
        EXPECT_EQ(FieldText(), "abcdefghij");
    }
    TextEditor* editor = Editor();
    ASSERT_TRUE(editor);
    // The selection runs backwards from 7 to 3 but covers [3, 7), the letters "defg". With two
    // letters put in their place, the cursor lands at 3 + 2 = 5.
    View().SetSelection(7, 3, false);
    Call("replaceSel", "XY");
    EXPECT_EQ(FieldText(), "abcXYhij");
    EXPECT_EQ(editor->GetCursorPos(), 5);
    EXPECT_TRUE(Field->HasTextFieldFlag(TextField::Flag_ForceUpdate));
}

// Texts above U+FFFF take two units each: the conversion buffer, the cursor and the formatted range
// count units. With the buffer sized by characters, 600 of them (1,200 units) overran the stack
// buffer of 1,024.
TEST_F(TextFieldClassTest, TextsAboveTheBasicPlaneAreSizedInUnits)
{
    // The stack buffer holds 1,024 units including the terminator, so 1,023 units still fit and
    // 1,024 move to the heap. 511 astral characters and one letter make 511 * 2 + 1 = 1,023.
    struct Case
    {
        std::string Text;
        uint32_t Units;
        bool OnHeap;
    };
    const Case cases[] = {
        {Repeat("a", 1023), 1023, false},         {Repeat("a", 1024), 1024, true},
        {Repeat(Astral, 511) + "a", 1023, false}, {Repeat(Astral, 512), 1024, true},
        {Repeat(Astral, 600), 1200, true},        {"", 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Units);
        // The length passed in is in UTF-8 bytes, while GetCount answers in UTF-16 units; the
        // 1,023-unit mixed text is 2,045 bytes.
        const Utf16Text units(c.Text.data(), uint32_t(c.Text.size()));
        EXPECT_EQ(units.GetCount(), c.Units);
        EXPECT_EQ(units.IsOnHeap(), c.OnHeap);
        // The terminator sits right after the last unit, also for the empty text, where it is unit
        // 0.
        EXPECT_EQ(units.GetUnits()[c.Units], 0);
    }

    TextEditor* editor = Editor();
    ASSERT_TRUE(editor);
    // Selects "cd", so two units go and 1,200 come in: 10 - 2 + 1,200 = 1,208 units in the
    // document.
    View().SetSelection(2, 4, false);
    const std::string many = Repeat(Astral, 600);
    Call("replaceSel", many);
    EXPECT_EQ(FieldText(), "ab" + many + "efghij");
    EXPECT_EQ(editor->GetCursorPos(), 2 + 1200);
    EXPECT_EQ(View().GetDocument()->GetLength(), 1208u);

    // The range is in units as well: [0, 1202) spans "ab" and all 600 characters and leaves
    // "efghij".
    Call("replaceText", 0.0, 1202.0, Repeat(Astral, 700));
    EXPECT_EQ(FieldText(), Repeat(Astral, 700) + "efghij");
}

TEST_F(TextFieldClassTest, ReplaceTextRanges)
{
    TextEditor* editor = Editor();
    ASSERT_TRUE(editor);
    editor->SetCursorPos(9, false);
    // An empty replacement is a plain deletion: "cde" goes, seven letters remain, and the cursor
    // at 9 is pulled back to 7.
    Call("replaceText", 2.0, 5.0, "");
    EXPECT_EQ(FieldText(), "abfghij");
    EXPECT_EQ(editor->GetCursorPos(), 7); // it lay beyond the new length

    // A reversed range, a negative index or a NaN on either side is ignored whole; nothing is
    // swapped or clamped, and the text stays the same through all the rows.
    const struct
    {
        double Begin, End;
    } refused[] = {{5, 2}, {-1, 2}, {0, -1}, {std::nan(""), 2}, {1, std::nan("")}};
    for (const auto& r : refused)
    {
        Call("replaceText", r.Begin, r.End, "Z");
        EXPECT_EQ(FieldText(), "abfghij") << r.Begin << " " << r.End;
    }
    // The replacement text is required; two indices alone do not delete.
    Harness->CallMethodWith(This, "replaceText", {Value(0.0), Value(1.0)}); // two arguments
    EXPECT_EQ(FieldText(), "abfghij");

    // At the end the new text takes the defaults, not the formats of the last character.
    Call("setTextFormat", BoldFormat());
    // Position 7 is the length of the text, so this appends.
    Call("replaceText", 7.0, 7.0, "kl");
    EXPECT_EQ(FieldText(), "abfghijkl");
    EXPECT_EQ(BoldAt(6), "true");
    EXPECT_EQ(BoldAt(7), "false");
    // Inside, it takes the formats at its start.
    Call("replaceText", 1.0, 2.0, "XYZ");
    EXPECT_EQ(BoldAt(3), "true");
    // Beyond the text the engine clamps.
    Call("replaceText", 100.0, 200.0, "!");
    EXPECT_EQ(FieldText(), "aXYZfghijkl!");
}

// Tries the editing methods one after another with a style sheet attached; text and formats must
// come through untouched. Copying only reads, so it still works.
TEST_F(TextFieldClassTest, StyleSheetFieldsRefuseEditsButCopy)
{
    TextEditor* editor = Editor();
    ASSERT_TRUE(editor);
    const Ptr<TextClipboardState> clipboard = GiveClipboard(editor);
    AttachStyleSheet();
    // Gives replaceSel something it could replace, and copyToClipboard the letters "abc" later on.
    View().SetSelection(0, 3, false);
    Call("setTextFormat", BoldFormat());
    Call("setNewTextFormat", BoldFormat());
    Call("replaceSel", "X");
    Call("replaceText", 0.0, 1.0, "X");
    Call("appendText", "X");
    Call("appendHtml", "<b>X</b>");
    EXPECT_EQ(FieldText(), "abcdefghij");
    EXPECT_EQ(BoldAt(0), "false");
    EXPECT_EQ(Text(Get(Call("getNewTextFormat"), "bold")), "false");
    Call("copyToClipboard");
    uint64_t length = 0;
    const char16_t* copied = clipboard->GetText(&length);
    ASSERT_TRUE(copied);
    EXPECT_EQ(std::u16string(copied, length), u"abc");
}

TEST_F(TextFieldClassTest, ClipboardArgumentsAndDefaults)
{
    TextEditor* editor = Editor();
    ASSERT_TRUE(editor);
    const Ptr<TextClipboardState> clipboard = GiveClipboard(editor);
    auto copied = [&]
    {
        uint64_t length = 0;
        const char16_t* text = clipboard->GetText(&length);
        // An empty clipboard reads as an empty string, so a failed copy shows up as a mismatch
        // rather than a null pointer.
        return text ? std::u16string(text, length) : std::u16string();
    };
    // Without indices the selection is used, reversed or not: 6 to 4 covers "ef".
    View().SetSelection(6, 4, false);
    Call("copyToClipboard");
    EXPECT_EQ(copied(), u"ef");
    EXPECT_FALSE(clipboard->ContainsRichText());
    editor->Flags |= TextEditor::Editor_RichClipboard; // the default of richText
    Call("copyToClipboard");
    EXPECT_TRUE(clipboard->ContainsRichText());
    // Cleared again so that the rich copy below can come only from its own true argument. The cast
    // is needed because ~ widens the flag to int.
    editor->Flags &= uint16_t(~TextEditor::Editor_RichClipboard);
    // Reversed indices are put in order here, to [2, 5), while replaceText refuses the same pair.
    Call("copyToClipboard", true, 5.0, 2.0); // reversed, with formats
    EXPECT_EQ(copied(), u"cde");
    EXPECT_TRUE(clipboard->ContainsRichText());
    Call("cutToClipboard", false, 0.0, 2.0);
    EXPECT_EQ(FieldText(), "cdefghij");
    EXPECT_EQ(copied(), u"ab");
    // The cut left eight characters, so 8 is the end of the text and the paste appends "ab".
    Call("pasteFromClipboard", false, 8.0, 8.0);
    EXPECT_EQ(FieldText(), "cdefghijab");
}

// Script depths lie 16384 below the depths in the display list, and a field whose script depth is
// negative may not be removed by script. The field first stays with a message, then is moved up
// and goes.
TEST_F(TextFieldClassTest, RemoveTextFieldByDepth)
{
    // The test needs a field that starts at a negative script depth; otherwise the first removal
    // would succeed.
    ASSERT_LT(Field->Depth, 16384);
    EXPECT_EQ(Call("getDepth").ToNumber(Env.get()), double(Field->Depth - 16384));
    Call("removeTextField");
    ASSERT_EQ(Harness->Lines().size(), 1u);
    // The message names removeMovieClip although the script called removeTextField.
    EXPECT_EQ(Harness->Lines()[0],
              std::string(Field->GetName().ToCStr()) + ".removeMovieClip() failed - depth must be >= 0");
    EXPECT_EQ(FirstChildOfType(*Rig, DisplayObject::Type_TextField), Field);

    auto* parent = static_cast<DisplayObjContainer*>(Rig->Level0());
    // Display list depth 16384 is script depth 0, where removal is allowed.
    ASSERT_TRUE(parent->GetDisplayList().SwapDepths(parent, Field->Depth, 16384, 0));
    EXPECT_EQ(Call("getDepth").ToNumber(Env.get()), 0.0);
    Call("removeTextField");
    EXPECT_TRUE(Harness->Lines().empty());
    EXPECT_EQ(FirstChildOfType(*Rig, DisplayObject::Type_TextField), nullptr);
}

TEST_F(TextFieldClassTest, GeometryQueriesAtTheirEdges)
{
    View().SetText("ab\rcd");
    // The cell of the first character, from the 40-twip gutter.
    const Value cell = Call("getCharBoundaries", 0.0);
    ASSERT_EQ(cell.GetKind(), ValueKind::Object);
    EXPECT_EQ(cell.GetObjectPtr()->GetObjectType(), ObjectType_Rectangle);
    EXPECT_EQ(Get(cell, "x").ToNumber(Env.get()), 2.0);
    EXPECT_GT(Get(cell, "width").ToNumber(Env.get()), 0.0);
    EXPECT_EQ(Call("getCharBoundaries", -1.0).GetKind(), ValueKind::Null); // 4294967295
    EXPECT_EQ(Call("getExactCharBoundaries", 1000.0).GetKind(), ValueKind::Null);
    // A missing argument gives undefined, whereas an index out of range gives null.
    EXPECT_TRUE(Harness->CallMethodWith(This, "getCharBoundaries", {}).IsUndefined());

    // The indices below cover negatives, NaN, one past the largest signed 32-bit number, values
    // far beyond any integer and one that is merely too large for this text. All answer -1 in
    // these four methods.
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (const char* name :
         {"getLineIndexOfChar", "getLineOffset", "getLineLength", "getFirstCharInParagraph"})
        for (double index : {-1.0, std::nan(""), 2147483648.0, 1e300, -inf, 5000.0})
        {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(index));
            EXPECT_EQ(Call(name, index).ToNumber(Env.get()), -1.0);
        }
    EXPECT_EQ(Call("getLineIndexOfChar", 3.0).ToNumber(Env.get()), 1.0);
    EXPECT_EQ(Call("getLineOffset", 1.0).ToNumber(Env.get()), 3.0);
    EXPECT_EQ(Call("getLineLength", 1.0).ToNumber(Env.get()), 2.0);
    EXPECT_EQ(Call("getFirstCharInParagraph", 4.0).ToNumber(Env.get()), 3.0);
    // A point outside the field hits no character, while (3, 3) lies just inside the 2-pixel
    // gutter, on the first line.
    EXPECT_EQ(Call("getCharIndexAtPoint", -100.0, -100.0).ToNumber(Env.get()), -1.0);
    EXPECT_EQ(Call("getLineIndexAtPoint", 3.0, 3.0).ToNumber(Env.get()), 0.0);

    EXPECT_TRUE(Call("getLineMetrics", -1.0).IsUndefined());
    EXPECT_TRUE(Call("getLineMetrics", 99.0).IsUndefined());
    const Value metrics = Call("getLineMetrics", 0.0);
    ASSERT_EQ(metrics.GetKind(), ValueKind::Object);
    EXPECT_GT(Get(metrics, "ascent").ToNumber(Env.get()), 0.0);
    EXPECT_GT(Get(metrics, "height").ToNumber(Env.get()), 0.0);
    EXPECT_EQ(Text(Get(metrics, "x")).empty(), false);

    // The two ends differ: a negative line is undefined, but a line past the last is an empty
    // string. getLineMetrics gives undefined for both.
    EXPECT_TRUE(Call("getLineText", -1.0).IsUndefined());
    EXPECT_EQ(Call("getLineText", 99.0).GetKind(), ValueKind::String);
    EXPECT_EQ(Text(Call("getLineText", 99.0)), "");
    EXPECT_EQ(Text(Call("getLineText", 1.0)), "cd");
}

TEST_F(TextFieldClassTest, AppendTextAndHtml)
{
    // Cleared first, so that the check after appendText proves the call set it.
    Field->SetTextFieldFlag(TextField::Flag_ForceUpdate, false);
    Call("appendText", "kl" + Astral);
    EXPECT_EQ(FieldText(), "abcdefghijkl" + Astral);
    EXPECT_TRUE(Field->HasTextFieldFlag(TextField::Flag_ForceUpdate));
    Call("appendHtml", "<b>mn</b>");
    // Sixteen bytes: twelve letters and the four UTF-8 bytes of the astral character. The markup
    // must leave what came before it unchanged.
    EXPECT_EQ(FieldText().substr(0, 16), "abcdefghijkl" + Astral);
    EXPECT_NE(FieldText().find("mn"), std::string::npos);
}

// A removed field and a missing receiver are both accepted quietly. The kind of the answer still
// depends on the method: undefined from the table routine, Boolean false from
// setImageSubstitutions.
TEST_F(TextFieldClassTest, MethodsOnOtherThisKindsDoNothing)
{
    FieldThis* gone = MakeThis(nullptr);
    for (MemberInterface* self :
         {static_cast<MemberInterface*>(gone), static_cast<MemberInterface*>(nullptr)})
    {
        // Picks the routine by its place in the table, so reordering the rows changes what is
        // tested.
        EXPECT_TRUE(Harness->CallRoutine(TextFieldMethods[1].Routine, self, {}).IsUndefined());
        // The method is looked up through This, because a null receiver has no prototype to
        // search; self is what the routine gets as its receiver.
        const Value result =
            Harness->CallMethodWith(This, "setImageSubstitutions", {Value::MakeNull()}, self, false);
        EXPECT_EQ(result.GetKind(), ValueKind::Boolean);
        EXPECT_FALSE(result.ToBoolean(Env.get()));
    }
}

// ---- image substitutions

class ImageSubstitutionMethodsTest : public TextFieldClassTest
{
protected:
    // Makes two kinds of hollow bitmap: zero width gives a resource that holds no image, and
    // resource set to false gives a bitmap without a resource. The height counts only when the
    // width is not zero.
    Value Bitmap(unsigned w, unsigned h, bool resource = true)
    {
        auto* made = new BitmapDataObject(Env.get());
        Ptr<Render::Image> image;
        if (w) image.Adopt(Render::RawImage::Create(Render::Image_R8G8B8A8, 1, {w, h}, 0, nullptr));
        Ptr<ImageResource> held;
        if (resource) held.Adopt(new ImageResource(image.GetPtr()));
        made->SetImage(Env.get(), held.GetPtr(), Rig->Def.GetPtr());
        return Keep(made);
    }
    // A null id leaves the member out, so the substitution can be matched by its substring but not
    // looked up by id.
    Value Descriptor(const char* subString, const char* id)
    {
        auto* o = new Object(&Rig->Gc);
        o->SetPrototype(Env->GetNameContext(), Rig->Root->GetGlobals()->GetPrototype(Builtin_Object));
        o->SetMember(Env.get(), Str("subString"), Value(Str(subString)), 0);
        o->SetMember(Env.get(), Str("image"), Bitmap(16, 40), 0);
        if (id) o->SetMember(Env.get(), Str("id"), Value(Str(id)), 0);
        return Keep(o);
    }
    uint64_t Entries() { return View().GetImageSubstitutionCount(); }
};

TEST_F(ImageSubstitutionMethodsTest, SetClearsOnNullWarnsOnUndefinedAndSkipsHolesAndNumbers)
{
    // An undefined argument is refused with a message, unlike null, which clears the table at the
    // end of the test.
    const Value result = Harness->CallMethodWith(This, "setImageSubstitutions", {Value()});
    EXPECT_FALSE(result.ToBoolean(Env.get()));
    EXPECT_EQ(result.GetKind(), ValueKind::Boolean);
    ASSERT_EQ(Harness->Lines().size(), 1u);
    EXPECT_EQ(Harness->Lines()[0], std::string(Field->GetName().ToCStr()) +
                                       ".setImageSubstitutions() failed: parameter should be either 'null', "
                                       "object or array");

    // [descriptor, hole, 7, descriptor]: the hole and the number pass without a message.
    ArrayObject* array = Env->CreateArray();
    // Element 1 is never set, which makes the hole.
    ASSERT_TRUE(array->Resize(4));
    ASSERT_TRUE(array->SetElement(0, Descriptor(":)", "smile")));
    ASSERT_TRUE(array->SetElement(2, Value(7.0)));
    ASSERT_TRUE(array->SetElement(3, Descriptor(":(", nullptr)));
    const Value list = Keep(array);
    // The answer is false although two entries went in, so the return value does not report
    // success; the count below does.
    EXPECT_FALSE(Call("setImageSubstitutions", list).ToBoolean(Env.get()));
    EXPECT_TRUE(Harness->Lines().empty());
    EXPECT_EQ(Entries(), 2u);
    // A single object adds; a duplicate substring leaves the table, its id takes the new descriptor.
    Call("setImageSubstitutions", Descriptor(";)", nullptr));
    Call("setImageSubstitutions", Descriptor(":)", "again"));
    // Two from the array and one for ";)"; the second ":)" adds no entry.
    EXPECT_EQ(Entries(), 3u);
    EXPECT_TRUE(Field->FindImageSubstitution(String("again")));

    // Null empties the table and the ids together, so neither can be left referring to the other.
    Call("setImageSubstitutions", Value::MakeNull());
    EXPECT_EQ(Entries(), 0u);
    EXPECT_FALSE(Field->FindImageSubstitution(String("smile")));
}

TEST_F(ImageSubstitutionMethodsTest, UpdateReplacesOrRemovesByIdOnly)
{
    Call("setImageSubstitutions", Descriptor(":)", "smile"));
    ASSERT_EQ(Entries(), 1u);
    // Holds a reference of its own, so the descriptor can be watched through the updates below,
    // which change its image in place.
    Ptr<Render::Text::ImageDesc> desc(Field->FindImageSubstitution(String("smile")));
    ASSERT_TRUE(desc);
    const Render::Image* first = desc->pImage.GetPtr();

    struct Case
    {
        const char* Name;
        std::vector<Value> Args;
    };
    // None of these may alter the entry. Ids are compared with case, so "Smile" does not match,
    // and leaving out the second argument is not the same as passing null, which removes the
    // entry.
    const Case nothing[] = {
        {"id only", {Value(Str("smile"))}},
        {"unknown id", {Value(Str("Smile")), Value::MakeNull()}},
        {"not a BitmapData", {Value(Str("smile")), Value(3.0)}},
        {"BitmapData without a resource", {Value(Str("smile")), Bitmap(0, 0, false)}},
    };
    for (const Case& c : nothing)
    {
        SCOPED_TRACE(c.Name);
        const Value result = Harness->CallMethodWith(This, "updateImageSubstitution", c.Args);
        EXPECT_EQ(result.GetKind(), ValueKind::Boolean);
        // Comparing pointers shows that the image was not replaced even by an equal one.
        EXPECT_EQ(desc->pImage.GetPtr(), first);
        EXPECT_EQ(Entries(), 1u);
    }

    // The descriptor came from a 16 by 40 bitmap; an 8 by 8 image replaces the picture but not the
    // size it is shown at.
    const float width = desc->ScreenWidth;
    Call("updateImageSubstitution", "smile", Bitmap(8, 8));
    EXPECT_NE(desc->pImage.GetPtr(), first);
    ASSERT_TRUE(desc->pImage);
    EXPECT_EQ(desc->pImage->GetRect().Width(), 8);
    EXPECT_EQ(desc->ScreenWidth, width); // sizes stay

    // A resource that is no renderer image needs the definition's image creator; without one the
    // image becomes empty.
    Ptr<RecordingLog> global;
    // The message goes to the global log rather than the movie's, so a recorder is put there for
    // one call and taken out again before it is released.
    global.Adopt(new RecordingLog);
    Log::SetGlobalLog(global.GetPtr());
    Rig->TheLoader.SetState(State_ImageCreator, nullptr);
    Call("updateImageSubstitution", "smile", Bitmap(0, 0));
    Log::SetGlobalLog(nullptr);
    EXPECT_EQ(global->Texts(0x21000),
              std::vector<std::string>{"ImageCreator is null in UpdateImageSubstitution"});
    // The entry survives with no image; only null, further down, removes it.
    EXPECT_FALSE(desc->pImage);
    EXPECT_EQ(Entries(), 1u);

    Call("updateImageSubstitution", "smile", Value::MakeNull());
    EXPECT_EQ(Entries(), 0u);
    EXPECT_FALSE(Field->FindImageSubstitution(String("smile")));
}

// ---- sweep

TEST_F(TextFieldClassTest, SweepOverBothTables)
{
    // Editor and clipboard are made first, so the editing and clipboard methods have real ones to
    // work on.
    TextEditor* editor = Editor();
    ASSERT_TRUE(editor);
    const Ptr<TextClipboardState> clipboard = GiveClipboard(editor);
    std::vector<NamedThis> kinds = Harness->SweepThisKinds(nullptr, nullptr);
    kinds.push_back({"field", This});
    // Both a live field and a removed one are swept, so the routines meet a receiver of the right
    // type with nothing behind it.
    kinds.push_back({"removed field", MakeThis(nullptr)});
    const std::vector<NamedValue> values = Harness->SweepValues(Value(), Value());
    size_t calls = 0;
    for (const auto* table : {TextFieldMethods, TextFieldExtensionMethods})
        calls += Harness->Sweep(table, kinds, values);
    // Checks only that calls were made; what the sweep asks is that every combination comes back.
    EXPECT_GT(calls, 0u);
}

} // namespace
} // namespace LsTest::AS2
