// bench-libs: app
// The player's frame step with nothing to do, against one service update as the baseline.
#include "app/PlayerAppBase.h"
#include "app/ProcessEntry.h"
#include "kernel/System.h"
#include "services/Logger.h"
#include "services/UpdatableManager.h"

#include <benchmark/benchmark.h>

namespace
{

class BenchPlayer : public PlayerAppBase
{
};

void BM_ServiceUpdateBaseline(benchmark::State& state)
{
    for (auto _ : state)
        UpdatableManager::getInstance()->update(0.016f);
}
BENCHMARK(BM_ServiceUpdateBaseline);

void BM_AdvanceWithNothingToDo(benchmark::State& state)
{
    auto* player = new BenchPlayer();
    for (auto _ : state)
        benchmark::DoNotOptimize(player->Advance(0.016f));
    delete player;
}
BENCHMARK(BM_AdvanceWithNothingToDo);

} // namespace

int main(int argc, char** argv)
{
    if (!Lodestone::System::Init(&processSysAllocator())) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Lodestone::System::Destroy();
    return 0;
}
