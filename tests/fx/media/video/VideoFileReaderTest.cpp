// The video library's file input over the runtime's files: both reader kinds on real files in a
// temporary folder, and the threaded factory's queue, pool and thread held still by a gated file.
// test-options: tsan
#include "fx/media/video/VideoFileReader.h"
#include "kernel/MemoryFile.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::Video;

// Holds the reader thread inside a read until the test opens the gate.
struct Gate
{
    // Starts open, so reads of the gated file pass straight through until a test closes it.
    std::atomic<bool> Open{true};
    // Counts reads that have arrived, including one still held. It is not reset, so a test notes
    // the value first and waits for one more.
    std::atomic<int> Entered{0};

    // Polls every millisecond and has no time limit: if the expected read never arrives, the test
    // hangs here.
    void WaitEntered(int count)
    {
        while (Entered.load() < count)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

class GatedFile final : public MemoryFile
{
public:
    // The gate is borrowed and must outlive the file. It lives in the opener that creates the
    // file.
    GatedFile(Gate* gate, const uint8_t* bytes, int length)
        : MemoryFile(String("gated"), bytes, length), pGate(gate)
    {
    }
    int Read(uint8_t* buffer, int count) override
    {
        // Counted before the wait. Counted after it, a held read would stay invisible and
        // WaitEntered could not return while the gate is closed.
        pGate->Entered++;
        while (!pGate->Open.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The bytes are copied out after the gate opens, so the caller's buffer must stay valid
        // for as long as the read is held.
        return MemoryFile::Read(buffer, count);
    }

private:
    Gate* pGate;
};

// Real files, except the name "gated"; records how files were asked for.
class TestOpener final : public FileOpener
{
public:
    // Records the request before choosing a file, so an open that then fails still counts in
    // Opens.
    File* OpenFile(const char* path, int flags, int mode) override
    {
        Flags = flags;
        Mode = mode;
        Opens++;
        // Each call makes a new file, but they all share one gate, so closing it holds the reads
        // of every gated file.
        if (std::strcmp(path, "gated") == 0) return new GatedFile(&FileGate, GatedBytes, sizeof(GatedBytes));
        return FileOpenerBase::OpenFile(path, flags, mode);
    }

    Gate FileGate;
    uint8_t GatedBytes[64] = {};
    // Atomic because the threaded factory can open files on its own thread while the test reads
    // these values.
    std::atomic<int> Flags{0}, Mode{0}, Opens{0};
};

class CountingCallback final : public VideoReadCallback
{
public:
    void OnPassBegin() override { Begins++; }
    void OnPassEnd() override { Ends++; }
    std::atomic<int> Begins{0}, Ends{0};
};

class ReaderTest : public LsTest::KernelFixture
{
protected:
    // Leaves each test a fresh folder with a 1000-byte movie.vxm whose contents are known from
    // Bytes.
    void SetUp() override
    {
        LsTest::KernelFixture::SetUp();
        Folder = (std::filesystem::temp_directory_path() / "ls-video-reader-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, so from here on Folder holds the name of
        // the folder really created.
        ASSERT_NE(mkdtemp(Folder.data()), nullptr);
        Opener = new TestOpener;
        Bytes.resize(1000);
        // The pattern repeats only after 256 bytes, so a read from a slightly wrong offset shows.
        // Byte 0 is 3, byte 110 is 773 mod 256 = 5 and byte 900 is 6303 mod 256 = 159.
        for (size_t i = 0; i < Bytes.size(); i++)
            Bytes[i] = uint8_t(i * 7 + 3);
        Path = WriteFile("movie.vxm", Bytes);
    }
    void TearDown() override
    {
        // Drops the fixture's own reference. The factories are locals of the test bodies and are
        // gone by now.
        Opener->Release();
        std::filesystem::remove_all(Folder);
        LsTest::KernelFixture::TearDown();
    }
    std::string WriteFile(const char* name, const std::vector<uint8_t>& bytes)
    {
        std::string path = Folder + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    }
    // Returns a new object that the caller adopts. Both kinds share the fixture's opener, so its
    // records cover either.
    VideoReaderFactory* MakeFactory(bool threaded)
    {
        if (threaded) return new ThreadedVideoReaderFactory(nullptr, Opener);
        return new DirectVideoReaderFactory(nullptr, Opener);
    }
    // Polls a status as the library does, until it leaves busy.
    static int32_t Settle(int32_t (VixMvFileReaderInterface::*status)(), VixMvFileReaderInterface* reader)
    {
        int32_t value;
        // An error ends the loop just as success does, so callers must check the value. There is
        // no time limit.
        while ((value = (reader->*status)()) == VIXMV_FILE_BUSY)
            std::this_thread::yield();
        return value;
    }
    // Issues a single read and does not loop for the remainder. A short read still counts as done,
    // and the caller asks GetReadSize how much arrived.
    static int32_t ReadAll(VixMvFileReaderInterface* reader, void* buffer, int64_t size)
    {
        reader->Read(buffer, size);
        return Settle(&VixMvFileReaderInterface::GetReadStatus, reader);
    }

    // Opens the gated file on reader and leaves the reader thread held inside a read of it.
    void HoldThread(VideoFileReader* reader, void* buffer, int64_t size)
    {
        // The open is settled while the gate is still open, so the count taken below can rise only
        // through the read that follows.
        reader->Open("gated");
        Settle(&VixMvFileReaderInterface::GetOpenStatus, reader);
        // Closed before the read is issued, since otherwise the thread could run through the read
        // before the gate shut. The caller must open the gate again, or the thread stays blocked.
        Opener->FileGate.Open = false;
        int entered = Opener->FileGate.Entered.load();
        reader->Read(buffer, size);
        Opener->FileGate.WaitEntered(entered + 1);
    }

    std::string Folder, Path;
    std::vector<uint8_t> Bytes;
    // Holds the reference that came with new until TearDown releases it.
    TestOpener* Opener = nullptr;
};

TEST_F(ReaderTest, SeeksAndReadsWithBothReaderKinds)
{
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "direct");
        Ptr<VideoReaderFactory> factory;
        factory.Adopt(MakeFactory(threaded));
        Ptr<VideoFileReader> reader;
        reader.Adopt(factory->CreateReader());
        ASSERT_TRUE(reader);
        VixMvFileReaderInterface* io = reader->GetInterface();
        // The size is -1 until a file has been opened.
        EXPECT_EQ(io->GetFileSize(), -1);
        io->Open(Path.c_str());
        ASSERT_EQ(Settle(&VixMvFileReaderInterface::GetOpenStatus, io), VIXMV_FILE_DONE);
        // Checked only after the open has settled, because with the threaded kind the opener may
        // not have been called before that.
        EXPECT_EQ(Opener->Flags.load(), 33);
        EXPECT_EQ(Opener->Mode.load(), 438);
        EXPECT_EQ(io->GetFileSize(), 1000);

        // The steps run in order on one open file, each starting where the last one stopped. The
        // first read leaves the position at 100, the seek of 10 moves it to 110, and reading 10
        // leaves 120.
        struct Step
        {
            const char* What;
            int64_t SeekOffset;
            // As the rows show, 0 counts from the start, 1 from the current position and 2 from
            // the end.
            int32_t SeekOrigin; // -1: no seek
            // A seek itself reports nothing. Even 5000 or -5 is taken as the position, and only
            // the following read shows whether it was usable.
            int64_t PositionAfterSeek;
            int64_t ReadSize;
            int32_t Status;
            // -1 marks a failing read, for which size and contents are not compared.
            int64_t BytesRead;
            int64_t From; // where the bytes come from
        };
        const Step steps[] = {
            {"100 from the start", 0, -1, 0, 100, VIXMV_FILE_DONE, 100, 0},
            {"10 on from where the file stands", 10, 1, 110, 10, VIXMV_FILE_DONE, 10, 110},
            {"the end", 0, 2, 1000, 16, VIXMV_FILE_DONE, 0, 0},
            {"100 before the end", -100, 2, 900, 4096, VIXMV_FILE_DONE, 100, 900},
            {"then nothing", 0, -1, 1000, 4096, VIXMV_FILE_DONE, 0, 0},
            {"past the end reads nothing", 5000, 0, 5000, 64, VIXMV_FILE_DONE, 0, 0},
            {"back to the start", 0, 0, 0, 8, VIXMV_FILE_DONE, 8, 0},
            {"before the start fails", -5, 0, -5, 8, VIXMV_FILE_ERROR, -1, 0},
        };
        std::vector<uint8_t> buffer(4096);
        for (const Step& step : steps)
        {
            SCOPED_TRACE(step.What);
            if (step.SeekOrigin >= 0) io->Seek(step.SeekOffset, step.SeekOrigin);
            // Read straight after the seek without waiting, so the threaded reader too must update
            // its position within the call.
            EXPECT_EQ(reader->GetPosition(), step.PositionAfterSeek);
            // Refilled for each step so that bytes left by an earlier read cannot pass for new
            // ones.
            std::fill(buffer.begin(), buffer.end(), 0xEE);
            ASSERT_EQ(ReadAll(io, buffer.data(), step.ReadSize), step.Status);
            if (step.BytesRead < 0) continue;
            EXPECT_EQ(io->GetReadSize(), step.BytesRead);
            EXPECT_EQ(std::memcmp(buffer.data(), Bytes.data() + step.From, size_t(step.BytesRead)), 0);
            // The byte just after the data must be untouched, even when 4096 were asked for and
            // 100 came. The largest count is 100, so the index stays inside the buffer.
            EXPECT_EQ(buffer[size_t(step.BytesRead)], 0xEE);
        }
        io->Close();
        EXPECT_EQ(Settle(&VixMvFileReaderInterface::GetCloseStatus, io), VIXMV_FILE_DONE);
        // Closed: reads fail.
        EXPECT_EQ(ReadAll(io, buffer.data(), 8), VIXMV_FILE_ERROR);
    }
}

// Missing files, and paths that name no regular file (a FIFO would block the open for ever, a folder
// or a device is no movie).
TEST_F(ReaderTest, MissingFilesAndOtherThanRegularFilesFailEveryStatus)
{
    const std::string fifo = Folder + "/pipe.vxm";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {Folder + "/missing.vxm", fifo, Folder, std::string("/dev/zero")})
        for (bool threaded : {false, true})
        {
            SCOPED_TRACE(path + (threaded ? " threaded" : " direct"));
            Ptr<VideoReaderFactory> factory;
            factory.Adopt(MakeFactory(threaded));
            Ptr<VideoFileReader> reader;
            reader.Adopt(factory->CreateReader());
            VixMvFileReaderInterface* io = reader->GetInterface();
            io->Open(path.c_str());
            EXPECT_EQ(Settle(&VixMvFileReaderInterface::GetOpenStatus, io), VIXMV_FILE_ERROR);
            // Neither a read nor a close was requested. The failed open alone must put both in
            // error, and at once, so they are not polled.
            EXPECT_EQ(io->GetReadStatus(), VIXMV_FILE_ERROR);
            EXPECT_EQ(io->GetCloseStatus(), VIXMV_FILE_ERROR);
            EXPECT_EQ(io->GetFileSize(), -1);
        }
}

TEST_F(ReaderTest, ReadsASparseFileBeyondFourGigabytesOfAddressing)
{
    // 3 GB of holes and 100 bytes at the end: sizes and seeks need 64 bits.
    const int64_t size = (int64_t(3) << 30) + 100;
    std::string path = Folder + "/sparse.vxm";
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Extends the file without writing, which leaves a hole that reads as zeros. Its 3221225572
    // bytes are past the signed 32-bit limit of 2147483647.
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ASSERT_EQ(::pwrite(fd, Bytes.data(), 100, size - 100), 100);
    ::close(fd);
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "direct");
        Ptr<VideoReaderFactory> factory;
        factory.Adopt(MakeFactory(threaded));
        Ptr<VideoFileReader> reader;
        reader.Adopt(factory->CreateReader());
        VixMvFileReaderInterface* io = reader->GetInterface();
        io->Open(path.c_str());
        ASSERT_EQ(Settle(&VixMvFileReaderInterface::GetOpenStatus, io), VIXMV_FILE_DONE);
        EXPECT_EQ(io->GetFileSize(), size);
        std::vector<uint8_t> buffer(4096);
        // Lands on 3221225472, where the 100 written bytes begin. The read below asks for 4096 and
        // gets those 100.
        io->Seek(-100, 2);
        ASSERT_EQ(ReadAll(io, buffer.data(), 4096), VIXMV_FILE_DONE);
        ASSERT_EQ(io->GetReadSize(), 100);
        EXPECT_EQ(std::memcmp(buffer.data(), Bytes.data(), 100), 0);
        // One past the largest signed 32-bit offset and inside the hole. buffer[0] still holds 3
        // from the read before, so finding 0 there proves that new bytes arrived.
        io->Seek(int64_t(1) << 31, 0);
        ASSERT_EQ(ReadAll(io, buffer.data(), 16), VIXMV_FILE_DONE);
        EXPECT_EQ(io->GetReadSize(), 16);
        EXPECT_EQ(buffer[0], 0);
    }
}

