// Shared fills and gradient pictures: descriptions and merges as tables, sharing of equal keys, the
// key hash, pictures per gradient and morph ratio, a manager that dies before what it made, and no
// heap call for a fill that already exists.
#include "render/PrimitiveFill.h"
#include "render/Filters.h"
#include "render/RecordingHAL.h"
#include "render/image/RawImage.h"
#include "tests/kernel/CountingHeap.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/CpuTextureManager.h"
#include "tests/render/support/RenderItemFakes.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

// Holds what the tests have in common: a texture manager, two images that differ in format and
// size, and a two-record gradient from opaque blue to opaque red. Fill managers are not kept here.
// Each test makes its own, so it starts with an empty table and can check that the counts return
// to 0.
class PrimitiveFillTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        // The kernel part goes up first and comes down last, so everything the fixture holds is
        // made and released between the two.
        KernelFixture::SetUp();
        Textures.Adopt(new LsTest::CpuTextureManager());
        Picture.Adopt(RawImage::Create(Image_R8G8B8A8, 1, {4, 4}, 0));
        Other.Adopt(RawImage::Create(Image_B8G8R8A8, 1, {2, 2}, 0));
        Ramp.Adopt(MakeGradient(0xFF0000FF, 0xFFFF0000));
    }
    void TearDown() override
    {
        // Cleared by hand because the members' own destructors run only after TearDown, when the
        // kernel part is already gone. The order is the reverse of SetUp, so the images go before
        // the texture manager.
        Ramp.Clear();
        Other.Clear();
        Picture.Clear();
        Textures.Clear();
        KernelFixture::TearDown();
    }

    // Gives a new object on each call, even for equal colours. The sharing tests rely on this: two
    // gradients with the same records but different addresses must still lead to one picture. The
    // caller owns the returned reference and has to adopt it.
    static GradientData* MakeGradient(uint32_t from, uint32_t to)
    {
        auto* g = new GradientData(Gradient_Linear, 2);
        g->At(0) = {0, Color(from)};
        g->At(1) = {255, Color(to)};
        return g;
    }
    static FillData Colored(int32_t type, uint32_t argb)
    {
        FillData f(type);
        f.SetColor(argb);
        return f;
    }

    Ptr<LsTest::CpuTextureManager> Textures;
    Ptr<RawImage> Picture, Other;
    Ptr<GradientData> Ramp;
};

