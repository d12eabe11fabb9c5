// Movie and variables loads of the older engine: the MovieClip load methods and their queue entries,
// MovieClipLoader targets, notifications and progress, levels made and released, variables stored on
// clips and LoadVars objects, refused and missing movies, and a newer load replacing an older one,
// through the plain queue and threaded load tasks.
// test-options: tsan
#include "fx/as2/LoadRequests.h"
#include "fx/as2/LoadVarsObject.h"
#include "fx/as2/MovieClipLoader.h"
#include "tests/fx/as2/LoadFixture.h"
#include "tests/support/UrlTestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace LsTest::AS2
{
namespace
{

namespace fs = std::filesystem;
using Lodestone::Fx::AS2::Value;
using Entry = Lodestone::Fx::AS2::LoadQueueEntry;

// Corpus movies are only read where they lie. The files a test makes for itself go through Write
// into Dir.
const fs::path Corpus = fs::path(LS_CONFORMANCE_DIR) / "swf-corpus";

// Script calls and root requests only put a load on one of the movie's two lists, LoadQueueHead
// for the plain queue or LoadTasksHead for tasks; RunLoads then carries it out and the tests look
// at clips, Events and the log. Nothing here takes a task manager away once UseTaskManager has
// run, so loops over both ways do the plain pass first.
class MovieLoadTest : public LoadFixture
{
protected:
    MovieImpl* Movie() const { return X->Rig.Movie; }
    RigScriptRoot* Root() const { return X->Rig.Root; }
    // Returns the full path in a form loadClip takes as a URL. An existing file of the same name
    // is overwritten.
    std::string Write(const char* name, const std::vector<uint8_t>& bytes)
    {
        const fs::path path = Dir / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement, and
        // the file is complete before its path is handed out.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path.string();
    }
    // The text is written byte for byte with no terminator, so the file's size is the text's
    // length.
    std::string WriteText(const char* name, const std::string& text)
    {
        return Write(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    // The plain queue's entries, taken out of it.
    std::vector<std::unique_ptr<Entry>> TakeQueue()
    {
        std::vector<std::unique_ptr<Entry>> out;
        // Every entry on this queue is taken to be of the AS2 type, which is what makes the cast
        // below valid.
        while (Lodestone::Fx::LoadQueueEntry* e = Movie()->LoadQueueHead)
        {
            // The head moves on before the entry gets its new owner, so the movie never points at
            // an entry the caller will free. A taken entry's own Next is left as it was and must
            // not be followed.
            Movie()->LoadQueueHead = e->Next;
            out.emplace_back(static_cast<Entry*>(e));
        }
        return out;
    }
    // Looks the path up afresh on each call and gives null when nothing is there. A load can
    // replace the clip, so a pointer from before RunLoads may no longer be the clip of that name.
    DisplayObject* Clip(const char* path) { return X->Env->FindTarget(X->Str(path), 0); }
    // A MovieClip method of the load table on the clip at path (the environment's target, no this).
    void CallClipMethod(const char* method, const char* path, const std::vector<Value>& args)
    {
        // The method finds its clip through this environment, since the call record carries no
        // this. The path must name an existing clip with a binding.
        ScriptEnvironment* env = X->Rig.Root->Binding(Clip(path))->Env.get();
        // Pushed last to first so that the first argument ends on top, where the call record is
        // told to begin: for {"u.swf", "POST"}, "POST" goes down first and the top index is that
        // of "u.swf".
        for (size_t i = args.size(); i > 0; --i)
            env->Push(args[i - 1]);
        Value result;
        CallRecord call(&result, nullptr, nullptr, env, unsigned(args.size()), env->GetStack().GetTopIndex());
        // The table ends at an entry with a null name. A method name that isn't in it calls
        // nothing and queues nothing.
        for (const FunctionTableEntry* e = MovieClipLoadMethods; e->Name; ++e)
            if (std::string(e->Name) == method) e->Routine(call);
        // The arguments belong to the caller, so the stack is left as deep as it was found.
        env->Drop(unsigned(args.size()));
    }
    // A MovieClipLoader whose five events append "name(args)" to Events.
    Value Loader()
    {
        Value loader = X->New("MovieClipLoader");
        for (const char* event :
             {"onLoadStart", "onLoadProgress", "onLoadComplete", "onLoadInit", "onLoadError"})
        {
            // The handler keeps the fixture's pointer and the event's literal, both of which
            // outlive the loop. It writes to whatever Events holds when the call comes, so
            // clearing Events between steps is enough to start a new record.
            auto* handler = new TestFunction(&X->Rig.Gc,
                                             [this, event](CallRecord& call)
                                             {
                                                 std::string text = std::string(event) + "(";
                                                 // A comma goes before every argument but the first,
                                                 // so three arguments read as
                                                 // "onLoadProgress(_level7,90,90)" if the file had 90
                                                 // bytes.
                                                 for (unsigned i = 0; i < call.ArgCount; ++i)
                                                     text += (i ? "," : "") + Show(*call.Arg(i));
                                                 Events.push_back(text + ")");
                                             });
            Value function;
            function.SetObject(handler);
            // Gives back the reference from new; the value's own reference keeps the handler alive
            // until the loader's member holds it.
            handler->Release();
            X->Set(loader, event, function);
        }
        return loader;
    }
    std::string Movie7() { return Write("seven.swf", RigMovie(7)); }

    // Notifications in order of arrival, from every loader the test has made. Nothing clears it
    // between steps except the test itself.
    std::vector<std::string> Events;
};

TEST_F(MovieLoadTest, MethodTextsPickGetOrPostWithoutCase)
{
    struct Case
    {
        const char* Method; // null: no second argument
        uint32_t Expected;
    };
    // An unknown word such as "put" gives 0, the same as leaving the method out.
    const Case cases[] = {{"POST", 2}, {"Get", 1}, {"put", 0}, {nullptr, 0}};
    for (const char* name : {"loadMovie", "loadVariables"})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(name) + " " + (c.Method ? c.Method : "none"));
            std::vector<Value> args{X->S("u.swf")};
            // With no method the argument is left out altogether, so the call has one argument and
            // not a second undefined one.
            if (c.Method) args.push_back(X->S(c.Method));
            CallClipMethod(name, "a", args);
            // Emptying the queue after each call is what lets the next case expect exactly one
            // entry.
            auto queued = TakeQueue();
            ASSERT_EQ(queued.size(), 1u);
            EXPECT_EQ(queued[0]->LoadMethod, c.Expected);
            EXPECT_STREQ(queued[0]->URL.ToCStr(), "u.swf");
            EXPECT_EQ(queued[0]->TypeBits,
                      std::string(name) == "loadMovie" ? 0u : uint32_t(Entry::Type_Variables));
            ASSERT_NE(queued[0]->pTarget, nullptr);
            EXPECT_EQ(queued[0]->pTarget->Character, Clip("a"));
            // A request for a clip carries the clip's handle and level -1. The _level0 request
            // further down is the reverse: a level number and a null handle.
            EXPECT_EQ(queued[0]->Level, -1);
        }
    // Without a URL nothing is asked for.
    CallClipMethod("loadMovie", "a", {});
    EXPECT_TRUE(TakeQueue().empty());
    // Level 0 is a level root: a level request.
    CallClipMethod("loadMovie", "_level0", {X->S("u.swf")});
    auto queued = TakeQueue();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0]->TypeBits, uint32_t(Entry::Type_Level));
    EXPECT_EQ(queued[0]->Level, 0);
    EXPECT_EQ(queued[0]->pTarget, nullptr);
}

