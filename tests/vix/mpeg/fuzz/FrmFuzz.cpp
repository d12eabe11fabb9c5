// Whole pictures from arbitrary bytes, decoded serially into planes sized from the sequence header
// (capped) with guard bands on both sides that must stay untouched. The first byte picks conditions
// (transform kind, reduced size, concealment mode, continue after errors).
#include "port/sys/Cpu.h"
#include "vix/mpeg/MpvDelim.h"
#include "vix/mpeg/MpvHeader.h"
#include "tests/vix/support/GuardedPlanes.h"

#include <cstdint>
#include <cstring>
#include <vector>


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    static std::vector<uint8_t> work = [] {
        port::sys::setCpuCountOverrideForTest(1); // serial: fuzzing stays deterministic
        std::vector<uint8_t> w(size_t(MPV_WorkSize(8)));
        SJMEM_Init();
        MPV_Init(8, w.data());
        return w;
    }();
    if (size < 1 || size > (1u << 20)) return 0;
    const uint8_t flags = input[0];
    std::vector<uint8_t> data(input + 1, input + size); // sized to the data
    const int32_t n = int32_t(data.size());

    MpvHandle* h = MPV_Create();
    if (!h) return 0;
    const bool reduced = flags & 4;
    MPV_SetCond(h, 11, flags & 3);
    MPV_SetCond(h, 10, reduced);
    MPV_SetCond(h, 12, (flags >> 3) & 3);
    MPV_SetCond(h, 1, (flags >> 5) & 1);
    MPV_SetCond(h, 16, 3);
    vixtest::GuardedPlanes frames[3];
    int32_t columns = -1, rows = -1, pos = 0;
    for (int pictures = 0; pictures < 16 && pos < n; ++pictures)
    {
        int32_t consumed = 0;
        const uint32_t r = MPV_DecodePicAtr(h, SJCK{data.data() + pos, n - pos}, &consumed);
        pos += consumed;
        if (r != 0) break;
        MpvPicAtr a;
        MPV_SetCond(h, 10, 0);
        MPV_GetPicAtr(h, &a);
        MPV_SetCond(h, 10, reduced);
        if (a.mbColumns <= 0 || a.mbRows <= 0 || a.mbColumns * a.mbRows > 4096) break;
        if (a.mbColumns != columns || a.mbRows != rows)
        {
            columns = a.mbColumns, rows = a.mbRows;
            for (vixtest::GuardedPlanes& p : frames)
                if (!p.make(columns, rows, reduced)) return MPV_Destroy(h), 0;
        }
        MpvDecFrmParam param{};
        param.forward = frames[pictures % 3].desc;
        param.backward = frames[(pictures + 1) % 3].desc;
        param.output = frames[(pictures + 2) % 3].desc;
        int32_t used = 0;
        MPV_DecodeFrmMem(h, SJCK{data.data() + pos, n - pos}, &used, &param);
        if (used < 0 || used > n - pos) __builtin_trap();
        for (const vixtest::GuardedPlanes& p : frames)
            if (!p.guardsIntact()) __builtin_trap();
        pos += used;
        if (used == 0) pos += 4;
    }
    MPV_Destroy(h);
    return 0;
}
