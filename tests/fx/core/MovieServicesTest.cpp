// The movie's services: exports found through importing root definitions, images by URL or export
// name, script-registered fonts under the style mask rule and their removal from every font
// manager, the device-state bridges, the script forwarders, timers of an unloaded definition and
// the records and the drawable-image context the movie makes on first use.
#include "fx/DeviceStates.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/FontManager.h"
#include "fx/load/FontResource.h"
#include "fx/load/ImageCreator.h"
#include "fx/load/ImageResource.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieData.h"
#include "fx/load/MovieDef.h"
#include "fx/load/ZlibSupport.h"
#include "render/drawable/DrawableImageContext.h"
#include "tests/fx/core/support/MovieFixture.h"
#include "tests/fx/load/FontSourceFakes.h"
#include "tests/fx/load/ImageFakes.h"
#include "tests/fx/load/ImportGraph.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// A definition over empty content whose exports are set by hand.
struct MemoryDef
{
    // Builds both objects without a loader. Each Adopt takes over the reference that new returned,
    // so the two members are the only owners this helper adds.
    explicit MemoryDef(const char* url)
    {
        Data.Adopt(new MovieData(ResourceKey(), MovieData::MovieDataType_Flash, String(url)));
        Def.Adopt(new MovieDef(Data.GetPtr(), nullptr, nullptr, 0, nullptr, nullptr, false));
    }
    // The resource must be added under its id before the handle is looked up, because the handle
    // is what ExportResource ties to the name. A failed ASSERT_TRUE returns from Export only: the
    // calling test is marked failed but runs on without that export.
    void Export(const char* name, uint32_t id, Resource* resource)
    {
        MovieDataContent* content = Data->GetContent();
        content->AddResource(id, resource);
        ResourceHandle handle;
        ASSERT_TRUE(content->GetResourceHandle(id, &handle));
        content->ExportResource(String(name), id, handle);
    }
    MovieDef* operator->() const { return Def.GetPtr(); }

    // Declared before Def because members are destroyed in reverse order, so the definition lets
    // go before this reference to its data does.
    Ptr<MovieData> Data;
    Ptr<MovieDef> Def;
};

// Root nodes appended in the given order, as the script root would make them, unlinked again on
// destruction (declare after the definitions they name).
class RootNodes
{
public:
    explicit RootNodes(MovieImpl* movie) : Movie(movie) {}
    // The movie's list head is cleared before any node is released, so the movie is never left
    // pointing at a node this class has given up.
    ~RootNodes()
    {
        Movie->RootDefNodes = nullptr;
        for (MovieDefRootNode* node : Nodes)
            node->Release();
    }
    // Appends at the tail, so the order of the Add calls is the order of the movie's node walk.
    // Passing false sets no font manager on the node, which lets a test have a root node that a
    // font manager search must skip.
    MovieDefRootNode* Add(MovieDef* def, bool withFontManager = true)
    {
        auto* node = new (Movie->Heap) MovieDefRootNode;
        node->Def = def;
        if (withFontManager)
            node->pFontManager = new (Movie->Heap) FontManager(Movie, def, Movie->FontStates);
        // The first node is written straight into the movie's head pointer, and later ones are
        // linked behind the last. A list the movie already had would be lost here, so use this
        // only on a movie without root nodes of its own.
        if (!Nodes.empty())
        {
            Nodes.back()->pNext = node;
            node->pPrev = Nodes.back();
        }
        else
            Movie->RootDefNodes = node;
        Nodes.push_back(node);
        return node;
    }

private:
    MovieImpl* Movie;
    std::vector<MovieDefRootNode*> Nodes; // one reference each
};

// A directory of its own for one test, removed with its contents at the end. Path stays empty when
// the directory could not be made, so a test must check it before writing, and the destructor then
// removes nothing.
class TempFolder
{
public:
    TempFolder()
    {
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and the
        // string holds the real directory name only after the call succeeds.
        std::string pattern = (std::filesystem::temp_directory_path() / "services-XXXXXX").string();
        if (mkdtemp(pattern.data())) Path = pattern;
    }
    ~TempFolder()
    {
        if (!Path.empty()) std::filesystem::remove_all(Path);
    }
    std::filesystem::path Path;
};

LsTest::GraphFile Named(const char* name)
{
    LsTest::GraphFile file;
    file.Name = name;
    return file;
}

using MovieServicesTest = FakeCore::MovieFixture<>;

