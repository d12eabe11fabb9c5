// test-options: tsan
#include "fx/load/MovieDef.h"
#include "fx/as3/ScriptSupport.h"
#include "fx/load/BindingStates.h"
#include "fx/load/Loader.h"
#include "fx/load/ZlibSupport.h"
#include "tests/fx/load/ImportGraph.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/fx/load/ThrottledOpener.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace Lodestone;
using namespace Lodestone::Fx;
using LsTest::GraphFile;

namespace
{

// What the support state and its movies were asked, in order.
struct Calls
{
    std::vector<std::string> List;
};

// Stands in for a real movie and writes down the calls whose order matters. Invoke and the Create
// functions do nothing, and SetUserData stores its pointer without an entry in the list.
class FakeMovie final : public Movie
{
public:
    explicit FakeMovie(Calls* calls, bool initWorks) : Log(calls), InitWorks(initWorks) {}
    bool Invoke(const char*, Value*, const Value*, unsigned) override { return false; }
    void CreateString(Value*, const char*) override {}
    void CreateStringW(Value*, const char16_t*) override {}
    void CreateObject(Value*, const char*, const Value*, unsigned) override {}
    void CreateArray(Value*) override {}
    void CreateFunction(Value*, FunctionHandler*, void*) override {}
    MovieDefBase* GetDefinition() const override { return Definition; }

    bool InitDefinition(MovieDef* def) override
    {
        // The entry is made whether or not the definition is then accepted, so a refused one
        // leaves an init in the list too.
        Log->List.push_back("init");
        Definition = def;
        return InitWorks;
    }
    void SetState(uint32_t type, State* state) override
    {
        Log->List.push_back("state " + std::to_string(type));
        // The cast relies on the type number naming the state's class. SetPtr takes a further
        // reference, where Adopt would take over the caller's.
        if (type == State_ActionControl) Actions.SetPtr(static_cast<ActionControl*>(state));
    }
    void SetUserData(void* data) override { UserData = data; }
    float Advance(float delta, unsigned, bool) override
    {
        // std::to_string writes six decimals, so a delta of 0 is logged as advance 0.000000.
        Log->List.push_back("advance " + std::to_string(delta));
        return 0;
    }

