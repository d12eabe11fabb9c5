#pragma once
// The client-socket layer under a script socket's connection: SocketInterface wraps one IPv4 stream
// socket of the platform's socket layer, SocketImpl holds one for a connection and takes the
// connection's socket lock around connecting and closing.
//
// Threading: a SocketInterface is used by one thread at a time (the connection's worker, or the
// movie's thread while no worker runs); Startup and Cleanup share one process-wide count under the
// socket start-up lock.
// Ownership: a SocketInterfaceFactory makes and destroys the interfaces; a SocketImpl owns the one it
// made and returns it to the factory.
// Errors: the operations answer false, -1 or 0 as each says; GetLastError gives the socket layer's
// numbering (10035 would-block, 10061 refused, ...).
#include "kernel/Lock.h"
#include "kernel/String.h"

#include <atomic>
#include <cstdint>

namespace Lodestone::Fx::AS3
{

class SocketInterface
{
public:
    SocketInterface() = default;
    virtual ~SocketInterface();
    SocketInterface(const SocketInterface&) = delete;
    SocketInterface& operator=(const SocketInterface&) = delete;

    // A TCP socket; the main one (false) sends and receives.
    virtual bool CreateStreamSocket(bool second);
    // Connects the main socket to the stored address without blocking, polling in 10 ms slices until
    // it connects, timeoutMs passes or *cancel turns true. The socket is left non-blocking.
    virtual bool Connect(uint32_t timeoutMs, const std::atomic<bool>* cancel);
    // Bytes sent; 0 when the send would block; -1 on an error or without a socket.
    virtual int Send(const uint8_t* bytes, int count);
    // Bytes received; 0 when the peer closed; -1 on an error, with would-block among them (see
    // GetLastError), or without a socket.
    virtual int Receive(uint8_t* buffer, int size);
    // Server and datagram side. A UDP socket goes to the main handle, and, with second false, the
    // same handle serves as the second one too (so Bind and ReceiveFrom work on it); it is closed once.
    virtual bool CreateDatagramSocket(bool mainOnly);
    // Binds the second socket to the stored address; a port of 0 takes the one the system chose.
    virtual bool Bind();
    virtual bool Listen(int backlog);
    // With seconds >= 0 waits that long (at most what a wait can count) for a connection, false when
    // none came; the accepted connection becomes the main socket and the peer's address the stored one.
    virtual bool Accept(int seconds);
    // Datagrams to the stored address, and from anyone (the sender becomes the stored address); -1
    // on an error or without a main socket.
    virtual int SendTo(const uint8_t* bytes, int count);
    virtual int ReceiveFrom(uint8_t* buffer, int size);
    // 0.0.0.0 and 255.255.255.255 with the port.
    virtual void SetAnyAddress(int port);
    virtual void SetBroadcastAddress(int port);
    uint16_t GetPort() const { return Port; }
    uint32_t GetAddress() const { return Address; }
    // host must be a numeric IPv4 address; any other text leaves the address 0.0.0.0, which never
    // connects.
    virtual void SetAddress(int port, const char* host);
    virtual bool SetBlocking(bool blocking);
    // Allows (or forbids) datagrams of the main socket to a broadcast address; false, with the error
    // kept, without a main socket or when the system refuses.
    virtual bool SetOption(bool broadcast);
    // Closes the main socket; true.
    virtual bool Close();
    virtual bool CloseIfOpen();
    // The process-wide start-up count; true when started.
    virtual bool Startup();
    virtual void Cleanup();
    virtual int GetLastError() const { return LastError; }
    bool IsValid() const { return Main != -1; }
    bool IsSecondSocketValid() const { return Second != -1; }
    virtual bool IsShutDown() const { return false; }
    // Waits up to timeoutMs until the main socket can be read (or written, with write); sleeps the
    // time without a socket.
    virtual void WaitReady(bool write, int timeoutMs);

    // The process-wide start-up count (tests).
    static int GetStartupCount();

protected:
    uint32_t Address = 0; // host order; 0: none
    uint16_t Port = 0;
    int Main = -1;
    int Second = -1;
    int LastError = 0;
};

class SocketInterfaceFactory
{
public:
    virtual ~SocketInterfaceFactory() = default;
    virtual SocketInterface* Create() { return new SocketInterface(); }
    virtual void Destroy(SocketInterface* socket) { delete socket; }
    // The factory every connection uses unless given another.
    static SocketInterfaceFactory& GetDefault();
};

class SocketImpl
{
public:
    SocketImpl(SocketInterfaceFactory* factory, bool startup, Lock* lock);
    ~SocketImpl();
    SocketImpl(const SocketImpl&) = delete;
    SocketImpl& operator=(const SocketImpl&) = delete;

    // A fresh socket connected to host and port; the previous one, when still open, is closed first.
    // status (optional) receives the outcome text.
    bool Connect(const String& host, int port, uint32_t timeoutMs, const std::atomic<bool>* cancel,
                 String* status);
    void Close();
    // Sent bytes, 0 when it would block, -1 on an error.
    int Send(const uint8_t* bytes, int count);
    // Received bytes (0 when none); *peerGone turns true when the peer closed or the socket failed.
    int Receive(uint8_t* buffer, int size, bool* peerGone);
    bool IsShutDown() const { return Socket && Socket->IsShutDown(); }
    bool SetBlocking(bool blocking) { return Socket && Socket->SetBlocking(blocking); }
    void WaitReady(bool write, int timeoutMs)
    {
        if (Socket) Socket->WaitReady(write, timeoutMs);
    }
    bool IsOpen() const { return Socket && Socket->IsValid(); }
    int GetStatus() const { return Status; }

private:
    SocketInterfaceFactory* Factory;
    SocketInterface* Socket;
    int Status = 0;
    bool StartedUp = false;
    Lock* pLock;
};

} // namespace Lodestone::Fx::AS3
