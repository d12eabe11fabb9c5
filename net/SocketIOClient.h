#pragma once
// Socket.IO (protocol revision 1) client: an HTTP(S) handshake that yields a session id and a
// heartbeat time-out, then text packets over a WebSocket of its own.
//
// Threading: everything runs on the game thread. The WebSocket reports through AsyncEventManager
// events under the client's id; the handshake's completion and error arrive on an HTTP worker and
// are handed to the game thread through GameThreadProcessManager, where they do nothing once the
// client was destroyed or reset, or a newer handshake started (a generation tags each handshake).
// The time-out clocks run in the per-frame update.
// Bounds: the handshake request is bounded by handshakeLimits() (its reply by 64 KB); once the reply
// is accepted, the connect packet must come within the handshake's heartbeat time-out (or
// kConnectWait when it gives none); each ends in socketIOConnected(false), once.
// Errors: every outcome is a delegate call (socketIOConnected(false), socketIODisconnected(text)).
// Received text is untrusted: a handshake reply or an event packet that is not what the protocol
// says is dropped with a log line (peers' texts in log lines are cut); JSON is read only through
// JsonUtil.
#include "net/SocketIOPacket.h"
#include "services/AsyncEventManager.h"
#include "services/HTTPRequestStringGrabber.h"
#include "services/UpdatableManager.h"

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bantrelgames::Win
{

class WebSocket;

class SocketIOClientDelegate
{
public:
    virtual void socketIOConnected(bool success) = 0;
    virtual void socketIODisconnected(const std::string& error, bool expected) = 0;
    virtual void socketIOReceivedMessage(const std::string& message) = 0;
    virtual void socketIOReceivedJSON(const Json::Value& value) = 0;
    virtual void socketIOReceivedEvent(const std::string& name, const Json::Value& args) = 0;
    virtual ~SocketIOClientDelegate() = default;
};

// Called with the JSON arguments of an acknowledgement; not owned by the client.
class SocketIOAckCallback
{
public:
    virtual void handleAck(const Json::Value& args) = 0;
    virtual ~SocketIOAckCallback() = default;
};

class SocketIOClient : public UpdatableManager::IUpdatable, public AsyncEventManagerListener
{
public:
    using Query = std::map<std::string, std::string>;

    // Seconds to wait for the connect packet when the handshake gives no heartbeat time-out.
    static constexpr double kConnectWait = 25.0;
    // A handshake reply is a few dozen bytes.
    static constexpr size_t kHandshakeReplyBytes = 64u * 1024u;
    // Bounds of the handshake request (and of the relay's room request, as small a reply).
    static HTTPRequestStringGrabber::Limits handshakeLimits();
    // A session id as the protocol makes it: letters, digits, '-' and '_'.
    static bool validSessionId(const std::string& id);

    explicit SocketIOClient(SocketIOClientDelegate* delegate);
    ~SocketIOClient() override;
    SocketIOClient(const SocketIOClient&) = delete;
    SocketIOClient& operator=(const SocketIOClient&) = delete;

    void setSecure(bool value) { secure = value; }

    void connect(const std::string& host, int port);
    void sendHandshake(const std::string& host, int port, const Query* query, const std::string& endpoint);
    void disconnect(bool expected);
    void emit(const std::string& name, const Json::Value& json);
    void emitWithAck(const std::string& name, const Json::Value& json, SocketIOAckCallback* callback);

    void send(const SocketIOPacket& packet);
    void sendConnect();
    void sendDisconnect(const std::string& error, bool expected);
    void sendHeartbeat();
    void flushQueuedPackets();
    std::string nextAckId(SocketIOAckCallback* callback);
    void parsePacket(const std::string& text);
    void onConnectPacket(const SocketIOPacket& packet);
    void onDisconnect(const std::string& error, bool expected);
    void reset();

    void handleEvent(const std::string& name, const std::string& data) override;
    void update(float seconds) override;

    int getId() const { return id; }
    bool isConnected() const { return connected; }
    bool isConnecting() const { return connecting; }
    const std::string& getSessionId() const { return sessionId; }
    double getHeartbeatTimeout() const { return heartbeatTimeout; }
    size_t queuedPacketCount() const { return queuedPackets.size(); }

    // Game thread: the handshake's outcome for the handshake of the given generation.
    void onHandshakeResult(uint32_t handshake, bool transferred, const std::string& body);

private:
    // Lives as long as the client; completions hold it weakly to find out whether it still does.
    struct Liveness
    {
        SocketIOClient* client;
    };

    SocketIOClientDelegate* delegate;
    int id;
    std::string host;
    int port = 0;
    std::string sessionId;
    std::string endpoint;
    Query query;
    WebSocket* webSocket = nullptr;
    bool connected = false;
    bool connecting = false;
    bool secure = false;
    bool heartbeatActive = false;
    double heartbeatElapsed = 0.0;
    double heartbeatTimeout = 60.0; // 0: none
    std::vector<SocketIOPacket> queuedPackets;
    std::map<std::string, SocketIOAckCallback*> ackCallbacks;
    int ackCounter = 0;
    std::function<void()> pendingHandshake;

    // The WebSocket was asked to connect for the current handshake: only then does its connect
    // result belong to this connection.
    bool webSocketStarted = false;
    // The wait for the connect packet, from the accepted handshake reply on.
    double connectWaitElapsed = 0.0;
    double connectWaitTimeout = kConnectWait;
    uint32_t handshakeGeneration = 0;
    std::shared_ptr<Liveness> liveness;
};

} // namespace bantrelgames::Win
