// "URLLoader" against a loopback HTTP server: requests as sent, answers as text or temporary files,
// and the lifecycle of one load at a time.
// test-options: tsan
#include "nativeoverrides/NativeOverrideURLLoader.h"
#include "port/crt/WideText.h"
#include "port/fs/Path.h"
#include "services/HTTPRequestStringGrabber.h"
#include "tests/nativeoverrides/OverrideFixture.h"
#include "tests/nativeoverrides/TempFolder.h"
#include "tests/services/LoopbackHttpServer.h"
#include "tests/support/FileEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace overridetest;

namespace
{

const auto* gHome = LsTest::AddFileEnvironment(new TempHome);

// Each test gets its own loopback server. The server's handler and the test thread share requests
// and released, both guarded by mutex, and changed is notified whenever either of them changes
// through answer or release.
class URLLoader : public OverrideTest
{
protected:
    void SetUp() override
    {
        OverrideTest::SetUp();
        HTTPRequestStringGrabber::init();
        server = std::make_unique<LoopbackHttpServer>([this](const HttpRequest& r) { return answer(r); });
    }
    void TearDown() override
    {
        // Held handlers are let go first, otherwise settle would wait its full ten seconds for a
        // worker whose answer never comes. The server is destroyed only after the workers have had
        // time to end.
        release();
        settle();
        server.reset();
        OverrideTest::TearDown();
    }

    // Records the request before it may be held, so waitRequests can report a request that is
    // still unanswered. The default body repeats the path, which lets a test tell from the script
    // call which request was answered.
    HttpResponse answer(const HttpRequest& request)
    {
        std::unique_lock<std::mutex> lock(mutex);
        requests.push_back(request);
        changed.notify_all();
        // Waiting gives up the mutex, so other requests are recorded and answered while this one
        // is held. The match is on the prefix, and once released is set the condition is true at
        // once.
        if (request.path.rfind("/hold", 0) == 0) changed.wait(lock, [this] { return released; });
        if (request.path == "/status/404") return {404, "missing"};
        if (request.path == "/status/500") return {500, "broken"};
        return {200, "body of " + request.path};
    }
    // One-way for the rest of the test: released is not set back, so a later "/hold" request is
    // answered without waiting.
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    // The count is the total recorded so far, not the number since the last call, which is why
    // callers pass the earlier size plus one. Returns false after ten seconds.
    bool waitRequests(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return requests.size() >= count; });
    }
    // Returns a copy made under the lock, so the caller can inspect it while the server goes on
    // recording.
    std::vector<HttpRequest> seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }
    // Runs the queue until count script calls were made (or ten seconds passed).
    std::vector<std::string> waitCalls(size_t count)
    {
        // One pass takes all the calls that are waiting, so the result can be longer than count.
        // After a timeout it is shorter, and the caller's comparison then shows what is missing.
        std::vector<std::string> got;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.size() < count && std::chrono::steady_clock::now() < end)
        {
            processQueue();
            for (std::string& c : calls())
                got.push_back(std::move(c));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return got;
    }
    // Every request has ended and whatever it handed back has been processed.
    void settle()
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (HTTPRequestStringGrabber::runningWorkers() > 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        processQueue();
        // A second pass runs whatever the first one may have queued.
        processQueue();
    }

    // The format is a member of the script object, not an argument of the load, so a test can
    // change it between loads on the same object.
    Value loader(const char* format = "text")
    {
        Value object = make("URLLoader");
        runtime->setMember(object, "dataFormat", runtime->str(format));
        return object;
    }
    // Another script object whose loadNative is the service's (a second "this").
    Value otherLoader(const Value& service, const char* format = "text")
    {
        Value other = movie->object();
        runtime->setMember(other, "loadNative", runtime->member(service, "loadNative"));
        runtime->setMember(other, "dataFormat", runtime->str(format));
        return other;
    }
    // Builds the script's request object. A non-empty url replaces the server's address and path
    // altogether, and data may be of any kind so that tests can pass unsuitable values.
    Value request(const std::string& path, const char* method, Value data = nullValue(),
                  std::vector<std::pair<std::string, std::string>> headers = {}, const std::string& url = "")
    {
        Value r = movie->object();
        runtime->setMember(r, "url", runtime->str(url.empty() ? server->url(path) : url));
        runtime->setMember(r, "method", runtime->str(method));
        Value list = movie->array();
        for (const auto& [name, value] : headers)
        {
            Value h = movie->object();
            runtime->setMember(h, "name", runtime->str(name));
            runtime->setMember(h, "value", runtime->str(value));
            runtime->push(list, h);
        }
        runtime->setMember(r, "requestHeaders", list);
        runtime->setMember(r, "data", data);
        return r;
    }
    void load(const Value& object, const Value& req) { call(object, "loadNative", {req}); }

    std::unique_ptr<LoopbackHttpServer> server;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<HttpRequest> requests;
    bool released = false;
};

