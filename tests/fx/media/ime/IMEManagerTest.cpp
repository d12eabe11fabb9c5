// The IME manager over a real script movie: its IME movie (data/ime) found on disk and loaded through
// the Loader, the notifications reaching the movie's language bar and status window, calls into the
// IME movie, the focus rules and the candidate list's font, driven through a fake IME state.
#include "fx/media/ime/IMEManager.h"

#include "fx/as3/AvmDisplayObjContainerBinding.h"
#include "fx/as3/AvmStage.h"
#include "fx/as3/MovieRoot.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/StringManager.h"
#include "fx/as3/vm/VM.h"
#include "fx/core/DisplayObjContainer.h"
#include "fx/core/Sprite.h"
#include "fx/core/TextField.h"
#include "fx/load/FontHandle.h"
#include "fx/load/FontManager.h"
#include "fx/load/LoadStates.h"
#include "fx/load/States.h"
#include "fx/media/IMEState.h"
#include "tests/fx/as3/ScriptMovieFixture.h"
#include "tests/fx/as3/runner/ScriptBlocks.h"
#include "tests/fx/load/FontSourceFakes.h"
#include "tests/kernel/CountingHeap.h"
#include "tests/fx/media/IdleIMEState.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using HostValue = Lodestone::Fx::Value;
namespace fs = std::filesystem;

namespace
{

// Takes part in every focus change unless told otherwise; records what the manager asks of it.
class FakeState final : public LsTest::IdleIMEState
{
public:
    // Answers from Wants alone and ignores the movie and both objects, so flipping the flag
    // between two calls isolates what the manager does when the state opts out.
    bool WantsFocusChange(MovieImpl*, InteractiveObject*, InteractiveObject*) override { return Wants; }

    void Bind(MovieImpl* movie) { BoundMovie = movie; }
    // Puts the field where FinishComposition looks for it, so Composing returns null once a
    // composition has been finished and the same pointer as long as none has.
    void SetComposing(InteractiveObject* field) { CompositionField.SetPtr(field); }
    InteractiveObject* Composing() const { return CompositionField.GetPtr(); }

