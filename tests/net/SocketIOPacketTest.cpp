// Socket.IO packet text: splitting received text into its groups, the text of outgoing packets, the
// type table.
#include "net/SocketIOPacket.h"

#include <gtest/gtest.h>

#include <string>

using bantrelgames::Win::SocketIOPacket;
using bantrelgames::Win::SocketIOPacketFields;
using bantrelgames::Win::splitPacketText;

// A packet reads type:id+sign:endpoint:data, and a row gives the groups its text must split into.
// "5:12:/chat:{}" gives type 5, id 12, no sign, endpoint /chat and data {}. The last six rows must
// be refused: no type, too few colons, an id that is not a number, or a doubled sign.
TEST(SocketIOPacket, SplitsReceivedText)
{
    struct Case
    {
        std::string text;
        bool ok;
        // Expected groups, compared only when ok is true; refused rows leave them empty as filler.
        const char *type, *id, *ack, *endpoint, *data;
    };
    const Case cases[] = {
        {"0::", true, "0", "", "", "", ""},
        {"1::", true, "1", "", "", "", ""},
        {"1::/x", true, "1", "", "", "/x", ""},
        {"2::", true, "2", "", "", "", ""},
        {"5:::{\"name\":\"a\"}", true, "5", "", "", "", "{\"name\":\"a\"}"},
        {"5:1+::{}", true, "5", "1", "+", "", "{}"},
        {"5:12:/chat:{}", true, "5", "12", "", "/chat", "{}"},
        {"6:::1+[\"a\"]", true, "6", "", "", "", "1+[\"a\"]"},
        // The data runs to the end, colons included.
        {"3:::a:b:c", true, "3", "", "", "", "a:b:c"},
        // Line breaks in the data are kept.
        {"3:::line one\nline two\r\n", true, "3", "", "", "", "line one\nline two\r\n"},
        {"x::", true, "x", "", "", "", ""},
        {"", false, "", "", "", "", ""},
        {"5", false, "", "", "", "", ""},
        {":5::", false, "", "", "", "", ""},
        {"5:", false, "", "", "", "", ""},
        {"5:a:", false, "", "", "", "", ""},
        {"5:1++:", false, "", "", "", "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        SocketIOPacketFields f;
        ASSERT_EQ(splitPacketText(c.text, f), c.ok);
        // After a refused split the fields are not looked at, so the test sets no rule for what
        // they hold then.
        if (!c.ok) continue;
        EXPECT_EQ(f.type, c.type);
        EXPECT_EQ(f.id, c.id);
        EXPECT_EQ(f.ackSign, c.ack);
        EXPECT_EQ(f.endpoint, c.endpoint);
        EXPECT_EQ(f.data, c.data);
    }
}

TEST(SocketIOPacket, SplitsAMegabyteEventInOnePass)
{
    // A large event (and one of deeply nested brackets) neither recurses nor is dropped.
    for (char fill : {'a', '['})
    {
        // The fill sits inside a quoted JSON string, so the '[' run is a megabyte of plain
        // characters here, not nesting.
        std::string data = "{\"name\":\"msg\",\"args\":[\"" + std::string(1 << 20, fill) + "\"]}";
        std::string text = "5:::" + data;
        SocketIOPacketFields f;
        ASSERT_TRUE(splitPacketText(text, f));
        EXPECT_EQ(f.data.size(), data.size());
        SocketIOPacket packet(5);
        // Builds a string of the packet's own from the split group, so the parse below works on
        // exactly what the splitter returned.
        packet.data = std::string(f.data);
        EXPECT_EQ(packet.dataAsJSON()["args"][0].asString().size(), size_t(1 << 20));
    }
    SocketIOPacket nested(5);
    // Here the brackets stand outside a string: 1048576 arrays opened and none closed. The parse
    // has to give null instead of running out of stack.
    nested.data = std::string(1 << 20, '[');
    EXPECT_TRUE(nested.dataAsJSON().isNull());
}

TEST(SocketIOPacket, WritesPacketText)
{
    struct Case
    {
        const char* name;
        SocketIOPacket packet;
        std::string endpoint;
        std::string text;
    };
    // Fills a packet field by field; the rows pass an empty string for a part that is absent.
    auto make = [](int type, const char* id, const char* ack, const char* data)
    {
        SocketIOPacket p(type);
        p.id = id;
        p.ack = ack;
        p.data = data;
        return p;
    };
    // A non-empty ack puts "+" after the id: id 1 gives "5:1+::{}". For type 6 the id moves into
    // the data group instead, so id 4 with [1] gives "6:::4+[1]", and without data just "6:" is
    // left.
    const Case cases[] = {
        {"disconnect", make(0, "", "", ""), "", "0::"},
        {"disconnect ignores the endpoint", make(0, "", "", ""), "/x", "0::"},
        {"heartbeat", make(2, "", "", ""), "", "2::"},
        {"connect with endpoint", make(1, "", "", ""), "/x", "1::/x"},
        {"event", make(5, "", "", "{\"name\":\"a\"}"), "", "5:::{\"name\":\"a\"}"},
        {"event awaiting ack", make(5, "1", "data", "{}"), "", "5:1+::{}"},
        {"event with endpoint", make(5, "", "", "{}"), "/x", "5::/x:{}"},
        {"ack with data", make(6, "4", "", "[1]"), "", "6:::4+[1]"},
        {"ack without data", make(6, "4", "", ""), "", "6:"},
        {"message", make(3, "", "", "hi"), "", "3:::hi"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.packet.toText(c.endpoint), c.text);
    }
}

TEST(SocketIOPacket, TypeTable)
{
    const char* names[] = {"disconnect", "connect", "heartbeat", "message", "json",
                           "event",      "ack",     "error",     "noop"};
    // The position in names is the type number, so the loop checks number to name and name to
    // number against one table.
    for (int i = 0; i < 9; ++i)
    {
        EXPECT_EQ(SocketIOPacket::typeName(i), names[i]);
        EXPECT_EQ(SocketIOPacket(i).typeNumber(), i);
        EXPECT_EQ(SocketIOPacket(std::string(names[i])).typeNumber(), i);
    }
    EXPECT_EQ(SocketIOPacket::typeName(9), "INVALID_TYPE");
    EXPECT_EQ(SocketIOPacket::typeName(-1), "INVALID_TYPE");
    // An unknown number is not kept: 42 reads back as -1.
    EXPECT_EQ(SocketIOPacket(42).typeNumber(), -1);
}

TEST(SocketIOPacket, DataAsJSONIsNullUnlessJSON)
{
    SocketIOPacket p(4);
    // A new packet has empty data, which must read as null just as broken text does.
    EXPECT_TRUE(p.dataAsJSON().isNull());
    p.data = "not json";
    EXPECT_TRUE(p.dataAsJSON().isNull());
    p.data = "{\"a\":[1,2]}";
    EXPECT_EQ(p.dataAsJSON()["a"][1].asInt(), 2);
}
