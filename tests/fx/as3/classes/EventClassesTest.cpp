// The flash.events classes on a machine of the class library: construction, fields, text forms,
// clones, the not-implemented members, and the dispatcher's registry and single-object dispatch
// (listeners are native functions that record their calls).
#include "ClassesFixture.h"

#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/Thunks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
namespace AS3 = Lodestone::Fx::AS3;
namespace Classes = Lodestone::Fx::AS3::Classes;
using LsTest::Bool;
using LsTest::Int;
using LsTest::Null;
using LsTest::Number;
using LsTest::UInt;

namespace
{

// Keeps each logged line as its level, a colon and the text, so one string comparison checks both.
// A "not implemented" notice, for example, arrives as "2:The method ...".
class CapturingSink final : public VMOutputSink
{
public:
    void Output(int level, const char* text, size_t size) override
    {
        // The length is passed on explicitly, so the text need not end in a zero byte.
        Lines.push_back(std::to_string(level) + ":" + std::string(text, size));
    }
    std::vector<std::string> Lines;
};

// What the recording listeners do when called: the test's hook, given the listener's number and
// the event.
std::function<void(int, const Value&)>* gOnCall = nullptr;

// A thunk is a plain function pointer and cannot capture anything, so the listener's number is a
// template argument and each number gets its own function.
template <int N>
void Listener(const ThunkInfo&, VM&, const Value&, Value&, unsigned argc, const Value* argv)
{
    // The hook is reached through a pointer to the fixture's OnCall, so a test may assign a new
    // lambda between dispatches. OnCall must hold a function before any listener runs, since
    // calling an empty std::function throws.
    if (gOnCall && argc) (*gOnCall)(N, argv[0]);
}

// The position in the table equals the listener's number, which Function(n) relies on. Function
// values point straight at these entries, so the table has to be static.
const ThunkInfo Listeners[] = {
    {Listener<0>, nullptr, "l0", nullptr, Classes::RestMethod(0), nullptr},
    {Listener<1>, nullptr, "l1", nullptr, Classes::RestMethod(0), nullptr},
    {Listener<2>, nullptr, "l2", nullptr, Classes::RestMethod(0), nullptr},
    {Listener<3>, nullptr, "l3", nullptr, Classes::RestMethod(0), nullptr},
};

// Joins the machine to the two recorders: Sink collects what the VM logs, OnCall receives what the
// native listeners are called with. The helpers resolve names in flash.events and go through
// properties and methods as a script would.
class EventClasses : public LsTest::ClassesFixture
{
protected:
    void SetUp() override
    {
        // The base goes first because it provides the machine that the next line uses.
        ClassesFixture::SetUp();
        Vm().SetOutputSink(&Sink);
        gOnCall = &OnCall;
    }
    void TearDown() override
    {
        // The hook and the sink are detached before the base tears down, while the machine still
        // exists. Both point into this fixture, and lines logged during teardown then do not reach
        // Sink.
        gOnCall = nullptr;
        Vm().SetOutputSink(nullptr);
        ClassesFixture::TearDown();
    }
    ClassTraits* Resolve(const char* name)
    {
        SPtr<Namespace> ns = Vm().MakeNamespace(NS_Public, "flash.events");
        return Vm().ResolveClassByMultiname(*Vm().GetUserAppDomain(), M->Name(name, ns.GetPtr()));
    }
    Value New(const char* name, std::initializer_list<Value> args)
    {
        ClassTraits* ct = Resolve(name);
        EXPECT_NE(ct, nullptr) << name;
        // After a failed lookup the test goes on with a default value, because EXPECT_NE does not
        // stop it.
        return ct ? Convert(ct->GetClass(), args, true) : Value();
    }
    Value Get(const Value& object, const char* name)
    {
        Value v;
        EXPECT_TRUE(static_cast<AS3::Object*>(object.GetObject())->GetProperty(M->Name(name), v)) << name;
        return v;
    }
    // Hands the outcome back instead of checking it, since one test tries a write that must be
    // refused.
    bool Set(const Value& object, const char* name, const Value& v)
    {
        return static_cast<AS3::Object*>(object.GetObject())->SetProperty(M->Name(name), v);
    }
    // A public method called as a script calls it (count checks, coercion, defaults).
    Value Do(const Value& object, const char* name, std::initializer_list<Value> args)
    {
        return Call(object, name, args, false);
    }
    std::string Show(const Value& v) { return v.IsNull() ? "<null>" : Vm().ValueToString(v).ToCStr(); }
    // Builds a function value by hand from a table entry. Two calls with the same n give the same
    // flags and payload, which is what lets the dispatcher recognise a listener when it is added
    // again or removed.
    static Value Function(int n)
    {
        Value v;
        v.SetFlags(Value::kThunk);
        v.GetPayload().W0.pThunk = &Listeners[n];
        // The second payload word is cleared so that it cannot differ between two values made for
        // the same listener.
        v.GetPayload().W1.Bits = 0;
        return v;
    }
    template <class T>
    static T* Native(const Value& v)
    {
        // Null when the object is not of the native type asked for; the value itself must hold an
        // object.
        return dynamic_cast<T*>(static_cast<AS3::Object*>(v.GetObject()));
    }

