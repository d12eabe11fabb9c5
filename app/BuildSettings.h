#pragma once
// This build's names, paths, platform information and store hooks. The rest of the shell asks these
// functions instead of spelling the values out. Each call returns a new value; the folder functions
// create the folder when it is missing. Callable from any thread.
#include <json/json.h>

#include <cstdint>
#include <string>

std::string defaultGamePath();
std::string productTitle();
std::string mainMovieFileName();
std::string pauseMovieFileName();
std::string platformIdString();
std::string platformFidelityString();
Json::Value buildPlatformInformation();

std::u16string saveFileName();
int32_t saveBufferSize();
std::u16string saveFolderPath();
std::u16string saveFilePath();
std::u16string temporaryStorageBasePath();

std::string getUserDisplayName();
void unlockAchievement(const std::string& id);
// The save's cloud copy: reads into *buffer (a malloc block of `capacity` bytes that may be grown),
// terminates the text and returns its length (0 when there is none).
int readCloudSave(char** buffer, int capacity);
void writeCloudSave(const char* text);
