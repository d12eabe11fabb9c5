#pragma once
// Random coded blocks for the oracle comparison, the fuzz seeds and the benchmark: a DC (intra) or a
// first coefficient (non-intra), run/level codes drawn mostly from the short ones, escapes in every
// level form, an end of block; damaged ones have flipped bits, a cut or random bytes. And the check
// that runs a member pair on one string and compares everything with the oracle.
#include "tests/vix/kernels/support/BitWriter.h"
#include "tests/vix/kernels/support/BlockOracle.h"
#include "tests/vix/kernels/support/BlockRun.h"
#include "vix/kernels/MpvVlcRows.h"

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace vixtest
{

struct CodeString
{
    BlockSetup setup;
    std::array<uint8_t, 64> matrix{}; // natural positions
    std::vector<uint8_t> bytes;
};

inline const std::vector<MpvVlcRow>& rowsOf(MpvVlcTable table)
{
    static const std::vector<MpvVlcRow> all[3] = {
        []
        {
            std::vector<MpvVlcRow> r;
            for (auto& row : mpvVlcRows)
                if (row.table == MpvVlcTable::DcSizeLuma) r.push_back(row);
            return r;
        }(),
        []
        {
            std::vector<MpvVlcRow> r;
            for (auto& row : mpvVlcRows)
                if (row.table == MpvVlcTable::DcSizeChroma) r.push_back(row);
            return r;
        }(),
        []
        {
            std::vector<MpvVlcRow> r;
            for (auto& row : mpvVlcRows)
                if (row.table == MpvVlcTable::DctCoefZero && row.kind == MpvVlcKind::Value) r.push_back(row);
            return r;
        }(),
    };
    return all[static_cast<int>(table)];
}

inline void putRowCode(BitWriter& w, const MpvVlcRow& row)
{
    MpvVlcCode c = mpvVlcCode(row.code);
    w.put(c.bits, c.length);
}

inline void putEscape(BitWriter& w, std::mt19937& rng, int run)
{
    w.bits("000001").put(uint32_t(run), 6);
    int form = int(rng() % 8);
    if (form == 0)
        w.put(0, 8).put(rng() % 256, 8); // field 0 and a byte (level 0 included)
    else if (form == 1)
        w.put(0x80, 8).put(rng() % 256, 8); // field -128 and a byte
    else
        w.put(1 + rng() % 255, 8); // 8-bit level (0x80 is the 16-bit form)
}

// How the run/level codes are drawn: Mixed favours the short rows but reaches every row and escape
// often (for agreement tests); Natural draws each code with the probability 2^-length it has in random
// bits, as coded pictures mostly do (for speed measurements).
enum class CodeMix
{
    Mixed,
    Natural,
};

// A row drawn as random bits select it (end of block excluded; the escape included).
inline const MpvVlcRow* naturalRow(std::mt19937& rng)
{
    for (;;)
    {
        const uint32_t bits = rng() & 0xFFFF;
        for (const MpvVlcRow& row : mpvVlcRows)
        {
            if (row.table != MpvVlcTable::DctCoefZero || row.kind == MpvVlcKind::FirstOnly ||
                row.kind == MpvVlcKind::EndOfBlock)
                continue;
            const MpvVlcCode c = mpvVlcCode(row.code);
            if ((bits >> (16 - c.length)) == c.bits) return &row;
        }
    }
}

// member -1: any of the three.
inline CodeString randomCodeString(std::mt19937& rng, bool damaged, int member = -1,
                                   CodeMix mix = CodeMix::Mixed)
{
    CodeString s;
    s.setup.member = member >= 0 ? member : int(rng() % 3);
    s.setup.chroma = rng() % 2;
    s.setup.pictureCodingType = rng() % 8 == 0 ? 4 : 1 + rng() % 3;
    s.setup.quantScale = 1 + int(rng() % 31);
    // The default intra matrix, 16 everywhere, or one of a few fixed random ones.
    static const auto matrices = []
    {
        std::array<std::array<uint8_t, 64>, 8> m{};
        std::mt19937 fixed(64);
        for (int p = 0; p < 64; ++p)
        {
            m[0][p] = mpvDefaultIntraMatrix[p];
            m[1][p] = 16;
            m[2][p] = p % 2 ? 255 : 1;
            for (size_t k = 3; k < m.size(); ++k)
                m[k][p] = uint8_t(1 + fixed() % 255);
        }
        return m;
    }();
    s.matrix = matrices[rng() % matrices.size()];
    const int32_t predictors[] = {1024, 0, -1, 2047, INT32_MAX, INT32_MIN, 65535};
    s.setup.predictor = rng() % 4 == 0 ? predictors[rng() % 7] : int32_t(rng() % 4096) - 1024;

    BitWriter w;
    if (s.setup.member != 2)
    {
        const auto& rows = rowsOf(s.setup.chroma ? MpvVlcTable::DcSizeChroma : MpvVlcTable::DcSizeLuma);
        const int maxSize = s.setup.member == 0 ? 8 : 11;
        const MpvVlcRow& row = rows[rng() % (maxSize + 1)];
        putRowCode(w, row);
        w.put(rng(), row.run);
    }
    else if (rng() % 2)
        w.put(2 | (rng() % 2), 2); // the first-coefficient form 1s
    const auto& coefficients = rowsOf(MpvVlcTable::DctCoefZero);
    const int count = int(rng() % 24);
    for (int i = 0; i < count; ++i)
    {
        if (mix == CodeMix::Natural)
        {
            const MpvVlcRow* row = naturalRow(rng);
            if (row->kind == MpvVlcKind::Escape)
                putEscape(w, rng, int(rng() % 8));
            else
            {
                putRowCode(w, *row);
                w.put(rng() % 2, 1);
            }
            continue;
        }
        uint32_t pick = rng() % 100;
        if (pick < 5)
            putEscape(w, rng, int(rng() % 64));
        else
        {
            // Mostly the short codes (the first fifteen rows), sometimes any.
            const MpvVlcRow& row = coefficients[pick < 85 ? rng() % 15 : rng() % coefficients.size()];
            putRowCode(w, row);
            w.put(rng() % 2, 1);
        }
    }
    w.bits("10");
    s.bytes = w.bytes();
    if (damaged)
    {
        switch (rng() % 4)
        {
        case 0: // flipped bits
            for (int i = 0, n = 1 + int(rng() % 3); i < n && !s.bytes.empty(); ++i)
                s.bytes[rng() % s.bytes.size()] ^= uint8_t(1u << (rng() % 8));
            break;
        case 1: // cut mid-code
            s.bytes.resize(rng() % (s.bytes.size() + 1));
            break;
        case 2: // random bytes
            for (uint8_t& b : s.bytes)
                b = uint8_t(rng());
            break;
        default: // long zero runs or one bits
            s.bytes.assign(1 + rng() % 80, rng() % 2 ? 0x00 : 0xFF);
            break;
        }
    }
    if (!damaged || rng() % 2)
        for (int i = 0, n = int(rng() % 9); i < n; ++i)
            s.bytes.push_back(uint8_t(rng()));
    return s;
}

// Runs both members of the string's pair and compares coefficients, bits, flag, result and predictor
// with the oracle. Returns an empty text when everything agrees.
inline std::string checkAgainstOracle(BlockRunner& runner, const BlockOracle& oracle, const CodeString& s)
{
    BlockSetup setup = s.setup;
    setup.matrix = s.matrix.data();
    OracleBlock o;
    o.start = setup.member == 0   ? OracleStart::Intra8
              : setup.member == 1 ? OracleStart::Intra11
                                  : OracleStart::Inter;
    o.chroma = setup.chroma;
    o.pictureCodingType = setup.pictureCodingType;
    o.quantScale = uint32_t(setup.quantScale);
    o.matrix = s.matrix.data();
    o.predictor = setup.predictor;
    const OracleResult expected = oracle.decode(o, s.bytes.data(), s.bytes.size());
    const bool intra = setup.member != 2;
    const int16_t fill = intra ? 0x5A5 : 0;
    std::string text;
    for (int kind : {2, 1})
    {
        const BlockOutcome got = runner.run(kind, setup, s.bytes, fill);
        const int32_t magnitude = expected.result < 0 ? -expected.result : expected.result;
        const int32_t result =
            kind == 2 ? expected.result
                      : (expected.result < 0 ? -DCT_F32Index(magnitude) : DCT_F32Index(magnitude));
        bool same = got.result == result && got.bits == expected.bitsConsumed &&
                    got.errorFlag == int32_t(expected.error) &&
                    (!intra || got.predictor == expected.predictor);
        for (int p = 0; p < 64 && same; ++p)
        {
            const int32_t v = expected.value[p];
            if (kind == 2)
                same = got.s16[p] == (expected.written[p] ? int16_t(uint16_t(uint32_t(v))) : fill);
            else
            {
                const int i = DCT_F32Index(p);
                float want = !expected.written[p] ? float(fill)
                             : (p == 0 && intra)  ? float(v) * 0.125f
                                                  : float(v) * runner.prescale()[i];
                same = std::memcmp(&got.f32[i], &want, sizeof want) == 0;
            }
        }
        if (same) continue;
        std::ostringstream why;
        if (got.result != result)
            why << "kind " << kind << " result " << got.result << " != " << result << "; ";
        if (got.bits != expected.bitsConsumed)
            why << "kind " << kind << " bits " << got.bits << " != " << expected.bitsConsumed << "; ";
        if (got.errorFlag != int32_t(expected.error)) why << "kind " << kind << " errorFlag; ";
        if (intra && got.predictor != expected.predictor) why << "kind " << kind << " predictor; ";
        for (int p = 0; p < 64; ++p)
        {
            const int32_t v = expected.value[p];
            if (kind == 2)
            {
                int16_t want = expected.written[p] ? int16_t(uint16_t(uint32_t(v))) : fill;
                if (got.s16[p] != want) why << "s16[" << p << "] " << got.s16[p] << " != " << want << "; ";
            }
            else
            {
                const int i = DCT_F32Index(p);
                float want = !expected.written[p] ? float(fill)
                             : (p == 0 && intra)  ? float(v) * 0.125f
                                                  : float(v) * runner.prescale()[i];
                if (std::memcmp(&got.f32[i], &want, sizeof want) != 0)
                    why << "f32[" << i << "] " << got.f32[i] << " != " << want << "; ";
            }
        }
        text += why.str();
    }
    return text;
}

} // namespace vixtest
