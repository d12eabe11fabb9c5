// test-options: tsan
// The frame loop, the movie data it fills, the tag-loader table and the control-tag loaders, loading
// tasks, and playing while a file loads.
#include "fx/load/LoadProcess.h"
#include "fx/load/ButtonDef.h"
#include "fx/load/ControlTags.h"
#include "fx/load/FontTags.h"
#include "fx/load/TagLoaders.h"
#include "fx/load/Task.h"
#include "fx/load/ZlibSupport.h"
#include "fx/media/TagReaders.h"
#include "kernel/MemoryFile.h"
#include "tests/fx/load/FrameTagCodes.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

namespace fs = std::filesystem;
using namespace Lodestone;
using namespace Lodestone::Fx;
using LsTest::BuildMovie;
using LsTest::MatrixLayout;
using LsTest::MovieLayout;
using LsTest::RecordingLog;
using LsTest::SwfWriter;
using LsTest::TagCodes;

namespace
{

// Builds small SWF files in memory, loads them, and checks the frames, labels, imports, resources
// and log messages that result. LoadProcessTest loads on the calling thread, so its tests look at
// a load that has ended. LoadTaskTest serves the bytes through a slow opener and a task manager
// instead, and a gate in the opener holds the load thread at a known byte while the test watches,
// cancels or abandons the load. Fakes for sound, video, sprites and progress record what the
// loader hands them. The opener and its gate must outlive the files that read through them, and
// the gate must be opened before the load can end.
constexpr uint32_t ErrorId = 0x31000;
constexpr uint32_t WarningId = 0x21000;
constexpr int32_t Finished = MovieDataContent::LoadState_Finished;

// Holds back every read that reaches past a byte position until the test opens it, so a load stays
// in progress exactly as long as a test needs, whatever the machine's load.
class ReadGate
{
public:
    // The position is fixed for the life of the gate, so it can be compared without the lock.
    explicit ReadGate(int64_t at) : At(at) {}
    void WaitBefore(int64_t end)
    {
        // A read that ends exactly at the position still passes; one byte further and it waits.
        if (end <= At) return;
        std::unique_lock<std::mutex> lock(M);
        // The predicate deals with spurious wake-ups and with a gate opened before the reader
        // came. The flag is never reset, so after opening no read waits again.
        C.wait(lock, [this] { return IsOpen; });
    }
    // Sets the flag under the lock, so that a reader which has just found it false cannot go to
    // sleep and miss the notification. Calling it twice does no harm, and TearDown relies on that.
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(M);
            IsOpen = true;
        }
        C.notify_all();
    }

private:
    const int64_t At;
    std::mutex M;
    std::condition_variable C;
    bool IsOpen = false;
};

// Serves files from memory; every read sleeps, so a load takes long enough to watch it, and reads
// past the gate wait for it.
class ThrottledOpener final : public FileOpener
{
public:
    // Borrows the bytes and the gate from the opener and owns only its position, which has no
    // lock: one file is for one thread at a time.
    class SlowFile final : public File
    {
    public:
        SlowFile(const std::vector<uint8_t>* bytes, unsigned sleepUs, ReadGate* gate)
            : Bytes(bytes), SleepUs(sleepUs), Gate(gate)
        {
        }
        const char* GetFilePath() override { return "slow.swf"; }
        bool IsValid() override { return true; }
        bool IsWritable() override { return false; }
        int Tell() override { return int(Pos); }
        int64_t Tell64() override { return Pos; }
        int GetLength() override { return int(Bytes->size()); }
        int64_t GetLength64() override { return int64_t(Bytes->size()); }
        int GetErrorCode() override { return 0; }
        int Write(const uint8_t*, int) override { return 0; }
        int Read(uint8_t* buffer, int n) override
        {
            std::this_thread::sleep_for(std::chrono::microseconds(SleepUs));
            // Judged by the bytes asked for, before any are copied. A read that starts before the
            // gate and crosses it waits as a whole, so nothing of it arrives early.
            Gate->WaitBefore(Pos + n);
            // Near the end the count is cut short, and at the end it is 0. With 100 bytes,
            // position 90 and 20 asked for, 10 are copied.
            const int64_t left = std::max<int64_t>(int64_t(Bytes->size()) - Pos, 0);
            const int got = int(std::min<int64_t>(n, left));
            if (got > 0) std::memcpy(buffer, Bytes->data() + Pos, size_t(got));
            Pos += got;
            return got;
        }
        int SkipBytes(int n) override { return int(Seek64(n, SeekCur) >= 0 ? n : 0); }
        int BytesAvailable() override { return int(int64_t(Bytes->size()) - Pos); }
        bool Flush() override { return true; }
        int Seek(int offset, int origin) override { return int(Seek64(offset, origin)); }
        // An origin other than the current position or the end counts from the start. A target
        // before the start returns -1 and leaves the position alone; one past the end stops at the
        // end, so Pos stays within the file.
        int64_t Seek64(int64_t offset, int origin) override
        {
            const int64_t base = origin == SeekCur ? Pos : origin == SeekEnd ? int64_t(Bytes->size()) : 0;
            if (base + offset < 0) return -1;
            Pos = std::min<int64_t>(base + offset, int64_t(Bytes->size()));
            return Pos;
        }
        bool ChangeSize(int) override { return false; }
        int CopyFromStream(File*, int) override { return 0; }
        bool Close() override { return true; }

    private:
        const std::vector<uint8_t>* Bytes;
        unsigned SleepUs;
        ReadGate* Gate;
        int64_t Pos = 0;
    };

    // Reads past gateAt wait for OpenGate (by default none does).
    ThrottledOpener(std::vector<uint8_t> bytes, unsigned sleepUs, int64_t gateAt = INT64_MAX)
        : Bytes(std::move(bytes)), SleepUs(sleepUs), Gate(gateAt)
    {
    }
    // Any path opens the same bytes. Each file has its own position but shares the one gate, so a
    // single OpenGate releases them all.
    File* OpenFile(const char*, int, int) override { return new SlowFile(&Bytes, SleepUs, &Gate); }
    // A constant time, so the file never looks changed between two opens.
    int64_t GetFileModifyTime(const char*) override { return 1; }
    void OpenGate() { Gate.Open(); }

private:
    std::vector<uint8_t> Bytes;
    unsigned SleepUs;
    ReadGate Gate;
};

// Counts the wake-ups seen when each tag is announced.
class WakeRecorder final : public LoadProgressListener
{
public:
    // Runs inside the load, just before the loop deals with the tag, so the count stored for a tag
    // includes wake-ups that happened ahead of it. Until the test has set Sync it stores 0.
    void ProcessTag(const char*, const TagInfo& tag, bool) override
    {
        Tags.push_back({tag.TagType, Sync ? Sync->GetWakeCount() : 0});
    }
    struct Seen
    {
        uint32_t Code;
        uint64_t Wakes;
    };
    // Borrowed from the content of the movie being loaded, so that movie must live as long as the
    // recorder is in use.
    LoadSync* Sync = nullptr;
    std::vector<Seen> Tags;
};

