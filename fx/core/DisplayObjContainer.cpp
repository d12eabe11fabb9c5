/*
 * Answers questions about a display object with children, and passes input and state on to them,
 * mainly by looping over its display list. A hit test brings the point into local twips, checks it
 * against the mask and the clip layers, and then hands it to the children through their inverse
 * matrices. Timeline calls move, remove or replace children by depth; a replacement is created and
 * named before the list takes it in, and its visibility is settled afterwards. Containers of one
 * movie can share a definition root node, which the last holder unlinks from the movie.
 */
#include "fx/core/DisplayObjContainer.h"

#include "fx/as3/AS3Support.h"
#include "fx/as3/AvmDisplayObj.h"
#include "fx/as3/ScriptRoot.h"
#include "fx/load/FontManager.h"
#include "fx/load/ImageResource.h"
#include "fx/load/MovieDef.h"
#include "fx/load/PlaceInfo.h"
#include "kernel/Log.h"
#include "render/tree/States.h"
#include "render/tree/TreeNode.h"

namespace Lodestone::Fx
{

using Render::Matrix2x4;
using Render::PointF;
using Render::RectF;

namespace
{

// The object's mask while it takes part in hit tests; null otherwise.
const DisplayObject* ActiveMask(const DisplayObject* object)
{
    // On an object that is itself a mask, MaskLink points back to the object it masks, so
    // following it here would take the owner for a mask.
    if (object->DisplayFlags & DisplayObject::DFlag_UsedAsMask) return nullptr;
    const DisplayObject* mask = object->MaskLink;
    if (!mask || !mask->IsUsedAsMask() || (mask->Flags & DisplayObjectBase::Flag_UnloadEventSent))
        return nullptr;
    return mask;
}

// p (in object's local twips) in mask's local twips, through the two world matrices.
PointF IntoMaskSpace(const DisplayObjectBase* object, const DisplayObjectBase* mask, PointF p)
{
    // With the object shifted by 100 and the mask by 30 along x, a local x of 5 becomes 105 in the
    // world and 75 in the mask's space.
    Matrix2x4 world, maskWorld;
    object->GetFullWorldMatrix(&world);
    mask->GetFullWorldMatrix(&maskWorld);
    return maskWorld.TransformByInverse(world.Transform(p));
}

bool IsContainer(const DisplayObjectBase* object)
{
    return object->Flags & DisplayObjectBase::Flag_Container;
}

bool IsInteractive(const DisplayObjectBase* object)
{
    return object->Flags & DisplayObjectBase::Flag_Interactive;
}

} // namespace

DisplayObjContainer::DisplayObjContainer(MovieDef* def, AS3::ScriptRoot* scriptRoot,
                                         DisplayObjectBase* parent, int32_t id)
    : InteractiveObject(def, scriptRoot, parent, id)
{
    // The walks below test this flag before they cast a child to DisplayObjContainer.
    Flags |= Flag_Container;
}

DisplayObjContainer::~DisplayObjContainer()
{
    // The count must be read before the Clear below: a count of 1 means that Clear destroys the
    // node, and its neighbours would then point at freed memory.
    if (RootDefNode && RootDefNode->GetRefCount() == 1)
    {
        // The movie's list does not count its nodes: the last container takes the node out.
        MovieDefRootNode* node = RootDefNode.GetPtr();
        if (node->pNext) node->pNext->pPrev = node->pPrev;
        // A node without a predecessor is the head, so the movie's head pointer has to move on
        // instead.
        if (node->pPrev)
            node->pPrev->pNext = node->pNext;
        else if (MovieImpl* movie = GetMovieImpl(); movie && movie->RootDefNodes == node)
            movie->RootDefNodes = node->pNext;
        node->pNext = node->pPrev = nullptr;
    }
    RootDefNode.Clear();
    mDisplayList.Clear(this);
}

// ---- Walks over the children

void DisplayObjContainer::UpdateViewAndPerspective()
{
    // Runs from the top down, so a matrix set on this container reaches the whole subtree through
    // the nested containers.
    InteractiveObject::UpdateViewAndPerspective();
    for (uint32_t i = 0; i < mDisplayList.GetCount(); ++i)
        mDisplayList.GetDisplayObject(i)->UpdateViewAndPerspective();
}

bool DisplayObjContainer::Is3D() const
{
    if (InteractiveObject::Is3D()) return true;
    // Tracked children are 2-D. Only bounds already kept are asked: computing them costs more than
    // the scan.
    if (mDisplayList.HasKeptTrackedBounds()) return false;
    for (uint32_t i = 0; i < mDisplayList.GetCount(); ++i)
        if (mDisplayList.GetDisplayObject(i)->Is3D()) return true;
    return false;
}

void DisplayObjContainer::PropagateScale9GridExists()
{
    bool own = false;
    // The container's own grid counts when its render node carries a scale-9 state with a
    // rectangle that is not empty.
    if (RenderNode)
        if (const Render::State* s = RenderNode->GetState(Render::State_Scale9))
            own = !s->GetData<Render::Scale9GridState>()->Rect.IsEmpty();
    // The parent's pass sets this flag on the child before it recurses, so the child reads here
    // what was decided one level up.
    const bool active = Flags & Flag_Scale9Active;
    if (!active && !own) return;
    NoteGeometryChange();
    for (uint32_t i = 0; i < mDisplayList.GetCount(); ++i)
    {
        DisplayObject* child = mDisplayList.GetDisplayObject(i);
        if (active || own)
            child->Flags |= Flag_Scale9Active;
        else
            child->Flags &= ~Flag_Scale9Active;
        child->PropagateScale9GridExists();
    }
}

void DisplayObjContainer::ForceShutdown()
{
    mDisplayList.Clear(this);
}

RectF DisplayObjContainer::GetBounds(const Matrix2x4& m) const
{
    return mDisplayList.GetBounds(m);
}

RectF DisplayObjContainer::GetRectBounds(const Matrix2x4& m) const
{
    return mDisplayList.GetRectBounds(m);
}

FontManager* DisplayObjContainer::GetFontManager() const
{
    // The nearest root node up the parent chain decides. Content below a container with its own
    // node therefore uses that node's fonts, and a chain without any node gives null.
    if (RootDefNode) return RootDefNode->pFontManager;
    return Parent ? Parent->GetFontManager() : nullptr;
}

void DisplayObjContainer::SetStateChangeFlags(uint8_t flags)
{
    InteractiveObject::SetStateChangeFlags(flags);
    for (uint32_t i = 0; i < mDisplayList.GetCount(); ++i)
        mDisplayList.GetDisplayObject(i)->SetStateChangeFlags(flags);
}

void DisplayObjContainer::SetFocusGroupMask(uint16_t mask)
{
    FocusGroupMask = mask;
    for (uint32_t i = 0; i < mDisplayList.GetCount(); ++i)
    {
        DisplayObject* child = mDisplayList.GetDisplayObject(i);
        // The cast below is valid only for interactive children; others are skipped.
        if (!IsInteractive(child)) continue;
        auto* interactive = static_cast<InteractiveObject*>(child);
        interactive->FocusGroupMask = mask;
        interactive->SetFocusGroupMask(mask);
    }
}

int32_t DisplayObjContainer::RemoveChildObject(DisplayObjectBase* child)
{
    // The answer is the index the child had before its removal, or a negative one, with the list
    // untouched, when it is not a direct child.
    const int32_t index = mDisplayList.FindDisplayIndex(child);
    if (index >= 0) mDisplayList.RemoveEntryAtIndex(this, uint32_t(index));
    return index;
}

// ---- Input

void DisplayObjContainer::OnMouseRecord(const EventId& record)
{
    // A child's handler may drop the last other reference to this container.
    Ptr<DisplayObjContainer> self(this);
    enum : uint32_t
    {
        MouseMove = 8,
    };
    // The drag is carried out before the children see the move, and only while the movie has at
    // least one mouse cursor.
    if (record.Id == MouseMove)
        if (MovieImpl* movie = GetMovieImpl(); movie && movie->MouseCursorCount > 0)
            DoMouseDrag(record.ControllerIndex);
    // A hidden container keeps the record from its children, but its own script binding still
    // receives it afterwards.
    if (GetVisible()) mDisplayList.DispatchMouseRecord(record);
    if (AS3::AvmDisplayObjContainer* binding = GetAvmObjContainer()) binding->OnMouseRecord(record);
}

void DisplayObjContainer::OnKeyRecord(const EventId& record, uint32_t* handledFlags)
{
    Ptr<DisplayObjContainer> self(this);
    // Stricter than for the mouse: when hidden, neither the children nor this container's own
    // OnKeyEvent gets the key.
    if (!GetVisible()) return;
    mDisplayList.DispatchKeyRecord(record, handledFlags);
    OnKeyEvent(record);
}

// ---- Hit tests

void DisplayObjContainer::CalcClipHitMask(ArrayPOD<uint8_t>* mask, PointF p) const
{
    mask->Clear();
    // Take children at depths 1, 2, 3, 5 and 8, where the one at depth 2 clips up to depth 5. A
    // point outside that layer gives 1, 0, 0, 0, 1: the layer and the two children it covers are
    // cut off, while depths 1 and 8 stay reachable.
    const uint32_t count = mDisplayList.GetCount();
    uint32_t groupEnd = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const DisplayObject* layer = mDisplayList.GetEntry(i).Object.GetPtr();
        // A clip layer inside another's group is one of its members and masks nothing itself.
        if (layer->ClipDepth == 0 || i < groupEnd) continue;
        // The array is filled when the first clip layer turns up. With no such layer it stays
        // empty, which callers read as no clipping.
        if (mask->GetSize() == 0)
        {
            if (!mask->Resize(count)) return; // unmasked rather than wrong
            for (uint32_t k = 0; k < count; ++k)
                (*mask)[k] = 1;
        }
        // Mode 1 leaves out the visible-only bit, so a hidden layer still clips.
        const uint8_t hit = layer->PointTestLocal(layer->GetMatrix().TransformByInverse(p), 1) ? 1 : 0;
        (*mask)[i] = hit;
        // The group as the render tree makes it: the following children above the layer's depth up
        // to its clip depth.
        uint32_t j = i + 1;
        for (; j < count; ++j)
        {
            const DisplayObject* member = mDisplayList.GetDisplayObject(j);
            if (member->Depth <= layer->Depth || member->Depth > layer->ClipDepth) break;
            (*mask)[j] = hit;
        }
        // Index of the first child past the group; the outer loop still visits the members, but
        // ignores clip layers among them.
        groupEnd = j;
    }
}

