// The desktop-runtime classes on a movie of the movie root: OutputProgressEvent and the other desktop
// events, the placeholder classes (one walk over every stub, then their constants and data slots),
// Accelerometer and Geolocation with and without a sensor state, ExtensionContext with and without a
// handler, and Clipboard over a clipboard store.
#include "tests/fx/as3/classes/flash/system/PlayerClassesFixture.h"

#include "fx/DeviceStates.h"
#include "fx/Value.h"
#include "fx/as3/classes/flash/desktop/ClipboardClasses.h"
#include "fx/as3/classes/flash/desktop/DesktopClasses.h"
#include "fx/as3/classes/flash/display/NativeWindowClasses.h"
#include "fx/as3/classes/flash/events/DesktopEvents.h"
#include "fx/as3/classes/flash/html/HTMLClasses.h"
#include "fx/as3/classes/flash/net/URLRequestDefaults.h"
#include "fx/as3/classes/flash/printing/PrintingClasses.h"
#include "fx/as3/classes/flash/sampler/SamplerClasses.h"
#include "fx/as3/classes/flash/security/SecurityClasses.h"
#include "fx/as3/classes/flash/xml/XMLDomClasses.h"
#include "fx/core/MovieRecords.h"
#include "fx/load/TextEditingStates.h"
#include "kernel/UTF8Util.h"

#include <cmath>
#include <string>
#include <vector>

