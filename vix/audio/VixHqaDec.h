#pragma once
// HQA: the transform audio format of the @SFA stream (1024 samples per block and channel, up to 16
// channels). The decoder lives in a caller work area: a stream header sets it up, then each block is
// loaded whole and decoded in eight sub-frames of 128 float samples per channel. A range (samples to
// drop, then samples to deliver) positions the output within the stream.
//
// Input may come in two pieces (the halves of a ring): the second continues the first. Garbage before
// a header or block is skipped one candidate at a time ("H" for headers, 0xFF for blocks) through the
// consumed count with result 10.
// Threading: a decoder is used by one thread at a time; the library counter is atomic.
// Errors: result codes only (below); nothing is reported.
#include <cstdint>

enum : int32_t
{
    VIXHQA_OK = 0,
    VIXHQA_INVALID_ARGUMENT = 1,
    VIXHQA_INVALID_HEADER = 2,
    VIXHQA_UNSUPPORTED_VERSION = 3,
    VIXHQA_NOT_INITIALIZED = 5,
    VIXHQA_NO_HEADER = 6,
    VIXHQA_WORK_TOO_SMALL = 7,
    VIXHQA_LAYOUT_EXCEEDS_WORK = 8,
    VIXHQA_NEED_MORE_DATA = 9,
    VIXHQA_RESYNC = 10,
    VIXHQA_UNSUPPORTED_STREAM = 11,
    VIXHQA_CRC_MISMATCH = 12,
};

enum : uint32_t
{
    VIXHQA_MAX_CHANNELS = 16,
    VIXHQA_BANDS = 128,
    VIXHQA_SUBFRAMES = 8,
    VIXHQA_BLOCK_SAMPLES = 1024,
};

struct VixHqaHeader
{
    int32_t HeaderSize;
    int32_t SampleRate;
    int32_t BlockCount;
    int32_t EncoderDelay;
    int32_t EndPadding;
    int32_t BlockSize;
    int32_t NumChannels;
    int32_t MaxResolution;
    int32_t MinResolution;
    int32_t TotalBands;
    int32_t BaseBands;
    int32_t StereoBands;
    int32_t HfrGroupSize;
    int32_t TrackCount;
    int32_t ChannelConfig;
    int32_t LoopStartBlock;
    int32_t LoopStartOffset;
    int32_t LoopEndBlock;
    int32_t LoopEndPadding;
    float Volume;
    const uint8_t* Comment; // into the parsed bytes
    int32_t CommentLength;
};

struct VixHqaTransform
{
    float Overlap[VIXHQA_BANDS];
    float Work[2][VIXHQA_BANDS];
};

struct VixHqaChannel
{
    float Spectrum[VIXHQA_BANDS];
    float Gain[VIXHQA_BANDS];
    uint8_t Scale[VIXHQA_BANDS]; // the coded bands, then the high-frequency group scales
    uint8_t Resolution[VIXHQA_BANDS];
    uint8_t Intensity[VIXHQA_SUBFRAMES];
    int32_t Type; // 0 discrete, 1 stereo primary, 2 stereo secondary
    int32_t CodedBands;
    VixHqaTransform* Transform; // null without output
};

struct VixHqaDecoder
{
    int32_t Capacity;
    int32_t NumChannels;
    int32_t SampleRate;
    int32_t BlockCount;
    int32_t EncoderDelay;
    int32_t EndPadding;
    int32_t LoopStartBlock;
    int32_t LoopStartOffset;
    int32_t LoopEndBlock;
    int32_t LoopEndPadding;
    int32_t BlockSize;
    int32_t BlockBits;
    int32_t TotalBands;
    int32_t BaseBands;
    int32_t StereoBands;
    int32_t HfrGroupCount;
    int32_t HfrGroupSize;
    int32_t TrackCount;
    int32_t ChannelConfig;
    float Volume; // kept, not applied
    int32_t HeaderSize; // 0 while no header is decoded
    int32_t NoiseLevel;
    int32_t EvalBoundary;
    int32_t State; // 0 no block; 1 loaded; 2 block header read; 3..10 after sub-frames 1..8; 11 finished
    int32_t BitPos;
    int32_t BlockBufferSize;
    uint8_t* Block;
    VixHqaChannel* Channels[VIXHQA_MAX_CHANNELS];
    int64_t Skip;
    int64_t Remaining;
};

