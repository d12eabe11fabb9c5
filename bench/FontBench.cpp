// Font queries, each against a baseline measured in the same run:
// - a compact font's GetGlyphIndex, GetAdvance and GetKerning for every code of the font (binary
//   searches over the block in place) against std::lower_bound on plain arrays of the codes and
//   kerning keys with an advance array (goal: ratio <= 1.5);
// - a shape-glyph font's GetGlyphIndex for every code against std::unordered_map (goal <= 1.0).
// - a font manager answering a request from its cache (64 families, two styles each, names asked in
//   mixed case) against a std::unordered_map keyed by the lower-cased name and the style; both take
//   and give back one reference per hit (goal <= 1.5). The manager run reports its heap allocations
//   per hit (goal 0); FontManagerHitRatio measures the same ratio with both ways alternating.
// Compare the pairs as ratios from one run.
// bench-libs: fx_load_testsupport fx_load fx kernel
#include "bench/BenchMain.h"

#include "fx/load/CompactFont.h"
#include "fx/load/FontManager.h"
#include "fx/load/ShapeGlyphFont.h"
#include "tests/fx/load/CompactBlockWriter.h"
#include "tests/fx/load/FontSourceFakes.h"
#include "tests/kernel/CountingHeap.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

constexpr unsigned GlyphCount = 600;
// Equals 0.5 and turns the font's units, 2048 to the nominal size, into the units the baseline
// sums: an advance of 632 counts as 316.
constexpr float Scale = 1024.0f / 2048.0f;

// Latin, Greek and Cyrillic blocks and some punctuation: gaps like a real font's.
const std::vector<uint16_t>& Codes()
{
    static const std::vector<uint16_t> codes = []
    {
        std::vector<uint16_t> v;
        // Steps by 1, but by 3 from each multiple of 5: 32, 33, 34, 35, 38, 39, 40, 43 and so on
        // up to 1029. The codes are ascending and unique, which the lower_bound search in
        // BM_LowerBoundQueries depends on.
        for (uint32_t c = 0x20; v.size() < GlyphCount; c += (c % 5 == 0) ? 3 : 1)
            v.push_back(uint16_t(c));
        return v;
    }();
    return codes;
}

// First and Second are character codes, not glyph indices; Adjustment is in the font's units,
// before Scale is applied.
struct Pair
{
    uint16_t First, Second;
    int16_t Adjustment;
};

const std::vector<Pair>& Pairs()
{
    static const std::vector<Pair> pairs = []
    {
        std::vector<Pair> v;
        const std::vector<uint16_t>& c = Codes();
        // Every third code is paired with every 97th one, 200 by 7, which makes 1,400 pairs with
        // adjustments from 0 down to -39.
        for (size_t i = 0; i < c.size(); i += 3)
            for (size_t j = 0; j < c.size(); j += 97)
                v.push_back({c[i], c[j], int16_t(-int(i % 40))});
        return v;
    }();
    return pairs;
}

// Describes the font as a layout, turns that into a block of bytes and has the font read its
// header from them. The caller receives the first reference and must adopt it.
CompactFont* MakeCompact()
{
    LsTest::CompactFontLayout layout;
    layout.NominalSize = 2048;
    for (uint16_t c : Codes())
    {
        LsTest::CompactGlyphLayout g;
        g.Code = c;
        // Advances run from 600 to 899. BM_LowerBoundQueries repeats this formula for its own
        // array, so the two have to change together.
        g.Advance = int16_t(600 + c % 300);
        g.Contours.push_back(
            {0, 0, {LsTest::CompactEdgeLayout::L(100, 0), LsTest::CompactEdgeLayout::L(0, 100)}});
        layout.Glyphs.push_back(g);
    }
    for (const Pair& p : Pairs())
        layout.Kerning.push_back({p.First, p.Second, p.Adjustment});
    const std::vector<uint8_t> block = LsTest::BuildCompactBlock(layout);
    CompactFont* font = new CompactFont(false);
    // The bytes must be sized and filled before ParseHeader, which has nothing to read until then.
    font->GetBytes().Resize(block.size());
    std::memcpy(font->GetBytes().GetDataPtr(), block.data(), block.size());
    font->ParseHeader();
    font->ApplyViewMetrics();
    return font;
}

