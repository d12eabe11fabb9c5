#pragma once
// Container bindings: the script side's changes of a container's display list (addChild and its
// kin), the point search behind getObjectsUnderPoint, the container view the movie core asks for
// mouse targets and tab order, and the upkeep of the movie's play list after a child moved
// (RelinkPlayListEntry). Loaders and the Stage are containers without a timeline of their own.
//
// Threading: the movie's thread only.
// Ownership: the container owns its children through its display list; operations hold a child
// while its events run, so a listener may drop the last other reference.
// Errors: out-of-range indices and non-children answer false or null and change nothing.
#include "fx/as3/AvmDisplayObjBinding.h"

#include <cstdint>

namespace Lodestone::Fx
{

class DisplayObjContainer;

namespace AS3
{

class AvmDisplayObjContainerBinding : public AvmInteractiveObjBinding, public AvmDisplayObjContainer
{
public:
    explicit AvmDisplayObjContainerBinding(DisplayObjContainer* object);

    AvmDisplayObjContainer* ToAvmDisplayObjContainer() override { return this; }
    const char* GetDefaultASClassName() const override { return "flash.display.DisplayObjectContainer"; }

    // ---- Display-list operations
    // The container itself or one of its ancestors is refused (nothing changes).
    void AddChild(DisplayObject* child) override;
    // index past the end appends.
    void AddChildAt(DisplayObject* child, uint32_t index) override;
    // The removed child (held by the caller's reference, when any), or null.
    Ptr<DisplayObject> RemoveChild(DisplayObject* child) override;
    Ptr<DisplayObject> RemoveChildAt(uint32_t index) override;
    bool SetChildIndex(DisplayObject* child, uint32_t index) override;
    bool SwapChildrenAt(uint32_t a, uint32_t b) override;
    bool SwapChildren(DisplayObject* a, DisplayObject* b) override;
    // The script object of child index with one reference (made when missing), or null.
    Object* GetChildAt(uint32_t index) override;
    bool RemoveChildObject(DisplayObject* child) override;

    // ---- Binding operations
    void DispatchToSubtree(BindingEvent event, bool recurse) override;
    bool GetObjectsUnderPoint(DisplayObjectList* list, Render::PointF p) override;
    void VisitChildScriptObjects(RefCountCollector* collector, GcVisitor visitor) override;
    // The next child after child that is on the movie's play list; null when none, or the container
    // is unloaded, leaving or removed.
    InteractiveObject* GetNextPlayListChild(const DisplayObject* child) const;

    // ---- The container view
    int FindTopMostMouseEntity(Render::PointF local, TopMostQuery* query, const uint8_t* clipHitMask,
                               uint32_t count) override;
    void OnMouseRecord(const EventId& record) override { (void)record; }
    void FillTabableArray(TabableArrayParams* params) override;

    DisplayObjContainer* GetContainer() const;

protected:
    // The container variant of the point search: children from the topmost down.
    bool GetChildrenUnderPoint(DisplayObjectList* list, Render::PointF p);
};

// Loader containers: a loader's content is its only child.
class AvmLoaderBinding final : public AvmDisplayObjContainerBinding
{
public:
    using AvmDisplayObjContainerBinding::AvmDisplayObjContainerBinding;
    const char* GetDefaultASClassName() const override { return "flash.display.Loader"; }
    String GetASClassName() const override { return String(GetDefaultASClassName()); }
    // Clears the display list first.
    void UnbindFromParent() override;
};

// The Stage: the root of what is on stage.
class AvmStageBinding final : public AvmDisplayObjContainerBinding, public AvmStageView
{
public:
    using AvmDisplayObjContainerBinding::AvmDisplayObjContainerBinding;
    AvmStageView* ToAvmStageView() override { return this; }
    const char* GetDefaultASClassName() const override { return "flash.display.Stage"; }
    String GetASClassName() const override { return String(GetDefaultASClassName()); }
    bool IsStageBinding() const override { return true; }
    bool IsFocusEnabled(unsigned method) const override
    {
        (void)method;
        return false;
    }
    bool OnEvent(const EventId& event) override;
    void UnbindFromParent() override;
    // Stage.setOrientation's text.
    void SetOrientation(const ASString& orientation) override;
    const String& GetOrientation() const { return Orientation; }
    const char* GetOrientationText() const override { return Orientation.ToCStr(); }
    void ChangeMouseCursorListeners(int32_t delta) override;
    int32_t GetMouseCursorListeners() const override { return MouseCursorListeners; }
    void RequestRender() override;

private:
    String Orientation;
    int32_t MouseCursorListeners = 0;
};

// Re-positions object's play-list entry, with the run of its descendants before it, after its
// parent changed: after the next sibling on the list, else at the head.
void RelinkPlayListEntry(InteractiveObject* object);

} // namespace AS3
} // namespace Lodestone::Fx
