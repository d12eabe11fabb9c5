// The display-object bindings' figures, each against a baseline measured in the same run:
// - Advance/10000/1: one movie advance of 10,000 playing bound sprites of 8 frames (each moving its
//   child shape every frame) whose script objects exist and listen for nothing; Advance/10000/0: the
//   same sprites without script objects (the bindings make none without a machine). Ratio =
//   Advance/10000/1 / Advance/10000/0 (goal <= 1.25).
// - ObjectsUnderPoint/1000: the point search behind getObjectsUnderPoint over a level of 1,000
//   placed squares of which only the bottom one lies under the point; CoreHitTest/1000: the movie
//   core's hit test of the same point (shape test, kind 1). Ratio = ObjectsUnderPoint / CoreHitTest
//   (goal <= 2).
// bench-libs: fx_as3 fx_core_testsupport fx_load_testsupport fx_as3_test_support fx_as3_classes fx_as3_vm fx_core fx_load fx render GTest::gtest
#include "Machine.h"
#include "bench/BenchMain.h"
#include "tests/fx/as3/bindings/BindingScene.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

constexpr int32_t Size = 400;               // twips
constexpr float PointX = 200, PointY = 200; // twips, inside the bottom square only

LsTest::MatrixLayout At(int32_t x, int32_t y)
{
    LsTest::MatrixLayout m;
    m.TranslateX = x, m.TranslateY = y;
    return m;
}

// The bottom square at the origin, the others on a grid to its right and below.
std::vector<uint8_t> Squares(int count)
{
    using R = LsTest::ShapeRecordLayout;
    LsTest::ShapeLayout s;
    s.Bounds[1] = s.Bounds[3] = Size;
    s.Fills = {LsTest::Solid(0xFF336699)};
    s.Records = {R::Style(std::pair{0, 0}, std::nullopt, 1u), R::LineTo(Size, 0), R::LineTo(0, Size),
                 R::LineTo(-Size, 0), R::LineTo(0, -Size)};
    LsTest::SwfWriter tags;
    tags.FileAttributes(0x08);
    LsTest::DefineShape(tags, 2, 1, s);
    tags.PlaceObject2(1, 1, At(0, 0));
    for (int i = 1; i < count; ++i)
        tags.PlaceObject2(1, uint16_t(i + 1), At(1000 + (i % 40) * 500, 1000 + (i / 40) * 500));
    tags.ShowFrame().End();
    LsTest::MovieLayout spec;
    spec.XMax = 22000 * 20, spec.YMax = 14000 * 20;
    return LsTest::BuildMovie(spec, tags.Data);
}

void BM_Advance(benchmark::State& state)
{
    const bool scripted = state.range(1) != 0;
    std::unique_ptr<LsTest::Machine> machine = scripted ? std::make_unique<LsTest::Machine>() : nullptr;
    {
        BindingTest::BindingScene scene(machine ? &machine->GetVM() : nullptr);
        if (!scene.Start(FakeCore::MovingSprites(uint32_t(state.range(0)), 0, 8)))
            return state.SkipWithError("the movie did not start");
        scene.Step();
        scene.Step();
        for (auto _ : state)
            scene.Step();
    }
}
BENCHMARK(BM_Advance)->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMillisecond);

std::unique_ptr<BindingTest::BindingScene> SquareScene(int count)
{
    auto scene = std::make_unique<BindingTest::BindingScene>(nullptr);
    if (!scene->Start(Squares(count))) return nullptr;
    scene->Step();
    Viewport v;
    v.BufferWidth = v.Width = 22000 * 20, v.BufferHeight = v.Height = 14000 * 20;
    scene->Movie->SetViewport(v);
    return scene;
}

void BM_ObjectsUnderPoint(benchmark::State& state)
{
    std::unique_ptr<BindingTest::BindingScene> scene = SquareScene(int(state.range(0)));
    if (!scene) return state.SkipWithError("the movie did not start");
    auto* binding = scene->Root->GetSpriteBinding();
    AS3::DisplayObjectList list;
    if (!binding->GetObjectsUnderPoint(&list, {PointX, PointY}) || list.GetSize() != 1)
        return state.SkipWithError("not exactly one object under the point");
    for (auto _ : state)
    {
        list.Clear();
        benchmark::DoNotOptimize(binding->GetObjectsUnderPoint(&list, {PointX, PointY}));
    }
}
BENCHMARK(BM_ObjectsUnderPoint)->Arg(1000);

void BM_CoreHitTest(benchmark::State& state)
{
    std::unique_ptr<BindingTest::BindingScene> scene = SquareScene(int(state.range(0)));
    if (!scene || !scene->Movie->HitTest(PointX, PointY, 1)) return state.SkipWithError("no hit");
    for (auto _ : state)
        benchmark::DoNotOptimize(scene->Movie->HitTest(PointX, PointY, 1));
}
BENCHMARK(BM_CoreHitTest)->Arg(1000);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