namespace PlayerTest
{
namespace
{

// Shared helpers for these tests. Const reads from the class object rather than an instance, so it
// reaches statics. Collect forces a collection, which lets a test see what happens when a script
// object dies.
class DesktopClassesTest : public PlayerClassesFixture
{
protected:
    Value Const(const char* cls, const char* name) { return Get(ClassOf(cls), name); }
    // An object still held by a local Value survives this, so tests end the scope of such locals
    // or reset them before calling it.
    void Collect() { Root().ForceCollectGarbage(2); }
};

// ---- events

TEST_F(DesktopClassesTest, OutputProgressEventCountsAndText)
{
    Value e = New("flash.events.OutputProgressEvent",
                  {Str("outputProgress"), Bool(true), Bool(false), Num(10), Num(20)});
    // The event was never dispatched, yet its text already reports eventPhase 2.
    EXPECT_EQ(Text(Call(e, "toString")),
              "[OutputProgressEvent type=\"outputProgress\" bubbles=true cancelable=false "
              "eventPhase=2 bytesPending=10 bytesTotal=20]");
    EXPECT_EQ(Text(Call(New("flash.events.OutputProgressEvent", {Str("outputProgress")}), "toString")),
              "[OutputProgressEvent type=\"outputProgress\" bubbles=false cancelable=false eventPhase=2 "
              "bytesPending=0 bytesTotal=0]");
    // The constructor converts to 32 bits; the setters keep 64.
    EXPECT_EQ(
        Number(Get(New("flash.events.OutputProgressEvent", {Str("p"), Bool(false), Bool(false), Num(5e9)}),
                   "bytesPending")),
        705032704);
    // Set goes through the property setter and Read is the number the getter must return. The
    // 705032704 above is 5e9 - 4294967296, the low 32 bits of the constructor argument.
    struct Case
    {
        double Set;
        double Read;
    };
    // Fractions are cut, so 2.9 reads 2. 2^64 and NaN do not fit and both read 2^63. -1 wraps to
    // 2^64 - 1, which rounds to 2^64 when it is read back as a double.
    const Case cases[] = {{5e9, 5e9},
                          {2.9, 2},
                          {18446744073709551616.0, 9223372036854775808.0},
                          {std::nan(""), 9223372036854775808.0},
                          {-1, 18446744073709551616.0}};
    for (const Case& c : cases)
    {
        // The cases share one event, so the last one leaves bytesTotal at 2^64 - 1. The clone
        // check below depends on that.
        Set(e, "bytesTotal", Num(c.Set));
        EXPECT_EQ(Number(Get(e, "bytesTotal")), c.Read) << c.Set;
    }
    // bytesPending was built as 10. Changing it first proves that clone copies the current fields
    // and not the constructor arguments; the huge bytesTotal likewise would not survive a copy
    // that narrowed to 32 bits.
    Set(e, "bytesPending", Num(7));
    Value copy = Call(e, "clone");
    // The cast checks the native instance type, while the traits name below checks the script
    // class. A copy made as a plain Event would fail here.
    auto* made = AS3::ObjectCast<AS3::instance::OutputProgressEvent>(AS3::Classes::ObjectOf(copy));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(std::string(AS3::Classes::ObjectOf(copy)->GetTraits().GetName().ToCStr()),
              "OutputProgressEvent");
    EXPECT_EQ(Number(Get(copy, "bytesPending")), 7);
    EXPECT_EQ(Number(Get(copy, "bytesTotal")), 18446744073709551616.0);
    EXPECT_EQ(Text(Get(copy, "bubbles")), "true");
    // The type argument is required, so an empty argument list raises the argument count error
    // instead of building an event.
    New("flash.events.OutputProgressEvent");
    EXPECT_EQ(Take(), (Thrown{"ArgumentError", 1063}));
}

TEST_F(DesktopClassesTest, DesktopEventConstantsAndSlots)
{
    struct Case
    {
        const char* Class;
        const char* Name;
        const char* Value;
    };
    // Values are compared as text. The last row expects the word undefined because that constant
    // exists without a value.
    const Case cases[] = {
        {"flash.events.InvokeEvent", "INVOKE", "invoke"},
        {"flash.events.DRMAuthenticateEvent", "AUTHENTICATION_TYPE_PROXY", "proxy"},
        {"flash.events.FileListEvent", "SELECT_MULTIPLE", "selectMultiple"},
        {"flash.events.NativeWindowBoundsEvent", "RESIZING", "resizing"},
        {"flash.events.BrowserInvokeEvent", "BROWSER_INVOKE", "browserInvoke"},
        {"flash.events.NativeWindowDisplayStateEvent", "DISPLAY_STATE_CHANGING", "displayStateChanging"},
        {"flash.events.NativeDragEvent", "NATIVE_DRAG_UPDATE", "nativeDragUpdate"},
        {"flash.events.OutputProgressEvent", "OUTPUT_PROGRESS", "outputProgress"},
        {"flash.events.DRMErrorEvent", "DRM_ERROR", "drmError"},
        {"flash.events.DRMStatusEvent", "DRM_STATUS", "drmStatus"},
        {"flash.events.HTMLUncaughtScriptExceptionEvent", "UNCAUGHT_SCRIPT_EXCEPTION", "undefined"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(Const(c.Class, c.Name)), c.Value) << c.Name;

    // With just the type given, the string slot starts empty while the object slots start null.
    Value drag = New("flash.events.NativeDragEvent", {Str("nativeDragDrop")});
    EXPECT_EQ(Text(Get(drag, "dropAction")), "");
    EXPECT_EQ(Text(Get(drag, "clipboard")), "null");
    EXPECT_EQ(Text(Get(drag, "allowedActions")), "null");
    EXPECT_EQ(Text(Get(drag, "bubbles")), "true"); // MouseEvent's constructor
    Set(drag, "dropAction", Str("copy"));
    EXPECT_EQ(Text(Get(drag, "dropAction")), "copy");
    // Empties the log so that the exact comparison after clone sees nothing written earlier.
    TakeLog();
    // This class replaces the inherited clone with a stub, so callers get undefined and no copy,
    // unlike FileListEvent below.
    EXPECT_EQ(Text(Call(drag, "clone")), "undefined");
    EXPECT_EQ(TakeLog(), "The method clone() is not implemented\n");

    // The two slots start differently: exceptionValue is undefined, stackTrace is null. After that
    // exceptionValue accepts a plain number.
    Value uncaught = New("flash.events.HTMLUncaughtScriptExceptionEvent", {Str("x")});
    EXPECT_EQ(Text(Get(uncaught, "exceptionValue")), "undefined");
    EXPECT_EQ(Text(Get(uncaught, "stackTrace")), "null");
    Set(uncaught, "exceptionValue", Int(5));
    EXPECT_EQ(Number(Get(uncaught, "exceptionValue")), 5);

    // FileListEvent keeps Event's clone: a plain Event without the files.
    Value list = New("flash.events.FileListEvent", {Str("selectMultiple")});
    Set(list, "files", New("Array"));
    Value copy = Call(list, "clone");
    EXPECT_EQ(std::string(AS3::Classes::ObjectOf(copy)->GetTraits().GetName().ToCStr()), "Event");
    EXPECT_EQ(Text(Get(copy, "type")), "selectMultiple");

    // Built as their bases: the subclass name, the base's fields.
    Value screen = New("flash.events.ScreenMouseEvent", {Str("click")});
    EXPECT_EQ(std::string(AS3::Classes::ObjectOf(screen)->GetTraits().GetName().ToCStr()),
              "ScreenMouseEvent");
    // The inherited MouseEvent field is readable and is 0 when the constructor received the type
    // alone.
    EXPECT_EQ(Number(Get(screen, "localX")), 0);
    Value drm =
        New("flash.events.DRMErrorEvent", {Str("drmError"), Bool(false), Bool(false), Str("t"), Int(3)});
    // The fifth constructor argument has to reach the field declared by the base class.
    EXPECT_EQ(Number(Get(drm, "errorID")), 3);
    New("flash.events.InvokeEvent");
    EXPECT_EQ(Take(), (Thrown{"ArgumentError", 1063}));
}

// ---- placeholders

// Every member that only logs, called directly: its one line and an undefined result.
TEST_F(DesktopClassesTest, EveryPlaceholderMemberWritesItsLine)
{
    // Each table is an array of ClassInfo pointers ended by a null pointer, which is what stops
    // the inner loop. A table that is not listed here is not walked.
    const AS3::ClassInfo* const* tables[] = {
        AS3::Classes::DesktopEventClassTable, AS3::Classes::XMLDomClassTable,
        AS3::Classes::HTMLClassTable,         AS3::Classes::PrintingClassTable,
        AS3::Classes::SamplerClassTable,      AS3::Classes::URLRequestDefaultsClassTable,
        AS3::Classes::DesktopClassTable,      AS3::Classes::NativeWindowClassTable,
        AS3::Classes::SecurityClassTable,
    };
    // The comparisons below are exact, so the log must be empty before the first stub runs.
    TakeLog();
    int stubs = 0;
    for (const AS3::ClassInfo* const* table : tables)
        for (; *table; ++table)
        {
            const AS3::ClassInfo& info = **table;
            const AS3::TypeInfo& type = *info.Type;
            // The method arrays come from ClassInfo but their lengths come from TypeInfo. The
            // first pair covers static members and the second instance members.
            for (auto [methods, count] : {std::pair{info.ClassMethods, type.ClassMethodCount},
                                          std::pair{info.InstanceMethods, type.InstanceMethodCount}})
                for (unsigned i = 0; methods && i < count; ++i)
                {
                    const AS3::ThunkInfo& ti = methods[i];
                    // Stubs are recognised by their thunk address. Members with a real body are
                    // skipped, which matters because the call below passes undefined as the this
                    // value.
                    if (ti.Thunk != &AS3::NotImplementedThunk) continue;
                    Value result;
                    // Calling the thunk directly bypasses the machine's argument count check, so a
                    // stub with required parameters still writes its line when given none.
                    ti.Thunk(ti, Vm(), Undefined(), result, 0, nullptr);
                    // A member in a namespace is logged with that prefix: namespace ns and name m
                    // give ns::m(). Without a namespace the name stands alone.
                    std::string ns = ti.NamespaceName ? std::string(ti.NamespaceName) + "::" : "";
                    EXPECT_EQ(TakeLog(), "The method " + ns + ti.Name + "() is not implemented\n")
                        << type.Name << "." << ti.Name;
                    EXPECT_TRUE(result.IsUndefined()) << type.Name << "." << ti.Name;
                    ++stubs;
                }
        }
    // A lower bound rather than an exact count. It keeps the test from passing when the tables are
    // empty or the thunk comparison matches nothing.
    EXPECT_GT(stubs, 250);
    // Checked once after the walk: no stub may leave an exception pending.
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(DesktopClassesTest, PlaceholdersThroughTheMachine)
{
    TakeLog();
    Value window = New("flash.display.NativeWindow");
    EXPECT_EQ(Text(Call(window, "close")), "undefined");
    // A stubbed getter logs in the same form as a method, under the property name.
    EXPECT_EQ(Text(Get(New("flash.display.NativeMenu"), "numItems")), "undefined");
    Value options = New("flash.display.NativeWindowInitOptions");
    // The setter is a stub too, so the value is dropped and the read gives undefined. Setter and
    // getter write one line each, which is why transparent appears twice in the expected log.
    Set(options, "transparent", Bool(true));
    EXPECT_EQ(Text(Get(options, "transparent")), "undefined");
    EXPECT_EQ(TakeLog(), "The method close() is not implemented\n"
                         "The method numItems() is not implemented\n"
                         "The method transparent() is not implemented\n"
                         "The method transparent() is not implemented\n");
    // Argument counts are checked before the stub.
    Call(ClassOf("flash.desktop.NativeDragManager"), "doDrag", {Null()});
    // doDrag received a single argument, which is too few. The error is raised before the stub is
    // entered, so the log checked next stays empty.
    EXPECT_EQ(Take(), (Thrown{"ArgumentError", 1063}));
    EXPECT_EQ(TakeLog(), "");
    // NativeApplication's own listener members register nothing.
    Value app = New("flash.desktop.NativeApplication");
    // The listener is not stored, so hasEventListener answers false afterwards, and dispatchEvent
    // returns undefined instead of a Boolean.
    Call(app, "addEventListener", {Str("x"), New("Function")});
    EXPECT_EQ(Text(Call(app, "dispatchEvent", {New("flash.events.Event", {Str("x")})})), "undefined");
    EXPECT_EQ(Text(Call(app, "hasEventListener", {Str("x")})), "false");
    // Drops whatever the listener calls wrote, so the appendChild comparison below starts from an
    // empty log.
    TakeLog();

    // The constructor accepts its arguments but keeps neither: nodeType reads 0 although 1 was
    // passed, and nodeValue is empty although text was passed.
    Value node = New("flash.xml.XMLNode", {Int(1), Str("ignored")});
    EXPECT_EQ(Text(Get(node, "nodeName")), "");
    EXPECT_EQ(Text(Get(node, "nodeValue")), "");
    EXPECT_EQ(Number(Get(node, "nodeType")), 0);
    EXPECT_EQ(Text(Get(node, "firstChild")), "null");
    Call(node, "appendChild", {New("flash.xml.XMLNode")});
    EXPECT_EQ(TakeLog(), "The method appendChild() is not implemented\n");
    Value doc = New("flash.xml.XMLDocument");
    EXPECT_EQ(Text(Get(doc, "ignoreWhite")), "false");
    EXPECT_EQ(Text(Get(doc, "parentNode")), "null");

    Value html = New("flash.html.HTMLWindowCreateOptions");
    EXPECT_EQ(Text(Get(html, "scrollBarsVisible")), "true");
    EXPECT_EQ(Text(Get(html, "fullscreen")), "false");
    // The position and size start as NaN. NaN is unequal to itself, so isnan is needed where
    // EXPECT_EQ would fail.
    for (const char* n : {"x", "y", "width", "height"})
        EXPECT_TRUE(std::isnan(Number(Get(html, n)))) << n;
    EXPECT_EQ(Text(Get(New("flash.printing.PrintJobOptions"), "printAsBitmap")), "false");
    EXPECT_EQ(Text(Get(New("flash.printing.PrintJobOptions", {Bool(true)}), "printAsBitmap")), "true");
    Value frame = New("flash.sampler.StackFrame");
    EXPECT_EQ(Text(Get(frame, "file")), "null");
    EXPECT_EQ(Text(Get(frame, "name")), "null");
    EXPECT_EQ(Number(Get(frame, "line")), 0);
    Value dragOptions = New("flash.desktop.NativeDragOptions");
    for (const char* n : {"allowCopy", "allowLink", "allowMove"})
        EXPECT_EQ(Text(Get(dragOptions, n)), "true") << n;
    // These options are real slots: they start true and an assignment sticks, in contrast to the
    // stubbed transparent above.
    Set(dragOptions, "allowLink", Bool(false));
    EXPECT_EQ(Text(Get(dragOptions, "allowLink")), "false");
    EXPECT_EQ(Text(Call(dragOptions, "toString")), "undefined");
    // The log was last emptied after appendChild, so this exact match also shows that the
    // constructors and slot reads in between wrote nothing.
    EXPECT_EQ(TakeLog(), "The method toString() is not implemented\n");
}

TEST_F(DesktopClassesTest, PlaceholderConstants)
{
    struct Case
    {
        const char* Class;
        const char* Name;
        const char* Value;
    };
    // Text turns numbers into strings, so integer constants are listed as text. An empty string
    // and the word undefined are different expectations: the first is a constant holding empty
    // text, the second a constant without a value.
    const Case cases[] = {
        {"flash.xml.XMLNodeType", "ELEMENT_NODE", "1"},
        {"flash.xml.XMLNodeType", "TEXT_NODE", "3"},
        {"flash.utils.CompressionAlgorithm", "ZLIB", "zlib"},
        {"flash.utils.CompressionAlgorithm", "DEFLATE", "deflate"},
        {"flash.printing.PrintJobOrientation", "LANDSCAPE", "landscape"},
        {"flash.html.HTMLPDFCapability", "STATUS_OK", "0"},
        {"flash.html.HTMLPDFCapability", "ERROR_CANNOT_LOAD_READER", "3204"},
        {"flash.security.SignatureStatus", "UNKNOWN", ""},
        {"flash.security.ReferencesValidationSetting", "NEVER", "never"},
        {"flash.security.RevocationCheckSettings", "NEVER", "undefined"},
        {"flash.security.RevocationCheckSettings", "BEST_EFFORT", "undefined"},
        {"flash.display.NativeWindowResize", "NONE", ""},
        {"flash.display.NativeWindowResize", "TOP_LEFT", "TL"},
        {"flash.desktop.SystemTrayIcon", "MAX_TIP_LENGTH", "63"},
        {"flash.desktop.NativeDragActions", "LINK", "link"},
        {"flash.desktop.ClipboardFormats", "TEXT_FORMAT", "air:text"},
        {"flash.desktop.ClipboardTransferMode", "ORIGINAL_PREFERRED", "originalPreferred"},
        {"flash.filesystem.FileMode", "UPDATE", "update"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(Const(c.Class, c.Name)), c.Value) << c.Class << "." << c.Name;
    // Constants refuse assignment.
    Set(ClassOf("flash.xml.XMLNodeType"), "ELEMENT_NODE", Int(7));
    // Any exception will do here; its type and number are left open. Take also clears it before
    // the constant is read again.
    EXPECT_NE(Take(), Thrown{});
    EXPECT_EQ(Text(Const("flash.xml.XMLNodeType", "ELEMENT_NODE")), "1");
}

// ---- sensors

class FakeSensor final : public Fx::SensorState
{
public:
    // The type goes to the base class, so the same fake can serve as accelerometer or geolocation
    // state.
    explicit FakeSensor(uint32_t type) : SensorState(type) {}
    // Calls are logged as short strings: registering id 7 adds +7, unregistering it adds -7, and
    // asking for 100 ms adds 7@100.
    bool RegisterSensor(uint32_t id) override
    {
        Calls.push_back("+" + std::to_string(id));
        return true;
    }
    bool UnregisterSensor(uint32_t id) override
    {
        Calls.push_back("-" + std::to_string(id));
        return true;
    }
    // Without a state the script sees false for both questions, so answering true here shows that
    // the answer came from the state.
    bool IsMuted() override { return true; }
    bool IsSupported() override { return true; }
    void SetRequestedUpdateInterval(uint32_t id, uint32_t ms) override
    {
        // The interval arrives unsigned. Casting it back to signed logs a requested -5 as -5
        // instead of 4294967291.
        Calls.push_back(std::to_string(id) + "@" + std::to_string(int32_t(ms)));
    }
    std::vector<std::string> Calls;
};

TEST_F(DesktopClassesTest, SensorsWithoutAStateSayNo)
{
    for (const char* name : {"flash.sensors.Accelerometer", "flash.sensors.Geolocation"})
    {
        EXPECT_EQ(Text(Get(ClassOf(name), "isSupported")), "false") << name;
        Value s = New(name);
        EXPECT_EQ(Text(Get(s, "muted")), "false") << name;
        // With no state to receive it, the request must pass without an exception.
        Call(s, "setRequestedUpdateInterval", {Num(100)});
        EXPECT_EQ(Take(), Thrown{});
    }
}

TEST_F(DesktopClassesTest, SensorsRegisterTheirIdsWithTheState)
{
    // The test keeps its own references to the fakes, so their call logs can still be read after
    // the sensors are collected.
    Ptr<FakeSensor> acc, geo;
    acc.Adopt(new FakeSensor(Fx::SensorState::StateType_Accelerometer));
    geo.Adopt(new FakeSensor(Fx::SensorState::StateType_Geolocation));
    // The states have to be set before the sensors are built, because a sensor registers its id
    // during construction.
    Movie->SetState(acc->GetStateType(), acc.GetPtr());
    Movie->SetState(geo->GetStateType(), geo.GetPtr());
    EXPECT_EQ(Text(Get(ClassOf("flash.sensors.Accelerometer"), "isSupported")), "true");
    {
        // The inner scope ends the life of these Values, so that the Collect call after it can
        // destroy the three sensors.
        Value a1 = New("flash.sensors.Accelerometer");
        Value a2 = New("flash.sensors.Accelerometer");
        Value g = New("flash.sensors.Geolocation");
        EXPECT_EQ(Text(Get(g, "muted")), "true");
        // An assertion that stops the test, because the next lines index both entries.
        ASSERT_EQ(acc->Calls.size(), 2u);
        // The first id is read from the log, not assumed, since the counter need not start at a
        // fixed number. Dropping the sign turns +5 into 5, and the second sensor must then have
        // logged +6.
        const int first = std::stoi(acc->Calls[0].substr(1));
        EXPECT_EQ(acc->Calls[1], "+" + std::to_string(first + 1)); // ids go up per class
        // 2.9 is cut to 2, -5 keeps its bits through the unsigned parameter, and NaN becomes 0.
        // All three calls must carry the id of a2.
        for (double ms : {2.9, -5.0, std::nan("")})
            Call(a2, "setRequestedUpdateInterval", {Num(ms)});
        const std::string id = std::to_string(first + 1);
        // Skips the two registration entries and compares everything logged since.
        EXPECT_EQ(std::vector<std::string>(acc->Calls.begin() + 2, acc->Calls.end()),
                  (std::vector<std::string>{id + "@2", id + "@-5", id + "@0"}));
        EXPECT_EQ(Root().GetDeviceRegistry().GetCount(AS3::DeviceRegistry::Kind::Accelerometer), 2u);
        // The geolocation object registered with its own state, and the two accelerometers left no
        // entry there.
        ASSERT_EQ(geo->Calls.size(), 1u);
    }
    Collect();
    // Just the sign of the last entry is checked, so the order in which the sensors are destroyed
    // does not matter.
    EXPECT_EQ(acc->Calls.back().substr(0, 1), "-");
    EXPECT_EQ(geo->Calls.back().substr(0, 1), "-");
    // Gone objects leave the list at its next walk.
    Root().GetDeviceRegistry().ForEach(AS3::DeviceRegistry::Kind::Accelerometer, [](AS3::Object&) {});
    // Collected sensors are dropped from the registry during a walk, so the ForEach with an empty
    // body is needed before the count can fall from 2 to 0.
    EXPECT_EQ(Root().GetDeviceRegistry().GetCount(AS3::DeviceRegistry::Kind::Accelerometer), 0u);
    Movie->SetState(acc->GetStateType(), nullptr);
    Movie->SetState(geo->GetStateType(), nullptr);
}

// ---- extension contexts

class FakeHandler final : public Fx::ExtensionContextState
{
public:
    bool Call(const char* id, const char* type, const char* name, uint32_t count, const Fx::Value* args,
              Fx::Value* result) override
    {
        Log.push_back(std::string("call ") + id + "/" + type + " " + name + " " + std::to_string(count));
        // args is read only when there is at least one argument. The kind of the first one tells
        // the test which argument list arrived.
        if (count) LastFirstKind = args[0].GetKind();
        // A fixed result, so that a 42 seen by the script proves the value travelled back from the
        // handler.
        result->SetNumber(42);
        return true;
    }
    const char* GetExtensionDirectory(const char* id) override
    {
        // Only id a has a directory. The null for other ids has to reach the script as an empty
        // string.
        return std::string(id) == "a" ? "/ext/a" : nullptr;
    }
    void OnContextDisposed(const char* id, const char* type) override
    {
        Log.push_back(std::string("disposed ") + id + "/" + type);
    }
    void OnContextCreated(const char* id, const char* type) override
    {
        Log.push_back(std::string("created ") + id + "/" + type);
    }
    // Returns the address of the handler's own Data, so a test can change what the script reads by
    // writing to that field.
    Fx::Value* GetActionScriptData(const char*, const char*) override { return &Data; }
    void SetActionScriptData(const char*, const char*, const Fx::Value& value) override { Data = value; }
    // The swap hands over the log and empties it, so each comparison covers the calls made since
    // the previous one.
    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        out.swap(Log);
        return out;
    }
    std::vector<std::string> Log;
    Fx::Value Data;
    uint32_t LastFirstKind = 0;
};

TEST_F(DesktopClassesTest, ExtensionContextsWithoutAHandler)
{
    Value cls = ClassOf("flash.external.ExtensionContext");
    Value first = Call(cls, "createExtensionContext", {Str("a"), Str("b")});
    ASSERT_NE(AS3::Classes::ObjectOf(first), nullptr);
    // A live context blocks a second one with the same id and type, and the caller gets null
    // instead of the existing object.
    EXPECT_EQ(Text(Call(cls, "createExtensionContext", {Str("a"), Str("b")})), "null");
    EXPECT_EQ(Text(Call(first, "call", {Str("f"), Int(1)})), "undefined");
    // With no handler to hold the object, the assignment is lost without an error and the property
    // reads null.
    Set(first, "actionScriptData", New("Object"));
    EXPECT_EQ(Text(Get(first, "actionScriptData")), "null");
    EXPECT_EQ(Text(Call(cls, "getExtensionDirectory", {Str("a")})), "");
    // Disposing frees the pair a and b although first still refers to the object, so the next
    // create succeeds.
    Call(first, "dispose");
    Value again = Call(cls, "createExtensionContext", {Str("a"), Str("b")});
    EXPECT_NE(Text(again), "null");
    // A null type is found again by the empty type, not the other way round.
    Value nullType = Call(cls, "createExtensionContext", {Str("n"), Null()});
    EXPECT_NE(Text(nullType), "null");
    // The empty type matches the live context that was created with a null type, so this create is
    // refused.
    EXPECT_EQ(Text(Call(cls, "createExtensionContext", {Str("n"), Str("")})), "null");
    Value emptyType = Call(cls, "createExtensionContext", {Str("e"), Str("")});
    EXPECT_NE(Text(emptyType), "null");
    // In the reverse order there is no match: a null type does not find the live context with the
    // empty type, and a new one is made.
    Value other = Call(cls, "createExtensionContext", {Str("e"), Null()});
    EXPECT_NE(Text(other), "null");
    // A collected context leaves the list.
    again = Value();
    // The Value again was the last hold on the live context for a and b. Without resetting it
    // first, the create below would return null.
    Collect();
    EXPECT_NE(Text(Call(cls, "createExtensionContext", {Str("a"), Str("b")})), "null");
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(DesktopClassesTest, ExtensionContextsForwardToTheHandler)
{
    Ptr<FakeHandler> handler;
    handler.Adopt(new FakeHandler);
    // The handler must be in place before the context is created, or the created entry expected
    // below would be absent.
    Movie->SetState(Fx::ExtensionContextState::StateType, handler.GetPtr());
    Value cls = ClassOf("flash.external.ExtensionContext");
    {
        // Scoped so that the context can be collected after the block, where one more notice is
        // expected.
        Value context = Call(cls, "createExtensionContext", {Str("a"), Str("b")});
        EXPECT_EQ(Text(Call(cls, "getExtensionDirectory", {Str("a")})), "/ext/a");
        EXPECT_EQ(Text(Call(cls, "getExtensionDirectory", {Str("z")})), "");
        // Called without even a function name. The handler then sees an empty name and a count of
        // 0, which explains the two spaces in the expected log line.
        EXPECT_EQ(Number(Call(context, "call")), 42);
        // Integers fill one list and strings the other, so the kind recorded by the handler shows
        // that the second call delivered its own arguments.
        std::vector<Value> ten(10, Int(1)), eleven(11, Str("s"));
        // Builds the argument list at run time with the function name in front. The handler's
        // count leaves the name out: eleven values passed with ten reach it as 10.
        auto callWith = [&](const std::vector<Value>& rest)
        {
            std::vector<Value> argv = {Str("fn")};
            argv.insert(argv.end(), rest.begin(), rest.end());
            Value result;
            (void)Vm().ExecuteProperty(Name("call"), context, result, unsigned(argv.size()), argv.data());
            return result;
        };
        EXPECT_EQ(Number(callWith(ten)), 42);
        EXPECT_EQ(Number(callWith(eleven)), 42);
        EXPECT_EQ(handler->LastFirstKind, uint32_t(Fx::Value::Kind_String));
        // Covers everything since creation. The directory lookups are absent because the fake does
        // not log them.
        EXPECT_EQ(handler->Take(), (std::vector<std::string>{"created a/b", "call a/b  0", "call a/b fn 10",
                                                             "call a/b fn 11"}));
        // The stored object comes back; a number the handler holds reads as null.
        Value data = New("Object");
        // The field marks the object, so the value read back can be recognised as the one that was
        // stored.
        Set(data, "k", Int(9));
        Set(context, "actionScriptData", data);
        Collect();
        EXPECT_EQ(Number(Get(Get(context, "actionScriptData"), "k")), 9);
        // Replaces the stored object behind the script's back. A value that is not an object must
        // come back as null, not as a number.
        handler->Data.SetNumber(1);
        EXPECT_EQ(Text(Get(context, "actionScriptData")), "null");
        // Disposal is not remembered: the handler is told each time dispose is called.
        Call(context, "dispose");
        Call(context, "dispose");
        EXPECT_EQ(handler->Take(), (std::vector<std::string>{"disposed a/b", "disposed a/b"}));
    }
    Collect();
    // Collecting the context sends a further notice even though it was disposed before, so a
    // handler has to tolerate repeats.
    EXPECT_EQ(handler->Take(), (std::vector<std::string>{"disposed a/b"}));
    Movie->SetState(Fx::ExtensionContextState::StateType, nullptr);
}

// ---- clipboard

class FakeClipboard final : public Fx::State, public AS3::ClipboardStore
{
public:
    // The fake has two bases: as a State it can be set on the movie, and as a ClipboardStore it
    // answers the Clipboard class.
    FakeClipboard() : State(Fx::State_TextClipboard) {}
    uint32_t GetAvailableFormats() const override { return Mask; }
    bool HasFormat(uint32_t flag) const override { return (Mask & flag) != 0; }
    std::u16string GetClipboardText() const override { return Stored; }
    // Converts the script's UTF-8 text to UTF-16 and replaces what was stored. The end is taken
    // from the byte size, not from a terminator.
    void SetClipboardText(const String& text) override
    {
        Stored.clear();
        const char* p = text.ToCStr();
        const char* end = p + text.GetSize();
        while (p < end)
        {
            uint32_t c = UTF8Util::DecodeNextChar(&p, end);
            // Code points from 0x10000 up need a surrogate pair. For U+1F600 the offset is 0xF600:
            // the upper bits 0x3D give 0xD83D and the lower ten bits 0x200 give 0xDE00.
            if (c >= 0x10000)
            {
                Stored.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
                Stored.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
            }
            else
                Stored.push_back(char16_t(c));
        }
    }
    // Clearing is counted but leaves the text alone, so the test can check that the call was
    // forwarded without losing its data.
    void Clear() override { ++Clears; }
    void ClearData(uint32_t flag) override { Cleared.push_back(flag); }
    // One bit per available format. It starts at 0, so the store reports no formats even while it
    // holds text.
    uint32_t Mask = 0;
    std::u16string Stored;
    int Clears = 0;
    std::vector<uint32_t> Cleared;
};

TEST_F(DesktopClassesTest, ClipboardReadsAndWritesTheStoreText)
{
    Ptr<FakeClipboard> store;
    store.Adopt(new FakeClipboard);
    Movie->SetState(Fx::State_TextClipboard, store.GetPtr());
    Value general = Get(ClassOf("flash.desktop.Clipboard"), "generalClipboard");
    // Both reads must return the same object, not a new clipboard each time.
    EXPECT_EQ(AS3::Classes::ObjectOf(general),
              AS3::Classes::ObjectOf(Get(ClassOf("flash.desktop.Clipboard"), "generalClipboard")));
    EXPECT_EQ(Text(Call(general, "getData", {Str("air:text")})), "");
    EXPECT_EQ(Text(Call(general, "setData", {Str("air:text"), Str("x\xF0\x9F\x98\x80y")})), "true");
    // The emoji is four bytes in the script string and two units here, so the stored text has four
    // units.
    EXPECT_EQ(store->Stored, u"x\U0001F600y");
    // Fresh Clipboard objects read the same store, and all three text formats return the one
    // stored text.
    for (const char* format : {"air:text", "air:rtf", "air:html"})
        EXPECT_EQ(Text(Call(New("flash.desktop.Clipboard"), "getData", {Str(format)})), "x\xF0\x9F\x98\x80y");
    struct Case
    {
        const char* Format;
        const char* Get;
        const char* Set;
    };
    // Format names are case sensitive, so AIR:TEXT is as unknown as nope. Reading such a format
    // gives undefined and writing it gives false.
    const Case cases[] = {{"air:bitmap", "undefined", "false"},
                          {"air:url", "undefined", "false"},
                          {"AIR:TEXT", "undefined", "false"},
                          {"nope", "undefined", "false"}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(Text(Call(general, "getData", {Str(c.Format)})), c.Get) << c.Format;
        EXPECT_EQ(Text(Call(general, "setData", {Str(c.Format), Str("z")})), c.Set) << c.Format;
    }
    // Passing a number reports success but writes nothing, so the earlier text must still be
    // there.
    EXPECT_EQ(Text(Call(general, "setData", {Str("air:text"), Int(5)})), "true");
    EXPECT_EQ(store->Stored, u"x\U0001F600y");
    EXPECT_EQ(Number(Get(Get(general, "formats"), "length")), 0);
    // Two bits are set, 0x01 and 0x20, so two format names are listed, joined by a comma when the
    // array becomes text.
    store->Mask = 0x21;
    EXPECT_EQ(Text(Get(general, "formats")), "air:text,air:html");
    EXPECT_EQ(Text(Call(general, "hasFormat", {Str("air:html")})), "true");
    Call(general, "clear");
    Call(general, "clearData", {Str("air:rtf")});
    // An unknown format is still forwarded, with flag 0, while air:rtf arrives as 0x02.
    Call(general, "clearData", {Str("other")});
    EXPECT_EQ(store->Clears, 1);
    EXPECT_EQ(store->Cleared, (std::vector<uint32_t>{0x02, 0}));
    TakeLog();
    // This stub returns false, not undefined, and logs a longer qualified name, so it does not
    // match the message of the other placeholders.
    EXPECT_EQ(Text(Call(general, "setDataHandler", {Str("air:text"), New("Function")})), "false");
    EXPECT_EQ(TakeLog(), "The method instance::Clipboard::setDataHandler() is not implemented\n");
    Movie->SetState(Fx::State_TextClipboard, nullptr);
}

// The loader's own text clipboard is the store: what scripts write, text fields paste, and back.
TEST_F(DesktopClassesTest, ClipboardUsesTheLoadersTextClipboard)
{
    Ptr<Fx::TextClipboardState> clipboard;
    clipboard.Adopt(new Fx::TextClipboardState);
    Movie->SetState(Fx::State_TextClipboard, clipboard.GetPtr());
    Value general = Get(ClassOf("flash.desktop.Clipboard"), "generalClipboard");
    EXPECT_EQ(Text(Call(general, "setData", {Str("air:text"), Str("x\xF0\x9F\x98\x80y")})), "true");
    // The string is built from pointer and length, so all four UTF-16 units are compared.
    EXPECT_EQ(std::u16string(clipboard->GetText().GetText(), clipboard->GetText().GetLength()), u"x\U0001F600y");
    clipboard->SetText(u"pasted", 6);
    // Text placed by the loader's side is readable from script, and also under the html format,
    // since the formats share one text.
    EXPECT_EQ(Text(Call(general, "getData", {Str("air:html")})), "pasted");
    // The default store reports no formats and ignores clears.
    EXPECT_EQ(Number(Get(Get(general, "formats"), "length")), 0);
    // The answer is false although text is present, so a script cannot use hasFormat to decide
    // whether getData will return something.
    EXPECT_EQ(Text(Call(general, "hasFormat", {Str("air:text")})), "false");
    Call(general, "clear");
    EXPECT_EQ(Text(Call(general, "getData", {Str("air:text")})), "pasted");
    Movie->SetState(Fx::State_TextClipboard, nullptr);
}

} // namespace
} // namespace PlayerTest
