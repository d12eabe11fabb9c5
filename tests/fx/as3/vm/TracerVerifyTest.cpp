// Hostile method bodies: every check refuses with its VerifyError id, leaves no word code, keeps the
// body needing tracing and the file's exception records as they were. Long block chains are walked
// without recursion.
#include "fx/as3/vm/Tracer.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/WordCodeValidator.h"

#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/as3/support/TraceSupport.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <vector>

using namespace Lodestone::Fx::AS3;
using LsTest::AbcCode;

namespace
{

// Holds one loaded body at a time. The tests load a body, trace it and then look at the pending
// error and at what the body and its file were left with.
class TracerVerify : public LsTest::MachineFixture
{
protected:
    void TearDown() override
    {
        // The body was loaded into the machine's VM, so it has to be let go of before the base
        // class takes the machine down.
        Body.Reset();
        MachineFixture::TearDown();
    }
    LsTest::TracedBody Body;
};

// Lets the case tables write bytes such as 0xff as plain ints; each one is narrowed to uint8_t on
// the way in, so values must stay within 0 to 255.
std::vector<uint8_t> Bytes(std::initializer_list<int> b)
{
    return std::vector<uint8_t>(b.begin(), b.end());
}

TEST_F(TracerVerify, HostileBodiesAreRefusedWithTheirIds)
{
    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Code;
        int32_t Id;
        // These defaults suit most cases; a case spells them out only to break a limit or to reach
        // a later field, since aggregate initialization goes by position.
        uint32_t MaxStack = 2, Locals = 2, MaxScope = 1;
        std::vector<LsTest::AbcExceptionLayout> Ranges{};
        bool Param = false; // one untyped parameter: getlocal1 is not known while tracing
    };
    AbcCode fallInto, stackJoin, scopeJoin;
    // The two edges into the join bring stack depths 0 and 1.
    stackJoin.Op(0xd1).Branch(0x11, "j").Op(0x24).U8(1).Label("j").Op(0x47);
    // And scope depths 0 and 1.
    scopeJoin.Op(0xd0).Op(0xd1).Branch(0x11, "j").Op(0x30).Op(0xd0).Label("j").Op(0x29).Op(0x47);
    // Branch offsets are signed 24-bit values, low byte first, counted from the end of the branch:
    // fe ff ff after a jump at 0 is 4 - 2 = 2, inside the operand. Switch offsets count from the
    // switch itself: at 2, an offset of 8 reaches 10. A target exactly at the end of the code
    // counts as falling off, 1020, while one beyond it is a bad target, 1021.
    const std::vector<Case> cases = {
        // Header limits.
        {"local count above 65535", Bytes({0x47}), 1025, 2, 65536},
        {"max scope depth above 65535", Bytes({0x47}), 1017, 2, 2, 65536},
        {"max stack above 65535", Bytes({0x47}), 1023, 65536},
        // Instructions inside the code, switch cases included.
        {"pushbyte cut at the end", Bytes({0x24}), 1012},
        {"u30 operand cut", Bytes({0x62, 0x80}), 1012},
        {"branch operand cut", Bytes({0x10, 0x00}), 1012},
        {"switch case count past the code", Bytes({0x24, 0, 0x1b, 0, 0, 0, 0xff, 0xff, 0x03, 0x47}), 1012},
        // Targets on instruction starts.
        {"jump into an operand", Bytes({0x10, 0xfe, 0xff, 0xff, 0x47}), 1021},
        {"jump past the code", Bytes({0x10, 0x10, 0x00, 0x00, 0x47}), 1021},
        {"switch case before the code", Bytes({0x24, 0, 0x1b, 7, 0, 0, 0, 0x80, 0xff, 0xff, 0x47}), 1021},
        // A branch back must land on a label; one that jumps to itself would never end.
        {"jump to itself", Bytes({0x10, 0xfc, 0xff, 0xff}), 1021},
        {"branch back to a plain instruction", Bytes({0xd1, 0x11, 0xfb, 0xff, 0xff, 0x47}), 1021, 2, 2, 1, {}, true},
        {"switch case back to a plain instruction", Bytes({0x24, 0, 0x1b, 0xfe, 0xff, 0xff, 0, 0xfe, 0xff, 0xff}), 1021},
        // Exception ranges.
        {"range from after to", Bytes({0x02, 0x02, 0x47}), 1054, 2, 2, 1, {{2, 1, 0, 0, 0}}},
        {"range past the code", Bytes({0x02, 0x02, 0x47}), 1054, 2, 2, 1, {{0, 4, 2, 0, 0}}},
        {"handler inside an operand", Bytes({0x24, 1, 0x29, 0x47}), 1054, 2, 2, 1, {{0, 2, 1, 0, 0}}},
        // Registers and indices.
        {"getlocal past the locals", Bytes({0x62, 5, 0x29, 0x47}), 1025},
        {"setlocal_3 with two locals", Bytes({0x26, 0xd7, 0x47}), 1025},
        {"kill past the locals", Bytes({0x08, 2, 0x47}), 1025},
        {"hasnext2 second register", Bytes({0x32, 0, 9, 0x29, 0x47}), 1025},
        {"pushstring past the pool", Bytes({0x2c, 99, 0x29, 0x47}), 1032},
        {"pushint past the pool", Bytes({0x2d, 99, 0x29, 0x47}), 1032},
        {"pushdouble past the pool", Bytes({0x2f, 99, 0x29, 0x47}), 1032},
        {"pushnamespace past the pool", Bytes({0x31, 99, 0x29, 0x47}), 1032},
        {"getproperty past the multinames", Bytes({0xd0, 0x66, 99, 0x29, 0x47}), 1032},
        {"newfunction past the methods", Bytes({0x40, 9, 0x29, 0x47}), 1032},
        {"newclass past the classes", Bytes({0xd0, 0x58, 0, 0x29, 0x47}), 1060},
        {"newcatch without ranges", Bytes({0x5a, 0, 0x29, 0x47}), 1032},
        // While tracing.
        {"pop of an empty stack", Bytes({0x29, 0x47}), 1024},
        {"push past max stack", Bytes({0x26, 0x26, 0x26, 0x47}), 1023},
        {"pushscope past max scope depth", Bytes({0xd0, 0x30, 0xd0, 0x30, 0x47}), 1017},
        {"popscope of an empty scope stack", Bytes({0x1d, 0x47}), 1018},
        {"getscopeobject past the traced depth", Bytes({0x65, 0, 0x29, 0x47}), 1019},
        {"stack depths disagree at a join", stackJoin.Build(), 1030, 2, 2, 1, {}, true},
        {"scope depths disagree at a join", scopeJoin.Build(), 1031, 2, 2, 1, {}, true},
        {"falling off the end", Bytes({0x02}), 1020},
        {"branch falling off the end", Bytes({0x09, 0xd1, 0x11, 0xfa, 0xff, 0xff}), 1020, 2, 2, 1, {}, true},
        {"jump to the end of the code", Bytes({0x10, 0x00, 0x00, 0x00}), 1020},
        {"branch to the end of the code",
         Bytes({0xd1, 0x11, 0x01, 0x00, 0x00, 0x47}),
         1020,
         2,
         2,
         1,
         {},
         true},
        {"switch default to the end of the code", Bytes({0x24, 0, 0x1b, 8, 0, 0, 0, 8, 0, 0}), 1020},
        {"no code at all", Bytes({}), 1020, 255, 1, 1},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.Name);
        LsTest::AbcBodyLayout layout;
        layout.Code = k.Code;
        layout.MaxStack = k.MaxStack;
        layout.Locals = k.Locals;
        layout.MaxScope = k.MaxScope;
        layout.Exceptions = k.Ranges;
        LsTest::AbcMethodLayout method;
        // The parameter fills register 1 with a value unknown to the tracer, so iftrue on
        // getlocal1 keeps both edges alive. The join cases need this: with a decided branch only
        // one edge would reach the join and there would be nothing to disagree.
        if (k.Param) method.ParamTypes = {0};
        ASSERT_TRUE(Body.Load(Vm(), layout, method));
        // Taken after loading and before tracing, so that records added by a refused trace would
        // show up as a difference.
        const uint32_t records = Body.File().GetExceptionTypeCount();
        EXPECT_FALSE(Body.NewTracer().TraceMethodBody());
        // The refusal is read through a static call, not from the tracer object, so it has to be
        // picked up before another trace runs.
        const TracerRefusal refusal = Tracer::GetLastRefusal();
        const LsTest::PendingError error = LsTest::TakePendingError(Vm());
        EXPECT_TRUE(error.Pending);
        EXPECT_EQ(error.ClassName, "VerifyError");
        EXPECT_EQ(error.Id, k.Id);
        // The id kept by the tracer and the id of the raised error must agree; the reason text is
        // printed to tell which check refused when they don't.
        EXPECT_EQ(refusal.Id, k.Id) << refusal.Reason;
        // No code and a body still marked for tracing belong together: a refused body must not
        // look translated, and a later call has to try it again.
        EXPECT_EQ(Body.Body().Code.GetSize(), 0u);
        EXPECT_TRUE(Body.Body().NeedsTracing);
        EXPECT_EQ(Body.File().GetExceptionTypeCount(), records);
        Body.Reset();
    }
}

