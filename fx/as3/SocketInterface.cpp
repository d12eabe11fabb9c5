/*
 * Gives a script connection its IPv4 stream and datagram sockets on top of the port::net calls. An
 * address and port are stored first and used later by Connect, Bind or SendTo, while Accept and
 * ReceiveFrom overwrite them with the peer's. Main carries the data and Second binds and listens;
 * a datagram socket may sit in both, so closing compares the two. SocketImpl::Connect closes,
 * creates, sets the address and connects in that order under the lock it was given, whereas Send
 * and Receive run without it. The start-up count belongs to the process and has its own lock.
 */
#include "fx/as3/SocketInterface.h"

#include "port/net/Socket.h"
#include "port/sys/Clock.h"

#include <climits>
#include <cstdio>
#include <vector>

namespace Lodestone::Fx::AS3
{

namespace
{

int StartupCount = 0; // under GetSocketInitLock

// Dotted IPv4 only, four decimal parts of 0 to 255; anything else (names included) is refused.
bool ParseIPv4(const char* text, uint32_t* out)
{
    // Built up in a local, so a refused text leaves *out as it was; SetAddress has to zero the
    // address itself.
    uint32_t address = 0;
    const char* p = text;
    for (int part = 0; part < 4; ++part)
    {
        // Parts after the first must be preceded by a dot, and the next test wants at least one
        // digit, so "1..2.3" fails.
        if (part && *p++ != '.') return false;
        if (*p < '0' || *p > '9') return false;
        uint32_t v = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9')
        {
            v = v * 10 + uint32_t(*p++ - '0');
            // Checked after each digit, which keeps v far from overflow. "256" fails on its value
            // and "0001" on its length; leading zeros do not mean octal, so "010" is 10.
            if (++digits > 3 || v > 255) return false;
        }
        address = address << 8 | v;
    }
    if (*p) return false;
    *out = address;
    return true;
}

// The platform address of a host-order IPv4 address and port.
bool MakeAddress(uint32_t address, uint16_t port, port::net::Address* out)
{
    char host[16], service[8];
    std::snprintf(host, sizeof host, "%u.%u.%u.%u", address >> 24, address >> 16 & 255, address >> 8 & 255,
                  address & 255);
    std::snprintf(service, sizeof service, "%u", unsigned(port));
    std::vector<port::net::Address> found;
    if (port::net::resolveStream(host, service, found) != 0 || found.empty()) return false;
    *out = found[0];
    return true;
}

} // namespace

SocketInterface::~SocketInterface()
{
    // The order closes a shared datagram handle exactly once: Close sees Main equal to Second and
    // only forgets Main, then CloseIfOpen finds them different and closes the descriptor.
    Close();
    CloseIfOpen();
}

bool SocketInterface::CreateStreamSocket(bool second)
{
    port::net::Address address;
    // The zero address only gives openStream something to open for; the real peer is stored by
    // SetAddress and used in Connect.
    if (!MakeAddress(0, 0, &address))
    {
        LastError = port::net::kAddressFamily;
        return false;
    }
    // The result replaces the handle even when opening failed, and the old handle is not closed
    // here. Callers close first, as SocketImpl::Connect does.
    const int s = port::net::openStream(address);
    if (s == port::net::kInvalidSocket) LastError = port::net::lastError();
    (second ? Second : Main) = s;
    return s != port::net::kInvalidSocket;
}

bool SocketInterface::Connect(uint32_t timeoutMs, const std::atomic<bool>* cancel)
{
    if (Main == -1)
    {
        LastError = port::net::kNotSocket;
        return false;
    }
    port::net::Address address;
    // Address 0 is what SetAddress stores for text it refused, so a host name ends here and not in
    // a connection attempt.
    if (Address == 0 || !MakeAddress(Address, Port, &address))
    {
        LastError = port::net::kAddressUnavailable;
        return false;
    }
    // Widened before multiplying: in 32 bits the product would wrap above 4294 ms. A timeout of
    // 5000 ms adds 5,000,000,000 ns.
    const int64_t deadline = port::sys::monotonicNs() + int64_t(timeoutMs) * 1'000'000;
    if (port::net::connectBounded(Main, address, deadline, cancel) != 0)
    {
        // Main stays open after a failure; SocketImpl::Connect closes it once it has read the
        // error.
        LastError = port::net::lastError();
        return false;
    }
    return true;
}

int SocketInterface::Send(const uint8_t* bytes, int count)
{
    if (Main == -1) return -1;
    const long n = port::net::sendBytes(Main, bytes, size_t(count));
    if (n >= 0) return int(n);
    LastError = port::net::lastError();
    // A full send buffer is no failure: 0 tells the caller to try the same bytes again later.
    return LastError == port::net::kWouldBlock ? 0 : -1;
}

int SocketInterface::Receive(uint8_t* buffer, int size)
{
    if (Main == -1) return -1;
    const long n = port::net::recvBytes(Main, buffer, size_t(size));
    if (n < 0) LastError = port::net::lastError();
    return int(n);
}

void SocketInterface::SetAddress(int port, const char* host)
{
    // Only the low 16 bits are kept, so 65616 becomes port 80.
    Port = uint16_t(port);
    if (!host || !ParseIPv4(host, &Address)) Address = 0;
}

bool SocketInterface::SetBlocking(bool blocking)
{
    if (Main == -1) return false;
    return port::net::setNonBlocking(Main, !blocking) == 0;
}

void SocketInterface::WaitReady(bool write, int timeoutMs)
{
    if (Main == -1)
    {
        // Sleeping for the same time keeps a polling caller from spinning while there is no
        // socket.
        port::sys::sleepMs(uint32_t(timeoutMs));
        return;
    }
    // Readability is watched even when write is set, so arriving data can end a wait for writing.
    port::net::waitSocket(Main, port::net::kReadable | (write ? port::net::kWritable : 0), timeoutMs);
}

bool SocketInterface::Close()
{
    // A datagram socket may be both handles: the other keeps it until it closes too.
    if (Main != Second) port::net::closeSocket(Main);
    Main = -1;
    return true;
}

bool SocketInterface::CloseIfOpen()
{
    if (Second != Main) port::net::closeSocket(Second);
    Second = -1;
    return true;
}

bool SocketInterface::CreateDatagramSocket(bool mainOnly)
{
    const int s = port::net::openDatagram();
    if (s == port::net::kInvalidSocket)
    {
        LastError = port::net::lastError();
        return false;
    }
    Main = s;
    // With mainOnly, Second keeps whatever handle it had.
    if (!mainOnly) Second = s;
    return true;
}

bool SocketInterface::Bind()
{
    if (Second == -1)
    {
        LastError = port::net::kNotSocket;
        return false;
    }
    // The datagram socket is both handles; a listening one is only the second.
    if (port::net::bindSocket(Second, port::net::ipv4Address(Address, Port, Second == Main)) != 0)
    {
        LastError = port::net::lastError();
        return false;
    }
    // The chosen port replaces the stored 0, so GetPort reports it after binding.
    if (Port == 0) Port = port::net::boundPort(Second);
    return true;
}

bool SocketInterface::Listen(int backlog)
{
    if (Second == -1 || port::net::listenSocket(Second, backlog) != 0)
    {
        // The same test as above picks the error, because lastError means something only if
        // listenSocket really ran.
        LastError = Second == -1 ? port::net::kNotSocket : port::net::lastError();
        return false;
    }
    return true;
}

bool SocketInterface::Accept(int seconds)
{
    if (Second == -1)
    {
        LastError = port::net::kNotSocket;
        return false;
    }
    // In milliseconds, saturated: a long wait must not wrap to a negative one (which waits forever).
    const int waitMs = seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000;
    // A negative seconds skips the wait and goes straight to the accept. Running out of time
    // returns false without touching LastError.
    if (seconds >= 0 && port::net::waitSocket(Second, port::net::kReadable, waitMs) <= 0) return false;
    port::net::Address peer;
    const int s = port::net::acceptFrom(Second, &peer);
    if (s == port::net::kInvalidSocket)
    {
        LastError = port::net::lastError();
        return false;
    }
    // An earlier accepted connection is closed, but not a Main shared with Second, since that
    // handle took the connection and stays in use.
    if (Main != -1 && Main != Second) port::net::closeSocket(Main);
    Main = s;
    if (!port::net::ipv4Of(peer, &Address, &Port)) Address = 0, Port = 0;
    return true;
}

int SocketInterface::SendTo(const uint8_t* bytes, int count)
{
    // A negative count must stop here, as the cast to size_t would turn it into a huge length.
    if (Main == -1 || count < 0) return -1;
    const long n = port::net::sendTo(Main, bytes, size_t(count), port::net::ipv4Address(Address, Port, true));
    // Unlike Send, a would-block comes back negative too; only LastError tells it apart.
    if (n < 0) LastError = port::net::lastError();
    return int(n);
}

int SocketInterface::ReceiveFrom(uint8_t* buffer, int size)
{
    if (Main == -1 || size < 0) return -1;
    port::net::Address from;
    const long n = port::net::recvFrom(Main, buffer, size_t(size), &from);
    if (n < 0)
    {
        LastError = port::net::lastError();
        return -1;
    }
    // Storing the sender lets a following SendTo answer it directly. A sender without an IPv4
    // address stores 0 for both.
    if (!port::net::ipv4Of(from, &Address, &Port)) Address = 0, Port = 0;
    return int(n);
}

void SocketInterface::SetAnyAddress(int port)
{
    Address = 0;
    Port = uint16_t(port);
}

void SocketInterface::SetBroadcastAddress(int port)
{
    // The system refuses such datagrams until SetOption(true) has allowed broadcasting on the
    // socket.
    Address = 0xFFFFFFFFu;
    Port = uint16_t(port);
}

bool SocketInterface::SetOption(bool broadcast)
{
    if (Main == -1)
    {
        LastError = port::net::kNotSocket;
        return false;
    }
    if (port::net::setBroadcast(Main, broadcast) != 0)
    {
        LastError = port::net::lastError();
        return false;
    }
    return true;
}

bool SocketInterface::Startup()
{
    Lock::Locker guard(&GetSocketInitLock());
    // With SIGPIPE ignored, writing to a connection the peer has closed returns an error and does
    // not end the process.
    if (StartupCount == 0) port::net::ignoreSigpipe();
    ++StartupCount;
    return true;
}

void SocketInterface::Cleanup()
{
    Lock::Locker guard(&GetSocketInitLock());
    // Held at zero, so a surplus call cannot make the count negative and upset the first-start
    // test in Startup.
    if (StartupCount > 0) --StartupCount;
}

int SocketInterface::GetStartupCount()
{
    Lock::Locker guard(&GetSocketInitLock());
    return StartupCount;
}

SocketInterfaceFactory& SocketInterfaceFactory::GetDefault()
{
    static SocketInterfaceFactory factory;
    return factory;
}

// ---- SocketImpl

SocketImpl::SocketImpl(SocketInterfaceFactory* factory, bool startup, Lock* lock)
    : Factory(factory ? factory : &SocketInterfaceFactory::GetDefault()), Socket(Factory->Create()), pLock(lock)
{
    // StartedUp can be true only with a Socket, which is why the destructor calls Cleanup without
    // testing the pointer.
    if (startup && Socket) StartedUp = Socket->Startup();
}

SocketImpl::~SocketImpl()
{
    // Close takes pLock itself and lets it go before the guard below takes it again.
    Close();
    if (StartedUp)
    {
        Lock::Locker guard(pLock);
        Socket->Cleanup();
    }
    if (Socket) Factory->Destroy(Socket);
}

bool SocketImpl::Connect(const String& host, int port, uint32_t timeoutMs, const std::atomic<bool>* cancel,
                         String* status)
{
    // Held for the whole attempt, so a Close from another thread waits until the connection is
    // made, fails or times out; *cancel is the way to cut that short.
    Lock::Locker guard(pLock);
    Status = 0;
    if (!Socket) return false;
    char text[96];
    // A reconnect never leaks the previous descriptor.
    Socket->Close();
    if (!Socket->CreateStreamSocket(false))
    {
        std::snprintf(text, sizeof text, "Could not create socket. Error %d", Socket->GetLastError());
        if (status) *status = text;
        // The hold on the start-up count goes with the failure, once.
        if (StartedUp) Socket->Cleanup();
        // Cleared so that the destructor does not give the same hold back a second time.
        StartedUp = false;
        return false;
    }
    Socket->SetAddress(port, host.ToCStr());
    if (Socket->Connect(timeoutMs, cancel))
    {
        std::snprintf(text, sizeof text, "Socket connection established on port %d\n", port);
        if (status) *status = text;
        return true;
    }
    // Read before the Close below, while it is still the error of the connect.
    Status = Socket->GetLastError();
    std::snprintf(text, sizeof text, "Could not connect to server. Error %d\n", Status);
    if (status) *status = text;
    Socket->Close();
    return false;
}

void SocketImpl::Close()
{
    if (!Socket) return;
    Lock::Locker guard(pLock);
    if (Socket->IsValid()) Socket->Close();
    if (Socket->IsSecondSocketValid()) Socket->CloseIfOpen();
}

int SocketImpl::Send(const uint8_t* bytes, int count)
{
    const int n = Socket ? Socket->Send(bytes, count) : -1;
    return n < 0 ? -1 : n;
}

int SocketImpl::Receive(uint8_t* buffer, int size, bool* peerGone)
{
    const int n = Socket ? Socket->Receive(buffer, size) : -1;
    if (n > 0) return n;
    // recv's 0 is the peer's orderly close; an error other than would-block is a broken link.
    if (n == 0 || !Socket || Socket->GetLastError() != port::net::kWouldBlock) *peerGone = true;
    return 0;
}

} // namespace Lodestone::Fx::AS3
