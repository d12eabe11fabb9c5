// Basic blocks of traced bodies: exception ranges, discovery, skipped code, the trace order and the
// handler a range never reaches.
#include "fx/as3/vm/Tracer.h"
#include "fx/as3/vm/VM.h"

#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/as3/support/TraceSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Lodestone::Fx::AS3;
using LsTest::AbcCode;

namespace
{

class TracerBlocks : public LsTest::MachineFixture
{
protected:
    void TearDown() override
    {
        Body.Reset();
        MachineFixture::TearDown();
    }
    // Loads the body and runs the stages up to block discovery.
    Tracer& Discover(const std::vector<uint8_t>& code,
                     const std::vector<LsTest::AbcExceptionLayout>& ranges = {}, uint32_t maxStack = 2)
    {
        LsTest::AbcBodyLayout layout;
        layout.Code = code;
        layout.Exceptions = ranges;
        layout.MaxStack = maxStack;
        layout.Locals = 2;
        EXPECT_TRUE(Body.Load(Vm(), layout));
        Tracer& t = Body.NewTracer();
        EXPECT_TRUE(t.VerifyBody()) << Tracer::GetLastRefusal().Reason;
        EXPECT_TRUE(t.SetUpInitialState());
        EXPECT_TRUE(t.RegisterExceptionHandlers());
        return t;
    }
    static std::vector<uint64_t> Starts(const Tracer& t)
    {
        std::vector<uint64_t> starts;
        for (Tracer::CodeBlock* b = t.GetFirstBlock(); b; b = b->pNext)
            starts.push_back(b->StartOffset);
        return starts;
    }
    static std::vector<uint64_t> Successors(const Tracer::CodeBlock* b)
    {
        std::vector<uint64_t> out;
        for (uint32_t i = 0; i < b->SuccessorCount; ++i)
            out.push_back(b->pSuccessors[i]->StartOffset);
        return out;
    }

