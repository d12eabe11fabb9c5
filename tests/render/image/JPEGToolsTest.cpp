// JPEG files made by the command-line encoder (subsampling 4:2:0, 4:2:2 and 4:4:4, progressive,
// restart markers, grey) decode bit for bit as the command-line decoder's PPM output of the same
// bytes, through every form SWF files store JPEG data in; CMYK fails cleanly; a datastream of more
// scans than the bound fails.
#include "kernel/MemoryFile.h"
#include "render/image/JPEGFileHandler.h"
#include "render/image/RawImage.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/JpegDecodeSupport.h"
#include "tests/render/JpegSplit.h"
#include "tests/render/JpegTestSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
namespace fs = std::filesystem;

namespace
{

// A file that can't be opened gives an empty vector rather than an error, so a caller notices a
// missing file only through what it then does with no bytes.
std::vector<uint8_t> readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream is a temporary, so it is flushed and closed when the statement ends. The encoder or
// decoder started afterwards therefore sees the complete file.
void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

class JPEGTools : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        LsTest::KernelFixture::SetUp();
        // The process id keeps test programs running at the same time out of each other's files.
        // Tests within one process share the name, which works because TearDown removes the
        // directory before the next SetUp.
        Dir = fs::temp_directory_path() / ("ls-jpeg-tools-" + std::to_string(getpid()));
        fs::create_directories(Dir);
    }
    void TearDown() override
    {
        fs::remove_all(Dir);
        LsTest::KernelFixture::TearDown();
    }

    // The command's exit status (the programs come from libjpeg-turbo-progs).
    static int run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

    // The PPM rows the command-line decoder gives for bytes; false when it refuses them.
    bool reference(const std::vector<uint8_t>& bytes, LsTest::RgbPixels* out)
    {
        writeFile(Dir / "in.jpg", bytes);
        // Any non-zero status counts as a refusal. The quotes keep a path with spaces in one piece
        // for the shell.
        if (run("djpeg -ppm -outfile '" + (Dir / "out.ppm").string() + "' '" + (Dir / "in.jpg").string() +
                "'"))
            return false;
        std::vector<uint8_t> ppm = readFile(Dir / "out.ppm");
        // sscanf needs terminated text, so a zero is added for the header parse and popped again
        // before the samples are copied; left in, it would count as a sample.
        ppm.push_back(0);
        unsigned w = 0, h = 0, max = 0;
        int header = 0;
        char kind = 0;
        // %n stores the characters consumed but isn't counted in the result, hence 4 and not 5.
        // For "P6\n61 37\n255\n" header becomes 12, the index of the last newline, so the samples
        // start at header + 1 = 13.
        if (std::sscanf(reinterpret_cast<const char*>(ppm.data()), "P%c %u %u %u%n", &kind, &w, &h, &max,
                        &header) != 4)
            return false;
        ppm.pop_back();
        // A grey image comes out as grey levels: RGB output repeats each.
        const std::vector<uint8_t> samples(ppm.begin() + header + 1, ppm.end());
        out->Width = w, out->Height = h, out->Bytes.clear();
        for (uint8_t v : samples)
            for (int i = 0; i < (kind == '5' ? 3 : 1); ++i)
                out->Bytes.push_back(v);
        // Guards against truncated output: a 61 x 37 picture needs 6771 bytes, which a grey file
        // reaches as 2257 levels written three times each.
        return out->Bytes.size() == size_t(w) * h * 3;
    }

    fs::path Dir;
};

// A picture whose every row and column differ, as a PPM for the encoder.
LsTest::RgbPixels picture()
{
    // Neither side is a multiple of 8 or 16, so the blocks at the right and bottom edges are only
    // partly covered by the picture and the cropping gets tested too.
    return LsTest::GradientPixels(61, 37);
}

