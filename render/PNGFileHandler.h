#pragma once
// PNG files of the renderer (libpng). The writer stores an image with 8 bits a channel: RGBA for the
// 32-bit formats (1, 2), RGB for the 24-bit ones (3, 4).
// Errors: false for another format, a file that is not usable, or a libpng error; nothing is logged.
#include "render/Image.h"

namespace Lodestone
{
class File;
}

namespace Lodestone::Render
{

class PNGFileHandler
{
public:
    struct WriteOptions
    {
    };
    // Writes at the file's position; the file stays open.
    static bool Write(File* file, const ImageData& image, const WriteOptions* options = nullptr);
};

} // namespace Lodestone::Render
