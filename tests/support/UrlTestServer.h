#pragma once
// The loopback HTTP(S) server of tests/support/node/url-server.js, run as a child process and ended by
// its process id. It reports every request it answers (method, path, headers in order, body length,
// SHA-256 and small bodies) as a JSON line, read here in arrival order.
// Users define LS_SOURCE_ROOT (the source tree) and link JsonCpp::JsonCpp.
#include "tests/support/NodeProcess.h"

#include <json/json.h>

#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace LsTest
{

class UrlTestServer
{
public:
    // extraArgs: "--tls cert key" for HTTPS, "--files dir" to serve a folder under /file/.
    explicit UrlTestServer(std::vector<std::string> extraArgs = {}, bool tls = false)
        : Node(std::filesystem::path(LS_SOURCE_ROOT) / "tests/support/node", "url-server.js",
               std::move(extraArgs)),
          Scheme(tls ? "https" : "http")
    {
        std::string line;
        if (ReadLine(&line, 10000) && line.rfind("PORT ", 0) == 0) PortNumber = std::stoi(line.substr(5));
    }

    int Port() const { return PortNumber; }
    // The URL of a path on this server, by address or by another host name that reaches it.
    std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const
    {
        return Scheme + "://" + host + ":" + std::to_string(PortNumber) + path;
    }

    // The next request report; false when none came within the time.
    bool NextRequest(Json::Value* report, int timeoutMs = 10000)
    {
        std::string line;
        while (ReadLine(&line, timeoutMs))
        {
            if (line.rfind("REQ ", 0) != 0) continue;
            Json::CharReaderBuilder builder;
            std::string errors;
            std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
            return reader->parse(line.data() + 4, line.data() + line.size(), report, &errors);
        }
        return false;
    }
    // Reads reports until count requests for path have arrived; false when they do not in time.
    bool WaitForRequests(const std::string& path, int count, int timeoutMs = 20000)
    {
        Json::Value report;
        for (int seen = 0; seen < count;)
        {
            if (!NextRequest(&report, timeoutMs)) return false;
            if (report["path"].asString() == path) ++seen;
        }
        return true;
    }
    // Answers every request that /hold keeps waiting (plain HTTP servers only); true once it has.
    bool ReleaseHeld() const
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(uint16_t(PortNumber));
        bool ok = s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        const char request[] = "GET /release HTTP/1.0\r\n\r\n";
        ok = ok && ::write(s, request, sizeof request - 1) == ssize_t(sizeof request - 1);
        std::string answer;
        char buffer[256];
        for (ssize_t n; ok && (n = ::read(s, buffer, sizeof buffer)) > 0;)
            answer.append(buffer, size_t(n));
        if (s >= 0) ::close(s);
        return answer.rfind("HTTP/1.1 200", 0) == 0;
    }
    // Every report that arrives until the server has been quiet for quietMs.
    std::vector<Json::Value> Drain(int quietMs = 300)
    {
        std::vector<Json::Value> reports;
        Json::Value report;
        while (NextRequest(&report, quietMs))
            reports.push_back(report);
        return reports;
    }

    // The header values of a report, in order, as "name: value".
    static std::vector<std::string> HeaderLines(const Json::Value& report)
    {
        std::vector<std::string> lines;
        const Json::Value& raw = report["headers"];
        for (Json::ArrayIndex i = 0; i + 1 < raw.size(); i += 2)
            lines.push_back(raw[i].asString() + ": " + raw[i + 1].asString());
        return lines;
    }

private:
    bool ReadLine(std::string* line, int timeoutMs)
    {
        line->clear();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;)
        {
            const size_t eol = Pending.find('\n');
            if (eol != std::string::npos)
            {
                *line = Pending.substr(0, eol);
                Pending.erase(0, eol + 1);
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !Node.running()) return false;
            pollfd p{Node.output(), POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) continue;
            char buffer[65536];
            const ssize_t n = ::read(Node.output(), buffer, sizeof buffer);
            if (n <= 0) return false;
            Pending.append(buffer, size_t(n));
        }
    }

    nodetest::NodeProcess Node;
    std::string Scheme;
    std::string Pending;
    int PortNumber = 0;
};

} // namespace LsTest
