// Containers on a real movie and render tree: timeline replacement (unknown ids, visibility hand-over),
// containment, clip layers in point tests and the topmost search, level roots, name trees, root nodes,
// and children that vanish while a mouse record is being handed out.
#include "fx/core/DisplayObjContainer.h"

#include "fx/as3/AvmDisplayObj.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/ControlTags.h"
#include "fx/load/MovieData.h"
#include "fx/load/MovieDef.h"
#include "fx/load/PlaceInfo.h"
#include "render/tree/TreeNode.h"
#include "tests/fx/core/support/DisplayListSupport.h"
#include "tests/fx/core/support/FakeScriptRoot.h"
#include "tests/fx/core/support/MovieFixture.h"
#include "tests/fx/load/RecordingLog.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using Render::Matrix2x4;
using Render::PointF;
using Render::RectF;

namespace
{

// A shape-like child: hit and bounded by one rectangle in its local twips.
class RectShape final : public DisplayObject
{
public:
    RectShape(AS3::ScriptRoot* root, DisplayObjectBase* parent, int32_t id, RectF rect)
        : DisplayObject(root, parent, id), Rect(rect)
    {
    }
    Render::TreeNode* CreateRenderNode(Render::ContextImpl::Context& context) const override
    {
        return context.CreateTreeShape();
    }
    CharacterDef* GetCharacterDef() const override { return nullptr; }
    RectF GetBounds(const Matrix2x4& m) const override { return m.EncloseTransform(Rect); }
    RectF GetRectBounds(const Matrix2x4& m) const override { return m.EncloseTransform(Rect); }
    bool PointTestLocal(PointF p, uint8_t mode) const override
    {
        if ((mode & 2) && !GetVisible()) return false;
        return p.x >= Rect.x1 && p.x <= Rect.x2 && p.y >= Rect.y1 && p.y <= Rect.y2;
    }

    RectF Rect;
};

// A plain container; with a binding it also answers the script side's container questions, and a
// hook runs when it is handed a mouse record.
class HookedContainer final : public DisplayObjContainer
{
public:
    HookedContainer(MovieDef* def, AS3::ScriptRoot* root, DisplayObjectBase* parent, int32_t id, bool bound)
        : DisplayObjContainer(def, root, parent, id)
    {
        if (!bound) return;
        auto* binding = new (BindingStorage) FakeCore::FakeBinding;
        binding->Container = true;
        SetBinding(binding);
    }
    CharacterDef* GetCharacterDef() const override { return nullptr; }
    void OnMouseRecord(const EventId& record) override
    {
        Ptr<HookedContainer> hold(this); // the hook may remove this child
        ++MouseRecords;
        if (OnMouse) OnMouse(this);
        DisplayObjContainer::OnMouseRecord(record);
    }
    bool OnKeyEvent(const EventId& event) override
    {
        if (KeyLog) KeyLog->push_back(Id);
        return DisplayObjContainer::OnKeyEvent(event);
    }
    FakeCore::FakeBinding* Binding() const { return static_cast<FakeCore::FakeBinding*>(GetBinding()); }

    std::function<void(HookedContainer*)> OnMouse;
    std::vector<int32_t>* KeyLog = nullptr;
    int MouseRecords = 0;

private:
    alignas(FakeCore::FakeBinding) unsigned char BindingStorage[sizeof(FakeCore::FakeBinding)];
};

// A root that makes the definitions' root nodes the way the engine's root does.
class NodeMakingRoot : public FakeCore::FakeScriptRoot
{
public:
    using FakeScriptRoot::FakeScriptRoot;
    MovieDefRootNode* CreateMovieDefRootNode(MemoryHeap* heap, MovieDef* def, bool importFlag) override
    {
        auto* node = new (heap) MovieDefRootNode;
        if (!node) return nullptr;
        node->Def = def;
        node->LoadStatusFixed = importFlag;
        return node;
    }
};
using NodeMakingSupport = FakeCore::BasicFakeAS3Support<NodeMakingRoot>;

CharPosInfo Placement(int32_t depth, uint32_t id, uint16_t clipDepth = 0)
{
    CharPosInfo pos;
    pos.Depth = depth;
    pos.CharacterId = id;
    pos.ClipDepth = clipDepth;
    pos.Flags = CharPosInfo::Flag_Depth | CharPosInfo::Flag_CharacterId;
    return pos;
}

class DisplayObjContainerTest : public FakeCore::MovieFixture<NodeMakingSupport>
{
public:
    static constexpr uint32_t KnownIds[] = {1, 2, 3};

