#pragma once
// Frames and subtitles out of the player core: the records the easy player hands to its host, the
// peek/take/release/discard of video frames (paired with alpha frames by number), subtitle entries of
// the selected channel, and the ARGB conversion of a taken frame.
//
// Frame operations return nothing (0 or null, records left at their initial values) unless frames can
// be taken: no stop in progress and status WAIT_PLAYING or PLAYING. Releasing and filling work in any
// status. Threading: the application thread; the decoders' pools synchronise with the decode thread.
#include "vix/player/VixMvPly.h"

#include <cstdint>

struct VixMvPlaneInfo
{
    uint8_t* Address;
    uint32_t Size; // pitch x height
    int32_t Pitch;
    int32_t Width;
    int32_t Height;
};

enum : int32_t
{
    VIXMV_MAX_PLANES = 4,
};

struct VixMvFrameInfo
{
    uint8_t* Buffer;
    int32_t FrameNumber;
    int32_t Width;
    int32_t Height;
    int32_t Pitch; // the decoder's width when taken, 0 when peeked, the destination pitch of an ARGB copy
    int32_t DispWidth;
    int32_t DispHeight;
    uint32_t FrameRateX1000;
    int32_t FramerateN;
    int32_t FramerateD;
    int64_t Time;
    int64_t TimeUnit;
    int32_t SectionIndex; // the file number of a concatenated playback
    int32_t FrameInSection;
    int32_t UserDataTag;
    int32_t AlphaType;
    int64_t DecoderValue;
    int64_t AlphaValue;
    int32_t PlaneCount;
    VixMvPlaneInfo Planes[VIXMV_MAX_PLANES]; // Y, U, V, then alpha
    int32_t ColorSpace;
    int32_t TotalFrames;
    int32_t SkippedBefore;
};

struct VixMvAlphaFrameInfo
{
    uint8_t* Buffer;
    int32_t FrameNumber; // -1: none
    int32_t Width;
    int32_t Height;
    int32_t DispWidth;
    int32_t DispHeight;
    int32_t Pitch;
    int64_t Time;
    int32_t RateDenominator;
    int32_t Valid;
    int32_t AlphaType;
    int64_t Extra;
    int32_t ColorSpace;
};

struct VixMvYuvBuffer
{
    uint8_t* Buffer; // null: absent
    uint32_t Size;
    uint32_t Pitch;
};

// Y, U, V, A.
struct VixMvYuvBuffers
{
    VixMvYuvBuffer Planes[VIXMV_MAX_PLANES];
};

struct VixMvSubtitleInfo
{
    const char* Text; // peeked: inside the chunk (Size only up to a cut by the read ring's end); taken: the
                      // caller's buffer (null when none)
    uint32_t Size;
    int32_t Channel;
    int64_t TimeUnit;
    int64_t DisplayTime;
    int64_t Duration;
    int32_t FileIndex;
    int64_t RawStart;
};

enum : uint32_t
{
    VIXMV_SUBTITLE_PAYLOAD_HEADER = 20,
};

void vixMvPly_InitFrameInfo(VixMvFrameInfo* info);
void vixMvPly_InitAlphaFrameInfo(VixMvAlphaFrameInfo* info);

uint8_t* vixMvPly_PeekNextFrame(VixMvPly* handle, VixMvFrameInfo* info);
int32_t vixMvPly_ReferNextFrame(VixMvPly* handle, VixMvYuvBuffers* planes, VixMvFrameInfo* info);
int32_t vixMvPly_ReferNextAlphaFrame(VixMvPly* handle, VixMvYuvBuffers* planes, VixMvAlphaFrameInfo* info);
void vixMvPly_ReleaseFrame(VixMvPly* handle, uint8_t* frame);
int32_t vixMvPly_ReleaseAlphaFrame(VixMvPly* handle, uint8_t* frame);
int32_t vixMvPly_DiscardNextFrame(VixMvPly* handle, VixMvFrameInfo* info);
void vixMvPly_FillFrameInfo(VixMvPly* handle, VixMvFrameInfo* info, VixMvAlphaFrameInfo* alphaInfo,
                            const VixVdecFrameInfo* video, const VixAlphaDecFrameInfo* alpha);
int32_t vixMvPly_CopyAlphaFrame(VixMvPly* handle, uint8_t* buffer, uint32_t size, VixMvAlphaFrameInfo* info);

void vixMvPly_GetSubtitle(VixMvPly* handle, void* buffer, uint32_t size, VixMvSubtitleInfo* entry);
void vixMvPly_PeekSubtitle(VixMvPly* handle, VixMvSubtitleInfo* entry);

// ARGB output: the library's ready flag and the converter switch (1: the block converter).
void vixMvPly_SetArgbOutputReady(int32_t ready);
void vixMvPly_SetBlockConverter(int32_t on);
int32_t vixMvPly_GetBlockConverter();
// Converts a frame (three planes, or one ARGB plane) and an optional alpha plane into an ARGB8888 buffer
// of the frame's size and the given pitch. 1 when written.
int32_t vixMvPly_CopyFrameARGB8888Buffer(VixMvPly* handle, const VixMvFrameInfo* frame,
                                         const VixMvPlaneInfo* alpha, uint8_t* buffer, int32_t pitch);

// The input time the core keeps buffered before it asks for more (seconds; default 0.8).
void vixMvPly_SetReloadThresholdTime(VixMvPly* handle, float seconds);
// The handle's small local heap (for reading a table of a movie's first chunk).
VixHeapIf* vixMvPly_GetLocalHeap(VixMvPly* handle);
// Back to the automatic prefetch count (the frame pools), which the setter refuses as a value.
void vixMvPly_ResetNumPrefetchFrames(VixMvPly* handle);
