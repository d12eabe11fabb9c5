#pragma once
// What the socket transport asks of the flash.net.Socket instance it serves: the three events its
// connection turns queued worker events into. The Socket class implements it.
//
// Threading: the movie's thread (from the connection's DispatchEvents).
#include <cstdint>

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

} // namespace Lodestone::Fx::AS3::instance
