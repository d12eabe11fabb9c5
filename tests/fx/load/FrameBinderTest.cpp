// test-options: tsan
#include "fx/load/FrameBinder.h"
#include "fx/TimelineContainer.h"
#include "fx/load/ControlTags.h"
#include "fx/load/FontManager.h"
#include "fx/load/FontResource.h"
#include "fx/load/GlyphTextureBuilder.h"
#include "fx/load/ImageCreator.h"
#include "fx/load/ImageResourceCreators.h"
#include "fx/load/MovieDef.h"
#include "fx/load/ZlibSupport.h"
#include "tests/fx/load/FontSourceFakes.h"
#include "tests/fx/load/ImageFakes.h"
#include "tests/fx/load/ImportGraph.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/fx/load/ThrottledOpener.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/CpuTextureManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace Lodestone;
using namespace Lodestone::Fx;
using LsTest::GraphFile;
using LsTest::RecordingLog;

namespace
{

// Takes a definition held either way.
struct Def
{
    // Borrowed, not counted: whoever passes the definition keeps it alive for the call. The two
    // converting constructors let the helpers below take a Ptr from a load or a bare pointer found
    // by an import visit.
    MovieDef* P;
    Def(MovieDef* p) : P(p) {}
    Def(const Ptr<MovieDef>& p) : P(p.GetPtr()) {}
};

// The ids the tests look up in the map from TakeTexts: failures are expected under the first, the
// self-import notice under the second.
constexpr uint32_t ErrorId = 0x31000;
constexpr uint32_t WarningId = 0x21000;
// With this flag a failed import makes CreateMovieFromFile answer null. Without it the definition
// comes back and the failure shows in its bind state instead, which ImportFailures checks both
// ways.
constexpr uint32_t WaitAll = Loader::LoadWaitCompletion;

// Holds what each test needs to load real files: a private temporary folder, a recording log, zlib
// support and at most one loader at a time. Tests write small graph files into the folder, load
// them with the loader from MakeLoader, and then read the outcome through the static helpers,
// which go from a character id to its bind index and from there to the bound entry. MakeLoader
// must run before Load, which uses the current loader unchecked.
class FrameBinderTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the log, zlib support, opener
        // and loader all live within it.
        KernelFixture::SetUp();
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string and holds the real folder name afterwards.
        std::string pattern = (fs::temp_directory_path() / "binder-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Dir = pattern;
        TheLog.Adopt(new RecordingLog());
        Zlib.Adopt(new ZlibSupport());
    }
    void TearDown() override
    {
        // Messages are printed when the test has failed, and just those that no TakeTexts call has
        // taken out of the log before.
        if (HasFailure())
            for (const RecordingLog::Message& m : TheLog->Take())
                std::fprintf(stderr, "log %x: %s\n", m.Id, m.Text.c_str());
        // The loader was given raw pointers to the opener, the zlib support and the log, so it
        // goes before the fixture lets go of them.
        TheLoader.reset();
        Opener.Clear();
        TheLog.Clear();
        Zlib.Clear();
        // With an error code remove_all reports trouble there instead of throwing, so a leftover
        // file can't keep the base teardown from running.
        std::error_code ec;
        fs::remove_all(Dir, ec);
        KernelFixture::TearDown();
    }
    // Builds a new loader that replaces the current one and reports to the shared log. States are
    // set per loader, so a test that calls this in a loop must set them again each time. An opener
    // passed in isn't stored here: the caller keeps it.
    Loader& MakeLoader(FileOpener* opener = nullptr)
    {
        if (!opener)
        {
            Opener.Adopt(new FileOpener());
            opener = Opener.GetPtr();
        }
        TheLoader = std::make_unique<Loader>(opener, Zlib.GetPtr());
        TheLoader->SetLog(TheLog.GetPtr());
        return *TheLoader;
    }
    // Writes the file into the test folder and loads it from there. Files it imports must have
    // been written before. Adopt takes over the reference the loader hands out, and the result is
    // null when the load fails.
    Ptr<MovieDef> Load(const GraphFile& main, uint32_t flags = WaitAll)
    {
        Ptr<MovieDef> def;
        def.Adopt(TheLoader->CreateMovieFromFile(main.Write(Dir).c_str(), flags));
        return def;
    }
    // The texts logged since the last call, by message id.
    std::map<uint32_t, std::vector<std::string>> TakeTexts()
    {
        // Returned as a plain map so that callers can index it with an id that was never logged:
        // operator[] then makes an empty list, which reads as "no such message".
        std::map<uint32_t, std::vector<std::string>> out;
        for (const RecordingLog::Message& m : TheLog->Take())
            out[m.Id].push_back(m.Text);
        return out;
    }
    static uint32_t IndexOf(Def def, uint32_t id)
    {
        // A character id isn't an index into the binding. The content maps the id to a handle, and
        // the handle carries the bind index. An unknown id fails the test here but doesn't stop
        // it.
        ResourceHandle handle;
        EXPECT_TRUE(def.P->GetContent()->GetResourceHandle(id, &handle));
        return handle.GetBindIndex();
    }
    // The entry pairs a resource with the binding it belongs to. For an imported symbol that is
    // the binding of the file that defines it, not the one of the file asked. The result holds the
    // resource, so it must not outlive the definition's heap.
    static BoundResource Entry(Def def, uint32_t id)
    {
        BoundResource bound;
        def.P->GetBinding()->GetResourceBinding().GetResourceData(IndexOf(def, id), &bound);
        return bound;
    }
    // The state is a set of bits. Tests compare the whole value for a final state and mask single
    // bits while a load is still running.
    static uint32_t BindState(Def def) { return def.P->GetBinding()->GetBindState(); }

    fs::path Dir;
    Ptr<RecordingLog> TheLog;
    Ptr<ZlibSupport> Zlib;
    std::unique_ptr<Loader> TheLoader;
    // Holds the plain opener that MakeLoader creates when it gets none.
    Ptr<FileOpener> Opener;
};

