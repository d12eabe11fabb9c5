#pragma once
// A reference MPEG-1 block decoder that reads one code at a time, straight from the B.12-B.14 rows
// and the decoding rules: DC size and differential, the non-intra first-coefficient form, run/level
// codes, the escape with its 8- or 16-bit level, end of block, the scan bound and the zero-level
// check. The block decoders group the codes of one look-ahead byte into one step; an error inside a
// step leaves the cache where that step began, which the oracle tracks with the step's start.
#include "vix/kernels/MpvVlcRows.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vixtest
{

enum class OracleStart
{
    Intra8,
    Intra11,
    Inter,
};

struct OracleBlock
{
    OracleStart start = OracleStart::Intra8;
    bool chroma = false;            // intra: which DC size table
    uint32_t pictureCodingType = 1; // 4: the 8-bit intra member stops after the DC
    uint32_t quantScale = 1;
    const uint8_t* matrix = nullptr; // natural positions
    int32_t predictor = 1024;
};

struct OracleResult
{
    std::array<int32_t, 64> value{}; // inverse-quantised values at natural positions
    std::array<bool, 64> written{};
    int32_t predictor = 0;
    int32_t result = 0;
    bool error = false;
    int64_t bitsConsumed = 0;
    int codes = 0; // codes decoded, end of block included
};

class BlockOracle
{
public:
    BlockOracle()
    {
        for (const MpvVlcRow& row : mpvVlcRows)
        {
            MpvVlcCode code = mpvVlcCode(row.code);
            if (row.table == MpvVlcTable::DctCoefZero && row.kind != MpvVlcKind::FirstOnly)
                fill(coef_, code, row.kind, row.run, row.level);
            else if (row.table == MpvVlcTable::DcSizeLuma)
                fill(luma_, code, row.kind, row.run, 0);
            else if (row.table == MpvVlcTable::DcSizeChroma)
                fill(chroma_, code, row.kind, row.run, 0);
        }
    }

    // Decodes one block from bit `bitOffset` of data[0..size) (zeros past the end).
    OracleResult decode(const OracleBlock& block, const uint8_t* data, size_t size,
                        int64_t bitOffset = 0) const
    {
        Reader in{data, size, bitOffset};
        OracleResult r;
        r.predictor = block.predictor;
        int index = 0;
        int32_t firstPos = 0, lastPos = 0;
        auto store = [&](int k, int32_t level, bool negative)
        {
            int p = zigzag[k];
            uint32_t f = block.start == OracleStart::Inter ? 2u * uint32_t(level) + 1 : 2u * uint32_t(level);
            int32_t v = int32_t((f * block.quantScale * block.matrix[p]) >> 4);
            if (v != 0) v = (v - 1) | 1;
            r.value[p] = negative ? -v : v;
            r.written[p] = true;
            lastPos = p;
        };
        auto finish = [&]
        {
            r.result = lastPos == firstPos ? lastPos : -lastPos;
            r.bitsConsumed = in.pos - bitOffset;
            return r;
        };

        if (block.start != OracleStart::Inter)
        {
            bool eight = block.start == OracleStart::Intra8;
            int size, length;
            dcSize(in, block.chroma, eight, size, length);
            in.pos += length;
            int32_t differential = 0;
            if (size > 0)
            {
                int32_t v = int32_t(in.read(size));
                differential = (v >> (size - 1)) ? v : v - ((1 << size) - 1);
            }
            if (eight) differential *= 8;
            r.predictor = int32_t(uint32_t(r.predictor) + uint32_t(differential));
            r.value[0] = r.predictor;
            r.written[0] = true;
            ++r.codes;
            if (eight && block.pictureCodingType == 4) return finish();
        }
        else
        {
            Code c = codeAt(in, true);
            in.pos += c.length;
            index = c.run;
            store(index, c.level < 0 ? -c.level : c.level, c.level < 0);
            firstPos = lastPos;
            ++r.codes;
        }

        for (;;)
        {
            const int64_t stepStart = in.pos;
            Code c = codeAt(in, false);
            ++r.codes;
            if (c.kind == MpvVlcKind::EndOfBlock)
            {
                in.pos += 2;
                return finish();
            }
            int32_t magnitude = c.level < 0 ? -c.level : c.level;
            if (c.kind == MpvVlcKind::Escape || c.length > 8)
            {
                // An escape is checked before it is consumed, a table-driven code after.
                if (c.kind != MpvVlcKind::Escape) in.pos += c.length;
                index += c.run + 1;
                if (index >= 64 || magnitude == 0)
                {
                    r.error = true;
                    return finish();
                }
                store(index, magnitude, c.level < 0);
                if (c.kind == MpvVlcKind::Escape) in.pos += c.length;
                continue;
            }
            // A short code: it and what follows it wholly inside the byte form one step.
            index += c.run + 1;
            if (index >= 64)
            {
                r.error = true;
                in.pos = stepStart;
                return finish();
            }
            store(index, magnitude, c.level < 0);
            in.pos += c.length;
            if (endOfBlockFits(in, stepStart))
            {
                in.pos += 2;
                ++r.codes;
                return finish();
            }
            Code second = codeAt(in, false);
            if (second.kind != MpvVlcKind::Value || second.length > 8 ||
                in.pos + second.length > stepStart + 8)
                continue;
            ++r.codes;
            index += second.run + 1;
            if (index >= 64)
            {
                r.error = true;
                in.pos = stepStart;
                return finish();
            }
            store(index, second.level < 0 ? -second.level : second.level, second.level < 0);
            in.pos += second.length;
            if (endOfBlockFits(in, stepStart))
            {
                in.pos += 2;
                ++r.codes;
                return finish();
            }
        }
    }

    static constexpr std::array<int, 64> zigzag = {
        0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
        41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
        30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

private:
    struct Reader
    {
        const uint8_t* data;
        size_t size;
        int64_t pos;
        uint32_t peek(int n) const
        {
            uint64_t v = 0;
            int64_t byte = pos >> 3;
            for (int i = 0; i < 5; ++i)
            {
                int64_t b = byte + i;
                v = v << 8 | (b >= 0 && b < int64_t(size) ? data[b] : 0);
            }
            return uint32_t((v << (24 + (pos & 7))) >> (64 - n));
        }
        uint32_t read(int n)
        {
            uint32_t v = peek(n);
            pos += n;
            return v;
        }
    };

    struct Entry
    {
        MpvVlcKind kind = MpvVlcKind::Value;
        int8_t length = 0; // 0: no code
        int16_t run = 0, level = 0;
    };
    struct Code
    {
        MpvVlcKind kind;
        int length; // with the sign bit, or the escape's whole length
        int run;
        int level; // signed
    };

    // Every 16-bit look-ahead that begins with the code.
    static void fill(std::vector<Entry>& table, MpvVlcCode code, MpvVlcKind kind, int run, int level)
    {
        if (table.empty()) table.resize(1 << 16);
        int span = 1 << (16 - code.length);
        for (int i = 0; i < span; ++i)
            table[(code.bits << (16 - code.length)) + i] = {kind, int8_t(code.length), int16_t(run),
                                                            int16_t(level)};
    }

    void dcSize(const Reader& in, bool chroma, bool eightBit, int& size, int& length) const
    {
        uint32_t ahead = in.peek(16);
        if (eightBit && (ahead >> 9) == 127)
        {
            // Seven 1 bits: size 8, resolved without its last bit for chrominance, and standing for
            // the (invalid here) longer luminance codes.
            size = 8;
            length = chroma ? 8 : 7;
            return;
        }
        const Entry& e = (chroma ? chroma_ : luma_)[ahead];
        size = e.run;
        length = e.length;
    }

    bool endOfBlockFits(const Reader& in, int64_t stepStart) const
    {
        return in.pos + 2 <= stepStart + 8 && in.peek(2) == 2;
    }

    Code codeAt(const Reader& in, bool first) const
    {
        uint32_t ahead = in.peek(32);
        if (first && (ahead >> 31)) return {MpvVlcKind::Value, 2, 0, (ahead >> 30) & 1 ? -1 : 1};
        if ((ahead >> 26) == 1)
        {
            int run = (ahead >> 20) & 63;
            int field = int8_t(uint8_t(ahead >> 12));
            if (field == 0) return {MpvVlcKind::Escape, 28, run, int((ahead >> 4) & 0xFF)};
            if (field == -128) return {MpvVlcKind::Escape, 28, run, int((ahead >> 4) & 0xFF) - 256};
            return {MpvVlcKind::Escape, 20, run, field};
        }
        // Eleven leading zeros read as the 16-bit code with the four bits after the twelfth.
        uint32_t top = ahead >> 16;
        if ((top >> 5) == 0) top = 0x0010 | (top & 15);
        const Entry& e = coef_[top];
        int length = e.length + 1;
        bool negative = ((ahead << e.length) >> 31) != 0;
        if (e.kind == MpvVlcKind::EndOfBlock) return {MpvVlcKind::EndOfBlock, 2, 0, 0};
        return {MpvVlcKind::Value, length, e.run, negative ? -e.level : e.level};
    }

    std::vector<Entry> coef_, luma_, chroma_;
};

} // namespace vixtest
