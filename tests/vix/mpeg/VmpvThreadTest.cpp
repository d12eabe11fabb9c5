// test-options: tsan
// The adapter on two threads as the player runs it: the decoding thread demultiplexes, analyses and
// decodes while the application thread feeds the ring and takes, copies and releases frames (the
// analysis and the taking under one lock, as the player's handle lock holds them); every picture
// still comes out in order, as the reference decodes it.
#include "tests/vix/mpeg/VmpvRig.h"
#include "tests/vix/support/Streams.h"
#include "tools/vxm/MpvDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(VixVmpvThreads, FramesAreTakenWhilePicturesDecode)
{
    vixtest::VmpvLibrary library; // also the reference decoder's library
    std::string log;
    const vixtest::Bytes& es = vixtest::recipeStream(vixtest::Recipe::Mpeg1Qcif25, &log);
    ASSERT_FALSE(es.empty()) << log;
    vixtest::MpvDriverStats stats;
    const vixtest::Bytes expected = vixtest::decodeToBytes(es, {}, &stats);
    vixtest::MoviePlan plan;
    plan.video = vixtest::VideoPlan{es, 176, 144, 25, 1, 1};
    const vixtest::Movie movie = vixtest::writeMovie(plan);

    vixtest::MoviePlayer player(library, movie.bytes, VIXVXF_SIG_SFV, 176, 144, 10 * 1024, 3072);
    ASSERT_TRUE(player.ready());
    player.decodeOnStep = false;
    std::atomic<bool> done{false};
    std::thread decoder(
        [&]
        {
            while (!done.load())
            {
                {
                    std::lock_guard<std::mutex> hold(player.handleLock);
                    player.serverStep();
                }
                if (vixVdec_DecodeFrame(player.decoder) == 0) std::this_thread::yield();
            }
        });
    const int32_t status = player.runWhileDecodedElsewhere(std::chrono::seconds(60));
    done.store(true);
    decoder.join();
    EXPECT_EQ(status, VIXVDEC_STATUS_COMPLETE);
    ASSERT_EQ(player.frames.size(), vixtest::splitPictures(es).size());
    for (size_t i = 0; i < player.frames.size(); ++i)
        EXPECT_EQ(player.frames[i].info.FrameNumber, int32_t(i));
    EXPECT_TRUE(player.allPlanes() == expected);
}
