// The relay room client against the test relay: the real Socket.IO 0.9 server under Node.js on the
// fixed ports 38202 (plain) and 38203 (TLS, with a certificate made for this run), room requests on
// an ephemeral HTTP(S) port, Results and Events chosen by the test.
// test-options: lock=relayports
// test-options: tsan
#include "net/TessaronClient.h"
#include "port/sys/Clock.h"
#include "services/JsonUtil.h"
#include "tests/net/RelayFixture.h"
#include "tests/net/TestLog.h"
#include "tests/net/TrustedLoopbackPki.h"
#include "tests/support/FileEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using bantrelgames::Win::TessaronClient;
using bantrelgames::Win::TessaronClientDelegate;

namespace
{

// Drops the writer's trailing newline so that the text can be put in the middle of a recorded line
// or a relay command.
std::string compact(const Json::Value& v)
{
    std::string s = JsonUtil::write(v);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// A text that does not parse marks the test as failed and shows the text, but the test goes on
// with whatever value is left.
Json::Value json(const std::string& text)
{
    Json::Value v;
    EXPECT_TRUE(JsonUtil::parse(text, v)) << text;
    return v;
}

// Turns the room client's callbacks into lines in one list, so tests compare content, order and
// number of calls at once. Flags appear as 1 or 0 and a missing JSON value as null: a StopSession
// result with neither success nor response gives "stop 0 m n null".
struct Recorder : TessaronClientDelegate
{
    std::vector<std::string> calls;
    void add(TessaronClient*, const std::string& call) { calls.push_back(call); }

    void clientDisconnectedFromService(TessaronClient* c, const std::string& error) override
    {
        add(c, "disconnected " + error);
    }
    void clientCreatedRoom(TessaronClient* c, const std::string& roomId) override
    {
        add(c, "created " + roomId);
    }
    void clientFailedToCreateRoom(TessaronClient* c) override { add(c, "failedCreate"); }
    void clientJoinedRoom(TessaronClient* c, const std::string& roomId) override
    {
        add(c, "joined " + roomId);
    }
    void clientFailedToJoinRoom(TessaronClient* c) override { add(c, "failedJoin"); }
    void clientLockedRoom(TessaronClient* c) override { add(c, "locked"); }
    void clientFailedToLockRoom(TessaronClient* c) override { add(c, "failedLock"); }
    void clientStartSessionResult(TessaronClient* c, bool ok, const std::string& m, const std::string& n,
                                  const Json::Value& r) override
    {
        add(c, "start " + std::to_string(ok) + " " + m + " " + n + " " + compact(r));
    }
    void clientStopSessionResult(TessaronClient* c, bool ok, const std::string& m, const std::string& n,
                                 const Json::Value& r) override
    {
        add(c, "stop " + std::to_string(ok) + " " + m + " " + n + " " + compact(r));
    }
    void clientGetSessionStatusResult(TessaronClient* c, bool ok, const std::string& m, const std::string& n,
                                      const Json::Value& r) override
    {
        add(c, "status " + std::to_string(ok) + " " + m + " " + n + " " + compact(r));
    }
    void clientSendSessionMessageResult(TessaronClient* c, bool ok, const std::string& m,
                                        const std::string& n) override
    {
        add(c, "sessionMessage " + std::to_string(ok) + " " + m + " " + n);
    }
    void clientRoomWasDestroyed(TessaronClient* c) override { add(c, "destroyed"); }
    void clientCustomerJoinedRoom(TessaronClient* c, const std::string& u, const std::string& n,
                                  const Json::Value& o) override
    {
        add(c, "customerJoined " + u + " " + n + " " + compact(o));
    }
    void clientCustomerRejoinedRoom(TessaronClient* c, const std::string& u, const std::string& n,
                                    const Json::Value& o) override
    {
        add(c, "customerRejoined " + u + " " + n + " " + compact(o));
    }
    void clientCustomerLeftRoom(TessaronClient* c, const std::string& u) override
    {
        add(c, "customerLeft " + u);
    }
    void clientCustomerSentMessage(TessaronClient* c, const std::string& u, const Json::Value& m) override
    {
        add(c, "customerMessage " + u + " " + compact(m));
    }
    void clientOwnerChangedUserBlob(TessaronClient* c, const Json::Value& b) override
    {
        add(c, "userBlob " + compact(b));
    }
    void clientOwnerChangedRoomBlob(TessaronClient* c, const Json::Value& b) override
    {
        add(c, "roomBlob " + compact(b));
    }
};

// Registered while the program's globals are set up, but its certificate and key paths are read
// later, in startRelay. The cast gives back the concrete type, whose path members the fixture
// needs.
auto* gPki =
    static_cast<testpki::TrustedLoopbackPki*>(LsTest::AddFileEnvironment(new testpki::TrustedLoopbackPki));

} // namespace

// Holds one relay process, one client and the recorder between them. A test usually calls
// createRoom first, then drives the client or tells the relay what to send, and runs frames
// through waitCalls or sync until the reports are in.
class Relay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RELAYTEST_REQUIRE_NODE();
        startRelay({});
    }
    void TearDown() override
    {
        // The time scale is global and one test shortens it. Putting it back here also works when
        // an ASSERT leaves that test early. The client goes before the HTTP work is settled and
        // the relay goes last, so open requests can still finish against a running server.
        port::sys::setTimeScaleForTest(1.0);
        client.reset();
        relaytest::settleHttp();
        relay.reset();
    }

    // Also called by tests that need other heartbeat settings, after SetUp has started a relay.
    // The old one has to go first because the Socket.IO ports are fixed and two relays cannot
    // listen on them.
    void startRelay(std::vector<std::string> extra)
    {
        relay.reset();
        std::vector<std::string> args = {"--tls", gPki->certFile, gPki->keyFile};
        args.insert(args.end(), extra.begin(), extra.end());
        relay = std::make_unique<relaytest::Relay>(args);
        ASSERT_TRUE(relay->ready());
    }

    // Replaces the current client; the old one is destroyed when the new one is assigned. The
    // recorder keeps its lines, so a test that counts from zero has to clear them itself.
    TessaronClient& makeClient(bool secure = false)
    {
        client = std::make_unique<TessaronClient>("u1", secure);
        client->setDelegate(&rec);
        return *client;
    }

    // Counts the lines since the last clear, not since this call, so callers with earlier lines
    // must add to the old count.
    bool waitCalls(size_t count)
    {
        return relaytest::runUntil([&] { return rec.calls.size() >= count; });
    }

    // Creates room-1 (the relay answers CreateRoom by itself).
    void createRoom(const Json::Value& options = Json::Value(), bool secure = false)
    {
        // Reuses a client that exists, which lets a test create a room again after a disconnect.
        // In that case secure affects just the host chosen below, not the client.
        TessaronClient& c = client ? *client : makeClient(secure);
        size_t before = rec.calls.size();
        c.createRoom(relay->roomHost(secure), "app", options);
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(waitCalls(before + 1));
        ASSERT_EQ(rec.calls.back(), "created room-1");
        // Tests start from an empty list, so the "created" line does not appear in their
        // expectations.
        rec.calls.clear();
    }

    // The first argument of every "msg" the relay received.
    std::vector<Json::Value> actions()
    {
        // Reads the relay's whole record again at each call, so the result grows during a test.
        // Callers compare sizes or look at the last element to find the newest action.
        std::vector<Json::Value> found;
        for (const std::string& args : relay->with("MSG "))
            found.push_back(JsonUtil::element(json(args), 0));
        return found;
    }

    // The envelope is pasted into the command as it stands, so it must be valid JSON. The relay
    // sends it as the first argument of an event.
    void emit(const std::string& envelope)
    {
        ASSERT_TRUE(relay->command("{\"cmd\":\"emit\",\"args\":[" + envelope + "]}"));
    }
    // The text travels as an escaped JSON string, so even a malformed packet passes through the
    // command intact.
    void raw(const std::string& text)
    {
        ASSERT_TRUE(relay->command("{\"cmd\":\"raw\",\"text\":" + compact(Json::Value(text)) + "}"));
    }

    // Everything the relay sent before this has been handled once the sentinel (a Result, which
    // does not depend on the room id) is reported.
    void sync()
    {
        // Works because messages on one connection arrive in order. The sentinel has no success
        // member and so reads as 0, giving "sessionMessage 0 sentinel s".
        size_t before = rec.calls.size();
        emit(
            "{\"type\":\"Result\",\"action\":\"SendSessionMessage\",\"module\":\"sentinel\",\"name\":\"s\"}");
        ASSERT_TRUE(relaytest::runUntil(
            [&] { return rec.calls.size() > before && rec.calls.back() == "sessionMessage 0 sentinel s"; }));
        // Takes the sentinel's line out again, so the list holds what the test itself caused.
        rec.calls.pop_back();
    }

    // Declared before the client and therefore destroyed after it, so the client's delegate
    // pointer stays valid for the client's whole life.
    Recorder rec;
    std::unique_ptr<relaytest::Relay> relay;
    std::unique_ptr<TessaronClient> client;
};

