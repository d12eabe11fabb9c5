#pragma once
// Render-queue items: what the HAL's render queue prepares and emits. An item is an interface (held
// as a second base of primitives, matrix-list items and draw groups) and a data pointer; the queue
// copies {item, index} into its entries and runs Prepare on every entry before Execute.
//
// Threading: the render thread only.
#include <cstdint>

namespace Lodestone::Render
{

class RenderQueueProcessor;
struct RenderQueueEntry;

struct RenderQueueItem
{
    class Interface
    {
    public:
        virtual ~Interface() = default;
        // Work before drawing (mesh generation, layer set-up); the answer is the processor's to read.
        virtual unsigned Prepare(RenderQueueEntry& entry, RenderQueueProcessor& processor, unsigned flags)
        {
            (void)entry, (void)processor, (void)flags;
            return 0;
        }
        virtual void Execute(RenderQueueEntry& entry, RenderQueueProcessor& processor)
        {
            (void)entry, (void)processor;
        }
        // Whether the HAL queues the item outside a display as well.
        virtual bool Accept() const { return false; }
    };

    Interface* pInterface = nullptr;
    void* pData = nullptr;

    bool operator==(const RenderQueueItem& o) const = default;
};

// One entry of the HAL's queue.
struct RenderQueueEntry
{
    RenderQueueItem Item;
    uint32_t Index = 0;

    void* GetData() const { return Item.pData; }
};

} // namespace Lodestone::Render
