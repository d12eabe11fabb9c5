#include "services/SystemInformation.h"

#include "port/crt/SystemFacts.h"
#include "services/Logger.h"

#include <curl/curl.h>
#include <mutex>
#include <optional>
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

namespace
{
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
    system["CPUCores"] = Json::UInt(std::thread::hardware_concurrency());
    Logger::print("[Platform] System CPUCores => %d\n", int(system["CPUCores"].asUInt()));

    port::crt::MemoryInfo memory = port::crt::memoryInfo();
    system["Memory"]["total"] = Json::UInt(memory.totalBytes >> 20);
    Logger::print("[Platform] System Total Memory => %d\n", int(system["Memory"]["total"].asUInt()));
    system["Memory"]["available"] = Json::UInt(memory.availableBytes >> 20);
    Logger::print("[Platform] System Available Memory => %d\n", int(system["Memory"]["available"].asUInt()));

    std::string locale = SystemInformation::getLocaleName();
    Json::Value& localeRecord = record["Locale"];
    localeRecord["name"] = locale;
    localeRecord["display"] = locale;
    Logger::print("[Platform] Locale Name => %s\n", locale.c_str());
    size_t dash = locale.find('-');
    if (dash != std::string::npos)
    {
        std::string language = locale.substr(0, dash);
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
    if (!gRecord) gRecord = makeRecord();
    return *gRecord;
}

void SystemInformation::resetSystemRecordForTest()
{
    std::lock_guard<std::mutex> lock(gRecordMutex);
    gRecord.reset();
}