    void SetUp() override
    {
        MovieFixture::SetUp();
        if (HasFatalFailure()) return;
        Movie->SetState(State_AS3Support, Support.GetPtr());
        Log.Adopt(new LsTest::RecordingLog);
        Movie->SetLog(Log.GetPtr());

        Data.Adopt(new MovieData(ResourceKey(), MovieData::MovieDataType_Flash, String("main.swf")));
        Def.Adopt(new MovieDef(Data.GetPtr(), nullptr, nullptr, 0, nullptr, nullptr, false));
        for (uint32_t id : KnownIds)
        {
            Ptr<EmptyCharacterDef> character;
            character.Adopt(new EmptyCharacterDef(0x8500, 1));
            character->SetId(id);
            Data->GetContent()->AddResource(id, character.GetPtr());
        }
        // Every known id becomes a visible rectangle carrying that id.
        Support->Factory = [this](MovieImpl*, const CharacterCreateRecord&, DisplayObjContainer* parent,
                                  uint32_t id, uint32_t) -> DisplayObject*
        {
            ++Created;
            return Shape(parent, RectF{0, 0, 100, 100}, int32_t(id));
        };
    }
    void TearDown() override
    {
        Roots.clear();
        if (Movie)
        {
            Movie->MainMovie = nullptr;
            Movie->Release();
            Movie = nullptr;
        }
        // The movie goes before the definition it plays.
        Def.Clear();
        Data.Clear();
        Log.Clear();
        MovieFixture::TearDown();
    }

    // A parentless container kept until the test ends.
    HookedContainer* Root(bool bound = false)
    {
        Roots.emplace_back();
        Roots.back().Adopt(Container(nullptr, bound));
        return static_cast<HookedContainer*>(Roots.back().GetPtr());
    }
    HookedContainer* Container(DisplayObjContainer* parent, bool bound = false, int32_t id = 9)
    {
        return new (Movie->GetHeap())
            HookedContainer(Def.GetPtr(), Movie->ScriptRoot.GetPtr(), parent, id, bound);
    }
    RectShape* Shape(DisplayObjectBase* parent, RectF rect, int32_t id = 1)
    {
        return new (Movie->GetHeap()) RectShape(Movie->ScriptRoot.GetPtr(), parent, id, rect);
    }
    // Places a new child (its creation reference handed to the list).
    template <class T>
    T* Place(DisplayObjContainer* parent, T* child, int32_t depth, uint16_t clipDepth = 0)
    {
        parent->mDisplayList.AddDisplayObject(parent, Placement(depth, uint32_t(child->Id), clipDepth), child,
                                              false);
        child->Release();
        return child;
    }
    ASString Name(const char* text) { return Strings->CreateString(text); }

    static void ExpectTreeInStep(DisplayObjContainer* container)
    {
        EXPECT_EQ(FakeCore::CheckRenderSync(container->mDisplayList, container->GetRenderContainer()), "");
    }