    CapturingSink Sink;
    std::function<void(int, const Value&)> OnCall;
};

TEST_F(EventClasses, ConstructorsAndTextFormsFollowTheirFieldLists)
{
    // 1,022 one-byte letters leave one byte below the limit. The two-byte character that follows
    // would fill bytes 1,023 and 1,024, so it is dropped whole, and the "b" after it is dropped
    // too although it alone would have fitted.
    const std::string longType(1022, 'a');
    // Rows show the defaults and the conversions. MouseEvent bubbles unless told otherwise while
    // Event does not, a delta of 3.7 is cut to 3, and an orientation given as 3 prints as "3" in
    // quotes. An event that has not been dispatched already reports eventPhase 2, and Event
    // ignores the fourth argument.
    const struct Case
    {
        const char* cls;
        std::vector<Value> args;
        // Classes differ in which fields they print: IOErrorEvent leaves out cancelable and
        // eventPhase, for instance. A null type prints as "null" in quotes, whereas a null gesture
        // phase prints without them.
        std::string text;
    } cases[] = {
        {"Event",
         {Str("enterFrame")},
         "[Event type=\"enterFrame\" bubbles=false cancelable=false eventPhase=2]"},
        {"Event",
         {Str("change"), Bool(true), Bool(true), Int(4)},
         "[Event type=\"change\" bubbles=true cancelable=true eventPhase=2]"},
        {"Event", {Null()}, "[Event type=\"null\" bubbles=false cancelable=false eventPhase=2]"},
        {"MouseEvent",
         {Str("click")},
         "[MouseEvent type=\"click\" bubbles=true cancelable=false eventPhase=2 localX=0 localY=0 stageX=0 "
         "stageY=0 relatedObject=null ctrlKey=false altKey=false shiftKey=false delta=0]"},
        {"MouseEvent",
         {Str("click"), Bool(false), Bool(false), Number(2.5), Number(-1), Null(), Bool(true), Bool(false),
          Bool(true), Bool(true), Number(3.7)},
         "[MouseEvent type=\"click\" bubbles=false cancelable=false eventPhase=2 localX=2.5 localY=-1 "
         "stageX=0 "
         "stageY=0 relatedObject=null ctrlKey=true altKey=false shiftKey=true delta=3]"},
        {"KeyboardEvent",
         {Str("keyUp"), Bool(true), Bool(false), Int(65)},
         "[KeyboardEvent type=\"keyUp\" bubbles=true cancelable=false eventPhase=2 charCode=65 keyCode=0 "
         "keyLocation=0 ctrlKey=false altKey=false shiftKey=false]"},
        {"FocusEvent",
         {Str("focusIn")},
         "[FocusEvent type=\"focusIn\" bubbles=false cancelable=false eventPhase=2 relatedObject=null "
         "shiftKey=false keyCode=0]"},
        {"TextEvent",
         {Str("link"), Bool(true), Bool(false), Str("abc")},
         "[TextEvent type=\"link\" bubbles=true cancelable=false eventPhase=2 text=\"abc\"]"},
        {"ErrorEvent",
         {Str("error"), Bool(false), Bool(false), Str("oops"), Int(7)},
         "[ErrorEvent type=\"error\" bubbles=false cancelable=false eventPhase=2 text=\"oops\" errorID=7]"},
        {"IOErrorEvent",
         {Str("ioError"), Bool(false), Bool(false), Str("Error reading x")},
         "[IOErrorEvent type=\"ioError\" bubbles=false text=\"Error reading x\"]"},
        {"StatusEvent",
         {Str("status"), Bool(false), Bool(false), Str("c"), Str("l")},
         "[StatusEvent type=\"status\" bubbles=false cancelable=false eventPhase=2 code=\"c\" level=\"l\"]"},
        {"NetStatusEvent",
         {Str("netStatus"), Bool(false), Bool(false), Str("NetStream.Play.Start"), Str("status")},
         "[NetStatusEvent type=\"netStatus\" bubbles=false cancelable=false info=[object Object] "
         "target=null]"},
        {"TimerEvent",
         {Str("timer")},
         "[TimerEvent type=\"timer\" bubbles=false cancelable=false eventPhase=2]"},
        {"AccelerometerEvent",
         {Str("update"), Bool(false), Bool(false), Int(5)},
         "[AccelerometerEvent type=\"update\" bubbles=false cancelable=false timestamp=5 accelerationX=0 "
         "accelerationY=0 accelerationZ=0]"},
        {"GeolocationEvent",
         {Str("update"), Bool(false), Bool(false), Number(48.5)},
         "[GeolocationEvent type=\"update\" bubbles=false cancelable=false latitude=48.5 longitude=0 "
         "altitude=0 "
         "horizontalAccuracy=0 verticalAccuracy=0 speed=0 heading=0 timestamp=0]"},
        {"StageOrientationEvent",
         {Str("orientationChange"), Bool(false), Bool(false), Str("default"), Int(3)},
         "[StageOrientationEvent type=\"orientationChange\" bubbles=false cancelable=false "
         "beforeOrientation=\"default\" afterOrientation=\"3\"]"},
        {"AppLifecycleEvent",
         {Str("onPause"), Bool(false), Bool(false), Int(1)},
         "[AppLifecycleEvent type=\"onPause\" bubbles=false cancelable=false status=\"1\"]"},
        {"TouchEvent",
         {Str("touchBegin")},
         "[TouchEvent type=\"touchBegin\" bubbles=false cancelable=false eventPhase=2 touchPointID=0 "
         "isPrimaryTouchPoint=false localX=0 localY=0 stageX=0 stageY=0 sizeX=0 sizeY=0 relatedObject=null "
         "ctrlKey=false altKey=false shiftKey=false commandKey=false controlKey=false]"},
        {"TransformGestureEvent",
         {Str("gestureZoom"), Bool(false), Bool(false), Str("begin"), Int(1), Int(2), Int(3), Int(4), Int(5)},
         "[TransformGestureEvent type=\"gestureZoom\" bubbles=false cancelable=false phase=\"begin\" "
         "localX=1 "
         "localY=2 stageX=0 stageY=0 scaleX=3 scaleY=4 rotation=5 offsetX=0 offsetY=0 ctrlKey=false "
         "altKey=false shiftKey=false commandKey=false controlKey=false]"},
        {"PressAndTapGestureEvent",
         {Str("gesturePressAndTap"), Bool(false), Bool(false), Null(), Int(1), Int(2), Int(3)},
         "[PressAndTapGestureEvent type=\"gesturePressAndTap\" bubbles=false cancelable=false phase=null "
         "localX=1 localY=2 tapLocalX=3 tapLocalY=0 ctrlKey=false altKey=false shiftKey=false "
         "commandKey=false controlKey=false]"},
        // A piece is cut at 1,023 bytes without splitting the character that crosses the limit.
        {"Event",
         {Str((longType + "\xC3\xA9" + "b").c_str())},
         "[Event type=\"" + longType + "\" bubbles=false cancelable=false eventPhase=2]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.cls);
        std::vector<Value> args = c.args;
        Value e;
        Resolve(c.cls)->GetClass()->Construct(e, unsigned(args.size()), args.data(), false);
        // Checked before toString is called, so a failed construction stops the test here instead
        // of handing a bad value to the next line.
        ASSERT_FALSE(Vm().IsException());
        EXPECT_EQ(Show(Do(e, "toString", {})), c.text);
    }
    Vm().ClearException();
}

TEST_F(EventClasses, FieldsReadBackAsTheirPropertiesSay)
{
    // The explicit false overrides MouseEvent's own default, which is to bubble.
    Value mouse = New("MouseEvent", {Str("click"), Bool(false)});
    EXPECT_FALSE(Get(mouse, "bubbles").AsBool());
    ASSERT_TRUE(Set(mouse, "ctrlKey", Bool(true)));
    // The three key names share one state: after writing ctrlKey, commandKey and controlKey read
    // true as well.
    EXPECT_TRUE(Get(mouse, "commandKey").AsBool());
    EXPECT_TRUE(Get(mouse, "controlKey").AsBool());
    ASSERT_TRUE(Set(mouse, "localX", Number(10.03)));
    // The tolerance allows for a last-digit rounding but not for storage in a 32-bit float, which
    // would move 10.03 by about 3e-7.
    EXPECT_NEAR(Get(mouse, "localX").AsNumber(), 10.03, 1e-12);

    Value key = New("KeyboardEvent", {Str("keyDown")});
    ASSERT_TRUE(Set(key, "charCode", UInt(0x141)));
    // Only the low eight bits are kept: 0x141 loses its 0x100 and reads back as 0x41.
    EXPECT_EQ(Get(key, "charCode").AsUInt(), 0x41u);
    // A negative location is worked out from the modifiers once and kept.
    ASSERT_TRUE(Set(key, "keyLocation", UInt(4294967295u)));
    ASSERT_TRUE(Set(key, "shiftKey", Bool(true)));
    // This first read settles the location, so shiftKey has to be set before it. The second read,
    // with shift released, still answers 1.
    EXPECT_EQ(Get(key, "keyLocation").AsUInt(), 1u);
    ASSERT_TRUE(Set(key, "shiftKey", Bool(false)));
    EXPECT_EQ(Get(key, "keyLocation").AsUInt(), 1u);

    Value gesture = New("GestureEvent", {Str("gestureTwoFingerTap")});
    EXPECT_EQ(Show(Get(gesture, "phase")), "all");
    // Phases are matched exactly. Wrong case or a trailing space gives null, yet the write itself
    // succeeds and raises nothing.
    for (const char* text : {"BEGIN", "", "begin "})
    {
        ASSERT_TRUE(Set(gesture, "phase", Str(text)));
        EXPECT_TRUE(Get(gesture, "phase").IsNull()) << text;
    }
    // An undefined phase argument must not make the construction fail.
    EXPECT_TRUE(New("GestureEvent", {Str("g"), Bool(false), Bool(false), Value()}).IsObject());

    Value touch = New("TouchEvent", {Str("touchBegin")});
    EXPECT_EQ(Get(touch, "pressure").AsNumber(), 1.0);
    ASSERT_TRUE(Set(touch, "localX", Number(12.5)));
    EXPECT_EQ(Get(touch, "localX").AsNumber(), 12.5);
    ASSERT_TRUE(Set(touch, "isRelatedObjectInaccessible", Bool(true)));
    // The write is accepted but has no effect; the property still reads false.
    EXPECT_FALSE(Get(touch, "isRelatedObjectInaccessible").AsBool());

    Value net = New("NetStatusEvent", {Str("netStatus"), Bool(false), Bool(false), Str("A"), Str("B")});
    // Each read of info builds a new object. Both are held at once, so their addresses cannot
    // coincide by reuse.
    const Value info1 = Get(net, "info"), info2 = Get(net, "info");
    EXPECT_NE(info1.GetObject(), info2.GetObject());
    EXPECT_EQ(Show(Get(info1, "code")), "A");
    // This object has a code but no level. Assigning it updates the event field by field, so code
    // becomes "C" while level keeps the "B" from construction.
    SPtr<AS3::Object> update = Vm().MakeObject();
    update->AddDynamicValue(M->Str("code"), Str("C"), 0);
    ASSERT_TRUE(Set(net, "info", Value::ConstructObject(update.GetPtr())));
    ASSERT_TRUE(Set(net, "info", Int(5))); // not an object: nothing changes
    EXPECT_EQ(Show(Get(Get(net, "info"), "code")), "C");
    EXPECT_EQ(Show(Get(Get(net, "info"), "level")), "B");

    Value orientation =
        New("StageOrientationEvent", {Str("o"), Bool(false), Bool(false), Null(), Str("rotatedLeft")});
    // A null orientation stays null when read and is not turned into the text "null".
    EXPECT_TRUE(Get(orientation, "beforeOrientation").IsNull());
    EXPECT_EQ(Show(Get(orientation, "afterOrientation")), "rotatedLeft");
}

TEST_F(EventClasses, ProgressCountsKeepSixtyFourBits)
{
    Value e = New("ProgressEvent", {Str("progress"), Bool(false), Bool(false), Number(5000000000.0)});
    // The constructor's argument passes through 32 bits: 5,000,000,000 less 4,294,967,296 leaves
    // 705,032,704. The property setter tested below keeps the full value.
    EXPECT_EQ(Get(e, "bytesLoaded").AsNumber(), 5000000000.0 - 4294967296.0);
    // The setter goes through an unsigned 64-bit integer. 12.9 is truncated to 12, and -1 wraps to
    // the largest count, which as a double rounds to 2 to the 64th. NaN and infinity both come out
    // as 2 to the 63rd.
    const struct Case
    {
        double in;
        double out;
    } cases[] = {
        {5000000000.0, 5000000000.0},
        {-1, 18446744073709551615.0},
        {std::nan(""), 9223372036854775808.0},
        {INFINITY, 9223372036854775808.0},
        {12.9, 12},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(Set(e, "bytesTotal", Number(c.in)));
        EXPECT_EQ(Get(e, "bytesTotal").AsNumber(), c.out) << c.in;
    }
}

TEST_F(EventClasses, ErrorsCarryTheirNumbers)
{
    const struct Case
    {
        // Kept as a function and run inside the loop, so that the errors are raised one at a time
        // and not all together while the table is being built.
        std::function<void()> act;
        const char* cls;
        int32_t id;
    } cases[] = {
        {[&] { New("Event", {}); }, "ArgumentError", 1063},
        {[&] { New("MouseEvent", {}); }, "ArgumentError", 1063},
        {[&] { New("KeyboardEvent", {Str("keyPress")}); }, "TypeError", 1508},
        {[&] { Do(New("Event", {Str("x")}), "formatToString", {}); }, "ArgumentError", 1063},
        {[&] {
             // The first argument is the name to print and the ones after it are property names
             // looked up on the event, so an unknown one is a reference error.
             Do(New("Event", {Str("x")}), "formatToString", {Str("X"), Str("nope")});
         },
         "ReferenceError", 1069},
        {[&] { Do(New("EventDispatcher", {}), "dispatchEvent", {Null()}); }, "TypeError", 1009},
        // Six arguments are one more than addEventListener takes: refused before the body runs.
        {[&]
         {
             Do(New("EventDispatcher", {}), "addEventListener",
                {Str("x"), Function(0), Bool(false), Int(0), Bool(false), Int(1)});
         },
         "ArgumentError", 1063},
        {[&] { (void)Set(Value::ConstructObject(Resolve("EventPhase")->GetClass()), "AT_TARGET", UInt(7)); },
         "ReferenceError", 1074},
        {[&]
         {
             // Uses an instance where a class is needed; made exists just to receive a result.
             Value e = New("Event", {Str("x")}), made;
             static_cast<AS3::Object*>(e.GetObject())->Construct(made, 0, nullptr, false);
         },
         "TypeError", 1115},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.cls) + " " + std::to_string(c.id));
        c.act();
        // Taken straight after the action, so that each row sees its own error and not one from
        // the row before.
        const LsTest::PendingError e = LsTest::TakePendingError(Vm());
        EXPECT_TRUE(e.Pending);
        EXPECT_EQ(e.ClassName, c.cls);
        EXPECT_EQ(e.Id, c.id);
    }
    // Read after the refused write of 7 above: the constant must still be 2, and still a uint.
    const Value phase = Get(Value::ConstructObject(Resolve("EventPhase")->GetClass()), "AT_TARGET");
    EXPECT_EQ(phase.GetKind(), Value::kUInt);
    EXPECT_EQ(phase.AsUInt(), 2u);
}