TEST_F(ReaderTest, ThreadEndsWithTheLastReaderAndStartsWithTheNext)
{
    Ptr<ThreadedVideoReaderFactory> factory;
    factory.Adopt(new ThreadedVideoReaderFactory(nullptr, Opener));
    // Creating the factory starts no thread; the first reader does.
    EXPECT_FALSE(factory->IsThreadRunning());
    for (int round = 0; round < 3; round++)
    {
        SCOPED_TRACE(round);
        Ptr<VideoFileReader> a, b;
        a.Adopt(factory->CreateReader());
        b.Adopt(factory->CreateReader());
        EXPECT_TRUE(factory->IsThreadRunning());
        EXPECT_EQ(factory->GetReaderCount(), 2u);
        a.Clear();
        EXPECT_TRUE(factory->IsThreadRunning());
        // The survivor still works on the same thread.
        VixMvFileReaderInterface* io = b->GetInterface();
        io->Open(Path.c_str());
        EXPECT_EQ(Settle(&VixMvFileReaderInterface::GetOpenStatus, io), VIXMV_FILE_DONE);
        // The thread must have ended when this returns, as the next check does not poll.
        b.Clear();
        EXPECT_FALSE(factory->IsThreadRunning());
        EXPECT_EQ(factory->GetReaderCount(), 0u);
    }
}

