/*
 * Keeps the process-wide backend choice in one atomic, which createFactory reads at each call to
 * pick the creator; factories already made are not switched by a later setBackend.
 */
#include "port/gpu/Device.h"

#include <atomic>
#include <cstdlib>

namespace port::gpu
{

Result createGlFactory(void* nativeWindow, bool software, Ref<Factory>* out);
Result createRecordFactory(bool software, Ref<Factory>* out);

namespace
{
std::atomic<Backend> backendInForce{Backend::Gl};
}

void setBackend(Backend b)
{
    backendInForce = b;
}
Backend backend()
{
    return backendInForce;
}

void selectSoftwareRasterizer()
{
    // The last argument overwrites a value already set.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
}

Result createFactory(void* nativeWindow, bool software, Ref<Factory>* out)
{
    if (backendInForce == Backend::Record) return createRecordFactory(software, out);
    return createGlFactory(nativeWindow, software, out);
}

} // namespace port::gpu
