// Every JPEG image tag of the corpus's swf-corpus and avm2 folders (DefineBits with the file's
// JPEGTables, DefineBitsJPEG2, and the JPEG part of DefineBitsJPEG3 and 4) decodes through the reader
// exactly as plain libjpeg decodes the same joined bytes, or fails where libjpeg fails, where its
// scan data runs out before the frame's end, or where the picture is past the pixel budget. Counts go
// to the test's output.
#include "kernel/MemoryFile.h"
#include "render/image/JPEGFileHandler.h"
#include "render/image/RawImage.h"
#include "tests/fx/load/CorpusFiles.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/JpegDecodeSupport.h"
#include "tools/swfblocks/SwfPngFinder.h"

#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include <jpeglib.h>
// After jpeglib.h: the message codes.
#include <jerror.h>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

// Compares two decodes of the JPEG data embedded in SWF files. The test picks the files, checkFile
// walks the tags of one file and hands the JPEG bytes to checkTag, which decodes them once with a
// bare libjpeg loop and once through the reader. Verdicts gather in TheCounts under its lock, and
// the test reads them only after ForEachFile has returned. Within a file, tag order matters: a
// DefineBits tag is paired with the last JPEGTables tag seen before it.
class JPEGCorpus : public LsTest::KernelFixture
{
};

struct Reference
{
    // Must stay the first member: libjpeg hands the callbacks only a jpeg_error_mgr pointer, which
    // they cast back to Reference to reach Jump.
    jpeg_error_mgr Manager;
    jmp_buf Jump;
};

// libjpeg requires that error_exit does not return, so this jumps back to the setjmp in
// referenceDecode, which destroys the decompressor and answers false.
[[noreturn]] void referenceExit(j_common_ptr c)
{
    longjmp(reinterpret_cast<Reference*>(c->err)->Jump, 1);
}

void quiet(j_common_ptr) {}

// Scan data needed past the datastream's end fails, as in the reader.
void referenceMessage(j_common_ptr c, int level)
{
    auto* err = reinterpret_cast<Reference*>(c->err);
    // A negative level is a warning. By default libjpeg feeds zero bits after this one and carries
    // on, giving padded rows; jumping out turns that into a failure. Other warnings are ignored
    // and decoding continues.
    if (level < 0 && err->Manager.msg_code == JWRN_HIT_MARKER &&
        reinterpret_cast<j_decompress_ptr>(c)->unread_marker == JPEG_EOI)
        longjmp(err->Jump, 1);
}

