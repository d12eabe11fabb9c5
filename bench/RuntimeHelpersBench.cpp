// Small runtime routines on the script engine's main road, each against a baseline measured in the
// same run:
// - RotationAngles / PlainDoubleRotationAngles: Matrix3x4::ExtractRotationAngles over 10,000,000
//   matrices against the same steps written plainly in double precision (goal at most 1.0);
// - ScratchReserveWithinPage: 1,000,000 ScratchBuffer::Reserve calls whose sizes stay within the
//   buffer's page; heap_calls counts every heap operation made during the calls (goal 0);
// - TopmostEntity / BareWeakToStrongAddRef: 1,000,000 MouseState::GetTopmostEntity calls against
//   converting the mouse state's weak reference by hand and adding one count (goal at most 1.2). Both
//   give the count back afterwards. TopmostRatioInterleaved measures the same ratio with both ways
//   alternating on one scene: the two loops are a few cycles each, and load changes on a shared
//   machine otherwise swing separate runs by more than the goal.
// Compare the pairs as ratios from one run.
// bench-libs: fx_core fx render GTest::gtest
#include "bench/BenchMain.h"
#include "fx/ScratchBuffer.h"
#include "fx/core/InteractiveObject.h"
#include "fx/core/MovieImpl.h"
#include "render/Matrix2x4.h"
#include "tests/fx/core/support/FakeScriptRoot.h"
#include "tests/kernel/CountingHeap.h"
#include "tests/render/support/RotationMatrix.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using Render::Matrix3x4;

