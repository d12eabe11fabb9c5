// Static and edit text definitions read from writer-made files: colours by tag, offsets carried
// from run to run, wrapped baselines skipped, fonts by id, the edit-text flags and their
// inversions, CSMTextSettings on every kind of character, and bodies cut or malformed.
#include "fx/load/TextDefs.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/ZlibSupport.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/fx/load/SwfFontWriter.h"
#include "tests/fx/load/SwfShapeWriter.h"
#include "tests/fx/load/SwfTextWriter.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using LsTest::EditTextLayout;
using LsTest::StaticTextLayout;
using LsTest::SwfWriter;
using LsTest::TextRunLayout;

namespace
{

// The id under which WithFont defines its font; runs and edit texts that name it get a font,
// provided the file starts with WithFont.
constexpr uint16_t FontId = 1;

// Gives each test a loader with zlib support and a recording log, and helpers to go from a tag
// stream to a typed definition: WithFont starts the stream, Load wraps and reads it, Def looks up
// the result.
class TextDefsTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        TheLog.Adopt(new LsTest::RecordingLog());
        Zlib.Adopt(new ZlibSupport());
        TheLoader = std::make_unique<Loader>(nullptr, Zlib.GetPtr());
        TheLoader->SetLog(TheLog.GetPtr());
    }
    // Undoes SetUp in reverse: the loader was given the zlib support and the log, so it goes
    // before the fixture's references to them, and the base fixture closes last.
    void TearDown() override
    {
        TheLoader.reset();
        Zlib.Clear();
        TheLog.Clear();
        KernelFixture::TearDown();
    }
    // Starts a tag stream with a two-glyph font, so glyph indices 0 and 1 used by the runs exist.
    // Tests append their own tags after it, which puts the font ahead of any text that refers to
    // it.
    static SwfWriter WithFont()
    {
        LsTest::FontLayout f;
        f.Glyphs = {LsTest::GlyphBox(0, -700, 500, 700), LsTest::GlyphBox(0, -700, 400, 700)};
        f.Codes = {'a', 'b'};
        SwfWriter w;
        w.Tag(48, LsTest::DefineFont2Body(48, FontId, f));
        return w;
    }
    // Adds the file attributes in front of the given tags and a ShowFrame and End behind them, so
    // tests pass definitions alone. The load states are new on each call, which lets one test read
    // many files through the same loader.
    Ptr<MovieData> Load(const SwfWriter& tags)
    {
        SwfWriter all;
        all.FileAttributes(0x08).Raw(tags.Data).ShowFrame().End();
        const std::vector<uint8_t> file = LsTest::BuildMovie(LsTest::MovieLayout(), all.Data);
        Ptr<LoadStates> states;
        states.Adopt(new LoadStates(TheLoader->GetLoaderImpl()));
        Ptr<MovieData> data;
        data.Adopt(TheLoader->GetLoaderImpl()->CreateMovieDataFromMemory(states.GetPtr(), file.data(),
                                                                         uint32_t(file.size()), 0));
        return data;
    }
    // Gives null for null data, an unknown id, a handle without a resource or a resource of
    // another type. The type code is compared before the cast, since an id may just as well name a
    // shape or a font. The pointer is borrowed: keep the movie data alive while using it.
    template <class T>
    static T* Def(MovieData* data, uint32_t id)
    {
        ResourceHandle handle;
        if (!data || !data->GetContent()->GetResourceHandle(id, &handle)) return nullptr;
        Resource* r = handle.GetResourcePtr();
        if (!r || r->GetResourceTypeCode() != T::TypeCode) return nullptr;
        return static_cast<T*>(r);
    }

    Ptr<LsTest::RecordingLog> TheLog;
    Ptr<ZlibSupport> Zlib;
    std::unique_ptr<Loader> TheLoader;
};

