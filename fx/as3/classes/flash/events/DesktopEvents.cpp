// The desktop-runtime event classes: OutputProgressEvent, and eleven classes that carry their type
// constants and data slots while their accessors only log.
#include "fx/as3/classes/flash/events/DesktopEvents.h"
#include "fx/as3/classes/Date.h"
#include "fx/as3/classes/NumberConversions.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/filesystem/FilesystemClasses.h"
#include "fx/as3/classes/flash/geom/GeomClasses.h"

#include <cstddef>

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Answers this class, so that a clone of an OutputProgressEvent is made as one and not as the
// class the base would name.
Class* OutputProgressEvent::GetCloneClass()
{
    return Classes::NativeClassOf(GetVM(), Classes::OutputProgressEventType);
}

FileListEvent::~FileListEvent() = default;

// Passes the collector on to the base class's references first, then to the one added here. A
// counted reference left out of this walk would be unknown to the collector, so a new SPtr field
// in the class needs its own line.
void FileListEvent::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Event::ForEachChild_GC(collector, visitor);
    Files.Visit(collector, visitor);
}

// DropAction is built from the machine's own string manager, so the slot holds a real empty string
// from the start; the two object slots keep their default state.
NativeDragEvent::NativeDragEvent(InstanceTraits& traits)
    : MouseEvent(traits), DropAction(traits.GetVM().GetStringManager().CreateEmptyString())
{
}

NativeDragEvent::~NativeDragEvent() = default;

// The walk starts at MouseEvent, the direct base, so that references held there are reached too.
// DropAction is not visited: it is a string, and holds no script object that could lead back to
// this event.
void NativeDragEvent::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    MouseEvent::ForEachChild_GC(collector, visitor);
    AllowedActions.Visit(collector, visitor);
    Clipboard.Visit(collector, visitor);
}

HTMLUncaughtScriptExceptionEvent::~HTMLUncaughtScriptExceptionEvent() = default;

// ExceptionValue is a Value and not an SPtr, so it hands the visitor on through its own
// ForEachChild_GC, while StackTrace is visited as a plain object reference.
void HTMLUncaughtScriptExceptionEvent::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Event::ForEachChild_GC(collector, visitor);
    ExceptionValue.ForEachChild_GC(collector, visitor);
    StackTrace.Visit(collector, visitor);
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;

// Marks the types whose methods are stubs. OutputProgressEventType passes 0 instead, since its
// thunks have bodies.
constexpr uint32_t Placeholder = TypeInfo::Flag_Placeholder;

// These arrays have one entry, the result type, because the getters that use them take no
// arguments.
const TypeInfo* const FileResult[] = {&FileType};
const TypeInfo* const RectangleResult[] = {&RectangleType};
const TypeInfo* const DateResult[] = {&DateType};

// Makes one getter entry; the result parameter is a signature array, not a type. No setter entry
// is made with it, so a property declared this way has only its reading side in the table.
#define LS_STUB(result, name)                                                                                \
    {                                                                                                        \
        NotImplementedThunk, result, name, nullptr, Getter(), nullptr                                        \
    }
#define LS_CLONE                                                                                             \
    {                                                                                                        \
        NotImplementedThunk, EventResult, "clone", nullptr, Method(0, 0), nullptr                            \
    }
#define LS_TO_STRING                                                                                         \
    {                                                                                                        \
        NotImplementedThunk, StringResult, "toString", nullptr, Method(0, 0), nullptr                        \
    }

// ---- OutputProgressEvent

using instance::OutputProgressEvent;

// One body serves both counts, with the field chosen by the member pointer M. The result is NaN
// first, and stays so when self is not an OutputProgressEvent. The count goes out as a double,
// which is exact up to 2^53: a stored 9007199254740993 reads as 9007199254740992.
template <uint64_t instance::ProgressEvent::*M>
void GetCount(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    r.Set(std::nan(""));
    if (auto* e = NativeOf<OutputProgressEvent>(self)) r.Set(double(e->*M));
}

