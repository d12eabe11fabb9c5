#pragma once
// Macroblocks for written MPEG-1 streams: address increments (with escapes and stuffing), types,
// motion codes, coded block patterns and blocks (DC-only intra blocks, escaped coefficients, the
// first-coefficient form of non-intra blocks). For what an encoder does not make: D pictures, slices
// out of order, repeated or missing, many rows, odd types.
#include "tests/vix/support/MpegWriter.h"
#include "vix/kernels/MpvVlcRows.h"
#include "vix/mpeg/MpvMbRows.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace vixtest
{

class MpegMbWriter
{
public:
    explicit MpegMbWriter(MpegWriter& w) : w_(w) {}

    // A slice header: start code, quantiser_scale, no extra information. Resets the DC predictors.
    MpegMbWriter& slice(uint8_t row, uint32_t quantiserScale = 8)
    {
        w_.startCode(row);
        bits().put(quantiserScale, 5).put(0, 1);
        dc_[0] = dc_[1] = dc_[2] = 128;
        return *this;
    }
    MpegMbWriter& raw(std::string_view text)
    {
        bits().bits(text);
        return *this;
    }
    MpegMbWriter& put(uint32_t value, int n)
    {
        bits().put(value, n);
        return *this;
    }
    MpegMbWriter& increment(int32_t n)
    {
        while (n > 33)
        {
            bits().bits("0000 0001 000");
            n -= 33;
        }
        return code(MpvMbTable::AddressIncrement, n);
    }
    MpegMbWriter& stuffing() { return raw("0000 0001 111"); }
    // P and B types by their flags.
    MpegMbWriter& typeP(int32_t flags) { return code(MpvMbTable::TypeP, flags); }
    MpegMbWriter& typeB(int32_t flags) { return code(MpvMbTable::TypeB, flags); }
    // A motion code with f = 1 (value -16..16).
    MpegMbWriter& motion(int32_t value)
    {
        code(MpvMbTable::MotionCode, std::abs(value));
        if (value != 0) bits().put(value < 0 ? 1 : 0, 1);
        return *this;
    }
    MpegMbWriter& pattern(int32_t cbp) { return code(MpvMbTable::CodedPattern, cbp); }

    // One intra block of only a DC value (8-bit precision): differential from the predictor of its
    // plane (0 luma, 1 Cb, 2 Cr), then end of block unless endOfBlock is false (D pictures).
    MpegMbWriter& dcBlock(int plane, int32_t value, bool endOfBlock = true)
    {
        const int32_t diff = value - dc_[plane];
        dc_[plane] = value;
        int size = 0;
        while ((1 << size) <= std::abs(diff))
            ++size;
        dcSize(plane == 0 ? MpvVlcTable::DcSizeLuma : MpvVlcTable::DcSizeChroma, size);
        if (size) bits().put(uint32_t(diff < 0 ? diff + (1 << size) - 1 : diff), size);
        if (endOfBlock) raw("10");
        return *this;
    }
    // Six DC-only blocks: all four luma blocks y, then cb, cr.
    MpegMbWriter& dcMacroblock(int32_t y, int32_t cb, int32_t cr, bool endOfBlock = true)
    {
        for (int i = 0; i < 4; ++i)
            dcBlock(0, y, endOfBlock);
        dcBlock(1, cb, endOfBlock);
        return dcBlock(2, cr, endOfBlock);
    }
    // An escaped coefficient (run, level -255..255 but not 0), as the block's next code.
    MpegMbWriter& escape(int run, int level)
    {
        raw("0000 01").put(uint32_t(run), 6);
        if (level >= -127 && level <= 127) return put(uint32_t(level) & 0xFF, 8);
        return put(level < 0 ? 0x80 : 0x00, 8).put(uint32_t(level) & 0xFF, 8);
    }
    // The first coefficient of a non-intra block as 1s (run 0, level +-1), then end of block.
    MpegMbWriter& interBlockOne(bool negative) { return put(1, 1).put(negative ? 1 : 0, 1).raw("10"); }
    MpegMbWriter& endOfBlock() { return raw("10"); }
    void resetDc() { dc_[0] = dc_[1] = dc_[2] = 128; }

    BitWriter& bits() { return w_.bits(); }

private:
    MpegMbWriter& code(MpvMbTable table, int32_t value)
    {
        for (const MpvMbRow& row : mpvMbRows)
            if (row.table == table && row.value == value)
            {
                bits().bits(row.code);
                return *this;
            }
        throw std::runtime_error("no code for value " + std::to_string(value));
    }
    void dcSize(MpvVlcTable table, int size)
    {
        for (const MpvVlcRow& row : mpvVlcRows)
            if (row.table == table && row.run == size)
            {
                bits().bits(row.code);
                return;
            }
        throw std::runtime_error("no dc size " + std::to_string(size));
    }
    MpegWriter& w_;
    int32_t dc_[3] = {128, 128, 128};
};

} // namespace vixtest
