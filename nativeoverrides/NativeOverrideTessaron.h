#pragma once
// "Tessaron": the movie's relay room. The script creates or joins a room, locks it, publishes the room
// and per-player state objects, talks to the players and runs server sessions through the relay
// client; every answer of the client is copied, posted to the game-thread queue and delivered as a
// call of the object's "on..." method of the same event.
//
// The client is reached through TessaronRoomClient so that tests can drive the override with a fake;
// the program uses the relay client itself, always over the secure scheme.
//
// Threading: the native methods and the deliveries run on the main thread; the client may answer on
// other threads. Answers post through a link shared with the override; the destructor clears it under
// its lock before removing the override's posts, so an answer given while the override goes is either
// removed or never posted.
#include "nativeoverrides/AbstractNativeOverride.h"
#include "net/TessaronClient.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

// The relay client operations the override drives.
class TessaronRoomClient
{
public:
    virtual ~TessaronRoomClient() = default;
    virtual void setDelegate(bantrelgames::Win::TessaronClientDelegate* delegate) = 0;
    virtual const std::string& getUserId() const = 0;
    virtual void createRoom(const std::string& host, const std::string& appId,
                            const Json::Value& options) = 0;
    virtual void joinRoom(const std::string& host, const std::string& appId, const std::string& roomId,
                          const std::string& fourth) = 0;
    virtual void disconnectFromService(bool expected) = 0;
    virtual void lockRoom() = 0;
    virtual void setRoomBlob(const Json::Value& blob) = 0;
    virtual void setCustomerBlob(const std::string& customerUserId, const Json::Value& blob) = 0;
    virtual void sendMessageToRoomOwner(const Json::Value& message) = 0;
    virtual void startSession(const std::string& module, const std::string& name,
                              const Json::Value& options) = 0;
    virtual void stopSession(const std::string& module, const std::string& name) = 0;
    virtual void getSessionStatus(const std::string& module, const std::string& name) = 0;
    virtual void sendSessionMessage(const std::string& module, const std::string& name,
                                    const Json::Value& message) = 0;
};

class NativeOverrideTessaron final : public AbstractNativeOverride,
                                     public bantrelgames::Win::TessaronClientDelegate
{
public:
    using TessaronClient = bantrelgames::Win::TessaronClient;

    // Without a client, the relay client is made with this run's user id.
    NativeOverrideTessaron(NativeOverrideManager* manager, PlayerAppBase* app,
                           NativeOverrideDelegate* delegate, Lodestone::Fx::Movie* movie,
                           const Lodestone::Fx::Value& objectValue,
                           std::unique_ptr<TessaronRoomClient> client = nullptr);
    ~NativeOverrideTessaron() override;

    void Call(const Params& params) override;
    void update(float) override {}

    void clientDisconnectedFromService(TessaronClient*, const std::string& error) override;
    void clientCreatedRoom(TessaronClient*, const std::string& roomId) override;
    void clientFailedToCreateRoom(TessaronClient*) override;
    void clientJoinedRoom(TessaronClient*, const std::string& roomId) override;
    void clientFailedToJoinRoom(TessaronClient*) override;
    void clientLockedRoom(TessaronClient*) override;
    void clientFailedToLockRoom(TessaronClient*) override;
    void clientStartSessionResult(TessaronClient*, bool success, const std::string& module,
                                  const std::string& name, const Json::Value& response) override;
    void clientStopSessionResult(TessaronClient*, bool success, const std::string& module,
                                 const std::string& name, const Json::Value& response) override;
    void clientGetSessionStatusResult(TessaronClient*, bool success, const std::string& module,
                                      const std::string& name, const Json::Value& response) override;
    void clientSendSessionMessageResult(TessaronClient*, bool success, const std::string& module,
                                        const std::string& name) override;
    void clientRoomWasDestroyed(TessaronClient*) override;
    void clientCustomerJoinedRoom(TessaronClient*, const std::string& customerUserId,
                                  const std::string& customerName, const Json::Value& options) override;
    void clientCustomerRejoinedRoom(TessaronClient*, const std::string& customerUserId,
                                    const std::string& customerName, const Json::Value& options) override;
    void clientCustomerLeftRoom(TessaronClient*, const std::string& customerUserId) override;
    void clientCustomerSentMessage(TessaronClient*, const std::string& userId,
                                   const Json::Value& message) override;
    void clientOwnerChangedUserBlob(TessaronClient*, const Json::Value& blob) override;
    void clientOwnerChangedRoomBlob(TessaronClient*, const Json::Value& blob) override;

    struct Link;
    // One script argument of an answer, copied from the client's.
    struct Arg
    {
        enum class Kind
        {
            Text,
            Flag,
            Json,
        } kind;
        std::string text;
        bool flag = false;
        Json::Value json;
    };

private:
    void getUserIdNative(const Params& params);
    void disconnectFromServiceNative(const Params& params);
    void createRoomNative(const Params& params);
    void joinRoomNative(const Params& params);
    void lockRoomNative(const Params& params);
    void setRoomBlobNative(const Params& params);
    void setCustomerBlobNative(const Params& params);
    void sendMessageToRoomOwnerNative(const Params& params);
    void startSessionNative(const Params& params);
    void stopSessionNative(const Params& params);
    void getSessionStatusNative(const Params& params);
    void sendSessionMessageNative(const Params& params);

    // Posts the call of method with the arguments; any thread.
    void answer(const char* method, std::vector<Arg> args);
    void deliver(const char* method, const std::vector<Arg>& args);

    // Registered only on objects that declare the member.
    static const std::array<NativeMethod<NativeOverrideTessaron>, 1> kUserIdMethod;
    static const std::array<NativeMethod<NativeOverrideTessaron>, 11> kMethods;
    std::unique_ptr<TessaronRoomClient> client;
    std::shared_ptr<Link> link;
};
