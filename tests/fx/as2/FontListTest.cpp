// TextField.getFontList: the movie's font names and the font provider's, each name once.
#include "fx/as2/FontList.h"
#include "fx/as2/ArrayObject.h"
#include "fx/load/FontListSet.h"
#include "fx/load/FontLookup.h"
#include "tests/fx/as2/support/MovieRig.h"
#include "tests/fx/load/FontSourceFakes.h"
#include "tests/fx/load/SwfFontWriter.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace LsTest::AS2
{
namespace
{

// Two font tags of one name, "Same".
std::vector<uint8_t> TwoFontsMovie()
{
    SwfWriter tags;
    tags.FileAttributes(0);
    // Two different character ids carry one font name, so the list has to merge by name; merging
    // by id would leave "Same" in it twice.
    for (uint16_t id : {1, 2})
    {
        FontLayout f;
        f.Name = "Same";
        f.Glyphs = {GlyphBox(0, -700, 500, 700)};
        f.Codes = {'a'};
        tags.Tag(48, DefineFont2Body(48, id, f));
    }
    tags.ShowFrame().End();
    MovieLayout layout;
    layout.Version = 8;
    layout.FrameCount = 1;
    return BuildMovie(layout, tags.Data);
}

// A provider that can only list names: CreateFont yields no font, so what it adds to the result
// can come from LoadFontNames alone. Names holds bare pointers, so the strings must outlive the
// provider, as literals do.
class ListingProvider final : public FontProvider
{
public:
    Render::Font* CreateFont(const char*, uint32_t) override { return nullptr; }
    void LoadFontNames(FontListSet* names) override
    {
        for (const char* name : Names)
            names->Add(String(name));
    }
    std::vector<const char*> Names;
};

class FontListTest : public KernelFixture
{
protected:
    // Calls the native directly and gathers the array's elements. The multiset keeps duplicates,
    // so a name listed twice fails the comparison, while the order of the array is left unchecked.
    static std::multiset<std::string> List(ScriptEnvironment& env)
    {
        Value result;
        const FunctionBinding none;
        CallRecord call(&result, nullptr, &none, &env, 0, env.GetStack().GetTopIndex());
        GetFontList(call);
        std::multiset<std::string> names;
        auto* array = dynamic_cast<ArrayObject*>(result.GetObjectPtr());
        EXPECT_NE(array, nullptr);
        // EXPECT_NE does not end the function, so the loop tests array again before using it. An
        // element that is missing becomes "<absent>" and fails the comparison instead of being
        // dereferenced.
        for (uint64_t i = 0; array && i < array->GetSize(); ++i)
            names.insert(array->GetElement(i) ? array->GetElement(i)->ToString(&env).ToCStr() : "<absent>");
        return names;
    }
};

TEST_F(FontListTest, NamesOfMovieAndProviderAppearOnce)
{
    MovieRig rig;
    ASSERT_TRUE(rig.Start(TwoFontsMovie()));
    RootEnvironment env(rig.Root, rig.Level0(), 8);
    EXPECT_EQ(List(env), (std::multiset<std::string>{"Same"}));

    Ptr<ListingProvider> provider;
    provider.Adopt(new ListingProvider);
    provider->Names = {"Same", "Other", "same"};
    rig.Movie->SetState(State_FontProvider, provider.GetPtr());
    // Names compare exactly: "same" is a name of its own.
    EXPECT_EQ(List(env), (std::multiset<std::string>{"Same", "Other", "same"}));
    // The provider is changed in place without another SetState, so this also checks that its
    // names are asked for on each call and not kept from the last one.
    provider->Names = {"Same", "Other"};
    EXPECT_EQ(List(env), (std::multiset<std::string>{"Same", "Other"}));

    // The shared font library's fonts come in by their names too.
    Ptr<FakeFontLib> library;
    library.Adopt(new FakeFontLib);
    library->Fonts.Add(FakeFont::WithGlyphs("Shared", 0));
    // "Other" now comes from both the provider, which is still set, and the library, and must
    // still appear once.
    library->Fonts.Add(FakeFont::WithGlyphs("Other", 0));
    rig.Movie->SetState(State_FontLib, library.GetPtr());
    EXPECT_EQ(List(env), (std::multiset<std::string>{"Same", "Other", "Shared"}));
}

TEST_F(FontListTest, NoFontsGiveAnEmptyArray)
{
    SwfWriter tags;
    tags.FileAttributes(0);
    tags.ShowFrame().End();
    MovieLayout layout;
    layout.Version = 8;
    layout.FrameCount = 1;
    MovieRig rig;
    ASSERT_TRUE(rig.Start(BuildMovie(layout, tags.Data)));
    RootEnvironment env(rig.Root, rig.Level0(), 8);
    // List also checks that the result is an ArrayObject, so a null or undefined result fails here
    // though its set would be empty too.
    EXPECT_TRUE(List(env).empty());
}

} // namespace
} // namespace LsTest::AS2
