// Shape records against plain baselines on the same 100,000-edge DefineShape: validating and copying
// the records (ReadShapeRecords) against one BitReader pass decoding them; walking the compact records
// against walking a float path copy; drawing-context lines against float-shape lines.
// bench-libs: fx_load fx render kernel
#include "bench/BenchMain.h"
#include "fx/load/DrawingContext.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/ShapeRecords.h"
#include "fx/load/TagLoaders.h"
#include "fx/load/ZlibSupport.h"
#include "kernel/SysAlloc.h"
#include "kernel/System.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <random>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// WalkAll checks for this exact count, so ShapeBody must write one edge record per step.
constexpr int EdgeCount = 100000;

// Bits most significant first.
struct Bits
{
    std::vector<uint8_t>& Out;
    uint32_t Current = 0;
    int Used = 0;
    // Writes the low n bits of v, highest first. A byte reaches Out only when 8 bits are gathered:
    // Put(1, 4) twice gives 0001 0001, or 0x11. Bits left over stay in Current until Align.
    void Put(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i)
        {
            Current = (Current << 1) | ((v >> i) & 1);
            if (++Used == 8)
            {
                Out.push_back(uint8_t(Current));
                Current = 0;
                Used = 0;
            }
        }
    }
    // Fills the open byte with zero bits; on a byte boundary it does nothing.
    void Align()
    {
        if (Used) Put(0, 8 - Used);
    }
};

// The DefineShape body after the id: bounds, one fill and one line style, then the records: a style
// change every 1000 edges, lines and curves with deltas of up to 12 bits.
const std::vector<uint8_t>& ShapeBody()
{
    static const std::vector<uint8_t> body = []
    {
        std::vector<uint8_t> out;
        Bits b{out};
        // Field width 16, then four fields: 5 + 64 = 69 bits, which Align pads to 9 bytes. 20000
        // fits a signed 16-bit field, whose largest value is 32767.
        b.Put(16, 5);
        for (int v : {0, 20000, 0, 20000})
            b.Put(uint32_t(v), 16);
        b.Align();
        // One solid fill (count, type, three colour bytes) and one line (count, two-byte width of
        // 20, three colour bytes): 5 + 6 = 11 bytes. BM_BitReaderPass skips exactly 9 + 11 bytes,
        // so a change here must be made there too.
        out.insert(out.end(), {1, 0x00, 0x10, 0x20, 0x30, 1, 20, 0, 0, 0, 0});
        // Fill and line indices take 1 bit each in the records that follow.
        b.Put(1, 4);
        b.Put(1, 4);
        // The fixed seed gives the same shape in each run. Deltas up to 2000 either way fit 12
        // signed bits, which reach from -2048 to 2047.
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> d(-2000, 2000);
        for (int i = 0; i < EdgeCount; ++i)
        {
            if (i % 1000 == 0)
            {
                b.Put(0, 1);
                b.Put(0x0F, 5);
                b.Put(14, 5);
                b.Put(uint32_t(d(rng)) & 0x3FFF, 14);
                b.Put(uint32_t(d(rng)) & 0x3FFF, 14);
                b.Put(1, 1);
                b.Put(0, 1);
                b.Put(1, 1);
            }
            b.Put(1, 1);
            // Two of three edges are lines: 66,666 lines and 33,334 curves in all.
            if (i % 3)
            {
                b.Put(1, 1);
                // The format stores the delta width less 2, so 10 stands for 12 bits. The 1 after
                // it marks a general line with both x and y.
                b.Put(10, 4);
                b.Put(1, 1);
                // The mask keeps the low 12 bits of the two's complement value: -1 is written as
                // 0xFFF, which a signed read turns back into -1.
                b.Put(uint32_t(d(rng)) & 0xFFF, 12);
                b.Put(uint32_t(d(rng)) & 0xFFF, 12);
            }
            else
            {
                b.Put(0, 1);
                b.Put(10, 4);
                // A curve has two pairs of deltas, the control point and then the end point.
                for (int k = 0; k < 4; ++k)
                    b.Put(uint32_t(d(rng)) & 0xFFF, 12);
            }
        }
        // The end record: type bit 0 and five zero flags.
        b.Put(0, 6);
        b.Align();
        return out;
    }();
    return body;
}

