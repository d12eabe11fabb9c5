// test-options: tsan
// URL requests and the loader's fetched-URL cache against the loopback server of tests/support.
#include "fx/load/URLRequest.h"

#include "fx/load/Loader.h"
#include "fx/load/MovieData.h"
#include "fx/load/ZlibSupport.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/net/TestPki.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/UrlTestServer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace fs = std::filesystem;
using namespace Lodestone;
using namespace Lodestone::Fx;
using LsTest::UrlTestServer;

namespace
{

// Hashes on the test's side and writes lower-case hex, the form the server's report is compared
// with. A body of length 0 yields the digest of empty input.
std::string Sha256(const void* data, size_t size)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(data, size, md, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string text;
    // The high half of a byte comes first: 0xAF becomes "af".
    for (unsigned i = 0; i < length; ++i)
        text += {hex[md[i] >> 4], hex[md[i] & 15]};
    return text;
}

// Byte i is 7i + 3 modulo 256, so the data starts 3, 10, 17 and repeats after 256 bytes. The
// server's /large reply is compared with this pattern, so a change here must be made there too.
std::vector<uint8_t> Pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 7 + 3);
    return bytes;
}

// Uses the stored size, so zero bytes inside a reply are kept.
std::string Text(const FetchedBytes& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize());
}

class URLRequestTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        std::string pattern = (fs::temp_directory_path() / "urlrequest-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so the string holds the real folder name
        // afterwards. Dir is set once that has worked.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        // With an error code a failed removal is reported and not thrown, so the kernel is still
        // torn down.
        fs::remove_all(Dir, ec);
        KernelFixture::TearDown();
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const fs::path path = Dir / name;
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // file is complete before its path is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path.string();
    }

    fs::path Dir;
};

