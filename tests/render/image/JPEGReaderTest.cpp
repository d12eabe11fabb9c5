// The JPEG reader over libjpeg: whole files, the empty-datastream prefix, tables-first data and
// separately stored tables decode to what a plain libjpeg loop gives; corrupt, empty and oversized
// streams fail cleanly; sources decode twice; delayed images keep their bytes; the quick size walk
// never disagrees with libjpeg's header read.
#include "kernel/MemoryFile.h"
#include "render/image/JPEGFileHandler.h"
#include "render/image/RawImage.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/JpegTestSupport.h"
#include "tests/render/RenderTestSupport.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using LsTest::DecodeJpegPlain;
using LsTest::EncodeJpeg;
using LsTest::GradientPixels;
using LsTest::JpegPart;

namespace
{

void copyRow(uint8_t* dst, const uint8_t* src, uint64_t bytes, const ImagePalette*, void*)
{
    std::memcpy(dst, src, size_t(bytes));
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

class JPEGRead : public LsTest::KernelFixture
{
protected:
    // Rows of format 3, packed; false when the decode fails.
    static bool decode(const ImageSource* source, std::vector<uint8_t>* rows)
    {
        const ImageSize size = source->GetSize();
        Ptr<RawImage> image;
        image.Adopt(RawImage::Create(Image_R8G8B8, 1, size, 0));
        if (!image || !source->Decode(&image->GetImageData(), copyRow, nullptr)) return false;
        return packed(*image, rows);
    }
    static bool packed(RawImage& image, std::vector<uint8_t>* rows)
    {
        ImagePlane plane;
        if (!image.GetImageData().GetPlane(0, &plane)) return false;
        rows->clear();
        for (uint32_t y = 0; y < plane.Height; ++y)
            rows->insert(rows->end(), plane.pData + y * plane.Pitch,
                         plane.pData + y * plane.Pitch + plane.Width * 3);
        return true;
    }
    static Ptr<ImageSource> read(MemoryFile* file, JpegTables* tables, bool tablesFirst)
    {
        Ptr<ImageSource> source;
        source.Adopt(JpegImageFileReader::GetInstance()->ReadStream(
            file, ImageCreateArgs(), tables, uint64_t(file->GetLength()), tablesFirst));
        return source;
    }
};

TEST_F(JPEGRead, EveryFormOfSwfJpegDataDecodesLikeLibjpeg)
{
    const LsTest::RgbPixels pixels = GradientPixels(37, 21);
    const std::vector<uint8_t> whole = EncodeJpeg(pixels);
    const std::vector<uint8_t> tables = EncodeJpeg(pixels, JpegPart::TablesOnly);
    const std::vector<uint8_t> image = EncodeJpeg(pixels, JpegPart::Abbreviated);
    const std::vector<uint8_t> expected = DecodeJpegPlain(whole).Bytes;
    Ptr<JpegTables> table;
    table.Adopt(new JpegTables(tables.data(), tables.size()));

    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Bytes;
        JpegTables* Tables;
        bool TablesFirst;
    };
    const Case cases[] = {
        {"whole file", whole, nullptr, false},
        {"whole file, tables-first", whole, nullptr, true},
        // An empty datastream before the image: FF D9 FF D8 read as SOI, EOI.
        {"FF D9 FF D8 prefix", concat({{0xFF, 0xD9, 0xFF, 0xD8}, whole}), nullptr, true},
        {"tables then image", concat({tables, image}), nullptr, true},
        {"separate tables", image, table.GetPtr(), false},
        {"separate tables, whole image", whole, table.GetPtr(), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        MemoryFile file(String("a.jpg"), c.Bytes.data(), int(c.Bytes.size()));
        Ptr<ImageSource> source = read(&file, c.Tables, c.TablesFirst);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->GetSize(), (ImageSize{37, 21}));
        EXPECT_EQ(source->GetFormat(), uint32_t(Image_R8G8B8));
        std::vector<uint8_t> rows;
        ASSERT_TRUE(decode(source.GetPtr(), &rows));
        EXPECT_EQ(rows, expected);
        // The second decode reopens the file at the source's start.
        ASSERT_TRUE(decode(source.GetPtr(), &rows));
        EXPECT_EQ(rows, expected);
        // Images that keep the bytes decode them alike: made from the source, or read once.
        Ptr<Image> kept[2];
        kept[0].Adopt(source->CreateImage(ImageCreateArgs()));
        file.Seek(0);
        kept[1].Adopt(JpegImageFileReader::GetInstance()->ReadStreamImage(&file, ImageCreateArgs(), c.Tables,
                                                                          c.Bytes.size(), c.TablesFirst));
        for (Ptr<Image>& image : kept)
        {
            ASSERT_TRUE(image);
            EXPECT_EQ(image->GetSize(), (ImageSize{37, 21}));
            Ptr<RawImage> raw;
            raw.Adopt(RawImage::Create(Image_R8G8B8, 1, image->GetSize(), 0));
            ASSERT_TRUE(image->Decode(&raw->GetImageData(), copyRow, nullptr));
            ASSERT_TRUE(packed(*raw, &rows));
            EXPECT_EQ(rows, expected);
        }
    }
}

TEST_F(JPEGRead, RowsComeInTheFormatAsked)
{
    const LsTest::RgbPixels pixels = GradientPixels(7, 3);
    const std::vector<uint8_t> whole = EncodeJpeg(pixels);
    const std::vector<uint8_t> rgb = DecodeJpegPlain(whole).Bytes;
    struct Case
    {
        uint32_t Format;
        std::vector<int> Order; // source channel per byte; 3 is alpha (255)
    };
    const Case cases[] = {{Image_R8G8B8A8, {0, 1, 2, 3}},
                          {Image_B8G8R8A8, {2, 1, 0, 3}},
                          {Image_B8G8R8, {2, 1, 0}},
                          {Image_A8, {-1}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Format);
        MemoryFile file(String("a.jpg"), whole.data(), int(whole.size()));
        ImageCreateArgs args;
        args.Format = c.Format;
        Ptr<ImageSource> source;
        source.Adopt(JpegImageFileReader::GetInstance()->Read(&file, args));
        ASSERT_TRUE(source);
        Ptr<RawImage> image;
        image.Adopt(RawImage::Create(c.Format, 1, source->GetSize(), 0));
        ASSERT_TRUE(source->Decode(&image->GetImageData(), copyRow, nullptr));
        ImagePlane plane;
        image->GetImageData().GetPlane(0, &plane);
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 7; ++x)
            {
                const uint8_t* want = &rgb[(y * 7 + x) * 3];
                const uint8_t* got = plane.pData + y * plane.Pitch + x * c.Order.size();
                for (size_t k = 0; k < c.Order.size(); ++k)
                {
                    // Alpha only: the grey average of the colour.
                    const int expected = c.Order[k] < 0    ? (want[0] + want[1] + want[2]) / 3
                                         : c.Order[k] == 3 ? 255
                                                           : want[c.Order[k]];
                    ASSERT_EQ(got[k], expected) << x << "," << y;
                }
            }
    }
}

