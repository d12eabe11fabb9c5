// test-options: tsan
// Layout records from line buffers: the record sequence, colour and font changes, underline and
// highlight runs, clipping, culling, inline images, storage growth and the references a layout holds.
#include "render/text/TextLayout.h"

#include "kernel/Log.h"
#include "render/Font.h"
#include "render/image/RawImage.h"
#include "render/text/LineBuffer.h"
#include "tests/kernel/ForwardingHeap.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/text/TextTestSupport.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using namespace Lodestone::Render::Text;
using LsTest::AddLine;
using LsTest::FakeFont;
using LsTest::TestGlyph;
using LsTest::TestLine;

namespace
{

class TextLayoutTest : public LsTest::KernelFixture
{
};

// Every glyph is half an em wide.
class HalfEmFont final : public Font
{
public:
    const char* GetName() const override { return "HalfEm"; }
    int GetGlyphIndex(uint16_t code) const override { return code; }
    float GetAdvance(unsigned) const override { return 512.0f; }
    float GetKerning(unsigned, unsigned) const override { return 0.0f; }
    float GetGlyphWidth(unsigned) const override { return 512.0f; }
    float GetGlyphHeight(unsigned) const override { return 1024.0f; }
    // Font units with y pointing down: 800 above the baseline to 200 below. At 240 twips to the em
    // of 1024, the 512 wide box is 120 twips wide, the width that the culling cases work with.
    RectF& GetGlyphBounds(unsigned, RectF* r) const override
    {
        *r = {0, -800, 512, 200};
        return *r;
    }
    Fx::GlyphShapeData* GetGlyphShape(unsigned) const override { return nullptr; }
};

class LineLog final : public Log
{
public:
    void LogMessageVarg(LogMessageId id, const char* fmt, va_list args) override
    {
        char buf[256];
        vsnprintf(buf, sizeof buf, fmt, args);
        Lines.push_back(buf);
        Ids.push_back(id.GetId());
    }
    std::vector<std::string> Lines;
    std::vector<uint32_t> Ids;
};

std::string Hex(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof b, "%x", v);
    return b;
}

std::string Num(float v)
{
    char b[32];
    snprintf(b, sizeof b, "%g", double(v));
    return b;
}

// The records as short strings: "P x y", "C colour", "F size", "R", "G glyph advance [flags]", ...
std::vector<std::string> Dump(const TextLayout& l)
{
    std::vector<std::string> out;
    TextRecord r;
    // ReadRecord returns the position after the record it read, so 0 can serve both as the start
    // and as the end mark.
    for (uint32_t pos = l.ReadRecord(0, &r); pos; pos = l.ReadRecord(pos, &r))
    {
        // Get takes byte offsets into the record. The second byte holds a glyph's flags and is
        // shown just when it is not 0.
        switch (r.GetKind())
        {
        case TextRecord_Glyph:
            out.push_back("G " + std::to_string(r.Get<uint16_t>(2)) + " " + Num(r.Get<float>(4)) +
                          (r.Bytes[1] ? " f" + std::to_string(r.Bytes[1]) : ""));
            break;
        case TextRecord_Color:
            out.push_back("C " + Hex(r.Get<uint32_t>(4)));
            break;
        case TextRecord_Position:
            out.push_back("P " + Num(r.Get<float>(4)) + " " + Num(r.Get<float>(8)));
            break;
        case TextRecord_Font:
            out.push_back("F " + Num(r.Get<float>(4)));
            break;
        case TextRecord_FontRef:
            out.push_back("R");
            break;
        case TextRecord_Underline:
            out.push_back("U " + Num(r.Get<float>(4)) + " " + Num(r.Get<float>(8)) + " " +
                          Num(r.Get<float>(12)) + " s" + std::to_string(r.Get<uint16_t>(2)) + " " +
                          Hex(r.Get<uint32_t>(16)));
            break;
        case TextRecord_Highlight:
            out.push_back("H " + Num(r.Get<float>(8)) + " " + Num(r.Get<float>(12)) + " " +
                          Num(r.Get<float>(16)) + " " + Num(r.Get<float>(20)) + " " +
                          Hex(r.Get<uint32_t>(4)));
            break;
        case TextRecord_Image:
            out.push_back("I " + Num(r.Get<float>(16)) + " " + Num(r.Get<float>(20)) + " " +
                          Num(r.Get<float>(28)));
            break;
        default:
            out.push_back("kind " + std::to_string(r.GetKind()));
            break;
        }
    }
    return out;
}

