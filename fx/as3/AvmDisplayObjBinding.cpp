/*
 * Connects each display object of the movie core to its script object, from making or adopting
 * that object to letting it go. The link is either owned through pAS3Obj or weak through pWeak:
 * placing the object pins it, and removal makes the link weak again. A script object made here is
 * bound first, then gets its slot values, and its constructor runs last. Frame, render, resize and
 * removal events are queued on the binding root, while FireEvent and script mouse events dispatch
 * at once. When listeners wait for a removal, OnUnloading lowers the depth to -2, which makes
 * UnbindFromParent leave the unpinning to DispatchRemoved.
 */
#include "fx/as3/AvmDisplayObjBinding.h"

#include "fx/as3/AvmDisplayObjContainerBinding.h"
#include "fx/as3/ScriptRoot.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/events/ContentVM.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/ScriptClasses.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "fx/core/DisplayObjContainer.h"
#include "fx/core/InteractiveObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/MovieDef.h"
#include "kernel/MemoryHeap.h"

#include <cstring>

namespace Lodestone::Fx::AS3
{

namespace
{

// Where a constructor left pending writes its (unused) result: the frame outlives the call that
// pushed it.
Value& PendingConstructorResult()
{
    // One slot serves all constructor frames, so its content must not be taken for the result of a
    // particular constructor.
    static Value result;
    return result;
}

// Null answers false. Callers test this before they cast a parent down to DisplayObject, since a
// parent without the flag is only a DisplayObjectBase.
bool IsDisplayObjectBase(const DisplayObjectBase* object)
{
    return object && (object->Flags & DisplayObjectBase::Flag_DisplayObject);
}

} // namespace

AvmDisplayObjBinding::AvmDisplayObjBinding(DisplayObject* object) : pDispObj(object)
{
    // Classes resolve in the domain of the code that made the object.
    if (BindingRoot* root = GetBindingRoot())
        if (VM* vm = root->GetVM())
        {
            // Without a root or a VM this is skipped, and MakeInstance uses the VM's current
            // domain when pAppDomain is null.
            pAppDomain = &vm->GetCurrentAppDomain();
            // The current frame may be asked for only while the call stack is not empty.
            if (vm->GetCallStackSize()) pAbcFile = vm->GetCurrentCallFrame().GetFile();
        }
}

void AvmDisplayObjBinding::SetAbcFile(VMAbcFile* file)
{
    // A null file clears pAbcFile but keeps the last domain, so class names can still be resolved
    // in it.
    pAbcFile = file;
    if (file) pAppDomain = &file->GetAppDomain();
}

// The search starts with this object itself and climbs until a binding's script object is of a
// container kind. It gives null when the root is reached first.
DisplayObject* AvmDisplayObjBinding::FindScriptedAncestor() const
{
    for (const AvmDisplayObjBinding* b = this; b;)
    {
        if (const Object* object = b->GetAS3Obj();
            object && Classes::IsContainerKind(object->GetTraits().GetBuiltinKind()))
            return b->pDispObj;
        DisplayObjectBase* parent = b->pDispObj ? b->pDispObj->Parent : nullptr;
        if (!parent) return nullptr;
        // A parent without a binding makes b null and ends the search, even if bound ancestors lie
        // above it.
        b = Of(parent);
    }
    return nullptr;
}

AvmDisplayObjBinding::~AvmDisplayObjBinding()
{
    // Gives back the proxy reference by hand, because pWeak is a plain pointer. The same holds for
    // the class name copy below.
    ClearWeak();
    if (pClassName) Memory::Free(pClassName);
}

void AvmDisplayObjBinding::ClearWeak()
{
    // May be called repeatedly, since the pointer is null after the first release. Only the
    // proxy's count drops here; the script object's own count is untouched.
    if (!pWeak) return;
    pWeak->Release();
    pWeak = nullptr;
}

AvmDisplayObjBinding* AvmDisplayObjBinding::Of(const DisplayObjectBase* object)
{
    return object && object->GetBinding() ? object->GetBinding()->ToAvmDisplayObjBinding() : nullptr;
}

BindingRoot* AvmDisplayObjBinding::GetBindingRoot() const
{
    // A display object with no script root gives null here, and the methods of this file then
    // treat it as having no scripting at all.
    return pDispObj && pDispObj->ScriptRoot ? pDispObj->ScriptRoot->GetBindingRoot() : nullptr;
}

MovieImpl* AvmDisplayObjBinding::GetMovieImpl() const
{
    return pDispObj && pDispObj->ScriptRoot ? pDispObj->ScriptRoot->GetMovieImpl() : nullptr;
}

MemoryHeap* AvmDisplayObjBinding::GetMovieHeap() const
{
    MovieImpl* movie = GetMovieImpl();
    return movie ? movie->GetHeap() : nullptr;
}

DisplayObject* AvmDisplayObjBinding::GetStage() const
{
    BindingRoot* root = GetBindingRoot();
    return root ? root->GetStage() : nullptr;
}

ASString AvmDisplayObjBinding::GetName() const
{
    return pDispObj->GetName();
}

// Null removes the override. The answer is false only when memory for the copy runs out, and the
// previous name then stays in force.
bool AvmDisplayObjBinding::SetClassNameOverride(const char* name)
{
    char* copy = nullptr;
    if (name)
    {
        // The terminating zero is counted, so "Main" takes 5 bytes.
        const size_t size = std::strlen(name) + 1;
        MemoryHeap* heap = GetMovieHeap();
        copy = static_cast<char*>(heap ? heap->Alloc(size) : Memory::Alloc(size));
        if (!copy) return false;
        std::memcpy(copy, name, size);
    }
    // The old name is freed only after the copy is complete, so name may point into the current
    // override.
    if (pClassName) Memory::Free(pClassName);
    pClassName = copy;
    return true;
}

// ---- Paths, names and classes

void AvmDisplayObjBinding::GetAbsolutePath(ASString* path) const
{
    const ASString name = pDispObj->GetName();
    DisplayObjectBase* parent = pDispObj->Parent;
    if (IsDisplayObjectBase(parent) && parent->GetBinding())
    {
        // The ancestors write their part first and this name is appended on the way back: "ok"
        // inside "menu" inside "root1" becomes "root1.menu.ok". Without a bound display parent the
        // path is just the name.
        static_cast<DisplayObject*>(parent)->GetAbsolutePath(path);
        *path = *path + "." + name;
        return;
    }
    *path = name;
}

String AvmDisplayObjBinding::GetASClassName() const
{
    // The first match wins: the override, then the class linked to the character's id in its
    // movie, then the default of the kind, such as "flash.display.SimpleButton" for a button.
    if (pClassName) return String(pClassName);
    String linked;
    if (BindingRoot* root = GetBindingRoot())
        if (MovieDef* def = pDispObj->GetResourceMovieDef();
            def && root->GetSymbolClassName(def, uint32_t(pDispObj->Id), &linked))
            return linked;
    return String(GetDefaultASClassName());
}

// ---- Script objects

Multiname AvmDisplayObjBinding::MemberName(VM& vm, DisplayObject* object)
{
    const ASString name = object->GetName();
    // The lookup covers the public namespace only, so a parent's private member of the same name
    // is not matched.
    Multiname mn(&vm.GetPublicNamespace(),
                 Value::ConstructString(vm.GetStringManager().CreateString(name.ToCStr())));
    mn.StripAttributePrefix();
    return mn;
}

void AvmDisplayObjBinding::ReportError(VM& vm, DisplayObject* object)
{
    if (vm.IsException())
    {
        // The value has to be read before the exception is cleared, and clearing it first lets the
        // output run with no exception pending.
        const Value error = vm.GetExceptionValue();
        vm.ClearException();
        vm.OutputError(error);
    }
    // The flag is also set when a step failed without throwing, so a failed object is marked
    // either way.
    if (object) object->DisplayFlags |= DFlag_ScriptError;
}

// Finds the class, makes a bare instance and gives it its display object. On failure the error is
// reported, the display object is marked and result is left unchanged. Slot values and the
// constructor are left to CreateASInstance and CallConstructor.
bool AvmDisplayObjBinding::MakeInstance(VM& vm, SPtr<Object>& result)
{
    const String name = GetASClassName();
    VMAppDomain& domain = pAppDomain ? *pAppDomain : vm.GetCurrentAppDomain();
    const ASString className = vm.GetStringManager().CreateString(name.ToCStr());
    Class* cls = vm.GetClassTraitsByName(className, domain);
    if (!cls && !vm.IsException())
    {
        // A class whose script has not run yet: the look-up a script makes runs it.
        const Multiname mn = Multiname::FromQualifiedName(vm, className);
        PropRef ref;
        ArrayLH<Object*>& globals = vm.GetGlobalObjectList();
        // An empty list has no first element to take the address of, hence the null.
        FindScriptProperty(ref, vm, globals.GetSize() ? &globals[0] : nullptr, globals.GetSize(), mn,
                           nullptr);
        Value found;
        // The order of the tests matters: the slot is read only for a found property, and the cast
        // to Class is made only once the value is a non-null object with class traits.
        if (!vm.IsException() && ref.IsFound() && ref.GetSlotValue(found, vm) && found.IsObject() &&
            found.GetObject() && static_cast<Object*>(found.GetObject())->GetTraits().IsClassTraits())
            cls = static_cast<Class*>(static_cast<Object*>(found.GetObject()));
    }
    if (!cls)
    {
        // An exception already raised, for example by the class's own script, is kept because it
        // tells more than the general error.
        if (!vm.IsException()) vm.ThrowReferenceError(FormatErrorText(1065, vm));
        ReportError(vm, pDispObj);
        return false;
    }
    InstanceTraits& traits = cls->GetClassTraits().GetInstanceTraits();
    Value made;
    traits.MakeObject(made);
    Object* object = made.IsObject() && !made.IsNull() ? static_cast<Object*>(made.GetObject()) : nullptr;
    auto* display = dynamic_cast<instance::DisplayObject*>(object);
    if (!display)
    {
        // A class that is no display class has no room for the display object.
        if (object)
            vm.ThrowTypeError(FormatErrorText(1034, vm));
        else
            vm.ThrowError(FormatErrorText(1000, vm));
        ReportError(vm, pDispObj);
        return false;
    }
    // The back pointer is set before any slot or constructor code runs, so that code can already
    // reach the display object.
    display->SetDisplayObject(pDispObj);
    result = display;
    return true;
}

// True means that the object is bound and its slots are filled, but its constructor has not run.
// An object that is already bound, or has no VM, answers false with no error reported.
bool AvmDisplayObjBinding::CreateASInstance()
{
    if (IsBound()) return false;
    BindingRoot* root = GetBindingRoot();
    VM* vm = root ? root->GetVM() : nullptr;
    if (!vm) return false;
    SPtr<Object> made;
    if (!MakeInstance(*vm, made)) return false;
    ClearWeak();
    // The binding takes the object before its slots are filled, so whatever asks for the script
    // object during that step gets this one and not a second instance.
    pAS3Obj = made;
    Object& object = *made;
    OnInstanceMade(object);

    // Initial slot values: a script class copies its template, a native one runs its own step.
    InstanceTraits& traits = static_cast<Instance&>(object).GetInstanceTraits();
    bool ready = true;
    if (auto* user = dynamic_cast<InstanceTraits::UserDefined*>(&traits))
        ready = user->InitInstance(object);
    else
        object.InitInstance(false);
    if (!ready || vm->IsException())
    {
        ReportError(*vm, pDispObj);
        return false;
    }
    static_cast<instance::DisplayObject&>(object).InitAfterCreation(true);
    return true;
}

// Adopts an object that exists already, without owning it: the weak proxy lets the object die
// while it is not placed. PinAS3Obj later turns this into an owned reference.
bool AvmDisplayObjBinding::BindScriptObject(Object& object)
{
    if (IsBound()) return false;
    WeakProxy* proxy = object.GetWeakProxy();
    if (!proxy) return false;
    ClearWeak();
    pWeak = proxy;
    // Class names of the object's timeline resolve where its class was defined.
    SetAbcFile(static_cast<VMAbcFile*>(object.GetTraits().GetCodeFile()));
    OnInstanceMade(object);
    return true;
}

// True means just one thing: a constructor frame was pushed and still has to be run by the caller.
// False covers a missing object, an error, a native constructor and one that has already finished,
// so it must not be read as failure.
bool AvmDisplayObjBinding::CallConstructor(bool executeNow)
{
    Object* object = GetAS3Obj();
    BindingRoot* root = GetBindingRoot();
    VM* vm = root ? root->GetVM() : nullptr;
    if (!object || !vm) return false;
    // The object stays alive while its constructor runs, whatever the constructor does to it.
    SPtr<Object> hold(object);
    InstanceTraits& traits = static_cast<Instance*>(object)->GetInstanceTraits();
    auto* user = dynamic_cast<InstanceTraits::UserDefined*>(&traits);
    if (!user)
    {
        // A native constructor runs at once and pushes no frame.
        traits.RunConstructor(*object, 0, nullptr);
        if (vm->IsException()) ReportError(*vm, pDispObj);
        return false;
    }
    const int32_t body = user->GetInitBody();
    // A negative index means that the class has no constructor body to run.
    if (body < 0) return false;
    const uint32_t depth = vm->GetCallStackSize();
    Object* global = user->GetScript();
    const Value* scope = user->GetStoredScope();
    const uint64_t scopeSize = user->GetStoredScopeSize();
    // The outermost entry of the stored scope serves as the global object. The class's script is
    // used only when that scope is empty or does not start with an object.
    if (scopeSize && scope[0].IsObject()) global = static_cast<Object*>(scope[0].GetObject());
    const Value self = Value::ConstructObject(object);
    const bool pushed =
        vm->AddFrame(Value::GetUndefined(), user->GetFile(), body, &PendingConstructorResult(), global, scope,
                     scopeSize, user, self, 0, nullptr, false);
    if (!pushed || vm->IsException())
    {
        ReportError(*vm, pDispObj);
        return false;
    }
    // An unchanged stack size shows that no frame is waiting, so there is nothing to run or to
    // leave pending.
    if (vm->GetCallStackSize() == depth) return false;
    if (!executeNow) return true;
    vm->InterpretLoop(1);
    if (vm->IsException()) ReportError(*vm, pDispObj);
    return false;
}

// Passes on the meaning of CallConstructor's answer: true only for a constructor left pending. An
// object that was already bound answers false and is not constructed again.
bool AvmDisplayObjBinding::CreateASInstanceIfNeeded(bool executeNow)
{
    if (IsBound() || !CreateASInstance()) return false;
    return CallConstructor(executeNow);
}

// Drops both kinds of reference and the code file, but keeps pAppDomain, so an instance made later
// resolves its class in the same domain.
void AvmDisplayObjBinding::ReleaseAS3Obj()
{
    ClearWeak();
    pAS3Obj = nullptr;
    pAbcFile = nullptr;
}

void AvmDisplayObjBinding::PinAS3Obj()
{
    Object* object = GetAS3Obj();
    // An object already owned is left alone, so repeated pinning does not add references.
    if (!object || pAS3Obj.GetPtr() == object) return;
    pAS3Obj = object;
    ClearWeak();
}

void AvmDisplayObjBinding::UnpinAS3Obj()
{
    Object* object = IsPinned() ? pAS3Obj.GetPtr() : nullptr;
    if (!object)
    {
        pAS3Obj = nullptr; // a marked field only loses its mark
        return;
    }
    WeakProxy* proxy = object->GetWeakProxy();
    if (!proxy) return; // without a proxy the object stays owned rather than lost
    ClearWeak();
    // The proxy must be in place before the owned reference goes. Clearing pAS3Obj may destroy the
    // object, and from then on the proxy is the only way to learn that it is gone.
    pWeak = proxy;
    pAS3Obj = nullptr;
}

// ---- Stage and events

AvmDisplayObjBinding* AvmDisplayObjBinding::FindInteractiveBinding(const DisplayObject* object)
{
    // The object itself is tested first, then its ancestors. Interactive objects without a binding
    // are passed over.
    for (const DisplayObjectBase* o = object; o; o = o->Parent)
        if ((o->Flags & DisplayObjectBase::Flag_Interactive) && o->GetBinding())
            return o->GetBinding()->ToAvmDisplayObjBinding();
    return nullptr;
}

bool AvmDisplayObjBinding::IsOnStage() const
{
    // There is no stored on-stage state: the parent chain is walked on each call, so the answer
    // changes as soon as an ancestor is attached or detached.
    for (const DisplayObjectBase* o = pDispObj; o; o = o->Parent)
    {
        if (!(o->Flags & DisplayObjectBase::Flag_Interactive) || !o->GetBinding()) continue;
        AvmDisplayObjBinding* binding = o->GetBinding()->ToAvmDisplayObjBinding();
        if (binding && binding->IsStageBinding()) return true;
    }
    return false;
}

bool AvmDisplayObjBinding::HasListener(BindingEvent event) const
{
    Object* object = GetAS3Obj();
    BindingRoot* root = GetBindingRoot();
    return object && root && root->HasEventListener(*object, event);
}

// Only queues, and answers whether something was queued. Without a root or a bound script object
// nothing is queued.
bool AvmDisplayObjBinding::OnEvent(const EventId& event)
{
    BindingRoot* root = GetBindingRoot();
    switch (event.Id)
    {
    case Event_EnterFrame:
    {
        // The first enter frame after binding only arms the object.
        const bool queue = root && IsBound() && (BFlags & BFlag_EnterFrameArmed);
        if (queue) root->QueueEvent(BindingRoot::Level_EnterFrame, pDispObj, event);
        BFlags |= BFlag_EnterFrameArmed;
        return queue;
    }
    case Event_Render:
        if (!root || !IsBound()) return false;
        root->QueueEvent(BindingRoot::Level_Render, pDispObj, event);
        return true;
    case Event_FrameConstructed:
    case Event_ExitFrame:
        if (!root || !IsBound()) return false;
        // Both events share one queue level, and the id inside the event tells them apart.
        root->QueueEvent(BindingRoot::Level_FrameConstructed, pDispObj, event);
        return true;
    default:
        return false;
    }
}

// Delivers at once, in contrast to OnEvent. The held reference keeps the script object alive while
// its listeners run.
bool AvmDisplayObjBinding::FireEvent(const EventId& event)
{
    Object* object = GetAS3Obj();
    BindingRoot* root = GetBindingRoot();
    if (!object || !root) return false;
    SPtr<Object> hold(object);
    if (event.Id == Event_Removed)
    {
        // The argument is true when no stage removal is due. DispatchRemoved hands its inverse on
        // as recurse, so a due removal asks for the whole subtree.
        DispatchRemoved((BFlags & BFlag_RemovedFromStageDue) == 0);
        BFlags &= uint8_t(~BFlag_RemovedFromStageDue);
        return true;
    }
    return root->DispatchRuntimeEvent(*object, event, pDispObj);
}

bool AvmDisplayObjBinding::OnUnloading(bool mayRemove)
{
    // Without such listeners the depth stays as it is, and UnbindFromParent then does all of the
    // unbinding.
    if (HasListener(BindingEvent::Removed) || HasListener(BindingEvent::RemovedFromStage))
    {
        EventId removed;
        removed.Id = Event_Removed;
        if (BindingRoot* root = GetBindingRoot())
            root->QueueEvent(BindingRoot::Level_Removed, pDispObj, removed);
        // This depth makes UnbindFromParent return early, so the script object stays pinned until
        // the queued event has been delivered.
        pDispObj->Depth = -2;
        if (IsOnStage()) BFlags |= BFlag_RemovedFromStageDue;
    }
    return mayRemove;
}

void AvmDisplayObjBinding::DispatchRemoved(bool flag)
{
    // A listener may drop the last other reference to the object.
    Ptr<DisplayObject> hold(pDispObj);
    BindingRoot* root = GetBindingRoot();
    if (Object* object = GetAS3Obj(); object && root)
    {
        SPtr<Object> keep(object);
        root->DispatchEvent(*object, BindingEvent::Removed, pDispObj);
    }
    // The stage is looked for after the Removed listeners ran, since they may have changed the
    // parent chain.
    if (root && IsOnStage())
        if (VM* vm = root->InitVM(); vm && !vm->IsException())
            DispatchToSubtree(BindingEvent::RemovedFromStage, !flag);
    // Comes last because the listeners above still need the object. After this, only references
    // held elsewhere keep it alive.
    UnpinAS3Obj();
}

// At this level the event reaches just this object, whatever recurse says.
void AvmDisplayObjBinding::DispatchToSubtree(BindingEvent event, bool recurse)
{
    (void)recurse;
    Object* object = GetAS3Obj();
    BindingRoot* root = GetBindingRoot();
    if (!object || !root) return;
    SPtr<Object> keep(object);
    root->DispatchEvent(*object, event, pDispObj);
}

void AvmDisplayObjBinding::OnAdded(bool flag)
{
    Ptr<DisplayObject> hold(pDispObj);
    if (MovieImpl* movie = GetMovieImpl(); movie && (movie->Flags & MovieImpl::Flag_NoInvisibleAdvance))
    {
        // The object's visibility now includes its new ancestors'.
        bool visible = true;
        // The walk stops at the first hidden object: a visible child in a hidden parent gives
        // false.
        for (const DisplayObjectBase* o = pDispObj; o && visible; o = o->Parent)
            visible = o->GetVisible();
        if (pDispObj->Flags & DisplayObjectBase::Flag_Interactive)
        {
            auto* interactive = static_cast<InteractiveObject*>(pDispObj);
            if (interactive->UpdateNoAdvance08(visible) && interactive->IsInPlayList())
            {
                // An object already marked to leave counts as not being on the list, so a positive
                // status can add it again.
                const bool onList =
                    (interactive->InteractiveFlags & InteractiveObject::IFlag_InOptPlayList) &&
                    !(interactive->InteractiveFlags & InteractiveObject::IFlag_LeaveOptPlayList);
                const int status = interactive->CheckAdvanceStatus(onList);
                if (status > 0)
                    interactive->AddToOptimizedPlayList();
                else if (status < 0)
                    interactive->InteractiveFlags |= InteractiveObject::IFlag_LeaveOptPlayList;
            }
        }
    }
    // Pinned before the events go out, so a listener that drops the script's last reference does
    // not destroy a placed object.
    PinAS3Obj();
    BindingRoot* root = GetBindingRoot();
    if (!root) return;
    if (Object* object = GetAS3Obj())
    {
        SPtr<Object> keep(object);
        root->DispatchEvent(*object, BindingEvent::Added, pDispObj);
    }
    // Checked after the Added listeners, which may have taken the object off the stage again.
    if (IsOnStage())
        if (VM* vm = root->InitVM(); vm && !vm->IsException())
            DispatchToSubtree(BindingEvent::AddedToStage, !flag);
}

// ---- Unloading

void AvmDisplayObjBinding::UnbindFromParent()
{
    DisplayObject* object = pDispObj;
    // OnUnloading has set depth -2 and the removal is still to be delivered. The parent's member
    // and the pin are left alone, and the parent link is cut only if the object was already
    // unloaded.
    if (object->Depth < -1)
    {
        if (object->Flags & DisplayObjectBase::Flag_Unloaded) object->Parent = nullptr;
        object->Flags &=
            uint16_t(~(DisplayObjectBase::Flag_UnloadEventSent | DisplayObjectBase::Flag_Unloaded));
        return;
    }
    DisplayObjectBase* parentBase = object->Parent;
    AvmDisplayObjBinding* parentBinding = IsDisplayObjectBase(parentBase) ? Of(parentBase) : nullptr;
    BindingRoot* root = GetBindingRoot();
    VM* vm = root ? root->GetVM() : nullptr;
    Object* parentObject = parentBinding ? parentBinding->GetAS3Obj() : nullptr;
    const bool placed = (object->DisplayFlags & DFlag_PlacedByTimeline) != 0;
    const bool generated = (object->DisplayFlags & DisplayObject::DFlag_DefaultName) != 0;
    // Only a child placed by the timeline under a name of its own can be named by a member of the
    // parent. Generated names are skipped.
    if (placed && !generated && parentObject && vm)
    {
        const Multiname mn = MemberName(*vm, object);
        SPtr<Object> keep(parentObject);
        Value current;
        const bool found = parentObject->GetProperty(mn, current);
        if (vm->IsException())
            ReportError(*vm, static_cast<DisplayObject*>(parentBase));
        else if (found && current.IsObject() && !current.IsNull() && current.GetObject() == GetAS3Obj())
        {
            Value none;
            none.SetNull();
            if (!parentObject->SetProperty(mn, none) || vm->IsException())
                ReportError(*vm, static_cast<DisplayObject*>(parentBase));
        }
    }
    UnpinAS3Obj();
}

// ---- Point search and children

bool AvmDisplayObjBinding::GetObjectsUnderPoint(DisplayObjectList* list, Render::PointF p)
{
    // The point is in the object's own twips, 20 to a pixel, so 10 pixels are 200. A miss leaves
    // the list unchanged.
    if (!pDispObj->PointTestLocal(p, 1)) return false;
    InsertFront(list, pDispObj);
    return true;
}

bool AvmDisplayObjBinding::RemoveChildObject(DisplayObject* child)
{
    (void)child;
    return false;
}

// ---- Interactive objects

AvmInteractiveObjBinding::AvmInteractiveObjBinding(InteractiveObject* object) : AvmDisplayObjBinding(object)
{
    // Stands for no tab index set: IsTabEnabled counts only values above 0 as a request to be in
    // the tab order.
    object->TabIndex = -1;
}

InteractiveObject* AvmInteractiveObjBinding::GetInteractiveObject() const
{
    return static_cast<InteractiveObject*>(pDispObj);
}

bool AvmInteractiveObjBinding::IsTabEnabled() const
{
    // The script's bits in the interactive flags (tabEnabled and whether it was set, a container's
    // tabChildren off).
    constexpr uint32_t TabEnabled = 0x20, TabEnabledSet = 0x40, TabChildrenOff = 0x8000;
    const InteractiveObject* object = GetInteractiveObject();
    if (!object->GetVisible()) return false;
    // With neither bit set, the tab index and the kind's default decide. 0x40 alone means that the
    // script switched tabbing off, and 0x60 that it switched it on.
    const uint32_t set = object->InteractiveFlags & (TabEnabled | TabEnabledSet);
    if (set)
    {
        if (set != (TabEnabled | TabEnabledSet)) return false;
        if (!FollowsTabChildren()) return true;
        // One ancestor with tabChildren off is enough to take the object out, however far up it
        // is.
        for (const DisplayObjectBase* o = object->Parent; o; o = o->Parent)
            if ((o->Flags & DisplayObjectBase::Flag_Interactive) &&
                (static_cast<const InteractiveObject*>(o)->InteractiveFlags & TabChildrenOff))
                return false;
        return true;
    }
    return object->TabIndex > 0 || IsTabEnabledByDefault();
}

void AvmInteractiveObjBinding::OnFocusChange(bool gaining, InteractiveObject* otherObject,
                                             unsigned controller, unsigned)
{
    auto* target = dynamic_cast<instance::EventDispatcher*>(GetAS3Obj());
    BindingRoot* root = target ? GetBindingRoot() : nullptr;
    VM* vm = root ? root->GetVM() : nullptr;
    ContentVM* content = vm ? ContentVM::Of(*vm) : nullptr;
    // Any missing link in the chain above ends here, including a script object that is no event
    // dispatcher.
    if (!content) return;
    AvmDisplayObj* other = otherObject ? otherObject->GetBinding() : nullptr;
    // Asks without creating, so a focus change does not construct a script object for the other
    // side. The event's related object is null in that case.
    Object* related = other ? other->GetScriptObject(false) : nullptr;
    SPtr<instance::Event> event = content->CreateFocusEventObject(
        content->GetStringManager().CreateConstString(gaining ? "focusIn" : "focusOut"), related, controller,
        false, 0);
    if (!event) return;
    SPtr<Object> keep(target);
    Ptr<DisplayObject> hold(pDispObj);
    (void)target->Dispatch(*event, pDispObj);
}

bool AvmInteractiveObjBinding::IsMouseTarget() const
{
    Object* object = GetAS3Obj();
    // Without a script object there are no listeners to ask, so the object counts as a target.
    // With one, it needs button event listeners.
    if (!object) return true;
    BindingRoot* root = GetBindingRoot();
    return root && root->HasButtonEventListeners(*object);
}

bool AvmInteractiveObjBinding::RouteInteractiveEvent(const EventId& event)
{
    BindingRoot* root = GetBindingRoot();
    if (!root) return false;
    if (event.Id == Event_Resize)
    {
        root->QueueEvent(BindingRoot::Level_Resize, pDispObj, event);
        return true;
    }
    // Whatever is neither a resize nor a script mouse event takes the base class's route and may
    // be queued there.
    if (!EventId::IsScriptMouseEvent(event.Id)) return AvmDisplayObjBinding::OnEvent(event);
    Object* object = GetAS3Obj();
    if (!object) return false;
    Ptr<DisplayObject> hold(pDispObj);
    SPtr<Object> keep(object);
    // The dispatch result is dropped: a mouse event counts as handled once a script object exists,
    // whether or not a listener took it.
    root->DispatchRuntimeEvent(*object, event, pDispObj);
    return true;
}

bool AvmInteractiveObjBinding::OnEvent(const EventId& event)
{
    return RouteInteractiveEvent(event);
}

} // namespace Lodestone::Fx::AS3
