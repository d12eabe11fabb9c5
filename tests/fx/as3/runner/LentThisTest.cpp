// Calls of this's own methods with this lent uncounted to the callee: the same block run with
// specialised code (lent where the callee keeps register 0, counted where it writes it, where the
// call takes the general path -- a callee's first call, before it is traced -- and where the callee
// raises) and by name prints the same, also when one call site meets a subclass whose override
// kills register 0 and then the base class again. The same for the calls a sort makes of its
// comparator, whose this the sort holds.
#include "fx/as3/runner/ScriptRunner.h"

#include "tests/fx/as3/runner/CapturedRun.h"
#include "tests/fx/as3/support/AbcAssembler.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Lodestone::Fx::AS3;
using LsTest::AbcBodyLayout;
using LsTest::AbcBytes;
using LsTest::AbcInstanceLayout;
using LsTest::AbcTraitLayout;

namespace
{

class LentThisTest : public LsTest::HeapFixture
{
};

struct Methods
{
    LsTest::AbcAssembler& A;
    uint32_t Int;

    uint32_t Body(const AbcBytes& code, uint32_t params, uint32_t maxStack, uint32_t locals,
                  std::vector<LsTest::AbcExceptionLayout> handlers = {}, bool rest = false)
    {
        AbcBodyLayout body;
        LsTest::AbcMethodLayout method;
        method.ParamTypes = std::vector<uint32_t>(params, Int);
        if (rest) method.Flags = 0x04;
        body.Method = A.Method(method);
        body.MaxStack = maxStack;
        body.Locals = locals;
        body.Code = code.Bytes;
        body.Exceptions = std::move(handlers);
        A.Body(body);
        return body.Method;
    }
};

// class Base {
//   function run(n:int) { return step(n - 1) + this.step(n - 2) + this.opt(n) + this.guard(n) + this.tag(); }
//   function step(n:int) { return "b" + n; }        // keeps this
//   function opt(n:int, ...rest) { return n + rest.length; } // its rest array: the general path
//   function guard(n:int) { try { return this.boom(n); } catch (e) { return this.tag(); } }
//   function boom(n:int) { throw n; }                 // leaves its frame by the exception
//   function tag() { return "B"; } }
// class Leaf extends Base {
//   override function step(n:int) { kill this register; return "l" + n; }
//   override function tag() { return "L"; } }
// trace(new Base().run(10)); trace(new Leaf().run(10)); trace(new Base().run(20));
// run's first call finds step through its scope (this), the others name this; each object is held
// only by the stack of the script that made it, so a count lost on the way frees it under run.
std::vector<uint8_t> LentThisBlock()
{
    LsTest::AbcAssembler a;
    Methods m{a, a.PublicName("int")};
    const uint32_t object = a.PublicName("Object"), base = a.PublicName("Base"), leaf = a.PublicName("Leaf");
    const uint32_t trace = a.PublicName("trace"), run = a.PublicName("run"), step = a.PublicName("step");
    const uint32_t opt = a.PublicName("opt"), guard = a.PublicName("guard"), boom = a.PublicName("boom");
    const uint32_t tag = a.PublicName("tag");

    AbcBytes ctor; // getlocal0, constructsuper 0, returnvoid
    ctor.U8(0xd0).U8(0x49).U30(0).U8(0x47);
    AbcBytes runCode;
    runCode.U8(0xd0).U8(0x30); // getlocal0, pushscope
    runCode.U8(0x5d).U30(step).U8(0xd1).U8(0x24).U8(1).U8(0xa1).U8(0x46).U30(step).U30(1); // step(n - 1)
    runCode.U8(0xd0).U8(0xd1).U8(0x24).U8(2).U8(0xa1).U8(0x46).U30(step).U30(1).U8(
        0xa0);                                                     // + this.step(n - 2)
    runCode.U8(0xd0).U8(0xd1).U8(0x46).U30(opt).U30(1).U8(0xa0);   // + this.opt(n)
    runCode.U8(0xd0).U8(0xd1).U8(0x46).U30(guard).U30(1).U8(0xa0); // + this.guard(n)
    runCode.U8(0xd0).U8(0x46).U30(tag).U30(0).U8(0xa0).U8(0x48);   // + this.tag()
    AbcBytes baseStep;                                             // "b" + n
    baseStep.U8(0x2c).U30(a.String("b")).U8(0xd1).U8(0xa0).U8(0x48);
    AbcBytes leafStep; // kill 0, "l" + n
    leafStep.U8(0x08).U30(0).U8(0x2c).U30(a.String("l")).U8(0xd1).U8(0xa0).U8(0x48);
    AbcBytes optCode; // n + rest.length
    optCode.U8(0xd1).U8(0xd2).U8(0x66).U30(a.PublicName("length")).U8(0xa0).U8(0x48);
    AbcBytes guardCode;
    guardCode.U8(0xd0).U8(0x30);                                    // 0: getlocal0, pushscope
    guardCode.U8(0xd0).U8(0xd1).U8(0x46).U30(boom).U30(1).U8(0x48); // 2: return this.boom(n)
    const uint32_t tryEnd = uint32_t(guardCode.Bytes.size());
    guardCode.U8(0x29).U8(0xd0).U8(0x46).U30(tag).U30(0).U8(0x48); // catch: pop, return this.tag()
    AbcBytes boomCode;                                             // throw n
    boomCode.U8(0xd1).U8(0x03);
    AbcBytes baseTag, leafTag;
    baseTag.U8(0x2c).U30(a.String("B")).U8(0x48);
    leafTag.U8(0x2c).U30(a.String("L")).U8(0x48);

    AbcBodyLayout empty;
    empty.Method = a.Method({});
    a.Body(empty);

    AbcInstanceLayout baseLayout;
    baseLayout.Name = base;
    baseLayout.SuperName = object;
    baseLayout.Flags = 0x01;
    baseLayout.Init = m.Body(ctor, 0, 1, 1);
    baseLayout.StaticInit = empty.Method;
    baseLayout.Traits = {
        AbcTraitLayout::Method(run, 0, m.Body(runCode, 1, 5, 2)),
        AbcTraitLayout::Method(step, 0, m.Body(baseStep, 1, 2, 2)),
        AbcTraitLayout::Method(opt, 0, m.Body(optCode, 1, 2, 3, {}, true)),
        AbcTraitLayout::Method(guard, 0, m.Body(guardCode, 1, 3, 2, {{2, tryEnd, tryEnd, 0, 0}})),
        AbcTraitLayout::Method(boom, 0, m.Body(boomCode, 1, 1, 2)),
        AbcTraitLayout::Method(tag, 0, m.Body(baseTag, 0, 1, 1))};
    const uint32_t baseClass = a.Class(baseLayout);

    AbcInstanceLayout leafLayout;
    leafLayout.Name = leaf;
    leafLayout.SuperName = base;
    leafLayout.Flags = 0x01;
    leafLayout.Init = m.Body(ctor, 0, 1, 1);
    leafLayout.StaticInit = empty.Method;
    AbcTraitLayout leafStepTrait = AbcTraitLayout::Method(step, 0, m.Body(leafStep, 1, 2, 2));
    AbcTraitLayout leafTagTrait = AbcTraitLayout::Method(tag, 0, m.Body(leafTag, 0, 1, 1));
    leafStepTrait.KindByte |= 0x20; // override
    leafTagTrait.KindByte |= 0x20;
    leafLayout.Traits = {leafStepTrait, leafTagTrait};
    const uint32_t leafClass = a.Class(leafLayout);

    AbcBytes init;
    init.U8(0xd0).U8(0x30);                                            // getlocal0, pushscope
    init.U8(0x60).U30(object).U8(0x30);                                // scope: Object
    init.U8(0x60).U30(object).U8(0x58).U30(baseClass).U8(0x1d);        // newclass Base
    init.U8(0x5e).U30(base).U8(0x2b).U8(0x68).U30(base);               // Base = it
    init.U8(0x60).U30(base).U8(0x30);                                  // scope: Base
    init.U8(0x60).U30(base).U8(0x58).U30(leafClass).U8(0x1d).U8(0x1d); // newclass Leaf
    init.U8(0x5e).U30(leaf).U8(0x2b).U8(0x68).U30(leaf);               // Leaf = it
    for (const auto& [cls, n] : {std::pair{base, 10}, std::pair{leaf, 10}, std::pair{base, 20}})
    {
        init.U8(0x5d).U30(trace).U8(0x5d).U30(cls).U8(0x4a).U30(cls).U30(0); // trace, new cls()
        init.U8(0x24).U8(uint8_t(n)).U8(0x46).U30(run).U30(1);               // .run(n)
        init.U8(0x4f).U30(trace).U30(1);
    }
    init.U8(0x47);
    AbcBodyLayout scriptBody;
    scriptBody.Method = a.Method({});
    scriptBody.MaxStack = 4;
    scriptBody.MaxScope = 3;
    scriptBody.Code = init.Bytes;
    a.Body(scriptBody);
    a.Script(scriptBody.Method,
             {AbcTraitLayout::Class(base, 1, baseClass), AbcTraitLayout::Class(leaf, 2, leafClass)});
    return a.Build();
}

TEST_F(LentThisTest, CallsOnThisRunAlikeLentCountedAndByName)
{
    const std::vector<uint8_t> block = LentThisBlock();
    for (const bool specialise : {true, false})
    {
        SCOPED_TRACE(specialise ? "specialised" : "by name");
        const LsTest::CapturedRun r = LsTest::RunCaptured("lent-this.abc", specialise, &block);
        EXPECT_EQ(r.Out, "b9b810BB\nl9l810LL\nb19b1820BB\n");
        EXPECT_EQ(r.Exit, ScriptRunner::Exit_Ok);
    }
}

// Six items sorted by each comparator below, the result joined and traced:
//   keep(a, b)  { return a - b; }                 keeps this (the global object): lent
//   kill(a, b)  { kill this register; return b - a; }  writes it: counted
//   wide(a, b)  { return a - b; } with 300 registers: its areas take another page, counted
//   new Base().cmp, new Leaf().cmp, new Base().cmp: closures of class Base { cmp(a, b) { return
//     (a - b) * this.sign(); } sign() { return 1; } } and Leaf's override { kill this register;
//     return b - a; }, each object held only by its closure
//   rest(a, b, ...more) { return a - b; }         its rest array: the general path every time
//   try { [...].sort(boom) } catch (e) { trace(e); } where boom(a, b) { throw 7; }
// Each comparator's first call, before its body is traced, takes the general path.
std::vector<uint8_t> LentComparatorBlock()
{
    LsTest::AbcAssembler a;
    Methods m{a, a.PublicName("int")};
    const uint32_t object = a.PublicName("Object"), base = a.PublicName("Base"), leaf = a.PublicName("Leaf");
    const uint32_t trace = a.PublicName("trace"), sort = a.PublicName("sort"), join = a.PublicName("join");
    const uint32_t cmp = a.PublicName("cmp"), sign = a.PublicName("sign");

    AbcBytes ctor; // getlocal0, constructsuper 0, returnvoid
    ctor.U8(0xd0).U8(0x49).U30(0).U8(0x47);
    AbcBytes ascending; // a - b
    ascending.U8(0xd1).U8(0xd2).U8(0xa1).U8(0x48);
    AbcBytes descending; // kill 0, b - a
    descending.U8(0x08).U30(0).U8(0xd2).U8(0xd1).U8(0xa1).U8(0x48);
    AbcBytes boomCode; // throw 7
    boomCode.U8(0x24).U8(7).U8(0x03);
    AbcBytes baseCmp; // (a - b) * this.sign()
    baseCmp.U8(0xd1).U8(0xd2).U8(0xa1).U8(0xd0).U8(0x46).U30(sign).U30(0).U8(0xa2).U8(0x48);
    AbcBytes one; // 1
    one.U8(0x24).U8(1).U8(0x48);

    AbcBodyLayout empty;
    empty.Method = a.Method({});
    a.Body(empty);
    const uint32_t keep = m.Body(ascending, 2, 2, 3), kill = m.Body(descending, 2, 2, 3);
    const uint32_t wide = m.Body(ascending, 2, 2, 300);
    const uint32_t boom = m.Body(boomCode, 2, 1, 3);
    const uint32_t rest = m.Body(ascending, 2, 2, 4, {}, true);

    AbcInstanceLayout baseLayout;
    baseLayout.Name = base;
    baseLayout.SuperName = object;
    baseLayout.Flags = 0x01;
    baseLayout.Init = m.Body(ctor, 0, 1, 1);
    baseLayout.StaticInit = empty.Method;
    baseLayout.Traits = {AbcTraitLayout::Method(cmp, 0, m.Body(baseCmp, 2, 3, 3)),
                         AbcTraitLayout::Method(sign, 0, m.Body(one, 0, 1, 1))};
    const uint32_t baseClass = a.Class(baseLayout);

    AbcInstanceLayout leafLayout;
    leafLayout.Name = leaf;
    leafLayout.SuperName = base;
    leafLayout.Flags = 0x01;
    leafLayout.Init = m.Body(ctor, 0, 1, 1);
    leafLayout.StaticInit = empty.Method;
    AbcTraitLayout leafCmp = AbcTraitLayout::Method(cmp, 0, m.Body(descending, 2, 2, 3));
    leafCmp.KindByte |= 0x20; // override
    leafLayout.Traits = {leafCmp};
    const uint32_t leafClass = a.Class(leafLayout);

    AbcBytes init;
    init.U8(0xd0).U8(0x30);                                            // getlocal0, pushscope
    init.U8(0x60).U30(object).U8(0x30);                                // scope: Object
    init.U8(0x60).U30(object).U8(0x58).U30(baseClass).U8(0x1d);        // newclass Base
    init.U8(0x5e).U30(base).U8(0x2b).U8(0x68).U30(base);               // Base = it
    init.U8(0x60).U30(base).U8(0x30);                                  // scope: Base
    init.U8(0x60).U30(base).U8(0x58).U30(leafClass).U8(0x1d).U8(0x1d); // newclass Leaf
    init.U8(0x5e).U30(leaf).U8(0x2b).U8(0x68).U30(leaf);               // Leaf = it
    auto items = [&init]
    {
        for (const uint8_t v : {5, 3, 9, 1, 7, 2})
            init.U8(0x24).U8(v);
        init.U8(0x56).U30(6); // newarray
    };
    for (const uint32_t comparator : {keep, kill, wide, base, leaf, base, rest})
    {
        init.U8(0x5d).U30(trace); // trace(items.sort(comparator).join())
        items();
        if (comparator == base || comparator == leaf)
            init.U8(0x5d).U30(comparator).U8(0x4a).U30(comparator).U30(0).U8(0x66).U30(cmp);
        else
            init.U8(0x40).U30(comparator); // newfunction
        init.U8(0x46).U30(sort).U30(1).U8(0x46).U30(join).U30(0).U8(0x4f).U30(trace).U30(1);
    }
    const uint32_t tryStart = uint32_t(init.Bytes.size());
    items();
    init.U8(0x40).U30(boom).U8(0x46).U30(sort).U30(1).U8(0x29); // items.sort(boom), pop
    const uint32_t tryEnd = uint32_t(init.Bytes.size());
    init.U8(0x47);
    // catch: getlocal0, pushscope, trace(e)
    init.U8(0xd0).U8(0x30).U8(0x5d).U30(trace).U8(0x2b).U8(0x4f).U30(trace).U30(1).U8(0x47);
    AbcBodyLayout scriptBody;
    scriptBody.Method = a.Method({});
    scriptBody.MaxStack = 10;
    scriptBody.MaxScope = 3;
    scriptBody.Code = init.Bytes;
    scriptBody.Exceptions = {{tryStart, tryEnd, tryEnd + 1, 0, 0}};
    a.Body(scriptBody);
    a.Script(scriptBody.Method,
             {AbcTraitLayout::Class(base, 1, baseClass), AbcTraitLayout::Class(leaf, 2, leafClass)});
    return a.Build();
}

TEST_F(LentThisTest, ComparatorsRunAlikeLentCountedAndByName)
{
    const std::vector<uint8_t> block = LentComparatorBlock();
    for (const bool specialise : {true, false})
    {
        SCOPED_TRACE(specialise ? "specialised" : "by name");
        const LsTest::CapturedRun r = LsTest::RunCaptured("lent-comparator.abc", specialise, &block);
        const std::string up = "1,2,3,5,7,9\n", down = "9,7,5,3,2,1\n";
        EXPECT_EQ(r.Out, up + down + up + up + down + up + up + "7\n");
        EXPECT_EQ(r.Exit, ScriptRunner::Exit_Ok);
    }
}

} // namespace