TEST_F(Relay, CreateRoomSendsItsOptionsAndReportsTheRoom)
{
    // The mark limits the log searches below to text written after this point, leaving out other
    // tests.
    size_t mark = testlog::log().mark();
    createRoom(json("{\"max\":4}"));
    EXPECT_EQ(relay->with("ROOM "), std::vector<std::string>{"/room"});
    std::vector<Json::Value> sent = actions();
    ASSERT_EQ(sent.size(), 1u);
    // Compares parsed values, so the order of the members does not matter here; the log check
    // further down does fix it.
    EXPECT_EQ(sent[0], json("{\"options\":{\"max\":4},\"type\":\"Action\",\"action\":\"CreateRoom\","
                            "\"userId\":\"u1\",\"appId\":\"app\"}"));
    EXPECT_EQ(client->getRoomId(), "room-1");
    // On the wire: the envelope as the event's arguments, compact, with the writer's newline.
    EXPECT_TRUE(testlog::log().contains(
        mark, "SocketIOClient::send(\"5:::{\"args\":{\"action\":\"CreateRoom\",\"appId\":\"app\",\"options\":"
              "{\"max\":4},\"type\":\"Action\",\"userId\":\"u1\"},\"name\":\"msg\"}\n\")"));
    EXPECT_TRUE(testlog::log().contains(mark, "after url : http://" + relay->roomHost() + "/room\n"));
    // The search text stops at "t=" because the value that follows changes from run to run.
    EXPECT_TRUE(testlog::log().contains(mark, "sendRequest(http://127.0.0.1:38202/socket.io/1?t="));
}

