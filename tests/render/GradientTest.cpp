// Gradient descriptions: constructors, record resizing, equality, hash and wrap mode.
#include "render/Gradient.h"
#include "tests/kernel/KernelFixture.h"

#include <limits>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

// Checks how gradient descriptions are built, resized, compared and hashed. The tests work on raw
// counted pointers, so each one must release what it creates. A shared helper supplies a radial
// gradient with a black and a white record, and the tests change single fields of it to see which
// ones count for equality, the hash and the wrap mode.
class GradientDataTest : public LsTest::KernelFixture
{
protected:
    // The caller owns the one reference of the result and must release it.
    static GradientData* make(uint32_t spread = 0)
    {
        auto* g = new GradientData(Gradient_Radial, 2, GradientInterp_Normal, spread);
        g->At(0) = {0, Color(0xFF000000)};
        g->At(1) = {255, Color(0xFFFFFFFF)};
        return g;
    }
};

TEST_F(GradientDataTest, ConstructorsAndRecordCount)
{
    auto* g = new GradientData(Gradient_Linear, 3, true);
    EXPECT_TRUE(g->IsLinearRGB());
    EXPECT_EQ(g->Spread, uint32_t(GradientSpread_Pad));
    EXPECT_EQ(g->FocalPoint, 0.0f);
    EXPECT_EQ(g->pMorphTarget, nullptr);
    EXPECT_EQ(g->GetRecordCount(), 3u);
    g->At(1) = {7, Color(0x11223344)};
    // Record 1 has to survive growing from 3 to 5 records and shrinking to 2, while a count of 0
    // also gives up the array.
    EXPECT_TRUE(g->SetRecordCount(5, true));
    EXPECT_EQ(g->At(1).Ratio, 7);
    EXPECT_EQ(g->At(1).ColorV.Raw, 0x11223344u);
    EXPECT_TRUE(g->SetRecordCount(2));
    EXPECT_EQ(g->At(1).Ratio, 7);
    EXPECT_TRUE(g->SetRecordCount(0));
    EXPECT_EQ(g->pRecords, nullptr);
    g->Release();

    auto* raw = new GradientData(Gradient_FocalRadial, 0, 5u, 9u); // values kept as given
    EXPECT_EQ(raw->Interpolation, 5u);
    EXPECT_EQ(raw->Spread, 9u);
    EXPECT_FALSE(raw->IsLinearRGB());
    raw->Release();
}

TEST_F(GradientDataTest, EqualsIgnoresSpreadAndMorphTarget)
{
    GradientData* a = make(0);
    GradientData* b = make(2);
    b->pMorphTarget = a;
    EXPECT_TRUE(a->Equals(*b));
    EXPECT_EQ(a->GetHash(), b->GetHash(0.0f) ^ 0u); // b's morph ratio 0 mixes in nothing
    struct Case
    {
        const char* Name;
        void (*Change)(GradientData&);
    };
    const Case cases[] = {
        {"ratio", [](GradientData& g) { g.At(1).Ratio = 254; }},
        {"colour", [](GradientData& g) { g.At(0).ColorV = Color(0xFF000001); }},
        {"type", [](GradientData& g) { g.Type = Gradient_Linear; }},
        {"focal", [](GradientData& g) { g.FocalPoint = 0.5f; }},
        {"linear RGB", [](GradientData& g) { g.Interpolation = GradientInterp_LinearRGB; }},
        {"count", [](GradientData& g) { (void)g.SetRecordCount(3); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // A fresh gradient for each case, so that it differs from the reference in the one field
        // under test.
        GradientData* changed = make();
        c.Change(*changed);
        EXPECT_FALSE(a->Equals(*changed));
        changed->Release();
    }
    // A NaN focal point equals nothing, itself included.
    a->FocalPoint = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(a->Equals(*a));
    a->Release();
    b->Release();
}

TEST_F(GradientDataTest, HashAndWrapMode)
{
    GradientData* g = make();
    // Type 1, then per record (c >> 16) ^ r ^ c.
    const uint32_t expected =
        1u ^ ((0xFF000000u >> 16) ^ 0u ^ 0xFF000000u) ^ ((0xFFFFFFFFu >> 16) ^ 255u ^ 0xFFFFFFFFu);
    // The two records contribute 0xFF00FF00 and 0xFFFF00FF. Together with type 1 that makes
    // 0x00FFFFFE.
    EXPECT_EQ(g->GetHash(), expected);
    EXPECT_EQ(g->GetHash(0.5f), expected); // no morph target: the ratio is not mixed in
    // Any target that is not null brings the ratio into the hash, so the gradient can stand in for
    // its own target. The bits of 0.5 are 0x3F000000; their upper half is mixed in and the lower
    // half is 0.
    g->pMorphTarget = g;
    EXPECT_EQ(g->GetHash(0.5f), expected ^ (0x3F000000u >> 16) ^ 0u);
    // Spreads 0, 1 and 2 map to 1, 2 and 0, and an unknown spread such as 7 gets the same mode as
    // 0.
    const unsigned modes[][2] = {{0, 1}, {1, 2}, {2, 0}, {7, 1}};
    for (auto [spread, mode] : modes)
    {
        g->Spread = spread;
        EXPECT_EQ(g->GetWrapMode(), mode) << spread;
    }
    g->Release();
}

} // namespace
