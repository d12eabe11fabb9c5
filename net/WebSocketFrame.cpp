/*
 * Turns payloads into wire frames and wire bytes back into messages. encode appends a header and
 * payload to a send buffer. decode walks the receive buffer with readHeader, applies the header
 * checks, waits until the whole payload is there, unmasks it in place and hands the result to the
 * DecodeSink. Fragments gather in the caller's Message, which therefore has to be the same object
 * from one decode call to the next; an incomplete frame likewise stays in the buffer for the next
 * call.
 */
#include "net/WebSocketFrame.h"

#include <cstring>

namespace easywsclient::frame
{

// A masked 300-byte text frame starts 0x81, 0xFE, 0x01, 0x2C, then the four key bytes. The payload
// must not point into out, since the inserts may move that buffer.
void encode(std::vector<uint8_t>& out, uint8_t opcode, const uint8_t* payload, size_t size,
            const uint8_t* maskKey)
{
    uint8_t header[kMaxHeaderSize];
    size_t n = 0;
    header[n++] = uint8_t(0x80 | (opcode & 0x0F));
    uint8_t maskBit = maskKey ? 0x80 : 0x00;
    if (size < 126)
        header[n++] = uint8_t(maskBit | size);
    else if (size < 65536)
    {
        header[n++] = uint8_t(maskBit | 126);
        header[n++] = uint8_t(size >> 8);
        header[n++] = uint8_t(size);
    }
    else
    {
        header[n++] = uint8_t(maskBit | 127);
        // Widened to 64 bits so that the shift by 56 is defined where size_t is narrower.
        for (int shift = 56; shift >= 0; shift -= 8)
            header[n++] = uint8_t(uint64_t(size) >> shift);
    }
    if (maskKey)
        for (int i = 0; i < 4; ++i)
            header[n++] = maskKey[i];
    size_t start = out.size();
    out.insert(out.end(), header, header + n);
    out.insert(out.end(), payload, payload + size);
    if (maskKey)
    {
        // Taken after the inserts, which may reallocate. Masking the copy leaves the caller's
        // payload unchanged.
        uint8_t* p = out.data() + start + n;
        for (size_t i = 0; i < size; ++i)
            p[i] ^= maskKey[i & 3];
    }
}

// Fields may be partly filled on NeedMore, so they count only with Ok or TooLarge. A masked frame
// with length code 126 needs 2 + 2 + 4 = 8 bytes.
HeaderStatus readHeader(const uint8_t* data, size_t size, Header& h)
{
    if (size < 2) return HeaderStatus::NeedMore;
    h.fin = (data[0] & 0x80) != 0;
    h.reserved = uint8_t((data[0] >> 4) & 0x07);
    h.opcode = data[0] & 0x0F;
    h.masked = (data[1] & 0x80) != 0;
    uint8_t code = data[1] & 0x7F;
    size_t need = 2 + (code == 126 ? 2 : code == 127 ? 8 : 0) + (h.masked ? 4 : 0);
    if (size < need) return HeaderStatus::NeedMore;
    size_t i = 2;
    if (code < 126)
        h.length = code;
    else if (code == 126)
    {
        h.length = (uint64_t(data[2]) << 8) | data[3];
        i = 4;
    }
    else
    {
        h.length = 0;
        for (int k = 0; k < 8; ++k)
            h.length = (h.length << 8) | data[2 + k];
        i = 10;
    }
    if (h.masked)
        for (int k = 0; k < 4; ++k)
            h.key[k] = data[i + k];
    h.size = need;
    // Also catches a 64-bit length with its top bit set.
    if (h.length > kMaxMessageSize) return HeaderStatus::TooLarge;
    return HeaderStatus::Ok;
}

namespace
{

bool isControl(uint8_t opcode)
{
    return (opcode & 0x08) != 0;
}

bool isKnown(uint8_t opcode)
{
    return opcode <= kBinary || (opcode >= kClose && opcode <= kPong);
}

// What is wrong with a frame whose header has arrived, or null. Checked before its payload is
// waited for, so a frame that can only be refused is refused at once.
const char* headerFault(const Header& h, const Message& message)
{
    if (h.reserved != 0) return "reserved bits set without an extension";
    // Control frames may come between the fragments of a message, so they return before the
    // message.started checks.
    if (isControl(h.opcode))
    {
        if (!h.fin) return "fragmented control frame";
        if (h.length > kMaxControlPayload) return "control frame longer than 125 bytes";
        return nullptr;
    }
    if (h.opcode == kContinuation && !message.started) return "continuation frame without a started message";
    if (h.opcode != kContinuation && message.started) return "new data frame inside a fragmented message";
    return nullptr;
}

} // namespace

bool validUtf8(const uint8_t* p, size_t size)
{
    size_t i = 0;
    while (i < size)
    {
        // ASCII runs are the common case: eight bytes at a time.
        while (i + 8 <= size)
        {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            // A set top bit in one of the eight bytes ends the fast run, whatever the byte order.
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= size) break;
        uint8_t c = p[i];
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        size_t n;
        uint8_t lo = 0x80, hi = 0xBF; // range of the second byte
        // 0xC0 and 0xC1 could only start overlong forms, so they fall through to the refusal.
        if (c >= 0xC2 && c <= 0xDF)
            n = 1;
        else if (c >= 0xE0 && c <= 0xEF)
        {
            n = 2;
            if (c == 0xE0)
                lo = 0xA0; // overlong
            else if (c == 0xED)
                hi = 0x9F; // surrogates
        }
        else if (c >= 0xF0 && c <= 0xF4)
        {
            n = 3;
            if (c == 0xF0)
                lo = 0x90; // overlong
            else if (c == 0xF4)
                hi = 0x8F; // past U+10FFFF
        }
        else
            return false;
        // A sequence cut off at the end is invalid: 0xE2 0x82 leaves 2 bytes where n + 1 = 3 are
        // needed.
        if (size - i <= n) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (size_t k = 2; k <= n; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

bool decode(std::vector<uint8_t>& input, Message& message, DecodeSink& sink)
{
    size_t pos = 0;
    bool ok = true;
    while (ok && input.size() - pos >= 2)
    {
        Header h;
        HeaderStatus status = readHeader(input.data() + pos, input.size() - pos, h);
        if (status == HeaderStatus::NeedMore) break;
        if (status == HeaderStatus::TooLarge)
        {
            ok = false;
            sink.tooLarge(h.length);
            break;
        }
        if (!isKnown(h.opcode))
        {
            sink.unknownOpcode(h.opcode);
            sink.protocolError(kStatusProtocolError, "reserved opcode");
            ok = false;
            break;
        }
        if (const char* fault = headerFault(h, message))
        {
            sink.protocolError(kStatusProtocolError, fault);
            ok = false;
            break;
        }
        // The running total of a fragmented message is refused before the payload arrives.
        if (!isControl(h.opcode) && message.payload.size() + h.length > kMaxMessageSize)
        {
            // With 10 MiB gathered, a 7 MiB continuation ends here, as 17 MiB is over the 16 MiB
            // bound.
            sink.tooLarge(uint64_t(message.payload.size()) + h.length);
            ok = false;
            break;
        }
        // Ok guarantees that the header bytes are present, so the subtraction cannot wrap. The
        // frame has not been altered yet, and its header is read again once more bytes arrive.
        if (input.size() - pos - h.size < h.length) break;
        uint8_t* payload = input.data() + pos + h.size;
        size_t length = size_t(h.length);
        if (h.masked)
            for (size_t i = 0; i < length; ++i)
                payload[i] ^= h.key[i & 3];
        pos += h.size + length;
        switch (h.opcode)
        {
        case kContinuation:
        case kText:
        case kBinary:
            if (h.opcode != kContinuation)
            {
                message.started = true;
                message.opcode = h.opcode;
            }
            message.payload.insert(message.payload.end(), payload, payload + length);
            if (h.fin)
            {
                // Checked on the joined message because a character may be split between
                // fragments.
                if (message.opcode == kText && !validUtf8(message.payload.data(), message.payload.size()))
                {
                    sink.protocolError(kStatusInvalidText, "text message that is not UTF-8");
                    ok = false;
                    break;
                }
                // The sink gets a reference to a buffer that is cleared right after, so it has to
                // copy what it keeps.
                sink.message(message.payload);
                message.payload.clear();
                message.payload.shrink_to_fit();
                message.started = false;
            }
            break;
        case kPing:
            // Points into input, so it is valid only during the call.
            sink.ping(payload, length);
            break;
        case kPong:
            break;
        case kClose:
            sink.close();
            break;
        default:
            break;
        }
    }
    if (!ok)
    {
        input.clear();
        input.shrink_to_fit();
        message = Message();
        return false;
    }
    // Done once after the loop, so a batch of small frames moves the remaining bytes a single
    // time.
    input.erase(input.begin(), input.begin() + ptrdiff_t(pos));
    return true;
}

} // namespace easywsclient::frame
