/*
 * Runs a clip on its timeline: it moves the playhead, lets frame tags build the display list, and
 * passes events, focus and unloading on to the script binding. A jump makes up for the frames it
 * passes over with a snapshot, then runs the target frame's tags. Play state, sounds and the
 * binding's own wishes decide whether the sprite belongs on the optimized play list, which
 * ModifyOptimizedPlayList works out anew. Mouse tests ask the children first and then the sprite's
 * own drawing, whose container sits beneath the content in a wrapper node.
 */
#include "fx/core/Sprite.h"

#include "fx/as3/AvmDisplayObj.h"
#include "fx/as3/ScriptRoot.h"
#include "fx/load/DrawingContext.h"
#include "fx/load/MovieDef.h"
#include "fx/load/SpriteDef.h"
#include "fx/load/TimelineSnapshot.h"
#include "kernel/Log.h"
#include "render/tree/TreeNode.h"

#include <algorithm>

namespace Lodestone::Fx
{

using Render::Matrix2x4;
using Render::PointF;
using Render::RectF;
using Render::TreeContainer;

namespace
{

bool IsSpriteDefinition(const TimelineDef* def)
{
    return def && (def->GetResourceTypeCode() >> 8) == Sprite::TypeHigh_SpriteDef;
}

// Keeps a sprite alive while its frame runs: a tag may remove it from its parent.
struct SelfHold
{
    explicit SelfHold(Sprite* s) : S(s) { S->AddRef(); }
    ~SelfHold() { S->Release(); }
    Sprite* S;
};

// Only a may be empty. An empty b would still stretch the result to its corners, so GetBounds
// checks the drawing's box before calling.
RectF Unite(const RectF& a, const RectF& b)
{
    if (a.IsEmpty()) return b;
    return {std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2)};
}

bool Inside(const RectF& r, PointF p)
{
    return p.x >= r.x1 && p.x <= r.x2 && p.y >= r.y1 && p.y <= r.y2;
}

const FocusGroup* FocusGroupOf(const MovieImpl* movie, unsigned controller)
{
    return movie ? &movie->GetFocusGroupOf(controller) : nullptr;
}

uint32_t MovieFlagField(const MovieImpl* movie, uint32_t shift)
{
    return movie ? (movie->Flags >> shift) & 3 : 0;
}

} // namespace

// The sprite starts with PlayState playing, but GetPlayState reports stopped until Flag_MovieClip
// is set. A root node is added if the sprite is loaded separately, or if its movie definition
// differs from its parent's.
Sprite::Sprite(TimelineDef* def, MovieDef* defImpl, AS3::ScriptRoot* scriptRoot, DisplayObjectBase* parent,
               int32_t id, bool loadedSeparately)
    : DisplayObjContainer(defImpl, scriptRoot, parent, id), Definition(def)
{
    PlayState = State_Playing;
    if (IsSpriteDefinition(def))
    {
        RectF grid;
        if (const SwfRect* r = static_cast<const SpriteDef*>(def)->GetScale9Grid())
            grid = RectF{r->Left, r->Top, r->Right, r->Bottom};
        SetScale9Grid(grid);
        SpriteFlags |= Flag_FromSpriteDefinition;
    }
    Flags |= Flag_Sprite;
    if (loadedSeparately) SpriteFlags |= Flag_LoadedSeparately;

    if (loadedSeparately)
        AddMovieDefRootNode(false);
    else if (parent && parent->GetResourceMovieDef() != GetResourceMovieDef())
        AddMovieDefRootNode(true);
}

// Sounds and children go while the sprite is still whole, since Clear is handed the sprite itself.
// The handle's reference was taken in SetHitArea and is given back here.
Sprite::~Sprite()
{
    DestroySounds();
    mDisplayList.Clear(this);
    if (HitAreaHandle) HitAreaHandle->Release();
    HitAreaHandle = nullptr;
    pDrawingContext.Clear();
    Definition.Clear();
}

AS3::AvmSprite* Sprite::GetAvmSprite() const
{
    return pBinding ? pBinding->ToAvmSprite() : nullptr;
}