TEST_F(URLRequestTest, BodiesReachTheServerWholeOnceAndInOrder)
{
    UrlTestServer server;
    ASSERT_GT(server.Port(), 0);
    // Zero bytes inside and at the end show that the length is used and not the first NUL.
    const char zeros[] = {'a', 0, 'b', 0, 0};
    // Larger than one read-callback buffer, so the body is sent in several pieces.
    const std::vector<uint8_t> large = Pattern(3 * 1024 * 1024 + 17);
    struct Case
    {
        const char* Name;
        int32_t Method;
        const void* Body;
        int32_t Length;
        const char* ExpectedMethod;
    };
    // A missing body and a body with length 0 must both be sent as an empty request of the chosen
    // method; neither may turn a POST into a GET.
    const Case cases[] = {
        {"get", URLRequest_GET, nullptr, 0, "GET"},
        {"post with zero bytes", URLRequest_POST, zeros, int32_t(sizeof zeros), "POST"},
        {"empty post", URLRequest_POST, nullptr, 0, "POST"},
        {"post with data of length 0", URLRequest_POST, zeros, 0, "POST"},
        {"large put", URLRequest_PUT, large.data(), int32_t(large.size()), "PUT"},
        {"empty put", URLRequest_PUT, nullptr, 0, "PUT"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // A new buffer for each row, because replies are appended to whatever it already holds.
        FetchedBytes reply;
        URLRequestResult result;
        ASSERT_TRUE(SendURLRequest(&reply, String(server.Url("/echo").c_str()), c.Method, c.Body, c.Length,
                                   nullptr, nullptr, &result));
        EXPECT_EQ(result.HttpStatus, 200);
        const size_t length = c.Body ? size_t(c.Length) : 0;
        Json::Value report;
        ASSERT_TRUE(server.NextRequest(&report));
        EXPECT_EQ(report["method"].asString(), c.ExpectedMethod);
        EXPECT_EQ(report["length"].asUInt64(), length);
        EXPECT_EQ(report["sha256"].asString(), Sha256(c.Body, length));
        // The server saw no other request running at the same time as this one.
        EXPECT_EQ(report["inflight"].asInt(), 1);
        // The echo comes back as data, appended whole.
        ASSERT_EQ(reply.GetSize(), length);
        // Skips memcmp for empty bodies, where the pointers may be null.
        EXPECT_TRUE(length == 0 || std::memcmp(reply.GetData(), c.Body, length) == 0);
    }
    EXPECT_TRUE(server.Drain().empty()); // each request was sent once
}

// Null and an empty string both mean that no content type is sent. When there is one, it comes
// before the extra lines, and those keep the order of the array.
TEST_F(URLRequestTest, HeaderLinesInOrderWithContentTypeOnlyWhenGiven)
{
    UrlTestServer server;
    ASSERT_GT(server.Port(), 0);
    Array<String> extra;
    extra.PushBack(String("X-First: 1"));
    extra.PushBack(String("X-Second: two"));
    extra.PushBack(String("X-Third: 3"));
    struct Case
    {
        const char* ContentType;
        const Array<String>* Extra;
        std::vector<std::string> Expected; // the lines after the transfer library's own
    };
    const Case cases[] = {
        {nullptr, nullptr, {}},
        {"", &extra, {"X-First: 1", "X-Second: two", "X-Third: 3"}},
        {"text/xml", &extra, {"Content-Type: text/xml", "X-First: 1", "X-Second: two", "X-Third: 3"}},
        {"application/octet-stream", nullptr, {"Content-Type: application/octet-stream"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.ContentType ? c.ContentType : "(null)");
        FetchedBytes reply;
        ASSERT_TRUE(SendURLRequest(&reply, String(server.Url("/get").c_str()), URLRequest_GET, nullptr, 0,
                                   c.Extra, c.ContentType));
        EXPECT_EQ(Text(reply), "hello from get");
        Json::Value report;
        ASSERT_TRUE(server.NextRequest(&report));
        // Collects just the X- and Content-Type lines in the order received, leaving out what the
        // transfer library adds itself. The user agent is checked apart, since its place among the
        // others does not matter.
        std::vector<std::string> ours;
        bool agent = false;
        for (const std::string& line : UrlTestServer::HeaderLines(report))
        {
            if (line == "User-Agent: Lodestone-agent/1.0") agent = true;
            if (line.rfind("X-", 0) == 0 || line.rfind("Content-Type", 0) == 0) ours.push_back(line);
        }
        EXPECT_TRUE(agent);
        EXPECT_EQ(ours, c.Expected);
    }
}

TEST_F(URLRequestTest, RepliesAppendAndErrorStatusesFailWithoutData)
{
    UrlTestServer server;
    ASSERT_GT(server.Port(), 0);
    const std::vector<uint8_t> onDisk = Pattern(100000);
    const std::string file = Write("data.bin", onDisk);
    const std::vector<uint8_t> large = Pattern(5 * 1024 * 1024);
    struct Case
    {
        std::string Url;
        bool Ok;
        int32_t Status;
        std::vector<uint8_t> Appended;
    };
    // The size in the /large address must equal that of the local pattern: 5 * 1024 * 1024 =
    // 5242880. File addresses have no HTTP status, so both the found and the missing file report
    // 0; the transfer code tells them apart.
    const Case cases[] = {
        {server.Url("/empty"), true, 200, {}},
        {server.Url("/slow?ms=100"), true, 200, {'s', 'l', 'o', 'w', ' ', 'b', 'o', 'd', 'y'}},
        {server.Url("/large?bytes=5242880"), true, 200, large},
        {server.Url("/status/404"), false, 404, {}},
        {server.Url("/status/500"), false, 500, {}},
        {"file://" + file, true, 0, onDisk},
        {"file://" + (Dir / "missing.bin").string(), false, 0, {}},
        {"ftp://127.0.0.1/x", false, 0, {}}, // only http, https and file
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Url);
        FetchedBytes out;
        // Bytes present beforehand must survive each outcome: a success adds after them and a
        // failure leaves just "keep".
        ASSERT_TRUE(out.Append("keep", 4));
        URLRequestResult result;
        EXPECT_EQ(SendURLRequest(&out, String(c.Url.c_str()), URLRequest_GET, nullptr, 0, nullptr, nullptr,
                                 &result),
                  c.Ok);
        EXPECT_EQ(result.HttpStatus, c.Status);
        // The transfer code is zero exactly when the call succeeds. An error status such as 404
        // therefore sets it too, although the server did answer.
        EXPECT_EQ(result.TransferCode != 0, !c.Ok);
        std::vector<uint8_t> expected = {'k', 'e', 'e', 'p'};
        expected.insert(expected.end(), c.Appended.begin(), c.Appended.end());
        ASSERT_EQ(out.GetSize(), expected.size());
        EXPECT_EQ(std::memcmp(out.GetData(), expected.data(), expected.size()), 0);
    }
    // Bad arguments send nothing.
    FetchedBytes out;
    // Refused in turn: a method number outside the known ones, a negative body length and a
    // missing destination.
    EXPECT_FALSE(SendURLRequest(&out, String(server.Url("/echo").c_str()), 4, nullptr, 0, nullptr, nullptr));
    EXPECT_FALSE(SendURLRequest(&out, String(server.Url("/echo").c_str()), URLRequest_POST, "x", -1, nullptr,
                                nullptr));
    EXPECT_FALSE(SendURLRequest(nullptr, String(server.Url("/echo").c_str()), URLRequest_GET, nullptr, 0,
                                nullptr, nullptr));
    // Counts /empty, /slow, /large and the two error statuses. The file and ftp rows and the three
    // refused calls never reach the server.
    EXPECT_EQ(server.Drain().size(), 5u); // the HTTP cases
}

// Capacity is the needed size plus a quarter: 1000 + 250 = 1250. Another 200 bytes make 1200 and
// fit. The next 100 need 1300, so the buffer grows to 1300 + 325 = 1625.
TEST_F(URLRequestTest, FetchedBytesGrowByAQuarterOfTheNeededSize)
{
    FetchedBytes bytes;
    const std::vector<uint8_t> chunk = Pattern(1000);
    ASSERT_TRUE(bytes.Append(chunk.data(), 1000));
    EXPECT_EQ(bytes.GetCapacity(), 1250u);
    ASSERT_TRUE(bytes.Append(chunk.data(), 200)); // fits
    EXPECT_EQ(bytes.GetCapacity(), 1250u);
    ASSERT_TRUE(bytes.Append(chunk.data(), 100)); // needs 1300
    EXPECT_EQ(bytes.GetCapacity(), 1625u);
    ASSERT_EQ(bytes.GetSize(), 1300u);
    // The third piece starts at 1000 + 200 = 1200, so it must lie directly behind the earlier ones
    // after the growth.
    EXPECT_EQ(std::memcmp(bytes.GetData() + 1200, chunk.data(), 100), 0);
}

// A CA and a server certificate for 127.0.0.1 only, written to a folder.
struct Pki
{
    std::string CaFile, OtherCaFile, CertFile, KeyFile;
    explicit Pki(const fs::path& dir)
    {
        EVP_PKEY* caKey = testpki::newKey();
        // No issuer is passed, so this certificate stands at the root. The second CA is made the
        // same way but signs nothing here, which makes it a valid bundle that does not cover the
        // server.
        X509* ca = testpki::makeCert(caKey, "Url Test CA", nullptr, nullptr, true, nullptr, 1);
        EVP_PKEY* otherKey = testpki::newKey();
        X509* other = testpki::makeCert(otherKey, "Other CA", nullptr, nullptr, true, nullptr, 3);
        EVP_PKEY* key = testpki::newKey();
        // Signed with the first CA's key and issued for the IP address alone, so reaching the same
        // server as "localhost" must fail the name check.
        X509* cert = testpki::makeCert(key, "127.0.0.1", ca, caKey, false, "IP:127.0.0.1", 2);
        CaFile = (dir / "ca.pem").string();
        OtherCaFile = (dir / "other.pem").string();
        CertFile = (dir / "server.pem").string();
        KeyFile = (dir / "server.key").string();
        testpki::writeCert(CaFile, ca);
        testpki::writeCert(OtherCaFile, other);
        testpki::writeCert(CertFile, cert);
        testpki::writeKey(KeyFile, key);
        // The files now hold all that the tests use, so the in-memory objects can be freed.
        X509_free(ca);
        X509_free(other);
        X509_free(cert);
        EVP_PKEY_free(caKey);
        EVP_PKEY_free(otherKey);
        EVP_PKEY_free(key);
    }
};

TEST_F(URLRequestTest, TlsVerifiesPeerAndHostAgainstTheTrustedBundle)
{
    const Pki pki(Dir);
    UrlTestServer server({"--tls", pki.CertFile, pki.KeyFile}, true);
    ASSERT_GT(server.Port(), 0);
    struct Case
    {
        const char* Name;
        std::string Bundle;
        std::string Host;
        bool Ok;
    };
    // Each failing row changes one thing from the first: the bundle or the host name. A failure
    // thus points to one of the two checks.
    const Case cases[] = {
        {"trusted", pki.CaFile, "127.0.0.1", true},
        {"issuer not trusted", pki.OtherCaFile, "127.0.0.1", false},
        {"name not in the certificate", pki.CaFile, "localhost", false},
    };
    LsTest::ScopedEnv env;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Set before each request in the same process, so the bundle has to be looked up again per
        // request and not remembered from the first one.
        env.Set("SSL_CERT_FILE", c.Bundle);
        FetchedBytes reply;
        EXPECT_EQ(SendURLRequest(&reply, String(server.Url("/get", c.Host).c_str()), URLRequest_GET, nullptr,
                                 0, nullptr, nullptr),
                  c.Ok);
        // A refused connection must leave the reply empty, without any part of the body.
        EXPECT_EQ(Text(reply), c.Ok ? "hello from get" : "");
    }
    env.Restore();
    EXPECT_EQ(server.Drain().size(), 1u); // refused sessions never reach a request
}