TEST_F(ReaderTest, RequestsComeFromTwoPoolBlocksAndAreReused)
{
    Ptr<ThreadedVideoReaderFactory> factory;
    factory.Adopt(new ThreadedVideoReaderFactory(nullptr, Opener));
    Ptr<CountingCallback> callback;
    callback.Adopt(new CountingCallback);
    factory->SetReadCallback(callback.GetPtr());
    Ptr<VideoFileReader> gated, other;
    gated.Adopt(factory->CreateReader());
    other.Adopt(factory->CreateReader());
    gated->Open("gated");
    other->Open(Path.c_str());
    Settle(&VixMvFileReaderInterface::GetOpenStatus, gated.GetPtr());
    Settle(&VixMvFileReaderInterface::GetOpenStatus, other.GetPtr());
    uint8_t byte = 0;
    for (int round = 0; round < 2; round++)
    {
        SCOPED_TRACE(round);
        // One read held on the thread and 127 waiting: 128 requests at once.
        Opener->FileGate.Open = false;
        int entered = Opener->FileGate.Entered.load();
        gated->Read(&byte, 1);
        Opener->FileGate.WaitEntered(entered + 1);
        // All these reads may share one byte because a single thread runs them in turn. Two rounds
        // take 254 bytes of the 1000, so none reaches the end of the file.
        for (int i = 0; i < 127; i++)
            other->Read(&byte, 1);
        // The second round must get by with the same two blocks, which shows that finished
        // requests go back to the pool.
        EXPECT_EQ(factory->GetPoolBlockCount(), 2u);
        // Must come before the call below, which waits for the queue and would never return with
        // the gate closed.
        Opener->FileGate.Open = true;
        factory->SetReadingEnabled(true); // waits for the queue to drain
        EXPECT_EQ(other->GetReadStatus(), VIXMV_FILE_DONE);
        EXPECT_EQ(gated->GetReadStatus(), VIXMV_FILE_DONE);
    }
    EXPECT_EQ(factory->GetPoolBlockCount(), 2u);
    EXPECT_GT(callback->Begins.load(), 0);
    // How many passes the thread makes depends on timing, so the test checks that they pair up
    // rather than an exact number.
    EXPECT_EQ(callback->Begins.load(), callback->Ends.load());
    // Detached before the locals are destroyed, because the callback pointer goes before the
    // factory does.
    factory->SetReadCallback(nullptr);
}

