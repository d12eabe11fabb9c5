// The movie instance on its real render context: construction, release without an advance, instance
// names, keep-alive resources, sticky-variable chains, top-most order, the extension-call state and
// image movies without a source.
#include "fx/core/MovieImpl.h"
#include "fx/as3/AvmDisplayObj.h"
#include "fx/load/ImageCreator.h"
#include "fx/load/ImageResource.h"
#include "fx/load/MovieData.h"
#include "fx/load/MovieDef.h"
#include "kernel/Thread.h"
#include "render/tree/TreeNode.h"
#include "tests/fx/core/support/MovieFixture.h"
#include "tests/fx/core/support/ScriptedRoot.h"
#include "tests/fx/load/ImageFakes.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/ContextTestSupport.h"

#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// Hears the render context's listener calls.
class ShutdownProbe final : public Render::ContextImpl::CaptureNotify
{
public:
    // The log is a shared handle, so lines from this listener land in the same list as those from
    // the scripted root, and their relative order can be compared.
    explicit ShutdownProbe(FakeCore::CallLog log) : Log(std::move(log)) {}
    void OnShutdown(bool wait) override { Log->push_back(wait ? "render shutdown wait" : "render shutdown"); }
    void OnSetCaptureThreadId(uint32_t id) override
    {
        Log->push_back("capture thread " + std::to_string(id));
    }
    FakeCore::CallLog Log;
};

// Answers only the two questions the topmost list puts to a binding: which order a root reports
// and whether the object handles the request itself. The remaining overrides do nothing or pass
// the argument through.
class RootOrderBinding final : public AS3::AvmDisplayObj
{
public:
    explicit RootOrderBinding(int32_t order, bool takesTopmost = false) : Order(order), Takes(takesTopmost) {}
    void GetAbsolutePath(ASString*) const override {}
    bool OnEvent(const EventId&) override { return false; }
    void PinAS3Obj() override {}
    void UnbindFromParent() override {}
    bool OnUnloading(bool mayRemove) override { return mayRemove; }
    bool TakeTopmostLevelRequest() override { return Takes; }
    int32_t GetRootOrder() const override { return Order; }
    int32_t Order;
    bool Takes;
};

// A display object without a character definition, whose render node is a plain container. It can
// own the binding that its base refers to by raw pointer.
class TestObject final : public DisplayObject
{
public:
    TestObject(AS3::ScriptRoot* root, DisplayObjectBase* parent, int32_t depth)
        : DisplayObject(root, parent, 1)
    {
        Depth = depth;
    }
    // The destructor body runs before the members are destroyed, so the base lets go of the
    // binding while it still exists. Without this the base destructor would run with a pointer to
    // a binding that Binding had already deleted.
    ~TestObject() override { SetBinding(nullptr); }
    Render::TreeNode* CreateRenderNode(Render::ContextImpl::Context& context) const override
    {
        return context.CreateTreeContainer();
    }
    CharacterDef* GetCharacterDef() const override { return nullptr; }
    // Must be handed to SetBinding separately, since storing a binding here does not attach it.
    std::unique_ptr<RootOrderBinding> Binding;
};

class MovieImplTest : public FakeCore::MovieFixture<FakeCore::ScriptedSupport>
{
public:
    // The object comes from the movie's heap with one reference that belongs to the caller. A test
    // has to release it before the movie, and with it the heap, goes away.
    TestObject* Make(DisplayObjectBase* parent, int32_t depth)
    {
        return new (Movie->GetHeap()) TestObject(Movie->ScriptRoot.GetPtr(), parent, depth);
    }
};

