// The PNG reader: every colour type and depth decodes to the rows libpng's simplified reader gives,
// damaged and truncated files fail cleanly, sources reopen their files, and the writer's output reads
// back with the right channel order.
#include "kernel/MemoryFile.h"
#include "render/image/PNGFileHandler.h"
#include "render/image/RawImage.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/kernel/RecordingFile.h"
#include "tests/render/CpuTextureManager.h"
#include "tests/render/PNGTestSupport.h"
#include "tests/render/RenderTestSupport.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using LsTest::PngFixture;

namespace
{

void copyRow(uint8_t* dst, const uint8_t* src, uint64_t bytes, const ImagePalette*, void*)
{
    std::memcpy(dst, src, size_t(bytes));
}

// Counts rows handed over.
void countRow(uint8_t* dst, const uint8_t* src, uint64_t bytes, const ImagePalette*, void* arg)
{
    std::memcpy(dst, src, size_t(bytes));
    ++*static_cast<int*>(arg);
}

class PNGRead : public LsTest::KernelFixture
{
protected:
    // Decodes bytes into tightly packed rows of format (1 or 3); false when the reader fails.
    bool decode(const std::vector<uint8_t>& bytes, uint32_t format, std::vector<uint8_t>* rows,
                int* sourceType, int* rowCount = nullptr)
    {
        MemoryFile file(String("fixture.png"), bytes.data(), int(bytes.size()));
        PNGReader* reader = PNGImageFileReader::GetInstance()->CreateReader(&file);
        if (!reader) return false;
        *sourceType = reader->GetState().ColorType;
        const ImageSize size = reader->GetSize();
        const uint32_t bpp = format == Image_R8G8B8A8 ? 4 : 3;
        rows->assign(size_t(size.Width) * size.Height * bpp, 0);
        ImageData data;
        data.Initialize(format, size.Width, size.Height, size.Width * bpp, rows->data());
        int count = 0;
        const bool ok = reader->Decode(format, &data, countRow, &count);
        if (rowCount) *rowCount = count;
        delete reader;
        return ok;
    }
};

TEST_F(PNGRead, EveryColourTypeMatchesTheSimplifiedReader)
{
    struct Case
    {
        int ColorType, BitDepth;
        bool Trns, Gamma, Interlaced;
        int Delivered; // colour type of the rows the reader delivers
    };
    const Case cases[] = {
        {PNG_COLOR_TYPE_GRAY, 1, false, false, false, 2},
        {PNG_COLOR_TYPE_GRAY, 2, false, false, false, 2},
        {PNG_COLOR_TYPE_GRAY, 4, true, false, false, 6},
        {PNG_COLOR_TYPE_GRAY, 8, false, false, false, 2},
        {PNG_COLOR_TYPE_GRAY, 16, true, false, false, 6}, // 16-bit grey with tRNS: RGBA rows
        {PNG_COLOR_TYPE_GRAY, 16, false, false, false, 2},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false, false, 6},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false, false, 6},
        {PNG_COLOR_TYPE_RGB, 8, false, false, false, 2},
        {PNG_COLOR_TYPE_RGB, 8, true, false, false, 6},
        {PNG_COLOR_TYPE_RGB, 16, false, false, false, 2},
        {PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, false, 6},
        {PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false, false, 6},
        {PNG_COLOR_TYPE_PALETTE, 1, false, false, false, 2},
        {PNG_COLOR_TYPE_PALETTE, 2, false, false, false, 2},
        {PNG_COLOR_TYPE_PALETTE, 4, true, false, false, 6},
        {PNG_COLOR_TYPE_PALETTE, 8, false, false, false, 2},
        {PNG_COLOR_TYPE_PALETTE, 8, true, false, false, 6},
        {PNG_COLOR_TYPE_RGB, 8, false, true, false, 2}, // gAMA: corrected for a 2.2 screen
        {PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, true, 6},
        {PNG_COLOR_TYPE_PALETTE, 4, false, false, true, 2},
        {PNG_COLOR_TYPE_GRAY, 16, true, false, true, 6},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message()
                     << "type " << c.ColorType << " depth " << c.BitDepth << " trns " << c.Trns << " gamma "
                     << c.Gamma << " interlaced " << c.Interlaced);
        PngFixture fixture;
        fixture.Width = 13; // rows of sub-byte depths end mid-byte
        fixture.Height = 9;
        fixture.ColorType = c.ColorType, fixture.BitDepth = c.BitDepth, fixture.Trns = c.Trns,
        fixture.Gamma = c.Gamma;
        fixture.Interlaced = c.Interlaced;
        const std::vector<uint8_t> file = LsTest::writePng(fixture);
        ASSERT_FALSE(file.empty());
        const bool alpha = c.Delivered == PNG_COLOR_TYPE_RGB_ALPHA;
        std::vector<uint8_t> rows;
        int type = -1, count = 0;
        ASSERT_TRUE(decode(file, alpha ? Image_R8G8B8A8 : Image_R8G8B8, &rows, &type, &count));
        EXPECT_EQ(type, c.Delivered);
        EXPECT_EQ(count, 9);
        // 16-bit samples are cut to their high byte: the reference is the same picture in 8 bits.
        PngFixture eight = fixture;
        if (c.BitDepth == 16) eight.BitDepth = 8;
        const std::vector<uint8_t> expected = LsTest::simplifiedRows(LsTest::writePng(eight), alpha);
        ASSERT_EQ(rows.size(), expected.size());
        // Gamma tables of the two readers may round one step apart.
        const int tolerance = c.Gamma ? 1 : 0;
        int worst = 0;
        for (size_t i = 0; i < rows.size(); ++i)
            worst = std::max(worst, std::abs(int(rows[i]) - int(expected[i])));
        EXPECT_LE(worst, tolerance);
    }
}