TEST_F(JPEGRead, ImagesMadeInOtherFormatsHoldTheConvertedRows)
{
    // Read as RGB, made into the image's format: libjpeg may write that layout itself, but the bytes are
    // the row conversion's. A copy of the caller's own still sees RGB rows.
    struct Case
    {
        uint32_t Format;
        std::vector<int> Order; // source channel per byte; 3 is alpha (255)
    };
    const Case cases[] = {{Image_R8G8B8A8, {0, 1, 2, 3}}, {Image_B8G8R8A8, {2, 1, 0, 3}}, {Image_B8G8R8, {2, 1, 0}}};
    const LsTest::RgbPixels pixels = GradientPixels(13, 9);
    for (const bool progressive : {false, true})
    {
        const std::vector<uint8_t> whole = EncodeJpeg(pixels, JpegPart::Whole, 85, progressive);
        const std::vector<uint8_t> rgb = DecodeJpegPlain(whole).Bytes;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "progressive " << progressive << ", format " << c.Format);
            MemoryFile file(String("a.jpg"), whole.data(), int(whole.size()));
            ImageCreateArgs args;
            args.Format = c.Format;
            args.Use = ImageUse_MapSimThread;
            Ptr<Image> image;
            image.Adopt(JpegImageFileReader::GetInstance()->ReadImage(&file, args));
            ASSERT_TRUE(image);
            ASSERT_EQ(image->GetImageType(), uint32_t(ImageType_Raw));
            ImagePlane plane;
            ASSERT_TRUE(static_cast<RawImage*>(image.GetPtr())->GetImageData().GetPlane(0, &plane));
            ASSERT_EQ(plane.Width, 13u);
            for (uint32_t y = 0; y < 9; ++y)
                for (uint32_t x = 0; x < 13; ++x)
                {
                    const uint8_t* want = &rgb[(y * 13 + x) * 3];
                    const uint8_t* got = plane.pData + y * plane.Pitch + x * c.Order.size();
                    for (size_t k = 0; k < c.Order.size(); ++k)
                        ASSERT_EQ(got[k], c.Order[k] == 3 ? 255 : want[c.Order[k]]) << x << "," << y;
                }
        }
        // The caller's copy into an RGBA image is handed the source's three-byte rows.
        MemoryFile file(String("a.jpg"), whole.data(), int(whole.size()));
        Ptr<ImageSource> source;
        source.Adopt(JpegImageFileReader::GetInstance()->Read(&file, ImageCreateArgs()));
        ASSERT_TRUE(source);
        Ptr<RawImage> image;
        image.Adopt(RawImage::Create(Image_R8G8B8A8, 1, source->GetSize(), 0));
        ASSERT_TRUE(source->Decode(&image->GetImageData(), copyRow, nullptr));
        ImagePlane plane;
        image->GetImageData().GetPlane(0, &plane);
        EXPECT_EQ(std::memcmp(plane.pData, rgb.data(), 13 * 3), 0);
    }
}

