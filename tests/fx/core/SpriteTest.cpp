// Sprites playing timelines: frame steps, gotos in both directions, loops and loading, play state,
// labels, the timeline placement of the test binding, hit areas, the drawing context's place in the
// render tree, and the keyboard button emulation.
#include "fx/core/Sprite.h"

#include "fx/load/ControlTags.h"
#include "fx/load/DrawingContext.h"
#include "fx/load/MovieDef.h"
#include "fx/load/ShapeRecords.h"
#include "render/tree/TreeNode.h"
#include "tests/fx/core/support/MovieFixture.h"
#include "tests/fx/core/support/SoundFakes.h"
#include "tests/fx/core/support/SpriteSupport.h"
#include "tests/fx/load/GotoScenario.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/fx/load/SwfWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using FakeCore::TestSprite;

namespace
{

// Frames of stored tags, with labels.
class Timeline final : public TimelineDef
{
public:
    std::vector<std::vector<TimelineTag*>> Frames;
    std::map<std::string, uint32_t> Labels;

    int32_t GetVersion() const override { return 10; }
    uint32_t GetFrameCount() const override { return uint32_t(Frames.size()); }
    FrameTagList GetFrameTags(uint32_t frame) const override
    {
        FrameTagList list;
        if (frame >= Frames.size()) return list;
        list.pTagArray = const_cast<TimelineTag**>(Frames[frame].data());
        list.TagCount = uint32_t(Frames[frame].size());
        return list;
    }
    bool GetInitActionTags(uint32_t, FrameTagList*) const override { return false; }
    bool GetFrameNumber(const char* label, uint32_t* frame, bool) const override
    {
        auto it = Labels.find(label);
        if (it == Labels.end()) return false;
        *frame = it->second;
        return true;
    }
    bool GetFrameLabel(uint32_t, String*, uint32_t*) const override { return false; }
    bool GetFrameLabels(uint32_t, Array<String>*) const override { return false; }
    RefCountNTSImpl* GetSoundStream() const override { return nullptr; }
    void SetSoundStream(RefCountNTSImpl*) override {}
    uint32_t GetLoadingFrame() const override { return uint32_t(Frames.size()); }
    uint32_t GetSWFFlags() const override { return 0; }
};

class SpriteTest : public FakeCore::MovieFixture<>
{
public:
    static constexpr uint32_t ShapeId = 1, Shape2Id = 2, SpriteId = 100;

    void SetUp() override
    {
        MovieFixture::SetUp();
        if (HasFatalFailure()) return;
        Movie->SetState(State_AS3Support, Support.GetPtr());
        Log.Adopt(new LsTest::RecordingLog);
        Movie->SetLog(Log.GetPtr());
        Support->Factory = [this](MovieImpl* movie, const CharacterCreateRecord& info,
                                  DisplayObjContainer* parent, uint32_t id, uint32_t type)
        {
            return FakeCore::CreateTimelineCharacter(movie, info, parent, id, type,
                                                     [this](uint32_t id) -> TimelineDef*
                                                     {
                                                         auto it = Defs.find(id);
                                                         return it == Defs.end() ? nullptr
                                                                                 : it->second.GetPtr();
                                                     });
        };
    }
    void TearDown() override
    {
        Root.Clear();
        Movie->CachedLog.Clear();
        Defs.clear();
        Log.Clear();
        MovieFixture::TearDown();
    }

    // A timeline of n empty frames, made known under id (0: not placeable).
    Timeline* NewTimeline(uint32_t frames, uint32_t id = 0)
    {
        Ptr<Timeline> t;
        t.Adopt(new Timeline);
        t->Frames.resize(frames);
        Timeline* raw = t.GetPtr();
        Defs[id ? id : 0x10000 + uint32_t(Defs.size())] = t;
        return raw;
    }
    TestSprite* Start(Timeline* timeline)
    {
        Root.Adopt(new (Movie->GetHeap())
                       TestSprite(timeline, nullptr, Movie->ScriptRoot.GetPtr(), nullptr, 1));
        Root->FocusGroupMask = 1; // the mouse's group, as a level root has it
        Root->AddToPlayList();
        Root->ExecuteFirstFrame();
        return Root.GetPtr();
    }
    void Advance(int frames)
    {
        for (int i = 0; i < frames; ++i)
            FakeCore::AdvancePlayList(Movie);
    }

    TimelineTag* Place(const LsTest::PlaceLayout& p)
    {
        return Arena.Store<PlaceObject2Tag>(LsTest::SwfWriter::PlaceBody(p, false),
                                            uint32_t(PlaceObject2Tag::Layout_Swf6));
    }
    TimelineTag* Add(uint16_t depth, uint16_t id, int32_t x = 0, const char* name = nullptr)
    {
        LsTest::PlaceLayout p;
        p.Depth = depth;
        p.CharacterId = id;
        p.Matrix = LsTest::MatrixLayout();
        p.Matrix->TranslateX = x;
        if (name) p.Name = name;
        return Place(p);
    }
    TimelineTag* Move(uint16_t depth, int32_t x)
    {
        LsTest::PlaceLayout p;
        p.Move = true;
        p.Depth = depth;
        p.Matrix = LsTest::MatrixLayout();
        p.Matrix->TranslateX = x;
        return Place(p);
    }
    TimelineTag* Remove(uint16_t depth)
    {
        auto* tag = Arena.New<RemoveObject2Tag>();
        tag->Depth = depth;
        return tag;
    }

