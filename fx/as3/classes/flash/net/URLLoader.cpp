// flash.net.URLLoader: a load handed to the movie's load queue and the completion it receives back;
// URLStream, a class without members that work.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/Placeholder.h"
#include "fx/as3/classes/flash/events/ContentVM.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/net/URLClasses.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"

#include <cstddef>
#include <cstring>

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Connects a script's loader object to the movie's load queue. Load checks the request, turns its
// method name into a number and hands both objects to URLLoadHost; the URLLoaderOperations methods
// are the way back, with GetDataFormat saying which data setter suits the script's choice. The
// setters store their result in Data, the same field that scripts read as "data". Plain and
// progress events are built only if a handler for them exists, while "ioError" is dispatched
// regardless. The tables at the end bind these methods and fields to script names, and give
// URLStream entries that lead to NotImplementedThunk.
URLLoader::URLLoader(InstanceTraits& traits)
    : EventDispatcher(traits), Format(traits.GetVM().GetStringManager().CreateConstString("text"))
{
}

URLLoader::~URLLoader() = default;

void URLLoader::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    EventDispatcher::ForEachChild_GC(collector, visitor);
    // Data can hold an object that refers back to this loader, so the collector has to see it to
    // find such a cycle.
    ForEachValue_GC(collector, visitor, &Data, 1);
}

void URLLoader::AS3Constructor(unsigned argc, const Value* argv)
{
    // The request is this class's own argument, so the base constructor runs with none.
    EventDispatcher::AS3Constructor(0, nullptr);
    if (argc == 0 || Classes::IsNothing(argv[0])) return;
    // A null typed as String arrives as a string value holding the manager's null node, so it is
    // told apart by node and not by its text. It counts as no request; passed on to Load it would
    // end in TypeError 2007.
    if (argv[0].IsString() &&
        argv[0].GetStringNode() == GetVM().GetStringManager().CreateNullString().GetNode())
        return;
    // Through the object's own property: a subclass's override is the one called.
    VM& vm = GetVM();
    Value result;
    const Multiname mn(&vm.GetPublicNamespace(),
                       Value::ConstructString(vm.GetStringManager().CreateConstString("load")));
    (void)ExecuteProperty(mn, result, 1, argv);
}

void URLLoader::Load(const Value& request)
{
    VM& vm = GetVM();
    // The cast gives null for a null object as well as for an object of another class, so both
    // take the error path below.
    auto* r = dynamic_cast<URLRequest*>(Classes::ObjectOf(request));
    if (!r)
    {
        // The request's fields are read next: refuse what has none.
        Classes::ThrowTypeError(vm, 2007);
        return;
    }
    // Folding the case makes "post" match "POST" and yield 2. Names outside the four compared
    // here, such as "HEAD", yield 0. The view m points into upper, so upper has to outlive it.
    const ASString upper = r->Method.ToUpper();
    const std::string_view m(upper.ToCStr(), upper.GetSize());
    const uint32_t method = m == "GET" ? 1 : m == "POST" ? 2 : m == "PUT" ? 3 : m == "DELETE" ? 4 : 0;
    // No reference is taken here for either pointer; GetScriptObject on both interfaces gives the
    // queue the objects it has to keep alive until the load ends.
    if (URLLoadHost* host = URLLoadHost::Of(vm)) host->QueueURLLoad(this, r, method);
}

bool URLLoader::IsBinaryFormat() const
{
    // The comparison is exact and case-sensitive: "Binary" is not "binary" and ends as
    // Format_Other in GetDataFormat.
    return std::string_view(Format.ToCStr(), Format.GetSize()) == "binary";
}

bool URLLoader::IsTextFormat() const
{
    return std::string_view(Format.ToCStr(), Format.GetSize()) == "text";
}

bool URLLoader::IsVariablesFormat() const
{
    return std::string_view(Format.ToCStr(), Format.GetSize()) == "variables";
}

URLLoaderOperations::DataFormat URLLoader::GetDataFormat()
{
    if (IsBinaryFormat()) return Format_Binary;
    if (IsTextFormat()) return Format_Text;
    if (IsVariablesFormat()) return Format_Variables;
    return Format_Other;
}

void URLLoader::SetTextData(const String& text)
{
    const char* bytes = text.ToCStr();
    // The text ends at its first zero byte: five bytes "ab", zero, "cd" are stored as "ab".
    // Without a zero byte the full size is used.
    Data.SetString(GetVM().GetStringManager().CreateStringN(bytes, ::strnlen(bytes, text.GetSize())));
}

