#pragma once
// One pass over a movie file as the loader sees it: format detection, the header, and every tag
// opened and closed, sprite bodies included. Used by the corpus test and the swfscan tool to check
// that real files are read or refused cleanly.
//
// Threading: each walk owns its stream and log; walks of different files may run in parallel.
#include "fx/load/Loader.h"
#include "kernel/String.h"

#include <cstdint>

namespace Lodestone::Fx
{

struct TagWalkResult
{
    bool Read = false;
    // Why the file was refused: the loader's message format, or "unrecognised format", "image file",
    // "cannot open".
    String Reason;
    uint32_t Format = 0;
    SWFHeaderRecord Header;
    uint32_t TagCount = 0;
    uint32_t SpriteCount = 0;
    uint32_t MaxDepth = 0;
    // DoAction and DoInitAction tags, sprite bodies included: scripts the loader does not run.
    uint32_t ActionTagCount = 0;
    // The data ended before the end the header declares (short file, short or corrupt zlib body).
    bool Truncated = false;
    // Warnings and errors logged while reading.
    uint32_t Warnings = 0;
};

class TagWalk
{
public:
    // Fills a fresh result. Walks an open file; zlib may be null (compressed files are then refused).
    static bool WalkFile(File* file, ZlibSupport* zlib, TagWalkResult* result);
    static bool WalkPath(const char* path, ZlibSupport* zlib, TagWalkResult* result);
};

} // namespace Lodestone::Fx
