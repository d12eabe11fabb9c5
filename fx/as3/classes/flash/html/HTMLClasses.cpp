// flash.html: the HTML loader classes as names, constants and data fields; every member only logs.
#include "fx/as3/classes/flash/html/HTMLClasses.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/classes/flash/geom/GeomClasses.h"
#include "fx/as3/classes/flash/net/URLClasses.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// Describes five script classes to the VM through static tables. Each class has a type record and
// a class-info record built from the same member lists, and the info record also names a maker
// function that builds the class through MakeNativeClass. Accessors and methods all go to
// NotImplementedThunk, so the only stored state is the option fields declared here and the
// constants in the class object of HTMLPDFCapability. Both are reached by byte offset, so field
// types, slot kinds, registered sizes and the traits used by the makers have to agree.
// HTMLClassTable at the end lists the info records.
class HTMLWindowCreateOptionsRecord : public Instance
{
public:
    using Instance::Instance;
    // The flags are one byte each, 0 for false and 1 for true, and are published as BT_Boolean
    // slots. Changing the C++ type of one means checking its slot kind in the member table too.
    uint8_t Fullscreen = 0;
    // The numeric fields start as NaN, so a size or position that was not touched can be told from
    // an explicit 0. NaN compares unequal to itself, so code reading them has to test with
    // std::isnan and not with ==.
    double Height = std::nan("");
    uint8_t LocationBarVisible = 0;
    uint8_t MenuBarVisible = 0;
    uint8_t Resizable = 0;
    // The one flag that starts true: a fresh options object has scroll bars on and the other
    // window features off.
    uint8_t ScrollBarsVisible = 1;
    uint8_t StatusBarVisible = 0;
    uint8_t ToolBarVisible = 0;
    double Width = std::nan("");
    double X = std::nan("");
    double Y = std::nan("");
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
const MemberInfo HTMLWindowCreateOptionsMembers[] = {
    {"fullscreen", nullptr,
     MemberLayout(uint32_t(offsetof(HTMLWindowCreateOptionsRecord, Fullscreen)), SlotInfo::BT_Boolean), 0},
    {"height", nullptr,
     MemberLayout(uint32_t(offsetof(HTMLWindowCreateOptionsRecord, Height)), SlotInfo::BT_Number), 0},
    {"locationBarVisible", nullptr,
     MemberLayout(uint32_t(offsetof(HTMLWindowCreateOptionsRecord, LocationBarVisible)),
                  SlotInfo::BT_Boolean),
     0},
    {"menuBarVisible", nullptr,
     MemberLayout(uint32_t(offsetof(HTMLWindowCreateOptionsRecord, MenuBarVisible)), SlotInfo::BT_Boolean),
     0},
    {"resizable", nullptr,
     MemberLayout(uint32_t(offsetof(HTMLWindowCreateOptionsRecord, Resizable)), SlotInfo::BT_Boolean), 0},
    {"scrollBarsVisible", nullptr,
     MemberLayout(uint32_t(offsetof(HTMLWindowCreateOptionsRecord, ScrollBarsVisible)), SlotInfo::BT_Boolean),
     0},
    {"statusBarVisible", nullptr,
     MemberLayout(uint32_t(offsetof(HTMLWindowCreateOptionsRecord, StatusBarVisible)), SlotInfo::BT_Boolean),
     0},
    {"toolBarVisible", nullptr,
     MemberLayout(uint32_t(offsetof(HTMLWindowCreateOptionsRecord, ToolBarVisible)), SlotInfo::BT_Boolean),
     0},
    {"width", nullptr,
     MemberLayout(uint32_t(offsetof(HTMLWindowCreateOptionsRecord, Width)), SlotInfo::BT_Number), 0},
    {"x", nullptr, MemberLayout(uint32_t(offsetof(HTMLWindowCreateOptionsRecord, X)), SlotInfo::BT_Number),
     0},
    {"y", nullptr, MemberLayout(uint32_t(offsetof(HTMLWindowCreateOptionsRecord, Y)), SlotInfo::BT_Number),
     0},
};
#pragma GCC diagnostic pop

// The class object of HTMLPDFCapability. The constants belong to the class and not to its
// instances, so they are kept as ordinary fields of a NativeClass subclass, where the offsets in
// HTMLPDFCapabilityClassMembers can reach them.
class HTMLPDFCapabilityClass final : public NativeClass
{
public:
    // The body is empty, but the default initializers below run as part of construction, so the
    // constants hold their values as soon as the class object exists.
    explicit HTMLPDFCapabilityClass(ClassTraits& traits) : NativeClass(traits) {}
    // The constants stand in name order, so the values do not ascend: 3204 comes first, then 3201,
    // 3202 and 3203. Scripts can compare against the numbers, so reordering the fields must not
    // renumber them.
    int32_t ERROR_CANNOT_LOAD_READER = 3204;
    int32_t ERROR_INSTALLED_READER_NOT_FOUND = 3201;
    int32_t ERROR_INSTALLED_READER_TOO_OLD = 3202;
    int32_t ERROR_PREFERRED_READER_TOO_OLD = 3203;
    int32_t STATUS_OK = 0;
};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// These offsets are measured inside the class object, while those of the options table are
// measured inside an instance. They hold only as long as MakeHTMLPDFCapability builds the class as
// HTMLPDFCapabilityClass; in a plain NativeClass they would point past its end. Each row also
// passes true as a third layout argument, which the option fields leave out.
const MemberInfo HTMLPDFCapabilityClassMembers[] = {
    {"ERROR_CANNOT_LOAD_READER", nullptr,
     MemberLayout(uint32_t(offsetof(HTMLPDFCapabilityClass, ERROR_CANNOT_LOAD_READER)), SlotInfo::BT_Int,
                  true),
     0},
    {"ERROR_INSTALLED_READER_NOT_FOUND", nullptr,
     MemberLayout(uint32_t(offsetof(HTMLPDFCapabilityClass, ERROR_INSTALLED_READER_NOT_FOUND)),
                  SlotInfo::BT_Int, true),
     0},
    {"ERROR_INSTALLED_READER_TOO_OLD", nullptr,
     MemberLayout(uint32_t(offsetof(HTMLPDFCapabilityClass, ERROR_INSTALLED_READER_TOO_OLD)),
                  SlotInfo::BT_Int, true),
     0},
    {"ERROR_PREFERRED_READER_TOO_OLD", nullptr,
     MemberLayout(uint32_t(offsetof(HTMLPDFCapabilityClass, ERROR_PREFERRED_READER_TOO_OLD)),
                  SlotInfo::BT_Int, true),
     0},
    {"STATUS_OK", nullptr,
     MemberLayout(uint32_t(offsetof(HTMLPDFCapabilityClass, STATUS_OK)), SlotInfo::BT_Int, true), 0},
};
#pragma GCC diagnostic pop

// A signature array names the result type first and the parameter types after it, so a getter has
// a single element.
const TypeInfo* const HTMLLoaderAuthenticateGet[] = {&BooleanType};
// nullptr in first place means that there is no result. A setter therefore has two elements, the
// empty result and the type of the assigned value, and that type has to match the getter's.
const TypeInfo* const HTMLLoaderAuthenticateSet[] = {nullptr, &BooleanType};
const TypeInfo* const HTMLLoaderCacheResponseGet[] = {&BooleanType};
const TypeInfo* const HTMLLoaderCacheResponseSet[] = {nullptr, &BooleanType};
const TypeInfo* const HTMLLoaderHeightGet[] = {&NumberType};
const TypeInfo* const HTMLLoaderHeightSet[] = {nullptr, &NumberType};
const TypeInfo* const HTMLLoaderHistoryPositionGet[] = {&UIntType};
const TypeInfo* const HTMLLoaderHistoryPositionSet[] = {nullptr, &UIntType};
// The loader refers to its host here, and HTMLHost refers back to HTMLLoaderType. Only addresses
// are stored and the header declares the objects extern, so this circle works although the type
// records are defined further down.
const TypeInfo* const HTMLLoaderHtmlHostGet[] = {&HTMLHostType};
const TypeInfo* const HTMLLoaderHtmlHostSet[] = {nullptr, &HTMLHostType};
const TypeInfo* const HTMLLoaderManageCookiesGet[] = {&BooleanType};
const TypeInfo* const HTMLLoaderManageCookiesSet[] = {nullptr, &BooleanType};
const TypeInfo* const HTMLLoaderNavigateInSystemBrowserGet[] = {&BooleanType};
const TypeInfo* const HTMLLoaderNavigateInSystemBrowserSet[] = {nullptr, &BooleanType};
const TypeInfo* const HTMLLoaderPaintsDefaultBackgroundGet[] = {&BooleanType};
const TypeInfo* const HTMLLoaderPaintsDefaultBackgroundSet[] = {nullptr, &BooleanType};
const TypeInfo* const HTMLLoaderPlaceLoadStringContentInApplicationSandboxGet[] = {&BooleanType};
const TypeInfo* const HTMLLoaderPlaceLoadStringContentInApplicationSandboxSet[] = {nullptr, &BooleanType};
const TypeInfo* const HTMLLoaderRuntimeApplicationDomainGet[] = {&ApplicationDomainType};
const TypeInfo* const HTMLLoaderRuntimeApplicationDomainSet[] = {nullptr, &ApplicationDomainType};
const TypeInfo* const HTMLLoaderScrollHGet[] = {&NumberType};
const TypeInfo* const HTMLLoaderScrollHSet[] = {nullptr, &NumberType};
const TypeInfo* const HTMLLoaderScrollVGet[] = {&NumberType};
const TypeInfo* const HTMLLoaderScrollVSet[] = {nullptr, &NumberType};
const TypeInfo* const HTMLLoaderTextEncodingFallbackGet[] = {&StringType};
const TypeInfo* const HTMLLoaderTextEncodingFallbackSet[] = {nullptr, &StringType};
const TypeInfo* const HTMLLoaderTextEncodingOverrideGet[] = {&StringType};
const TypeInfo* const HTMLLoaderTextEncodingOverrideSet[] = {nullptr, &StringType};
const TypeInfo* const HTMLLoaderUseCacheGet[] = {&BooleanType};
const TypeInfo* const HTMLLoaderUseCacheSet[] = {nullptr, &BooleanType};
const TypeInfo* const HTMLLoaderUserAgentGet[] = {&StringType};
const TypeInfo* const HTMLLoaderUserAgentSet[] = {nullptr, &StringType};
const TypeInfo* const HTMLLoaderWidthGet[] = {&NumberType};
const TypeInfo* const HTMLLoaderWidthSet[] = {nullptr, &NumberType};
// From here to the window property there are getter arrays only, because these properties are
// read-only.
const TypeInfo* const HTMLLoaderContentHeightGet[] = {&NumberType};
const TypeInfo* const HTMLLoaderContentWidthGet[] = {&NumberType};
const TypeInfo* const HTMLLoaderHasFocusableContentGet[] = {&BooleanType};
const TypeInfo* const HTMLLoaderHistoryLengthGet[] = {&UIntType};
const TypeInfo* const HTMLLoaderLoadedGet[] = {&BooleanType};
const TypeInfo* const HTMLLoaderLocationGet[] = {&StringType};
// Declared as plain Object, so the signature promises nothing narrower about the value.
const TypeInfo* const HTMLLoaderWindowGet[] = {&ObjectType};
// A method with neither result nor parameters still needs an array of one element, since the first
// place stands for the result.
const TypeInfo* const HTMLLoaderCancelLoadArgs[] = {nullptr};
// Here the first place is filled: the method is declared to return an HTMLHistoryItem and takes
// one uint.
const TypeInfo* const HTMLLoaderGetHistoryAtArgs[] = {&HTMLHistoryItemType, &UIntType};
const TypeInfo* const HTMLLoaderHistoryBackArgs[] = {nullptr};
const TypeInfo* const HTMLLoaderHistoryForwardArgs[] = {nullptr};
// A signed int, unlike the uint of getHistoryAt and historyPosition, so a negative argument can be
// passed.
const TypeInfo* const HTMLLoaderHistoryGoArgs[] = {nullptr, &IntType};
const TypeInfo* const HTMLLoaderLoadArgs[] = {nullptr, &URLRequestType};
const TypeInfo* const HTMLLoaderLoadStringArgs[] = {nullptr, &StringType};
const TypeInfo* const HTMLLoaderReloadArgs[] = {nullptr};
// Each row joins a thunk, a signature, the script name and a kind. A read-write property takes two
// rows of the same name, told apart by Getter() and Setter(). Method() gives the least and the
// greatest argument count, and the greatest must equal the signature length minus the result: load
// has 2 elements, so 2 - 1 = 1 and Method(1, 1). constinit makes compilation fail unless the table
// can be filled before dynamic initialization, so the records built from it cannot find it empty.
// To give a member behaviour, replace the thunk in its row.
constinit const ThunkInfo HTMLLoaderInstanceMethods[] = {
    {NotImplementedThunk, HTMLLoaderAuthenticateGet, "authenticate", nullptr, Getter(), nullptr},
    {NotImplementedThunk, HTMLLoaderAuthenticateSet, "authenticate", nullptr, Setter(), nullptr},
    {NotImplementedThunk, HTMLLoaderCacheResponseGet, "cacheResponse", nullptr, Getter(), nullptr},
    {NotImplementedThunk, HTMLLoaderCacheResponseSet, "cacheResponse", nullptr, Setter(), nullptr},
    {NotImplementedThunk, HTMLLoaderHeightGet, "height", nullptr, Getter(), nullptr},
    {NotImplementedThunk, HTMLLoaderHeightSet, "height", nullptr, Setter(), nullptr},
    {NotImplementedThunk, HTMLLoaderHistoryPositionGet, "historyPosition", nullptr, Getter(), nullptr},
    {NotImplementedThunk, HTMLLoaderHistoryPositionSet, "historyPosition", nullptr, Setter(), nullptr},
    {NotImplementedThunk, HTMLLoaderHtmlHostGet, "htmlHost", nullptr, Getter(), nullptr},
    {NotImplementedThunk, HTMLLoaderHtmlHostSet, "htmlHost", nullptr, Setter(), nullptr},
    {NotImplementedThunk, HTMLLoaderManageCookiesGet, "manageCookies", nullptr, Getter(), nullptr},
    {NotImplementedThunk, HTMLLoaderManageCookiesSet, "manageCookies", nullptr, Setter(), nullptr},
    {NotImplementedThunk, HTMLLoaderNavigateInSystemBrowserGet, "navigateInSystemBrowser", nullptr, Getter(),
     nullptr},
    {NotImplementedThunk, HTMLLoaderNavigateInSystemBrowserSet, "navigateInSystemBrowser", nullptr, Setter(),
     nullptr},
    {NotImplementedThunk, HTMLLoaderPaintsDefaultBackgroundGet, "paintsDefaultBackground", nullptr, Getter(),
     nullptr},
    {NotImplementedThunk, HTMLLoaderPaintsDefaultBackgroundSet, "paintsDefaultBackground", nullptr, Setter(),
     nullptr},
    {NotImplementedThunk, HTMLLoaderPlaceLoadStringContentInApplicationSandboxGet,
     "placeLoadStringContentInApplicationSandbox", nullptr, Getter(), nullptr},
    {NotImplementedThunk, HTMLLoaderPlaceLoadStringContentInApplicationSandboxSet,
     "placeLoadStringContentInApplicationSandbox", nullptr, Setter(), nullptr},
    {NotImplementedThunk, HTMLLoaderRuntimeApplicationDomainGet, "runtimeApplicationDomain", nullptr,
     Getter(), nullptr},
    {NotImplementedThunk, HTMLLoaderRuntimeApplicationDomainSet, "runtimeApplicationDomain", nullptr,
     Setter(), nullptr},
    {NotImplementedThunk, HTMLLoaderScrollHGet, "scrollH", nullptr, Getter(), nullptr},
    {NotImplementedThunk, HTMLLoaderScrollHSet, "scrollH", nullptr, Setter(), nullptr},
    {NotImplementedThunk, HTMLLoaderScrollVGet, "scrollV", nullptr, Getter(), nullptr},
    {NotImplementedThunk, HTMLLoaderScrollVSet, "scrollV", nullptr, Setter(), nullptr},
    {NotImplementedThunk, HTMLLoaderTextEncodingFallbackGet, "textEncodingFallback", nullptr, Getter(),
     nullptr},
    {NotImplementedThunk, HTMLLoaderTextEncodingFallbackSet, "textEncodingFallback", nullptr, Setter(),
     nullptr},
    {NotImplementedThunk, HTMLLoaderTextEncodingOverrideGet, "textEncodingOverride", nullptr, Getter(),
     nullptr},
    {NotImplementedThunk, HTMLLoaderTextEncodingOverrideSet, "textEncodingOverride", nullptr, Setter(),
     nullptr},
    {NotImplementedThunk, HTMLLoaderUseCacheGet, "useCache", nullptr, Getter(), nullptr},
    {NotImplementedThunk, HTMLLoaderUseCacheSet, "useCache", nullptr, Setter(), nullptr},
    {NotImplementedThunk, HTMLLoaderUserAgentGet, "userAgent", nullptr, Getter(), nullptr},
    {NotImplementedThunk, HTMLLoaderUserAgentSet, "userAgent", nullptr, Setter(), nullptr},
    {NotImplementedThunk, HTMLLoaderWidthGet, "width", nullptr, Getter(), nullptr},
    {NotImplementedThunk, HTMLLoaderWidthSet, "width", nullptr, Setter(), nullptr},
    {NotImplementedThunk, HTMLLoaderContentHeightGet, "contentHeight", nullptr, Getter(), nullptr},
    {NotImplementedThunk, HTMLLoaderContentWidthGet, "contentWidth", nullptr, Getter(), nullptr},
    {NotImplementedThunk, HTMLLoaderHasFocusableContentGet, "hasFocusableContent", nullptr, Getter(),
     nullptr},
    {NotImplementedThunk, HTMLLoaderHistoryLengthGet, "historyLength", nullptr, Getter(), nullptr},
    {NotImplementedThunk, HTMLLoaderLoadedGet, "loaded", nullptr, Getter(), nullptr},
    {NotImplementedThunk, HTMLLoaderLocationGet, "location", nullptr, Getter(), nullptr},
    {NotImplementedThunk, HTMLLoaderWindowGet, "window", nullptr, Getter(), nullptr},
    {NotImplementedThunk, HTMLLoaderCancelLoadArgs, "cancelLoad", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, HTMLLoaderGetHistoryAtArgs, "getHistoryAt", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, HTMLLoaderHistoryBackArgs, "historyBack", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, HTMLLoaderHistoryForwardArgs, "historyForward", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, HTMLLoaderHistoryGoArgs, "historyGo", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, HTMLLoaderLoadArgs, "load", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, HTMLLoaderLoadStringArgs, "loadString", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, HTMLLoaderReloadArgs, "reload", nullptr, Method(0, 0), nullptr},
};

const TypeInfo* const HTMLHostHtmlLoaderGet[] = {&HTMLLoaderType};
const TypeInfo* const HTMLHostWindowRectGet[] = {&RectangleType};
const TypeInfo* const HTMLHostWindowRectSet[] = {nullptr, &RectangleType};
// Links three of the classes: createWindow on a host takes an HTMLWindowCreateOptions and is
// declared to return an HTMLLoader.
const TypeInfo* const HTMLHostCreateWindowArgs[] = {&HTMLLoaderType, &HTMLWindowCreateOptionsType};
const TypeInfo* const HTMLHostUpdateLocationArgs[] = {nullptr, &StringType};
const TypeInfo* const HTMLHostUpdateStatusArgs[] = {nullptr, &StringType};
const TypeInfo* const HTMLHostUpdateTitleArgs[] = {nullptr, &StringType};
const TypeInfo* const HTMLHostWindowBlurArgs[] = {nullptr};
const TypeInfo* const HTMLHostWindowCloseArgs[] = {nullptr};
const TypeInfo* const HTMLHostWindowFocusArgs[] = {nullptr};
// htmlLoader has a getter row only, while windowRect has both. The counts follow the signatures as
// in the loader's table: updateTitle has two elements and so one argument, windowBlur has one
// element and so none.
constinit const ThunkInfo HTMLHostInstanceMethods[] = {
    {NotImplementedThunk, HTMLHostHtmlLoaderGet, "htmlLoader", nullptr, Getter(), nullptr},
    {NotImplementedThunk, HTMLHostWindowRectGet, "windowRect", nullptr, Getter(), nullptr},
    {NotImplementedThunk, HTMLHostWindowRectSet, "windowRect", nullptr, Setter(), nullptr},
    {NotImplementedThunk, HTMLHostCreateWindowArgs, "createWindow", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, HTMLHostUpdateLocationArgs, "updateLocation", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, HTMLHostUpdateStatusArgs, "updateStatus", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, HTMLHostUpdateTitleArgs, "updateTitle", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, HTMLHostWindowBlurArgs, "windowBlur", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, HTMLHostWindowCloseArgs, "windowClose", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, HTMLHostWindowFocusArgs, "windowFocus", nullptr, Method(0, 0), nullptr},
};

// A history item has getters and no setters, so the class declares nothing that a script could
// assign.
const TypeInfo* const HTMLHistoryItemIsPostGet[] = {&BooleanType};
const TypeInfo* const HTMLHistoryItemOriginalUrlGet[] = {&StringType};
const TypeInfo* const HTMLHistoryItemTitleGet[] = {&StringType};
const TypeInfo* const HTMLHistoryItemUrlGet[] = {&StringType};
// Rows are paired with signatures by hand. The three String arrays have equal content, but giving
// one of those rows the isPost array would compile and wrongly declare it as Boolean.
constinit const ThunkInfo HTMLHistoryItemInstanceMethods[] = {
    {NotImplementedThunk, HTMLHistoryItemIsPostGet, "isPost", nullptr, Getter(), nullptr},
    {NotImplementedThunk, HTMLHistoryItemOriginalUrlGet, "originalUrl", nullptr, Getter(), nullptr},
    {NotImplementedThunk, HTMLHistoryItemTitleGet, "title", nullptr, Getter(), nullptr},
    {NotImplementedThunk, HTMLHistoryItemUrlGet, "url", nullptr, Getter(), nullptr},
};

// The makers are declared ahead of their bodies because each class-info record below takes the
// address of its maker, while the maker refers back to the record. The unnamed namespace reopened
// further down is the same one, so these declarations and the later definitions match.
ClassTraits* MakeHTMLLoader(VM& vm);
ClassTraits* MakeHTMLHost(VM& vm);
ClassTraits* MakeHTMLHistoryItem(VM& vm);
ClassTraits* MakeHTMLPDFCapability(VM& vm);
ClassTraits* MakeHTMLWindowCreateOptions(VM& vm);

} // namespace

