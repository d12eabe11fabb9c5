#pragma once
// A machine with one loaded block for the property tests: sealed classes A { var v; const k = 5 },
// B extends A { var w }, C { var v } and D extends A { var v } (shadowing A's), one script holding
// them and "count:int", whose initialiser adds one to count. Run() fills a free body with word code
// (multinames bound as $v, $k, $w, $missing, $hello, $answer, $level, $L (a run-time name in the public set)
// and $RT (a run-time namespace)) and runs it with two arguments.
#include "LoadedFileFixture.h"

#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/ScriptClasses.h"
#include "fx/as3/vm/Traits.h"

#include "tests/fx/as3/support/WordCodeAssembler.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace LsTest
{

class PropertyFixture : public LoadedFileFixture
{
protected:
    static constexpr uint32_t FreeCount = 8;
    enum ClassIndex : uint32_t
    {
        ClassA,
        ClassB,
        ClassC,
        ClassD,
        ClassCount
    };

    void SetUp() override
    {
        LoadedFileFixture::SetUp();
        AbcAssembler a;
        auto body = [&a](uint32_t method) { a.Body(method, BodyStack, BodyLocals, BodyScope); };
        for (uint32_t i = 0; i < FreeCount; ++i)
        {
            FreeMethods[i] = a.Method({{0, 0}});
            body(FreeMethods[i]);
        }
        const uint32_t intType = a.PublicName("int");
        Names["v"] = a.PublicName("v");
        Names["k"] = a.PublicName("k");
        Names["w"] = a.PublicName("w");
        Names["missing"] = a.PublicName("missing");
        Names["hello"] = a.PublicName("hello");
        Names["count"] = a.PublicName("count");
        Names["answer"] = a.PublicName("answer");
        Names["level"] = a.PublicName("level");
        const uint32_t publicSet = a.NamespaceSet({a.Namespace(0x16, "")});
        Names["L"] = a.MultinameL(publicSet);
        Names["RT"] = a.RTQName(a.String("v"));
        const uint32_t object = a.PublicName("Object");
        const char* classNames[ClassCount] = {"A", "B", "C", "D"};
        const uint32_t supers[ClassCount] = {object, 0, object, 0};
        AbcTraits members[ClassCount] = {
            {AbcTraitLayout::Slot(Names["v"], 1, 0),
             AbcTraitLayout::Const(Names["k"], 2, intType, a.Int(5), 0x03)},
            {AbcTraitLayout::Slot(Names["w"], 1, 0)},
            {AbcTraitLayout::Slot(Names["v"], 1, 0)},
            {AbcTraitLayout::Slot(Names["v"], 1, 0)},
        };
        AbcTraits scriptTraits;
        for (uint32_t i = 0; i < ClassCount; ++i)
        {
            const uint32_t iinit = a.Method({}), cinit = a.Method({});
            body(iinit);
            body(cinit);
            const uint32_t name = a.PublicName(classNames[i]);
            ClassNames[i] = name;
            a.Class({name,
                     supers[i] ? supers[i] : ClassNames[ClassA],
                     0x01,
                     {},
                     {},
                     iinit,
                     members[i],
                     cinit,
                     {}});
            scriptTraits.push_back(AbcTraitLayout::Class(name, i + 1, i));
        }
        CountSlot = ClassCount + 1;
        scriptTraits.push_back(AbcTraitLayout::Slot(Names["count"], CountSlot, intType));
        ScriptInit = a.Method({});
        body(ScriptInit);
        a.Script(ScriptInit, scriptTraits);
        ASSERT_NO_FATAL_FAILURE(Load(a));
        Fill(BodyOf(ScriptInit), "getlocal0\ngetlocal0\ngetslot " + std::to_string(CountSlot) +
                                     "\nincrement_i\nsetslot " + std::to_string(CountSlot) + "\nreturnvoid");
    }
    void Release() override { Assemblers.clear(); }

    Lodestone::Fx::AS3::GlobalObjectScript& Script() { return File->GetScript(0); }

    void Fill(uint32_t body, const std::string& text)
    {
        // The assembler keeps the code's strings alive.
        Assemblers.push_back(std::make_unique<WordCodeAssembler>(Vm()));
        WordCodeAssembler& w = *Assemblers.back();
        for (const auto& [name, index] : Names)
            w.Bind(name, uint64_t(index));
        ASSERT_TRUE(w.Fill(*File, body, text)) << w.GetError();
    }

    // The class object (its script's initialiser is not run for it).
    Lodestone::Fx::AS3::ClassTraits::UserDefined& ClassOf(ClassIndex i)
    {
        auto* ct = static_cast<Lodestone::Fx::AS3::ClassTraits::UserDefined*>(File->FindClassOfIndex(i));
        if (!ct->GetInstanceTraits().PeekConstructor())
        {
            if (i == ClassB || i == ClassD) ClassOf(ClassA);
            EXPECT_TRUE(ct->MakeClass(&Script(), nullptr, 0));
        }
        return *ct;
    }
    Lodestone::Fx::AS3::Traits& TraitsOf(ClassIndex i) { return ClassOf(i).GetInstanceTraits(); }
    Lodestone::Fx::AS3::Value New(ClassIndex i) { return M->New(ClassOf(i)); }

    // Fills the next free body with text and runs it with this = the script global, the arguments in
    // registers 1 and 2; the loop's answer (-1: no frame pushed).
    int Run(const std::string& text, Lodestone::Fx::AS3::Value a1 = {}, Lodestone::Fx::AS3::Value a2 = {},
            Lodestone::Fx::AS3::Traits* origin = nullptr, bool noGlobal = false)
    {
        LastBody = BodyOf(FreeMethods[NextFree++ % FreeCount]);
        Fill(LastBody, text);
        return RunBody(LastBody, a1, a2, origin, noGlobal);
    }
    int RunBody(uint32_t body, Lodestone::Fx::AS3::Value a1, Lodestone::Fx::AS3::Value a2,
                Lodestone::Fx::AS3::Traits* origin = nullptr, bool noGlobal = false)
    {
        Result.Assign(Lodestone::Fx::AS3::Value::GetUndefined());
        Lodestone::Fx::AS3::Value args[2] = {a1, a2};
        const Lodestone::Fx::AS3::Value self = Lodestone::Fx::AS3::Value::ConstructObject(&Script());
        if (!Vm().AddFrame(Lodestone::Fx::AS3::Value(), *File, int32_t(body), &Result,
                           noGlobal ? nullptr : &Script(), nullptr, 0,
                           origin ? origin : &Script().GetTraits(), self, 2, args, true))
            return -1;
        return int(Vm().InterpretLoop(1));
    }
    uint64_t* CodeOf(uint32_t body) { return File->GetMethodBodyInfo(body).Code.GetDataPtr(); }

    void Set(const Lodestone::Fx::AS3::Value& o, const char* name, const Lodestone::Fx::AS3::Value& v)
    {
        ASSERT_TRUE(Vm().SetPropertyOnValue(o, M->Name(name), v));
    }

    std::vector<std::unique_ptr<WordCodeAssembler>> Assemblers;
    std::map<std::string, uint32_t> Names;
    uint32_t ClassNames[ClassCount] = {};
    uint32_t FreeMethods[FreeCount] = {};
    uint32_t ScriptInit = 0;
    uint32_t CountSlot = 0;
    uint32_t NextFree = 0;
    uint32_t LastBody = 0;
};

} // namespace LsTest

// The tests on this fixture name the machine's types and the value makers unqualified; the makers sit
// in the unnamed namespace, where the tests live, so that they win over any same-named machine type.
using namespace Lodestone::Fx::AS3;
using LsTest::PendingError;
using LsTest::TakePendingError;

namespace
{
using LsTest::Bool;
using LsTest::Int;
using LsTest::Null;
using LsTest::Number;
} // namespace
