// The extension's hooks, pool, conditions, error records and queries, and the checks M2V_DecodeFrm
// makes before it decodes anything.
#include "tests/vix/mpeg2/support/M2vWriter.h"
#include "tools/vxm/MpvDriver.h"
#include "vix/mpeg/MpvM2vHooks.h"
#include "vix/mpeg2/M2vContext.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// Exercises the decoder's outer interface: the hook table, the context pool, conditions, error
// records, queries and the checks made before decoding. SetUp gives the library a pool of 256
// contexts in the fixture's area, and the tests take contexts from it with M2V_Create. Pool,
// default conditions, global error record and hook table are shared by the whole process, so SetUp
// puts the pool and the conditions back to a known state. decodeFrm() runs the order the decoder
// needs, headers first and then the picture, and returns the picture call's result.
class M2vHooksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SJMEM_Init();
        ASSERT_EQ(M2V_Init(256, area.data(), int32_t(area.size())), 256);
        // A null context addresses the defaults, which outlive a test; without this, a value set
        // by one test would turn up in the contexts of the next.
        for (int i = 0; i < 16; ++i)
            M2V_SetCond(nullptr, i, 0);
    }
    void TearDown() override { SJMEM_Finish(); }

    // Runs M2V_DecodeFrm on stream bytes after their headers.
    uintptr_t decodeFrm(M2vContext* c, const std::vector<uint8_t>& bytes, MpvDecFrmParam* p)
    {
        // The stream takes writable memory, so it gets a copy and the caller's bytes can be
        // decoded repeatedly.
        std::vector<uint8_t> copy(bytes);
        SJ sj = SJMEM_Create(copy.data(), int32_t(copy.size()));
        // The header result is ignored on purpose: some tests need to see what M2V_DecodeFrm does
        // after headers that are missing.
        M2V_DecodePicAtr(c, sj);
        const uintptr_t r = M2V_DecodeFrm(c, sj, p);
        SJ_Destroy(sj);
        return r;
    }
    // One 8192-byte slot per context, plus 128 bytes that let the first slot be moved up to a
    // 128-byte boundary.
    std::vector<uint8_t> area = std::vector<uint8_t>(256 * 8192 + 128);
};

TEST_F(M2vHooksTest, InstallFillsEverySlotAndTheFlag)
{
    const MpvM2vHooks saved = mpvM2vHooks;
    // The table is emptied first, so a slot that installation leaves out shows as null instead of
    // keeping an older pointer.
    mpvM2vHooks = MpvM2vHooks{};
    M2V_InstallHooks();
    const MpvM2vHooks& k = mpvM2vHooks;
    EXPECT_EQ(k.installed, 1);
    const void* slots[] = {(void*)k.SkipToPicture,    (void*)k.SetErrFunc,    (void*)k.DecodeFrm,
                           (void*)k.GetBitRate,       (void*)k.CheckSequence, (void*)k.SetCond,
                           (void*)k.StopDecode,       (void*)k.GetGopFlags,   (void*)k.GetUserData,
                           (void*)k.DecodePicAtr,     (void*)k.Destroy,       (void*)k.Create,
                           (void*)k.GetVersionString, (void*)k.GetErrInfo,    (void*)k.SetUserDataBuffer,
                           (void*)k.Finish,           (void*)k.Init,          (void*)k.SetMbFunc,
                           (void*)k.SetHeaderCopy,    (void*)k.GetPicAtr,     (void*)k.GetVbvInfo};
    for (const void* s : slots)
        EXPECT_NE(s, nullptr);
    EXPECT_STREQ(k.GetVersionString(), "\nVIX M2V/PCx64 Ver.2.079 Build:Jun  1 2016 13:19:10\n");
    // The table is global and has to be put back; the checks above are EXPECTs, which do not leave
    // the test before this line.
    mpvM2vHooks = saved;
}

// The count returned is what fits, not what was asked for. 256 slots need 256 * 8192 + 128 bytes,
// so one byte less gives 255, and room for three gives 3 of 4. A null area gives an empty pool,
// from which M2V_Create returns null.
TEST_F(M2vHooksTest, PoolCountFollowsTheAreaSize)
{
    std::vector<uint8_t> small(256 * 8192 + 127);
    EXPECT_EQ(M2V_Init(256, small.data(), int32_t(small.size())), 255);
    EXPECT_EQ(M2V_Init(4, small.data(), 3 * 8192 + 128), 3);
    EXPECT_EQ(M2V_Init(4, nullptr, 1 << 20), 0);
    EXPECT_EQ(M2V_Create(nullptr), nullptr);
    // More than the companion area holds is capped.
    std::vector<uint8_t> big(300 * 8192 + 128);
    EXPECT_EQ(M2V_Init(300, big.data(), int32_t(big.size())), 256);
}

