// Display objects on a real movie's render tree: the lazy node, colour and visibility, matrix storage
// while detached, wrapping a node in a container, names and handles, unload and destruction.
#include "fx/core/DisplayObject.h"
#include "fx/as3/AvmDisplayObj.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/ShapeRecords.h"
#include "render/Filters.h"
#include "render/tree/TreeNode.h"
#include "tests/fx/core/support/MovieFixture.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/kernel/CountingHeap.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/ContextTestSupport.h"

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <thread>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using Render::Cxform;
using Render::Matrix2x4;
using Render::Matrix3x4;
using Render::TreeContainer;
using Render::TreeNode;

namespace
{

// What the bindings of the test objects were told.
struct BindingLog
{
    // Holds a copy of each event passed to OnEvent, in call order, so a test can count repeats as
    // well as check the contents.
    std::vector<EventId> Events;
    int Unbinds = 0;
    int Pins = 0;
    int Destroyed = 0;
};

// Writes to a log that the test owns instead of keeping counts itself. The binding dies with its
// object, and the test still needs to read the counts after that, so the log has to outlive the
// object.
class RecordingBinding final : public AS3::AvmDisplayObj
{
public:
    explicit RecordingBinding(BindingLog* log) : pLog(log) {}
    ~RecordingBinding() override { ++pLog->Destroyed; }
    void GetAbsolutePath(ASString*) const override {}
    bool OnEvent(const EventId& event) override
    {
        pLog->Events.push_back(event);
        return true;
    }
    void PinAS3Obj() override { ++pLog->Pins; }
    void UnbindFromParent() override { ++pLog->Unbinds; }
    // Hands the caller's own permission straight back, so this binding never adds an objection to
    // an unload.
    bool OnUnloading(bool mayRemove) override { return mayRemove; }

private:
    BindingLog* pLog;
};

// A plain object whose node is a container; with a log, it carries a binding in its own storage the
// way script-side objects do.
class TestObject final : public DisplayObject
{
public:
    // Without a log the storage stays raw bytes and no binding is set, which is how the tests get
    // an object with no script side.
    TestObject(AS3::ScriptRoot* root, DisplayObjectBase* parent, BindingLog* log = nullptr)
        : DisplayObject(root, parent, 1)
    {
        // Placement new builds the binding inside the object, so it has no heap block of its own
        // and must never be deleted; only its destructor may be run.
        if (log) SetBinding(new (BindingStorage) RecordingBinding(log));
    }
    TreeNode* CreateRenderNode(Render::ContextImpl::Context& context) const override
    {
        // A container rather than a leaf node, so that tests can cast an object's node to
        // TreeContainer and hang a child's node below it.
        return context.CreateTreeContainer();
    }
    CharacterDef* GetCharacterDef() const override { return nullptr; }

private:
    // Both the size and the alignment have to come from RecordingBinding, because the constructor
    // builds one directly in these bytes.
    alignas(RecordingBinding) unsigned char BindingStorage[sizeof(RecordingBinding)];
};

class DisplayObjectTest : public FakeCore::MovieFixture<>
{
public:
    void SetUp() override
    {
        MovieFixture::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function. Without this check
        // the lines below would go on to use a movie that may not have been set up.
        if (HasFatalFailure()) return;
        Notify = std::make_unique<LsTest::RecordingNotify>();
        Handle = Render::ContextImpl::DisplayHandle<Render::TreeRoot>(Movie->RenderRoot.GetPtr());
    }
    void TearDown() override
    {
        // The handle points at the movie's render root, so it is cleared before the base class
        // takes the movie down.
        Handle.Clear();
        Notify.reset();
        MovieFixture::TearDown();
    }

    // The caller owns the returned reference and ends the test with Release. The parent passed
    // here sets the upward link only: no display list is filled and the two render nodes are not
    // joined.
    TestObject* Make(DisplayObjectBase* parent = nullptr, BindingLog* log = nullptr)
    {
        return new (Movie->GetHeap()) TestObject(Movie->ScriptRoot.GetPtr(), parent, log);
    }
    // Captures and takes the snapshot: the change bits each node carried.
    std::map<const void*, uint32_t> Deliver()
    {
        Movie->RenderContext.Capture();
        // Emptied just before NextCapture, so the map holds the changes of this snapshot and
        // nothing from an earlier one. A test calls Deliver once to drain its setup changes, and
        // again to see what a later write flagged.
        Notify->Changes.clear();
        Handle.NextCapture(Notify.get());
        std::map<const void*, uint32_t> bits;
        // Changes without an entry are skipped. A node that did not change is missing from the
        // map, so indexing the result with it gives 0.
        for (const auto& c : Notify->Changes)
            if (c.pEntry) bits[c.pEntry] = c.Bits;
        return bits;
    }
    ASStringManager* StringManager() { return Strings.GetPtr(); }

