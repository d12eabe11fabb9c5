// The MPEG library's start-code search and bit reader, each against a plain baseline in the same run:
// - MPV_SearchDelim (every class) over 8 MB of ffmpeg streams / a loop testing 00 00 01 with three
//   compares per byte;
// - the bit reader over 10^7 fields of random width 1-32 / a plain 64-bit big-endian reader.
// bench-libs: vix_mpeg vix_kernels vix_colour vix_base
#include "tests/vix/support/Streams.h"
#include "vix/mpeg/MpvDelim.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{

// Joins the two streams in turn, again and again, then cuts the result to exactly 8 MiB, so the
// last stream usually ends mid-way. Built on the first call and shared by both search cases, which
// must check for an empty result.
const std::vector<uint8_t>& streams8Mb()
{
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> all;
        const auto& a = vixtest::recipeStream(vixtest::Recipe::Mpeg1Qcif25);
        const auto& b = vixtest::recipeStream(vixtest::Recipe::Mpeg1Qvga30);
        // Two empty streams would never grow the buffer, and the loop below would not end.
        if (a.empty() || b.empty()) return all;
        while (all.size() < (8u << 20))
        {
            all.insert(all.end(), a.begin(), a.end());
            all.insert(all.end(), b.begin(), b.end());
        }
        all.resize(8u << 20);
        return all;
    }();
    return data;
}

void SearchDelim(benchmark::State& state)
{
    // Fetched before the timed loop, so building the data is not measured.
    const auto& d = streams8Mb();
    if (d.empty()) return state.SkipWithError("ffmpeg streams missing");
    for (auto _ : state)
    {
        int64_t found = 0;
        const uint8_t* p = d.data();
        const uint8_t* end = d.data() + d.size();
        while (const uint8_t* q = MPV_SearchDelim(p, int32_t(end - p), -1))
        {
            ++found;
            p = q + 4;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(d.size()));
}
BENCHMARK(SearchDelim)->Unit(benchmark::kMillisecond);

void SearchDelimPlainLoop(benchmark::State& state)
{
    const auto& d = streams8Mb();
    if (d.empty()) return state.SkipWithError("ffmpeg streams missing");
    for (auto _ : state)
    {
        int64_t found = 0;
        const uint8_t* p = d.data();
        const size_t n = d.size();
        // Adding to i rather than subtracting from n avoids unsigned wrap-around when n is below
        // 3.
        for (size_t i = 0; i + 3 < n; ++i)
            if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1)
            {
                ++found;
                // With the loop's own ++i this moves four bytes on, matching q + 4 in SearchDelim:
                // after a code at 100 the next test is at 104.
                i += 3;
            }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(d.size()));
}
BENCHMARK(SearchDelimPlainLoop)->Unit(benchmark::kMillisecond);

constexpr int fieldCount = 10'000'000;

struct Fields
{
    std::vector<uint8_t> widths;
    std::vector<uint8_t> data;
};

const Fields& fields()
{
    static const Fields f = [] {
        Fields r;
        // The fixed seed gives both readers the same fields on every run.
        std::mt19937 rng(146);
        r.widths.resize(fieldCount);
        size_t bits = 0;
        for (auto& w : r.widths)
            bits += (w = uint8_t(rng() % 32 + 1));
        // The spare 16 bytes cover the plain reader's refill, which can run up to 8 bytes past the
        // last field.
        r.data.resize(bits / 8 + 16);
        for (auto& b : r.data)
            b = uint8_t(rng());
        return r;
    }();
    return f;
}

void BitReader(benchmark::State& state)
{
    const Fields& f = fields();
    for (auto _ : state)
    {
        MpvBitCache cache;
        cache.start(f.data.data(), f.data.size());
        uint32_t sum = 0;
        for (uint8_t w : f.widths)
            sum += cache.read(w);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * fieldCount);
}
BENCHMARK(BitReader)->Unit(benchmark::kMillisecond);

void BitReaderPlain64(benchmark::State& state)
{
    const Fields& f = fields();
    for (auto _ : state)
    {
        const uint8_t* p = f.data.data();
        uint64_t buffer = 0;
        int have = 0;
        uint32_t sum = 0;
        for (uint8_t w : f.widths)
        {
            // Leaves 57 to 64 valid bits at the top of the buffer, enough for the widest field.
            // With have = 10, the next byte is shifted by 46 and lands in bits 53 to 46, just
            // below the valid ones.
            while (have <= 56)
            {
                buffer |= uint64_t(*p++) << (56 - have);
                have += 8;
            }
            // The field is the top w bits: w = 5 shifts right by 59.
            sum += uint32_t(buffer >> (64 - w));
            buffer <<= w;
            have -= w;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * fieldCount);
}
BENCHMARK(BitReaderPlain64)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
