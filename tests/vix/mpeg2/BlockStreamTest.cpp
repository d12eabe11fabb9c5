// Real content: ffmpeg streams decoded with the checking pair in the selection's slots, so that every
// macroblock runs every block decoder of its kind and the oracle on copies of its context. Nothing may
// disagree and no block may fail; the float, 16-bit and reduced paths count the same slices and errors.
#include "tests/vix/mpeg2/support/M2vBlockCheck.h"
#include "tests/vix/mpeg2/support/M2vStreams.h"

#include <gtest/gtest.h>

namespace
{

struct Counts
{
    int32_t errors = -1, slices = -1, pictures = -1;
};

// Decodes every picture of the stream through the extension's own entry points (one context, the
// same planes as every reference); the counts the extension kept.
Counts decodeChecked(const vixtest::Bytes& stream, int32_t kind, int32_t reduced)
{
    Counts n;
    std::vector<uint8_t> area(2 * 8192 + 128);
    if (M2V_Init(2, area.data(), int32_t(area.size())) != 2) return n;
    M2vContext* c = M2V_Create(nullptr);
    if (!c) return n;
    M2V_SetCond(c, 11, kind);
    M2V_SetCond(c, 10, reduced);
    std::vector<uint8_t> data(stream);
    SJ sj = SJMEM_Create(data.data(), int32_t(data.size()));
    vixtest::GuardedPlanes planes;
    n.errors = 0;
    n.pictures = vixtest::decodeExtensionPictures(c, sj, planes, &n.errors);
    n.errors += c->totalSyntaxErrors;
    n.slices = 0;
    for (int32_t k : c->slicesByType)
        n.slices += k;
    EXPECT_TRUE(planes.guardsIntact());
    SJ_Destroy(sj);
    M2V_Destroy(c);
    return n;
}

TEST(M2vBlockStream, EveryVariantAgreesWithTheOracleOnEncodedStreams)
{
    SJMEM_Init();
    vixtest::TempFolder folder;
    const char* matrix =
        "8,9,10,11,12,13,14,15,9,10,11,12,13,14,15,16,10,11,12,13,14,15,16,17,11,12,13,14,15,16,"
        "17,18,12,13,14,15,16,17,18,19,13,14,15,16,17,18,19,20,14,15,16,17,18,19,20,21,15,16,17,"
        "18,19,20,21,22";
    const std::vector<vixtest::Recipe> recipes = {
        {"zero-zigzag-linear", 176, 144, 5, {"-qscale:v", "4", "-g", "3", "-bf", "1", "-dc", "8"}},
        {"one-alternate-nonlinear",
         176,
         144,
         5,
         {"-flags", "+ildct+ilme", "-intra_vlc", "1", "-alternate_scan", "1", "-non_linear_quant", "1",
          "-qmax", "28", "-b:v", "2M", "-dc", "9", "-g", "3", "-bf", "1"}},
        {"dc10-matrices",
         176,
         144,
         4,
         {"-qscale:v", "3", "-dc", "10", "-g", "2", "-bf", "1", "-intra_matrix", matrix, "-inter_matrix",
          matrix}},
        {"dc11-escapes",
         176,
         144,
         4,
         {"-qscale:v", "1", "-dc", "11", "-intra_vlc", "1", "-g", "2", "-bf", "1"}},
        {"q1-table-zero", 176, 144, 3, {"-qscale:v", "1", "-g", "3", "-bf", "0"}},
    };
    for (const vixtest::Recipe& r : recipes)
    {
        SCOPED_TRACE(r.name);
        const vixtest::Made m = vixtest::make(folder, r);
        ASSERT_FALSE(m.stream.empty()) << m.log;
        Counts first;
        struct Path
        {
            int32_t kind, reduced;
        };
        for (const Path p : {Path{1, 0}, Path{2, 0}, Path{0, 1}})
        {
            SCOPED_TRACE("condition 11 = " + std::to_string(p.kind) + ", 10 = " + std::to_string(p.reduced));
            vixtest::BlockCheckScope check;
            const Counts n = decodeChecked(m.stream, p.kind, p.reduced);
            vixtest::BlockCheckLog& log = vixtest::blockCheckLog();
            EXPECT_GT(log.calls, 100);
            EXPECT_EQ(log.failures, 0);
            EXPECT_EQ(log.disagreements, 0) << log.first;
            EXPECT_EQ(n.errors, 0);
            EXPECT_EQ(n.pictures, r.frames);
            if (first.slices < 0) first = n;
            EXPECT_EQ(n.slices, first.slices);
            EXPECT_EQ(n.errors, first.errors);
        }
    }
    SJMEM_Finish();
}

} // namespace
