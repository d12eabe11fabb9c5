/*
 * Checks how a stream over SWF bytes walks tags, reads bit fields and records, seeks, and copes
 * with data that ends early. Input comes from byte lists or from SwfWriter, and several tests run
 * the same expectations over a memory block and over a file, since the two differ in how they fill
 * and seek. RecordingFile logs reads and seeks, so tests can also check when the file is touched.
 * Opening and closing tags must pair up, because the stream keeps a stack of open tags whose ends
 * decide where closing lands.
 */
#include "fx/load/Stream.h"

#include "fx/load/States.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/kernel/RecordingFile.h"

#include <gtest/gtest.h>

using namespace Lodestone;
using namespace Lodestone::Fx;
using LsTest::RecordingFile;
using LsTest::SwfWriter;

namespace
{

class StreamTest : public LsTest::KernelFixture
{
protected:
    // A file stream over bytes; the file is released with the stream.
    struct FileStream
    {
        // Declared before S, so it is destroyed after it: the stream goes away while this
        // reference still holds the file.
        Ptr<RecordingFile> File;
        std::unique_ptr<Stream> S;
    };
    FileStream Over(const std::vector<uint8_t>& bytes, Log* log = nullptr)
    {
        FileStream fs;
        fs.File.Adopt(new RecordingFile(bytes, false));
        fs.S = std::make_unique<Stream>(fs.File.GetPtr(), nullptr, log, nullptr);
        return fs;
    }
};

// A header is a little-endian 16-bit word with the code in the upper ten bits and the length in
// the lower six. 0x45 0x02 gives 0x0245 = 581, so code 581 >> 6 = 9 and length 581 & 63 = 5. A
// length field of 63 means that a 32-bit length follows, which moves the data start from 2 to 6.
TEST_F(StreamTest, TagHeadersShortAndLong)
{
    struct Case
    {
        std::vector<uint8_t> Bytes;
        uint32_t Code;
        int32_t Length;
        // In the wrapping case the length is cut to 0x7FFFFFFF - 6 = 0x7FFFFFF9, so that the tag's
        // end still fits a signed 32-bit position.
        int32_t DataStart;
    };
    const Case cases[] = {
        {{0x40, 0x00}, 1, 0, 2},                                  // ShowFrame
        {{0x3F, 0x03, 0x10, 0, 0, 0}, 12, 16, 6},                 // long form, 6-byte header
        {{0x45, 0x02, 1, 2, 3, 4, 5}, 9, 5, 2},                   // short form
        {{0x7F, 0x02, 0x3E, 0, 0, 0}, 9, 62, 6},                  // long form may state short lengths
        {{0xFF, 0x0F, 0x00, 0x00, 0x00, 0x00}, 63, 0, 6},         // long form, zero length
        {{0x3F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0x7FFFFFF9, 6}, // wrapping length ends at the end
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.Bytes));
        std::vector<uint8_t> bytes = c.Bytes;
        // Zero padding gives the streams something behind the header, but not always a whole tag:
        // the 62-byte tag ends at 68 while only 38 bytes exist. Its length is still expected as
        // stated, so reading a header does not cut it to the data at hand.
        bytes.resize(bytes.size() + 32);
        for (bool fromFile : {false, true})
        {
            FileStream fs = Over(bytes);
            Stream mem(bytes.data(), uint32_t(bytes.size()), nullptr, nullptr, nullptr);
            Stream& s = fromFile ? *fs.S : mem;
            TagInfo info;
            EXPECT_EQ(s.ReadTagHeader(&info), c.Code);
            EXPECT_EQ(info.TagType, c.Code);
            EXPECT_EQ(info.TagStart, 0);
            EXPECT_EQ(info.TagLength, c.Length);
            EXPECT_EQ(info.DataStart, c.DataStart);
            EXPECT_EQ(s.GetTagEndPosition(), c.DataStart + c.Length);
        }
    }
}