// Each unimplemented member logs a line and answers a default such as 0, an empty string or
// undefined, without raising. The calls below are in the order of the expected lines, so a call
// that is moved or added needs the list changed with it.
TEST_F(EventClasses, UnimplementedMembersLogTheirTextAndAnswerTheirDefault)
{
    const Value mouse = New("MouseEvent", {Str("click")});
    EXPECT_EQ(Get(mouse, "clickCount").AsInt(), 0);
    // Read a second time on purpose: the notice is logged on each use, not just the first.
    EXPECT_EQ(Get(mouse, "clickCount").AsInt(), 0);
    const Value focus = New("FocusEvent", {Str("focusIn")});
    EXPECT_EQ(Show(Get(focus, "direction")), "");
    ASSERT_TRUE(Set(focus, "direction", Str("top")));
    EXPECT_TRUE(Do(New("TouchEvent", {Str("touchTap")}), "updateAfterEvent", {}).IsUndefined());
    EXPECT_TRUE(Get(New("DataEvent", {Str("data")}), "data").IsUndefined());
    // Unlike data, text works on a DataEvent. It returns the fourth constructor argument and adds
    // no line to the log.
    EXPECT_EQ(Show(Get(New("DataEvent", {Str("data"), Bool(false), Bool(false), Str("t")}), "text")), "t");
    // The interface's own entry, reached on the interface's traits.
    ClassTraits* iface = Resolve("IEventDispatcher");
    ASSERT_NE(iface, nullptr);
    // Index 0 has to be addEventListener, as the last expected line names it; reordering the
    // interface's method table would break this.
    const ThunkInfo& entry = iface->GetInstanceTraits().GetClassInfo()->InstanceMethods[0];
    Value none;
    // Calling the thunk directly skips the argument count check a script call makes, so it can run
    // with no receiver and no arguments.
    entry.Thunk(entry, Vm(), Value(), none, 0, nullptr);
    // Comparing the whole list also proves that constructing these events logs nothing.
    EXPECT_EQ(Sink.Lines,
              (std::vector<std::string>{
                  "2:The method MouseEvent::clickCountGet() is not implemented\n",
                  "2:The method MouseEvent::clickCountGet() is not implemented\n",
                  "2:The method FocusEvent::directionGet() is not implemented\n",
                  "2:The method FocusEvent::directionSet() is not implemented\n",
                  "2:The method instance::TouchEvent::updateAfterEvent() is not implemented\n",
                  "2:The method data() is not implemented\n",
                  "2:The method flash.events:IEventDispatcher::addEventListener() is not implemented\n",
              }));
    EXPECT_FALSE(Vm().IsException());
}

