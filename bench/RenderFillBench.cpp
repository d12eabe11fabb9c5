// Shared fills and primitive edits, each against a plain baseline measured in the same run. Compare as
// ratios:
// - CreateFillHit / UnorderedMapHit: 100,000 look-ups of existing fills over 1,000 keys (reference
//   taken and given back) against std::unordered_map with the same hash and equality; goal at most 1.5.
//   HeapCallsPerHit (a counter of CreateFillHit) must be 0.
// - PrimitiveEdits / VectorEdits: 1,000 random single-mesh inserts and removals of 1 to 4 meshes on a
//   primitive of 10,000 entries in 100 prepared batches, batch starts refreshed after each edit, against
//   the same edits on a std::vector of the same entries; goal at most 3.
// bench-libs: render
#include "bench/BenchMain.h"
#include "render/MeshCache.h"
#include "render/Primitive.h"
#include "render/RecordingHAL.h"
#include "tests/kernel/CountingHeap.h"

#include <benchmark/benchmark.h>

#include <random>
#include <unordered_map>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

// Each of these keys is created once and stays alive for the whole benchmark. The look-up order
// draws its indexes below this count, so the timed loops meet existing fills only.
constexpr unsigned Keys = 1000;
constexpr unsigned Lookups = 100000;

std::vector<PrimitiveFillData> fillKeys()
{
    std::vector<PrimitiveFillData> keys;
    // Multiplying by a large odd constant wraps in 32 bits and spreads the colours; the shift
    // keeps the top 24 bits and the OR forces full alpha. For i = 1 the product is 0x9E3779B1, so
    // the colour is 0xFF9E3779. Odd and even keys also differ in fill type.
    for (unsigned i = 0; i < Keys; ++i)
        keys.emplace_back(i % 2 ? PrimFill_SolidColor : PrimFill_VColor_EAlpha, &VertexFormat::Default,
                          Color(0xFF000000u | (i * 2654435761u >> 8)));
    return keys;
}

std::vector<unsigned> lookupOrder()
{
    // The fixed seed gives both look-up benchmarks the same sequence. Changing it, or drawing from
    // it elsewhere, changes the work that both measure.
    std::mt19937 rng(120);
    std::vector<unsigned> order(Lookups);
    for (unsigned& i : order)
        i = rng() % Keys;
    return order;
}

void CreateFillHit(benchmark::State& state)
{
    const std::vector<PrimitiveFillData> keys = fillKeys();
    const std::vector<unsigned> order = lookupOrder();
    PrimitiveFillManager fills;
    // Holds one reference per fill, so the Release calls in the loops below never drop the last
    // one and each CreateFill is a hit. Declared after the manager, so it is destroyed first.
    std::vector<Ptr<PrimitiveFill>> held(Keys);
    for (unsigned i = 0; i < Keys; ++i)
        held[i].Adopt(fills.CreateFill(keys[i]));
    {
        // Heap calls are counted in a pass of their own, and the counter goes out of scope before
        // the timed loop, so counting adds nothing to the times.
        LsTest::GlobalHeapCounter counter;
        for (unsigned i : order)
            fills.CreateFill(keys[i])->Release();
        // Averaged over the look-ups: a single heap call in the whole pass would show as 0.00001,
        // not 0.
        state.counters["HeapCallsPerHit"] =
            double(counter.Heap.Allocs + counter.Heap.Reallocs + counter.Heap.Frees) / Lookups;
    }
    for (auto _ : state)
        for (unsigned i : order)
        {
            PrimitiveFill* f = fills.CreateFill(keys[i]);
            benchmark::DoNotOptimize(f);
            f->Release();
        }
    state.SetItemsProcessed(state.iterations() * Lookups);
}

struct KeyHash
{
    size_t operator()(const PrimitiveFillData& k) const { return size_t(k.GetHash()); }
};

void UnorderedMapHit(benchmark::State& state)
{
    const std::vector<PrimitiveFillData> keys = fillKeys();
    const std::vector<unsigned> order = lookupOrder();
    PrimitiveFillManager maker;
    // Stores plain pointers that own nothing; the references in held keep the fills alive while
    // the map is in use.
    std::unordered_map<PrimitiveFillData, PrimitiveFill*, KeyHash> map;
    std::vector<Ptr<PrimitiveFill>> held(Keys);
    for (unsigned i = 0; i < Keys; ++i)
    {
        held[i].Adopt(maker.CreateFill(keys[i]));
        map.emplace(keys[i], held[i].GetPtr());
    }
    for (auto _ : state)
        for (unsigned i : order)
        {
            // The result is used without comparing it to end(), which holds because every index in
            // order is below Keys and every key was inserted above.
            PrimitiveFill* f = map.find(keys[i])->second;
            // Matches the reference that CreateFill hands out, so both loops pay for one count up
            // and one count down.
            f->AddRef();
            benchmark::DoNotOptimize(f);
            f->Release();
        }
    state.SetItemsProcessed(state.iterations() * Lookups);
}

constexpr unsigned Entries = 10000;
constexpr unsigned Edits = 1000;

