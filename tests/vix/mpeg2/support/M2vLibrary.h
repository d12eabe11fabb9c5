#pragma once
// The MPEG video library started for a scope with the MPEG-2 hooks installed, and the hooks emptied
// again at the end; optionally on a given processor count (the slice workers are made at start) and
// with processor features switched off (the kernels are chosen at start).
#include "port/sys/Cpu.h"
#include "vix/base/Sj.h"
#include "vix/colour/CftFeatures.h"
#include "vix/mpeg/Mpv.h"
#include "vix/mpeg/MpvM2vHooks.h"
#include "vix/mpeg2/M2v.h"

#include <cstddef>
#include <vector>

namespace vixtest
{

class M2vLibrary
{
public:
    explicit M2vLibrary(int processors = 0, uint32_t featuresOff = 0)
    {
        port::sys::setCpuCountOverrideForTest(processors);
        cft_SetFeaturesOffForTest(featuresOff);
        mpvM2vHooks = MpvM2vHooks{};
        M2V_InstallHooks();
        SJMEM_Init();
        result = MPV_Init(8, work_.data());
    }
    ~M2vLibrary()
    {
        MPV_Finish();
        SJMEM_Finish();
        mpvM2vHooks = MpvM2vHooks{};
        cft_SetFeaturesOffForTest(0);
        port::sys::setCpuCountOverrideForTest(0);
    }
    M2vLibrary(const M2vLibrary&) = delete;
    M2vLibrary& operator=(const M2vLibrary&) = delete;
    uint32_t result = 0;

private:
    std::vector<uint8_t> work_ = std::vector<uint8_t>(std::size_t(MPV_WorkSize(8)));
};

} // namespace vixtest
