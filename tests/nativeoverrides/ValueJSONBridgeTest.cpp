/*
 * Checks the bridge that turns script values into JSON and back against a fake script runtime,
 * then the helpers for query strings, URL encoding, paths, base64 and user ids. Tests on the
 * Bridge fixture build values in a fresh runtime and movie, convert them, and compare the written
 * text or the members that arrive in the runtime. Tables of cases run in one loop that names the
 * failing row. The user id test starts this same program again, and a namespace-scope initializer
 * answers in that child before main.
 */
#include "nativeoverrides/ValueJSONBridge.h"

#include "services/JsonUtil.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/nativeoverrides/FakeScriptRuntime.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace FakeScript;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{

class Bridge : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        LsTest::KernelFixture::SetUp();
        runtime = std::make_unique<Runtime>();
        movie = std::make_unique<FakeMovie>(*runtime);
    }
    void TearDown() override
    {
        // The runtime goes first, while the movie built on it still exists; the members' own
        // destruction would take the movie first.
        runtime.reset();
        movie.reset();
        LsTest::KernelFixture::TearDown();
    }

    std::string json(const Value& v) { return JsonUtil::write(toJSONValue(v)); }
    // The caller owns the parsed JSON through keep and must let it outlive the result, since a
    // string in the result may point into it. A parse failure is recorded without stopping, as
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    Value parseToAS(const std::string& text, Json::Value* keep)
    {
        EXPECT_TRUE(JsonUtil::parse(text, *keep)) << text;
        Value out;
        toASValue(out, movie.get(), *keep, std::string());
        return out;
    }
    std::vector<uint8_t> bytesOf(const Value& v)
    {
        EXPECT_TRUE(v.IsObject() && runtime->IsByteArray(v.GetObjectData()));
        return Runtime::obj(v)->bytes;
    }

    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<FakeMovie> movie;
};

