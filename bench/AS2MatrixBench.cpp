// Matrix.concat of the older engine against the work it stands for, measured in the same run:
// - NativeConcat: 1,000,000 calls of the Matrix prototype's concat through the calling sequence,
//   the argument matrix pushed first.
// - DirectConcat: 1,000,000 times the same six member reads of both matrices, Matrix2x4::Append and
//   the six member writes, done directly.
// The argument is the identity, so the receiver keeps its values on both sides. Ratio =
// NativeConcat / DirectConcat (goal <= 1.3). For noisy machines compare the medians of
// --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true.
// bench-libs: fx_as2 fx_core fx render
#include "bench/BenchMain.h"

#include "fx/as2/CallRecord.h"
#include "fx/as2/Environment.h"
#include "fx/as2/GeometryObjects.h"
#include "fx/as2/MovieClipDrawing.h"
#include "fx/as2/ScriptGlobals.h"
#include "render/Matrix2x4.h"

#include <benchmark/benchmark.h>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS2;

namespace
{

constexpr int Calls = 1000000;

struct World
{
    World()
        : Strings(new ASStringManager(Memory::GetGlobalHeap())), Gc(new RefCountCollector),
          Globals(Strings, Gc), Env(&Globals, 8)
    {
        Receiver = NewMatrix(Render::Matrix2x4(1, 2, 3, 4, 5, 6), &ReceiverValue);
        Argument = NewMatrix(Render::Matrix2x4::Identity, &ArgumentValue);
        Value concat;
        if (Receiver->GetMemberDirect(Env.GetNameContext(), Strings->CreateString("concat"), &concat))
            Concat = concat.ToFunction(&Env);
    }
    Object* NewMatrix(const Render::Matrix2x4& m, Value* holder)
    {
        Object* made =
            Env.CreateObjectByName(Globals.GetGlobalObject(), Strings->CreateString("Matrix"), 0, -1);
        if (!made) return nullptr;
        MatrixObject::SetMatrix(&Env, made, m);
        holder->SetObject(made);
        made->Release();
        return made;
    }
    ASStringManager* Strings;
    RefCountCollector* Gc;
    ScriptGlobals Globals;
    ScriptEnvironment Env;
    Value ReceiverValue, ArgumentValue;
    Object* Receiver = nullptr;
    Object* Argument = nullptr;
    FunctionBinding Concat;
};

World& GetWorld()
{
    static World* world = new World;
    return *world;
}

void BM_NativeConcat(benchmark::State& state)
{
    World& w = GetWorld();
    if (w.Concat.IsNull())
    {
        state.SkipWithError("Matrix.prototype.concat is missing");
        return;
    }
    Value result;
    for (auto _ : state)
    {
        for (int i = 0; i < Calls; ++i)
        {
            w.Env.Push(w.ArgumentValue);
            w.Env.CallFunction(w.Concat, w.Receiver, 1, w.Env.GetStack().GetTopIndex(), &result);
            w.Env.Drop(1);
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * Calls);
}
BENCHMARK(BM_NativeConcat)->Unit(benchmark::kMillisecond);

// The baseline: the same reads, product and writes without the call.
void BM_DirectConcat(benchmark::State& state)
{
    World& w = GetWorld();
    for (auto _ : state)
    {
        for (int i = 0; i < Calls; ++i)
        {
            Render::Matrix2x4 t = ReadMatrixMembers(&w.Env, w.Receiver);
            t.Append(ReadMatrixMembers(&w.Env, w.Argument));
            MatrixObject::SetMatrix(&w.Env, w.Receiver, t);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * Calls);
}
BENCHMARK(BM_DirectConcat)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}