// Runs work inside the loader with the shape tag's stream positioned after the id.
void WithProcess(const std::function<void(LoadProcess*, int32_t length)>& work)
{
    // The registered lambda captures nothing and reaches the caller's work through this static
    // pointer. It holds one work at a time, so calls must not nest, and it is of use only until
    // WithProcess returns.
    static const std::function<void(LoadProcess*, int32_t)>* current = nullptr;
    current = &work;
    RegisterTagLoader(91, [](LoadProcess* process, const TagInfo&)
                      { (*current)(process, process->GetStream()->GetTagBytesLeft()); });
    std::vector<uint8_t> movie = {'F', 'W', 'S', 10, 0, 0, 0, 0, 0x00, 0, 24, 1, 0};
    const std::vector<uint8_t>& body = ShapeBody();
    const uint32_t header = (91u << 6) | 0x3F;
    movie.push_back(uint8_t(header));
    movie.push_back(uint8_t(header >> 8));
    // The tag body has no character id, so the callback's stream starts right at the bounds and
    // its length covers the whole body.
    for (int i = 0; i < 4; ++i)
        movie.push_back(uint8_t(body.size() >> (8 * i)));
    movie.insert(movie.end(), body.begin(), body.end());
    movie.push_back(0);
    movie.push_back(0);
    for (int i = 0; i < 4; ++i)
        movie[4 + i] = uint8_t(movie.size() >> (8 * i));
    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    Loader loader(nullptr, zlib.GetPtr());
    Ptr<LoadStates> states;
    states.Adopt(new LoadStates(loader.GetLoaderImpl()));
    Ptr<MovieData> data;
    data.Adopt(loader.GetLoaderImpl()->CreateMovieDataFromMemory(states.GetPtr(), movie.data(),
                                                                 uint32_t(movie.size()), 0));
    RegisterTagLoader(91, nullptr);
}

void BM_ReadShapeRecords(benchmark::State& state)
{
    // The benchmark loop runs inside the tag callback, as reading needs a live LoadProcess.
    // Building and opening the movie around it therefore stays out of the time.
    WithProcess(
        [&](LoadProcess* process, int32_t length)
        {
            Stream* stream = process->GetStream();
            const int32_t at = stream->Tell();
            for (auto _ : state)
            {
                // Each pass reads the same tag again, so the stream goes back to its start first.
                stream->SetPosition(at);
                // Declared before shape, so the shape is destroyed first and the pool that
                // supplied its pages after it. Making and freeing both is part of each iteration.
                ShapePagePool pool(Memory::GetGlobalHeap());
                ShapeReadContext context;
                Ptr<GlyphShapeData> shape;
                shape.Adopt(new GlyphShapeData());
                context.pShape = shape.GetPtr();
                context.pAllocator = &pool;
                const bool ok = shape->ReadShapeRecords(&context, process, 2, length, true);
                if (!ok) state.SkipWithError("corrupt");
                benchmark::DoNotOptimize(shape->GetRecordsSize());
            }
        });
}

// The baseline: one BitReader pass decoding the same records (no copy, no style tables).
void BM_BitReaderPass(benchmark::State& state)
{
    const std::vector<uint8_t>& body = ShapeBody();
    const size_t recordsStart = 9 + 11; // the rect, then both style tables
    for (auto _ : state)
    {
        BitReader r(body.data() + recordsStart, body.size() - recordsStart);
        // The two widths are separate declarators, which are evaluated in order: fill bits first,
        // then line bits.
        const uint32_t fillBits = r.ReadUInt(4), lineBits = r.ReadUInt(4);
        int64_t sum = 0;
        for (;;)
        {
            if (r.ReadUInt(1))
            {
                const bool straight = r.ReadUInt(1);
                const uint32_t n = r.ReadUInt(4) + 2;
                if (straight)
                {
                    // General lines add both deltas, and the order of the two reads does not
                    // matter for a sum. The other branch handles horizontal and vertical lines,
                    // with one direction bit and a single delta; ShapeBody writes none of these.
                    if (r.ReadUInt(1))
                        sum += r.ReadSInt(n) + r.ReadSInt(n);
                    else
                    {
                        r.ReadUInt(1);
                        sum += r.ReadSInt(n);
                    }
                }
                else
                    for (int k = 0; k < 4; ++k)
                        sum += r.ReadSInt(n);
                continue;
            }
            const uint32_t flags = r.ReadUInt(5);
            // A non-edge record without flags ends the shape. ShapeBody never sets flag 16, new
            // styles, so no style table is decoded in this loop.
            if (!flags) break;
            if (flags & 1)
            {
                const uint32_t n = r.ReadUInt(5);
                sum += r.ReadSInt(n) + r.ReadSInt(n);
            }
            if (flags & 2) sum += r.ReadUInt(fillBits);
            if (flags & 4) sum += r.ReadUInt(fillBits);
            if (flags & 8) sum += r.ReadUInt(lineBits);
        }
        // Using the sum keeps the compiler from dropping the decoding.
        benchmark::DoNotOptimize(sum);
    }
}

// The compact records of the benchmark shape, read once.
struct LoadedShape
{
    Ptr<GlyphShapeData> Shape;
    // Storage behind Shape, which points into this vector; it must not be changed or freed while
    // Shape is in use.
    std::vector<uint8_t> Records;
    Ptr<Render::ShapeDataFloat> Float;
};

