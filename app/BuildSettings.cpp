#include "app/BuildSettings.h"

#include "app/SteamManager.h"
#include "services/Logger.h"
#include "services/SystemInformation.h"
#include "services/SystemSpecific.h"

#include <cstring>

namespace
{

std::u16string widenBytes(const std::string& text)
{
    std::u16string out;
    out.reserve(text.size());
    for (unsigned char c : text)
        out += char16_t(c);
    return out;
}

std::string narrowUnits(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text)
        out += char(c & 0xFF);
    return out;
}

std::u16string makeSaveFolder()
{
    std::u16string path =
        SystemSpecific::getLocalAppDataPath() + u"\\Bantrel Games\\" + widenBytes(productTitle());
    SystemSpecific::mkdirPath(path);
    return path;
}

} // namespace

std::string defaultGamePath()
{
    return "games\\Revelcrate\\BantrelRevelcrate.swf";
}

std::string productTitle()
{
    return "Bantrel Revelcrate";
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

std::u16string saveFileName()
{
    return u"UserData.sav";
}

int32_t saveBufferSize()
{
    return 0x40000;
}

std::u16string saveFolderPath()
{
    return makeSaveFolder();
}

std::u16string saveFilePath()
{
    return saveFolderPath() + u"\\" + saveFileName();
}

std::u16string temporaryStorageBasePath()
{
    return makeSaveFolder();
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
    if (count > 0) (*buffer)[count] = 0;
    return count;
}

void writeCloudSave(const char* text)
{
    SteamManager::getInstance()->writeCloudFile(narrowUnits(saveFileName()), text, uint32_t(strlen(text)));
}
