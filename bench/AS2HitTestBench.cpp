// The older engine's MovieClip.hitTest in its point form against the movie core's own point test,
// over the same 1,000 stage points (half inside a drawn 100 x 50 px rectangle) repeated 1,000 times
// per iteration (10^6 tests), on a clip moved to (10, 20) px:
// - HitTestMethod/<shape>: the native routine through a call record, three number arguments pushed
//   and dropped around each call, shape flag off (0) or on (1);
// - PointTestLocal/<shape>: Sprite::PointTestLocal on the local points the method works out.
// Ratio = HitTestMethod / PointTestLocal for the same shape flag (goal <= 1.5).
// bench-libs: fx_as2 fx_core_testsupport fx_load_testsupport fx_core fx_load fx
#include "bench/BenchMain.h"

#include "fx/as2/CallRecord.h"
#include "fx/as2/MovieClipObject.h"
#include "fx/load/DrawingContext.h"
#include "tests/fx/as2/support/MovieRig.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace LsTest::AS2;

namespace
{

using Value = Lodestone::Fx::AS2::Value;

constexpr int Points = 1000, Rounds = 1000;

struct World
{
    World()
    {
        if (!Rig.Start(RigMovie(8))) return;
        auto* root = static_cast<DisplayObjContainer*>(Rig.Level0());
        for (uint32_t i = 0; i < root->GetNumChildren(); ++i)
            if (DisplayObject* d = root->GetDisplayObject(i);
                d && std::strcmp(d->GetName().ToCStr(), "a") == 0)
                Clip = static_cast<Sprite*>(d);
        if (!Clip) return;
        Clip->SetX(10);
        Clip->SetY(20);
        DrawingContext* dc = Clip->GetDrawingContext();
        dc->BeginSolidFill(0xFFFF0000);
        dc->MoveTo(0, 0);
        dc->LineTo(2000, 0);
        dc->LineTo(2000, 1000);
        dc->LineTo(0, 1000);
        dc->LineTo(0, 0);
        dc->EndFill();
        Env = Rig.Root->Binding(Clip)->Env.get();
        for (const FunctionTableEntry* e = MovieClipMethods; e->Name; ++e)
            if (std::strcmp(e->Name, "hitTest") == 0) HitTest = e->Routine;
        // A grid over twice the rectangle's stage area: about a quarter inside.
        Render::Matrix2x4 world;
        Clip->GetWorldMatrix(&world);
        for (int i = 0; i < Points; ++i)
        {
            const double x = (i % 40) * 5.0, y = (i / 40) * 4.0;
            Stage.push_back({x, y});
            Local.push_back(world.TransformByInverse({PixelsToTwips(x), PixelsToTwips(y)}));
        }
    }
    MovieRig Rig;
    Sprite* Clip = nullptr;
    ScriptEnvironment* Env = nullptr;
    NativeRoutine HitTest = nullptr;
    std::vector<std::pair<double, double>> Stage;
    std::vector<Render::PointF> Local;
};

World* TheWorld = nullptr;

void BM_HitTestMethod(benchmark::State& state)
{
    World& w = *TheWorld;
    ScriptEnvironment* env = w.Env;
    const Value shape(state.range(0) != 0);
    int hits = 0;
    for (auto _ : state)
        for (int round = 0; round < Rounds; ++round)
            for (const auto& [x, y] : w.Stage)
            {
                env->Push(shape);
                env->Push(Value(y));
                env->Push(Value(x));
                Value result;
                CallRecord call(&result, nullptr, nullptr, env, 3, env->GetStack().GetTopIndex());
                w.HitTest(call);
                env->Drop(3);
                hits += result.GetBoolean();
            }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(int64_t(state.iterations()) * Rounds * Points);
}
BENCHMARK(BM_HitTestMethod)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PointTestLocal(benchmark::State& state)
{
    World& w = *TheWorld;
    const uint8_t mode = uint8_t(state.range(0));
    int hits = 0;
    for (auto _ : state)
        for (int round = 0; round < Rounds; ++round)
            for (const Render::PointF& p : w.Local)
                hits += w.Clip->PointTestLocal(p, mode);
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(int64_t(state.iterations()) * Rounds * Points);
}
BENCHMARK(BM_PointTestLocal)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithWorld(argc, argv, TheWorld, [](World& w) { return w.HitTest != nullptr; });
}
