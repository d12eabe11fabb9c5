/*
 * Records how geometry code drives its tessellators and strokers, and plays back results set by
 * the test. FakeMeshGenerator owns one CallLog and five tools built on RecordingTool, so calls to
 * different tools end up in one list in the order they were made. Points collect in the tool,
 * FinalizePath ends a path, and a generating step such as Tessellate switches the vertex count
 * from the input to the script. Meshes are not computed: a test has to put them in Meshes
 * beforehand. RecordingVertexOutput is the far end, keeping the vertices and indices that a
 * provider writes.
 */
#pragma once
// A recording stand-in for the renderer's mesh toolkit: every tool logs its calls and parameters into
// one shared call log and hands back scripted meshes. Vertices added are counted, not logged.
#include "render/MeshGenerator.h"
#include "render/ShapeBounds.h"
#include "render/VertexOutput.h"
#include "tests/render/support/NullTessellator.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace LsTest
{

using Lodestone::Render::Matrix2x4;
using Lodestone::Render::TessMesh;
using Lodestone::Render::TessVertex;
using Lodestone::Render::ToleranceParams;

struct CallLog
{
    std::vector<std::string> Lines;
    void Add(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        char buf[256];
        va_list args;
        va_start(args, fmt);
        vsnprintf(buf, sizeof buf, fmt, args);
        va_end(args);
        Lines.emplace_back(buf);
    }
    bool Has(const std::string& line) const
    {
        for (const std::string& l : Lines)
            if (l == line) return true;
        return false;
    }
    // Lines starting with prefix, in order.
    std::vector<std::string> Starting(const std::string& prefix) const
    {
        std::vector<std::string> r;
        for (const std::string& l : Lines)
            if (l.compare(0, prefix.size(), prefix) == 0) r.push_back(l);
        return r;
    }
};

struct ScriptedMesh
{
    TessMesh Info{};
    std::vector<TessVertex> Vertices;
    std::vector<uint16_t> Triangles; // three per triangle
};

// Input recording and scripted output of any tool that implements the tessellator interface.
template <class Base>
class RecordingTool : public NullTessellator<Base>
{
public:
    // Both pointers are kept without a copy of what they point to, so the log and the name must
    // outlive the tool.
    RecordingTool(CallLog* log, const char* name) : Log(log), Name(name) {}

    CallLog* Log;
    const char* Name;
    std::vector<Lodestone::Render::PointF> Input;
    unsigned Finalized = 0;
    std::vector<ScriptedMesh> Meshes;
    // Vertex counts GetVertexCount reports after each Tessellate (then the meshes' own counts).
    std::vector<unsigned> CountsAfterTessellate;
    unsigned Tessellations = 0;
    Matrix2x4 VertexMatrix;

    void Clear() override
    {
        Log->Add("%s.Clear", Name);
        Reset();
    }
    // The generator's clear: no log line of its own.
    void Reset()
    {
        // Only the recorded input and the tessellated state go. Meshes, Finalized and
        // Tessellations stay, so the script in CountsAfterTessellate continues across clears
        // instead of starting again.
        Input.clear();
        PathStart = 0;
        Tessellated = false;
    }
    float GetLastX() const override { return Input.empty() ? 0 : Input.back().x; }
    float GetLastY() const override { return Input.empty() ? 0 : Input.back().y; }
    void AddVertex(float x, float y) override { Input.push_back({x, y}); }
    void ClosePath() override { Log->Add("%s.ClosePath", Name); }
    // Like the tessellator, a path of fewer than two points is dropped.
    void FinalizePath(unsigned l, unsigned r, bool lc, bool rc) override
    {
        ++Finalized;
        Log->Add("%s.FinalizePath %u %u %d %d", Name, l, r, lc, rc);
        // PathStart is the index in Input where the current path begins. With PathStart 4 and 5
        // points the path has 1 point, so Input shrinks back to 4 and the next path starts there.
        if (Input.size() - PathStart < 2) Input.resize(PathStart);
        PathStart = Input.size();
    }
    void Transform(const Matrix2x4& m) override
    {
        // Logs the two rows without their third column, M[0][2] and M[1][2]; the recorded points
        // are not moved.
        Log->Add("%s.Transform %g %g %g %g %g %g", Name, m.M[0][0], m.M[0][1], m.M[0][3], m.M[1][0],
                 m.M[1][1], m.M[1][3]);
    }
    const Matrix2x4& MapBoundsToRect(Matrix2x4* out, float x1, float y1, float x2, float y2) override
    {
        // The bounds are only logged; the result is whatever the test put in VertexMatrix, and the
        // returned reference is to the caller's own object.
        Log->Add("%s.MapBoundsToRect %g %g %g %g", Name, x1, y1, x2, y2);
        *out = VertexMatrix;
        return *out;
    }
    unsigned GetVertexCount() const override
    {
        if (!Tessellated) return unsigned(Input.size());
        // Tessellations is at least 1 here. With scripted counts 100 and 20 the first run reports
        // 100, the second 20, and from the third on the sum over Meshes is reported.
        if (Tessellations <= CountsAfterTessellate.size()) return CountsAfterTessellate[Tessellations - 1];
        unsigned n = 0;
        for (const ScriptedMesh& m : Meshes)
            n += unsigned(m.Vertices.size());
        return n;
    }
    unsigned GetMeshCount() const override { return unsigned(Meshes.size()); }
    unsigned GetMeshVertexCount(unsigned i) const override { return unsigned(Meshes[i].Vertices.size()); }
    unsigned GetMeshTriangleCount(unsigned i) const override
    {
        return unsigned(Meshes[i].Triangles.size() / 3);
    }
    void GetMesh(unsigned i, TessMesh* out) const override
    {
        *out = Meshes[i].Info;
        // MeshIdx ties the handed-out mesh to its script and StartVertex is the read position, so
        // GetVertices relies on a mesh that was set up here.
        out->MeshIdx = i;
        out->StartVertex = 0;
    }
    unsigned GetVertices(TessMesh* mesh, TessVertex* out, unsigned capacity) const override
    {
        const std::vector<TessVertex>& v = Meshes[mesh->MeshIdx].Vertices;
        // Reads in portions: 10 vertices with a capacity of 4 come out as 4, 4, 2 and then 0. The
        // inner min keeps the unsigned subtraction from wrapping if StartVertex is past the end.
        const unsigned n =
            std::min(capacity, unsigned(v.size()) - std::min(mesh->StartVertex, unsigned(v.size())));
        std::copy_n(v.data() + mesh->StartVertex, n, out);
        mesh->StartVertex += n;
        return n;
    }
    void GetTrianglesI16(unsigned i, uint16_t* out, unsigned first, unsigned count) const override
    {
        const std::vector<uint16_t>& t = Meshes[i].Triangles;
        // first and count are in triangles: first 2 and count 3 copy entries 6 to 14. The range
        // must lie within the mesh.
        std::copy(t.begin() + first * 3, t.begin() + (first + count) * 3, out);
    }

protected:
    size_t PathStart = 0;
    void markTessellated()
    {
        ++Tessellations;
        Tessellated = true;
    }
    bool Tessellated = false;
};

class FakeTessellator final : public RecordingTool<Lodestone::Render::Tessellator>
{
public:
    using RecordingTool::RecordingTool;
    void SetEdgeAAWidth(float w) override { Log->Add("%s.SetEdgeAAWidth %g", Name, w); }
    void SetFillRule(unsigned r) override { Log->Add("%s.SetFillRule %u", Name, r); }
    void SetToleranceParams(const ToleranceParams& p) override
    {
        Log->Add("%s.SetToleranceParams %g", Name, p.CurveTolerance);
    }
    void Tessellate(bool split) override
    {
        Log->Add("%s.Tessellate %d points=%zu", Name, split, Input.size());
        markTessellated();
    }
    // Not logged: callers set it around their work, which the logs do not follow.
    void SetOutputVertexLimit(uint32_t limit) override { OutputLimit = limit; }
    bool HasReachedOutputLimit() const override { return false; }
    uint32_t OutputLimit = 0;
};

class FakeStroker final : public RecordingTool<Lodestone::Render::Stroker>
{
public:
    using RecordingTool::RecordingTool;
    void SetHalfWidth(float w) override { Log->Add("%s.SetHalfWidth %g", Name, w); }
    void SetLineJoin(unsigned j) override { Log->Add("%s.SetLineJoin %u", Name, j); }
    void SetStartCap(unsigned c) override { Log->Add("%s.SetStartCap %u", Name, c); }
    void SetEndCap(unsigned c) override { Log->Add("%s.SetEndCap %u", Name, c); }
    void SetMiterLimit(float m) override { Log->Add("%s.SetMiterLimit %g", Name, m); }
    void SetToleranceParams(const ToleranceParams& p) override
    {
        Log->Add("%s.SetToleranceParams %g", Name, p.CurveTolerance);
    }
    // The outline is the centre line itself, as one filled path.
    void GenerateStroke(Lodestone::Render::TessellatorInterface* sink) override
    {
        Log->Add("%s.GenerateStroke points=%zu", Name, Input.size());
        for (const auto& p : Input)
            sink->AddVertex(p.x, p.y);
        // Finalized once for all the points, so separate input paths reach the sink as one. A
        // FakeTessellator as sink drops it if it has fewer than two points.
        sink->FinalizePath(1, 0, false, false);
        // PathStart must go back together with Input, or the next FinalizePath would subtract a
        // start beyond the end. Tessellated is left as it is.
        Input.clear();
        PathStart = 0;
    }
    // Does nothing and logs nothing, so the sink receives no points.
    void GenerateOffsetContour(Lodestone::Render::TessellatorInterface*, bool) override {}
};

class FakeStrokerAA final : public RecordingTool<Lodestone::Render::StrokerAA>
{
public:
    using RecordingTool::RecordingTool;
    void SetHalfWidth1(float w) override { Log->Add("%s.SetHalfWidth1 %g", Name, w); }
    void SetHalfWidth2(float w) override { Log->Add("%s.SetHalfWidth2 %g", Name, w); }
    void SetFringeWidth1(float w) override { Log->Add("%s.SetFringeWidth1 %g", Name, w); }
    void SetFringeWidth2(float w) override { Log->Add("%s.SetFringeWidth2 %g", Name, w); }
    void SetSideStyles(unsigned a, unsigned b) override { Log->Add("%s.SetSideStyles %u %u", Name, a, b); }
    void SetLineJoin(unsigned j) override { Log->Add("%s.SetLineJoin %u", Name, j); }
    void SetStartCap(unsigned c) override { Log->Add("%s.SetStartCap %u", Name, c); }
    void SetEndCap(unsigned c) override { Log->Add("%s.SetEndCap %u", Name, c); }
    void SetMiterLimit(float m) override { Log->Add("%s.SetMiterLimit %g", Name, m); }
    void SetToleranceParams(const ToleranceParams& p) override
    {
        Log->Add("%s.SetToleranceParams %g", Name, p.CurveTolerance);
    }
    void FinalizePath(unsigned l, unsigned r, bool lc, bool rc) override
    {
        RecordingTool::FinalizePath(l, r, lc, rc);
        // This tool has no separate generating step, so each finished path counts as a
        // tessellation: two paths use up two entries of CountsAfterTessellate.
        markTessellated();
    }
};

class FakeStrokerAux final : public RecordingTool<Lodestone::Render::StrokerAux>
{
public:
    using RecordingTool::RecordingTool;
    void SetFringeWidth(float w) override { Log->Add("%s.SetFringeWidth %g", Name, w); }
    void SetToleranceParams(const ToleranceParams& p) override
    {
        Log->Add("%s.SetToleranceParams %g", Name, p.CurveTolerance);
    }
    void GenerateHairlines() override
    {
        Log->Add("%s.GenerateHairlines points=%zu", Name, Input.size());
        markTessellated();
    }
};

// Keeps every input path as an output path; the post-processing steps are logged only, except
// TransformPoints, which moves the points.
class FakeStrokePathCollector final : public RecordingTool<Lodestone::Render::StrokePathCollector>
{
public:
    using RecordingTool::RecordingTool;
    std::vector<Lodestone::Render::StrokePoint> Points;
    std::vector<Lodestone::Render::StrokePath> Paths;
    // Hides the base member of the same name: this one indexes Points, while the base's indexes
    // Input.
    unsigned PathStart = 0;

    void Clear() override
    {
        // The base clears only its own Input, PathStart and state, so the members declared here
        // are emptied separately.
        RecordingTool::Clear();
        Points.clear();
        Paths.clear();
        PathStart = 0;
    }
    void AddPoint(float x, float y, uint8_t kind) override { Points.push_back({x, y, 0, kind}); }
    void AddQuad(float cx, float cy, float x, float y) override
    {
        // Control point and end point carry the same kind, so a quad is two points of kind 2 and a
        // cubic three of kind 3.
        AddPoint(cx, cy, 2);
        AddPoint(x, y, 2);
    }
    void AddCubic(float c1x, float c1y, float c2x, float c2y, float x, float y) override
    {
        AddPoint(c1x, c1y, 3);
        AddPoint(c2x, c2y, 3);
        AddPoint(x, y, 3);
    }
    void FinalizePath(unsigned closed, unsigned, bool, bool) override
    {
        const unsigned n = unsigned(Points.size()) - PathStart;
        Log->Add("%s.FinalizePath closed=%u points=%u", Name, closed, n);
        // The closed flag shares a word with the count, so a reader has to separate the two. A
        // path of fewer than two points gets no entry, yet its points stay: after paths of 3, 1
        // and 4 points, Paths holds the starts 0 and 4.
        if (n >= 2) Paths.push_back({PathStart, n | (closed ? Lodestone::Render::StrokePath::Closed : 0)});
        PathStart = unsigned(Points.size());
    }
    void JoinPaths() override { Log->Add("%s.JoinPaths", Name); }
    void ApplyDashes(const Lodestone::Render::StrokeDashPattern&, const ToleranceParams&,
                     float scale) override
    {
        Log->Add("%s.ApplyDashes %g", Name, scale);
    }
    void TransformPoints(const Lodestone::Render::PointTransformer& t) override
    {
        Log->Add("%s.TransformPoints", Name);
        for (auto& p : Points)
            t.Transform(&p.x, &p.y);
    }
    void SnapToPixels(float dx, float dy) override { Log->Add("%s.SnapToPixels %g %g", Name, dx, dy); }
    void Translate(float dx, float dy) override { Log->Add("%s.Translate %g %g", Name, dx, dy); }
    unsigned GetOutputPathCount() const override { return unsigned(Paths.size()); }
    const Lodestone::Render::StrokePath& GetOutputPath(unsigned i) const override { return Paths[i]; }
    const Lodestone::Render::StrokePoint* GetOutputPoints() const override { return Points.data(); }
};

class FakeMeshGenerator final : public Lodestone::Render::MeshGenerator
{
public:
    CallLog Log;
    FakeTessellator Tess{&Log, "tess"};
    FakeStroker Stroke{&Log, "stroker"};
    FakeStrokerAA StrokeAA{&Log, "strokerAA"};
    FakeStrokerAux StrokeAux{&Log, "strokerAux"};
    FakeStrokePathCollector Collector{&Log, "collector"};

    void Clear() override
    {
        Log.Add("gen.Clear");
        // Reset is used instead of Clear so that one call leaves one line in the log.
        Tess.Reset();
        Stroke.Reset();
        StrokeAA.Reset();
        StrokeAux.Reset();
        Collector.Reset();
        // Reset comes from the base and does not touch these three members.
        Collector.Points.clear();
        Collector.Paths.clear();
        Collector.PathStart = 0;
    }
    Lodestone::Render::Tessellator* GetTessellator() override { return &Tess; }
    Lodestone::Render::Stroker* GetStroker() override { return &Stroke; }
    Lodestone::Render::StrokerAA* GetStrokerAA() override { return &StrokeAA; }
    Lodestone::Render::StrokerAux* GetStrokerAux() override { return &StrokeAux; }
    Lodestone::Render::StrokePathCollector* GetStrokePathCollector() override { return &Collector; }
};

// Keeps what a mesh provider writes; Accept false refuses Begin.
class RecordingVertexOutput final : public Lodestone::Render::VertexOutput
{
public:
    bool Accept = true;
    // When false only the counters run, so large meshes can pass through without being stored;
    // Vertices and Indices then keep what they held.
    bool KeepData = true;
    std::vector<Lodestone::Render::VertexOutputFill> Fills;
    Matrix2x4 VertexMatrix;
    std::vector<std::vector<uint8_t>> Vertices; // per fill, raw bytes
    std::vector<std::vector<uint16_t>> Indices;
    std::vector<unsigned> VertexBatches;
    unsigned Begins = 0, Ends = 0;
    uint64_t VerticesSeen = 0, IndicesSeen = 0;

    bool Begin(const Lodestone::Render::VertexOutputFill* fills, unsigned count, const Matrix2x4& m) override
    {
        ++Begins;
        if (!Accept) return false;
        // The fills are copied, but pFormat inside them is a pointer that must stay valid for the
        // later SetVertices calls.
        Fills.assign(fills, fills + count);
        VertexMatrix = m;
        if (KeepData)
        {
            Vertices.assign(count, {});
            Indices.assign(count, {});
        }
        return true;
    }
    void SetVertices(unsigned fill, unsigned first, const void* v, unsigned count) override
    {
        VerticesSeen += count;
        if (!KeepData) return;
        VertexBatches.push_back(count);
        const size_t stride = Fills[fill].pFormat->Size;
        std::vector<uint8_t>& dst = Vertices[fill];
        // Sizes the array to end right after this batch, so the batches of a fill must arrive in
        // ascending order. With a stride of 12, first 4 and count 2 give 72 bytes, and the copy
        // starts at byte 48.
        dst.resize((first + count) * stride);
        std::memcpy(dst.data() + first * stride, v, count * stride);
    }
    void SetIndices(unsigned fill, unsigned first, const uint16_t* idx, unsigned count) override
    {
        IndicesSeen += count;
        if (!KeepData) return;
        std::vector<uint16_t>& dst = Indices[fill];
        dst.resize(first + count);
        std::copy(idx, idx + count, dst.begin() + first);
    }
    void End() override { ++Ends; }

    const Lodestone::Render::ShapeVertex& ShapeVertexAt(unsigned fill, unsigned i) const
    {
        // Meaningful only if the fill was written in the ShapeVertex layout with KeepData on; i
        // must be below the number of vertices written.
        return reinterpret_cast<const Lodestone::Render::ShapeVertex*>(Vertices[fill].data())[i];
    }
};

} // namespace LsTest
