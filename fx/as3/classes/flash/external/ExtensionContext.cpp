// flash.external.ExtensionContext: a script's road to native extension code, forwarded through the
// movie to the extension-context state an application may install. Without one, contexts are still
// made, listed and disposed; call answers undefined, actionScriptData null and the directory "".
//
// The movie root lists live contexts so that one (extension id, context type) pair has at most one.
// Host values handed to the handler live for the call only: a handler that keeps one takes its own
// reference. A handler must not run script from OnContextDisposed: it is also called while the
// collector frees a context.
#include "fx/as3/classes/flash/external/ExtensionContext.h"
#include "fx/Value.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/classes/flash/sensors/DeviceHost.h"
#include "fx/core/MovieImpl.h"

#include <array>
#include <memory>
#include <new>

namespace Lodestone::Fx::AS3
{

namespace instance
{

class ExtensionContext final : public EventDispatcher
{
public:
    explicit ExtensionContext(InstanceTraits& traits)
        : EventDispatcher(traits), ExtensionID(traits.GetVM().GetStringManager().CreateEmptyString()),
          ContextType(traits.GetVM().GetStringManager().CreateEmptyString())
    {
    }
    ~ExtensionContext() override { Dispose(); }

    // Leaves the live list and tells the handler; nothing while the machine is torn down.
    void Dispose()
    {
        VM& vm = GetVM();
        if (vm.IsUnloading()) return;
        DeviceHost* host = DeviceHost::Of(vm);
        if (!host) return;
        host->RemoveDevice(DeviceHost::List::ExtensionContext, this);
        if (MovieImpl* movie = host->GetDeviceMovie())
            movie->NotifyExtensionContextDisposed(ExtensionID.ToCStr(), ContextType.ToCStr());
    }

    ASString ExtensionID;
    ASString ContextType;
};

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::ExtensionContext;

constexpr unsigned ArgsInPlace = 10;

MovieImpl* MovieOf(VM& vm)
{
    DeviceHost* host = DeviceHost::Of(vm);
    return host ? host->GetDeviceMovie() : nullptr;
}

ASString StringAt(VM& vm, const Value* argv, unsigned argc, unsigned i)
{
    return i < argc ? ConvertArg<ASString>(vm, argv[i]) : vm.GetStringManager().CreateNullString();
}

// The context has the pair: the same interned strings, or an empty type asking for a null one.
bool HasPair(VM& vm, const ExtensionContext& c, const ASString& id, const ASString& type)
{
    if (c.ExtensionID.GetNode() != id.GetNode()) return false;
    if (c.ContextType.GetNode() == type.GetNode()) return true;
    const ASStringNode* null = vm.GetStringManager().CreateNullString().GetNode();
    return type.GetSize() == 0 && type.GetNode() != null && c.ContextType.GetNode() == null;
}

void CreateContext(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    result.SetNull();
    const ASString id = StringAt(vm, argv, argc, 0);
    const ASString type = StringAt(vm, argv, argc, 1);
    DeviceHost* host = DeviceHost::Of(vm);
    if (host && host->FindDevice(DeviceHost::List::ExtensionContext,
                                 [&](Object& o)
                                 {
                                     auto* c = ObjectCast<ExtensionContext>(&o);
                                     return c && HasPair(vm, *c, id, type);
                                 }))
        return;
    ClassTraits* traits = vm.GetClassTraitsByInfo(ExtensionContextType);
    if (!traits) return;
    Value made;
    traits->GetInstanceTraits().MakeInstance(made, traits->GetInstanceTraits());
    auto* context = NativeOf<ExtensionContext>(made);
    if (!context) return;
    context->ExtensionID = id;
    context->ContextType = type;
    if (MovieImpl* movie = MovieOf(vm)) movie->NotifyExtensionContextCreated(id.ToCStr(), type.ToCStr());
    if (host) host->AddExtensionContext(context, id.ToCStr(), type.ToCStr());
    result.Assign(made);
}

void DirectoryGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    ThunkResult<ASString> r(vm, result);
    MovieImpl* movie = MovieOf(vm);
    const char* dir = movie ? movie->GetExtensionDirectory(StringAt(vm, argv, argc, 0).ToCStr()) : nullptr;
    if (dir) r.Set(vm.GetStringManager().CreateString(dir));
}

void DataGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetNull();
    auto* c = NativeOf<ExtensionContext>(self);
    DeviceHost* host = DeviceHost::Of(vm);
    MovieImpl* movie = host ? host->GetDeviceMovie() : nullptr;
    if (!c || !movie) return;
    Fx::Value* held = movie->GetExtensionActionScriptData(c->ExtensionID.ToCStr(), c->ContextType.ToCStr());
    if (!held) return;
    Value converted;
    host->FromHostValue(*held, converted);
    if (converted.IsObject() && converted.GetObject()) result.Assign(converted);
}

