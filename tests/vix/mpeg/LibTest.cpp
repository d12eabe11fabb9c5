// Library start, handle slots, conditions, error records and the life-cycle hooks.
#include "vix/mpeg/MpvLib.h"

#include "port/sys/Cpu.h"
#include "vix/kernels/MpvCoefTables.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Both lists live at namespace scope so that the captureless hook lambdas and recordLibError can
// append to them. They outlive a test, which is why SetUp empties them.
std::vector<std::string> calls;
std::vector<uint32_t> libErrors;

void recordLibError(void*, uint32_t code)
{
    libErrors.push_back(code);
}

// Only the address of this variable counts: Create hands it out as the extension's handle, and
// Destroy compares against it to show that the same pointer came back.
int fakeM2v = 0;

// Call this before init, since the Init hook runs while the library starts. Hooks that are not
// assigned below stay null.
void installRecordingHooks()
{
    mpvM2vHooks = MpvM2vHooks{};
    mpvM2vHooks.installed = 1;
    mpvM2vHooks.Init = [](int32_t n, void* area, int32_t size) {
        std::memset(area, 0xA5, size_t(size)); // the whole area is the extension's
        calls.push_back("Init " + std::to_string(n) + " " + std::to_string(size));
    };
    // The log text tells whether a worker group was passed, which depends on the number of
    // processors.
    mpvM2vHooks.Create = [](void* group) -> void* {
        calls.push_back(group ? "Create group" : "Create");
        return &fakeM2v;
    };
    mpvM2vHooks.Destroy = [](void* m2v) { calls.push_back(m2v == &fakeM2v ? "Destroy" : "Destroy ?"); };
    mpvM2vHooks.Finish = [] { calls.push_back("Finish"); };
    // The text keeps a call for one handle ("h") apart from a call for all of them ("null"), so a
    // test can see which form reached the extension.
    mpvM2vHooks.SetCond = [](void* m2v, int32_t i, int32_t v) {
        calls.push_back(std::string(m2v ? "SetCond h " : "SetCond null ") + std::to_string(i) + "=" + std::to_string(v));
    };
    mpvM2vHooks.SetMbFunc = [](void* m2v, int32_t n, MpvMbFunc, void*) {
        calls.push_back(std::string(m2v ? "SetMbFunc h " : "SetMbFunc null ") + std::to_string(n));
    };
    mpvM2vHooks.StopDecode = [](void*) { calls.push_back("StopDecode"); };
}

class MpvLibTest : public ::testing::Test
{
protected:
    // The library and its handles live inside this buffer, so it has to last until the finishes in
    // TearDown have run.
    std::vector<uint8_t> work;
    int inits = 0; // each start counts: the workers end with the last finish

    // Fills the area with 0xCC before the start, so a test can tell bytes the library wrote from
    // bytes it left alone. The extra byte makes room for the shifted start address. Only a
    // successful start is counted, because only that one needs a matching MPV_Finish.
    uint32_t init(int32_t slots)
    {
        work.assign(size_t(MPV_WorkSize(slots)) + 1, 0xCC); // the area starts one byte in
        const uint32_t result = MPV_Init(slots, work.data() + 1); // misaligned on purpose
        inits += result == 0;
        return result;
    }
    // The hook table and the library error record are globals, so a value left by one test would
    // show up in the next.
    void SetUp() override
    {
        calls.clear();
        libErrors.clear();
        mpvM2vHooks = MpvM2vHooks{};
        mpvLib.err = MpvErrInfo{};
    }
    // The hooks go first, so the remaining finishes do not run the recording lambdas. Then each
    // counted start gets its finish while the work buffer still exists.
    void TearDown() override
    {
        mpvM2vHooks = MpvM2vHooks{};
        for (; inits > 0; --inits)
            MPV_Finish();
    }
};