TEST_F(Relay, SecureUsesHttpsAndTheHigherPort)
{
    // The secure flag has to reach three places: the room request, the Socket.IO handshake on port
    // 38203 instead of 38202, and the WebSocket, which uses wss.
    size_t mark = testlog::log().mark();
    createRoom(Json::Value(), true);
    EXPECT_TRUE(testlog::log().contains(mark, "after url : https://" + relay->roomHost(true) + "/room\n"));
    EXPECT_TRUE(testlog::log().contains(mark, "sendRequest(https://127.0.0.1:38203/socket.io/1?t="));
    EXPECT_TRUE(testlog::log().contains(mark, "host=wss://127.0.0.1 port=38203"));
}

TEST_F(Relay, JoinRoomPutsTheRoomIdInThePathAndSendsCreateRoom)
{
    TessaronClient& c = makeClient();
    // The fourth argument leaves no trace: neither the path nor the envelope checked below
    // contains it.
    c.joinRoom(relay->roomHost(), "app", "abc", "not looked at");
    ASSERT_TRUE(waitCalls(1));
    EXPECT_EQ(rec.calls, std::vector<std::string>{"created room-1"});
    EXPECT_EQ(relay->with("ROOM "), std::vector<std::string>{"/room/abc"});
    // Options of the last createRoom, here none.
    ASSERT_EQ(actions().size(), 1u);
    // The room to join is named in the request path alone. The envelope is that of a create
    // without a room id, and the success is likewise reported as "created".
    EXPECT_EQ(actions()[0], json("{\"options\":null,\"type\":\"Action\",\"action\":\"CreateRoom\","
                                 "\"userId\":\"u1\",\"appId\":\"app\"}"));

    // The same client now creates with options and then joins under another app id. The join sends
    // {"k":1} again, kept from the create, but with its own app id app3.
    c.createRoom(relay->roomHost(), "app2", json("{\"k\":1}"));
    ASSERT_TRUE(waitCalls(2));
    c.joinRoom(relay->roomHost(), "app3", "xyz");
    ASSERT_TRUE(waitCalls(3));
    EXPECT_EQ(relay->with("ROOM "), (std::vector<std::string>{"/room/abc", "/room", "/room/xyz"}));
    EXPECT_EQ(actions().back(), json("{\"options\":{\"k\":1},\"type\":\"Action\",\"action\":\"CreateRoom\","
                                     "\"userId\":\"u1\",\"appId\":\"app3\"}"));
    // Replacing the connection was expected: nothing reported it.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"created room-1", "created room-1", "created room-1"}));
}

TEST_F(Relay, EveryActionCarriesItsFields)
{
    createRoom();
    struct Case
    {
        // Makes one call on the client; the row's envelope is what the relay must then receive.
        std::function<void(TessaronClient&)> call;
        const char* envelope; // without the four envelope members
    };
    const Case cases[] = {
        {[](TessaronClient& c) { c.lockRoom(); }, "{\"action\":\"LockRoom\",\"roomId\":\"room-1\"}"},
        {[](TessaronClient& c) { c.setRoomBlob(json("{\"b\":[1]}")); },
         "{\"action\":\"SetRoomBlob\",\"roomId\":\"room-1\",\"blob\":{\"b\":[1]}}"},
        {[](TessaronClient& c) { c.setCustomerBlob("c7", json("\"x\"")); },
         "{\"action\":\"SetCustomerBlob\",\"roomId\":\"room-1\",\"customerUserId\":\"c7\",\"blob\":\"x\"}"},
        {[](TessaronClient& c) { c.sendMessageToRoomOwner(json("{\"hi\":true}")); },
         "{\"action\":\"SendMessageToRoomOwner\",\"roomId\":\"room-1\",\"message\":{\"hi\":true}}"},
        {[](TessaronClient& c) { c.startSession("m", "n", json("{\"o\":2}")); },
         "{\"action\":\"StartSession\",\"roomId\":\"room-1\",\"module\":\"m\",\"name\":\"n\",\"options\":{"
         "\"o\":2}}"},
        {[](TessaronClient& c) { c.stopSession("m", "n"); },
         "{\"action\":\"StopSession\",\"roomId\":\"room-1\",\"module\":\"m\",\"name\":\"n\"}"},
        {[](TessaronClient& c) { c.getSessionStatus("m", "n"); },
         "{\"action\":\"GetSessionStatus\",\"roomId\":\"room-1\",\"module\":\"m\",\"name\":\"n\"}"},
        {[](TessaronClient& c) { c.sendSessionMessage("m", "n", json("[3]")); },
         "{\"action\":\"SendSessionMessage\",\"roomId\":\"room-1\",\"module\":\"m\",\"name\":\"n\","
         "\"message\":[3]}"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.envelope);
        // Earlier actions stay in the relay's record, so a larger count shows that this row's
        // message has arrived and is the last element.
        size_t before = actions().size();
        c.call(*client);
        ASSERT_TRUE(relaytest::runUntil([&] { return actions().size() > before; }));
        Json::Value expected = json(c.envelope);
        // These members are the same for all rows and are added here to keep the table short.
        expected["type"] = "Action";
        expected["userId"] = "u1";
        expected["appId"] = "app";
        EXPECT_EQ(actions().back(), expected);
    }
}