TEST_F(TracerVerify, BadBranchTargetsAndRegistersInDeadCodeAreNoFault)
{
    // Compilers leave jumps after a return; only a reached branch needs a good target, and only a
    // reached instruction a register inside the locals.
    const struct
    {
        const char* Name;
        // Each body opens with 0x47, returnvoid, so the bytes after it are not reached. The same
        // getlocal 5 that is refused with 1025 when reached has to be accepted here.
        std::vector<uint8_t> Code;
    } cases[] = {
        {"jump to the code's end", Bytes({0x47, 0x10, 0x00, 0x00, 0x00})},
        {"jump past the code", Bytes({0x47, 0x10, 0x33, 0x00, 0x00})},
        {"branch into an operand", Bytes({0x47, 0x26, 0x11, 0xfd, 0xff, 0xff, 0x47})},
        {"switch before the code", Bytes({0x47, 0x24, 0, 0x1b, 0, 0x80, 0xff, 0, 0, 0, 0})},
        {"getlocal past the locals", Bytes({0x47, 0x62, 5, 0x29, 0x47})},
        {"setlocal_3 with two locals", Bytes({0x47, 0x26, 0xd7, 0x47})},
        {"hasnext2 past the locals", Bytes({0x47, 0x32, 7, 9, 0x29, 0x47})},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.Name);
        LsTest::AbcBodyLayout layout;
        layout.Code = k.Code;
        ASSERT_TRUE(Body.Load(Vm(), layout));
        EXPECT_TRUE(Body.NewTracer().TraceMethodBody()) << Tracer::GetLastRefusal().Reason;
        EXPECT_FALSE(LsTest::TakePendingError(Vm()).Pending);
        // Acceptance alone proves little, so the word code that came out is checked as well; a
        // dead branch must not leave a broken target behind.
        WordCodeValidator check;
        EXPECT_TRUE(check.Validate(Body.File(), Body.Body())) << check.GetProblem();
        Body.Reset();
    }
}

