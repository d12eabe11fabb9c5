// Classic stream joints: the memory view and the ring, pools of 128, handle checks with their code
// pairs, the put-data hook, work-area rings and byte-for-byte copies.
#include "vix/base/Sj.h"
#include "tests/vix/support/ErrorRecorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace
{

// TearDown demands that no joint is in use, so each test has to destroy what it created. Both
// kinds are initialized and finished around each test.
class SjTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SJMEM_Init();
        SJRBF_Init();
    }
    void TearDown() override
    {
        EXPECT_EQ(SJMEM_GetNumInUse(), 0);
        EXPECT_EQ(SJRBF_GetNumInUse(), 0);
        SJRBF_Finish();
        SJMEM_Finish();
    }
    vixtest::ErrorRecorder recorder;
};

TEST_F(SjTest, MemoryViewReadsAndUngets)
{
    std::vector<uint8_t> buffer(1000);
    SJ sj = SJMEM_Create(buffer.data(), 1000);
    ASSERT_NE(sj, nullptr);
    EXPECT_EQ(std::memcmp(SJ_GetUuid(sj), SJMEM_Uuid, 16), 0);
    EXPECT_EQ(SJ_GetNumData(sj, 1), 1000);
    EXPECT_EQ(SJ_GetNumData(sj, 0), 0);
    SJCK ck;
    SJ_GetChunk(sj, 1, 300, &ck);
    EXPECT_EQ(ck.data, buffer.data());
    EXPECT_EQ(ck.len, 300);
    EXPECT_EQ(SJ_GetNumData(sj, 1), 700);
    int32_t n = 0;
    // The query takes nothing: 800 bytes are not available, so it returns 0 and puts the 700 that
    // are into n.
    EXPECT_EQ(SJ_IsGetChunk(sj, 1, 800, &n), 0);
    EXPECT_EQ(n, 700);
    // Giving back the whole chunk makes all 1000 bytes readable again.
    SJ_UngetChunk(sj, 1, &ck);
    EXPECT_EQ(SJ_GetNumData(sj, 1), 1000);
    SJ_PutChunk(sj, 0, &ck); // nothing happens
    EXPECT_TRUE(recorder.coded().empty());
    SJ_GetChunk(sj, 0, 10, &ck);
    EXPECT_EQ(ck.len, 0);
    SJ_GetChunk(sj, 2, 10, &ck);
    SJ_UngetChunk(sj, 0, &ck);
    EXPECT_EQ(recorder.coded(), (std::vector<std::string>{"SJMEM Error", "SJMEM Error"}));
    EXPECT_EQ(SJMEM_GetBuffer(sj), buffer.data());
    EXPECT_EQ(SJMEM_GetBufSize(sj), 1000);
    SJ_Destroy(sj);
}

// All joints share a single byte, as only the number of objects matters here. Memory views made
// with and without a lock are mixed to show that they draw on the same pool.
TEST_F(SjTest, PoolsHold128)
{
    uint8_t byte = 0;
    std::vector<SJ> made;
    for (int i = 0; i < 128; ++i)
        made.push_back(i % 2 ? SJMEM_Create(&byte, 1) : SJMEM_CreateWithLock(&byte, 1));
    // The 129th object is refused with null. The ring loop below still gets its 128, so the two
    // kinds do not share a pool.
    EXPECT_EQ(SJMEM_Create(&byte, 1), nullptr);
    for (int i = 0; i < 128; ++i)
        made.push_back(SJRBF_Create(&byte, 1, 0));
    EXPECT_EQ(SJRBF_Create(&byte, 1, 0), nullptr);
    for (SJ sj : made)
    {
        ASSERT_NE(sj, nullptr);
        SJ_Destroy(sj);
    }
    // After all were destroyed, a slot can be had again.
    SJ again = SJMEM_Create(&byte, 1);
    EXPECT_NE(again, nullptr);
    SJ_Destroy(again);
    // Both pools are cleared by the last finish.
    SJMEM_Finish();
    // Initializes once more because TearDown will call SJMEM_Finish itself.
    SJMEM_Init();
    EXPECT_EQ(SJMEM_GetNumInUse(), 0);
}

