// Whole MPEG-1 and MPEG-2 streams from arbitrary bytes on the slice workers: the first byte picks the
// worker mask, reduced size, concealment mode and transform kind; the rest is the stream. Every run
// must end (a pass of the driver that reads nothing traps) without touching memory it does not own.
#include "port/sys/Cpu.h"
#include "tools/vxm/MpvDriver.h"
#include "vix/mpeg2/M2v.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    static std::vector<uint8_t> work = []
    {
        port::sys::setCpuCountOverrideForTest(8);
        M2V_InstallHooks();
        std::vector<uint8_t> w(size_t(MPV_WorkSize(8)));
        SJMEM_Init();
        MPV_Init(8, w.data());
        return w;
    }();
    if (size < 1 || size > (1u << 18)) return 0;
    const uint8_t flags = input[0];
    const std::vector<uint8_t> stream(input + 1, input + size);
    vixtest::MpvDriverOptions o;
    o.m2v = 1;
    o.maxMacroblocks = 4096; // pictures are sized from their headers: hostile sizes end the stream
    o.workers = (flags & 1) ? 0x7F : (flags & 2) ? 0x1 : 0x7;
    o.reduced = (flags >> 2) & 1;
    o.conceal = (flags >> 3) & 3;
    o.kind = (flags >> 5) & 3;
    const vixtest::MpvDriverStats s =
        vixtest::decodeStream(stream, o, [](const vixtest::MpvFrame&, int32_t, int32_t) {});
    if (s.stalled) __builtin_trap();
    return 0;
}
