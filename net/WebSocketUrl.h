#pragma once
// Parsing of ws:// and wss:// URLs: scheme, host, optional port and path (kept without its
// leading '/'). The host stops at ':' or '/'; the path at the first white space.
#include <string>

namespace easywsclient
{

// URLs of this many characters or more are refused.
constexpr size_t kMaxUrlLength = 128;

struct ParsedUrl
{
    std::string schemeLetters; // the run of 's' after the 'w': "s" for ws, "ss" for wss
    std::string host;
    int port = 0;
    std::string path;
    bool secure() const { return schemeLetters.size() >= 2; }
};

// False when no URL form fits. A scheme of three or more letters ("wsss") still parses; the
// caller refuses it after logging what was read.
bool parseUrl(const std::string& url, ParsedUrl& out);

} // namespace easywsclient