// What a definition holds, one line per field in the order of the verbose trace.
std::string Dump(const StaticTextDef& d)
{
    char line[256];
    std::string out;
    // The four scale and skew terms come first, then the translation from the fourth column, so a
    // doubled x with a shift of 100 prints as 2 0 0 1 100 0.
    std::snprintf(line, sizeof line, "rect %g %g %g %g; matrix %g %g %g %g %g %g; flags %u\n", d.TextRect.x1,
                  d.TextRect.y1, d.TextRect.x2, d.TextRect.y2, d.Matrix.M[0][0], d.Matrix.M[0][1],
                  d.Matrix.M[1][0], d.Matrix.M[1][1], d.Matrix.M[0][3], d.Matrix.M[1][3], unsigned(d.Flags));
    out += line;
    for (const StaticTextRecord* r : d.GetRecords())
    {
        // The id and the font are shown separately because a run can keep an id for which no font
        // was found; such a run prints its id followed by (none).
        std::snprintf(line, sizeof line,
                      "run font %u%s colour %08X at %g, %g height %g:", unsigned(r->FontId),
                      r->Font.IsNull() ? " (none)" : "", unsigned(r->Color.ToColor32()), r->XOffset,
                      r->YOffset, r->TextHeight);
        out += line;
        for (const StaticTextRecord::Glyph& g : r->Glyphs)
        {
            std::snprintf(line, sizeof line, " %u/%g", unsigned(g.Index), g.Advance);
            out += line;
        }
        out += "\n";
    }
    return out;
}

std::string Dump(const EditTextDef& d)
{
    // snprintf cuts longer output to fit, so a test with long strings needs a bigger buffer or its
    // comparison will fail.
    char line[512];
    std::snprintf(line, sizeof line,
                  "rect %g %g %g %g; flags %04X; font %u%s class '%s' height %g; colour %08X; max %u; "
                  "align %u margins %g %g indent %g leading %g; var '%s' text '%s'\n",
                  d.TextRect.x1, d.TextRect.y1, d.TextRect.x2, d.TextRect.y2, unsigned(d.Flags),
                  unsigned(d.FontId), d.Font.IsNull() ? " (none)" : "", d.FontClass.ToCStr(), d.FontHeight,
                  unsigned(d.Color.ToColor32()), unsigned(d.MaxLength), unsigned(d.Alignment), d.LeftMargin,
                  d.RightMargin, d.Indent, d.Leading, d.VariableName.ToCStr(), d.InitialText.ToCStr());
    return line;
}

// Passing nullopt for an offset leaves it out of the record, which makes the reader carry on from
// its current position. Font, height and colour stay at the layout's defaults until the caller
// sets them.
TextRunLayout run(std::optional<int16_t> x, std::optional<int16_t> y,
                  std::vector<std::pair<uint32_t, int32_t>> glyphs)
{
    TextRunLayout r;
    r.X = x;
    r.Y = y;
    r.Glyphs = std::move(glyphs);
    return r;
}

