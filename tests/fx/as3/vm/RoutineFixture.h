#pragma once
// A machine with one loaded block for the creation and scope routines: a script whose global has the
// slot "g" and the classes Base (extends Object), Derived (extends Base) and Loose (no super class),
// the block's classes 3 and 4 lodestone.fx.gadgets.Gadget (registered) and .Nothing (not),
// a few public names, the string "urn:a", and free bodies (Free(i), two untyped parameters) that
// tests fill with word code and run with the script global as this and as the stored scope chain.
//
// In word code, "$name" stands for the multiname index of a public name of the block; "$RTQNAME" (a
// name with a run-time namespace), "$URN" (a string index) and "$FREE1" (a method index) for the
// others (Expand).
#include "LoadedFileFixture.h"

#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/ScriptClasses.h"
#include "fx/as3/vm/Thunks.h"

#include "tests/fx/as3/support/WordCodeAssembler.h"

#include <map>
#include <string>
#include <vector>

namespace LsTest
{

// Calls of Probe and what it answered; natives have no context of their own.
struct ProbeLog
{
    int Calls = 0;
    unsigned Kind = 0;
    bool PrefixUndefined = false;
};
inline ProbeLog* Probed = nullptr;

// Answers the URI of the default XML namespace ("" with none), notes its kind and prefix, and counts
// its calls.
inline void Probe(const Lodestone::Fx::AS3::ThunkInfo&, Lodestone::Fx::AS3::VM& vm,
                  const Lodestone::Fx::AS3::Value&, Lodestone::Fx::AS3::Value& result, unsigned,
                  const Lodestone::Fx::AS3::Value*)
{
    ++Probed->Calls;
    Lodestone::Fx::AS3::Namespace* ns = vm.GetDefaultXMLNamespace();
    Probed->Kind = ns ? ns->GetKind() : ~0u;
    Probed->PrefixUndefined = ns && ns->GetPrefix().IsUndefined();
    result.SetString(ns ? ns->GetUri() : vm.GetStringManager().CreateEmptyString());
}
inline const Lodestone::Fx::AS3::ThunkInfo ProbeThunk = {
    &Probe, nullptr, "probe", nullptr, Lodestone::Fx::AS3::ThunkFlags(0, 0, 0), nullptr};

class RoutineFixture : public LoadedFileFixture
{
protected:
    static constexpr uint32_t FreeCount = 3;

    void SetUp() override
    {
        LoadedFileFixture::SetUp();
        Probed = &Log;
        AbcAssembler a;
        (void)a.Method({});
        auto body = [&a](uint32_t method) { a.Body(method, BodyStack, BodyLocals, BodyScope); };
        for (uint32_t i = 0; i < FreeCount; ++i)
        {
            FreeMethods[i] = a.Method({{0, 0}});
            body(FreeMethods[i]);
        }
        for (const char* name : {"a", "g", "x", "Object", "Base", "Derived", "Loose"})
            Names[std::string("$") + name] = a.PublicName(name);
        Names["$RTQNAME"] = a.RTQName(a.String("a"));
        Names["$URN"] = a.String("urn:a");
        Names["$FREE1"] = FreeMethods[1];
        auto method = [&a, &body]
        {
            const uint32_t m = a.Method({});
            body(m);
            return m;
        };
        a.Class({Names["$Base"], Names["$Object"], 0, {}, {}, method(), {}, method(), {}});
        a.Class({Names["$Derived"], Names["$Base"], 0, {}, {}, method(), {}, method(), {}});
        a.Class({Names["$Loose"], 0, 0, {}, {}, method(), {}, method(), {}});
        // Classes of the runtime's extension packages come from the registry, never from the block.
        a.Class({a.PublicName("Gadget", "lodestone.fx.gadgets"),
                 Names["$Object"],
                 0,
                 {},
                 {},
                 method(),
                 {},
                 method(),
                 {}});
        a.Class({a.PublicName("Nothing", "lodestone.fx.gadgets"),
                 Names["$Object"],
                 0,
                 {},
                 {},
                 method(),
                 {},
                 method(),
                 {}});
        a.Script(method(),
                 {AbcTraitLayout::Slot(Names["$g"], 1, 0), AbcTraitLayout::Class(Names["$Base"], 2, 0),
                  AbcTraitLayout::Class(Names["$Derived"], 3, 1), AbcTraitLayout::Class(Names["$Loose"], 4, 2)});
        ASSERT_NO_FATAL_FAILURE(Load(a));
        Global = &File->GetScript(0);
        GlobalValue = Lodestone::Fx::AS3::Value::ConstructObject(Global);
    }
    void TearDown() override
    {
        Probed = nullptr;
        LoadedFileFixture::TearDown();
    }
    void Release() override { GlobalValue.Assign(Lodestone::Fx::AS3::Value::GetUndefined()); }

