#pragma once
// What the geometry tools' tests share: a kernel, an owner heap that can refuse from a chosen
// allocation on, the toolkits over it, and a tessellator whose stages a test can fill in.
#include "render/LinearHeap.h"
#include "render/tess/MeshGeneratorImpl.h"
#include "tests/kernel/ForwardingHeap.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/tess/support/MeshSet.h"
#include "tests/render/tess/support/TessPaths.h"

#include <functional>
#include <memory>
#include <vector>

namespace LsTest
{

// Forwards to the global heap, counting blocks and live bytes; refuses allocation number RefuseAt
// alone, or every one from RefuseFrom on (0: never).
class FaultHeap final : public ForwardingHeap
{
public:
    FaultHeap() : ForwardingHeap(Lodestone::Memory::GetGlobalHeap()) {}

    uint64_t Allocs = 0, Frees = 0;
    uint64_t RefuseAt = 0, RefuseFrom = 0;
    uint64_t Live = 0, Peak = 0; // bytes

    void AddRef() override {}
    void Release() override {}
    void* Alloc(std::size_t size, std::size_t align, const Lodestone::AllocInfo* info) override
    {
        return refuse() ? nullptr : count(Inner->Alloc(size, align, info));
    }
    void* Alloc(std::size_t size, const Lodestone::AllocInfo* info) override
    {
        return refuse() ? nullptr : count(Inner->Alloc(size, info));
    }
    void* AllocAutoHeap(const void*, std::size_t size, std::size_t align,
                        const Lodestone::AllocInfo* info) override
    {
        return Alloc(size, align, info);
    }
    void* AllocAutoHeap(const void*, std::size_t size, const Lodestone::AllocInfo* info) override
    {
        return Alloc(size, info);
    }
    void Free(void* p) override
    {
        if (!p) return;
        ++Frees;
        Live -= Inner->GetUsableSize(p);
        Inner->Free(p);
    }

private:
    bool refuse()
    {
        ++Allocs;
        return Allocs == RefuseAt || (RefuseFrom && Allocs >= RefuseFrom);
    }
    void* count(void* p)
    {
        if (p) Live += Inner->GetUsableSize(p);
        if (Live > Peak) Peak = Live;
        return p;
    }
};

// A kernel and a linear heap of 8 KB pages over a FaultHeap that MakeHeap makes anew.
class LinearHeapFixture : public KernelFixture
{
protected:
    void TearDown() override
    {
        Heap.reset();
        Owner.reset();
        KernelFixture::TearDown();
    }
    // refuseFrom: the owner's first refused allocation (0: none).
    Lodestone::Render::LinearHeap& MakeHeap(uint64_t refuseFrom = 0)
    {
        Heap.reset();
        Owner = std::make_unique<FaultHeap>();
        Owner->RefuseFrom = refuseFrom;
        Heap = std::make_unique<Lodestone::Render::LinearHeap>(Owner.get(), 8192);
        return *Heap;
    }
    std::unique_ptr<FaultHeap> Owner;
    std::unique_ptr<Lodestone::Render::LinearHeap> Heap;
};

// A fill tessellator whose stages run the test's code where a test sets it (the real stages
// otherwise), with the stage services and the triangle lists in reach.
class StagedTessellator : public Lodestone::Render::FillTessellator
{
public:
    using FillTessellator::appendTriangle;
    using FillTessellator::FillTessellator;
    using FillTessellator::giveVertex;
    using FillTessellator::interiorMesh;
    using FillTessellator::newVertex;
    using FillTessellator::pairMesh;
    using FillTessellator::triangulatePiece;
    using FillTessellator::WalkEveryLine;

    std::function<void(StagedTessellator&)> Decompose, Triangulate, EdgeAA;

    void RealDecompose() { FillTessellator::decompose(); }
    // A piece of style whose nodes hold values (bit 31: on the left side), for stages tested without
    // the sweep; vertices come from newVertex.
    void AddPiece(uint32_t style, const std::vector<uint32_t>& values)
    {
        Lodestone::Render::MonoPiece p{nullptr, nullptr, {0, 0, 0}, style, Lodestone::Render::TessNoIndex};
        for (uint32_t v : values)
        {
            Lodestone::Render::MonoVertexNode* n = Nodes.Append();
            if (!n) return;
            *n = {v, v, nullptr};
            (p.pLast ? p.pLast->pNext : p.pFirst) = n;
            p.pLast = n;
        }
        Pieces.PushBack(p);
    }
    Lodestone::Render::MonoPiece& Piece(uint64_t i) { return Pieces[i]; }
    const Lodestone::Render::TessVertex& Vertex(uint32_t i) const { return Vertices[i]; }
    const Lodestone::Render::TessTriangle& Triangle(uint32_t mesh, uint64_t i) const
    {
        return Triangles[mesh][i];
    }

protected:
    void decompose() override
    {
        if (Decompose)
            Decompose(*this);
        else
            FillTessellator::decompose();
    }
    void triangulatePieces() override
    {
        if (Triangulate)
            Triangulate(*this);
        else
            FillTessellator::triangulatePieces();
    }
    void buildEdgeAA() override
    {
        if (EdgeAA)
            EdgeAA(*this);
        else
            FillTessellator::buildEdgeAA();
    }
};

class TessFixture : public KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Heap = std::make_unique<FaultHeap>();
        Heap1 = std::make_unique<Lodestone::Render::LinearHeap>(Heap.get(), 8192);
        Heap2 = std::make_unique<Lodestone::Render::LinearHeap>(Heap.get(), 8192);
        Tess = std::make_unique<StagedTessellator>(Heap1.get(), Heap2.get());
        Tess->SetEdgeAAWidth(0);
    }
    void TearDown() override
    {
        Tess.reset();
        Heap1.reset();
        Heap2.reset();
        Heap.reset();
        KernelFixture::TearDown();
    }

    // Feeds the paths, tessellates and reads the output back.
    TessMeshSet Run(const TestPathSet& paths, bool split = false)
    {
        Tess->Clear();
        Feed(Tess.get(), paths);
        Tess->Tessellate(split);
        return ReadMeshes(*Tess);
    }
    uint64_t Footprint() const { return Heap1->GetFootprint() + Heap2->GetFootprint(); }

    std::unique_ptr<FaultHeap> Heap;
    std::unique_ptr<Lodestone::Render::LinearHeap> Heap1, Heap2;
    std::unique_ptr<StagedTessellator> Tess;
};

} // namespace LsTest
