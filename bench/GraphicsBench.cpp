// The drawing API's figures, each against a baseline measured in the same run:
// - GraphicsLineTo/100000: moveTo, then 100,000 lineTo calls on a Graphics through the script call
//   path; ContextLineTo/100000: the same records written by C++ calls on the drawing context.
//   Ratio = GraphicsLineTo / ContextLineTo (goal <= 4).
// - DrawPath/100000: the same path as one drawPath of prepared vectors. Ratio = DrawPath /
//   ContextLineTo (goal <= 1.5).
// - GradientFill/256: beginGradientFill of 256 stops from arrays; GradientDirect/256: the same
//   gradient record and matrix built directly on the context. Ratio = GradientFill / GradientDirect
//   (goal <= 3).
// bench-libs: fx_as3_test_support fx_as3_classes fx_as3_vm fx_core fx_load fx_as3_test_support render fx
#include "bench/BenchMain.h"
#include "tests/fx/as3/support/Machine.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Vector.h"
#include "fx/as3/classes/flash/display/Graphics.h"
#include "fx/load/DrawingContext.h"
#include "fx/load/ShapeStyles.h"
#include "render/Context.h"
#include "render/Gradient.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

using Value = AS3::Value;

// State the benchmarks share: the script machine, the render context under each drawing, and one
// table of coordinates, so that the two sides of a pair write the same points.
struct Setup
{
    std::unique_ptr<LsTest::Machine> M;
    Render::ContextImpl::Context* Context = nullptr;
    std::vector<double> Points; // x, y pairs in pixels

    // The generator has a fixed seed, so the path is the same from run to run. 200,000 numbers
    // make 100,000 points, point i sitting at 2 * i and 2 * i + 1; a benchmark argument above
    // 100,000 would read past the end.
    Setup() : M(std::make_unique<LsTest::Machine>(AS3::Classes::GetCoreClassTable()))
    {
        Context = new Render::ContextImpl::Context();
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> d(-150, 150);
        Points.resize(200000);
        for (double& p : Points)
            p = d(rng);
    }
    ~Setup()
    {
        // The machine goes first because script objects in it can still hold drawings built on
        // Context. Member destructors run only after this body, so without the explicit reset the
        // machine would outlive the context.
        M.reset();
        delete Context;
    }
    AS3::VM& Vm() { return M->GetVM(); }
};

// Made and dropped by the callbacks in main; the benchmarks dereference it without a check, so
// none may run outside that span.
std::unique_ptr<Setup> gSetup;

// A Graphics over a new context, as a script value.
Value NewGraphics(Ptr<DrawingContext>& drawing)
{
    // The drawing is handed back through the caller's pointer as well as attached to the script
    // object, so that the caller can read its path bytes after the calls.
    drawing.Adopt(new DrawingContext(gSetup->Context, nullptr));
    AS3::SPtr<AS3::instance::Graphics> g = AS3::Classes::MakeGraphics(gSetup->Vm());
    g->Attach(drawing.GetPtr(), nullptr);
    Value v;
    v.SetObject(g.GetPtr());
    return v;
}

Value Num(double d)
{
    Value v;
    v.SetNumber(d);
    return v;
}

void BM_GraphicsLineTo(benchmark::State& state)
{
    AS3::VM& vm = gSetup->Vm();
    // Both names are made once, ahead of the loop, so the figure covers calling by name but not
    // creating the name.
    const AS3::Multiname lineTo = gSetup->M->Name("lineTo"), moveTo = gSetup->M->Name("moveTo");
    const size_t count = size_t(state.range(0));
    const std::vector<double>& p = gSetup->Points;
    for (auto _ : state)
    {
        // Making and freeing the contexts stays outside the timing in every figure.
        state.PauseTiming();
        Ptr<DrawingContext> drawing;
        Value g = NewGraphics(drawing);
        state.ResumeTiming();
        Value result, args[2] = {Num(0), Num(0)};
        (void)vm.ExecuteProperty(moveTo, g, result, 2, args);
        for (size_t i = 0; i < count; ++i)
        {
            // The argument slots are overwritten in place, so a call costs two number stores here
            // and no new array.
            args[0].SetNumber(p[2 * i]);
            args[1].SetNumber(p[2 * i + 1]);
            (void)vm.ExecuteProperty(lineTo, g, result, 2, args);
        }
        state.PauseTiming();
        // Comparing this counter across the path benchmarks shows whether they wrote the same
        // amount of data. It has to be read before the drawing is released below.
        state.counters["bytes"] = double(drawing->GetShape()->GetPathBytes().GetSize());
        // Cleared by hand while the clock is stopped; left to the end of the scope, the release
        // would run after ResumeTiming and be counted.
        g = Value();
        drawing.Clear();
        state.ResumeTiming();
    }
    // The call results are ignored in the loop to keep checks out of the timing; an exception
    // still pending here turns the whole run into an error.
    if (vm.IsException()) state.SkipWithError("lineTo raised");
}

void BM_ContextLineTo(benchmark::State& state)
{
    const size_t count = size_t(state.range(0));
    const std::vector<double>& p = gSetup->Points;
    for (auto _ : state)
    {
        state.PauseTiming();
        Ptr<DrawingContext> drawing;
        drawing.Adopt(new DrawingContext(gSetup->Context, nullptr));
        state.ResumeTiming();
        drawing->FinishPath(false);
        drawing->MoveTo(0, 0);
        // The context is fed 20 units per pixel while the script call takes pixels, so a point at
        // 7.5 px is passed as 150. The scaling is timed too.
        for (size_t i = 0; i < count; ++i)
            drawing->LineTo(float(p[2 * i] * 20.0), float(p[2 * i + 1] * 20.0));
        state.PauseTiming();
        state.counters["bytes"] = double(drawing->GetShape()->GetPathBytes().GetSize());
        drawing.Clear();
        state.ResumeTiming();
    }
}