void Sprite::SetScale9Grid(const RectF& r)
{
    NoteGeometryChange();
    const bool active = !r.IsEmpty();
    const bool was = Flags & Flag_Scale9Active;
    Flags = active ? (Flags | Flag_Scale9Active) : (Flags & ~Flag_Scale9Active);
    // Clearing the grid of a sprite that has no render node needs no node, so GetRenderNode is
    // asked only if there is a grid to set or a node to reset.
    if (active || RenderNode)
        if (Render::TreeNode* node = GetRenderNode()) node->SetScale9Grid(active ? r : RectF{});
    if (active != was) PropagateScale9GridExists();
}

void Sprite::SetVisible(bool visible)
{
    DisplayObjContainer::SetVisible(visible);
    if (UpdateNoAdvance08(visible)) ModifyOptimizedPlayList();
    PropagateNoAdvanceFlag08();
}

void Sprite::ForceShutdown()
{
    mDisplayList.Clear(this);
    if (AS3::AvmSprite* b = GetAvmSprite()) b->OnShutdown();
    RemoveFromPlayList();
}

// ---- Timeline

uint32_t Sprite::GetLoadingFrame() const
{
    // The result is the number of frames that may run: while a root node tracks loading, its
    // LoadingFrame, otherwise the whole timeline.
    if (RootDefNode && !RootDefNode->LoadStatusFixed) return RootDefNode->LoadingFrame;
    return Definition->GetFrameCount();
}

void Sprite::SetLoadingState(uint32_t bytesLoaded, uint32_t loadingFrame)
{
    if (!RootDefNode) return;
    RootDefNode->BytesLoaded = bytesLoaded;
    RootDefNode->LoadingFrame = RootDefNode->LoadStatusFixed ? 0 : loadingFrame;
}

uint32_t Sprite::GetBytesLoaded() const
{
    MovieDefRootNode* node = FindMovieDefRootNode(this);
    return node ? node->BytesLoaded : 0;
}

bool Sprite::GetLabeledFrame(const char* label, uint32_t* out) const
{
    return Definition->GetFrameNumber(label, out, true);
}

// Jumps to a frame and stops there. Going back flags the old entries, replays the frames before
// the target as one snapshot, runs the target's tags and removes what is still flagged; from 8 to
// 3 the snapshot covers 0 to 2. Going forward adds only the skipped frames: from 2 to 6 it covers
// 3 to 5. A jump to the current frame runs no tags and only stops.
void Sprite::GotoFrame(uint32_t frame)
{
    if (!(Flags & Flag_MovieClip) || (Flags & Flag_Unloaded) || IsRemoved()) return;
    // Signed: a negative frame (a label offset below 0) and a goto with nothing loaded land on 0.
    const int64_t last = int64_t(GetLoadingFrame()) - 1;
    const uint32_t target = uint32_t(std::max<int64_t>(0, std::min<int64_t>(int32_t(frame), last)));
    SetStreamingSound(nullptr);

    SelfHold hold(this);
    AS3::AvmSprite* binding = GetAvmSprite();
    MovieImpl* movie = GetMovieImpl();
    MemoryHeap* heap = movie ? movie->GetHeap() : nullptr;
    if (target < CurrentFrame)
    {
        // Entries are only flagged here and removed after the target's tags, so the rebuild in
        // between still finds them.
        mDisplayList.FlagForRemoval(this, target == 0 ? 0 : int32_t(target) - 1);
        if (target >= 1)
        {
            TimelineSnapshot snapshot(this, TimelineSnapshot::Direction_Backward, heap);
            snapshot.Build(Definition.GetPtr(), 0, target - 1);
            // CurrentFrame moves before Execute because placements read it: ReplaceDisplayObject
            // stamps it into CreateFrame.
            CurrentFrame = target;
            snapshot.Execute(this);
        }
        else
            CurrentFrame = 0;
        if (binding) binding->ExecuteInitActions(target);
        ExecuteFrameTags(target);
        mDisplayList.RemoveFlaggedEntries(this);
    }
    else if (target > CurrentFrame)
    {
        if (target > 1 && target > CurrentFrame + 1)
        {
            TimelineSnapshot snapshot(this, TimelineSnapshot::Direction_Forward, heap);
            snapshot.Build(Definition.GetPtr(), CurrentFrame + 1, target - 1);
            if (binding)
                for (uint32_t f = CurrentFrame + 1; f < target; ++f)
                    binding->ExecuteInitActions(f);
            CurrentFrame = target;
            snapshot.Execute(this);
        }
        else
            CurrentFrame = target;
        if (binding) binding->ExecuteInitActions(target);
        ExecuteFrameTags(target);
    }
    PlayState = State_Stopped;
}

