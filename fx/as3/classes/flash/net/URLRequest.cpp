// flash.net.URLRequest, URLRequestHeader, URLRequestMethod and URLLoaderDataFormat: the request's
// fields as scripts and the load queue read them.
#include "fx/as3/classes/Array.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/net/URLClasses.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"

#include <cstddef>

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Holds what a script wants fetched and presents it to the load queue. Scripts fill the fields
// through the thunks further down, and the URLRequestOperations getters read the current fields at
// each call, choosing the kind of body from the run-time type of Data. The headers array is
// checked when it is assigned and again, element by element, when it is read, because scripts keep
// access to it. The rest registers the request, its header class and two classes of text
// constants, and lists the package's classes in URLClassTable.
URLRequest::URLRequest(InstanceTraits& traits)
    : Instance(traits), Url(traits.GetVM().GetStringManager().CreateEmptyString()),
      Method(traits.GetVM().GetStringManager().CreateConstString("GET")),
      ContentType(traits.GetVM().GetStringManager().CreateEmptyString())
{
}

// Members go in reverse order: the headers array, then the data.
URLRequest::~URLRequest() = default;

void URLRequest::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Instance::ForEachChild_GC(collector, visitor);
    // Data and the headers array can both lead back to this request through script objects, so
    // both are shown to the collector.
    ForEachValue_GC(collector, visitor, &Data, 1);
    RequestHeaders.Visit(collector, visitor);
}

void URLRequest::AS3Constructor(unsigned argc, const Value* argv)
{
    VM& vm = GetVM();
    // The headers array is made first, so that a request built without arguments has one too. If
    // this fails, the constructor stops and Url stays empty.
    if (!vm.ConstructInstanceByName(RequestHeaders, vm.GetStringManager().CreateConstString("Array"), 0,
                                    nullptr))
        return;
    if (argc == 0) return;
    // Null and undefined get fixed texts here; other values go through their own string
    // conversion.
    if (argv[0].IsNull())
        Url = vm.GetStringManager().CreateConstString("null");
    else if (argv[0].IsUndefined())
        Url = vm.GetStringManager().CreateConstString("undefined");
    else
        (void)argv[0].ToString(Url);
}

void URLRequest::SetRequestHeaders(const Value& value)
{
    // Null may come as a null value or as an object value with no object in it; both remove the
    // headers.
    if (value.IsNull() || (value.IsObject() && !value.GetObject()))
    {
        RequestHeaders = nullptr;
        return;
    }
    instance::Array* array = Classes::AsArray(value);
    // A value that is not an array is ignored without an error, and the current headers stay.
    if (!array) return;
    const uint64_t length = array->GetStorage().GetLength();
    // The whole array is checked before the assignment, so one bad element refuses all of it: with
    // [header, "x"] the request keeps its earlier array. A null element fails the cast and counts
    // as bad too.
    for (uint64_t i = 0; i < length; ++i)
    {
        Value element;
        if (!array->GetIndexedValue(element, uint32_t(i))) return;
        if (!dynamic_cast<URLRequestHeader*>(Classes::ObjectOf(element))) return;
    }
    // The script's own array is kept, not a copy, so elements added later skip the check above.
    // GetRequestHeaders therefore tests them again.
    RequestHeaders = array;
}

String URLRequest::GetURL()
{
    return String(Url.ToCStr(), Url.GetSize());
}

URLRequestOperations::DataKind URLRequest::GetData(String* text)
{
    // The paths that answer Data_None leave *text untouched, so a caller should look at the kind
    // first. text itself may be null when only the kind is wanted.
    if (Classes::IsNothing(Data)) return Data_None;
    if (Data.IsString())
    {
        ASString s = GetVM().GetStringManager().CreateEmptyString();
        if (!Data.ToString(s)) return Data_None;
        if (text) *text = String(s.ToCStr(), s.GetSize());
        return Data_String;
    }
    Object* object = Classes::ObjectOf(Data);
    if (auto* vars = dynamic_cast<URLVariables*>(object))
    {
        std::string encoded;
        // The caller is the load queue and not a script, so an exception raised while encoding is
        // cleared and the request goes without a body.
        if (!vars->Encode(encoded))
        {
            GetVM().ClearException();
            return Data_None;
        }
        if (text) *text = String(encoded.data(), encoded.size());
        return Data_Variables;
    }
    if (ByteArray* bytes = Classes::AsByteArray(Data))
    {
        // The whole array is sent, whatever its current position. The length is passed because the
        // bytes may contain zeros.
        if (text) *text = String(reinterpret_cast<const char*>(bytes->GetData()), size_t(bytes->GetLength()));
        return Data_Bytes;
    }
    // Numbers, booleans and objects of other classes end here and send no body.
    return Data_None;
}

