// The fill tessellator and the point sink over a compact path encoding, asserting the output
// invariants: mesh numbers, vertex and triangle indices in range, styles and flags from the
// documented sets, mapped coordinates inside the mapping rectangle, finite vertices, and for small
// fills the exact filled area. A second tessellator walks every chain on every scan line:
// where both finish, their output is the same to the bit. Inputs are read up to 4 KB and 64 points.
//
// Input: settings byte (bits 0-1 fill rule, bit 2 split meshes, bit 3 16-bit points), edge-AA width
// byte (width = byte / 16), epsilon byte (0, else 2^-(byte / 8)), then paths: a header byte (bits 0-5
// point count, bit 6 ClosePath), left and right styles (16 bits each), a complex byte (bit 0 left,
// bit 1 right), then the points: two raw floats each, or two signed 16-bit values in 1/16 units.
#include "kernel/SysAlloc.h"
#include "kernel/System.h"
#include "render/tess/MeshGeneratorImpl.h"
#include "tests/render/tess/fuzz/FuzzInput.h"
#include "tests/render/tess/support/TessChecks.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

using FuzzInput::Reader;

namespace
{

class WholeWalkTessellator final : public FillTessellator
{
public:
    WholeWalkTessellator(LinearHeap* heap1, LinearHeap* heap2) : FillTessellator(heap1, heap2)
    {
        WalkEveryLine = true;
    }
};

// Meshes, vertices and triangles of a finished tessellation, as bytes.
std::vector<uint8_t> Output(const FillTessellator& t)
{
    std::vector<uint8_t> out;
    auto add = [&](const void* p, size_t n)
    { out.insert(out.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n); };
    TessVertex buffer[64];
    for (unsigned i = 0; i < t.GetMeshCount(); ++i)
    {
        TessMesh m;
        t.GetMesh(i, &m);
        add(&m, sizeof m);
        while (const unsigned n = t.GetVertices(&m, buffer, 64))
            add(buffer, n * sizeof(TessVertex));
        std::vector<uint16_t> indices(size_t(t.GetMeshTriangleCount(i)) * 3);
        if (!indices.empty()) t.GetTrianglesI16(i, indices.data(), 0, unsigned(indices.size() / 3));
        add(indices.data(), indices.size() * sizeof(uint16_t));
    }
    return out;
}

// The values the tessellator writes: interior (10, 2), fringe outer (8, 0), seam (42), corners (0x11,
// 0x12, 0x25, 0x26 on the vertex itself, 0x20, 0x22, 0x28, 0x2A on offset vertices).
bool DocumentedFlags(uint16_t f)
{
    static const std::set<uint16_t> values = {0x00, 0x02, 0x08, 0x0A, 0x11, 0x12,
                                              0x20, 0x22, 0x25, 0x26, 0x28, 0x2A};
    return values.count(f) != 0;
}

// Points read from one input: n points crossing each other make up to n^2 / 2 crossings, and a run
// must stay short under the sanitizers for the fuzzer to try many inputs.
constexpr unsigned MaxPoints = 64;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AlignedSysAlloc allocator;
    static bool started = System::Init(&allocator);
    if (!started || size < 3 || size > 4096) return 0;
    // Never destroyed: the kernel's heap goes first at exit. Each run ends with the heaps released.
    static MeshGeneratorImpl& gen = *new MeshGeneratorImpl(Memory::GetGlobalHeap());
    static StrokeQueryGeneratorImpl& query = *new StrokeQueryGeneratorImpl(Memory::GetGlobalHeap());
    static LinearHeap& heap1 = *new LinearHeap(Memory::GetGlobalHeap(), 8192);
    static LinearHeap& heap2 = *new LinearHeap(Memory::GetGlobalHeap(), 8192);
    static WholeWalkTessellator& whole = *new WholeWalkTessellator(&heap1, &heap2);

    Reader r{data, size};
    const uint8_t settings = r.U8(), width = r.U8(), epsilon = r.U8();
    const bool split = settings & 4, shorts = settings & 8;
    FillTessellator* t = gen.GetFillTessellator();
    StrokePointSink* sink = query.GetStrokePointSink();
    gen.Clear();
    query.Clear();
    whole.Clear();
    ToleranceParams tol;
    tol.MinDet3D = epsilon ? std::ldexp(1.0f, -(epsilon / 8)) : 0.0f;
    for (FillTessellator* each : {t, static_cast<FillTessellator*>(&whole)})
    {
        each->SetFillRule(settings & 3);
        each->SetEdgeAAWidth(width / 16.0f);
        each->SetToleranceParams(tol);
    }

