// Module initialisation and the dispatching entry points: one-sample dispatcher when the mode is set,
// the SSE converter when the frame passes the SSE test (and has a work area if it needs one), else the
// plain converter.
#include "vix/colour/CftInternal.h"

#include <mutex>

namespace
{

// Fixed description of one entry point, from which dispatch picks a converter. The SSE form takes
// a table and a work area, the plain form neither, so those two reach vector code or the
// one-sample dispatcher only.
struct Route
{
    int32_t bytesPerPixel;
    CftSseConverter oneSample; // null: the mode is ignored
    CftSseConverter sse;
    CftPlainConverter plain;
    bool needsWorkArea;
    bool passesTable;          // the params' table (else the studio colour table)
};

void dispatch(const Route& route, const CftSourceImage* src, const CftDestImage* dst, const CftConvertParams* params)
{
    const CftPlaneSet planes = cft_MakePlaneSet(src, params->fieldMode);
    const CftTarget target = cft_MakeTarget(dst);
    // A route without passesTable leaves params->table unread. A route with it hands the pointer
    // on as it is, null included.
    const auto* table = route.passesTable ? static_cast<const CftColourTable*>(params->table) : &CftStudioColourTable;
    // Tested before the SSE choice because the one-sample function makes that choice itself. Any
    // nonzero mode counts.
    if (route.oneSample && CFT_GetOneSampleMode())
    {
        route.oneSample(&planes, &target, table, params->workBuffer);
        return;
    }
    // An aligned 1920x1080 ARGB frame with a pitch of 7680 takes the SSE path (1080 % 4 and 1920 %
    // 16 are 0); at height 1082 the remainder is 2 and the plain converter runs.
    if (CFT_IsSseAvailable() && cft_IsSseFrame(&planes, &target, route.bytesPerPixel) &&
        (!route.needsWorkArea || params->workBuffer))
    {
        route.sse(&planes, &target, table, params->workBuffer);
        return;
    }
    route.plain(&planes, &target);
}

// Second stage of the one-sample route: dispatch has not tested the frame at that point, so the
// SSE test is made here, with the output's own pixel size.
void oneSample(int32_t bytesPerPixel, CftSseConverter sse, CftPlainConverter plain, const CftPlaneSet* planes,
               const CftTarget* target, const CftColourTable* table, void* work)
{
    if (CFT_IsSseAvailable() && cft_IsSseFrame(planes, target, bytesPerPixel))
        sse(planes, target, table, work);
    else
        plain(planes, target);
}

} // namespace

void CFT_Initialize()
{
    // Concurrent callers wait until the first has finished, so the builds are complete when any
    // call returns.
    static std::once_flag once;
    std::call_once(once, []
    {
        cft_StoreVersionBanner();
        CFT_InitBlockConverters();
        cft_BuildPlanarTables();
        CFT_InitBlockTables();
        cft_InitRgb565Tables();
        cft_InitRgb555Tables();
    });
}

// Leaves the tables in place and the once flag set, so a later CFT_Initialize does not build
// again.
void CFT_Finalize() {}

void cft_Ycc420plnToArgb8888Int1smp(const CftPlaneSet* planes, const CftTarget* target, const CftColourTable* table,
                                    void* work)
{
    oneSample(4, cft_sse_Ycc420plnToArgb8888Int1smp, cft_c_Ycc420plnToArgb8888Int1smp, planes, target, table, work);
}

void cft_Ycc420plnToArgb8888Prg1smp(const CftPlaneSet* planes, const CftTarget* target, const CftColourTable* table,
                                    void* work)
{
    oneSample(4, cft_sse_Ycc420plnToArgb8888Prg1smp, cft_c_Ycc420plnToArgb8888Prg1smp, planes, target, table, work);
}

void cft_Ycc420plnToYcc422pix2Int1smp(const CftPlaneSet* planes, const CftTarget* target,
                                      const CftColourTable* table, void* work)
{
    // Ycc422pix2 holds two pixels in four bytes, hence 2 per pixel: a 1920-wide row needs a pitch
    // of at least 3840 for the SSE converter.
    oneSample(2, cft_sse_Ycc420plnToYcc422pix2Int1smp, cft_c_Ycc420plnToYcc422pix2Int1smp, planes, target, table,
              work);
}

void CFT_Ycc420plnToArgb8888Int(const CftSourceImage* src, const CftDestImage* dst, const CftConvertParams* params)
{
    static constexpr Route route{4, cft_Ycc420plnToArgb8888Int1smp, cft_sse_Ycc420plnToArgb8888Int2smp,
                                 cft_c_Ycc420plnToArgb8888Int2smp, true, false};
    dispatch(route, src, dst, params);
}

void CFT_Ycc420plnToRgb888Int(const CftSourceImage* src, const CftDestImage* dst, const CftConvertParams* params)
{
    // Three bytes per pixel ask for a pitch of at least 5760 at width 1920.
    static constexpr Route route{3, nullptr, cft_sse_Ycc420plnToRgb888Int2smp, cft_c_Ycc420plnToRgb888Int2smp, true,
                                 false};
    dispatch(route, src, dst, params);
}

void CFT_Ycc420plnToArgb8888Prg(const CftSourceImage* src, const CftDestImage* dst, const CftConvertParams* params)
{
    static constexpr Route route{4, cft_Ycc420plnToArgb8888Prg1smp, cft_sse_Ycc420plnToArgb8888Prg,
                                 cft_c_Ycc420plnToArgb8888Prg, true, false};
    dispatch(route, src, dst, params);
}

void CFT_Ycc420plnToRgb888Prg(const CftSourceImage* src, const CftDestImage* dst, const CftConvertParams* params)
{
    static constexpr Route route{3, nullptr, cft_sse_Ycc420plnToRgb888Prg, cft_c_Ycc420plnToRgb888Prg, true, false};
    dispatch(route, src, dst, params);
}

void CFT_Ycc420plnToYcc422pix2Int(const CftSourceImage* src, const CftDestImage* dst, const CftConvertParams* params)
{
    // The one route here that sets passesTable; the other entry points always use the studio
    // table.
    static constexpr Route route{2, cft_Ycc420plnToYcc422pix2Int1smp, cft_sse_Ycc420plnToYcc422pix2Int2smp,
                                 cft_c_Ycc420plnToYcc422pix2Int2smp, true, true};
    dispatch(route, src, dst, params);
}