void BM_CompactFontQueries(benchmark::State& state)
{
    Ptr<CompactFont> font;
    font.Adopt(MakeCompact());
    const std::vector<uint16_t>& codes = Codes();
    for (auto _ : state)
    {
        float sum = 0;
        for (size_t i = 0; i < codes.size(); ++i)
        {
            const int index = font->GetGlyphIndex(codes[i]);
            sum += font->GetAdvance(unsigned(index));
            // 97 and 600 share no factor, so each code is the second of exactly one query. Only i
            // = 0, 3 and 6 hit a pair from Pairs(), for example i = 3 with code 291 of the list;
            // the other 597 queries measure a miss.
            sum += font->GetKerning(codes[i], codes[(i * 97) % codes.size()]);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(codes.size()));
}

void BM_LowerBoundQueries(benchmark::State& state)
{
    const std::vector<uint16_t>& codes = Codes();
    std::vector<int16_t> advances;
    for (uint16_t c : codes)
        advances.push_back(int16_t(600 + c % 300));
    std::vector<uint32_t> keys;
    std::vector<int16_t> adjustments;
    std::vector<Pair> pairs = Pairs();
    // The binary search needs ascending keys. Ordering by first and then second code is the same
    // as ordering by the combined key built below.
    std::sort(pairs.begin(), pairs.end(),
              [](const Pair& a, const Pair& b)
              { return a.First != b.First ? a.First < b.First : a.Second < b.Second; });
    for (const Pair& p : pairs)
    {
        // The first code fills the high half, so the pair 32, 32 becomes 0x00200020. Widening
        // before the shift keeps a large code from overflowing a signed int.
        keys.push_back((uint32_t(p.First) << 16) | p.Second);
        adjustments.push_back(p.Adjustment);
    }
    for (auto _ : state)
    {
        float sum = 0;
        for (size_t i = 0; i < codes.size(); ++i)
        {
            const auto at = std::lower_bound(codes.begin(), codes.end(), codes[i]);
            // lower_bound gives the first code that is not smaller, so equality must be tested
            // before the position counts as an index. A miss becomes -1 and adds the fixed 512
            // below.
            const int index = at != codes.end() && *at == codes[i] ? int(at - codes.begin()) : -1;
            sum += index >= 0 ? float(advances[size_t(index)]) * Scale : 512.0f;
            const uint32_t key = (uint32_t(codes[i]) << 16) | codes[(i * 97) % codes.size()];
            const auto k = std::lower_bound(keys.begin(), keys.end(), key);
            sum += k != keys.end() && *k == key ? float(adjustments[size_t(k - keys.begin())]) * Scale : 0.0f;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(codes.size()));
}

void BM_ShapeGlyphFontGlyphIndex(benchmark::State& state)
{
    Ptr<ShapeGlyphFont> font;
    font.Adopt(new ShapeGlyphFont());
    const std::vector<uint16_t>& codes = Codes();
    // The glyphs are made first, then the codes that refer to them. Code i of the list maps to
    // glyph i, the same mapping as in BM_UnorderedMapGlyphIndex, so both loops add up the same
    // indices.
    font->ResizeGlyphs(uint32_t(codes.size()));
    font->ReserveCodes(uint32_t(codes.size()));
    for (size_t i = 0; i < codes.size(); ++i)
        font->AddCode(codes[i], uint16_t(i));
    for (auto _ : state)
    {
        int sum = 0;
        for (uint16_t c : codes)
            sum += font->GetGlyphIndex(c);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(codes.size()));
}

void BM_UnorderedMapGlyphIndex(benchmark::State& state)
{
    const std::vector<uint16_t>& codes = Codes();
    std::unordered_map<uint16_t, uint16_t> map;
    // Room for 750 entries, so that the map does not rehash while the 600 codes go in.
    map.reserve(codes.size() * 5 / 4);
    for (size_t i = 0; i < codes.size(); ++i)
        map.emplace(codes[i], uint16_t(i));
    for (auto _ : state)
    {
        int sum = 0;
        for (uint16_t c : codes)
        {
            const auto it = map.find(c);
            sum += it != map.end() ? int(it->second) : -1;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(codes.size()));
}

} // namespace

BENCHMARK(BM_CompactFontQueries);
BENCHMARK(BM_LowerBoundQueries);
BENCHMARK(BM_ShapeGlyphFontGlyphIndex);
BENCHMARK(BM_UnorderedMapGlyphIndex);

namespace
{

constexpr int Families = 64;

// One lookup as a caller would ask for it: the name in whatever case, and the style flags.
struct Request
{
    std::string Name;
    uint32_t Flags;
};

// A movie whose definition holds every family plain and bold, with every request cached once.
struct ManagerScene : LsTest::FontManagerScene
{
    std::vector<Request> Requests;
    std::vector<Ptr<FontHandle>> Held;

    ManagerScene()
    {
        for (int i = 0; i < Families; ++i)
        {
            const std::string name = "Family Name " + std::to_string(i);
            Def->Fonts.Add(LsTest::FakeFont::WithGlyphs(name.c_str(), 0));
            Def->Fonts.Add(LsTest::FakeFont::WithGlyphs(name.c_str(), Render::Font::Bold));
            std::string upper = name;
            for (char& c : upper)
                c = char(std::toupper(static_cast<unsigned char>(c)));
            // Odd families ask for the plain style in capitals, and every third family for the
            // bold one. Family 0 is asked as "Family Name 0" and "FAMILY NAME 0", family 1 the
            // other way round. That makes 128 requests.
            Requests.push_back({i % 2 ? upper : name, 0});
            Requests.push_back({i % 3 ? name : upper, Render::Font::Bold});
        }
        // Holding every handle keeps it alive for the whole run. Held[i] answers Requests[i], and
        // MapScene relies on the two lists having the same order.
        for (const Request& r : Requests)
            Held.push_back(Get(r.Name.c_str(), r.Flags));
    }
    ~ManagerScene()
    {
        // The handles are given up before the manager that made them.
        Held.clear();
        Manager.Clear();
    }

    // The handle comes with a reference that the caller has to release, as every loop below does.
    FontHandle* Hit(size_t i)
    {
        return Manager->CreateFontHandle(Requests[i].Name.c_str(), Requests[i].Flags, false, nullptr);
    }
};

struct MapKeyHash
{
    size_t operator()(const std::pair<std::string, uint32_t>& k) const
    {
        // Mixing in the flags gives the plain and bold entries of one family different hashes.
        return std::hash<std::string>()(k.first) ^ k.second;
    }
};

// The baseline: the same handles keyed by lower-cased name and style.
struct MapScene
{
    // Holds bare pointers without a reference; the scene's Held list keeps them alive. A MapScene
    // must therefore not outlive its ManagerScene, which is why the benchmarks declare it second.
    std::unordered_map<std::pair<std::string, uint32_t>, FontHandle*, MapKeyHash> Map;
    std::pair<std::string, uint32_t> Key; // reused, so lower-casing does not allocate

    explicit MapScene(ManagerScene& scene)
    {
        for (size_t i = 0; i < scene.Requests.size(); ++i)
        {
            // Leaves the normalized request in Key, which emplace then copies. Names that differ
            // only in case end up as one key.
            Lower(scene.Requests[i]);
            Map.emplace(Key, scene.Held[i].GetPtr());
        }
    }
    void Lower(const Request& r)
    {
        Key.first.assign(r.Name);
        for (char& c : Key.first)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        Key.second = r.Flags;
    }
    FontHandle* Hit(const Request& r)
    {
        Lower(r);
        auto it = Map.find(Key);
        if (it == Map.end()) return nullptr;
        // Takes a reference for the caller, so that a hit costs the same counting here as through
        // the manager and both are released alike.
        it->second->AddRef();
        return it->second;
    }
};

void FontManagerCacheHit(benchmark::State& state)
{
    ManagerScene scene;
    double allocsPerHit = 0;
    {
        // The counter lives for one untimed pass over all requests, after the scene has cached
        // them. The timed loop below therefore runs without it, and the figure covers hits alone.
        LsTest::GlobalHeapCounter counter;
        for (size_t i = 0; i < scene.Requests.size(); ++i)
            scene.Hit(i)->Release();
        allocsPerHit = double(counter.Heap.Allocs + counter.Heap.Reallocs) / double(scene.Requests.size());
    }
    size_t i = 0;
    for (auto _ : state)
    {
        FontHandle* h = scene.Hit(i);
        benchmark::DoNotOptimize(h);
        h->Release();
        // Goes back to 0 after the last request, 127, without a division in the timed loop.
        i = i + 1 == scene.Requests.size() ? 0 : i + 1;
    }
    state.counters["allocs_per_hit"] = allocsPerHit;
}
BENCHMARK(FontManagerCacheHit);

void UnorderedMapHit(benchmark::State& state)
{
    ManagerScene scene;
    MapScene map(scene);
    size_t i = 0;
    for (auto _ : state)
    {
        FontHandle* h = map.Hit(scene.Requests[i]);
        benchmark::DoNotOptimize(h);
        h->Release();
        i = i + 1 == scene.Requests.size() ? 0 : i + 1;
    }
}
BENCHMARK(UnorderedMapHit);

void FontManagerHitRatio(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    ManagerScene scene;
    MapScene map(scene);
    double manager = 0, plain = 0;
    for (auto _ : state)
    {
        // Each iteration times a full pass of 128 hits one way and then the other, so a change in
        // the machine's speed during the run affects both sums. The clock is read around whole
        // passes, which spreads its cost over many hits.
        const auto t0 = Clock::now();
        for (size_t i = 0; i < scene.Requests.size(); ++i)
        {
            FontHandle* h = scene.Hit(i);
            benchmark::DoNotOptimize(h);
            h->Release();
        }
        const auto t1 = Clock::now();
        for (const Request& r : scene.Requests)
        {
            FontHandle* h = map.Hit(r);
            benchmark::DoNotOptimize(h);
            h->Release();
        }
        const auto t2 = Clock::now();
        manager += std::chrono::duration<double>(t1 - t0).count();
        plain += std::chrono::duration<double>(t2 - t1).count();
    }
    // A ratio of the summed times, not a mean of ratios: 3 ms against 2 ms gives 1.5. It is 0 if
    // the map's time came out as zero.
    state.counters["ratio"] = plain > 0 ? manager / plain : 0;
}
BENCHMARK(FontManagerHitRatio);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