TEST_F(Bridge, ScriptValuesToJSONByKindWithDynamicMembersOnly)
{
    Value classInstance = movie->object("game.Score");
    // One declared and one dynamic member on the same object: the expected text holds just the
    // dynamic one.
    runtime->declare(classInstance, "declaredPoints", intValue(10));
    runtime->setMember(classInstance, "dynamicName", runtime->str("ann"));

    Value holdsUndefined = movie->array();
    runtime->push(holdsUndefined, undefinedValue());

    Value sprite = movie->displayObject();
    runtime->setMember(sprite, "x", numberValue(1.5));
    Value closure = movie->closure();
    runtime->setMember(closure, "k", boolValue(false));

    Value nested = movie->object();
    Value list = movie->array();
    runtime->push(list, intValue(1));
    runtime->push(list, textValue("two"));
    runtime->push(list, nullValue());
    runtime->setMember(nested, "list", list);
    runtime->setMember(nested, "b", boolValue(true));

    Value wide;
    wide.Kind = Value::Kind_StringW;
    wide.Data.pStringW = u"wide";
    Value badKind;
    badKind.Kind = 12;

    struct Case
    {
        const char* what;
        Value value;
        // Ends in a newline because the writer adds one after the value.
        const char* json;
    } cases[] = {
        {"undefined", undefinedValue(), "null\n"},
        {"null", nullValue(), "null\n"},
        {"boolean", boolValue(true), "true\n"},
        {"int", intValue(-5), "-5\n"},
        {"uint", uintValue(4000000000u), "4000000000\n"},
        {"number", numberValue(2.5), "2.5\n"},
        {"unmanaged string", textValue("q\"t"), "\"q\\\"t\"\n"},
        {"managed string", runtime->str("m"), "\"m\"\n"},
        {"wide string", wide, "null\n"},
        {"unknown kind", badKind, "null\n"},
        {"declared members are left out", classInstance, "{\"dynamicName\":\"ann\"}\n"},
        {"array holding undefined", holdsUndefined, "[null]\n"},
        {"display object", sprite, "{\"x\":1.5}\n"},
        {"closure", closure, "{\"k\":false}\n"},
        {"nested, members sorted by the writer", nested, "{\"b\":true,\"list\":[1,\"two\",null]}\n"},
        {"byte array has no dynamic members", movie->byteArray({1, 2}), "{}\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(json(c.value), c.json);
    }
}

TEST_F(Bridge, CyclesAreCutWithNullButSharedObjectsAreWrittenTwice)
{
    Value self = movie->object();
    runtime->setMember(self, "self", self);
    runtime->setMember(self, "n", intValue(1));
    EXPECT_EQ(json(self), "{\"n\":1,\"self\":null}\n");

    Value outer = movie->object();
    Value inner = movie->array();
    // inner holds both its parent and itself; each leads back to something still being written, so
    // each becomes null.
    runtime->push(inner, outer);
    runtime->push(inner, inner);
    runtime->setMember(outer, "inner", inner);
    EXPECT_EQ(json(outer), "{\"inner\":[null,null]}\n");

    // Only a repeat on the path down from the root is a cycle. shared is finished when b reaches
    // it, so it is written in full again.
    Value shared = movie->object();
    runtime->setMember(shared, "v", intValue(7));
    Value diamond = movie->object();
    runtime->setMember(diamond, "a", shared);
    runtime->setMember(diamond, "b", shared);
    EXPECT_EQ(json(diamond), "{\"a\":{\"v\":7},\"b\":{\"v\":7}}\n");

    // Deeper than the JSON reader accepts: cut, and what is written reads back.
    Value root = movie->object();
    Value at = root;
    for (int i = 0; i < 1500; ++i)
    {
        Value next = movie->object();
        runtime->setMember(at, "d", next);
        at = next;
    }
    const std::string text = json(root);
    Json::Value back;
    EXPECT_TRUE(JsonUtil::parse(text, back));
    // Each written level adds the five characters {"d": to the text, so null at offset 4995 means
    // that 999 objects were written and the 1000th was replaced.
    EXPECT_EQ(text.find("null"), 999 * 5) << "999 levels of {\"d\": before the cut";
}

TEST_F(Bridge, JSONToScriptValues)
{
    Json::Value keep;
    // Strings under the exact names drawing and picture are base64 and become byte arrays. The
    // other members probe the limits of that rule: a different case, an array element, a nested
    // object.
    Value v = parseToAS("{\"drawing\":\"AAEC\",\"Drawing\":\"AAEC\",\"picture\":\"TWE=\",\"list\":[\"AAEC\"],"
                        "\"deep\":{\"drawing\":\"\"},\"B\":1,\"a\":-2,\"r\":0.5,\"t\":true,\"z\":null,"
                        "\"u\":18446744073709551615}",
                        &keep);
    ASSERT_EQ(v.GetKind(), Value::Kind_Object);
    EXPECT_EQ(runtime->memberNames(v), (std::vector<std::string>{"B", "Drawing", "a", "deep", "drawing",
                                                                 "list", "picture", "r", "t", "u", "z"}))
        << "ascending byte order of the names";
    // AAEC is the 6-bit values 0, 0, 4, 2, which join into the bytes 0, 1, 2.
    EXPECT_EQ(bytesOf(runtime->member(v, "drawing")), (std::vector<uint8_t>{0, 1, 2}));
    EXPECT_EQ(bytesOf(runtime->member(v, "picture")), (std::vector<uint8_t>{'M', 'a'}));
    EXPECT_TRUE(bytesOf(runtime->member(runtime->member(v, "deep"), "drawing")).empty()) << "at any depth";
    EXPECT_STREQ(runtime->member(v, "Drawing").GetString(), "AAEC") << "the name is case-sensitive";
    Value list = runtime->member(v, "list");
    ASSERT_EQ(list.GetKind(), Value::Kind_Array);
    Value element;
    ASSERT_TRUE(runtime->GetElement(list.GetObjectData(), 0, &element));
    EXPECT_STREQ(element.GetString(), "AAEC") << "array elements have no name";

    struct Scalar
    {
        const char* name;
        Value::ValueKind kind;
    } scalars[] = {{"B", Value::Kind_Int},     {"a", Value::Kind_Int},  {"r", Value::Kind_Number},
                   {"t", Value::Kind_Boolean}, {"z", Value::Kind_Null}, {"u", Value::Kind_UInt}};
    for (const Scalar& s : scalars)
        EXPECT_EQ(runtime->member(v, s.name).GetKind(), s.kind) << s.name;
    EXPECT_EQ(runtime->member(v, "B").GetInt(), 1);
    EXPECT_EQ(runtime->member(v, "a").GetInt(), -2);
    EXPECT_EQ(runtime->member(v, "r").GetNumber(), 0.5);
    EXPECT_EQ(runtime->member(v, "u").GetUInt(), 0xFFFFFFFFu) << "low 32 bits";
    // The two plain objects are the root and deep; the byte arrays are drawing, picture and deep's
    // drawing. Decoding Drawing or the list element by mistake would lengthen this record.
    EXPECT_EQ(movie->createdObjects,
              (std::vector<std::string>{"Object", "Object", "flash.utils.ByteArray", "flash.utils.ByteArray",
                                        "flash.utils.ByteArray"}));

    // A bare string points into the JSON value (the overrides copy it for their results).
    Value bare = parseToAS("\"text\"", &keep);
    EXPECT_FALSE(bare.IsManaged());
    // Compares two char pointers, so the value must share the JSON string's memory and not just
    // hold equal text.
    EXPECT_EQ(bare.GetString(), keep.asCString());
}

TEST_F(Bridge, IntegersOutsideThirtyTwoBitsKeepTheirLowBitsWithTheLibraryMessage)
{
    struct Case
    {
        const char* text;
        Value::ValueKind kind;
        // The low 32 bits: -3000000000 keeps 4294967296 - 3000000000 = 1294967296, and 5000000000
        // keeps 5000000000 - 4294967296 = 705032704.
        uint32_t bits;
        bool message;
    } cases[] = {
        {"2147483647", Value::Kind_Int, 2147483647u, false},
        {"-2147483648", Value::Kind_Int, 0x80000000u, false},
        {"4294967295", Value::Kind_UInt, 4294967295u, false},
        {"-3000000000", Value::Kind_Int, uint32_t(int64_t(-3000000000)), true},
        {"5000000000", Value::Kind_UInt, uint32_t(5000000000u), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        Json::Value keep;
        // The library's range message goes to stderr. Each pass ends its capture before the next
        // begins, since gtest allows one at a time.
        CaptureStderr();
        Value v = parseToAS(c.text, &keep);
        const std::string message = GetCapturedStderr();
        EXPECT_EQ(v.GetKind(), c.kind);
        EXPECT_EQ(v.GetUInt(), c.bits);
        EXPECT_EQ(!message.empty(), c.message) << message;
    }
}

TEST_F(Bridge, QueryStringsAndURLEncoding)
{
    Value object = movie->object();
    runtime->declare(object, "hidden", textValue("no"));
    EXPECT_EQ(toQueryString(object), "") << "no dynamic members";
    runtime->setMember(object, "a", textValue("1"));
    runtime->setMember(object, "b", runtime->str("x y"));
    runtime->setMember(object, "c d", intValue(-3));
    // Names are encoded like values, and a space becomes %20, not a plus sign.
    EXPECT_EQ(toQueryString(object), "?a=1&b=x%20y&c%20d=-3");
    EXPECT_EQ(toQueryString(intValue(1)), "");

    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"a-b.c_d~e", "a-b.c_d~e"}, {"a b&c", "a%20b%26c"}, {"x/y", "x%2Fy"},
        {"\xC3\xA9", "%C3%A9"},     {"\x7F\x01", "%7F%01"}, {"", ""},
    };
    // Encoding works on bytes, so one letter stored as C3 A9 in UTF-8 gives two escapes.
    for (const Case& c : cases)
        EXPECT_EQ(urlEncode(c.in), c.out) << c.in;
}

