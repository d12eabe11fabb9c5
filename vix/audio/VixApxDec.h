#pragma once
// APX: 4-bit ADPCM audio of the @SFA stream. Header analysis into a description, and a decoder state
// owned by the caller that turns frames (one 18-byte block per channel: a 16-bit scale value and 32
// signed nibbles, high nibble first) into planar 16-bit or float samples.
//
// The float path evaluates the second-order prediction four samples at a time through a 6 x 4 matrix
// (history pair and four scaled nibbles -> four outputs), so no sample waits on the one before it.
// Threading: a state is used by one thread at a time; the module keeps only its banner.
// Errors: the analysis reports nothing (0 for an unusable header); the float decode reports a channel
// count that is not the state's ("E05122201A") and decodes nothing.
#include <cstdint>

enum : uint32_t
{
    VIXAPX_MAX_CHANNELS = 8,
    VIXAPX_BLOCK_BYTES = 18,
    VIXAPX_BLOCK_SAMPLES = 32,
};

struct VixApxHeaderInfo
{
    uint8_t Version;
    uint8_t EncodingType;
    uint8_t BitsPerSample;
    uint8_t BlockSize;
    uint8_t NumChannels;
    uint32_t SamplingRate;
    uint32_t TotalSamples;
    uint32_t SamplesPerBlock;
    uint16_t CutoffFrequency;
    int16_t Hist1[VIXAPX_MAX_CHANNELS];
    int16_t Hist2[VIXAPX_MAX_CHANNELS];
    int32_t LoopAlignment;
    uint16_t LoopCount;
    uint16_t LoopType;
    uint32_t LoopStartSample;
    uint32_t LoopStartByte;
    uint32_t LoopEndSample;
    uint32_t LoopEndByte;
    uint8_t AinfId[16];
    uint16_t AinfValue;
    uint16_t AinfValue2;
    uint16_t AinfValue3;
};

struct VixApxDecoder
{
    // Rows: hist1, hist2, x0..x3; column k: contribution to output k of a four-sample group.
    float Matrix[6][4];
    float FloatHist[VIXAPX_MAX_CHANNELS][2];
    uint8_t NumChannels;
    int16_t Coef1; // 4096 = 1.0
    int16_t Coef2;
    int16_t Hist[VIXAPX_MAX_CHANNELS][2];
};

// The data offset, or 0 for a header that is not usable within the given bytes.
uint32_t vixApxDec_AnalyzeHeader(const void* header, uint32_t size, VixApxHeaderInfo* info);
void vixApxDec_Reset(VixApxDecoder* dec);
// 1 to 8; any other count stores nothing.
void vixApxDec_SetNumChannels(VixApxDecoder* dec, uint32_t count);
void vixApxDec_CalcCoefficients(VixApxDecoder* dec, uint32_t cutoff, uint32_t sampleRate);
void vixApxDec_SetHistory(VixApxDecoder* dec, uint32_t channel, int16_t hist1, int16_t hist2);
// Samples written per channel; *consumed the bytes used. Requests round up to whole 32-sample frames.
uint32_t vixApxDec_DecodeInt16(VixApxDecoder* dec, uint32_t requested, const void* data, uint32_t dataSize,
                               uint32_t* consumed, uint32_t numChannels, int16_t* const* outputs,
                               uint32_t capacity);
uint32_t vixApxDec_DecodeFloat32(VixApxDecoder* dec, uint32_t requested, const void* data, uint32_t dataSize,
                                 uint32_t* consumed, uint32_t numChannels, float* const* outputs,
                                 uint32_t capacity);
// The banner once a header was analysed (null before).
const char* vixApxDec_GetBanner();
