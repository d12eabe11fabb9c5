// test-options: tsan
#include "fx/load/FontManager.h"

#include "tests/fx/load/FontSourceFakes.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using LsTest::FakeFont;

namespace
{

// The label cases below write these bits as 0x1, 0x2 and 0x10. The fakes record each search as
// name/flags in decimal, so a bold search for arial appears as arial/2 and a request with 0x200 as
// name/512.
constexpr uint32_t Italic = Render::Font::Italic, Bold = Render::Font::Bold, Device = Render::Font::Device;

using Scene = LsTest::FontManagerScene;

using FontManagerTest = LsTest::KernelFixture;

// Bold is written before Italic although Italic is the lower bit, so the label's order is fixed
// and does not follow the bit values. Bits without a label give an empty string and not null;
// EXPECT_STREQ would tell the two apart.
TEST(FontStyleLabel, NamesBoldItalicAndDeviceOnly)
{
    const struct
    {
        uint32_t Flags;
        const char* Label;
    } cases[] = {
        {0x0, ""},
        {0x1, "[Italic]"},
        {0x2, "[Bold]"},
        {0x3, "[Bold,Italic]"},
        {0x10, "[Device]"},
        {0x11, "[Italic,Device]"},
        {0x12, "[Bold,Device]"},
        {0x13, "[Bold,Italic,Device]"},
        {0x300, ""}, // code pages are not labelled
        {0x2020, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Flags);
        EXPECT_STREQ(GetFontStyleLabel(c.Flags), c.Label);
    }
}

// The request first asks the movie for the bold style, then for the plain one, and wraps the plain
// font in a handle that carries Bold itself. The Searched list counts how often the movie was
// really asked, which is how the test tells a cache hit from a fresh search.
TEST_F(FontManagerTest, BoldRequestOverPlainFontIsFauxBold)
{
    Scene s;
    FakeFont* plain = FakeFont::WithGlyphs("Arial", 0);
    s.Def->Fonts.Add(plain);

    Ptr<FontHandle> h = s.Get("arial", Bold);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->GetFont(), plain);
    EXPECT_EQ(h->FontFlags, Bold);
    EXPECT_STREQ(h->GetFontName(), "Arial"); // the case-only difference keeps no alias
    EXPECT_EQ(s.Def->Fonts.Searched, (std::vector<std::string>{"arial/2", "arial/0"}));
    // The plain search made on the way to the faux style leaves no entry of its own: one request
    // adds one handle, even though two styles were searched.
    EXPECT_EQ(s.Manager->GetCacheSize(), 1u);

    // The faux handle is cached under the bold style.
    EXPECT_EQ(s.Get("ARIAL", Bold), h);
    EXPECT_EQ(s.Def->Fonts.Searched.size(), 2u);
    // The plain style is a different key.
    Ptr<FontHandle> regular = s.Get("Arial", 0);
    // Both handles refer to the Arial font but differ in FontFlags, Bold against 0. Returning the
    // bold handle for the plain request would draw regular text emboldened.
    EXPECT_NE(regular, h);
    EXPECT_EQ(regular->FontFlags, 0u);
    EXPECT_EQ(s.Manager->GetCacheSize(), 2u);

    FontSearchLog log;
    Ptr<FontHandle> logged = s.Get("Arial", Bold, &log);
    // Both styles are already cached here, yet the log shows a complete search. The nested plain
    // search is indented by three more blanks, and a style without a label still leaves the blank
    // that precedes it, so the trailing blanks before the line ends belong to the expected text.
    EXPECT_STREQ(log.GetText(), "Searching for font: \"Arial\" [Bold]\n"
                                "   Movie resource: \"Arial\" [Bold] not found.\n"
                                "   Imports       : \"Arial\" [Bold] not found.\n"
                                "   Exported      : \"Arial\" [Bold] not found.\n"
                                "   Registered fonts: \"Arial\"[Bold] not found.\n"
                                "   Searching for font: \"Arial\" \n"
                                "      Movie resource: \"Arial\"  found.\n"
                                "   Font \"Arial\" [Bold] will be generated from \"Arial\"\n");
}