    // "depth:id@x" per child in display order.
    static std::string Children(Sprite* s)
    {
        std::string out;
        for (uint32_t i = 0; i < s->GetNumChildren(); ++i)
        {
            DisplayObject* c = s->GetDisplayObject(i);
            if (!out.empty()) out += ' ';
            out += std::to_string(c->Depth) + ":" + std::to_string(c->Id) + "@" +
                   std::to_string(int(c->GetMatrix().Tx()));
        }
        return out;
    }

    LsTest::RecordArena Arena;
    std::map<uint32_t, Ptr<Timeline>> Defs;
    Ptr<LsTest::RecordingLog> Log;
    Ptr<TestSprite> Root;
};

// Frame 0 places a shape at 1; frame 2 a shape at 2; every frame moves depth 1 to 10 * frame.
Timeline* SixFrames(SpriteTest* t)
{
    Timeline* tl = t->NewTimeline(6);
    tl->Frames[0] = {t->Add(1, SpriteTest::ShapeId, 0)};
    for (uint16_t f = 1; f < 6; ++f)
        tl->Frames[f].push_back(t->Move(1, 10 * f));
    tl->Frames[2].push_back(t->Add(2, SpriteTest::Shape2Id, 5));
    return tl;
}

TEST_F(SpriteTest, PlayingStepsFramesAndGotosRebuildTheListTheFramesWouldHaveMade)
{
    TestSprite* s = Start(SixFrames(this));
    EXPECT_EQ(Children(s), "1:1@0");
    std::vector<std::string> played = {Children(s)};
    for (int f = 1; f < 6; ++f)
    {
        Advance(1);
        EXPECT_EQ(s->GetCurrentFrame(), uint32_t(f));
        played.push_back(Children(s));
    }
    EXPECT_EQ(played[5], "1:1@50 2:2@5");

    // Every frame reached by a goto, from the end and from the start, shows what playing showed, in
    // the list and in the render tree, and so does every frame played on from there.
    for (uint32_t k = 0; k < 6; ++k)
    {
        for (uint32_t from : {5u, 0u})
        {
            s->GotoFrame(from);
            s->GotoFrame(k);
            EXPECT_EQ(s->GetPlayState(), InteractiveObject::State_Stopped);
            s->SetPlayState(InteractiveObject::State_Playing);
            for (uint32_t f = k; f < 6; ++f)
            {
                EXPECT_EQ(Children(s), played[f]) << "from " << from << " to " << k << " then " << f;
                EXPECT_EQ(FakeCore::CheckRenderSync(s->GetDisplayList(), s->GetRenderContainer()), "");
                EXPECT_EQ(s->GetRenderContainer()->GetChildCount(), s->GetNumChildren());
                Advance(1);
            }
        }
    }
}

TEST_F(SpriteTest, GotoRunsInitActionsAndFrameTagsOfTheRightFrames)
{
    struct Case
    {
        uint32_t From, To;
        std::vector<uint32_t> Inits, Executed;
    };
    const Case cases[] = {
        {3, 3, {}, {}},              // the current frame: only stops
        {0, 1, {1}, {1}},            // one ahead: the target alone
        {1, 4, {2, 3, 4}, {4}},      // several ahead: skipped frames' init actions in order
        {5, 0, {0}, {0}},            // back to 0
        {5, 2, {2}, {2}},            // back: the snapshot rebuilds 0-1, then frame 2 runs
        {2, 99, {3, 4, 5}, {5}},     // past the end: the last frame
        {2, uint32_t(-3), {0}, {0}}, // negative: frame 0
    };
    TestSprite* s = Start(SixFrames(this));
    for (const Case& c : cases)
    {
        s->GotoFrame(c.From);
        s->SetPlayState(InteractiveObject::State_Playing);
        s->Binding()->InitActions.clear();
        s->Binding()->FramesExecuted.clear();
        const std::string before = Children(s);
        s->GotoFrame(c.To);
        EXPECT_EQ(s->Binding()->InitActions, c.Inits) << c.From << " -> " << int32_t(c.To);
        EXPECT_EQ(s->Binding()->FramesExecuted, c.Executed) << c.From << " -> " << int32_t(c.To);
        EXPECT_EQ(s->GetPlayState(), InteractiveObject::State_Stopped);
        if (c.From == c.To) EXPECT_EQ(Children(s), before);
    }
}

TEST_F(SpriteTest, GotoZeroKeepsFrameZeroChildrenAndDropsLaterOnes)
{
    TestSprite* s = Start(SixFrames(this));
    DisplayObject* first = s->GetChildAtDepth(1);
    Advance(5);
    ASSERT_EQ(s->GetNumChildren(), 2u);
    s->GotoFrame(0);
    EXPECT_EQ(s->GetChildAtDepth(1), first); // the same object, moved back
    EXPECT_EQ(Children(s), "1:1@0");
    EXPECT_EQ(s->GetChildAtDepth(2), nullptr);
}

TEST_F(SpriteTest, FrameStepAtTheEndStopsOneFrameSpritesAndWrapsLongerOnes)
{
    struct Case
    {
        uint32_t Frames;
        int State;
        std::string Children;
    };
    const Case cases[] = {
        {1, InteractiveObject::State_Stopped, "1:1@0"},
        {3, InteractiveObject::State_Playing, "1:1@0"},
    };
    for (const Case& c : cases)
    {
        Timeline* tl = NewTimeline(c.Frames);
        tl->Frames[0] = {Add(1, ShapeId)};
        if (c.Frames > 1) tl->Frames[1] = {Add(2, Shape2Id)};
        TestSprite* s = Start(tl);
        Advance(int(c.Frames));
        EXPECT_EQ(s->GetCurrentFrame(), 0u);
        EXPECT_TRUE(s->HasLooped());
        EXPECT_EQ(s->GetPlayState(), c.State) << c.Frames;
        EXPECT_EQ(Children(s), c.Children) << c.Frames;
        s->Restart();
        EXPECT_FALSE(s->HasLooped());
        EXPECT_EQ(s->GetPlayState(), InteractiveObject::State_Playing);
    }

    // A restart mid-timeline drops what later frames placed and keeps frame 0's children.
    Timeline* tl = NewTimeline(3);
    tl->Frames[0] = {Add(1, ShapeId)};
    tl->Frames[1] = {Add(2, Shape2Id)};
    TestSprite* s = Start(tl);
    Advance(1);
    ASSERT_EQ(Children(s), "1:1@0 2:2@0");
    Render::TreeNode* kept = s->GetChildAtDepth(1)->GetRenderNode();
    s->Restart();
    EXPECT_EQ(s->GetCurrentFrame(), 0u);
    EXPECT_EQ(Children(s), "1:1@0");
    EXPECT_EQ(s->GetChildAtDepth(1)->GetRenderNode(), kept);
    EXPECT_EQ(FakeCore::CheckRenderSync(s->GetDisplayList(), s->GetRenderContainer()), "");
}

TEST_F(SpriteTest, LoadingSpriteWaitsOnItsLastLoadedFrame)
{
    TestSprite* s = Start(SixFrames(this));
    s->RootDefNode.Adopt(new MovieDefRootNode);
    s->SetLoadingState(100, 2);
    Advance(4);
    EXPECT_EQ(s->GetCurrentFrame(), 1u);
    EXPECT_EQ(s->GetPlayState(), InteractiveObject::State_Playing);
    s->GotoFrame(5);
    EXPECT_EQ(s->GetCurrentFrame(), 1u);

    // Nothing loaded: a goto lands on 0, not on the last unsigned frame.
    s->SetLoadingState(0, 0);
    s->GotoFrame(3);
    EXPECT_EQ(s->GetCurrentFrame(), 0u);

    s->SetLoadingState(100, 6);
    Advance(3);
    EXPECT_EQ(s->GetCurrentFrame(), 0u); // stopped by the goto
    s->SetPlayState(InteractiveObject::State_Playing);
    Advance(3);
    EXPECT_EQ(s->GetCurrentFrame(), 3u);
}

TEST_F(SpriteTest, SpriteWithoutTheMovieClipBitIsStoppedAndIgnoresGotos)
{
    TestSprite* s = Start(SixFrames(this));
    s->Flags &= ~DisplayObjectBase::Flag_MovieClip;
    EXPECT_EQ(s->GetPlayState(), InteractiveObject::State_Stopped);
    s->GotoFrame(3);
    EXPECT_EQ(s->GetCurrentFrame(), 0u);
    Advance(2);
    EXPECT_EQ(s->GetCurrentFrame(), 0u);
}

TEST_F(SpriteTest, LabelsGoToTheirFrameAndUnknownOnesWarn)
{
    Timeline* tl = SixFrames(this);
    tl->Labels["four"] = 4;
    TestSprite* s = Start(tl);
    EXPECT_TRUE(s->GotoLabeledFrame("four", -1));
    EXPECT_EQ(s->GetCurrentFrame(), 3u);
    EXPECT_FALSE(s->GotoLabeledFrame("nine", 0));
    EXPECT_EQ(s->GetCurrentFrame(), 3u);
    EXPECT_TRUE(Log->Has(0x24000, "MovieImpl::GotoLabeledFrame('nine') unknown label"));
    // A script warning: the movie's filter may drop it.
    Movie->SetFlag(MovieImpl::Flag_6, true);
    const size_t count = Log->Count();
    EXPECT_FALSE(s->GotoLabeledFrame("ten", 0));
    EXPECT_EQ(Log->Count(), count);
}

TEST_F(SpriteTest, TimelinePlacementUpdatesInPlaceAndStartsNewSpritesAfterTheirParent)
{
    Timeline* inner = NewTimeline(3, SpriteId);
    inner->Frames[0] = {Add(1, ShapeId)};
    inner->Frames[1] = {Add(2, Shape2Id)};
    Timeline* tl = NewTimeline(3);
    tl->Frames[0] = {Add(1, SpriteId, 0, "inner"), Add(2, FakeCore::UnknownIdBase + 7)};
    tl->Frames[1] = {Add(1, SpriteId, 40, "inner")}; // the same character again: moved, kept
    TestSprite* s = Start(tl);

    EXPECT_TRUE(Log->Has(0x31000, "Sprite::AddDisplayObject(): unknown cid = " +
                                      std::to_string(FakeCore::UnknownIdBase + 7) + "\n"));
    auto* child = static_cast<TestSprite*>(s->GetChildAtDepth(1));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(s->GetNumChildren(), 1u);
    EXPECT_EQ(s->PlayNext, child); // right after its parent
    EXPECT_EQ(Children(child), "1:1@0");
    EXPECT_EQ(child->Binding()->InitActions, std::vector<uint32_t>{0});

    Advance(1);
    EXPECT_EQ(s->GetChildAtDepth(1), child);
    EXPECT_EQ(int(child->GetMatrix().Tx()), 40);
    EXPECT_EQ(Children(child), "1:1@0 2:2@0"); // the child played its own frame 1 in the same pass
}

TEST_F(SpriteTest, SpritesPlacingThemselvesStopAtTheFirstRepeat)
{
    // Direct: 100 places 100. Through a child: 100 places 101, which places 100.
    for (const bool direct : {true, false})
    {
        Defs.clear();
        Timeline* a = NewTimeline(1, SpriteId);
        Timeline* b = NewTimeline(1, SpriteId + 1);
        a->Frames[0] = {Add(1, uint16_t(direct ? SpriteId : SpriteId + 1))};
        b->Frames[0] = {Add(1, SpriteId)};
        Timeline* tl = NewTimeline(1);
        tl->Frames[0] = {Add(1, SpriteId)};
        TestSprite* s = Start(tl);
        auto* outer = static_cast<Sprite*>(s->GetChildAtDepth(1));
        ASSERT_NE(outer, nullptr);
        if (direct)
            EXPECT_EQ(outer->GetNumChildren(), 0u);
        else
        {
            auto* inner = static_cast<Sprite*>(outer->GetChildAtDepth(1));
            ASSERT_NE(inner, nullptr);
            EXPECT_EQ(inner->GetDefinition(), b);
            EXPECT_EQ(inner->GetNumChildren(), 0u);
        }
        Advance(2);
        Root.Clear();
    }
}

TEST_F(SpriteTest, HitAreaLinksBothWaysAndSelfClears)
{
    Timeline* inner = NewTimeline(1, SpriteId);
    (void)inner;
    Timeline* tl = NewTimeline(1);
    tl->Frames[0] = {Add(1, SpriteId, 0, "area")};
    TestSprite* s = Start(tl);
    auto* area = static_cast<Sprite*>(s->GetChildAtDepth(1));
    ASSERT_NE(area, nullptr);

    s->SetHitArea(area);
    EXPECT_EQ(s->GetHitArea(), area);
    EXPECT_EQ(area->GetHitAreaHolder(), s);
    s->SetHitArea(s);
    EXPECT_EQ(s->GetHitArea(), nullptr);
    EXPECT_EQ(area->GetHitAreaHolder(), nullptr);
    EXPECT_EQ(s->Binding()->HitAreas, (std::vector<Sprite*>{area, nullptr}));
}

TEST_F(SpriteTest, DrawingGoesBelowTheChildrenWhoseNodesStayInTheWrappedNode)
{
    TestSprite* s = Start(SixFrames(this));
    Render::TreeNode* own = s->GetRenderNode();
    Render::TreeNode* child = s->GetChildAtDepth(1)->GetRenderNode();
    DrawingContext* drawing = s->GetDrawingContext();
    ASSERT_NE(drawing, nullptr);
    EXPECT_EQ(s->GetDrawingContext(), drawing);

    auto* wrapper = static_cast<Render::TreeContainer*>(s->GetRenderNode());
    ASSERT_EQ(wrapper->GetChildCount(), 2u);
    EXPECT_EQ(wrapper->GetAt(0), drawing->GetContainer());
    EXPECT_EQ(wrapper->GetAt(1), own);
    EXPECT_EQ(s->GetRenderContainer(), own);
    EXPECT_EQ(child->GetParent(), own);

    Advance(2); // a new child joins the wrapped node at its own index
    EXPECT_EQ(s->GetChildAtDepth(2)->GetRenderNode()->GetParent(), own);
    EXPECT_EQ(FakeCore::CheckRenderSync(s->GetDisplayList(), s->GetRenderContainer()), "");
}

TEST_F(SpriteTest, KeyDownSendsTheButtonKeyPressCode)
{
    const std::pair<uint32_t, uint32_t> keys[] = {
        {8, 8},  {9, 18},  {13, 13}, {27, 19}, {33, 16}, {34, 17}, {35, 4},   {36, 3},
        {37, 1}, {38, 14}, {39, 2},  {40, 15}, {45, 5},  {46, 6},  {65, 'a'},
    };
    TestSprite* s = Start(NewTimeline(1));
    for (auto [key, code] : keys)
    {
        s->Binding()->Events.clear();
        EventId down;
        down.Id = Sprite::Event_KeyDown;
        down.KeyCode = key;
        down.AsciiCode = key == 65 ? 'a' : 0;
        s->OnKeyEvent(down);
        ASSERT_EQ(s->Binding()->Events.size(), 2u) << key;
        EXPECT_EQ(s->Binding()->Events[1].Id, uint32_t(Sprite::Event_KeyPress));
        EXPECT_EQ(s->Binding()->Events[1].KeyCode, code) << key;
    }

    // A key without a code sends nothing more; a handled key press marks the mask for the next object.
    s->Binding()->Events.clear();
    EventId shift;
    shift.Id = Sprite::Event_KeyDown;
    shift.KeyCode = 16;
    s->OnKeyEvent(shift);
    EXPECT_EQ(s->Binding()->Events.size(), 1u);

    s->Binding()->Handles = [](const EventId& e) { return e.Id == Sprite::Event_KeyPress; };
    uint32_t mask = 0;
    EventId tab = shift;
    tab.KeyCode = 9;
    EXPECT_TRUE(s->OnKeyEvent(tab, &mask));
    EXPECT_EQ(mask, uint32_t(Sprite::KeyMask_KeyPressHandled));
    s->Binding()->Events.clear();
    s->OnKeyEvent(tab, &mask);
    EXPECT_EQ(s->Binding()->Events.size(), 1u);
}

TEST_F(SpriteTest, EnterAndSpacePressAndReleaseOnlyWhenFocusedAndShown)
{
    struct Case
    {
        bool Focused, Shown;
        uint32_t Key;
        bool Clicks;
    };
    const Case cases[] = {
        {true, true, 13, true},   {true, true, 32, true},  {false, true, 13, false},
        {true, false, 32, false}, {true, true, 65, false},
    };
    TestSprite* s = Start(NewTimeline(1));
    for (const Case& c : cases)
    {
        Movie->FocusGroups[0].FocusedCharacter = c.Focused ? s : nullptr;
        Movie->FocusGroups[0].FocusRectShown = c.Shown;
        s->Binding()->Events.clear();
        EventId down;
        down.Id = Sprite::Event_KeyDown;
        down.KeyCode = c.Key;
        down.AsciiCode = uint8_t(c.Key);
        down.ControllerIndex = 0;
        s->OnKeyEvent(down);
        std::vector<uint32_t> ids;
        for (const EventId& e : s->Binding()->Events)
            ids.push_back(e.Id);
        const bool clicks =
            ids.size() == 4 && ids[2] == Sprite::Event_Press && ids[3] == Sprite::Event_Release;
        EXPECT_EQ(clicks, c.Clicks) << c.Focused << c.Shown << c.Key;
        if (!c.Clicks) EXPECT_EQ(ids.size(), 2u);
    }
    Movie->FocusGroups[0].FocusedCharacter = nullptr;
}

TEST_F(SpriteTest, AdvanceStatusFollowsPlayStateBindingAndNoAdvanceBits)
{
    struct Case
    {
        bool Playing, Needed;
        uint32_t Bits;
        int Off, On; // status when off and on the optimized list
    };
    const Case cases[] = {
        {true, false, 0, 1, 0},
        {false, false, 0, 0, -1},
        {false, true, 0, 1, 0},
        {true, true, InteractiveObject::IFlag_NoAdvance08, 0, -1},
        {true, false, InteractiveObject::IFlag_NoAdvance04, 0, -1},
    };
    TestSprite* s = Start(NewTimeline(3));
    for (const Case& c : cases)
    {
        s->PlayState = c.Playing ? InteractiveObject::State_Playing : InteractiveObject::State_Stopped;
        s->Binding()->AdvanceNeeded = c.Needed;
        s->InteractiveFlags = (s->InteractiveFlags & ~uint32_t(0xC)) | c.Bits;
        EXPECT_EQ(s->CheckAdvanceStatus(false), c.Off) << c.Playing << c.Needed << c.Bits;
        EXPECT_EQ(s->CheckAdvanceStatus(true), c.On) << c.Playing << c.Needed << c.Bits;
    }
}

TEST_F(SpriteTest, HidingUnderTheInvisibleRuleStopsTheSubtreeAdvancing)
{
    Timeline* inner = NewTimeline(4, SpriteId);
    (void)inner;
    Timeline* tl = NewTimeline(4);
    tl->Frames[0] = {Add(1, SpriteId)};
    TestSprite* s = Start(tl);
    auto* child = static_cast<Sprite*>(s->GetChildAtDepth(1));
    ASSERT_NE(child, nullptr);

    Movie->Flags |= MovieImpl::Flag_NoInvisibleAdvance;
    s->SetVisible(false);
    EXPECT_TRUE(child->InteractiveFlags & InteractiveObject::IFlag_NoAdvance08);
    Advance(2);
    EXPECT_EQ(s->GetCurrentFrame(), 0u);
    EXPECT_EQ(child->GetCurrentFrame(), 0u);

    s->SetVisible(true);
    EXPECT_FALSE(child->InteractiveFlags & InteractiveObject::IFlag_NoAdvance08);
    Advance(2);
    EXPECT_EQ(s->GetCurrentFrame(), 2u);
    EXPECT_EQ(child->GetCurrentFrame(), 2u);

    // Without the rule, hiding changes nothing.
    Movie->Flags &= ~MovieImpl::Flag_NoInvisibleAdvance;
    s->SetVisible(false);
    EXPECT_FALSE(child->InteractiveFlags & InteractiveObject::IFlag_NoAdvance08);
}

// A solid green polygon drawn into the sprite (twips); false without a drawing context.
static bool FillPolygon(TestSprite* s, std::initializer_list<Render::PointF> points)
{
    DrawingContext* d = s->GetDrawingContext();
    if (!d) return false;
    d->BeginSolidFill(0xFF00FF00);
    const Render::PointF* p = points.begin();
    d->MoveTo(p->x, p->y);
    for (++p; p != points.end(); ++p)
        d->LineTo(p->x, p->y);
    d->EndFill();
    return true;
}

TEST_F(SpriteTest, DrawingIsHitOnlyUnderEachEnginesRules)
{
    struct Case
    {
        uint8_t Version;
        bool TestAll, Button;
        Render::PointF P;
        bool Hit;
    };
    const Render::PointF in{50, 50}, out{150, 50};
    const Case cases[] = {
        {AS3::ScriptRoot::Version_AS3, true, false, in, true},
        {AS3::ScriptRoot::Version_AS3, false, false, in, false},
        {AS3::ScriptRoot::Version_AS3, false, true, in, true},
        {AS3::ScriptRoot::Version_AS3, true, false, out, false},
        {AS3::ScriptRoot::Version_AS2, true, false, in, false},
        {AS3::ScriptRoot::Version_AS2, false, true, in, true},
    };
    TestSprite* s = Start(NewTimeline(1));
    ASSERT_TRUE(FillPolygon(s, {{0, 0}, {100, 0}, {100, 100}, {0, 100}}));
    for (const Case& c : cases)
    {
        Support->LastRoot->SetVersion(c.Version);
        s->Binding()->Button = c.Button;
        TopMostQuery q;
        q.UseScriptRules = c.TestAll;
        const int answer = s->GetTopMostMouseEntity(c.P, &q);
        EXPECT_EQ(answer == DisplayObjectBase::TopMost_Hit, c.Hit) << int(c.Version) << c.TestAll << c.Button;
        EXPECT_EQ(q.Result, c.Hit ? s : nullptr);
    }

    // Point tests: the drawing's shape, edges of the bounds included, the no-hit bit and visibility.
    EXPECT_TRUE(s->PointTestLocal(in, 1));
    EXPECT_TRUE(s->PointTestLocal({100, 100}, 0));
    EXPECT_FALSE(s->PointTestLocal(out, 0));
    s->SetVisible(false);
    EXPECT_FALSE(s->PointTestLocal(in, 2));
    EXPECT_TRUE(s->PointTestLocal(in, 0));
    s->InteractiveFlags |= InteractiveObject::IFlag_NoMouseHit;
    EXPECT_FALSE(s->PointTestLocal(in, 0));
}

TEST_F(SpriteTest, PointTestWithinKnownBoundsAgreesWithTheFullTest)
{
    // A triangle: its bounds hold points the shape does not.
    TestSprite* s = Start(NewTimeline(1));
    ASSERT_TRUE(FillPolygon(s, {{0, 0}, {100, 0}, {0, 100}, {0, 0}}));
    const Render::PointF inBounds[] = {{10, 10}, {90, 90}, {100, 0}, {0, 100}, {50, 50}};
    EXPECT_TRUE(s->PointTestLocalInBounds({10, 10}, 1));
    EXPECT_FALSE(s->PointTestLocalInBounds({90, 90}, 1)) << "outside the triangle";
    EXPECT_TRUE(s->PointTestLocalInBounds({90, 90}, 0));
    for (int state = 0; state < 3; ++state)
    {
        s->SetVisible(state != 1);
        if (state == 2) s->InteractiveFlags |= InteractiveObject::IFlag_NoMouseHit;
        for (const Render::PointF& p : inBounds)
            for (uint8_t mode = 0; mode < 4; ++mode)
                EXPECT_EQ(s->PointTestLocalInBounds(p, mode), s->PointTestLocal(p, mode))
                    << p.x << "," << p.y << " mode " << int(mode) << " state " << state;
    }
}

TEST_F(SpriteTest, ScrollRectangleClipsAndShiftsTheBounds)
{
    struct Case
    {
        double Scroll[4];
        float Tx;
        Render::RectF Bounds;
    };
    const Case cases[] = {
        {{20, 30, 60, 200}, 0, {0, 0, 40, 70}},
        {{20, 30, 60, 200}, 10, {10, 0, 50, 70}},            // the rectangle maps through the matrix too
        {{100, 0, 150, 50}, 0, {0, 0, 0, 50}},               // touching edges still overlap
        {{200, 200, 300, 300}, 0, {-200, -200, -200, -200}}, // disjoint: the zero rectangle, moved
    };
    TestSprite* s = Start(NewTimeline(1));
    DrawingContext* d = s->GetDrawingContext();
    ASSERT_NE(d, nullptr);
    d->BeginSolidFill(0xFF00FF00);
    d->LineTo(100, 0);
    d->LineTo(100, 100);
    d->LineTo(0, 100);
    d->EndFill();
    for (const Case& c : cases)
    {
        s->SetScrollRect(c.Scroll);
        EXPECT_EQ(s->GetBounds(Render::Matrix2x4::Translation(c.Tx, 0)), c.Bounds)
            << c.Scroll[0] << ' ' << c.Tx;
    }
    s->SetScrollRect(nullptr);
    EXPECT_EQ(s->GetBounds(Render::Matrix2x4::Identity), (Render::RectF{0, 0, 100, 100}));
}

TEST_F(SpriteTest, RenamingThroughTheBaseDropsTheCachedLookup)
{
    NewTimeline(1, SpriteId);
    Timeline* tl = NewTimeline(1);
    tl->Frames[0] = {Add(1, SpriteId, 0, "child")};
    TestSprite* s = Start(tl);
    ASSERT_NE(s->GetDisplayList().FindByName(Strings->CreateString("child"), true), nullptr);
    ASSERT_NE(s->GetDisplayList().CachedChild, nullptr);
    static_cast<DisplayObject*>(s)->SetName(Strings->CreateString("renamed"));
    EXPECT_EQ(s->GetDisplayList().CachedChild, nullptr);
}

TEST_F(SpriteTest, DrawnHitAreaAnswersForItsHolder)
{
    Timeline* inner = NewTimeline(1, SpriteId);
    (void)inner;
    Timeline* tl = NewTimeline(1);
    tl->Frames[0] = {Add(1, SpriteId, 0, "area")};
    TestSprite* s = Start(tl);
    auto* area = static_cast<TestSprite*>(s->GetChildAtDepth(1));
    ASSERT_NE(area, nullptr);
    DrawingContext* d = area->GetDrawingContext();
    d->BeginSolidFill(0xFF00FF00);
    d->LineTo(100, 0);
    d->LineTo(100, 100);
    d->EndFill();
    s->SetHitArea(area);

    TopMostQuery q;
    q.UseScriptRules = 1;
    EXPECT_EQ(area->GetTopMostMouseEntity({90, 10}, &q), DisplayObjectBase::TopMost_Hit);
    EXPECT_EQ(q.Result, s);
    EXPECT_EQ(q.HitAreaSprite, area);
    EXPECT_EQ(s->GetHitBounds().x2, area->GetBounds(Render::Matrix2x4::Identity).x2);
}

TEST_F(SpriteTest, StartMoviePutsTheRootSpriteAtLevelZero)
{
    Ptr<MovieData> data;
    data.Adopt(new MovieData(ResourceKey(), MovieData::MovieDataType_Flash, String("main.swf")));
    Ptr<MovieDef> def;
    def.Adopt(new MovieDef(data.GetPtr(), nullptr, nullptr, 0, nullptr, nullptr, false));
    Support->LastRoot->OnStartMovie = FakeCore::StartRootSprite;
    ASSERT_TRUE(Movie->ScriptRoot->StartMovie(def.GetPtr()));

    ASSERT_NE(Movie->MainMovie, nullptr);
    EXPECT_TRUE(Movie->MainMovie->Flags & DisplayObjectBase::Flag_Sprite);
    EXPECT_EQ(Movie->MainDef.GetPtr(), def.GetPtr());
    EXPECT_EQ(Movie->PlayListHead, Movie->MainMovie);
    auto* root = static_cast<Sprite*>(Movie->MainMovie);
    EXPECT_EQ(root->GetDefinition(), data.GetPtr());
    EXPECT_EQ(root->GetASRootMovie(true), root);
    EXPECT_FALSE(Movie->ScriptRoot->StartMovie(def.GetPtr())); // level 0 is taken
}

TEST_F(SpriteTest, StoppedSpriteWithASoundPlayingStaysListedTillItEnds)
{
    TestSprite* s = Start(NewTimeline(3));
    ASSERT_TRUE(s->IsInOptimizedPlayList(Movie));
    auto leaving = [s] { return bool(s->InteractiveFlags & InteractiveObject::IFlag_LeaveOptPlayList); };
    Ptr<FakeCore::FakeSoundChannel> channel;
    channel.Adopt(new FakeCore::FakeSoundChannel);
    s->AddActiveSound(channel.GetPtr(), nullptr, nullptr);
    s->SetPlayState(InteractiveObject::State_Stopped);
    EXPECT_FALSE(leaving());
    Advance(2);
    EXPECT_FALSE(leaving());
    EXPECT_EQ(s->GetCurrentFrame(), 0u);

    channel->Playing = false;
    Advance(1);
    EXPECT_TRUE(leaving());
}

// A holder removed by a script (no unload) and dropped: its hit area then answers for itself.
TEST_F(SpriteTest, AHitAreaForgetsAHolderThatDied)
{
    NewTimeline(1, SpriteId);
    Timeline* tl = NewTimeline(1);
    tl->Frames[0] = {Add(1, SpriteId, 0, "holder"), Add(2, SpriteId, 0, "area")};
    TestSprite* s = Start(tl);
    auto* holder = static_cast<TestSprite*>(s->GetChildAtDepth(1));
    auto* area = static_cast<TestSprite*>(s->GetChildAtDepth(2));
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(area, nullptr);
    DrawingContext* d = area->GetDrawingContext();
    ASSERT_NE(d, nullptr);
    d->BeginSolidFill(0xFF00FF00);
    d->LineTo(100, 0);
    d->LineTo(100, 100);
    d->EndFill();
    holder->SetHitArea(area);
    ASSERT_EQ(area->GetHitAreaHolder(), holder);

    s->RemoveChildObject(holder); // the list held the only reference
    EXPECT_EQ(area->GetHitAreaHolder(), nullptr);
    TopMostQuery q;
    q.UseScriptRules = 1;
    EXPECT_EQ(area->GetTopMostMouseEntity({90, 10}, &q), DisplayObjectBase::TopMost_Hit);
    EXPECT_EQ(q.Result, area);
}

// Unload handlers that take children out while the list is cleared: each child is held through its
// own unload, and every child still listed when its turn comes hears it once.
TEST_F(SpriteTest, ClearingSurvivesUnloadHandlersThatRemoveChildren)
{
    NewTimeline(1, SpriteId);
    Timeline* tl = NewTimeline(1);
    tl->Frames[0] = {Add(1, SpriteId), Add(2, SpriteId), Add(3, SpriteId), Add(4, SpriteId)};
    struct Case
    {
        const char* Name;
        uint32_t Remover;              // the child whose handler removes
        std::vector<uint32_t> Removed; // by their first index
        std::vector<uint32_t> Heard;
    };
    const Case cases[] = {
        {"itself", 0, {0}, {0, 1, 2, 3}},
        {"itself and an earlier sibling", 2, {0, 2}, {0, 1, 2, 3}},
        {"a later sibling, which never hears it", 1, {2}, {0, 1, 3}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TestSprite* s = Start(tl);
        std::vector<TestSprite*> children;
        for (uint32_t i = 0; i < s->GetNumChildren(); ++i)
            children.push_back(static_cast<TestSprite*>(s->GetDisplayObject(i)));
        ASSERT_EQ(children.size(), 4u);
        std::vector<uint32_t> heard;
        for (uint32_t i = 0; i < children.size(); ++i)
            children[i]->Binding()->Handles = [&, i](const EventId& e)
            {
                if (e.Id != EventId::Event_Unload) return false;
                heard.push_back(i);
                if (i == c.Remover)
                    for (uint32_t r : c.Removed)
                        s->RemoveChildObject(children[r]);
                return false;
            };
        s->ForceShutdown();
        EXPECT_EQ(heard, c.Heard);
        EXPECT_EQ(s->GetNumChildren(), 0u);
        Root.Clear();
    }
}

class NodelessSprite final : public Sprite
{
public:
    using Sprite::Sprite;
    Render::TreeNode* CreateRenderNode(Render::ContextImpl::Context&) const override { return nullptr; }
};

// The movie brings changed drawings up to date: a drawing whose sprite or scroll rectangle is gone,
// or that a sprite could not take, is neither read nor kept by the next update.
TEST_F(SpriteTest, DrawingsTheirUsersDroppedAreLetGo)
{
    NewTimeline(1, SpriteId);
    Timeline* tl = NewTimeline(1);
    tl->Frames[0] = {Add(1, SpriteId)};
    struct Case
    {
        const char* Name;
        std::function<void(TestSprite*)> Drop;
    };
    const Case cases[] = {
        {"a drawing sprite removed by a script",
         [](TestSprite* s)
         {
             auto* child = static_cast<Sprite*>(s->GetChildAtDepth(1));
             DrawingContext* d = child->GetDrawingContext();
             ASSERT_NE(d, nullptr);
             d->BeginSolidFill(0xFF00FF00);
             d->LineTo(100, 0);
             d->LineTo(100, 100);
             d->EndFill();
             s->RemoveChildObject(child);
         }},
        {"a scroll rectangle set and cleared",
         [](TestSprite* s)
         {
             const double window[4] = {0, 0, 50, 50};
             s->SetScrollRect(window);
             ASSERT_NE(s->ScrollRect, nullptr);
             s->SetScrollRect(nullptr);
         }},
        {"a sprite without a node to wrap",
         [this](TestSprite*)
         {
             Ptr<NodelessSprite> nodeless;
             nodeless.Adopt(new (Movie->GetHeap())
                                NodelessSprite(nullptr, nullptr, Movie->ScriptRoot.GetPtr(), nullptr, 5));
             EXPECT_EQ(nodeless->GetDrawingContext(), nullptr);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TestSprite* s = Start(tl);
        c.Drop(s);
        Movie->FlushDrawing();
        EXPECT_EQ(Movie->DrawingContexts.GetSize(), 0u);
        Root.Clear();
    }
}

// A shape's mouse target among its sprite ancestors without the any-ancestor rule: a sprite acting
// as a button, or the hit area of one.
TEST_F(SpriteTest, ShapesFindButtonsAndHitAreasOfButtonsAmongTheirAncestors)
{
    class RectShapeDef final : public ShapeCharacterDefBase
    {
    public:
        bool HitTestLocal(Render::PointF p, bool, const ShapeHitHost*) const override
        {
            return p.x >= 0 && p.x < 100 && p.y >= 0 && p.y < 100;
        }
        ShapeRect GetBounds() const override { return {0, 0, 100, 100}; }
        ShapeRect GetRectBounds() const override { return GetBounds(); }
        ShapeDataBase* GetShape() const override { return nullptr; }
    };
    Ptr<RectShapeDef> def;
    def.Adopt(new RectShapeDef);
    Timeline* inner = NewTimeline(1, SpriteId);
    inner->Frames[0] = {Add(1, ShapeId)};
    Timeline* tl = NewTimeline(1);
    tl->Frames[0] = {Add(1, SpriteId), Add(2, SpriteId)};
    TestSprite* s = Start(tl);
    auto* sprite = static_cast<TestSprite*>(s->GetChildAtDepth(1));
    auto* holder = static_cast<TestSprite*>(s->GetChildAtDepth(2));
    DisplayObject* shape = sprite->GetChildAtDepth(1);
    ASSERT_NE(shape, nullptr);

    enum Who
    {
        Nobody,
        Inner,
        Outer
    };
    struct Case
    {
        const char* Name;
        bool InnerButton, OuterButton, HolderButton, HitArea;
        Who Exclude, Expected;
    };
    const Case cases[] = {
        {"no button", false, false, false, false, Nobody, Nobody},
        {"the nearest button", true, true, false, false, Nobody, Inner},
        {"a button further up", false, true, false, false, Nobody, Outer},
        {"an excluded button is passed over", true, true, false, false, Inner, Outer},
        {"the hit area of a button", false, false, true, true, Nobody, Inner},
        {"the hit area of a sprite that is no button", false, false, false, true, Nobody, Nobody},
    };
    const auto object = [&](Who w) -> DisplayObjectBase* {
        return w == Inner ? sprite : w == Outer ? static_cast<DisplayObjectBase*>(s) : nullptr;
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        sprite->Binding()->Button = c.InnerButton;
        s->Binding()->Button = c.OuterButton;
        holder->Binding()->Button = c.HolderButton;
        holder->SetHitArea(c.HitArea ? sprite : nullptr);
        EXPECT_EQ(shape->FindMouseTargetAncestor(def.GetPtr(), {50, 50}, false, object(c.Exclude)),
                  object(c.Expected));
    }
    EXPECT_EQ(shape->FindMouseTargetAncestor(def.GetPtr(), {150, 50}, true, nullptr), nullptr);
}

} // namespace
