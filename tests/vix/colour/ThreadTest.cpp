// test-options: tsan
// Initialisation on racing threads, then four threads converting at once: the tables are only read
// after initialisation and each conversion writes its own target.
#include "tests/vix/colour/support/Frames.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{

using vixtest::Frame;
using vixtest::Output;
using vixtest::Pitch;

// The thread sanitiser reports unsynchronised access, while the comparison at the end catches
// wrong pixels.
TEST(Threads, ConversionsRunConcurrentlyAfterInitialisation)
{
    {
        std::vector<std::thread> initialisers;
        for (int i = 0; i < 4; ++i)
            initialisers.emplace_back([] { CFT_Initialize(); CFT_InitBlockTables(); });
        // Joining here orders every table write before the reads that follow.
        for (std::thread& t : initialisers)
            t.join();
    }
    Frame frame(64, 16, Pitch::Exact, 2);
    auto convertAll = [&frame](Output& o)
    {
        CftSourceImage src = frame.source();
        CftDestImage dst = o.dest();
        // Scratch memory has to belong to the call: a buffer shared between workers would be a
        // race of its own.
        std::vector<uint8_t> work(cft_TwoSampleWorkAreaBytes(64));
        CftConvertParams params{};
        params.workBuffer = work.data();
        for (int round = 0; round < 20; ++round)
        {
            CFT_Ycc420plnToArgb8888UserTable(&src, &dst, &params);
            CFT_Ycc420plnToArgb8888FullRange(&src, &dst, &params);
            CFT_Ycc420plnToAbgr8888Block(&src, &dst, &params);
            CFT_AlphaPlaneToArgb8888(&src, &dst, &params);
            CFT_Ycc420plnToArgb8888Int(&src, &dst, &params);
            CFT_Ycc420plnToArgb8888Prg(&src, &dst, &params);
            CFT_Ycc420plnToRgb565WithDither(&src, &dst, nullptr);
            // The last conversion decides what is compared. It rewrites all four bytes per pixel,
            // including those the 16-bit conversion before it changed.
            CFT_Ycc420plnToArgb8888UserTable(&src, &dst, &params);
        }
    };
    Output expected(64, 16, 4, Pitch::Exact);
    convertAll(expected);
    // The workers hold references into this vector, so it is filled to its final size before any
    // thread starts. Copying an Output copies its bytes, so no two share memory.
    std::vector<Output> outputs(4, Output(64, 16, 4, Pitch::Exact));
    std::vector<std::thread> workers;
    for (Output& o : outputs)
        workers.emplace_back([&convertAll, &o] { convertAll(o); });
    for (std::thread& t : workers)
        t.join();
    for (const Output& o : outputs)
        EXPECT_TRUE(o.sameRows(expected, 16));
    EXPECT_STRNE(CFT_GetFunctionName(), "This CFT function doesn't support the function to get own name");
}

} // namespace
