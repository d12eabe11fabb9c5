#pragma once
// The nine-bit dispatches of the MPEG-2 block decoders, derived at compile time from the code rows.
// For every window value (the next 9 bits) a case lists the codes that lie complete inside the window
// (at most three run/level pairs), the bits they take, and how the case leaves: back to a dispatch,
// at an end of block, into an escape, or to the 17-bit look-up of a long code.
//
// The compiler is the generator: the cases are constexpr data, so there is no generated source to
// keep in step with the rows; the test's golden dump of the three tables is their review copy.
#include "vix/kernels/MpvVlcRows.h"
#include "vix/mpeg2/M2vVlcRows.h"

#include <array>
#include <cstdint>

enum class M2vDispatch : uint8_t
{
    First, // the first code of a non-intra block: B.14 with "1s", no end of block; later codes B.14
    B14,
    B15,
};

enum class M2vCaseExit : uint8_t
{
    Next,       // peek again
    EndOfBlock, // the case's bits end with the end-of-block code
    Escape,     // the escape code ends the case; a 6-bit run and a 12-bit level follow
    Long,       // the window begins with six zeros: one 17-bit look-up
};

struct M2vCaseStep
{
    uint8_t advance; // run + 1
    int8_t level;    // signed level, 1..15 in magnitude
};

// Eight bytes, so that one load fetches a case.
struct M2vCase
{
    M2vCaseStep steps[3];
    uint8_t bits;  // consumed at once: the listed codes, the end-of-block or escape code included
    uint8_t shape; // step count | exit << 2

    constexpr int count() const { return shape & 3; }
    constexpr M2vCaseExit exit() const { return M2vCaseExit(shape >> 2); }
};
static_assert(sizeof(M2vCase) == 8);

namespace m2v_cases_detail
{

enum class Kind : uint8_t
{
    Value,
    EndOfBlock,
    Escape,
    FirstOnly, // B.14's "1s"
};

struct Code
{
    uint32_t bits;
    int length; // without the sign bit
    Kind kind;
    int run, level;
};

constexpr int b14Count()
{
    int n = 0;
    for (const MpvVlcRow& row : mpvVlcRows)
        n += row.table == MpvVlcTable::DctCoefZero;
    return n;
}
constexpr int b15Count()
{
    int n = 0;
    for (const M2vRow& row : m2vRows)
        n += row.table == M2vRowTable::DctCoefOne;
    return n;
}

inline constexpr auto b14Codes = []
{
    std::array<Code, b14Count()> out{};
    int n = 0;
    for (const MpvVlcRow& row : mpvVlcRows)
    {
        if (row.table != MpvVlcTable::DctCoefZero) continue;
        const MpvVlcCode c = mpvVlcCode(row.code);
        const Kind kind = row.kind == MpvVlcKind::EndOfBlock  ? Kind::EndOfBlock
                          : row.kind == MpvVlcKind::Escape    ? Kind::Escape
                          : row.kind == MpvVlcKind::FirstOnly ? Kind::FirstOnly
                                                              : Kind::Value;
        out[n++] = {c.bits, c.length, kind, row.run, row.kind == MpvVlcKind::FirstOnly ? 1 : row.level};
    }
    return out;
}();

inline constexpr auto b15Codes = []
{
    std::array<Code, b15Count()> out{};
    int n = 0;
    for (const M2vRow& row : m2vRows)
    {
        if (row.table != M2vRowTable::DctCoefOne) continue;
        const MpvVlcCode c = mpvVlcCode(row.code);
        const Kind kind = row.level == M2V_DCT_EOB      ? Kind::EndOfBlock
                          : row.level == M2V_DCT_ESCAPE ? Kind::Escape
                                                        : Kind::Value;
        out[n++] = {c.bits, c.length, kind, row.value, row.level};
    }
    return out;
}();

struct Match
{
    bool found;
    Code code;
    int total; // bits with the sign
    bool negative;
};

// The code of the current table that lies complete in the window from bit p on, if any.
template <size_t N>
constexpr Match codeAt(const std::array<Code, N>& codes, uint32_t window, int p, bool firstForm)
{
    const uint32_t rest = (window << p) & 0x1FF; // left-aligned in 9 bits
    for (const Code& c : codes)
    {
        if (firstForm &&
            (c.kind == Kind::EndOfBlock || (c.kind == Kind::Value && c.run == 0 && c.level == 1)))
            continue;
        if (!firstForm && c.kind == Kind::FirstOnly) continue;
        const bool signed_ = c.kind == Kind::Value || c.kind == Kind::FirstOnly;
        const int total = c.length + (signed_ ? 1 : 0);
        if (total > 9 - p) continue;
        if ((rest >> (9 - c.length)) != c.bits) continue;
        return {true, c, total, signed_ && ((rest >> (9 - total)) & 1) != 0};
    }
    return {false, {}, 0, false};
}

constexpr M2vCase makeCase(M2vDispatch d, uint32_t window)
{
    M2vCase k{};
    int p = 0, count = 0;
    bool firstForm = d == M2vDispatch::First;
    M2vCaseExit exit = M2vCaseExit::Next;
    for (;;)
    {
        const Match m = d == M2vDispatch::B15 ? codeAt(b15Codes, window, p, false)
                                              : codeAt(b14Codes, window, p, firstForm);
        if (!m.found)
        {
            exit = count == 0 ? M2vCaseExit::Long : M2vCaseExit::Next;
            break;
        }
        if (m.code.kind == Kind::EndOfBlock || m.code.kind == Kind::Escape)
        {
            exit = m.code.kind == Kind::EndOfBlock ? M2vCaseExit::EndOfBlock : M2vCaseExit::Escape;
            p += m.total;
            break;
        }
        k.steps[count++] = {uint8_t(m.code.run + 1), int8_t(m.negative ? -m.code.level : m.code.level)};
        p += m.total;
        firstForm = false;
    }
    k.bits = uint8_t(p);
    k.shape = uint8_t(count | int(exit) << 2);
    return k;
}

// All eight bytes as one number (the unused steps are zero), so that cases compare in one step.
constexpr uint64_t caseKey(const M2vCase& k)
{
    uint64_t key = uint64_t(k.bits) | uint64_t(k.shape) << 8;
    for (int i = 0; i < 3; ++i)
        key |= (uint64_t(k.steps[i].advance) | uint64_t(uint8_t(k.steps[i].level)) << 8) << (16 + 16 * i);
    return key;
}

constexpr bool sameCase(const M2vCase& a, const M2vCase& b)
{
    return caseKey(a) == caseKey(b);
}

} // namespace m2v_cases_detail