TEST_F(PNGRead, SignaturesAndHeaders)
{
    PngFixture fixture;
    const std::vector<uint8_t> good = LsTest::writePng(fixture);
    PNGImageFileReader* handler = PNGImageFileReader::GetInstance();
    EXPECT_EQ(handler->GetFormat(), uint32_t(ImageFile_PNG));
    EXPECT_TRUE(handler->IsReader());
    EXPECT_FALSE(handler->IsWriter());
    struct Case
    {
        size_t Length;
        bool Matched, Reader;
    };
    const Case cases[] = {
        {7, false, false}, // too short to compare
        {8, true, false},  // the signature alone: matched, then no header
        {40, true, false}, // a header cut short
        {good.size(), true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Length);
        MemoryFile file(String("cut.png"), good.data(), int(c.Length));
        EXPECT_EQ(handler->MatchFormat(&file, nullptr, 0), c.Matched);
        EXPECT_EQ(file.Tell(), 0);
        PNGReader* reader = handler->CreateReader(&file);
        EXPECT_EQ(reader != nullptr, c.Reader);
        delete reader;
    }
    EXPECT_FALSE(handler->MatchFormat(nullptr, good.data(), 8)); // no file: nothing matches
    EXPECT_EQ(handler->CreateReader(nullptr), nullptr);
}

TEST_F(PNGRead, DamagedFilesFail)
{
    PngFixture fixture;
    fixture.Width = 40, fixture.Height = 30;
    const std::vector<uint8_t> good = LsTest::writePng(fixture);
    std::vector<uint8_t> rows;
    int type = 0;
    ASSERT_TRUE(decode(good, Image_R8G8B8, &rows, &type));

    // Truncated inside the image data: the read callback's error comes back as false.
    std::vector<uint8_t> cut(good.begin(), good.end() - 30);
    EXPECT_FALSE(decode(cut, Image_R8G8B8, &rows, &type));
    {
        MemoryFile file(String("cut.png"), cut.data(), int(cut.size()));
        PNGReader* reader = PNGImageFileReader::GetInstance()->CreateReader(&file);
        ASSERT_TRUE(reader);
        std::vector<uint8_t> out(40 * 30 * 3);
        ImageData data;
        data.Initialize(Image_R8G8B8, 40, 30, 120, out.data());
        EXPECT_FALSE(reader->Decode(Image_R8G8B8, &data, copyRow, nullptr));
        EXPECT_STREQ(reader->GetState().ErrorMessage, "Read Error.");
        EXPECT_FALSE(reader->IsOpened());
        delete reader;
    }
    // A flipped byte in the image data fails its checksum.
    std::vector<uint8_t> flipped = good;
    flipped[flipped.size() - 20] ^= 0x55;
    EXPECT_FALSE(decode(flipped, Image_R8G8B8, &rows, &type));
    // A damaged header checksum leaves no reader.
    std::vector<uint8_t> header = good;
    header[29] ^= 1; // the IHDR CRC
    MemoryFile file(String("bad.png"), header.data(), int(header.size()));
    PNGReader* accepted = PNGImageFileReader::GetInstance()->CreateReader(&file);
    EXPECT_EQ(accepted, nullptr);
    delete accepted;
}