    bool Wants = true;
    // Grows in call order, so "end;off;" also proves that the composition ended before the switch
    // went off. Tests clear it just before the step they watch.
    std::string Calls;

protected:
    // FinishComposition calls this even when no field is held, so "end;" means the manager asked
    // for a finish, not that a composition existed.
    void OnEndComposition() override { Calls += "end;"; }
    // SetEnabled reports changes and not repeats, so a missing "on;" or "off;" can also mean the
    // switch already stood that way. Tests therefore set the starting position first.
    void OnEnabledChanged(bool on) override { Calls += on ? "on;" : "off;"; }
};

// Stands in for the owner's callbacks. The arguments are dropped, so a test can tell how often
// script reached the handler but not what it passed.
class CountingHandler final : public FunctionHandler
{
public:
    void Call(const Params&) override { ++Calls; }
    int Calls = 0;
};

// Counts the script objects it is asked to make, and refuses one class when told.
class CountingManager final : public IMEManager
{
public:
    // Counts attempts, including refused ones, so an unchanged value proves that no construction
    // was even tried.
    int Made = 0;
    // Compared with the whole class name. Left empty it matches no real class, so construction
    // goes through to the base.
    std::string Refuse;

protected:
    // Overrides the manager's own construction step, which lets a test see and fail the script
    // objects a load needs without changing the VM.
    bool ConstructByName(AS3::VM& vm, const char* className, unsigned argc, const AS3::Value* argv,
                         AS3::SPtr<AS3::Object>& out) override
    {
        ++Made;
        if (Refuse == className) return false;
        return IMEManager::ConstructByName(vm, className, argc, argv, out);
    }
};

// Joins a path relative to the source root onto the LS_SOURCE_ROOT macro, so the test data is
// found whatever directory the test runs from.
std::string Source(const char* relative)
{
    return std::string(LS_SOURCE_ROOT) + "/" + relative;
}

// Gives each test its own script movie, its own copy of ime.swf and a manager and state that know
// each other. The IME movie is not loaded here: tests about loading start from Load_None, and the
// others call LoadIme first.
class IMEManagerTest : public LsTest::ScriptMovieFixture
{
protected:
    void SetUp() override
    {
        // Has to come first, since TheLoader, Movie and Record used below belong to the base
        // fixture.
        ScriptMovieFixture::SetUp();
        Ptr<FileOpener> opener;
        opener.Adopt(new FileOpener());
        TheLoader->SetState(State_FileOpener, opener.GetPtr());
        Fonts.Adopt(new LsTest::FakeFontProvider());
        // The one font name the tests ask this provider for. A field set to "Provided" can have
        // its font resolved, while a field left with its default font cannot.
        Fonts->Known = "Provided";
        TheLoader->SetState(State_FontProvider, Fonts.GetPtr());
        LsTest::MovieFrame f;
        f.Blocks.push_back(LsTest::TimelineClassBlock("Main", {}, {}));
        f.MainClass = "Main";
        // A failed assertion leaves SetUp at once with Manager and State still null. TearDown runs
        // even then, which is why it checks both before using them.
        ASSERT_TRUE(Open(LsTest::ScriptMovie({f})));
        Play(1);
        // The process id and the test name keep parallel runs apart, for example
        // "ls-ime-4242-WithoutAMovieNothingLoads".
        Dir = fs::temp_directory_path() / ("ls-ime-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(Dir);
        ImePath = (Dir / "ime.swf").string();
        // This form of copy_file throws when the target exists, so it relies on TearDown having
        // removed the directory if the same test is repeated in one process.
        fs::copy_file(Source("tests/fx/media/data/ime/ime.swf"), ImePath);

        Bag.Adopt(new StateBagImpl());
        // The same opener serves the loader and the state's bag, so a file lookup sees the same
        // disk whichever of the two it goes through.
        Bag->SetState(State_FileOpener, opener.GetPtr());
        State.Adopt(new FakeState());
        State->Bind(Movie);
        State->SetStateBag(Bag.GetPtr());
        Manager.Adopt(new CountingManager());
        Manager->SetMovie(Movie);
        Manager->SetIMEState(State.GetPtr());
        Manager->SendIMEMessageHandler.Adopt(new CountingHandler());
        Manager->SendLangBarMessageHandler.Adopt(new CountingHandler());
        // Takes a counted reference to the manager, which TearDown has to give back by setting
        // null.
        State->SetManager(Manager.GetPtr());
        // Drops whatever the main movie logged while starting, because the tests compare the trace
        // text exactly.
        Record->Lines.clear();
    }
    void TearDown() override
    {
        // These are script objects of the movie's VM, so the references must go before the base
        // fixture takes the movie down.
        Fields.clear();
        // Detaches while the movie still exists, which also covers tests that end with a load in
        // progress.
        if (Manager) Manager->DetachMovie();
        if (State) State->SetManager(nullptr);
        Manager.Clear();
        State.Clear();
        Bag.Clear();
        Fonts.Clear();
        // With an error code remove_all reports failure instead of throwing, so a cleanup problem
        // cannot cut TearDown short before the base fixture's part runs.
        std::error_code ignored;
        fs::remove_all(Dir, ignored);
        ScriptMovieFixture::TearDown();
    }

    // The argument selects a kind of log line, as Log_Error does further down. Each trace ends in
    // a newline, so two traces of "a" would read "a\na\n".
    std::string Traces() const { return Record->Text(0x1000); }
    // The queue, then the next frame, which brings the load's notices.
    void RunQueue()
    {
        Movie->ProcessLoadQueue();
        Movie->Advance(Movie->FrameTime, 0, false);
    }
    AS3::VM& Machine() const { return *Root().GetVM(); }

    // Loads the IME movie and points the manager at its language bar and status window.
    void LoadIme()
    {
        Manager->SetIMEMoviePath(ImePath.c_str());
        // True means no more than that the load is under way. The root and its members can be read
        // only after RunQueue has brought the state to Load_Done.
        ASSERT_TRUE(Manager->LoadIMEMovie());
        RunQueue();
        ASSERT_EQ(Manager->GetLoadState(), IMEManager::Load_Done) << Record->Text(0x4000);
        // The two targets are set by hand from the members of the loaded root. Notifications are
        // sent to these pointers, so without them the notification tests would have nothing to
        // reach.
        Manager->LanguageBar = Member(Manager->IMEMovieRoot, "langBar");
        Manager->StatusWindow = Member(Manager->IMEMovieRoot, "statusWindow");
        ASSERT_NE(Manager->LanguageBar, nullptr);
        ASSERT_NE(Manager->StatusWindow, nullptr);
        // Removes the "Init function" trace of the load, so a test sees just the output of its own
        // calls.
        Record->Lines.clear();
    }
    // Reads a member through the host interface, converts the result to a script value and takes
    // the display object behind it. A value without an interface or a failed read gives null;
    // LoadIme turns that into a test failure.
    DisplayObject* Member(const HostValue& object, const char* name)
    {
        HostValue v;
        if (!object.Interface ||
            !object.Interface->GetMember(object.GetObjectData(), name, &v, object.IsDisplayObject()))
            return nullptr;
        AS3::Value script;
        Root().FxValue2ASValue(v, script);
        return AS3::Classes::DisplayObjectOf(script);
    }
    // The counterpart of Member for an object already at hand: it looks the name up in the VM's
    // public namespace on the object's script side. Null when there is no script object or no such
    // property.
    DisplayObject* ScriptMember(DisplayObject* object, const char* name)
    {
        AS3::Object* script = AS3::Classes::ScriptObjectOf(object, false);
        AS3::Value v;
        if (!script || !script->GetProperty(AS3::Multiname(&Machine().GetPublicNamespace(),
                                                           AS3::Value::ConstructString(
                                                               Machine().GetStringManager().CreateString(name))),
                                            v))
            return nullptr;
        return AS3::Classes::DisplayObjectOf(v);
    }
    // Calls a method of a display object's script object with no arguments.
    void CallScript(DisplayObject* object, const char* name)
    {
        AS3::Object* script = AS3::Classes::ScriptObjectOf(object, false);
        ASSERT_NE(script, nullptr);
        AS3::Value result;
        ASSERT_TRUE(Machine().CallPropertyByName(
            AS3::Value::ConstructObject(script),
            AS3::Multiname(&Machine().GetPublicNamespace(),
                           AS3::Value::ConstructString(Machine().GetStringManager().CreateString(name))),
            result, 0, nullptr));
    }
    // An input text field made by script; null when none could be made.
    TextField* NewTextField()
    {
        // Built by class name through the VM, as script would do it, so the field has a script
        // object on which SetFont can later set properties.
        AS3::SPtr<AS3::Object> made;
        if (!Machine().ConstructInstanceByName(made, Machine().GetStringManager().CreateString("flash.text.TextField"),
                                               0, nullptr))
            return nullptr;
        AS3::StringManager& strings = Machine().GetStringManager();
        if (!made->SetProperty(AS3::Multiname(&Machine().GetPublicNamespace(),
                                              AS3::Value::ConstructString(strings.CreateString("type"))),
                               AS3::Value::ConstructString(strings.CreateString("input"))))
            return nullptr;
        // Keeps the script object referenced until TearDown, because the caller gets a plain
        // TextField pointer that holds nothing alive.
        Fields.push_back(made);
        // On the main timeline, whose fonts the field's text finds.
        AS3::Object* main = AS3::Classes::ScriptObjectOf(Root().GetAvmStage()->GetRootChild(), false);
        const AS3::Value child = AS3::Value::ConstructObject(made.GetPtr());
        AS3::Value ignored;
        if (!main || !Machine().CallPropertyByName(AS3::Value::ConstructObject(main),
                                                   AS3::Multiname(&Machine().GetPublicNamespace(),
                                                                  AS3::Value::ConstructString(strings.CreateString("addChild"))),
                                                   ignored, 1, &child))
            return nullptr;
        // The type is checked before the downcast, so an object of another kind comes back as null
        // and not as a wrongly typed pointer.
        DisplayObject* object = AS3::Classes::DisplayObjectOf(AS3::Value::ConstructObject(made.GetPtr()));
        return object && object->GetType() == DisplayObjectBase::Type_TextField ? static_cast<TextField*>(object)
                                                                                 : nullptr;
    }

    // Gives the field's text the named font.
    void SetFont(TextField* field, const char* font)
    {
        // Order matters here: defaultTextFormat applies to text set after it, so the format is
        // stored first and the text "abc" second. In the other order the text would keep its old
        // font.
        AS3::StringManager& strings = Machine().GetStringManager();
        AS3::SPtr<AS3::Object> format;
        const AS3::Value name = AS3::Value::ConstructString(strings.CreateString(font));
        ASSERT_TRUE(Machine().ConstructInstanceByName(format, strings.CreateString("flash.text.TextFormat"), 1, &name));
        AS3::Object* script = AS3::Classes::ScriptObjectOf(field, false);
        ASSERT_NE(script, nullptr);
        ASSERT_TRUE(script->SetProperty(AS3::Multiname(&Machine().GetPublicNamespace(),
                                                       AS3::Value::ConstructString(strings.CreateString("defaultTextFormat"))),
                                        AS3::Value::ConstructObject(format.GetPtr())));
        // The font at the caret is that of the text.
        ASSERT_TRUE(script->SetProperty(AS3::Multiname(&Machine().GetPublicNamespace(),
                                                       AS3::Value::ConstructString(strings.CreateString("text"))),
                                        AS3::Value::ConstructString(strings.CreateString("abc"))));
    }
    // The font the IME movie knows as the candidate list's, by the name of the font behind it; "" when none.
    std::string CandidateFont()
    {
        // Goes from the IME movie's root to its definition node and asks that node's font manager
        // for "$IMECandidateListFont". The name is resolved as the IME movie itself would see it,
        // not as the main movie would.
        MovieDefRootNode* node = DisplayObjContainer::FindMovieDefRootNode(Manager->GetIMEMovieRoot());
        if (!node || !node->pFontManager) return "";
        Ptr<FontHandle> handle;
        handle.Adopt(node->pFontManager->CreateFontHandle("$IMECandidateListFont", 0, false, nullptr));
        // Returns the name of the font behind the alias, so after a successful install the answer
        // is "Provided" and not "$IMECandidateListFont".
        return handle && handle->GetFont() ? handle->GetFont()->GetName() : "";
    }

    fs::path Dir;
    std::string ImePath;
    Ptr<LsTest::FakeFontProvider> Fonts;
    Ptr<StateBagImpl> Bag;
    Ptr<FakeState> State;
    Ptr<CountingManager> Manager;
    // Script objects of the fields made by NewTextField, held so that the raw pointers the tests
    // use stay valid.
    std::vector<AS3::SPtr<AS3::Object>> Fields;
};

// ---- Loading

TEST_F(IMEManagerTest, TheMovieLoadsOnceAndStartsAboveTheContent)
{
    Manager->SetIMEMoviePath(ImePath.c_str());
    EXPECT_TRUE(Manager->LoadIMEMovie());
    EXPECT_EQ(Manager->GetLoadState(), IMEManager::Load_Started);
    // Taken after the first call has built its script objects. An equal count after the second
    // call shows that it returned true without building another set.
    const int made = Manager->Made;
    // A second call while loading starts nothing.
    EXPECT_TRUE(Manager->LoadIMEMovie());
    EXPECT_EQ(Manager->Made, made);
    RunQueue();
    RunQueue();
    ASSERT_EQ(Manager->GetLoadState(), IMEManager::Load_Done) << Record->Text(0x4000);
    // One line shows that the movie was initialised once, although LoadIMEMovie was called twice
    // before the queue ran.
    EXPECT_EQ(Traces(), "Init function\n");
    // Once loaded the call still answers true, and the unchanged trace after another queue run
    // shows that nothing was loaded again.
    EXPECT_TRUE(Manager->LoadIMEMovie());
    RunQueue();
    EXPECT_EQ(Traces(), "Init function\n");
    // The Loader is the stage's last child, so the IME movie draws above the content.
    AS3::AvmStage* stage = Root().GetAvmStage();
    // At least two children are needed for the order to mean anything: the content and the Loader.
    // With exactly two, the top one is at index 1.
    ASSERT_GE(stage->GetNumChildren(), 2u);
    DisplayObject* top = stage->GetDisplayList().GetDisplayObject(stage->GetNumChildren() - 1);
    Sprite* imeRoot = Manager->GetIMEMovieRoot();
    ASSERT_NE(imeRoot, nullptr);
    // The loaded root is a child of the Loader, so comparing its parent with the top child
    // identifies the Loader without a pointer to it.
    EXPECT_EQ(imeRoot->Parent, top);
    // "SendIMEMessage" calls the owner's handler.
    HostValue result;
    Manager->IMEMovieRoot.Interface->Invoke(Manager->IMEMovieRoot.GetObjectData(), &result, "SendIMEMessage",
                                            nullptr, 0, true);
    EXPECT_EQ(static_cast<CountingHandler*>(Manager->SendIMEMessageHandler.GetPtr())->Calls, 1);
}

TEST_F(IMEManagerTest, TheFileIsFoundByAbsolutePathAndFromTheCurrentDirectory)
{
    // The main movie came from memory, so its URL has no directory: relative paths start at the
    // current directory, however long that is.
    const fs::path deep = Dir / std::string(120, 'a') / std::string(120, 'b') / std::string(120, 'c');
    // Three names of 120 characters add over 360 to the path, while each single name stays below
    // the usual limit of 255.
    fs::create_directories(deep);
    fs::copy_file(ImePath, deep / "ime.swf");
    ASSERT_GT(deep.string().size(), 300u);
    // The current directory belongs to the whole process, so it is saved here and put back after
    // the loop. Otherwise later tests would start in a directory that TearDown deletes.
    const fs::path before = fs::current_path();
    struct Case
    {
        const char* Name;
        fs::path CurrentDirectory;
        std::string Path;
        bool Found;
    } cases[] = {
        {"absolute", before, ImePath, true},
        {"relative", Dir, "ime.swf", true},
        {"relative with dot", Dir, "./ime.swf", true},
        {"relative in a long directory", deep, "ime.swf", true},
        {"relative elsewhere", before, "ime.swf", false},
    };
    // The checks in the loop are EXPECT, not ASSERT, so a failing case does not skip the restoring
    // of the current directory below.
    for (const Case& c : cases)
    {
        fs::current_path(c.CurrentDirectory);
        // Each case needs a fresh manager, because one that has already loaded answers true
        // without looking for the file again.
        Ptr<IMEManager> manager;
        manager.Adopt(new IMEManager());
        manager->SetMovie(Movie);
        manager->SetIMEState(State.GetPtr());
        manager->SetIMEMoviePath(c.Path.c_str());
        EXPECT_EQ(manager->LoadIMEMovie(), c.Found) << c.Name;
        RunQueue();
        EXPECT_EQ(manager->GetLoadState(), c.Found ? IMEManager::Load_Done : IMEManager::Load_None) << c.Name;
        // Detached before the manager is released, so the next case starts without this one still
        // tied to the movie.
        manager->DetachMovie();
    }
    fs::current_path(before);
}

TEST_F(IMEManagerTest, AMissingFileOrAFailedConstructionLeavesTheLoadToALaterCall)
{
    Manager->SetIMEMoviePath((Dir / "absent.swf").string().c_str());
    EXPECT_FALSE(Manager->LoadIMEMovie());
    EXPECT_EQ(Manager->GetLoadState(), IMEManager::Load_None);
    // Zero attempts show that the file is looked for before any script object is made.
    EXPECT_EQ(Manager->Made, 0);
    Manager->SetIMEMoviePath(ImePath.c_str());
    // The two classes the load constructs are refused in turn. Each failure has to put the state
    // back to Load_None, or the next call would take the load for one already started.
    for (const char* refused : {"flash.display.Loader", "flash.net.URLRequest"})
    {
        Manager->Refuse = refused;
        EXPECT_FALSE(Manager->LoadIMEMovie()) << refused;
        EXPECT_EQ(Manager->GetLoadState(), IMEManager::Load_None) << refused;
    }
    Manager->Refuse.clear();
    EXPECT_TRUE(Manager->LoadIMEMovie());
    RunQueue();
    EXPECT_EQ(Manager->GetLoadState(), IMEManager::Load_Done);
    // A single line also shows that the refused attempts left nothing in the queue; a leftover
    // load would have initialised a second movie here.
    EXPECT_EQ(Traces(), "Init function\n");
}

TEST_F(IMEManagerTest, WithoutAMovieNothingLoads)
{
    Manager->SetIMEMoviePath(ImePath.c_str());
    // Undoes the fixture's SetMovie, so the path is valid and the movie is the one thing lacking.
    Manager->SetMovie(nullptr);
    EXPECT_FALSE(Manager->LoadIMEMovie());
    EXPECT_FALSE(Manager->IsMovieAttached());
    EXPECT_EQ(Manager->GetLoadState(), IMEManager::Load_None);
}

TEST_F(IMEManagerTest, ACompletionAfterDetachMovieIsIgnored)
{
    Manager->SetIMEMoviePath(ImePath.c_str());
    ASSERT_TRUE(Manager->LoadIMEMovie());
    // Falls between the start of the load and its completion, so RunQueue delivers the notice to a
    // manager that has let go of its movie.
    Manager->DetachMovie();
    RunQueue();
    // The state stays where the start left it, because the completion that would move it to
    // Load_Done was ignored.
    EXPECT_EQ(Manager->GetLoadState(), IMEManager::Load_Started);
    EXPECT_EQ(Manager->IMEMovieRoot.GetKind(), HostValue::Kind_Undefined);
    EXPECT_EQ(Traces(), "");
    EXPECT_FALSE(Manager->IsMovieAttached());
    // The path is still set, so the refusal comes from the detached movie.
    EXPECT_FALSE(Manager->LoadIMEMovie());
    // A load still queued when the movie closes goes with it.
    Ptr<IMEManager> pending;
    pending.Adopt(new IMEManager());
    pending->SetMovie(Movie);
    pending->SetIMEMoviePath(ImePath.c_str());
    ASSERT_TRUE(pending->LoadIMEMovie());
    // The queue is deliberately not run after this, which leaves the load pending until TearDown
    // closes the movie.
    pending->DetachMovie();
}

// ---- Notifications

TEST_F(IMEManagerTest, EachNotificationReachesItsTargetAsAnIMEEventEx)
{
    LoadIme();
    // Makes the status window listen for DisplayStatusWindow. The next test leaves this out and
    // shows that the notification then makes no event.
    CallScript(Manager->StatusWindow, "listenForDisplay");
    struct Case
    {
        void (IMEManager::*Notify)(const char*);
        const char* Expected;
    } cases[] = {
        {&IMEManager::SetSupportedLanguages, "langBar SetSupportedLanguages true true m\n"},
        {&IMEManager::SetSupportedIMENames, "langBar SetSupportedIMENames true true m\n"},
        {&IMEManager::SetCurrentInputLanguage, "langBar SetCurrentInputLanguage true true m\n"},
        {&IMEManager::SetIMEName, "langBar SetIMEName true true m\n"},
        {&IMEManager::SetCurrentLanguage, "statusWindow SetCurrentLanguage true true m\n"},
        {&IMEManager::SetConversionStatus, "statusWindow SetConversionStatus true true m\n"},
        {&IMEManager::RemoveStatusWindow, "statusWindow RemoveStatusWindow true true m\n"},
        {&IMEManager::DisplayStatusWindow, "statusWindow DisplayStatusWindow true true m\n"},
    };
    for (const Case& c : cases)
    {
        // Cleared per case, so the comparison also catches a notification that reached a second
        // target or arrived twice.
        Record->Lines.clear();
        (Manager.GetPtr()->*c.Notify)("m");
        EXPECT_EQ(Traces(), c.Expected);
    }
    // The message is the text as given, UTF-8 included.
    Record->Lines.clear();
    Manager->SetIMEName("\xe3\x81\x8b\xe3\x81\xaa IME");
    EXPECT_EQ(Traces(), "langBar SetIMEName true true \xe3\x81\x8b\xe3\x81\xaa IME\n");
}

TEST_F(IMEManagerTest, ANotificationNobodyListensForBuildsNoEvent)
{
    LoadIme();
    // A first call gets one-time allocations out of the way, so the figures taken below measure
    // the notification alone.
    Manager->DisplayStatusWindow("warm");
    const int made = Manager->Made;
    MemoryHeap* heap = Movie->GetHeap();
    const size_t used = heap->GetUsedSpace();
    {
        // Counts allocations on the global heap for this block. The movie allocates from its own
        // heap, which is why its used space is compared separately afterwards.
        LsTest::GlobalHeapCounter counter;
        Manager->DisplayStatusWindow("x");
        EXPECT_EQ(counter.Heap.Allocs, 0);
    }
    EXPECT_EQ(heap->GetUsedSpace(), used);
    EXPECT_EQ(Manager->Made, made);
    EXPECT_EQ(Traces(), "");
    // Without a target, a movie or a script root nothing happens either.
    Manager->LanguageBar = nullptr;
    // SetIMEName goes to the language bar, so with that pointer null the call must return before
    // making an event.
    Manager->SetIMEName("x");
    EXPECT_EQ(Manager->Made, made);
}

// ---- Calls into the IME movie

TEST_F(IMEManagerTest, InvokeWalksTheDottedPathAndAlwaysAnswersFalse)
{
    // Before the load the answer is false as well. The result therefore says nothing about
    // success, and the cases below rely on the trace.
    EXPECT_FALSE(Manager->InvokeIMEMovieMethod("One", nullptr, nullptr, 0));
    LoadIme();
    HostValue arg;
    arg.SetInt(5);
    struct Case
    {
        const char* Path;
        const char* Expected;
    } cases[] = {
        {"One", "One 5\n"},
        {"panel.Two", "Two 5\n"},
        {"panel.inner.Three", "Three 5\n"},
        {"..panel..Two.", "Two 5\n"}, // empty parts are skipped
        {"missing.Two", ""},          // a null member: nothing invoked
        {"absent.Two", ""},
        {"", ""},
    };
    // The path is cut at the dots: "..panel..Two." gives "panel" and "Two" once the empty parts
    // are gone, so Two is called on panel. "panel.inner.Three" goes through two objects, and ""
    // leaves no method to call.
    for (const Case& c : cases)
    {
        Record->Lines.clear();
        EXPECT_FALSE(Manager->InvokeIMEMovieMethod(c.Path, nullptr, &arg, 1)) << c.Path;
        EXPECT_EQ(Traces(), c.Expected) << c.Path;
    }
}

TEST_F(IMEManagerTest, TheLanguageBarGetsItsFunction)
{
    LoadIme();
    Ptr<DisplayObject> bar(Manager->LanguageBar);
    Manager->InstallLangBarHandler(bar);
    // The call comes from the script side, so a count of one proves that the installed function is
    // a callable property and leads to the owner's handler.
    CallScript(Manager->LanguageBar, "SendLangBarMessage");
    EXPECT_EQ(static_cast<CountingHandler*>(Manager->SendLangBarMessageHandler.GetPtr())->Calls, 1);
    // A sealed object refuses the store: the error is reported and cleared.
    Ptr<DisplayObject> window(Manager->StatusWindow);
    Record->Lines.clear();
    Manager->InstallLangBarHandler(window);
    // An error left pending in the VM would spill over into the next script call, so being logged
    // is not enough: it must also be gone.
    EXPECT_FALSE(Machine().IsException());
    EXPECT_NE(Record->Text(AS3::MovieRoot::Log_Error).find("ReferenceError"), std::string::npos)
        << Record->Text(AS3::MovieRoot::Log_Error);
}

// ---- Focus

TEST_F(IMEManagerTest, AClickOnAnIMEElementKeepsTheFocus)
{
    LoadIme();
    DisplayObject* button = ScriptMember(Manager->LanguageBar, "button");
    ASSERT_NE(button, nullptr);
    TextField* field = NewTextField();
    ASSERT_NE(field, nullptr);
    auto* oldFocus = static_cast<InteractiveObject*>(field);
    auto* clicked = static_cast<InteractiveObject*>(button);
    auto* window = static_cast<InteractiveObject*>(Manager->StatusWindow);
    // The button's parent carries "isLanguageBar" (false); the status window "IsStatusWindow".
    EXPECT_EQ(Manager->HandleFocusChange(Movie, oldFocus, clicked, clicked), oldFocus);
    EXPECT_EQ(Manager->HandleFocusChange(Movie, oldFocus, window, window), oldFocus);
    // With the focus unmoved, the composition is not ended and the IME is not switched, so typing
    // can go on in the field.
    EXPECT_EQ(State->Calls, "");
    // A state that does not take part leaves the change as asked.
    State->Wants = false;
    EXPECT_EQ(Manager->HandleFocusChange(Movie, oldFocus, clicked, clicked), clicked);
}

TEST_F(IMEManagerTest, FocusMovesEndTheCompositionAndSwitchTheIME)
{
    LoadIme();
    TextField* field = NewTextField();
    TextField* other = NewTextField();
    ASSERT_NE(field, nullptr);
    ASSERT_NE(other, nullptr);
    // The same object counted as an IME element in the test before. Here the last argument of
    // HandleFocusChange is null, so it serves as an ordinary focus target that is not a text
    // field.
    auto* sprite = static_cast<InteractiveObject*>(Manager->StatusWindow);
    struct Case
    {
        const char* Name;
        InteractiveObject* Old;
        InteractiveObject* New;
        bool StartOn;
        bool ImeDisabled;
        InteractiveObject* Expected;
        const char* Calls;
    } cases[] = {
        {"field to nothing", field, nullptr, true, false, nullptr, "end;off;"},
        {"nothing to field", nullptr, field, false, false, field, "on;"},
        {"field to field", field, other, true, false, other, "end;"},
        {"field to IME-disabled field", field, other, true, true, other, "end;off;"},
        {"field to sprite", field, sprite, true, false, sprite, "end;off;"},
        {"sprite to nothing", sprite, nullptr, true, false, nullptr, "off;"},
    };
    // "end;" appears when the old focus is a text field. "off;" appears when the IME was on and
    // the new focus is not a text field that accepts it, "on;" when it was off and the new one
    // does. Field to field with the IME on gives just "end;", since the switch already stands
    // right.
    for (const Case& c : cases)
    {
        // A composition is under way in the old focus.
        State->EnableIME(c.StartOn);
        State->SetComposing(c.Old);
        // Comes after EnableIME, which may itself have recorded "on;" or "off;" for the starting
        // position.
        State->Calls.clear();
        // Set in every case because the same field is reused: the case that disables it would
        // otherwise affect those after it.
        other->SetImeDisabled(c.ImeDisabled);
        EXPECT_EQ(Manager->HandleFocusChange(Movie, c.Old, c.New, nullptr), c.Expected) << c.Name;
        EXPECT_EQ(State->Calls, c.Calls) << c.Name;
        // Ending the composition drops the field that held it.
        const bool ended = std::string(c.Calls).find("end;") != std::string::npos;
        // In "sprite to nothing" no composition is ended, so the sprite put there by SetComposing
        // must still be in place.
        EXPECT_EQ(State->Composing(), ended ? nullptr : c.Old) << c.Name;
    }
}

// ---- The candidate list's font

TEST_F(IMEManagerTest, TheCandidateFontFollowsTheFocusedOrTheChosenField)
{
    EXPECT_FALSE(Manager->IsTextFieldFocused());
    LoadIme();
    TextField* plain = NewTextField();
    TextField* provided = NewTextField();
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(provided, nullptr);
    SetFont(provided, "Provided");
    EXPECT_EQ(CandidateFont(), "");
    // Nothing focused, no chosen field: nothing changes.
    Manager->UpdateCandidateListFont();
    EXPECT_EQ(CandidateFont(), "");

    Movie->SetFocusDirect(plain, 0, MovieImpl::FocusMethod_Keyboard);
    ASSERT_EQ(Movie->GetFocusedCharacter(0).GetPtr(), plain);
    // The answer follows the movie's current focus and was false at the top of the test, when
    // nothing had it.
    EXPECT_TRUE(Manager->IsTextFieldFocused());
    // The focused field's font is one the movie cannot find.
    Manager->UpdateCandidateListFont();
    EXPECT_EQ(CandidateFont(), "");
    // A chosen field wins over the focused one.
    Manager->CandidateListTextField = provided;
    Manager->UpdateCandidateListFont();
    EXPECT_EQ(CandidateFont(), "Provided");
    Manager->CandidateListTextField = nullptr;

    // A read-only field takes no IME input.
    plain->SetImeDisabled(true);
    // The focus is still on the same field; the flag alone turns the answer to false.
    EXPECT_FALSE(Manager->IsTextFieldFocused());
    Movie->SetFocusDirect(Manager->StatusWindow ? static_cast<InteractiveObject*>(Manager->StatusWindow) : nullptr, 0,
                          MovieImpl::FocusMethod_Keyboard);
    EXPECT_FALSE(Manager->IsTextFieldFocused());
}

TEST_F(IMEManagerTest, TheLoadInstallsTheFocusedFieldsFont)
{
    TextField* provided = NewTextField();
    ASSERT_NE(provided, nullptr);
    SetFont(provided, "Provided");
    // Focus is set before the IME movie exists and UpdateCandidateListFont is not called by the
    // test, so the font found afterwards must have been installed as part of the load.
    Movie->SetFocusDirect(provided, 0, MovieImpl::FocusMethod_Keyboard);
    LoadIme();
    EXPECT_EQ(CandidateFont(), "Provided");
}

TEST_F(IMEManagerTest, FocusToAnIMEEnabledFieldSwitchesItOnAndInstallsItsFont)
{
    LoadIme();
    TextField* provided = NewTextField();
    ASSERT_NE(provided, nullptr);
    SetFont(provided, "Provided");
    // A state starts enabled, so it is switched off first; otherwise switching on would be no
    // change and would not be recorded.
    State->EnableIME(false);
    State->Calls.clear();
    EXPECT_EQ(Manager->HandleFocusChange(Movie, nullptr, provided, nullptr), provided);
    EXPECT_EQ(State->Calls, "on;");
    EXPECT_EQ(CandidateFont(), "Provided");
}

// ---- The slots without a part of their own

TEST_F(IMEManagerTest, TheBaseAndTheUnnamedSlotsAnswerAsListed)
{
    Ptr<IMEManagerBase> base;
    base.Adopt(new IMEManagerBase());
    base->SetMovie(Movie);
    base->SetIMEState(State.GetPtr());
    base->SetIMEMoviePath(ImePath.c_str());
    // The base takes the path without storing it, so it has nothing to load later.
    EXPECT_EQ(base->IMEMoviePath.GetSize(), 0u);
    EXPECT_FALSE(base->IsMovieAttached());
    EXPECT_FALSE(base->IsTextFieldFocused());
    EXPECT_FALSE(base->LoadIMEMovie());
    EXPECT_FALSE(base->InvokeIMEMovieMethod("Init", nullptr, nullptr, 0));
    auto* object = static_cast<InteractiveObject*>(Root().GetAvmStage()->GetRootChild());
    // Returns null although all three objects passed are the same, so the base does not hand back
    // the requested focus.
    EXPECT_EQ(base->HandleFocusChange(Movie, object, object, object), nullptr);
    base->SetIMEName("x");
    base->UpdateCandidateListFont();
    base->InstallLangBarHandler(Ptr<DisplayObject>(object));
    base->Reserved3();
    base->Reserved4();
    EXPECT_EQ(base->GetMovie(), Movie);
    base->DetachMovie();
    // The movie is the one thing the base is shown to keep, and DetachMovie lets go of it.
    EXPECT_EQ(base->GetMovie(), nullptr);

    EXPECT_TRUE(Manager->IsMovieAttached());
    EXPECT_TRUE(Manager->Reserved22());
    EXPECT_EQ(Manager->Reserved23(), 0);
    EXPECT_FALSE(Manager->IsPathExcluded("root1.langBar"));
    EXPECT_EQ(Manager->Reserved25(), 0);
    EXPECT_EQ(Manager->Reserved26(), 0);
    Manager->Reserved27();
    EXPECT_EQ(Manager->Reserved, 3u);
    // No load was started in this test, so the root is still Null; after a load that was started
    // and then detached it reads Undefined.
    EXPECT_EQ(Manager->IMEMovieRoot.GetKind(), HostValue::Kind_Null);
    // The support state makes managers.
    Ptr<IMEManager> made;
    // Adopt takes over the reference the new manager comes with, so it is released when this
    // pointer goes out of scope.
    made.Adopt(Support->CreateIMEManager());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetLoadState(), IMEManager::Load_None);
}

} // namespace
