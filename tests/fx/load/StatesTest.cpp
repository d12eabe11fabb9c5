/*
 * Exercises the state bags that carry loader services such as logs, parse control and font
 * providers. A bag answers from its own entries first and then from its parent, and it holds a
 * reference to what it stores, which the tests follow through reference counts. Log states pass
 * messages to their own log or, without one, to the process-wide global log, so tests that set the
 * global log put it back to null before they end. Script messages pass a filter on the log state
 * before they reach either log.
 */
#include "fx/load/States.h"

#include "fx/load/FontLookup.h"
#include "fx/load/LoadStates.h"
#include "fx/load/ZlibSupport.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

using StatesTest = LsTest::KernelFixture;

TEST_F(StatesTest, BagsHideAndUncoverTheirParents)
{
    Ptr<StateBagImpl> parent, child;
    parent.Adopt(new StateBagImpl());
    child.Adopt(new StateBagImpl(parent.GetPtr()));
    Ptr<ParseControl> outer, inner;
    outer.Adopt(new ParseControl(1));
    inner.Adopt(new ParseControl(2));

    EXPECT_FALSE(child->GetParseControl()); // held by nobody
    parent->SetState(State_ParseControl, outer.GetPtr());
    EXPECT_EQ(child->GetParseControl().GetPtr(), outer.GetPtr());
    child->SetState(State_ParseControl, inner.GetPtr());
    EXPECT_EQ(child->GetParseControl().GetPtr(), inner.GetPtr()); // the child's hides the parent's
    // One reference is the test's and one the child bag's. The getter above returned a temporary
    // Ptr, which has let go by the end of its statement.
    EXPECT_EQ(inner->GetRefCount(), 2);
    child->SetState(State_ParseControl, outer.GetPtr()); // replacing releases the old one
    EXPECT_EQ(inner->GetRefCount(), 1);
    // Setting null removes the child's entry; it does not store a null that would go on hiding the
    // parent's.
    child->SetState(State_ParseControl, nullptr);
    EXPECT_EQ(child->GetParseControl().GetPtr(), outer.GetPtr()); // uncovered again
    // Back to the test and the parent: the child's reference went with its entry.
    EXPECT_EQ(outer->GetRefCount(), 2);

    // Several at once: entries already filled are left alone, missing ones come from the parent.
    Ptr<ActionControl> action;
    action.Adopt(new ActionControl(0x14));
    child->SetState(State_ActionControl, action.GetPtr());
    // The middle entry is filled beforehand with a ParseControl although an ActionControl is asked
    // for there. It comes back unchanged, so a filled entry is neither replaced nor checked
    // against its type.
    State* states[3] = {nullptr, inner.GetPtr(), nullptr};
    const uint32_t types[3] = {State_ParseControl, State_ActionControl, State_ActionControl};
    child->GetStatesAddRef(states, types, 3);
    EXPECT_EQ(states[0], outer.GetPtr());
    EXPECT_EQ(states[1], inner.GetPtr());
    EXPECT_EQ(states[2], action.GetPtr());
    // The call added a reference to the two entries it filled, and the caller must release them.
    // The middle one was never given a reference, so releasing it too would drop one the test
    // still needs.
    states[0]->Release();
    states[2]->Release();
    EXPECT_EQ(static_cast<ActionControl*>(action.GetPtr())->GetActionFlags(), 0x14u);

    // The interface without an implementation does nothing.
    StateBag bare;
    bare.SetState(State_ParseControl, outer.GetPtr());
    EXPECT_EQ(bare.GetStateAddRef(State_ParseControl), nullptr);
}

TEST_F(StatesTest, LogStatesForwardToTheirLogOrTheGlobalOne)
{
    Ptr<LsTest::RecordingLog> own, global;
    own.Adopt(new LsTest::RecordingLog());
    global.Adopt(new LsTest::RecordingLog());
    Ptr<StateBagImpl> bag;
    bag.Adopt(new StateBagImpl());
    EXPECT_EQ(bag->GetLog().GetPtr(), nullptr); // no state, no global log

    Ptr<LogState> empty;
    empty.Adopt(new LogState());
    bag->SetState(State_Log, empty.GetPtr());
    // Set after the empty log state went into the bag: the global log is looked up when needed,
    // not captured when the state is made.
    Log::SetGlobalLog(global.GetPtr());
    EXPECT_EQ(bag->GetLog().GetPtr(), global.GetPtr());
    empty->LogError("e %d", 1);
    EXPECT_TRUE(global->Has(0x31000, "e 1"));

    // Gives the bag a log of its own, ahead of the global one. The state in "empty" still has no
    // log and is used again below.
    bag->SetLog(own.GetPtr());
    EXPECT_EQ(bag->GetLog().GetPtr(), own.GetPtr());
    bag->GetLogState()->LogWarning("w %s", "x");
    EXPECT_TRUE(own->Has(0x21000, "w x"));
    Log::SetGlobalLog(nullptr);
    empty->LogError("dropped"); // neither: dropped
    // Just "e 1" arrived here: the warning went to the bag's own log, and the last error came
    // after the global log was removed.
    EXPECT_EQ(global->Count(), 1u);
}