// The vectors are compared element by element, so the order of registration counts too.
TEST_F(URLLoader, RegistersLoadAndClose)
{
    const Value object = make("URLLoader");
    EXPECT_EQ(runtime->memberNames(object), (std::vector<std::string>{"loadNative", "closeNative"}));
}

TEST_F(URLLoader, GetAppendsTheQuery)
{
    struct Case
    {
        const char* path;
        bool withData;
        const char* sent;
    };
    // The data {a: "1", b: "x y"} becomes a=1&b=x%20y and is joined with '?' whether or not the
    // URL already has a query.
    const Case cases[] = {
        {"/q", false, "/q"},
        {"/q", true, "/q?a=1&b=x%20y"},
        {"/q?z=1", true, "/q?z=1?a=1&b=x%20y"}, // a second '?', as given
    };
    // One loader serves all cases. That works only because each round waits for onComplete before
    // the next load begins; a load on a busy loader would answer onError.
    const Value object = loader();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sent);
        Value data = movie->object();
        runtime->setMember(data, "a", runtime->str("1"));
        runtime->setMember(data, "b", runtime->str("x y"));
        const size_t before = seen().size();
        load(object, request(c.path, "GET", c.withData ? data : nullValue()));
        ASSERT_TRUE(waitRequests(before + 1));
        EXPECT_EQ(seen().back().method, "GET");
        EXPECT_EQ(seen().back().path, c.sent);
        EXPECT_EQ(waitCalls(1),
                  std::vector<std::string>{"onComplete(\"body of " + std::string(c.sent) + "\")"});
    }
}

TEST_F(URLLoader, PostBodiesAndHeaders)
{
    struct Case
    {
        const char* what;
        // A function rather than a value, so each body is built when its case runs.
        std::function<Value()> data;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        // Listed in sorted order, because the lines found are sorted before comparing. Upper case
        // sorts before lower case, so "Content-Type" precedes "content-type".
        std::vector<std::string> contentTypes; // the Content-Type lines, in any letter case
    };
    auto object = [this]
    {
        Value o = movie->object();
        runtime->setMember(o, "k", intValue(1));
        return o;
    };
    // The default JSON type is left out only when a header is spelled exactly "Content-Type". With
    // "content-type" both lines are sent. The JSON text itself ends in a newline.
    const Case cases[] = {
        {"object with the default type", object, {}, "{\"k\":1}\n", {"Content-Type:application/json"}},
        {"explicit type kept",
         object,
         {{"Content-Type", "text/plain"}},
         "{\"k\":1}\n",
         {"Content-Type:text/plain"}},
        {"type in other letter case kept beside the default",
         object,
         {{"content-type", "text/x"}},
         "{\"k\":1}\n",
         {"Content-Type:application/json", "content-type:text/x"}},
        {"byte array sent exactly, no type of ours",
         [this] {
             // The expected body below is given with its length because it starts with a zero
             // byte, and its literal is split because an 'a' directly after \xFF would be read as
             // one more hex digit.
             return movie->byteArray({0, 1, 2, 0xFF, 'a'});
         },
         {},
         std::string("\0\1\2\xFF"
                     "a",
                     5),
         {"Content-Type: application/x-www-form-urlencoded"}},
        {"a string sends no body", [this] { return runtime->str("text"); }, {}, "", {}},
        {"null sends no body", [] { return nullValue(); }, {{"X-Extra", "1"}}, "", {}},
    };
    const Value target = loader();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const size_t before = seen().size();
        load(target, request("/post", "POST", c.data(), c.headers));
        ASSERT_TRUE(waitRequests(before + 1));
        const HttpRequest r = seen().back();
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.body, c.body);
        std::vector<std::string> types;
        // Compares the first 13 characters, the length of "content-type:", without regard to case,
        // so both spellings are collected.
        for (const std::string& line : r.headerLines)
            if (strncasecmp(line.c_str(), "content-type:", 13) == 0) types.push_back(line);
        std::sort(types.begin(), types.end());
        EXPECT_EQ(types, c.contentTypes);
        EXPECT_EQ(waitCalls(1), std::vector<std::string>{"onComplete(\"body of /post\")"});
    }
}