// The movie has an italic font of this name but the font holds no glyphs. The search therefore
// treats it as needing a faux style and looks for a plain Serif; when that fails too, it falls
// back on the glyphless font it found first instead of reporting a miss.
TEST_F(FontManagerTest, StyledRequestForFontWithoutGlyphsGivesThatFont)
{
    Scene s;
    FakeFont* empty = new FakeFont("Serif", Italic);
    s.Def->Fonts.Add(empty);

    EXPECT_EQ(s.Log("Serif", Italic), "Searching for font: \"Serif\" [Italic]\n"
                                      "   Movie resource: \"Serif\" [Italic] found, requires faux\n"
                                      "   Searching for font: \"Serif\" \n"
                                      "      Movie resource: \"Serif\"  not found.\n"
                                      "      Imports       : \"Serif\"  not found.\n"
                                      "      Exported      : \"Serif\"  not found.\n"
                                      "      Registered fonts: \"Serif\" not found.\n"
                                      "Empty font: \"Serif\" is created\n");
    EXPECT_EQ(s.Manager->GetCacheSize(), 0u);

    Ptr<FontHandle> h = s.Get("Serif", Italic);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->GetFont(), empty);
    // The font is italic by itself, so the handle adds no style on top of it. Compare the faux
    // bold handle over plain Arial, whose FontFlags is Bold because its font lacks that style.
    EXPECT_EQ(h->FontFlags, 0u);
    EXPECT_TRUE(s.Manager->IsCached(h.GetPtr()));
    EXPECT_EQ(s.Get("Serif", Italic), h);
}

// A device request finds a plain font-library font and caches it as a device handle; a later
// non-device request re-checks the movie once.
TEST_F(FontManagerTest, CachedDeviceHandleIsConfirmedOrDropped)
{
    for (const bool movieHasFont : {false, true})
    {
        SCOPED_TRACE(movieHasFont);
        Scene s;
        // Both fonts share name and style, so the font pointer alone shows which source answered.
        // The font library owns one, the movie gets the other in the second round, and in the
        // first round the test releases that one itself because nothing else takes it over.
        FakeFont* shared = FakeFont::WithGlyphs("Dev", 0);
        s.InstallLib()->Fonts.Add(shared);
        FakeFont* own = FakeFont::WithGlyphs("Dev", 0);
        if (movieHasFont)
            s.Def->Fonts.Add(own);
        else
            own->Release();

        // The movie's plain Dev does not satisfy the device request, so the library's font is
        // chosen in both rounds, even when the movie has a font of that name.
        Ptr<FontHandle> device = s.Get("Dev", Device);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->GetFont(), shared);
        EXPECT_EQ(device->FontFlags, Device);
        // Starts as true so that the false checked below must have been written by IsCached. The
        // flag tells whether a later non-device request has already compared this handle with the
        // movie's own fonts.
        bool confirmed = true;
        EXPECT_TRUE(s.Manager->IsCached(device.GetPtr(), &confirmed));
        EXPECT_FALSE(confirmed);

        const size_t searches = s.Def->Fonts.Searched.size();
        Ptr<FontHandle> plain = s.Get("Dev", 0);
        // Exactly one more movie search happens in either round. It decides whether the device
        // handle may also answer plain requests; a second look-up here would mean that the outcome
        // was not remembered.
        EXPECT_EQ(s.Def->Fonts.Searched.size(), searches + 1);
        // When the movie has its own Dev, that font takes precedence for plain requests. The
        // device handle is removed from the cache and loses its manager pointer, although the test
        // still holds it, and a new handle for the movie's font takes its place.
        if (movieHasFont)
        {
            EXPECT_EQ(plain->GetFont(), own);
            EXPECT_FALSE(s.Manager->IsCached(device.GetPtr()));
            EXPECT_EQ(device->pFontManager, nullptr);
            EXPECT_TRUE(s.Manager->IsCached(plain.GetPtr()));
        }
        else
        {
            // Without a font of its own the movie has nothing to prefer, so the same handle
            // answers both kinds of request and is marked as confirmed.
            EXPECT_EQ(plain, device);
            EXPECT_TRUE(s.Manager->IsCached(device.GetPtr(), &confirmed));
            EXPECT_TRUE(confirmed);
        }
        // Either way the next request is answered from the cache.
        EXPECT_EQ(s.Get("Dev", 0), plain);
        EXPECT_EQ(s.Def->Fonts.Searched.size(), searches + 1);
    }
}

