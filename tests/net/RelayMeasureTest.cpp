// Relay round trip over loopback against the test relay, run by hand:
//   net_RelayMeasureTest --gtest_also_run_disabled_tests   (RELAY_MEASURE_COUNT, default 1000)
// One "SendMessageToRoomOwner" action out, its "CustomerMessage" event back to the delegate, one
// after the other; the median is compared with the Node.js Socket.IO 0.9 client doing the same
// round trip against the same relay in the same run. Prints figures, asserts nothing about timing.
// test-options: lock=relayports
#include "net/TessaronClient.h"
#include "port/sys/Clock.h"
#include "services/CommandLineConfig.h"
#include "services/JsonUtil.h"
#include "services/Logger.h"
#include "tests/net/RelayFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using bantrelgames::Win::TessaronClient;
using bantrelgames::Win::TessaronClientDelegate;

namespace
{

// The test polls these fields between frames, so a trip ends at the first frame after which
// messages has grown. The callbacks that store nothing have no part in the measurement.
struct Counter : TessaronClientDelegate
{
    std::string roomId;
    int messages = 0;
    int failures = 0;
    // Stops the measuring loop before its next message; a trip already waiting still runs to its
    // own time limit, as the inner loop looks only at messages.
    void clientDisconnectedFromService(TessaronClient*, const std::string&) override { ++failures; }
    void clientCreatedRoom(TessaronClient*, const std::string& id) override { roomId = id; }
    void clientFailedToCreateRoom(TessaronClient*) override { ++failures; }
    void clientJoinedRoom(TessaronClient*, const std::string&) override {}
    void clientFailedToJoinRoom(TessaronClient*) override {}
    void clientLockedRoom(TessaronClient*) override {}
    void clientFailedToLockRoom(TessaronClient*) override {}
    void clientStartSessionResult(TessaronClient*, bool, const std::string&, const std::string&,
                                  const Json::Value&) override
    {
    }
    void clientStopSessionResult(TessaronClient*, bool, const std::string&, const std::string&,
                                 const Json::Value&) override
    {
    }
    void clientGetSessionStatusResult(TessaronClient*, bool, const std::string&, const std::string&,
                                      const Json::Value&) override
    {
    }
    void clientSendSessionMessageResult(TessaronClient*, bool, const std::string&,
                                        const std::string&) override
    {
    }
    void clientRoomWasDestroyed(TessaronClient*) override {}
    void clientCustomerJoinedRoom(TessaronClient*, const std::string&, const std::string&,
                                  const Json::Value&) override
    {
    }
    void clientCustomerRejoinedRoom(TessaronClient*, const std::string&, const std::string&,
                                    const Json::Value&) override
    {
    }
    void clientCustomerLeftRoom(TessaronClient*, const std::string&) override {}
    void clientCustomerSentMessage(TessaronClient*, const std::string&, const Json::Value&) override
    {
        ++messages;
    }
    void clientOwnerChangedUserBlob(TessaronClient*, const Json::Value&) override {}
    void clientOwnerChangedRoomBlob(TessaronClient*, const Json::Value&) override {}
};

// Runs the Node.js client to its end and returns its median in microseconds (0 on failure).
double nodeMedianUs(int count)
{
    int out[2];
    if (pipe(out) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addchdir_np(&actions, relaytest::nodeDir().c_str());
    // The child opens this path after its change of directory, so nodeDir() has to be absolute.
    std::string script = (relaytest::nodeDir() / "relay-roundtrip.js").string();
    std::string n = std::to_string(count);
    char* argv[] = {const_cast<char*>("node"), script.data(), n.data(), nullptr};
    pid_t pid = -1;
    // posix_spawnp returns its error instead of setting errno. With pid at -1 the read and the
    // wait below are skipped, text stays empty and the result is 0.
    if (posix_spawnp(&pid, "node", &actions, nullptr, argv, environ) != 0) pid = -1;
    // The parent's copy of the write end is closed next, before reading: while it is open, read
    // would block instead of reporting the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buf[256];
    ssize_t got;
    while (pid > 0 && (got = ::read(out[0], buf, sizeof(buf))) > 0)
        text.append(buf, size_t(got));
    ::close(out[0]);
    if (pid > 0)
    {
        int status;
        // Reaps the child after its output has been read to the end, so it cannot block on a full
        // pipe while being waited for. The exit status is not used.
        waitpid(pid, &status, 0);
    }
    size_t at = text.find("MEDIAN_US ");
    // The label is 10 characters long, so "MEDIAN_US 182.5" yields 182.5.
    return at == std::string::npos ? 0 : std::atof(text.c_str() + at + 10);
}

// Takes a copy, so sorting leaves the caller's order alone. v must not be empty, as size() - 1
// would wrap round. The index is size times p, cut off: 10 values at 0.5 give index 5, the upper
// of the two middle ones; p = 1 is held to the last.
double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(double(v.size()) * p))];
}

} // namespace

TEST(RelayMeasure, DISABLED_RoundTripAgainstNodeClient)
{
    // Skips in strict runs too, unlike RELAYTEST_REQUIRE_NODE.
    if (!relaytest::nodeReady()) GTEST_SKIP() << "socket.io is not installed";
    const char* env = std::getenv("RELAY_MEASURE_COUNT");
    // Text that is not a number becomes 0 and is raised to 1.
    const int count = env ? std::max(1, std::atoi(env)) : 1000;
    // Measured as the shell runs by default: logging off.
    CommandLineConfig quiet;
    quiet.init({"logging=false"});
    Logger::getInstance()->configure(quiet);

    relaytest::Relay relay;
    ASSERT_TRUE(relay.ready());
    // Lives outside the block because the client is given its address and has to be gone first.
    Counter counter;
    {
        TessaronClient client("u1", false);
        client.setDelegate(&counter);
        client.createRoom(relay.roomHost(), "bench", Json::Value());
        ASSERT_TRUE(relaytest::runUntil([&] { return !counter.roomId.empty(); }));

        std::vector<double> us;
        std::vector<double> frames;
        for (int i = 0; i < count && counter.failures == 0; ++i)
        {
            Json::Value message(Json::objectValue);
            message["n"] = i;
            const int before = counter.messages;
            const uint64_t start = port::sys::monotonicNs();
            client.sendMessageToRoomOwner(message);
            int f = 0;
            // Frames back to back: the figure is the relay path, not a frame rate.
            while (counter.messages == before && port::sys::monotonicNs() - start < 5'000'000'000ull)
            {
                relaytest::frame(0.0f);
                ++f;
                // Gives way without runUntil's 1 ms sleep, which would be added to the times
                // measured here.
                std::this_thread::yield();
            }
            // Checked before the sample is stored, so a trip that hit the 5 s limit ends the test
            // and does not enter the figures.
            ASSERT_GT(counter.messages, before) << "message " << i << " did not come back";
            us.push_back(double(port::sys::monotonicNs() - start) / 1e3);
            frames.push_back(f);
        }
        double median = percentile(us, 0.5);
        double nodeMedian = nodeMedianUs(count);
        std::printf("relay round trip over %d messages: median %.1f us (p90 %.1f us), frames run per trip: "
                    "median %.0f\n",
                    count, median, percentile(us, 0.9), percentile(frames, 0.5));
        // A node median of 0 means its run failed; the ratio is then printed as 0.0 and not
        // divided. 300 us against 200 us prints 1.5.
        std::printf("Node.js Socket.IO 0.9 client, same relay: median %.1f us; ratio (ours / node) %.1f\n",
                    nodeMedian, nodeMedian > 0 ? median / nodeMedian : 0.0);
    }
    Logger::getInstance()->resetForTest();
}
