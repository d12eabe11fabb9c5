#pragma once
// The script binding inside a script-side display object: the movie core reaches it only for event
// delivery, pinning, unbinding and the unload notice. The binding lives in the display object's own
// allocation; the object runs its destructor in place when it dies. Interactive and container
// bindings add views with the questions the movie core asks of their script objects.
//
// Threading: main thread only.
#include "fx/as3/vm/GcObject.h"
#include "kernel/Array.h"
#include "kernel/RefCount.h"
#include "render/Matrix2x4.h"

#include <cstdint>

namespace Lodestone::Fx
{

class ASString;
class DisplayObject;
class DisplayObjectBase;
class Sprite;
struct CharPosInfo;
class InteractiveObject;
struct EventId;
struct TopMostQuery;

// The tab-order collection of one focus group.
struct TabableArrayParams
{
    Array<InteractiveObject*>* TabList = nullptr; // appended to; the caller counts the entries
    uint8_t IncludeAll = 0;                       // also take focus-enabled objects (method 2)
    uint8_t TabIndexed = 0;                       // raised once an object with a positive tab index is met
};

namespace AS3
{

class AvmInteractiveObj;
class AvmSprite;
class Object;
class AvmButton;
class AvmTextField;
class AvmDisplayObjContainer;
class AvmDisplayObjBinding;
class AvmStageView;
struct AvmVideoView;

class AvmDisplayObj
{
public:
    virtual ~AvmDisplayObj() = default;

    // Views of the binding's kind; null when it is not of that kind.
    virtual AvmInteractiveObj* ToAvmInteractiveObj() { return nullptr; }
    virtual AvmSprite* ToAvmSprite() { return nullptr; }
    virtual AvmButton* ToAvmButton() { return nullptr; }
    virtual AvmTextField* ToAvmTextField() { return nullptr; }
    virtual AvmDisplayObjContainer* ToAvmDisplayObjContainer() { return nullptr; }
    virtual AvmStageView* ToAvmStageView() { return nullptr; }
    virtual AvmDisplayObjBinding* ToAvmDisplayObjBinding() { return nullptr; }
    virtual AvmVideoView* ToAvmVideo() { return nullptr; }

    // Dotted path: the parent's path, ".", own name.
    virtual void GetAbsolutePath(ASString* path) const = 0;
    // True when a script handled the event.
    virtual bool OnEvent(const EventId& event) = 0;
    // The reference to the script object becomes owned (the object was placed).
    virtual void PinAS3Obj() = 0;
    // Clears the parent's member naming this object, then makes the reference weak.
    virtual void UnbindFromParent() = 0;
    // Arranges the removed events before an unload; answers the flag unchanged unless the kind says.
    virtual bool OnUnloading(bool mayRemove) = 0;
    // True when the binding lifts its object above all levels itself (a sprite's own request).
    virtual bool TakeTopmostLevelRequest() { return false; }
    // The place of a root object among the roots; smaller comes first.
    virtual int32_t GetRootOrder() const { return 0; }
    // Whether the bound script object takes mouse input (hit tests that ask for a mouse target).
    virtual bool IsMouseInputEnabled() const { return true; }
    // The bound script object, borrowed; with create, made and constructed first when none is bound.
    virtual Object* GetScriptObject(bool create)
    {
        (void)create;
        return nullptr;
    }
    // Whether the object hangs below the stage.
    virtual bool IsAttachedToStage() const { return false; }
};

// The display objects a point search found, backmost first.
using DisplayObjectList = Lodestone::ArrayLH<Ptr<DisplayObject>>;

// The interactive view: the script object's answers about focus, tab order and the cursor.
class AvmInteractiveObj
{
public:
    virtual ~AvmInteractiveObj() = default;

    virtual bool IsTabEnabled() const = 0;
    virtual bool IsFocusEnabled(unsigned method) const = 0;
    virtual void OnFocusChange(bool gaining, InteractiveObject* otherObject, unsigned controller,
                               unsigned method) = 0;
    virtual uint32_t GetCursorType() const = 0;
    // The script object's share of copying from's placement (filters, transform and the like).
    virtual bool CopyPhysicalProperties(const DisplayObjectBase* from) = 0;
    // The script's doubleClickEnabled.
    virtual bool IsDoubleClickEnabled() const { return false; }
    virtual void SetDoubleClickEnabled(bool enabled) { (void)enabled; }
    // How many mice are over the object (mouseOver less mouseOut).
    virtual uint8_t GetMouseOverCount() const { return 0; }
    virtual void SetMouseOverCount(uint8_t count) { (void)count; }
};

// The Stage's view: the orientation text Stage.setOrientation stores, the count of the Stage's
// "mouseCursorChange" listeners (never below 0) and the render request of Stage.invalidate.
class AvmStageView
{
public:
    virtual ~AvmStageView() = default;

