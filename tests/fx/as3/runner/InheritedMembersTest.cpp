// Members reached across a class hierarchy as compiled code names them: protected methods that a
// subclass overrides in its own protected namespace, and prototype functions that replace the ones
// the built-in classes put on their prototypes.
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

class InheritedMembersTest : public LsTest::HeapFixture
{
protected:
    // The block runs alike with specialised code and by name.
    static void ExpectInBothModes(const std::vector<uint8_t>& block, const std::string& out, int exit)
    {
        for (const bool specialise : {true, false})
        {
            SCOPED_TRACE(specialise ? "specialised" : "by name");
            const LsTest::CapturedRun r = LsTest::RunCaptured("inherited-members.abc", specialise, &block);
            EXPECT_EQ(r.Out, out);
            EXPECT_EQ(r.Exit, exit);
        }
    }
};

uint32_t Body(LsTest::AbcAssembler& a, const AbcBytes& code, uint32_t maxStack, uint32_t locals = 1,
              uint32_t paramCount = 0)
{
    AbcBodyLayout body;
    body.Method = a.Method({std::vector<uint32_t>(paramCount, 0)});
    body.MaxStack = maxStack;
    body.Locals = locals;
    body.Code = code.Bytes;
    a.Body(body);
    return body.Method;
}

// Ends the block with a script whose initialiser runs init and whose traits are the given classes.
std::vector<uint8_t> FinishScript(LsTest::AbcAssembler& a, const AbcBytes& init, uint32_t maxScope,
                                  const std::vector<AbcTraitLayout>& traits)
{
    AbcBodyLayout scriptBody;
    scriptBody.Method = a.Method({});
    scriptBody.MaxStack = 3;
    scriptBody.MaxScope = maxScope;
    scriptBody.Code = init.Bytes;
    a.Body(scriptBody);
    a.Script(scriptBody.Method, traits);
    return a.Build();
}

// A script initialiser's start: defines Base (over Object) and Leaf (over Base) as the script's
// class slots, names given as multinames and classes as class indexes.
AbcBytes DefineBaseAndLeaf(uint32_t object, uint32_t base, uint32_t baseClass, uint32_t leaf,
                           uint32_t leafClass)
{
    AbcBytes init;
    init.U8(0xd0).U8(0x30);                                            // getlocal0, pushscope
    init.U8(0x60).U30(object).U8(0x30);                                // scope: Object
    init.U8(0x60).U30(object).U8(0x58).U30(baseClass).U8(0x1d);        // newclass Base
    init.U8(0x5e).U30(base).U8(0x2b).U8(0x68).U30(base);               // Base = it
    init.U8(0x60).U30(base).U8(0x30);                                  // scope: Base
    init.U8(0x60).U30(base).U8(0x58).U30(leafClass).U8(0x1d).U8(0x1d); // newclass Leaf
    init.U8(0x5e).U30(leaf).U8(0x2b).U8(0x68).U30(leaf);               // Leaf = it
    return init;
}

