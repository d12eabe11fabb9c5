/*
 * Builds the save's folder and file paths from fixed names and holds the cloud functions, which
 * callers receive as a copy.
 */
#include "services/StorageSettings.h"

#include "services/SystemSpecific.h"

#include <mutex>

namespace
{

std::mutex gCloudMutex;
CloudSaveAccess gCloud;

std::u16string widenBytes(const std::string& text)
{
    std::u16string out;
    out.reserve(text.size());
    // unsigned char keeps bytes above 127 from being sign-extended: 0xE9 becomes 0x00E9, not
    // 0xFFE9.
    for (unsigned char c : text)
        out += char16_t(c);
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

std::string productTitle()
{
    return "Bantrel Revelcrate";
}

std::u16string saveFileName()
{
    return u"UserData.sav";
}

int32_t saveBufferSize()
{
    // 262144 bytes, or 256 KiB.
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

void setCloudSaveAccess(CloudSaveAccess access)
{
    std::lock_guard<std::mutex> lock(gCloudMutex);
    gCloud = std::move(access);
}

CloudSaveAccess cloudSaveAccess()
{
    std::lock_guard<std::mutex> lock(gCloudMutex);
    // Returned by copy, so the caller runs the functions without holding gCloudMutex.
    return gCloud;
}