TEST_F(ReaderTest, DestroyedReaderLosesItsQueuedRequests)
{
    Ptr<ThreadedVideoReaderFactory> factory;
    factory.Adopt(new ThreadedVideoReaderFactory(nullptr, Opener));
    Ptr<VideoFileReader> gated, doomed;
    gated.Adopt(factory->CreateReader());
    doomed.Adopt(factory->CreateReader());
    uint8_t held = 0;
    HoldThread(gated.GetPtr(), &held, 1);
    // Queued behind the held read: an open and reads into a buffer the test then checks.
    std::vector<uint8_t> buffer(64, 0xEE);
    // Taken after the gated file was opened, so a later change could only come from the doomed
    // reader's open.
    int opensBefore = Opener->Opens.load();
    doomed->Open(Path.c_str());
    doomed->Read(buffer.data(), 64);
    doomed->Read(buffer.data(), 64);
    // Returns although the thread is still held, so the queued requests are dropped, not waited
    // for.
    doomed.Clear();
    Opener->FileGate.Open = true;
    // Waits for the queue to drain. Without this the checks below could pass merely because a
    // leftover request had not run yet.
    factory->SetReadingEnabled(true);
    EXPECT_EQ(Opener->Opens.load(), opensBefore);
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xEE));
    EXPECT_EQ(factory->GetReaderCount(), 1u);
}

