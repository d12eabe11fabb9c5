/*
 * Checks reading zlib data through a file object that inflates as it goes, and inflating into
 * memory buffers, directly or out of a tag. Make builds a recording source and puts the inflating
 * file on top; tests compare what comes out with the plain bytes, while the source's recorded
 * reads, seeks and position show what happened underneath. The source must stand at the first
 * compressed byte before the inflating file is constructed, because a restart returns there. The
 * last two tests work on tag streams instead: one compares a compressed movie with its plain twin,
 * the other runs a table of sound and damaged tags.
 */
#include "fx/load/ZlibSupport.h"

#include "fx/load/Loader.h"
#include "fx/load/Stream.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/kernel/RecordingFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

using namespace Lodestone;
using namespace Lodestone::Fx;
using LsTest::RecordingFile;

namespace
{

// Mixes the index's second byte into the value so that neighbouring 256-byte blocks differ: index
// 0 gives 0, index 256 gives 1. Data taken from the wrong offset therefore shows up in a
// comparison. The sequence repeats after 65536 bytes, more than any test here asks for.
std::vector<uint8_t> Pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t((i * 131) ^ (i >> 8));
    return v;
}

class ZlibInflateFileTest : public LsTest::KernelFixture
{
protected:
    void TearDown() override
    {
        // The inflating file goes first because its destructor still moves the source's position;
        // both go before the base fixture is torn down.
        Inflating.Clear();
        Source.Clear();
        KernelFixture::TearDown();
    }
    // prefix bytes, the compressed plain bytes, then trailer bytes; the source stands after the prefix.
    void Make(const std::vector<uint8_t>& plain, size_t prefix = 8, size_t trailer = 0)
    {
        Plain = plain;
        Packed = LsTest::Compress(plain);
        std::vector<uint8_t> bytes(prefix, 0xEE);
        bytes.insert(bytes.end(), Packed.begin(), Packed.end());
        bytes.insert(bytes.end(), trailer, 0xDD);
        Source.Adopt(new RecordingFile(bytes, false));
        Source->Seek64(int64_t(prefix), File::SeekSet);
        Inflating.Adopt(new ZlibInflateFile(Source.GetPtr()));
        // Drops the seek made just above, so that Seeks holds only what the inflating file does
        // itself.
        Source->Seeks.clear();
    }
    std::vector<uint8_t> ReadAt(int position, int n)
    {
        EXPECT_EQ(Inflating->Seek(position, File::SeekSet), position);
        std::vector<uint8_t> out(static_cast<size_t>(n));
        // Shrinks to the count really read, so a short read fails the comparison by size. A result
        // of -1 is raised to 0 first, since as size_t it would ask for a huge vector.
        out.resize(size_t(std::max(Inflating->Read(out.data(), n), 0)));
        return out;
    }
    // position + n must stay within Plain; nothing here checks it.
    std::vector<uint8_t> Expected(size_t position, size_t n)
    {
        return std::vector<uint8_t>(Plain.begin() + long(position), Plain.begin() + long(position + n));
    }

    std::vector<uint8_t> Plain, Packed;
    Ptr<RecordingFile> Source;
    Ptr<ZlibInflateFile> Inflating;
};

