// The global functions' figures, each against the same work in plain C++ measured in the same run:
// - parse: parseInt and parseFloat of 1,000,000 decimal texts through the global object's
//   functions, against strtol and strtod of the same texts (goal: within 2x);
// - lookup: getDefinitionByName of 1,000 class names (the classes already made, defined by one
//   loaded block) against std::unordered_map look-ups of the same names (goal: within 5x).
// bench-libs: fx_as3_test_support fx_as3_classes fx_as3_vm fx_load fx_as3_test_support fx
#include "AbcAssembler.h"
#include "Machine.h"
#include "bench/BenchMain.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

constexpr size_t TextCount = 1000000;
constexpr size_t ClassCount = 1000;

const std::vector<std::string>& Texts(bool fractions)
{
    static std::vector<std::string> texts[2];
    std::vector<std::string>& v = texts[fractions ? 1 : 0];
    if (v.empty())
    {
        v.reserve(TextCount);
        uint64_t seed = 0x9E3779B97F4A7C15u;
        for (size_t i = 0; i < TextCount; ++i)
        {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            std::string t = std::to_string(int64_t(seed >> 40) - (int64_t(1) << 23));
            if (fractions) t += "." + std::to_string((seed >> 8) % 100000);
            v.push_back(std::move(t));
        }
    }
    return v;
}

// The global function of that name, with its texts as String values.
struct GlobalCall
{
    GlobalCall(const char* name, bool fractions)
    {
        VM& vm = M.GetVM();
        Ready = vm.GetGlobalObject()->GetProperty(M.Name(name), Function);
        for (const std::string& t : Texts(fractions))
            Args.push_back(Value::ConstructString(vm.GetStringManager().CreateStringN(t.data(), t.size())));
    }
    double Run()
    {
        VM& vm = M.GetVM();
        double sum = 0;
        for (Value& arg : Args)
        {
            Value result;
            (void)vm.ExecuteValue(Function, vm.GetGlobalObjectValue(), result, 1, &arg);
            sum += result.AsNumber();
        }
        return sum;
    }

    LsTest::Machine M{Fx::AS3::Classes::GetCoreClassTable()};
    Value Function;
    std::vector<Value> Args;
    bool Ready = false;
};

void BM_ParseIntScript(benchmark::State& state)
{
    GlobalCall call("parseInt", false);
    if (!call.Ready) return state.SkipWithError("no parseInt");
    for (auto _ : state)
        benchmark::DoNotOptimize(call.Run());
    state.SetItemsProcessed(int64_t(state.iterations() * TextCount));
}
BENCHMARK(BM_ParseIntScript)->Unit(benchmark::kMillisecond);

void BM_ParseIntStrtol(benchmark::State& state)
{
    const std::vector<std::string>& texts = Texts(false);
    for (auto _ : state)
    {
        double sum = 0;
        for (const std::string& t : texts)
            sum += double(std::strtol(t.c_str(), nullptr, 10));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * TextCount));
}
BENCHMARK(BM_ParseIntStrtol)->Unit(benchmark::kMillisecond);

void BM_ParseFloatScript(benchmark::State& state)
{
    GlobalCall call("parseFloat", true);
    if (!call.Ready) return state.SkipWithError("no parseFloat");
    for (auto _ : state)
        benchmark::DoNotOptimize(call.Run());
    state.SetItemsProcessed(int64_t(state.iterations() * TextCount));
}
BENCHMARK(BM_ParseFloatScript)->Unit(benchmark::kMillisecond);

void BM_ParseFloatStrtod(benchmark::State& state)
{
    const std::vector<std::string>& texts = Texts(true);
    for (auto _ : state)
    {
        double sum = 0;
        for (const std::string& t : texts)
            sum += std::strtod(t.c_str(), nullptr);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * TextCount));
}
BENCHMARK(BM_ParseFloatStrtod)->Unit(benchmark::kMillisecond);

std::string ClassName(size_t i)
{
    return "bench.pkg" + std::to_string(i % 10) + ".Thing" + std::to_string(i);
}