// The first tag takes 2 header bytes and 4 data bytes, so it ends at 6, where the second one
// begins. Closing has to land there both from before the end and from beyond it.
TEST_F(StreamTest, CloseTagLandsOnTheTagEnd)
{
    SwfWriter w;
    w.Tag(9, {1, 2, 3, 4}).Tag(1, {});
    for (bool fromFile : {false, true})
    {
        FileStream fs = Over(w.Data);
        Stream mem(w.Data.data(), uint32_t(w.Size()), nullptr, nullptr, nullptr);
        Stream& s = fromFile ? *fs.S : mem;
        EXPECT_EQ(s.GetTagEndPosition(), 0); // nothing open
        s.OpenTag();
        s.ReadU8();
        s.CloseTag(); // read less than the tag
        EXPECT_EQ(s.Tell(), 6);
        s.SetPosition(0);
        s.OpenTag();
        // These two reads take six bytes from position 2 and stop at 8, two past the tag's end.
        // The bytes left are then 0, not -2, and closing moves back to 6.
        s.ReadU32();
        s.ReadU16(); // past the end, into the next tag
        EXPECT_EQ(s.GetTagBytesLeft(), 0);
        s.CloseTag();
        EXPECT_EQ(s.Tell(), 6);
        EXPECT_EQ(s.OpenTag(), 1u);
        EXPECT_EQ(s.GetTagDepth(), 1u);
        s.CloseTag();
        EXPECT_EQ(s.GetTagDepth(), 0u);
    }
}

TEST_F(StreamTest, ShortDataReadsAsZerosAndIsRemembered)
{
    FileStream fs = Over({0x34, 0x12});
    EXPECT_FALSE(fs.S->FillBuffer(4));
    // The two bytes present form the low half and the missing ones read as zero, giving
    // 0x00001234. A file stream keeps the part that arrived.
    EXPECT_EQ(fs.S->ReadU32(), 0x1234u);
    EXPECT_EQ(fs.S->Tell(), 4); // the position keeps advancing
    EXPECT_EQ(fs.S->GetDataEnd(), 2);
    EXPECT_TRUE(fs.S->IsAtDataEnd());
    EXPECT_EQ(fs.S->ReadU8(), 0);

    const uint8_t one[] = {0x7F, 0x55};
    Stream mem(one, 2, nullptr, nullptr, nullptr);
    mem.ReadU8();
    // Unlike the file stream above, the memory stream drops the 0x55 that is left. The data end
    // becomes 1, where the failing read began, and the position goes to 4 rather than 1 + 2 = 3.
    EXPECT_EQ(mem.ReadU16(), 0); // one byte left: all zeros
    EXPECT_EQ(mem.GetDataEnd(), 1);
    EXPECT_EQ(mem.Tell(), 4);
    mem.SetPosition(0); // a memory stream never leaves its block: no move once it has
    EXPECT_EQ(mem.Tell(), 4);
}

TEST_F(StreamTest, EndsOfDataAndBlocks)
{
    // A tag ending exactly where a memory block ends: closing it lands on the block's end.
    SwfWriter w;
    w.Tag(9, {1, 2, 3});
    Stream mem(w.Data.data(), uint32_t(w.Size()), nullptr, nullptr, nullptr);
    mem.OpenTag();
    mem.ReadU8();
    mem.CloseTag();
    EXPECT_EQ(mem.Tell(), int32_t(w.Size()));
    // Standing on the block's last position is not yet the data end. Only the next read, which
    // finds nothing, records it.
    EXPECT_FALSE(mem.IsAtDataEnd());
    EXPECT_EQ(mem.ReadU8(), 0);
    EXPECT_EQ(mem.GetDataEnd(), int32_t(w.Size()));

    // Past the end of a file's data, reads are answered with zeros without asking the file again;
    // a move back before the end reads the file again.
    FileStream fs = Over({0x34, 0x12, 0x56});
    EXPECT_EQ(fs.S->ReadU32(), 0x561234u);
    // Taken after the first short read, so the file's end is already known and the count must stay
    // the same through the loop and the block copy.
    const size_t reads = fs.File->Reads.size();
    for (int i = 0; i < 2000; ++i)
        EXPECT_EQ(fs.S->ReadU16(), 0);
    uint8_t copy[600];
    EXPECT_EQ(fs.S->ReadToBuffer(copy, sizeof copy), 0u);
    EXPECT_EQ(fs.File->Reads.size(), reads);
    fs.S->SetPosition(1);
    // Position 1 lies before the data end at 3, so the bytes 0x12 and 0x56 come back as real data.
    EXPECT_EQ(fs.S->ReadU16(), 0x5612);
    EXPECT_GT(fs.File->Reads.size(), reads);
}