TEST_F(MovieLoadTest, UnloadMovieGoesThroughThePlainQueueEvenWithATaskManager)
{
    UseTaskManager();
    // Shows that the clip was there, so its absence at the end is the work of the unload.
    ASSERT_NE(Clip("a"), nullptr);
    CallClipMethod("unloadMovie", "a", {});
    ASSERT_NE(Movie()->LoadQueueHead, nullptr);
    EXPECT_EQ(Movie()->LoadTasksHead, nullptr);
    // An unload is an ordinary queue entry with an empty URL.
    EXPECT_EQ(static_cast<Entry*>(Movie()->LoadQueueHead)->URL.GetSize(), 0u);
    RunLoads();
    EXPECT_EQ(Clip("a"), nullptr);
}

TEST_F(MovieLoadTest, VariablesAreUnescapedAndStoredOnTheClipOrTheLoadVarsObject)
{
    // The text has 25 bytes as stored: 4 for "x=1&", 11 for "name=a%20b&" and 10 for "line=c%0Dd".
    // The byte counts checked below are these raw bytes, not the shorter unescaped text.
    const std::string path = WriteText("vars.txt", "x=1&name=a%20b&line=c%0Dd");
    for (const bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "plain");
        if (threaded) UseTaskManager();
        CallClipMethod("loadVariables", "a.b", {X->S(path.c_str())});
        auto* vars = new Lodestone::Fx::AS2::LoadVarsObject(&X->Rig.Gc);
        // This value keeps the object alive after Release, so its counts and variables can still
        // be read once the loads are done.
        Value held;
        held.SetObject(vars);
        vars->Release();
        Root()->LoadVarsRequest(vars, String(path.c_str()), 0);
        // The same object asks for a missing file after the good one. The failure is logged, and
        // the counts below still show the 25 bytes of the good file.
        Root()->LoadVarsRequest(vars, String((Dir / "missing.txt").string().c_str()), 0);
        RunLoads();
        Value clip;
        clip.SetCharacterHandle(Clip("a.b")->GetCharacterHandle());
        for (const Value& target : {clip, held})
        {
            EXPECT_EQ(Show(X->Get(target, "x")), "1");
            EXPECT_EQ(Show(X->Get(target, "name")), "a b");
            // A carriage return is stored as a line feed.
            EXPECT_EQ(Show(X->Get(target, "line")), "c\nd");
        }
        EXPECT_EQ(vars->BytesLoaded, 25);
        EXPECT_EQ(vars->BytesTotal, 25);
        // Each pass logs the message again, so only the latest entry is compared.
        EXPECT_EQ(X->Logged(0x24000).back(), "Can't open " + (Dir / "missing.txt").string());
    }
}