// Cached look-ups: bold and italic must agree, a code page counts only when one is asked for.
TEST_F(FontManagerTest, CacheMatchesCodePagesOnlyWhenAsked)
{
    Scene s;
    FakeFont* ansi = FakeFont::WithGlyphs("Mono", Render::Font::CodePageAnsi);
    s.Def->Fonts.Add(ansi);
    Ptr<FontHandle> h = s.Get("Mono", 0);
    ASSERT_TRUE(h);
    // Drops the search that filled the cache, so the list compared at the end holds just the
    // look-ups the cache could not answer.
    s.Def->Fonts.Searched.clear();

    const struct
    {
        uint32_t Flags;
        bool Hit;
    } cases[] = {
        {0x0, true}, {0x100, true}, {0x200, false}, {0x300, false}, {Bold, false}, {Italic, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Flags);
        // The answer lives for one round. A handle that dies leaves the cache, so a faux bold
        // handle made in one round cannot answer the next, and each case meets the same cache with
        // h as its entry.
        Ptr<FontHandle> again = s.Get("MONO", c.Flags);
        EXPECT_EQ(again == h, c.Hit);
    }
    // Every miss asked the movie once; the styled ones then took the cached plain handle for a faux style.
    EXPECT_EQ(s.Def->Fonts.Searched, (std::vector<std::string>{"MONO/512", "MONO/768", "MONO/2", "MONO/1"}));
}

TEST_F(FontManagerTest, ListSearchSkipsLongNamesAndStopsAtTheFirstFound)
{
    Scene s;
    FakeFont* times = FakeFont::WithGlyphs("Times", 0);
    s.Def->Fonts.Add(times);

    // The last argument turns the text into a comma-separated list tried from left to right. Arial
    // misses, Times is found, and Courier is not asked for, which the Searched list on the next
    // line confirms.
    EXPECT_EQ(s.Get("Arial,Times,Courier", 0, nullptr, true)->GetFont(), times);
    EXPECT_EQ(s.Def->Fonts.Searched, (std::vector<std::string>{"Arial/0", "Times/0"}));
    // Without the list flag the whole text is one name.
    EXPECT_FALSE(s.Get("Arial,Times", 0));

    // The lengths bracket the limit for one list name: 127 characters are still searched, while
    // 128 and 200 are skipped without a search. Skipping a name must not end the list, so Times
    // has to be found in all three rounds.
    const std::string n127(127, 'x'), n128(128, 'y'), n200(200, 'z');
    for (const std::string& first : {n127, n128, n200})
    {
        SCOPED_TRACE(first.size());
        s.Def->Fonts.Searched.clear();
        // Empties the cache so that Times must be asked of the movie again. A cached handle would
        // leave the Searched list without the entry that the checks below read.
        s.Manager->CleanCache();
        const std::string list = first + ",Times";
        EXPECT_EQ(s.Get(list.c_str(), 0, nullptr, true)->GetFont(), times);
        // With 127 letters the list holds the long name and then Times/0. With 128 or more the
        // long name was skipped, the front entry is already Times/0, and the comparison gives
        // false.
        const bool searched = s.Def->Fonts.Searched.front() == first + "/0";
        EXPECT_EQ(searched, first.size() < 128);
        EXPECT_EQ(s.Def->Fonts.Searched.back(), "Times/0");
    }
    // The part after the last comma is searched as it stands, blanks included.
    s.Def->Fonts.Searched.clear();
    // The movie does have Times, so the leading blank alone causes the miss. List names must be
    // written without blanks after the commas.
    EXPECT_FALSE(s.Get("A, Times", 0, nullptr, true));
    EXPECT_EQ(s.Def->Fonts.Searched.back(), " Times/0");
}

