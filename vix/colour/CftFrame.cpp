// Module frame: the recorded converter name, the one-sample mode, the banner and the SSE test.
#include "vix/colour/CftInternal.h"

#include <atomic>
#include <cstdlib>

namespace
{

constexpr const char* initialName = "This CFT function doesn't support the function to get own name";
// Shared by all threads: the last converter to record its name wins, whichever thread it ran on.
std::atomic<const char*> lastName{initialName};
std::atomic<int32_t> oneSampleMode{0};
std::atomic<const char*> versionBanner{nullptr};

bool aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15u) == 0; }

} // namespace

void cft_SetFunctionName(const char* name) { lastName.store(name, std::memory_order_relaxed); }
const char* CFT_GetFunctionName() { return lastName.load(std::memory_order_relaxed); }
void CFT_SetOneSampleMode(int32_t mode) { oneSampleMode.store(mode, std::memory_order_relaxed); }
int32_t CFT_GetOneSampleMode() { return oneSampleMode.load(std::memory_order_relaxed); }
int32_t CFT_GetZero() { return 0; }
void cft_StoreVersionBanner()
{
    versionBanner.store("\nVIX CFT/PCx64 Ver.2.31 Build:Jun  1 2016 13:19:06\n", std::memory_order_relaxed);
}
const char* cft_VersionBanner() { return versionBanner.load(std::memory_order_relaxed); }

int32_t cft_IsSseFrame(const CftPlaneSet* planes, const CftTarget* target, int32_t bytesPerPixel)
{
    // Only the start of each plane is tested, not the pitches, so this alone does not promise that
    // later rows are aligned.
    if (!aligned16(planes->y) || !aligned16(planes->cb) || !aligned16(planes->cr) || !aligned16(target->data))
        return 0;
    // Zero and negative multiples pass too (-16 % 16 is 0), so a converter must still return early
    // on an empty frame.
    if (target->height % 4 != 0 || target->width % 16 != 0) return 0;
    // In 64 bits: |INT32_MIN| and align16(W) * bpp overflow 32.
    const int64_t rowBytes = ((int64_t(target->width) + 15) & ~int64_t(15)) * bytesPerPixel;
    // The absolute value admits bottom-up targets: at width 1920 and 4 bytes per pixel, a pitch of
    // -7680 passes and 7679 does not.
    return std::llabs(int64_t(target->pitch)) >= rowBytes ? 1 : 0;
}

// Fixed at 4 bytes per pixel, which suits the ARGB8888 user-table converters.
int32_t cft_IsSimdFrame(const CftPlaneSet* planes, const CftTarget* target) { return cft_IsSseFrame(planes, target, 4); }

CftPlaneSet cft_MakePlaneSet(const CftSourceImage* src, int32_t fieldMode)
{
    // Copies pointers and pitches only; the pixels stay the caller's. Source widths and heights
    // are dropped, since the target's size drives the loops.
    return CftPlaneSet{src->planes[0].data,  src->planes[1].data,  src->planes[2].data, src->planes[0].pitch,
                       src->planes[1].pitch, src->planes[2].pitch, fieldMode};
}

CftTarget cft_MakeTarget(const CftDestImage* dst)
{
    return CftTarget{dst->plane.data, dst->plane.width, dst->plane.height, dst->plane.pitch};
}

const void* CFT_PassThrough(const void*, const void*, const void* c) { return c; }