// Runs each description through CreateFill and compares type, colour, format, textures and fill
// mode with its row. Each fill dies at the end of its pass, so no row can be served by a fill left
// over from another.
TEST_F(PrimitiveFillTest, DescriptionsMakeTheirFills)
{
    // Has to be in place before the gradient row runs, since a gradient gets a fill only while a
    // picture factory is set.
    LsTest::GradientFactoryScope maker;
    PrimitiveFillManager fills;
    Texture* pictureTexture = Picture->GetTexture(Textures.GetPtr());
    ASSERT_TRUE(pictureTexture);
    // Differs from the plain vertex colour row only in this field, which moves the result from
    // PrimFill_VColor_EAlpha to PrimFill_VColor.
    FillData threeType(Fill_VColor);
    threeType.PrimitiveType = 3;
    struct Case
    {
        const char* Name;
        FillData Fill;
        // False passes a null texture manager for that row.
        bool WithTextures;
        uint32_t Type; // 0: no fill
        uint32_t Color;
        bool Textured;
    };
    const Case cases[] = {
        {"mask", FillData(Fill_Mask), true, PrimFill_Mask, 0, false},
        {"solid", Colored(Fill_SolidColor, 0xFF102030), true, PrimFill_SolidColor, 0xFF102030, false},
        {"vertex colour", FillData(Fill_VColor), true, PrimFill_VColor_EAlpha, 0, false},
        {"vertex colour, type 3", threeType, true, PrimFill_VColor, 0, false},
        {"vertex colour with colour", Colored(Fill_VColorWithColor, 0x80FFFFFF), true, PrimFill_VColor_EAlpha,
         0x80FFFFFF, false},
        {"image", FillData(Picture.GetPtr(), 0x0102), true, PrimFill_Texture_EAlpha, 0, true},
        // No texture to be had: transparent, drawn as nothing.
        {"image without texture", FillData(Picture.GetPtr(), 0x0102), false, PrimFill_SolidColor, 0, false},
        {"gradient", FillData(Ramp.GetPtr()), true, PrimFill_Texture_EAlpha, 0, true},
        {"type 0", FillData(0), true, 0, 0, false},
        {"type 7", FillData(7), true, 0, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Declared before the fill and therefore destroyed after it, so a gradient's picture stays
        // alive until the fill is released.
        Ptr<Image> holder;
        Ptr<PrimitiveFill> fill;
        fill.Adopt(fills.CreateFill(c.Fill, &holder, c.WithTextures ? Textures.GetPtr() : nullptr, 0.0f));
        if (!c.Type)
        {
            EXPECT_FALSE(fill);
            // The checks below would dereference the null fill.
            continue;
        }
        ASSERT_TRUE(fill);
        EXPECT_EQ(fill->GetType(), c.Type);
        EXPECT_EQ(fill->Data.SolidColor.Raw, c.Color);
        // Compares addresses: the fill takes over the format pointer of its description.
        EXPECT_EQ(fill->GetFormat(), c.Fill.pFormat);
        EXPECT_EQ(fill->GetTexture(0) != nullptr, c.Textured);
        EXPECT_EQ(fill->GetTexture(1), nullptr);
        // The fill mode is compared only where a texture was expected, because the row without a
        // texture still carries 0x0102 in its description but ends as a solid colour.
        if (c.Textured)
        {
            EXPECT_EQ(fill->GetFillMode(0), c.Fill.FillMode);
        }
        // Only a gradient hands a picture back through the holder. An image description already
        // names its image, so the holder stays empty there.
        EXPECT_EQ(holder.GetPtr() != nullptr, c.Fill.Type == Fill_Gradient);
    }
    // The manager lists fills and pictures without keeping them alive. If it held references of
    // its own, these counts would not drop to 0 here.
    EXPECT_EQ(fills.GetFillCount(), 0u);
    EXPECT_EQ(fills.GetGradientImageCount(), 0u);
    // One row uses a gradient, so exactly one picture is made, and it dies with that row's holder.
    EXPECT_EQ(LsTest::CountingGradientImage::Made.load(), 1);
    EXPECT_EQ(LsTest::CountingGradientImage::Destroyed.load(), 1);

    // Without a picture maker a gradient has no fill.
    SetGradientImageFactory(nullptr);
    Ptr<Image> holder;
    // The gradient and the texture manager are the same as in the row that succeeded, so the null
    // result comes from the missing factory alone.
    EXPECT_EQ(fills.CreateFill(FillData(Ramp.GetPtr()), &holder, Textures.GetPtr(), 0.0f), nullptr);
}

// Uses raw pointers to make the reference counts plain: each CreateFill call hands out one
// reference, which the test must give back itself.
TEST_F(PrimitiveFillTest, EqualKeysShareOneFillUntilTheLastReleaseEmptiesTheTable)
{
    PrimitiveFillManager fills;
    const PrimitiveFillData key(PrimFill_SolidColor, &VertexFormat::Default, Color(0xFF00FF00));
    PrimitiveFill* a = fills.CreateFill(key);
    PrimitiveFill* b = fills.CreateFill(key);
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->GetRefCount(), 2);
    EXPECT_EQ(a->pManager, &fills);
    // An equal format elsewhere (extra attributes of kinds 7 and 8 do not count) is the same fill.
    const VertexElement elements[] = {{0, 0x132},  {4, 0x251}, {4, 0x271}, {8, 0x1211},
                                      {9, 0x2211}, {9, 0x282}, {0, 0}};
    // Lives on the stack, and a fill made from it can keep its address, so such fills must be
    // released before the test returns.
    const VertexFormat copy{12, elements, nullptr};
    PrimitiveFill* c = fills.CreateFill(PrimitiveFillData(PrimFill_SolidColor, &copy, Color(0xFF00FF00)));
    EXPECT_EQ(c, a);
    // One bit of the colour differs, which is enough for a second entry in the table.
    PrimitiveFill* other = fills.CreateFill(PrimitiveFillData(PrimFill_SolidColor, &copy, Color(0xFF00FF01)));
    EXPECT_NE(other, a);
    EXPECT_EQ(fills.GetFillCount(), 2u);
    // Three of the four pointers are the same object, so its count goes 3, 2, 1, 0 while the other
    // fill goes from 1 to 0. Neither may be touched after this loop.
    for (PrimitiveFill* f : {a, b, c, other})
        f->Release();
    EXPECT_EQ(fills.GetFillCount(), 0u);
}

