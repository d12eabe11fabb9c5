#pragma once
// What the shell tells the movies and web servers about the machine.
//
// Values that movies and servers key on stay as the system has always reported them ("Win", "64 bits",
// "HIGH", the user agent's platform); the OS version names the real host. buildSystemRecord builds the
// record once on the main thread during start-up; the other functions are stateless and thread-safe.
#include <json/json.h>

#include <cstdint>
#include <string>
#include <string_view>

class SystemInformation
{
public:
    static std::string getOSVersionName();
    static std::string getOSMachine();
    static std::string getPlatformId();
    static std::string getPlatformFidelity();
    // A language tag such as "en-US"; empty when the user's locale is unknown.
    static std::string getLocaleName();
    // "BantrelGames/1.00 " + the HTTP library's version text + " (Win)".
    static std::string getUserAgent();
    // Built and logged on the first call; later calls return a copy and log nothing.
    static Json::Value buildSystemRecord();
    // The memory the system can give without swapping, in bytes: the MemAvailable line of a
    // /proc/meminfo text (its kB), or `fallback` when the text has no such line.
    static uint64_t availableMemoryFromMeminfo(std::string_view meminfo, uint64_t fallback);

    // Tests only: the next buildSystemRecord builds (and logs) the record again.
    static void resetSystemRecordForTest();
};