// Compares whole dumps, so a change in any printed field shows up. The same static text is written
// under both tags, 11 as character 5 and 33 as character 6, to set their differences side by side.
TEST_F(TextDefsTest, GoldenDumpsOfWriterMadeTags)
{
    StaticTextLayout t;
    t.XMin = -40;
    t.YMin = -20;
    t.Matrix.HasScale = true;
    // Scales are 16.16 fixed point: 0x20000 is 2.
    t.Matrix.ScaleX = 0x20000;
    t.Matrix.TranslateX = 100;
    TextRunLayout a = run(10, 300, {{1, 120}, {0, -20}});
    a.FontId = FontId;
    a.Height = 250;
    // The layouts hold colours as RGBA while the dumps print ARGB: this one appears as CC336699
    // under tag 33, and as FF336699 under tag 11, which carries no alpha.
    a.Color = 0x336699CC;
    TextRunLayout b = run(std::nullopt, -10, {{1, 5}}); // a wrapped baseline: skipped
    TextRunLayout c = run(std::nullopt, 600, {{0, 40}});
    c.Color = 0x01020304;
    // The first run starts at 10 and advances 120 - 20, ending at 110. The second is skipped and
    // its advance of 5 with it, so the third starts at 110, keeping the font and height of the
    // first.
    t.Runs = {a, b, c};
    EditTextLayout e;
    e.XMin = 20;
    e.Multiline = e.WordWrap = e.Html = e.UseOutlines = e.Border = true;
    e.FontClass = "Body";
    e.FontHeight = 280;
    e.Color = 0xFF8000FF;
    e.MaxLength = 30;
    // Alignment, left margin, right margin, indent and leading, in that order; 0xFFF6 is -10 as a
    // signed indent.
    e.Layout = std::array<uint16_t, 5>{3, 40, 60, 0xFFF6, 100};
    e.VariableName = "_root.name";
    e.InitialText = "<p>hi</p>";
    SwfWriter w = WithFont();
    w.Tag(11, LsTest::DefineTextBody(11, 5, t)).Tag(33, LsTest::DefineTextBody(33, 6, t));
    // The settings tag names character 6 alone, which is why the expected flags are 1 there and 0
    // for character 5.
    w.Tag(37, LsTest::DefineEditTextBody(7, e)).Tag(74, LsTest::CSMTextSettingsBody(6, 1, 2, 0.25f, -100.0f));
    Ptr<MovieData> data = Load(w);
    ASSERT_TRUE(Def<StaticTextDef>(data.GetPtr(), 5) && Def<StaticTextDef>(data.GetPtr(), 6) &&
                Def<EditTextDef>(data.GetPtr(), 7));
    EXPECT_EQ(Dump(*Def<StaticTextDef>(data.GetPtr(), 5)),
              "rect -40 -20 2000 400; matrix 2 0 0 1 100 0; flags 0\n"
              "run font 1 colour FF336699 at 10, 300 height 250: 1/120 0/-20\n"
              "run font 1 colour FF010203 at 110, 600 height 250: 0/40\n");
    EXPECT_EQ(Dump(*Def<StaticTextDef>(data.GetPtr(), 6)),
              "rect -40 -20 2000 400; matrix 2 0 0 1 100 0; flags 1\n"
              "run font 1 colour CC336699 at 10, 300 height 250: 1/120 0/-20\n"
              "run font 1 colour 04010203 at 110, 600 height 250: 0/40\n");
    // Six flag bits are expected: multiline, word wrap, HTML and border as set, selectable because
    // NoSelect is off, and layout because one is given. UseOutlines adds none; it keeps the device
    // font bit off.
    EXPECT_EQ(
        Dump(*Def<EditTextDef>(data.GetPtr(), 7)),
        "rect 20 0 2000 400; flags 02E3; font 0 (none) class 'Body' height 280; colour FFFF8000; max 30; "
        "align 3 margins 40 60 indent -10 leading 100; var '_root.name' text '<p>hi</p>'\n");
}

