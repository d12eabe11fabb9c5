// The header layer on written streams: order checks, the values kept and derived, picture identity,
// matrices and the routing of user data.
#include "tests/vix/mpeg2/support/M2vFixture.h"
#include "tests/vix/mpeg2/support/M2vWriter.h"
#include "tools/vxm/MpvDriver.h"
#include "vix/mpeg2/M2vContext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// Checks how the MPEG-2 header layer turns written streams into context fields, error counts and
// attribute records. A test builds bytes with an M2vWriter, passes them to open(), which puts the
// inherited stream handle sj over the fixture's own copy, and calls next() to read the headers
// before a slice. Results are read from the inherited context c or through the M2V_Get functions.
// Tests that loop over cases keep one context and must destroy the old sj before open() overwrites
// the handle. A successful next() stops at the slice's start code, so reading a further picture's
// headers first takes a skip of four bytes.
class M2vHeaderTest : public vixtest::M2vContextTest
{
protected:
    // Starts a stream over the writer's bytes; each call of next() reads one header run.
    void open(vixtest::M2vWriter& w)
    {
        bytes = w.data();
        // The stream works on this memory directly, so bytes must not be changed or resized while
        // sj is in use.
        sj = SJMEM_Create(bytes.data(), int32_t(bytes.size()));
    }
    int32_t next() { return M2V_DecodePicAtr(c, sj); }
    int32_t headerErrors() const { return c->headerErrors; }
    // Decodes the picture whose headers were read into 16x16-aligned planes.
    MpvDecFrmParam decode()
    {
        // The planes are allocated once, 16 macroblocks each way, and reused by later calls within
        // the same test.
        if (!planes.y) planes.allocate(16, 16, false);
        MpvDecFrmParam p{};
        // Output and both references share one set of planes, so the descriptors are filled in
        // whatever type the picture has.
        p.output = p.forward = p.backward = planes.desc();
        M2V_DecodeFrm(c, sj, &p);
        return p;
    }

    std::vector<uint8_t> bytes;
    vixtest::MpvFrame planes;
};

// The picture header arrives where the sequence extension is due. The total stays at 1, so the
// coding extension that follows the picture header adds no second error.
TEST_F(M2vHeaderTest, SequenceHeaderWithoutItsExtensionIsOneError)
{
    vixtest::M2vWriter w;
    w.sequence().picture(1).codingExtension();
    open(w);
    EXPECT_EQ(next(), -2);
    EXPECT_EQ(headerErrors(), 1);
}

// A slice right after the picture header ends the header run without a header error. The missing
// extension only shows in decoding, where the slice is still counted but ends as a syntax error.
TEST_F(M2vHeaderTest, MissingCodingExtensionLeavesTheSliceToBeRefused)
{
    vixtest::M2vWriter w;
    w.sequence().sequenceExtension().picture(1).slice(0).grayIntra();
    open(w);
    EXPECT_EQ(next(), 0);
    EXPECT_EQ(headerErrors(), 0);
    const MpvDecFrmParam p = decode();
    EXPECT_EQ(p.slices, 1);
    EXPECT_EQ(c->sliceSyntaxErrors, 1);
    EXPECT_GE(p.errors, 1);
}

TEST_F(M2vHeaderTest, OtherChromaFormatsAreCountedAndReadAs420)
{
    vixtest::M2vWriter w;
    vixtest::SequenceExtFields e;
    // Any value but 1 (4:2:0) is wrong here; 2 is 4:2:2 in MPEG-2.
    e.chroma = 2;
    w.sequence().sequenceExtension(e).picture(1).codingExtension().slice(0);
    w.picture(1).codingExtension().slice(0);
    open(w);
    EXPECT_EQ(next(), -2);
    EXPECT_EQ(headerErrors(), 1);
    EXPECT_EQ(c->chromaFormat, 1);
    // The second picture has no sequence header of its own, so it relies on the format 1 stored in
    // place of the rejected 2, and its headers read without error.
    EXPECT_EQ(next(), 0);
    MpvPicAtr a{};
    M2V_GetPicAtr(c, &a);
    EXPECT_EQ(a.ext16, 1);
}

