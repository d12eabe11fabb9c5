// The readers' pixels against decoders that share none of their code: JPEG streams of the corpus
// (made self-contained: tables merged, the empty-datastream prefix removed) against djpeg, the
// lossless bitmaps against Python's zlib, and the test TGA files against PIL.
#include "render/image/TGAFileHandler.h"
#include "tests/fx/load/BitmapTagDriver.h"
#include "tests/fx/load/CorpusFiles.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/TgaTestSupport.h"
#include "tools/swfblocks/SwfPngFinder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace Lodestone;
using LsTest::BitmapOutcome;
using LsTest::DecodedBitmap;

namespace
{

// Checks the pixels that the bitmap tag driver and the TGA reader produce by decoding the same
// input with outside programs. Each test probes for its tool first and skips without it, writes
// its input into a scratch folder that the fixture makes and removes, runs the tool through the
// shell, and compares the two results pixel by pixel. JPEG pixels come back as a PPM on standard
// output, the lossless ones in a file written by a Python script, and the TGA ones as raw RGBA on
// standard output. The constant caps the comparisons per JPEG tag code, because each one starts a
// process.
constexpr int SamplesPerKind = 4;

// Debian's interpreter, where Debian's python3-pil lives; another one first on the path may lack it.
std::string python()
{
    return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// Takes a whole command line, not just a program name, and judges by its exit status alone. Both
// output streams are thrown away, so a probe that fails leaves no noise in the test log.
bool haveTool(const std::string& check)
{
    return std::system((std::string(check) + " >/dev/null 2>&1").c_str()) == 0;
}

// A file that cannot be opened gives an empty vector, not an error, so callers have to check the
// size.
std::vector<uint8_t> readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream is flushed and closed when the function returns, so a command started afterwards
// finds the whole file.
void writeAll(const fs::path& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

class IndependentDecode : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        // The process id keeps test processes that run side by side out of each other's folder.
        // Tests within one process use the same path in turn, and TearDown empties it between
        // them.
        Dir = fs::temp_directory_path() / ("ls_decode_" + std::to_string(::getpid()));
        fs::create_directories(Dir);
    }
    void TearDown() override
    {
        // With an error code the removal cannot throw, so the base class is still torn down when a
        // file resists.
        std::error_code ec;
        fs::remove_all(Dir, ec);
        KernelFixture::TearDown();
    }
    // Runs a command; its standard output, or empty when it failed.
    static std::vector<uint8_t> run(const std::string& command)
    {
        std::vector<uint8_t> out;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return out;
        uint8_t buffer[65536];
        size_t n;
        // A pipe may hand over its data in pieces, so reading goes on until fread returns 0, which
        // means the command has closed its output.
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.insert(out.end(), buffer, buffer + n);
        // The exit status is known only here, after the output was read. A failure drops what had
        // arrived, so that half an image is never compared.
        if (::pclose(pipe) != 0) out.clear();
        return out;
    }
    fs::path Dir;
};

// The RGB rows of a binary PPM.
bool parsePpm(const std::vector<uint8_t>& ppm, uint32_t* w, uint32_t* h, std::vector<uint8_t>* rgb)
{
    unsigned width = 0, height = 0, max = 0;
    int used = 0;
    // The %n conversion stores how many characters were consumed and does not count in the result,
    // so a full header gives 3, not 4.
    if (std::sscanf(reinterpret_cast<const char*>(ppm.data()), "P6 %u %u %u%n", &width, &height, &max,
                    &used) != 3)
        return false;
    // One whitespace byte stands between the header and the samples. For the header "P6\n6
    // 5\n255\n", used is 10 and the samples start at 11; a 6 by 5 image then needs 11 + 90 = 101
    // bytes.
    const size_t start = size_t(used) + 1;
    if (max != 255 || ppm.size() < start + size_t(width) * height * 3) return false;
    *w = width, *h = height;
    rgb->assign(ppm.begin() + long(start), ppm.begin() + long(start + size_t(width) * height * 3));
    return true;
}

// A self-contained datastream from SWF JPEG data: the FF D9 FF D8 prefix dropped, a tables-only
// stream joined to the image that follows it, and separate tables put in front.
std::vector<uint8_t> selfContained(const uint8_t* p, size_t n, const Render::JpegTables* tables)
{
    std::vector<uint8_t> data(p, p + n);
    if (data.size() >= 4 && data[0] == 0xFF && data[1] == 0xD9 && data[2] == 0xFF && data[3] == 0xD8)
        data.erase(data.begin(), data.begin() + 4);
    // Starts behind the first marker and drops the first end-and-start pair it meets, which closes
    // the tables and reopens for the image. The bound keeps the four-byte look inside the data.
    for (size_t i = 2; i + 4 <= data.size(); ++i)
        if (data[i] == 0xFF && data[i + 1] == 0xD9 && data[i + 2] == 0xFF && data[i + 3] == 0xD8)
        {
            data.erase(data.begin() + long(i), data.begin() + long(i + 4));
            break;
        }
    if (!tables || !tables->HasTables()) return data;
    // Cuts the tables back to their end marker and then removes that too, so the stream stays open
    // for the image. Tables FF D8 T FF D9 and an image FF D8 I FF D9 become FF D8 T I FF D9; the
    // image's own start marker is left out because the tables already brought one.
    std::vector<uint8_t> merged(tables->GetData(), tables->GetData() + tables->GetSize());
    while (merged.size() >= 2 && !(merged[merged.size() - 2] == 0xFF && merged.back() == 0xD9))
        merged.pop_back();
    if (merged.size() >= 2) merged.resize(merged.size() - 2);
    merged.insert(merged.end(), data.begin() + 2, data.end());
    return merged;
}

// Arguments are the input, the output, the kind, width, height and number of table entries. Kinds
// 0 and 3 are colour-mapped with 3 or 4 bytes an entry, 1 is 15-bit, 2 is 32-bit with its first
// byte ignored, and 4 takes alpha from that byte. Mapped and 15-bit rows are padded to four bytes:
// a mapped row of 6 pixels takes 8, a 15-bit row of 5 takes 12. An index past the table gives a
// zero entry. The output has four bytes per pixel in each kind.
const char* const LosslessScript = R"(
import sys, zlib
src, out, kind, w, h, n = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
raw = zlib.decompressobj().decompress(open(src, 'rb').read())
pad = lambda b: (b + 3) & ~3
res = bytearray()
if kind in (0, 3):
    e = 3 if kind == 0 else 4
    table = raw[:n * e]; rows = raw[n * e:]
    for y in range(h):
        for x in range(w):
            i = rows[y * pad(w) + x]
            c = table[i * e:i * e + e] if i < n else bytes(e)
            res += bytes(c[:3]) + (bytes([255]) if e == 3 else bytes(c[3:4]))
elif kind == 1:
    for y in range(h):
        for x in range(w):
            o = y * pad(2 * w) + 2 * x
            v = raw[o] | raw[o + 1] << 8
            res += bytes([((v >> 10) & 31) << 3, ((v >> 5) & 31) << 3, (v & 31) << 3, 255])
else:
    for y in range(h):
        for x in range(w):
            o = (y * w + x) * 4
            p = raw[o:o + 4]
            res += bytes([p[1], p[2], p[3], 255 if kind == 2 else p[0]])
open(out, 'wb').write(res)
)";

