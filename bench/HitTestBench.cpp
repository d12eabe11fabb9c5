// Window hit tests over a level of 1,000 placed squares of which only the bottom one lies under the
// point:
// - HitTest/1000: the movie's shape test (kind 1) of that point.
// - HitTestAfterMove/1000: the same after one square moved, as after every frame that moves one.
// - BoxScan/1000: a brute-force scan of the same squares' 1,000 world bounding boxes, computed
//   beforehand. Ratio = HitTest / BoxScan (goal <= 10).
// - BoundsScan/1000: the same scan asking each square for its world bounds as it goes, the work one
//   bounds pass over the level does. Ratio = HitTest / BoundsScan (reported).
// - TopMostEntity/1000: the topmost-entity search at the same point (the test engine's container
//   binding answers for the children).
// bench-libs: fx_core_testsupport fx_load_testsupport fx_core fx_load fx render GTest::gtest
#include "bench/BenchMain.h"
#include "bench/SquareLevel.h"
#include "tests/fx/core/support/HitTestSupport.h"
#include "tests/fx/load/SwfShapeWriter.h"
#include "tests/fx/load/SwfWriter.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

using LsBench::PointX;
using LsBench::PointY;

std::unique_ptr<FakeCore::PlayedMovie> Played(int count)
{
    auto played = std::make_unique<FakeCore::PlayedMovie>();
    played->Support->Factory = FakeCore::CreateHitCharacter;
    if (!played->Start(LsBench::SquareLevel(count))) return nullptr;
    played->Step(false);
    // Window pixels are twips.
    Viewport v;
    v.BufferWidth = v.Width = 22000 * 20, v.BufferHeight = v.Height = 14000 * 20;
    played->Movie->SetViewport(v);
    return played;
}

void HitTest(benchmark::State& state)
{
    auto played = Played(int(state.range(0)));
    if (!played || !played->Movie->HitTest(PointX, PointY, 1)) return state.SkipWithError("no hit");
    for (auto _ : state)
        benchmark::DoNotOptimize(played->Movie->HitTest(PointX, PointY, 1));
}
BENCHMARK(HitTest)->Arg(1000);

// Each test after one square moved: the kept bounds are recomputed once.
void HitTestAfterMove(benchmark::State& state)
{
    auto played = Played(int(state.range(0)));
    if (!played || !played->Movie->HitTest(PointX, PointY, 1)) return state.SkipWithError("no hit");
    DisplayObject* moved = played->Root->GetDisplayList().GetDisplayObject(1);
    float x = 1000;
    for (auto _ : state)
    {
        x = x == 1000 ? 1001 : 1000;
        moved->SetMatrix(Render::Matrix2x4::Translation(x, 1000));
        benchmark::DoNotOptimize(played->Movie->HitTest(PointX, PointY, 1));
    }
}
BENCHMARK(HitTestAfterMove)->Arg(1000);

void BoxScan(benchmark::State& state)
{
    auto played = Played(int(state.range(0)));
    if (!played) return state.SkipWithError("the movie did not start");
    const DisplayList& list = played->Root->GetDisplayList();
    std::vector<Render::RectF> boxes;
    for (uint32_t i = 0; i < list.GetCount(); ++i)
    {
        const DisplayObject* o = list.GetDisplayObject(i);
        Render::Matrix2x4 world;
        o->GetWorldMatrix(&world);
        boxes.push_back(o->GetBounds(world));
    }
    if (boxes.size() != size_t(state.range(0))) return state.SkipWithError("shapes missing");
    for (auto _ : state)
    {
        // Front to back, as the hit test goes.
        bool hit = false;
        for (size_t i = boxes.size(); i-- > 0;)
        {
            const Render::RectF& b = boxes[i];
            benchmark::DoNotOptimize(b);
            if (PointX >= b.x1 && PointX <= b.x2 && PointY >= b.y1 && PointY <= b.y2)
            {
                hit = true;
                break;
            }
        }
        benchmark::DoNotOptimize(hit);
    }
}
BENCHMARK(BoxScan)->Arg(1000);

void BoundsScan(benchmark::State& state)
{
    auto played = Played(int(state.range(0)));
    if (!played) return state.SkipWithError("the movie did not start");
    const DisplayList& list = played->Root->GetDisplayList();
    for (auto _ : state)
    {
        bool hit = false;
        for (uint32_t i = list.GetCount(); i-- > 0;)
        {
            const DisplayObject* o = list.GetDisplayObject(i);
            Render::Matrix2x4 world;
            o->GetWorldMatrix(&world);
            const Render::RectF b = o->GetBounds(world);
            if (PointX >= b.x1 && PointX <= b.x2 && PointY >= b.y1 && PointY <= b.y2)
            {
                hit = true;
                break;
            }
        }
        benchmark::DoNotOptimize(hit);
    }
}
BENCHMARK(BoundsScan)->Arg(1000);

void TopMostEntity(benchmark::State& state)
{
    auto played = Played(int(state.range(0)));
    if (!played) return state.SkipWithError("the movie did not start");
    for (auto _ : state)
        benchmark::DoNotOptimize(played->Movie->GetTopMostEntity({PointX, PointY}, 0, true));
}
BENCHMARK(TopMostEntity)->Arg(1000);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