// Checks single fields of two runs, where the second gives no offsets, font, height or colour and
// so depends entirely on what the first left behind.
TEST_F(TextDefsTest, StaticTextFieldsAndRuns)
{
    StaticTextLayout t;
    t.XMin = -20;
    t.XMax = 1000;
    t.YMin = 10;
    t.YMax = 300;
    t.Matrix.TranslateX = 60;
    TextRunLayout first = run(100, 200, {{0, 30}, {1, 40}});
    first.FontId = FontId;
    first.Height = 250;
    first.Color = 0x11223344;
    t.Runs = {first, run(std::nullopt, std::nullopt, {{1, -5}})};
    SwfWriter w = WithFont();
    w.Tag(33, LsTest::DefineTextBody(33, 5, t));
    Ptr<MovieData> data = Load(w);
    StaticTextDef* def = Def<StaticTextDef>(data.GetPtr(), 5);
    ASSERT_TRUE(def);
    EXPECT_EQ(def->GetCharacterKind(), 5u);
    EXPECT_EQ(def->GetId(), 5u);
    EXPECT_EQ(def->TextRect, (Render::RectF{-20, 10, 1000, 300}));
    EXPECT_FLOAT_EQ(def->Matrix.M[0][3], 60.0f);
    EXPECT_EQ(def->Flags, 0);
    EXPECT_TRUE(def->PointTestLocal({1000, 300})); // edges included
    // The point is tested in the rectangle's own space. If the matrix's shift of 60 were undone
    // first, 1000.5 would become 940.5 and count as inside.
    EXPECT_FALSE(def->PointTestLocal({1000.5f, 300}));
    const auto& records = def->GetRecords();
    ASSERT_EQ(records.GetSize(), 2u);
    const StaticTextRecord& a = *records[0];
    ASSERT_EQ(a.Glyphs.GetSize(), 2u);
    EXPECT_EQ(a.Glyphs[1].Index, 1u);
    EXPECT_FLOAT_EQ(a.Glyphs[1].Advance, 40.0f);
    EXPECT_FLOAT_EQ(a.XOffset, 100.0f);
    EXPECT_FLOAT_EQ(a.YOffset, 200.0f);
    EXPECT_FLOAT_EQ(a.TextHeight, 250.0f);
    EXPECT_EQ(a.Color.ToColor32(), 0x44112233u);
    EXPECT_EQ(a.FontId, FontId);
    // Movie fonts are bound per binding: the run holds the font's bind index.
    EXPECT_FALSE(a.Font.IsNull());
    // The second run starts where the first ended and keeps everything else.
    const StaticTextRecord& b = *records[1];
    // 100 for the start of the first run plus its advances of 30 and 40.
    EXPECT_FLOAT_EQ(b.XOffset, 170.0f);
    EXPECT_FLOAT_EQ(b.YOffset, 200.0f);
    EXPECT_FLOAT_EQ(b.Glyphs[0].Advance, -5.0f);
    EXPECT_EQ(b.Color.ToColor32(), 0x44112233u);
    EXPECT_EQ(b.Font.GetBindIndex(), a.Font.GetBindIndex());
}

// A reader that took the wrong number of colour bytes would start the offset one byte off and miss
// 77, so the offset is checked along with the colour.
TEST_F(TextDefsTest, ColourBytesByTag)
{
    // Three colour bytes for DefineText, four for DefineText2: the x offset after them tells.
    for (uint32_t code : {11u, 33u})
    {
        StaticTextLayout t;
        TextRunLayout r = run(77, 50, {{0, 10}});
        r.Color = 0x102030C0;
        t.Runs = {r};
        SwfWriter w;
        w.Tag(code, LsTest::DefineTextBody(code, 5, t));
        Ptr<MovieData> data = Load(w);
        StaticTextDef* def = Def<StaticTextDef>(data.GetPtr(), 5);
        ASSERT_TRUE(def) << code;
        ASSERT_EQ(def->GetRecords().GetSize(), 1u) << code;
        const StaticTextRecord& rec = *def->GetRecords()[0];
        EXPECT_EQ(rec.Color.ToColor32(), code == 11 ? 0xFF102030u : 0xC0102030u) << code;
        EXPECT_FLOAT_EQ(rec.XOffset, 77.0f) << code;
        // The run names no font, so it has none and its height stays at 1.
        EXPECT_TRUE(rec.Font.IsNull()) << code;
        EXPECT_FLOAT_EQ(rec.TextHeight, 1.0f) << code;
    }
}

// A run is dropped when its baseline is negative and the one before it was above zero. Zero does
// not count as positive, and the first run has nothing before it, so negatives are kept in both of
// those cases.
TEST_F(TextDefsTest, WrappedBaselines)
{
    struct Case
    {
        const char* Name;
        std::vector<int16_t> Ys;
        // The baselines expected to survive, in file order.
        std::vector<float> Kept;
    };
    const Case cases[] = {
        {"negative after positive is skipped", {200, -10, 300}, {200, 300}},
        {"a first negative is kept", {-10, 40}, {-10, 40}},
        {"negative after negative is kept", {-10, -20}, {-10, -20}},
        {"negative after zero is kept", {0, -5}, {0, -5}},
    };
    for (const Case& c : cases)
    {
        StaticTextLayout t;
        for (int16_t y : c.Ys)
            t.Runs.push_back(run(std::nullopt, y, {{0, 100}, {1, 100}}));
        SwfWriter w;
        w.Tag(11, LsTest::DefineTextBody(11, 5, t));
        Ptr<MovieData> data = Load(w);
        StaticTextDef* def = Def<StaticTextDef>(data.GetPtr(), 5);
        ASSERT_TRUE(def) << c.Name;
        std::vector<float> ys;
        for (StaticTextRecord* r : def->GetRecords())
            ys.push_back(r->YOffset);
        EXPECT_EQ(ys, c.Kept) << c.Name;
        // A skipped run does not move x on.
        if (c.Kept.size() == 2 && c.Ys.size() == 3)
        {
            // Each run advances by 2 x 100. The third starts at 200, where the first ended;
            // counting the skipped one would put it at 400.
            EXPECT_FLOAT_EQ(def->GetRecords()[1]->XOffset, 200.0f);
        }
    }
}