// After the base type and the instance size come four member lists: class methods, class members,
// instance methods and instance members. HTMLLoader fills only the third. It adds no fields, so
// its size is that of instance::Sprite, and MakeHTMLLoader has to use the same type. The extern
// declaration in the header gives this const object external linkage; without it the object would
// be local to this source file.
const TypeInfo HTMLLoaderType =
    NativeType(TypeInfo::Flag_Placeholder, "HTMLLoader", "flash.html", &SpriteType, sizeof(instance::Sprite),
               {}, {}, HTMLLoaderInstanceMethods, {});
// Takes the same four lists in the same order as the type record. A list changed in one has to be
// changed in the other, or the two would describe different members.
const ClassInfo HTMLLoaderInfo =
    NativeInfo(HTMLLoaderType, MakeHTMLLoader, {}, {}, HTMLLoaderInstanceMethods, {});
// HTMLHost derives straight from Object and stores nothing, so the size of a bare Instance is
// enough.
const TypeInfo HTMLHostType = NativeType(TypeInfo::Flag_Placeholder, "HTMLHost", "flash.html", &ObjectType,
                                         sizeof(Instance), {}, {}, HTMLHostInstanceMethods, {});
const ClassInfo HTMLHostInfo = NativeInfo(HTMLHostType, MakeHTMLHost, {}, {}, HTMLHostInstanceMethods, {});
// With the size of a bare Instance there is no room for a title or a URL. Getters that return
// stored values would first need a record type of their own, as the window options have.
const TypeInfo HTMLHistoryItemType =
    NativeType(TypeInfo::Flag_Placeholder, "HTMLHistoryItem", "flash.html", &ObjectType, sizeof(Instance), {},
               {}, HTMLHistoryItemInstanceMethods, {});
