// The MPEG-2 extension, each measurement against a baseline in the same run (counter "ratio" =
// measured time / baseline time):
// - 10^6 random macroblock-layer codes (address increment, P and B macroblock types, motion codes,
//   coded block patterns) decoded through the lookup tables / by walking the code rows one by one;
//   the table build time is reported as "build_us";
// - M2V_DecodePicAtr and M2V_SkipToPicture over every picture of a 600-frame 1280x720 ffmpeg
//   stream / one MPV_SearchDelim scan over the same bytes for every start code.
// bench-libs: vix_mpeg2 vix_mpeg vix_kernels vix_colour vix_base
#include "tests/vix/kernels/support/BitWriter.h"
#include "tests/vix/support/Ffmpeg.h"
#include "vix/kernels/MpvBitCache.h"
#include "vix/kernels/MpvVlcRows.h"
#include "vix/mpeg/MpvDelim.h"
#include "vix/mpeg/MpvMbRows.h"
#include "vix/mpeg2/M2vContext.h"
#include "vix/mpeg2/M2vVlc.h"
#include "vix/mpeg2/M2vVlcRows.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// The four tables the codes are drawn from, as (code, length, value) rows.
struct WalkRow
{
    // The code's bits sit right-aligned in the low `length` bits, the form that both
    // BitWriter::put and the comparison in decodeByWalking work with.
    uint32_t code;
    int length;
    int value;
};
struct CodeSet
{
    // The index order is a contract: coded() stores it per code, and decodeWithTables uses it to
    // pick both table and peek width.
    std::vector<WalkRow> rows[4]; // address increment, type P, type B, coded block pattern
};

const CodeSet& codeSet()
{
    // Built once, on the first call, so MacroblockCodes triggers it through coded() before its
    // timed loop starts.
    static const CodeSet set = [] {
        CodeSet s;
        for (const MpvMbRow& row : mpvMbRows)
        {
            const MpvVlcCode c = mpvVlcCode(row.code);
            // Rows that belong to neither of the two tables tested here are passed over.
            if (row.table == MpvMbTable::AddressIncrement) s.rows[0].push_back({c.bits, c.length, row.value});
            if (row.table == MpvMbTable::CodedPattern) s.rows[3].push_back({c.bits, c.length, row.value});
        }
        for (const M2vRow& row : m2vRows)
        {
            const MpvVlcCode c = mpvVlcCode(row.code);
            if (row.table == M2vRowTable::TypeP) s.rows[1].push_back({c.bits, c.length, row.value});
            if (row.table == M2vRowTable::TypeB) s.rows[2].push_back({c.bits, c.length, row.value});
        }
        return s;
    }();
    return set;
}

constexpr int kCodes = 1000000;

struct Coded
{
    std::vector<uint8_t> bits;
    // The bit stream does not say which table a code belongs to, so both decoders replay this list
    // in step with the bits.
    std::vector<uint8_t> tables; // which table each code came from
};

const Coded& coded()
{
    static const Coded c = [] {
        Coded out;
        // The fixed seed gives every run the same codes, which keeps results comparable.
        std::mt19937 rng(148);
        vixtest::BitWriter w;
        const CodeSet& s = codeSet();
        for (int i = 0; i < kCodes; ++i)
        {
            const uint8_t t = uint8_t(rng() % 4);
            // Rows are drawn evenly, not by how often real streams use them, so long codes are as
            // frequent as short ones. Each row list must be non-empty, or the modulo divides by
            // zero.
            const WalkRow& r = s.rows[t][rng() % s.rows[t].size()];
            w.put(r.code, r.length);
            out.tables.push_back(t);
        }
        // Padding for the look-ahead: peek32 reads 32 bits even when the last code has only a few
        // left.
        w.zeros(64);
        out.bits = w.bytes();
        return out;
    }();
    return c;
}

// Each code costs one peek of fixed width, one table read and one skip by the length held in the
// entry. The table must be built first, as MacroblockCodes does.
int64_t decodeWithTables(const Coded& c)
{
    MpvBitCache br;
    br.start(c.bits.data(), c.bits.size());
    static const M2vVlcEntry* const tables[4] = {m2vVlcMbAddrInc, m2vVlcMbTypeP, m2vVlcMbTypeB, m2vVlcCbp};
    // Peek width in bits for each table, which is also its index range: 11 bits give indices 0 to
    // 2047, 6 bits give 0 to 63.
    static const int widths[4] = {11, 6, 6, 9};
    int64_t sum = 0;
    for (uint8_t t : c.tables)
    {
        const M2vVlcEntry e = tables[t][br.peek(widths[t])];
        br.skip(m2vVlcLength(e));
        sum += m2vVlcValue(e);
    }
    return sum;
}

