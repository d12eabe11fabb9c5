#include "tests/fx/text/EditProgram.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{

using StyledTextRandomTest = LsTest::KernelFixture;

// Seeded random programs: after every step starts are consecutive, only the last paragraph lacks a
// newline and ends with its terminator, runs are sorted, disjoint and merged by object, and the
// lengths add up.
TEST_F(StyledTextRandomTest, InvariantsHoldAfterEveryEdit)
{
    for (uint32_t seed = 1; seed <= 300; ++seed)
    {
        std::mt19937 rng(seed);
        std::vector<uint8_t> program(1500);
        for (uint8_t& b : program)
            b = uint8_t(rng());
        const std::string problem = LsTest::EditProgram(program.data(), program.size()).Run();
        ASSERT_EQ(problem, "") << "seed " << seed;
    }
}

} // namespace
