#pragma once
// The player core's handle record and the operations its source files share.
#include "vix/player/VixMvPly.h"
#include "vix/vxm/VixVxf.h"

#include <atomic>
#include <cstdint>

struct VixMvPlyVideoHeader
{
    int32_t Width, Height, DispWidth, DispHeight;
    int32_t FramerateN, FramerateD, TotalFrames;
    int32_t MatWidth, MatHeight, ScrnWidth;
    int32_t MpegCodec, MpegDcprec;
    int32_t MetadataCount;
    uint32_t MetadataSize;
    int32_t PrePadding;
    int32_t ColorSpace;
    int32_t MaxPictureSize;
    int32_t Avbps;
    int32_t AlphaType; // alpha stream only
};

struct VixMvPlyAudioHeader
{
    int32_t SamplingRate, NumChannels, TotalSamples, AudioCodec, MetadataCount;
    uint32_t MetadataSize;
    int32_t Ixsize;
};

struct VixMvPlySubtitleHeader
{
    int32_t Valid, NumChannels, TimeUnit, MaxSize;
};

struct VixMvPlyCueHeader
{
    int32_t Valid, MetadataCount;
    uint32_t MetadataSize;
    uint32_t TotalPoints;
    int32_t TimeUnit;
};

struct VixMvPlyHeader
{
    int32_t Found;
    uint32_t MaxChunkSize;
    uint32_t Minbuf;
    uint32_t Avbps;
    int32_t Fmtver;
    int32_t NumVideo;
    VixMvPlyVideoHeader Video;
    int32_t NumAudio;
    VixMvPlyAudioHeader Audio[VIXMVPLY_MAX_AUDIO_TRACKS];
    int32_t NumSubtitle;
    VixMvPlySubtitleHeader Subtitle;
    int32_t NumAlpha;
    VixMvPlyVideoHeader Alpha;
    int32_t NumCue;
    VixMvPlyCueHeader Cue;
};

enum : int32_t
{
    VIXMVPLY_EXPECT_AUDIO,
    VIXMVPLY_EXPECT_VIDEO,
    VIXMVPLY_EXPECT_SUBTITLE,
    VIXMVPLY_EXPECT_ALPHA,
    VIXMVPLY_EXPECT_CUE,
    VIXMVPLY_EXPECT_COUNT,
};

struct VixMvPlyHeaderSlot
{
    VixMvPlyHeader Header;
    int32_t Pending;
    int32_t Expected[VIXMVPLY_EXPECT_COUNT];
    int64_t TimeBase;
};

struct VixMvPlyAdec
{
    uint32_t Signature; // "@SFA"
    int32_t Track;
    VixAdec* Decoder;
    int32_t NumChannels;
    int32_t SamplingRate;
    int32_t OutputSamples;
    VixSj* Input;
    VixSjRbf* Outputs[VIXMVPLY_MAX_AUDIO_CHANNELS];
    uint32_t OutputSizes[VIXMVPLY_MAX_AUDIO_CHANNELS];
    int32_t InputTerminated;
    std::atomic<int32_t> Fed;
    VixHeapIf* Allocator;
};

struct VixMvPlyAmng
{
    VixMvPlyAdec* Slots[VIXMVPLY_AUDIO_SLOTS];
    int32_t NumAttached; // only grows
    int32_t ChunksPerPass;
    VixSjUni* Input;
    VixHeapIf* Allocator;
    VixHeapIf* SlotAllocators[VIXMVPLY_AUDIO_SLOTS];
    int32_t (*HeaderCallback)(void* user, const VixSjChunk* chunk, int32_t track);
    void* HeaderUser;
    int32_t ChunksGiven[VIXMVPLY_AUDIO_SLOTS]; // of the current pass
    int32_t MaxChunksGiven;                    // the most any decoder got in one pass (for tests)
};

struct VixMvPlyCodecEntry
{
    int32_t Codec;
    const VixVdecTable* Video;
    const VixAlphaDecTable* Alpha;
};

struct VixMvPlyWorkBuffer
{
    int32_t Allocated;
    VixMvStreamingParameters Params;
    VixHeapIf* Allocator;
    VixHeap* WorkHeap;
    VixSjRbf* ReadBuffer; // the fixed read buffer when the handle has one
    uint32_t ReadSize;
    uint32_t ReadExtra;
    uint8_t* ReadAddress;
    void* PoolBlock; // from the frame-pool callback
    uint32_t PoolSize;
    VixHeap* VideoPoolHeap;
    VixHeap* AlphaPoolHeap;
    VixVdec* Video;
    VixAlphaDec* Alpha;
    VixMvPlyAmng* Audio;
    VixSjUni* Subtitle;
    int32_t SubtitleChannel;
};

