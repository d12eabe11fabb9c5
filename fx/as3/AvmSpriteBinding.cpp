/*
 * Places timeline characters into sprites and gives sprites their script-side behaviour: frame
 * advance, button states, focus and the point search. A placement either moves the child already
 * at the depth or creates one, ties it to its script object, runs the constructor and puts it on
 * the play list. Frame advance and script execution are coupled by SFlag_FrameScriptDue: entering
 * a frame sets it, and the sprite does not advance again while it is set. A bit per frame keeps a
 * frame's init actions from running twice. Mouse events first choose a button frame, then go to
 * the script's listeners.
 */
#include "fx/as3/AvmSpriteBinding.h"

#include "fx/as3/AS3Support.h"
#include "fx/as3/ScriptRoot.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/VM.h"
#include "fx/core/ButtonObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/DrawingContext.h"
#include "fx/load/MovieDef.h"
#include "fx/load/PlaceInfo.h"
#include "fx/load/SpriteDef.h"
#include "kernel/Log.h"
#include "kernel/MemoryHeap.h"

#include <cstring>

namespace Lodestone::Fx::AS3
{

namespace
{

enum : uint32_t
{
    // Add flag: the new child replaces what occupies the depth.
    AddFlag_ReplaceAtDepth = 0x1,
    // In InteractiveFlags: the mouse pressed the object and has not let go.
    IFlag_Pressed = 0x4000,