TEST_F(Bridge, DirectoryOfPath)
{
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"data/one/movie.swf", "data/one"},
        {"data\\one\\movie.swf", "data\\one"},
        {"movie.swf", "movie.swf"},
        {"a/b\\c.swf", "a"},
        {"/movie.swf", ""},
        {"", ""},
    };
    // A forward slash decides where there is one: a/b\c.swf is cut at the slash although a
    // backslash comes later. A path without a separator comes back whole.
    for (const Case& c : cases)
        EXPECT_EQ(directoryOfPath(c.in), c.out) << c.in;
}

// A separate encoder for the round trips. Three bytes are packed into 24 bits and read out as four
// 6-bit indexes: for Ma, n is 0x4D6100, the indexes are 19, 22 and 4, and the absent third byte
// becomes padding, giving TWE=.
std::string encode(const std::string& bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3)
    {
        // Without the cast to uint8_t a negative char would spread its sign over the upper bits.
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) n |= uint8_t(bytes[i + 2]);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
    }
    return out;
}

TEST(Base64, DecodesRoundTripsAndStopsAtTheFirstByteOutsideTheAlphabet)
{
    struct Case
    {
        const char* in;
        // A std::string, because expected bytes may include zeros, which would end a C string.
        std::string out;
    } cases[] = {
        {"TWE=", "Ma"},
        {"TQ", "M"},
        {"T", ""},
        {"TW E=", "M"},
        {"", ""},
        {"TWFu", "Man"},
        {"TWFu\nTWFu", "Man"},
        {"@@@@", ""},
        {"AAEC", std::string("\0\1\2", 3)},
        {"//8=", "\xFF\xFF"},
        {"TWFuTQ==garbage", "ManM"},
    };
    // The twelve bits of TQ hold one whole byte, the six of a lone T none. In TW E= the space ends
    // the input, so M comes out and E is not used; padding ends it too, which drops the garbage.
    for (const Case& c : cases)
        EXPECT_EQ(base64Decode(c.in), c.out) << c.in;

    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // Lengths 0 to 69 cover each remainder modulo 3, and so each form of padding.
    for (size_t length = 0; length < 70; ++length)
    {
        std::string bytes;
        for (size_t i = 0; i < length; ++i)
            bytes += char(random());
        EXPECT_EQ(base64Decode(encode(bytes)), bytes) << length;
    }
    std::string every;
    for (int b = 0; b < 256; ++b)
        every += char(b);
    EXPECT_EQ(base64Decode(encode(every)), every);
}