// The sum of label and offset may be negative: frame 2 with offset -5 gives -3, which GotoFrame
// reads as signed and clamps to 0. True means that the label exists, not that the jump took place.
bool Sprite::GotoLabeledFrame(const char* label, int32_t offset)
{
    uint32_t frame = uint32_t(-1);
    if (!Definition->GetFrameNumber(label, &frame, false))
    {
        LogScriptWarning("MovieImpl::GotoLabeledFrame('%s') unknown label", label);
        return false;
    }
    GotoFrame(uint32_t(int64_t(frame) + offset));
    return true;
}

// Moves on one frame and settles the end of the timeline, without running tags. During loading the
// playhead waits on the last loaded frame: with 4 of 10 frames loaded, 3 goes to 4 and back to 3.
// Past the last of 10 loaded frames it returns to 0 and flags the entries, but does not remove
// them itself.
void Sprite::IncrementFrameAndCheckForLoop()
{
    ++CurrentFrame;
    const uint32_t loaded = GetLoadingFrame();
    const uint32_t total = Definition->GetFrameCount();
    if (loaded < total && CurrentFrame >= loaded)
    {
        CurrentFrame = loaded ? loaded - 1 : 0;
        return;
    }
    if (CurrentFrame >= total)
    {
        SpriteFlags |= Flag_HasLooped;
        CurrentFrame = 0;
        if (total > 1)
            mDisplayList.FlagForRemoval(this, 0);
        else
            SetPlayState(State_Stopped);
    }
}

// Sprites that are not movie clips run only frame 0. A frame that is not loaded yet runs nothing,
// and the binding isn't told of it either.
void Sprite::ExecuteFrameTags(uint32_t frame)
{
    if (!(Flags & Flag_MovieClip) && frame != 0) return;
    SelfHold hold(this);
    if (frame >= GetLoadingFrame()) return;
    const FrameTagList tags = Definition->GetFrameTags(frame);
    for (uint32_t i = 0; i < tags.TagCount; ++i)
        tags.pTagArray[i]->ExecuteInFrame(this, ExecuteMode_Frame);
    if (AS3::AvmSprite* b = GetAvmSprite()) b->OnFrameExecuted(frame);
}

void Sprite::ExecuteFirstFrame()
{
    if (SpriteFlags & Flag_FirstFrameExecuted) return;
    // Set before anything runs, so a nested call from a tag or init action returns at once.
    SpriteFlags |= Flag_FirstFrameExecuted;
    if (AS3::AvmSprite* b = GetAvmSprite()) b->ExecuteInitActions(0);
    ExecuteFrameTags(0);
}

void Sprite::ExecuteFirstFrameTags()
{
    ExecuteFrameTags(0);
    Flags |= Flag_FrameScriptPending;
}

// Handles the sounds and leaves the rest of the advance to the binding, so without one no frame
// changes here.
void Sprite::AdvanceFrame(bool nextFrame, float framePos)
{
    if (IsExcluded() || (Flags & Flag_Unloaded) || IsRemoved()) return;
    SelfHold hold(this);
    if (nextFrame)
    {
        UpdateActiveSounds();
        if (GetPlayState() == State_Playing) ProcessStreamSound();
    }
    if (AS3::AvmSprite* b = GetAvmSprite()) b->AdvanceFrame(nextFrame, framePos);
}

