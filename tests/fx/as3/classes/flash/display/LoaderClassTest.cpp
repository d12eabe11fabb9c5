// Loader and LoaderInfo on a movie of the movie root: a script-made Loader's contentLoaderInfo, the
// answers before content, child movies loaded from files and bytes through the queue, close and
// unload, and the refusals of null arguments.
#include "tests/fx/as3/classes/flash/system/PlayerClassesFixture.h"

#include "fx/as3/MovieRoot.h"
#include "fx/as3/ScriptObjectInterface.h"
#include "fx/as3/classes/flash/display/BitmapData.h"
#include "fx/as3/classes/flash/display/LoaderInfo.h"
#include "fx/as3/classes/flash/system/SystemClasses.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"
#include "fx/load/ImageCreator.h"
#include "fx/load/States.h"
#include "tests/fx/as3/runner/ScriptBlocks.h"
#include "tests/render/CpuTextureManager.h"
#include "tests/render/RenderTestSupport.h"

#include <zlib.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <string>
#include <thread>

namespace PlayerTest
{
namespace
{

namespace fs = std::filesystem;

// A script movie (version 10, the ActionScript 3 attribute) whose main class is Child.
std::vector<uint8_t> ChildMovie()
{
    // The script movie comes from the shared builder. The attribute tag and the version are then
    // patched into its bytes, so the tag offset, the insertion and the length must follow in that
    // order.
    LsTest::MovieFrame f;
    f.Blocks.push_back(LsTest::TimelineClassBlock("Child", {}, {}));
    f.MainClass = "Child";
    std::vector<uint8_t> swf = LsTest::ScriptMovie({f});
    // The rectangle after the 8 fixed header bytes has no fixed size: 5 bits give the width of
    // each of its 4 fields. With 15-bit fields it takes 5 + 60 = 65 bits, rounded up to 9 bytes.
    // The 4 bytes of frame rate and frame count follow, so the first tag starts at 8 + 9 + 4 = 21.
    const size_t rectBits = 5 + 4 * (swf[8] >> 3);
    const size_t first = 8 + (rectBits + 7) / 8 + 4;
    const uint8_t attributes[] = {0x44, 0x11, 0x08, 0, 0, 0};
    // Inserted ahead of every other tag, because the attributes have to be the movie's first tag.
    swf.insert(swf.begin() + long(first), std::begin(attributes), std::end(attributes));
    swf[3] = 10;
    // The header's length field counts the whole file, so it is rewritten only after the insertion
    // has added its 6 bytes. It is little-endian: 300 bytes would be stored as 2C 01 00 00.
    const uint32_t length = uint32_t(swf.size());
    for (int i = 0; i < 4; ++i)
        swf[size_t(4 + i)] = uint8_t(length >> (8 * i));
    return swf;
}

// An RGBA PNG of side x side whose data is a zlib stream of 2 rows of zeros: whole for side 4, far
// too little for a large side.
std::vector<uint8_t> ClaimingPng(uint32_t side)
{
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Appends one chunk to out: body length, type, body, checksum. Both numbers are big-endian, as
    // PNG requires.
    auto chunk = [&](const char* type, const std::vector<uint8_t>& body)
    {
        // Type and body are joined first because the checksum covers both, while the length
        // written ahead of them counts the body alone.
        std::vector<uint8_t> c(type, type + 4);
        c.insert(c.end(), body.begin(), body.end());
        for (int i = 3; i >= 0; --i)
            out.push_back(uint8_t(body.size() >> (8 * i)));
        out.insert(out.end(), c.begin(), c.end());
        const uint32_t crc = uint32_t(::crc32(0, c.data(), uInt(c.size())));
        for (int i = 3; i >= 0; --i)
            out.push_back(uint8_t(crc >> (8 * i)));
    };
    std::vector<uint8_t> header;
    for (uint32_t v : {side, side})
        for (int i = 3; i >= 0; --i)
            header.push_back(uint8_t(v >> (8 * i)));
    // Bit depth 8 and colour type 6 mean 4 bytes a pixel, which the row sizes below rely on.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", header);
    // Each row is a filter byte plus its pixels. Side 4 gets all 4 rows of 1 + 16 bytes, 68 in
    // total. Any other side gets 34 bytes, which for 16384 is less than one row of 1 + 65536.
    std::vector<uint8_t> rows(side == 4 ? 4 * (1 + 16) : 2 * 17, 0), packed(64);
    // Goes in as the capacity of packed and comes back as the bytes used, which the resize then
    // trims to.
    uLongf size = uLongf(packed.size());
    ::compress2(packed.data(), &size, rows.data(), uLong(rows.size()), 9);
    packed.resize(size);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return out;
}

// The recorder is a plain function with no fixture to reach, so it finds the running test's list
// through this pointer. It is null outside a test, and events are then dropped.
std::vector<std::string>* gEvents = nullptr;

// Records "type" or "type:text" of each event it receives.
void RecordEvent(const AS3::ThunkInfo&, AS3::VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    AS3::Object* event = argc ? AS3::Classes::ObjectOf(argv[0]) : nullptr;
    if (!gEvents || !event) return;
    auto name = [&](const char* n)
    {
        return AS3::Multiname(&vm.GetPublicNamespace(),
                              Value::ConstructString(vm.GetStringManager().CreateConstString(n)));
    };
    // A failed read of the type is not checked here: the line then holds whatever t converts to,
    // or "?" when the conversion fails.
    Value t, x;
    (void)event->GetProperty(name("type"), t);
    Lodestone::Fx::ASString s = vm.GetStringManager().CreateEmptyString();
    std::string line = t.ToString(s) ? s.ToCStr() : "?";
    // Only events with a string text get the suffix, so a complete event is recorded as "complete"
    // and a failed load as "ioError:Error reading ...".
    if (event->GetProperty(name("text"), x) && x.IsString() && x.ToString(s))
        line += std::string(":") + s.ToCStr();
    gEvents->push_back(line);
}

// Has static storage because each listener value made by Listen holds its address, not a copy.
const AS3::ThunkInfo Recorder = {RecordEvent, nullptr, "record", nullptr, AS3::Classes::RestMethod(0),
                                 nullptr};

// Gives each test a file opener, a directory of its own holding child.swf, and a log of the events
// its listeners receive. Tests drive loading by hand: load only queues, RunQueue does the loading,
// and NextFrame lets the remaining notices out.
class LoaderClassTest : public PlayerClassesFixture
{
protected:
    void SetUp() override
    {
        // Runs first, since the lines below already use the loader and the movie.
        PlayerClassesFixture::SetUp();
        Lodestone::Ptr<Lodestone::Fx::FileOpener> opener;
        opener.Adopt(new Lodestone::Fx::FileOpener());
        TheLoader->SetState(Lodestone::Fx::State_FileOpener, opener.GetPtr());
        Movie->SetState(Lodestone::Fx::State_FileOpener, opener.GetPtr());
        // The process id and the test's name keep runs in parallel processes, and tests within one
        // process, out of each other's files.
        Dir = fs::temp_directory_path() / ("ls-loaderclass-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(Dir);
        gEvents = &Events;
        // Written to disk anew for each test, so a test may load ChildPath without preparing
        // anything.
        const std::vector<uint8_t> child = ChildMovie();
        ChildPath = (Dir / "child.swf").string();
        std::ofstream(ChildPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(child.data()), long(child.size()));
    }
    void TearDown() override
    {
        // Cleared before the base class tears down, so events sent while the movie closes are not
        // recorded.
        gEvents = nullptr;
        // With an error code the removal reports failure instead of throwing, so a leftover file
        // cannot stop the base teardown.
        std::error_code ignored;
        fs::remove_all(Dir, ignored);
        PlayerClassesFixture::TearDown();
    }
    // Makes a URLRequest whose string points into Paths, so the path has to be stored before the
    // request is built and must stay until the test ends.
    Value Request(const std::string& path)
    {
        Paths.push_back(path);
        return New("flash.net.URLRequest", {Str(Paths.back().c_str())});
    }
    void RunQueue() { Movie->ProcessLoadQueue(); }
    // A load's init and complete notices wait for the next frame.
    void NextFrame() { Movie->Advance(Movie->FrameTime, 0, false); }
    // Registers the one recorder for every given type. The order in Events is therefore the order
    // of delivery, and types not listed leave no trace.
    void Listen(const Value& target, std::initializer_list<const char*> types)
    {
        Value f;
        // The function value is put together by hand: the thunk flag says how to read the payload,
        // whose first word points to the recorder.
        f.SetFlags(Value::kThunk);
        f.GetPayload().W0.pThunk = &Recorder;
        f.GetPayload().W1.Bits = 0;
        for (const char* type : types)
            Call(target, "addEventListener", {Str(type), f});
    }
    AS3::Object* ObjectOf(const Value& v) { return AS3::Classes::ObjectOf(v); }

    fs::path Dir;
    std::string ChildPath;
    // A list, because adding to it never moves the stored strings. A growing vector would move
    // them, and the characters of short strings with them, leaving earlier requests pointing at
    // freed memory.
    std::list<std::string> Paths; // texts the requests' strings point into
    // The target of gEvents while a test runs. Tests clear it themselves between steps when they
    // want to see only what is new.
    std::vector<std::string> Events;
};

TEST_F(LoaderClassTest, ScriptMadeLoaderHasItsInfoAndAnswersBeforeContent)
{
    const Value loader = New("flash.display.Loader");
    const Value info = Get(loader, "contentLoaderInfo");
    ASSERT_NE(ObjectOf(info), nullptr);
    EXPECT_EQ(ObjectOf(Get(info, "loader")), ObjectOf(loader));
    EXPECT_TRUE(Get(loader, "content").IsNull());
    const struct
    {
        const char* Member;
        const char* Text;
    } cases[] = {
        {"content", "null"},  {"contentType", "unknown"}, {"actionScriptVersion", "3"},
        {"bytesLoaded", "0"}, {"bytesTotal", "0"},        {"url", ""},
        {"swfVersion", "0"},  {"frameRate", "0"},         {"width", "0"},
        {"height", "0"},
    };
    // Values are compared as text, so numbers, strings and null fit one table. The member name in
    // the message tells which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(Text(Get(info, c.Member)), c.Text) << c.Member;

    // Each read makes a new script object around the same domain, so the objects differ while the
    // domains they wrap are equal.
    const Value a = Get(info, "applicationDomain");
    const Value b = Get(info, "applicationDomain");
    ASSERT_NE(AS3::Classes::AsApplicationDomain(a), nullptr);
    EXPECT_NE(ObjectOf(a), ObjectOf(b));
    EXPECT_EQ(AS3::Classes::AsApplicationDomain(a)->GetDomain(),
              AS3::Classes::AsApplicationDomain(b)->GetDomain());

    // Empties the log first, so that the comparison below sees only the line the parameters getter
    // writes.
    TakeLog();
    EXPECT_TRUE(Get(info, "parameters").IsNull());
    EXPECT_EQ(TakeLog(), "The method LoaderInfo::parametersGet() is not implemented\n");
}

TEST_F(LoaderClassTest, LoaderAndInfoOutliveEachOtherSafely)
{
    {
        // The loader goes first: its info stays and no longer names it.
        Value loader = New("flash.display.Loader");
        // Held across the collection, so only the loader can go. The info must then answer null
        // for it rather than a stale object.
        const Value info = Get(loader, "contentLoaderInfo");
        loader = Null();
        Root().ForceCollectGarbage(2);
        EXPECT_TRUE(Get(info, "loader").IsNull());
        EXPECT_EQ(Text(Get(info, "loaderURL")), "");
    }
    // A listener bound to the loader makes the pair a cycle the collector frees together. A first
    // collection settles both while held; the one released last is then the newest possible root,
    // and so the first freed.
    for (bool infoFreedFirst : {false, true})
    {
        SCOPED_TRACE(infoFreedFirst ? "info freed first" : "loader freed first");
        Value loader = New("flash.display.Loader");
        Value info = Get(loader, "contentLoaderInfo");
        // The bound addChild keeps the loader alive from the info's listener list, which closes
        // the cycle.
        Call(info, "addEventListener", {Str("complete"), Get(loader, "addChild")});
        EXPECT_EQ(Take(), Thrown{});
        // Watches the loader without keeping it alive. It has to be made while the loader still
        // exists, and it turning invalid shows that the cycle was freed.
        Value gone = loader;
        ASSERT_TRUE(gone.MakeWeakRef());
        Root().ForceCollectGarbage(2);
        (infoFreedFirst ? loader : info) = Null();
        (infoFreedFirst ? info : loader) = Null();
        Root().ForceCollectGarbage(2);
        EXPECT_FALSE(gone.IsValidWeakRef());
    }
}

TEST_F(LoaderClassTest, NullArgumentsAreRefused)
{
    const Value loader = New("flash.display.Loader");
    for (const char* method : {"load", "loadBytes"})
    {
        // The error is taken inside the loop, so each method must throw its own TypeError 2007.
        Call(loader, method, {Null()});
        EXPECT_EQ(Take(), (Thrown{"TypeError", 2007})) << method;
    }
}

TEST_F(LoaderClassTest, ChildMoviesFromFilesAndBytesBecomeContentUntilUnloaded)
{
    std::ifstream in(ChildPath, std::ios::binary);
    // The file is read back so that both passes load the same bytes, and its size is the expected
    // bytesTotal for both.
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    for (bool fromBytes : {false, true})
    {
        SCOPED_TRACE(fromBytes ? "bytes" : "file");
        const Value loader = New("flash.display.Loader");
        const Value info = Get(loader, "contentLoaderInfo");
        if (fromBytes)
        {
            const Value array = New("flash.utils.ByteArray");
            AS3::instance::ByteArray* b = AS3::Classes::AsByteArray(array);
            ASSERT_NE(b, nullptr);
            ASSERT_TRUE(b->WriteBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
            Call(loader, "loadBytes", {array});
        }
        else
            Call(loader, "load", {Request(ChildPath)});
        EXPECT_EQ(Take(), Thrown{});
        EXPECT_TRUE(Get(loader, "content").IsNull()) << "queued, not loaded during the call";
        RunQueue();
        // The loader has its content as soon as the queue has run, while its info gets the same
        // object one frame later.
        const Value content = Get(loader, "content");
        ASSERT_NE(ObjectOf(content), nullptr);
        EXPECT_TRUE(Get(info, "content").IsNull()) << "the info's content comes with init";
        NextFrame();
        EXPECT_EQ(ObjectOf(Get(info, "content")), ObjectOf(content));
        EXPECT_EQ(ObjectOf(Get(content, "loaderInfo")), ObjectOf(info));
        EXPECT_EQ(Text(Get(info, "contentType")), "application/x-shockwave-flash");
        EXPECT_EQ(Text(Get(info, "swfVersion")), "10");
        EXPECT_EQ(Number(Get(info, "bytesTotal")), double(bytes.size()));
        // Only a load from a file has a path to show in url.
        if (!fromBytes) EXPECT_NE(Text(Get(info, "url")).find("child.swf"), std::string::npos);

        Call(loader, "unload");
        EXPECT_EQ(Take(), Thrown{});
        EXPECT_TRUE(Get(loader, "content").IsNull());
        EXPECT_TRUE(Get(info, "content").IsNull());
        // After the unload the info answers as it did before any content was loaded.
        EXPECT_EQ(Text(Get(info, "contentType")), "unknown");
    }
}

// A loader has no frames: the host's labelled-frame jump on it moves its content's timeline.
TEST_F(LoaderClassTest, ALabelledFrameJumpOnTheLoaderMovesItsContent)
{
    // Two frames, the second labelled "second"; the script attribute and no code.
    std::vector<uint8_t> swf = {'F', 'W', 'S', 10, 0, 0, 0, 0, 0x00, 0x00, 24, 2, 0,
                                0x44, 0x11, 0x08, 0, 0, 0, 0x40, 0x00, 0xC7, 0x0A};
    for (const char c : std::string("second"))
        swf.push_back(uint8_t(c));
    for (const uint8_t b : {0, 0x40, 0x00, 0x00, 0x00})
        swf.push_back(b);
    // The movie is 23 + 6 + 5 = 34 bytes long, so the lowest length byte is enough and the other
    // three stay 0.
    swf[4] = uint8_t(swf.size());
    const std::string path = (Dir / "labelled.swf").string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(swf.data()), long(swf.size()));

    Lodestone::Fx::Value::ObjectInterface& host = *Root().GetObjectInterface();
    const Value loader = New("flash.display.Loader");
    // With no content there is no timeline to move, so the jump answers false.
    EXPECT_FALSE(host.GotoAndPlayLabel(ObjectOf(loader), "second", true)) << "no content yet";
    Call(loader, "load", {Request(path)});
    RunQueue();
    const Value content = Get(loader, "content");
    ASSERT_NE(ObjectOf(content), nullptr);
    // Pins the starting frame. No frame is advanced after this, so reaching 2 below is the work of
    // the jump alone.
    EXPECT_EQ(Number(Get(content, "currentFrame")), 1);
    EXPECT_TRUE(host.GotoAndPlayLabel(ObjectOf(loader), "second", true));
    EXPECT_EQ(Number(Get(content, "currentFrame")), 2);
    EXPECT_FALSE(host.GotoAndPlayLabel(ObjectOf(loader), "missing", true));
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(LoaderClassTest, CloseAndFailuresLeaveTheLoaderEmpty)
{
    const Value closed = New("flash.display.Loader");
    Call(closed, "load", {Request(ChildPath)});
    // Closed while the load is still queued, so the RunQueue below has nothing to bring in for
    // this loader.
    Call(closed, "close");
    const Value missing = New("flash.display.Loader");
    Call(missing, "load", {Request((Dir / "missing.swf").string())});
    RunQueue();
    // A cancelled load and a failed one must look alike: no content on the loader or its info, and
    // no script error.
    for (const Value& loader : {closed, missing})
    {
        EXPECT_TRUE(Get(loader, "content").IsNull());
        EXPECT_TRUE(Get(Get(loader, "contentLoaderInfo"), "content").IsNull());
    }
    EXPECT_EQ(Take(), Thrown{});
    // A second load after a close still loads.
    Call(closed, "load", {Request(ChildPath)});
    RunQueue();
    // Left loaded: closing the movie frees it.
    EXPECT_NE(ObjectOf(Get(closed, "content")), nullptr);
}

TEST_F(LoaderClassTest, EventsReachTheContentLoaderInfo)
{
    const Value loader = New("flash.display.Loader");
    const Value info = Get(loader, "contentLoaderInfo");
    Listen(info, {"open", "progress", "init", "complete", "ioError", "unload"});
    Call(loader, "load", {Request(ChildPath)});
    EXPECT_TRUE(Events.empty());
    RunQueue();
    // Running the queue sends open and progress, and the next frame adds init and complete. The
    // whole list is compared each time, so an early or repeated event fails too.
    EXPECT_EQ(Events, (std::vector<std::string>{"open", "progress"}));
    NextFrame();
    EXPECT_EQ(Events, (std::vector<std::string>{"open", "progress", "init", "complete"}));
    EXPECT_EQ(Number(Get(info, "bytesLoaded")), Number(Get(info, "bytesTotal")));
    Events.clear();
    Call(loader, "unload");
    // The unload event arrives inside the call, with no queue run or frame in between.
    EXPECT_EQ(Events, (std::vector<std::string>{"unload"}));
    Events.clear();
    Call(loader, "unload");
    EXPECT_TRUE(Events.empty()) << "an empty loader sends nothing";

    const std::string missing = (Dir / "missing.swf").string();
    Call(loader, "load", {Request(missing)});
    RunQueue();
    // A missing file reports ioError alone, without an open before it.
    ASSERT_EQ(Events.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(Events[0].rfind("ioError:Error reading ", 0), 0u) << Events[0];
    EXPECT_NE(Events[0].find("missing.swf"), std::string::npos);
}

TEST_F(LoaderClassTest, AnUnloadBeforeInitLeavesTheLoaderIdle)
{
    const Value loader = New("flash.display.Loader");
    const Value info = Get(loader, "contentLoaderInfo");
    Listen(info, {"open", "init", "complete", "unload"});
    Call(loader, "load", {Request(ChildPath)});
    RunQueue();
    // Content is already there but init has not been sent, which is the gap this test unloads in.
    ASSERT_NE(ObjectOf(Get(loader, "content")), nullptr);
    Call(loader, "unload");
    EXPECT_EQ(Take(), Thrown{});
    NextFrame();
    // The pending init and complete are dropped, and no unload event is sent either, since init
    // never went out.
    EXPECT_EQ(Events, (std::vector<std::string>{"open"}));
    EXPECT_TRUE(Get(loader, "content").IsNull());
    EXPECT_TRUE(Get(info, "content").IsNull());
    // The next load reports as usual.
    Call(loader, "load", {Request(ChildPath)});
    RunQueue();
    NextFrame();
    // The list was not cleared, so the first "open" belongs to the abandoned load and the other
    // three to this one.
    EXPECT_EQ(Events, (std::vector<std::string>{"open", "open", "init", "complete"}));
}

// RunQueue is never called here, so the recorded error can only have come from within load itself.
TEST_F(LoaderClassTest, ProtocolImagesWithTheLeadingSFinishInsideLoad)
{
    const Value loader = New("flash.display.Loader");
    Listen(Get(loader, "contentLoaderInfo"), {"open", "init", "complete", "ioError"});
    // Without an image creator the load fails, still inside the call.
    Call(loader, "load", {Request("simg://picture")});
    EXPECT_EQ(Events, (std::vector<std::string>{"ioError:Error reading simg://picture"}));
}

TEST_F(LoaderClassTest, WithATaskManagerTheLoadRunsInTheBackground)
{
    Lodestone::Ptr<Lodestone::Fx::TaskManager> tasks;
    tasks.Adopt(new Lodestone::Fx::TaskManager());
    TheLoader->SetState(Lodestone::Fx::State_TaskManager, tasks.GetPtr());
    const Value loader = New("flash.display.Loader");
    Listen(Get(loader, "contentLoaderInfo"), {"open", "init", "complete", "ioError"});
    Call(loader, "load", {Request(ChildPath)});
    EXPECT_TRUE(Events.empty());
    // The file is read on another thread, so frames are advanced until complete arrives. The 500
    // rounds with 2 ms sleeps give it at least a second and keep a stuck load from hanging the
    // test. The comparison below then fails instead.
    for (int i = 0; i < 500 && (Events.empty() || Events.back() != "complete"); ++i)
    {
        Movie->Advance(Movie->FrameTime, 0, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(Events, (std::vector<std::string>{"open", "init", "complete"}));
    EXPECT_NE(ObjectOf(Get(loader, "content")), nullptr);
    Call(loader, "unload");
    // The manager belongs to this test, so it is taken off the shared loader before the test ends.
    TheLoader->SetState(Lodestone::Fx::State_TaskManager, nullptr);
}

// An 80-byte PNG whose header claims 16384 x 16384 (1 GiB of pixels) is refused before its pixels:
// the load fails as a file that is not an image does, and the heap never holds more than a little.
TEST_F(LoaderClassTest, APictureLargerThanItsDataIsRefusedBeforeItsPixels)
{
    // Without image readers neither picture could load, and the ioError expected for the large one
    // would prove nothing. The small one completing shows that the readers work.
    Lodestone::Ptr<Lodestone::Fx::ImageFileHandlerRegistry> readers;
    readers.Adopt(Lodestone::Fx::ImageFileHandlerRegistry::CreateDefault());
    TheLoader->SetState(Lodestone::Fx::State_ImageFileHandlerRegistry, readers.GetPtr());
    Movie->SetState(Lodestone::Fx::State_ImageFileHandlerRegistry, readers.GetPtr());
    struct Case
    {
        const char* Name;
        uint32_t Side;
        const char* Last; // the last event
    };
    const Case cases[] = {{"claims.png", 16384, "ioError"}, {"small.png", 4, "complete"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> png = ClaimingPng(c.Side);
        // The fixed parts take 57 bytes: signature 8, header chunk 25, end chunk 12 and 12 around
        // the data. That leaves 23 for the zlib stream.
        if (c.Side == 16384) EXPECT_LE(png.size(), 80u);
        const std::string path = (Dir / c.Name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), long(png.size()));
        const Value loader = New("flash.display.Loader");
        Listen(Get(loader, "contentLoaderInfo"), {"init", "complete", "ioError"});
        // Both cases share one list, so the first case's events must not count for the second.
        Events.clear();
        {
            // The block limits the measurement to loading, the frame and the texture. Both limits
            // are read before it closes.
            LsTest::GlobalHeapPeak heap;
            Call(loader, "load", {Request(path)});
            RunQueue();
            NextFrame();
            // The renderer makes the picture's texture when it draws what loaded.
            const Value content = Get(loader, "content");
            // Stays null when the load was refused, since there is then no content to ask for
            // bitmapData. The texture step is skipped in that case.
            auto* bitmap =
                ObjectOf(content)
                    ? dynamic_cast<AS3::instance::BitmapData*>(ObjectOf(Get(content, "bitmapData")))
                    : nullptr;
            if (bitmap && bitmap->GetImage() && bitmap->GetImage()->GetImage())
            {
                Lodestone::Ptr<LsTest::CpuTextureManager> manager;
                manager.Adopt(new LsTest::CpuTextureManager());
                EXPECT_TRUE(bitmap->GetImage()->GetImage()->GetTexture(manager.GetPtr()));
            }
            // The limit is 64 MiB, a sixteenth of the 16384 x 16384 x 4 bytes the header claims.
            // Largest also catches a single big request.
            EXPECT_LT(heap.Peak, size_t(64) << 20);
            EXPECT_LT(heap.Largest, size_t(64) << 20);
        }
        ASSERT_FALSE(Events.empty());
        // Cuts the text off at the colon, so "ioError:Error reading ..." compares as "ioError".
        // Without a colon the whole string is kept, as for "complete".
        EXPECT_EQ(Events.back().substr(0, Events.back().find(':')), c.Last);
        Call(loader, "unload");
    }
}

} // namespace
} // namespace PlayerTest
