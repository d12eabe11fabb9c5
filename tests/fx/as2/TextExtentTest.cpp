// TextFormat.getTextExtent over the movie rig: the receivers and missing arguments, the missing-font
// metrics, the field allowance of an empty text, the width argument by SWF version, and a corpus
// movie's embedded font measured through a font manager over its definition.
#include "fx/as2/TextExtent.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/TextFormatObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/FontManager.h"
#include "render/Font.h"
#include "tests/fx/as2/MovieRigFixture.h"
#include "tests/fx/as2/TextCorpusRig.h"
#include "tests/fx/as2/support/NativeHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace LsTest::AS2
{
namespace
{

// Runs TextFormatGetTextExtent in a live movie rig and checks the numbers on the object it
// returns. A test starts the rig, takes an environment for one SWF version from Env, builds a
// format in it and hands both to Measure, which finds the harness paired with that environment and
// reads the result back by member name. Start comes first, because the later steps read the rig's
// root, level 0 and definition. The fixture keeps environments, harnesses and formats until
// teardown, so tests can use plain pointers to them.
const std::string BadThis = "Error: Null or invalid 'this' is used for a method of TextFormat class.\n";

class TextExtent : public MovieRigFixture
{
protected:
    // Lets go of things in order of dependence: format values, then harnesses, which were built on
    // raw environment pointers, then the environments. The base teardown runs last because the
    // lines before it still use Rig.
    void TearDown() override
    {
        Formats.clear();
        Harnesses.clear();
        Envs.clear();
        if (Node)
        {
            // The movie's list is emptied before the node is released, so the movie is not left
            // pointing at it. Node stays null in tests that never install a font manager.
            Rig->Movie->RootDefNodes = nullptr;
            Node->Release();
        }
        MovieRigFixture::TearDown();
    }
    // ASSERT_TRUE needs a function returning void, and on failure it leaves Start only, not the
    // test that called it.
    void Start(const std::vector<uint8_t>& bytes) { ASSERT_TRUE(Rig->Start(bytes)); }
    // The movie's first root node with a font manager over its definition, as a player's root
    // clip makes it (the rig's root makes none).
    FontManager* InstallFontManager()
    {
        // Needs a started rig, since both the node and the font manager take Rig->Def. The node is
        // written over the list head, which relies on the list being empty.
        Node = new MovieDefRootNode;
        Node->Def = Rig->Def.GetPtr();
        Node->pFontManager = new FontManager(Rig->Movie, Rig->Def.GetPtr(), Rig->Movie->FontStates);
        Rig->Movie->RootDefNodes = Node;
        return Node->pFontManager;
    }
    RootEnvironment* Env(uint8_t version, bool withTarget = true)
    {
        // Envs and Harnesses grow together, so equal indices belong together; HarnessOf depends on
        // that. The elements are held by unique_ptr, so the returned pointer survives growth of
        // the vector.
        Envs.push_back(
            std::make_unique<RootEnvironment>(Rig->Root, withTarget ? Rig->Level0() : nullptr, version));
        Harnesses.push_back(std::make_unique<NativeHarness>(Envs.back().get(), Rig->TheLog.GetPtr()));
        return Envs.back().get();
    }
    NativeHarness& HarnessOf(ScriptEnvironment* env)
    {
        // Matches by address. An environment not made by Env falls through to the newest harness,
        // so at least one Env call must have come before.
        for (size_t i = 0; i < Envs.size(); ++i)
            if (Envs[i].get() == env) return *Harnesses[i];
        return *Harnesses.back();
    }
    // A TextFormat with members set as a script sets them.
    TextFormatObject* Format(ScriptEnvironment* env,
                             const std::vector<std::pair<const char*, Value>>& members = {})
    {
        TextFormatObject* format = NewTextFormatObject(env);
        Formats.push_back(Value());
        Formats.back().SetObject(format);
        // Drops the creation reference; the Value in Formats keeps the object alive, and the
        // returned pointer is good until TearDown.
        format->Release();
        for (const auto& [name, value] : members)
            format->SetMember(env, Rig->Str(name), value, 0);
        return format;
    }
    struct Extent
    {
        // Minus one marks a number that was never read, so a failed call cannot pass for an extent
        // of zero.
        double FieldWidth = -1, FieldHeight = -1, Width = -1, Height = -1, Ascent = -1, Descent = -1;
    };
    // Returns a value, so it can only use EXPECT checks; a result that is no object is therefore
    // reported and then left by hand, with the extents still at -1.
    Extent Measure(ScriptEnvironment* env, TextFormatObject* format, const std::vector<Value>& args)
    {
        const Value result = HarnessOf(env).CallRoutine(TextFormatGetTextExtent, format, args);
        MemberInterface* object = result.ToMemberInterface(env);
        EXPECT_NE(object, nullptr);
        Extent e;
        if (!object) return e;
        const auto read = [&](const char* name)
        {
            Value v;
            EXPECT_TRUE(object->GetMember(env, Rig->Str(name), &v)) << name;
            // The kind is checked apart from the conversion, so a string that merely converts to a
            // number is still reported.
            EXPECT_EQ(v.GetKind(), ValueKind::Number) << name;
            return v.ToNumber(env);
        };
        e.FieldWidth = read("textFieldWidth");
        e.FieldHeight = read("textFieldHeight");
        e.Width = read("width");
        e.Height = read("height");
        e.Ascent = read("ascent");
        e.Descent = read("descent");
        return e;
    }

    MovieDefRootNode* Node = nullptr;
    std::vector<std::unique_ptr<RootEnvironment>> Envs;
    std::vector<std::unique_ptr<NativeHarness>> Harnesses;
    std::vector<Value> Formats;
};

// Every case returns undefined, and the log tells the reasons apart. A missing argument is silent
// even with a bad receiver, so the argument count is tested before the receiver; a missing target
// is silent too.
TEST_F(TextExtent, ReceiversArgumentsAndTargets)
{
    Start(RigMovie(8));
    ScriptEnvironment* env = Env(8);
    NativeHarness& harness = HarnessOf(env);
    TextFormatObject* format = Format(env);
    const Value text(Rig->Str("abc"));

    auto* plain = new Object(&Rig->Gc);
    const struct Case
    {
        const char* Name;
        ScriptEnvironment* Environment;
        MemberInterface* This;
        std::vector<Value> Args;
        // Null means that no line at all may be logged.
        const char* Logged;
    } cases[] = {
        {"no argument", env, format, {}, nullptr},
        {"no argument, bad this", env, plain, {}, nullptr},
        {"a plain this", env, plain, {text}, BadThis.c_str()},
        {"no this", env, nullptr, {text}, BadThis.c_str()},
        {"no target", Env(8, false), format, {text}, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Looked up per case, because the case without a target has an environment and harness of
        // its own.
        NativeHarness& h = HarnessOf(c.Environment);
        EXPECT_TRUE(h.CallRoutine(TextFormatGetTextExtent, c.This, c.Args).IsUndefined());
        EXPECT_EQ(h.Lines(), c.Logged ? std::vector<std::string>{c.Logged} : std::vector<std::string>{});
    }
    plain->Release();
    (void)harness;
}

// Measuring documents and text fields share the movie's allocator; it is made once.
TEST_F(TextExtent, TheMoviesTextAllocatorIsShared)
{
    Start(RigMovie(8));
    Render::Text::TextAllocator* allocator = Rig->Root->GetTextAllocator();
    ASSERT_NE(allocator, nullptr);
    EXPECT_EQ(Rig->Movie->ScriptRoot->GetTextAllocator(), allocator);
}

TEST_F(TextExtent, AMissingFontTakesTheDefaultSplitOfTheEm)
{
    Start(RigMovie(8));
    ScriptEnvironment* env = Env(8);
    struct Case
    {
        const char* Name;
        std::vector<std::pair<const char*, Value>> Members;
        // Whole pixels, cut off rather than rounded: size 100 gives 93.75 and 6.25, so 93 and 6;
        // size 40 gives 37.5 and 2.5, so 37 and 2. Bold and italic change neither. The em of 1024
        // splits into 960 above the baseline and 64 below.
        double Ascent, Descent;
    } cases[] = {
        // 240 twips: 12 * 20 / 1024 * 960 * 0.05 = 11.25 and 0.75.
        {"default size", {}, 11, 0},
        {"size 12 named", {{"size", Value(12.0)}, {"font", Value(Rig->Str("No Such Font"))}}, 11, 0},
        {"size 100", {{"size", Value(100.0)}}, 93, 6},
        {"bold italic size 40",
         {{"size", Value(40.0)}, {"bold", Value(true)}, {"italic", Value(true)}},
         37,
         2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const Extent e = Measure(env, Format(env, c.Members), {Value(Rig->Str("Hello"))});
        EXPECT_EQ(e.Ascent, c.Ascent);
        EXPECT_EQ(e.Descent, c.Descent);
    }
}

TEST_F(TextExtent, AnEmptyTextKeepsTheFieldAllowance)
{
    Start(RigMovie(8));
    ScriptEnvironment* env = Env(8);
    const Extent e = Measure(env, Format(env), {Value(Rig->Str(""))});
    EXPECT_GE(e.FieldWidth, 4);
    EXPECT_GE(e.FieldHeight, 4);
    // The field exceeds the text by exactly 4 pixels in each direction, even with nothing to
    // measure.
    EXPECT_DOUBLE_EQ(e.FieldWidth, e.Width + 4);
    EXPECT_DOUBLE_EQ(e.FieldHeight, e.Height + 4);
}

// The corpus movie embeds "Noto Sans": its metrics, and its glyphs' widths for the wrapping cases.
TEST_F(TextExtent, AnEmbeddedFontGivesItsOwnMetricsAndAWidthWrapsFromSWF7)
{
    // The factory has to be replaced before the movie starts creating characters.
    MakeTextCharacters(*Rig);
    Start(CorpusFile("gettextextent"));
    FontManager* fonts = InstallFontManager();
    Ptr<FontHandle> handle;
    handle.Adopt(fonts->CreateFontHandle("Noto Sans", 0x10, true, nullptr));
    ASSERT_TRUE(handle && handle->GetFont()) << "the corpus movie's font";
    const float ascent = handle->GetFont()->GetAscent(), descent = handle->GetFont()->GetDescent();
    // With a zero metric the scaled comparisons below would hold for nothing more than zero.
    ASSERT_GT(ascent, 0);
    ASSERT_GT(descent, 0);

    const Value text(Rig->Str("The quick brown fox jumps over the lazy dog"));
    // The version comes from the environment, so one corpus movie serves both sides of the SWF 7
    // boundary.
    for (uint8_t version : {6, 8})
    {
        SCOPED_TRACE(int(version));
        ScriptEnvironment* env = Env(version);
        TextFormatObject* format =
            Format(env, {{"font", Value(Rig->Str("Noto Sans"))}, {"size", Value(20.0)}});
        const Extent one = Measure(env, format, {text});
        // Size 20 is 400 twips; dividing by 1024 scales font units to twips, 0.05 turns twips into
        // pixels, and the cast drops the fraction.
        EXPECT_EQ(one.Ascent, double(int64_t(20.0 * 20 / 1024 * ascent * 0.05)));
        EXPECT_EQ(one.Descent, double(int64_t(20.0 * 20 / 1024 * descent * 0.05)));
        // The default split at size 20 would be 18.75 and 1.25, cut to 18 and 1. Differing in
        // either number is enough to show that the embedded font was found.
        EXPECT_NE(std::make_pair(one.Ascent, one.Descent), std::make_pair(18.0, 1.0))
            << "not the missing font's";
        EXPECT_GT(one.Width, 100);
        EXPECT_DOUBLE_EQ(one.FieldWidth, one.Width + 4);

        // A 60-pixel width wraps the text into lines from SWF 7; SWF 6 ignores it.
        const Extent wrapped = Measure(env, format, {text, Value(60.0)});
        if (version >= 7)
        {
            EXPECT_LE(wrapped.Width, 60);
            // More than twice the single-line height, so the text broke into more than two lines'
            // worth.
            EXPECT_GT(wrapped.Height, 2 * one.Height);
        }
        else
        {
            EXPECT_EQ(wrapped.Width, one.Width);
            EXPECT_EQ(wrapped.Height, one.Height);
        }
    }
}

TEST_F(TextExtent, SweepOverAwkwardValues)
{
    Start(RigMovie(8));
    ScriptEnvironment* env = Env(8);
    NativeHarness& harness = HarnessOf(env);
    std::vector<NamedThis> kinds = harness.SweepThisKinds(nullptr, nullptr, {"TextFormat", "String"});
    // The row of nulls ends the table.
    const FunctionTableEntry table[] = {{"getTextExtent", TextFormatGetTextExtent}, {nullptr, nullptr}};
    const size_t calls = harness.Sweep(table, kinds, harness.SweepValues(Value(), Value()));
    // No result is compared: the test passes when the calls come back and there were more of them
    // than receivers.
    EXPECT_GT(calls, kinds.size());
}

} // namespace
} // namespace LsTest::AS2
