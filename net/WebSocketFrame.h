#pragma once
// WebSocket framing: the encoder of outgoing frames and the decoder of incoming ones.
//
// Outgoing frames are always whole messages (FIN set), masked with a caller-supplied key when the
// key is given. The decoder reads complete frames from the front of a byte buffer, joins fragments
// and reports messages and control frames to a sink; it never reads past the buffer. It refuses, as
// soon as the header shows it, a frame or a message larger than kMaxMessageSize (a length with the
// top bit set included), and refuses frames that break the protocol (reserved bits or opcodes,
// fragmented or long control frames, continuations out of place) and text that is not UTF-8: the
// stream cannot be resynchronised after that, so the caller closes with the status it is given.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace easywsclient::frame
{

enum Opcode : uint8_t
{
    kContinuation = 0x0,
    kText = 0x1,
    kBinary = 0x2,
    kClose = 0x8,
    kPing = 0x9,
    kPong = 0xA,
};

// Bound on one frame's payload and on a message joined from fragments.
constexpr uint64_t kMaxMessageSize = 16u * 1024u * 1024u;
// The largest header: 2 bytes, 8 length bytes, 4 key bytes.
constexpr size_t kMaxHeaderSize = 14;
// Control frames carry at most this many payload bytes.
constexpr size_t kMaxControlPayload = 125;

// Close statuses the client sends.
constexpr uint16_t kStatusProtocolError = 1002;
constexpr uint16_t kStatusInvalidText = 1007;
constexpr uint16_t kStatusTooBig = 1009;

// Appends one final frame. `maskKey` (4 bytes) masks the payload; null sends it unmasked.
void encode(std::vector<uint8_t>& out, uint8_t opcode, const uint8_t* payload, size_t size,
            const uint8_t* maskKey);

struct Header
{
    bool fin = false;
    uint8_t reserved = 0; // the three RSV bits
    uint8_t opcode = 0;
    bool masked = false;
    uint64_t length = 0;
    size_t size = 0; // header bytes
    uint8_t key[4] = {};
};

enum class HeaderStatus
{
    NeedMore,
    Ok,
    TooLarge,
};

HeaderStatus readHeader(const uint8_t* data, size_t size, Header& header);

class DecodeSink
{
public:
    virtual ~DecodeSink() = default;
    // A complete text or binary message (the joined fragments).
    virtual void message(const std::vector<uint8_t>& payload) = 0;
    virtual void ping(const uint8_t* payload, size_t size) = 0;
    virtual void close() = 0;
    virtual void unknownOpcode(int opcode) = 0;
    // A frame or a joined message over kMaxMessageSize; `size` is the length that was refused.
    virtual void tooLarge(uint64_t size) = 0;
    // A frame or message the protocol does not allow; `status` is the close status to send.
    virtual void protocolError(uint16_t status, const char* reason) = 0;
};

// The message being joined from fragments.
struct Message
{
    std::vector<uint8_t> payload;
    bool started = false; // a first fragment has arrived and the final one has not
    uint8_t opcode = 0;   // of the first fragment
};

// Decodes every complete frame at the front of `input` and removes it. Data frames gather in
// `message` until the final fragment. Returns false after tooLarge() or protocolError(): the rest of
// the stream is not decodable and `input` and `message` have been emptied.
bool decode(std::vector<uint8_t>& input, Message& message, DecodeSink& sink);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool validUtf8(const uint8_t* data, size_t size);

} // namespace easywsclient::frame