TEST_F(ZlibInflateFileTest, BackwardSeeksUseTheHistoryOrRestart)
{
    Make(Pattern(30000));
    std::vector<uint8_t> first(10);
    EXPECT_EQ(Inflating->Read(first.data(), 10), 10);
    EXPECT_EQ(first, Expected(0, 10));
    const size_t readsBefore = Source->Reads.size();
    // From position 10 back to 5: those bytes have already been inflated, so the source need not
    // be touched.
    EXPECT_EQ(Inflating->Seek(-5, File::SeekCur), 5);
    std::vector<uint8_t> again(5);
    EXPECT_EQ(Inflating->Read(again.data(), 5), 5);
    EXPECT_EQ(again, Expected(5, 5));
    EXPECT_EQ(Source->Reads.size(), readsBefore); // served from the history
    EXPECT_TRUE(Source->Seeks.empty());

    // After 10000 bytes the history covers 5904-9999: 6000 is served, 5000 restarts.
    EXPECT_EQ(ReadAt(10, 9990), Expected(10, 9990));
    // The history is 4096 bytes long: 10000 - 4096 = 5904, and 6000 lies after that.
    EXPECT_EQ(ReadAt(6000, 100), Expected(6000, 100));
    EXPECT_TRUE(Source->Seeks.empty());
    EXPECT_EQ(ReadAt(5000, 6000), Expected(5000, 6000)); // across the history's end into fresh inflation
    // One seek in total: reading forward and stepping back within the history add none. The
    // restart goes to 8, the prefix length, and not to the start of the source.
    ASSERT_EQ(Source->Seeks.size(), 1u);
    EXPECT_EQ(Source->Seeks[0], (RecordingFile::SeekCall{8, File::SeekSet}));

    // A read straddling the ring's wrap point comes out in order.
    EXPECT_EQ(ReadAt(20000, 3000), Expected(20000, 3000));
    // The read before ended at 23000, so the history begins at 18904 and still holds 19500.
    EXPECT_EQ(ReadAt(19500, 3500), Expected(19500, 3500));
}

TEST_F(ZlibInflateFileTest, LengthAndSeeksPastTheEnd)
{
    Make(Pattern(12345));
    std::vector<uint8_t> some(100);
    Inflating->Read(some.data(), 100);
    // A zlib stream does not store its plain length, so it has to be found by inflating to the
    // end; the position of 100 must survive that, which Tell checks next.
    EXPECT_EQ(Inflating->GetLength(), 12345);
    EXPECT_EQ(Inflating->Tell(), 100);
    EXPECT_EQ(Inflating->BytesAvailable(), 12245);
    // Targets past the end stop at the end and return it. From there -45 gives 12300, and skipping
    // 1000 more stops at 12345 again.
    EXPECT_EQ(Inflating->Seek(50000, File::SeekSet), 12345);
    EXPECT_EQ(Inflating->Seek(-45, File::SeekEnd), 12300);
    EXPECT_EQ(Inflating->SkipBytes(1000), 12345);
    EXPECT_EQ(Inflating->Read(some.data(), 100), 0);
    // A target before the start is refused with -1, yet it does not count as a stream error.
    EXPECT_EQ(Inflating->Seek(-1, File::SeekSet), -1);
    EXPECT_EQ(Inflating->GetErrorCode(), 0);
    EXPECT_STREQ(Inflating->GetFilePath(), "recording");
    EXPECT_FALSE(Inflating->IsWritable());
    EXPECT_EQ(Inflating->Write(some.data(), 1), 0);
}

TEST_F(ZlibInflateFileTest, UnconsumedInputGoesBackToTheSource)
{
    for (bool close : {true, false})
    {
        SCOPED_TRACE(close ? "Close" : "destructor");
        // The 3000 trailer bytes give the inflating file something to read too far into; without
        // them the source would end with the compressed data and there would be nothing to give
        // back.
        Make(Pattern(5000), 8, 3000);
        std::vector<uint8_t> all(6000);
        EXPECT_EQ(Inflating->Read(all.data(), 6000), 5000);
        EXPECT_GT(Source->Pos, int64_t(8 + Packed.size())); // read ahead into the trailer
        if (close)
        {
            // Close also closes the source, whereas the destructor path is checked for the
            // position alone. Both must leave the source just after the compressed bytes.
            EXPECT_TRUE(Inflating->Close());
            EXPECT_FALSE(Inflating->IsValid());
            EXPECT_FALSE(Source->Open);
        }
        else
            Inflating.Clear();
        EXPECT_EQ(Source->Pos, int64_t(8 + Packed.size()));
    }
}