class FetchedURLTest : public URLRequestTest
{
protected:
    void SetUp() override
    {
        URLRequestTest::SetUp();
        TheLoader = std::make_unique<Loader>();
        TheLog.Adopt(new LsTest::RecordingLog());
        TheLoader->SetLog(TheLog.GetPtr());
    }
    void TearDown() override
    {
        // The loader goes before the log it was given, and both before the kernel.
        TheLoader.reset();
        TheLog.Clear();
        URLRequestTest::TearDown();
    }
    LoaderImpl* Impl() { return TheLoader->GetLoaderImpl(); }
    // Adopt takes over the reference that FetchURL returns without adding one. A failed fetch
    // gives an empty pointer.
    Ptr<FetchedURLFile> Fetch(const std::string& url)
    {
        Ptr<FetchedURLFile> fetched;
        fetched.Adopt(Impl()->FetchURL(String(url.c_str())));
        return fetched;
    }

    std::unique_ptr<Loader> TheLoader;
    Ptr<LsTest::RecordingLog> TheLog;
};

TEST_F(FetchedURLTest, AURLIsRequestedOnceWhileCached)
{
    UrlTestServer server;
    ASSERT_GT(server.Port(), 0);
    const std::string url = server.Url("/get");
    Ptr<FetchedURLFile> first = Fetch(url);
    Ptr<FetchedURLFile> second = Fetch(url);
    ASSERT_TRUE(first);
    // The second call returns the very same object, not an equal copy.
    EXPECT_EQ(first.GetPtr(), second.GetPtr());
    EXPECT_EQ(Text(first->GetBytes()), "hello from get");
    EXPECT_EQ(server.Drain().size(), 1u);

    // Removed, the next call asks again; a failure is not cached.
    Impl()->RemoveFetchedURL(String(url.c_str()));
    EXPECT_TRUE(Fetch(url));
    EXPECT_FALSE(Fetch(server.Url("/status/404")));
    EXPECT_FALSE(Fetch(server.Url("/status/404")));
    // One request for the removed address plus two for the failing one, since each failed attempt
    // is sent again.
    EXPECT_EQ(server.Drain().size(), 3u);

    // Files over the bytes share one request and drop the URL when the last one goes.
    Impl()->RemoveFetchedURL(String(url.c_str()));
    Ptr<File> a, b;
    a.Adopt(Impl()->OpenFetchedURL(String(url.c_str())));
    b.Adopt(Impl()->OpenFetchedURL(String(url.c_str())));
    ASSERT_TRUE(a && b);
    EXPECT_STREQ(a->GetFilePath(), url.c_str());
    // The length of "hello from get": 5 + 1 + 4 + 1 + 3 = 14 bytes.
    EXPECT_EQ(a->GetLength(), 14);
    EXPECT_EQ(server.Drain().size(), 1u);
    // Both files must go before the cache entry does. The fetch that follows needs a new request,
    // which shows that the address was dropped.
    a.Clear();
    b.Clear();
    EXPECT_TRUE(Fetch(url));
    EXPECT_EQ(server.Drain().size(), 1u);
    // An empty reply makes no file.
    Ptr<File> empty;
    empty.Adopt(Impl()->OpenFetchedURL(String(server.Url("/empty").c_str())));
    EXPECT_FALSE(empty);
}

