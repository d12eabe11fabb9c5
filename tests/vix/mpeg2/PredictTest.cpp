// Motion-compensated prediction of the MPEG-2 path: random macroblocks of every mode against a model
// written from the standard's formulas (both routine tables), the calls each table row makes (golden
// dump, error rows included) and the edges: clamps, chroma vectors, dual prime, weights.
#include "tests/vix/mpeg2/support/M2vPredictModel.h"
#include "vix/kernels/MpvPixel.h"
#include "vix/mpeg2/M2vContext.h"
#include "vix/mpeg2/M2vVlc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

constexpr int32_t kWidth = 64, kLines = 64, kPitch = 128;

// A frame in the decoder's layout: three planes of pitch 128 with a spare line and 16 bytes each.
struct Frame
{
    std::vector<uint8_t> planes[3];
    Frame()
    {
        for (int p = 0; p < 3; ++p)
            planes[p].assign(size_t(kPitch) * ((p ? kLines / 2 : kLines) + 1) + 16, 0);
    }
    M2vYuvPointers yuv() { return {planes[0].data(), planes[1].data(), planes[2].data()}; }
    void load(const vixtest::ModelFrame& m)
    {
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < (p ? kLines / 2 : kLines); ++y)
                for (int x = 0; x < (p ? kWidth / 2 : kWidth); ++x)
                    planes[p][size_t(y) * kPitch + x] = m.at(p, x, y);
    }
    bool equals(const vixtest::ModelFrame& m) const
    {
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < (p ? kLines / 2 : kLines); ++y)
                for (int x = 0; x < (p ? kWidth / 2 : kWidth); ++x)
                    if (planes[p][size_t(y) * kPitch + x] != m.at(p, x, y)) return false;
        return true;
    }
};

vixtest::ModelFrame randomModel(std::mt19937& rng)
{
    vixtest::ModelFrame m;
    m.width = kWidth, m.lines = kLines;
    for (int p = 0; p < 3; ++p)
    {
        m.planes[p].resize(size_t(p ? kWidth * kLines / 4 : kWidth * kLines));
        for (uint8_t& v : m.planes[p])
            v = uint8_t(rng());
    }
    return m;
}

class PredictTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mpvInitPredictFuncs();
        std::copy(mpvPredictFuncs, mpvPredictFuncs + 16, saved.begin());
        c.reset(new M2vContext());
        c->horizontalSize = kWidth, c->verticalSize = kLines;
        c->lumaPitch = kPitch, c->cbPitch = c->crPitch = kPitch;
        c->predict = M2V_PredictBlock;
    }
    void TearDown() override { std::copy(saved.begin(), saved.end(), mpvPredictFuncs); }

public:
    // The context for picture structure s (bottom field: output one line down; outside B pictures the
    // backward planes are the current frame).
    void picture(int32_t type, int32_t structure)
    {
        c->pictureCodingType = type;
        c->pictureStructure = structure;
        c->mbWidth = kWidth / 16;
        c->mbHeight = structure == M2V_FRAME_PICTURE ? kLines / 16 : kLines / 32;
        c->forwardYuv = fwd.yuv();
        c->backwardYuv = type == 3 ? bwd.yuv() : out.yuv();
        c->outputYuv = out.yuv();
        if (structure == M2V_BOTTOM_FIELD)
            c->outputYuv.y += kPitch, c->outputYuv.cb += kPitch, c->outputYuv.cr += kPitch;
    }

    std::array<MpvPredictFunc, 16> saved{};
    std::unique_ptr<M2vContext> c;
    Frame fwd, bwd, out;
};

// The decoder's macroblock fields for a model macroblock.
void setMacroblock(M2vContext* c, const vixtest::ModelMacroblock& m)
{
    c->topFieldFirst = m.topFieldFirst;
    c->secondField = m.secondField;
    c->macroblockType = (m.forward ? M2V_MB_FORWARD : 0) | (m.backward ? M2V_MB_BACKWARD : 0);
    c->motionType = m.motion;
    c->weightIndex = 0;
    // Field vectors of a frame picture are held with their vertical component doubled.
    const bool doubled = m.structure == 3 && m.motion != 0;
    for (int r = 0; r < 2; ++r)
        for (int s = 0; s < 2; ++s)
        {
            c->PMV[r][s][0] = m.vectors[r][s][0];
            c->PMV[r][s][1] = doubled ? 2 * m.vectors[r][s][1] : m.vectors[r][s][1];
            c->fieldSelect[r][s] = m.fieldSelect[r][s];
        }
    c->dualPrimeDelta[0] = m.delta[0], c->dualPrimeDelta[1] = m.delta[1];
}

