// The work-area heap: layout, both ends, reuse, refusals, bad frees, the allocator interface, placed
// objects, and random sequences against a shadow model.
#include "tests/vix/support/ErrorRecorder.h"
#include "vix/base/VixHeap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace
{

// Initialize has to return 1 and Finalize 0 around each test, so a test that finalizes the heap
// itself must initialize it again before it ends.
class VixHeapTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(vixHeap_Initialize(), 1); }
    void TearDown() override { EXPECT_EQ(vixHeap_Finalize(), 0); }

    vixtest::ErrorRecorder recorder;
};

uintptr_t at(const void* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// All bytes a block takes up: header, padding in front of the data for alignment, the requested
// size and the slack behind it. The next block starts right after them.
uint32_t extent(const VixHeapBlock* b)
{
    return VIX_HEAP_BLOCK_HEADER_SIZE + b->FrontPad + b->Size + b->TailSlack;
}

// Blocks tile the area after the header; in-use extents plus the header make the used count.
void checkTiling(VixHeap* heap)
{
    uintptr_t expect = at(heap->First);
    // The distance from the heap to its first block counts as used even when nothing is allocated,
    // which is why the tests expect 40 and not 0 for an empty heap.
    uint64_t used = at(heap->First) - at(heap);
    const VixHeapBlock* prev = nullptr;
    for (const VixHeapBlock* b = heap->First; b; b = b->Next)
    {
        // Each block must start exactly where the one before it ended, so both a gap and an
        // overlap stop here. A failed ASSERT leaves only this function; the calling test carries
        // on.
        ASSERT_EQ(at(b), expect);
        ASSERT_EQ(at(b) % 8, 0u);
        ASSERT_EQ(b->Prev, prev);
        if (b->InUse) used += extent(b);
        expect += extent(b);
        prev = b;
    }
    const VixHeapBlock* last = heap->Last; // packed fields are read by value
    ASSERT_EQ(last, prev);
    // The extents must add up to the whole heap, so no bytes may be lost behind the last block.
    ASSERT_EQ(expect, at(heap) + uint32_t(heap->TotalSize));
    ASSERT_EQ(used, uint32_t(heap->UsedSize));
    ASSERT_LE(uint32_t(heap->UsedSize), uint32_t(heap->PeakSize));
}

TEST_F(VixHeapTest, SmallAreasYieldNoHeap)
{
    alignas(8) unsigned char area[128];
    // 79 bytes are still too few and 80 are enough, so the pair pins the exact limit.
    for (uint32_t size : {0u, 1u, 36u, 37u, 79u})
        EXPECT_EQ(vixHeap_Create(area, size), nullptr) << size;
    EXPECT_NE(vixHeap_Create(area, 80), nullptr);
    EXPECT_EQ(vixHeap_Create(nullptr, 1000), nullptr);
}

TEST_F(VixHeapTest, FixFromTheFrontTempFromTheBack)
{
    alignas(16) static unsigned char area[4096];
    VixHeap* heap = vixHeap_Create(area, sizeof area);
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(uint32_t(heap->UsedSize), 40u);
    void* a = vixHeap_AllocFix(heap, 100, "a", 8);
    void* b = vixHeap_AllocFix(heap, 50, "b", 32);
    void* c = vixHeap_AllocTemp(heap, 200, "c", 64);
    ASSERT_TRUE(a && b && c);
    EXPECT_LT(at(a), at(b));
    EXPECT_LT(at(b), at(c));
    EXPECT_EQ(at(b) % 32, 0u);
    EXPECT_EQ(at(c) % 64, 0u);
    EXPECT_GE(at(area) + sizeof area - (at(c) + 200), 0u);
    // The space behind the 200 bytes is smaller than the alignment, so the block sits as near the
    // end as a multiple of 64 allows. Data running past the end would make the unsigned difference
    // wrap to a huge value and fail here too.
    EXPECT_LT(at(area) + sizeof area - (at(c) + 200), 64u);
    checkTiling(heap);
    uint32_t sum = 40;
    for (VixHeapBlock* blk = heap->First; blk; blk = blk->Next)
        if (blk->InUse) sum += extent(blk);
    EXPECT_EQ(uint32_t(heap->UsedSize), sum);
    // Each block's header is found through the word before its data.
    uint32_t back;
    // The word holds the distance back from the data to the block header; subtracting it leads to
    // the header whose name is "c".
    std::memcpy(&back, static_cast<unsigned char*>(c) - 4, 4);
    EXPECT_STREQ(reinterpret_cast<VixHeapBlock*>(static_cast<unsigned char*>(c) - back)->Name, "c");
    // Free returns the size that was requested, not the block's full extent.
    EXPECT_EQ(vixHeap_Free(heap, c), 200u);
    EXPECT_EQ(vixHeap_Free(heap, b), 50u);
    EXPECT_EQ(vixHeap_Free(heap, a), 100u);
    checkTiling(heap);
    EXPECT_EQ(uint32_t(heap->UsedSize), 40u);
    const VixHeapBlock* first = heap->First;
    const VixHeapBlock* last = heap->Last;
    // One block being both first and last shows that the freed neighbours were merged; three
    // separate free blocks would give the same used count.
    EXPECT_EQ(first, last);
    EXPECT_TRUE(recorder.coded().empty());
}

TEST_F(VixHeapTest, FreedFixSlotIsReusedAndMiddleNeverGivenWhole)
{
    alignas(16) static unsigned char area[2048];
    VixHeap* heap = vixHeap_Create(area, sizeof area);
    void* a = vixHeap_AllocFix(heap, 64, "a", 8);
    void* b = vixHeap_AllocFix(heap, 64, "b", 8);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(vixHeap_Free(heap, a), 64u);
    // The hole left in front of "b" has exactly the right size, and a hole between blocks may be
    // filled completely, unlike the free middle below.
    EXPECT_EQ(vixHeap_AllocFix(heap, 64, "again", 8), a);
    checkTiling(heap);

    // The free middle's exact size fails even though the bytes fit; one byte less leaves too little
    // for the block behind it.
    VixHeapBlock* middle = heap->Last;
    // With no TEMP block in the heap, the last block is the free middle.
    ASSERT_EQ(middle->Kind, VIX_HEAP_KIND_NONE);
    EXPECT_EQ(vixHeap_AllocFix(heap, middle->Size, "whole", 8), nullptr);
    EXPECT_EQ(vixHeap_AllocTemp(heap, middle->Size, "whole", 8), nullptr);
    EXPECT_EQ(vixHeap_AllocFix(heap, middle->Size - 1, "almost", 8), nullptr);
    // Forty bytes less leaves enough room for the free block that has to remain behind the new
    // one.
    EXPECT_NE(vixHeap_AllocFix(heap, middle->Size - 40, "fits", 8), nullptr);
    checkTiling(heap);

    vixHeap_FreeAll(heap);
    EXPECT_EQ(uint32_t(heap->UsedSize), 40u);
    // "fits" had taken nearly all of the middle, so 1000 bytes can be had again only if FreeAll
    // really gave the space back.
    EXPECT_NE(vixHeap_AllocFix(heap, 1000, "after", 8), nullptr);
}

TEST_F(VixHeapTest, RefusalsAndTheirTexts)
{
    alignas(16) static unsigned char area[1024];
    VixHeap* heap = vixHeap_Create(area, sizeof area);
    VixHeapIf* heapIf = vixHeap_AsIf(heap);
    struct Case
    {
        const char* what;
        // All cases share one signature, so calls on the heap, on its interface and on a null
        // interface can run through the same loop.
        void* (*call)(VixHeap*, VixHeapIf*);
        const char* text;
    } cases[] = {
        {"dyna", [](VixHeap* h, VixHeapIf*) { return vixHeap_Alloc(h, 8, "x", 8, 3); },
         "E2009030950:Dynamic memory allocation is not supported yet."},
        {"unknown kind", [](VixHeap* h, VixHeapIf*) { return vixHeap_Alloc(h, 8, "x", 8, 7); },
         "E2009030951:Specified memory allocation method is invalid."},
        {"interface kind", [](VixHeap*, VixHeapIf* i) { return vixHeapIf_Alloc(i, 8, "x", 8, 3); },
         "E08032601H:Invalid allocation type."},
        {"empty slot 1", [](VixHeap*, VixHeapIf*) { return vixHeapIf_AllocFix(nullptr, 8, "x", 8); },
         "E05063002H"},
        {"empty slot 2", [](VixHeap*, VixHeapIf*) { return vixHeapIf_AllocTemp(nullptr, 8, "x", 8); },
         "E05063003H"},
        {"empty slot 4",
         [](VixHeap*, VixHeapIf*) -> void*
         { return reinterpret_cast<void*>(uintptr_t(vixHeapIf_Free(nullptr, nullptr))); },
         "E05063005H"},
    };
    // Kind 3 is refused with different texts by the heap and by the interface. A null interface
    // gives a bare code that differs for each of the three calls tried.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        recorder.clear();
        EXPECT_EQ(c.call(heap, heapIf), nullptr);
        EXPECT_EQ(recorder.coded(), std::vector<std::string>{c.text});
    }
    // Requests near 4 GB fail without a word and without change.
    recorder.clear();
    // The largest sizes would wrap in 32 bits once the block's own bytes are added: 0xFFFFFFC0
    // plus 64 is 0, which would look like a tiny request. 1024 is the plain case, as large as the
    // whole area with no room for headers.
    for (uint32_t size : {0xFFFFFFFFu, 0xFFFFFFF8u, 0xFFFFFFC0u, 0x80000000u, 1024u})
    {
        EXPECT_EQ(vixHeap_AllocFix(heap, size, "big", 8), nullptr) << size;
        EXPECT_EQ(vixHeap_AllocTemp(heap, size, "big", 8), nullptr) << size;
        // The alignment of 32768 exceeds the whole area, so the placement step is put under strain
        // together with the size.
        EXPECT_EQ(vixHeap_AllocTemp(heap, size, "big", 0x8000), nullptr) << size;
    }
    checkTiling(heap);
    EXPECT_EQ(uint32_t(heap->UsedSize), 40u);
    EXPECT_TRUE(recorder.coded().empty());
}

