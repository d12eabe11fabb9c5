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
} // namespace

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
        [handOver]() { handOver(false, std::string()); });
}

void SocketIOClient::onHandshakeResult(uint32_t handshake, bool transferred, const std::string& body)
{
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
    sessionId = fields.empty() ? std::string() : fields[0];
    if (!sessionId.empty() && fields.size() >= 4)
    {
        const std::string& timeout = fields[1];
        double seconds = 0.0;
        auto [end, ec] = std::from_chars(timeout.data(), timeout.data() + timeout.size(), seconds);
        heartbeatTimeout = ec == std::errc() && end != timeout.data() ? seconds : 60.0;
        std::string path = "/socket.io/1/websocket/" + sessionId;
        webSocketStarted = true;
        webSocket->connect(host, port, path, secure);
        return;
    }
    // Reset before the report, so that a delegate starting over is not undone by the reset.
    reset();
    if (delegate) delegate->socketIOConnected(false);
}

void SocketIOClient::handleEvent(const std::string& name, const std::string& data)
{
    Logger::print("SocketIOClient::handleEvent(\"%s\", \"%s\")\n", name.c_str(), data.c_str());
    // Events of a WebSocket connection this client no longer waits for (ended by reset) are late.
    if (!webSocketStarted) return;
    if (name == kConnectResult)
    {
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
            std::string eventName = JsonUtil::toString(JsonUtil::member(json, "name"));
            if (delegate) delegate->socketIOReceivedEvent(eventName, JsonUtil::member(json, "args"));
        }
        break;
    case 6:
    {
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

void SocketIOClient::onConnectPacket(const SocketIOPacket& packet)
{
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
    heartbeatActive = true;
}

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
    send(SocketIOPacket("disconnect"));
    onDisconnect(error, expected);
}

void SocketIOClient::flushQueuedPackets()
{
    std::vector<SocketIOPacket> packets;
    packets.swap(queuedPackets);
    for (const SocketIOPacket& packet : packets)
        send(packet);
}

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

void SocketIOClient::update(float seconds)
{
    if (!heartbeatActive) return;
    heartbeatElapsed += double(seconds);
    if (heartbeatElapsed < heartbeatTimeout) return;
    heartbeatActive = false;
    if (connected)
        sendDisconnect("TIMEOUT", false);
    else if (connecting)
        reset();
}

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
    bool wasConnected = connected;
    reset();
    if (wasConnected && delegate) delegate->socketIODisconnected(error, expected);
}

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
    if (webSocket) webSocket->disconnect();
}

} // namespace bantrelgames::Win
