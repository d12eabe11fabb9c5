// Loads that scripts request: URLLoader text, variables and bytes from files and a loopback HTTP
// responder, Loader content from files and bytes, the version check, cancelling and unloading.
#include "fx/as3/ScriptLoadQueue.h"

#include "fx/as3/AvmBitmap.h"
#include "fx/as3/AvmDisplayObjBinding.h"
#include "fx/as3/AvmStage.h"
#include "fx/as3/IntervalTimer.h"
#include "fx/as3/MovieRoot.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/vm/Thunks.h"
#include "fx/core/Sprite.h"
#include "fx/load/FontHandle.h"
#include "fx/load/States.h"
#include "fx/text/TextAllocator.h"
#include "port/net/Socket.h"
#include "tests/fx/as3/ScriptMovieFixture.h"
#include "tests/fx/as3/runner/ScriptBlocks.h"
#include "tests/fx/as3/support/AbcAssembler.h"
#include "tests/fx/load/FontSourceFakes.h"

#include "fx/load/ImageCreator.h"
#include "fx/load/ImageResource.h"
#include "render/image/RawImage.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS3;
using LsTest::MovieFrame;
using LsTest::ScriptMovie;
namespace fs = std::filesystem;
namespace AS3 = Lodestone::Fx::AS3;

namespace
{

// Takes the place of the script's URLLoader. Data and dispatch calls are appended to Events as
// text, so comparing one list checks their order, payload and error text together. The object is
// owned by the test and must outlive the request that refers to it.
class FakeURLLoader final : public instance::URLLoaderOperations
{
public:
    explicit FakeURLLoader(DataFormat format) : Format(format) {}
    Object* GetScriptObject() override { return nullptr; }
    DataFormat GetDataFormat() override { return Format; }
    // Built from pointer and size, so text that contains a NUL is recorded whole.
    void SetTextData(const String& text) override { Events.push_back("text:" + std::string(text.ToCStr(), text.GetSize())); }
    void SetVariablesData(const String& text) override
    {
        Events.push_back("variables:" + std::string(text.ToCStr(), text.GetSize()));
    }
    void SetBinaryData(const uint8_t* bytes, uint32_t count) override
    {
        Events.push_back("bytes:" + std::string(reinterpret_cast<const char*>(bytes), count));
    }
    void DispatchOpenEvent() override { Events.push_back("open"); }
    void DispatchProgressEvent(uint32_t loaded, uint32_t total) override
    {
        Events.push_back("progress:" + std::to_string(loaded) + "/" + std::to_string(total));
    }
    void DispatchCompleteEvent() override { Events.push_back("complete"); }
    void DispatchIOErrorText(const char* text) override { Events.push_back(std::string("ioError:") + text); }

    DataFormat Format;
    std::vector<std::string> Events;
};

// Answers the queue's questions about a request from plain fields that a test fills in beforehand.
class FakeRequest final : public instance::URLRequestOperations
{
public:
    Object* GetScriptObject() override { return nullptr; }
    String GetURL() override { return String(Url.c_str()); }
    // The text is handed out whatever the kind is, so the caller has to go by the returned kind to
    // know whether it counts.
    DataKind GetData(String* text) override
    {
        *text = Data.c_str();
        return Kind;
    }
    void GetRequestHeaders(Array<Header>* headers) override
    {
        for (const auto& [name, value] : Headers)
            headers->PushBack(Header{String(name.c_str()), String(value.c_str())});
    }
    String GetContentType() override { return String(ContentType.c_str()); }

    std::string Url;
    DataKind Kind = Data_None;
    std::string Data;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string ContentType;
};

// Records what the queue tells a Loader. Display is the container that loaded content is attached
// to; the tests pass the main timeline, so its child count and the content's Parent show whether
// the attach took place.
class FakeLoader final : public instance::LoaderOperations
{
public:
    explicit FakeLoader(DisplayObject* display) : Display(display) {}
    Object* GetScriptObject() override { return nullptr; }
    Fx::DisplayObject* GetLoaderDisplayObject() override { return Display; }
    Object* GetContentLoaderInfo() override { return nullptr; }
    void DispatchIOErrorEvent(const char* url) override { Events.push_back(std::string("ioError:") + url); }
    void DispatchOpenEvent() override { Events.push_back("open"); }
    void DispatchProgressEvent(uint32_t loaded, uint32_t total) override
    {
        Events.push_back("progress:" + std::to_string(loaded) + "/" + std::to_string(total));
    }
    void CompleteMovieContent(Fx::DisplayObject* content, LoadCompletionListener*) override
    {
        Events.push_back("content");
        Content = content;
        // Reads the log at the moment of the notice. Checking it after the test's frames would not
        // tell whether the child's constructor ran before or after this call.
        TracedBefore = Log && Log->Text(0x1000).find("child constructed") != std::string::npos;
        TraceAtContent = Log ? Log->Text(0x1000) : std::string();
    }
    void CompleteImageContent(Fx::DisplayObject* content) override
    {
        Events.push_back("image");
        Content = content;
    }
    void CompleteLoad() override { Events.push_back("complete"); }
    void DispatchUnloadEvent() override { Events.push_back("unload"); }
    void ResetLoadState() override { Events.push_back("reset"); }
    // Counted from the recorded events, so a test that clears Events also sets this count back to
    // zero.
    uint32_t GetResetCount() const override { return uint32_t(std::count(Events.begin(), Events.end(), "reset")); }

