// bench-libs: fx_as3_test_support fx_as3_classes fx_as3_vm fx_load fx kernel
// Word-code emission of traced bodies, as ratios from one run:
// - the average body: 16 small blocks (constants, a typed branch, a join) per body, per word written;
// - a 9,001-case switch body and a generated body of 1 MB of word code (a chain of blocks with forward
//   branches and handler coverage), per word, against the average body: goal <= 2x;
// - the arena: bytes reserved per byte of word code (goal <= 50x) and its heap calls per body (only
//   arena chunks; the word vector's own growth is the body's).
// - the reader baseline: AbcFile::Read of every corpus ABC block, MB/s, for the per-byte comparison.
#include "bench/BenchMain.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/TracerEmit.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "tests/fx/as3/support/AbcAssembler.h"
#include "tests/fx/as3/support/AbcSwfBlocks.h"
#include "tests/fx/as3/support/BoundAbc.h"
#include "tests/fx/as3/support/Machine.h"

#include "bench/CorpusFiles.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

std::vector<std::vector<uint8_t>> gBlocks;
size_t gCorpusBytes = 0;

struct Bench
{
    std::unique_ptr<LsTest::Machine> M;
    std::unique_ptr<LsTest::BoundAbc> Abc;
};
Bench* gBench = nullptr;

MethodBodyInfo& Body()
{
    return gBench->Abc->File().GetMethodBodyInfo(0);
}

struct EmitResult
{
    uint64_t Words = 0;
    uint64_t ArenaBytes = 0;
    uint64_t ArenaChunks = 0;
};

// A body of `blocks` diamonds: each tests a constant pair with a typed comparison and joins.
EmitResult EmitDiamonds(uint32_t diamonds)
{
    VM& vm = gBench->M->GetVM();
    TracerArena arena(vm.GetHeap());
    TracerTypeTable types(vm, arena);
    const uint32_t count = diamonds * 3 + 1;
    TracerEmitBlock* blocks = arena.NewArray<TracerEmitBlock>(count);
    TracerEmitter e(gBench->Abc->File(), Body(), arena);
    e.Begin(uint64_t(diamonds) * 13 + 8);
    const uint64_t cmp = SelectBranchWord(types, 8, types.Int(), types.Int());
    for (uint32_t d = 0; d < diamonds; ++d)
    {
        TracerEmitBlock* w = blocks + d * 3;
        TracerEmitBlock* x = w + 1;
        TracerEmitBlock* y = w + 2;
        TracerEmitBlock* z = w + 3;
        e.BeginBlock(*w, x, 0);
        e.PushConstant(types, types.GetConstIntType(int32_t(d)));
        e.PushConstant(types, types.GetConstIntType(int32_t(d + 1)));
        e.ConditionalBranch(cmp, y, x);
        e.EndBlock();
        e.BeginBlock(*x, y, 0);
        e.PushConstant(types, types.GetConstNumberType(double(d) + 0.5));
        e.Instruction(Op_pop, 1, 0);
        e.Edge(z);
        e.EndBlock();
        e.BeginBlock(*y, z, 0);
        e.PushConstant(types, types.True());
        e.Instruction(Op_pop, 1, 0);
        e.Edge(z);
        e.EndBlock();
    }
    e.BeginBlock(blocks[count - 1], nullptr, 0);
    e.Terminator(Op_returnvoid);
    e.EndBlock();
    EmitResult r;
    if (!e.Finish(nullptr, 0, 0)) return r;
    r.Words = Body().Code.GetSize();
    r.ArenaBytes = arena.GetBytesReserved();
    r.ArenaChunks = arena.GetChunkCount();
    return r;
}

