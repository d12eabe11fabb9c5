#pragma once
// A machine with one loaded block for interpreter tests: a class "Thing" whose instance methods
// f0..f(MethodCount-1) take Params[i] untyped parameters, plus a few free bodies (Free(i)) with two
// parameters; the script holds global slots 2 (s:String) and 3 (v, untyped). Tests write word code
// into the bodies (LsTest::WordCodeAssembler) and run them as methods of a Thing instance; VIndex(i)
// is f_i's virtual-table index, and AddThunk appends a native entry to Thing's table.
#include "LoadedFileFixture.h"

#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/ScriptClasses.h"
#include "fx/as3/vm/Traits.h"
#include "fx/as3/vm/TypeInfo.h"

#include "tests/fx/as3/support/WordCodeAssembler.h"

#include <string>
#include <vector>

namespace LsTest
{

class InterpFixture : public LoadedFileFixture
{
protected:
    static constexpr uint32_t MethodCount = 4;
    static constexpr uint32_t FreeCount = 4;
    static constexpr uint32_t Params[MethodCount] = {0, 1, 2, 1};

    void SetUp() override
    {
        LoadedFileFixture::SetUp();
        AbcAssembler a;
        const uint32_t noBody = a.Method({});
        (void)noBody;
        auto body = [&a](uint32_t method) { a.Body(method, BodyStack, BodyLocals, BodyScope); };
        AbcTraits traits;
        for (uint32_t i = 0; i < MethodCount; ++i)
        {
            Methods[i] = a.Method({std::vector<uint32_t>(Params[i], 0)});
            body(Methods[i]);
            traits.push_back(AbcTraitLayout::Method(a.PublicName("f" + std::to_string(i)), 0, Methods[i]));
        }
        for (uint32_t i = 0; i < FreeCount; ++i)
        {
            FreeMethods[i] = a.Method({{0, 0}});
            body(FreeMethods[i]);
        }
        const uint32_t iinit = a.Method({}), cinit = a.Method({}), sinit = a.Method({});
        body(iinit);
        body(cinit);
        body(sinit);
        const uint32_t name = a.PublicName("Thing");
        a.Class({name, a.PublicName("Object"), 0, {}, {}, iinit, traits, cinit, {}});
        a.Script(sinit, {AbcTraitLayout::Class(name, 1, 0),
                         AbcTraitLayout::Slot(a.PublicName("s"), 2, a.PublicName("String")),
                         AbcTraitLayout::Slot(a.PublicName("v"), 3, 0)});
        ErrorName = a.PublicName("Error");
        TypeErrorName = a.PublicName("TypeError");
        UnknownName = a.PublicName("NoSuchClass");
        ASSERT_NO_FATAL_FAILURE(Load(a));
        auto& ct = static_cast<Lodestone::Fx::AS3::ClassTraits::UserDefined&>(File->GetClass(0));
        ASSERT_TRUE(ct.MakeClass(&File->GetScript(0), nullptr, 0));
        Instance = M->New(ct);
        ASSERT_TRUE(Instance.IsObject() && Instance.GetObject());
        ThingTraits = &Vm().GetInstanceTraitsOfValue(Instance);
    }
    void Release() override { Instance.Assign(Lodestone::Fx::AS3::Value::GetUndefined()); }

    uint32_t Method(uint32_t i) { return BodyOf(Methods[i]); }
    uint32_t Free(uint32_t i) { return BodyOf(FreeMethods[i]); }

    // Fills a body; the test fails on assembly errors.
    void Fill(uint32_t body, const std::string& text)
    {
        WordCodeAssembler w(Vm());
        ASSERT_TRUE(w.Fill(*File, body, text)) << w.GetError();
    }

    uint32_t VIndex(uint32_t i)
    {
        Lodestone::Fx::AS3::VTable& vt = ThingTraits->GetVTable();
        for (uint64_t k = 0; k < vt.GetSize(); ++k)
        {
            const Lodestone::Fx::AS3::Value& e = vt.GetRaw(int32_t(k));
            if (e.GetKind() == Lodestone::Fx::AS3::Value::kMethodInd && e.GetPayload().W0.Index == Methods[i])
                return uint32_t(k);
        }
        ADD_FAILURE() << "no entry for f" << i;
        return 0;
    }
    uint32_t AddThunk(const Lodestone::Fx::AS3::ThunkInfo& thunk)
    {
        Lodestone::Fx::AS3::Value f;
        f.SetFlags(Lodestone::Fx::AS3::Value::kThunk);
        f.GetPayload().W0.pThunk = &thunk;
        const int32_t index = ThingTraits->GetVTable().AddMethod(f, Lodestone::Fx::AS3::SlotInfo::BT_Code);
        EXPECT_GE(index, 0);
        return uint32_t(index);
    }

    // Pushes a frame for body (prepared binding, this = the Thing instance) and runs it; the result
    // lands in Result (or nowhere with noResult). Answers the loop's result, or -1 when no frame was
    // pushed.
    int Run(uint32_t body, std::vector<Lodestone::Fx::AS3::Value> args = {}, bool noResult = false)
    {
        Result.Assign(Lodestone::Fx::AS3::Value::GetUndefined());
        if (!Push(body, args, noResult)) return -1;
        return int(Vm().InterpretLoop(1));
    }
    bool Push(uint32_t body, std::vector<Lodestone::Fx::AS3::Value>& args, bool noResult = false)
    {
        return Vm().AddFrame(Lodestone::Fx::AS3::Value(), *File, int32_t(body), noResult ? nullptr : &Result,
                             &File->GetScript(0), nullptr, 0, ThingTraits, Instance, unsigned(args.size()),
                             args.data(), true);
    }

    Lodestone::Fx::AS3::Value Instance;
    Lodestone::Fx::AS3::Traits* ThingTraits = nullptr;
    uint32_t Methods[MethodCount] = {};
    uint32_t FreeMethods[FreeCount] = {};
    uint32_t ErrorName = 0, TypeErrorName = 0, UnknownName = 0;
};

} // namespace LsTest