bool DisplayObjContainer::HasTrackedBounds() const
{
    return !ScrollRect && mDisplayList.HasTrackedBounds();
}

bool DisplayObjContainer::PointTestLocal(PointF p, uint8_t mode) const
{
    if (InteractiveFlags & IFlag_NoMouseHit) return false;
    // With a scale-9 grid active the quick rejection by bounds is left out and the children
    // decide.
    if (!(Flags & Flag_Scale9Active))
    {
        const RectF b = GetBounds(Matrix2x4::Identity);
        // The edges belong to the box: for x from 0 to 100, a point at 100 goes on to the children
        // and one at 101 is rejected.
        if (p.x < b.x1 || p.x > b.x2 || p.y < b.y1 || p.y > b.y2) return false;
    }
    return PointTestLocalInBounds(p, mode);
}

bool DisplayObjContainer::PointTestLocalInBounds(PointF p, uint8_t mode) const
{
    // Repeated from PointTestLocal because callers that already know the bounds enter here
    // directly.
    if (InteractiveFlags & IFlag_NoMouseHit) return false;
    if ((mode & 2) && !GetVisible()) return false;
    if (const DisplayObject* mask = ActiveMask(this))
        if (!mask->PointTestLocal(IntoMaskSpace(this, mask, p), mode)) return false;

    ArrayPOD<uint8_t> clip;
    CalcClipHitMask(&clip, p);
    const bool clipped = clip.GetSize() != 0;
    const DisplayList::KeptBounds* kept = mDisplayList.GetKeptBounds();
    // Decrementing inside the condition keeps the unsigned index from wrapping: three children
    // give 2, 1, 0, and an empty list skips the body.
    for (uint32_t i = mDisplayList.GetCount(); i-- > 0;)
    {
        if (DisplayList::Excluded(kept, mDisplayList.GetEntry(i), i, p)) continue;
        const DisplayObject* child = mDisplayList.GetDisplayObject(i);
        if ((mode & 2) && !child->GetVisible()) continue;
        // A clip layer's own entry may be 1, so its ClipDepth is tested as well to keep the layer
        // itself from counting as a hit.
        if (clipped && (clip[i] == 0 || child->ClipDepth != 0)) continue;
        // The child expects its own local space: for a child shifted by 20 along x, a point at 25
        // is tested at 5.
        if (child->PointTestLocal(child->GetMatrix().TransformByInverse(p), mode)) return true;
    }
    return false;
}