    std::unique_ptr<LsTest::RecordingNotify> Notify;
    Render::ContextImpl::DisplayHandle<Render::TreeRoot> Handle;
};

// The four multipliers differ from one another, and so do the four values of the second row, so
// channels that get swapped on the way to the node show up in a comparison.
Cxform Tinted()
{
    return Cxform({0.5f, 0.25f, 1.0f, 0.75f}, {0.1f, 0.2f, 0.3f, 0.4f});
}

// Follows the node from absent to present. Reads and a redundant show must not create it, while
// the first write that changes something must.
TEST_F(DisplayObjectTest, NodeIsMadeByTheFirstWriteWithTheObjectsVisibility)
{
    TestObject* o = Make();
    // Getters answer defaults without a node.
    EXPECT_EQ(o->GetCxform(), Cxform::Identity);
    EXPECT_EQ(o->GetAlphaPercent(), 100.0);
    EXPECT_EQ(o->GetMatrix(), Matrix2x4::Identity);
    EXPECT_FALSE(o->Is3D());
    // Checked after the getters above, since any of them could have created the node just to
    // answer.
    EXPECT_EQ(o->RenderNode, nullptr);

    // Showing an object without a node leaves it without one; hiding makes it, invisible.
    o->SetVisible(true);
    EXPECT_EQ(o->RenderNode, nullptr);
    o->SetVisible(false);
    ASSERT_NE(o->RenderNode, nullptr);
    EXPECT_FALSE(o->RenderNode->IsVisible());
    EXPECT_FALSE(o->GetVisible());
    o->SetVisible(true);
    EXPECT_TRUE(o->RenderNode->IsVisible());
    o->Release();

    // A node made later takes the flag the object already has.
    TestObject* hidden = Make();
    // The flag is cleared directly because SetVisible(false) would make the node at once. This way
    // GetRenderNode is what creates it, and has to copy the flag over.
    hidden->Flags &= ~DisplayObjectBase::Flag_Visible;
    ASSERT_NE(hidden->GetRenderNode(), nullptr);
    EXPECT_FALSE(hidden->RenderNode->IsVisible());
    // Asking again must return the stored node, not create a second one.
    EXPECT_EQ(hidden->GetRenderNode(), hidden->RenderNode);
    hidden->Release();
}

// Covers alpha from both sides of the node's creation: NaN has to be dropped before a node exists
// and also once there is a colour it could spoil.
TEST_F(DisplayObjectTest, ColourAndAlphaGoToTheNode)
{
    TestObject* o = Make();
    // NaN has to be caught before anything else happens. Otherwise it would create a node and also
    // switch off timeline moves, which the next two checks rule out.
    o->SetAlphaPercent(std::nan(""));
    EXPECT_EQ(o->RenderNode, nullptr) << "NaN alpha changes nothing";
    EXPECT_TRUE(o->GetAcceptAnimMoves());

    o->SetCxform(Tinted());
    ASSERT_NE(o->RenderNode, nullptr);
    EXPECT_EQ(o->RenderNode->GetReadOnlyData()->Cx, Tinted());
    // Masked to the colour bit, because the first snapshot of a new node may carry other change
    // bits too.
    EXPECT_EQ(Deliver()[o->RenderNode] & Render::Change_Cxform, uint32_t(Render::Change_Cxform));

    o->SetAlphaPercent(30);
    Cxform expected = Tinted();
    // 30 percent is stored as the multiplier 0.3, replacing the 0.75 of the tint. The other seven
    // values have to stay as they were.
    expected.M[0][Cxform::A] = 0.3f;
    EXPECT_EQ(o->GetCxform(), expected) << "only the alpha multiplier changes";
    // The getter widens the stored float before multiplying by 100. Since 0.3f is slightly more
    // than 0.3, the answer is about 30.000001, and comparing with a plain 30 would fail.
    EXPECT_DOUBLE_EQ(o->GetAlphaPercent(), double(0.3f) * 100.0);
    EXPECT_FALSE(o->GetAcceptAnimMoves()) << "a script alpha stops timeline moves";
    o->SetAlphaPercent(std::nan(""));
    EXPECT_EQ(o->GetCxform(), expected);
    o->Release();
}

// While detached, the object's matrix lives in its DetachedMatrix record. Writes and reads go
// there, and the node only gets a change bit, so the renderer hears of the move while the node's
// own matrix stands still.
TEST_F(DisplayObjectTest, DetachedObjectKeepsItsMatrixAsideAndOnlyFlagsTheNode)
{
    TestObject* o = Make();
    const Matrix2x4 before(2, 0, 0, 2, 40, 60);
    o->SetMatrix(before);
    // Drains the changes made by creating the node and setting its first matrix, so the exact
    // comparisons further down see the detached writes alone.
    Deliver();

    // The detached state is built by hand and needs both parts: the record that stores the matrix
    // and the flag that marks the node as detached.
    o->DetachedMatrix = NewMovieClipRecord<DetachedMatrixData>(o);
    ASSERT_NE(o->DetachedMatrix, nullptr);
    o->DetachedMatrix->SavedMatrix = Matrix3x4(before);
    o->Flags |= DisplayObjectBase::Flag_NodeDetached;

    const Matrix2x4 moved(1, 0, 0, 1, 100, 200);
    o->SetMatrix(moved);
    EXPECT_EQ(o->GetMatrix(), moved);
    EXPECT_EQ(o->RenderNode->GetReadOnlyData()->GetMatrix2D(), before) << "the node keeps its matrix";
    const Matrix3x4& saved = o->DetachedMatrix->SavedMatrix;
    // A 2D matrix has two rows, so storing it in the 3x4 record must also fill the third row with
    // the identity's 0, 0, 1, 0. Stale values there would give the object depth.
    EXPECT_EQ(saved.M[2][0], 0.0f);
    EXPECT_EQ(saved.M[2][2], 1.0f);
    EXPECT_EQ(saved.M[2][3], 0.0f);
    // Compared for equality, not masked: a detached move must flag the matrix and nothing else.
    EXPECT_EQ(Deliver()[o->RenderNode], uint32_t(Render::Change_Matrix));

    // A script move lands in the saved matrix as well.
    o->SetX(3);
    // SetX takes pixels and the matrix holds twips, 20 to the pixel, so 3 becomes 60. The y
    // translation of 200 from the previous move is kept, which shows that the setter started from
    // the saved matrix and not from the node's.
    EXPECT_EQ(o->GetMatrix(), Matrix2x4(1, 0, 0, 1, 60, 200));
    EXPECT_EQ(o->RenderNode->GetReadOnlyData()->GetMatrix2D(), before);
    EXPECT_EQ(Deliver()[o->RenderNode], uint32_t(Render::Change_Matrix));

    Matrix3x4 m3;
    m3.M[2][3] = 500;
    o->SetMatrix3D(m3);
    // The record remembers that its matrix is now a 3D one, because the node, still 2D, cannot
    // tell.
    EXPECT_EQ(o->DetachedMatrix->Saved3D, 1);
    EXPECT_EQ(o->GetMatrix3D(), m3);
    EXPECT_FALSE(o->RenderNode->GetReadOnlyData()->Is3D());
    EXPECT_EQ(Deliver()[o->RenderNode], uint32_t(Render::Change_Matrix));
    o->Release();
}

// Builds a set holding one blur filter. The wrapper test later counts that one filter to see that
// the set arrived whole.
Ptr<Render::FilterSet> BlurSet()
{
    Render::FilterParams p(Render::Filter_Blur);
    p.BlurX = p.BlurY = 40.0f;
    Ptr<Render::Filter> f;
    f.Adopt(new Render::BlurFilter(p));
    Ptr<Render::FilterSet> set;
    set.Adopt(new Render::FilterSet(f.GetPtr()));
    return set;
}

// Wrapping puts a new container between the parent and the old node. Whatever changes the look
// must end up on the container and be reset on the node; left on both it would apply twice, left
// on the node alone it would escape later writes to the object.
TEST_F(DisplayObjectTest, WrapperTakesTheNodesPlaceAndEveryVisualState)
{
    TreeContainer* parentNode = Movie->RenderContext.CreateTreeContainer();
    TreeContainer* before = Movie->RenderContext.CreateTreeContainer();
    TreeContainer* after = Movie->RenderContext.CreateTreeContainer();
    TreeContainer* mask = Movie->RenderContext.CreateTreeContainer();
    TestObject* o = Make();
    TreeNode* node = o->GetRenderNode();
    // The node goes between two siblings, so a wrapper that was appended or put first would land
    // at a different index from 1.
    parentNode->Add(before);
    parentNode->Add(node);
    parentNode->Add(after);

    const Matrix2x4 m(1, 0, 0, 1, 20, 40);
    const Render::RectF grid{0, 0, 100, 100};
    Ptr<Render::FilterSet> filters = BlurSet();
    // Matrix, colour and visibility go through the object, the remaining states straight to its
    // node. Wrapping has to carry over both kinds.
    o->SetMatrix(m);
    o->SetCxform(Tinted());
    o->SetVisible(false);
    node->SetBlendMode(Render::Blend_Multiply);
    node->SetScale9Grid(grid);
    node->SetMaskNode(mask);
    node->SetFilters(filters.GetPtr());

    TreeContainer* wrapper = o->WrapRenderNodeInContainer();
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(o->RenderNode, wrapper);
    ASSERT_EQ(parentNode->GetChildCount(), 3u);
    EXPECT_EQ(parentNode->GetAt(1), wrapper) << "the old node's index";
    ASSERT_EQ(wrapper->GetChildCount(), 1u);
    EXPECT_EQ(wrapper->GetAt(0), node);
    EXPECT_EQ(node->GetParent(), wrapper);

    const TreeNode::NodeData* w = wrapper->GetReadOnlyData();
    const TreeNode::NodeData* n = node->GetReadOnlyData();
    EXPECT_EQ(w->GetMatrix2D(), m);
    // If the node kept its matrix as well, the offset of 20, 40 would count twice and the content
    // would appear at 40, 80.
    EXPECT_EQ(n->GetMatrix2D(), Matrix2x4::Identity);
    EXPECT_EQ(w->Cx, Tinted());
    // The same holds for colour: a first multiplier of 0.5 left on both nodes would come out as
    // 0.25.
    EXPECT_EQ(n->Cx, Cxform::Identity);
    EXPECT_FALSE(w->IsVisible());
    // The object's writes now reach the wrapper. A wrapped node left invisible would stay hidden
    // after SetVisible(true).
    EXPECT_TRUE(n->IsVisible());
    ASSERT_NE(wrapper->GetState(Render::State_BlendMode), nullptr);
    EXPECT_EQ(wrapper->GetState(Render::State_BlendMode)->Data, uintptr_t(Render::Blend_Multiply));
    EXPECT_EQ(node->GetState(Render::State_BlendMode), nullptr);
    ASSERT_NE(wrapper->GetState(Render::State_Scale9), nullptr);
    EXPECT_EQ(wrapper->GetState(Render::State_Scale9)->GetData<Render::Scale9GridState>()->Rect, grid);
    EXPECT_EQ(node->GetState(Render::State_Scale9), nullptr);
    ASSERT_NE(wrapper->GetState(Render::State_MaskNode), nullptr);
    EXPECT_EQ(wrapper->GetState(Render::State_MaskNode)->GetData<Render::ContextImpl::Entry>(), mask);
    // The mask is reparented along with the state that names it, so the link from owner to mask
    // and the link back agree.
    EXPECT_EQ(mask->GetParent(), wrapper);
    EXPECT_TRUE(mask->GetReadOnlyData()->Flags & Render::NodeFlag_IsMask);
    EXPECT_FALSE(n->Flags & Render::NodeFlag_HasMask);
    // Filters move like every other state: left on the wrapped node they would be drawn twice.
    ASSERT_NE(wrapper->GetState(Render::State_Filters), nullptr);
    EXPECT_EQ(wrapper->GetState(Render::State_Filters)->GetData<Render::FilterSet>()->GetFilterCount(), 1u);
    EXPECT_EQ(node->GetState(Render::State_Filters), nullptr);
    EXPECT_FALSE(n->Flags & Render::NodeFlag_HasFilters);

    o->Release();
    // These four were created by the test, so it gives their references back itself. The wrapped
    // node is not in the list because the test took no reference to it.
    for (TreeNode* t : {static_cast<TreeNode*>(parentNode), static_cast<TreeNode*>(before),
                        static_cast<TreeNode*>(after), static_cast<TreeNode*>(mask)})
        t->Release();
}

// Here the wrapped node is itself a mask, so the link to repair is in another node: its owner must
// be pointed at the wrapper. The 3D matrix checks that the move is not limited to 2D matrices.
TEST_F(DisplayObjectTest, WrappingAMaskNodeMakesTheWrapperTheMaskAndA3DNodeMovesItsMatrix)
{
    TreeContainer* owner = Movie->RenderContext.CreateTreeContainer();
    TestObject* o = Make();
    TreeNode* node = o->GetRenderNode();
    owner->SetMaskNode(node);
    Matrix3x4 m3;
    m3.M[0][3] = 20;
    m3.M[2][3] = 30;
    o->SetMatrix3D(m3);

    TreeContainer* wrapper = o->WrapRenderNodeInContainer();
    ASSERT_NE(wrapper, nullptr);
    // An owner still naming the old node would have a mask that is now a child of some other
    // container.
    EXPECT_EQ(owner->GetState(Render::State_MaskNode)->GetData<Render::ContextImpl::Entry>(), wrapper);
    EXPECT_TRUE(wrapper->GetReadOnlyData()->Flags & Render::NodeFlag_IsMask);
    EXPECT_FALSE(node->GetReadOnlyData()->Flags & Render::NodeFlag_IsMask);
    EXPECT_TRUE(wrapper->GetReadOnlyData()->Is3D());
    EXPECT_EQ(wrapper->GetMatrix(), m3);
    EXPECT_EQ(node->GetMatrix(), Matrix3x4::Identity);
    EXPECT_EQ(node->GetParent(), wrapper);
    o->Release();
    owner->Release();
}

// A name is generated when first asked for, replaced by an explicit initial name, and then changed
// on its own by a rename. The handle carries the current name and survives the object.
TEST_F(DisplayObjectTest, NamesAndHandles)
{
    TestObject* named = Make();
    // The number depends on this being the first name the movie generates, so no other object may
    // be asked for its name earlier in this test.
    EXPECT_STREQ(named->GetName().ToCStr(), "instance1") << "the movie's first generated name";
    EXPECT_TRUE(named->DisplayFlags & DisplayObject::DFlag_DefaultName);
    named->SetInitialName(StringManager()->CreateString("hero"));
    EXPECT_STREQ(named->GetName().ToCStr(), "hero");
    EXPECT_STREQ(named->GetInitialName().ToCStr(), "hero");
    EXPECT_FALSE(named->DisplayFlags & DisplayObject::DFlag_DefaultName);
    named->SetName(StringManager()->CreateString("villain"));
    EXPECT_STREQ(named->GetName().ToCStr(), "villain");
    EXPECT_STREQ(named->GetInitialName().ToCStr(), "hero") << "renaming keeps the initial name";

    // A handle outlives its object and then names nothing.
    CharacterHandle* handle = named->GetCharacterHandle();
    // The test's own reference keeps the handle alive after the object lets go of it. It is given
    // back below, once the handle has been checked.
    handle->AddRef();
    EXPECT_EQ(handle->ResolveCharacter(Movie), named);
    named->Release();
    EXPECT_EQ(handle->Character, nullptr);
    EXPECT_EQ(handle->ResolveCharacter(Movie), nullptr);
    // The text kept is the last name set, not the initial one.
    EXPECT_STREQ(handle->Name.ToCStr(), "villain");
    handle->Release();

    // Unloaded before anything asked its name: the empty name, and no object behind it.
    TestObject* gone = Make();
    // Unloading first closes the usual path: GetName may no longer generate an instance name for
    // this object.
    gone->OnEventUnload();
    EXPECT_EQ(gone->GetName().GetSize(), 0u);
    ASSERT_NE(gone->CharHandle, nullptr);
    EXPECT_EQ(gone->CharHandle->Character, nullptr);
    gone->Release();
}

// Calls the unload twice to separate what happens once from what repeats, then releases the object
// to watch its binding and node go.
TEST_F(DisplayObjectTest, UnloadSendsOneEventAndUnbinds)
{
    BindingLog log;
    TestObject* o = Make(nullptr, &log);
    // Creates the handle up front, so that the unload has one to disconnect and the check on its
    // Character means something.
    o->GetCharacterHandle();
    o->PinScriptObject();
    EXPECT_EQ(log.Pins, 1);
    EXPECT_TRUE(o->Flags & DisplayObjectBase::Flag_Pinned);

    o->OnEventUnload();
    o->OnEventUnload();
    ASSERT_EQ(log.Events.size(), 1u);
    EXPECT_EQ(log.Events[0].Id, 4u);
    EXPECT_EQ(log.Events[0].KeyCode, 0xFF00u);
    EXPECT_TRUE(o->Flags & DisplayObjectBase::Flag_Unloaded);
    EXPECT_TRUE(o->Flags & DisplayObjectBase::Flag_UnloadEventSent);
    EXPECT_EQ(o->CharHandle->Character, nullptr);
    // Only the event is guarded against a second send. Unbinding runs on both calls, so a binding
    // has to put up with being unbound more than once.
    EXPECT_EQ(log.Unbinds, 2);

    // Destruction runs the binding's destructor in place and gives the node back.
    TreeNode* node = o->GetRenderNode();
    // The extra reference keeps the node alive past its object, so the count can still be read and
    // must have dropped by exactly one.
    node->AddRef();
    const uint64_t held = node->GetRefCount();
    o->Release();
    EXPECT_EQ(log.Destroyed, 1);
    EXPECT_EQ(node->GetRefCount(), held - 1);
    node->Release();
}

// An object moved and tinted through its matrix and colour alone should stay small. Neither these
// writes nor the getters may allocate the geometry, perspective or handle records.
TEST_F(DisplayObjectTest, TimelineOnlyObjectMakesNoRecords)
{
    TestObject* parent = Make();
    TestObject* o = Make(parent);
    // The cast is valid because CreateRenderNode above returns a container for every TestObject.
    static_cast<TreeContainer*>(parent->GetRenderNode())->Add(o->GetRenderNode());
    o->SetMatrix(Matrix2x4(1, 0, 0, 1, 200, 400));
    o->SetCxform(Tinted());
    // Read straight from the matrix at 20 twips to the pixel: 200 / 20 = 10 here, and 400 / 20 =
    // 20 for y.
    EXPECT_DOUBLE_EQ(o->GetX(), 10.0);
    EXPECT_DOUBLE_EQ(o->GetY(), 20.0);
    EXPECT_DOUBLE_EQ(o->GetXScale(), 100.0);
    EXPECT_DOUBLE_EQ(o->GetRotation(), 0.0);
    EXPECT_EQ(o->Geom, nullptr);
    EXPECT_EQ(o->Perspective, nullptr);
    EXPECT_EQ(o->CharHandle, nullptr);
    o->Release();
    parent->Release();
}

// The setters keep their values in a geometry record made on demand. With the heap refusing that
// allocation, a setter must give up before touching the matrix, not leave a half-applied change
// behind.
TEST_F(DisplayObjectTest, SetterWithoutAGeometryRecordChangesNothing)
{
    struct Case
    {
        const char* Name;
        // A plain function pointer is enough, since none of the lambdas captures anything.
        void (*Set)(DisplayObject*);
    };
    const Case cases[] = {
        {"x", [](DisplayObject* o) { o->SetX(7); }},
        {"y", [](DisplayObject* o) { o->SetY(7); }},
        {"z", [](DisplayObject* o) { o->SetZ(7); }},
        {"x scale", [](DisplayObject* o) { o->SetXScale(7); }},
        {"y scale", [](DisplayObject* o) { o->SetYScale(7); }},
        {"z scale", [](DisplayObject* o) { o->SetZScale(7); }},
        {"rotation", [](DisplayObject* o) { o->SetRotation(7); }},
        {"x rotation", [](DisplayObject* o) { o->SetXRotation(7); }},
        {"y rotation", [](DisplayObject* o) { o->SetYRotation(7); }},
        {"width", [](DisplayObject* o) { o->SetWidth(7); }},
        {"height", [](DisplayObject* o) { o->SetHeight(7); }},
    };
    // No setter could write its 7 and leave this matrix alone. An x of 7, for instance, would turn
    // the 40 into 140.
    const Matrix2x4 m(2, 0, 0, 2, 40, 60);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TestObject* o = Make();
        // Done while allocation still works, so the node already exists and the setter is left
        // with only its own record to ask for.
        o->SetMatrix(m);
        {
            // The braces confine the refusal to the one setter call. The checks and the Release
            // afterwards run with the normal heap.
            LsTest::GlobalHeapCounter refusing;
            refusing.Heap.RefuseAllocs = true;
            c.Set(o);
        }
        EXPECT_EQ(o->Geom, nullptr);
        EXPECT_EQ(o->GetMatrix(), m);
        EXPECT_FALSE(o->Is3D());
        o->Release();
    }
}

