#pragma once
// The 256-way dispatch of the MPEG-1 block decoders' coefficient loop, derived at compile time from
// the B.14 rows: the look-ahead byte T selects one action, and byte values that differ only in bits
// beyond the codes decoded share it. Inline actions decode every short code (at most 8 bits with
// its sign) that lies wholly inside T, at most two, and an end of block that follows them.
#include "vix/kernels/MpvVlcRows.h"

#include <array>
#include <cstdint>

enum class MpvActionKind : uint8_t
{
    EndOfBlock, // 10
    Long13To16, // 0000 0000: 13- to 16-bit codes
    Long12,     // 0000 0001
    Long10,     // 0000 001
    Escape,     // 0000 01
    Table8,     // 0010 0: 8-bit codes whose sign lies beyond T
    Inline,
};

struct MpvInlineCode
{
    uint8_t run;
    uint8_t level;
    uint8_t sign; // 1 negative
};

struct MpvAction
{
    MpvActionKind kind = MpvActionKind::Inline;
    uint8_t codeCount = 0; // inline: 1 or 2
    MpvInlineCode codes[2] = {};
    bool endOfBlock = false; // inline: an end of block follows the codes
    uint8_t bits = 0;        // inline: bits consumed, end of block included
};

namespace mpv_dispatch_detail
{

struct ShortCode
{
    bool found;
    uint8_t run, level, sign, bits;
};

// The short B.14 code (sign included, at most 8 bits) at the top of `bits` (a left-aligned field of
// `available` bits), if it lies wholly inside.
constexpr ShortCode shortCodeAt(uint32_t bits, int available)
{
    for (const MpvVlcRow& row : mpvVlcRows)
    {
        if (row.table != MpvVlcTable::DctCoefZero || row.kind != MpvVlcKind::Value) continue;
        MpvVlcCode code = mpvVlcCode(row.code);
        if (code.length + 1 > 8 || code.length + 1 > available) continue;
        if ((bits >> (8 - code.length)) != code.bits) continue;
        uint8_t sign = static_cast<uint8_t>((bits >> (7 - code.length)) & 1);
        return {true, static_cast<uint8_t>(row.run), static_cast<uint8_t>(row.level), sign,
                static_cast<uint8_t>(code.length + 1)};
    }
    return {false, 0, 0, 0, 0};
}

constexpr MpvAction actionOf(int t)
{
    MpvAction a;
    if (t >= 0x80 && t <= 0xBF)
        a.kind = MpvActionKind::EndOfBlock;
    else if (t == 0)
        a.kind = MpvActionKind::Long13To16;
    else if (t == 1)
        a.kind = MpvActionKind::Long12;
    else if (t <= 3)
        a.kind = MpvActionKind::Long10;
    else if (t <= 7)
        a.kind = MpvActionKind::Escape;
    else if (t >= 0x20 && t <= 0x27)
        a.kind = MpvActionKind::Table8;
    if (a.kind != MpvActionKind::Inline) return a;
    int used = 0;
    while (a.codeCount < 2)
    {
        ShortCode c = shortCodeAt((uint32_t(t) << used) & 0xFF, 8 - used);
        if (!c.found) break;
        a.codes[a.codeCount++] = {c.run, c.level, c.sign};
        used += c.bits;
        if (used + 2 <= 8 && (((uint32_t(t) << used) & 0xFF) >> 6) == 2)
        {
            a.endOfBlock = true;
            used += 2;
            break;
        }
    }
    a.bits = static_cast<uint8_t>(used);
    return a;
}

constexpr bool sameAction(const MpvAction& a, const MpvAction& b)
{
    if (a.kind != b.kind || a.codeCount != b.codeCount || a.endOfBlock != b.endOfBlock || a.bits != b.bits)
        return false;
    for (int i = 0; i < a.codeCount; ++i)
        if (a.codes[i].run != b.codes[i].run || a.codes[i].level != b.codes[i].level ||
            a.codes[i].sign != b.codes[i].sign)
            return false;
    return true;
}

struct Derived
{
    std::array<MpvAction, 256> actions{};
    std::array<uint8_t, 256> index{};
    int count = 0;
};

constexpr Derived derive()
{
    Derived d;
    for (int t = 0; t < 256; ++t)
    {
        MpvAction a = actionOf(t);
        int i = 0;
        while (i < d.count && !sameAction(d.actions[i], a))
            ++i;
        if (i == d.count) d.actions[d.count++] = a;
        d.index[t] = static_cast<uint8_t>(i);
    }
    return d;
}

inline constexpr Derived derived = derive();

} // namespace mpv_dispatch_detail

inline constexpr int mpvActionCount = mpv_dispatch_detail::derived.count;
static_assert(mpvActionCount == 86, "the B.14 rows give 86 distinct dispatch actions");

// Action of each look-ahead byte, and the actions in order of their first byte.
inline constexpr std::array<uint8_t, 256> mpvActionIndex = mpv_dispatch_detail::derived.index;
inline constexpr auto mpvActions = []
{
    std::array<MpvAction, mpvActionCount> a{};
    for (int i = 0; i < mpvActionCount; ++i)
        a[i] = mpv_dispatch_detail::derived.actions[i];
    return a;
}();
