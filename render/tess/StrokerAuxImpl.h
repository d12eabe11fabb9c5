#pragma once
// The hairline stroker: thin translucent strokes as anti-aliased hairlines that never cover a pixel
// twice. The centre lines become a planar graph (split at every crossing and shared point) by a
// scan-line sweep; every face of the graph is walked, and a fringe of FringeWidth is laid along each
// face boundary on the same side of every walked edge. Each graph edge is walked once per direction,
// so every line gets a fringe on both sides; the centre line is opaque, the fringe's outer edge
// transparent.
//
// Stages of GenerateHairlines: scan lines (points closer in y than the relative Epsilon share a y),
// chains (runs of segments strictly descending, horizontals apart), the sweep (beams between scan
// lines; crossings found by an insertion sort of the active chains on their x at the beam's bottom),
// directed edges sorted around each vertex by EdgeKey, face walks and fringes.
//
// Memory: everything lives on the toolkit's stroker heap; Clear releases it. Errors: a heap refusal,
// more than StrokeAuxMaxCrossings crossings or more than StrokeMaxMeshVertices vertices leave the
// mesh empty until Clear. Non-finite points are dropped as they arrive. Threading: render thread only.
#include "render/Stroker.h"
#include "render/tess/ArrayPagedLH.h"
#include "render/tess/StrokeGeometry.h"
#include "render/tess/StrokeMesh.h"
#include "render/tess/TessTypes.h"

namespace Lodestone::Render
{

// n lines through one point cross n^2 / 2 times; past this the mesh stays empty.
inline constexpr uint32_t StrokeAuxMaxCrossings = 1u << 20;

// Orders the directions leaving a point: grows with atan2(dy, dx) from -1 to 1; 0 for no direction.
float EdgeKey(float dx, float dy);

class StrokerAuxImpl final : public StrokerAux
{
public:
    explicit StrokerAuxImpl(LinearHeap* heap);

    void Clear() override;
    float GetLastX() const override;
    float GetLastY() const override;
    void AddVertex(float x, float y) override;
    void ClosePath() override;
    void FinalizePath(unsigned, unsigned, bool, bool) override;
    void Transform(const Matrix2x4& m) override { Mesh.Transform(m); }
    const Matrix2x4& MapBoundsToRect(Matrix2x4* out, float x1, float y1, float x2, float y2) override
    {
        return Mesh.MapBoundsToRect(out, x1, y1, x2, y2);
    }
    unsigned GetVertexCount() const override { return Failed ? 0 : Mesh.GetVertexCount(); }
    unsigned GetMeshCount() const override { return Failed ? 0 : Mesh.GetMeshCount(); }
    unsigned GetMeshVertexCount(unsigned) const override { return GetVertexCount(); }
    unsigned GetMeshTriangleCount(unsigned) const override { return Failed ? 0 : Mesh.GetTriangleCount(); }
    void GetMesh(unsigned, TessMesh* out) const override
    {
        Mesh.GetMesh(out);
        if (Failed) out->VertexCount = 0;
    }
    unsigned GetVertices(TessMesh* mesh, TessVertex* out, unsigned capacity) const override
    {
        return Failed ? 0 : Mesh.GetVertices(mesh, out, capacity);
    }
    void GetTrianglesI16(unsigned, uint16_t* out, unsigned first, unsigned count) const override
    {
        if (!Failed) Mesh.GetTrianglesI16(out, first, count);
    }

    void SetFringeWidth(float w) override { FringeWidth = w; }
    void SetToleranceParams(const ToleranceParams& params) override;
    void GenerateHairlines() override;

    const StrokeMesh& GetStrokeMesh() const { return Mesh; }
    bool HasFailed() const { return Failed; }
    // After GenerateHairlines: graph vertices (the opaque ones), undirected graph edges and face walks.
    uint32_t GetGraphVertexCount() const { return GraphVertices; }
    uint32_t GetGraphEdgeCount() const { return GraphEdges; }
    uint32_t GetFaceCount() const { return Faces; }