TEST_F(MovieLoadTest, LoadClipTargetsLevelsByNameWithTheCaseRuleOfTheVersion)
{
    struct Case
    {
        uint8_t Version;
        const char* Target;
        const char* Answer;
        int32_t Level; // -1: nothing queued
    };
    // Version 6 takes level names in either case, version 7 only in lower case. So "_LEVEL2" in 7
    // is neither a level nor a clip, and the answer is false.
    const Case cases[] = {
        {7, "_level2", "true", 2},
        // Looks like a level: true, but nothing is queued.
        {7, "_level2x", "true", -1},
        {6, "_LEVEL2", "true", 2},
        {7, "_LEVEL2", "false", -1},
        {7, "nowhere", "false", -1},
        // An existing level: the level's own request.
        {7, "_level0", "true", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Target) + " v" + std::to_string(c.Version));
        // The version is fixed when a rig starts, so each case needs a rig of its own.
        XMLRig rig;
        ASSERT_TRUE(rig.Start(c.Version));
        EXPECT_EQ(
            rig.Text(rig.Call(rig.New("MovieClipLoader"), "loadClip", {rig.S("m.swf"), rig.S(c.Target)})),
            c.Answer);
        Lodestone::Fx::LoadQueueEntry* queued = rig.Rig.Movie->LoadQueueHead;
        if (c.Level == -1)
        {
            EXPECT_EQ(queued, nullptr);
            continue;
        }
        ASSERT_NE(queued, nullptr);
        EXPECT_EQ(static_cast<Entry*>(queued)->Level, c.Level);
        EXPECT_EQ(static_cast<Entry*>(queued)->TypeBits, uint32_t(Entry::Type_Level));
        // The entry carries the loader itself, which is how notifications can reach it when the
        // load runs later.
        EXPECT_EQ(static_cast<Entry*>(queued)->LoaderHolder.GetKind(), ValueKind::Object);
        // The entry is taken off the movie before it is deleted, or the rig's teardown would meet
        // a freed entry. One loadClip call leaves a single entry, so clearing the head loses
        // nothing.
        rig.Rig.Movie->LoadQueueHead = nullptr;
        delete queued;
    }
}

