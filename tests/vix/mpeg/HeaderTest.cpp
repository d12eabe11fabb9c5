// Header readers and picture attributes on written streams, ffmpeg streams and cut data.
#include "vix/mpeg/MpvHeader.h"

#include "tests/vix/support/MpegWriter.h"
#include "tests/vix/support/Streams.h"
#include "vix/mpeg/MpvDelim.h"
#include "vix/mpeg/MpvLib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using vixtest::MpegWriter;
using Bytes = std::vector<uint8_t>;

// Checks the header reader as a whole: a stream is built with a writer or taken from a recipe,
// MPV_DecodePicAtr reads its headers up to a slice code, and the getters or the handle's own
// fields show what was kept. Counters and settings stay in the handle from call to call, so a test
// walks through a stream by adding consumed to its position, and makes a new handle where it needs
// a fresh start. The library and the MPEG-2 hooks are global, so the fixture sets them up and
// resets them around each test.
class MpvHeaderTest : public ::testing::Test
{
protected:
    // Work memory handed to MPV_Init. As a member it stays alive until TearDown has called
    // MPV_Finish.
    Bytes work;
    MpvHandle* h = nullptr;

    void SetUp() override
    {
        // The hooks are one global table; a set left behind by another test would change what a
        // new handle does.
        mpvM2vHooks = MpvM2vHooks{};
        SJMEM_Init();
        work.resize(size_t(MPV_WorkSize(16)));
        ASSERT_EQ(MPV_Init(16, work.data()), 0u);
        h = MPV_Create();
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override
    {
        // The handle goes first, before the joints in use are counted and before the libraries it
        // was made with are finished.
        MPV_Destroy(h);
        EXPECT_EQ(SJMEM_GetNumInUse(), 0);
        SJMEM_Finish();
        mpvM2vHooks = MpvM2vHooks{};
        MPV_Finish();
    }
    // Decodes from data[at..) with a buffer sized exactly to the data; returns the result.
    uint32_t decode(const Bytes& data, size_t at, int32_t* consumed)
    {
        // The rest of the data gets an allocation of its own, so that reading past its end leaves
        // the buffer instead of finding more stream. The consumed count is therefore relative to
        // at, not to the start of data.
        Bytes exact(data.begin() + long(at), data.end());
        return MPV_DecodePicAtr(h, SJCK{exact.data(), int32_t(exact.size())}, consumed);
    }
    MpvPicAtr atr()
    {
        MpvPicAtr a{};
        EXPECT_EQ(MPV_GetPicAtr(h, &a), 0u);
        return a;
    }
};

TEST_F(MpvHeaderTest, OneCallReadsAllHeadersUpToTheSlice)
{
    MpegWriter w;
    vixtest::SequenceFields s;
    // A height of 241 is a multiple of neither 16 nor 8, so the rounding of the macroblock rows
    // and of the reduced size both show.
    s.width = 352, s.height = 241, s.aspect = 3, s.frameRateCode = 5, s.bitRate = 1000, s.vbvBufferSize = 7;
    s.constrained = 1;
    vixtest::GroupFields g;
    g.dropFrame = 1, g.hours = 23, g.minutes = 59, g.seconds = 58, g.pictures = 24, g.closedGop = 1;
    vixtest::PictureFields p;
    p.temporalReference = 1023, p.codingType = 1, p.vbvDelay = 900;
    w.sequence(s).group(g).picture(p).userData("hello").slice(1);
    const Bytes& data = w.data();
    uint8_t ud[64];
    MPV_SetUserDataBuffer(h, ud, sizeof ud);
    int32_t consumed = 0;
    ASSERT_EQ(decode(data, 0, &consumed), 0u);
    const Bytes sliceCode = {0, 0, 1, 1};
    // The reader stops in front of the slice code, so the code must be the next thing at consumed.
    EXPECT_EQ(Bytes(data.begin() + consumed, data.begin() + consumed + 4), sliceCode);

    MpvPicAtr a = atr();
    EXPECT_EQ(a.horizontalSize, 352);
    EXPECT_EQ(a.verticalSize, 241);
    EXPECT_EQ(a.mbColumns, 22);
    // (241 + 15) / 16 = 16, a part row counting as a whole one.
    EXPECT_EQ(a.mbRows, 16);
    EXPECT_EQ(a.frameRateCode, 5);
    EXPECT_EQ(a.temporalReference, 1023);
    EXPECT_EQ(a.pictureCodingType, 1);
    EXPECT_EQ(a.dropFrameFlag, 1);
    EXPECT_EQ(a.hours, 23);
    EXPECT_EQ(a.minutes, 59);
    EXPECT_EQ(a.seconds, 58);
    EXPECT_EQ(a.pictures, 24);
    EXPECT_EQ(a.groupCount, 1);
    EXPECT_EQ(a.sequenceCount, 1);
    EXPECT_EQ(a.bitRate, 1000);
    EXPECT_EQ(a.vbvBufferSize, 7);
    EXPECT_EQ(a.aspectRatio, 3);
    EXPECT_EQ(a.constrainedFlag, 1);
    EXPECT_EQ(a.pictureId, 0x10000);
    EXPECT_EQ(a.ext16, 1);

    int32_t v1 = 0, v2 = 0, v3 = 0;
    EXPECT_EQ(MPV_GetBitRate(h, &v1), 0u);
    EXPECT_EQ(v1, 1000);
    EXPECT_EQ(MPV_GetVbvInfo(h, &v1, &v2, &v3), 0u);
    // The header gives the buffer size in units of 2048 bytes.
    EXPECT_EQ(v1, 7 * 2048);
    EXPECT_EQ(v2, 900);
    // The rate is in units of 400 bits, or 50 bytes, a second and the delay in ticks of 90 kHz.
    // Bytes are rate * 50 * delay / 90000, which is rate * delay / 1800, here 500.
    EXPECT_EQ(v3, 1000 * 900 / 1800);
    EXPECT_EQ(MPV_GetGopFlags(h, &v1, &v2), 0u);
    EXPECT_EQ(v1, 1);
    EXPECT_EQ(v2, 0);

    uint8_t* buf = nullptr;
    int32_t len = 0;
    MPV_GetUserData(h, &buf, &len);
    EXPECT_EQ(buf, ud);
    // The four bytes of the start code are stored together with the five of the text.
    ASSERT_EQ(len, 9);
    EXPECT_EQ(std::memcmp(ud, "\0\0\1\xB2hello", 9), 0);

    // The condition acts on attributes already read, with no new decode: 352 / 8 = 44 and 241 / 8
    // rounded up is 31. The macroblock counts follow from the reduced size, 3 by 2.
    MPV_SetCond(h, 10, 1);
    a = atr();
    EXPECT_EQ(a.horizontalSize, 44);
    EXPECT_EQ(a.verticalSize, 31);
    EXPECT_EQ(a.mbColumns, 3);
    EXPECT_EQ(a.mbRows, 2);
}

TEST_F(MpvHeaderTest, VariableRateOccupancyAndHugeProduct)
{
    // A rate of 0x3FFFF, all 18 bits set, means a variable rate, for which the occupancy is -1.
    // The second pair has the product 17179475970, too large for 32 bits, while the quotient
    // 9544153 fits; the multiplication has to be done in 64 bits.
    for (auto [rate, delay, expected] :
         {std::tuple{0x3FFFF, 100, -1}, {0x3FFFE, 0xFFFF, int32_t(int64_t(0x3FFFE) * 0xFFFF / 1800)}})
    {
        MpegWriter w;
        vixtest::SequenceFields s;
        s.bitRate = uint32_t(rate);
        vixtest::PictureFields p;
        p.vbvDelay = uint32_t(delay);
        w.sequence(s).picture(p).slice(1);
        int32_t consumed = 0, bytes = 0, d = 0, occ = 0;
        ASSERT_EQ(decode(w.data(), 0, &consumed), 0u);
        MPV_GetVbvInfo(h, &bytes, &d, &occ);
        EXPECT_EQ(occ, expected);
    }
}

TEST_F(MpvHeaderTest, PictureIdsAndRoutes)
{
    MpegWriter w;
    w.sequence({}).userData("seq").group({}).userData("grp");
    // Picture types in coded order: 1 is I, 2 is P and 3 is B.
    for (uint32_t t : {1u, 3u, 3u, 2u, 3u})
    {
        vixtest::PictureFields p;
        p.codingType = t;
        w.picture(p).userData("pic").slice(1);
    }
    const Bytes& data = w.data();
    std::vector<int32_t> routed;
    // The callback captures nothing and reaches the vector through the user pointer, passed back
    // to it as u.
    for (int32_t kind = 0; kind < 4; ++kind)
        MPV_SetHeaderCopy(
            h, kind, nullptr, [](void* u, int32_t k) { static_cast<std::vector<int32_t>*>(u)->push_back(k); },
            &routed);
    Bytes ud(16);
    MPV_SetUserDataBuffer(h, ud.data(), int32_t(ud.size()));
    std::vector<int32_t> ids;
    size_t at = 0;
    for (int i = 0; i < 5; ++i)
    {
        int32_t consumed = 0;
        ASSERT_EQ(decode(data, at, &consumed), 0u);
        at += size_t(consumed) + 4; // past the slice code
        ids.push_back(atr().pictureId);
        int32_t len = 0;
        MPV_GetUserData(h, nullptr, &len);
        // Four code bytes and the three of "pic". The sequence and group texts read by the first
        // call do not add to it.
        EXPECT_EQ(len, 7);
    }
    EXPECT_EQ(ids, (std::vector<int32_t>{0x10000, 0x00001, 0x00002, 0x20000, 0x10001}));
    // Kinds 1, 2 and 3 are called for the data after the sequence, the group and each of the five
    // pictures. Kind 0 has a callback too, but this stream does not lead to it.
    EXPECT_EQ(routed, (std::vector<int32_t>{1, 2, 3, 3, 3, 3, 3}));
}

TEST_F(MpvHeaderTest, UserDataCopiedIntoARouteJoint)
{
    MpegWriter w;
    w.sequence({}).group({}).userData("group data").picture({}).slice(1);
    Bytes ring(64 + 16);
    SJRBF_Init();
    SJ route = SJRBF_Create(ring.data(), 64, 16);
    MPV_SetHeaderCopy(h, 2, route, nullptr, nullptr);
    Bytes ud(32);
    MPV_SetUserDataBuffer(h, ud.data(), 32);
    int32_t consumed = 0;
    ASSERT_EQ(decode(w.data(), 0, &consumed), 0u);
    // Four code bytes and ten of text; the sequence and picture headers add nothing to this route.
    ASSERT_EQ(SJ_GetNumData(route, SJ_LIN_DATA), 14);
    SJCK ck;
    SJ_GetChunk(route, SJ_LIN_DATA, 14, &ck);
    EXPECT_EQ(std::memcmp(ck.data, "\0\0\1\xB2group data", 14), 0);
    // Starting from -1 proves that the 0 expected below was written.
    int32_t len = -1;
    MPV_GetUserData(h, nullptr, &len);
    EXPECT_EQ(len, 0); // group-level data does not reach the buffer
    SJ_Destroy(route);
    SJRBF_Finish();
}

TEST_F(MpvHeaderTest, UserKeysTable)
{
    struct Case
    {
        std::string text;
        int32_t precision;
        int32_t stc[3];
    };
    // Numbers stand in 8-character fields at 16, 24 and 32 characters from the start of the key,
    // which may lie anywhere in the text. Eleven nines from 16 on reach 26, so the first number
    // stops at the largest int32_t, the field at 24 sees 999 and the one at 32 lies outside the
    // text. For IDCPREC, both 1 and 7 give a precision of 3.
    const Case cases[] = {
        {"IDCPREC         1", 3, {0, 0, 0}},
        {"IDCPREC         0", 0, {0, 0, 0}},
        {"xxIDCPREC         7 ", 3, {0, 0, 0}},
        {"IDCPREC        ", 0, {0, 0, 0}}, // the number lies outside: 0
        {"IDCPRE", 0, {0, 0, 0}},          // key cut by the end
        {"STCCODE         8       12      -3", 0, {8, 12, -3}},
        {"STCCODE         99999999999", 0, {2147483647, 999, 0}}, // the second number starts inside the first
    };
    for (const Case& c : cases)
    {
        MpegWriter w;
        w.sequence({}).userData(c.text).picture({}).slice(1);
        // None of the rows expects 5, so those expecting 0 show that the field is reset even where
        // the key is missing.
        h->ctx.intraDcPrecision = 5;
        int32_t consumed = 0;
        ASSERT_EQ(decode(w.data(), 0, &consumed), 0u) << c.text;
        EXPECT_EQ(h->ctx.intraDcPrecision, c.precision) << c.text;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(h->stcCode[k], c.stc[k]) << c.text;
        // Cleared by hand so that the 12 and -3 of one row cannot be taken for results of the
        // next.
        h->stcCode[1] = h->stcCode[2] = 0;
    }
}

TEST_F(MpvHeaderTest, UserDataLongerThanTheBufferAndAtTheEnd)
{
    MpegWriter w;
    w.sequence({}).picture({}).userData("0123456789abcdef").slice(1);
    uint8_t ud[8];
    MPV_SetUserDataBuffer(h, ud, 8);
    int32_t consumed = 0;
    ASSERT_EQ(decode(w.data(), 0, &consumed), 0u);
    int32_t len = 0;
    MPV_GetUserData(h, nullptr, &len);
    // The code and the text make 20 bytes. The first 8 are kept, and the length tells what was
    // stored, not what the stream held.
    EXPECT_EQ(len, 8);
    // The literal is split because a hex escape takes in all hex digits that follow: 0123 would
    // become part of \xB2.
    EXPECT_EQ(std::memcmp(ud,
                          "\0\0\1\xB2"
                          "0123",
                          8),
              0);

    // User data with no start code after it: no slice is found and the run-out is reported.
    MpegWriter tail;
    tail.picture({}).userData("IDCPREC         1");
    EXPECT_EQ(decode(tail.data(), 0, &consumed), uint32_t(-3));
    MpvErrInfo info;
    MPV_GetErrInfo(h, &info);
    EXPECT_EQ(info.lastCode, uint32_t(-3));
}

TEST_F(MpvHeaderTest, RunOutAndSequenceEnd)
{
    MpegWriter end;
    end.sequence({}).sequenceEnd();
    int32_t consumed = 0;
    EXPECT_EQ(decode(end.data(), 0, &consumed), uint32_t(-2));
    EXPECT_EQ(consumed, int32_t(end.data().size()) - 4); // stands at the end code
    MpvErrInfo info;
    MPV_GetErrInfo(h, &info);
    EXPECT_EQ(info.lastCode, 0u); // not reported

    MpegWriter none;
    none.picture({});
    EXPECT_EQ(decode(none.data(), 0, &consumed), uint32_t(-3));
    // With condition 1 at 0 the same run-out gives -2 instead of -3. Unlike the -2 of a sequence
    // end, it is recorded as the last error.
    MPV_SetCond(h, 1, 0);
    EXPECT_EQ(decode(none.data(), 0, &consumed), uint32_t(-2));
    MPV_GetErrInfo(h, &info);
    EXPECT_EQ(info.lastCode, uint32_t(-2));
}

TEST_F(MpvHeaderTest, OddPictureTypesAndForbiddenFCode)
{
    MpegWriter head;
    // With no slice behind it this call runs out, but the handle has then read a sequence header;
    // the pictures below are written without one.
    head.sequence({});
    int32_t consumed = 0;
    ASSERT_EQ(decode(head.data(), 0, &consumed), uint32_t(-3));
    // Types outside 1 to 4, the I, P, B and D pictures, still decode with result 0 and get an
    // entry of the routine table.
    for (uint32_t type : {0u, 5u, 6u, 7u})
    {
        MpegWriter w;
        vixtest::PictureFields p;
        p.codingType = type;
        w.picture(p).slice(1);
        ASSERT_EQ(decode(w.data(), 0, &consumed), 0u);
        EXPECT_EQ(h->routines, &mpvPicRoutineTable[type][0][1][0]);
        // The slice routine for such a type is called with no data at all and adds one to the
        // counted calls.
        int64_t before = mpv_CountedCalls();
        h->routines->slice(h, nullptr);
        EXPECT_EQ(mpv_CountedCalls(), before + 1);
    }
    MpvErrInfo info;
    MPV_GetErrInfo(h, &info);
    // The run-out at the top is an earlier error of this handle, so only the difference is
    // checked.
    int32_t errors = info.errorCount;
    MpegWriter w;
    vixtest::PictureFields p;
    p.codingType = 3, p.forwardFCode = 0, p.backwardFCode = 7;
    w.picture(p).slice(1);
    MPV_SetCond(h, 10, 1);
    MPV_SetCond(h, 6, 0);
    MPV_SetCond(h, 4, 1);
    ASSERT_EQ(decode(w.data(), 0, &consumed), 0u);
    MPV_GetErrInfo(h, &info);
    EXPECT_EQ(info.errorCount, errors + 1);
    // The forbidden f code 0 counts as one error and is replaced by 1, which gives the scale 1.
    EXPECT_EQ(h->motion[0].fCode, 1);
    EXPECT_EQ(h->motion[0].f, 1);
    // An f code of 7 leaves 7 - 1 = 6 residual bits. Vectors then span 32 * 64 = 2048 values,
    // which take 11 bits, and 32 - 11 = 21.
    EXPECT_EQ(h->motion[1].rSize, 6);
    EXPECT_EQ(h->motion[1].wrapShift, 21);
    // The first index is the picture type. The other three were 0, 1, 0 in the loop above and are
    // all flipped by the new values of conditions 10, 6 and 4.
    EXPECT_EQ(h->routines, &mpvPicRoutineTable[3][1][0][1]);
}

TEST_F(MpvHeaderTest, ExtraPictureBitsAreSkipped)
{
    MpegWriter w;
    vixtest::PictureFields p;
    p.codingType = 2;
    // Each extra byte follows a 1 bit, so this is a run of 40 * 9 = 360 set bits before the 0 that
    // ends it.
    p.extraBytes.assign(40, 0xFF);
    w.sequence({}).picture(p).slice(7);
    int32_t consumed = 0;
    ASSERT_EQ(decode(w.data(), 0, &consumed), 0u);
    // The 7 given to slice() shows that the reader stopped at the real slice code.
    EXPECT_EQ(w.data()[size_t(consumed) + 3], 7);
}

TEST_F(MpvHeaderTest, MatricesLandAtScanPositions)
{
    uint8_t intra[64], inter[64];
    // All values differ, within a matrix and between the two, so a misplaced entry or a swapped
    // matrix shows. None is 0, which the standard forbids.
    for (int i = 0; i < 64; ++i)
        intra[i] = uint8_t(i + 1), inter[i] = uint8_t(100 + i);
    for (int32_t kind : {0, 2})
    {
        // Condition 11 selects the output kind, and with it the scan table that decides where a
        // matrix entry is stored.
        MPV_SetCond(h, 11, kind);
        MpegWriter w;
        vixtest::SequenceFields s;
        s.intraMatrix = intra;
        s.nonIntraMatrix = inter;
        w.sequence(s).picture({}).slice(1);
        int32_t consumed = 0;
        ASSERT_EQ(decode(w.data(), 0, &consumed), 0u);
        const int8_t* scan = kind == 2 ? mpvLib.block->scanS16 : mpvLib.block->scanF32;
        EXPECT_EQ(h->ctx.scanOrder, scan);
        for (int i = 0; i < 64; ++i)
        {
            // The stream sends the entries in zigzag order; entry i must be found at scan[i], the
            // place where the block decoder puts coefficient i.
            EXPECT_EQ(MPV_GetIntraQMatrix(h)[scan[i]], intra[i]);
            EXPECT_EQ(MPV_GetNonIntraQMatrix(h)[scan[i]], inter[i]);
        }
        // A sequence header without matrices brings back the defaults of the kind and does not
        // keep the matrices loaded before.
        MpegWriter plain;
        plain.sequence({}).picture({}).slice(1);
        ASSERT_EQ(decode(plain.data(), 0, &consumed), 0u);
        EXPECT_EQ(std::memcmp(MPV_GetIntraQMatrix(h),
                              kind == 2 ? mpvLib.block->intraS16 : mpvLib.block->intraF32, 64),
                  0);
        // The default non-intra matrix is 16 throughout, so one position serves for both kinds.
        EXPECT_EQ(MPV_GetNonIntraQMatrix(h)[17], 16);
    }
}

// One entry per picture in coded order, and in last the attributes as they stood after the final
// picture.
struct Walked
{
    std::vector<int32_t> types, trefs, ids;
    MpvPicAtr last{};
};

// Steps through a whole stream with one handle. Each search starts at the slice code where the
// previous call stopped and runs to the next header. The walk ends when no header is left or a
// call gives a result other than 0, as at a sequence end; such a call adds no entry.
Walked walk(MpvHandle* h, const std::vector<unsigned char>& s)
{
    Walked out;
    int32_t pos = 0;
    while (const uint8_t* p = MPV_SearchDelim(s.data() + pos, int32_t(s.size()) - pos, MPV_DLM_HEADERS))
    {
        pos = int32_t(p - s.data());
        int32_t consumed = 0;
        if (MPV_DecodePicAtr(h, SJCK{const_cast<uint8_t*>(s.data()) + pos, int32_t(s.size()) - pos},
                             &consumed) != 0)
            break;
        pos += consumed;
        MPV_GetPicAtr(h, &out.last);
        out.types.push_back(out.last.pictureCodingType);
        out.trefs.push_back(out.last.temporalReference);
        out.ids.push_back(out.last.pictureId);
    }
    return out;
}

TEST_F(MpvHeaderTest, FfmpegStreamsWalkPictureByPicture)
{
    struct Case
    {
        vixtest::Recipe recipe;
        int32_t width, height, rate, pictures;
    };
    for (const Case& c : {Case{vixtest::Recipe::Mpeg1Qcif25, 176, 144, 3, 25},
                          Case{vixtest::Recipe::Mpeg1Qvga30, 320, 240, 5, 30}})
    {
        std::string log;
        const auto& s = vixtest::recipeStream(c.recipe, &log);
        ASSERT_FALSE(s.empty()) << log;
        // A new handle keeps the group and sequence counts of one stream out of the next.
        MPV_Destroy(h);
        h = MPV_Create();
        Walked w = walk(h, s);
        EXPECT_EQ(w.last.horizontalSize, c.width);
        EXPECT_EQ(w.last.verticalSize, c.height);
        EXPECT_EQ(w.last.frameRateCode, c.rate);
        ASSERT_EQ(int(w.types.size()), c.pictures);
        const std::vector<int32_t> firstTypes = {1, 2, 3, 3, 2, 3, 3, 2, 3, 3, 1, 3, 3};
        EXPECT_EQ(std::vector<int32_t>(w.types.begin(), w.types.begin() + 13), firstTypes);
        // A reference picture is coded ahead of the B pictures shown before it, so picture 3 comes
        // before 1 and 2.
        const std::vector<int32_t> firstRefs = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8};
        EXPECT_EQ(std::vector<int32_t>(w.trefs.begin(), w.trefs.begin() + 10), firstRefs);
        const std::vector<int32_t> firstIds = {0x10000, 0x20000, 0x10001, 0x10002, 0x30000, 0x20001, 0x20002};
        EXPECT_EQ(std::vector<int32_t>(w.ids.begin(), w.ids.begin() + 7), firstIds);
        EXPECT_EQ(w.ids[10], 0x10000); // a group header restarts the counters
        // Groups of 12 begin at pictures 0, 12 and 24, so 25 and 30 pictures both give 3.
        EXPECT_EQ(w.last.groupCount, (c.pictures + 11) / 12);
        EXPECT_GE(w.last.sequenceCount, 1);
    }
}

