/*
 * Wraps the system's folder calls, converting incoming paths with nativePath and handing errno
 * back as the result. localDataFolder picks a base from the environment, with currentDirectory as
 * its last resort, and has makeDirectories create it.
 */
#include "port/fs/Folders.h"

#include "port/fs/Path.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace port::fs
{

namespace
{
// stat follows links, so a link to a folder counts as a folder.
bool isDirectory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

std::string currentDirectory()
{
    std::string buf(256, '\0');
    for (;;)
    {
        if (getcwd(buf.data(), buf.size()))
        {
            buf.resize(buf.find('\0'));
            return buf;
        }
        if (errno != ERANGE) return ".";
        // ERANGE means the path did not fit, so the buffer doubles (256, 512, ...) until it does;
        // other errors end the loop with ".".
        buf.resize(buf.size() * 2);
    }
}

std::string localDataFolder()
{
    std::string folder;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        folder = xdg;
    else
    {
        const char* home = std::getenv("HOME");
        // A relative HOME is passed over like a missing one.
        if (!home || home[0] != '/')
        {
            const passwd* pw = getpwuid(getuid());
            home = pw ? pw->pw_dir : nullptr;
        }
        folder = home && home[0] == '/' ? std::string(home) + "/.local/share" : currentDirectory();
    }
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    makeDirectories(folder);
    return folder;
}

int makeDirectories(std::string_view path)
{
    std::string native = nativePath(path);
    if (native.empty()) return ENOENT;
    if (isDirectory(native)) return 0;
    // Create each level from the top; levels that exist are passed over.
    for (size_t pos = 1; pos <= native.size(); ++pos)
    {
        if (pos != native.size() && native[pos] != '/') continue;
        std::string level = native.substr(0, pos);
        if (mkdir(level.c_str(), 0777) != 0 && errno != EEXIST) return errno;
        // EEXIST also comes back for a plain file, so the level is checked before going deeper.
        if (!isDirectory(level)) return ENOTDIR;
    }
    return 0;
}

int listDirectory(std::string_view path, std::vector<std::string>& names)
{
    names.clear();
    DIR* dir = opendir(nativePath(path).c_str());
    if (!dir) return errno;
    while (dirent* e = readdir(dir))
        names.emplace_back(e->d_name);
    closedir(dir);
    return 0;
}

int removeFile(std::string_view path)
{
    return unlink(nativePath(path).c_str()) == 0 ? 0 : errno;
}

int removeDirectory(std::string_view path)
{
    return rmdir(nativePath(path).c_str()) == 0 ? 0 : errno;
}

} // namespace port::fs