TEST_F(TracerVerify, ConstantBranchesKeepWordCode)
{
    // A branch decided at translation time still leaves a body the interpreter can run.
    const struct
    {
        const char* Name;
        std::vector<uint8_t> Code;
    } cases[] = {
        // label; pushbyte 0; pushnull; nop; iflt back to 0; returnvoid: 0 < null is false.
        {"false backward compare", Bytes({0x09, 0x24, 0x00, 0x20, 0x02, 0x15, 0xf7, 0xff, 0xff, 0x47})},
        // label; pushtrue; iffalse back to 0; returnvoid.
        {"false backward test", Bytes({0x09, 0x26, 0x12, 0xfa, 0xff, 0xff, 0x47})},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.Name);
        LsTest::AbcBodyLayout layout;
        layout.MaxStack = 4;
        layout.Code = k.Code;
        ASSERT_TRUE(Body.Load(Vm(), layout));
        EXPECT_TRUE(Body.NewTracer().TraceMethodBody()) << Tracer::GetLastRefusal().Reason;
        EXPECT_FALSE(LsTest::TakePendingError(Vm()).Pending);
        WordCodeValidator check;
        EXPECT_TRUE(check.Validate(Body.File(), Body.Body())) << check.GetProblem();
        // Deciding the branch removes the way back to the label, but the fall-through path still
        // ends in returnvoid, so some word code must remain.
        EXPECT_NE(Body.Body().Code.GetSize(), 0u);
        Body.Reset();
    }
}