    uint32_t Free(uint32_t i) { return BodyOf(FreeMethods[i]); }

    std::string Expand(std::string text)
    {
        // No key is a prefix of another.
        for (auto it = Names.rbegin(); it != Names.rend(); ++it)
            for (size_t at; (at = text.find(it->first)) != std::string::npos;)
                text.replace(at, it->first.size(), std::to_string(it->second));
        return text;
    }

    // Fills Free(0) with text and runs it with the two arguments; the stored chain is the script
    // global alone unless given.
    void RunFree(const std::string& text, const Lodestone::Fx::AS3::Value& a = {},
                 const Lodestone::Fx::AS3::Value& b = {}, std::vector<Lodestone::Fx::AS3::Value> chain = {})
    {
        WordCodeAssembler w(Vm());
        for (const auto& [name, word] : Binds)
            w.Bind(name, word);
        ASSERT_TRUE(w.Fill(*File, Free(0), Expand(text))) << w.GetError();
        if (chain.empty()) chain.push_back(GlobalValue);
        Result.Assign(Lodestone::Fx::AS3::Value::GetUndefined());
        std::vector<Lodestone::Fx::AS3::Value> args = {a, b};
        ASSERT_TRUE(Vm().AddFrame(Lodestone::Fx::AS3::Value(), *File, int32_t(Free(0)), &Result, Global,
                                  chain.data(), chain.size(), nullptr, GlobalValue, 2, args.data(), true));
        (void)Vm().InterpretLoop(1);
    }

    Lodestone::Fx::AS3::Value ProbeValue() const
    {
        Lodestone::Fx::AS3::Value f;
        f.SetFlags(Lodestone::Fx::AS3::Value::kThunk);
        f.GetPayload().W0.pThunk = &ProbeThunk;
        return f;
    }
    Lodestone::Fx::AS3::Value Dynamic() { return M->New(*M->Make(Stub::DynamicThing)); }
    static Lodestone::Fx::AS3::Object& Obj(const Lodestone::Fx::AS3::Value& v)
    {
        return *static_cast<Lodestone::Fx::AS3::Object*>(v.GetObject());
    }
    // The reference count of an object value, 0 for other values.
    static uint32_t Count(const Lodestone::Fx::AS3::Value& v)
    {
        return v.IsObject() && v.GetObject() ? v.GetObject()->GetRefCount() : 0;
    }
    // The public property name of an object, undefined when it has none.
    Lodestone::Fx::AS3::Value Get(const Lodestone::Fx::AS3::Value& object, const char* name)
    {
        Lodestone::Fx::AS3::Value v;
        EXPECT_TRUE(Obj(object).GetProperty(M->Name(name), v));
        return v;
    }

    std::map<std::string, uint32_t> Names;
    std::map<std::string, const void*> Binds; // pointer operands by "$name"
    uint32_t FreeMethods[FreeCount] = {};
    Lodestone::Fx::AS3::Object* Global = nullptr;
    Lodestone::Fx::AS3::Value GlobalValue;
    ProbeLog Log;
};

} // namespace LsTest
