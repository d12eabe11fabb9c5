// test-options: tsan
// The movie's load queue and its background loads, through the test engine's root, over real files in
// a temporary folder and the loopback HTTP server of tests/support.
#include "fx/core/MovieLoad.h"

#include "fx/core/MovieImpl.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "fx/load/ZlibSupport.h"
#include "kernel/MemoryFile.h"
#include "tests/fx/core/support/SpriteSupport.h"
#include "tests/fx/load/CorpusFiles.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/support/UrlTestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace FakeCore;
using LsTest::UrlTestServer;

namespace
{

// Copies the characters without a terminator. A string literal passed in ends at its first null,
// so UTF-16 content is given as byte lists instead.
std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Byte i is (i * 7 + 3) mod 256: 3, 10, 17 and so on. The server's /large answer is compared with
// it as well, so both sides have to use the same rule. Neighbouring bytes differ, which makes a
// lost or shifted piece visible.
std::vector<uint8_t> Pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 7 + 3);
    return bytes;
}

// The frames are blank; their number is what tells one movie from another when a test checks which
// file was loaded.
std::vector<uint8_t> MovieOfFrames(uint16_t frames)
{
    LsTest::SwfWriter tags;
    for (uint16_t i = 0; i < frames; ++i)
        tags.ShowFrame();
    tags.End();
    LsTest::MovieLayout layout;
    layout.FrameCount = frames;
    return LsTest::BuildMovie(layout, tags.Data);
}

// A loopback port that nothing listens on.
int ClosedPort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address has port 0, which asks the system for a free port; getsockname then reads
    // back the one it chose.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length);
    close(s);
    // The address holds the port in network byte order, so it is converted before it goes into a
    // URL.
    return ntohs(addr.sin_port);
}

// The folder and the server are shared by the whole suite, while the loader, the movie and its
// script root are new for each test. The tests move the queue on themselves by calling
// ProcessLoadQueue or Advance, and the loads run in the background in between.
class LoadQueueTest : public LsTest::KernelFixture
{
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp replaces the XXXXXX in place, which is why the name sits in a writable string
        // and is read back afterwards.
        std::string pattern = (fs::temp_directory_path() / "loadqueue-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Dir = new fs::path(pattern);
        // The server hands out the same folder under /file/, so a file written once can be
        // requested by relative name and by URL.
        Server = new UrlTestServer({"--files", Dir->string()});
    }
    static void TearDownTestSuite()
    {
        // The server goes before the folder it serves is removed.
        delete Server;
        Server = nullptr;
        std::error_code ec;
        // The overload with an error code does not throw, so a file that cannot be removed does
        // not disturb the end of the suite.
        fs::remove_all(*Dir, ec);
        delete Dir;
        Dir = nullptr;
    }

    void SetUp() override
    {
        KernelFixture::SetUp();
        // Without a real port the served URLs would lead nowhere, so the test stops here.
        ASSERT_GT(Server->Port(), 0);
        Zlib.Adopt(new ZlibSupport());
        Opener.Adopt(new FileOpener());
        TheLoader.reset(new Loader(Opener.GetPtr(), Zlib.GetPtr()));
        Ptr<TaskManager> tasks;
        tasks.Adopt(new TaskManager());
        TheLoader->SetState(State_TaskManager, tasks.GetPtr());
        Messages.Adopt(new LsTest::RecordingLog);
        TheLoader->SetLog(Messages.GetPtr());

        Support.Adopt(new FakeAS3Support);
        Context.Adopt(Support->CreateMemoryContext("Load queue test", MemoryParams(), false));
        Movie = static_cast<MovieImpl*>(Support->CreateMovie(Context.GetPtr()));
        ASSERT_NE(Movie, nullptr);
        // The CreateMovie call just above made this root, so it is picked up before another movie
        // is created. The pointer holds no reference.
        Root = Support->LastRoot;
        Root->Quiet = true;
        // Lives on the movie's heap, so TearDown clears it before the memory context.
        Strings.Adopt(new (Movie->GetHeap()) ASStringManager(Movie->GetHeap()));
        Root->StringManager = Strings.GetPtr();

        // The main movie comes from the folder, so relative requests resolve there.
        const std::string main = Write("main.swf", MovieOfFrames(1));
        MainDef.Adopt(TheLoader->CreateMovieFromFile(main.c_str(), Loader::LoadWaitCompletion));
        ASSERT_TRUE(MainDef);
        ASSERT_TRUE(StartRootSprite(Movie, MainDef.GetPtr()));
    }
    void TearDown() override
    {
        // A test that stopped at a failed assertion may leave loads held by the server: the movie's
        // end would wait for them.
        Server->ReleaseHeld();
        // The pointer is null when a test has ended the movie itself. The movie's end waits for
        // running loads, so it comes before the loader and the opener are cleared.
        if (Movie) Movie->Release();
        MainDef.Clear();
        Strings.Clear();
        Context.Clear();
        Support.Clear();
        TheLoader.reset();
        Messages.Clear();
        Opener.Clear();
        Zlib.Clear();
        KernelFixture::TearDown();
    }