// The same bit fields through the stream and through the bit reader.
TEST_F(StreamTest, BitFields)
{
    // Bits are taken from the top of each byte down, across byte borders. 0xB5 0x80 is 10110101
    // 10000000: three bits give 101 = 5, and the next seven give 1010110 = 0x56.
    struct Case
    {
        std::vector<uint8_t> Bytes;
        std::vector<int> Widths; // negative: signed read of that width
        // 64 bits wide, so that one list can hold both -1 from a signed read and 0xFFFFFFFF from
        // an unsigned one.
        std::vector<int64_t> Expected;
    };
    const Case cases[] = {
        {{0xB5, 0x80}, {3, 7}, {5, 0x56}},
        {{0xF8}, {-5}, {-1}},
        {{0x78}, {-5}, {15}},
        {{0x12, 0x34, 0x56, 0x78, 0x9A}, {40}, {0x3456789A}}, // low 32 bits kept
        {{0xFF, 0xFF, 0xFF, 0xFF}, {32}, {0xFFFFFFFF}},
        {{0xAB}, {0, 8}, {0, 0xAB}},
        {{0x80, 0x01}, {1, 15}, {1, 1}},
        {{0xFF}, {4, 8}, {15, 0xF0}}, // past the block: zero bits
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.Bytes));
        Stream s(c.Bytes.data(), uint32_t(c.Bytes.size()), nullptr, nullptr, nullptr);
        BitReader br(c.Bytes.data(), c.Bytes.size());
        for (size_t i = 0; i < c.Widths.size(); ++i)
        {
            const int w = c.Widths[i];
            // A width of zero takes the unsigned branch, where it yields 0 and uses no bits: the
            // 8-bit read after it still gets the whole 0xAB.
            if (w < 0)
            {
                EXPECT_EQ(s.ReadSInt(-w), c.Expected[i]);
                EXPECT_EQ(br.ReadSInt(uint32_t(-w)), c.Expected[i]);
            }
            else
            {
                EXPECT_EQ(s.ReadUInt(w), uint32_t(c.Expected[i]));
                EXPECT_EQ(br.ReadUInt(uint32_t(w)), uint32_t(c.Expected[i]));
            }
        }
    }

    const uint8_t bytes[] = {0xA0, 0x42, 0x43};
    Stream s(bytes, 3, nullptr, nullptr, nullptr);
    EXPECT_TRUE(s.ReadFlag());
    EXPECT_FALSE(s.ReadFlag());
    EXPECT_EQ(s.ReadU8(), 0x42); // a byte read starts at the next whole byte
    BitReader br(bytes, 3);
    // Nine bits are one whole byte and one bit, so the reader stands at byte 1, bit 1. Seven more
    // make sixteen, and the bit index returns to 0 at byte 2.
    br.ReadUInt(9);
    EXPECT_EQ(br.GetByteIndex(), 1u);
    EXPECT_EQ(br.GetBitIndex(), 1u);
    br.ReadUInt(7);
    EXPECT_EQ(br.GetByteIndex(), 2u);
    EXPECT_EQ(br.GetBitIndex(), 0u);
}

