#pragma once
// PNG fixtures for the reader tests, written through libpng's own writer, and the rows libpng's
// simplified reader gives for the same bytes.
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace LsTest
{

struct PngFixture
{
    uint32_t Width = 5, Height = 4;
    int ColorType = PNG_COLOR_TYPE_RGB;
    int BitDepth = 8;
    bool Trns = false;
    bool Gamma = false;
    bool Interlaced = false;
    bool Flat = false; // every sample 0: the smallest file of its size
};

inline void pngAppend(png_structp png, png_bytep data, png_size_t n)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
inline void pngNoFlush(png_structp) {}

inline unsigned pngChannels(int colorType)
{
    switch (colorType)
    {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
        return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    default:
        return 4;
    }
}

// Pixel samples follow a pattern over the depth's range; 16-bit samples are the 8-bit pattern times
// 257, so that their high bytes are the samples of the same picture written with 8 bits.
inline std::vector<uint8_t> writePng(const PngFixture& s)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, pngAppend, pngNoFlush);
    png_set_IHDR(png, info, s.Width, s.Height, s.BitDepth, s.ColorType,
                 s.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    png_byte alphas[16];
    if (s.ColorType == PNG_COLOR_TYPE_PALETTE)
    {
        const unsigned n = 1u << (s.BitDepth < 4 ? s.BitDepth : 4);
        for (unsigned i = 0; i < n; ++i)
        {
            palette[i] = {png_byte(i * 16), png_byte(255 - i * 9), png_byte(i * 7)};
            alphas[i] = png_byte(255 - i * 13);
        }
        png_set_PLTE(png, info, palette, int(n));
        if (s.Trns) png_set_tRNS(png, info, alphas, int(n), nullptr);
    }
    else if (s.Trns)
    {
        png_color_16 key{};
        const png_uint_16 scale = s.BitDepth == 16 ? 257 : 1;
        key.gray = scale;
        key.red = scale, key.green = 2 * scale, key.blue = 3 * scale;
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    if (s.Gamma) png_set_gAMA(png, info, 1.0 / 1.8);
    png_write_info(png, info);
    if (s.BitDepth == 16) png_set_swap(png); // rows below are little-endian samples
    const unsigned channels = pngChannels(s.ColorType);
    const size_t rowBytes = (size_t(s.Width) * channels * s.BitDepth + 7) / 8;
    std::vector<std::vector<uint8_t>> rows(s.Height, std::vector<uint8_t>(rowBytes));
    const unsigned maxSample = s.ColorType == PNG_COLOR_TYPE_PALETTE
                                   ? (1u << (s.BitDepth < 4 ? s.BitDepth : 4)) - 1
                                   : (1u << (s.BitDepth < 8 ? s.BitDepth : 8)) - 1;
    for (uint32_t y = 0; y < s.Height; ++y)
        for (uint32_t x = 0; x < s.Width * channels; ++x)
        {
            unsigned v = s.Flat ? 0 : (x * 37 + y * 101 + 11) % (maxSample + 1);
            if (y == 0 && x < channels && !s.Flat) v = 1; // pixel (0, 0) matches the tRNS key
            if (y == 0 && x < channels && !s.Flat && s.ColorType == PNG_COLOR_TYPE_RGB) v = x + 1;
            uint8_t* row = rows[y].data();
            if (s.BitDepth == 16)
            {
                v *= 257;
                row[x * 2] = uint8_t(v), row[x * 2 + 1] = uint8_t(v >> 8);
            }
            else if (s.BitDepth == 8)
                row[x] = uint8_t(v);
            else
            {
                const unsigned bit = x * s.BitDepth;
                row[bit / 8] |= uint8_t(v << (8 - s.BitDepth - bit % 8));
            }
        }
    std::vector<png_bytep> pointers;
    for (auto& r : rows)
        pointers.push_back(r.data());
    png_write_image(png, pointers.data()); // every Adam7 pass when interlaced
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A PNG that is a header and nothing else: the signature, an 8-bit RGBA IHDR of the given size, an
// empty IDAT and IEND (57 bytes).
inline std::vector<uint8_t> pngHeaderOnly(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    auto put32 = [&](uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (24 - 8 * i)));
    };
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data)
    {
        put32(uint32_t(data.size()));
        const size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        put32(uint32_t(::crc32(0, out.data() + start, uInt(out.size() - start))));
    };
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {width, height})
        for (int i = 0; i < 4; ++i)
            ihdr.push_back(uint8_t(v >> (24 - 8 * i)));
    ihdr.insert(ihdr.end(), {8, PNG_COLOR_TYPE_RGB_ALPHA, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", {});
    chunk("IEND", {});
    return out;
}

// Rows as libpng's simplified reader gives them: RGBA when alpha is set, else RGB; empty on failure.
inline std::vector<uint8_t> simplifiedRows(const std::vector<uint8_t>& file, bool alpha)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return {};
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    std::vector<uint8_t> rows(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rows.data(), 0, nullptr)) return {};
    return rows;
}

} // namespace LsTest
