// The PNG writer: pixels and channel layouts survive a round trip through libpng's reader.
#include "render/image/PNGFileHandler.h"
#include "kernel/SysFile.h"
#include "tests/kernel/KernelFixture.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

// The defaults stand when libpng cannot open the file, so a zero width fails the caller's size
// assertion before it indexes Pixels.
struct Decoded
{
    uint32_t Width = 0, Height = 0;
    int ColorType = -1;
    std::vector<uint8_t> Pixels;
};

Decoded readPng(const std::string& path)
{
    Decoded d;
    png_image image{};
    // The simplified API checks this field before it reads, so it must be set first.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return d;
    d.Width = image.width;
    d.Height = image.height;
    d.ColorType = (image.format & PNG_FORMAT_FLAG_ALPHA) ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    d.Pixels.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for tightly packed rows, which is the layout the comparison in the
    // round-trip test indexes.
    png_image_finish_read(&image, nullptr, d.Pixels.data(), 0, nullptr);
    return d;
}

class PNGWriter : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        // mkdtemp replaces the X's in place, so the template must be a writable array.
        char tmpl[] = "/tmp/ls-png-XXXXXX";
        Dir = mkdtemp(tmpl);
    }
    void TearDown() override
    {
        std::system(("rm -rf '" + Dir + "'").c_str());
        KernelFixture::TearDown();
    }
    std::string Dir;
};

TEST_F(PNGWriter, WritesRgbaAndRgbRowsWithTheirPitch)
{
    struct Case
    {
        uint32_t Format;
        uint32_t Bytes;
        int ColorType;
    };
    for (const Case& c : {Case{1, 4, PNG_COLOR_TYPE_RGB_ALPHA}, Case{3, 3, PNG_COLOR_TYPE_RGB}})
    {
        SCOPED_TRACE(c.Format);
        const uint32_t w = 3, h = 2, pitch = 16; // rows padded past their pixels
        // RGBA rows use 12 of the 16 bytes and RGB rows 9. The rest stays 0xEE (238), a value the
        // pattern below does not reach, so a writer that ignored the pitch would put padding into
        // row 1.
        std::vector<uint8_t> pixels(pitch * h, 0xEE);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w * c.Bytes; ++x)
                pixels[y * pitch + x] = uint8_t(y * 100 + x);
        ImageData image;
        image.Initialize(c.Format, w, h, pitch, pixels.data());
        const std::string path = Dir + "/image" + std::to_string(c.Format) + ".png";
        {
            // The inner block ends the file object's life before readPng opens the same path by
            // name.
            SysFile file(String(path.c_str()), File::OpenWrite | File::OpenCreate | File::OpenTruncate);
            ASSERT_TRUE(PNGFileHandler::Write(&file, image));
        }
        const Decoded d = readPng(path);
        ASSERT_EQ(d.Width, w);
        ASSERT_EQ(d.Height, h);
        EXPECT_EQ(d.ColorType, c.ColorType);
        // Source rows start every 16 bytes but decoded rows every w * Bytes, so for RGB row 1 is
        // at 9.
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w * c.Bytes; ++x)
                EXPECT_EQ(d.Pixels[y * w * c.Bytes + x], uint8_t(y * 100 + x));
    }
}

TEST_F(PNGWriter, RefusesOtherFormatsAndUnusableFiles)
{
    uint8_t pixels[16] = {};
    ImageData image;
    image.Initialize(0, 2, 2, 8, pixels);
    SysFile file(String((Dir + "/x.png").c_str()), File::OpenWrite | File::OpenCreate | File::OpenTruncate);
    EXPECT_FALSE(PNGFileHandler::Write(&file, image));
    // Format 1 is one the writer accepts, so the two refusals below come from the file argument
    // and not from the image.
    image.Initialize(1, 2, 2, 8, pixels);
    SysFile reader(String((Dir + "/missing.png").c_str()), File::OpenRead);
    EXPECT_FALSE(PNGFileHandler::Write(&reader, image));
    EXPECT_FALSE(PNGFileHandler::Write(nullptr, image));
}

} // namespace