int DisplayObjContainer::GetTopMostMouseEntity(PointF p, TopMostQuery* query)
{
    const Sprite* holder = GetHitAreaHolder();
    MovieImpl* movie = GetMovieImpl();
    // A hidden container is still searched when it serves as a hit area, that is, when it has a
    // holder. Every refusal clears the query's result, so the caller cannot pick up an old one.
    if ((InteractiveFlags & IFlag_NoMouseHit) || (!GetVisible() && !holder) || IsUsedAsMask() ||
        query->IgnoreObject == this || !movie || !IsFocusAllowed(movie, query->ControllerIndex))
    {
        query->Result = nullptr;
        return TopMost_NoHit;
    }

    // Nothing outside the scroll rectangle's window is hit.
    PointF local;
    if (!TransformPointToLocalClipped(&local, p, true, nullptr))
    {
        query->Result = nullptr;
        return TopMost_NoHit;
    }

    if (const DisplayObject* mask = ActiveMask(this))
    {
        PointF q;
        // A 3-D mask starts again from p, the point as the caller gave it, because the 2-D world
        // matrices hold no projection. A flat mask can use the local point already found.
        if (mask->HasAny3D(true))
        {
            // Through the movie's point record, with the mask's own projection, view and world.
            mask->TransformPointToLocal(&q, p, false, nullptr);
        }
        else
            q = IntoMaskSpace(this, mask, local);
        if (!mask->PointTestLocal(q, 1))
        {
            query->Result = nullptr;
            return TopMost_NoHit;
        }
    }

    AS3::AvmDisplayObjContainer* binding = GetAvmObjContainer();
    if (!binding)
    {
        query->Result = nullptr;
        return TopMost_NoHit;
    }
    // The search over the children is the binding's. It gets a null pointer and size 0 when
    // nothing clips, since an empty array has no first element to point to.
    ArrayPOD<uint8_t> clip;
    CalcClipHitMask(&clip, local);
    return binding->FindTopMostMouseEntity(local, query, clip.GetSize() ? &clip[0] : nullptr,
                                           uint32_t(clip.GetSize()));
}