TEST_F(FetchedURLTest, ThreadsShareOneRequestPerURL)
{
    UrlTestServer server;
    ASSERT_GT(server.Port(), 0);
    // Callers that arrive while the request runs wait for it.
    {
        // The 300 ms reply gives all eight threads time to arrive while the first request is still
        // running.
        const std::string url = server.Url("/slow?ms=300");
        std::vector<std::thread> threads;
        std::atomic<int> good{0};
        for (int i = 0; i < 8; ++i)
            threads.emplace_back(
                [&]
                {
                    Ptr<FetchedURLFile> fetched = Fetch(url);
                    // Counted through an atomic, since the threads finish in no fixed order; the
                    // total is checked after the joins.
                    if (fetched && Text(fetched->GetBytes()) == "slow body") good++;
                });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(good.load(), 8);
        EXPECT_EQ(server.Drain().size(), 1u);
    }
    // Fetching and removing at once never runs two requests for one URL.
    const std::string urls[] = {server.Url("/slow?ms=20"), server.Url("/get"),
                                server.Url("/large?bytes=70000")};
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 6; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 15; ++i)
                {
                    // The thread number shifts the starting address, so at one step some threads
                    // share an address while others use different ones.
                    const std::string& url = urls[(t + i) % 3];
                    if (!Fetch(url)) failures++;
                    // Removes after odd sums. For thread 0 that means steps 1, 3 and 5, which
                    // remove addresses 1, 0 and 2, so all three are dropped again and again while
                    // others fetch them.
                    if ((t + i) % 2) Impl()->RemoveFetchedURL(String(url.c_str()));
                }
            });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    const std::vector<Json::Value> reports = server.Drain();
    // At least one request for each of the three addresses, and at most one for each of the 6 * 15
    // = 90 fetches. The exact number depends on timing.
    EXPECT_GE(reports.size(), 3u);
    EXPECT_LE(reports.size(), 6u * 15u);
    // Requests for different addresses may overlap, so this count has to be per address; 1 means
    // that no second request for the same one was running.
    for (const Json::Value& report : reports)
        EXPECT_EQ(report["inflight"].asInt(), 1) << report["path"].asString();
}