// A chain of files loaded from disk: top imports main, main imports lib; other stands alone. An
// export of a definition's importer (or of its importer's importer, met later in the node walk) is
// found; one of an unrelated definition is not.
TEST_F(MovieServicesTest, ExportsAreFoundThroughImportingRootDefinitionsOnly)
{
    // Declared first so that it is destroyed last, after the loader and the definitions made from
    // the files in it.
    TempFolder dir;
    ASSERT_FALSE(dir.Path.empty());
    LsTest::GraphFile lib = Named("lib.swf");
    lib.Sprite(5, "Star").Write(dir.Path);
    // Star is sprite 5 in lib but is listed with id 7 in main's import, and MainOwn is 3 in main
    // but 9 in top. The ids differ across files, so the name is what links an import to its
    // export.
    LsTest::GraphFile main = Named("main.swf");
    main.Import("lib.swf", {{7, "Star"}}).Sprite(3, "MainOwn").Write(dir.Path);
    LsTest::GraphFile top = Named("top.swf");
    const std::string topPath = top.Import("main.swf", {{9, "MainOwn"}}).Sprite(4, "TopOwn").Write(dir.Path);
    LsTest::GraphFile other = Named("other.swf");
    const std::string otherPath = other.Sprite(2, "Other").Write(dir.Path);

    Ptr<FileOpener> opener;
    opener.Adopt(new FileOpener());
    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    Loader loader(opener.GetPtr(), zlib.GetPtr());
    Ptr<MovieDef> topDef, mainDef, libDef, otherDef;
    // Only top and other are opened by path. main and lib are then taken from the import bindings,
    // so the test compares against the very definitions that top's load produced and not against
    // second copies.
    topDef.Adopt(loader.CreateMovieFromFile(topPath.c_str(), Loader::LoadWaitCompletion));
    otherDef.Adopt(loader.CreateMovieFromFile(otherPath.c_str(), Loader::LoadWaitCompletion));
    ASSERT_TRUE(topDef && otherDef);
    mainDef.Adopt(topDef->GetBinding()->GetImportedMovie(0));
    ASSERT_TRUE(mainDef);
    libDef.Adopt(mainDef->GetBinding()->GetImportedMovie(0));
    ASSERT_TRUE(libDef);

    // The walk order is other, lib, main, top, so each importer comes after what it imports.
    // Looking up TopOwn from lib has to pass main, which imports lib, before it reaches top, which
    // imports main.
    RootNodes nodes(Movie);
    for (MovieDef* def : {otherDef.GetPtr(), libDef.GetPtr(), mainDef.GetPtr(), topDef.GetPtr()})
        nodes.Add(def, false);

    struct Case
    {
        MovieDef* Def;
        const char* Name;
        MovieDef* Owner; // null: not found
    } cases[] = {
        {libDef.GetPtr(), "Star", libDef.GetPtr()},
        {mainDef.GetPtr(), "Star", libDef.GetPtr()},    // the definition's own import
        {libDef.GetPtr(), "MainOwn", mainDef.GetPtr()}, // only its importer exports it
        {libDef.GetPtr(), "TopOwn", topDef.GetPtr()},   // the importer's importer
        {libDef.GetPtr(), "Other", nullptr},            // an unrelated definition
        {otherDef.GetPtr(), "MainOwn", nullptr},        // nobody imports other
        {topDef.GetPtr(), "Nowhere", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        BoundResource found;
        EXPECT_EQ(Movie->FindExportedResource(c.Def, &found, String(c.Name)), c.Owner != nullptr);
        if (c.Owner)
        {
            ASSERT_TRUE(found.pResource);
            EXPECT_EQ(found.pResource->GetResourceTypeCode(), 0x8400u);
            // The binding's address tells which file answered. Asking main for Star must give
            // lib's binding, although the question started at main, because the resource belongs
            // to the file that defines it.
            EXPECT_EQ(found.pBinding, &c.Owner->GetBinding()->GetResourceBinding());
        }
        else
            EXPECT_FALSE(found.pResource);
    }
}

// Answers "img://" requests with a new image and remembers what it was asked.
class RecordingImageCreator final : public ImageCreator
{
public:
    // Notes the request before answering. Heap and Use keep the values of the last request, while
    // Urls grows by one entry a call until a test clears it.
    Render::Image* LoadImageFile(const ImageCreateInfo& info, const String& url) override
    {
        Urls.push_back(url.ToCStr());
        Heap = info.pHeap;
        Use = info.Use;
        return new LsTest::SizedImage(Render::ImageSize{4, 4});
    }
    std::vector<std::string> Urls;
    MemoryHeap* Heap = nullptr;
    uint32_t Use = 0;
};

TEST_F(MovieServicesTest, ImagesComeFromTheImageCreatorOrFromImageExportsOnly)
{
    MemoryDef def("pictures.swf");
    Ptr<ImageResource> picture;
    picture.Adopt(new ImageResource(nullptr, 1));
    Ptr<EmptyCharacterDef> sound, clip;
    // Two exports with character type codes, neither of them an image. Their names do resolve in
    // the definition, so a lookup that checked only the name would wrongly hand them out as
    // images.
    sound.Adopt(new EmptyCharacterDef(0x400, 0));
    clip.Adopt(new EmptyCharacterDef(0x8400, 3));
    def.Export("Picture", 1, picture.GetPtr());
    def.Export("Sound", 2, sound.GetPtr());
    def.Export("Clip", 3, clip.GetPtr());

    Ptr<RecordingImageCreator> creator;
    creator.Adopt(new RecordingImageCreator);
    struct Case
    {
        const char* Text;
        bool Creator;
        bool Found;
    } cases[] = {
        {"Picture", false, true},    {"Sound", false, false}, // an export that is no image
        {"Clip", false, false},      {"Nowhere", false, false},
        {"img://tex", false, false}, // nothing to make it with
        {"img://tex", true, true},   {"Sound", true, false},
    };
    // The text alone picks the source. Sound with a creator installed is still not found and
    // leaves Urls empty, which shows that the creator is no fallback for a name that fails as an
    // export.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Text << (c.Creator ? " with creator" : ""));
        Movie->SetState(State_ImageCreator, c.Creator ? creator.GetPtr() : nullptr);
        creator->Urls.clear();
        Ptr<ImageResource> image;
        image.Adopt(Movie->GetImageResource(def.Def.GetPtr(), c.Text));
        EXPECT_EQ(bool(image), c.Found);
        // rfind with start position 0 can match only at the beginning, so this is a prefix test
        // for the image protocol.
        const bool viaCreator = std::string(c.Text).rfind("img://", 0) == 0;
        EXPECT_EQ(creator->Urls.size(), viaCreator && c.Creator ? 1u : 0u);
        if (!image) continue;
        EXPECT_EQ(image->GetResourceTypeCode(), 0x101u);
        // An exported image comes back as the same resource object that was exported, not as a
        // copy. For an image made by the creator there is no earlier object to compare with, so
        // only its type code is checked.
        if (!viaCreator)
        {
            EXPECT_EQ(image.GetPtr(), picture.GetPtr());
        }
    }
    EXPECT_EQ(creator->Heap, Movie->GetHeap());
    EXPECT_EQ(creator->Use, 1u);
    Movie->SetState(State_ImageCreator, nullptr);
}