TEST_F(EventClasses, ClonesAreOfTheSourcesClassAndCarryTheStopBits)
{
    // The third argument makes the event cancelable, without which preventDefault below would do
    // nothing.
    Value e = New("Event", {Str("x"), Bool(true), Bool(true)});
    Do(e, "stopImmediatePropagation", {});
    Do(e, "preventDefault", {});
    Value copy = Do(e, "clone", {});
    EXPECT_TRUE(Native<instance::Event>(copy)->IsImmediateStopped());
    EXPECT_TRUE(Do(copy, "isDefaultPrevented", {}).AsBool());
    // A clone has to start as not yet dispatched, or its first dispatch would clone it once more.
    EXPECT_EQ(Native<instance::Event>(copy)->Flags & instance::Event::Flag_Dispatched, 0);

    // preventDefault has no effect on an event that cannot be cancelled.
    Value fixed = New("Event", {Str("x"), Bool(true), Bool(false)});
    Do(fixed, "preventDefault", {});
    EXPECT_FALSE(Do(fixed, "isDefaultPrevented", {}).AsBool());

    // Each row gives a value to one field beyond type, bubbles and cancelable, so a clone that
    // copied just the common part would show up. In the first row the seventh argument, 2, lands
    // in scaleX.
    const struct Case
    {
        const char* cls;
        std::vector<Value> args;
        const char* field;
    } cases[] = {
        {"TransformGestureEvent",
         {Str("g"), Bool(false), Bool(false), Str("end"), Int(0), Int(0), Int(2)},
         "scaleX"},
        {"IOErrorEvent", {Str("ioError"), Bool(false), Bool(false), Str("m")}, "text"},
        {"StatusEvent", {Str("status"), Bool(false), Bool(false), Str("c"), Str("l")}, "level"},
        {"AccelerometerEvent", {Str("update"), Bool(false), Bool(false), Int(1), Int(2)}, "accelerationX"},
        {"TouchEvent", {Str("t"), Bool(false), Bool(false), Int(9)}, "touchPointID"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.cls);
        std::vector<Value> args = c.args;
        Value source;
        Resolve(c.cls)->GetClass()->Construct(source, unsigned(args.size()), args.data(), false);
        const Value clone = Do(source, "clone", {});
        ASSERT_TRUE(clone.IsObject() && clone.GetObject());
        // Equal traits addresses mean the clone has the source's exact class and is not a plain
        // Event.
        EXPECT_EQ(&static_cast<AS3::Object*>(clone.GetObject())->GetTraits(),
                  &static_cast<AS3::Object*>(source.GetObject())->GetTraits());
        // Compared as text so that one line serves both number and string fields.
        EXPECT_EQ(Show(Get(clone, c.field)), Show(Get(source, c.field)));
    }
    // An IOErrorEvent's clone keeps only the text property's own field.
    Value io = New("IOErrorEvent", {Str("ioError"), Bool(false), Bool(false), Str("m")});
    auto* ioCopy = Native<instance::IOErrorEvent>(Do(io, "clone", {}));
    ASSERT_NE(ioCopy, nullptr);
    EXPECT_EQ(ioCopy->ErrorID, 0);
    EXPECT_STREQ(ioCopy->Text.ToCStr(), "");
    // IMEEvent's own clone answers null; its text form is empty.
    Value ime = New("IMEEvent", {Str("imeComposition"), Bool(false), Bool(false), Str("q")});
    EXPECT_TRUE(Do(ime, "clone", {}).IsNull());
    EXPECT_EQ(Show(Do(ime, "toString", {})), "");
    // The one line comes from the IMEEvent constructor; neither its clone and toString nor the
    // clones above log anything.
    EXPECT_EQ(Sink.Lines, (std::vector<std::string>{
                              "2:The method instance::IMEEvent::AS3Constructor() is not implemented\n"}));
}

