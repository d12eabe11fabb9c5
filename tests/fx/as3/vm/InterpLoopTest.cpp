/*
 * Runs small word-code programs through the interpreter loop and checks calls, returns, exception
 * handlers, branches and the stacks they use. A test fills the body of a method or free function
 * with assembler text, whose $ names FillX first turns into numbers, then runs it and looks at
 * Result, the pending exception and the stack tops. Two native thunks registered by SetUp let word
 * code act on the machine from inside a call: one records what it sees in the shared Probes list,
 * the other pushes a scope. A few tests skip Run and drive the frames by hand to reach states that
 * word code alone does not show.
 */
#include "InterpFixture.h"

#include "fx/as3/vm/ValueStack.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace Lodestone::Fx::AS3;

namespace
{

using LsTest::Int;

// What the probe saw at each call: the native frame it ran in, the frames on the stack and the
// caller's operand (receiver included) and scope depths.
struct ProbeCall
{
    // Compared for equality and not dereferenced, since the frame it points into is gone once the
    // probe returns. Equal addresses in two records mean that the probe was reached at the same
    // native depth both times.
    const void* NativeFrame;
    uint32_t Frames;
    int64_t Operands;
    int64_t Scopes;
};
std::vector<ProbeCall> Probes;

// Answers the number of frames.
void Probe(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    result.SetInt(int32_t(vm.GetCallStackSize()));
    // A stack's top points at the last value in use, not past it. A depth is therefore top - start
    // + 1, and an empty area, whose top lies one below its start, counts as 0.
    PagedValueStack& ops = vm.GetOperandStack();
    PagedValueStack& scopes = vm.GetScopeStack();
    Probes.push_back({__builtin_frame_address(0), vm.GetCallStackSize(),
                      ops.GetTop() - ops.GetAreaStart() + 1, scopes.GetTop() - scopes.GetAreaStart() + 1});
}
// Puts this on the caller's scope stack.
void PushScope(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value*)
{
    PagedValueStack& scopes = vm.GetScopeStack();
    // The slot above the top holds no live value yet, so the copy is constructed there instead of
    // assigned, and the top moves only once the value is complete.
    new (scopes.GetTop() + 1) Value(self);
    scopes.SetTop(scopes.GetTop() + 1);
}
// The recursive step of f1(n): the result of f1(n - 1).
const char* const CallF1Deeper = R"(
    deeper:
        getlocal0
        getlocal1
        decrement_int
        callmethod_vt $F1 1 1
        returnvalue
)";
const ThunkInfo ProbeThunk = {&Probe, nullptr, "probe", nullptr, 0, 0};
const ThunkInfo PushScopeThunk = {&PushScope, nullptr, "pushScope", nullptr, 0, 0};

class InterpLoop : public LsTest::InterpFixture
{
protected:
    void SetUp() override
    {
        LsTest::InterpFixture::SetUp();
        // The list outlives a test, so records left by an earlier one would spoil exact counts
        // such as the 1001 calls expected below.
        Probes.clear();
        ProbeIndex = AddThunk(ProbeThunk);
        PushScopeIndex = AddThunk(PushScopeThunk);
    }
    // Replaces $F0..$F3, $PROBE, $PUSHSCOPE, $ERROR, $TYPEERROR and $UNKNOWN in text.
    std::string Expand(std::string text)
    {
        // No name here is the beginning of another, so the order of the entries does not matter. A
        // later $F10 would break that: $F1 would be replaced inside it, leaving a stray 0 behind
        // its index.
        const std::vector<std::pair<std::string, uint32_t>> names = {{"$PROBE", ProbeIndex},
                                                                     {"$PUSHSCOPE", PushScopeIndex},
                                                                     {"$TYPEERROR", TypeErrorName},
                                                                     {"$ERROR", ErrorName},
                                                                     {"$UNKNOWN", UnknownName},
                                                                     {"$F0", VIndex(0)},
                                                                     {"$F1", VIndex(1)},
                                                                     {"$F2", VIndex(2)},
                                                                     {"$F3", VIndex(3)}};
        // The search starts over after each replacement and still ends, because the digits put in
        // hold no $.
        for (const auto& [name, value] : names)
            for (size_t at; (at = text.find(name)) != std::string::npos;)
                text.replace(at, name.size(), std::to_string(value));
        return text;
    }
    void FillX(uint32_t body, const std::string& text) { Fill(body, Expand(text)); }
    // Makes a real error object by raising it in the machine and taking it back out. The exception
    // is copied before it is cleared, and the machine is left with nothing pending, so the value
    // can be passed to a later run as an argument.
    Value ErrorValue(int32_t id, bool typeError = false)
    {
        if (typeError)
            Vm().ThrowTypeError(FormatErrorText(id, Vm()));
        else
            Vm().ThrowError(FormatErrorText(id, Vm()));
        Value e = Vm().GetExceptionValue();
        Vm().ClearException();
        return e;
    }