// Accepts groups of 8-4-4-4-12 upper-case hex digits. Index 14 is the UUID version, and index 19
// the variant, whose top bits 10 leave 8, 9, A or B.
bool isUserId(const std::string& id)
{
    if (id.size() != 36) return false;
    for (size_t i = 0; i < id.size(); ++i)
    {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Rejects both a missing dash at the four fixed places and a dash anywhere else.
        if (dash != (id[i] == '-')) return false;
        if (!dash && !(std::isdigit(uint8_t(id[i])) || (id[i] >= 'A' && id[i] <= 'F'))) return false;
    }
    return id[14] == '4' && std::string("89AB").find(id[19]) != std::string::npos;
}

// A fresh run of this program started with LS_USER_ID_FD=<fd> writes its id there and ends before
// main: a forked child would inherit an id that another case of this process already made.
const bool gUserIdChild = []
{
    const char* fd = std::getenv("LS_USER_ID_FD");
    if (!fd) return false;
    const std::string id = getOrCreateUserId();
    const ssize_t written = write(std::atoi(fd), id.data(), id.size());
    // _exit skips static destructors and exit handlers, and the tests never start in this process.
    _exit(written == ssize_t(id.size()) ? 0 : 1);
}();

// Each run of the program makes its own id: two processes started together must not agree.
std::string idOfAChildProcess()
{
    int fds[2];
    // The empty string is no valid id, so the caller's isUserId check reports the failure.
    if (pipe(fds) != 0) return "";
    pid_t pid = fork();
    if (pid == 0)
    {
        close(fds[0]);
        // Set after the fork, so the parent's environment is unchanged. The descriptor stays open
        // across execl because pipe does not mark it close-on-exec.
        setenv("LS_USER_ID_FD", std::to_string(fds[1]).c_str(), 1);
        execl("/proc/self/exe", "user-id-child", static_cast<char*>(nullptr));
        // Reached if execl fails; the forked copy must not go on running the tests.
        _exit(1);
    }
    // The loop below ends when no write end is left open; with the parent's copy still open it
    // would wait forever.
    close(fds[1]);
    std::string id;
    char buffer[64];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        id.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return id;
}

TEST(UserId, RandomVersionFourIdStableForTheProcess)
{
    const std::string first = idOfAChildProcess();
    const std::string second = idOfAChildProcess();
    EXPECT_TRUE(isUserId(first)) << first;
    EXPECT_TRUE(isUserId(second)) << second;
    EXPECT_NE(first, second);

    const std::string id = getOrCreateUserId();
    EXPECT_TRUE(isUserId(id)) << id;
    EXPECT_NE(id, "CONSOLEUDID_PS3");
    EXPECT_EQ(getOrCreateUserId(), id);
    EXPECT_EQ(getOrCreateUserId(), id);
}

} // namespace
