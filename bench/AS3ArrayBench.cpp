// Array's figures, each against the same work in plain C++ measured in the same run:
// - sort NUMERIC of 100,000 Numbers through the sort member, against std::sort of the doubles
//   (goal: within 3x);
// - the default (text) sort of 100,000 strings, against std::sort of std::string (goal: within 4x);
// - appending 10,000,000 int Values to the element store, against std::vector of Values (goal:
//   within 1.5x), and reading them all back by index (goal: within 1.2x).
// bench-libs: fx_as3_test_support fx_as3_classes fx_as3_vm fx_load fx_as3_test_support fx
#include "Machine.h"
#include "bench/BenchMain.h"

#include "fx/as3/classes/Array.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/vm/SparseArray.h"
#include "fx/as3/vm/VM.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
namespace Classes = Lodestone::Fx::AS3::Classes;

namespace
{

constexpr size_t SortCount = 100000;
constexpr uint64_t AppendCount = 10000000;

// The fixed seed makes each call return the same sequence, so the script sort and std::sort get
// identical input.
std::vector<double> RandomDoubles()
{
    std::vector<double> v(SortCount);
    uint64_t seed = 0x9E3779B97F4A7C15u;
    for (double& d : v)
    {
        // A linear congruential step. The multiplication is meant to overflow: unsigned arithmetic
        // wraps modulo 2^64, which is well defined.
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        // The shift leaves 53 bits, which a double holds exactly. Dividing by 2^40 gives 0 up to
        // but not including 8192, and the subtraction centres the range on zero: a shifted value
        // of 2^52 becomes 4096 - 4096 = 0.
        d = double(seed >> 11) / double(uint64_t(1) << 40) - 4096.0;
    }
    return v;
}

std::vector<std::string> RandomTexts()
{
    std::vector<std::string> v(SortCount);
    uint64_t seed = 12345;
    for (std::string& s : v)
    {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        // The 44 bits left by the shift give at most 14 digits. All texts share the prefix "item",
        // so every comparison has to pass four equal characters before it can decide.
        s = "item" + std::to_string(seed >> 20);
    }
    return v;
}

// Finds the descriptor of Array's sort by a linear search through the class's method table, which
// lets SortArray call the member without running a script. With no method of that name the first
// entry is returned.
const ThunkInfo& SortThunk()
{
    const ClassInfo& info = Classes::ArrayInfo;
    for (unsigned i = 0; i < info.Type->InstanceMethodCount; ++i)
        if (std::strcmp(info.InstanceMethods[i].Name, "sort") == 0) return info.InstanceMethods[i];
    return info.InstanceMethods[0];
}

// Sorts a fresh array of values each iteration (the refill is not timed).
template <class Fill>
void SortArray(benchmark::State& state, uint32_t options, Fill&& fill)
{
    // Declared before the values, so it is destroyed after the array and the option have been
    // released.
    LsTest::Machine machine;
    VM& vm = machine.GetVM();
    Value array;
    if (!vm.MakeArray(array)) return state.SkipWithError("no array");
    // The reference is kept for the whole run: refills go straight to the element store and bypass
    // Array's script methods.
    SparseArray& storage = Classes::AsArray(array)->GetStorage();
    Value option;
    option.SetUInt32(options);
    for (auto _ : state)
    {
        // The sort works in place, so without emptying and refilling the store every iteration
        // after the first would be given sorted input.
        state.PauseTiming();
        (void)storage.Resize(0);
        fill(vm, storage);
        state.ResumeTiming();
        Value result;
        // Options of 0 pass an argument count of 0, so the text sort runs as a plain sort() call;
        // otherwise the flags go in as the single argument.
        vm.CallThunk(SortThunk(), array, result, options ? 1 : 0, &option);
    }
    // Looked at once, after the loop, so the check adds nothing to the timed part. A pending
    // exception marks the whole result as an error.
    if (vm.IsException()) state.SkipWithError("the sort raised");
    state.SetItemsProcessed(int64_t(state.iterations() * SortCount));
}

void BM_SortNumeric(benchmark::State& state)
{
    const std::vector<double> values = RandomDoubles();
    SortArray(state, Classes::Sort_Numeric,
              [&](VM&, SparseArray& s)
              {
                  // Elements are stored as Numbers through SetNumber, so the numeric sort compares
                  // the same doubles as the std::sort baseline.
                  for (double d : values)
                  {
                      Value v;
                      v.SetNumber(d);
                      (void)s.PushBack(v);
                  }
              });
}
BENCHMARK(BM_SortNumeric)->Unit(benchmark::kMillisecond);

void BM_SortDoublesStd(benchmark::State& state)
{
    const std::vector<double> values = RandomDoubles();
    std::vector<double> work;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Restores the unsorted order outside the timing. After the first iteration the assignment
        // can reuse the vector's capacity.
        work = values;
        state.ResumeTiming();
        std::sort(work.begin(), work.end());
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * SortCount));
}
BENCHMARK(BM_SortDoublesStd)->Unit(benchmark::kMillisecond);

