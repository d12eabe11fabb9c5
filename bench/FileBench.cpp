// Reading a 100 MB file in 100-byte pieces: through the kernel's buffered system file against the C
// library's fread with the same pieces (its own stream buffer), on one file made in a temporary folder.
// Compare the two as a ratio from one run. The file stays in the page cache after the first pass, so
// both measure the per-call cost of small reads, not the disk.
#include "bench/BenchMain.h"
#include "kernel/SysFile.h"
#include "kernel/System.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Lodestone;

namespace
{

constexpr int64_t FileBytes = 100 * 1000 * 1000;
constexpr int Piece = 100;

std::string gDir;
std::string gPath;

bool MakeFile()
{
    std::string pattern =
        std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/filebench-XXXXXX";
    if (!mkdtemp(pattern.data())) return false;
    gDir = pattern;
    gPath = gDir + "/data.bin";
    std::FILE* f = std::fopen(gPath.c_str(), "wb");
    if (!f) return false;
    std::vector<unsigned char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<unsigned char>(i * 31);
    for (int64_t left = FileBytes; left > 0;)
    {
        size_t n = size_t(left < int64_t(block.size()) ? left : int64_t(block.size()));
        std::fwrite(block.data(), 1, n, f);
        left -= int64_t(n);
    }
    return std::fclose(f) == 0;
}

void BM_Read100_BufferedFile(benchmark::State& state)
{
    uint8_t buf[Piece];
    for (auto _ : state)
    {
        SysFile file(String(gPath.c_str()), File::OpenRead | File::OpenBuffered);
        int64_t total = 0;
        unsigned sum = 0;
        for (int got; (got = file.Read(buf, Piece)) > 0;)
        {
            total += got;
            sum += buf[0];
        }
        benchmark::DoNotOptimize(sum);
        if (total != FileBytes) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(state.iterations() * FileBytes);
}
BENCHMARK(BM_Read100_BufferedFile)->Unit(benchmark::kMillisecond);

void BM_Read100_Fread(benchmark::State& state)
{
    unsigned char buf[Piece];
    for (auto _ : state)
    {
        std::FILE* f = std::fopen(gPath.c_str(), "rb");
        int64_t total = 0;
        unsigned sum = 0;
        for (size_t got; (got = std::fread(buf, 1, Piece, f)) > 0;)
        {
            total += int64_t(got);
            sum += buf[0];
        }
        benchmark::DoNotOptimize(sum);
        std::fclose(f);
        if (total != FileBytes) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(state.iterations() * FileBytes);
}
BENCHMARK(BM_Read100_Fread)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv, MakeFile,
                                  []
                                  {
                                      unlink(gPath.c_str());
                                      rmdir(gDir.c_str());
                                  });
}
