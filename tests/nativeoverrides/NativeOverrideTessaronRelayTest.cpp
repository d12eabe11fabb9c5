// "Tessaron" end to end: the relay client against the test relay of tests/net (the Socket.IO 0.9
// server under Node.js on the fixed ports, over TLS with a certificate made for this run). A movie
// creates a room, a player joins and talks, and the movie answers the room's owner.
// test-options: lock=relayports
// test-options: tsan
#include "nativeoverrides/NativeOverrideTessaron.h"
#include "nativeoverrides/ValueJSONBridge.h"
#include "services/JsonUtil.h"
#include "tests/nativeoverrides/OverrideFixture.h"
#include "tests/net/RelayFixture.h"
#include "tests/net/TrustedLoopbackPki.h"
#include "tests/support/FileEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace overridetest;

namespace
{

auto* gPki =
    static_cast<testpki::TrustedLoopbackPki*>(LsTest::AddFileEnvironment(new testpki::TrustedLoopbackPki));

class TessaronRelay : public OverrideTest
{
protected:
    void SetUp() override
    {
        OverrideTest::SetUp();
        // The relay is a dependency of this test: without it the test fails.
        ASSERT_TRUE(relaytest::nodeReady())
            << "node or socket.io is missing in " << relaytest::nodeDir() << " (scripts/setup runs npm ci)";
        relay = std::make_unique<relaytest::Relay>(
            std::vector<std::string>{"--tls", gPki->certFile, gPki->keyFile});
        ASSERT_TRUE(relay->ready());
    }
    void TearDown() override
    {
        services.clear();
        manager.reset();
        relaytest::settleHttp();
        relay.reset();
        OverrideTest::TearDown();
    }

    // Runs frames until the script has been called count times in all.
    std::vector<std::string> waitCalls(size_t count)
    {
        relaytest::runUntil(
            [&]
            {
                for (std::string& c : calls())
                    seen.push_back(std::move(c));
                return seen.size() >= count;
            });
        return seen;
    }
    void emit(const char* envelope)
    {
        ASSERT_TRUE(relay->command(std::string("{\"cmd\":\"emit\",\"args\":[") + envelope + "]}"));
    }

    std::unique_ptr<relaytest::Relay> relay;
    std::vector<std::string> seen;
};

TEST_F(TessaronRelay, APlayerJoinsTalksAndHearsTheGame)
{
    Value room = make("Tessaron");
    call(room, "createRoomNative", {runtime->str(relay->roomHost(true)), runtime->str("app")});
    ASSERT_EQ(waitCalls(1), std::vector<std::string>{"onRoomCreated(\"room-1\")"});

    emit("{\"type\":\"Event\",\"event\":\"CustomerJoinedRoom\",\"roomId\":\"room-1\",\"customerUserId\":"
         "\"p1\","
         "\"customerName\":\"Pat\",\"options\":{\"seat\":2}}");
    emit("{\"type\":\"Event\",\"event\":\"CustomerMessage\",\"roomId\":\"room-1\",\"userId\":\"p1\","
         "\"message\":{\"move\":\"left\"}}");
    EXPECT_EQ(waitCalls(3), (std::vector<std::string>{"onRoomCreated(\"room-1\")",
                                                      "onCustomerJoinedRoom(\"p1\", \"Pat\", {seat: 2i})",
                                                      "onCustomerSentMessage(\"p1\", {move: \"left\"})"}));

    Value answer = movie->object();
    runtime->setMember(answer, "ok", boolValue(true));
    call(room, "sendMessageToRoomOwnerNative", {answer});
    // The test relay hands a message for the owner back as a player's message from the sender.
    const std::string me = getOrCreateUserId();
    EXPECT_EQ(waitCalls(4).back(), "onCustomerSentMessage(\"" + me + "\", {ok: true})");

    bool sent = false;
    for (const std::string& args : relay->with("MSG "))
    {
        Json::Value parsed;
        ASSERT_TRUE(JsonUtil::parse(args, parsed));
        const Json::Value& action = JsonUtil::element(parsed, 0);
        if (JsonUtil::toString(JsonUtil::member(action, "action")) != "SendMessageToRoomOwner") continue;
        sent = true;
        EXPECT_EQ(JsonUtil::toString(JsonUtil::member(action, "roomId")), "room-1");
        EXPECT_EQ(JsonUtil::toString(JsonUtil::member(action, "userId")), me);
        EXPECT_EQ(JsonUtil::toString(JsonUtil::member(action, "appId")), "app");
        EXPECT_TRUE(JsonUtil::toBool(JsonUtil::member(JsonUtil::member(action, "message"), "ok")));
    }
    EXPECT_TRUE(sent);
}

} // namespace
