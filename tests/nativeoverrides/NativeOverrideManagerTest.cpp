// test-options: tsan
#include "nativeoverrides/NativeOverrideManager.h"

#include "nativeoverrides/AbstractNativeOverride.h"
#include "services/GameThreadProcessManager.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/nativeoverrides/FakeScriptRuntime.h"

#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace FakeScript;

namespace
{

// An override with per-frame work, similar names, a completion from another thread and a dispose.
class ProbeOverride final : public AbstractNativeOverride
{
public:
    // Shared by all probes, so a test can still see that one has ended, and on which thread, when
    // its pointer is no longer usable. live must be back at 0 when a test is torn down.
    static inline int live = 0;
    static inline std::thread::id endedOn;

    ProbeOverride(NativeOverrideManager* manager, Movie* movie, const Value& objectValue)
        : AbstractNativeOverride(manager, nullptr, nullptr, movie, objectValue)
    {
        ++live;
        keepObject(objectValue);
        registerMethods(objectValue, kMethods);
    }
    // Posts capture this, so they are withdrawn before the object goes. After a disposeNative both
    // calls run a second time and find nothing to do.
    ~ProbeOverride() override
    {
        removePosts();
        releaseObject();
        --live;
        endedOn = std::this_thread::get_id();
    }
    void Call(const Params& params) override { dispatch(this, kMethods, params); }
    void update(float timeStep) override { steps.push_back(timeStep); }

    std::vector<std::string> calls;
    std::vector<float> steps;

private:
    void get(const Params&) { calls.push_back("get"); }
    void getX(const Params&) { calls.push_back("getX"); }
    void getUnderscore(const Params&) { calls.push_back("get_"); }
    // Posts from a second thread and joins it, so the post is surely queued when the method
    // returns. The inner lambda runs later, on the thread that processes the queue.
    void completeLater(const Params&)
    {
        std::thread([this] { post([this] { invokeWithBool("onDone", true); }); }).join();
    }
    // Ends the callbacks but not the override, which lives on as long as the list or a script
    // function holds a reference to it.
    void disposeNative(const Params&)
    {
        removePosts();
        releaseObject();
    }

    // "get" is a prefix of two other names, so a lookup by prefix or by length would pick the
    // wrong member. The tests on reference counts rely on there being five entries.
    static constexpr std::array<NativeMethod<ProbeOverride>, 5> kMethods = {{
        {"get", &ProbeOverride::get},
        {"getX", &ProbeOverride::getX},
        {"get_", &ProbeOverride::getUnderscore},
        {"completeLater", &ProbeOverride::completeLater},
        {"disposeNative", &ProbeOverride::disposeNative},
    }};
};

class TestManager final : public NativeOverrideManager
{
public:
    TestManager() : NativeOverrideManager(nullptr, nullptr) {}

protected:
    // Names other than "Probe" go to the base class, so the real services can be tested with the
    // same manager.
    AbstractNativeOverride* makeOverride(std::string_view name, Movie* movie, const Value& object) override
    {
        if (name == "Probe") return new ProbeOverride(this, movie, object);
        return NativeOverrideManager::makeOverride(name, movie, object);
    }
};

class Frame : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        LsTest::KernelFixture::SetUp();
        runtime = std::make_unique<Runtime>();
        movie = std::make_unique<FakeMovie>(*runtime);
        manager = std::make_unique<TestManager>();
    }
    // The manager gives up its list first and the runtime then drops the functions, which hold the
    // remaining references. After that a probe still alive means a reference was leaked.
    void TearDown() override
    {
        manager.reset();
        runtime.reset(); // the movie's teardown: every override goes with its functions
        movie.reset();
        EXPECT_EQ(ProbeOverride::live, 0);
        LsTest::KernelFixture::TearDown();
    }

    size_t listed() const { return manager->getOverrides().size(); }
    // The cast is unchecked: the entry at this position must be a ProbeOverride, which holds in
    // the tests that list nothing else.
    ProbeOverride* probe(size_t i) const
    {
        auto it = manager->getOverrides().begin();
        std::advance(it, i);
        return static_cast<ProbeOverride*>(*it);
    }
    // Creating a probe on an object that already has one ends the old one, so the number alive may
    // stay the same. That is why the check asks for no fewer instead of exactly one more.
    ProbeOverride* newProbe(const Value& object, FakeMovie* in = nullptr)
    {
        const int before = ProbeOverride::live;
        manager->createOverride(textValue("Probe"), in ? in : movie.get(), object);
        EXPECT_GE(ProbeOverride::live, before);
        return probe(listed() - 1); // the newest is last
    }

    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<FakeMovie> movie;
    std::unique_ptr<TestManager> manager;
};

