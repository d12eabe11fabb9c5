#pragma once
// A device for the back-end tests: the record backend (settings given) or the gl backend on llvmpipe
// through EGL surfaceless.
#include "port/gpu/Device.h"
#include "port/gpu/Record.h"

#include <algorithm>
#include <string>
#include <vector>

namespace LsTest
{

struct GpuDevice
{
    port::gpu::Ref<port::gpu::Device> Device;
    port::gpu::Ref<port::gpu::Context> Context;

    // False when the backend has no device here.
    bool Open(port::gpu::Backend backend, const port::gpu::RecordSettings& settings = {})
    {
        namespace gpu = port::gpu;
        gpu::setBackend(backend);
        if (backend == gpu::Backend::Record)
            gpu::setRecordSettings(settings.Adapters.empty() ? gpu::RecordSettings::Default() : settings);
        gpu::Ref<gpu::Factory> f;
        if (gpu::failed(gpu::createFactory(nullptr, false, &f))) return false;
        gpu::Ref<gpu::Adapter> a;
        if (gpu::failed(f->adapter(0, &a))) return false;
        const gpu::FeatureLevel levels[] = {gpu::Level_11_0, gpu::Level_10_0, gpu::Level_9_1};
        gpu::FeatureLevel level{};
        if (backend == gpu::Backend::Gl) gpu::setDebugChecks(true);
        return !gpu::failed(
            f->createDevice(a.get(), gpu::Driver_Unknown, levels, 3, 0, &Device, &level, &Context));
    }
    void Close()
    {
        Context.reset();
        Device.reset();
        port::gpu::setBackend(port::gpu::Backend::Gl);
    }
};

// Lines of the record device's log that start with prefix.
inline int CountRecordLines(const std::string& prefix)
{
    const std::vector<std::string> log = port::gpu::recordLog();
    return int(
        std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

} // namespace LsTest
