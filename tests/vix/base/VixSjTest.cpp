// test-options: tsan
// Current stream joints: the queue and the ring with its extra-area mirror, creation in work areas and
// through allocators, chunk utilities, and a producer and a consumer moving 64 MB through a locked ring.
#include "vix/base/VixSj.h"
#include "tests/vix/support/ErrorRecorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{

// Every test works on its own 1 MiB heap inside area. TearDown expects the used size to be back at
// 40 bytes, its value with no joint left, so a test that creates a joint through the heap has to
// destroy it before it returns. A failed creation that kept memory would also show up here.
struct HeapFixture : ::testing::Test
{
    void SetUp() override
    {
        vixHeap_Initialize();
        // The heap works inside this buffer, so the vector gets its final size first and must not
        // be resized while the heap exists.
        area.resize(1 << 20);
        heap = vixHeap_Create(area.data(), uint32_t(area.size()));
    }
    void TearDown() override
    {
        EXPECT_EQ(uint32_t(heap->UsedSize), 40u) << "memory of the joints not returned";
        vixHeap_Finalize();
    }
    vixtest::ErrorRecorder recorder;
    std::vector<uint8_t> area;
    VixHeap* heap = nullptr;
};
using VixSjTest = HeapFixture;

// Takes a chunk from a line, by default as long as the joint can give. The caller holds the chunk
// until it is put on a line or ungot.
VixSjChunk get(VixSj* sj, int32_t line, uint32_t n = VIXSJ_NO_LIMIT)
{
    VixSjChunk c;
    vixSj_GetChunk(sj, line, n, &c);
    return c;
}

// B = 100, X = 20: a chunk near the end comes out contiguous, and its bytes in the extra area reach
// the ring's start.
TEST_F(VixSjTest, RingExtraAreaMirrorsTheStart)
{
    const VixSjRbfConfig config{0, 100, 20, 8, "test ring"};
    std::vector<uint8_t> work(vixSjRbf_CalcWorkSizeByConfig(&config));
    VixSjRbf* r = vixSjRbf_CreateByConfigInWork(&config, work.data(), uint32_t(work.size()));
    ASSERT_NE(r, nullptr);
    VixSj* sj = &r->Base;
    EXPECT_STREQ(sj->Type, "VixSjRbf");
    EXPECT_EQ(vixSj_GetTotalSize(sj, 0), 100u);

    VixSjChunk c = get(sj, 0, 90);
    ASSERT_EQ(c.size, 90u);
    vixSj_PutChunk(sj, 1, c);
    c = get(sj, 1);
    ASSERT_EQ(c.size, 90u);
    vixSj_PutChunk(sj, 0, c);

    // All 100 bytes are free, yet one chunk reaches only to the end of the extra area: 10 bytes up
    // to the ring's end plus 20 beyond it.
    c = get(sj, 0);
    ASSERT_EQ(c.data, r->Buffer + 90);
    ASSERT_EQ(c.size, 30u);
    for (uint32_t i = 0; i < 30; ++i)
        c.data[i] = uint8_t(200 + i);
    // Bytes 10 to 29 of the chunk lie in the extra area, at Buffer + 100 onwards. The put copies
    // them to the start of the ring, so Buffer[0] becomes 200 + 10 = 210.
    vixSj_PutChunk(sj, 1, c);
    for (uint32_t i = 0; i < 20; ++i)
        ASSERT_EQ(r->Buffer[i], uint8_t(210 + i));
    c = get(sj, 1);
    ASSERT_EQ(c.data, r->Buffer + 90);
    ASSERT_EQ(c.size, 30u);
    EXPECT_EQ(r->Counters[0], 120u);
    EXPECT_EQ(r->Counters[3], 120u);

    // A chunk written at the ring's start is mirrored into the extra area.
    vixSj_PutChunk(sj, 0, c);
    // The free position has wrapped to (90 + 30) % 100 = 20. The chunk is ungot and the ring reset
    // so that the next get starts at Buffer again.
    c = get(sj, 0, 10);
    ASSERT_EQ(c.data, r->Buffer + 20);
    vixSj_UngetChunk(sj, 0, c);
    vixSj_Reset(sj);
    c = get(sj, 0, 15);
    ASSERT_EQ(c.data, r->Buffer);
    std::memset(c.data, 0x5A, 15);
    vixSj_PutChunk(sj, 1, c);
    for (uint32_t i = 0; i < 15; ++i)
        ASSERT_EQ(r->Buffer[100 + i], 0x5A);
    vixSj_Destroy(sj);
    EXPECT_NE(vixSj_GetBanner(), nullptr);
}

