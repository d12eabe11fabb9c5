/*
 * Checks the character and paragraph formats: default values, equality, hashes, merging,
 * intersection and the storage of tab stops. In both classes a mask of presence bits says which
 * fields are set, and equality, hashing and merging go by that mask as well as by the values. Each
 * hash is checked twice, against a ReferenceHash built here from the public getters and against
 * fixed numbers, so a change in either the code or the reference shows up. Font handles get tests
 * of their own, because a format drops its handle when a setter or a merge changes the font it
 * stands for.
 */
#include "fx/text/TextFormat.h"

#include "fx/load/FontHandle.h"
#include "kernel/String.h"

#include "tests/fx/load/FontSourceFakes.h"
#include "tests/kernel/CountingHeap.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render::Text;

namespace
{

using TextFormatTest = LsTest::KernelFixture;

// Each call makes a new handle object, so two handles with the same font and family are equal in
// value but not in address, which the comparison tests need.
Ptr<Fx::FontHandle> MakeHandle(Render::Font* font, const char* family = nullptr)
{
    Ptr<Fx::FontHandle> h;
    h.Adopt(new Fx::FontHandle(nullptr, font, family));
    return h;
}

Ptr<Render::Font> MakeFont(const char* name)
{
    Ptr<Render::Font> f;
    f.Adopt(LsTest::FakeFont::WithGlyphs(name, 0));
    return f;
}

// The character-format hash written out from its definition, independent of the code under test.
uint64_t ReferenceHash(const TextFormat& f)
{
    const uint16_t mask = f.GetPresentMask();
    // The fixed-size fields are packed into five 64-bit words: colour, spacing, style with size
    // and handle, the mask, and the image's hash. A field whose bit is off leaves zero, so stale
    // values cannot affect the result.
    uint64_t key[5] = {0, 0, 0, 0, 0};
    if (mask & 0x0401) key[0] = f.GetColor();
    if (mask & 0x0002)
    {
        float spacing = f.GetLetterSpacing();
        // The float goes in by its bit pattern, without rounding, so -12.5 and -12 give different
        // words.
        uint32_t bits;
        std::memcpy(&bits, &spacing, 4);
        key[1] = bits;
    }
    // The style bits sit at the bottom, the size starts at bit 8 and bit 24 tells whether a handle
    // is held. The handle counts by its pointer, not its presence bit, and neither its address nor
    // its contents go in.
    key[2] = f.GetStyleBits() | ((mask & 0x0008) ? uint64_t(f.GetFontSize()) << 8 : 0) |
             (f.GetFontHandleField() ? uint64_t(1) << 24 : 0);
    key[3] = mask;
    // The pointer is checked too because the default values set the image bit with no image. The
    // image's own hash is taken as it comes, so for that part only the pinned numbers would notice
    // a change.
    if ((mask & 0x0200) && f.GetImageDesc()) key[4] = f.GetImageDesc()->GetHash();
    // Shifting the bytes out low end first gives the same order on any machine. They are then
    // hashed from the last to the first, and the sum wraps at 64 bits.
    unsigned char bytes[40];
    for (int s = 0; s < 5; ++s)
        for (int b = 0; b < 8; ++b)
            bytes[s * 8 + b] = (unsigned char)(key[s] >> (8 * b));
    uint64_t h = 5381;
    for (int i = 39; i >= 0; --i)
        h = h * 65599 + bytes[i];
    // Also runs from the end, folding just A to Z. For "A" and "a" alike it gives 5381 x 33 =
    // 177573, xor 97 = 177604. Equality ignores case in font lists and link URLs, so the hash has
    // to as well.
    auto noCase = [](const String& s)
    {
        uint64_t v = 5381;
        for (size_t i = s.GetSize(); i-- > 0;)
        {
            unsigned char c = (unsigned char)s.ToCStr()[i];
            if (c >= 'A' && c <= 'Z') c = (unsigned char)(c + 32);
            v = (v * 33) ^ c;
        }
        return v;
    };
    if (mask & 0x0004) h ^= noCase(f.GetFontList());
    if ((mask & 0x0100) && f.GetUrl().GetSize()) h ^= noCase(f.GetUrl());
    return h;
}

TEST_F(TextFormatTest, DefaultValues)
{
    TextFormat f;
    EXPECT_EQ(f.GetPresentMask(), 0);
    EXPECT_EQ(f.GetColor(), 0xFF000000u);
    // Alpha, spacing and URL are set first so that the reset has something to clear. The mask it
    // leaves, 0x12FD, lacks 0x0002 and 0x0100, the bits the hash above ties to spacing and URL.
    f.SetAlpha(0x10);
    f.SetLetterSpacing(3);
    f.SetUrl("x");
    f.InitByDefaultValues();
    EXPECT_EQ(f.GetPresentMask(), 0x12FD);
    EXPECT_EQ(f.GetColor(), 0xFF000000u);
    EXPECT_EQ(f.GetFontSize(), 240);
    EXPECT_STREQ(f.GetFontList().ToCStr(), "Times New Roman");
    EXPECT_EQ(f.GetLetterSpacing(), 0.0f);
    EXPECT_FALSE(f.HasUrl());
    EXPECT_EQ(f.GetImageDesc(), nullptr);

    ParagraphFormat p;
    p.SetIndent(-4);
    p.SetBullet(true);
    p.SetDisplay(ParagraphFormat::Display_None);
    p.SetAlignment(ParagraphFormat::Align_Center);
    p.SetTabStops(std::vector<uint32_t>{1, 2}.data(), 2);
    // Resets indent, bullet, alignment and tab stops but not the display mode, whose value 2 stays
    // in the flags from bit 11 up. A caller wanting a fully empty format cannot rely on this call.
    p.InitByDefaultValues();
    EXPECT_EQ(p.GetFlags(), 0x0001 | 0x0100 | (2 << 11)); // left alignment present, display kept
    EXPECT_EQ(p.GetIndent(), 0);
    EXPECT_EQ(p.GetTabStops(nullptr), nullptr);
}

TEST_F(TextFormatTest, HashesArePinned)
{
    Ptr<HtmlImageDesc> image;
    image.Adopt(new HtmlImageDesc());
    image->Url = "pic.png";
    image->Id = "i1";
    image->VSpace = -40;
    image->HSpace = 20;
    image->ParagraphId = 7;
    image->Align = HtmlImageDesc::Align_Left;

    std::vector<TextFormat> formats(6);
    formats[1].InitByDefaultValues();
    formats[2].SetColor(0x336699);
    formats[2].SetAlpha(0x80);
    formats[2].SetLetterSpacing(-12.5f);
    formats[2].SetBold(true);
    formats[3].SetFontList("Arial,Verdana");
    formats[3].SetFontSize(250);
    formats[3].SetUrl("HTTP://Example.com/");
    formats[4].SetImageDesc(image.GetPtr());
    formats[4].SetKerning(true);
    formats[5].SetUrl(""); // present but empty: the mask counts, the text does not

    const uint64_t pinned[] = {
        11446034688909091589ull, 3807739312903114721ull,  12162924057051300930ull,
        13974157441169179788ull, 13135045104959470176ull, 12790499725718579524ull,
    };
    for (size_t i = 0; i < formats.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(formats[i].GetHash(), ReferenceHash(formats[i]));
        // The reference reads the format through its getters, so a getter that changed could move
        // both hashes together. The fixed numbers catch that, and the trace prints the new value
        // in hex.
        EXPECT_EQ(formats[i].GetHash(), pinned[i]) << std::hex << formats[i].GetHash();
    }
}

TEST_F(TextFormatTest, EqualityAndHashAgree)
{
    // A field that is present but empty differs from an absent one, as the URL row shows. Two NaN
    // spacings are unequal, following the float comparison, though their bits may be the same.
    struct Case
    {
        const char* Name;
        void (*A)(TextFormat&);
        void (*B)(TextFormat&);
        bool Equal;
    } cases[] = {
        {"font list case", [](TextFormat& f) { f.SetFontList("Arial"); },
         [](TextFormat& f) { f.SetFontList("ARIAL"); }, true},
        {"url case", [](TextFormat& f) { f.SetUrl("a.html"); }, [](TextFormat& f) { f.SetUrl("A.HTML"); },
         true},
        {"empty url present or not", [](TextFormat& f) { f.SetUrl(""); }, [](TextFormat&) {}, false},
        {"alpha byte", [](TextFormat& f) { f.SetAlpha(1); }, [](TextFormat& f) { f.SetAlpha(2); }, false},
        {"spacing", [](TextFormat& f) { f.SetLetterSpacing(1); },
         [](TextFormat& f) { f.SetLetterSpacing(2); }, false},
        {"nan spacing never equal", [](TextFormat& f) { f.SetLetterSpacing(NAN); },
         [](TextFormat& f) { f.SetLetterSpacing(NAN); }, false},
        {"underline bit", [](TextFormat& f) { f.SetUnderline(true); },
         [](TextFormat& f) { f.SetUnderline(false); }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TextFormat a, b;
        c.A(a);
        c.B(b);
        EXPECT_EQ(a == b, c.Equal);
        // Equal formats must have equal hashes. The reverse is not required, so nothing is checked
        // for unequal ones.
        if (c.Equal)
        {
            EXPECT_EQ(a.GetHash(), b.GetHash());
        }
    }

    // Images compare by their fields, the URL byte for byte.
    Ptr<HtmlImageDesc> i1, i2;
    i1.Adopt(new HtmlImageDesc());
    i2.Adopt(new HtmlImageDesc());
    i1->Url = "pic.png";
    i2->Url = "PIC.png";
    TextFormat a, b;
    a.SetImageDesc(i1.GetPtr());
    b.SetImageDesc(i2.GetPtr());
    EXPECT_FALSE(a == b);
    // Unlike the link URL of a format, the image's URL keeps case, so the two formats become equal
    // only once the spelling matches exactly.
    i2->Url = "pic.png";
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.GetHash(), b.GetHash());
}

TEST_F(TextFormatTest, FontHandlesCompareByValueAndCountInTheHash)
{
    Ptr<Render::Font> font = MakeFont("Sans");
    Ptr<Fx::FontHandle> h1 = MakeHandle(font.GetPtr(), "Family");
    Ptr<Fx::FontHandle> h2 = MakeHandle(font.GetPtr(), "Family");
    Ptr<Fx::FontHandle> h3 = MakeHandle(font.GetPtr(), "Other");
    TextFormat a, b;
    a.SetFontHandle(h1.GetPtr());
    b.SetFontHandle(h2.GetPtr());
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.GetHash(), b.GetHash());
    b.SetFontHandle(h3.GetPtr());
    EXPECT_FALSE(a == b);
    // The scale factor is part of a handle's value. Font and family still match h1, so this alone
    // makes the formats differ.
    h2->FontScaleFactor = 2;
    b.SetFontHandle(h2.GetPtr());
    EXPECT_FALSE(a == b);

