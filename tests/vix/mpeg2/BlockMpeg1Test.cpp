// The MPEG-2 16-bit decoders against the MPEG-1 members on table B.14 strings that both read alike
// (no escapes, no twelve-zero codes, no overruns) with qs = 2 x scale: the same bits, coefficients
// at the same positions with values related by MPEG-1's oddification, and, when the sum is odd (no
// mismatch control), the same position 63 and information byte.
#include "tests/vix/kernels/support/BlockRun.h"
#include "tests/vix/mpeg2/support/M2vBlockCheck.h"

#include <gtest/gtest.h>

#include <random>

namespace
{

// MPEG-1's reconstruction of an MPEG-2 magnitude: even values move one toward zero.
int32_t oddified(int32_t v)
{
    if (v == 0) return 0;
    const int32_t m = v < 0 ? -v : v;
    const int32_t o = (m - 1) | 1;
    return v < 0 ? -o : o;
}

TEST(M2vBlockMpeg1, AgreesWithTheMpeg1Members)
{
    vixtest::BlockRunner runner;
    std::mt19937 rng(1149);
    const auto& codes = vixtest::rowCodes(vixtest::CodeTable::B14);
    int oddSums = 0;
    for (int i = 0; i < 4000; ++i)
    {
        const bool intra = i % 2;
        const bool chroma = intra && (i / 2) % 3 == 0;
        const int32_t scale = 1 + int32_t(rng() % 8);
        const int32_t predictor = int32_t(rng() % 2048) - 1024;
        vixtest::BlockEncoder e;
        if (intra) e.dc(chroma, 0);
        std::vector<vixtest::Coef> list;
        int pos = intra ? 0 : -1;
        for (int k = 0, n = int(rng() % 20) + 1; k < n; ++k)
        {
            const vixtest::RowCode* c = nullptr;
            while (!c)
            {
                const vixtest::RowCode& pick = codes[rng() % codes.size()];
                if (pick.kind == 0 && pick.total() <= 16) c = &pick;
            }
            if (pos + c->run + 1 > 63) break;
            pos += c->run + 1;
            list.push_back({c->run, rng() % 2 ? c->level : -c->level});
        }
        if (list.empty()) list.push_back({0, 1});
        e.coefs(list, false, !intra).end(false);
        const std::vector<uint8_t> bytes = e.bytes();

        vixtest::M2vBlockSetup s;
        s.bytes = bytes;
        s.pattern = chroma ? 16 : 1;
        s.quantiserScale = 2 * scale;
        s.intraMatrix = s.nonIntraMatrix = 16;
        s.dcMultiplier = 1;
        s.dcPredictor = predictor;
        auto c = vixtest::blockContext(s);
        const int32_t r2 = (intra ? MPV_DecodeIntraBlocksS16 : MPV_DecodeNonIntraBlocksS16)(c.get());
        const int block = chroma ? 4 : 0;

        vixtest::BlockSetup m1;
        m1.member = intra ? 1 : 2;
        m1.chroma = chroma;
        m1.quantScale = scale;
        m1.predictor = predictor;
        const vixtest::BlockOutcome o = runner.run(2, m1, bytes);

        SCOPED_TRACE("string " + std::to_string(i));
        ASSERT_EQ(r2, 0);
        EXPECT_EQ(c->bitCache.bitPosition(s.bytes.data()), o.bits);
        const int16_t* v2 = c->coefBlockPtrs[block];
        // The sum before mismatch control; strings that code position 63 are left out of this part.
        int32_t sum = 0;
        for (int n = 0; n < 63; ++n)
            sum += v2[n];
        for (int n = 0; n < 63; ++n)
            EXPECT_EQ(intra && n == 0 ? v2[0] : oddified(v2[n]), o.s16[n])
                << "position " << n; // the DC as it is
        if ((sum & 1) && pos < 63)
        {
            ++oddSums;
            EXPECT_EQ(oddified(v2[63]), o.s16[63]);
            EXPECT_EQ(c->blockFlagsS16[block], o.result);
        }
    }
    EXPECT_GT(oddSums, 500);
}

} // namespace
