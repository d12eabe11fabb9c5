// Font enumeration sets: names that differ in case stay apart, font objects reached twice are listed
// once, the collectors walk a definition's files and its imports, and the font library name state.
#include "fx/load/FontListSet.h"

#include "fx/load/BindingStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "fx/load/ShapeGlyphFont.h"
#include "fx/load/ZlibSupport.h"
#include "render/Font.h"
#include "tests/fx/load/ImportGraph.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Lodestone;
using namespace Lodestone::Fx;
using LsTest::GraphFile;

namespace
{

// The set is walked in table order, which depends on the hashes, so the names are sorted to make
// them comparable. The sort goes by bytes: the empty name first, then capitals ahead of small
// letters. Each entry must hold the same name as key and as value.
std::vector<std::string> Names(const FontListSet& set)
{
    std::vector<std::string> out;
    for (const HashNode<String, String>& n : set)
    {
        EXPECT_EQ(n.First, n.Second);
        out.push_back(n.First.ToCStr());
    }
    std::sort(out.begin(), out.end());
    return out;
}

using FontListSetTest = LsTest::KernelFixture;

TEST_F(FontListSetTest, NamesDifferingInCaseShareAChainButStayTwo)
{
    FontListSet set;
    // The second "Arial" is already there and Add still returns true, so the result doesn't tell
    // whether a name was new. Six adds leave five names.
    for (const char* name : {"Arial", "arial", "ARIAL", "Arial", "Verdana", ""})
        EXPECT_TRUE(set.Add(String(name)));
    EXPECT_EQ(Names(set), (std::vector<std::string>{"", "ARIAL", "Arial", "Verdana", "arial"}));
    // Equal hashes put both spellings in one chain. The comparison that tells entries apart does
    // look at case.
    EXPECT_EQ(HashStringNoCase()(String("Arial")), HashStringNoCase()(String("aRIAL")));
    // Growth past 4/5 of the table keeps every name.
    for (int i = 0; i < 100; ++i)
        set.Add(String(("Font" + std::to_string(i)).c_str()));
    // 5 names and 100 more. With 128 slots, 4/5 is 102.4, so 105 names need the next size, 256.
    EXPECT_EQ(set.GetSize(), 105u);
    EXPECT_EQ(set.GetCapacity(), 256u);
    set.Clear();
    EXPECT_EQ(set.GetSize(), 0u);
}

TEST_F(FontListSetTest, AFontReachedTwiceIsListedOnce)
{
    Ptr<Render::Font> a, b;
    a.Adopt(new ShapeGlyphFont());
    b.Adopt(new ShapeGlyphFont());
    {
        // The inner scope ends the set before the last two checks, which show that it gives its
        // references back.
        FontObjectSet set;
        for (Render::Font* f : {a.GetPtr(), b.GetPtr(), a.GetPtr(), a.GetPtr()})
            EXPECT_TRUE(AddFontPointer(&set, f));
        // A null font is refused with false, while a font that is already in the set reports true.
        EXPECT_FALSE(AddFontPointer(&set, nullptr));
        EXPECT_EQ(set.GetSize(), 2u);
        EXPECT_EQ(a->GetRefCount(), 2); // one reference held by the set, whatever the adds
        EXPECT_EQ(b->GetRefCount(), 2);
        // The hash is SDBM over the pointer's bytes, most significant first.
        const Render::Font* p = a.GetPtr();
        uint64_t h = 5381;
        const auto v = uint64_t(reinterpret_cast<uintptr_t>(p));
        // Shifting the bytes out of the number keeps the order the same whatever the machine's
        // byte order is.
        for (int i = 7; i >= 0; --i)
            h = h * 65599 + ((v >> (8 * i)) & 0xFF);
        EXPECT_EQ(FontPointerHash()(p), h);
    }
    EXPECT_EQ(a->GetRefCount(), 1);
    EXPECT_EQ(b->GetRefCount(), 1);
}

// A bag without the state and a null bag both give a null name, not an empty one, so callers have
// to check before they use it.
TEST_F(FontListSetTest, FontLibraryNameComesFromItsState)
{
    Ptr<StateBagImpl> bag;
    bag.Adopt(new StateBagImpl());
    EXPECT_EQ(GetFontLibraryName(bag.GetPtr()), nullptr);
    EXPECT_EQ(GetFontLibraryName(nullptr), nullptr);
    Ptr<FontLibName> name;
    name.Adopt(new FontLibName(String("myfonts.swf")));
    bag->SetState(State_FontLibName, name.GetPtr());
    EXPECT_STREQ(GetFontLibraryName(bag.GetPtr()), "myfonts.swf");
}

// Gives each test a new temporary directory for the movie files it writes, so the files of
// different tests or runs don't meet.
class FontCollectTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        std::string pattern = (fs::temp_directory_path() / "fontlist-XXXXXX").string();
        // mkdtemp replaces the X characters in the buffer it is given, so pattern must be writable
        // and holds the real path only after this call. Dir is set from it afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code form doesn't throw, so a failed cleanup can't end the test or skip the
        // base TearDown.
        fs::remove_all(Dir, ec);
        KernelFixture::TearDown();
    }
    std::string Dir;
};