TEST_F(ReaderTest, ReaderDestroyedDuringItsReadWaitsForIt)
{
    Ptr<ThreadedVideoReaderFactory> factory;
    factory.Adopt(new ThreadedVideoReaderFactory(nullptr, Opener));
    Ptr<VideoFileReader> keeper;
    // Keeps the reader count above zero, so that releasing the other reader does not also end the
    // thread.
    keeper.Adopt(factory->CreateReader());
    VideoFileReader* gated = factory->CreateReader();
    std::vector<uint8_t> buffer(64);
    HoldThread(gated, buffer.data(), 64);
    // The gate has to be opened from another thread, since the release below blocks this one until
    // the held read ends.
    std::thread opener(
        [this]
        {
            // The delay gives the release time to begin while the read is still held.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            Opener->FileGate.Open = true;
        });
    // Returns only after the read that uses the reader has finished (ASan sees any use after).
    gated->Release();
    opener.join();
    EXPECT_EQ(factory->GetReaderCount(), 1u);
}

TEST_F(ReaderTest, OpenCopiesThePath)
{
    Ptr<ThreadedVideoReaderFactory> factory;
    factory.Adopt(new ThreadedVideoReaderFactory(nullptr, Opener));
    Ptr<VideoFileReader> gated, reader;
    gated.Adopt(factory->CreateReader());
    reader.Adopt(factory->CreateReader());
    uint8_t held = 0;
    HoldThread(gated.GetPtr(), &held, 1);
    // The open waits in the queue while the caller rewrites its buffer, as the easy player does.
    std::string path = Path;
    reader->Open(path.data());
    // Overwrites the characters but keeps the length. A reader that had kept the pointer would
    // look for a file named with x's and fail to open it.
    std::fill(path.begin(), path.end(), 'x');
    Opener->FileGate.Open = true;
    EXPECT_EQ(Settle(&VixMvFileReaderInterface::GetOpenStatus, reader.GetPtr()), VIXMV_FILE_DONE);
    EXPECT_EQ(reader->GetFileSize(), 1000);
}

TEST_F(ReaderTest, DisabledReadingEmptiesThreadedReadsAndHoldsDirectOnes)
{
    std::vector<uint8_t> buffer(64, 0xEE);
    {
        Ptr<VideoReaderFactory> factory;
        factory.Adopt(MakeFactory(true));
        Ptr<VideoFileReader> reader;
        reader.Adopt(factory->CreateReader());
        reader->Open(Path.c_str());
        Settle(&VixMvFileReaderInterface::GetOpenStatus, reader.GetPtr());
        factory->SetReadingEnabled(false);
        // With reading disabled, a threaded read completes as done with 0 bytes, not as an error,
        // and leaves the buffer alone.
        EXPECT_EQ(ReadAll(reader.GetPtr(), buffer.data(), 64), VIXMV_FILE_DONE);
        EXPECT_EQ(reader->GetReadSize(), 0);
        EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xEE));
        factory->SetReadingEnabled(true);
        EXPECT_EQ(ReadAll(reader.GetPtr(), buffer.data(), 64), VIXMV_FILE_DONE);
        EXPECT_EQ(reader->GetReadSize(), 64);
    }
    {
        Ptr<VideoReaderFactory> factory;
        factory.Adopt(MakeFactory(false));
        Ptr<VideoFileReader> reader;
        reader.Adopt(factory->CreateReader());
        reader->Open(Path.c_str());
        factory->SetReadingEnabled(false);
        std::atomic<bool> done{false};
        // A direct read waits inside the caller, so reading has to be enabled from a second
        // thread.
        std::thread enabler(
            [&]
            {
                // Gives the read time to return too early, which the check of done would then
                // catch.
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                EXPECT_FALSE(done.load()); // the read is still waiting
                factory->SetReadingEnabled(true);
            });
        reader->Read(buffer.data(), 64);
        done = true;
        // Joined before the block ends, because the thread uses done and factory by reference.
        enabler.join();
        EXPECT_EQ(reader->GetReadStatus(), VIXMV_FILE_DONE);
        EXPECT_EQ(reader->GetReadSize(), 64);
    }
}

} // namespace
