// The runner's scripted socket peer: what a socket.json may hold, and a play against a client that
// matches its steps or not. The client connects wherever it likes: the peer's sockets redirect it.
#include "fx/as3/runner/SocketScript.h"

#include "fx/as3/runner/ScriptRunner.h"

#include "ScriptBlocks.h"

#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Lodestone::Fx::AS3;

namespace
{

TEST(SocketScriptTest, ParsesTheFourStepsAndRefusesAnythingElse)
{
    std::vector<SocketStep> steps;
    std::string why;
    ASSERT_TRUE(ParseSocketScript(R"([{"type":"Receive","expected":[1,2]},{"type":"Send","payload":[255]},
                                      {"type":"Disconnect"},{"type":"WaitForDisconnect"}])",
                                  steps, why));
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0].Bytes, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(steps[1].StepKind, SocketStep::Kind::Send);
    EXPECT_EQ(steps[1].Bytes, std::vector<uint8_t>{255});
    EXPECT_EQ(steps[2].StepKind, SocketStep::Kind::Disconnect);
    EXPECT_EQ(steps[3].StepKind, SocketStep::Kind::WaitForDisconnect);

    // Each string breaks a different rule: the root must be an array, its elements objects, the
    // type a known one, a byte at most 255 (256 is one too many), the bytes an array rather than
    // text, and the JSON complete.
    for (const char* bad : {"{}", "[1]", R"([{"type":"Shout"}])", R"([{"type":"Send","payload":[256]}])",
                            R"([{"type":"Receive","expected":"ab"}])", "[{"})
        EXPECT_FALSE(ParseSocketScript(bad, steps, why)) << bad;
}

// A client of the peer's own sockets: connects to a port nobody listens on, sends, reads.
std::vector<uint8_t> Exchange(SocketScriptPeer& peer, const std::vector<uint8_t>& send, size_t expect)
{
    std::unique_ptr<SocketInterface> s(peer.Create());
    EXPECT_TRUE(s->Startup());
    std::vector<uint8_t> got;
    if (s->CreateStreamSocket(false))
    {
        s->SetAddress(1, "10.255.255.1");
        std::atomic<bool> cancel{false};
        EXPECT_TRUE(s->Connect(2000, &cancel));
        (void)s->Send(send.data(), int(send.size()));
        uint8_t buffer[64];
        // Polls up to 400 times with 5 ms pauses, so a peer that sends nothing holds the test for
        // about two seconds and then shows as a short result. With expect at 0 the loop is skipped
        // and the client closes straight after sending.
        for (int i = 0; i < 400 && got.size() < expect; ++i)
        {
            const int n = s->Receive(buffer, sizeof(buffer));
            if (n > 0)
                got.insert(got.end(), buffer, buffer + n);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        s->Close();
    }
    s->Cleanup();
    return got;
}

TEST(SocketScriptTest, PlaysStepsAndNamesTheFirstThatDoesNotMatch)
{
    // The script wants 1, 2, 3 before it answers 9, 8. Sending 1, 2, 4 differs in the last byte
    // and 1, 2 ends one byte short, so both fail at the first step, which the message counts from
    // 1. An empty Failure means the whole script was played.
    const struct
    {
        std::vector<uint8_t> ClientSends;
        std::vector<uint8_t> ClientGets;
        std::string Failure;
    } cases[] = {
        {{1, 2, 3}, {9, 8}, ""},
        {{1, 2, 4}, {}, "step 1 (Receive)"},
        {{1, 2}, {}, "step 1 (Receive)"},
    };
    std::string why;
    std::vector<SocketStep> steps;
    ASSERT_TRUE(ParseSocketScript(R"([{"type":"Receive","expected":[1,2,3]},{"type":"Send","payload":[9,8]},
                                      {"type":"WaitForDisconnect"}])",
                                  steps, why));
    for (const auto& c : cases)
    {
        // A fresh peer for each case, since a play uses up its steps. Exchange has closed its
        // socket by the time Finish is called, which is what the closing WaitForDisconnect step
        // needs.
        SocketScriptPeer peer(steps);
        ASSERT_TRUE(peer.Start());
        EXPECT_EQ(Exchange(peer, c.ClientSends, c.ClientGets.size()), c.ClientGets);
        EXPECT_EQ(peer.Finish(2000), c.Failure);
    }
}

class RunnerStorageTest : public LsTest::HeapFixture
{
};

// A run keeps its shared objects in a temporary folder of its own and removes it; a socket script
// that no connection reaches changes nothing of the output.
TEST_F(RunnerStorageTest, RunsLeaveNoStorageBehindWithOrWithoutASocketScript)
{
    // Worked out before TMPDIR changes, so it lies under the usual temporary folder. The name is
    // fixed, so leftovers of an aborted run are removed first; they would fail the is_empty check
    // below.
    const std::filesystem::path tmp = std::filesystem::temp_directory_path() / "ls-runner-storage-test";
    std::filesystem::remove_all(tmp);
    std::filesystem::create_directories(tmp);
    const char* old = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the pointer getenv returned. From here on, old only
    // tells whether the variable was set.
    const std::string saved = old ? old : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    std::vector<SocketStep> steps;
    std::string why;
    ASSERT_TRUE(ParseSocketScript(R"([{"type":"Receive","expected":[1]}])", steps, why));
    const std::vector<uint8_t> movie =
        LsTest::ScriptMovie({{{LsTest::TraceScriptBlock({"main"}, LsTest::ScriptEnd::Return, "Main")},
                              "",
                              LsTest::MovieFrame::Form::Eager}});
    for (const bool scripted : {false, true})
    {
        ScriptRunnerOptions options;
        options.Frames = 3;
        options.SocketScript = scripted ? &steps : nullptr;
        options.Out = std::tmpfile();
        options.Err = std::tmpfile();
        {
            // The inner scope destroys the runner before its output is read and the folder is
            // checked, so whatever its destructor writes or removes is done by then.
            ScriptRunner runner(options);
            EXPECT_EQ(runner.RunBytes(movie.data(), movie.size(), "test.swf"), 0) << scripted;
        }
        std::rewind(options.Out);
        char buffer[256] = {};
        const size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, options.Out);
        // Built from the count read, so output beyond the one expected line would fail the
        // comparison too.
        EXPECT_EQ(std::string(buffer, n), "main\n") << scripted;
        std::fclose(options.Out);
        std::fclose(options.Err);
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << scripted;
    }
    // An unset TMPDIR is unset again rather than left as an empty string, so later tests in this
    // process see the environment they started with.
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    std::filesystem::remove_all(tmp);
}

} // namespace