const LoadedShape& Loaded()
{
    static LoadedShape loaded = []
    {
        LoadedShape l;
        WithProcess(
            [&](LoadProcess* process, int32_t length)
            {
                ShapePagePool pool(Memory::GetGlobalHeap());
                ShapeReadContext context;
                Ptr<GlyphShapeData> shape;
                shape.Adopt(new GlyphShapeData());
                context.pShape = shape.GetPtr();
                context.pAllocator = &pool;
                shape->ReadShapeRecords(&context, process, 2, length, true);
                // Copied out inside the callback, since the pool and its pages go away when the
                // callback ends.
                l.Records.assign(shape->GetRecords(), shape->GetRecords() + shape->GetRecordsSize());
            });
        // A copy over records the benchmark owns, so the pool's blocks may go.
        struct Owned final : GlyphShapeData
        {
            void Set(const std::vector<uint8_t>& r)
            {
                pRecords = r.data();
                RecordsSize = uint32_t(r.size());
            }
        };
        auto* owned = new Owned();
        owned->Set(l.Records);
        l.Shape.Adopt(owned);
        l.Float.Adopt(new Render::ShapeDataFloat());
        Render::ShapeDataFloat& f = *l.Float;
        Render::ShapeReadPosition pos;
        float c[6];
        unsigned s[3];
        f.StartShape();
        // Replays the compact records into the float shape, so both walks see the same paths and
        // edges.
        while (l.Shape->ReadPathInfo(&pos, c, s))
        {
            f.StartPath(s[0], s[1], s[2]);
            f.MoveTo(c[0], c[1]);
            // ReadEdge gives 0 at the end of a path and 1 for a line, with its end point in c[0]
            // and c[1]. Other values are taken as a curve, with the control point and end point in
            // c[0] to c[3].
            for (unsigned k; (k = l.Shape->ReadEdge(&pos, c)) != 0;)
                if (k == 1)
                    f.LineTo(c[0], c[1]);
                else
                    f.QuadTo(c[0], c[1], c[2], c[3]);
            f.ClosePath();
        }
        f.EndShape();
        // Moving the struct keeps the vector's heap block, so the record pointer in Shape stays
        // valid in the static object.
        return l;
    }();
    return loaded;
}

// Both walks share this template, so they differ only in how the shape type decodes its paths and
// edges.
template <class Shape>
void WalkAll(benchmark::State& state, const Shape& shape)
{
    for (auto _ : state)
    {
        Render::ShapeReadPosition pos;
        pos.Pos = shape.GetStartingPos();
        float c[6];
        unsigned s[3];
        float sum = 0;
        unsigned edges = 0;
        while (shape.ReadPathInfo(&pos, c, s))
            while (shape.ReadEdge(&pos, c))
            {
                sum += c[0];
                edges++;
            }
        benchmark::DoNotOptimize(sum);
        // Both forms have to deliver all 100,000 edges, or their times could not be compared.
        if (edges != EdgeCount) state.SkipWithError("edge count");
    }
}

void BM_WalkCompactRecords(benchmark::State& state)
{
    // The argument is evaluated before WalkAll starts, so building the shape on first use is not
    // timed.
    WalkAll(state, *Loaded().Shape);
}

void BM_WalkFloatCopy(benchmark::State& state)
{
    WalkAll(state, *Loaded().Float);
}

const std::vector<Render::PointF>& LinePoints()
{
    static const std::vector<Render::PointF> points = []
    {
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> d(-3000, 3000);
        std::vector<Render::PointF> v(EdgeCount);
        // Values in braces are evaluated left to right, so x takes the first random number and y
        // the second.
        for (Render::PointF& p : v)
            p = {d(rng), d(rng)};
        return v;
    }();
    return points;
}

void BM_DrawingContextLineTo(benchmark::State& state)
{
    Render::ContextImpl::Context context;
    for (auto _ : state)
    {
        // A new drawing for each iteration makes the growth of its path from empty part of the
        // time, as with the new shape in BM_ShapeDataFloatLineTo.
        Ptr<DrawingContext> drawing;
        drawing.Adopt(new DrawingContext(&context, nullptr));
        drawing->MoveTo(0, 0);
        for (const Render::PointF& p : LinePoints())
            drawing->LineTo(p.x, p.y);
        benchmark::DoNotOptimize(drawing->GetShape()->GetPathBytes().GetSize());
    }
}

void BM_ShapeDataFloatLineTo(benchmark::State& state)
{
    for (auto _ : state)
    {
        Ptr<Render::ShapeDataFloat> shape;
        shape.Adopt(new Render::ShapeDataFloat());
        shape->StartShape();
        shape->StartPath(0, 0, 1);
        shape->MoveTo(0, 0);
        for (const Render::PointF& p : LinePoints())
            shape->LineTo(p.x, p.y);
        benchmark::DoNotOptimize(shape->GetPathData().GetSize());
    }
}

} // namespace

BENCHMARK(BM_ReadShapeRecords)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BitReaderPass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalkCompactRecords)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalkFloatCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawingContextLineTo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShapeDataFloatLineTo)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // Empties the static shape at teardown instead of leaving it to static destruction. Members
    // are assigned in declaration order, so Shape is dropped before the Records it points into.
    // The cast is valid because the static object itself is not const.
    return LsBench::RunWithKernel(argc, argv, LsBench::NoSetUp,
                                  [] { const_cast<LoadedShape&>(Loaded()) = LoadedShape(); });
}