// Writes through the binary buffer of standard output, since text output would encode the bytes.
// Converting to RGBA gives grey and colour-mapped images the same four bytes per pixel that the
// reader is asked for.
const char* const TgaScript = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
sys.stdout.buffer.write(im.convert('RGBA').tobytes())
)";

TEST_F(IndependentDecode, CorpusJpegStreamsMatchDjpeg)
{
    const std::vector<std::string> files = LsTest::ConformanceSwfFiles();
    ASSERT_FALSE(files.empty()) << "conformance corpus missing";
    if (!haveTool("djpeg -version </dev/null"))
    {
        LS_SKIP_MISSING("djpeg missing (libjpeg-turbo-progs)");
    }

    Ptr<Fx::ZlibSupport> zlib;
    zlib.Adopt(new Fx::ZlibSupport());
    // Looking up a code that was never met creates a zero, which both the limit test and the final
    // report rely on.
    std::map<uint32_t, int> compared;
    int lossless = 0;
    for (const std::string& path : files)
    {
        std::vector<uint8_t> body;
        std::string why;
        if (!LsTest::swfBody(readAll(path), &body, &why)) continue;
        // Declared per file, so a DefineBits tag is never joined to the tables of another file.
        Ptr<Render::JpegTables> tables;
        for (const LsTest::SwfTag& tag : LsTest::findBodyTags(body, {6, 8, 21, 35, 90, 20, 36}))
        {
            const bool jpegKind = tag.Code != 20 && tag.Code != 36 && tag.Code != 8;
            // Four samples for each JPEG code, eight for the two lossless codes together. Code 8
            // is exempt from both limits: it has to reach the driver each time, because that call
            // is where the tables for later code 6 tags come from.
            if ((jpegKind && compared[tag.Code] >= SamplesPerKind) ||
                (!jpegKind && tag.Code != 8 && lossless >= 8))
                continue;
            DecodedBitmap mine;
            if (LsTest::driveBitmapTag(body, tag, &tables, zlib.GetPtr(), &mine) != BitmapOutcome::Decoded)
                continue;
            SCOPED_TRACE(path + " tag " + std::to_string(tag.Code) + " at " + std::to_string(tag.Start));
            const uint8_t* data = body.data() + tag.Start;
            const fs::path in = Dir / "in.bin";
            if (jpegKind)
            {
                // The character id fills the first two bytes of the tag, so the JPEG data of codes
                // 6 and 21 begins at 2.
                size_t start = 2, size = tag.Length - 2;
                if (tag.Code == 35 || tag.Code == 90)
                {
                    // Codes 35 and 90 put a 32-bit length after the id, and code 90 two more
                    // bytes, so the image begins at 6 or 8. The length is little-endian: bytes 00
                    // 01 00 00 mean 256. Alpha data follows the image, and the minimum keeps the
                    // size within the tag.
                    start = tag.Code == 35 ? 6 : 8;
                    const uint32_t offset =
                        data[2] | (data[3] << 8) | (data[4] << 16) | (uint32_t(data[5]) << 24);
                    size = std::min<size_t>(offset, tag.Length - start);
                }
                const std::vector<uint8_t> jpeg =
                    selfContained(data + start, size, tag.Code == 6 ? tables.GetPtr() : nullptr);
                writeAll(in, jpeg.data(), jpeg.size());
                uint32_t w = 0, h = 0;
                std::vector<uint8_t> rgb;
                ASSERT_TRUE(parsePpm(run("djpeg -ppm " + in.string()), &w, &h, &rgb));
                ASSERT_EQ(w, mine.Size.Width);
                ASSERT_EQ(h, mine.Size.Height);
                // JPEG with alpha: the colour of opaque pixels is the JPEG's own.
                const uint32_t bpp = mine.Format == Render::Image_R8G8B8 ? 3 : 4;
                // Differences are counted and checked once, so a wrong decode reports one number
                // instead of a failure for each pixel.
                size_t differ = 0;
                for (size_t k = 0; k < size_t(w) * h; ++k)
                    if (bpp == 3 || mine.Pixels[k * 4 + 3] == 255)
                        differ += std::memcmp(&rgb[k * 3], &mine.Pixels[k * bpp], 3) != 0;
                EXPECT_EQ(differ, 0u);
                compared[tag.Code]++;
                continue;
            }
            if (tag.Code == 8) continue;
            // Lossless: the compressed bytes and the kind, inflated and expanded by Python.
            const uint8_t format = data[2];
            // Id, format, width and height take 2 + 1 + 2 + 2 = 7 bytes, and format 3 adds one
            // that holds the table size less one: 255 there means 256 entries. The compressed data
            // starts behind them.
            const uint32_t head = format == 3 ? 8 : 7, table = format == 3 ? data[7] + 1u : 0;
            const int kind = format == 3   ? (tag.Code == 20 ? 0 : 3)
                             : format == 4 ? 1
                                           : (tag.Code == 20 ? 2 : 4);
            writeAll(in, data + head, tag.Length - head);
            writeAll(Dir / "lossless.py", reinterpret_cast<const uint8_t*>(LosslessScript),
                     std::strlen(LosslessScript));
            const fs::path out = Dir / "out.bin";
            run(python() + " " + (Dir / "lossless.py").string() + " " + in.string() + " " + out.string() +
                " " + std::to_string(kind) + " " + std::to_string(mine.Size.Width) + " " +
                std::to_string(mine.Size.Height) + " " + std::to_string(table));
            const std::vector<uint8_t> theirs = readAll(out);
            // Both the size of the image and the success of the script are settled here, before
            // the loop indexes the two arrays together.
            ASSERT_EQ(theirs.size(), size_t(mine.Size.Width) * mine.Size.Height * 4);
            const uint32_t bpp = mine.Format == Render::Image_R8G8B8 ? 3 : 4;
            size_t differ = 0;
            for (size_t k = 0; k < theirs.size() / 4; ++k)
                if (theirs[k * 4 + 3] == 255) // premultiplied kinds: only opaque pixels are unchanged
                    differ += std::memcmp(&theirs[k * 4], &mine.Pixels[k * bpp], bpp) != 0;
            EXPECT_EQ(differ, 0u);
            lossless++;
        }
    }
    // The counts are printed because the checks below pass on a single comparison of each sort;
    // the line shows how much the corpus really covered.
    std::printf(
        "compared with djpeg: DefineBits %d, DefineBitsJPEG2 %d, DefineBitsJPEG3 %d, DefineBitsJPEG4 %d; "
        "lossless with zlib: %d\n",
        compared[6], compared[21], compared[35], compared[90], lossless);
    EXPECT_GT(compared[6] + compared[21] + compared[35], 0);
    EXPECT_GT(lossless, 0);
}

