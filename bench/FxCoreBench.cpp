// Script strings, text conversion, the cycle collector and the image resize, each against a baseline
// measured in the same run on the same inputs:
// - interning 1,000,000 short texts and looking each up again (pointer-equal results) against
//   std::unordered_set<std::string>;
// - a forward GetCharAt scan over 1 MB of multi-byte text against a bare UTF-8 decoding loop;
// - StringToNumber and ParseInt over 1,000,000 numeric texts against strtod;
// - releasing a 1,000,000-object chain, and collecting 100,000 two-object cycles, against freeing the
//   same number of blocks of the same size directly;
// - a bilinear resize of 1024x1024 RGBA to 1280x1280 against a straightforward floating-point one;
// - 10,000 display objects made, put under a container, given a matrix and a colour transform and
//   released, against the same node operations done on render nodes directly (goal at most 1.3);
//   bytes_per_object is the heap space held per object with its node, or per bare node;
// - SetX, SetRotation and SetXScale on 10,000 display objects against the same arithmetic on plain
//   matrices (goal at most 2).
// Compare the pairs as ratios from one run.
// bench-libs: fx_core fx GTest::gtest
#include "bench/BenchMain.h"
#include "fx/ASString.h"
#include "fx/ASUtils.h"
#include "fx/RefCountCollector.h"
#include "fx/core/DisplayObject.h"
#include "fx/core/MovieImpl.h"
#include "kernel/MemoryHeap.h"
#include "kernel/SysAlloc.h"
#include "kernel/UTF8Util.h"
#include "render/image/ImageResize.h"
#include "render/tree/TreeNode.h"
#include "tests/fx/core/support/FakeScriptRoot.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// ---- interning ----

constexpr size_t InternCount = 1000000;

// Both interning benchmarks call it before their timed loops, so each gets the same list and
// neither is charged for making it. A benchmark function may be entered several times while the
// library settles on an iteration count; the static local keeps the million texts from being
// rebuilt on each entry.
const std::vector<std::string>& ShortTexts()
{
    static const std::vector<std::string> texts = []
    {
        std::vector<std::string> t;
        t.reserve(InternCount);
        // A fixed seed gives the same texts in each run.
        std::mt19937 rng(11);
        for (size_t i = 0; i < InternCount; ++i)
        {
            char text[32]; // 4-14 bytes
            // The loop index after the underscore keeps the texts distinct when the random part
            // repeats: m7_3 and m7_9 are two entries. The first pass therefore inserts exactly
            // InternCount entries, with no duplicates among them.
            std::snprintf(text, sizeof(text), "m%u_%zu", unsigned(rng() % 100000), i);
            t.push_back(text);
        }
        return t;
    }();
    return texts;
}

void BM_Intern_ASStringManager(benchmark::State& state)
{
    const std::vector<std::string>& texts = ShortTexts();
    std::vector<ASStringNode*> nodes(texts.size());
    for (auto _ : state)
    {
        // A new manager per iteration starts empty, so the first pass has to create its nodes.
        // Reusing one would turn that pass into a second round of look-ups.
        auto* manager = new ASStringManager(Memory::GetGlobalHeap());
        for (size_t i = 0; i < texts.size(); ++i)
            nodes[i] = manager->CreateStringNode(texts[i].data(), texts[i].size());
        // Each comparison adds 0 or 1. Comparing the sum with the text count checks pointer
        // equality for the whole pass, and also gives the look-up results a use, so the compiler
        // can't discard them.
        size_t same = 0;
        for (size_t i = 0; i < texts.size(); ++i)
            same += manager->CreateStringNode(texts[i].data(), texts[i].size()) == nodes[i];
        if (same != texts.size()) state.SkipWithError("a look-up found another node");
        // Teardown stays outside the measurement here and in the set version, so the pair compares
        // insertion and look-up only.
        state.PauseTiming();
        manager->Release(); // unreferenced nodes are freed silently
        state.ResumeTiming();
    }
    // A text counts as one item per iteration although it is passed in twice, so the time per item
    // covers one insertion plus one look-up. The set version counts the same way.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(texts.size()));
}
BENCHMARK(BM_Intern_ASStringManager)->Unit(benchmark::kMillisecond);

