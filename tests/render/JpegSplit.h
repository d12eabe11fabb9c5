#pragma once
// Splits a whole JPEG datastream the way SWF files store them: its tables (every DQT and DHT segment)
// as a tables-only datastream, and the image without them.
#include <cstdint>
#include <vector>

namespace LsTest
{

struct JpegSplitParts
{
    std::vector<uint8_t> Tables; // SOI, DQT and DHT segments, EOI
    std::vector<uint8_t> Image;  // SOI, the other segments, the scans, EOI
};

// False when the stream is not a plain sequence of segments up to its first scan.
inline bool SplitJpegTables(const std::vector<uint8_t>& whole, JpegSplitParts* out)
{
    if (whole.size() < 4 || whole[0] != 0xFF || whole[1] != 0xD8) return false;
    out->Tables = {0xFF, 0xD8};
    out->Image = {0xFF, 0xD8};
    size_t at = 2;
    while (at + 4 <= whole.size() && whole[at] == 0xFF)
    {
        const uint8_t marker = whole[at + 1];
        if (marker == 0xDA) break; // the first scan: the rest is the image's
        const size_t length = size_t(whole[at + 2]) << 8 | whole[at + 3];
        if (at + 2 + length > whole.size()) return false;
        const bool table = marker == 0xDB || marker == 0xC4;
        std::vector<uint8_t>& to = table ? out->Tables : out->Image;
        to.insert(to.end(), whole.begin() + long(at), whole.begin() + long(at + 2 + length));
        at += 2 + length;
    }
    if (at + 2 > whole.size() || whole[at + 1] != 0xDA) return false;
    // Scans after the first may carry DHT segments of their own; they stay in the image.
    out->Image.insert(out->Image.end(), whole.begin() + long(at), whole.end());
    out->Tables.push_back(0xFF), out->Tables.push_back(0xD9);
    return true;
}

} // namespace LsTest