// Notes which entry point was called and with which code, in order, so one comparison shows both
// the dispatch and the sequence.
class FakeSoundReader final : public SoundTagReader
{
public:
    void DefineSoundLoader(LoadProcess*, const TagInfo& t) override
    {
        Calls.push_back({"define", t.TagType});
    }
    void StartSoundLoader(LoadProcess*, const TagInfo& t) override { Calls.push_back({"start", t.TagType}); }
    void ButtonSoundLoader(LoadProcess*, const TagInfo& t) override
    {
        Calls.push_back({"button", t.TagType});
    }
    void DefineExternalSound(LoadProcess*, const TagInfo& t) override
    {
        Calls.push_back({"ext", t.TagType});
    }
    void DefineExternalStreamSound(LoadProcess*, const TagInfo& t) override
    {
        Calls.push_back({"extstream", t.TagType});
    }
    void SoundStreamHeadLoader(LoadProcess* p, const TagInfo& t) override
    {
        Calls.push_back({"head", t.TagType});
        // Reading a byte proves that the stream stands at the start of the tag's body when the
        // reader is called. A later head tag overwrites the value.
        HeadFirstByte = p->ReadU8();
    }
    void SoundStreamBlockLoader(LoadProcess*, const TagInfo& t) override
    {
        Calls.push_back({"block", t.TagType});
    }
    std::vector<std::pair<std::string, uint32_t>> Calls;
    uint8_t HeadFirstByte = 0;
};

class FakeAudioState final : public AudioState
{
public:
    // The interface asks for a writable reader from a const method. The cast is well defined
    // because the test creates the state itself as a non-const object.
    SoundTagReader* GetSoundTagReader() const override { return const_cast<FakeSoundReader*>(&Reader); }
    FakeSoundReader Reader;
};

class FakeVideoState final : public VideoState
{
public:
    class Reader final : public VideoTagReader
    {
    public:
        void ReadDefineVideoStreamTag(LoadProcess*, const TagInfo& t) override { Codes.push_back(t.TagType); }
        std::vector<uint32_t> Codes;
    };
    VideoTagReader* GetVideoTagReader() const override { return const_cast<Reader*>(&TheReader); }
    Reader TheReader;
};

// A sprite being read: what the frame loop hands it.
class FakeSprite final : public LoadingSprite
{
public:
    // Only the codes are kept, copied at once, so the record does not depend on how long the tags'
    // memory lives.
    void SetLoadingPlaylistFrame(const FrameTagList& tags, LogState*) override
    {
        Frames.push_back(TagCodes(tags));
    }
    void AddFrameName(const String& label, LogState*) override { Labels.push_back(label.ToCStr()); }
    std::vector<std::vector<uint32_t>> Frames;
    std::vector<std::string> Labels;
};

// Tag 91 has no standard meaning: the tests use it to enter and leave a sprite as DefineSprite does.
FakeSprite* TheFakeSprite = nullptr;
// A tag loader is a plain function with no object behind it, so the sprite reaches it through a
// global that the test sets before the load and clears after it. The load state tells whether this
// is the entering or the leaving tag.
void ToggleSpriteLoader(LoadProcess* process, const TagInfo&)
{
    if (process->GetLoadState() == LoadProcess::Timeline_Main)
        process->SetLoadingSprite(TheFakeSprite);
    else
    {
        // Must come while the sprite is still set: the tags gathered inside then form a frame of
        // the sprite and stay out of the main timeline's frame.
        process->CommitFrameTags();
        process->SetLoadingSprite(nullptr);
    }
}

// The declared frame count is independent of the ShowFrame tags in the data, and several tests
// make the two disagree on purpose. No End tag is added here, so most movies simply run out of
// data.
std::vector<uint8_t> Movie(const std::vector<uint8_t>& tags, uint16_t frames = 1, uint8_t version = 10,
                           const char* signature = "FWS")
{
    MovieLayout layout;
    layout.FrameCount = frames;
    layout.Version = version;
    layout.Signature = signature;
    return BuildMovie(layout, tags);
}

class LoadProcessTest : public LsTest::KernelFixture
{
protected:
    // The log and zlib support come before MakeLoader, which hands both to the new loader.
    void SetUp() override
    {
        KernelFixture::SetUp();
        TheLog.Adopt(new RecordingLog());
        Zlib.Adopt(new ZlibSupport());
        MakeLoader(nullptr);
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the loader was given pointers to the zlib support and the log,
        // so it goes first.
        TheLoader.reset();
        Zlib.Clear();
        TheLog.Clear();
        KernelFixture::TearDown();
    }
    // The old loader is destroyed before the new one is made, so two never exist together. States
    // set on the old loader are lost and have to be set again; only the log is attached here.
    // Loads from memory work with a null opener.
    void MakeLoader(FileOpener* opener)
    {
        TheLoader.reset();
        TheLoader = std::make_unique<Loader>(opener, Zlib.GetPtr());
        TheLoader->SetLog(TheLog.GetPtr());
    }
    // Made anew for each load, so a state set on the loader between two loads takes effect in the
    // second.
    Ptr<LoadStates> States()
    {
        Ptr<LoadStates> states;
        states.Adopt(new LoadStates(TheLoader->GetLoaderImpl()));
        return states;
    }
    // Loads on this thread (no task manager).
    Ptr<MovieData> Load(const std::vector<uint8_t>& bytes)
    {
        Ptr<MovieData> data;
        // The temporary from States() lives until this whole expression ends, so its pointer holds
        // throughout the load, which runs inside the call. A refused file leaves the result empty.
        data.Adopt(TheLoader->GetLoaderImpl()->CreateMovieDataFromMemory(States().GetPtr(), bytes.data(),
                                                                         uint32_t(bytes.size()), 0));
        return data;
    }
    // Empties the log and drops the messages with other ids, so a test that needs two kinds must
    // take them in one go, as FrameLoopEndsInTheRightState does.
    std::vector<std::string> Messages(uint32_t id)
    {
        std::vector<std::string> out;
        for (const RecordingLog::Message& m : TheLog->Take())
            if (m.Id == id) out.push_back(m.Text);
        return out;
    }

    Ptr<RecordingLog> TheLog;
    Ptr<ZlibSupport> Zlib;
    std::unique_ptr<Loader> TheLoader;
};

TEST_F(LoadProcessTest, FrameLoopEndsInTheRightState)
{
    SwfWriter trailingExecute, trailingInit, threeFrames, earlyEnd, unknown, empty;
    trailingExecute.SetBackgroundColor(1, 2, 3).ShowFrame().SetBackgroundColor(4, 5, 6);
    trailingInit.SetBackgroundColor(1, 2, 3).ShowFrame().ImportAssets("lib.swf", {{1, "a"}});
    threeFrames.ShowFrame().ShowFrame().SetBackgroundColor(1, 1, 1).ShowFrame();
    earlyEnd.ShowFrame().End().ShowFrame().ShowFrame();
    // 76 and 82 wait for the script support to register them; 24 and 1000 have loaders that do nothing.
    unknown.Tag(76, {1, 0})
        .Tag(82, {1, 2, 3})
        .Tag(3, {9})
        .Tag(24, {})
        .Tag(1000, {1, 2})
        .Tag(92, {})
        .ShowFrame();
    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Tags;
        uint16_t DeclaredFrames;
        uint32_t LoadingFrame;
        std::vector<std::string> Errors;
        std::vector<std::string> Warnings;
    };
    // Declared frames against frames reached. Tags after the last ShowFrame count as one more
    // frame, so one ShowFrame and a trailing tag give 2, while no tags give 0 even though one
    // frame is declared. A third frame with two declared is counted as well but logs an error.
    const Case cases[] = {
        {"no tags", empty.Data, 1, 0, {}, {}},
        {"trailing execute tags", trailingExecute.Data, 2, 2, {}, {}},
        {"trailing init-action tags", trailingInit.Data, 2, 2, {}, {}},
        {"frame past the count",
         threeFrames.Data,
         2,
         3,
         {"Invalid SWF file: failed to load frame #3 since total frames counter is 2"},
         {}},
        {"early end",
         earlyEnd.Data,
         3,
         1,
         {},
         {"Loader - Stream-end tag hit, but not at the end of the file yet; stopping for safety"}},
        {"unknown and silent codes", unknown.Data, 1, 1, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Clears messages left by the previous case, which would otherwise be charged to this one.
        TheLog->Take();
        Ptr<MovieData> data = Load(Movie(c.Tags, c.DeclaredFrames));
        ASSERT_TRUE(data);
        MovieDataContent* content = data->GetContent();
        EXPECT_EQ(content->GetLoadState(), Finished);
        EXPECT_EQ(content->GetLoadingFrame(), c.LoadingFrame);
        // The array is sized by the header, not by the frames found: it stays at 2 when a third
        // frame arrives.
        EXPECT_EQ(content->GetFrameArraySize(), c.DeclaredFrames);
        const std::vector<RecordingLog::Message> all = TheLog->Take();
        std::vector<std::string> errors, warnings;
        // Whatever is not an error lands among the warnings, so an unexpected message of any other
        // id fails the case too.
        for (const auto& m : all)
            (m.Id == ErrorId ? errors : warnings).push_back(m.Text);
        EXPECT_EQ(errors, c.Errors);
        EXPECT_EQ(warnings, c.Warnings);
    }
}

