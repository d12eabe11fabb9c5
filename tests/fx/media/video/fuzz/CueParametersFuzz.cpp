// Cue parameter texts of any bytes, split into pairs; every pair's bytes must come from the text.
#include "fx/media/video/VideoPlayer.h"
#include "kernel/SysAlloc.h"
#include "kernel/System.h"

#include <cstdlib>

using namespace Lodestone;
using namespace Lodestone::Fx::Video;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AlignedSysAlloc allocator;
    static bool started = System::Init(&allocator);
    if (!started) return 0;
    Array<VideoCueParameter> pairs;
    ParseCueParameters(reinterpret_cast<const char*>(data), uint32_t(size), &pairs);
    size_t bytes = 0;
    for (const VideoCueParameter& p : pairs)
        bytes += p.Name.GetSize() + p.Value.GetSize() + 1; // each pair used a separator or the end
    if (bytes > size + 1) std::abort();
    return 0;
}