TEST_F(PredictTest, RandomMacroblocksMatchTheModelOnBothTables)
{
    std::mt19937 rng(150);
    for (const MpvPredictFunc* table : {mpvPlainPredictFuncs, mpvSimdPredictFuncs})
    {
        std::copy(table, table + 16, mpvPredictFuncs);
        for (int n = 0; n < 5000; ++n)
        {
            vixtest::ModelMacroblock m;
            m.structure = int32_t(rng() % 3) + 1;
            m.codingType = rng() % 2 ? 2 : 3;
            const bool frame = m.structure == 3;
            if (m.codingType == 2)
            {
                const int32_t kinds[2][3] = {{1, 3, 2}, {0, 1, 2}};
                m.motion = kinds[frame][rng() % 3];
            }
            else
            {
                m.motion = frame ? int32_t(rng() % 2) : (rng() % 2 ? 1 : 3);
                const int32_t d = int32_t(rng() % 3);
                m.forward = d != 1, m.backward = d != 0;
            }
            m.topFieldFirst = int32_t(rng() % 2);
            m.secondField = frame ? 0 : int32_t(rng() % 2);
            // Mostly inside, a quarter far enough out to clamp at every edge.
            const int32_t range = rng() % 4 ? 24 : 160;
            for (auto& r : m.vectors)
                for (auto& s : r)
                    for (auto& t : s)
                        t = int32_t(rng() % uint32_t(2 * range + 1)) - range;
            for (auto& r : m.fieldSelect)
                for (auto& s : r)
                    s = int32_t(rng() % 2);
            m.delta[0] = int32_t(rng() % 3) - 1, m.delta[1] = int32_t(rng() % 3) - 1;
            m.column = int32_t(rng() % 4);
            m.row = int32_t(rng() % (frame ? 4 : 2));

            vixtest::ModelFrame mf = randomModel(rng), mb = randomModel(rng), mo = randomModel(rng);
            fwd.load(mf), bwd.load(mb), out.load(mo);
            picture(m.codingType, m.structure);
            setMacroblock(c.get(), m);
            c->slicePredictionErrors = 0;
            M2V_PredictMacroblock(c.get(), 16 * m.column, 16 * m.row);
            vixtest::PredictModel model;
            model.macroblock(m, mf, mb, mo);
            ASSERT_TRUE(out.equals(mo)) << "case " << n << " structure " << m.structure << " type "
                                        << m.codingType << " motion " << m.motion;
            ASSERT_EQ(c->slicePredictionErrors, model.errors) << "case " << n;
        }
    }
}

// ---- recorded calls ----------------------------------------------------------------------------

struct Call
{
    int32_t index;
    const uint8_t* source;
    uint8_t* destination;
    int32_t partner, step, rows;
};
std::vector<Call> calls;

template <int I>
void record(const uint8_t* s, uint8_t* d, int32_t partner, int32_t step, int32_t rows)
{
    calls.push_back({I, s, d, partner, step, rows});
}
template <int... I>
void installRecorder(std::integer_sequence<int, I...>)
{
    ((mpvPredictFuncs[I] = record<I>), ...);
}

class PredictCallsTest : public PredictTest
{
protected:
    void SetUp() override
    {
        PredictTest::SetUp();
        installRecorder(std::make_integer_sequence<int, 16>{});
        calls.clear();
    }

public:
    // "fwd.y+130" style names of pointers into the three frames.
    std::string name(const uint8_t* p)
    {
        const std::pair<const char*, Frame*> frames[] = {{"fwd", &fwd}, {"bwd", &bwd}, {"out", &out}};
        const char* planes[] = {"y", "cb", "cr"};
        for (auto [n, f] : frames)
            for (int k = 0; k < 3; ++k)
            {
                const uint8_t* base = f->planes[k].data();
                // Clamped vectors stay within a plane plus a line before it.
                if (p >= base - kPitch && p < base + f->planes[k].size())
                    return std::string(n) + "." + planes[k] + (p >= base ? "+" : "") +
                           std::to_string(p - base);
            }
        return "?";
    }
    std::string dump()
    {
        std::ostringstream o;
        for (const Call& k : calls)
            o << "  " << k.index << " " << name(k.source) << " " << name(k.destination) << " " << k.partner
              << " " << k.step << " " << k.rows << "\n";
        o << "  errors " << c->slicePredictionErrors << "\n";
        calls.clear();
        c->slicePredictionErrors = 0;
        return o.str();
    }
};

