/*
 * Connects a script object with a relay room client in both directions. Script calls enter through
 * Call, which offers them to two method tables; the matching native method turns the arguments
 * into strings and JSON and hands them to the client. The client's answers come in as delegate
 * calls, are copied into Arg lists, queued by answer and turned back into script values by
 * deliver. A shared Link holds the pointer to the override under a mutex, so an answer that comes
 * after destruction began finds null. The constructor has to fill the link before it makes itself
 * the client's delegate.
 */
#include "nativeoverrides/NativeOverrideTessaron.h"

#include "nativeoverrides/ValueJSONBridge.h"
#include "services/Logger.h"

#include <mutex>
#include <utility>

using Lodestone::Fx::Value;
using Arg = NativeOverrideTessaron::Arg;

// Shared by the override and every queued answer, so it can outlive the override. Once the client
// may answer, target is read and written only under mutex; null means the override is being
// destroyed or is gone.
struct NativeOverrideTessaron::Link
{
    std::mutex mutex;
    NativeOverrideTessaron* target;
};

namespace
{

// The relay client of this program.
class RelayRoomClient final : public TessaronRoomClient
{
public:
    // Both initialisers use the parameter, which hides the member of the same name, so it does no
    // harm that client is built before the userId member.
    explicit RelayRoomClient(const std::string& userId) : client(userId, true), userId(userId) {}

    void setDelegate(bantrelgames::Win::TessaronClientDelegate* delegate) override
    {
        client.setDelegate(delegate);
    }
    // Answers from the copy taken at construction, without asking the client; the reference is
    // good as long as this object lives.
    const std::string& getUserId() const override { return userId; }
    void createRoom(const std::string& host, const std::string& appId, const Json::Value& options) override
    {
        client.createRoom(host, appId, options);
    }
    void joinRoom(const std::string& host, const std::string& appId, const std::string& roomId,
                  const std::string& fourth) override
    {
        client.joinRoom(host, appId, roomId, fourth);
    }
    void disconnectFromService(bool expected) override { client.disconnectFromService(expected); }
    void lockRoom() override { client.lockRoom(); }
    void setRoomBlob(const Json::Value& blob) override { client.setRoomBlob(blob); }
    void setCustomerBlob(const std::string& customerUserId, const Json::Value& blob) override
    {
        client.setCustomerBlob(customerUserId, blob);
    }
    void sendMessageToRoomOwner(const Json::Value& message) override
    {
        client.sendMessageToRoomOwner(message);
    }
    void startSession(const std::string& module, const std::string& name, const Json::Value& options) override
    {
        client.startSession(module, name, options);
    }
    void stopSession(const std::string& module, const std::string& name) override
    {
        client.stopSession(module, name);
    }
    void getSessionStatus(const std::string& module, const std::string& name) override
    {
        client.getSessionStatus(module, name);
    }
    void sendSessionMessage(const std::string& module, const std::string& name,
                            const Json::Value& message) override
    {
        client.sendSessionMessage(module, name, message);
    }

private:
    bantrelgames::Win::TessaronClient client;
    std::string userId;
};

// This and the next two builders fill Arg by position: kind, text, flag, json. Fields the kind
// does not use stay empty, so flag(true) gives Flag, "", true and JSON null; deliver reads only
// the field that the kind names.
Arg text(const std::string& value)
{
    return Arg{Arg::Kind::Text, value, false, {}};
}
Arg flag(bool value)
{
    return Arg{Arg::Kind::Flag, {}, value, {}};
}
Arg json(const Json::Value& value)
{
    return Arg{Arg::Kind::Json, {}, false, value};
}

// The argument's text; "" when it is missing or no string.
std::string textArg(const char* text)
{
    // A std::string must not be built from a null pointer, so null is turned into empty text here.
    return text ? std::string(text) : std::string();
}

} // namespace

const std::array<AbstractNativeOverride::NativeMethod<NativeOverrideTessaron>, 1>
    NativeOverrideTessaron::kUserIdMethod = {{
        {"getUserIdNative", &NativeOverrideTessaron::getUserIdNative},
    }};

