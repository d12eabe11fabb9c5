// test-options: tsan
#include "fx/load/Loader.h"

#include "fx/load/ZlibSupport.h"
#include "kernel/MemoryFile.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/kernel/RecordingFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <stdlib.h>

namespace fs = std::filesystem;
using namespace Lodestone;
using namespace Lodestone::Fx;
using LsTest::BuildMovie;
using LsTest::MovieLayout;
using LsTest::RecordingFile;
using LsTest::RecordingLog;
using LsTest::SwfWriter;

namespace
{

// Gives each test a new temporary directory, an empty recording log and a zlib state, with helpers
// that write files and read headers from memory.
class LoaderTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, and
        // afterwards the same string holds the name of the new directory.
        std::string pattern = (fs::temp_directory_path() / "loader-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Dir = pattern;
        TheLog.Adopt(new RecordingLog());
        Zlib.Adopt(new ZlibSupport());
    }
    void TearDown() override
    {
        // The references go while the kernel fixture is still up, since its TearDown runs last.
        // The error code overload keeps a failed removal from throwing.
        TheLog.Clear();
        Zlib.Clear();
        std::error_code ec;
        fs::remove_all(Dir, ec);
        KernelFixture::TearDown();
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const fs::path path = Dir / name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and can be opened as soon as the path is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path.string();
    }
    Ptr<LogState> MakeLogState()
    {
        Ptr<LogState> state;
        state.Adopt(new LogState(TheLog.GetPtr()));
        return state;
    }
    // Reads a header from bytes; the stream is left after it.
    bool Header(const std::vector<uint8_t>& bytes, SWFHeaderRecord* header, Stream* stream,
                ParseControl* parse = nullptr, bool verbose = false, bool zlib = true)
    {
        // This reference ends with the helper, yet the tests go on reading tags from the stream
        // afterwards.
        Ptr<RecordingFile> file;
        file.Adopt(new RecordingFile(bytes, false));
        // Passing no zlib state is how a test gets the refusal of compressed data.
        return ReadSWFHeader(header, stream, file.GetPtr(), MakeLogState().GetPtr(),
                             zlib ? Zlib.GetPtr() : nullptr, parse, verbose);
    }

    fs::path Dir;
    Ptr<RecordingLog> TheLog;
    Ptr<ZlibSupport> Zlib;
};

TEST_F(LoaderTest, DetectFileFormat)
{
    struct Case
    {
        std::vector<uint8_t> Bytes;
        const char* Name;
        uint32_t Format;
    };
    // The first buffer has '4' in front and "PVR" at offset 44, the second just the '4'. Together
    // they show that the leading byte alone does not make a PVR file.
    std::vector<uint8_t> pvr44(48, 0);
    pvr44[0] = '4', pvr44[44] = 'P', pvr44[45] = 'V', pvr44[46] = 'R';
    std::vector<uint8_t> four(48, 0);
    four[0] = '4';
    // Signatures decide first. The name is a fallback for bytes that were read but not recognised,
    // where the extension is compared without regard to case and must be the last one:
    // "image.tga.bin" stays at 1, and the dot in "dir.x/" does no harm. The fourth byte can matter
    // too, as the two GXT rows show.
    const Case cases[] = {
        {{'F', 'W', 'S', 10}, "a.swf", 2},
        {{'C', 'W', 'S', 10}, "a.swf", 2},
        {{'L', 'F', 'X', 10}, "a.swf", 3}, // the header's own signature
        {{'C', 'F', 'X', 10}, "a.swf", 3},
        {{'G', 'F', 'X', 10}, "a.swf", 3},
        {{'F', 'F', 'X', 10}, "a.swf", 3}, // detected here, refused by the header reader
        {{'Z', 'W', 'S', 10}, "a.swf", 1}, // LZMA movies are not recognised
        {{0xFF, 0xD8, 0xFF, 0xE0}, "a", 10},
        {{0x89, 'P', 'N', 'G'}, "a", 11},
        {{'G', 'I', 'F', '8'}, "a", 12},
        {{'D', 'D', 'S', ' '}, "a", 14},
        {{'P', 'V', 'R', 3}, "a", 21},
        {pvr44, "a", 21},
        {four, "a", 1},
        {{'G', 'X', 'T', 0}, "a", 24},
        {{'G', 'X', 'T', 1}, "a", 1},
        {{0xAB, 'K', 'T', 'X'}, "a", 27},
        {{}, "a.swf", 1},
        {{}, "image.TGA", 1}, // nothing read: no extension check
        {{0, 1, 2, 3}, "dir.x/image.TGA", 13},
        {{0, 1, 2, 3}, "image.tga.bin", 1},
        {{'F', 'W'}, "a.swf", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name + testing::PrintToString(c.Bytes));
        std::vector<uint8_t> bytes = c.Bytes;
        // With three filler bytes in front, a detector that started at offset 0 would see 0x55 and
        // miss the signature.
        bytes.insert(bytes.begin(), 3, 0x55); // read from the file's current position
        Ptr<MemoryFile> file;
        file.Adopt(new MemoryFile(String(c.Name), bytes.data(), int(bytes.size())));
        file->Seek(3, File::SeekSet);
        Ptr<MemoryFile> exact;
        exact.Adopt(new MemoryFile(String(c.Name), c.Bytes.data(), int(c.Bytes.size())));
        // The PVR check reads at offset 44 of the file itself.
        File* f = c.Bytes.size() == 48 ? exact.GetPtr() : file.GetPtr();
        // This is 3 for the padded file and 0 for the exact one, so restoring the position cannot
        // be mistaken for a rewind to the start.
        const int before = f->Tell();
        EXPECT_EQ(Loader::DetectFileFormat(f), c.Format);
        EXPECT_EQ(f->Tell(), before); // position restored
    }
    // A null file gives 0, which differs from the 1 of an unrecognised file.
    EXPECT_EQ(Loader::DetectFileFormat(nullptr), 0u);
}