    float Epsilon = 0.0f;
    float IntersectionEpsilon = 0.01f;
    float FringeWidth = 0.5f;

private:
    static constexpr uint32_t None = 0xFFFFFFFF;
    static constexpr uint32_t Walked = 0x80000000;

    struct Path
    {
        uint32_t First, Last;
    };
    struct Edge
    {
        uint32_t From, To; // To lies below From
        float Slope;       // dx / dy
        uint32_t Next;     // next edge of the chain, None at its end
    };
    enum ChainFlags : uint32_t
    {
        Chain_Ended = 1,
        Chain_Moved = 2,
    };
    struct Chain
    {
        uint32_t CurEdge;
        float StartY;
        float TopX;    // the start x before activation
        float BottomX; // the first edge's slope before activation
        uint32_t Flags;
        uint32_t LastVertex;
    };
    struct Horizontal
    {
        float x1, x2, y;
        uint32_t First, Last;
    };
    struct Crossing
    {
        uint32_t A, B;
        float y;
    };
    struct DirectedEdge
    {
        uint32_t From; // bit 31: walked
        uint32_t To;
        float Key;
    };

    void BuildGraph();
    void BuildChains(const Path& path);
    void AddChain(uint32_t from, uint32_t to, int step);
    bool AdvanceBeam(float d, float h, uint32_t newFrom, uint32_t newTo);
    void EmitScanline(bool snapshot, float y);
    uint32_t ChainVertexAt(Chain& chain, float y, bool atCrossing);
    uint32_t SplitHorizontals(Chain& chain, uint32_t v, float y);
    uint32_t AddGraphVertex(float x, float y);
    void AddGraphEdge(uint32_t a, uint32_t b);
    void WalkFace(uint32_t start);
    void EmitFringe();
    // Directed edges leaving v: [*first, *end).
    void edgesFrom(uint32_t v, uint32_t* first, uint32_t* end) const;
    float edgeX(const Edge& e, float y) const;
    // The chain's point at y, as ChainVertexAt takes it at a crossing.
    float chainX(const Chain& chain, float y) const;
    // Vertex v lies at y and within Epsilon of x.
    bool isNear(uint32_t v, float x, float y) const;
    uint32_t newVertex(double x, double y, bool opaque);
    void fail() { Failed = true; }
    void resetArrays();

    LinearHeap* pHeap;
    uint64_t Generation;
    // Input.
    TessPointArray Points;
    ArrayPagedLH<Path, PagedGeometry::Paths> Paths;
    uint32_t PathStart = 0;
    // Sweep.
    ArrayPagedLH<uint32_t, PagedGeometry::SweepIndices> Scanlines;
    ArrayPagedLH<Edge, PagedGeometry::Points> Edges;
    ArrayPagedLH<Chain, PagedGeometry::Chains> Chains;
    ArrayPagedLH<uint32_t, PagedGeometry::References> ChainOrder;
    ArrayPagedLH<Horizontal, PageGeometry{4, 4}> Horizontals;
    ArrayPagedLH<uint32_t, PagedGeometry::References> Active[2];
    unsigned ActiveIndex = 0;
    ArrayPagedLH<uint32_t, PagedGeometry::References> Snapshot;
    ArrayPagedLH<uint32_t, PagedGeometry::SweepIndices> Work;
    ArrayPagedLH<Crossing, PagedGeometry::Intersections> Crossings;
    uint64_t CrossingsSeen = 0;
    uint32_t HorizontalFirst = 0, HorizontalCount = 0;
    float LastX = -1e30f, LastY = -1e30f;
    uint32_t LastIndex = None;
    // Graph and output.
    ArrayPagedLH<DirectedEdge, PagedGeometry::Points> Directed;
    ArrayPagedLH<uint32_t, PagedGeometry::SweepIndices> Walk;
    StrokeMesh Mesh;
    uint32_t GraphVertices = 0, GraphEdges = 0, Faces = 0;
    bool Failed = false;
};

} // namespace Lodestone::Render
