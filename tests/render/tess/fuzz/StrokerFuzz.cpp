// Centre lines through the stroke path collector (joining, dashes, transform, snapping) into each of
// the three strokers, asserting that every triangle index is in range and the outlines stay bounded.
//
// Input: a settings byte (bits 0-1 join, 2-3 start cap, 4-5 end cap, bit 6 dashes, bit 7 snap), raw
// floats for the half width, the miter limit, the curve tolerance and the scale, a dash count byte
// (read as given; at most 16 lengths follow as raw floats) and the phase; then paths: a header byte
// (bits 0-4 edge count, bit 5 closed), the start point, and per edge a kind byte (0 line, 1 quadratic,
// 2 cubic) and its points, every point two signed 16-bit values in 1/16 units.
#include "kernel/SysAlloc.h"
#include "kernel/System.h"
#include "render/Curves.h"
#include "render/ShapeBounds.h"
#include "render/ShapeData.h"
#include "render/tess/MeshGeneratorImpl.h"
#include "tests/render/tess/fuzz/FuzzInput.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

using FuzzInput::Reader;

void Feed(TessellatorInterface* s, const StrokePath& path, const StrokePoint* pts, const ToleranceParams& tol)
{
    const unsigned n = path.GetCount();
    if (!n) return;
    const StrokePoint* p = pts + path.start;
    s->AddVertex(p[0].x, p[0].y);
    for (unsigned i = 1; i < n;)
    {
        if (p[i].kind == 2 && i + 1 < n)
        {
            TessellateQuadCurve(s, tol, p[i].x, p[i].y, p[i + 1].x, p[i + 1].y);
            i += 2;
        }
        else if (p[i].kind == 3 && i + 2 < n)
        {
            TessellateCubicCurve(s, tol, p[i].x, p[i].y, p[i + 1].x, p[i + 1].y, p[i + 2].x, p[i + 2].y);
            i += 3;
        }
        else
            s->AddVertex(p[i].x, p[i].y), ++i;
    }
    if (path.IsClosed()) s->ClosePath();
}

