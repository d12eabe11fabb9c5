// Static text characters and the text snapshots made of them: the collected text with its line
// feeds, finding and cutting text, selections drawn through the characters' highlighters, hit tests
// near the text, run information, the matrix, filters and the render node's layouts.
#include "fx/core/InteractiveObject.h"
#include "fx/core/StaticTextCharacter.h"
#include "fx/core/StaticTextSnapshot.h"
#include "render/Filters.h"
#include "render/text/TextLayout.h"
#include "render/text/TreeText.h"
#include "render/tree/TreeNode.h"
#include "tests/fx/core/support/MovieFixture.h"
#include "tests/fx/load/TextMovieFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using LsTest::StaticTextLayout;
using LsTest::TextRunLayout;

namespace
{

// Stands in for the render tree's text node: a container, with every layout handed to it noted.
class FakeNodeMaker final : public StaticTextNodeMaker
{
public:
    Render::TreeNode* CreateTextNode(Render::ContextImpl::Context& context) override
    {
        ++Created;
        return context.CreateTreeContainer();
    }
    void SetLayout(Render::TreeNode*, Render::Text::TextLayoutBuilder& builder) override
    {
        ++Layouts;
        LastGlyphFlags = builder.Params.GlyphParams.KeyFlags;
        LastShadowFlags = builder.Params.ShadowParams.KeyFlags;
        LastBlurX = builder.Params.GlyphParams.BlurX;
        Highlights = 0;
        for (uint32_t at = 0; at < builder.GetRecordSize();)
        {
            const uint8_t kind = builder.GetRecordData()[at];
            if (kind == Render::Text::TextRecord_Highlight) ++Highlights;
            at += Render::Text::TextRecordSizes[kind];
        }
    }
    int Created = 0;
    int Layouts = 0;
    int Highlights = 0;
    uint16_t LastGlyphFlags = 0, LastShadowFlags = 0, LastBlurX = 0;
};

class StaticTextTest : public FakeCore::MovieFixture<>, public LsTest::TextMovies
{
protected:
    void SetUp() override
    {
        MovieFixture::SetUp();
        StartTextMovies();
        SetStaticTextNodeMaker(&Maker);
    }
    void TearDown() override
    {
        SetStaticTextNodeMaker(nullptr);
        for (StaticTextCharacter* c : Characters)
            c->Release();
        Characters.clear();
        // The movie's render tree holds layouts that hold the definitions' fonts: it goes before them.
        if (Movie) Movie->Release();
        Movie = nullptr;
        Movies.clear();
        StopTextMovies();
        MovieFixture::TearDown();
    }

    // One character per list of runs, each from its own definition in one movie.
    std::vector<StaticTextCharacter*> Make(const std::vector<std::vector<TextRunLayout>>& texts,
                                           bool csm = false, StaticTextLayout layout = {})
    {
        LsTest::SwfWriter w = WithFonts();
        for (size_t i = 0; i < texts.size(); ++i)
        {
            layout.Runs = texts[i];
            w.Tag(33, LsTest::DefineTextBody(33, uint16_t(10 + i), layout));
            if (csm) w.Tag(74, LsTest::CSMTextSettingsBody(uint16_t(10 + i), 1, 1, 0.0f, 0.0f));
        }
        Ptr<MovieDef> movie = Load(w);
        EXPECT_TRUE(movie);
        Movies.push_back(movie);
        std::vector<StaticTextCharacter*> made;
        for (size_t i = 0; i < texts.size(); ++i)
        {
            StaticTextDef* def = Def<StaticTextDef>(movie.GetPtr(), uint32_t(10 + i));
            EXPECT_TRUE(def);
            auto* c = new (Movie->GetHeap()) StaticTextCharacter(
                def, movie.GetPtr(), Movie->ScriptRoot.GetPtr(), nullptr, int32_t(10 + i));
            Characters.push_back(c);
            made.push_back(c);
        }
        return made;
    }
    // Glyph runs of font 1 from text made of a-e, each glyph 100 twips wide.
    static TextRunLayout Text(const char* text, int16_t x, int16_t y, uint16_t font = PlainFont)
    {
        std::vector<std::pair<uint32_t, int32_t>> glyphs;
        for (const char* p = text; *p; ++p)
            glyphs.push_back({uint32_t(*p - 'a'), 100});
        return LsTest::TextMovies::TextRun(font, x, y, glyphs);
    }
    static std::string Str(const String& s) { return std::string(s.ToCStr(), s.GetSize()); }