    // The hash sees the handle pointer even when its presence bit is gone.
    TextFormat c;
    c.SetFontHandle(h1.GetPtr());
    TextFormat d(c);
    d.SetBold(true); // drops the handle: pointer and bit
    EXPECT_EQ(d.GetFontHandleField(), nullptr);
    EXPECT_EQ(d.GetPresentMask() & TextFormat::Present_FontHandle, 0);
    EXPECT_NE(c.GetHash(), TextFormat().GetHash());
    const uint64_t withPointer = ReferenceHash(c);
    EXPECT_EQ(c.GetHash(), withPointer);
}

TEST_F(TextFormatTest, SettersDropTheFontHandleOnlyWhenTheFontChanges)
{
    Ptr<Render::Font> font = MakeFont("Sans");
    Ptr<Fx::FontHandle> handle = MakeHandle(font.GetPtr());
    struct Case
    {
        const char* Name;
        void (*Change)(TextFormat&);
        bool Drops;
    } cases[] = {
        {"same list other case", [](TextFormat& f) { f.SetFontList("ARIAL"); }, false},
        {"other list", [](TextFormat& f) { f.SetFontList("Verdana"); }, true},
        {"other list in UTF-16", [](TextFormat& f) { f.SetFontList(u"Verdana"); }, true},
        {"bold changes", [](TextFormat& f) { f.SetBold(true); }, true},
        {"bold stays", [](TextFormat& f) { f.SetBold(false); }, false},
        {"italic changes", [](TextFormat& f) { f.SetItalic(true); }, true},
        {"underline", [](TextFormat& f) { f.SetUnderline(true); }, false},
        {"kerning, colour, size, spacing",
         [](TextFormat& f)
         {
             f.SetKerning(true);
             f.SetColor(0x123456);
             f.SetFontSize(100);
             f.SetLetterSpacing(2);
         },
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TextFormat f;
        // The font fields come before the handle, since changing them afterwards would drop it.
        // Setting bold and italic to false first also gives the "stays" row a value to repeat.
        f.SetFontList("Arial");
        f.SetBold(false);
        f.SetItalic(false);
        f.SetFontHandle(handle.GetPtr());
        c.Change(f);
        EXPECT_EQ(f.GetFontHandle() == nullptr, c.Drops);
    }

    TextFormat f;
    f.SetFontList("Arial, Verdana");
    // A comma makes the string a list, so the single-name bit is off. Setting one name through the
    // UTF-16 overload turns it on.
    EXPECT_FALSE(f.IsPresent(TextFormat::Present_SingleFontName));
    f.SetFontList(u"Arial");
    EXPECT_TRUE(f.IsPresent(TextFormat::Present_SingleFontName));
    EXPECT_STREQ(f.GetFontList().ToCStr(), "Arial");
    EXPECT_STREQ(TextFormat().GetFontList().ToCStr(), "");
}

TEST_F(TextFormatTest, MergeTakesPresentFieldsAndDefinesEverySpacing)
{
    // Merging cuts the spacing to a signed 16-bit whole number. Fractions go towards zero, and
    // 40000 wraps to 40000 - 65536 = -25536. Values too large act as the greatest 32-bit integer,
    // whose low 16 bits read as -1; minus infinity acts as the least, whose low bits are 0. NaN
    // gives 0.
    struct Case
    {
        float Spacing;
        float Expected;
    } cases[] = {
        {12.7f, 12.0f}, {-3.9f, -3.0f},    {40000.0f, -25536.0f}, {65536.0f, 0.0f},
        {NAN, 0.0f},    {INFINITY, -1.0f}, {-INFINITY, 0.0f},     {1e30f, -1.0f},
    };
    TextFormat base;
    base.SetColor(0x112233);
    base.SetAlpha(0x44);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Spacing);
        TextFormat other;
        other.SetLetterSpacing(c.Spacing);
        Ptr<TextFormat> merged = base.Merge(other);
        ASSERT_TRUE(merged);
        EXPECT_EQ(merged->GetLetterSpacing(), c.Expected);
        EXPECT_TRUE(merged->IsPresent(TextFormat::Present_LetterSpacing));
        EXPECT_EQ(merged->GetColor(), 0x44112233u); // absent fields keep this format's values
        EXPECT_EQ(merged->GetRefCount(), 1);
        EXPECT_EQ(merged->GetAllocator(), nullptr);
    }

    // Colour takes all 32 bits, then a present alpha only the top byte; an empty URL clears it.
    TextFormat other;
    // SetColor32 brings its own top byte, here 0, so the base's alpha of 0x44 is lost in the
    // merge. The alpha set later replaces that byte alone and leaves ABCDEF.
    other.SetColor32(0x00ABCDEF);
    other.SetUrl("");
    TextFormat withUrl(base);
    withUrl.SetUrl("x.html");
    Ptr<TextFormat> merged = withUrl.Merge(other);
    EXPECT_EQ(merged->GetColor(), 0x00ABCDEFu);
    EXPECT_FALSE(merged->IsPresent(TextFormat::Present_Url));
    other.SetAlpha(0x7F);
    merged = base.Merge(other);
    EXPECT_EQ(merged->GetColor(), 0x7FABCDEFu);

    // A merged bold drops a held handle; a merged underline keeps it.
    Ptr<Render::Font> font = MakeFont("Sans");
    Ptr<Fx::FontHandle> handle = MakeHandle(font.GetPtr());
    TextFormat held;
    held.SetFontHandle(handle.GetPtr());
    TextFormat bold, underline;
    bold.SetBold(true);
    underline.SetUnderline(true);
    EXPECT_EQ(held.Merge(bold)->GetFontHandle(), nullptr);
    EXPECT_EQ(held.Merge(underline)->GetFontHandle(), handle.GetPtr());
}

