// Movies that try to read files outside their folder, played by as3run from the folder they lie in and
// named without a folder, as the player names its movies: every way out is refused as its class
// refuses a file it may not have (a missing file, a SecurityError, an Error), and the files beside
// the movie stay readable.
#include "ScriptBlocks.h"

#include "tests/fx/as3/support/AbcAssembler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using LsTest::AbcAssembler;
using LsTest::AbcBytes;
using LsTest::MovieFrame;

namespace
{

namespace fs = std::filesystem;

using Code = std::function<void(AbcAssembler&, AbcBytes&)>;

// Wraps the given code in the constructor of a class named Main and makes a one-frame movie of it,
// so the code runs when the player constructs its main class.
std::vector<uint8_t> Movie(const Code& body)
{
    // The last argument has to cover the locals a body uses: OpenMovie stores into local 1, which
    // with local 0 makes 2.
    auto block = LsTest::ConstructorClassBlock(
        "Main", [&](AbcAssembler& a, AbcBytes& code, LsTest::AbcTraits&) { body(a, code); }, 6, 2);
    MovieFrame frame;
    frame.Blocks = {block};
    frame.MainClass = "Main";
    return LsTest::ScriptMovie({frame});
}

// trace(new File(url).exists) for each url.
std::vector<uint8_t> ExistsMovie(const std::vector<std::string>& urls)
{
    return Movie(
        [&](AbcAssembler& a, AbcBytes& code)
        {
            const uint32_t trace = a.PublicName("trace"), file = a.PublicName("File", "flash.filesystem");
            for (const std::string& url : urls)
            {
                // The receiver of trace is pushed first and waits under the File being built. The
                // closing call takes both off, so each url starts from an empty stack and the list
                // can be of any length.
                code.U8(0x5d).U30(trace).U8(0x5d).U30(file).U8(0x2c).U30(a.String(url));
                code.U8(0x4a).U30(file).U30(1).U8(0x66).U30(a.PublicName("exists"));
                code.U8(0x4f).U30(trace).U30(1);
            }
        });
}

// new FileStream().open(new File(url), "read"); trace(stream.bytesAvailable).
std::vector<uint8_t> OpenMovie(const std::string& url)
{
    return Movie(
        [&](AbcAssembler& a, AbcBytes& code)
        {
            const uint32_t stream = a.PublicName("FileStream", "flash.filesystem");
            const uint32_t file = a.PublicName("File", "flash.filesystem"), trace = a.PublicName("trace");
            // The stream is kept in local 1 because it is needed twice: as the receiver of open
            // and again for bytesAvailable.
            code.U8(0x5d).U30(stream).U8(0x4a).U30(stream).U30(0).U8(0xd5);
            code.U8(0xd1).U8(0x5d).U30(file).U8(0x2c).U30(a.String(url)).U8(0x4a).U30(file).U30(1);
            // When open throws, the trace below is never reached, so a refused url prints no byte
            // count.
            code.U8(0x2c).U30(a.String("read")).U8(0x4f).U30(a.PublicName("open")).U30(2);
            code.U8(0x5d).U30(trace).U8(0xd1).U8(0x66).U30(a.PublicName("bytesAvailable"));
            code.U8(0x4f).U30(trace).U30(1);
        });
}

// trace(Domain.currentDomain.load(path)).
std::vector<uint8_t> DomainLoadMovie(const std::string& path)
{
    return Movie(
        [&](AbcAssembler& a, AbcBytes& code)
        {
            const uint32_t trace = a.PublicName("trace");
            code.U8(0x5d).U30(trace).U8(0x60).U30(a.PublicName("Domain"));
            code.U8(0x66).U30(a.PublicName("currentDomain")).U8(0x2c).U30(a.String(path));
            // This call keeps its result, unlike the one to trace after it: the value load returns
            // becomes the argument traced.
            code.U8(0x46).U30(a.PublicName("load")).U30(1).U8(0x4f).U30(trace).U30(1);
        });
}

// A block whose script initialiser traces "loaded".
std::vector<uint8_t> TracingBlock()
{
    return LsTest::TraceScriptBlock({"loaded"});
}

// Lays out two sibling folders under a fresh temporary one: the movie plays from "movies", and
// "away" holds what it must not reach.
class EscapeMovieTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A writable array, since mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/ls-escape-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Top = pattern;
        Movies = Top / "movies";
        Away = Top / "away";
        fs::create_directories(Movies);
        fs::create_directories(Away);
        Put(Away / "secret.txt", {'s'});
        Put(Away / "block.abc", TracingBlock());
        // Two bytes, so that a successful open traces 2.
        Put(Movies / "beside.txt", {'b', 'b'});
        // The same block lies in both folders, so only its place can make one load succeed and
        // another fail.
        Put(Movies / "block.abc", TracingBlock());
        // Gives a path that leaves the folder without any ".." in it.
        fs::create_directory_symlink(Away, Movies / "planted");
    }
    // remove_all deletes the symlink itself and does not follow it.
    void TearDown() override { fs::remove_all(Top); }

    static void Put(const fs::path& path, const std::vector<uint8_t>& bytes)
    {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // as3run starts.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // as3run's standard output for the movie, played from the movies' folder by its bare name.
    std::string Play(const std::vector<uint8_t>& movie)
    {
        Put(Movies / "escape.swf", movie);
        // Standard error is dropped; the tests compare standard output alone.
        const std::string command = "cd '" + Movies.string() + "' && " LS_AS3RUN " escape.swf 2>/dev/null";
        std::string out;
        FILE* p = popen(command.c_str(), "r");
        if (!p) return out;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
            out.append(buffer, n);
        pclose(p);
        return out;
    }

    fs::path Top, Movies, Away;
};

} // namespace