// The records carry no marks between them, so the reads must follow the writes in exactly the same
// order; a record read one byte too long or short would spoil those after it.
TEST_F(StreamTest, RecordsRoundTrip)
{
    SwfWriter w;
    w.Rect(-20, 11000, 5, 8000);
    LsTest::MatrixLayout m;
    // Scale and rotation are 16.16 fixed point: 2 * 65536 reads as 2.0, -32768 as -0.5. The
    // translation is passed on as whole units, so -100 stays -100.0.
    m.HasScale = true, m.ScaleX = 2 * 65536, m.ScaleY = -32768;
    m.HasRotate = true, m.Rotate0 = 65536, m.Rotate1 = -65536;
    m.TranslateX = -100, m.TranslateY = 300;
    w.Matrix(m);
    w.Matrix({}).U8(0x77); // identity in one byte
    LsTest::CxformLayout multOnly;
    // The neutral factor 1.0 is stored as 256. Nine signed bits end at 255, so ten are needed.
    multOnly.HasMult = true, multOnly.Bits = 10;
    w.Cxform(multOnly);
    LsTest::CxformLayout both;
    both.HasMult = true, both.HasAdd = true, both.Bits = 9;
    // -256 is the lowest value nine signed bits hold. Factors are divided by 256 and added terms
    // by 255, so these read as -1.0, 1.0 and -1.0.
    both.Mult[0] = -256, both.Add[1] = 255, both.Add[3] = -255;
    w.Cxform(both);
    w.Rgb(1, 2, 3).Rgba(4, 5, 6, 7).Float(1.5f).String("name").LengthString("abc").LengthString("");
    w.LengthString("xy").LengthString("").Raw(
        {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0x8F, 0x05});

    Stream s(w.Data.data(), uint32_t(w.Size()), nullptr, nullptr, nullptr);
    SwfRect r;
    s.ReadRect(&r);
    EXPECT_EQ(r.Left, -20);
    EXPECT_EQ(r.Right, 11000);
    EXPECT_EQ(r.Top, 5);
    EXPECT_EQ(r.Bottom, 8000);
    SwfMatrix mx;
    s.ReadMatrix(&mx);
    EXPECT_EQ(mx.M[0][0], 2.0f);
    EXPECT_EQ(mx.M[1][1], -0.5f);
    EXPECT_EQ(mx.M[1][0], 1.0f);
    EXPECT_EQ(mx.M[0][1], -1.0f);
    EXPECT_EQ(mx.M[0][3], -100.0f);
    EXPECT_EQ(mx.M[1][3], 300.0f);
    const int32_t before = s.Tell();
    // mx still holds the scaled matrix from above, so an identity result shows that the reader
    // resets the fields a short record leaves out.
    s.ReadMatrix(&mx);
    EXPECT_TRUE(mx.IsIdentity());
    EXPECT_EQ(s.Tell(), before + 1);
    EXPECT_EQ(s.ReadU8(), 0x77);
    SwfCxform cx;
    s.ReadCxformRgba(&cx);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(cx.Mult[i], 1.0f);
        EXPECT_EQ(cx.Add[i], 0.0f);
    }
    s.ReadCxformRgba(&cx);
    EXPECT_EQ(cx.Mult[0], -1.0f);
    EXPECT_EQ(cx.Add[1], 1.0f);
    EXPECT_EQ(cx.Add[3], -1.0f);
    Render::Color c;
    s.ReadRgb(&c);
    EXPECT_EQ(c.ToColor32(), 0xFF010203u);
    s.ReadRgba(&c);
    EXPECT_EQ(c.ToColor32(), 0x07040506u);
    EXPECT_EQ(s.ReadFloat(), 1.5f);
    String text;
    EXPECT_TRUE(s.ReadString(&text));
    EXPECT_STREQ(text.ToCStr(), "name");
    // This overload returns memory that the caller must free. For an empty text it returns null
    // instead, so the second call leaves nothing to free.
    char* heapText = s.ReadLengthString(Memory::GetGlobalHeap());
    EXPECT_STREQ(heapText, "abc");
    Memory::Free(heapText);
    EXPECT_EQ(s.ReadLengthString(Memory::GetGlobalHeap()), nullptr);
    EXPECT_TRUE(s.ReadLengthString(&text));
    EXPECT_STREQ(text.ToCStr(), "xy");
    // text still holds "xy" here; an empty record has to clear it as well as return false.
    EXPECT_FALSE(s.ReadLengthString(&text));
    EXPECT_EQ(text.GetSize(), 0u);
    int32_t at = s.Tell();
    // Each byte carries seven bits, lowest group first, and its top bit says whether another
    // follows. Four bytes give 28 bits and the fifth supplies the last four, so five bytes are the
    // limit.
    EXPECT_EQ(s.ReadEncodedU32(), 0xFFFFFFFFu);
    EXPECT_EQ(s.Tell(), at + 5);
    EXPECT_EQ(s.ReadEncodedU32(), 0xFFFFFFFFu); // the top bit of the fifth byte does not go on
    EXPECT_EQ(s.Tell(), at + 10);
    EXPECT_EQ(s.ReadEncodedU32(), 5u);
    EXPECT_EQ(s.Tell(), at + 11);

    // The bit reader decodes the same records from a copied block.
    SwfWriter b;
    // The leading byte supplies a single flag bit. The reader is then inside byte 0, and the
    // matrix must start at byte 1.
    b.U8(0x80).Matrix(m);
    LsTest::CxformLayout rgb = both;
    rgb.Alpha = false;
    b.Cxform(both).Cxform(rgb);
    BitReader br(b.Data.data(), b.Size());
    br.ReadFlag();
    br.ReadMatrix(&mx); // aligns first
    EXPECT_EQ(mx.M[0][0], 2.0f);
    EXPECT_EQ(mx.M[1][3], 300.0f);
    br.ReadCxformRgba(&cx);
    EXPECT_EQ(cx.Mult[0], -1.0f);
    EXPECT_EQ(cx.Add[3], -1.0f);
    br.ReadCxformRgb(&cx);
    EXPECT_EQ(cx.Mult[0], -1.0f);
    EXPECT_EQ(cx.Add[1], 1.0f);
    EXPECT_EQ(cx.Mult[3], 1.0f); // alpha terms stay neutral
    // cx held -1.0 here from the previous read, so the zero must have been written by the RGB
    // reader itself.
    EXPECT_EQ(cx.Add[3], 0.0f);
}

