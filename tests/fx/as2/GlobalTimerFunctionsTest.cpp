// The global timer and IME functions over a real movie: timer ids and intervals, clearing either
// kind by id, the IME command and input language passed to a recording IME state, the candidate-list
// style to and from the movie's record, and what each does without a target or without a state.
#include "fx/as2/GlobalTimerFunctions.h"
#include "fx/as2/GlobalFunctions.h"
#include "fx/as2/ScriptIntervalTimer.h"
#include "fx/core/DisplayObjContainer.h"
#include "fx/core/MovieImpl.h"
#include "fx/media/IMEState.h"
#include "tests/fx/as2/NativeMovieFixture.h"
#include "tests/fx/media/IdleIMEState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace LsTest::AS2
{
namespace
{

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// An IME state that keeps what it is sent and answers with a language of its own, so tests can
// tell whether a call reached it.
class RecordingIME final : public LsTest::IdleIMEState
{
public:
    // The bound movie is what the style getter goes by; a state left unbound makes it give
    // undefined.
    void Bind(MovieImpl* movie) { BoundMovie = movie; }
    // Both texts are copied, so the checks do not depend on how long the caller's strings live.
    // Neither may be null, since a std::string is built from each.
    void OnCommand(Movie* movie, const char* command, const char* value) override
    {
        Commands.push_back({movie, command, value});
    }
    // Differs from the "UNKNOWN" of the base state, which is also the answer without any state.
    std::string GetInputLanguage() const override { return "JAPANESE"; }

    struct Command
    {
        Movie* Target;
        std::string Name, Value;
    };
    std::vector<Command> Commands;
};

class GlobalTimerFunctionsTest : public NativeMovieFixture
{
protected:
    // The test's own reference to the state goes before the movie is taken down.
    void TearDown() override
    {
        Ime.Clear();
        NativeMovieFixture::TearDown();
    }
    // An IME state in the movie's bag; bound to the movie unless asked not to.
    void Install(bool bind = true)
    {
        // Adopt takes over the reference from new, and the test keeps it so that it can read
        // Commands after the calls.
        Ime.Adopt(new RecordingIME);
        if (bind) Ime->Bind(Rig->Movie);
        Rig->Movie->SetState(State_IMEManager, Ime.GetPtr());
    }
    // Calls the routine directly, without a lookup by name and with a null This, so the target
    // comes from the fixture's environment.
    Value Call(NativeRoutine routine, const std::vector<Value>& args = {})
    {
        return Harness->CallRoutine(routine, nullptr, args);
    }
    Value Str(const char* text) { return Value(Rig->Str(text)); }
    std::string Text(const Value& v) { return v.ToString(Env).ToCStr(); }
    // Searches the movie's own list, whose slots may be null, and gives null for an unknown id.
    // The cast is unchecked: it holds because the timers in these tests come from setInterval and
    // setTimeout.
    ScriptIntervalTimer* TimerOf(int32_t id)
    {
        for (const Ptr<IntervalTimer>& t : Rig->Movie->IntervalTimers)
            if (t && t->GetId() == id) return static_cast<ScriptIntervalTimer*>(t.GetPtr());
        return nullptr;
    }
    // A new function that does nothing. After the Release the returned Value is its only owner, so
    // it lives on only if the timer keeps it.
    Value Fn()
    {
        Value v;
        auto* f = new TestFunction(&Rig->Gc, [](CallRecord&) {});
        v.SetObject(f);
        f->Release();
        return v;
    }
    // A plain object with the number members given.
    Value StyleObject(const std::vector<std::pair<const char*, Value>>& members)
    {
        auto* o = new Object(&Rig->Gc);
        // Linked by hand to the Object prototype, so that it behaves like an object a script would
        // make.
        o->SetPrototype(Env->GetNameContext(), Env->GetGlobals()->GetPrototype(Builtin_Object));
        for (const auto& [name, value] : members)
            o->SetMember(Env, Rig->Str(name), value, 0);
        Value v;
        v.SetObject(o);
        o->Release();
        return v;
    }
    // Returns a copy, so a later call does not change a record already read. Without a stored
    // style its SetMask is 0.
    MovieImpl::ImeStyleRecord StoredStyle()
    {
        MovieImpl::ImeStyleRecord record;
        Rig->Movie->GetImeCandidateListStyle(&record);
        return record;
    }

    // Null until Install is called; tests of the case without a state leave it so.
    Ptr<RecordingIME> Ime;
};

TEST_F(GlobalTimerFunctionsTest, TimersGetIdsFromOneAsNumbersAndMillisecondsTruncatedBeforeScaling)
{
    // 2.9 is cut to 2 milliseconds and then multiplied by 1000, giving 2000. Scaling before the
    // cut would give 2900.
    const Value interval = Call(SetIntervalRoutine, {Fn(), Value(2.9)});
    const Value timeout = Call(SetTimeoutRoutine, {Fn(), Value(100.0)});
    // Ids are whole but come back as Number and not as Integer, the kind that GetNumber below
    // relies on.
    ASSERT_EQ(interval.GetKind(), ValueKind::Number);
    ASSERT_EQ(timeout.GetKind(), ValueKind::Number);
    EXPECT_EQ(interval.GetNumber(), 1.0);
    EXPECT_EQ(timeout.GetNumber(), 2.0);
    // Both lookups have to succeed before the timers are read through the pointers.
    ASSERT_NE(TimerOf(1), nullptr);
    ASSERT_NE(TimerOf(2), nullptr);
    EXPECT_EQ(TimerOf(1)->GetInterval(), 2000u);
    EXPECT_FALSE(TimerOf(1)->IsOneShot());
    EXPECT_EQ(TimerOf(2)->GetInterval(), 100000u);
    EXPECT_TRUE(TimerOf(2)->IsOneShot());
    // A cleared id is not given out again.
    Call(ClearIntervalRoutine, {Value(2.0)});
    // Id 2 is free by now, yet the next timer gets 3, so a script that still holds an old id
    // cannot clear a newer timer with it.
    EXPECT_EQ(Call(SetIntervalRoutine, {Fn(), Value(1.0)}).GetNumber(), 3.0);
}

TEST_F(GlobalTimerFunctionsTest, ClearingTakesEitherKindByTruncatedIdAndIgnoresTheRest)
{
    // 1 and 3 are intervals, 2 a timeout.
    Call(SetIntervalRoutine, {Fn(), Value(10.0)});
    Call(SetTimeoutRoutine, {Fn(), Value(10.0)});
    Call(SetIntervalRoutine, {Fn(), Value(10.0)});
    // The rows share the three timers and run in order, so each Active list carries the effect of
    // the rows before it. The first five clear nothing; then 1 goes through clearTimeout, the text
    // "2" is read as a number, and 3.99 is cut to 3. Moving a row means working out the lists
    // again.
    const struct Case
    {
        const char* Name;
        NativeRoutine Routine;
        std::vector<Value> Args;
        std::vector<bool> Active; // of ids 1 to 3 afterwards
    } cases[] = {
        {"no argument", ClearIntervalRoutine, {}, {true, true, true}},
        {"NaN", ClearIntervalRoutine, {Value(NaN)}, {true, true, true}},
        {"a text that is no number", ClearTimeoutRoutine, {Str("abc")}, {true, true, true}},
        {"an unknown id", ClearIntervalRoutine, {Value(99.0)}, {true, true, true}},
        {"infinity", ClearIntervalRoutine, {Value(Inf)}, {true, true, true}},
        {"clearTimeout on an interval", ClearTimeoutRoutine, {Value(1.0)}, {false, true, true}},
        {"clearInterval on a timeout", ClearIntervalRoutine, {Str("2")}, {false, false, true}},
        {"truncated toward zero", ClearIntervalRoutine, {Value(3.99)}, {false, false, false}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Call(c.Routine, c.Args).GetKind(), ValueKind::Undefined);
        // A cleared timer stays in the movie's list, only inactive, as no advance runs here; that
        // is why TimerOf still finds it.
        for (int32_t id = 1; id <= 3; ++id)
            EXPECT_EQ(TimerOf(id)->IsActive(), c.Active[size_t(id - 1)]) << "id " << id;
    }
}

TEST_F(GlobalTimerFunctionsTest, WithoutATargetNothingHappensAndTheLanguageIsUnknown)
{
    // With a state in place, the missing target is the only reason left for the calls below to do
    // nothing.
    Install();
    // An environment of the same movie and globals with no target character.
    TestEnvironment untargeted(Env->GetGlobals(), 8, Rig->TheLog.GetPtr());
    // The movie stays reachable through the environment, so a routine that asked for the movie and
    // not for the target would be caught.
    untargeted.SetMovie(Rig->Movie);
    NativeHarness harness(&untargeted, Rig->TheLog.GetPtr());
    const Value style = StyleObject({{"textColor", Value(255.0)}});
    // Goes through the harness without a target, while Call, used at the end, goes through the
    // fixture's own.
    const auto call = [&](NativeRoutine routine, const std::vector<Value>& args)
    { return harness.CallRoutine(routine, nullptr, args); };

    EXPECT_TRUE(call(SetIntervalRoutine, {Fn(), Value(10.0)}).IsUndefined());
    EXPECT_TRUE(call(SetTimeoutRoutine, {Fn(), Value(10.0)}).IsUndefined());
    // An undefined result alone would not show that no timer was made, so the list is checked as
    // well.
    EXPECT_EQ(Rig->Movie->IntervalTimers.GetSize(), 0u);
    EXPECT_TRUE(call(ImeCommandRoutine, {Str("a"), Str("b")}).IsUndefined());
    EXPECT_TRUE(Ime->Commands.empty());
    call(SetIMECandidateListStyleRoutine, {style});
    EXPECT_EQ(StoredStyle().SetMask, 0u);
    EXPECT_TRUE(call(GetIMECandidateListStyleRoutine, {}).IsUndefined());
    // The installed state would say "JAPANESE", so this shows that it was not asked.
    EXPECT_EQ(Text(call(GetInputLanguageRoutine, {})), "UNKNOWN");

    // The same calls with a target reach the movie.
    Call(SetIMECandidateListStyleRoutine, {style});
    // The same style object is stored this time; 0x001 is the bit for textColor.
    EXPECT_EQ(StoredStyle().SetMask, 0x001u);
    EXPECT_EQ(Text(Call(GetInputLanguageRoutine)), "JAPANESE");
}

TEST_F(GlobalTimerFunctionsTest, WithoutAnIMEStateTheIMEFunctionsDoNothing)
{
    const Value style = StyleObject({{"textColor", Value(255.0)}});
    Call(SetIMECandidateListStyleRoutine, {style});
    // The target and the style are in order here, so only the missing state keeps the style from
    // being stored.
    EXPECT_EQ(StoredStyle().SetMask, 0u);
    EXPECT_TRUE(Call(GetIMECandidateListStyleRoutine).IsUndefined());
    EXPECT_TRUE(Call(ImeCommandRoutine, {Str("a"), Str("b")}).IsUndefined());
    const Value language = Call(GetInputLanguageRoutine);
    // The language function answers with a text even without a state, where the style getter gives
    // undefined.
    EXPECT_EQ(language.GetKind(), ValueKind::String);
    EXPECT_EQ(Text(language), "UNKNOWN");

    // A state bound to no movie has no style to give.
    Install(false);
    // The state is in the movie's bag this time, so undefined comes from the missing binding.
    EXPECT_TRUE(Call(GetIMECandidateListStyleRoutine).IsUndefined());
    // The base state's language.
    LsTest::IdleIMEState idle;
    EXPECT_EQ(idle.GetInputLanguage(), "UNKNOWN");
}

TEST_F(GlobalTimerFunctionsTest, ImeCommandConvertsTheValueFirstAndPassesBothTexts)
{
    Install();
    // Filled by the toString functions as they run, so it shows the order in which the arguments
    // are converted.
    std::vector<std::string> order;
    // Builds an object whose toString notes its name and then returns it. The name is kept as a
    // bare pointer, which holds for the literals passed here.
    const auto converting = [&](const char* name)
    {
        auto* o = new Object(&Rig->Gc);
        auto* f = new TestFunction(&Rig->Gc,
                                   [&order, name, this](CallRecord& call)
                                   {
                                       order.push_back(name);
                                       call.pResult->SetString(Rig->Str(name));
                                   });
        // The function is handed to the Value before its first reference is dropped, and the
        // object below goes the same way, so neither is destroyed in between.
        Value fv;
        fv.SetObject(f);
        f->Release();
        o->SetMember(Env, Rig->Str("toString"), fv, 0);
        Value v;
        v.SetObject(o);
        o->Release();
        return v;
    };
    Call(ImeCommandRoutine, {converting("command"), converting("value")});
    // The value is converted before the command although it is the second argument, which a script
    // can notice when its toString has side effects.
    EXPECT_EQ(order, (std::vector<std::string>{"value", "command"}));
    Call(ImeCommandRoutine, {Str("SetIMEName"), Value(3.5)});
    // One argument is too few.
    Call(ImeCommandRoutine, {Str("alone")});
    // Two entries for three calls: the call with a single argument sent nothing. The check stops
    // the test because both entries are read next.
    ASSERT_EQ(Ime->Commands.size(), 2u);
    EXPECT_EQ(Ime->Commands[0].Target, Rig->Movie);
    EXPECT_EQ(Ime->Commands[0].Name, "command");
    EXPECT_EQ(Ime->Commands[0].Value, "value");
    EXPECT_EQ(Ime->Commands[1].Name, "SetIMEName");
    EXPECT_EQ(Ime->Commands[1].Value, "3.5");
}

TEST_F(GlobalTimerFunctionsTest, StyleMembersAreStoredWhenFiniteAsTheLow32BitsOfTheirTruncation)
{
    Install();
    // -12.9 is cut to -12 and stored as its 32-bit pattern, 0xFFFFFFF4; 4294967296 + 5 keeps only
    // its low 32 bits, 5; the text "0x10" is read as 16. A mask bit does not tell the slot:
    // fontSize has bit 6 but slot 8, and readingWindowTextColor has bit 7 but slot 6.
    const struct Case
    {
        const char* Name;
        std::vector<std::pair<const char*, Value>> Members;
        uint16_t Mask;
        unsigned Slot; // the record's field of the first member
        uint32_t Stored;
    } cases[] = {
        {"textColor red", {{"textColor", Value(16711680.0)}}, 0x001, 0, 16711680u},
        {"NaN left out", {{"textColor", Value(NaN)}}, 0, 0, 0},
        {"infinity left out", {{"textColor", Value(-Inf)}}, 0, 0, 0},
        {"a text converted", {{"backgroundColor", Str("0x10")}}, 0x002, 1, 16},
        {"truncated toward zero", {{"fontSize", Value(-12.9)}}, 0x040, 8, uint32_t(-12)},
        {"all 32 bits", {{"readingWindowTextColor", Value(4294967295.0)}}, 0x080, 6, 0xFFFFFFFFu},
        {"bits above 32 dropped", {{"readingWindowFontSize", Value(4294967296.0 + 5)}}, 0x200, 9, 5},
        {"an Integer", {{"selectedIndexBackgroundColor", Value(int32_t(-1))}}, 0x020, 5, 0xFFFFFFFFu},
        // No member at all still replaces the stored style.
        {"empty", {}, 0, 0, 0},
        {"unknown names ignored", {{"color", Value(1.0)}}, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Stores a style first, so that each row shows a replacement and not an addition. For the
        // empty row, mask 0 and a 0 in slot 0 prove that the 7 is gone.
        Call(SetIMECandidateListStyleRoutine, {StyleObject({{"textColor", Value(7.0)}})});
        EXPECT_TRUE(Call(SetIMECandidateListStyleRoutine, {StyleObject(c.Members)}).IsUndefined());
        const MovieImpl::ImeStyleRecord record = StoredStyle();
        EXPECT_EQ(record.SetMask, c.Mask);
        // For a member that was left out this expects 0, so a skipped value leaves nothing behind
        // in its slot.
        EXPECT_EQ(record.Values[c.Slot], c.Stored);
    }
    // Not an object: nothing is stored.
    Call(SetIMECandidateListStyleRoutine, {StyleObject({{"textColor", Value(7.0)}})});
    // The style stored just before has to outlast each of these calls, unlike with an empty
    // object, which replaces it.
    for (const Value& notObject : {Value(5.0), Str("textColor"), Value::MakeNull(), Value()})
    {
        Call(SetIMECandidateListStyleRoutine, {notObject});
        EXPECT_EQ(StoredStyle().SetMask, 0x001);
    }
    Call(SetIMECandidateListStyleRoutine, {});
    EXPECT_EQ(StoredStyle().SetMask, 0x001);
}

TEST_F(GlobalTimerFunctionsTest, InheritedStyleMembersCount)
{
    Install();
    const Value base = StyleObject({{"fontSize", Value(14.0)}});
    const Value style = StyleObject({{"textColor", Value(1.0)}});
    // Puts base in the place of the Object prototype, so fontSize can be found only through the
    // chain.
    style.GetObjectPtr()->SetPrototype(Env->GetNameContext(), base.GetObjectPtr());
    Call(SetIMECandidateListStyleRoutine, {style});
    // 0x001 for the style's own textColor and 0x040 for the inherited fontSize.
    EXPECT_EQ(StoredStyle().SetMask, 0x041);
    EXPECT_EQ(StoredStyle().Values[8], 14u);
}

TEST_F(GlobalTimerFunctionsTest, TheStyleComesBackWithColoursCutTo24BitsAndTheRestUnsigned)
{
    Install();
    // A movie without a style gives an object without members.
    const Value none = Call(GetIMECandidateListStyleRoutine);
    // Stops unless it is an object, since its pointer is used next. With a bound state but no
    // stored style the answer is an empty object, not undefined.
    ASSERT_EQ(none.GetKind(), ValueKind::Object);
    Member member;
    EXPECT_FALSE(none.GetObjectPtr()->FindMember(Env->GetNameContext(), Rig->Str("textColor"), &member));

    // Needs all 32 bits, so the top byte AB shows where a colour is cut: textColor comes back as
    // 0x123456. readingWindowTextColor is not cut and returns the whole number.
    const double high = double(0xAB123456u);
    Call(SetIMECandidateListStyleRoutine, {StyleObject({{"textColor", Value(high)},
                                                        {"selectedTextBackgroundColor", Value(-1.0)},
                                                        {"readingWindowTextColor", Value(high)},
                                                        {"fontSize", Value(-1.0)},
                                                        {"readingWindowBackgroundColor", Value(NaN)}})});
    const Value got = Call(GetIMECandidateListStyleRoutine);
    ASSERT_EQ(got.GetKind(), ValueKind::Object);
    Object* object = got.GetObjectPtr();
    // This text shows that the result can reach the toString of the Object prototype.
    EXPECT_EQ(Text(got), "[object Object]");
    // -1 is stored as 0xFFFFFFFF. As selectedTextBackgroundColor it is cut to 0xFFFFFF, as
    // fontSize it comes back as 4294967295 and not as -1. backgroundColor was never set and
    // readingWindowBackgroundColor was NaN, so both have to be absent.
    const struct
    {
        const char* Name;
        double Value; // NaN: absent
    } expected[] = {
        {"textColor", double(0x123456)},
        {"backgroundColor", NaN},
        {"selectedTextBackgroundColor", double(0xFFFFFF)},
        {"fontSize", 4294967295.0},
        {"readingWindowTextColor", high},
        {"readingWindowBackgroundColor", NaN},
    };
    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.Name);
        const bool present = object->FindMember(Env->GetNameContext(), Rig->Str(e.Name), &member);
        // Checks both ways, so a member that should be absent fails when it is there.
        EXPECT_EQ(present, !std::isnan(e.Value));
        if (!present) continue;
        EXPECT_EQ(member.GetKind(), ValueKind::Number);
        EXPECT_EQ(member.GetNumber(), e.Value);
        // No flags, so scripts can list, change and delete the members like those of an object of
        // their own.
        EXPECT_EQ(member.GetMemberFlags(), 0);
    }
}

// The global functions, these eight among them, with a movie, an IME state and clips, live and
// removed, over the awkward values and kinds of this; then an advance runs every timer the sweep
// made.
TEST_F(GlobalTimerFunctionsTest, SweepOverAwkwardValuesWithAMovieAndAnIMEState)
{
    // Without a state the IME functions would return early and the sweep would test little of
    // them.
    Install();
    auto* level0 = static_cast<DisplayObjContainer*>(Rig->Level0());
    DisplayObject* clipA = nullptr;
    for (uint32_t i = 0; i < level0->GetNumChildren(); ++i)
        if (DisplayObject* d = level0->GetDisplayObject(i); d && std::strcmp(d->GetName().ToCStr(), "a") == 0)
            clipA = d;
    ASSERT_NE(clipA, nullptr);
    // Refers to the clip by its character handle and not by a pointer, so the Value can outlast
    // the clip.
    const auto clipValue = [](DisplayObject* clip)
    {
        Value v;
        v.SetCharacterHandle(clip->GetCharacterHandle());
        return v;
    };
    const Value live = clipValue(Rig->Level0());
    // The handle and the script object below are taken while the clip is still on the stage; after
    // the removal clipA is not used again.
    const Value dead = clipValue(clipA);
    MemberInterface* deadObject = Rig->Root->Binding(clipA)->GetScriptObject();
    level0->RemoveDisplayObject(clipA->Depth, clipA->Id);
    Rig->Movie->FrameTime = 1.0f / 30.0f;
    // Runs one frame between the removal and the sweep, so that the calls meet a clip already gone
    // for a frame.
    Rig->Movie->Advance(1.0f / 30.0f, 0, false);

    const std::vector<NamedThis> kinds =
        Harness->SweepThisKinds(Rig->Root->Binding(Rig->Level0())->GetScriptObject(), deadObject);
    // The lower bounds here and below keep the test from passing when the sweep makes few calls or
    // the routines turn back before they reach the movie.
    EXPECT_GT(Harness->Sweep(GlobalFunctions, kinds, Harness->SweepValues(live, dead)), 10000u);
    EXPECT_FALSE(Ime->Commands.empty());
    EXPECT_GT(Rig->Movie->IntervalTimers.GetSize(), 100u);
    // One second at once, for the timers that the sweep left with odd callbacks and intervals. No
    // check follows: the test passes by getting through it.
    Rig->Movie->Advance(1.0f, 0, false);
}

} // namespace
} // namespace LsTest::AS2