TEST_F(FontManagerTest, LoggedSearchesLeaveTheCacheAlone)
{
    Scene s;
    s.Def->Fonts.Add(FakeFont::WithGlyphs("Arial", 0));

    FontSearchLog log;
    Ptr<FontHandle> logged = s.Get("Arial", 0, &log);
    ASSERT_TRUE(logged);
    // A handle from a logged search belongs to no manager. It lives by the caller's reference
    // alone, and its death does not touch the cache.
    EXPECT_EQ(logged->pFontManager, nullptr);
    EXPECT_EQ(s.Manager->GetCacheSize(), 0u);

    Ptr<FontHandle> cached = s.Get("Arial", 0);
    // The logged handle is still alive at this point, so getting a different one proves that the
    // manager did not remember it.
    EXPECT_NE(cached, logged);
    EXPECT_EQ(cached->pFontManager, s.Manager.GetPtr());
    EXPECT_EQ(s.Manager->GetCacheSize(), 1u);

    // A logged search does not read the cache either: it reports the movie's font again.
    FontSearchLog again;
    Ptr<FontHandle> second = s.Get("Arial", 0, &again);
    EXPECT_NE(second, cached);
    EXPECT_EQ(s.Manager->GetCacheSize(), 1u);

    // This was the last reference, so the cache does not keep a handle alive; it merely lists
    // handles that others hold. The two logged handles still exist and are not counted.
    cached.Clear();
    EXPECT_EQ(s.Manager->GetCacheSize(), 0u); // a dying handle leaves the cache
}

TEST_F(FontManagerTest, LoggedMissWritesEveryStep)
{
    Scene s;
    // The movie reports that it knows the name but holds just a placeholder for it. In that state
    // the log goes straight to the registered fonts and leaves out the Imports and Exported lines
    // that an ordinary miss writes.
    s.Def->MissStatus = MovieFontSearchResult::Status_FoundPlaceholder;
    // The device request is tried through every source first. The second pass without the flag
    // repeats the movie and the registered fonts but not the two lines about uninstalled sources,
    // and the closing line appears once.
    EXPECT_EQ(s.Log("Ghost", Device),
              "Searching for font: \"Ghost\" [Device]\n"
              "   Movie resource: \"Ghost\" [Device] ref found, requires FontLib/Map/Provider.\n"
              "   Registered fonts: \"Ghost\"[Device] not found.\n"
              "   FontLib not installed.\n"
              "   FontProvider not installed.\n"
              "   Searching again without [Device] flag:\n"
              "   Movie resource: \"Ghost\"  ref found, requires FontLib/Map/Provider.\n"
              "   Registered fonts: \"Ghost\" not found.\n"
              "Font not found.\n");
}