TEST_F(TextDefsTest, FontIdsNamingNothingOrNoFont)
{
    // Id 9 names nothing, id 2 a shape: both runs keep their id; only the font resource is held.
    LsTest::ShapeLayout shape;
    SwfWriter w = WithFont();
    w.Tag(2, LsTest::ShapeBody(2, 2, shape));
    StaticTextLayout t;
    TextRunLayout a = run(0, 100, {{0, 10}});
    a.FontId = 9;
    TextRunLayout b = run(0, 200, {{0, 10}});
    b.FontId = 2;
    t.Runs = {a, b};
    w.Tag(11, LsTest::DefineTextBody(11, 5, t));
    Ptr<MovieData> data = Load(w);
    StaticTextDef* def = Def<StaticTextDef>(data.GetPtr(), 5);
    ASSERT_TRUE(def);
    ASSERT_EQ(def->GetRecords().GetSize(), 2u);
    EXPECT_EQ(def->GetRecords()[0]->FontId, 9u);
    EXPECT_TRUE(def->GetRecords()[0]->Font.IsNull());
    EXPECT_EQ(def->GetRecords()[1]->FontId, 2u);
    // An id that yields no font is not worth a message: the log must hold nothing that mentions
    // one.
    for (const LsTest::RecordingLog::Message& m : TheLog->Take())
        EXPECT_EQ(m.Text.find("font"), std::string::npos) << m.Text;
}

// Overwrites the glyph and advance width bytes of a valid body with values above 32 and expects a
// definition that exists but holds no records.
TEST_F(TextDefsTest, BitWidthsAboveThirtyTwoEndTheRecords)
{
    StaticTextLayout t;
    t.Runs = {run(0, 100, {})};
    std::vector<uint8_t> body = LsTest::DefineTextBody(11, 5, t);
    // Find where the two width bytes sit by writing marker values there.
    StaticTextLayout probe;
    // The widths come before the runs, and both layouts keep the default rectangle and matrix, so
    // the offset found in the marked body also fits the real one.
    probe.GlyphBits = 0xEE;
    probe.AdvanceBits = 0xDD;
    std::vector<uint8_t> marked = LsTest::DefineTextBody(11, 5, probe);
    size_t at = 0;
    // The bound keeps the second byte of the pair inside the body. If the pair is missing, the
    // search stops at the last byte and the assertion below fails.
    while (at + 1 < marked.size() && !(marked[at] == 0xEE && marked[at + 1] == 0xDD))
        ++at;
    ASSERT_LT(at + 1, marked.size());
    // One width is too large at a time and the other is a plain 8, so each limit is exercised by
    // itself.
    for (auto [glyphBits, advanceBits] : {std::pair{40, 8}, std::pair{8, 40}})
    {
        body[at] = uint8_t(glyphBits);
        body[at + 1] = uint8_t(advanceBits);
        // A run with 255 glyphs of 40 bits would read far past the tag if it were believed.
        std::vector<uint8_t> hostile(body.begin(), body.end() - 1);
        hostile.push_back(0xFF);
        SwfWriter w;
        w.Tag(11, hostile);
        Ptr<MovieData> data = Load(w);
        StaticTextDef* def = Def<StaticTextDef>(data.GetPtr(), 5);
        ASSERT_TRUE(def);
        EXPECT_EQ(def->GetRecords().GetSize(), 0u);
    }
}