// A new method needs its entry here and a higher count both here and in the header. A count larger
// than the list would compile and leave empty entries at the end.
const std::array<AbstractNativeOverride::NativeMethod<NativeOverrideTessaron>, 11>
    NativeOverrideTessaron::kMethods = {{
        {"disconnectFromServiceNative", &NativeOverrideTessaron::disconnectFromServiceNative},
        {"createRoomNative", &NativeOverrideTessaron::createRoomNative},
        {"joinRoomNative", &NativeOverrideTessaron::joinRoomNative},
        {"lockRoomNative", &NativeOverrideTessaron::lockRoomNative},
        {"setRoomBlobNative", &NativeOverrideTessaron::setRoomBlobNative},
        {"setCustomerBlobNative", &NativeOverrideTessaron::setCustomerBlobNative},
        {"sendMessageToRoomOwnerNative", &NativeOverrideTessaron::sendMessageToRoomOwnerNative},
        {"startSessionNative", &NativeOverrideTessaron::startSessionNative},
        {"stopSessionNative", &NativeOverrideTessaron::stopSessionNative},
        {"getSessionStatusNative", &NativeOverrideTessaron::getSessionStatusNative},
        {"sendSessionMessageNative", &NativeOverrideTessaron::sendSessionMessageNative},
    }};

NativeOverrideTessaron::NativeOverrideTessaron(NativeOverrideManager* manager, PlayerAppBase* app,
                                               NativeOverrideDelegate* delegate, Lodestone::Fx::Movie* movie,
                                               const Value& objectValue,
                                               std::unique_ptr<TessaronRoomClient> roomClient)
    : AbstractNativeOverride(manager, app, delegate, movie, objectValue), client(std::move(roomClient)),
      link(std::make_shared<Link>())
{
    // No lock is needed yet, as nobody else has the link. It must be set before setDelegate,
    // because answer drops whatever arrives while target is null.
    link->target = this;
    keepObject(objectValue);
    // Asking for the member needs an object with an Interface. An object that lacks the member
    // still gets the eleven methods of the other table.
    if (objectValue.IsObject() && objectValue.Interface &&
        objectValue.Interface->HasMember(objectValue.GetObjectData(), "getUserIdNative",
                                         objectValue.IsDisplayObject()))
        registerMethods(objectValue, kUserIdMethod);
    registerMethods(objectValue, kMethods);
    // Tests the member, not the parameter: roomClient was moved from in the initialiser list and
    // is null by now in either case.
    if (!client) client = std::make_unique<RelayRoomClient>(getOrCreateUserId());
    // Comes last, because from here on the client may answer on another thread and needs the link
    // filled.
    client->setDelegate(this);
}

NativeOverrideTessaron::~NativeOverrideTessaron()
{
    {
        // Waits for an answer that is just being queued under this lock; the ones after it see
        // null and return.
        std::lock_guard<std::mutex> lock(link->mutex);
        link->target = nullptr;
    }
    // Only after the link is cleared, otherwise an answer could queue a new post behind the
    // removal.
    removePosts();
    // The link member still exists here, so an answer given while the client shuts down can lock
    // its mutex, find null and return.
    client.reset();
    releaseObject();
}

void NativeOverrideTessaron::Call(const Params& params)
{
    // The two tables share no name and no function, so offering the call to both cannot run a
    // method twice.
    dispatch(this, kUserIdMethod, params);
    dispatch(this, kMethods, params);
}

// --- Native methods ---

void NativeOverrideTessaron::getUserIdNative(const Params& params)
{
    // Answers at once through the return slot instead of a later "on..." call; without a slot or a
    // movie nothing is written.
    if (params.pRetVal && movie) movie->CreateString(params.pRetVal, client->getUserId().c_str());
}

void NativeOverrideTessaron::disconnectFromServiceNative(const Params&)
{
    Logger::print("NativeOverrideTessaron::disconnectFromServiceNative\n");
    client->disconnectFromService(false);
}

void NativeOverrideTessaron::createRoomNative(const Params& params)
{
    // With fewer than three arguments the options are not looked at and the client gets JSON null:
    // a call with just host and app id passes null, not an empty object.
    const Value* options = params.ArgCount >= 3 ? anyArg(params, 2) : nullptr;
    client->createRoom(textArg(stringArg(params, 0)), textArg(stringArg(params, 1)),
                       options ? toJSONValue(*options) : Json::Value());
}

void NativeOverrideTessaron::joinRoomNative(const Params& params)
{
    // The client gets four strings in every case; a script that passes only host and app id hands
    // over "" for the last two.
    client->joinRoom(textArg(stringArg(params, 0)), textArg(stringArg(params, 1)),
                     textArg(stringArg(params, 2)), textArg(stringArg(params, 3)));
}