void BM_Intern_StdUnorderedSet(benchmark::State& state)
{
    const std::vector<std::string>& texts = ShortTexts();
    // Keeping raw element addresses works because std::unordered_set never moves its elements, not
    // even when it rehashes during later insertions.
    std::vector<const std::string*> nodes(texts.size());
    for (auto _ : state)
    {
        // Made with new rather than as a local, so that its destruction can be placed inside the
        // paused section below.
        auto* set = new std::unordered_set<std::string>;
        for (size_t i = 0; i < texts.size(); ++i)
            nodes[i] = &*set->insert(texts[i]).first;
        size_t same = 0;
        for (size_t i = 0; i < texts.size(); ++i)
            same += &*set->find(texts[i]) == nodes[i];
        if (same != texts.size()) state.SkipWithError("a look-up found another element");
        state.PauseTiming();
        delete set;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(texts.size()));
}
BENCHMARK(BM_Intern_StdUnorderedSet)->Unit(benchmark::kMillisecond);

// ---- character access ----

const std::string& MultiByteText()
{
    // The pieces are 1, 2, 3, 1, 4 and 1 bytes long, 2 on average, so the text holds roughly half
    // as many characters as bytes. Whole pieces are appended until the size reaches 1,048,576, so
    // the text never ends inside a sequence and runs over by at most 3 bytes.
    static const std::string text = []
    {
        const char* pieces[] = {"a", "\xC3\xA9", "\xE4\xB8\xAD", "z", "\xF0\x9F\x98\x80", " "};
        std::string t;
        std::mt19937 rng(5);
        while (t.size() < (1u << 20))
            t += pieces[rng() % 6];
        return t;
    }();
    return text;
}

void BM_CharScan_GetCharAt(benchmark::State& state)
{
    const std::string& text = MultiByteText();
    auto* manager = new ASStringManager(Memory::GetGlobalHeap());
    {
        // The inner block exists for this string's lifetime: it is destroyed at the closing brace,
        // before the manager that made it is released.
        ASString s = manager->CreateStringN(text.data(), text.size());
        // Read once before timing, so the loop measures GetCharAt alone and not a repeated length
        // query.
        const unsigned length = s.GetLength();
        for (auto _ : state)
        {
            uint64_t sum = 0;
            for (unsigned i = 0; i < length; ++i)
                sum += s.GetCharAt(i);
            benchmark::DoNotOptimize(sum);
        }
        // The rate is given in bytes of the text, not in characters, to make it directly
        // comparable with the decoding loop.
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    }
    manager->Release();
}
BENCHMARK(BM_CharScan_GetCharAt)->Unit(benchmark::kMillisecond);

