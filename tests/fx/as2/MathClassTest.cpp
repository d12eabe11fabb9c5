// The Math class over a real movie: the functions on the class object, their results at the edges
// (signed zeros, NaN order in max and min, halves in round), missing arguments by version, the order
// of conversions, any this, and random through the movie's record/playback state.
#include "fx/RecordPlaybackState.h"
#include "fx/as2/MathObject.h"
#include "fx/core/MovieImpl.h"
#include "tests/fx/as2/NativeMovieFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace LsTest::AS2
{
namespace
{

// Runs the Math functions as natives of a live movie and compares their results bit-carefully,
// including the sign of zero. SetUp takes the class object from the movie's globals, and Call
// sends arguments through the harness and insists on a Number. Random is steered by replacing the
// movie's record/playback state, so a test can dictate the drawn value or read it back. One test
// builds a second environment on the same globals to see how an older version number changes the
// conversions.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

class MathClassTest : public NativeMovieFixture
{
protected:
    void SetUp() override
    {
        NativeMovieFixture::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so this check keeps
        // the rig from being used half built.
        if (HasFatalFailure()) return;
        const FunctionBinding ctor = Rig->Root->GetGlobals()->GetBuiltinClass(Env, Rig->Str("Math"));
        ASSERT_FALSE(ctor.IsNull());
        Math = ctor.GetFunction();
    }
    // Math.name(args...) as a script calls it; the result must be a Number.
    double Call(const char* name, const std::vector<Value>& args, MemberInterface* self = nullptr)
    {
        // Without a self the last argument is true. A null self together with false is a different
        // request, the call without any this, which the conversion test makes directly through the
        // harness.
        const Value result = Harness->CallMethodWith(Math, name, args, self, self == nullptr);
        EXPECT_EQ(result.GetKind(), ValueKind::Number) << name;
        // The fallback matches no expected result here: it is no NaN, and it lies outside the 0 to
        // 1 range of random. A result of the wrong kind therefore fails the caller's comparison
        // too.
        return result.GetKind() == ValueKind::Number ? result.GetNumber() : -12345.0;
    }
    void PlayBack(const char* text)
    {
        // Each call installs a new state holding one stored value, so nothing from an earlier case
        // can be played back. The local pointer lets go on return, and the movie's state bag has
        // to keep the state alive for the next call.
        Ptr<RecordPlaybackState> state;
        state.Adopt(new RecordPlaybackState(RecordPlaybackState::Mode_Playback));
        state->WriteValue("random", text);
        Rig->Movie->SetState(RecordPlaybackState::StateType, state.GetPtr());
    }

    Object* Math = nullptr;
};

// Same number, or both NaN; zeros compared by sign too.
void ExpectSame(double got, double want)
{
    // NaN compares unequal to itself, so EXPECT_EQ would fail even when NaN is the right answer.
    if (std::isnan(want))
    {
        EXPECT_TRUE(std::isnan(got)) << got;
        return;
    }
    EXPECT_EQ(got, want);
    // 0.0 == -0.0 holds, so the line above cannot tell the zeros apart. The sign bit can, as
    // ceil(-0.5) giving -0.0 needs.
    EXPECT_EQ(std::signbit(got), std::signbit(want)) << got;
}

TEST_F(MathClassTest, TheEighteenFunctionsAreHiddenOnTheClassObject)
{
    std::vector<std::string> names;
    // The table ends at the entry whose Name is null. The names are compared as a sequence, so
    // reordering the table fails as well as adding or dropping a function.
    for (const FunctionTableEntry* e = MathMethods; e->Name; ++e)
        names.push_back(e->Name);
    EXPECT_EQ(names, (std::vector<std::string>{"abs", "acos", "asin", "atan", "atan2", "ceil", "cos", "exp",
                                               "floor", "log", "max", "min", "pow", "random", "round", "sin",
                                               "sqrt", "tan"}));
    for (const std::string& name : names)
    {
        Member member;
        ASSERT_TRUE(Math->FindMember(Env->GetNameContext(), Rig->Str(name.c_str()), &member)) << name;
        EXPECT_EQ(member.GetKind(), ValueKind::Function) << name;
        // Equality rather than a bit test: the member must carry DontEnum and no other flag.
        EXPECT_EQ(member.GetMemberFlags(), Member::Flag_DontEnum) << name;
    }
}

TEST_F(MathClassTest, ResultsAtTheEdges)
{
    const Value text = Harness->Arg("-3");
    // Round works as floor(x + 0.5). So -2.5 gives floor(-2.0) = -2, -3.5 gives floor(-3.0) = -3,
    // and -0.5 gives floor(0.0), a positive zero. Halves therefore go up, not away from zero.
    const struct Case
    {
        const char* Name;
        std::vector<Value> Args;
        double Result;
    } cases[] = {
        {"abs", {Value(-0.0)}, 0.0},
        {"abs", {text}, 3.0},
        {"abs", {Harness->Arg("abc")}, NaN},
        {"abs", {Value(int32_t(-7))}, 7.0},
        {"ceil", {Value(-0.5)}, -0.0},
        {"ceil", {Value(NaN)}, NaN},
        {"floor", {Value(-0.5)}, -1.0},
        {"floor", {Value(NaN)}, NaN},
        {"round", {Value(2.5)}, 3.0},
        {"round", {Value(-2.5)}, -2.0},
        {"round", {Value(-3.5)}, -3.0},
        {"round", {Value(-0.5)}, 0.0},
        {"round", {Value(NaN)}, NaN},
        {"round", {Value(Inf)}, Inf},
        // The sum is a double before the floor.
        {"round", {Value(0.49999999999999994)}, 1.0},
        // One ordered comparison: the second argument unless the first is strictly beyond it.
        {"max", {Value(NaN), Value(1.0)}, 1.0},
        {"max", {Value(1.0), Value(NaN)}, NaN},
        {"min", {Value(NaN), Value(1.0)}, 1.0},
        {"min", {Value(1.0), Value(NaN)}, NaN},
        {"max", {Value(0.0), Value(-0.0)}, -0.0},
        {"min", {Value(-0.0), Value(0.0)}, 0.0},
        {"max", {Value(1.0), Value(5.0), Value(10.0)}, 5.0},
        {"min", {Value(3.0), Value(int32_t(2))}, 2.0},
        // Missing arguments are Undefined: NaN from SWF 7.
        {"max", {}, NaN},
        {"min", {}, NaN},
        {"max", {Value(5.0)}, NaN},
        {"abs", {}, NaN},
        {"atan2", {Value(1.0), Value(0.0)}, M_PI / 2},
        {"atan2", {Value(0.0), Value(-1.0)}, M_PI},
        {"pow", {Value(2.0), Value(10.0)}, 1024.0},
        {"pow", {Value(NaN), Value(0.0)}, 1.0},
        {"pow", {Value(2.0)}, NaN},
        {"acos", {Value(2.0)}, NaN},
        {"acos", {Value(1.0)}, 0.0},
        {"asin", {Value(1.0)}, M_PI / 2},
        {"atan", {Value(Inf)}, M_PI / 2},
        {"log", {Value(-1.0)}, NaN},
        {"log", {Value(0.0)}, -Inf},
        {"log", {Value(1.0)}, 0.0},
        {"sqrt", {Value(-1.0)}, NaN},
        {"sqrt", {Value(16.0)}, 4.0},
        {"exp", {Value(0.0)}, 1.0},
        {"exp", {Value(-Inf)}, 0.0},
        {"cos", {Value(0.0)}, 1.0},
        {"sin", {Value(-0.0)}, -0.0},
        {"tan", {Value(0.0)}, 0.0},
        {"sin", {Value(Inf)}, NaN},
        {"ceil", {Value(true)}, 1.0},
        {"floor", {Value::MakeNull()}, NaN},
    };
    for (const Case& c : cases)
    {
        // The empty check comes first because Args[0] does not exist in the cases without
        // arguments.
        SCOPED_TRACE(std::string(c.Name) + " with " + std::to_string(c.Args.size()) + " arguments, first " +
                     (c.Args.empty() ? "none" : c.Args[0].ToString(Env).ToCStr()));
        ExpectSame(Call(c.Name, c.Args), c.Result);
    }
}

TEST_F(MathClassTest, BeforeSWF7MissingArgumentsAndNullAreZero)
{
    // The old environment shares the globals, and Math is the same object as before, so version 6
    // is what changes the results. The missing second argument counts as 0: min(5) is min(5, 0) =
    // 0, and pow(3) is 3 to the power 0 = 1.
    TestEnvironment old(Env->GetGlobals(), 6, Rig->TheLog.GetPtr());
    NativeHarness harness(&old, Rig->TheLog.GetPtr());
    const auto call = [&](const char* name, const std::vector<Value>& args)
    { return harness.CallMethodWith(Math, name, args).ToNumber(&old); };
    EXPECT_EQ(call("max", {Value(5.0)}), 5.0);
    EXPECT_EQ(call("min", {Value(5.0)}), 0.0);
    EXPECT_EQ(call("max", {}), 0.0);
    EXPECT_EQ(call("abs", {Value::MakeNull()}), 0.0);
    EXPECT_EQ(call("pow", {Value(3.0)}), 1.0);
}

TEST_F(MathClassTest, ArgumentsConvertInOrderAndThisIsNotLookedAt)
{
    std::vector<int> order;
    // Builds an object whose valueOf appends n to the list and returns n. The function captures
    // the list by reference, so these objects must not be converted after the test's locals are
    // gone. Each creation count is released once a Value holds the object.
    const auto valued = [&](int n)
    {
        auto* o = new Object(&Rig->Gc);
        auto* f = new TestFunction(&Rig->Gc,
                                   [&order, n](CallRecord& call)
                                   {
                                       order.push_back(n);
                                       call.pResult->SetNumber(n);
                                   });
        Value fv;
        fv.SetObject(f);
        f->Release();
        o->SetMember(Env, Rig->Str("valueOf"), fv, 0);
        Value v;
        v.SetObject(o);
        o->Release();
        return v;
    };
    EXPECT_EQ(Call("atan2", {valued(0), valued(1)}), std::atan2(0.0, 1.0));
    EXPECT_EQ(Call("pow", {valued(2), valued(3)}), 8.0);
    // Four entries in this order show that each argument was converted exactly once, the first
    // before the second, in both calls.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));

    Object* other = new Object(&Rig->Gc);
    for (MemberInterface* self : std::vector<MemberInterface*>{other, Env->GetGlobals()->GetGlobalObject()})
    {
        EXPECT_EQ(Call("max", {Value(2.0), Value(3.0)}, self), 3.0);
        EXPECT_EQ(Call("round", {Value(-2.5)}, self), -2.0);
    }
    // Null with false asks for a call with no this at all, and sqrt still answers.
    const Value none = Harness->CallMethodWith(Math, "sqrt", {Value(9.0)}, nullptr, false);
    EXPECT_EQ(none.ToNumber(Env), 3.0);
    other->Release();
}

TEST_F(MathClassTest, RandomDividesTheMovieSourceBy2To32Minus1)
{
    // Both ends are allowed: the divisor is the largest 32-bit value, so the highest draw gives
    // exactly 1.0.
    for (int i = 0; i < 100; ++i)
    {
        const double r = Call("random", {});
        EXPECT_GE(r, 0.0);
        EXPECT_LE(r, 1.0);
    }
    const struct
    {
        const char* Stored;
        double Result;
    } cases[] = {
        {"4294967295", 1.0},
        {"0", 0.0},
        {"99999999999", 1.0}, // saturates
        {"2147483648", 2147483648.0 / 4294967295.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Stored);
        PlayBack(c.Stored);
        // The argument 5 must not matter, since random's result depends only on the stored value.
        EXPECT_EQ(Call("random", {Value(5.0)}), c.Result);
    }

    // Recording keeps each value's decimal text.
    Ptr<RecordPlaybackState> record;
    // This state replaces the playback one left by the last case, so the next draw is written
    // instead of read.
    record.Adopt(new RecordPlaybackState(RecordPlaybackState::Mode_Record));
    Rig->Movie->SetState(RecordPlaybackState::StateType, record.GetPtr());
    const double r = Call("random", {});
    String text;
    ASSERT_TRUE(record->ReadValue("random", &text));
    // Exact equality is fair: decimal text holds a 32-bit integer without loss, and the same
    // division is then repeated.
    EXPECT_EQ(std::strtod(text.ToCStr(), nullptr) / 4294967295.0, r);
}

} // namespace
} // namespace LsTest::AS2
