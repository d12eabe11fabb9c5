#pragma once
// What the services need to know of this build to keep the player's files: the product title the
// folders are named after, the save's name, size and folders, and the store's cloud copy of the save.
//
// The folder functions create the folder when it is missing. The cloud copy is reached through
// functions the application installs once its store is up (until then there is no cloud copy).
// Callable from any thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

std::string productTitle();
std::u16string saveFileName();
int32_t saveBufferSize();
std::u16string saveFolderPath();
std::u16string saveFilePath();
std::u16string temporaryStorageBasePath();

// The save's cloud copy. read: 1 with the bytes in *out, 0 when there is no copy (or the cloud is off),
// -1 when a copy exists but cannot be read. write: false when a write was tried and failed.
struct CloudSaveAccess
{
    std::function<int32_t(std::string* out)> read;
    std::function<bool(std::string_view text)> write;
};
void setCloudSaveAccess(CloudSaveAccess access);
CloudSaveAccess cloudSaveAccess();
