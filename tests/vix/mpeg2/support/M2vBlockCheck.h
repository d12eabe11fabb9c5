#pragma once
// Test support for the MPEG-2 block decoders:
// - the oracle: the plain pair, one code at a time, each code found by matching the code rows bit by
//   bit (it shares nothing with the decoders but the rows and the bit-cache type);
// - contexts set up for a block decoder call over given bytes, and a comparison of everything a call
//   leaves (result, cache, counters, flags, predictors, DC fields, coefficients, information bytes);
// - a block encoder writing DC, run/level codes and escapes with the rows;
// - the checking pair: put into the selection's slots, it runs every variant of the called kind and
//   the oracle on copies of the context, records any disagreement, and passes the selected variant's
//   result on.
#include "tests/vix/kernels/support/BitWriter.h"
#include "vix/kernels/MpvVlcRows.h"
#include "vix/mpeg2/M2vContext.h"
#include "vix/mpeg2/M2vVlcRows.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vixtest
{

// ---- code rows -----------------------------------------------------------------------------------

struct RowCode
{
    uint32_t bits;
    int length; // without the sign
    int kind;   // 0 run/level, 1 end of block, 2 escape
    int run, level;
    int total() const { return length + (kind == 0 ? 1 : 0); }
};

enum class CodeTable
{
    B14,   // later-coefficient form
    B15,   // with B.14's codes of 14 bits and more
    Luma,  // B.12: run = size
    Chroma // B.13
};

inline const std::vector<RowCode>& rowCodes(CodeTable t)
{
    static const auto build = [](CodeTable which)
    {
        std::vector<RowCode> out;
        for (const MpvVlcRow& row : mpvVlcRows)
        {
            const MpvVlcCode c = mpvVlcCode(row.code);
            const bool dc = row.table == MpvVlcTable::DcSizeLuma || row.table == MpvVlcTable::DcSizeChroma;
            if ((which == CodeTable::Luma && row.table == MpvVlcTable::DcSizeLuma) ||
                (which == CodeTable::Chroma && row.table == MpvVlcTable::DcSizeChroma))
                out.push_back({c.bits, c.length, 1, row.run, 0});
            if (dc || row.table != MpvVlcTable::DctCoefZero || row.kind == MpvVlcKind::FirstOnly) continue;
            if (which == CodeTable::B14 || (which == CodeTable::B15 && c.length >= 14))
                out.push_back({c.bits, c.length,
                               row.kind == MpvVlcKind::EndOfBlock ? 1
                               : row.kind == MpvVlcKind::Escape   ? 2
                                                                  : 0,
                               row.run, row.level});
        }
        if (which == CodeTable::B15)
            for (const M2vRow& row : m2vRows)
            {
                if (row.table != M2vRowTable::DctCoefOne) continue;
                const MpvVlcCode c = mpvVlcCode(row.code);
                out.push_back({c.bits, c.length,
                               row.level == M2V_DCT_EOB      ? 1
                               : row.level == M2V_DCT_ESCAPE ? 2
                                                             : 0,
                               row.value, row.level});
            }
        return out;
    };
    static const std::vector<RowCode> tables[4] = {build(CodeTable::B14), build(CodeTable::B15),
                                                   build(CodeTable::Luma), build(CodeTable::Chroma)};
    return tables[int(t)];
}

// The code at the cache's position, sign bit read into `negative`; null when none begins there.
inline const RowCode* matchCode(const MpvBitCache& br, CodeTable t, bool* negative)
{
    for (const RowCode& c : rowCodes(t))
    {
        const int n = c.kind == 0 ? c.length + 1 : c.length;
        const uint32_t v = br.peek(n);
        if ((c.kind == 0 ? v >> 1 : v) != c.bits) continue;
        *negative = c.kind == 0 && (v & 1);
        return &c;
    }
    return nullptr;
}

// ---- the oracle ----------------------------------------------------------------------------------

template <bool Intra, bool F32>
int32_t oracleDecode(M2vContext* c)
{
    MpvBitCache br = c->bitCache;
    const int32_t qs = int8_t(c->quantiserScale);
    const uint8_t* matrix = c->quantTables[Intra ? 0 : 1];
    uint32_t pending = 0;
    for (int i = 0; i < 6; ++i)
    {
        if (!(c->codedBlockPattern & (1 << i))) continue;
        ++c->blocksByType[c->pictureCodingType & 7];
        pending |= 0x8000u >> i;
        if (F32)
            std::memset(c->coefBlocksF32[i], 0, 256);
        else
            std::memset(c->coefBlockPtrs[i], 0, 128);
        auto put = [&](int natural, int32_t value)
        {
            if (F32)
            {
                const int p = m2vF32LayoutMap[natural];
                c->coefBlocksF32[i][p] = float(value) * m2vF32Prescale[p];
            }
            else
                c->coefBlockPtrs[i][natural] = int16_t(value);
        };
        int pos = -1, first = -1, last = 0;
        int32_t sum = 0, lastValue = 0;
        auto store = [&](int run, int32_t level)
        {
            pos += run + 1;
            if (pos > 63) return false;
            const int natural = c->scanTable[pos];
            const int32_t magnitude = level < 0 ? -level : level;
            int32_t m = Intra ? (magnitude * matrix[natural] * qs) / 16
                              : ((2 * magnitude + 1) * matrix[natural] * qs) / 32;
            m = std::min(m, 2047);
            const int32_t v = level < 0 ? -m : m;
            sum += v;
            last = natural;
            lastValue = v;
            if (first < 0) first = natural;
            put(natural, v);
            return true;
        };
        CodeTable table = CodeTable::B14;
        if (Intra)
        {
            const int component = i < 4 ? 0 : i - 3;
            bool unused;
            const RowCode* size = matchCode(br, component ? CodeTable::Chroma : CodeTable::Luma, &unused);
            (component ? c->dcSizeChroma : c->dcSizeLuma) = size ? size->run : -128;
            if (!size)
            {
                ++c->sliceSyntaxErrors;
                return -1;
            }
            br.skip(size->length);
            int32_t diff = 0;
            if (size->run > 0)
            {
                const int32_t bits = int32_t(br.read(size->run));
                c->dcDifferential = bits;
                diff = bits >= (1 << (size->run - 1)) ? bits : bits - (1 << size->run) + 1;
            }
            c->dcPredictors[component] = int32_t(uint32_t(c->dcPredictors[component]) + uint32_t(diff));
            const int32_t d = std::clamp(
                int32_t(uint32_t(c->dcPredictors[component]) * uint32_t(c->dcMultiplier)), -2048, 2047);
            put(0, d);
            pos = first = last = 0;
            sum = lastValue = d;
            if (c->intraVlcFormat == 1) table = CodeTable::B15;
        }
        else if (br.peek(1) == 1)
        {
            const bool negative = br.peek(2) & 1;
            br.skip(2);
            store(0, negative ? -1 : 1);
        }
        for (;;)
        {
            bool negative = false;
            const RowCode* code = matchCode(br, table, &negative);
            if (!code)
            {
                c->sliceDamaged = 1;
                ++c->sliceSyntaxErrors;
                return -1;
            }
            if (code->kind == 1) break; // never first: a non-intra block starting 10 took 1s above
            br.skip(code->total());
            bool ok;
            if (code->kind == 2)
            {
                const int run = int(br.read(6));
                const int32_t raw = int32_t(br.read(12));
                ok = store(run, raw >= 2048 ? raw - 4096 : raw);
            }
            else
                ok = store(code->run, negative ? -code->level : code->level);
            if (!ok) return -1;
        }
        br.skip(table == CodeTable::B15 ? 4 : 2);
        if ((sum & 1) == 0)
        {
            lastValue = last == 63 ? lastValue + ((lastValue & 1) ? -1 : 1) : 1;
            last = 63;
            put(63, lastValue);
        }
        const int8_t info = int8_t(last == first ? last : -last);
        (F32 ? c->f32Job.blockFlags[i] : c->blockFlagsS16[i]) = info;
    }
    if (F32) c->f32Job.blockMask = pending << 16;
    c->bitCache = br;
    return 0;
}

// ---- contexts --------------------------------------------------------------------------------------

// The variants in a fixed order: decoder, then oracle, for each (intra, float) pair.
struct BlockVariant
{
    const char* name;
    M2vBlockDecoder decode;
    M2vBlockDecoder oracle;
    bool intra, f32;
};
inline const BlockVariant kBlockVariants[4] = {
    {"IntraFloat", M2V_DecodeIntraBlocksFloat, oracleDecode<true, true>, true, true},
    {"NonIntraFloat", M2V_DecodeNonIntraBlocksFloat, oracleDecode<false, true>, false, true},
    {"IntraS16", MPV_DecodeIntraBlocksS16, oracleDecode<true, false>, true, false},
    {"NonIntraS16", MPV_DecodeNonIntraBlocksS16, oracleDecode<false, false>, false, false},
};

inline void initBlockTables()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       // Fills the scans and builds the code and transform tables; makes no context.
                       M2V_Init(0, nullptr, 0);
                   });
}

