// test-options: tsan
#include "fx/load/MovieDef.h"

#include "fx/load/ImageResource.h"
#include "fx/load/Loader.h"
#include "fx/load/ZlibSupport.h"
#include "tests/fx/load/ImportGraph.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdlib.h>
#include <string>
#include <thread>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace LsTest;

namespace
{

// One file's content and a definition over it; resources and bindings are set by hand, as a binder
// would leave them.
struct File
{
    explicit File(const char* url)
    {
        // The content gets an empty key and a URL; the definition is built over it without any
        // loading, so nothing but the test itself fills its tables. Def is declared after Data and
        // is therefore released first.
        Data.Adopt(new MovieData(ResourceKey(), MovieData::MovieDataType_Flash, String(url)));
        Def.Adopt(new MovieDef(Data.GetPtr(), nullptr, nullptr, 0, nullptr, nullptr, false));
    }
    MovieDataContent* Content() const { return Data->GetContent(); }
    ResourceBinding* Binding() const { return &Def->GetBinding()->GetResourceBinding(); }
    // A definition held by pointer under id.
    Resource* Define(uint32_t id, uint32_t typeCode = 0x8500)
    {
        Ptr<EmptyCharacterDef> def;
        def.Adopt(new EmptyCharacterDef(typeCode, 1));
        def->SetId(id);
        // The content's reference keeps the definition alive once the local Ptr is gone, so the
        // returned raw pointer is good for as long as the content holds the entry.
        Content()->AddResource(id, def.GetPtr());
        return def.GetPtr();
    }
    // An id resolved per binding; bound to resource of from's binding unless resource is null.
    void Import(uint32_t id, Resource* resource, File* from)
    {
        // The id is tied to a slot in the binding, not to a resource. With a null resource the
        // slot stays empty, which is how the tests model an import that is still unresolved.
        const ResourceHandle handle = Content()->AllocateResourceIndex(id);
        if (resource) Binding()->SetResourceData(handle.GetBindIndex(), resource, from->Binding());
    }
    void Export(const char* name, uint32_t id)
    {
        ResourceHandle handle;
        // The id must have been added by Define or Import before it is exported. A failed ASSERT
        // leaves this helper, not the test that called it.
        ASSERT_TRUE(Content()->GetResourceHandle(id, &handle));
        Content()->ExportResource(String(name), id, handle);
    }

    Ptr<MovieData> Data;
    Ptr<MovieDef> Def;
};

class ResourceResolveTest : public KernelFixture
{
};

// What an id means: own definitions in this file, imported ones in their source file, other resources
// without a definition; unknown ids and never-bound entries give nothing. The same answers once the
// binding is frozen and read without its lock.
TEST_F(ResourceResolveTest, CharacterCreateInfoResolvesIdsInTheirSourceFile)
{
    File source("lib.swf"), main("main.swf");
    Resource* star = source.Define(5);
    Resource* own = main.Define(3, 0x8400);
    Ptr<ImageResource> image;
    image.Adopt(new ImageResource(nullptr, 1));
    main.Content()->AddResource(9, image.GetPtr());
    main.Import(7, star, &source);
    main.Import(8, nullptr, &source);
    // Bound through main's own binding, so id 10 takes the per-binding path to the same image that
    // id 9 holds directly.
    main.Import(10, image.GetPtr(), &main);
    // The slot of id 7 carries source's binding, while the expected owner is source's definition;
    // listing source among main's imports links the two.
    main.Def->GetBinding()->AddImportedMovie(source.Def.GetPtr());

    struct Case
    {
        uint32_t Id;
        Resource* Def;
        MovieDef* Owner;
        Resource* Found;
    } cases[] = {
        {3, own, main.Def.GetPtr(), own},       // own definition
        {7, star, source.Def.GetPtr(), star},   // imported: the source file's
        {9, nullptr, nullptr, image.GetPtr()},  // a resource that is no definition
        {10, nullptr, nullptr, image.GetPtr()}, // the same, bound per binding
        {8, nullptr, nullptr, nullptr},         // an import never resolved
        {1234, nullptr, nullptr, nullptr},      // unknown id
    };
    // The unfrozen pass must come first, because the binding is frozen in the second round and
    // stays so. The expected answers are the same both times.
    for (bool frozen : {false, true})
    {
        if (frozen) main.Binding()->Freeze();
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "id " << c.Id << (frozen ? " frozen" : ""));
            const CharacterCreateRecord record = main.Def->GetCharacterCreateInfo(c.Id);
            EXPECT_EQ(record.pCharacterDef, c.Def);
            EXPECT_EQ(record.pResourceDef, c.Owner);
            // Ids 9 and 10 tell a resource without a definition from nothing at all: pResource is
            // set there while the other two fields stay null.
            EXPECT_EQ(record.pResource, c.Found);
        }
    }
}