    Ptr<LsTest::RecordingLog> Log;
    Ptr<MovieData> Data;
    Ptr<MovieDef> Def;
    std::vector<Ptr<DisplayObject>> Roots;
    int Created = 0;
};

// An id the definition does not know is reported with its low 16 bits and leaves the list, the
// tree and the caller's out pointer as they were.
TEST_F(DisplayObjContainerTest, ReplacingWithAnUnknownIdLogsAndChangesNothing)
{
    struct Case
    {
        uint32_t Id;
        const char* Text;
    } cases[] = {
        {77, "DisplayObjContainer::ReplaceDisplayObject() - unknown cid = 77"},
        {0x20007, "DisplayObjContainer::ReplaceDisplayObject() - unknown cid = 7"}, // beyond 16 bits
    };
    HookedContainer* root = Root();
    RectShape* child = Place(root, Shape(root, RectF{0, 0, 10, 10}, 1), 5);
    const uint32_t nodes = root->GetRenderContainer()->GetChildCount();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Id);
        DisplayObject* out = child;
        TimelineContainer* timeline = root;
        timeline->ReplaceDisplayObject(Placement(5, c.Id), Name("n"), &out);
        EXPECT_TRUE(Log->Has(LogMessageId::Error, c.Text));
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(root->GetNumChildren(), 1u);
        EXPECT_EQ(root->GetChildAtDepth(5), child);
        EXPECT_EQ(root->GetRenderContainer()->GetChildCount(), nodes);
        EXPECT_EQ(Created, 0);
    }

    // A host with no log at all: the same refusal, unreported.
    Lodestone::Log* global = Lodestone::Log::GetGlobalLog();
    Lodestone::Log::SetGlobalLog(nullptr);
    Movie->SetState(State_Log, nullptr);
    DisplayObject* out = child;
    static_cast<TimelineContainer*>(root)->ReplaceDisplayObject(Placement(5, 77), Name("n"), &out);
    Lodestone::Log::SetGlobalLog(global);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(root->GetChildAtDepth(5), child);
}

// The replaced child's visibility goes to a replacement of the same character only; one of another
// character keeps its own unless the record says otherwise.
TEST_F(DisplayObjContainerTest, ReplacementTakesVisibilityOnlyFromTheSameCharacter)
{
    struct Case
    {
        uint32_t OldId;
        bool OldVisible;
        uint32_t NewId;
        int RecordVisible; // -1: the record carries none
        bool Expected;
    } cases[] = {
        {1, false, 1, -1, false}, {1, true, 1, -1, true},
        {1, false, 2, -1, true},  {1, false, 1, 1, false}, // the old child's invisibility is applied last
        {1, true, 2, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.OldId << (c.OldVisible ? " visible -> " : " hidden -> ")
                                        << c.NewId << " record " << c.RecordVisible);
        HookedContainer* root = Root();
        RectShape* old = Place(root, Shape(root, RectF{0, 0, 10, 10}, int32_t(c.OldId)), 3);
        old->SetVisible(c.OldVisible);
        CharPosInfo pos = Placement(3, c.NewId);
        if (c.RecordVisible >= 0)
        {
            pos.Flags |= CharPosInfo::Flag_Visible;
            pos.Visible = uint8_t(c.RecordVisible);
        }
        DisplayObject* out = nullptr;
        root->ReplaceDisplayObject(pos, Name("replacement"), &out);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out, root->GetChildAtDepth(3));
        EXPECT_EQ(out->Id, int32_t(c.NewId));
        EXPECT_EQ(out->GetName(), Name("replacement"));
        EXPECT_EQ(out->GetVisible(), c.Expected);
        EXPECT_EQ(root->GetNumChildren(), 1u);
        ExpectTreeInStep(root);
    }
}

