/*
 * Converts the services' wide paths to UTF-8, passes them to port::fs and logs failures. The
 * messages name Windows calls, but the numbers are those port::fs returned.
 */
#include "services/SystemSpecific.h"

#include "port/crt/WideText.h"
#include "port/fs/Folders.h"
#include "services/Logger.h"

#include <vector>

using port::crt::toUtf16;
using port::crt::toUtf8;

std::u16string SystemSpecific::getLocalAppDataPath()
{
    return toUtf16(port::fs::localDataFolder());
}

int32_t SystemSpecific::mkdirPath(const std::u16string& path)
{
    int result = port::fs::makeDirectories(toUtf8(path));
    if (result != 0) Logger::print("SystemSpecific::mkdirPath - SHCreateDirectoryEx failed (%d)\n", result);
    return result;
}

bool SystemSpecific::rmdirPath(const std::u16string& path)
{
    const std::string base = toUtf8(path);
    std::vector<std::string> names;
    // All names are collected before the first deletion, so removing files cannot disturb the
    // listing.
    if (port::fs::listDirectory(base, names) != 0)
    {
        Logger::print("SystemSpecific::rmdirPath - FindFirstFile failed for findPath %s.\n",
                      (base + "\\*").c_str());
        return false;
    }
    // The listing holds "." and ".." as well; their deletion fails like a subfolder's and is logged.
    for (const std::string& name : names)
    {
        std::string fullPath = base + "\\" + name;
        // A failure is only logged and the loop goes on, so as many files as possible are deleted.
        if (int error = port::fs::removeFile(fullPath))
            Logger::print("SystemSpecific::rmdirPath - DeleteFile failed (%d) for fullPath %s.\n", error,
                          fullPath.c_str());
    }
    // This decides the result: a directory that still holds an entry cannot be removed, so an
    // earlier failed deletion shows up here as false.
    if (int error = port::fs::removeDirectory(base))
    {
        Logger::print("SystemSpecific::rmdirPath - RemoveDirectory failed (%d) for mBasePath %s.\n", error,
                      base.c_str());
        return false;
    }
    return true;
}