// Cuts a static text, an edit text and a settings body at each length from nothing to complete.
// What the cut definition holds is not checked; the load has to succeed and the next definition
// has to be intact.
TEST_F(TextDefsTest, BodiesCutAnywhere)
{
    StaticTextLayout t;
    TextRunLayout a = run(10, 100, {{0, 10}, {1, 20}});
    a.FontId = FontId;
    a.Color = 0x01020304;
    t.Runs = {a, run(std::nullopt, 200, {{1, 30}})};
    EditTextLayout e;
    e.FontId = FontId;
    e.Color = 0x01020304;
    e.MaxLength = 5;
    e.Layout = std::array<uint16_t, 5>{1, 2, 3, 4, 5};
    e.VariableName = "v";
    e.InitialText = "hello";
    const std::vector<uint8_t> bodies[] = {LsTest::DefineTextBody(33, 5, t), LsTest::DefineEditTextBody(5, e),
                                           LsTest::CSMTextSettingsBody(5, 1, 2, 0.5f, 1.5f)};
    const uint32_t codes[] = {33, 37, 74};
    for (size_t k = 0; k < 3; ++k)
        for (size_t cut = 0; cut <= bodies[k].size(); ++cut)
        {
            std::vector<uint8_t> body(bodies[k].begin(), bodies[k].begin() + ptrdiff_t(cut));
            SwfWriter w = WithFont();
            // The tag is written with the shortened body, so its length agrees with the cut and
            // the next tag starts where the reader expects it. A reader that ran past the body
            // would eat into that tag.
            w.Tag(codes[k], body);
            // A definition after the cut one is still read whole.
            w.Tag(33, LsTest::DefineTextBody(33, 6, t));
            Ptr<MovieData> data = Load(w);
            ASSERT_TRUE(data);
            StaticTextDef* after = Def<StaticTextDef>(data.GetPtr(), 6);
            ASSERT_TRUE(after) << codes[k] << " cut at " << cut;
            // Both baselines, 100 and 200, are positive, so neither run is skipped and two records
            // mean a complete read.
            EXPECT_EQ(after->GetRecords().GetSize(), 2u) << codes[k] << " cut at " << cut;
        }
}

// The text tags sit in the sprite's frame and not in the main stream, so their ids must not be
// registered with the movie at all.
TEST_F(TextDefsTest, DefinitionsInsideSpritesAreDropped)
{
    StaticTextLayout t;
    t.Runs = {run(0, 100, {{0, 10}})};
    SwfWriter frame;
    frame.Tag(11, LsTest::DefineTextBody(11, 5, t)).Tag(37, LsTest::DefineEditTextBody(6, EditTextLayout()));
    SwfWriter w;
    w.Sprite(7, 1, {frame});
    Ptr<MovieData> data = Load(w);
    ResourceHandle handle;
    EXPECT_FALSE(data->GetContent()->GetResourceHandle(5, &handle));
    EXPECT_FALSE(data->GetContent()->GetResourceHandle(6, &handle));
}

