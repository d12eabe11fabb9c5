// The bitmap tag loaders and DefineScalingGrid through the frame loop: JPEG tables shared with later
// DefineBits tags, the lossless variants, the service checks in order, hostile headers, and grids on
// sprites and buttons.
#include "fx/load/BitmapTags.h"
#include "fx/load/ButtonDef.h"
#include "fx/load/ImageCreator.h"
#include "fx/load/ImageResource.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/SpriteDef.h"
#include "fx/load/TagLoaders.h"
#include "fx/load/ZlibSupport.h"
#include "tests/fx/load/BitmapTagDriver.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/fx/load/SwfShapeWriter.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/JpegTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using LsTest::RecordingLog;
using LsTest::SwfWriter;

namespace
{

constexpr uint32_t ErrorId = 0x31000;
constexpr uint32_t WarningId = 0x21000;
// These texts are compared whole, so the newline that ends the last one and is absent from the
// others matters.
const std::string NoRegistry = "Image file handler registry is not installed - can't load jpeg image data";
const std::string NoZlibJpeg = "ZlibState is not set - can't load zipped image data";
const std::string NoJpeg = "Jpeg System is not installed - can't load jpeg image data";
const std::string NoZlibLossless = "Error: FxZlibState is not set - can't load zipped image data\n";

// Which services Load installs, in the order the test tables list them. Jpeg counts only when
// Registry is set, since the reader is reached through the registry.
struct Services
{
    bool Registry = true;
    bool Jpeg = true;
    bool Zlib = true;
};

// Loads a small movie from memory for each case and keeps its data and log for the checks. Find
// and ImageOf return bare pointers into Data, so they are good only until the next Load.
class BitmapTagsTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        TheLog.Adopt(new RecordingLog());
    }
    // The movie and the log are let go before the base fixture is torn down, so neither outlives
    // the kernel it was created under.
    void TearDown() override
    {
        Data.Clear();
        TheLog.Clear();
        KernelFixture::TearDown();
    }

    // Wraps the given tags in a one-frame movie and loads it with a loader of its own, so services
    // chosen for one call do not carry over to the next. Data replaces the movie of the previous
    // call, while TheLog is shared by all calls in a test.
    void Load(const SwfWriter& tags, Services services = {})
    {
        Ptr<ZlibSupport> zlib;
        if (services.Zlib) zlib.Adopt(new ZlibSupport());
        Loader loader(nullptr, zlib.GetPtr());
        loader.SetLog(TheLog.GetPtr());
        if (services.Registry)
        {
            // A registry without a reader is still installed as a state. That keeps "no registry"
            // and "no JPEG reader" apart, and the two give different messages.
            Ptr<ImageFileHandlerRegistry> readers;
            if (services.Jpeg)
                readers.Adopt(new ImageFileHandlerRegistry({Render::JpegImageFileReader::GetInstance()}));
            else
                readers.Adopt(new ImageFileHandlerRegistry());
            loader.SetState(State_ImageFileHandlerRegistry, readers.GetPtr());
        }
        SwfWriter all;
        all.Raw(tags.Data).ShowFrame().End();
        const std::vector<uint8_t> file = LsTest::BuildMovie(LsTest::MovieLayout(), all.Data);
        Ptr<LoadStates> states;
        states.Adopt(new LoadStates(loader.GetLoaderImpl()));
        Data.Adopt(loader.GetLoaderImpl()->CreateMovieDataFromMemory(states.GetPtr(), file.data(),
                                                                     uint32_t(file.size()), 0));
        // A fatal gtest assertion needs a function that returns void, so the movie is handed over
        // through Data and not as a result.
        ASSERT_TRUE(Data);
    }

    Resource* Find(uint32_t id) const
    {
        ResourceHandle handle;
        if (!Data->GetContent()->GetResourceHandle(id, &handle)) return nullptr;
        return handle.GetResourcePtr();
    }
    // Null both for an id that was not registered and for a resource of another kind; a test that
    // must tell them apart also calls Find.
    Render::Image* ImageOf(uint32_t id) const
    {
        Resource* r = Find(id);
        return IsImageResource(r) ? static_cast<ImageResource*>(r)->GetImage() : nullptr;
    }
    // Takes the whole log and keeps one id, so messages with other ids are lost to later calls.
    // The tests that load in a loop count on Take leaving the log empty for the next case.
    std::vector<std::string> Messages(uint32_t id)
    {
        std::vector<std::string> out;
        for (const RecordingLog::Message& m : TheLog->Take())
            if (m.Id == id) out.push_back(m.Text);
        return out;
    }

    Ptr<RecordingLog> TheLog;
    Ptr<MovieData> Data;
};