    // These are compared with EventId::Id. Event_RollOut and IFlag_Pressed are both 0x4000 but
    // belong to different fields, so they must not be mixed.
    Event_MouseDown = 16,
    Event_MouseUp = 32,
    Event_Press = 0x400,
    Event_Release = 0x800,
    Event_ReleaseOutside = 0x1000,
    Event_RollOver = 0x2000,
    Event_RollOut = 0x4000,
    Event_DragOver = 0x8000,
    Event_DragOut = 0x10000,
    Event_Click = 0x100000C,
};

// A record with an instance name matches only that name; one without matches an unnamed child or
// one with a generated name. Names do not decide for objects that are not interactive.
bool NameMatches(DisplayObject* child, const ASString& name)
{
    if (!(child->Flags & DisplayObjectBase::Flag_Interactive)) return true;
    if (name.GetSize()) return child->GetName() == name;
    return (child->DisplayFlags & DisplayObject::DFlag_DefaultName) || child->GetName().GetSize() == 0;
}

// The parent's script object gets object's script object as its member under the object's name; a
// failure is reported and marks the parent.
void StoreAsParentMember(Sprite* parent, DisplayObject* object)
{
    AvmDisplayObjBinding* parentBinding = AvmDisplayObjBinding::Of(parent);
    AvmDisplayObjBinding* binding = AvmDisplayObjBinding::Of(object);
    BindingRoot* root = binding ? binding->GetBindingRoot() : nullptr;
    VM* vm = root ? root->GetVM() : nullptr;
    Object* parentObject = parentBinding ? parentBinding->GetAS3Obj() : nullptr;
    Object* value = binding ? binding->GetAS3Obj() : nullptr;
    // All three exist only once both objects have script objects; before that there is nothing to
    // store and no error to report.
    if (!vm || !parentObject || !value) return;
    const Multiname mn = AvmDisplayObjBinding::MemberName(*vm, object);
    // Setting a property can run a script setter, so the parent's object is held until the call
    // and the error report are done.
    SPtr<Object> keep(parentObject);
    if (!parentObject->SetProperty(mn, Value::ConstructObject(value)) || vm->IsException())
        AvmDisplayObjBinding::ReportError(*vm, parent);
}

// The movie's support state, which makes display objects of characters.
AS3Support* SupportOf(MovieImpl* movie, Ptr<State>* hold)
{
    *hold = movie->GetAS3Support();
    // The pointer is good only as long as the caller's hold is; a null state comes back as null.
    return static_cast<AS3Support*>(hold->GetPtr());
}

} // namespace

// ---- Placement

DisplayObject* PlaceTimelineCharacter(Sprite* owner, const CharPosInfo& pos, const ASString& name,
                                      uint32_t createFrame, uint32_t addFlags)
{
    // Null is not only the answer to a failure: it is also returned when the record moved a child
    // already in place, or when a script owns that child.
    MovieImpl* movie = owner->GetMovieImpl();
    if (!movie) return nullptr;
    // uint32_t(-1) stands for the owner's current frame.
    const uint32_t frame = createFrame == uint32_t(-1) ? owner->GetCurrentFrame() : createFrame;
    MovieDef* def = owner->GetResourceMovieDef();
    const CharacterCreateRecord create =
        def ? def->GetCharacterCreateInfo(pos.CharacterId) : CharacterCreateRecord();
    const bool fromTimeline = addFlags & TimelineContainer::AddFlag_FromTimeline;

    DisplayList& list = owner->GetDisplayList();
    if (fromTimeline)
    {
        if (DisplayObject* f = list.GetDisplayObjectAtDepth(pos.Depth))
        {
            // A child a backward goto is about to remove stays only when the record made it; any
            // other child of the same character is the one the record means.
            const bool leaving = f->Flags & DisplayObjectBase::Flag_RemovePending;
            if (!leaving && !f->GetAcceptAnimMoves()) return nullptr; // a script took it over
            // A leaving child must also come from the same frame: if frame 3 made character 7, the
            // record of frame 3 keeps it during a backward goto, while a record of frame 5 for
            // character 7 replaces it.
            if (f->Depth >= -1 && uint32_t(f->Id) == pos.CharacterId &&
                (!leaving || f->CreateFrame == int32_t(frame)) && NameMatches(f, name))
            {
                // A record that gives no ratio or colour transform means the default. A child that
                // was tinted later on the timeline would otherwise keep its tint after a goto
                // back, so the default is written into a copy of the record with its flag set.
                CharPosInfo move = pos;
                if (!(move.Flags & CharPosInfo::Flag_Ratio) && f->GetRatio() != 0.0f)
                {
                    move.Ratio = 0.0f;
                    move.Flags |= CharPosInfo::Flag_Ratio;
                }
                if (!(move.Flags & CharPosInfo::Flag_Cxform) && !f->GetCxform().IsIdentity())
                {
                    move.ColorTransform = Render::Cxform::Identity;
                    move.Flags |= CharPosInfo::Flag_Cxform;
                }
                list.MoveDisplayObject(owner, move);
                if (!(f->DisplayFlags & DisplayObject::DFlag_DefaultName)) StoreAsParentMember(owner, f);
                return nullptr;
            }
            // The depth is taken by a child the record does not mean, so the new object takes its
            // place.
            addFlags |= AddFlag_ReplaceAtDepth;
        }
    }

    // Declared ahead of support because it holds the reference that support relies on.
    Ptr<State> state;
    AS3Support* support = SupportOf(movie, &state);
    Ptr<DisplayObject> object;
    if (support) object.Adopt(support->CreateCharacterInstance(movie, create, owner, pos.CharacterId, 0));
    if (!object)
    {
        if (Log* log = owner->GetLog())
            log->LogMessageById(LogMessageId(0x31000), "Sprite::AddDisplayObject(): unknown cid = %d\n",
                                int(pos.CharacterId));
        return nullptr;
    }
    // A sprite placing itself, directly or through its descendants, would nest without end.
    if (object->Flags & DisplayObjectBase::Flag_Sprite)
    {
        const TimelineDef* nested = static_cast<Sprite*>(object.GetPtr())->GetDefinition();
        // The walk starts at the owner itself. If A places B and B places A, the inner A finds its
        // own definition two levels up and is dropped before it enters the display list.
        for (DisplayObjectBase* p = owner; p; p = p->Parent)
            if ((p->Flags & DisplayObjectBase::Flag_Sprite) &&
                static_cast<Sprite*>(p)->GetDefinition() == nested)
                return nullptr;
    }
    for (DisplayObjectBase* p = owner; p; p = p->Parent)
        if (p->Flags & DisplayObjectBase::Flag_Scale9Active)
        {
            object->PropagateScale9GridExists();
            break;
        }
    // Every object takes the record's name (shapes and static texts too): scripts find it by that
    // name, and a class's slot of that name holds it.
    if (name.GetSize()) object->SetName(name);
    // Only children from the timeline go on obeying its records; for the others, the check of
    // GetAcceptAnimMoves above makes later records at this depth leave them alone.
    if (fromTimeline)
        object->DisplayFlags |= AvmDisplayObjBinding::DFlag_PlacedByTimeline;
    else
        object->SetAcceptAnimMoves(false);
    // Compared with the record's frame when a backward goto decides whether this child may stay.
    object->CreateFrame = int32_t(frame);

    // A class name already set on the binding wins over the one in the record.
    AvmDisplayObjBinding* binding = AvmDisplayObjBinding::Of(object.GetPtr());
    if (binding && (pos.Flags & CharPosInfo::Flag_ClassName) && pos.ClassName &&
        !binding->GetClassNameOverride())
        binding->SetClassNameOverride(pos.ClassName);
    list.AddDisplayObject(owner, pos, object.GetPtr(), addFlags & AddFlag_ReplaceAtDepth);
    if (binding)
    {
        // The domain must be set before the instance is made, so that the class is looked up where
        // the parent's classes live.
        if (AvmDisplayObjBinding* parentBinding = AvmDisplayObjBinding::Of(owner))
            binding->SetAppDomain(parentBinding->GetAppDomain());
        if (binding->CreateASInstance())
        {
            // Stored between creation and constructor, so that code run by the constructor already
            // finds the object under its name in the parent.
            if (!(object->DisplayFlags & DisplayObject::DFlag_DefaultName))
                StoreAsParentMember(owner, object.GetPtr());
            binding->CallConstructor(true);
        }
    }

    // Sprites advance their timelines, buttons their script object's enter frame.
    const bool sprite = object->Flags & DisplayObjectBase::Flag_Sprite;
    const bool button = object->GetType() == DisplayObjectBase::Type_Button;
    // The constructor may have run script that removed the object or moved it to another parent;
    // such an object is not started here.
    if ((sprite || button) && object->Depth >= -1 && object->Parent == owner)
    {
        auto* player = static_cast<InteractiveObject*>(object.GetPtr());
        // The object may be on the list already, and a second insertion must not happen. Otherwise
        // it goes next to its owner when the owner is listed.
        if (!player->IsInPlayList())
        {
            if (owner->IsInPlayList())
                player->InsertToPlayListAfter(owner);
            else
                player->AddToPlayList();
        }
        if (sprite)
        {
            static_cast<Sprite*>(object.GetPtr())->ExecuteFirstFrame();
            static_cast<Sprite*>(object.GetPtr())->ModifyOptimizedPlayList();
        }
        else
            static_cast<ButtonObject*>(object.GetPtr())->UpdateAdvanceRegistration();
    }

    if (!(object->DisplayFlags & DisplayObject::DFlag_DefaultName) && owner->ScriptRoot)
        owner->ScriptRoot->ApplyPendingVariables(object.GetPtr());
    if (object->Flags & DisplayObjectBase::Flag_Interactive)
    {
        if (sprite && name.GetSize() && std::strcmp(name.ToCStr(), "hitArea") == 0)
            owner->SetHitArea(static_cast<Sprite*>(object.GetPtr()));
        // Comes last, so listeners to the added event see an object that is constructed, named
        // and, for a sprite still in place, past its first frame.
        if (binding) binding->OnAdded(true);
    }
    return object.GetPtr();
}

// ---- Sprite binding

AvmSpriteBinding::AvmSpriteBinding(Sprite* sprite) : AvmDisplayObjContainerBinding(sprite) {}

AvmSpriteBinding::~AvmSpriteBinding()
{
    if (pFrameBits) Memory::Free(pFrameBits);
}

Sprite* AvmSpriteBinding::GetSprite() const
{
    return static_cast<Sprite*>(pDispObj);
}

bool AvmSpriteBinding::IsUnparented() const
{
    return pDispObj->Parent == nullptr;
}

DisplayObject* AvmSpriteBinding::AddDisplayObject(const CharPosInfo& pos, const ASString& name,
                                                  void* clipActions, uint32_t createFrame, uint32_t addFlags)
{
    (void)clipActions;
    return PlaceTimelineCharacter(GetSprite(), pos, name, createFrame, addFlags);
}

bool AvmSpriteBinding::EnsureFrameBits()
{
    // The bits are made on first use, and a sprite without frames gets none, which its caller
    // treats as nothing to run.
    if (pFrameBits) return true;
    TimelineDef* def = GetSprite()->GetDefinition();
    const uint32_t frames = def ? def->GetFrameCount() : 0;
    if (!frames) return false;
    // Rounds up to whole bytes: 17 frames need (17 + 7) / 8 = 3.
    const size_t bytes = (size_t(frames) + 7) / 8;
    MemoryHeap* heap = GetMovieHeap();
    auto* bits = static_cast<uint8_t*>(heap ? heap->Alloc(bytes) : Memory::Alloc(bytes));
    if (!bits) return false;
    std::memset(bits, 0, bytes);
    pFrameBits = bits;
    // Kept with the bits, so the range check in ExecuteFrameActionsOnce matches the size that was
    // allocated.
    FrameCount = frames;
    return true;
}

void AvmSpriteBinding::ExecuteFrameActionsOnce(uint32_t frame)
{
    if (!EnsureFrameBits() || frame >= FrameCount) return;
    // Frame 10 is bit 2 of byte 1, mask 4.
    uint8_t& byte = pFrameBits[frame / 8];
    const uint8_t bit = uint8_t(1u << (frame % 8));
    if (byte & bit) return;
    Sprite* sprite = GetSprite();
    FrameTagList tags;
    // A frame without init actions is left unmarked, so it is looked up again on each visit.
    if (!sprite->GetDefinition()->GetInitActionTags(frame, &tags) || !tags.TagCount) return;
    // Marked first: a record that leads back here runs nothing twice.
    byte |= bit;
    // An action may remove the sprite from its parent, so it is held until the loop is over.
    Ptr<DisplayObject> hold(sprite);
    for (uint32_t i = 0; i < tags.TagCount; ++i)
        tags.pTagArray[i]->Execute(sprite);
}

void AvmSpriteBinding::SetFrameScriptsPresent()
{
    Sprite* sprite = GetSprite();
    // The flag is set even when the sprite is off the play list; only the entry in the optimized
    // list depends on being listed.
    SpriteFlags |= SFlag_FrameScriptDue;
    if (sprite->IsInPlayList()) sprite->AddToOptimizedPlayList();
    sprite->Flags &= uint16_t(~DisplayObjectBase::Flag_FrameScriptPending);
}

void AvmSpriteBinding::OnFrameExecuted(uint32_t frame)
{
    (void)frame;
    SetFrameScriptsPresent();
}

bool AvmSpriteBinding::IsAdvanceNeeded() const
{
    return SpriteFlags & SFlag_FrameScriptDue;
}

void AvmSpriteBinding::AdvanceFrame(bool nextFrame, float framePos)
{
    (void)framePos;
    Sprite* s = GetSprite();
    // Scripts still due for the current frame block the step, otherwise the sprite would leave the
    // frame before they ran.
    if (!nextFrame || (SpriteFlags & SFlag_FrameScriptDue) ||
        (s->InteractiveFlags &
         (InteractiveObject::IFlag_NoAdvance04 | InteractiveObject::IFlag_NoAdvance08)) ||
        (s->Flags & DisplayObjectBase::Flag_Unloaded) || s->Depth < -1)
        return;
    const uint32_t before = s->GetCurrentFrame();
    if (s->GetPlayState() == InteractiveObject::State_Playing) s->IncrementFrameAndCheckForLoop();
    const uint32_t now = s->GetCurrentFrame();
    // A stopped sprite, or one whose step ends on the same frame, runs nothing again. For a new
    // frame, init actions come before its tags, and its scripts fall due only after both.
    if (now != before)
    {
        ExecuteFrameActionsOnce(now);
        s->ExecuteFrameTags(now);
        SetFrameScriptsPresent();
    }
    // Done after the tags, so records of frame 0 can first claim children that are marked to go.
    // It also happens when the sprite merely stays on frame 0.
    if (now == 0) s->GetDisplayList().RemoveFlaggedEntries(s);
}

void AvmSpriteBinding::OnShutdown()
{
    SpriteFlags &= uint8_t(~SFlag_FrameScriptDue);
}

void AvmSpriteBinding::ReleaseAS3Obj()
{
    // The loader info has to be cleared while the script object can still be reached; the base
    // call lets go of it.
    if (auto* display = dynamic_cast<instance::DisplayObject*>(GetAS3Obj())) display->SetLoaderInfo(nullptr);
    AvmDisplayObjBinding::ReleaseAS3Obj();
}

// ---- Buttons and mouse

void AvmSpriteBinding::SetButtonMode(bool on)
{
    SpriteFlags = on ? uint8_t(SpriteFlags | SFlag_ButtonMode) : uint8_t(SpriteFlags & ~SFlag_ButtonMode);
}

bool AvmSpriteBinding::ActsAsButton() const
{
    if (SpriteFlags & SFlag_ButtonMode) return true;
    Object* object = GetAS3Obj();
    BindingRoot* root = object ? GetBindingRoot() : nullptr;
    return root && root->HasButtonEventListeners(*object);
}

bool AvmSpriteBinding::IsFocusEnabled(unsigned method) const
{
    switch (method)
    {
    case 1:
        // Mouse listeners alone do not count for this method, though they do for method 2 and the
        // default.
        return (SpriteFlags & SFlag_ButtonMode) || IsTabEnabled();
    case 3:
        return true;
    case 2:
        // A sprite the tab order holds because its script enabled it must take the focus there.
        return ActsAsButton() || IsTabEnabled();
    default:
        return ActsAsButton();
    }
}

bool AvmSpriteBinding::IsMouseTarget() const
{
    // Button mode is tested first, so such a sprite is a target even before it is bound.
    if (SpriteFlags & SFlag_ButtonMode) return true;
    if (!IsBound()) return false;
    return AvmInteractiveObjBinding::IsMouseTarget();
}

void AvmSpriteBinding::GotoButtonFrame(const EventId& event)
{
    Sprite* sprite = GetSprite();
    TimelineDef* def = sprite->GetDefinition();
    // The type code guards the cast below; other timelines have no button labels and keep their
    // frame.
    if (!def || def->GetResourceTypeCode() != SpriteDef::TypeCode) return;
    const uint8_t labels = static_cast<SpriteDef*>(def)->GetButtonStateLabels();
    if (!labels) return;
    const bool pressed = sprite->InteractiveFlags & IFlag_Pressed;
    const char* label = nullptr;
    switch (event.Id)
    {
    case Event_MouseDown:
    case Event_DragOver:
        if (labels & Label_Down) label = "_down";
        break;
    case Event_RollOver:
    {
        if (!(labels & Label_Over)) break;
        MovieImpl* movie = GetMovieImpl();
        // Indexes past the six mice are no valid input.
        MouseState* mouse = movie ? movie->GetMouseStateAt(event.ControllerIndex) : nullptr;
        if (!mouse) break;
        // The mouse bit of value 1 decides. Coming back with a press that began on this sprite
        // shows "_down", coming in with the button up shows "_over", and coming in with it held
        // from elsewhere leaves the frame alone.
        if (pressed && (mouse->PrevButtons & 1))
            label = "_down";
        else if (!(mouse->Buttons & 1))
            label = "_over";
        break;
    }
    case Event_DragOut:
        // Dragging out while pressed shows "_up"; without a press the event is treated like a
        // release and shows "_over".
        if (pressed)
        {
            if (labels & Label_Up) label = "_up";
            break;
        }
        [[fallthrough]];
    case Event_MouseUp:
    case Event_Release:
        if (labels & Label_Over) label = "_over";
        break;
    case Event_ReleaseOutside:
    case Event_RollOut:
        if (labels & Label_Up) label = "_up";
        break;
    default:
        break;
    }
    if (label) sprite->GotoLabeledFrame(label, 0);
}

bool AvmSpriteBinding::OnEvent(const EventId& event)
{
    // Listeners may drop the last other reference to the sprite during the dispatch.
    Ptr<DisplayObject> hold(pDispObj);
    if (SpriteFlags & SFlag_ButtonMode) GotoButtonFrame(event);
    if (event.Id == Event_Press)
    {
        Object* object = GetAS3Obj();
        BindingRoot* root = GetBindingRoot();
        if (!object || !root) return false;
        // The copy keeps the rest of the press record, so the click reports the same controller.
        // The press itself is not routed any further.
        EventId click = event;
        click.Id = Event_Click;
        SPtr<Object> keep(object);
        root->DispatchRuntimeEvent(*object, click, pDispObj);
        return true;
    }
    return RouteInteractiveEvent(event);
}

// ---- Point search

bool AvmSpriteBinding::GetObjectsUnderPoint(DisplayObjectList* list, Render::PointF p)
{
    // When the search among the children succeeds, the sprite's own drawing is not tested. The
    // point goes to the drawing unchanged, so it must be in the sprite's space.
    if (GetChildrenUnderPoint(list, p)) return true;
    Sprite* sprite = GetSprite();
    if (!sprite->pDrawingContext || !sprite->GetVisible()) return false;
    if (!sprite->pDrawingContext->HitTest(p, true, sprite->GetStrokeQuery())) return false;
    InsertFront(list, sprite);
    return true;
}

// ---- The sprite display object

BoundSprite::BoundSprite(TimelineDef* def, MovieDef* defImpl, AS3::ScriptRoot* root,
                         DisplayObjectBase* parent, int32_t id, bool movieClip, bool loadedSeparately)
    : Sprite(def, defImpl, root, parent, id, loadedSeparately)
{
    // Frames play only once the bound script class turns out to be a movie clip (its script
    // object sets the flag); the main timeline is marked by the root.
    if (movieClip)
        SetBinding(new (BindingStorage) AvmMovieClipBinding(this));
    else
        SetBinding(new (BindingStorage) AvmSpriteBinding(this));
}

} // namespace Lodestone::Fx::AS3