TEST_F(MovieImplTest, ConstructionBuildsTheRenderTreeAndCapturesOnce)
{
    // Built without the fixture's root, so the values below are those of the constructor alone.
    Ptr<MovieImpl> bare;
    bare.Adopt(new (Movie->GetHeap()) MovieImpl(Movie->GetHeap()));
    // 0x40180 is bits 7, 8 and 18. The fixture's movie, checked at the end, has bits 22 and 28 in
    // addition because a root is attached to it.
    EXPECT_EQ(bare->Flags, 0x40180u);
    EXPECT_EQ(bare->Flags2, 0u);
    // The float nearest to one twelfth, in force while the movie has no definition to take a rate
    // from.
    EXPECT_EQ(bare->FrameTime, 0.083333336f);
    Viewport expected;
    expected.Width = expected.Height = 1;
    EXPECT_EQ(bare->mViewport, expected);
    EXPECT_TRUE(bare->IsMovieFocused());
    EXPECT_FALSE(bare->IsPaused());
    EXPECT_FALSE(bare->IsExitRequested());
    EXPECT_TRUE(bare->IsValid());
    EXPECT_EQ(bare->GetMovieDef(), nullptr);
    bare->GetStats(nullptr, true); // a profile without records folds nothing

    ASSERT_TRUE(bare->RenderRoot);
    // The topmost root has to be the last child whatever comes before it, so the check uses the
    // last index instead of a fixed one. The count is asserted first because children - 1 would
    // wrap around at zero.
    const uint32_t children = bare->RenderRoot->GetChildCount();
    ASSERT_GE(children, 1u);
    EXPECT_EQ(bare->RenderRoot->GetAt(children - 1), bare->TopmostRoot.GetPtr());
    // Exactly one capture is made during construction, which is what gives the display handle
    // below a snapshot to take.
    EXPECT_EQ(bare->RenderContext.GetCapturedCount(), 1u);
    for (unsigned i = 0; i < MovieImpl::MaxKeyboards; ++i)
        EXPECT_EQ(bare->KeyboardStates[i]->GetKeyboardIndex(), i);
    // Unlike the keyboards, a drag slot does not start with its own number: the all-ones index
    // says that it has no mouse yet.
    EXPECT_EQ(bare->DragStates[5].MouseIndex, ~0u);

    // The render side reaches the root through the handle once it takes the snapshot.
    LsTest::RecordingNotify notify;
    MovieDisplayHandle handle = bare->GetDisplayHandle();
    EXPECT_TRUE(handle.NextCapture(&notify));
    EXPECT_EQ(handle.GetRoot(), bare->RenderRoot.GetPtr());

    // The root's attachment sets its own mode bits on top.
    EXPECT_EQ(Movie->Flags, 0x40180u | (1u << 22) | (1u << 28));
}

// Releases a movie that never advanced and checks two things: the order in which root, render
// context and memory context go, and that script values still held outside the movie are cut loose
// from it instead of being left with a dangling interface pointer.
TEST_F(MovieImplTest, ReleasedUnadvancedTearsDownInOrderAndOrphansLiveValues)
{
    FakeCore::CallLog log = Support->Log;
    Ptr<ShutdownProbe> probe;
    probe.Adopt(new ShutdownProbe(log));
    Movie->RenderContext.AddCaptureNotify(probe.GetPtr());
    // The capturing thread owns the render context, so the id handed over is this thread's.
    const uint32_t me = Thread::GetCurrentThreadId();
    Movie->SetCaptureThreadId(me);

    // Declared outside the movie so that they outlive it. Both are examined after the release.
    Value object, text;
    Movie->CreateObject(&object);
    Movie->CreateString(&text, "kept");
    ASSERT_EQ(object.GetKind(), Value::Kind_Object);
    // Only a value that the movie manages has a link to cut, so the orphan checks further down
    // would prove nothing if this failed.
    ASSERT_TRUE(object.IsManaged());

    EXPECT_EQ(log->back(), "capture thread " + std::to_string(me)); // the shell's capture-thread id reaches the listeners
    EXPECT_EQ(Movie->GetAVMVersion(), 2);

    Strings.Clear(); // the root's manager lives in the movie's heap: gone before the movie
    Support->LastRoot->StringManager = nullptr;
    Context.Clear();
    // Cleared after the fixture's own handles are dropped, so the list holds only what the release
    // itself causes.
    log->clear();
    // This is the last reference and destroys the movie. The pointer is nulled at once because
    // nothing may go through it afterwards.
    Movie->Release();
    Movie = nullptr;

    const std::vector<std::string> expected = {"ResetRoot", "Shutdown", "render shutdown wait",
                                               "root destroyed", "memory context released"};
    // Only neighbouring repeats are folded. "Shutdown", "render shutdown", "Shutdown" becomes a
    // single "Shutdown", since the plain line is dropped before the comparison with the last kept
    // one, but a repeat after a different kept line would stay and fail the test.
    std::vector<std::string> seen;
    // The context's own destructor shuts down again; repeats and the plain shutdown are not counted.
    for (const std::string& line : *log)
        if (line != "render shutdown" && (seen.empty() || seen.back() != line)) seen.push_back(line);
    EXPECT_EQ(seen, expected);
    for (Value* v : {&object, &text})
    {
        // The whole kind word equals the orphan flag, so the former type is gone too, and with no
        // interface left there is nothing the value could call back into.
        EXPECT_EQ(v->Kind, uint32_t(Value::Flag_Orphaned));
        EXPECT_EQ(v->Interface, nullptr);
    }
    object.SetNull(); // releasing an orphan calls nothing
    EXPECT_EQ(object.GetKind(), Value::Kind_Null);
}

