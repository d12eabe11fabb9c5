#pragma once
// Glyph outlines of the fonts embedded in the conformance corpus (DefineFont, DefineFont2 and
// DefineFont3 tags), as path sets with the glyph's fill styles on the sides of each contour. Files are
// read in sorted path order until enough glyphs are found; a font or glyph that does not parse is
// passed over. Curves are flattened into 8 segments, and coordinates are in a 1024-unit em times scale.
#include "tests/render/tess/support/TessPaths.h"
#include "tools/swfblocks/SwfPngFinder.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace LsTest
{

namespace GlyphDetail
{

// Bits of a tag body; reads past the end give zeros and set Overrun.
struct BitReader
{
    const uint8_t* p;
    size_t size, bit = 0;
    bool Overrun = false;

    uint32_t U(unsigned n)
    {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i, ++bit)
        {
            const size_t byte = bit >> 3;
            if (byte >= size)
            {
                Overrun = true;
                return 0;
            }
            v = v << 1 | ((p[byte] >> (7 - (bit & 7))) & 1);
        }
        return v;
    }
    int32_t S(unsigned n)
    {
        if (!n) return 0;
        const uint32_t v = U(n);
        return n < 32 && (v >> (n - 1)) & 1 ? int32_t(v | ~((1u << n) - 1)) : int32_t(v);
    }
};

// One glyph shape record list into contours; false when it does not parse.
inline bool ReadGlyph(const uint8_t* data, size_t size, float scale, TestPathSet* out)
{
    BitReader r{data, size};
    const unsigned fillBits = r.U(4), lineBits = r.U(4);
    unsigned fill0 = 0, fill1 = 0;
    float x = 0, y = 0;
    TestContour current;
    auto finish = [&]
    {
        if (current.Points.size() >= 2) out->push_back(current);
        current = TestContour();
        current.Points.push_back({x * scale, y * scale});
        current.Left = fill0;
        current.Right = fill1;
    };
    finish();
    for (unsigned records = 0; records < 100000 && !r.Overrun; ++records)
    {
        if (!r.U(1))
        {
            const unsigned flags = r.U(5);
            if (!flags)
            {
                finish();
                return !r.Overrun;
            }
            if (flags & 0x10) return false; // new styles do not occur in glyphs
            if (flags & 0x1)
            {
                const unsigned n = r.U(5);
                x = float(r.S(n));
                y = float(r.S(n));
            }
            if (flags & 0x2) fill0 = r.U(fillBits);
            if (flags & 0x4) fill1 = r.U(fillBits);
            if (flags & 0x8) r.U(lineBits);
            finish();
        }
        else if (r.U(1))
        {
            const unsigned n = r.U(4) + 2;
            float dx = 0, dy = 0;
            if (r.U(1))
                dx = float(r.S(n)), dy = float(r.S(n));
            else if (r.U(1))
                dy = float(r.S(n));
            else
                dx = float(r.S(n));
            x += dx;
            y += dy;
            current.Points.push_back({x * scale, y * scale});
        }
        else
        {
            const unsigned n = r.U(4) + 2;
            const float cx = x + float(r.S(n)), cy = y + float(r.S(n));
            const float ax = cx + float(r.S(n)), ay = cy + float(r.S(n));
            for (int i = 1; i <= 8; ++i)
            {
                const float t = i / 8.0f, u = 1 - t;
                current.Points.push_back({(u * u * x + 2 * u * t * cx + t * t * ax) * scale,
                                          (u * u * y + 2 * u * t * cy + t * t * ay) * scale});
            }
            x = ax;
            y = ay;
        }
    }
    return false;
}

inline uint32_t Le(const std::vector<uint8_t>& b, size_t at, unsigned bytes)
{
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes && at + i < b.size(); ++i)
        v |= uint32_t(b[at + i]) << (8 * i);
    return v;
}

// The glyphs of one font tag body (code 10, 48 or 75).
inline void ReadFont(const std::vector<uint8_t>& tag, unsigned code, float scale, size_t want,
                     std::vector<TestPathSet>* out)
{
    size_t table = 2, count, offsetBytes = 2;
    if (code == 10)
        count = tag.size() >= 4 ? Le(tag, 2, 2) / 2 : 0;
    else
    {
        if (tag.size() < 5) return;
        const uint8_t flags = tag[2];
        offsetBytes = flags & 0x08 ? 4 : 2;
        const size_t name = tag[4];
        if (5 + name + 2 > tag.size()) return;
        count = Le(tag, 5 + name, 2);
        table = 5 + name + 2;
        if (code == 75) scale /= 20;
    }
    for (size_t g = 0; g < count && out->size() < want; ++g)
    {
        const size_t at = table + g * offsetBytes;
        if (at + 2 * offsetBytes > tag.size()) return;
        const size_t start = table + Le(tag, at, unsigned(offsetBytes));
        // The last glyph ends at the code table (whose offset follows the glyph offsets), or at the end
        // of a DefineFont tag.
        const size_t end = code == 10 && g + 1 == count
                               ? tag.size()
                               : table + Le(tag, at + offsetBytes, unsigned(offsetBytes));
        if (start >= end || end > tag.size()) continue;
        TestPathSet glyph;
        if (ReadGlyph(tag.data() + start, end - start, scale, &glyph) && !glyph.empty())
            out->push_back(std::move(glyph));
    }
}

} // namespace GlyphDetail

// Up to count glyphs; fewer only when the corpus holds fewer.
inline std::vector<TestPathSet> CorpusGlyphs(size_t count, float scale = 1.0f)
{
    std::vector<std::string> files;
    const std::filesystem::path root = std::filesystem::path(LS_CONFORMANCE_DIR) / "swf-corpus";
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == ".swf") files.push_back(it->path().string());
    std::sort(files.begin(), files.end());
    std::vector<TestPathSet> glyphs;
    for (const std::string& name : files)
    {
        if (glyphs.size() >= count) break;
        std::ifstream f(name, std::ios::binary);
        const std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)),
                                        std::istreambuf_iterator<char>());
        std::vector<uint8_t> body;
        std::string why;
        if (!swfBody(file, &body, &why) || body.empty()) continue;
        size_t at = ((5 + 4 * (body[0] >> 3)) + 7) / 8 + 4;
        while (at + 2 <= body.size() && glyphs.size() < count)
        {
            const uint32_t head = GlyphDetail::Le(body, at, 2);
            at += 2;
            const unsigned code = head >> 6;
            size_t length = head & 63;
            if (length == 63)
            {
                if (at + 4 > body.size()) break;
                length = GlyphDetail::Le(body, at, 4);
                at += 4;
            }
            if (code == 0 || length > body.size() - at) break;
            if (code == 10 || code == 48 || code == 75)
            {
                const std::vector<uint8_t> tag(body.begin() + at, body.begin() + at + length);
                GlyphDetail::ReadFont(tag, code, scale, count, &glyphs);
            }
            at += length;
        }
    }
    return glyphs;
}

} // namespace LsTest
