// Two contexts decoding the same blocks on two threads agree: the decoders share only read-only tables.
// test-options: tsan
#include "tests/vix/mpeg2/support/M2vBlockCheck.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

namespace
{

using vixtest::M2vBlockSetup;

// Runs every variant over the same 200 random setups on two threads, each with its own contexts
// and result list. Results, cache positions and first coefficients are recorded in a fixed order,
// so the two lists can be compared directly once both threads have joined.
TEST(M2vBlockThreads, TwoContextsOnTwoThreadsAgree)
{
    std::mt19937 rng(77);
    std::vector<M2vBlockSetup> setups(200);
    for (M2vBlockSetup& s : setups)
    {
        s.bytes.resize(256);
        for (uint8_t& b : s.bytes)
            b = uint8_t(rng());
        s.pattern = int(rng() % 64);
        s.intraVlcFormat = int(rng() % 2);
    }
    auto work = [&](std::vector<int32_t>* out)
    {
        for (const M2vBlockSetup& s : setups)
            for (const vixtest::BlockVariant& v : vixtest::kBlockVariants)
            {
                auto c = vixtest::blockContext(s);
                out->push_back(v.decode(c.get()));
                out->push_back(c->bitCache.bitUsed);
                out->push_back(c->coefBlocksS16[0][0] + int32_t(c->coefBlocksF32[0][0] * 64));
            }
    };
    // Called before either thread starts, so that the shared tables are set up while nothing else
    // reads them.
    vixtest::initBlockTables();
    std::vector<int32_t> a, b;
    std::thread t1(work, &a), t2(work, &b);
    t1.join();
    t2.join();
    EXPECT_EQ(a, b);
}

} // namespace