// Compares the next 32 bits with each row in turn and takes the first match, so the cost grows
// with the row's position. Without a match nothing is skipped and the following codes are read
// from the wrong place.
int64_t decodeByWalking(const Coded& c)
{
    MpvBitCache br;
    br.start(c.bits.data(), c.bits.size());
    const CodeSet& s = codeSet();
    int64_t sum = 0;
    for (uint8_t t : c.tables)
    {
        // One peek serves all rows: for a 5-bit code the shift is 27, leaving just the top five
        // bits to compare. A length of 0 would shift by 32, which is undefined.
        const uint32_t next = br.peek32();
        for (const WalkRow& r : s.rows[t])
            if ((next >> (32 - r.length)) == r.code)
            {
                br.skip(r.length);
                sum += int8_t(r.value);
                break;
            }
    }
    return sum;
}

void MacroblockCodes(benchmark::State& state)
{
    // Timed once, outside the loop. It also covers the motion, DC size and coefficient tables,
    // which the decoding loop does not read.
    const auto build0 = Clock::now();
    M2V_InitMbAddrIncVlc();
    M2V_InitMbTypeVlcs();
    M2V_InitMotionVlcs();
    M2V_InitCbpVlc();
    M2V_InitDcSizeVlcs();
    M2V_InitDctCoefVlcs();
    const double buildUs = std::chrono::duration<double, std::micro>(Clock::now() - build0).count();
    const Coded& c = coded();
    // Only the sums are compared, which catches a wrong value or a lost bit position without
    // storing a million results.
    if (decodeWithTables(c) != decodeByWalking(c)) return state.SkipWithError("decoders disagree");
    double tableNs = 0, walkNs = 0;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(decodeWithTables(c));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(decodeByWalking(c));
        const auto t2 = Clock::now();
        tableNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        walkNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    state.counters["ratio"] = tableNs / walkNs;
    // The total is divided by passes and by codes: 10 iterations make 10^7 codes.
    state.counters["table_ns_per_code"] = tableNs / double(state.iterations()) / kCodes;
    state.counters["build_us"] = buildUs;
}
BENCHMARK(MacroblockCodes)->Unit(benchmark::kMillisecond)->Iterations(10);

const std::vector<uint8_t>& stream720p()
{
    // Declared before the bytes, so the folder exists when the lambda writes into it.
    static vixtest::TempFolder folder;
    static const std::vector<uint8_t> bytes = [] {
        const auto out = folder / "720p.m2v";
        const vixtest::FfmpegResult r = vixtest::runFfmpeg(
            {"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=30", "-frames:v", "600", "-c:v", "mpeg2video", "-g",
             "15", "-bf", "2", "-q:v", "10", "-f", "mpeg2video", out.string()},
            600);
        // A failed ffmpeg run is cached as an empty vector, which PictureWalk reports as an error.
        return r.ok() ? std::vector<uint8_t>(vixtest::readFileBytes(out)) : std::vector<uint8_t>();
    }();
    return bytes;
}

void PictureWalk(benchmark::State& state)
{
    std::vector<uint8_t> data = stream720p();
    if (data.empty()) return state.SkipWithError("ffmpeg stream missing");
    SJMEM_Init();
    std::vector<uint8_t> area(2 * 8192 + 128);
    M2V_Init(2, area.data(), int32_t(area.size()));
    M2vContext* c = M2V_Create(nullptr);
    double walkNs = 0, scanNs = 0;
    int64_t pictures = 0;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        SJ sj = SJMEM_Create(data.data(), int32_t(data.size()));
        // Reset for each pass, so the counter reports the pictures of one walk and not the sum
        // over the iterations.
        pictures = 0;
        for (;;)
        {
            if (M2V_DecodePicAtr(c, sj) != 0) break;
            if (mpv_SjLook(sj).len < 4) break;
            ++pictures;
            // Steps over four bytes, the size of a start code, so that the search for the next
            // picture begins beyond the current one.
            mpv_SjSkipAll(sj, SJ_LIN_DATA, 4);
            if (M2V_SkipToPicture(c, sj) != 0) break;
            // The slice expectation is the picture decoder's business; nothing was decoded here.
            c->expectClass = 0;
        }
        SJ_Destroy(sj);
        const auto t1 = Clock::now();
        int64_t found = 0;
        const uint8_t* p = data.data();
        const uint8_t* end = data.data() + data.size();
        // The mask -1 has every bit set and so selects all delimiter classes. Moving on to q + 4
        // keeps the scan from finding the same code again.
        while (const uint8_t* q = MPV_SearchDelim(p, int32_t(end - p), -1))
            ++found, p = q + 4;
        benchmark::DoNotOptimize(found);
        const auto t2 = Clock::now();
        walkNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        scanNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    M2V_Destroy(c);
    SJMEM_Finish();
    state.counters["ratio"] = walkNs / scanNs;
    state.counters["pictures"] = double(pictures);
    state.counters["megabytes"] = double(data.size()) / 1e6;
}
BENCHMARK(PictureWalk)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