// Plain libjpeg over the joined bytes: a tables-only datastream may come first. Packed RGB rows;
// false when libjpeg fails, its scan data runs out, or the picture is past the pixel budget.
bool referenceDecode(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* rows, ImageSize* size)
{
    jpeg_decompress_struct d;
    Reference err;
    d.err = jpeg_std_error(&err.Manager);
    err.Manager.error_exit = referenceExit;
    err.Manager.output_message = quiet;
    err.Manager.emit_message = referenceMessage;
    jpeg_create_decompress(&d);
    if (setjmp(err.Jump))
    {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_mem_src(&d, bytes.data(), (unsigned long)bytes.size());
    int header = jpeg_read_header(&d, FALSE);
    // Tables read from a leading datastream stay in the decompressor, and the second read
    // continues with the bytes after its end marker. TRUE makes a further datastream without an
    // image an error.
    if (header == JPEG_HEADER_TABLES_ONLY) header = jpeg_read_header(&d, TRUE);
    // Checked before jpeg_start_decompress and the row allocation, so an oversized claim costs no
    // pixel memory. The size is still reported, because checkTag uses it to tell this refusal from
    // a libjpeg failure.
    if (header != JPEG_HEADER_OK || !IsWithinPixelBudget(d.image_width, d.image_height))
    {
        jpeg_destroy_decompress(&d);
        *size = {d.image_width, d.image_height};
        return false;
    }
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    *size = {d.output_width, d.output_height};
    // The buffer belongs to the caller, so a longjmp out of the loop below skips no destructor. It
    // may leave rows partly filled, which is why they count only when the result is true.
    rows->assign(size_t(d.output_width) * d.output_height * 3, 0);
    while (d.output_scanline < d.output_height)
    {
        JSAMPROW row = &(*rows)[size_t(d.output_scanline) * d.output_width * 3];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}

struct Counts
{
    std::mutex Lock;
    uint64_t Tags[4] = {}, Equal = 0, BothFail = 0, TooLarge = 0;
    std::vector<std::string> Failures;
} TheCounts;

// The values index Counts::Tags, and the summary prints those entries in this order.
enum Kind
{
    Bits,
    Jpeg2,
    Jpeg3,
    Jpeg4
};

void checkTag(const std::string& where, Kind kind, const std::vector<uint8_t>& tables,
              const std::vector<uint8_t>& data)
{
    // What libjpeg reads: the tables' datastream, then the image's; a file source reads an image that
    // starts FF D9 FF D8 as starting with an empty datastream.
    std::vector<uint8_t> joined = kind == Bits ? tables : std::vector<uint8_t>();
    const size_t imageAt = joined.size();
    joined.insert(joined.end(), data.begin(), data.end());
    // Swapping bytes 1 and 3 turns FF D9 FF D8 into FF D8 FF D9, a start marker followed by an end
    // marker, which libjpeg accepts as a tables-only datastream. JPEG parts of the alpha tags are
    // left as they are, since they go through WrapSource and not a file.
    if (kind != Jpeg3 && kind != Jpeg4 && joined.size() >= imageAt + 4 && joined[imageAt] == 0xFF &&
        joined[imageAt + 1] == 0xD9 && joined[imageAt + 2] == 0xFF && joined[imageAt + 3] == 0xD8)
        std::swap(joined[imageAt + 1], joined[imageAt + 3]);
    std::vector<uint8_t> want, got;
    ImageSize size;
    const bool wanted = referenceDecode(joined, &want, &size);

    bool ok = false;
    if (kind == Jpeg3 || kind == Jpeg4)
    {
        Ptr<LsTest::HeldJpegPart> held;
        held.Adopt(new LsTest::HeldJpegPart());
        JpegSourceRecord record;
        record.pData = data.data();
        record.DataSize = data.size();
        Ptr<JpegImageSourceWrapper> wrapper;
        wrapper.Adopt(JpegImageFileReader::GetInstance()->WrapSource(held.GetPtr(), &record));
        ok = wrapper && LsTest::DecodeJpegDecoder(wrapper->TakeDecoder(), &got);
    }
    else
    {
        MemoryFile file(String(where.c_str()), data.data(), int(data.size()));
        Ptr<JpegTables> shared;
        if (kind == Bits && !tables.empty()) shared.Adopt(new JpegTables(tables.data(), tables.size()));
        Ptr<ImageSource> source;
        // Only DefineBitsJPEG2 may carry its tables in front of the image in the same data;
        // DefineBits gets them as a separate object.
        source.Adopt(JpegImageFileReader::GetInstance()->ReadStream(&file, ImageCreateArgs(), shared.GetPtr(),
                                                                    data.size(), kind == Jpeg2));
        ok = LsTest::DecodeJpegSource(source.GetPtr(), &got);
    }
    std::lock_guard<std::mutex> hold(TheCounts.Lock);
    TheCounts.Tags[kind]++;
    // Agreement means both succeed with identical bytes or both fail. One side succeeding alone,
    // or differing rows, is recorded as a failure with the tag's place.
    if (ok && wanted && got == want)
        TheCounts.Equal++;
    else if (!ok && !wanted)
        (!IsWithinPixelBudget(size.Width, size.Height) ? TheCounts.TooLarge : TheCounts.BothFail)++;
    else
        TheCounts.Failures.push_back(
            where + (ok ? (wanted ? ": rows differ" : ": libjpeg refuses it") : ": the reader refuses it"));
}

// Needs four readable bytes, which both callers check first. Bytes 01 02 00 00 give 513.
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void checkFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> body;
    std::string why;
    if (!LsTest::swfBody(file, &body, &why) || body.empty()) return;
    // Skips the frame rectangle, then the two-byte frame rate and two-byte frame count. The top
    // five bits of the first byte give the width of the four fields: 0x78 means 15 bits, so (5 +
    // 60 + 7) / 8 = 9 bytes, and tags start at 13.
    size_t at = (5 + 4 * (body[0] >> 3) + 7) / 8 + 4;
    std::vector<uint8_t> tables;
    while (at + 2 <= body.size())
    {
        // The low six bits hold the length and the upper ten the code; a length of 0x3F means a
        // 32-bit length follows. Bytes 7F 05 give 0x057F: code 21, long form.
        const uint32_t head = uint32_t(body[at]) | uint32_t(body[at + 1]) << 8;
        at += 2;
        uint64_t length = head & 0x3F;
        if (length == 0x3F)
        {
            if (at + 4 > body.size()) break;
            length = le32(&body[at]);
            at += 4;
        }
        const uint32_t code = head >> 6;
        // Here at is no larger than body.size(), so the subtraction cannot wrap. An end tag or one
        // running past the body stops the walk.
        if (code == 0 || length > body.size() - at) break;
        const uint8_t* tag = &body[at];
        const std::string where = path + ", tag at " + std::to_string(at);
        switch (code)
        {
        case 8:
            tables.assign(tag, tag + length);
            break;
        case 6:
        case 21:
            // The first two bytes are the character id, so a tag of two bytes or fewer has no
            // image.
            if (length > 2) checkTag(where, code == 6 ? Bits : Jpeg2, tables, {tag + 2, tag + length});
            break;
        case 35:
        case 90:
        {
            // Before the JPEG data come the id and the four-byte JPEG length, 6 bytes in all; code
            // 90 adds a two-byte field, making 8.
            const uint64_t skip = code == 35 ? 6 : 8;
            // Leaves only the switch, so a malformed tag is passed over and the walk resumes at
            // the next one. It also keeps length - skip below from wrapping.
            if (length < skip) break;
            const uint64_t jpeg = le32(tag + 2);
            if (jpeg == 0 || jpeg > length - skip) break;
            checkTag(where, code == 35 ? Jpeg3 : Jpeg4, tables, {tag + skip, tag + skip + jpeg});
            break;
        }
        default:
            break;
        }
        at += length;
    }
}

TEST_F(JPEGCorpus, EveryJpegTagDecodesAsLibjpegDecodesIt)
{
    std::vector<std::string> files;
    for (const std::string& f : LsTest::ConformanceSwfFiles())
    {
        const std::string rel = f.substr(std::string(LS_CONFORMANCE_DIR).size());
        if (rel.rfind("/swf-corpus/", 0) == 0 || rel.rfind("/avm2/", 0) == 0) files.push_back(f);
    }
    ASSERT_FALSE(files.empty()) << "conformance corpus missing: " << LS_CONFORMANCE_DIR;
    LsTest::ForEachFile(files.size(), [&](size_t i) { checkFile(files[i]); });
    const Counts& c = TheCounts;
    std::printf(
        "JPEG tags of real content: %llu DefineBits, %llu DefineBitsJPEG2, %llu DefineBitsJPEG3, %llu "
        "DefineBitsJPEG4: %llu equal to libjpeg, %llu refused by both, %llu past the pixel budget\n",
        (unsigned long long)c.Tags[0], (unsigned long long)c.Tags[1], (unsigned long long)c.Tags[2],
        (unsigned long long)c.Tags[3], (unsigned long long)c.Equal, (unsigned long long)c.BothFail,
        (unsigned long long)c.TooLarge);
    for (const std::string& f : c.Failures)
        std::printf("  %s\n", f.c_str());
    EXPECT_TRUE(c.Failures.empty());
    // Without this, a run that met no JPEG tags would pass with an empty failure list.
    EXPECT_GT(c.Equal, 0u);
}

} // namespace