// Records (parent, imported, url) of every visit.
struct ImportList final : MovieDef::ImportVisitor
{
    struct Item
    {
        MovieDef* Parent;
        MovieDef* Imported;
        // Copied into a string, so the list stays readable whatever becomes of the visitor's
        // argument. The two definition pointers are borrowed and need the loaded root to stay
        // alive.
        std::string Url;
    };
    std::vector<Item> Items;
    void Visit(MovieDef* parent, MovieDef* imported, const char* url) override
    {
        Items.push_back({parent, imported, url});
    }
    // Lists the direct imports in the order they are visited. The tests rely on that being the
    // order of the Import calls: the first item is the first file imported.
    static std::vector<Item> Of(Def def)
    {
        ImportList list;
        def.P->VisitImportedMovies(&list);
        return list.Items;
    }
};

// Compared for equality, so a binding that bound its last frame but also carries an error bit
// doesn't pass as finished.
constexpr uint32_t Finished = MovieBinding::BindState_Finished | MovieBinding::BindState_FrameBound |
                              MovieBinding::BindState_LastFrameBound;

GraphFile File(const std::string& name)
{
    GraphFile f;
    f.Name = name;
    return f;
}

// A diamond over relative URLs in subfolders: the shared file is loaded once, every symbol resolves
// to its source file's resource and binding.
TEST_F(FrameBinderTest, DiamondImportsShareTheirCommonFile)
{
    // main.swf imports b and c, and both import d. The two inner files name it as "d.swf" and
    // "./d.swf", relative to their own folder, so the load succeeds just when URLs are resolved
    // against the importing file, and sharing needs both spellings to end at one definition.
    MakeLoader();
    File("libs/d.swf").Sprite(1, "Core").Write(Dir);
    File("libs/b.swf").Import("d.swf", {{5, "Core"}}).Sprite(2, "Left").Write(Dir);
    File("libs/c.swf").Import("./d.swf", {{6, "Core"}}).Sprite(3, "Right").Write(Dir);
    Ptr<MovieDef> main =
        Load(File("main.swf").Import("libs/b.swf", {{1, "Left"}}).Import("libs/c.swf", {{2, "Right"}}));
    ASSERT_TRUE(main);
    EXPECT_EQ(BindState(main), Finished);
    EXPECT_TRUE(TakeTexts()[ErrorId].empty());

    // The definitions in this list are borrowed from main, which stays in scope to the end of the
    // test.
    const auto imports = ImportList::Of(main);
    ASSERT_EQ(imports.size(), 2u);
    MovieDef* b = imports[0].Imported;
    MovieDef* c = imports[1].Imported;
    EXPECT_EQ(imports[0].Url, "libs/b.swf");
    EXPECT_TRUE(main->DoesDirectlyImport(b) && main->DoesDirectlyImport(c));
    const auto fromB = ImportList::Of(b), fromC = ImportList::Of(c);
    ASSERT_EQ(fromB.size(), 1u);
    ASSERT_EQ(fromC.size(), 1u);
    // Pointer identity is the point: two equal copies of d.swf would have the right symbols and
    // still fail here.
    EXPECT_EQ(fromB[0].Imported, fromC[0].Imported);

    // Id 1 of main stands for "Left", which is sprite 2 in b. The entry must therefore name b's
    // resource binding and the very resource b exports under that name.
    BoundResource left = Entry(main, 1);
    ASSERT_TRUE(left.pResource);
    EXPECT_EQ(left.pBinding, &b->GetBinding()->GetResourceBinding());
    EXPECT_EQ(left.pResource.GetPtr(), b->GetResource("Left"));
    // The same rule one level down: id 5 of b is bound to d's binding.
    EXPECT_EQ(Entry(b, 5).pBinding, &fromB[0].Imported->GetBinding()->GetResourceBinding());
}

// The font library's name is matched from the end without case, also in a subfolder; with the font
// library state its symbols become placeholder fonts, without it the file loads as any other.
TEST_F(FrameBinderTest, FontLibraryImportsArePlaceholdersOnlyWithTheLibraryState)
{
    // The file exists on disk in both rounds, so the state alone decides between a placeholder and
    // a normal import.
    File("fonts/FONTLIB.SWF").Font(1, "Sans", 1, false, false, true).Write(Dir);
    for (bool withState : {true, false})
    {
        SCOPED_TRACE(withState);
        Loader& loader = MakeLoader();
        Ptr<LsTest::FakeFontLib> lib;
        if (withState)
        {
            lib.Adopt(new LsTest::FakeFontLib());
            // States have to be in place before the load, since the choice between placeholder and
            // real file is made while the imports are bound.
            loader.SetState(State_FontLib, lib.GetPtr());
        }
        Ptr<MovieDef> main = Load(File("main.swf").Import("fonts/FONTLIB.SWF", {{4, "Sans"}}));
        ASSERT_TRUE(main);
        EXPECT_EQ(BindState(main), Finished);
        BoundResource sans = Entry(main, 4);
        ASSERT_TRUE(sans.pResource);
        // The type code is checked before the static_cast below, which would otherwise turn any
        // resource into a font.
        ASSERT_EQ(sans.pResource->GetResourceTypeCode(), FontResource::TypeCode_Font);
        Render::Font* font = static_cast<FontResource*>(sans.pResource.GetPtr())->GetFont();
        EXPECT_STREQ(font->GetName(), "Sans");
        // The name is right either way, because a placeholder takes the symbol's name. The flag is
        // what tells it from the real font.
        EXPECT_EQ((font->GetFontFlags() & Render::Font::ImportPlaceholder) != 0, withState);
        // A placeholder import still takes up a slot in the list of imported movies. The slot just
        // holds no definition, so code that walks the slots has to expect null.
        EXPECT_EQ(main->GetBinding()->GetImportedMovieCount(), 1u);
        Ptr<MovieDef> imported;
        // The lookup hands out a reference, which Adopt takes over so that it's released at the
        // end of the round.
        imported.Adopt(main->GetBinding()->GetImportedMovie(0));
        EXPECT_EQ(imported.GetPtr() == nullptr, withState);

        MovieFontSearchResult info;
        EXPECT_EQ(main->GetFontResource("sans", 0, &info), sans.pResource.GetPtr());
        // The same status is expected in both rounds, so it follows from the name of the import
        // file and not from whether a placeholder was made.
        EXPECT_EQ(info.Status, MovieFontSearchResult::Status_FoundInFontLib);
        EXPECT_STREQ(info.ImportFile.ToCStr(), "fonts/FONTLIB.SWF");
        // The placeholder lives in the definition's heap: it goes first.
        sans = BoundResource();
        main.Clear();
        // Reset before the round ends, while the font library object set on this loader is still
        // held by the local pointer.
        TheLoader.reset();
    }
}