TEST_F(MovieImplTest, InstanceNamesCountFromOne)
{
    // The exact number holds only because nothing in the fixture's set-up has asked this movie for
    // a name before.
    EXPECT_STREQ(Movie->GenerateInstanceName().ToCStr(), "instance1");
    EXPECT_STREQ(Movie->GenerateInstanceName().ToCStr(), "instance2");
}

TEST_F(MovieImplTest, KeepAliveRenewsTheFrameOfAListedResource)
{
    Ptr<ImageResource> a, b;
    a.Adopt(new ImageResource(nullptr, 1));
    b.Adopt(new ImageResource(nullptr, 1));
    // A null resource is ignored: the list ends with two entries and a sits at index 0.
    Movie->AddKeepAliveResource(nullptr);
    Movie->AddKeepAliveResource(a.GetPtr());
    // Kept as a base to compare with, because the movie has already captured during construction
    // and the absolute frame number is of no interest.
    const uint64_t first = Movie->KeepAliveResources[0].FrameId;
    // Each capture moves the frame number on by one. So b is listed at first + 1, and a is listed
    // again at first + 2.
    Movie->RenderContext.Capture();
    Movie->AddKeepAliveResource(b.GetPtr());
    Movie->RenderContext.Capture();
    Movie->AddKeepAliveResource(a.GetPtr());
    // Listing a for the second time renews its entry in place. A duplicate would give a size of 3,
    // and a move to the end would put b at index 0.
    ASSERT_EQ(Movie->KeepAliveResources.GetSize(), 2u);
    EXPECT_EQ(Movie->KeepAliveResources[0].pResource.GetPtr(), a.GetPtr());
    EXPECT_EQ(Movie->KeepAliveResources[0].FrameId, first + 2);
    EXPECT_EQ(Movie->KeepAliveResources[1].FrameId, first + 1);
}

// A sticky assignment as the engine keeps it: the value beside the member name.
class TestSticky final : public StickyVarNode
{
public:
    TestSticky(const ASString& name, int value, int* deleted)
        : StickyVarNode(name, false), Val(value), Deleted(deleted)
    {
    }
    ~TestSticky() override { ++*Deleted; }
    void Assign(const StickyVarNode& other) override
    {
        // The base part is assigned first, then the value. The cast holds because this test puts
        // no other node type into the chains.
        StickyVarNode::Assign(other);
        Val = static_cast<const TestSticky&>(other).Val;
    }
    int Val;
    int* Deleted;
};

TEST_F(MovieImplTest, StickyVariablesChainPerPath)
{
    struct Case
    {
        const char* Path;
        const char* Member;
        int Value;
        const char* ChainAfter; // members=values of the path's chain, head first
        int DeletedAfter;
    };
    // The rows build on each other: each starts from the chains left by the rows before, and
    // DeletedAfter is a running total. The last row therefore still expects 1, although adding x
    // under the new path b deletes nothing.
    const Case cases[] = {
        {"a", "x", 1, "x=1", 0},         {"a", "y", 2, "x=1 y=2", 0},
        {"a", "z", 3, "x=1 z=3 y=2", 0}, // a new member goes second
        {"a", "y", 4, "x=1 z=3 y=4", 1}, // a known member takes the value; the new node goes
        {"b", "x", 5, "x=5", 1},
    };
    int deleted = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Path) + " " + c.Member);
        const ASString path = Strings->CreateString(c.Path);
        // The movie takes over the node. It either links it into the path's chain or, if the
        // member is already there, copies the value across with Assign and deletes the new node,
        // so the caller must not use the pointer again.
        Movie->AddStickyVariable(path, new TestSticky(Strings->CreateString(c.Member), c.Value, &deleted));
        std::string chain;
        // Chains are kept apart by path, so the x under b does not touch the x under a. The head
        // of a chain never changes here, since new members are linked in behind it.
        for (const StickyVarNode* n = Movie->FindStickyVariables(path); n; n = n->pNext)
        {
            const auto* t = static_cast<const TestSticky*>(n);
            chain +=
                (chain.empty() ? "" : " ") + std::string(t->Name.ToCStr()) + "=" + std::to_string(t->Val);
        }
        EXPECT_EQ(chain, c.ChainAfter);
        EXPECT_EQ(deleted, c.DeletedAfter);
    }
}