void Sprite::Restart()
{
    SelfHold hold(this);
    mDisplayList.FlagForRemoval(this, 0);
    PlayState = State_Playing;
    CurrentFrame = 0;
    SpriteFlags &= ~Flag_HasLooped;
    if (AS3::AvmSprite* b = GetAvmSprite()) b->ExecuteInitActions(0);
    ExecuteFrameTags(0);
    mDisplayList.RemoveFlaggedEntries(this);
}

// The state is stored before the play list is updated, because CheckAdvanceStatus reads it. A
// sprite that is unloaded, unloading or removed keeps its place on the list as it is.
void Sprite::SetPlayState(int state)
{
    PlayState = state;
    if (!(Flags & (Flag_Unloaded | Flag_UnloadEventSent)) && !IsRemoved()) ModifyOptimizedPlayList();
    if (state == State_Stopped) SetStreamingSound(nullptr);
}

// Sprites that are not movie clips count as stopped whatever PlayState holds, so only active
// sounds or their binding can put them on the play list.
int Sprite::GetPlayState() const
{
    return (Flags & Flag_MovieClip) ? PlayState : int(State_Stopped);
}

void Sprite::ExecuteImportedInitActions(MovieDef* imported)
{
    if (!imported) return;
    const MovieData* data = imported->GetMovieData();
    if (!data) return;
    for (uint32_t f = 0, n = data->GetFrameCount(); f < n; ++f)
    {
        FrameTagList tags;
        if (!data->GetInitActionTags(f, &tags)) continue;
        for (uint32_t i = 0; i < tags.TagCount; ++i)
            tags.pTagArray[i]->Execute(this);
    }
}

// ---- Placement

DisplayObject* Sprite::AddDisplayObject(const CharPosInfo& pos, const ASString& name, void* clipActions,
                                        uint32_t, uint32_t createFrame, uint32_t addFlags, uint32_t, uint32_t)
{
    AS3::AvmSprite* b = GetAvmSprite();
    return b ? b->AddDisplayObject(pos, name, clipActions, createFrame, addFlags) : nullptr;
}

void Sprite::ReplaceDisplayObject(const CharPosInfo& pos, const ASString& name, DisplayObject** out)
{
    DisplayObject* placed = nullptr;
    DisplayObjContainer::ReplaceDisplayObject(pos, name, &placed);
    if (placed) placed->CreateFrame = int32_t(CurrentFrame);
    if (out) *out = placed;
}

void Sprite::SetName(const ASString& name)
{
    DisplayObject::SetName(name);
    mDisplayList.CachedChild = nullptr;
}

// ---- Play lists

int Sprite::CheckAdvanceStatus(bool onOptimizedList)
{
    // Answers 1 to join the list, -1 to leave it and 0 to stay as it is. Excluded sprites and
    // those waiting for removal need no advance; others do while they play, have active sounds or
    // their binding asks for it.
    bool needed = false;
    if (!IsExcluded() && !(Flags & Flag_RemovePending))
    {
        if (GetPlayState() == State_Playing || HasActiveSounds())
            needed = true;
        else if (AS3::AvmSprite* b = GetAvmSprite())
            needed = b->IsAdvanceNeeded();
    }
    if (needed && !onOptimizedList) return 1;
    if (!needed && onOptimizedList) return -1;
    return 0;
}

// A sprite marked as leaving counts as already off the list, so if it needs advancing again it is
// added anew. Leaving only sets the mark; the entry isn't taken out here.
void Sprite::ModifyOptimizedPlayList()
{
    const bool inList =
        (InteractiveFlags & IFlag_InOptPlayList) && !(InteractiveFlags & IFlag_LeaveOptPlayList);
    const int status = CheckAdvanceStatus(inList);
    if (status == 1)
        AddToOptimizedPlayList();
    else if (status == -1)
        InteractiveFlags |= IFlag_LeaveOptPlayList;
}

