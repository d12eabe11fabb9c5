#pragma once
// File-system operations of the services: the user's local data folder, creating a folder path, and
// emptying and removing one folder level. Paths are the system's wide strings ('\\' separators allowed);
// stateless and callable from any thread.
#include <cstdint>
#include <string>

class SystemSpecific
{
public:
    // The user's local data folder without a trailing separator; created when missing.
    static std::u16string getLocalAppDataPath();
    // Creates the folder and every missing folder above it: 0 when it exists afterwards, else the error
    // number (logged).
    static int32_t mkdirPath(const std::u16string& path);
    // Deletes the folder's files and removes it; false (logged) when it is missing or something in it
    // (a subfolder) could not be deleted. Subfolders are not entered.
    static bool rmdirPath(const std::u16string& path);
};