TEST_F(LoadProcessTest, FramesHoldTheirTagsAndBindRecords)
{
    SwfWriter w;
    w.SetBackgroundColor(1, 2, 3).ImportAssets("lib.swf", {{7, "seven"}}).ShowFrame();
    w.SetBackgroundColor(4, 5, 6).SetBackgroundColor(7, 8, 9).ShowFrame();
    Ptr<MovieData> data = Load(Movie(w.Data, 2));
    MovieDataContent* content = data->GetContent();
    ASSERT_EQ(content->GetLoadingFrame(), 2u);
    // The import is missing from the ordinary list because it is kept with the init-action tags,
    // checked below.
    EXPECT_EQ(TagCodes(content->GetFrameTags(0)), std::vector<uint32_t>({9}));
    EXPECT_EQ(TagCodes(content->GetFrameTags(1)), std::vector<uint32_t>({9, 9}));
    EXPECT_EQ(content->GetFrameTags(5).TagCount, 0u); // past the array: an empty list
    FrameTagList init;
    ASSERT_TRUE(content->GetInitActionTags(0, &init));
    EXPECT_EQ(TagCodes(init), std::vector<uint32_t>({57}));
    EXPECT_FALSE(content->GetInitActionTags(2, &init));
    // The cast relies on the code 9 checked above. The second tag of the frame carries 7, 8, 9,
    // which shows that the file order is kept.
    const auto* color = static_cast<const SetBackgroundColorTag*>(content->GetFrameTags(1).pTagArray[1]);
    EXPECT_EQ(color->BackgroundColor.ToColor32(), Render::Color(7, 8, 9, 255).ToColor32());

    // There is one record per frame, linked in frame order, and frame 1 has one although it
    // imports nothing.
    FrameBindRecord* first = content->GetFrameBindRecords();
    ASSERT_TRUE(first && first->pNext);
    EXPECT_EQ(first->Frame, 0u);
    EXPECT_EQ(first->ImportCount, 1u);
    ASSERT_TRUE(first->pImports);
    EXPECT_STREQ(first->pImports->SourceUrl.ToCStr(), "lib.swf");
    EXPECT_EQ(first->pNext->Frame, 1u);
    EXPECT_EQ(first->pNext->ImportCount, 0u);
    EXPECT_GT(first->pNext->BytesLoaded, first->BytesLoaded);
    // ShowFrame tags are counted too: three colours, one import and two ShowFrames.
    EXPECT_EQ(content->GetTagCount(), 6u);
}

// The table belongs to the process, not to a loader, so whatever a test registers stays until it
// is taken out.
TEST_F(LoadProcessTest, TagLoaderTableLookupAndRegistration)
{
    EXPECT_TRUE(HasTagLoader(0));
    EXPECT_FALSE(HasTagLoader(1)); // ShowFrame is the loop's own
    EXPECT_TRUE(HasTagLoader(24));
    EXPECT_TRUE(HasTagLoader(1000));
    EXPECT_FALSE(HasTagLoader(1001));
    EXPECT_FALSE(HasTagLoader(76));
    EXPECT_FALSE(HasTagLoader(82));
    EXPECT_FALSE(HasTagLoader(92));
    EXPECT_FALSE(HasTagLoader(999));
    EXPECT_FALSE(HasTagLoader(1010));
    EXPECT_TRUE(TheLoader->HasTagLoader(26));

    // Registration is refused for 92, which has no loader, and for 1005 and 1006, which keep the
    // ones they have. Code 91 is free to take.
    EXPECT_FALSE(RegisterTagLoader(92, ToggleSpriteLoader));
    EXPECT_FALSE(RegisterTagLoader(1005, ToggleSpriteLoader));
    EXPECT_FALSE(RegisterTagLoader(1006, ToggleSpriteLoader));
    EXPECT_FALSE(HasTagLoader(92));
    EXPECT_EQ(GetTagLoader(1005), &Fx_DefineFontLoader); // the runtime's codes stay as built
    EXPECT_TRUE(HasTagLoader(1006));
    EXPECT_TRUE(RegisterTagLoader(91, ToggleSpriteLoader));
    EXPECT_EQ(GetTagLoader(91), &ToggleSpriteLoader);
    // Registering null removes the entry, and leaves the table as the next test expects it.
    EXPECT_TRUE(RegisterTagLoader(91, nullptr));
    EXPECT_FALSE(HasTagLoader(91));
}

TEST_F(LoadProcessTest, TagMemoryUsesPagesForSmallRequests)
{
    MemoryHeap* heap = Memory::GetGlobalHeap();
    TagMemoryAllocator memory(heap);
    const size_t before = heap->GetUsedSpace();
    uint8_t* a = static_cast<uint8_t*>(memory.Alloc(40));
    const size_t afterPage = heap->GetUsedSpace();
    // Small requests follow one another in the page, each aligned: no heap call each.
    for (int i = 1; i < 100; ++i)
        EXPECT_EQ(memory.Alloc(40), a + 48 * i);
    EXPECT_EQ(heap->GetUsedSpace(), afterPage);
    EXPECT_GT(afterPage, before);

    TagMemoryAllocator sizes(heap);
    uint8_t* page = static_cast<uint8_t*>(sizes.Alloc(8));
    // 4,088 bytes is the largest request that a page serves, and one byte more gets a block of its
    // own. The first 8 bytes take 16, so this block starts at 16; it takes 4096, which is where
    // the last request below lands.
    uint8_t* fits = static_cast<uint8_t*>(sizes.Alloc(4088));
    EXPECT_EQ(fits, page + 16); // 4,088 bytes come from the page
    uint8_t* own = static_cast<uint8_t*>(sizes.Alloc(4089));
    // Compares with the limits of the page, so the block may lie on either side of it.
    EXPECT_TRUE(own < page || own >= page + TagMemoryAllocator::PageBytes);
    EXPECT_EQ(sizes.Alloc(8), fits + 4096); // the page is left as it was
}