void BM_DrawPath(benchmark::State& state)
{
    AS3::VM& vm = gSetup->Vm();
    const size_t count = size_t(state.range(0));
    Value commands, data;
    if (!vm.ConstructByTypeInfo(commands, AS3::Classes::VectorIntType, 0, nullptr) ||
        !vm.ConstructByTypeInfo(data, AS3::Classes::VectorDoubleType, 0, nullptr))
        return state.SkipWithError("no vectors");
    auto& cs = AS3::Classes::AsVector<int32_t>(commands)->GetStore();
    // Command 1 moves and command 2 draws a line, each taking one x, y pair. For 100,000 lines
    // that makes 100,001 commands and 200,002 numbers, all stored before the timed loop.
    auto& ds = AS3::Classes::AsVector<double>(data)->GetStore();
    (void)cs.PushBack(1);
    (void)ds.PushBack(0);
    (void)ds.PushBack(0);
    for (size_t i = 0; i < count; ++i)
    {
        (void)cs.PushBack(2);
        (void)ds.PushBack(gSetup->Points[2 * i]);
        (void)ds.PushBack(gSetup->Points[2 * i + 1]);
    }
    const AS3::Multiname drawPath = gSetup->M->Name("drawPath");
    for (auto _ : state)
    {
        state.PauseTiming();
        Ptr<DrawingContext> drawing;
        Value g = NewGraphics(drawing);
        state.ResumeTiming();
        Value result, args[2] = {commands, data};
        (void)vm.ExecuteProperty(drawPath, g, result, 2, args);
        state.PauseTiming();
        state.counters["bytes"] = double(drawing->GetShape()->GetPathBytes().GetSize());
        g = Value();
        drawing.Clear();
        state.ResumeTiming();
    }
    if (vm.IsException()) state.SkipWithError("drawPath raised");
}

// Ratios run from 0 to 255 and just fit the uint8_t used below; more stops would wrap the ratio
// and push the grey value beyond 24 bits.
constexpr unsigned Stops = 256;

void BM_GradientFill(benchmark::State& state)
{
    AS3::VM& vm = gSetup->Vm();
    Value arrays[3];
    for (unsigned a = 0; a < 3; ++a)
    {
        if (!vm.MakeArray(arrays[a])) return state.SkipWithError("no array");
        for (unsigned i = 0; i < Stops; ++i)
        {
            // Array 0 holds colours, 1 alphas and 2 ratios: stop 128 gets 0x808080, 1.0 and 128.
            const double v = a == 0 ? double(i * 0x010101u) : a == 1 ? 1.0 : double(i);
            (void)vm.PushToArray(*AS3::Classes::ObjectOf(arrays[a]), Num(v));
        }
    }
    const AS3::Multiname begin = gSetup->M->Name("beginGradientFill");
    // One drawing serves all iterations, unlike in the path benchmarks; the untimed Clear in the
    // loop keeps fill styles from piling up.
    Ptr<DrawingContext> drawing;
    const Value g = NewGraphics(drawing);
    Value args[4] = {Value::ConstructString(vm.GetStringManager().CreateConstString("linear")), arrays[0],
                     arrays[1], arrays[2]};
    for (auto _ : state)
    {
        Value result;
        (void)vm.ExecuteProperty(begin, g, result, 4, args);
        benchmark::DoNotOptimize(drawing->GetShape()->GetFillStyleCount());
        state.PauseTiming();
        drawing->Clear();
        state.ResumeTiming();
    }
    if (vm.IsException()) state.SkipWithError("beginGradientFill raised");
}

void BM_GradientDirect(benchmark::State& state)
{
    Ptr<DrawingContext> drawing;
    drawing.Adopt(new DrawingContext(gSetup->Context, nullptr));
    for (auto _ : state)
    {
        // The returned pointer is written again after FinishPath, so nothing called in between may
        // move or free the fill.
        Render::ComplexFill* fill = drawing->BeginGradientFill();
        Ptr<Render::GradientData> data;
        data.Adopt(new Render::GradientData(Render::Gradient_Linear, Stops, false));
        for (unsigned i = 0; i < Stops; ++i)
        {
            data->At(i).Ratio = uint8_t(i);
            // The top byte 0xFF matches the alpha of 1.0 in the script arrays; stop 128 becomes
            // 0xFF808080.
            data->At(i).ColorV = Render::Color(0xFF000000u | (i * 0x010101u));
        }
        fill->pGradient = data;
        drawing->FinishPath(true);
        fill->ImageMatrix = GradientFillMatrix(Render::Matrix2x4(0.125f, 0, 0, 0.125f, 0, 0), 0x10);
        drawing->StartFill();
        benchmark::DoNotOptimize(drawing->GetShape()->GetFillStyleCount());
        state.PauseTiming();
        drawing->Clear();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_GraphicsLineTo)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ContextLineTo)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawPath)->Arg(100000)->Unit(benchmark::kMicrosecond);
// The argument only labels the two gradient figures: their functions read Stops, not state.range,
// so changing it here alone would not change the work.
BENCHMARK(BM_GradientFill)->Arg(Stops)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GradientDirect)->Arg(Stops)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(
        argc, argv,
        []
        {
            // Built inside the callback rather than as a static, and reset in the teardown one,
            // because static destruction would free it only after RunWithKernel had returned.
            gSetup = std::make_unique<Setup>();
            return true;
        },
        [] { gSetup.reset(); });
}