    std::set<uint32_t> styles = {0};
    unsigned points = 0;
    double reach = 0;          // the largest input coordinate
    LsTest::TestPathSet paths; // as read, for the exact area
    while (r.Has(6))
    {
        const uint8_t head = r.U8();
        const unsigned left = r.U16(), right = r.U16();
        const uint8_t complex = r.U8();
        const unsigned n = head & 63;
        for (unsigned i = 0; i < n && points < MaxPoints && r.Has(shorts ? 4 : 8); ++i)
        {
            float x, y;
            if (shorts)
                x = r.Coord(), y = r.Coord();
            else
                x = r.F32(), y = r.F32();
            t->AddVertex(x, y);
            whole.AddVertex(x, y);
            ++points;
            reach = std::max({reach, double(std::fabs(x)), double(std::fabs(y))});
            if (paths.empty() || paths.back().Left != TessMaxStyle + 1)
                paths.push_back({{}, TessMaxStyle + 1});
            paths.back().Points.push_back({x, y});
            sink->AddVertex(x, y);
        }
        if (head & 64)
        {
            t->ClosePath();
            whole.ClosePath();
            sink->ClosePath();
        }
        if (!paths.empty() && paths.back().Left == TessMaxStyle + 1)
        {
            paths.back().Left = left, paths.back().Right = right;
            paths.back().ClosePath = head & 64;
        }
        t->FinalizePath(left, right, complex & 1, complex & 2);
        whole.FinalizePath(left, right, complex & 1, complex & 2);
        sink->FinalizePath(left, right, false, false);
        styles.insert(left);
        styles.insert(right);
    }
    if (t->IsStrokerMode()) styles.insert(1);

    // The sink keeps whole paths of three points or more, back to back.
    uint32_t next = 0;
    for (uint32_t i = 0; i < sink->GetPathCount(); ++i)
    {
        Check(sink->GetPath(i).Start == next && sink->GetPath(i).Count >= 3);
        next += sink->GetPath(i).Count;
    }
    Check(next == sink->GetPointCount());

    t->Tessellate(split);
    whole.Tessellate(split);
    const bool failed = t->HasFailed();
    // The whole walk spends more of the step budget, so it may give up where the local lines finish.
    if (!failed && !whole.HasFailed()) Check(Output(*t) == Output(whole));
    const unsigned meshes = t->GetMeshCount();
    Check(failed ? meshes <= 1 : meshes >= 1);
    Check(!failed || t->GetVertexCount() == 0);
    const LsTest::TessMeshSet set = LsTest::ReadMeshes(*t); // before the mapping below moves them
    Matrix2x4 back;
    // An identity answer means the bounds could not be mapped (degenerate or beyond float range).
    const bool mapped = !t->MapBoundsToRect(&back, -32764, -32764, 32764, 32764).IsIdentity();

    unsigned total = 0;
    std::vector<TessVertex> vertices;
    TessVertex buffer[64];
    for (unsigned i = 0; i < meshes; ++i)
    {
        TessMesh m;
        t->GetMesh(i, &m);
        Check(m.MeshIdx == i && m.StartVertex == 0);
        Check((m.Flags1 & ~0x8008u) == 0 && (m.Flags2 & ~0x8000u) == 0);
        Check(styles.count(m.Style1) && styles.count(m.Style2));
        vertices.clear();
        while (const unsigned n = t->GetVertices(&m, buffer, 64))
            vertices.insert(vertices.end(), buffer, buffer + n);
        Check(vertices.size() == t->GetMeshVertexCount(i));
        for (size_t k = 0; k < vertices.size(); ++k)
        {
            const TessVertex& v = vertices[k];
            Check(v.Mesh == i && v.Idx == k);
            Check(DocumentedFlags(v.Flags));
            for (uint16_t s : v.Styles)
                Check(s == 0xFFFF || styles.count(s));
            if (mapped && std::isfinite(v.x) && std::isfinite(v.y))
                Check(std::fabs(v.x) <= 32764.5f && std::fabs(v.y) <= 32764.5f);
        }
        total += unsigned(vertices.size());
        const unsigned triangles = t->GetMeshTriangleCount(i);
        std::vector<uint16_t> indices(size_t(triangles) * 3);
        if (triangles) t->GetTrianglesI16(i, indices.data(), 0, triangles);
        for (uint16_t index : indices)
            Check(vertices.size() > 65535 || index < vertices.size());
    }
    Check(total <= t->GetVertexCount());

    // Finite input well inside the float range gives finite vertices, and, for small fills of few
    // styles under a fill rule without a fringe or a merging epsilon, the interior triangles cover the
    // exact filled area (open paths closed back to their start where their ends do not meet).
    if (reach <= 1e15)
        for (const auto& m : set.Meshes)
            for (const TessVertex& v : m.Vertices)
                Check(std::isfinite(v.x) && std::isfinite(v.y));
    const unsigned rule = settings & 3;
    const bool smallStyles = styles.empty() || *styles.rbegin() <= 255;
    if (!failed && shorts && points <= 64 && smallStyles && rule <= 1 && width == 0 &&
        (epsilon == 0 || epsilon >= 133) && t->GetDroppedPieceCount() == 0 && !t->IsStrokerMode())
    {
        const double exact = LsTest::ExactFilledArea(LsTest::AsFilled(paths), rule == 1);
        double got = 0;
        for (const auto& m : set.Meshes)
            for (size_t k = 0; k + 2 < m.Indices.size(); k += 3)
                got += std::fabs(LsTest::TriangleArea2(m.Vertices[m.Indices[k]], m.Vertices[m.Indices[k + 1]],
                                                       m.Vertices[m.Indices[k + 2]])) /
                       2;
        if (getenv("TESS_FUZZ_AREA")) std::fprintf(stderr, "area %g exact %g\n", got, exact);
        Check(std::fabs(got - exact) <= 1e-3 * LsTest::PathBounds(paths).Area() + 1e-2);
    }
    gen.Clear();
    query.Clear();
    whole.Clear();
    return 0;
}