// Every row of the forward and backward tables for both structures, weights and directions, with
// vectors that use both half-sample phases.
std::string tableDump(PredictCallsTest* t, M2vContext* c)
{
    std::ostringstream o;
    for (int32_t structure : {3, 1, 2})
        for (int32_t type : {2, 3})
            for (int32_t motion = 0; motion < 5; ++motion)
                for (int32_t dirs : {0x20, 0x10, 0x30})
                    for (int32_t weight : {0, 1, 4, 5, 8})
                        for (int32_t second : {0, 1})
                        {
                            if (structure == 3 && second) continue;
                            if (type == 2 && dirs != 0x20) continue;
                            if (weight != 0 && motion > 1) continue;
                            c->pictureCodingType = type;
                            c->pictureStructure = structure;
                            c->secondField = second;
                            c->topFieldFirst = 1;
                            c->macroblockType = dirs;
                            c->motionType = motion;
                            c->weightIndex = weight;
                            const int32_t v[2][2][2] = {{{3, -5}, {-2, 4}}, {{1, 6}, {5, -3}}};
                            for (int r = 0; r < 2; ++r)
                                for (int s = 0; s < 2; ++s)
                                {
                                    c->PMV[r][s][0] = v[r][s][0], c->PMV[r][s][1] = v[r][s][1];
                                    c->fieldSelect[r][s] = (r + s + 1) & 1;
                                }
                            c->dualPrimeDelta[0] = 1, c->dualPrimeDelta[1] = -1;
                            t->picture(type, structure);
                            M2V_PredictMacroblock(c, 16, 16);
                            o << "structure " << structure << " type " << type << " motion " << motion
                              << " dirs " << dirs << " weight " << weight << " second " << second << "\n"
                              << t->dump();
                        }
    return o.str();
}

#ifdef VIX_MPEG2_TEST_DATA
// M2V_WRITE_GOLDEN=1 rewrites the golden file after a deliberate change of the tables.
TEST_F(PredictCallsTest, EveryTableRowMakesItsRecordedCalls)
{
    const std::string text = tableDump(this, c.get());
    if (std::getenv("M2V_WRITE_GOLDEN")) std::ofstream(VIX_MPEG2_TEST_DATA "/predict_calls.txt") << text;
    std::ifstream in(VIX_MPEG2_TEST_DATA "/predict_calls.txt");
    ASSERT_TRUE(in) << "golden file missing";
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(text, golden.str());
}
#endif