TEST_F(MovieLoadTest, LevelsLoadInOrderAndNotifyTheirLoader)
{
    const std::string path = Movie7();
    const std::string total = std::to_string(fs::file_size(path));
    for (const bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "plain");
        if (threaded) UseTaskManager();
        // No advance runs here: the flag is seen only as the loads leave it.
        Movie()->SetFlag(MovieImpl::Flag_FirstFramePending, false);
        // The levels are asked for out of order on purpose: 7, 3, 5 must end up as 0, 3, 5, 7 in
        // the movie's list.
        for (const char* level : {"_level7", "_level3", "_level5"})
        {
            Events.clear();
            const Value loader = Loader();
            EXPECT_EQ(Show(X->Call(loader, "loadClip", {X->S(path.c_str()), X->S(level)})), "true");
            RunLoads();
            // Without the extensions switch, init follows complete.
            EXPECT_EQ(Events, (std::vector<std::string>{std::string("onLoadStart(") + level + ")",
                                                        "onLoadProgress(" + std::string(level) + "," + total +
                                                            "," + total + ")",
                                                        std::string("onLoadComplete(") + level + ",0)",
                                                        std::string("onLoadInit(") + level + ")"}));
            // After the load the loader still answers for the level, with both counts equal to the
            // file's size. A level it never loaded, such as _level9, gives no counts.
            const Value progress = X->Call(loader, "getProgress", {X->S(level)});
            EXPECT_EQ(Show(X->Get(progress, "bytesLoaded")), total);
            EXPECT_EQ(Show(X->Get(progress, "bytesTotal")), total);
            EXPECT_EQ(Show(X->Get(X->Call(loader, "getProgress", {X->S("_level9")}), "bytesLoaded")),
                      "<undefined>");
        }
        std::vector<int32_t> levels;
        for (const LevelEntry& e : Movie()->Levels)
            levels.push_back(e.Level);
        EXPECT_EQ(levels, (std::vector<int32_t>{0, 3, 5, 7}));
        DisplayObject* five = Root()->GetLevelClip(5);
        ASSERT_NE(five, nullptr);
        EXPECT_STREQ(five->GetName().ToCStr(), "_level5");
        // The new level ran its first frame itself: its timeline placed clip "a".
        EXPECT_NE(Clip("_level5.a"), nullptr);
        EXPECT_FALSE(Movie()->Flags & MovieImpl::Flag_FirstFramePending);

        // unloadClip by number and by path; a path naming nothing answers false.
        Events.clear();
        // A new loader that loaded none of these levels can unload them all the same. A number is
        // taken as a level, so 3.0 means _level3, and 4.0 answers false because no level 4 exists.
        const Value loader = Loader();
        EXPECT_EQ(Show(X->Call(loader, "unloadClip", {Value(3.0)})), "true");
        EXPECT_EQ(Show(X->Call(loader, "unloadClip", {X->S("_level5")})), "true");
        EXPECT_EQ(Show(X->Call(loader, "unloadClip", {X->S("_level5.nothing")})), "false");
        EXPECT_EQ(Show(X->Call(loader, "unloadClip", {Value(4.0)})), "false");
        // An empty URL unloads through the root as well, here without a loader.
        Root()->LoadClip(X->Str("_level7"), String(), nullptr, 0, nullptr);
        RunLoads();
        // Only level 0 is left, so the threaded pass starts from the same levels as the plain one.
        // Unloading sends the loader no events.
        EXPECT_EQ(Movie()->Levels.GetSize(), 1u);
        EXPECT_TRUE(Events.empty());
    }
}

TEST_F(MovieLoadTest, ExtensionsSendInitBeforeComplete)
{
    // Set before the load is asked for. Without it the order is complete, then init, as the level
    // test above expects.
    X->Env->GetGlobals()->ExtensionsSwitch = 1;
    const Value loader = Loader();
    X->Call(loader, "loadClip", {X->S(Movie7().c_str()), X->S("_level1")});
    RunLoads();
    // The size is asserted first because the lines below index into the list. Start and progress
    // fill places 0 and 1.
    ASSERT_EQ(Events.size(), 4u);
    EXPECT_EQ(Events[2], "onLoadInit(_level1)");
    EXPECT_EQ(Events[3], "onLoadComplete(_level1,0)");
}