// The lookup climbs the parent links until it meets an object flagged interactive and reaches the
// movie through it. The same two objects are asked before and after the parent gets that flag.
TEST_F(DisplayObjectTest, LogAndMovieFlagsComeFromTheNearestInteractiveObject)
{
    TestObject* stage = Make();
    TestObject* o = Make(stage);
    // Without an interactive object on the chain: the process's log and the quiet answers.
    EXPECT_EQ(o->GetLog(), Log::GetGlobalLog());
    EXPECT_FALSE(o->IsVerboseAction());
    EXPECT_TRUE(o->IsMovieFlag6Clear());
    EXPECT_EQ(o->FindMovieImpl(), nullptr);

    // Flagging the parent is enough; the child itself stays non-interactive and must find the
    // movie through it.
    stage->Flags |= DisplayObjectBase::Flag_Interactive;
    Ptr<Log> log;
    log.Adopt(new Log);
    Movie->SetLog(log.GetPtr());
    Movie->SetFlag(MovieImpl::Flag_VerboseAction | MovieImpl::Flag_6, true);
    EXPECT_EQ(o->FindMovieImpl(), Movie);
    EXPECT_EQ(o->GetLog(), log.GetPtr());
    EXPECT_TRUE(o->IsVerboseAction());
    EXPECT_FALSE(o->IsMovieFlag6Clear());
    Movie->CachedLog.Clear();
    o->Release();
    stage->Release();
}

