#pragma once
// VixVmpv, the MPEG adapter: the only video codec, filling both decoder tables over the MPEG video
// library. Per stream it owns an input joint (the demultiplexer's chunks arrive on line 1, analysed
// chunks wait on line 2 for the decoder, consumed chunks go to line 0), a pool of frames through which
// decoded pictures travel to the player and back (pool lines: 0 free, 1 ready, 2 taken, 3 released
// but still a reference), and the decode state that puts pictures out in display order.
//
// Every pool frame has one layout, that of the handle's maximum size: the decoder writes into it, and
// descriptors and copies read it, whatever size the picture has.
// Threading: Execute and DecodeFrame run on the player's decoding thread; taking and releasing frames
// on the application thread (the joints are locked); Stop may come from either, and a decode in
// progress finishes before the stop does.
// Errors: coded texts through vixErr_Notify; a failure sets status 4 until the next start.
#include "vix/mpeg/Mpv.h"
#include "vix/mpeg/VixVdec.h"

#include <atomic>
#include <mutex>
#include <cstdint>

struct VixVmpvPoolRecord
{
    uint8_t* Buffer;
    uint32_t Size;
    VixVdecFrameInfo Info;
    int32_t ReturnLine; // where the frame goes when the player releases it
};

struct VixVmpvSection
{
    int32_t Number;
    int32_t EndFrame;
};

enum : int32_t
{
    VIXVMPV_SECTIONS = 8,
    VIXVMPV_INPUT_NODES = 32,
    VIXVMPV_USER_DATA = 64,
    VIXVMPV_FRAME_ALIGN = 2048,

    VIXVMPV_INPUT_QUEUED = 2, // input line of analysed chunks waiting for the decoder

    VIXVMPV_POOL_FREE = 0,
    VIXVMPV_POOL_READY = 1,
    VIXVMPV_POOL_TAKEN = 2,
    VIXVMPV_POOL_HELD = 3,

    VIXVMPV_SECTION_HEADER = 1,
    VIXVMPV_SECTION_METADATA = 2,
    VIXVMPV_SECTION_STREAM = 3,
};

// One pool frame's layout for a maximum width and height.
struct VixVmpvFrameLayout
{
    int32_t LumaPitch;
    int32_t LumaRows;
    int32_t ChromaPitch;
    int32_t ChromaRows;
    uint32_t Size; // the frame figure: luma plane plus both chroma planes
};
// False when the size is not positive or the layout would not fit the decoder's 16-bit pitches.
bool vixvmpv_FrameLayout(int32_t width, int32_t height, VixVmpvFrameLayout* out);
// Pool frames for a requested count R and E extra frames.
int32_t vixvmpv_PoolSize(int32_t requested, int32_t extra);

struct VixVmpv
{
    int32_t InUse;
    std::atomic<int32_t> Status;
    std::atomic<int32_t> StopRequest;
    int32_t InputEnded;
    std::atomic<int32_t> Decoding;

    VixHeapIf* Allocator;
    MpvHandle* Mpv;
    int32_t MpvStopped;      // the library handle's stop flag is set (it stays set until recreation)
    int32_t WorkerCondition; // condition 13 as last set, -1 for the library's default
    int32_t MaxWidth;
    int32_t MaxHeight;
    VixVmpvFrameLayout Layout;
    int32_t PoolSize;
    int32_t ExtraFrames; // E
    uint32_t RateNumerator;
    uint32_t RateDenominator;

    VixSjUni* Input;
    VixVmpvPoolRecord* Pool;
    VixSjUni* PoolSj;

    // Input ring of the player, for pictures split across its end.
    uint8_t* RingAddress;
    uint32_t RingSize;
    uint32_t RingExtraSize;
    void* RingWork;
    SJ RingSj;

    // Decode state.
    MpvDecFrmParam FrameSet; // forward: older reference, backward: newer, output: the target
    MpvPicAtr PicAtr;
    VixSjChunk Held;                // the pool chunk of the newest reference not yet on the ready line
    std::atomic<uint8_t*> OlderRef; // Y address of the older reference picture, null when none
    uint8_t* NewerRef;
    // Written by the decoding thread as sections end, read where frames are handed out.
    std::mutex SectionLock;
    VixVmpvSection Sections[VIXVMPV_SECTIONS];
    int32_t SectionEntries; // used entries, from the first
    int32_t SectionBase;
    int32_t StartFrame;
    int32_t SkipRange;
    int32_t SkipAllB;
    VixVdecHeaderCallback HeaderCallback;
    void* HeaderObject;
    VixVdecCallback HeaderEndCallback;
    void* HeaderEndObject;
    int32_t SectionType;
    int32_t SequenceEnd;
    uint8_t UserData[VIXVMPV_USER_DATA];

    // Counters.
    std::atomic<int32_t> PicturesPending; // also read by the caller's thread (pending pictures)
    int32_t PicturesSeen;
    std::atomic<int32_t> FramesTaken;
    int32_t PicturesDecoded;
    int32_t FramesOutput;
    int32_t SkipRequests;
    std::atomic<int32_t> PendingBSkips; // these two are read where frames are taken
    int32_t PicturesSkipped;
    int32_t SectionsCompleted;
    int32_t OutputOrder;
};

// ---- library level ---------------------------------------------------------------------------------------

struct VixVmpvWorkerEntry
{
    uint32_t AffinityMask;
    int32_t Priority;
    uint32_t Marker; // 0x5A5A5A5A
};

struct VixVmpvLibrary
{
    int32_t HandleCount; // n (0: no work area set)
    void* Work;
    int32_t StartCount;
    int32_t ExtraFrames; // E
    int32_t SingleFrameHold;
    int32_t ColorTables;
    VixVmpvWorkerEntry Workers[7];
    int32_t WorkerCount;
};
extern VixVmpvLibrary vixvmpvLib;

