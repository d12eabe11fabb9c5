/*
 * Keeps the state of a display object in step with its node in the render tree. The node is made
 * on first need and then stores the matrix and the colour transform, except that a detached matrix
 * record takes precedence while it exists. Matrix writes first step a geometry counter shared by
 * all movies, so that bounds kept from earlier are known to be stale. Questions about the movie,
 * its fonts or its definition are answered by climbing the parent chain. A character handle
 * carries an object's name and path, and its back pointer is cleared when the object is unloaded
 * or destroyed.
 */
#include "fx/core/DisplayObject.h"

#include "fx/as3/AvmDisplayObj.h"
#include "fx/as3/ScriptRoot.h"
#include "fx/core/DisplayObjContainer.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/Sprite.h"
#include "fx/load/DrawingContext.h"
#include "fx/load/MovieDef.h"
#include "fx/load/ShapeRecords.h"
#include "kernel/Log.h"
#include "render/Filters.h"
#include "render/tree/TreeNode.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace Lodestone::Fx
{

using Render::Cxform;
using Render::Matrix2x4;
using Render::Matrix3x4;
using Render::TreeContainer;
using Render::TreeNode;

namespace
{

MovieImpl* MovieOf(const AS3::ScriptRoot* root)
{
    return root ? root->GetMovieImpl() : nullptr;
}

// The search includes o itself, and gives null when the chain has no interactive object.
const DisplayObjectBase* NearestInteractive(const DisplayObjectBase* o)
{
    while (o && !(o->Flags & DisplayObjectBase::Flag_Interactive))
        o = o->Parent;
    return o;
}

bool ActsAsButton(const DisplayObjectBase* sprite)
{
    const AS3::AvmSprite* binding = sprite->GetBinding() ? sprite->GetBinding()->ToAvmSprite() : nullptr;
    return binding && binding->ActsAsButton();
}

// Drops the third row, so whatever a 3-D matrix does to z is lost when it is read as a 2-D one.
Matrix2x4 FirstTwoRows(const Matrix3x4& m)
{
    return Matrix2x4(m.M[0], m.M[1]);
}

} // namespace

void* AllocMovieClipRecord(const void* owner, std::size_t size)
{
    AllocInfo info(Stat_MovieView_MovieClip);
    return Memory::AllocAutoHeap(owner, size, &info);
}

// No destructor runs here, so a reference held inside a record has to be released first, as
// ~DisplayObject does with the scroll rectangle's MaskDrawing.
void FreeMovieClipRecord(void* record)
{
    if (record) Memory::Free(record);
}

// ---- DisplayObjectBase

DisplayObjectBase::DisplayObjectBase(AS3::ScriptRoot* scriptRoot, DisplayObjectBase* parent, int32_t id)
    : ScriptRoot(scriptRoot), Id(id), Parent(parent)
{
}

DisplayObjectBase::~DisplayObjectBase()
{
    FreeMovieClipRecord(Geom);
    FreeMovieClipRecord(Perspective);
    FreeMovieClipRecord(DetachedMatrix);
    // The binding sits in the script-side object's storage, which C++ does not destroy for us.
    if (pBinding) pBinding->~AvmDisplayObj();
    // Gives up the object's own reference; a parent node that still lists this one keeps it alive.
    if (RenderNode) RenderNode->Release();
}

TreeNode* DisplayObjectBase::GetRenderNode()
{
    if (RenderNode) return RenderNode;
    // Without a movie there is no render context to create a node in. Callers must therefore be
    // ready for null, and a later call tries again.
    MovieImpl* movie = MovieOf(ScriptRoot);
    if (!movie) return nullptr;
    RenderNode = CreateRenderNode(movie->RenderContext);
    NoteGeometryChange();
    // New nodes are visible.
    if (RenderNode && !(Flags & Flag_Visible)) RenderNode->SetVisible(false);
    return RenderNode;
}

// Puts a new container node between the object's node and that node's parent, moves the visual
// state onto it and makes it the object's RenderNode. The object then has a container node of its
// own while its old content hangs below. On null nothing has been rewired.
TreeContainer* DisplayObjectBase::WrapRenderNodeInContainer()
{
    TreeNode* old = GetRenderNode();
    if (!old) return nullptr;
    TreeContainer* wrapper = old->GetContext()->CreateTreeContainer();
    if (!wrapper) return nullptr;
    NoteGeometryChange();

    if (TreeNode* parentNode = old->GetParent())
    {
        // A mask node hangs on its owner through SetMaskNode and not in a child list, so it is
        // swapped the same way.
        if (old->GetReadOnlyData()->Flags & Render::NodeFlag_IsMask)
            parentNode->SetMaskNode(wrapper);
        else
        {
            auto* container = static_cast<TreeContainer*>(parentNode);
            const uint32_t count = container->GetChildCount();
            uint32_t index = 0;
            // The wrapper must take over the same slot to keep the drawing order: in A, B, C with
            // B wrapped, the index is 1, removal leaves A, C, and insertion at 1 gives A, wrapper,
            // C. If the node is not found, index equals count and the wrapper goes to the end.
            while (index < count && container->GetAt(index) != old)
                ++index;
            if (index < count) container->Remove(index, 1);
            container->Insert(index, wrapper);
        }
    }

    // Every visual state moves: left on the wrapped node as well, it would apply twice.
    if (Is3D())
    {
        // Copied before the old node is reset below: RenderNode still points to the old node, and
        // GetMatrix3D may read from it.
        wrapper->SetMatrix3D(GetMatrix3D());
        Render::Matrix4x4 projection;
        if (GetProjectionMatrix3D(&projection, false))
        {
            wrapper->SetProjectionMatrix3D(projection);
            old->ClearProjectionMatrix3D();
        }
        Matrix3x4 view;
        if (GetViewMatrix3D(&view, false))
        {
            wrapper->SetViewMatrix3D(view);
            old->ClearViewMatrix3D();
        }
        old->SetMatrix3D(Matrix3x4::Identity);
    }
    else
    {
        // The same order as in the 3-D case: read the matrix through the old node, then reset that
        // node.
        wrapper->SetMatrix(GetMatrix());
        old->SetMatrix(Matrix2x4::Identity);
    }
    const TreeNode::NodeData* data = old->GetReadOnlyData();
    if (!data->Cx.IsIdentity())
    {
        if (TreeNode::NodeData* w = wrapper->GetWritableData(Render::Change_Cxform)) w->Cx = data->Cx;
        if (TreeNode::NodeData* d = old->GetWritableData(Render::Change_Cxform)) d->Cx = Cxform::Identity;
    }
    // From now on SetVisible reaches only the wrapper. A wrapped node left hidden would stay
    // hidden when the object is shown again.
    wrapper->SetVisible(GetVisible());
    old->SetVisible(true);
    if (const Render::State* blend = old->GetState(Render::State_BlendMode))
    {
        // This state keeps its number in the Data word itself, so it is converted and not followed
        // as a pointer.
        wrapper->SetBlendMode(uint32_t(blend->Data));
        old->SetBlendMode(0);
    }
    if (const Render::State* s9 = old->GetState(Render::State_Scale9))
    {
        const Render::RectF r = s9->GetData<Render::Scale9GridState>()->Rect;
        // An empty rectangle means no grid, the same test the container makes when it passes the
        // scale-9 flag down.
        if (!r.IsEmpty())
        {
            wrapper->SetScale9Grid(r);
            old->SetScale9Grid(Render::RectF{});
        }
    }
    if (old->GetReadOnlyData()->Flags & Render::NodeFlag_HasMask)
    {
        if (const Render::State* m = old->GetState(Render::State_MaskNode))
        {
            // Held across the move: the old node's bag lets go first.
            Ptr<TreeNode> mask(static_cast<TreeNode*>(m->GetData<Render::ContextImpl::Entry>()));
            old->SetMaskNode(nullptr);
            wrapper->SetMaskNode(mask.GetPtr());
        }
    }
    if (const Render::State* f = old->GetState(Render::State_Filters))
    {
        // The extra reference keeps the filter set alive while it changes from one node to the
        // other.
        Ptr<Render::FilterSet> filters(f->GetData<Render::FilterSet>());
        wrapper->SetFilters(filters.GetPtr());
        old->SetFilters(nullptr);
    }

    wrapper->Add(old);
    old->Release(); // the wrapper's child list holds it now
    RenderNode = wrapper;
    return wrapper;
}

Matrix2x4 DisplayObjectBase::GetOwnMatrix() const
{
    // While the record exists the node's matrix is not the object's, so the record is asked first.
    // An object with neither record nor node has never stored a matrix and answers identity.
    if (DetachedMatrix) return FirstTwoRows(DetachedMatrix->SavedMatrix);
    if (RenderNode) return RenderNode->GetReadOnlyData()->GetMatrix2D();
    return Matrix2x4::Identity;
}

Matrix3x4 DisplayObjectBase::GetOwnMatrix3D() const
{
    if (DetachedMatrix) return DetachedMatrix->SavedMatrix;
    if (RenderNode) return RenderNode->GetMatrix();
    return Matrix3x4::Identity;
}

Matrix2x4 DisplayObjectBase::GetMatrix() const
{
    return GetOwnMatrix();
}

Matrix3x4 DisplayObjectBase::GetMatrix3D() const
{
    return GetOwnMatrix3D();
}

// One counter for every movie: a change anywhere makes all kept bounds stale, which is cheap to
// get right and only costs a recomputation. Atomic: movies may run on different threads.
// Only a count someone read must move on, so a script setting thousands of properties between two
// hit tests pays one locked step, not one each. Count and mark share a word, so a reader's mark is
// never lost to a racing step.
std::atomic<uint64_t> DisplayObjectBase::GeometryEpochWord{2};

// The lowest bit of the word is the reader's mark and the rest is the count. From 2 (count 1,
// unmarked) a reader makes 3; the next change adds 1 and gives 4, which is count 2 with the mark
// clear. Further changes leave 4 alone until someone reads again.
void DisplayObjectBase::StepGeometryEpoch(uint64_t v)
{
    // A failed exchange reloads v: either another change moved the count on (the mark is then
    // clear and this change is covered) or a reader marked it again.
    while ((v & 1) && !GeometryEpochWord.compare_exchange_weak(v, v + 1, std::memory_order_relaxed))
    {
    }
}

uint64_t DisplayObjectBase::GetGeometryEpoch()
{
    uint64_t v = GeometryEpochWord.load(std::memory_order_relaxed);
    // Setting the mark makes the next change step the count. The loop also ends when another
    // reader has set it first.
    while (!(v & 1) && !GeometryEpochWord.compare_exchange_weak(v, v | 1, std::memory_order_relaxed))
    {
    }
    // A successful exchange leaves v without the mark, but the shift drops that bit either way: 2
    // and 3 both give count 1.
    return v >> 1;
}

void DisplayObjectBase::StoreMatrix(const Matrix2x4& m)
{
    NoteGeometryChange();
    // The node is where the matrix is kept, so it is created if missing. With neither a node nor a
    // detached record there is no place for the matrix and the call stores nothing.
    TreeNode* node = RenderNode ? RenderNode : GetRenderNode();
    if (DetachedMatrix)
    {
        DetachedMatrix->SavedMatrix = Matrix3x4(m);
        // The node is out of the tree: it only learns that its matrix is to be redrawn.
        if (node) node->GetWritableData(Render::Change_Matrix);
    }
    else if (node)
        node->SetMatrix(m);
}

void DisplayObjectBase::StoreMatrix3D(const Matrix3x4& m)
{
    NoteGeometryChange();
    TreeNode* node = GetRenderNode();
    if (DetachedMatrix)
    {
        DetachedMatrix->SavedMatrix = m;
        // Records that the saved matrix was given as a 3-D one.
        DetachedMatrix->Saved3D = 1;
        if (node) node->GetWritableData(Render::Change_Matrix);
    }
    else if (node)
        node->SetMatrix3D(m);
}

// StoreMatrix alone leaves view and perspective as they were; this entry also refreshes them, and
// a container's override carries that on to its children.
void DisplayObjectBase::SetMatrix(const Matrix2x4& m)
{
    StoreMatrix(m);
    UpdateViewAndPerspective();
}

void DisplayObjectBase::SetMatrix3D(const Matrix3x4& m)
{
    StoreMatrix3D(m);
    UpdateViewAndPerspective();
}

void DisplayObjectBase::ClearProjectionMatrix3D()
{
    // With no node there is nothing to clear, so none is created for it.
    if (RenderNode) RenderNode->ClearProjectionMatrix3D();
}

void DisplayObjectBase::ClearViewMatrix3D()
{
    if (RenderNode) RenderNode->ClearViewMatrix3D();
}

bool DisplayObjectBase::Is3D() const
{
    return RenderNode && RenderNode->GetReadOnlyData()->Is3D();
}

double DisplayObjectBase::GetMouseX() const
{
    // NaN stands for no position and compares unequal to every number, so callers have to test for
    // it with isnan.
    return std::numeric_limits<double>::quiet_NaN();
}

double DisplayObjectBase::GetMouseY() const
{
    return std::numeric_limits<double>::quiet_NaN();
}

void DisplayObjectBase::SetVisible(bool visible)
{
    if (visible)
    {
        Flags |= Flag_Visible;
        // Showing needs no node, since GetRenderNode hides a new one only when the flag is clear.
        if (RenderNode) RenderNode->SetVisible(true);
    }
    else
    {
        // The flag is cleared before GetRenderNode, which reads it when it has to create the node;
        // the SetVisible call then covers a node that was already there.
        Flags &= ~Flag_Visible;
        if (TreeNode* node = GetRenderNode()) node->SetVisible(false);
    }
}

void DisplayObjectBase::GetFullWorldMatrix(Matrix2x4* out) const
{
    const Matrix2x4 own = GetMatrix();
    if (!Parent)
    {
        *out = own;
        return;
    }
    // The parent's world matrix comes first and the own matrix is prepended, so a point passes
    // through the own matrix before the parents'. In a parent scaled by 2, a child shifted by 5
    // takes x = 1 to 6 and then to 12.
    Parent->GetFullWorldMatrix(out);
    out->Prepend(own);
}

int DisplayObjectBase::GetTopMostMouseEntity(Render::PointF p, TopMostQuery* query)
{
    (void)p;
    query->Result = nullptr;
    return TopMost_NoHit;
}

MovieDef* DisplayObjectBase::GetResourceMovieDef() const
{
    // The nearest ancestor that overrides this gives the answer, as with the font manager and the
    // root movie below; null at the top means that none did.
    return Parent ? Parent->GetResourceMovieDef() : nullptr;
}

FontManager* DisplayObjectBase::GetFontManager() const
{
    return Parent ? Parent->GetFontManager() : nullptr;
}

InteractiveObject* DisplayObjectBase::GetASRootMovie() const
{
    return Parent ? Parent->GetASRootMovie() : nullptr;
}

void DisplayObjectBase::OnUnload()
{
    Flags |= Flag_Unloaded;
    // The top-most list may hold the last reference: it lasts to the end of this call.
    Ptr<DisplayObject> keep;
    // The cast is valid only for objects that carry Flag_DisplayObject, hence the second test.
    if ((Flags & Flag_TopmostLevel) && (Flags & Flag_DisplayObject))
        if (MovieImpl* movie = FindMovieImpl())
        {
            keep.SetPtr(static_cast<DisplayObject*>(this));
            movie->RemoveTopmostLevelCharacter(keep.GetPtr());
        }
    // The event goes out once per object. The flag is set after the handler has run, so a
    // character handle created inside the handler still points to this object.
    if (!(Flags & Flag_UnloadEventSent))
    {
        EventId unload;
        unload.Id = EventId::Event_Unload;
        unload.KeyCode = EventId::NoKey;
        OnEvent(unload);
        Flags |= Flag_UnloadEventSent;
    }
}

void DisplayObjectBase::OnEventUnload()
{
    OnUnload();
}

// Without an interactive object on the chain there is no movie to ask: the process's log, quiet.
Log* DisplayObjectBase::GetLog() const
{
    MovieImpl* movie = FindMovieImpl();
    if (!movie) return Log::GetGlobalLog();
    // Advance refreshed it already.
    if (!(movie->Flags & MovieImpl::Flag_InAdvance)) movie->CachedLog = movie->StateBag::GetLog();
    return movie->CachedLog.GetPtr();
}

bool DisplayObjectBase::IsVerboseAction() const
{
    MovieImpl* movie = FindMovieImpl();
    return movie && (movie->Flags & MovieImpl::Flag_VerboseAction);
}

bool DisplayObjectBase::IsMovieFlag6Clear() const
{
    MovieImpl* movie = FindMovieImpl();
    // Without a movie this answers true, whereas IsVerboseAction answers false.
    return !movie || !(movie->Flags & MovieImpl::Flag_6);
}

ASStringManager* DisplayObjectBase::GetStringManager() const
{
    // ScriptRoot must be set here; unlike the movie lookups, this one does not allow for null.
    return ScriptRoot->GetStringManager();
}

Cxform DisplayObjectBase::GetCxform() const
{
    return RenderNode ? RenderNode->GetReadOnlyData()->Cx : Cxform::Identity;
}

void DisplayObjectBase::SetCxform(const Cxform& cx)
{
    TreeNode* node = GetRenderNode();
    // Without a movie there is no node to hold the colour transform, and the call changes nothing.
    if (!node) return;
    if (TreeNode::NodeData* d = node->GetWritableData(Render::Change_Cxform)) d->Cx = cx;
}

double DisplayObjectBase::GetAlphaPercent() const
{
    return double(GetCxform().M[0][Cxform::A]) * 100.0;
}

void DisplayObjectBase::SetAlphaPercent(double percent)
{
    // NaN leaves both the alpha and the timeline's hold on the object untouched.
    if (std::isnan(percent)) return;
    Cxform cx = GetCxform();
    // Percent becomes a factor without clamping: 50 is stored as 0.5 and 150 as 1.5.
    cx.M[0][Cxform::A] = float(percent / 100.0);
    SetCxform(cx);
    // Once a value has been set this way, the object stops accepting the timeline's moves.
    SetAcceptAnimMoves(false);
}

bool DisplayObjectBase::IsAncestor(const DisplayObjectBase* candidate, const DisplayObjectBase* object)
{
    // Starts at the parent, so an object is not its own ancestor, and a null object has none.
    for (const DisplayObjectBase* p = object ? object->Parent : nullptr; p; p = p->Parent)
        if (p == candidate) return true;
    return false;
}

MovieImpl* DisplayObjectBase::FindMovieImpl() const
{
    // The movie is taken from the nearest interactive object on the chain and not from this
    // object's own ScriptRoot.
    const DisplayObjectBase* o = NearestInteractive(this);
    return o ? MovieOf(o->ScriptRoot) : nullptr;
}

Render::StrokeQueryGenerator* DisplayObjectBase::GetStrokeQuery() const
{
    const MovieImpl* movie = MovieOf(ScriptRoot);
    return movie ? movie->GetStrokeQueryGenerator() : nullptr;
}

int DisplayObjectBase::GetVersion() const
{
    const MovieDef* def = GetResourceMovieDef();
    return def ? def->GetVersion() : 0;
}

DisplayObjectBase* DisplayObjectBase::FindMouseTargetAncestor(const ShapeCharacterDefBase* definition,
                                                              Render::PointF p, bool anyAncestor,
                                                              const DisplayObjectBase* exclude,
                                                              const ShapeHitHost* host)
{
    if (!GetVisible()) return nullptr;
    Render::PointF q;
    TransformPointToLocal(&q, p, true, nullptr);
    // A clip layer shapes what others show and is no target itself; without a definition there is
    // no shape to hit.
    if (ClipDepth != 0 || !definition || !definition->HitTestLocal(q, true, host)) return nullptr;
    // The climb ends at the first parent that is not a sprite, even if there are sprites above it.
    for (DisplayObjectBase* r = Parent; r && (r->Flags & Flag_Sprite); r = r->Parent)
    {
        // A sprite takes the mouse when it acts as a button, or when it is the hit area of one.
        const DisplayObjectBase* holder =
            (r->Flags & Flag_Container) ? static_cast<DisplayObjContainer*>(r)->GetHitAreaHolder() : nullptr;
        const bool candidate = anyAncestor || ActsAsButton(r) || (holder && ActsAsButton(holder));
        // An excluded sprite is only passed over; the climb goes on to the next one.
        if (candidate && r != exclude) return r;
    }
    return nullptr;
}

// ---- DisplayObject

DisplayObject::DisplayObject(AS3::ScriptRoot* scriptRoot, DisplayObjectBase* parent, int32_t id)
    : DisplayObjectBase(scriptRoot, parent, id)
{
    Flags |= Flag_DisplayObject;
}

DisplayObject::~DisplayObject()
{
    // The link runs both ways: the owner points to its mask and the mask back to the owner.
    // Whichever is destroyed first must cut the other's pointer.
    if (MaskLink)
    {
        // A mask outliving its owner goes back to its parent's render container. A mask itself cannot
        // die while its node is detached: the movie's detached entry holds it.
        if (DisplayFlags & DFlag_UsedAsMask)
            MaskLink->MaskLink = nullptr;
        else
        {
            DisplayObject* mask = MaskLink;
            // Both links are cut before the mask's node goes back into the tree. The owner's
            // reference is dropped last, because it may destroy the mask, whose destructor must
            // then find no link back to this half-destroyed object.
            MaskLink = nullptr;
            mask->DisplayFlags &= ~DFlag_UsedAsMask;
            mask->MaskLink = nullptr;
            mask->ReattachRenderNode(true);
            mask->Release();
        }
        MaskLink = nullptr;
    }
    if (ScrollRect)
    {
        // The drawing is a counted object, while the record around it is a plain block.
        if (ScrollRect->MaskDrawing) ScrollRect->MaskDrawing->Release();
        FreeMovieClipRecord(ScrollRect);
        ScrollRect = nullptr;
    }
    if (CharHandle)
    {
        // Others may still hold the handle. With the pointer cleared, ResolveCharacter looks the
        // object up by path instead of returning a dead one.
        CharHandle->Character = nullptr;
        CharHandle->Release();
    }
}

void DisplayObject::GetFullWorldMatrix(Matrix2x4* out) const
{
    const Matrix2x4 own = GetOwnMatrix();
    if (!Parent)
    {
        *out = own;
        return;
    }
    Parent->GetFullWorldMatrix(out);
    out->Prepend(own);
}

// Every script setter passes here first, so the movie is looked up inline.
void DisplayObject::SetAcceptAnimMoves(bool accept)
{
    // The record is created before the flags change, so state from before the first script change
    // can be kept in it; it is freed again below when the timeline resumes.
    if (!Geom) EnsureGeomData();
    const MovieImpl* movie = FindMovieImpl();
    const bool continueAnimation = movie && (movie->Flags & MovieImpl::Flag_ContinueAnimation);
    // Both bits are worked out afresh on each call, so a movie flag that has since been cleared
    // does not linger on the object.
    uint16_t flags = DisplayFlags & ~(DFlag_AcceptAnimMoves | DFlag_ContinueAnimation);
    if (accept) flags |= DFlag_AcceptAnimMoves;
    if (continueAnimation) flags |= DFlag_ContinueAnimation;
    DisplayFlags = flags;
    // The timeline takes over again from a fresh state.
    if (continueAnimation && accept && Geom)
    {
        FreeMovieClipRecord(Geom);
        Geom = nullptr;
    }
}

bool DisplayObject::OnEvent(const EventId& event)
{
    return pBinding ? pBinding->OnEvent(event) : false;
}

void DisplayObject::PinScriptObject()
{
    Flags |= Flag_Pinned;
    if (pBinding) pBinding->PinAS3Obj();
}

void DisplayObject::OnEventUnload()
{
    // The order matters: the unload handler runs while the handle still resolves to this object
    // and the binding is still attached. Only then are both cut.
    OnUnload();
    if (CharHandle) CharHandle->Character = nullptr;
    if (pBinding) pBinding->UnbindFromParent();
}

ASString DisplayObject::GetDefaultInstanceName()
{
    if (MovieImpl* movie = MovieOf(ScriptRoot)) return movie->GenerateInstanceName();
    return GetStringManager()->GetEmptyString();
}

CharacterHandle* DisplayObject::GetCharacterHandle()
{
    // Created once and then reused, so everyone who asks shares the same handle.
    if (CharHandle) return CharHandle;
    MemoryHeap* heap = Memory::GetAllocHeap(this);
    // After the unload event the handle gets an empty name and no object, so it does not resolve
    // directly to something that is going away.
    if (Flags & Flag_UnloadEventSent)
        CharHandle = CharacterHandle::Create(heap, GetStringManager()->GetEmptyString(), Parent, nullptr);
    else
        CharHandle = CharacterHandle::Create(heap, GetDefaultInstanceName(), Parent, this);
    return CharHandle;
}

ASString DisplayObject::GetName()
{
    // Even this read may create the handle, and with it a generated name. If allocation fails the
    // name is empty.
    if (CharacterHandle* h = GetCharacterHandle()) return h->Name;
    return GetStringManager()->GetEmptyString();
}

ASString DisplayObject::GetInitialName()
{
    // ChangeName leaves this field alone, so it still gives the first name after a rename.
    if (CharacterHandle* h = GetCharacterHandle()) return h->InitialName;
    return GetName();
}

void DisplayObject::SetName(const ASString& name)
{
    // An empty name does not count as an explicit one, so the default-name flag then stays as it
    // was.
    if (name.GetSize() != 0) DisplayFlags &= ~DFlag_DefaultName;
    if (CharHandle)
        CharHandle->ChangeName(name, Parent);
    else
        CharHandle = CharacterHandle::Create(Memory::GetAllocHeap(this), name, Parent, this);
}

void DisplayObject::SetInitialName(const ASString& name)
{
    SetName(name);
    // SetName comes first because it creates a missing handle; the test covers a failed
    // allocation.
    if (CharHandle) CharHandle->InitialName = name;
}

bool DisplayObject::GetAbsolutePath(ASString* out) const
{
    // On false, out is left as the caller passed it.
    if (!pBinding) return false;
    pBinding->GetAbsolutePath(out);
    return true;
}

// ---- CharacterHandle

CharacterHandle::CharacterHandle(const ASString& name, DisplayObjectBase* parent, DisplayObject* object)
    : Character(object), Name(name), NamePath(BuildNamePath(name, parent)), InitialName(name)
{
}

CharacterHandle* CharacterHandle::Create(MemoryHeap* heap, const ASString& name, DisplayObjectBase* parent,
                                         DisplayObject* object)
{
    AllocInfo info(Stat_MovieView_MovieClip);
    void* block = heap->Alloc(sizeof(CharacterHandle), &info);
    // The handle is built in a raw heap block, so Release has to run the destructor by hand and
    // then free the block.
    return block ? new (block) CharacterHandle(name, parent, object) : nullptr;
}

void CharacterHandle::Release()
{
    if (--RefCount > 0) return;
    this->~CharacterHandle();
    Memory::Free(this);
}

void CharacterHandle::ChangeName(const ASString& name, DisplayObjectBase* parent)
{
    Name = name;
    // The path contains the name, so both change together; otherwise a lookup would go on
    // searching for the old one.
    NamePath = BuildNamePath(name, parent);
}

// Only the version-1 engine looks objects up by dotted path.
ASString CharacterHandle::BuildNamePath(const ASString& name, DisplayObjectBase* parent)
{
    ASString path = name.GetManager()->GetEmptyString();
    // In the other cases the path stays empty, also when the object has no parent.
    if (!parent || !parent->ScriptRoot || parent->ScriptRoot->GetAVMVersion() != AS3::ScriptRoot::Version_AS2)
        return path;
    if (parent->Flags & DisplayObjectBase::Flag_DisplayObject)
        static_cast<DisplayObject*>(parent)->GetAbsolutePath(&path);
    // With a parent path of a.b and the name c the result is a.b.c.
    path = path + ".";
    return path + name;
}

DisplayObject* CharacterHandle::ResolveCharacter(MovieImpl* movie) const
{
    // The direct pointer is the quick way; the path search is used only once it has been cleared.
    return Character ? Character : ForceResolveCharacter(movie);
}

DisplayObject* CharacterHandle::ForceResolveCharacter(MovieImpl* movie) const
{
    if (!movie || !movie->ScriptRoot) return nullptr;
    // The resolver takes the handle as non-const, hence the cast in this const method.
    return movie->ScriptRoot->ResolveCharacter(NamePath, const_cast<CharacterHandle*>(this));
}

} // namespace Lodestone::Fx
