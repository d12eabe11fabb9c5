// The video kernels, each against its baseline in the same run:
// - the float and 16-bit inverse transforms and the two-dimensional half-sample predictions (plain
//   and averaging, 16 wide): vector variant / plain variant;
// - the MPEG-1 block decoders on the same code strings (codes drawn as random bits select them, so
//   mostly short ones) as the one-code-at-a-time
//   oracle of the tests: member / oracle, and the float members / the 16-bit ones.
// bench-libs: vix_kernels vix_colour
#include "tests/vix/kernels/support/CodeStrings.h"
#include "vix/kernels/DctKernels.h"
#include "vix/kernels/MpvPixel.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{

// Each bench runs one kernel over inputs made from fixed seeds before its timed loop, so both
// sides of a ratio work on the same data. The transforms and predictions receive their variant as
// a kernel table; Members and Oracle take their strings from the cache behind codeStrings. The
// item counts turn the loop times into blocks or code strings per second.
constexpr int blockCount = 256;

// Coefficient blocks as a decoder produces them: a DC and a few low-frequency values.
template <class T>
std::vector<T> coefficientBlocks(bool prescaled)
{
    // The transform benches do no set-up of their own: they rely on this call, made before the
    // prescale table is read and before a kernel runs.
    vixtest::initKernels();
    alignas(16) float prescale[64];
    DCT_GetF32Prescale(prescale);
    std::mt19937 rng(5);
    // The vector starts zeroed, so the 54 positions outside the first ten of the zigzag scan stay
    // zero.
    std::vector<T> blocks(size_t(blockCount) * 64);
    for (int b = 0; b < blockCount; ++b)
        for (int k = 0; k < 10; ++k)
        {
            const int p = mpvZigzagScan[size_t(k)];
            const int v = int(rng() % 400) - 200;
            // Float blocks are stored already multiplied by the prescale factor and in the order
            // of DCT_F32Index, so value and factor share that index; integer blocks keep the plain
            // value at position p. The draws, from -200 to 199, are the same for both.
            if (prescaled)
                blocks[size_t(b) * 64 + DCT_F32Index(p)] = T(float(v) * prescale[DCT_F32Index(p)]);
            else
                blocks[size_t(b) * 64 + p] = T(v);
        }
    return blocks;
}

void FloatIdct(benchmark::State& state, const DctKernelTable* kernels)
{
    static const std::vector<float> blocks = coefficientBlocks<float>(true);
    alignas(16) float work[64];
    alignas(16) int16_t out[64];
    for (auto _ : state)
        for (int b = 0; b < blockCount; ++b)
        {
            kernels->idctF32Block(blocks.data() + size_t(b) * 64, out, work);
            benchmark::DoNotOptimize(out);
        }
    state.SetItemsProcessed(state.iterations() * blockCount);
}
BENCHMARK_CAPTURE(FloatIdct, Plain, &dctPlainKernels);
BENCHMARK_CAPTURE(FloatIdct, Simd, &dctSimdKernels);

void IntIdct(benchmark::State& state, const DctKernelTable* kernels)
{
    static const auto blocks = []
    {
        std::vector<int16_t> b = coefficientBlocks<int16_t>(false);
        std::vector<int16_t, std::allocator<int16_t>> aligned(b);
        return aligned;
    }();
    alignas(16) int16_t in[64], out[64];
    for (auto _ : state)
        for (int b = 0; b < blockCount; ++b)
        {
            // The copy gives the kernel a 16-byte aligned input whatever the alignment of the
            // vector's storage. It is timed for both variants, which pulls their ratio slightly
            // towards 1.
            std::memcpy(in, blocks.data() + size_t(b) * 64, sizeof in);
            kernels->idctS16Full(in, out);
            benchmark::DoNotOptimize(out);
        }
    state.SetItemsProcessed(state.iterations() * blockCount);
}
BENCHMARK_CAPTURE(IntIdct, Plain, &dctPlainKernels);
BENCHMARK_CAPTURE(IntIdct, Simd, &dctSimdKernels);

