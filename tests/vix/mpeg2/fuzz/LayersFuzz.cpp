// The MPEG-2 header and slice layers, serially, on arbitrary bytes: header runs, then each picture
// decoded into planes sized from its headers (capped) with guard bands that must stay untouched.
// The first byte picks conditions (coefficient kind, reduced size, continue after slice errors,
// concealment mode).
#include "tests/vix/support/GuardedPlanes.h"
#include "vix/mpeg/MpvDelim.h"
#include "vix/mpeg2/M2vContext.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    static std::vector<uint8_t> area = []
    {
        std::vector<uint8_t> a(2 * 8192 + 128);
        SJMEM_Init();
        M2V_Init(2, a.data(), int32_t(a.size()));
        return a;
    }();
    if (size < 1 || size > (1u << 20)) return 0;
    const uint8_t flags = input[0];
    std::vector<uint8_t> data(input + 1, input + size); // sized to the data
    M2vContext* c = M2V_Create(nullptr);
    if (!c) return 0;
    M2V_SetCond(c, 11, flags & 3);
    M2V_SetCond(c, 10, (flags >> 2) & 1);
    M2V_SetCond(c, 1, (flags >> 3) & 1);
    M2V_SetCond(c, 12, (flags >> 5) & 3);
    uint8_t userData[40];
    M2V_SetUserDataBuffer(c, userData, (flags & 0x10) ? 40 : 9);
    SJ sj = SJMEM_Create(data.data(), int32_t(data.size()));
    vixtest::GuardedPlanes planes;
    for (int pictures = 0; pictures < 16; ++pictures)
    {
        // A picture whose headers failed has no reported size to give its planes: like the player,
        // the harness does not decode it.
        const bool reported = M2V_DecodePicAtr(c, sj) == 0;
        int32_t length = 0;
        M2V_GetUserData(c, nullptr, &length);
        if (length < 0 || length > 40) __builtin_trap();
        const SJCK front = mpv_SjLook(sj);
        if (front.len < 4) break;
        if (!reported || !(MPV_GetDelimClass(front.data) & MPV_DLM_SLICE) || c->mbWidth <= 0 ||
            c->picAtr.mbRows > 256 || !planes.make(c->mbWidth, c->picAtr.mbRows, false))
        {
            mpv_SjSkipAll(sj, SJ_LIN_DATA, 4);
            continue;
        }
        MpvDecFrmParam p{};
        p.output = p.forward = p.backward = planes.desc;
        M2V_DecodeFrm(c, sj, &p);
        if (!planes.guardsIntact()) __builtin_trap();
        if (SJ_GetNumData(sj, SJ_LIN_DATA) == front.len) mpv_SjSkipAll(sj, SJ_LIN_DATA, 4);
    }
    SJ_Destroy(sj);
    M2V_Destroy(c);
    return 0;
}
