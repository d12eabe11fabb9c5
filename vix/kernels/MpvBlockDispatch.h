#pragma once
// The 256-way dispatch of the MPEG-1 block decoders' coefficient loop, derived at compile time from
// the B.14 rows: the look-ahead byte T selects one action, and byte values that differ only in bits
// beyond the codes decoded share it. Inline actions decode every short code (at most 8 bits with
// its sign) that lies wholly inside T, at most two, and an end of block that follows them.
//
// The loop reads the actions as data (mpvSteps, one record per byte value) rather than jumping to
// code per action: one indirect jump per code mispredicts on nearly every code, while the record's
// few flags branch the same way most of the time.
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

// The B.14 run/level codes parsed once, so that the tables below look them up without reading the
// rows' texts again (compilers bound the work of one constant expression).
struct ParsedCode
{
    uint32_t bits;
    uint8_t length; // without the sign bit
    uint8_t run, level;
};
inline constexpr auto parsedCodes = []
{
    constexpr int count = []
    {
        int n = 0;
        for (const MpvVlcRow& row : mpvVlcRows)
            n += row.table == MpvVlcTable::DctCoefZero && row.kind == MpvVlcKind::Value;
        return n;
    }();
    std::array<ParsedCode, count> codes{};
    int n = 0;
    for (const MpvVlcRow& row : mpvVlcRows)
    {
        if (row.table != MpvVlcTable::DctCoefZero || row.kind != MpvVlcKind::Value) continue;
        const MpvVlcCode code = mpvVlcCode(row.code);
        codes[n++] = {code.bits, uint8_t(code.length), uint8_t(row.run), uint8_t(row.level)};
    }
    return codes;
}();

