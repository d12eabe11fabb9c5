// flash.display.Loader: loads handed to the movie root, the events it sends back through the
// contentLoaderInfo, and unloading.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayMembers.h"
#include "fx/as3/classes/flash/display/LoaderInfo.h"
#include "fx/as3/classes/flash/events/ContentVM.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/net/URLClasses.h"
#include "fx/as3/classes/flash/system/SystemClasses.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"
#include "fx/core/DisplayObjContainer.h"
#include "fx/core/Sprite.h"

#include <cstdio>
#include <string_view>

namespace Lodestone::Fx::AS3
{

namespace instance
{

// The LoaderInfos name this loader weakly: a collection may already have freed them, so nothing of
// theirs is touched here.
Loader::~Loader() = default;

// Passes script calls to load, close and unload on to the LoaderHost, and turns the notifications
// that come back into script events. A load call first settles the application domain on the
// loader's info object and then queues the work. Later notifications are dispatched on that info,
// so listeners belong on contentLoaderInfo and not on the loader. Methods that need the info
// return quietly when GetInfo gives none. Several of them hold a counted reference to it while
// listeners run.
void Loader::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    DisplayObjectContainer::ForEachChild_GC(collector, visitor);
    ContentLoaderInfo.Visit(collector, visitor);
}

// Sets up only an instance that script creates and that has no info yet. Running the constructor
// again therefore does not replace the info, which would lose the listeners already attached to
// it.
void Loader::AS3Constructor(unsigned, const Value*)
{
    if (!WasCreatedByRuntime() && !ContentLoaderInfo) InitAfterCreation(false);
}

// A loader made by the runtime only names itself to the info that GetLoaderInfo returns, and
// creates nothing. One made by script constructs its own info by class name and then its stage
// object. If the info cannot be constructed, ContentLoaderInfo stays null but the stage object is
// still created.
void Loader::InitAfterCreation(bool runtime)
{
    DisplayObjectContainer::InitAfterCreation(runtime);
    if (runtime)
    {
        if (auto* own = dynamic_cast<LoaderInfo*>(GetLoaderInfo())) own->SetLoaderObject(this);
        return;
    }
    VM& vm = GetVM();
    SPtr<Object> info;
    if (vm.ConstructInstanceByName(info, vm.GetStringManager().CreateConstString("flash.display.LoaderInfo"),
                                   0, nullptr))
        if (auto* made = dynamic_cast<LoaderInfo*>(info.GetPtr()))
        {
            made->SetLoaderObject(this);
            ContentLoaderInfo = info;
        }
    CreateStageObject();
}

Fx::DisplayObject* Loader::CreateStageObject()
{
    Fx::DisplayObject* made = MakeStageObject(DisplayHost::Kind::Sprite);
    // The flag test has to come before the static_cast, which checks nothing itself. Only a sprite
    // without a parent is added to the play list, and the IsInPlayList test keeps it from being
    // added twice.
    if (made && !made->Parent && (made->Flags & Fx::DisplayObjectBase::Flag_Sprite))
    {
        auto* sprite = static_cast<Fx::Sprite*>(made);
        if (!sprite->IsInPlayList()) sprite->AddToPlayList();
    }
    return made;
}

void Loader::SetContentDomain(const Value& context)
{
    LoaderInfo* info = GetInfo();
    if (!info) return;
    VM& vm = GetVM();
    // A domain named by the context wins, but only if it has a VM domain behind it. A missing
    // context, a null one or one without a domain falls through to the default below.
    if (auto* c = dynamic_cast<LoaderContext*>(Classes::ObjectOf(context)))
        if (ApplicationDomain* given =
                Classes::AsApplicationDomain(Value::ConstructObject(c->AppDomain.GetPtr()));
            given && given->GetDomain())
        {
            info->AppDomain = given->GetDomain();
            return;
        }
    // The default is a new child of the current domain, made afresh for each load, so the content
    // can use its parent's definitions while its own stay out of the parent.
    info->AppDomain = VMAppDomain::MakeChildDomain(vm.GetCurrentAppDomain());
}

VMAppDomain* Loader::GetContentAppDomain()
{
    LoaderInfo* info = GetInfo();
    return info ? info->AppDomain.GetPtr() : nullptr;
}

void Loader::DispatchIOErrorEvent(const char* url)
{
    LoaderInfo* info = GetInfo();
    if (!info) return;
    char text[1024];
    // At most 1023 bytes and the terminator are written. The fixed words take 14 bytes, so up to
    // 1009 bytes of the URL fit, and a null URL gives an empty one.
    std::snprintf(text, sizeof text, "Error reading %s", url ? url : "");
    // The buffer may have cut a character: keep whole ones only.
    const std::string_view cut = Classes::CutAtCharacter(text, sizeof text - 1);
    VM& vm = GetVM();
    Value args[4];
    args[0].SetString(vm.GetStringManager().CreateConstString("ioError"));
    args[1].SetBool(false);
    args[2].SetBool(false);
    args[3].SetString(vm.GetStringManager().CreateStringN(cut.data(), cut.size()));
    // A listener may drop the last other reference to the info; this one keeps it alive until
    // Dispatch has returned.
    SPtr<Object> keep(info);
    if (SPtr<Event> event = Classes::NewEvent(vm, Classes::IOErrorEventType, 4, args))
        (void)info->Dispatch(*event, nullptr);
}

void Loader::DispatchOpenEvent()
{
    if (LoaderInfo* info = GetInfo()) info->DispatchOpenEvent();
}

void Loader::DispatchProgressEvent(uint32_t loaded, uint32_t total)
{
    if (LoaderInfo* info = GetInfo()) info->DispatchProgressEvent(loaded, total);
}

void Loader::CompleteMovieContent(Fx::DisplayObject* content, LoadCompletionListener*)
{
    if (LoaderInfo* info = GetInfo())
    {
        SPtr<Object> keep(info);
        info->DispatchInitEvent(content);
    }
}

// Images take the same path as movies. CompleteMovieContent does not use its listener argument, so
// passing null loses nothing.
void Loader::CompleteImageContent(Fx::DisplayObject* content)
{
    CompleteMovieContent(content, nullptr);
}

void Loader::CompleteLoad()
{
    LoaderInfo* info = GetInfo();
    if (!info) return;
    SPtr<Object> keep(info);
    info->DispatchCompleteEvent();
}

void Loader::DispatchUnloadEvent()
{
    LoaderInfo* info = GetInfo();
    // Without content there is nothing to announce. ResetLoadState clears Content, so this method
    // has to run before it, or the unload event is silently skipped.
    if (!info || !info->Content) return;
    VM& vm = GetVM();
    Value args[3] = {Value::ConstructString(vm.GetStringManager().CreateConstString("unload")), Value(),
                     Value()};
    args[1].SetBool(false);
    args[2].SetBool(false);
    SPtr<Object> keep(info);
    Fx::DisplayObject* path = Classes::DisplayObjectOf(Value::ConstructObject(info->Content.GetPtr()));
    if (SPtr<Event> event = Classes::NewEvent(vm, Classes::EventType, 3, args))
        (void)info->Dispatch(*event, path);
}

void Loader::ResetLoadState()
{
    ++Resets;
    if (LoaderInfo* info = GetInfo()) info->Content = nullptr;
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::Loader;

// GET 1, POST 2, PUT 3, DELETE 4 after upper-casing; anything else 0.
uint32_t MethodCode(const ASString& method)
{
    // This has to stay a named local, because m only views its characters. With it, "post" gives
    // 2, while "HEAD" and an empty method give 0.
    const ASString upper = method.ToUpper();
    const std::string_view m(upper.ToCStr(), upper.GetSize());
    return m == "GET" ? 1 : m == "POST" ? 2 : m == "PUT" ? 3 : m == "DELETE" ? 4 : 0;
}

void GetContent(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetNull();
    Loader* l = NativeOf<Loader>(self);
    Fx::DisplayObject* d = l ? l->GetDisplayObject() : nullptr;
    // The container flag is what makes the static_cast below valid. The content is the first child
    // in the display list, and a loader without children reads as null.
    if (!d || !(d->Flags & Fx::DisplayObjectBase::Flag_Container)) return;
    const Fx::DisplayList& list = static_cast<Fx::DisplayObjContainer*>(d)->GetDisplayList();
    if (list.GetCount() == 0) return;
    if (Object* o = ScriptObjectOf(list.GetDisplayObject(0), true)) result.SetObject(o);
}

void GetContentLoaderInfo(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    Loader* l = NativeOf<Loader>(self);
    result.SetObject(l ? l->ContentLoaderInfo.GetPtr() : nullptr);
}

void LoadThunk(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Loader* l = NativeOf<Loader>(self);
    if (!l) return;
    auto* request = argc ? dynamic_cast<instance::URLRequest*>(ObjectOf(argv[0])) : nullptr;
    if (!request)
    {
        // The request's fields are read at once: refuse what has none.
        ThrowTypeError(vm, 2007);
        return;
    }
    // The domain is settled before the load is queued, so GetContentAppDomain already answers for
    // this load when the host asks. With no context argument, an undefined value is passed and
    // selects the default child domain.
    l->SetContentDomain(argc > 1 ? argv[1] : Value());
    if (LoaderHost* host = LoaderHost::Of(vm)) host->QueueLoaderLoad(request, l, MethodCode(request->Method));
}

void LoadBytesThunk(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Loader* l = NativeOf<Loader>(self);
    if (!l) return;
    instance::ByteArray* bytes = argc ? AsByteArray(argv[0]) : nullptr;
    if (!bytes)
    {
        ThrowTypeError(vm, 2007);
        return;
    }
    l->SetContentDomain(argc > 1 ? argv[1] : Value());
    // The host is handed a pointer to the bytes and a length narrowed to 32 bits, not the
    // ByteArray object itself.
    if (LoaderHost* host = LoaderHost::Of(vm))
        host->QueueLoaderBytes(l, bytes->GetData(), uint32_t(bytes->GetLength()));
}

void CloseThunk(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value*)
{
    Loader* l = NativeOf<Loader>(self);
    if (LoaderHost* host = LoaderHost::Of(vm); l && host) host->CancelLoaderLoads(l);
}

void UnloadThunk(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value*)
{
    Loader* l = NativeOf<Loader>(self);
    if (LoaderHost* host = LoaderHost::Of(vm); l && host) host->UnloadLoaderContent(l, false, false);
}

void UnloadAndStopThunk(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Loader* l = NativeOf<Loader>(self);
    // Leaving the argument out counts as true. Plain unload passes false for both flags, so the
    // two calls differ only in what they ask of the host.
    const bool gc = argc == 0 || argv[0].ToBoolean();
    if (LoaderHost* host = LoaderHost::Of(vm); l && host) host->UnloadLoaderContent(l, true, gc);
}

inline const TypeInfo* const DisplayObjectResult[] = {&DisplayObjectType};
inline const TypeInfo* const LoaderInfoResult[] = {&LoaderInfoType};
// The first slot is the result type, null here because load returns nothing; the parameter types
// follow in order.
inline const TypeInfo* const LoadArgs[] = {nullptr, &URLRequestType, &LoaderContextType};
inline const TypeInfo* const LoadBytesArgs[] = {nullptr, &ByteArrayType, &LoaderContextType};
inline const TypeInfo* const GcArg[] = {nullptr, &BooleanType};

// The two numbers given to Method are the fewest and the most arguments: load needs a request and
// may take a context, while close takes none.
constinit const ThunkInfo InstanceMethods[] = {
    {GetContent, DisplayObjectResult, "content", nullptr, Getter(), nullptr},
    {GetContentLoaderInfo, LoaderInfoResult, "contentLoaderInfo", nullptr, Getter(), nullptr},
    {LoadThunk, LoadArgs, "load", nullptr, Method(1, 2), nullptr},
    {LoadBytesThunk, LoadBytesArgs, "loadBytes", nullptr, Method(1, 2), nullptr},
    {CloseThunk, NoResult, "close", nullptr, Method(0, 0), nullptr},
    {UnloadThunk, NoResult, "unload", nullptr, Method(0, 0), nullptr},
    {UnloadAndStopThunk, GcArg, "unloadAndStop", nullptr, Method(0, 1), nullptr},
};

ClassTraits* MakeLoader(VM& vm)
{
    return MakeNativeClass<NativeClass, DisplayInstanceTraits<Loader>>(vm, LoaderInfo, Kind_Loader);
}

} // namespace

const TypeInfo LoaderType = NativeType(0, "Loader", "flash.display", &DisplayObjectContainerType,
                                       sizeof(Loader), {}, {}, InstanceMethods);
// Within Classes, LoaderInfo is this constant, the class info of Loader. The script object that
// carries the load events is the separate class instance::LoaderInfo, so code here must qualify
// the name to reach it.
const ClassInfo LoaderInfo = NativeInfo(LoaderType, MakeLoader, {}, {}, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