TEST_F(EventClasses, ListenersRunByPriorityThenOrderAddedFromASnapshot)
{
    Value target = New("EventDispatcher", {});
    auto* d = Native<instance::EventDispatcher>(target);
    std::vector<int> calls;
    OnCall = [&](int n, const Value&) { calls.push_back(n); };
    // Priorities 0, 5, 0, 5: second, fourth, first, third. Two arguments get the defaults.
    Do(target, "addEventListener", {Str("x"), Function(0)});
    Do(target, "addEventListener", {Str("x"), Function(1), Bool(false), Int(5)});
    Do(target, "addEventListener", {Str("x"), Function(2), Bool(false), Int(0)});
    Do(target, "addEventListener", {Str("x"), Function(3), Bool(false), Int(5)});
    // The same listener again keeps its first entry; in the other phase it is another entry.
    Do(target, "addEventListener", {Str("x"), Function(0), Bool(false), Int(9)});
    Do(target, "addEventListener", {Str("x"), Function(0), Bool(true)});
    ASSERT_FALSE(Vm().IsException());
    EXPECT_TRUE(Do(target, "dispatchEvent", {New("Event", {Str("x")})}).AsBool());
    // Listener 0 runs once and in its first place: the repeated add with priority 9 did not move
    // it forward, and its capture entry takes no part in a dispatch on a single object.
    EXPECT_EQ(calls, (std::vector<int>{1, 3, 0, 2}));

    // A capture-phase removal leaves the bubble-phase entry.
    Do(target, "removeEventListener", {Str("x"), Function(2), Bool(true)});
    // True because of listener 0's capture entry. Listener 2 was never added for capture, and that
    // its other entry survived shows in the next dispatch, where 2 still runs.
    EXPECT_TRUE(d->HasEventHandler(M->Str("x"), true));
    // A listener removing a later one and adding another: this dispatch still calls the removed one.
    calls.clear();
    OnCall = [&](int n, const Value&)
    {
        calls.push_back(n);
        // Listener 1 has priority 5 and was added before 3, so it runs first and changes the list
        // while 3, 0 and 2 are still to come.
        if (n == 1)
        {
            d->RemoveEventListener(M->Str("x"), Function(2), false);
            d->AddEventListener(M->Str("x"), Function(2), false, -1, false);
        }
    };
    Do(target, "dispatchEvent", {New("Event", {Str("x")})});
    // Listener 2 appears once: it is called from the list taken at the start, and the entry added
    // meanwhile is not.
    EXPECT_EQ(calls, (std::vector<int>{1, 3, 0, 2}));
    calls.clear();
    OnCall = [&](int n, const Value&) { calls.push_back(n); };
    Do(target, "dispatchEvent", {New("Event", {Str("x")})});
    // The same order for another reason: listener 2 is now in the list with priority -1, which
    // puts it behind 0.
    EXPECT_EQ(calls, (std::vector<int>{1, 3, 0, 2}));

    // stopImmediatePropagation in the first listener skips the rest.
    calls.clear();
    OnCall = [&](int n, const Value& e)
    {
        calls.push_back(n);
        // Sets the flag on the native record directly, with the same effect on the dispatch as the
        // script method.
        Native<instance::Event>(e)->SetFlag(instance::Event::Flag_StopImmediate, true);
    };
    Do(target, "dispatchEvent", {New("Event", {Str("x")})});
    EXPECT_EQ(calls, (std::vector<int>{1}));
}