// The loader's frame tags work on a real container through the timeline interface: removal by id
// and by any id, and the background colour, which reaches the movie once.
TEST_F(DisplayObjContainerTest, FrameTagsDriveTheContainerAndItsMovie)
{
    HookedContainer* root = Root();
    Place(root, Shape(root, RectF{0, 0, 1, 1}, 1), 3);
    Place(root, Shape(root, RectF{0, 0, 1, 1}, 2), 4);

    RemoveObjectTag wrongId;
    wrongId.Depth = 3;
    wrongId.CharacterId = 2;
    wrongId.Execute(root);
    EXPECT_NE(root->GetChildAtDepth(3), nullptr);
    RemoveObjectTag byId;
    byId.Depth = 3;
    byId.CharacterId = 1;
    byId.Execute(root);
    EXPECT_EQ(root->GetChildAtDepth(3), nullptr);
    RemoveObject2Tag anyId;
    anyId.Depth = 4;
    anyId.Execute(root);
    EXPECT_EQ(root->GetNumChildren(), 0u);
    ExpectTreeInStep(root);

    SetBackgroundColorTag first, second;
    first.BackgroundColor = Render::Color(10, 20, 30, 0);
    second.BackgroundColor = Render::Color(40, 50, 60, 0);
    first.Execute(root);
    second.Execute(root);
    EXPECT_EQ(Movie->BackgroundColor.GetRed(), 10);
    EXPECT_EQ(Movie->BackgroundColor.GetGreen(), 20);
    EXPECT_EQ(Movie->BackgroundColor.GetBlue(), 30);
    EXPECT_EQ(Movie->BackgroundColor.GetAlpha(), 255); // the movie's own alpha stays
}

// Containment goes down through containers only; a grandchild hung under a plain child is not found.
TEST_F(DisplayObjContainerTest, ContainsLooksThroughContainerChildrenOnly)
{
    HookedContainer* root = Root();
    RectShape* plain = Place(root, Shape(root, RectF{0, 0, 1, 1}), 1);
    HookedContainer* inner = Place(root, Container(root), 2);
    RectShape* deep = Place(inner, Shape(inner, RectF{0, 0, 1, 1}), 1);
    Ptr<RectShape> underPlain;
    underPlain.Adopt(Shape(plain, RectF{0, 0, 1, 1}));

    EXPECT_TRUE(root->Contains(root));
    EXPECT_TRUE(root->Contains(plain));
    EXPECT_TRUE(root->Contains(deep));
    EXPECT_FALSE(root->Contains(underPlain.GetPtr()));
    EXPECT_FALSE(inner->Contains(plain));
    EXPECT_FALSE(root->Contains(nullptr));

    // Removal answers the child's index, -1 for an object that is not a direct child.
    Ptr<RectShape> held(deep);
    EXPECT_EQ(root->RemoveChildObject(deep), -1);
    EXPECT_EQ(inner->RemoveChildObject(deep), 0);
    EXPECT_FALSE(root->Contains(deep));
    EXPECT_EQ(inner->RemoveChildObject(deep), -1);
    ExpectTreeInStep(inner);
}