TEST_F(PrimitiveFillTest, FillsFollowTheHandOverToAnotherThread)
{
    // Made on a thread that then waits, released on this one after the hand-over (the shutdown of a
    // device held by the main thread while the render thread is parked). Checked where assertions are on.
    PrimitiveFillManager fills;
    PrimitiveFill* fill = nullptr;
    std::thread maker(
        [&]
        {
            fill = fills.CreateFill(
                PrimitiveFillData(PrimFill_SolidColor, &VertexFormat::Default, Color(0xFF0000FF)));
        });
    // The join also makes the other thread's write to the pointer visible here, so it has to come
    // before the pointer is read.
    maker.join();
    ASSERT_TRUE(fill);
    // Must follow the end of the making thread's work and come before the first release on this
    // thread.
    fills.HandOverToThisThread();
    fill->Release();
    EXPECT_EQ(fills.GetFillCount(), 0u);
}

// Pins the exact hash value, so a change to the order or the shifts of the folding fails here even
// if equal keys still hash alike.
TEST_F(PrimitiveFillTest, HashFoldsStrideModesTexturesColourAndType)
{
    Texture* t0 = Picture->GetTexture(Textures.GetPtr());
    Texture* t1 = Other->GetTexture(Textures.GetPtr());
    ASSERT_TRUE(t0 && t1);
    PrimitiveFillData key(PrimFill_2Texture, &VertexFormat::Default, t0, 0x0102, t1, 0x0304);
    // Set separately because this constructor takes textures and modes but no colour. The colour
    // enters the hash even for a two-texture type.
    key.SolidColor = Color(0x11223344);
    // m0 = 3 x 1 + 2, m1 = 3 x 3 + 4.
    const uint64_t expected = 12u ^ (((13u * 4) ^ 5u) * 4) ^ (reinterpret_cast<uintptr_t>(t0) >> 2) ^
                              0x11223344u ^ reinterpret_cast<uintptr_t>(t1) ^ 9u;
    // The modes fold to ((13 x 4) ^ 5) x 4 = (52 ^ 5) x 4 = 49 x 4 = 196, and with the stride 12
    // that gives 200. The first texture's address is shifted right by two and the second's is not,
    // so the two slots are not interchangeable. The final 9 comes from the type.
    EXPECT_EQ(key.GetHash(), expected);
    // The modes' bytes wrap modulo 256.
    PrimitiveFillData wide(PrimFill_Texture, &VertexFormat::Mask, t0, 0xFFFF);
    // Both mode bytes are 255: 3 x 255 + 255 = 1020 = 0x3FC, of which 0xFC remains. The
    // multiplication by 4 comes after the wrap and is not cut again. The missing second texture
    // and the unset colour add nothing.
    EXPECT_EQ(wide.GetHash(), 8u ^ ((0xFCu & 0xFF) * 4) ^ (reinterpret_cast<uintptr_t>(t0) >> 2) ^ 5u);
}