void BM_SortStrings(benchmark::State& state)
{
    const std::vector<std::string> texts = RandomTexts();
    SortArray(state, 0,
              [&](VM& vm, SparseArray& s)
              {
                  // New strings are created from pointer and length at each refill, while the
                  // timer is paused, so only sorting is measured.
                  for (const std::string& t : texts)
                      (void)s.PushBack(
                          Value::ConstructString(vm.GetStringManager().CreateStringN(t.data(), t.size())));
              });
}
BENCHMARK(BM_SortStrings)->Unit(benchmark::kMillisecond);

void BM_SortStringsStd(benchmark::State& state)
{
    const std::vector<std::string> texts = RandomTexts();
    std::vector<std::string> work;
    for (auto _ : state)
    {
        state.PauseTiming();
        work = texts;
        state.ResumeTiming();
        // The texts are plain ASCII, so the byte order used here matches an order by character
        // code: "item10" comes before "item9" in both.
        std::sort(work.begin(), work.end());
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * SortCount));
}
BENCHMARK(BM_SortStringsStd)->Unit(benchmark::kMillisecond);

void BM_DenseAppend(benchmark::State& state)
{
    LsTest::Machine machine;
    for (auto _ : state)
    {
        // A new array per iteration, so growth from empty and the final release are both part of
        // the time.
        SparseArray a;
        for (uint64_t i = 0; i < AppendCount; ++i)
        {
            Value v;
            // The counter stops below 10,000,000, well inside int32_t, so the cast loses nothing.
            v.SetInt(int32_t(i));
            (void)a.PushBack(v);
        }
        benchmark::DoNotOptimize(a.GetLength());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * AppendCount));
}
BENCHMARK(BM_DenseAppend)->Unit(benchmark::kMillisecond);

void BM_DenseAppendVector(benchmark::State& state)
{
    LsTest::Machine machine;
    for (auto _ : state)
    {
        // Not reserved in advance, so the vector also pays for reallocating and moving its Values
        // as it grows.
        std::vector<Value> a;
        for (uint64_t i = 0; i < AppendCount; ++i)
        {
            Value v;
            v.SetInt(int32_t(i));
            a.push_back(v);
        }
        benchmark::DoNotOptimize(a.size());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * AppendCount));
}
BENCHMARK(BM_DenseAppendVector)->Unit(benchmark::kMillisecond);

void BM_IndexRead(benchmark::State& state)
{
    LsTest::Machine machine;
    // Filled once before the loop, so only reads are timed. It is declared after the machine and
    // so destroyed before it.
    SparseArray a;
    for (uint64_t i = 0; i < AppendCount; ++i)
    {
        Value v;
        v.SetInt(int32_t(i));
        (void)a.PushBack(v);
    }
    for (auto _ : state)
    {
        // Must be 64 bits wide: the sum 0 + 1 + ... + 9,999,999 is 49,999,995,000,000, far beyond
        // a 32-bit integer.
        int64_t sum = 0;
        for (uint64_t i = 0; i < AppendCount; ++i)
            sum += a.At(i).AsInt();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * AppendCount));
}
BENCHMARK(BM_IndexRead)->Unit(benchmark::kMillisecond);

void BM_IndexReadVector(benchmark::State& state)
{
    LsTest::Machine machine;
    std::vector<Value> a;
    for (uint64_t i = 0; i < AppendCount; ++i)
    {
        Value v;
        v.SetInt(int32_t(i));
        a.push_back(v);
    }
    for (auto _ : state)
    {
        int64_t sum = 0;
        // The vector's operator[] does no bounds check, so this baseline is the bare cost of
        // loading a Value and taking its int.
        for (uint64_t i = 0; i < AppendCount; ++i)
            sum += a[i].AsInt();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * AppendCount));
}
BENCHMARK(BM_IndexReadVector)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}