int32_t vixHqaDec_Initialize();
int32_t vixHqaDec_Finalize();
// The banner once the library was started (null before).
const char* vixHqaDec_GetBanner();
// CRC-16, polynomial 0x8005, initial value crc.
uint16_t vixHqaDec_Crc16(uint16_t crc, const void* bytes, uint32_t size);
int32_t vixHqaDec_Create(int32_t capacity, int32_t noOutput, void* work, uint32_t workSize, VixHqaDecoder** out);
int32_t vixHqaDec_Destroy(VixHqaDecoder* dec);
int32_t vixHqaDec_Reset(VixHqaDecoder* dec);
int32_t vixHqaDec_ParseHeader(const void* bytes, uint32_t size, VixHqaHeader* header);
int32_t vixHqaDec_DecodeHeader(VixHqaDecoder* dec, const void* first, uint32_t firstSize, const void* second,
                               uint32_t secondSize, uint32_t* consumed);
int32_t vixHqaDec_GetNumChannels(const VixHqaDecoder* dec, int32_t* value);
int32_t vixHqaDec_GetBlockSize(const VixHqaDecoder* dec, int32_t* value);
int32_t vixHqaDec_GetSampleInfo(const VixHqaDecoder* dec, int32_t* blockCount, int32_t* delay, int32_t* padding);
int32_t vixHqaDec_GetLoopInfo(const VixHqaDecoder* dec, int32_t* startBlock, int32_t* startOffset,
                              int32_t* endBlock, int32_t* endPadding);
int32_t vixHqaDec_SetRange(VixHqaDecoder* dec, int64_t skip, int64_t remaining);
int32_t vixHqaDec_IsFinished(const VixHqaDecoder* dec, int32_t* finished);
int32_t vixHqaDec_NeedsBlock(const VixHqaDecoder* dec, int32_t* needs);
int32_t vixHqaDec_SetBlock(VixHqaDecoder* dec, const void* first, uint32_t firstSize, const void* second,
                           uint32_t secondSize, uint32_t* consumed);
int32_t vixHqaDec_DecodeSamples(VixHqaDecoder* dec, float* const* outputs, int32_t numOutputs, int32_t capacity,
                                int32_t* produced);

// ---- block decoding (one sub-frame at a time) ------------------------------------------------------------

void vixHqaDec_DecodeSubframe(VixHqaDecoder* dec, float* const* outputs);
void vixHqaDec_ReadBlockHeader(VixHqaDecoder* dec);
// The scale factors of one channel from bit position pos; the new position.
int32_t vixHqaDec_ReadScalefactors(const VixHqaDecoder* dec, int32_t pos, int32_t coded, uint8_t* scale);
void vixHqaDec_CalcGains(const uint8_t* scale, const uint8_t* resolution, int32_t count, float* gains);
void vixHqaDec_ReadSpectra(VixHqaDecoder* dec);
void vixHqaDec_Reconstruct(VixHqaDecoder* dec, float* const* outputs);
void vixHqaDec_ApplyIntensity(VixHqaDecoder* dec);
// Window and overlap-add of one channel's 128 spectral values (the spectrum serves as scratch).
void vixHqaDec_Transform(VixHqaTransform* transform, float* spectrum, float* out);
// DCT-IV of 128 points with scale 1/8.
void vixHqaDec_Dct4(const float* in, float* work, float* out);
// The window's value at i (0..127).
float vixHqaDec_Window(int32_t i);