TEST_F(StreamTest, SetPositionSeeksOnlyWhenNeeded)
{
    std::vector<uint8_t> bytes = LsTest::CountingBytes(2000);
    FileStream fs = Over(bytes);
    Stream& s = *fs.S;
    s.ReadU8();
    // Drops the seeks made so far, so that the checks below count only those caused by
    // SetPosition.
    fs.File->Seeks.clear();
    s.SetPosition(300); // inside the buffer
    EXPECT_EQ(s.ReadU8(), 300 % 256);
    EXPECT_TRUE(fs.File->Seeks.empty());
    s.SetPosition(1500);
    EXPECT_EQ(fs.File->Seeks.size(), 1u);
    s.SetPosition(1500); // the current position, nothing buffered: no seek
    EXPECT_EQ(fs.File->Seeks.size(), 1u);
    // Marks the file's own position as unknown: the next SetPosition has to seek even though the
    // stream already stands at 1500.
    s.SetResyncFile();
    s.SetPosition(1500);
    EXPECT_EQ(fs.File->Seeks.size(), 2u);
    EXPECT_EQ(s.ReadU8(), 1500 % 256);
    // Byte 1501 is 1501 % 256 = 221, which is at least 0x80, so the peek is expected to be true.
    // It must not move the stream, as the next check shows.
    EXPECT_TRUE(s.PeekPlaceFlags() == ((1501 % 256) >= 0x80));
    EXPECT_EQ(s.Tell(), 1501);

    // A loader that hands the file to someone else syncs it first.
    EXPECT_EQ(s.SyncFileToPosition(), 1501);
    // Stands in for the other user of the file, who leaves it at 10. After the resync the stream
    // must deliver 221, the byte at 1501, and not 10.
    fs.File->Seek64(10, File::SeekSet);
    s.SetResyncFile();
    s.SetPosition(1501);
    EXPECT_EQ(s.ReadU8(), 1501 % 256);
}

