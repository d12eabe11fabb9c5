// The Selection class over real movies: its methods on the class object, focus reads and moves on
// the rig's clips (paths, null and undefined, a refusing clip, controllers with and without the
// extensions switch), and the selection and caret of the edit texts of the selection corpus movie,
// made as real text fields.
#include "fx/as2/CallRecord.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/as2/SelectionObject.h"
#include "fx/core/TextField.h"
#include "fx/load/TextDefs.h"
#include "tests/fx/as2/MovieRigFixture.h"
#include "tests/fx/as2/support/ClassMemberCall.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace LsTest::AS2
{
namespace
{

// Start loads a movie and fills the borrowed pointers, after which a test goes through Call, as a
// script would, and checks the outcome through Focused, which asks the movie directly. Every
// helper that uses Env, Level0 or Movie therefore needs Start first. MakeTextFields is the
// exception: it swaps the character factory, so it has to run before Start creates the characters.
class SelectionClassTest : public MovieRigFixture
{
protected:
    // Returns void because the ASSERT macros leave the enclosing function with a plain return.
    void Start(const std::vector<uint8_t>& bytes)
    {
        ASSERT_TRUE(Rig->Start(bytes));
        Movie = Rig->Movie;
        Level0 = Rig->Level0();
        Env = Rig->Root->Binding(Level0)->Env.get();
        const FunctionBinding ctor = Rig->Root->GetGlobals()->GetBuiltinClass(Env, Rig->Str("Selection"));
        ASSERT_FALSE(ctor.IsNull());
        // Class is a plain pointer without a reference of its own. It outlives the local binding,
        // so it counts on the movie keeping the class alive.
        Class = ctor.GetFunction();
        // Controller 1 keeps a focus of its own.
        ASSERT_TRUE(Movie->SetControllerFocusGroup(1, 1));
    }
    // Edit texts become real text fields; the rest as the rig makes them.
    void MakeTextFields()
    {
        Rig->Support->Factory->Factory = [](MovieImpl* movie, const CharacterCreateRecord& info,
                                            DisplayObjContainer* parent, uint32_t id,
                                            uint32_t type) -> DisplayObject*
        {
            // The type code is what makes the cast to EditTextDef below valid. A create record may
            // come without a definition, hence the null test first.
            if (info.pCharacterDef && info.pCharacterDef->GetResourceTypeCode() == EditTextDef::TypeCode)
                return new (movie->GetHeap())
                    TextField(static_cast<EditTextDef*>(info.pCharacterDef), info.pResourceDef,
                              movie->ScriptRoot.GetPtr(), parent, int32_t(id));
            // Everything else falls back to the rig's own clips, which other helpers cast to
            // TestSprite.
            return FakeCore::CreateTimelineCharacter(movie, info, parent, id, type);
        };
    }
    // Looks at the direct children of level 0 only and gives the first whose name matches exactly,
    // case included, or null. A nested clip such as "a.b" needs Env->FindTarget instead.
    DisplayObject* Child(const char* name)
    {
        auto* root = static_cast<DisplayObjContainer*>(Level0);
        for (uint32_t i = 0; i < root->GetNumChildren(); ++i)
            if (DisplayObject* d = root->GetDisplayObject(i);
                d && std::strcmp(d->GetName().ToCStr(), name) == 0)
                return d;
        return nullptr;
    }
    // Selection.<name>(args...) as a script calls it.
    Value Call(const char* name, const std::vector<Value>& args = {})
    {
        return CallClassMember(Env, Class, Rig->Str(name), args);
    }
    Value Str(const char* text) { return Value(Rig->Str(text)); }
    std::string Text(const Value& v) { return v.ToString(Env).ToCStr(); }
    // Makes a reference to the clip itself through its handle, where Str gives a path that
    // setFocus must resolve first.
    Value ClipValue(DisplayObject* clip)
    {
        Value v;
        v.SetCharacterHandle(clip->GetCharacterHandle());
        return v;
    }
    InteractiveObject* Focused(unsigned controller = 0)
    {
        return Movie->GetFocusedCharacter(controller).GetPtr();
    }
    // The kind is checked apart from the number, so an undefined result is reported as such. Exact
    // comparison of doubles is fine here because indices are whole numbers.
    void ExpectIndices(double begin, double end, double caret)
    {
        for (const auto& [name, expected] : {std::pair{"getBeginIndex", begin}, std::pair{"getEndIndex", end},
                                             std::pair{"getCaretIndex", caret}})
        {
            const Value v = Call(name);
            EXPECT_EQ(v.GetKind(), ValueKind::Number) << name;
            EXPECT_EQ(v.GetNumber(), expected) << name;
        }
    }

    MovieImpl* Movie = nullptr;
    DisplayObject* Level0 = nullptr;
    ScriptEnvironment* Env = nullptr;
    Object* Class = nullptr;
};

TEST_F(SelectionClassTest, WithoutFocusTheReadersAnswerNullAndMinusOne)
{
    Start(RigMovie(8));
    EXPECT_EQ(Call("getFocus").GetKind(), ValueKind::Null);
    ExpectIndices(-1, -1, -1);
    EXPECT_TRUE(Call("setSelection", {Value(0.0), Value(1.0)}).IsUndefined());
    // Calling without any argument answers false, while an explicit undefined, in the next test,
    // clears the focus and answers true.
    EXPECT_FALSE(Call("setFocus").GetBoolean());
}

TEST_F(SelectionClassTest, SetFocusMovesOrClearsTheFocusAndRefusingClipsKeepTheOld)
{
    Start(RigMovie(8));
    DisplayObject* a = Child("a");
    ASSERT_NE(a, nullptr);
    // The rows share one movie, so each starts from the focus the row before left. That is why a
    // setting row stands before the null, undefined and unresolved path rows: there is then a
    // focus to clear. Keep this order when adding cases.
    const struct
    {
        const char* Name;
        Value Target;
        DisplayObject* Focus; // afterwards; every case answers true
    } cases[] = {
        {"clip", ClipValue(a), a},
        {"null", Value::MakeNull(), nullptr},
        {"path", Str("a.b"), nullptr}, // set below: the inner clip
        {"undefined", Value(), nullptr},
        {"path of the clip", Str("a"), a},
        {"unresolved path", Str("nothing.here"), nullptr},
        {"number", Value(1.0), nullptr},
    };
    DisplayObject* inner = Env->FindTarget(Rig->Str("a.b"), VariableQuery::Exclude_Report);
    ASSERT_NE(inner, nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const Value result = Call("setFocus", {c.Target});
        EXPECT_EQ(result.GetKind(), ValueKind::Boolean);
        EXPECT_TRUE(result.GetBoolean());
        // Only the row named exactly "path" is swapped for the inner clip, whose pointer is not
        // known when the table is built. Renaming that row would make it expect no focus.
        EXPECT_EQ(Focused(), std::strcmp(c.Name, "path") == 0 ? inner : c.Focus);
    }

    // The last row left nothing focused, so the focus is put on "a" again. The refusal below can
    // then be told from a clearing.
    Call("setFocus", {ClipValue(a)});
    EXPECT_EQ(Text(Call("getFocus")), "_level0.a");
    // The refusing clip is the inner one. setFocus must answer false and leave "a" focused, not
    // drop the focus on the way.
    static_cast<FakeCore::TestSprite*>(inner)->Binding()->FocusEnabled = false;
    EXPECT_FALSE(Call("setFocus", {ClipValue(inner)}).GetBoolean());
    EXPECT_EQ(Focused(), a);
}

TEST_F(SelectionClassTest, TheControllerArgumentCountsOnlyWithTheExtensionsSwitch)
{
    Start(RigMovie(8));
    DisplayObject* a = Child("a");
    ScriptGlobals* globals = Rig->Root->GetGlobals();

    // Switch off: the extra argument is ignored, controller 0 is meant.
    EXPECT_TRUE(Call("setFocus", {ClipValue(a), Value(1.0)}).GetBoolean());
    EXPECT_EQ(Focused(0), a);
    EXPECT_EQ(Focused(1), nullptr);
    // The argument 1 is ignored for reading too: controller 1 has no focus, yet the answer is the
    // clip of controller 0.
    EXPECT_EQ(Text(Call("getFocus", {Value(1.0)})), "_level0.a");

    // The switch is turned on in the running movie and counts from the next call, with no reload.
    globals->ExtensionsSwitch = 1;
    EXPECT_EQ(Call("getFocus", {Value(1.0)}).GetKind(), ValueKind::Null);
    // From here the two controllers hold different clips, which relies on the separate focus group
    // set up in Start.
    EXPECT_TRUE(Call("setFocus", {Str("a.b"), Value(1.0)}).GetBoolean());
    EXPECT_EQ(Text(Call("getFocus", {Value(1.0)})), "_level0.a.b");
    EXPECT_EQ(Text(Call("getFocus", {Value(0.0)})), "_level0.a");
    // Clearing controller 1 must not touch controller 0, which still holds "a".
    EXPECT_TRUE(Call("setFocus", {Value::MakeNull(), Value(1.0)}).GetBoolean());
    EXPECT_EQ(Focused(1), nullptr);
    EXPECT_EQ(Focused(0), a);
}

TEST_F(SelectionClassTest, TheCorpusEditTextsTakeSelectionsThroughTheFocus)
{
    // Has to come before Start, which creates the characters through the factory.
    MakeTextFields();
    std::ifstream in(std::filesystem::path(LS_CONFORMANCE_DIR) / "swf-corpus" / "avm1" / "selection" /
                         "test.swf",
                     std::ios::binary);
    ASSERT_TRUE(in) << "corpus file missing";
    Start(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    std::vector<TextField*> fields;
    auto* root = static_cast<DisplayObjContainer*>(Level0);
    for (uint32_t i = 0; i < root->GetNumChildren(); ++i)
        if (DisplayObject* d = root->GetDisplayObject(i);
            d && d->GetType() == DisplayObjectBase::Type_TextField)
            fields.push_back(static_cast<TextField*>(d));
    // Without this count the loop below could run over no fields at all and still pass.
    ASSERT_EQ(fields.size(), 3u);

    for (TextField* field : fields)
    {
        SCOPED_TRACE(field->GetName().ToCStr());
        // The movie's skipped script fills the fields.
        ASSERT_TRUE(field->SetTextValue("Hello world", false, false));
        Movie->SetKeyboardFocusTo(field, 0, MovieImpl::FocusMethod_Keyboard);
        ASSERT_EQ(Focused(), field);
        EXPECT_EQ(Text(Call("getFocus")), std::string("_level0.") + field->GetName().ToCStr());
        const double length = double(field->GetDocumentView()->GetDocument()->GetLength());
        // "Hello world" has 5 + 1 + 5 = 11 characters, so the length counts no extra end mark. The
        // index checks below build on this.
        ASSERT_EQ(length, 11);

        // Fewer than two arguments select the whole text; negatives become 0 and ends clamp.
        Call("setSelection", {Value(3.0)});
        // The lone 3 is not taken as a begin index: the selection runs from 0 to 11. The caret is
        // compared with the field's own, so the test fixes no side for it.
        ExpectIndices(0, length, double(field->GetCaretIndex()));
        Call("setSelection", {Value(-5.0), Value(2.0)});
        EXPECT_EQ(Call("getBeginIndex").GetNumber(), 0);
        EXPECT_EQ(Call("getEndIndex").GetNumber(), 2);
        // The ends are given backwards, 3 then 1, and read back in order as 1 and 3.
        Call("setSelection", {Value(3.0), Value(1.0), Value(0.0)});
        EXPECT_EQ(Call("getBeginIndex").GetNumber(), 1);
        EXPECT_EQ(Call("getEndIndex").GetNumber(), 3);
        Call("setSelection", {Value(1.0), Value(1e6)});
        EXPECT_EQ(Call("getEndIndex").GetNumber(), length);
        // Both ends wrap as 32-bit integers before they widen: 2^32 + 4 is 4.
        Call("setSelection", {Value(4294967300.0), Value(6.0)});
        EXPECT_EQ(Call("getBeginIndex").GetNumber(), 4);
        EXPECT_EQ(Call("getCaretIndex").GetNumber(), double(field->GetCaretIndex()));
    }

    // A focused clip that is no text field has no indices and takes no selection.
    Call("setFocus", {Value::MakeNull()});
    // Unlike in the first test, level 0 is handed the focus here, so the readers meet a focused
    // object of the wrong type and not an empty focus.
    Movie->SetKeyboardFocusTo(static_cast<InteractiveObject*>(Level0), 0, MovieImpl::FocusMethod_Keyboard);
    ExpectIndices(-1, -1, -1);
}

} // namespace
} // namespace LsTest::AS2
