// The four MPEG-2 block decoders: the edges of the block layer as one table run on both outputs, the
// bit cache's edges, and agreement with the one-code-at-a-time oracle on every window at every bit
// alignment, on encoded blocks and on random bits.
#include "tests/vix/mpeg2/support/M2vBlockCheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace
{

using vixtest::Coef;
using vixtest::M2vBlockSetup;

// Each case puts a bit string into an M2vBlockSetup, has blockContext turn it into a decoder
// context, and runs entries of kBlockVariants on it. Table rows go through runVariant, which
// plants sentinels, decodes once and gives checkVariant a copy taken before the call; valueAt then
// reads either output format back as integers. Generated blocks mostly go through checkAll, which
// reports the first variant that disagrees. A direct decode changes the bit cache and blocks of
// its context, so it needs a fresh one or a copy taken beforehand. The generators have fixed
// seeds, so a reported index leads back to the same input.
constexpr int16_t kSentinel = 0x5A5A;

// The padding gives the bit cache something to load past the written codes, as it holds a current
// and a next 32-bit word. It also fixes what a code running off the end of the text will see:
// zeros.
std::vector<uint8_t> fromBits(std::string_view text, size_t pad = 16)
{
    vixtest::BitWriter w;
    w.bits(text);
    std::vector<uint8_t> b = w.bytes();
    b.resize(b.size() + pad, 0);
    return b;
}

// `consumed` is counted from the setup's bit offset, so it is 0 when a failing call puts the cache
// back. `c` is the context after the decode, kept for reading blocks, flags and counters.
struct Outcome
{
    int32_t result;
    int64_t consumed;
    std::unique_ptr<M2vContext> c;
};

// Runs variant v over s with every block and information byte preset to a sentinel.
Outcome runVariant(const M2vBlockSetup& s, const vixtest::BlockVariant& v)
{
    Outcome o;
    o.c = vixtest::blockContext(s);
    M2vContext& c = *o.c;
    for (int i = 0; i < 6; ++i)
    {
        for (int n = 0; n < 64; ++n)
        {
            c.coefBlocksS16[i][n] = kSentinel;
            c.coefBlocksF32[i][n] = 7.0f;
        }
        c.blockFlagsS16[i] = c.f32Job.blockFlags[i] = 99;
    }
    // A failing call must leave this value alone, while a successful float call replaces it even
    // when no block is coded: the row with pattern 0 expects a mask of 0.
    c.f32Job.blockMask = 0x12345678u;
    // Copied after the presets and before the decode, so that checkVariant starts from the same
    // state as the call below. It is read again after checkVariant for the cache comparison, which
    // relies on that helper leaving it unchanged.
    const auto before = std::make_unique<M2vContext>(c);
    o.result = v.decode(&c);
    o.consumed = c.bitCache.bitPosition(s.bytes.data()) - s.bitOffset;
    EXPECT_EQ(vixtest::checkVariant(*before, v), "");
    if (o.result != 0)
    {
        // A failing call leaves the cache and the block mask as at entry.
        EXPECT_EQ(std::memcmp(&c.bitCache, &before->bitCache, sizeof c.bitCache), 0);
        EXPECT_EQ(c.f32Job.blockMask, 0x12345678u);
    }
    for (int i = 0; i < 6; ++i)
        if (!(s.pattern & (1 << i)))
        {
            // Uncoded blocks are not looked at.
            EXPECT_EQ(c.coefBlocksS16[i][5], kSentinel);
            EXPECT_EQ(c.coefBlocksF32[i][5], 7.0f);
            EXPECT_EQ(v.f32 ? c.f32Job.blockFlags[i] : c.blockFlagsS16[i], 99);
        }
    return o;
}

// Float coefficients lie in another order and carry a scale factor per position, so the natural
// index is mapped first and the factor divided out. Rounding alone would hide small errors;
// multiplying back and comparing exactly makes sure the float is precisely the integer times its
// factor.
int32_t valueAt(const M2vContext& c, bool f32, int block, int natural)
{
    if (!f32) return c.coefBlocksS16[block][natural];
    const int p = m2vF32LayoutMap[natural];
    const float f = c.coefBlocksF32[block][p];
    const int32_t v = int32_t(std::lround(f / m2vF32Prescale[p]));
    EXPECT_EQ(float(v) * m2vF32Prescale[p], f) << "natural " << natural;
    return v;
}

// The pattern is set to block 0 before f runs, so a row that needs other blocks simply overrides
// it.
M2vBlockSetup with(std::function<void(M2vBlockSetup&)> f)
{
    M2vBlockSetup s;
    s.pattern = 1;
    f(s);
    return s;
}

struct EdgeCase
{
    const char* what;
    bool intra;
    std::string bits;
    int32_t result = 0;
    int consumed = -1;                                // -1: not checked (a failure consumes nothing)
    std::vector<std::pair<int, int32_t>> values = {}; // (natural, value) in `block`
    int nonzero = -1;                                 // coefficients in `block`, -1 unchecked
    // Index of the last coefficient, negated when the block holds others too. A lone coefficient
    // at 63 gives 63, DC plus 63 gives -63, and a lone one at 0 gives 0. The coefficient that
    // mismatch control sets at 63 counts as the last.
    int info = 0;                                     // of `block` (checked on success)
    int block = 0;
    // Expected sliceSyntaxErrors and sliceDamaged. An invalid code raises both to 1, whereas
    // running past coefficient 63 returns -1 and leaves both at 0.
    int errors = 0, flag = 0;
    M2vBlockSetup setup = with([](M2vBlockSetup&) {});
};

std::string repeat(std::string_view code, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += code;
    return s;
}

const std::vector<EdgeCase>& edgeCases()
{
    // Non-intra values are (2 * level + 1) * W * qs / 32, with the sign put back afterwards: level
    // 1, W 16 and qs 2 give 48 * 2 / 32 = 3. Intra values leave out the + 1, giving 2. If the sum
    // of the block is even, the lowest bit of coefficient 63 is flipped, so a lone 6 at position 0
    // gains a 1 at 63, and a lone 6 at 63 becomes 7.
    static const std::vector<EdgeCase> cases = {
        {"non-intra +1, W 16, qs 2: 3, odd sum, info 0", false, "10 10", 0, 4, {{0, 3}}, 1, 0},
        {"non-intra -1, qs 1: -1",
         false,
         "11 10",
         0,
         4,
         {{0, -1}},
         1,
         0,
         0,
         0,
         0,
         with([](M2vBlockSetup& s) { s.quantiserScale = 1; })},
        {"-3 is odd: nothing added", false, "11 10", 0, 4, {{0, -3}}, 1, 0},
        {"even single value: coefficient 63 set, info -63",
         false,
         "10 10",
         0,
         4,
         {{0, 6}, {63, 1}},
         2,
         -63,
         0,
         0,
         0,
         with([](M2vBlockSetup& s) { s.quantiserScale = 4; })},
        {"intra +1, W 16, qs 2: 2 after DC 1024",
         true,
         "100 110 10",
         0,
         8,
         {{0, 1024}, {1, 2}, {63, 1}},
         3,
         -63,
         0,
         0,
         0,
         with([](M2vBlockSetup& s) { s.intraMatrix = 16; })},
        {"intra escape -128, qs 16: -2047, not -2048",
         true,
         "100 000001 000000 111110000000 10",
         0,
         29,
         {{0, 1024}, {1, -2047}},
         2,
         -1,
         0,
         0,
         0,
         with(
             [](M2vBlockSetup& s)
             {
                 // 2 * -128 * 16 * 16 / 32 is -2048, but the magnitude is limited to 2047 before
                 // the sign is applied. The sum 1024 - 2047 is then odd, so coefficient 63 stays 0
                 // and info is -1.
                 s.intraMatrix = 16;
                 s.quantiserScale = 16;
             })},
        {"mismatch at 63: 6 becomes 7, info 63",
         false,
         "000001 111111 000000000001 10",
         0,
         26,
         {{63, 7}},
         1,
         63,
         0,
         0,
         0,
         with([](M2vBlockSetup& s) { s.quantiserScale = 4; })},
        {"mismatch at 63: -2047 becomes -2048",
         false,
         "01000 000001 111110 100000000000 10",
         0,
         31,
         {{0, 77}, {63, -2048}},
         2,
         -63,
         0,
         0,
         0,
         with([](M2vBlockSetup& s) { s.quantiserScale = 31; })},
        {"zigzag 1 and 9, odd sum: info -9",
         false,
         "0110 0000 1000 10",
         0,
         14,
         {{1, 1}, {9, 2}},
         2,
         -9,
         0,
         0,
         0,
         with([](M2vBlockSetup& s) { s.quantiserScale = 1; })},
        {"escape level 0, non-intra: (W qs) >> 5",
         false,
         "000001 000000 000000000000 10",
         0,
         26,
         {{0, 1}},
         1,
         0},
        {"escape level 0, intra: 0 and still the last",
         true,
         "100 000001 000010 000000000000 10",
         0,
         29,
         {{0, 1024}, {63, 1}},
         2,
         -63},
        {"coded block pattern 0",
         false,
         "",
         0,
         0,
         {},
         -1,
         0,
         0,
         0,
         0,
         with([](M2vBlockSetup& s) { s.pattern = 0; })},
        {"blocks 0 and 5",
         false,
         "10 10 11 10",
         0,
         8,
         {{0, -3}},
         1,
         0,
         5,
         0,
         0,
         with([](M2vBlockSetup& s) { s.pattern = 0x21; })},
        {"overflow in block 3 of an intra macroblock",
         true,
         repeat("100 10 ", 3) + "100" + repeat("110", 64),
         -1,
         -1,
         {{0, 1024}},
         -1,
         0,
         3,
         0,
         0,
         with([](M2vBlockSetup& s) { s.pattern = 63; })},
        {"first escape run 63 then a code: overflow",
         false,
         "000001 111111 000000000001 110",
         -1,
         -1,
         {},
         -1,
         0,
         0},
        {"twelve zeros: invalid long code", false, "000000000000 11111", -1, -1, {}, -1, 0, 0, 1, 1},
        {"twelve zeros in block 2",
         false,
         "10 10 10 10 000000000000 1",
         -1,
         -1,
         {},
         0,
         0,
         2,
         1,
         1,
         with([](M2vBlockSetup& s) { s.pattern = 7; })},
        {"DC size 0: 1024", true, "100 10", 0, 5, {{0, 1024}, {63, 1}}, 2, -63},
        {"DC predictor 300: 2047, odd, info 0",
         true,
         "100 10",
         0,
         5,
         {{0, 2047}},
         1,
         0,
         0,
         0,
         0,
         with([](M2vBlockSetup& s) { s.dcPredictor = 300; })},
        {"DC predictor -300: -2048",
         true,
         "100 10",
         0,
         5,
         {{0, -2048}, {63, 1}},
         2,
         -63,
         0,
         0,
         0,
         with([](M2vBlockSetup& s) { s.dcPredictor = -300; })},
        {"DC size 11, chroma",
         true,
         "1111111111 11111111111 10",
         0,
         23,
         {{0, 2047}},
         1,
         0,
         4,
         0,
         0,
         with([](M2vBlockSetup& s) { s.pattern = 16; })},
        {"intra_vlc_format 2 reads table zero",
         true,
         "100 10",
         0,
         5,
         {{0, 1024}, {63, 1}},
         2,
         -63,
         0,
         0,
         0,
         with([](M2vBlockSetup& s) { s.intraVlcFormat = 2; })},
        {"intra_vlc_format 1 ends with 0110",
         true,
         "100 0110",
         0,
         7,
         {{0, 1024}, {63, 1}},
         2,
         -63,
         0,
         0,
         0,
         with([](M2vBlockSetup& s) { s.intraVlcFormat = 1; })},
        {"0000 0001 0000 0 in table zero: run 0, level 11",
         true,
         "100 0000000100000 10",
         0,
         18,
         {{0, 1024}, {1, 22}, {63, 1}},
         3,
         -63,
         0,
         0,
         0,
         with([](M2vBlockSetup& s) { s.intraMatrix = 16; })},
        {"0000 0001 0000 0 in table one: invalid",
         true,
         "100 0000000100000 10",
         -1,
         -1,
         {{0, 1024}},
         1,
         0,
         0,
         1,
         1,
         with([](M2vBlockSetup& s) { s.intraVlcFormat = 1; })},
        {"k 61, then 100 100 101 in table one: 62 and 63 stored",
         true,
         "100" + repeat("100", 61) + "100 100 101",
         -1,
         -1,
         {{62, 2}, {63, 2}},
         64,
         0,
         0,
         0,
         0,
         with(
             [](M2vBlockSetup& s)
             {
                 // Each 100 is run 0, level 1 in this table and gives 2 * 16 * 2 / 32 = 2. After
                 // 61 of them the next two fill positions 62 and 63, and the third has no place
                 // left. The row expects the two that fit to be stored although the call fails,
                 // which makes 64 nonzero values with the DC.
                 s.intraVlcFormat = 1;
                 s.intraMatrix = 16;
             })},
        {"first window 111111111: three -1",
         false,
         "11 111 111 10",
         0,
         10,
         {{0, -3}, {1, -3}, {8, -3}},
         3,
         -8},
    };
    return cases;
}

TEST(M2vBlock, EdgeRowsOnBothOutputs)
{
    for (const EdgeCase& e : edgeCases())
        for (bool f32 : {true, false})
        {
            SCOPED_TRACE(std::string(e.what) + (f32 ? " (float)" : " (16-bit)"));
            M2vBlockSetup s = e.setup;
            s.bytes = fromBits(e.bits);
            // The variants are ordered intra float, non-intra float, intra 16-bit, non-intra
            // 16-bit. Other tests index the array by the same order, so reordering it would pair
            // the wrong decoders.
            const vixtest::BlockVariant& v = vixtest::kBlockVariants[(e.intra ? 0 : 1) + (f32 ? 0 : 2)];
            const Outcome o = runVariant(s, v);
            const M2vContext& c = *o.c;
            EXPECT_EQ(o.result, e.result);
            if (e.result == 0 && e.consumed >= 0) EXPECT_EQ(o.consumed, e.consumed);
            if (e.result != 0) EXPECT_EQ(o.consumed, 0);
            EXPECT_EQ(c.sliceSyntaxErrors, e.errors);
            EXPECT_EQ(c.sliceDamaged, e.flag);
            for (const auto& [natural, value] : e.values)
                EXPECT_EQ(valueAt(c, f32, e.block, natural), value) << "natural " << natural;
            // A leftover sentinel would count as nonzero, so this also proves that the block was
            // cleared first. The row that fails in block 2 before storing anything expects 0 here.
            // With pattern 0 no block is touched and there is nothing to count.
            if (e.nonzero >= 0 && s.pattern != 0)
            {
                int n = 0;
                for (int k = 0; k < 64; ++k)
                    n += valueAt(c, f32, e.block, k) != 0;
                EXPECT_EQ(n, e.nonzero);
            }
            if (e.result == 0 && s.pattern & (1 << e.block))
                EXPECT_EQ(f32 ? c.f32Job.blockFlags[e.block] : c.blockFlagsS16[e.block], e.info);
            // The mask runs from the top bit down while the pattern runs from the bottom bit up:
            // blocks 0 and 5, pattern 0x21, give 0x84000000.
            uint32_t mask = 0;
            for (int i = 0; i < 6; ++i)
                if (s.pattern & (1 << i)) mask |= 0x80000000u >> i;
            if (e.result == 0 && f32) EXPECT_EQ(c.f32Job.blockMask, mask);
            // A leading 100 is a luma DC of size 0, a difference of zero, so the predictor must
            // come out as it went in. It is not clipped along with the coefficient: 300 stays 300
            // although the stored DC is 2047.
            if (e.intra && e.result == 0 && e.bits.rfind("100 ", 0) == 0)
                EXPECT_EQ(c.dcPredictors[0], s.dcPredictor);
            // The total equals entry 1 when no other picture type was counted; the number of
            // blocks itself is not checked here.
            int counted = 0;
            for (int32_t n : c.blocksByType)
                counted += n;
            EXPECT_EQ(c.blocksByType[1], counted);
        }
}

TEST(M2vBlock, OverflowInBlockThreeKeepsTheFinishedBlocks)
{
    M2vBlockSetup s;
    s.intraMatrix = 16;
    s.bytes = fromBits(repeat("100 10 ", 3) + "100" + repeat("110", 64));
    for (bool f32 : {true, false})
    {
        const Outcome o = runVariant(s, vixtest::kBlockVariants[f32 ? 0 : 2]);
        EXPECT_EQ(o.result, -1);
        // A block is counted when it is begun, so the failing fourth one is included. Its flag is
        // written only once it is complete, which is why block 3 still holds 99 below.
        EXPECT_EQ(o.c->blocksByType[1], 4);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(f32 ? o.c->f32Job.blockFlags[i] : o.c->blockFlagsS16[i], -63);
        EXPECT_EQ(f32 ? o.c->f32Job.blockFlags[3] : o.c->blockFlagsS16[3], 99);
        EXPECT_EQ(valueAt(*o.c, f32, 3, m2vScanZigzag[63]), 2); // 63 AC codes fit
    }
}

// ---- bit cache ------------------------------------------------------------------------------------

TEST(M2vBitCache, EdgeTable)
{
    const std::vector<uint8_t> data = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0,
                                       0x80, 0x00, 0x00, 0x01, 0x55, 0x66, 0x77, 0x88};
    const uint64_t all = 0x123456789ABCDEF0ull;
    auto at = [&](int used)
    {
        // Starting loads two words and moves the cursor to byte 8; the skip then brings the cache
        // to the wanted position within the first word.
        MpvBitCache c;
        c.start(data.data(), data.size());
        c.skip(used);
        return c;
    };
    // The expected value comes straight from the first eight bytes as one big-endian number, so
    // from + n must not exceed 64. For 9 bits at 24 it is 0x78 followed by the top bit of 0x9A,
    // which is 0xF1.
    auto bitsFrom = [&](int from, int n) { return uint32_t((all << from) >> (64 - n)); };
    struct Peek
    {
        int used, n;
    };
    // The pairs lie on both sides of the word boundary: 23 + 9 ends exactly at bit 32, 24 + 9
    // needs one bit of the next word, and 31 + 17 needs sixteen.
    for (const Peek p : {Peek{23, 9}, Peek{24, 9}, Peek{31, 17}, Peek{15, 17}, Peek{22, 10}, Peek{31, 9}})
    {
        const MpvBitCache c = at(p.used);
        const MpvBitCache before = c;
        EXPECT_EQ(c.peek(p.n), bitsFrom(p.used, p.n)) << p.used << " " << p.n;
        EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0);
    }
    {
        MpvBitCache c = at(23);
        c.skip(9); // exactly to the end of the word
        EXPECT_EQ(c.bitUsed, 0);
        EXPECT_EQ(c.bitWindow, 0x9ABCDEF0u);
        EXPECT_EQ(c.bitNext, 0x80000001u); // 2^31 + 1: nothing of the first byte's sign
        EXPECT_EQ(c.bitCursor, data.data() + 12);
    }
    {
        MpvBitCache c = at(31);
        c.skip(9);
        EXPECT_EQ(c.bitUsed, 8);
        // 31 + 9 = 40, so the second word is current and its first 8 bits are already shifted out.
        // The window keeps the next unread bit at the top.
        EXPECT_EQ(c.bitWindow, 0x9ABCDEF0u << 8);
    }
    struct Read
    {
        int used, n, after;
    };
    // `after` is (used + n) mod 32. 25 + 12 = 37 crosses into the next word and leaves 5, while 25
    // + 6 = 31 stays just short of the boundary.
    for (const Read r : {Read{20, 12, 0}, Read{25, 12, 5}, Read{26, 6, 0}, Read{25, 6, 31}})
    {
        MpvBitCache c = at(r.used);
        EXPECT_EQ(c.read(r.n), bitsFrom(r.used, r.n)) << r.used;
        EXPECT_EQ(c.bitUsed, r.after);
        EXPECT_EQ(c.bitPosition(data.data()), r.used + r.n);
        EXPECT_EQ(c.bitWindow & ((1u << c.bitUsed) - 1), 0u) << "low bits stay zero";
    }
}