TEST_F(PredictCallsTest, Edges)
{
    struct Case
    {
        const char* what;
        int32_t structure, type, flags, motion, weight, second, x, y;
        int32_t f0[2], b0[2];
        int32_t select;
        const char* expected;
    };
    const Case cases[] = {
        // Half a sample left of the picture: clamped to (0, 0), one error.
        {"left edge",
         3,
         2,
         0x20,
         0,
         0,
         0,
         0,
         0,
         {-1, 0},
         {0, 0},
         0,
         "  4 fwd.y+0 out.y+0 128 128 16\n  0 fwd.cb+0 out.cb+0 128 128 8\n  0 fwd.cr+0 out.cr+0 128 128 8\n"
         "  errors 1\n"},
        // Chroma of (-3, 5) is (-1, 2): toward zero, not an arithmetic shift.
        {"chroma vector",
         3,
         2,
         0x20,
         0,
         0,
         0,
         16,
         16,
         {-3, 5},
         {0, 0},
         0,
         "  7 fwd.y+2318 out.y+2064 128 128 16\n  2 fwd.cb+1159 out.cb+1032 128 128 8\n"
         "  2 fwd.cr+1159 out.cr+1032 128 128 8\n  errors 0\n"},
        // 16x8 belongs to field pictures: no call, one error.
        {"16x8 in a frame", 3, 2, 0x20, 3, 0, 0, 16, 16, {0, 0}, {0, 0}, 0, "  errors 1\n"},
        // Backward only with weight 8 (no prediction for either field): nothing at all.
        {"weight 8 backward field", 1, 3, 0x10, 1, 8, 0, 16, 0, {0, 0}, {2, 2}, 0, "  errors 0\n"},
        // Second field of a P frame selecting the other parity reads the current frame's first field.
        {"second field, other parity",
         2,
         2,
         0x20,
         1,
         0,
         1,
         0,
         0,
         {0, 0},
         {0, 0},
         0,
         "  4 out.y+0 out.y+128 256 256 16\n  0 out.cb+0 out.cb+128 256 256 8\n"
         "  0 out.cr+0 out.cr+128 256 256 8\n  errors 0\n"},
        {"second field, same parity",
         2,
         2,
         0x20,
         1,
         0,
         1,
         0,
         0,
         {0, 0},
         {0, 0},
         1,
         "  4 fwd.y+128 out.y+128 256 256 16\n  0 fwd.cb+128 out.cb+128 256 256 8\n"
         "  0 fwd.cr+128 out.cr+128 256 256 8\n  errors 0\n"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        picture(k.type, k.structure);
        c->macroblockType = k.flags;
        c->motionType = k.motion;
        c->weightIndex = k.weight;
        c->secondField = k.second;
        c->PMV[0][0][0] = k.f0[0], c->PMV[0][0][1] = k.f0[1];
        c->PMV[0][1][0] = k.b0[0], c->PMV[0][1][1] = k.b0[1];
        c->fieldSelect[0][0] = c->fieldSelect[0][1] = k.select;
        M2V_PredictMacroblock(c.get(), k.x, k.y);
        EXPECT_EQ(dump(), k.expected);
    }
}

// A run of skipped macroblocks predicted at once writes what one macroblock at a time writes, on both
// tables; where a vector would be clamped, the run crosses a row or the state is no plain frame
// prediction, it declines and writes nothing.
TEST_F(PredictTest, SkippedRunsMatchOneMacroblockAtATime)
{
    struct Case
    {
        int32_t type, mbType, fwd[2], bwd[2], first, count, motion, weight;
        bool taken;
    };
    const int32_t F = M2V_MB_FORWARD, B = M2V_MB_BACKWARD;
    const Case cases[] = {
        {2, 0, {0, 0}, {0, 0}, 0, 4, M2V_PRED_FRAME, 0, true},      // whole row, whole-sample copies
        {2, 0, {3, -1}, {0, 0}, 4, 3, M2V_PRED_FRAME, 0, true},     // both half-sample phases
        {3, F | B, {2, 4}, {-3, 1}, 9, 2, M2V_PRED_FRAME, 0, true}, // averaged
        {3, B, {0, 0}, {-2, 0}, 13, 3, M2V_PRED_FRAME, 0, true},    // backward alone, to the corner
        {3, F, {7, -6}, {0, 0}, 4, 2, M2V_PRED_FRAME, 0, true},     // odd chroma vectors
        {2, 0, {-2, 0}, {0, 0}, 0, 2, M2V_PRED_FRAME, 0, false},    // left edge clamps
        {2, 0, {2, 0}, {0, 0}, 6, 2, M2V_PRED_FRAME, 0, false},     // right edge clamps
        {3, B, {0, 0}, {0, 2}, 12, 2, M2V_PRED_FRAME, 0, false},    // bottom edge clamps
        {2, 0, {0, 0}, {0, 0}, 3, 2, M2V_PRED_FRAME, 0, false},     // crosses a row
        {2, 0, {0, 0}, {0, 0}, 1, 2, M2V_PRED_FIELD, 0, false},     // not a frame prediction
        {2, 0, {0, 0}, {0, 0}, 1, 2, M2V_PRED_FRAME, 4, false},     // weighted
    };
    std::mt19937 rng(151);
    for (const MpvPredictFunc* table : {mpvPlainPredictFuncs, mpvSimdPredictFuncs})
    {
        std::copy(table, table + 16, mpvPredictFuncs);
        for (const Case& k : cases)
        {
            picture(k.type, M2V_FRAME_PICTURE);
            fwd.load(randomModel(rng));
            bwd.load(randomModel(rng));
            out.load(randomModel(rng));
            c->macroblockType = k.mbType;
            c->motionType = k.motion;
            c->weightIndex = k.weight;
            for (int t = 0; t < 2; ++t)
                c->PMV[0][0][t] = k.fwd[t], c->PMV[0][1][t] = k.bwd[t];
            const Frame before = out;
            ASSERT_EQ(M2V_PredictSkippedRun(c.get(), k.first, k.count), k.taken) << k.first << " " << k.count;
            const Frame run = out;
            out = before;
            picture(k.type, M2V_FRAME_PICTURE);
            if (k.taken)
                for (int32_t a = k.first; a < k.first + k.count; ++a)
                    M2V_PredictMacroblock(c.get(), a % c->mbWidth * 16, a / c->mbWidth * 16);
            for (int p = 0; p < 3; ++p)
                EXPECT_EQ(run.planes[p], out.planes[p]) << "plane " << p << " first " << k.first;
            EXPECT_EQ(c->slicePredictionErrors, 0);
        }
    }
}

// Skipped macroblocks are reconstructed between the previous address and the current one as the
// addresses always counted (unsigned: a previous address below -1 skips nothing) and only inside
// the picture; addresses outside it, as a hostile caller may give, write nothing.
TEST_F(PredictTest, SkippedRangesOutsideThePictureWriteNothing)
{
    struct Case
    {
        int32_t previous, address, from, to; // expected: [from, to) predicted
    };
    std::mt19937 rng(152);
    picture(2, M2V_FRAME_PICTURE);
    const int32_t total = c->mbWidth * c->mbHeight;
    const Case cases[] = {
        {-1, 2, 0, 2},                            // the start of a picture
        {-3, 0, 0, 0},                            // below -1: nothing
        {-2, 3, 0, 0},                            // below -1: nothing
        {-6, -2, 0, 0},                           // both before the picture
        {total - 2, total + 3, total - 1, total}, // past its end
        {1, 1, 0, 0},                             // no gap
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.previous) + " " + std::to_string(k.address));
        picture(2, M2V_FRAME_PICTURE);
        fwd.load(randomModel(rng));
        out.load(randomModel(rng));
        const Frame before = out;
        c->macroblockType = M2V_MB_FORWARD;
        c->PMV[0][0][0] = c->PMV[0][0][1] = 0;
        c->mbAddress = k.address;
        M2V_ReconstructSkipped(c.get(), k.previous);
        EXPECT_EQ(c->mbAddress, k.address);
        const Frame got = out;
        out = before;
        picture(2, M2V_FRAME_PICTURE);
        c->macroblockType = M2V_MB_FORWARD;
        c->motionType = M2V_PRED_FRAME;
        c->PMV[0][0][0] = c->PMV[0][0][1] = 0;
        for (int32_t a = k.from; a < k.to; ++a)
            M2V_PredictMacroblock(c.get(), a % c->mbWidth * 16, a / c->mbWidth * 16);
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ(got.planes[p], out.planes[p]) << "plane " << p;
    }
}

