// Feeds arbitrary bytes to the frame decoder in two chunks (split by the first byte), as a socket
// would deliver them, and checks that nothing reads out of bounds or grows past the bounds.
#include "net/WebSocketFrame.h"

#include <cstdlib>

namespace
{
struct Sink : easywsclient::frame::DecodeSink
{
    void message(const std::vector<uint8_t>& p) override
    {
        if (p.size() > easywsclient::frame::kMaxMessageSize) std::abort();
    }
    void ping(const uint8_t*, size_t) override {}
    void close() override {}
    void unknownOpcode(int) override {}
    void tooLarge(uint64_t) override {}
    void protocolError(uint16_t, const char*) override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    size_t split = data[0] % size;
    std::vector<uint8_t> input(data + 1, data + 1 + split);
    easywsclient::frame::Message message;
    Sink sink;
    if (!easywsclient::frame::decode(input, message, sink)) return 0;
    input.insert(input.end(), data + 1 + split, data + size);
    easywsclient::frame::decode(input, message, sink);
    if (message.payload.size() > easywsclient::frame::kMaxMessageSize) std::abort();
    return 0;
}