// A clip layer first in the list masks its group: its members are hit only where it is, it is never
// hit itself, and children past its clip depth are not masked. The topmost search hands the same mask
// to the script side.
TEST_F(DisplayObjContainerTest, FirstChildClipLayerMasksOnlyItsGroup)
{
    HookedContainer* root = Root(true);
    root->FocusGroupMask = 0xFFFF;
    Place(root, Shape(root, RectF{0, 0, 100, 100}), 1, 3); // the clip layer, clipping depths 2 and 3
    Place(root, Shape(root, RectF{50, 0, 150, 100}), 2);
    Place(root, Shape(root, RectF{0, 50, 150, 150}), 3);
    Place(root, Shape(root, RectF{200, 0, 300, 100}), 4);
    ExpectTreeInStep(root);

    struct Case
    {
        PointF P;
        bool Hit;
        std::vector<uint8_t> Mask;
    } cases[] = {
        {{75, 25}, true, {1, 1, 1, 1}},                                    // member inside the layer
        {{125, 25}, false, {0, 0, 0, 1}},                                  // member outside the layer
        {{25, 25}, false, {1, 1, 1, 1}},                                   // only the layer itself
        {{25, 75}, true, {1, 1, 1, 1}},   {{250, 50}, true, {0, 0, 0, 1}}, // past the clip depth
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.P.x << "," << c.P.y);
        EXPECT_EQ(root->PointTestLocal(c.P, 1), c.Hit);
        ArrayPOD<uint8_t> mask;
        root->CalcClipHitMask(&mask, c.P);
        EXPECT_EQ(std::vector<uint8_t>(&mask[0], &mask[0] + mask.GetSize()), c.Mask);

        TopMostQuery query;
        EXPECT_EQ(root->GetTopMostMouseEntity(c.P, &query), DisplayObjectBase::TopMost_NoChildHit);
        EXPECT_EQ(root->Binding()->LastClipHitMask, c.Mask);
    }
    EXPECT_EQ(root->Binding()->TopMostSearches, 5);

    // Without clip layers nothing is masked.
    HookedContainer* plain = Root();
    Place(plain, Shape(plain, RectF{0, 0, 10, 10}), 1);
    ArrayPOD<uint8_t> mask;
    plain->CalcClipHitMask(&mask, PointF{5, 5});
    EXPECT_EQ(mask.GetSize(), 0u);
    EXPECT_TRUE(plain->PointTestLocal(PointF{5, 5}, 1));

    // A clip layer inside another's group is one of its members, as in the render tree: it masks
    // nothing of its own.
    HookedContainer* nested = Root();
    Place(nested, Shape(nested, RectF{0, 0, 100, 100}), 1, 5);
    Place(nested, Shape(nested, RectF{0, 0, 10, 10}), 2, 3);
    Place(nested, Shape(nested, RectF{0, 0, 150, 150}), 3);
    ExpectTreeInStep(nested);
    nested->CalcClipHitMask(&mask, PointF{50, 50});
    EXPECT_EQ(std::vector<uint8_t>(&mask[0], &mask[0] + mask.GetSize()), (std::vector<uint8_t>{1, 1, 1}));
    EXPECT_TRUE(nested->PointTestLocal(PointF{50, 50}, 1));
    EXPECT_FALSE(nested->PointTestLocal(PointF{120, 50}, 1));
}