TEST_F(Frame, ServiceNamesMatchWholeAndCaseSensitive)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> methods; // empty: nothing is created
    } cases[] = {
        {"JSON", {"deserializeNative", "serializeNative"}},
        {"Save",
         {"prepareNative", "saveObjectNative", "loadObjectNative", "deleteObjectNative",
          "saveSecureStringNative", "loadSecureStringNative", "deleteSecureStringNative"}},
        {"Trophy", {"unlockNative"}},
        {"json", {}},
        {"JSON ", {}},
        {" JSON", {}},
        {"JS ON", {}},
        {"Trophy\t", {}},
        {"", {}},
        {"Audio Event", {}},
        {"NoSuchService", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("name '") + c.name + "'");
        // The objects of earlier cases may leave the list at any time they are dropped, so the
        // count is taken afresh for each name.
        const size_t before = listed();
        Value object = movie->object();
        manager->createOverride(textValue(c.name), movie.get(), object);
        EXPECT_EQ(listed(), before + (c.methods.empty() ? 0 : 1));
        EXPECT_EQ(runtime->memberNames(object), c.methods);
        for (const std::string& m : c.methods)
            EXPECT_TRUE(runtime->isFunction(runtime->member(object, m)));
    }
}

TEST_F(Frame, RequestsWithoutAStringNameOrAnObjectCreateNothing)
{
    Value managedName = runtime->str("JSON");
    // rawWide below points into this string, so it must stay in place until the cases have run.
    std::u16string wide = u"JSON";
    Value wideName;
    movie->CreateStringW(&wideName, wide.c_str());
    EXPECT_EQ(wideName.GetKind(), Value::Kind_String) << "the movie makes UTF-8 strings";
    // Filled in by hand, since the movie's own CreateStringW yields a UTF-8 string and would not
    // reach the wide-string case.
    Value rawWide;
    rawWide.Kind = Value::Kind_StringW;
    rawWide.Data.pStringW = wide.c_str();

    struct Case
    {
        const char* what;
        Value name;
        Value object;
        bool created;
    } cases[] = {
        {"managed name", managedName, movie->object(), true},
        {"array", textValue("JSON"), movie->array(), true},
        {"display object", textValue("JSON"), movie->displayObject(), true},
        {"wide-string name", rawWide, movie->object(), false},
        {"int name", intValue(3), movie->object(), false},
        {"undefined name", undefinedValue(), movie->object(), false},
        {"null name", nullValue(), movie->object(), false},
        {"null text", textValue(nullptr), movie->object(), false},
        {"undefined object", textValue("JSON"), undefinedValue(), false},
        {"null object", textValue("JSON"), nullValue(), false},
        {"string object", textValue("JSON"), runtime->str("x"), false},
        {"number object", textValue("JSON"), numberValue(1.5), false},
        {"closure object", textValue("JSON"), movie->closure(), false},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The values in the table keep their objects alive, so overrides made by earlier cases
        // stay listed and the count grows from row to row.
        const size_t before = listed();
        manager->createOverride(c.name, movie.get(), c.object);
        EXPECT_EQ(listed(), before + (c.created ? 1 : 0));
    }
    manager->createOverride(textValue("JSON"), nullptr, movie->object());
    // The three entries come from the rows marked true: managed name, array and display object.
    // The call with a null movie adds none.
    EXPECT_EQ(listed(), 3u) << "no movie: nothing";
}

