// Every member pair against the one-code-at-a-time oracle on a million random code strings each,
// valid and damaged, in exactly sized buffers: coefficients, bits consumed, error flag, result and
// predictor must agree.
#include "tests/vix/kernels/support/CodeStrings.h"

#include <gtest/gtest.h>

namespace
{

class BlockOracleAgreement : public testing::TestWithParam<int>
{
};

TEST_P(BlockOracleAgreement, MillionRandomStrings)
{
    vixtest::BlockRunner runner;
    vixtest::BlockOracle oracle;
    std::mt19937 rng(1000 + GetParam());
    for (int i = 0; i < 1000000; ++i)
    {
        vixtest::CodeString s = vixtest::randomCodeString(rng, i % 2 == 1, GetParam());
        std::string why = vixtest::checkAgainstOracle(runner, oracle, s);
        ASSERT_TRUE(why.empty()) << "string " << i << ": " << why;
    }
}

INSTANTIATE_TEST_SUITE_P(Members, BlockOracleAgreement, testing::Values(0, 1, 2),
                         [](const auto& info) {
                             return std::string(info.param == 0   ? "Intra8"
                                                : info.param == 1 ? "Intra11"
                                                                  : "Inter");
                         });

} // namespace
