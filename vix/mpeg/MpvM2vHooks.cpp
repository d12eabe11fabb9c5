/*
 * Routes the library's calls to the MPEG-2 extension through one global hook table and decides
 * whether a stream can be decoded with or without it. Only the decodability check and the frame
 * path look at the installed flag; the plain dispatchers test just their own entry.
 */
#include "vix/mpeg/MpvDelim.h"
#include "vix/mpeg/MpvLib.h"

MpvM2vHooks mpvM2vHooks;

void* mpv_M2vCreate(void* workerGroup)
{
    return mpvM2vHooks.Create ? mpvM2vHooks.Create(workerGroup) : nullptr;
}
void mpv_M2vDestroy(void* m2v)
{
    if (mpvM2vHooks.Destroy) mpvM2vHooks.Destroy(m2v);
}
void mpv_M2vInit(int32_t count, void* area, int32_t size)
{
    if (mpvM2vHooks.Init) mpvM2vHooks.Init(count, area, size);
}
void mpv_M2vFinish()
{
    if (mpvM2vHooks.Finish) mpvM2vHooks.Finish();
}
void mpv_M2vSetCond(void* m2v, int32_t index, int32_t value)
{
    if (mpvM2vHooks.SetCond) mpvM2vHooks.SetCond(m2v, index, value);
}
void mpv_M2vSetMbFunc(void* m2v, int32_t interval, MpvMbFunc callback, void* userData)
{
    if (mpvM2vHooks.SetMbFunc) mpvM2vHooks.SetMbFunc(m2v, interval, callback, userData);
}
void mpv_M2vStopDecode(void* m2v)
{
    if (mpvM2vHooks.StopDecode) mpvM2vHooks.StopDecode(m2v);
}

int32_t MPV_CheckDecodable(const uint8_t* buffer, int32_t length)
{
    const uint8_t* seq = MPV_SearchDelim(buffer, length, MPV_DLM_SEQUENCE);
    if (!seq) return 0;
    // With the extension present a sequence header is enough, since either kind of stream can be
    // taken.
    if (mpvM2vHooks.installed) return 1;
    const uint8_t* after = seq + 4;
    // An MPEG-2 sequence header is followed by an extension start code. A buffer that ends before
    // the next start code gives 0, as the kind is still open.
    const uint8_t* next = MPV_SearchDelim(after, int32_t(buffer + length - after), MPV_DLM_ALL);
    return next && MPV_GetDelimClass(next) != MPV_DLM_EXTENSION ? 1 : 0;
}

int32_t mpv_M2vDecodeFrame(MpvHandle* h, SJ sj, MpvDecFrmParam* param)
{
    if (!mpvM2vHooks.installed || h->picAtr.ext16 != 1) return -1;
    // The extension reports its own failures; a picture it refused comes back as its error code.
    return mpvM2vHooks.DecodeFrm ? int32_t(mpvM2vHooks.DecodeFrm(h->m2v, sj, param)) : 0;
}