// ---- The timeline interface

DisplayObject* DisplayObjContainer::AddDisplayObject(const CharPosInfo& pos, const ASString& name,
                                                     void* clipActions, uint32_t reserved,
                                                     uint32_t createFrame, uint32_t addFlags,
                                                     uint32_t reserved2, uint32_t reserved3)
{
    (void)pos, (void)name, (void)clipActions, (void)reserved, (void)createFrame, (void)addFlags,
        (void)reserved2, (void)reserved3;
    return nullptr;
}

void DisplayObjContainer::MoveDisplayObject(const CharPosInfo& pos)
{
    mDisplayList.MoveDisplayObject(this, pos);
}

void DisplayObjContainer::RemoveDisplayObject(int32_t depth, uint32_t characterId)
{
    mDisplayList.RemoveDisplayObject(this, depth, characterId);
}

void DisplayObjContainer::ReplaceDisplayObject(const CharPosInfo& pos, const ASString& name,
                                               DisplayObject** out)
{
    // Set first, so that each early return below leaves the caller with null.
    if (out) *out = nullptr;
    MovieDef* def = pMovieDef.GetPtr();
    const CharacterCreateRecord create =
        def ? def->GetCharacterCreateInfo(pos.CharacterId) : CharacterCreateRecord();
    // Either a character definition or an image resource is enough to build the replacement from.
    if (!create.pCharacterDef && !IsImageResource(create.pResource))
    {
        // A host may run without any log.
        if (Log* log = GetLog())
            log->LogMessageById(LogMessageId::Error,
                                "DisplayObjContainer::ReplaceDisplayObject() - unknown cid = %d",
                                int(uint16_t(pos.CharacterId)));
        return;
    }

    MovieImpl* movie = GetMovieImpl();
    Ptr<State> state = movie ? movie->GetAS3Support() : Ptr<State>();
    if (!state) return;
    auto* support = static_cast<AS3Support*>(state.GetPtr());

    bool keepVisible = false, visible = true;
    // The lookup asks for the same character id at this depth, so a different character there
    // leaves keepVisible false.
    if (DisplayObject* old = mDisplayList.FindObjectAtDepthWithId(pos.Depth, int32_t(pos.CharacterId)))
    {
        keepVisible = old->Depth >= -1;
        visible = old->GetVisible();
    }

    Ptr<DisplayObject> object;
    // Adopt takes over the reference that creation returns. If creation fails, the old child is
    // still in place, because the list has not been touched yet.
    object.Adopt(support->CreateCharacterInstance(movie, create, this, pos.CharacterId, 0));
    if (!object) return;
    if (name.GetSize() != 0) object->SetName(name);
    // The list hands the old child's visibility to any replacement without a visibility of its own;
    // only a replacement of the same character takes it.
    const bool ownVisible = object->GetVisible();
    mDisplayList.ReplaceDisplayObject(this, pos, object.GetPtr());
    if (name.GetSize() != 0 && IsInteractive(object.GetPtr()) && ScriptRoot)
        ScriptRoot->ApplyPendingVariables(object.GetPtr());
    // Three cases: a hidden child replaced by the same character stays hidden; a different
    // character keeps the visibility it was created with; and if the tag carries Flag_Visible for
    // a different character, what the list applied stands.
    if (keepVisible)
        object->SetVisible(visible);
    else if (!(pos.Flags & CharPosInfo::Flag_Visible))
        object->SetVisible(ownVisible);
    // One reference is the local one, so a count above 1 shows that someone else, normally the
    // list, kept the object. At 1 it dies on return and must not be handed out.
    if (out && object->GetRefCount() > 1) *out = object.GetPtr();
}

