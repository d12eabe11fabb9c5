#include "port/fs/RootedPath.h"

#include "port/fs/Path.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <vector>

namespace port::fs
{

namespace
{

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// The host path with every link followed. Names at the end that do not exist are kept, but only when
// none of them is a link that does not resolve (what an open would create must land where the text
// says); a ".." among them cancels the name before it, as it would if the names existed (and if they
// do not, no open gets through them). "" when the path cannot be resolved.
std::string resolve(const std::string& host)
{
    std::string head = host.empty() ? std::string(".") : host;
    std::vector<std::string> missing; // last name first
    for (;;)
    {
        char buffer[PATH_MAX];
        if (::realpath(head.c_str(), buffer))
        {
            std::string out(buffer);
            for (size_t i = missing.size(); i-- > 0;)
            {
                if (missing[i] == "..")
                {
                    const size_t slash = out.find_last_of('/');
                    out.resize(slash == 0 ? 1 : slash);
                    continue;
                }
                if (out.back() != '/') out += '/';
                out += missing[i];
            }
            return out;
        }
        if (errno != ENOENT && errno != ENOTDIR) return {};
        struct stat st;
        if (::lstat(head.c_str(), &st) == 0) return {}; // a dangling link or a loop
        while (head.size() > 1 && head.back() == '/')
            head.pop_back();
        const size_t slash = head.find_last_of('/');
        std::string name = slash == std::string::npos ? head : head.substr(slash + 1);
        if (!name.empty() && name != ".") missing.push_back(std::move(name));
        if (slash == std::string::npos)
            head = ".";
        else
            head = slash == 0 ? "/" : head.substr(0, slash);
    }
}

bool hasNul(std::string_view text)
{
    return text.find('\0') != std::string_view::npos;
}

bool isInside(const std::string& root, const std::string& path)
{
    if (root.empty() || path.empty()) return false;
    if (root == "/") return path[0] == '/';
    return path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

std::string resolvedRoot(std::string_view root)
{
    if (hasNul(root)) return {};
    char buffer[PATH_MAX];
    const std::string host = root.empty() ? std::string(".") : nativePath(root);
    return ::realpath(host.c_str(), buffer) ? std::string(buffer) : std::string();
}

} // namespace

// Walked by its names: "." and empty names stay, ".." goes up one, any other name down one.
bool staysInside(std::string_view relative)
{
    if (hasNul(relative) || (!relative.empty() && isSeparator(relative[0]))) return false;
    size_t depth = 0;
    bool first = true;
    size_t start = 0;
    while (start <= relative.size())
    {
        size_t stop = start;
        while (stop < relative.size() && !isSeparator(relative[stop]))
            ++stop;
        const std::string_view name = relative.substr(start, stop - start);
        if (first && name.find(':') != std::string_view::npos) return false;
        first = false;
        if (name == "..")
        {
            if (depth == 0) return false;
            --depth;
        }
        else if (!name.empty() && name != ".")
            ++depth;
        start = stop + 1;
    }
    return true;
}

std::string pathBelow(std::string_view root, std::string_view relative)
{
    if (!staysInside(relative)) return {};
    const std::string base = resolvedRoot(root);
    if (base.empty()) return {};
    std::string joined(root.empty() ? std::string_view(".") : root);
    if (!relative.empty())
    {
        if (!isSeparator(joined.back())) joined += '/';
        joined.append(relative);
    }
    const std::string host = nativePath(joined);
    return isInside(base, resolve(host)) ? host : std::string();
}

bool resolvesBelow(std::string_view root, std::string_view path)
{
    if (path.empty() || hasNul(path)) return false;
    const std::string base = resolvedRoot(root);
    return !base.empty() && isInside(base, resolve(nativePath(path)));
}

} // namespace port::fs