struct VixMvPly
{
    std::atomic<int32_t> Valid;
    std::atomic<int32_t> Status;
    std::atomic<int32_t> StopInProgress;
    std::atomic<int32_t> InputHold;
    std::atomic<int32_t> InputEnd;
    std::atomic<int32_t> ErrorLatch;
    std::atomic<int32_t> MemoryPlayback;
    int32_t DataVerified;
    // Progress check: the state last seen by the server and the steps it has stayed the same while
    // neither the supplier, the decode thread nor the host had anything to do.
    uint64_t StallKey;
    int32_t StallSteps;

    VixCs* Lock;
    void* LockWork;
    VixHeapIf* Allocator; // null for a handle made in caller memory
    VixHeapIf* MetaAllocator;
    uint8_t* LocalHeapBuffer;
    VixHeap* LocalHeap;

    // Header analysis.
    VixSjRbf* AnalysisInput;
    VixVxfDmx* Dmx;
    int32_t NumDmxOutputs;
    VixSjUni* HeaderOutput;
    VixMvPlyHeader Analysis;
    VixMvPlyHeaderSlot Slots[2];
    int32_t ReceivingSlot;
    std::atomic<int32_t> CommittedCount; // raised on the decoder side, read where frames are taken
    std::atomic<int32_t> LastFileNumber;
    int32_t Phase;
    int32_t HeaderChunkCount;
    uint64_t HeaderLength;
    int32_t MetadataChunkCount;
    int32_t AnalysisReachedMetadata;
    uint32_t AlphaDmxSignature;
    std::atomic<int32_t> SubtitleHeaderCount;
    // The first video and alpha chunks, looked at when the analysis ends if they have come by then: the
    // size of their sequence headers (0 when not told), which sizes the pools and pictures when smaller
    // than the header's.
    int32_t StreamSeen[2];
    int32_t StreamWidth[2];
    int32_t StreamHeight[2];

    // Kept metadata.
    VixSjRbf* MetaInput;
    void* MetaWork; // from the callback
    uint32_t MetaSize;
    const void* VideoSeekTable;
    uint32_t VideoSeekSize;
    int32_t VideoSeekRows;
    const void* AlphaSeekTable;
    uint32_t AlphaSeekSize;
    int32_t AlphaSeekRows;
    const void* CueTable;
    uint32_t CueTableSize;
    int32_t CueTableRows;
    VixMvCuePointInfo* Events;
    int32_t NumEvents;
    const uint8_t* HqaHeaders[VIXMVPLY_MAX_AUDIO_TRACKS];
    uint16_t HqaHeaderSizes[VIXMVPLY_MAX_AUDIO_TRACKS];

    // Input.
    VixSjUni* MemoryLine;
    const uint8_t* MemoryAddress;
    int64_t MemorySize;
    int32_t FixedReadBuffer;
    uint32_t FixedReadSize;
    VixSjRbf* FixedRead;
    uint8_t* FixedReadAddress;
    std::atomic<uint8_t*> ChunkData;
    std::atomic<uint32_t> ChunkSize;
    std::atomic<int32_t> BufferSize;
    std::atomic<int32_t> DataAmount;
    std::atomic<int32_t> ReloadSize;

    // Work buffer and decoders. Picture decoding runs on another thread under the library lock only: it
    // reads the decoders from these two, which change under that lock.
    VixMvPlyWorkBuffer Work;
    std::atomic<VixVdec*> DecodeVideo;
    std::atomic<VixAlphaDec*> DecodeAlpha;
    VixMvPlyDelegateParameters* Delegate;

    // Settings.
    float BufferingTime;
    int32_t AudioOutputSamples;
    int32_t MainTrackSelection;
    int32_t PrefetchFrames;
    float ReloadThresholdTime;
    uint32_t RateNumerator;
    uint32_t RateDenominator;
    int32_t BytesPerSample;
    int32_t SeekFrame;
    int32_t VideoStartFrame;
    int32_t AlphaStartFrame;
    int32_t SkipDone[3]; // video, alpha, audio
    int32_t LoopFlag;
    int32_t BSkipMode;
    int32_t SubtitleChannelSetting;
    void* UserValue1;
    void* UserValue2;
    VixMvPlyInfoCallbacks Info;
    int32_t HasInfo;
    VixMvPlyWorkAlloc MetaAlloc;
    VixMvPlyWorkFree MetaFree;
    void* MetaUser;
    VixMvPlyWorkAlloc PoolAlloc;
    VixMvPlyWorkFree PoolFree;
    void* PoolUser;
    void* PoolBuffer;
    int32_t PoolBufferSize;

    // A chunk split at a ring's end, joined for reading.
    uint8_t JoinBuffer[uint32_t(VIXMVPLY_ANALYSIS_INPUT_SIZE) + uint32_t(VIXVXF_CHUNK_HEADER_SIZE)];
};

// ---- shared inside the module --------------------------------------------------------------------------