// Registration order decides among matches; bold, italic and the name (without case) always count,
// the device bit and the code pages only when asked for, other request bits never.
TEST_F(MovieServicesTest, RegisteredFontsMatchUnderTheStyleMask)
{
    MemoryDef first("first.swf"), second("second.swf");
    struct Font
    {
        const char* Name;
        uint32_t Flags;
        MemoryDef* Owner;
    } fonts[] = {
        {"Arial", 0, &first},       // 0
        {"Arial", 0x2, &first},     // 1 bold
        {"Arial", 0x11, &first},    // 2 italic device
        {"Gothic", 0x200, &second}, // 3 Shift-JIS
        {"Gothic", 0, &second},     // 4
    };
    std::vector<Ptr<FontResource>> resources;
    for (const Font& f : fonts)
    {
        resources.emplace_back();
        resources.back().Adopt(LsTest::MakeFontResource(LsTest::FakeFont::WithGlyphs(f.Name, f.Flags)));
        // Cleared before each registration so that the flag seen afterwards was set by this call.
        // Comparing the whole word also shows that no other bit was touched.
        Movie->Flags2 = 0;
        EXPECT_TRUE(Movie->RegisterFont(f.Owner->Def.GetPtr(), resources.back().GetPtr()));
        EXPECT_EQ(Movie->Flags2, uint32_t(MovieImpl::Flag2_FontsChanged));
    }
    // The same pair again is refused, and so is no font.
    EXPECT_FALSE(Movie->RegisterFont(first.Def.GetPtr(), resources[0].GetPtr()));
    EXPECT_FALSE(Movie->RegisterFont(first.Def.GetPtr(), nullptr));
    // Five entries after five accepted and two refused calls. The next registration makes a sixth
    // pair out of a font already known, which is why the enumeration further down still yields
    // five fonts.
    EXPECT_EQ(Movie->RegisteredFonts.GetSize(), 5u);
    // The same font for another definition is a new pair, met after the first one.
    EXPECT_TRUE(Movie->RegisterFont(second.Def.GetPtr(), resources[0].GetPtr()));

    // Worked cases: Arial with 0x1 skips font 0 (not italic) and font 1 (bold), then takes font 2,
    // whose device bit is ignored as it was not asked for. Arial with 0x10 finds nothing: font 2
    // alone has the device bit, but it is italic and italic was not requested. Gothic with 0 takes
    // font 3 over font 4, since an unrequested code page does not count and 3 was registered
    // first.
    struct Query
    {
        const char* Name;
        uint32_t Flags;
        int Expected; // index into fonts, -1 none
    } queries[] = {
        {"arial", 0, 0},       {"ARIAL", 0x2, 1},    {"Arial", 0x1, 2}, // device bit not asked
        {"Arial", 0x3, -1},    {"Arial", 0x10, -1},  {"Arial", 0x11, 2},
        {"Gothic", 0, 3},      {"Gothic", 0x200, 3}, {"Gothic", 0x100, -1}, // code page asked
        {"Gothic", 0x1000, 3},                                              // outside the mask
        {"Aria", 0, -1},       {"Times", 0, -1},
    };
    for (const Query& q : queries)
    {
        SCOPED_TRACE(testing::Message() << q.Name << " 0x" << std::hex << q.Flags);
        FontResourceBinding found;
        EXPECT_EQ(Movie->FindRegisteredFont(&found, q.Name, q.Flags), q.Expected >= 0);
        if (q.Expected < 0) continue;
        EXPECT_EQ(found.pResource.GetPtr(), resources[size_t(q.Expected)].GetPtr());
        // The owner is checked along with the font. Font 0 is registered for both definitions by
        // now, and the answer must name first, whose pair was registered earlier.
        EXPECT_EQ(found.pMovieDef.GetPtr(), fonts[q.Expected].Owner->Def.GetPtr());
    }

    HashSet<Render::Font*, HashPtr> all;
    Movie->EnumerateRegisteredFonts(&all);
    EXPECT_EQ(all.GetSize(), 5u); // each font once
    for (const Ptr<FontResource>& resource : resources)
        EXPECT_TRUE(all.Get(resource->GetFont()));
}