TEST(M2vBitCache, FailingCallLeavesTheFieldsAsAtEntry)
{
    M2vBlockSetup s;
    s.pattern = 1;
    // The start lies inside a word, so the cache is not in its freshly loaded state. The non-intra
    // decoders take 10 and 110 before they meet the twelve zeros, so equal bytes mean that the
    // progress made was dropped.
    s.bitOffset = 13;
    s.bytes = fromBits("1111111111111 10 110 000000000000 1111");
    for (const vixtest::BlockVariant& v : vixtest::kBlockVariants)
    {
        auto c = vixtest::blockContext(s);
        const MpvBitCache before = c->bitCache;
        EXPECT_EQ(v.decode(c.get()), -1) << v.name;
        EXPECT_EQ(std::memcmp(&c->bitCache, &before, sizeof before), 0) << v.name;
    }
}

// ---- against the oracle ---------------------------------------------------------------------------

std::string checkAll(const M2vBlockSetup& s)
{
    // One start context serves all four variants, so they see identical input. Both kinds run on
    // any bits, including those written for the other kind; a failure is fine as long as decoder
    // and oracle fail alike.
    auto start = vixtest::blockContext(s);
    for (const vixtest::BlockVariant& v : vixtest::kBlockVariants)
    {
        std::string why = vixtest::checkVariant(*start, v);
        if (!why.empty()) return why;
    }
    return {};
}

