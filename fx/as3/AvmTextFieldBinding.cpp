// The text-field view: a text field's notices turned into script events on its bound object.
#include "fx/as3/AvmDisplayObjBinding.h"

#include "fx/as3/classes/flash/events/ContentVM.h"
#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/classes/lodestone/fx/LodestoneClasses.h"
#include "fx/as3/vm/StringManager.h"
#include "fx/core/InteractiveObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/TextField.h"
#include "fx/load/States.h"

#include <cstring>

namespace Lodestone::Fx::AS3
{

namespace
{

constexpr uint32_t Event_Click = 0x100000C;
constexpr char EventScheme[] = "event:";

// The bound script object as a dispatcher with the machine's events, or nothing.
struct Target
{
    // Both pointers are borrowed. Code that runs script through them takes its own reference to
    // the dispatcher first.
    instance::EventDispatcher* Dispatcher = nullptr;
    ContentVM* Vm = nullptr;
    explicit operator bool() const { return Dispatcher && Vm; }
    ASString Name(const char* text) const { return Vm->GetStringManager().CreateConstString(text); }
};

Target TargetOf(const AvmDisplayObjBinding& binding)
{
    // Each lookup depends on the one before. A binding without a script object, or with one that
    // is no EventDispatcher, gives a false Target, which callers must test before using Name
    // because that dereferences Vm.
    Target t;
    t.Dispatcher = dynamic_cast<instance::EventDispatcher*>(binding.GetAS3Obj());
    BindingRoot* root = t.Dispatcher ? binding.GetBindingRoot() : nullptr;
    VM* vm = root ? root->GetVM() : nullptr;
    t.Vm = vm ? ContentVM::Of(*vm) : nullptr;
    return t;
}

// A TextEvent of type (bubbling, cancelable) with text, made as the extension class with the
// controller and button while the extensions are on; false when a listener prevented the default.
bool DispatchText(const Target& t, DisplayObject* object, const char* type, const ASString& text,
                  unsigned controller, unsigned button = 0)
{
    Value args[4];
    args[0].SetString(t.Name(type));
    args[1].SetBool(true);
    args[2].SetBool(true);
    args[3].SetString(text);
    const bool ex = t.Vm->HasExtensions();
    SPtr<instance::Event> event =
        Classes::NewEvent(*t.Vm, ex ? Classes::TextEventExType : Classes::TextEventType, 4, args);
    // With no event made, no listener could prevent the default, so the answer is the same as for
    // an event left alone.
    if (!event) return true;
    // The cast succeeds only for the extension class; for a plain TextEvent the controller and
    // button are dropped.
    if (auto* e = dynamic_cast<instance::TextEventEx*>(event.GetPtr()))
    {
        e->ControllerIdx = controller;
        e->ButtonIdx = button;
    }
    // Listeners run arbitrary script that may release the dispatcher or remove the field, so both
    // are held until Dispatch has returned and the event has been read.
    SPtr<Object> keep(t.Dispatcher);
    Ptr<DisplayObject> hold(object);
    (void)t.Dispatcher->Dispatch(*event, object);
    return !event->IsDefaultPrevented();
}

void DispatchPlain(const Target& t, DisplayObject* object, const ASString& type)
{
    SPtr<instance::Event> event = t.Vm->CreateEventObject(type, true, false);
    if (!event) return;
    SPtr<Object> keep(t.Dispatcher);
    Ptr<DisplayObject> hold(object);
    (void)t.Dispatcher->Dispatch(*event, object);
}

} // namespace

Render::Text::TextStyleSheet* AvmTextFieldBinding::GetStyleSheet() const
{
    DisplayObject* object = GetDisplayObject();
    // This type test guards the static_cast below, which checks nothing itself.
    if (!object || object->GetType() != DisplayObjectBase::Type_TextField) return nullptr;
    const TextFieldObject* state = static_cast<TextField*>(object)->GetTextFieldObject();
    return state ? state->StyleSheet.GetPtr() : nullptr;
}

bool AvmTextFieldBinding::IsFieldReadOnly() const
{
    const auto* field = dynamic_cast<const TextField*>(GetDisplayObject());
    return field && field->IsReadOnly();
}

void AvmTextFieldBinding::OnKeyEvent(const EventId& event)
{
    const Target t = TargetOf(*this);
    if (!t) return;
    SPtr<Object> keep(t.Dispatcher);
    Ptr<DisplayObject> hold(GetDisplayObject());
    (void)t.Dispatcher->DispatchRuntimeEvent(event, hold.GetPtr());
}

void AvmTextFieldBinding::OnChanged()
{
    const Target t = TargetOf(*this);
    if (!t) return;
    const ASString type = t.Name("change");
    // Either kind of listener is enough here, while OnScroll asks only with false. Testing first
    // avoids building an event that nobody hears.
    if (t.Dispatcher->HasEventHandler(type, true) || t.Dispatcher->HasEventHandler(type, false))
        DispatchPlain(t, GetDisplayObject(), type);
}

void AvmTextFieldBinding::OnScroll()
{
    const Target t = TargetOf(*this);
    if (!t) return;
    const ASString type = t.Name("scroll");
    if (t.Dispatcher->HasEventHandler(type, false)) DispatchPlain(t, GetDisplayObject(), type);
}

bool AvmTextFieldBinding::OnTextInput(const ASString& text, unsigned controller)
{
    const Target t = TargetOf(*this);
    // True means the text is taken, so a field without a script object or a listener accepts
    // typing as usual.
    if (!t || !t.Dispatcher->HasEventHandler(t.Name("textInput"), false)) return true;
    return DispatchText(t, GetDisplayObject(), "textInput", text, controller);
}

void AvmTextFieldBinding::OnLinkHover(unsigned kind, uint32_t position, unsigned controller)
{
    BindingRoot* root = GetBindingRoot();
    // InitVM runs before TargetOf, which asks the same root for its machine. Its result can be
    // ignored because a null machine makes the Target false and the test below returns.
    if (root) (void)root->InitVM();
    const Target t = TargetOf(*this);
    // The hover events are extension classes.
    if (!t || !t.Vm->HasExtensions() || !pLinks) return;
    const char* type = kind == Hover_Over ? "linkMouseOver" : kind == Hover_Out ? "linkMouseOut" : nullptr;
    // Kinds other than Hover_Over and Hover_Out have no event and are ignored.
    if (!type) return;
    const String url = pLinks->GetUrlAt(position);
    if (url.GetSize() == 0 || !t.Dispatcher->HasEventHandler(t.Name(type), false)) return;
    (void)DispatchText(t, GetDisplayObject(), type, t.Vm->GetStringManager().CreateString(url.ToCStr()),
                       controller);
}

bool AvmTextFieldBinding::OnLinkClick(const EventId& event)
{
    // Routing comes first and for every event, so ordinary mouse listeners run before any link is
    // looked up. The selection, position and URL read below are therefore the ones those listeners
    // left behind.
    RouteInteractiveEvent(event);
    // A selection with any extent suppresses the link, so a click that leaves text selected does
    // not follow it.
    if (event.Id != Event_Click || !pLinks || pLinks->HasSelectionExtent() || !pLinks->HasLinkFormats())
        return false;
    uint32_t position = 0;
    if (!pLinks->GetCharUnderPointer(event.ControllerIndex, &position)) return false;
    const String url = pLinks->GetUrlAt(position);
    if (url.GetSize() == 0) return false;
    const char* text = url.ToCStr();
    // The size of EventScheme counts its terminator, so 7 - 1 = 6 characters are compared.
    // "event:buy" matches and sends "buy", while "Event:buy" differs in case and goes to the
    // navigator.
    if (std::strncmp(text, EventScheme, sizeof(EventScheme) - 1) == 0)
    {
        const Target t = TargetOf(*this);
        if (t && t.Dispatcher->HasEventHandler(t.Name("link"), false))
            (void)DispatchText(t, GetDisplayObject(), "link",
                               t.Vm->GetStringManager().CreateString(text + sizeof(EventScheme) - 1),
                               event.ControllerIndex, event.ButtonIndex);
        // The click counts as a hit even when nothing listens for "link", and an event URL is not
        // passed on to the navigator.
        return true;
    }
    MovieImpl* movie = GetMovieImpl();
    // Without a movie or a registered navigator the URL is dropped, but the result is still true
    // because a link was hit.
    if (Ptr<UrlNavigator> navigator =
            movie ? movie->GetTypedState<UrlNavigator>(State_UrlNavigator) : Ptr<UrlNavigator>())
        navigator->NavigateToUrl(url);
    return true;
}

} // namespace Lodestone::Fx::AS3
