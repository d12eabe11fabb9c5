/*
 * Wraps one codec plug-in in a handle and forwards operations to it through the plug-in's function
 * table. Creation picks the table by codec flag, allocates the handle and its array of output
 * joints, then lets the plug-in build its own record around a pointer to the handle's context.
 * That context is the shared state: joints and the end-of-input flag are set on the handle and
 * read by the plug-in at each decoding step.
 */
#include "vix/audio/VixAdec.h"

#include <atomic>
#include <cstring>

namespace
{

constexpr const char* adecBanner = "\nvixAdec/PCx64 Ver.2.02 Build:Jun  1 2016 13:19:17\n";
std::atomic<const char*> recordedBanner{nullptr};

// Output joints are kept for the channels the configuration names; a count beyond any codec's is refused.
constexpr uint32_t maxChannels = 16;

} // namespace

void vixAdec_Initialize()
{
    recordedBanner.store(adecBanner, std::memory_order_relaxed);
}

void vixAdec_Finalize() {}

const char* vixAdec_GetBanner()
{
    return recordedBanner.load(std::memory_order_relaxed);
}

const VixAdecPluginIf* vixAdec_GetCodecInterface(int32_t codecFlag)
{
    return codecFlag == 1 ? vixAplugin_GetInterface() : vixAapx_GetInterface();
}

uint32_t vixAdec_CalculateWorkSize(const VixAdecConfig* config)
{
    if (!config) return 0;
    const VixAdecPluginIf* ops = vixAdec_GetCodecInterface(config->CodecFlag);
    if (!ops || !ops->CalculateWorkSize) return 0;
    const uint32_t size = ops->CalculateWorkSize(config);
    if (size == 0) return 0;
    // The 8 bytes per channel correspond to the output array that vixAdec_Create allocates.
    return size + 8 * config->NumChannels + 144;
}

VixAdec* vixAdec_Create(VixHeapIf* allocator, VixAdecConfig* config)
{
    // The upper bound also keeps the array size computed below small, far from overflow.
    if (!config || config->NumChannels == 0 || config->NumChannels > maxChannels) return nullptr;
    const VixAdecPluginIf* ops = vixAdec_GetCodecInterface(config->CodecFlag);
    if (!ops || !ops->Create) return nullptr;
    auto* adec = static_cast<VixAdec*>(vixHeapIf_AllocFix(allocator, sizeof(VixAdec), "VixAdec", 4));
    if (!adec) return nullptr;
    std::memset(adec, 0, sizeof(*adec));
    // Set ahead of the steps that can fail: vixAdec_Destroy returns at once without Ops and frees
    // through the context's allocator.
    adec->Ops = ops;
    adec->NumChannels = config->NumChannels;
    adec->Context.Allocator = allocator;
    adec->Context.Outputs =
        static_cast<VixSj**>(vixHeapIf_AllocFix(allocator, 8 * config->NumChannels, "VixAdecSjo", 8));
    if (adec->Context.Outputs)
    {
        std::memset(adec->Context.Outputs, 0, 8 * config->NumChannels);
        // Must precede the plug-in's Create, which copies this pointer into its record.
        config->Context = &adec->Context;
        adec->Plugin = ops->Create(allocator, config);
    }
    // Also reached when the output array could not be allocated, as the zeroed record still has a
    // null Plugin.
    if (!adec->Plugin)
    {
        vixAdec_Destroy(adec);
        return nullptr;
    }
    return adec;
}

void vixAdec_Destroy(VixAdec* adec)
{
    if (!adec || !adec->Ops || !adec->Ops->Destroy) return;
    VixHeapIf* allocator = adec->Context.Allocator;
    // The plug-in's Destroy finds its heap through the context inside adec, so the handle itself
    // goes last.
    if (adec->Context.Outputs) vixHeapIf_Free(allocator, adec->Context.Outputs);
    if (adec->Plugin) adec->Ops->Destroy(adec->Plugin);
    vixHeapIf_Free(allocator, adec);
}

void vixAdec_SetInputSj(VixAdec* adec, VixSj* input)
{
    if (adec) adec->Context.Input = input;
}

void vixAdec_SetOutputSj(VixAdec* adec, uint32_t channel, VixSj* output)
{
    if (adec && adec->Context.Outputs && channel < adec->NumChannels) adec->Context.Outputs[channel] = output;
}

void vixAdec_Start(VixAdec* adec)
{
    if (!adec) return;
    // Cleared so that a handle whose last input was ended can take another stream.
    adec->Context.InputEnded = 0;
    if (adec->Ops && adec->Ops->Start) adec->Ops->Start(adec->Plugin);
}

void vixAdec_Stop(VixAdec* adec)
{
    if (adec && adec->Ops && adec->Ops->Stop) adec->Ops->Stop(adec->Plugin);
}

int32_t vixAdec_GetStatus(VixAdec* adec)
{
    if (!adec || !adec->Ops || !adec->Ops->GetStatus) return 0;
    return adec->Ops->GetStatus(adec->Plugin);
}

void vixAdec_ExecuteDecode(VixAdec* adec)
{
    if (adec && adec->Ops && adec->Ops->ExecuteDecode) adec->Ops->ExecuteDecode(adec->Plugin);
}

void vixAdec_TerminateInput(VixAdec* adec)
{
    // Chunks already queued are still decoded: the plug-in turns to finished only once the input's
    // data line is empty too.
    if (adec) adec->Context.InputEnded = 1;
}

void vixAdec_SetParameters(VixAdec* adec, const VixAdecParameters* parameters)
{
    if (adec && adec->Ops && adec->Ops->SetParameters && parameters) adec->Ops->SetParameters(adec->Plugin, parameters);
}