// Mixes functions and objects in one list so that entries are inserted and removed between others.
// A wrong shift would show either in the call order or in the reference counts compared at the
// end.
TEST_F(EventClasses, InsertsAndRemovalsInTheMiddleKeepOrderAndReferences)
{
    Value target = New("EventDispatcher", {});
    auto* d = Native<instance::EventDispatcher>(target);
    const auto x = M->Str("x");
    // Objects below every function, one of them weak: the list shifts them around the functions.
    std::vector<Value> objects;
    std::vector<uint32_t> counts;
    for (int i = 0; i < 3; ++i)
    {
        objects.push_back(New("Event", {Str("o")}));
        // Counted once the object is in the vector and before it is registered, so this is the
        // value to get back to after removal.
        counts.push_back(objects.back().GetObject()->GetRefCount());
    }
    // One add or remove. Object matters only when Function is -1; Priority and Weak matter only
    // for an add.
    struct Step
    {
        bool Add;
        int Function; // -1: objects[Object]
        int Object;
        int32_t Priority;
        bool Weak;
    };
    // After the first six steps the order is f1, f0, f2, o0, o2, o1 (f a function, o an object).
    // Removing f0, adding f3 at 0, adding f0 again at 7 and removing o2 leave f1, f0, f2, f3, o0,
    // o1. f0 now follows f1, because equal priorities keep the order of adding.
    const Step steps[] =
        {
            {true, -1, 0, -5, false}, {true, 0, 0, 0, false},   {true, -1, 1, -9, true},
            {true, 1, 0, 7, false},   {true, -1, 2, -5, false}, {true, 2, 0, 0, false},
            {true, -1, 0, 3, false}, // already there: no second entry, priority unchanged
            {false, 0, 0, 0, false},  {true, 3, 0, 0, false},   {true, 0, 0, 7, false},
            {false, -1, 2, 0, false}, {true, 1, 0, -1, false}, // already there
        };
    for (const Step& s : steps)
    {
        const Value v = s.Function < 0 ? objects[size_t(s.Object)] : Function(s.Function);
        if (s.Add)
            d->AddEventListener(x, v, false, s.Priority, s.Weak);
        else
            d->RemoveEventListener(x, v, false);
    }
    std::vector<int> calls;
    OnCall = [&](int n, const Value&) { calls.push_back(n); };
    // The functions in order, then the first object: it cannot be called and ends the dispatch.
    Do(target, "dispatchEvent", {New("Event", {Str("x")})});
    EXPECT_EQ(calls, (std::vector<int>{1, 0, 2, 3}));
    // Clears whatever the failed call of the object left pending before the removals start.
    Vm().ClearException();

    // Removes every object, also the one already taken out by the steps, so removing an absent
    // listener must leave its count alone.
    for (const Value& o : objects)
        d->RemoveEventListener(x, o, false);
    for (int f = 0; f < 4; ++f)
        d->RemoveEventListener(x, Function(f), false);
    EXPECT_FALSE(d->HasEventHandler(x, false));
    for (size_t i = 0; i < objects.size(); ++i)
        EXPECT_EQ(objects[i].GetObject()->GetRefCount(), counts[i]) << i;
}