constexpr uint32_t Green = 0xFF00FF00, Red = 0xFFFF0000, Blue = 0xFF0000FF;

// A line buffer with one font, ready to be laid out. Add puts lines in, Make turns what is visible
// into a layout and stores the clip rectangle, and the view, scroll and flags can be changed on
// Buffer before Make.
struct Scene
{
    HalfEmFont* Face = new HalfEmFont;
    FakeFont Resolved{0, Face};
    LineBuffer Buffer;
    RangeTable Ranges;

    Scene()
    {
        Buffer.ViewRight = 2000;
        Buffer.ViewBottom = 1000;
    }
    ~Scene()
    {
        // Members are destroyed after this body, so the lines are removed by hand while Face is
        // still held.
        Buffer.RemoveLines(0, Buffer.GetLineCount());
        Face->Release();
    }
    // Glyph 0 of each line carries the font; 12 px is 240 twips, glyphs 120 twips wide.
    LineBuffer::Line* Add(TestLine s)
    {
        s.Glyphs[0].pFont = &Resolved;
        return AddLine(Buffer, s);
    }
    Ptr<TextLayout> Make(bool withRanges = false)
    {
        TextLayoutBuilder b;
        Buffer.CreateVisibleLayout(&b, withRanges ? &Ranges : nullptr, TextLayoutParams());
        // The clip is worked out into the builder, which ends with this call, so it is copied out
        // for the tests.
        Clip = b.Clip;
        Ptr<TextLayout> l;
        l.Adopt(TextLayout::Create(b));
        return l;
    }
    RectF Clip;
};

TestLine Line(int32_t x, int32_t y, std::vector<TestGlyph> glyphs, int32_t height = 240)
{
    TestLine s;
    s.X = x;
    s.Y = y;
    s.Height = height;
    // A fixed baseline 200 twips below Y, which is why a line at 240 shows up as P 0 440.
    s.Baseline = 200;
    s.Glyphs = std::move(glyphs);
    return s;
}

} // namespace

TEST_F(TextLayoutTest, EmptyBuilderMakesAnEmptyLayout)
{
    TextLayoutBuilder b;
    Ptr<TextLayout> l;
    l.Adopt(TextLayout::Create(b));
    // An empty builder still gives a layout; null is what a failed builder gives, as in
    // RefusedStreamBlockMakesNoLayout.
    ASSERT_TRUE(l);
    EXPECT_EQ(l->RecordSize, 0u);
    TextRecord r;
    EXPECT_EQ(l->ReadRecord(0, &r), 0u);
    EXPECT_EQ(l->Params.GlyphParams.Strength, 16);
    EXPECT_EQ(l->Params.ShadowParams.Strength, 16);
}