TEST_F(LoadProcessTest, ShapePagePoolGivesBackTheTail)
{
    ShapePagePool pool(Memory::GetGlobalHeap());
    uint8_t* a = static_cast<uint8_t*>(pool.Alloc(1000));
    // Keeps 100 of the 1,000 bytes. The next block starts at 104, because 100 is rounded up to a
    // multiple of 8.
    pool.ReturnTail(a, 100);
    EXPECT_EQ(pool.Alloc(16), a + 104);
    uint8_t* big = static_cast<uint8_t*>(pool.Alloc(20000));
    ASSERT_TRUE(big);
    // Writes the last byte to check that the block really spans the 20,000 bytes asked for.
    big[19999] = 1;
}

TEST_F(LoadProcessTest, GetFrameNumber)
{
    SwfWriter w;
    // Frame 0 is "intro", frame 1 has both "3x" and "3", and frame 2 has no label. The label "3"
    // and the number 3 thus lead to different frames, which lets the cases tell them apart.
    w.FrameLabel("intro").ShowFrame().FrameLabel("3x").FrameLabel("3").ShowFrame().ShowFrame();
    Ptr<MovieData> data = Load(Movie(w.Data, 3));
    struct Case
    {
        const char* Label;
        bool AllowNumber;
        bool Found;
        uint32_t Frame;
    };
    // Numbers count from one and results from zero, so "3" gives 2 and "0" wraps round to
    // 0xFFFFFFFF. With numbers allowed, a number wins over a label spelled the same. Labels are
    // compared without case.
    const Case cases[] = {
        {"3", true, true, 2},
        {"+2", true, true, 1},
        {" 2", true, true, 1},
        {"1 2", true, false, 0}, // a number form that does not convert whole
        {"3x", true, true, 1},   // not a number form: looked up
        {"3", false, true, 1},   // numbers are labels too without allowNumber
        {"INTRO", true, true, 0},
        {"0", true, true, 0xFFFFFFFFu}, // no frame has it; callers compare with the
                                        // count
        {"", true, false, 0},
        {"missing", true, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Label);
        // A value that no case expects, so a call that reports success without writing the frame
        // is noticed.
        uint32_t frame = 12345;
        EXPECT_EQ(data->GetFrameNumber(c.Label, &frame, c.AllowNumber), c.Found);
        if (c.Found)
        {
            EXPECT_EQ(frame, c.Frame);
        }
    }
    EXPECT_FALSE(data->GetFrameNumber(nullptr, nullptr, true));
}

TEST_F(LoadProcessTest, LabelsOfAFrame)
{
    SwfWriter w;
    w.FrameLabel("a")
        .ShowFrame()
        .FrameLabel("b")
        .FrameLabel("c")
        .ShowFrame()
        .ShowFrame()
        .FrameLabel("A")
        .ShowFrame();
    Ptr<MovieData> data = Load(Movie(w.Data, 4));
    Array<String> labels;
    ASSERT_TRUE(data->GetFrameLabels(1, &labels));
    std::vector<std::string> names;
    for (const String& s : labels)
        names.push_back(s.ToCStr());
    // Sorted because the order in which the labels of one frame come back is not part of what is
    // tested.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, std::vector<std::string>({"b", "c"}));
    String label;
    uint32_t at = 99;
    // Frame 2 has no label, so the answer comes from the nearest earlier frame that has one, and
    // its number is returned as well. Which of the two labels is chosen stays open.
    ASSERT_TRUE(data->GetFrameLabel(2, &label, &at));
    EXPECT_EQ(at, 1u);
    EXPECT_TRUE(std::string(label.ToCStr()) == "b" || std::string(label.ToCStr()) == "c");
    // A repeated label (without case) moves to the newer frame.
    uint32_t frame = 0;
    ASSERT_TRUE(data->GetFrameNumber("a", &frame, false));
    EXPECT_EQ(frame, 3u);
    Array<String> none;
    // Frame 0 lost its only label when "A" on frame 3 took it over.
    EXPECT_FALSE(data->GetFrameLabels(0, &none));
}

TEST_F(LoadProcessTest, ScenesAndTheirLabels)
{
    struct Case
    {
        const char* Name;
        std::vector<std::pair<uint32_t, std::string>> Scenes;
        std::vector<std::pair<uint32_t, std::string>> Labels;
        std::vector<uint32_t> NumFrames;
        std::vector<size_t> LabelCounts;
    };
    // A scene runs to the offset of the next one, and the last to the 40 declared frames: offsets
    // 0, 10 and 25 give 10, 15 and 15. Label 9 still belongs to the first scene and label 10 to
    // the second. A label before the first scene is counted in that scene. Where the next offset
    // is smaller, as with 30 and then 10, the length is 0 instead of negative.
    const Case cases[] = {
        {"scenes without labels", {{0, "s1"}, {10, "s2"}, {25, "s3"}}, {}, {10, 15, 15}, {0, 0, 0}},
        {"scenes with labels",
         {{0, "s1"}, {10, "s2"}, {25, "s3"}},
         {{0, "l0"}, {9, "l9"}, {10, "l10"}, {30, "l30"}},
         {10, 15, 15},
         {2, 1, 1}},
        {"labels before the first scene",
         {{5, "s1"}, {20, "s2"}},
         {{2, "early"}, {21, "late"}},
         {15, 20},
         {1, 1}},
        {"offsets out of order", {{30, "s1"}, {10, "s2"}}, {}, {0, 30}, {0, 0}},
        {"labels without scenes", {}, {{1, "x"}}, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        SwfWriter w;
        w.SceneAndFrameLabelData(c.Scenes, c.Labels);
        // Only the first table counts.
        if (!c.Scenes.empty()) w.SceneAndFrameLabelData({{0, "ignored"}}, {});
        w.ShowFrame();
        // One ShowFrame is enough: the length of the last scene comes from the declared 40 frames,
        // not from the frames read.
        Ptr<MovieData> data = Load(Movie(w.Data, 40));
        uint32_t count = 0;
        SceneInfo* scenes = data->GetContent()->GetScenes(&count);
        ASSERT_EQ(count, c.Scenes.size());
        EXPECT_EQ(scenes == nullptr, c.Scenes.empty());
        for (uint32_t i = 0; i < count; ++i)
        {
            EXPECT_STREQ(scenes[i].Name.ToCStr(), c.Scenes[i].second.c_str());
            EXPECT_EQ(scenes[i].NumFrames, c.NumFrames[i]);
            EXPECT_EQ(scenes[i].Labels.GetSize(), c.LabelCounts[i]);
        }
    }
}

TEST_F(LoadProcessTest, HostileSceneCountsEndAtOnce)
{
    SwfWriter w;
    // The body has six bytes, so whatever count it claims, no more than one scene may come out,
    // and the load has to finish.
    w.Tag(86, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00}).ShowFrame();
    Ptr<MovieData> data = Load(Movie(w.Data, 1));
    uint32_t count = 0;
    data->GetContent()->GetScenes(&count);
    EXPECT_LE(count, 1u);
    EXPECT_EQ(data->GetContent()->GetLoadState(), Finished);
}