// Two bits in the file have the opposite sense of the flags kept: NoSelect clears Selectable and
// UseOutlines clears UseDeviceFont. An untouched layout therefore gives both flags, and setting
// both bits gives 0.
TEST_F(TextDefsTest, EditTextFlagsAndInversions)
{
    struct Case
    {
        const char* Name;
        EditTextLayout Layout;
        uint16_t Flags;
    };
    auto with = [](auto set)
    {
        EditTextLayout e;
        set(e);
        return e;
    };
    const Case cases[] = {
        {"nothing set: selectable, device font", EditTextLayout(),
         EditTextDef::Selectable | EditTextDef::UseDeviceFont},
        {"NoSelect and UseOutlines set", with([](EditTextLayout& e) { e.NoSelect = e.UseOutlines = true; }),
         0},
        {"every plain bit",
         with(
             [](EditTextLayout& e)
             {
                 // NoSelect and UseOutlines are set too, so the inverted flags drop out and the
                 // expected value has eight bits, one for each of the other fields set here.
                 e.WordWrap = e.Multiline = e.Password = e.ReadOnly = e.AutoSize = e.Border = e.WasStatic =
                     e.Html = e.NoSelect = e.UseOutlines = true;
             }),
         0x1000 | 0x00DF},
        {"layout present", with([](EditTextLayout& e) { e.Layout = std::array<uint16_t, 5>{}; }),
         EditTextDef::Selectable | EditTextDef::UseDeviceFont | EditTextDef::HasLayout},
    };
    for (const Case& c : cases)
    {
        SwfWriter w;
        w.Tag(37, LsTest::DefineEditTextBody(8, c.Layout));
        Ptr<MovieData> data = Load(w);
        EditTextDef* def = Def<EditTextDef>(data.GetPtr(), 8);
        ASSERT_TRUE(def) << c.Name;
        // Flags are compared whole, so a stray extra bit fails as well. In the layout row all five
        // values are zero: the flag tells that a layout is present, not what it holds.
        EXPECT_EQ(def->Flags, c.Flags) << c.Name;
        EXPECT_EQ(def->GetCharacterKind(), 4u);
    }
}

// Varies the optional font and colour fields, whose presence changes where the later fields start.
TEST_F(TextDefsTest, EditTextFields)
{
    struct Case
    {
        const char* Name;
        EditTextLayout Layout;
        uint32_t FontId;
        bool HasFont;
        const char* FontClass;
        float Height;
        uint32_t Color;
    };
    // The name and text are set in every row because they follow the optional fields; a field read
    // at the wrong size would garble them.
    auto with = [](auto set)
    {
        EditTextLayout e;
        e.VariableName = "name";
        e.InitialText = "text";
        set(e);
        return e;
    };
    // Without a font id or class no height is read and it stays 1, while an id brings the layout's
    // 240 even if it names nothing. Colours turn from RGBA to ARGB: 0x80402010 becomes 0x10804020.
    const Case cases[] = {
        {"defaults", with([](EditTextLayout&) {}), 0, false, "", 1.0f, 0xFF000000},
        {"font id", with([](EditTextLayout& e) { e.FontId = FontId, e.FontHeight = 300; }), FontId, true, "",
         300.0f, 0xFF000000},
        {"font class alone", with([](EditTextLayout& e) { e.FontClass = "Serif", e.FontHeight = 200; }), 0,
         false, "Serif", 200.0f, 0xFF000000},
        // Both bits: the writer leaves the class out, as a reader of both would expect.
        {"font id wins over the class",
         with([](EditTextLayout& e) { e.FontId = FontId, e.FontClass = "Serif", e.FontHeight = 220; }),
         FontId, true, "", 220.0f, 0xFF000000},
        {"id naming nothing", with([](EditTextLayout& e) { e.FontId = 99; }), 99, false, "", 240.0f,
         0xFF000000},
        {"colour", with([](EditTextLayout& e) { e.Color = 0x80402010; }), 0, false, "", 1.0f, 0x10804020},
    };
    for (const Case& c : cases)
    {
        SwfWriter w = WithFont();
        w.Tag(37, LsTest::DefineEditTextBody(8, c.Layout));
        Ptr<MovieData> data = Load(w);
        EditTextDef* def = Def<EditTextDef>(data.GetPtr(), 8);
        ASSERT_TRUE(def) << c.Name;
        // The id is kept as written, even 99, for which no font exists; only the font reference
        // tells whether it was found.
        EXPECT_EQ(def->FontId, c.FontId) << c.Name;
        EXPECT_EQ(!def->Font.IsNull(), c.HasFont) << c.Name;
        EXPECT_STREQ(def->FontClass.ToCStr(), c.FontClass) << c.Name;
        EXPECT_FLOAT_EQ(def->FontHeight, c.Height) << c.Name;
        EXPECT_EQ(def->Color.ToColor32(), c.Color) << c.Name;
        // Everything after the font fields still lines up.
        EXPECT_STREQ(def->VariableName.ToCStr(), "name") << c.Name;
        EXPECT_STREQ(def->InitialText.ToCStr(), "text") << c.Name;
    }
}