using M2vCaseTable = std::array<M2vCase, 512>;

constexpr M2vCaseTable m2vMakeCases(M2vDispatch d)
{
    M2vCaseTable t{};
    for (uint32_t v = 0; v < 512; ++v)
        t[v] = m2v_cases_detail::makeCase(d, v);
    return t;
}

inline constexpr M2vCaseTable m2vCasesFirst = m2vMakeCases(M2vDispatch::First);
inline constexpr M2vCaseTable m2vCasesB14 = m2vMakeCases(M2vDispatch::B14);
inline constexpr M2vCaseTable m2vCasesB15 = m2vMakeCases(M2vDispatch::B15);

// Distinct cases of a table by exit and step count.
struct M2vCaseStats
{
    int total = 0;
    int longCode = 0;
    int escape[4] = {};     // by steps before the escape code
    int endOfBlock[4] = {}; // by steps before the end-of-block code
    int next[4] = {};       // by steps
};

constexpr M2vCaseStats m2vCaseStats(const M2vCaseTable& t)
{
    M2vCaseStats s;
    std::array<uint64_t, 512> distinct{};
    for (int v = 0; v < 512; ++v)
    {
        const uint64_t key = m2v_cases_detail::caseKey(t[v]);
        bool seen = false;
        for (int u = 0; u < s.total && !seen; ++u)
            seen = distinct[u] == key;
        if (seen) continue;
        distinct[s.total++] = key;
        const M2vCase& k = t[v];
        switch (k.exit())
        {
        case M2vCaseExit::Long:
            ++s.longCode;
            break;
        case M2vCaseExit::Escape:
            ++s.escape[k.count()];
            break;
        case M2vCaseExit::EndOfBlock:
            ++s.endOfBlock[k.count()];
            break;
        case M2vCaseExit::Next:
            ++s.next[k.count()];
            break;
        }
    }
    return s;
}

// The window rule's invariants: only windows that begin with six zeros go to the long path, only
// 000001 starts with the escape, and the first form never ends a block before a coefficient.
constexpr bool m2vCasesSound(const M2vCaseTable& t, bool first)
{
    for (int v = 0; v < 512; ++v)
    {
        const M2vCase& k = t[v];
        if ((k.exit() == M2vCaseExit::Long) != (v < 8)) return false;
        if (k.exit() == M2vCaseExit::Long && (k.bits != 0 || k.count() != 0)) return false;
        if (k.exit() == M2vCaseExit::Escape && k.count() == 0 && (v < 8 || v >= 16)) return false;
        if (first && k.exit() == M2vCaseExit::EndOfBlock && k.count() == 0) return false;
        if (k.exit() == M2vCaseExit::Next && k.count() == 0) return false;
        if (k.bits > 9) return false;
    }
    return true;
}
static_assert(m2vCasesSound(m2vCasesFirst, true));
static_assert(m2vCasesSound(m2vCasesB14, false));
static_assert(m2vCasesSound(m2vCasesB15, false));

