#pragma once
// The player core: turns a VXM movie, supplied as input chunks or whole in memory, into decoded video
// and alpha frames (in the decoders' frame pools), PCM per audio track and subtitle chunks.
//
// A handle walks STOP -> DECHDR (header analysis) -> WAIT_PREP (work buffer) -> PREP (decoders fill)
// -> WAIT_PLAYING -> PLAYING -> WAIT_PLAYEND -> PLAYEND; every WAIT_ status waits for the application's
// vixMvPly_ProceedStatus. Video and alpha decoders come from a process-wide codec registry.
// Threading: the application thread starts, stops, proceeds, supplies input and runs header analysis;
// a decode thread runs vixMvPly_ExecuteServer and vixMvPly_ExecuteVideoDecode. The handle lock
// serialises status changes and the server step; the library lock serialises picture decoding of all
// handles. Input operations take no handle lock (one supplier thread).
// Errors: coded texts through vixErr_Notify; some also set the handle's error latch, which stops header
// analysis until a stop. Operations return 1/0, a pointer or null.
#include "vix/audio/VixAdec.h"
#include "vix/base/VixHeap.h"
#include "vix/base/VixSj.h"
#include "vix/mpeg/VixVdec.h"

#include <cstdint>

struct VixMvPly;

enum VixMvPlyStatus : int32_t
{
    VIXMVPLY_STATUS_STOP = 0,
    VIXMVPLY_STATUS_DECHDR = 1,
    VIXMVPLY_STATUS_WAIT_PREP = 2,
    VIXMVPLY_STATUS_PREP = 3,
    VIXMVPLY_STATUS_WAIT_PLAYING = 4,
    VIXMVPLY_STATUS_PLAYING = 5,
    VIXMVPLY_STATUS_WAIT_PLAYEND = 6,
    VIXMVPLY_STATUS_PLAYEND = 7,
    VIXMVPLY_STATUS_STOPPING = 8,
    VIXMVPLY_STATUS_WAIT_STOP = 9,
};

enum : int32_t
{
    VIXMVPLY_MAX_CODECS = 10,
    VIXMVPLY_MAX_AUDIO_TRACKS = 32,
    VIXMVPLY_AUDIO_SLOTS = 3,
    VIXMVPLY_MAX_AUDIO_CHANNELS = 8,
    VIXMVPLY_MAX_WORKERS = 8,
    VIXMVPLY_FIRST_TRACK_WITH_CHANNELS = 100,
    VIXMVPLY_LOCAL_HEAP_SIZE = 10240,
    VIXMVPLY_ANALYSIS_INPUT_SIZE = 10240,
    VIXMVPLY_HEADER_OUTPUT_NODES = 64,
    VIXMVPLY_READ_EXTRA_SIZE = 10240,
    VIXMVPLY_MAX_SUBTITLE_SIZE = 1024,
    VIXMVPLY_UNSET_ENTRY = 0x5A5A5A5A,
};

// Sizes taken from a movie or a caller are held below these.
constexpr uint32_t VIXMVPLY_MAX_BUFFER_SIZE = 64u << 20;
constexpr uint64_t VIXMVPLY_MAX_METADATA_SIZE = 16u << 20;
constexpr uint64_t VIXMVPLY_MAX_EVENTS = 1u << 20;

struct VixMvPlyDelegateParameters
{
    int32_t NumWorkers;
    int32_t WorkerMask;
    uint64_t AffinityMasks[VIXMVPLY_MAX_WORKERS];
    int32_t Priorities[VIXMVPLY_MAX_WORKERS];
};

// The optional create parameter: the size of a fixed read buffer (0: none).
struct VixMvPlyCreateParam
{
    int32_t FixedReadBufferSize;
};

struct VixMvVideoParameters
{
    int32_t Width;
    int32_t Height;
    int32_t DispWidth;
    int32_t DispHeight;
    int32_t NumFramePools;
    uint32_t FrameRateX1000;
    int32_t FramerateN;
    int32_t FramerateD;
    int32_t TotalFrames;
    int32_t MatWidth;
    int32_t MatHeight;
    int32_t ScrnWidth;
    int32_t MpegCodec;
    int32_t MpegDcprec;
    int32_t ColorSpace;
    int32_t MaxPictureSize;
    int32_t Avbps;
};