// A runtime-format file imports the ".lfx" twin of a ".swf" name when there is one.
TEST_F(FrameBinderTest, RuntimeFormatFilesPreferTheTwinOfAnImport)
{
    // Stays on disk in both rounds, so the first one shows a real preference and the second one
    // the fallback.
    File("lib.SWF").Sprite(1, "Thing").Write(Dir);
    GraphFile twin = File("lib.lfx");
    twin.RuntimeFormat = true;
    twin.Sprite(1, "Thing");
    // The order matters: the first round writes the twin, the second removes it again.
    for (bool twinExists : {true, false})
    {
        SCOPED_TRACE(twinExists);
        if (twinExists)
            twin.Write(Dir);
        else
            fs::remove(Dir / "lib.lfx");
        MakeLoader();
        GraphFile main = File("main.lfx");
        // The importing file's own format is what makes the loader look for a twin, so it's set
        // here as well as on the library.
        main.RuntimeFormat = true;
        Ptr<MovieDef> def = Load(main.Import("lib.SWF", {{3, "Thing"}}));
        ASSERT_TRUE(def);
        EXPECT_EQ(BindState(def), Finished);
        const auto imports = ImportList::Of(def);
        ASSERT_EQ(imports.size(), 1u);
        const std::string url = imports[0].Imported->GetFileURL();
        // Just the last four characters are compared, as the folder differs from run to run. The
        // fallback keeps the upper case of the name as imported.
        EXPECT_EQ(url.substr(url.size() - 4), twinExists ? ".lfx" : ".SWF");
        def.Clear();
        TheLoader.reset();
    }
}

TEST_F(FrameBinderTest, ImportFailures)
{
    File("lib.swf").Sprite(1, "Here").Write(Dir);
    GraphFile as3Lib = File("as3lib.swf");
    as3Lib.AS3 = true;
    as3Lib.Sprite(1, "Here").Write(Dir);
    File("cycle-a.swf").Import("cycle-b.swf", {{1, "B"}}).Sprite(2, "A").Write(Dir);
    File("cycle-b.swf").Import("cycle-a.swf", {{1, "A"}}).Sprite(2, "B").Write(Dir);
    GraphFile shortLib = File("short.swf");
    // The header announces three frames and the file holds two. As an import this fails the
    // importing file; loaded for itself it ends with frame 2 and an error.
    shortLib.FrameCount = 3;
    shortLib.FramesHeld = 2;
    shortLib.Sprite(1, "Here").Write(Dir);

    // Loads tells whether a waiting load gives a definition. Id is an entry that must be bound in
    // that case and isn't looked at otherwise. The texts listed must each be logged exactly once;
    // other messages don't fail a case.
    struct Case
    {
        const char* Name;
        GraphFile Main;
        bool Loads;
        uint32_t Id;
        std::vector<std::string> Errors, Warnings;
    };
    // A missing symbol and a self import leave the file loadable, while a version mismatch, a
    // short import or an absent file fail it. In "self" entry 1 must still get a resource,
    // although the import names the very file being loaded.
    Case cases[] = {
        // The missing symbol is reported once; the other binds.
        {"missing",
         File("m1.swf").Import("lib.swf", {{1, "Nope"}, {2, "Here"}}),
         true,
         2,
         {"Import failed - resource 'Nope' is not exported from movie 'lib.swf'"},
         {}},
        {"self",
         File("self.swf").Sprite(7, "Mine").Import("self.swf", {{1, "Mine"}}),
         true,
         1,
         {},
         {"Self recursive import detected in 'self.swf'"}},
        {"mismatch",
         File("m2.swf").Import("as3lib.swf", {{1, "Here"}}),
         false,
         0,
         {"ActionScript version mismatched between main and import 'as3lib.swf' files"},
         {}},
        // Frames a header announces but the file lacks fail the file as an import.
        {"short", File("m3.swf").Import("short.swf", {{1, "Here"}}), false, 0, {}, {}},
        {"missing file", File("m4.swf").Import("absent.swf", {{1, "Here"}}), false, 0, {}, {}},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        MakeLoader();
        Ptr<MovieDef> def = Load(c.Main);
        ASSERT_EQ(def.GetPtr() != nullptr, c.Loads);
        // Taken before the reload in the failing branch, so that what the second attempt logs
        // doesn't raise the counts of this one.
        auto texts = TakeTexts();
        for (const std::string& e : c.Errors)
            EXPECT_EQ(std::count(texts[ErrorId].begin(), texts[ErrorId].end(), e), 1) << e;
        for (const std::string& w : c.Warnings)
            EXPECT_EQ(std::count(texts[WarningId].begin(), texts[WarningId].end(), w), 1) << w;
        if (c.Loads)
        {
            EXPECT_EQ(BindState(def), Finished);
            EXPECT_TRUE(Entry(def, c.Id).pResource);
            // Holds for each case that loads, but matters for "self": the file must not end up in
            // its own list of imports, where it would refer to itself.
            EXPECT_FALSE(def->DoesDirectlyImport(def.GetPtr()));
        }
        else
        {
            // Without waiting the definition comes back, its binding in error.
            def = Load(c.Main, 0);
            ASSERT_TRUE(def);
            // With no wait flags the call may return before the import has failed, so the state is
            // read after the load has ended.
            def->WaitForLoadFinish();
            // The error stands alone: the import fails in the first frame, so neither frame bit
            // was set before.
            EXPECT_EQ(BindState(def), MovieBinding::BindState_Error);
        }
        def.Clear();
        TheLoader.reset();
    }

    MakeLoader();
    // A short file loaded for itself plays its frames and ends binding in error after the last.
    Ptr<MovieDef> alone;
    alone.Adopt(TheLoader->CreateMovieFromFile((Dir / "short.swf").string().c_str(), Loader::LoadWaitFrame1));
    ASSERT_TRUE(alone);
    alone->WaitForLoadFinish();
    // The first frame was bound before the file ran out, so its bit stays beside the error. The
    // last announced frame, the third, never arrived, so its bit is missing.
    EXPECT_EQ(BindState(alone), MovieBinding::BindState_Error | MovieBinding::BindState_FrameBound);
    // Counts the frames that were really read, 2, and not the 3 of the header.
    EXPECT_EQ(alone->GetLoadingFrame(), 2u);

    // A cycle is refused by the loader: neither end loads.
    Ptr<MovieDef> cycle;
    cycle.Adopt(TheLoader->CreateMovieFromFile((Dir / "cycle-a.swf").string().c_str(), WaitAll));
    EXPECT_FALSE(cycle);
    bool reported = false;
    auto texts = TakeTexts();
    // Comparing at position 0 makes rfind a test for the beginning of the text. What follows the
    // first line depends on the temporary folder and is left open.
    for (const std::string& e : texts[ErrorId])
        reported |= e.rfind("Recursive import detected. Import stack:\n", 0) == 0;
    EXPECT_TRUE(reported);
}