TEST_F(TextFormatTest, IntersectionKeepsWhatBothShare)
{
    TextFormat a, b;
    a.SetBold(true);
    b.SetBold(true);
    a.SetItalic(true);
    b.SetItalic(false);
    a.SetColor(0x010203);
    b.SetColor(0x010203);
    a.SetAlpha(5);
    b.SetAlpha(6);
    a.SetFontList("Arial");
    b.SetFontList("arial");
    a.SetFontSize(200);
    b.SetFontSize(240);
    a.SetLetterSpacing(3.5f);
    b.SetLetterSpacing(3.5f);
    a.SetUrl("u");
    b.SetUrl("U");
    // Text is compared without case, so the font list and URL survive. The colours share their RGB
    // but not their alpha, and the colour is dropped as a whole. The spacing of 3.5 comes out as
    // 3, cut to a whole number as in a merge.
    Ptr<TextFormat> i = a.Intersection(b);
    EXPECT_EQ(i->GetPresentMask(), TextFormat::Present_Bold | TextFormat::Present_FontList |
                                       TextFormat::Present_SingleFontName |
                                       TextFormat::Present_LetterSpacing | TextFormat::Present_Url);
    EXPECT_TRUE(i->IsBold());
    EXPECT_EQ(i->GetLetterSpacing(), 3.0f);
    EXPECT_EQ(i->GetColor(), 0xFF000000u); // colours differ in their alpha byte
}

