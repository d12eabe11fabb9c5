#pragma once
// This build's names, paths, platform information and store hooks. The rest of the shell asks these
// functions instead of spelling the values out. Each call returns a new value; the folder functions
// create the folder when it is missing. Callable from any thread.
#include "services/StorageSettings.h"

#include <json/json.h>

#include <cstdint>
#include <string>

std::string defaultGamePath();
std::string mainMovieFileName();
std::string pauseMovieFileName();
std::string platformIdString();
std::string platformFidelityString();
Json::Value buildPlatformInformation();

std::string getUserDisplayName();
void unlockAchievement(const std::string& id);
// The save's cloud copy: reads into *buffer (a malloc block of `capacity` bytes that may be grown),
// terminates the text and returns its length (0 when there is none, -1 when it cannot be read).
int readCloudSave(char** buffer, int capacity);
// False when the write was tried and failed (true with the cloud off).
bool writeCloudSave(const char* text);
// Hands the two functions above to the services' saves.
void installCloudSaveAccess();