namespace vixmvply
{

int32_t isAudioWaitDisabled();
VixCs* libraryLock();
void report(VixMvPly* h, const char* text, intptr_t number = 0);
void reportLatch(VixMvPly* h, const char* text, intptr_t number = 0);
void latch(VixMvPly* h);

struct Hold
{
    explicit Hold(VixMvPly* h) : lock(h->Lock) { vixCs_Enter(lock); }
    ~Hold() { vixCs_Leave(lock); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    VixCs* lock;
};

// Float sizes converted with saturation, held at or below the cap.
uint32_t saturate(float value, uint32_t cap = VIXMVPLY_MAX_BUFFER_SIZE);
int32_t nonNegative(int32_t value);

// Header and chunk reading.
struct ChunkView
{
    VixSjChunk Chunk;     // as taken from its line
    VixSjChunk Second;    // a continuation piece (empty when whole)
    const uint8_t* Bytes; // contiguous bytes of the whole chunk
    uint32_t Size;
    VixVxfChunkHeader Header;
    bool Valid;
};
// Takes the first chunk of a line and its continuation; false (nothing taken) when none or shorter
// than a chunk header.
bool takeChunk(VixMvPly* h, VixSj* line, ChunkView* view);
void ungetChunk(VixSj* line, const ChunkView& view);
void putChunk(VixSj* line, int32_t to, const ChunkView& view);
const uint8_t* chunkPayload(const ChunkView& view, uint32_t* size);
// Takes the first chunk of a line with the piece after a cut by the read ring's end, without joining
// them (subtitle entries may be longer than the join buffer); false (nothing taken) as takeChunk.
bool takeChunkPieces(VixSj* line, ChunkView* view);
// A chunk's payload over its one or two pieces.
struct PayloadPieces
{
    const uint8_t* First;
    uint32_t FirstSize;
    const uint8_t* Second;
    uint32_t SecondSize;
    uint32_t size() const { return FirstSize + SecondSize; }
    // Copies up to n bytes from payload offset from on; the bytes copied.
    uint32_t copy(uint32_t from, uint32_t n, uint8_t* to) const;
    // The bytes at payload offset from and how many follow them in the same piece.
    const uint8_t* at(uint32_t from, uint32_t* contiguous) const;
};
// False when the chunk's header gives no payload.
bool payloadPieces(const ChunkView& view, PayloadPieces* payload);

void resetAnalysis(VixMvPly* h);
void releaseMetadata(VixMvPly* h);
void lookForNextHeader(VixMvPly* h);
int32_t acceptSubtitleHeader(VixMvPly* h, const ChunkView& view);
int32_t videoHeaderCallback(void* object, const VixSjChunk* chunk, int32_t reserved);
int32_t alphaHeaderCallback(void* object, const VixSjChunk* chunk, int32_t reserved);
int32_t audioHeaderCallback(void* user, const VixSjChunk* chunk, int32_t track);
const VixMvPlyHeader* currentHeader(VixMvPly* h);
int32_t mainTrack(const VixMvPlyHeader& header, int32_t selection);

void dmxStep(VixMvPly* h);
void moveChunksToConsumed(VixMvPly* h);
void movePendingInput(VixMvPly* h, VixSj* source, VixSj* destination);
VixSj* currentInputLine(VixMvPly* h, uint32_t* size, uint32_t* reload);
void updateBufferingCounters(VixMvPly* h);
void resetLines(VixMvPly* h);

// Audio manager.
uint32_t amngWorkSize(const VixMvStreamingParameters* p);
VixMvPlyAmng* amngCreate(VixMvPly* h, VixHeapIf* allocator, const VixMvStreamingParameters* p);
void amngDestroy(VixMvPlyAmng* m);
int32_t amngAttach(VixMvPly* h, VixMvPlyAmng* m, VixHeapIf* allocator, int32_t track, int32_t slot);
void amngDetach(VixMvPlyAmng* m, int32_t slot);
void amngStart(VixMvPly* h, VixMvPlyAmng* m);
void amngStop(VixMvPlyAmng* m);
void amngInputEnd(VixMvPlyAmng* m);
void amngResetLines(VixMvPlyAmng* m);
void amngDistribute(VixMvPly* h, VixMvPlyAmng* m);
bool amngAllBuffered(VixMvPly* h, VixMvPlyAmng* m);
bool amngAllEnded(VixMvPlyAmng* m);
// The most samples a channel gets from one chunk of at most ixsize bytes.
uint32_t audioChunkSamples(int32_t codec, int32_t ixsize, int32_t channels);
// Samples past an output ring's end that one chunk may need written in one piece: rings are made with
// this much extra room for the movie's largest audio chunk.
uint32_t audioExtraSamples(const VixMvPly* h);
uint32_t audioTrackWorkSize(int32_t codec, int32_t rate, int32_t channels, int32_t bytesPerSample,
                            uint32_t extra, int32_t outputSamples);

} // namespace vixmvply