TEST_F(PredictTest, DualPrimeVectors)
{
    struct Case
    {
        int32_t structure, topFieldFirst, h, v, delta[2];
        std::array<int32_t, 4> expected;
    };
    const Case cases[] = {
        {3, 1, 3, 2, {0, 0}, {2, 0, 5, 4}},        // (3, 2) held as (3, 4) in a frame picture
        {3, 0, 3, 2, {0, 0}, {5, 2, 2, 2}},        // bottom field first swaps the distances
        {3, 1, -3, -2, {1, -1}, {-1, -3, -4, -3}}, // negative components round toward minus infinity
        {1, 0, 5, -4, {0, 1}, {3, -2, 0, 0}},      // top field: one line up
        {2, 0, 5, -4, {0, 1}, {3, 0, 0, 0}},       // bottom field: one line down
    };
    for (const Case& k : cases)
    {
        c->pictureStructure = k.structure;
        c->topFieldFirst = k.topFieldFirst;
        std::array<int32_t, 4> out{};
        M2V_DualPrimeVectors(c.get(), out.data(), k.delta, k.h, k.v);
        if (k.structure != 3) out[2] = out[3] = 0;
        EXPECT_EQ(out, k.expected) << k.structure << " " << k.h << " " << k.v;
    }
}

TEST_F(PredictTest, ReducedVectorsAndChromaSample)
{
    // Vectors in full-size half samples to half samples of the one-eighth picture.
    c->predict = M2V_PredictBlockReduced;
    picture(2, 3);
    // Components 3, 4, 12, -4 become 0, 1, 2, -1: the luma sample read moves by vector >> 1.
    for (auto [mx, half] :
         std::array<std::pair<int32_t, int32_t>, 5>{{{3, 0}, {4, 1}, {12, 2}, {-4, -1}, {-12, -2}}})
    {
        for (auto& p : fwd.planes)
            for (size_t i = 0; i < p.size(); ++i)
                p[i] = uint8_t(i % 128);
        for (auto& p : out.planes)
            std::fill(p.begin(), p.end(), 0);
        c->slicePredictionErrors = 0;
        M2V_PredictBlockReduced(c.get(), &c->forwardYuv, 0, &c->outputYuv, 0, 0, 0, 16, 16, 32, 16, mx, 0, 0);
        // Luma x = 4 (+ vector half samples at the reduced size, averaged when odd).
        const int32_t x = 4 + (half >> 1);
        const int32_t expect = (half & 1) ? (2 * x + 1 + 1) >> 1 : x;
        EXPECT_EQ(out.planes[0][2 * kPitch + 4], expect) << mx;
        EXPECT_EQ(c->slicePredictionErrors, 0);
    }
    // A 16x8 prediction's chroma block (height 0) writes only the macroblock's own sample.
    for (auto& p : out.planes)
        std::fill(p.begin(), p.end(), 0);
    std::fill(fwd.planes[1].begin(), fwd.planes[1].end(), 77);
    M2V_PredictBlockReduced(c.get(), &c->forwardYuv, 0, &c->outputYuv, 0, 0, 1, 16, 8, 16, 16, 0, 0, 0);
    int written = 0;
    for (uint8_t v : out.planes[1])
        written += v != 0;
    EXPECT_EQ(written, 1);
    EXPECT_EQ(out.planes[1][kPitch + 1], 77);
}