void URLRequest::GetRequestHeaders(Lodestone::Array<Header>* headers)
{
    instance::Array* array = Classes::AsArray(Value::ConstructObject(RequestHeaders.GetPtr()));
    // Without an array, as after requestHeaders = null, nothing is appended and the caller's list
    // stays as it was.
    if (!array || !headers) return;
    const uint64_t length = array->GetStorage().GetLength();
    for (uint64_t i = 0; i < length; ++i)
    {
        Value element;
        // An element that cannot be read ends the list, keeping the headers gathered so far; one
        // that is not a URLRequestHeader is only skipped.
        if (!array->GetIndexedValue(element, uint32_t(i))) break;
        if (auto* h = dynamic_cast<URLRequestHeader*>(Classes::ObjectOf(element)))
            (void)headers->PushBack(Header{String(h->Name.ToCStr(), h->Name.GetSize()),
                                           String(h->HeaderValue.ToCStr(), h->HeaderValue.GetSize())});
    }
}

String URLRequest::GetContentType()
{
    return String(ContentType.ToCStr(), ContentType.GetSize());
}

URLRequestHeader::URLRequestHeader(InstanceTraits& traits)
    : Instance(traits), Name(traits.GetVM().GetStringManager().CreateEmptyString()),
      HeaderValue(traits.GetVM().GetStringManager().CreateEmptyString())
{
}