    uint32_t ProbeIndex = 0;
    uint32_t PushScopeIndex = 0;
};

// f1(n) probes once, then calls f1(n - 1) until n is 0, where it probes a second time and returns
// that answer. Starting at 999 gives 1000 frames, so 1000 first probes and one more make 1001. The
// first probe runs under one frame and the last under 1000, and both must see the same native
// frame address; a loop that called itself for each word-code call would move it.
TEST_F(InterpLoop, AThousandChainedVirtualCallsRunInOneInvocationOnAFlatNativeStack)
{
    FillX(Method(1), R"(
        getlocal0
        callmethod_vt $PROBE 0 0
        pop
        getlocal1
        pushbyte 0
        ifne.int deeper
        getlocal0
        callmethod_vt $PROBE 0 0
        returnvalue
    )" + std::string(CallF1Deeper));
    EXPECT_EQ(Run(Method(1), {Int(999)}), 0);
    ASSERT_FALSE(Vm().IsException());
    EXPECT_EQ(Result.AsInt(), 1000); // the native entry's result, handed up through every frame
    EXPECT_EQ(Vm().GetCallStackSize(), 0u);
    ASSERT_EQ(Probes.size(), 1001u);
    EXPECT_EQ(Probes.back().Frames, 1000u);
    EXPECT_EQ(Probes.back().NativeFrame, Probes.front().NativeFrame);
}

// When f0 throws, the caller's operand area still holds the result of pushScope and the number 1,
// and its scope area holds one scope. All of these must be gone when the handler starts. The
// handler's probe would otherwise count more than 2 operands or a scope depth above 0.
TEST_F(InterpLoop, ACalleesExceptionCaughtByTheCallerLeavesOnlyTheExceptionAndNoScope)
{
    FillX(Method(0), "pushbyte 3\nthrow");
    FillX(Free(0), R"(
        getlocal0
        callmethod_vt $PUSHSCOPE 0 0
        pushbyte 1
        getlocal0
    from:
        callmethod_vt $F0 0 0
    to:
        returnvalue
    catch:
        getlocal0
        callmethod_vt $PROBE 0 0
        pop
        returnvalue
        .handler from to catch
    )");
    EXPECT_EQ(Run(Free(0), {Int(0), Int(0)}), 0);
    ASSERT_FALSE(Vm().IsException());
    EXPECT_EQ(Result.AsInt(), 3);
    ASSERT_EQ(Probes.size(), 1u);
    EXPECT_EQ(Probes[0].Operands, 2); // the exception and the probe's receiver
    EXPECT_EQ(Probes[0].Scopes, 0);
}

// Handlers are tried in the order they are listed, the one for Error before the one without a
// type. A result of 1 means the typed handler ran and 2 the catch-all. TypeError reaches the first
// through its base class, while undefined and the int match no class test and fall to the second.
TEST_F(InterpLoop, HandlersMatchByTypeAndUndefinedOnlyByCatchAll)
{
    FillX(Free(0), R"(
    from:
        getlocal1
        throw
    to:
    typed:
        pushbyte 1
        returnvalue
    any:
        pushbyte 2
        returnvalue
        .handler from to typed $ERROR
        .handler from to any
    )");
    struct Case
    {
        const char* Name;
        Value Thrown;
        int32_t Caught;
    };
    const Case cases[] = {
        {"undefined", Value(), 2},
        {"Error", ErrorValue(5), 1},
        {"TypeError", ErrorValue(6, true), 1},
        {"int", Int(3), 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Run(Free(0), {c.Thrown, Int(0)}), 0);
        EXPECT_FALSE(Vm().IsException());
        EXPECT_EQ(Result.AsInt(), c.Caught);
    }
}

