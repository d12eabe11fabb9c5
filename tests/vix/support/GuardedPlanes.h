/*
 * Lays out one frame inside a single vector so that a write beyond a plane changes a known byte. A
 * successful make must come first: it fills the whole vector with the guard value, points desc
 * into it and then clears the planes. After decoding, guardsIntact scans what lies between and
 * around them. The pointers in desc refer to this object's own storage, so a copy's desc would
 * still point at the source.
 */
#pragma once
// Picture planes for fuzz targets: 4:2:0 planes of a macroblock size (full or one-eighth), 128-byte
// aligned, with guard bands on both sides of each that must stay untouched.
#include "vix/mpeg/Mpv.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace vixtest
{
constexpr size_t kGuard = 4096;
constexpr uint8_t kGuardByte = 0xA5;

struct GuardedPlanes
{
    std::vector<uint8_t> storage;
    size_t ySize = 0, cSize = 0;
    MpvFrmDesc desc{};

    bool make(int32_t columns, int32_t rows, bool reduced)
    {
        // For 11 by 9 macroblocks, full size gives 176x144 luma with pitch 256 and chroma pitch
        // 128; reduced gives 22x18 with both pitches 128.
        const int32_t yw = reduced ? 2 * columns : 16 * columns, yh = reduced ? 2 * rows : 16 * rows;
        const int32_t yp = (yw + 127) / 128 * 128, cp = (yw / 2 + 127) / 128 * 128;
        // Keeps both pitches within int16_t, which desc stores.
        if (yp > 16384) return false;
        ySize = size_t(yp) * yh;
        cSize = size_t(cp) * (yh / 2);
        // Four guards surround three planes. The extra 128 covers rounding up the first plane;
        // plane sizes and guards are multiples of 128, so later planes need no more.
        storage.assign(4 * kGuard + ySize + 2 * cSize + 128, kGuardByte);
        auto at = [&](size_t offset) {
            auto p = (reinterpret_cast<uintptr_t>(storage.data()) + offset + 127) & ~uintptr_t(127);
            return reinterpret_cast<uint8_t*>(p);
        };
        desc.y = at(kGuard);
        desc.cb = at(size_t(desc.y - storage.data()) + ySize + kGuard);
        desc.cr = at(size_t(desc.cb - storage.data()) + cSize + kGuard);
        if (size_t(desc.cr - storage.data()) + cSize + kGuard > storage.size()) return false;
        std::memset(desc.y, 0, ySize);
        std::memset(desc.cb, 128, cSize);
        std::memset(desc.cr, 128, cSize);
        desc.yPitch = int16_t(yp);
        desc.cPitch = int16_t(cp);
        return true;
    }
    // Every byte outside the three planes still holds the guard value.
    bool guardsIntact() const
    {
        const uint8_t* base = storage.data();
        const std::pair<const uint8_t*, size_t> planes[] = {{desc.y, ySize}, {desc.cb, cSize}, {desc.cr, cSize}};
        size_t from = 0;
        for (auto [p, n] : planes)
        {
            for (size_t i = from; i < size_t(p - base); ++i)
                if (base[i] != kGuardByte) return false;
            // Padding between picture width and pitch counts as plane, so writes there are
            // accepted.
            from = size_t(p - base) + n;
        }
        for (size_t i = from; i < storage.size(); ++i)
            if (base[i] != kGuardByte) return false;
        return true;
    }
};
} // namespace vixtest
