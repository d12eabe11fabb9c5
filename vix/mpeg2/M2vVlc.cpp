// Builds the lookup tables of the MPEG-2 path from the code rows: every entry starts as the no-code
// entry, then each row fills the run of indices its code begins; coefficient rows also fill the
// negative level behind their sign bit and the escape's 64 run values.
#include "vix/mpeg2/M2vVlc.h"

#include "vix/mpeg2/M2vBlockCases.h"

#include "vix/kernels/MpvVlcRows.h"
#include "vix/mpeg/MpvMbRows.h"
#include "vix/mpeg2/M2vVlcRows.h"

#include <atomic>
#include <mutex>

// Each table has 2^N entries for an N-bit lookup, so a peeked value can index it without a range
// check.
M2vVlcEntry m2vVlcMbAddrInc[2048];
M2vVlcEntry m2vVlcMbTypeI[4];
M2vVlcEntry m2vVlcMbTypeP[64];
M2vVlcEntry m2vVlcMbTypeB[64];
M2vVlcEntry m2vVlcMbTypeISpatial[16];
M2vVlcEntry m2vVlcMbTypePSpatial[128];
M2vVlcEntry m2vVlcMbTypeBSpatial[512];
M2vVlcEntry m2vVlcMbTypeSnr[8];
M2vVlcEntry m2vVlcCbp[512];
M2vVlcEntry m2vVlcMotionCode[2048];
M2vVlcEntry m2vVlcDmvector[4];
M2vVlcEntry m2vVlcDcSizeLuma[512];
M2vVlcEntry m2vVlcDcSizeChroma[1024];
// The 17 bits hold the longest coefficient code of 16 bits plus its sign.
M2vDctVlcEntry m2vVlcDctCoef0[1 << 17];
M2vDctVlcEntry m2vVlcDctCoef1[1 << 17];
M2vLongCodeStepTable m2vLongCodeStepsB14;
M2vLongCodeStepTable m2vLongCodeStepsB15;

namespace
{
std::once_flag builtOnce;
// Raised inside the one-time build, so it shows whether that build ran and not how often
// initialisation was requested.
std::atomic<int32_t> buildCount{0};

constexpr M2vVlcEntry entry(int32_t length, int32_t value)
{
    // The cast through int8_t and uint8_t confines a negative value to its own byte. Length 3 with
    // value -1 gives 0xFF03.
    return M2vVlcEntry(uint32_t(length) | uint32_t(uint8_t(int8_t(value))) << 8);
}
constexpr M2vDctVlcEntry dctEntry(int32_t length, int32_t run, int32_t level)
{
    return uint32_t(length) | uint32_t(uint8_t(int8_t(run))) << 8 | uint32_t(uint8_t(int8_t(level))) << 16;
}

// Fills a caller's table by reference. Size must equal 1 << bits, since add() derives its index
// range from bits alone.
template <size_t Size>
struct ShortTable
{
    M2vVlcEntry (&table)[Size];
    int32_t bits;

