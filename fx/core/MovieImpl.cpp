/*
 * Sets up and tears down a movie and keeps the lists its other parts work from. The constructor
 * builds the render tree and per-movie states; the destructor undoes them in a numbered order,
 * because script, render and loader objects refer to one another. In between, the methods file
 * things under the movie: drawing contexts, kept-alive resources, detached nodes, sticky
 * variables, media objects, top-most characters and load requests. Several of these are raw
 * pointers holding a counted reference or plain ownership, so what a method here adds is given
 * back by hand in the destructor.
 */
#include "fx/core/MovieImpl.h"

#include "fx/as3/AvmDisplayObj.h"
#include "fx/as3/ScriptObjectInterface.h"
#include "fx/as3/ScriptSupport.h"
#include "fx/core/DisplayObjContainer.h"
#include "fx/load/DrawingContext.h"
#include "fx/load/FontLookup.h"
#include "fx/load/FontManager.h"
#include "fx/load/ImageCreator.h"
#include "fx/load/ImageResource.h"
#include "fx/load/LoadStates.h"
#include "fx/load/MovieData.h"
#include "fx/load/MovieDef.h"
#include "fx/media/IMEState.h"
#include "fx/media/MediaObject.h"
#include "kernel/MessageFormat.h"
#include "kernel/Thread.h"
#include "kernel/Timer.h"
#include "port/sys/Clock.h"
#include "render/drawable/DrawableImageContext.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Lodestone::Fx
{

// Made on first use by the script root's variable reads.
struct MovieImpl::VariableReadHolder : RefCountNewOverride
{
    ArrayPOD<char> Buffer;
    uint32_t Count = 0;
    Array<ASStringNode*> Strings;  // counted
    ASStringNode* Empty = nullptr; // counted

    // Gives back the references the holder took. An entry in Strings may be null, so each one is
    // tested.
    ~VariableReadHolder()
    {
        for (ASStringNode* node : Strings)
            if (node) node->Release();
        if (Empty) Empty->Release();
    }
};

// Can be called repeatedly: deleting null does nothing, and the reset pointer lets
// GetVariableReadHolder build a new holder on the next read.
void MovieImpl::FreeVariableReadHolder()
{
    delete pVariableReadHolder;
    pVariableReadHolder = nullptr;
}

MovieDefRootNode::~MovieDefRootNode()
{
    if (pFontManager) pFontManager->Release();
}

MovieImpl::MovieImpl(MemoryHeap* heap) : Heap(heap), RenderContext(Memory::GetGlobalHeap())
{
    InputEvents.Clear();
    for (unsigned i = 0; i < MaxKeyboards; ++i)
        KeyboardStates[i].Adopt(new (Heap) KeyboardState);

    RenderRoot.Adopt(RenderContext.CreateTreeRoot());
    if (RenderRoot)
    {
        // The handle is made from the root, so without a root it keeps its default state and there
        // is no top-most container either.
        DisplayHandle = MovieDisplayHandle(RenderRoot.GetPtr());
        TopmostRoot.Adopt(RenderContext.CreateTreeContainer());
        if (TopmostRoot) RenderRoot->Insert(RenderRoot->GetChildCount(), TopmostRoot.GetPtr());
    }
    // Captured after the root and the top-most container are linked, so that both belong to the
    // captured tree.
    RenderContext.Capture();

    States.Adopt(new (Heap) StateBagImpl());
    for (unsigned i = 0; i < MaxKeyboards; ++i)
        if (KeyboardStates[i]) KeyboardStates[i]->SetKeyboardIndex(uint8_t(i));
    // FontStates is built by placement new in a raw heap block, which is why the destructor has to
    // call ~FontStateSet and free the block itself.
    if (States)
        if (void* block = Heap->Alloc(sizeof(FontStateSet)))
            FontStates = new (block) FontStateSet(States.GetPtr());

    // Ticks divided by 1000: 2,500,000 ticks become 2500.
    StartTimeMs = Timer::GetTicks() / 1000;
    Profile.Adopt(new (Heap) MovieProfile);
}

MovieImpl::~MovieImpl()
{
    // Set before anything is released, so that code reached from the steps below can see that the
    // movie is going away.
    Flags2 |= Flag2_Destroying;
    // Queued status entries own their texts.
    InputEvents.Clear();
    // 1. Focus rectangles; the tab lists and modal clips hold their objects.
    if (FocusRectContainer)
    {
        FocusRectContainer->Remove(0, FocusRectContainer->GetChildCount());
        for (FocusGroup& group : FocusGroups)
            group.FocusRectNode.Clear();
        FocusRectContainer.Clear();
    }
    for (FocusGroup& group : FocusGroups)
    {
        // ModalClip is a raw pointer with a counted reference, so it is released by hand and then
        // nulled.
        group.ClearTabList();
        if (group.ModalClip) group.ModalClip->Release();
        group.ModalClip = nullptr;
    }
    // 2. Drawing contexts belong to their users; the movie lets go of its own references.
    DrawingContexts.Clear();
    // 3.
    ProcessUnloadList();
    // 4.
    RenderRoot.Clear();
    // 5. An IME manager busy with this movie lets it go.
    Ptr<IMEState> ime;
    // This local reference keeps the manager alive through the script and render shutdown; it is
    // dropped in step 14.
    if (States) ime = States->GetTypedState<IMEState>(State_IMEManager);
    if (ime && ime->IsMovieActive(this)) ime->DetachMovie(this);
    // 6.
    if (ImeCandidateListStyle)
    {
        Memory::Free(ImeCandidateListStyle);
        ImeCandidateListStyle = nullptr;
    }
    if (FontStates)
    {
        // Pairs with the placement new in the constructor: run the destructor first, then free the
        // block. A plain delete would not match.
        FontStates->~FontStateSet();
        Memory::Free(FontStates);
        FontStates = nullptr;
    }
    // 7.
    for (Ptr<IntervalTimer>& timer : IntervalTimers)
        if (timer) timer->Clear();
    // Clearing the list only drops references. Each timer was cleared beforehand because another
    // holder may keep the timer object alive.
    IntervalTimers.Clear();
    // 8.
    for (MediaObject* media : MediaObjects)
        media->Release();
    // The set holds raw pointers, each with the reference AddMediaObject took. After the loop they
    // may dangle, so the set is emptied at once.
    MediaObjects.Clear();
    // 9. The sounds stop now: scripts may keep the main movie alive past the movie.
    if (MainMovie) MainMovie->StopAllSounds();
    Flags |= Flag_OptAdvListInvalid;
    // Only a reset: the root itself is needed until step 13, while nodes, sticky variables and
    // values are let go.
    if (ScriptRoot) ScriptRoot->ResetRoot();
    // 10.
    DetachedNodes.Clear();
    for (auto& entry : StickyVariables)
    {
        for (StickyVarNode* node = entry.Second; node;)
        {
            // Read before the delete, since the link lives in the node being freed. Each table
            // entry is the head of a chain the movie owns.
            StickyVarNode* next = node->pNext;
            delete node;
            node = next;
        }
    }
    StickyVariables.Clear();
    // Releases string nodes, so it has to come before the script root, whose string manager
    // supplied the empty one, shuts down.
    delete pVariableReadHolder;
    pVariableReadHolder = nullptr;
    // 11. Loader threads may still run.
    AbandonLoadTasks();
    // 12. Values that outlive the movie keep only the orphan mark.
    if (ObjectInterface) static_cast<AS3::ManagedObjectInterface*>(ObjectInterface)->OrphanValues();
    TopmostLevelCharacters.Clear();
    delete ObjectInterface;
    ObjectInterface = nullptr;
    // 13.
    if (ScriptRoot)
    {
        // Called explicitly because clearing the pointer drops just one reference, and other
        // holders could keep the root alive.
        ScriptRoot->Shutdown();
        ScriptRoot.Clear();
    }
    // 14.
    TopmostRoot.Clear();
    DrawableImageContext.Clear();
    // Runs once the movie's own references to the tree roots and the drawable image context are
    // gone; true asks for the waiting form of the shutdown.
    ShutdownRendering(true);
    DisplayHandle.Clear();
    ime.Clear();
    // 15. The rest goes with the members, in reverse order; levels last first.
    while (Levels.GetSize())
        Levels.RemoveAt(Levels.GetSize() - 1);
}

void MovieImpl::DestroyLastReference()
{
    // The movie lives in the memory context's heap: it must outlive the destructor.
    Ptr<MemoryContext> memory;
    // Taken before the delete because the destructor clears ScriptRoot. The reference sits on the
    // stack, so it is released after the destructor and the freeing of the movie are done.
    if (ScriptRoot) memory.SetPtr(ScriptRoot->GetMemoryContext());
    delete this;
}

MovieDefBase* MovieImpl::GetDefinition() const
{
    return MainDef.GetPtr();
}

// Calls no listener: the value becomes the render context's capture thread id. The cast turns -1
// into 4294967295.
void MovieImpl::NotifyRenderListeners(int32_t value)
{
    RenderContext.SetCaptureThreadId(uint32_t(value));
}

void MovieImpl::ShutdownRendering(bool wait)
{
    RenderContext.Shutdown(wait);
}

bool MovieImpl::IsShutdownRenderingComplete() const
{
    // The context's test takes its lock; the movie's state is untouched.
    return const_cast<Render::ContextImpl::Context&>(RenderContext).IsShutdownComplete();
}

// Without a profile the bag is left as it was.
void MovieImpl::GetStats(StatBag* bag, bool reset)
{
    if (Profile) Profile->GetStats(bag, reset);
}

// Fills in a Viewport and hands it to the other overload; fields not named here keep the defaults
// of Viewport.
void MovieImpl::SetViewport(int32_t bufferWidth, int32_t bufferHeight, int32_t left, int32_t top,
                            int32_t width, int32_t height)
{
    Viewport v;
    v.BufferWidth = bufferWidth;
    v.BufferHeight = bufferHeight;
    v.Left = left;
    v.Top = top;
    v.Width = width;
    v.Height = height;
    SetViewport(v);
}

ASString MovieImpl::GenerateInstanceName()
{
    ++InstanceNameCounter;
    // Large enough for any counter: 8 letters, at most 20 digits for a 64-bit number and the
    // terminator make 29.
    char text[32];
    MessageFormat format{MessageFormat::Sink(text, sizeof(text))};
    format.Parse("instance{0}");
    format.FormatInt(InstanceNameCounter);
    format.FinishFormatting();
    // Display objects exist only under an attached root, which owns the string manager.
    return ScriptRoot->GetStringManager()->CreateString(text);
}

DrawingContext* MovieImpl::CreateDrawingContext()
{
    Ptr<ImageCreator> creator = States ? States->GetImageCreator() : nullptr;
    Ptr<DrawingContext> context;
    context.Adopt(new (Heap) DrawingContext(&RenderContext, creator.GetPtr()));
    // A context the list cannot keep would never be drawn.
    if (!context || !DrawingContexts.PushBack(context)) return nullptr;
    // This reference is for the caller, who must release it. The list holds its own, and the local
    // one goes away on return.
    context->AddRef();
    return context.GetPtr();
}

// Turns the source into an image and passes it to the overload below. Null means failure;
// otherwise the caller owns the result.
MovieDef* MovieImpl::CreateImageMovieDef(Render::ImageSource* source, bool flag, const char* url,
                                         LoadStates* loadStates)
{
    Ptr<ImageCreator> creator = States ? States->GetImageCreator() : nullptr;
    if (!source || !creator) return nullptr;
    ImageCreateInfo info;
    info.pHeap = Heap;
    info.Use = 1;
    info.CreateFlags = flag ? 1 : 0;
    Ptr<Render::Image> image;
    image.Adopt(creator->CreateImage(info, source));
    // An image that could not be created arrives as null, which the other overload answers with
    // null. The local reference ends here, so the definition has to hold its own through the
    // resource.
    return CreateImageMovieDef(image.GetPtr(), flag, url, loadStates);
}

// Wraps the image in a resource, the resource in movie data and the data in a definition. Every
// failure returns null, with the pieces made so far released by their local pointers.
MovieDef* MovieImpl::CreateImageMovieDef(Render::Image* image, bool flag, const char* url,
                                         LoadStates* loadStates)
{
    // Load states from the caller are shared; otherwise temporary ones are made from the main
    // definition's loader, or from a null loader if there is no main definition.
    Ptr<LoadStates> states;
    if (loadStates)
        states.SetPtr(loadStates);
    else
        states.Adopt(new LoadStates(MainDef ? MainDef->GetLoaderImpl() : nullptr, States.GetPtr()));
    if (!image || !states) return nullptr;

    Ptr<MovieData> data;
    data.Adopt(new MovieData(ResourceKey(), MovieData::MovieDataType_Image, String(url ? url : ""), Heap));
    Ptr<ImageCreator> creator = States ? States->GetImageCreator() : nullptr;
    if (!data || !data->IsValid() || !creator) return nullptr;

    Log* log = states->GetLog() ? states->GetLog() : Log::GetGlobalLog();
    Ptr<ImageResource> resource;
    resource.Adopt(new (Heap) ImageResource(image, 1));
    if (!resource ||
        !data->GetContent()->InitImageMovie(0, resource.GetPtr(), creator.GetPtr(), log, flag ? 1 : 0))
        return nullptr;

    // Follows InitImageMovie, so a failed set-up leaves the caller's load states with their old
    // relative path.
    states->SetRelativePath(data->GetContent()->GetFileURL());
    auto* def = new (Heap)
        MovieDef(data.GetPtr(), states->GetBindStates(), states->GetLoaderImpl(), 0, nullptr, Heap, true);
    // The definition is a raw pointer here, so an invalid one must be released by hand. A valid
    // one leaves with the reference from new.
    if (def && !def->IsValid())
    {
        def->Release();
        return nullptr;
    }
    return def;
}

void MovieImpl::AddKeepAliveResource(Resource* resource)
{
    if (!resource) return;
    const uint64_t frameId = RenderContext.GetCurrentSnapshotId();
    // One entry per resource: adding it at snapshot 7 and again at 9 leaves a single entry stamped
    // 9. The entry's reference keeps the resource alive.
    for (KeepAliveEntry& entry : KeepAliveResources)
    {
        if (entry.pResource.GetPtr() == resource)
        {
            entry.FrameId = frameId;
            return;
        }
    }
    KeepAliveResources.PushBack(KeepAliveEntry{frameId, Ptr<Resource>(resource)});
}

Render::DrawableImageContext* MovieImpl::GetDrawableImageContext()
{
    // Made on first use, on the global heap like RenderContext. The command queue is read at that
    // moment only; a later change of pThreadCommandQueue does not reach the context through here.
    if (!DrawableImageContext)
        DrawableImageContext.Adopt(new (Memory::GetGlobalHeap())
                                       Render::DrawableImageContext(&RenderContext, pThreadCommandQueue));
    return DrawableImageContext.GetPtr();
}

MovieImpl::VariableReadHolder* MovieImpl::GetVariableReadHolder()
{
    if (!pVariableReadHolder)
    {
        pVariableReadHolder = new (Heap) VariableReadHolder;
        ASStringManager* strings = ScriptRoot ? ScriptRoot->GetStringManager() : nullptr;
        // Empty is filled only while the holder is being made. If there was no script root then,
        // it stays null until the holder is freed and made anew, so readers must allow for null.
        if (pVariableReadHolder && strings)
        {
            pVariableReadHolder->Empty = strings->GetEmptyStringNode();
            pVariableReadHolder->Empty->AddRef();
        }
    }
    return pVariableReadHolder;
}

// Does not look for an earlier entry. With two entries for one object, the lookups below find the
// first.
void MovieImpl::AddDetachedNode(DisplayObject* parent, Render::TreeNode* parentNode, DisplayObject* object)
{
    DetachedNodeEntry entry;
    entry.ParentNode.SetPtr(parentNode);
    entry.Object.SetPtr(object);
    entry.Parent = parent;
    DetachedNodes.PushBack(entry);
}

// Returns a copy, so later changes to the list do not affect it. An unknown object gives a default
// entry, recognisable by its null Object.
DetachedNodeEntry MovieImpl::FindDetachedNode(const DisplayObject* object) const
{
    for (const DetachedNodeEntry& entry : DetachedNodes)
        if (entry.Object.GetPtr() == object) return entry;
    return {};
}

void MovieImpl::ReplaceDetachedParentNode(const DisplayObject* object, Render::TreeNode* parentNode)
{
    for (DetachedNodeEntry& entry : DetachedNodes)
    {
        if (entry.Object.GetPtr() == object)
        {
            entry.ParentNode.SetPtr(parentNode);
            // The depth recorded with the former parent node is discarded together with that node.
            entry.Depth = -1;
            return;
        }
    }
}

// Takes ownership of node, which may be deleted before the call returns, so the caller must not
// use it afterwards. A name already in the chain gets the new contents instead of a second node.
// Adding A, B, then C gives the chain A, C, B.
void MovieImpl::AddStickyVariable(const ASString& path, StickyVarNode* node)
{
    StickyVarNode** chain = StickyVariables.Get(path);
    if (!chain)
    {
        node->pNext = nullptr;
        StickyVariables.Add(path, node);
        return;
    }
    for (StickyVarNode* existing = *chain; existing; existing = existing->pNext)
    {
        if (existing->Name == node->Name)
        {
            existing->Assign(*node);
            delete node;
            return;
        }
    }
    // Second in the chain: the head stays where lookups start.
    node->pNext = (*chain)->pNext;
    (*chain)->pNext = node;
}

// The chain still belongs to the movie; the pointer is good only until the path's variables are
// taken or the movie ends.
const StickyVarNode* MovieImpl::FindStickyVariables(const ASString& path) const
{
    StickyVarNode* const* chain = StickyVariables.Get(path);
    return chain ? *chain : nullptr;
}

// Hands the whole chain to the caller, who must delete every node in it.
StickyVarNode* MovieImpl::TakeStickyVariables(const ASString& path)
{
    StickyVarNode** chain = StickyVariables.Get(path);
    if (!chain) return nullptr;
    // Copied out before the removal, because chain points into the table entry that Remove
    // destroys.
    StickyVarNode* head = *chain;
    StickyVariables.Remove(path);
    return head;
}

void MovieImpl::AddMediaObject(MediaObject* object)
{
    // Skipping an object already present keeps it at one reference, matching the single release in
    // the destructor.
    if (!object || MediaObjects.Get(object)) return;
    object->AddRef();
    MediaObjects.Add(object);
}

namespace
{

// The object must not be null. One without a parent is its own root.
const DisplayObjectBase* RootOf(const DisplayObjectBase* object)
{
    while (object->Parent)
        object = object->Parent;
    return object;
}

// Root first, object last.
void AncestorChain(const DisplayObjectBase* object, Array<const DisplayObjectBase*>* chain)
{
    for (; object; object = object->Parent)
        chain->PushBack(object);
    // The walk upwards collects the object first, so the order is reversed in place. With three
    // entries the first and last are swapped, then i = 1 and j = 2 end the loop; an empty chain is
    // never touched.
    for (size_t i = 0, j = chain->GetSize(); i + 1 < j; ++i, --j)
        std::swap((*chain)[i], (*chain)[j - 1]);
}

int32_t RootOrder(const DisplayObjectBase* root)
{
    // A root without a script binding counts as order 0.
    AS3::AvmDisplayObj* binding = root->GetBinding();
    return binding ? binding->GetRootOrder() : 0;
}

// Whether object is drawn below entry among the top-most objects.
bool GoesBefore(const DisplayObjectBase* object, const DisplayObjectBase* entry)
{
    const DisplayObjectBase* root = RootOf(object);
    const DisplayObjectBase* entryRoot = RootOf(entry);
    // Objects under different roots are ordered by root alone. Equal orders give false, so the
    // newcomer goes above the entry.
    if (root != entryRoot) return RootOrder(root) < RootOrder(entryRoot);
    Array<const DisplayObjectBase*> a, b;
    AncestorChain(object, &a);
    AncestorChain(entry, &b);
    // Skips the shared ancestors; the first pair that differs are siblings, and their depths
    // decide. For root, a, b against root, a, c with depths 3 and 5, b goes below c.
    size_t i = 0;
    while (i < a.GetSize() && i < b.GetSize() && a[i] == b[i])
        ++i;
    // An ancestor of the entry is drawn below it.
    if (i == a.GetSize()) return true;
    if (i == b.GetSize()) return false;
    return a[i]->Depth < b[i]->Depth;
}

} // namespace

void MovieImpl::AddTopmostLevelCharacter(DisplayObject* object)
{
    if (!object) return;
    // A sprite whose binding takes the request is not added here.
    if (AS3::AvmDisplayObj* binding = object->GetBinding())
        if ((object->Flags & DisplayObjectBase::Flag_Sprite) && binding->TakeTopmostLevelRequest()) return;
    // Stays at the end, the front-most place, unless an entry is found that belongs above the
    // object.
    size_t index = TopmostLevelCharacters.GetSize();
    for (size_t i = 0; i < TopmostLevelCharacters.GetSize(); ++i)
    {
        const DisplayObject* entry = TopmostLevelCharacters[i].GetPtr();
        // Has to come before GoesBefore, which answers true when both arguments are the same
        // object.
        if (entry == object) return;
        if (GoesBefore(object, entry))
        {
            index = i;
            break;
        }
    }
    TopmostLevelCharacters.PushBack(Ptr<DisplayObject>(object));
    object->Flags |= DisplayObjectBase::Flag_TopmostLevel;
    // Moves the object from the end down to its place. For A, B, C and index 1, the new N passes C
    // and then B, giving A, N, B, C.
    for (size_t i = TopmostLevelCharacters.GetSize() - 1; i > index; --i)
        std::swap(TopmostLevelCharacters[i], TopmostLevelCharacters[i - 1]);
    Ptr<Render::TreeNode> node;
    node.Adopt(object->DetachRenderNode(nullptr));
    // The index counts list entries, while the container has children only for objects that gave
    // up a render node. It can therefore be too large and is limited to the child count.
    if (node && TopmostRoot)
        TopmostRoot->Insert(
            uint32_t(index < TopmostRoot->GetChildCount() ? index : TopmostRoot->GetChildCount()),
            node.GetPtr());
}

void MovieImpl::AddLoadQueueEntry(LoadQueueEntry* entry)
{
    // Entries and tasks draw from one counter: at 3, the next entry gets 4 and a task after it 5.
    entry->EntryId = ++LoadQueueCounter;
    entry->Next = nullptr;
    // Walking the links themselves rather than the entries lets an empty queue take the same path:
    // tail then still points at LoadQueueHead.
    LoadQueueEntry** tail = &LoadQueueHead;
    while (*tail)
        tail = &(*tail)->Next;
    *tail = entry;
}

void MovieImpl::AddLoadTask(LoadTask* task)
{
    // Advances even for a task without an entry, so ids may have gaps.
    ++LoadQueueCounter;
    if (task->Entry) task->Entry->EntryId = LoadQueueCounter;
    task->Next = nullptr;
    task->Prev = LoadTasksTail;
    // A null tail means an empty list, where the task becomes head as well as tail.
    if (LoadTasksTail)
        LoadTasksTail->Next = task;
    else
        LoadTasksHead = task;
    LoadTasksTail = task;
}

void MovieImpl::ChangeMouseCursor(unsigned mouseIndex, uint32_t cursorType)
{
    if (mouseIndex >= MaxMice) return;
    MouseState& mouse = MouseStates[mouseIndex];
    // Has to precede the store below, which overwrites the type being compared against.
    if (cursorType != mouse.CursorType && ScriptRoot)
        ScriptRoot->ChangeMouseCursorType(mouseIndex, cursorType);
    // Any forced cursor other than -1 wins: with 2 forced, a request for 5 stores 2.
    mouse.CursorType = mouse.ForcedCursor != -1 ? uint32_t(mouse.ForcedCursor) : cursorType;
}

// False means there are no states, no handler is registered, or the handler itself returned false;
// in the first two cases result is not written.
bool MovieImpl::NotifyStateHandler(const char* extensionId, const char* contextType, const char* functionName,
                                   uint32_t argCount, const Value* args, Value* result)
{
    if (!States) return false;
    Ptr<ExtensionContextState> state =
        States->GetTypedState<ExtensionContextState>(ExtensionContextState::StateType);
    return state && state->Call(extensionId, contextType, functionName, argCount, args, result);
}

void MovieImpl::ProcessUnloadList()
{
    // Nothing defers an unload yet; the list is kept so that advance, restart and destruction share
    // one place to carry them out.
    UnloadListHead.Clear();
}

} // namespace Lodestone::Fx