TEST_F(IndependentDecode, TestTgaFilesMatchPil)
{
    if (!haveTool(python() + " -c 'import PIL'"))
    {
        LS_SKIP_MISSING("PIL missing (python3-pil)");
    }
    writeAll(Dir / "tga.py", reinterpret_cast<const uint8_t*>(TgaScript), std::strlen(TgaScript));
    std::vector<uint8_t> grey(6 * 5), bgr(6 * 5 * 3), bgra(6 * 5 * 4), x555(6 * 5 * 2), idx(6 * 5);
    // Runs over the longest buffer, 120 bytes, and fills the shorter ones on the way. Taking the
    // index modulo 3 keeps it inside the colour map of three entries.
    for (size_t i = 0; i < bgra.size(); ++i)
    {
        if (i < grey.size()) grey[i] = uint8_t(i * 9), idx[i] = uint8_t(i % 3);
        if (i < bgr.size()) bgr[i] = uint8_t(i * 5);
        if (i < x555.size()) x555[i] = uint8_t(i * 11);
        bgra[i] = uint8_t(i * 3 + 1);
    }
    const std::vector<uint8_t> map24 = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    struct Case
    {
        const char* Name;
        LsTest::TgaLayout Layout;
    };
    // The fifth value is the descriptor byte: 0x20 stores the top row first, and the 8 in 0x28
    // declares eight alpha bits.
    const Case cases[] = {
        {"24-bit bottom-up", {2, 24, 6, 5, 0, {}, 0, {}, bgr}},
        {"24-bit top-down with id", {2, 24, 6, 5, 0x20, {1, 2, 3}, 0, {}, bgr}},
        {"32-bit", {2, 32, 6, 5, 0x28, {}, 0, {}, bgra}},
        {"16-bit", {2, 16, 6, 5, 0x20, {}, 0, {}, x555}},
        {"grey", {3, 8, 6, 5, 0, {}, 0, {}, grey}},
        {"colour-mapped, 24-bit entries", {1, 8, 6, 5, 0x20, {}, 24, map24, idx}},
        // PIL does not read colour maps of 32-bit entries; the reader's test covers them.
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> file = LsTest::BuildTga(c.Layout);
        const fs::path path = Dir / "t.tga";
        writeAll(path, file.data(), file.size());
        const std::vector<uint8_t> theirs =
            run(python() + " " + (Dir / "tga.py").string() + " " + path.string());
        MemoryFile in(String("t.tga"), file.data(), int(file.size()));
        Render::ImageCreateArgs args;
        args.Format = Render::Image_R8G8B8A8;
        Ptr<Render::ImageSource> source;
        source.Adopt(Render::TgaImageFileReader::GetInstance()->Read(&in, args));
        ASSERT_TRUE(source);
        DecodedBitmap mine;
        ASSERT_TRUE(LsTest::decodeInto(*source, Render::Image_R8G8B8A8, &mine));
        // An empty result from a failed script stops here, so the loop below never indexes past
        // the shorter array.
        ASSERT_EQ(theirs.size(), mine.Pixels.size());
        if (c.Layout.Depth != 16)
        {
            EXPECT_EQ(theirs, mine.Pixels);
            continue;
        }
        // 16-bit pixels: PIL scales 5 bits by 255 / 31 where the reader repeats the top bits (at most
        // 1 apart), and takes alpha from the top bit, which the reader ignores (opaque).
        for (size_t k = 0; k < theirs.size(); ++k)
            if (k % 4 != 3)
            {
                // For the 5-bit value 4, PIL computes 4 * 255 / 31 = 32 in whole numbers, while
                // repeating the top bits gives 32 + 1 = 33.
                EXPECT_LE(std::abs(int(theirs[k]) - int(mine.Pixels[k])), 1) << k;
            }
    }
}

} // namespace