    void clear(int32_t sentinel)
    {
        for (M2vVlcEntry& e : table)
            e = entry(0, sentinel);
    }
    // A code of `length` bits (the value's sign bit included, when it has one).
    void add(uint32_t code, int32_t length, int32_t value)
    {
        // A code shorter than the index owns every index that starts with it. In a 6-bit table the
        // 5-bit code 00011 fills entries 6 and 7, so the lookup works whatever bit follows.
        const uint32_t start = code << (bits - length), count = 1u << (bits - length);
        for (uint32_t i = 0; i < count; ++i)
            table[start + i] = entry(length, value);
    }
    void add(std::string_view text, int32_t value)
    {
        const MpvVlcCode c = mpvVlcCode(text);
        add(c.bits, c.length, value);
    }
};
// Lets the size be deduced from the table argument, which C++17 does not do for an aggregate on
// its own.
template <size_t Size>
ShortTable(M2vVlcEntry (&)[Size], int32_t) -> ShortTable<Size>;

template <size_t Size>
void fillFromRows(M2vVlcEntry (&table)[Size], int32_t bits, M2vRowTable which, int32_t sentinel)
{
    // Clearing comes first, so indices that no row reaches keep length 0 and the sentinel.
    ShortTable t{table, bits};
    t.clear(sentinel);
    for (const M2vRow& row : m2vRows)
        if (row.table == which) t.add(row.code, row.value);
}

// Step 1 to 3 for one coefficient table, N = 17.
void addDctRow(M2vDctVlcEntry* table, std::string_view text, int32_t run, int32_t level)
{
    constexpr int32_t N = 17;
    const MpvVlcCode c = mpvVlcCode(text);
    // Run and level codes are followed by a sign bit that counts towards the length. End of block
    // and escape have none.
    const int32_t length = level == M2V_DCT_EOB || level == M2V_DCT_ESCAPE ? c.length : c.length + 1;
    const uint32_t index = c.bits << (N - c.length);
    const uint32_t span = 1u << (N - length);
    // Code 10 with level 1 has length 3 and starts at index 65536. The first 16384 entries, with
    // sign bit 0, get +1, and the last loop gives the next 16384 entries -1.
    for (uint32_t i = 0; i < span; ++i)
        table[index + i] = dctEntry(length, run, level);
    if (level == M2V_DCT_EOB) return;
    if (level == M2V_DCT_ESCAPE)
    {
        // The escape's 6-bit code is followed by a 6-bit run, hence 12 bits and 32 entries per
        // run. Run 5 fills 2208 to 2239. The stored length still covers only the escape code, so a
        // reader has to account for the run bits itself.
        const uint32_t runSpan = 1u << (N - 12);
        for (uint32_t j = 0; j < 64; ++j)
            for (uint32_t i = 0; i < runSpan; ++i)
                table[index + j * runSpan + i] = dctEntry(length, int32_t(j), level);
        return;
    }
    for (uint32_t i = 0; i < span; ++i)
        table[index + span + i] = dctEntry(length, run, -level);
}

void clearDct(M2vDctVlcEntry* table)
{
    // Level 0 already means end of block, so unused entries need the separate value -128.
    for (uint32_t i = 0; i < (1u << 17); ++i)
        table[i] = dctEntry(0, M2V_VLC_NONE, M2V_VLC_NONE);
}

// Table zero's rows in the form used after a block's first coefficient (the "1s" form is left to
// the block decoders).
template <typename Each>
void tableZeroRows(Each each)
{
    for (const MpvVlcRow& row : mpvVlcRows)
    {
        if (row.table != MpvVlcTable::DctCoefZero) continue;
        switch (row.kind)
        {
        case MpvVlcKind::FirstOnly:
            break;
        case MpvVlcKind::EndOfBlock:
            each(row.code, 0, M2V_DCT_EOB);
            break;
        case MpvVlcKind::Escape:
            each(row.code, 0, M2V_DCT_ESCAPE);
            break;
        case MpvVlcKind::Value:
            each(row.code, row.run, row.level);
            break;
        }
    }
}
} // namespace

void M2V_InitMbAddrIncVlc()
{
    ShortTable t{m2vVlcMbAddrInc, 11};
    t.clear(M2V_ADDR_NONE);
    for (const MpvMbRow& row : mpvMbRows)
        if (row.table == MpvMbTable::AddressIncrement) t.add(row.code, row.value);
}

void M2V_InitMbTypeVlcs()
{
    // The width given here must match the one typeTable() returns for the same table. A type value
    // of 0 is valid, so readers must test the length to detect a missing code.
    fillFromRows(m2vVlcMbTypeI, 2, M2vRowTable::TypeI, M2V_TYPE_NONE);
    fillFromRows(m2vVlcMbTypeP, 6, M2vRowTable::TypeP, M2V_TYPE_NONE);
    fillFromRows(m2vVlcMbTypeB, 6, M2vRowTable::TypeB, M2V_TYPE_NONE);
    fillFromRows(m2vVlcMbTypeISpatial, 4, M2vRowTable::TypeISpatial, M2V_TYPE_NONE);
    fillFromRows(m2vVlcMbTypePSpatial, 7, M2vRowTable::TypePSpatial, M2V_TYPE_NONE);
    fillFromRows(m2vVlcMbTypeBSpatial, 9, M2vRowTable::TypeBSpatial, M2V_TYPE_NONE);
    fillFromRows(m2vVlcMbTypeSnr, 3, M2vRowTable::TypeSnr, M2V_TYPE_NONE);
}

