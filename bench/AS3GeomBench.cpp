// The geometry classes' native bodies against the same arithmetic on plain structs, same run:
// 1,000,000 each of Matrix.concat, Matrix.transformPoint and Point.add through VM::CallThunk, against
// structs whose transformPoint and add allocate their result as the natives do (goal: within 5x).
// The natives' allocations are counted as results made.
// bench-libs: fx_as3_test_support fx_as3_classes fx_as3_vm fx_load fx_as3_test_support fx
#include "Machine.h"
#include "bench/BenchMain.h"

#include "fx/as3/classes/flash/geom/GeomClasses.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/VM.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
namespace Classes = Lodestone::Fx::AS3::Classes;

namespace
{

constexpr int Count = 1000000;

const ThunkInfo* Member(const ClassInfo& info, const char* name)
{
    for (unsigned i = 0; i < info.Type->InstanceMethodCount; ++i)
        if (std::strcmp(info.InstanceMethods[i].Name, name) == 0) return &info.InstanceMethods[i];
    return nullptr;
}

Value Make(VM& vm, const char* name, std::initializer_list<double> args)
{
    Value v;
    v.SetObject(Classes::Geom::Make(vm, name, args).GetPtr());
    return v;
}

enum Op
{
    Op_Concat,
    Op_TransformPoint,
    Op_Add
};

void BM_Native(benchmark::State& state)
{
    LsTest::Machine machine;
    VM& vm = machine.GetVM();
    const Op op = Op(state.range(0));
    Value m = Make(vm, "flash.geom.Matrix", {1.0000001, 0.0000001, -0.0000001, 0.9999999, 0.5, -0.5});
    Value self = op == Op_Add ? Make(vm, "flash.geom.Point", {1, 2})
                              : Make(vm, "flash.geom.Matrix", {1, 0, 0, 1, 0, 0});
    Value arg = op == Op_Concat ? m : Make(vm, "flash.geom.Point", {3, 4});
    const ThunkInfo* thunk = op == Op_Concat           ? Member(Classes::MatrixInfo, "concat")
                             : op == Op_TransformPoint ? Member(Classes::MatrixInfo, "transformPoint")
                                                       : Member(Classes::PointInfo, "add");
    int64_t made = 0;
    for (auto _ : state)
        for (int i = 0; i < Count; ++i)
        {
            Value result;
            vm.CallThunk(*thunk, self, result, 1, &arg);
            made += result.IsObject() && result.GetObject();
        }
    if (vm.IsException()) state.SkipWithError("a member raised");
    state.counters["results"] = double(made) / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()) * Count);
}
BENCHMARK(BM_Native)->Arg(Op_Concat)->Arg(Op_TransformPoint)->Arg(Op_Add)->Unit(benchmark::kMillisecond);

struct PlainMatrix
{
    double a, b, c, d, tx, ty;
};
struct PlainPoint
{
    double x, y;
};

void BM_Plain(benchmark::State& state)
{
    const Op op = Op(state.range(0));
    PlainMatrix t{1, 0, 0, 1, 0, 0};
    const PlainMatrix m{1.0000001, 0.0000001, -0.0000001, 0.9999999, 0.5, -0.5};
    const PlainPoint p{1, 2}, q{3, 4};
    double sum = 0;
    for (auto _ : state)
        for (int i = 0; i < Count; ++i)
        {
            benchmark::DoNotOptimize(&t);
            if (op == Op_Concat)
            {
                const double a = t.a, b = t.b, c = t.c, d = t.d, tx = t.tx, ty = t.ty;
                t.a = m.c * b + m.a * a, t.b = m.d * b + a * m.b;
                t.c = m.c * d + m.a * c, t.d = m.d * d + c * m.b;
                t.tx = (m.c * ty + m.a * tx) + m.tx, t.ty = (m.d * ty + tx * m.b) + m.ty;
            }
            else if (op == Op_TransformPoint)
            {
                auto r = std::make_unique<PlainPoint>(
                    PlainPoint{(q.y * t.c + q.x * t.a) + t.tx, (q.y * t.d + q.x * t.b) + t.ty});
                benchmark::DoNotOptimize(r.get());
                sum += r->x;
            }
            else
            {
                auto r = std::make_unique<PlainPoint>(PlainPoint{p.x + q.x, p.y + q.y});
                benchmark::DoNotOptimize(r.get());
                sum += r->y;
            }
        }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * Count);
}
BENCHMARK(BM_Plain)->Arg(Op_Concat)->Arg(Op_TransformPoint)->Arg(Op_Add)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}
