// flash.display.LoaderInfo: what a load reports and what is known of its content.
#include "fx/as3/classes/flash/display/LoaderInfo.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/events/ContentVM.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/system/SystemClasses.h"
#include "fx/load/MovieData.h"
#include "fx/load/MovieDef.h"

#include <cmath>

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Answers scripts about a load and its content, and sends the load's events. The loader drives it
// through the Dispatch methods: progress stores byte counts, init stores the content, complete
// follows once content exists. The getters below go from Content to its display object and on to
// that object's movie definition, and where a link is missing they give the stored counts, zero,
// null or an empty string. AppDomain is the domain that was current when the object was made. The
// loader is reached through a weak proxy, so it can disappear while this object lives on.
LoaderInfo::LoaderInfo(InstanceTraits& traits)
    : EventDispatcher(traits), AppDomain(&traits.GetVM().GetCurrentAppDomain())
{
}

// Members go in reverse order: the domain, then the content.
LoaderInfo::~LoaderInfo()
{
    // The proxy is a plain pointer whose count is given back by hand; Content and AppDomain
    // release themselves.
    if (LoaderProxy) LoaderProxy->Release();
}

Object* LoaderInfo::GetLoaderObject() const
{
    // The proxy outlives the loader, and its pObject is null by then, so callers must accept null
    // here.
    return LoaderProxy ? static_cast<Object*>(LoaderProxy->pObject) : nullptr;
}

void LoaderInfo::SetLoaderObject(Object* loader)
{
    // The new proxy is fetched before the old one is released, so that setting the same loader
    // again does not drop the proxy in between. The count that comes with GetWeakProxy is kept
    // here and given back by the next call or the destructor. A null loader only clears the link.
    WeakProxy* proxy = loader ? loader->GetWeakProxy() : nullptr;
    if (LoaderProxy) LoaderProxy->Release();
    LoaderProxy = proxy;
}

// Content is reported because a cycle can run through it back to this object. The loader is not
// reported: the link to it is weak and holds no count on it.
void LoaderInfo::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    EventDispatcher::ForEachChild_GC(collector, visitor);
    Content.Visit(collector, visitor);
}

Fx::MovieDef* LoaderInfo::GetContentMovieDef() const
{
    // Content is a script object, so its display object has to be found before the definition can
    // be asked for. Null means there is no content yet, or content without a definition.
    Fx::DisplayObject* d = Classes::DisplayObjectOf(Value::ConstructObject(Content.GetPtr()));
    return d ? d->GetResourceMovieDef() : nullptr;
}

void LoaderInfo::DispatchPlain(const char* type)
{
    VM& vm = GetVM();
    const ASString name = vm.GetStringManager().CreateConstString(type);
    // Without a listener no event object is made at all.
    if (!HasEventHandler(name, false)) return;
    // The arguments of the Event constructor: type, bubbles and cancelable, both flags false.
    Value args[3] = {Value::ConstructString(name), Value(), Value()};
    args[1].SetBool(false);
    args[2].SetBool(false);
    // A listener may drop the last reference to this object, so it is held until the dispatch is
    // over.
    SPtr<Object> keep(this);
    if (SPtr<Event> event = Classes::NewEvent(vm, Classes::EventType, 3, args))
        (void)Dispatch(*event, nullptr);
}

void LoaderInfo::DispatchOpenEvent()
{
    DispatchPlain("open");
}

void LoaderInfo::DispatchProgressEvent(uint32_t loaded, uint32_t total)
{
    VM& vm = GetVM();
    const ASString name = vm.GetStringManager().CreateConstString("progress");
    if (!HasEventHandler(name, false)) return;
    BytesLoaded = loaded;
    BytesTotal = total;
    // The first three arguments are those of a plain event; the two counts follow as Numbers, in
    // the order loaded, total.
    Value args[5] = {Value::ConstructString(name), Value(), Value(), Value(), Value()};
    args[1].SetBool(false);
    args[2].SetBool(false);
    args[3].SetNumber(loaded);
    args[4].SetNumber(total);
    SPtr<Object> keep(this);
    if (SPtr<Event> event = Classes::NewEvent(vm, Classes::ProgressEventType, 5, args))
        (void)Dispatch(*event, nullptr);
}

void LoaderInfo::DispatchInitEvent(Fx::DisplayObject* content)
{
    // Content is set before "init" goes out, so that a listener reading the content property
    // already finds it. If no script object can be had for the display object, the earlier Content
    // stays and "init" is still sent.
    if (content)
        if (Object* script = Classes::ScriptObjectOf(content, true)) Content = script;
    DispatchPlain("init");
}

