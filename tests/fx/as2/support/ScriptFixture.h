#pragma once
// The native-call rig: real script globals on a collector, an environment whose messages, verbose
// flags and mouse buttons the test controls, script functions made of lambdas that count their
// calls, and CallNative to run a native routine with arguments pushed as a script would.
#include "tests/fx/as2/support/ScriptRig.h"
#include "tests/kernel/TestAllocator.h"

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace LsTest::AS2
{

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS2;
using Lodestone::Fx::AS2::Object;
using Lodestone::Fx::AS2::Value;

class ScriptFixture : public LsTest::HeapFixture
{
protected:
    void SetUp() override
    {
        LsTest::HeapFixture::SetUp();
        Strings = new ASStringManager(Memory::GetGlobalHeap());
        Gc = new RefCountCollector;
        Globals = new ScriptGlobals(Strings, Gc);
        TheLog = new RecordingLog;
        Env6 = new TestEnvironment(Globals, 6, TheLog);
        Env7 = new TestEnvironment(Globals, 7, TheLog);
    }
    void TearDown() override
    {
        delete Env7;
        delete Env6;
        delete Globals;
        Gc->Collect(nullptr);
        delete Gc;
        TheLog->Release();
        Strings->Release();
        LsTest::HeapFixture::TearDown();
    }

    ASString Str(const char* text) { return Strings->CreateString(text); }
    // A function value of a lambda; the value holds the only count.
    Value Fn(TestFunction::Body body, TestFunction** made = nullptr)
    {
        auto* f = new TestFunction(Gc, std::move(body));
        if (made) *made = f;
        Value v;
        v.SetObject(f);
        f->Release();
        return v;
    }
    // A plain object held by the value.
    Value NewObject(Object** made = nullptr)
    {
        auto* o = new Object(Gc);
        o->SetPrototype(Env7->GetNameContext(), Globals->GetPrototype(Builtin_Object));
        if (made) *made = o;
        Value v;
        v.SetObject(o);
        o->Release();
        return v;
    }
    std::string Text(ScriptEnvironment* env, const Value& v) { return v.ToString(env).ToCStr(); }

    // Runs routine as script would call it: arguments pushed last first, argument 0 on top.
    template <class... Args>
    Value CallNative(ScriptEnvironment* env, MemberInterface* thisObject, NativeRoutine routine,
                     const Args&... args)
    {
        const Value values[] = {Value(), Value(args)...};
        const unsigned count = sizeof...(Args);
        for (unsigned i = count; i > 0; --i)
            env->Push(values[i]);
        Value result;
        const FunctionBinding none;
        CallRecord call(&result, thisObject, &none, env, count, env->GetStack().GetTopIndex());
        routine(call);
        env->Drop(count);
        return result;
    }

    // Calls the member name of holder (a prototype or constructor) with this and the arguments.
    Value CallMember(Object* holder, const char* name, MemberInterface* thisObject,
                     const std::vector<Value>& args, ScriptEnvironment* env = nullptr)
    {
        if (!env) env = Env7;
        Value function;
        if (!holder->GetMemberDirect(env->GetNameContext(), Str(name), &function))
        {
            std::fprintf(stderr, "no member %s\n", name);
            return Value();
        }
        for (size_t i = args.size(); i > 0; --i)
            env->Push(args[i - 1]);
        Value result;
        function.Invoke(&result, thisObject, env, unsigned(args.size()), env->GetStack().GetTopIndex(), name);
        env->Drop(unsigned(args.size()));
        return result;
    }

    ASStringManager* Strings = nullptr;
    RefCountCollector* Gc = nullptr;
    ScriptGlobals* Globals = nullptr;
    RecordingLog* TheLog = nullptr;
    TestEnvironment* Env6 = nullptr;
    TestEnvironment* Env7 = nullptr;
};

} // namespace LsTest::AS2