// Each bad field counts by itself: width 0 with rate code 9 gives 2 errors, while aspect 4 and
// rate code 8 are the highest values accepted. One context runs all cases and the last expects 0
// after four failing ones, so the count has to start afresh with each header run.
TEST_F(M2vHeaderTest, SequenceFieldsOutOfRangeAreErrors)
{
    struct Case
    {
        uint32_t width, height, aspect, rate;
        int errors;
    };
    for (const Case& k : {Case{176, 144, 5, 3, 1}, Case{176, 144, 0, 3, 1}, Case{0, 144, 1, 9, 2},
                          Case{176, 0, 4, 8, 1}, Case{176, 144, 4, 8, 0}})
    {
        vixtest::M2vWriter w;
        vixtest::SequenceFields s;
        s.width = k.width, s.height = k.height, s.aspect = k.aspect, s.frameRateCode = k.rate;
        w.sequence(s).sequenceExtension().picture(1).codingExtension().slice(0);
        if (sj) SJ_Destroy(sj);
        open(w);
        EXPECT_EQ(next(), k.errors ? -2 : 0);
        EXPECT_EQ(headerErrors(), k.errors) << k.width << "x" << k.height << " " << k.aspect << " " << k.rate;
    }
}

// An extension is judged by the header before it, and a sequence or picture header demands its own
// extension next. Identifier 2 is therefore fine after a complete sequence header, but an error
// after a picture or as the first extension. Groups and user data may not come in between either.
TEST_F(M2vHeaderTest, ExtensionsOnlyAfterTheirHeaderKind)
{
    struct Case
    {
        const char* name;
        void (*write)(vixtest::M2vWriter&);
        int errors;
    };
    const Case cases[] = {
        {"display after sequence", [](vixtest::M2vWriter& w) { w.sequence().sequenceExtension().extension(2).bits().put(0, 32); }, 0},
        {"coding after sequence", [](vixtest::M2vWriter& w) { w.sequence().sequenceExtension().codingExtension(); }, 1},
        {"display after picture",
         [](vixtest::M2vWriter& w) { w.sequence().sequenceExtension().picture(1).codingExtension().extension(2); }, 1},
        {"unknown identifier", [](vixtest::M2vWriter& w) { w.sequence().sequenceExtension().extension(6); }, 1},
        {"wrong first extension", [](vixtest::M2vWriter& w) { w.sequence().extension(2).bits().put(0, 32); }, 1},
        {"group while expecting", [](vixtest::M2vWriter& w) { w.sequence().sequenceExtension().picture(1).group(); }, 1},
        {"user data while expecting", [](vixtest::M2vWriter& w) { w.sequence().userData("x"); }, 1},
        {"sequence end clears", [](vixtest::M2vWriter& w) { w.sequence().sequenceExtension().sequenceEnd().group(); }, 0},
    };
    for (const Case& k : cases)
    {
        vixtest::M2vWriter w;
        k.write(w);
        // The slice ends the header run, so each case is measured over exactly the headers it
        // wrote.
        w.slice(0);
        if (sj) SJ_Destroy(sj);
        open(w);
        // The result is left unchecked because the cases differ in outcome; only the error count
        // is compared.
        next();
        EXPECT_EQ(headerErrors(), k.errors) << k.name;
    }
}

TEST_F(M2vHeaderTest, PictureIdsCountAnchorsAndBPictures)
{
    vixtest::M2vWriter w;
    w.sequence().sequenceExtension().group();
    const uint32_t types[] = {1, 2, 3, 3, 2, 3};
    for (uint32_t t : types)
        w.picture(t).codingExtension().slice(0);
    open(w);
    std::vector<int32_t> ids;
    for (size_t i = 0; i < std::size(types); ++i)
    {
        ASSERT_EQ(next(), 0);
        ids.push_back(c->picAtr.pictureId);
        // Steps over the slice start code at which the headers ended; otherwise the next call
        // would meet the same slice again.
        mpv_SjSkipAll(sj, SJ_LIN_DATA, 4);
    }
    EXPECT_EQ(ids, (std::vector<int32_t>{65536, 131072, 65537, 65538, 196608, 131073}));
    EXPECT_EQ(c->picturesByType[2], 2);
    EXPECT_EQ(c->picturesByType[3], 3);
}

