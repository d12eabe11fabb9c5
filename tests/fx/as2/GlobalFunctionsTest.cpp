// The global functions as scripts find them on "_global": the table and its hidden members, the
// number readers and tests, the escapes, trace (cuts, line ends, toString in full, a missing
// argument), ASSetPropFlags over its list kinds and versions, ASnative(800, 2), and ifFrameLoaded on
// the movie rig's clips.
#include "fx/as2/GlobalFunctions.h"
#include "tests/fx/as2/MovieRigFixture.h"
#include "tests/fx/as2/support/NativeHarness.h"
#include "tests/fx/as2/support/ScriptFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

namespace LsTest::AS2
{
namespace
{

// Keeps every message whole (trace lines may be longer than the recording log's buffer).
class WholeLog final : public Log
{
public:
    // Formats in two passes over the same arguments, the first for the length and the second for
    // the text, so a message of any length is kept without a fixed buffer.
    void LogMessageVarg(LogMessageId id, const char* fmt, va_list args) override
    {
        // The first vsnprintf uses up args, so the copy for the second pass has to be made before
        // it.
        va_list again;
        va_copy(again, args);
        // With no buffer and size 0 only the length comes back, without the closing zero. A format
        // error gives a negative number, which max() turns into an empty text.
        const int size = std::vsnprintf(nullptr, 0, fmt, args);
        std::string text(size_t(std::max(size, 0)), '\0');
        // The extra 1 is for the closing zero, which falls on the one the string already keeps
        // after its last character.
        std::vsnprintf(text.data(), text.size() + 1, fmt, again);
        va_end(again);
        Entries.push_back({id.GetId(), text});
    }
    // One entry per message, in the order logged. A test that checks a single call has to clear it
    // first.
    std::vector<RecordingLog::Entry> Entries;
};

class GlobalFunctionsTest : public ScriptFixture
{
protected:
    // The base goes first, since Globals and both environments are used right after it.
    void SetUp() override
    {
        ScriptFixture::SetUp();
        Global = Globals->GetGlobalObject();
        H6 = std::make_unique<NativeHarness>(Env6, TheLog);
        H7 = std::make_unique<NativeHarness>(Env7, TheLog);
    }
    // The harnesses work on the base's environments, so they go before the base is taken down.
    void TearDown() override
    {
        H6.reset();
        H7.reset();
        ScriptFixture::TearDown();
    }
    // A value's kind and its reading, as one text: "Integer 26", "Number NaN", "String AJ".
    std::string Describe(const Value& v)
    {
        // The kind is part of the text: a function that gives 26 as a Number fails a row that
        // expects "Integer 26".
        switch (v.GetKind())
        {
        case ValueKind::Undefined:
            return "undefined";
        case ValueKind::Integer:
            return "Integer " + std::to_string(v.GetInteger());
        case ValueKind::Number:
            return "Number " + Text(Env7, v);
        case ValueKind::Boolean:
            return v.GetBoolean() ? "true" : "false";
        case ValueKind::String:
            return "String " + Text(Env7, v);
        case ValueKind::Function:
            return "Function";
        // A kind without its own case, such as null or an object, still shows its enum number in
        // the failure message.
        default:
            return "kind " + std::to_string(int(v.GetKind()));
        }
    }
    // A missing member fails the test without stopping it, and the flags returned are then those
    // of a blank Member, so a second failure may follow from the first. Env7's name context is
    // used even for members set under SWF 5 or 6.
    uint8_t FlagsOf(MemberInterface* object, const char* name)
    {
        Member m;
        EXPECT_TRUE(object->FindMember(Env7->GetNameContext(), Str(name), &m)) << name;
        return m.GetMemberFlags();
    }

