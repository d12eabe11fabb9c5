// bench-libs: fx_as3_test_support fx_as3_classes fx_as3_vm fx_load fx kernel
// The tracer, as ratios from one run:
// - tracing every method body of every corpus ABC block (a fresh machine per movie, loading not
//   timed), per byte of ABC code, against AbcFile::Read of the same blocks per byte: goal <= 10x;
// - the largest corpus body traced alone, per byte, against the corpus average: goal <= 2x; its
//   arena per byte of code (goal <= 50x) and the arena's heap calls.
// Word-code emission alone:
// - the average body: 16 small blocks (constants, a typed branch, a join) per body, per word written;
// - a 9,001-case switch body and a generated body of 1 MB of word code (a chain of blocks with forward
//   branches and handler coverage), per word, against the average body: goal <= 2x;
// - the arena: bytes reserved per byte of word code (goal <= 50x) and its heap calls per body (only
//   arena chunks; the word vector's own growth is the body's).
// - the reader baseline: AbcFile::Read of every corpus ABC block, MB/s, for the per-byte comparison.
#include "bench/BenchMain.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/CallFrame.h"
#include "fx/as3/vm/Tracer.h"
#include "fx/as3/vm/TracerEmit.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "fx/as3/vm/WordCodeDump.h"
#include "tests/fx/as3/support/AbcAssembler.h"
#include "tests/fx/as3/support/BoundAbc.h"
#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/as3/support/PlaceholderClasses.h"
#include "tools/swfblocks/AbcSwfBlocks.h"

#include "bench/CorpusAbc.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

LsBench::CorpusAbc gCorpus;

// The largest body met while tracing the corpus.
struct LargestBody
{
    size_t Movie = 0;
    size_t Block = 0;
    uint32_t Body = 0;
    uint64_t CodeBytes = 0;
} gLargest;

class QuietSink : public VMOutputSink
{
public:
    void Output(int, const char*, size_t) override {}
};

// A movie's blocks loaded into a fresh machine, over stand-ins for the player classes the build lacks.
struct LoadedMovie
{
    std::unique_ptr<LsTest::Machine> M;
    std::unique_ptr<LsTest::PlaceholderClasses> StandIns;
    QuietSink Sink;
    std::vector<Ptr<AbcFile>> Abcs;
    std::vector<SPtr<VMAbcFile>> Files; // null where a block did not load

    void Load(const std::vector<std::vector<uint8_t>>& blocks)
    {
        M = std::make_unique<LsTest::Machine>();
        VM& vm = M->GetVM();
        vm.SetOutputSink(&Sink);
        StandIns = std::make_unique<LsTest::PlaceholderClasses>(vm);
        std::set<LsTest::AbcQName> defined;
        LsTest::AbcBaseNeeds needs;
        std::vector<bool> read;
        for (const std::vector<uint8_t>& bytes : blocks)
        {
            Ptr<AbcFile> abc;
            abc.Adopt(new AbcFile());
            read.push_back(abc->Read(bytes.data(), bytes.size()));
            if (read.back())
            {
                const std::set<LsTest::AbcQName> own = LsTest::DefinedClassNames(*abc);
                defined.insert(own.begin(), own.end());
                LsTest::CollectBaseNeeds(*abc, needs);
            }
            Abcs.push_back(abc);
        }
        for (size_t i = 0; i < Abcs.size(); ++i)
        {
            SPtr<VMAbcFile> file;
            if (read[i])
            {
                StandIns->AddFor(*Abcs[i], defined, needs);
                file = vm.LoadFile(*Abcs[i], StandIns->GetMovieDomain(), false);
            }
            if (vm.IsException()) vm.ClearException();
            Files.push_back(file);
        }
    }
    ~LoadedMovie()
    {
        Files.clear();
        if (StandIns) StandIns->Reset();
        M.reset();
    }
};

struct TraceFigures
{
    uint64_t CodeBytes = 0;
    uint64_t ArenaBytes = 0;
    uint64_t ArenaChunks = 0;
};