TEST_F(ZlibInflateFileTest, CorruptAndTruncatedBodies)
{
    Make(Pattern(40000));
    std::vector<uint8_t> bytes(8);
    bytes.insert(bytes.end(), Packed.begin(), Packed.end());
    // Damages two bytes in the middle, so the zlib header and the first half stay intact and the
    // failure comes during the body.
    bytes[8 + Packed.size() / 2] ^= 0xFF;
    bytes[8 + Packed.size() / 2 + 1] ^= 0x55;
    Source.Adopt(new RecordingFile(bytes, false));
    Source->Seek64(8, File::SeekSet);
    Inflating.Adopt(new ZlibInflateFile(Source.GetPtr()));
    std::vector<uint8_t> out(40000);
    int total = 0;
    for (int got; (got = Inflating->Read(out.data(), 4096)) > 0;)
        total += got;
    EXPECT_LT(total, 40000);
    EXPECT_EQ(Inflating->GetErrorCode(), 1);
    EXPECT_EQ(Inflating->Read(out.data(), 10), 0);
    // After an error the length and the available bytes read as 0, and a seek forward stays where
    // the position already is.
    EXPECT_EQ(Inflating->GetLength(), 0);
    EXPECT_EQ(Inflating->BytesAvailable(), 0);
    EXPECT_EQ(Inflating->Seek(100000, File::SeekSet), Inflating->Tell());

    // Cut in the middle: reads end early, without an error.
    bytes.resize(8 + Packed.size() / 2);
    // The cut falls exactly before the two damaged bytes, so what remains is sound data that
    // merely stops.
    Source.Adopt(new RecordingFile(bytes, false));
    Source->Seek64(8, File::SeekSet);
    Inflating.Adopt(new ZlibInflateFile(Source.GetPtr()));
    total = 0;
    for (int got; (got = Inflating->Read(out.data(), 4096)) > 0;)
        total += got;
    EXPECT_GT(total, 0);
    EXPECT_LT(total, 40000);
    EXPECT_EQ(Inflating->GetErrorCode(), 0);
    // Every byte zlib can give for a cut stream arrives, also what it still held when the input ran out
    // (long matches cut by the caller's buffer), wherever the cut falls.
    std::vector<uint8_t> text;
    for (int i = 0; text.size() < 60000; ++i)
        for (char c : "the quick brown fox " + std::to_string(i % 97) + " jumps; ")
            text.push_back(uint8_t(c));
    const std::vector<uint8_t> packed = LsTest::Compress(text, 9);
    // Starts after the two-byte zlib header and stays below the full size, so each stream is
    // incomplete; the step of 7 moves the cut through different places in the data.
    for (size_t cut = 2; cut < packed.size(); cut += 7)
    {
        Source.Adopt(
            new RecordingFile(std::vector<uint8_t>(packed.begin(), packed.begin() + long(cut)), false));
        Inflating.Adopt(new ZlibInflateFile(Source.GetPtr()));
        int got = 0;
        for (int n; (n = Inflating->Read(out.data(), 4096)) > 0;)
            got += n;
        // The reference inflates the same cut input in one call with room for the whole text, so
        // no output is held back for lack of space. Reading in pieces of 4096 must add up to the
        // same count.
        z_stream zs = {};
        inflateInit(&zs);
        zs.next_in = const_cast<uint8_t*>(packed.data());
        zs.avail_in = uInt(cut);
        std::vector<uint8_t> reference(text.size());
        zs.next_out = reference.data();
        zs.avail_out = uInt(reference.size());
        inflate(&zs, Z_SYNC_FLUSH);
        ASSERT_EQ(got, int(text.size() - zs.avail_out)) << "cut at " << cut;
        inflateEnd(&zs);
    }

    // Without a valid source there is nothing to read.
    Ptr<ZlibInflateFile> none;
    none.Adopt(new ZlibInflateFile(nullptr));
    EXPECT_FALSE(none->IsValid());
    // An invalid file answers -1, unlike a valid one at its end, which returns 0.
    EXPECT_EQ(none->Read(out.data(), 1), -1);
    EXPECT_EQ(none->Tell(), -1);
    EXPECT_EQ(none->Seek(0, File::SeekSet), -1);
    EXPECT_FALSE(none->Close());
    // A source that exists but is closed makes the inflating file just as invalid as a null one.
    Source->Open = false;
    none.Adopt(new ZlibInflateFile(Source.GetPtr()));
    EXPECT_FALSE(none->IsValid());
}