void NativeOverrideTessaron::lockRoomNative(const Params&)
{
    client->lockRoom();
}

namespace
{
// The JSON of the argument; null when it is missing.
Json::Value jsonArg(const Lodestone::Fx::Value* arg)
{
    // A default Json::Value is JSON null, not an empty object, so a blob, message or options left
    // out by the script reach the client as null.
    return arg ? toJSONValue(*arg) : Json::Value();
}
} // namespace

void NativeOverrideTessaron::setRoomBlobNative(const Params& params)
{
    client->setRoomBlob(jsonArg(anyArg(params, 0)));
}

void NativeOverrideTessaron::setCustomerBlobNative(const Params& params)
{
    client->setCustomerBlob(textArg(stringArg(params, 0)), jsonArg(anyArg(params, 1)));
}

void NativeOverrideTessaron::sendMessageToRoomOwnerNative(const Params& params)
{
    client->sendMessageToRoomOwner(jsonArg(anyArg(params, 0)));
}

void NativeOverrideTessaron::startSessionNative(const Params& params)
{
    client->startSession(textArg(stringArg(params, 0)), textArg(stringArg(params, 1)),
                         jsonArg(anyArg(params, 2)));
}

void NativeOverrideTessaron::stopSessionNative(const Params& params)
{
    client->stopSession(textArg(stringArg(params, 0)), textArg(stringArg(params, 1)));
}

void NativeOverrideTessaron::getSessionStatusNative(const Params& params)
{
    client->getSessionStatus(textArg(stringArg(params, 0)), textArg(stringArg(params, 1)));
}

void NativeOverrideTessaron::sendSessionMessageNative(const Params& params)
{
    // Same positions as in startSessionNative: module, name, then the payload, which is the only
    // argument converted to JSON.
    client->sendSessionMessage(textArg(stringArg(params, 0)), textArg(stringArg(params, 1)),
                               jsonArg(anyArg(params, 2)));
}

// --- Answers ---

void NativeOverrideTessaron::answer(const char* method, std::vector<Arg> args)
{
    // Held until the post is queued. The destructor needs the same lock to clear target, so it
    // cannot reach removePosts between the check and the post and miss this one.
    std::lock_guard<std::mutex> lock(link->mutex);
    if (!link->target) return;
    // The queued call gets its own reference, as it may still exist when the override's link
    // member is gone.
    std::shared_ptr<Link> shared = link;
    // The method name is captured as a bare pointer. That works because the callers pass string
    // literals, which live as long as the program; a name built at run time would dangle.
    post(
        [shared, method, args = std::move(args)]
        {
            NativeOverrideTessaron* target;
            {
                // The lock covers only the read. deliver runs script, which may call a native
                // method whose answer comes back on this same thread; locking the mutex a second
                // time there would deadlock.
                std::lock_guard<std::mutex> lock(shared->mutex);
                target = shared->target;
            }
            if (target) target->deliver(method, args);
        });
}

void NativeOverrideTessaron::deliver(const char* method, const std::vector<Arg>& args)
{
    // The values below are made by the movie, so without one the answer is dropped.
    if (!movie) return;
    // Sized once and not grown afterwards, so the addresses handed out in the loop stay valid. A
    // session result of flag, two texts and JSON becomes four values in that order; an event
    // without arguments is invoked with count 0.
    std::vector<Value> values(args.size());
    for (size_t i = 0; i < args.size(); ++i)
        switch (args[i].kind)
        {
        case Arg::Kind::Text:
            // Only the pointer is passed, not the length, so a text with a NUL inside reaches the
            // script cut off there.
            movie->CreateString(&values[i], args[i].text.c_str());
            break;
        case Arg::Kind::Flag:
            values[i].SetBoolean(args[i].flag);
            break;
        case Arg::Kind::Json:
            // Unmanaged texts point into args, which outlives the call.
            toASValue(values[i], movie, args[i].json, std::string());
            break;
        }
    invokeOnObject(method, values.data(), unsigned(values.size()));
}

// The client pointer is left unnamed in this and the following handlers, since an override drives
// just one client. The references may not outlast the call, so each value is copied into an Arg
// before it is queued.
void NativeOverrideTessaron::clientDisconnectedFromService(TessaronClient*, const std::string& error)
{
    Logger::print("NativeOverrideTessaron::clientDisconnectedFromService with error => %s\n", error.c_str());
    // The error is passed on even when empty, so the script handler gets one argument in either
    // case.
    answer("onDisconnectedFromService", {text(error)});
}