TEST_F(MpvHeaderTest, CutHeadersStayInsideTheData)
{
    std::string log;
    const auto& s = vixtest::recipeStream(vixtest::Recipe::Mpeg1Qcif25, &log);
    ASSERT_FALSE(s.empty()) << log;
    // Cutting after each of the first bytes in turn puts the end inside header fields as well as
    // between them. The result is 0 once a slice code is inside the cut, and -3 before that.
    for (size_t cut = 0; cut <= 300 && cut <= s.size(); ++cut)
    {
        MPV_Destroy(h);
        h = MPV_Create();
        Bytes exact(s.begin(), s.begin() + long(cut));
        // Starting from -1 makes the lower bound below prove that consumed is written even for
        // empty data.
        int32_t consumed = -1;
        uint32_t r = MPV_DecodePicAtr(h, SJCK{exact.data(), int32_t(exact.size())}, &consumed);
        EXPECT_TRUE(r == 0 || r == uint32_t(-3)) << cut;
        EXPECT_GE(consumed, 0);
        EXPECT_LE(consumed, int32_t(cut));
    }
}

// The hooks are lambdas without captures, so what they record has to live outside the test body.
std::vector<std::string> hookCalls;
// Only its address is used: it stands for the extension's handle, which DecodePicAtr must receive
// back.
int fakeM2v;

