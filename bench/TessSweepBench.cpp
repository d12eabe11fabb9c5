// The fill tessellator's sweep and triangulation, measured in one run; compare as ratios:
// - TessellateCorpusFills against EarClipCorpusFills: every fill layer of the conformance corpus's
//   DefineShape 1-4 tags at scale 1, flattened once by the shape mesh provider and replayed into the
//   tessellator (edge anti-aliasing off), against a plain O(n^2) ear clipping of the same flattened
//   outlines, each closed contour alone, with point-in-triangle tests (goal: at most 1.5 times the
//   ear clipping). /0 takes every layer; /2000 only layers of at most 2,000 edges, where the ear
//   clipping's quadratic cost does not dominate. The counters give the linear heaps' footprint per
//   input edge: over the layers and for the largest layer;
// - SelfCrossing/0 (non-zero) and /1 (even-odd): 100 random polygons of 1,000 edges; the time per
//   item is the time per edge, "overBudget" counts polygons whose sweep ran out of steps;
// - TessellateHeaviestShape: every fill layer of the corpus shape with the most fill edges through
//   the mesh provider at scales 0.05, 1 and 20, as the corpus test takes each shape (goal: well
//   under a second);
// - edge anti-aliasing: TessellateCorpusFillsAA/0 (width 0.475, the shapes' own) against
//   TessellateCorpusFills/0, and TessellateGlyphs/1 against /0 (the corpus fonts' glyph outlines at
//   24 px with and without the fringe): goal at most 3 times. TessellateCorpusFillsAA/0 against
//   ScanlineCorpusFills (the same layers at scale 1 filled by plain scan lines, 4 sub-scanlines a
//   pixel, exact spans, into an 8-bit coverage buffer): goal at most 1 time, since a mesh is built
//   once and drawn on many frames. Rectangles/1 against /0: single rectangles with the fringe against
//   the fast path that takes them without (about 10 times expected).
// bench-libs: fx_load fx render kernel
#include "bench/BenchMain.h"
#include "bench/CorpusFiles.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/ShapeRecords.h"
#include "fx/load/TagLoaders.h"
#include "fx/load/ZlibSupport.h"
#include "render/LinearHeap.h"
#include "render/RecordingHAL.h"
#include "render/ShapeData.h"
#include "render/VertexOutput.h"
#include "render/tess/FillTessellator.h"
#include "render/tess/MeshGeneratorImpl.h"
#include "tests/render/support/NullTessellator.h"

#include <filesystem>
#include <string>

namespace
{
// The conformance corpus the glyph outlines come from: as bench/CorpusFiles.h finds it.
std::string ConformanceRoot()
{
    namespace fs = std::filesystem;
    if (const char* dir = std::getenv("LS_CONFORMANCE_DIR")) return dir;
    std::error_code ec;
    for (fs::path at = fs::read_symlink("/proc/self/exe", ec).parent_path(); !at.empty();
         at = at.parent_path())
    {
        if (fs::is_directory(at / "shared" / "conformance", ec))
            return (at / "shared" / "conformance").string();
        if (at == at.parent_path()) break;
    }
    return "";
}
} // namespace
#define LS_CONFORMANCE_DIR ConformanceRoot()
#include "tests/render/tess/support/CorpusGlyphs.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

using Contour = std::vector<PointF>;

struct LayerPath
{
    uint32_t Start, End; // points, inclusive
    unsigned Left, Right;
    bool LeftComplex, RightComplex;
};

// One fill layer as the shape mesh provider feeds it.
struct LayerInput
{
    std::vector<PointF> Points;
    std::vector<LayerPath> Paths;
    unsigned Rule = 0;
    ToleranceParams Tolerances;
    size_t Edges() const
    {
        size_t n = 0;
        for (const LayerPath& p : Paths)
            n += p.End - p.Start;
        return n;
    }
};

// Keeps what the provider feeds: the layers tessellated, nothing back.
class FillRecorder final : public LsTest::NullTessellator<Tessellator>
{
public:
    std::vector<LayerInput>* pLayers = nullptr;