TEST_F(PNGRead, DamageFoundAtTheEndKeepsTheRows)
{
    for (bool interlaced : {false, true})
    {
        SCOPED_TRACE(interlaced);
        PngFixture fixture;
        fixture.ColorType = PNG_COLOR_TYPE_RGB_ALPHA;
        fixture.Interlaced = interlaced;
        const std::vector<uint8_t> good = LsTest::writePng(fixture);
        // A damaged end-chunk checksum is found only by png_read_end, after every row.
        std::vector<uint8_t> bad = good;
        bad.back() ^= 0x5A;
        std::vector<uint8_t> rows, expected;
        int type = 0, count = 0;
        ASSERT_TRUE(decode(good, Image_R8G8B8A8, &expected, &type));
        // The heap check of the fixture sees the row block freed exactly once.
        EXPECT_FALSE(decode(bad, Image_R8G8B8A8, &rows, &type, &count));
        EXPECT_EQ(count, 4);
        EXPECT_EQ(rows, expected);
    }
}

TEST_F(PNGRead, DecodesRefusedBeforeAnyRow)
{
    PngFixture fixture;
    const std::vector<uint8_t> bytes = LsTest::writePng(fixture);
    MemoryFile file(String("a.png"), bytes.data(), int(bytes.size()));
    PNGReader* reader = PNGImageFileReader::GetInstance()->CreateReader(&file);
    ASSERT_TRUE(reader);
    std::vector<uint8_t> out(5 * 4 * 4, 0xEE);
    ImageData data;
    int count = 0;
    // No conversion from RGB rows to 16-bit pixels; then a destination with too few rows.
    data.Initialize(Image_X1R5G5B5, 5, 4, 10, out.data());
    EXPECT_FALSE(reader->Decode(Image_X1R5G5B5, &data, countRow, &count));
    data.Initialize(Image_R8G8B8, 5, 3, 15, out.data());
    EXPECT_FALSE(reader->Decode(Image_R8G8B8, &data, countRow, &count));
    data.Initialize(Image_R8G8B8, 4, 4, 12, out.data()); // and too few columns
    EXPECT_FALSE(reader->Decode(Image_R8G8B8, &data, countRow, &count));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(out[0], 0xEE);
    // Each decode reopens: the same reader still decodes.
    data.Initialize(Image_R8G8B8, 5, 4, 15, out.data());
    EXPECT_TRUE(reader->Decode(Image_R8G8B8, &data, countRow, &count));
    EXPECT_EQ(count, 4);
    delete reader;
}

TEST_F(PNGRead, HugeInterlacedImagesAreRefused)
{
    // 16,384 x 16,384 RGBA interlaced needs 1 GiB and its row table at once, from a file of a few
    // hundred bytes: refused with the header, before any pixel memory.
    PngFixture fixture;
    fixture.Interlaced = true;
    fixture.ColorType = PNG_COLOR_TYPE_RGB_ALPHA;
    std::vector<uint8_t> bytes = LsTest::writePng(fixture);
    // Patch the size in IHDR and its CRC.
    auto put32 = [&](size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    put32(16, 16384);
    put32(20, 16384);
    put32(29, uint32_t(::crc32(0, bytes.data() + 12, 17)));
    MemoryFile file(String("huge.png"), bytes.data(), int(bytes.size()));
    LsTest::GlobalHeapPeak heap;
    EXPECT_FALSE(PNGImageFileReader::GetInstance()->CreateReader(&file));
    file.Seek(0);
    ImageCreateArgs args;
    args.Use = ImageUse_MapSimThread;
    Ptr<Image> image;
    image.Adopt(PNGImageFileReader::GetInstance()->ReadImage(&file, args));
    EXPECT_FALSE(image);
    EXPECT_LT(heap.Peak, size_t(1) << 20);
}

TEST_F(PNGRead, PicturesPastThePixelBudgetAreRefusedWithTheHeader)
{
    // The hostile file: 57 bytes that state 65536 x 65536 (16 GiB of RGBA), kept as a fuzz seed.
    std::ifstream in(LS_RENDER_CORPUS_DIR "/PNGDecode/header-65536x65536.png", std::ios::binary);
    const std::vector<uint8_t> seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(seed, LsTest::pngHeaderOnly(65536, 65536));
    EXPECT_EQ(seed.size(), 57u);

    struct Case
    {
        uint32_t Width, Height;
        bool Opened;
    };
    // Long strips are within the budget; one pixel more than the budget is not.
    const Case cases[] = {
        {524288, 2, true},          {2, 524288, true},     {16384, 16385, false},
        {(1u << 27) + 1, 2, false}, {65536, 65536, false}, {0x7FFFFFFF, 0x7FFFFFFF, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height));
        const std::vector<uint8_t> bytes = LsTest::pngHeaderOnly(c.Width, c.Height);
        MemoryFile file(String("big.png"), bytes.data(), int(bytes.size()));
        PNGReader* reader = PNGImageFileReader::GetInstance()->CreateReader(&file);
        EXPECT_EQ(reader != nullptr, c.Opened);
        delete reader;
        // A mapped image is decoded at once into pixels of its own: refused, or failed at the first
        // row, within a small budget of the heap.
        LsTest::GlobalHeapPeak heap;
        ImageCreateArgs args;
        args.Use = ImageUse_MapSimThread;
        file.Seek(0);
        Ptr<Image> image;
        image.Adopt(PNGImageFileReader::GetInstance()->ReadImage(&file, args));
        EXPECT_FALSE(image);
        EXPECT_LT(heap.Peak, size_t(64) << 20);
        if (c.Opened)
            EXPECT_GE(heap.Peak, size_t(c.Width) * c.Height * 4); // the measure sees the pixels
        else
            EXPECT_LT(heap.Largest, size_t(1) << 20);
    }
}

