/*
 * Encodes plane 0 of an image as a non-interlaced PNG through libpng. Write vets the file and the
 * image and picks the colour type; writeRows then drives libpng, whose bytes come back through
 * writeData into the File. A libpng error lands in errorFunction and jumps back into writeRows,
 * which answers false.
 */
#include "render/PNGFileHandler.h"

#include "kernel/File.h"

#include <png.h>

#include <csetjmp>

namespace Lodestone::Render
{
namespace
{

void writeData(png_structp png, png_bytep data, png_size_t length)
{
    auto* file = static_cast<File*>(png_get_io_ptr(png));
    // A short write is an error too; png_error does not return here.
    if (file->Write(data, int(length)) != int(length)) png_error(png, "Write Error.");
}

// Needed though empty: without a flush function libpng falls back to one that expects a stdio
// stream.
void flushData(png_structp) {}

void errorFunction(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

// Everything between setjmp and the last libpng call is plain data: a longjmp skips no destructor.
bool writeRows(File* file, const ImagePlane& plane, int colorType)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, errorFunction, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // png and info are set before setjmp and not changed after it, so both still hold for the
    // cleanup after a jump.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, file, writeData, flushData);
    png_set_IHDR(png, info, plane.Width, plane.Height, 8, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < plane.Height; ++y)
        png_write_row(png, plane.pData + y * plane.Pitch);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool PNGFileHandler::Write(File* file, const ImageData& image, const WriteOptions*)
{
    if (!file || !file->IsValid() || !file->IsWritable() || image.GetPlaneCount() == 0) return false;
    int colorType;
    switch (image.GetFormat())
    {
    case 1:
    case 2:
        colorType = PNG_COLOR_TYPE_RGB_ALPHA;
        break;
    case 3:
    case 4:
        colorType = PNG_COLOR_TYPE_RGB;
        break;
    default:
        return false;
    }
    ImagePlane plane;
    if (!image.GetPlane(0, &plane) || !plane.pData || plane.Width == 0 || plane.Height == 0) return false;
    return writeRows(file, plane, colorType);
}

} // namespace Lodestone::Render
