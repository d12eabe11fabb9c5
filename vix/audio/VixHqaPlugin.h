#pragma once
// The HQA codec plug-in: the HQA decoder behind a table of ten operations, with what a stream needs on
// top of it: the start position, the loop and the switch to a following stream header.
// Threading: an instance is used by one thread at a time.
// Errors: results (0 success); a header that cannot be decoded is reported once per call as
// "E2009100101:Failed to decode HQA header." and gives -2.
#include "vix/audio/VixHqaDec.h"

#include <cstdint>

struct VixHqaPluginConfig
{
    uint32_t FormatCode; // 0x20001 16-bit, 0x20002 float
    uint32_t NumChannels;
    uint32_t Third;
};

struct VixHqaStreamInfo
{
    int32_t Codec; // 3
    int32_t NumChannels;
    int32_t SampleRate;
    int32_t TotalSamples;
    int32_t HeaderSize;
    int32_t BitRate;
    int32_t LoopFlag; // -1 with a loop chunk
    int32_t LoopStartByte;
    int32_t LoopEndByte;
    int32_t LoopStartSample;
    int32_t LoopEndSample;
    int32_t One;
    float Volume;
    int32_t HeaderSize2;
    int32_t BlockSize;
    int32_t SamplesPerBlock; // 1024
    int32_t One2;
};

struct VixHqaPlugin
{
    VixHqaDecoder* Decoder;
    int32_t BlockSize;
    uint8_t Capacity;
    uint8_t NumChannels;
    uint8_t HeaderDecoded;
    uint8_t LoopDisabled;
    int32_t StartSample;
    int32_t LoopStartOffset;
    int64_t LoopLength;
};

struct VixHqaPluginInterface
{
    int32_t (*GetVersionString)(const char** text);
    int32_t (*AnalyzeHeader)(const void* bytes, uint32_t size, int32_t, int32_t, VixHqaStreamInfo* info,
                             uint32_t* headerSize);
    int32_t (*CalcWorkSize)(const VixHqaPluginConfig* config, uint32_t* size);
    int32_t (*Create)(const VixHqaPluginConfig* config, void* work, int32_t, VixHqaPlugin** out);
    int32_t (*Destroy)(VixHqaPlugin* plugin);
    int32_t (*Decode)(VixHqaPlugin* plugin, const void* first, uint32_t firstSize, const void* second,
                      uint32_t secondSize, float* const* outputs, int32_t capacity, uint32_t* consumed,
                      int32_t* produced);
    int32_t (*SetStartSample)(VixHqaPlugin* plugin, int32_t sample);
    int32_t (*Reset)(VixHqaPlugin* plugin);
    void* Unused; // slot 8: empty
    int32_t (*DisableLoop)(VixHqaPlugin* plugin);
};

int32_t vixHqaPlugin_GetInterface(const VixHqaPluginInterface** table);
int32_t vixHqaPlugin_GetVersionString(const char** text);
int32_t vixHqaPlugin_AnalyzeHeader(const void* bytes, uint32_t size, int32_t, int32_t, VixHqaStreamInfo* info,
                                   uint32_t* headerSize);
int32_t vixHqaPlugin_CalcWorkSize(const VixHqaPluginConfig* config, uint32_t* size);
int32_t vixHqaPlugin_Create(const VixHqaPluginConfig* config, void* work, int32_t, VixHqaPlugin** out);
int32_t vixHqaPlugin_Destroy(VixHqaPlugin* plugin);
int32_t vixHqaPlugin_Decode(VixHqaPlugin* plugin, const void* first, uint32_t firstSize, const void* second,
                            uint32_t secondSize, float* const* outputs, int32_t capacity, uint32_t* consumed,
                            int32_t* produced);
int32_t vixHqaPlugin_SetStartSample(VixHqaPlugin* plugin, int32_t sample);
int32_t vixHqaPlugin_Reset(VixHqaPlugin* plugin);
int32_t vixHqaPlugin_DisableLoop(VixHqaPlugin* plugin);
