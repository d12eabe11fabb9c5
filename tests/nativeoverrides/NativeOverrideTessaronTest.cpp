// "Tessaron" over a fake relay client: the methods it registers, what it asks of the client, and how
// the client's answers reach the script.
#include "nativeoverrides/NativeOverrideTessaron.h"
#include "services/JsonUtil.h"
#include "services/Logger.h"
#include "tests/nativeoverrides/OverrideFixture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace overridetest;
using bantrelgames::Win::TessaronClientDelegate;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace
{

// The JSON writer may end its text with a newline; one is cut off so that a value fits inside a
// recorded line, as in {"a":1}. The test for an empty string comes first because back() must not
// be called on one.
std::string compact(const Json::Value& v)
{
    std::string s = JsonUtil::write(v);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// What the fake client was asked, and the delegate it was given.
struct Room
{
    // One line for each request in the order made, with the arguments separated by spaces.
    std::vector<std::string> calls;
    // Not owned. The tests call it in place of the real client to give answers.
    TessaronClientDelegate* delegate = nullptr;
    // Run by the client's destructor: an answer given while the override goes.
    std::function<void(TessaronClientDelegate*)> onDestroy;
};

// Turns each request into a line of text in the fixture's Room. The client belongs to the override
// and dies with it, so the record is kept outside, where a test can still read it afterwards.
class FakeClient final : public TessaronRoomClient
{
public:
    explicit FakeClient(Room& room) : room(room) {}
    // The hook runs before the line is recorded, while this client still exists and the override
    // that owns it is on its way out. That is the moment at which a late answer is hardest to
    // handle.
    ~FakeClient() override
    {
        if (room.onDestroy) room.onDestroy(room.delegate);
        room.calls.push_back("destroyed");
    }

    void setDelegate(TessaronClientDelegate* d) override { room.delegate = d; }
    // Returns a reference, so the text has to live in a member and not in a temporary.
    const std::string& getUserId() const override { return userId; }
    void createRoom(const std::string& host, const std::string& appId, const Json::Value& options) override
    {
        add("createRoom " + host + " " + appId + " " + compact(options));
    }
    void joinRoom(const std::string& host, const std::string& appId, const std::string& roomId,
                  const std::string& fourth) override
    {
        add("joinRoom " + host + " " + appId + " " + roomId + " " + fourth);
    }
    void disconnectFromService(bool expected) override
    {
        // The only request that also logs: the line lets a test compare its place in the output
        // with that of the override's own line.
        Logger::print("fake: disconnectFromService(%d)\n", expected ? 1 : 0);
        add(std::string("disconnect ") + (expected ? "true" : "false"));
    }
    void lockRoom() override { add("lockRoom"); }
    void setRoomBlob(const Json::Value& blob) override { add("setRoomBlob " + compact(blob)); }
    void setCustomerBlob(const std::string& customer, const Json::Value& blob) override
    {
        add("setCustomerBlob " + customer + " " + compact(blob));
    }
    void sendMessageToRoomOwner(const Json::Value& message) override
    {
        add("sendMessageToRoomOwner " + compact(message));
    }
    void startSession(const std::string& module, const std::string& name, const Json::Value& options) override
    {
        add("startSession " + module + " " + name + " " + compact(options));
    }
    void stopSession(const std::string& module, const std::string& name) override
    {
        add("stopSession " + module + " " + name);
    }
    void getSessionStatus(const std::string& module, const std::string& name) override
    {
        add("getSessionStatus " + module + " " + name);
    }
    void sendSessionMessage(const std::string& module, const std::string& name,
                            const Json::Value& message) override
    {
        add("sendSessionMessage " + module + " " + name + " " + compact(message));
    }

private:
    void add(std::string line) { room.calls.push_back(std::move(line)); }
    // Written to even from the destructor, so the Room must outlive the client.
    Room& room;
    std::string userId = "5E1F0A2B-0000-4000-8000-00000000C0DE";
};

// The factory gives each Tessaron override a fake client, and the tests work from both sides: they
// call script methods and read room.calls, or they answer through room.delegate and read the
// script's calls after the queue has run.
class Tessaron : public OverrideTest
{
protected:
    void SetUp() override
    {
        OverrideTest::SetUp();
        // Has to be set before make() is called. All overrides of a test share one Room, so its
        // delegate is the one set last.
        manager->factory = [this](NativeOverrideManager* m, NativeOverrideDelegate* d, std::string_view name,
                                  Movie* mv, const Value& object) -> AbstractNativeOverride*
        {
            // Other names get no override from this factory.
            if (name != "Tessaron") return nullptr;
            return new NativeOverrideTessaron(m, nullptr, d, mv, object, std::make_unique<FakeClient>(room));
        };
    }
    Value json(const char* text)
    {
        Json::Value parsed;
        // Only an expectation: with bad JSON the test is marked as failed and shows the text, but
        // goes on.
        EXPECT_TRUE(JsonUtil::parse(text, parsed)) << text;
        Value v;
        toASValueForTest(v, parsed);
        return v;
    }
    // Script values from JSON, made in the test's movie.
    void toASValueForTest(Value& out, const Json::Value& j)
    {
        // Handles only objects, strings and integers. Anything else, arrays, booleans and
        // fractions included, becomes null, so JSON given to json() has to keep to these three
        // kinds. {"turn":2} becomes an object whose member turn is the integer 2.
        switch (j.type())
        {
        case Json::objectValue:
            out = movie->object();
            for (const std::string& name : j.getMemberNames())
            {
                Value m;
                // Calls itself for each member, so nested objects are converted to any depth
                // before they are attached.
                toASValueForTest(m, j[name]);
                runtime->setMember(out, name, m);
            }
            break;
        case Json::stringValue:
            out = runtime->str(j.asString());
            break;
        case Json::intValue:
            out.SetInt(j.asInt());
            break;
        default:
            out.SetNull();
        }
    }

    // Each test gets a fixture of its own and so starts with an empty record and no hook.
    Room room;
};

// The same override is made for an object without the declaration and for one with it; the eleven
// room methods must appear on both.
TEST_F(Tessaron, RegistersGetUserIdOnlyWhenTheObjectDeclaresIt)
{
    const std::vector<std::string> roomMethods = {"disconnectFromServiceNative",
                                                  "createRoomNative",
                                                  "joinRoomNative",
                                                  "lockRoomNative",
                                                  "setRoomBlobNative",
                                                  "setCustomerBlobNative",
                                                  "sendMessageToRoomOwnerNative",
                                                  "startSessionNative",
                                                  "stopSessionNative",
                                                  "getSessionStatusNative",
                                                  "sendSessionMessageNative"};
    const Value plain = make("Tessaron");
    EXPECT_EQ(runtime->memberNames(plain), roomMethods);
    EXPECT_FALSE(runtime->isFunction(runtime->member(plain, "getUserIdNative")));

    Value declaring = movie->object("RelayRoom");
    // Declared before make(), because the methods are registered while the override is being made.
    // Null is enough: the declaration counts, not a usable value.
    runtime->declare(declaring, "getUserIdNative", nullValue());
    make("Tessaron", declaring);
    // The list holds members added to the object, not declared ones, so getUserIdNative is missing
    // here even though it was registered. The next check has to look it up by name.
    EXPECT_EQ(runtime->memberNames(declaring), roomMethods);
    ASSERT_TRUE(runtime->isFunction(runtime->member(declaring, "getUserIdNative")));
    const std::string id = text(call(declaring, "getUserIdNative"));
    EXPECT_EQ(id, "\"5E1F0A2B-0000-4000-8000-00000000C0DE\"");
    // A second call gives the same id as the first.
    EXPECT_EQ(text(call(declaring, "getUserIdNative")), id);
}

// Calls each method with script values and compares the one line the client recorded. The table
// covers options left out, options given as null, and arguments that are missing or of the wrong
// kind.
TEST_F(Tessaron, MethodsDriveTheClient)
{
    const Value object = make("Tessaron");
    struct Case
    {
        const char* method;
        // A function rather than a list, so the script values are made when the row runs and not
        // while the table is being built.
        std::function<std::vector<Value>()> args;
        // Empty texts leave just their separators: joinRoom with a single integer argument records
        // the word followed by four spaces, and sendSessionMessage without arguments records three
        // spaces before null.
        std::string sent;
    };
    const Case cases[] = {
        {"createRoomNative",
         [&] {
             return std::vector<Value>{runtime->str("h"), runtime->str("app")};
         },
         "createRoom h app null"},
        {"createRoomNative",
         [&] {
             // An explicit null for the options has to give the same request as leaving them out,
             // as in the row above.
             return std::vector<Value>{runtime->str("h"), runtime->str("app"), nullValue()};
         },
         "createRoom h app null"},
        {"createRoomNative",
         [&] {
             return std::vector<Value>{runtime->str("h"), runtime->str("app"), json("{\"a\":1}")};
         },
         "createRoom h app {\"a\":1}"},
        {"joinRoomNative",
         [&]
         {
             return std::vector<Value>{runtime->str("h"), runtime->str("app"), runtime->str("r9"),
                                       runtime->str("extra")};
         },
         "joinRoom h app r9 extra"},
        {"lockRoomNative", [] { return std::vector<Value>{}; }, "lockRoom"},
        {"setRoomBlobNative", [&] { return std::vector<Value>{json("{\"turn\":2}")}; },
         "setRoomBlob {\"turn\":2}"},
        {"setCustomerBlobNative",
         [&] {
             // A blob may be a bare string. It is sent as JSON and so keeps its quotes, while the
             // customer c1 is passed as plain text.
             return std::vector<Value>{runtime->str("c1"), runtime->str("x")};
         },
         "setCustomerBlob c1 \"x\""},
        {"sendMessageToRoomOwnerNative", [&] { return std::vector<Value>{json("{\"ok\":1}")}; },
         "sendMessageToRoomOwner {\"ok\":1}"},
        {"startSessionNative",
         [&] {
             return std::vector<Value>{runtime->str("m"), runtime->str("n"), json("{\"o\":1}")};
         },
         "startSession m n {\"o\":1}"},
        {"stopSessionNative",
         [&] {
             return std::vector<Value>{runtime->str("m"), runtime->str("n")};
         },
         "stopSession m n"},
        {"getSessionStatusNative",
         [&] {
             return std::vector<Value>{runtime->str("m"), runtime->str("n")};
         },
         "getSessionStatus m n"},
        {"sendSessionMessageNative",
         [&] {
             return std::vector<Value>{runtime->str("m"), runtime->str("n"), runtime->str("hi")};
         },
         "sendSessionMessage m n \"hi\""},
        // Missing or mistyped arguments are empty texts and null values.
        {"joinRoomNative", [] { return std::vector<Value>{intValue(1)}; }, "joinRoom    "},
        {"sendSessionMessageNative", [] { return std::vector<Value>{}; }, "sendSessionMessage   null"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sent);
        // Cleared for each row, so the comparison below also fails if a method asks the client
        // twice or not at all.
        room.calls.clear();
        EXPECT_EQ(text(call(object, c.method, c.args())), "undefined");
        EXPECT_EQ(room.calls, std::vector<std::string>{c.sent});
    }
}

TEST_F(Tessaron, DisconnectLogsBeforeAskingTheClient)
{
    const Value object = make("Tessaron");
    Logger::getInstance()->resetForTest();
    CaptureStdout();
    call(object, "disconnectFromServiceNative");
    const std::string out = GetCapturedStdout();
    const size_t ours = out.find("NativeOverrideTessaron::disconnectFromServiceNative\n");
    const size_t client = out.find("fake: disconnectFromService(0)\n");
    // Both positions are checked before they are compared: npos is the largest size_t, so a
    // missing client line would otherwise count as coming after the override's line.
    ASSERT_NE(ours, std::string::npos) << out;
    ASSERT_NE(client, std::string::npos) << out;
    EXPECT_LT(ours, client);
    EXPECT_EQ(room.calls, std::vector<std::string>{"disconnect false"});
}

// Every answer goes through the same two stages: the delegate call only queues it, and the script
// is called when the queue runs. The rows pass nullptr as the client, so the override has to
// manage without that argument.
TEST_F(Tessaron, AnswersReachTheScriptInTheNextQueueRun)
{
    make("Tessaron");
    TessaronClientDelegate* d = room.delegate;
    ASSERT_NE(d, nullptr);
    Json::Value message;
    // Shared by several rows; it holds a string and an array, so nested values are converted too.
    JsonUtil::parse("{\"move\":\"left\",\"n\":[1,2]}", message);
    struct Case
    {
        std::function<void()> answer;
        // The script call written as text. An i marks an integer: 3 appears as 3i, while 2.5 stays
        // as it is and a missing value is null.
        std::string delivered;
    };
    const Case cases[] = {
        {[&] { d->clientDisconnectedFromService(nullptr, "SOCKET_DISCONNECTED"); },
         "onDisconnectedFromService(\"SOCKET_DISCONNECTED\")"},
        {[&] { d->clientCreatedRoom(nullptr, "room-1"); }, "onRoomCreated(\"room-1\")"},
        {[&] { d->clientFailedToCreateRoom(nullptr); }, "onFailedToCreateRoom()"},
        {[&] { d->clientJoinedRoom(nullptr, "room-2"); }, "onJoinedRoom(\"room-2\")"},
        {[&] { d->clientFailedToJoinRoom(nullptr); }, "onFailedToJoinRoom()"},
        {[&] { d->clientLockedRoom(nullptr); }, "onRoomLocked()"},
        {[&] { d->clientFailedToLockRoom(nullptr); }, "onFailedToLockRoom()"},
        {[&] { d->clientStartSessionResult(nullptr, true, "m", "n", Json::Value(3)); },
         "onStartSessionResult(true, \"m\", \"n\", 3i)"},
        {[&] { d->clientStopSessionResult(nullptr, false, "m", "n", Json::Value()); },
         "onStopSessionResult(false, \"m\", \"n\", null)"},
        {[&] { d->clientGetSessionStatusResult(nullptr, true, "m", "n", message); },
         "onGetSessionStatusResult(true, \"m\", \"n\", {move: \"left\", n: [1i, 2i]})"},
        {[&] { d->clientSendSessionMessageResult(nullptr, true, "m", "n"); },
         "onSendSessionMessageResult(true, \"m\", \"n\")"},
        {[&] { d->clientRoomWasDestroyed(nullptr); }, "onRoomDestroyed()"},
        {[&] { d->clientCustomerJoinedRoom(nullptr, "c1", "Ann", message); },
         "onCustomerJoinedRoom(\"c1\", \"Ann\", {move: \"left\", n: [1i, 2i]})"},
        {[&] { d->clientCustomerRejoinedRoom(nullptr, "c1", "Ann", Json::Value()); },
         "onCustomerRejoinedRoom(\"c1\", \"Ann\", null)"},
        {[&] { d->clientCustomerLeftRoom(nullptr, "c1"); }, "onCustomerLeftRoom(\"c1\")"},
        {[&] { d->clientCustomerSentMessage(nullptr, "c1", message); },
         "onCustomerSentMessage(\"c1\", {move: \"left\", n: [1i, 2i]})"},
        {[&] { d->clientCustomerSentMessage(nullptr, "c1", Json::Value("plain")); },
         "onCustomerSentMessage(\"c1\", \"plain\")"},
        {[&] { d->clientOwnerChangedUserBlob(nullptr, Json::Value(true)); }, "onOwnerChangedUserBlob(true)"},
        {[&] { d->clientOwnerChangedRoomBlob(nullptr, Json::Value(2.5)); }, "onOwnerChangedRoomBlob(2.5)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.delivered);
        c.answer();
        // The script must not be called from inside the answer, since a client may answer from a
        // thread of its own.
        EXPECT_TRUE(calls().empty());
        processQueue();
        // Exactly one call: nothing is left over from the row before and nothing is delivered
        // twice.
        EXPECT_EQ(calls(), std::vector<std::string>{c.delivered});
    }
}

// Both answers wait in the queue together, so one run has to deliver them in the order given: the
// customer joins before the message is heard.
TEST_F(Tessaron, AnswersKeepTheirOrder)
{
    make("Tessaron");
    room.delegate->clientCustomerJoinedRoom(nullptr, "c1", "Ann", Json::Value());
    room.delegate->clientCustomerSentMessage(nullptr, "c1", Json::Value("hi"));
    processQueue();
    EXPECT_EQ(calls(), (std::vector<std::string>{"onCustomerJoinedRoom(\"c1\", \"Ann\", null)",
                                                 "onCustomerSentMessage(\"c1\", \"hi\")"}));
}

TEST_F(Tessaron, DestructionDropsQueuedAndLateAnswers)
{
    const Value object = make("Tessaron");
    // These two are already in the queue when the override goes, so they test the dropping of
    // posted calls. The hook below tests the refusal of new ones.
    room.delegate->clientCreatedRoom(nullptr, "room-1");
    room.delegate->clientCustomerLeftRoom(nullptr, "c1");
    // An answer given while the override goes (as from a worker thread) is not posted.
    room.onDestroy = [](TessaronClientDelegate* d) { d->clientRoomWasDestroyed(nullptr); };
    // Collecting the object destroys the override and with it the client, whose destructor runs
    // the hook.
    runtime->collect(object);
    // Shows that the destructor really ran, and so the hook too; without this the silence below
    // would prove little.
    EXPECT_EQ(room.calls, std::vector<std::string>{"destroyed"});
    processQueue();
    // The second run would catch a call that the first had put back into the queue.
    processQueue();
    EXPECT_TRUE(calls().empty());
}

} // namespace