// Every root node's manager finds a registered font through the movie and caches it; unregistering
// the definition empties each cache and the registration.
TEST_F(MovieServicesTest, UnregisterFontsOfReachesEveryFontManager)
{
    MemoryDef owner("owner.swf"), a("a.swf"), b("b.swf"), c("c.swf");
    RootNodes nodes(Movie);
    nodes.Add(a.Def.GetPtr(), false);
    // A braced list is evaluated left to right, so the nodes are appended as b, c, a behind the
    // bare node of a. That makes managed[0] the manager of b, the first one a walk from the head
    // can find.
    MovieDefRootNode* managed[] = {nodes.Add(b.Def.GetPtr()), nodes.Add(c.Def.GetPtr()),
                                   nodes.Add(a.Def.GetPtr())};
    EXPECT_EQ(Movie->FindFontManager(c.Def.GetPtr()), managed[1]->pFontManager);
    EXPECT_EQ(Movie->FindFontManager(nullptr), managed[0]->pFontManager); // the first node has none
    // No root node was added for owner, so it has no manager. Its fonts can reach the other
    // definitions only through the movie's registration.
    EXPECT_EQ(Movie->FindFontManager(owner.Def.GetPtr()), nullptr);

    Ptr<FontResource> font;
    font.Adopt(LsTest::MakeFontResource(LsTest::FakeFont::WithGlyphs("Registered", 0)));
    ASSERT_TRUE(Movie->RegisterFont(owner.Def.GetPtr(), font.GetPtr()));
    // Keeps a reference to each handle. After the fonts are unregistered the managers drop theirs,
    // and the handle pointers must still be valid when IsCached is asked about them.
    std::vector<Ptr<FontHandle>> handles;
    for (MovieDefRootNode* node : managed)
    {
        handles.emplace_back();
        // The lower-case name works because registered names are compared without case. None of
        // these managers belongs to owner, so a handle here proves that the lookup went through
        // the movie.
        handles.back().Adopt(node->pFontManager->CreateFontHandle("registered", 0, false, nullptr));
        ASSERT_TRUE(handles.back());
        EXPECT_TRUE(node->pFontManager->IsCached(handles.back().GetPtr()));
    }

    Movie->Flags2 = 0;
    Movie->UnregisterFontsOf(owner.Def.GetPtr());
    EXPECT_EQ(Movie->Flags2, uint32_t(MovieImpl::Flag2_FontsChanged));
    EXPECT_EQ(Movie->RegisteredFonts.GetSize(), 0u);
    EXPECT_FALSE(Movie->FindRegisteredFont(nullptr, "Registered", 0));
    for (size_t i = 0; i < std::size(managed); ++i)
        EXPECT_FALSE(managed[i]->pFontManager->IsCached(handles[i].GetPtr())) << "manager " << i;
}