// Copies one no-advance bit, set or clear, to the interactive children and has each of them pass
// it on. A child sprite's play-list state is checked after its bit has changed.
void Sprite::PropagateNoAdvance(uint32_t bit)
{
    for (uint32_t i = 0, n = mDisplayList.GetCount(); i < n; ++i)
    {
        DisplayObject* child = mDisplayList.GetDisplayObject(i);
        if (!(child->Flags & Flag_Interactive)) continue;
        auto* io = static_cast<InteractiveObject*>(child);
        io->InteractiveFlags = (io->InteractiveFlags & ~bit) | (InteractiveFlags & bit);
        if (bit == IFlag_NoAdvance08)
            io->PropagateNoAdvanceFlag08();
        else
            io->PropagateNoAdvanceFlag04();
        if (child->Flags & Flag_Sprite) static_cast<Sprite*>(child)->ModifyOptimizedPlayList();
    }
}

void Sprite::PropagateNoAdvanceFlag08()
{
    PropagateNoAdvance(IFlag_NoAdvance08);
}

void Sprite::PropagateNoAdvanceFlag04()
{
    PropagateNoAdvance(IFlag_NoAdvance04);
}

// ---- Roots

void Sprite::SetLoadedSeparately(bool loadedSeparately)
{
    if (!loadedSeparately)
    {
        SpriteFlags &= ~Flag_LoadedSeparately;
        return;
    }
    SpriteFlags |= Flag_LoadedSeparately;
    AddMovieDefRootNode(false);
}

// Climbs the parents to the top, stopping early at a separately loaded sprite with Flag_LockRoot
// unless told to ignore that. Once the unload event is sent, the parents are no longer followed
// and the movie's main sprite answers. Where no other sprite is found the result is the sprite
// itself, so it is never null.
Sprite* Sprite::GetASRootMovie(bool ignoreLockRoot) const
{
    auto* self = const_cast<Sprite*>(this);
    if (!Parent) return self;
    if (!ignoreLockRoot && (SpriteFlags & Flag_LoadedSeparately) && (SpriteFlags & Flag_LockRoot))
        return self;
    if (Flags & Flag_UnloadEventSent)
    {
        MovieImpl* movie = GetMovieImpl();
        InteractiveObject* main = movie ? movie->MainMovie : nullptr;
        return main && (main->Flags & Flag_Sprite) ? static_cast<Sprite*>(main) : self;
    }
    if (Parent->Flags & Flag_Sprite)
        return static_cast<const Sprite*>(Parent)->GetASRootMovie(ignoreLockRoot);
    InteractiveObject* root = Parent->GetASRootMovie();
    return root && (root->Flags & Flag_Sprite) ? static_cast<Sprite*>(root) : self;
}

// ---- Events

bool Sprite::OnEvent(const EventId& event)
{
    return pBinding ? pBinding->OnEvent(event) : false;
}

// The children are unloaded first, and their answer goes to the binding, which has the last word;
// mayRemove plays no part.
bool Sprite::OnUnloading(bool mayRemove)
{
    (void)mayRemove;
    const bool gone = mDisplayList.UnloadAll(this);
    return pBinding ? pBinding->OnUnloading(gone) : gone;
}

// The unloaded flag comes first so that GotoFrame and AdvanceFrame refuse to run during the
// teardown. Clearing the hit area also clears the back pointer in the sprite that served as one.
void Sprite::OnEventUnload()
{
    Flags |= Flag_Unloaded;
    DestroySounds();
    SetHitArea(nullptr);
    mDisplayList.Clear(this);
    DisplayObjContainer::OnEventUnload();
}

// Climbs from parent to parent until a binding handles the event, a sprite is detached or the
// interactive parents end.
bool Sprite::OfferEvent(const EventId& event)
{
    AS3::AvmSprite* b = GetAvmSprite();
    if (b && b->IsDetachedFromParent()) return false;
    if (pBinding && pBinding->OnEvent(event)) return false;
    if (!Parent || !(Parent->Flags & Flag_Interactive)) return false;
    return static_cast<InteractiveObject*>(Parent)->OfferEvent(event);
}

