#pragma once
// What the movie root asks of the connection behind a flash.net.Socket: once per frame, the events its
// worker queued (connect, data, close) are turned into script events on the socket object. The
// transport itself (worker thread, buffers, socket layer) is the socket work's.
//
// Threading: DispatchEvents runs on the movie's thread; the worker posts from its own.
// Ownership: thread-safe count; the socket object and the movie root's connection list each hold one.
#include "kernel/RefCount.h"

namespace Lodestone::Fx::AS3
{

class SocketConnection : public RefCountImpl
{
public:
    // Takes the whole event queue and dispatches it in order on the socket object.
    virtual void DispatchEvents() = 0;
};

} // namespace Lodestone::Fx::AS3
