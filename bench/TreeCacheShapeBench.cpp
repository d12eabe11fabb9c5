// Shape cache nodes of 1,000 shapes (each its own outline of curves and lines, at its own scale) under
// one container, drawn through the tree cache on the recording HAL with the real mesh toolkit. Compare
// as ratios:
// - ParentMoved / PlainProducts: the transform pass from the container down its 1,000 shape mesh nodes
//   (no new mesh: counted, "new meshes" must stay 0) against a loop of the same 1,000 matrix products
//   and bounds transforms (goal at most 5); ParentTranslated is the same with the translation
//   delivered as a snapshot (the change dispatched, then the pass);
// - FirstFrame / TessellationOnly: the first update of the frame (cache nodes, keys, meshes) with every
//   mesh's geometry generated, against generating the same meshes alone (goal at most 1.3).
// bench-libs: render
#include "bench/BenchMain.h"
#include "render/Mesh.h"
#include "render/RecordingHAL.h"
#include "render/ShapeData.h"
#include "render/tess/MeshGeneratorImpl.h"
#include "render/tree/TreeNode.h"
#include "render/treecache/MeshKey.h"
#include "render/treecache/TreeCacheShape.h"
#include "tests/render/support/FakeMeshTools.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

constexpr int Shapes = 1000;

// A rounded star of 12 points: curves and lines, one fill.
Ptr<SimpleShapeMeshProvider> Star(int seed)
{
    Ptr<SimpleShapeMeshProvider> p;
    p.Adopt(new SimpleShapeMeshProvider);
    ShapeDataFloat* d = p->GetData();
    FillStyleType fill;
    fill.Color = 0xFF000000u | uint32_t(seed * 2654435761u >> 8);
    d->FillStyles.PushBack(fill);
    d->StartShape();
    d->StartPath(1, 0, 0);
    const float r0 = 400 + float(seed % 7) * 30, r1 = 150 + float(seed % 5) * 20;
    d->MoveTo(r0, 0);
    for (int i = 1; i <= 12; ++i)
    {
        const float a = float(i) * 3.14159265f / 6, m = a - 3.14159265f / 12;
        d->QuadTo(r1 * std::cos(m), r1 * std::sin(m), r0 * std::cos(a), r0 * std::sin(a));
    }
    d->ClosePath();
    p->EndShape();
    return p;
}

Matrix2x4 Placement(int i)
{
    const float s = 0.5f + float(i % 10) * 0.1f;
    return Matrix2x4(s, 0, 0, s, float(i % 40) * 500, float(i / 40) * 500);
}

struct Scene
{
    MeshGeneratorImpl Generator{Memory::GetGlobalHeap()};
    Ptr<RecordingHAL> Hal;
    ContextImpl::Context* Ctx = nullptr;
    TreeRoot* Root = nullptr;
    TreeContainer* Parent = nullptr;
    ContextImpl::DisplayHandle<TreeRoot> Handle;
    std::vector<Ptr<SimpleShapeMeshProvider>> Providers;

    Scene()
    {
        Hal.Adopt(new RecordingHAL);
        Hal->CacheTrees = true;
        Hal->InitHAL(HALInitParams());
        Hal->pMeshGenerator = &Generator;
        for (int i = 0; i < Shapes; ++i)
            Providers.push_back(Star(i));
    }
    ~Scene()
    {
        Drop();
        Hal->ShutdownHAL();
    }
    void Build()
    {
        Ctx = new ContextImpl::Context;
        Root = Ctx->CreateTreeRoot();
        Root->SetViewport(Viewport(1000, 1000, 0, 0, 1000, 1000));
        Parent = Ctx->CreateTreeContainer();
        Root->Add(Parent);
        for (int i = 0; i < Shapes; ++i)
        {
            TreeShape* s = Ctx->CreateTreeShape();
            s->SetShape(Providers[size_t(i)].GetPtr());
            s->SetMatrix(Placement(i));
            Parent->Add(s);
            s->Release();
        }
        Handle = ContextImpl::DisplayHandle<TreeRoot>(Root);
        Ctx->Capture();
    }
    // Delivered and displayed: cache nodes, keys and meshes.
    void Show()
    {
        Handle.NextCapture(Hal.GetPtr());
        Hal->Display(Root);
        Hal->TakeLines();
    }
    // The tree, its cache nodes and every key set (the providers start again without meshes).
    void Drop()
    {
        if (!Ctx) return;
        Parent->Release();
        Root->Release();
        Handle.Clear();
        delete Ctx;
        Ctx = nullptr;
        for (auto& p : Providers)
            p->GetKeyHandle()->Release();
        Hal->GetDeferredReleaseList()->ProcessPending();
        Hal->Queued.clear();
    }
    TreeCacheContainer* ParentCache() const
    {
        return static_cast<TreeCacheContainer*>(Parent->GetRenderCache());
    }
    uint64_t KeyCount() const
    {
        uint64_t n = 0;
        for (auto& p : Providers)
            if (auto* set = static_cast<MeshKeySet*>(p->GetKeyHandle()->pItem)) n += set->GetKeyCount();
        return n;
    }
    // Every mesh the shapes draw, generated.
    uint64_t Generate()
    {
        uint64_t vertices = 0;
        TreeCacheContainer* c = ParentCache();
        for (TreeCacheNode* k = c->GetFirstChild(); k; k = c->GetNextChild(k))
        {
            Ptr<MeshBase> mesh;
            mesh.Adopt(k->GetMesh(Hal.GetPtr()));
            if (!mesh) continue;
            LsTest::RecordingVertexOutput out;
            out.KeepData = false;
            MeshRequest r;
            r.Layer = unsigned(mesh->LayerIndex);
            r.ViewMatrix = mesh->ViewMatrix;
            r.MorphRatio = mesh->MorphRatio;
            mesh->pProvider->GetData(Hal.GetPtr(), r, &out, unsigned(mesh->MeshGenFlags));
            vertices += out.VerticesSeen;
        }
        return vertices;
    }
};