    Object* Global = nullptr;
    std::unique_ptr<NativeHarness> H6, H7;
};

TEST_F(GlobalFunctionsTest, TheTableIsInstalledOnGlobalHiddenAndInOrder)
{
    // Written out by hand in table order, so that a moved, renamed or swapped row of
    // GlobalFunctions shows up here.
    const char* const names[] = {"trace",
                                 "parseInt",
                                 "parseFloat",
                                 "ifFrameLoaded",
                                 "isNaN",
                                 "isFinite",
                                 "escape",
                                 "unescape",
                                 "escapeSpecialHTML",
                                 "unescapeSpecialHTML",
                                 "updateAfterEvent",
                                 "setInterval",
                                 "clearInterval",
                                 "setTimeout",
                                 "clearTimeout",
                                 "imecommand",
                                 "setIMECandidateListStyle",
                                 "getInputLanguage",
                                 "getIMECandidateListStyle",
                                 "ASSetPropFlags",
                                 "ASnative"};
    // A function added to the table or taken from it stops the build until this list follows. It
    // also lets the loop index both arrays with the same i.
    static_assert(std::size(names) == GlobalFunctionCount);
    for (unsigned i = 0; i < GlobalFunctionCount; ++i)
    {
        SCOPED_TRACE(names[i]);
        EXPECT_STREQ(GlobalFunctions[i].Name, names[i]);
        Member m;
        ASSERT_TRUE(Global->FindMember(Env7->GetNameContext(), Str(names[i]), &m));
        // Has to stop the test on failure, because the cast below is unchecked and relies on the
        // member being a function.
        ASSERT_EQ(m.GetKind(), ValueKind::Function);
        // Compared for equality and not as a bit test: the members are hidden, but carry neither
        // Flag_DontDelete nor Flag_ReadOnly.
        EXPECT_EQ(m.GetMemberFlags(), Member::Flag_DontEnum);
        auto* native = static_cast<NativeFunction*>(m.GetFunctionBinding().GetFunction());
        // Ties the name to the routine of its own row; a function installed under a neighbour's
        // name would pass the checks above.
        EXPECT_EQ(native->GetRoutine(), GlobalFunctions[i].Routine);
    }
    // A row with a null name follows the counted ones, so the table can also be walked without
    // knowing its count.
    EXPECT_EQ(GlobalFunctions[GlobalFunctionCount].Name, nullptr);

    // Enumeration of "_global" sees none of them.
    struct Names final : MemberVisitor
    {
        void Visit(const ASString& name, const Value&, uint8_t) override { Seen.push_back(name.ToCStr()); }
        std::vector<std::string> Seen;
    } visitor;
    Global->VisitMembers(Env7->GetNameContext(), &visitor, 0, nullptr);
    // The check goes one way only: other members of the global object may be seen, but none whose
    // name is in the table.
    for (const std::string& seen : visitor.Seen)
        EXPECT_EQ(std::find(std::begin(names), std::end(names), seen), std::end(names)) << seen;
}

TEST_F(GlobalFunctionsTest, NumberReadersAndTests)
{
    // Without a base the prefix decides: "0x1A" is 1 * 16 + 10 = 26 and "012" is 8 + 2 = 10. With
    // base 36, "zz" is 35 * 36 + 35 = 1295. Bases 1 and 37 lie outside 2 to 36 and give NaN.
    // Reading stops at the first character that does not fit, as in "-42px", and results beyond 32
    // bits stay at the nearest int32 limit. No digits at all give NaN, except in base 8, where
    // they give 0. A call without arguments gives undefined from the two parsers, but a boolean
    // from the two tests.
    const struct
    {
        const char* Function;
        std::vector<Value> Args;
        const char* Expected;
    } cases[] = {
        {"parseInt", {H7->Arg("0x1A")}, "Integer 26"},
        {"parseInt", {H7->Arg("012")}, "Integer 10"},
        {"parseInt", {H7->Arg("09")}, "Integer 0"}, // base 8 without a digit still answers
        {"parseInt", {H7->Arg("0")}, "Integer 0"},
        {"parseInt", {H7->Arg("-012")}, "Integer -12"}, // a sign first keeps base 10
        {"parseInt", {H7->Arg("abc"), Value(8.0)}, "Integer 0"},
        {"parseInt", {H7->Arg("abc"), Value(10.0)}, "Number NaN"},
        {"parseInt", {H7->Arg("abc")}, "Number NaN"},
        {"parseInt", {H7->Arg("ff"), Value(16.0)}, "Integer 255"},
        {"parseInt", {H7->Arg("0xff"), Value(16.0)}, "Integer 255"},
        {"parseInt", {H7->Arg("11"), Value(1.0)}, "Number NaN"},
        {"parseInt", {H7->Arg("11"), Value(37.0)}, "Number NaN"},
        {"parseInt", {H7->Arg("zz"), Value(36.0)}, "Integer 1295"},
        {"parseInt", {H7->Arg("  -42px")}, "Integer -42"},
        {"parseInt", {H7->Arg("99999999999")}, "Integer 2147483647"},
        {"parseInt", {H7->Arg("-99999999999")}, "Integer -2147483648"},
        {"parseInt", {H7->Arg("")}, "Number NaN"},
        {"parseInt", {}, "undefined"},
        {"parseFloat", {H7->Arg("3.5e2x")}, "Number 350"},
        {"parseFloat", {H7->Arg(" -.5")}, "Number -0.5"},
        {"parseFloat", {H7->Arg("x")}, "Number NaN"},
        {"parseFloat", {H7->Arg("")}, "Number NaN"},
        {"parseFloat", {}, "undefined"},
        {"isNaN", {}, "true"},
        {"isNaN", {H7->Arg("abc")}, "true"},
        {"isNaN", {H7->Arg("12")}, "false"},
        {"isNaN", {Value()}, "true"},
        {"isFinite", {}, "false"},
        {"isFinite", {Value(HUGE_VAL)}, "false"},
        {"isFinite", {Value(std::nan(""))}, "false"},
        {"isFinite", {Value(1e300)}, "true"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.Function << " with " << c.Args.size() << " arguments, expecting " << c.Expected);
        // Each function is called by its name on the global object, the way a script finds it, and
        // not through its routine.
        EXPECT_EQ(Describe(H7->CallMethodWith(Global, c.Function, c.Args)), c.Expected);
    }
    // undefined reads as 0 up to SWF 6.
    EXPECT_EQ(Describe(H6->CallMethod(Global, "isNaN", Value())), "false");
}

TEST_F(GlobalFunctionsTest, EscapesTakeExactlyOneText)
{
    // escape works on UTF-8 bytes, so the one letter C3 BC becomes "%C3%BC". A space becomes "%20"
    // and not "+", which is why unescape leaves "+" alone. In "%41%4a" the codes 0x41 and 0x4A
    // give "AJ", with hex digits of either case. The HTML reader makes one pass: "&amp;amp;"
    // becomes "&amp;" and is not read again, while "&copy;" is no name it knows and stays. A
    // second argument gives undefined, even when it is itself undefined.
    const struct
    {
        const char* Function;
        std::vector<Value> Args;
        const char* Expected;
    } cases[] = {
        {"escape", {H7->Arg("a b+\xC3\xBC")}, "String a%20b%2B%C3%BC"},
        {"escape", {H7->Arg("a"), H7->Arg("b")}, "undefined"},
        {"escape", {}, "undefined"},
        {"unescape", {H7->Arg("%41%4a")}, "String AJ"},
        {"unescape", {H7->Arg("+")}, "String +"},
        {"unescape", {H7->Arg("x%4")}, "String x"}, // a cut escape ends the text
        {"unescape", {H7->Arg("%")}, "String "},
        {"escapeSpecialHTML", {H7->Arg("a<b>&c")}, "String a&lt;b&gt;&amp;c"},
        {"escapeSpecialHTML", {H7->Arg("\"'\xC3\xBC")}, "String &quot;&apos;\xC3\xBC"},
        {"unescapeSpecialHTML", {H7->Arg("&lt;p&gt; &amp;amp; &copy;")}, "String <p> &amp; &copy;"},
        {"unescapeSpecialHTML", {H7->Arg("&")}, "String &"},
        {"unescapeSpecialHTML", {H7->Arg("a"), Value()}, "undefined"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Function << ", expecting " << c.Expected);
        EXPECT_EQ(Describe(H7->CallMethodWith(Global, c.Function, c.Args)), c.Expected);
    }
}

TEST_F(GlobalFunctionsTest, TraceCutsLongTextsAndTurnsCarriageReturnsIntoLineFeeds)
{
    // Declared before the environment that logs to it, so that it is destroyed after it. The
    // harness below gets no log, so the entries come through the environment.
    WholeLog log;
    TestEnvironment env(Globals, 7, &log);
    NativeHarness h(&env, nullptr);
    // The lengths lie on both sides of the limit: 1999 characters are the longest text logged
    // whole, and with 2000 the last one already gives way to the truncation mark.
    const std::string long2500(2500, 'x');
    const std::string exact1999(1999, 'y');
    const std::string exact2000(2000, 'z');
    // A toString result is logged whole, its carriage returns kept.
    Value printable = NewObject();
    // The function reads long2500 by reference, which holds because the object is called only
    // while this test runs.
    printable.GetObjectPtr()->SetMemberDirect(
        env.GetNameContext(), Str("toString"),
        Fn([&](CallRecord& call) { call.pResult->SetString(Str((long2500 + "\r").c_str())); }), 0);
    // Each message ends in one line feed that trace adds itself. The 2500 characters from
    // toString, their "\r" and that line feed make 2502, so neither the cut nor the change of "\r"
    // to "\n" touches such a result, though both apply to a text passed directly.
    const struct
    {
        Value Arg;
        std::string Expected;
    } cases[] = {
        {h.Arg(long2500), std::string(1999, 'x') + " ...<truncated>\n"},
        {h.Arg(exact1999), exact1999 + "\n"},
        {h.Arg(exact2000), std::string(1999, 'z') + " ...<truncated>\n"},
        {h.Arg("a\rb"), "a\nb\n"},
        {Value(2.5), "2.5\n"},
        {printable, long2500 + "\r\n"},
    };
    for (const auto& c : cases)
    {
        // The expected text can run past 2500 characters, so only its start goes into the failure
        // message.
        SCOPED_TRACE(c.Expected.substr(0, 20));
        log.Entries.clear();
        EXPECT_TRUE(h.CallMethod(Global, "trace", c.Arg).IsUndefined());
        // Stops here when nothing was logged, since entry 0 is read next. It also shows that a
        // long text is not split over several messages.
        ASSERT_EQ(log.Entries.size(), 1u);
        EXPECT_EQ(log.Entries[0].Id, 0x4000u);
        EXPECT_EQ(log.Entries[0].Text, c.Expected);
    }
}

TEST_F(GlobalFunctionsTest, ArgumentsPastTheCountReadAsUndefined)
{
    // What the caller keeps below the arguments is not theirs: a text under trace(), and under
    // ASSetPropFlags(o) a null list and set 7 that would hide every member.
    Object* o = nullptr;
    Value held = NewObject(&o);
    o->SetMemberDirect(Env7->GetNameContext(), Str("a"), Value(1.0), 0);
    // Lies directly below the place of the call's arguments. A trace that read its first argument
    // without looking at the count would log this text.
    Env7->Push(H7->Arg("left over"));
    H7->CallMethod(Global, "trace");
    EXPECT_EQ(H7->Lines(), std::vector<std::string>{"undefined\n"});
    // The call takes off only its own arguments; what the test pushed is for the test to drop.
    Env7->Drop(1);

    // Arguments are stacked last to first, with the first on top. Once the object is pushed above
    // these two, null sits where the list would be and 7 where the flags would be.
    Env7->Push(Value(7.0));
    Env7->Push(Value::MakeNull());
    H7->CallMethod(Global, "ASSetPropFlags", held);
    // Had the two values below been read, the null list with set 7 would have left 7 here.
    EXPECT_EQ(FlagsOf(o, "a"), 0);
    Env7->Drop(2);
}

TEST_F(GlobalFunctionsTest, SetPropFlagsChangesTheListedOwnMembers)
{
    // The cases mix these names with plain numbers: DontEnum is 1, DontDelete 2 and ReadOnly 4, so
    // Fixed is 3 and ReadOnlyHidden is 5.
    enum Start : uint8_t
    {
        None = 0,
        Hidden = Member::Flag_DontEnum,
        Fixed = Member::Flag_DontEnum | Member::Flag_DontDelete,
        ReadOnlyHidden = Member::Flag_ReadOnly | Member::Flag_DontEnum,
    };
    // One call and its effect: StartA to StartC are the flags of members a, b and c before it, A
    // to C those expected after it.
    struct Case
    {
        const char* Name;
        uint8_t Version;
        // A function and not a value, so that the list is made when its case runs.
        std::function<Value()> List;
        std::vector<Value> Flags; // set, then clear when present
        uint8_t StartA, StartB, StartC;
        uint8_t A, B, C;
    };
    const auto text = [this](const char* t) { return [this, t] { return H7->Arg(t); }; };
    // The names are captured by value, since the inner function runs long after this call has
    // returned.
    const auto array = [this](std::vector<const char*> names)
    {
        return [this, names]
        {
            ArrayObject* a = Env7->CreateArray();
            for (const char* n : names)
                EXPECT_TRUE(a->PushBack(H7->Arg(n)));
            // Leaves a hole after the names, which the routine has to pass over without touching a
            // member.
            EXPECT_TRUE(a->PushBackAbsent());
            Value v;
            v.SetObject(a);
            // The Value holds its own reference by now, so the one from CreateArray is given up;
            // releasing before SetObject could destroy the array.
            a->Release();
            return v;
        };
    };
    // The new flags are the old ones without the clear bits, then with the set bits, both cut to
    // the lowest three bits. So 5 with set 0 and clear 4 gives 1, and 0x17 with clear 255 gives
    // 0x10. With three arguments SWF 5 clears all three bits first, so 3 with set 4 gives 4, while
    // from SWF 6 nothing is cleared and 3 becomes 7.
    const Case cases[] = {
        {"null hides every own member", 7, [] { return Value::MakeNull(); }, {Value(1.0)}, 0, 0, 0, 1, 1, 1},
        {"a text names members", 7, text("a,b"), {Value(4.0)}, 0, 0, 0, 4, 4, 0},
        {"an Array names members, holes skipped",
         7,
         array({"a"}),
         {Value(0.0), Value(4.0)},
         ReadOnlyHidden,
         0,
         0,
         Hidden,
         0,
         0},
        {"SWF 5 with three arguments clears the three bits",
         5,
         text("a"),
         {Value(4.0)},
         Fixed,
         0,
         0,
         4,
         0,
         0},
        {"SWF 6 with three arguments only adds", 6, text("a"), {Value(4.0)}, Fixed, 0, 0, 7, 0, 0},
        {"bits above the three stay",
         7,
         text("a,c"),
         {Value(0.0), Value(255.0)},
         0x11,
         0,
         0x17,
         0x10,
         0,
         0x10},
        {"set is masked", 7, text("b"), {Value(-1.0)}, 0, 0, 0, 0, 7, 0},
        {"unknown and empty names are skipped", 7, text(",x,,c"), {Value(2.0)}, 0, 0, 0, 0, 0, 2},
        {"a String object is split",
         7,
         [this]
         {
             Value s = H7->Arg("b,c");
             return Env7->PrimitiveToObject(s);
         },
         {Value(1.0)},
         0,
         0,
         0,
         0,
         1,
         1},
        {"a number changes nothing", 7, [] { return Value(5.0); }, {Value(7.0)}, 0, 0, 0, 0, 0, 0},
        {"undefined changes nothing", 7, [] { return Value(); }, {Value(7.0)}, 0, 0, 0, 0, 0, 0},
        {"a plain object changes nothing", 7, [this] { return NewObject(); }, {Value(7.0)}, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // A new environment for each case, because the version decides what a missing clear
        // argument means.
        TestEnvironment env(Globals, c.Version, TheLog);
        NativeHarness h(&env, TheLog);
        Object* o = nullptr;
        Value target = NewObject(&o);
        // An inherited member of a listed name stays as it is.
        Object* proto = nullptr;
        Value protoHeld = NewObject(&proto);
        // The prototype has a "b" of its own with no flags, so a change that went up the chain
        // would show in the last check of the loop.
        proto->SetMemberDirect(env.GetNameContext(), Str("b"), Value(0.0), 0);
        o->SetPrototype(env.GetNameContext(), proto);
        const NameContext names = env.GetNameContext();
        o->SetMemberDirect(names, Str("a"), Value(1.0), c.StartA);
        o->SetMemberDirect(names, Str("b"), Value(2.0), c.StartB);
        o->SetMemberDirect(names, Str("c"), Value(3.0), c.StartC);
        std::vector<Value> args = {target, c.List()};
        // One flag value makes a call of three arguments, two make one of four.
        args.insert(args.end(), c.Flags.begin(), c.Flags.end());
        EXPECT_TRUE(h.CallMethodWith(Global, "ASSetPropFlags", args).IsUndefined());
        EXPECT_EQ(FlagsOf(o, "a"), c.A);
        EXPECT_EQ(FlagsOf(o, "b"), c.B);
        EXPECT_EQ(FlagsOf(o, "c"), c.C);
        EXPECT_EQ(FlagsOf(proto, "b"), 0);
    }
}

TEST_F(GlobalFunctionsTest, NativeLookupGivesOnlyTheMouseButtonTest)
{
    const Value f = H7->CallMethod(Global, "ASnative", 800, 2);
    ASSERT_TRUE(f.IsFunction());
    // A native function carries no local frame with it, unlike one that a script defines inside
    // another.
    EXPECT_EQ(f.GetFunctionBinding().GetLocalFrame(), nullptr);
    // True needs every bit of the mask to be pressed, not just one: 1 & 3 is 1 and not 3, so the
    // answer is false, while 3 & 3 is 3 and gives true.
    const struct
    {
        uint32_t Buttons;
        double Mask;
        bool Down;
    } presses[] = {{1, 1, true}, {0, 1, false}, {1, 3, false}, {3, 3, true}, {2, 1, false}};
    for (const auto& p : presses)
    {
        SCOPED_TRACE(testing::Message() << p.Buttons << " & " << p.Mask);
        // The function reads the buttons from the environment at each call, so one lookup serves
        // all rows.
        Env7->Buttons = p.Buttons;
        Env7->Push(Value(p.Mask));
        Value down;
        // Takes the argument count and the stack index of the first argument, so the mask must be
        // pushed before the top index is read. Invoke leaves it on the stack, hence the Drop.
        f.Invoke(&down, nullptr, Env7, 1, Env7->GetStack().GetTopIndex(), "mouse");
        Env7->Drop(1);
        EXPECT_EQ(Describe(down), p.Down ? "true" : "false");
    }
    // A different index, the pair swapped and either number missing all have to give undefined.
    for (const std::vector<Value>& other :
         {std::vector<Value>{Value(800.0), Value(3.0)}, {Value(2.0), Value(800.0)}, {Value(800.0)}, {}})
        EXPECT_TRUE(H7->CallMethodWith(Global, "ASnative", other).IsUndefined());
}

// Uses a running movie, because ifFrameLoaded needs clips with loaded frames.
class GlobalFunctionsMovieTest : public MovieRigFixture
{
};

TEST_F(GlobalFunctionsMovieTest, IfFrameLoadedComparesWithTheClipsLoadedFrames)
{
    ASSERT_TRUE(Rig->Start(RigMovie(8)));
    DisplayObject* level0 = Rig->Level0();
    // Owned by the binding of level 0 and only borrowed here. Its target is level 0 itself, which
    // the rows without a This rely on.
    ScriptEnvironment* env = Rig->Root->Binding(level0)->Env.get();
    NativeHarness h(env, Rig->TheLog.GetPtr());
    Object* global = Rig->Root->GetGlobals()->GetGlobalObject();
    DisplayObject* a = nullptr;
    auto* root = static_cast<DisplayObjContainer*>(level0);
    for (uint32_t i = 0; i < root->GetNumChildren(); ++i)
        if (std::strcmp(root->GetDisplayObject(i)->GetName().ToCStr(), "a") == 0)
            a = root->GetDisplayObject(i);
    ASSERT_NE(a, nullptr);
    RefCountCollector* gc = Rig->Root->GetGlobals()->GetCollector();
    // A ClipThis without a display object stands for a clip that has been removed. Adopt takes
    // over the reference that new gives, so none has to be released by hand.
    Ptr<ClipThis> clipA, gone;
    clipA.Adopt(new ClipThis(gc, a));
    gone.Adopt(new ClipThis(gc, nullptr));
    Ptr<Object> plain;
    plain.Adopt(new Object(gc));

    // A frame counts as loaded when its number is below the clip's loaded frames: clip a has one,
    // so 0 passes and 1 does not; level 0 has two, so 1 passes and 2 does not. The gone clip and
    // the plain object are asked for -1, which a live clip answers with true, so their false can
    // come only from the missing clip.
    const struct
    {
        const char* Name;
        MemberInterface* This; // null: the environment's target, level 0 with two frames
        std::vector<Value> Args;
        const char* Expected;
    } cases[] = {
        {"clip a, frame 0", clipA.GetPtr(), {Value(0.0)}, "true"},
        {"clip a, frame 1", clipA.GetPtr(), {Value(1.0)}, "false"},
        {"clip a, frame -1", clipA.GetPtr(), {Value(-1.0)}, "true"},
        {"target, frame 1", nullptr, {Value(1.0)}, "true"},
        {"target, frame 2", nullptr, {Value(2.0)}, "false"},
        {"gone clip", gone.GetPtr(), {Value(-1.0)}, "false"},
        {"plain object", plain.GetPtr(), {Value(-1.0)}, "false"},
        {"no argument", nullptr, {}, "undefined"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const Value result = h.CallMethodWith(global, "ifFrameLoaded", c.Args, c.This, false);
        // A result that is neither a boolean nor undefined reads as "other", which no row expects.
        EXPECT_EQ(result.GetKind() == ValueKind::Boolean ? (result.GetBoolean() ? "true" : "false")
                                                         : (result.IsUndefined() ? "undefined" : "other"),
                  std::string(c.Expected));
    }
}

} // namespace
} // namespace LsTest::AS2
