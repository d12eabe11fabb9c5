// The script engine's number conversions, each against a baseline measured in the same run:
// - the text of Numbers (integers, fractions, exponents) against snprintf("%.16g");
// - reading those texts back as Numbers against strtod.
// - a class by qualified name (interned name and namespace) found in the third of three domain
//   levels, every level asked parent first, against std::unordered_map keyed by the "pkg::Name" text.
// Compare the pairs as ratios from one run.
// bench-libs: fx_as3_test_support fx_as3_vm fx_load fx_as3_test_support fx
#include "Machine.h"
#include "bench/BenchMain.h"

#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Conversions.h"
#include "kernel/MemoryHeap.h"
#include "kernel/SysAlloc.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
using Lodestone::Fx::ASString;

namespace
{

// Returns 256 numbers, 64 of each of four shapes, interleaved so that consecutive conversions take
// different paths. The list is built once and shared by the formatting benchmarks and Texts().
const std::vector<double>& Numbers()
{
    static const std::vector<double> numbers = []
    {
        std::vector<double> v;
        for (int i = 0; i < 64; ++i)
        {
            // Runs from -200000 at i = 0 to 298897 at i = 63, so both signs occur; the sign
            // changes between i = 25 (-2025) and i = 26 (5894).
            v.push_back(i * 7919 - 200000); // integers
            v.push_back(i * 0.37 + 0.001);  // fractions
            // From 1.25e-9 to 8e-8. These and the large values below, 3.5e22 to 2.24e24, lie
            // outside the range that %.16g prints in plain decimal form, so both come out with an
            // exponent.
            v.push_back((i + 1) * 1.25e-9); // small exponents
            v.push_back((i + 1) * 3.5e22);  // large exponents
        }
        return v;
    }();
    return numbers;
}

const std::vector<std::string>& Texts()
{
    static const std::vector<std::string> texts = []
    {
        std::vector<std::string> v;
        char buffer[40];
        for (double x : Numbers())
        {
            // Sixteen significant digits with sign, point and exponent take fewer than 25
            // characters, so the 40-byte buffer does not truncate.
            std::snprintf(buffer, sizeof(buffer), "%.16g", x);
            v.emplace_back(buffer);
        }
        return v;
    }();
    return texts;
}

void BM_NumberToString(benchmark::State& state)
{
    char buffer[40];
    for (auto _ : state)
        for (double x : Numbers())
            benchmark::DoNotOptimize(NumberToString(buffer, sizeof(buffer), x));
    state.SetItemsProcessed(int64_t(state.iterations() * Numbers().size()));
}
BENCHMARK(BM_NumberToString);

void BM_NumberToString_Snprintf(benchmark::State& state)
{
    char buffer[40];
    for (auto _ : state)
        for (double x : Numbers())
            benchmark::DoNotOptimize(std::snprintf(buffer, sizeof(buffer), "%.16g", x));
    state.SetItemsProcessed(int64_t(state.iterations() * Numbers().size()));
}
BENCHMARK(BM_NumberToString_Snprintf);

void BM_StringToNumber(benchmark::State& state)
{
    for (auto _ : state)
        for (const std::string& t : Texts())
            benchmark::DoNotOptimize(StringToNumberValue(t.data(), t.size()));
    state.SetItemsProcessed(int64_t(state.iterations() * Texts().size()));
}
BENCHMARK(BM_StringToNumber);

void BM_StringToNumber_Strtod(benchmark::State& state)
{
    for (auto _ : state)
        for (const std::string& t : Texts())
            benchmark::DoNotOptimize(std::strtod(t.c_str(), nullptr));
    state.SetItemsProcessed(int64_t(state.iterations() * Texts().size()));
}
BENCHMARK(BM_StringToNumber_Strtod);

constexpr int ClassCount = 64;

void BM_ClassByQName(benchmark::State& state)
{
    // Must outlive the inner block: the child domain, namespace and names made there are released
    // at the block's end, while the machine still exists.
    auto machine = std::make_unique<LsTest::Machine>();
    VM& vm = machine->GetVM();
    {
        // The classes are added to this child alone, which is what makes a lookup go through the
        // parent levels without a match before it succeeds.
        SPtr<VMAppDomain> child = VMAppDomain::MakeChildDomain(*vm.GetUserAppDomain());
        SPtr<Namespace> ns = vm.MakeNamespace(NS_Public, "bench.pkg");
        std::vector<ASString> names;
        for (int i = 0; i < ClassCount; ++i)
        {
            // All 64 names are bound to the traits of Number. The lookup only has to find an entry
            // by name and namespace, so no separate classes need to be built.
            names.push_back(machine->Str(("Class" + std::to_string(i)).c_str()));
            (void)child->AddClassTraits(names.back(), *ns, *vm.GetClassTraits(VM::Core_Number));
        }
        for (auto _ : state)
            for (const ASString& name : names)
                benchmark::DoNotOptimize(child->GetClassTraitsByQName(name, *ns));
        state.SetItemsProcessed(int64_t(state.iterations() * ClassCount));
    }
}
BENCHMARK(BM_ClassByQName);

void BM_ClassByQName_UnorderedMap(benchmark::State& state)
{
    std::unordered_map<std::string, const void*> classes;
    std::vector<std::string> keys;
    for (int i = 0; i < ClassCount; ++i)
    {
        // Keys are joined in advance, so the timed part is hashing and comparing the whole text,
        // for example "bench.pkg::Class0".
        keys.push_back("bench.pkg::Class" + std::to_string(i));
        // The mapped value is just some non-null address, the same for every key; the benchmark
        // never reads it.
        classes.emplace(keys.back(), &keys);
    }
    for (auto _ : state)
        for (const std::string& key : keys)
            benchmark::DoNotOptimize(classes.find(key));
    state.SetItemsProcessed(int64_t(state.iterations() * ClassCount));
}
BENCHMARK(BM_ClassByQName_UnorderedMap);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}