TEST_F(MovieLoadTest, AMovieIntoAClipTakesItsPlaceAndName)
{
    UseTaskManager();
    DisplayObject* old = Clip("a");
    // Copied before the load, because the old clip may be gone afterwards. From then on its
    // pointer serves only for comparison.
    const int32_t depth = old->Depth;
    const Value loader = Loader();
    EXPECT_EQ(Show(X->Call(loader, "loadClip", {X->S(Movie7().c_str()), X->S("a")})), "true");
    RunLoads();
    DisplayObject* loaded = Clip("a");
    ASSERT_NE(loaded, nullptr);
    EXPECT_NE(loaded, old);
    EXPECT_EQ(loaded->Depth, depth);
    EXPECT_EQ(loaded->Parent, X->Rig.Level0());
    // A threaded load may tell progress more than once, so only the first event and the last two
    // have fixed places.
    ASSERT_GE(Events.size(), 4u);
    EXPECT_EQ(Events.front(), "onLoadStart(_level0.a)");
    EXPECT_EQ(Events[Events.size() - 2], "onLoadComplete(_level0.a,0)");
    EXPECT_EQ(Events.back(), "onLoadInit(_level0.a)");
    // Progress is told only when the count changed.
    EXPECT_EQ(std::adjacent_find(Events.begin(), Events.end()), Events.end());
}

TEST_F(MovieLoadTest, ANewerLoadIntoTheSameClipCancelsTheOlder)
{
    UseTaskManager();
    const std::string seven = Movie7();
    const std::string eight = Write("eight.swf", RigMovie(8));
    const Value loader = Loader();
    // Both requests are made before any load is processed, so the second finds the first still
    // waiting for the same clip.
    X->Call(loader, "loadClip", {X->S(seven.c_str()), X->S("a")});
    X->Call(loader, "loadClip", {X->S(eight.c_str()), X->S("a")});
    RunLoads();
    ASSERT_NE(Clip("a"), nullptr);
    // The two files differ in SWF version, which shows whose movie took the clip's place.
    EXPECT_EQ(Clip("a")->GetVersion(), 8);
    // Both loads would name the target alike, so a single start means that the older one never got
    // as far as notifying.
    EXPECT_EQ(std::count(Events.begin(), Events.end(), "onLoadStart(_level0.a)"), 1);
}

TEST_F(MovieLoadTest, UnscriptableTargetsAndMissingFilesReportErrors)
{
    // A target that can no longer run scripts counts as gone.
    const Value loader = Loader();
    // The request is made while the target still takes scripts. The flag goes only afterwards, so
    // the target is found now and refused when the load runs.
    X->Call(loader, "loadClip", {X->S(Movie7().c_str()), X->S("a.b")});
    DisplayObject* b = Clip("a.b");
    ASSERT_NE(b, nullptr);
    // The complement is computed as an int, so the cast brings the mask back to the width of the
    // flags.
    b->Flags &= uint16_t(~DisplayObjectBase::Flag_Interactive);
    RunLoads();
    // Put back before the lookup below, which must find the very same clip: the refused load has
    // not replaced it.
    b->Flags |= DisplayObjectBase::Flag_Interactive;
    EXPECT_EQ(Events, std::vector<std::string>{"onLoadError(<undefined>,Error,0)"});
    EXPECT_EQ(Clip("a.b"), b);

    // A missing file leaves a placeholder at the clip's depth and with its name.
    for (const bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "plain");
        if (threaded) UseTaskManager();
        Events.clear();
        // In the threaded pass this is the placeholder left by the plain pass, so a failed load
        // into a placeholder is covered too.
        DisplayObject* old = Clip("a");
        ASSERT_NE(old, nullptr);
        const int32_t depth = old->Depth;
        X->Call(loader, "loadClip", {X->S((Dir / "missing.swf").string().c_str()), X->S("a")});
        RunLoads();
        EXPECT_EQ(Events, std::vector<std::string>{"onLoadError(_level0.a,URLNotFound,0)"});
        DisplayObject* placeholder = Clip("a");
        ASSERT_NE(placeholder, nullptr);
        EXPECT_NE(placeholder, old);
        EXPECT_EQ(placeholder->Depth, depth);
        // The placeholder has no children, so what the old clip held is gone with it.
        EXPECT_EQ(Clip("a.b"), nullptr);
    }
}