TEST_F(VixHeapTest, BadFreesChangeNothing)
{
    alignas(16) static unsigned char area[1024];
    VixHeap* heap = vixHeap_Create(area, sizeof area);
    auto* a = static_cast<unsigned char*>(vixHeap_AllocFix(heap, 40, "a", 8));
    auto* t = static_cast<unsigned char*>(vixHeap_AllocTemp(heap, 40, "t", 8));
    ASSERT_TRUE(a && t);
    // Freed before the snapshot, so that "t" serves below as a pointer that was once valid.
    ASSERT_EQ(vixHeap_Free(heap, t), 40u);
    // The snapshot covers the entire area, headers and free space included; a refused free may not
    // alter a single byte of it.
    std::vector<unsigned char> before(area, area + sizeof area);
    unsigned char outside[8];
    const struct
    {
        void* pointer;
        const char* text;
    } cases[] = {
        {nullptr, "E08062600H:Pointer was NULL."},
        {outside, "E08021402H:Bad pointer was appointed."},
        {area + sizeof area, "E08021402H:Bad pointer was appointed."},
        {a + 8, "E08021402H:Bad pointer was appointed."}, // inside a block
        {t, "E08021402H:Bad pointer was appointed."},     // freed already
        {area + 4, "E08021402H:Bad pointer was appointed."},
    };
    for (const auto& c : cases)
    {
        // Null has a text of its own; the other pointers, whether outside, in the heap's header,
        // inside a block or stale, share one.
        recorder.clear();
        EXPECT_EQ(vixHeap_Free(heap, c.pointer), 0u);
        EXPECT_EQ(recorder.coded(), std::vector<std::string>{c.text});
        EXPECT_TRUE(std::equal(before.begin(), before.end(), area));
    }
}

