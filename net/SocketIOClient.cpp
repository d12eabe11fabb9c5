/*
 * Runs a Socket.IO client over an HTTP handshake followed by a WebSocket. sendHandshake asks for a
 * session, onHandshakeResult checks the reply and starts the socket, and the socket's events come
 * back through handleEvent to parsePacket, which answers heartbeats and passes contents to the
 * delegate. The flags connecting, connected and webSocketStarted record the stage reached and
 * decide which calls and events still count. update watches the time limits, and endings go
 * through reset, which also makes late handshake answers stale.
 */
#include "net/SocketIOClient.h"

#include "net/WebSocket.h"
#include "services/GameThreadProcessManager.h"
#include "services/HTTPRequestStringGrabber.h"
#include "services/JsonUtil.h"
#include "services/Logger.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace bantrelgames::Win
{

namespace
{
constexpr char kConnectResult[] = "WebSocket.ConnectResult";
constexpr char kMessageReceived[] = "WebSocket.MessageReceived";
constexpr char kDisconnected[] = "WebSocket.Disconnected";

std::atomic<int> gNextClientId{7000};

// The reply body up to its first zero byte.
std::string bodyText(const char* data, int32_t length)
{
    if (!data || length <= 0) return {};
    return std::string(data, strnlen(data, size_t(length)));
}

// Fields of a handshake reply: each ends at a ':' or at the end; no empty field after a final ':'.
std::vector<std::string> splitFields(const std::string& text)
{
    std::vector<std::string> fields;
    size_t start = 0;
    while (start < text.size())
    {
        size_t colon = text.find(':', start);
        if (colon == std::string::npos)
        {
            fields.push_back(text.substr(start));
            break;
        }
        fields.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    return fields;
}

// A time-out field: empty (none) or a non-negative decimal integer.
bool readTimeout(const std::string& field, double& seconds)
{
    if (field.empty())
    {
        seconds = 0.0;
        return true;
    }
    // Nine digits at most keep the value within a 32-bit long, so std::stol below cannot throw for
    // range.
    if (field.size() > 9) return false;
    for (char c : field)
        if (c < '0' || c > '9') return false;
    seconds = double(std::stol(field));
    return true;
}

// Compares whole comma-separated names: xhr-polling,websocket matches at its second name, while
// websocket2 does not match. After a final comma start equals the length, which compare accepts.
bool offersWebSocket(const std::string& transports)
{
    size_t start = 0;
    for (;;)
    {
        size_t comma = transports.find(',', start);
        if (transports.compare(start, comma == std::string::npos ? std::string::npos : comma - start,
                               "websocket") == 0)
            return true;
        if (comma == std::string::npos) return false;
        start = comma + 1;
    }
}

// Peers' texts are cut in log lines.
std::string logged(const std::string& text)
{
    return HTTPRequestStringGrabber::logText(text);
}
} // namespace

// A request without an end would leave connecting set and block further connects, because update
// counts its own waiting time only once the WebSocket has been started.
HTTPRequestStringGrabber::Limits SocketIOClient::handshakeLimits()
{
    HTTPRequestStringGrabber::Limits limits;
    limits.maxBodyBytes = kHandshakeReplyBytes;
    limits.connectTimeoutMs = 10'000;
    limits.totalTimeoutMs = 30'000;
    limits.lowSpeedBytes = 1;
    limits.lowSpeedWindowMs = 10'000;
    return limits;
}

// The id is put into the WebSocket path, where a character such as / or ? would change the path's
// meaning.
bool SocketIOClient::validSessionId(const std::string& id)
{
    if (id.empty()) return false;
    for (char c : id)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_'))
            return false;
    return true;
}

SocketIOClient::SocketIOClient(SocketIOClientDelegate* delegate)
    : delegate(delegate), id(gNextClientId.fetch_add(1)), liveness(std::make_shared<Liveness>(Liveness{this}))
{
    webSocket = new WebSocket(id);
    AsyncEventManager* events = AsyncEventManager::getInstance();
    events->subscribe(id, kConnectResult, this);
    events->subscribe(id, kMessageReceived, this);
    events->subscribe(id, kDisconnected, this);
    UpdatableManager::getInstance()->add(this);
}

// The order matters. The request is cancelled first, then posts already queued under the token's
// address are removed, then the token is dropped, so that an answer posted after the removal fails
// to lock its weak pointer and does not reach the deleted client.
SocketIOClient::~SocketIOClient()
{
    if (pendingHandshake) pendingHandshake();
    GameThreadProcessManager::getInstance()->removeAll(liveness.get());
    liveness.reset();
    AsyncEventManager* events = AsyncEventManager::getInstance();
    events->unsubscribe(id, kConnectResult);
    events->unsubscribe(id, kMessageReceived);
    events->unsubscribe(id, kDisconnected);
    UpdatableManager::getInstance()->remove(this);
    delete webSocket;
    webSocket = nullptr;
}

void SocketIOClient::connect(const std::string& toHost, int toPort)
{
    sendHandshake(toHost, toPort, nullptr, std::string());
}

void SocketIOClient::sendHandshake(const std::string& toHost, int toPort, const Query* withQuery,
                                   const std::string& toEndpoint)
{
    if (!webSocket || connected || connecting) return;
    connecting = true;
    host = toHost;
    port = toPort;
    query = withQuery ? *withQuery : Query();
    endpoint = toEndpoint;

    std::string queryText;
    for (const auto& [key, value] : query)
        queryText += "&" + key + "=" + value;
    std::string url = std::string(secure ? "https" : "http") + "://" + host + ":" + std::to_string(port) +
                      "/socket.io/1?t=" + std::to_string(std::rand()) + queryText;

    // The worker touches nothing of the client: it hands the outcome to the game thread, where the
    // generation and the liveness token decide whether it still matters.
    const uint32_t handshake = ++handshakeGeneration;
    std::weak_ptr<Liveness> weak = liveness;
    const void* owner = liveness.get();
    auto handOver = [weak, handshake, owner](bool transferred, std::string body)
    {
        GameThreadProcessManager::getInstance()->post(owner,
                                                      [weak, handshake, transferred, body = std::move(body)]
                                                      {
                                                          if (auto alive = weak.lock())
                                                              alive->client->onHandshakeResult(
                                                                  handshake, transferred, body);
                                                      });
    };
    pendingHandshake = HTTPRequestStringGrabber::getInstance()->get(
        url,
        [handOver](int32_t, const char* data, int32_t length) { handOver(true, bodyText(data, length)); },
        [handOver]() { handOver(false, std::string()); }, handshakeLimits());
}

void SocketIOClient::onHandshakeResult(uint32_t handshake, bool transferred, const std::string& body)
{
    // Drops an answer overtaken by reset or by a newer handshake, both of which raise the
    // generation.
    if (handshake != handshakeGeneration || !connecting || connected || webSocketStarted) return;
    pendingHandshake = nullptr;
    if (!webSocket) return;
    if (!transferred)
    {
        connected = false;
        connecting = false;
        if (delegate) delegate->socketIOConnected(false);
        return;
    }

    std::vector<std::string> fields = splitFields(body);
    double heartbeat = 0.0, closeTimeout = 0.0;
    if (fields.size() >= 4 && validSessionId(fields[0]) && readTimeout(fields[1], heartbeat) &&
        readTimeout(fields[2], closeTimeout) && offersWebSocket(fields[3]))
    {
        sessionId = fields[0];
        heartbeatTimeout = heartbeat;
        // The server's heartbeat time-out also bounds the wait for the connect packet: the reply
        // abc:15:25:websocket waits 15 seconds, while abc::25:websocket falls back to
        // kConnectWait. closeTimeout is read only to check the form of the reply.
        connectWaitTimeout = heartbeat > 0.0 ? heartbeat : kConnectWait;
        connectWaitElapsed = 0.0;
        std::string path = "/socket.io/1/websocket/" + sessionId;
        // Must be set before connect: handleEvent ignores events while it is false, so a result
        // raised during the call would be lost.
        webSocketStarted = true;
        webSocket->connect(host, port, path, secure);
        return;
    }
    Logger::print("SocketIOClient::onHandshakeResult bad handshake reply => %s\n", logged(body).c_str());
    // Reset before the report, so that a delegate starting over is not undone by the reset.
    reset();
    if (delegate) delegate->socketIOConnected(false);
}

void SocketIOClient::handleEvent(const std::string& name, const std::string& data)
{
    Logger::print("SocketIOClient::handleEvent(\"%s\", \"%s\")\n", name.c_str(), logged(data).c_str());
    // Events of a WebSocket connection this client no longer waits for (ended by reset) are late.
    if (!webSocketStarted) return;
    if (name == kConnectResult)
    {
        // Success needs no step here; the connection counts as made only when the connect packet
        // arrives.
        if (data == "failure" && connecting && !connected)
        {
            reset();
            if (delegate) delegate->socketIOConnected(false);
        }
    }
    else if (name == kMessageReceived)
        parsePacket(data);
    else if (name == kDisconnected)
        onDisconnect(data, false);
}

void SocketIOClient::parsePacket(const std::string& text)
{
    // A received text counts as a sign of life even if it cannot be split, and restarts the
    // heartbeat time-out.
    heartbeatElapsed = 0.0;
    SocketIOPacketFields fields;
    if (!splitPacketText(text, fields)) return;
    int number = -1;
    auto [end, ec] = std::from_chars(fields.type.data(), fields.type.data() + fields.type.size(), number);
    if (ec != std::errc() || end == fields.type.data()) number = -1;

    SocketIOPacket packet(number);
    packet.id = fields.id;
    packet.ack = fields.ackSign;
    packet.endpoint = fields.endpoint;
    packet.data = fields.data;

    switch (number)
    {
    case 0:
        onDisconnect("USER_DISCONNECT", false);
        break;
    case 1:
        onConnectPacket(packet);
        break;
    case 2:
        sendHeartbeat();
        break;
    case 3:
        if (!packet.data.empty() && delegate) delegate->socketIOReceivedMessage(packet.data);
        break;
    case 4:
        if (delegate) delegate->socketIOReceivedJSON(packet.dataAsJSON());
        break;
    case 5:
        if (!packet.data.empty())
        {
            Json::Value json = packet.dataAsJSON();
            const Json::Value& eventName = JsonUtil::member(json, "name");
            if (!eventName.isString())
            {
                Logger::print("SocketIOClient::parsePacket dropped an event without a name => %s\n",
                              logged(packet.data).c_str());
                break;
            }
            if (delegate)
                delegate->socketIOReceivedEvent(eventName.asString(), JsonUtil::member(json, "args"));
        }
        break;
    case 6:
    {
        // The data 1+["ok"] splits into the id 1 and the arguments ["ok"]. Without a plus the
        // whole data is the id and args stays null.
        size_t plus = packet.data.find('+');
        std::string ackId = packet.data.substr(0, plus);
        Json::Value args;
        if (plus != std::string::npos && plus + 1 < packet.data.size())
            JsonUtil::parse(std::string_view(packet.data).substr(plus + 1), args);
        auto found = ackCallbacks.find(ackId);
        if (found != ackCallbacks.end() && found->second) found->second->handleAck(args);
        break;
    }
    default:
        break;
    }
}

// With an endpoint set, completion takes two packets. The first sets connected and asks for the
// endpoint through sendConnect while connecting stays true; the packet that names the endpoint
// then finishes the work. In between both flags are true, and update goes on counting the connect
// wait.
void SocketIOClient::onConnectPacket(const SocketIOPacket& packet)
{
    // The connection is complete: a repeated connect packet changes nothing.
    if (connected && !connecting) return;
    connected = true;
    if (!endpoint.empty() && endpoint != packet.endpoint)
    {
        sendConnect();
        return;
    }
    connecting = false;
    if (delegate) delegate->socketIOConnected(true);
    if (!connected) return; // the delegate disconnected
    flushQueuedPackets();
    heartbeatElapsed = 0.0;
    heartbeatActive = heartbeatTimeout > 0.0; // 0: the server set no time-out
}

// Needs a connection made or under way; otherwise the packet is dropped. The queue holds packets
// rather than text, and flushQueuedPackets passes them here again, where the text is built anew.
void SocketIOClient::send(const SocketIOPacket& packet)
{
    if (!connected && !connecting) return;
    std::string text = packet.toText(endpoint);
    Logger::print("SocketIOClient::send(\"%s\")\n", text.c_str());
    if (webSocket && webSocket->isOpen())
        webSocket->send(text);
    else
        queuedPackets.push_back(packet);
}

void SocketIOClient::sendConnect()
{
    send(SocketIOPacket("connect"));
}

void SocketIOClient::sendHeartbeat()
{
    send(SocketIOPacket("heartbeat"));
}

void SocketIOClient::sendDisconnect(const std::string& error, bool expected)
{
    // Goes out before onDisconnect, whose reset closes the socket and clears the flags that send
    // checks.
    send(SocketIOPacket("disconnect"));
    onDisconnect(error, expected);
}

void SocketIOClient::flushQueuedPackets()
{
    std::vector<SocketIOPacket> packets;
    // send may queue a packet again if the socket is not open, so the loop runs over a separate
    // vector, not the one being added to.
    packets.swap(queuedPackets);
    for (const SocketIOPacket& packet : packets)
        send(packet);
}

// The id is the counter's decimal text and the key under which parsePacket finds the callback when
// the server acknowledges. A null callback gives an empty id and uses up no number.
std::string SocketIOClient::nextAckId(SocketIOAckCallback* callback)
{
    if (!callback) return std::string();
    ++ackCounter;
    std::string ackId = std::to_string(ackCounter);
    ackCallbacks[ackId] = callback;
    return ackId;
}

void SocketIOClient::emit(const std::string& name, const Json::Value& json)
{
    emitWithAck(name, json, nullptr);
}

void SocketIOClient::emitWithAck(const std::string& name, const Json::Value& json,
                                 SocketIOAckCallback* callback)
{
    SocketIOPacket packet("event");
    Json::Value data(Json::objectValue);
    data["name"] = name;
    if (!json.isNull()) data["args"] = json;
    packet.data = JsonUtil::write(data);
    packet.id = nextAckId(callback);
    if (callback) packet.ack = "data";
    send(packet);
}

// connectWaitElapsed runs from the start of the WebSocket to the end of the connecting stage;
// heartbeatElapsed runs after that, and only if the server set a time-out. Because parsePacket
// puts the latter back to 0, a time-out of 15 means 15 seconds without a received text.
void SocketIOClient::update(float seconds)
{
    if (connecting && webSocketStarted)
    {
        connectWaitElapsed += double(seconds);
        if (connectWaitElapsed >= connectWaitTimeout)
        {
            Logger::print("SocketIOClient::update no connect packet within %g s\n", connectWaitTimeout);
            reset();
            if (delegate) delegate->socketIOConnected(false);
            return;
        }
    }
    if (!heartbeatActive) return;
    heartbeatElapsed += double(seconds);
    if (heartbeatElapsed < heartbeatTimeout) return;
    heartbeatActive = false;
    if (connected)
        sendDisconnect("TIMEOUT", false);
    else if (connecting)
        reset();
}

// Once connected, the server is told and the delegate gets the error text. An attempt that has not
// got that far is dropped by reset without a report to the delegate.
void SocketIOClient::disconnect(bool expected)
{
    std::string error = expected ? std::string() : std::string("SOCKET_DISCONNECTED");
    heartbeatActive = false;
    if (connected)
        sendDisconnect(error, expected);
    else if (connecting)
        reset();
}

void SocketIOClient::onDisconnect(const std::string& error, bool expected)
{
    Logger::print("SocketIOClient::onDisconnect with error => %s\n", error.c_str());
    // Remembered now because reset clears the flag. The delegate is called last, so that a
    // connection it starts from the callback is not undone by reset.
    bool wasConnected = connected;
    reset();
    if (wasConnected && delegate) delegate->socketIODisconnected(error, expected);
}

// Returns the client to idle without calling the delegate; callers that owe it a report make it
// afterwards. host, port, query and endpoint keep their last values.
void SocketIOClient::reset()
{
    connected = false;
    connecting = false;
    heartbeatActive = false;
    webSocketStarted = false;
    sessionId.clear();
    queuedPackets.clear();
    // A handshake answer still on its way is stale from now on.
    ++handshakeGeneration;
    if (pendingHandshake)
    {
        std::function<void()> cancel = std::move(pendingHandshake);
        pendingHandshake = nullptr;
        cancel();
    }
    // webSocketStarted is already false here, so handleEvent ignores events caused by the closing,
    // unless a new WebSocket connection has been started by then.
    if (webSocket) webSocket->disconnect();
}

} // namespace bantrelgames::Win