const ClassInfo HTMLHistoryItemInfo =
    NativeInfo(HTMLHistoryItemType, MakeHTMLHistoryItem, {}, {}, HTMLHistoryItemInstanceMethods, {});
// The only one of the five that is also marked final. Its constants go into the second list, for
// class members, and the instance size stays sizeof(Instance) because the values live in the class
// object.
const TypeInfo HTMLPDFCapabilityType =
    NativeType(TypeInfo::Flag_Placeholder | TypeInfo::Flag_Final, "HTMLPDFCapability", "flash.html",
               &ObjectType, sizeof(Instance), {}, HTMLPDFCapabilityClassMembers, {}, {});
const ClassInfo HTMLPDFCapabilityInfo =
    NativeInfo(HTMLPDFCapabilityType, MakeHTMLPDFCapability, {}, HTMLPDFCapabilityClassMembers, {}, {});
// The size has to be that of the record: the member offsets lie beyond the Instance base, so with
// sizeof(Instance) the slots would fall outside the registered size. Only the fourth list is
// filled, as the class has fields and no methods.
const TypeInfo HTMLWindowCreateOptionsType =
    NativeType(TypeInfo::Flag_Placeholder, "HTMLWindowCreateOptions", "flash.html", &ObjectType,
               sizeof(HTMLWindowCreateOptionsRecord), {}, {}, {}, HTMLWindowCreateOptionsMembers);