// In text format the HTTP status does not decide the outcome: the body of a 404 arrives through
// onComplete like any other.
TEST_F(URLLoader, TextDeliversErrorBodies)
{
    const Value object = loader("text");
    load(object, request("/status/404", "GET"));
    EXPECT_EQ(waitCalls(1), std::vector<std::string>{"onComplete(\"missing\")"});
}

TEST_F(URLLoader, TempStoresAnswersBelow400AndFailsTheRest)
{
    const Value object = loader("temp");
    load(object, request("/file", "GET"));
    const std::vector<std::string> got = waitCalls(1);
    ASSERT_EQ(got.size(), 1u);
    const std::string prefix = "onComplete(\"";
    ASSERT_EQ(got[0].rfind(prefix, 0), 0u);
    // The call reads onComplete("path"), so the prefix and the last two characters, the quote and
    // the bracket, are cut off. The text form does not escape backslashes, so what remains is the
    // path as the script got it.
    const std::string path = got[0].substr(prefix.size(), got[0].size() - prefix.size() - 2);
    const std::string folder = port::crt::toUtf8(TemporaryStorageManager::getInstance()->getFolderPath());
    EXPECT_EQ(path.rfind(folder + "\\", 0), 0u) << path;
    // The script's path uses backslashes and has to be converted before the host's file system can
    // open it.
    std::ifstream in(port::fs::nativePath(port::crt::toUtf16(path)), std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    EXPECT_EQ(contents.str(), "body of /file");

    // The same loader takes a new load after completing, and with a status of 500 the answer is
    // reported without a path.
    load(object, request("/status/500", "GET"));
    EXPECT_EQ(waitCalls(1), std::vector<std::string>{"onError()"});
}

TEST_F(URLLoader, TempFileThatCannotBeWrittenIsAnError)
{
    const Value object = loader("temp");
    TemporaryStorageManager* storage = TemporaryStorageManager::getInstance();
    // With its folder gone, the answer's file cannot be created although the request itself
    // succeeds.
    std::filesystem::remove_all(port::fs::nativePath(storage->getFolderPath()));
    load(object, request("/file", "GET"));
    EXPECT_EQ(waitCalls(1), std::vector<std::string>{"onError()"});
    // The storage manager is shared by the whole process and its folder was just deleted, so it is
    // cleared before another test uses it.
    storage->clear();
}

TEST_F(URLLoader, TransportFailureIsAnError)
{
    const Value object = loader("text");
    // The path is unused here, since the full URL names a port on which nothing listens and the
    // connection fails.
    load(object, request("", "GET", nullValue(), {},
                         "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closedPort()) + "/x"));
    EXPECT_EQ(waitCalls(1), std::vector<std::string>{"onError()"});
}

// Method names are matched exactly, so "get" is as unknown as "PUT". Such a load reports nothing,
// yet it occupies the loader until closeNative.
TEST_F(URLLoader, OtherMethodsSendNothingAndKeepTheLoaderBusy)
{
    for (const char* method : {"get", "PUT", ""})
    {
        SCOPED_TRACE(method);
        const Value object = loader("text");
        load(object, request("/m", method));
        settle();
        EXPECT_TRUE(seen().empty());
        EXPECT_TRUE(calls().empty());
        load(object, request("/m", "GET"));
        // Read without running the queue first, which shows that the refusal is made inside
        // loadNative itself.
        EXPECT_EQ(calls(), std::vector<std::string>{"onError()"}); // at once
        call(object, "closeNative");
        load(object, request("/m", "GET"));
        EXPECT_EQ(waitCalls(1), std::vector<std::string>{"onComplete(\"body of /m\")"});
        // The list is emptied for the next method, whose check expects no recorded request. The
        // lock is needed because the server's handler uses the same list.
        std::lock_guard<std::mutex> lock(mutex);
        requests.clear();
    }
}

// An unknown format is not refused when loading: the request goes out and is answered, but no
// script call follows and the loader stays busy.
TEST_F(URLLoader, UnknownFormatDeliversNothingUntilClosed)
{
    const Value object = loader("binary");
    load(object, request("/u", "GET"));
    ASSERT_TRUE(waitRequests(1));
    settle();
    EXPECT_TRUE(calls().empty());
    load(object, request("/u", "GET"));
    EXPECT_EQ(calls(), std::vector<std::string>{"onError()"});
    call(object, "closeNative");
    runtime->setMember(object, "dataFormat", runtime->str("text"));
    load(object, request("/u2", "GET"));
    EXPECT_EQ(waitCalls(1), std::vector<std::string>{"onComplete(\"body of /u2\")"});
}

TEST_F(URLLoader, ASecondLoadWhileBusyFailsOnTheFirstObjectWhichStillCompletes)
{
    const Value first = loader("text");
    // Both objects run the loadNative of one service, so they share its single load.
    const Value second = otherLoader(first);
    load(first, request("/hold", "GET"));
    ASSERT_TRUE(waitRequests(1));
    load(second, request("/other", "GET"));
    // The raw invocations are taken here because the text from calls() leaves out the target, and
    // the target is the point: the error goes to the object whose load is running, not to the one
    // that asked.
    std::vector<Invocation> made = runtime->takeInvocations();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].name, "onError");
    EXPECT_EQ(made[0].target, Runtime::obj(first));
    release();
    made.clear();
    // A loop of its own, since waitCalls would lose the target as well.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (made.empty() && std::chrono::steady_clock::now() < end)
    {
        processQueue();
        made = runtime->takeInvocations();
    }
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].name, "onComplete");
    EXPECT_EQ(made[0].target, Runtime::obj(first));
    // Only "/hold" was sent; the refused load never reached the server.
    EXPECT_EQ(seen().size(), 1u);
}