// ---- Levels, queries and the definition's root node

void DisplayObjContainer::SetLevel(int32_t level)
{
    // Level 0 gets the focus rectangle switched on, higher levels copy the main movie's setting,
    // and a negative level leaves both bits as they are.
    if (level == 0)
        InteractiveFlags |= IFlag_FocusRect | IFlag_FocusRectExplicit;
    else if (MovieImpl* movie = GetMovieImpl(); level > 0 && movie && movie->MainMovie)
    {
        if (movie->MainMovie->IsFocusRectEnabled())
            InteractiveFlags |= IFlag_FocusRect | IFlag_FocusRectExplicit;
        else
            InteractiveFlags = (InteractiveFlags & ~IFlag_FocusRect) | IFlag_FocusRectExplicit;
    }

    if (!IsInPlayList()) AddToPlayList();
    // An object already marked to leave the optimized list counts as not being on it.
    const bool onList =
        (InteractiveFlags & IFlag_InOptPlayList) && !(InteractiveFlags & IFlag_LeaveOptPlayList);
    const int status = CheckAdvanceStatus(onList);
    // Negative only marks the object for leaving, positive adds it, and zero changes nothing.
    if (status < 0)
        InteractiveFlags |= IFlag_LeaveOptPlayList;
    else if (status > 0)
        AddToOptimizedPlayList();
    FocusGroupMask = 0xFFFF;
}