TEST_F(FetchedURLTest, MoviesLoadOverHttpAndRefusalsCarryTheirStatus)
{
    LsTest::SwfWriter tags;
    tags.ShowFrame().ShowFrame().End();
    LsTest::MovieLayout layout;
    // The header's frame count has to agree with the two ShowFrame tags written above.
    layout.FrameCount = 2;
    Write("movie.swf", LsTest::BuildMovie(layout, tags.Data));
    UrlTestServer server({"--files", Dir.string()});
    ASSERT_GT(server.Port(), 0);
    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    TheLoader->SetState(State_ZlibSupport, zlib.GetPtr());

    const std::string url = server.Url("/file/movie.swf");
    MovieInfo info;
    ASSERT_TRUE(TheLoader->GetMovieInfo(url.c_str(), &info, true));
    EXPECT_EQ(info.FrameCount, 2u);
    // The end tag is counted as well: two ShowFrame tags and one End make 3.
    EXPECT_EQ(info.TagCount, 3u);

    Ptr<LoadStates> states;
    states.Adopt(new LoadStates(Impl()));
    Ptr<MovieData> data;
    data.Adopt(Impl()->CreateMovieData(states.GetPtr(), URLLocationInfo(0, String(url.c_str())), 0));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->GetContent()->GetLoadState(), MovieDataContent::LoadState_Finished);
    EXPECT_EQ(data->GetFrameCount(), 2u);
    data.Clear();
    // Two requests also show that the header query left no cached bytes for the load to reuse.
    EXPECT_EQ(server.Drain().size(), 2u); // the header query and the load
    // The load's end dropped the bytes: the next fetch asks again.
    EXPECT_TRUE(Fetch(url));
    EXPECT_EQ(server.Drain().size(), 1u);

    struct Case
    {
        std::string Path;
        std::string Line;
    };
    // A reply with status 200 but no bytes is a failure too, with a wording of its own because
    // there is no error status to name.
    const Case cases[] = {
        {"/status/404", ": HTTP status 404"},
        {"/status/500", ": HTTP status 500"},
        {"/empty", ": no data"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Path);
        // Throws away earlier messages, so the check below cannot be met by a line from a previous
        // row.
        TheLog->Take();
        const std::string bad = server.Url(c.Path);
        data.Adopt(Impl()->CreateMovieData(states.GetPtr(), URLLocationInfo(0, String(bad.c_str())), 0));
        EXPECT_FALSE(data);
        // The full line has the quoted address followed by the reason, for example a closing quote
        // and then ": HTTP status 404".
        EXPECT_TRUE(TheLog->Has(0x31000, "Loader failed to open \"" + bad + "\"" + c.Line));
        EXPECT_FALSE(TheLoader->GetMovieInfo(bad.c_str(), &info));
    }
}

} // namespace