TEST_F(Relay, ActionsOutsideARoomSendNothing)
{
    // With a null room id the relay stops answering CreateRoom itself, which leaves the client
    // connected but without a room until the test sends a Result.
    ASSERT_TRUE(relay->command("{\"cmd\":\"autoCreate\",\"roomId\":null}"));
    TessaronClient& c = makeClient();
    // Run in three states: before a connection, connected without a room, and after the room was
    // destroyed.
    auto everyAction = [&]
    {
        c.lockRoom();
        c.setRoomBlob(1);
        c.setCustomerBlob("c", 1);
        c.sendMessageToRoomOwner(1);
        c.startSession("m", "n", 1);
        c.stopSession("m", "n");
        c.getSessionStatus("m", "n");
        c.sendSessionMessage("m", "n", 1);
    };
    everyAction(); // idle
    c.createRoom(relay->roomHost(), "app", Json::Value());
    // The arrival of CreateRoom proves that the connection is up, so the silence that follows is
    // not due to a missing transport.
    ASSERT_TRUE(relaytest::runUntil([&] { return actions().size() == 1; }));
    // Set after the CreateRoom message went out, as that one would otherwise be found by the
    // search.
    size_t mark = testlog::log().mark();
    everyAction(); // connected, no room yet
    // Looks at the client's own send log, which needs no waiting; the absence of a message at the
    // relay would need some time limit.
    EXPECT_FALSE(testlog::log().contains(mark, "SocketIOClient::send("));

    // The room id comes from the Result: r9 is what the following event must carry to match, and
    // the event then clears it.
    emit("{\"type\":\"Result\",\"action\":\"CreateRoom\",\"success\":true,\"roomId\":\"r9\"}");
    emit("{\"type\":\"Event\",\"event\":\"RoomDestroyed\",\"roomId\":\"r9\"}");
    ASSERT_TRUE(waitCalls(2));
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"created r9", "destroyed"}));
    EXPECT_EQ(c.getRoomId(), "");
    mark = testlog::log().mark();
    everyAction();
    EXPECT_FALSE(testlog::log().contains(mark, "SocketIOClient::send("));
}

