/*
 * Converts Socket.IO packets between their wire text and their parts. splitPacketText cuts
 * received text into views, while SocketIOPacket owns its strings and writes them out with toText.
 * A type is a name in memory and a number on the wire, and its position in the types table ties
 * the two together.
 */
#include "net/SocketIOPacket.h"

#include "services/JsonUtil.h"

namespace bantrelgames::Win
{

// The index is the wire number, so the order is part of the protocol: 5 is event, 6 is ack. toText
// also tests 0, 2 and 6 directly.
const std::array<const char*, SocketIOPacket::kTypeCount> SocketIOPacket::types = {
    "disconnect", "connect", "heartbeat", "message", "json", "event", "ack", "error", "noop"};

// The views point into text, which must outlive them. For 5:1+:/chat:{} they are type 5, id 1,
// sign +, endpoint /chat and data {}.
bool splitPacketText(std::string_view text, SocketIOPacketFields& fields)
{
    fields = SocketIOPacketFields();
    size_t colon = text.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    fields.type = text.substr(0, colon);

    // Id digits, an optional "+", then a colon; anything else there is not a packet.
    size_t pos = colon + 1;
    size_t idStart = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
        ++pos;
    fields.id = text.substr(idStart, pos - idStart);
    if (pos < text.size() && text[pos] == '+')
    {
        fields.ackSign = text.substr(pos, 1);
        ++pos;
    }
    if (pos >= text.size() || text[pos] != ':') return false;
    ++pos;

    // The endpoint runs to the next colon; the data is everything after that colon, line breaks
    // included.
    size_t endpointEnd = text.find(':', pos);
    if (endpointEnd == std::string_view::npos)
    {
        fields.endpoint = text.substr(pos);
        return true;
    }
    fields.endpoint = text.substr(pos, endpointEnd - pos);
    fields.data = text.substr(endpointEnd + 1);
    return true;
}

SocketIOPacket::SocketIOPacket(const std::string& typeName) : type(typeName) {}

SocketIOPacket::SocketIOPacket(int typeNumber) : type(typeName(typeNumber)) {}

int SocketIOPacket::typeNumber() const
{
    for (size_t i = 0; i < types.size(); ++i)
        if (type == types[i]) return int(i);
    return -1;
}

std::string SocketIOPacket::typeName(int number)
{
    if (number < 0 || number >= int(kTypeCount)) return "INVALID_TYPE";
    return types[size_t(number)];
}

Json::Value SocketIOPacket::dataAsJSON() const
{
    Json::Value value;
    if (!data.empty()) JsonUtil::parse(data, value);
    return value;
}

std::string SocketIOPacket::toText(const std::string& clientEndpoint) const
{
    const int number = typeNumber();
    std::string text = std::to_string(number);
    std::string idText = id;
    if (ack == "data") idText += "+";
    if (number == 6)
        text += ":";
    else if (number == 0 || number == 2)
        text += ":" + idText + ":";
    else
        text += ":" + idText + ":" + clientEndpoint;
    // An ack carries the acknowledged id in front of its data: id 4 with data [1] becomes
    // 6:::4+[1].
    if (!data.empty())
    {
        if (number == 6)
            text += "::" + id + "+" + data;
        else
            text += ":" + data;
    }
    return text;
}

} // namespace bantrelgames::Win