TEST_F(JPEGTools, EncoderFilesDecodeAsTheDecoderGivesThemInEveryTagForm)
{
    const LsTest::RgbPixels p = picture();
    {
        // Exactly one whitespace character may follow the 255, because the binary samples begin
        // right after it.
        std::string ppm = "P6 " + std::to_string(p.Width) + " " + std::to_string(p.Height) + " 255\n";
        std::vector<uint8_t> bytes(ppm.begin(), ppm.end());
        bytes.insert(bytes.end(), p.Bytes.begin(), p.Bytes.end());
        writeFile(Dir / "in.ppm", bytes);
    }
    // The first string only labels failures; the second goes to the encoder unchanged. A restart
    // value counts rows of MCUs, or single MCUs when it ends in B.
    const std::pair<const char*, const char*> kinds[] = {
        {"4:2:0", "-sample 2x2"},
        {"4:2:2", "-sample 2x1"},
        {"4:4:4", "-sample 1x1"},
        {"progressive", "-progressive"},
        {"restarts", "-restart 1"},
        {"grey", "-grayscale"},
        {"optimised progressive 4:2:0 with restarts", "-optimize -progressive -sample 2x2 -restart 2B"},
    };
    for (const auto& [what, options] : kinds)
    {
        SCOPED_TRACE(what);
        const fs::path out = Dir / "made.jpg";
        ASSERT_EQ(run(std::string("cjpeg ") + options + " -outfile '" + out.string() + "' '" +
                      (Dir / "in.ppm").string() + "'"),
                  0)
            << "the encoder (libjpeg-turbo-progs) is needed";
        const std::vector<uint8_t> whole = readFile(out);
        LsTest::RgbPixels want;
        ASSERT_TRUE(reference(whole, &want));
        ASSERT_EQ(want.Width, p.Width);

        // DefineBitsJPEG2 data: the whole stream, and the same after an empty datastream.
        for (const std::vector<uint8_t>& data : {whole, [&]
                                                 {
                                                     // An end marker followed by a start marker, placed
                                                     // before the stream's own start marker: the reader
                                                     // meets FF D9 first and must carry on to the picture
                                                     // behind it.
                                                     std::vector<uint8_t> v = {0xFF, 0xD9, 0xFF, 0xD8};
                                                     v.insert(v.end(), whole.begin(), whole.end());
                                                     return v;
                                                 }()})
        {
            MemoryFile file(String("jpeg2"), data.data(), int(data.size()));
            Ptr<ImageSource> source;
            source.Adopt(JpegImageFileReader::GetInstance()->ReadStream(&file, ImageCreateArgs(), nullptr,
                                                                        data.size(), true));
            std::vector<uint8_t> rows;
            ASSERT_TRUE(LsTest::DecodeJpegSource(source.GetPtr(), &rows));
            EXPECT_EQ(rows, want.Bytes);
            // A second decode of the same source opens a new decoder.
            ASSERT_TRUE(LsTest::DecodeJpegSource(source.GetPtr(), &rows));
            // rows still holds the first decode here, so this comparison also relies on the helper
            // replacing the contents instead of appending to them.
            EXPECT_EQ(rows, want.Bytes);
        }

        // DefineBits: the tables from a JPEGTables tag, the image without them.
        LsTest::JpegSplitParts parts;
        ASSERT_TRUE(LsTest::SplitJpegTables(whole, &parts));
        {
            Ptr<JpegTables> tables;
            // The tables travel in their own object here, and the last argument of ReadStream is
            // false; the forms that carry everything in one buffer pass no tables and true.
            tables.Adopt(new JpegTables(parts.Tables.data(), parts.Tables.size()));
            MemoryFile file(String("bits"), parts.Image.data(), int(parts.Image.size()));
            Ptr<ImageSource> source;
            source.Adopt(JpegImageFileReader::GetInstance()->ReadStream(
                &file, ImageCreateArgs(), tables.GetPtr(), parts.Image.size(), false));
            std::vector<uint8_t> rows;
            ASSERT_TRUE(LsTest::DecodeJpegSource(source.GetPtr(), &rows));
            EXPECT_EQ(rows, want.Bytes);
        }
        // DefineBitsJPEG2 with its tables first, as a datastream of their own.
        {
            std::vector<uint8_t> joined = parts.Tables;
            joined.insert(joined.end(), parts.Image.begin(), parts.Image.end());
            MemoryFile file(String("jpeg2 tables"), joined.data(), int(joined.size()));
            Ptr<ImageSource> source;
            source.Adopt(JpegImageFileReader::GetInstance()->ReadStream(&file, ImageCreateArgs(), nullptr,
                                                                        joined.size(), true));
            std::vector<uint8_t> rows;
            ASSERT_TRUE(LsTest::DecodeJpegSource(source.GetPtr(), &rows));
            EXPECT_EQ(rows, want.Bytes);
        }
        // DefineBitsJPEG3/4: the JPEG part through the wrapper's decoder.
        {
            Ptr<LsTest::HeldJpegPart> held;
            held.Adopt(new LsTest::HeldJpegPart());
            // Only the data pointer and size are filled in by the caller. Size and Format are
            // results of WrapSource, and the format is expected to be RGB even for the grey file.
            JpegSourceRecord record;
            record.pData = whole.data();
            record.DataSize = whole.size();
            Ptr<JpegImageSourceWrapper> wrapper;
            wrapper.Adopt(JpegImageFileReader::GetInstance()->WrapSource(held.GetPtr(), &record));
            ASSERT_TRUE(wrapper);
            EXPECT_EQ(record.Size, (ImageSize{p.Width, p.Height}));
            EXPECT_EQ(record.Format, uint32_t(Image_R8G8B8));
            std::vector<uint8_t> rows;
            ASSERT_TRUE(LsTest::DecodeJpegDecoder(wrapper->TakeDecoder(), &rows));
            EXPECT_EQ(rows, want.Bytes);
            EXPECT_EQ(wrapper->TakeDecoder(), nullptr); // handed over once
        }
    }
}