// An empty TEMP block placed at the very end has its data pointer at the area's end; it still frees.
TEST_F(VixHeapTest, EmptyTempBlockAtTheEndFrees)
{
    alignas(16) static unsigned char area[1024];
    VixHeap* heap = vixHeap_Create(area, sizeof area);
    const uint32_t used = uint32_t(heap->UsedSize);
    void* e = vixHeap_AllocTemp(heap, 0, "e", 16);
    // The area is aligned to 16 and its size is a multiple of 16, so zero bytes at the end need no
    // shift.
    ASSERT_EQ(e, static_cast<void*>(area + sizeof area));
    // The 0 here is the block's size, the same value a refused free returns. The used count and
    // the empty recorder are what prove that the block was released.
    EXPECT_EQ(vixHeap_Free(heap, e), 0u);
    EXPECT_EQ(uint32_t(heap->UsedSize), used);
    EXPECT_TRUE(recorder.coded().empty());
    EXPECT_EQ(vixHeap_Free(heap, e), 0u); // now gone
    EXPECT_EQ(recorder.coded(), std::vector<std::string>{"E08021402H:Bad pointer was appointed."});
}

TEST_F(VixHeapTest, OverheadAndUnlockedWithoutInitialisation)
{
    // Alignments below 8 count as 8, and the overhead is the alignment plus 46: 8 gives 54, 16
    // gives 62 and 64 gives 110.
    const std::pair<uint32_t, uint32_t> overheads[] = {{0, 54}, {4, 54},  {7, 54},
                                                       {8, 54}, {16, 62}, {64, 110}};
    for (auto [alignment, bytes] : overheads)
        EXPECT_EQ(vixHeap_CalculateOverhead(alignment), bytes) << alignment;

    // A request sized with the overhead always fits a fresh heap.
    for (uint32_t alignment : {8u, 64u, 256u})
    {
        alignas(8) static unsigned char area[4096];
        const uint32_t want = 1000;
        // For alignment 8 this makes 1000 + 54 + 80 = 1134 bytes, for alignment 64 it makes 1190.
        // The extra 80 is also the smallest area that yields a heap.
        const uint32_t size = want + vixHeap_CalculateOverhead(alignment) + 40 + 40;
        VixHeap* heap = vixHeap_Create(area, size);
        EXPECT_NE(vixHeap_AllocFix(heap, want, "w", alignment), nullptr) << alignment;
    }

    // Undoes the fixture's initialization, so that the calls below meet a heap library that is not
    // initialized.
    EXPECT_EQ(vixHeap_Finalize(), 0);
    alignas(8) static unsigned char area[512];
    VixHeap* heap = vixHeap_Create(area, sizeof area);
    recorder.clear();
    // The allocation succeeds in spite of the two reports. The unlocked free further down works in
    // the same state without any message.
    void* p = vixHeap_AllocFix(heap, 8, "x", 8);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(recorder.coded(), (std::vector<std::string>{"E08052300H:VIX Heap is not initialized.",
                                                          "E08052301H:VIX Heap is not initialized."}));
    recorder.clear();
    EXPECT_EQ(vixHeap_FreeUnlocked(heap, p), 8u);
    EXPECT_TRUE(recorder.coded().empty());
    // Restores the state in which TearDown expects its own finalize call to return 0.
    EXPECT_EQ(vixHeap_Initialize(), 1);
}

