// bench-libs: fx_load_testsupport fx_load fx kernel
// Import binding, as a ratio from one run: a movie importing 50 symbols (five from each of ten files)
// loaded with binding to its last frame, against the same eleven files loaded one by one (the movie
// itself with its imports left unbound). Each iteration uses a fresh loader, so nothing is shared
// between iterations; the files sit in a temporary folder.
// Ratio = BM_ImportingMovie time / BM_FilesOneByOne time (goal <= 1.2).
#include "bench/BenchMain.h"
#include "fx/load/FrameBinder.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "fx/load/ZlibSupport.h"
#include "tests/fx/load/ImportGraph.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

constexpr int LibraryCount = 10;
constexpr int SymbolsPerLibrary = 5;

fs::path gDir;
std::string gMain;
std::vector<std::string> gLibraries;

bool WriteFiles()
{
    std::string pattern = (fs::temp_directory_path() / "import-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return false;
    gDir = pattern;
    LsTest::GraphFile main;
    main.Name = "main.swf";
    for (int lib = 0; lib < LibraryCount; ++lib)
    {
        LsTest::GraphFile file;
        file.Name = "libs/lib" + std::to_string(lib) + ".swf";
        std::vector<std::pair<uint16_t, std::string>> symbols;
        for (int s = 0; s < SymbolsPerLibrary; ++s)
        {
            const std::string name = "Symbol" + std::to_string(lib) + "_" + std::to_string(s);
            file.Sprite(uint16_t(1 + s), name);
            symbols.emplace_back(uint16_t(100 + lib * SymbolsPerLibrary + s), name);
        }
        file.Font(50, "Font" + std::to_string(lib), 20, false, false, true);
        gLibraries.push_back(file.Write(gDir));
        main.Import(file.Name, symbols);
    }
    main.Font(1, "Main", 20);
    gMain = main.Write(gDir);
    return true;
}

void RemoveFiles()
{
    std::error_code ec;
    if (!gDir.empty()) fs::remove_all(gDir, ec);
}

struct BenchLoader
{
    Ptr<FileOpener> Opener;
    Ptr<ZlibSupport> Zlib;
    Loader* pLoader;
    BenchLoader()
    {
        Opener.Adopt(new FileOpener());
        Zlib.Adopt(new ZlibSupport());
        pLoader = new Loader(Opener.GetPtr(), Zlib.GetPtr());
    }
    ~BenchLoader()
    {
        for (MovieDef* def : Loaded)
            def->Release();
        delete pLoader;
    }
    // The definitions stay alive until the loader goes, as an importing movie keeps its imports.
    bool Load(const std::string& path, uint32_t flags)
    {
        MovieDef* def = pLoader->CreateMovieFromFile(path.c_str(), Loader::LoadWaitCompletion | flags);
        if (!def) return false;
        Loaded.push_back(def);
        return true;
    }
    std::vector<MovieDef*> Loaded;
};

void BM_ImportingMovie(benchmark::State& state)
{
    for (auto _ : state)
    {
        BenchLoader loader;
        if (!loader.Load(gMain, 0)) state.SkipWithError("the importing movie did not load");
    }
}
BENCHMARK(BM_ImportingMovie)->Unit(benchmark::kMicrosecond);

void BM_FilesOneByOne(benchmark::State& state)
{
    for (auto _ : state)
    {
        BenchLoader loader;
        bool ok = loader.Load(gMain, FrameBinder::LoadSkipImports);
        for (const std::string& lib : gLibraries)
            ok = loader.Load(lib, 0) && ok;
        if (!ok) state.SkipWithError("a file did not load");
    }
}
BENCHMARK(BM_FilesOneByOne)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv, WriteFiles, RemoveFiles);
}