// Every bridge call is logged as "<state type>:<slot> <arguments>".
using BridgeLog = std::vector<std::string>;

// One class serves both sensors: the state type given to the constructor becomes the prefix of
// each log entry, so the same call reads 10:1 3 for the accelerometer and 11:1 4 for geolocation.
class RecordingSensor final : public SensorState
{
public:
    RecordingSensor(uint32_t type, BridgeLog* log) : SensorState(type), Log(log) {}
    bool RegisterSensor(uint32_t id) override { return Note("1 " + std::to_string(id)); }
    bool UnregisterSensor(uint32_t id) override { return Note("2 " + std::to_string(id)); }
    bool IsMuted() override { return Note("3"); }
    bool IsSupported() override { return Note("4"); }
    void SetRequestedUpdateInterval(uint32_t id, uint32_t ms) override
    {
        Note("5 " + std::to_string(id) + " " + std::to_string(ms));
    }

private:
    // Answers true for every call. A movie without the state answers false, so the two situations
    // can be told apart by the returned value as well as by the log.
    bool Note(const std::string& call)
    {
        Log->push_back(std::to_string(GetStateType()) + ":" + call);
        return true;
    }
    // Borrowed, not owned: the log must outlive the recorder.
    BridgeLog* Log;
};

class RecordingTouch final : public MultitouchState
{
public:
    explicit RecordingTouch(BridgeLog* log) : Log(log) {}
    // The comma operator logs first and then yields the value to return. Five is an arbitrary
    // count that differs from the 0 expected without a state.
    uint32_t GetMaxTouchPoints() override { return Log->push_back("7:1"), 5; }
    uint32_t GetSupportedGestures() override { return Log->push_back("7:2"), Gesture_Pan | Gesture_Zoom; }
    bool SetInputMode(uint32_t mode) override
    {
        // Modes up to 3 are accepted and higher ones refused, though both are logged. The test
        // relies on the refusal of mode 9.
        return Log->push_back("7:3 " + std::to_string(mode)), mode <= 3;
    }

private:
    BridgeLog* Log;
};

class RecordingExtensions final : public ExtensionContextState
{
public:
    explicit RecordingExtensions(BridgeLog* log) : Log(log) {}
    // Logs the argument count but neither reads the arguments nor writes the result, so the bridge
    // test checks routing and the count, not the passing of values.
    bool Call(const char* id, const char* type, const char* function, uint32_t argCount, const Value*,
              Value*) override
    {
        Log->push_back(std::string("8:1 ") + id + " " + type + " " + function + " " +
                       std::to_string(argCount));
        return true;
    }
    const char* GetExtensionDirectory(const char* id) override
    {
        Log->push_back(std::string("8:2 ") + id);
        return "/extensions";
    }
    void OnContextDisposed(const char* id, const char* type) override
    {
        Log->push_back(std::string("8:3 ") + id + " " + type);
    }
    void OnContextCreated(const char* id, const char* type) override
    {
        Log->push_back(std::string("8:4 ") + id + " " + type);
    }
    Value* GetActionScriptData(const char* id, const char* type) override
    {
        Log->push_back(std::string("8:5 ") + id + " " + type);
        return &Data;
    }
    void SetActionScriptData(const char* id, const char* type, const Value& value) override
    {
        Log->push_back(std::string("8:6 ") + id + " " + type + " " + std::to_string(value.GetInt()));
    }
    // GetActionScriptData hands out the address of this member, so the pointer is good only while
    // the recorder lives.
    Value Data;

private:
    BridgeLog* Log;
};