// The null receiver makes the call raise 1009. The position looked up is that of the instruction's
// last word, 4, and a range covers it when from <= 4 < to. So 0..5 and 4..5 catch, while 0..4 and
// 1..4 stop one word short although they hold the instruction's beginning.
TEST_F(InterpLoop, AHandlerCoversAnInstructionByItsLastWord)
{
    // pushnull is word 0; the raising callmethod_vt takes words 1 to 4.
    struct Case
    {
        uint32_t From, To;
        bool Caught;
    };
    const Case cases[] = {
        {0, 1, false}, // ends at the instruction's first word
        {0, 4, false}, // ends at its last word
        {0, 5, true},  // ends just after it
        {4, 5, true},  // its last word only
        {1, 4, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.From) + ".." + std::to_string(c.To));
        FillX(Free(0),
              "pushnull\ncallmethod_vt $F0 0 0\nreturnvalue\ncatch:\npushbyte 1\nreturnvalue\n.handler " +
                  std::to_string(c.From) + " " + std::to_string(c.To) + " catch");
        EXPECT_EQ(Run(Free(0), {Int(0), Int(0)}), 0);
        // Taken in every case, so that an uncaught error does not stay pending into the next one.
        const LsTest::PendingError e = LsTest::TakePendingError(Vm());
        EXPECT_EQ(!e.Pending, c.Caught);
        if (c.Caught)
            EXPECT_EQ(Result.AsInt(), 1);
        else
            EXPECT_EQ(e.Id, 1009);
    }
}

// The last argument of Run asks for no result. The returned 5 must then be dropped and not left on
// the operand stack, which the unchanged top shows.
TEST_F(InterpLoop, ReturnValueWithoutAResultSlotDropsTheValue)
{
    FillX(Free(0), "pushbyte 5\nreturnvalue");
    Value* const top = Vm().GetOperandStack().GetTop();
    EXPECT_EQ(Run(Free(0), {Int(0), Int(0)}, true), 0);
    EXPECT_FALSE(Vm().IsException());
    EXPECT_EQ(Vm().GetOperandStack().GetTop(), top);
}

TEST_F(InterpLoop, EnteringWithAnExceptionPendingLeavesAFreshFrameUnrun)
{
    // A catch-all from position 0 does not cover the search position -1 of a fresh frame.
    FillX(Free(0), "pushbyte 5\nreturnvalue\n.handler 0 3 0");
    std::vector<Value> args = {Int(0), Int(0)};
    // A marker that the body cannot produce: had the frame run, Result would be 5 instead of -5.
    Result.SetInt(-5);
    ASSERT_TRUE(Push(Free(0), args));
    Vm().ThrowError(FormatErrorText(7, Vm()));
    // The loop finds the exception before the first instruction, looks for a handler, finds none
    // that covers -1 and takes the frame off. The error must still be pending afterwards for
    // whoever entered the loop.
    EXPECT_EQ(Vm().InterpretLoop(1), 0u);
    EXPECT_EQ(Vm().GetCallStackSize(), 0u);
    EXPECT_EQ(Result.AsInt(), -5);
    EXPECT_EQ(LsTest::TakePendingError(Vm()).Id, 7);
}

// f0 calls itself without end, and each frame has a handler for Error. The call that would make
// frame 1025 raises, frame 1024 catches and returns the error object as a plain value, and the
// frames below hand it up by their ordinary returnvalue. Result is therefore the error itself.
TEST_F(InterpLoop, The1025thFramesError1023IsCaughtByItsCaller)
{
    FillX(Method(0), R"(
    from:
        getlocal0
        callmethod_vt $F0 0 0
    to:
        returnvalue
    catch:
        returnvalue
        .handler from to catch $ERROR
    )");
    EXPECT_EQ(Run(Method(0)), 0);
    ASSERT_FALSE(Vm().IsException());
    EXPECT_EQ(Vm().GetCallStackSize(), 0u);
    // TakePendingError reads only a pending exception, so the returned object is put back as one
    // to get at its class and id.
    Vm().SetException(Result);
    const LsTest::PendingError e = LsTest::TakePendingError(Vm());
    EXPECT_EQ(e.ClassName, "Error");
    EXPECT_EQ(e.Id, 1023);
}