namespace
{

constexpr int MatrixCount = 10000000;
constexpr int DistinctMatrices = 4096; // cycled through, so the inputs stay in cache
constexpr int ReserveCalls = 1000000;
constexpr int Lookups = 1000000;

// Rotations of every kind with column scales, a few near the vertical.
const std::vector<Matrix3x4>& Matrices()
{
    static const std::vector<Matrix3x4> matrices = []
    {
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> angle(-3.1, 3.1), tilt(-1.57, 1.57), scale(0.1, 10.0);
        std::vector<Matrix3x4> out(DistinctMatrices);
        for (Matrix3x4& m : out)
        {
            const double x = angle(rng), y = angle(rng), z = tilt(rng);
            m = LsTest::RotationMatrix(x, y, z, {scale(rng), scale(rng), scale(rng)});
        }
        return out;
    }();
    return matrices;
}

// The same steps in double precision; out of line like the routine it is measured against.
[[gnu::noinline]] void PlainDoubleAngles(const Matrix3x4& m, float* x, float* y, float* z)
{
    double r[3];
    for (int c = 0; c < 3; ++c)
    {
        const double a = m.M[0][c], b = m.M[1][c], d = m.M[2][c];
        const double length = std::sqrt(a * a + b * b + d * d);
        r[c] = length != 0.0 ? 1.0 / length : 0.0;
    }
    const double u00 = m.M[0][0] * r[0], u10 = m.M[1][0] * r[0], u20 = m.M[2][0] * r[0];
    const double u11 = m.M[1][1] * r[1];
    const double u02 = m.M[0][2] * r[2], u12 = m.M[1][2] * r[2], u22 = m.M[2][2] * r[2];
    if (u10 > 0.998 || u10 < -0.998)
    {
        *y = float(std::atan2(u02, u22));
        *z = float(u10 > 0 ? M_PI / 2 : -M_PI / 2);
        *x = 0.0f;
    }
    else
    {
        *y = float(std::atan2(-u20, u00));
        *x = float(std::atan2(-u12, u11));
        *z = float(std::asin(u10));
    }
}

template <class Extract>
void RunAngles(benchmark::State& state, Extract extract)
{
    const std::vector<Matrix3x4>& matrices = Matrices();
    for (auto _ : state)
    {
        float sum = 0;
        for (int i = 0; i < MatrixCount; ++i)
        {
            float x, y, z;
            extract(matrices[size_t(i) & (DistinctMatrices - 1)], &x, &y, &z);
            sum += x + y + z;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * MatrixCount);
}

void BM_RotationAngles(benchmark::State& state)
{
    RunAngles(state,
              [](const Matrix3x4& m, float* x, float* y, float* z) { m.ExtractRotationAngles(x, y, z); });
}
BENCHMARK(BM_RotationAngles)->Unit(benchmark::kMillisecond);

void BM_PlainDoubleRotationAngles(benchmark::State& state)
{
    RunAngles(state, PlainDoubleAngles);
}
BENCHMARK(BM_PlainDoubleRotationAngles)->Unit(benchmark::kMillisecond);

void BM_ScratchReserveWithinPage(benchmark::State& state)
{
    ScratchBuffer buffer;
    if (!buffer.Reserve(ScratchBuffer::PageSize))
    {
        state.SkipWithError("no first page");
        return;
    }
    int64_t heapCalls = 0;
    for (auto _ : state)
    {
        LsTest::GlobalHeapCounter counter;
        for (uint32_t i = 0; i < ReserveCalls; ++i)
            benchmark::DoNotOptimize(buffer.Reserve(i & (ScratchBuffer::PageSize - 1)));
        heapCalls += counter.Heap.Allocs + counter.Heap.Reallocs + counter.Heap.Frees;
    }
    state.counters["heap_calls"] = double(heapCalls);
    state.SetItemsProcessed(int64_t(state.iterations()) * ReserveCalls);
}
BENCHMARK(BM_ScratchReserveWithinPage);

// A movie with an object under mouse 0.
class TopmostScene
{
public:
    class Target final : public InteractiveObject
    {
    public:
        explicit Target(AS3::ScriptRoot* root) : InteractiveObject(nullptr, root, nullptr, 1) {}
        Render::TreeNode* CreateRenderNode(Render::ContextImpl::Context& context) const override
        {
            return context.CreateTreeContainer();
        }
        CharacterDef* GetCharacterDef() const override { return nullptr; }
    };

    TopmostScene()
    {
        Context.Adopt(FakeCore::FakeMemoryContext::Create("Topmost bench"));
        if (Context) Movie = static_cast<MovieImpl*>(Support.CreateMovie(Context.GetPtr()));
        if (!Movie) return;
        Object.Adopt(new (Movie->GetHeap()) Target(Movie->ScriptRoot.GetPtr()));
        Mouse = Movie->GetMouseStateAt(0);
        if (Object) Mouse->SetTopmostEntity(Object.GetPtr());
    }
    ~TopmostScene()
    {
        Object.Clear();
        if (Movie) Movie->Release();
    }
    bool IsReady() const { return Object && Mouse; }

    FakeCore::FakeAS3Support Support;
    Ptr<MemoryContext> Context;
    MovieImpl* Movie = nullptr;
    Ptr<InteractiveObject> Object;
    MouseState* Mouse = nullptr;
};

// Out of line, both, so that every benchmark below runs the same two loops.
[[gnu::noinline]] void TopmostLookups(MouseState* mouse, int count)
{
    for (int i = 0; i < count; ++i)
    {
        Ptr<InteractiveObject> top = mouse->GetTopmostEntity();
        benchmark::DoNotOptimize(top.GetPtr());
    }
}

[[gnu::noinline]] void BareLookups(const WeakPtr<InteractiveObject>& weak, int count)
{
    for (int i = 0; i < count; ++i)
    {
        WeakProxy* proxy = weak.GetProxy();
        RefCountWeakSupport* object = proxy ? proxy->GetObject() : nullptr;
        if (object && object->GetRefCount() != 0)
        {
            object->AddRef();
            benchmark::DoNotOptimize(object);
            object->Release();
        }
    }
}

void BM_TopmostEntity(benchmark::State& state)
{
    TopmostScene scene;
    if (!scene.IsReady())
    {
        state.SkipWithError("no movie");
        return;
    }
    for (auto _ : state)
        TopmostLookups(scene.Mouse, Lookups);
    state.SetItemsProcessed(int64_t(state.iterations()) * Lookups);
}
BENCHMARK(BM_TopmostEntity);

void BM_BareWeakToStrongAddRef(benchmark::State& state)
{
    TopmostScene scene;
    if (!scene.IsReady())
    {
        state.SkipWithError("no movie");
        return;
    }
    for (auto _ : state)
        BareLookups(scene.Mouse->TopmostEntity, Lookups);
    state.SetItemsProcessed(int64_t(state.iterations()) * Lookups);
}
BENCHMARK(BM_BareWeakToStrongAddRef);

void BM_TopmostRatioInterleaved(benchmark::State& state)
{
    TopmostScene scene;
    if (!scene.IsReady())
    {
        state.SkipWithError("no movie");
        return;
    }
    constexpr int Chunk = 10000;
    using Clock = std::chrono::steady_clock;
    double topmost = 0, bare = 0;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        TopmostLookups(scene.Mouse, Chunk);
        const auto t1 = Clock::now();
        BareLookups(scene.Mouse->TopmostEntity, Chunk);
        const auto t2 = Clock::now();
        topmost += std::chrono::duration<double>(t1 - t0).count();
        bare += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio"] = bare > 0 ? topmost / bare : 0;
}
BENCHMARK(BM_TopmostRatioInterleaved);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