EmitResult EmitSwitch(uint32_t cases)
{
    VM& vm = gBench->M->GetVM();
    TracerArena arena(vm.GetHeap());
    TracerTypeTable types(vm, arena);
    TracerEmitBlock* blocks = arena.NewArray<TracerEmitBlock>(cases + 2);
    const TracerEmitBlock** targets = arena.NewArray<const TracerEmitBlock*>(cases);
    for (uint32_t i = 0; i < cases; ++i)
        targets[i] = blocks + 1 + i;
    TracerEmitter e(gBench->Abc->File(), Body(), arena);
    e.Begin(uint64_t(cases) * 4 + 8);
    e.BeginBlock(blocks[0], blocks + 1, 0);
    e.PushConstant(types, types.GetConstIntType(3));
    e.Switch(blocks + cases + 1, targets, cases);
    e.EndBlock();
    for (uint32_t i = 0; i <= cases; ++i)
    {
        e.BeginBlock(blocks[1 + i], i < cases ? blocks + 2 + i : nullptr, 0);
        e.PushConstant(types, types.GetConstIntType(int32_t(i)));
        e.Terminator(Op_returnvalue);
        e.EndBlock();
    }
    EmitResult r;
    if (!e.Finish(nullptr, 0, 0)) return r;
    r.Words = Body().Code.GetSize();
    r.ArenaBytes = arena.GetBytesReserved();
    r.ArenaChunks = arena.GetChunkCount();
    return r;
}

void Report(benchmark::State& state, const EmitResult& r, uint64_t bodies)
{
    state.SetItemsProcessed(int64_t(state.iterations() * r.Words * bodies));
    state.counters["words_per_body"] = double(r.Words);
    state.counters["arena_per_code_byte"] = r.Words ? double(r.ArenaBytes) / double(r.Words * 8) : 0;
    state.counters["arena_heap_calls_per_body"] = double(r.ArenaChunks);
}

// The average body: 16 diamonds, about 190 words.
void BM_EmitAverageBodies(benchmark::State& state)
{
    EmitResult r;
    for (auto _ : state)
        for (int i = 0; i < 100; ++i)
            r = EmitDiamonds(16);
    Report(state, r, 100);
}
BENCHMARK(BM_EmitAverageBodies)->Unit(benchmark::kMillisecond);

void BM_EmitSwitchBody(benchmark::State& state)
{
    EmitResult r;
    for (auto _ : state)
        r = EmitSwitch(9001);
    Report(state, r, 1);
}
BENCHMARK(BM_EmitSwitchBody)->Unit(benchmark::kMillisecond);

// 1 MB of word code: 131,072 words.
void BM_EmitMegabyteBody(benchmark::State& state)
{
    EmitResult r;
    for (auto _ : state)
        r = EmitDiamonds(131072 / 12);
    Report(state, r, 1);
}
BENCHMARK(BM_EmitMegabyteBody)->Unit(benchmark::kMillisecond);

void BM_CorpusRead(benchmark::State& state)
{
    if (gBlocks.empty())
    {
        state.SkipWithError("conformance corpus not found");
        return;
    }
    for (auto _ : state)
    {
        size_t read = 0;
        for (const std::vector<uint8_t>& block : gBlocks)
        {
            Ptr<AbcFile> file;
            file.Adopt(new AbcFile());
            read += file->Read(block.data(), block.size());
        }
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gCorpusBytes));
}
BENCHMARK(BM_CorpusRead)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(
        argc, argv,
        []
        {
            for (const auto& file : LsBench::CorpusSwfFiles())
                for (LsTest::SwfAbcBlock& block : LsTest::ExtractAbcBlocks(file.string()).Blocks)
                {
                    gCorpusBytes += block.Bytes.size();
                    gBlocks.push_back(std::move(block.Bytes));
                }
            gBench = new Bench;
            gBench->M = std::make_unique<LsTest::Machine>();
            LsTest::AbcAssembler a;
            LsTest::AbcBodySpec body;
            body.Method = a.Method({});
            a.Body(body);
            VM& vm = gBench->M->GetVM();
            gBench->Abc = std::make_unique<LsTest::BoundAbc>(vm, *vm.GetUserAppDomain(), a.Build());
            return gBench->Abc->IsRead();
        },
        []
        {
            if (gBench)
            {
                gBench->Abc.reset();
                gBench->M.reset();
                delete gBench;
                gBench = nullptr;
            }
            gBlocks.clear();
        });
}