// The 16 x 8 size is repeated by hand in the alpha data of the tests, which hold one byte per
// pixel, 128 in all.
LsTest::RgbPixels Pixels()
{
    return LsTest::GradientPixels(16, 8);
}

TEST_F(BitmapTagsTest, JpegTagsShareTheLastTablesAndEachMakesAnImage)
{
    const LsTest::RgbPixels pixels = Pixels();
    const std::vector<uint8_t> whole = LsTest::EncodeJpeg(pixels);
    // The same picture split in two: the tables alone, and an image that leaves them out. Image 2
    // can match the plain decode only if the loader joins them again.
    const std::vector<uint8_t> tables = LsTest::EncodeJpeg(pixels, LsTest::JpegPart::TablesOnly);
    const std::vector<uint8_t> image = LsTest::EncodeJpeg(pixels, LsTest::JpegPart::Abbreviated);
    const std::vector<uint8_t> alpha = LsTest::Compress(std::vector<uint8_t>(16 * 8, 0x80));
    SwfWriter w;
    w.DefineBits(1, whole); // before any tables: the datastream carries its own
    w.JPEGTables(tables);
    w.JPEGTables({}); // length 0 keeps the tables
    w.DefineBits(2, image);
    w.DefineBitsJPEG2(3, whole);
    w.DefineBitsJPEG3(4, whole, alpha);
    w.DefineBitsJPEG4(5, 3, whole, alpha);
    Load(w);
    EXPECT_TRUE(Messages(ErrorId).empty());

    // The reference comes from the test support's own decode of the complete JPEG, so all three
    // colour images are held to the same bytes, including the one built from split data.
    const std::vector<uint8_t> plain = LsTest::DecodeJpegPlain(whole).Bytes;
    struct Case
    {
        uint32_t Id;
        uint32_t Format;
    } cases[] = {{1, Render::Image_R8G8B8},
                 {2, Render::Image_R8G8B8},
                 {3, Render::Image_R8G8B8},
                 {4, Render::Image_R8G8B8A8},
                 {5, Render::Image_R8G8B8A8}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Id);
        Render::Image* made = ImageOf(c.Id);
        ASSERT_TRUE(made);
        EXPECT_EQ(Find(c.Id)->GetResourceTypeCode(), 0x100u);
        EXPECT_EQ(made->GetSize(), (Render::ImageSize{16, 8}));
        LsTest::DecodedBitmap decoded;
        ASSERT_TRUE(LsTest::decodeInto(*made, c.Format, &decoded));
        // Colour images are compared in full. For those with alpha, only the fourth byte of the
        // first pixel is checked, which shows that the compressed alpha plane was found and
        // merged.
        if (c.Format == Render::Image_R8G8B8)
            EXPECT_EQ(decoded.Pixels, plain);
        else
            EXPECT_EQ(decoded.Pixels[3], 0x80); // the alpha plane
    }
}

