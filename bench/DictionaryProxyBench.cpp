// Dictionary and Proxy figures, each against a baseline measured in the same run:
// - set then get of 1,000,000 object keys, and of 1,000,000 integral-string keys ("0".."999999"),
//   through the Dictionary's native operations, against std::unordered_map on the same keys (goal:
//   within 2x); the object keys also in an order unrelated to their allocation; a dynamic Object's
//   properties under the same string keys are reported beside them;
// - a proxy's getProperty reached through the property protocol (p[name]), against a plain call of
//   a declared method of the same object with the same argument (goal: within 1.5x); the QName
//   form (p.name), which makes a QName per read, is reported beside it.
// bench-libs: fx_as3_test_support fx_as3_classes fx_as3_vm fx_load fx_as3_test_support fx
#include "Machine.h"
#include "bench/BenchMain.h"

#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/classes/flash/utils/Dictionary.h"
#include "fx/as3/classes/flash/utils/Proxy.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/StringManager.h"
#include "fx/as3/vm/VM.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
namespace Classes = Lodestone::Fx::AS3::Classes;

namespace
{

// Builds a million keys outside the timed loop, then times filling a Dictionary, a dynamic Object
// or a std::unordered_map with them and reading them back. Each pass starts from an empty
// container, stores index i under key i and sums what it reads, so that the reads cannot be
// optimised away. The proxy half defines a native class whose two methods share one body, so the
// times differ by the route taken to reach it. Each benchmark makes its own script machine; failed
// sets, and exceptions left by proxy reads, are reported as benchmark errors.
constexpr uint32_t KeyCount = 1000000;
// Calls per iteration, the same for the three proxy forms, so their times can be compared
// directly.
constexpr uint32_t Reads = 1000000;

// MakeKeys fills either Objects, or Strings and Texts together. Texts[i] is the text of
// Strings[i], which lets the standard map and the script containers work on the same keys.
struct Keys
{
    std::vector<Value> Objects;
    std::vector<Value> Strings;
    std::vector<std::string> Texts;
};

// Shuffled keys are used in an order unrelated to where they were allocated: a node-based map
// filled in allocation order otherwise walks memory in order.
void MakeKeys(VM& vm, Keys& keys, bool objects, bool shuffled = false)
{
    for (uint32_t i = 0; i < KeyCount; ++i)
        if (objects)
            keys.Objects.push_back(Value::ConstructObject(vm.MakeObject().GetPtr()));
        else
        {
            keys.Texts.push_back(std::to_string(i));
            keys.Strings.push_back(
                Value::ConstructString(vm.GetStringManager().CreateString(keys.Texts.back().c_str())));
        }
    if (!shuffled) return;
    // The fixed seed gives the same permutation each time, so the Dictionary and the standard map
    // meet their shuffled keys in the same order.
    std::mt19937 random(118);
    // A Fisher-Yates shuffle from the top down: entry i is swapped with some j from 0 to i,
    // possibly itself, and is then final.
    for (uint32_t i = KeyCount - 1; i > 0; --i)
    {
        const uint32_t j = uint32_t(random() % (i + 1));
        if (objects)
            keys.Objects[i].Swap(keys.Objects[j]);
        else
        {
            // Both vectors are swapped with the same j, or Strings[i] and Texts[i] would no longer
            // match.
            keys.Strings[i].Swap(keys.Strings[j]);
            std::swap(keys.Texts[i], keys.Texts[j]);
        }
    }
}

// Constructs the Dictionary through its script class, without arguments. A missing class or a
// failed construction is not reported here; the caller relies on testing the cast object.
Value NewDictionary(VM& vm)
{
    Class* c = Classes::NativeClassOf(vm, Classes::DictionaryType);
    SPtr<Object> made;
    if (c) (void)vm.ConstructInstance(made, *c, 0, nullptr);
    return Value::ConstructObject(made.GetPtr());
}

template <bool Objects, bool Shuffled = false>
void BM_DictionarySetGet(benchmark::State& state)
{
    LsTest::Machine machine(Classes::GetCoreClassTable());
    VM& vm = machine.GetVM();
    // Declared after the machine and so destroyed before it: the key values must not outlive the
    // VM that made them.
    Keys keys;
    MakeKeys(vm, keys, Objects, Shuffled);
    // Must pick the vector that MakeKeys filled for the same flag; the other one stays empty.
    const std::vector<Value>& k = Objects ? keys.Objects : keys.Strings;
    Value v;
    for (auto _ : state)
    {
        // Made inside the loop, so creating and releasing the container is part of the time, as it
        // is for the standard maps. The holder also keeps the object referenced while d is used as
        // a plain pointer.
        const Value holder = NewDictionary(vm);
        auto* d = ObjectCast<instance::Dictionary>(static_cast<Object*>(holder.GetObject()));
        if (!d)
        {
            state.SkipWithError("no Dictionary");
            return;
        }
        for (uint32_t i = 0; i < KeyCount; ++i)
        {
            v.SetInt(int32_t(i));
            if (!d->Set(k[i], v)) state.SkipWithError("set failed");
        }
        // Needs 64 bits: the values 0 to 999,999 add up to 499,999,500,000.
        int64_t sum = 0;
        for (uint32_t i = 0; i < KeyCount; ++i)
            sum += d->Find(k[i])->AsInt();
        benchmark::DoNotOptimize(sum);
    }
    // Doubled because each key is set once and read once: 2,000,000 operations per iteration.
    state.SetItemsProcessed(int64_t(state.iterations()) * KeyCount * 2);
}
BENCHMARK(BM_DictionarySetGet<true>)->Name("BM_DictionaryObjectKeys")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionarySetGet<false>)->Name("BM_DictionaryStringKeys")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionarySetGet<true, true>)
    ->Name("BM_DictionaryShuffledObjectKeys")
    ->Unit(benchmark::kMillisecond);