TEST_F(URLLoader, ClosedRequestsAnswerNothingNotEvenToTheNextLoad)
{
    const Value object = loader("text");
    load(object, request("/hold", "GET"));
    ASSERT_TRUE(waitRequests(1));
    // Closing frees the loader at once, although the first request is still held at the server.
    call(object, "closeNative");
    load(object, request("/next", "GET"));
    EXPECT_EQ(waitCalls(1), std::vector<std::string>{"onComplete(\"body of /next\")"});
    // The old answer is allowed to arrive only now, after the next load has finished, and settle
    // gives it time to cause a call if it were going to.
    release();
    settle();
    EXPECT_TRUE(calls().empty());
}

TEST_F(URLLoader, MissingOrMistypedMembersAreEmpty)
{
    const Value object = loader("text");
    // GET with data that is no object: the URL as given.
    Value r = request("/plain", "GET", intValue(7));
    load(object, r);
    EXPECT_EQ(waitCalls(1), std::vector<std::string>{"onComplete(\"body of /plain\")"});
    EXPECT_EQ(seen().back().path, "/plain");

    // POST without headers or data, headers not an array, a header without a name.
    Value bare = movie->object();
    // This object has no data member at all, and its requestHeaders is a number instead of an
    // array. The POST still goes out, with an empty body.
    runtime->setMember(bare, "url", runtime->str(server->url("/bare")));
    runtime->setMember(bare, "method", runtime->str("POST"));
    runtime->setMember(bare, "requestHeaders", intValue(3));
    load(object, bare);
    EXPECT_EQ(waitCalls(1), std::vector<std::string>{"onComplete(\"body of /bare\")"});
    EXPECT_EQ(seen().back().body, "");

    // A header with an empty name does not keep the request from being sent and answered.
    Value nameless = request("/nameless", "POST", nullValue(), {{"", "v"}});
    load(object, nameless);
    EXPECT_EQ(waitCalls(1), std::vector<std::string>{"onComplete(\"body of /nameless\")"});

    // No request object at all: no URL, no method: nothing sent, busy until closed.
    call(object, "loadNative", {intValue(1)});
    // The load before this one found neither URL nor method, so it left the loader busy and this
    // one is refused at once.
    load(object, request("/x", "GET"));
    EXPECT_EQ(calls(), std::vector<std::string>{"onError()"});
}