TEST_F(BitmapTagsTest, LosslessVariantsByTagAndFormat)
{
    // 2x1 pixels of each layout (15-bit pixels little-endian); rows are padded to four bytes.
    struct Case
    {
        bool Version2;
        uint8_t BitmapFormat;
        uint16_t TableSize;
        // Uncompressed contents. In the first row two 3-byte colours come first, then indices 1
        // and 0 with two bytes of padding; index 1 picks 40, 50, 60. In the second row, bytes 00
        // 7C make 0x7C00, which is red 31 of 31, widened to 31 * 8 = 248.
        std::vector<uint8_t> Raw;
        uint32_t Format; // 0: no image
        // In output order, where alpha comes last: the 32-bit source pixel 255, 1, 2, 3 of the
        // version 2 tag is expected as 1, 2, 3, 255.
        std::vector<uint8_t> FirstPixel;
    } cases[] = {
        {false, 3, 2, {10, 20, 30, 40, 50, 60, 1, 0, 0, 0}, Render::Image_R8G8B8, {40, 50, 60}},
        {false, 4, 0, {0x00, 0x7C, 0xE0, 0x03}, Render::Image_R8G8B8, {248, 0, 0}},
        {false, 5, 0, {0, 1, 2, 3, 0, 4, 5, 6}, Render::Image_R8G8B8, {1, 2, 3}},
        {true, 3, 1, {9, 8, 7, 255, 0, 0, 0, 0}, Render::Image_R8G8B8A8, {9, 8, 7, 255}},
        {true, 4, 0, {0x1F, 0x00, 0xE0, 0x03}, Render::Image_R8G8B8A8, {0, 0, 248, 255}},
        {true, 5, 0, {255, 1, 2, 3, 255, 4, 5, 6}, Render::Image_R8G8B8A8, {1, 2, 3, 255}},
        {true, 6, 0, {0, 0, 0, 0}, 0, {}}, // unlisted format: dropped in silence
        {false, 2, 0, {0, 0, 0, 0}, 0, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.Version2 ? 36 : 20) + "/" + std::to_string(c.BitmapFormat));
        SwfWriter w;
        w.DefineBitsLossless(c.Version2, 7, c.BitmapFormat, 2, 1, c.TableSize, LsTest::Compress(c.Raw));
        Load(w);
        // The whole log is checked here and not one id, so an unlisted format has to pass without
        // a message of any kind.
        EXPECT_TRUE(TheLog->Take().empty());
        Render::Image* made = ImageOf(7);
        if (!c.Format)
        {
            EXPECT_FALSE(Find(7));
            continue;
        }
        ASSERT_TRUE(made);
        EXPECT_EQ(made->GetFormat(), c.Format);
        LsTest::DecodedBitmap decoded;
        ASSERT_TRUE(LsTest::decodeInto(*made, c.Format, &decoded));
        // Only the first pixel is compared, over three or four bytes as the expected value has.
        EXPECT_EQ(std::vector<uint8_t>(decoded.Pixels.begin(), decoded.Pixels.begin() + c.FirstPixel.size()),
                  c.FirstPixel);
    }
}

