#pragma once
// Writes MPEG-1 video elementary streams field by field: headers with any field values (forbidden
// ones included), user data and bare slice start codes. Every start code is byte-aligned; fields
// are written most significant bit first.
#include "tests/vix/kernels/support/BitWriter.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace vixtest
{

struct SequenceFields
{
    uint32_t width = 176, height = 144, aspect = 1, frameRateCode = 3;
    uint32_t bitRate = 0x3FFFF, marker = 1, vbvBufferSize = 20, constrained = 0;
    const uint8_t* intraMatrix = nullptr;    // 64 values in scan order, or none
    const uint8_t* nonIntraMatrix = nullptr; // 64 values in scan order, or none
};

struct GroupFields
{
    uint32_t dropFrame = 0, hours = 0, minutes = 0, marker = 1, seconds = 0, pictures = 0;
    uint32_t closedGop = 0, brokenLink = 0;
};

struct PictureFields
{
    uint32_t temporalReference = 0, codingType = 1, vbvDelay = 0xFFFF;
    uint32_t fullPelForward = 0, forwardFCode = 1, fullPelBackward = 0, backwardFCode = 1;
    std::vector<uint8_t> extraBytes; // each written after an extra_bit_picture of 1
};

class MpegWriter
{
public:
    MpegWriter& startCode(uint8_t code)
    {
        align();
        bits_.put(0x000001, 24).put(code, 8);
        return *this;
    }
    MpegWriter& sequence(const SequenceFields& f)
    {
        startCode(0xB3);
        bits_.put(f.width, 12).put(f.height, 12).put(f.aspect, 4).put(f.frameRateCode, 4);
        bits_.put(f.bitRate, 18).put(f.marker, 1).put(f.vbvBufferSize, 10).put(f.constrained, 1);
        matrix(f.intraMatrix);
        matrix(f.nonIntraMatrix);
        return *this;
    }
    MpegWriter& group(const GroupFields& f)
    {
        startCode(0xB8);
        bits_.put(f.dropFrame, 1).put(f.hours, 5).put(f.minutes, 6).put(f.marker, 1);
        bits_.put(f.seconds, 6).put(f.pictures, 6).put(f.closedGop, 1).put(f.brokenLink, 1);
        return *this;
    }
    MpegWriter& picture(const PictureFields& f)
    {
        startCode(0x00);
        bits_.put(f.temporalReference, 10).put(f.codingType, 3).put(f.vbvDelay, 16);
        if (f.codingType == 2 || f.codingType == 3) bits_.put(f.fullPelForward, 1).put(f.forwardFCode, 3);
        if (f.codingType == 3) bits_.put(f.fullPelBackward, 1).put(f.backwardFCode, 3);
        for (uint8_t b : f.extraBytes)
            bits_.put(1, 1).put(b, 8);
        bits_.put(0, 1);
        return *this;
    }
    MpegWriter& userData(std::string_view text)
    {
        startCode(0xB2);
        return bytes(text);
    }
    MpegWriter& bytes(std::string_view text)
    {
        for (char c : text)
            bits_.put(uint8_t(c), 8);
        return *this;
    }
    // A slice start code and a few payload bytes (no macroblocks).
    MpegWriter& slice(uint8_t row, uint32_t quantiserScale = 8)
    {
        startCode(row);
        bits_.put(quantiserScale, 5).put(0, 1).put(0, 26);
        return *this;
    }
    MpegWriter& sequenceEnd() { return startCode(0xB7); }
    // The bits after the last header, for macroblocks (MpegMbWriter).
    BitWriter& bits() { return bits_; }
    const std::vector<uint8_t>& data()
    {
        align();
        return bits_.bytes();
    }

private:
    void matrix(const uint8_t* m)
    {
        bits_.put(m ? 1 : 0, 1);
        if (m)
            for (int i = 0; i < 64; ++i)
                bits_.put(m[i], 8);
    }
    void align()
    {
        if (bits_.bitCount() % 8) bits_.zeros(int(8 - bits_.bitCount() % 8));
    }
    BitWriter bits_;
};

} // namespace vixtest