TEST_F(TextFormatTest, FontTagSameIgnoresStyleButNotSizeOrColour)
{
    TextFormat a;
    a.SetFontList("Arial");
    a.SetFontSize(240);
    TextFormat b(a);
    b.SetBold(true);
    EXPECT_TRUE(a.IsFontTagSame(b));
    // The same pair differs here because IsFontSame takes bold into account, while the font tag
    // comparison looks at list, size and colour.
    EXPECT_FALSE(a.IsFontSame(b));
    b.SetFontSize(250);
    EXPECT_FALSE(a.IsFontTagSame(b));
    TextFormat c(a);
    c.SetColor(0x000001);
    EXPECT_FALSE(a.IsFontTagSame(c));
    EXPECT_FALSE(TextFormat().IsFontTagSame(TextFormat())); // no font named on either side
}

TEST_F(TextFormatTest, ParagraphMergeIntersectionAndBullets)
{
    ParagraphFormat a;
    a.SetAlignment(ParagraphFormat::Align_Right);
    const uint32_t stops[] = {10, 20, 30};
    a.SetTabStops(stops, 3);
    // Tab stops present with an empty array: the result has none and no presence bit.
    ParagraphFormat withBit;
    withBit.SetLeftMargin(8);
    withBit.SetTabStops(stops, 3);
    // A count of 0 keeps the presence bit and an empty array. In a merge that counts as a value,
    // so it wipes out the three stops of the other format instead of leaving them.
    withBit.SetTabStopsCount(0);
    Ptr<ParagraphFormat> m = a.Merge(withBit);
    EXPECT_FALSE(m->IsPresent(ParagraphFormat::Present_TabStops));
    EXPECT_EQ(m->GetTabStops(nullptr), nullptr);
    EXPECT_EQ(m->GetLeftMargin(), 8);
    EXPECT_EQ(m->GetAlignment(), ParagraphFormat::Align_Right);

    ParagraphFormat bulletOff;
    bulletOff.SetBullet(false);
    EXPECT_FALSE(bulletOff.IsBullet());
    ParagraphFormat bulletOn;
    bulletOn.SetBullet(true);
    EXPECT_TRUE(bulletOn.IsBullet());
    EXPECT_TRUE(bulletOff.Merge(bulletOn)->IsBullet());
    // Bullet on and bullet off are both present but disagree, so the intersection has no bullet
    // setting at all, which is not the same as off.
    EXPECT_FALSE(bulletOn.Intersection(bulletOff)->IsPresent(ParagraphFormat::Present_Bullet));

    ParagraphFormat b;
    b.SetAlignment(ParagraphFormat::Align_Right);
    b.SetTabStops(stops, 3);
    Ptr<ParagraphFormat> i = a.Intersection(b);
    EXPECT_TRUE(*i == a);
    EXPECT_EQ(i->GetHash(), a.GetHash());
}