TEST_F(Frame, UpdateReachesOnlyTheOverridesOfTheAdvancingMovie)
{
    // Both movies share one runtime and one manager, so the movie passed to updateOverrides is
    // what separates the probes.
    FakeMovie other(*runtime, "other.swf");
    ProbeOverride* mine = newProbe(movie->object());
    ProbeOverride* theirs = newProbe(other.object(), &other);
    ProbeOverride* mineToo = newProbe(movie->displayObject());

    manager->updateOverrides(0.25f, movie.get());
    EXPECT_EQ(mine->steps, std::vector<float>{0.25f});
    EXPECT_EQ(mineToo->steps, std::vector<float>{0.25f});
    EXPECT_TRUE(theirs->steps.empty());
    manager->updateOverrides(0.5f, &other);
    EXPECT_EQ(theirs->steps, std::vector<float>{0.5f});
    EXPECT_EQ(mine->steps.size(), 1u);
}

// A movie released on another thread (a game being unloaded) has its overrides retired first: the
// deaths of its objects there reach neither the list nor the overrides, which end where
// releaseRetired is called.
TEST_F(Frame, RetiredOverridesEndWhereTheyAreReleased)
{
    // The game gets a runtime of its own, so its objects and functions can be destroyed on another
    // thread while the fixture's runtime stays untouched.
    auto gameRuntime = std::make_unique<Runtime>();
    FakeMovie game(*gameRuntime, "game.swf");
    ProbeOverride* mine = newProbe(movie->object());
    newProbe(game.object(), &game);
    newProbe(game.displayObject(), &game);
    const int live = ProbeOverride::live;
    // Takes the game's two probes out of the list but keeps them alive, leaving the fixture's one.
    manager->retireOverrides(&game);
    ASSERT_EQ(listed(), 1u);
    EXPECT_EQ(probe(0), mine);

    ProbeOverride::endedOn = {};
    // Destroying the runtime drops the references held by the game's script functions. The count
    // stays at 3 because the retired probes are still held by the manager. The join makes it valid
    // to read the statics here.
    std::thread([&] { gameRuntime.reset(); }).join(); // the game's teardown
    EXPECT_EQ(ProbeOverride::live, live) << "nothing ended on the unload thread";
    EXPECT_EQ(listed(), 1u);
    // The last references go here, so 3 becomes 1 and both destructors run on the calling thread.
    manager->releaseRetired();
    EXPECT_EQ(ProbeOverride::live, live - 2);
    EXPECT_EQ(ProbeOverride::endedOn, std::this_thread::get_id());
    manager->releaseRetired(); // nothing left to release
    EXPECT_EQ(ProbeOverride::live, live - 2);
}

TEST_F(Frame, DispatchRunsTheMemberOfExactlyTheCalledName)
{
    Value object = movie->object();
    ProbeOverride* p = newProbe(object);
    // The short name is called after a longer one and again later, so neither table order nor the
    // previous call may influence the match.
    for (const char* name : {"getX", "get", "get_", "get"})
        EXPECT_TRUE(runtime->call(object, name, {}));
    EXPECT_EQ(p->calls, (std::vector<std::string>{"getX", "get", "get_", "get"}));

    // A handler call with a name it did not register (or none) does nothing.
    for (const char* name : {"gets", "GET", "get ", "", static_cast<const char*>(nullptr)})
    {
        Value result;
        // Calls the handler directly, as the runtime would offer no function under these names.
        // The method name travels in pUserData, and the rest stays zeroed. A null name must be
        // tolerated as well as an unknown one.
        FunctionHandler::Params params{};
        params.pRetVal = &result;
        params.pMovie = movie.get();
        params.pUserData = const_cast<char*>(name);
        p->Call(params);
    }
    EXPECT_EQ(p->calls.size(), 4u);
}

