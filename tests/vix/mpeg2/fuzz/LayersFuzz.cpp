// The MPEG-2 header and slice layers, serially, on arbitrary bytes: header runs, then each picture
// decoded into planes sized from its headers (capped) with guard bands that must stay untouched.
// The first byte picks conditions (coefficient kind, reduced size, continue after slice errors).
#include "vix/mpeg/MpvDelim.h"
#include "vix/mpeg2/M2vContext.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
constexpr size_t kGuard = 1024;
constexpr uint8_t kGuardByte = 0xA5;

struct Planes
{
    std::vector<uint8_t> storage;
    MpvFrmDesc desc{};
    size_t ySize = 0, cSize = 0;

    bool make(int32_t columns, int32_t rows)
    {
        const int32_t yp = (16 * columns + 127) / 128 * 128, cp = (8 * columns + 127) / 128 * 128;
        if (yp > 16384 || rows > 128 || columns <= 0 || rows <= 0) return false;
        ySize = size_t(yp) * 16 * rows;
        cSize = size_t(cp) * 8 * rows;
        storage.assign(4 * kGuard + ySize + 2 * cSize + 3 * 128, kGuardByte);
        auto align = [&](size_t offset) {
            return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(storage.data()) + offset + 127) & ~uintptr_t(127));
        };
        desc.y = align(kGuard);
        desc.cb = align(size_t(desc.y - storage.data()) + ySize + kGuard);
        desc.cr = align(size_t(desc.cb - storage.data()) + cSize + kGuard);
        std::memset(desc.y, 0, ySize);
        std::memset(desc.cb, 128, cSize);
        std::memset(desc.cr, 128, cSize);
        desc.yPitch = int16_t(yp);
        desc.cPitch = int16_t(cp);
        return true;
    }
    bool guardsIntact() const
    {
        const uint8_t* base = storage.data();
        const std::pair<const uint8_t*, size_t> planes[] = {{desc.y, ySize}, {desc.cb, cSize}, {desc.cr, cSize}};
        size_t from = 0;
        for (auto [p, n] : planes)
        {
            for (size_t i = from; i < size_t(p - base); ++i)
                if (base[i] != kGuardByte) return false;
            from = size_t(p - base) + n;
        }
        for (size_t i = from; i < storage.size(); ++i)
            if (base[i] != kGuardByte) return false;
        return true;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    static std::vector<uint8_t> area = [] {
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
    uint8_t userData[40];
    M2V_SetUserDataBuffer(c, userData, (flags & 0x10) ? 40 : 9);
    SJ sj = SJMEM_Create(data.data(), int32_t(data.size()));
    Planes planes;
    for (int pictures = 0; pictures < 16; ++pictures)
    {
        M2V_DecodePicAtr(c, sj);
        int32_t length = 0;
        M2V_GetUserData(c, nullptr, &length);
        if (length < 0 || length > 40) __builtin_trap();
        const SJCK front = mpv_SjLook(sj);
        if (front.len < 4) break;
        if (!(MPV_GetDelimClass(front.data) & MPV_DLM_SLICE) || !planes.make(c->mbWidth, c->mbHeight))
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