TEST_F(VixSjTest, RingUngetsOnlyTheLastChunkAndIgnoresBadLines)
{
    VixSjRbf* r = vixSjRbf_Create(vixHeap_AsIf(heap), 64, 8, 16, "r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r->Buffer) % 16, 0u);
    VixSj* sj = &r->Base;
    // Two chunks of 10 leave 44 of 64 bytes free. Ungetting a first changes nothing because b was
    // taken after it; in reverse order, b then a, both go back and FreePos returns to 0.
    VixSjChunk a = get(sj, 0, 10), b = get(sj, 0, 10);
    vixSj_UngetChunk(sj, 0, a); // not the last one
    EXPECT_EQ(vixSj_GetTotalSize(sj, 0), 44u);
    vixSj_UngetChunk(sj, 0, b);
    vixSj_UngetChunk(sj, 0, a);
    EXPECT_EQ(vixSj_GetTotalSize(sj, 0), 64u);
    EXPECT_EQ(r->FreePos, 0u);
    EXPECT_EQ(get(sj, 2).size, 0u);
    vixSj_PutChunk(sj, 3, a);
    EXPECT_EQ(vixSj_GetTotalSize(sj, 2), 0u);
    // A put that would make the ring hold more than its size is ignored.
    vixSj_PutChunk(sj, 1, a);
    EXPECT_EQ(vixSj_GetTotalSize(sj, 1), 0u);
    vixSj_Destroy(sj);
}

TEST_F(VixSjTest, QueueModesAndNodes)
{
    uint8_t bytes[100];
    for (int merge : {0, 1})
    {
        SCOPED_TRACE(merge);
        VixSjUni* u = vixSjUni_Create(vixHeap_AsIf(heap), merge, 4);
        ASSERT_NE(u, nullptr);
        VixSj* sj = &u->Base;
        vixSj_PutChunk(sj, 1, {bytes, 10});
        vixSj_PutChunk(sj, 1, {bytes + 10, 20}); // adjacent
        // With merging, the adjacent 20 bytes extend the first chunk's node, so one node is used;
        // without it, each chunk takes its own.
        EXPECT_EQ(vixSjUni_GetNumFreeNodes(u), merge ? 3u : 2u);
        EXPECT_EQ(vixSj_GetTotalSize(sj, 1), 30u);
        // A limit of 5 cuts the merged 30-byte chunk, but without merging the 10-byte chunk is not
        // split and the get comes back empty.
        VixSjChunk c = get(sj, 1, 5);
        EXPECT_EQ(c.size, merge ? 5u : 0u);
        if (merge)
        {
            vixSj_UngetChunk(sj, 1, c); // grows the first chunk back
            EXPECT_EQ(vixSjUni_GetNumFreeNodes(u), 3u);
        }
        c = get(sj, 1);
        EXPECT_EQ(c.data, bytes);
        EXPECT_EQ(c.size, merge ? 30u : 10u);
        // Lines are independent queues in order; a full joint drops and counts.
        for (int i = 0; i < 6; ++i)
            vixSj_PutChunk(sj, 2, {bytes + 2 * i, 1});
        // The one-byte chunks are two bytes apart, so they don't merge and need a node each. With
        // merging all 4 nodes are free again and 6 - 4 = 2 are dropped; without it the 20-byte
        // chunk still holds one, so 6 - 3 = 3 are.
        EXPECT_EQ(vixSjUni_GetNumDropped(u), merge ? 2u : 3u);
        EXPECT_EQ(get(sj, 2).data, bytes);
        vixSj_PutChunk(sj, 4, {bytes, 1});
        vixSj_PutChunk(sj, 0, {nullptr, 5});
        EXPECT_EQ(vixSj_GetTotalSize(sj, 0), 0u);
        // Chunks are still queued at this point; the reset has to give their nodes back for all
        // four to be free.
        vixSj_Reset(sj);
        EXPECT_EQ(vixSjUni_GetNumFreeNodes(u), 4u);
        vixSj_Destroy(sj);
    }
}

TEST_F(VixSjTest, ChunkUtilities)
{
    uint8_t bytes[10];
    // Splitting 10 bytes at 4 gives 4 and 6, the rest starting at bytes + 4. A split point of 11
    // is cut to 10, and an empty rest has a null address.
    const struct
    {
        uint32_t n, first, rest;
    } cases[] = {{0, 0, 10}, {4, 4, 6}, {10, 10, 0}, {11, 10, 0}};
    for (const auto& c : cases)
    {
        VixSjChunk a, b;
        vixSj_SplitChunk({bytes, 10}, c.n, &a, &b);
        EXPECT_EQ(a.size, c.first);
        EXPECT_EQ(b.size, c.rest);
        EXPECT_EQ(b.data, c.rest ? bytes + c.first : nullptr);
    }
    VixSjRbf* r = vixSjRbf_Create(vixHeap_AsIf(heap), 32, 0, 8, "r");
    VixSjChunk c;
    vixSj_GetFreeChunk(&r->Base, &c);
    ASSERT_EQ(c.size, 32u);
    vixSj_CommitFreeChunk(&r->Base, c, 12);
    EXPECT_EQ(vixSj_GetTotalSize(&r->Base, 1), 12u);
    EXPECT_EQ(vixSj_GetTotalSize(&r->Base, 0), 20u);
    EXPECT_EQ(r->FreePos, 12u);
    vixSj_Destroy(&r->Base);
}

TEST_F(VixSjTest, CreationFailures)
{
    // The two allocation failures ask for more than the 1 MiB heap can hold: a ring of 2 MiB, and
    // a queue of 1 << 20 nodes.
    const struct
    {
        const char* what;
        void* (*make)(VixHeap*);
        const char* text;
    } cases[] = {
        {"ring of 0 bytes",
         [](VixHeap* h) -> void* { return vixSjRbf_Create(vixHeap_AsIf(h), 0, 0, 8, "x"); },
         "E09021703B:Invalid parameter."},
        {"ring too large",
         [](VixHeap* h) -> void* { return vixSjRbf_Create(vixHeap_AsIf(h), 1 << 21, 0, 8, "x"); },
         "E09021703B:Failed to allocate memory."},
        {"queue too large", [](VixHeap* h) -> void* { return vixSjUni_Create(vixHeap_AsIf(h), 0, 1 << 20); },
         "E09021217B:Failed to allocate memory."},
        {"queue work too small",
         [](VixHeap*) -> void*
         {
             static uint8_t work[64];
             const VixSjUniConfig config{1, 0, 16};
             return vixSjUni_CreateByConfigInWork(&config, work, sizeof work);
         },
         "E09021217B:Invalid parameter."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Cleared for every case, so the comparison below demands exactly one report from that
        // case alone.
        recorder.clear();
        EXPECT_EQ(c.make(heap), nullptr);
        EXPECT_EQ(recorder.coded(), std::vector<std::string>{c.text});
    }
    // Work sizes grow with their parts; the in-work forms fit exactly what the queries say.
    EXPECT_GT(vixSjUni_CalculateWorkSize(1, 0, 16), vixSjUni_CalculateWorkSize(0, 0, 16));
    EXPECT_GT(vixSjRbf_CalculateWorkSize(100, 20, 64, 0), vixSjRbf_CalculateWorkSize(100, 0, 64, 0));
    // The queried size has to suffice for a work area at any address. The vector is 8 bytes longer
    // than the query, so the shifted area stays inside it while only the queried size is passed.
    for (int offset = 0; offset < 8; ++offset)
    {
        const VixSjUniConfig config{1, 1, 16};
        std::vector<uint8_t> work(vixSjUni_CalcWorkSizeByConfig(&config) + 8);
        VixSjUni* u = vixSjUni_CreateByConfigInWork(&config, work.data() + offset, uint32_t(work.size() - 8));
        ASSERT_NE(u, nullptr) << offset;
        EXPECT_NE(u->Base.Lock, nullptr);
        vixSj_Destroy(&u->Base);
    }
}

// One thread writes 64 MB through a locked ring, another reads it: every byte once, in order.
TEST_F(VixSjTest, ProducerAndConsumerMove64MegabytesInOrder)
{
    VixSjRbf* r = vixSjRbf_Create(vixHeap_AsIf(heap), 64 * 1024, 4 * 1024, 8, "transfer");
    ASSERT_NE(r, nullptr);
    VixSj* sj = &r->Base;
    constexpr uint64_t total = 64ull << 20;
    // The table length is odd and the XOR term changes every 4096 bytes, so the pattern does not
    // repeat with the 64 KB ring and a byte from an earlier lap is noticed. The table is filled
    // before the producer starts; afterwards both threads only read it.
    std::vector<uint8_t> table(4093);
    std::mt19937 rng(3);
    for (auto& b : table)
        b = uint8_t(rng());
    auto expected = [&](uint64_t at) { return uint8_t(table[at % table.size()] ^ (at >> 12)); };

    std::thread producer(
        [&]
        {
            std::mt19937 sizes(7);
            uint64_t written = 0;
            while (written < total)
            {
                VixSjChunk c;
                // Capped by what is left, so the producer stops at exactly 64 MB. The chunk may be
                // shorter than asked for, which is why the steps below go by c.size.
                vixSj_GetChunk(sj, 0, std::min<uint64_t>(1 + sizes() % 9000, total - written), &c);
                if (!c.size)
                {
                    std::this_thread::yield();
                    continue;
                }
                for (uint32_t i = 0; i < c.size; ++i)
                    c.data[i] = expected(written + i);
                written += c.size;
                // Until this put the chunk belongs to the producer alone, so it is filled without
                // holding the ring's lock; the put makes it visible to the reader.
                vixSj_PutChunk(sj, 1, c);
            }
        });
    uint64_t read = 0;
    uint64_t wrong = 0;
    std::mt19937 sizes(11);
    while (read < total)
    {
        VixSjChunk c;
        vixSj_GetChunk(sj, 1, 1 + sizes() % 7000, &c);
        if (!c.size)
        {
            std::this_thread::yield();
            continue;
        }
        // Mismatches are counted, not asserted: a fatal assertion would return with the producer
        // still joinable, and destroying such a std::thread ends the process.
        for (uint32_t i = 0; i < c.size; ++i)
            wrong += c.data[i] != expected(read + i);
        read += c.size;
        vixSj_PutChunk(sj, 0, c);
    }
    producer.join();
    EXPECT_EQ(read, total);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(vixSj_GetTotalSize(sj, 0), 64u * 1024);
    vixSj_Destroy(sj);
}

} // namespace