TEST_F(PredictTest, ReducedFieldPredictionsOfFramePicturesWriteOnlyTheirOwnChromaSample)
{
    // The macroblock at (16, 16) owns chroma sample (1, 1); the rows above and below are its
    // neighbours', which other slice workers may be writing.
    c->predict = M2V_PredictBlockReduced;
    picture(2, M2V_FRAME_PICTURE);
    struct Case
    {
        const char* name;
        int32_t motion, weightIndex;
    };
    for (const Case& k : {Case{"field", M2V_PRED_FIELD, 0}, Case{"dual prime", M2V_PRED_DUAL_PRIME, 0},
                          Case{"split frame", M2V_PRED_FRAME, 3}, Case{"frame", M2V_PRED_FRAME, 0}})
    {
        for (auto& p : fwd.planes)
            std::fill(p.begin(), p.end(), 200);
        for (auto& p : out.planes)
            std::fill(p.begin(), p.end(), 0);
        vixtest::ModelMacroblock m{};
        m.structure = 3;
        m.forward = true;
        m.motion = k.motion;
        m.fieldSelect[1][0] = 1;
        setMacroblock(c.get(), m);
        c->weightIndex = k.weightIndex;
        c->slicePredictionErrors = 0;
        c->mbAddress = c->mbWidth + 1;
        M2V_PredictMacroblock(c.get(), 16, 16);
        EXPECT_EQ(c->slicePredictionErrors, 0) << k.name;
        for (int p = 1; p < 3; ++p)
            for (size_t i = 0; i < out.planes[p].size(); ++i)
                ASSERT_EQ(out.planes[p][i], i == kPitch + 1 ? 200 : 0)
                    << k.name << " plane " << p << " at " << i;
        for (int r = 0; r < 8; ++r)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(out.planes[0][size_t(r) * kPitch + x] != 0,
                          (r == 2 || r == 3) && (x == 2 || x == 3))
                    << k.name << " luma " << x << "," << r;
    }
}

} // namespace