TEST(M2vBlockOracle, EveryWindowAtEveryAlignment)
{
    // Before the window: nothing (the non-intra first dispatch), a first code 1s (the non-intra B.14
    // dispatch), a DC (the intra B.14 and B.15 dispatches).
    struct Lead
    {
        const char* bits;
        int vlc;
    };
    // Four leads, 512 windows and 32 alignments make 65536 setups, each run through four variants.
    std::mt19937 rng(149);
    for (const Lead lead : {Lead{"", 0}, Lead{"10", 0}, Lead{"100", 0}, Lead{"100", 1}})
        for (uint32_t window = 0; window < 512; ++window)
            for (int align = 0; align < 32; ++align)
            {
                const int vlc = lead.vlc;
                vixtest::BitWriter w;
                w.zeros(align);
                w.bits(lead.bits);
                w.put(window, 9);
                // Random bits follow the window, so codes longer than nine bits and the codes
                // after it vary as well.
                for (int k = 0; k < 16; ++k)
                    w.put(rng(), 32);
                M2vBlockSetup s;
                s.bytes = w.bytes();
                s.bitOffset = align;
                // Block 0 is coded in each setup and block 5 is added for odd windows, so that
                // decoding also carries on into a chroma block.
                s.pattern = 1 + 32 * (window & 1);
                s.intraVlcFormat = vlc;
                s.quantiserScale = 1 + int(rng() % 112);
                s.alternateScan = align & 4;
                const std::string why = checkAll(s);
                ASSERT_TRUE(why.empty()) << "window " << window << " align " << align << ": " << why;
            }
}

