/*
 * Turns separators round and returns the path at once when it exists. Otherwise the path is split
 * into names and rebuilt from the left, each name looked up in the folder matched so far, so an
 * earlier correction decides where later names are sought. The UTF-16 form converts its text and
 * takes the same route.
 */
#include "port/fs/Path.h"

#include "port/crt/WideText.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace port::fs
{

namespace
{
bool exists(const std::string& path)
{
    struct stat st;
    // lstat does not follow links, so a dangling link counts as existing and keeps its spelling.
    return lstat(path.empty() ? "." : path.c_str(), &st) == 0;
}

// The entry of folder that equals name ignoring ASCII case, or empty.
std::string findCaseInsensitive(const std::string& folder, const std::string& name)
{
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return {};
    std::string found;
    while (dirent* e = readdir(dir))
    {
        if (strcasecmp(e->d_name, name.c_str()) == 0)
        {
            found = e->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
}
} // namespace

std::string nativePath(std::string_view path)
{
    std::string out(path);
    for (char& c : out)
        if (c == '\\') c = '/';
    if (out.empty() || exists(out)) return out;

    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= out.size())
    {
        size_t slash = out.find('/', pos);
        if (slash == std::string::npos) slash = out.size();
        // Empty names are dropped, so "a//b" is rebuilt as "a/b".
        if (slash > pos) parts.emplace_back(out.substr(pos, slash - pos));
        pos = slash + 1;
    }

    std::string result = out[0] == '/' ? "/" : "";
    bool matching = true;
    for (size_t i = 0; i < parts.size(); ++i)
    {
        std::string part = parts[i];
        // With "data/Img.png" on disk, "Data/img.png" first becomes "data/", and "img.png" is then
        // sought there.
        if (matching && part != "." && part != ".." && !exists(result + part))
        {
            std::string found = findCaseInsensitive(result, part);
            if (found.empty())
                matching = false; // nothing below a missing folder exists either
            else
                part = found;
        }
        result += part;
        if (i + 1 < parts.size()) result += '/';
    }
    // The split loses a trailing '/', so it is put back.
    if (out.back() == '/' && result.back() != '/') result += '/';
    return result;
}

std::string nativePath(std::u16string_view path)
{
    return nativePath(port::crt::toUtf8(path));
}

} // namespace port::fs