uint32_t vixvmpv_CalcMovieHandleWorkSize(int32_t handles);
int32_t SetupMovieHandleWork(int32_t handles, void* work, uint32_t workSize);
int32_t vixvmpv_GetMaxHandles();
void* vixvmpv_GetMovieHandleWork(int32_t* handles);
void* vixvmpv_GetDefaultHandleWork(int32_t* handles);
const VixVdecTable* vixvmpv_GetVideoInterface();
const VixAlphaDecTable* vixvmpv_GetAlphaInterface();
// The recorded banner (null before vixvmpv_GetVideoInterface).
const char* vixvmpv_GetBanner();
void vixvmpv_Initialize();
void vixvmpv_Finalize();
void vixvmpv_SetNumExtraFrames(int32_t extra);
void vixvmpv_SetSingleFrameHold(int32_t flag);
void vixvmpv_EnableColorTables(int32_t flag);
void vixvmpv_SetupColorTables();
void vixvmpv_ConfigureWorkers(int32_t count, const uint64_t* masks, const int32_t* priorities);

// ---- handle level ----------------------------------------------------------------------------------------

void vixvmpv_CalculateWorkSize(const VixVdecConfig* config, uint32_t* size, uint32_t* secondSize);
VixVmpv* vixvmpv_Create(VixHeapIf* allocator, const VixVdecConfig* config);
void* vixvmpv_CreateEntry(VixHeapIf* allocator, const VixVdecConfig* config);
void vixvmpv_Destroy(VixVmpv* handle);
VixSj* vixvmpv_GetInputSj(VixVmpv* handle);
int32_t vixvmpv_GetStatus(VixVmpv* handle);
void vixvmpv_Execute(VixVmpv* handle);
void vixvmpv_SkipFrame(VixVmpv* handle);
void vixvmpv_Start(VixVmpv* handle);
void vixvmpv_Stop(VixVmpv* handle);
void vixvmpv_TerminateInput(VixVmpv* handle);
int32_t vixvmpv_GetNumPictures(VixVmpv* handle);
int32_t vixvmpv_GetNumFrames(VixVmpv* handle);
// 1 when a chunk was dealt with, 0 when there was none or it must wait.
int32_t vixvmpv_AnalyzeInputChunk(VixVmpv* handle);

uint8_t* vixvmpv_ReferFrame(VixVmpv* handle, VixVdecFrameInfo* info);
int32_t vixvmpv_CopyFrame(VixVmpv* handle, const VixVdecPlaneSet* planes, const VixVdecFrameInfo* holder);
uint8_t* vixvmpv_GetFramePointer(VixVmpv* handle, VixVdecFrameInfo* info);
void vixvmpv_ReleaseFramePointer(VixVmpv* handle, const VixVdecFrameInfo* info);
void vixvmpv_GetExtraInfo(VixVmpv* handle, VixVdecExtraInfo* record);
void vixvmpv_GetSectionEndTime(VixVmpv* handle, int32_t section, int64_t* time, int32_t* timeUnit);
void vixvmpv_GetPoolStatus(VixVmpv* handle, int32_t* pending, int32_t* ready, int32_t* released,
                           int32_t* taken, int32_t* free);
uint8_t* vixvmpv_ReferAlphaFrame(VixVmpv* handle, VixAlphaDecFrameInfo* info);
int32_t vixvmpv_CopyAlphaFrame(VixVmpv* handle, const VixVdecPlaneSet* planes,
                               const VixAlphaDecFrameInfo* holder);
uint8_t* vixvmpv_GetAlphaFramePointer(VixVmpv* handle, VixAlphaDecFrameInfo* info);
void vixvmpv_ReleaseAlphaFramePointer(VixVmpv* handle, const uint8_t* buffer, uint32_t size);

void vixvmpv_SetFrameRate(VixVmpv* handle, uint32_t numerator, uint32_t denominator);
void vixvmpv_SetStartFrame(VixVmpv* handle, int32_t first, int32_t skipRange);
void vixvmpv_SetHeaderCallback(VixVmpv* handle, VixVdecHeaderCallback function, void* object);
void vixvmpv_SetMpvCondition(VixVmpv* handle, int32_t value);
void vixvmpv_SetWorkers(VixVmpv* handle, int32_t count, const uint64_t* masks, const int32_t* priorities);
void vixvmpv_SetBPictureSkip(VixVmpv* handle, int32_t mode);
void vixvmpv_SetHeaderEndCallback(VixVmpv* handle, VixVdecCallback function, void* object);
void vixvmpv_MpvErrorCallback(void* object, uint32_t code);

// ---- picture decoding ------------------------------------------------------------------------------------

int32_t vixvmpv_DecodeFrame(VixVmpv* handle);
void vixvmpv_RecycleReferenceFrame(VixVmpv* handle);
void vixvmpv_ReleaseLeadingChunks(VixVmpv* handle);
int32_t vixvmpv_DecodeOnePictureInPool(VixVmpv* handle);
void vixvmpv_OutputFrame(VixVmpv* handle, VixSjChunk poolChunk);
void vixvmpv_FlushReferencePictureInPool(VixVmpv* handle);
// The library's result (0 success, -1 when no joint can be had or the pieces do not fit the ring).
int32_t vixvmpv_DecodeFrm(VixVmpv* handle, VixSjChunk picture, VixSjChunk second, int32_t* consumed,
                          MpvDecFrmParam* frameSet);
int32_t vixvmpv_FindSequenceEnd(VixSjChunk picture, VixSjChunk second, int32_t consumed);
int32_t vixvmpv_HasUserDataTag(const uint8_t* userData, int32_t length);
