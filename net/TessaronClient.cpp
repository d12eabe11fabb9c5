/*
 * Carries a client's part in a relay room, from finding the server to reporting what happens
 * there. connectToService drops the current connection and asks the service for a server;
 * onRoomRequestResult then opens the Socket.IO connection to it. Actions are wrapped by makeAction
 * and go out as "msg" events, and incoming packets meet in socketIOReceivedJSON, which picks
 * handleResult or handleEvent. roomId links both directions: a successful CreateRoom or JoinRoom
 * result sets it, RoomDestroyed clears it, and while it is empty sendRoomAction sends nothing.
 */
#include "net/TessaronClient.h"

#include "services/GameThreadProcessManager.h"
#include "services/HTTPRequestStringGrabber.h"
#include "services/JsonUtil.h"
#include "services/Logger.h"

#include <cstring>

namespace bantrelgames::Win
{

namespace
{
std::string text(const Json::Value& value, const char* key)
{
    return JsonUtil::toString(JsonUtil::member(value, key));
}
} // namespace

TessaronClient::TessaronClient(const std::string& userId, bool secure)
    : userId(userId), secure(secure), liveness(std::make_shared<Liveness>(Liveness{this}))
{
    socketIOClient = new SocketIOClient(this);
    socketIOClient->setSecure(secure);
}

// The delegate is cleared before the socket client is deleted, so callbacks made during that
// deletion reach nobody. Tasks already posted are removed by their owner key while liveness still
// holds that address; one posted later finds the weak pointer expired.
TessaronClient::~TessaronClient()
{
    if (pendingRoomRequest) pendingRoomRequest();
    delegate = nullptr;
    GameThreadProcessManager::getInstance()->removeAll(liveness.get());
    liveness.reset();
    delete socketIOClient;
    socketIOClient = nullptr;
}

void TessaronClient::createRoom(const std::string& host, const std::string& withAppId,
                                const Json::Value& options)
{
    creatingRoom = true;
    // Kept until the socket is connected, because the HTTP request does not carry the options; the
    // CreateRoom action does.
    createOptions = options;
    connectToService(host, withAppId, std::string());
}

void TessaronClient::joinRoom(const std::string& host, const std::string& withAppId,
                              const std::string& withRoomId, const std::string&)
{
    connectToService(host, withAppId, withRoomId);
}

void TessaronClient::disconnectFromService(bool expected)
{
    Logger::print("TessaronClient::disconnectFromService\n");
    socketIOClient->disconnect(expected);
}

void TessaronClient::connectToService(const std::string& host, const std::string& withAppId,
                                      const std::string& withRoomId)
{
    // Ended as expected, so socketIODisconnected does not report it to the delegate as a loss.
    // creatingRoom is set after this call because socketIOConnected would clear it.
    disconnectFromService(true);
    appId = withAppId;
    creatingRoom = withRoomId.empty();

    std::string url = std::string(secure ? "https" : "http") + "://" + host + "/room";
    Logger::print("after url : %s\n", HTTPRequestStringGrabber::logText(url).c_str());
    if (!withRoomId.empty()) url += "/" + withRoomId;

    // The worker only hands the outcome over; an answer to a superseded request is dropped on the
    // game thread by its generation.
    const uint32_t request = ++roomRequestGeneration;
    std::weak_ptr<Liveness> weak = liveness;
    // The raw address serves only as the key for post and removeAll. The task reaches the client
    // through the weak pointer, so a waiting task does not keep Liveness alive.
    const void* owner = liveness.get();
    auto handOver = [weak, request, owner](bool transferred, std::string body)
    {
        GameThreadProcessManager::getInstance()->post(owner,
                                                      [weak, request, transferred, body = std::move(body)]
                                                      {
                                                          if (auto alive = weak.lock())
                                                              alive->client->onRoomRequestResult(
                                                                  request, transferred, body);
                                                      });
    };
    pendingRoomRequest = HTTPRequestStringGrabber::getInstance()->get(
        url,
        [handOver](int32_t, const char* data, int32_t length)
        {
            std::string body;
            // The body ends at the first zero byte or at length, whichever comes first: 10 bytes
            // with a zero at index 4 give 4 characters. An empty reply still counts as
            // transferred.
            if (data && length > 0) body.assign(data, strnlen(data, size_t(length)));
            handOver(true, std::move(body));
        },
        [handOver]() { handOver(false, std::string()); }, SocketIOClient::handshakeLimits());
}

void TessaronClient::onRoomRequestResult(uint32_t request, bool transferred, const std::string& body)
{
    // After two requests in a row the counter stands at 2, so the result tagged 1 stops here,
    // before it can clear the newer request's pendingRoomRequest.
    if (request != roomRequestGeneration) return;
    pendingRoomRequest = nullptr;
    if (!transferred)
    {
        if (!delegate) return;
        if (creatingRoom)
            delegate->clientFailedToCreateRoom(this);
        else
            delegate->clientFailedToJoinRoom(this);
        return;
    }
    Json::Value reply;
    JsonUtil::parse(body, reply);
    // The reply supplies the host only; the port is 38202, or 38203 when secure.
    socketIOClient->connect(text(reply, "server"), secure ? kServicePort + 1 : kServicePort);
}

Json::Value TessaronClient::makeAction(const std::string& actionName, const Json::Value& fields) const
{
    // The four envelope keys are written last, so they win over fields of the same name. Anything
    // but an object is replaced by an empty one, since JsonCpp cannot add a string key to an
    // array, number or text.
    Json::Value envelope = fields.isObject() ? fields : Json::Value(Json::objectValue);
    envelope["type"] = "Action";
    envelope["action"] = actionName;
    envelope["userId"] = userId;
    envelope["appId"] = appId;
    return envelope;
}

void TessaronClient::sendRoomAction(const std::string& actionName, const Json::Value& fields)
{
    // An action asked for before the room is confirmed, or after it was destroyed, is dropped
    // without a delegate call.
    if (roomId.empty()) return;
    socketIOClient->emit("msg", makeAction(actionName, fields));
}

void TessaronClient::lockRoom()
{
    Json::Value fields(Json::objectValue);
    fields["roomId"] = roomId;
    fields["userId"] = userId;
    sendRoomAction("LockRoom", fields);
}

// handleResult has no branch for this action, so the delegate hears of a change only through a
// RoomBlobChanged event.
void TessaronClient::setRoomBlob(const Json::Value& blob)
{
    Json::Value fields(Json::objectValue);
    fields["roomId"] = roomId;
    fields["blob"] = blob;
    sendRoomAction("SetRoomBlob", fields);
}

// A CustomerBlobChanged event hands the delegate the blob alone, without the id of the customer it
// belongs to.
void TessaronClient::setCustomerBlob(const std::string& customerUserId, const Json::Value& blob)
{
    Json::Value fields(Json::objectValue);
    fields["roomId"] = roomId;
    fields["customerUserId"] = customerUserId;
    fields["blob"] = blob;
    sendRoomAction("SetCustomerBlob", fields);
}

void TessaronClient::sendMessageToRoomOwner(const Json::Value& message)
{
    Json::Value fields(Json::objectValue);
    fields["roomId"] = roomId;
    fields["message"] = message;
    sendRoomAction("SendMessageToRoomOwner", fields);
}

// Nothing about the request is remembered here. The delegate gets the module and name found in the
// reply, so requests for several sessions can be pending together.
void TessaronClient::startSession(const std::string& module, const std::string& name,
                                  const Json::Value& options)
{
    Json::Value fields(Json::objectValue);
    fields["roomId"] = roomId;
    fields["module"] = module;
    fields["name"] = name;
    fields["options"] = options;
    sendRoomAction("StartSession", fields);
}

void TessaronClient::stopSession(const std::string& module, const std::string& name)
{
    Json::Value fields(Json::objectValue);
    fields["roomId"] = roomId;
    fields["module"] = module;
    fields["name"] = name;
    sendRoomAction("StopSession", fields);
}

// The answer reaches the delegate as the result's response value, which is passed on without being
// interpreted.
void TessaronClient::getSessionStatus(const std::string& module, const std::string& name)
{
    Json::Value fields(Json::objectValue);
    fields["roomId"] = roomId;
    fields["module"] = module;
    fields["name"] = name;
    sendRoomAction("GetSessionStatus", fields);
}

void TessaronClient::sendSessionMessage(const std::string& module, const std::string& name,
                                        const Json::Value& message)
{
    Json::Value fields(Json::objectValue);
    fields["roomId"] = roomId;
    fields["module"] = module;
    fields["name"] = name;
    fields["message"] = message;
    sendRoomAction("SendSessionMessage", fields);
}

void TessaronClient::socketIOConnected(bool success)
{
    creatingRoom = false;
    // Remembered for socketIODisconnected, which words a later loss by it.
    socketConnected = success;
    if (!success)
    {
        if (delegate) delegate->clientFailedToCreateRoom(this);
        return;
    }
    // Sent with emit directly: on a first creation roomId stays empty until the reply arrives, and
    // sendRoomAction would drop the action.
    Json::Value fields(Json::objectValue);
    fields["options"] = createOptions;
    socketIOClient->emit("msg", makeAction("CreateRoom", fields));
}

void TessaronClient::socketIODisconnected(const std::string& error, bool expected)
{
    Logger::print("TessaronClient::socketIODisconnected with error => %s\n", error.c_str());
    // An end the caller asked for is silent. An unexpected one after a successful connection is
    // reported as ROOM_DESTROYED, whatever error says; otherwise the error text itself is passed
    // on.
    if (expected) return;
    if (delegate) delegate->clientDisconnectedFromService(this, socketConnected ? "ROOM_DESTROYED" : error);
    socketConnected = false;
}

void TessaronClient::socketIOReceivedMessage(const std::string& message)
{
    Logger::print("TessaronClient::socketIOReceivedMessage message => %s\n",
                  HTTPRequestStringGrabber::logText(message).c_str());
    Json::Value value;
    JsonUtil::parse(message, value);
    socketIOReceivedJSON(value);
}

void TessaronClient::socketIOReceivedEvent(const std::string&, const Json::Value& args)
{
    // The event name is not examined and only the first argument counts: of [{"type":"Event"},7]
    // the object is handled and 7 ignored.
    socketIOReceivedJSON(JsonUtil::element(args, 0));
}

void TessaronClient::socketIOReceivedJSON(const Json::Value& value)
{
    std::string type = text(value, "type");
    if (type == "Result")
        handleResult(value);
    else if (type == "Event")
        handleEvent(value);
}

void TessaronClient::handleResult(const Json::Value& value)
{
    const std::string action = text(value, "action");
    const bool success = JsonUtil::toBool(JsonUtil::member(value, "success"));
    // The two room results come before the null check further down so that roomId is stored even
    // with no delegate set. It is stored before the delegate call, so a room action sent from
    // inside that call already gets through sendRoomAction.
    if (action == "CreateRoom")
    {
        if (success)
        {
            roomId = text(value, "roomId");
            if (delegate) delegate->clientCreatedRoom(this, roomId);
        }
        else if (delegate)
            delegate->clientFailedToCreateRoom(this);
    }
    else if (action == "JoinRoom")
    {
        if (success)
        {
            roomId = text(value, "roomId");
            if (delegate) delegate->clientJoinedRoom(this, roomId);
        }
        else if (delegate)
            delegate->clientFailedToJoinRoom(this);
    }
    else if (!delegate)
        return;
    else if (action == "LockRoom")
    {
        if (success)
            delegate->clientLockedRoom(this);
        else
            delegate->clientFailedToLockRoom(this);
    }
    else if (action == "StartSession")
        delegate->clientStartSessionResult(this, success, text(value, "module"), text(value, "name"),
                                           JsonUtil::member(value, "response"));
    else if (action == "StopSession")
        delegate->clientStopSessionResult(this, success, text(value, "module"), text(value, "name"),
                                          JsonUtil::member(value, "response"));
    else if (action == "GetSessionStatus")
        delegate->clientGetSessionStatusResult(this, success, text(value, "module"), text(value, "name"),
                                               JsonUtil::member(value, "response"));
    else if (action == "SendSessionMessage")
        delegate->clientSendSessionMessageResult(this, success, text(value, "module"), text(value, "name"));
}

void TessaronClient::handleEvent(const Json::Value& value)
{
    // An event for another room is dropped, such as one for room 7 while roomId is 8.
    if (text(value, "roomId") != roomId) return;
    const std::string event = text(value, "event");
    if (event == "RoomDestroyed")
    {
        // The delegate is told first, while getRoomId still names the room. This branch stands
        // before the null check so that the id is cleared without a delegate too.
        if (delegate) delegate->clientRoomWasDestroyed(this);
        roomId.clear();
        return;
    }
    // Event names not listed below are ignored. CustomerMessage gives its sender as userId, where
    // the join, rejoin and leave events use customerUserId.
    if (!delegate) return;
    if (event == "CustomerJoinedRoom")
        delegate->clientCustomerJoinedRoom(this, text(value, "customerUserId"), text(value, "customerName"),
                                           JsonUtil::member(value, "options"));
    else if (event == "CustomerRejoinedRoom")
        delegate->clientCustomerRejoinedRoom(this, text(value, "customerUserId"), text(value, "customerName"),
                                             JsonUtil::member(value, "options"));
    else if (event == "CustomerLeftRoom")
        delegate->clientCustomerLeftRoom(this, text(value, "customerUserId"));
    else if (event == "CustomerMessage")
        delegate->clientCustomerSentMessage(this, text(value, "userId"), JsonUtil::member(value, "message"));
    else if (event == "RoomBlobChanged")
        delegate->clientOwnerChangedRoomBlob(this, JsonUtil::member(value, "blob"));
    else if (event == "CustomerBlobChanged")
        delegate->clientOwnerChangedUserBlob(this, JsonUtil::member(value, "blob"));
}

} // namespace bantrelgames::Win