TEST(M2vBlockOracle, EncodedBlocks)
{
    std::mt19937 rng(2149);
    for (int i = 0; i < 6000; ++i)
    {
        // The two lowest bits of i go through the four combinations: 0 and 1 are non-intra, 2 and
        // 3 intra, and odd numbers select table one.
        const bool tableOne = i % 2, intra = (i / 2) % 2;
        vixtest::BlockEncoder e;
        e.bits().zeros(i % 32);
        const int pattern = intra ? 63 : int(rng() % 64);
        for (int b = 0; b < 6; ++b)
        {
            if (!(pattern & (1 << b))) continue;
            if (intra)
            {
                const int size = int(rng() % 12);
                // Size 0 carries no difference bits and is handled apart, as the shift by size - 1
                // would be negative.
                e.dc(b >= 4, size, size == 0 ? 0 : int32_t(rng() % (1u << size)) - (1 << (size - 1)) + 0);
            }
            std::vector<Coef> list;
            // Scan position of the last coefficient written. In an intra block the DC already
            // holds position 0; a non-intra block starts before it, so that run 0 lands on 0.
            int pos = intra ? 0 : -1;
            const int count = int(rng() % (i % 7 == 0 ? 64 : 12)) + (intra ? 0 : 1);
            for (int k = 0; k < count; ++k)
            {
                const int run = int(rng() % 8 == 0 ? rng() % 32 : rng() % 3);
                // With pos 60 and run 3 the next coefficient would land on 64, so the list
                // normally stops there. When i is a multiple of 11 it goes on, and the decoders
                // have to handle the overflow.
                if (pos + run + 1 > 63 && i % 11 != 0) break; // sometimes overflow on purpose
                int32_t level = int32_t(rng() % (rng() % 4 == 0 ? 2048 : 6)) + 1;
                if (rng() % 2) level = -level;
                list.push_back({run, level, rng() % 9 == 0});
                pos += run + 1;
            }
            if (!intra && list.empty()) list.push_back({0, 1});
            // Non-intra blocks are written with table zero even when i is odd, while
            // intraVlcFormat below is still set to 1. The non-intra decoders must therefore ignore
            // that field.
            e.coefs(list, intra && tableOne, !intra).end(intra && tableOne);
        }
        M2vBlockSetup s;
        s.bytes = e.bytes(8);
        s.bitOffset = i % 32;
        s.pattern = pattern;
        s.intraVlcFormat = tableOne;
        s.quantiserScale = 1 + int(rng() % 112);
        s.dcMultiplier = 1 << (rng() % 4);
        s.dcPredictor = int32_t(rng() % 2048) - 1024;
        s.alternateScan = rng() % 2;
        s.nonIntraMatrix = uint8_t(1 + rng() % 255);
        s.intraMatrix = uint8_t(rng() % 256);
        s.pictureCodingType = int32_t(rng() % 8);
        const std::string why = checkAll(s);
        ASSERT_TRUE(why.empty()) << "block set " << i << ": " << why;
    }
}