// Objects are compared from their roots downwards. The first level at which their ancestors differ
// decides, by root order for different roots and by depth below that.
TEST_F(MovieImplTest, TopmostOrderFollowsAncestorDepthsThenRootOrder)
{
    // Two roots: r1 (order 2) holding p1 (depth 5) > a (depth 1), p2 (depth 3) > b; r2 (order 1) > c.
    TestObject* r1 = Make(nullptr, 0);
    TestObject* r2 = Make(nullptr, 0);
    r1->Binding = std::make_unique<RootOrderBinding>(2);
    r2->Binding = std::make_unique<RootOrderBinding>(1);
    r1->SetBinding(r1->Binding.get());
    r2->SetBinding(r2->Binding.get());
    TestObject* p1 = Make(r1, 5);
    TestObject* p2 = Make(r1, 3);
    TestObject* a = Make(p1, 1);
    // The depth of 9 is larger than any other on purpose. Were objects compared by their own
    // depth, b would come after a, but p2 at 3 against p1 at 5 settles the order first.
    TestObject* b = Make(p2, 9);
    TestObject* c = Make(r2, 1);

    Movie->AddTopmostLevelCharacter(a);
    Movie->AddTopmostLevelCharacter(b);  // its ancestor p2 is shallower than p1: before a
    Movie->AddTopmostLevelCharacter(a);  // already listed
    Movie->AddTopmostLevelCharacter(c);  // its root reports the earlier order: first
    Movie->AddTopmostLevelCharacter(p1); // an ancestor goes below its descendant
    std::vector<DisplayObject*> order;
    for (const Ptr<DisplayObject>& o : Movie->TopmostLevelCharacters)
        order.push_back(o.GetPtr());
    // The list runs from lowest to topmost. The second request for a left no duplicate, and c
    // leads although it was added after a and b.
    EXPECT_EQ(order, (std::vector<DisplayObject*>{c, b, p1, a}));

    // A sprite whose binding takes the request itself is not listed.
    TestObject* s = Make(r2, 2);
    s->Flags |= DisplayObjectBase::Flag_Sprite;
    s->Binding = std::make_unique<RootOrderBinding>(0, true);
    s->SetBinding(s->Binding.get());
    Movie->AddTopmostLevelCharacter(s);
    EXPECT_EQ(Movie->TopmostLevelCharacters.GetSize(), 4u);

    // The list holds references of its own, which have to go before the releases below can be the
    // last ones.
    Movie->TopmostLevelCharacters.Clear();
    // Descendants go before their ancestors, because a child takes no reference on its parent and
    // would otherwise be left pointing at a destroyed object.
    for (TestObject* o : {a, b, c, s, p1, p2, r1, r2})
        o->Release();
}

TEST_F(MovieImplTest, CursorChangesAreToldOnceAndAForcedCursorWins)
{
    struct Case
    {
        // A value of -1 means that no cursor is forced.
        int32_t Forced;
        uint32_t Type;
        bool Told;
        uint32_t CursorAfter;
    };
    // The cursor type carries over from row to row. A request is compared with the type in effect:
    // in the third row 3 differs from 2, so the root is told, yet the forced 1 is stored. In the
    // fourth row the request for 1 matches that stored type and nothing is sent.
    const Case cases[] = {
        {-1, 2, true, 2},
        {-1, 2, false, 2}, // unchanged: the root hears nothing
        {1, 3, true, 1},   // told of the request, the forced type stays
        {1, 1, false, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.Forced) + " " + std::to_string(c.Type));
        // Emptied for each row, so that any entry afterwards comes from this one request.
        Support->Log->clear();
        Movie->MouseStates[1].ForcedCursor = c.Forced;
        Movie->ChangeMouseCursor(1, c.Type);
        EXPECT_EQ(!Support->Log->empty(), c.Told);
        EXPECT_EQ(Movie->MouseStates[1].CursorType, c.CursorAfter);
    }
    // Cursor state is kept per mouse: all the requests went to mouse 1, and mouse 0 still has its
    // initial type.
    EXPECT_EQ(Movie->MouseStates[0].CursorType, 0u);
}