    LsTest::TracedBody Body;
};

TEST_F(TracerBlocks, ExceptionRangeMakesBlocksAtItsEdges)
{
    // A range 0-10 whose instruction at 10 is a 4-byte jump; its handler at 20.
    AbcCode c;
    c.Nops(10).Branch(0x10, "h").Nops(6).Label("h").Op(0x29).Op(0x47);
    ASSERT_EQ(c.At("h"), 20u);
    Tracer& t = Discover(c.Build(), {{0, 10, 20, 0, 0}});
    ASSERT_TRUE(t.LinkBlockList());
    EXPECT_EQ(Starts(t), (std::vector<uint64_t>{0, 14, 20}));
    Tracer::CodeBlock* first = t.FindBlockAt(0);
    EXPECT_EQ(first->Flags, uint32_t(Tracer::CodeBlock::Flag_TryStart));
    EXPECT_EQ(t.FindBlockAt(20)->Flags, uint32_t(Tracer::CodeBlock::Flag_Handler));
    ASSERT_EQ(first->HandlerCount, 1u);
    EXPECT_EQ(first->pHandlers[0], t.FindBlockAt(20));
    EXPECT_EQ(t.FindBlockAt(14)->HandlerCount, 0u);
    // One record per range, appended to the file's table.
    EXPECT_EQ(Body.File().GetExceptionTypeCount(), Body.Body().FirstExceptionType + 1);
}

TEST_F(TracerBlocks, DiscoveryCutsAtBranchesSwitchesAndLabels)
{
    struct Case
    {
        const char* Name;
        AbcCode Code;
        uint64_t Block;                   // the block whose successors are checked
        std::vector<uint64_t> Successors; // its successor starts
        uint64_t EndOffset;               // its end
        std::vector<uint64_t> Starts;     // every block
    };
    std::vector<Case> cases;
    {
        // iftrue at 10 with offset -6: target the label at 8, fall-through 14, the branch block ends at 11.
        AbcCode c;
        c.Nops(8).Label("t").Op(0x09).Op(0x26).Branch(0x11, "t").Op(0x47);
        cases.push_back({"iftrue backwards", c, 8, {8, 14}, 11, {0, 8, 14}});
    }
    {
        // lookupswitch at 30: default 20 -> 50, cases 20, 40, 40 -> 50, 70, 70.
        AbcCode c;
        c.Nops(28)
            .Op(0x24)
            .U8(0)
            .Switch("d", {"d", "c", "c"})
            .Nops(6)
            .Label("d")
            .Op(0x47)
            .Nops(19)
            .Label("c")
            .Op(0x47);
        cases.push_back({"switch", c, 0, {50, 70, 70}, 31, {0, 44, 50, 51, 70}});
    }
    {
        // A label that is not a block start begins one; the block before falls into it.
        AbcCode c;
        c.Op(0x02).Op(0x09).Op(0x47);
        cases.push_back({"label", c, 0, {1}, 1, {0, 1}});
    }
    {
        // A label first in a block starts no other block.
        AbcCode c;
        c.Op(0x26).Branch(0x11, "l").Label("l").Op(0x09).Op(0x47);
        cases.push_back({"label at a block start", c, 0, {5, 5}, 2, {0, 5}});
    }
    for (Case& k : cases)
    {
        SCOPED_TRACE(k.Name);
        Tracer& t = Discover(k.Code.Build());
        ASSERT_TRUE(t.DiscoverBlocks());
        EXPECT_EQ(Starts(t), k.Starts);
        Tracer::CodeBlock* b = t.FindBlockAt(k.Block);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(Successors(b), k.Successors);
        EXPECT_EQ(b->EndOffset, k.EndOffset);
    }
}

TEST_F(TracerBlocks, SwitchCasesCountOncePerCase)
{
    AbcCode c;
    c.Nops(28)
        .Op(0x24)
        .U8(0)
        .Switch("d", {"d", "c", "c"})
        .Nops(6)
        .Label("d")
        .Op(0x47)
        .Nops(19)
        .Label("c")
        .Op(0x47);
    Tracer& t = Discover(c.Build());
    ASSERT_TRUE(t.DiscoverBlocks());
    EXPECT_EQ(t.FindBlockAt(70)->PredecessorCount, 2);
    EXPECT_EQ(t.FindBlockAt(50)->PredecessorCount, 1);
}

TEST_F(TracerBlocks, CodeAfterAReturnIsSkippedUntilALabel)
{
    // returnvoid; pushbyte 5; pop; jump +0 (skipped: no block at its target) ; label; returnvoid
    AbcCode c;
    c.Op(0x47).Op(0x24).U8(5).Op(0x29).Label("x").Op(0x09).Op(0x47);
    Tracer& t = Discover(c.Build());
    ASSERT_TRUE(t.DiscoverBlocks());
    ASSERT_TRUE(t.OrderBlocks());
    EXPECT_EQ(Starts(t), (std::vector<uint64_t>{0, 1, 4}));
    EXPECT_EQ(t.FindBlockAt(1)->PredecessorCount, 0);
    // Only the entry block is traced: what follows the return is reached by nothing traced.
    std::vector<uint64_t> order;
    for (Tracer::CodeBlock* b = t.GetFirstInOrder(); b; b = b->pOrderNext)
        order.push_back(b->StartOffset);
    EXPECT_EQ(order, (std::vector<uint64_t>{0}));
}

TEST_F(TracerBlocks, TraceOrderVisitsHandlersBeforeSuccessorsInReversePostOrder)
{
    // Diamond W -> {X, Y} -> Z: reverse post-order W, Y, X, Z... with taken-first successors the
    // fall-through is visited last and comes first after W.
    AbcCode c;
    c.Op(0x26).Branch(0x11, "x").Label("y").Op(0x02).Branch(0x10, "z").Label("x").Op(0x02).Label("z").Op(
        0x47);
    Tracer& t = Discover(c.Build());
    ASSERT_TRUE(t.DiscoverBlocks());
    ASSERT_TRUE(t.OrderBlocks());
    std::vector<uint64_t> order;
    for (Tracer::CodeBlock* b = t.GetFirstInOrder(); b; b = b->pOrderNext)
        order.push_back(b->StartOffset);
    EXPECT_EQ(order, (std::vector<uint64_t>{0, c.At("y"), c.At("x"), c.At("z")}));
}

TEST_F(TracerBlocks, DroppingTheOnlyPredecessorLeavesTheOrderAndDropsSuccessors)
{
    // pushtrue; iftrue A; returnvoid; A: pushtrue; iftrue B; C: returnvoid; B: returnvoid
    AbcCode c;
    c.Op(0x26)
        .Branch(0x11, "a")
        .Op(0x47)
        .Label("a")
        .Op(0x26)
        .Branch(0x11, "b")
        .Label("c")
        .Op(0x47)
        .Label("b")
        .Op(0x47);
    Tracer& t = Discover(c.Build());
    ASSERT_TRUE(t.DiscoverBlocks());
    ASSERT_TRUE(t.OrderBlocks());
    Tracer::CodeBlock* a = t.FindBlockAt(c.At("a"));
    ASSERT_EQ(a->PredecessorCount, 1);
    ASSERT_TRUE(t.DropPredecessor(a));
    EXPECT_FALSE(a->InOrder);
    EXPECT_EQ(t.FindBlockAt(c.At("b"))->PredecessorCount, 0);
    EXPECT_EQ(t.FindBlockAt(c.At("c"))->PredecessorCount, 0);
    for (Tracer::CodeBlock* b = t.GetFirstInOrder(); b; b = b->pOrderNext)
        EXPECT_TRUE(b->StartOffset < c.At("a")) << b->StartOffset;
}

TEST_F(TracerBlocks, UnreachedHandlerGetsNoEntryButKeepsItsRecord)
{
    // A try range over code that cannot throw: no exception edge reaches the handler.
    AbcCode c;
    c.Op(0x02).Op(0x02).Op(0x47).Label("h").Op(0x29).Op(0x47);
    Tracer& t = Discover(c.Build(), {{0, 2, 3, 0, 0}});
    ASSERT_TRUE(t.DiscoverBlocks());
    ASSERT_TRUE(t.OrderBlocks());
    for (Tracer::CodeBlock* b = t.GetFirstInOrder(); b; b = b->pOrderNext)
        ASSERT_TRUE(t.TraceBlock(b)) << b->StartOffset;
    Tracer::CodeBlock* handler = t.FindBlockAt(3);
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->pNode->IncomingCount, 0u);
    EXPECT_FALSE(handler->pNode->Entered);
    EXPECT_EQ(handler->pNode->pFirst, nullptr);
    EXPECT_EQ(Body.File().GetExceptionTypeCount(), Body.Body().FirstExceptionType + 1);
}

} // namespace