// A block whose script makes ClassCount sealed subclasses of Object.
std::vector<uint8_t> ClassesBlock()
{
    LsTest::AbcAssembler a;
    const uint32_t object = a.PublicName("Object");
    LsTest::AbcBytes init;
    init.U8(0xd0).U8(0x30); // getlocal0, pushscope
    LsTest::AbcTraits traits;
    for (size_t i = 0; i < ClassCount; ++i)
    {
        const std::string name = ClassName(i);
        const size_t dot = name.rfind('.');
        LsTest::AbcBodySpec ctor;
        ctor.Method = a.Method({});
        ctor.InitScope = 1;
        ctor.MaxScope = 2;
        ctor.Code = {0xd0, 0x30, 0xd0, 0x49, 0x00, 0x47};
        a.Body(ctor);
        LsTest::AbcBodySpec staticInit;
        staticInit.Method = a.Method({});
        a.Body(staticInit);
        LsTest::AbcInstanceSpec spec;
        spec.Name = a.PublicName(name.substr(dot + 1), name.substr(0, dot));
        spec.SuperName = object;
        spec.Flags = 0x01;
        spec.Init = ctor.Method;
        spec.StaticInit = staticInit.Method;
        const uint32_t index = a.Class(spec);
        // getlocal0, getlex Object, newclass, initproperty name
        init.U8(0xd0).U8(0x60).U30(object).U8(0x58).U30(index).U8(0x68).U30(spec.Name);
        traits.push_back(LsTest::AbcTraitSpec::Class(spec.Name, uint32_t(i + 1), index));
    }
    init.U8(0x47);
    LsTest::AbcBodySpec script;
    script.Method = a.Method({});
    script.MaxStack = 2;
    script.Code = init.Bytes;
    a.Body(script);
    a.Script(script.Method, traits);
    return a.Build();
}

void BM_DefinitionByName(benchmark::State& state)
{
    LsTest::Machine m{Fx::AS3::Classes::GetCoreClassTable()};
    VM& vm = m.GetVM();
    const std::vector<uint8_t> bytes = ClassesBlock();
    Ptr<AbcFile> abc;
    abc.Adopt(new AbcFile());
    if (!abc->Read(bytes.data(), bytes.size())) return state.SkipWithError("block not read");
    SPtr<VMAbcFile> file = vm.LoadFile(*abc, *vm.GetUserAppDomain(), true);
    if (!file || vm.IsException()) return state.SkipWithError("block not loaded");
    Value function;
    if (!vm.GetGlobalObject()->GetProperty(
            m.Name("getDefinitionByName", vm.MakeNamespace(0, "flash.utils").GetPtr()), function))
        return state.SkipWithError("no getDefinitionByName");
    std::vector<Value> names;
    for (size_t i = 0; i < ClassCount; ++i)
    {
        const std::string n = ClassName(i);
        names.push_back(Value::ConstructString(vm.GetStringManager().CreateStringN(n.data(), n.size())));
    }
    for (auto _ : state)
    {
        size_t found = 0;
        for (Value& name : names)
        {
            Value result;
            (void)vm.ExecuteValue(function, vm.GetGlobalObjectValue(), result, 1, &name);
            found += result.IsObject() ? 1 : 0;
        }
        if (found != ClassCount) return state.SkipWithError("a class was not found");
    }
    state.SetItemsProcessed(int64_t(state.iterations() * ClassCount));
}
BENCHMARK(BM_DefinitionByName)->Unit(benchmark::kMicrosecond);

void BM_DefinitionMap(benchmark::State& state)
{
    std::unordered_map<std::string, const void*> map;
    std::vector<std::string> names;
    for (size_t i = 0; i < ClassCount; ++i)
    {
        names.push_back(ClassName(i));
        map.emplace(names.back(), &names.back());
    }
    for (auto _ : state)
    {
        size_t found = 0;
        for (const std::string& n : names)
            found += map.find(n) != map.end() ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * ClassCount));
}
BENCHMARK(BM_DefinitionMap)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}
