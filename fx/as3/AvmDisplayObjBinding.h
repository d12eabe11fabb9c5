#pragma once
// The script engine's display-object bindings: the object inside a display object's own allocation
// that pairs it with its script object (a flash.display instance), decides the script class, makes
// the instance and runs its constructor, and turns movie-core events into script events.
//
// The binding holds its script object two ways: owned (counted, while the object is placed: pinned)
// or weak (the script side keeps it alive; a weak proxy, so an object the collector freed reads as
// none rather than dangling). The current object is the weak one when set, else the owned one. Kinds add the
// movie core's views (AvmDisplayObj.h): interactive bindings the interactive view, containers the container
// view (AvmDisplayObjContainerBinding.h), sprites the sprite view (AvmSpriteBinding.h), buttons the button
// view (AvmButtonBinding.h).
//
// Threading: the movie's thread only.
// Ownership: the display object owns the binding (it runs the destructor in place); the binding's
// back pointer is plain. Class-name overrides are copies in the movie's heap.
// Errors: script errors are reported through the machine's error output and set the display
// object's script-error mark (DFlag_ScriptError); operations on an unbound
// binding do nothing and answer false.
#include "fx/as3/AvmDisplayObj.h"
#include "fx/as3/AvmTextField.h"
#include "fx/as3/BindingRoot.h"
#include "fx/as3/vm/GcObject.h"
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/Object.h"
#include "kernel/Array.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"

#include <cstdint>

namespace Lodestone
{
class MemoryHeap;
}

namespace Lodestone::Fx
{

class DisplayObject;
class InteractiveObject;
class MovieImpl;

namespace AS3
{

class VM;
class VMAbcFile;
class VMAppDomain;

// Puts object (with a reference) at index 0, the entries already there moving up by one.
void InsertFront(DisplayObjectList* list, DisplayObject* object);

class AvmDisplayObjBinding : public AvmDisplayObj
{
public:
    enum : uint8_t
    {
        BFlag_RemovedFromStageDue = 0x1,
        BFlag_EnterFrameArmed = 0x2,
    };
    // Marks in the display object's DisplayFlags.
    enum : uint16_t
    {
        // Placed by a timeline record (cleared when a script moves it).
        DFlag_PlacedByTimeline = 0x0001,
        // A constructor, getter or setter of the object's script side failed.
        DFlag_ScriptError = 0x0020,
    };
    // Event ids the bindings route or queue.
    enum : uint32_t
    {
        Event_EnterFrame = 2,
        Event_Removed = 0x1000010,
        Event_Render = 0x1000013,
        Event_Resize = 0x1000014,
        Event_FrameConstructed = 0x1000015,
        Event_ExitFrame = 0x1000016,
    };

    explicit AvmDisplayObjBinding(DisplayObject* object);
    ~AvmDisplayObjBinding() override;
    AvmDisplayObjBinding(const AvmDisplayObjBinding&) = delete;
    AvmDisplayObjBinding& operator=(const AvmDisplayObjBinding&) = delete;

    AvmDisplayObjBinding* ToAvmDisplayObjBinding() override { return this; }

    // ---- The movie core's binding interface
    void GetAbsolutePath(ASString* path) const override;
    bool OnEvent(const EventId& event) override;
    void PinAS3Obj() override;
    void UnbindFromParent() override;
    bool OnUnloading(bool mayRemove) override;
    bool IsMouseInputEnabled() const override { return true; }
    Object* GetScriptObject(bool create) override
    {
        if (create) CreateASInstanceIfNeeded(true);
        return GetAS3Obj();
    }
    bool IsAttachedToStage() const override { return IsOnStage(); }

    // ---- Binding operations
    void SetDisplayObject(DisplayObject* object) { pDispObj = object; }
    // Dispatches "removed" and, on stage, "removedFromStage" (to the subtree unless flag), then makes
    // the reference weak.
    virtual void DispatchRemoved(bool flag);
    // Makes and constructs the script object when none is bound; the answer of CallConstructor.
    virtual bool CreateASInstanceIfNeeded(bool executeNow);
    virtual const char* GetDefaultASClassName() const { return "flash.display.DisplayObject"; }
    // The override, else the SymbolClass class of the object's character, else the default.
    virtual String GetASClassName() const;
    // Drops both references to the script object.
    virtual void ReleaseAS3Obj();
    // Makes event for this object and dispatches it; containers with recurse do so for every child.
    virtual void DispatchToSubtree(BindingEvent event, bool recurse);
    // The object was added to a container (flag: by the timeline).
    virtual void OnAdded(bool flag);
    // Puts the display objects under p (own twips) in front of list; true when it added any.
    virtual bool GetObjectsUnderPoint(DisplayObjectList* list, Render::PointF p);
    // Containers and buttons take child out; false for other kinds.
    virtual bool RemoveChildObject(DisplayObject* child);

