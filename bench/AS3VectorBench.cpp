// The vectors' figures, each against the same work in plain C++ measured in the same run:
// - appending 10,000,000 ints to a Vector.<int>, against std::vector<int32_t>::push_back (goal:
//   within 2x), and reading them all back through the checked element read, against indexing the
//   std::vector (goal: within 3x);
// - sort NUMERIC of 1,000,000 Numbers in a Vector.<Number> through the sort member, against
//   std::sort of the same doubles (goal: within 3x).
// bench-libs: fx_as3_test_support fx_as3_classes fx_as3_vm fx_load fx_as3_test_support fx
#include "Machine.h"
#include "bench/BenchMain.h"

#include "fx/as3/classes/Array.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Vector.h"
#include "fx/as3/vm/VM.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
namespace Classes = Lodestone::Fx::AS3::Classes;

namespace
{

// Must stay within int32_t, since the loops cast each index to the element type: the last one,
// 9,999,999, fits.
constexpr uint64_t AppendCount = 10000000;
constexpr size_t SortCount = 1000000;

// The same spread of keys in every run.
std::vector<double> SortKeys()
{
    // The generator is rebuilt from a fixed seed on every call, so both sort benchmarks, which
    // each call this once, order identical keys and their times can be compared.
    std::mt19937_64 random(72);
    std::uniform_real_distribution<double> spread(-4096.0, 4096.0);
    std::vector<double> keys(SortCount);
    std::generate(keys.begin(), keys.end(), [&] { return spread(random); });
    return keys;
}

// A new, empty vector of a core vector class.
Value NewVector(VM& vm, VM::CoreClass which)
{
    Value made;
    vm.GetClassTraits(which)->GetInstanceTraits().MakeObject(made);
    return made;
}

void BM_VectorIntPush(benchmark::State& state)
{
    LsTest::Machine machine;
    for (auto _ : state)
    {
        // A fresh vector per iteration makes each pass grow from empty, so the growth of the
        // storage is part of the time. Creating and releasing the object are timed too, as they
        // are for the std::vector baseline.
        const Value v = NewVector(machine.GetVM(), VM::Core_Vector_int);
        // The reference points into the object that v holds, so v has to stay alive as long as
        // store is used.
        VectorBase<int32_t>& store = Classes::AsVector<int32_t>(v)->GetStore();
        for (uint64_t i = 0; i < AppendCount; ++i)
            (void)store.PushBack(int32_t(i));
        benchmark::DoNotOptimize(store.GetLength());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * AppendCount));
}
BENCHMARK(BM_VectorIntPush)->Unit(benchmark::kMillisecond);

void BM_StdVectorPush(benchmark::State& state)
{
    for (auto _ : state)
    {
        // Declared inside the loop and not reserved, so this side also pays for its reallocations
        // as it grows.
        std::vector<int32_t> v;
        for (uint64_t i = 0; i < AppendCount; ++i)
            v.push_back(int32_t(i));
        benchmark::DoNotOptimize(v.size());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * AppendCount));
}
BENCHMARK(BM_StdVectorPush)->Unit(benchmark::kMillisecond);

void BM_VectorIntRead(benchmark::State& state)
{
    LsTest::Machine machine;
    const Value v = NewVector(machine.GetVM(), VM::Core_Vector_int);
    VectorBase<int32_t>& store = Classes::AsVector<int32_t>(v)->GetStore();
    // Filled once before timing starts; the measured loop only reads.
    for (uint64_t i = 0; i < AppendCount; ++i)
        (void)store.PushBack(int32_t(i));
    for (auto _ : state)
    {
        // 64 bits are needed: 0 + 1 + ... + 9,999,999 is 49,999,995,000,000, while an int32_t sum
        // would overflow on adding 65,536.
        int64_t sum = 0;
        // One Value receives every read, so the loop measures the element read and its conversion
        // back to an int, not a new Value per element.
        Value element;
        for (uint64_t i = 0; i < AppendCount; ++i)
        {
            (void)store.GetValueAt(int64_t(i), element);
            sum += element.AsInt();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * AppendCount));
}
BENCHMARK(BM_VectorIntRead)->Unit(benchmark::kMillisecond);

void BM_StdVectorRead(benchmark::State& state)
{
    std::vector<int32_t> v;
    for (uint64_t i = 0; i < AppendCount; ++i)
        v.push_back(int32_t(i));
    for (auto _ : state)
    {
        int64_t sum = 0;
        for (uint64_t i = 0; i < AppendCount; ++i)
            sum += v[i];
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * AppendCount));
}
BENCHMARK(BM_StdVectorRead)->Unit(benchmark::kMillisecond);

const ThunkInfo& SortThunk()
{
    // Looks the method up by name, so the benchmark doesn't depend on its position in the table.
    // The first entry is returned when no name matches.
    for (const ThunkInfo& t : Classes::VectorDoubleMethods)
        if (std::strcmp(t.Name, "sort") == 0) return t;
    return Classes::VectorDoubleMethods[0];
}

void BM_VectorSortNumeric(benchmark::State& state)
{
    const std::vector<double> values = SortKeys();
    LsTest::Machine machine;
    VM& vm = machine.GetVM();
    const Value v = NewVector(vm, VM::Core_Vector_double);
    VectorBase<double>& store = Classes::AsVector<double>(v)->GetStore();
    Value option;
    option.SetUInt32(Classes::Sort_Numeric);
    for (auto _ : state)
    {
        // The previous iteration left the store sorted, so it is emptied and refilled with the
        // unsorted keys while the clock is stopped. Without this, every pass after the first would
        // time sorting already ordered data.
        state.PauseTiming();
        (void)store.Resize(0);
        for (double d : values)
            (void)store.PushBack(d);
        state.ResumeTiming();
        Value result;
        // Calls sort with v as the receiver and option as its single argument. The name lookup is
        // inside the timed part, but is tiny beside sorting 1,000,000 values.
        vm.CallThunk(SortThunk(), v, result, 1, &option);
    }
    if (vm.IsException()) state.SkipWithError("the sort raised");
    // Checked once, outside the timing; because each iteration refills the store, this sees only
    // the last iteration's result.
    if (!std::is_sorted(store.GetData(), store.GetData() + store.GetLength()))
        state.SkipWithError("not sorted");
    state.SetItemsProcessed(int64_t(state.iterations() * SortCount));
}
BENCHMARK(BM_VectorSortNumeric)->Unit(benchmark::kMillisecond);

void BM_StdSortDoubles(benchmark::State& state)
{
    const std::vector<double> values = SortKeys();
    std::vector<double> work;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Restores the unsorted order off the clock; after the first pass the assignment reuses
        // the capacity work already has.
        work = values;
        state.ResumeTiming();
        std::sort(work.begin(), work.end());
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * SortCount));
}
BENCHMARK(BM_StdSortDoubles)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}