class ExtensionCalls final : public ExtensionContextState
{
public:
    bool Call(const char* id, const char* context, const char* function, uint32_t argCount, const Value* args,
              Value* result) override
    {
        Seen = std::string(id) + "|" + context + "|" + function + "|" + std::to_string(argCount);
        // Keeps the address and makes no copy, so the test can tell that the caller's own argument
        // array is passed through.
        SeenArgs = args;
        result->SetInt(42);
        return true;
    }
    std::string Seen;
    const Value* SeenArgs = nullptr;
};

TEST_F(MovieImplTest, NotifyStateHandlerCallsTheExtensionState)
{
    Value args[2], result;
    // With no extension state set, the call reports false and leaves the result undefined, so a
    // caller can tell "nobody answered" from an answer.
    EXPECT_FALSE(Movie->NotifyStateHandler("ext", "ctx", "fn", 2, args, &result));
    EXPECT_EQ(result.GetKind(), Value::Kind_Undefined);

    Ptr<ExtensionCalls> calls;
    calls.Adopt(new ExtensionCalls);
    // The same call now goes to the handler, whose return value and result both come back to the
    // caller.
    Movie->SetState(ExtensionContextState::StateType, calls.GetPtr());
    EXPECT_TRUE(Movie->NotifyStateHandler("ext", "ctx", "fn", 2, args, &result));
    EXPECT_EQ(calls->Seen, "ext|ctx|fn|2");
    EXPECT_EQ(calls->SeenArgs, args);
    EXPECT_EQ(result.GetKind(), Value::Kind_Int);
    Movie->SetState(ExtensionContextState::StateType, nullptr);
}

TEST_F(MovieImplTest, ImageMoviesNeedASourceAndAnImageCreatorAndLeaveNoTemporaries)
{
    struct Case
    {
        bool Source;
        bool Creator;
        bool Made;
    };
    // Each of the two requirements is missing once while the other is met, so neither can stand in
    // for the other.
    const Case cases[] = {{false, true, false}, {true, false, false}, {true, true, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.Source) + std::to_string(c.Creator));
        Ptr<ImageCreator> creator;
        if (c.Creator) creator.Adopt(new ImageCreator());
        // In the case without a creator this passes null, which leaves the movie with no image
        // creator state.
        Movie->SetState(State_ImageCreator, creator.GetPtr());
        Ptr<LsTest::FakeSource> source;
        if (c.Source) source.Adopt(new LsTest::FakeSource({4, 2}, true));

        MemoryHeap* heap = Movie->GetHeap();
        // Both heaps are measured after the creator and the source are made, so those do not
        // count. Whatever the attempt allocates has to be gone again, in the failing cases as
        // well.
        const size_t movieHeap = heap->GetTotalUsedSpace();
        const size_t global = Memory::GetGlobalHeap()->GetTotalUsedSpace();
        MovieDef* def = Movie->CreateImageMovieDef(source.GetPtr(), false, "pictures/file.png");
        EXPECT_EQ(def != nullptr, c.Made);
        if (def)
        {
            EXPECT_EQ(def->GetMovieData()->GetMovieDataType(), MovieData::MovieDataType_Image);
            // The caller owns the returned definition. It has to be released before the heaps are
            // compared, or it would itself show up as a difference.
            def->Release();
        }
        EXPECT_EQ(heap->GetTotalUsedSpace(), movieHeap);
        EXPECT_EQ(Memory::GetGlobalHeap()->GetTotalUsedSpace(), global);
        Movie->SetState(State_ImageCreator, nullptr);
    }
}

} // namespace

namespace
{

// Lives in the test body and not in the movie, so the counts can still be read after the movie is
// destroyed.
struct LoadLog
{
    int EntriesDeleted = 0;
    int TasksDeleted = 0;
    int Polls = 0;
    bool CanceledBeforePolls = false;
};

struct CountedEntry final : LoadQueueEntry
{
    explicit CountedEntry(LoadLog* log) : Log(log) {}
    ~CountedEntry() override { ++Log->EntriesDeleted; }
    LoadLog* Log;
};

// Reports done only after a few polls, as a worker thread still finishing would.
class SlowTask final : public LoadTask
{
public:
    SlowTask(LoadQueueEntry* entry, MovieImpl* movie, LoadLog* log) : LoadTask(entry, movie), Log(log) {}
    ~SlowTask() override { ++Log->TasksDeleted; }
    bool Process() override
    {
        // Looks at the entry on the first poll only, before the count goes up, to show that
        // cancelling comes before the waiting and not during it.
        if (Log->Polls == 0) Log->CanceledBeforePolls = Entry->Canceled != 0;
        // Polls one to three report unfinished and the fourth reports done, so a movie that polled
        // once and then deleted the task would fail the count check.
        return ++Log->Polls > 3;
    }
    LoadLog* Log;
};

} // namespace

