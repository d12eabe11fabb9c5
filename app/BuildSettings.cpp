/*
 * Supplies this build's names, platform record and store calls, forwarding the latter to
 * SteamManager. Both cloud directions take the file name from saveFileName() narrowed to bytes, so
 * they meet on one file. installCloudSaveAccess wraps them as callbacks for the storage services.
 */
#include "app/BuildSettings.h"

#include "app/SteamManager.h"
#include "services/Logger.h"
#include "services/SystemInformation.h"
#include "services/SystemSpecific.h"

#include <cstdlib>
#include <cstring>

namespace
{

// Keeps the low byte of each UTF-16 unit, so only units up to 0xFF come through unchanged: 0x0041
// gives 'A', and so would 0x0141.
std::string narrowUnits(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text)
        out += char(c & 0xFF);
    return out;
}

} // namespace

std::string defaultGamePath()
{
    return "games\\Revelcrate\\BantrelRevelcrate.swf";
}

std::string mainMovieFileName()
{
    return "MainEntry.swf";
}

std::string pauseMovieFileName()
{
    return "PauseDialog.swf";
}

std::string platformIdString()
{
    return SystemInformation::getPlatformId();
}

std::string platformFidelityString()
{
    return SystemInformation::getPlatformFidelity();
}

Json::Value buildPlatformInformation()
{
    Json::Value info = SystemInformation::buildSystemRecord();
    std::string platformId = platformIdString();
    info["System"]["platformId"] = platformId;
    Logger::print("[Platform] platformId => %s\n", platformId.c_str());
    info["Store"] = "Steam";
    Logger::print("[Platform] Store => Steam\n");
    return info;
}

std::string getUserDisplayName()
{
    return SteamManager::getInstance()->getPersonaName();
}

void unlockAchievement(const std::string& id)
{
    SteamManager::getInstance()->unlockAchievement(id);
}

int readCloudSave(char** buffer, int capacity)
{
    int count = SteamManager::getInstance()->readCloudFile(narrowUnits(saveFileName()), buffer, capacity);
    // The terminator lands at index count, so the block needs one byte more than the text.
    if (count > 0) (*buffer)[count] = 0;
    return count;
}

bool writeCloudSave(const char* text)
{
    return SteamManager::getInstance()->writeCloudFile(narrowUnits(saveFileName()), text,
                                                       uint32_t(strlen(text)));
}

void installCloudSaveAccess()
{
    CloudSaveAccess access;
    access.read = [](std::string* out) -> int32_t
    {
        const int capacity = saveBufferSize();
        // The extra byte leaves room for readCloudSave's terminator when the text fills the
        // capacity.
        char* buffer = static_cast<char*>(malloc(size_t(capacity) + 1));
        if (!buffer) return -1;
        const int count = readCloudSave(&buffer, capacity);
        if (count > 0) out->assign(buffer, size_t(count));
        free(buffer);
        // Any text becomes 1; 0 and -1 pass through, and *out is then left untouched.
        return count > 0 ? 1 : count;
    };
    access.write = [](std::string_view text)
    {
        return SteamManager::getInstance()->writeCloudFile(narrowUnits(saveFileName()), text.data(),
                                                           uint32_t(text.size()));
    };
    setCloudSaveAccess(std::move(access));
}
