// Word-code emission of traced blocks: branch words resolved at once or patched, inverted branches,
// switch tables, typed branch words, constants kept by the file, the handler table and the order
// blocks are emitted in. Every emitted body passes the word-code validator.
#include "fx/as3/vm/TracerEmit.h"

#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "fx/as3/vm/WordCode.h"
#include "fx/as3/vm/WordCodeValidator.h"

#include "tests/fx/as3/support/AbcAssembler.h"
#include "tests/fx/as3/support/BoundAbc.h"
#include "tests/fx/as3/support/Machine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

class TracerEmit : public LsTest::MachineFixture
{
protected:
    void SetUp() override
    {
        MachineFixture::SetUp();
        LsTest::AbcAssembler a;
        LsTest::AbcBodyLayout body;
        body.Method = a.Method({});
        a.Body(body);
        Abc = std::make_unique<LsTest::BoundAbc>(Vm(), *Vm().GetUserAppDomain(), a.Build());
        ASSERT_TRUE(Abc->IsRead());
        Arena = std::make_unique<TracerArena>(Vm().GetHeap());
        Types = std::make_unique<TracerTypeTable>(Vm(), *Arena);
        ASSERT_TRUE(Types->Ok());
        Emitter = std::make_unique<TracerEmitter>(Abc->File(), Body(), *Arena);
        Emitter->Begin();
    }
    void TearDown() override
    {
        Emitter.reset();
        Types.reset();
        Arena.reset();
        Abc.reset();
        MachineFixture::TearDown();
    }
    MethodBodyInfo& Body() { return Abc->File().GetMethodBodyInfo(0); }
    std::vector<uint64_t> Words()
    {
        MethodBodyInfo& body = Body();
        return std::vector<uint64_t>(body.Code.GetDataPtr(), body.Code.GetDataPtr() + body.Code.GetSize());
    }
    // Finishes the body and checks it with the validator.
    void Finish(std::vector<TracerEmitBlock*> handlers = {})
    {
        ASSERT_TRUE(Emitter->Finish(handlers.data(), uint32_t(handlers.size()), 0));
        WordCodeValidator validator;
        EXPECT_TRUE(validator.Validate(Abc->File(), Body()))
            << validator.GetProblem() << " at " << validator.GetPosition();
    }
    // Emits blocks in order, each by its callback; next is the following block.
    template <size_t N, class F>
    void EmitInOrder(TracerEmitBlock* (&order)[N], F body)
    {
        for (size_t i = 0; i < N; ++i)
        {
            ASSERT_TRUE(Emitter->BeginBlock(*order[i], i + 1 < N ? order[i + 1] : nullptr, 0));
            order[i]->Traced = true;
            body(order[i]);
            Emitter->EndBlock();
        }
    }

    std::unique_ptr<LsTest::BoundAbc> Abc;
    std::unique_ptr<TracerArena> Arena;
    std::unique_ptr<TracerTypeTable> Types;
    std::unique_ptr<TracerEmitter> Emitter;
};

constexpr uint64_t Off(int32_t v)
{
    return EncodeI32(v);
}

TEST_F(TracerEmit, LoopBranchesResolveAtOnceOrByPatching)
{
    // Header first: H tests, L loops back to H at once; the test falls to L, so it inverts to
    // leave through X and no jump follows.
    {
        TracerEmitBlock h, l, x;
        TracerEmitBlock* order[] = {&h, &l, &x};
        EmitInOrder(order,
                    [&](TracerEmitBlock* b)
                    {
                        if (b == &h)
                        {
                            Emitter->PushConstant(*Types, Types->True());
                            Emitter->ConditionalBranch(MakeOpcodeWord(Op_iftrue), &l, &x);
                        }
                        else if (b == &l)
                            Emitter->Edge(&h);
                        else
                            Emitter->Terminator(Op_returnvoid);
                    });
        Finish();
        const std::vector<uint64_t> expected = {Op_pushtrue, Op_iffalse, Off(2),
                                                Op_jump,     Off(-5),    Op_returnvoid};
        EXPECT_EQ(Words(), expected);
    }
    // Body first: the entry jumps forward to H (patched), L falls into H, H branches back to L at
    // once: the loop again costs one branch.
    Emitter->Begin();
    {
        TracerEmitBlock e, l, h, x;
        TracerEmitBlock* order[] = {&e, &l, &h, &x};
        EmitInOrder(order,
                    [&](TracerEmitBlock* b)
                    {
                        if (b == &e)
                            Emitter->Edge(&h);
                        else if (b == &l)
                            Emitter->Edge(&h);
                        else if (b == &h)
                        {
                            Emitter->PushConstant(*Types, Types->True());
                            Emitter->ConditionalBranch(MakeOpcodeWord(Op_iftrue), &l, &x);
                        }
                        else
                            Emitter->Terminator(Op_returnvoid);
                    });
        Finish();
        const std::vector<uint64_t> expected = {Op_jump,   Off(0),  Op_pushtrue,
                                                Op_iftrue, Off(-3), Op_returnvoid};
        EXPECT_EQ(Words(), expected);
        EXPECT_EQ(Emitter->GetMaxStack(), 1u);
    }
}

