#pragma once
// JPEG fixtures made in the test with libjpeg: whole files, tables-only datastreams and abbreviated
// images, and a plain libjpeg decode of a whole datastream to compare with.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace LsTest
{

struct RgbPixels
{
    uint32_t Width = 0, Height = 0;
    std::vector<uint8_t> Bytes; // rows of 3 x Width
};

inline RgbPixels GradientPixels(uint32_t width, uint32_t height)
{
    RgbPixels p{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            uint8_t* q = &p.Bytes[(size_t(y) * width + x) * 3];
            q[0] = uint8_t(x * 255 / (width > 1 ? width - 1 : 1));
            q[1] = uint8_t(y * 255 / (height > 1 ? height - 1 : 1));
            q[2] = uint8_t((x + y) * 7);
        }
    return p;
}

enum class JpegPart
{
    Whole,       // SOI, tables, image, EOI
    TablesOnly,  // SOI, DQT, DHT, EOI
    Abbreviated, // the image without its tables
};

inline std::vector<uint8_t> EncodeJpeg(const RgbPixels& p, JpegPart part = JpegPart::Whole, int quality = 85,
                                       bool progressive = false)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = p.Width;
    c.image_height = p.Height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    if (part == JpegPart::TablesOnly)
        jpeg_write_tables(&c);
    else
    {
        if (part == JpegPart::Abbreviated) jpeg_suppress_tables(&c, TRUE);
        jpeg_start_compress(&c, part == JpegPart::Whole ? TRUE : FALSE);
        while (c.next_scanline < c.image_height)
        {
            JSAMPROW row = const_cast<uint8_t*>(&p.Bytes[size_t(c.next_scanline) * p.Width * 3]);
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
    }
    std::vector<uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}

// What djpeg would produce for a whole datastream: RGB rows.
inline RgbPixels DecodeJpegPlain(const std::vector<uint8_t>& bytes)
{
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, bytes.data(), (unsigned long)bytes.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    RgbPixels p{d.output_width, d.output_height,
                std::vector<uint8_t>(size_t(d.output_width) * d.output_height * 3)};
    while (d.output_scanline < d.output_height)
    {
        JSAMPROW row = &p.Bytes[size_t(d.output_scanline) * p.Width * 3];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return p;
}

} // namespace LsTest
