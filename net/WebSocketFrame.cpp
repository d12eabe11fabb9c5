#include "net/WebSocketFrame.h"

namespace easywsclient::frame
{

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
        uint8_t* p = out.data() + start + n;
        for (size_t i = 0; i < size; ++i)
            p[i] ^= maskKey[i & 3];
    }
}

HeaderStatus readHeader(const uint8_t* data, size_t size, Header& h)
{
    if (size < 2) return HeaderStatus::NeedMore;
    h.fin = (data[0] & 0x80) != 0;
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

bool decode(std::vector<uint8_t>& input, std::vector<uint8_t>& message, DecodeSink& sink)
{
    size_t pos = 0;
    bool ok = true;
    while (input.size() - pos >= 2)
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
            if (message.size() + length > kMaxMessageSize)
            {
                ok = false;
                sink.tooLarge(uint64_t(message.size()) + length);
                break;
            }
            message.insert(message.end(), payload, payload + length);
            if (h.fin)
            {
                sink.message(message);
                message.clear();
                message.shrink_to_fit();
            }
            break;
        case kPing:
            sink.ping(payload, length);
            break;
        case kPong:
            break;
        case kClose:
            sink.close();
            break;
        default:
            sink.unknownOpcode(h.opcode);
            sink.close();
            break;
        }
        if (!ok) break;
    }
    if (!ok)
    {
        input.clear();
        input.shrink_to_fit();
        message.clear();
        message.shrink_to_fit();
        return false;
    }
    input.erase(input.begin(), input.begin() + ptrdiff_t(pos));
    return true;
}

} // namespace easywsclient::frame
