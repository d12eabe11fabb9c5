// Received Socket.IO text: the splitter, then the client's whole receive path (JSON, events, acks,
// connect and disconnect packets) on a client that is never connected to anything.
#include "net/SocketIOClient.h"
#include "net/SocketIOPacket.h"
#include "services/CommandLineConfig.h"
#include "services/Logger.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{
struct NullDelegate : bantrelgames::Win::SocketIOClientDelegate
{
    void socketIOConnected(bool) override {}
    void socketIODisconnected(const std::string&, bool) override {}
    void socketIOReceivedMessage(const std::string&) override {}
    void socketIOReceivedJSON(const Json::Value&) override {}
    void socketIOReceivedEvent(const std::string&, const Json::Value&) override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static NullDelegate delegate;
    static bantrelgames::Win::SocketIOClient* client = []
    {
        CommandLineConfig quiet;
        quiet.init({"logging=false"});
        Logger::getInstance()->configure(quiet);
        return new bantrelgames::Win::SocketIOClient(&delegate);
    }();
    std::string text(reinterpret_cast<const char*>(data), size);
    bantrelgames::Win::SocketIOPacketFields fields;
    if (bantrelgames::Win::splitPacketText(text, fields))
    {
        // Every group lies inside the text.
        for (std::string_view group : {fields.type, fields.id, fields.ackSign, fields.endpoint, fields.data})
            if (!group.empty() &&
                (group.data() < text.data() || group.data() + group.size() > text.data() + text.size()))
                __builtin_trap();
    }
    // Connected by the text itself when it is a connect packet; reset after each input.
    client->parsePacket("1::");
    client->parsePacket(text);
    client->reset();
    return 0;
}