// The short B.14 code (sign included, at most 8 bits) at the top of `bits` (a left-aligned field of
// `available` bits), if it lies wholly inside.
constexpr ShortCode shortCodeAt(uint32_t bits, int available)
{
    for (const ParsedCode& code : parsedCodes)
    {
        if (code.length + 1 > 8 || code.length + 1 > available) continue;
        if ((bits >> (8 - code.length)) != code.bits) continue;
        uint8_t sign = static_cast<uint8_t>((bits >> (7 - code.length)) & 1);
        return {true, code.run, code.level, sign, static_cast<uint8_t>(code.length + 1)};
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

// One record per look-ahead byte, and one per longer code: what the coefficient loop reads for a step.
struct MpvStep
{
    uint8_t bits;  // bits consumed: the inline codes (end of block included) or the table-driven code
    uint8_t flags; // MpvStepFlag bits | MpvActionKind << 4
    // The codes: run + 1, level, and where the sign bit lies in the 32-bit look-ahead (the bit is
    // taken as sign = (P >> shift) & 1). A step of one code repeats it as the second with advance 0,
    // so that storing it again changes nothing.
    uint8_t advance[2];
    uint8_t level[2];
    uint8_t signShift[2];

    constexpr MpvActionKind kind() const { return MpvActionKind(flags >> 4); }
};
static_assert(sizeof(MpvStep) == 8, "one load fetches a step");

enum MpvStepFlag : uint8_t
{
    MpvStep_End = 1,     // the inline codes end the block
    MpvStep_Special = 2, // a lone end of block or the escape
    MpvStep_Table = 4,   // a table-driven code: consumed before it is checked
    MpvStep_Inline = 8,  // one-code records: a code that an inline action decodes
};

namespace mpv_dispatch_detail
{

// The B.14 run/level code (sign excluded, at most 16 bits) at the top of a left-aligned 16-bit field;
// length 0 when none begins it.
constexpr ShortCode codeAtTop16(uint32_t field)
{
    for (const ParsedCode& code : parsedCodes)
        if ((field >> (16 - code.length)) == code.bits)
            return {true, code.run, code.level, 0, static_cast<uint8_t>(code.length + 1)};
    return {false, 0, 0, 0, 0};
}

constexpr MpvStep tableStep(ShortCode c)
{
    const uint8_t advance = static_cast<uint8_t>(c.run + 1), shift = static_cast<uint8_t>(32 - c.bits);
    return {c.bits,
            uint8_t(uint8_t(MpvActionKind::Table8) << 4 | MpvStep_Table),
            {advance, 0},
            {c.level, c.level},
            {shift, shift}};
}

} // namespace mpv_dispatch_detail

// By look-ahead byte. Bytes below 4 begin a longer code: their records are never used (mpvLongSteps).
inline constexpr std::array<MpvStep, 256> mpvSteps = []
{
    std::array<MpvStep, 256> steps{};
    for (int t = 0; t < 256; ++t)
    {
        const MpvAction& a = mpvActions[mpvActionIndex[t]];
        MpvStep& s = steps[t];
        s.flags = uint8_t(uint8_t(a.kind) << 4);
        if (a.kind == MpvActionKind::EndOfBlock || a.kind == MpvActionKind::Escape)
        {
            s.flags |= MpvStep_Special;
            continue;
        }
        if (a.kind == MpvActionKind::Table8)
        {
            s = mpv_dispatch_detail::tableStep(mpv_dispatch_detail::codeAtTop16(uint32_t(t) << 8));
            continue;
        }
        if (a.kind != MpvActionKind::Inline) continue;
        s.bits = a.bits;
        if (a.endOfBlock) s.flags |= MpvStep_End;
        const int count = a.codeCount;
        int used = 0;
        for (int i = 0; i < 2; ++i)
        {
            const MpvInlineCode& c = a.codes[i < count ? i : 0];
            const uint32_t field = (uint32_t(t) << used) & 0xFF;
            const mpv_dispatch_detail::ShortCode found = mpv_dispatch_detail::shortCodeAt(field, 8 - used);
            if (i < count) used += found.bits;
            s.advance[i] = i < count ? uint8_t(c.run + 1) : uint8_t(0);
            s.level[i] = c.level;
            // The sign is the last bit of the code: bit 31 - (bits up to and including it).
            s.signShift[i] = i < count ? uint8_t(32 - used) : s.signShift[0];
        }
    }
    return steps;
}();

// By the look-ahead's top 16 bits, for look-aheads that begin with six zeros (bytes 0 to 3): the codes
// of 10 to 16 bits (11 to 17 with the sign). Twelve or more zeros read as the 16-bit code with the
// same four bits after the twelfth.
inline constexpr std::array<MpvStep, 1024> mpvLongSteps = []
{
    using namespace mpv_dispatch_detail;
    std::array<MpvStep, 1024> steps{};
    // Each code of 10 to 16 bits fills the indexes that begin with it.
    for (const ParsedCode& code : parsedCodes)
    {
        if (code.length < 10) continue;
        const ShortCode c{true, code.run, code.level, 0, uint8_t(code.length + 1)};
        const uint32_t span = 1u << (16 - code.length);
        for (uint32_t j = 0; j < span; ++j)
            steps[(code.bits << (16 - code.length)) + j] = tableStep(c);
    }
    for (uint32_t i = 0; i < 32; ++i)
        steps[i] = steps[16 | (i & 15)];
    return steps;
}();

static_assert(
    []
    {
        for (const MpvStep& s : mpvLongSteps)
            if (s.bits < 11 || s.bits > 17 || s.level[0] == 0) return false;
        for (int t = 0x20; t < 0x28; ++t)
            if (mpvSteps[t].bits != 9 || mpvSteps[t].level[0] == 0) return false;
        return true;
    }(),
    "every longer code is in the tables, none with level 0");

// The one-code walk's records: the first code of a look-ahead alone (with an end of block that follows
// it inside its byte), so that every step stores one coefficient. They are indexed by the next 9 bits
// (mpvCodeSteps), or by the next 17 when those begin with six zeros (mpvLongCodeSteps), enough to
// hold the sign of every code. Valid blocks decode to the same coefficients and bits as by the byte
// actions; where the two would part, the walk hands the block to the actions (MpvBlockDecoders.cpp).
struct MpvCodeStep
{
    uint8_t bits;    // consumed: the code with its sign (and the end of block of End)
    uint8_t flags;   // MpvStepFlag bits | MpvActionKind << 4
    uint8_t advance; // run + 1
    uint8_t level;
    int8_t sign; // 0 positive, -1 negative
    uint8_t unused[3];

    constexpr MpvActionKind kind() const { return MpvActionKind(flags >> 4); }
};
static_assert(sizeof(MpvCodeStep) == 8, "one load fetches a step");

namespace mpv_dispatch_detail
{
constexpr MpvCodeStep tableCodeStep(ShortCode c, uint32_t sign)
{
    return {c.bits,
            uint8_t(uint8_t(MpvActionKind::Table8) << 4 | MpvStep_Table),
            uint8_t(c.run + 1),
            c.level,
            int8_t(sign ? -1 : 0),
            {}};
}
} // namespace mpv_dispatch_detail

inline constexpr std::array<MpvCodeStep, 512> mpvCodeSteps = []
{
    std::array<MpvCodeStep, 512> steps{};
    for (uint32_t v = 0; v < 512; ++v)
    {
        const uint32_t t = v >> 1;
        const MpvAction& a = mpvActions[mpvActionIndex[t]];
        MpvCodeStep& s = steps[v];
        s.flags = uint8_t(uint8_t(a.kind) << 4);
        if (a.kind == MpvActionKind::EndOfBlock || a.kind == MpvActionKind::Escape)
            s.flags |= MpvStep_Special;
        else if (a.kind == MpvActionKind::Table8)
            s = mpv_dispatch_detail::tableCodeStep(mpv_dispatch_detail::codeAtTop16(t << 8), v & 1);
        else if (a.kind == MpvActionKind::Inline)
        {
            const mpv_dispatch_detail::ShortCode c = mpv_dispatch_detail::shortCodeAt(t, 8);
            const bool alone = a.codeCount == 1;
            s.bits = alone ? a.bits : c.bits;
            s.flags |= uint8_t(MpvStep_Inline | (alone && a.endOfBlock ? MpvStep_End : 0));
            s.advance = uint8_t(c.run + 1);
            s.level = c.level;
            s.sign = int8_t(c.sign ? -1 : 0);
        }
    }
    return steps;
}();

// By the next 17 bits, when they begin with six zeros (below 2048): the codes of 10 to 16 bits.
// Twelve or more zeros read as the 16-bit code with the same four bits after the twelfth.
inline constexpr std::array<MpvCodeStep, 2048> mpvLongCodeSteps = []
{
    using namespace mpv_dispatch_detail;
    std::array<MpvCodeStep, 2048> steps{};
    // Each code of 10 to 16 bits, with either sign, fills the indexes that begin with it.
    for (const ParsedCode& code : parsedCodes)
    {
        if (code.length < 10) continue;
        const ShortCode c{true, code.run, code.level, 0, uint8_t(code.length + 1)};
        const uint32_t span = 1u << (16 - code.length);
        for (uint32_t sign = 0; sign < 2; ++sign)
            for (uint32_t j = 0; j < span; ++j)
                steps[((code.bits << 1 | sign) << (16 - code.length)) + j] = tableCodeStep(c, sign);
    }
    for (uint32_t i = 0; i < 64; ++i)
        steps[i] = steps[(16 | ((i >> 1) & 15)) << 1 | (i & 1)];
    return steps;
}();

static_assert(
    []
    {
        for (const MpvCodeStep& s : mpvLongCodeSteps)
            if (s.bits < 11 || s.bits > 17 || s.level == 0) return false;
        for (uint32_t v = 0x40; v < 0x50; ++v)
            if (mpvCodeSteps[v].bits != 9 || mpvCodeSteps[v].level == 0) return false;
        return true;
    }(),
    "every longer code is in the tables, none with level 0");
