/*
 * Lists the matching file names of one directory and steps through them with a wrapping index.
 * GetNextFile and SetCurrentFile go through Refresh first, which switches directory when the path
 * names another one and reads the listing when it is empty, so an empty Files array doubles as the
 * "not read yet" state. ReadDirectory rebuilds the listing and puts the position back to 0, so a
 * position has to be set after it.
 */
#include "platform/DirectoryImpl.h"

#include "port/fs/Path.h"

#include <dirent.h>
#include <fnmatch.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace Lodestone::Platform
{

namespace
{

// Length of the directory part: up to and including the last separator, 0 when there is none.
size_t DirectoryPartSize(const String& path)
{
    const char* s = path.ToCStr();
    for (size_t i = path.GetSize(); i > 0; --i)
        if (s[i - 1] == '/' || s[i - 1] == '\\') return i;
    return 0;
}

} // namespace

// Steps from CurrentIndex, not from the file named in *path, so SetCurrentFile has to run first
// for the step to start there.
bool DirectoryImplBase::GetNextFile(String* path, bool backwards)
{
    if (!path) return false;
    Refresh(*path);
    const int32_t count = int32_t(Files.GetSize());
    if (CurrentIndex < 0 || CurrentIndex >= count)
    {
        // After a lookup has left -1, dropping the listing makes the next call read it again and
        // start from 0.
        Files.Resize(0);
        return false;
    }
    // With three files, 2 forward becomes 3 and wraps to 0; 0 backward becomes -1 and wraps to 2.
    CurrentIndex += backwards ? -1 : 1;
    if (CurrentIndex < 0) CurrentIndex = count - 1;
    if (CurrentIndex >= count) CurrentIndex = 0;
    *path = Directory + Files[uint64_t(CurrentIndex)];
    return true;
}

int32_t DirectoryImplBase::SetCurrentFile(const String& path)
{
    Refresh(path);
    CurrentIndex = FindFile(path);
    return CurrentIndex;
}

int32_t DirectoryImplBase::FindFile(const String& path)
{
    const char* name = path.ToCStr() + DirectoryPartSize(path);
    for (uint64_t i = 0; i < Files.GetSize(); ++i)
        if (std::strcmp(Files[i].ToCStr(), name) == 0) return int32_t(i);
    return -1;
}

const char* DirectoryImplBase::GetFileName(uint32_t index) const
{
    return index < Files.GetSize() ? Files[index].ToCStr() : nullptr;
}

void DirectoryImplBase::Refresh(const String& path)
{
    const size_t dirSize = DirectoryPartSize(path);
    if (dirSize != 0)
    {
        String dir(path.ToCStr(), dirSize);
        if (dir != Directory)
        {
            Directory = dir;
            Files.Resize(0);
        }
    }
    if (Files.GetSize() == 0) ReadDirectory(Directory, Pattern);
}

void DirectoryImpl::ReadDirectory(const String& directory, const String& pattern)
{
    Directory = directory;
    Pattern = pattern;
    if (std::strcmp(Directory.ToCStr(), ".") == 0) Directory = String("./");
    Files.Resize(0);

    // An empty Directory reads "." but stays empty itself, so GetNextFile then gives bare names.
    std::string host = Directory.GetSize() ? port::fs::nativePath(Directory.ToCStr()) : std::string(".");
    const char* p = Pattern.ToCStr();
    for (;;)
    {
        const char* end = std::strchr(p, ';');
        // "*.swf;*.png" gives two pieces; a name that matches both of two patterns is listed
        // twice.
        std::string piece(p, end ? size_t(end - p) : std::strlen(p));
        // "*.*" names every file, with or without an extension.
        if (piece == "*.*") piece = "*";
        std::vector<std::string> found;
        if (DIR* dir = opendir(host.c_str()))
        {
            while (dirent* entry = readdir(dir))
                if (fnmatch(piece.c_str(), entry->d_name, FNM_CASEFOLD) == 0)
                    found.push_back(String(entry->d_name).ToLower().ToCStr());
            closedir(dir);
        }
        std::sort(found.begin(), found.end());
        for (const std::string& name : found)
            Files.PushBack(String(name.c_str()));
        if (!end) break;
        p = end + 1;
    }
    CurrentIndex = 0;
}

int32_t DirectoryImpl::FindFile(const String& path)
{
    return DirectoryImplBase::FindFile(String(path.ToCStr() + DirectoryPartSize(path)).ToLower());
}

} // namespace Lodestone::Platform