TEST_F(Relay, ResultsAndEventsReachTheDelegate)
{
    createRoom();
    struct Case
    {
        std::string envelope;
        // Expected lines; an empty list means that the envelope must be ignored.
        std::vector<std::string> calls;
    };
    // The rows share one client and their order matters. Failed results leave room-1 in place, so
    // the events after them still match. The JoinRoom success moves the client to r2, after which
    // an event for room-1 is ignored and one for r2 ends the room. The last row depends on the id
    // being empty by then. A missing success counts as false, as in the second row.
    const Case cases[] = {
        {"{\"type\":\"Result\",\"action\":\"CreateRoom\",\"success\":false}", {"failedCreate"}},
        {"{\"type\":\"Result\",\"action\":\"CreateRoom\"}", {"failedCreate"}},
        {"{\"type\":\"Result\",\"action\":\"JoinRoom\",\"success\":false}", {"failedJoin"}},
        {"{\"type\":\"Result\",\"action\":\"LockRoom\",\"success\":true}", {"locked"}},
        {"{\"type\":\"Result\",\"action\":\"LockRoom\",\"success\":false}", {"failedLock"}},
        {"{\"type\":\"Result\",\"action\":\"StartSession\",\"success\":true,\"module\":\"m\",\"name\":\"n\","
         "\"response\":{\"a\":1}}",
         {"start 1 m n {\"a\":1}"}},
        {"{\"type\":\"Result\",\"action\":\"StopSession\",\"module\":\"m\",\"name\":\"n\"}",
         {"stop 0 m n null"}},
        {"{\"type\":\"Result\",\"action\":\"GetSessionStatus\",\"success\":true,\"module\":\"m\",\"name\":"
         "\"n\","
         "\"response\":[2]}",
         {"status 1 m n [2]"}},
        {"{\"type\":\"Result\",\"action\":\"SendSessionMessage\",\"success\":true,\"module\":\"m\",\"name\":"
         "\"n\"}",
         {"sessionMessage 1 m n"}},
        {"{\"type\":\"Result\",\"action\":\"Unknown\",\"success\":true}", {}},
        {"{\"type\":\"Other\",\"action\":\"LockRoom\",\"success\":true}", {}},
        {"{\"action\":\"LockRoom\",\"success\":true}", {}},
        {"{\"type\":\"Event\",\"event\":\"CustomerJoinedRoom\",\"roomId\":\"room-1\",\"customerUserId\":"
         "\"c1\","
         "\"customerName\":\"Ann\",\"options\":{\"o\":1}}",
         {"customerJoined c1 Ann {\"o\":1}"}},
        {"{\"type\":\"Event\",\"event\":\"CustomerRejoinedRoom\",\"roomId\":\"room-1\",\"customerUserId\":"
         "\"c1\","
         "\"customerName\":\"Ann\"}",
         {"customerRejoined c1 Ann null"}},
        {"{\"type\":\"Event\",\"event\":\"CustomerLeftRoom\",\"roomId\":\"room-1\",\"customerUserId\":"
         "\"c1\"}",
         {"customerLeft c1"}},
        {"{\"type\":\"Event\",\"event\":\"CustomerMessage\",\"roomId\":\"room-1\",\"userId\":\"c1\","
         "\"message\":{\"m\":[1,2]}}",
         {"customerMessage c1 {\"m\":[1,2]}"}},
        {"{\"type\":\"Event\",\"event\":\"RoomBlobChanged\",\"roomId\":\"room-1\",\"blob\":\"b\"}",
         {"roomBlob \"b\""}},
        {"{\"type\":\"Event\",\"event\":\"CustomerBlobChanged\",\"roomId\":\"room-1\",\"blob\":5}",
         {"userBlob 5"}},
        {"{\"type\":\"Event\",\"event\":\"CustomerLeftRoom\",\"roomId\":\"other\",\"customerUserId\":\"c1\"}",
         {}},
        {"{\"type\":\"Event\",\"event\":\"CustomerLeftRoom\",\"customerUserId\":\"c1\"}", {}},
        {"{\"type\":\"Event\",\"event\":\"Unknown\",\"roomId\":\"room-1\"}", {}},
        {"{\"type\":\"Result\",\"action\":\"JoinRoom\",\"success\":true,\"roomId\":\"r2\"}", {"joined r2"}},
        {"{\"type\":\"Event\",\"event\":\"RoomDestroyed\",\"roomId\":\"room-1\"}", {}},
        {"{\"type\":\"Event\",\"event\":\"RoomDestroyed\",\"roomId\":\"r2\"}", {"destroyed"}},
        // With no room, an event without a room id matches.
        {"{\"type\":\"Event\",\"event\":\"CustomerLeftRoom\",\"customerUserId\":\"c2\"}",
         {"customerLeft c2"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.envelope);
        rec.calls.clear();
        emit(c.envelope);
        // Needed above all for rows that expect nothing: it shows that the envelope was handled,
        // not merely still on its way.
        sync();
        EXPECT_EQ(rec.calls, c.calls);
    }
    EXPECT_EQ(client->getRoomId(), "");

    // Message and JSON packets carry envelopes too.
    rec.calls.clear();
    // Types 3 and 4 carry the envelope directly as data, without the name and args wrapper of an
    // event.
    raw("3:::{\"type\":\"Result\",\"action\":\"LockRoom\",\"success\":true}");
    raw("4:::{\"type\":\"Result\",\"action\":\"LockRoom\",\"success\":false}");
    sync();
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"locked", "failedLock"}));
}

TEST_F(Relay, MalformedMessagesAreIgnored)
{
    createRoom();
    // The rows go from text that is no JSON, through values of the wrong kind where an object,
    // array or string is needed, to JSON that is cut off and packets without a usable envelope.
    // Several name LockRoom or RoomDestroyed, so wrongly accepting them would show as a report.
    const char* packets[] = {
        "5:::notjson",
        "5:::[1,2]",
        "5:::{\"name\":\"msg\",\"args\":{\"type\":\"Result\",\"action\":\"LockRoom\",\"success\":true}}",
        "5:::{\"name\":\"msg\",\"args\":\"text\"}",
        "5:::{\"name\":\"msg\",\"args\":[[{\"type\":\"Result\"}]]}",
        "5:::{\"name\":\"msg\",\"args\":[7]}",
        "5:::{\"name\":\"msg\",\"args\":[{\"type\":[\"Result\"],\"action\":\"LockRoom\"}]}",
        "5:::{\"name\":\"msg\",\"args\":[{\"type\":\"Result\",\"action\":{\"a\":\"LockRoom\"}}]}",
        "5:::{\"name\":\"msg\",\"args\":[{\"type\":\"Event\",\"event\":\"RoomDestroyed\",\"roomId\":[\"room-"
        "1\"]}]}",
        "5:::{\"name\":\"msg\",\"args\":[{\"type\":\"Event\",\"event\":7,\"roomId\":\"room-1\"}]}",
        "5:::{\"name\":\"msg\",\"args\":[{\"type\":\"Event\",\"event\":\"RoomDestroyed\",\"roomId\":\"room-"
        "1\"",
        "5:::[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[",
        "3:::not json",
        "3:::[1]",
        "4:::7",
        "4:::",
        "7:::2+0",
        "garbage",
    };
    for (const char* packet : packets)
    {
        SCOPED_TRACE(packet);
        rec.calls.clear();
        raw(packet);
        // The sentinel also proves that the connection survived the packet, since it arrives over
        // the same one.
        sync();
        EXPECT_TRUE(rec.calls.empty());
    }
    // The RoomDestroyed rows with a malformed room id or a cut-off text must not have cleared the
    // room.
    EXPECT_EQ(client->getRoomId(), "room-1");
}