// A copy of `from` whose 16-bit block pointers point at its own buffers, as a worker record's do.
inline void copyContext(M2vContext& to, const M2vContext& from)
{
    std::memcpy(static_cast<void*>(&to), &from, sizeof to);
    const auto* base = reinterpret_cast<const uint8_t*>(&from);
    for (int i = 0; i < 6; ++i)
    {
        const auto* p = reinterpret_cast<const uint8_t*>(from.coefBlockPtrs[i]);
        to.coefBlockPtrs[i] = (p >= base && p < base + sizeof from)
                                  ? reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(&to) + (p - base))
                                  : to.coefBlocksS16[i];
    }
}

struct M2vBlockSetup
{
    std::vector<uint8_t> bytes;
    int bitOffset = 0; // 0..31: bits consumed before the blocks
    int32_t pattern = 63;
    int32_t quantiserScale = 2;
    int32_t intraVlcFormat = 0;
    bool alternateScan = false;
    uint8_t intraMatrix = 0, nonIntraMatrix = 16; // 0: the default intra matrix
    int32_t dcMultiplier = 8, dcPredictor = 128;
    int32_t pictureCodingType = 1;
};

// A heap context ready for a block decoder call over setup.bytes (read in place: keep them alive).
inline std::unique_ptr<M2vContext> blockContext(const M2vBlockSetup& s)
{
    initBlockTables();
    auto c = std::make_unique<M2vContext>();
    std::memset(static_cast<void*>(c.get()), 0, sizeof *c);
    c->bitCache.start(s.bytes.data(), s.bytes.size());
    c->bitCache.skip(s.bitOffset);
    c->codedBlockPattern = s.pattern;
    c->quantiserScale = s.quantiserScale;
    c->intraVlcFormat = s.intraVlcFormat;
    c->scanTable = s.alternateScan ? m2vScanAlternate : m2vScanZigzag;
    m2v_SetDefaultMatrices(c.get());
    m2v_CopyMatrices(c.get());
    if (s.intraMatrix) std::memset(c->quantTables[0], s.intraMatrix, 64);
    std::memset(c->quantTables[1], s.nonIntraMatrix, 64);
    m2v_SetScanWeights(c.get());
    c->dcMultiplier = s.dcMultiplier;
    c->dcPredictors[0] = c->dcPredictors[1] = c->dcPredictors[2] = s.dcPredictor;
    c->pictureCodingType = s.pictureCodingType;
    for (int i = 0; i < 6; ++i)
        c->coefBlockPtrs[i] = c->coefBlocksS16[i];
    return c;
}