// The coding type is a 3-bit field, so values up to 7 can arrive and index picturesByType
// directly. The valid intra picture in front has no slice, so one call of next() reads both
// pictures. The counters outlive the loop's streams, but each type occurs once, hence 1.
TEST_F(M2vHeaderTest, CodingTypesOutsideIPBAreCountedNotStoredPastTheCounters)
{
    for (uint32_t type : {0u, 4u, 7u})
    {
        vixtest::M2vWriter w;
        w.intraPicture(32, 32).picture(type).codingExtension().slice(0);
        if (sj) SJ_Destroy(sj);
        open(w);
        EXPECT_EQ(next(), -2) << type;
        EXPECT_EQ(c->picturesByType[type], 1) << type;
    }
}

// Precision 0 to 3 gives resets of 128, 256, 512 and 1024 and multipliers of 8, 4, 2 and 1. Their
// product stays 1024, so a reset predictor stands for the same DC level at any precision.
TEST_F(M2vHeaderTest, DcResetAndMultiplierFollowThePrecision)
{
    for (uint32_t precision = 0; precision < 4; ++precision)
    {
        vixtest::M2vWriter w;
        vixtest::CodingExtFields f;
        f.dcPrecision = precision;
        w.intraPicture(32, 32, f).slice(0);
        if (sj) SJ_Destroy(sj);
        open(w);
        ASSERT_EQ(next(), 0);
        EXPECT_EQ(c->dcReset, 128 << precision);
        EXPECT_EQ(c->dcMultiplier, 8 >> precision);
    }
}

// The picture is reported as faulty, yet the stored value becomes 1, so later code does not meet a
// zero.
TEST_F(M2vHeaderTest, ZeroFCodeIsAnErrorAndReadsAsOne)
{
    vixtest::M2vWriter w;
    vixtest::CodingExtFields f;
    f.fCode[0][1] = 0;
    w.intraPicture(32, 32, f).slice(0);
    open(w);
    EXPECT_EQ(next(), -2);
    EXPECT_EQ(c->fCode[0][1], 1);
}

// Progressive heights round up to 16 lines: 2801 gives 176 rows. Interlaced frames round up to 32
// lines so that both fields have whole rows: 270 gives 9 pairs, 18 rows, where progressive
// rounding would give 17. A field picture has half the frame's rows, 15 for 480 lines. The
// extension's bits go above the 12 of the header, so vExt 1 with 100 is 4096 + 100 = 4196.
TEST_F(M2vHeaderTest, SizesFollowExtensionsAndStructure)
{
    struct Case
    {
        uint32_t height, vExt, progressive, structure;
        int32_t verticalSize, rows;
    };
    for (const Case& k : {Case{2801 - 4096 * 0, 0, 1, 3, 2801, 176}, Case{480, 0, 0, 3, 480, 30}, Case{480, 0, 0, 1, 480, 15},
                          Case{100, 1, 1, 3, 4196, 263}, Case{270, 0, 0, 3, 270, 18}})
    {
        vixtest::M2vWriter w;
        vixtest::SequenceFields s;
        s.height = k.height;
        vixtest::SequenceExtFields e;
        e.vExt = k.vExt;
        e.progressive = k.progressive;
        vixtest::CodingExtFields f;
        f.structure = k.structure;
        w.sequence(s).sequenceExtension(e).picture(1).codingExtension(f).slice(0);
        if (sj) SJ_Destroy(sj);
        open(w);
        ASSERT_EQ(next(), 0);
        EXPECT_EQ(c->verticalSize, k.verticalSize);
        EXPECT_EQ(c->mbHeight, k.rows) << k.height << " " << k.progressive << " " << k.structure;
        EXPECT_EQ(c->lumaHeight, k.rows * 16);
        // Callers size planes from the record: a field picture's frame has twice its rows.
        EXPECT_EQ(c->picAtr.mbRows, k.structure == 3 ? k.rows : 2 * k.rows);
    }
}