// The handle count is the slot count divided by 8 and rounded up: 9 slots give 2 handles and 17
// give 3. Each round starts the library again without a finish; TearDown makes up for all four.
TEST_F(MpvLibTest, SlotCountGivesOneHandlePerGroupOfEight)
{
    for (auto [slots, handles] : {std::pair{8, 1}, {9, 2}, {16, 2}, {17, 3}})
    {
        ASSERT_EQ(init(slots), 0u);
        std::vector<MpvHandle*> made;
        // Running out of slots is the expected end of this loop: MPV_Create then returns null.
        while (MpvHandle* h = MPV_Create())
            made.push_back(h);
        EXPECT_EQ(int(made.size()), handles) << slots;
        // Rounds the odd start address up to the next multiple of 128, as the library is expected
        // to do. An address ending in 0x01 becomes one ending in 0x80. Handles then follow every 8
        // * 8192 = 65536 bytes.
        auto* start = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(work.data() + 1) + 127) & ~uintptr_t(127));
        for (size_t i = 0; i < made.size(); ++i)
            EXPECT_EQ(reinterpret_cast<uint8_t*>(made[i]), start + i * 8 * 8192);
        // The zeroed area ends exactly at the library block's end, inside the size asked for.
        size_t end = size_t(start - work.data()) + size_t(slots) * 8192 + 8192;
        // Must be an ASSERT, because the next lines index work with end. For 9 slots the area
        // spans ten blocks of 8192 bytes after start, the last one being the library block.
        ASSERT_LE(end, work.size());
        EXPECT_EQ(work[end - 1], 0);
        // When the area fills the buffer exactly there is no byte behind it to look at.
        if (end < work.size()) { EXPECT_EQ(work[end], 0xCC); }
        for (MpvHandle* h : made)
            EXPECT_EQ(MPV_Destroy(h), 0u);
    }
}

TEST_F(MpvLibTest, InitBuildsScanOrdersMatricesAndClipTable)
{
    ASSERT_EQ(init(8), 0u);
    const int8_t firstF32[] = {0, 4, 1, 2, 5, 8, 12};
    EXPECT_EQ(std::memcmp(mpvLib.block->scanF32, firstF32, 7), 0);
    EXPECT_EQ(std::memcmp(mpvLib.block->scanS16, mpvZigzagScan.data(), 64), 0);
    // The float matrix is stored in permuted order, so natural position p has to go through
    // DCT_F32Index before the lookup.
    for (int p = 0; p < 64; ++p)
        EXPECT_EQ(mpvLib.block->intraF32[DCT_F32Index(p)], mpvDefaultIntraMatrix[p]);
    // MpvClipTable points into the middle of its storage, so negative indices are valid down to at
    // least -384. It clamps to a byte: -1 gives 0 and 256 gives 255.
    for (int i = -384; i < 640; ++i)
        ASSERT_EQ(MpvClipTable[i], i < 0 ? 0 : (i > 255 ? 255 : i)) << i;
    EXPECT_NE(mpvLib.block->prescale[0], 0.0f);
    EXPECT_NE(mpvLib.block->idctS16, nullptr);
    EXPECT_EQ(std::string(MPV_GetVersionStr()), "\nVIX MPV/PCx64 Ver.2.108 Build:Jun  1 2016 13:19:08\n");

    MpvHandle* h = MPV_Create();
    ASSERT_NE(h, nullptr);
    // A new handle begins with the float scan order and points at the library's shared table, so
    // it depends on the library block staying in place.
    EXPECT_EQ(h->ctx.scanOrder, mpvLib.block->scanF32);
    EXPECT_EQ(h->ctx.coefTable8 != nullptr, true);
    // The transform job, the context and the handle refer to the same output blocks. If one
    // pointer went elsewhere, transformed samples would not reach the code that reads them.
    EXPECT_EQ(h->ctx.f32Job.outBlocks, h->ctx.outBlocks);
    EXPECT_EQ(h->ctx.outBlocks[5], h->outputBlocks[5]);
    EXPECT_EQ(h->ctx.nonIntraQuantMatrix[63], 16);
    EXPECT_EQ(h->picAtr.ext16, 1);
    EXPECT_EQ(h->picAtr.ext21[1], -1);
    EXPECT_EQ(h->picAtr.aspectRatio, 1);
    MPV_Destroy(h);
}

