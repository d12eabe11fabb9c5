// Sprites and buttons of the script side: the timeline's placements into bound sprites, the frame
// advance and its frame-script due mark, button mode's labelled frames, and a button's states.
#include "tests/fx/as3/bindings/BindingFixture.h"

#include "fx/core/ButtonObject.h"
#include "fx/load/SpriteDef.h"
#include "render/tree/TreeNode.h"

namespace
{

using namespace BindingTest;
namespace AS3 = Lodestone::Fx::AS3;

constexpr uint16_t PlayerId = 3, ButtonId = 4, LabelledId = 5;

// Adds a three-frame sprite (id 3) at depth 4 named "p", a button (id 4) showing the square in the
// states of its record at depth 5 named "btn", and a sprite with "_up" and "_down" frames but no
// "_over" (id 5) at depth 6 named "lab".
std::vector<uint8_t> PlayingMovie()
{
    return SceneMovie(
        [](LsTest::SwfWriter& tags)
        {
            std::vector<LsTest::SwfWriter> frames(3);
            frames[0].PlaceObject2(SquareId, 1, LsTest::MatrixLayout());
            tags.Sprite(PlayerId, 3, frames);
            LsTest::ButtonRecordLayout record;
            record.States = 0x03;
            record.CharacterId = SquareId;
            tags.DefineButton2(ButtonId, false, {record}, {});
            std::vector<LsTest::SwfWriter> labelled(2);
            labelled[0].FrameLabel("_up");
            labelled[1].FrameLabel("_down");
            tags.Sprite(LabelledId, 2, labelled);
            tags.Place(Named(PlayerId, 4, "p"), false);
            tags.Place(Named(ButtonId, 5, "btn"), false);
            tags.Place(Named(LabelledId, 6, "lab"), false);
        });
}

// A record that counts its runs, and a three-frame timeline whose frames 0 and 2 carry one each.
class CountingTag final : public TimelineTag
{
public:
    uint32_t GetTagCode() const override { return 82; }
    void Execute(TimelineContainer*) override { ++Runs; }
    int Runs = 0;
};

class ActionTimeline final : public TimelineDef
{
public:
    // Not a sprite definition's code: the movie core reads those as SpriteDef.
    uint32_t GetResourceTypeCode() const override { return 0; }
    int32_t GetVersion() const override { return 10; }
    uint32_t GetFrameCount() const override { return 3; }
    FrameTagList GetFrameTags(uint32_t) const override { return {}; }
    bool GetInitActionTags(uint32_t frame, FrameTagList* out) const override
    {
        if (frame == 1) return false;
        out->pTagArray = const_cast<TimelineTag**>(&Tags[frame / 2]);
        out->TagCount = 1;
        return true;
    }
    bool GetFrameNumber(const char*, uint32_t*, bool) const override { return false; }
    bool GetFrameLabel(uint32_t, String*, uint32_t*) const override { return false; }
    bool GetFrameLabels(uint32_t, Array<String>*) const override { return false; }
    RefCountNTSImpl* GetSoundStream() const override { return nullptr; }
    void SetSoundStream(RefCountNTSImpl*) override {}
    uint32_t GetLoadingFrame() const override { return 3; }
    uint32_t GetSWFFlags() const override { return 0; }