void URLLoader::SetVariablesData(const String& text)
{
    VM& vm = GetVM();
    const char* bytes = text.ToCStr();
    // Cut at the first zero byte as in SetTextData. The URLVariables constructor then decodes this
    // text into properties.
    const Value arg =
        Value::ConstructString(vm.GetStringManager().CreateStringN(bytes, ::strnlen(bytes, text.GetSize())));
    SPtr<Object> made;
    // A construction that raised leaves data as it was; its error is dropped.
    if (vm.ConstructInstanceByName(made, vm.GetStringManager().CreateConstString("flash.net.URLVariables"), 1,
                                   &arg) &&
        made)
        Data = Value::ConstructObject(made.GetPtr());
    // This runs after success too, so the queue, which is not script code, gets control back with
    // no exception pending.
    vm.ClearException();
}

void URLLoader::SetBinaryData(const uint8_t* bytes, uint32_t count)
{
    VM& vm = GetVM();
    // holder owns the new array while made is only a plain pointer into it. Data is assigned last,
    // so a failed creation or allocation leaves the previous data in place.
    Value holder;
    ByteArray* made = Classes::MakeByteArrayInstance(vm, holder);
    // One allocation of the final size, then one copy.
    if (!made || !made->SetLength(count))
    {
        vm.ClearException();
        return;
    }
    // An empty load may come with a null pointer, which memcpy does not accept even for zero
    // bytes.
    if (count) std::memcpy(made->GetDataForHost(), bytes, count);
    // Script reads start at the position, so it is put at the first byte.
    made->SetPosition(0);
    Data = holder;
}

void URLLoader::DispatchPlain(const char* type)
{
    VM& vm = GetVM();
    const ASString name = vm.GetStringManager().CreateConstString(type);
    // Both kinds of handler are asked about before the event object is made, which spares the
    // allocation when nobody listens.
    if (!HasEventHandler(name, false) && !HasEventHandler(name, true)) return;
    Value args[3] = {Value::ConstructString(name), Value(), Value()};
    args[1].SetBool(false);
    args[2].SetBool(false);
    // A handler may drop the last script reference to this loader; keep holds it until Dispatch
    // has returned.
    SPtr<Object> keep(this);
    if (SPtr<Event> event = Classes::NewEvent(vm, Classes::EventType, 3, args))
        (void)Dispatch(*event, nullptr);
}

void URLLoader::DispatchOpenEvent()
{
    DispatchPlain("open");
}

void URLLoader::DispatchCompleteEvent()
{
    DispatchPlain("complete");
}

void URLLoader::DispatchProgressEvent(uint32_t loaded, uint32_t total)
{
    VM& vm = GetVM();
    const ASString name = vm.GetStringManager().CreateConstString("progress");
    if (!HasEventHandler(name, false) && !HasEventHandler(name, true)) return;
    // Stored before the dispatch, so a handler reading bytesLoaded or bytesTotal on the loader
    // finds the same numbers as in its event.
    BytesLoaded = loaded;
    BytesTotal = total;
    Value args[5] = {Value::ConstructString(name), Value(), Value(), Value(), Value()};
    args[1].SetBool(false);
    args[2].SetBool(false);
    // A double holds every 32-bit unsigned value exactly, so no count is rounded.
    args[3].SetNumber(loaded);
    args[4].SetNumber(total);
    SPtr<Object> keep(this);
    if (SPtr<Event> event = Classes::NewEvent(vm, Classes::ProgressEventType, 5, args))
        (void)Dispatch(*event, nullptr);
}

