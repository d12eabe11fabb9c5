// Sensor and status records reach the device registry's objects; the status texts are freed on
// every path (the leak check of the sanitizer build watches them). Cursor changes reach the host.
#include "fx/as3/MovieRoot.h"

#include "fx/as3/AvmStage.h"
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/vm/Thunks.h"
#include "fx/core/Sprite.h"
#include "fx/load/States.h"
#include "kernel/MemoryHeap.h"
#include "tests/fx/as3/ScriptMovieFixture.h"
#include "tests/fx/as3/runner/ScriptBlocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using Kind = Lodestone::Fx::AS3::DeviceRegistry::Kind;
using ScriptValue = Lodestone::Fx::AS3::Value;

namespace
{

// Every listener writes to this one list, because a thunk holds a plain function and has no test
// object to write to. It outlives a test, so SetUp clears it. The tests compare it whole, which
// makes the order of the calls and any extra call count as much as a missing one.
std::vector<std::string> Heard;

// Who is a template argument so that each listener is a function of its own: the letter it puts in
// front of the event type shows which registered object was reached, as in "b:update".
template <char Who>
void Listen(const AS3::ThunkInfo&, AS3::VM&, const ScriptValue&, ScriptValue&, unsigned argc,
            const ScriptValue* argv)
{
    // A call without an argument, or with one that is no Event, is still recorded, as "?", so it
    // shows up in the comparison instead of being lost.
    auto* event = argc ? dynamic_cast<AS3::instance::Event*>(AS3::Classes::ObjectOf(argv[0])) : nullptr;
    Heard.push_back(std::string(1, Who) + ":" + (event ? event->Type.ToCStr() : "?"));
}
template <char Who>
constexpr AS3::ThunkInfo ListenInfo = {
    Listen<Who>, nullptr, "listen", nullptr, AS3::ThunkFlags(AS3::ThunkInfo::Accessor_Method, 0, 1), nullptr};

// The value carries only the address of the thunk. ListenInfo has static storage, so the address
// stays good after this function returns and for as long as a dispatcher keeps the listener.
template <char Who>
ScriptValue Listener()
{
    ScriptValue v;
    v.SetFlags(ScriptValue::kThunk);
    v.GetPayload().W0.pThunk = &ListenInfo<Who>;
    return v;
}

// Cancels what it hears when told to, as a script's preventDefault would.
bool Cancel = false;
// Records the event first and cancels it afterwards, so the tests see the same text whether or not
// the event is stopped.
void Veto(const AS3::ThunkInfo&, AS3::VM&, const ScriptValue&, ScriptValue&, unsigned argc,
          const ScriptValue* argv)
{
    auto* event = argc ? dynamic_cast<AS3::instance::Event*>(AS3::Classes::ObjectOf(argv[0])) : nullptr;
    if (!event) return;
    std::string text = std::string(event->Type.ToCStr()) + (event->Cancelable() ? " cancelable" : "");
    // Only a focus event adds its key. Key code 9 with shift held gives "keyFocusChange cancelable
    // key 9 shift".
    if (auto* focus = dynamic_cast<AS3::instance::FocusEvent*>(event))
        text += " key " + std::to_string(focus->KeyCode) + (focus->ShiftKey ? " shift" : "");
    Heard.push_back(text);
    // The refusal travels back on the event itself, since a listener's return value is not used
    // here. An event that is not cancelable is left alone even while Cancel is set.
    if (Cancel && event->Cancelable()) event->SetFlag(AS3::instance::Event::Flag_DefaultPrevented, true);
}
constexpr AS3::ThunkInfo VetoInfo = {
    Veto, nullptr, "veto", nullptr, AS3::ThunkFlags(AS3::ThunkInfo::Accessor_Method, 0, 1), nullptr};

// Stands in for the host: it is installed as the movie's user event handler and keeps three
// numbers of each event, in the order of arrival.
class HostEvents final : public UserEventHandler
{
public:
    void HandleEvent(Movie*, const MovieUserEvent& event) override
    {
        // The expected rows of the cursor test use this order: event type, mouse index, cursor
        // kind.
        Seen.push_back({event.Type, event.MouseIndex, event.CursorKind});
    }
    std::vector<std::vector<uint32_t>> Seen;
};

// The copy comes from Memory::Alloc because it is handed over with the record, and the test does
// not free it. Null stays null, which is how a record says that it has no extension id or no
// context type.
char* HeapText(const char* text)
{
    if (!text) return nullptr;
    // strlen leaves out the closing zero that strcpy writes, so "ext" needs 4 bytes.
    auto* out = static_cast<char*>(Memory::Alloc(std::strlen(text) + 1));
    std::strcpy(out, text);
    return out;
}

// Opens a movie of one frame and plays it, so that the movie root has a VM before a test creates
// script objects in it.
class MovieRootDevicesTest : public LsTest::ScriptMovieFixture
{
protected:
    void SetUp() override
    {
        ScriptMovieFixture::SetUp();
        Heard.clear();
        LsTest::MovieFrame f;
        f.Blocks.push_back(LsTest::TimelineClassBlock("Main", {"constructed"}, {}));
        f.MainClass = "Main";
        ASSERT_TRUE(Open(LsTest::ScriptMovie({f})));
        Play(1);
        ASSERT_NE(Root().GetVM(), nullptr);
    }
    // A dispatcher listening for "update" and "status" through listener.
    AS3::instance::EventDispatcher* Dispatcher(const ScriptValue& listener)
    {
        AS3::VM& vm = *Root().GetVM();
        AS3::Class* c = AS3::Classes::NativeClassOf(vm, AS3::Classes::EventDispatcherType);
        EXPECT_NE(c, nullptr);
        auto* d = AS3::Classes::PlaceInstance<AS3::instance::EventDispatcher>(
            c->GetClassTraits().GetInstanceTraits());
        ScriptValue held;
        held.AdoptObject(d);
        // Dispatcher returns a raw pointer. The value stored here holds the object until TearDown,
        // so the pointer can be used for the whole test.
        Kept.push_back(held);
        for (const char* type : {"update", "status"})
            d->AddEventListener(vm.GetStringManager().CreateString(type), listener, false, 0, false);
        return d;
    }
    void Status(const char* code, const char* extension, const char* context)
    {
        StatusEventRecord record;
        record.EventId = EventRecord::Id_ExtensionStatus;
        const char* texts[4] = {code, "level", extension, context};
        // The four texts travel as integers in the order code, level, extension, context. Casting
        // through uintptr_t first keeps the pointer conversion valid on targets whose pointers are
        // narrower than 64 bits.
        for (unsigned i = 0; i < 4; ++i)
            record.Values[i] = uint64_t(uintptr_t(HeapText(texts[i])));
        Root().ForwardEventRecord(record);
    }
    std::vector<ScriptValue> Kept;
    void TearDown() override
    {
        // The kept values refer to objects of the movie's VM, so they are let go before the base
        // fixture takes the movie down.
        Kept.clear();
        ScriptMovieFixture::TearDown();
    }
};

TEST_F(MovieRootDevicesTest, SensorRecordsGoToTheObjectOfTheirId)
{
    AS3::DeviceRegistry& devices = Root().GetDeviceRegistry();
    ASSERT_TRUE(devices.Add(Kind::Accelerometer, Dispatcher(Listener<'a'>()), 1));
    ASSERT_TRUE(devices.Add(Kind::Accelerometer, Dispatcher(Listener<'b'>()), 2));
    // Id 2 is used by an accelerometer and by a geolocation, so the record's kind and its id must
    // both match for the right listener to be called.
    ASSERT_TRUE(devices.Add(Kind::Geolocation, Dispatcher(Listener<'g'>()), 2));
    SensorEventRecord record;
    record.EventId = EventRecord::Id_Accelerometer;
    record.SensorId = 2;
    Root().ForwardEventRecord(record);
    record.EventId = EventRecord::Id_Geolocation;
    Root().ForwardEventRecord(record);
    // Nothing was added under id 9. The record must reach nobody, so the list below still ends
    // after two entries.
    record.SensorId = 9;
    Root().ForwardEventRecord(record);
    EXPECT_EQ(Heard, (std::vector<std::string>{"b:update", "g:update"}));
}

TEST_F(MovieRootDevicesTest, StatusRecordsFindTheirContextOrEveryGeolocationAndFreeTheirTexts)
{
    AS3::DeviceRegistry& devices = Root().GetDeviceRegistry();
    ASSERT_TRUE(devices.AddExtensionContext(Dispatcher(Listener<'x'>()), String("ext"), String("")));
    ASSERT_TRUE(devices.AddExtensionContext(Dispatcher(Listener<'t'>()), String("ext"), String("typed")));
    // A status record names no sensor. Without an extension id it goes to both geolocations
    // whatever their ids, and the one added last hears it first.
    ASSERT_TRUE(devices.Add(Kind::Geolocation, Dispatcher(Listener<'g'>()), 1));
    ASSERT_TRUE(devices.Add(Kind::Geolocation, Dispatcher(Listener<'h'>()), 2));
    const struct Case
    {
        const char* Name;
        const char* Extension;
        const char* Context;
        std::vector<std::string> Heard;
    } cases[] = {
        {"no context type: the untyped context", "ext", nullptr, {"x:status"}},
        {"a context type", "ext", "typed", {"t:status"}},
        {"a context that does not exist", "gone", "typed", {}},
        {"a type no context has", "ext", "other", {}},
        {"no extension id: every geolocation, newest first", nullptr, "typed", {"h:status", "g:status"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Heard.clear();
        Status("code", c.Extension, c.Context);
        EXPECT_EQ(Heard, c.Heard);
    }
}

TEST_F(MovieRootDevicesTest, CursorNamesReachTheHostAndStayOnTheMouse)
{
    Ptr<HostEvents> host;
    host.Adopt(new HostEvents);
    Movie->SetState(State_UserEventHandler, host.GetPtr());
    // The names are matched with their case: "hand" gives 1, while "Hand" gives -1, the same as
    // "auto" and a null name.
    const struct Case
    {
        const char* Name;
        int32_t Type;
    } cases[] = {{"arrow", 0}, {"hand", 1},  {"ibeam", 2}, {"button", 3},
                 {"auto", -1}, {"Hand", -1}, {nullptr, -1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name ? c.Name : "null");
        host->Seen.clear();
        Root().SetMouseCursorByName(c.Name, 2);
        // The host event carries the kind unsigned, so -1 arrives as 4294967295. The mouse state
        // keeps it twice, unsigned in CursorType and signed in ForcedCursor.
        EXPECT_EQ(host->Seen, (std::vector<std::vector<uint32_t>>{{23, 2, uint32_t(c.Type)}}));
        EXPECT_EQ(Movie->GetMouseStateAt(2)->CursorType, uint32_t(c.Type));
        EXPECT_EQ(Movie->GetMouseStateAt(2)->ForcedCursor, c.Type);
    }
    host->Seen.clear();
    Root().SetMouseCursorByName("hand", 6);
    EXPECT_TRUE(host->Seen.empty()) << "there is no seventh mouse";

    // The movie's own cursor update tells the host once (it used to call itself back without end).
    Movie->ChangeMouseCursor(0, 1);
    EXPECT_EQ(host->Seen, (std::vector<std::vector<uint32_t>>{{23, 0, 1}}));
    EXPECT_EQ(Movie->GetMouseStateAt(0)->CursorType, 1u);
    Movie->SetState(State_UserEventHandler, nullptr);
}

TEST_F(MovieRootDevicesTest, AFocusChangeIsAskedOfTheLosingObject)
{
    Sprite* losing = Root().GetAvmStage()->GetRootChild();
    ASSERT_NE(losing, nullptr);
    // The listeners go on the script object of the sprite that is about to lose the focus, because
    // that is the object asked for consent.
    auto* dispatcher = dynamic_cast<AS3::instance::EventDispatcher*>(Root().GetScriptObjectOf(losing));
    ASSERT_NE(dispatcher, nullptr);
    ScriptValue veto;
    veto.SetFlags(ScriptValue::kThunk);
    veto.GetPayload().W0.pThunk = &VetoInfo;
    AS3::VM& vm = *Root().GetVM();
    for (const char* type : {"keyFocusChange", "mouseFocusChange"})
        dispatcher->AddEventListener(vm.GetStringManager().CreateString(type), veto, false, 0, false);
    // The key that moved the focus: Tab, or an arrow, with or without shift.
    PendingFocusMove tab, shiftTab, down;
    tab.KeyCode = 9;
    shiftTab.KeyCode = 9;
    shiftTab.Modifiers = HostEvent::Mod_Shift;
    down.KeyCode = 40;
    // Method 2 asks with keyFocusChange and method 1 with mouseFocusChange. Only method 2 passes
    // the key on: the row with method 1 and the down key still expects key 0, as does a null key.
    const struct Case
    {
        unsigned Method;
        const PendingFocusMove* Key;
        bool Cancel;
        bool GoesOn;
        const char* Heard;
    } cases[] = {
        {2, &tab, false, true, "keyFocusChange cancelable key 9"},
        {2, &shiftTab, true, false, "keyFocusChange cancelable key 9 shift"},
        {2, &down, false, true, "keyFocusChange cancelable key 40"},
        {2, nullptr, false, true, "keyFocusChange cancelable key 0"},
        {1, &down, true, false, "mouseFocusChange cancelable key 0"},
        {1, nullptr, false, true, "mouseFocusChange cancelable key 0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Heard);
        Heard.clear();
        Cancel = c.Cancel;
        EXPECT_EQ(Root().NotifyFocusChanging(losing, nullptr, 0, c.Method, c.Key), c.GoesOn);
        EXPECT_EQ(Heard, std::vector<std::string>{c.Heard});
    }
    // Cancel is a global that SetUp does not reset, so it is put back here for the tests that
    // follow.
    Cancel = false;
}

} // namespace