TEST_F(MpvLibTest, InitRefusesMissingWorkArea)
{
    MPV_SetErrFunc(nullptr, recordLibError, nullptr);
    EXPECT_EQ(MPV_Init(8, nullptr), MPV_ERR_INIT_ARGUMENT);
    EXPECT_EQ(MPV_Init(0, work.data()), MPV_ERR_INIT_ARGUMENT);
    // Each refused start reports once, through a function registered while no library is running.
    // As init is not used here, TearDown has nothing to finish.
    EXPECT_EQ(libErrors.size(), 2u);
}

TEST_F(MpvLibTest, TransformErrorsReachTheLibraryRecord)
{
    ASSERT_EQ(init(8), 0u);
    MPV_SetErrFunc(nullptr, recordLibError, nullptr);
    // An 8 x 8 block has positions 0 to 63. The function takes no handle, so its error can only go
    // to the library's record.
    DCT_F32Index(300);
    EXPECT_EQ(libErrors, std::vector<uint32_t>{DCT_ERR_F32_INDEX});
    MpvErrInfo info;
    MPV_GetErrInfo(nullptr, &info);
    EXPECT_EQ(info.lastCode, DCT_ERR_F32_INDEX);
}

TEST_F(MpvLibTest, DoubleDestroyReportsToTheLibraryRecord)
{
    ASSERT_EQ(init(8), 0u);
    MPV_SetErrFunc(nullptr, recordLibError, nullptr);
    MpvHandle* h = MPV_Create();
    std::vector<uint32_t> handleErrors;
    // The vector travels as the user pointer, since the lambda captures nothing.
    MPV_SetErrFunc(h, [](void* u, uint32_t c) { static_cast<std::vector<uint32_t>*>(u)->push_back(c); }, &handleErrors);
    EXPECT_EQ(MPV_Destroy(h), 0u);
    // After the first destroy h is no longer a live handle, so its own error function must stay
    // silent and the library's gets the report.
    EXPECT_EQ(MPV_Destroy(h), MPV_ERR_DESTROY);
    EXPECT_EQ(MPV_Destroy(nullptr), MPV_ERR_DESTROY);
    EXPECT_EQ(libErrors, (std::vector<uint32_t>{MPV_ERR_DESTROY, MPV_ERR_DESTROY}));
    EXPECT_TRUE(handleErrors.empty());
    MpvErrInfo info;
    EXPECT_EQ(MPV_GetErrInfo(nullptr, &info), 0u);
    EXPECT_EQ(info.lastCode, MPV_ERR_DESTROY);
    // A pointer inside the work area that is not a group leader is no handle either.
    auto* notLeader = reinterpret_cast<MpvHandle*>(reinterpret_cast<uint8_t*>(h) + 8192);
    // A slot is 8192 bytes and handles begin at every eighth slot, so this address is the second
    // slot of h's own group.
    EXPECT_EQ(MPV_SetCond(notLeader, 1, 0), MPV_ERR_SETCOND);
}

TEST_F(MpvLibTest, HandleChecksReportTheirOwnCodes)
{
    ASSERT_EQ(init(8), 0u);
    MpvHandle* h = MPV_Create();
    // From here on h is stale but not null, and it still points into the work buffer. Each entry
    // point must notice that and return its own code.
    MPV_Destroy(h);
    int32_t v = 0;
    MpvErrInfo info;
    EXPECT_EQ(MPV_SetCond(h, 1, 0), MPV_ERR_SETCOND);
    EXPECT_EQ(MPV_GetCond(h, 1, &v), MPV_ERR_GETCOND);
    EXPECT_EQ(MPV_SetErrFunc(h, nullptr, nullptr), MPV_ERR_SETERRFUNC);
    EXPECT_EQ(MPV_GetErrInfo(h, &info), MPV_ERR_GETERRINFO);
    EXPECT_EQ(MPV_StopDecode(h), MPV_ERR_STOP);
}