// Fills the pool, then frees one context in the middle. As that is the only free slot, the next
// M2V_Create must return the same address.
TEST_F(M2vHooksTest, TheSlotAfterTheLastIsRefused)
{
    std::vector<M2vContext*> made;
    for (int i = 0; i < 256; ++i)
    {
        M2vContext* c = M2V_Create(nullptr);
        ASSERT_NE(c, nullptr) << i;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 128, 0u);
        made.push_back(c);
    }
    EXPECT_EQ(M2V_Create(nullptr), nullptr);
    M2V_Destroy(made[7]);
    EXPECT_EQ(M2V_Create(nullptr), made[7]);
    // Worker records lie apart from the pool and from each other.
    EXPECT_NE(m2v_WorkerRecord(made[0], 1), m2v_WorkerRecord(made[1], 1));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m2v_WorkerRecord(made[0], 7)) % 128, 0u);
}

// The default for condition 12 is set before the context is made, since M2V_Create copies the
// defaults as they stand. The executor is a made-up address that is only stored and compared.
TEST_F(M2vHooksTest, CreateSetsDefaults)
{
    M2V_SetCond(nullptr, 12, 3);
    M2vContext* c = M2V_Create(reinterpret_cast<void*>(0x1000));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->conditions[12], 3);
    EXPECT_EQ(c->mbInterval, 0x7FFFFFFF);
    EXPECT_EQ(c->sliceExecutor, reinterpret_cast<void*>(0x1000));
    MpvPicAtr a{};
    M2V_GetPicAtr(c, &a);
    EXPECT_EQ(a.ext15, 3);
    EXPECT_EQ(a.ext16, 1);
    EXPECT_EQ(a.ext18, 1);
    EXPECT_EQ(a.ext21[0], -1);
    EXPECT_EQ(a.ext22[1], 1);
    EXPECT_EQ(a.aspectRatio, 1);
    EXPECT_EQ(a.ext24[1], 255);
    EXPECT_EQ(a.ext25[3], 255);
    EXPECT_EQ(a.ext26[0], 255);
    // Each starting value differs from the one expected wherever it is checked, so an output left
    // unwritten is noticed.
    int32_t closed = -1, broken = -1, bytes = -1, delay = -1, third = 0, rate = -1;
    M2V_GetGopFlags(c, &closed, &broken);
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(broken, 1);
    M2V_GetVbvInfo(c, &bytes, &delay, &third);
    EXPECT_EQ(third, -1);
    M2V_GetBitRate(c, &rate);
    EXPECT_EQ(rate, 0);
}

// A null context changes the defaults and the contexts in use at once, while a real context
// changes only itself. So a ends with 9, the freed b keeps 0, and the context made afterwards
// starts with the default 7 rather than a's value.
TEST_F(M2vHooksTest, ConditionsWithoutContextReachDefaultsAndContextsInUse)
{
    M2vContext* a = M2V_Create(nullptr);
    M2vContext* b = M2V_Create(nullptr);
    M2V_Destroy(b);
    EXPECT_EQ(M2V_SetCond(nullptr, 3, 7), 7);
    EXPECT_EQ(a->conditions[3], 7);
    EXPECT_EQ(b->conditions[3], 0); // free: untouched until taken
    EXPECT_EQ(M2V_SetCond(a, 3, 9), 9);
    EXPECT_EQ(a->conditions[3], 9);
    M2vContext* again = M2V_Create(nullptr);
    EXPECT_EQ(again->conditions[3], 7);
    // The library's extra index 16 and negative ones store nothing.
    const int32_t interval = a->mbInterval;
    // Indexes outside the table still return the value passed in, so a caller cannot tell from the
    // result that nothing was stored.
    EXPECT_EQ(M2V_SetCond(a, 16, 5), 5);
    EXPECT_EQ(M2V_SetCond(nullptr, -1, 5), 5);
    EXPECT_EQ(a->mbInterval, interval);
    // The new context may or may not have reused b's slot. If it has, b is valid again and the
    // null call is tried instead, which returns the value; if not, b is still free and must give
    // the error.
    EXPECT_EQ(M2V_SetCond(b == again ? nullptr : b, 3, 1), b == again ? 1 : int32_t(M2V_ERR_SETCOND));
}