// Every checked call reports its pair: the first number for a null handle, the second for one no longer in
// use.
TEST_F(SjTest, HandleChecksReportTheirCodes)
{
    uint8_t bytes[16];
    SJCK ck{};
    int32_t n;
    using Call = std::function<void(SJ)>;
    const struct
    {
        const char* what;
        // A std::function and not a plain pointer, since some calls capture the chunk or the count
        // by reference.
        Call call;
        int mem, rbf; // the first number of each pair; 0 where the kind has no such call
    } cases[] = {
        {"Destroy", [](SJ sj) { SJ_Destroy(sj); }, 31, 1},
        {"GetUuid", [](SJ sj) { SJ_GetUuid(sj); }, 33, 3},
        {"EntryErrFunc", [](SJ sj) { SJ_EntryErrFunc(sj, nullptr, nullptr); }, 35, 5},
        {"Reset", [](SJ sj) { SJ_Reset(sj); }, 37, 7},
        {"GetNumData", [](SJ sj) { SJ_GetNumData(sj, 1); }, 39, 9},
        {"GetChunk", [&](SJ sj) { SJ_GetChunk(sj, 1, 1, &ck); }, 41, 11},
        {"PutChunk", [&](SJ sj) { SJ_PutChunk(sj, 1, &ck); }, 43, 13},
        {"UngetChunk", [&](SJ sj) { SJ_UngetChunk(sj, 1, &ck); }, 45, 15},
        {"IsGetChunk", [&](SJ sj) { SJ_IsGetChunk(sj, 1, 1, &n); }, 47, 17},
    };
    SJ mem = SJMEM_Create(bytes, 16);
    SJ rbf = SJRBF_Create(bytes, 16, 0);
    // The tables are fetched while both objects are alive; they are put back into the dead objects
    // for each check.
    const SJ_IF* memIf = mem->Vtbl;
    const SJ_IF* rbfIf = rbf->Vtbl;
    SJ_Destroy(mem);
    SJ_Destroy(rbf);
    for (const auto& c : cases)
    {
        for (int kind = 0; kind < 2; ++kind)
        {
            SCOPED_TRACE(std::string(c.what) + (kind ? " SJRBF" : " SJMEM"));
            // The number for an invalid handle is the next one up. GetChunk on a ring has 11, so
            // null gives E2004090211 and a dead handle E2004090212; %02d turns 1 into 01.
            const int first = kind ? c.rbf : c.mem;
            char nullText[64], invalidText[64];
            std::snprintf(nullText, sizeof nullText, "E20040902%02d : NULL pointer is passed.", first);
            std::snprintf(invalidText, sizeof invalidText, "E20040902%02d : Specified handle is invalid.",
                          first + 1);
            // A dead object keeps its table so the call reaches the check; a null one goes through a
            // stand-in that carries the table.
            SJ dead = kind ? rbf : mem;
            dead->Vtbl = kind ? rbfIf : memIf;
            recorder.clear();
            c.call(dead);
            EXPECT_EQ(recorder.coded(), std::vector<std::string>{invalidText});
            recorder.clear();
            const SJ_IF* table = kind ? rbfIf : memIf;
            // The SJ_ calls go through the handle's own table, which a null handle does not have,
            // so the matching entry is chosen by name and called directly.
            if (std::string(c.what) == "Destroy")
                table->Destroy(nullptr);
            else if (std::string(c.what) == "GetUuid")
                table->GetUuid(nullptr);
            else if (std::string(c.what) == "EntryErrFunc")
                table->EntryErrFunc(nullptr, nullptr, nullptr);
            else if (std::string(c.what) == "Reset")
                table->Reset(nullptr);
            else if (std::string(c.what) == "GetNumData")
                table->GetNumData(nullptr, 1);
            else if (std::string(c.what) == "GetChunk")
                table->GetChunk(nullptr, 1, 1, &ck);
            else if (std::string(c.what) == "PutChunk")
                table->PutChunk(nullptr, 1, &ck);
            else if (std::string(c.what) == "UngetChunk")
                table->UngetChunk(nullptr, 1, &ck);
            else
                table->IsGetChunk(nullptr, 1, 1, &n);
            EXPECT_EQ(recorder.coded(), std::vector<std::string>{nullText});
            // The table is taken off again, so a dead object carries one only while its own checks
            // run.
            dead->Vtbl = nullptr;
        }
    }
    // These calls take no detour through a table, so null can be passed directly.
    const struct
    {
        std::function<void()> call;
        const char* text;
    } accessors[] = {
        {[] { SJMEM_GetBuffer(nullptr); }, "E2004090249 : NULL pointer is passed."},
        {[] { SJMEM_GetBufSize(nullptr); }, "E2004090251 : NULL pointer is passed."},
        {[] { SJRBF_GetBuffer(nullptr); }, "E2004090221 : NULL pointer is passed."},
        {[] { SJRBF_GetBufSize(nullptr); }, "E2004090223 : NULL pointer is passed."},
        {[] { SJRBF_GetXtrSize(nullptr); }, "E2004090225 : NULL pointer is passed."},
        {[] { SJRBF_SetCounter(nullptr, 0, 0, 0); }, "E2004090227 : NULL pointer is passed."},
        {[] { SJRBF_GetCounter(nullptr, 0, 0); }, "E2004090229 : NULL pointer is passed."},
        {[] { SJRBF_SetPutDataHook(nullptr, 1, nullptr, nullptr); }, "E2006120701 : NULL pointer is passed."},
        {[] { SJRBF_CreateInWork(nullptr, 200); }, "E2005120201 : NULL pointer is passed."},
        {[]
         {
             // The array is large enough, but the stated size of 115 is what counts, one byte
             // below the 116 that SJRBF_CalcWorkSize returns.
             static uint8_t work[200];
             SJRBF_CreateInWork(work, 115);
         },
         "E2005120202 : Work area size is too short."},
        {[] { SJRBF_SetBuffer(nullptr, nullptr, 0, 0); }, "E2005120203 : NULL pointer is passed."},
    };
    for (const auto& a : accessors)
    {
        recorder.clear();
        a.call();
        EXPECT_EQ(recorder.coded(), std::vector<std::string>{a.text});
    }
}

