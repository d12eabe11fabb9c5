#pragma once
// The DoABC blocks of the conformance corpus held in memory, movie by movie, for the script
// benchmarks; and the pass of the ABC reader over all of them, which they measure or take as a baseline.
#include "bench/CorpusFiles.h"
#include "fx/as3/vm/AbcFile.h"
#include "tools/swfblocks/AbcSwfBlocks.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace LsBench
{

struct CorpusAbc
{
    std::vector<std::vector<std::vector<uint8_t>>> Movies; // the blocks of each movie that has any
    size_t Bytes = 0;

    void Load()
    {
        for (const auto& file : CorpusSwfFiles())
        {
            std::vector<std::vector<uint8_t>> movie;
            for (LsTest::SwfAbcBlock& block : LsTest::ExtractAbcBlocks(file.string()).Blocks)
            {
                Bytes += block.Bytes.size();
                movie.push_back(std::move(block.Bytes));
            }
            if (!movie.empty()) Movies.push_back(std::move(movie));
        }
    }

    // False, the benchmark skipped, when no block was found.
    bool Present(benchmark::State& state) const
    {
        if (!Movies.empty()) return true;
        state.SkipWithError("conformance corpus not found");
        return false;
    }

    template <class Visit>
    void ForEachBlock(Visit visit) const
    {
        for (const auto& movie : Movies)
            for (const std::vector<uint8_t>& block : movie)
                visit(block);
    }
};

// AbcFile::Read of every block, once an iteration.
inline void ReadEveryBlock(benchmark::State& state, const CorpusAbc& corpus)
{
    if (!corpus.Present(state)) return;
    for (auto _ : state)
    {
        size_t read = 0;
        corpus.ForEachBlock(
            [&](const std::vector<uint8_t>& block)
            {
                Lodestone::Ptr<Lodestone::Fx::AS3::AbcFile> file;
                file.Adopt(new Lodestone::Fx::AS3::AbcFile());
                read += file->Read(block.data(), block.size());
            });
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus.Bytes));
}

} // namespace LsBench