// LS_TRACE_DUMP=<file>: the corpus pass writes every body's word code (or its refusal) there, so two
// builds' translations can be compared with diff.
FILE* gDump = nullptr;

TraceFigures TraceBody(VM& vm, VMAbcFile& file, uint32_t index)
{
    MethodBodyInfo& body = file.GetMethodBodyInfo(index);
    CallFrame frame = CallFrame::ForTrace(file, int32_t(index), body, nullptr, nullptr);
    Tracer tracer(vm.GetHeap(), frame, body);
    const bool ok = tracer.TraceMethodBody();
    if (vm.IsException()) vm.ClearException();
    if (gDump)
    {
        std::fprintf(gDump, "== body %u\n", index);
        if (ok)
            std::fputs(WordCodeDump(file, body).ToCStr(), gDump);
        else
            std::fprintf(gDump, "refused %d at %u: %s\n", Tracer::GetLastRefusal().Id,
                         Tracer::GetLastRefusal().Offset, Tracer::GetLastRefusal().Reason);
    }
    return {tracer.CodeLength, tracer.Arena.GetBytesReserved(), tracer.Arena.GetChunkCount()};
}

void BM_CorpusTrace(benchmark::State& state)
{
    if (!gCorpus.Present(state)) return;
    uint64_t code = 0, bodies = 0;
    for (auto _ : state)
    {
        code = bodies = 0;
        for (size_t m = 0; m < gCorpus.Movies.size(); ++m)
        {
            state.PauseTiming();
            auto movie = std::make_unique<LoadedMovie>();
            movie->Load(gCorpus.Movies[m]);
            state.ResumeTiming();
            VM& vm = movie->M->GetVM();
            for (size_t b = 0; b < movie->Files.size(); ++b)
            {
                VMAbcFile* file = movie->Files[b].GetPtr();
                if (!file) continue;
                if (gDump) std::fprintf(gDump, "==== movie %zu block %zu\n", m, b);
                for (uint32_t i = 0; i < file->GetMethodBodyCount(); ++i)
                {
                    if (!file->GetMethodBodyInfo(i).NeedsTracing) continue;
                    const TraceFigures f = TraceBody(vm, *file, i);
                    code += f.CodeBytes;
                    ++bodies;
                    if (f.CodeBytes > gLargest.CodeBytes) gLargest = {m, b, i, f.CodeBytes};
                }
            }
            state.PauseTiming();
            movie.reset();
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * code));
    state.counters["code_bytes"] = double(code);
    state.counters["bodies"] = double(bodies);
}
BENCHMARK(BM_CorpusTrace)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LargestCorpusBody(benchmark::State& state)
{
    if (!gLargest.CodeBytes)
    {
        state.SkipWithError("run BM_CorpusTrace first");
        return;
    }
    LoadedMovie movie;
    movie.Load(gCorpus.Movies[gLargest.Movie]);
    VMAbcFile* file = movie.Files[gLargest.Block].GetPtr();
    TraceFigures f;
    for (auto _ : state)
        f = TraceBody(movie.M->GetVM(), *file, gLargest.Body);
    state.SetBytesProcessed(int64_t(state.iterations() * f.CodeBytes));
    state.counters["code_bytes"] = double(f.CodeBytes);
    state.counters["arena_per_code_byte"] = f.CodeBytes ? double(f.ArenaBytes) / double(f.CodeBytes) : 0;
    state.counters["arena_heap_calls"] = double(f.ArenaChunks);
}
BENCHMARK(BM_LargestCorpusBody)->Unit(benchmark::kMillisecond);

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
    LsBench::ReadEveryBlock(state, gCorpus);
}
BENCHMARK(BM_CorpusRead)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(
        argc, argv,
        []
        {
            gCorpus.Load();
            if (const char* path = std::getenv("LS_TRACE_DUMP")) gDump = std::fopen(path, "w");
            gBench = new Bench;
            gBench->M = std::make_unique<LsTest::Machine>();
            LsTest::AbcAssembler a;
            LsTest::AbcBodyLayout body;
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
            gCorpus = {};
            if (gDump) std::fclose(gDump);
            gDump = nullptr;
        });
}