TEST_F(MpvLibTest, ConditionsReachLiveAndLaterHandles)
{
    // 24 slots give three handles, enough for a, b and c.
    ASSERT_EQ(init(24), 0u);
    MpvHandle* a = MPV_Create();
    MpvHandle* b = MPV_Create();
    int32_t v = 0;
    const int32_t defaults[16] = {0, 1, 1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(MPV_GetCond(a, i, &v), 0u);
        EXPECT_EQ(v, defaults[i]) << i;
    }
    // Condition 16 has its own starting value, INT32_MAX, outside the table of sixteen defaults.
    EXPECT_EQ(MPV_GetCond(a, 16, &v), 0u);
    EXPECT_EQ(v, INT32_MAX);

    ASSERT_EQ(MPV_SetCond(b, 5, 9), 0u);
    MPV_Destroy(b); // b's own value must not come back with a new handle
    ASSERT_EQ(MPV_SetCond(nullptr, 7, 42), 0u);
    ASSERT_EQ(MPV_SetCond(nullptr, 16, 100), 0u); // live handles only: the defaults have no slot 16
    EXPECT_EQ(MPV_GetCond(a, 7, &v), 0u);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(MPV_GetCond(a, 16, &v), 0u);
    EXPECT_EQ(v, 100);
    // c is created after both calls with a null handle. It takes 42 from the changed defaults,
    // finds condition 5 back at 0, and starts condition 16 at INT32_MAX again.
    MpvHandle* c = MPV_Create();
    MPV_GetCond(c, 7, &v);
    EXPECT_EQ(v, 42);
    MPV_GetCond(c, 5, &v);
    EXPECT_EQ(v, 0);
    MPV_GetCond(c, 16, &v);
    EXPECT_EQ(v, INT32_MAX);
    MPV_GetCond(nullptr, 7, &v);
    EXPECT_EQ(v, 42);

    // Indices outside 0-16 are refused and write nothing.
    MPV_SetErrFunc(nullptr, recordLibError, nullptr);
    int32_t before[16];
    std::memcpy(before, c->ctx.conditions, sizeof before);
    for (int32_t bad : {-1, 17, 1000, INT32_MIN})
    {
        EXPECT_EQ(MPV_SetCond(c, bad, 1), MPV_ERR_SETCOND);
        EXPECT_EQ(MPV_SetCond(nullptr, bad, 1), MPV_ERR_SETCOND);
        EXPECT_EQ(MPV_GetCond(c, bad, &v), MPV_ERR_GETCOND);
    }
    EXPECT_EQ(std::memcmp(before, c->ctx.conditions, sizeof before), 0);
    EXPECT_EQ(libErrors.size(), 4u); // the null-handle calls; the others went to c's record
    MpvErrInfo info;
    MPV_GetErrInfo(c, &info);
    // MPV_GetCond is the last call on c in each round, so its code is the one that remains.
    EXPECT_EQ(info.lastCode, MPV_ERR_GETCOND);
    MPV_Destroy(a);
    MPV_Destroy(c);
}

TEST_F(MpvLibTest, LifeCycleCallsTheHooksInOrder)
{
    installRecordingHooks();
    ASSERT_EQ(init(8), 0u);
    MpvHandle* h = MPV_Create();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->m2v, &fakeM2v);
    MPV_SetCond(h, 11, 2);
    MPV_SetCond(nullptr, 13, 6);
    MPV_SetMbFunc(h, 20, nullptr, nullptr);
    MPV_StopDecode(h); // an MPEG-1 (undecided) handle does not stop the extension
    h->streamKind = 2;
    MPV_StopDecode(h);
    EXPECT_EQ(h->stop, 1);
    MPV_Destroy(h);
    // Finishing by hand puts "Finish" into the log before it is compared. The decrement below
    // keeps TearDown from finishing a second time.
    MPV_Finish();
    --inits;
    // With more than one processor the handle has a slice-worker group, which the extension shares.
    const std::string create = port::sys::cpuCount() > 1 ? "Create group" : "Create";
    // A null-handle condition reaches the extension once, as null, and not once per handle. Of the
    // two stop calls only the one made with streamKind 2 appears.
    EXPECT_EQ(calls, (std::vector<std::string>{"Init 256 2097280", create, "SetCond h 11=2", "SetCond null 13=6",
                                               "SetMbFunc h 20", "StopDecode", "Destroy", "Finish"}));
}