void BM_CharScan_DecodeLoop(benchmark::State& state)
{
    const std::string& text = MultiByteText();
    for (auto _ : state)
    {
        // DecodeNextChar receives the address of p and moves it past the character it read; the
        // loop has no other step, so it ends only because of that. Adding up the code points
        // matches the work done with each GetCharAt result.
        uint64_t sum = 0;
        const char* p = text.data();
        const char* end = p + text.size();
        while (p < end)
            sum += UTF8Util::DecodeNextChar(&p, end);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_CharScan_DecodeLoop)->Unit(benchmark::kMillisecond);

// ---- numbers ----

constexpr size_t NumberCount = 1000000;

// The first call builds both tables, whichever one is asked for. The benchmarks call it ahead of
// their timed loops, so that cost stays out of the results.
const std::vector<std::string>& NumberTexts(bool integers)
{
    static const std::vector<std::string> ints = []
    {
        std::vector<std::string> t;
        std::mt19937 rng(3);
        // The cast spreads the 32-bit random values over both signs, so the parsers also meet
        // minus signs: 3000000000 becomes -1294967296.
        for (size_t i = 0; i < NumberCount; ++i)
            t.push_back(std::to_string(int32_t(rng())));
        return t;
    }();
    static const std::vector<std::string> reals = []
    {
        std::vector<std::string> t;
        std::mt19937_64 rng(4);
        char buffer[64];
        for (size_t i = 0; i < NumberCount; ++i)
        {
            // Values run from 0 to 99999.999 in steps of 0.001. Nine significant digits hold each
            // of them, and %g drops trailing zeros: 12345600 gives "12345.6" and 5 gives "0.005".
            // None is small or large enough for %g to switch to exponent form.
            std::snprintf(buffer, sizeof(buffer), "%.9g", double(rng() % 100000000) / 1000.0);
            t.push_back(buffer);
        }
        return t;
    }();
    return integers ? ints : reals;
}

void BM_Numbers_StringToNumber(benchmark::State& state)
{
    const std::vector<std::string>& texts = NumberTexts(false);
    for (auto _ : state)
    {
        double sum = 0;
        // StringToNumber needs somewhere to write a position; the value is not read here. The text
        // is passed with its length, while the strtod version relies on the terminator that
        // c_str() supplies.
        unsigned pos;
        for (const std::string& t : texts)
            sum += NumberUtil::StringToNumber(t.data(), unsigned(t.size()), &pos);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(texts.size()));
}
BENCHMARK(BM_Numbers_StringToNumber)->Unit(benchmark::kMillisecond);

void BM_Numbers_Strtod(benchmark::State& state)
{
    const std::vector<std::string>& texts = NumberTexts(false);
    for (auto _ : state)
    {
        double sum = 0;
        for (const std::string& t : texts)
            sum += std::strtod(t.c_str(), nullptr);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(texts.size()));
}
BENCHMARK(BM_Numbers_Strtod)->Unit(benchmark::kMillisecond);

void BM_Integers_ParseInt(benchmark::State& state)
{
    const std::vector<std::string>& texts = NumberTexts(true);
    for (auto _ : state)
    {
        // The sum is a double, so adding a million 32-bit values can't overflow. Its size stays
        // below 1,000,000 * 2^31, about 2.1e15, which is under 2^53, so it is also exact.
        double sum = 0;
        unsigned pos;
        for (const std::string& t : texts)
            sum += NumberUtil::ParseInt(t.data(), unsigned(t.size()), 10, &pos);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(texts.size()));
}
BENCHMARK(BM_Integers_ParseInt)->Unit(benchmark::kMillisecond);

// The integer texts are parsed as doubles here too, which keeps strtod as the common yardstick for
// both number benchmarks.
void BM_Integers_Strtod(benchmark::State& state)
{
    const std::vector<std::string>& texts = NumberTexts(true);
    for (auto _ : state)
    {
        double sum = 0;
        for (const std::string& t : texts)
            sum += std::strtod(t.c_str(), nullptr);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(texts.size()));
}
BENCHMARK(BM_Integers_Strtod)->Unit(benchmark::kMillisecond);

// ---- collector ----

// At most two references to others.
class BenchNode final : public RefCountBaseGC
{
public:
    explicit BenchNode(RefCountCollector* c) : RefCountBaseGC(c) {}
    // The collector learns about a node's references only through this call. The class has no
    // destructor that releases Next, so a reference not reported here would never be followed or
    // given back. The last node of a chain has a null Next and reports nothing.
    void ForEachChild(RefCountCollector* c, Operation op) override
    {
        if (Next) c->ApplyOperation(op, Next);
    }
    // Holds a counted reference through a raw pointer: the reference that new gives a node passes
    // to whichever node points at it, without an AddRef.
    BenchNode* Next = nullptr;
};

constexpr int ChainLength = 1000000;
constexpr int CycleCount = 100000;

void BM_Collector_ReleaseChain(benchmark::State& state)
{
    RefCountCollector collector;
    for (auto _ : state)
    {
        // Building the chain is not timed. Each node is held by its predecessor alone and the head
        // by this function alone, which leaves the whole chain hanging on one reference.
        state.PauseTiming();
        BenchNode* head = new BenchNode(&collector);
        BenchNode* last = head;
        for (int i = 1; i < ChainLength; ++i)
        {
            last->Next = new BenchNode(&collector);
            last = last->Next;
        }
        state.ResumeTiming();
        // The only release made by hand: dropping the head leaves the second node without an
        // owner, and so on through all 1,000,000 nodes.
        head->Release();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * ChainLength);
}
BENCHMARK(BM_Collector_ReleaseChain)->Unit(benchmark::kMillisecond);

void BM_Collector_CollectCycles(benchmark::State& state)
{
    RefCountCollector collector;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int i = 0; i < CycleCount; ++i)
        {
            BenchNode* a = new BenchNode(&collector);
            BenchNode* b = new BenchNode(&collector);
            a->Next = b;
            b->Next = a;
            // Has to come before the Release below. The count of a goes from 1 to 2 and back to 1;
            // releasing first would take it to 0 and free the node while b still points at it.
            // Afterwards each node has a count of 1, held by its partner, so nothing outside the
            // pair refers to it and plain counting can't free it.
            a->AddRef(); // b's reference; b's first reference is a's
            a->Release();
        }
        state.ResumeTiming();
        RefCountCollector::Stats stats{nullptr, 0, 0};
        collector.Collect(&stats);
        // The expected figure is the number of pairs, 100,000, while the item count below covers
        // both nodes of each pair, 200,000.
        if (stats.ObjectsFreed != unsigned(CycleCount)) state.SkipWithError("cycles left");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * CycleCount * 2);
}
BENCHMARK(BM_Collector_CollectCycles)->Unit(benchmark::kMillisecond);

