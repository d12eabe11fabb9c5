// lineTo from script against the drawing context, on a real movie's root clip:
// - NativeLineTo: 100,000 calls of the MovieClip lineTo routine, each with its two Number arguments
//   written into the environment's stack first (what the calling sequence leaves there).
// - DirectLineTo: 100,000 DrawingContext::LineTo calls with the same points converted to twips.
// Each pass starts at the origin of an emptied context; warm passes before either side is timed
// fault the path storage in, so neither pays the first pages. Ratio = NativeLineTo / DirectLineTo (goal
// <= 2).
// bench-libs: fx_as2 fx_core_testsupport fx_load_testsupport fx_core fx_load fx render GTest::gtest
#include "bench/BenchMain.h"

#include "fx/as2/CallRecord.h"
#include "fx/as2/MovieClipDrawing.h"
#include "fx/load/DrawingContext.h"
#include "tests/fx/as2/support/MovieRig.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace LsTest::AS2;

namespace
{

using Lodestone::Fx::AS2::Value;
using LsTest::BuildMovie;
using LsTest::MovieLayout;
using LsTest::SwfWriter;

constexpr int Calls = 100000;
constexpr int PointCount = 1024;

struct Drawing
{
    Drawing()
    {
        SwfWriter tags;
        tags.ShowFrame().End();
        MovieLayout layout;
        layout.Version = 8;
        layout.FrameCount = 1;
        if (!Rig.Start(BuildMovie(layout, tags.Data))) return;
        Clip = Rig.Level0();
        Env = Rig.Root->Binding(Clip)->Env.get();
        Context = Clip->GetDrawingContext();
        for (int i = 0; i < PointCount; ++i)
        {
            X[i] = (i * 37) % 500 + 0.25;
            Y[i] = (i * 53) % 400 + 0.5;
        }
        // Warm passes: the path storage's pages are faulted in before either side is timed.
        for (int pass = 0; pass < 20; ++pass)
            DirectPass();
    }

    void DirectPass()
    {
        Context->Clear();
        Context->MoveTo(0, 0);
        for (int i = 0; i < Calls; ++i)
            Context->LineTo(float(X[i % PointCount]) * 20.0f, float(Y[i % PointCount]) * 20.0f);
    }

    MovieRig Rig;
    DisplayObject* Clip = nullptr;
    ScriptEnvironment* Env = nullptr;
    DrawingContext* Context = nullptr;
    double X[PointCount], Y[PointCount];
};

std::unique_ptr<Drawing> TheDrawing;

void NativeLineTo(benchmark::State& state)
{
    Drawing& d = *TheDrawing;
    if (!d.Context) return state.SkipWithError("no drawing context");
    d.Env->Push(Value(0.0));
    d.Env->Push(Value(0.0));
    const int top = d.Env->GetStack().GetTopIndex();
    Value* x = d.Env->GetStack().At(top);
    Value* y = d.Env->GetStack().At(top - 1);
    Value result;
    for (auto _ : state)
    {
        d.Context->Clear();
        d.Context->MoveTo(0, 0);
        for (int i = 0; i < Calls; ++i)
        {
            x->SetNumber(d.X[i % PointCount]);
            y->SetNumber(d.Y[i % PointCount]);
            CallRecord call(&result, nullptr, nullptr, d.Env, 2, top);
            MovieClipLineTo(call);
        }
        benchmark::DoNotOptimize(d.Context->GetShape()->GetPathBytes().GetSize());
    }
    d.Env->Drop(2);
    state.SetItemsProcessed(state.iterations() * Calls);
}
BENCHMARK(NativeLineTo)->Unit(benchmark::kMillisecond);

void DirectLineTo(benchmark::State& state)
{
    Drawing& d = *TheDrawing;
    if (!d.Context) return state.SkipWithError("no drawing context");
    for (auto _ : state)
    {
        d.DirectPass();
        benchmark::DoNotOptimize(d.Context->GetShape()->GetPathBytes().GetSize());
    }
    state.SetItemsProcessed(state.iterations() * Calls);
}
BENCHMARK(DirectLineTo)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(
        argc, argv,
        []
        {
            TheDrawing = std::make_unique<Drawing>();
            return TheDrawing->Context != nullptr;
        },
        [] { TheDrawing.reset(); });
}