TEST_F(FontManagerTest, MovieSearchStatusesGiveTheirImportLines)
{
    // The status alone decides the import lines. Both not found and exported list the import files
    // that were searched, while a font found in an import names its file. A font that belongs to
    // the font library is reported as delegated when a library is installed, and otherwise like a
    // font from an import file.
    const struct
    {
        int32_t Status;
        bool WithFontLib;
        const char* Lines;
    } cases[] = {
        {MovieFontSearchResult::Status_NotFound, false,
         "   Imports       : \"F\"  not found.\n"
         "                 : \"a.swf\", \"b.swf\".\n"
         "   Exported      : \"F\"  not found.\n"},
        {MovieFontSearchResult::Status_FoundExported, false,
         "   Imports       : \"F\"  not found.\n"
         "                 : \"a.swf\", \"b.swf\".\n"
         "   Exported      : \"F\"  found.\n"},
        {MovieFontSearchResult::Status_FoundInImport, false,
         "   Imports       : \"F\"  found in \"lib.swf\".\n"},
        {MovieFontSearchResult::Status_FoundInFontLib, false,
         "   Imports       : \"F\"  found in \"lib.swf\".\n"},
        {MovieFontSearchResult::Status_FoundInFontLib, true,
         "   Imports       : \"F\"  import delegates to font library.\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Status);
        Scene s;
        if (c.WithFontLib) s.InstallLib();
        s.Def->MissStatus = c.Status;
        s.Def->Imports = {"a.swf", "b.swf"};
        s.Def->ImportFile = "lib.swf";
        const std::string text = s.Log("F", 0);
        const std::string expected = std::string("   Movie resource: \"F\"  not found.\n") + c.Lines;
        // Searches for the fragment instead of comparing the whole text, because the lines after
        // it depend on the sources installed in each case. The movie line in front anchors the
        // fragment to the right place.
        EXPECT_NE(text.find(expected), std::string::npos) << text;
    }
}

TEST_F(FontManagerTest, FontMapAppliesScaleOffsetAndFauxStyle)
{
    Scene s;
    FakeFont* arial = FakeFont::WithGlyphs("Arial", 0);
    LsTest::FakeFontLib* lib = s.InstallLib();
    lib->Fonts.Add(arial);
    // The values are the mapped family, the scale, the map flag and the offset. They end up on the
    // handle, not on the shared font, so several mapped names can use one Arial with different
    // sizes.
    FontMap::MapEntry body{String("Arial"), 0.5f, FontMap::MapFlag_Normal, 3.0f};
    FontMap::MapEntry heavy{String("Arial"), 1.0f, FontMap::MapFlag_FauxBold, 0.0f};
    FontMap::MapEntry small{String("Arial"), 0.75f, FontMap::MapFlag_Normal, 0.0f};
    s.InstallMap()->Mappings = {{"Body", body}, {"Heavy", heavy}, {"Small", small}};

    Ptr<FontHandle> h = s.Get("body", 0);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->GetFont(), arial);
    // The handle keeps the spelling of the request, body, and neither the map key Body nor the
    // font's own name. A later request for Body still meets this handle, as names are compared
    // without regard to case.
    EXPECT_STREQ(h->GetFontName(), "body");
    EXPECT_EQ(h->FontScaleFactor, 0.5f);
    EXPECT_EQ(h->FontOffset, 3.0f);
    EXPECT_EQ(h->FontFlags, 0u);
    EXPECT_EQ(s.Get("Body", 0), h);

    // Map flag 0x8 asks the library for the plain style and has the renderer embolden it.
    EXPECT_EQ(s.Log("Heavy", 0), "Searching for font: \"Heavy\" \n"
                                 "   Movie resource: \"Heavy\"  not found.\n"
                                 "   Imports       : \"Heavy\"  not found.\n"
                                 "   Exported      : \"Heavy\"  not found.\n"
                                 "   Registered fonts: \"Heavy\" not found.\n"
                                 "   Applying FontMap: \"Heavy\"  mapped to \"Arial\"\n"
                                 "   Searching FontLib: \"Heavy\" [Bold] found.\n");
    Ptr<FontHandle> heavyHandle = s.Get("Heavy", 0);
    EXPECT_EQ(heavyHandle->FontFlags, Bold);
    EXPECT_EQ(heavyHandle->GetFont(), arial);

    // A cached handle of the mapped family is reused with the map's own scale, without the library.
    Ptr<FontHandle> direct = s.Get("Arial", 0);
    const int libFinds = lib->Fonts.Found;
    Ptr<FontHandle> smallHandle = s.Get("Small", 0);
    // The library was not asked again: direct keeps an Arial handle in the cache, and the map
    // takes its font from there.
    EXPECT_EQ(lib->Fonts.Found, libFinds);
    EXPECT_EQ(smallHandle->GetFont(), arial);
    EXPECT_STREQ(smallHandle->GetFontName(), "Small");
    EXPECT_EQ(smallHandle->FontScaleFactor, 0.75f);
    // Reuse concerns the font, not the handle. The mapped name gets a new handle with 0.75, and
    // the handle that others hold must keep its 1.0, or their text would change size.
    EXPECT_EQ(direct->FontScaleFactor, 1.0f);
    EXPECT_EQ(s.Get("Small", 0), smallHandle);
}

// A mapping whose scale and offset match a cached handle answers that handle; the cache keeps one
// entry for it, so the handle's death leaves nothing behind.
TEST_F(FontManagerTest, MappedNameAnswersTheCachedHandleWithoutAddingItTwice)
{
    Scene s;
    s.InstallLib()->Fonts.Add(FakeFont::WithGlyphs("Arial", 0));
    // Scale 1 and offset 0 are what a direct request for Arial yields, so the mapping changes
    // nothing and needs no handle of its own. The Small entry of the previous test, with 0.75,
    // does need one.
    FontMap::MapEntry same{String("Arial"), 1.0f, FontMap::MapFlag_Normal, 0.0f};
    s.InstallMap()->Mappings = {{"Alias", same}};

    Ptr<FontHandle> arial = s.Get("Arial", 0);
    EXPECT_EQ(s.Get("Alias", 0), arial);
    EXPECT_EQ(s.Get("Alias", 0), arial);
    EXPECT_EQ(s.Manager->GetCacheSize(), 1u);
    arial.Clear();
    EXPECT_EQ(s.Manager->GetCacheSize(), 0u);
    EXPECT_TRUE(s.Get("Alias", 0)); // found afresh through the library
}