TEST_F(StreamTest, HostileLengthsEndInBoundedTime)
{
    Ptr<LsTest::RecordingLog> log;
    log.Adopt(new LsTest::RecordingLog());

    // A tag claiming 0xFFFFFFFF bytes ends at the file's end.
    SwfWriter w;
    w.TagHeader(2, 0xFFFFFFFF).Raw({1, 2, 3});
    FileStream fs = Over(w.Data);
    // The end position is what bounds the tag: 9 bytes less the 6-byte header leave 3. Without it,
    // the same stated length would run up to 0x7FFFFFFF.
    fs.S->SetEndPosition(int32_t(w.Size()));
    TagInfo info;
    fs.S->ReadTagHeader(&info);
    EXPECT_EQ(info.TagLength, 3);
    fs.S->CloseTag();
    EXPECT_EQ(fs.S->Tell(), int32_t(w.Size()));

    // An inner tag running past its sprite ends with the sprite.
    SwfWriter sprite;
    const size_t mark = sprite.BeginSprite(1, 1);
    sprite.TagHeader(26, 1000).Raw({1, 2, 3, 4});
    sprite.EndSprite(mark);
    sprite.ShowFrame();
    FileStream sp = Over(sprite.Data);
    sp.S->OpenTag();
    // Steps over the sprite's id and frame count, two bytes each, to reach its first inner tag.
    sp.S->ReadU32();
    sp.S->ReadTagHeader(&info);
    EXPECT_EQ(info.TagLength, 4);
    // The sprite's body starts at mark: 4 bytes of id and frame count, the 6-byte long header,
    // then the 4 bytes that are left of the claimed 1000.
    EXPECT_EQ(sp.S->GetTagEndPosition(), int32_t(mark + 4 + 6 + 4));
    sp.S->CloseTag();
    sp.S->CloseTag();
    EXPECT_EQ(sp.S->OpenTag(), 1u);

    // 17 nested sprites: the 17th level is skipped as an End tag, with a warning.
    SwfWriter nest;
    std::vector<size_t> marks;
    for (int i = 0; i < 17; ++i)
        marks.push_back(nest.BeginSprite(uint16_t(i + 1), 1));
    nest.ShowFrame();
    for (size_t i = marks.size(); i-- > 0;)
        nest.EndSprite(marks[i]);
    nest.ShowFrame();
    FileStream ns = Over(nest.Data, log.GetPtr());
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(ns.S->OpenTag(), 39u);
        ns.S->ReadU32();
    }
    EXPECT_EQ(ns.S->ReadTagHeader(&info), 0u);
    // The skipped level still counts as open, so the caller closes it like any other tag. 17
    // closes then bring the depth back to 0, and the outermost ShowFrame is next.
    EXPECT_EQ(ns.S->GetTagDepth(), 17u);
    EXPECT_EQ(info.TagLength, 0);
    EXPECT_TRUE(log->Has(0x21000, "Loader - tag nested deeper than 16 levels skipped"));
    for (int i = 0; i < 17; ++i)
        ns.S->CloseTag();
    EXPECT_EQ(ns.S->GetTagDepth(), 0u);
    EXPECT_EQ(ns.S->OpenTag(), 1u);
}

TEST_F(StreamTest, TagCopiesGrowOnlyByWhatArrives)
{
    SwfWriter w;
    w.TagHeader(2, 0x7FFFFFF0).Raw(LsTest::CountingBytes(700));
    FileStream fs = Over(w.Data);
    fs.S->OpenTag();
    // 6 + 0x7FFFFFF0 is 0x7FFFFFF6, which still fits a signed position, and no end position is
    // set, so the length stays as claimed.
    EXPECT_EQ(fs.S->GetTagBytesLeft(), 0x7FFFFFF0 - 6 + 6);
    fs.S->ReadU8();
    ArrayPOD<uint8_t> copy;
    EXPECT_EQ(fs.S->ReadTagRest(&copy), 699u);
    EXPECT_EQ(copy.GetSize(), 699u);
    // The tag claims about 2 GB but only 699 bytes are left to read. The low capacity shows that
    // the claim was not used as the size to allocate.
    EXPECT_LT(copy.GetCapacity(), 200000u);
    EXPECT_EQ(copy[0], 1);
    EXPECT_EQ(copy[698], 699 % 256);
    EXPECT_TRUE(fs.S->IsAtDataEnd());
    EXPECT_FALSE(fs.S->HasDataBefore(fs.S->GetTagEndPosition()));
    fs.S->CloseTag();

    uint8_t dest[8];
    const uint8_t block[] = {1, 2, 3};
    Stream mem(block, 3, nullptr, nullptr, nullptr);
    EXPECT_EQ(mem.ReadToBuffer(dest, 8), 3u); // within its block only; the rest is zeros
    EXPECT_EQ(dest[2], 3);
    // dest starts uninitialised, so this zero must have been written by the stream.
    EXPECT_EQ(dest[7], 0);
}

} // namespace