TEST_F(EscapeMovieTest, EveryWayOutIsRefusedAndTheMoviesFolderStaysReadable)
{
    const std::string secret = (Away / "secret.txt").string();
    // Only the leading separator becomes a backslash: /tmp/x/away/secret.txt turns into
    // \tmp/x/away/secret.txt.
    const std::string backslashed = "\\" + (Away / "secret.txt").relative_path().string();
    EXPECT_EQ(Play(ExistsMovie({"app://" + (Away / "secret.txt").relative_path().string(),
                                "app:/" + backslashed, "app:/../away/secret.txt", "app:/planted/secret.txt",
                                "file:///" + secret, "app:/beside.txt"})),
              "false\nfalse\nfalse\nfalse\nfalse\ntrue\n");

    const std::string securityError = "SecurityError: Error #1500";
    for (const std::string& url : {"app:/" + backslashed, std::string("app:/../away/secret.txt"),
                                   std::string("app:/planted/secret.txt"), "file:///" + secret})
    {
        SCOPED_TRACE(url);
        const std::string out = Play(OpenMovie(url));
        // rfind from position 0 matches only at the start, so nothing may be traced ahead of the
        // error.
        EXPECT_EQ(out.rfind(securityError, 0), 0u) << out;
    }
    EXPECT_EQ(Play(OpenMovie("app:/beside.txt")), "2\n");

    for (const std::string& path :
         {std::string("../away/block.abc"), (Away / "block.abc").string(), std::string("planted/block.abc"),
          "\\" + (Away / "block.abc").relative_path().string()})
    {
        SCOPED_TRACE(path);
        const std::string out = Play(DomainLoadMovie(path));
        // Also shows that the block never ran, since its "loaded" would come first.
        EXPECT_EQ(out.rfind("Error: Error #1500", 0), 0u) << out;
    }
    // The block's own trace appears during the load, before the traced result.
    EXPECT_EQ(Play(DomainLoadMovie("block.abc")), "loaded\ntrue\n");
}