TEST_F(FontManagerTest, ProviderFontIsSharedByTwoManagers)
{
    Ptr<ResourceLib> lib;
    lib.Adopt(new ResourceLib());
    Ptr<LsTest::FakeFontProvider> provider;
    provider.Adopt(new LsTest::FakeFontProvider());
    Scene a, b;
    // Both scenes share one resource library and one provider but have a manager each. Refresh has
    // to run after the provider is placed in the bag, because the state set answers from the
    // states it took over at its last refresh.
    for (Scene* s : {&a, &b})
    {
        s->Def->pLib = lib;
        s->Bag->SetState(State_FontProvider, provider.GetPtr());
        EXPECT_EQ(s->States.Refresh(), uint32_t(FontStateSet::Changed_FontProvider));
    }
    Ptr<FontHandle> ha = a.Get("provided", 0);
    Ptr<FontHandle> hb = b.Get("PROVIDED", 0);
    ASSERT_TRUE(ha && hb);
    // Handles belong to one manager, fonts to the shared library. The two names differ only in
    // case, so both lead to the same library slot and the provider creates a single font.
    EXPECT_NE(ha, hb);
    EXPECT_EQ(ha->GetFont(), hb->GetFont());
    EXPECT_EQ(provider->Created, 1);
    EXPECT_STREQ(ha->GetFontName(), "Provided");
    EXPECT_EQ(ha->GetSourceMovieDef(), nullptr);

    // The library keeps the font while a handle holds it; afterwards the provider makes it anew.
    ha.Clear();
    // Both handles must go before the font does, since each keeps it in use. The next request then
    // finds no living font and asks the provider again, which raises Created from 1 to 2.
    hb.Clear();
    EXPECT_TRUE(a.Get("Provided", 0));
    EXPECT_EQ(provider->Created, 2);

    // A name the provider cannot make resolves the slot as failed and finds nothing.
    EXPECT_FALSE(a.Get("Unknown", 0));
    // Created counts the attempt even though no font came of it.
    EXPECT_EQ(provider->Created, 3);
    FontSearchLog log;
    EXPECT_FALSE(a.Get("Unknown", 0, &log));
    EXPECT_NE(std::string(log.GetText()).find("   Searching FontProvider: \"Unknown\"  not found.\n"),
              std::string::npos);
}