TEST_F(JPEGRead, MatchTakesFfD8WhateverFollows)
{
    const JpegImageFileReader* reader = JpegImageFileReader::GetInstance();
    EXPECT_EQ(reader->GetFormat(), uint32_t(ImageFile_JPEG));
    const uint8_t soi[] = {0xFF, 0xD8, 0x00};
    const uint8_t other[] = {0xFF, 0xD9, 0xFF, 0xD8};
    MemoryFile a(String("a"), soi, 2), b(String("b"), other, 4);
    EXPECT_TRUE(reader->MatchFormat(&a, nullptr, 0));
    EXPECT_EQ(a.Tell(), 0);
    EXPECT_FALSE(reader->MatchFormat(&b, nullptr, 0));
    EXPECT_TRUE(reader->MatchFormat(&b, soi, 3)); // header bytes given: the file is not read
}

TEST_F(JPEGRead, BadStreamsFailCleanly)
{
    const LsTest::RgbPixels pixels = GradientPixels(16, 16);
    const std::vector<uint8_t> whole = EncodeJpeg(pixels);
    std::vector<uint8_t> corrupt = whole;
    // Garbage in the frame header: libjpeg's error comes back as a failure.
    for (size_t i = 0; i + 1 < corrupt.size(); ++i)
        if (corrupt[i] == 0xFF && corrupt[i + 1] == 0xC0)
        {
            corrupt[i + 9] = 7; // seven components
            break;
        }
    std::vector<uint8_t> huge = whole;
    for (size_t i = 0; i + 1 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0)
        {
            huge[i + 5] = huge[i + 6] = huge[i + 7] = huge[i + 8] = 0xFF; // 65535 x 65535

            break;
        }
    const std::vector<uint8_t> tablesOnly = EncodeJpeg(pixels, JpegPart::TablesOnly);
    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Bytes;
        bool TablesFirst;
        bool TablesOnly; // what a memory decoder (tables-first) finds
    };
    const Case cases[] = {
        {"corrupt frame header", corrupt, false, false},
        {"image past the pixel budget", huge, false, false},
        {"tables only", tablesOnly, true, true},
        {"not a JPEG", {1, 2, 3, 4, 5, 6}, false, false},
        // A segment longer than the file: the skip stops inside the fake end marker, which ends a
        // datastream without an image.
        {"segment past the end", {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF, 0, 1}, false, true},
        {"segment past the end, tables-first", {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF, 0, 1}, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        MemoryFile file(String("bad.jpg"), c.Bytes.data(), int(c.Bytes.size()));
        EXPECT_FALSE(read(&file, nullptr, c.TablesFirst));
        file.Seek(0);
        Ptr<Image> once;
        once.Adopt(JpegImageFileReader::GetInstance()->ReadStreamImage(&file, ImageCreateArgs(), nullptr,
                                                                       c.Bytes.size(), c.TablesFirst));
        EXPECT_FALSE(once);
        file.Seek(0);
        EXPECT_EQ(CreateJpegDecoderFromFile(&file), nullptr);
        // Over memory the header is read tables-first: a tables-only stream is a decoder still.
        JpegDecoder* d = CreateJpegDecoderFromMemory(c.Bytes.data(), c.Bytes.size());
        EXPECT_EQ(d != nullptr, c.TablesOnly);
        delete d;
    }
    // An empty file: the first fill has nothing, the header read suspends and fails.
    EXPECT_EQ(CreateJpegDecoderFromFile(nullptr), nullptr);
    MemoryFile empty(String("empty"), whole.data(), 0);
    EXPECT_FALSE(read(&empty, nullptr, false));
}