// The topmost search reaches the script side only for a visible, hit-taking container of an allowed
// focus group that is not passed over and whose mask covers the point; the point tests share the mask.
TEST_F(DisplayObjContainerTest, TopMostSearchGuardsAndMask)
{
    struct Case
    {
        const char* What;
        std::function<void(HookedContainer*, RectShape*, TopMostQuery*)> Setup;
        PointF P;
        bool Searched;
        bool PointHit;
    } cases[] = {
        {"plain", nullptr, {75, 25}, true, true},
        {"no mouse hits",
         [](HookedContainer* c, RectShape*, TopMostQuery*)
         { c->InteractiveFlags |= InteractiveObject::IFlag_NoMouseHit; },
         {75, 25},
         false,
         false},
        {"invisible",
         [](HookedContainer* c, RectShape*, TopMostQuery*) { c->SetVisible(false); },
         {75, 25},
         false,
         true},
        {"passed over",
         [](HookedContainer* c, RectShape*, TopMostQuery* q) { q->IgnoreObject = c; },
         {75, 25},
         false,
         true},
        {"other focus group",
         [](HookedContainer* c, RectShape*, TopMostQuery*) { c->FocusGroupMask = 0x2; },
         {75, 25},
         false,
         true},
        {"masked out",
         [](HookedContainer*, RectShape* m, TopMostQuery*) {
             m->Rect = RectF{0, 0, 50, 50};
         },
         {75, 25},
         false,
         false},
        {"masked in",
         [](HookedContainer*, RectShape* m, TopMostQuery*) {
             m->Rect = RectF{50, 0, 100, 50};
         },
         {75, 25},
         true,
         true},
        {"mask unloading",
         [](HookedContainer*, RectShape* m, TopMostQuery*)
         {
             m->Rect = RectF{0, 0, 50, 50};
             m->Flags |= DisplayObjectBase::Flag_UnloadEventSent;
         },
         {75, 25},
         true,
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        HookedContainer* root = Root(true);
        root->FocusGroupMask = 0xFFFF;
        Place(root, Shape(root, RectF{0, 0, 100, 100}), 1);
        // A mask covering everything until the case narrows it; the two links as masks make them.
        RectShape* mask = Shape(nullptr, RectF{-1000, -1000, 1000, 1000});
        root->MaskLink = mask; // takes the creation reference
        mask->MaskLink = root;
        mask->DisplayFlags |= DisplayObject::DFlag_UsedAsMask;

        TopMostQuery query;
        query.Result = root;
        if (c.Setup) c.Setup(root, mask, &query);
        const int answer = root->GetTopMostMouseEntity(c.P, &query);
        EXPECT_EQ(root->Binding()->TopMostSearches, c.Searched ? 1 : 0);
        if (!c.Searched)
        {
            EXPECT_EQ(answer, DisplayObjectBase::TopMost_NoHit);
            EXPECT_EQ(query.Result, nullptr);
        }
        EXPECT_EQ(root->PointTestLocal(c.P, 1), c.PointHit);
    }
}

// A level root gets every focus group, joins the play list, and its focus rectangle: on for level 0
// whatever it inherited, else the main movie's setting made explicit.
TEST_F(DisplayObjContainerTest, SetLevelSettlesFocusRectangleAndPlayList)
{
    struct Case
    {
        int32_t Level;
        uint32_t MainFlags; // 0: no main movie
        bool Expected;
    } cases[] = {
        {0, 0, true},
        {0, InteractiveObject::IFlag_FocusRectExplicit, true},
        {1, InteractiveObject::IFlag_FocusRect | InteractiveObject::IFlag_FocusRectExplicit, true},
        {1, InteractiveObject::IFlag_FocusRectExplicit, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "level " << c.Level << " main " << c.MainFlags);
        HookedContainer* main = Root();
        main->InteractiveFlags = (main->InteractiveFlags & ~0x180u) | c.MainFlags;
        Movie->MainMovie = c.MainFlags ? main : nullptr;
        HookedContainer* level = Root();
        // Inherited setting says no.
        level->InteractiveFlags |= InteractiveObject::IFlag_FocusRectExplicit;
        level->SetLevel(c.Level);
        EXPECT_EQ(level->IsFocusRectEnabled(), c.Expected);
        EXPECT_TRUE(level->InteractiveFlags & InteractiveObject::IFlag_FocusRectExplicit);
        EXPECT_EQ(level->FocusGroupMask, 0xFFFF);
        EXPECT_TRUE(level->IsInPlayList());
        level->SetLevel(c.Level); // a second call does not add it again
        EXPECT_EQ(Movie->PlayListHead, level);
        Movie->MainMovie = nullptr;
    }
    // One entry per level root, and the list ends.
    int onList = 0;
    for (InteractiveObject* o = Movie->PlayListHead; o && onList < 100; o = o->PlayNext)
        ++onList;
    EXPECT_EQ(onList, 4);
}

// State-change flags and focus-group masks go to every interactive descendant, the scale-9 mark to
// every descendant once the container has it; a container without it leaves its children alone.
TEST_F(DisplayObjContainerTest, PropagationsReachTheDescendants)
{
    HookedContainer* root = Root();
    RectShape* shape = Place(root, Shape(root, RectF{0, 0, 1, 1}), 1);
    HookedContainer* inner = Place(root, Container(root), 2);
    HookedContainer* deep = Place(inner, Container(inner), 1);

    root->SetStateChangeFlags(0x5);
    root->SetFocusGroupMask(0x6);
    for (InteractiveObject* o :
         {static_cast<InteractiveObject*>(inner), static_cast<InteractiveObject*>(deep)})
    {
        EXPECT_EQ(o->GetStateChangeFlags(), 0x5);
        EXPECT_EQ(o->FocusGroupMask, 0x6);
    }

    inner->PropagateScale9GridExists(); // neither marked nor with a grid: nothing
    EXPECT_FALSE(deep->Flags & DisplayObjectBase::Flag_Scale9Active);
    root->Flags |= DisplayObjectBase::Flag_Scale9Active;
    root->PropagateScale9GridExists();
    for (DisplayObjectBase* o :
         {static_cast<DisplayObjectBase*>(shape), static_cast<DisplayObjectBase*>(inner),
          static_cast<DisplayObjectBase*>(deep)})
        EXPECT_TRUE(o->Flags & DisplayObjectBase::Flag_Scale9Active);
}

// One node per child in display order, containers recursing; a child that is no full display
// object is "Unnamed".
TEST_F(DisplayObjContainerTest, NameTreeFollowsTheChildren)
{
    HookedContainer* root = Root();
    Place(root, Shape(root, RectF{0, 0, 1, 1}), 1)->SetName(Name("first"));
    HookedContainer* inner = Place(root, Container(root), 2);
    inner->SetName(Name("inner"));
    Place(inner, Shape(inner, RectF{0, 0, 1, 1}), 1)->SetName(Name("deep"));
    RectShape* bare = Place(root, Shape(root, RectF{0, 0, 1, 1}), 3);
    bare->Flags &= ~DisplayObjectBase::Flag_DisplayObject;

    Ptr<NamedHolder> tree;
    tree.Adopt(new (Movie->GetHeap()) NamedHolder(String("root")));
    root->BuildNameTree(tree.GetPtr(), Movie->GetHeap());
    ASSERT_EQ(tree->Children.GetSize(), 3u);
    EXPECT_STREQ(tree->Children[0]->Name.ToCStr(), "first");
    EXPECT_STREQ(tree->Children[1]->Name.ToCStr(), "inner");
    EXPECT_STREQ(tree->Children[2]->Name.ToCStr(), "Unnamed");
    EXPECT_EQ(tree->Children[0]->Children.GetSize(), 0u);
    ASSERT_EQ(tree->Children[1]->Children.GetSize(), 1u);
    EXPECT_STREQ(tree->Children[1]->Children[0]->Name.ToCStr(), "deep");
}

// Containers of one definition share its root node and font manager; children find it through their
// parents; the last container takes it off the movie's list.
TEST_F(DisplayObjContainerTest, RootNodesAreSharedPerDefinitionAndUnlinkedByTheLastContainer)
{
    HookedContainer* a = Root();
    a->AddMovieDefRootNode(false);
    ASSERT_TRUE(a->RootDefNode);
    MovieDefRootNode* node = a->RootDefNode.GetPtr();
    EXPECT_EQ(Movie->RootDefNodes, node);
    EXPECT_NE(node->pFontManager, nullptr);
    EXPECT_EQ(a->GetFontManager(), node->pFontManager);

    HookedContainer* b = Root();
    b->AddMovieDefRootNode(false);
    EXPECT_EQ(b->RootDefNode.GetPtr(), node);
    HookedContainer* imported = Root();
    imported->AddMovieDefRootNode(true);
    EXPECT_NE(imported->RootDefNode.GetPtr(), node);
    EXPECT_EQ(Movie->RootDefNodes, imported->RootDefNode.GetPtr());

    RectShape* child = Place(b, Shape(b, RectF{0, 0, 1, 1}), 1);
    EXPECT_EQ(DisplayObjContainer::FindMovieDefRootNode(child), node);
    EXPECT_EQ(child->GetFontManager(), node->pFontManager);

    Roots.clear();
    EXPECT_EQ(Movie->RootDefNodes, nullptr);
}

// A key record goes to the visible interactive children first, then to the container itself; an
// invisible container passes it to nobody.
TEST_F(DisplayObjContainerTest, KeyRecordsReachVisibleChildrenBeforeTheContainer)
{
    std::vector<int32_t> log;
    HookedContainer* root = Root();
    root->KeyLog = &log;
    for (int32_t id : {1, 2, 3})
        Place(root, Container(root, false, id), id)->KeyLog = &log;
    root->GetChildAtDepth(2)->SetVisible(false);
    Place(root, Shape(root, RectF{0, 0, 1, 1}), 4);

    EventId key;
    key.Id = 0x40; // key down
    uint32_t handled = 0;
    root->OnKeyRecord(key, &handled);
    EXPECT_EQ(log, (std::vector<int32_t>{1, 3, root->Id}));

    log.clear();
    root->SetVisible(false);
    root->OnKeyRecord(key, &handled);
    EXPECT_TRUE(log.empty());
}

// A mouse-move record drags the container it reaches before its children and the script side hear
// of it, and only while the movie shows a cursor.
TEST_F(DisplayObjContainerTest, MouseMoveRecordsDragBeforeDispatch)
{
    struct Case
    {
        const char* Name;
        uint32_t Kind;
        uint32_t Cursors;
        float X; // expected twips
    } cases[] = {{"move", 8, 1, 200}, {"move without a cursor", 8, 0, 0}, {"press", 0x10, 1, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        HookedContainer* root = Root();
        HookedContainer* dragged = Place(root, Container(root, true), 1);
        float seen = -1;
        Place(dragged, Container(dragged), 1)->OnMouse = [&](HookedContainer*)
        { seen = dragged->GetMatrix().Tx(); };
        DragState& drag = Movie->DragStates[0];
        drag = DragState{};
        drag.Character = dragged;
        drag.MouseIndex = 0;
        Movie->MouseStates[0].X = 200;
        Movie->MouseStates[0].Y = 100;
        Movie->MouseCursorCount = c.Cursors;

        EventId record;
        record.Id = c.Kind;
        record.ControllerIndex = 0;
        root->OnMouseRecord(record);
        EXPECT_EQ(seen, c.X) << "the child sees the dragged position";
        EXPECT_EQ(dragged->GetMatrix().Tx(), c.X);
        EXPECT_EQ(dragged->Binding()->MouseRecords.size(), 1u);
        drag = DragState{};
    }
}

// Handlers that remove their siblings, themselves, or the container itself while the container hands
// out a mouse record: nobody is called after removal or twice, the tree stays in step, and the script
// side hears of the record last.
TEST_F(DisplayObjContainerTest, ChildrenRemovedDuringMouseDispatch)
{
    HookedContainer* stage = Root();
    HookedContainer* root = Place(stage, Container(stage, true), 1);
    std::map<int32_t, HookedContainer*> children;
    for (int32_t depth = 1; depth <= 6; ++depth)
        children[depth] = Place(root, Container(root, false, depth), depth);
    std::vector<int32_t> order;
    for (auto& [depth, child] : children)
        child->OnMouse = [&order, root, stage](HookedContainer* self)
        {
            order.push_back(self->Depth);
            if (self->Depth == 5)
            {
                root->RemoveDisplayObject(6, TimelineContainer::AnyCharacter);
                root->RemoveDisplayObject(5, TimelineContainer::AnyCharacter);
                root->RemoveDisplayObject(2, TimelineContainer::AnyCharacter);
            }
            if (self->Depth == 3) stage->RemoveDisplayObject(1, TimelineContainer::AnyCharacter);
        };

    Ptr<HookedContainer> holdRoot(root); // the stage lets go of it on the way
    EventId record;
    record.Id = 0x10; // mouse down
    record.ControllerIndex = 0;
    root->OnMouseRecord(record);

    EXPECT_EQ(order, (std::vector<int32_t>{6, 5, 4, 3, 1}));
    EXPECT_EQ(root->Binding()->MouseRecords.size(), 1u);
    EXPECT_EQ(stage->GetNumChildren(), 0u);
    EXPECT_EQ(root->GetNumChildren(), 3u);
    ExpectTreeInStep(root);
    ExpectTreeInStep(stage);
}

} // namespace