TEST_F(PNGRead, PicturesTheirDataCannotHoldAreRefusedWithTheHeader)
{
    // Past the unchecked area a file must hold its rows: a header alone cannot, a flat picture (the
    // densest file of its size, zlib at its best) can.
    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Bytes;
        bool Opened;
    };
    PngFixture oneBit, rgb;
    oneBit.Width = oneBit.Height = 4096, oneBit.ColorType = PNG_COLOR_TYPE_GRAY, oneBit.BitDepth = 1;
    oneBit.Flat = true;
    rgb.Width = rgb.Height = 2048, rgb.Flat = true;
    const Case cases[] = {
        {"header of 2048 x 2048", LsTest::pngHeaderOnly(2048, 2048), false},
        {"header of 1024 x 1024", LsTest::pngHeaderOnly(1024, 1024), true}, // unchecked
        {"flat 1-bit 4096 x 4096", LsTest::writePng(oneBit), true},
        {"flat RGB 2048 x 2048", LsTest::writePng(rgb), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(c.Bytes.size()) + " bytes");
        MemoryFile file(String("p.png"), c.Bytes.data(), int(c.Bytes.size()));
        PNGReader* reader = PNGImageFileReader::GetInstance()->CreateReader(&file);
        EXPECT_EQ(reader != nullptr, c.Opened);
        delete reader;
    }
}

TEST_F(PNGRead, LongStripsLoad)
{
    PngFixture fixture;
    fixture.Width = 524288, fixture.Height = 2;
    const std::vector<uint8_t> bytes = LsTest::writePng(fixture);
    ASSERT_FALSE(bytes.empty());
    std::vector<uint8_t> rows;
    int type = 0, count = 0;
    ASSERT_TRUE(decode(bytes, Image_R8G8B8, &rows, &type, &count));
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(rows == LsTest::simplifiedRows(bytes, false));
}

TEST_F(PNGRead, RowReadsRecoverFromLibpngErrorsThemselves)
{
    PngFixture fixture;
    fixture.Width = 40, fixture.Height = 30;
    for (bool interlaced : {false, true})
    {
        SCOPED_TRACE(interlaced);
        fixture.Interlaced = interlaced;
        const std::vector<uint8_t> good = LsTest::writePng(fixture);
        const std::vector<uint8_t> cut(good.begin(), good.end() - 40);
        MemoryFile file(String("cut.png"), cut.data(), int(cut.size()));
        PNGReader* reader = PNGImageFileReader::GetInstance()->CreateReader(&file);
        ASSERT_TRUE(reader);
        std::vector<uint8_t> rows(size_t(reader->GetState().RowBytes) * 30);
        bool failed = false;
        if (interlaced)
        {
            std::vector<uint8_t*> table;
            for (int y = 0; y < 30; ++y)
                table.push_back(rows.data() + y * reader->GetState().RowBytes);
            failed = !reader->ReadImage(table.data());
        }
        else
            for (int y = 0; y < 30 && !failed; ++y)
                failed = !reader->ReadRow(rows.data() + y * reader->GetState().RowBytes);
        // The read error came back as false and closed the reader; later reads answer false.
        EXPECT_TRUE(failed);
        EXPECT_STREQ(reader->GetState().ErrorMessage, "Read Error.");
        EXPECT_FALSE(reader->IsOpened());
        EXPECT_FALSE(reader->ReadRow(rows.data()));
        uint8_t* one = rows.data();
        EXPECT_FALSE(reader->ReadImage(&one));
        delete reader;
    }
}