// The paragraph-format hash written out from its definition.
uint64_t ReferenceHash(const ParagraphFormat& p)
{
    const uint64_t f = p.GetFlags();
    uint64_t h = 0;
    uint32_t count = 0;
    const uint32_t* stops = p.GetTabStops(&count);
    if ((f & 0x40) && stops)
    {
        // The count goes in front of the stops and is hashed with them, so an array's length
        // counts as well as its contents.
        std::vector<uint32_t> array{count};
        array.insert(array.end(), stops, stops + count);
        h = 5381;
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(array.data());
        for (size_t i = array.size() * 4; i-- > 0;)
            h = h * 65599 + bytes[i];
    }
    if (f & 0x02) h ^= p.GetBlockIndent();
    // Indent and leading may be negative. Widening through int64_t first repeats the sign bit, so
    // -5 sets the high bits of the hash too.
    if (f & 0x04) h ^= uint64_t(int64_t(p.GetIndent())) << 8;
    if (f & 0x08) h ^= uint64_t(int64_t(p.GetLeading())) << 12;
    if (f & 0x10) h ^= uint64_t(p.GetLeftMargin()) << 16;
    if (f & 0x20) h ^= uint64_t(p.GetRightMargin()) << 18;
    // Alignment moves from bits 9 and 10 to bits 1 and 2, the whole flag word moves up by nine,
    // and bit 0 is set when a bullet is both present and on. The next line adds the display value
    // at bits 10 and 11.
    uint64_t k = ((f >> 8) & 6) | (f << 9) | ((f & 0x8080) == 0x8080 ? 1 : 0);
    k ^= (f >> 1) & 0xC00;
    return h ^ k;
}