TEST_F(Relay, DisconnectsAreReported)
{
    struct Case
    {
        const char* command; // null: the client's own time-out
        const char* call;
        // Whether to wait for the relay's own record of the session's end, which comes late when
        // just the transport was closed.
        bool waitForRelay;
    };
    const Case cases[] = {
        {"{\"cmd\":\"disconnect\"}", "disconnected ROOM_DESTROYED", true},
        {"{\"cmd\":\"close\"}", "disconnected ROOM_DESTROYED", false},
        {nullptr, "disconnected ROOM_DESTROYED", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.command ? c.command : "time-out");
        // The client from the previous row is reused, so this also checks that it can connect
        // again after a disconnect.
        createRoom();
        // The relay's record keeps the lines of earlier rows, so the end of this session is seen
        // as growth of the count.
        size_t disconnects = relay->with("DISCONNECT ").size();
        if (c.command)
            ASSERT_TRUE(relay->command(c.command));
        else
        {
            size_t mark = testlog::log().mark();
            // One frame that claims 60 seconds have passed runs out the heartbeat clock without
            // real waiting. The client says goodbye with "0::" before it reports.
            relaytest::frame(60.0f);
            EXPECT_TRUE(testlog::log().contains(mark, "SocketIOClient::send(\"0::\")"));
        }
        ASSERT_TRUE(waitCalls(1));
        EXPECT_EQ(rec.calls, std::vector<std::string>{c.call});
        rec.calls.clear();
        // The relay saw the session end (for a closed transport it waits for its close time-out);
        // nothing more is reported.
        if (c.waitForRelay)
        {
            ASSERT_TRUE(relaytest::runUntil([&] { return relay->with("DISCONNECT ").size() > disconnects; }));
        }
        // Twenty frames of one simulated second give a second report the chance to show up.
        for (int i = 0; i < 20; ++i)
            relaytest::frame(1.0f);
        EXPECT_TRUE(rec.calls.empty());
    }

    // A disconnect report that comes before any connection carries the error text.
    client.reset();
    // Calls the callback directly on an idle client. The unexpected disconnect passes its error
    // text on, and the expected one reports nothing, so a single line remains.
    TessaronClient& c = makeClient();
    c.socketIODisconnected("SOCKET_DISCONNECTED", false);
    c.socketIODisconnected("", true);
    EXPECT_EQ(rec.calls, std::vector<std::string>{"disconnected SOCKET_DISCONNECTED"});
}

TEST_F(Relay, EventsReachTheDelegateInTheFirstFrameAfterTheirArrival)
{
    createRoom();
    // The connection thread's post, made from another thread: one frame hands it to the delegate.
    std::thread(
        [id = client->getSocketIOClient()->getId()]
        {
            // The id was read on the test's thread, so this thread touches nothing but the event
            // manager. The join makes sure the post is complete before the single frame below.
            AsyncEventManager::getInstance()->post(
                id, "WebSocket.MessageReceived",
                "5:::{\"name\":\"msg\",\"args\":[{\"type\":\"Event\",\"event\":\"CustomerLeftRoom\","
                "\"roomId\":\"room-1\",\"customerUserId\":\"c3\"}]}");
        })
        .join();
    relaytest::frame();
    EXPECT_EQ(rec.calls, std::vector<std::string>{"customerLeft c3"});
}

TEST_F(Relay, HeartbeatsOfTheServerAreAnswered)
{
    // Replaces the relay from SetUp by one that beats every 50 ms, so several beats fit into a
    // short wait, with a time-out long enough not to interfere.
    startRelay({"--heartbeat-interval", "0.05", "--heartbeat-timeout", "30"});
    createRoom();
    // The relay writes a HEARTBEAT line for an answer it gets, so three lines mean the client kept
    // answering.
    ASSERT_TRUE(relaytest::runUntil([&] { return relay->with("HEARTBEAT").size() >= 3; }));
    // Heartbeats are the transport's affair and must not reach the delegate.
    EXPECT_TRUE(rec.calls.empty());
}