    DisplayObject* Display;
    // A plain pointer that keeps nothing alive; it may be used only while the display list or
    // another holder still has the content.
    DisplayObject* Content = nullptr;
    std::vector<std::string> Events;
    // Optional. Left null, the two trace fields below keep their empty results.
    LsTest::RecordingLog* Log = nullptr;
    bool TracedBefore = false;
    std::string TraceAtContent; // the trace output when the content notice came
};

// Notes the requester's three notices among the loader's events.
struct Completion final : LoadCompletionListener
{
    explicit Completion(std::vector<std::string>& events) : Events(events) {}
    void OnLoadStarted() override { Events.push_back("started"); }
    void OnLoadSucceeded() override { Events.push_back("succeeded"); }
    void OnLoadFailed() override { Events.push_back("failed"); }
    // Refers to the fake loader's own vector, so these notices fall into true order among its
    // events. The loader must therefore outlive the entry that holds this listener.
    std::vector<std::string>& Events;
};

// A loopback HTTP responder: every request (its request line, headers and body) is recorded and
// answered with the canned body.
class HttpResponder
{
public:
    explicit HttpResponder(std::string body) : Body(std::move(body))
    {
        // The socket has to be listening and Port filled in before the worker starts, as Serve
        // uses the listener at once and Url needs the port.
        Listener = port::net::listenLoopback(&Port);
        Worker = std::thread([this] { Serve(); });
    }
    ~HttpResponder()
    {
        // Order matters: the worker sees Stop at its next poll, the join waits until it has left
        // Serve, and only then is the socket it was using closed.
        Stop = true;
        Worker.join();
        port::net::closeSocket(Listener);
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(Port) + path; }
    std::vector<std::string> Requests()
    {
        // Returns a copy made under the lock, because the worker may append to Seen while the test
        // reads its list.
        std::lock_guard<std::mutex> guard(Mutex);
        return Seen;
    }

private:
    void Serve()
    {
        while (!Stop)
        {
            // The 10 ms wait bounds how long an idle worker takes to notice Stop. A timeout and an
            // error are treated alike: look at Stop and try again.
            if (port::net::waitSocket(Listener, port::net::kReadable, 10) <= 0) continue;
            const int c = port::net::acceptConnection(Listener);
            if (c < 0) continue;
            std::string in;
            char buffer[4096];
            // npos means that the headers are not complete yet; afterwards it is the total size of
            // the request.
            size_t need = std::string::npos;
            while (port::net::waitSocket(c, port::net::kReadable, 2000) > 0)
            {
                const long n = port::net::recvBytes(c, buffer, sizeof buffer);
                // The client closed the connection or the read failed; whatever has arrived so far
                // is still recorded and answered.
                if (n <= 0) break;
                in.append(buffer, size_t(n));
                const size_t end = in.find("\r\n\r\n");
                if (end != std::string::npos && need == std::string::npos)
                {
                    size_t length = 0;
                    const size_t at = in.find("Content-Length: ");
                    // Only a match before the blank line counts, so the same words inside a body
                    // are not taken for the header. The 16 is the length of "Content-Length: ".
                    if (at != std::string::npos && at < end) length = std::stoul(in.substr(at + 16));
                    // Headers, the four bytes of the blank line, then the body. If the blank line
                    // starts at offset 100 and the body is "a=1&b=2", then need is 100 + 4 + 7 =
                    // 111.
                    need = end + 4 + length;
                }
                // The body may arrive in later pieces than the headers. Stopping at the exact size
                // matters, since the client keeps the connection open for the reply and waiting
                // for more would run into the 2 second limit.
                if (need != std::string::npos && in.size() >= need) break;
            }
            {
                // Recorded before the reply goes out, so a test that has seen the reply can count
                // on finding its request in the list.
                std::lock_guard<std::mutex> guard(Mutex);
                Seen.push_back(in);
            }
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Body.size()) +
                                      "\r\nConnection: close\r\n\r\n" + Body;
            port::net::sendBytes(c, reply.data(), reply.size());
            port::net::closeStreamOrderly(c, 200);
        }
    }

    std::string Body;
    uint16_t Port = 0;
    port::net::SocketHandle Listener;
    std::atomic<bool> Stop{false};
    std::mutex Mutex;
    std::vector<std::string> Seen;
    std::thread Worker;
};

// Gives what follows the blank line after the headers, or an empty text when the request has no
// such line.
std::string Body(const std::string& request)
{
    const size_t end = request.find("\r\n\r\n");
    return end == std::string::npos ? "" : request.substr(end + 4);
}

// Finds the first tag of an uncompressed SWF. After 8 fixed bytes comes a rectangle: five bits
// giving a field width, then four fields of that width, padded to a whole byte. Two bytes of frame
// rate and two of frame count follow. With a width of 15 that is 5 + 60 = 65 bits, so 9 bytes, and
// the first tag is at 8 + 9 + 4 = 21.
size_t FirstTagOffset(const std::vector<uint8_t>& swf)
{
    const size_t rectBits = 5 + 4 * (swf[8] >> 3);
    return 8 + (rectBits + 7) / 8 + 4;
}

// A one-frame movie of the block with mainClass as its class, marked as a script movie (version 10
// with the ActionScript 3 attribute).
std::vector<uint8_t> ScriptChildMovie(const std::vector<uint8_t>& block, const std::string& mainClass)
{
    MovieFrame f;
    f.Blocks.push_back(block);
    f.MainClass = mainClass;
    std::vector<uint8_t> swf = ScriptMovie({f});
    // The first two bytes read as 0x1144 in little-endian order, which is 69 * 64 + 4: the tag
    // type above the low six bits and the length within them. The 0x08 in the payload is the
    // ActionScript 3 bit.
    const uint8_t attributes[] = {0x44, 0x11, 0x08, 0, 0, 0}; // tag 69, 4 bytes
    // Goes in ahead of all other tags, which is where WithHeader later looks for it.
    swf.insert(swf.begin() + long(FirstTagOffset(swf)), std::begin(attributes), std::end(attributes));
    swf[3] = 10;
    // Taken after the insertion, since the header states the length of the whole file and the six
    // new bytes would otherwise be missing from it. The loop writes it with the low byte first.
    const uint32_t length = uint32_t(swf.size());
    for (int i = 0; i < 4; ++i)
        swf[size_t(4 + i)] = uint8_t(length >> (8 * i));
    return swf;
}

// A movie whose class Child traces from its constructor.
std::vector<uint8_t> ChildMovie()
{
    return ScriptChildMovie(LsTest::TimelineClassBlock("Child", {"child constructed"}, {}), "Child");
}

// The SWF with its version byte and its FileAttributes flags as given.
std::vector<uint8_t> WithHeader(std::vector<uint8_t> swf, uint8_t version, bool as3)
{
    // Works on its own copy, so one child movie can serve several cases with different headers.
    swf[3] = version;
    const size_t at = FirstTagOffset(swf);
    const uint16_t code = uint16_t(swf[at] | swf[at + 1] << 8);
    // Upper ten bits are the tag type, the lower six a short length. If the movie does not start
    // with a FileAttributes tag, only the version changes.
    if ((code >> 6) == 69)
    {
        if (as3)
            swf[at + 2] |= 0x08;
        else
            swf[at + 2] &= uint8_t(~0x08);
    }
    return swf;
}