// The values differ at each index, so a wrong order shows. Matrices are sent in zig-zag order even
// if the picture uses the alternate scan: intra[2] = 10 is sent third and lands at raster 8. The
// alternate scan reaches raster 8 at position 1, so the intra weight there must be 10 and the
// non-intra one 102.
TEST_F(M2vHeaderTest, MatricesArriveInScanOrderAndDequantiseInRasterOrder)
{
    uint8_t intra[64], nonIntra[64];
    for (int i = 0; i < 64; ++i)
        intra[i] = uint8_t(8 + i), nonIntra[i] = uint8_t(100 + i);
    vixtest::M2vWriter w;
    vixtest::SequenceFields s;
    s.intraMatrix = intra;
    vixtest::CodingExtFields alternate;
    alternate.alternateScan = 1;
    w.sequence(s).sequenceExtension().picture(1).codingExtension(alternate);
    // A quantiser matrix extension after the picture's scan was set: the non-intra matrices anew.
    w.extension(3).bits().put(0, 1).put(1, 1);
    for (uint8_t v : nonIntra)
        w.bits().put(v, 8);
    // The two closing zero bits load no separate chroma matrices, which is why tables 2 and 3 must
    // equal tables 0 and 1.
    w.bits().put(0, 1).put(0, 1);
    w.slice(0);
    open(w);
    ASSERT_EQ(next(), 0);
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_EQ(c->quantTables[0][m2vScanZigzag[i]], intra[i]);
        EXPECT_EQ(c->quantTables[2][m2vScanZigzag[i]], intra[i]); // chroma follows luma
        EXPECT_EQ(c->quantTables[1][m2vScanZigzag[i]], nonIntra[i]);
        EXPECT_EQ(c->quantTables[3][m2vScanZigzag[i]], nonIntra[i]);
    }
    // What a block reads at each scan position follows the picture's scan and the newest matrices.
    ASSERT_EQ(c->scanTable, m2vScanAlternate);
    // The matrix came after the scan was chosen, so these combined entries must be rebuilt on a
    // new matrix as well as on a new scan.
    for (int kind = 0; kind < 2; ++kind)
        for (int pos = 0; pos < 64; ++pos)
        {
            const M2vScanWeight& sw = c->scanWeights[kind][pos];
            EXPECT_EQ(sw.natural, m2vScanAlternate[pos]);
            EXPECT_EQ(sw.weight, c->quantTables[kind][sw.natural]) << kind << " " << pos;
            EXPECT_EQ(sw.layout, m2vF32LayoutMap[sw.natural]);
            // The prescale is looked up by the block's layout position, not by the raster position
            // that the weight uses.
            EXPECT_EQ(sw.prescale, m2vF32Prescale[sw.layout]);
        }
    // The zig-zag's third scan position is raster 8; the alternate scan's second is 8 too.
    EXPECT_EQ(m2vScanZigzag[2], 8);
    EXPECT_EQ(m2vScanAlternate[1], 8);
    EXPECT_EQ(m2vScanAlternate[4], 1);
}

// The first field stores its start code and four letters, 8 bytes. The second field appends
// instead of starting over: an 8-byte marker (a start code, "2nd" and a zero) brings it to 16, and
// only the start code of its own data still fits in the 20 bytes.
TEST_F(M2vHeaderTest, SecondFieldUserDataFollowsAMarkerAndIsCutAtTheBuffer)
{
    uint8_t buffer[24];
    std::memset(buffer, 0xEE, sizeof buffer);
    // The size given is 4 bytes less than the array, so the 0xEE filling behind it reveals a write
    // past the limit.
    M2V_SetUserDataBuffer(c, buffer, 20);
    vixtest::M2vWriter w;
    vixtest::CodingExtFields top, bottom;
    top.structure = 1;
    bottom.structure = 2;
    w.sequence().sequenceExtension().picture(1).codingExtension(top).userData("AAAA").slice(0);
    w.picture(1).codingExtension(bottom).userData("BBBBBBBB").slice(0);
    open(w);
    ASSERT_EQ(next(), 0);
    uint8_t* got = nullptr;
    int32_t length = 0;
    M2V_GetUserData(c, &got, &length);
    EXPECT_EQ(got, buffer);
    EXPECT_EQ(length, 8);
    mpv_SjSkipAll(sj, SJ_LIN_DATA, 4);
    ASSERT_EQ(next(), 0);
    M2V_GetUserData(c, nullptr, &length);
    EXPECT_EQ(length, 20);
    const uint8_t expected[20] = {0, 0, 1, 0xB2, 'A', 'A', 'A', 'A', 0, 0, 1, 0xB2, 0x32, 0x6E, 0x64, 0, 0, 0, 1, 0xB2};
    EXPECT_EQ(std::memcmp(buffer, expected, 20), 0);
    EXPECT_EQ(buffer[20], 0xEE);
    EXPECT_EQ(c->picAtr.ext23, 1); // second field
}

