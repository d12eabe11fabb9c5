// The per-player heap the video library allocates from: its blocks, hostile sizes, and the heap going
// with the allocator however much the library left in it.
// The malloc-backed heap of sanitizer builds cannot reclaim a released heap's blocks, so the leak
// checker would report the blocks these tests leave on purpose.
// test-options: noleakcheck
#include "fx/media/video/VideoAllocatorVix.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

namespace
{

using namespace Lodestone;
using namespace Lodestone::Fx::Video;

class AllocatorTest : public LsTest::KernelFixture
{
};

TEST_F(AllocatorTest, DestroyingReleasesTheHeapWithLeakedBlocks)
{
    MemoryHeap* global = Memory::GetGlobalHeap();
    HeapDesc desc;
    MemoryHeap* video = global->CreateHeap("_Video_Heap", desc);
    ASSERT_TRUE(video);
    size_t usedBefore = video->GetTotalUsedSpace();
    size_t footprintBefore = video->GetTotalFootprint();

    VideoAllocatorVix* allocator = VideoAllocatorVix::Create(video);
    ASSERT_TRUE(allocator);
    MemoryHeap* heap = allocator->GetHeap();
    EXPECT_STREQ(heap->GetName(), "_Vix_Video_Heap");
    EXPECT_EQ(heap->GetParent(), video);
    EXPECT_EQ(heap->GetDesc().MinAlign, 64u);
    EXPECT_EQ(heap->GetDesc().Granularity, 0x20000u);
    EXPECT_EQ(heap->GetAllocHeap(allocator), heap);

    // The three kinds all allocate, aligned as asked, in the player's heap; the library "leaks" them.
    VixHeapIf* library = allocator->GetInterface();
    const uint32_t alignments[] = {8, 64, 128};
    for (uint32_t kind = VIX_HEAP_KIND_FIX; kind <= VIX_HEAP_KIND_DYNA; kind++)
    {
        SCOPED_TRACE(kind);
        VixHeapIfAllocFunc alloc = kind == VIX_HEAP_KIND_FIX    ? library->Ops->AllocFix
                                   : kind == VIX_HEAP_KIND_TEMP ? library->Ops->AllocTemp
                                                                : library->Ops->AllocDyna;
        void* block = alloc(library, 100000, "work", alignments[kind - 1]);
        ASSERT_TRUE(block);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignments[kind - 1], 0u);
        EXPECT_EQ(heap->GetAllocHeap(block), heap);
    }
    void* freed = library->Ops->AllocFix(library, 64, "freed", 16);
    EXPECT_EQ(library->Ops->Free(library, freed), 0u);
    EXPECT_GT(video->GetTotalUsedSpace(), usedBefore);

    VideoAllocatorVix::Destroy(allocator);
    // The heap statistics are back where they were: the child heap and its blocks are gone.
    EXPECT_EQ(video->GetTotalUsedSpace(), usedBefore);
    EXPECT_EQ(video->GetTotalFootprint(), footprintBefore);
    EXPECT_EQ(video->GetRefCount(), 1);
    video->Release();
}

TEST_F(AllocatorTest, HostileSizesFailWithoutTouchingTheHeap)
{
    HeapDesc desc;
    MemoryHeap* video = Memory::GetGlobalHeap()->CreateHeap("_Video_Heap", desc);
    VideoAllocatorVix* allocator = VideoAllocatorVix::Create(video);
    ASSERT_TRUE(allocator);
    VixHeapIf* library = allocator->GetInterface();
    size_t used = allocator->GetHeap()->GetUsedSpace();
    EXPECT_EQ(library->Ops->AllocFix(library, uint32_t(VideoAllocatorVix::MaxAllocation) + 1, "big", 8), nullptr);
    EXPECT_EQ(library->Ops->AllocTemp(library, 0xFFFFFFFFu, "big", 8), nullptr);
    EXPECT_EQ(allocator->GetHeap()->GetUsedSpace(), used);
    // A negative alignment from the library is not a power of two: the heap's own alignment serves.
    void* block = library->Ops->AllocFix(library, 32, "odd", 0xFFFFFFF0u);
    EXPECT_TRUE(block);
    EXPECT_EQ(VideoAllocatorVix::Create(nullptr), nullptr);
    VideoAllocatorVix::Destroy(allocator);
    VideoAllocatorVix::Destroy(nullptr);
    video->Release();
}

} // namespace