// Starts each test with a playing movie of class Main and an empty directory of its own, so that
// loads have a live root, a timeline to attach to and files to read.
class ScriptLoadQueueTest : public LsTest::ScriptMovieFixture
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because the loader used on the following lines belongs to
        // it.
        ScriptMovieFixture::SetUp();
        Ptr<FileOpener> opener;
        opener.Adopt(new FileOpener());
        // Requests for files are read through the opener, so it must be set before a test asks for
        // one.
        TheLoader->SetState(State_FileOpener, opener.GetPtr());
        MovieFrame f;
        f.Blocks.push_back(LsTest::TimelineClassBlock("Main", {}, {}));
        f.MainClass = "Main";
        ASSERT_TRUE(Open(ScriptMovie({f})));
        Play(1);
        // Process id and test name together keep tests that run at the same time from sharing or
        // deleting each other's files.
        Dir = fs::temp_directory_path() / ("ls-loadqueue-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(Dir);
    }
    void TearDown() override
    {
        // With an error code passed in, remove_all reports failure through it, so a leftover file
        // does not turn a finished test into a failure.
        std::error_code ignored;
        fs::remove_all(Dir, ignored);
        ScriptMovieFixture::TearDown();
    }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const fs::path p = Dir / name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is returned. Binary mode keeps the bytes unchanged.
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        // Built from the range, so zero bytes in a SWF are kept.
        return Write(name, std::string(bytes.begin(), bytes.end()));
    }
    DisplayObject* MainTimeline() { return Root().GetAvmStage()->GetRootChild(); }
    // Runs the movie's load queue once.
    void RunQueue() { Movie->ProcessLoadQueue(); }
    // Loads the entry through the queue or on the task manager, until neither holds it.
    void LoadToTheEnd(ScriptLoadQueueEntry* entry, bool background)
    {
        // Either call hands the entry over to the movie; the tests neither delete it nor use it
        // afterwards.
        if (background)
            Root().CreateLoadTask(entry);
        else
            Movie->AddLoadQueueEntry(entry);
        // The queue is run again and again even for a background load, because finished tasks are
        // picked up there. The limit of 500 rounds turns a stuck load into a failed check instead
        // of a hang.
        for (int i = 0; i < 500 && (Movie->LoadQueueHead || Movie->LoadTasksHead); ++i)
        {
            RunQueue();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A failed ASSERT leaves only this helper, not the test that called it, so callers wrap
        // the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(Movie->LoadTasksHead, nullptr);
    }
    // Reads a different message id than the traces do: the queue's own reports, such as a version
    // mismatch or an image that could not be loaded.
    std::string ScriptLog() { return Record->Text(0x4000); }

    fs::path Dir;
};

} // namespace

