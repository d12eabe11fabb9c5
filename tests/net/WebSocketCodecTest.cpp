/*
 * Checks the parts of the WebSocket client that need no socket: URL parsing, the handshake text
 * and the frame encoder and decoder. The decoder tests feed bytes to frame::decode, which keeps a
 * half-built message in a frame::Message between calls and reports results through a sink;
 * Recorder is that sink and stores what it is told. frameOf builds the input, including frames
 * that a correct sender would not produce. Most checks are tables of cases, with SCOPED_TRACE
 * naming the failing row.
 */
#include "net/WebSocketEngine.h"
#include "net/WebSocketFrame.h"
#include "net/WebSocketUrl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace easywsclient;

TEST(WebSocketUrl, FormsAndDefaultPorts)
{
    struct Case
    {
        const char* url;
        bool ok;
        // The scheme letters after the leading w, so ws gives "s" and wss gives "ss".
        const char* letters;
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"ws://example.org/socket/1", true, "s", "example.org", 80, "socket/1"},
        {"wss://example.org/socket/1", true, "ss", "example.org", 443, "socket/1"},
        {"ws://example.org:38202/a", true, "s", "example.org", 38202, "a"},
        {"wss://example.org:38203", true, "ss", "example.org", 38203, ""},
        {"ws://example.org", true, "s", "example.org", 80, ""},
        {"ws://example.org/", true, "s", "example.org", 80, ""},
        {"wsss://example.org/a", true, "sss", "example.org", 443, "a"}, // parses; refused by from_url
        {"ws://h/a b", true, "s", "h", 80, "a"},                        // the path ends at a blank
        {"http://example.org/", false, "", "", 0, ""},
        {"w://example.org/", false, "", "", 0, ""},
        {"ws:/example.org/", false, "", "", 0, ""},
        {"", false, "", "", 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url);
        ParsedUrl u;
        ASSERT_EQ(parseUrl(c.url, u), c.ok);
        // For a refused URL the remaining columns are fillers, and u is not looked at.
        if (!c.ok) continue;
        EXPECT_EQ(u.schemeLetters, c.letters);
        EXPECT_EQ(u.host, c.host);
        EXPECT_EQ(u.port, c.port);
        EXPECT_EQ(u.path, c.path);
    }
}

TEST(WebSocketUrl, LengthLimit)
{
    std::string base = "ws://example.org/";
    ParsedUrl u;
    // The base is 17 characters long, so 110 letters bring the URL to exactly 127, the longest
    // accepted. The last check adds one more letter and must fail.
    EXPECT_TRUE(parseUrl(base + std::string(127 - base.size(), 'p'), u));
    EXPECT_EQ(u.path.size(), 127 - base.size());
    EXPECT_FALSE(parseUrl(base + std::string(128 - base.size(), 'p'), u));
}

TEST(WebSocketHandshake, HostLineCarriesPortUnlessEighty)
{
    std::string r80 = handshakeRequest("example.org", 80, "chat", "", "KEY");
    EXPECT_EQ(
        r80,
        "GET /chat HTTP/1.1\r\nHost: example.org\r\nUpgrade: websocket\r\n"
        "Connection: keep-alive, Upgrade\r\nSec-WebSocket-Key: KEY\r\nSec-WebSocket-Version: 13\r\n\r\n");
    // Port 443 is written out even though it is the wss default: the function gets a port but no
    // scheme, so 80 alone is left out. The empty origin above produced no Origin line, while this
    // one must.
    std::string r443 = handshakeRequest("example.org", 443, "chat", "http://o", "KEY");
    EXPECT_NE(r443.find("\r\nHost: example.org:443\r\n"), std::string::npos);
    EXPECT_NE(r443.find("\r\nOrigin: http://o\r\n"), std::string::npos);
}

