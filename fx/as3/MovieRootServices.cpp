// The movie root's records of what lives beside the display tree: loaded definitions kept in use,
// the loaded movies' definitions, socket connections and the text allocator.
#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/MovieRoot.h"
#include "fx/as3/SocketConnection.h"
#include "fx/text/TextAllocator.h"

namespace Lodestone::Fx::AS3
{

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
    definition->AddDestructionListener(this);
    return true;
}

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

Ptr<SocketConnection> MovieRoot::AddSocketConnection(bool startup, instance::SocketEventTarget* socket)
{
    Ptr<SocketConnection> connection;
    connection.Adopt(new SocketConnection(startup, nullptr, socket));
    if (!connection || !RegisterSocketConnection(connection.GetPtr())) return nullptr;
    return connection;
}

void MovieRoot::DeliverSocketEvents()
{
    if (Sockets.GetSize() == 0) return;
    // Connections added while the events run land behind the ones put back.
    Array<Ptr<SocketConnection>> live;
    for (Ptr<SocketConnection>& connection : Sockets)
        if (connection->GetRefCount() >= 2) live.PushBack(connection);
    Sockets.Clear();
    for (Ptr<SocketConnection>& connection : live)
    {
        connection->DispatchEvents();
        Sockets.PushBack(connection);
    }
}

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