// A stream of scanCount scans: DC then AC bands per component, each refined bit by bit until the
// count is reached (the library checks the progression).
std::vector<uint8_t> encodeScans(const LsTest::RgbPixels& p, int scanCount, J_COLOR_SPACE space = JCS_RGB)
{
    std::vector<jpeg_scan_info> scans;
    // The DC scans come first because the library rejects an AC scan of a component whose DC
    // hasn't been sent. A first scan covering only coefficient 0 also makes the file progressive.
    for (int c = 0; c < 3; ++c)
        scans.push_back({1, {c}, 0, 0, 0, 0});
    // The plain script has 3 + 189 = 192 scans, and extra is what remains to be added. Outside
    // CMYK, scanCount must lie between 192 and 2082 (192 + 189 * 10) for the count to come out
    // exactly.
    int extra = scanCount - 3 - 3 * 63;
    for (int c = 0; c < 3; ++c)
        for (int k = 1; k < 64; ++k)
        {
            // Starting a band at bit a costs a further refinement scans, at most 10 since the
            // library allows no higher start for 8-bit samples. For scanCount 205, extra is 13:
            // the first band takes 10, the second 3, and the others stay single.
            const int a = extra < 10 ? extra : 10;
            extra -= a;
            scans.push_back({1, {c}, k, k, 0, a});
            for (int al = a; al > 0; --al)
                scans.push_back({1, {c}, k, k, al, al - 1});
        }
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The error handler must be in place before the struct is created, as creation can already
    // report through it. The standard handler exits the process, so a script the library rejects
    // ends the whole test program.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // A null pointer and zero size make the library allocate the output buffer itself; it remains
    // the caller's to free.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = p.Width;
    c.image_height = p.Height;
    c.input_components = 3;
    c.in_color_space = space == JCS_CMYK ? JCS_CMYK : JCS_RGB;
    if (space == JCS_CMYK) c.input_components = 4;
    jpeg_set_defaults(&c);
    if (space == JCS_CMYK)
        jpeg_set_colorspace(&c, JCS_CMYK);
    else
    {
        // Set after jpeg_set_defaults, which clears any script. The library keeps the pointer, so
        // scans must live until compression finishes. The CMYK path never passes the script on,
        // which is why it can be called with a count of 0.
        c.scan_info = scans.data();
        c.num_scans = int(scans.size());
    }
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(p.Width) * 4);
    while (c.next_scanline < c.image_height)
    {
        const uint8_t* src = &p.Bytes[size_t(c.next_scanline) * p.Width * 3];
        for (uint32_t x = 0; x < p.Width * 3; ++x)
            row[x] = src[x];
        // Spreads three bytes per pixel to four with a constant K: pixel 1 takes source bytes 3 to
        // 5 into row bytes 4 to 6, and byte 7 becomes 40.
        if (space == JCS_CMYK)
            for (uint32_t x = 0; x < p.Width; ++x)
                row[4 * x] = src[3 * x], row[4 * x + 1] = src[3 * x + 1], row[4 * x + 2] = src[3 * x + 2],
                        row[4 * x + 3] = 40;
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    // With several scans the rows were only buffered so far; the remaining passes run here. out
    // and size are final only after this call.
    jpeg_finish_compress(&c);
    std::vector<uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}

// Every row of bytes; the decoder's message is kept in error.
bool decodeFile(const std::vector<uint8_t>& bytes, std::string* error)
{
    JpegDecoder* d = JpegImageFileReader::GetInstance()->CreateDecoderFromMemory(bytes.data(), bytes.size());
    // error is left untouched when no decoder could be made.
    if (!d) return false;
    bool ok = d->StartImage();
    std::vector<uint8_t> row(size_t(d->GetSize().Width) * 3);
    for (uint32_t y = 0; ok && y < d->GetSize().Height; ++y)
        ok = d->ReadScanline(row.data());
    // Catches an error that was recorded although every row was reported as read.
    ok = ok && !d->HasError();
    *error = d->GetErrorMessage();
    // The message has been copied into the caller's string by now, so it outlasts the decoder.
    delete d;
    return ok;
}

TEST_F(JPEGTools, MoreScansThanTheBoundFail)
{
    const LsTest::RgbPixels p = LsTest::GradientPixels(16, 16);
    std::string error;
    // The bound itself is still allowed; one scan more is the first count refused.
    EXPECT_TRUE(decodeFile(encodeScans(p, MaxJpegScans), &error)) << error;
    EXPECT_FALSE(decodeFile(encodeScans(p, MaxJpegScans + 1), &error));
    // Ties the failure to the scan count, so that a stream broken in some other way wouldn't
    // satisfy the test.
    EXPECT_NE(error.find("scans"), std::string::npos) << error;
}

TEST_F(JPEGTools, CmykGivesNoRgbAndFailsCleanly)
{
    const std::vector<uint8_t> cmyk = encodeScans(LsTest::GradientPixels(16, 8), 0, JCS_CMYK);
    MemoryFile file(String("cmyk"), cmyk.data(), int(cmyk.size()));
    Ptr<ImageSource> source;
    source.Adopt(JpegImageFileReader::GetInstance()->Read(&file, ImageCreateArgs()));
    std::vector<uint8_t> rows;
    // Refusal is accepted at either stage: no source at all, or a source whose decode fails.
    EXPECT_FALSE(source && LsTest::DecodeJpegSource(source.GetPtr(), &rows));
    std::string error;
    EXPECT_FALSE(decodeFile(cmyk, &error));
}

} // namespace