// What differs between two contexts after calls of the same kind; empty when nothing does.
inline std::string compareOutcome(const M2vContext& a, const M2vContext& b, int32_t ra, int32_t rb, bool f32)
{
    std::ostringstream out;
    if (ra != rb) out << "result " << ra << " / " << rb << "; ";
    const MpvBitCache &x = a.bitCache, &y = b.bitCache;
    if (x.bitWindow != y.bitWindow || x.bitNext != y.bitNext || x.bitUsed != y.bitUsed ||
        x.bitCursor != y.bitCursor)
        out << "cache used " << x.bitUsed << " / " << y.bitUsed << " cursor " << (x.bitCursor - y.bitCursor)
            << "; ";
    if (std::memcmp(a.blocksByType, b.blocksByType, sizeof a.blocksByType)) out << "block counters; ";
    if (a.sliceDamaged != b.sliceDamaged) out << "error flag; ";
    if (a.sliceSyntaxErrors != b.sliceSyntaxErrors)
        out << "errors " << a.sliceSyntaxErrors << " / " << b.sliceSyntaxErrors << "; ";
    if (std::memcmp(a.dcPredictors, b.dcPredictors, sizeof a.dcPredictors)) out << "predictors; ";
    if (a.dcSizeLuma != b.dcSizeLuma || a.dcSizeChroma != b.dcSizeChroma ||
        a.dcDifferential != b.dcDifferential)
        out << "DC fields; ";
    for (int i = 0; i < 6; ++i)
    {
        if (f32 ? std::memcmp(a.coefBlocksF32[i], b.coefBlocksF32[i], 256) != 0
                : std::memcmp(a.coefBlockPtrs[i], b.coefBlockPtrs[i], 128) != 0)
            out << "coefficients of block " << i << "; ";
        if ((f32 ? a.f32Job.blockFlags[i] != b.f32Job.blockFlags[i]
                 : a.blockFlagsS16[i] != b.blockFlagsS16[i]))
            out << "information byte of block " << i << "; ";
    }
    if (f32 && a.f32Job.blockMask != b.f32Job.blockMask) out << "block mask; ";
    return out.str();
}