TEST(M2vBlockOracle, RandomBitsAndFloatEqualsScaledInt16)
{
    std::mt19937 rng(31);
    for (int i = 0; i < 20000; ++i)
    {
        M2vBlockSetup s;
        s.bytes.resize(8 + rng() % 64);
        // About a quarter of the bytes are forced to zero, which makes long codes and invalid runs
        // of zeros far more frequent than in uniform noise.
        for (uint8_t& b : s.bytes)
            b = uint8_t(rng() % 4 == 0 ? 0 : rng());
        s.bitOffset = int(rng() % 32);
        s.pattern = int(rng() % 64);
        s.intraVlcFormat = int(rng() % 3);
        s.quantiserScale = int(rng() % 113);
        s.dcPredictor = int32_t(rng() % 4096) - 2048;
        const std::string why = checkAll(s);
        ASSERT_TRUE(why.empty()) << "string " << i << ": " << why;
        auto start = vixtest::blockContext(s);
        for (bool intra : {true, false})
        {
            // These receive the outputs of the float and the 16-bit decoder of the same kind, run
            // from the same start, so that the two formats can be compared with each other as well
            // as with the oracle.
            auto f = std::make_unique<M2vContext>(), h = std::make_unique<M2vContext>();
            vixtest::checkVariant(*start, vixtest::kBlockVariants[intra ? 0 : 1], f.get());
            vixtest::checkVariant(*start, vixtest::kBlockVariants[intra ? 2 : 3], h.get());
            ASSERT_EQ(vixtest::compareOutputs(*f, *h), "") << "string " << i;
        }
    }
}

