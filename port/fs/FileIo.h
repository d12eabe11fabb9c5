#pragma once
// Opening and inspecting files by the system's path strings.
//
// Paths are UTF-8 and go through nativePath ('\\' to '/', case-insensitive match of each component
// when the path does not exist as written). Streams are the C library's FILE with 64-bit positions.
// Errors: openFile returns null and leaves errno set; fileErrorFromErrno turns an errno value into
// the kernel's file error codes.
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace port::fs
{

enum FileErrorCode : int
{
    FileErrorNotFound = 4097,     // ENOENT
    FileErrorAccessDenied = 4098, // EACCES, EPERM
    FileErrorIO = 4099,           // anything else
    FileErrorDiskFull = 4100,     // ENOSPC
};

int fileErrorFromErrno(int err);

// fopen of the converted path with a C mode text ("rb", "w+b", ...).
std::FILE* openFile(std::string_view path, const char* mode);

struct FileStatus
{
    int64_t ModifyTime; // seconds since 1970-01-01 UTC
    int64_t AccessTime;
    int64_t Size; // bytes
};

// False (leaving *out alone) when the path cannot be examined.
bool statFile(std::string_view path, FileStatus* out);

// Flushes the stream, then sets the file's length (zeros when it grows); false with errno set.
bool truncateFile(std::FILE* stream, int64_t size);

} // namespace port::fs