void URLLoader::DispatchIOErrorText(const char* text)
{
    VM& vm = GetVM();
    // Cut whole characters only, so the event's text stays valid UTF-8.
    const std::string_view cut = Classes::CutAtCharacter(text ? text : "", 1023);
    // There is no handler check in this method, so the event reaches Dispatch even with no
    // listener. A null text has become an empty message by now.
    Value args[4];
    args[0].SetString(vm.GetStringManager().CreateConstString("ioError"));
    args[1].SetBool(false);
    args[2].SetBool(false);
    args[3].SetString(vm.GetStringManager().CreateStringN(cut.data(), cut.size()));
    SPtr<Object> keep(this);
    if (SPtr<Event> event = Classes::NewEvent(vm, Classes::IOErrorEventType, 4, args))
        (void)Dispatch(*event, nullptr);
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::URLLoader;

void LoadThunk(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    URLLoader* loader = NativeOf<URLLoader>(self);
    if (!loader) return;
    // A call without an argument gets the same error 2007 as load(null).
    if (argc == 0)
    {
        ThrowTypeError(vm, 2007);
        return;
    }
    loader->Load(argv[0]);
}

void AddListenerThunk(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    URLLoader* loader = NativeOf<URLLoader>(self);
    if (!loader || argc < 2) return;
    ASString type = vm.GetStringManager().CreateEmptyString();
    if (!argv[0].ToString(type)) return;
    // The last three arguments are optional; left out, they mean no capture, priority 0 and a
    // strong reference.
    bool capture = argc > 2 && argv[2].ToBoolean();
    int32_t priority = 0;
    // A failed conversion ends the call before anything is registered, as it does for the type
    // above.
    if (argc > 3 && !argv[3].ToInt32(priority)) return;
    bool weak = argc > 4 && argv[4].ToBoolean();
    loader->AddEventListener(type, argv[1], capture, priority, weak);
}

// The first entry of such an array is the result type, null for none, and the parameters follow.
// ListenerArgs thus lists five parameters, which fits Method(2, 5): two required, three optional.
inline const TypeInfo* const URLRequestArg[] = {nullptr, &URLRequestType};
inline const TypeInfo* const ListenerArgs[] = {nullptr,      &StringType, &FunctionType,
                                               &BooleanType, &IntType,    &BooleanType};

constinit const ThunkInfo InstanceMethods[] = {
    {AddListenerThunk, ListenerArgs, "addEventListener", nullptr, Method(2, 5), nullptr},
    {NotImplementedMember<URLLoaderType>, NoResult, "close", nullptr, Method(0, 0), nullptr},
    {LoadThunk, URLRequestArg, "load", nullptr, Method(1, 1), nullptr},
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Scripts reach these fields by offset with no thunk between, so each slot type has to match the
// C++ type of its field, such as BT_UInt for uint32_t. The classes are not standard-layout, hence
// the offsetof warning switched off around the table.
const MemberInfo InstanceMembers[] = {
    {"bytesLoaded", nullptr, MemberLayout(offsetof(URLLoader, BytesLoaded), SlotInfo::BT_UInt), 0},
    {"bytesTotal", nullptr, MemberLayout(offsetof(URLLoader, BytesTotal), SlotInfo::BT_UInt), 0},
    {"data", nullptr, MemberLayout(offsetof(URLLoader, Data), SlotInfo::BT_Value), 0},
    {"dataFormat", nullptr, MemberLayout(offsetof(URLLoader, Format), SlotInfo::BT_String), 0},
};
#pragma GCC diagnostic pop

ClassTraits* MakeURLLoader(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<URLLoader>>(vm, URLLoaderInfo);
}

ClassTraits* MakeURLStream(VM& vm)
{
    // Instances are plain EventDispatcher objects. The size given in URLStreamType follows from
    // this class, so the two have to change together.
    return MakeNativeClass<NativeClass, EventInstanceTraits<instance::EventDispatcher>>(vm, URLStreamInfo);
}

const TypeInfo* const UIntResult1[] = {&UIntType};
inline const TypeInfo* const ByteArrayArgs[] = {nullptr, &ByteArrayType, &UIntType, &UIntType};
inline const TypeInfo* const MultiByteArgs[] = {&StringType, &UIntType, &StringType};
inline const TypeInfo* const UTFBytesArgs[] = {&StringType, &UIntType};

// A property that can be read and written takes two entries under one name, a getter and a setter.
// constinit makes the compiler reject an entry that would need initialization at run time.
constinit const ThunkInfo StreamMethods[] = {
    {NotImplementedThunk, UIntResult1, "bytesAvailable", nullptr, Getter(), nullptr},
    {NotImplementedThunk, BooleanResult, "connected", nullptr, Getter(), nullptr},
    {NotImplementedThunk, StringResult, "endian", nullptr, Getter(), nullptr},
    {NotImplementedThunk, StringArg, "endian", nullptr, Setter(), nullptr},
    {NotImplementedThunk, UIntResult1, "objectEncoding", nullptr, Getter(), nullptr},
    {NotImplementedThunk, UIntArg, "objectEncoding", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NoResult, "close", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, URLRequestArg, "load", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, BooleanResult, "readBoolean", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, IntResult, "readByte", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, ByteArrayArgs, "readBytes", nullptr, Method(1, 3), nullptr},
    {NotImplementedThunk, NumberResult, "readDouble", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, NumberResult, "readFloat", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, IntResult, "readInt", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, MultiByteArgs, "readMultiByte", nullptr, Method(2, 2), nullptr},
    {NotImplementedThunk, NoResult, "readObject", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, IntResult, "readShort", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, UIntResult1, "readUnsignedByte", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, UIntResult1, "readUnsignedInt", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, UIntResult1, "readUnsignedShort", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, StringResult, "readUTF", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, UTFBytesArgs, "readUTFBytes", nullptr, Method(1, 1), nullptr},
};

} // namespace

// The type and the class info below are given the same two tables; a table added to one belongs in
// the other too.
const TypeInfo URLLoaderType = NativeType(0, "URLLoader", "flash.net", &EventDispatcherType,
                                          sizeof(URLLoader), {}, {}, InstanceMethods, InstanceMembers);
const ClassInfo URLLoaderInfo =
    NativeInfo(URLLoaderType, MakeURLLoader, {}, {}, InstanceMethods, InstanceMembers);

const TypeInfo URLStreamType = NativeType(0, "URLStream", "flash.net", &EventDispatcherType,
                                          sizeof(instance::EventDispatcher), {}, {}, StreamMethods);
const ClassInfo URLStreamInfo = NativeInfo(URLStreamType, MakeURLStream, {}, {}, StreamMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