// Calls on a context that is not in use must leave their code in the global record, as there is no
// context to hold it. The closing check makes sure the destroyed context's own record was not
// written.
TEST_F(M2vHooksTest, InvalidContextsReportToTheGlobalRecord)
{
    M2vContext* c = M2V_Create(nullptr);
    M2V_Destroy(c);
    struct Case
    {
        uint32_t code;
        void (*call)(M2vContext*);
    };
    const Case cases[] = {
        {M2V_ERR_DESTROY, [](M2vContext* x) { M2V_Destroy(x); }},
        {M2V_ERR_SETCOND, [](M2vContext* x) { M2V_SetCond(x, 1, 1); }},
        {M2V_ERR_SETERRFUNC, [](M2vContext* x) { M2V_SetErrFunc(x, nullptr, nullptr); }},
        {M2V_ERR_GETERRINFO,
         [](M2vContext* x)
         {
             MpvErrInfo e;
             M2V_GetErrInfo(x, &e);
         }},
        {M2V_ERR_DECODEFRM,
         [](M2vContext* x)
         {
             MpvDecFrmParam p{};
             M2V_DecodeFrm(x, nullptr, &p);
         }},
        {M2V_ERR_SKIP, [](M2vContext* x) { M2V_SkipToPicture(x, nullptr); }},
        {M2V_ERR_PICATR,
         [](M2vContext* x)
         {
             MpvPicAtr a;
             M2V_GetPicAtr(x, &a);
         }},
        {M2V_ERR_BITRATE,
         [](M2vContext* x)
         {
             int32_t v;
             M2V_GetBitRate(x, &v);
         }},
        {M2V_ERR_GOPFLAGS,
         [](M2vContext* x)
         {
             int32_t v, w;
             M2V_GetGopFlags(x, &v, &w);
         }},
        {M2V_ERR_VBVINFO,
         [](M2vContext* x)
         {
             int32_t v, w, y;
             M2V_GetVbvInfo(x, &v, &w, &y);
         }},
        {M2V_ERR_STOP, [](M2vContext* x) { M2V_StopDecode(x); }},
    };
    for (const Case& k : cases)
    {
        // Three kinds of bad pointer: a destroyed context, null, and an address inside the pool
        // that is no slot start, since slots lie on 128-byte boundaries and this one is 64 off a
        // slot's spacing at best. M2V_SetCond takes null as the defaults, so its null turn also
        // sets default condition 1, which the next SetUp clears.
        for (M2vContext* bad :
             {c, static_cast<M2vContext*>(nullptr), reinterpret_cast<M2vContext*>(area.data() + 64)})
        {
            k.call(bad);
            EXPECT_EQ(m2v_GlobalErr().lastCode, k.code);
        }
        EXPECT_EQ(c->err.lastCode, 0u);
    }
}

// One failure must show in four places: the return value, the callback, the context's error record
// and the user pointer kept with it.
TEST_F(M2vHooksTest, ErrorCallbackSeesNonzeroCodes)
{
    M2vContext* c = M2V_Create(nullptr);
    std::vector<uint32_t> seen;
    M2V_SetErrFunc(
        c, [](void* u, uint32_t code) { static_cast<std::vector<uint32_t>*>(u)->push_back(code); }, &seen);
    MpvDecFrmParam p{};
    // The zeroed parameters have no output planes. That check comes before the stream is used, so
    // a null stream does no harm here.
    EXPECT_EQ(M2V_DecodeFrm(c, nullptr, &p), M2V_ERR_OUTPUT);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], M2V_ERR_OUTPUT);
    MpvErrInfo info{};
    M2V_GetErrInfo(c, &info);
    EXPECT_EQ(info.lastCode, M2V_ERR_OUTPUT);
    EXPECT_EQ(info.userData, &seen);
}