TEST_F(FontCollectTest, CollectorsWalkTheFileAndItsImports)
{
    GraphFile lib;
    lib.Name = "lib.swf";
    lib.Font(1, "Verdana", 2, false, false, true).Font(2, "Courier", 1, false, false, true);
    lib.Write(Dir);
    GraphFile main;
    main.Name = "main.swf";
    main.Font(1, "Arial").Font(2, "arial", 1, true);
    // The same file imported twice: its fonts come once.
    main.Import("lib.swf", {{10, "Verdana"}});
    main.Import("lib.swf", {{11, "Courier"}});
    const std::string path = main.Write(Dir);

    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    Ptr<FileOpener> opener;
    opener.Adopt(new FileOpener());
    Ptr<MovieDef> def;
    {
        Loader loader(opener.GetPtr(), zlib.GetPtr());
        // The load waits for completion, so the collectors below find a definition whose imports
        // are already bound. The result outlives the loader, which ends with this block.
        def.Adopt(loader.CreateMovieFromFile(path.c_str(), Loader::LoadWaitCompletion));
    }
    ASSERT_TRUE(def);
    FontListSet names;
    CollectFontNames(def.GetPtr(), &names);
    EXPECT_EQ(Names(names), (std::vector<std::string>{"Arial", "Courier", "Verdana", "arial"}));
    // Declared after def, so it is destroyed before it and releases its fonts while the movies
    // that own their memory still exist.
    FontObjectSet fonts;
    CollectFonts(def.GetPtr(), &fonts);
    // Two fonts from the main file and two from the library, although the library is imported
    // twice.
    EXPECT_EQ(fonts.GetSize(), 4u);
    CollectFonts(def.GetPtr(), &fonts); // again: nothing new
    EXPECT_EQ(fonts.GetSize(), 4u);
    // A null definition and a null set must both be accepted. There is nothing to compare; the
    // calls only have to return.
    CollectFontNames(nullptr, &names);
    CollectFonts(def.GetPtr(), nullptr);
}

// Asked from inside the binding of the definition itself (the binder's import listener), the
// collectors cannot wait for that binding to end: its fonts are left out, the imported file's come.
class CollectingImportListener final : public ImportListener
{
public:
    // Called while owner is still being bound. The results go into members so that the test can
    // look at them after the load has returned.
    void OnImport(MovieDef* owner, MovieDef*, const char*) override
    {
        CollectFontNames(owner, &Names);
        CollectFonts(owner, &Fonts);
        ++Calls;
    }
    FontListSet Names;
    FontObjectSet Fonts;
    int Calls = 0;
};

TEST_F(FontCollectTest, ACollectorInsideTheBindingSkipsTheWaitThatWouldCloseALoop)
{
    GraphFile lib;
    lib.Name = "lib.swf";
    lib.Font(1, "Verdana", 2, false, false, true);
    lib.Write(Dir);
    GraphFile main;
    main.Name = "main.swf";
    main.Font(1, "Arial").Import("lib.swf", {{10, "Verdana"}});
    const std::string path = main.Write(Dir);

    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    Ptr<FileOpener> opener;
    opener.Adopt(new FileOpener());
    Ptr<CollectingImportListener> listener;
    listener.Adopt(new CollectingImportListener());
    Ptr<MovieDef> def;
    {
        Loader loader(opener.GetPtr(), zlib.GetPtr());
        // The listener must be in the loader's states before the movie is created, because the
        // import is reported during that call.
        loader.SetState(State_ImportListener, listener.GetPtr());
        def.Adopt(loader.CreateMovieFromFile(path.c_str(), Loader::LoadWaitCompletion));
    }
    ASSERT_TRUE(def);
    EXPECT_EQ(listener->Calls, 1);
    // At the time of the call only the library's font can be listed. "Arial" belongs to the
    // definition still being bound.
    EXPECT_EQ(Names(listener->Names), (std::vector<std::string>{"Verdana"}));
    EXPECT_EQ(listener->Fonts.GetSize(), 1u);
    // Once bound, the same definition lists both.
    FontListSet after;
    CollectFontNames(def.GetPtr(), &after);
    EXPECT_EQ(Names(after), (std::vector<std::string>{"Arial", "Verdana"}));
    // The listener is declared before def and so would outlive it. Emptying the set here releases
    // the fonts while def still holds their movies.
    listener->Fonts.Clear(); // the fonts live in their movies' heaps
}

} // namespace