TEST_F(SjTest, RingLikeTheCurrentOneWithItsReports)
{
    // 100 ring bytes plus 20 extra ones behind them, which let a chunk run past the ring's end
    // without being split.
    std::vector<uint8_t> buffer(120);
    SJ sj = SJRBF_Create(buffer.data(), 100, 20);
    ASSERT_NE(sj, nullptr);
    EXPECT_EQ(SJRBF_GetBufSize(sj), 100);
    EXPECT_EQ(SJRBF_GetXtrSize(sj), 20);
    // The hook is a plain function pointer without captures, so its totals live here and reach it
    // through the argument.
    struct Hooked
    {
        int calls = 0;
        int32_t bytes = 0;
    } hooked;
    SJRBF_SetPutDataHook(
        sj, 1,
        [](void* arg, const SJCK* ck)
        {
            ++static_cast<Hooked*>(arg)->calls;
            static_cast<Hooked*>(arg)->bytes += ck->len;
        },
        &hooked);
    SJCK ck;
    // Passing 90 bytes through both lines moves the read and write positions to 90, so that the
    // next free chunk has to cross the end.
    SJ_GetChunk(sj, 0, 90, &ck);
    SJ_PutChunk(sj, 1, &ck);
    SJ_GetChunk(sj, 1, 90, &ck);
    SJ_PutChunk(sj, 0, &ck);
    int32_t n;
    // From position 90 there are 10 bytes to the end and 20 extra ones, so a contiguous chunk can
    // have 30 bytes and not the 40 asked for.
    EXPECT_EQ(SJ_IsGetChunk(sj, 0, 40, &n), 0);
    EXPECT_EQ(n, 30);
    SJ_GetChunk(sj, 0, 40, &ck);
    ASSERT_EQ(ck.len, 30);
    for (int i = 0; i < 30; ++i)
        ck.data[i] = uint8_t(i + 1);
    SJ_PutChunk(sj, 1, &ck);
    // Putting the chunk copies the part beyond the end to the front: ck.data[10], value 11, lands
    // in buffer[0] and ck.data[29], value 30, in buffer[19].
    EXPECT_EQ(buffer[0], 11);
    EXPECT_EQ(buffer[19], 30);
    EXPECT_EQ(hooked.calls, 2);
    EXPECT_EQ(hooked.bytes, 120);
    EXPECT_EQ(SJRBF_GetCounter(sj, 0, 0), 120);
    EXPECT_EQ(SJRBF_GetCounter(sj, 1, 1), 120);

    // A non-matching unget is a parameter error; the taken counter still goes down.
    SJ_GetChunk(sj, 1, 10, &ck);
    SJCK wrong{ck.data + 1, ck.len};
    recorder.clear();
    SJ_UngetChunk(sj, 1, &wrong);
    EXPECT_EQ(recorder.coded(), std::vector<std::string>{"SJRBF Parameter Error"});
    EXPECT_EQ(SJRBF_GetCounter(sj, 1, 0), 90);
    // The true chunk is accepted after the refused one, and all 30 bytes can be read again.
    SJ_UngetChunk(sj, 1, &ck);
    EXPECT_EQ(SJ_GetNumData(sj, 1), 30);
    recorder.clear();
    SJ_PutChunk(sj, 2, &ck);
    // The put to an unknown line is refused, yet the caller's chunk is emptied all the same.
    EXPECT_EQ(ck.data, nullptr);
    SJRBF_SetPutDataHook(sj, 0, nullptr, nullptr);
    EXPECT_EQ(recorder.coded(), (std::vector<std::string>{"SJRBF Parameter Error", "SJRBF Parameter Error"}));
    SJ_Destroy(sj);

    // A ring without bytes reports its size on take and unget.
    sj = SJRBF_Create(buffer.data(), 0, 0);
    // Creating a ring of size 0 succeeds; the error comes only when it is used, with a separate
    // code for each call.
    recorder.clear();
    SJ_GetChunk(sj, 1, 10, &ck);
    SJ_UngetChunk(sj, 1, &ck);
    EXPECT_EQ(recorder.coded(), (std::vector<std::string>{"E2004090219 : Illegal buffer size.",
                                                          "E2004090220 : Illegal buffer size."}));
    SJ_Destroy(sj);
}