    // UTF-8, empty at first.
    virtual const char* GetOrientationText() const = 0;
    virtual void SetOrientation(const ASString& orientation) = 0;
    virtual void ChangeMouseCursorListeners(int32_t delta) = 0;
    virtual int32_t GetMouseCursorListeners() const = 0;
    virtual void RequestRender() = 0;
};

// The video view: what a video character draws its picture with. The character writes the picture
// size when its stream hands it an image; scripts set deblocking and smoothing.
struct AvmVideoView
{
    uint32_t ImageWidth = 0; // pixels of the current image
    uint32_t ImageHeight = 0;
    int32_t Deblocking = 0; // kept for scripts; nothing draws with it
    bool Smoothing = true;  // filtered sampling of the picture, else nearest
};

// The container view: the script side's part of hit searches, mouse records and tab order.
class AvmDisplayObjContainer
{
public:
    virtual ~AvmDisplayObjContainer() = default;

    // local: the point in the container's twips. clipHitMask has one entry per child, or count 0
    // when no clip layer masks. Answers TopMost_Hit or TopMost_NoHit and fills query.
    virtual int FindTopMostMouseEntity(Render::PointF local, TopMostQuery* query, const uint8_t* clipHitMask,
                                       uint32_t count) = 0;
    // The record after the children had it.
    virtual void OnMouseRecord(const EventId& record) = 0;
    virtual void FillTabableArray(TabableArrayParams* params) = 0;

    // The script side's list operations. Children are runtime objects; the container itself or an
    // ancestor is refused (nothing changes), so the display list stays a tree.
    virtual void AddChild(DisplayObject* child) = 0;
    // index past the end appends.
    virtual void AddChildAt(DisplayObject* child, uint32_t index) = 0;
    // The removed child, or null when it was no child.
    virtual Ptr<DisplayObject> RemoveChild(DisplayObject* child) = 0;
    virtual Ptr<DisplayObject> RemoveChildAt(uint32_t index) = 0;
    virtual bool SetChildIndex(DisplayObject* child, uint32_t index) = 0;
    virtual bool SwapChildren(DisplayObject* a, DisplayObject* b) = 0;
    virtual bool SwapChildrenAt(uint32_t a, uint32_t b) = 0;
    // The script object of child index with one reference (made when missing), or null.
    virtual Object* GetChildAt(uint32_t index) = 0;
    // Puts the display objects under p (own twips) in front of list; true when it added any.
    virtual bool GetObjectsUnderPoint(DisplayObjectList* list, Render::PointF p) = 0;
    // For the collector's walk of the container's script object: the script objects its children's
    // bindings hold, as those bindings' own fields (a collection that frees one marks the field, so
    // the binding never releases it again). Only children nothing else holds are reported.
    virtual void VisitChildScriptObjects(RefCountCollector* collector, GcVisitor visitor)
    {
        (void)collector;
        (void)visitor;
    }
};

// The button view: what a SWF button asks of its script object. Enter-frame events reach the
// object through OnEvent.
class AvmButton
{
public:
    virtual ~AvmButton() = default;

    // A button event after the button took it; true when a script handled it. A press is the
    // script's click.
    virtual bool OnButtonEvent(const EventId& event) = 0;
    // Sees a key event before the button acts on it.
    virtual void OnKeyEvent(const EventId& event) = 0;
    // The button's mouse state changed: 0 up, 1 down, 2 over.
    virtual void OnMouseStateChange(int mouseState) = 0;
    // The button was loaded, or its owner asks the script side to look at it again.
    virtual void Notify() = 0;
};

// The sprite view: the timeline's placement of new characters, the per-frame advance and frame
// scripts, and what the sprite asks about button behaviour.
class AvmSprite
{
public:
    virtual ~AvmSprite() = default;

    // Places a new character from a timeline record (createFrame -1: the sprite's current frame);
    // null when nothing was placed or a child at the depth was updated in place.
    virtual DisplayObject* AddDisplayObject(const CharPosInfo& pos, const ASString& name, void* clipActions,
                                            uint32_t createFrame, uint32_t addFlags) = 0;
    // A frame's init actions, once per frame and sprite.
    virtual void ExecuteInitActions(uint32_t frame) = 0;
    // The frame's scripts are due.
    virtual void OnFrameExecuted(uint32_t frame) = 0;
    virtual bool IsAdvanceNeeded() const = 0;
    virtual bool ActsAsButton() const = 0;
    virtual void AdvanceFrame(bool nextFrame, float framePos) = 0;
    virtual void OnShutdown() = 0;
    virtual void OnHitAreaChanged(Sprite* hitArea) = 0;
    // The geometry of from was copied to the sprite.
    virtual void OnGeometryCopied(const DisplayObjectBase* from) = 0;
    // The script object was taken out of its parent while the timeline still names it.
    virtual bool IsDetachedFromParent() const = 0;
};

} // namespace AS3
} // namespace Lodestone::Fx
