// The tracer's arena between translations: the chunks one leaves in the spare slot serve the next, so
// a run of translations makes heap calls only while the slot fills; chunks too large to keep go back.
#include "fx/as3/vm/Tracer.h"

#include "fx/as3/vm/VM.h"

#include "tests/fx/as3/support/Machine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

class TracerArenaTest : public LsTest::MachineFixture
{
protected:
    void TearDown() override
    {
        TracerArena::ReleaseSpares(Vm().GetHeap(), Slot);
        EXPECT_EQ(Slot, nullptr);
        MachineFixture::TearDown();
    }
    // One translation's worth of requests; the chunks it took from the heap.
    uint32_t Translate(std::size_t firstChunk, std::size_t requests, std::size_t size)
    {
        TracerArena arena(Vm().GetHeap());
        arena.SetFirstChunkSize(firstChunk);
        arena.UseSpareSlot(&Slot);
        for (std::size_t i = 0; i < requests; ++i)
        {
            auto* p = static_cast<uint8_t*>(arena.Alloc(size));
            EXPECT_NE(p, nullptr);
            if (!p) break;
            // Zeroed even when the memory is a spare another translation wrote.
            for (std::size_t b = 0; b < size; ++b)
                EXPECT_EQ(p[b], 0) << i;
            std::memset(p, 0xa5, size);
        }
        return arena.GetChunkCount();
    }
    void* Slot = nullptr;
};

TEST_F(TracerArenaTest, LaterTranslationsRunOnSpares)
{
    const struct
    {
        const char* What;
        std::size_t FirstChunk, Requests, Size;
    } runs[] = {
        {"small requests over several chunks", 16 * 1024, 2000, 200},
        {"requests that each take a chunk of their own", 4 * 1024, 40, 6000},
        {"one first chunk as large as is kept", 1024 * 1024, 300, 100},
    };
    for (const auto& r : runs)
    {
        SCOPED_TRACE(r.What);
        TracerArena::ReleaseSpares(Vm().GetHeap(), Slot);
        EXPECT_GT(Translate(r.FirstChunk, r.Requests, r.Size), 0u);
        for (int again = 0; again < 3; ++again)
            EXPECT_EQ(Translate(r.FirstChunk, r.Requests, r.Size), 0u);
    }
    // A translation that would start with a larger chunk than any kept still runs on the spares.
    TracerArena::ReleaseSpares(Vm().GetHeap(), Slot);
    EXPECT_GT(Translate(16 * 1024, 2000, 200), 0u);
    EXPECT_EQ(Translate(512 * 1024, 300, 100), 0u);
}

TEST_F(TracerArenaTest, ChunksAboveTheLimitGoBack)
{
    const std::size_t large = TracerArena::SpareLimit + 4096;
    EXPECT_EQ(Translate(4096, 1, large), 1u);
    EXPECT_EQ(Translate(4096, 1, large), 1u);
}

} // namespace