// The expected lists fix the order of the checks. With nothing installed the JPEG tags name the
// registry; with an empty registry and no zlib, tags 35 and 90 name zlib before the reader. So the
// order is registry, zlib, reader, and each tag reports only the first one missing.
TEST_F(BitmapTagsTest, MissingServicesAreReportedInOrder)
{
    const std::vector<uint8_t> whole = LsTest::EncodeJpeg(Pixels());
    const std::vector<uint8_t> alpha = LsTest::Compress(std::vector<uint8_t>(16 * 8, 255));
    const std::vector<uint8_t> lossless = LsTest::Compress({0, 1, 2, 3, 0, 4, 5, 6});
    struct Case
    {
        const char* Name;
        Services Given;
        // A tag that finds all it needs adds no entry, so the lists differ in length: without zlib
        // alone, tags 6, 8 and 21 are silent and four messages remain.
        std::vector<std::string> Errors; // one per tag: 6, 8, 21, 35, 90, 20, 36
    } cases[] = {
        {"nothing",
         {false, false, false},
         {NoRegistry, NoRegistry, NoRegistry, NoRegistry, NoRegistry, NoZlibLossless, NoZlibLossless}},
        {"no zlib", {true, true, false}, {NoZlibJpeg, NoZlibJpeg, NoZlibLossless, NoZlibLossless}},
        {"no JPEG reader", {true, false, true}, {NoJpeg, NoJpeg, NoJpeg, NoJpeg, NoJpeg}},
        {"no JPEG reader nor zlib",
         {true, false, false},
         {NoJpeg, NoJpeg, NoJpeg, NoZlibJpeg, NoZlibJpeg, NoZlibLossless, NoZlibLossless}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        SwfWriter w;
        // The two-byte tables are no JPEG data. They follow DefineBits 1, so that image does not
        // depend on them, and the case that has a reader expects no message for them.
        w.DefineBits(1, whole).JPEGTables({1, 2}).DefineBitsJPEG2(3, whole).DefineBitsJPEG3(4, whole, alpha);
        w.DefineBitsJPEG4(5, 0, whole, alpha);
        w.DefineBitsLossless(false, 6, 5, 2, 1, 0, lossless)
            .DefineBitsLossless(true, 7, 5, 2, 1, 0, lossless);
        Load(w, c.Given);
        EXPECT_EQ(Messages(ErrorId), c.Errors);
        const bool jpeg = c.Given.Registry && c.Given.Jpeg;
        // JPEGTables carries no id, so there is no resource 2 to look for.
        for (uint32_t id : {1u, 3u, 4u, 5u, 6u, 7u})
        {
            // Ids 4 and 5 are JPEGs with compressed alpha and need both services; 1 and 3 need
            // only the reader, 6 and 7 only zlib. Without a reader but with zlib, 6 and 7 must
            // therefore still load.
            const bool zlibNeeded = id >= 4, jpegNeeded = id <= 5;
            EXPECT_EQ(ImageOf(id) != nullptr, (c.Given.Zlib || !zlibNeeded) && (jpeg || !jpegNeeded)) << id;
        }
    }
}

// Each case puts one malformed tag before a good one and expects exactly one error line. When the
// body is too short to hold the fixed fields, the message gives the id only if those bytes were
// there: the one-byte body holding 9 is reported as id 0.
TEST_F(BitmapTagsTest, HostileHeadersMakeNoImageAndOneLine)
{
    const std::vector<uint8_t> whole = LsTest::EncodeJpeg(Pixels());
    const std::vector<uint8_t> alpha = LsTest::Compress(std::vector<uint8_t>(16 * 8, 255));
    // Little-endian, as the alpha offset is stored.
    const auto u32 = [](uint32_t v) {
        return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    struct Case
    {
        const char* Name;
        uint32_t Code;
        std::vector<uint8_t> Body;
        std::string Error;
    } cases[] = {
        {"empty DefineBits",
         6,
         {},
         "DefineBits tag (6) with id 0 is 0 bytes long, too short for its fields - no image"},
        {"one-byte JPEG2",
         21,
         {9},
         "DefineBitsJPEG2 tag (21) with id 0 is 1 bytes long, too short for its fields - no image"},
        {"JPEG3 without its offset",
         35,
         {9, 0, 1, 0, 0},
         "DefineBitsJPEG3 tag (35) with id 9 is 5 bytes long, too short for its fields - no image"},
        {"JPEG4 without its deblocking",
         90,
         {9, 0, 1, 0, 0, 0, 0},
         "DefineBitsJPEG4 tag (90) with id 9 is 7 bytes long, too short for its fields - no image"},
        {"alpha offset past the data", 35,
         SwfWriter::Id(9,
                       [&]
                       {
                           // One more than the bytes that follow, the smallest offset that must be
                           // refused.
                           auto b = u32(uint32_t(whole.size()) + 1);
                           b.insert(b.end(), whole.begin(), whole.end());
                           return b;
                       }()),
         "DefineBitsJPEG3 tag (35) with id 9: alpha data offset " + std::to_string(whole.size() + 1) +
             " lies past its " + std::to_string(whole.size()) + " bytes - no image"},
        {"huge alpha offset", 90,
         SwfWriter::Id(9,
                       [&]
                       {
                           // Adding 16 or more to this value wraps around in 32 bits, so the case
                           // catches a bounds check that adds to the offset before comparing.
                           auto b = u32(0xFFFFFFF0u);
                           // The two deblocking bytes belong to the fixed fields and are not part
                           // of the byte count the message gives.
                           b.push_back(0);
                           b.push_back(0);
                           b.insert(b.end(), whole.begin(), whole.end());
                           return b;
                       }()),
         "DefineBitsJPEG4 tag (90) with id 9: alpha data offset 4294967280 lies past its " +
             std::to_string(whole.size()) + " bytes - no image"},
        {"lossless cut in its size",
         36,
         {9, 0, 5, 2, 0, 1},
         "DefineBitsLossless2 tag (36) with id 9 is 6 bytes long, too short for its fields - no image"},
        {"colour-mapped without its table size",
         20,
         {9, 0, 3, 2, 0, 1, 0},
         "DefineBitsLossless tag (20) with id 9 is 7 bytes long, too short for its fields - no image"},
        {"zero width",
         20,
         {9, 0, 5, 0, 0, 1, 0, 0x78, 0x9C},
         "DefineBitsLossless tag (20) with id 9: unusable size 0x1 - no image"},
        {"oversized",
         36,
         {9, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF},
         "DefineBitsLossless2 tag (36) with id 9: unusable size 65535x65535 - no image"},
        // 8192 x 8192 is 256 MB of pixels: far more than 6 bytes of zlib data can hold.
        {"larger than its data",
         36,
         {9, 0, 5, 0, 0x20, 0, 0x20, 0x78, 0x9C, 3, 0, 0, 0},
         "DefineBitsLossless2 tag (36) with id 9: unusable size 8192x8192 - no image"},
        {"not a JPEG",
         21,
         {9, 0, 'G', 'I', 'F', '8', '9', 'a'},
         "DefineBitsJPEG2 tag (21) with id 9: the image data was refused - no image"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        SwfWriter w;
        w.Tag(c.Code, c.Body);
        // The next tag is read whole: nothing was taken past the hostile one.
        w.DefineBitsJPEG3(2, whole, alpha);
        Load(w);
        // The list covers the whole load, so the good tag that follows must not add an error
        // either.
        EXPECT_EQ(Messages(ErrorId), std::vector<std::string>{c.Error});
        EXPECT_FALSE(Find(9));
        EXPECT_TRUE(ImageOf(2));
    }
}

TEST_F(BitmapTagsTest, ScalingGridsGoToSpritesAndButtonsOnly)
{
    SwfWriter w;
    w.Sprite(1, 1, {SwfWriter()});
    LsTest::ButtonRecordLayout record;
    w.DefineButton2(2, false, {record});
    LsTest::DefineShape(w, 2, 3, LsTest::ShapeLayout());
    w.DefineBinaryData(4, {1, 2}); // a button-typed placeholder
    // Takes both x values before both y values, the order in which a SWF rectangle stores them.
    const auto grid = [&](uint16_t id, int32_t x1, int32_t x2, int32_t y1, int32_t y2)
    {
        SwfWriter body;
        body.U16(id).Rect(x1, x2, y1, y2);
        w.Tag(78, body.Data);
    };
    grid(1, 20, 400, 40, 200);
    grid(2, 0, 100, 0, 100);
    grid(2, 10, 90, 20, 80); // a later grid overwrites
    // A width of zero is refused like a negative one, and the message calls it negative too.
    grid(1, 60, 60, 0, 100); // x1 = x2
    grid(2, 0, 100, 50, 30);
    // A shape, a placeholder and an unknown id: none of the three adds a warning, and the two that
    // exist stay registered.
    grid(3, 0, 100, 0, 100);
    grid(4, 0, 100, 0, 100);
    grid(5, 0, 100, 0, 100);
    Load(w, {});
    // The warning gives pixels although the grid is stored in twips: a height of 30 - 50 = -20
    // twips is reported as -1.
    EXPECT_EQ(Messages(WarningId),
              (std::vector<std::string>{"Scale9Grid for resource=1 has negative width 0.000000",
                                        "Scale9Grid for resource=2 has negative height -1.000000"}));
    auto* sprite = dynamic_cast<SpriteDef*>(Find(1));
    auto* button = dynamic_cast<ButtonDef*>(Find(2));
    ASSERT_TRUE(sprite && button);
    ASSERT_TRUE(sprite->GetScale9Grid() && button->GetScale9Grid());
    // The values of the first grid, unscaled: the refused grid that came later for this id did not
    // overwrite it.
    EXPECT_EQ(sprite->GetScale9Grid()->Left, 20.0f);
    EXPECT_EQ(sprite->GetScale9Grid()->Right, 400.0f);
    EXPECT_EQ(sprite->GetScale9Grid()->Top, 40.0f);
    EXPECT_EQ(sprite->GetScale9Grid()->Bottom, 200.0f);
    // From the second grid, not the first: the last accepted grid wins, and the refused third one
    // leaves it in place.
    EXPECT_EQ(button->GetScale9Grid()->Left, 10.0f);
    EXPECT_EQ(button->GetScale9Grid()->Bottom, 80.0f);
    EXPECT_TRUE(Find(3) && Find(4));
}

} // namespace
