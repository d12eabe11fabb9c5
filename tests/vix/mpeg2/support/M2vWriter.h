#pragma once
// Writes MPEG-2 video elementary streams for tests: the MPEG-1 headers of MpegWriter, the MPEG-2
// extensions with any field values, slice headers and chosen macroblocks (types by their MPEG-2
// flags, DC-only intra blocks and first-coefficient non-intra blocks through MpegMbWriter).
#include "tests/vix/support/MpegMbWriter.h"
#include "tests/vix/support/MpegWriter.h"
#include "vix/mpeg2/M2vVlcRows.h"

#include <stdexcept>
#include <string>

namespace vixtest
{

struct SequenceExtFields
{
    uint32_t profileLevel = 0x48, progressive = 1, chroma = 1, hExt = 0, vExt = 0, bitRateExt = 0;
    uint32_t vbvExt = 0, lowDelay = 0, frameRateN = 0, frameRateD = 0;
};

struct CodingExtFields
{
    uint32_t fCode[2][2] = {{15, 15}, {15, 15}};
    uint32_t dcPrecision = 0, structure = 3, topFieldFirst = 0, framePredFrameDct = 1, concealment = 0;
    uint32_t qScaleType = 0, intraVlc = 0, alternateScan = 0, repeatFirstField = 0, chroma420 = 0;
    uint32_t progressiveFrame = 1, composite = 0;
};

class M2vWriter
{
public:
    MpegWriter& w() { return w_; }
    BitWriter& bits() { return w_.bits(); }
    MpegMbWriter& mb() { return mb_; }

    M2vWriter& sequence(const SequenceFields& f = {})
    {
        w_.sequence(f);
        return *this;
    }
    M2vWriter& sequenceExtension(const SequenceExtFields& f = {})
    {
        extension(1);
        bits().put(f.profileLevel, 8).put(f.progressive, 1).put(f.chroma, 2).put(f.hExt, 2).put(f.vExt, 2);
        bits().put(f.bitRateExt, 12).put(1, 1).put(f.vbvExt, 8).put(f.lowDelay, 1).put(f.frameRateN, 2);
        bits().put(f.frameRateD, 5);
        return *this;
    }
    M2vWriter& group(const GroupFields& f = {})
    {
        w_.group(f);
        return *this;
    }
    M2vWriter& picture(const PictureFields& f)
    {
        w_.picture(f);
        return *this;
    }
    M2vWriter& picture(uint32_t codingType, uint32_t temporalReference = 0)
    {
        PictureFields f;
        f.codingType = codingType;
        f.temporalReference = temporalReference;
        f.forwardFCode = f.backwardFCode = 7;
        return picture(f);
    }
    M2vWriter& codingExtension(const CodingExtFields& f = {})
    {
        extension(8);
        for (const auto& d : f.fCode)
            for (uint32_t v : d)
                bits().put(v, 4);
        bits().put(f.dcPrecision, 2).put(f.structure, 2).put(f.topFieldFirst, 1).put(f.framePredFrameDct, 1);
        bits().put(f.concealment, 1).put(f.qScaleType, 1).put(f.intraVlc, 1).put(f.alternateScan, 1);
        bits().put(f.repeatFirstField, 1).put(f.chroma420, 1).put(f.progressiveFrame, 1).put(f.composite, 1);
        return *this;
    }
    // An extension start code and its 4-bit identifier; the caller writes the rest.
    M2vWriter& extension(uint32_t id)
    {
        w_.startCode(0xB5);
        bits().put(id, 4);
        return *this;
    }
    M2vWriter& userData(std::string_view text)
    {
        w_.userData(text);
        return *this;
    }
    // Slice header: start code of row + 1 (low 7 bits), the vertical position extension when tall,
    // quantiser_scale_code, no extra information. Resets the writer's DC predictors.
    M2vWriter& slice(int32_t row, uint32_t qScaleCode = 8, bool tall = false)
    {
        w_.startCode(uint8_t(tall ? (row % 128) + 1 : row + 1));
        if (tall) bits().put(uint32_t(row / 128), 3);
        bits().put(qScaleCode, 5).put(0, 1);
        mb_.resetDc();
        return *this;
    }
    // The macroblock_type code of the given flags.
    M2vWriter& type(M2vRowTable table, int32_t flags)
    {
        for (const M2vRow& row : m2vRows)
            if (row.table == table && row.value == flags)
            {
                bits().bits(row.code);
                return *this;
            }
        throw std::runtime_error("no macroblock type " + std::to_string(flags));
    }
    // An intra macroblock of DC-only blocks at an increment (frame_pred_frame_dct set, no quant).
    M2vWriter& grayIntra(int32_t increment = 1, int32_t y = 128)
    {
        mb_.increment(increment);
        type(M2vRowTable::TypeI, M2V_MB_INTRA);
        mb_.dcMacroblock(y, 128, 128);
        return *this;
    }
    M2vWriter& raw(std::string_view text)
    {
        bits().bits(text);
        return *this;
    }
    M2vWriter& sequenceEnd()
    {
        w_.sequenceEnd();
        return *this;
    }
    const std::vector<uint8_t>& data() { return w_.data(); }

    // Sequence header, sequence extension and an I frame picture with its coding extension.
    M2vWriter& intraPicture(uint32_t width, uint32_t height, const CodingExtFields& coding = {})
    {
        SequenceFields s;
        s.width = width;
        s.height = height;
        sequence(s).sequenceExtension().picture(1).codingExtension(coding);
        return *this;
    }

private:
    MpegWriter w_;
    MpegMbWriter mb_{w_};
};

} // namespace vixtest
