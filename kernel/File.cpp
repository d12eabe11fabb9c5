/*
 * Copies between files through a stack buffer and finds the file name inside a path.
 */
#include "kernel/File.h"

namespace Lodestone
{

int File::CopyFromStream(File* source, int byteSize)
{
    if (byteSize <= 0 || !source) return 0;
    uint8_t buffer[CopyChunkSize];
    int remaining = byteSize;
    int total = 0;
    for (;;)
    {
        int chunk = remaining < CopyChunkSize ? remaining : CopyChunkSize;
        int read = source->Read(buffer, chunk);
        int written = read > 0 ? Write(buffer, read) : 0;
        if (written < 0) written = 0; // a failed write copies nothing
        total += written;
        // Any short read or short write ends the copy, as does the last chunk. After a short write
        // the source already stands past the bytes that were lost.
        if (written < chunk || written == remaining) return total;
        remaining -= written;
    }
}

const char* GetFilenameFromPath(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

} // namespace Lodestone