    // Makes the script object without running its constructor; false when one is bound, there is no
    // machine or the class cannot be made.
    bool CreateASInstance();
    // Binds a script-made instance (held weakly until the object is placed); false when one is bound
    // or the instance offers no weak reference.
    bool BindScriptObject(Object& object);
    // Runs the bound object's constructor. True only when a script frame was left pending (executeNow
    // false); the caller counts it.
    bool CallConstructor(bool executeNow);
    void UnpinAS3Obj();
    // True when the nearest interactive binding at or above the object is the Stage's.
    bool IsOnStage() const;
    // A queued event turned into script events; true when it was dispatched.
    virtual bool FireEvent(const EventId& event);
    ASString GetName() const;
    MemoryHeap* GetMovieHeap() const;
    DisplayObject* GetStage() const;

    // The class a creator chose; null clears it. False when it cannot be stored.
    bool SetClassNameOverride(const char* name);
    const char* GetClassNameOverride() const { return pClassName; }
    void SetAppDomain(VMAppDomain* domain) { pAppDomain = domain; }
    VMAppDomain* GetAppDomain() const { return pAppDomain; }
    // The loaded file that defines the script object's class: at first the file of the code running
    // when the binding was made (none outside script code), replaced when a script-made instance is
    // bound (BindScriptObject). A file also sets the domain class names resolve in; null keeps the
    // domain. Counted: the binding dies with its display object, before the machine.
    void SetAbcFile(VMAbcFile* file);
    VMAbcFile* GetAbcFile() const { return pAbcFile.GetPtr(); }
    // The display object of the nearest binding, this one first, up the parent chain, whose script
    // object is a display-object container; null when the chain ends first.
    DisplayObject* FindScriptedAncestor() const;

    DisplayObject* GetDisplayObject() const { return pDispObj; }
    // A field a collection marked holds an object already freed: no object.
    Object* GetAS3Obj() const
    {
        if (pWeak) return static_cast<Object*>(pWeak->pObject);
        return pAS3Obj.IsTagged() ? nullptr : pAS3Obj.GetPtr();
    }
    bool IsBound() const { return GetAS3Obj() != nullptr; }
    bool IsPinned() const { return pAS3Obj && !pAS3Obj.IsTagged(); }
    // The pinning field itself, for a collector walk (see AvmDisplayObjContainer).
    void VisitPinnedObject(RefCountCollector* collector, GcVisitor visitor)
    {
        if (IsPinned()) pAS3Obj.Visit(collector, visitor);
    }
    uint8_t GetBindingFlags() const { return BFlags; }
    // Later enterFrame broadcasts reach the script object.
    void ArmEnterFrame() { BFlags |= BFlag_EnterFrameArmed; }

    // The engine's binding of object; null for none or another engine's.
    static AvmDisplayObjBinding* Of(const DisplayObjectBase* object);

    // The script root's binding services of the object's movie; null without.
    BindingRoot* GetBindingRoot() const;
    MovieImpl* GetMovieImpl() const;

    // The public member a parent names object by ("@x": the attribute name x).
    static Multiname MemberName(VM& vm, DisplayObject* object);
    // Reports the machine's pending exception (when one is) and marks object as failed.
    static void ReportError(VM& vm, DisplayObject* object);

protected:
    // Whether the script object listens for event.
    bool HasListener(BindingEvent event) const;
    // The first (creation) half of CreateASInstance: the instance into result, not yet bound.
    bool MakeInstance(VM& vm, SPtr<Object>& result);
    // The instance was made and bound, before its constructor: kinds pair it with their state.
    virtual void OnInstanceMade(Object& instance) { (void)instance; }
    // The interactive binding of object or its nearest interactive ancestor.
    static AvmDisplayObjBinding* FindInteractiveBinding(const DisplayObject* object);
    virtual bool IsStageBinding() const { return false; }

    // Drops the weak reference.
    void ClearWeak();

    SPtr<Object> pAS3Obj;
    WeakProxy* pWeak = nullptr; // counted
    DisplayObject* pDispObj;
    char* pClassName = nullptr;
    VMAppDomain* pAppDomain = nullptr;
    SPtr<VMAbcFile> pAbcFile;
    uint8_t BFlags = 0;
};

// Interactive objects: the interactive view. Mouse events go to the script object at once.
class AvmInteractiveObjBinding : public AvmDisplayObjBinding, public AvmInteractiveObj
{
public:
    enum : uint16_t
    {
        // High byte of InteractiveField.
        IField_DoubleClick = 0x200,
    };

    explicit AvmInteractiveObjBinding(InteractiveObject* object);

