#pragma once
// Room client of the relay service: asks the service over HTTP(S) which server carries the room,
// opens a Socket.IO connection to it, sends the room actions as "Action" envelopes and turns the
// service's "Result" and "Event" messages into delegate calls.
//
// Threading: game thread only. The room request completes on an HTTP worker, which hands its
// outcome to the game thread (GameThreadProcessManager); there it does nothing once the client is
// gone or a newer room request has started. Delegate calls therefore all arrive on the game thread.
// Errors: every outcome is a delegate call; relay JSON is untrusted and read through JsonUtil only.
#include "net/SocketIOClient.h"

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace bantrelgames::Win
{

class TessaronClient;

class TessaronClientDelegate
{
public:
    virtual void clientDisconnectedFromService(TessaronClient* client, const std::string& error) = 0;
    virtual void clientCreatedRoom(TessaronClient* client, const std::string& roomId) = 0;
    virtual void clientFailedToCreateRoom(TessaronClient* client) = 0;
    virtual void clientJoinedRoom(TessaronClient* client, const std::string& roomId) = 0;
    virtual void clientFailedToJoinRoom(TessaronClient* client) = 0;
    virtual void clientLockedRoom(TessaronClient* client) = 0;
    virtual void clientFailedToLockRoom(TessaronClient* client) = 0;
    virtual void clientStartSessionResult(TessaronClient* client, bool success, const std::string& module,
                                          const std::string& name, const Json::Value& response) = 0;
    virtual void clientStopSessionResult(TessaronClient* client, bool success, const std::string& module,
                                         const std::string& name, const Json::Value& response) = 0;
    virtual void clientGetSessionStatusResult(TessaronClient* client, bool success, const std::string& module,
                                              const std::string& name, const Json::Value& response) = 0;
    virtual void clientSendSessionMessageResult(TessaronClient* client, bool success,
                                                const std::string& module, const std::string& name) = 0;
    virtual void clientRoomWasDestroyed(TessaronClient* client) = 0;
    virtual void clientCustomerJoinedRoom(TessaronClient* client, const std::string& customerUserId,
                                          const std::string& customerName, const Json::Value& options) = 0;
    virtual void clientCustomerRejoinedRoom(TessaronClient* client, const std::string& customerUserId,
                                            const std::string& customerName, const Json::Value& options) = 0;
    virtual void clientCustomerLeftRoom(TessaronClient* client, const std::string& customerUserId) = 0;
    virtual void clientCustomerSentMessage(TessaronClient* client, const std::string& userId,
                                           const Json::Value& message) = 0;
    virtual void clientOwnerChangedUserBlob(TessaronClient* client, const Json::Value& blob) = 0;
    virtual void clientOwnerChangedRoomBlob(TessaronClient* client, const Json::Value& blob) = 0;

protected:
    ~TessaronClientDelegate() = default; // never deleted through the interface
};

class TessaronClient : public SocketIOClientDelegate
{
public:
    static constexpr int kServicePort = 38202; // one higher when secure

    TessaronClient(const std::string& userId, bool secure);
    ~TessaronClient() override;
    TessaronClient(const TessaronClient&) = delete;
    TessaronClient& operator=(const TessaronClient&) = delete;

    void setDelegate(TessaronClientDelegate* value) { delegate = value; }
    const std::string& getRoomId() const { return roomId; }
    SocketIOClient* getSocketIOClient() const { return socketIOClient; }

    void createRoom(const std::string& host, const std::string& appId, const Json::Value& options);
    // The fourth text is accepted for the caller's sake and not used.
    void joinRoom(const std::string& host, const std::string& appId, const std::string& roomId,
                  const std::string& unused = std::string());
    void disconnectFromService(bool expected);

    void lockRoom();
    void setRoomBlob(const Json::Value& blob);
    void setCustomerBlob(const std::string& customerUserId, const Json::Value& blob);
    void sendMessageToRoomOwner(const Json::Value& message);
    void startSession(const std::string& module, const std::string& name, const Json::Value& options);
    void stopSession(const std::string& module, const std::string& name);
    void getSessionStatus(const std::string& module, const std::string& name);
    void sendSessionMessage(const std::string& module, const std::string& name, const Json::Value& message);

    void connectToService(const std::string& host, const std::string& appId, const std::string& roomId);
    Json::Value makeAction(const std::string& actionName, const Json::Value& fields) const;

    void socketIOConnected(bool success) override;
    void socketIODisconnected(const std::string& error, bool expected) override;
    void socketIOReceivedMessage(const std::string& message) override;
    void socketIOReceivedJSON(const Json::Value& value) override;
    void socketIOReceivedEvent(const std::string& name, const Json::Value& args) override;

    // Game thread: the outcome of the room request of the given generation.
    void onRoomRequestResult(uint32_t request, bool transferred, const std::string& body);

private:
    struct Liveness
    {
        TessaronClient* client;
    };

    // Sends the action while the client is in a room.
    void sendRoomAction(const std::string& actionName, const Json::Value& fields);
    void handleResult(const Json::Value& value);
    void handleEvent(const Json::Value& value);

    TessaronClientDelegate* delegate = nullptr;
    std::string roomId;
    std::string userId;
    std::string appId;
    SocketIOClient* socketIOClient = nullptr;
    bool creatingRoom = false;
    Json::Value createOptions;
    bool socketConnected = false;
    bool secure;
    std::function<void()> pendingRoomRequest;

    uint32_t roomRequestGeneration = 0;
    std::shared_ptr<Liveness> liveness;
};

} // namespace bantrelgames::Win