TEST_F(JPEGRead, ErrorsInTheMiddleLeaveTheDecoderSafe)
{
    const std::vector<uint8_t> whole = EncodeJpeg(GradientPixels(64, 64));
    std::vector<uint8_t> row(64 * 3);
    // Cut in the scan data: the rows whose data is gone fail instead of being padded.
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + whole.size() / 2);
    JpegDecoder* d = CreateJpegDecoderFromMemory(cut.data(), cut.size());
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->StartImage()) << d->GetErrorMessage();
    int rows = 0;
    while (rows < 64 && d->ReadScanline(row.data()))
        ++rows;
    EXPECT_LT(rows, 64);
    EXPECT_TRUE(d->HasError());
    EXPECT_STREQ(d->GetErrorMessage(), "Premature end of JPEG data");
    delete d;
    // Only the end marker missing: every row is there.
    std::vector<uint8_t> noEnd(whole.begin(), whole.end() - 2);
    d = CreateJpegDecoderFromMemory(noEnd.data(), noEnd.size());
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->StartImage()) << d->GetErrorMessage();
    for (int y = 0; y < 64; ++y)
        ASSERT_TRUE(d->ReadScanline(row.data())) << y;
    EXPECT_FALSE(d->HasError());
    delete d;

    // A bad Huffman table mid-stream: the operation answers false, then every one does.
    std::vector<uint8_t> broken = EncodeJpeg(GradientPixels(64, 64));
    for (size_t i = 0; i + 1 < broken.size(); ++i)
        if (broken[i] == 0xFF && broken[i + 1] == 0xC4)
        {
            std::memset(&broken[i + 5], 0xFF, 16); // code counts overflow
            break;
        }
    d = CreateJpegDecoderFromMemory(broken.data(), broken.size());
    if (d)
    {
        EXPECT_FALSE(d->StartImage());
        EXPECT_TRUE(d->HasError());
        EXPECT_STRNE(d->GetErrorMessage(), "");
        EXPECT_FALSE(d->ReadScanline(row.data()));
        EXPECT_FALSE(d->FinishImage());
        delete d;
    }
}