TEST_F(TextFormatTest, ParagraphHashesArePinned)
{
    std::vector<ParagraphFormat> formats(4);
    formats[1].InitByDefaultValues();
    const uint32_t stops[] = {10, 20, 30};
    formats[2].SetTabStops(stops, 3);
    formats[2].SetIndent(-5);
    formats[2].SetLeading(-2);
    formats[2].SetBullet(true);
    formats[3].SetAlignment(ParagraphFormat::Align_Center);
    formats[3].SetBlockIndent(7);
    formats[3].SetLeftMargin(3);
    formats[3].SetRightMargin(4);
    formats[3].SetDisplay(ParagraphFormat::Display_Block);
    // The second can be followed by hand: the defaults set flag 0x0001 alone, and 1 << 9 = 512. In
    // the last, indent and margins give 7 ^ (3 << 16) ^ (4 << 18) = 0x130007, the flags give
    // 0x1E6206, and the two together make 0xD6201 = 877057.
    const uint64_t pinned[] = {0ull, 512ull, 4748279499927516741ull, 877057ull};
    for (size_t i = 0; i < formats.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(formats[i].GetHash(), ReferenceHash(formats[i]));
        EXPECT_EQ(formats[i].GetHash(), pinned[i]) << std::hex << formats[i].GetHash();
    }
}

TEST_F(TextFormatTest, TabStopCountsThatCannotBeAllocatedLeaveNoArray)
{
    ParagraphFormat p;
    p.SetTabStopsCount(1);
    uint32_t count = 9;
    const uint32_t* stops = p.GetTabStops(&count);
    ASSERT_NE(stops, nullptr);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(stops[0], 0u); // zero-filled
    p.SetTabStop(0, 40);
    p.SetTabStop(1, 50); // outside: ignored
    EXPECT_EQ(p.GetTabStops(nullptr)[0], 40u);

    p.SetTabStopsCount(0);
    // Zero stops still give an array, just an empty one. A null pointer means that there is no
    // array, so callers have to look at the count as well.
    ASSERT_NE(p.GetTabStops(&count), nullptr);
    EXPECT_EQ(count, 0u);

    {
        LsTest::GlobalHeapCounter counter;
        // From here to the end of the block every allocation from this heap fails, even for a
        // single stop. The old array is gone and the presence bit is cleared with it, so the flags
        // never promise stops that are not there.
        counter.Heap.RefuseAllocs = true;
        for (uint32_t n : {0xFFFFFFFFu, 100000000u, 1u})
        {
            SCOPED_TRACE(n);
            p.SetTabStopsCount(n);
            EXPECT_EQ(p.GetTabStops(nullptr), nullptr);
            p.SetTabStop(0, 1); // nothing to write into
            EXPECT_EQ(p.GetFlags() & ParagraphFormat::Present_TabStops, 0);
        }
    }
    // A copy of a format without an array has none either.
    ParagraphFormat q(p);
    EXPECT_EQ(q.GetTabStops(nullptr), nullptr);
    // Null stands for "no array" in the comparison and so equals a format that has none.
    EXPECT_TRUE(q.TabStopsEqual(nullptr));
}

TEST_F(TextFormatTest, StyleResetEmptiesBothFormats)
{
    Style s;
    s.TextFmt.SetBold(true);
    s.ParagraphFmt.SetIndent(3);
    // Clears the presence bits as well as the values, unlike InitByDefaultValues, which leaves a
    // set of fields marked as present.
    s.Reset();
    EXPECT_EQ(s.TextFmt.GetPresentMask(), 0);
    EXPECT_EQ(s.ParagraphFmt.GetFlags(), 0);
}

} // namespace