constexpr bool m2vSameStats(const M2vCaseStats& s, int total, int escapeAlone, int escapeAfter, int eob0,
                            int eob1, int eob2, int next1, int next2, int next3)
{
    return s.total == total && s.longCode == 1 && s.escape[0] == escapeAlone &&
           s.escape[1] + s.escape[2] + s.escape[3] == escapeAfter && s.endOfBlock[0] == eob0 &&
           s.endOfBlock[1] == eob1 && s.endOfBlock[2] == eob2 && s.endOfBlock[3] == 0 && s.next[1] == next1 &&
           s.next[2] == next2 && s.next[3] == next3;
}
static_assert(m2vSameStats(m2vCaseStats(m2vCasesFirst), 204, 1, 2, 0, 22, 20, 46, 88, 24));
static_assert(m2vSameStats(m2vCaseStats(m2vCasesB14), 165, 1, 2, 1, 22, 12, 46, 72, 8));
static_assert(m2vSameStats(m2vCaseStats(m2vCasesB15), 193, 1, 2, 1, 8, 0, 72, 100, 8));
static_assert(
    []
    {
        for (int v = 0; v < 256; ++v)
            if (!m2v_cases_detail::sameCase(m2vCasesFirst[v], m2vCasesB14[v])) return false;
        return true;
    }(),
    "below 256 the first form reads like B.14");

// The records of the one-code walk: a window's first code alone, so that each step stores one
// coefficient; a block decodes to the same coefficients and bits whichever way its codes are grouped,
// and a failing block keeps what it stored before the failing code either way. A record whose exit is
// not Next (an end of block, also after the code; an escape; no code) leaves the walk for the window's
// case above, or for the long look-up.
struct M2vCodeStep
{
    uint8_t bits;    // the code with its sign
    uint8_t exit;    // M2vCaseExit
    uint8_t advance; // run + 1
    uint8_t level;   // magnitude
    int8_t sign;     // 0 positive, -1 negative
    uint8_t unused[3];
};
static_assert(sizeof(M2vCodeStep) == 8);

constexpr M2vCodeStep m2vCodeStepOf(M2vCase full, uint32_t firstBits)
{
    M2vCodeStep k{};
    k.exit = uint8_t(full.exit());
    const bool alone = full.count() == 1 && full.exit() != M2vCaseExit::Escape;
    if (full.count() == 0 || (alone && full.exit() != M2vCaseExit::Next)) return k;
    const int level = full.steps[0].level;
    k = {uint8_t(alone ? full.bits : firstBits), uint8_t(M2vCaseExit::Next), full.steps[0].advance,
         uint8_t(level < 0 ? -level : level),    int8_t(level < 0 ? -1 : 0), {}};
    return k;
}

using M2vCodeStepTable = std::array<M2vCodeStep, 512>;
constexpr M2vCodeStepTable m2vCodeSteps(M2vDispatch d)
{
    M2vCodeStepTable t{};
    for (uint32_t v = 0; v < 512; ++v)
    {
        const m2v_cases_detail::Match m =
            d == M2vDispatch::B15 ? m2v_cases_detail::codeAt(m2v_cases_detail::b15Codes, v, 0, false)
                                  : m2v_cases_detail::codeAt(m2v_cases_detail::b14Codes, v, 0, false);
        t[v] = m2vCodeStepOf(m2v_cases_detail::makeCase(d, v), uint32_t(m.total));
    }
    return t;
}
inline constexpr M2vCodeStepTable m2vCodeStepsB14 = m2vCodeSteps(M2vDispatch::B14);
inline constexpr M2vCodeStepTable m2vCodeStepsB15 = m2vCodeSteps(M2vDispatch::B15);

// Long codes as records of the one-code walk, by the 17-bit windows that begin with six zeros (below
// 2048); windows that begin no code have the Long exit, whose look-up then reports the damage. Made
// from the coefficient tables by M2V_InitVlcTables.
using M2vLongCodeStepTable = std::array<M2vCodeStep, 2048>;
extern M2vLongCodeStepTable m2vLongCodeStepsB14;
extern M2vLongCodeStepTable m2vLongCodeStepsB15;