// class Base { protected function greet(who) { return "base " + who; }
//              public function run() { return greet("run"); } }
// class Leaf extends Base { override protected function greet(who) { return "leaf " + super.greet(who); } }
// trace(new Leaf().run()); trace(new Base().run());
// Each class has its own protected namespace, as compilers emit them.
std::vector<uint8_t> ProtectedOverrideBlock()
{
    LsTest::AbcAssembler a;
    const uint32_t object = a.PublicName("Object");
    const uint32_t base = a.PublicName("Base");
    const uint32_t leaf = a.PublicName("Leaf");
    const uint32_t trace = a.PublicName("trace");
    const uint32_t run = a.PublicName("run");
    const uint32_t baseNs = a.Namespace(0x18, "Base");
    const uint32_t leafNs = a.Namespace(0x18, "Leaf");
    const uint32_t baseGreet = a.QName(baseNs, a.String("greet"));
    const uint32_t leafGreet = a.QName(leafNs, a.String("greet"));

    AbcBytes ctor; // getlocal0, constructsuper 0, returnvoid
    ctor.U8(0xd0).U8(0x49).U30(0).U8(0x47);
    AbcBytes baseGreetCode; // "base " + who
    baseGreetCode.U8(0x2c).U30(a.String("base ")).U8(0xd1).U8(0xa0).U8(0x48);
    AbcBytes runCode; // this.greet("run") through Base's protected namespace
    runCode.U8(0xd0).U8(0x2c).U30(a.String("run")).U8(0x46).U30(baseGreet).U30(1).U8(0x48);
    AbcBytes leafGreetCode; // "leaf " + super.greet(who) through Leaf's protected namespace
    leafGreetCode.U8(0x2c).U30(a.String("leaf ")).U8(0xd0).U8(0xd1).U8(0x45).U30(leafGreet).U30(1);
    leafGreetCode.U8(0xa0).U8(0x48);

    AbcBodyLayout empty;
    empty.Method = a.Method({});
    a.Body(empty);

    AbcInstanceLayout baseLayout;
    baseLayout.Name = base;
    baseLayout.SuperName = object;
    baseLayout.Flags = 0x01;
    baseLayout.ProtectedNs = baseNs;
    baseLayout.Init = Body(a, ctor, 1);
    baseLayout.StaticInit = empty.Method;
    baseLayout.Traits = {AbcTraitLayout::Method(baseGreet, 0, Body(a, baseGreetCode, 2, 2, 1)),
                         AbcTraitLayout::Method(run, 0, Body(a, runCode, 2))};
    const uint32_t baseClass = a.Class(baseLayout);

    AbcInstanceLayout leafLayout;
    leafLayout.Name = leaf;
    leafLayout.SuperName = base;
    leafLayout.Flags = 0x01;
    leafLayout.ProtectedNs = leafNs;
    leafLayout.Init = Body(a, ctor, 1);
    leafLayout.StaticInit = empty.Method;
    AbcTraitLayout leafOverride = AbcTraitLayout::Method(leafGreet, 0, Body(a, leafGreetCode, 3, 2, 1));
    leafOverride.KindByte |= 0x20; // override
    leafLayout.Traits = {leafOverride};
    const uint32_t leafClass = a.Class(leafLayout);

    AbcBytes init = DefineBaseAndLeaf(object, base, baseClass, leaf, leafClass);
    for (const uint32_t cls : {leaf, base})
    {
        init.U8(0x5d).U30(trace).U8(0x5d).U30(cls).U8(0x4a).U30(cls).U30(0); // trace, new cls()
        init.U8(0x46).U30(run).U30(0).U8(0x4f).U30(trace).U30(1);            // .run(), trace it
    }
    init.U8(0x47);
    return FinishScript(
        a, init, 3, {AbcTraitLayout::Class(base, 1, baseClass), AbcTraitLayout::Class(leaf, 2, leafClass)});
}

TEST_F(InheritedMembersTest, ProtectedOverridesDispatchThroughEitherClassNamespace)
{
    ExpectInBothModes(ProtectedOverrideBlock(), "leaf base run\nbase run\n", ScriptRunner::Exit_Ok);
}

// C.prototype["toString"] = function () { return "over " + C's name } for each class, then
// trace(new C().toString()) through a public name: the prototype's function answers, also where
// the class has a method of that name in another namespace.
std::vector<uint8_t> PrototypeReplacementBlock(const std::vector<std::string>& classes)
{
    LsTest::AbcAssembler a;
    const uint32_t trace = a.PublicName("trace");
    const uint32_t prototype = a.PublicName("prototype");
    const uint32_t toString = a.PublicName("toString");
    const uint32_t late = a.MultinameL(a.NamespaceSet({a.Namespace(0x16, "")}));
    AbcBytes init;
    init.U8(0xd0).U8(0x30);
    for (const std::string& name : classes)
    {
        const uint32_t cls = a.PublicName(name);
        AbcBytes over;
        over.U8(0x2c).U30(a.String("over " + name)).U8(0x48);
        const uint32_t function = Body(a, over, 1);
        init.U8(0x60).U30(cls).U8(0x66).U30(prototype);                 // C.prototype
        init.U8(0x2c).U30(a.String("toString")).U8(0x40).U30(function); // ["toString"] = function
        init.U8(0x61).U30(late);
        init.U8(0x5d).U30(trace).U8(0x60).U30(cls).U8(0x42).U30(0);    // trace, new C()
        init.U8(0x46).U30(toString).U30(0).U8(0x4f).U30(trace).U30(1); // .toString(), trace it
    }
    init.U8(0x47);
    return FinishScript(a, init, 1, {});
}

