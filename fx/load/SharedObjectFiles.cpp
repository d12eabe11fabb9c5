#include "fx/load/SharedObjectFiles.h"

#include "port/fs/Folders.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_';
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

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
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
    file += ".sol";
    // Room for the temporary and kept-aside suffixes as well.
    if (file.size() + 16 > MaxFileName) return {};
    return Folder + "/" + file;
}

bool SharedObjectFiles::Load(const String& name, const String& localPath, FileOpener*, std::vector<uint8_t>& bytes)
{
    const std::string path = FileOf(View(name), View(localPath));
    if (path.empty()) return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> read;
    uint8_t chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
        read.insert(read.end(), chunk, chunk + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    if (ok) bytes.swap(read);
    return ok;
}

bool SharedObjectFiles::Save(const String& name, const String& localPath, FileOpener*,
                             const std::vector<uint8_t>& bytes)
{
    const std::string path = FileOf(View(name), View(localPath));
    if (path.empty() || port::fs::makeDirectories(Folder) != 0) return false;
    const std::string tmp = path + ".tmp";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size())
    {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (!StepDone(Step_Write, n > 0))
            ok = false;
        else
            done += size_t(n);
    }
    ok = ok && StepDone(Step_Sync, fsync(fd) == 0);
    ok = close(fd) == 0 && ok;
    ok = ok && StepDone(Step_Rename, true) && std::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) unlink(tmp.c_str());
    return ok;
}

bool SharedObjectFiles::KeepAside(const String& name, const String& localPath, FileOpener*)
{
    const std::string path = FileOf(View(name), View(localPath));
    if (path.empty()) return false;
    for (int n = 1; n <= 1000; ++n)
    {
        const std::string aside = path + (n == 1 ? ".bad" : ".bad." + std::to_string(n));
        if (Exists(aside)) continue;
        // A link never replaces a file that appeared meanwhile.
        if (link(path.c_str(), aside.c_str()) == 0) return unlink(path.c_str()) == 0;
        if (errno == EEXIST) continue;
        return (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP) && std::rename(path.c_str(), aside.c_str()) == 0;
    }
    return false;
}

} // namespace Lodestone::Fx