TEST_F(ResourceResolveTest, EveryFileHasItsOwnEmptySprite)
{
    File a("a.swf"), b("b.swf");
    Resource* sprites[2] = {};
    File* files[] = {&a, &b};
    for (int i = 0; i < 2; ++i)
    {
        // Nothing was defined under 0x10001 in either file, yet both must answer with a sprite
        // that carries this id and names the asking file as its owner.
        const CharacterCreateRecord record = files[i]->Def->GetCharacterCreateInfo(0x10001);
        ASSERT_TRUE(record.pCharacterDef);
        EXPECT_EQ(record.pResource->GetResourceTypeCode(), 0x8400u);
        EXPECT_EQ(record.pCharacterDef->GetId(), 0x10001u);
        EXPECT_EQ(record.pResourceDef, files[i]->Def.GetPtr());
        sprites[i] = record.pResource;
    }
    // Both files are still alive here, so different pointers prove two separate sprites and not a
    // reused address.
    EXPECT_NE(sprites[0], sprites[1]);
}

// Export search: the own table first; an own export decides even when its entry is still empty;
// otherwise the imports in order, recursively, leaving out the excluded definition (null entries of
// placeholder fonts skipped).
TEST_F(ResourceResolveTest, ExportedResourcesAreFoundThroughImportsInOrder)
{
    // The graph is main -> first, null, second; second -> deep; single -> first. "Shared" exists
    // in first and second to show the order, and "Deep" can be reached from main only through
    // second.
    File main("main.swf"), first("first.swf"), second("second.swf"), deep("deep.swf"), single("single.swf");
    Resource* own = main.Define(1);
    main.Export("Own", 1);
    // Id 2 gets a slot but no resource, so main's export "Pending" exists with nothing behind it.
    main.Import(2, nullptr, &first);
    main.Export("Pending", 2);
    Resource* firstShared = first.Define(1);
    first.Export("Shared", 1);
    // A search that went on to the imports after main's empty "Pending" would wrongly return this
    // one.
    first.Export("Pending", 1);
    Resource* secondShared = second.Define(1);
    second.Export("Shared", 1);
    Resource* deepOnly = deep.Define(4);
    deep.Export("Deep", 4);
    second.Def->GetBinding()->AddImportedMovie(deep.Def.GetPtr());
    main.Def->GetBinding()->AddImportedMovie(first.Def.GetPtr());
    // The null entry sits between the two real imports, so finding "Shared" in second with first
    // excluded means stepping over it.
    main.Def->GetBinding()->AddImportedMovie(nullptr);
    main.Def->GetBinding()->AddImportedMovie(second.Def.GetPtr());
    single.Def->GetBinding()->AddImportedMovie(first.Def.GetPtr());

    struct Case
    {
        File* In;
        const char* Name;
        MovieDef* Excluded;
        Resource* Found;
        ResourceBinding* Binding;
    } cases[] = {
        {&main, "own", nullptr, own, main.Binding()},
        {&main, "Pending", nullptr, nullptr, nullptr},
        {&main, "Shared", nullptr, firstShared, first.Binding()},
        {&main, "Shared", first.Def.GetPtr(), secondShared, second.Binding()},
        {&main, "Deep", nullptr, deepOnly, deep.Binding()},
        // Exclusion applies to this definition's own imports only.
        {&main, "Deep", deep.Def.GetPtr(), deepOnly, deep.Binding()},
        {&main, "Missing", nullptr, nullptr, nullptr},
        {&single, "Shared", first.Def.GetPtr(), nullptr, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.In->Data->GetFileName() << " " << c.Name);
        // A fresh result for each case, so that a failed search is seen to leave pResource null
        // and not a value from the case before.
        BoundResource bound;
        // The first case asks for "own" though the export is "Own": names match without regard to
        // case. For "Pending" the call has to return false, although the name is in main's table.
        EXPECT_EQ(c.In->Def->GetExportedResource(&bound, String(c.Name), c.Excluded), c.Found != nullptr);
        EXPECT_EQ(bound.pResource.GetPtr(), c.Found);
        if (c.Found) EXPECT_EQ(bound.pBinding, c.Binding);
    }

    // GetResource answers from the own table only.
    EXPECT_EQ(main.Def->GetResource("OWN"), own);
    // "Shared" is exported by two of main's imports, so null here shows that they are not
    // searched.
    EXPECT_EQ(main.Def->GetResource("Shared"), nullptr);
    EXPECT_EQ(main.Def->GetResource("Pending"), nullptr);
    EXPECT_EQ(main.Def->GetResource(nullptr), nullptr);
    String name;
    EXPECT_TRUE(main.Def->GetExportName(1, &name));
    EXPECT_STREQ(name.ToCStr(), "Own");
    // No export was made for id 3, so there is no name to give.
    EXPECT_FALSE(main.Def->GetExportName(3, &name));
}