const ClassInfo HTMLWindowCreateOptionsInfo = NativeInfo(
    HTMLWindowCreateOptionsType, MakeHTMLWindowCreateOptions, {}, {}, {}, HTMLWindowCreateOptionsMembers);

namespace
{

// The Sprite in the traits matches the base type and the size given in HTMLLoaderType, so a loader
// is built as a display object although its own members are placeholders.
ClassTraits* MakeHTMLLoader(VM& vm)
{
    return MakeNativeClass<NativeClass, DisplayInstanceTraits<instance::Sprite>>(vm, HTMLLoaderInfo);
}
// A class with neither constants nor fields needs only the plain pair, NativeClass for the class
// object and InstanceTraits for its instances. HTMLHistoryItem is built the same way.
ClassTraits* MakeHTMLHost(VM& vm)
{
    return MakeNativeClass<NativeClass, InstanceTraits>(vm, HTMLHostInfo);
}
ClassTraits* MakeHTMLHistoryItem(VM& vm)
{
    return MakeNativeClass<NativeClass, InstanceTraits>(vm, HTMLHistoryItemInfo);
}
// Here the class object itself is special: the first template argument has to be the subclass that
// holds the constants, while the instances stay plain.
ClassTraits* MakeHTMLPDFCapability(VM& vm)
{
    return MakeNativeClass<HTMLPDFCapabilityClass, InstanceTraits>(vm, HTMLPDFCapabilityInfo);
}
// The reverse case: the class object is plain and the traits name the record, the type for which
// the offsets in HTMLWindowCreateOptionsMembers were computed.
ClassTraits* MakeHTMLWindowCreateOptions(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<HTMLWindowCreateOptionsRecord>>(
        vm, HTMLWindowCreateOptionsInfo);
}

} // namespace

// The header declares this array without a length, so code elsewhere cannot take its size and has
// to stop at the nullptr. New entries go before it; an entry placed after it would not be reached.
const ClassInfo* const HTMLClassTable[] = {
    &HTMLLoaderInfo,
    &HTMLHostInfo,
    &HTMLHistoryItemInfo,
    &HTMLPDFCapabilityInfo,
    &HTMLWindowCreateOptionsInfo,
    nullptr,
};

} // namespace Lodestone::Fx::AS3::Classes