// Writes the count only if self is an OutputProgressEvent, an argument was passed and it converts
// to a number; otherwise the old count stays. The order of the tests matters, as argc has to be
// checked before argv[0] is read.
template <uint64_t instance::ProgressEvent::*M>
void SetCount(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    double v = 0;
    if (auto* e = NativeOf<OutputProgressEvent>(self); e && argc && argv[0].ToNumber(v))
        e->*M = ToUInt64Count(v);
}

// The class name comes first, then the property names as scripts see them. ToStringMethod gets the
// array and its size as template arguments, so a property added here is counted without further
// change.
inline constexpr const char* OutputNames[] = {
    "OutputProgressEvent", "type", "bubbles", "cancelable", "eventPhase", "bytesPending", "bytesTotal"};

// bytesPending has no storage of its own: both of its thunks work on BytesLoaded. Setting
// bytesPending to 10 therefore makes ProgressEvent's loaded count 10 as well.
constinit const ThunkInfo OutputMethods[] = {
    {GetCount<&instance::ProgressEvent::BytesLoaded>, NumberResult, "bytesPending", nullptr, Getter(),
     nullptr},
    {SetCount<&instance::ProgressEvent::BytesLoaded>, NumberArg, "bytesPending", nullptr, Setter(), nullptr},
    {GetCount<&instance::ProgressEvent::BytesTotal>, NumberResult, "bytesTotal", nullptr, Getter(), nullptr},
    {SetCount<&instance::ProgressEvent::BytesTotal>, NumberArg, "bytesTotal", nullptr, Setter(), nullptr},
    {CloneMethod<OutputProgressEvent>, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {ToStringMethod<OutputNames, std::size(OutputNames)>, StringResult, "toString", nullptr, Method(0, 0),
     nullptr},
};
inline constexpr std::array<ConstantText, 1> OutputConstants = {{{"OUTPUT_PROGRESS", "outputProgress"}}};
constexpr auto OutputMembers = TextConstantMembers<OutputConstants>();

// ---- the placeholder classes

inline constexpr std::array<ConstantText, 1> InvokeConstants = {{{"INVOKE", "invoke"}}};
// There is no toString entry in this table, unlike in most of the stub tables below.
constinit const ThunkInfo InvokeMethods[] = {
    LS_STUB(ArrayResult, "arguments"),
    LS_STUB(FileResult, "currentDirectory"),
    LS_CLONE,
};

// Only DRM_AUTHENTICATE names an event type; the other two texts are values for the
// authenticationType property.
inline constexpr std::array<ConstantText, 3> AuthenticateConstants = {{
    {"AUTHENTICATION_TYPE_DRM", "drm"},
    {"AUTHENTICATION_TYPE_PROXY", "proxy"},
    {"DRM_AUTHENTICATE", "drmAuthenticate"},
}};
constinit const ThunkInfo AuthenticateMethods[] = {
    LS_STUB(StringResult, "authenticationType"),
    LS_STUB(StringResult, "header"),
    LS_STUB(StringResult, "passwordPrompt"),
    LS_STUB(StringResult, "urlPrompt"),
    LS_STUB(StringResult, "usernamePrompt"),
    LS_CLONE,
    LS_TO_STRING,
};

// No method table goes with these constants: the class's one property, files, is a data slot
// described in FileListMembers.
inline constexpr std::array<ConstantText, 2> FileListConstants = {{
    {"DIRECTORY_LISTING", "directoryListing"},
    {"SELECT_MULTIPLE", "selectMultiple"},
}};

inline constexpr std::array<ConstantText, 4> BoundsConstants = {{
    {"MOVE", "move"},
    {"MOVING", "moving"},
    {"RESIZE", "resize"},
    {"RESIZING", "resizing"},
}};
// The rectangles have no field behind them, and the class is made over the plain Event record, so
// giving these getters bodies would first need an instance class to hold the two values.
constinit const ThunkInfo BoundsMethods[] = {
    LS_STUB(RectangleResult, "afterBounds"),
    LS_STUB(RectangleResult, "beforeBounds"),
    LS_CLONE,
    LS_TO_STRING,
};

inline constexpr std::array<ConstantText, 1> BrowserConstants = {{{"BROWSER_INVOKE", "browserInvoke"}}};
constinit const ThunkInfo BrowserMethods[] = {
    LS_STUB(ArrayResult, "arguments"),       LS_STUB(BooleanResult, "isHTTPS"),
    LS_STUB(BooleanResult, "isUserEvent"),   LS_STUB(StringResult, "sandboxType"),
    LS_STUB(StringResult, "securityDomain"), LS_CLONE,
};

inline constexpr std::array<ConstantText, 2> DisplayStateConstants = {{
    {"DISPLAY_STATE_CHANGE", "displayStateChange"},
    {"DISPLAY_STATE_CHANGING", "displayStateChanging"},
}};
constinit const ThunkInfo DisplayStateMethods[] = {
    LS_STUB(StringResult, "afterDisplayState"),
    LS_STUB(StringResult, "beforeDisplayState"),
    LS_CLONE,
    LS_TO_STRING,
};

// No constants table accompanies this one, so the type is registered with an empty class member
// list and MakeScreenMouse uses a plain NativeClass.
constinit const ThunkInfo ScreenMouseMethods[] = {
    LS_STUB(NumberResult, "screenX"),
    LS_STUB(NumberResult, "screenY"),
    LS_CLONE,
    LS_TO_STRING,
};

inline constexpr std::array<ConstantText, 7> DragConstants = {{
    {"NATIVE_DRAG_COMPLETE", "nativeDragComplete"},
    {"NATIVE_DRAG_DROP", "nativeDragDrop"},
    {"NATIVE_DRAG_ENTER", "nativeDragEnter"},
    {"NATIVE_DRAG_EXIT", "nativeDragExit"},
    {"NATIVE_DRAG_OVER", "nativeDragOver"},
    {"NATIVE_DRAG_START", "nativeDragStart"},
    {"NATIVE_DRAG_UPDATE", "nativeDragUpdate"},
}};
// Enough for NativeDragEvent, whose three properties are data slots in DragMembers and need no
// accessor entries.
constinit const ThunkInfo CloneAndToString[] = {LS_CLONE, LS_TO_STRING};

inline constexpr std::array<ConstantText, 1> ErrorConstants = {{{"DRM_ERROR", "drmError"}}};
// Covers only what is added to ErrorEvent, the parent given in ErrorType.
constinit const ThunkInfo ErrorMethods[] = {LS_STUB(IntResult, "subErrorID"), LS_CLONE, LS_TO_STRING};

inline constexpr std::array<ConstantText, 1> StatusConstants = {{{"DRM_STATUS", "drmStatus"}}};
constinit const ThunkInfo StatusMethods[] = {
    LS_STUB(StringResult, "detail"),
    LS_STUB(BooleanResult, "isAnonymous"),
    LS_STUB(BooleanResult, "isAvailableOffline"),
    LS_STUB(UIntResult, "offlineLeasePeriod"),
    LS_STUB(ObjectResult, "policies"),
    LS_STUB(DateResult, "voucherEndDate"),
    LS_CLONE,
    LS_TO_STRING,
};

// The class's two properties are slots in UncaughtMembers, which leaves clone as the only method
// to declare.
constinit const ThunkInfo UncaughtMethods[] = {LS_CLONE};

#undef LS_STUB
#undef LS_CLONE
#undef LS_TO_STRING

// The class object whose one constant holds a script value, left undefined.
class UncaughtClass final : public NativeClass
{
public:
    explicit UncaughtClass(ClassTraits& traits) : NativeClass(traits) {}
    Value UncaughtScriptException;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// A slot is found by its byte offset in the instance, so a script reaches the field without a
// thunk. The BT_ code has to match the C++ field: BT_ObjectCpp for an SPtr, BT_String for an
// ASString, BT_Value for a Value. A mismatch would make the machine read the bytes as the wrong
// kind. These classes have virtual functions and so are not standard-layout, which is why the
// offsetof warning is switched off around the tables.
const MemberInfo FileListMembers[] = {
    {"files", nullptr, MemberLayout(offsetof(instance::FileListEvent, Files), SlotInfo::BT_ObjectCpp), 0},
};
// Unlike the stubbed properties, these slots have real storage in NativeDragEvent. Changing a
// field's type there means changing its BT_ code here.
const MemberInfo DragMembers[] = {
    {"allowedActions", nullptr,
     MemberLayout(offsetof(instance::NativeDragEvent, AllowedActions), SlotInfo::BT_ObjectCpp), 0},
    {"clipboard", nullptr,
     MemberLayout(offsetof(instance::NativeDragEvent, Clipboard), SlotInfo::BT_ObjectCpp), 0},
    {"dropAction", nullptr,
     MemberLayout(offsetof(instance::NativeDragEvent, DropAction), SlotInfo::BT_String), 0},
};
const MemberInfo UncaughtMembers[] = {
    {"exceptionValue", nullptr,
     MemberLayout(offsetof(instance::HTMLUncaughtScriptExceptionEvent, ExceptionValue), SlotInfo::BT_Value),
     0},
    {"stackTrace", nullptr,
     MemberLayout(offsetof(instance::HTMLUncaughtScriptExceptionEvent, StackTrace), SlotInfo::BT_ObjectCpp),
     0},
};
// The offset is taken in UncaughtClass, the class object, and not in the event instance, since the
// constant belongs to the class.
const MemberInfo UncaughtClassMembers[] = {
    {"UNCAUGHT_SCRIPT_EXCEPTION", nullptr,
     MemberLayout(offsetof(UncaughtClass, UncaughtScriptException), SlotInfo::BT_Value, true), 0},
};
#pragma GCC diagnostic pop

// Each member list is derived from its text table, so a new constant is added to the table alone.
// The lists are at namespace scope because the type and class records below are built from them
// and live as long as the program.
constexpr auto InvokeMembers = TextConstantMembers<InvokeConstants>();
constexpr auto AuthenticateMembers = TextConstantMembers<AuthenticateConstants>();
constexpr auto FileListClassMembers = TextConstantMembers<FileListConstants>();
constexpr auto BoundsMembers = TextConstantMembers<BoundsConstants>();
constexpr auto BrowserMembers = TextConstantMembers<BrowserConstants>();
constexpr auto DisplayStateMembers = TextConstantMembers<DisplayStateConstants>();
constexpr auto DragClassMembers = TextConstantMembers<DragConstants>();
constexpr auto ErrorClassMembers = TextConstantMembers<ErrorConstants>();
constexpr auto StatusClassMembers = TextConstantMembers<StatusConstants>();

// Declared ahead because the references run both ways: each ClassInfo below is given its Make
// function, and each Make function passes on that ClassInfo.
ClassTraits* MakeOutput(VM& vm);
ClassTraits* MakeInvoke(VM& vm);
ClassTraits* MakeAuthenticate(VM& vm);
ClassTraits* MakeFileList(VM& vm);
ClassTraits* MakeBounds(VM& vm);
ClassTraits* MakeBrowser(VM& vm);
ClassTraits* MakeDisplayState(VM& vm);
ClassTraits* MakeScreenMouse(VM& vm);
ClassTraits* MakeDrag(VM& vm);
ClassTraits* MakeError(VM& vm);
ClassTraits* MakeStatus(VM& vm);
ClassTraits* MakeUncaught(VM& vm);

// In each of these records the parent and the size have to agree with the instance class chosen in
// the matching Make function. Here that is EventType with sizeof(Event), as MakeInvoke builds over
// instance::Event.
const TypeInfo InvokeType = NativeType(Placeholder, "InvokeEvent", "flash.events", &EventType,
                                       sizeof(instance::Event), {}, InvokeMembers, InvokeMethods);
const ClassInfo InvokeInfo = NativeInfo(InvokeType, MakeInvoke, {}, InvokeMembers, InvokeMethods);
const TypeInfo AuthenticateType =
    NativeType(Placeholder, "DRMAuthenticateEvent", "flash.events", &EventType, sizeof(instance::Event), {},
               AuthenticateMembers, AuthenticateMethods);
const ClassInfo AuthenticateInfo =
    NativeInfo(AuthenticateType, MakeAuthenticate, {}, AuthenticateMembers, AuthenticateMethods);
// The size is FileListEvent's own, because the Files field lies beyond Event's record. The empty
// list stands where the methods would go, and the slots follow it.
const TypeInfo FileListType =
    NativeType(Placeholder, "FileListEvent", "flash.events", &EventType, sizeof(instance::FileListEvent), {},
               FileListClassMembers, {}, FileListMembers);
const ClassInfo FileListInfo =
    NativeInfo(FileListType, MakeFileList, {}, FileListClassMembers, {}, FileListMembers);
const TypeInfo BoundsType = NativeType(Placeholder, "NativeWindowBoundsEvent", "flash.events", &EventType,
                                       sizeof(instance::Event), {}, BoundsMembers, BoundsMethods);
const ClassInfo BoundsInfo = NativeInfo(BoundsType, MakeBounds, {}, BoundsMembers, BoundsMethods);
const TypeInfo BrowserType = NativeType(Placeholder, "BrowserInvokeEvent", "flash.events", &EventType,
                                        sizeof(instance::Event), {}, BrowserMembers, BrowserMethods);
const ClassInfo BrowserInfo = NativeInfo(BrowserType, MakeBrowser, {}, BrowserMembers, BrowserMethods);
const TypeInfo DisplayStateType =
    NativeType(Placeholder, "NativeWindowDisplayStateEvent", "flash.events", &EventType,
               sizeof(instance::Event), {}, DisplayStateMembers, DisplayStateMethods);
const ClassInfo DisplayStateInfo =
    NativeInfo(DisplayStateType, MakeDisplayState, {}, DisplayStateMembers, DisplayStateMethods);
// The parent is MouseEventType and the size is MouseEvent's, so the inherited mouse properties
// find their fields. The second empty list says that the class has no constants.
const TypeInfo ScreenMouseType = NativeType(Placeholder, "ScreenMouseEvent", "flash.events", &MouseEventType,
                                            sizeof(instance::MouseEvent), {}, {}, ScreenMouseMethods);
const ClassInfo ScreenMouseInfo = NativeInfo(ScreenMouseType, MakeScreenMouse, {}, {}, ScreenMouseMethods);
// Its type is defined further down, outside the unnamed namespace, and is known here through the
// extern declaration in the header.
const ClassInfo DragInfo =
    NativeInfo(NativeDragEventType, MakeDrag, {}, DragClassMembers, CloneAndToString, DragMembers);
// Derives from ErrorEventType and uses ErrorEvent's size, as subErrorID is a stub without a field.
const TypeInfo ErrorType = NativeType(Placeholder, "DRMErrorEvent", "flash.events", &ErrorEventType,
                                      sizeof(instance::ErrorEvent), {}, ErrorClassMembers, ErrorMethods);
const ClassInfo ErrorInfo = NativeInfo(ErrorType, MakeError, {}, ErrorClassMembers, ErrorMethods);
const TypeInfo StatusType = NativeType(Placeholder, "DRMStatusEvent", "flash.events", &EventType,
                                       sizeof(instance::Event), {}, StatusClassMembers, StatusMethods);
const ClassInfo StatusInfo = NativeInfo(StatusType, MakeStatus, {}, StatusClassMembers, StatusMethods);
// Two slot tables are passed: UncaughtClassMembers for the class object and UncaughtMembers for
// the instances. Exchanging them would apply offsets of one object to the other.
const ClassInfo UncaughtInfo = NativeInfo(HTMLUncaughtScriptExceptionEventType, MakeUncaught, {},
                                          UncaughtClassMembers, UncaughtMethods, UncaughtMembers);

template <const auto& Table, class I>
ClassTraits* MakeWith(VM& vm, const ClassInfo& info)
{
    return MakeNativeClass<TextConstantsClass<Table>, EventInstanceTraits<I>>(vm, info);
}

ClassTraits* MakeOutput(VM& vm)
{
    return MakeWith<OutputConstants, OutputProgressEvent>(vm, OutputProgressEventInfo);
}
ClassTraits* MakeInvoke(VM& vm)
{
    return MakeWith<InvokeConstants, instance::Event>(vm, InvokeInfo);
}
ClassTraits* MakeAuthenticate(VM& vm)
{
    return MakeWith<AuthenticateConstants, instance::Event>(vm, AuthenticateInfo);
}
// Takes FileListEvent and not Event, as the offset in FileListMembers is only valid in that
// record.
ClassTraits* MakeFileList(VM& vm)
{
    return MakeWith<FileListConstants, instance::FileListEvent>(vm, FileListInfo);
}
ClassTraits* MakeBounds(VM& vm)
{
    return MakeWith<BoundsConstants, instance::Event>(vm, BoundsInfo);
}
ClassTraits* MakeBrowser(VM& vm)
{
    return MakeWith<BrowserConstants, instance::Event>(vm, BrowserInfo);
}
ClassTraits* MakeDisplayState(VM& vm)
{
    return MakeWith<DisplayStateConstants, instance::Event>(vm, DisplayStateInfo);
}
// Does not go through MakeWith, which needs a constants table.
ClassTraits* MakeScreenMouse(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<instance::MouseEvent>>(vm, ScreenMouseInfo);
}
ClassTraits* MakeDrag(VM& vm)
{
    return MakeWith<DragConstants, instance::NativeDragEvent>(vm, DragInfo);
}
ClassTraits* MakeError(VM& vm)
{
    return MakeWith<ErrorConstants, instance::ErrorEvent>(vm, ErrorInfo);
}
ClassTraits* MakeStatus(VM& vm)
{
    return MakeWith<StatusConstants, instance::Event>(vm, StatusInfo);
}
// Uses UncaughtClass because the constant is a script value, which a table of texts cannot
// describe.
ClassTraits* MakeUncaught(VM& vm)
{
    return MakeNativeClass<UncaughtClass, EventInstanceTraits<instance::HTMLUncaughtScriptExceptionEvent>>(
        vm, UncaughtInfo);
}

} // namespace

// OutputProgressEvent adds no fields to ProgressEvent, yet the parent named here is EventType. The
// counts are reached through the thunks in OutputMethods, which first check that self is an
// OutputProgressEvent.
const TypeInfo OutputProgressEventType =
    NativeType(0, "OutputProgressEvent", "flash.events", &EventType, sizeof(OutputProgressEvent), {},
               OutputMembers, OutputMethods);
const ClassInfo OutputProgressEventInfo =
    NativeInfo(OutputProgressEventType, MakeOutput, {}, OutputMembers, OutputMethods);
// Defined outside the unnamed namespace because the header declares it extern; its ClassInfo stays
// private to the unnamed namespace and is reached through the table below.
const TypeInfo NativeDragEventType =
    NativeType(Placeholder, "NativeDragEvent", "flash.events", &MouseEventType,
               sizeof(instance::NativeDragEvent), {}, DragClassMembers, CloneAndToString, DragMembers);
const TypeInfo HTMLUncaughtScriptExceptionEventType =
    NativeType(Placeholder, "HTMLUncaughtScriptExceptionEvent", "flash.events", &EventType,
               sizeof(instance::HTMLUncaughtScriptExceptionEvent), {}, UncaughtClassMembers, UncaughtMethods,
               UncaughtMembers);

// The header declares this array without a size, so the null entry is the only mark of its end and
// must stay last. The class records in the unnamed namespace can be reached from elsewhere only
// through this table, so a new class needs an entry here, before the null.
const ClassInfo* const DesktopEventClassTable[] = {
    &InvokeInfo,      &AuthenticateInfo, &FileListInfo,
    &BoundsInfo,      &BrowserInfo,      &DisplayStateInfo,
    &ScreenMouseInfo, &DragInfo,         &OutputProgressEventInfo,
    &ErrorInfo,       &StatusInfo,       &UncaughtInfo,
    nullptr,
};

} // namespace Classes

} // namespace Lodestone::Fx::AS3