// The baseline of both: freeing n blocks of the objects' size one by one.
void BM_Collector_PlainFree(benchmark::State& state)
{
    // The argument is the number of blocks: 1,000,000 to set against the chain and 200,000 to set
    // against the cycles, which have two nodes each.
    std::vector<void*> blocks(size_t(state.range(0)));
    for (auto _ : state)
    {
        // Allocation is paused because the two collector benchmarks also build their nodes
        // untimed; only the loop of frees is measured.
        state.PauseTiming();
        for (void*& b : blocks)
            b = Memory::Alloc(sizeof(BenchNode));
        state.ResumeTiming();
        for (void* b : blocks)
            Memory::Free(b);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Collector_PlainFree)->Arg(ChainLength)->Arg(CycleCount * 2)->Unit(benchmark::kMillisecond);

// ---- resize ----

const std::vector<uint8_t>& SourceImage()
{
    // Random bytes from a fixed seed, 4 MiB in all, built once and read by both resize benchmarks.
    static const std::vector<uint8_t> image = []
    {
        std::vector<uint8_t> v(size_t(1024) * 1024 * 4);
        std::mt19937 rng(9);
        for (uint8_t& b : v)
            b = uint8_t(rng());
        return v;
    }();
    return image;
}

void BM_Resize_Bilinear(benchmark::State& state)
{
    const std::vector<uint8_t>& src = SourceImage();
    std::vector<uint8_t> dst(size_t(1280) * 1280 * 4);
    for (auto _ : state)
    {
        // The pitches are in bytes at four per pixel: 5120 for a destination row and 4096 for a
        // source row.
        Render::ResizeImageBilinear(dst.data(), 1280, 1280, 1280 * 4, src.data(), 1024, 1024, 1024 * 4,
                                    Render::ResizeRgbaToRgba);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 1280 * 1280);
}
BENCHMARK(BM_Resize_Bilinear)->Unit(benchmark::kMillisecond);

// Pixel-centre bilinear sampling in floating point, per pixel and channel.
void BM_Resize_FloatReference(benchmark::State& state)
{
    const std::vector<uint8_t>& src = SourceImage();
    std::vector<uint8_t> dst(size_t(1280) * 1280 * 4);
    // Source pixels per destination pixel, 0.8 here.
    const float scale = 1024.0f / 1280.0f;
    for (auto _ : state)
    {
        for (int y = 0; y < 1280; ++y)
        {
            // The half-pixel shifts line up pixel centres instead of corners. Row 3 maps to 3.5 *
            // 0.8 - 0.5 = 2.3, so it blends rows 2 and 3 with a weight of 0.3 on the latter. Row 0
            // maps to -0.1, which the max lifts to 0 so that no row before the first is read.
            float sy = std::max(0.0f, (y + 0.5f) * scale - 0.5f);
            // The last destination row, 1279, maps to 1023.1; its second row would be 1024, one
            // past the end, so it is held at 1023 and the row blends with itself. Columns get the
            // same treatment below.
            int y0 = int(sy), y1 = std::min(y0 + 1, 1023);
            float fy = sy - float(y0);
            for (int x = 0; x < 1280; ++x)
            {
                float sx = std::max(0.0f, (x + 0.5f) * scale - 0.5f);
                int x0 = int(sx), x1 = std::min(x0 + 1, 1023);
                float fx = sx - float(x0);
                for (int c = 0; c < 4; ++c)
                {
                    float p = src[(size_t(y0) * 1024 + x0) * 4 + c],
                          q = src[(size_t(y0) * 1024 + x1) * 4 + c];
                    float r = src[(size_t(y1) * 1024 + x0) * 4 + c],
                          s = src[(size_t(y1) * 1024 + x1) * 4 + c];
                    float top = p + (q - p) * fx, bottom = r + (s - r) * fx;
                    // Adding 0.5 makes the truncating cast round to nearest. A blend of bytes lies
                    // between 0 and 255, so the largest value cast is 255.5, which still gives
                    // 255.
                    dst[(size_t(y) * 1280 + x) * 4 + c] = uint8_t(top + (bottom - top) * fy + 0.5f);
                }
            }
        }
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 1280 * 1280);
}
BENCHMARK(BM_Resize_FloatReference)->Unit(benchmark::kMillisecond);

// ---- display objects ----

constexpr int ObjectCount = 10000;

// A plain object of the movie core; its node is a shape node, like a timeline shape's.
class BenchObject final : public DisplayObject
{
public:
    BenchObject(AS3::ScriptRoot* root, int32_t id) : DisplayObject(root, nullptr, id) {}
    Render::TreeNode* CreateRenderNode(Render::ContextImpl::Context& context) const override
    {
        return context.CreateTreeShape();
    }
    CharacterDef* GetCharacterDef() const override { return nullptr; }
};

// A movie heap as the engine makes one: single-threaded, a child of the global heap.
class BenchMemoryContext final : public MemoryContext
{
public:
    // The context is placed in the very heap it carries. ReleaseOnFree is given the context's
    // address to tie the heap to it, since the class has no destructor that releases the heap. If
    // the heap can't be made, the result is null.
    static BenchMemoryContext* Create()
    {
        HeapDesc desc;
        desc.Flags = HeapDesc::HeapFlag_SingleThreaded | 0x2;
        MemoryHeap* heap = Memory::GetGlobalHeap()->CreateHeap("MovieView bench", desc);
        if (!heap) return nullptr;
        auto* context = new (heap) BenchMemoryContext(heap);
        heap->ReleaseOnFree(context);
        return context;
    }
    MemoryHeap* GetHeap() const override { return Heap; }

private:
    // Private, so that Create is the only way to make one and a context can't end up outside its
    // own heap.
    explicit BenchMemoryContext(MemoryHeap* heap) : Heap(heap) {}
    MemoryHeap* Heap;
};

// A movie made by the test engine's support state in that heap, released with the benchmark.
struct BenchMovie
{
    BenchMovie()
    {
        // Adopt takes over the reference that comes with the new context instead of adding one.
        // The context must exist before the next line, because the movie is created in it.
        Context.Adopt(BenchMemoryContext::Create());
        Movie = static_cast<MovieImpl*>(Support.CreateMovie(Context.GetPtr()));
    }
    ~BenchMovie()
    {
        // Movie is a raw pointer with one owned reference. Releasing it in the destructor body
        // puts it ahead of the members, which go in reverse order: Context, then Support. The
        // movie thus goes before the heap context it was made in.
        if (Movie) Movie->Release();
    }
    FakeCore::FakeAS3Support Support;
    Ptr<MemoryContext> Context;
    MovieImpl* Movie = nullptr;
};

Render::Matrix2x4 PlacedAt(int i)
{
    // A grid 100 objects wide with a step of 20: object 1234 lands in column 34 of row 12, at
    // (680, 240).
    return Render::Matrix2x4::Translation(float(i % 100) * 20, float(i / 100) * 20);
}

const Render::Cxform Tint({1.0f, 0.5f, 0.5f, 0.8f}, {0, 0, 0, 0});

// Makes, places, moves, tints and releases ObjectCount objects under a container of a root that a
// display handle drains, so each frame's snapshot is freed as the render side would.
template <class MakeAndPlace>
void RunObjectFrame(benchmark::State& state, MakeAndPlace&& makeAndPlace)
{
    // Declared first so that it is destroyed last; the context, heap, root and handle used below
    // all depend on this movie.
    BenchMovie bench;
    if (!bench.Movie)
    {
        state.SkipWithError("no movie");
        return;
    }
    Render::ContextImpl::Context& context = bench.Movie->RenderContext;
    MemoryHeap* heap = bench.Movie->GetHeap();
    Render::TreeRoot* root = context.CreateTreeRoot();
    Render::ContextImpl::DisplayHandle<Render::TreeRoot> handle(root);
    std::size_t peak = 0;
    for (auto _ : state)
    {
        Render::TreeContainer* container = context.CreateTreeContainer();
        root->Add(container);
        // Read after the container is made, so the container is not counted as part of the
        // objects. Both heaps are added up because the objects go into the movie's heap while
        // other blocks may come from the global one.
        const std::size_t before = heap->GetUsedSpace() + Memory::GetGlobalHeap()->GetUsedSpace();
        makeAndPlace(bench.Movie, container, heap, before, &peak);
        // The container is the root's only child, hence index 0 and count 1. Taking it out and
        // then dropping the creating reference lets it go together with the nodes it holds, so the
        // next iteration starts from an empty root.
        root->Remove(0, 1);
        container->Release();
        // Capture and the handle's pick-up of the result sit inside the timed part, in this order,
        // and cost both variants alike. Their share pulls the ratio between the two closer to 1.
        context.Capture();
        handle.NextCapture(nullptr);
    }
    // The handle lets go of the root before the root's own reference is dropped, and the last
    // capture follows both while the movie is still alive.
    handle.Clear();
    root->Release();
    context.Capture();
    state.SetItemsProcessed(int64_t(state.iterations()) * ObjectCount);
    // The callback overwrites peak in each iteration, so the figure comes from the last one.
    state.counters["bytes_per_object"] = double(peak) / ObjectCount;
}

void BM_Objects_DisplayObject(benchmark::State& state)
{
    std::vector<BenchObject*> objects(ObjectCount);
    RunObjectFrame(state,
                   [&](MovieImpl* movie, Render::TreeContainer* container, MemoryHeap* heap,
                       std::size_t before, std::size_t* peak)
                   {
                       for (int i = 0; i < ObjectCount; ++i)
                       {
                           BenchObject* o = new (heap) BenchObject(movie->ScriptRoot.GetPtr(), i);
                           // Asking for the node ahead of the two setters puts its creation,
                           // through CreateRenderNode, into the timed work and gives the matrix
                           // and colour calls a node to act on.
                           container->Add(o->GetRenderNode());
                           o->SetMatrix(PlacedAt(i));
                           o->SetCxform(Tint);
                           objects[i] = o;
                       }
                       *peak = heap->GetUsedSpace() + Memory::GetGlobalHeap()->GetUsedSpace() - before;
                       // The space is read after the last object is made and before the first is
                       // released, which is when the most is held. Hence a separate loop for the
                       // releases.
                       for (BenchObject* o : objects)
                           o->Release();
                   });
}
BENCHMARK(BM_Objects_DisplayObject)->Unit(benchmark::kMillisecond);

void BM_Objects_NodesOnly(benchmark::State& state)
{
    std::vector<Render::TreeShape*> nodes(ObjectCount);
    RunObjectFrame(state,
                   [&](MovieImpl* movie, Render::TreeContainer* container, MemoryHeap* heap,
                       std::size_t before, std::size_t* peak)
                   {
                       for (int i = 0; i < ObjectCount; ++i)
                       {
                           Render::TreeShape* node = movie->RenderContext.CreateTreeShape();
                           container->Add(node);
                           node->SetMatrix(PlacedAt(i));
                           // The colour transform is written straight into the node's data, with
                           // the flag naming what changes. A null result leaves the node untinted.
                           if (auto* d = node->GetWritableData(Render::Change_Cxform)) d->Cx = Tint;
                           nodes[i] = node;
                       }
                       *peak = heap->GetUsedSpace() + Memory::GetGlobalHeap()->GetUsedSpace() - before;
                       // Drops only the reference from creation. The container still holds the
                       // nodes until RunObjectFrame removes and releases it.
                       for (Render::TreeShape* node : nodes)
                           node->Release();
                   });
}
BENCHMARK(BM_Objects_NodesOnly)->Unit(benchmark::kMillisecond);

// ---- (2) script geometry ----
// SetX, SetRotation and SetXScale on 10,000 display objects of a real movie, against the same
// arithmetic on plain matrices (the records and the rebuild inlined, no object, no node).

constexpr int GeometryObjectCount = 10000;

// Serves as the stage and as the objects on it. Its node is a container, which is what allows the
// stage's node to take the other nodes as children.
class GeometryBox final : public DisplayObject
{
public:
    GeometryBox(AS3::ScriptRoot* root, DisplayObjectBase* parent) : DisplayObject(root, parent, 1) {}
    Render::TreeNode* CreateRenderNode(Render::ContextImpl::Context& context) const override
    {
        return context.CreateTreeContainer();
    }
    CharacterDef* GetCharacterDef() const override { return nullptr; }
};

// A movie with a stage and its objects, made once per benchmark.
struct GeometryStage
{
    GeometryStage()
    {
        Support.Adopt(new FakeCore::FakeAS3Support());
        Context.Adopt(Support->CreateMemoryContext("MovieView \"geometry\"", MemoryParams(), false));
        MovieObject.Adopt(static_cast<MovieImpl*>(Support->CreateMovie(Context.GetPtr())));
        // Read only after CreateMovie has run, since the root wanted is the one belonging to this
        // movie.
        AS3::ScriptRoot* root = Support->LastRoot;
        Stage = new (Context->GetHeap()) GeometryBox(root, nullptr);
        Stage->Flags |= DisplayObjectBase::Flag_Interactive; // where objects find their movie
        // The cast holds because GeometryBox::CreateRenderNode makes nothing but containers.
        auto* container = static_cast<Render::TreeContainer*>(Stage->GetRenderNode());
        for (int i = 0; i < GeometryObjectCount; ++i)
        {
            // Two links are made for each object: Stage as its parent on the display side, and its
            // node under the stage's node on the render side.
            auto* o = new (Context->GetHeap()) GeometryBox(root, Stage);
            container->Add(o->GetRenderNode());
            Objects.push_back(o);
        }
    }
    ~GeometryStage()
    {
        // Objects go before the stage they name as parent. Both are released in the destructor
        // body, so the movie, context and support are still alive at that point.
        for (GeometryBox* o : Objects)
            o->Release();
        Stage->Release();
    }

    // The order of these three matters: members are destroyed in reverse, so the movie goes first,
    // then its context, then the support that made both.
    Ptr<FakeCore::FakeAS3Support> Support;
    Ptr<MemoryContext> Context;
    Ptr<MovieImpl> MovieObject;
    GeometryBox* Stage;
    std::vector<GeometryBox*> Objects;
};

enum GeometryOp
{
    Op_SetX,
    Op_SetRotation,
    Op_SetXScale,
};

void BM_Geometry_DisplayObjects(benchmark::State& state)
{
    GeometryStage stage;
    // The argument given at registration selects the setter, so one function yields three results.
    const auto op = GeometryOp(state.range(0));
    double v = 1;
    for (auto _ : state)
    {
        // A new value each iteration means that no setter is handed the value it got last time,
        // which a shortcut for unchanged values could skip. Steps of 0.25 are exact in binary.
        v += 0.25;
        for (GeometryBox* o : stage.Objects)
            switch (op)
            {
            case Op_SetX:
                o->SetX(v);
                break;
            case Op_SetRotation:
                o->SetRotation(v);
                break;
            case Op_SetXScale:
                o->SetXScale(v);
                break;
            }
        // Makes the compiler treat memory as observed, so the stores of one iteration can't be
        // dropped as overwritten by the next.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * GeometryObjectCount);
}
BENCHMARK(BM_Geometry_DisplayObjects)->Arg(Op_SetX)->Arg(Op_SetRotation)->Arg(Op_SetXScale);

// The baseline: the record and the matrix side by side, the same floor, saturation and rebuild.
struct PlainGeometry
{
    int32_t X = 0;
    double XScale = 100, YScale = 100, Rotation = 0;
    // Base is the matrix as it was before the first change and M the current one. Rebuilding from
    // Base keeps rounding errors from piling up over many calls.
    Render::Matrix2x4 Base, M;
    bool Made = false;
};

// Replaces the 2x2 part of M by Base's, rescaled and turned. Dividing by the column lengths c0 and
// c1 cancels the scale Base already has, and subtracting atan2(c, a) cancels its rotation, so the
// record's values act as absolute ones. With a = 2, c = 0, XScale = 50 and 0 degrees, c0 is 2, sx
// is 50 / 200 = 0.25 and the new M[0][0] is 0.5.
void PlainRebuild(PlainGeometry& g, double degrees, bool zeroX)
{
    const Render::Matrix2x4& o = g.Base;
    const double a = o.M[0][0], b = o.M[0][1], c = o.M[1][0], d = o.M[1][1];
    const double c0 = std::sqrt(a * a + c * c), c1 = std::sqrt(b * b + d * d);
    const double sx = zeroX ? 0 : g.XScale / (c0 * 100), sy = g.YScale / (c1 * 100);
    const double theta = degrees * 3.141592653589793 / 180 - std::atan2(c, a);
    const float s = std::sin(float(theta)), k = std::cos(float(theta));
    // Starting from the current matrix carries the translation column over; only the four other
    // elements are replaced.
    Render::Matrix2x4 r = g.M;
    r.M[0][0] = float((a * k - c * s) * sx), r.M[1][0] = float((a * s + c * k) * sx);
    r.M[0][1] = float((b * k - d * s) * sy), r.M[1][1] = float((b * s + d * k) * sy);
    // A column of length zero in Base makes the division above yield infinity or NaN. The result
    // is taken whole or not at all, so in that case M keeps its previous value.
    bool finite = true;
    for (const auto& row : r.M)
        for (float f : row)
            finite = finite && std::isfinite(f);
    if (finite) g.M = r;
}

void PlainEnsure(PlainGeometry& g)
{
    // Base is taken once, on the first change. It has to happen before any write to M, or the
    // change would become part of the base.
    if (g.Made) return;
    g.Base = g.M;
    g.Made = true;
}

void BM_Geometry_PlainMatrices(benchmark::State& state)
{
    std::vector<PlainGeometry> objects(GeometryObjectCount);
    const auto op = GeometryOp(state.range(0));
    double v = 1;
    for (auto _ : state)
    {
        v += 0.25;
        for (PlainGeometry& g : objects)
        {
            PlainEnsure(g);
            switch (op)
            {
            case Op_SetX:
            {
                // Twentieths of a unit, rounded down: 1.25 gives 25, and -0.01 gives -1 rather
                // than 0.
                const double twips = std::floor(v * 20);
                // The limits are tested on the double first, because converting a value outside
                // the int32_t range is undefined in C++.
                g.X = twips >= 2147483647.0 ? INT32_MAX : twips <= -2147483648.0 ? INT32_MIN : int32_t(twips);
                g.M.M[0][3] = float(g.X);
                break;
            }
            case Op_SetRotation:
            {
                double r = std::fmod(v, 360.0);
                // fmod leaves a value between -360 and 360, which is folded into -180 to 180: 270
                // becomes -90, -270 becomes 90 and 180 stays. The record keeps the unfolded v.
                r = r > 180 ? r - 360 : r < -180 ? r + 360 : r;
                g.Rotation = v;
                PlainRebuild(g, r, false);
                break;
            }
            case Op_SetXScale:
                g.XScale = v;
                // In a run with this argument nothing sets Rotation, so the rebuild uses 0
                // degrees. v starts at 1 and grows by 0.25, so in practice the comparison is paid
                // for but never true.
                PlainRebuild(g, g.Rotation, v > 1e16);
                break;
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * GeometryObjectCount);
}
// The same three arguments as for the display objects, so results pair up by argument.
BENCHMARK(BM_Geometry_PlainMatrices)->Arg(Op_SetX)->Arg(Op_SetRotation)->Arg(Op_SetXScale);

} // namespace

int main(int argc, char** argv)
{
    // The BENCHMARK lines above register their functions during static initialisation, before main
    // is entered, so there is no list of benchmarks to pass on.
    return LsBench::RunWithKernel(argc, argv);
}