// Covers fills merged from one or two descriptions. A combination that the table does not have
// yields null, while a known combination whose texture cannot be made still yields a fill.
TEST_F(PrimitiveFillTest, MergedFillsFollowTheMergeTable)
{
    PrimitiveFillManager fills;
    // The rows below point at these descriptions instead of copying them, so they must outlive the
    // table.
    const FillData vcolor(Fill_VColor), tinted = Colored(Fill_VColorWithColor, 0xFF336699);
    // The two modes differ so that the checks can tell the first slot from the second.
    const FillData image(Picture.GetPtr(), 0x0101), other(Other.GetPtr(), 0x0202);
    const FillData solid = Colored(Fill_SolidColor, 0xFF445566), mask(Fill_Mask);
    struct Case
    {
        const char* Name;
        // Value 1 asks for edge alpha and value 2 brings in the second description, so 3 asks for
        // both.
        unsigned Flags;
        const FillData* First;
        const FillData* Second;
        bool WithTextures;
        uint32_t Type; // 0: no fill
        uint32_t Color;
        // How many texture slots must be filled, counted from slot 0.
        unsigned Textures;
    };
    // The flags decide about edge alpha here: a plain vertex colour becomes PrimFill_VColor with
    // flags 0, though CreateFill gives the same description PrimFill_VColor_EAlpha. The tint
    // 0xFF336699 survives on its own but not under an image, where the colour is 0. A missing
    // texture shows as opaque red, where CreateFill gives transparent.
    const Case cases[] = {
        {"vertex colour", 0, &vcolor, nullptr, true, PrimFill_VColor, 0, 0},
        {"vertex colour, edge alpha", 1, &vcolor, nullptr, true, PrimFill_VColor_EAlpha, 0, 0},
        {"type 6 counts as 3 and keeps its colour", 1, &tinted, nullptr, true, PrimFill_VColor_EAlpha,
         0xFF336699, 0},
        {"image", 0, &image, nullptr, true, PrimFill_Texture, 0, 1},
        {"image, edge alpha", 1, &image, nullptr, true, PrimFill_Texture_EAlpha, 0, 1},
        {"image over vertex colour", 2, &image, &vcolor, true, PrimFill_Texture_VColor, 0, 1},
        {"image over type 6", 2, &image, &tinted, true, PrimFill_Texture_VColor, 0, 1},
        {"image over type 6, edge alpha", 3, &image, &tinted, true, PrimFill_Texture_VColor_EAlpha, 0, 1},
        {"two images", 2, &image, &other, true, PrimFill_2Texture, 0, 2},
        {"two images, edge alpha", 3, &image, &other, true, PrimFill_2Texture_EAlpha, 0, 2},
        {"solid", 0, &solid, nullptr, true, PrimFill_SolidColor, 0xFF445566, 0},
        {"mask", 0, &mask, nullptr, true, PrimFill_Mask, 0, 0},
        {"mask with edge alpha: no row", 1, &mask, nullptr, true, 0, 0, 0},
        {"vertex colour first: no row", 2, &vcolor, &image, true, 0, 0, 0},
        {"second asked for but missing", 2, &image, nullptr, true, 0, 0, 0},
        {"missing texture: opaque red", 1, &image, nullptr, false, PrimFill_SolidColor, 0xFFFF0000, 0},
        {"missing second texture: opaque red", 3, &image, &image, false, PrimFill_SolidColor, 0xFFFF0000, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Ptr<PrimitiveFill> fill;
        fill.Adopt(fills.CreateMergedFill(c.Flags, &VertexFormat::Default, *c.First, c.Second, nullptr,
                                          nullptr, c.WithTextures ? Textures.GetPtr() : nullptr, 0.0f));
        if (!c.Type)
        {
            EXPECT_FALSE(fill);
            continue;
        }
        ASSERT_TRUE(fill);
        EXPECT_EQ(fill->GetType(), c.Type);
        EXPECT_EQ(fill->Data.SolidColor.Raw, c.Color);
        // The format comes from the argument, whatever the descriptions carry themselves.
        EXPECT_EQ(fill->GetFormat(), &VertexFormat::Default);
        EXPECT_EQ(fill->GetTexture(0) != nullptr, c.Textures >= 1);
        // When a texture is missing, both slots must be empty, even in the row that names two
        // images.
        EXPECT_EQ(fill->GetTexture(1) != nullptr, c.Textures >= 2);
        if (c.Textures >= 1)
        {
            EXPECT_EQ(fill->GetFillMode(0), c.First->FillMode);
        }
        if (c.Textures >= 2)
        {
            // Catches swapped slots: the two-image rows expect 0x0101 in slot 0 and 0x0202 in slot
            // 1.
            EXPECT_EQ(fill->GetFillMode(1), c.Second->FillMode);
        }
    }
    EXPECT_EQ(fills.GetFillCount(), 0u);
}

TEST_F(PrimitiveFillTest, GradientPicturesPerGradientEndAndRatio)
{
    LsTest::GradientFactoryScope maker;
    PrimitiveFillManager fills;
    // Adopts the new reference at once. A picture that is used only inside an expectation
    // therefore dies at the end of that statement, and the later counts include only the named
    // ones.
    auto picture = [&](const GradientData* g, float ratio)
    {
        Ptr<Image> p;
        p.Adopt(fills.CreateGradientImage(g, ratio));
        return p;
    };
    EXPECT_FALSE(picture(nullptr, 0.0f));
    {
        // Without morph data the ratio does not matter; an equal gradient elsewhere shares.
        Ptr<GradientData> same;
        same.Adopt(MakeGradient(0xFF0000FF, 0xFFFF0000));
        // The ratios differ on purpose. If the ratio of a gradient without a morph target entered
        // the key, these would be two pictures.
        Ptr<Image> a = picture(Ramp.GetPtr(), 0.5f), b = picture(same.GetPtr(), 0.25f);
        ASSERT_TRUE(a);
        EXPECT_EQ(a, b);
        EXPECT_EQ(fills.GetGradientImageCount(), 1u);
    }
    EXPECT_EQ(fills.GetGradientImageCount(), 0u);

    // A morph: one picture per ratio, and none shared with a morph of another end.
    Ptr<GradientData> start, end, start2, end2;
    // Both starts have equal records and only the ends differ, green against yellow, so a key made
    // from the start alone would wrongly share one picture.
    start.Adopt(MakeGradient(0xFF000000, 0xFFFFFFFF));
    end.Adopt(MakeGradient(0xFF00FF00, 0xFF0000FF));
    start2.Adopt(MakeGradient(0xFF000000, 0xFFFFFFFF));
    end2.Adopt(MakeGradient(0xFFFFFF00, 0xFF0000FF));
    start->pMorphTarget = end.GetPtr();
    start2->pMorphTarget = end2.GetPtr();
    {
        Ptr<Image> half = picture(start.GetPtr(), 0.5f), quarter = picture(start.GetPtr(), 0.25f);
        EXPECT_NE(half, quarter);
        // Found again because the named picture still holds it in the table.
        EXPECT_EQ(picture(start.GetPtr(), 0.5f), half);
        EXPECT_NE(picture(start2.GetPtr(), 0.5f), half);
        // A static gradient with the morph's start records is another picture again.
        Ptr<GradientData> plain;
        plain.Adopt(MakeGradient(0xFF000000, 0xFFFFFFFF));
        EXPECT_NE(picture(plain.GetPtr(), 0.5f), half);
        // Only the two named pictures remain. The temporaries from the three comparisons above
        // have already left the table.
        EXPECT_EQ(fills.GetGradientImageCount(), 2u);
    }
    // Gradients that equal nothing (a NaN focal point) still leave the table when they die.
    {
        Ptr<GradientData> odd;
        odd.Adopt(MakeGradient(0xFF000000, 0xFFFFFFFF));
        // NaN is not equal to itself, so a lookup by equal key can never find this entry. A
        // removal that relied on such a lookup would leave dead pictures in the table.
        odd->FocalPoint = std::numeric_limits<float>::quiet_NaN();
        Ptr<Image> a = picture(odd.GetPtr(), 0.0f), b = picture(odd.GetPtr(), 0.0f);
        EXPECT_NE(a, b);
        EXPECT_EQ(fills.GetGradientImageCount(), 2u);
    }
    EXPECT_EQ(fills.GetGradientImageCount(), 0u);
    // Compares the two counters with each other, so the balance holds however many temporaries
    // were made above.
    EXPECT_EQ(LsTest::CountingGradientImage::Made.load(), LsTest::CountingGradientImage::Destroyed.load());
}

TEST_F(PrimitiveFillTest, GradientFilterPreparesItsPictureFromTheManager)
{
    LsTest::GradientFactoryScope maker;
    PrimitiveFillManager fills;
    Ptr<GradientFilter> glow;
    glow.Adopt(new GradientFilter(Filter_GradientGlow, Ramp.GetPtr(), 4, 0.5f, 2, 2, 1));
    glow->PrepareGradientImage(&fills);
    Image* first = glow->GradientImage.GetPtr();
    ASSERT_TRUE(first);
    // The filter holds the only reference, and the manager's listing does not count as one.
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_EQ(static_cast<GradientImage*>(first)->GetMorphRatio(), 0.0f);
    // Prepared again: the same picture, the old reference given back.
    glow->PrepareGradientImage(&fills);
    // The new reference must be taken before the old one is dropped. With a count of 1, dropping
    // first would destroy the picture and force a new one, and a forgotten release would leave the
    // count at 2.
    EXPECT_EQ(glow->GradientImage.GetPtr(), first);
    EXPECT_EQ(first->GetRefCount(), 1);
    // A clone has none; the filter takes its picture with it.
    Ptr<Filter> clone;
    clone.Adopt(glow->Clone());
    EXPECT_FALSE(static_cast<GradientFilter*>(clone.GetPtr())->GradientImage);
    glow.Clear();
    // The clone is still alive here, so a count of 0 also proves that it holds no reference to the
    // picture.
    EXPECT_EQ(fills.GetGradientImageCount(), 0u);
}

// Fills and pictures kept by cached meshes may outlive the HAL and its manager; they never reach back
// into the freed manager (run under AddressSanitizer).
TEST_F(PrimitiveFillTest, ManagerDyingBeforeItsFillsAndPictures)
{
    LsTest::GradientFactoryScope maker;
    // Declared outside the inner block so that they outlive the HAL made in it.
    Ptr<PrimitiveFill> solid, textured;
    Ptr<Image> picture;
    {
        Ptr<RecordingHAL> hal;
        hal.Adopt(new RecordingHAL());
        // Belongs to the HAL, so this pointer is valid only inside the block.
        PrimitiveFillManager* fills = hal->GetPrimitiveFillManager();
        solid.Adopt(fills->CreateFill(Colored(Fill_SolidColor, 0xFFFFFFFF), nullptr, nullptr, 0.0f));
        textured.Adopt(fills->CreateFill(FillData(Picture.GetPtr(), 0), nullptr, Textures.GetPtr(), 0.0f));
        picture.Adopt(fills->CreateGradientImage(Ramp.GetPtr(), 0.0f));
        ASSERT_TRUE(solid && textured && picture);
        EXPECT_EQ(fills->GetFillCount(), 2u);
    }
    // The dying manager must null the back pointer of each fill it still lists. The last release
    // of a fill uses that pointer to leave the table and would otherwise write to freed memory.
    EXPECT_EQ(solid->pManager, nullptr);
    EXPECT_EQ(textured->pManager, nullptr);
    solid.Clear();
    textured.Clear();
    picture.Clear();
    // Exactly one destruction: the picture survived its manager and was then freed once.
    EXPECT_EQ(LsTest::CountingGradientImage::Destroyed.load(), 1);
}

TEST_F(PrimitiveFillTest, AnExistingFillCostsNoHeapCallAndARefusedTableListsNothing)
{
    PrimitiveFillManager fills;
    const PrimitiveFillData key(PrimFill_VColor, &VertexFormat::Default);
    Ptr<PrimitiveFill> held;
    // Keeps the fill listed during the loop. Without it, each release would be the last one, and
    // each pass would have to build the fill again on the heap.
    held.Adopt(fills.CreateFill(key));
    {
        LsTest::GlobalHeapCounter counter;
        for (int i = 0; i < 100; ++i)
            fills.CreateFill(key)->Release();
        // Frees are counted too, so a pass that allocates and frees in balance is also caught.
        EXPECT_EQ(counter.Heap.Allocs + counter.Heap.Reallocs + counter.Heap.Frees, 0);
    }
    // A table that cannot grow: no fill, nothing half listed.
    std::vector<Ptr<PrimitiveFill>> many;
    // Six solid colours and the held vertex colour fill make seven entries.
    for (uint32_t c = 0; c < 6; ++c)
    {
        many.emplace_back();
        many.back().Adopt(
            fills.CreateFill(PrimitiveFillData(PrimFill_SolidColor, &VertexFormat::Default, Color(c))));
    }
    // Fatal on failure, because the refusal below means something only if the next entry really
    // forces the table to grow.
    ASSERT_EQ(fills.GetFillCount(), 7u); // the eighth needs a larger table
#ifdef NDEBUG
    // Builds with assertions stop at the kernel's report of the refused table instead.
    {
        LsTest::GlobalHeapCounter counter;
        counter.Heap.RefuseAllocs = true;
        // A colour not used before, so the request cannot be met from the table and has to add an
        // entry.
        EXPECT_EQ(
            fills.CreateFill(PrimitiveFillData(PrimFill_SolidColor, &VertexFormat::Default, Color(99u))),
            nullptr);
    }
    EXPECT_EQ(fills.GetFillCount(), 7u);
#endif
}

} // namespace