TEST_F(MpvLibTest, CheckDecodable)
{
    // The first start code after the sequence header (0xB3) decides: an extension (0xB5) means
    // MPEG-2, another code MPEG-1. With no code after it, or no sequence header, the answer is 0.
    const std::vector<uint8_t> mpeg1 = {0, 0, 1, 0xB3, 1, 2, 3, 0, 0, 1, 0xB8, 0};
    const std::vector<uint8_t> mpeg2 = {0, 0, 1, 0xB3, 1, 2, 3, 0, 0, 1, 0xB5, 0};
    const std::vector<uint8_t> bare = {0, 0, 1, 0xB3, 1, 2, 3};
    const std::vector<uint8_t> none = {0, 0, 1, 0xB8, 0, 0, 1, 0x00};
    EXPECT_EQ(MPV_CheckDecodable(mpeg1.data(), int32_t(mpeg1.size())), 1);
    EXPECT_EQ(MPV_CheckDecodable(mpeg2.data(), int32_t(mpeg2.size())), 0);
    EXPECT_EQ(MPV_CheckDecodable(bare.data(), int32_t(bare.size())), 0);
    EXPECT_EQ(MPV_CheckDecodable(none.data(), int32_t(none.size())), 0);
    // The flag alone makes MPEG-2 acceptable; the function pointers are still null here.
    mpvM2vHooks.installed = 1;
    EXPECT_EQ(MPV_CheckDecodable(mpeg1.data(), int32_t(mpeg1.size())), 1);
    EXPECT_EQ(MPV_CheckDecodable(mpeg2.data(), int32_t(mpeg2.size())), 1);
    EXPECT_EQ(MPV_CheckDecodable(none.data(), int32_t(none.size())), 0);
}

TEST_F(MpvLibTest, SeekDelimCountsPendingErrorsByCondition1)
{
    SJMEM_Init();
    ASSERT_EQ(init(8), 0u);
    MpvHandle* h = MPV_Create();
    std::vector<uint8_t> d = {0, 0, 1, 0xB2, 9, 0, 0, 1, 0xB8, 0, 0, 0};
    SJ sj = SJMEM_Create(d.data(), int32_t(d.size()));
    h->ctx.errorFlag = 1;
    EXPECT_EQ(mpv_SjSeekDelim(h, 8, sj), 0); // condition 1 = 1: counted as resumed
    // The search passes the 0xB2 code and stops at 0xB8, five bytes in, so 12 - 5 = 7 bytes
    // remain.
    EXPECT_EQ(SJ_GetNumData(sj, 1), 7);
    EXPECT_EQ(h->bitstreamErrors, 1);
    EXPECT_EQ(h->err.errorCount, 1);
    EXPECT_EQ(h->err.resumedCount, 1);
    EXPECT_EQ(MPV_GetBitstreamErrCount(h), 1);
    EXPECT_EQ(MPV_IsBitstreamError(h), 0);
    // Nothing is pending now, so a mask without a match in the data gives the plain "not found"
    // result, -3.
    EXPECT_EQ(mpv_SjSeekDelim(h, 64, sj), -3);
    MPV_SetCond(h, 1, 0);
    h->ctx.errorFlag = 1;
    EXPECT_EQ(mpv_SjSeekDelim(h, 8, sj), -2);
    EXPECT_EQ(h->err.resumedCount, 1);
    // Still -2 and not the -3 seen above: with condition 1 at 0 the error stays pending and is
    // reported ahead of the search result.
    EXPECT_EQ(mpv_SjSeekDelim(h, 64, sj), -2);
    SJ_Destroy(sj);
    MPV_Destroy(h);
    SJMEM_Finish();
}

} // namespace
