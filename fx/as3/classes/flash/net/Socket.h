#pragma once
// flash.net.Socket: a TCP client whose typed reads and writes go through the movie root's socket
// connection. What the transport asks of the Socket (SocketEventTarget) and what the Socket asks of
// the transport (SocketChannel) meet here, so that the class library needs nothing of the movie root.
//
// Threading: the movie's thread (from the connection's DispatchEvents and the script members).
// Ownership: the Socket owns its channel; the channel holds one count on the connection, the movie
// root's list another.
// Errors: raised on the socket's machine as each member says (IOError, EOFError, RangeError 2006 and
// 1001, ArgumentError 1508, TypeError 1508).
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/vm/DataStreams.h"
#include "kernel/String.h"

#include <cstdint>
#include <memory>

namespace Lodestone::Fx::AS3::instance
{

class SocketEventTarget
{
public:
    virtual ~SocketEventTarget() = default;
    // An Event "close" on the Socket.
    virtual void DispatchCloseEvent() = 0;
    // An Event "connect" on the Socket.
    virtual void DispatchConnectEvent() = 0;
    virtual bool HasSocketDataListener() = 0;
    // A ProgressEvent "socketData" (not bubbling, not cancelable), bytesLoaded count, bytesTotal 0.
    virtual void DispatchSocketDataEvent(uint32_t count) = 0;
};

// The connection a Socket drives (the movie root's socket connection behind it).
class SocketChannel
{
public:
    virtual ~SocketChannel() = default;
    // Ends a running connection (no close event), then starts one on fresh buffers.
    virtual void Connect(const String& host, int port) = 0;
    // Stops the worker and drops both buffers.
    virtual void Close() = 0;
    virtual bool IsRunning() = 0;
    // Moves at most count received bytes out; the count moved.
    virtual int Receive(uint8_t* buffer, int count) = 0;
    virtual void Send(const uint8_t* bytes, int count) = 0;
    virtual uint32_t GetBytesAvailable() = 0;
    virtual uint32_t GetBytesPending() = 0;
    virtual uint32_t GetTimeout() = 0;
    virtual void SetTimeout(uint32_t ms) = 0;
    virtual String GetHost() = 0;
    virtual int GetPort() = 0;
};

class Socket final : public EventDispatcher,
                     public SocketEventTarget,
                     public DataInputStream,
                     public DataOutputStream
{
public:
    enum : uint32_t
    {
        Flag_EncodingMask = 0x07,
        Flag_LittleEndian = 0x08,
        Flag_ByteOrderMask = 0x18,
    };
    static constexpr uint32_t ChunkSize = 1024;
    // The longest a close waits for written bytes to go out.
    static constexpr int CloseDrainMs = 2000;

    explicit Socket(InstanceTraits& traits);
    ~Socket() override;

    // Socket(host, port): connects when a host other than undefined or null is given.
    void AS3Constructor(unsigned argc, const Value* argv) override;

    void DispatchCloseEvent() override;
    void DispatchConnectEvent() override;
    bool HasSocketDataListener() override;
    void DispatchSocketDataEvent(uint32_t count) override;

    // DataInputStream / DataOutputStream over the connection's buffers (object encoding).
    uint32_t Read(void* destination, uint32_t size) override;
    bool ReadUTFBytes(uint32_t size, ASString& out) override;
    uint64_t GetAvailable() const override;
    void RaiseEndOfData() override;
    bool Write(const void* data, uint32_t size) override;

    void Connect(const String& host, int port);
    // IOError when not connected. Bytes still waiting to be sent get up to CloseDrainMs to go.
    void Close();
    bool IsConnected() const;
    // The connection check: ioError and IOError when not connected; false then.
    bool CheckConnected();
    // ioError "Failed to read <name>" and EOFError.
    void ReportReadFailure(const char* name);
    // Bytes while the socket has buffers (from its first connect until its close).
    bool HasBuffers() const { return Buffers; }
    // Moves up to count bytes; the count moved.
    uint32_t ReceiveBytes(uint8_t* buffer, uint32_t count);
    // Exactly size bytes in 1024-byte chunks as UTF-8 text, a leading signature dropped when size > 2;
    // false when a chunk came short (what was moved is gone).
    bool ReceiveText(uint32_t size, ASString& out);
    void SendBytes(const uint8_t* bytes, uint32_t count);

    uint32_t GetFlags() const { return Flags; }
    void SetFlags(uint32_t flags) { Flags = flags; }
    bool IsLittleEndian() const { return (Flags & Flag_ByteOrderMask) != 0; }
    SocketChannel* GetChannel() const { return Channel.get(); }

private:
    void DispatchPlainEvent(const char* type);
    void DispatchIOError(const char* text);
    // The channel, made on first use through the movie; null without a movie that serves sockets.
    SocketChannel* EnsureChannel();

    std::unique_ptr<SocketChannel> Channel;
    uint32_t Flags = 3;
    bool Buffers = false;
};

} // namespace Lodestone::Fx::AS3::instance

namespace Lodestone::Fx::AS3::Classes
{

extern const TypeInfo SocketType;
extern const ClassInfo SocketInfo;
extern const TypeInfo XMLSocketType;
extern const ClassInfo XMLSocketInfo;

} // namespace Lodestone::Fx::AS3::Classes