    AvmInteractiveObj* ToAvmInteractiveObj() override { return this; }
    bool IsMouseInputEnabled() const override { return IsMouseTarget(); }
    bool OnEvent(const EventId& event) override;
    const char* GetDefaultASClassName() const override { return "flash.display.InteractiveObject"; }

    // ---- The interactive view
    // Never while hidden; the script's tabEnabled when it set it (a sprite below a container whose
    // tabChildren is off is left out); else a positive tab index, else the kind's own answer.
    bool IsTabEnabled() const override;
    bool IsFocusEnabled(unsigned method) const override
    {
        (void)method;
        return true;
    }
    // focusIn or focusOut on the script object, the other object's script object related.
    void OnFocusChange(bool gaining, InteractiveObject* otherObject, unsigned controller,
                       unsigned method) override;
    uint32_t GetCursorType() const override { return 0; }
    bool CopyPhysicalProperties(const DisplayObjectBase* from) override
    {
        (void)from;
        return false;
    }
    bool IsDoubleClickEnabled() const override { return (InteractiveField & IField_DoubleClick) != 0; }
    void SetDoubleClickEnabled(bool enabled) override
    {
        InteractiveField = uint16_t(enabled ? InteractiveField | IField_DoubleClick
                                            : InteractiveField & ~IField_DoubleClick);
    }

    uint8_t GetMouseOverCount() const override { return uint8_t(InteractiveField & 0xFF); }
    void SetMouseOverCount(uint8_t count) override
    {
        InteractiveField = uint16_t((InteractiveField & 0xFF00) | count);
    }

    // A mouse target: unbound, or its script object listens for a button event.
    virtual bool IsMouseTarget() const;
    bool IsStageBinding() const override { return false; }
    InteractiveObject* GetInteractiveObject() const;

    // Low byte: the mouse-over count; high byte: flags (IField_DoubleClick).
    uint16_t InteractiveField = 0;

protected:
    // The mouse and key events every interactive kind dispatches at once, the resize it queues.
    bool RouteInteractiveEvent(const EventId& event);
    // IsTabEnabled of an object whose script set neither tabEnabled nor a tab index.
    virtual bool IsTabEnabledByDefault() const { return false; }
    // Whether an ancestor's tabChildren takes the object out of the tab order.
    virtual bool FollowsTabChildren() const { return false; }
};

// Static text: answers with its own class always.
class AvmStaticTextBinding final : public AvmDisplayObjBinding
{
public:
    using AvmDisplayObjBinding::AvmDisplayObjBinding;
    const char* GetDefaultASClassName() const override { return "flash.text.StaticText"; }
    String GetASClassName() const override { return String(GetDefaultASClassName()); }
};

// Text fields: never mouse targets; mouse and key handling is the text-field view's.
class AvmTextFieldBinding final : public AvmInteractiveObjBinding, public AvmTextField
{
public:
    using AvmInteractiveObjBinding::AvmInteractiveObjBinding;
    AvmTextField* ToAvmTextField() override { return this; }
    const char* GetDefaultASClassName() const override { return "flash.text.TextField"; }
    bool IsMouseTarget() const override { return false; }
    bool OnEvent(const EventId& event) override { return AvmDisplayObjBinding::OnEvent(event); }

    // ---- The text-field view (AvmTextFieldBinding.cpp)
    void OnChanged() override;
    void OnScroll() override;
    bool OnTextInput(const ASString& text, unsigned controller) override;
    void OnLinkHover(unsigned kind, uint32_t position, unsigned controller) override;
    bool OnLinkClick(const EventId& event) override;
    // The style sheet the script attached, kept in the field's script-side object.
    bool HasStyleSheet() const override { return GetStyleSheet() != nullptr; }
    Render::Text::TextStyleSheet* GetStyleSheet() const override;
    // With a style sheet, htmlText reads back the text as it was set.
    bool UsesSourceHtml() const override { return HasStyleSheet(); }
    // The field's answers for the link notices; not owned, null until the field sets it.
    void SetLinks(TextFieldLinks* links) { pLinks = links; }
    void SetTextFieldLinks(TextFieldLinks* links) override { pLinks = links; }
    bool OnUnloading(bool mayRemove) override
    {
        (void)mayRemove;
        return true;
    }
    // Kind 2 (tab-order collection) leaves out a read-only field.
    bool IsFocusEnabled(unsigned method) const override { return method != 2 || !IsFieldReadOnly(); }
    // The focused field's key events, as script keyboard events on its bound object.
    void OnKeyEvent(const EventId& event) override;

protected:
    bool IsTabEnabledByDefault() const override { return !IsFieldReadOnly(); }

private:
    // Asked of the field each time: a script's type change or style sheet alters it.
    bool IsFieldReadOnly() const;

    TextFieldLinks* pLinks = nullptr;
};

} // namespace AS3
} // namespace Lodestone::Fx
