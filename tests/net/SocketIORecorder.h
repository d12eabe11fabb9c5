/*
 * Turns the callbacks of a Socket.IO client into lines of text in one shared list, so a test can
 * compare both content and order with plain strings.
 */
#pragma once
// A Socket.IO client delegate that records every report as one line of text.
#include "net/SocketIOClient.h"

#include <json/json.h>

#include <string>
#include <vector>

namespace sockettest
{

using bantrelgames::Win::SocketIOClientDelegate;

struct Recorder : SocketIOClientDelegate
{
    std::vector<std::string> calls;
    void socketIOConnected(bool success) override
    {
        calls.push_back(std::string("connected ") + (success ? "1" : "0"));
    }
    void socketIODisconnected(const std::string& error, bool expected) override
    {
        // With an empty error the expected form has two spaces: "disconnected  expected".
        calls.push_back("disconnected " + error + (expected ? " expected" : ""));
    }
    void socketIOReceivedMessage(const std::string& message) override
    {
        calls.push_back("message " + message);
    }
    void socketIOReceivedJSON(const Json::Value& value) override
    {
        // FastWriter ends its output with a newline, so expected strings for JSON and events need
        // one too.
        calls.push_back("json " + Json::FastWriter().write(value));
    }
    void socketIOReceivedEvent(const std::string& name, const Json::Value& args) override
    {
        calls.push_back("event " + name + " " + Json::FastWriter().write(args));
    }
};

} // namespace sockettest