    // The temporary stream closes at the end of its statement, so the file is complete when the
    // path is returned. An existing file is replaced, and an empty vector leaves an empty file.
    static std::string Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const fs::path path = *Dir / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path.string();
    }

    // The test keeps no reference to the new entry; from here on it belongs to the movie's queue.
    void Queue(FakeLoadEntry::Kind kind, const std::string& url)
    {
        Movie->AddLoadQueueEntry(new FakeLoadEntry(kind, url));
    }
    // Processes the queue until count requests have answered; false when they do not within 20 s.
    bool WaitForAnswers(size_t count)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end)
        {
            // Finished loads are collected by processing the queue, so sleeping alone would never
            // bring an answer.
            Movie->ProcessLoadQueue();
            // The task list has to be empty as well, so that no load is still running when the
            // test looks at the results.
            if (Root->Loaded.size() >= count && !Movie->LoadTasksHead) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Gives the first answer for the URL, or null when there is none. The pointer leads into
    // Root->Loaded, so look it up after the answers have come in.
    const FakeLoadResult* Find(const std::string& url) const
    {
        for (const FakeLoadResult& r : Root->Loaded)
            if (r.Url == url) return &r;
        return nullptr;
    }
    int TaskCount() const
    {
        int n = 0;
        for (LoadTask* t = Movie->LoadTasksHead; t; t = t->Next)
            ++n;
        return n;
    }

    static fs::path* Dir;
    static UrlTestServer* Server;
    Ptr<ZlibSupport> Zlib;
    Ptr<FileOpener> Opener;
    std::unique_ptr<Loader> TheLoader;
    Ptr<LsTest::RecordingLog> Messages;
    Ptr<FakeAS3Support> Support;
    Ptr<MemoryContext> Context;
    // Holds one reference, given back in TearDown or by a test that ends the movie itself and then
    // sets this to null.
    MovieImpl* Movie = nullptr;
    FakeScriptRoot* Root = nullptr;
    Ptr<ASStringManager> Strings;
    Ptr<MovieDef> MainDef;
};

// For the static helpers of MovieImpl, which need the kernel but neither a movie nor the server.
class MovieLoad : public LsTest::KernelFixture
{
};

fs::path* LoadQueueTest::Dir = nullptr;
UrlTestServer* LoadQueueTest::Server = nullptr;

TEST_F(LoadQueueTest, AdvanceAnswersQueuedRequestsAndOnesQueuedMeanwhileWaitForTheNextFrame)
{
    // Runs while "first" is being answered. The check of the URL keeps the added entry from
    // queueing another in its turn.
    Root->OnLoadEntry = [this](FakeLoadEntry* entry)
    {
        if (entry->Url == "first") Queue(FakeLoadEntry::Kind_Answer, "queued by a script");
    };
    Movie->Advance(Movie->FrameTime); // the first frame, which processes the queue once more
    Queue(FakeLoadEntry::Kind_Answer, "first");
    Queue(FakeLoadEntry::Kind_Answer, "second");
    Movie->Advance(Movie->FrameTime);
    // The two waiting requests are answered in this frame and the one added meanwhile stays at the
    // head. Otherwise a script that kept queueing could hold up a frame without end.
    EXPECT_EQ(Root->Answered, 2);
    ASSERT_NE(Movie->LoadQueueHead, nullptr);
    EXPECT_EQ(static_cast<FakeLoadEntry*>(Movie->LoadQueueHead)->Url, "queued by a script");
    Movie->Advance(Movie->FrameTime);
    EXPECT_EQ(Root->Answered, 3);
    EXPECT_EQ(Movie->LoadQueueHead, nullptr);
}

