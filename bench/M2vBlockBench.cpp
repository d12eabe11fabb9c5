// The MPEG-2 block decoders, each against a baseline in the same run (counter "ratio" = measured
// time / baseline time):
// - each of the four decoders (nine-bit case dispatch) / the same frame and output stage reading one
//   code per 17-bit look-up, on encoded macroblocks and on macroblocks captured from ffmpeg streams;
// - the float output / the 16-bit output of the same kind on the same macroblocks.
// "allocations" counts operator new calls during the measured calls (expected 0).
// bench-libs: vix_mpeg2 vix_mpeg vix_kernels vix_colour vix_base
#include "tests/vix/mpeg2/support/M2vBlockCheck.h"
#include "tests/vix/mpeg2/support/M2vStreams.h"
#include "vix/mpeg2/M2vBlockDecoder.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

namespace
{
// Relaxed ordering is enough, because the value is only a count and no other data is published
// through it.
std::atomic<int64_t> allocations{0};
}

// Replaces the global operator for the whole program, so containers and the benchmark library are
// counted too. BlockDecoders therefore takes the difference across its loop.
void* operator new(size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failure, so an empty request asks for one
    // byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
// The sized form is replaced as well, so that either kind of delete releases with free what came
// from malloc.
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

namespace
{

using Clock = std::chrono::steady_clock;
using namespace m2v_block;

// The baseline reader: one 17-bit look-up per code.
template <class D>
struct LookupWalk
{
    // Reads codes until the end-of-block code and returns true there. It returns false on an
    // unknown code, a failed escape or a coefficient that is refused. The table is chosen at
    // compile time, so the loop carries no branch for it.
    template <M2vDispatch Table>
    M2V_INLINE static bool ac(D& d)
    {
        const M2vDctVlcEntry* table = Table == M2vDispatch::B15 ? m2vVlcDctCoef1 : m2vVlcDctCoef0;
        for (;;)
        {
            // Seventeen bits index 131072 entries, so a single read resolves a code of any length
            // in the table.
            const M2vDctVlcEntry e = table[d.cache_.peek(17)];
            const int32_t level = m2vDctLevel(e);
            if (level == M2V_VLC_NONE)
            {
                d.c_->sliceDamaged = 1;
                ++d.c_->sliceSyntaxErrors;
                return false;
            }
            // Skipped before the level is examined, so the end-of-block code is consumed on return
            // and escape() starts right behind its prefix.
            d.cache_.skip(m2vDctLength(e));
            if (level == M2V_DCT_EOB) return true;
            if (level == M2V_DCT_ESCAPE)
            {
                if (!d.escape()) return false;
                continue;
            }
            // The table holds the number of zeros before the coefficient, while coefficient()
            // takes the step from the last position. A run of 2 with level -3 becomes step 3,
            // magnitude 3, negative.
            if (!d.coefficient(m2vDctRun(e) + 1, level < 0 ? -level : level, level < 0)) return false;
        }
    }

    // The first coefficient needs its own step: here a leading 1 means run 0, level 1 followed by
    // a sign bit, whereas later in the block 10 ends it. The bits 11 thus give -1. The rest goes
    // through ac with the same table.
    M2V_INLINE static bool nonIntra(D& d)
    {
        if (d.cache_.peek(1))
        {
            const bool negative = d.cache_.peek(2) & 1;
            d.cache_.skip(2);
            d.coefficient(1, 1, negative);
            d.first_ = d.last_;
        }
        else
        {
            // The next bit is known to be 0 here, so the end-of-block code 10 cannot turn up and
            // is not tested for.
            const M2vDctVlcEntry e = m2vVlcDctCoef0[d.cache_.peek(17)];
            const int32_t level = m2vDctLevel(e);
            if (level == M2V_VLC_NONE) return false;
            d.cache_.skip(m2vDctLength(e));
            if (level == M2V_DCT_ESCAPE
                    ? !d.escape()
                    : !d.coefficient(m2vDctRun(e) + 1, level < 0 ? -level : level, level < 0))
                return false;
            d.first_ = d.last_;
        }
        return ac<M2vDispatch::B14>(d);
    }
};

template <class Kind, class Output>
int32_t lookupDecode(M2vContext* c)
{
    // Only the reader is exchanged; kind and output stage are the same template arguments as the
    // function it is compared with, so the ratio shows the cost of reading.
    return Decoder<Kind, Output, LookupWalk>(c).run();
}

// What a call reads besides the bits.
struct Mb
{
    // A copied reader still points into the bytes it was started on, so MbSet::data has to live as
    // long as the snapshot.
    MpvBitCache cache;
    int32_t pattern, quantiserScale, intraVlcFormat, dcMultiplier, pictureCodingType;
    int32_t predictors[3];
    const uint8_t* scan;
    uint8_t matrices[2][64];
    bool intra;
};

// The braces fill Mb by position, so a new field must be added at the same place in both. The
// matrices start as zeros and are copied afterwards, since an array cannot be initialised from
// another.
Mb snapshot(const M2vContext& c, bool intra)
{
    Mb m{c.bitCache,
         c.codedBlockPattern,
         c.quantiserScale,
         c.intraVlcFormat,
         c.dcMultiplier,
         c.pictureCodingType,
         {c.dcPredictors[0], c.dcPredictors[1], c.dcPredictors[2]},
         c.scanTable,
         {},
         intra};
    std::memcpy(m.matrices, c.quantTables, sizeof m.matrices);
    return m;
}

// Puts the context back to the state before the macroblock was decoded. Decoding moves the bit
// reader on, so without this a second pass could not read the same bits.
void apply(M2vContext& c, const Mb& m)
{
    c.bitCache = m.cache;
    c.codedBlockPattern = m.pattern;
    c.quantiserScale = m.quantiserScale;
    c.intraVlcFormat = m.intraVlcFormat;
    c.dcMultiplier = m.dcMultiplier;
    c.pictureCodingType = m.pictureCodingType;
    std::memcpy(c.dcPredictors, m.predictors, sizeof m.predictors);
    // The weights follow the scan and the matrices, which change per picture at most.
    if (c.scanTable == m.scan && std::memcmp(c.quantTables, m.matrices, sizeof m.matrices) == 0) return;
    c.scanTable = m.scan;
    std::memcpy(c.quantTables, m.matrices, sizeof m.matrices);
    // Must come after both assignments, because the weights are derived from the new scan and
    // matrices.
    m2v_SetScanWeights(&c);
}

struct MbSet
{
    // Growing the outer vector moves the inner ones, which keeps their heap buffers in place, so
    // readers started on them stay valid.
    std::vector<std::vector<uint8_t>> data; // the bytes the snapshots read
    std::vector<Mb> mbs;
};

// Encoded macroblocks: mostly short codes, some long ones and escapes.
const MbSet& encodedSet()
{
    static const MbSet set = []
    {
        MbSet s;
        std::mt19937 rng(149);
        const auto& codes = vixtest::rowCodes(vixtest::CodeTable::B14);
        for (int i = 0; i < 4000; ++i)
        {
            // Even i is non-intra; odd i alternates between the tables: 1 is intra with table
            // zero, 3 intra with table one. That makes 2000 non-intra and 1000 of each intra sort.
            const bool intra = i % 2, tableOne = intra && (i / 2) % 2;
            vixtest::BlockEncoder e;
            for (int b = 0; b < 6; ++b)
            {
                if (intra) e.dc(b >= 4, int(rng() % 8), 1);
                std::vector<vixtest::Coef> list;
                // An intra block has its DC value at position 0, so coefficients start behind it.
                // A non-intra block starts at -1, so that a run of 0 lands on position 0.
                int pos = intra ? 0 : -1;
                for (int k = 0, n = 1 + int(rng() % 24); k < n; ++k)
                {
                    // On average 39 of 40 draws come from the first twelve rows and one from the
                    // whole table.
                    const vixtest::RowCode& c = codes[rng() % 40 == 0 ? rng() % codes.size() : rng() % 12];
                    // The last position is 63: from 60 a run of 2 fits exactly, a run of 3 would
                    // reach 64 and is dropped. A dropped draw is not repeated, so the list may end
                    // up shorter than n or empty.
                    if (c.kind != 0 || pos + c.run + 1 > 63) continue;
                    pos += c.run + 1;
                    list.push_back({c.run, rng() % 2 ? c.level : -c.level, rng() % 64 == 0});
                }
                // A non-intra block cannot open with the end-of-block code, so at least one
                // coefficient is supplied.
                if (list.empty()) list.push_back({0, 1});
                e.coefs(list, tableOne, !intra).end(tableOne);
            }
            vixtest::M2vBlockSetup setup;
            setup.bytes = e.bytes(16);
            setup.intraVlcFormat = tableOne;
            setup.quantiserScale = 1 + int(rng() % 31);
            auto c = vixtest::blockContext(setup);
            s.data.push_back(std::move(setup.bytes));
            // Restarted on the stored bytes before the snapshot, because setup goes away at the
            // end of this iteration.
            c->bitCache.start(s.data.back().data(), s.data.back().size());
            s.mbs.push_back(snapshot(*c, intra));
        }
        return s;
    }();
    return set;
}

// A global, because a block decoder receives nothing but the context. It is set only while
// capturedSet decodes its streams.
std::vector<Mb>* captureInto = nullptr;

template <bool Intra>
int32_t capture(M2vContext* c)
{
    // The snapshot is taken before decoding, while the reader still stands at the first bit.
    // Beyond 20000 entries macroblocks are decoded but no longer recorded.
    if (captureInto->size() < 20000) captureInto->push_back(snapshot(*c, Intra));
    // The real decoder still runs, so that the rest of the picture decodes normally. It is called
    // by name, since m2vBlockDecodersS16 now leads back to this function.
    return (Intra ? MPV_DecodeIntraBlocksS16 : MPV_DecodeNonIntraBlocksS16)(c);
}

// Macroblocks of ffmpeg streams (table zero and one, both scans, escapes), captured as the
// extension decoded them.
const MbSet& capturedSet()
{
    static const MbSet set = []
    {
        MbSet s;
        vixtest::TempFolder folder;
        const std::vector<vixtest::Recipe> recipes = {
            {"b14", 352, 288, 8, {"-qscale:v", "3", "-g", "4", "-bf", "1"}},
            {"b15",
             352,
             288,
             8,
             {"-flags", "+ildct+ilme", "-intra_vlc", "1", "-alternate_scan", "1", "-b:v", "4M", "-g", "4",
              "-bf", "1"}},
            {"q1", 352, 288, 4, {"-qscale:v", "1", "-g", "2", "-bf", "0"}},
        };
        SJMEM_Init();
        std::vector<uint8_t> area(2 * 8192 + 128);
        M2V_Init(2, area.data(), int32_t(area.size()));
        // The decoder pair is global state, so it is saved here and put back after the last
        // stream; otherwise later decodes would call capture with a null captureInto.
        const M2vBlockDecoderPair saved = m2vBlockDecodersS16;
        m2vBlockDecodersS16 = {capture<true>, capture<false>};
        captureInto = &s.mbs;
        for (const vixtest::Recipe& r : recipes)
        {
            vixtest::Made m = vixtest::make(folder, r);
            if (m.stream.empty()) continue;
            // Moved into the set before decoding, so the snapshots refer to the buffer that is
            // kept and not to the local m.
            s.data.push_back(std::move(m.stream));
            std::vector<uint8_t>& data = s.data.back();
            M2vContext* c = M2V_Create(nullptr);
            M2V_SetCond(c, 11, 2);
            SJ sj = SJMEM_Create(data.data(), int32_t(data.size()));
            vixtest::GuardedPlanes planes;
            int errors = 0;
            vixtest::decodeExtensionPictures(c, sj, planes, &errors);
            SJ_Destroy(sj);
            M2V_Destroy(c);
        }
        captureInto = nullptr;
        m2vBlockDecodersS16 = saved;
        return s;
    }();
    return set;
}

// Runs fn over every macroblock of the kind; nanoseconds for the whole pass.
double pass(M2vContext& c, const std::vector<Mb>& mbs, bool intra, M2vBlockDecoder fn, int64_t* failures)
{
    // The time includes apply() for every macroblock, a cost both sides of a ratio share.
    const auto t0 = Clock::now();
    for (const Mb& m : mbs)
    {
        if (m.intra != intra) continue;
        apply(c, m);
        *failures += fn(&c) != 0;
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

struct Variant
{
    bool intra, f32;
    M2vBlockDecoder cases, lookup;
};
// The benchmark's first argument indexes this array, so reordering it changes what the reported
// variant numbers mean.
const Variant kVariants[4] = {
    {true, true, M2V_DecodeIntraBlocksFloat, lookupDecode<IntraKind, FloatOutput>},
    {false, true, M2V_DecodeNonIntraBlocksFloat, lookupDecode<NonIntraKind, FloatOutput>},
    {true, false, MPV_DecodeIntraBlocksS16, lookupDecode<IntraKind, S16Output>},
    {false, false, MPV_DecodeNonIntraBlocksS16, lookupDecode<NonIntraKind, S16Output>},
};

// state.range(0): variant; state.range(1): 0 encoded, 1 captured.
void BlockDecoders(benchmark::State& state)
{
    vixtest::initBlockTables();
    const Variant& v = kVariants[state.range(0)];
    // The set is built on first use, before the allocation count is read, so its own allocations
    // stay out of the result.
    const MbSet& set = state.range(1) ? capturedSet() : encodedSet();
    if (set.mbs.empty()) return state.SkipWithError("no macroblocks (ffmpeg missing?)");
    auto c = vixtest::blockContext({});
    double casesNs = 0, lookupNs = 0;
    int64_t failures = 0, lookupFailures = 0;
    const int64_t before = allocations.load();
    for (auto _ : state)
    {
        // Both readers run in every iteration, so a change in clock speed or load affects them
        // about equally.
        casesNs += pass(*c, set.mbs, v.intra, v.cases, &failures);
        lookupNs += pass(*c, set.mbs, v.intra, v.lookup, &lookupFailures);
    }
    state.counters["allocations"] = double(allocations.load() - before);
    // Compares the number of refused macroblocks, not the coefficients produced.
    if (failures != lookupFailures) return state.SkipWithError("the readers disagree");
    state.counters["ratio"] = casesNs / lookupNs;
    // Summed over all iterations, unlike "mb", which counts one pass: a single bad macroblock
    // shows as 20.
    state.counters["failures"] = double(failures);
    state.counters["mb"] = double(
        std::count_if(set.mbs.begin(), set.mbs.end(), [&](const Mb& m) { return m.intra == v.intra; }));
}
BENCHMARK(BlockDecoders)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->ArgNames({"variant", "captured"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// state.range(0): 1 intra; state.range(1): 0 encoded, 1 captured. Float time / 16-bit time.
void FloatAgainstS16(benchmark::State& state)
{
    vixtest::initBlockTables();
    const bool intra = state.range(0);
    const MbSet& set = state.range(1) ? capturedSet() : encodedSet();
    if (set.mbs.empty()) return state.SkipWithError("no macroblocks (ffmpeg missing?)");
    auto c = vixtest::blockContext({});
    double f32Ns = 0, s16Ns = 0;
    int64_t failures = 0;
    for (auto _ : state)
    {
        // Both outputs add to one failure count, which only satisfies pass() and is not reported.
        f32Ns += pass(*c, set.mbs, intra, intra ? M2V_DecodeIntraBlocksFloat : M2V_DecodeNonIntraBlocksFloat,
                      &failures);
        s16Ns += pass(*c, set.mbs, intra, intra ? MPV_DecodeIntraBlocksS16 : MPV_DecodeNonIntraBlocksS16,
                      &failures);
    }
    state.counters["ratio"] = f32Ns / s16Ns;
}
BENCHMARK(FloatAgainstS16)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"intra", "captured"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

} // namespace

BENCHMARK_MAIN();