// A work-area ring has no lock; a byte-for-byte copy of it works as the original would.
TEST_F(SjTest, WorkAreaRingCopiesByteForByte)
{
    EXPECT_EQ(SJRBF_CalcWorkSize(), 116);
    // The extra byte makes the work area start at an odd address, which must be accepted with just
    // the 116 bytes asked for.
    alignas(8) uint8_t work[116 + 1];
    SJ sj = SJRBF_CreateInWork(work + 1, 116);
    ASSERT_NE(sj, nullptr);
    EXPECT_EQ(sj->LockFlag, 0);
    uint8_t buffer[64];
    // The work area holds only the ring's state, so its data buffer has to be set before the first
    // chunk is taken.
    SJRBF_SetBuffer(sj, buffer, 64, 0);
    SJCK ck;
    SJ_GetChunk(sj, 0, 24, &ck);
    SJ_PutChunk(sj, 1, &ck);
    SJRBF_OBJ copy;
    // Copied after 24 bytes were put, so the copy starts out with those bytes waiting to be read.
    std::memcpy(&copy, sj, sizeof copy);
    SJ_GetChunk(&copy.Head, 1, 100, &ck);
    // Both rings point to the same data bytes but keep their own positions, so reading through the
    // copy does not use up the original's data.
    EXPECT_EQ(ck.data, buffer);
    EXPECT_EQ(ck.len, 24);
    EXPECT_EQ(SJ_GetNumData(sj, 1), 24); // the original is untouched
    SJ_Destroy(sj);
    // The copy never came from a create call. Destroying it must not upset the count of rings in
    // use, which TearDown expects to be 0.
    SJ_Destroy(&copy.Head);
}

} // namespace
