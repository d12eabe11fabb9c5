// The Mouse class over a real movie: show and hide reach a recording user-event handler installed
// through the movie's state bag with the kind and mouse index, answer undefined, and warn without a
// handler; a sweep over awkward values with and without the handler.
#include "fx/as2/MouseObject.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/load/States.h"
#include "tests/fx/as2/NativeMovieFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace LsTest::AS2
{
namespace
{

class RecordingUserEvents final : public UserEventHandler
{
public:
    void HandleEvent(Movie* movie, const MovieUserEvent& event) override
    {
        Movies.push_back(movie);
        Events.push_back(event);
    }
    std::vector<Movie*> Movies;
    std::vector<MovieUserEvent> Events;
};

class MouseClassTest : public NativeMovieFixture
{
protected:
    void SetUp() override
    {
        NativeMovieFixture::SetUp();
        const FunctionBinding ctor = Rig->Root->GetGlobals()->GetBuiltinClass(Env, Rig->Str("Mouse"));
        ASSERT_FALSE(ctor.IsNull());
        Class = ctor.GetFunction();
        Handler.Adopt(new RecordingUserEvents);
    }
    // The handler goes before the kernel does; the movie keeps its own count until then.
    void TearDown() override
    {
        Handler.Clear();
        NativeMovieFixture::TearDown();
    }
    // The movie takes its handler from the state bag on its next advance; the events the advance
    // itself sends are dropped.
    void Install()
    {
        Rig->Movie->SetState(State_UserEventHandler, Handler.GetPtr());
        Rig->Movie->Advance(0, 0, false);
        Handler->Events.clear();
        Handler->Movies.clear();
    }

    MemberInterface* Class = nullptr;
    Ptr<RecordingUserEvents> Handler;
};

TEST_F(MouseClassTest, ShowAndHideSendTheirKindAndMouseIndex)
{
    Install();
    // The extensions switch plays no part.
    Rig->Root->GetGlobals()->ExtensionsSwitch = 0;
    struct Case
    {
        const char* Method;
        std::vector<Value> Args;
        uint32_t Kind;
        uint32_t Index;
    };
    const Case cases[] = {
        {"hide", {Value(int32_t(2))}, 22, 2},
        {"show", {}, 21, 0},
        {"show", {Value(3.9)}, 21, 3},
        {"hide", {Value(-1.0)}, 22, 0xFFFFFFFFu},
        {"hide", {Value(), Value(int32_t(5))}, 22, 0}, // undefined is 0; later arguments are ignored
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Method);
        Handler->Events.clear();
        const Value result = Harness->CallMethodWith(Class, c.Method, c.Args);
        EXPECT_TRUE(result.IsUndefined());
        ASSERT_EQ(Handler->Events.size(), 1u);
        EXPECT_EQ(Handler->Movies[0], Rig->Movie);
        EXPECT_EQ(Handler->Events[0].Type, c.Kind);
        EXPECT_EQ(Handler->Events[0].MouseIndex, c.Index);
        EXPECT_EQ(Handler->Events[0].CursorKind, 0u);
        EXPECT_TRUE(Harness->Lines().empty());
    }
}

TEST_F(MouseClassTest, WithoutAHandlerTheMethodWarns)
{
    for (const char* method : {"show", "hide"})
    {
        SCOPED_TRACE(method);
        EXPECT_TRUE(Harness->CallMethod(Class, method, 2).IsUndefined());
        ASSERT_EQ(Harness->Lines().size(), 1u);
        EXPECT_EQ(Harness->Lines()[0],
                  "No user event handler interface is installed; Mouse." + std::string(method) + " failed.");
        EXPECT_EQ(Rig->TheLog->Entries.back().Id, 0x24000u);
    }
    EXPECT_TRUE(Handler->Events.empty());
}

TEST_F(MouseClassTest, SweepOverAwkwardValues)
{
    const std::vector<NamedThis> kinds = Harness->SweepThisKinds(nullptr, nullptr);
    const std::vector<NamedValue> values = Harness->SweepValues(Value(), Value());
    Harness->Sweep(MouseMethods, kinds, values);
    Install();
    const size_t calls = Harness->Sweep(MouseMethods, kinds, values);
    EXPECT_EQ(Handler->Events.size(), calls);
}

} // namespace
} // namespace LsTest::AS2
