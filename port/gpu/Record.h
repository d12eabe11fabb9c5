#pragma once
// The record backend: handles without pixels. Capability answers come from RecordSettings, failures
// are injected by switches, and every call is logged as one line of text ("createDevice adapter=0
// driver=0", "present 1 0", "drawIndexed 6 0 0", ...). A context call from a thread the device is not
// bound to is logged with the prefix "unbound " so tests can check the thread rule. A deferred
// context's calls go into its command list instead; executing the list logs
// "executeCommandList list#N restore=R" and then each recorded line prefixed "  ".
// Live objects are counted per kind, and the Nth creation of a kind can be made to fail.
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

enum class RecordKind : uint32_t
{
    Texture,
    Buffer,
    RenderTargetView,
    DepthStencilView,
    ShaderResourceView,
    BlendState,
    DepthStencilState,
    RasterizerState,
    SamplerState,
    VertexShader,
    PixelShader,
    InputLayout,
    Query,
    CommandList,
    DeferredContext,
    Count,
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
    // checkFormatSupport's answers; a format not listed answers 0 and fails.
    std::vector<std::pair<Format, uint32_t>> FormatSupport;
    ThreadingSupport Threading;
    // getData answers Pending this many times after a query's end, then Ok.
    uint32_t QueryPendingPolls = 0;

    // One adapter with one output at the desktop origin.
    static RecordSettings Default();
};

// Applies to factories made afterwards.
void setRecordSettings(const RecordSettings& settings);
RecordSettings recordSettings();
// Changes only the failure switches (objects already made see them too).
void setRecordFailures(uint32_t fail);

// Objects of a kind alive now.
uint32_t recordLive(RecordKind kind);
// The nth creation of the kind from now fails with ErrOutOfMemory (n = 0: none).
void setRecordFailNth(RecordKind kind, uint32_t n);

std::vector<std::string> recordLog();
void clearRecordLog();

// The bytes a logged call handed over, kept only while switched on (off by default), so that a log
// can be replayed: a texture's description and then its initial data (rows at the given pitch), a
// buffer's initial data, shader text, an input layout's elements (a line "SEMANTIC index format slot
// offset class step" each), a state's description as it lies in memory, a buffer's or texture's whole
// memory at its unmap, an update's bytes (rows at its pitch), a blend factor (four floats). Line is the
// index of the call's line in recordLog(); clearRecordLog drops them too.
struct RecordPayload
{
    size_t Line = 0;
    std::vector<uint8_t> Bytes;
};
void setRecordPayloads(bool keep);
std::vector<RecordPayload> recordPayloads();

} // namespace port::gpu