// ---- hostile input --------------------------------------------------------------------------------

TEST(M2vBlockHostile, EveryPictureTypeRaisesOnlyItsOwnCounter)
{
    for (int32_t type = 0; type < 8; ++type)
        for (const vixtest::BlockVariant& v : vixtest::kBlockVariants)
        {
            M2vBlockSetup s;
            s.pattern = 63;
            s.pictureCodingType = type;
            // Each block is as short as it can be. Intra luma is DC size 0, written 100, and the
            // end code 10; chroma writes size 0 as 00. A non-intra block needs a coefficient
            // before its end code, hence 10 10.
            s.bytes = fromBits(v.intra ? repeat("100 10 ", 4) + "00 10 00 10" : repeat("10 10 ", 6));
            auto c = vixtest::blockContext(s);
            v.decode(c.get());
            for (int k = 0; k < 8; ++k)
                EXPECT_EQ(c->blocksByType[k], k == type ? 6 : 0) << v.name << " type " << type;
            EXPECT_EQ(c->sliceSyntaxErrors, 0);
            EXPECT_EQ(c->macroblocksByType[0] + c->slicesByType[0] + c->picturesByType[0], 0);
        }
}

TEST(M2vBlockHostile, CutStreamsEndInsideTheirBuffers)
{
    vixtest::BlockEncoder e;
    std::mt19937 rng(5);
    for (int b = 0; b < 6; ++b)
    {
        e.dc(b >= 4, 5, 7);
        std::vector<Coef> list;
        for (int k = 0; k < 20; ++k)
        {
            const int32_t level = int32_t(rng() % 20) + 1;
            // Runs of 0 or 1 over 20 coefficients reach position 40 at most, so the uncut stream
            // cannot overflow a block.
            list.push_back({int(rng() % 2), rng() % 2 ? level : -level, k == 3});
        }
        e.coefs(list, false).end(false);
    }
    const std::vector<uint8_t> whole = e.bytes();
    // The loop starts at the size minus 64, which is unsigned and would wrap round for a shorter
    // stream.
    ASSERT_GT(whole.size(), 64u);
    for (size_t cut = whole.size() - 64; cut <= whole.size(); ++cut)
        for (const vixtest::BlockVariant& v : vixtest::kBlockVariants)
        {
            // An exactly sized heap buffer: the address sanitizer sees any read past it.
            M2vBlockSetup s;
            s.bytes.assign(whole.begin(), whole.begin() + long(cut));
            s.bytes.shrink_to_fit();
            auto c = vixtest::blockContext(s);
            const int32_t r = v.decode(c.get());
            // A cut may leave enough bits to finish or not, so either result is accepted;
            // agreement with the oracle is checked separately, on a new context because the decode
            // has already changed c.
            EXPECT_TRUE(r == 0 || r == -1);
            EXPECT_EQ(vixtest::checkVariant(*vixtest::blockContext(s), v), "") << cut;
        }
}

} // namespace
