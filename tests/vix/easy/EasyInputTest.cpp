// File and memory input: memory paths, the memory reader, ranges over real files, the size limit of a
// movie's first table, loops, and a reader that finishes its reads late.
#include "tests/vix/easy/EasyRig.h"

#include <gtest/gtest.h>

namespace
{

using namespace vixtest;

// Checks the easy player's input from the bottom up: the text path that carries a block's address
// and size, the reader that serves such a block, then whole players fed from files and memory. The
// file and loop tests set a source, call Start() and run decode steps before they look at the
// outcome, because the source is opened and read during those steps. SetFile() and SetData() both
// leave a path string, which GetPath() shows. The loop tests collect frames in an EasyRun and
// compare them with the generated movie.
TEST(VixMvEasyInput, MemoryPathsAreExactlyTwentyNineCharacters)
{
    char path[64];
    // The address takes 16 upper-case hex digits and the size 8, so the length is 4 + 16 + 1 + 8 =
    // 29; the size 16 is written as 00000010.
    vixMvEasy_MakeMemoryPath(path, sizeof path, reinterpret_cast<const void*>(uintptr_t(0x1234)), 16);
    EXPECT_STREQ(path, "MFS:0000000000001234.00000010");
    // Thirty bytes would hold the text and its zero, but the call is told of 29, so it must refuse
    // and write nothing, not cut the text.
    char tight[30] = "untouched";
    vixMvEasy_MakeMemoryPath(tight, 29, path, 1); // no room for the terminating zero
    EXPECT_STREQ(tight, "untouched");
    struct Case
    {
        const char* path;
        int32_t ok;
        uintptr_t address;
        uint32_t size;
    } cases[] = {
        {"MFS:0000000000001234.00000010", 1, 0x1234, 16},
        {"MFS:ABCDEF0123456789.FFFFFFFF", 1, uintptr_t(0xABCDEF0123456789ull), 0xFFFFFFFFu},
        {"MFS:000000000000123a.00000010", 0, 0, 0},  // lower case
        {"MFS:0000000000001234.000000100", 0, 0, 0}, // 30 characters
        {"MFS:0000000000001234-00000010", 0, 0, 0},
        {"MFX:0000000000001234.00000010", 0, 0, 0},
        {"MFS:00000000000012G4.00000010", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        const void* data = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(vixMvEasy_ParseMemoryPath(c.path, &data, &size), c.ok) << c.path;
        if (c.ok)
        {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(data), c.address);
            EXPECT_EQ(size, c.size);
        }
    }
}

TEST(VixMvEasyInput, MemoryReaderStaysInsideItsBlock)
{
    EasyLibrary lib;
    // Each byte equals its offset, so the first byte read shows where a seek landed.
    const uint8_t block[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    char path[64];
    vixMvEasy_MakeMemoryPath(path, sizeof path, block, sizeof block);
    VixMvEasyFileReaderMem reader(lib.allocator());
    reader.Open(path);
    EXPECT_EQ(reader.GetOpenStatus(), VIXMV_FILE_DONE);
    EXPECT_EQ(reader.GetFileSize(), 10);
    struct Case
    {
        int64_t offset;
        int32_t origin;
        int64_t want, got; // bytes asked, bytes read
        uint8_t first;
    } cases[] = {{8, 0, 5, 2, 8}, {-3, 0, 4, 4, 0}, {-4, 2, 10, 4, 6}, {20, 0, 1, 0, 0}, {-100, 1, 2, 2, 0}};
    // Origins 0, 1 and 2 count from the start, the current position and the end. Offset -4 from
    // the end lands on 6, so 10 bytes asked give 4. Seeks outside the block do no harm: -3 reads
    // from 0, and 20 leaves nothing to read.
    for (const Case& c : cases)
    {
        reader.Seek(c.offset, c.origin);
        uint8_t out[16] = {};
        reader.Read(out, c.want);
        EXPECT_EQ(reader.GetReadSize(), c.got) << c.offset;
        EXPECT_EQ(out[0], c.first) << c.offset;
    }
    reader.Close();
    EXPECT_EQ(reader.GetFileSize(), -1);
    reader.Open("MFS:nonsense");
    EXPECT_EQ(reader.GetOpenStatus(), VIXMV_FILE_ERROR);
}

TEST(VixMvEasyInput, FileRangesAreCheckedAgainstTheFileSize)
{
    ErrorRecorder errors;
    TempFolder folder;
    const std::string path = writeTemp(folder, "small.bin", Bytes(120, 0x55));
    struct Case
    {
        // A size of -1 asks for the rest of the file, so offset 100 of 120 bytes gives 20. A range
        // may end exactly at the file's end, as 20 + 100 = 120 does, while 100 + 50 = 150 fails. A
        // reported size of -1001 leaves the real file size in force; 0 and -5 are refused as
        // sizes.
        int64_t offset, size, reportedSize;
        const char* error; // null: the range is open with the given length
        int64_t length;
    } cases[] = {
        {100, 50, -1001,
         "E10090801M: Given file range overruns the file size. Check the parameters of SetFileRange() ", 0},
        {100, -1, -1001, nullptr, 20},
        {200, -1, -1001,
         "E10090801M: Given file range overruns the file size. Check the parameters of SetFileRange() ", 0},
        {0, -1, 0, "E10090802M: VixMvFileReaderInterface::GetFileSize gave an invalid value", 0},
        {0, -1, -5, "E10090802M: VixMvFileReaderInterface::GetFileSize gave an invalid value", 0},
        {20, 100, -1001, nullptr, 100},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.offset * 1000 + c.size);
        // The recorder serves all cases, and some of them expect the same text, so an old message
        // must not satisfy a later case.
        errors.clear();
        EasyLibrary lib;
        FileReader reader(false);
        reader.sizeOverride = c.reportedSize;
        int32_t err;
        VixMvEasyPlayer* p = VixMvEasyPlayer::Create(lib.allocator(), &reader, nullptr, nullptr, &err);
        p->SetFileRange(path.c_str(), c.offset, c.size, &err);
        p->Start(&err);
        // The range is judged against the file's size, which takes an open file, so a few steps
        // run before the outcome is read.
        for (int i = 0; i < 5; ++i)
            p->ExecuteDecode(&err);
        if (c.error)
        {
            EXPECT_TRUE(errors.sawCoded(c.error));
            EXPECT_EQ(p->GetStatus(&err), VixMvEasyPlayer::Error);
        }
        else
            EXPECT_EQ(p->GetRangeLength(), c.length);
        p->Destroy(&err);
    }
}

TEST(VixMvEasyInput, PathsAreCutAndFilesNeedAReader)
{
    ErrorRecorder errors;
    EasyLibrary lib;
    FileReader reader(false);
    int32_t err;
    VixMvEasyPlayer* none = VixMvEasyPlayer::Create(lib.allocator(), nullptr, nullptr, nullptr, &err);
    none->SetFile("movie.vxm", &err);
    EXPECT_EQ(err, -1);
    EXPECT_TRUE(errors.sawCoded(
        "E09031801M:VixMvFileReaderInterface object must be set in Create() to play from file"));
    none->Destroy(&err);
    VixMvEasyPlayer* p = VixMvEasyPlayer::Create(lib.allocator(), &reader, nullptr, nullptr, &err);
    const std::string longPath(300, 'x');
    p->SetFile(longPath.c_str(), &err);
    EXPECT_EQ(std::string(p->GetPath()), longPath.substr(0, 255));
    p->Start(&err);
    for (int i = 0; i < 3; ++i)
        p->ExecuteDecode(&err);
    // The open error's whole text is held to 255 characters.
    const std::string opened = "E07020601M: File Open Error - " + longPath;
    // The prefix takes 30 characters, so 225 of the path's x's remain in the message.
    EXPECT_TRUE(errors.sawCoded(opened.substr(0, 255)));
    p->Destroy(&err);
}

TEST(VixMvEasyInput, FirstTableSizeLimitsAMemoryMovieOnlyInsideTheBlock)
{
    EasyLibrary lib;
    int32_t err;
    VixMvEasyPlayer* p = VixMvEasyPlayer::Create(lib.allocator(), nullptr, nullptr, nullptr, &err);
    // The table's filesize replaces the block size only when it is above 0 and no larger than the
    // block: 1000 shortens the size in the path to 1000, while -5, 0 and 5000 leave 4000.
    struct Case
    {
        int64_t filesize;
        uint32_t want;
    } cases[] = {{-5, 4000}, {0, 4000}, {5000, 4000}, {4000, 4000}, {1000, 1000}};
    for (const Case& c : cases)
    {
        Bytes block =
            writeChunk({"VIXD", 0, CHUNK_HEADER,
                        TblWriter("VXM_HEADER").constInt("filesize", TBL_S32, uint64_t(c.filesize)).write()});
        block.resize(4000);
        p->SetData(block.data(), int64_t(block.size()), &err);
        const void* data = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(vixMvEasy_ParseMemoryPath(p->GetPath(), &data, &size), 1);
        EXPECT_EQ(size, c.want) << c.filesize;
        EXPECT_EQ(data, block.data());
    }
    // A first chunk that claims more than the block holds is read only as far as the block goes.
    Bytes cut = writeChunk(
        {"VIXD", 0, CHUNK_HEADER, TblWriter("VXM_HEADER").constInt("filesize", TBL_S32, 10).write()});
    cut.resize(40);
    p->SetData(cut.data(), int64_t(cut.size()), &err);
    // The size field starts after 4 + 16 + 1 = 21 characters, and 0x28 is 40: the block's own size
    // stands and the table's 10 is not used.
    EXPECT_EQ(std::string(p->GetPath()).substr(21), "00000028");
    p->Destroy(&err);
}

// Keeps each read "in progress" for a few polls and writes the chunk only when it reports the end.
class LateReader final : public VixMvFileReaderInterface
{
public:
    // Keeps a reference, not a copy, so the movie's bytes must outlive the reader.
    explicit LateReader(const Bytes& bytes) : bytes_(bytes) {}
    void Open(const char*) override { position_ = 0; }
    void Close() override {}
    // Notes the request and copies nothing, so the caller's buffer must stay valid until
    // GetReadStatus() reports the end.
    void Read(void* buffer, int64_t size) override
    {
        buffer_ = static_cast<uint8_t*>(buffer);
        size_ = size;
        polls_ = 0;
        status_ = VIXMV_FILE_BUSY;
    }
    int32_t GetOpenStatus() override { return VIXMV_FILE_DONE; }
    int32_t GetCloseStatus() override { return VIXMV_FILE_DONE; }
    int32_t GetReadStatus() override
    {
        // Polling drives the read: three polls answer busy and the fourth copies. Further polls
        // find the status done and do not copy again.
        if (status_ == VIXMV_FILE_BUSY && ++polls_ == 4)
        {
            // Holds the count to what is left; at the end of the bytes this is 0, and the read
            // still finishes as done.
            done_ = std::min<int64_t>(size_, int64_t(bytes_.size()) - position_);
            std::memcpy(buffer_, bytes_.data() + position_, size_t(done_));
            position_ += done_;
            status_ = VIXMV_FILE_DONE;
        }
        return status_;
    }
    int64_t GetReadSize() override { return done_; }
    void Seek(int64_t offset, int32_t origin) override
    {
        // The clamp to 0..size keeps the remaining count in GetReadStatus() from going below 0.
        position_ = std::clamp<int64_t>((origin == 2   ? int64_t(bytes_.size())
                                         : origin == 1 ? position_
                                                       : 0) +
                                            offset,
                                        0, int64_t(bytes_.size()));
    }
    int64_t GetFileSize() override { return int64_t(bytes_.size()); }

private:
    const Bytes& bytes_;
    uint8_t* buffer_ = nullptr;
    int64_t size_ = 0, done_ = 0, position_ = 0;
    int32_t polls_ = 0, status_ = VIXMV_FILE_IDLE;
};

TEST(VixMvEasyInput, ReadsInProgressStayPendingAndLoopsRestartAtTheOffset)
{
    ErrorRecorder errors;
    const TestMovie m = makeMovie({true, false, false, false, false, 12000});
    EasyLibrary lib;
    LateReader reader(m.movie.bytes);
    ManualTimer timer;
    int32_t err;
    VixMvEasyPlayer* p = makePlayer(lib, &reader, &timer, nullptr);
    EasyRun run;
    p->SetEndOfPlayCallback(countEnd, &run, &err);
    p->SetFile("late", &err);
    p->Start(&err);
    playSteps(p, &timer, &run, 5);
    ASSERT_EQ(run.ends, 1);
    ASSERT_EQ(int32_t(run.frames.size()), m.frames);
    for (int32_t i = 0; i < m.frames; ++i)
        EXPECT_EQ(run.frames[size_t(i)], i);
    // Looping: the range is read again from its start, the frames go on.
    p->Loop(1, &err);
    p->Start(&err);
    // A looping movie does not reach the end callback, so the run is given a limit.
    playSteps(p, &timer, &run, 5, 6000);
    EXPECT_GE(p->GetLoopCount(), 1);
    EXPECT_GT(int32_t(run.frames.size()), 2 * m.frames);
    EXPECT_EQ(run.ends, 1);
    p->Reset(&err);
    EXPECT_EQ(p->GetStatus(&err), VixMvEasyPlayer::Stopped);
    p->Destroy(&err);
    EXPECT_TRUE(errors.coded().empty()) << errors.coded().front();
}

// Every loop of a file is a further file of a chain: its header takes the header slot that the file
// before last has left, once a frame of the last file was taken.
TEST(VixMvEasyInput, FileLoopsPlayPassAfterPass)
{
    ErrorRecorder errors;
    const TestMovie m = makeMovie({true, false, false, false, false, 12000});
    ASSERT_GT(m.frames, 0);
    TempFolder folder;
    const std::string path = writeTemp(folder, "movie.vxm", m.movie.bytes);
    const std::vector<uint8_t>& expected = expectedPlanes();
    // One 176 x 144 luma plane and two 88 x 72 chroma planes: 25344 + 12672 = 38016 bytes.
    const size_t frameBytes = 176 * 144 + 2 * 88 * 72;
    const int32_t passes = 5;
    for (bool async : {false, true})
    {
        SCOPED_TRACE(async);
        EasyLibrary lib;
        FileReader reader(async, 7);
        ManualTimer timer;
        int32_t err;
        VixMvEasyPlayer* p = makePlayer(lib, &reader, &timer, nullptr);
        EasyRun run;
        p->SetEndOfPlayCallback(countEnd, &run, &err);
        p->Loop(1, &err);
        p->SetFile(path.c_str(), &err);
        p->Start(&err);
        // Plays in slices of 50 until five passes of frames are in; the bound of 20000 turns a
        // stall into a failure below, not an endless loop.
        for (int32_t i = 0; i < 20000 && int32_t(run.frames.size()) < passes * m.frames; i += 50)
            playSteps(p, &timer, &run, 5, 50);
        ASSERT_GE(int32_t(run.frames.size()), passes * m.frames)
            << "stalled with " << p->GetNextFrameInfo(nullptr, &err) << " after " << p->GetLoopCount()
            << " loops";
        // The first pass is not a loop, so five passes need at least four.
        EXPECT_GE(p->GetLoopCount(), passes - 1);
        EXPECT_EQ(run.ends, 0);
        // Each pass shows the movie's pictures again, in order, as the next file of the chain.
        for (size_t i = 0; i < size_t(passes * m.frames); ++i)
        {
            // Frame numbers run on over the passes while the pictures repeat: with 10 frames per
            // movie, frame 23 would be picture 3 of section 2.
            const size_t inMovie = i % size_t(m.frames);
            ASSERT_EQ(run.frames[i], int32_t(i)) << i;
            ASSERT_EQ(run.sections[i], int32_t(i / size_t(m.frames))) << i;
            ASSERT_TRUE(std::equal(run.planes.begin() + long(i * frameBytes),
                                   run.planes.begin() + long((i + 1) * frameBytes),
                                   expected.begin() + long(inMovie * frameBytes)))
                << "frame " << i;
        }
        p->Destroy(&err);
    }
    EXPECT_TRUE(errors.coded().empty()) << errors.coded().front();
}

} // namespace