void DataSet(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    auto* c = NativeOf<ExtensionContext>(self);
    DeviceHost* host = DeviceHost::Of(vm);
    MovieImpl* movie = host ? host->GetDeviceMovie() : nullptr;
    if (!c || !movie || !argc) return;
    // Released when the handler has returned; a handler that keeps the value copies it.
    Fx::Value value;
    host->ToHostValue(argv[0], &value);
    movie->SetExtensionActionScriptData(c->ExtensionID.ToCStr(), c->ContextType.ToCStr(), value);
}

void CallFunction(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                  const Value* argv)
{
    auto* c = NativeOf<ExtensionContext>(self);
    if (!c) return;
    ASString name = vm.GetStringManager().CreateEmptyString();
    if (argc >= 1 && !ToStringArg(vm, argv[0], name)) return;
    DeviceHost* host = DeviceHost::Of(vm);
    MovieImpl* movie = host ? host->GetDeviceMovie() : nullptr;
    const unsigned n = argc ? argc - 1 : 0;
    // Up to ten arguments live here; more take one block, released with the call.
    std::array<Fx::Value, ArgsInPlace> inPlace;
    std::unique_ptr<Fx::Value[]> block;
    Fx::Value* args = inPlace.data();
    if (n > ArgsInPlace)
    {
        block.reset(new (std::nothrow) Fx::Value[n]);
        if (!block)
        {
            ThrowMemoryError(vm);
            return;
        }
        args = block.get();
    }
    Fx::Value answer;
    if (host)
        for (unsigned i = 0; i < n; ++i)
            host->ToHostValue(argv[i + 1], &args[i]);
    if (movie)
        (void)movie->NotifyStateHandler(c->ExtensionID.ToCStr(), c->ContextType.ToCStr(), name.ToCStr(), n,
                                        args, &answer);
    Value converted;
    if (host) host->FromHostValue(answer, converted);
    result.Assign(converted);
}

void DisposeThunk(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    if (auto* c = NativeOf<ExtensionContext>(self)) c->Dispose();
}

const TypeInfo* const ContextResult[] = {&ExtensionContextType};
const TypeInfo* const CreateArgs[] = {&ExtensionContextType, &StringType, &StringType};
const TypeInfo* const DirectoryArgs[] = {&StringType, &StringType};

constinit const ThunkInfo ClassMethods[] = {
    {CreateContext, CreateArgs, "createExtensionContext", nullptr, Method(2, 2), nullptr},
    {DirectoryGet, DirectoryArgs, "getExtensionDirectory", nullptr, Method(1, 1), nullptr},
};

constinit const ThunkInfo InstanceMethods[] = {
    {DataGet, ObjectResult, "actionScriptData", nullptr, Getter(), nullptr},
    {DataSet, ObjectArg, "actionScriptData", nullptr, Setter(), nullptr},
    {CallFunction, ObjectResult, "call", nullptr, RestMethod(0), nullptr},
    {DisposeThunk, NoResult, "dispose", nullptr, Method(0, 0), nullptr},
};

ClassTraits* MakeExtensionContext(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<ExtensionContext>>(vm, ExtensionContextInfo);
}

} // namespace

const TypeInfo ExtensionContextType =
    NativeType(TypeInfo::Flag_Final, "ExtensionContext", "flash.external", &EventDispatcherType,
               sizeof(ExtensionContext), ClassMethods, {}, InstanceMethods);
const ClassInfo ExtensionContextInfo =
    NativeInfo(ExtensionContextType, MakeExtensionContext, ClassMethods, {}, InstanceMethods);

const ClassInfo* const ExtensionContextClassTable[] = {&ExtensionContextInfo, nullptr};

} // namespace Classes

} // namespace Lodestone::Fx::AS3