// The main thread resolves while a binder still fills the binding.
TEST_F(ResourceResolveTest, LookupsRunWhileTheBindingFills)
{
    File source("lib.swf"), main("main.swf");
    constexpr uint32_t Count = 200;
    std::vector<Resource*> defs;
    for (uint32_t id = 1; id <= Count; ++id)
    {
        defs.push_back(source.Define(id));
        // Slots are handed out from 0 in the order of these calls, and the binder below relies on
        // it: id 1 gets index 0 and must end up with defs[0], id 200 gets index 199 and defs[199].
        main.Import(id, nullptr, &source);
    }
    std::atomic<bool> done{false};
    // The binder works on main, source and defs by reference, so it has to be joined before any of
    // them goes out of scope.
    std::thread binder(
        [&]
        {
            for (uint32_t i = 0; i < Count; ++i)
                main.Binding()->SetResourceData(i, defs[i], source.Binding());
            // Freezing comes after the last slot is set, since lookups read a frozen binding
            // without its lock. It falls inside the window in which the main thread is still
            // looking ids up.
            main.Binding()->Freeze();
            done = true;
        });
    // This loop may run many times or not at all, depending on how fast the binder is; the loop
    // after the join checks the final state in either case.
    while (!done)
        for (uint32_t id = 1; id <= Count; ++id)
        {
            const CharacterCreateRecord record = main.Def->GetCharacterCreateInfo(id);
            // Null means that the slot is not filled yet. Any other answer must already be the
            // final definition, never one that belongs to another id.
            if (record.pResource) EXPECT_EQ(record.pResource, defs[id - 1]);
        }
    binder.join();
    for (uint32_t id = 1; id <= Count; ++id)
        EXPECT_EQ(main.Def->GetCharacterCreateInfo(id).pResource, defs[id - 1]);
}

// The same answers through real loading: the binder fills and freezes the binding.
TEST_F(ResourceResolveTest, LoadedImportsResolveInTheirSourceFile)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "resolve-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself and creates the directory, so the path may be
    // taken from pattern only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    LsTest::GraphFile lib{"lib/lib.swf"};
    lib.Sprite(5, "Star").Write(dir);
    LsTest::GraphFile main{"main.swf"};
    // Star is id 5 in the library and id 7 here; the import is matched by name and gives the
    // resource a new id in this file.
    main.Import("lib/lib.swf", {{7, "Star"}}).Sprite(3, "Own");
    const std::string mainPath = main.Write(dir);
    {
        // This scope releases the definitions and the loader before the directory is removed.
        Ptr<FileOpener> opener;
        opener.Adopt(new FileOpener());
        Ptr<ZlibSupport> zlib;
        zlib.Adopt(new ZlibSupport());
        Loader loader(opener.GetPtr(), zlib.GetPtr());
        Ptr<MovieDef> def;
        def.Adopt(loader.CreateMovieFromFile(mainPath.c_str(), Loader::LoadWaitCompletion));
        ASSERT_TRUE(def);
        // With LoadWaitCompletion the binding is expected to be complete and frozen as soon as the
        // call returns, so the checks below need no waiting.
        EXPECT_TRUE(def->GetBinding()->GetResourceBinding().IsFrozen());
        Ptr<MovieDef> source;
        // The imported definition comes with a reference of its own; adopting it lets the Ptr give
        // it back.
        source.Adopt(def->GetBinding()->GetImportedMovie(0));
        ASSERT_TRUE(source);

        const CharacterCreateRecord imported = def->GetCharacterCreateInfo(7);
        EXPECT_EQ(imported.pResourceDef, source.GetPtr());
        // Main's id 7 and the library's id 5 must lead to one and the same definition object, not
        // to a copy.
        EXPECT_EQ(imported.pCharacterDef, source->GetCharacterCreateInfo(5).pCharacterDef);
        ASSERT_TRUE(imported.pResource);
        EXPECT_EQ(imported.pResource->GetResourceTypeCode(), 0x8400u);
        EXPECT_EQ(def->GetCharacterCreateInfo(3).pResourceDef, def.GetPtr());
        EXPECT_NE(def->GetCharacterCreateInfo(0x10001).pResource,
                  source->GetCharacterCreateInfo(0x10001).pResource);

        BoundResource bound;
        EXPECT_TRUE(def->GetExportedResource(&bound, String("star")));
        EXPECT_EQ(bound.pResource.GetPtr(), imported.pResource);
        EXPECT_EQ(bound.pBinding, &source->GetBinding()->GetResourceBinding());
        // The spelling is exact this time, so the search fails because of the excluded source and
        // not because of the name.
        EXPECT_FALSE(def->GetExportedResource(&bound, String("Star"), source.GetPtr()));
        EXPECT_EQ(def->GetResource("Star"), nullptr);
        EXPECT_NE(def->GetResource("Own"), nullptr);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