TEST_F(PNGRead, PathsAreCutWithoutSplittingACharacter)
{
    PngFixture fixture;
    const std::vector<uint8_t> bytes = LsTest::writePng(fixture);
    struct Case
    {
        std::string Path;
        size_t Kept;
    };
    const Case cases[] = {
        {std::string(254, 'a') + "\xC3\xA9", 254}, // the two-byte character would end at 256
        {std::string(253, 'a') + "\xC3\xA9", 255},
        {std::string(300, 'b'), 255},
        {"short.png", 9},
    };
    for (const Case& c : cases)
    {
        MemoryFile file(String(c.Path.c_str()), bytes.data(), int(bytes.size()));
        PNGReader reader(&file);
        EXPECT_EQ(std::strlen(reader.GetFilePath()), c.Kept);
        EXPECT_EQ(std::memcmp(reader.GetFilePath(), c.Path.data(), c.Kept), 0);
    }
}

class PNGSources : public PNGRead
{
};

TEST_F(PNGSources, FileSourceReopensForEachDecode)
{
    PngFixture fixture;
    fixture.ColorType = PNG_COLOR_TYPE_PALETTE;
    fixture.Trns = true;
    const std::vector<uint8_t> bytes = LsTest::writePng(fixture);
    MemoryFile file(String("p.png"), bytes.data(), int(bytes.size()));
    ImageCreateArgs args; // format 0
    Ptr<ImageSource> source;
    source.Adopt(PNGImageFileReader::GetInstance()->Read(&file, args));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->GetFormat(), uint32_t(Image_R8G8B8A8));
    EXPECT_EQ(source->GetSize(), (ImageSize{5, 4}));
    EXPECT_EQ(source->GetMipmapCount(), 1u);
    const std::vector<uint8_t> expected = LsTest::simplifiedRows(bytes, true);
    for (int pass = 0; pass < 2; ++pass)
    {
        std::vector<uint8_t> out(5 * 4 * 4);
        ImageData data;
        data.Initialize(Image_R8G8B8A8, 5, 4, 20, out.data());
        ASSERT_TRUE(source->Decode(&data, copyRow, nullptr));
        EXPECT_EQ(out, expected);
    }
    MemoryFile text(String("t.png"), reinterpret_cast<const uint8_t*>("not a png at all"), 16);
    EXPECT_EQ(PNGImageFileReader::GetInstance()->Read(&text, args), nullptr);
    EXPECT_EQ(PNGImageFileReader::GetInstance()->Read(nullptr, args), nullptr);
}