// A display object is the log interface of its warnings: the movie's flag filters them, the object's
// log takes them as script warnings, and without a log they go nowhere.
TEST_F(DisplayObjectTest, ScriptWarningsPassTheFilterToTheObjectsLog)
{
    TestObject* stage = Make();
    stage->Flags |= DisplayObjectBase::Flag_Interactive;
    TestObject* o = Make(stage);
    Ptr<LsTest::RecordingLog> log;
    log.Adopt(new LsTest::RecordingLog);
    Movie->SetLog(log.GetPtr());
    // Called through the base interface, so the warning has to find its way from there back to the
    // object's own filter and log.
    const LogBase& carrier = *o;

    carrier.LogScriptWarning("%s.attachMovie(\"%s\") failed - depth (%d) must be >= 0", "clip", "Box", -3);
    // Set for one message and then cleared again, so the last warning in this test is stopped by
    // the missing log and not by this filter.
    Movie->SetFlag(MovieImpl::Flag_6, true);
    carrier.LogScriptWarning("filtered %d", 1);
    Movie->SetFlag(MovieImpl::Flag_6, false);
    // Take also empties the log, which is why a count of 0 at the end proves that nothing arrived
    // after this point.
    const std::vector<LsTest::RecordingLog::Message> got = log->Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Id, 0x24000u);
    EXPECT_EQ(got[0].Text, "clip.attachMovie(\"Box\") failed - depth (-3) must be >= 0");

    // No log state and no process log: nothing, and nothing breaks.
    Log* previous = Log::GetGlobalLog();
    // The process log is shared by other tests, so it is put back below. Only EXPECT is used in
    // between, because a failing ASSERT would return early and leave the process without a log.
    Log::SetGlobalLog(nullptr);
    Movie->SetState(State_Log, nullptr);
    // Removing the state is not enough, as the movie may still hold the log it found earlier and
    // would go on answering with it.
    Movie->CachedLog.Clear();
    EXPECT_EQ(o->GetLog(), nullptr);
    carrier.LogScriptWarning("dropped %d", 2);
    Log::SetGlobalLog(previous);
    EXPECT_EQ(log->Count(), 0u);
    Movie->CachedLog.Clear();
    o->Release();
    stage->Release();
}