TEST_F(MpvHeaderTest, Mpeg2GoesThroughTheHooks)
{
    std::string log;
    const auto& s = vixtest::recipeStream(vixtest::Recipe::Mpeg2Small, &log);
    ASSERT_FALSE(s.empty()) << log;
    Bytes data(s.begin(), s.end());
    int32_t consumed = 0;
    // No hooks are installed yet, so the stream is recognised as kind 2 but refused.
    EXPECT_EQ(MPV_DecodePicAtr(h, SJCK{data.data(), int32_t(data.size())}, &consumed), uint32_t(-1));
    EXPECT_EQ(h->streamKind, 2);
    EXPECT_EQ(MPV_CheckDecodable(data.data(), int32_t(data.size())), 0);

    hookCalls.clear();
    mpvM2vHooks.installed = 1;
    mpvM2vHooks.Create = [](void*) -> void* { return &fakeM2v; };
    mpvM2vHooks.SetHeaderCopy = [](void*, int32_t kind, SJ, MpvHeaderCopyFunc, void*)
    { hookCalls.push_back("SetHeaderCopy " + std::to_string(kind)); };
    mpvM2vHooks.SetUserDataBuffer = [](void*, uint8_t*, int32_t size)
    { hookCalls.push_back("SetUserDataBuffer " + std::to_string(size)); };
    // Static so that the lambda can read it without a capture, while the test changes the result
    // between calls.
    static int32_t decodeResult = 0;
    mpvM2vHooks.DecodePicAtr = [](void* m2v, SJ) -> int32_t
    {
        hookCalls.push_back(m2v == &fakeM2v ? "DecodePicAtr" : "DecodePicAtr ?");
        return decodeResult;
    };
    mpvM2vHooks.GetUserData = [](void*, uint8_t** b, int32_t* n)
    {
        // A null buffer pointer would add a mark to the entry and fail the comparison of the list
        // below.
        hookCalls.push_back(std::string("GetUserData") + (b ? "" : " ?"));
        *n = 12;
    };
    mpvM2vHooks.GetPicAtr = [](void*, MpvPicAtr* a)
    {
        hookCalls.push_back("GetPicAtr");
        a->horizontalSize = 720;
    };
    mpvM2vHooks.GetBitRate = [](void*, int32_t* r)
    {
        hookCalls.push_back("GetBitRate");
        *r = 5000;
    };
    mpvM2vHooks.GetVbvInfo = [](void*, int32_t* bytes, int32_t* delay, int32_t* occ)
    {
        hookCalls.push_back("GetVbvInfo");
        *bytes = 112 * 2048 + 100, *delay = 77, *occ = 1;
    };
    mpvM2vHooks.GetGopFlags = [](void*, int32_t* c, int32_t* b)
    {
        hookCalls.push_back("GetGopFlags");
        *c = 1, *b = 1;
    };
    // The old handle was created before the hooks were installed, so a new one is made under them.
    MPV_Destroy(h);
    h = MPV_Create();
    uint8_t ud[40];
    MPV_SetUserDataBuffer(h, ud, 40);
    EXPECT_EQ(MPV_CheckDecodable(data.data(), int32_t(data.size())), 1);
    EXPECT_EQ(MPV_DecodePicAtr(h, SJCK{data.data(), int32_t(data.size())}, &consumed), 0u);
    // No getter has been called up to here: the decode itself fetches user data, attributes, rate,
    // buffer and group values from the extension. The four header routes are passed on although
    // none was set, and both they and the user data buffer arrive before the first decode.
    EXPECT_EQ(hookCalls, (std::vector<std::string>{"SetHeaderCopy 0", "SetHeaderCopy 1", "SetHeaderCopy 2",
                                                   "SetHeaderCopy 3", "SetUserDataBuffer 40", "DecodePicAtr",
                                                   "GetUserData", "GetPicAtr", "GetBitRate", "GetVbvInfo",
                                                   "GetGopFlags"}));
    EXPECT_EQ(atr().horizontalSize, 720);
    int32_t a = 0, b = 0, c = 0;
    MPV_GetBitRate(h, &a);
    EXPECT_EQ(a, 5000);
    MPV_GetVbvInfo(h, &a, &b, &c);
    // The hook gave 100 bytes more; the size comes back as whole units of 2048.
    EXPECT_EQ(a, 112 * 2048);
    EXPECT_EQ(b, 77);
    MPV_GetGopFlags(h, &a, &b);
    EXPECT_EQ(a + b, 2);
    MPV_GetUserData(h, nullptr, &a);
    EXPECT_EQ(a, 12);
    // A result other than 0 from the extension, here 5, becomes -2 for the caller.
    decodeResult = 5;
    EXPECT_EQ(MPV_DecodePicAtr(h, SJCK{data.data(), int32_t(data.size())}, &consumed), uint32_t(-2));
    decodeResult = 0;

    // The frame path: 0 whatever the extension did, -1 unless attribute 16 is 1 and it is installed.
    static int frames;
    frames = 0;
    mpvM2vHooks.DecodeFrm = [](void*, SJ, MpvDecFrmParam*) -> uint32_t
    { return ++frames == 1 ? 0 : 0xFF050306u; };
    // The extension's refusal comes back from the frame call.
    h->picAtr.ext16 = 1;
    EXPECT_EQ(mpv_M2vDecodeFrame(h, nullptr, nullptr), 0);
    EXPECT_EQ(uint32_t(mpv_M2vDecodeFrame(h, nullptr, nullptr)), 0xFF050306u);
    // The attribute is written directly to test the condition alone, with the hooks still
    // installed.
    h->picAtr.ext16 = 2;
    EXPECT_EQ(mpv_M2vDecodeFrame(h, nullptr, nullptr), -1);
    h->picAtr.ext16 = 1;
    mpvM2vHooks.installed = 0;
    EXPECT_EQ(mpv_M2vDecodeFrame(h, nullptr, nullptr), -1);
    // The two calls that gave -1 did not reach the extension.
    EXPECT_EQ(frames, 2);
}

} // namespace
