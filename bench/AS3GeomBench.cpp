// The geometry classes' native bodies against the same arithmetic on plain structs, same run:
// 1,000,000 each of Matrix.concat, Matrix.transformPoint and Point.add through VM::CallThunk, against
// structs whose transformPoint and add allocate their result as the natives do (goal: within 5x).
// The natives' allocations are counted as results made. Also 1,000,000 each of Matrix3D.append and
// Matrix3D.invert through VM::CallThunk against the same formulas on a plain double[16] (goal: within
// 3x), and Matrix3D.interpolate (one result each) for its figure.
// bench-libs: fx_as3_test_support fx_as3_classes fx_as3_vm fx_load fx_as3_test_support fx
#include "Machine.h"
#include "bench/BenchMain.h"

#include "fx/as3/classes/flash/geom/GeomClasses.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/VM.h"
#include "render/Matrix2x4.h"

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

// Gives null for a name the class lacks; the benchmarks dereference the result, so the names must
// match the table exactly.
const ThunkInfo* Member(const ClassInfo& info, const char* name)
{
    for (unsigned i = 0; i < info.Type->InstanceMethodCount; ++i)
        if (std::strcmp(info.InstanceMethods[i].Name, name) == 0) return &info.InstanceMethods[i];
    return nullptr;
}

Value Make(VM& vm, const char* name, std::initializer_list<double> args)
{
    Value v;
    // The pointer comes from a temporary that goes away at the end of this statement, so v must
    // hold its own reference by then.
    v.SetObject(Classes::Geom::Make(vm, name, args).GetPtr());
    return v;
}

// The values travel as benchmark arguments and are cast back from state.range, so the native and
// plain runs of one operation carry the same number.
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
    // Receiver and argument follow the operation: concat joins m to an identity matrix,
    // transformPoint maps (3, 4) through an identity matrix, and add sums (1, 2) and (3, 4).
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
            // Adds 1 when the call leaves a non-null object in result and 0 otherwise, so an
            // operation that returns nothing counts no results.
            made += result.IsObject() && result.GetObject();
        }
    if (vm.IsException()) state.SkipWithError("a member raised");
    // Divided by the iterations, this is the number per pass of 1,000,000 calls: one result per
    // call shows as 1,000,000.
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
    // Close enough to identity that a long chain of concats stays finite. Each one adds roughly
    // 0.0000001 to a, so after the first 1,000,000 it is near 1.1.
    const PlainMatrix m{1.0000001, 0.0000001, -0.0000001, 0.9999999, 0.5, -0.5};
    const PlainPoint p{1, 2}, q{3, 4};
    double sum = 0;
    for (auto _ : state)
        for (int i = 0; i < Count; ++i)
        {
            // Makes the compiler assume that t may have been read or changed. With fixed inputs it
            // could otherwise work the result out once and empty the loop.
            benchmark::DoNotOptimize(&t);
            if (op == Op_Concat)
            {
                // The old fields are copied first because t is overwritten in place: the new b
                // needs the old a, which the first assignment has already replaced.
                const double a = t.a, b = t.b, c = t.c, d = t.d, tx = t.tx, ty = t.ty;
                t.a = m.c * b + m.a * a, t.b = m.d * b + a * m.b;
                t.c = m.c * d + m.a * c, t.d = m.d * d + c * m.b;
                t.tx = (m.c * ty + m.a * tx) + m.tx, t.ty = (m.d * ty + tx * m.b) + m.ty;
            }
            else if (op == Op_TransformPoint)
            {
                // The result goes on the heap to match the natives and is freed at the end of the
                // block. While t is identity this yields (3, 4).
                auto r = std::make_unique<PlainPoint>(
                    PlainPoint{(q.y * t.c + q.x * t.a) + t.tx, (q.y * t.d + q.x * t.b) + t.ty});
                // Exposing the pointer keeps the compiler from removing the allocation.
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

enum Op3D
{
    Op_Append,
    Op_Invert,
    Op_Interpolate
};

void BM_Native3D(benchmark::State& state)
{
    LsTest::Machine machine;
    VM& vm = machine.GetVM();
    const Op3D op = Op3D(state.range(0));
    // A pure translation, with 5, 6 and 7 in the last column. Its inverse is the translation back,
    // so repeated inversion swaps between the two and doesn't drift.
    Value self = Make(vm, "flash.geom.Matrix3D", {1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1});
    Value other =
        Make(vm, "flash.geom.Matrix3D",
             {0.9999999, -0.0000001, 0, 0.5, 0.0000001, 0.9999999, 0, -0.5, 0, 0, 1, 0, 0, 0, 0, 1});
    const char* name = op == Op_Append ? "append" : op == Op_Invert ? "invert" : "interpolate";
    const ThunkInfo* thunk = Member(Classes::Matrix3DInfo, name);
    // The array is filled for the longest call, interpolate, and argc says how much of it a call
    // sees: one value for append, none for invert, three for interpolate.
    Value args[3] = {other, other, Value()};
    args[2].SetNumber(0.5);
    const unsigned argc = op == Op_Append ? 1 : op == Op_Invert ? 0 : 3;
    // Interpolation runs from self to other, halfway by the 0.5 in the last slot.
    if (op == Op_Interpolate) args[0] = self;
    for (auto _ : state)
        for (int i = 0; i < Count; ++i)
        {
            Value result;
            vm.CallThunk(*thunk, self, result, argc, args);
        }
    if (vm.IsException()) state.SkipWithError("a member raised");
    state.SetItemsProcessed(int64_t(state.iterations()) * Count);
}
BENCHMARK(BM_Native3D)->Arg(Op_Append)->Arg(Op_Invert)->Arg(Op_Interpolate)->Unit(benchmark::kMillisecond);

// Registered for append and invert alone; any operation other than append takes the inversion
// branch.
void BM_Plain3D(benchmark::State& state)
{
    const Op3D op = Op3D(state.range(0));
    double m[16] = {1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1};
    const double o[16] = {0.9999999, -0.0000001, 0, 0.5, 0.0000001, 0.9999999, 0, -0.5,
                          0,         0,          1, 0,   0,         0,         0, 1};
    for (auto _ : state)
        for (int i = 0; i < Count; ++i)
        {
            benchmark::DoNotOptimize(m);
            if (op == Op_Append)
            {
                // The product needs its own array, since each element reads a whole column of m
                // and writing in place would spoil later ones. This is o times m: the first r[3]
                // is 0.9999999 * 5 - 0.0000001 * 6 + 0.5 = 5.4999989.
                double r[16];
                for (int a = 0; a < 4; ++a)
                    for (int b = 0; b < 4; ++b)
                        r[4 * a + b] = o[4 * a] * m[b] + o[4 * a + 1] * m[4 + b] + o[4 * a + 2] * m[8 + b] +
                                       o[4 * a + 3] * m[12 + b];
                std::memcpy(m, r, sizeof(r));
            }
            else
            {
                // Invert takes 4 by 4 arrays, so m is copied in and out. Both shapes are 16
                // doubles in row order, so a byte copy keeps each element in place.
                double a[4][4], r[4][4];
                std::memcpy(a, m, sizeof(a));
                (void)Render::Matrix4x4::Invert(a, r);
                std::memcpy(m, r, sizeof(r));
            }
        }
    benchmark::DoNotOptimize(m);
    state.SetItemsProcessed(int64_t(state.iterations()) * Count);
}
BENCHMARK(BM_Plain3D)->Arg(Op_Append)->Arg(Op_Invert)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}