// Script messages ask the carrier's filter first.
class FilteringLogState final : public LogState
{
public:
    explicit FilteringLogState(Log* log, bool wanted) : LogState(log), Wanted(wanted) {}
    // Answers with a fixed choice, so a test can open or close the filter independently of whether
    // there is a log.
    bool WantsScriptMessages() const override { return Wanted; }
    bool Wanted;
};

TEST_F(StatesTest, ScriptMessagesHonourTheFilter)
{
    Ptr<LsTest::RecordingLog> own, global;
    own.Adopt(new LsTest::RecordingLog());
    global.Adopt(new LsTest::RecordingLog());
    Ptr<FilteringLogState> filtered, open, noLog;
    filtered.Adopt(new FilteringLogState(own.GetPtr(), false));
    open.Adopt(new FilteringLogState(own.GetPtr(), true));
    noLog.Adopt(new FilteringLogState(nullptr, true));

    // This state has a log, but its filter says no, so the message is not written.
    LogState::LogScriptMessage(filtered.GetPtr(), "Failed loading SWF \"%s\": ActionScript version mismatch",
                               "a");
    EXPECT_EQ(own->Count(), 0u);
    LogState::LogScriptMessage(open.GetPtr(), "Failed loading SWF \"%s\": ActionScript version mismatch",
                               "a");
    EXPECT_TRUE(own->Has(0x24000, "Failed loading SWF \"a\": ActionScript version mismatch"));
    LogState::LogScriptMessage(noLog.GetPtr(), "dropped %d", 1); // no log, no global log
    Log::SetGlobalLog(global.GetPtr());
    LogState::LogScriptMessage(noLog.GetPtr(), "global %d", 2);
    // Without a carrier the message is dropped even though a global log is set, unlike a carrier
    // that merely has no log. The count of 1 below proves it.
    LogState::LogScriptMessage(nullptr, "no carrier");
    Log::SetGlobalLog(nullptr);
    EXPECT_EQ(global->Count(), 1u);
    EXPECT_TRUE(global->Has(0x24000, "global 2"));
}

class NoFontProvider final : public FontProvider
{
public:
    // The test needs a provider object to store and find again; no font is ever asked of it.
    Render::Font* CreateFont(const char*, uint32_t) override { return nullptr; }
};

TEST_F(StatesTest, TypedGettersAnswerTheirTypes)
{
    Ptr<StateBagImpl> bag;
    bag.Adopt(new StateBagImpl());
    Ptr<State> states[6];
    states[0].Adopt(new FileOpener());
    states[1].Adopt(new ZlibSupport());
    states[2].Adopt(new TaskManager());
    states[3].Adopt(new AudioState());
    states[4].Adopt(new ImageCreator());
    states[5].Adopt(new NoFontProvider());
    // Each state is stored under the type it reports itself, so the getters below also check that
    // this type is the one they ask for.
    for (const Ptr<State>& s : states)
        bag->SetState(s->GetStateType(), s.GetPtr());
    // The casts bring both sides to the common base, so the comparison is about the same object
    // and not about its class.
    EXPECT_EQ(static_cast<State*>(bag->GetFileOpener().GetPtr()), states[0].GetPtr());
    EXPECT_EQ(static_cast<State*>(bag->GetZlibSupport().GetPtr()), states[1].GetPtr());
    EXPECT_EQ(static_cast<State*>(bag->GetTaskManager().GetPtr()), states[2].GetPtr());
    EXPECT_EQ(static_cast<State*>(bag->GetAudio().GetPtr()), states[3].GetPtr());
    EXPECT_EQ(static_cast<State*>(bag->GetImageCreator().GetPtr()), states[4].GetPtr());
    EXPECT_EQ(static_cast<State*>(bag->GetFontProvider().GetPtr()), states[5].GetPtr());
    // Nothing of these two types was stored and the bag has no parent, so the getters give null.
    EXPECT_FALSE(bag->GetVideo());
    EXPECT_FALSE(bag->GetAS3Support());
    for (const Ptr<State>& s : states)
        EXPECT_EQ(s->GetRefCount(), 2);
}

} // namespace