TEST_F(MovieLoadTest, MoviesOfTheNewerEngineAreRefused)
{
    const std::string path = (Corpus / "mixed_avm/avm1_loads_avm2/avm2-movie.swf").string();
    const std::string message = "Failed loading SWF \"" + path + "\": ActionScript version mismatch";
    for (const bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "plain");
        if (threaded) UseTaskManager();
        // The log is emptied for each pass because the messages are counted exactly below.
        X->Rig.TheLog->Entries.clear();
        Events.clear();
        DisplayObject* level0 = X->Rig.Level0();
        const Value loader = Loader();
        X->Call(loader, "loadClip", {X->S(path.c_str()), X->S("_level0")});
        X->Call(loader, "loadClip", {X->S(path.c_str()), X->S("a")});
        // Quiet: refused without a message.
        Root()->AddLoadQueueEntry(new Entry(4, String(path.c_str()), 0, false, true));
        RunLoads();
        // Three requests, two messages: one for level 0 and one for clip "a". The quiet entry for
        // level 4 adds none.
        EXPECT_EQ(X->Logged(0x24000), std::vector<std::string>(2, message));
        // Only the request for the clip reaches its loader. The refused request for level 0 is
        // logged but sends no onLoadError, and the level's root stays the same object.
        EXPECT_EQ(Events, std::vector<std::string>{"onLoadError(_level0.a,ActionScriptMismatch,0)"});
        EXPECT_EQ(X->Rig.Level0(), level0);
        EXPECT_EQ(Root()->GetLevelClip(4), nullptr);
    }
}

TEST_F(MovieLoadTest, CorpusMoviesLoadIntoClipsAndLevels)
{
    for (const char* name : {"avm1/loadmovie/target.swf", "avm1/mcl_loadclip/target.swf"})
        for (const bool threaded : {false, true})
        {
            SCOPED_TRACE(std::string(name) + (threaded ? " threaded" : " plain"));
            // A fresh rig for each file and way of loading, so clip "a" and level 1 never come
            // from an earlier round.
            XMLRig rig;
            ASSERT_TRUE(rig.Start(7));
            Ptr<FileOpener> opener;
            opener.Adopt(new FileOpener);
            rig.Rig.TheLoader.SetState(State_FileOpener, opener.GetPtr());
            if (threaded)
            {
                // The local pointer ends with this block; the state bag's reference has to keep
                // the manager for the loads that follow.
                Ptr<TaskManager> manager;
                manager.Adopt(new TaskManager());
                rig.Rig.Movie->GetStateBagImpl()->SetState(State_TaskManager, manager.GetPtr());
            }
            const std::string path = (Corpus / name).string();
            const Value loader = rig.New("MovieClipLoader");
            EXPECT_EQ(rig.Text(rig.Call(loader, "loadClip", {rig.S(path.c_str()), rig.S("a")})), "true");
            EXPECT_EQ(rig.Text(rig.Call(loader, "loadClip", {rig.S(path.c_str()), rig.S("_level1")})),
                      "true");
            // Runs until both lists are empty, but for at most 2000 rounds of at least a
            // millisecond each, so a stuck load ends in failed checks and not in a hang. The pause
            // gives the task threads time between two looks at the queue.
            for (int i = 0; i < 2000 && (rig.Rig.Movie->LoadTasksHead || rig.Rig.Movie->LoadQueueHead); ++i)
            {
                rig.Rig.Movie->ProcessLoadQueue();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            DisplayObject* clip = rig.Env->FindTarget(rig.Str("a"), 0);
            ASSERT_NE(clip, nullptr);
            ASSERT_NE(clip->GetResourceMovieDef(), nullptr);
            // The URL of the definition proves that the clip is the loaded movie and not the
            // original clip "a" still in its place.
            EXPECT_STREQ(clip->GetResourceMovieDef()->GetFileURL(), path.c_str());
            ASSERT_NE(rig.Rig.Root->GetLevelClip(1), nullptr);
            EXPECT_STREQ(rig.Rig.Root->GetLevelClip(1)->GetResourceMovieDef()->GetFileURL(), path.c_str());
        }
}

TEST_F(MovieLoadTest, CorpusMoviesLoadOverTheLoopbackServer)
{
    const fs::path dir = Corpus / "avm1/loadmovie";
    UrlTestServer server({"--files", dir.string()});
    // Port 0 means the server did not come up, and no URL made from it would be of use.
    ASSERT_NE(server.Port(), 0);
    const std::string url = server.Url("/file/target.swf");
    for (const bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "plain");
        if (threaded) UseTaskManager();
        Events.clear();
        const Value loader = Loader();
        X->Call(loader, "loadClip", {X->S(url.c_str()), X->S("_level1")});
        RunLoads();
        ASSERT_NE(Root()->GetLevelClip(1), nullptr);
        EXPECT_STREQ(Root()->GetLevelClip(1)->GetResourceMovieDef()->GetFileURL(), url.c_str());
        // The expected size is read from the disk, while the loader's total comes from the
        // transfer over HTTP.
        const std::string total = std::to_string(fs::file_size(dir / "target.swf"));
        const Value progress = X->Call(loader, "getProgress", {X->S("_level1")});
        EXPECT_EQ(Show(X->Get(progress, "bytesTotal")), total);
        // Level 1 has to go before the threaded pass, or the clip found there could be the one
        // left from the plain pass.
        X->Call(loader, "unloadClip", {Value(1.0)});
        RunLoads();
    }
}