TEST_F(ZlibInflateFileTest, MemoryBufferInflation)
{
    const std::vector<uint8_t> plain = Pattern(3000);
    const std::vector<uint8_t> packed = LsTest::Compress(plain);
    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    std::vector<uint8_t> out(3000);
    z_stream zs;
    // The z_stream is passed in uninitialised; this call prepares it and points its output at the
    // buffer. The caller then supplies the input and ends the stream with inflateEnd.
    ASSERT_EQ(ZlibInitInflateToBuffer(&zs, zlib.GetPtr(), out.data(), 3000), Z_OK);
    zs.next_in = const_cast<uint8_t*>(packed.data());
    zs.avail_in = uInt(packed.size());
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
    inflateEnd(&zs);
    EXPECT_EQ(out, plain);
}

// The tags of a file, sprite bodies included, as (code, length, data start) rows.
std::vector<std::tuple<uint32_t, int32_t, int32_t>> ListTags(const std::vector<uint8_t>& file,
                                                             ZlibSupport* zlib)
{
    Ptr<RecordingFile> source;
    source.Adopt(new RecordingFile(file, false));
    SWFHeaderRecord header;
    Stream stream(nullptr, nullptr, nullptr, nullptr);
    std::vector<std::tuple<uint32_t, int32_t, int32_t>> rows;
    // A header that cannot be read gives an empty list, which the caller's row count would catch.
    if (!ReadSWFHeader(&header, &stream, source.GetPtr(), nullptr, zlib, nullptr, false)) return rows;
    std::function<void(int32_t)> walk = [&](int32_t end)
    {
        TagInfo tag;
        while (stream.HasDataBefore(end))
        {
            const uint32_t code = stream.ReadTagHeader(&tag);
            rows.emplace_back(code, tag.TagLength, tag.DataStart);
            if (code == 39)
            {
                // Steps over the four bytes that precede the nested tags. The sprite is still the
                // open tag here, so its end bounds the inner walk, and it is closed only after its
                // children.
                stream.ReadU32();
                walk(stream.GetTagEndPosition());
            }
            stream.CloseTag();
        }
    };
    walk(header.FileEndPos);
    return rows;
}

TEST_F(ZlibInflateFileTest, CompressedFileGivesTheSameTagsAsItsPlainTwin)
{
    LsTest::SwfWriter w;
    w.FileAttributes(8);
    // The body sizes run from 0 to 69 and up to 899, so they fall on both sides of 63, the length
    // value that marks a long-form tag header.
    for (int i = 0; i < 300; ++i)
    {
        const size_t sprite = w.BeginSprite(uint16_t(i), 1);
        w.Tag(26, std::vector<uint8_t>(size_t(i % 70), uint8_t(i))).ShowFrame().End();
        w.EndSprite(sprite);
        w.Tag(2, Pattern(size_t(i * 37 % 900)));
    }
    w.End();
    LsTest::MovieLayout layout;
    const auto plain = LsTest::BuildMovie(layout, w.Data);
    layout.Signature = "CWS";
    const auto packed = LsTest::BuildMovie(layout, w.Data);
    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    const auto plainTags = ListTags(plain, zlib.GetPtr());
    // The file attributes, then five rows per round (sprite, tag 26, show frame, end, tag 2), then
    // the final end: 1502.
    EXPECT_EQ(plainTags.size(), 1 + 300 * 5 + 1u);
    // Inflated positions start after the 8-byte header.
    auto packedTags = ListTags(packed, zlib.GetPtr());
    for (auto& row : packedTags)
        std::get<2>(row) += 8;
    EXPECT_EQ(packedTags, plainTags);
}

