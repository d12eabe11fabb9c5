#pragma once
// Finds PNG files stored inside SWF files (image tags of newer SWF versions may hold PNG bytes): the body
// is inflated for CWS files, LZMA bodies (ZWS) are refused, and each PNG signature starts a block that
// runs to its IEND chunk (or to the end of the body when its chunks run out).
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace LsTest
{

// The bytes after the 8-byte header; false with the reason when the file cannot be read.
inline bool swfBody(const std::vector<uint8_t>& file, std::vector<uint8_t>* body, std::string* why)
{
    if (file.size() < 8 || file[1] != 'W' || file[2] != 'S')
    {
        *why = "not a SWF file";
        return false;
    }
    if (file[0] == 'F')
    {
        body->assign(file.begin() + 8, file.end());
        return true;
    }
    if (file[0] == 'Z')
    {
        *why = "LZMA body refused";
        return false;
    }
    if (file[0] != 'C')
    {
        *why = "unknown signature";
        return false;
    }
    const uint32_t length =
        uint32_t(file[4]) | uint32_t(file[5]) << 8 | uint32_t(file[6]) << 16 | uint32_t(file[7]) << 24;
    // Bodies are trusted only up to 256 MiB.
    const size_t want = length > 8 && length < (256u << 20) ? length - 8 : 0;
    body->resize(want);
    z_stream z{};
    if (!want || inflateInit(&z) != Z_OK)
    {
        *why = "bad length";
        return false;
    }
    z.next_in = const_cast<Bytef*>(file.data() + 8);
    z.avail_in = uInt(file.size() - 8);
    z.next_out = body->data();
    z.avail_out = uInt(want);
    const int rc = inflate(&z, Z_FINISH);
    body->resize(want - z.avail_out);
    inflateEnd(&z);
    // A body cut short is still searched.
    if (rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR && body->empty())
    {
        *why = "inflate failed";
        return false;
    }
    return true;
}

// [start, end) of every PNG block in bytes.
inline std::vector<std::pair<size_t, size_t>> pngBlocks(const std::vector<uint8_t>& bytes)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::pair<size_t, size_t>> found;
    for (size_t i = 0; i + 8 <= bytes.size(); ++i)
    {
        if (std::memcmp(bytes.data() + i, signature, 8) != 0) continue;
        size_t at = i + 8, end = bytes.size();
        while (at + 12 <= bytes.size())
        {
            const uint64_t len = uint64_t(bytes[at]) << 24 | uint64_t(bytes[at + 1]) << 16 |
                                 uint64_t(bytes[at + 2]) << 8 | bytes[at + 3];
            const bool iend = std::memcmp(bytes.data() + at + 4, "IEND", 4) == 0;
            if (at + 12 + len > bytes.size()) break;
            at += 12 + size_t(len);
            if (iend)
            {
                end = at;
                break;
            }
        }
        found.emplace_back(i, end);
        i = end - 1;
    }
    return found;
}

} // namespace LsTest