TEST_F(MovieLoadTest, ProtocolImagesWithTheLeadingSLoadAtOnce)
{
    UseTaskManager();
    const Value loader = Loader();
    X->Call(loader, "loadClip", {X->S("img://picture"), X->S("_level3")});
    // Without the 's': the plain queue, even with a task manager.
    ASSERT_NE(Movie()->LoadQueueHead, nullptr);
    EXPECT_EQ(Movie()->LoadTasksHead, nullptr);
    // The waiting request is freed without being run, so it sends no events and the queue is empty
    // for the next check.
    TakeQueue();
    // With it: carried out before the call returns (no image creator here: nothing to show).
    X->Call(loader, "loadClip", {X->S("simg://picture"), X->S("a")});
    EXPECT_EQ(Movie()->LoadQueueHead, nullptr);
    EXPECT_EQ(Movie()->LoadTasksHead, nullptr);
    // RunLoads is not called in this test, so the error can only have come from inside loadClip.
    // It is the sole event, as the dropped request sent none.
    EXPECT_EQ(Events, std::vector<std::string>{"onLoadError(_level0.a,URLNotFound,0)"});
}

TEST_F(MovieLoadTest, GetProgressAnswersOnlyForALoader)
{
    const Value loader = Loader();
    const Value function = X->Get(loader, "getProgress");
    Value result;
    // Invoke takes its arguments from the environment's stack, so the single argument is pushed by
    // hand, its index passed as the first one, and dropped again afterwards.
    X->Env->Push(X->S("_level0"));
    const int top = X->Env->GetStack().GetTopIndex();
    // A this of another type: undefined.
    function.Invoke(&result, X->New("XML").ToMemberInterface(X->Env), X->Env, 1, top, "getProgress");
    EXPECT_EQ(Show(result), "<undefined>");
    X->Env->Drop(1);
    // A target never loaded: an object without counts.
    const Value empty = X->Call(loader, "getProgress", {X->S("_level0")});
    // This tells the two cases apart: a wrong this gives undefined itself, while a target without
    // a load gives an object whose members are undefined.
    EXPECT_EQ(empty.GetKind(), ValueKind::Object);
    EXPECT_EQ(Show(X->Get(empty, "bytesLoaded")), "<undefined>");
}

TEST_F(MovieLoadTest, AMovieDestroyedMidLoadWaitsForItsLoadersAndFreesEveryTask)
{
    UseTaskManager();
    const std::string path = Movie7();
    {
        // The loader's value ends with this block, so the pending loads outlive the script value
        // that started them.
        const Value loader = Loader();
        for (const char* target : {"a", "a.b", "_level1", "_level2", "_level0"})
            X->Call(loader, "loadClip", {X->S(path.c_str()), X->S(target)});
    }
    CallClipMethod("loadVariables", "a", {X->S(WriteText("v.txt", "x=1").c_str())});
    // Nothing has run the loads to their end, so the movie goes down with six of them asked for:
    // five movies and one set of variables. Events belongs to the fixture and outlives X, so a
    // notification sent during the teardown would be recorded and fail the last check.
    X.reset();
    EXPECT_TRUE(Events.empty());
}

} // namespace
} // namespace LsTest::AS2