TEST_F(URLLoader, AnAnswerAfterDestructionIsDropped)
{
    Value object = loader("text");
    load(object, request("/hold", "GET"));
    ASSERT_TRUE(waitRequests(1));
    // The object is collected while its request is held, so the answer arrives when there is no
    // one left to receive it.
    runtime->collect(object);
    release();
    settle();
    EXPECT_TRUE(runtime->takeInvocations().empty());
}

TEST_F(URLLoader, DestroyedWhileAWorkerIsInsideItsCallback)
{
    Value object = loader("temp");
    // The answer's file is a pipe: the worker storing it waits inside its callback until the pipe is
    // read, which the test does only after the override is gone.
    TemporaryStorageManager* storage = TemporaryStorageManager::getInstance();
    // Asking for a path uses up one number and reveals the counter. If the path ends in "\4", the
    // next answer is stored under "\5", and that is where the pipe is placed.
    const std::u16string taken = storage->nextFilePath();
    const std::string number = port::crt::toUtf8(taken.substr(taken.rfind(u'\\') + 1));
    const std::u16string next =
        storage->getFolderPath() + u"\\" + port::crt::toUtf16(std::to_string(std::stoi(number) + 1));
    const std::string pipePath = port::fs::nativePath(next);
    // Opening a pipe for writing blocks until someone opens it for reading, which keeps the worker
    // inside its callback.
    ASSERT_EQ(mkfifo(pipePath.c_str(), 0600), 0);

    load(object, request("/file", "GET"));
    // Once the client has let go of its record, the callback runs whatever the override does.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Collecting the object before the record is gone would test an ordinary cancelled request
    // instead of a running callback.
    while (HTTPRequestStringGrabber::getInstance()->registeredCount() > 0 &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(HTTPRequestStringGrabber::getInstance()->registeredCount(), 0u);
    runtime->collect(object);

    // Opening the reading end lets the blocked worker continue, now that the override no longer
    // exists.
    const int fd = open(pipePath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string stored;
    char buf[256];
    // read returns 0 once the worker has closed its end, so the loop collects the whole answer,
    // however it is split up.
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        stored.append(buf, size_t(n));
    close(fd);
    EXPECT_EQ(stored, "body of /file");
    // The worker ends and its result is processed before the check that no script call was made.
    settle();
    EXPECT_TRUE(runtime->takeInvocations().empty());
}

} // namespace