void CheckMesh(const TessellatorInterface& t)
{
    const unsigned vertices = t.GetVertexCount();
    const unsigned meshes = t.GetMeshCount();
    Check(meshes <= 1);
    if (!meshes) return;
    const unsigned triangles = t.GetMeshTriangleCount(0);
    Check(triangles > 0);
    TessMesh mesh;
    t.GetMesh(0, &mesh);
    Check(mesh.VertexCount == vertices);
    TessVertex v[64];
    unsigned read = 0;
    while (const unsigned n = t.GetVertices(&mesh, v, 64))
        read += n;
    Check(read == vertices);
    // Indices in range before the 16-bit truncation.
    if (vertices <= 0x10000)
        for (unsigned i = 0; i < triangles; ++i)
        {
            uint16_t idx[3];
            t.GetTrianglesI16(0, idx, i, 1);
            for (uint16_t k : idx)
                Check(k < vertices);
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AlignedSysAlloc allocator;
    static bool started = System::Init(&allocator);
    if (!started || size < 22 || size > (1 << 14)) return 0;
    static MeshGeneratorImpl& gen = *new MeshGeneratorImpl(Memory::GetGlobalHeap());
    static StrokeQueryGeneratorImpl& query = *new StrokeQueryGeneratorImpl(Memory::GetGlobalHeap());

    Reader r{data, size};
    const uint8_t settings = r.U8();
    const float halfWidth = r.F32(), miter = r.F32(), tolerance = r.F32(), scale = r.F32();
    Ptr<StrokeDashPattern> dash;
    dash.Adopt(new StrokeDashPattern());
    dash->Count = r.U8();
    for (uint32_t i = 0; i < dash->Count && i < 16; ++i)
        dash->Lengths[i] = r.F32();
    dash->Phase = r.F32();

    gen.Clear();
    query.Clear();
    StrokePathCollector* col = gen.GetStrokePathCollector();
    while (r.Has(5))
    {
        const uint8_t head = r.U8();
        const float x = r.Coord(), y = r.Coord();
        col->AddPoint(x, y, 1);
        for (unsigned e = 0; e < (head & 31u) && r.Has(5); ++e)
        {
            const uint8_t kind = r.U8() % 3;
            const float a = r.Coord(), b = r.Coord();
            if (kind == 0)
                col->AddPoint(a, b, 1);
            else if (kind == 1)
            {
                const float c = r.Coord(), d = r.Coord();
                col->AddQuad(a, b, c, d);
            }
            else
            {
                const float c = r.Coord(), d = r.Coord(), f = r.Coord(), g = r.Coord();
                col->AddCubic(a, b, c, d, f, g);
            }
        }
        col->FinalizePath(head & 32 ? 1 : 0, 0, false, false);
    }
    col->JoinPaths();
    ToleranceParams tol;
    tol.CurveTolerance = tolerance;
    if (settings & 64) col->ApplyDashes(*dash, tol, scale);
    // A tolerance the flatteners cannot use would only slow every run down.
    tol.CurveTolerance = std::isfinite(tolerance) && tolerance > 0.01f ? tolerance : 1.0f;
    const MatrixPointTransformer transform(Matrix2x4(scale, 0, 0, scale, 0.5f, 0.5f));
    col->TransformPoints(transform);
    if (settings & 128)
        col->SnapToPixels(0.5f, 0.5f);
    else
        col->Translate(0.25f, 0.25f);
    const StrokePoint* pts = col->GetOutputPoints();
    const unsigned paths = col->GetOutputPathCount();

    const unsigned join = settings & 3, startCap = (settings >> 2) & 3, endCap = (settings >> 4) & 3;
    Stroker* outline = query.GetStroker();
    outline->SetHalfWidth(halfWidth);
    outline->SetLineJoin(join);
    outline->SetStartCap(startCap);
    outline->SetEndCap(endCap);
    outline->SetMiterLimit(miter);
    outline->SetToleranceParams(tol);
    for (unsigned i = 0; i < paths; ++i)
    {
        Feed(outline, col->GetOutputPath(i), pts, tol);
        outline->GenerateStroke(query.GetPointSink());
    }
    StrokePointSink* sink = query.GetStrokePointSink();
    for (uint32_t i = 0; i < sink->GetPathCount(); ++i)
        Check(sink->GetPath(i).Start + sink->GetPath(i).Count <= sink->GetPointCount());

    StrokerAA* aa = gen.GetStrokerAA();
    aa->SetHalfWidth1(halfWidth);
    aa->SetHalfWidth2(halfWidth * 0.5f);
    aa->SetFringeWidth1(0.95f);
    aa->SetFringeWidth2(settings & 1 ? 0.0f : 0.95f);
    aa->SetSideStyles(1, settings & 2 ? 2 : 1);
    aa->SetLineJoin(join);
    aa->SetStartCap(startCap);
    aa->SetEndCap(endCap);
    aa->SetMiterLimit(miter);
    aa->SetToleranceParams(tol);
    aa->Clear();
    for (unsigned i = 0; i < paths; ++i)
    {
        Feed(aa, col->GetOutputPath(i), pts, tol);
        aa->FinalizePath(0, 0, false, false);
    }
    CheckMesh(*aa);

    StrokerAux* aux = gen.GetStrokerAux();
    aux->SetFringeWidth(halfWidth);
    aux->SetToleranceParams(tol);
    aux->Clear();
    // The collector's output lives on its own heap: the hairline stroker's Clear leaves it alone.
    for (unsigned i = 0; i < col->GetOutputPathCount(); ++i)
    {
        Feed(aux, col->GetOutputPath(i), col->GetOutputPoints(), tol);
        aux->FinalizePath(0, 0, false, false);
    }
    aux->GenerateHairlines();
    CheckMesh(*aux);
    return 0;
}