void NativeOverrideTessaron::clientCreatedRoom(TessaronClient*, const std::string& roomId)
{
    answer("onRoomCreated", {text(roomId)});
}

void NativeOverrideTessaron::clientFailedToCreateRoom(TessaronClient*)
{
    // The client gives no reason for the failure, so the script handler is called without
    // arguments.
    answer("onFailedToCreateRoom", {});
}

void NativeOverrideTessaron::clientJoinedRoom(TessaronClient*, const std::string& roomId)
{
    answer("onJoinedRoom", {text(roomId)});
}

void NativeOverrideTessaron::clientFailedToJoinRoom(TessaronClient*)
{
    answer("onFailedToJoinRoom", {});
}

void NativeOverrideTessaron::clientLockedRoom(TessaronClient*)
{
    answer("onRoomLocked", {});
}

void NativeOverrideTessaron::clientFailedToLockRoom(TessaronClient*)
{
    answer("onFailedToLockRoom", {});
}

void NativeOverrideTessaron::clientStartSessionResult(TessaronClient*, bool success,
                                                      const std::string& module, const std::string& name,
                                                      const Json::Value& response)
{
    // The script reads these by position: success, module, name, response. Module and name tell it
    // which session the answer belongs to; the stop and status results keep the same order.
    answer("onStartSessionResult", {flag(success), text(module), text(name), json(response)});
}

void NativeOverrideTessaron::clientStopSessionResult(TessaronClient*, bool success, const std::string& module,
                                                     const std::string& name, const Json::Value& response)
{
    answer("onStopSessionResult", {flag(success), text(module), text(name), json(response)});
}

void NativeOverrideTessaron::clientGetSessionStatusResult(TessaronClient*, bool success,
                                                          const std::string& module, const std::string& name,
                                                          const Json::Value& response)
{
    answer("onGetSessionStatusResult", {flag(success), text(module), text(name), json(response)});
}

void NativeOverrideTessaron::clientSendSessionMessageResult(TessaronClient*, bool success,
                                                            const std::string& module,
                                                            const std::string& name)
{
    // Carries no response, so the script gets three arguments here instead of the four of the
    // other session results.
    answer("onSendSessionMessageResult", {flag(success), text(module), text(name)});
}

void NativeOverrideTessaron::clientRoomWasDestroyed(TessaronClient*)
{
    Logger::print("NativeOverrideTessaron::clientRoomWasDestroyed\n");
    answer("onRoomDestroyed", {});
}

void NativeOverrideTessaron::clientCustomerJoinedRoom(TessaronClient*, const std::string& customerUserId,
                                                      const std::string& customerName,
                                                      const Json::Value& options)
{
    answer("onCustomerJoinedRoom", {text(customerUserId), text(customerName), json(options)});
}

void NativeOverrideTessaron::clientCustomerRejoinedRoom(TessaronClient*, const std::string& customerUserId,
                                                        const std::string& customerName,
                                                        const Json::Value& options)
{
    // Same arguments as for a first join; only the method name tells the script that the customer
    // came back.
    answer("onCustomerRejoinedRoom", {text(customerUserId), text(customerName), json(options)});
}

void NativeOverrideTessaron::clientCustomerLeftRoom(TessaronClient*, const std::string& customerUserId)
{
    // Only the id is passed; a script that wants the name has to remember it from the join event.
    answer("onCustomerLeftRoom", {text(customerUserId)});
}

void NativeOverrideTessaron::clientCustomerSentMessage(TessaronClient*, const std::string& userId,
                                                       const Json::Value& message)
{
    answer("onCustomerSentMessage", {text(userId), json(message)});
}

void NativeOverrideTessaron::clientOwnerChangedUserBlob(TessaronClient*, const Json::Value& blob)
{
    // This event and the next carry the JSON alone, so the method name is all that tells a user
    // blob from the room blob.
    answer("onOwnerChangedUserBlob", {json(blob)});
}

void NativeOverrideTessaron::clientOwnerChangedRoomBlob(TessaronClient*, const Json::Value& blob)
{
    answer("onOwnerChangedRoomBlob", {json(blob)});
}