// The luma pitch may be 16384 at most; 16385, 0 and 100 are refused. The chroma pitch has to be
// positive but need not be half the luma pitch, as 128 with 16384 is accepted.
TEST_F(M2vHooksTest, OutputDescriptorIsChecked)
{
    M2vContext* c = M2V_Create(nullptr);
    vixtest::MpvFrame planes;
    planes.allocate(1024, 1, false); // a luma pitch of 16384
    struct Case
    {
        int32_t yPitch, cPitch;
        bool accepted;
    };
    for (const Case& k : {Case{16384, 8192, true}, Case{16385, 8192, false}, Case{0, 128, false},
                          Case{100, 128, false}, Case{128, 16384, true}, Case{128, -128, false}})
    {
        MpvDecFrmParam p{};
        p.output = planes.desc();
        p.output.yPitch = int16_t(k.yPitch);
        p.output.cPitch = int16_t(k.cPitch);
        // The address of planes serves only as a non-null stream. Accepted descriptors get past
        // the check, so this relies on a context without a sequence header returning before it
        // reads any stream.
        const uintptr_t r = M2V_DecodeFrm(c, reinterpret_cast<SJ>(&planes), &p);
        EXPECT_EQ(r == M2V_ERR_OUTPUT, !k.accepted) << k.yPitch << " " << k.cPitch;
    }
    MpvDecFrmParam p{};
    p.output = planes.desc();
    // Cb and Cr may not share a plane.
    p.output.cr = p.output.cb;
    EXPECT_EQ(M2V_DecodeFrm(c, reinterpret_cast<SJ>(&planes), &p), M2V_ERR_OUTPUT);
    p.output = planes.desc();
    // Moving the luma plane by 64 bytes breaks its alignment, which is refused though the pitch is
    // unchanged.
    p.output.y += 64;
    EXPECT_EQ(M2V_DecodeFrm(c, reinterpret_cast<SJ>(&planes), &p), M2V_ERR_OUTPUT);
}

TEST_F(M2vHooksTest, PicturesNeedWideEnoughPlanesAndTheirReferences)
{
    M2vContext* c = M2V_Create(nullptr);
    vixtest::MpvFrame planes;
    planes.allocate(20, 2, false); // 320 wide: pitch 384
    for (uint32_t type : {1u, 2u, 3u})
    {
        vixtest::M2vWriter w;
        w.intraPicture(320, 32);
        w.picture(type).codingExtension().slice(0).grayIntra();
        // Made anew for each type, so that both references start out empty.
        MpvDecFrmParam p{};
        p.output = planes.desc();
        EXPECT_EQ(decodeFrm(c, w.data(), &p) == M2V_ERR_OUTPUT, type != 1) << type;
        p.forward = planes.desc();
        EXPECT_EQ(decodeFrm(c, w.data(), &p) == M2V_ERR_OUTPUT, type == 3) << type;
        p.backward = planes.desc();
        EXPECT_NE(decodeFrm(c, w.data(), &p), M2V_ERR_OUTPUT) << type;
        // A reference of other pitches than the output's would be addressed with the output's.
        for (MpvFrmDesc* r : {&p.forward, &p.backward})
            for (auto pitches : {std::pair{768, 256}, std::pair{384, 128}})
            {
                const MpvFrmDesc kept = *r;
                r->yPitch = int16_t(pitches.first);
                r->cPitch = int16_t(pitches.second);
                EXPECT_EQ(decodeFrm(c, w.data(), &p), M2V_ERR_OUTPUT) << type << " " << pitches.first;
                *r = kept;
            }
        // 25 macroblock columns need a luma pitch of 400.
        vixtest::M2vWriter wide;
        wide.intraPicture(400, 32).slice(0).grayIntra();
        EXPECT_EQ(decodeFrm(c, wide.data(), &p), M2V_ERR_OUTPUT);
    }
}

// M2V_DecodeFrm returns the context's address when it has no error code to give. The call counts
// as a decoded picture with one error, though no slice was touched.
TEST_F(M2vHooksTest, BeforeAnySequenceHeaderNothingIsDecoded)
{
    M2vContext* c = M2V_Create(nullptr);
    vixtest::MpvFrame planes;
    planes.allocate(2, 2, false);
    vixtest::M2vWriter w;
    w.slice(0).grayIntra();
    MpvDecFrmParam p{};
    p.output = planes.desc();
    EXPECT_EQ(decodeFrm(c, w.data(), &p), reinterpret_cast<uintptr_t>(c));
    EXPECT_EQ(p.errors, 1);
    EXPECT_EQ(p.slices, 0);
    EXPECT_EQ(c->picturesDecoded, 1);
}