void URLRequestHeader::AS3Constructor(unsigned argc, const Value* argv)
{
    // When the name's conversion fails, the value is not converted, so no further script code runs
    // with an exception pending. Missing arguments leave the empty strings set at construction.
    if (argc >= 1 && !argv[0].ToString(Name)) return;
    if (argc >= 2) (void)argv[1].ToString(HeaderValue);
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::URLRequest;

void DataGet(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    // For a receiver that is not a URLRequest the result is left as it came in.
    if (URLRequest* r = NativeOf<URLRequest>(self)) result = r->Data;
}
void DataSet(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (URLRequest* r = NativeOf<URLRequest>(self); r && argc) r->Data = HoldValue(argv[0]);
}
void HeadersGet(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    URLRequest* r = NativeOf<URLRequest>(self);
    // The script receives the request's own array, so pushing to it changes the headers that are
    // sent.
    result.SetObject(r ? r->RequestHeaders.GetPtr() : nullptr);
}
void HeadersSet(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    // A refused array raises nothing; a script can notice it only by reading the property back.
    if (URLRequest* r = NativeOf<URLRequest>(self); r && argc) r->SetRequestHeaders(argv[0]);
}

// One variant for each result type: the getters need a bool or a string to answer with, the
// setters need none.
constexpr auto NotBool = NotImplementedMember<URLRequestType, bool>;
constexpr auto NotString = NotImplementedMember<URLRequestType, ASString>;
constexpr auto NotVoid = NotImplementedMember<URLRequestType>;

// A readable and writable property has two entries with the same name. The url, method and
// contentType accessors are templates over the field, so they need no code of their own; the
// method's case is folded later, in URLLoader::Load.
constinit const ThunkInfo RequestMethods[] = {
    {GetString<URLRequest, &URLRequest::Url>, StringResult, "url", nullptr, Getter(), nullptr},
    {SetString<URLRequest, &URLRequest::Url>, StringArg, "url", nullptr, Setter(), nullptr},
    {GetString<URLRequest, &URLRequest::Method>, StringResult, "method", nullptr, Getter(), nullptr},
    {SetString<URLRequest, &URLRequest::Method>, StringArg, "method", nullptr, Setter(), nullptr},
    {GetString<URLRequest, &URLRequest::ContentType>, StringResult, "contentType", nullptr, Getter(),
     nullptr},
    {SetString<URLRequest, &URLRequest::ContentType>, StringArg, "contentType", nullptr, Setter(), nullptr},
    {DataGet, NoResult, "data", nullptr, Getter(), nullptr},
    {DataSet, NoResult, "data", nullptr, Setter(), nullptr},
    {HeadersGet, ArrayResult, "requestHeaders", nullptr, Getter(), nullptr},
    {HeadersSet, ArrayArg, "requestHeaders", nullptr, Setter(), nullptr},
    {NotBool, BooleanResult, "authenticate", nullptr, Getter(), nullptr},
    {NotVoid, BooleanArg, "authenticate", nullptr, Setter(), nullptr},
    {NotBool, BooleanResult, "cacheResponse", nullptr, Getter(), nullptr},
    {NotVoid, BooleanArg, "cacheResponse", nullptr, Setter(), nullptr},
    {NotString, StringResult, "digest", nullptr, Getter(), nullptr},
    {NotVoid, StringArg, "digest", nullptr, Setter(), nullptr},
    {NotBool, BooleanResult, "followRedirects", nullptr, Getter(), nullptr},
    {NotVoid, BooleanArg, "followRedirects", nullptr, Setter(), nullptr},
    {NotBool, BooleanResult, "manageCookies", nullptr, Getter(), nullptr},
    {NotVoid, BooleanArg, "manageCookies", nullptr, Setter(), nullptr},
    {NotBool, BooleanResult, "useCache", nullptr, Getter(), nullptr},
    {NotVoid, BooleanArg, "useCache", nullptr, Setter(), nullptr},
    {NotString, StringResult, "userAgent", nullptr, Getter(), nullptr},
    {NotVoid, StringArg, "userAgent", nullptr, Setter(), nullptr},
};

ClassTraits* MakeURLRequest(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<URLRequest>>(vm, URLRequestInfo);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Scripts see HeaderValue as "value". The fields are reached by offset, so the slot type has to
// match ASString.
const MemberInfo HeaderMembers[] = {
    {"name", nullptr, MemberLayout(offsetof(instance::URLRequestHeader, Name), SlotInfo::BT_String), 0},
    {"value", nullptr, MemberLayout(offsetof(instance::URLRequestHeader, HeaderValue), SlotInfo::BT_String),
     0},
};
#pragma GCC diagnostic pop

ClassTraits* MakeURLRequestHeader(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<instance::URLRequestHeader>>(
        vm, URLRequestHeaderInfo);
}

// URLLoader::Load has numbers for GET, POST, PUT and DELETE; HEAD and OPTIONS reach the queue as
// 0.
constexpr ConstantText MethodNames[] = {
    {"DELETE", "DELETE"},   {"GET", "GET"},   {"HEAD", "HEAD"},
    {"OPTIONS", "OPTIONS"}, {"POST", "POST"}, {"PUT", "PUT"},
};
// The members come from the same array that parameterizes the class below, so a new constant is
// added in one place.
constexpr auto MethodMembers = TextConstantMembers<MethodNames>();
ClassTraits* MakeURLRequestMethod(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<MethodNames>>(vm, URLRequestMethodInfo);
}

// The second texts have to equal the ones compared in URLLoader's format tests. If "binary"
// changed here alone, a script using the constant would get Format_Other.
constexpr ConstantText FormatNames[] = {{"BINARY", "binary"}, {"TEXT", "text"}, {"VARIABLES", "variables"}};
constexpr auto FormatMembers = TextConstantMembers<FormatNames>();
ClassTraits* MakeURLLoaderDataFormat(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<FormatNames>>(vm, URLLoaderDataFormatInfo);
}

const TypeInfo URLRequestHeaderType =
    NativeType(TypeInfo::Flag_Final, "URLRequestHeader", "flash.net", &ObjectType,
               sizeof(instance::URLRequestHeader), {}, {}, {}, HeaderMembers);
// The constant classes have no native fields, so the size of the bare Instance is enough.
const TypeInfo URLRequestMethodType = NativeType(TypeInfo::Flag_Final, "URLRequestMethod", "flash.net",
                                                 &ObjectType, sizeof(Instance), {}, MethodMembers);
const TypeInfo URLLoaderDataFormatType = NativeType(TypeInfo::Flag_Final, "URLLoaderDataFormat", "flash.net",
                                                    &ObjectType, sizeof(Instance), {}, FormatMembers);

} // namespace

// Not in the unnamed namespace like the three types above, because the tables of URLLoader and
// URLStream refer to it as a parameter type.
const TypeInfo URLRequestType = NativeType(TypeInfo::Flag_Final, "URLRequest", "flash.net", &ObjectType,
                                           sizeof(URLRequest), {}, {}, RequestMethods);
const ClassInfo URLRequestInfo = NativeInfo(URLRequestType, MakeURLRequest, {}, {}, RequestMethods);
const ClassInfo URLRequestHeaderInfo =
    NativeInfo(URLRequestHeaderType, MakeURLRequestHeader, {}, {}, {}, HeaderMembers);
const ClassInfo URLRequestMethodInfo =
    NativeInfo(URLRequestMethodType, MakeURLRequestMethod, {}, MethodMembers);
const ClassInfo URLLoaderDataFormatInfo =
    NativeInfo(URLLoaderDataFormatType, MakeURLLoaderDataFormat, {}, FormatMembers);

// The null entry marks the end, so new classes go before it. Only addresses are stored, which
// makes the table independent of the order in which the source files initialize their objects.
const ClassInfo* const URLClassTable[] = {
    &URLRequestInfo,   &URLRequestHeaderInfo, &URLRequestMethodInfo, &URLLoaderDataFormatInfo,
    &URLVariablesInfo, &URLLoaderInfo,        &URLStreamInfo,        nullptr,
};

} // namespace Classes

} // namespace Lodestone::Fx::AS3
