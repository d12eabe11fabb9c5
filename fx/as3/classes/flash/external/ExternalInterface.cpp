// flash.external.ExternalInterface: the class members and their bodies.
#include "fx/as3/classes/flash/external/ExternalInterface.h"

#include "fx/MovieServices.h"
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Global.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/vm/StringManager.h"

#include <cstring>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

constexpr char NoHandler[] = "Warning: ExternalInterface.call - handler is not installed.\n";

// The movie's services are reached through the global object. The answer is null without a global
// object, so callers test it before use.
MovieServices* MovieOf(VM& vm)
{
    auto* global = static_cast<GlobalObjectImpl*>(vm.GetGlobalObject());
    return global ? global->GetMovieServices() : nullptr;
}

void Warn(VM& vm, const char* text)
{
    if (MovieServices* movie = MovieOf(vm)) movie->LogWarning(text);
}

void AvailableGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    MovieServices* movie = MovieOf(vm);
    // The same two conditions that Call tests, so a script that reads true here gets past Call's
    // first check.
    result.SetBool(movie && movie->HasExternalInterface());
}

void MarshallGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    result.SetBool(false);
    Warn(vm, "ExternalInterface::marshallExceptions is not supported.");
}

void MarshallSet(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned, const Value*)
{
    Warn(vm, "ExternalInterface::marshallExceptions is not supported.");
}

void ObjectIDGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    // The text "null", not the null value.
    result.SetString(vm.GetStringManager().GetBuiltin(Builtin_null));
    // The warning comes after the result is set and does not change it; the script still reads the
    // text.
    Warn(vm, "ExternalInterface::objectID is not supported.");
}

void AddCallback(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    MovieServices* movie = MovieOf(vm);
    // With no movie or fewer than two arguments nothing is registered and no error is raised.
    if (!movie || argc < 2) return;
    StringManager& sm = vm.GetStringManager();
    // A null name skips the conversion and registers under the text "null". Other values are
    // converted, and a failed conversion leaves before the movie is touched.
    ASString name = sm.GetBuiltin(Builtin_null);
    if (!argv[0].IsNull() && !argv[0].ToString(name)) return;
    movie->AddExternalCallback(name, argv[1]);
}

void Call(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    MovieServices* movie = MovieOf(vm);
    if (!movie || !movie->HasExternalInterface())
    {
        // The size leaves out the terminating zero, which sizeof counts.
        vm.Output(2, NoHandler, sizeof(NoHandler) - 1);
        // A missing handler is no script error: the call logs its warning and answers undefined.
        result = Value::GetUndefined();
        return;
    }
    // Without arguments the name stays empty, and the handler is still called, with a null name
    // and a count of zero.
    ASString name = vm.GetStringManager().GetBuiltin(Builtin_empty_);
    if (argc && !argv[0].ToString(name)) return;
    // The name is not counted among the arguments: call("f", 1, 2) arrives with argc 3, so the
    // handler gets two values starting at argv + 1. The test for zero keeps the unsigned
    // subtraction from wrapping.
    const unsigned count = argc ? argc - 1 : 0;
    Value returned;
    // An empty name reaches the handler as no name at all.
    if (!movie->CallExternalInterface(name.GetSize() ? name.ToCStr() : nullptr, argc ? argv + 1 : nullptr,
                                      count, returned))
    {
        // A false answer from the movie is raised as a memory error, and the returned value is
        // dropped.
        ThrowMemoryError(vm);
        return;
    }
    result = returned;
}

// In these lists the first entry is the result type and the rest are the parameters; a null entry
// names no type.
const TypeInfo* const BooleanResult[] = {&BooleanType};
const TypeInfo* const BooleanArg[] = {nullptr, &BooleanType};
const TypeInfo* const StringResult[] = {&StringType};
const TypeInfo* const CallbackArgs[] = {nullptr, &StringType, nullptr};
// The name is converted in the body: undefined must read "undefined", not a coerced null.
const TypeInfo* const AnyArgs[] = {nullptr, nullptr};

// A readable and writable property takes two entries under one name, a getter and a setter.
constinit const ThunkInfo ClassMethods[] = {
    {AvailableGet, BooleanResult, "available", nullptr, Getter(), nullptr},
    {MarshallGet, BooleanResult, "marshallExceptions", nullptr, Getter(), nullptr},
    {MarshallSet, BooleanArg, "marshallExceptions", nullptr, Setter(), nullptr},
    {ObjectIDGet, StringResult, "objectID", nullptr, Getter(), nullptr},
    {AddCallback, CallbackArgs, "addCallback", nullptr, Method(2, 2), nullptr},
    {Call, AnyArgs, "call", nullptr, RestMethod(0), nullptr},
};

ClassTraits* MakeExternalInterface(VM& vm)
{
    return MakeNativeClass(vm, ExternalInterfaceInfo);
}

} // namespace

const TypeInfo ExternalInterfaceType = NativeType(TypeInfo::Flag_Final, "ExternalInterface", "flash.external",
                                                  &ObjectType, sizeof(Instance), ClassMethods);
const ClassInfo ExternalInterfaceInfo =
    NativeInfo(ExternalInterfaceType, MakeExternalInterface, ClassMethods);

const ClassInfo* const ExternalClassTable[] = {&ExternalInterfaceInfo, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
