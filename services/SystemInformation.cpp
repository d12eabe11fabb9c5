/*
 * Collects facts about the machine as single texts and as one JSON record. makeRecord calls the
 * single getters, adds processor, memory and locale data and logs the values as it goes.
 * buildSystemRecord keeps the result under a mutex and hands out copies. The meminfo parser is
 * separate from the file reading, so it can be run on any text.
 */
#include "services/SystemInformation.h"

#include "port/crt/SystemFacts.h"
#include "services/Logger.h"

#include <curl/curl.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

std::string SystemInformation::getOSVersionName()
{
    return port::crt::osVersionText();
}

std::string SystemInformation::getOSMachine()
{
    return "64 bits";
}

std::string SystemInformation::getPlatformId()
{
    return "Win";
}

std::string SystemInformation::getPlatformFidelity()
{
    return "HIGH";
}

std::string SystemInformation::getLocaleName()
{
    return port::crt::localeName();
}

std::string SystemInformation::getUserAgent()
{
    // curl_version() fills a static buffer: build the text once, under the static's own guard. Never
    // destroyed: detached HTTP workers may still read it while the process exits.
    static const std::string& agent =
        *new std::string("BantrelGames/1.00 " + std::string(curl_version()) + " (" + getPlatformId() + ")");
    return agent;
}

// Scans line by line for the key, then skips spaces and reads digits. For example "MemAvailable:
// 2048 kB" gives kb = 2048 and returns 2097152.
uint64_t SystemInformation::availableMemoryFromMeminfo(std::string_view meminfo, uint64_t fallback)
{
    constexpr std::string_view key = "MemAvailable:";
    size_t at = 0;
    while (at < meminfo.size())
    {
        size_t end = meminfo.find('\n', at);
        // The last line may lack a newline; at then moves past the end and the loop stops.
        if (end == std::string_view::npos) end = meminfo.size();
        std::string_view line = meminfo.substr(at, end - at);
        at = end + 1;
        if (line.substr(0, key.size()) != key) continue;
        size_t p = key.size();
        while (p < line.size() && line[p] == ' ')
            ++p;
        uint64_t kb = 0;
        size_t digits = 0;
        // Nineteen digits always fit in 64 bits, so kb cannot wrap while it is built.
        for (; p < line.size() && line[p] >= '0' && line[p] <= '9' && digits < 19; ++p, ++digits)
            kb = kb * 10 + uint64_t(line[p] - '0');
        // The shift by 10 multiplies by 1024; a larger kb would lose its top bits, so it counts as
        // unreadable, as does a line without digits.
        if (digits == 0 || kb > (UINT64_MAX >> 10)) return fallback;
        return kb << 10;
    }
    return fallback;
}

namespace
{
// Free RAM leaves out the caches the system gives back on demand, so it understates what a program can
// use; the kernel's own estimate is MemAvailable.
uint64_t availableMemory(uint64_t fallback)
{
    std::ifstream in("/proc/meminfo");
    std::stringstream text;
    // Copied to the end of the stream because files in /proc report no useful size. If the file
    // cannot be opened, the text stays empty and the parser returns the fallback.
    text << in.rdbuf();
    return SystemInformation::availableMemoryFromMeminfo(text.str(), fallback);
}

Json::Value makeRecord()
{
    Json::Value record(Json::objectValue);
    Json::Value& system = record["System"];
    system["name"] = SystemInformation::getPlatformId();
    Logger::print("[Platform] System Name => %s\n", system["name"].asCString());
    system["fidelity"] = SystemInformation::getPlatformFidelity();
    Logger::print("[Platform] System Fidelity => %s\n", system["fidelity"].asCString());
    system["OSMachine"] = SystemInformation::getOSMachine();
    Logger::print("[Platform] System OSMachine => %s\n", system["OSMachine"].asCString());
    system["OSVersion"] = SystemInformation::getOSVersionName();
    Logger::print("[Platform] System OSVersion => %s\n", system["OSVersion"].asCString());
    // hardware_concurrency may return 0 when the count is not known, and that 0 is recorded as it
    // is.
    system["CPUCores"] = Json::UInt(std::thread::hardware_concurrency());
    Logger::print("[Platform] System CPUCores => %d\n", int(system["CPUCores"].asUInt()));

    port::crt::MemoryInfo memory = port::crt::memoryInfo();
    // Shifting by 20 turns bytes into MiB, so 8589934592 becomes 8192 and fits the 32-bit value.
    system["Memory"]["total"] = Json::UInt(memory.totalBytes >> 20);
    Logger::print("[Platform] System Total Memory => %d\n", int(system["Memory"]["total"].asUInt()));
    system["Memory"]["available"] = Json::UInt(availableMemory(memory.availableBytes) >> 20);
    Logger::print("[Platform] System Available Memory => %d\n", int(system["Memory"]["available"].asUInt()));

    std::string locale = SystemInformation::getLocaleName();
    Json::Value& localeRecord = record["Locale"];
    localeRecord["name"] = locale;
    localeRecord["display"] = locale;
    Logger::print("[Platform] Locale Name => %s\n", locale.c_str());
    size_t dash = locale.find('-');
    // Without a dash, or with an empty locale, the record has no "language" or "country" member,
    // so readers must allow for that.
    if (dash != std::string::npos)
    {
        std::string language = locale.substr(0, dash);
        // For "en-US.UTF-8" the dash is at 2 and the dot at 5, giving 5 - 3 = 2 characters, "US".
        // Without a dot, find returns npos, the count is huge, and substr stops at the end of the
        // text.
        std::string country = locale.substr(dash + 1, locale.find('.', dash + 1) - (dash + 1));
        localeRecord["language"] = language;
        localeRecord["country"] = country;
        Logger::print("[Platform] Locale Language => %s\n", language.c_str());
        Logger::print("[Platform] Locale Coiuntry => %s\n", country.c_str());
    }

    record["Displays"] = Json::Value(Json::arrayValue);
    record["Renderer"]["name"] = "Direct/X";
    return record;
}
} // namespace

namespace
{
std::mutex gRecordMutex;
std::optional<Json::Value> gRecord;
} // namespace

Json::Value SystemInformation::buildSystemRecord()
{
    std::lock_guard<std::mutex> lock(gRecordMutex);
    // The lock is held while building, so simultaneous first callers get one record and one set of
    // log lines. If makeRecord throws, gRecord stays empty and the next call tries again.
    if (!gRecord) gRecord = makeRecord();
    return *gRecord;
}

void SystemInformation::resetSystemRecordForTest()
{
    std::lock_guard<std::mutex> lock(gRecordMutex);
    gRecord.reset();
}