    void Clear() override
    {
        Current = LayerInput();
        PathStart = 0;
    }
    float GetLastX() const override { return Current.Points.empty() ? 0 : Current.Points.back().x; }
    float GetLastY() const override { return Current.Points.empty() ? 0 : Current.Points.back().y; }
    void AddVertex(float x, float y) override { Current.Points.push_back({x, y}); }
    void FinalizePath(unsigned l, unsigned r, bool lc, bool rc) override
    {
        if (Current.Points.size() - PathStart >= 2)
            Current.Paths.push_back({uint32_t(PathStart), uint32_t(Current.Points.size() - 1), l, r, lc, rc});
        else
            Current.Points.resize(PathStart);
        PathStart = Current.Points.size();
    }
    void SetEdgeAAWidth(float) override {}
    void SetFillRule(unsigned rule) override { Current.Rule = rule; }
    void SetToleranceParams(const ToleranceParams& p) override { Current.Tolerances = p; }
    void Tessellate(bool) override
    {
        Current.Points.resize(PathStart);
        if (!Current.Paths.empty()) pLayers->push_back(Current);
    }
    void SetOutputVertexLimit(uint32_t) override {}
    bool HasReachedOutputLimit() const override { return false; }

private:
    LayerInput Current;
    size_t PathStart = 0;
};

class RecordingGenerator final : public MeshGenerator
{
public:
    explicit RecordingGenerator(std::vector<LayerInput>* layers) : Real(Memory::GetGlobalHeap())
    {
        Recorder.pLayers = layers;
    }
    void Clear() override
    {
        Recorder.Clear();
        Real.Clear();
    }
    Tessellator* GetTessellator() override { return &Recorder; }
    Stroker* GetStroker() override { return Real.GetStroker(); }
    StrokerAA* GetStrokerAA() override { return Real.GetStrokerAA(); }
    StrokerAux* GetStrokerAux() override { return Real.GetStrokerAux(); }
    StrokePathCollector* GetStrokePathCollector() override { return Real.GetStrokePathCollector(); }

private:
    FillRecorder Recorder;
    MeshGeneratorImpl Real;
};

class NoOutput final : public VertexOutput
{
public:
    bool Begin(const VertexOutputFill*, unsigned, const Matrix2x4&) override { return true; }
    void SetVertices(unsigned, unsigned, const void*, unsigned) override {}
    void SetIndices(unsigned, unsigned, const uint16_t*, unsigned) override {}
    void End() override {}
};

std::mutex CollectLock;
std::vector<LayerInput>* Collecting = nullptr;

// The fill layers of one shape as the provider feeds them.
std::vector<LayerInput> ShapeLayers(ShapeMeshProvider* provider)
{
    std::vector<LayerInput> layers;
    RecordingGenerator gen(&layers);
    Ptr<RecordingHAL> hal;
    hal.Adopt(new RecordingHAL());
    hal->pMeshGenerator = &gen;
    for (unsigned layer = 0; layer < provider->GetLayerCount(); ++layer)
    {
        if (provider->GetLayer(layer).StrokeStyle) continue;
        NoOutput out;
        MeshRequest req;
        req.Layer = layer;
        provider->GetData(hal.GetPtr(), req, &out, 0);
    }
    hal.Clear();
    return layers;
}

// The shape with the most fill edges at scale 1, with the loaded movie its records live in.
struct HeavyShape
{
    size_t Edges = 0;
    Ptr<Fx::StyledShapeData> Shape;
    Ptr<Fx::ZlibSupport> Zlib;
    Ptr<Fx::FileOpener> Opener;
    struct Movie
    {
        std::unique_ptr<Fx::Loader> Loader;
        Ptr<Fx::LoadStates> States;
        Ptr<Fx::MovieData> Data;
        ~Movie()
        {
            Data.Clear();
            States.Clear();
        }
    };
    std::unique_ptr<Movie> Kept;
    ~HeavyShape()
    {
        Shape.Clear();
        Kept.reset();
    }
};
HeavyShape* Heaviest = nullptr;