DisplayObject* DisplayObjContainer::GetChildAtDepth(int32_t depth)
{
    return mDisplayList.GetDisplayObjectAtDepth(depth);
}

bool DisplayObjContainer::Contains(const DisplayObjectBase* object) const
{
    if (!object) return false;
    // Direct children are recognised by their Parent pointer; the loop then asks nested containers
    // the same question, which covers deeper levels.
    if (object == this || object->Parent == this) return true;
    for (uint32_t i = 0; i < mDisplayList.GetCount(); ++i)
    {
        const DisplayObject* child = mDisplayList.GetDisplayObject(i);
        if (IsContainer(child) && static_cast<const DisplayObjContainer*>(child)->Contains(object))
            return true;
    }
    return false;
}

void DisplayObjContainer::AddMovieDefRootNode(bool importFlag)
{
    if (RootDefNode) return;
    MovieImpl* movie = GetMovieImpl();
    MovieDef* def = pMovieDef.GetPtr();
    if (!movie || !def) return;
    for (MovieDefRootNode* node = movie->RootDefNodes; node; node = node->pNext)
    {
        // Nodes are shared per pair of definition and import flag, so one definition used both
        // ways has two nodes.
        if (node->Def == def && bool(node->LoadStatusFixed) == importFlag)
        {
            // This constructor adds a reference, whereas the new node further down is adopted with
            // the reference it was created with.
            RootDefNode = Ptr<MovieDefRootNode>(node);
            return;
        }
    }
    if (!ScriptRoot) return;
    MovieDefRootNode* node = ScriptRoot->CreateMovieDefRootNode(movie->Heap, def, importFlag);
    if (!node) return;
    node->LoadingFrame = def->GetLoadingFrame();
    MovieBinding* binding = def->GetBinding();
    node->BytesLoaded = importFlag || !binding ? 0 : binding->GetBytesLoaded();
    node->pFontManager = new (movie->Heap) FontManager(movie, def, movie->FontStates);
    // The node goes in at the head of the list, so the former head gets its back pointer before
    // the movie's pointer moves.
    node->pPrev = nullptr;
    node->pNext = movie->RootDefNodes;
    if (movie->RootDefNodes) movie->RootDefNodes->pPrev = node;
    movie->RootDefNodes = node;
    RootDefNode.Adopt(node);
}

MovieDefRootNode* DisplayObjContainer::FindMovieDefRootNode(const DisplayObjectBase* object)
{
    for (const DisplayObjectBase* o = object; o; o = o->Parent)
        if (IsContainer(o))
            if (MovieDefRootNode* node = static_cast<const DisplayObjContainer*>(o)->RootDefNode.GetPtr())
                return node;
    return nullptr;
}

void DisplayObjContainer::BuildNameTree(NamedHolder* node, MemoryHeap* heap)
{
    for (uint32_t i = 0; i < mDisplayList.GetCount(); ++i)
    {
        DisplayObject* child = mDisplayList.GetDisplayObject(i);
        String name("Unnamed");
        if (child->Flags & Flag_DisplayObject)
        {
            // GetName creates the child's handle when there is none, so building the report can
            // give a nameless child a generated name.
            const ASString n = child->GetName();
            name = String(n.ToCStr(), n.GetSize());
        }
        Ptr<NamedHolder> holder;
        holder.Adopt(new (heap) NamedHolder(name));
        // When memory runs out the child is left out together with its subtree, and the walk goes
        // on with the next one.
        if (!holder) continue;
        if (!node->Children.PushBack(holder)) continue;
        if (IsContainer(child))
            static_cast<DisplayObjContainer*>(child)->BuildNameTree(holder.GetPtr(), heap);
    }
}

void DisplayObjContainer::FillTabableArray(TabableArrayParams* params)
{
    if (AS3::AvmDisplayObjContainer* binding = GetAvmObjContainer()) binding->FillTabableArray(params);
}

} // namespace Lodestone::Fx