TEST_F(ScriptLoadQueueTest, URLLoaderReadsFilesByDataFormat)
{
    using F = instance::URLLoaderOperations;
    struct Case
    {
        const char* name;
        std::string bytes;
        F::DataFormat format;
        std::string data; // what the loader received
        // Counts bytes of the file, not characters received: a three-byte mark followed by "hi" is
        // 5, although the loader is given two characters.
        int progress;
    };
    const Case cases[] = {
        {"plain", "hello", F::Format_Text, "text:hello", 5},
        {"utf8-bom", "\xEF\xBB\xBFhi", F::Format_Text, "text:hi", 5},
        {"utf16-le", std::string("\xFF\xFE" "h\0i\0", 6), F::Format_Text, "text:hi", 6},
        {"utf16-be", std::string("\xFE\xFF\0h\0i", 6), F::Format_Text, "text:hi", 6},
        {"utf16-odd", std::string("\xFF\xFE" "h\0i", 5), F::Format_Text, "text:h", 5}, // the odd byte goes
        {"variables", "a=1%262&b=%41", F::Format_Variables, "variables:a=1&2&b=A", 13},
        {"binary", std::string("\0\1\2\3", 4), F::Format_Binary, std::string("bytes:\0\1\2\3", 10), 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeURLLoader loader(c.format);
        FakeRequest request;
        request.Url = Write(c.name, c.bytes);
        Root().AddURLLoaderRequest(&loader, &request, ScriptLoadQueueEntry::Method_GET);
        EXPECT_TRUE(loader.Events.empty()) << "queued, not carried out";
        RunQueue();
        const std::string n = std::to_string(c.progress);
        // The data is set before any event goes out, so a listener can read it from the open event
        // on. A single progress event reports the full size twice.
        EXPECT_EQ(loader.Events, (std::vector<std::string>{c.data, "open", "progress:" + n + "/" + n, "complete"}));
    }
}

TEST_F(ScriptLoadQueueTest, URLLoaderFailuresAndSkippedEntries)
{
    FakeURLLoader missing(instance::URLLoaderOperations::Format_Text);
    FakeRequest request;
    request.Url = (Dir / "absent.txt").string();
    Root().AddURLLoaderRequest(&missing, &request, ScriptLoadQueueEntry::Method_GET);
    RunQueue();
    EXPECT_EQ(missing.Events, (std::vector<std::string>{"ioError:Can't open " + request.Url}));

    // A URL longer than the message buffer is cut, not overrun.
    FakeURLLoader longName(instance::URLLoaderOperations::Format_Text);
    FakeRequest longRequest;
    // A single name of 1500 characters is more than common file systems accept, so the open is
    // sure to fail and the error text has to carry the long URL.
    longRequest.Url = (Dir / std::string(1500, 'x')).string();
    Root().AddURLLoaderRequest(&longName, &longRequest, ScriptLoadQueueEntry::Method_GET);
    RunQueue();
    ASSERT_EQ(longName.Events.size(), 1u);
    // The message is cut to 1023 characters, a 1024-byte buffer less its terminator. The recorded
    // event adds the eight characters of "ioError:", 1031 in all.
    EXPECT_EQ(longName.Events[0].size(), std::string("ioError:").size() + 1023);

    // A cancelled entry says nothing at all.
    FakeURLLoader skipped(instance::URLLoaderOperations::Format_Text);
    FakeRequest file;
    // The file does exist, so the silence checked below comes from the cancel and not from a
    // failed open.
    file.Url = Write("present.txt", "x");
    // Built by hand so that it can be marked as cancelled before the queue first sees it.
    auto* entry = new ScriptLoadQueueEntry(ScriptLoadQueueEntry::Type_Text, String(file.Url.c_str()));
    entry->SetURLLoader(&skipped);
    entry->Canceled = 1;
    Movie->AddLoadQueueEntry(entry);
    RunQueue();
    EXPECT_TRUE(skipped.Events.empty());
}

TEST_F(ScriptLoadQueueTest, URLLoaderHttpSendsMethodBodyAndHeaders)
{
    HttpResponder server("reply");
    struct Case
    {
        const char* name;
        uint32_t method;
        instance::URLRequestOperations::DataKind kind;
        bool background;
        std::string requestLine; // start of the recorded request
        std::string body;
    };
    using R = instance::URLRequestOperations;
    // For GET the data becomes the query of the URL, for POST it is the body. The expected lines
    // end in a space, so "POST /x " also rules out a query added to the target.
    const Case cases[] = {
        {"get-variables", ScriptLoadQueueEntry::Method_GET, R::Data_Variables, false, "GET /x?a=1&b=2 ", ""},
        {"post-variables", ScriptLoadQueueEntry::Method_POST, R::Data_Variables, false, "POST /x ", "a=1&b=2"},
        {"post-string", ScriptLoadQueueEntry::Method_POST, R::Data_String, false, "POST /x ", "a=1&b=2"},
        // The background fetch keeps the request's method and body.
        {"post-background", ScriptLoadQueueEntry::Method_POST, R::Data_Variables, true, "POST /x ", "a=1&b=2"},
        {"get-background", ScriptLoadQueueEntry::Method_GET, R::Data_Variables, true, "GET /x?a=1&b=2 ", ""},
    };
    // The responder keeps all requests, so this index is both the position of the current one and
    // the check that a case sends exactly one.
    size_t seen = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeURLLoader loader(instance::URLLoaderOperations::Format_Text);
        FakeRequest request;
        request.Url = server.Url("/x");
        request.Kind = c.kind;
        request.Data = "a=1&b=2";
        request.Headers = {{"X-One", "1"}};
        request.ContentType = "application/x-www-form-urlencoded";
        // The background route is taken by building the entry directly and filling in what
        // AddURLLoaderRequest would otherwise be given.
        if (c.background)
        {
            auto* entry = new ScriptLoadQueueEntry(ScriptLoadQueueEntry::Type_Text, String(request.Url.c_str()));
            entry->Method = c.method;
            entry->SetURLLoader(&loader);
            entry->SetRequest(&request);
            Root().CreateLoadTask(entry);
            // Waits about a second at most for the first event. The full comparison after the loop
            // relies on all four events arriving in that same pass of the queue.
            for (int i = 0; i < 500 && loader.Events.empty(); ++i)
            {
                RunQueue();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        else
        {
            Root().AddURLLoaderRequest(&loader, &request, c.method);
            RunQueue();
        }
        // The responder's body "reply" is five bytes long, hence 5/5; the order is the same as for
        // files.
        EXPECT_EQ(loader.Events, (std::vector<std::string>{"text:reply", "open", "progress:5/5", "complete"}));
        const std::vector<std::string> requests = server.Requests();
        ASSERT_EQ(requests.size(), seen + 1);
        const std::string& r = requests[seen++];
        // rfind with position 0 can match only at the very start, which makes this a test for the
        // prefix.
        EXPECT_EQ(r.rfind(c.requestLine, 0), 0u) << r;
        EXPECT_EQ(Body(r), c.body);
        EXPECT_NE(r.find("X-One: 1\r\n"), std::string::npos);
    }

    // An unrecognised method fails without a request.
    FakeURLLoader loader(instance::URLLoaderOperations::Format_Text);
    FakeRequest request;
    request.Url = server.Url("/y");
    // MethodOf compares exactly, so lower-case "get" gives 0, which is none of the known methods.
    Root().AddURLLoaderRequest(&loader, &request, ScriptLoadQueueEntry::MethodOf("get"));
    RunQueue();
    EXPECT_EQ(loader.Events, (std::vector<std::string>{"ioError:Can't open " + request.Url}));
    // The count is the same as before the call, so the failure came without contacting the server.
    EXPECT_EQ(server.Requests().size(), seen);
}

TEST_F(ScriptLoadQueueTest, LoaderChecksTheVersionOfWhatItLoads)
{
    const std::vector<uint8_t> child = ChildMovie();
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        bool quiet;
        bool loads;
    };
    // Two conditions are tested one at a time: version-8 keeps the ActionScript 3 bit and lowers
    // the version, no-as3-bit keeps version 10 and clears the bit. Either one is enough to refuse
    // the movie.
    const Case cases[] = {
        {"as3", child, false, true},
        {"version-8", WithHeader(child, 8, true), false, false},
        {"no-as3-bit", WithHeader(child, 10, false), false, false},
        {"quiet-refusal", WithHeader(child, 8, true), true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Record->Lines.clear();
        FakeLoader loader(MainTimeline());
        FakeRequest request;
        request.Url = Write(std::string(c.name) + ".swf", c.bytes);
        auto* entry = new ScriptLoadQueueEntry(ScriptLoadQueueEntry::Type_Movie, String(request.Url.c_str()));
        entry->SetLoader(&loader);
        // Concerns the log line alone; the quiet refusal is expected to send the same ioError
        // event as the others.
        entry->Quiet = c.quiet;
        Movie->AddLoadQueueEntry(entry);
        RunQueue();
        Play(2); // the content and completion notices come with the next frame
        if (c.loads)
        {
            // Guards the indexing below. The sequence is open, progress, content, complete, so
            // index 2 is the content notice.
            ASSERT_GE(loader.Events.size(), 4u) << ScriptLog();
            EXPECT_EQ(loader.Events[0], "open");
            EXPECT_EQ(loader.Events[2], "content");
            EXPECT_EQ(loader.Events.back(), "complete");
            EXPECT_NE(Record->Text(0x1000).find("child constructed"), std::string::npos);
            // The content is attached to the display object that the loader reported, here the
            // main timeline.
            EXPECT_EQ(loader.Content->Parent, MainTimeline());
        }
        else
        {
            EXPECT_EQ(loader.Events, (std::vector<std::string>{"ioError:" + request.Url}));
            const std::string expected =
                c.quiet ? "" : "Failed loading SWF \"" + request.Url + "\": ActionScript version mismatch\n";
            EXPECT_EQ(ScriptLog(), expected);
        }
    }
}

TEST_F(ScriptLoadQueueTest, LoadBytesTracesTheChildBeforeTheContentNoticeAndUnloadsIt)
{
    const std::vector<uint8_t> child = ChildMovie();
    FakeLoader loader(MainTimeline());
    // Gives the fake loader the log, so that it can note what had been traced when the content
    // notice came.
    loader.Log = Record.GetPtr();
    Record->Lines.clear();
    Root().AddLoaderBytesRequest(&loader, child.data(), uint32_t(child.size()));
    EXPECT_TRUE(loader.Events.empty()) << "always through the queue";
    RunQueue();
    Play(2);
    ASSERT_NE(loader.Content, nullptr);
    EXPECT_TRUE(loader.TracedBefore) << "the child's constructor ran before the content notice";
    MovieDef* def = loader.Content->GetResourceMovieDef();
    ASSERT_NE(def, nullptr);
    // The root holds one pin on the definition while its content is loaded; the unload below must
    // bring this to 0.
    EXPECT_EQ(Root().GetDefinitionPinCount(def), 1u);
    // Our own reference keeps the definition valid after the unload has released it, since the
    // pointer is still used as a key for the pin count.
    Ptr<MovieDef> keep(def);

    // Listener records of the child's objects go with unloadAndStop; the movie's own stay.
    constexpr uint32_t EnterFrame = 2;
    BroadcastRegistry& listeners = Root().GetBroadcastRegistry();
    // The main timeline is listed before own is counted, so the count after the unload can show
    // that its entry survived.
    listeners.Add(EnterFrame, MainTimeline());
    const uint64_t own = listeners.GetCount(EnterFrame);
    listeners.Add(EnterFrame, loader.Content);
    ASSERT_EQ(listeners.GetCount(EnterFrame), own + 1);

    // A timer whose code is the child's stops; one of the movie's own runs on.
    auto timerOf = [&](DisplayObject* object) {
        // The object's own script object serves as the code to call, which is what ties the timer
        // to the child or to the movie. No frame is played after this, so the timers are only
        // asked whether they are active.
        AS3::Object* self = AvmDisplayObjBinding::Of(object)->GetAS3Obj();
        Ptr<AS3::IntervalTimer> t;
        t.Adopt(new (Root().GetVM()->GetHeap())
                    AS3::IntervalTimer(AS3::Value::ConstructObject(self), 1000, false));
        Movie->AddIntervalTimer(t.GetPtr());
        t->Start(Movie);
        return t;
    };
    Ptr<AS3::IntervalTimer> childTimer = timerOf(loader.Content), ownTimer = timerOf(MainTimeline());
    // A font the child registered goes; the movie's own stays.
    Ptr<FontResource> childFont, ownFont;
    childFont.Adopt(LsTest::MakeFontResource(LsTest::FakeFont::WithGlyphs("Child", 0)));
    ownFont.Adopt(LsTest::MakeFontResource(LsTest::FakeFont::WithGlyphs("Own", 0)));
    // The definition passed in marks who registered the font; the unload goes by that owner, so
    // one font is filed under the child and one under the movie.
    ASSERT_TRUE(Movie->RegisterFont(def, childFont.GetPtr()));
    ASSERT_TRUE(Movie->RegisterFont(Def.GetPtr(), ownFont.GetPtr()));
    // So does a cached text format whose font handle came from the child.
    Render::Text::TextAllocator* texts = Root().GetTextAllocator();
    ASSERT_NE(texts, nullptr);
    auto cachedFormat = [&](MovieDef* source, const char* name)
    {
        Ptr<FontHandle> handle;
        // Both formats use the same font object and differ in name and source definition. The one
        // with the movie's definition survives, so the source decides, not the font.
        handle.Adopt(new CachedFontHandle(nullptr, childFont->GetFont(), name, 0, source));
        Render::Text::TextFormat format(Movie->GetHeap());
        format.SetFontHandle(handle.GetPtr());
        return texts->AllocateTextFormat(&format);
    };
    Ptr<Render::Text::TextFormat> childFormat = cachedFormat(def, "ChildFace");
    Ptr<Render::Text::TextFormat> ownFormat = cachedFormat(Def.GetPtr(), "OwnFace");
    ASSERT_TRUE(childFormat && ownFormat);
    // Taken while both formats are cached and held here, so that the unload has to account for
    // exactly one fewer.
    const uint64_t formats = texts->GetTextFormatCount();

    // Drops the events of the load, so the later comparison sees only what the unload itself
    // sends.
    loader.Events.clear();
    Root().UnloadLoader(&loader, true, true);
    EXPECT_EQ(texts->GetTextFormatCount(), formats - 1);
    // Asking for an equal format returns the very same object, which shows that the cache entry is
    // still there and not merely made again.
    EXPECT_EQ(texts->AllocateTextFormat(ownFormat.GetPtr()), ownFormat) << "the movie's own stays cached";
    EXPECT_FALSE(childTimer->IsActive());
    EXPECT_TRUE(ownTimer->IsActive());
    FontResourceBinding found;
    EXPECT_FALSE(Movie->FindRegisteredFont(&found, "Child", 0));
    EXPECT_TRUE(Movie->FindRegisteredFont(&found, "Own", 0));
    // The unload event goes out before the load state is reset, and nothing follows it.
    EXPECT_EQ(loader.Events, (std::vector<std::string>{"unload", "reset"}));
    EXPECT_EQ(Root().GetDefinitionPinCount(def), 0u) << "the definition is released";
    EXPECT_EQ(listeners.GetCount(EnterFrame), own) << "only the movie's own are left";
    EXPECT_EQ(static_cast<DisplayObjContainer*>(MainTimeline())->GetNumChildren(), 0u);
}

TEST_F(ScriptLoadQueueTest, TheLoadedRootIsConstructedBeforeTheLoaderTakesItIn)
{
    // The child's constructor traces this.parent and this.stage.
    const std::vector<uint8_t> child = ScriptChildMovie(
        LsTest::ConstructorClassBlock(
            "Child",
            [](LsTest::AbcAssembler& a, LsTest::AbcBytes& code, LsTest::AbcTraits&)
            {
                const uint32_t trace = a.PublicName("trace");
                code.U8(0x5d).U30(trace);                                  // findpropstrict trace
                code.U8(0xd0).U8(0x66).U30(a.PublicName("parent"));        // this.parent
                code.U8(0xd0).U8(0x66).U30(a.PublicName("stage"));         // this.stage
                // Three values are on the stack at the call: the object on which trace was found
                // and its two arguments.
                code.U8(0x4f).U30(trace).U30(2);                           // trace(parent, stage)
            },
            3, 1),
        "Child");
    FakeLoader loader(MainTimeline());
    Record->Lines.clear();
    Root().AddLoaderBytesRequest(&loader, child.data(), uint32_t(child.size()));
    RunQueue();
    // No frame has been played yet, so the constructor already ran inside the queue pass, before
    // the content was given a parent.
    EXPECT_EQ(Record->Text(0x1000), "null null\n") << "neither a parent nor the stage while constructed";
    auto* timeline = static_cast<DisplayObjContainer*>(MainTimeline());
    ASSERT_EQ(timeline->GetNumChildren(), 1u) << "the Loader takes it in afterwards";
    const std::string progress = "progress:" + std::to_string(child.size()) + "/" + std::to_string(child.size());
    // Splits the notices in two: open and progress come from the queue pass, content and complete
    // wait for the next frame.
    EXPECT_EQ(loader.Events, (std::vector<std::string>{"open", progress})) << "no notice before the next frame";
    Play(2);
    EXPECT_EQ(loader.Events, (std::vector<std::string>{"open", progress, "content", "complete"}));
    ASSERT_NE(loader.Content, nullptr);
    EXPECT_EQ(loader.Content->Parent, MainTimeline());
}

TEST_F(ScriptLoadQueueTest, LoadBytesOfGarbageOrACutMovieFailsCleanly)
{
    const std::vector<uint8_t> child = ChildMovie();
    // Covers a wrong signature, no bytes at all, a movie cut in the middle and one cut just after
    // the eight fixed header bytes.
    const std::vector<uint8_t> inputs[] = {
        {'x', 'y', 'z'},
        {},
        std::vector<uint8_t>(child.begin(), child.begin() + long(child.size() / 2)),
        std::vector<uint8_t>(child.begin(), child.begin() + 9),
    };
    for (const auto& bytes : inputs)
    {
        SCOPED_TRACE(bytes.size());
        FakeLoader loader(MainTimeline());
        // data() may be null for the empty input, so the request has to go by the count of 0.
        Root().AddLoaderBytesRequest(&loader, bytes.data(), uint32_t(bytes.size()));
        RunQueue();
        Play(2);
        ASSERT_FALSE(loader.Events.empty());
        // A cut movie may still open with the part it has, and that outcome is accepted. If it
        // does not open, exactly one error is expected and nothing else; silence fails the check
        // above.
        if (loader.Events[0] != "open") EXPECT_EQ(loader.Events, (std::vector<std::string>{"ioError:"}));
    }
}

TEST_F(ScriptLoadQueueTest, ANewerLoaderRequestCancelsTheOlderTask)
{
    const std::string url = Write("child.swf", ChildMovie());
    FakeLoader loader(MainTimeline());
    FakeRequest request;
    request.Url = url;
    for (int i = 0; i < 2; ++i)
    {
        auto* entry = new ScriptLoadQueueEntry(ScriptLoadQueueEntry::Type_Movie, String(url.c_str()));
        entry->SetLoader(&loader);
        // Both entries name the same loader, so starting the second task has to cancel the first.
        Root().CreateLoadTask(entry);
    }
    ASSERT_NE(Movie->LoadTasksHead, nullptr);
    // Checked before the queue runs: the older task is still at the head of the list, marked as
    // cancelled but not yet removed.
    EXPECT_EQ(static_cast<ScriptLoadQueueEntry*>(Movie->LoadTasksHead->Entry)->Canceled, 1);
    // Limited to 100 passes, so a task that never leaves the list fails the check below instead of
    // hanging the test.
    for (int i = 0; i < 100 && Movie->LoadTasksHead; ++i)
        RunQueue();
    EXPECT_EQ(Movie->LoadTasksHead, nullptr);
    // One open, one content notice, one completion: the first request said nothing.
    EXPECT_EQ(std::count(loader.Events.begin(), loader.Events.end(), "open"), 1);
    Play(2); // the deferred notices run with the frame
    EXPECT_EQ(std::count(loader.Events.begin(), loader.Events.end(), "content"), 1);
    EXPECT_EQ(std::count(loader.Events.begin(), loader.Events.end(), "complete"), 1);
}

TEST_F(ScriptLoadQueueTest, TheRequesterHearsOfSuccessAfterTheContentNotice)
{
    const std::string url = Write("child.swf", ChildMovie());
    Ptr<TaskManager> tasks;
    tasks.Adopt(new TaskManager());
    for (const bool background : {false, true})
    {
        SCOPED_TRACE(background ? "task" : "queue");
        // The queue round explicitly takes the task manager away, so the two rounds really differ
        // in route.
        TheLoader->SetState(State_TaskManager, background ? tasks.GetPtr() : nullptr);
        FakeLoader loader(MainTimeline());
        auto* entry = new ScriptLoadQueueEntry(ScriptLoadQueueEntry::Type_Movie, String(url.c_str()));
        entry->SetLoader(&loader);
        // Writes into the loader's own event list, which is what makes the order of "content" and
        // "succeeded" visible.
        entry->Completion.Adopt(new Completion(loader.Events));
        ASSERT_NO_FATAL_FAILURE(LoadToTheEnd(entry, background));
        EXPECT_EQ(std::count(loader.Events.begin(), loader.Events.end(), "succeeded"), 0) << "not before the frame";
        Play(2);
        const auto content = std::find(loader.Events.begin(), loader.Events.end(), "content");
        ASSERT_NE(content, loader.Events.end());
        // Makes sure that an event follows before content[1] is read.
        ASSERT_NE(content + 1, loader.Events.end());
        EXPECT_EQ(content[1], "succeeded");
        EXPECT_EQ(loader.Events.back(), "complete");
        // loader is a local of this round, so the root must let go of it, and the timeline be
        // emptied, before the next round begins.
        Root().UnloadLoader(&loader, true, false);
    }
    TheLoader->SetState(State_TaskManager, nullptr);
}

TEST_F(ScriptLoadQueueTest, AnUnloadBeforeTheNoticesDropsThem)
{
    const std::string url = Write("child.swf", ChildMovie());
    Ptr<TaskManager> tasks;
    tasks.Adopt(new TaskManager());
    for (const bool background : {false, true})
    {
        SCOPED_TRACE(background ? "task" : "queue");
        TheLoader->SetState(State_TaskManager, background ? tasks.GetPtr() : nullptr);
        FakeLoader loader(MainTimeline());
        auto* entry = new ScriptLoadQueueEntry(ScriptLoadQueueEntry::Type_Movie, String(url.c_str()));
        entry->SetLoader(&loader);
        ASSERT_NO_FATAL_FAILURE(LoadToTheEnd(entry, background));
        // The load has finished but no frame has been played, so its content and completion
        // notices are still pending at this point.
        Root().UnloadLoader(&loader, false, false);
        Play(2);
        EXPECT_EQ(loader.Events.back(), "reset") << "no content or completion after the unload";
        // Content is set only by the content notices, so null confirms that none was delivered.
        EXPECT_EQ(loader.Content, nullptr);
    }
    TheLoader->SetState(State_TaskManager, nullptr);
}

// An "added" listener on the loader's display object that unloads the loader while the content is
// being attached: the content's last holder is then the attach itself.
struct UnloadOnAdded
{
    MovieRoot* Root = nullptr;
    FakeLoader* Loader = nullptr;
    int Calls = 0;
};
// The native listener below receives no pointer of ours, so its target is passed through this
// variable. It is null outside a round, which makes the listener do nothing.
UnloadOnAdded* Unloading = nullptr;

void UnloadListener(const ThunkInfo&, VM&, const AS3::Value&, AS3::Value&, unsigned, const AS3::Value*)
{
    // The counter is raised before the unload starts, so an "added" event sent from within it
    // returns here at once. Later calls are still counted, which lets the test insist on exactly
    // one.
    if (!Unloading || Unloading->Calls++) return;
    Unloading->Root->UnloadLoader(Unloading->Loader, true, true);
    // Collects at once, while the attach is still on the call stack, so anything that only the
    // collector was holding back is destroyed at the worst moment for the attach.
    Unloading->Root->ForceCollectGarbage(0);
}
constexpr ThunkInfo UnloadListenerInfo = {
    UnloadListener, nullptr, "unloadOnAdded", nullptr, ThunkFlags(ThunkInfo::Accessor_Method, 0, 1), nullptr};

TEST_F(ScriptLoadQueueTest, AnUnloadWhileTheContentIsAttachedEndsTheLoadSafely)
{
    const std::vector<uint8_t> child = ChildMovie();
    const std::string url = Write("child.swf", child);
    Ptr<TaskManager> tasks;
    tasks.Adopt(new TaskManager());
    // The listener goes on the main timeline because that is the fake loader's display object.
    // "added" bubbles, so the timeline hears it when the content becomes its child.
    auto* timeline = dynamic_cast<instance::EventDispatcher*>(Root().GetScriptObjectOf(MainTimeline()));
    ASSERT_NE(timeline, nullptr);
    AS3::Value listener;
    // Makes a callable value out of a native function, so that no script is needed; the flag and
    // the pointer have to be set together.
    listener.SetFlags(AS3::Value::kThunk);
    listener.GetPayload().W0.pThunk = &UnloadListenerInfo;
    const ASString added = Root().GetVM()->GetStringManager().CreateString("added");
    timeline->AddEventListener(added, listener, false, 0, false);
    // The listener is added once and serves both rounds; only the route by which the content
    // arrives differs.
    for (const bool background : {false, true})
    {
        SCOPED_TRACE(background ? "task" : "bytes");
        FakeLoader loader(MainTimeline());
        UnloadOnAdded unloading{&Root(), &loader};
        // Points at a local of this round, and is set back to null after the frames so that later
        // "added" events cannot reach it.
        Unloading = &unloading;
        if (background)
        {
            TheLoader->SetState(State_TaskManager, tasks.GetPtr());
            auto* entry = new ScriptLoadQueueEntry(ScriptLoadQueueEntry::Type_Movie, String(url.c_str()));
            entry->SetLoader(&loader);
            ASSERT_NO_FATAL_FAILURE(LoadToTheEnd(entry, true));
            // Taken out before the frames are played, so the task manager is in place only while
            // this load runs.
            TheLoader->SetState(State_TaskManager, nullptr);
        }
        else
        {
            Root().AddLoaderBytesRequest(&loader, child.data(), uint32_t(child.size()));
            RunQueue();
        }
        Play(2);
        Unloading = nullptr;
        EXPECT_EQ(unloading.Calls, 1);
        // The unload happened in the middle of the attach, so the attach must not leave the
        // content in the display list when it resumes.
        EXPECT_EQ(static_cast<DisplayObjContainer*>(MainTimeline())->GetNumChildren(), 0u);
        // The unload took the load's notices with it.
        EXPECT_EQ(loader.Content, nullptr);
        ASSERT_FALSE(loader.Events.empty());
        EXPECT_EQ(loader.Events.back(), "reset");
        EXPECT_EQ(std::count(loader.Events.begin(), loader.Events.end(), "complete"), 0);
    }
    // The listener is found again by the same type, value and capture flag it was added with.
    timeline->RemoveEventListener(added, listener, false);
}

// The match is exact and case-sensitive, and 0 stands for a method that is not known, which the
// HTTP test uses to provoke a failure without a request.
TEST(ScriptLoadQueueEntry, MethodsByExactText)
{
    const std::pair<const char*, uint32_t> cases[] = {{"GET", 1}, {"POST", 2}, {"PUT", 3}, {"DELETE", 4},
                                                      {"get", 0}, {"PATCH", 0}, {"", 0}};
    for (const auto& [text, method] : cases)
        EXPECT_EQ(ScriptLoadQueueEntry::MethodOf(text), method) << text;
}

TEST_F(ScriptLoadQueueTest, TheRuntimeFormatTwinIsTriedFirstWhenTheLoaderAsksForIt)
{
    // A movie whose loader has the twin option.
    Close();
    MovieFrame f;
    f.Blocks.push_back(LsTest::TimelineClassBlock("Main", {}, {}));
    f.MainClass = "Main";
    const std::vector<uint8_t> main = ScriptMovie({f});
    // Set up step by step instead of through Open, because the extra flag has to be given when the
    // definition is created. The order is fixed: definition, context, movie, then InitDefinition
    // to join them.
    Def.Adopt(TheLoader->GetLoaderImpl()->CreateMovieFromMemory(States.GetPtr(), main.data(), uint32_t(main.size()),
                                                                Loader::LoadWaitCompletion | 0x10));
    ASSERT_TRUE(Def);
    Context.Adopt(Support->CreateMemoryContext("Twin movie", MemoryParams(), false));
    Movie = static_cast<MovieImpl*>(Support->CreateMovie(Context.GetPtr()));
    ASSERT_TRUE(Movie && Movie->InitDefinition(Def.GetPtr()));
    // Attached before the first frame, so that whatever is logged while Main is constructed is
    // recorded too.
    Movie->SetLog(Record.GetPtr());
    Play(1);

    // The ".swf" is refused by its version, so a load that passes came from the twin.
    const std::string swf = Write("child.swf", WithHeader(ChildMovie(), 8, true));
    // The second round is the control: with child.lfx deleted, the same request falls back to the
    // ".swf" and is refused.
    for (bool twin : {true, false})
    {
        SCOPED_TRACE(twin);
        if (twin)
            Write("child.lfx", ChildMovie());
        else
            fs::remove(Dir / "child.lfx");
        FakeLoader loader(MainTimeline());
        FakeRequest request;
        request.Url = swf;
        auto* entry = new ScriptLoadQueueEntry(ScriptLoadQueueEntry::Type_Movie, String(swf.c_str()));
        entry->SetLoader(&loader);
        Movie->AddLoadQueueEntry(entry);
        RunQueue();
        ASSERT_FALSE(loader.Events.empty());
        // The error names the URL that was requested, not the twin that was tried first.
        EXPECT_EQ(loader.Events[0], twin ? "open" : "ioError:" + swf);
    }
}

TEST_F(ScriptLoadQueueTest, ProtocolImagesAreNeverBackgroundTasks)
{
    Ptr<TaskManager> tasks;
    tasks.Adopt(new TaskManager());
    TheLoader->SetState(State_TaskManager, tasks.GetPtr());
    // The scheme decides: the first two wait in the queue, while "simg" is carried out within the
    // request call itself.
    struct Case
    {
        const char* url;
        bool queued; // else carried out at once
    } cases[] = {{"img://picture", true}, {"imgps://picture", true}, {"simg://picture", false}};
    // The log text depends on whether an image creator is installed, so the test looks instead of
    // assuming one or the other.
    const bool creator = States->GetBindStates() && States->GetBindStates()->GetImageCreator();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url);
        Record->Lines.clear();
        FakeLoader loader(MainTimeline());
        FakeRequest request;
        request.Url = c.url;
        Root().AddLoaderRequest(&request, &loader, ScriptLoadQueueEntry::Method_GET);
        EXPECT_EQ(Movie->LoadTasksHead, nullptr) << "never a background task";
        // Looked at before the queue runs, so an entry that was queued has said nothing yet and
        // one carried out at once has already failed.
        EXPECT_EQ(loader.Events.empty(), c.queued);
        // For the row that has already been carried out, this pass must add nothing: one error is
        // expected in all cases.
        RunQueue();
        EXPECT_EQ(loader.Events, (std::vector<std::string>{std::string("ioError:") + c.url}));
        EXPECT_EQ(ScriptLog(), std::string(creator ? "ImageCreator::LoadProtocolImage failed to load image \""
                                                   : "ImageCreator is not installed, failed to load image \"") +
                                   c.url + "\"\n");
    }
    // A file URL goes to a background task when the movie has a task manager.
    FakeLoader loader(MainTimeline());
    FakeRequest request;
    // The counterpart: the same call with a plain file path does create a task, so it is the
    // protocol that kept the images out of the background.
    request.Url = Write("child.swf", ChildMovie());
    Root().AddLoaderRequest(&request, &loader, ScriptLoadQueueEntry::Method_GET);
    ASSERT_NE(Movie->LoadTasksHead, nullptr);
    for (int i = 0; i < 500 && Movie->LoadTasksHead; ++i)
    {
        RunQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(Movie->LoadTasksHead, nullptr);
    EXPECT_EQ(loader.Events.front(), "open");
    TheLoader->SetState(State_TaskManager, nullptr);
}

// A queued load finishes within a frame's load pass; its init (the content notice) and complete come
// in the next frame, after that frame's frame script.
TEST_F(ScriptLoadQueueTest, QueuedLoadNoticesComeAfterTheNextFramesScript)
{
    Close();
    MovieFrame one, two;
    // One list of lines for each of the two frames, so the trace tells which frame's script has
    // run.
    one.Blocks.push_back(LsTest::TimelineClassBlock("Main", {}, {{"frame one"}, {"frame two"}}));
    one.MainClass = "Main";
    ASSERT_TRUE(Open(ScriptMovie({one, two})));
    Play(1);
    const std::vector<uint8_t> child = ChildMovie();
    FakeLoader loader(MainTimeline());
    loader.Log = Record.GetPtr();
    Root().AddLoaderBytesRequest(&loader, child.data(), uint32_t(child.size()));
    // Cleared after the request is queued, so the log starts with the second frame and leaves out
    // what the first one traced.
    Record->Lines.clear();
    Movie->Advance(Movie->FrameTime, 0, false);
    // The frame's script comes first and the load pass after it, which is why the child is
    // constructed within the same step but later.
    EXPECT_EQ(Record->Text(0x1000), "frame two\nchild constructed\n") << "loaded after the frame's script";
    EXPECT_EQ(loader.Events, (std::vector<std::string>{"open", "progress:" + std::to_string(child.size()) +
                                                                   "/" + std::to_string(child.size())}));
    Record->Lines.clear();
    Movie->Advance(Movie->FrameTime, 0, false);
    // The two-frame movie has gone back to its first frame. That frame's script had already traced
    // when the content notice came.
    EXPECT_EQ(loader.TraceAtContent, "frame one\n");
    EXPECT_EQ(loader.Events.back(), "complete");
    Root().UnloadLoader(&loader, true, false);
}

// A host's image creator answers protocol images: the Loader's open, its image content (init), the
// requester's success and complete all come while the entry is processed; a missing image is an
// ioError with the creator's message.
TEST_F(ScriptLoadQueueTest, ProtocolImagesFromTheImageCreatorCompleteAtOnce)
{
    // Answers any URL with a small image unless it contains "missing", and keeps the URLs it was
    // asked for, so the test can check that each is requested once and with its full scheme.
    class HostImages final : public ImageCreator
    {
    public:
        Render::Image* LoadProtocolImage(const ImageCreateInfo& info, const String& url) override
        {
            Asked.push_back(url.ToCStr());
            if (std::string(url.ToCStr()).find("missing") != std::string::npos) return nullptr;
            // The size, 3 by 2, is what the test later looks for to recognise this image in the
            // bitmap.
            return Render::RawImage::Create(Render::Image_R8G8B8A8, 1, {3, 2}, 0, info.pHeap);
        }
        std::vector<std::string> Asked;
    };
    Ptr<HostImages> images;
    images.Adopt(new HostImages());
    TheLoader->SetState(State_ImageCreator, images.GetPtr());
    for (const char* url : {"img://picture", "simgps://picture"})
    {
        SCOPED_TRACE(url);
        FakeLoader loader(MainTimeline());
        auto* entry = new ScriptLoadQueueEntry(ScriptLoadQueueEntry::Type_Movie, String(url));
        entry->SetLoader(&loader);
        entry->Completion.Adopt(new Completion(loader.Events));
        Movie->AddLoadQueueEntry(entry);
        RunQueue();
        // All five come from one queue pass without a frame being played, unlike a loaded movie,
        // whose content notice waits for the next frame. There is no progress event.
        EXPECT_EQ(loader.Events,
                  (std::vector<std::string>{"open", "started", "image", "succeeded", "complete"}));
        auto* bitmap = dynamic_cast<AvmBitmap*>(loader.Content);
        ASSERT_NE(bitmap, nullptr);
        ASSERT_NE(bitmap->GetImage(), nullptr);
        // The outer call gives the bitmap's image resource and the inner one the rendered image; a
        // width of 3 shows that it is the creator's.
        EXPECT_EQ(bitmap->GetImage()->GetImage()->GetSize().Width, 3u);
        Play(2);
        EXPECT_EQ(loader.Events.back(), "complete") << "nothing more a frame later";
        Root().UnloadLoader(&loader, true, false);
    }
    // One call for each load, in order, with the scheme passed on unchanged.
    EXPECT_EQ(images->Asked, (std::vector<std::string>{"img://picture", "simgps://picture"}));

    Record->Lines.clear();
    FakeLoader loader(MainTimeline());
    FakeRequest request;
    request.Url = "img://missing";
    // Goes through the request call this time, as a script's load would, instead of an entry built
    // by hand.
    Root().AddLoaderRequest(&request, &loader, ScriptLoadQueueEntry::Method_GET);
    RunQueue();
    EXPECT_EQ(loader.Events, (std::vector<std::string>{"ioError:img://missing"}));
    // A creator is installed but returned null, so the message names the failed call and not a
    // creator that is absent.
    EXPECT_EQ(ScriptLog(), "ImageCreator::LoadProtocolImage failed to load image \"img://missing\"\n");
    TheLoader->SetState(State_ImageCreator, nullptr);
}