TEST_F(LoadProcessTest, ExportsAndImports)
{
    SwfWriter w;
    // The imports come first, so id 40 is already known when the export is read. Id 50 is defined
    // only by an import in the next frame, so its export fails.
    w.ImportAssets("a.swf", {{40, "x"}, {41, "y"}}).ExportAssets({{40, "Forty"}, {50, "Later"}}).ShowFrame();
    w.ImportAssets("b.swf", {{42, "z"}}, true).ImportAssets("c.swf", {{50, "w"}}).ShowFrame();
    Ptr<MovieData> data = Load(Movie(w.Data, 2));
    MovieDataContent* content = data->GetContent();
    EXPECT_EQ(Messages(ErrorId), std::vector<std::string>({"Don't know how to export Resource 'Later'"}));
    ResourceHandle handle;
    ASSERT_TRUE(content->FindExport(String("FORTY"), &handle));
    EXPECT_TRUE(handle.IsIndex());
    // Bind indices are dealt out in file order across the imports: 40 and 41 get 0 and 1, 42 gets
    // 2 and 50 gets 3, which makes the four counted below.
    EXPECT_EQ(handle.GetBindIndex(), 0u);
    String name;
    ASSERT_TRUE(content->GetExportName(40, &name));
    EXPECT_STREQ(name.ToCStr(), "Forty");
    EXPECT_FALSE(content->FindExport(String("Later"), &handle)); // not retried once 50 is defined

    // The list follows the file, and the import index runs on across frames instead of starting
    // again in each.
    ImportRecord* a = content->GetImports();
    ASSERT_TRUE(a && a->pNext && a->pNext->pNext);
    ImportRecord* b = a->pNext;
    ImportRecord* c = b->pNext;
    EXPECT_EQ(a->ImportIndex, 0u);
    EXPECT_EQ(b->ImportIndex, 1u);
    EXPECT_EQ(c->ImportIndex, 2u);
    EXPECT_EQ(a->Frame, 0u);
    EXPECT_EQ(b->Frame, 1u);
    ASSERT_EQ(a->SymbolCount, 2u);
    EXPECT_STREQ(a->pSymbols[1].SymbolName.ToCStr(), "y");
    // ImportAssets2's two extra bytes are skipped before the count.
    EXPECT_STREQ(b->SourceUrl.ToCStr(), "b.swf");
    ASSERT_EQ(b->SymbolCount, 1u);
    EXPECT_EQ(b->pSymbols[0].CharacterId, 42u);
    EXPECT_STREQ(b->pSymbols[0].SymbolName.ToCStr(), "z");
    EXPECT_EQ(b->pSymbols[0].BindIndex, 2u);
    ASSERT_TRUE(content->GetResourceHandle(41, &handle));
    EXPECT_EQ(handle.GetBindIndex(), 1u);
    EXPECT_EQ(content->GetResourceIndexCount(), 4u);

    FrameTagList init;
    ASSERT_TRUE(content->GetInitActionTags(1, &init));
    ASSERT_EQ(TagCodes(init), std::vector<uint32_t>({57, 57}));
    // The tag in the frame carries only the index of its record. The second import of frame 1 is
    // the third in the file, hence 2.
    EXPECT_EQ(static_cast<const ImportTag*>(init.pTagArray[1])->GetImportIndex(), 2u);
    EXPECT_EQ(content->GetInitActionFrameCount(), 2u);
}