    Calls* Log;
    bool InitWorks;
    MovieDef* Definition = nullptr;
    Ptr<ActionControl> Actions;
    void* UserData = nullptr;
};

class FakeContext final : public MemoryContext
{
public:
    MemoryHeap* GetHeap() const override { return Memory::GetGlobalHeap(); }
};

class FakeSupport final : public ASSupport
{
public:
    FakeSupport(uint32_t type, Calls* calls, bool initWorks = true)
        : ASSupport(type), Log(calls), InitWorks(initWorks)
    {
    }
    MemoryContext* CreateMemoryContext(const char* heapName, const MemoryParams&, bool debugHeap) override
    {
        Log->List.push_back(std::string("context ") + heapName + (debugHeap ? " debug" : ""));
        return new FakeContext();
    }
    // The new movie's first reference passes to the caller. It writes to the same list as the
    // support, so the entries of both appear in one order.
    Movie* CreateMovie(MemoryContext* context) override
    {
        Log->List.push_back(context ? "movie" : "movie without context");
        return new FakeMovie(Log, InitWorks);
    }
    Calls* Log;
    bool InitWorks;
};

class StubImportListener final : public ImportListener
{
public:
    void OnImport(MovieDef*, MovieDef*, const char*) override {}
};

class MovieDefTest : public LsTest::KernelFixture
{
protected:
    // The kernel comes up first because the objects made here depend on its memory.
    void SetUp() override
    {
        KernelFixture::SetUp();
        std::string pattern = (fs::temp_directory_path() / "moviedef-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the writable string, and Dir
        // takes the finished name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Dir = pattern;
        TheLog.Adopt(new LsTest::RecordingLog());
        Zlib.Adopt(new ZlibSupport());
    }
    // Release goes from the user to the used: the loader first, then the tasks, opener, log and
    // zlib support it was given, then the files, and the kernel last.
    void TearDown() override
    {
        TheLoader.reset();
        Tasks.Clear();
        DefaultOpener.Clear();
        TheLog.Clear();
        Zlib.Clear();
        std::error_code ec;
        fs::remove_all(Dir, ec);
        KernelFixture::TearDown();
    }
    // Call this before Load, which uses TheLoader. Without an opener the fixture makes and keeps a
    // plain one; a test that passes its own must hold on to it. Gated files need withTasks, so
    // that loading can go on in the background while the test runs.
    Loader& MakeLoader(FileOpener* opener = nullptr, bool withTasks = false)
    {
        if (!opener)
        {
            DefaultOpener.Adopt(new FileOpener());
            opener = DefaultOpener.GetPtr();
        }
        TheLoader = std::make_unique<Loader>(opener, Zlib.GetPtr());
        TheLoader->SetLog(TheLog.GetPtr());
        if (withTasks)
        {
            Tasks.Adopt(new TaskManager());
            TheLoader->SetState(State_TaskManager, Tasks.GetPtr());
        }
        return *TheLoader;
    }
    // Adopt takes over the reference that CreateMovieFromFile returns, so no extra count is left
    // behind. A failed load gives a null Ptr.
    Ptr<MovieDef> Load(const std::string& path, uint32_t flags = Loader::LoadWaitCompletion)
    {
        Ptr<MovieDef> def;
        def.Adopt(TheLoader->CreateMovieFromFile(path.c_str(), flags));
        return def;
    }
    // A file whose later frames lie behind a large body, so a gate at byte 2000 holds them back.
    std::string WriteSlowFile(const std::string& name, uint16_t frames)
    {
        GraphFile f;
        f.Name = name;
        f.FrameCount = frames;
        f.Sprite(1, "First");
        f.Tags.ShowFrame().DefineBinaryData(9, std::vector<uint8_t>(8000, 7));
        // One ShowFrame is written above and the rest are held back: with frames at 3, 1 + 2 make
        // the header's count. The 8000 bytes of binary data push the held frames past byte 2000.
        f.FramesHeld = uint16_t(frames - 1);
        return f.Write(Dir);
    }

    fs::path Dir;
    Ptr<LsTest::RecordingLog> TheLog;
    Ptr<ZlibSupport> Zlib;
    Ptr<FileOpener> DefaultOpener;
    Ptr<TaskManager> Tasks;
    std::unique_ptr<Loader> TheLoader;
};

TEST_F(MovieDefTest, EqualBindingStatesShareADefinitionOthersGetTheirOwnOverTheSameData)
{
    GraphFile f;
    f.Name = "a.swf";
    const std::string path = f.Write(Dir);
    Loader& loader = MakeLoader();
    Ptr<MovieDef> first = Load(path), second = Load(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.GetPtr(), second.GetPtr());

    // A listener for imports is a binding state: another definition over the same data.
    Ptr<StateBagImpl> bag;
    // The bag is built on the loader's own, so the two sets of states differ in the listener
    // alone.
    bag.Adopt(new StateBagImpl(loader.GetStateBagImpl()));
    Ptr<StubImportListener> listener;
    listener.Adopt(new StubImportListener());
    bag->SetState(State_ImportListener, listener.GetPtr());
    Ptr<LoadStates> states;
    // CreateMovieFromFile is given no states, so the test goes through the loader's
    // implementation, which accepts them as an argument.
    states.Adopt(new LoadStates(loader.GetLoaderImpl(), bag.GetPtr()));
    URLLocationInfo location;
    location.FileName = path.c_str();
    Ptr<MovieDef> other;
    other.Adopt(loader.GetLoaderImpl()->CreateMovie(states.GetPtr(), location, Loader::LoadWaitCompletion));
    ASSERT_TRUE(other);
    EXPECT_NE(other.GetPtr(), first.GetPtr());
    EXPECT_EQ(other->GetMovieData(), first->GetMovieData());
    EXPECT_NE(other->GetBindDataHeap(), first->GetBindDataHeap());
    EXPECT_STREQ(first->GetBindDataHeap()->GetInfo().pName, "MovieDef  \"a.swf\"");
}

TEST_F(MovieDefTest, HeaderQueriesInPixelsAndMetadata)
{
    struct Case
    {
        int32_t XMax, YMax;
        uint32_t Width, Height;
    };
    // Widths round up: 10,001 twips are 500.05 pixels.
    const Case cases[] = {{11000, 8000, 550, 400}, {10001, 19, 501, 1}, {0, 0, 0, 0}};
    // In the second case 19 twips are 0.95 pixels and give a height of 1, while a size of 0 stays
    // 0 in the third.
    MakeLoader();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.XMax);
        LsTest::SwfWriter body;
        body.Metadata("123456789").ShowFrame().End();
        LsTest::MovieLayout layout;
        layout.XMax = c.XMax;
        layout.YMax = c.YMax;
        const std::vector<uint8_t> bytes = LsTest::BuildMovie(layout, body.Data);
        // A name per size gives each case its own file, as a path loaded again could return the
        // shared definition of an earlier load.
        const fs::path path = Dir / ("size" + std::to_string(c.XMax) + ".swf");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is loaded.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        Ptr<MovieDef> def = Load(path.string());
        ASSERT_TRUE(def);
        EXPECT_EQ(def->GetWidth(), c.Width);
        EXPECT_EQ(def->GetHeight(), c.Height);
        EXPECT_FLOAT_EQ(def->GetFrameRect().Right, c.XMax / 20.0f);

        // The stored text keeps its terminating zero: 10 bytes.
        EXPECT_EQ(def->GetMetadata(nullptr, 0), 10u);
        uint8_t buffer[16] = {};
        // A short buffer takes as many bytes as fit and gets no terminator. The 0 in buffer[4] is
        // from the initialiser, and a fifth byte written would replace it with the character 5.
        EXPECT_EQ(def->GetMetadata(buffer, 4), 4u);
        EXPECT_EQ(std::memcmp(buffer, "1234", 4), 0);
        EXPECT_EQ(buffer[4], 0);
        EXPECT_EQ(def->GetMetadata(buffer, sizeof buffer), 10u);
    }
}

TEST_F(MovieDefTest, InstancesComeFromTheSupportStateOfTheFilesLanguage)
{
    GraphFile as3, as2;
    as3.Name = "three.swf";
    as3.AS3 = true;
    as2.Name = "two.swf";
    const std::string as3Path = as3.Write(Dir), as2Path = as2.Write(Dir);
    Loader& loader = MakeLoader();
    Calls calls;
    Ptr<ActionControl> actions;
    actions.Adopt(new ActionControl(0x14));
    int userData = 0;

    // Only the state of the AS2 support: an AS3 file makes no movie, not even a memory context.
    Ptr<FakeSupport> support2;
    support2.Adopt(new FakeSupport(State_AS2Support, &calls));
    loader.SetState(State_AS2Support, support2.GetPtr());
    Ptr<MovieDef> def3 = Load(as3Path);
    ASSERT_TRUE(def3);
    // The support state is looked up when an instance is made, not at load: def3 finds none here,
    // yet further down it uses the AS3 support that is set after its load.
    EXPECT_EQ(def3->CreateInstance(MemoryParams(), true, actions.GetPtr(), &userData), nullptr);
    EXPECT_TRUE(calls.List.empty());

    Ptr<MovieDef> def2 = Load(as2Path, Loader::LoadWaitCompletion | Loader::LoadDebugHeap);
    Ptr<Movie> movie;
    movie.Adopt(def2->CreateInstance(MemoryParams(), true, actions.GetPtr(), &userData));
    ASSERT_TRUE(movie);
    auto* fake = static_cast<FakeMovie*>(movie.GetPtr());
    EXPECT_EQ(fake->Definition, def2.GetPtr());
    EXPECT_EQ(fake->Actions.GetPtr(), actions.GetPtr());
    EXPECT_EQ(fake->UserData, &userData);
    // The order matters: the action control is in place before InitDefinition, and the first frame
    // advances by 0 after it. The debug mark comes from the LoadDebugHeap flag of the load.
    const std::vector<std::string> expected = {"context MovieView \"two.swf\" debug", "movie", "state 3",
                                               "init", "advance 0.000000"};
    EXPECT_EQ(calls.List, expected);

    // A movie that cannot take the definition is dropped; without the first-frame flag nothing advances.
    calls.List.clear();
    Ptr<FakeSupport> support3;
    support3.Adopt(new FakeSupport(State_AS3Support, &calls, false));
    loader.SetState(State_AS3Support, support3.GetPtr());
    EXPECT_EQ(def3->CreateInstance(MemoryParams(), false, nullptr, nullptr), nullptr);
    const std::vector<std::string> refused = {"context MovieView \"three.swf\"", "movie", "init"};
    EXPECT_EQ(calls.List, refused);
}

