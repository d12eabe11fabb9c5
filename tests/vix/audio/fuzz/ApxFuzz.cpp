// APX: the first byte picks the header's share of the input and the output kind; the header goes through
// the analysis and sets a decoder up as the plug-in does, the rest is decoded in pieces. Outputs are
// exactly as large as the capacity given.
#include "vix/audio/VixApxDec.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const size_t headerSize = std::min<size_t>(size - 1, data[0] & 0x7F ? (data[0] & 0x7F) * 2 : 96);
    const bool floats = data[0] & 0x80;
    const uint8_t* header = data + 1;
    const uint8_t* body = header + headerSize;
    size_t left = size - 1 - headerSize;

    VixApxHeaderInfo info{};
    vixApxDec_AnalyzeHeader(header, uint32_t(headerSize), &info);
    VixApxDecoder dec;
    vixApxDec_Reset(&dec);
    vixApxDec_SetNumChannels(&dec, info.NumChannels);
    vixApxDec_CalcCoefficients(&dec, info.CutoffFrequency, info.SamplingRate);
    for (uint32_t c = 0; c < info.NumChannels && c < VIXAPX_MAX_CHANNELS; ++c)
        vixApxDec_SetHistory(&dec, c, info.Hist1[c], info.Hist2[c]);

    const uint32_t capacity = 32 * 5 + (left % 40);
    std::vector<std::vector<int16_t>> o16(VIXAPX_MAX_CHANNELS, std::vector<int16_t>(capacity));
    std::vector<std::vector<float>> of(VIXAPX_MAX_CHANNELS, std::vector<float>(capacity));
    int16_t* p16[VIXAPX_MAX_CHANNELS];
    float* pf[VIXAPX_MAX_CHANNELS];
    for (uint32_t c = 0; c < VIXAPX_MAX_CHANNELS; ++c)
    {
        p16[c] = o16[c].data();
        pf[c] = of[c].data();
    }
    for (int round = 0; round < 64 && left > 0; ++round)
    {
        const uint32_t piece = uint32_t(std::min<size_t>(left, 50 + round * 37));
        uint32_t used = 0;
        const uint32_t n = floats ? vixApxDec_DecodeFloat32(&dec, capacity, body, piece, &used, dec.NumChannels, pf,
                                                            capacity)
                                  : vixApxDec_DecodeInt16(&dec, capacity, body, piece, &used, 0, p16, capacity);
        if (n > capacity || used > piece) abort();
        if (used == 0) break;
        body += used;
        left -= used;
    }
    return 0;
}