TEST_F(TracerVerify, RetriedFailuresKeepTheExceptionRecordsAtTheirCount)
{
    // The range is registered before the underflow is found, on every call.
    LsTest::AbcBodyLayout layout;
    // nop, then a pop of an empty stack, then returnvoid, with a handler at offset 3. The range
    // from 0 to 2 is valid, so registration succeeds and the trace fails only afterwards.
    layout.Code = Bytes({0x02, 0x29, 0x47, 0x47});
    layout.Exceptions = {{0, 2, 3, 0, 0}};
    ASSERT_TRUE(Body.Load(Vm(), layout));
    const uint32_t records = Body.File().GetExceptionTypeCount();
    // The body still needs tracing after each failure, so each call traces anew and raises again.
    // If even one record per call stayed behind, the count would be 10000 higher at the end.
    for (int i = 0; i < 10000; ++i)
    {
        (void)Body.File().GetMethodBodyInfo(Body.Frame(), 0);
        ASSERT_TRUE(LsTest::TakePendingError(Vm()).Pending);
    }
    EXPECT_EQ(Body.File().GetExceptionTypeCount(), records);
    EXPECT_TRUE(Body.Body().NeedsTracing);
}

// Carries the input into the thread and the results out. The thread only sets flags, and the test
// checks them after the join.
struct ChainRun
{
    TracerVerify* Test;
    LsTest::TracedBody* Body;
    bool Walked = false;
    bool Dropped = false;
};

// 200,000 blocks, each a jump to the next; the entry decides a constant branch away from the chain,
// which drops the whole chain's predecessors one after the other.
void* RunChain(void* arg)
{
    auto* run = static_cast<ChainRun*>(arg);
    Tracer& t = run->Body->NewTracer();
    // The steps depend on each other and run in this order, with the first failure ending the
    // chain. Ordering the blocks a second time has to work on blocks that are already ordered.
    run->Walked = t.VerifyBody() && t.SetUpInitialState() && t.RegisterExceptionHandlers() &&
                  t.DiscoverBlocks() && t.OrderBlocks() && t.OrderBlocks();
    // pushfalse takes 1 byte, iftrue 4 and returnvoid 1, so the chain's first jump stands at
    // offset 6.
    Tracer::CodeBlock* chain = t.FindBlockAt(6);
    run->Dropped = run->Walked && chain && t.DropPredecessor(chain) && !chain->InOrder;
    // Dropping the tracer here puts this step on the small thread stack too.
    run->Body->DropTracer();
    return nullptr;
}

TEST_F(TracerVerify, LongBlockChainsNeedNoDeepNativeStack)
{
    // Each jump is 4 bytes with an offset of 0, so the code is 6 + 800000 + 1 bytes long and each
    // block has the one before it as its only predecessor.
    constexpr int Blocks = 200000;
    AbcCode c;
    // pushfalse; iftrue chain; returnvoid; chain: jump +0 ... ; returnvoid
    c.Op(0x27).Branch(0x11, "b0").Op(0x47);
    for (int i = 0; i < Blocks; ++i)
        c.Label("b" + std::to_string(i)).Branch(0x10, "b" + std::to_string(i + 1));
    c.Label("b" + std::to_string(Blocks)).Op(0x47);
    LsTest::AbcBodyLayout layout;
    layout.Code = c.Build();
    ASSERT_TRUE(Body.Load(Vm(), layout));
    ChainRun run{this, &Body};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 256 KiB shared by 200000 blocks leaves little more than one byte a block, so a walk that
    // recursed once per block would overflow the stack and crash.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, &RunChain, &run), 0);
    // The thread works on run, which lives on this stack frame, so the join has to come before its
    // flags are read and before the function returns.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(run.Walked);
    EXPECT_TRUE(run.Dropped);
}

} // namespace