    CountingTag Counters[2];
    TimelineTag* Tags[2] = {&Counters[0], &Counters[1]};
};

class SpriteBinding : public BindingFixture
{
protected:
    std::vector<uint8_t> MovieBytes() override { return PlayingMovie(); }
    DisplayObject* Named(const char* name)
    {
        for (uint32_t i = 0; i < Root()->GetNumChildren(); ++i)
            if (std::string(Child(i)->GetName().ToCStr()) == name) return Child(i);
        return nullptr;
    }
    AS3::AvmSpriteBinding* SpriteOf(DisplayObject* o)
    {
        return dynamic_cast<AS3::AvmSpriteBinding*>(o->GetBinding());
    }
};

TEST_F(SpriteBinding, TimelinePlacementsBindConstructAndNameTheirObjects)
{
    for (const char* name : {"a", "b", "p", "btn", "lab"})
    {
        SCOPED_TRACE(name);
        DisplayObject* o = Named(name);
        ASSERT_NE(o, nullptr);
        EXPECT_TRUE(Binding(o)->IsPinned());
        EXPECT_TRUE(o->DisplayFlags & AS3::AvmDisplayObjBinding::DFlag_PlacedByTimeline);
        EXPECT_FALSE(o->DisplayFlags & AS3::AvmDisplayObjBinding::DFlag_ScriptError);
        EXPECT_EQ(Binding(o)->GetAppDomain(), Binding(Root())->GetAppDomain());
    }
    EXPECT_EQ(ClassOf(Named("btn")), "flash.display.SimpleButton");
    EXPECT_EQ(static_cast<InteractiveObject*>(Named("btn"))->TabIndex, -1);
    EXPECT_EQ(static_cast<InteractiveObject*>(Named("btn"))->InteractiveFlags & 0x60, 0x60u);

    // An unknown character places nothing and says so.
    CharPosInfo pos;
    pos.Depth = 40;
    pos.CharacterId = 999;
    EXPECT_EQ(AS3::PlaceTimelineCharacter(Root(), pos, Scene->Str(""), uint32_t(-1),
                                          TimelineContainer::AddFlag_FromTimeline),
              nullptr);
    EXPECT_EQ(Root()->GetChildAtDepth(40), nullptr);
}

TEST_F(SpriteBinding, ASpriteStepsUntilAFrameScriptIsDueAndTheFramePassTakesIt)
{
    auto* p = static_cast<Sprite*>(Named("p"));
    AS3::AvmSpriteBinding* b = SpriteOf(p);
    auto next = [](uint32_t f) { return (f + 1) % 3; };
    const uint32_t start = p->GetCurrentFrame();
    EXPECT_FALSE(b->IsFrameScriptDue()) << "the frame pass took it";
    Scene->Step();
    EXPECT_EQ(p->GetCurrentFrame(), next(start));
    // Due and not taken: the sprite waits on its frame and stays on the optimized list.
    b->SetFrameScriptsPresent();
    EXPECT_TRUE(b->IsAdvanceNeeded());
    p->AdvanceFrame(true, 0.0f);
    EXPECT_EQ(p->GetCurrentFrame(), next(start));
    b->ClearFrameScriptDue();
    Scene->Step();
    Scene->Step();
    EXPECT_EQ(p->GetCurrentFrame(), start) << "looped";
    EXPECT_FALSE(b->IsUnparented());
}

TEST_F(SpriteBinding, AFramesOnceOnlyRecordsRunOncePerSprite)
{
    Ptr<ActionTimeline> timeline;
    timeline.Adopt(new ActionTimeline);
    Ptr<AS3::BoundSprite> s;
    s.Adopt(new (Scene->Movie->GetHeap()) AS3::BoundSprite(
        timeline.GetPtr(), Scene->Def.GetPtr(), Scene->Movie->ScriptRoot.GetPtr(), nullptr, 7, true));
    AS3::AvmSpriteBinding* b = s->GetSpriteBinding();
    for (uint32_t frame : {0u, 0u, 1u, 2u, 2u, 3u, 99u})
        b->ExecuteFrameActionsOnce(frame);
    EXPECT_EQ(timeline->Counters[0].Runs, 1);
    EXPECT_EQ(timeline->Counters[1].Runs, 1);
    // Another sprite of the same timeline runs them again: the mark is per sprite.
    Ptr<AS3::BoundSprite> other;
    other.Adopt(new (Scene->Movie->GetHeap()) AS3::BoundSprite(
        timeline.GetPtr(), Scene->Def.GetPtr(), Scene->Movie->ScriptRoot.GetPtr(), nullptr, 8, true));
    other->GetSpriteBinding()->ExecuteFrameActionsOnce(0);
    EXPECT_EQ(timeline->Counters[0].Runs, 2);
}

TEST_F(SpriteBinding, ButtonModeMovesToLabelledFramesItHas)
{
    auto* lab = static_cast<Sprite*>(Named("lab"));
    AS3::AvmSpriteBinding* b = SpriteOf(lab);
    lab->SetPlayState(InteractiveObject::State_Stopped);
    EventId e;
    e.ControllerIndex = 0;
    struct Case
    {
        const char* Name;
        bool ButtonMode;
        uint32_t Id;
        uint32_t Frame; // after the event, from frame 0
    } cases[] = {
        {"mouse down goes to _down", true, 16, 1},
        {"roll over without _over stays", true, 0x2000, 0},
        {"roll out goes to _up", true, 0x4000, 0},
        {"no button mode: mouse down stays", false, 16, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        lab->GotoFrame(c.Id == 0x4000 ? 1 : 0);
        b->SetButtonMode(c.ButtonMode);
        e.Id = c.Id;
        b->OnEvent(e);
        EXPECT_EQ(lab->GetCurrentFrame(), c.Frame);
    }
    // Button mode makes the hand cursor and a mouse target; without it an unbound sprite is none.
    b->SetButtonMode(true);
    EXPECT_EQ(b->GetCursorType(), 1u);
    EXPECT_TRUE(b->ActsAsButton());
    b->SetButtonMode(false);
    EXPECT_EQ(b->GetCursorType(), 0u);
    EXPECT_FALSE(b->ActsAsButton());
    Script().ButtonListeners.insert(b->GetAS3Obj());
    EXPECT_TRUE(b->ActsAsButton());
    Script().ButtonListeners.clear();
    AS3::BoundSprite* unbound = Scene->NewSprite();
    EXPECT_FALSE(SpriteOf(unbound)->IsMouseTarget());
    // A press is the script's click.
    Script().Runtime.clear();
    e.Id = 0x400;
    b->OnEvent(e);
    ASSERT_EQ(Script().Runtime.size(), 1u);
    EXPECT_EQ(Script().Runtime[0].Id, 0x100000Cu);
}

TEST_F(SpriteBinding, TheTabKeyFocusesWhatItsScriptPutInTheTabOrder)
{
    auto* p = static_cast<Sprite*>(Named("p"));
    AS3::AvmSpriteBinding* b = SpriteOf(p);
    constexpr uint32_t On = 0x20, Set = 0x40;
    struct Case
    {
        const char* Name;
        uint32_t TabFlags;
        bool ButtonMode, Listeners;
        bool Key, Mouse; // focus by the tab key (kind 2), by a press (kind 1)
    } cases[] = {
        {"plain", 0, false, false, false, false},
        {"tabEnabled true", On | Set, false, false, true, true},
        {"tabEnabled false", Set, false, false, false, false},
        {"button listeners", Set, false, true, true, false},
        {"button mode", 0, true, false, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        p->InteractiveFlags = (p->InteractiveFlags & ~(On | Set)) | c.TabFlags;
        b->SetButtonMode(c.ButtonMode);
        if (c.Listeners) Script().ButtonListeners.insert(b->GetAS3Obj());
        EXPECT_EQ(b->IsFocusEnabled(2), c.Key);
        EXPECT_EQ(b->IsFocusEnabled(1), c.Mouse);
        EXPECT_TRUE(b->IsFocusEnabled(3)) << "a script's assignment always lands";
        Script().ButtonListeners.clear();
    }
    b->SetButtonMode(false);
}

TEST_F(SpriteBinding, AButtonShowsOneStateAndIgnoresChangesOnceRemoved)
{
    auto* button = static_cast<ButtonObject*>(Named("btn"));
    AS3::AvmButtonBinding* b = dynamic_cast<AS3::AvmButtonBinding*>(button->GetBinding());
    ASSERT_NE(b, nullptr);
    // The record's states each got a state sprite holding the square.
    const uint8_t states = button->GetButtonDef()->GetRecords()[0].States;
    static constexpr uint8_t Bits[] = {ButtonRecord::State_Up, ButtonRecord::State_Over,
                                       ButtonRecord::State_Down, ButtonRecord::State_HitTest};
    for (unsigned s = 0; s < ButtonObject::ListCount; ++s)
    {
        SCOPED_TRACE(s);
        const bool named = states & Bits[s];
        ASSERT_EQ(button->States[s].Entries.GetSize(), named ? 1u : 0u);
        if (!named) continue;
        auto* holder = static_cast<DisplayObjContainer*>(button->States[s].Entries[0].Object.GetPtr());
        EXPECT_EQ(holder->GetNumChildren(), 1u);
        EXPECT_EQ(holder->Id, int32_t(AS3::AvmButtonBinding::StateSpriteId));
    }
    auto* node = static_cast<Render::TreeContainer*>(button->GetRenderNode());
    auto shown = [&]() -> Render::TreeNode* { return node->GetChildCount() ? node->GetAt(0) : nullptr; };
    EXPECT_EQ(node->GetChildCount(), 1u);

    // Each record index shows its state's node, or nothing for an empty state.
    for (unsigned s = 0; s <= ButtonObject::List_Down; ++s)
    {
        SCOPED_TRACE(s);
        b->ShowState(s);
        const bool named = states & Bits[s];
        EXPECT_EQ(shown(), named ? button->States[s].Container.GetPtr() : nullptr);
        EXPECT_LE(node->GetChildCount(), 1u);
        if (named) EXPECT_EQ(button->States[s].Entries[0].Object->Parent, button);
    }
    // Showing the state already shown moves nothing.
    b->ShowState(ButtonObject::List_Up);
    Render::TreeNode* up = shown();
    b->ShowState(ButtonObject::List_Up);
    EXPECT_EQ(shown(), up);

    // Cursor: the hand while enabled.
    EXPECT_EQ(b->GetCursorType(), 1u);
    button->InteractiveFlags &= ~InteractiveObject::IFlag_Enabled;
    EXPECT_EQ(b->GetCursorType(), 0u);

    // The hit-test state: one object, or none.
    b->SetHitTestState(Child(0));
    EXPECT_EQ(button->States[ButtonObject::List_Hit].Entries.GetSize(), 1u);
    b->SetHitTestState(nullptr);
    EXPECT_EQ(button->States[ButtonObject::List_Hit].Entries.GetSize(), 0u);

    // Removed: state changes do nothing.
    const int32_t depth = button->Depth;
    button->Depth = -2;
    b->ShowState(ButtonObject::List_Over);
    EXPECT_EQ(shown(), up);
    button->Depth = depth;
}

} // namespace

// A timeline sprite plays its frames only when its script class is a movie clip.
TEST_F(SpriteBinding, OnlyAMovieClipClassPlaysATimelineSpritesFrames)
{
    auto* p = static_cast<Sprite*>(Named("p"));
    ASSERT_NE(p, nullptr);
    for (const auto& [className, plays] :
         {std::pair{"flash.display.MovieClip", true}, std::pair{"flash.display.Sprite", false}})
    {
        SCOPED_TRACE(className);
        Ptr<AS3::BoundSprite> s;
        s.Adopt(new (Scene->Movie->GetHeap()) AS3::BoundSprite(
            p->GetDefinition(), Scene->Def.GetPtr(), Scene->Movie->ScriptRoot.GetPtr(), Root(), 50, true));
        Scene->Loose.emplace_back(s.GetPtr());
        ASSERT_TRUE(s->GetSpriteBinding()->SetClassNameOverride(className));
        ASSERT_TRUE(s->GetSpriteBinding()->CreateASInstance());
        const uint32_t start = s->GetCurrentFrame();
        s->AdvanceFrame(true, 0.0f);
        EXPECT_EQ(s->GetCurrentFrame() != start, plays);
    }
}

// A movie whose root places the square named "sq" (depth 4), a morph named "mo" (depth 5) and the
// square again without a name (depth 6).
class NamedPlacements : public BindingFixture
{
protected:
    static constexpr uint16_t MorphId = 9;
    std::vector<uint8_t> MovieBytes() override
    {
        return SceneMovie(
            [](LsTest::SwfWriter& tags)
            {
                using R = LsTest::ShapeRecordLayout;
                LsTest::MorphLayout morph;
                morph.Lines = {LsTest::MorphLine(20, 20, 0xFF000000, 0xFF000000)};
                morph.StartRecords = {R::Style(std::pair{0, 0}, std::nullopt, std::nullopt, 1u),
                                      R::LineTo(400, 0)};
                morph.EndRecords = {R::Style(std::pair{0, 0}, std::nullopt), R::LineTo(0, 400)};
                LsTest::DefineMorphShape(tags, 84, MorphId, morph);
                tags.Place(Named(SquareId, 4, "sq"), false);
                tags.Place(Named(MorphId, 5, "mo"), false);
                tags.PlaceObject2(SquareId, 6, LsTest::MatrixLayout());
            });
    }
};

// Shapes and morphs take their record's name as sprites do, so scripts find them by it; a morph is a
// MorphShape.
TEST_F(NamedPlacements, EveryNamedPlacementIsNamedAndStoredUnderItsName)
{
    const struct
    {
        uint16_t Depth;
        const char* Name;
        const char* Class;
    } cases[] = {{4, "sq", "flash.display.Shape"}, {5, "mo", "flash.display.MorphShape"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        DisplayObject* o = Root()->GetChildAtDepth(c.Depth);
        ASSERT_NE(o, nullptr);
        EXPECT_STREQ(o->GetName().ToCStr(), c.Name);
        EXPECT_FALSE(o->DisplayFlags & DisplayObject::DFlag_DefaultName);
        EXPECT_EQ(ClassOf(o), c.Class);
        EXPECT_EQ(Root()->GetDisplayList().FindByName(Scene->Str(c.Name), true), o);
    }
    DisplayObject* unnamed = Root()->GetChildAtDepth(6);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_TRUE(unnamed->DisplayFlags & DisplayObject::DFlag_DefaultName);
}