TEST_F(DisplayObjectTest, WorldMatrixAppliesOwnMatrixFirst)
{
    TestObject* root = Make();
    TestObject* child = Make(root);
    root->SetMatrix(Matrix2x4(2, 0, 0, 2, 100, 0));
    child->SetMatrix(Matrix2x4(1, 0, 0, 1, 10, 20));
    Matrix2x4 world;
    child->GetFullWorldMatrix(&world);
    // The child's offset 10, 20 is doubled by the parent to 20, 40 and then shifted by 100, giving
    // 120, 40. Applied the other way round the offset would be 110, 20.
    EXPECT_EQ(world, Matrix2x4(2, 0, 0, 2, 120, 40));
    root->GetFullWorldMatrix(&world);
    EXPECT_EQ(world, Matrix2x4(2, 0, 0, 2, 100, 0)) << "a root answers its own matrix";
    EXPECT_TRUE(DisplayObjectBase::IsAncestor(root, child));
    // The relation is strict: an object is not its own ancestor.
    EXPECT_FALSE(DisplayObjectBase::IsAncestor(child, child));
    child->Release();
    root->Release();
}

// A shape definition hit inside a rectangle; it remembers the point it was asked about.
class RectShapeDef final : public ShapeCharacterDefBase
{
public:
    bool HitTestLocal(Render::PointF p, bool testShape, const ShapeHitHost*) const override
    {
        // Stored before the test, so a miss is remembered just like a hit.
        Asked = p;
        // The edges are half open: 0 is inside and 100 is outside. Without testShape nothing is
        // hit, so the caller has to ask for the exact shape.
        return testShape && p.x >= 0 && p.x < 100 && p.y >= 0 && p.y < 100;
    }
    ShapeRect GetBounds() const override { return {0, 0, 100, 100}; }
    ShapeRect GetRectBounds() const override { return GetBounds(); }
    ShapeDataBase* GetShape() const override { return nullptr; }

