#pragma once
// One Socket.IO (protocol revision 1) packet and its text form:
//   type ":" [id ["+"]] ":" [endpoint] [":" data]
//
// Received text is untrusted: splitPacketText scans it once, without backtracking or recursion, so
// a packet of any size (and data containing line breaks) is split in linear time.
#include <json/json.h>

#include <array>
#include <string>
#include <string_view>

namespace bantrelgames::Win
{

// The five groups of a received packet text; a group that is absent reads as empty.
struct SocketIOPacketFields
{
    std::string_view type;
    std::string_view id;
    std::string_view ackSign;
    std::string_view endpoint;
    std::string_view data;
};

// False when the text is not a packet (no type, or a malformed id section).
bool splitPacketText(std::string_view text, SocketIOPacketFields& fields);

class SocketIOPacket
{
public:
    static constexpr size_t kTypeCount = 9;
    static const std::array<const char*, kTypeCount> types;

    explicit SocketIOPacket(const std::string& typeName);
    explicit SocketIOPacket(int typeNumber);
    SocketIOPacket(const SocketIOPacket&) = default;
    SocketIOPacket& operator=(const SocketIOPacket&) = default;
    virtual ~SocketIOPacket() = default;

    // Index of type in types, -1 when absent.
    int typeNumber() const;
    static std::string typeName(int number);
    // Null when data is empty or not JSON.
    Json::Value dataAsJSON() const;

    // The text sent for this packet by a client whose endpoint is clientEndpoint.
    std::string toText(const std::string& clientEndpoint) const;

    std::string type;
    std::string id;
    // Outgoing: "data" when an acknowledgement with data is requested. Parsed: the "+" sign or empty.
    std::string ack;
    std::string data;
    std::string endpoint;
};

} // namespace bantrelgames::Win