TEST(WebSocketHandshake, AcceptKeyKnownAnswer)
{
    // This pair is the example in RFC 6455, so the hash and its encoding are checked against an
    // outside value, not against the engine's own output.
    EXPECT_EQ(acceptKeyFor("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

namespace
{
// Keeps what the decoder reports, so a test can check both what arrived and what did not. Payloads
// are copied into strings, and of a protocol error only the status is kept.
struct Recorder : frame::DecodeSink
{
    std::vector<std::string> messages, pings;
    int closes = 0;
    std::vector<int> unknown;
    std::vector<uint64_t> tooLargeSizes;
    std::vector<int> errors;
    void message(const std::vector<uint8_t>& p) override { messages.emplace_back(p.begin(), p.end()); }
    void ping(const uint8_t* p, size_t n) override { pings.emplace_back(p, p + n); }
    void close() override { ++closes; }
    void unknownOpcode(int op) override { unknown.push_back(op); }
    void tooLarge(uint64_t n) override { tooLargeSizes.push_back(n); }
    void protocolError(uint16_t status, const char*) override { errors.push_back(status); }
};

std::vector<uint8_t> bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> frameOf(uint8_t first, const std::string& payload, const uint8_t* key = nullptr)
{
    std::vector<uint8_t> out;
    // The encoder gets only the low four bits, the opcode. The whole first byte is then
    // overwritten, which lets a test choose the final and reserved bits: 0x01 gives text that is
    // not final, 0xC1 final text with a reserved bit set. The first byte is never masked, so
    // changing it leaves the payload intact.
    frame::encode(out, first & 0x0F, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), key);
    out[0] = first;
    return out;
}
} // namespace

TEST(WebSocketFrame, EncodesLengthFormsAndMasks)
{
    const uint8_t key[4] = {0xA7, 0x3C, 0xE1, 0x59};
    struct Case
    {
        size_t size;
        uint8_t code;
        // Two fixed bytes, the extended length of 0, 2 or 8 bytes, and the four-byte key: 6, 8 or
        // 14 in all. The sizes sit on both sides of each change of form.
        size_t header;
    } cases[] = {{0, 0, 6}, {125, 125, 6}, {126, 126, 8}, {65535, 126, 8}, {65536, 127, 14}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        std::string payload(c.size, 'x');
        std::vector<uint8_t> out;
        frame::encode(out, frame::kText, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(),
                      key);
        ASSERT_EQ(out.size(), c.header + c.size);
        EXPECT_EQ(out[0], 0x81);
        // The top bit says that the payload is masked; the other seven hold the length or the code
        // 126 or 127.
        EXPECT_EQ(out[1], 0x80 | c.code);
        if (c.code == 126)
        {
            EXPECT_EQ((size_t(out[2]) << 8) | out[3], c.size);
        }
        if (c.code == 127)
        {
            // The 64-bit length fills bytes 2 to 9, highest first. The single 1 of 0x10000 is the
            // third byte from the end, which is byte 7.
            EXPECT_EQ(out[7], 1) << "65536 = 0x10000";
            EXPECT_EQ(out[8] | out[9], 0);
        }
        // The key is the last part of the header, right before the payload it masks.
        EXPECT_EQ(0, std::memcmp(&out[c.header - 4], key, 4));
        for (size_t i = 0; i < c.size; ++i)
            ASSERT_EQ(out[c.header + i], uint8_t('x' ^ key[i & 3]));
    }
}

TEST(WebSocketFrame, DecodesFragmentsControlFramesAndPartialInput)
{
    const uint8_t key[4] = {1, 2, 3, 4};
    std::vector<uint8_t> stream;
    auto add = [&](const std::vector<uint8_t>& f) { stream.insert(stream.end(), f.begin(), f.end()); };
    add(frameOf(0x01, "Hel"));      // text, not final
    add(frameOf(0x89, "abc", key)); // ping between fragments, masked
    add(frameOf(0x80, "lo", key));  // final continuation, masked
    // 300 bytes need the 16-bit length form, so feeding single bytes also splits an extended
    // length.
    add(frameOf(0x82, std::string(300, 'b')));
    add(frameOf(0x8A, "pong"));
    add(frameOf(0x88, ""));

    // Fed one byte at a time, the result is the same as all at once.
    for (size_t step : {size_t(1), stream.size()})
    {
        SCOPED_TRACE(step);
        Recorder r;
        std::vector<uint8_t> input;
        // Lives outside the inner loop, because fragments must survive from one decode call to the
        // next.
        frame::Message message;
        for (size_t i = 0; i < stream.size(); i += step)
        {
            // New bytes go behind whatever decode left unread. An incomplete frame is no error, so
            // decode must return true at every step.
            input.insert(input.end(), stream.begin() + i, stream.begin() + std::min(stream.size(), i + step));
            ASSERT_TRUE(frame::decode(input, message, r));
        }
        // Everything was consumed, including the pong, for which no result is expected.
        EXPECT_TRUE(input.empty());
        ASSERT_EQ(r.messages.size(), 2u);
        EXPECT_EQ(r.messages[0], "Hello");
        EXPECT_EQ(r.messages[1], std::string(300, 'b'));
        EXPECT_EQ(r.pings, std::vector<std::string>{"abc"});
        EXPECT_EQ(r.closes, 1);
        EXPECT_TRUE(r.errors.empty());
    }
}

TEST(WebSocketFrame, RefusesHostileLengths)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> head;
        // The length that the sink must be told, unchanged even when the top bit is set. In the
        // second row 0x01000001 is 16777217, one more than 16 MiB.
        uint64_t refused;
    } cases[] = {
        {"64-bit length with the top bit", {0x81, 127, 0x80, 0, 0, 0, 0, 0, 0, 1}, 0x8000000000000001ull},
        {"64-bit length just over the bound",
         {0x82, 127, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x01},
         (16u << 20) + 1},
        {"all ones", {0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, ~0ull},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Recorder r;
        std::vector<uint8_t> input = c.head;
        frame::Message message;
        // Plants a half-built message, so the test also shows that a refusal drops what was
        // gathered earlier, along with the unread input.
        message.payload = bytes("partial");
        message.started = true;
        EXPECT_FALSE(frame::decode(input, message, r));
        EXPECT_EQ(r.tooLargeSizes, std::vector<uint64_t>{c.refused});
        EXPECT_TRUE(input.empty());
        EXPECT_TRUE(message.payload.empty());
    }
}

TEST(WebSocketFrame, RefusesMessageOverBoundAcrossFragments)
{
    // Two halves reach the bound exactly. Neither frame is final, so the message stays open and
    // nothing is delivered yet.
    const size_t half = frame::kMaxMessageSize / 2;
    std::string chunk(half, 'z');
    std::vector<uint8_t> input;
    frame::Message message;
    Recorder r;
    for (uint8_t first : {uint8_t(0x01), uint8_t(0x00)}) // exactly the bound so far: accepted
    {
        std::vector<uint8_t> f = frameOf(first, chunk);
        input.insert(input.end(), f.begin(), f.end());
    }
    ASSERT_TRUE(frame::decode(input, message, r));
    EXPECT_EQ(message.payload.size(), frame::kMaxMessageSize);
    // Refused on its header: the payload that would follow is not waited for.
    input = frameOf(0x80, std::string(1000, '!'));
    // An unmasked frame of 1000 bytes has a four-byte header, two fixed bytes and a 16-bit length,
    // so nothing of the payload remains.
    input.resize(4);
    EXPECT_FALSE(frame::decode(input, message, r));
    // The size reported is that of the whole message, earlier fragments included, not the 1000
    // bytes of the last frame.
    EXPECT_EQ(r.tooLargeSizes, std::vector<uint64_t>{frame::kMaxMessageSize + 1000});
    EXPECT_TRUE(r.messages.empty());
    // A plain clear() would keep the capacity. Zero means that the 16 MiB buffer was really given
    // back.
    EXPECT_EQ(message.payload.capacity(), 0u);
}

TEST(WebSocketFrame, ProtocolErrorsAreRefusedWithTheirStatus)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        int status; // 0: accepted
    };
    auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Each bad row breaks one rule, and accepted neighbours fix the limits: a ping may carry 125
    // bytes but not 126. Text is judged as a whole message, so E2 82 followed by AC in the next
    // frame is one valid character. C3 28 is invalid as text, since 28 cannot continue a
    // character, yet fine as binary.
    const Case cases[] = {
        {"fragmented ping", frameOf(0x09, "p"), 1002},
        {"fragmented close", frameOf(0x08, ""), 1002},
        {"ping of 126 bytes", frameOf(0x89, std::string(126, 'p')), 1002},
        {"ping of 125 bytes", frameOf(0x89, std::string(125, 'p')), 0},
        {"stray continuation", frameOf(0x80, "x"), 1002},
        {"data frame inside a fragmented message", cat(frameOf(0x01, "a"), frameOf(0x81, "b")), 1002},
        {"reserved bit 1", frameOf(0xC1, "x"), 1002},
        {"reserved bit 3", frameOf(0x91, "x"), 1002},
        {"reserved opcode", frameOf(0x83, "x"), 1002},
        {"reserved control opcode", frameOf(0x8B, ""), 1002},
        {"text that is not UTF-8", frameOf(0x81, "\xC3\x28"), 1007},
        {"text split inside a character", cat(frameOf(0x01, "\xE2\x82"), frameOf(0x80, "\xAC")), 0},
        {"binary that is not UTF-8", frameOf(0x82, "\xC3\x28"), 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Recorder r;
        std::vector<uint8_t> input = c.bytes;
        frame::Message message;
        EXPECT_EQ(frame::decode(input, message, r), c.status == 0);
        if (c.status)
        {
            // One error and nothing else: the offending frame must not also be delivered as a
            // message, ping or close.
            EXPECT_EQ(r.errors, std::vector<int>{c.status});
            EXPECT_TRUE(r.messages.empty());
            EXPECT_TRUE(r.pings.empty());
            EXPECT_EQ(r.closes, 0);
        }
        else
            EXPECT_TRUE(r.errors.empty());
    }
}

TEST(WebSocketFrame, Utf8Validation)
{
    // Overlong means more bytes than the character needs: C0 AF and E0 80 AF both spell the slash,
    // 2F. The row with eight ASCII letters before a stray 80 covers a check that takes ASCII a
    // word at a time and must still look at the rest.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ascii text, longer than a word", true},
        {"\xC2\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        {"\xC0\xAF", false},         // overlong
        {"\xE0\x80\xAF", false},     // overlong
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // past U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"abcdefgh\x80", false}, // lone continuation after a word of ASCII
        {"\xE2\x82", false},     // cut short
        {"\xFF", false},
    };
    for (const auto& [text, valid] : cases)
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(frame::validUtf8(reinterpret_cast<const uint8_t*>(text.data()), text.size()), valid);
    }
}
