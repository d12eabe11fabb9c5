#pragma once
// The table through which the MPEG-2 extension takes MPEG-2 streams. All entries are null and the
// installed flag 0 until the extension registers. The library calls every entry through a dispatcher
// that does nothing and yields 0 for an empty entry; the installed flag guards every MPEG-2 path.
#include "vix/mpeg/Mpv.h"

struct MpvDecFrmParam;

struct MpvM2vHooks
{
    uint32_t (*SkipToPicture)(void* m2v, SJ sj);
    void (*SetErrFunc)(void* m2v, MpvErrFunc callback, void* userData);
    uint32_t (*DecodeFrm)(void* m2v, SJ sj, MpvDecFrmParam* param); // 0, or the extension's error
    void (*GetBitRate)(void* m2v, int32_t* bitRate);
    int32_t (*CheckSequence)(const uint8_t* buffer, int32_t length);
    void (*SetCond)(void* m2v, int32_t index, int32_t value);
    void (*StopDecode)(void* m2v);
    void (*GetGopFlags)(void* m2v, int32_t* closedGop, int32_t* brokenLink);
    void (*GetUserData)(void* m2v, uint8_t** buffer, int32_t* length);
    int32_t (*DecodePicAtr)(void* m2v, SJ sj);
    void (*Destroy)(void* m2v);
    void* (*Create)(void* workerGroup);
    const char* (*GetVersionString)();
    void (*GetErrInfo)(void* m2v, MpvErrInfo* out);
    void (*SetUserDataBuffer)(void* m2v, uint8_t* buffer, int32_t size);
    void (*Finish)();
    void (*Init)(int32_t count, void* area, int32_t areaSize);
    int32_t installed;
    void (*SetMbFunc)(void* m2v, int32_t interval, MpvMbFunc callback, void* userData);
    void (*SetHeaderCopy)(void* m2v, int32_t kind, SJ sj, MpvHeaderCopyFunc callback, void* userData);
    void (*GetPicAtr)(void* m2v, MpvPicAtr* out);
    void (*GetVbvInfo)(void* m2v, int32_t* bufferBytes, int32_t* vbvDelay, int32_t* occupancy);
};

extern MpvM2vHooks mpvM2vHooks;
