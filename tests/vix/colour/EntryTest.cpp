/*
 * Checks which converter each 4:2:0 entry point picks, that empty targets stay untouched and what
 * initialisation leaves behind. Routes pair an entry point with its name and bytes per pixel;
 * geometries set the size, pitch, address offsets and work area. The selection test crosses the
 * two with one-sample mode and SSE on and off: run() sets these switches, converts, and compares
 * the recorded function name with the one from expectedName(). The switches outlive a call, so
 * TearDown resets both.
 */
#include "tests/vix/colour/support/Frames.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using vixtest::Frame;
using vixtest::Output;
using vixtest::Pitch;

using Entry = void (*)(const CftSourceImage*, const CftDestImage*, const CftConvertParams*);

struct Entries : ::testing::Test
{
    static void SetUpTestSuite() { CFT_Initialize(); }
    void TearDown() override
    {
        CFT_SetOneSampleMode(0);
        cft_SetFeaturesOffForTest(0);
    }
};

struct Geometry
{
    const char* what;
    int32_t w, h;
    Pitch pitch;
    int chromaOffset; // bytes added to the Cr plane address
    int targetOffset; // bytes added to the target address
    bool work;
};

struct Route
{
    const char* entry;
    Entry convert;
    int32_t bpp;
};
const Route routes[] = {{"Argb8888Int", CFT_Ycc420plnToArgb8888Int, 4},
                        {"Rgb888Int", CFT_Ycc420plnToRgb888Int, 3},
                        {"Argb8888Prg", CFT_Ycc420plnToArgb8888Prg, 4},
                        {"Rgb888Prg", CFT_Ycc420plnToRgb888Prg, 3},
                        {"Ycc422pix2Int", CFT_Ycc420plnToYcc422pix2Int, 2}};

// The converter name each entry point records for a geometry and mode.
std::string expectedName(const Route& r, bool sse, bool oneSample)
{
    // The names are not regular: the Rgb888 converters have no one-sample form, and the two-sample
    // Argb8888Prg carries no sample suffix.
    std::string base = r.entry;
    std::string suffix;
    if (base == "Argb8888Int") suffix = oneSample ? "Argb8888Int1smp" : "Argb8888Int2smp";
    if (base == "Rgb888Int") suffix = "Rgb888Int2smp";
    if (base == "Argb8888Prg") suffix = oneSample ? "Argb8888Prg1smp" : "Argb8888Prg";
    if (base == "Rgb888Prg") suffix = "Rgb888Prg";
    if (base == "Ycc422pix2Int") suffix = oneSample ? "Ycc422pix2Int1smp" : "Ycc422pix2Int2smp";
    return std::string(sse ? "cft_sse_" : "cft_c_") + "Ycc420plnTo" + suffix;
}

// Targets of 1920 x 1082 pixels (plus room for an offset start) at 4 bytes, by pitch sign; every
// route writes inside them.
Output& target(Pitch pitch)
{
    // Each target takes about 8 MB (7696 x 1082 bytes), so both are built once and shared. Pixels
    // left by earlier runs do no harm because only the function name is compared.
    static Output exact(4 * 1920 + 16, 1082, 1, Pitch::Exact), negative(4 * 1920 + 16, 1082, 1, Pitch::Negative);
    return pitch == Pitch::Negative ? negative : exact;
}

void run(const Route& r, Frame& frame, const Geometry& g, bool oneSample, bool sseOff, const char* expected)
{
    Output& o = target(g.pitch);
    CftSourceImage src = frame.source();
    src.planes[2].data += g.chromaOffset;
    CftDestImage dst = o.dest();
    dst.plane.data += g.targetOffset;
    // The target's size, not the source frame's, sets how much is converted, so one 1920 x 1082
    // source serves all the geometries.
    dst.plane.width = g.w;
    dst.plane.height = g.h;
    std::vector<uint8_t> work(g.work ? cft_TwoSampleWorkAreaBytes(g.w) : 0);
    CftConvertParams params{};
    params.workBuffer = g.work ? work.data() : nullptr;
    CFT_SetOneSampleMode(oneSample ? 5 : 0);
    cft_SetFeaturesOffForTest(sseOff ? uint32_t(CftFeature_Sse) : 0u);
    r.convert(&src, &dst, &params);
    EXPECT_STREQ(CFT_GetFunctionName(), expected) << r.entry << " " << g.what;
}