// The search kinds of a definition's font search, and the font manager finding fonts through it.
TEST_F(FrameBinderTest, FontSearchThroughOwnFontsImportsAndExports)
{
    Loader& loader = MakeLoader();
    Ptr<LsTest::FakeFontLib> lib;
    lib.Adopt(new LsTest::FakeFontLib());
    loader.SetState(State_FontLib, lib.GetPtr());
    GraphFile shared = File("shared.swf");
    // The first font is exported under its own name. The second gets its export from the tag below
    // under another name, so symbol name and font name differ: "CourierExport" against "Courier".
    shared.Font(1, "Mono", 2, false, true, true).Font(2, "Courier");
    shared.Tags.ExportAssets({{2, "CourierExport"}});
    shared.Write(Dir);
    // The font library is never opened: its symbols become placeholders.
    GraphFile main = File("main.swf");
    main.Import("shared.swf", {{20, "Mono"}, {23, "CourierExport"}})
        .Import("lib/fontlib.swf", {{21, "Script"}})
        .Font(1, "Serif Italic", 1, true)
        .Font(2, "Plain", 0)
        .Font(3, "Export Only", 1, false, false, true)
        .Font(4, "Hollow", 0, false, true);
    // Exports an imported character again under a third name. A search for "alias" can succeed
    // through this export table alone, as no font or import symbol is called that.
    main.Tags.ExportAssets({{23, "Alias"}});
    Ptr<MovieDef> def = Load(main);
    ASSERT_TRUE(def);
    using R = MovieFontSearchResult;
    struct Case
    {
        const char* Name;
        uint32_t Style;
        int32_t Kind;
        // 0 means that no font is expected, and the result must then be null.
        uint32_t Id; // the entry the result comes from
    };
    // Names match without case, but the style has to match too: "plain" in bold isn't found
    // although "Plain" exists. For italic, "SERIF" becomes "SERIF Italic" and meets the font
    // "Serif Italic", while "Serif" with no style gets no suffix and finds nothing.
    const Case cases[] = {
        {"SERIF", Render::Font::Italic, R::Status_Found, 1}, // " Italic" appended
        {"Serif", 0, R::Status_NotFound, 0},
        {"plain", Render::Font::Bold, R::Status_NotFound, 0},
        {"Plain", 0, R::Status_Found, 2},
        {"hollow", Render::Font::Bold, R::Status_FoundWithoutGlyphs, 4},
        {"mono", Render::Font::Bold, R::Status_FoundInImport, 20},
        {"Script", 0, R::Status_FoundInFontLib, 21},
        {"Export Only", 0, R::Status_Found, 3},
        {"alias", 0, R::Status_FoundExported, 23}, // neither the symbol nor the font is named so
        {"nothing", 0, R::Status_NotFound, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        R info;
        FontResource* found = def->GetFontResource(c.Name, c.Style, &info);
        EXPECT_EQ(info.Status, c.Kind);
        // Checks identity with the bound entry: an imported font is answered as the resource that
        // the import's id is bound to, not as a copy.
        EXPECT_EQ(found, c.Id ? Entry(def, c.Id).pResource.GetPtr() : nullptr);
    }

    // An export that is not a matching font ends the search; a matching one gives kind 6.
    File("exp.swf").Sprite(1, "Widget").Font(2, "Exported", 1, false, false, true).Write(Dir);
    Ptr<MovieDef> exporter;
    exporter.Adopt(TheLoader->CreateMovieFromFile((Dir / "exp.swf").string().c_str(), WaitAll));
    ASSERT_TRUE(exporter);
    R info;
    EXPECT_FALSE(exporter->GetFontResource("Widget", 0, &info));
    EXPECT_TRUE(exporter->GetFontResource("Exported", 0, &info));
    EXPECT_EQ(info.Status, R::Status_Found); // found among its own fonts first

    LsTest::FakeMovie movie;
    FontStateSet states(TheLoader.get());
    // Refreshed after the font library was set on the loader and before the manager is built over
    // the set.
    states.Refresh();
    Ptr<FontManager> manager;
    manager.Adopt(new FontManager(&movie, def.GetPtr(), &states));
    // The requested name beside the name of the font that must come back. "Alias" gives "Courier":
    // the handle leads to the imported font itself, which knows nothing of the export name.
    const std::pair<const char*, const char*> names[] = {
        {"Plain", "Plain"}, {"Mono", "Mono"}, {"Alias", "Courier"}, {"export only", "Export Only"}};
    for (const auto& [name, fontName] : names)
    {
        SCOPED_TRACE(name);
        Ptr<FontHandle> handle;
        // Mono was made bold and is found just in that style, so the one name starting with M asks
        // for bold.
        handle.Adopt(
            manager->CreateFontHandle(name, name[0] == 'M' ? Render::Font::Bold : 0, false, nullptr));
        ASSERT_TRUE(handle);
        EXPECT_STREQ(handle->GetFont()->GetName(), fontName);
    }
    // A placeholder is resolved through the font library.
    LsTest::FakeFont* script = LsTest::FakeFont::WithGlyphs("Script", 0);
    lib->Fonts.Add(script);
    Ptr<FontHandle> handle;
    handle.Adopt(manager->CreateFontHandle("Script", 0, false, nullptr));
    ASSERT_TRUE(handle);
    // The handle must hold the library's own font object and not the placeholder, which has the
    // same name.
    EXPECT_EQ(handle->GetFont(), script);
}

// Fakes of the binding states record their calls in one list.
struct CallList
{
    std::mutex M;
    std::vector<std::string> Calls;
    void Add(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(M);
        Calls.push_back(call);
    }
};

class FakeBuilder final : public ImageTextureBuilder
{
public:
    explicit FakeBuilder(CallList* calls) : Calls(calls) {}
    void Begin(MovieBinding*) override { Calls->Add("Begin"); }
    void AddImage(ImageResource*, const char* name) override
    {
        // A null name is recorded as "-", since building a string from null is undefined.
        Calls->Add(std::string("AddImage ") + (name ? name : "-"));
    }
    void OnImageCreated(ResourceCreateRecord*, ImageResource*) override { Calls->Add("OnImageCreated"); }
    // Each image is its own key, so no two of them are taken for the same. The call isn't
    // recorded.
    const void* GetImageKey(ImageResource* image) override { return image; }
    void Finish() override { Calls->Add("Finish"); }
    CallList* Calls;
};

class FakeBuilderState final : public ImageTextureBuilderState
{
public:
    explicit FakeBuilderState(CallList* calls) : Calls(calls) {}
    ImageTextureBuilder* CreateBuilder(uint32_t* counter, ImageCreator*,
                                       const ImageTextureBuilderParams& p) override
    {
        // Records the value of the counter at the time of the call, before the builder or anything
        // after it could advance it.
        Calls->Add("CreateBuilder " + std::to_string(*counter) + " " + std::to_string(p.Kind));
        return new FakeBuilder(Calls);
    }
    CallList* Calls;
};

// Every image file is a small image without pixels.
class FakeImageCreator final : public ImageCreator
{
public:
    // Ignores the file name, so the external images named in the test need no files on disk.
    Render::Image* LoadImageFile(const ImageCreateInfo&, const String&) override
    {
        return new LsTest::SizedImage({4, 4});
    }
};

class FakeImportListener final : public ImportListener
{
public:
    explicit FakeImportListener(CallList* calls) : Calls(calls) {}
    void OnImport(MovieDef*, MovieDef*, const char* url) override
    {
        Calls->Add(std::string("OnImport ") + url);
    }
    CallList* Calls;
};

// Records how many fonts were handed over in one call, so a second call or a missing font shows in
// the list.
class FakeGlyphPreparation final : public GlyphPreparation
{
public:
    explicit FakeGlyphPreparation(CallList* calls) : Calls(calls) {}
    void PrepareGlyphs(const ArrayPOD<FontResource*>& fonts, ImageCreator*, Log*, uint32_t*, MemoryHeap*,
                       uint8_t) override
    {
        Calls->Add("PrepareGlyphs " + std::to_string(fonts.GetSize()));
    }
    CallList* Calls;
};

class FakeProgress final : public LoadProgressListener
{
public:
    explicit FakeProgress(CallList* calls) : Calls(calls) {}
    void ProcessTag(const char*, const TagInfo&, bool) override {}
    // Keeps the frames of the main file and drops those of its import, which would otherwise come
    // up as frames of a one-file list. Tags aren't recorded at all.
    void ProcessFrame(const char* url, uint32_t, uint32_t, uint32_t frames, uint32_t count) override
    {
        if (std::string(url).find("main.swf") != std::string::npos)
            Calls->Add("Frame " + std::to_string(frames) + "/" + std::to_string(count));
    }
    CallList* Calls;
};

TEST_F(FrameBinderTest, BindingStatesSeeTheirCallsInOrder)
{
    CallList calls;
    Loader& loader = MakeLoader();
    Ptr<State> states[] = {Ptr<State>(), Ptr<State>(), Ptr<State>(), Ptr<State>()};
    states[0].Adopt(new FakeBuilderState(&calls));
    states[1].Adopt(new FakeImportListener(&calls));
    states[2].Adopt(new FakeGlyphPreparation(&calls));
    states[3].Adopt(new FakeProgress(&calls));
    // Each state tells its own type, so the loop needs no table of types beside the array.
    for (const Ptr<State>& s : states)
        loader.SetState(s->GetStateType(), s.GetPtr());
    File("lib.swf").Sprite(1, "Thing").Write(Dir);

    Ptr<FakeImageCreator> images;
    images.Adopt(new FakeImageCreator());
    loader.SetState(State_ImageCreator, images.GetPtr());
    GraphFile main = File("main.swf");
    // Two frames, with all content in the first, so the list shows what happens at the end of the
    // first frame and what waits for the last one.
    main.FrameCount = 2;
    main.FramesHeld = 2;
    main.Tags.DefineExternalImage(0x11, 10, 4, 4, "first", "a.png");
    main.Tags.DefineExternalImage(0x12, 10, 4, 4, "extra", "b.png");
    // The second export name ends in ".forcepack". That is what makes its image appear once more
    // as AddImage at the end, while "first" is reported just through OnImageCreated.
    main.Tags.ExportAssets({{0x11, "first"}, {0x12, "extra.forcepack"}});
    main.Import("lib.swf", {{2, "Thing"}}).Font(3, "Sans");
    Ptr<MovieDef> def = Load(main);
    ASSERT_TRUE(def);
    EXPECT_EQ(BindState(def), Finished);
    // Images handed when they were made are handed again at the end only when forced.
    const std::vector<std::string> expected = {
        "CreateBuilder 589824 2", "Begin",     "OnImport lib.swf",         "OnImageCreated", "OnImageCreated",
        "PrepareGlyphs 1",        "Frame 1/2", "AddImage extra.forcepack", "Finish",         "Frame 2/2"};
    // The imported file has its own builder and listener calls; keep the main file's.
    std::vector<std::string> mainOnly;
    bool inMain = false;
    for (const std::string& c : calls.Calls)
    {
        // Calls recorded before this one may belong to lib.swf, which has to be through with its
        // own before main announces it. From here on all of them count as the main file's.
        if (c == "OnImport lib.swf") inMain = true;
        // Both files create and begin a builder, and the recorded texts don't tell whose it is, so
        // these are left out. That is why the comparison skips the first two expected entries.
        if (c.rfind("CreateBuilder", 0) == 0 || c == "Begin") continue;
        if (inMain || c.rfind("Frame", 0) == 0) mainOnly.push_back(c);
    }
    EXPECT_EQ(mainOnly, std::vector<std::string>(expected.begin() + 2, expected.end()));
    // The creation of a builder was filtered out above, so its text and its place before
    // everything else are checked on the full list.
    EXPECT_EQ(calls.Calls.front(), expected[0]);
}

// The load-time glyph textures as a host installs them: the image creator's texture manager makes
// them possible, and each bound font's glyphs get records naming an image resource of use 3.
TEST_F(FrameBinderTest, GlyphTexturePreparationGivesBoundFontsTextureGlyphs)
{
    // Made outside the loop, so it outlives the image creator and the definition of the round that
    // uses it.
    Ptr<LsTest::CpuTextureManager> manager;
    manager.Adopt(new LsTest::CpuTextureManager());
    for (bool withManager : {true, false})
    {
        SCOPED_TRACE(withManager);
        Loader& loader = MakeLoader();
        Ptr<GlyphTexturePreparation> preparation;
        preparation.Adopt(new GlyphTexturePreparation());
        loader.SetState(State_GlyphPreparation, preparation.GetPtr());
        Ptr<ImageCreator> images;
        // Without a texture manager the creator can't make textures. The preparation is still
        // installed then, and must leave the font without a glyph set.
        images.Adopt(new ImageCreator(withManager ? manager.GetPtr() : nullptr));
        loader.SetState(State_ImageCreator, images.GetPtr());
        GraphFile main = File(withManager ? "glyphs.swf" : "plain.swf");
        main.Font(3, "Sans", 3);
        Ptr<MovieDef> def = Load(main);
        ASSERT_TRUE(def);
        // The cast is unchecked and relies on id 3 being the font defined above.
        auto* resource = static_cast<FontResource*>(Entry(def, 3).pResource.GetPtr());
        ASSERT_TRUE(resource);
        const TextureGlyphSet* set = resource->GetFont()->GetTextureGlyphSet();
        if (!withManager)
        {
            EXPECT_FALSE(set);
            continue;
        }
        ASSERT_TRUE(set);
        // The three glyphs are the same box: one rectangle in one texture.
        for (unsigned g = 0; g < 3; ++g)
        {
            const TextureGlyph* glyph = set->GetGlyphPtr(g);
            ASSERT_TRUE(glyph && glyph->GetImage());
            // Compared with glyph 0: identical shapes must share the image and the rectangle, here
            // judged by its left edge, and not take up room of their own.
            EXPECT_EQ(glyph->GetImage(), set->GetGlyphPtr(0)->GetImage());
            EXPECT_EQ(glyph->UvBounds.x1, set->GetGlyphPtr(0)->UvBounds.x1);
        }
        // The textures are found by resource id. This is the first one, with the number the image
        // counter starts at.
        const ResourceHandle* texture = set->FindImage(0x90000);
        ASSERT_TRUE(texture);
        ASSERT_TRUE(IsImageResource(texture->GetResourcePtr()));
        EXPECT_EQ(texture->GetResourcePtr()->GetResourceTypeCode() & 0xFF, 3u);
        // The registered resource and the glyph records must lead to one image, or replacing the
        // image through the resource would miss the glyphs.
        EXPECT_EQ(static_cast<ImageResource*>(texture->GetResourcePtr())->GetImage(),
                  set->GetGlyphPtr(0)->GetImage());
    }
}

// Two threads load one graph through one loader: both get the same definitions.
TEST_F(FrameBinderTest, TwoThreadsLoadingOneGraphShareItsDefinitions)
{
    MakeLoader();
    File("libs/d.swf").Sprite(1, "Core").Write(Dir);
    File("libs/b.swf").Import("d.swf", {{5, "Core"}}).Sprite(2, "Left").Write(Dir);
    File("libs/c.swf").Import("d.swf", {{6, "Core"}}).Sprite(3, "Right").Write(Dir);
    // All files are written before the first thread starts, so the threads share nothing but the
    // loader and what it loads.
    const std::string path =
        File("main.swf").Import("libs/b.swf", {{1, "Left"}}).Import("libs/c.swf", {{2, "Right"}}).Write(Dir);
    MovieDef* defs[2] = {};
    std::vector<std::thread> threads;
    // Each thread writes its own slot of the array, and the slots are read after both joins, so
    // they need no lock.
    for (MovieDef*& out : defs)
        threads.emplace_back([&] { out = TheLoader->CreateMovieFromFile(path.c_str(), WaitAll); });
    for (std::thread& t : threads)
        t.join();
    ASSERT_TRUE(defs[0] && defs[1]);
    // Equal pointers show that the second request joined the first or met its result, and didn't
    // load the graph again.
    EXPECT_EQ(defs[0], defs[1]);
    EXPECT_EQ(Entry(defs[0], 1).pResource.GetPtr(), Entry(defs[1], 1).pResource.GetPtr());
    // Both pointers are the same object, but each call handed out a reference of its own, so it's
    // released twice.
    for (MovieDef* d : defs)
        d->Release();
}

// Two threads start on two files at once, many times over. The two ends of a cycle must not wait on
// each other for ever: both fail as a cycle loaded by one thread does. A diamond's sides share their
// common file and both load.
TEST_F(FrameBinderTest, TwoThreadsStartingOnTwoFilesAtOnce)
{
    // Bytes read slowly ahead of each import keep both loads in their first frame together.
    for (const char* name : {"ring-a.swf", "ring-b.swf"})
    {
        GraphFile f = File(name);
        // The padding comes before the import tag. Read through the slow opener, it gives the
        // other thread time to start its own file before either reaches its import.
        f.Tags.DefineBinaryData(9, std::vector<uint8_t>(32000, 7));
        // Each ring file imports the symbol "Other" from the other one and defines a sprite of
        // that name itself, so both are valid apart from the cycle.
        f.Import(name == std::string("ring-a.swf") ? "ring-b.swf" : "ring-a.swf", {{1, "Other"}})
            .Sprite(2, "Other")
            .Write(Dir);
    }
    File("d.swf").Sprite(1, "Core").Write(Dir);
    File("b.swf").Import("d.swf", {{5, "Core"}}).Sprite(2, "Left").Write(Dir);
    File("c.swf").Import("d.swf", {{6, "Core"}}).Sprite(3, "Right").Write(Dir);
    File("top.swf").Import("b.swf", {{1, "Left"}}).Import("c.swf", {{2, "Right"}}).Write(Dir);

    struct Case
    {
        const char* Name;
        const char* Files[2];
        bool Loads;
        // Used where the files load: 5 is "Core" in b, 6 is "Core" in c and 1 is "Left" in top.
        // The cycle has none.
        uint32_t ImportedIds[2]; // a symbol each file takes from an import
    };
    // The last case starts on a file and on one of its own imports: c.swf may be requested by the
    // second thread while the first gets to it through top.swf.
    const Case cases[] = {
        {"cycle", {"ring-a.swf", "ring-b.swf"}, false, {}},
        {"diamond sides", {"b.swf", "c.swf"}, true, {5, 6}},
        {"diamond top and side", {"top.swf", "c.swf"}, true, {1, 6}},
    };
    for (const Case& c : cases)
        for (int round = 0; round < 20; ++round)
        {
            SCOPED_TRACE(std::string(c.Name) + " round " + std::to_string(round));
            Ptr<LsTest::ThrottledOpener> opener;
            // A gate at the largest offset is never reached, so unlike in the throttled binding
            // test no read is held back for good.
            opener.Adopt(new LsTest::ThrottledOpener(INT64_MAX, std::string(), 200));
            MakeLoader(opener.GetPtr());
            // Both threads wait here until the other has arrived, so neither load gets a head
            // start from the time it takes to create a thread.
            std::latch start(2);
            MovieDef* defs[2] = {};
            std::promise<void> bothBack;
            std::thread threads[2];
            for (int i = 0; i < 2; ++i)
                threads[i] = std::thread(
                    [&, i]
                    {
                        start.arrive_and_wait();
                        defs[i] =
                            TheLoader->CreateMovieFromFile((Dir / c.Files[i]).string().c_str(), WaitAll);
                    });
            // A join can't time out. A third thread does the joining and fulfils the promise, so
            // the test itself can wait with a limit.
            std::thread joiner(
                [&]
                {
                    for (std::thread& t : threads)
                        t.join();
                    bothBack.set_value();
                });
            // Ten seconds is a limit for a hang, not a measure of speed. Threads stuck on each
            // other can be neither joined nor stopped, so the process is ended after naming the
            // case.
            if (bothBack.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            {
                std::fprintf(stderr, "%s: the two loads wait on each other\n", c.Name);
                std::abort();
            }
            joiner.join();
            auto texts = TakeTexts();
            const bool reported =
                std::any_of(texts[ErrorId].begin(), texts[ErrorId].end(),
                            [](const std::string& e)
                            { return e.rfind("Recursive import detected. Import stack:\n", 0) == 0; });
            // Checked in both directions: a cycle must be reported, and a diamond, where one file
            // is reached twice, must not be mistaken for one.
            EXPECT_EQ(reported, !c.Loads);
            for (int i = 0; i < 2; ++i)
            {
                ASSERT_EQ(defs[i] != nullptr, c.Loads);
                if (!defs[i]) continue;
                EXPECT_EQ(BindState(defs[i]), Finished);
                EXPECT_TRUE(Entry(defs[i], c.ImportedIds[i]).pResource);
            }
            for (MovieDef* d : defs)
                if (d) d->Release();
            TheLoader.reset();
            // Stops at the first bad round, as the remaining ones would mostly repeat the same
            // messages.
            if (HasFailure()) return;
        }
}

// Binding as a task of its own waits for frames: the first frame binds while the file still loads.
TEST_F(FrameBinderTest, SeparateBindingFollowsAThrottledLoad)
{
    Ptr<LsTest::ThrottledOpener> opener;
    GraphFile main = File("slow.swf");
    main.FrameCount = 2;
    main.Sprite(1, "First");
    // The end of the first frame comes before the 8000 bytes. With the gate at 2000 the loader can
    // finish frame 1 but not read frame 2 to its end.
    main.Tags.ShowFrame().DefineBinaryData(9, std::vector<uint8_t>(8000, 7));
    const std::string path = main.Write(Dir);
    // The first frame lies well before the gate; the second waits behind it.
    opener.Adopt(new LsTest::ThrottledOpener(2000, "slow.swf"));
    Loader& loader = MakeLoader(opener.GetPtr());
    Ptr<TaskManager> tasks;
    tasks.Adopt(new TaskManager());
    // Set before the load, because the separate binding runs as a task.
    loader.SetState(State_TaskManager, tasks.GetPtr());
    Ptr<MovieDef> def;
    def.Adopt(loader.CreateMovieFromFile(path.c_str(), Loader::LoadWaitFrame1 | Loader::LoadSeparateBinding));
    ASSERT_TRUE(def);
    // These two checks don't depend on timing: the call waited for frame 1, and the last frame
    // can't be bound while the gate is shut.
    EXPECT_TRUE(BindState(def) & MovieBinding::BindState_FrameBound);
    EXPECT_FALSE(BindState(def) & MovieBinding::BindState_LastFrameBound);
    // Has to come before the wait, which would otherwise never end.
    opener->OpenGate();
    def->WaitForLoadFinish();
    EXPECT_EQ(BindState(def), Finished);
    EXPECT_EQ(def->GetLoadingFrame(), 2u);
}

// A timeline that records the imported definitions whose init actions it was asked to run.
class InitActionContainer final : public TimelineContainer
{
public:
    explicit InitActionContainer(MovieDef* def) : Def(def) {}
    ASStringManager* GetStringManager() override { return nullptr; }
    FrameTagMovie* GetMovieImpl() override { return nullptr; }
    DisplayObject* AddDisplayObject(const CharPosInfo&, const ASString&, void*, uint32_t, uint32_t, uint32_t,
                                    uint32_t, uint32_t) override
    {
        return nullptr;
    }
    void MoveDisplayObject(const CharPosInfo&) override {}
    void ReplaceDisplayObject(const CharPosInfo&, const ASString&, DisplayObject**) override {}
    void RemoveDisplayObject(int32_t, uint32_t) override {}
    MovieDef* GetResourceMovieDef() override { return Def; }
    void ExecuteImportedInitActions(MovieDef* imported) override { Ran.push_back(imported->GetFileURL()); }
    MovieDef* Def;
    std::vector<std::string> Ran;
};

// The import tag runs the init actions of its imported file; files without any, placeholder
// imports and a timeline without definition run nothing.
TEST_F(FrameBinderTest, ImportTagRunsTheImportedInitActions)
{
    // The font library state is needed for the third import: there is no fontlib.swf on disk, and
    // without a placeholder the load would fail.
    Loader& loader = MakeLoader();
    Ptr<LsTest::FakeFontLib> lib;
    lib.Adopt(new LsTest::FakeFontLib());
    loader.SetState(State_FontLib, lib.GetPtr());
    File("plain.swf").Sprite(1, "Quiet").Write(Dir);
    // Its own import is an init action of its first frame.
    File("init.swf").Sprite(1, "Boot").Import("plain.swf", {{2, "Quiet"}}).Write(Dir);
    Ptr<MovieDef> def = Load(File("main.swf")
                                 .Import("init.swf", {{1, "Boot"}})
                                 .Import("plain.swf", {{2, "Quiet"}})
                                 .Import("fontlib.swf", {{3, "Sans"}}));
    ASSERT_TRUE(def);
    FrameTagList init;
    // Asks for frame 0, the first. The three import tags are its init actions.
    ASSERT_TRUE(def->GetContent()->GetInitActionTags(0, &init));
    ASSERT_EQ(init.TagCount, 3u);
    InitActionContainer container(def.GetPtr());
    InitActionContainer orphan(nullptr);
    for (uint32_t i = 0; i < init.TagCount; ++i)
    {
        ASSERT_EQ(init.pTagArray[i]->GetTagCode(), 57u);
        init.pTagArray[i]->Execute(&container);
        // The same tag runs on both timelines, so the empty result of the second comes from its
        // missing definition and not from the file.
        init.pTagArray[i]->Execute(&orphan);
    }
    // Of the three imports, init.swf alone has an init action, its own import. plain.swf has none,
    // and the font library has no definition to run.
    ASSERT_EQ(container.Ran.size(), 1u);
    // The recorded URL includes the temporary folder, so just the file name is compared.
    EXPECT_EQ(fs::path(container.Ran[0]).filename(), "init.swf");
    EXPECT_TRUE(orphan.Ran.empty());
}

TEST(FontLibName, MatchesFromTheEndUpToASeparator)
{
    // Both strings are walked from the end, and a separator or the end of either side stops the
    // walk. "myfontlib.swf" fails because "y" is left where the name has ended; "my/fontlib.swf"
    // passes as the name because a slash comes there. Folders are not compared, so "b" and "x" may
    // differ, and a backslash counts as a separator. An empty URL matches nothing.
    const struct
    {
        const char* Url;
        const char* Name;
        bool Match;
    } cases[] = {
        {"fontlib.swf", "fontlib.swf", true},
        {"fonts/FONTLIB.SWF", "fontlib.swf", true},
        {"a\\b\\FontLib.swf", "x/fontlib.swf", true},
        {"myfontlib.swf", "fontlib.swf", false},
        {"fontlib.swf", "my/fontlib.swf", true},
        {"fontlib.swf.bak", "fontlib.swf", false},
        {"", "fontlib.swf", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Url);
        EXPECT_EQ(MatchesFontLibName(c.Url, c.Name), c.Match);
    }
}

} // namespace