// The stop request is not used up by the picture it cuts short: the second call decodes no slice
// either. M2V_Create has to clear it, after which both slices of the 32x32 picture are decoded.
TEST_F(M2vHooksTest, StopStaysUntilTheContextIsMadeAgain)
{
    M2vContext* c = M2V_Create(nullptr);
    vixtest::MpvFrame planes;
    planes.allocate(2, 2, false);
    vixtest::M2vWriter w;
    w.intraPicture(32, 32).slice(0).grayIntra().grayIntra().slice(1).grayIntra().grayIntra();
    M2V_StopDecode(c);
    MpvDecFrmParam p{};
    p.output = planes.desc();
    decodeFrm(c, w.data(), &p);
    EXPECT_EQ(p.slices, 0);
    decodeFrm(c, w.data(), &p);
    EXPECT_EQ(p.slices, 0);
    M2V_Destroy(c);
    c = M2V_Create(nullptr);
    decodeFrm(c, w.data(), &p);
    EXPECT_EQ(p.slices, 2);
    EXPECT_EQ(p.errors, 0);
}

TEST_F(M2vHooksTest, CheckSequenceWantsASequenceExtension)
{
    vixtest::M2vWriter ext, group, cut;
    ext.sequence().sequenceExtension();
    group.sequence().group();
    EXPECT_EQ(M2V_CheckSequence(ext.data().data(), int32_t(ext.data().size())), 1);
    EXPECT_EQ(M2V_CheckSequence(group.data().data(), int32_t(group.data().size())), 0);
    // Only the start code and the identifier are written, so dropping the last byte below removes
    // just the identifier.
    cut.sequence().extension(1);
    // The start code is there, its identifier byte is not.
    EXPECT_EQ(M2V_CheckSequence(cut.data().data(), int32_t(cut.data().size()) - 1), 0);
    EXPECT_EQ(M2V_CheckSequence(nullptr, 10), 0);
}

// The call stops in front of sequence, picture and group start codes and passes over extensions
// and slices. It does not consume the code it finds, so the test skips four bytes each time to get
// to the next one. With nothing left it returns an error and records it in the context.
TEST_F(M2vHooksTest, SkipToPictureStopsAtPictureLevelCodes)
{
    M2vContext* c = M2V_Create(nullptr);
    vixtest::M2vWriter w;
    w.intraPicture(32, 32).slice(0).grayIntra().group();
    std::vector<uint8_t> copy(w.data());
    SJ sj = SJMEM_Create(copy.data(), int32_t(copy.size()));
    EXPECT_EQ(M2V_SkipToPicture(c, sj), 0u); // the sequence header itself
    mpv_SjSkipAll(sj, SJ_LIN_DATA, 4);
    EXPECT_EQ(M2V_SkipToPicture(c, sj), 0u);
    // The length is tested first, so that the fourth byte, which holds the start code's type, is
    // there to be read.
    EXPECT_EQ(SJ_GetNumData(sj, SJ_LIN_DATA) > 4 && mpv_SjLook(sj).data[3] == 0x00, true);
    mpv_SjSkipAll(sj, SJ_LIN_DATA, 4);
    EXPECT_EQ(M2V_SkipToPicture(c, sj), 0u);
    EXPECT_EQ(mpv_SjLook(sj).data[3], 0xB8);
    mpv_SjSkipAll(sj, SJ_LIN_DATA, 4);
    EXPECT_EQ(M2V_SkipToPicture(c, sj), M2V_ERR_NO_PICTURE);
    EXPECT_EQ(c->err.lastCode, M2V_ERR_NO_PICTURE);
    SJ_Destroy(sj);
}

// Without a progressive sequence the code is the repeat flag itself, whatever the field order. In
// a progressive one a repeat gives 2, or 4 if the top field comes first, matching the one or two
// extra frames MPEG-2 shows, counted in fields.
TEST_F(M2vHooksTest, RepeatCodeFollowsProgressionAndRepetition)
{
    M2vContext* c = M2V_Create(nullptr);
    struct Case
    {
        int32_t progressive, repeat, top, code;
    };
    for (const Case& k : {Case{0, 0, 1, 0}, Case{0, 1, 0, 1}, Case{0, 1, 1, 1}, Case{1, 0, 1, 0},
                          Case{1, 1, 0, 2}, Case{1, 1, 1, 4}})
    {
        c->progressiveSequence = k.progressive;
        c->repeatFirstField = k.repeat;
        c->topFieldFirst = k.top;
        // The record is filled from the context's fields alone, so the cases can set them directly
        // without writing a stream.
        m2v_FillPicAtr(c);
        EXPECT_EQ(c->picAtr.ext22[0], k.code) << k.progressive << k.repeat << k.top;
    }
}

} // namespace