void M2V_InitMotionVlcs()
{
    ShortTable t{m2vVlcMotionCode, 11};
    t.clear(M2V_VLC_NONE);
    for (const MpvMbRow& row : mpvMbRows)
    {
        if (row.table != MpvMbTable::MotionCode) continue;
        const MpvVlcCode c = mpvVlcCode(row.code);
        // The rows hold magnitudes only. Zero has no sign bit, while other codes are entered twice
        // with the sign appended: 01 with value 1 gives 010 for +1 and 011 for -1.
        if (row.value == 0)
        {
            t.add(c.bits, c.length, 0);
            continue;
        }
        t.add(c.bits << 1, c.length + 1, row.value);
        t.add(c.bits << 1 | 1, c.length + 1, -row.value);
    }
    fillFromRows(m2vVlcDmvector, 2, M2vRowTable::Dmvector, M2V_VLC_NONE);
}

void M2V_InitCbpVlc()
{
    ShortTable t{m2vVlcCbp, 9};
    t.clear(M2V_VLC_NONE);
    for (const MpvMbRow& row : mpvMbRows)
        if (row.table == MpvMbTable::CodedPattern) t.add(row.code, row.value);
    // Adds the code of the empty pattern, which the shared list does not provide.
    for (const M2vRow& row : m2vRows)
        if (row.table == M2vRowTable::CodedPattern) t.add(row.code, row.value);
}

void M2V_InitDcSizeVlcs()
{
    ShortTable luma{m2vVlcDcSizeLuma, 9};
    ShortTable chroma{m2vVlcDcSizeChroma, 10};
    luma.clear(M2V_VLC_NONE);
    chroma.clear(M2V_VLC_NONE);
    for (const MpvVlcRow& row : mpvVlcRows)
    {
        // For DC rows the run field holds the size.
        if (row.table == MpvVlcTable::DcSizeLuma) luma.add(row.code, row.run);
        if (row.table == MpvVlcTable::DcSizeChroma) chroma.add(row.code, row.run);
    }
}

void M2V_InitDctCoefVlcs()
{
    // Both tables are cleared before any row is added, because table one is filled in two passes.
    clearDct(m2vVlcDctCoef0);
    clearDct(m2vVlcDctCoef1);
    tableZeroRows([](std::string_view code, int32_t run, int32_t level)
                  { addDctRow(m2vVlcDctCoef0, code, run, level); });
    for (const M2vRow& row : m2vRows)
        if (row.table == M2vRowTable::DctCoefOne) addDctRow(m2vVlcDctCoef1, row.code, row.value, row.level);
    // Table one shares table zero's codes of 14 bits and more.
    tableZeroRows(
        [](std::string_view code, int32_t run, int32_t level)
        {
            // Shorter codes differ between the two tables, so without this filter they would
            // overwrite entries of table one.
            if (mpvVlcCode(code).length >= 14) addDctRow(m2vVlcDctCoef1, code, run, level);
        });
    for (auto [coef, steps] :
         {std::pair{m2vVlcDctCoef0, &m2vLongCodeStepsB14}, std::pair{m2vVlcDctCoef1, &m2vLongCodeStepsB15}})
        for (uint32_t v = 0; v < 2048; ++v)
        {
            const M2vDctVlcEntry e = coef[v];
            const int32_t level = m2vDctLevel(e);
            M2vCodeStep k{};
            // Entries without a usable run and level keep this exit and a zero length.
            k.exit = uint8_t(M2vCaseExit::Long);
            if (level != M2V_VLC_NONE && level != M2V_DCT_EOB && level != M2V_DCT_ESCAPE)
                k = {uint8_t(m2vDctLength(e)),   uint8_t(M2vCaseExit::Next),
                     uint8_t(m2vDctRun(e) + 1),  uint8_t(level < 0 ? -level : level),
                     int8_t(level < 0 ? -1 : 0), {}};
            (*steps)[v] = k;
        }
}

void M2V_InitVlcTables()
{
    // Several libraries may start at once; the first builds, the others wait for complete tables.
    std::call_once(builtOnce,
                   []
                   {
                       M2V_InitMbAddrIncVlc();
                       M2V_InitMbTypeVlcs();
                       M2V_InitMotionVlcs();
                       M2V_InitCbpVlc();
                       M2V_InitDcSizeVlcs();
                       M2V_InitDctCoefVlcs();
                       // Relaxed order is enough for the counter, because call_once already makes
                       // the finished tables visible to waiting threads.
                       buildCount.fetch_add(1, std::memory_order_relaxed);
                   });
}

int32_t m2v_VlcBuildCount()
{
    return buildCount.load(std::memory_order_relaxed);
}