// Looking up a handler's class happens while an exception is already pending. Whether the lookup
// succeeds or fails, the thrown object has to come out unchanged unless the handler takes it.
TEST_F(InterpLoop, AHandlerTypeResolvedDuringTheSearchKeepsTheExceptionPending)
{
    struct Case
    {
        const char* Name;
        uint32_t Type;
        bool TypeError;
        bool Caught;
    };
    const Case cases[] = {
        {"an Error past a TypeError handler", TypeErrorName, false, false},
        {"an Error past an unknown type", UnknownName, false, false},
        {"a TypeError by its handler", TypeErrorName, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        FillX(Free(0), "getlocal1\nthrow\ncatch:\npushbyte 1\nreturnvalue\n.handler 0 2 catch " +
                           std::to_string(c.Type));
        // The handler filled in last owns the last exception type record. Its index is taken
        // before the run, so that the record can be inspected afterwards.
        const uint32_t record = File->GetExceptionTypeCount() - 1;
        const Value thrown = ErrorValue(9, c.TypeError);
        EXPECT_EQ(Run(Free(0), {thrown, Int(0)}), 0);
        if (c.Caught)
        {
            EXPECT_FALSE(Vm().IsException());
            EXPECT_EQ(Result.AsInt(), 1);
            continue;
        }
        ASSERT_TRUE(Vm().IsException());
        // Compared by object and not by class or text, since a new error raised by the failed
        // lookup would otherwise pass unnoticed.
        EXPECT_EQ(Vm().GetExceptionValue().GetObject(), thrown.GetObject());
        // TypeError exists, so its record is resolved even though it did not match; the unknown
        // name leaves its record unresolved.
        EXPECT_EQ(bool(File->GetExceptionType(record).Resolved), c.Type == TypeErrorName);
        Vm().ClearException();
    }
}

TEST_F(InterpLoop, ACallAfterItsTableEntryChangedReachesTheNewEntry)
{
    // The body an entry leads to is remembered from the first call; the store forgets it.
    FillX(Method(0), "pushbyte 7\nreturnvalue");
    FillX(Free(0), "getlocal0\ncallmethod_vt $F0 0 0\nreturnvalue");
    const int32_t f0 = int32_t(VIndex(0));
    // The first call finds the body through the table and the second may use what was remembered,
    // so both paths are run before the entry changes.
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(Run(Free(0), {Int(0), Int(0)}), 0);
        EXPECT_EQ(Result.AsInt(), 7);
    }
    Value probe;
    probe.SetFlags(Value::kThunk);
    // The value holds a bare pointer, which stays valid because the thunk is a constant with
    // static lifetime.
    probe.GetPayload().W0.pThunk = &ProbeThunk;
    ASSERT_TRUE(ThingTraits->GetVTable().SetMethod(f0, probe, SlotInfo::BT_Code));
    EXPECT_EQ(Run(Free(0), {Int(0), Int(0)}), 0);
    ASSERT_FALSE(Vm().IsException());
    EXPECT_EQ(Probes.size(), 1u);
    EXPECT_EQ(Result.AsInt(), 1); // the probe ran under Free(0)'s frame
}

// Word code bound against one class's table may meet a receiver with a shorter one.
TEST_F(InterpLoop, AVirtualCallPastTheReceiversTableRaisesWithoutReadingIt)
{
    const uint64_t size = ThingTraits->GetVTable().GetSize();
    // The first index is the nearest one outside the table, where an off-by-one check would fail;
    // the second lies far beyond it.
    for (const uint64_t index : {size, size + 4000})
    {
        SCOPED_TRACE(index);
        FillX(Free(0), "getlocal0\ncallmethod_vt " + std::to_string(index) + " 0 0\nreturnvalue");
        for (int call = 0; call < 2; ++call) // the second looks for a remembered target first
        {
            EXPECT_EQ(Run(Free(0), {Int(0), Int(0)}), 0);
            const LsTest::PendingError e = LsTest::TakePendingError(Vm());
            EXPECT_EQ(e.ClassName, "VerifyError");
            EXPECT_EQ(e.Id, 1001);
        }
    }
}

// Counts local 3 down from 10000 to 0 with one call in each pass. The pop matters: without it each
// result would stay on the operand stack and grow it whether or not frames give their areas back.
// A single slot lost per call would add up to 10000 and show as a new page.
TEST_F(InterpLoop, TenThousandCallsAndReturnsTakeNoStackPage)
{
    FillX(Method(1), "getlocal1\nreturnvalue");
    FillX(Free(0), R"(
        pushint 10000
        setlocal3
    loop:
        getlocal0
        getlocal3
        callmethod_vt $F1 1 1
        pop
        declocal_int 3
        getlocal3
        pushbyte 0
        ifgt.int loop
        returnvoid
    )");
    const uint64_t pages[] = {Vm().GetOperandStack().GetPageCount(), Vm().GetRegisterFile().GetPageCount(),
                              Vm().GetScopeStack().GetPageCount(), Vm().GetCallFrames().GetPageCount()};
    EXPECT_EQ(Run(Free(0), {Int(0), Int(0)}), 0);
    EXPECT_FALSE(Vm().IsException());
    const uint64_t after[] = {Vm().GetOperandStack().GetPageCount(), Vm().GetRegisterFile().GetPageCount(),
                              Vm().GetScopeStack().GetPageCount(), Vm().GetCallFrames().GetPageCount()};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(after[i], pages[i]) << i;
}