TEST_F(Relay, FailedRoomRequestsAreReported)
{
    struct Case
    {
        const char* body; // null: no HTTP answer at all
        bool join;
        const char* call;
    };
    // The bodies lack a server, are no JSON object, or give the server as an array. The join rows
    // show where the report changes: "{}" is an HTTP answer, so the failure comes in the
    // connection step and reads failedCreate, while no answer at all gives failedJoin.
    const Case cases[] = {
        {"{\"x\":1}", false, "failedCreate"},
        {"not json", false, "failedCreate"},
        {"[1,2]", false, "failedCreate"},
        {"{\"server\":[\"127.0.0.1\"]}", false, "failedCreate"},
        {"", false, "failedCreate"},
        // A join whose connection fails reports a failed create.
        {"{}", true, "failedCreate"},
        {nullptr, false, "failedCreate"},
        {nullptr, true, "failedJoin"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.body ? c.body : "(no answer)") + (c.join ? " join" : " create"));
        if (c.body)
        {
            // Goes through compact so that the body, itself often JSON, becomes an escaped string
            // inside the command.
            ASSERT_TRUE(relay->command("{\"cmd\":\"room\",\"body\":" + compact(Json::Value(c.body)) + "}"));
        }
        rec.calls.clear();
        // A new client for each row, so no state of the last failure carries over. The local name
        // hides the fixture's member, which owns the object.
        TessaronClient& client = makeClient();
        // Port 1 on loopback refuses the connection.
        std::string host = c.body ? relay->roomHost() : "127.0.0.1:1";
        if (c.join)
            client.joinRoom(host, "app", "r1");
        else
            client.createRoom(host, "app", Json::Value());
        ASSERT_TRUE(waitCalls(1));
        EXPECT_EQ(rec.calls, std::vector<std::string>{c.call});
    }
    // Checked once after the loop, as the record covers all rows: none of them got as far as a
    // Socket.IO session.
    EXPECT_TRUE(relay->with("CONNECTION").empty());
}

TEST_F(Relay, SupersededRoomRequestIsIgnored)
{
    // Both requests come from this one client, the second made while the first is still waiting
    // for its answer.
    TessaronClient& c = makeClient();
    ASSERT_TRUE(
        relay->command("{\"cmd\":\"room\",\"body\":\"{\\\"server\\\":\\\"127.0.0.1\\\"}\",\"delayMs\":300}"));
    c.createRoom(relay->roomHost(), "app", Json::Value());
    // The relay must have taken the first request before its answer is changed; otherwise both
    // could get the second body.
    ASSERT_TRUE(relay->waitFor([](const std::string& l) { return l == "ROOM /room"; }));
    ASSERT_TRUE(relay->command("{\"cmd\":\"room\",\"body\":\"{}\"}"));
    c.createRoom(relay->roomHost(), "app", Json::Value());
    // The second (answered at once, without a server) fails; the first answer, later, must not
    // connect.
    relaytest::settleHttp();
    relaytest::settleHttp();
    EXPECT_EQ(rec.calls, std::vector<std::string>{"failedCreate"});
    EXPECT_EQ(relay->with("ROOM ").size(), 2u);
    // The first answer names a usable server, so acting on it would have led to a handshake. No
    // AUTH line means it was dropped.
    EXPECT_TRUE(relay->with("AUTH").empty());
    EXPECT_TRUE(relay->with("CONNECTION").empty());
}

TEST_F(Relay, DestroyingTheClientDuringARequestReportsNothing)
{
    // During the room request.
    ASSERT_TRUE(
        relay->command("{\"cmd\":\"room\",\"body\":\"{\\\"server\\\":\\\"127.0.0.1\\\"}\",\"delayMs\":200}"));
    // The answer is held for 200 ms, which leaves time to destroy the client while the request is
    // open.
    makeClient().createRoom(relay->roomHost(), "app", Json::Value());
    ASSERT_TRUE(relay->waitFor([](const std::string& l) { return l == "ROOM /room"; }));
    client.reset();
    // Lets the held answer come in with its client gone; a callback to the destroyed client would
    // show up here.
    relaytest::settleHttp();

    // During the Socket.IO handshake.
    ASSERT_TRUE(relay->command("{\"cmd\":\"room\",\"body\":\"{\\\"server\\\":\\\"127.0.0.1\\\"}\"}"));
    // The room request now succeeds at once and the handshake's answer is held back, which moves
    // the reset to the next stage.
    ASSERT_TRUE(relay->command("{\"cmd\":\"authDelay\",\"ms\":200}"));
    // The client's log tells when the handshake goes out, so the loop below can stop running
    // frames at that moment.
    size_t mark = testlog::log().mark();
    makeClient().createRoom(relay->roomHost(), "app", Json::Value());
    // Frames only until the handshake is sent: none may run between its held answer and the reset,
    // however late this thread sees the relay's line.
    ASSERT_TRUE(relaytest::runUntil(
        [&] { return testlog::log().contains(mark, "sendRequest(http://127.0.0.1:38202/socket.io/1?t="); }));
    ASSERT_TRUE(relay->waitFor([](const std::string& l) { return l == "AUTH"; }));
    // The handshake has reached the relay but no frame has handled its answer, so the client is
    // destroyed in mid-handshake.
    client.reset();
    relaytest::settleHttp();
    // Further frames give leftover events a chance to reach the recorder before it is checked.
    for (int i = 0; i < 10; ++i)
        relaytest::frame();
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_TRUE(relay->with("CONNECTION").empty());
}

