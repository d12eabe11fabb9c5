// The filter classes against plain C++ on a renderer filter, same run. Accessors: 1,000,000 setter
// and getter pairs of DropShadowFilter's blurX, alpha, color, angle and distance, their bodies called
// directly, against the same conversions and field stores and reads written out on a
// Render::DropShadowFilter (goal: within 2x, no allocation; "allocs" counts the heap's allocations
// per pair). Construction: 100,000 DropShadowFilters with 11 arguments through the class against the
// renderer constructor plus the same stores (goal: within 3x).
// bench-libs: fx_as3_test_support fx_as3_classes fx_as3_vm fx_load fx_as3_test_support fx
#include "Machine.h"
#include "bench/BenchMain.h"
#include "tests/kernel/CountingHeap.h"

#include "fx/as3/classes/flash/filters/FilterClasses.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/VM.h"
#include "render/Filters.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
namespace Classes = Lodestone::Fx::AS3::Classes;

namespace
{

// Pairs in one iteration of the accessor benchmarks, and so the divisor that turns totals into
// figures per pair.
constexpr int Count = 1000000;
constexpr int Constructions = 100000;
// The position in this list is the benchmark argument. The switch in BM_PlainFields uses the same
// numbers, so the order must agree in both: 2 is color here and case 2 there.
const char* const Names[] = {"blurX", "alpha", "color", "angle", "distance"};

// A property's setter and getter share one name, so the accessor kind has to match too. Returns
// null when there is no such entry, which the caller tests before it starts timing.
const ThunkInfo* Accessor(const char* name, unsigned accessor)
{
    const ClassInfo& info = Classes::DropShadowFilterInfo;
    for (unsigned i = 0; i < info.Type->InstanceMethodCount; ++i)
        if (std::strcmp(info.InstanceMethods[i].Name, name) == 0 &&
            info.InstanceMethods[i].GetAccessor() == accessor)
            return &info.InstanceMethods[i];
    return nullptr;
}

void BM_Accessors(benchmark::State& state)
{
    // Declared outside the inner block so that the machine and the objects made in it are
    // destroyed before the counter, also on the early return.
    LsTest::GlobalHeapCounter counter;
    {
        LsTest::Machine machine;
        VM& vm = machine.GetVM();
        const int which = int(state.range(0));
        const ThunkInfo* set = Accessor(Names[which], ThunkInfo::Accessor_Setter);
        const ThunkInfo* get = Accessor(Names[which], ThunkInfo::Accessor_Getter);
        SPtr<Object> made;
        if (!set || !get ||
            !vm.ConstructBuiltinObject(
                made, vm.GetStringManager().CreateConstString("flash.filters.DropShadowFilter"), 0, nullptr))
        {
            state.SkipWithError("no DropShadowFilter");
            return;
        }
        const Value self = Value::ConstructObject(made.GetPtr());
        Value arg;
        // Index 2 is color, which is given an unsigned integer; the other four properties get the
        // number 0.5.
        if (which == 2)
            arg.SetUInt32(0x123456);
        else
            arg.SetNumber(0.5);
        double sum = 0;
        // Taken after the machine and the filter exist, so their allocations do not count towards
        // the pairs.
        const int allocs = counter.Heap.Allocs;
        for (auto _ : state)
            for (int i = 0; i < Count; ++i)
            {
                Value result;
                set->Thunk(*set, vm, self, result, 1, &arg);
                get->Thunk(*get, vm, self, result, 0, nullptr);
                // The getter's kind depends on the property, so a result that is not a Number is
                // read as an unsigned integer. Summing the results keeps them in use.
                sum += result.GetKind() == Value::kNumber ? result.AsNumber() : double(result.AsUInt());
            }
        benchmark::DoNotOptimize(sum);
        // An average over all pairs: with 3 iterations, 3,000,000 allocations would give 1.0.
        state.counters["allocs"] =
            double(counter.Heap.Allocs - allocs) / (double(state.iterations()) * Count);
        state.SetItemsProcessed(int64_t(state.iterations()) * Count);
    }
}
// One run for each entry of Names. A sixth property would need a longer range here and in
// BM_PlainFields, and its own case there, because the default branch takes every number above 3.
BENCHMARK(BM_Accessors)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// The same conversions and fields written out.
void BM_PlainFields(benchmark::State& state)
{
    const int which = int(state.range(0));
    Render::FilterParams params(Render::Filter_DropShadow);
    Ptr<Render::DropShadowFilter> f;
    f.Adopt(new Render::DropShadowFilter(params, 0.7853982f, 4.0f));
    double sum = 0;
    // Volatile, so the compiler has to load the inputs on every pass and cannot fold the
    // conversions into constants or move them out of the loop.
    volatile double in = 0.5;
    volatile uint32_t color = 0x123456;
    for (auto _ : state)
        for (int i = 0; i < Count; ++i)
        {
            Render::DropShadowFilter& r = *f;
            // Lets the filter's address escape, so that the stores to its fields cannot be dropped
            // as unobserved.
            benchmark::DoNotOptimize(&r);
            switch (which)
            {
            case 0:
                // The field holds twenty times the property's value: 0.5 is stored as 10, and the
                // read multiplies by 0.05 to get 0.5 back.
                r.Params.BlurX = float(in < 0 ? 0.0 : double(in)) * 20.0f;
                sum += double(r.Params.BlurX * 0.05f);
                break;
            case 1:
            {
                const double t = std::trunc(in * 255.0);
                // The finite test comes before the cast because converting a NaN or an infinity to
                // an integer is undefined. For 0.5, 127.5 is cut to 127, which goes into the top
                // byte, and the read gives 127 / 255, about 0.498.
                const uint32_t a = std::isfinite(t) ? uint32_t(int64_t(t)) & 0xFF : 0;
                r.Params.Colors[0] = Render::Color((r.Params.Colors[0].ToColor32() & 0xFFFFFFu) | a << 24);
                sum += r.Params.Colors[0].GetAlpha() / 255.0;
                break;
            }
            case 2:
                // Replaces the low 24 bits and keeps the alpha byte that is already there.
                r.Params.Colors[0] =
                    Render::Color((color & 0xFFFFFFu) | (r.Params.Colors[0].ToColor32() & 0xFF000000u));
                sum += double(r.Params.Colors[0].ToColor32() & 0xFFFFFFu);
                break;
            case 3:
                // Degrees become radians, so 0.5 is stored as about 0.0087. Both offsets depend on
                // angle and distance together, so a change to either one has to compute both
                // again.
                r.Angle = float(double(float(in)) * 3.141592653589793 / 180.0);
                r.Params.OffsetX = std::cos(r.Angle) * r.Distance;
                r.Params.OffsetY = std::sin(r.Angle) * r.Distance;
                sum += double(r.Angle) * 180.0 / 3.141592653589793;
                break;
            default:
                r.Distance = float(in) * 20.0f;
                r.Params.OffsetX = std::cos(r.Angle) * r.Distance;
                r.Params.OffsetY = std::sin(r.Angle) * r.Distance;
                sum += double(r.Distance * 0.05f);
                break;
            }
        }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * Count);
}
BENCHMARK(BM_PlainFields)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_ConstructNative(benchmark::State& state)
{
    LsTest::Machine machine;
    VM& vm = machine.GetVM();
    // The class is looked up once, outside the loop, so only construction is timed.
    Class* c = vm.GetClassTraitsByName(
        vm.GetStringManager().CreateConstString("flash.filters.DropShadowFilter"), *vm.GetUserAppDomain());
    if (!c)
    {
        state.SkipWithError("no DropShadowFilter");
        return;
    }
    Value args[11];
    for (int i = 0; i < 8; ++i)
        args[i].SetNumber(1.5 + i);
    // Overwrites two of the numbers filled in above, so the arguments are 1.5, 2.5, the color,
    // 4.5, 5.5, 6.5, 7.5, the integer 2, then true, false, true. BM_ConstructPlain uses the same
    // numbers at the same positions of its input array.
    args[2].SetUInt32(0x123456);
    args[7].SetInt(2);
    for (int i = 8; i < 11; ++i)
        args[i].SetBool(i != 9);
    for (auto _ : state)
        for (int i = 0; i < Constructions; ++i)
        {
            // Declared inside the loop, so each pass also pays for destroying the value, as the
            // plain version does for its Ptr.
            Value made;
            c->Construct(made, 11, args, true);
            benchmark::DoNotOptimize(made.GetObject());
        }
    // One test after the loop keeps the check out of the timed work.
    if (vm.IsException()) state.SkipWithError("the constructor raised");
    state.SetItemsProcessed(int64_t(state.iterations()) * Constructions);
}
BENCHMARK(BM_ConstructNative)->Unit(benchmark::kMillisecond);