void LoaderInfo::DispatchCompleteEvent()
{
    // Complete depends on an earlier init having stored content: a load that left none ends
    // without this event.
    if (Content) DispatchPlain("complete");
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using LoaderInfo = instance::LoaderInfo;

// The getters test the result for null before they use it.
LoaderInfo* Self(const Value& self)
{
    return NativeOf<LoaderInfo>(self);
}

// Gives null as soon as one link is missing: the LoaderInfo, its content, or the content's
// definition. The size, rate and version getters then answer 0.
const MovieDataContent* HeaderOf(LoaderInfo* info)
{
    Fx::MovieDef* def = info ? info->GetContentMovieDef() : nullptr;
    return def ? def->GetContent() : nullptr;
}

void GetVersion(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    ThunkResult<uint32_t> r(vm, result);
    // A fixed answer that does not look at the content.
    r.Set(3);
}

void GetDomain(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    // Null is set first, so that each early way out leaves null as the answer.
    result.SetNull();
    LoaderInfo* info = Self(self);
    if (!info || !info->AppDomain) return;
    if (SPtr<instance::ApplicationDomain> made = MakeApplicationDomain(vm, *info->AppDomain))
        result.SetObject(made.GetPtr());
}

void GetBytesLoaded(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<uint32_t> r(vm, result);
    LoaderInfo* info = Self(self);
    if (!info) return;
    Fx::MovieDef* def = info->GetContentMovieDef();
    Fx::MovieBinding* binding = def ? def->GetBinding() : nullptr;
    // A binding gives the current count while the content is still loading; without one the count
    // stored by the last dispatched progress event is used.
    r.Set(binding ? binding->GetBytesLoaded() : info->BytesLoaded);
}

void GetBytesTotal(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<uint32_t> r(vm, result);
    LoaderInfo* info = Self(self);
    if (!info) return;
    const MovieDataContent* content = HeaderOf(info);
    // The total comes from the file header once there is a definition. GetBytesLoaded asks for a
    // binding instead, so the two properties can draw on different sources at the same moment.
    r.Set(content ? content->GetHeader().FileLength : info->BytesTotal);
}

void GetContent(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    LoaderInfo* info = Self(self);
    result.SetObject(info ? info->Content.GetPtr() : nullptr);
}

void GetLoader(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    LoaderInfo* info = Self(self);
    // Null once the loader is gone, even if its content is still alive.
    result.SetObject(info ? info->GetLoaderObject() : nullptr);
}

void GetContentType(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<ASString> r(vm, result);
    // This answer stays when there is no content, no movie data, or data of a type not tested
    // below.
    const char* type = "unknown";
    LoaderInfo* info = Self(self);
    Fx::MovieDef* def = info ? info->GetContentMovieDef() : nullptr;
    if (Fx::MovieData* data = def ? def->GetMovieData() : nullptr)
    {
        if (data->GetMovieDataType() == Fx::MovieData::MovieDataType_Flash)
            type = "application/x-shockwave-flash";
        else if (data->GetMovieDataType() == Fx::MovieData::MovieDataType_Image)
            type = "image";
    }
    r.Set(vm.GetStringManager().CreateConstString(type));
}

void GetFrameRate(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    const MovieDataContent* content = HeaderOf(Self(self));
    r.Set(content ? content->GetHeader().FrameRate : 0.0);
}

// The stage size in pixels from the header's frame rectangle (twips).
int32_t Extent(float from, float to)
{
    // A twip is a twentieth of a pixel, and a part of a pixel counts as a whole one: 0 to 11010
    // gives 550.5 and so 551. Only the difference counts, so -200 to 800 gives 50.
    return int32_t(std::ceil((double(to) - double(from)) * 0.05));
}

// Taken from the header, not from the display object, so scaling the content does not change it.
void GetHeight(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    const MovieDataContent* content = HeaderOf(Self(self));
    r.Set(content ? Extent(content->GetHeader().FrameRect.Top, content->GetHeader().FrameRect.Bottom) : 0);
}

void GetWidth(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    const MovieDataContent* content = HeaderOf(Self(self));
    r.Set(content ? Extent(content->GetHeader().FrameRect.Left, content->GetHeader().FrameRect.Right) : 0);
}

void GetSwfVersion(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<uint32_t> r(vm, result);
    const MovieDataContent* content = HeaderOf(Self(self));
    r.Set(content ? uint32_t(content->GetHeader().Version) : 0);
}

void GetURL(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<ASString> r(vm, result);
    LoaderInfo* info = Self(self);
    Fx::MovieDef* def = info ? info->GetContentMovieDef() : nullptr;
    // A definition without a URL and a missing definition both end as an empty string, not null.
    const char* url = def ? def->GetFileURL() : nullptr;
    r.Set(vm.GetStringManager().CreateString(url ? url : ""));
}

void GetLoaderURL(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<ASString> r(vm, result);
    LoaderInfo* info = Self(self);
    // This starts from the loader's display object instead of the content: the result is the URL
    // of the movie the loader itself belongs to.
    Fx::DisplayObject* d = info ? DisplayObjectOf(Value::ConstructObject(info->GetLoaderObject())) : nullptr;
    Fx::MovieDef* def = d ? d->GetResourceMovieDef() : nullptr;
    const char* url = def ? def->GetFileURL() : nullptr;
    r.Set(vm.GetStringManager().CreateString(url ? url : ""));
}

// In these lists the result type comes first and the argument types follow; a null entry names no
// type.
inline const TypeInfo* const DomainResult[] = {&ApplicationDomainType};
inline const TypeInfo* const DisplayObjectResult[] = {&DisplayObjectType};
inline const TypeInfo* const LoaderResult[] = {&LoaderType};
inline const TypeInfo* const AnyResult[] = {nullptr};
inline const TypeInfo* const AnyArg[] = {nullptr, nullptr};
inline const TypeInfo* const DefinitionArgs[] = {&LoaderInfoType, &ObjectType};

// The template's second argument is the result type and has to agree with the list used in the
// table row; the setters have none.
constexpr auto NotAny = NotImplementedMember<LoaderInfoType, SPtr<Object>>;
constexpr auto NotBool = NotImplementedMember<LoaderInfoType, bool>;
constexpr auto NotVoid = NotImplementedMember<LoaderInfoType>;

constinit const ThunkInfo ClassMethods[] = {
    {NotImplementedThunk, DefinitionArgs, "getLoaderInfoByDefinition", nullptr, Method(1, 1), nullptr},
};

// A property that can be read and written has two rows with the same name, one Getter and one
// Setter. The rows using NotAny, NotBool and NotVoid declare the member without giving it a
// working body.
constinit const ThunkInfo InstanceMethods[] = {
    {GetVersion, UIntResult, "actionScriptVersion", nullptr, Getter(), nullptr},
    {GetDomain, DomainResult, "applicationDomain", nullptr, Getter(), nullptr},
    {NotAny, AnyResult, "bytes", nullptr, Getter(), nullptr},
    {GetBytesLoaded, UIntResult, "bytesLoaded", nullptr, Getter(), nullptr},
    {GetBytesTotal, UIntResult, "bytesTotal", nullptr, Getter(), nullptr},
    {NotBool, BooleanResult, "childAllowsParent", nullptr, Getter(), nullptr},
    {NotAny, AnyResult, "childSandboxBridge", nullptr, Getter(), nullptr},
    {NotVoid, AnyArg, "childSandboxBridge", nullptr, Setter(), nullptr},
    {GetContent, DisplayObjectResult, "content", nullptr, Getter(), nullptr},
    {GetContentType, StringResult, "contentType", nullptr, Getter(), nullptr},
    {GetFrameRate, NumberResult, "frameRate", nullptr, Getter(), nullptr},
    {GetHeight, IntResult, "height", nullptr, Getter(), nullptr},
    {GetLoader, LoaderResult, "loader", nullptr, Getter(), nullptr},
    {GetLoaderURL, StringResult, "loaderURL", nullptr, Getter(), nullptr},
    {NotAny, ObjectResult, "parameters", nullptr, Getter(), nullptr},
    {NotBool, BooleanResult, "parentAllowsChild", nullptr, Getter(), nullptr},
    {NotAny, AnyResult, "parentSandboxBridge", nullptr, Getter(), nullptr},
    {NotVoid, AnyArg, "parentSandboxBridge", nullptr, Setter(), nullptr},
    {NotBool, BooleanResult, "sameDomain", nullptr, Getter(), nullptr},
    {NotAny, AnyResult, "sharedEvents", nullptr, Getter(), nullptr},
    {GetSwfVersion, UIntResult, "swfVersion", nullptr, Getter(), nullptr},
    {GetURL, StringResult, "url", nullptr, Getter(), nullptr},
    {GetWidth, IntResult, "width", nullptr, Getter(), nullptr},
};

// EventInstanceTraits is what ties the script class to the native LoaderInfo, so new instances can
// have listeners.
ClassTraits* MakeLoaderInfo(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<instance::LoaderInfo>>(vm, LoaderInfoInfo);
}

} // namespace

// The type and the class info below take the same tables in the same order; a change to one must
// be made in the other.
const TypeInfo LoaderInfoType = NativeType(0, "LoaderInfo", "flash.display", &EventDispatcherType,
                                           sizeof(instance::LoaderInfo), ClassMethods, {}, InstanceMethods);
const ClassInfo LoaderInfoInfo =
    NativeInfo(LoaderInfoType, MakeLoaderInfo, ClassMethods, {}, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