TEST_F(LoaderTest, HeadersOfTheFourSignatures)
{
    SwfWriter plainTags;
    plainTags.FileAttributes(0x08).ShowFrame().End();
    SwfWriter lfxTags;
    // The exporter information comes first, and two more tags stand before the attributes, so the
    // header reader has to pass over them to find the value 0x19.
    lfxTags.ExportInfo(0x402, 0x10, 3, "pre", "name.swf", {7, 9})
        .Tag(1002, {1})
        .Tag(1004, {})
        .FileAttributes(0x19);
    lfxTags.ShowFrame().End();
    struct Case
    {
        const char* Signature;
        uint32_t Flags;
    };
    // Bit 0 marks a compressed body and 0x10 a signature ending in "FX", so CFX carries both:
    // 0x11.
    for (const Case& c : {Case{"FWS", 0}, Case{"CWS", 1}, Case{"LFX", 0x10}, Case{"CFX", 0x11}})
    {
        SCOPED_TRACE(c.Signature);
        const bool lfx = c.Signature[2] == 'X';
        MovieLayout layout;
        layout.Signature = c.Signature;
        // The negative edge checks that rectangle fields are read as signed numbers.
        layout.XMin = -40, layout.XMax = 12800, layout.YMin = 0, layout.YMax = 7200;
        // The rate is stored in 256ths of a frame: 30 * 256 + 128 = 7808, which reads back as
        // 30.5.
        layout.FrameRate = 30 * 256 + 128, layout.FrameCount = 77;
        const auto bytes = BuildMovie(layout, lfx ? lfxTags.Data : plainTags.Data);
        // Two bytes of the length field are enough here because these movies are far below 64 KB.
        const uint32_t length = uint32_t(bytes[4] | bytes[5] << 8);
        SWFHeaderRecord h;
        Stream s(nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(Header(bytes, &h, &s));
        EXPECT_EQ(h.Version, 10);
        EXPECT_EQ(h.FileLength, length);
        EXPECT_EQ(h.HeaderFlags, c.Flags);
        // For a compressed movie the end position is counted from behind the eight uncompressed
        // header bytes, hence the stated length less 8. A plain movie ends at the full length.
        EXPECT_EQ(h.FileEndPos, int32_t(c.Flags & 1 ? length - 8 : length));
        EXPECT_EQ(h.FrameRect.Left, -40);
        EXPECT_EQ(h.FrameRect.Bottom, 7200);
        EXPECT_EQ(h.FrameRate, 30.5f);
        EXPECT_EQ(h.FrameCount, 77u);
        EXPECT_EQ(h.FileAttributes, lfx ? 0x19 : 0x08); // found behind the runtime's own tags
        EXPECT_EQ(h.HasExporterInfo, lfx);
        if (lfx)
        {
            EXPECT_EQ(h.ExportInfo.Version, 0x402);
            EXPECT_EQ(h.ExportInfo.ExportFlags, 0x10u);
            EXPECT_EQ(h.ExportInfo.Format, 3);
            EXPECT_STREQ(h.ExportInfo.Prefix.ToCStr(), "pre");
            EXPECT_STREQ(h.ExportInfo.SWFName.ToCStr(), "name.swf");
            ASSERT_EQ(h.ExportInfo.CodeOffsets.GetSize(), 2u);
            EXPECT_EQ(h.ExportInfo.CodeOffsets[1], 9u);
            // The attributes lie further on, so the reader must have gone back after looking for
            // them. If it had not, the load would miss tag 1002.
            EXPECT_EQ(s.OpenTag(), 1002u); // back right after the exporter information
        }
        else
            EXPECT_EQ(s.OpenTag(), 69u); // the load process reads the attributes again
        s.CloseTag();
        // The log is shared by the four rounds and never emptied here, so one stray message would
        // fail this and the later rounds.
        EXPECT_EQ(TheLog->Count(), 0u);
    }

    // Version 8 files keep no attributes; the stream stays at the first tag.
    MovieLayout v8;
    // The tags are the same ones that gave 0x08 above, so the zero below comes from the version
    // and not from a lack of the tag.
    v8.Version = 8;
    SWFHeaderRecord h;
    Stream s(nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(Header(BuildMovie(v8, plainTags.Data), &h, &s));
    EXPECT_EQ(h.FileAttributes, 0);
    EXPECT_EQ(s.OpenTag(), 69u);
    s.CloseTag();
}

// Each case must log exactly one message. Refused files log under 0x31000; the overlong one is
// still read and logs under 0x21000.
TEST_F(LoaderTest, HeaderRefusalsAndWarnings)
{
    SwfWriter tags;
    tags.ShowFrame().End();
    struct Case
    {
        std::vector<uint8_t> Bytes;
        bool Zlib;
        bool Read;
        uint32_t Id;
        std::string Text;
    };
    MovieLayout ffx, cws, shortCws, longFws, noExport, zws;
    ffx.Signature = "FFX";
    zws.Signature = "ZWS";
    cws.Signature = "CWS";
    // A length of 7 is less than the eight bytes that the signature, version and length take up by
    // themselves.
    shortCws.Signature = "CWS", shortCws.StatedLength = 7;
    longFws.StatedLength = 100000;
    // The shared tags hold no exporter information, which an LFX header requires.
    noExport.Signature = "LFX";
    // Built ahead of the table because its real size is part of the expected message.
    const auto longBytes = BuildMovie(longFws, tags.Data);
    const Case cases[] = {
        {BuildMovie(ffx, tags.Data), true, false, 0x31000,
         "Loader read failed - file does not start with a SWF header"},
        {BuildMovie(zws, tags.Data), true, false, 0x31000,
         "Loader read failed - file does not start with a SWF header"},
        {{'F', 'W'}, true, false, 0x31000, "Loader read failed - file does not start with a SWF header"},
        {BuildMovie(cws, tags.Data), false, false, 0x31000,
         "Loader - unable to read compressed SWF data; FxZlibState is not set."},
        {BuildMovie(shortCws, tags.Data), true, false, 0x31000,
         "Loader read failed - bad file length 7 in the SWF header"},
        {BuildMovie(noExport, tags.Data), true, false, 0x31000,
         "Loader read failed - no mExporterInfo tag in LFX file header"},
        {longBytes, true, true, 0x21000,
         "Loader - file length 100000 in the SWF header is beyond the end of the file (" +
             std::to_string(longBytes.size()) + " bytes)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Text);
        SWFHeaderRecord h;
        Stream s(nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(Header(c.Bytes, &h, &s, nullptr, false, c.Zlib), c.Read);
        // Take also empties the log, so the next case starts from zero messages.
        auto messages = TheLog->Take();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].Id, c.Id);
        EXPECT_EQ(messages[0].Text, c.Text);
        if (c.Read)
        {
            // The end is pulled back to the real size of the data instead of staying at the stated
            // 100000.
            EXPECT_EQ(h.FileEndPos, int32_t(c.Bytes.size()));
        }
    }
}

// The lines need two things at once: bit 0 in the parse flags and a caller that asks for them.
TEST_F(LoaderTest, VerboseHeaderLinesOnlyUnderParseFlagBitZero)
{
    MovieLayout cws;
    cws.Signature = "CWS";
    SwfWriter tags;
    tags.End();
    const auto bytes = BuildMovie(cws, tags.Data);
    Ptr<ParseControl> quiet, verbose;
    quiet.Adopt(new ParseControl(0x10));
    verbose.Adopt(new ParseControl(0x1));
    SWFHeaderRecord h;
    // Each pair lacks one of the two conditions: 0x10 has bit 0 clear, the second does not ask,
    // and the third has no parse control. The cast gives the null pointer the same type as the
    // others, which the braced list needs.
    for (auto [parse, asked] : {std::pair{quiet.GetPtr(), true}, std::pair{verbose.GetPtr(), false},
                                std::pair{static_cast<ParseControl*>(nullptr), true}})
    {
        Stream s(nullptr, nullptr, nullptr, nullptr);
        EXPECT_TRUE(Header(bytes, &h, &s, parse, asked));
    }
    EXPECT_EQ(TheLog->Count(), 0u);
    Stream s(nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(Header(bytes, &h, &s, verbose.GetPtr(), true));
    EXPECT_TRUE(s.IsVerboseParse());
    const auto messages = TheLog->Take();
    // The version and length line comes first, and the note on compression follows it.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].Id, 0x5000u);
    EXPECT_EQ(messages[0].Text,
              "SWF File version = 10, File length = " + std::to_string(h.FileLength) + "\n");
    EXPECT_EQ(messages[1].Text, "SWF file is compressed.\n");
}

TEST_F(LoaderTest, HeaderOfALargeCompressedFileReadsOnlyItsStart)
{
    // Stored blocks: the compressed file is as large as the movie (50 MB of noise in one tag).
    SwfWriter body;
    // The body begins where compression begins, behind the first eight bytes: frame rectangle,
    // rate 256 (one frame a second), one frame, the attributes, then the header of a tag that
    // claims 50 << 20 = 52428800 bytes.
    body.Rect(0, 100, 0, 100).U16(256).U16(1).FileAttributes(8).TagHeader(87, 50u << 20);
    body.Data.resize(body.Size() + (50u << 20));
    uint32_t x = 12345;
    // The fill is pseudo-random but starts from a fixed seed, so each run tests the same bytes.
    for (size_t i = body.Size() - (50u << 20); i < body.Size(); ++i)
        body.Data[i] = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    body.End();
    std::vector<uint8_t> file = {'C', 'W', 'S', 10};
    // The length field counts the uncompressed movie including its first eight bytes, and is
    // written lowest byte first.
    const uint32_t length = uint32_t(8 + body.Size());
    for (int i = 0; i < 4; ++i)
        file.push_back(uint8_t(length >> (8 * i)));
    {
        const auto packed = LsTest::Compress(body.Data, 0);
        body.Data = {};
        file.insert(file.end(), packed.begin(), packed.end());
    }
    // The read limit below would prove little if the file had come out small. The check has to
    // come before the vector is moved into the recording file.
    ASSERT_GT(file.size(), 50u << 20);

    Ptr<RecordingFile> source;
    source.Adopt(new RecordingFile(std::move(file), false));
    SWFHeaderRecord h;
    Stream s(nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(ReadSWFHeader(&h, &s, source.GetPtr(), nullptr, Zlib.GetPtr(), nullptr, false));
    EXPECT_EQ(h.FileAttributes, 8);
    int64_t read = 0;
    for (int n : source->Reads)
        read += n;
    // The limit is the eight leading bytes and two blocks of 4096, or 8200 bytes, against more
    // than 52 million in the file. Reading further to find the attributes would make a header
    // query cost as much as a load.
    EXPECT_LE(read, 8 + 2 * 4096);
}

TEST_F(LoaderTest, MovieInfoFromTheFile)
{
    SwfWriter tags;
    tags.FileAttributes(8);
    // The three tags inside the sprite are there to be left out of the count.
    const size_t sprite = tags.BeginSprite(1, 2);
    tags.ShowFrame().ShowFrame().End();
    tags.EndSprite(sprite);
    tags.Tag(9, {1, 2, 3}).ShowFrame().End();
    MovieLayout layout;
    // Sizes are in twentieths of a pixel and are rounded to the nearest: 12810 / 20 = 640.5
    // becomes 641, and 7209 / 20 = 360.45 becomes 360.
    layout.XMax = 12810, layout.YMax = 7209, layout.FrameRate = 25 * 256, layout.FrameCount = 3;
    const std::string plain = Write("plain.swf", BuildMovie(layout, tags.Data));
    layout.Signature = "CWS";
    const std::string packed = Write("packed.swf", BuildMovie(layout, tags.Data));
    SwfWriter lfxTags;
    lfxTags.ExportInfo(0x20A, 0x30, 1, "", "x").ShowFrame().End();
    layout.Signature = "LFX";
    const std::string lfx = Write("x.lfx", BuildMovie(layout, lfxTags.Data));
    const std::string lying = Write("lying.swf",
                                    [&]
                                    {
                                        SwfWriter w;
                                        // The second tag claims almost 4 GB but has three bytes
                                        // behind it, and the movie length is the largest 32-bit
                                        // value, so neither number can be used to find the end.
                                        w.ShowFrame().TagHeader(2, 0xFFFFFFF0).Raw({1, 2, 3});
                                        MovieLayout cws;
                                        cws.Signature = "CWS";
                                        cws.StatedLength = 0xFFFFFFFF;
                                        return BuildMovie(cws, w.Data);
                                    }());
    const std::string bad = Write("bad.swf", {'F', 'F', 'X', 1, 0, 0, 0, 0});

    Ptr<FileOpener> opener;
    opener.Adopt(new FileOpener());
    Loader loader(opener.GetPtr(), Zlib.GetPtr());
    loader.SetLog(TheLog.GetPtr());
    for (const std::string& path : {plain, packed})
    {
        MovieInfo info;
        ASSERT_TRUE(loader.GetMovieInfo(path.c_str(), &info, true));
        EXPECT_EQ(info.Version, 10u);
        EXPECT_EQ(info.Width, 641); // 640.5 rounds up
        EXPECT_EQ(info.Height, 360);
        EXPECT_EQ(info.FrameRate, 25.0f);
        EXPECT_EQ(info.FrameCount, 3u);
        // Attributes, sprite, tag 9, frame and end tag make five.
        EXPECT_EQ(info.TagCount, 5u); // top-level tags only
        EXPECT_EQ(info.ExporterVersion, 0);
    }
    MovieInfo info;
    ASSERT_TRUE(loader.GetMovieInfo(lfx.c_str(), &info, true));
    EXPECT_EQ(info.HeaderFlags, 0x10u);
    EXPECT_EQ(info.ExporterVersion, 0x20A);
    EXPECT_EQ(info.ExportFlags, 0x30u);
    // The file has three tags, but the exporter information is taken in with the header, so the
    // count begins after it.
    EXPECT_EQ(info.TagCount, 2u);
    ASSERT_TRUE(loader.GetMovieInfo(plain.c_str(), &info, false));
    // The record still held 2 from the call before, so the zero shows that a call without counting
    // resets the field.
    EXPECT_EQ(info.TagCount, 0u);
    // A lying length stops counting where the data ends.
    ASSERT_TRUE(loader.GetMovieInfo(lying.c_str(), &info, true));
    // The frame and the cut-off tag both count, and then the data runs out.
    EXPECT_EQ(info.TagCount, 2u);
    // The failures in turn: a refused signature, a file that does not exist, an empty name and no
    // record to fill.
    EXPECT_FALSE(loader.GetMovieInfo(bad.c_str(), &info, true));
    EXPECT_FALSE(loader.GetMovieInfo((Dir / "missing.swf").string().c_str(), &info, true));
    EXPECT_FALSE(loader.GetMovieInfo("", &info));
    EXPECT_FALSE(loader.GetMovieInfo(plain.c_str(), nullptr));
}

// Opens every file as the bytes it is given, after the test lets it go on.
class GatedOpener final : public FileOpener
{
public:
    std::promise<void> Entered;
    // A promise may be fulfilled once, and a second set_value would throw. The exchange lets just
    // the first open announce itself, even if two threads arrive together.
    std::atomic<bool> EnteredOnce{false};
    std::shared_future<void> Go;
    std::vector<uint8_t> Bytes;
    bool Fail = false;

    // The order matters: the open is counted and announced before the thread blocks on the gate,
    // so a test that sees Entered knows the owner is inside and held there.
    File* OpenFile(const char*, int, int) override
    {
        Opens++;
        if (!EnteredOnce.exchange(true)) Entered.set_value();
        Go.wait();
        if (Fail) return nullptr;
        std::vector<uint8_t> bytes;
        bytes.reserve(Bytes.size() + 1); // an empty file still has a buffer to read from
        // Assigning into the reserved vector keeps its capacity, which constructing it as a copy
        // of an empty one would not provide.
        bytes = Bytes;
        return new RecordingFile(std::move(bytes), false);
    }
    // The constant time gives both threads the same answer for the same name. The counter tells
    // the test how far the second thread has come.
    int64_t GetFileModifyTime(const char*) override
    {
        KeyLookups++;
        return 42;
    }
    std::atomic<int> Opens{0};
    std::atomic<int> KeyLookups{0};
};

// Two threads ask for the same file. The first opens it and is held at the gate while the second
// finds the load under way and waits. When the load fails, both must return null and log one
// message each.
TEST_F(LoaderTest, FailuresReachEveryThreadWaitingForTheFile)
{
    MovieLayout zws;
    zws.Signature = "ZWS";
    struct Case
    {
        bool Fail;
        std::vector<uint8_t> Bytes;
        uint32_t Flags;
        std::string Text; // what the waiting thread logs
        std::string OwnerText;
    };
    // The texts differ in the first case alone, where the owner quotes the name with single quotes
    // and the waiter with double ones.
    const Case cases[] = {
        {true, {}, 0, "Loader failed to open \"game.swf\"", "Loader failed to open 'game.swf'"},
        {false, BuildMovie(MovieLayout(), {}), Loader::LoadDisableSWF,
         "Failed loading SWF file \"game.swf\" - LFX file format expected",
         "Failed loading SWF file \"game.swf\" - LFX file format expected"},
        {false, BuildMovie(zws, {}), 0, "Unknown file format at URL \"game.swf\"",
         "Unknown file format at URL \"game.swf\""},
        {false, {}, 0, "Unknown file format at URL \"game.swf\"", "Unknown file format at URL \"game.swf\""},
        {false,
         {0x89, 'P', 'N', 'G', 0, 0},
         0,
         "Unknown file format at URL \"game.swf\"",
         "Unknown file format at URL \"game.swf\""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Text);
        // A waiter that reaches the library only after the owner failed loads the file itself; such a
        // round proves nothing and is run again.
        bool waited = false;
        for (int attempt = 0; attempt < 50 && !waited; ++attempt)
        {
            Ptr<GatedOpener> opener;
            // Each attempt needs a new opener, because its promise and the future taken from it
            // can be used just once.
            opener.Adopt(new GatedOpener());
            std::promise<void> go;
            opener->Go = go.get_future().share();
            opener->Bytes = c.Bytes;
            opener->Fail = c.Fail;
            Loader loader(opener.GetPtr(), Zlib.GetPtr());
            loader.SetLog(TheLog.GetPtr());
            std::thread owner([&] { EXPECT_EQ(loader.CreateMovieFromFile("game.swf", c.Flags), nullptr); });
            // Starting the second thread only after the first is inside OpenFile settles which of
            // them owns the load.
            opener->Entered.get_future().wait();
            std::thread waiter([&] { EXPECT_EQ(loader.CreateMovieFromFile("game.swf", c.Flags), nullptr); });
            // One lookup comes from each thread, so the second shows that the waiter has reached
            // its key. Nothing signals the binding that follows, and the pause merely makes it
            // likely to be done before the gate opens.
            while (opener->KeyLookups < 2) // the waiter made its key; it binds it right after
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            go.set_value();
            owner.join();
            waiter.join();
            // The log is emptied before the round is judged, so a discarded round leaves no
            // messages for the next one.
            const auto messages = TheLog->Take();
            // A single open means that the second thread took its result from the first. Two mean
            // that it came too late and loaded the file itself.
            waited = opener->Opens == 1;
            if (!waited) continue;
            ASSERT_EQ(messages.size(), 2u);
            for (const auto& m : messages)
                EXPECT_EQ(m.Id, 0x31000u);
            // The owner's message comes first, so it has to be logged before the waiter is woken.
            EXPECT_EQ(messages[0].Text, c.OwnerText);
            EXPECT_EQ(messages[1].Text, c.Text);
        }
        EXPECT_TRUE(waited);
    }
}

TEST_F(LoaderTest, LoaderStatesAndMovieCreationEdges)
{
    // A loader made without arguments already has a log state, an image creator, both text states
    // and parse control, but no opener and no zlib support.
    Loader loader;
    EXPECT_TRUE(loader.GetLogState());
    EXPECT_EQ(loader.GetLogState()->GetLog(), Log::GetDefaultLog());
    EXPECT_TRUE(loader.GetImageCreator());
    EXPECT_TRUE(loader.GetTypedState<State>(State_TextClipboard));
    EXPECT_TRUE(loader.GetTypedState<State>(State_TextKeyBindings));
    EXPECT_EQ(loader.GetParseControl()->GetParseFlags(), 0u);
    EXPECT_FALSE(loader.GetFileOpener());
    EXPECT_FALSE(loader.GetZlibSupport());
    EXPECT_EQ(loader.CreateMovieFromFile(nullptr), nullptr);
    EXPECT_EQ(loader.CreateMovieFromFile(""), nullptr);

    // Without an opener the quiet flag silences the open failure.
    loader.SetLog(TheLog.GetPtr());
    EXPECT_EQ(loader.CreateMovieFromFile("x.swf", Loader::LoadQuietOpen), nullptr);
    EXPECT_EQ(TheLog->Count(), 0u);
    EXPECT_EQ(loader.CreateMovieFromFile("x.swf"), nullptr);
    EXPECT_TRUE(TheLog->Has(0x31000, "Loader failed to open 'x.swf', FileOpener not installe"));
    // Clears the log so that the two messages counted below are from the memory loads alone.
    TheLog->Take();

    // Memory loads: every call gets a key of its own.
    Ptr<LoadStates> states;
    states.Adopt(new LoadStates(loader.GetLoaderImpl()));
    // Unrecognised bytes make each load fail, and the failure message shows the name that was made
    // up for it.
    const uint8_t zws[] = {'Z', 'W', 'S', 10};
    EXPECT_EQ(loader.GetLoaderImpl()->CreateMovieFromMemory(states.GetPtr(), zws, 4, 0), nullptr);
    EXPECT_EQ(loader.GetLoaderImpl()->CreateMovieFromMemory(states.GetPtr(), zws, 4, 0), nullptr);
    const auto messages = TheLog->Take();
    ASSERT_EQ(messages.size(), 2u);
    // Searching backwards from position 0 can match just at the start, so this is a prefix test.
    // The rest of the name varies.
    EXPECT_EQ(messages[0].Text.rfind("Unknown file format at URL \"*Bytes@", 0), 0u);
    // Different texts mean different names, so a second load of the same bytes is not bound to the
    // result of the first.
    EXPECT_NE(messages[0].Text, messages[1].Text);
}

TEST_F(LoaderTest, ProtocolImages)
{
    struct Case
    {
        const char* Url;
        bool Result, IsImage, HasS;
    };
    // The scheme is "img" or "imgps", in either case, with an optional "s" in front. IsImage is
    // true for the "img" forms and false for "imgps"; HasS reports the leading letter, so "simgps"
    // gives false and true.
    const Case cases[] = {
        {"img://pic", true, true, false},    {"IMG://pic", true, true, false},
        {"simg://pic", true, true, true},    {"imgps://pic", true, false, false},
        {"simgps://x", true, false, true},   {"img://", false, false, false}, // six characters: never
        {"http://pic", false, false, false}, {"sim://pic", false, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Url);
        bool isImage = false, hasS = false;
        EXPECT_EQ(Loader::IsProtocolImage(String(c.Url), &isImage, &hasS), c.Result);
        // For a refused URL the two output flags are not compared, so callers should look at the
        // result first.
        if (!c.Result) continue;
        EXPECT_EQ(isImage, c.IsImage);
        EXPECT_EQ(hasS, c.HasS);
    }
}

} // namespace