TEST_F(MovieDefTest, WaitFlagsReturnAtTheirFrameWhileTheFileMayStillLoad)
{
    struct Case
    {
        uint32_t Flags;
        bool ReturnsBeforeTheEnd;
    };
    const Case cases[] = {
        {Loader::LoadWaitFrame1, true},
        {Loader::LoadWaitFrame1 | Loader::LoadSeparateBinding, true},
        {Loader::LoadWaitCompletion, false},
        {Loader::LoadWaitCompletion | Loader::LoadSeparateBinding, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Flags);
        const std::string name = "slow" + std::to_string(c.Flags) + ".swf";
        const std::string path = WriteSlowFile(name, 3);
        // Frame 0 lies before the gate; the rest waits behind it until the test opens it.
        Ptr<LsTest::ThrottledOpener> opener;
        opener.Adopt(new LsTest::ThrottledOpener(2000, name));
        MakeLoader(opener.GetPtr(), true);
        // Loading to completion blocks this thread, which is also the one that opens the gate, so
        // here the gate must open first.
        if (!c.ReturnsBeforeTheEnd) opener->OpenGate();
        Ptr<MovieDef> def = Load(path, c.Flags);
        ASSERT_TRUE(def);
        const uint32_t state = def->GetBinding()->GetBindState();
        EXPECT_TRUE(state & MovieBinding::BindState_FrameBound);
        if (c.ReturnsBeforeTheEnd)
        {
            // The closed gate keeps these checks from racing with the load, since the held frames
            // cannot arrive before OpenGate.
            EXPECT_FALSE(state & MovieBinding::BindState_LastFrameBound);
            EXPECT_LT(def->GetLoadingFrame(), 3u);
            EXPECT_EQ(def->GetContent()->GetLoadState(), MovieDataContent::LoadState_Loading);
            opener->OpenGate();
            def->WaitForLoadFinish();
        }
        EXPECT_EQ(def->GetBinding()->GetBindState(), MovieBinding::BindState_Finished |
                                                         MovieBinding::BindState_FrameBound |
                                                         MovieBinding::BindState_LastFrameBound);
        EXPECT_EQ(def->GetLoadingFrame(), 3u);
        EXPECT_EQ(def->GetBinding()->GetBytesLoaded(), def->GetContent()->GetHeader().FileLength);
        // Definition and loader go while the local opener still exists, as it ends with this pass
        // of the loop.
        def.Clear();
        TheLoader.reset();
    }
}

// The last reference goes while frames are still being bound: the binder stops with 3 at its next frame.
TEST_F(MovieDefTest, ReleasingTheDefinitionWhileBindingCancelsIt)
{
    // The cast gives both elements one type, which a braced list in a range-based for needs.
    for (const uint32_t flags :
         {uint32_t(Loader::LoadWaitFrame1), Loader::LoadWaitFrame1 | Loader::LoadSeparateBinding})
    {
        SCOPED_TRACE(flags);
        const std::string name = "gone" + std::to_string(flags) + ".swf";
        const std::string path = WriteSlowFile(name, 3);
        Ptr<LsTest::ThrottledOpener> opener;
        opener.Adopt(new LsTest::ThrottledOpener(2000, name));
        MakeLoader(opener.GetPtr(), true);
        Ptr<MovieDef> def = Load(path, flags);
        ASSERT_TRUE(def);
        // These constructors take references of their own, unlike Adopt, so binding and data
        // outlive the definition and can be asked after it is gone.
        Ptr<MovieBinding> binding(def->GetBinding());
        Ptr<MovieData> data(def->GetMovieData());
        def.Clear();
        // Both checks hold as soon as Clear returns, while the later frames are still behind the
        // gate and the binding cannot have finished.
        EXPECT_TRUE(binding->IsCancelRequested());
        EXPECT_EQ(binding->GetMovieDef(), nullptr);
        opener->OpenGate();
        // The state is read after this wait because the binder may still change it until then.
        binding->GetLoadSync()->WaitDone();
        EXPECT_EQ(binding->GetBindState() & MovieBinding::BindState_Mask, MovieBinding::BindState_Canceled);
        EXPECT_LT(binding->GetFramesBound(), 3u);
        binding.Clear();
        data.Clear();
        TheLoader.reset();
    }
}