bool Sprite::IsFocusEnabled(unsigned kind) const
{
    if (kind == 1 && GetAvmIntObj()) return InteractiveObject::IsFocusEnabled(kind);
    if (AS3::AvmInteractiveObj* b = GetAvmIntObj()) return b->IsFocusEnabled(kind);
    return kind == 1;
}

bool Sprite::IsDetachedFromParent() const
{
    AS3::AvmSprite* b = GetAvmSprite();
    return b && b->IsDetachedFromParent();
}

int32_t Sprite::GetTopmostOrder() const
{
    return pBinding ? pBinding->GetRootOrder() : 0;
}

bool Sprite::CopyPhysicalProperties(const DisplayObjectBase* from)
{
    const bool copied = DisplayObjContainer::CopyPhysicalProperties(from);
    if (AS3::AvmSprite* b = GetAvmSprite()) b->OnGeometryCopied(from);
    return copied;
}

// ---- Keyboard button emulation

bool Sprite::OnKeyEvent(const EventId& event)
{
    return OnKeyEvent(event, nullptr);
}

// A key down goes to the binding first, then again as a key press if the key has a button code. A
// mask shared between calls limits the handled press to one: after a call has set the bit, later
// ones skip it. Without a mask, a local one serves this call only.
bool Sprite::OnKeyEvent(const EventId& event, uint32_t* keyMask)
{
    if (!pBinding) return false;
    if (event.Id != Event_KeyDown) return pBinding->OnEvent(event);

    SelfHold hold(this);
    bool result = pBinding->OnEvent(event);
    uint32_t localMask = 0;
    uint32_t& mask = keyMask ? *keyMask : localMask;
    if (!(mask & KeyMask_KeyPressHandled))
    {
        if (const uint32_t code = event.ToButtonKeyCode())
        {
            EventId press;
            press.Id = Event_KeyPress;
            press.KeyCode = code;
            press.ControllerIndex = event.ControllerIndex;
            result = pBinding->OnEvent(press);
            if (result) mask |= KeyMask_KeyPressHandled;
        }
    }

    MovieImpl* movie = GetMovieImpl();
    const FocusGroup* group = FocusGroupOf(movie, event.ControllerIndex);
    // Key codes 13 and 32, Enter and Space, click the focused sprite with a press and a release,
    // provided the focus rectangle is shown and is either enabled for this sprite or the movie's
    // mode field is 1. Their answers don't alter the result.
    if (group && group->FocusedCharacter == this && group->FocusRectShown &&
        (event.KeyCode == 13 || event.KeyCode == 32) &&
        (IsFocusRectEnabled() || MovieFlagField(movie, MovieImpl::Flag_FocusRectModeShift) == 1))
    {
        EventId e = event;
        e.Id = Event_Press;
        pBinding->OnEvent(e);
        e.Id = Event_Release;
        pBinding->OnEvent(e);
    }
    return result;
}

// Keyboard focus on a sprite that acts as a button is reported as a roll-over, as if the mouse had
// entered, unless the movie's focus mode is 1.
void Sprite::OnGettingFocus(unsigned controller, unsigned kind)
{
    if (kind != FocusKind_Keyboard) return;
    AS3::AvmSprite* b = GetAvmSprite();
    if (!b || !b->ActsAsButton() || MovieFlagField(GetMovieImpl(), MovieImpl::Flag_FocusModeShift) == 1)
        return;
    EventId e;
    e.Id = Event_RollOver;
    e.ControllerIndex = uint8_t(controller);
    OfferEvent(e);
}

// The counterpart of OnGettingFocus sends a roll-out, but only while the focus rectangle is shown.
// Focus is never held back: every path returns true.
bool Sprite::OnLosingFocus(InteractiveObject* newFocus, unsigned controller, unsigned kind)
{
    (void)newFocus;
    if (kind != FocusKind_Keyboard) return true;
    AS3::AvmSprite* b = GetAvmSprite();
    MovieImpl* movie = GetMovieImpl();
    const FocusGroup* group = FocusGroupOf(movie, controller);
    if (!b || !b->ActsAsButton() || !group || !group->FocusRectShown ||
        MovieFlagField(movie, MovieImpl::Flag_FocusModeShift) == 1)
        return true;
    EventId e;
    e.Id = Event_RollOut;
    e.ControllerIndex = uint8_t(controller);
    OfferEvent(e);
    return true;
}

