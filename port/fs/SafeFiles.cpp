#include "port/fs/SafeFiles.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace port::fs
{

namespace
{

std::atomic<SaveStepHook> gHook{nullptr};

bool stepAllowed(SaveStep step)
{
    SaveStepHook hook = gHook.load();
    return !hook || hook(step);
}

bool pathExists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The folder that holds path, synced so that a rename in it outlives a power cut. A folder that
// cannot be synced leaves the rename done: the call's answer stands.
void syncFolderOf(const std::string& path)
{
    if (!stepAllowed(SaveStep::SyncFolder)) return;
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)fsync(fd);
    close(fd);
}

// Writes, flushes to the disk and closes tmp; false (and no tmp) on any failure. Whatever a kill
// left at tmp, a file or a link planted there, is removed first, and the new file is made fresh:
// nothing is written through a link.
bool writeTemporary(const std::string& tmp, std::string_view bytes)
{
    if (unlink(tmp.c_str()) != 0 && errno != ENOENT) return false;
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size())
    {
        if (!stepAllowed(SaveStep::Write))
        {
            ok = false;
            break;
        }
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += size_t(n);
    }
    ok = ok && stepAllowed(SaveStep::Sync) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok) unlink(tmp.c_str());
    return ok;
}

} // namespace

void setSaveStepHookForTest(SaveStepHook hook)
{
    gHook.store(hook);
}

bool replaceFile(const std::string& path, std::string_view bytes)
{
    const std::string tmp = path + ".tmp";
    if (!writeTemporary(tmp, bytes)) return false;
    if (stepAllowed(SaveStep::Rename) && rename(tmp.c_str(), path.c_str()) == 0)
    {
        syncFolderOf(path);
        return true;
    }
    unlink(tmp.c_str());
    return false;
}

std::string keepAside(const std::string& base, std::string_view bytes)
{
    const std::string tmp = base + ".tmp";
    if (!writeTemporary(tmp, bytes)) return {};
    for (int n = 1; n <= 10000; ++n)
    {
        std::string name = n == 1 ? base : base + "." + std::to_string(n);
        if (pathExists(name)) continue;
        // A link never replaces a file that appeared meanwhile.
        if (link(tmp.c_str(), name.c_str()) == 0)
        {
            unlink(tmp.c_str());
            syncFolderOf(name);
            return name;
        }
        if (errno == EEXIST) continue;
        // A file system without hard links: the name was just seen free, and only this thread writes here.
        if ((errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP) &&
            rename(tmp.c_str(), name.c_str()) == 0)
        {
            syncFolderOf(name);
            return name;
        }
        break;
    }
    unlink(tmp.c_str());
    return {};
}

std::string moveAside(const std::string& path, const std::string& base)
{
    for (int n = 1; n <= 10000; ++n)
    {
        std::string name = n == 1 ? base : base + "." + std::to_string(n);
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0)
        {
            syncFolderOf(name);
            return name;
        }
        const int error = errno;
        if (error == EEXIST) continue;
        if (error != EINVAL && error != ENOSYS) break;
        // A file system that cannot refuse to replace: a name seen free is taken, and only this
        // thread writes here.
        if (pathExists(name)) continue;
        if (rename(path.c_str(), name.c_str()) == 0)
        {
            syncFolderOf(name);
            return name;
        }
        break;
    }
    return {};
}

} // namespace port::fs