namespace
{

TEST_F(TracerBlocks, ArgumentsFlagIsClearedOnlyWhenNoNodeReadsTheArray)
{
    struct Case
    {
        const char* Name;
        AbcCode Code;
        uint8_t Flag;
        bool Kept;
    };
    // getlocal0 iftrue j; nop; j: ... (the array reaches j along two edges)
    auto diamond = [] { return AbcCode().Op(0xD0).Branch(0x11, "j").Op(0x02).Label("j"); };
    Case cases[] = {
        {"carried over a join, never read", diamond().Op(0x47), 0x01, false},
        {"read after the join", diamond().Op(0xD1).Op(0x29).Op(0x47), 0x01, true},
        {"read only in unreachable code", AbcCode().Op(0x47).Op(0xD1).Op(0x29).Op(0x47), 0x01, false},
        {"rest array carried, never read", diamond().Op(0x47), 0x04, false},
        {"rest array read after the join", diamond().Op(0xD1).Op(0x29).Op(0x47), 0x04, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        LsTest::AbcBodyLayout layout;
        layout.Code = c.Code.Build();
        layout.MaxStack = 2;
        layout.Locals = 2;
        LsTest::AbcMethodLayout method;
        method.Flags = c.Flag;
        LsTest::TracedBody body;
        ASSERT_TRUE(body.Load(Vm(), layout, method));
        ASSERT_TRUE(body.NewTracer().TraceMethodBody()) << Tracer::GetLastRefusal().Reason;
        EXPECT_EQ((body.Body().MethodFlags & c.Flag) != 0, c.Kept);
        body.Reset();
    }
}

} // namespace