// The float output against the 16-bit one of the same call: float(int16) x prescale at the layout
// index, bit for bit, and the same information bytes.
inline std::string compareOutputs(const M2vContext& f, const M2vContext& s)
{
    for (int i = 0; i < 6; ++i)
    {
        if (f.f32Job.blockFlags[i] != s.blockFlagsS16[i]) return "information bytes differ";
        for (int n = 0; n < 64; ++n)
        {
            const int p = m2vF32LayoutMap[n];
            const float want = float(s.coefBlockPtrs[i][n]) * m2vF32Prescale[p];
            if (std::memcmp(&want, &f.coefBlocksF32[i][p], 4) != 0)
                return "block " + std::to_string(i) + " natural " + std::to_string(n);
        }
    }
    return {};
}

// Runs one variant and its oracle on copies of `start`; the difference, or empty.
inline std::string checkVariant(const M2vContext& start, const BlockVariant& v, M2vContext* decoded = nullptr)
{
    auto a = std::make_unique<M2vContext>();
    auto b = std::make_unique<M2vContext>();
    copyContext(*a, start);
    copyContext(*b, start);
    const int32_t ra = v.decode(a.get());
    const int32_t rb = v.oracle(b.get());
    std::string why = compareOutcome(*a, *b, ra, rb, v.f32);
    if (decoded) copyContext(*decoded, *a);
    return why.empty() ? why : std::string(v.name) + ": " + why;
}

// ---- block encoder -------------------------------------------------------------------------------

struct Coef
{
    int run;
    int32_t level;
    bool escape = false; // force the escape form
};

class BlockEncoder
{
public:
    BitWriter& bits() { return w_; }

