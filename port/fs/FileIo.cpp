/*
 * Wraps the C library's file calls: the two that take a path convert it with nativePath first, and
 * truncateFile works on a stream that is already open. Failures stay in errno, which
 * fileErrorFromErrno can translate if it is read before another call changes it.
 */
#include "port/fs/FileIo.h"

#include "port/fs/Path.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace port::fs
{

int fileErrorFromErrno(int err)
{
    switch (err)
    {
    case ENOENT:
        return FileErrorNotFound;
    case EACCES:
    case EPERM:
        return FileErrorAccessDenied;
    case ENOSPC:
        return FileErrorDiskFull;
    default:
        return FileErrorIO;
    }
}

std::FILE* openFile(std::string_view path, const char* mode)
{
    std::string native = nativePath(path);
    if (native.empty())
    {
        // No library call has run yet, so errno would otherwise hold a stale value.
        errno = ENOENT;
        return nullptr;
    }
    return std::fopen(native.c_str(), mode);
}

bool statFile(std::string_view path, FileStatus* out)
{
    std::string native = nativePath(path);
    struct stat st;
    if (native.empty() || stat(native.c_str(), &st) != 0) return false;
    out->ModifyTime = int64_t(st.st_mtim.tv_sec);
    out->AccessTime = int64_t(st.st_atim.tv_sec);
    out->Size = int64_t(st.st_size);
    return true;
}

bool truncateFile(std::FILE* stream, int64_t size)
{
    if (!stream || size < 0)
    {
        errno = EINVAL;
        return false;
    }
    // Bytes still buffered would otherwise be written after the cut and could lengthen the file
    // again.
    if (std::fflush(stream) != 0) return false;
    return ftruncate(fileno(stream), off_t(size)) == 0;
}

} // namespace port::fs