// Movies advancing on their own threads ask for one provider font at once: the library's slot makes
// one of them create it and the others wait for that font.
TEST_F(FontManagerTest, ConcurrentManagersShareOneProviderFont)
{
    Ptr<ResourceLib> lib;
    lib.Adopt(new ResourceLib());
    Ptr<LsTest::FakeFontProvider> provider;
    provider.Adopt(new LsTest::FakeFontProvider());
    constexpr int Threads = 4;
    // Sized before the threads start, so each thread writes its own element and the vector does
    // not reallocate under them.
    std::vector<Ptr<FontHandle>> handles(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back(
            [&, t]
            {
                // The scene with its manager, cache and state set is private to the thread. Just
                // the resource library and the provider are shared, so the test exercises the
                // library's slot and not the font manager across threads.
                Scene s;
                s.Def->pLib = lib;
                s.Bag->SetState(State_FontProvider, provider.GetPtr());
                s.States.Refresh();
                for (int i = 0; i < 50; ++i)
                    handles[size_t(t)] = s.Get("Provided", 0);
            });
    // The handles are read after all threads have ended. They outlive the scenes and keep the font
    // in use throughout, which is why a single creation is enough for all 200 requests.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(provider->Created.load(), 1);
    for (const Ptr<FontHandle>& h : handles)
    {
        ASSERT_TRUE(h);
        EXPECT_EQ(h->GetFont(), handles[0]->GetFont());
        EXPECT_EQ(h->pFontManager, nullptr); // its manager went with its movie
    }
}

TEST_F(FontManagerTest, ForgetMovieDefAndCleanCacheDetachHandles)
{
    Scene s;
    Ptr<LsTest::FakeMovieDef> other;
    other.Adopt(new LsTest::FakeMovieDef());
    FakeFont* registered = FakeFont::WithGlyphs("Reg", 0);
    // Registers the font with the movie on behalf of another movie definition. That definition
    // becomes the source recorded in the handle, by which ForgetMovieDef picks the handles to
    // detach.
    s.Movie.Fonts.Add(registered, other.GetPtr());
    s.Def->Fonts.Add(FakeFont::WithGlyphs("Own", 0));

    Ptr<FontHandle> reg = s.Get("Reg", 0);
    Ptr<FontHandle> own = s.Get("Own", 0);
    ASSERT_TRUE(reg && own);
    EXPECT_EQ(reg->GetSourceMovieDef(), other.GetPtr());
    EXPECT_EQ(own->GetSourceMovieDef(), nullptr);
    EXPECT_EQ(s.Manager->GetCacheSize(), 2u);

    // Detaches the handles whose source is this definition and leaves the others cached. The
    // test's own reference keeps reg alive, so its cleared manager pointer can be checked.
    s.Manager->ForgetMovieDef(other.GetPtr());
    EXPECT_EQ(reg->pFontManager, nullptr);
    EXPECT_FALSE(s.Manager->IsCached(reg.GetPtr()));
    EXPECT_TRUE(s.Manager->IsCached(own.GetPtr()));

    s.Manager->CleanCache();
    EXPECT_EQ(own->pFontManager, nullptr);
    EXPECT_EQ(s.Manager->GetCacheSize(), 0u);
    // Detached handles die without calling back.
    reg.Clear();
    own.Clear();
}

TEST_F(FontManagerTest, PinnedAndEmptyHandles)
{
    Scene s;
    Ptr<FontHandle> pinned;
    pinned.Adopt(new FontHandle(nullptr, FakeFont::WithGlyphs("IME", 0)));
    // The handle has its own reference to the font, so the one held since creation is given up
    // here. Without this the font would outlive the handle and leak.
    pinned->GetFont()->Release();
    s.Manager->SetPinnedHandle(pinned.GetPtr());
    // The pinned handle is matched by name without regard to case or style: the bold request gets
    // it as it is, with no faux handle and no movie search.
    EXPECT_EQ(s.Get("ime", Bold), pinned);
    EXPECT_TRUE(s.Def->Fonts.Searched.empty());

    Ptr<FontHandle> empty;
    // GetEmptyFont hands its reference to the caller, hence Adopt. The handle has no manager, so
    // it is not part of the cache.
    empty.Adopt(s.Manager->GetEmptyFont());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->pFontManager, nullptr);
    EXPECT_STREQ(empty->GetFontName(), "");
    EXPECT_FALSE(empty->GetFont()->HasGlyphs());
    // Locals are destroyed in reverse order, pinned before the scene, so the pin is taken back
    // while both still exist.
    s.Manager->SetPinnedHandle(nullptr);
}

TEST_F(FontManagerTest, FontStateSetReportsChangesAndForwardsOtherTypes)
{
    Ptr<StateBagImpl> bag;
    bag.Adopt(new StateBagImpl());
    FontStateSet set(bag.GetPtr());
    EXPECT_EQ(set.Refresh(), 0u);

    Ptr<LsTest::FakeFontLib> lib;
    lib.Adopt(new LsTest::FakeFontLib());
    Ptr<LsTest::FakeFontMap> map;
    map.Adopt(new LsTest::FakeFontMap());
    Ptr<State> translator;
    translator.Adopt(new State(State_Translator));
    bag->SetState(State_FontLib, lib.GetPtr());
    bag->SetState(State_FontMap, map.GetPtr());
    bag->SetState(State_Translator, translator.GetPtr());
    EXPECT_EQ(set.Refresh(), uint32_t(FontStateSet::Changed_FontLib | FontStateSet::Changed_FontMap |
                                      FontStateSet::Changed_Translator));
    // Refresh compares the bag with the states kept from the previous call, so a second call
    // without a change in between reports 0.
    EXPECT_EQ(set.Refresh(), 0u);
    EXPECT_EQ(set.GetFontLib(), lib.GetPtr());
    EXPECT_EQ(set.GetFontMap(), map.GetPtr());

    // Until the next refresh the set answers its own states.
    bag->SetState(State_FontLib, nullptr);
    EXPECT_EQ(set.GetTypedState<State>(State_FontLib), lib.GetPtr());
    // Done without a refresh in between, so the log state asked for next must come straight from
    // the bag. Changing it also sets no bit in the following Refresh, which reports just the
    // removed font library.
    bag->SetLog(nullptr);
    EXPECT_TRUE(set.GetLogState()); // other types come from the movie's bag
    EXPECT_EQ(set.Refresh(), uint32_t(FontStateSet::Changed_FontLib));
    EXPECT_FALSE(set.GetTypedState<State>(State_FontLib));
}

} // namespace