TEST_F(MovieServicesTest, BridgesAnswerNeutrallyWithoutStatesAndCallTheirSlots)
{
    auto text = [](bool b) { return std::string(b ? "true" : "false"); };
    Value args[2], result, seven;
    seven.SetInt(7);
    // Each call's answer is turned into text so that calls with different return types fit one
    // table. A call that returns nothing gives an empty string in both rounds, and for those only
    // the log shows a difference.
    struct Case
    {
        std::function<std::string(MovieImpl&)> Call;
        std::string Without, With, Slot;
    } cases[] = {
        {[&](MovieImpl& m) { return text(m.RegisterAccelerometer(3)); }, "false", "true", "10:1 3"},
        {[&](MovieImpl& m) { return text(m.UnregisterAccelerometer(3)); }, "false", "true", "10:2 3"},
        {[&](MovieImpl& m) { return text(m.IsAccelerometerMuted()); }, "false", "true", "10:3"},
        {[&](MovieImpl& m) { return text(m.IsAccelerometerSupported()); }, "false", "true", "10:4"},
        {[&](MovieImpl& m) { return m.SetAccelerometerInterval(3, 250), std::string(); }, "", "",
         "10:5 3 250"},
        {[&](MovieImpl& m) { return text(m.RegisterGeolocation(4)); }, "false", "true", "11:1 4"},
        {[&](MovieImpl& m) { return text(m.UnregisterGeolocation(4)); }, "false", "true", "11:2 4"},
        {[&](MovieImpl& m) { return text(m.IsGeolocationMuted()); }, "false", "true", "11:3"},
        {[&](MovieImpl& m) { return text(m.IsGeolocationSupported()); }, "false", "true", "11:4"},
        {[&](MovieImpl& m) { return m.SetGeolocationInterval(4, 1000), std::string(); }, "", "",
         "11:5 4 1000"},
        {[&](MovieImpl& m) { return std::to_string(m.GetMaxTouchPoints()); }, "0", "5", "7:1"},
        {[&](MovieImpl& m) { return std::to_string(m.GetSupportedGesturesMask()); }, "0", "3", "7:2"},
        {[&](MovieImpl& m) { return text(m.SetMultitouchInputMode(2)); }, "false", "true", "7:3 2"},
        {[&](MovieImpl& m) { return text(m.NotifyStateHandler("ext", "ctx", "fn", 2, args, &result)); },
         "false", "true", "8:1 ext ctx fn 2"},
        {[&](MovieImpl& m)
         {
             // Without a state the directory is null, and a std::string must not be built from a
             // null pointer.
             const char* dir = m.GetExtensionDirectory("ext");
             return std::string(dir ? dir : "null");
         },
         "null", "/extensions", "8:2 ext"},
        {[&](MovieImpl& m) { return m.NotifyExtensionContextDisposed("ext", "ctx"), std::string(); }, "", "",
         "8:3 ext ctx"},
        {[&](MovieImpl& m) { return m.NotifyExtensionContextCreated("ext", "ctx"), std::string(); }, "", "",
         "8:4 ext ctx"},
        {[&](MovieImpl& m)
         { return std::string(m.GetExtensionActionScriptData("ext", "ctx") ? "value" : "null"); },
         "null", "value", "8:5 ext ctx"},
        {[&](MovieImpl& m) { return m.SetExtensionActionScriptData("ext", "ctx", seven), std::string(); }, "",
         "", "8:6 ext ctx 7"},
    };

    // Declared before the states so that it is destroyed after them, since each recorder writes
    // through a plain pointer to it.
    BridgeLog log;
    Ptr<State> states[] = {Ptr<State>(), Ptr<State>(), Ptr<State>(), Ptr<State>()};
    states[0].Adopt(new RecordingSensor(SensorState::StateType_Accelerometer, &log));
    states[1].Adopt(new RecordingSensor(SensorState::StateType_Geolocation, &log));
    states[2].Adopt(new RecordingTouch(&log));
    states[3].Adopt(new RecordingExtensions(&log));
    // The round without states runs first, then the same table with all four installed. The last
    // round's mode call leaves input mode 2 in the movie, which the checks after the loop start
    // from.
    for (bool installed : {false, true})
    {
        for (const Ptr<State>& state : states)
            Movie->SetState(state->GetStateType(), installed ? state.GetPtr() : nullptr);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.Slot << (installed ? " installed" : " absent"));
            log.clear();
            EXPECT_EQ(c.Call(*Movie), installed ? c.With : c.Without);
            // The whole log is compared, so a call that reached a second slot, or the same slot
            // twice, would fail too.
            EXPECT_EQ(log, installed ? BridgeLog{c.Slot} : BridgeLog{});
        }
    }
    // The mode is stored only when the state takes it.
    EXPECT_EQ(Movie->GetMultitouchInputMode(), 2u);
    EXPECT_FALSE(Movie->SetMultitouchInputMode(9));
    EXPECT_EQ(Movie->GetMultitouchInputMode(), 2u);
    for (const Ptr<State>& state : states)
        Movie->SetState(state->GetStateType(), nullptr);
    // With the state removed the request is refused, and the mode accepted earlier stays in place
    // instead of being reset.
    EXPECT_FALSE(Movie->SetMultitouchInputMode(1));
    EXPECT_EQ(Movie->GetMultitouchInputMode(), 2u);
}