void ParentMoved(benchmark::State& state)
{
    Scene s;
    s.Build();
    s.Show();
    TreeCacheRoot* root = static_cast<TreeCacheRoot*>(s.Root->GetRenderCache());
    TreeCacheContainer* parent = s.ParentCache();
    const uint64_t keys = s.KeyCount();
    for (auto _ : state)
    {
        root->AddToUpdate(parent, Update_Matrix);
        root->SortUpdatesByDepth();
        root->UpdateTree(s.Hal.GetPtr());
    }
    state.counters["new meshes"] = double(s.KeyCount() - keys);
    state.SetItemsProcessed(state.iterations() * Shapes);
}

// The same pass as delivered: the container's new translation captured (not timed), then the snapshot
// taken by the render side, its change dispatched and the update pass run.
void ParentTranslated(benchmark::State& state)
{
    Scene s;
    s.Build();
    s.Show();
    const uint64_t keys = s.KeyCount();
    int step = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        s.Parent->SetMatrix(Matrix2x4::Translation(float(++step % 64), 0));
        s.Ctx->Capture();
        state.ResumeTiming();
        s.Handle.NextCapture(s.Hal.GetPtr());
    }
    state.counters["new meshes"] = double(s.KeyCount() - keys);
    state.SetItemsProcessed(state.iterations() * Shapes);
}

void PlainProducts(benchmark::State& state)
{
    std::vector<Matrix2x4> local(Shapes);
    std::vector<RectF> bounds(Shapes);
    for (int i = 0; i < Shapes; ++i)
    {
        local[size_t(i)] = Placement(i);
        bounds[size_t(i)] = RectF{-400, -400, 400, 400};
    }
    const Matrix2x4 parent = Matrix2x4::Translation(33, 12);
    for (auto _ : state)
    {
        float sum = 0;
        for (int i = 0; i < Shapes; ++i)
        {
            Matrix2x4 w;
            w.SetToAppend(local[size_t(i)], parent);
            const RectF r = w.EncloseTransform(bounds[size_t(i)]);
            sum += r.x1 + r.y2 + w.M[0][3];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * Shapes);
}

void FirstFrame(benchmark::State& state)
{
    Scene s;
    uint64_t vertices = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        s.Drop();
        s.Build();
        state.ResumeTiming();
        s.Show();
        vertices += s.Generate();
    }
    benchmark::DoNotOptimize(vertices);
    state.SetItemsProcessed(state.iterations() * Shapes);
}

void TessellationOnly(benchmark::State& state)
{
    Scene s;
    uint64_t vertices = 0;
    for (auto _ : state)
        for (int i = 0; i < Shapes; ++i)
        {
            LsTest::RecordingVertexOutput out;
            out.KeepData = false;
            MeshRequest r;
            r.ViewMatrix = Placement(i);
            r.ViewMatrix.M[0][3] = r.ViewMatrix.M[1][3] = 0;
            s.Providers[size_t(i)]->GetData(s.Hal.GetPtr(), r, &out, MeshFlag_EdgeAA);
            vertices += out.VerticesSeen;
        }
    benchmark::DoNotOptimize(vertices);
    state.SetItemsProcessed(state.iterations() * Shapes);
}

BENCHMARK(ParentMoved);
BENCHMARK(ParentTranslated);
BENCHMARK(PlainProducts);
BENCHMARK(FirstFrame);
BENCHMARK(TessellationOnly);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