TEST_F(Entries, EachEntryPointTakesTheConverterItsGeometryAllows)
{
    Frame big(1920, 1082, Pitch::Exact, 3); // chroma rows 960 bytes: aligned rows
    // The first two can take the SSE converters. Each of the others breaks one condition: no work
    // area, 1000 % 16 = 8, 1082 % 4 = 2, a Cr plane 8 bytes off, a target 4 bytes off.
    const Geometry geometries[] = {
        {"1080p aligned", 1920, 1080, Pitch::Exact, 0, 0, true},
        {"bottom-up", 1920, 1080, Pitch::Negative, 0, 0, true},
        {"no work area", 1920, 1080, Pitch::Exact, 0, 0, false},
        {"width 1000", 1000, 8, Pitch::Exact, 0, 0, true},
        {"height 1082", 16, 1082, Pitch::Exact, 0, 0, true},
        {"chroma at 8 mod 16", 32, 8, Pitch::Exact, 8, 0, true},
        {"target unaligned", 32, 8, Pitch::Exact, 0, 4, true},
    };
    for (const Route& r : routes)
        for (const Geometry& g : geometries)
            for (bool oneSample : {false, true})
                for (bool sseOff : {false, true})
                {
                    // Compares addresses: only the first geometry is run with SSE off.
                    if (sseOff && &g != geometries) continue; // with SSE off every frame goes plain
                    const bool fits = g.w % 16 == 0 && g.h % 4 == 0 && g.chromaOffset == 0 && g.targetOffset == 0;
                    // The search is case-sensitive: "Rgb888" is not found in "Argb8888Int", so
                    // only the two three-byte routes are left out.
                    const bool oneSampleRoute = oneSample && std::string(r.entry).find("Rgb888") == std::string::npos;
                    // The one-sample converters need no work area.
                    const bool sse = !sseOff && fits && (g.work || oneSampleRoute);
                    run(r, big, g, oneSample, sseOff, expectedName(r, sse, oneSampleRoute).c_str());
                }
}

TEST_F(Entries, EntryPointsConvertAsTheirConvertersAndEmptyTargetsStayUntouched)
{
    Frame frame(32, 8, Pitch::Padded, 6);
    for (const Route& r : routes)
    {
        const int32_t rowBytes = r.bpp == 2 ? 64 : 32 * r.bpp;
        // The last size is negative both ways. Its product is +256, so a check of the product
        // alone would let it through.
        for (auto [w, h] : std::array<std::array<int32_t, 2>, 3>{{{0, 8}, {32, 0}, {-32, -8}}})
        {
            Output o(rowBytes, 8, 1, Pitch::Padded);
            CftSourceImage src = frame.source();
            CftDestImage dst = o.dest();
            dst.plane.width = w;
            dst.plane.height = h;
            CftConvertParams params{};
            r.convert(&src, &dst, &params);
            EXPECT_TRUE(o.plane.unchanged()) << r.entry << " " << w << "x" << h;
        }
    }
    // The 4:2:2 entry passes its params' table on, and its converters ignore it.
    Output a(64, 8, 1, Pitch::Padded), b(64, 8, 1, Pitch::Padded);
    CftSourceImage src = frame.source();
    CftDestImage da = a.dest(), db = b.dest();
    // The targets were made as 64 one-byte columns; the entry point counts pixels, and 32 of them
    // at 2 bytes fill the same row.
    da.plane.width = db.plane.width = 32;
    std::vector<uint8_t> work(cft_Ycc422WorkAreaBytes(32));
    CftConvertParams params{};
    params.workBuffer = work.data();
    CFT_Ycc420plnToYcc422pix2Int(&src, &da, &params);
    params.table = &CftFullRangeColourTable;
    CFT_Ycc420plnToYcc422pix2Int(&src, &db, &params);
    EXPECT_TRUE(a.sameRows(b, 8));
}

TEST_F(Entries, InitialisationSetsTheBannerOnce)
{
    // The suite's set-up has already initialised once. A second call followed by CFT_Finalize must
    // leave the banner and the tables in place.
    CFT_Initialize();
    CFT_Finalize();
    EXPECT_STREQ(cft_VersionBanner(), "\nVIX CFT/PCx64 Ver.2.31 Build:Jun  1 2016 13:19:06\n");
    EXPECT_EQ(cft_Rgb565TablesReady(), 1);
    // Studio luma 128 gives (128 - 16) * 255 / 219 = 130.4, and a chroma of 128 adds nothing to
    // blue.
    EXPECT_EQ(CftBlueTable[128][128], 130);
}

} // namespace
