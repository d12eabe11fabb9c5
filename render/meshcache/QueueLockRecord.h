#pragma once
// The render-queue processor's lock record: the mesh cache it is attached to (at every begin-frame)
// and a second lock holder. Bit 0 of HeldFlags is set while the cache holds a lock for the queue,
// bit 1 while the second holder does; releasing tells each holder to unlock.
#include <cstdint>

namespace Lodestone::Render
{

class MeshCache;

struct QueueLockRecord
{
    class Holder
    {
    public:
        virtual ~Holder() = default;
        virtual void UnlockQueue() {}
    };

    MeshCache* pCache = nullptr;
    Holder* pSecond = nullptr;
    uint32_t HeldFlags = 0;
};

} // namespace Lodestone::Render