TEST_F(PNGSources, ImagesKeepTheBytesOrDecodeNow)
{
    PngFixture fixture;
    fixture.ColorType = PNG_COLOR_TYPE_RGB_ALPHA;
    const std::vector<uint8_t> bytes = LsTest::writePng(fixture);
    MemoryFile file(String("k.png"), bytes.data(), int(bytes.size()));
    const std::vector<uint8_t> expected = LsTest::simplifiedRows(bytes, true);

    // Without a manager: an image that keeps the file's bytes and decodes when asked.
    ImageCreateArgs args;
    Ptr<Image> kept;
    kept.Adopt(PNGImageFileReader::GetInstance()->ReadImage(&file, args));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->GetImageType(), uint32_t(ImageType_Image));
    std::vector<uint8_t> out(expected.size());
    ImageData data;
    data.Initialize(Image_R8G8B8A8, 5, 4, 20, out.data());
    ASSERT_TRUE(kept->Decode(&data, copyRow, nullptr));
    EXPECT_EQ(out, expected);

    // Its texture is filled by decoding the kept bytes; another manager decodes them again.
    for (int round = 0; round < 2; ++round)
    {
        Ptr<LsTest::CpuTextureManager> manager;
        manager.Adopt(new LsTest::CpuTextureManager());
        auto* t = static_cast<LsTest::CpuTexture*>(kept->GetTexture(manager.GetPtr()));
        ASSERT_TRUE(t);
        ImagePlane tp;
        ASSERT_TRUE(t->Pixels->GetImageData().GetPlane(0, &tp));
        EXPECT_EQ(std::memcmp(tp.pData, expected.data(), expected.size()), 0);
        EXPECT_EQ(kept->GetTexture(manager.GetPtr()), t); // kept for the same manager
    }

    // Mapping asked for: decoded now into a raw image.
    args.Use = ImageUse_MapSimThread;
    file.Seek(0);
    Ptr<Image> raw;
    raw.Adopt(PNGImageFileReader::GetInstance()->ReadImage(&file, args));
    ASSERT_TRUE(raw);
    ASSERT_EQ(raw->GetImageType(), uint32_t(ImageType_Raw));
    ImagePlane p;
    static_cast<RawImage*>(raw.GetPtr())->GetImageData().GetPlane(0, &p);
    EXPECT_EQ(std::memcmp(p.pData, expected.data(), 20), 0);

    // Kept bytes without a path, or bytes that are no PNG, do not decode.
    MemoryFile nameless(String(""), bytes.data(), int(bytes.size()));
    Ptr<PNGMemoryBufferImageSource> noPath;
    noPath.Adopt(new PNGMemoryBufferImageSource(1, {5, 4}, 0, nullptr, &nameless, 0, 0));
    EXPECT_FALSE(noPath->Decode(&data, copyRow, nullptr));
    const uint8_t junk[] = "0123456789abcdef";
    MemoryFile junkFile(String("j.png"), junk, 16);
    Ptr<PNGMemoryBufferImageSource> notPng;
    notPng.Adopt(new PNGMemoryBufferImageSource(1, {5, 4}, 0, nullptr, &junkFile, 0, 0));
    EXPECT_FALSE(notPng->Decode(&data, copyRow, nullptr));
}

// --- Writing, read back through the reader ---

TEST_F(PNGRead, WrittenImagesReadBackInRedFirstOrder)
{
    struct Case
    {
        uint32_t Format, Bytes;
        bool BlueFirst;
    };
    for (const Case& c : {Case{1, 4, false}, Case{2, 4, true}, Case{3, 3, false}, Case{4, 3, true}})
    {
        SCOPED_TRACE(c.Format);
        const uint32_t w = 3, h = 2, pitch = 12;
        std::vector<uint8_t> pixels(pitch * h);
        for (uint32_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint8_t(i * 7 + 1);
        ImageData image;
        image.Initialize(c.Format, w, h, pitch, pixels.data());
        Ptr<LsTest::RecordingFile> file;
        file.Adopt(new LsTest::RecordingFile());
        ASSERT_TRUE(PNGFileHandler::GetWriter()->Write(file.GetPtr(), image));
        std::vector<uint8_t> rows;
        int type = 0;
        const uint32_t readFormat = c.Bytes == 4 ? Image_R8G8B8A8 : Image_R8G8B8;
        ASSERT_TRUE(decode(file->Data, readFormat, &rows, &type));
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
            {
                const uint8_t* src = &pixels[y * pitch + x * c.Bytes];
                const uint8_t* got = &rows[(y * w + x) * c.Bytes];
                EXPECT_EQ(got[0], src[c.BlueFirst ? 2 : 0]);
                EXPECT_EQ(got[1], src[1]);
                EXPECT_EQ(got[2], src[c.BlueFirst ? 0 : 2]);
                if (c.Bytes == 4)
                {
                    EXPECT_EQ(got[3], src[3]);
                }
            }
    }
}

TEST_F(PNGRead, WriterRefusalsLeaveTheFileAlone)
{
    const PNGImageFileWriter* writer = PNGFileHandler::GetWriter();
    EXPECT_EQ(writer->GetFormat(), uint32_t(ImageFile_PNG));
    EXPECT_FALSE(writer->IsReader());
    EXPECT_TRUE(writer->IsWriter());
    uint8_t pixels[64] = {};
    ImageData image;
    image.Initialize(Image_A8, 4, 4, 4, pixels);
    Ptr<LsTest::RecordingFile> file;
    file.Adopt(new LsTest::RecordingFile());
    EXPECT_FALSE(PNGFileHandler::Write(file.GetPtr(), image));
    EXPECT_TRUE(file->Writes.empty());

    // A write that stores fewer bytes than asked.
    image.Initialize(Image_R8G8B8A8, 4, 4, 16, pixels);
    file->WriteBudget = 20;
    EXPECT_FALSE(PNGFileHandler::Write(file.GetPtr(), image));
}

} // namespace