struct VixMvAudioTrackParameters
{
    int32_t SamplingRate;
    int32_t NumChannels;
    int32_t TotalSamples;
    int32_t OutputBufferSamples;
    int32_t Codec;
};

struct VixMvAlphaParameters
{
    int32_t Width;
    int32_t Height;
    int32_t DispWidth;
    int32_t DispHeight;
    uint32_t FrameRateX1000;
    int32_t FramerateN;
    int32_t FramerateD;
    int32_t TotalFrames;
    int32_t AlphaType;
    int32_t MpegCodec;
    int32_t ColorSpace;
    int32_t MaxPictureSize;
    int32_t Avbps;
};

struct VixMvStreamingParameters
{
    int32_t Playable;
    float BufferingTime;
    int32_t Avbps;
    int32_t MaxChunkSize;
    int32_t Minbuf;
    int32_t ReadBufferSize; // -1: automatic
    int32_t NumVideoStreams;
    VixMvVideoParameters Video;
    int32_t NumAudioStreams;
    int32_t MainAudioTrack;
    VixMvAudioTrackParameters AudioTracks[VIXMVPLY_MAX_AUDIO_TRACKS];
    int32_t NumSubtitleChannels;
    int32_t SubtitleChannel;
    int32_t MaxSubtitleSize;
    int32_t NumAlphaStreams;
    VixMvAlphaParameters Alpha;
    int32_t SeekInfo;
    int32_t Fmtver;
};

// Header-reading callbacks: the "VIXD" tools and encoding-time texts and the video alpha type.
struct VixMvPlyInfoCallbacks
{
    void* User;
    void (*ToolsInfo)(const char* text, void* user);
    void (*EncodeTime)(const char* text, void* user);
    void (*AlphaType)(int32_t value, void* user);
};

typedef void* (*VixMvPlyWorkAlloc)(void* user, uint32_t size);
typedef void (*VixMvPlyWorkFree)(void* user, void* memory);

struct VixMvPlyInputChunk
{
    uint8_t* Data;
    uint32_t Size;
};

// One cue point of the event table.
struct VixMvCuePointInfo
{
    const char* Name;
    uint32_t NameLength;
    int64_t Time;
    int64_t TimeUnit;
    int32_t CueType;
    const char* Parameter;
    uint32_t ParameterLength;
    int32_t Fired;
};

struct VixMvPlyPcmResult
{
    int32_t NumChannels;
    int32_t NumSamples;
    int32_t SamplingRate;
};

// ---- library -----------------------------------------------------------------------------------------

void vixMvPly_Initialize();
void vixMvPly_Finalize();
int32_t vixMvPly_GetInitCount();
// 1 when registered; an eleventh distinct number is refused with a report.
int32_t vixMvPly_AttachCodecInterface(int32_t codec, const VixVdecTable* video,
                                      const VixAlphaDecTable* alpha);
void vixMvPly_AttachMpvCodec();
void vixMvPly_AttachM2vCodec();
int32_t vixMvPly_IsM2vAttached();
// The registered tables for a codec number (0 looks up 1); 0 when none.
int32_t vixMvPly_LookupCodec(int32_t codec, const VixVdecTable** video, const VixAlphaDecTable** alpha);
int32_t vixMvPly_GetNumCodecs();
void vixMvPly_SetDefaultDelegateParameters(int32_t count, const uint64_t* masks, const int32_t* priorities);
const VixMvPlyDelegateParameters* vixMvPly_GetDefaultDelegateParameters();
void vixMvPly_SetAudioWaitDisabled(int32_t flag);
// Stores value and returns the previous one, indivisibly.
int32_t vixMvPly_AtomicExchange(int32_t* target, int32_t value);
// The MPEG adapter's library set-up: the default decoder workers, and codec 1 while the library is
// not yet initialised.
void vixvmpv_SetupLibrary();

// ---- handles -----------------------------------------------------------------------------------------

