// The older engine's values and member tables, each against a baseline measured in the same run:
// - exact lookups in a 64-entry member table against std::unordered_map<const void*, Value> over the
//   same interned nodes (goal <= 1.0x), and no-case lookups against the exact ones (<= 1.5x);
// - 10^6 insertions with growth into tables of 64 names (an object's members) and of 4,096 names,
//   against the same map (<= 1.0x);
// - StringToNumber over decimal texts against strtod (<= 1.3x);
// - ToString of doubles against snprintf("%.14g") (<= 1.2x).
// Compare the pairs as ratios of their per-item times from one run.
// bench-libs: fx_as2 fx_core fx
#include "bench/BenchMain.h"

#include "fx/as2/ASStringHash.h"
#include "fx/as2/Value.h"
#include "tests/fx/as2/PlainEnvironment.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS2;

namespace
{

// The benchmarks' shared script state: one string manager that interns every name, and the
// environment that ToString is called with. Members are initialised in declaration order, so
// Strings must stay ahead of Globals, which takes it, and Globals ahead of Env, which takes its
// address.
struct World
{
    World()
        : Strings(new ASStringManager(Memory::GetGlobalHeap())), Globals(Strings), Env(&Globals, 7)
    {
    }
    ASStringManager* Strings;
    LsTest::AS2::PlainGlobals Globals;
    LsTest::AS2::PlainEnvironment Env;
};

World& GetWorld()
{
    // Created on the first call and never deleted, so the static name vectors below, destroyed at
    // exit, cannot outlive the manager that made their strings.
    static World* world = new World;
    return *world;
}

// Returns n distinct interned names, the prefix followed by a multiple of 7919: "member_0",
// "member_7919", "member_15838" and so on. For the largest n used here, 4,096, the last factor is
// 4095 * 7919 = 32,428,305, which fits an unsigned, so no suffix wraps round and repeats.
std::vector<ASString> MakeNames(unsigned n, const char* prefix)
{
    std::vector<ASString> names;
    names.reserve(n);
    for (unsigned i = 0; i < n; ++i)
        names.push_back(GetWorld().Strings->CreateString((prefix + std::to_string(i * 7919)).c_str()));
    return names;
}

const std::vector<ASString>& MemberNames()
{
    static const std::vector<ASString> names = MakeNames(64, "member_");
    return names;
}

// NoCase is a template argument, so the choice of lookup is settled at compile time and adds no
// branch to the timed loop. The table is filled before timing starts, one entry per name with its
// index as the value.
template <bool NoCase>
void BM_MemberTableLookup(benchmark::State& state)
{
    const std::vector<ASString>& names = MemberNames();
    MemberHash table;
    for (size_t i = 0; i < names.size(); ++i)
        table.Add(names[i], Member(Value(double(i)), 0));
    for (auto _ : state)
    {
        double sum = 0;
        for (const ASString& name : names)
        {
            // The index goes to At without a check for a miss. That holds only because the loop
            // above added every one of these names, so any change to the names looked up must keep
            // them in the table.
            const int64_t at = NoCase ? table.FindIndexNoCase(name, name.GetHash()) : table.FindIndex(name, name.GetHash());
            // Each pass adds 0 + 1 + ... + 63 = 2016. Handing the sum to DoNotOptimize keeps the
            // compiler from dropping the lookups.
            sum += table.At(at).Data.GetNumber();
        }
        benchmark::DoNotOptimize(sum);
    }
    // Counts single lookups, 64 per iteration, which is what makes the per-item times of the
    // different benchmarks comparable.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(names.size()));
}
BENCHMARK(BM_MemberTableLookup<false>)->Name("BM_MemberTableExactLookup");
BENCHMARK(BM_MemberTableLookup<true>)->Name("BM_MemberTableNoCaseLookup");

void BM_UnorderedMapLookup(benchmark::State& state)
{
    const std::vector<ASString>& names = MemberNames();
    std::unordered_map<const void*, Value> map;
    // The key is the address of the interned node, so hashing and comparing never touch the
    // characters. The names vector keeps its strings for the whole program, so the addresses stay
    // valid.
    for (size_t i = 0; i < names.size(); ++i)
        map.emplace(names[i].GetNode(), Value(double(i)));
    for (auto _ : state)
    {
        double sum = 0;
        // The iterator is dereferenced without a test against end(), which relies on the map
        // having been filled from this same vector.
        for (const ASString& name : names)
            sum += map.find(name.GetNode())->second.GetNumber();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(names.size()));
}
BENCHMARK(BM_UnorderedMapLookup);

const std::vector<ASString>& InsertNames()
{
    // One set serves both table sizes: the 64-name run takes the first 64 of these names.
    static const std::vector<ASString> names = MakeNames(4096, "var_");
    return names;
}

// Tables of state.range(0) names each, built until 10^6 insertions; every table grows from empty.
template <class Build>
void InsertWithGrowth(benchmark::State& state, Build build)
{
    const std::vector<ASString>& all = InsertNames();
    // The benchmark's argument must not exceed 4,096, or the end iterator would run past the
    // shared vector.
    const std::vector<ASString> names(all.begin(), all.begin() + state.range(0));
    // Integer division: 64 names give 15,625 tables and exactly 1,000,000 insertions, while 4,096
    // names give 244 tables and 999,424 insertions. The item count below multiplies back from the
    // tables really built, so the rounding does not skew the per-item time.
    const size_t tables = 1000000 / names.size();
    for (auto _ : state)
    {
        // build returns the finished container's size, which forces the work to happen. The
        // container is local to build, so freeing it is timed as well, for both contenders.
        for (size_t t = 0; t < tables; ++t)
            benchmark::DoNotOptimize(build(names));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(tables * names.size()));
}

void BM_MemberTableInsertWithGrowth(benchmark::State& state)
{
    // Built once outside the timed code, so an insertion pays for storing the member and not for
    // constructing it from a number.
    const Member value(Value(1.0), 0);
    InsertWithGrowth(state, [&](const std::vector<ASString>& names) {
        MemberHash table;
        for (const ASString& name : names)
            table.Add(name, value, name.GetHash());
        return table.GetSize();
    });
}
BENCHMARK(BM_MemberTableInsertWithGrowth)->Arg(64)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_UnorderedMapInsertWithGrowth(benchmark::State& state)
{
    const Value value(1.0);
    InsertWithGrowth(state, [&](const std::vector<ASString>& names) {
        // No reserve call, so the map rehashes on its way up just as the member table grows from
        // empty.
        std::unordered_map<const void*, Value> map;
        for (const ASString& name : names)
            map.emplace(name.GetNode(), value);
        return map.size();
    });
}
BENCHMARK(BM_UnorderedMapInsertWithGrowth)->Arg(64)->Arg(4096)->Unit(benchmark::kMillisecond);

const std::vector<std::string>& DecimalTexts()
{
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> v;
        char buffer[64];
        for (int i = 0; i < 1024; ++i)
        {
            // The precision cycles through 3 to 14 significant digits and the values run from -500
            // to about 870. For i = 0 the text is "-500"; for i = 1 it is 7919 * 0.0137 - 500 =
            // -391.5097 at 4 digits, so "-391.5".
            std::snprintf(buffer, sizeof(buffer), "%.*g", 3 + i % 12, (i * 7919 % 100003) * 0.0137 - 500);
            v.push_back(buffer);
        }
        return v;
    }();
    return texts;
}