// Waiting with cancel stops the load at its next tag; the binding then ends canceled too.
TEST_F(MovieDefTest, WaitForLoadFinishWithCancelStopsTheLoad)
{
    const std::string path = WriteSlowFile("stop.swf", 3);
    Ptr<LsTest::ThrottledOpener> opener;
    opener.Adopt(new LsTest::ThrottledOpener(2000, "stop.swf"));
    MakeLoader(opener.GetPtr(), true);
    Ptr<MovieDef> def = Load(path, Loader::LoadWaitFrame1);
    ASSERT_TRUE(def);
    // WaitForLoadFinish blocks until the load has ended, and the load is held at the gate that
    // this thread opens, so the wait needs a thread of its own.
    std::thread waiter([&] { def->WaitForLoadFinish(true); });
    // The gate stays shut until the request is visible. Opened sooner, the load could run to its
    // end before the cancel arrives.
    while (!def->GetContent()->IsCancelRequested())
        std::this_thread::yield();
    opener->OpenGate();
    waiter.join();
    EXPECT_EQ(def->GetContent()->GetLoadState(), MovieDataContent::LoadState_Canceled);
    EXPECT_EQ(def->GetBinding()->GetBindState() & MovieBinding::BindState_Mask,
              MovieBinding::BindState_Canceled);
    // The tag read when the request came still completes its frame; the last frame never loads.
    EXPECT_LT(def->GetLoadingFrame(), 3u);
}

// Destruction listeners hear the definition go, once each; the cache keeps what it is given.
TEST_F(MovieDefTest, ListenersCacheAndImportsOfADefinition)
{
    struct Listener final : MovieDef::DestructionListener
    {
        void OnMovieDefDestroyed(MovieDef* def) override { Heard.push_back(def); }
        std::vector<MovieDef*> Heard;
    } kept, removed;
    GraphFile lib, main;
    lib.Name = "lib.swf";
    lib.Sprite(1, "Thing");
    main.Name = "main.swf";
    main.Import("lib.swf", {{5, "Thing"}});
    // The import is named without a folder, so both files go to the same one, and lib.swf is
    // written before main.swf is loaded.
    lib.Write(Dir);
    MakeLoader();
    Ptr<MovieDef> def = Load(main.Write(Dir));
    ASSERT_TRUE(def);
    Ptr<MovieDef> imported;
    imported.Adopt(def->GetBinding()->GetImportedMovie(0));
    ASSERT_TRUE(imported);
    EXPECT_TRUE(def->DoesDirectlyImport(imported.GetPtr()));
    EXPECT_FALSE(imported->DoesDirectlyImport(def.GetPtr()));

    // The cache is keyed by address, so the values of these two variables play no part.
    static int keyA, keyB;
    Ptr<ActionControl> a, b;
    a.Adopt(new ActionControl(1));
    b.Adopt(new ActionControl(2));
    def->SetCachedObject(&keyA, a.GetPtr());
    def->SetCachedObject(&keyA, b.GetPtr());
    // Replacing an entry releases the old object: the one reference left on a is the test's own.
    EXPECT_EQ(a->GetRefCount(), 1);
    Ptr<RefCountImpl> got;
    // GetCachedObject returns a counted reference, so the result is adopted. A key with no entry
    // gives null.
    got.Adopt(def->GetCachedObject(&keyA));
    EXPECT_EQ(got.GetPtr(), static_cast<RefCountImpl*>(b.GetPtr()));
    EXPECT_EQ(def->GetCachedObject(&keyB), nullptr);

    // Kept for its address alone, since the object is gone after Clear and must not be used
    // through this pointer.
    MovieDef* raw = def.GetPtr();
    def->AddDestructionListener(&kept);
    // The second call adds nothing: a listener that is already registered hears the end once.
    def->AddDestructionListener(&kept);
    def->AddDestructionListener(&removed);
    def->RemoveDestructionListener(&removed);
    def.Clear();
    EXPECT_EQ(kept.Heard, std::vector<MovieDef*>{raw});
    EXPECT_TRUE(removed.Heard.empty());
}

} // namespace