template <bool Shuffled>
void BM_UnorderedMapObjectKeys(benchmark::State& state)
{
    LsTest::Machine machine(Classes::GetCoreClassTable());
    VM& vm = machine.GetVM();
    Keys keys;
    MakeKeys(vm, keys, true, Shuffled);
    for (auto _ : state)
    {
        // Keyed by the object's address, so two keys are equal when they are the same object. The
        // map does not own the objects; keys has to outlive it.
        std::unordered_map<const void*, Value> map;
        for (uint32_t i = 0; i < KeyCount; ++i)
            map[keys.Objects[i].GetObject()].SetInt(int32_t(i));
        int64_t sum = 0;
        for (uint32_t i = 0; i < KeyCount; ++i)
            sum += map.find(keys.Objects[i].GetObject())->second.AsInt();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * KeyCount * 2);
}
BENCHMARK(BM_UnorderedMapObjectKeys<false>)->Name("BM_UnorderedMapObjectKeys")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapObjectKeys<true>)
    ->Name("BM_UnorderedMapShuffledObjectKeys")
    ->Unit(benchmark::kMillisecond);

void BM_UnorderedMapStringKeys(benchmark::State& state)
{
    LsTest::Machine machine(Classes::GetCoreClassTable());
    VM& vm = machine.GetVM();
    Keys keys;
    MakeKeys(vm, keys, false);
    for (auto _ : state)
    {
        // Inserting copies the text into the map's node, so the cost of that copy is part of the
        // measured fill.
        std::unordered_map<std::string, Value> map;
        for (uint32_t i = 0; i < KeyCount; ++i)
            map[keys.Texts[i]].SetInt(int32_t(i));
        int64_t sum = 0;
        for (uint32_t i = 0; i < KeyCount; ++i)
            sum += map.find(keys.Texts[i])->second.AsInt();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * KeyCount * 2);
}
BENCHMARK(BM_UnorderedMapStringKeys)->Unit(benchmark::kMillisecond);

