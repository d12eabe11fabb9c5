/*
 * Turns a JSON list of socket steps into SocketStep values and plays them as the far end of one
 * loopback TCP connection. Start opens the listener and runs Play on a thread of its own; sockets
 * made by Create connect to that port, so Start has to succeed first. Play takes one connection
 * and walks the steps in order until one fails, and Finish stops the thread and answers the failed
 * step's name, or an empty string. The threads share the Stop and Done flags; Failure is written
 * by the playing thread and read after the join.
 */
#include "fx/as3/runner/SocketScript.h"

#include <json/json.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

namespace Lodestone::Fx::AS3
{

namespace
{

// An empty array passes and adds nothing. [0, 255] gives two bytes, while 256, -1 or a missing
// field (a null value, so not an array) is refused. Bytes before a bad one stay in out, so the
// caller must drop out on false.
bool ReadBytes(const Json::Value& list, std::vector<uint8_t>& out)
{
    if (!list.isArray()) return false;
    for (const Json::Value& b : list)
    {
        if (!b.isInt() || b.asInt() < 0 || b.asInt() > 255) return false;
        out.push_back(uint8_t(b.asInt()));
    }
    return true;
}

const char* KindName(SocketStep::Kind kind)
{
    switch (kind)
    {
    case SocketStep::Kind::Receive:
        return "Receive";
    case SocketStep::Kind::Send:
        return "Send";
    case SocketStep::Kind::WaitForDisconnect:
        return "WaitForDisconnect";
    case SocketStep::Kind::Disconnect:
        return "Disconnect";
    }
    return "?";
}

// Connects wherever the movie asked to the peer's port on loopback.
class RedirectedSocket final : public SocketInterface
{
public:
    explicit RedirectedSocket(int port) : PeerPort(port) {}
    void SetAddress(int, const char*) override { SocketInterface::SetAddress(PeerPort, "127.0.0.1"); }

private:
    int PeerPort;
};

} // namespace

bool ParseSocketScript(const std::string& text, std::vector<SocketStep>& out, std::string& why)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isArray())
    {
        why = "the socket script must be a JSON array of steps";
        return false;
    }
    // Cleared only once the text has parsed as an array, so unparsable text leaves the caller's
    // old steps in place. A bad step later leaves the good ones before it: if the third entry is
    // bad, out holds two and why names step 3.
    out.clear();
    for (Json::ArrayIndex i = 0; i < root.size(); ++i)
    {
        const Json::Value& entry = root[i];
        // The object test comes first because looking up a key in a number or string is an error
        // in JsonCpp; such an entry gets an empty type and is refused below.
        const std::string type = entry.isObject() ? entry["type"].asString() : "";
        SocketStep step;
        bool ok = true;
        if (type == "Receive")
            step.StepKind = SocketStep::Kind::Receive, ok = ReadBytes(entry["expected"], step.Bytes);
        else if (type == "Send")
            step.StepKind = SocketStep::Kind::Send, ok = ReadBytes(entry["payload"], step.Bytes);
        else if (type == "WaitForDisconnect")
            step.StepKind = SocketStep::Kind::WaitForDisconnect;
        else if (type == "Disconnect")
            step.StepKind = SocketStep::Kind::Disconnect;
        else
            ok = false;
        if (!ok)
        {
            why = "step " + std::to_string(i + 1) + ": not a socket step";
            return false;
        }
        out.push_back(std::move(step));
    }
    return true;
}

bool ReadSocketScript(const char* path, std::vector<SocketStep>& out, std::string& why)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        why = "cannot be read";
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return ParseSocketScript(text.str(), out, why);
}

SocketScriptPeer::~SocketScriptPeer()
{
    (void)Finish(0);
}

bool SocketScriptPeer::Start()
{
    Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Listener < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(a);
    // The port in the address is still 0, so the system picks a free one and getsockname reads it
    // back. Listening starts before the thread does, so a client may connect before Play gets
    // round to accepting.
    if (::bind(Listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(Listener, 4) != 0 ||
        ::getsockname(Listener, reinterpret_cast<sockaddr*>(&a), &size) != 0)
    {
        ::close(Listener);
        Listener = -1;
        return false;
    }
    Port = ntohs(a.sin_port);
    Player = std::thread([this] { Play(); });
    return true;
}

// Waits in 10 ms slices, so a waitMs of 25 sleeps up to three times, 30 ms. The join must precede
// both closing the listener, which Play polls, and reading Failure. A second call finds nothing to
// join or close and answers the same result.
std::string SocketScriptPeer::Finish(int waitMs)
{
    for (int waited = 0; waited < waitMs && !Done.load(); waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Stop.store(true);
    if (Player.joinable()) Player.join();
    if (Listener >= 0) ::close(Listener);
    Listener = -1;
    return Failure;
}

SocketInterface* SocketScriptPeer::Create()
{
    return new RedirectedSocket(Port);
}

// Polls in 20 ms slices so that a Stop is noticed while the line is silent. Fewer than count bytes
// means the other side closed, the read failed or Stop was set.
size_t SocketScriptPeer::ReceiveSome(int fd, uint8_t* out, size_t count)
{
    size_t got = 0;
    while (got < count && !Stop.load())
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = ::recv(fd, out + got, count - got, 0);
        if (n <= 0) break;
        got += size_t(n);
    }
    return got;
}

void SocketScriptPeer::Play()
{
    int conn = -1;
    while (conn < 0 && !Stop.load())
    {
        pollfd p{Listener, POLLIN, 0};
        if (::poll(&p, 1, 20) == 1) conn = ::accept(Listener, nullptr, nullptr);
    }
    for (size_t i = 0; conn >= 0 && i < Steps.size() && !Stop.load() && Failure.empty(); ++i)
    {
        const SocketStep& step = Steps[i];
        const std::string name = "step " + std::to_string(i + 1) + " (" + KindName(step.StepKind) + ")";
        switch (step.StepKind)
        {
        case SocketStep::Kind::Receive:
        {
            std::vector<uint8_t> got(step.Bytes.size());
            const size_t n = ReceiveSome(conn, got.data(), got.size());
            // A read cut short by Stop is not held against the script as a mismatch.
            if (Stop.load() && n < got.size()) break;
            if (n != got.size() || got != step.Bytes)
            {
                Failure = name;
                std::string seen;
                for (size_t k = 0; k < n; ++k)
                    seen += (k ? " " : "") + std::to_string(got[k]);
                std::fprintf(stderr, "socket script: %s got %zu of %zu bytes: %s\n", name.c_str(), n,
                             got.size(), seen.c_str());
            }
            break;
        }
        case SocketStep::Kind::Send:
            if (::send(conn, step.Bytes.data(), step.Bytes.size(), MSG_NOSIGNAL) !=
                ssize_t(step.Bytes.size()))
                Failure = name;
            break;
        case SocketStep::Kind::WaitForDisconnect:
        {
            uint8_t b[512];
            // Discards whatever still arrives; a short read is the sign that the connection ended
            // or Stop was set.
            while (ReceiveSome(conn, b, sizeof(b)) == sizeof(b))
                ;
            break;
        }
        case SocketStep::Kind::Disconnect:
            ::close(conn);
            // Ends the step loop and keeps the close after it from closing the same descriptor
            // twice.
            conn = -1;
            break;
        }
    }
    if (conn >= 0) ::close(conn);
    Done.store(true);
}

} // namespace Lodestone::Fx::AS3