TEST_F(EventClasses, AThrowingListenerIsReportedAndTheDispatchEnds)
{
    Value target = New("EventDispatcher", {});
    std::vector<int> calls;
    OnCall = [&](int n, const Value&)
    {
        calls.push_back(n);
        // A native listener throws by leaving an exception pending on the VM and returning
        // normally; the dispatcher has to look for it after the call.
        if (n == 0) Vm().ThrowTypeError(FormatErrorText(1006, Vm()));
    };
    // Priority 1 puts the throwing listener first, so the missing call of listener 1 shows that
    // the dispatch stopped there.
    Do(target, "addEventListener", {Str("x"), Function(0), Bool(false), Int(1)});
    Do(target, "addEventListener", {Str("x"), Function(1)});
    const Value result = Do(target, "dispatchEvent", {New("Event", {Str("x")})});
    // The dispatcher deals with the error itself: the caller sees no exception, and dispatchEvent
    // still answers true.
    EXPECT_FALSE(Vm().IsException());
    EXPECT_TRUE(result.AsBool());
    EXPECT_EQ(calls, (std::vector<int>{0}));
    ASSERT_EQ(Sink.Lines.size(), 1u);
    // Reported at level 1, where the notices for unimplemented members use level 2. The wording is
    // left unchecked.
    EXPECT_EQ(Sink.Lines[0].substr(0, 2), "1:");
}

