/*
 * Tries four sscanf patterns on a URL, from the most specific to the barest, and accepts the first
 * that fills all its fields; out is written only on success.
 */
#include "net/WebSocketUrl.h"

#include <cstdio>

namespace easywsclient
{

bool parseUrl(const std::string& url, ParsedUrl& out)
{
    if (url.size() >= kMaxUrlLength) return false;
    // The scan buffers are as long as the longest accepted URL, so no field can overflow them.
    char letters[kMaxUrlLength] = {};
    char host[kMaxUrlLength] = {};
    char path[kMaxUrlLength] = {};
    int port = 0;
    const char* u = url.c_str();
    bool ok = false;
    if (std::sscanf(u, "w%127[s]://%127[^:/]:%d/%127s", letters, host, &port, path) == 4)
        ok = true;
    else if (std::sscanf(u, "w%127[s]://%127[^:/]/%127s", letters, host, path) == 3)
    {
        // For wss the letters are "ss", so a second 's' picks 443; with "s" alone, letters[1] is
        // the terminator and the port is 80.
        port = letters[1] == 's' ? 443 : 80;
        ok = true;
    }
    else if (std::sscanf(u, "w%127[s]://%127[^:/]:%d", letters, host, &port) == 3)
    {
        path[0] = 0;
        ok = true;
    }
    else if (std::sscanf(u, "w%127[s]://%127[^:/]", letters, host) == 2)
    {
        port = letters[1] == 's' ? 443 : 80;
        path[0] = 0;
        ok = true;
    }
    if (!ok) return false;
    out.schemeLetters = letters;
    out.host = host;
    out.port = port;
    out.path = path;
    return true;
}

} // namespace easywsclient