// A frame header patched to claim width x height.
std::vector<uint8_t> claiming(std::vector<uint8_t> bytes, uint32_t width, uint32_t height)
{
    for (size_t i = 0; i + 9 <= bytes.size(); ++i)
        if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2))
        {
            bytes[i + 5] = uint8_t(height >> 8), bytes[i + 6] = uint8_t(height);
            bytes[i + 7] = uint8_t(width >> 8), bytes[i + 8] = uint8_t(width);
            break;
        }
    return bytes;
}

void countRow(uint8_t* dst, const uint8_t* src, uint64_t bytes, const ImagePalette*, void* arg)
{
    std::memcpy(dst, src, size_t(bytes));
    ++*static_cast<int*>(arg);
}

TEST_F(JPEGRead, FramesLargerThanTheirDataAreRefusedBeforeTheirPixels)
{
    // A 16 x 16 picture (under 2000 bytes) whose frame claims more. Past what its bytes can describe it
    // is refused with the header on every path, before any pixel memory: the file source, the delayed
    // image over the kept bytes (DefineBitsJPEG2's path), a decoder over memory, and an image decoded
    // at once into pixels of its own. A claim within the budget still fails at its first missing row.
    struct Case
    {
        const char* Name;
        bool Progressive;
        uint32_t Side;
        bool Refused;
    };
    const Case cases[] = {
        {"baseline 16384 x 16384", false, 16384, true},
        {"progressive 2048 x 2048", true, 2048, true},
        {"baseline 1024 x 1024", false, 1024, false},
        {"progressive 1024 x 1024", true, 1024, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> bytes =
            claiming(EncodeJpeg(GradientPixels(16, 16), JpegPart::Whole, 85, c.Progressive), c.Side, c.Side);
        ASSERT_LT(bytes.size(), 2000u);
        MemoryFile file(String("claims.jpg"), bytes.data(), int(bytes.size()));
        LsTest::GlobalHeapPeak heap;
        Ptr<ImageSource> source = read(&file, nullptr, false);
        EXPECT_EQ(!source, c.Refused);
        file.Seek(0);
        Ptr<Image> kept;
        kept.Adopt(JpegImageFileReader::GetInstance()->ReadStreamImage(&file, ImageCreateArgs(), nullptr,
                                                                       bytes.size(), true));
        EXPECT_EQ(!kept, c.Refused);
        JpegDecoder* decoder = CreateJpegDecoderFromMemory(bytes.data(), bytes.size());
        EXPECT_EQ(!(decoder && decoder->ReadHeader()), c.Refused);
        delete decoder;
        file.Seek(0);
        ImageCreateArgs mapped;
        mapped.Use = ImageUse_MapSimThread;
        Ptr<Image> decoded;
        decoded.Adopt(JpegImageFileReader::GetInstance()->ReadImage(&file, mapped));
        EXPECT_FALSE(decoded);
        if (c.Refused)
        {
            EXPECT_LT(heap.Peak, size_t(1) << 20);
            continue;
        }
        EXPECT_GE(heap.Peak, size_t(c.Side) * c.Side * 3); // the measure sees the pixels
        ASSERT_TRUE(source && kept);
        // Rows go to one place: nothing is stored for the missing ones.
        std::vector<uint8_t> row(size_t(c.Side) * 3);
        ImagePlane plane{c.Side, c.Side, 0, 0, row.data()};
        ImageData data;
        data.Initialize(Image_R8G8B8, 1, &plane, 1, false);
        int count = 0;
        EXPECT_FALSE(source->Decode(&data, countRow, &count));
        EXPECT_LT(count, 16);
        count = 0;
        EXPECT_FALSE(kept->Decode(&data, countRow, &count));
        EXPECT_LT(count, 16);
    }
}

TEST_F(JPEGRead, PicturesTheirDataCoversLoadPastTheUncheckedArea)
{
    // 1100 x 1000 pixels of one colour: the fewest bytes a JPEG spends on a picture of that size.
    LsTest::RgbPixels pixels = GradientPixels(1100, 1000);
    std::fill(pixels.Bytes.begin(), pixels.Bytes.end(), uint8_t(90));
    for (bool progressive : {false, true})
    {
        SCOPED_TRACE(progressive);
        const std::vector<uint8_t> bytes = EncodeJpeg(pixels, JpegPart::Whole, 85, progressive);
        MemoryFile file(String("flat.jpg"), bytes.data(), int(bytes.size()));
        Ptr<ImageSource> source = read(&file, nullptr, false);
        ASSERT_TRUE(source);
        std::vector<uint8_t> rows;
        ASSERT_TRUE(decode(source.GetPtr(), &rows));
        EXPECT_TRUE(rows == DecodeJpegPlain(bytes).Bytes);
    }
}

TEST_F(JPEGRead, LongStripsLoad)
{
    const LsTest::RgbPixels pixels = GradientPixels(65000, 2);
    const std::vector<uint8_t> bytes = EncodeJpeg(pixels);
    const LsTest::RgbPixels want = DecodeJpegPlain(bytes);
    for (bool tablesFirst : {false, true})
    {
        SCOPED_TRACE(tablesFirst);
        MemoryFile file(String("strip.jpg"), bytes.data(), int(bytes.size()));
        Ptr<ImageSource> source = read(&file, nullptr, tablesFirst);
        ASSERT_TRUE(source);
        std::vector<uint8_t> rows;
        ASSERT_TRUE(decode(source.GetPtr(), &rows));
        EXPECT_TRUE(rows == want.Bytes);
    }
}

// libjpeg's answer for a header read tables-first over memory or, from a file's start, over a file.
bool libjpegSize(const std::vector<uint8_t>& bytes, bool fileStart, ImageSize* size)
{
    MemoryFile file(String("h.jpg"), bytes.data(), int(bytes.size()));
    JpegDecoder* d = fileStart ? CreateJpegTablesDecoderFromFile(&file)
                               : CreateJpegDecoderFromMemory(bytes.data(), bytes.size());
    const bool ok = d && d->ReadHeader() && !d->HasError();
    if (ok) *size = d->GetSize();
    delete d;
    return ok;
}

// The quick size walk answers plain streams, and wherever it answers libjpeg's header read gives the
// same size: over every byte of the headers set to values that hit each check, and every cut.
TEST_F(JPEGRead, QuickSizeWalkAgreesWithLibjpeg)
{
    const LsTest::RgbPixels pixels = GradientPixels(37, 21);
    const std::vector<uint8_t> whole = EncodeJpeg(pixels);
    const std::vector<uint8_t> tail(whole.begin() + 2, whole.end());
    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Bytes;
        bool FileStart;
    };
    const Case cases[] = {
        {"whole file", whole, false},
        {"progressive", EncodeJpeg(pixels, JpegPart::Whole, 85, true), false},
        {"tables then image",
         concat({EncodeJpeg(pixels, JpegPart::TablesOnly), EncodeJpeg(pixels, JpegPart::Abbreviated)}),
         false},
        {"FF D9 FF D8 prefix, file", concat({{0xFF, 0xD9, 0xFF, 0xD8}, whole}), true},
        // A restart interval and a comment before the rest.
        {"DRI and COM", concat({{0xFF, 0xD8, 0xFF, 0xDD, 0, 4, 0, 16, 0xFF, 0xFE, 0, 3, 'x'}, tail}), false},
    };
    const uint8_t values[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x0C, 0x10, 0x11,
                              0x13, 0x14, 0x20, 0x41, 0x80, 0xC0, 0xC3, 0xC4, 0xC9, 0xCC,
                              0xD0, 0xD8, 0xD9, 0xDA, 0xDB, 0xE0, 0xF0, 0xFE, 0xFF};
    size_t answered = 0, checked = 0;
    auto check = [&](const std::vector<uint8_t>& bytes, bool fileStart)
    {
        ImageSize quick, slow;
        if (!ScanJpegFrameSize(bytes.data(), bytes.size(), fileStart, &quick)) return;
        ++answered;
        ASSERT_TRUE(libjpegSize(bytes, fileStart, &slow));
        ASSERT_EQ(quick, slow);
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ImageSize size;
        ASSERT_TRUE(ScanJpegFrameSize(c.Bytes.data(), c.Bytes.size(), c.FileStart, &size));
        EXPECT_EQ(size, (ImageSize{37, 21}));
        // The headers end where the entropy-coded data of the first scan begins.
        size_t headers = 0;
        for (size_t i = 0; i + 3 < c.Bytes.size() && !headers; ++i)
            if (c.Bytes[i] == 0xFF && c.Bytes[i + 1] == 0xDA)
                headers = i + 2 + (size_t(c.Bytes[i + 2]) << 8 | c.Bytes[i + 3]);
        ASSERT_GT(headers, 0u);
        std::vector<uint8_t> bytes = c.Bytes;
        for (size_t i = 0; i < headers; ++i)
        {
            SCOPED_TRACE(i);
            const uint8_t kept = bytes[i];
            for (uint8_t v : values)
            {
                bytes[i] = v;
                check(bytes, c.FileStart);
                ++checked;
            }
            bytes[i] = uint8_t(kept + 1);
            check(bytes, c.FileStart);
            bytes[i] = kept;
            check(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(i)), c.FileStart);
            if (HasFatalFailure()) return;
        }
    }
    // Most changes leave a stream the walk refuses; a fair share still answers.
    EXPECT_GT(answered, checked / 20);
    // Hostile sizes: nothing, a bare SOI, null.
    ImageSize size;
    EXPECT_FALSE(ScanJpegFrameSize(nullptr, 4, false, &size));
    EXPECT_FALSE(ScanJpegFrameSize(whole.data(), 0, false, &size));
    EXPECT_FALSE(ScanJpegFrameSize(whole.data(), 2, true, &size));
}