struct Edit
{
    // An insert has a Count of 1 and may have an Index equal to the size, which appends. A removal
    // ignores Mesh and its Index is below the size.
    bool Insert;
    unsigned Index, Count, Mesh;
};

// Inserts and removals in turn, so the size stays near Entries.
std::vector<Edit> edits()
{
    std::mt19937 rng(121);
    std::vector<Edit> out;
    // Tracks the size the container will have at each step, so the plan is valid only when
    // replayed in order from exactly Entries entries.
    unsigned size = Entries;
    for (unsigned i = 0; i < Edits; ++i)
    {
        // Below Entries an insert is forced without drawing a number. After a removal of 4 from
        // 10,000, the next four edits are inserts.
        const bool insert = size < Entries || rng() % 2;
        Edit e{insert, unsigned(rng() % (size + (insert ? 1 : 0))), insert ? 1 : 1 + unsigned(rng() % 4),
               unsigned(rng() % 4)};
        // Cuts a removal that would run past the end: at size 10,000, Index 9,998 and Count 4
        // become Count 2. Index is below size here, so at least one entry remains to remove.
        if (!insert && e.Count > size - e.Index) e.Count = size - e.Index;
        size += insert ? 1 : -int(e.Count);
        out.push_back(e);
    }
    return out;
}

struct PrimitiveFixture
{
    PrimitiveFixture()
    {
        Hal.Adopt(new RecordingHAL());
        for (Ptr<Mesh>& m : Meshes)
            m.Adopt(new Mesh(nullptr, Matrix2x4::Identity, 0.0f, 0, 0));
        Fill.Adopt(Hal->GetPrimitiveFillManager()->CreateFill(
            PrimitiveFillData(PrimFill_VColor, &VertexFormat::Default)));
        Handle = Hal->GetMatrixPool()->CreateMatrix(Matrix2x4::Identity);
    }
    // The body runs before any member is destroyed, so the handle is given up while the HAL whose
    // pool made it still exists.
    ~PrimitiveFixture() { Handle.Release(); }
    // 100 merged batches of 100.
    Primitive* Build()
    {
        auto* p = new Primitive(Fill.GetPtr());
        for (unsigned i = 0; i < Entries; ++i)
        {
            (void)p->InsertMesh(Hal.GetPtr(), i, Meshes[i % 4].GetPtr(), Handle);
            if (i % 100 == 99)
            {
                // Reached at i = 99, 199 and so on up to 9,999. The batch before the end marker is
                // the one that took the latest inserts.
                PrimitiveBatch* last = p->GetBatchEnd()->pPrev;
                last->Kind = PrimitiveBatch::Kind_Merged;
                last->JoinCache(&Hal->Cache);
            }
        }
        return p;
    }

    Ptr<RecordingHAL> Hal;
    Ptr<Mesh> Meshes[4];
    Ptr<PrimitiveFill> Fill;
    HMatrix Handle;
};

void PrimitiveEdits(benchmark::State& state)
{
    const std::vector<Edit> plan = edits();
    PrimitiveFixture f;
    for (auto _ : state)
    {
        // The edits change the primitive, so each iteration needs a fresh one; building it is kept
        // out of the time.
        state.PauseTiming();
        Ptr<Primitive> p;
        p.Adopt(f.Build());
        state.ResumeTiming();
        for (const Edit& e : plan)
        {
            if (e.Insert)
                (void)p->InsertMesh(f.Hal.GetPtr(), e.Index, f.Meshes[e.Mesh].GetPtr(), f.Handle);
            else
                p->RemoveMeshes(e.Index, e.Count);
            p->UpdateBatchStarts();
        }
        benchmark::DoNotOptimize(p->GetMeshCount());
        state.PauseTiming();
        // Clearing here destroys the primitive while the timer is stopped. Left to the end of the
        // scope, that would happen after ResumeTiming and be counted.
        p.Clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * Edits);
}

void VectorEdits(benchmark::State& state)
{
    const std::vector<Edit> plan = edits();
    PrimitiveFixture f;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::vector<Primitive::MeshEntry> v;
        // Leaves room for 16 entries above the starting size, so inserts do not reallocate unless
        // the plan climbs past 10,016.
        v.reserve(Entries + 16);
        for (unsigned i = 0; i < Entries; ++i)
            v.push_back({f.Handle, f.Meshes[i % 4]});
        state.ResumeTiming();
        for (const Edit& e : plan)
        {
            // Entries hold a matrix handle and a mesh reference, as in the primitive, so shifting
            // the tail moves real entries. The erase range stays inside the vector because edits()
            // already cut Count to fit.
            if (e.Insert)
                v.insert(v.begin() + e.Index, Primitive::MeshEntry{f.Handle, f.Meshes[e.Mesh]});
            else
                v.erase(v.begin() + e.Index, v.begin() + e.Index + e.Count);
        }
        benchmark::DoNotOptimize(v.size());
        state.PauseTiming();
        v.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * Edits);
}

BENCHMARK(CreateFillHit);
BENCHMARK(UnorderedMapHit);
BENCHMARK(PrimitiveEdits);
BENCHMARK(VectorEdits);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