TEST_F(MovieLoad, LfxAlternativeReplacesASwfEndingOfAnyCase)
{
    const struct
    {
        const char* Url;
        const char* Alternative;
    } cases[] = {
        {"dir/a.swf", "dir/a.lfx"},
        {"http://host/A.SWF", "http://host/A.lfx"},
        {"x.SwF", "x.lfx"}, // five characters are enough
        {".swf", ""},       // four are not
        {"swf", ""},
        {"", ""},
        {"a.swf?v=1", ""},
        {"a.swx", ""},
        {"a_swf", ""},
    };
    // The ending is compared without regard to case and replaced by a lower-case one, while the
    // rest keeps its spelling: A.SWF becomes A.lfx.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Url);
        EXPECT_STREQ(MovieImpl::MakeLfxAlternative(String(c.Url)).ToCStr(), c.Alternative);
    }
}

TEST_F(MovieLoad, ReadFileTextDecodesEverySignatureAndUnescapesOnRequest)
{
    // FF FE marks little-endian UTF-16, FE FF big-endian, and EF BB BF UTF-8; without a signature
    // the bytes are taken as they are. FE FF 00 41 00 holds one whole unit after its signature and
    // gives "A". Unescaping turns %20 into a space and drops an unfinished % at the end.
    const struct
    {
        std::vector<uint8_t> Bytes;
        bool Unescape;
        bool Ok;
        std::string Text;
    } cases[] = {
        {{}, false, false, ""},
        {Bytes("A"), false, true, "A"},
        {{0xFF, 0xFE}, false, true, ""},
        {{0xFE, 0xFF}, false, true, ""},
        {{0xEF, 0xBB}, false, true, "\xEF\xBB"}, // too short for the UTF-8 signature
        {{0xEF, 0xBB, 0xBF}, false, true, ""},
        {{0xFF, 0xFE, 0x41}, false, true, ""}, // an odd UTF-16 length drops the last byte
        {{0xFE, 0xFF, 0x00, 0x41, 0x00}, false, true, "A"},
        {{0xFF, 0xFE, 0xE9, 0x00, 0x20, 0x00}, false, true, "\xC3\xA9 "},
        {Bytes("a%20b+c"), false, true, "a%20b+c"},
        {Bytes("a%20b%"), true, true, "a b"},
        {{0xEF, 0xBB, 0xBF, '%', '4', '1'}, true, true, "A"},
        {{0xFE, 0xFF, 0x00, '%', 0x00, '4', 0x00, '2'}, true, true, "B"},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        Ptr<MemoryFile> file;
        file.Adopt(new MemoryFile(String("t"), c.Bytes.data(), int(c.Bytes.size())));
        // The old text and the -1 below show whether the call really writes both results.
        String text("stale");
        int length = -1;
        EXPECT_EQ(MovieImpl::ReadFileText(&text, file.GetPtr(), &length, c.Unescape), c.Ok);
        // The length is that of the file in bytes, signature included. It is set even when reading
        // fails: the empty file gives false and 0.
        EXPECT_EQ(length, int(c.Bytes.size()));
        if (c.Ok) EXPECT_EQ(std::string(text.ToCStr(), text.GetSize()), c.Text);
    }
}

TEST_F(LoadQueueTest, RequestsResolveAgainstTheMainMoviesFolderAndWithoutOneThereIsNone)
{
    String path("stale");
    EXPECT_TRUE(Movie->GetMainMoviePath(&path));
    // The folder ends with a slash, so a relative name can be appended directly.
    EXPECT_EQ(std::string(path.ToCStr()), Dir->string() + "/");

    Ptr<MemoryContext> context;
    context.Adopt(Support->CreateMemoryContext("Bare movie", MemoryParams(), false));
    auto* bare = static_cast<MovieImpl*>(Support->CreateMovie(context.GetPtr()));
    ASSERT_NE(bare, nullptr);
    // A movie without a main movie has no folder. The earlier path is emptied, so a caller that
    // ignores the result does not go on with an old one.
    EXPECT_FALSE(bare->GetMainMoviePath(&path));
    EXPECT_EQ(path.GetSize(), 0u);
    // The raw pointer holds a reference, which is given back while the movie's memory context
    // still exists.
    bare->Release();
}

