/*
 * Keeps each shared object in one file, using stdio for reads and the port file helpers for
 * writes. Load, Save and KeepAside each get the path from FileOf and fail when it is empty. Load
 * also notes in Unreadable the paths whose bytes it could not get, and Save consults that set
 * before it replaces a file. A successful load, or finding the file gone, clears the entry.
 */
#include "fx/load/SharedObjectFiles.h"

#include "port/fs/Folders.h"
#include "port/fs/SafeFiles.h"

#include <cerrno>
#include <cstdio>

namespace Lodestone::Fx
{

namespace
{

// Longest file name most file systems take.
constexpr size_t MaxFileName = 255;

void Escape(std::string_view text, std::string& out)
{
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : text)
    {
        // '#' and '%' are not plain, so the only bare '#' in a file name is the separator FileOf
        // adds: the path "a/b" with the name "c" gives a%2Fb#c.sol.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_';
        if (plain)
            out += char(c);
        else
        {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

std::string_view View(const String& s)
{
    return std::string_view(s.ToCStr(), s.GetSize());
}

} // namespace

SharedObjectFiles::SharedObjectFiles(std::string folder) : Folder(std::move(folder)) {}

std::string SharedObjectFiles::DefaultFolder(std::string_view title)
{
    return port::fs::localDataFolder() + "/Bantrel Games/" + std::string(title) + "/SharedObjects";
}

std::string SharedObjectFiles::FileOf(std::string_view name, std::string_view localPath) const
{
    std::string file;
    Escape(localPath, file);
    file += '#';
    Escape(name, file);
    // With the suffix counted, a name of 239 bytes passes the check below and one of 240 does not.
    file += ".sol";
    // Room for the temporary and kept-aside suffixes as well.
    if (file.size() + 16 > MaxFileName) return {};
    return Folder + "/" + file;
}

bool SharedObjectFiles::Load(const String& name, const String& localPath, FileOpener*,
                             std::vector<uint8_t>& bytes)
{
    const std::string path = FileOf(View(name), View(localPath));
    if (path.empty()) return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
    {
        // A missing file is a fresh object; one that is there but cannot be read must not be saved
        // over by an object that never saw its bytes.
        if (errno == ENOENT)
            Unreadable.erase(path);
        else
            Unreadable.insert(path);
        return false;
    }
    // Collected apart from bytes, so a read that fails halfway leaves the caller's vector as it
    // was.
    std::vector<uint8_t> read;
    uint8_t chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
        read.insert(read.end(), chunk, chunk + n);
    // fread gives 0 both at the end of the file and on an error; only ferror tells them apart, and
    // it needs the file still open.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    if (ok)
    {
        bytes.swap(read);
        Unreadable.erase(path);
    }
    else
        Unreadable.insert(path);
    return ok;
}

bool SharedObjectFiles::Save(const String& name, const String& localPath, FileOpener*,
                             const std::vector<uint8_t>& bytes)
{
    const std::string path = FileOf(View(name), View(localPath));
    if (path.empty() || IsUnreadable(path) || port::fs::makeDirectories(Folder) != 0) return false;
    return port::fs::replaceFile(path,
                                 std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool SharedObjectFiles::IsUnreadable(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f)
    {
        std::fclose(f);
        // Readable now, but the object being saved never saw these bytes.
        return Unreadable.count(path) != 0;
    }
    // Any failure but a missing file means something is there, even when no load has noted it.
    if (errno != ENOENT) return true;
    Unreadable.erase(path); // gone: nothing left to lose
    return false;
}

bool SharedObjectFiles::KeepAside(const String& name, const String& localPath, FileOpener*)
{
    const std::string path = FileOf(View(name), View(localPath));
    // The Unreadable entry can stay: once the file has moved, the next save finds the path gone
    // and drops it.
    return !path.empty() && !port::fs::moveAside(path, path + ".bad").empty();
}

} // namespace Lodestone::Fx
