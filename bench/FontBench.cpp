// Font look-ups measured against plain containers in the same run:
// - FontManagerCacheHit / UnorderedMapHit: a font manager answering a request from its cache (64
//   families, two styles each, names asked in mixed case) against a std::unordered_map keyed by the
//   lower-cased name and the style; both take and give back one reference per hit. Goal: time ratio
//   at most 1.5. The manager run reports its heap allocations per hit (goal 0).
// - FontManagerHitRatio measures the same ratio with both ways alternating in one loop.
// bench-libs: fx_load fx kernel
#include "bench/BenchMain.h"
#include "fx/load/FontManager.h"
#include "tests/fx/load/FontSourceFakes.h"
#include "tests/kernel/CountingHeap.h"

#include <benchmark/benchmark.h>

#include <cctype>
#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

constexpr int Families = 64;

struct Request
{
    std::string Name;
    uint32_t Flags;
};

// A movie whose definition holds every family plain and bold, with every request cached once.
struct ManagerScene
{
    Ptr<StateBagImpl> Bag;
    FontStateSet States;
    Ptr<LsTest::FakeMovieDef> Def;
    LsTest::FakeMovie Movie;
    Ptr<FontManager> Manager;
    std::vector<Request> Requests;
    std::vector<Ptr<FontHandle>> Held;

    static Ptr<StateBagImpl> NewBag()
    {
        Ptr<StateBagImpl> bag;
        bag.Adopt(new StateBagImpl());
        return bag;
    }
    ManagerScene() : Bag(NewBag()), States(Bag.GetPtr())
    {
        Def.Adopt(new LsTest::FakeMovieDef());
        Manager.Adopt(new FontManager(&Movie, Def.GetPtr(), &States));
        for (int i = 0; i < Families; ++i)
        {
            const std::string name = "Family Name " + std::to_string(i);
            Def->Fonts.Add(LsTest::FakeFont::WithGlyphs(name.c_str(), 0));
            Def->Fonts.Add(LsTest::FakeFont::WithGlyphs(name.c_str(), Render::Font::Bold));
            std::string upper = name;
            for (char& c : upper)
                c = char(std::toupper(static_cast<unsigned char>(c)));
            Requests.push_back({i % 2 ? upper : name, 0});
            Requests.push_back({i % 3 ? name : upper, Render::Font::Bold});
        }
        for (const Request& r : Requests)
        {
            Ptr<FontHandle> h;
            h.Adopt(Manager->CreateFontHandle(r.Name.c_str(), r.Flags, false, nullptr));
            Held.push_back(h);
        }
    }
    ~ManagerScene()
    {
        Held.clear();
        Manager.Clear();
    }

    FontHandle* Hit(size_t i)
    {
        return Manager->CreateFontHandle(Requests[i].Name.c_str(), Requests[i].Flags, false, nullptr);
    }
};

struct MapKeyHash
{
    size_t operator()(const std::pair<std::string, uint32_t>& k) const
    {
        return std::hash<std::string>()(k.first) ^ k.second;
    }
};

// The baseline: the same handles keyed by lower-cased name and style.
struct MapScene
{
    std::unordered_map<std::pair<std::string, uint32_t>, FontHandle*, MapKeyHash> Map;
    std::pair<std::string, uint32_t> Key; // reused, so lower-casing does not allocate

    explicit MapScene(ManagerScene& scene)
    {
        for (size_t i = 0; i < scene.Requests.size(); ++i)
        {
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
        it->second->AddRef();
        return it->second;
    }
};

void FontManagerCacheHit(benchmark::State& state)
{
    ManagerScene scene;
    double allocsPerHit = 0;
    {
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
    state.counters["ratio"] = plain > 0 ? manager / plain : 0;
}
BENCHMARK(FontManagerHitRatio);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