TEST_F(Relay, ServersThatNeverAnswerEndInOneFailedResult)
{
    struct Case
    {
        const char* what;
        const char* command; // holds the answer far past the client's bounds
        bool join;
        const char* call;
    };
    const Case cases[] = {
        {"room request", "{\"cmd\":\"room\",\"delayMs\":8000}", false, "failedCreate"},
        {"room request of a join", "{\"cmd\":\"room\",\"delayMs\":8000}", true, "failedJoin"},
        {"Socket.IO handshake", "{\"cmd\":\"authDelay\",\"ms\":8000}", false, "failedCreate"},
    };
    // The bounds are tens of seconds: a hundredth of them here.
    port::sys::setTimeScaleForTest(0.01);
    // The relay is a separate process, so its 8000 ms stay real while the client's bounds shrink:
    // a bound of 30 seconds would become 0.3. The client therefore gives up long before the answer
    // comes.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Clears both delays first, since a row sets just one and the other could remain from the
        // row before.
        ASSERT_TRUE(relay->command("{\"cmd\":\"room\",\"delayMs\":0}"));
        ASSERT_TRUE(relay->command("{\"cmd\":\"authDelay\",\"ms\":0}"));
        ASSERT_TRUE(relay->command(c.command));
        rec.calls.clear();
        TessaronClient& client = makeClient();
        if (c.join)
            client.joinRoom(relay->roomHost(), "app", "r1");
        else
            client.createRoom(relay->roomHost(), "app", Json::Value());
        ASSERT_TRUE(waitCalls(1));
        // Settling before the comparison lets a second report arrive, so the exact match proves
        // that there was just one.
        relaytest::settleHttp();
        EXPECT_EQ(rec.calls, std::vector<std::string>{c.call});
    }
    EXPECT_TRUE(relay->with("CONNECTION").empty());
}

TEST_F(Relay, LargeEventArrivesWhileHeartbeatsKeepTheConnection)
{
    // Beats each second with a time-out of three, short enough that a client blocked by the large
    // event would lose its connection within the test.
    startRelay({"--heartbeat-interval", "1", "--heartbeat-timeout", "3"});
    createRoom();
    // One megabyte of a single letter, so the size dominates and no escaping changes the length.
    const std::string drawing(1 << 20, 'd');
    Json::Value event(Json::objectValue);
    event["type"] = "Event";
    event["event"] = "CustomerMessage";
    event["roomId"] = "room-1";
    event["userId"] = "u2";
    event["message"] = drawing;
    // Frames in real time, so that the heartbeat clock counts the time that passes.
    auto runFor = [&](const std::function<bool()>& done, int limitMs)
    {
        // Each frame is given the time measured since the last one, unlike the fixed steps of
        // other tests. The condition is evaluated once more on return, so a success right at the
        // limit still counts.
        auto start = std::chrono::steady_clock::now();
        auto last = start;
        while (!done() && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(limitMs))
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            auto now = std::chrono::steady_clock::now();
            relaytest::frame(std::chrono::duration<float>(now - last).count());
            last = now;
        }
        return done();
    };
    ASSERT_TRUE(relay->command("{\"cmd\":\"emit\",\"args\":[" + compact(event) + "]}"));
    // Six seconds is twice the heartbeat time-out, so the transfer may be slow but the beats have
    // to be served meanwhile.
    ASSERT_TRUE(runFor([&] { return !rec.calls.empty(); }, 6000));
    ASSERT_EQ(rec.calls.size(), 1u);
    // A plain comparison with a shortened message keeps a failure from printing the whole megabyte
    // twice.
    EXPECT_TRUE(rec.calls[0] == "customerMessage u2 \"" + drawing + "\"") << rec.calls[0].substr(0, 80);
    // The heartbeats that queued behind it were answered: the connection lives on.
    size_t beats = relay->with("HEARTBEAT").size();
    // The condition is false throughout, so this just runs frames for 3.5 seconds. That is longer
    // than the three-second time-out, so the connection survives only if beats are answered in
    // this span.
    runFor([] { return false; }, 3500);
    EXPECT_EQ(rec.calls.size(), 1u);
    EXPECT_GT(relay->with("HEARTBEAT").size(), beats);
    EXPECT_TRUE(relay->with("DISCONNECT ").empty());
}
