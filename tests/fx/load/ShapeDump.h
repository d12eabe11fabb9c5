#pragma once
// A text dump of any shape walked through the renderer's shape interface.
#include "render/ShapeData.h"

#include <cstdio>
#include <string>

namespace LsTest
{

// "(r) f0 f1 l @x,y" for each path start, then "L x,y", "Q cx,cy ax,ay" or "C ..." per edge; paths
// end with ";".
inline std::string DumpShape(const Lodestone::Render::ShapeDataInterface& shape, unsigned maxPaths = 1000)
{
    std::string out;
    Lodestone::Render::ShapeReadPosition pos;
    pos.Pos = shape.GetStartingPos();
    float c[6];
    unsigned s[3];
    char buf[160];
    for (unsigned n = 0; n < maxPaths; ++n)
    {
        const unsigned r = shape.ReadPathInfo(&pos, c, s);
        if (!r) break;
        std::snprintf(buf, sizeof buf, "(%u) %u %u %u @%g,%g", r, s[0], s[1], s[2], double(c[0]),
                      double(c[1]));
        out += buf;
        for (unsigned k; (k = shape.ReadEdge(&pos, c)) != 0;)
        {
            if (k == 1)
                std::snprintf(buf, sizeof buf, " L %g,%g", double(c[0]), double(c[1]));
            else if (k == 2)
                std::snprintf(buf, sizeof buf, " Q %g,%g %g,%g", double(c[0]), double(c[1]), double(c[2]),
                              double(c[3]));
            else
                std::snprintf(buf, sizeof buf, " C %g,%g %g,%g %g,%g", double(c[0]), double(c[1]),
                              double(c[2]), double(c[3]), double(c[4]), double(c[5]));
            out += buf;
        }
        out += ";";
    }
    return out;
}

} // namespace LsTest