// 600 nested calls run past the first page of every stack, so frames inside a page and frames that
// start a new one alternate; whether the innermost returns or throws past every handler, each
// stack is back where it was with its pages kept for reuse, and no reference is left over.
TEST_F(InterpLoop, DeepCallsAcrossStackPagesGiveEveryAreaBackOnReturnAndOnThrow)
{
    FillX(Free(0), "getlocal0\ngetlocal1\ncallmethod_vt $F1 1 1\nreturnvalue");
    PagedValueStack* stacks[] = {&Vm().GetOperandStack(), &Vm().GetRegisterFile(), &Vm().GetScopeStack()};
    // The top, area start and current page together say where a stack stands. Comparing the top
    // alone would miss an area start that was not restored.
    auto state = [&] {
        std::vector<uintptr_t> s;
        for (PagedValueStack* stack : stacks)
            s.insert(s.end(), {reinterpret_cast<uintptr_t>(stack->GetTop()),
                               reinterpret_cast<uintptr_t>(stack->GetAreaStart()),
                               reinterpret_cast<uintptr_t>(stack->GetCurrentPage())});
        return s;
    };
    auto* thing = static_cast<GcObject*>(Instance.GetObject());
    const uint32_t count = thing->GetRefCount();
    const std::vector<uintptr_t> before = state();
    std::vector<uint64_t> pages;
    // Returning and throwing rounds alternate, so each way of unwinding also starts from the pages
    // the other one left. With f1(600) down to f1(0) and the free function above them there are
    // 602 frames, which stays under the limit of 1024.
    for (int round = 0; round < 4; ++round)
    {
        const bool throws = round % 2 == 1;
        SCOPED_TRACE(throws ? "the innermost throws" : "the innermost returns");
        // Each frame holds this in its scope area and its registers when it calls the next.
        FillX(Method(1), std::string(R"(
            getlocal0
            pushscope
            getlocal1
            pushbyte 0
            ifne.int deeper
            )") + (throws ? "getlocal1\nthrow\n" : "pushbyte 7\nreturnvalue\n") + CallF1Deeper);
        EXPECT_EQ(Run(Free(0), {Int(600), Int(0)}), 0);
        if (throws)
        {
            ASSERT_TRUE(Vm().IsException());
            // The innermost frame throws its own argument, which has been counted down to 0.
            EXPECT_EQ(Vm().GetExceptionValue().AsInt(), 0);
            Vm().ClearException();
        }
        else
        {
            ASSERT_FALSE(Vm().IsException());
            EXPECT_EQ(Result.AsInt(), 7);
        }
        EXPECT_EQ(Vm().GetCallStackSize(), 0u);
        EXPECT_EQ(state(), before);
        EXPECT_EQ(thing->GetRefCount(), count);
        std::vector<uint64_t> now;
        // Two numbers per stack, total pages and then free pages, which is why the loop below goes
        // in steps of 2 and reads i + 1.
        for (PagedValueStack* stack : stacks)
            now.insert(now.end(), {stack->GetPageCount(), stack->GetFreePageCount()});
        for (size_t i = 0; i < now.size(); i += 2)
            EXPECT_GT(now[i + 1], 0u) << i / 2; // each stack ran past its first page
        if (round > 0)
        {
            EXPECT_EQ(now, pages); // and the pages of the first round are reused
        }
        pages = now;
    }
}

// A frame a call entered and that ends without running (as frames left at the machine's teardown
// end) gives its areas back and releases what they hold.
TEST_F(InterpLoop, AnEnteredFrameEndedUnrunGivesItsAreasBack)
{
    FillX(Method(1), "getlocal0\npushscope\ngetlocal1\nreturnvalue");
    FillX(Free(0), "getlocal0\npushbyte 1\ncallmethod_vt $F1 1 1\nreturnvalue");
    ASSERT_EQ(Run(Free(0), {Int(0), Int(0)}), 0); // the callee is made ready by its first call
    ASSERT_EQ(Result.AsInt(), 1);
    PagedValueStack* stacks[] = {&Vm().GetOperandStack(), &Vm().GetRegisterFile(), &Vm().GetScopeStack()};
    std::vector<Value*> before;
    for (PagedValueStack* stack : stacks)
        before.insert(before.end(), {stack->GetTop(), stack->GetAreaStart()});
    auto* thing = static_cast<GcObject*>(Instance.GetObject());
    const uint32_t count = thing->GetRefCount();
    PagedValueStack& ops = Vm().GetOperandStack();
    // Lays out the operands as word code would, the receiver below its argument, and raises the
    // top only after both are constructed.
    new (ops.GetTop() + 1) Value(Instance);
    new (ops.GetTop() + 2) Value(Int(5));
    ops.SetTop(ops.GetTop() + 2);
    // Called directly, the instruction enters the callee's frame but runs none of its code, so the
    // argument 5 can be seen in register 1 with the frame still on the stack.
    Vm().Exec_callmethod_vt(VIndex(1), 1, 1);
    ASSERT_FALSE(Vm().IsException());
    ASSERT_EQ(Vm().GetCallStackSize(), 1u);
    EXPECT_EQ(Vm().GetRegisterFile().GetRegisters()[1].AsInt(), 5);
    // this in a register and on the scope stack.
    new (Vm().GetScopeStack().GetTop() + 1) Value(Instance);
    Vm().GetScopeStack().SetTop(Vm().GetScopeStack().GetTop() + 1);
    EXPECT_EQ(thing->GetRefCount(), count + 2);
    Vm().PopFrame();
    EXPECT_EQ(Vm().GetCallStackSize(), 0u);
    // Popping the frame has consumed the receiver and the argument and left one slot in their
    // place. It is undefined because no return stored a value, and it must be popped before the
    // tops can match again.
    EXPECT_EQ(ops.GetTop(), before[0] + 1); // the result's slot, undefined
    EXPECT_TRUE(ops.GetTop()->IsUndefined());
    ops.PopBack(1);
    std::vector<Value*> after;
    for (PagedValueStack* stack : stacks)
        after.insert(after.end(), {stack->GetTop(), stack->GetAreaStart()});
    EXPECT_EQ(after, before);
    EXPECT_EQ(thing->GetRefCount(), count);
}

// With three cases, index 2 is the last valid one and 3 the first outside. Negative indexes down
// to INT32_MIN must also reach the default and not an entry before the table.
TEST_F(InterpLoop, LookupswitchTakesTheLastCaseAtNAndTheDefaultOutside)
{
    FillX(Free(0), R"(
        getlocal1
        lookupswitch other c0 c1 c2
    c0:
        pushbyte 10
        returnvalue
    c1:
        pushbyte 11
        returnvalue
    c2:
        pushbyte 12
        returnvalue
    other:
        pushbyte -1
        returnvalue
    )");
    const std::pair<int32_t, int32_t> cases[] = {{0, 10}, {2, 12}, {3, -1}, {-1, -1}, {INT32_MIN, -1}};
    for (const auto& [index, expected] : cases)
    {
        EXPECT_EQ(Run(Free(0), {Int(index), Int(0)}), 0);
        EXPECT_EQ(Result.AsInt(), expected) << index;
    }
}

// Offset 0 goes on with the next instruction; -2 on a two-word branch runs it again (until the
// third value is false).
TEST_F(InterpLoop, NoOpValuesAreSkippedWhateverTheirUpperBitsAndOffsetsCountFromTheNextWord)
{
    // The 9 lies at the bottom while false, true and true are pushed above it. The branch at
    // offset -2 takes the first true and runs again, takes the second and runs again, then takes
    // false and goes on. That leaves just the 9 to return, so a wrong offset or a word that is not
    // skipped changes the result.
    FillX(Free(0), R"(
        .word 0xFF00000000000000
        .word 0x1234567800000001
        .word 0x0000000000000F02
        .word 0xABCDEF000000003C
        .word 0x80000000000000D4
        .word 0x00000000FFFFFFF2
        .word 0x77777777777777FF
        pushbyte 9
        jump 0
        pushfalse
        pushtrue
        pushtrue
        iftrue -2
        returnvalue
    )");
    EXPECT_EQ(Run(Free(0), {Int(0), Int(0)}), 0);
    EXPECT_EQ(Result.AsInt(), 9);
}

} // namespace