TEST_F(TracerEmit, SwitchWordsCountFromTheOpcodeWord)
{
    TracerEmitBlock s, c0, c1, c2, d;
    TracerEmitBlock* order[] = {&s, &c0, &c1, &c2, &d};
    EmitInOrder(order,
                [&](TracerEmitBlock* b)
                {
                    if (b == &s)
                    {
                        Emitter->PushConstant(*Types, Types->GetConstIntType(1));
                        const TracerEmitBlock* cases[] = {&c0, &c1, &c2};
                        Emitter->Switch(&d, cases, 3);
                    }
                    else
                        Emitter->Terminator(Op_returnvoid);
                });
    Finish();
    // pushint 1 (0-1), lookupswitch at 2: [27, default, 2, case0, case1, case2], cases at 8..11.
    const std::vector<uint64_t> expected = {Op_pushint,
                                            1,
                                            Op_lookupswitch,
                                            Off(9),
                                            2,
                                            Off(6),
                                            Off(7),
                                            Off(8),
                                            Op_returnvoid,
                                            Op_returnvoid,
                                            Op_returnvoid,
                                            Op_returnvoid};
    EXPECT_EQ(Words(), expected);
}

TEST_F(TracerEmit, TypedBranchWords)
{
    const TracerType* i = Types->Int();
    const TracerType* n = Types->Number();
    const TracerType* s = Types->String();
    struct Case
    {
        uint32_t Kind;
        const TracerType* A;
        const TracerType* B;
        uint64_t Word;
    };
    const Case cases[] = {
        {12, i, i, 531},                           // ifstricteq on two ints: the int ifeq
        {12, i, n, 0x19},                          // int against Number: plain ifstricteq
        {8, s, s, 0x15},                           // iflt on Strings: plain iflt
        {0, Types->Boolean(), nullptr, 51},        // iftrue on a Boolean: iftrue_bool
        {13, s, s, 2580},                          // ifstrictne on Strings: the String ifne
        {11, Types->UInt(), Types->UInt(), 0x318}, // ifge on uints
        {0, i, nullptr, 0x11},                     // iftrue on an int: plain
        {14, i, i, 0x02},                          // no such kind
    };
    for (const Case& c : cases)
        EXPECT_EQ(SelectBranchWord(*Types, c.Kind, c.A, c.B), c.Word) << "kind " << c.Kind;
}

TEST_F(TracerEmit, ConstantsPointIntoWhatTheFileKeeps)
{
    TracerEmitBlock b;
    ASSERT_TRUE(Emitter->BeginBlock(b, nullptr, 0));
    const Fx::ASString text = M->Str("kept by the file");
    Emitter->PushConstant(*Types, Types->GetConstStringType(text.GetNode()));
    Emitter->PushConstant(*Types, Types->GetConstNumberType(0.5));
    Emitter->PushConstant(*Types, Types->NoValue());
    Emitter->PushConstant(*Types, Types->NullObject());
    Emitter->Terminator(Op_returnvalue);
    Emitter->EndBlock();
    Finish();
    const std::vector<uint64_t> expected = {Op_pushstring, EncodePointer(text.GetNode()),
                                            Op_pushdouble, EncodeF64(0.5),
                                            Op_pushnull,   Op_returnvalue};
    EXPECT_EQ(Words(), expected);
    EXPECT_TRUE(Abc->File().IsCodeStringKept(text.GetNode()));
    EXPECT_EQ(Emitter->GetMaxStack(), 3u);
}