// A root that answers the host's variable and invoke calls and records them.
class ForwardingRoot : public FakeCore::FakeScriptRoot
{
public:
    using FakeScriptRoot::FakeScriptRoot;
    bool GetVariable(Value*, const char* path) override { return Note("get ", path, 0); }
    bool SetVariable(const char* path, const Value&, int setKind) override
    {
        return Note("set ", path, setKind);
    }
    bool Invoke(const char* path, Value*, const Value*, unsigned count) override
    {
        return Note("invoke ", path, int(count));
    }
    std::vector<std::string> Calls;

private:
    bool Note(const char* what, const char* path, int n)
    {
        Calls.push_back(what + std::string(path) + " " + std::to_string(n));
        return true;
    }
};

using ScriptForwardTest = FakeCore::MovieFixture<FakeCore::BasicFakeAS3Support<ForwardingRoot>>;

TEST_F(ScriptForwardTest, HostCallsReachTheScriptRootAndNeutralAnswersWithoutOne)
{
    ForwardingRoot* root = Support->LastRoot;
    EXPECT_EQ(Movie->ScriptRoot.GetPtr(), root);
    EXPECT_EQ(Movie->ScriptRootHold.GetPtr(), root);
    // The version follows the root: 2 as the fixture makes it, 1 once the root is switched to AS2,
    // and 0 further down when there is no root at all.
    EXPECT_EQ(Movie->GetScriptVersion(), 2u);
    root->SetVersion(AS3::ScriptRoot::Version_AS2);
    EXPECT_EQ(Movie->GetScriptVersion(), 1u);

    Value value, args[3];
    EXPECT_TRUE(Movie->GetVariable(&value, "a.b"));
    EXPECT_TRUE(Movie->SetVariable("a.c", value, 2));
    EXPECT_TRUE(Movie->Invoke("f", &value, args, 3));
    EXPECT_EQ(root->Calls, (std::vector<std::string>{"get a.b 0", "set a.c 2", "invoke f 3"}));
    MemoryDef text("text.swf");
    root->DynamicTextFieldDef = text.Def.GetPtr();
    EXPECT_EQ(Movie->GetDynamicTextFieldDef(), text.Def.GetPtr());

    // Takes an extra reference. Without it, dropping the movie's root could destroy the object
    // whose call list is read below and which is installed again at the end.
    Ptr<AS3::ScriptRoot> held(root);
    Movie->SetScriptRoot(nullptr);
    EXPECT_EQ(Movie->GetScriptVersion(), 0u);
    EXPECT_FALSE(Movie->GetVariable(&value, "a.b"));
    EXPECT_FALSE(Movie->Invoke("f", &value, args, 0));
    EXPECT_EQ(Movie->GetDynamicTextFieldDef(), nullptr);
    // Still the three calls from before: the two made without a root were answered by the movie
    // itself.
    EXPECT_EQ(root->Calls.size(), 3u);
    Movie->SetScriptRoot(held.GetPtr());
    // The root outlives this function body but text does not, so the pointer to its definition is
    // taken back before text is destroyed.
    root->DynamicTextFieldDef = nullptr;
}

class OwnedTimer final : public IntervalTimer
{
public:
    explicit OwnedTimer(MovieDef* owner) : Owner(owner) {}
    void Start(MovieImpl*) override {}
    bool Invoke(MovieImpl*, float) override { return false; }
    bool IsActive() const override { return Active; }
    void Clear() override { Active = false; }
    // Returns true only when the timer belonged to the given definition and has been stopped. On
    // false the timer is untouched, and that answer is how the movie can tell which entries to
    // drop.
    bool ClearIfFromMovie(MovieDef* def) override
    {
        if (def != Owner) return false;
        Clear();
        return true;
    }
    // The largest 64-bit value, so this timer never comes out as the next one due.
    uint64_t GetNextInvokeTime() const override { return ~0ull; }
    void SetId(int32_t id) override { Id = id; }
    int32_t GetId() const override { return Id; }

    MovieDef* Owner;
    bool Active = true;
    int32_t Id = 0;
};

TEST_F(MovieServicesTest, ClearTimersOfDropsOnlyThatDefinitionsTimers)
{
    MemoryDef unloaded("unloaded.swf"), staying("staying.swf");
    MovieDef* owners[] = {unloaded.Def.GetPtr(), staying.Def.GetPtr(), unloaded.Def.GetPtr()};
    std::vector<Ptr<OwnedTimer>> timers;
    for (MovieDef* owner : owners)
    {
        timers.emplace_back();
        timers.back().Adopt(new OwnedTimer(owner));
        Movie->AddIntervalTimer(timers.back().GetPtr());
    }
    Movie->ClearTimersOf(unloaded.Def.GetPtr());
    // Dropped timers leave a null slot and the array keeps its length: the result is null,
    // staying, null. Code that walks the array must therefore expect empty entries.
    ASSERT_EQ(Movie->IntervalTimers.GetSize(), 3u);
    for (size_t i = 0; i < timers.size(); ++i)
    {
        const bool dropped = owners[i] == unloaded.Def.GetPtr();
        SCOPED_TRACE(i);
        EXPECT_EQ(Movie->IntervalTimers[i].GetPtr(), dropped ? nullptr : timers[i].GetPtr());
        EXPECT_EQ(timers[i]->IsActive(), !dropped);
        // Two references mean the test's and the movie's. One means the movie has released the
        // timer and not merely stopped it.
        EXPECT_EQ(timers[i]->GetRefCount(), dropped ? 1 : 2);
    }
}

