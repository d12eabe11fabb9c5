// Lookups that need real characters: movies of SWF 6, 7 and 8 played by the movie core, their clips
// reached by name, path and level, and the root resolving the dotted paths of character handles.
#include "tests/fx/as2/support/MovieRig.h"
#include "tests/fx/load/CorpusFiles.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace LsTest::AS2
{
namespace
{

constexpr const char* DoActionSkipped = "Fx_DoActionLoader - AS2 support is not installed. Tag is skipped.";

class MovieRigTest : public LsTest::KernelFixture
{
protected:
    // The variable's value; Undefined when the lookup fails.
    static Value Get(ScriptEnvironment& env, MovieRig& rig, const char* name)
    {
        const ASString text = rig.Str(name);
        Value result;
        VariableQuery query;
        query.pName = &text;
        query.pResult = &result;
        query.Flags = VariableQuery::Exclude_Report;
        env.GetVariable(query);
        return result;
    }
};

DisplayObject* ChildNamed(DisplayObject* parent, const char* name)
{
    auto* container = static_cast<DisplayObjContainer*>(parent);
    for (uint32_t i = 0; i < container->GetNumChildren(); ++i)
        if (DisplayObject* child = container->GetDisplayObject(i);
            child && std::strcmp(child->GetName().ToCStr(), name) == 0)
            return child;
    return nullptr;
}

TEST_F(MovieRigTest, MoviesOfEachVersionPlayTheirClipsAndSkipTheirScripts)
{
    for (const uint8_t version : {6, 7, 8})
    {
        SCOPED_TRACE(int(version));
        MovieRig rig;
        ASSERT_TRUE(rig.Start(RigMovie(version)));
        EXPECT_TRUE(rig.Logged(DoActionSkipped));
        DisplayObject* level0 = rig.Level0();
        EXPECT_EQ(level0->GetVersion(), version);
        DisplayObject* a = ChildNamed(level0, "a");
        ASSERT_NE(a, nullptr);
        ASSERT_NE(ChildNamed(a, "b"), nullptr);
        // The file is what the rig says: labels on both timelines and the outer clip exported.
        uint32_t frame = 99;
        EXPECT_TRUE(static_cast<Sprite*>(level0)->GetLabeledFrame("end", &frame));
        EXPECT_EQ(frame, 1u);
        EXPECT_TRUE(static_cast<Sprite*>(ChildNamed(a, "b"))->GetLabeledFrame("inner", &frame));
        String exported;
        EXPECT_TRUE(rig.Def->GetExportName(RigOuterId, &exported));
        EXPECT_STREQ(exported.ToCStr(), "Outer");
        EXPECT_EQ(rig.Root->Binding(level0)->GetLevel(), 0);
        EXPECT_EQ(rig.Root->Binding(a)->GetLevel(), -1);
    }
}

TEST_F(MovieRigTest, SpecialNamesFollowTheVersionsCase)
{
    struct Case
    {
        uint8_t Version;
        const char* Name;
        bool Found;
    };
    const Case cases[] = {
        {6, "this", true},    {6, "THIS", true},     {6, "_root", true},   {6, "_ROOT", true},
        {6, "_level0", true}, {6, "_LEVEL0", true},  {7, "this", true},    {7, "THIS", false},
        {7, "_root", true},   {7, "_ROOT", false},   {7, "_level0", true}, {7, "_LEVEL0", false},
        {8, "_level0", true}, {8, "_level1", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Name) + " in " + std::to_string(c.Version));
        MovieRig rig;
        ASSERT_TRUE(rig.Start(RigMovie(c.Version)));
        DisplayObject* level0 = rig.Level0();
        RootEnvironment env(rig.Root, level0, c.Version);
        // The second lookup takes the name's cached plainness; a member of the same name on the
        // target must not come before a frame name.
        for (int pass = 0; pass < 2; ++pass)
        {
            const Value v = Get(env, rig, c.Name);
            if (c.Found)
            {
                ASSERT_EQ(v.GetKind(), Value::Kind::Character);
                EXPECT_EQ(v.ToCharacter(&env), level0);
            }
            else
                EXPECT_EQ(v.GetKind(),
                          pass && c.Name[0] != '_' ? Value::Kind::Integer : Value::Kind::Undefined);
            if (c.Name[0] != '_')
                rig.Root->Binding(level0)->GetScriptObject()->SetMemberDirect(
                    env.GetNameContext(), rig.Str(c.Name), Value(int32_t(1)), 0);
        }
    }
}

TEST_F(MovieRigTest, TargetsReachNestedClipsByEveryPathForm)
{
    for (const uint8_t version : {6, 7})
    {
        SCOPED_TRACE(int(version));
        MovieRig rig;
        ASSERT_TRUE(rig.Start(RigMovie(version)));
        DisplayObject* level0 = rig.Level0();
        DisplayObject* a = ChildNamed(level0, "a");
        DisplayObject* b = ChildNamed(a, "b");
        RootEnvironment env(rig.Root, level0, version);
        const struct
        {
            const char* Path;
            DisplayObject* Expected;
        } paths[] = {
            {"a", a},           {"a.b", b},     {"a/b", b},       {"/a/b", b},
            {"_level0.a.b", b}, {"_root.a", a}, {"/", level0},    {"a.b._parent", a},
            {"a/b/..", a},      {"c", nullptr}, {"a.c", nullptr}, {"_level1.a", nullptr},
        };
        for (const auto& p : paths)
        {
            SCOPED_TRACE(p.Path);
            EXPECT_EQ(env.FindTarget(rig.Str(p.Path), VariableQuery::Exclude_Report), p.Expected);
        }
        // Names of clips take the version's case.
        EXPECT_EQ(env.FindTarget(rig.Str("A.B"), VariableQuery::Exclude_Report), version > 6 ? nullptr : b);

        // A clip's name gives a character value of the clip, as does "_level0".
        const Value clip = Get(env, rig, "a");
        ASSERT_EQ(clip.GetKind(), Value::Kind::Character);
        EXPECT_EQ(clip.ToCharacter(&env), a);
        EXPECT_EQ(Get(env, rig, "_level0").ToCharacter(&env), level0);
        // From inside a clip, the root and the level are still the movie's.
        RootEnvironment inner(rig.Root, b, version);
        EXPECT_EQ(Get(inner, rig, "_root").ToCharacter(&inner), level0);
        EXPECT_EQ(inner.FindTarget(rig.Str("_parent"), VariableQuery::Exclude_Report), a);
    }
}

TEST_F(MovieRigTest, AnEmptyPathIsTheTargetUnlessAsked)
{
    MovieRig rig;
    ASSERT_TRUE(rig.Start(RigMovie(7)));
    DisplayObject* a = ChildNamed(rig.Level0(), "a");
    RootEnvironment env(rig.Root, a, 7);
    EXPECT_EQ(env.FindTarget(rig.Str(""), 0), a);
    env.Flags |= ScriptEnvironment::Flag_EmptyPathIsNoTarget;
    EXPECT_EQ(env.FindTarget(rig.Str(""), 0), nullptr);
    // An empty variable path is the target, as a character value.
    const ASString empty = rig.Str("");
    Value v;
    VariableQuery query;
    query.pName = &empty;
    query.pResult = &v;
    EXPECT_TRUE(env.FindVariable(query, false, nullptr));
    ASSERT_EQ(v.GetKind(), Value::Kind::Character);
    EXPECT_EQ(v.ToCharacter(&env), a);
}

TEST_F(MovieRigTest, TheRootResolvesDottedHandlePathsAndKnowsItsLevels)
{
    MovieRig rig;
    ASSERT_TRUE(rig.Start(RigMovie(8)));
    ScriptRoot* root = rig.Root;
    DisplayObject* level0 = rig.Level0();
    DisplayObject* a = ChildNamed(level0, "a");
    DisplayObject* b = ChildNamed(a, "b");

    EXPECT_EQ(root->GetAVMVersion(), AS3::ScriptRoot::Version_AS2);
    EXPECT_EQ(rig.Movie->ScriptRoot.GetPtr(), root);
    EXPECT_EQ(root->GetGlobals()->GetMovie(), rig.Movie);
    EXPECT_EQ(root->GetLevelClip(1), nullptr);
    EXPECT_EQ(root->GetLogState(), rig.Movie->GetStateBagImpl()->GetLogState().GetPtr());

    // Without a handle paths start at level 0; with one, at the handle's character.
    const size_t messages = rig.TheLog->Entries.size();
    EXPECT_EQ(root->ResolveCharacter(rig.Str("_level0.a.b"), nullptr), b);
    EXPECT_EQ(root->ResolveCharacter(rig.Str("a"), nullptr), a);
    EXPECT_EQ(root->ResolveCharacter(rig.Str("b"), a->GetCharacterHandle()), b);
    EXPECT_EQ(root->ResolveCharacter(rig.Str("_level0.nothing"), nullptr), nullptr);
    EXPECT_EQ(rig.TheLog->Entries.size(), messages); // quiet: resolved without reports

    // A handle's dotted path, resolved afresh, reaches its character.
    CharacterHandle* handle = b->GetCharacterHandle();
    ASSERT_NE(handle, nullptr);
    EXPECT_STREQ(handle->NamePath.ToCStr(), "_level0.a.b");
    EXPECT_EQ(handle->ForceResolveCharacter(rig.Movie), b);

    // The root's environment sees characters through the bindings: shapes and strangers have none.
    RootEnvironment env(root, level0, 8);
    EXPECT_EQ(env.GetCharacterObject(a), rig.Root->Binding(a)->GetScriptObject());
    EXPECT_EQ(env.GetCharacterObject(nullptr), nullptr);
    EXPECT_EQ(env.GetRootClip(b), level0);
    EXPECT_EQ(env.GetLevelClip(0), level0);
    EXPECT_EQ(env.GetLevelClip(2), nullptr);
}

TEST_F(MovieRigTest, ClipMembersAreSeenThroughTheBindingsObject)
{
    MovieRig rig;
    ASSERT_TRUE(rig.Start(RigMovie(7)));
    DisplayObject* a = ChildNamed(rig.Level0(), "a");
    RootEnvironment env(rig.Root, rig.Level0(), 7);
    Value number;
    number.SetNumber(5);
    rig.Root->Binding(a)->GetScriptObject()->SetMember(&env, rig.Str("n"), number, 0);
    EXPECT_EQ(Get(env, rig, "a.n").ToNumber(&env), 5);
    EXPECT_EQ(Get(env, rig, "a:n").ToNumber(&env), 5);
    EXPECT_EQ(Get(env, rig, "a/b:n").GetKind(), Value::Kind::Undefined);
}

TEST_F(MovieRigTest, BadAndBrokenPathsOverRealClipsAreReported)
{
    MovieRig rig;
    ASSERT_TRUE(rig.Start(RigMovie(7)));
    DisplayObject* a = ChildNamed(rig.Level0(), "a");
    RootEnvironment env(rig.Root, rig.Level0(), 7);
    // An empty element ends the walk where it stands, with a report.
    EXPECT_EQ(env.FindTarget(rig.Str("a//b"), 0), a);
    EXPECT_TRUE(rig.Logged("Invalid path 'a//b'"));

    // A missing middle element cannot resolve the path; a missing last one is only absent.
    const auto get = [&](const char* path)
    {
        const ASString text = rig.Str(path);
        Value result;
        VariableQuery query;
        query.pName = &text;
        query.pResult = &result;
        env.GetVariable(query);
        return result;
    };
    EXPECT_TRUE(get("a.missing").IsUndefined());
    EXPECT_FALSE(rig.Logged(" GetVariable failed: can't resolve the path \"a.missing\""));
    EXPECT_TRUE(get("a.missing.x").IsUndefined());
    EXPECT_TRUE(rig.Logged(" GetVariable failed: can't resolve the path \"a.missing.x\""));
}

// Files of the shared corpus load in the rig; their named clips are reached by name.
TEST_F(MovieRigTest, CorpusMoviesLoadAndTheirClipsAreReached)
{
    const std::filesystem::path dir = std::filesystem::path(LS_CONFORMANCE_DIR) / "swf-corpus" / "avm1";
    for (const char* name : {"goto_label", "movieclip_getbounds"})
    {
        SCOPED_TRACE(name);
        std::ifstream in(dir / name / "test.swf", std::ios::binary);
        ASSERT_TRUE(in) << "corpus file missing";
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        MovieRig rig;
        ASSERT_TRUE(rig.Start(bytes));
        EXPECT_TRUE(rig.Logged(DoActionSkipped));
        DisplayObject* level0 = rig.Level0();
        RootEnvironment env(rig.Root, level0, uint8_t(level0->GetVersion()));
        auto* container = static_cast<DisplayObjContainer*>(level0);
        int named = 0;
        for (uint32_t i = 0; i < container->GetNumChildren(); ++i)
        {
            DisplayObject* child = container->GetDisplayObject(i);
            if (!child || !(child->Flags & DisplayObjectBase::Flag_Interactive)) continue;
            const ASString childName = child->GetName();
            ++named;
            EXPECT_EQ(env.FindTarget(childName, VariableQuery::Exclude_Report), child) << childName.ToCStr();
            const std::string full = std::string("_level0.") + childName.ToCStr();
            EXPECT_EQ(rig.Root->ResolveCharacter(rig.Str(full.c_str()), nullptr), child);
        }
        EXPECT_GT(named, 0);
    }
}

} // namespace
} // namespace LsTest::AS2