TEST_F(InheritedMembersTest, PrototypeFunctionsOfBuiltInClassesCanBeReplaced)
{
    const std::vector<std::string> classes = {"Object", "Date", "Array", "Error", "RangeError"};
    std::string expected;
    for (const std::string& name : classes)
        expected += "over " + name + "\n";
    ExpectInBothModes(PrototypeReplacementBlock(classes), expected, ScriptRunner::Exit_Ok);
}

// class Base { private var x = "base x"; private function who() { return "base"; }
//              private function baseOnly() { return "leaked"; }
//              public function baseView() { return x + " " + who(); } }
// class Leaf extends Base { private var x = "leaf x"; private function who() { return "leaf"; }
//              public function leafView() { return x + " " + who(); }
//              public function reachBase() { return baseOnly(); } }
// trace(new Leaf().baseView()); trace(new Leaf().leafView()); trace(new Leaf().reachBase());
// Both private namespaces have the same URI, as compilers name them after the file, but are two
// pool entries: each class sees its own members, and Leaf does not reach Base's.
std::vector<uint8_t> SameNamedPrivatesBlock()
{
    LsTest::AbcAssembler a;
    const uint32_t object = a.PublicName("Object");
    const uint32_t base = a.PublicName("Base");
    const uint32_t leaf = a.PublicName("Leaf");
    const uint32_t trace = a.PublicName("trace");
    const uint32_t file = a.String("Classes.as");
    const uint32_t basePrivate = a.RawNamespace(0x05, file);
    const uint32_t leafPrivate = a.RawNamespace(0x05, file);
    const uint32_t x = a.String("x");
    const uint32_t who = a.String("who");

    AbcBytes ctor; // getlocal0, constructsuper 0, returnvoid
    ctor.U8(0xd0).U8(0x49).U30(0).U8(0x47);
    auto constant = [&](const std::string& text)
    {
        AbcBytes code;
        code.U8(0x2c).U30(a.String(text)).U8(0x48);
        return Body(a, code, 1);
    };
    auto view = [&](uint32_t ns)
    {
        AbcBytes code; // this.x + " " + this.who() in the class's own private namespace
        code.U8(0xd0).U8(0x66).U30(a.QName(ns, x)).U8(0x2c).U30(a.String(" ")).U8(0xa0);
        code.U8(0xd0).U8(0x46).U30(a.QName(ns, who)).U30(0).U8(0xa0).U8(0x48);
        return Body(a, code, 3);
    };

    AbcBodyLayout empty;
    empty.Method = a.Method({});
    a.Body(empty);

    AbcInstanceLayout baseLayout;
    baseLayout.Name = base;
    baseLayout.SuperName = object;
    baseLayout.Flags = 0x01;
    baseLayout.Init = Body(a, ctor, 1);
    baseLayout.StaticInit = empty.Method;
    baseLayout.Traits = {
        AbcTraitLayout::Slot(a.QName(basePrivate, x), 0, 0, a.String("base x"), 0x01),
        AbcTraitLayout::Method(a.QName(basePrivate, who), 0, constant("base")),
        AbcTraitLayout::Method(a.QName(basePrivate, a.String("baseOnly")), 0, constant("leaked")),
        AbcTraitLayout::Method(a.PublicName("baseView"), 0, view(basePrivate))};
    const uint32_t baseClass = a.Class(baseLayout);

    AbcBytes reachCode; // this.baseOnly() through Leaf's private namespace and the public one
    const uint32_t leafOpen = a.NamespaceSet({leafPrivate, a.Namespace(0x16, "")});
    reachCode.U8(0xd0).U8(0x46).U30(a.Multiname(a.String("baseOnly"), leafOpen)).U30(0).U8(0x48);

    AbcInstanceLayout leafLayout;
    leafLayout.Name = leaf;
    leafLayout.SuperName = base;
    leafLayout.Flags = 0x01;
    leafLayout.Init = Body(a, ctor, 1);
    leafLayout.StaticInit = empty.Method;
    leafLayout.Traits = {AbcTraitLayout::Slot(a.QName(leafPrivate, x), 0, 0, a.String("leaf x"), 0x01),
                         AbcTraitLayout::Method(a.QName(leafPrivate, who), 0, constant("leaf")),
                         AbcTraitLayout::Method(a.PublicName("leafView"), 0, view(leafPrivate)),
                         AbcTraitLayout::Method(a.PublicName("reachBase"), 0, Body(a, reachCode, 1))};
    const uint32_t leafClass = a.Class(leafLayout);

    AbcBytes init = DefineBaseAndLeaf(object, base, baseClass, leaf, leafClass);
    for (const char* method : {"baseView", "leafView", "reachBase"})
    {
        init.U8(0x5d).U30(trace).U8(0x5d).U30(leaf).U8(0x4a).U30(leaf).U30(0); // trace, new Leaf()
        init.U8(0x46).U30(a.PublicName(method)).U30(0).U8(0x4f).U30(trace).U30(1);
    }
    init.U8(0x47);
    return FinishScript(
        a, init, 3, {AbcTraitLayout::Class(base, 1, baseClass), AbcTraitLayout::Class(leaf, 2, leafClass)});
}

