// The movie root's records of what lives beside the display tree: loaded definitions kept in use,
// the loaded movies' definitions, socket connections and the text allocator.
#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/MovieRoot.h"
#include "fx/as3/SocketConnection.h"
#include "fx/as3/classes/flash/net/Socket.h"
#include "fx/core/MovieImpl.h"
#include "fx/text/TextAllocator.h"

namespace Lodestone::Fx::AS3
{

// The first pin of a definition adds a record with Uses 1 and registers this root as a destruction
// listener; a later pin only raises the count. One listener registration therefore stands for the
// whole record, and ReleaseDefinitionPin undoes it with the last use.
bool MovieRoot::AddDefinitionPin(MovieDef* definition)
{
    if (!definition) return false;
    {
        Lock::Locker lock(&PinLock);
        for (DefinitionPin& pin : Pins)
            if (pin.Definition == definition)
            {
                ++pin.Uses;
                return true;
            }
        Pins.push_back(DefinitionPin{definition, 1});
    }
    // Called after the lock's scope has closed, so the definition's code is not entered with
    // PinLock held; OnMovieDefDestroyed takes the same lock.
    definition->AddDestructionListener(this);
    return true;
}

// Answers true only when the last use goes. After two pins, the first release leaves Uses at 1 and
// answers false; the second removes the record and answers true. A definition without a record
// answers false.
bool MovieRoot::ReleaseDefinitionPin(MovieDef* definition)
{
    {
        Lock::Locker lock(&PinLock);
        auto it = Pins.begin();
        while (it != Pins.end() && it->Definition != definition)
            ++it;
        if (it == Pins.end() || --it->Uses != 0) return false;
        Pins.erase(it);
    }
    definition->RemoveDestructionListener(this);
    return true;
}

uint32_t MovieRoot::GetDefinitionPinCount(const MovieDef* definition) const
{
    Lock::Locker lock(&PinLock);
    for (const DefinitionPin& pin : Pins)
        if (pin.Definition == definition) return pin.Uses;
    return 0;
}

// The record goes whatever its use count, since the pointer is about to become invalid. A later
// release of that definition finds nothing and answers false.
void MovieRoot::OnMovieDefDestroyed(MovieDef* definition)
{
    Lock::Locker lock(&PinLock);
    for (auto it = Pins.begin(); it != Pins.end(); ++it)
        if (it->Definition == definition)
        {
            Pins.erase(it);
            return;
        }
}

// Swaps the records out under the lock and walks the private list without it. Use counts are
// ignored: a record has one listener registration, so it gets one removal.
void MovieRoot::DetachDefinitionPins()
{
    std::vector<DefinitionPin> pins;
    {
        Lock::Locker lock(&PinLock);
        pins.swap(Pins);
    }
    for (const DefinitionPin& pin : pins)
        pin.Definition->RemoveDestructionListener(this);
}

// Stops at the first definition for which query answers true; nodes without a definition are
// skipped.
bool MovieRoot::FindInLoadedMovies(Object& object, LoadedMovieQuery query, void* data)
{
    if (!query) return false;
    for (MovieDefRootNode* node = pMovie->RootDefNodes; node; node = node->pNext)
        if (node->Def && query(object, node->Def, data)) return true;
    return false;
}

bool MovieRoot::RegisterSocketConnection(SocketConnection* connection)
{
    return connection && Sockets.PushBack(Ptr<SocketConnection>(connection));
}

// The returned pointer and the one in Sockets make two holders, the count DeliverSocketEvents
// needs to keep a connection.
Ptr<SocketConnection> MovieRoot::AddSocketConnection(bool startup, instance::SocketEventTarget* socket)
{
    Ptr<SocketConnection> connection;
    connection.Adopt(new SocketConnection(startup, SocketFactory, socket));
    if (!connection || !RegisterSocketConnection(connection.GetPtr())) return nullptr;
    return connection;
}

namespace
{

// A Socket's hold on its connection: dropping it leaves the movie root the only holder, and the
// root then drops the connection, which stops its worker.
class ConnectionChannel final : public instance::SocketChannel
{
public:
    explicit ConnectionChannel(Ptr<SocketConnection> connection) : Connection(std::move(connection)) {}
    // The socket object owns its channel: a listener that lets go of the socket mid-dispatch must
    // leave the connection's later events nowhere to go.
    ~ConnectionChannel() override { Connection->DetachOwner(); }
    void Connect(const String& host, int port) override { (void)Connection->Connect(host, port); }
    void Close() override { Connection->Close(); }
    bool IsRunning() override { return Connection->IsRunning(); }
    int Receive(uint8_t* buffer, int count) override { return Connection->ReadBytes(buffer, count); }
    void Send(const uint8_t* bytes, int count) override { Connection->WriteBytes(bytes, count); }
    uint32_t GetBytesAvailable() override { return Connection->GetBytesAvailable(); }
    uint32_t GetBytesPending() override { return Connection->GetBytesPending(); }
    uint32_t GetTimeout() override { return Connection->GetTimeout(); }
    void SetTimeout(uint32_t ms) override { Connection->SetTimeout(ms); }
    String GetHost() override { return Connection->GetHost(); }
    int GetPort() override { return Connection->GetPort(); }

private:
    Ptr<SocketConnection> Connection;
};

} // namespace

instance::SocketChannel* MovieRoot::OpenSocketChannel(instance::SocketEventTarget& socket)
{
    Ptr<SocketConnection> connection = AddSocketConnection(true, &socket);
    return connection ? new ConnectionChannel(std::move(connection)) : nullptr;
}

StateBag* MovieRoot::GetMovieStates()
{
    return pMovie;
}

void MovieRoot::DeliverSocketEvents()
{
    if (Sockets.GetSize() == 0) return;
    // Connections added while the events run land behind the ones put back.
    Array<Ptr<SocketConnection>> live;
    // A count below two means Sockets is the only holder, as after a ConnectionChannel is
    // destroyed. Such a connection is left out of live and goes with the Clear.
    for (Ptr<SocketConnection>& connection : Sockets)
        if (connection->GetRefCount() >= 2) live.PushBack(connection);
    Sockets.Clear();
    // Walks live, not Sockets, so an event that registers a new connection does not disturb the
    // loop. The new one gets its first dispatch in a later call.
    for (Ptr<SocketConnection>& connection : live)
    {
        connection->DispatchEvents();
        Sockets.PushBack(connection);
    }
}

// Made on first use, on the memory context's heap, and stored in that context, so later calls
// answer the same allocator.
Render::Text::TextAllocator* MovieRoot::GetTextAllocator()
{
    if (!pMemContext->pTextAllocator)
    {
        MemoryHeap* heap = pMemContext->GetHeap();
        pMemContext->pTextAllocator.Adopt(new (heap) Render::Text::TextAllocator(heap, false));
    }
    return pMemContext->pTextAllocator.GetPtr();
}

} // namespace Lodestone::Fx::AS3