void BM_StringToNumber(benchmark::State& state)
{
    const std::vector<std::string>& texts = DecimalTexts();
    for (auto _ : state)
    {
        double sum = 0;
        for (const std::string& t : texts)
        {
            double d = 0;
            Value::StringToNumber(t.c_str(), &d);
            sum += d;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(texts.size()));
}
BENCHMARK(BM_StringToNumber);

void BM_Strtod(benchmark::State& state)
{
    const std::vector<std::string>& texts = DecimalTexts();
    for (auto _ : state)
    {
        double sum = 0;
        for (const std::string& t : texts)
            sum += std::strtod(t.c_str(), nullptr);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(texts.size()));
}
BENCHMARK(BM_Strtod);

const std::vector<double>& Doubles()
{
    static const std::vector<double> numbers = [] {
        std::vector<double> v;
        // Every fourth number is whole, the others have fractions: i = 0 gives -200000, i = 1
        // gives 108.4913 and i = 4 gives -168324. Both the integer and the fractional paths of the
        // formatters are therefore exercised.
        for (int i = 0; i < 1024; ++i)
            v.push_back(i % 4 == 0 ? double(i * 7919 - 200000) : (i * 7919 % 100003) * 0.0137 + 1e-3);
        return v;
    }();
    return numbers;
}

void BM_ValueToString(benchmark::State& state)
{
    const std::vector<double>& numbers = Doubles();
    World& world = GetWorld();
    for (auto _ : state)
    {
        size_t bytes = 0;
        // The temporary string is created and released inside the timed loop, so its cost is part
        // of the figure; the snprintf side writes to a stack buffer instead.
        for (double d : numbers)
            bytes += Value(d).ToString(&world.Env).GetSize();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(numbers.size()));
}
BENCHMARK(BM_ValueToString);

void BM_Snprintf14g(benchmark::State& state)
{
    const std::vector<double>& numbers = Doubles();
    char buffer[64];
    for (auto _ : state)
    {
        size_t bytes = 0;
        // snprintf returns the length without the terminator, and 14 significant digits with sign,
        // point and exponent fit easily in 64 bytes.
        for (double d : numbers)
            bytes += size_t(std::snprintf(buffer, sizeof(buffer), "%.14g", d));
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(numbers.size()));
}
BENCHMARK(BM_Snprintf14g);

} // namespace

int main(int argc, char** argv)
{
    // World and the name vectors are built on first use inside a benchmark, so nothing above
    // touches the global heap before this call.
    return LsBench::RunOnHeapEngine(argc, argv);
}
