#pragma once
// The record backend: handles without pixels. Capability answers come from RecordSettings, failures
// are injected by switches, and every call is logged as one line of text ("createDevice adapter=0
// driver=0", "present 1 0", ...). A context call from a thread the device is not bound to is logged
// with the prefix "unbound " so tests can check the thread rule.
#include "port/gpu/Device.h"

#include <cstdint>
#include <string>
#include <vector>

namespace port::gpu
{

enum RecordFailure : uint32_t
{
    RecordFail_CreateDevice = 0x1,
    RecordFail_CreateSurface = 0x2,
    RecordFail_ResizeBuffers = 0x4,
    RecordFail_GetBuffer = 0x8,
    RecordFail_CreateRenderTargetView = 0x10,
    RecordFail_CreateTexture = 0x20,
    RecordFail_Map = 0x40,
    RecordFail_DeviceAdapter = 0x80,
};

struct RecordOutput
{
    OutputDesc Desc;
};

struct RecordAdapter
{
    AdapterDesc Desc;
    std::vector<RecordOutput> Outputs;
};

struct RecordSettings
{
    FeatureLevel Level = Level_11_0;
    std::vector<RecordAdapter> Adapters;
    std::vector<Format> ModeFormats{Format_R8G8B8A8_Unorm}; // formats that list a display mode
    uint32_t Fail = 0;                                      // RecordFailure bits

    // One adapter with one output at the desktop origin.
    static RecordSettings Default();
};

// Applies to factories made afterwards.
void setRecordSettings(const RecordSettings& settings);
RecordSettings recordSettings();
// Changes only the failure switches (objects already made see them too).
void setRecordFailures(uint32_t fail);

std::vector<std::string> recordLog();
void clearRecordLog();

} // namespace port::gpu