void CollectShape(Fx::LoadProcess* process, const Fx::TagInfo& tag)
{
    Fx::Stream* stream = process->GetStream();
    const int32_t at = stream->Tell();
    stream->ReadU16();
    Ptr<Fx::StyledShapeData> shape;
    shape.Adopt(new Fx::StyledShapeData());
    if (shape->Read(process, tag.TagType, stream->GetTagBytesLeft(), true))
    {
        Ptr<ShapeMeshProvider> provider;
        provider.Adopt(new ShapeMeshProvider(shape.GetPtr()));
        std::vector<LayerInput> layers = ShapeLayers(provider.GetPtr());
        size_t edges = 0;
        for (const LayerInput& l : layers)
            edges += l.Edges();
        std::lock_guard<std::mutex> hold(CollectLock);
        if (edges > Heaviest->Edges)
        {
            Heaviest->Edges = edges;
            Heaviest->Shape = shape;
        }
        Collecting->insert(Collecting->end(), layers.begin(), layers.end());
    }
    stream->SetPosition(at);
}

std::vector<LayerInput>* Layers = nullptr; // freed before the kernel goes down

const std::vector<LayerInput>& CorpusLayers()
{
    if (Layers) return *Layers;
    Layers = new std::vector<LayerInput>();
    Heaviest = new HeavyShape();
    Collecting = Layers;
    for (uint32_t code : {2u, 22u, 32u, 83u})
        Fx::RegisterTagLoader(code, CollectShape);
    Ptr<Fx::ZlibSupport>& zlib = Heaviest->Zlib;
    zlib.Adopt(new Fx::ZlibSupport());
    Ptr<Fx::FileOpener>& opener = Heaviest->Opener;
    opener.Adopt(new Fx::FileOpener());
    for (const auto& file : LsBench::CorpusSwfFiles())
    {
        auto movie = std::make_unique<HeavyShape::Movie>();
        movie->Loader = std::make_unique<Fx::Loader>(opener.GetPtr(), zlib.GetPtr());
        movie->Loader->SetLog(nullptr);
        movie->States.Adopt(new Fx::LoadStates(movie->Loader->GetLoaderImpl()));
        const size_t before = Heaviest->Edges;
        movie->Data.Adopt(movie->Loader->GetLoaderImpl()->CreateMovieData(
            movie->States.GetPtr(),
            Fx::URLLocationInfo(Fx::URLLocationInfo::Location_LoadMovie, file.c_str()), 0));
        // The heaviest shape's records stay with its movie.
        if (Heaviest->Edges != before) Heaviest->Kept = std::move(movie);
    }
    for (uint32_t code : {2u, 22u, 32u, 83u})
        Fx::RegisterTagLoader(code, Fx::ShapeLoader);
    Collecting = nullptr;
    return *Layers;
}

// The closed contours of each style of a layer: its edges (reversed where the style is on the
// right) joined end to start.
std::vector<Contour> LayerContours(const LayerInput& layer)
{
    struct Edge
    {
        PointF A, B;
    };
    std::map<unsigned, std::vector<Edge>> byStyle;
    for (const LayerPath& p : layer.Paths)
        for (uint32_t i = p.Start; i < p.End; ++i)
        {
            const PointF a = layer.Points[i], b = layer.Points[i + 1];
            if (a.x == b.x && a.y == b.y) continue;
            if (p.Left) byStyle[p.Left].push_back({a, b});
            if (p.Right) byStyle[p.Right].push_back({b, a});
        }
    std::vector<Contour> out;
    auto key = [](PointF p)
    {
        uint64_t k;
        uint32_t x, y;
        std::memcpy(&x, &p.x, 4);
        std::memcpy(&y, &p.y, 4);
        k = (uint64_t(x) << 32) | y;
        return k;
    };
    for (auto& [style, edges] : byStyle)
    {
        std::multimap<uint64_t, size_t> from;
        for (size_t e = 0; e < edges.size(); ++e)
            from.emplace(key(edges[e].A), e);
        std::vector<bool> used(edges.size());
        for (size_t e = 0; e < edges.size(); ++e)
        {
            if (used[e]) continue;
            Contour c;
            for (size_t at = e;;)
            {
                used[at] = true;
                c.push_back(edges[at].A);
                auto range = from.equal_range(key(edges[at].B));
                size_t next = edges.size();
                for (auto it = range.first; it != range.second; ++it)
                    if (!used[it->second])
                    {
                        next = it->second;
                        break;
                    }
                if (next == edges.size()) break;
                at = next;
            }
            if (c.size() >= 3) out.push_back(std::move(c));
        }
    }
    return out;
}