    // Mutable because HitTestLocal is const and still has to record the point.
    mutable Render::PointF Asked;
};

// The shape is asked whether it is hit, and the answer is a sprite above it. Each row changes one
// input of the first, successful row.
TEST_F(DisplayObjectTest, MouseTargetIsTheNearestSpriteAncestorNotExcluded)
{
    // outer sprite > inner sprite > shape; a plain object above the sprites ends the walk.
    TestObject* top = Make();
    TestObject* outer = Make(top);
    TestObject* inner = Make(outer);
    TestObject* shape = Make(inner);
    outer->Flags |= DisplayObjectBase::Flag_Sprite;
    inner->Flags |= DisplayObjectBase::Flag_Sprite;
    // Moves the shape 1000 to the right, so a point at 1050 in the parent is 50 in the shape and
    // hits, while 50 becomes -950 and misses.
    shape->SetMatrix(Matrix2x4(1, 0, 0, 1, 1000, 0));
    Ptr<RectShapeDef> def;
    def.Adopt(new RectShapeDef);

    struct Case
    {
        const char* Name;
        Render::PointF P; // in the parent's space
        bool AnyAncestor;
        const DisplayObjectBase* Exclude;
        bool Hidden, Clip;
        const DisplayObjectBase* Expected;
    };
    const Case cases[] = {
        {"hit", {1050, 50}, true, nullptr, false, false, inner},
        {"the point is carried by the own matrix", {50, 50}, true, nullptr, false, false, nullptr},
        {"an excluded candidate is passed over", {1050, 50}, true, inner, false, false, outer},
        {"no ancestor takes the mouse", {1050, 50}, false, nullptr, false, false, nullptr},
        {"invisible", {1050, 50}, true, nullptr, true, false, nullptr},
        {"a clip layer", {1050, 50}, true, nullptr, false, true, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Both settings are written for every row, so a hidden or clipping shape does not carry
        // over into the next one.
        shape->SetVisible(!c.Hidden);
        shape->ClipDepth = c.Clip ? 5 : 0;
        EXPECT_EQ(shape->FindMouseTargetAncestor(def.GetPtr(), c.P, c.AnyAncestor, c.Exclude), c.Expected);
    }
    // 1050 - 1000 = 50, the point in the shape's own space. A value of 1050 would mean that the
    // shape's matrix had not been undone.
    EXPECT_EQ(def->Asked.x, 50.0f);
    for (TestObject* o : {shape, inner, outer, top})
        o->Release();
}

// Kept bounds are valid while the count read before they were made still stands: every change after
// a read must move it on, however many changes come between reads, and whatever another thread reads
// and changes meanwhile.
TEST(GeometryEpoch, EveryChangeAfterAReadMovesItOn)
{
    const uint64_t first = DisplayObjectBase::GetGeometryEpoch();
    EXPECT_NE(first, 0u);
    EXPECT_EQ(DisplayObjectBase::GetGeometryEpoch(), first) << "reads alone leave it";
    // Several changes with no read in between may be folded into one step, so the test asks for a
    // different value and not for one that is three higher.
    for (int i = 0; i < 3; ++i)
        DisplayObjectBase::NoteGeometryChange();
    const uint64_t second = DisplayObjectBase::GetGeometryEpoch();
    EXPECT_NE(second, first);
    DisplayObjectBase::NoteGeometryChange();
    EXPECT_NE(DisplayObjectBase::GetGeometryEpoch(), second);

    std::atomic<int> missed{0};
    // Counted in an atomic by both threads and checked once after the join, so a failure gives one
    // number and not thousands of messages.
    auto readChangeRead = [&]
    {
        for (int i = 0; i < 100000; ++i)
        {
            const uint64_t before = DisplayObjectBase::GetGeometryEpoch();
            DisplayObjectBase::NoteGeometryChange();
            // The other thread may also move the count between these calls. That is harmless, as
            // the thread's own change must already be enough to make the two reads differ.
            if (DisplayObjectBase::GetGeometryEpoch() == before) ++missed;
        }
    };
    std::thread other(readChangeRead);
    readChangeRead();
    // The thread works on the lambda and the counter by reference, so it must finish before either
    // is read or goes out of scope.
    other.join();
    EXPECT_EQ(missed.load(), 0);
}

} // namespace