TEST_F(EventClasses, ADispatchedEventIsDispatchedAgainAsAClone)
{
    Value target = New("EventDispatcher", {});
    std::vector<GcObject*> seen;
    // Keeps bare addresses, which are compared and never followed.
    OnCall = [&](int, const Value& e) { seen.push_back(e.GetObject()); };
    Do(target, "addEventListener", {Str("x"), Function(0)});
    Value e = New("Event", {Str("x"), Bool(true), Bool(true)});
    // Stopping propagation does not keep the dispatcher's own listener from running, as the two
    // calls counted below show.
    Do(e, "stopPropagation", {});
    Do(target, "dispatchEvent", {e});
    Do(target, "dispatchEvent", {e});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], e.GetObject());
    // The original is still held by e, so a different address means the second dispatch really
    // delivered another object.
    EXPECT_NE(seen[1], e.GetObject());
    // The first dispatch sets the target on the original event, not on a copy.
    EXPECT_EQ(Get(e, "target").GetObject(), target.GetObject());
}

TEST_F(EventClasses, ADispatcherMadeWithAnotherForwardsToIt)
{
    Value inner = New("EventDispatcher", {});
    // Passing a dispatcher to the constructor makes outer a front for inner.
    Value outer = New("EventDispatcher", {inner});
    Do(outer, "addEventListener", {Str("x"), Function(0)});
    EXPECT_TRUE(Native<instance::EventDispatcher>(inner)->HasEventHandler(M->Str("x"), false));
    // HasEventHandler looks at the object's own registry, which stays empty, while the script's
    // hasEventListener below is forwarded and finds the entry in inner.
    EXPECT_FALSE(Native<instance::EventDispatcher>(outer)->HasEventHandler(M->Str("x"), false));
    EXPECT_TRUE(Do(outer, "hasEventListener", {Str("x")}).AsBool());
    // A plain object is no IEventDispatcher: the dispatcher keeps its own listeners.
    Value plain = Value::ConstructObject(Vm().MakeObject().GetPtr());
    // The unsuitable argument raises nothing that the test has to clear; it is simply not used as
    // a target.
    Value own = New("EventDispatcher", {plain});
    Do(own, "addEventListener", {Str("x"), Function(0)});
    EXPECT_TRUE(Native<instance::EventDispatcher>(own)->HasEventHandler(M->Str("x"), false));
}

} // namespace
