// bench-libs: fx_load fx kernel
// Character lookups of a bound definition, as a ratio from one run. A file of N ids (a third held by
// pointer, a third bound per definition, a third imported from another file) is loaded, bound and
// frozen; BM_CreateInfo/N resolves every id in shuffled order through GetCharacterCreateInfo,
// BM_UnorderedMap/N finds the same ids' records in a std::unordered_map (the baseline). Ratio =
// BM_CreateInfo/N time / BM_UnorderedMap/N time for N = 100 and 1,000 (goal <= 2). On this path the
// lookup takes no lock and no reference; what it adds to a map lookup is the binding read and the
// resource's type-code query.
#include "bench/BenchMain.h"
#include "fx/load/MovieDef.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <unordered_map>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

struct BoundFiles
{
    Ptr<MovieData> SourceData, MainData;
    Ptr<MovieDef> Source, Main;
    std::vector<uint32_t> Ids;
    std::unordered_map<uint32_t, CharacterCreateRecord> Map;

    explicit BoundFiles(uint32_t idCount)
    {
        SourceData.Adopt(new MovieData(ResourceKey(), MovieData::MovieDataType_Flash, String("lib.swf")));
        MainData.Adopt(new MovieData(ResourceKey(), MovieData::MovieDataType_Flash, String("main.swf")));
        Source.Adopt(new MovieDef(SourceData.GetPtr(), nullptr, nullptr, 0, nullptr, nullptr, false));
        Main.Adopt(new MovieDef(MainData.GetPtr(), nullptr, nullptr, 0, nullptr, nullptr, false));
        MovieDataContent* content = MainData->GetContent();
        ResourceBinding* own = &Main->GetBinding()->GetResourceBinding();
        ResourceBinding* imported = &Source->GetBinding()->GetResourceBinding();
        for (uint32_t id = 1; id <= idCount; ++id)
        {
            Ptr<EmptyCharacterDef> def;
            def.Adopt(new EmptyCharacterDef(0x8500, 1));
            def->SetId(id);
            switch (id % 3)
            {
            case 0:
                content->AddResource(id, def.GetPtr());
                break;
            case 1:
                own->SetResourceData(content->AllocateResourceIndex(id).GetBindIndex(), def.GetPtr(), own);
                break;
            default:
                own->SetResourceData(content->AllocateResourceIndex(id).GetBindIndex(), def.GetPtr(),
                                     imported);
                break;
            }
            Ids.push_back(id);
        }
        Main->GetBinding()->AddImportedMovie(Source.GetPtr());
        MovieContentHeader header;
        content->StartLoading(header, 0);
        content->SetLoadState(1, MovieDataContent::LoadState_Finished);
        own->Freeze();
        std::shuffle(Ids.begin(), Ids.end(), std::mt19937(7));
        for (uint32_t id : Ids)
            Map.emplace(id, Main->GetCharacterCreateInfo(id));
    }
};

std::vector<BoundFiles*> gFiles;

BoundFiles* FilesFor(uint32_t idCount)
{
    for (BoundFiles* f : gFiles)
        if (f->Ids.size() == idCount) return f;
    gFiles.push_back(new BoundFiles(idCount));
    return gFiles.back();
}

void BM_CreateInfo(benchmark::State& state)
{
    BoundFiles* files = FilesFor(uint32_t(state.range(0)));
    MovieDef* def = files->Main.GetPtr();
    for (auto _ : state)
        for (uint32_t id : files->Ids)
        {
            CharacterCreateRecord record = def->GetCharacterCreateInfo(id);
            benchmark::DoNotOptimize(record);
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CreateInfo)->Arg(100)->Arg(1000);

void BM_UnorderedMap(benchmark::State& state)
{
    BoundFiles* files = FilesFor(uint32_t(state.range(0)));
    const auto& map = files->Map;
    for (auto _ : state)
        for (uint32_t id : files->Ids)
        {
            CharacterCreateRecord record = map.find(id)->second;
            benchmark::DoNotOptimize(record);
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_UnorderedMap)->Arg(100)->Arg(1000);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(
        argc, argv, [] { return true; },
        []
        {
            for (BoundFiles* f : gFiles)
                delete f;
        });
}