TEST_F(JPEGRead, DelayedImageKeepsTheBytesAndDecodesEachTime)
{
    const LsTest::RgbPixels pixels = GradientPixels(9, 5);
    const std::vector<uint8_t> tables = EncodeJpeg(pixels, JpegPart::TablesOnly);
    const std::vector<uint8_t> image = EncodeJpeg(pixels, JpegPart::Abbreviated);
    const std::vector<uint8_t> expected = DecodeJpegPlain(EncodeJpeg(pixels)).Bytes;
    Ptr<JpegTables> table;
    table.Adopt(new JpegTables(tables.data(), tables.size()));
    MemoryFile file(String("d.jpg"), image.data(), int(image.size()));
    Ptr<ImageSource> source = read(&file, table.GetPtr(), false);
    ASSERT_TRUE(source);
    // No manager and no mapping asked: the bytes are kept.
    Ptr<Image> delayed;
    delayed.Adopt(source->CreateImage(ImageCreateArgs()));
    ASSERT_TRUE(delayed);
    auto* memory = dynamic_cast<JpegMemoryImage*>(delayed.GetPtr());
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->GetFileDataSize(), image.size());
    for (int pass = 0; pass < 2; ++pass)
    {
        std::vector<uint8_t> rows;
        Ptr<RawImage> raw;
        raw.Adopt(RawImage::Create(Image_R8G8B8, 1, memory->GetSize(), 0));
        ASSERT_TRUE(memory->Decode(&raw->GetImageData(), copyRow, nullptr));
        ASSERT_TRUE(packed(*raw, &rows));
        EXPECT_EQ(rows, expected);
    }
    // The reader's memory image for JPEG-with-alpha data holds the next bytes of a file.
    file.Seek(0);
    Ptr<MemoryBufferImageSource> kept;
    kept.Adopt(
        JpegImageFileReader::GetInstance()->CreateMemoryImage(&file, ImageCreateArgs(), ImageSize(), 10));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->GetFileDataSize(), 10u);
    EXPECT_EQ(std::memcmp(kept->GetFileData(), image.data(), 10), 0);
    file.Seek(int(image.size()) - 4);
    EXPECT_FALSE(
        JpegImageFileReader::GetInstance()->CreateMemoryImage(&file, ImageCreateArgs(), ImageSize(), 10));
}

} // namespace