double Cross(PointF a, PointF b, PointF c)
{
    return (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
}

// Plain ear clipping of one closed contour; returns the number of triangles.
size_t EarClip(const Contour& c, std::vector<uint32_t>* idx, std::vector<uint32_t>* tris)
{
    idx->resize(c.size());
    for (uint32_t i = 0; i < idx->size(); ++i)
        (*idx)[i] = i;
    double area = 0;
    for (size_t i = 0; i < c.size(); ++i)
        area += Cross({0, 0}, c[i], c[(i + 1) % c.size()]);
    const double sign = area > 0 ? 1 : -1;
    tris->clear();
    std::vector<uint32_t>& v = *idx;
    while (v.size() > 3)
    {
        bool cut = false;
        for (size_t i = 0; i < v.size() && !cut; ++i)
        {
            const uint32_t a = v[(i + v.size() - 1) % v.size()], b = v[i], d = v[(i + 1) % v.size()];
            if (Cross(c[a], c[b], c[d]) * sign <= 0) continue;
            bool inside = false;
            for (uint32_t p : v)
            {
                if (p == a || p == b || p == d) continue;
                if (Cross(c[a], c[b], c[p]) * sign >= 0 && Cross(c[b], c[d], c[p]) * sign >= 0 &&
                    Cross(c[d], c[a], c[p]) * sign >= 0)
                {
                    inside = true;
                    break;
                }
            }
            if (inside) continue;
            tris->insert(tris->end(), {a, b, d});
            v.erase(v.begin() + i);
            cut = true;
        }
        if (!cut) break;
    }
    if (v.size() == 3) tris->insert(tris->end(), {v[0], v[1], v[2]});
    return tris->size() / 3;
}

void EarClipCorpusFills(benchmark::State& state)
{
    const std::vector<LayerInput>& layers = CorpusLayers();
    if (layers.empty()) state.SkipWithError("conformance corpus missing");
    std::vector<Contour> contours;
    size_t edges = 0;
    const size_t limit = size_t(state.range(0));
    for (const LayerInput& l : layers)
    {
        if (limit && l.Edges() > limit) continue;
        for (Contour& c : LayerContours(l))
            contours.push_back(std::move(c));
        edges += l.Edges();
    }
    std::vector<uint32_t> idx, tris;
    for (auto _ : state)
        for (const Contour& c : contours)
            benchmark::DoNotOptimize(EarClip(c, &idx, &tris));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(edges));
    state.counters["contours"] = double(contours.size());
}

void Replay(FillTessellator& t, const LayerInput& l, float width = 0)
{
    t.Clear();
    t.SetFillRule(l.Rule);
    t.SetToleranceParams(l.Tolerances);
    t.SetEdgeAAWidth(width);
    for (const LayerPath& p : l.Paths)
    {
        for (uint32_t i = p.Start; i <= p.End; ++i)
            t.AddVertex(l.Points[i].x, l.Points[i].y);
        t.FinalizePath(p.Left, p.Right, p.LeftComplex, p.RightComplex);
    }
    t.Tessellate(false);
}