uint32_t vixMvPly_CalcHandleWorkSize(const VixMvPlyCreateParam* param);
VixMvPly* vixMvPly_CreateWithWork(void* memory, int32_t size, const VixMvPlyCreateParam* param);
VixMvPly* vixMvPly_Create(VixHeapIf* allocator, const VixMvPlyCreateParam* param);
void vixMvPly_Destroy(VixMvPly* handle);
int32_t vixMvPly_GetStatus(VixMvPly* handle);
int32_t vixMvPly_GetErrorLatch(VixMvPly* handle);
void vixMvPly_SetDelegateParameters(VixMvPly* handle, int32_t count, const uint64_t* masks,
                                    const int32_t* priorities);
const VixMvPlyDelegateParameters* vixMvPly_GetDelegateParameters(VixMvPly* handle);

void vixMvPly_SetMetaWorkCallback(VixMvPly* handle, VixMvPlyWorkAlloc alloc, VixMvPlyWorkFree free,
                                  void* user);
void vixMvPly_SetFramePoolWork(VixMvPly* handle, void* buffer, int32_t size);
void vixMvPly_SetFramePoolWorkCallback(VixMvPly* handle, VixMvPlyWorkAlloc alloc, VixMvPlyWorkFree free,
                                       void* user);
void vixMvPly_SetAudioOutputBufferSamples(VixMvPly* handle, int32_t samples);
void vixMvPly_SetMainAudioTrack(VixMvPly* handle, int32_t track);
void vixMvPly_SetNumPrefetchFrames(VixMvPly* handle, int32_t nframes);
void vixMvPly_SetSubtitleChannel(VixMvPly* handle, int32_t channel);
void vixMvPly_SetAudioSampleFormat(VixMvPly* handle, int32_t floatFlag);
void vixMvPly_SetFrameRate(VixMvPly* handle, uint32_t numerator, uint32_t denominator);
void vixMvPly_SetSeekPosition(VixMvPly* handle, int32_t seekFrame, int32_t videoStartFrame);
void vixMvPly_SetAlphaSeekStartFrame(VixMvPly* handle, int32_t frame);
void vixMvPly_SetDecoderUserValues(VixMvPly* handle, void* value1, void* value2);
void vixMvPly_SetLoopFlag(VixMvPly* handle, int32_t flag);
void vixMvPly_SetInfoCallbacks(VixMvPly* handle, const VixMvPlyInfoCallbacks* callbacks);
void vixMvPly_SetBPictureSkipMode(VixMvPly* handle, int32_t mode);
void vixMvPly_UpdateBPictureSkipMode(VixMvPly* handle, int32_t mode);

// ---- header analysis and movie information -------------------------------------------------------------

void vixMvPly_ExecuteHeaderAnalysis(VixMvPly* handle);
void vixMvPly_GetStreamingParameters(VixMvPly* handle, VixMvStreamingParameters* parameters);
void vixMvPly_SearchSeekPositionByFrame(VixMvPly* handle, const void* table, uint32_t size, int32_t frame,
                                        int64_t* offset, int32_t* frameId);
void vixMvPly_SearchSeekPositionByOffset(VixMvPly* handle, const void* table, uint32_t size, int64_t offset,
                                         int64_t* foundOffset, int32_t* frameId);
void vixMvPly_GetSeekFrameIds(VixMvPly* handle, const void* table, uint32_t size, int32_t capacity,
                              int32_t* frameIds);
// The handle's kept metadata (addresses into the metadata buffer; null when none).
const void* vixMvPly_GetVideoSeekTable(VixMvPly* handle, uint32_t* size, int32_t* rows);
const void* vixMvPly_GetAlphaSeekTable(VixMvPly* handle, uint32_t* size, int32_t* rows);
const VixMvCuePointInfo* vixMvPly_GetEventTable(VixMvPly* handle, int32_t* count);

// ---- work buffer ---------------------------------------------------------------------------------------

int32_t vixMvPly_AllocateWorkBuffer(VixMvPly* handle, VixHeapIf* allocator,
                                    const VixMvStreamingParameters* p);
int32_t vixMvPly_AllocateWorkBufferWithWork(VixMvPly* handle, void* memory, int32_t size,
                                            const VixMvStreamingParameters* p);