void BM_ConstructPlain(benchmark::State& state)
{
    volatile double in[8] = {1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5};
    for (auto _ : state)
        for (int i = 0; i < Constructions; ++i)
        {
            Render::FilterParams params(Render::Filter_DropShadow);
            // These are the values the constructor receives; the stores further down replace them
            // with 110 and 130, which are 5.5 and 6.5 times 20.
            params.BlurX = params.BlurY = 80.0f;
            Ptr<Render::DropShadowFilter> f;
            f.Adopt(new Render::DropShadowFilter(params, 0.7853982f, 4.0f));
            Render::DropShadowFilter& r = *f;
            r.Distance = float(in[0]) * 20.0f;
            // The offsets are computed after the distance and again after the angle, as the
            // separate cases of BM_PlainFields do. This first pair still uses the angle given to
            // the constructor.
            r.Params.OffsetX = std::cos(r.Angle) * r.Distance;
            r.Params.OffsetY = std::sin(r.Angle) * r.Distance;
            r.Angle = float(double(float(in[1])) * 3.141592653589793 / 180.0);
            r.Params.OffsetX = std::cos(r.Angle) * r.Distance;
            r.Params.OffsetY = std::sin(r.Angle) * r.Distance;
            r.Params.Colors[0] = Render::Color(0x123456u | (r.Params.Colors[0].ToColor32() & 0xFF000000u));
            // Values above 1 wrap instead of being clamped: 4.5 * 255 is 1147.5, cut to 1147, and
            // its low byte is 123.
            const double t = std::trunc(in[3] * 255.0);
            r.Params.Colors[0] = Render::Color((r.Params.Colors[0].ToColor32() & 0xFFFFFFu) |
                                               (uint32_t(int64_t(t)) & 0xFF) << 24);
            r.Params.BlurX = float(in[4]) * 20.0f;
            r.Params.BlurY = float(in[5]) * 20.0f;
            r.Params.Strength = float(in[6]);
            r.Params.Passes = 2;
            r.Params.Mode |= 0x20 | 0x40;
            benchmark::DoNotOptimize(f.GetPtr());
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * Constructions);
}
BENCHMARK(BM_ConstructPlain)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}