TEST_F(TracerEmit, HandlerTableFollowsTheExceptionEntries)
{
    // T1 and T2 are covered by handler H, with O between them outside the try; U is a handler that
    // was never reached. Entries: two ranges for H in start order, none for U.
    TracerEmitBlock t1, o, t2, h, u;
    u.Traced = false;
    TracerEmitBlock* order[] = {&t1, &o, &t2, &h};
    for (size_t i = 0; i < 4; ++i)
    {
        ASSERT_TRUE(
            Emitter->BeginBlock(*order[i], i + 1 < 4 ? order[i + 1] : nullptr, order[i] == &h ? 1 : 0));
        order[i]->Traced = true;
        if (order[i] == &h)
            Emitter->Terminator(Op_throw);
        else
        {
            Emitter->Instruction(Op_nop, 0, 0);
            Emitter->Edge(order[i + 1]);
        }
        Emitter->EndBlock();
        if (order[i] == &t1 || order[i] == &t2) Emitter->CoverBlock(h);
    }
    const uint32_t before = Abc->File().GetExceptionHandlerCount();
    Finish({&u, &h, &h});
    MethodBodyInfo& body = Body();
    EXPECT_EQ(body.FirstHandler, before);
    ASSERT_EQ(body.HandlerCount, 2u);
    const ExceptionHandlerRecord& r0 = Abc->File().GetExceptionHandler(before);
    const ExceptionHandlerRecord& r1 = Abc->File().GetExceptionHandler(before + 1);
    EXPECT_EQ(r0.From, 0u);
    EXPECT_EQ(r0.To, 1u);
    EXPECT_EQ(r1.From, 2u);
    EXPECT_EQ(r1.To, 3u);
    EXPECT_EQ(r0.Target, 3);
    // The record of the first entry naming H.
    EXPECT_EQ(r0.TypeRecord, 1u);
    EXPECT_EQ(Emitter->GetMaxStack(), 1u);
}

TEST_F(TracerEmit, AdjacentCoveredBlocksShareOneRange)
{
    TracerEmitBlock a, b, h;
    TracerEmitBlock* order[] = {&a, &b, &h};
    for (size_t i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(
            Emitter->BeginBlock(*order[i], i + 1 < 3 ? order[i + 1] : nullptr, order[i] == &h ? 1 : 0));
        order[i]->Traced = true;
        if (order[i] == &h)
            Emitter->Terminator(Op_throw);
        else
            Emitter->Instruction(Op_nop, 0, 0);
        Emitter->EndBlock();
        if (order[i] != &h) Emitter->CoverBlock(h);
    }
    Finish({&h});
    ASSERT_EQ(Body().HandlerCount, 1u);
    const ExceptionHandlerRecord& r = Abc->File().GetExceptionHandler(Body().FirstHandler);
    EXPECT_EQ(r.From, 0u);
    EXPECT_EQ(r.To, 2u);
}

TEST_F(TracerEmit, DiamondIsOrderedWYXZ)
{
    struct Block
    {
        const char* Name;
        std::vector<Block*> Successors;
        bool Marked = false;
    };
    Block w{"W", {}}, x{"X", {}}, y{"Y", {}}, z{"Z", {}};
    w.Successors = {&x, &y};
    x.Successors = {&z};
    y.Successors = {&z};
    Block* out[4] = {};
    uint32_t count = 0;
    ASSERT_TRUE(OrderForEmission<Block>(
        *Arena, &w,
        [](Block* b, uint32_t i) { return i < b->Successors.size() ? b->Successors[i] : nullptr; },
        [](Block* b) { return !std::exchange(b->Marked, true); }, out, count));
    ASSERT_EQ(count, 4u);
    std::string names;
    for (Block* b : out)
        names += b->Name;
    EXPECT_EQ(names, "WYXZ");
}

TEST_F(TracerEmit, LongChainsOrderWithoutRecursion)
{
    // Each block's only successor is the next: a recursive walk would need a frame per block.
    constexpr uint32_t N = 200000;
    std::vector<uint32_t> marks(N, 0);
    std::vector<uint32_t*> out(N);
    uint32_t count = 0;
    ASSERT_TRUE(OrderForEmission<uint32_t>(
        *Arena, &marks[0],
        [&](uint32_t* b, uint32_t i) { return i == 0 && b + 1 < marks.data() + N ? b + 1 : nullptr; },
        [](uint32_t* b) { return !std::exchange(*b, 1u); }, out.data(), count));
    ASSERT_EQ(count, N);
    EXPECT_EQ(out[0], &marks[0]);
    EXPECT_EQ(out[N - 1], &marks[N - 1]);
}

} // namespace