TEST_F(TextDefsTest, EditTextLayoutValues)
{
    EditTextLayout e;
    e.MaxLength = 12;
    // The same 0xFFEC is used for the left margin and the indent to show the difference in sign:
    // 65516 as a margin, -20 as an indent. 0x8000 is the lowest signed leading, -32768.
    e.Layout = std::array<uint16_t, 5>{2, 0xFFEC, 40, 0xFFEC, 0x8000};
    SwfWriter w;
    w.Tag(37, LsTest::DefineEditTextBody(8, e));
    Ptr<MovieData> data = Load(w);
    EditTextDef* def = Def<EditTextDef>(data.GetPtr(), 8);
    ASSERT_TRUE(def);
    EXPECT_EQ(def->MaxLength, 12u);
    EXPECT_EQ(def->Alignment, EditTextDef::Align_Center);
    EXPECT_FLOAT_EQ(def->LeftMargin, 65516.0f); // unsigned
    EXPECT_FLOAT_EQ(def->RightMargin, 40.0f);
    EXPECT_FLOAT_EQ(def->Indent, -20.0f); // signed
    EXPECT_FLOAT_EQ(def->Leading, -32768.0f);
    EXPECT_EQ(def->InitialText.GetSize(), 0u);
}

// Sends the settings to a shape, a static text, an edit text, a font and an id that names nothing.
// The two texts must take the flag, and the other targets must not upset the load.
TEST_F(TextDefsTest, CSMTextSettingsByCharacterKind)
{
    LsTest::ShapeLayout shape;
    StaticTextLayout t;
    t.Runs = {run(0, 100, {{0, 10}})};
    SwfWriter w = WithFont();
    w.Tag(2, LsTest::ShapeBody(2, 2, shape));
    w.Tag(11, LsTest::DefineTextBody(11, 5, t));
    w.Tag(37, LsTest::DefineEditTextBody(8, EditTextLayout()));
    // The second edit text gets no settings, which shows that the flag goes to the named character
    // and not to all of its kind.
    w.Tag(37, LsTest::DefineEditTextBody(9, EditTextLayout()));
    for (int id : {2, 5, 8, int(FontId), 77})
        w.Tag(74, LsTest::CSMTextSettingsBody(uint16_t(id), 1, 1, 0.0f, 0.0f));
    Ptr<MovieData> data = Load(w);
    ASSERT_TRUE(Def<StaticTextDef>(data.GetPtr(), 5));
    EXPECT_EQ(Def<StaticTextDef>(data.GetPtr(), 5)->Flags, StaticTextDef::Flag_CSMSettings);
    EXPECT_TRUE(Def<EditTextDef>(data.GetPtr(), 8)->HasFlag(EditTextDef::CSMSettings));
    EXPECT_FALSE(Def<EditTextDef>(data.GetPtr(), 9)->HasFlag(EditTextDef::CSMSettings));
}

// The file defines no characters, so the edit text found under this id comes from the loader
// itself.
TEST_F(TextDefsTest, BuiltInEditTextForScriptFields)
{
    Ptr<MovieData> data = Load(SwfWriter());
    EditTextDef* def = Def<EditTextDef>(data.GetPtr(), MovieDataContent::Id_EmptyEditText);
    ASSERT_TRUE(def);
    // The exact value guards against extra bits, which the named checks below would let through.
    EXPECT_EQ(def->Flags, 0x0D28);
    EXPECT_TRUE(def->HasFlag(EditTextDef::ReadOnly) && def->HasFlag(EditTextDef::Selectable) &&
                def->HasFlag(EditTextDef::UseDeviceFont) && def->HasFlag(EditTextDef::ScriptField));
    EXPECT_EQ(def->Color.ToColor32(), 0xFF000000u);
    EXPECT_FLOAT_EQ(def->FontHeight, 240.0f);
    EXPECT_TRUE(def->Font.IsNull());
    EXPECT_EQ(def->TextRect, Render::RectF());
}

} // namespace