// InflateWrapper inside a tag: what the buffer holds, where the stream stands afterwards and what is
// logged, for sound, short, corrupt and oversized data.
TEST_F(ZlibInflateFileTest, InflateWrapperFillsTheBufferAndGivesBackInput)
{
    const std::vector<uint8_t> plain = Pattern(700);
    const std::vector<uint8_t> packed = LsTest::Compress(plain);
    std::vector<uint8_t> corrupt = packed;
    corrupt[2] ^= 0xFF; // breaks the first block's header
    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Data; // the zlib bytes of the tag
        size_t Trailer;            // bytes after them in the tag
        int BufferSize;
        bool Ended;
        // A lower bound, because a failing inflate may deliver some bytes before it stops; 0
        // leaves the amount open.
        size_t Produced;   // bytes of plain at least expected at the start of the buffer
        const char* Error; // the one error logged, or null
        int32_t Rest;      // tag bytes left afterwards; -1: not checked
    };
    const std::vector<uint8_t> shortData(packed.begin(), packed.begin() + long(packed.size() / 2));
    // Error -5 is zlib's Z_BUF_ERROR and covers both input that runs out and a full buffer; -3 is
    // Z_DATA_ERROR. A larger buffer is no error, as the stream still reaches its end.
    const Case cases[] = {
        {"whole", packed, 5, 700, true, 700, nullptr, 5},
        {"buffer larger than the data", packed, 0, 900, true, 700, nullptr, 0},
        {"data cut short", shortData, 0, 700, false, 0, "Fx_InflateWrapper() Inflate() returned -5", 0},
        {"corrupt", corrupt, 3, 700, false, 0, "Fx_InflateWrapper() Inflate() returned -3", -1},
        {"buffer too small", packed, 0, 300, false, 300, "Fx_InflateWrapper() Inflate() returned -5", -1},
        {"empty tag", {}, 0, 64, false, 0, "Fx_InflateWrapper() Inflate() returned -5", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // A long-form tag header (code 90), the data, the trailer, then bytes of the next tag.
        std::vector<uint8_t> file = {uint8_t((90 << 6) | 63), uint8_t(90 >> 2)};
        // The two bytes above form 0x16BF, low byte first: code 90 shifted by 6, plus 63. With the
        // four length bytes the header takes 6 bytes, hence the 6 in the position checks below.
        const uint32_t length = uint32_t(c.Data.size() + c.Trailer);
        for (int i = 0; i < 4; ++i)
            file.push_back(uint8_t(length >> (8 * i)));
        file.insert(file.end(), c.Data.begin(), c.Data.end());
        file.insert(file.end(), c.Trailer, 0xAB);
        file.insert(file.end(), 16, 0x77);
        Ptr<LsTest::RecordingLog> log;
        log.Adopt(new LsTest::RecordingLog());
        Ptr<ZlibSupport> zlib;
        zlib.Adopt(new ZlibSupport());
        Stream stream(file.data(), uint32_t(file.size()), nullptr, log.GetPtr(), nullptr);
        ASSERT_EQ(stream.OpenTag(), 90u);
        // Filled with a value other than 0, so bytes the wrapper leaves untouched fail the zero
        // check.
        std::vector<uint8_t> out(size_t(c.BufferSize), 0xCC);
        EXPECT_EQ(zlib->InflateWrapper(&stream, out.data(), c.BufferSize), c.Ended);
        // The data's bytes up to some point, zeros after it: nothing is left as it was.
        size_t k = 0;
        // k may run a little past the real output where plain itself holds a 0; that does no harm,
        // as the rest must be 0 anyway.
        while (k < out.size() && k < plain.size() && out[k] == plain[k])
            ++k;
        EXPECT_GE(k, c.Produced);
        for (size_t i = k; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0) << i;
        if (c.Ended)
        {
            EXPECT_EQ(stream.Tell(), int32_t(6 + c.Data.size())); // just past the data
        }
        if (c.Rest >= 0)
        {
            EXPECT_EQ(stream.GetTagBytesLeft(), c.Rest);
        }
        // Holds for the failing cases too, including those whose Rest is not checked.
        EXPECT_LE(stream.Tell(), int32_t(6 + length)); // never past the tag
        const auto messages = log->Take();
        if (c.Error)
        {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].Id, 0x31000u);
            EXPECT_EQ(messages[0].Text, c.Error);
        }
        else
            EXPECT_TRUE(messages.empty());
    }
}

} // namespace