TEST_F(Frame, CollectedObjectLeavesTheListAndTheLastFunctionFreesTheOverride)
{
    // Measured before the object and its probe exist, so that the same figure at the end proves
    // their memory was returned to this heap.
    const size_t heapBefore = Lodestone::Memory::GetGlobalHeap()->GetTotalUsedSpace();
    Value object = movie->object();
    ProbeOverride* p = newProbe(object);
    EXPECT_EQ(p->GetRefCount(), 1 + 5) << "the list and one per script function";
    EXPECT_GT(Lodestone::Memory::GetGlobalHeap()->GetTotalUsedSpace(), heapBefore);

    Value kept = runtime->member(object, "get"); // a function the script still holds elsewhere
    // Collecting the object removes the override from the list and destroys four of its five
    // functions. That takes the count from 6 to 1, the last reference being the function in kept.
    runtime->collect(object);
    EXPECT_EQ(listed(), 0u);
    EXPECT_TRUE(object.IsOrphaned());
    ASSERT_EQ(ProbeOverride::live, 1);
    EXPECT_EQ(p->GetRefCount(), 1);
    EXPECT_EQ(runtime->liveFunctions(), 1);

    // Drops the last function and with it the override, without any call to the manager.
    kept.SetUndefined();
    EXPECT_EQ(ProbeOverride::live, 0);
    EXPECT_EQ(Lodestone::Memory::GetGlobalHeap()->GetTotalUsedSpace(), heapBefore);
}

TEST_F(Frame, SecondOverrideOnOneObjectReplacesTheFirst)
{
    Value object = movie->object();
    ProbeOverride* first = newProbe(object);
    // Attaching here ends the first probe, so its pointer must not be used after this line.
    ProbeOverride* second = newProbe(object);
    // The first left the list when the second attached its user data; its functions were replaced.
    ASSERT_EQ(listed(), 1u);
    EXPECT_EQ(probe(0), second);
    EXPECT_EQ(ProbeOverride::live, 1);
    (void)first;
    EXPECT_TRUE(runtime->call(object, "get", {}));
    EXPECT_EQ(second->calls, std::vector<std::string>{"get"});
    runtime->collect(object);
    EXPECT_EQ(listed(), 0u);
    EXPECT_EQ(ProbeOverride::live, 0);
}

TEST_F(Frame, CompletionPostedFromAnotherThreadRunsOnlyWhileTheOverrideIsLive)
{
    // The same steps run twice on fresh objects, so the one difference, the dispose between post
    // and frame, accounts for the missing callback.
    for (bool dispose : {false, true})
    {
        SCOPED_TRACE(dispose ? "disposed before the frame" : "live");
        Value object = movie->object();
        newProbe(object);
        ASSERT_TRUE(runtime->call(object, "completeLater", {}));
        if (dispose)
        {
            ASSERT_TRUE(runtime->call(object, "disposeNative", {}));
        }
        EXPECT_TRUE(runtime->takeInvocations().empty()) << "nothing before the frame";
        // Stands for the frame: the queued post runs here, on this thread, and calls onDone on the
        // object the override kept.
        GameThreadProcessManager::getInstance()->process();
        std::vector<Invocation> calls = runtime->takeInvocations();
        if (dispose)
            EXPECT_TRUE(calls.empty());
        else
        {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].target, Runtime::obj(object));
            EXPECT_EQ(calls[0].name, "onDone");
            ASSERT_EQ(calls[0].args.size(), 1u);
            EXPECT_EQ(calls[0].args[0].GetKind(), Value::Kind_Boolean);
            EXPECT_TRUE(calls[0].args[0].GetBool());
        }
    }
}

TEST_F(Frame, ShutdownReleasesTheListedOverrides)
{
    Value object = movie->object();
    ProbeOverride* p = newProbe(object);
    Value other = movie->displayObject();
    newProbe(other);
    // Gives up the list's reference to both probes. For p that leaves 6 - 1 = 5, one for each
    // script function, so the pointer is still good.
    manager.reset();
    EXPECT_EQ(p->GetRefCount(), 5) << "only the script functions hold it now";

    // The object dies after the manager: nobody is told.
    runtime->collect(other);
    EXPECT_EQ(ProbeOverride::live, 1);

    // The script drops every function while the object lives: the override detaches its user data.
    for (const char* name : {"get", "getX", "get_", "completeLater", "disposeNative"})
        EXPECT_TRUE(runtime->DeleteMember(object.GetObjectData(), name));
    EXPECT_EQ(ProbeOverride::live, 0);
    // The object outlives its override here, so its user data must be empty; otherwise the collect
    // below would reach a freed override.
    EXPECT_EQ(runtime->GetUserData(object.GetObjectData()), nullptr);
    runtime->collect(object);
}

} // namespace