// Made on first use and kept: the IME style record (a record with mask 0 before), the variable-read
// holder over the root's empty string.
TEST_F(MovieServicesTest, RecordsAreMadeOnFirstUse)
{
    MovieImpl::ImeStyleRecord style;
    // Filled with non-zero values first, so the zeros read back must have been written by the
    // call. The null check after it shows that reading alone does not create the record.
    style.SetMask = 0xFFFF;
    style.Values[9] = 1;
    Movie->GetImeCandidateListStyle(&style);
    EXPECT_EQ(style.SetMask, 0u);
    EXPECT_EQ(style.Values[9], 0u);
    EXPECT_EQ(Movie->ImeCandidateListStyle, nullptr);
    // The first round creates the record and the second overwrites it. Round 2 stores 0xFF0002, 2
    // and mask 0x402, so values left over from round 1 (0xFF0001, 1 and 0x201) would be noticed.
    for (uint32_t round = 1; round <= 2; ++round)
    {
        MovieImpl::ImeStyleRecord in;
        in.Values[0] = 0xFF0000 + round;
        in.Values[9] = round;
        in.SetMask = uint16_t(0x201 * round);
        Movie->SetImeCandidateListStyle(in);
        MovieImpl::ImeStyleRecord out;
        Movie->GetImeCandidateListStyle(&out);
        EXPECT_EQ(out.Values[0], in.Values[0]);
        EXPECT_EQ(out.Values[9], round);
        EXPECT_EQ(out.SetMask, in.SetMask);
    }

    // The holder keeps the root's empty string: one more reference to it.
    EXPECT_EQ(Movie->pVariableReadHolder, nullptr);
    // Read before the first use. The count may grow by exactly one although the holder is asked
    // for twice, so the second call must take no further reference.
    const uint32_t emptyRefs = Strings->GetEmptyStringNode()->Refs;
    MovieImpl::VariableReadHolder* holder = Movie->GetVariableReadHolder();
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(Movie->GetVariableReadHolder(), holder);
    EXPECT_EQ(Strings->GetEmptyStringNode()->Refs, emptyRefs + 1);
}

// Runs what it is given at once, as a single-threaded application does.
class InlineThreadQueue final : public Render::ThreadCommandQueue
{
public:
    // The command has finished when this returns, on the caller's thread, so nothing is ever left
    // waiting and the test needs no second thread to serve the queue.
    void QueueRenderCommand(const Ptr<Render::ThreadCommand>& command) override { command->Execute(); }
    void FillRenderInterfaces(Interfaces& out) override { out = Interfaces(); }
};

// The drawable-image context: made on first use over the movie's render context and the queue the
// movie was given, one for the movie's life; the movie's death shuts it down (queue and own context
// gone) and lets go of it.
TEST_F(MovieServicesTest, DrawableImageContextIsMadeOnceAndShutDownWithTheMovie)
{
    InlineThreadQueue threadQueue;
    Movie->SetThreadCommandQueue(&threadQueue);
    // Holds a reference of its own so that the context can still be inspected after the movie has
    // been released.
    Ptr<Render::DrawableImageContext> context(Movie->GetDrawableImageContext());
    ASSERT_NE(context.GetPtr(), nullptr);
    EXPECT_EQ(Movie->GetDrawableImageContext(), context.GetPtr());
    EXPECT_EQ(context->GetMovieContext(), &Movie->RenderContext);
    EXPECT_EQ(context->GetThreadQueue(), &threadQueue);
    EXPECT_NE(context->GetQueue(), nullptr);
    EXPECT_NE(context->GetOwnContext(), nullptr);

    // The pointer is cleared right after the release so that nothing uses the dead movie through
    // it. The count of 1 below is then the test's own reference, and both inner objects must be
    // gone even though the context itself still exists.
    Movie->Release();
    Movie = nullptr;
    EXPECT_EQ(context->GetRefCount(), 1);
    EXPECT_EQ(context->GetQueue(), nullptr);
    EXPECT_EQ(context->GetOwnContext(), nullptr);
}

} // namespace
