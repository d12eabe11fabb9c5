#include "vix/kernels/MpvCoefTables.h"

#include "vix/kernels/MpvDecodeContext.h"
#include "vix/kernels/MpvVlcRows.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace
{

constexpr bool isCoefficient(const MpvVlcRow& row)
{
    return row.table == MpvVlcTable::DctCoefZero && row.kind == MpvVlcKind::Value;
}

// Codes that begin with 0 and have at most 8 bits without the sign; 0000 01 is the escape.
constexpr std::array<uint32_t, 128> buildCoefTable8()
{
    std::array<uint32_t, 128> table{};
    for (int i = 4; i < 8; ++i)
        table[i] = 64u | 6u << 16;
    for (const MpvVlcRow& row : mpvVlcRows)
    {
        MpvVlcCode code = mpvVlcCode(row.code);
        if (!isCoefficient(row) || code.length > 8 || (code.bits >> (code.length - 1)) != 0) continue;
        int span = 1 << (8 - code.length);
        for (int i = 0; i < span; ++i)
            table[(code.bits << (8 - code.length)) + i] =
                uint32_t(row.run) | uint32_t(row.level) << 8 | uint32_t(code.length + 1) << 16;
    }
    return table;
}

// The codes of one length in code order: entry = the code's low `indexBits` bits.
template <int Length, int Entries>
constexpr std::array<uint16_t, Entries> buildLongTable()
{
    std::array<uint16_t, Entries> table{};
    for (const MpvVlcRow& row : mpvVlcRows)
    {
        MpvVlcCode code = mpvVlcCode(row.code);
        if (!isCoefficient(row) || code.length != Length) continue;
        table[code.bits & (Entries - 1)] = static_cast<uint16_t>(row.run | row.level << 8);
    }
    return table;
}

// A DC size table over `indexBits` look-ahead bits. The 7-bit tables stop at size 8: the chrominance
// code of size 8 is resolved on its first 7 bits (length 8), and seven luminance 1 bits read as size 8.
template <int IndexBits>
constexpr std::array<uint8_t, (1 << IndexBits)> buildDcSizeTable(MpvVlcTable which)
{
    std::array<uint8_t, (1 << IndexBits)> table{};
    for (const MpvVlcRow& row : mpvVlcRows)
    {
        if (row.table != which) continue;
        MpvVlcCode code = mpvVlcCode(row.code);
        int length = code.length;
        uint32_t bits = code.bits;
        if (IndexBits == 7)
        {
            if (row.run > 8) continue;
            if (length > 7)
            {
                bits >>= length - 7;
                length = 7;
            }
        }
        int span = 1 << (IndexBits - length);
        for (int i = 0; i < span; ++i)
            table[(bits << (IndexBits - length)) + i] = static_cast<uint8_t>(row.run << 4 | code.length);
    }
    if (IndexBits == 7 && which == MpvVlcTable::DcSizeLuma) table[127] = 8 << 4 | 7;
    return table;
}

constexpr auto coefTable8 = buildCoefTable8();
constexpr auto coefTable10 = buildLongTable<10, 8>();
constexpr auto coefTable12 = buildLongTable<12, 16>();
constexpr auto coefTable13 = buildLongTable<13, 16>();
constexpr auto coefTable14 = buildLongTable<14, 16>();
constexpr auto coefTable15 = buildLongTable<15, 16>();
constexpr auto coefTable16 = buildLongTable<16, 16>();
constexpr auto dcLuma128 = buildDcSizeTable<7>(MpvVlcTable::DcSizeLuma);
constexpr auto dcChroma128 = buildDcSizeTable<7>(MpvVlcTable::DcSizeChroma);
constexpr auto dcLuma1024 = buildDcSizeTable<10>(MpvVlcTable::DcSizeLuma);
constexpr auto dcChroma1024 = buildDcSizeTable<10>(MpvVlcTable::DcSizeChroma);

// Every 10-bit index of the complete tables is a valid code; the first-stage table holds no level 0
// outside its escape and long-code entries.
constexpr bool everyEntryFilled(const std::array<uint8_t, 1024>& table)
{
    for (uint8_t e : table)
        if ((e & 15) == 0) return false;
    return true;
}
static_assert(everyEntryFilled(dcLuma1024) && everyEntryFilled(dcChroma1024));
static_assert(coefTable8[0x46] == (0u | 2u << 8 | 5u << 16)); // 0100 0: run 0, level 2, sign +

// The library's work area: the copies the contexts point at.
struct WorkTables
{
    uint32_t coefTable8[128];
    uint16_t coefTable10[8];
    uint16_t coefTable12[16];
    uint16_t coefTable13[16];
    uint16_t coefTable14[16];
    uint16_t coefTable15[16];
    uint16_t coefTable16[16];
    uint16_t dcMask[16];
    uint8_t dcLuma128[128];
    uint8_t dcChroma128[128];
    uint8_t dcLuma1024[1024];
    uint8_t dcChroma1024[1024];
};
WorkTables work;
std::once_flag coefOnce, dcOnce;
std::atomic<bool> dcReady{false};

template <class T, size_t N>
void copyTable(T (&to)[N], const std::array<T, N>& from)
{
    std::memcpy(to, from.data(), sizeof to);
}

} // namespace

void mpvInitCoefTables()
{
    std::call_once(coefOnce,
                   []
                   {
                       copyTable(work.coefTable8, coefTable8);
                       copyTable(work.coefTable10, coefTable10);
                       copyTable(work.coefTable12, coefTable12);
                       copyTable(work.coefTable13, coefTable13);
                       copyTable(work.coefTable14, coefTable14);
                       copyTable(work.coefTable15, coefTable15);
                       copyTable(work.coefTable16, coefTable16);
                       for (int i = 0; i < 16; ++i)
                           work.dcMask[i] = static_cast<uint16_t>(0xFFFFu >> i);
                   });
}

void mpvInitDcSizeTables()
{
    std::call_once(dcOnce,
                   []
                   {
                       copyTable(work.dcLuma128, dcLuma128);
                       copyTable(work.dcChroma128, dcChroma128);
                       copyTable(work.dcLuma1024, dcLuma1024);
                       copyTable(work.dcChroma1024, dcChroma1024);
                       dcReady = true;
                   });
}

MpvDcSizeTables mpvGetDcSizeTables()
{
    if (!dcReady) return {};
    return {work.dcLuma128, work.dcChroma128, work.dcLuma1024, work.dcChroma1024};
}

void mpvInitContextTables(MpvDecodeContext* context)
{
    context->coefTable8 = work.coefTable8;
    context->coefTable10 = work.coefTable10;
    context->coefTable12 = work.coefTable12;
    context->coefTable13 = work.coefTable13;
    context->coefTable14 = work.coefTable14;
    context->coefTable15 = work.coefTable15;
    context->coefTable16 = work.coefTable16;
    context->dcMaskTable = work.dcMask;
}