// 16x16 luminance predictions over a reference plane, the partner row being the next row.
void Predict(benchmark::State& state, const MpvPredictFunc* table, int index)
{
    constexpr int pitch = 352, height = 288;
    // The source starts one column to the right, and a half-sample prediction in both directions
    // reads 17 columns and 17 rows. The last block (x = 336, y = 272) thus reaches index 288 * 352
    // + 353 = 101729, past the 289 full rows (101728 bytes) but inside the 16 extra ones.
    std::vector<uint8_t> reference(size_t(pitch) * (height + 1) + 16), picture(size_t(pitch) * height);
    std::mt19937 rng(6);
    for (uint8_t& s : reference)
        s = uint8_t(rng());
    // The averaging predictions are handed no second source, so what they blend with is the
    // picture itself; it needs contents before the first pass.
    for (uint8_t& s : picture)
        s = uint8_t(rng());
    for (auto _ : state)
        for (int y = 0; y < height; y += 16)
            for (int x = 0; x + 16 <= pitch; x += 16)
                table[index](reference.data() + size_t(y) * pitch + x + 1,
                             picture.data() + size_t(y) * pitch + x, pitch, pitch, 16);
    benchmark::DoNotOptimize(picture.data());
    state.SetItemsProcessed(state.iterations() * (pitch / 16) * (height / 16));
}
// A pair passes the same index to both tables, so only the variant differs: 7 is the plain
// prediction and 15 the averaging one.
BENCHMARK_CAPTURE(Predict, HalfHV16Plain, mpvPlainPredictFuncs, 7);
BENCHMARK_CAPTURE(Predict, HalfHV16Simd, mpvSimdPredictFuncs, 7);
BENCHMARK_CAPTURE(Predict, AvgHalfHV16Plain, mpvPlainPredictFuncs, 15);
BENCHMARK_CAPTURE(Predict, AvgHalfHV16Simd, mpvSimdPredictFuncs, 15);

// Valid code strings of one member, each in its own buffer.
const std::vector<vixtest::CodeString>& codeStrings(int member)
{
    // Filled on a member's first use and kept, so the 16-bit, float and oracle runs of one member
    // decode identical strings, and generating them stays out of the timed loops. The member
    // indexes this array and must be 0 to 2.
    static std::vector<vixtest::CodeString> strings[3];
    if (strings[member].empty())
    {
        std::mt19937 rng(7 + member);
        for (int i = 0; i < 2048; ++i)
        {
            vixtest::CodeString s = vixtest::randomCodeString(rng, false, member, vixtest::CodeMix::Natural);
            s.setup.pictureCodingType = 1;
            strings[member].push_back(std::move(s));
        }
    }
    return strings[member];
}

void Members(benchmark::State& state, int kind, int member)
{
    const auto& strings = codeStrings(member);
    vixtest::ContextHolder holder(kind);
    MpvDecodeContext& c = *holder.context;
    MpvBlockDecoder decode = (*DCT_BlockDecoderSetFor(kind))[member];
    MpvBlockState& b = c.blockState;
    MpvDcSizeTables dc = mpvGetDcSizeTables();
    b.dcSizeTable = member == 1 ? dc.luma1024 : dc.luma128;
    // The decoder set and the block must be of the same kind, since the void pointer hides a
    // mismatch from the compiler. The cast gives both arms of the conditional a common type.
    b.coefBlock = kind == 2 ? static_cast<void*>(c.coefBlocksS16[0]) : c.coefBlocksF32[0];
    int32_t predictor = 1024;
    b.dcPredictor = &predictor;
    int64_t codes = 0;
    for (auto _ : state)
        for (const vixtest::CodeString& s : strings)
        {
            // Matrix, scale and bit position belong to the string, so all three are set again
            // before each decode; the bit cache must restart first because decode gets the bytes
            // only through the context.
            b.quantMatrix = s.matrix.data();
            b.quantScale = s.setup.quantScale;
            c.bitCache.start(s.bytes.data(), s.bytes.size());
            benchmark::DoNotOptimize(decode(&c, &b));
            ++codes;
        }
    // This counts whole strings, 2048 per iteration, and not the single codes inside them; Oracle
    // counts the same way.
    state.SetItemsProcessed(codes);
}
BENCHMARK_CAPTURE(Members, Intra8S16, 2, 0);
BENCHMARK_CAPTURE(Members, Intra8F32, 1, 0);
BENCHMARK_CAPTURE(Members, Intra11S16, 2, 1);
BENCHMARK_CAPTURE(Members, Intra11F32, 1, 1);
BENCHMARK_CAPTURE(Members, InterS16, 2, 2);
BENCHMARK_CAPTURE(Members, InterF32, 1, 2);

void Oracle(benchmark::State& state, int member)
{
    const auto& strings = codeStrings(member);
    const vixtest::BlockOracle oracle;
    vixtest::OracleBlock o;
    o.start = member == 0   ? vixtest::OracleStart::Intra8
              : member == 1 ? vixtest::OracleStart::Intra11
                            : vixtest::OracleStart::Inter;
    int64_t codes = 0;
    for (auto _ : state)
        for (const vixtest::CodeString& s : strings)
        {
            o.matrix = s.matrix.data();
            o.quantScale = uint32_t(s.setup.quantScale);
            benchmark::DoNotOptimize(oracle.decode(o, s.bytes.data(), s.bytes.size()));
            ++codes;
        }
    state.SetItemsProcessed(codes);
}
// One oracle run per member serves as the baseline for both the 16-bit and the float decoder of
// that member.
BENCHMARK_CAPTURE(Oracle, Intra8, 0);
BENCHMARK_CAPTURE(Oracle, Intra11, 1);
BENCHMARK_CAPTURE(Oracle, Inter, 2);

} // namespace

BENCHMARK_MAIN();