    // dct_dc_size and the differential's bits for a difference d of that size.
    BlockEncoder& dc(bool chroma, int size, int32_t d = 0)
    {
        for (const RowCode& c : rowCodes(chroma ? CodeTable::Chroma : CodeTable::Luma))
            if (c.run == size) w_.put(c.bits, c.length);
        if (size > 0) w_.put(uint32_t(d >= 0 ? d : d + (1 << size) - 1), size);
        return *this;
    }
    // Codes of table one (B.15) or zero (B.14); first: the first code of a non-intra block.
    BlockEncoder& coefs(const std::vector<Coef>& list, bool tableOne, bool first = false)
    {
        for (const Coef& k : list)
        {
            coef(k, tableOne, first);
            first = false;
        }
        return *this;
    }
    BlockEncoder& coef(const Coef& k, bool tableOne, bool first)
    {
        const int32_t magnitude = k.level < 0 ? -k.level : k.level;
        if (!k.escape && first && k.run == 0 && magnitude == 1)
        {
            w_.put(k.level < 0 ? 3 : 2, 2);
            return *this;
        }
        if (!k.escape)
            for (const RowCode& c : rowCodes(tableOne ? CodeTable::B15 : CodeTable::B14))
                if (c.kind == 0 && c.run == k.run && c.level == magnitude)
                {
                    w_.put(c.bits, c.length).put(k.level < 0 ? 1 : 0, 1);
                    return *this;
                }
        w_.put(1, 6).put(uint32_t(k.run), 6).put(uint32_t(k.level) & 0xFFF, 12);
        return *this;
    }
    BlockEncoder& end(bool tableOne)
    {
        tableOne ? w_.put(0b0110, 4) : w_.put(0b10, 2);
        return *this;
    }
    // The bytes with `pad` zero bytes after them.
    std::vector<uint8_t> bytes(size_t pad = 0) const
    {
        std::vector<uint8_t> b = w_.bytes();
        b.resize(b.size() + pad, 0);
        return b;
    }

private:
    BitWriter w_;
};

// ---- the checking pair ---------------------------------------------------------------------------

struct BlockCheckLog
{
    std::mutex lock;
    int64_t calls = 0;
    int64_t failures = 0; // calls that returned -1
    int64_t disagreements = 0;
    std::string first; // the first disagreement
};

inline BlockCheckLog& blockCheckLog()
{
    static BlockCheckLog log;
    return log;
}

// Runs both outputs of the kind and their oracles on copies, then the selected variant on c.
template <bool Intra, bool SelectedF32>
int32_t checkingDecoder(M2vContext* c)
{
    const auto start = std::make_unique<M2vContext>();
    copyContext(*start, *c);
    std::string why;
    auto decodedF = std::make_unique<M2vContext>();
    auto decodedS = std::make_unique<M2vContext>();
    for (const BlockVariant& v : kBlockVariants)
    {
        if (v.intra != Intra) continue;
        const std::string w = checkVariant(*start, v, v.f32 ? decodedF.get() : decodedS.get());
        if (why.empty()) why = w;
    }
    if (why.empty()) why = compareOutputs(*decodedF, *decodedS);
    const BlockVariant& selected = kBlockVariants[(Intra ? 0 : 1) + (SelectedF32 ? 0 : 2)];
    const int32_t r = selected.decode(c);
    BlockCheckLog& log = blockCheckLog();
    std::lock_guard<std::mutex> hold(log.lock);
    ++log.calls;
    log.failures += r != 0;
    if (!why.empty() && log.disagreements++ == 0) log.first = why;
    return r;
}

// Puts the checking pair into the selection's slots for a scope.
class BlockCheckScope
{
public:
    BlockCheckScope() : float_(m2vBlockDecodersFloat), s16_(m2vBlockDecodersS16)
    {
        m2vBlockDecodersFloat = {checkingDecoder<true, true>, checkingDecoder<false, true>};
        m2vBlockDecodersS16 = {checkingDecoder<true, false>, checkingDecoder<false, false>};
        BlockCheckLog& log = blockCheckLog();
        std::lock_guard<std::mutex> hold(log.lock);
        log.calls = log.failures = log.disagreements = 0;
        log.first.clear();
    }
    ~BlockCheckScope()
    {
        m2vBlockDecodersFloat = float_;
        m2vBlockDecodersS16 = s16_;
    }
    BlockCheckScope(const BlockCheckScope&) = delete;
    BlockCheckScope& operator=(const BlockCheckScope&) = delete;

private:
    M2vBlockDecoderPair float_, s16_;
};

} // namespace vixtest
