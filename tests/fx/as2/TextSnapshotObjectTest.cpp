// The TextSnapshot class over the corpus's static text: its answers against the snapshot data's
// own, the range rule (an end at or below the start names one character, indices up to 2^32 - 1
// without wrapping), the argument counts and the run records.
#include "fx/as2/TextSnapshotObject.h"
#include "fx/as2/ArrayObject.h"
#include "fx/as2/MovieClipObject.h"
#include "fx/as2/ScriptRoot.h"
#include "render/Font.h"
#include "tests/fx/as2/MovieRigFixture.h"
#include "tests/fx/as2/TextCorpusRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace LsTest::AS2
{
namespace
{

// Copies each record it is handed, so the runs can be compared by index after the visit has ended.
struct RunCollector final : StaticTextRunVisitor
{
    void Visit(const StaticTextRunInfo& info) override { Runs.push_back(info); }
    std::vector<StaticTextRunInfo> Runs;
};

// Keeps the names alone; the value and the flags byte of a member are ignored.
struct NameCollector final : MemberVisitor
{
    void Visit(const ASString& name, const Value&, uint8_t) override { Names.push_back(name.ToCStr()); }
    std::vector<std::string> Names;
};

class TextSnapshotTest : public MovieRigFixture
{
protected:
    // Starts the movie, builds the script environment on level 0 with that level's own version,
    // then fills Reference straight from the display list. Reference therefore never passes
    // through the script class and can serve as the expected answer.
    void Start(const char* corpusName)
    {
        MakeTextCharacters(*Rig);
        ASSERT_TRUE(Rig->Start(CorpusFile(corpusName))) << corpusName;
        Env =
            std::make_unique<RootEnvironment>(Rig->Root, Rig->Level0(), uint8_t(Rig->Level0()->GetVersion()));
        auto* level0 = static_cast<DisplayObjContainer*>(Rig->Level0());
        // Direct children only, in index order; static text nested inside a child clip is not
        // added to Reference.
        for (uint32_t i = 0; i < level0->GetNumChildren(); ++i)
            if (DisplayObject* child = level0->GetDisplayObject(i);
                child && child->GetType() == DisplayObject::Type_StaticText)
                Reference->AddStaticText(static_cast<StaticTextCharacter*>(child));
    }
    void TearDown() override
    {
        // Reference, Snapshot and Env were all built from what the Rig holds, so they are let go
        // before the base TearDown runs. A new member that refers to the movie belongs in this
        // list too.
        Reference.reset();
        Snapshot = Value();
        Env.reset();
        MovieRigFixture::TearDown();
    }
    // getTextSnapshot of level 0 (the environment's target).
    TextSnapshotObject* Take()
    {
        // The member Snapshot holds the result, and the pointer returned below is borrowed from
        // it. Another Take replaces the value, so a pointer from an earlier call must not be used
        // after that.
        Snapshot = CallWith(Env.get(), nullptr, MovieClipGetTextSnapshot, {});
        EXPECT_EQ(Snapshot.GetKind(), ValueKind::Object);
        return Snapshot.GetKind() == ValueKind::Object
                   ? static_cast<TextSnapshotObject*>(Snapshot.GetObjectPtr())
                   : nullptr;
    }
    // Finds the native routine by its script name in the method table, which ends at an entry with
    // a null Name, and calls it on the last snapshot taken or on self when one is given. A
    // misspelt name fails the test instead of passing as an undefined result.
    Value Call(const char* method, const std::vector<Value>& args, MemberInterface* self = nullptr)
    {
        for (const FunctionTableEntry* e = TextSnapshotMethods; e->Name; ++e)
            if (std::string(e->Name) == method)
                return CallWith(Env.get(), self ? self : Snapshot.GetObjectPtr(), e->Routine, args);
        ADD_FAILURE() << method;
        return Value();
    }
    std::string Text(const Value& v) { return v.ToString(Env.get()).ToCStr(); }
    Value Num(double n) { return Value(n); }

    std::unique_ptr<RootEnvironment> Env;
    std::unique_ptr<StaticTextSnapshotData> Reference = std::make_unique<StaticTextSnapshotData>();
    Value Snapshot;
};

// The full set of members a run record must have. Both sides are sorted before they are compared,
// so the order here is free.
constexpr const char* RunMembers[19] = {
    "indexInRun", "font",     "color",     "height",    "selected", "matrix_a", "matrix_b",
    "matrix_c",   "matrix_d", "matrix_tx", "matrix_ty", "corner0x", "corner0y", "corner1x",
    "corner1y",   "corner2x", "corner2y",  "corner3x",  "corner3y",
};

class TextSnapshotCorpusTest : public TextSnapshotTest, public testing::WithParamInterface<const char*>
{
};

// Asks the same questions of the script methods and of Reference over the whole text. The expected
// values are computed from the movie, so a new corpus file needs no numbers written here.
TEST_P(TextSnapshotCorpusTest, AnswersAgreeWithTheSnapshotData)
{
    {
        Start(GetParam());
        // Hides the fixture's pointer of the same name behind a const reference, so the expected
        // side cannot be changed by accident.
        const StaticTextSnapshotData& Reference = *this->Reference;
        TextSnapshotObject* snapshot = Take();
        ASSERT_TRUE(snapshot);
        const int64_t count = int64_t(Reference.GetCharCount());
        // The probe below starts at count - 2, which needs at least two characters.
        ASSERT_GT(count, 1);
        EXPECT_EQ(Call("getCount", {}).GetInteger(), int32_t(count));
        for (bool feeds : {false, true})
            EXPECT_EQ(Text(Call("getText", {Num(0), Num(double(count)), Value(feeds)})),
                      Reference.GetSubString(0, count, feeds).ToCStr());
        // The last two characters: with a count of 30 these are 28 and 29. If the pair also occurs
        // earlier, both searches start at 0 and must still agree on the index.
        const std::string probe = Reference.GetSubString(count - 2, count, false).ToCStr();
        for (bool caseSensitive : {false, true})
            EXPECT_EQ(
                Call("findText", {Num(0), Value(Rig->Str(probe.c_str())), Value(caseSensitive)}).GetInteger(),
                Reference.FindText(0, probe.c_str(), caseSensitive));

        RunCollector expected;
        Reference.GetTextRunInfo(&expected, 0, count);
        const Value runs = Call("getTextRunInfo", {Num(0), Num(double(count))});
        ASSERT_EQ(runs.GetKind(), ValueKind::Object);
        auto* array = static_cast<ArrayObject*>(runs.GetObjectPtr());
        // An assertion and not an expectation, because the loop below indexes the array by the
        // expected size.
        ASSERT_EQ(array->GetSize(), expected.Runs.size());
        for (size_t i = 0; i < expected.Runs.size(); ++i)
        {
            const StaticTextRunInfo& e = expected.Runs[i];
            Object* record = array->GetElement(i)->GetObjectPtr();
            NameCollector names;
            // Comparing complete lists of names catches an extra member as well as a missing one.
            record->VisitMembers(Env->GetNameContext(), &names, 0, nullptr);
            std::vector<std::string> expectedNames(std::begin(RunMembers), std::end(RunMembers));
            std::sort(names.Names.begin(), names.Names.end());
            std::sort(expectedNames.begin(), expectedNames.end());
            ASSERT_EQ(names.Names, expectedNames);
            auto member = [&](const char* n)
            {
                Value v;
                record->GetMember(Env.get(), Rig->Str(n), &v);
                return v;
            };
            EXPECT_EQ(member("indexInRun").GetInteger(), int32_t(e.Index));
            EXPECT_EQ(Text(member("font")), e.Font ? e.Font->GetName() : "");
            // A float holds 24 significant bits, so a larger colour is rounded: 0xFF00FF01 becomes
            // 0xFF00FF00. The expected value takes the same way through float, or the exact
            // comparison would fail.
            EXPECT_EQ(member("color").GetNumber(), double(float(e.Color)));
            // Twips, unscaled; only the matrix and the corners are pixels.
            EXPECT_EQ(member("height").GetNumber(), double(e.Size * 20.0f));
            // Twenty twips make a pixel, hence 0.05. The product is formed in float and widened
            // afterwards; multiplying in double would give slightly different digits and break the
            // equality.
            EXPECT_EQ(member("matrix_a").GetNumber(), double(e.Matrix.M[0][0] * 0.05f));
            // The script's b is row 1, column 0 of the matrix, and the translation ty sits in
            // column 3.
            EXPECT_EQ(member("matrix_b").GetNumber(), double(e.Matrix.M[1][0] * 0.05f));
            EXPECT_EQ(member("matrix_ty").GetNumber(), double(e.Matrix.M[1][3] * 0.05f));
            // The script counts the corners the other way round from the data: corner 0 is
            // Corners[3] and corner 2 is Corners[1].
            EXPECT_EQ(member("corner0x").GetNumber(), double(e.Corners[3].x * 0.05f)); // bottom-left
            EXPECT_EQ(member("corner2y").GetNumber(), double(e.Corners[1].y * 0.05f)); // top-right
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, TextSnapshotCorpusTest,
                         testing::Values("textsnapshot_gettext", "textsnapshot_findtext",
                                         "textsnapshot_text_order"));

TEST_F(TextSnapshotTest, RangesSelectionColourAndArgumentCounts)
{
    Start("textsnapshot_gettext");
    TextSnapshotObject* snapshot = Take();
    ASSERT_TRUE(snapshot);
    // The snapshot's own data, not a copy: a selection set here is what the script methods see,
    // and the reverse.
    StaticTextSnapshotData& data = snapshot->GetData();
    const int64_t count = int64_t(data.GetCharCount());
    // Puts count - 1 at 10 or above, clear of the characters 4, 5 and 6 used below.
    ASSERT_GE(count, 11);
    // Clears the whole text first, so exactly one character is selected whatever the step before
    // left behind.
    auto selectOnly = [&](int64_t i)
    {
        data.SetSelected(0, count, false);
        data.SetSelected(i, i + 1, true);
    };
    // getSelected(5) asks 5 to the count.
    selectOnly(count - 1);
    EXPECT_TRUE(Call("getSelected", {Num(5)}).GetBoolean());
    // Character 4 lies just before the start, so an answer of true would mean the range began too
    // early.
    selectOnly(4);
    EXPECT_FALSE(Call("getSelected", {Num(5)}).GetBoolean());
    // (5, 5) and (5, 2) ask character 5 alone.
    selectOnly(6);
    // Character 6 is the right-hand neighbour: a range that took its end as inclusive would reach
    // it from (5, 6).
    EXPECT_FALSE(Call("getSelected", {Num(5), Num(5)}).GetBoolean());
    EXPECT_FALSE(Call("getSelected", {Num(5), Num(2)}).GetBoolean());
    selectOnly(5);
    EXPECT_TRUE(Call("getSelected", {Num(5), Num(5)}).GetBoolean());
    EXPECT_TRUE(Call("getSelected", {Num(5), Num(2)}).GetBoolean());

    data.SetSelected(0, count, false);
    Call("setSelected", {Num(2), Num(2), Value(true)});
    // The range (2, 2) became [2, 3): character 2 is selected and the text on both sides of it is
    // untouched.
    EXPECT_TRUE(data.IsSelected(2, 3));
    EXPECT_FALSE(data.IsSelected(0, 2));
    EXPECT_FALSE(data.IsSelected(3, count));
    EXPECT_EQ(Text(Call("getSelectedText", {})), data.GetSubString(2, 3, false).ToCStr());

    Call("setSelectColor", {Num(0x00FF00)});
    // The script gives RGB only; the stored colour comes back with a full alpha byte in front.
    EXPECT_EQ(data.GetSelectColor().ToColor32(), 0xFF00FF00u);

    // Too few arguments leave the result as the caller set it.
    EXPECT_TRUE(Call("getText", {Num(0)}).IsUndefined());
    // findText is one argument short of its three here, the other calls one short of two.
    EXPECT_TRUE(Call("findText", {Num(0), Value(Rig->Str("a"))}).IsUndefined());
    EXPECT_TRUE(Call("getTextRunInfo", {Num(0)}).IsUndefined());
    EXPECT_TRUE(Call("hitTestTextNearPos", {Num(0)}).IsUndefined());

    // Pixels to twips, distance 0 by default.
    EXPECT_EQ(Call("hitTestTextNearPos", {Num(10), Num(20)}).GetNumber(),
              double(data.HitTestTextNearPos(200, 400, 0)));

    // Here an end equal to the start stays an empty range, unlike in getSelected. The result is
    // still an array, with no records in it.
    const Value empty = Call("getTextRunInfo", {Num(0), Num(0)});
    ASSERT_EQ(empty.GetKind(), ValueKind::Object);
    EXPECT_EQ(static_cast<ArrayObject*>(empty.GetObjectPtr())->GetSize(), 0u);

    // The largest index: its end is 2^32, clamped to nothing.
    const Value last = Num(4294967295.0);
    data.SetSelected(0, count, false);
    // The end 0 lies below the start, so it becomes start + 1 = 4294967296. In 32 bits that sum
    // would wrap to 0, so the range has to be worked out in a wider type.
    EXPECT_EQ(Text(Call("getText", {last, Num(0)})), "");
    EXPECT_FALSE(Call("getSelected", {last}).GetBoolean());
    Call("setSelected", {last, Num(0), Value(true)});
    EXPECT_FALSE(data.IsSelected(0, count));
    // A search that starts past the text finds nothing and answers -1.
    EXPECT_EQ(Call("findText", {last, Value(Rig->Str("a")), Value(false)}).GetInteger(), -1);
    EXPECT_EQ(static_cast<ArrayObject*>(Call("getTextRunInfo", {last, Num(0)}).GetObjectPtr())->GetSize(),
              0u);
}

TEST_F(TextSnapshotTest, WrongThisAndClipsWithoutStaticText)
{
    // This movie gives the snapshot no static text, which the zero count at the end relies on.
    Start("edittext_margins");
    // A this that is no movie clip: nothing is made, the result stays as set.
    auto* plain = new Object(&Rig->Gc);
    // The last argument presets the result, so 7 coming back shows that the routine did not write
    // to it.
    EXPECT_EQ(CallWith(Env.get(), plain, MovieClipGetTextSnapshot, {}, Value(7.0)).GetNumber(), 7.0);
    EXPECT_TRUE(Call("getCount", {}, plain).IsUndefined());
    EXPECT_TRUE(Rig->Logged("Error: Null or invalid 'this' is used for a method of TextSnapshot class.\n"));
    plain->Release();

    TextSnapshotObject* snapshot = Take();
    // A clip without static text still yields a snapshot object, only an empty one.
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->GetObjectType(), ObjectType_TextSnapshot);
    // Class 43's prototype carries the nine methods; MovieClip's table names the maker.
    Object* prototype = Rig->Root->GetGlobals()->GetPrototype(Builtin_TextSnapshot);
    ASSERT_NE(prototype, nullptr);
    EXPECT_EQ(snapshot->GetPrototype(), prototype);
    for (const FunctionTableEntry* e = TextSnapshotMethods; e->Name; ++e)
        EXPECT_TRUE(prototype->HasMember(Env->GetNameContext(), Rig->Str(e->Name), false)) << e->Name;
    bool listed = false;
    // Name and routine must match in the same entry; the name bound to another function does not
    // count.
    for (const FunctionTableEntry* e = MovieClipMethods; e->Name; ++e)
        listed |= std::string(e->Name) == "getTextSnapshot" && e->Routine == MovieClipGetTextSnapshot;
    EXPECT_TRUE(listed);
    EXPECT_EQ(Call("getCount", {}).GetInteger(), 0);
    // With no text to hit, even a distance of 100 pixels gives -1.
    EXPECT_EQ(Call("hitTestTextNearPos", {Num(1), Num(1), Num(100)}).GetNumber(), -1);
}

} // namespace
} // namespace LsTest::AS2