TEST_F(InheritedMembersTest, SameNamedPrivateMembersStayWithTheirClass)
{
    ExpectInBothModes(SameNamedPrivatesBlock(), "base x base\nleaf x leaf\nReferenceError: Error #1069\n",
                      ScriptRunner::Exit_Uncaught);
}

// class Base { public static var s = "base s"; public static function f() { return "base f"; } }
// class Leaf extends Base {}
// Base also has the instance method m: trace(new Leaf().m()), trace("m" in Base.prototype).
// trace(Base.s); trace(Base.f()); trace(Event.ADDED); then each read of a base class's static through a
// subclass's class object, caught, its error id traced: Leaf.f(), Leaf.s, MouseEvent.ADDED (a native
// class, whose traits hold its base's slots), MouseEvent.prototype (Object's members every class has).
std::vector<uint8_t> StaticsBlock()
{
    LsTest::AbcAssembler a;
    const uint32_t object = a.PublicName("Object");
    const uint32_t base = a.PublicName("Base");
    const uint32_t leaf = a.PublicName("Leaf");
    const uint32_t trace = a.PublicName("trace");
    const uint32_t sName = a.PublicName("s");
    const uint32_t fName = a.PublicName("f");
    const uint32_t added = a.PublicName("ADDED");
    const uint32_t prototype = a.PublicName("prototype");
    const uint32_t event = a.PublicName("Event", "flash.events");
    const uint32_t mouseEvent = a.PublicName("MouseEvent", "flash.events");
    const uint32_t errorId = a.PublicName("errorID");
    AbcBytes ctor;
    ctor.U8(0xd0).U8(0x49).U30(0).U8(0x47);
    AbcBytes fCode;
    fCode.U8(0x2c).U30(a.String("base f")).U8(0x48);
    AbcBodyLayout empty;
    empty.Method = a.Method({});
    a.Body(empty);
    AbcInstanceLayout baseLayout;
    baseLayout.Name = base;
    baseLayout.SuperName = object;
    baseLayout.Flags = 0x01;
    baseLayout.Init = Body(a, ctor, 1);
    baseLayout.StaticInit = empty.Method;
    // An instance method m: a member of the instances, no property of Base.prototype.
    AbcBytes mCode;
    mCode.U8(0x2c).U30(a.String("m")).U8(0x48);
    baseLayout.Traits = {AbcTraitLayout::Method(a.PublicName("m"), 0, Body(a, mCode, 1))};
    baseLayout.StaticTraits = {AbcTraitLayout::Slot(sName, 1, 0, a.String("base s"), 0x01),
                               AbcTraitLayout::Method(fName, 0, Body(a, fCode, 1))};
    const uint32_t baseClass = a.Class(baseLayout);
    AbcInstanceLayout leafLayout;
    leafLayout.Name = leaf;
    leafLayout.SuperName = base;
    leafLayout.Flags = 0x01;
    leafLayout.Init = Body(a, ctor, 1);
    leafLayout.StaticInit = empty.Method;
    const uint32_t leafClass = a.Class(leafLayout);

    AbcBytes init = DefineBaseAndLeaf(object, base, baseClass, leaf, leafClass);
    const auto traceRead = [&](uint32_t cls, uint32_t name)
    { init.U8(0x5d).U30(trace).U8(0x60).U30(cls).U8(0x66).U30(name).U8(0x4f).U30(trace).U30(1); };
    traceRead(base, sName);
    init.U8(0x5d).U30(trace).U8(0x60).U30(base).U8(0x46).U30(fName).U30(0).U8(0x4f).U30(trace).U30(1);
    traceRead(event, added);
    init.U8(0x5d).U30(trace).U8(0x5d).U30(leaf).U8(0x4a).U30(leaf).U30(0);  // new Leaf()
    init.U8(0x46).U30(a.PublicName("m")).U30(0).U8(0x4f).U30(trace).U30(1); // .m()
    init.U8(0x5d).U30(trace).U8(0x2c).U30(a.String("m")).U8(0x60).U30(base).U8(0x66).U30(prototype);
    init.U8(0xb4).U8(0x4f).U30(trace).U30(1); // "m" in Base.prototype
    // try { trace(read) } catch (e) { trace(e.errorID) }
    std::vector<LsTest::AbcExceptionLayout> handlers;
    const struct
    {
        uint32_t Class, Name;
        bool Call;
    } reads[] = {{leaf, fName, true},
                 {leaf, sName, false},
                 {mouseEvent, added, false},
                 {mouseEvent, prototype, false}};
    for (const auto& r : reads)
    {
        const uint32_t from = uint32_t(init.Bytes.size());
        if (r.Call)
            init.U8(0x5d)
                .U30(trace)
                .U8(0x60)
                .U30(r.Class)
                .U8(0x46)
                .U30(r.Name)
                .U30(0)
                .U8(0x4f)
                .U30(trace)
                .U30(1);
        else if (r.Name == prototype) // a class's prototype is no text: its existence is traced
            init.U8(0x5d)
                .U30(trace)
                .U8(0x60)
                .U30(r.Class)
                .U8(0x66)
                .U30(r.Name)
                .U8(0x20)
                .U8(0xac)
                .U8(0x96)
                .U8(0x4f)
                .U30(trace)
                .U30(1);
        else
            traceRead(r.Class, r.Name);
        const uint32_t to = uint32_t(init.Bytes.size());
        init.U8(0x10).U8(0).U8(0).U8(0); // jump over the handler
        const size_t jumpEnd = init.Bytes.size();
        const uint32_t target = uint32_t(init.Bytes.size());
        // The handler starts with an empty scope stack: the script object is scope again for trace.
        init.U8(0xd0).U8(0x30).U8(0xd5);
        init.U8(0x5d).U30(trace).U8(0xd1).U8(0x66).U30(errorId).U8(0x4f).U30(trace).U30(1);
        init.U8(0x1d);
        const long over = long(init.Bytes.size()) - long(jumpEnd);
        init.Bytes[jumpEnd - 3] = uint8_t(over & 0xff);
        init.Bytes[jumpEnd - 2] = uint8_t((over >> 8) & 0xff);
        init.Bytes[jumpEnd - 1] = uint8_t((over >> 16) & 0xff);
        handlers.push_back({from, to, target, 0, 0});
    }
    init.U8(0x47);
    AbcBodyLayout scriptBody;
    scriptBody.Method = a.Method({});
    scriptBody.MaxStack = 4;
    scriptBody.Locals = 2;
    scriptBody.MaxScope = 3;
    scriptBody.Code = init.Bytes;
    scriptBody.Exceptions = handlers;
    a.Body(scriptBody);
    a.Script(scriptBody.Method,
             {AbcTraitLayout::Class(base, 1, baseClass), AbcTraitLayout::Class(leaf, 2, leafClass)});
    return a.Build();
}

TEST_F(InheritedMembersTest, StaticsAreNotReachedThroughASubclass)
{
    // A missing method's call is TypeError 1006, as on any class object; a base's static read raises
    // ReferenceError 1069.
    ExpectInBothModes(StaticsBlock(), "base s\nbase f\nadded\nm\nfalse\n1006\n1069\n1069\ntrue\n",
                      ScriptRunner::Exit_Ok);
}

} // namespace