TEST_F(LoadQueueTest, TextsDecodeTheSameFromTheFolderAndTheServer)
{
    // Mixes UTF-8 characters of one, two and three bytes: plain letters, U+00E9 and U+20AC. The
    // UTF-16 rows spell the same six characters.
    const std::string text = "caf\xC3\xA9 \xE2\x82\xAC";
    // The files of one to three bytes have lengths around those of the signatures, where a check
    // for one could read past the end.
    const struct
    {
        const char* Name;
        std::vector<uint8_t> Bytes;
        std::string Text;
    } cases[] = {
        {"plain.txt", Bytes(text), text},
        {"signed.txt", Bytes("\xEF\xBB\xBF" + text), text},
        {"le.txt", {0xFF, 0xFE, 'c', 0, 'a', 0, 'f', 0, 0xE9, 0, ' ', 0, 0xAC, 0x20}, text},
        {"be.txt", {0xFE, 0xFF, 0, 'c', 0, 'a', 0, 'f', 0, 0xE9, 0, ' ', 0x20, 0xAC}, text},
        {"one.txt", Bytes("x"), "x"},
        {"two.txt", Bytes("xy"), "xy"},
        {"three.txt", Bytes("xyz"), "xyz"},
    };
    std::vector<std::string> urls;
    for (const auto& c : cases)
    {
        Write(c.Name, c.Bytes);
        // Two URLs go in per case, the folder's first, so urls[i] belongs to cases[i / 2]: indexes
        // 4 and 5 both mean le.txt.
        urls.push_back(c.Name);
        urls.push_back(Server->Url(std::string("/file/") + c.Name));
    }
    for (const std::string& url : urls)
        Queue(FakeLoadEntry::Kind_Text, url);
    ASSERT_TRUE(WaitForAnswers(urls.size()));
    for (size_t i = 0; i < urls.size(); ++i)
    {
        SCOPED_TRACE(urls[i]);
        const FakeLoadResult* r = Find(urls[i]);
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(r->Success);
        EXPECT_EQ(r->Data, cases[i / 2].Text);
        // Counts the stored bytes, not the decoded text: signed.txt gives 3 + 9 = 12 and le.txt
        // gives 2 + 6 * 2 = 14, though both decode to the same nine bytes.
        EXPECT_EQ(r->Length, int(cases[i / 2].Bytes.size()));
    }
    EXPECT_TRUE(Root->Reports.empty());
}

TEST_F(LoadQueueTest, SixteenMegabytesArriveIntactFromTheFolderAndTheServer)
{
    const size_t size = 16u << 20;
    const std::vector<uint8_t> pattern = Pattern(size);
    Write("large.bin", pattern);
    // The server makes this answer itself from the requested size, 16 * 1048576 = 16777216 bytes,
    // instead of reading large.bin.
    const std::string served = Server->Url("/large?bytes=" + std::to_string(size));
    Queue(FakeLoadEntry::Kind_Bytes, "large.bin");
    Queue(FakeLoadEntry::Kind_Bytes, served);
    ASSERT_TRUE(WaitForAnswers(2));
    for (const std::string& url : {std::string("large.bin"), served})
    {
        SCOPED_TRACE(url);
        const FakeLoadResult* r = Find(url);
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(r->Success);
        EXPECT_EQ(r->Length, int(size));
        // The sizes must agree before memcmp, which reads that many bytes from both sides.
        ASSERT_EQ(r->Data.size(), size);
        EXPECT_EQ(std::memcmp(r->Data.data(), pattern.data(), size), 0);
    }
}

TEST_F(LoadQueueTest, UnreachableOrEmptyRequestsReportCantOpenWithTheirUrl)
{
    Write("empty.txt", {});
    // A source that exists but holds nothing counts as a failure just like a missing file, a
    // refused connection or an error status.
    const std::vector<std::string> urls = {
        "missing.txt",
        "empty.txt",
        "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x.txt",
        Server->Url("/empty"),
        Server->Url("/status/404"),
        Server->Url("/status/500"),
    };
    for (const std::string& url : urls)
    {
        Queue(FakeLoadEntry::Kind_Text, url);
        Queue(FakeLoadEntry::Kind_Bytes, url);
    }
    // Failed loads count as answers too: six URLs in two kinds make twelve to wait for.
    ASSERT_TRUE(WaitForAnswers(urls.size() * 2));
    for (const std::string& url : urls)
    {
        SCOPED_TRACE(url);
        // One report comes from the text load and one from the bytes load. The total below rules
        // out reports about anything else.
        EXPECT_EQ(std::count(Root->Reports.begin(), Root->Reports.end(), "Can't open " + url), 2);
    }
    EXPECT_EQ(Root->Reports.size(), urls.size() * 2);
}

