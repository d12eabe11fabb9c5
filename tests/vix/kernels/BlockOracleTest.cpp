// Every member pair against the one-code-at-a-time oracle on a million random code strings each,
// valid and damaged, in exactly sized buffers: coefficients, bits consumed, error flag, result and
// predictor must agree.
#include "tests/vix/kernels/support/CodeStrings.h"

#include <gtest/gtest.h>

namespace
{

// (member, shard): four shards of 250,000 strings per member keep each test short under the
// sanitizers.
class BlockOracleAgreement : public testing::TestWithParam<std::tuple<int, int>>
{
};

TEST_P(BlockOracleAgreement, RandomStrings)
{
    const auto [member, shard] = GetParam();
    vixtest::BlockRunner runner;
    vixtest::BlockOracle oracle;
    std::mt19937 rng(1000 + 10 * member + shard);
    for (int i = 0; i < 250000; ++i)
    {
        vixtest::CodeString s = vixtest::randomCodeString(rng, i % 2 == 1, member);
        std::string why = vixtest::checkAgainstOracle(runner, oracle, s);
        ASSERT_TRUE(why.empty()) << "string " << i << ": " << why;
    }
}

INSTANTIATE_TEST_SUITE_P(Members, BlockOracleAgreement,
                         testing::Combine(testing::Values(0, 1, 2), testing::Range(0, 4)),
                         [](const auto& info)
                         {
                             const int member = std::get<0>(info.param);
                             return std::string(member == 0   ? "Intra8"
                                                : member == 1 ? "Intra11"
                                                              : "Inter") +
                                    "_" + std::to_string(std::get<1>(info.param));
                         });

} // namespace