// ---- Hit area

Sprite* Sprite::GetHitArea() const
{
    if (!HitAreaHandle) return nullptr;
    DisplayObject* o = HitAreaHandle->ResolveCharacter(GetMovieImpl());
    return o && (o->Flags & Flag_Sprite) ? static_cast<Sprite*>(o) : nullptr;
}

// Null or the sprite itself removes the hit area. The link runs both ways, HitAreaHandle here and
// HitAreaHolder in the other sprite, so the old sprite's pointer is cleared before the new one is
// set; this order also works if both are the same sprite.
void Sprite::SetHitArea(Sprite* sprite)
{
    if (Sprite* current = GetHitArea(); current && current->HitAreaHolder == this)
        current->HitAreaHolder = nullptr;
    CharacterHandle* handle = nullptr;
    if (sprite && sprite != this)
    {
        handle = sprite->GetCharacterHandle();
        if (handle) handle->AddRef();
        sprite->HitAreaHolder = this;
    }
    else
        sprite = nullptr;
    // The new handle was referenced before the old one is released, so setting the same area again
    // can't drop its last reference.
    if (HitAreaHandle) HitAreaHandle->Release();
    HitAreaHandle = handle;
    if (AS3::AvmSprite* b = GetAvmSprite()) b->OnHitAreaChanged(sprite);
}

RectF Sprite::GetHitBounds() const
{
    if (const Sprite* hit = GetHitArea()) return hit->GetMatrix().EncloseTransform(hit->GetHitBounds());
    return GetBounds(Matrix2x4::Identity);
}

// ---- Drawing, bounds and hit tests

DrawingContext* Sprite::GetDrawingContext()
{
    // Creates the drawing on first use and wraps the render node to hold it. The drawing goes in
    // at index 0, beneath the content, and GetRenderContainer relies on the content staying last.
    // pDrawingContext is set only after the wrap, because DrawingWrapper takes it as the sign that
    // RenderNode is the wrapper.
    if (pDrawingContext) return pDrawingContext.GetPtr();
    MovieImpl* movie = GetMovieImpl();
    if (!movie) return nullptr;
    // Created before the wrap so a refusal leaves the tree as it was.
    Ptr<DrawingContext> context;
    context.Adopt(movie->CreateDrawingContext());
    if (!context) return nullptr;
    TreeContainer* wrapper = WrapRenderNodeInContainer();
    if (!wrapper) return nullptr;
    if (TreeContainer* drawing = context->GetContainer()) wrapper->Insert(0, drawing);
    pDrawingContext = context;
    NoteGeometryChange();
    return pDrawingContext.GetPtr();
}

TreeContainer* Sprite::DrawingWrapper() const
{
    return pDrawingContext ? static_cast<TreeContainer*>(RenderNode) : nullptr;
}

TreeContainer* Sprite::GetRenderContainer()
{
    if (TreeContainer* wrapper = DrawingWrapper())
    {
        const uint32_t n = wrapper->GetChildCount();
        if (n) return static_cast<TreeContainer*>(wrapper->GetAt(n - 1));
    }
    return DisplayObjContainer::GetRenderContainer();
}

RectF Sprite::GetBounds(const Matrix2x4& m) const
{
    RectF r = mDisplayList.GetBounds(m);
    if (pDrawingContext)
    {
        RectF drawn;
        pDrawingContext->GetBounds(&drawn);
        if (!drawn.IsEmpty()) r = Unite(r, m.EncloseTransform(drawn));
    }
    return ClipBoundsToScrollRect(r, m);
}

bool Sprite::PointTestLocal(PointF p, uint8_t mode) const
{
    if (InteractiveFlags & IFlag_NoMouseHit) return false;
    // With a scale-9 grid active the box test is skipped and the point goes straight to the full
    // test.
    if (!(Flags & Flag_Scale9Active) && !Inside(GetBounds(Matrix2x4::Identity), p)) return false;
    return PointTestLocalInBounds(p, mode);
}