TEST_F(LoadProcessTest, PlacementsAreStoredAsRead)
{
    MatrixLayout m;
    m.TranslateX = 200;
    m.TranslateY = -40;
    LsTest::CxformLayout cx;
    cx.HasAdd = true;
    cx.Add[0] = 10;
    struct Case
    {
        const char* Name;
        uint32_t Attributes;
        uint8_t Version;
        std::vector<uint8_t> Tags;
        std::vector<uint32_t> Stored;
        std::vector<std::string> Errors;
    };
    SwfWriter po, poCx, po2, po2Clip, po3Clip, removals;
    po.PlaceObject(1, 2, m);
    poCx.PlaceObject(1, 2, m, &cx);
    po2.PlaceObject2(1, 2, m);
    po2Clip.PlaceObject2(1, 2, m, true);
    po3Clip.PlaceObject2(1, 2, m, true, true);
    removals.RemoveObject(3, 4).RemoveObject2(5);
    // Attribute 8 marks an AS3 file. Without AS2 support, tags that need it are refused with a
    // message and leave nothing in the frame, while the same removals and clip actions are stored
    // in an AS3 file. A plain PlaceObject or PlaceObject2 is stored even without the attribute.
    const Case cases[] = {
        {"PlaceObject", 0, 10, po.Data, {4}, {}},
        {"PlaceObject2 in an AS2 file", 0, 10, po2.Data, {26}, {}},
        {"PlaceObject2 with clip actions, AS2",
         0,
         10,
         po2Clip.Data,
         {},
         {"Fx_PlaceObject2Loader - AS2 support is not installed. Tag is skipped."}},
        {"PlaceObject3 with clip actions, AS2",
         0,
         10,
         po3Clip.Data,
         {},
         {"Fx_PlaceObject3Loader - AS2 support is not installed. Tag is skipped."}},
        {"removals, AS2",
         0,
         10,
         removals.Data,
         {},
         {"Fx_RemoveObjectLoader - AS2 support is not installed. Tag is skipped.",
          "Fx_RemoveObject2Loader - AS2 support is not installed. Tag is skipped."}},
        {"removals, AS3", 8, 10, removals.Data, {5, 28}, {}},
        {"PlaceObject2 with clip actions, AS3", 8, 10, po2Clip.Data, {26}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TheLog->Take();
        SwfWriter w;
        // The attributes go first, because the loaders choose between the AS2 and AS3 paths as
        // they meet each placement.
        w.FileAttributes(c.Attributes).Raw(c.Tags).ShowFrame();
        Ptr<MovieData> data = Load(Movie(w.Data, 1, c.Version));
        EXPECT_EQ(TagCodes(data->GetContent()->GetFrameTags(0)), c.Stored);
        EXPECT_EQ(Messages(ErrorId), c.Errors);
    }

    // The fields of the stored forms.
    SwfWriter w;
    w.FileAttributes(8).Raw(poCx.Data).Raw(po.Data).Raw(po2Clip.Data).Raw(removals.Data).ShowFrame();
    Ptr<MovieData> data = Load(Movie(w.Data, 1, 5));
    const FrameTagList tags = data->GetContent()->GetFrameTags(0);
    // An assertion, since the code below reads five entries and casts each one by its place in the
    // list.
    ASSERT_EQ(tags.TagCount, 5u);
    const auto* withCx = static_cast<const PlaceObjectTag*>(tags.pTagArray[0]);
    const auto* plain = static_cast<const PlaceObjectTag*>(tags.pTagArray[1]);
    EXPECT_TRUE(withCx->HasCxform());
    EXPECT_FALSE(plain->HasCxform());
    // The stored data is the tag's body as it stood in the file; the + 2 steps over the short tag
    // header that the writer put in front.
    EXPECT_EQ(std::vector<uint8_t>(plain->GetData(), plain->GetData() + plain->GetDataSize()),
              std::vector<uint8_t>(po.Data.begin() + 2, po.Data.end()));
    // Clip actions in an AS3 file: the flags byte leads an 8-byte gap and the body follows whole.
    const auto* clip = static_cast<const PlaceObject2Tag*>(tags.pTagArray[2]);
    EXPECT_EQ(clip->GetLayout(), uint32_t(PlaceObject2Tag::Layout_Swf3));
    const std::vector<uint8_t> body(po2Clip.Data.begin() + 2, po2Clip.Data.end());
    ASSERT_EQ(clip->GetDataSize(), body.size() + 8);
    EXPECT_EQ(clip->GetData()[0], body[0]);
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(clip->GetData()[i], 0);
    EXPECT_EQ(std::vector<uint8_t>(clip->GetData() + 8, clip->GetData() + clip->GetDataSize()), body);
    const auto* remove = static_cast<const RemoveObjectTag*>(tags.pTagArray[3]);
    EXPECT_EQ(remove->CharacterId, 3);
    EXPECT_EQ(remove->Depth, 4);
    EXPECT_EQ(static_cast<const RemoveObject2Tag*>(tags.pTagArray[4])->Depth, 5);
}

TEST_F(LoadProcessTest, ActionTagsAreRefused)
{
    SwfWriter w;
    w.DoAction().DoInitAction(1).ShowFrame();
    // Both kinds of file refuse the two tags but give different reasons, and in neither does
    // anything reach the frame.
    struct Case
    {
        uint32_t Attributes;
        std::vector<std::string> Errors;
    };
    const Case cases[] = {
        {0,
         {"Fx_DoActionLoader - AS2 support is not installed. Tag is skipped.",
          "Fx_DoInitActionLoader - AS2 support is not installed. Tag is skipped."}},
        {8,
         {"Fx_DoActionLoader - DoAction tag shouldn't appear in AS3 swf. Tag is skipped.",
          "Fx_DoInitActionLoader - DoInitAction tag shouldn't appear in AS3 swf. Tag is skipped."}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Attributes);
        SwfWriter file;
        file.FileAttributes(c.Attributes).Raw(w.Data);
        Ptr<MovieData> data = Load(Movie(file.Data));
        EXPECT_EQ(Messages(ErrorId), c.Errors);
        EXPECT_EQ(data->GetContent()->GetFrameTags(0).TagCount, 0u);
    }
}

TEST_F(LoadProcessTest, SpriteFramesAndLabelsGoToTheSprite)
{
    FakeSprite sprite;
    TheFakeSprite = &sprite;
    ASSERT_TRUE(RegisterTagLoader(91, ToggleSpriteLoader));
    SwfWriter w;
    // Attribute 8 is needed for the removals to be stored. The sprite gets a label, a removal and
    // a binary tag but no ShowFrame, so its one frame exists only because the toggle commits the
    // tags on leaving.
    w.FileAttributes(8).Tag(91, {}).FrameLabel("inner").RemoveObject2(1).DefineBinaryData(30, {1, 2});
    w.Tag(91, {}).FrameLabel("outer").DefineBinaryData(31, {}).RemoveObject2(2).ShowFrame();
    Ptr<MovieData> data = Load(Movie(w.Data));
    // Undone right after the load and before the checks, because the table outlives the test and
    // the sprite is a local variable.
    RegisterTagLoader(91, nullptr);
    TheFakeSprite = nullptr;

    MovieDataContent* content = data->GetContent();
    EXPECT_EQ(sprite.Labels, std::vector<std::string>({"inner"}));
    EXPECT_EQ(sprite.Frames, std::vector<std::vector<uint32_t>>({{28}}));
    uint32_t frame = 9;
    EXPECT_FALSE(content->GetFrameNumber("inner", &frame, false));
    EXPECT_TRUE(content->GetFrameNumber("outer", &frame, false));
    EXPECT_EQ(TagCodes(content->GetFrameTags(0)), std::vector<uint32_t>({28}));
    const std::string error =
        "Tag 'DefineBinaryData' (87) is not supported, potentially 'TLF text' fields are "
        "used. Switch to 'Classic Text'.";
    // Both binary tags log the error, but only the one on the main timeline registers a resource,
    // as the next checks show.
    EXPECT_EQ(Messages(ErrorId), std::vector<std::string>({error, error}));
    ResourceHandle handle;
    EXPECT_FALSE(content->GetResourceHandle(30, &handle)); // inside the sprite: nothing registered
    ASSERT_TRUE(content->GetResourceHandle(31, &handle));
    EXPECT_EQ(handle.GetResourcePtr()->GetResourceTypeCode(), 0x8100u);
    const auto* button = dynamic_cast<const ButtonDef*>(handle.GetResourcePtr());
    ASSERT_NE(button, nullptr); // a real, empty button definition
    EXPECT_EQ(button->GetRecords().GetSize(), 0u);
}

TEST_F(LoadProcessTest, BuiltInIdsResolveInAnEmptyFile)
{
    Ptr<MovieData> data = Load(Movie({}));
    // These ids lie above 0xFFFF, out of reach of the 16-bit character ids in a file, so no
    // definition can replace them. The second number is the type code expected for each.
    const std::pair<uint32_t, uint32_t> ids[] = {
        {0x10001, 0x8400}, {0x10002, 0x8300}, {0x10003, 0x8100}, {0x10004, 0x8500}, {0x10005, 0x8600}};
    for (const auto& [id, type] : ids)
    {
        ResourceHandle handle;
        ASSERT_TRUE(data->GetContent()->GetResourceHandle(id, &handle)) << id;
        ASSERT_TRUE(handle.GetResourcePtr());
        EXPECT_EQ(handle.GetResourcePtr()->GetResourceTypeCode(), type);
        EXPECT_EQ(static_cast<CharacterDef*>(handle.GetResourcePtr())->GetId(), id);
        if (type == ButtonDef::TypeCode)
        {
            EXPECT_NE(dynamic_cast<ButtonDef*>(handle.GetResourcePtr()), nullptr);
        }
    }
    EXPECT_EQ(data->GetResourceTypeCode(), 0x8000u);
}

TEST_F(LoadProcessTest, OtherControlTags)
{
    Ptr<FakeAudioState> audio;
    audio.Adopt(new FakeAudioState());
    Ptr<FakeVideoState> video;
    video.Adopt(new FakeVideoState());
    SwfWriter w;
    w.Metadata("<rdf/>").SetTabIndex(1, 2).Tag(63, std::vector<uint8_t>(16, 7)).Tag(14, {1}).Tag(15, {1});
    w.Tag(17, {1}).Tag(18, {0x42}).Tag(45, {0x43}).Tag(19, {1}).Tag(60, {1}).FileAttributes(0x08);
    w.Metadata("<later/>").ShowFrame(); // only the first Metadata tag is kept
    const std::vector<uint8_t> file = Movie(w.Data, 1, 9);

    // Without the states the media tags are skipped in silence.
    Ptr<MovieData> plain = Load(file);
    EXPECT_TRUE(TheLog->Take().empty());
    uint32_t length = 0;
    const uint8_t* text = plain->GetContent()->GetMetadata(&length);
    // The stored text includes a terminating zero: six characters and the zero make 7, and the
    // literal supplies its own zero for the comparison.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), length), std::string("<rdf/>", 7));
    EXPECT_TRUE(plain->GetContent()->IsAS3());

    // Set only now, so that the same bytes are loaded once without the media states and once with
    // them.
    TheLoader->SetState(State_Audio, audio.GetPtr());
    TheLoader->SetState(State_Video, video.GetPtr());
    Ptr<MovieData> data = Load(file);
    const std::vector<std::pair<std::string, uint32_t>> calls = {
        {"define", 14}, {"start", 15}, {"button", 17}, {"head", 18}, {"head", 45}, {"block", 19}};
    EXPECT_EQ(audio->Reader.Calls, calls);
    // Tag 45 came after tag 18, so its byte 0x43 has replaced 0x42.
    EXPECT_EQ(audio->Reader.HeadFirstByte, 0x43);
    EXPECT_EQ(video->TheReader.Codes, std::vector<uint32_t>({60}));
    // The loader lives on until TearDown, longer than these local fakes, so it has to let go of
    // them here.
    TheLoader->SetState(State_Audio, nullptr);
    TheLoader->SetState(State_Video, nullptr);
}

TEST_F(LoadProcessTest, IncompleteTagsEndTheLoad)
{
    SwfWriter good;
    good.SetBackgroundColor(1, 1, 1).ShowFrame().SetBackgroundColor(2, 2, 2).ShowFrame();
    struct Case
    {
        const char* Name;
        std::vector<uint8_t> File;
        uint32_t Frames;
        uint32_t BadTag;
    };
    SwfWriter huge = good;
    // Only three bytes follow the announced 2^31, a length that would turn negative in a signed
    // 32-bit number.
    huge.TagHeader(9, 0x80000000u, true).Raw({1, 2, 3});
    SwfWriter pastEnd = good;
    pastEnd.TagHeader(4, 5000, true).Raw({1, 2, 3, 4});
    // Noise, so that cutting the compressed file short cuts this tag only.
    std::vector<uint8_t> noise(300);
    uint32_t x = 1;
    for (uint8_t& b : noise)
        b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    noise[0] = 0x06;
    SwfWriter shortBody = good;
    shortBody.SetBackgroundColor(3, 3, 3).TagHeader(26, 300, true).Raw(noise);
    std::vector<uint8_t> compressed = Movie(shortBody.Data, 4, 10, "CWS");
    // The last 4 of the 20 bytes are the zlib checksum, so the rest of the cut falls on the noise
    // and the frames before it still unpack.
    compressed.resize(compressed.size() - 20);
    // The broken tag's bytes that are there join the trailing tags in the last frame.
    const Case cases[] = {
        {"length of 2^31", Movie(huge.Data, 4), 3, 9},
        {"end past the file", Movie(pastEnd.Data, 4), 3, 4},
        {"compressed body ends early", compressed, 3, 26},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TheLog->Take();
        Ptr<MovieData> data = Load(c.File);
        ASSERT_TRUE(data);
        MovieDataContent* content = data->GetContent();
        EXPECT_EQ(content->GetLoadState(), Finished);
        // Frames read stay; the tags after the last ShowFrame form the last frame.
        EXPECT_EQ(content->GetLoadingFrame(), c.Frames);
        bool found = false;
        // One matching message is enough, since a broken file may log others as well. Searching
        // from the end with start 0 matches only at the beginning, so the text behind the tag code
        // is left open.
        for (const std::string& e : Messages(ErrorId))
            found |=
                e.rfind("Loader - unexpected end of file data in tag " + std::to_string(c.BadTag), 0) == 0;
        EXPECT_TRUE(found);
    }
}

TEST_F(LoadProcessTest, NoTaskManagerLoadsInline)
{
    SwfWriter w;
    w.ShowFrame().ShowFrame();
    Ptr<MovieData> data = Load(Movie(w.Data, 2));
    EXPECT_EQ(data->GetContent()->GetLoadState(), Finished);
    // The flag is already set when the call returns, so waiting on it would not block, and no task
    // was ever counted.
    EXPECT_TRUE(data->GetContent()->GetLoadSync()->Done.load());
    EXPECT_EQ(TheLoader->GetLoaderImpl()->GetLoadingTaskCount(), 0u);
}

TEST_F(LoadProcessTest, RefusedFilesFailCleanly)
{
    // An empty file, one that stops after its signature, and one with an unknown signature. Each
    // must give an empty pointer, not a movie in a failed state.
    const std::vector<uint8_t> bad[] = {{}, {'F', 'W', 'S'}, {'X', 'Y', 'Z', 1, 2, 3, 4, 5, 6}};
    for (const auto& bytes : bad)
        EXPECT_FALSE(Load(bytes));
}

// A file that takes a while to read: frame 0 is small, the rest large.
std::vector<uint8_t> SlowMovie(int frames, size_t tagBytes)
{
    SwfWriter w;
    w.FileAttributes(8).SetBackgroundColor(1, 2, 3).ShowFrame();
    for (int i = 1; i < frames; ++i)
        w.Tag(77, std::vector<uint8_t>(tagBytes, 'x')).ShowFrame();
    return Movie(w.Data, uint16_t(frames));
}

class LoadTaskTest : public LoadProcessTest
{
protected:
    // With gated, reads past the middle of the file wait for Opener->OpenGate().
    Ptr<MovieData> StartLoad(const std::vector<uint8_t>& bytes, unsigned sleepUs, bool gated = false)
    {
        Opener.Adopt(new ThrottledOpener(bytes, sleepUs, gated ? int64_t(bytes.size() / 2) : INT64_MAX));
        MakeLoader(Opener.GetPtr());
        Manager.Adopt(new TaskManager());
        TheLoader->SetState(State_TaskManager, Manager.GetPtr());
        Ptr<MovieData> data;
        data.Adopt(TheLoader->GetLoaderImpl()->CreateMovieData(
            States().GetPtr(), URLLocationInfo(URLLocationInfo::Location_LoadMovie, "slow.swf"), 0));
        return data;
    }
    void TearDown() override
    {
        // A load thread still held at the gate could never end, for instance when an assertion
        // left the test early, so the gate opens first. The opener is released last because its
        // files read from its bytes.
        if (Opener) Opener->OpenGate();
        TheLoader.reset();
        Manager.Clear();
        Opener.Clear();
        LoadProcessTest::TearDown();
    }
    // Waits for the load's task to end (its done flag).
    static void WaitDone(MovieDataContent* content) { content->GetLoadSync()->WaitDone(); }

    Ptr<ThrottledOpener> Opener;
    Ptr<TaskManager> Manager;
};

TEST_F(LoadTaskTest, FirstFrameIsPlayableWhileTheFileLoads)
{
    Ptr<MovieData> data = StartLoad(SlowMovie(6, 64 * 1024), 2000, true);
    ASSERT_TRUE(data);
    MovieDataContent* content = data->GetContent();
    content->WaitForFrame(0);
    // The second half of the file is held back: still loading, however late this thread looks.
    EXPECT_GE(content->GetLoadingFrame(), 1u);
    EXPECT_EQ(content->GetLoadState(), MovieDataContent::LoadState_Loading);
    EXPECT_EQ(TagCodes(content->GetFrameTags(0)), std::vector<uint32_t>({9}));
    Opener->OpenGate();
    // Frame 5 is the last of six. Once the wait for it returns, the state must already be
    // Finished, without a further wait.
    content->WaitForFrame(5);
    EXPECT_EQ(content->GetLoadState(), Finished);
    EXPECT_EQ(content->GetLoadingFrame(), 6u);
    // The last frame can be ready before the task has ended, so the test waits for the task as
    // well before it lets the data go.
    WaitDone(content);
}

TEST_F(LoadTaskTest, MetadataReadWhileTheFileLoadsIsTheFirstTag)
{
    // The movie thread reads the text while the load thread meets more Metadata tags: what it holds
    // stays valid and is always the first tag's.
    SwfWriter w;
    w.FileAttributes(8).Metadata(std::string(4096, 'a')).ShowFrame();
    // The later texts are four times as long and use other letters, so a replaced text would show
    // in its length as well as in its bytes.
    for (int i = 1; i < 8; ++i)
        w.Metadata(std::string(16 * 1024, char('a' + i))).ShowFrame();
    Ptr<MovieData> data = StartLoad(Movie(w.Data, 8), 200, true);
    ASSERT_TRUE(data);
    MovieDataContent* content = data->GetContent();
    content->WaitForFrame(0);
    // Opened before the loop, so that the reads below overlap with the load thread meeting the
    // other tags.
    Opener->OpenGate();
    int reads = 0;
    // The body runs at least once, even if the load finishes before this thread gets here.
    do
    {
        uint32_t length = 0;
        const uint8_t* text = content->GetMetadata(&length);
        ASSERT_NE(text, nullptr);
        // 4,096 letters and the terminating zero.
        ASSERT_EQ(length, 4097u);
        EXPECT_EQ(text[0], 'a');
        EXPECT_EQ(text[4095], 'a');
        reads++;
    } while (content->GetLoadState() == MovieDataContent::LoadState_Loading);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(content->GetLoadState(), Finished);
    WaitDone(content);
}

TEST_F(LoadTaskTest, CancelStopsBeforeTheNextTag)
{
    Ptr<MovieData> data = StartLoad(SlowMovie(8, 64 * 1024), 2000, true);
    MovieDataContent* content = data->GetContent();
    content->WaitForFrame(0);
    // The load cannot pass the middle of the file before the cancel; the tag it is in may end a frame.
    const uint32_t atCancel = content->GetLoadingFrame();
    content->RequestCancel();
    // Only after the request, so the load sees the cancel before it can read on to the end.
    Opener->OpenGate();
    // No frame 100 exists, so the wait can return only because the load has ended; it would hang
    // if a cancel did not wake the waiters.
    content->WaitForFrame(100);
    EXPECT_EQ(content->GetLoadState(), MovieDataContent::LoadState_Canceled);
    EXPECT_LE(content->GetLoadingFrame(), atCancel + 1);
    EXPECT_LT(content->GetLoadingFrame(), 8u);
    WaitDone(content);
}

TEST_F(LoadTaskTest, DestroyingTheLoaderAbandonsItsTasks)
{
    Ptr<MovieData> data = StartLoad(SlowMovie(8, 64 * 1024), 2000, true);
    MovieDataContent* content = data->GetContent();
    // Atomic because the waiting thread writes it.
    std::atomic<bool> woke{false};
    std::thread waiter(
        [&]
        {
            content->WaitForFrame(7);
            woke = true;
        });
    // Makes sure that the load is under way before the loader is destroyed.
    content->WaitForFrame(0);
    // The gate is still closed, so the destructor must not wait for the read in progress, or the
    // test would hang here. The movie data is held by this test and outlives the loader.
    TheLoader.reset(); // before the load can reach the end of the file
    Opener->OpenGate();
    // Returns only if the abandoned load woke its waiters; frame 7 itself never arrives.
    waiter.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(content->GetLoadState(), MovieDataContent::LoadState_Canceled);
    WaitDone(content);
}

TEST_F(LoadTaskTest, AbandonOfAFinishedTaskIsFalse)
{
    Ptr<MovieData> data = StartLoad(SlowMovie(2, 100), 0);
    WaitDone(data->GetContent());
    // The process is gone from the manager once its thread ended.
    Ptr<LoadStates> states = States();
    Ptr<LoadProcess> process;
    // This process was never given to the manager, which therefore has nothing to abandon.
    process.Adopt(new LoadProcess(data.GetPtr(), states.GetPtr(), 0));
    EXPECT_FALSE(Manager->AbandonTask(process.GetPtr()));
    EXPECT_FALSE(Manager->AddTask(nullptr));
}

TEST_F(LoadTaskTest, WakeUpsAreBatched)
{
    // Small frames after the first wake nobody until enough bytes have passed; a long tag after a
    // frame wakes the waiters before it is read.
    SwfWriter w;
    // One ShowFrame, 40 pairs of a colour and a ShowFrame, then the long tag and its ShowFrame: 83
    // tags and 42 frames. A pair takes only 7 bytes, so all the small frames together come to 280.
    w.ShowFrame();
    for (int i = 0; i < 40; ++i)
        w.SetBackgroundColor(1, 2, 3).ShowFrame();
    w.Tag(77, std::vector<uint8_t>(65536, 'x')).ShowFrame();
    const std::vector<uint8_t> bytes = Movie(w.Data, 42);
    Ptr<WakeRecorder> recorder;
    recorder.Adopt(new WakeRecorder());
    // Set before States() is called, so the states made from the loader include the recorder.
    TheLoader->SetState(State_ProgressListener, recorder.GetPtr());
    Ptr<LoadStates> states = States();
    Ptr<MovieData> data;
    data.Adopt(new MovieData(ResourceKey(), MovieData::MovieDataType_Flash, String("batch.swf")));
    Ptr<LoadProcess> process;
    process.Adopt(new LoadProcess(data.GetPtr(), states.GetPtr(), 0));
    Ptr<MemoryFile> file;
    file.Adopt(new MemoryFile(String("batch.swf"), bytes.data(), int(bytes.size())));
    // The process is driven by hand on this thread, without a task, so the wake-up counts do not
    // depend on timing.
    ASSERT_TRUE(process->BeginLoading(file.GetPtr()));
    recorder->Sync = data->GetContent()->GetLoadSync();
    // Taken after BeginLoading, so wake-ups from opening the file are not counted against the
    // frames.
    const uint64_t atStart = recorder->Sync->GetWakeCount();
    process->Execute();
    const auto& tags = recorder->Tags;
    // An assertion, because fixed places in the list are read below: 0 is the first ShowFrame, 80
    // the last small one and 81 the long tag.
    ASSERT_EQ(tags.size(), 83u);
    // After frame 1 (tag 0), the next tag wakes the waiters; the following small frames do not.
    EXPECT_EQ(tags[1].Wakes, atStart + 1);
    EXPECT_EQ(tags[80].Wakes, atStart + 1);
    // The long tag wakes them before it is processed.
    EXPECT_EQ(tags[81].Code, 77u);
    EXPECT_EQ(tags[81].Wakes, atStart + 2);
    EXPECT_EQ(data->GetContent()->GetLoadState(), Finished);
    TheLoader->SetState(State_ProgressListener, nullptr);
}

TEST_F(LoadProcessTest, MovieInfoOfALoadedFile)
{
    std::string pattern = (fs::temp_directory_path() / "loadprocess-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and dir may
    // be taken from it only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    const fs::path path = dir / "m.swf";
    SwfWriter w;
    w.ShowFrame().ShowFrame().ShowFrame();
    const std::vector<uint8_t> bytes = Movie(w.Data, 3);
    // The unnamed stream closes at the end of the statement, so the file is complete before its
    // time is read.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const auto mtime = fs::last_write_time(path);
    Ptr<FileOpener> opener;
    opener.Adopt(new FileOpener());
    MakeLoader(opener.GetPtr());

    Ptr<MovieData> data;
    data.Adopt(TheLoader->GetLoaderImpl()->CreateMovieData(
        States().GetPtr(), URLLocationInfo(URLLocationInfo::Location_LoadMovie, path.string().c_str()), 0));
    ASSERT_TRUE(data);
    // The file changes on disk but keeps its time: the loaded data answers.
    std::vector<uint8_t> other = bytes;
    // Spoils the signature while the length stays the same, so any fresh read of the file must
    // fail. That is what tells the two queries below apart.
    other[0] = 'X';
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(other.data()), std::streamsize(other.size()));
    // Puts the old time back, so the file looks unchanged and still matches the loaded movie.
    fs::last_write_time(path, mtime);
    MovieInfo info;
    ASSERT_TRUE(TheLoader->GetMovieInfo(path.string().c_str(), &info, true));
    EXPECT_EQ(info.FrameCount, 3u);
    EXPECT_EQ(info.TagCount, 3u);
    // Once the last reference held here is gone, the same query has to read the disk and fails on
    // the spoiled signature.
    data.Clear();
    EXPECT_FALSE(TheLoader->GetMovieInfo(path.string().c_str(), &info, true));
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace
