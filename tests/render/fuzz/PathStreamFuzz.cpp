// The path stream reader over arbitrary bytes: every walk ends inside the buffer.
#include "render/ShapeData.h"

#include <cstdlib>

using namespace Lodestone::Render;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 20)) return 0;
    PathStreamReader reader(data, uint32_t(size));
    ShapeReadPosition pos;
    float xy[2], c[6];
    unsigned styles[3];
    bool skip = false;
    while (reader.ReadPathInfo(&pos, xy, styles))
    {
        if (pos.Pos > size) std::abort();
        if (skip)
            reader.SkipPathData(&pos);
        else
            while (reader.ReadEdge(&pos, c))
                if (pos.Pos > size) std::abort();
        skip = !skip;
    }
    return 0;
}
