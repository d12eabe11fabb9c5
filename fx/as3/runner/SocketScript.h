#pragma once
// A scripted loopback peer for headless runs: the steps of a socket.json file (a JSON array of
// objects, each with a "type": Receive with "expected" bytes, Send with "payload" bytes,
// WaitForDisconnect, Disconnect) played against the one connection a movie makes. Every script
// socket of the run is sent to the peer, whatever host and port the movie names.
//
// Threading: the peer plays on its own thread; Start, Finish and the factory run on the runner's.
// Errors: ReadSocketScript answers false with the reason; a step the connection does not match ends
// the play with its description in GetFailure.
#include "fx/as3/SocketInterface.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace Lodestone::Fx::AS3
{

struct SocketStep
{
    enum class Kind
    {
        Receive,
        Send,
        WaitForDisconnect,
        Disconnect,
    };
    Kind StepKind = Kind::Send;
    std::vector<uint8_t> Bytes;
};

bool ReadSocketScript(const char* path, std::vector<SocketStep>& out, std::string& why);
bool ParseSocketScript(const std::string& text, std::vector<SocketStep>& out, std::string& why);

class SocketScriptPeer final : public SocketInterfaceFactory
{
public:
    explicit SocketScriptPeer(const std::vector<SocketStep>& steps) : Steps(steps) {}
    ~SocketScriptPeer() override;

    // Listens on an ephemeral loopback port and starts playing; false when no port could be had.
    bool Start();
    // Gives the play up to waitMs to end, then stops it; the failed step, or empty.
    std::string Finish(int waitMs);
    int GetPort() const { return Port; }
    bool IsDone() const { return Done.load(); }

    // Sockets whose every address is the peer's.
    SocketInterface* Create() override;

private:
    void Play();
    // count bytes, or fewer when the peer closed or the play was stopped.
    size_t ReceiveSome(int fd, uint8_t* out, size_t count);

    std::vector<SocketStep> Steps;
    int Listener = -1;
    int Port = 0;
    std::thread Player;
    std::atomic<bool> Stop{false};
    std::atomic<bool> Done{false};
    std::string Failure;
};

} // namespace Lodestone::Fx::AS3