    FakeNodeMaker Maker;
    std::vector<Ptr<MovieDef>> Movies;
    std::vector<StaticTextCharacter*> Characters;
};

TEST_F(StaticTextTest, CollectedTextAndLineFeeds)
{
    // Two characters: ab and de. The second has a second line at the same left edge (a line feed)
    // and a run that goes on along that line (none).
    auto c = Make({{Text("ab", 0, 100)}, {Text("de", 0, 100), Text("ab", 0, 400), Text("c", 200, 400)}});
    StaticTextSnapshotData snapshot;
    snapshot.AddStaticText(c[0]);
    snapshot.AddStaticText(c[1]);
    EXPECT_EQ(snapshot.GetCharCount(), 7u);
    EXPECT_EQ(Str(snapshot.GetSubString(0, 7, false)), "abdeabc");
    EXPECT_EQ(Str(snapshot.GetSubString(0, 7, true)), "abde\nabc");
    struct Range
    {
        int64_t Start, End;
        bool Feeds;
        const char* Expected;
    };
    const Range ranges[] = {
        {0, 4, false, "abde"}, {3, 6, true, "e\nab"}, {3, 6, false, "eab"},
        {5, 7, true, "bc"},    {-5, 2, false, "ab"},  {6, 100, false, "c"},
        {3, 1, false, ""},     {7, 9, false, ""},     {2, 2, false, ""},
    };
    for (const Range& r : ranges)
        EXPECT_EQ(Str(snapshot.GetSubString(r.Start, r.End, r.Feeds)), r.Expected)
            << r.Start << ", " << r.End;
}

TEST_F(StaticTextTest, FindText)
{
    auto c = Make({{Text("eab", 0, 100)}, {Text("ab", 0, 100), Text("de", 0, 300)}});
    StaticTextSnapshotData snapshot;
    snapshot.AddStaticText(c[0]);
    snapshot.AddStaticText(c[1]);
    ASSERT_EQ(Str(snapshot.GetSubString(0, 7, true)), "eabab\nde");
    struct Case
    {
        int64_t Start;
        const char* Wanted;
        bool CaseSensitive;
        int64_t Expected;
    };
    const Case cases[] = {
        {0, "AB", false, 1},  {0, "AB", true, -1}, {0, "ab", true, 1},   {2, "ab", true, 3},
        {0, "bd", true, 4}, // the line feed is skipped
        {0, "bab", true, 2},  {0, "", false, -1},  {7, "e", true, -1},   {8, "e", true, -1},
        {-3, "e", true, 0},   {1, "e", true, 6},   {0, "dex", true, -1}, {0, "eabab\nde", true, -1},
        {0, "aa", false, -1}, {6, "e", true, 6},
    };
    for (const Case& k : cases)
        EXPECT_EQ(snapshot.FindText(k.Start, k.Wanted, k.CaseSensitive), k.Expected)
            << k.Start << " " << k.Wanted << " " << k.CaseSensitive;
}

TEST_F(StaticTextTest, SelectionAcrossCharacters)
{
    auto c = Make({{Text("ab", 0, 100)}, {Text("de", 0, 100)}});
    StaticTextSnapshotData snapshot;
    snapshot.AddStaticText(c[0]);
    snapshot.AddStaticText(c[1]);
    EXPECT_EQ(snapshot.GetSelectColor().ToColor32(), 0xFFFFFF00u);
    EXPECT_FALSE(snapshot.IsSelected(0, 4));
    for (StaticTextCharacter* ch : c)
        ch->GetRenderNode();
    const int layoutsBefore = Maker.Layouts;
    snapshot.SetSelected(1, 3, true);
    // b in the first character, d in the second, each node rebuilt.
    EXPECT_EQ(Maker.Layouts, layoutsBefore + 2);
    ASSERT_TRUE(c[0]->GetHighlighter() && c[1]->GetHighlighter());
    const Render::Text::RangeDesc& b = (*c[0]->GetHighlighter())[0];
    EXPECT_EQ(b.Start, 1u);
    EXPECT_EQ(b.Length, 1u);
    EXPECT_EQ(b.BackgroundColor, 0xFFFFFF00u);
    EXPECT_EQ(b.Flags, Render::Text::RangeDesc::Flag_BackgroundColor);
    const Render::Text::RangeDesc& d = (*c[1]->GetHighlighter())[0];
    EXPECT_EQ(d.Start, 0u);
    EXPECT_EQ(d.Length, 1u);
    const std::pair<int64_t, bool> single[] = {{0, false}, {1, true}, {2, true}, {3, false}};
    for (const auto& [i, selected] : single)
        EXPECT_EQ(snapshot.IsSelected(i, i + 1), selected) << i;
    EXPECT_TRUE(snapshot.IsSelected(0, 4));
    EXPECT_FALSE(snapshot.IsSelected(3, 1)); // reversed: empty
    EXPECT_EQ(Str(snapshot.GetSelectedText(false)), "bd");
    // The highlights reach the layouts.
    EXPECT_EQ(Maker.Highlights, 1);
    // Selecting again stores nothing twice; colour changes reach every highlight.
    snapshot.SetSelected(1, 2, true);
    EXPECT_EQ(Str(snapshot.GetSelectedText(false)), "bd");
    snapshot.SetSelectColor(Render::Color(0xFF00FF00));
    EXPECT_EQ((*c[1]->GetHighlighter())[0].BackgroundColor, 0xFF00FF00u);
    snapshot.SetSelected(1, 2, false);
    EXPECT_EQ(Str(snapshot.GetSelectedText(false)), "d");
    EXPECT_FALSE(snapshot.IsSelected(0, 2));
    snapshot.SetSelected(-10, 100, true);
    EXPECT_EQ(Str(snapshot.GetSelectedText(false)), "abde");
    snapshot.SetSelected(4, 2, true); // reversed: nothing
    snapshot.SetSelected(0, 4, false);
    EXPECT_EQ(Str(snapshot.GetSelectedText(false)), "");
}

TEST_F(StaticTextTest, SelectedTextKeepsLineFeedsWhenAsked)
{
    auto c = Make({{Text("ab", 0, 100), Text("de", 0, 300)}});
    StaticTextSnapshotData snapshot;
    snapshot.AddStaticText(c[0]);
    snapshot.SetSelected(1, 3, true);
    EXPECT_EQ(Str(snapshot.GetSelectedText(true)), "b\nd");
    EXPECT_EQ(Str(snapshot.GetSelectedText(false)), "bd");
}

TEST_F(StaticTextTest, HitTestNearText)
{
    // Font 2 has layout data: its lines have a height. Text rectangle 0..2000 x 0..400.
    // The third character's b steps back 50 twips: its c spans 50..150.
    auto c = Make({{Text("abc", 0, 240, LayoutFont)},
                   {Text("de", 0, 240, LayoutFont)},
                   {TextRun(LayoutFont, 0, 240, {{0, 100}, {1, -50}, {2, 100}})}});
    c[1]->SetMatrix(Render::Matrix2x4::Translation(5000, 0));
    c[2]->SetMatrix(Render::Matrix2x4::Translation(10000, 0));
    StaticTextSnapshotData snapshot;
    EXPECT_EQ(snapshot.HitTestTextNearPos(10, 10, 100), -1); // no records
    snapshot.AddStaticText(c[0]);
    snapshot.AddStaticText(c[1]);
    snapshot.AddStaticText(c[2]);
    struct Case
    {
        float X, Y, Max;
        int64_t Expected;
    };
    const Case cases[] = {
        {50, 100, 0, 0},       // on a
        {150, 100, 0, 1},      // on b
        {250, 100, 0, 2},      // on c
        {5150, 100, 0, 4},     // e of the second character
        {-1, 100, 0, -1},      // just outside, no distance allowed
        {-1, 100, 5, 0},       // just outside, near enough
        {2500, 100, 1000, -1}, // nearest is the right edge, past the line's end
        {50, 1000, 100, -1},   // too far
        {10120, 100, 0, 7},    // past a and back over b: on c
    };
    for (const Case& k : cases)
        EXPECT_EQ(snapshot.HitTestTextNearPos(k.X, k.Y, k.Max), k.Expected)
            << k.X << ", " << k.Y << " " << k.Max;
}

TEST_F(StaticTextTest, RunInformation)
{
    class Collect final : public StaticTextRunVisitor
    {
    public:
        void Visit(const StaticTextRunInfo& info) override { Seen.push_back(info); }
        std::vector<StaticTextRunInfo> Seen;
    };
    auto c = Make({{Text("ab", 100, 200)}, {Text("de", 0, 100)}});
    c[0]->SetMatrix(Render::Matrix2x4::Translation(1000, 0));
    StaticTextSnapshotData snapshot;
    snapshot.AddStaticText(c[0]);
    snapshot.AddStaticText(c[1]);
    snapshot.SetSelected(1, 2, true);
    Collect v;
    snapshot.GetTextRunInfo(&v, 1, 3);
    ASSERT_EQ(v.Seen.size(), 2u);
    EXPECT_EQ(v.Seen[0].Index, 1);
    EXPECT_TRUE(v.Seen[0].Selected);
    EXPECT_FALSE(v.Seen[1].Selected);
    ASSERT_TRUE(v.Seen[0].Font);
    EXPECT_FLOAT_EQ(v.Seen[0].Size, 12.0f);
    // b: the character's x, the run's x and a's advance; on the run's baseline.
    EXPECT_FLOAT_EQ(v.Seen[0].Matrix.Tx(), 1000.0f + 100.0f + 100.0f);
    EXPECT_FLOAT_EQ(v.Seen[0].Matrix.Ty(), 200.0f);
    EXPECT_FLOAT_EQ(v.Seen[1].Matrix.Tx(), 0.0f);
    snapshot.GetTextRunInfo(&v, 3, 1); // reversed: nothing more
    EXPECT_EQ(v.Seen.size(), 2u);
}

TEST_F(StaticTextTest, MatrixBoundsAndFilters)
{
    StaticTextLayout layout;
    layout.Matrix.TranslateX = 40;
    auto c = Make({{Text("ab", 0, 100)}}, true, layout);
    StaticTextCharacter* ch = c[0];
    EXPECT_EQ(ch->GetType(), DisplayObjectBase::Type_StaticText);
    ch->SetMatrix(Render::Matrix2x4::Translation(100, 0));
    EXPECT_EQ(ch->GetMatrix(), Render::Matrix2x4::Translation(100, 0));
    EXPECT_FLOAT_EQ(ch->GetTextMatrix().Tx(), 140.0f);
    Render::TreeNode* node = ch->GetRenderNode();
    ASSERT_TRUE(node);
    EXPECT_EQ(Maker.Created, 1);
    EXPECT_FLOAT_EQ(node->GetReadOnlyData()->GetMatrix2D().Tx(), 140.0f);
    EXPECT_EQ(ch->GetBounds(Render::Matrix2x4::Translation(100, 0)), (Render::RectF{100, 0, 2100, 400}));
    EXPECT_TRUE(ch->PointTestLocal({2000, 400}, 0));
    EXPECT_FALSE(ch->PointTestLocal({2001, 400}, 0));
    // Anti-aliasing settings mark both glyph blocks.
    EXPECT_EQ(Maker.LastGlyphFlags & 0x3, 0x3);
    EXPECT_EQ(Maker.LastShadowFlags & 0x3, 0x3);
    // Filters fold into the text filter and reach the node; a null set changes nothing.
    const int layouts = Maker.Layouts;
    ch->SetFilters(nullptr);
    EXPECT_EQ(Maker.Layouts, layouts);
    Render::FilterParams p;
    p.BlurX = p.BlurY = 80;
    Ptr<Render::Filter> blur;
    blur.Adopt(new Render::BlurFilter(p));
    Ptr<Render::FilterSet> set;
    set.Adopt(new Render::FilterSet(blur.GetPtr()));
    ch->SetFilters(set.GetPtr());
    EXPECT_EQ(Maker.Layouts, layouts + 1);
    EXPECT_NE(ch->GetTextFilter().BlurX, 0.0f);
    EXPECT_NE(Maker.LastBlurX, 0);
    // The state flag.
    ch->SetStateChangeFlags(0xFF);
    EXPECT_EQ(ch->GetStateChangeFlags(), 0x2);
    ch->SetStateChangeFlags(0);
    EXPECT_EQ(ch->GetStateChangeFlags(), 0);
}

// An interactive parent of no particular kind.
class Holder final : public InteractiveObject
{
public:
    explicit Holder(MovieImpl* movie) : InteractiveObject(nullptr, movie->ScriptRoot.GetPtr(), nullptr, 1) {}
    CharacterDef* GetCharacterDef() const override { return nullptr; }
    Render::TreeNode* CreateRenderNode(Render::ContextImpl::Context& context) const override
    {
        return context.CreateTreeContainer();
    }
};

TEST_F(StaticTextTest, MouseHitsGoToTheParent)
{
    Ptr<Holder> parent;
    parent.Adopt(new (Movie->GetHeap()) Holder(Movie));
    LsTest::SwfWriter w = WithFonts();
    StaticTextLayout layout;
    layout.Runs = {Text("ab", 0, 100)};
    w.Tag(33, LsTest::DefineTextBody(33, 10, layout));
    Ptr<MovieDef> movie = Load(w);
    Movies.push_back(movie);
    Ptr<StaticTextCharacter> c;
    c.Adopt(new (Movie->GetHeap()) StaticTextCharacter(Def<StaticTextDef>(movie.GetPtr(), 10), movie.GetPtr(),
                                                       Movie->ScriptRoot.GetPtr(), parent.GetPtr(), 10));
    c->SetMatrix(Render::Matrix2x4::Translation(1000, 0));
    struct Case
    {
        float X, Y;
        bool Visible;
        bool Hit;
    };
    const Case cases[] = {
        {1500, 200, true, true},   // inside the text rectangle (0..2000 x 0..400) moved by 1000
        {500, 200, true, false},   // left of it
        {3000, 200, true, true},   // its right edge
        {1500, 200, false, false}, // hidden
    };
    for (const Case& k : cases)
    {
        c->SetVisible(k.Visible);
        TopMostQuery query;
        const int answer = c->GetTopMostMouseEntity({k.X, k.Y}, &query);
        EXPECT_EQ(answer, k.Hit ? DisplayObjectBase::TopMost_Hit : DisplayObjectBase::TopMost_NoHit) << k.X;
        EXPECT_EQ(query.Result, k.Hit ? static_cast<InteractiveObject*>(parent.GetPtr()) : nullptr) << k.X;
    }
    c.Clear();
}

// Without a maker of its own the character is drawn by the renderer's text node, which holds its
// layout.
TEST_F(StaticTextTest, TheRendererTextNodeTakesTheLayout)
{
    SetStaticTextNodeMaker(nullptr);
    auto c = Make({{Text("ab", 0, 100)}});
    Render::TreeNode* node = c[0]->GetRenderNode();
    ASSERT_TRUE(node);
    EXPECT_EQ(Maker.Created, 0);
    ASSERT_EQ(node->GetReadOnlyData()->Type, Render::NodeType_Text);
    EXPECT_NE(static_cast<const Render::TreeText::NodeData*>(node->GetReadOnlyData())->pLayout, nullptr);
    StaticTextSnapshotData snapshot;
    snapshot.AddStaticText(c[0]);
    snapshot.SetSelected(0, 1, true); // nothing to rebuild; no harm
    EXPECT_EQ(Str(snapshot.GetSelectedText(false)), "a");
}

} // namespace