bool Sprite::PointTestLocalInBounds(PointF p, uint8_t mode) const
{
    if (InteractiveFlags & IFlag_NoMouseHit) return false;
    if ((mode & 2) && !GetVisible()) return false;
    if (DisplayObjContainer::PointTestLocalInBounds(p, mode)) return true;
    return pDrawingContext && pDrawingContext->HitTest(p, mode & 1, GetStrokeQuery());
}

bool Sprite::HasTrackedBounds() const
{
    // Drawings change without telling the sprite.
    return !pDrawingContext && DisplayObjContainer::HasTrackedBounds();
}

// Tests the drawing once the children have no answer. What a hit reports depends on the sprite's
// role: one that serves as a hit area reports its holder, one without a hit area reports itself,
// and one with a hit area of its own needs the query to name that area already.
int Sprite::GetTopMostMouseEntity(PointF p, TopMostQuery* query)
{
    const int found = DisplayObjContainer::GetTopMostMouseEntity(p, query);
    // Only an empty answer of the children leads on to the drawing: a mask or scroll-rectangle
    // refusal covers it as well.
    if (found != TopMost_NoChildHit || query->Result || !pDrawingContext) return found;

    // The container's refusals of the sprite itself hold for its drawing too.
    Sprite* holder = GetHitAreaHolder();
    MovieImpl* movie = GetMovieImpl();
    if ((InteractiveFlags & IFlag_NoMouseHit) || (!GetVisible() && !holder) || IsUsedAsMask() ||
        query->IgnoreObject == this || !movie || !IsFocusAllowed(movie, query->ControllerIndex))
        return TopMost_NoHit;

    const bool as3 = ScriptRoot && ScriptRoot->GetAVMVersion() == AS3::ScriptRoot::Version_AS3;
    const bool testAll = query->UseScriptRules;
    AS3::AvmSprite* b = GetAvmSprite();
    AS3::AvmSprite* hb = holder ? holder->GetAvmSprite() : nullptr;
    const bool holderButton = hb && hb->ActsAsButton();
    // The drawing takes the mouse only under script rules in AS3, if the sprite acts as a button,
    // or for a holder that is a button or is tested under script rules.
    if (!((as3 && testAll) || (b && b->ActsAsButton()) || (holder && (testAll || holderButton))))
        return TopMost_NoHit;

    PointF local;
    TransformPointToLocal(&local, p, true, nullptr);
    if (!pDrawingContext->HitTest(local, true, GetStrokeQuery())) return TopMost_NoHit;
    query->LocalPoint = local;

    if (holder && (testAll || holderButton))
    {
        query->Result = holder;
        query->HitAreaSprite = this;
        return TopMost_Hit;
    }
    Sprite* hitArea = GetHitArea();
    if (!hitArea)
    {
        query->Result = this;
        return TopMost_Hit;
    }
    if (!as3)
    {
        if (IsAncestor(this, hitArea) && query->HitAreaSprite == hitArea)
        {
            query->Result = this;
            return TopMost_Hit;
        }
        query->Result = nullptr;
        return TopMost_NoHit;
    }
    if (query->Result && query->Result != this) return TopMost_NoHit;
    if (query->HitAreaSprite == hitArea)
    {
        query->Result = this;
        return TopMost_Hit;
    }
    query->Result = nullptr;
    return TopMost_NoHit;
}

// Appends the direct children made from static text definitions, in display-list order; nested
// sprites are not searched and entries already in snapshot stay.
void Sprite::FillTextSnapshot(ArrayPOD<DisplayObject*>* snapshot) const
{
    for (uint32_t i = 0, n = mDisplayList.GetCount(); i < n; ++i)
    {
        DisplayObject* child = mDisplayList.GetDisplayObject(i);
        const CharacterDef* def = child->GetCharacterDef();
        if (def && (def->GetResourceTypeCode() >> 8) == TypeHigh_StaticText) snapshot->PushBack(child);
    }
}

} // namespace Lodestone::Fx