struct Placed : VixAllocator
{
    explicit Placed(int* destroyed) : destroyed(destroyed) {}
    ~Placed() override { ++*destroyed; }
    // Points to a counter outside the heap, so it can still be read once the object's memory is
    // gone.
    int* destroyed;
    // The constructor leaves these bytes unset; the zero the test expects in the last one relies
    // on the memory having been cleared before construction.
    unsigned char payload[13];
};

TEST_F(VixHeapTest, PlacedObjectsCarryTheirInterface)
{
    alignas(16) static unsigned char area[2048];
    VixHeap* heap = vixHeap_Create(area, sizeof area);
    int destroyed = 0;
    Placed* object = new (vixHeap_AsIf(heap), "Placed") Placed(&destroyed);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->payload[12], 0);
    VixHeapIf* stored;
    // The interface pointer is kept directly behind the object, at offset sizeof(Placed). A plain
    // delete names no interface, so this copy is what leads back to the right heap.
    std::memcpy(&stored, reinterpret_cast<unsigned char*>(object) + sizeof(Placed), sizeof stored);
    EXPECT_EQ(stored, vixHeap_AsIf(heap));
    const uint32_t used = uint32_t(heap->UsedSize);
    EXPECT_GT(used, 40u);
    delete object;
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(uint32_t(heap->UsedSize), 40u);

    // With the 8 bytes of the stored pointer, INT32_MAX - 7 comes to 2147483648, one past
    // INT32_MAX. It is refused without a message.
    EXPECT_EQ(vixHeapIf_NewObject(size_t(INT32_MAX) - 7, vixHeap_AsIf(heap), 1, "huge", 8), nullptr);
    void* raw = vixHeapIf_NewObject(24, vixHeap_AsIf(heap), 2, "raw", 16);
    ASSERT_NE(raw, nullptr);
    // The size must be the one used at creation, because the stored interface pointer is looked up
    // behind that many bytes.
    vixHeapIf_DeleteObject(raw, 24);
    EXPECT_EQ(uint32_t(heap->UsedSize), 40u);
    EXPECT_TRUE(recorder.coded().empty());
}