TEST_F(MovieImplTest, LoadRequestsAreNumberedAndAbandonedTasksAwaitedAtDestruction)
{
    LoadLog log;
    auto* first = new CountedEntry(&log);
    auto* second = new CountedEntry(&log);
    Movie->AddLoadQueueEntry(first);
    Movie->AddLoadQueueEntry(second);
    // The task brings its own entry, which never joins the load queue but draws its number from
    // the same counter, hence 3 after the two queued ones.
    auto* task = new SlowTask(new CountedEntry(&log), Movie, &log);
    Movie->AddLoadTask(task);
    EXPECT_EQ(first->EntryId, 1u);
    EXPECT_EQ(second->EntryId, 2u);
    EXPECT_EQ(task->Entry->EntryId, 3u);
    // Queued entries are linked in the order they were added, while tasks hang on a separate list.
    EXPECT_EQ(Movie->LoadQueueHead, first);
    EXPECT_EQ(first->Next, second);
    EXPECT_EQ(Movie->LoadTasksHead, task);

    // The release has to cancel the task, poll it until it reports done, and only then delete it.
    // Deleting it earlier would pull the entry from under a worker still using it.
    Movie->Release();
    Movie = nullptr;
    EXPECT_TRUE(log.CanceledBeforePolls);
    EXPECT_GT(log.Polls, 3);
    EXPECT_EQ(log.TasksDeleted, 1);
    // The two queued entries and the one owned by the task.
    EXPECT_EQ(log.EntriesDeleted, 3);
}

// Follows one detached node entry through lookup and a change of parent node, and checks which of
// its links hold a reference.
TEST_F(MovieImplTest, DetachedNodesAreFoundByObjectAndForgetTheirDepthOnANewParentNode)
{
    TestObject* parent = Make(nullptr, 0);
    TestObject* child = Make(parent, 1);
    TestObject* other = Make(parent, 2);
    Ptr<Render::TreeContainer> from, to;
    from.Adopt(Movie->RenderContext.CreateTreeContainer());
    to.Adopt(Movie->RenderContext.CreateTreeContainer());

    Movie->AddDetachedNode(parent, from.GetPtr(), child);
    // Set to something other than the initial -1, so that a lookup can be seen to copy it and a
    // new parent node to reset it.
    Movie->DetachedNodes[0].Depth = 4; // as a capture would have compared it
    DetachedNodeEntry found = Movie->FindDetachedNode(child);
    EXPECT_EQ(found.ParentNode.GetPtr(), from.GetPtr());
    EXPECT_EQ(found.Parent.Get(), parent);
    EXPECT_EQ(parent->GetRefCount(), 1); // not held: it may be the object the node masks
    EXPECT_EQ(found.Depth, 4);
    // One reference from creation, one from the list and one from the copy in found. The parent
    // stays at 1 above even with two children and an entry naming it.
    EXPECT_EQ(child->GetRefCount(), 3); // the list's and the copy's references
    // A miss returns an empty entry, not a failure: no object, and a depth of -1.
    EXPECT_EQ(Movie->FindDetachedNode(other).Depth, -1);
    EXPECT_EQ(Movie->FindDetachedNode(other).Object.GetPtr(), nullptr);

    Movie->ReplaceDetachedParentNode(child, to.GetPtr());
    EXPECT_EQ(Movie->DetachedNodes[0].ParentNode.GetPtr(), to.GetPtr());
    // A depth is only meaningful within the parent node it was compared in, so moving to another
    // node puts it back to -1 and forces a fresh comparison.
    EXPECT_EQ(Movie->DetachedNodes[0].Depth, -1);

    // The copy and the list both hold the child, so both are emptied before the objects are
    // released, children first.
    found = DetachedNodeEntry();
    Movie->DetachedNodes.Clear();
    for (TestObject* o : {child, other, parent})
        o->Release();
}