// Kind 2 selects user data that follows a group header, so only "gop" reaches the route and the
// callback runs once. userDataCount still includes "seq", while "late" stands behind the slice
// that ends the header run and is not read.
TEST_F(M2vHeaderTest, UserDataGoesToTheRouteOfTheLastHeaderKind)
{
    std::vector<uint8_t> ring(64 + 16);
    SJRBF_Init();
    SJ route = SJRBF_Create(ring.data(), 64, 16);
    std::vector<int32_t> kinds;
    M2V_SetHeaderCopy(c, 2, route, [](void* u, int32_t kind) { static_cast<std::vector<int32_t>*>(u)->push_back(kind); }, &kinds);
    vixtest::M2vWriter w;
    w.sequence().sequenceExtension().userData("seq").group().userData("gop").picture(1).codingExtension().slice(0);
    w.userData("late");
    open(w);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(kinds, std::vector<int32_t>{2});
    SJCK got{nullptr, 0};
    SJ_GetChunk(route, SJ_LIN_DATA, 64, &got);
    ASSERT_EQ(got.len, 7);
    // The 7 bytes are the start code and the text. The hex escape ends at the g; a text starting
    // with a letter from a to f would be taken into the escape.
    EXPECT_EQ(std::memcmp(got.data, "\0\0\1\xB2gop", 7), 0);
    EXPECT_EQ(c->userDataCount, 2);
    SJ_Destroy(route);
    SJRBF_Finish();
}

// Split fields must be joined: the bit rate extension sits above 18 bits, 2 * 262144 + 1000 =
// 525288, and the buffer size extension above 10 bits, 1024 + 112 = 1136. The sequence is
// interlaced, so the row count is even.
TEST_F(M2vHeaderTest, AttributeRecordCarriesTheHeaders)
{
    vixtest::M2vWriter w;
    vixtest::SequenceFields s;
    s.bitRate = 1000;
    s.vbvBufferSize = 112;
    vixtest::SequenceExtFields e;
    e.bitRateExt = 2;
    e.vbvExt = 1;
    e.lowDelay = 1;
    e.progressive = 0;
    w.sequence(s).sequenceExtension(e);
    // Written field by field as a sequence display extension; the single 1 between the sizes 640
    // and 360 is a marker bit that has to be there to keep the height aligned.
    w.extension(2).bits().put(2, 3).put(1, 1).put(1, 8).put(5, 8).put(6, 8).put(640, 14).put(1, 1).put(360, 14);
    vixtest::GroupFields g;
    g.hours = 3, g.minutes = 4, g.seconds = 5, g.pictures = 6, g.closedGop = 1;
    w.group(g).picture(2, 9);
    vixtest::CodingExtFields f;
    f.topFieldFirst = 1, f.repeatFirstField = 1, f.progressiveFrame = 0;
    w.codingExtension(f).slice(0);
    open(w);
    ASSERT_EQ(next(), 0);
    MpvPicAtr a{};
    M2V_GetPicAtr(c, &a);
    EXPECT_EQ(a.horizontalSize, 176);
    EXPECT_EQ(a.mbRows, 10);
    EXPECT_EQ(a.temporalReference, 9);
    EXPECT_EQ(a.pictureCodingType, 2);
    EXPECT_EQ(a.hours, 3);
    EXPECT_EQ(a.pictures, 6);
    EXPECT_EQ(a.groupCount, 1);
    EXPECT_EQ(a.sequenceCount, 1);
    EXPECT_EQ(a.bitRate, 2 * 262144 + 1000);
    EXPECT_EQ(a.vbvBufferSize, 1024 + 112);
    EXPECT_EQ(a.ext21[0], 640);
    EXPECT_EQ(a.ext21[1], 360);
    EXPECT_EQ(a.ext22[0], 1);
    EXPECT_EQ(a.ext24[3], 1);
    EXPECT_EQ(a.ext25[0], 2);
    EXPECT_EQ(a.ext25[2], 1);
    EXPECT_EQ(a.ext26[0], 6);
    // closed and broken start with the opposite of what is expected, so a call that writes nothing
    // fails the test.
    int32_t closed = 0, broken = 1, bytes = 0, delay = 0, third = 0;
    M2V_GetGopFlags(c, &closed, &broken);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(broken, 0);
    M2V_GetVbvInfo(c, &bytes, &delay, &third);
    // The buffer size counts units of 16 kbit, 2048 bytes each, so 1136 units are 2326528 bytes.
    EXPECT_EQ(bytes, (1024 + 112) * 2048);
    EXPECT_EQ(delay, 0xFFFF);
}

} // namespace