// Random sequences of both kinds against a shadow of the live allocations.
TEST_F(VixHeapTest, RandomSequencesAgainstAShadow)
{
    alignas(16) static unsigned char area[64 * 1024];
    for (uint32_t seed = 1; seed <= 20; ++seed)
    {
        SCOPED_TRACE(seed);
        // The generator's sequence is fixed by the seed, so the seed in the trace is enough to
        // repeat a failing run.
        std::mt19937 rng(seed);
        // The size is at most 4096 + 61431 = 65527, and the base moves by up to 7, so the heap
        // ends at 65534 at the latest, within the 65536 bytes.
        const uint32_t size = 4096 + rng() % (sizeof area - 4096 - 8);
        unsigned char* base = area + rng() % 8;
        VixHeap* heap = vixHeap_Create(base, size);
        ASSERT_NE(heap, nullptr);
        std::map<uintptr_t, std::pair<uint32_t, unsigned char>> live; // data -> (size, fill)
        for (int step = 0; step < 600; ++step)
        {
            // About two steps in three allocate, so the heap tends to fill up; with nothing live,
            // allocating is the only choice.
            if (live.empty() || rng() % 3 != 0)
            {
                // Mostly small requests below 200 bytes with some below 2000 mixed in; both ranges
                // include 0.
                const uint32_t want = rng() % 5 == 0 ? rng() % 2000 : rng() % 200;
                const uint32_t alignment = 1u << (rng() % 8);
                const bool fix = rng() % 2;
                auto* p = static_cast<unsigned char*>(fix ? vixHeap_AllocFix(heap, want, "r", alignment)
                                                          : vixHeap_AllocTemp(heap, want, "r", alignment));
                // A full heap is a valid outcome. The step then ends here, without the tiling
                // check.
                if (!p) continue;
                ASSERT_EQ(at(p) % (alignment < 8 ? 8 : alignment), 0u);
                ASSERT_GE(at(p), at(base) + VIX_HEAP_HEADER_SIZE);
                ASSERT_LE(at(p) + want, at(base) + size);
                // The live entries are sorted and do not overlap, so comparing with the nearest
                // one on either side rules out an overlap with all of them.
                auto next = live.lower_bound(at(p));
                if (next != live.end())
                {
                    ASSERT_LE(at(p) + want, next->first);
                }
                if (next != live.begin())
                {
                    auto prev = std::prev(next);
                    ASSERT_LE(prev->first + prev->second.first, at(p));
                }
                // Each block gets its own fill byte, checked just before it is freed, so a stray
                // write by the heap or through another block shows up.
                const auto fill = static_cast<unsigned char>(rng());
                std::memset(p, fill, want);
                live[at(p)] = {want, fill};
            }
            else
            {
                auto it = live.begin();
                std::advance(it, rng() % live.size());
                auto* p = reinterpret_cast<unsigned char*>(it->first);
                for (uint32_t i = 0; i < it->second.first; ++i)
                    ASSERT_EQ(p[i], it->second.second);
                ASSERT_EQ(vixHeap_Free(heap, p), it->second.first);
                live.erase(it);
            }
            checkTiling(heap);
        }
        // The blocks go in address order here, and the map needs no erasing since each seed starts
        // with a new one.
        for (auto& [p, info] : live)
            ASSERT_EQ(vixHeap_Free(heap, reinterpret_cast<void*>(p)), info.first);
        checkTiling(heap);
    }
    EXPECT_TRUE(recorder.coded().empty());
}

} // namespace