// The same string keys as a plain dynamic Object's properties.
void BM_ObjectDynamicStringKeys(benchmark::State& state)
{
    LsTest::Machine machine(Classes::GetCoreClassTable());
    VM& vm = machine.GetVM();
    Keys keys;
    MakeKeys(vm, keys, false);
    Value v;
    for (auto _ : state)
    {
        SPtr<Object> object = vm.MakeObject();
        for (uint32_t i = 0; i < KeyCount; ++i)
        {
            v.SetInt(int32_t(i));
            // A Multiname is built for each set, and again for each get below, so its cost belongs
            // to the figure.
            if (!object->SetProperty(Multiname(&vm.GetPublicNamespace(), keys.Strings[i]), v))
                state.SkipWithError("set failed");
        }
        int64_t sum = 0;
        Value r;
        for (uint32_t i = 0; i < KeyCount; ++i)
        {
            (void)object->GetProperty(Multiname(&vm.GetPublicNamespace(), keys.Strings[i]), r);
            sum += r.AsInt();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * KeyCount * 2);
}
BENCHMARK(BM_ObjectDynamicStringKeys)->Unit(benchmark::kMillisecond);

// ---- Proxy: a native subclass whose getProperty and plain method run the same body.

void Answer(const ThunkInfo&, VM&, const Value&, Value& result, unsigned argc, const Value* argv)
{
    // Returns the byte length of a string argument, 5 for "field", and 1 for anything else or for
    // no argument; argc is tested first so that argv[0] is not read when absent. The work is kept
    // tiny so that the cost of the call itself dominates.
    result.SetInt(argc && argv[0].IsString() ? int32_t(argv[0].GetStringNode()->ByteSize) : 1);
}

const TypeInfo* const AnyOfName[] = {nullptr, nullptr};
// Both entries name the same thunk. Just getProperty carries the proxy namespace, so the two
// differ in how they are found and not in what they run.
constinit const ThunkInfo BenchProxyMethods[] = {
    {Answer, AnyOfName, "getProperty", ProxyNamespaceURI, Classes::Method(1, 1), nullptr},
    {Answer, AnyOfName, "plain", nullptr, Classes::Method(1, 1), nullptr},
};
// Declared ahead because BenchProxyInfo stores this function's address while the function's body
// refers to BenchProxyInfo.
ClassTraits* MakeBenchProxy(VM& vm);
// Derives from the Proxy type and uses its instance size, as the class adds no native fields of
// its own.
const TypeInfo BenchProxyType = Classes::NativeType(0, "BenchProxy", "", &Classes::ProxyType,
                                                    sizeof(instance::Proxy), {}, {}, BenchProxyMethods);
const ClassInfo BenchProxyInfo =
    Classes::NativeInfo(BenchProxyType, MakeBenchProxy, {}, {}, BenchProxyMethods);
ClassTraits* MakeBenchProxy(VM& vm)
{
    return Classes::MakeNativeClass<Classes::NativeClass, Classes::PlacedInstanceTraits<instance::Proxy>>(
        vm, BenchProxyInfo, Traits::Kind_Proxy);
}

// Selects at compile time which access BM_ProxyRead measures.
enum class ProxyRead
{
    Routed,
    RoutedQName,
    PlainCall,
};

template <ProxyRead Form>
void BM_ProxyRead(benchmark::State& state)
{
    LsTest::Machine machine(Classes::GetCoreClassTable());
    VM& vm = machine.GetVM();
    (void)Classes::NativeClassOf(vm, Classes::ProxyType);
    ClassTraits* ct =
        machine.Make<ClassTraits, Classes::PlacedInstanceTraits<instance::Proxy>, Classes::NativeClass>(
            BenchProxyInfo, {Traits::Kind_Proxy, Traits::Kind_Proxy});
    if (!ct)
    {
        state.SkipWithError("no proxy class");
        return;
    }
    const Value p = machine.New(*ct);
    auto* proxy = ObjectCast<instance::Proxy>(static_cast<Object*>(p.GetObject()));
    if (!proxy)
    {
        state.SkipWithError("no proxy");
        return;
    }
    // Serves as the property name in both routed forms and as the argument of the plain call.
    const Value name = machine.StrValue("field");
    Multiname runtime(&vm.GetPublicNamespace(), name);
    // Marks the name as supplied at run time, as in p[name]. Otherwise runtime and field are built
    // from the same namespace and name, so this flag alone separates Routed from RoutedQName.
    runtime.SetKind(Multiname::Flag_RTName);
    const Multiname plain(&vm.GetPublicNamespace(), machine.StrValue("plain"));
    const Multiname field(&vm.GetPublicNamespace(), name);
    for (auto _ : state)
    {
        int64_t sum = 0;
        Value r;
        for (uint32_t i = 0; i < Reads; ++i)
        {
            // Decided during compilation, so no test of the form runs inside the measured loop.
            if constexpr (Form == ProxyRead::Routed)
                (void)proxy->GetProperty(runtime, r);
            else if constexpr (Form == ProxyRead::RoutedQName)
                (void)proxy->GetProperty(field, r);
            else
                (void)vm.ExecuteProperty(plain, p, r, 1, &name);
            sum += r.AsInt();
        }
        benchmark::DoNotOptimize(sum);
    }
    // The loop ignores the results of its calls, so a raised exception is looked for once here,
    // outside the timed part.
    if (vm.IsException()) state.SkipWithError("a call raised");
    state.SetItemsProcessed(int64_t(state.iterations()) * Reads);
}
BENCHMARK(BM_ProxyRead<ProxyRead::Routed>)->Name("BM_ProxyGetPropertyRouted")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProxyRead<ProxyRead::RoutedQName>)
    ->Name("BM_ProxyGetPropertyQName")
    ->Unit(benchmark::kMillisecond);
// The baseline for the two routed forms: the same body on the same object, reached as an ordinary
// method.
BENCHMARK(BM_ProxyRead<ProxyRead::PlainCall>)->Name("BM_ProxyPlainMethodCall")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}