int32_t vixMvPly_CalcWorkBufferSize(VixMvPly* handle, const VixMvStreamingParameters* p);
int32_t vixMvPly_CalcFramePoolWorkSize(VixMvPly* handle, const VixMvStreamingParameters* p);
void vixMvPly_FreeWorkBuffer(VixMvPly* handle);
int32_t vixMvPly_IsWorkBufferAdequate(VixMvPly* handle, const VixMvStreamingParameters* p);
// The read buffer size an allocation for these parameters makes (0 without one).
uint32_t vixMvPly_CalcReadBufferSize(VixMvPly* handle, const VixMvStreamingParameters* p);

// ---- playback ------------------------------------------------------------------------------------------

int32_t vixMvPly_Start(VixMvPly* handle);
int32_t vixMvPly_StartMemory(VixMvPly* handle, const void* address, int64_t size);
void vixMvPly_ProceedStatus(VixMvPly* handle);
void vixMvPly_ExecuteServer(VixMvPly* handle);
void vixMvPly_ExecuteSubServer(VixMvPly* handle);
int32_t vixMvPly_ExecuteVideoDecode(VixMvPly* handle);
void vixMvPly_Stop(VixMvPly* handle);
void vixMvPly_RequestFrameSkip(VixMvPly* handle);
int32_t vixMvPly_GetNumPendingPictures(VixMvPly* handle);
void vixMvPly_GetVideoBufferStatus(VixMvPly* handle, int32_t* pending, int32_t* ready, int32_t* released,
                                   int32_t* taken, int32_t* free);
VixVdec* vixMvPly_GetVideoDecoder(VixMvPly* handle);
VixAlphaDec* vixMvPly_GetAlphaDecoder(VixMvPly* handle);

// ---- input ---------------------------------------------------------------------------------------------

void vixMvPly_GetInputChunk(VixMvPly* handle, VixMvPlyInputChunk* chunk);
void vixMvPly_PutInputChunk(VixMvPly* handle, const VixMvPlyInputChunk* chunk, int32_t written);
void vixMvPly_TerminateSupply(VixMvPly* handle);
int64_t vixMvPly_GetNumInputData(VixMvPly* handle);
void vixMvPly_SetMemoryData(VixMvPly* handle, const void* address, int64_t size);
// The buffering counters of the last upkeep step.
void vixMvPly_GetBufferingStatus(VixMvPly* handle, int32_t* bufferSize, int32_t* dataAmount,
                                 int32_t* reloadSize);

// ---- audio ---------------------------------------------------------------------------------------------

int32_t vixMvPly_CalcAudioTrackWorkSize(VixMvPly* handle, const VixMvAudioTrackParameters* track);
int32_t vixMvPly_AttachAudioTrack(VixMvPly* handle, VixHeapIf* allocator, int32_t track, int32_t slot);
void vixMvPly_DetachAudioTrack(VixMvPly* handle, int32_t slot);
int32_t vixMvPly_GetPcmDataSint16(VixMvPly* handle, int32_t slot, int32_t channels, int16_t** buffers,
                                  int32_t samples, VixMvPlyPcmResult* result);
int32_t vixMvPly_GetPcmDataFloat32(VixMvPly* handle, int32_t slot, int32_t channels, float** buffers,
                                   int32_t samples, VixMvPlyPcmResult* result);
int32_t vixMvPly_GetNumPcmSamples(VixMvPly* handle, int32_t slot, int32_t channels);
int32_t vixMvPly_IsAudioPlayEnd(VixMvPly* handle, int32_t slot);
int32_t vixMvPly_HasMainAudioData(VixMvPly* handle);

// ---- subtitles -----------------------------------------------------------------------------------------

// The first subtitle chunk of the channel, taken from the subtitle line (other chunks before it are
// released); empty when none waits. A chunk the read ring's end cut in two comes with the piece after
// the cut in rest (empty otherwise). The caller puts both back (line 1, rest first) or releases them
// (line 0, the chunk first).
VixSjChunk vixMvPly_SearchSubtitle(VixMvPly* handle, int32_t channel, VixSjChunk* rest);
VixSj* vixMvPly_GetSubtitleSj(VixMvPly* handle);
int32_t vixMvPly_GetSubtitleHeaderCount(VixMvPly* handle);