// Corpus files copied into the folder; a direct load with the queue's flags is each one's reference.
TEST_F(LoadQueueTest, CorpusMoviesLoadWithTheirFramesFromTheFolderAndTheServer)
{
    const std::vector<std::string> corpus = LsTest::ConformanceSwfFiles();
    ASSERT_FALSE(corpus.empty()) << "conformance corpus missing";
    const size_t picks = 12;
    std::vector<std::string> names;
    for (size_t i = 0; i < picks; ++i)
    {
        // Spreads the picks evenly over the list: with 120 files it takes numbers 0, 10, 20 and so
        // on up to 110. As i stays below picks, the index stays inside the list.
        const std::string& source = corpus[i * corpus.size() / picks];
        std::ifstream in(source, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Numbered names keep corpus files of the same name in different folders from replacing
        // each other.
        names.push_back("corpus" + std::to_string(i) + ".swf");
        Write(names.back(), bytes);
    }
    for (const std::string& name : names)
    {
        Queue(FakeLoadEntry::Kind_Movie, name);
        Queue(FakeLoadEntry::Kind_Movie, Server->Url("/file/" + name));
    }
    ASSERT_TRUE(WaitForAnswers(names.size() * 2));
    size_t movies = 0;
    for (const std::string& name : names)
    {
        SCOPED_TRACE(name);
        Ptr<MovieDef> reference;
        reference.Adopt(
            TheLoader->CreateMovieFromFile((*Dir / name).string().c_str(), Loader::LoadImageFiles));
        if (reference) reference->WaitForLoadFinish();
        for (const std::string& url : {name, Server->Url("/file/" + name)})
        {
            const FakeLoadResult* r = Find(url);
            ASSERT_NE(r, nullptr);
            // The loader may refuse a corpus file. The queue must then refuse it too, from the
            // folder and from the server alike.
            ASSERT_EQ(r->Def.GetPtr() != nullptr, reference.GetPtr() != nullptr) << url;
            if (!reference)
            {
                EXPECT_FALSE(r->Success);
                continue;
            }
            // The answer can come before the last frames are in, so the frame numbers are compared
            // after the load has finished.
            r->Def->WaitForLoadFinish();
            EXPECT_EQ(r->Def->GetFrameCount(), reference->GetFrameCount());
            EXPECT_EQ(r->Def->GetLoadingFrame(), reference->GetLoadingFrame());
            movies += r->Def->GetLoadingFrame() != 0 ? 1 : 0;
        }
    }
    // At least 12 of the 24 loads must have frames; otherwise the test could pass with nothing but
    // refused files.
    EXPECT_GE(movies, names.size()); // most of the picks are playable movies, from both places
}

TEST_F(LoadQueueTest, TheLfxTwinIsTriedFirstAndANonMovieGivesNoDefinition)
{
    // The frame counts show which file was loaded: 5 means twin.lfx, while 2 would mean twin.swf.
    Write("twin.swf", MovieOfFrames(2));
    Write("twin.lfx", MovieOfFrames(5));
    Write("single.swf", MovieOfFrames(3));
    Write("text.swf", Bytes("not a movie at all"));
    // Throws away the requests noted for earlier tests, so that the list read at the end covers
    // this one.
    Server->Drain(100);
    const std::vector<std::pair<std::string, uint32_t>> cases = {
        {"twin.swf", 5},
        {"single.swf", 3},
        {Server->Url("/file/twin.swf"), 5},
        {Server->Url("/file/single.swf"), 3},
        {"text.swf", 0},
    };
    Root->QuietMovieLoads = true;
    for (const auto& c : cases)
        Queue(FakeLoadEntry::Kind_Movie, c.first);
    ASSERT_TRUE(WaitForAnswers(cases.size()));
    for (const auto& [url, frames] : cases)
    {
        SCOPED_TRACE(url);
        const FakeLoadResult* r = Find(url);
        ASSERT_NE(r, nullptr);
        if (frames == 0)
        {
            EXPECT_EQ(r->Def.GetPtr(), nullptr);
            EXPECT_FALSE(r->Success);
            continue;
        }
        ASSERT_NE(r->Def.GetPtr(), nullptr);
        r->Def->WaitForLoadFinish();
        EXPECT_EQ(r->Def->GetFrameCount(), frames);
    }
    // The server saw each twin asked for first.
    std::vector<std::string> paths;
    // The loads run side by side and reach the server in no fixed order, so the paths are sorted
    // before they are compared.
    for (const Json::Value& report : Server->Drain())
        paths.push_back(report["path"].asString());
    std::sort(paths.begin(), paths.end());
    // The twin's .swf is never asked for, and single.lfx is asked although single.swf exists.
    EXPECT_EQ(paths, (std::vector<std::string>{"/file/single.lfx", "/file/single.swf", "/file/twin.lfx"}));
    // The failed try for single.lfx goes unreported because single.swf then loads.
    EXPECT_EQ(Root->Reports, std::vector<std::string>{"Can't open text.swf"});
}

TEST_F(LoadQueueTest, ACancelledRequestReportsNothing)
{
    // Held by the server until cancelled, so both are still running when they are.
    Queue(FakeLoadEntry::Kind_Text, Server->Url("/hold"));
    Queue(FakeLoadEntry::Kind_Movie, Server->Url("/hold?movie=1"));
    Movie->ProcessLoadQueue();
    ASSERT_EQ(TaskCount(), 2);
    // Waits until both requests have reached the server, so that the cancel meets running loads
    // and not ones yet to start.
    ASSERT_TRUE(Server->WaitForRequests("/hold", 2));
    // A cancelled task stays in the list, so the walk can go on to Next; the later calls of
    // ProcessLoadQueue take it out.
    for (LoadTask* t = Movie->LoadTasksHead; t; t = t->Next)
        t->Cancel();
    ASSERT_TRUE(Server->ReleaseHeld());
    // WaitForAnswers will not do here: it counts answers, and a cancelled load gives none.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Movie->LoadTasksHead && std::chrono::steady_clock::now() < end)
    {
        Movie->ProcessLoadQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(Movie->LoadTasksHead, nullptr);
    EXPECT_TRUE(Root->Loaded.empty());
    EXPECT_TRUE(Root->Reports.empty());
}

// The movie's end and its restart wait for running loads: every worker has finished when they
// return. The loads are held by the server until a helper thread lets them go, which it does while
// the main thread ends the movie (or, on a slow machine, just before). LoadQueueBench measures how
// little processor time the wait takes.
TEST_F(LoadQueueTest, DestroyingOrRestartingTheMovieWaitsForRunningLoads)
{
    // The restart comes first because it leaves a movie for the second pass to use; the destructor
    // pass leaves none.
    for (const bool restart : {true, false})
    {
        SCOPED_TRACE(restart ? "Shutdown" : "destructor");
        const int loads = 10;
        for (int i = 0; i < loads; ++i)
            Queue(FakeLoadEntry::Kind_Bytes, Server->Url("/hold?n=" + std::to_string(i)));
        Movie->ProcessLoadQueue();
        ASSERT_EQ(TaskCount(), loads);
        // The test's own references keep the workers alive after their tasks are gone, so they can
        // still be asked whether they finished. The cast holds because the queued requests are all
        // Kind_Bytes.
        std::vector<Ptr<DataLoadWorker>> workers;
        for (LoadTask* t = Movie->LoadTasksHead; t; t = t->Next)
            workers.emplace_back(static_cast<DataLoadTask*>(t)->GetWorker());
        ASSERT_TRUE(Server->WaitForRequests("/hold", loads));
        // Shows that there is something to wait for; with a finished worker the checks below would
        // prove nothing.
        for (const Ptr<DataLoadWorker>& w : workers)
            ASSERT_FALSE(w->IsFinished());

        bool released = false;
        // The main thread is about to block in Shutdown or Release, so another thread has to let
        // the loads go, or neither side would move on.
        std::thread releaser([&] { released = Server->ReleaseHeld(); });
        if (restart)
        {
            Movie->Shutdown(false);
        }
        else
        {
            Movie->Release();
            Movie = nullptr;
        }
        // Asked as soon as the call has returned, before the join, so that the join cannot hide a
        // worker still running.
        for (const Ptr<DataLoadWorker>& w : workers)
            EXPECT_TRUE(w->IsFinished());
        // The helper thread writes released, so it is read after the join and not before.
        releaser.join();
        EXPECT_TRUE(released);
        if (restart)
        {
            EXPECT_EQ(Movie->LoadTasksHead, nullptr);
            EXPECT_TRUE(Root->Loaded.empty()); // the cancelled loads report nothing
        }
    }
}

} // namespace