void TessellateCorpusFills(benchmark::State& state)
{
    const std::vector<LayerInput>& layers = CorpusLayers();
    if (layers.empty()) state.SkipWithError("conformance corpus missing");
    LinearHeap heap1(Memory::GetGlobalHeap(), 8192), heap2(Memory::GetGlobalHeap(), 8192);
    FillTessellator t(&heap1, &heap2);
    const size_t limit = size_t(state.range(0));
    std::vector<const LayerInput*> chosen;
    size_t edges = 0, largest = 0;
    for (const LayerInput& l : layers)
        if (!limit || l.Edges() <= limit)
        {
            chosen.push_back(&l);
            edges += l.Edges();
        }
    uint64_t bytes = 0, largestBytes = 0, triangles = 0;
    for (auto _ : state)
    {
        bytes = triangles = 0;
        for (const LayerInput* pl : chosen)
        {
            const LayerInput& l = *pl;
            Replay(t, l);
            for (unsigned m = 0; m < t.GetMeshCount(); ++m)
                triangles += t.GetMeshTriangleCount(m);
            const uint64_t footprint = heap1.GetFootprint() + heap2.GetFootprint();
            bytes += footprint;
            if (l.Edges() > largest) largest = l.Edges(), largestBytes = footprint;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(edges));
    state.counters["layers"] = double(chosen.size());
    state.counters["edges"] = double(edges);
    state.counters["triangles"] = double(triangles);
    state.counters["heapBytesPerEdge"] = double(bytes) / double(edges ? edges : 1);
    state.counters["largestLayerEdges"] = double(largest);
    state.counters["largestHeapBytesPerEdge"] = double(largestBytes) / double(largest ? largest : 1);
}

void TessellateCorpusFillsAA(benchmark::State& state)
{
    const std::vector<LayerInput>& layers = CorpusLayers();
    if (layers.empty()) state.SkipWithError("conformance corpus missing");
    LinearHeap heap1(Memory::GetGlobalHeap(), 8192), heap2(Memory::GetGlobalHeap(), 8192);
    FillTessellator t(&heap1, &heap2);
    const size_t limit = size_t(state.range(0));
    size_t edges = 0, chosen = 0;
    uint64_t triangles = 0;
    for (auto _ : state)
    {
        edges = chosen = triangles = 0;
        for (const LayerInput& l : layers)
        {
            if (limit && l.Edges() > limit) continue;
            Replay(t, l, 0.475f);
            for (unsigned m = 0; m < t.GetMeshCount(); ++m)
                triangles += t.GetMeshTriangleCount(m);
            edges += l.Edges();
            ++chosen;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(edges));
    state.counters["layers"] = double(chosen);
    state.counters["triangles"] = double(triangles);
}

// Plain scan-line filling of a layer at its own scale: the edges sorted by their top; for each of 4
// sub-scanlines per pixel row the active edges' crossings, sorted, give the spans where the rule fills
// some style; each span adds its exact horizontal coverage to an 8-bit buffer over the layer's bounds.
struct ScanEdge
{
    float YTop, YBottom, X, Slope; // X at YTop
    int Dir;
    unsigned Left, Right;
};

uint64_t ScanlineFill(const LayerInput& l, std::vector<ScanEdge>* edges, std::vector<uint8_t>* buffer)
{
    struct Crossing
    {
        float x;
        int Dir;
        unsigned Left, Right;
    };
    float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
    unsigned maxStyle = 0;
    edges->clear();
    for (const LayerPath& p : l.Paths)
    {
        maxStyle = std::max({maxStyle, p.Left, p.Right});
        for (uint32_t i = p.Start; i <= p.End; ++i)
        {
            minX = std::min(minX, l.Points[i].x), maxX = std::max(maxX, l.Points[i].x);
            minY = std::min(minY, l.Points[i].y), maxY = std::max(maxY, l.Points[i].y);
            if (i == p.End) continue;
            const PointF a = l.Points[i], b = l.Points[i + 1];
            if (a.y == b.y) continue;
            const PointF top = a.y < b.y ? a : b, bottom = a.y < b.y ? b : a;
            edges->push_back({top.y, bottom.y, top.x, (bottom.x - top.x) / (bottom.y - top.y),
                              b.y > a.y ? 1 : -1, p.Left, p.Right});
        }
    }
    const int x0 = int(std::floor(minX)), y0 = int(std::floor(minY));
    const int width = int(std::ceil(maxX)) - x0 + 1, height = int(std::ceil(maxY)) - y0 + 1;
    if (width <= 0 || height <= 0 || size_t(width) * size_t(height) > (size_t(1) << 26)) return 0;
    std::sort(edges->begin(), edges->end(),
              [](const ScanEdge& a, const ScanEdge& b) { return a.YTop < b.YTop; });
    buffer->assign(size_t(width) * height, 0);
    std::vector<Crossing> row;
    std::vector<const ScanEdge*> active;
    std::vector<int> counts(maxStyle + 1);
    const bool evenOdd = l.Rule != 0;
    uint64_t spans = 0;
    size_t next = 0;
    for (int y = 0; y < height; ++y)
        for (int sub = 0; sub < 4; ++sub)
        {
            const float sy = float(y0 + y) + (sub + 0.5f) / 4;
            for (; next < edges->size() && (*edges)[next].YTop <= sy; ++next)
                active.push_back(&(*edges)[next]);
            row.clear();
            size_t kept = 0;
            for (const ScanEdge* e : active)
            {
                if (e->YBottom <= sy) continue;
                active[kept++] = e;
                row.push_back({e->X + (sy - e->YTop) * e->Slope, e->Dir, e->Left, e->Right});
            }
            active.resize(kept);
            std::sort(row.begin(), row.end(), [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
            std::fill(counts.begin(), counts.end(), 0);
            unsigned filled = 0; // styles whose count is not zero
            uint8_t* line = buffer->data() + size_t(y) * width;
            for (size_t k = 0; k + 1 < row.size(); ++k)
            {
                const Crossing& c = row[k];
                for (const auto& [style, delta] : {std::pair{c.Left, c.Dir}, std::pair{c.Right, -c.Dir}})
                {
                    if (!style) continue;
                    const bool was = counts[style] != 0;
                    counts[style] = evenOdd ? counts[style] ^ 1 : counts[style] + delta;
                    filled += (counts[style] != 0) - was;
                }
                if (!filled) continue;
                // Span [xa, xb): whole pixels get a quarter each, the end pixels their share of it.
                const float xa = row[k].x - float(x0), xb = row[k + 1].x - float(x0);
                const int ia = std::max(0, int(xa)), ib = std::min(width - 1, int(xb));
                ++spans;
                if (ia == ib)
                {
                    line[ia] = uint8_t(std::min(255, line[ia] + int((xb - xa) * 64)));
                    continue;
                }
                line[ia] = uint8_t(std::min(255, line[ia] + int((float(ia + 1) - xa) * 64)));
                for (int x = ia + 1; x < ib; ++x)
                    line[x] = uint8_t(std::min(255, line[x] + 64));
                line[ib] = uint8_t(std::min(255, line[ib] + int((xb - float(ib)) * 64)));
            }
        }
    return spans;
}

void ScanlineCorpusFills(benchmark::State& state)
{
    const std::vector<LayerInput>& layers = CorpusLayers();
    if (layers.empty()) state.SkipWithError("conformance corpus missing");
    std::vector<uint8_t> buffer;
    std::vector<ScanEdge> table;
    size_t edges = 0;
    uint64_t spans = 0;
    for (auto _ : state)
    {
        edges = spans = 0;
        for (const LayerInput& l : layers)
        {
            spans += ScanlineFill(l, &table, &buffer);
            edges += l.Edges();
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(edges));
    state.counters["spans"] = double(spans);
}

// The glyph outlines of the corpus fonts at 24 px, each glyph a tessellation of its own; /1 with the
// fringe.
void TessellateGlyphs(benchmark::State& state)
{
    static const std::vector<LsTest::TestPathSet> glyphs = LsTest::CorpusGlyphs(2000, 24.0f / 1024);
    if (glyphs.empty()) state.SkipWithError("conformance corpus missing");
    LinearHeap heap1(Memory::GetGlobalHeap(), 8192), heap2(Memory::GetGlobalHeap(), 8192);
    FillTessellator t(&heap1, &heap2);
    size_t edges = 0;
    for (auto _ : state)
    {
        edges = 0;
        for (const LsTest::TestPathSet& g : glyphs)
        {
            t.Clear();
            t.SetFillRule(FillRule_EvenOdd);
            t.SetEdgeAAWidth(state.range(0) ? 0.475f : 0);
            LsTest::Feed(&t, g);
            t.Tessellate(false);
            for (const LsTest::TestContour& c : g)
                edges += c.Points.size() - 1;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(edges));
    state.counters["glyphs"] = double(glyphs.size());
}

// 1,000 rectangles, each tessellated alone: /0 takes the fast path, /1 the sweep and the fringe.
void Rectangles(benchmark::State& state)
{
    std::mt19937 rng(10);
    std::uniform_real_distribution<float> u(0, 500), size(1, 80);
    std::vector<std::array<float, 4>> rects(1000);
    for (auto& r : rects)
    {
        r[0] = u(rng), r[1] = u(rng);
        r[2] = r[0] + size(rng), r[3] = r[1] + size(rng);
    }
    LinearHeap heap1(Memory::GetGlobalHeap(), 8192), heap2(Memory::GetGlobalHeap(), 8192);
    FillTessellator t(&heap1, &heap2);
    uint64_t triangles = 0;
    for (auto _ : state)
        for (const auto& r : rects)
        {
            t.Clear();
            t.SetFillRule(FillRule_EvenOdd);
            t.SetEdgeAAWidth(state.range(0) ? 0.475f : 0);
            const PointF corners[5] = {{r[0], r[1]}, {r[2], r[1]}, {r[2], r[3]}, {r[0], r[3]}, {r[0], r[1]}};
            for (const PointF& p : corners)
                t.AddVertex(p.x, p.y);
            t.FinalizePath(1, 0, false, false);
            t.Tessellate(false);
            triangles += t.GetMeshTriangleCount(0);
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(rects.size()));
    state.counters["trianglesPerRect"] = double(triangles) / double(state.iterations() * rects.size());
}

class CountingOutput final : public VertexOutput
{
public:
    uint64_t Indices = 0;
    bool Begin(const VertexOutputFill*, unsigned, const Matrix2x4&) override { return true; }
    void SetVertices(unsigned, unsigned, const void*, unsigned) override {}
    void SetIndices(unsigned, unsigned, const uint16_t*, unsigned count) override { Indices += count; }
    void End() override {}
};

// Every fill layer of the heaviest shape through the mesh provider and the real toolkit at scales
// 0.05, 1 and 20, as the corpus run takes each shape (a layer of too many vertices is tried again
// with coarser curves before it gives up).
void TessellateHeaviestShape(benchmark::State& state)
{
    CorpusLayers();
    if (!Heaviest->Edges)
    {
        state.SkipWithError("conformance corpus missing");
        return;
    }
    MeshGeneratorImpl gen(Memory::GetGlobalHeap());
    Ptr<RecordingHAL> hal;
    hal.Adopt(new RecordingHAL());
    hal->pMeshGenerator = &gen;
    Ptr<ShapeMeshProvider> provider;
    provider.Adopt(new ShapeMeshProvider(Heaviest->Shape.GetPtr()));
    uint64_t triangles = 0;
    for (auto _ : state)
    {
        triangles = 0;
        for (unsigned layer = 0; layer < provider->GetLayerCount(); ++layer)
        {
            if (provider->GetLayer(layer).StrokeStyle) continue;
            for (float scale : {0.05f, 1.0f, 20.0f})
            {
                CountingOutput out;
                MeshRequest req;
                req.Layer = layer;
                req.ViewMatrix = Matrix2x4::Scaling(scale, scale);
                provider->GetData(hal.GetPtr(), req, &out, 0);
                triangles += out.Indices / 3;
            }
        }
    }
    hal.Clear();
    state.counters["edges"] = double(Heaviest->Edges);
    state.counters["triangles"] = double(triangles);
}

void SelfCrossing(benchmark::State& state)
{
    std::mt19937 rng(1000);
    std::uniform_real_distribution<float> u(0, 1000);
    std::vector<Contour> polys(100);
    for (Contour& c : polys)
        for (int i = 0; i < 1000; ++i)
            c.push_back({u(rng), u(rng)});
    LinearHeap heap1(Memory::GetGlobalHeap(), 8192), heap2(Memory::GetGlobalHeap(), 8192);
    FillTessellator t(&heap1, &heap2);
    size_t edges = 0, over = 0;
    for (auto _ : state)
        for (const Contour& c : polys)
        {
            t.Clear();
            t.SetEdgeAAWidth(0);
            t.SetFillRule(unsigned(state.range(0)));
            for (const PointF& p : c)
                t.AddVertex(p.x, p.y);
            t.AddVertex(c[0].x, c[0].y);
            t.FinalizePath(1, 0, false, false);
            t.Tessellate(false);
            over += t.HasFailed();
            edges += c.size();
        }
    state.SetItemsProcessed(int64_t(edges));
    state.counters["overBudget"] = double(over) / double(state.iterations());
}

} // namespace

BENCHMARK(EarClipCorpusFills)->Arg(0)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(TessellateCorpusFills)->Arg(0)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(TessellateHeaviestShape)->Unit(benchmark::kMillisecond);
BENCHMARK(TessellateCorpusFillsAA)->Arg(0)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(ScanlineCorpusFills)->Unit(benchmark::kMillisecond);
BENCHMARK(TessellateGlyphs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Rectangles)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(SelfCrossing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv, LsBench::NoSetUp,
                                  []
                                  {
                                      delete Layers;
                                      Layers = nullptr;
                                      delete Heaviest;
                                      Heaviest = nullptr;
                                  });
}