TEST_F(TextLayoutTest, RecordSequences)
{
    const uint16_t U = GlyphEntry::Flag_Underline;
    const TestGlyph green{.Advance = 100, .Color = Green, .HasColor = true};
    const TestGlyph red{.Advance = 100, .Color = Red, .HasColor = true};
    const TestGlyph plain{.Advance = 100};
    struct Case
    {
        const char* Name;
        std::vector<TestLine> Lines;
        std::vector<RangeDesc> Ranges;
        std::vector<std::string> Want;
    };
    RangeDesc style4;
    // Covers the first two glyphs, so its underline is 200 long.
    style4.Start = style4.AdjustedStart = 0;
    style4.Length = style4.AdjustedLength = 2;
    style4.Flags = 4 | RangeDesc::Flag_UnderlineColor;
    style4.UnderlineColor = Blue;
    // The copied underline colour is not used since its flag is replaced. The range covers glyphs
    // 1 and 2, pens 100 to 300, over the line's height of 240.
    RangeDesc background = style4;
    background.Start = background.AdjustedStart = 1;
    background.Length = background.AdjustedLength = 2;
    background.Flags = RangeDesc::Flag_BackgroundColor;
    background.BackgroundColor = Red;
    // A run is written after its last glyph. In the underline case the first run adds 100 + 100 +
    // 50 = 250 from x 0 and ends at the plain glyph; the second starts at 250 + 100 = 350 and ends
    // at the newline glyph, which is not underlined, leaving 100. Font size is in twips, 12 px
    // being 240 and 20 px 400, and F is followed by R. Position is written for each line, while
    // colour and font are written on change.
    const Case cases[] = {
        {"two glyphs",
         {Line(0, 0, {green, plain})},
         {},
         {"P 0 200", "C ff00ff00", "F 240", "R", "G 1 100", "G 1 100"}},
        {"colour 0 writes no colour",
         {Line(0, 0, {plain, plain})},
         {},
         {"P 0 200", "F 240", "R", "G 1 100", "G 1 100"}},
        {"colour change between lines, font kept",
         {Line(0, 0, {green}), Line(0, 240, {red})},
         {},
         {"P 0 200", "C ff00ff00", "F 240", "R", "G 1 100", "P 0 440", "C ffff0000", "G 1 100"}},
        {"size change writes the font again",
         {Line(0, 0, {green, {.Advance = 100, .Size = 20}})},
         {},
         {"P 0 200", "C ff00ff00", "F 240", "R", "G 1 100", "F 400", "R", "G 1 100"}},
        {"underline runs summed, ended by a style change and a newline",
         {Line(0, 0,
               {{.Advance = 100, .Flags = U, .Color = Green, .HasColor = true},
                {.Advance = 100, .Flags = U},
                {.Advance = 50, .Flags = U},
                plain,
                {.Advance = 100, .Flags = U},
                {.Advance = 30, .Flags = uint16_t(U | GlyphEntry::Flag_NewLine)}})},
         {},
         {"P 0 200", "C ff00ff00", "F 240", "R", "G 1 100", "G 1 100", "G 1 50", "U 0 220 250 s0 ff00ff00",
          "G 1 100", "G 1 100", "U 350 220 100 s0 ff00ff00", "G 1 30"}},
        {"highlight style 4 written as 3",
         {Line(0, 0, {green, plain, plain})},
         {style4},
         {"P 0 200", "C ff00ff00", "F 240", "R", "G 1 100", "G 1 100", "U 0 220 200 s3 ff0000ff", "G 1 100"}},
        {"highlight run",
         {Line(0, 0, {green, plain, plain, plain})},
         {background},
         {"P 0 200", "C ff00ff00", "F 240", "R", "G 1 100", "G 1 100", "G 1 100", "H 100 0 300 240 ffff0000",
          "G 1 100"}},
        {"faux styles and invisible glyphs",
         {Line(0, 0, {{.Advance = 100, .Flags = GlyphEntry::Flag_Invisible}})},
         {},
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Scene s;
        for (const TestLine& l : c.Lines)
            s.Add(l);
        for (const RangeDesc& r : c.Ranges)
            s.Ranges.InsertWithNewId(r);
        if (c.Want.empty())
        {
            // The one case with an empty Want: the font gets its faux styles before the layout is
            // made. The flags 7 are the glyph's invisible bit 1 joined by the two faux bits.
            s.Resolved.Flags = ResolvedFont::Flag_FauxBold | ResolvedFont::Flag_FauxItalic;
            EXPECT_EQ(Dump(*s.Make()), (std::vector<std::string>{"P 0 200", "F 240", "R", "G 1 100 f7"}));
            continue;
        }
        EXPECT_EQ(Dump(*s.Make(!c.Ranges.empty())), c.Want);
    }
}

TEST_F(TextLayoutTest, ClippingAndCulling)
{
    const TestGlyph g{.Advance = 200};
    const TestGlyph hidden{.Advance = 200, .Flags = GlyphEntry::Flag_Invisible};
    struct Case
    {
        const char* Name;
        std::vector<TestLine> Lines;
        float ViewBottom, ViewLeft;
        int32_t HScroll;
        uint8_t Flags;
        RectF Clip;
        std::vector<std::string> Want;
    };
    const RectF none{};
    // Glyphs advance by 200 but are 120 wide. From 1900 the first covers 1900 to 2020 and crosses
    // the right edge at 2000, which sets the clip; the next pens, 2100 and 2300, are outside and
    // dropped. An invisible glyph in the same place is kept but sets no clip, and Flag_FitsView
    // suppresses the clip while still dropping glyphs. The line at 900 ends at 1140, below 1000,
    // and stops the walk, so the line after it is lost though it lies at 0. With Flag_DrawAll all
    // three lines are kept.
    const Case cases[] = {
        {"straddling the right edge",
         {Line(1900, 0, {g, g, g})},
         1000,
         0,
         0,
         0,
         {0, -40, 2000, 1040},
         {"P 1900 200", "F 240", "R", "G 1 200"}},
        {"invisible glyphs never clip",
         {Line(1900, 0, {hidden, g})},
         1000,
         0,
         0,
         0,
         none,
         {"P 1900 200", "F 240", "R", "G 1 200 f1"}},
        {"the whole text fits",
         {Line(1900, 0, {g, g})},
         1000,
         0,
         0,
         LineBuffer::Flag_FitsView,
         none,
         {"P 1900 200", "F 240", "R", "G 1 200"}},
        {"first line taller than the view",
         {Line(0, 0, {g})},
         100,
         0,
         0,
         0,
         {0, 0, 2000, 100},
         {"P 0 200", "F 240", "R", "G 1 200"}},
        {"the walk ends below the view",
         {Line(0, 0, {g}), Line(0, 900, {g}), Line(0, 0, {g})},
         1000,
         0,
         0,
         0,
         none,
         {"P 0 200", "F 240", "R", "G 1 200"}},
        {"draw all lines and glyphs",
         {Line(0, 0, {g}), Line(0, 900, {g}), Line(1990, 0, {g})},
         1000,
         0,
         0,
         LineBuffer::Flag_DrawAll,
         none,
         {"P 0 200", "F 240", "R", "G 1 200", "P 0 1100", "G 1 200", "P 1990 200", "G 1 200"}},
        // Pen starts at 300 + 0; the first glyph at 50..170 lies left of the view at 300.
        {"left of the view",
         {Line(0, 0, {g, g, g})},
         1000,
         300,
         250,
         0,
         {300, -40, 2000, 1040},
         {"P 250 200", "F 240", "R", "G 1 200", "G 1 200"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Scene s;
        s.Buffer.ViewBottom = c.ViewBottom;
        s.Buffer.ViewLeft = c.ViewLeft;
        // Scrolling moves the pens left: with the view at 300 and a scroll of 250 they start at
        // 300 - 250 = 50, then 250 and 450. The glyph at 50 is dropped whole, the one at 250
        // crosses 300, so P begins at 250 and the clip is set.
        s.Buffer.HScrollOffset = c.HScroll;
        s.Buffer.Flags = c.Flags;
        for (const TestLine& l : c.Lines)
            s.Add(l);
        EXPECT_EQ(Dump(*s.Make()), c.Want);
        EXPECT_EQ(s.Clip, c.Clip);
    }
}

TEST_F(TextLayoutTest, ImagesAndTheNullImageLine)
{
    LineLog log;
    Log::SetGlobalLog(&log);
    Scene s;
    Ptr<InlineImage> empty, pictured;
    empty.Adopt(new InlineImage);
    // Has a width but no picture, so it costs a log message and gets no record.
    empty->Width = 300;
    pictured.Adopt(new InlineImage);
    pictured->Width = 300;
    pictured->Baseline = 150;
    // With 0 here, a scale taken from this element alone would be 0. The record is expected to
    // hold 2, the length of the first column (0, 2), and 0.5 for the second.
    pictured->Mat.M[0][0] = 0;
    pictured->Mat.M[1][0] = 2; // a rotated, doubled x axis
    pictured->Mat.M[1][1] = 0.5f;
    Ptr<RawImage> pixels;
    pixels.Adopt(RawImage::Create(Image_R8G8B8A8, 1, {4, 4}, 0));
    ASSERT_TRUE(pixels);
    pictured->pImage = Ptr<Image>(pixels);
    s.Add(Line(0, 0,
               {{.Advance = 100, .Color = Green, .HasColor = true},
                {.Advance = 300, .pImage = empty.GetPtr()},
                {.Advance = 300, .pImage = pictured.GetPtr()},
                {.Advance = 100}}));
    Ptr<TextLayout> l = s.Make();
    Log::SetGlobalLog(nullptr);
    EXPECT_EQ(Dump(*l), (std::vector<std::string>{"P 0 200", "C ff00ff00", "F 240", "R", "G 1 100",
                                                  "I 2 0.5 300", "G 1 100"}));
    ASSERT_EQ(log.Lines.size(), 1u);
    EXPECT_EQ(log.Lines[0], "An image in TextLayout is NULL");
    EXPECT_EQ(log.Ids[0], 0x21000u);
    EXPECT_EQ(l->ImageCount, 1u);
    EXPECT_EQ(pixels->GetRefCount(), 3) << "the test's, the descriptor's and the layout's";
    l = nullptr;
    EXPECT_EQ(pixels->GetRefCount(), 2);
}

TEST_F(TextLayoutTest, StorageGrowthAndReferences)
{
    HalfEmFont* face = new HalfEmFont;
    FakeFont resolved[40];
    {
        TextLayoutBuilder b;
        // Glyph records take 8 bytes, so 128 of them fill the 1,024 bytes held inside the builder.
        for (int i = 0; i < 128; ++i)
            b.AddGlyph(uint16_t(i), 1.0f, false, false, false);
        EXPECT_TRUE(b.IsStreamInline());
        EXPECT_EQ(b.GetRecordSize(), 1024u);
        b.SetColor(Red); // the 1,025th byte
        EXPECT_FALSE(b.IsStreamInline());
        for (int i = 0; i < 40; ++i)
        {
            // A new size each round forces a font record, and each AddFontRef adds one more, hence
            // three records a round. The tables still hold one face and 40 resolved fonts, since
            // repeats are not entered again.
            b.SetFont(face, float(i));
            b.AddFontRef(&resolved[i]);
            b.AddFontRef(&resolved[0]);
        }
        EXPECT_EQ(b.Fonts.Count, 1u);
        EXPECT_EQ(b.FontRefs.Count, 40u);
        TextLayout* l = TextLayout::Create(b);
        ASSERT_NE(l, nullptr);
        // The test's reference and one more, although the face was set 40 times.
        EXPECT_EQ(face->GetRefCount(), 2);
        EXPECT_EQ(resolved[39].Refs, 2);
        TextRecord r;
        uint32_t pos = 0, glyphs = 0, records = 0;
        while ((pos = l->ReadRecord(pos, &r)) != 0)
        {
            ++records;
            glyphs += r.GetKind() == TextRecord_Glyph;
        }
        EXPECT_EQ(glyphs, 128u);
        EXPECT_EQ(records, 128u + 1 + 40 * 3);
        l->Release();
    }
    EXPECT_EQ(face->GetRefCount(), 1);
    EXPECT_EQ(resolved[39].Refs, 1);
    face->Release();
}

TEST_F(TextLayoutTest, ReadingStopsAtAnUnknownKind)
{
    TextLayoutBuilder b;
    // Two colour records of 8 bytes each, so byte 8 is the kind of the second.
    b.SetColor(Red);
    b.SetColor(Blue);
    TextLayout* l = TextLayout::Create(b);
    ASSERT_NE(l, nullptr);
    l->pData[8] = 10; // as a corrupted stream would hold
    TextRecord r;
    EXPECT_EQ(l->ReadRecord(0, &r), 8u);
    // An unknown kind returns 0 like the end of the stream, so a reading loop stops there without
    // running on.
    EXPECT_EQ(l->ReadRecord(8, &r), 0u);
    l->Release();
}

// The render thread reads a layout while the movie thread drops its own reference.
TEST_F(TextLayoutTest, ReadWhileTheOwnerReleases)
{
    Scene s;
    // The last pen is at 995 and its glyph ends at 1115, inside the view of 2000, so none of the
    // 200 is culled.
    std::vector<TestGlyph> glyphs(200, TestGlyph{.Advance = 5, .Color = Green, .HasColor = true});
    s.Add(Line(0, 0, glyphs));
    for (int round = 0; round < 20; ++round)
    {
        Ptr<TextLayout> mine = s.Make();
        TextLayout* theirs = mine.GetPtr();
        // Taken before the thread starts, so the layout outlives the reset of mine below,
        // whichever thread lets go last.
        theirs->AddRef();
        std::thread reader(
            [theirs]
            {
                TextRecord r;
                uint32_t n = 0;
                for (uint32_t pos = theirs->ReadRecord(0, &r); pos; pos = theirs->ReadRecord(pos, &r))
                    ++n;
                // 200 glyphs plus one position, colour, font and font reference record.
                EXPECT_EQ(n, 204u);
                theirs->Release();
            });
        mine = nullptr;
        reader.join();
    }
}

// A builder whose heap refuses the stream's first block makes no layout rather than a truncated one.
TEST_F(TextLayoutTest, RefusedStreamBlockMakesNoLayout)
{
    class Refusing final : public LsTest::ForwardingHeap
    {
    public:
        using ForwardingHeap::ForwardingHeap;
        void* Alloc(std::size_t, const AllocInfo*) override { return nullptr; }
    } heap(Memory::GetGlobalHeap());
    TextLayoutBuilder b(&heap);
    // The first 128 glyphs fill the inline 1,024 bytes; the 129th needs a block from the heap,
    // which is refused, so the size stays at 1,024 and the builder reports failure.
    for (int i = 0; i < 129; ++i)
        b.AddGlyph(1, 1.0f, false, false, false);
    EXPECT_TRUE(b.Failed());
    EXPECT_EQ(b.GetRecordSize(), 1024u);
    EXPECT_EQ(TextLayout::Create(b), nullptr);
}
