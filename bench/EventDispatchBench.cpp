// The event dispatcher's figures, each against the same work done directly in the same run:
// - dispatch: one Event to 1,000 native listeners through DispatchSingleEvent, against a C++ loop
//   calling the same 1,000 functions through VM::ExecuteValue (goal: within 1.2x);
// - script dispatch: a script's dispatchEvent(e) reaching 1,000 script functions, against a script
//   loop calling the same 1,000 functions with e (goal: within 1.5x);
// - registry: 10,000 addEventListener and removeEventListener calls of mixed priorities, against
//   inserting and erasing {priority, pointer} in a sorted std::vector (goal: within 3x).
// bench-libs: fx_as3_test_support fx_as3_classes fx_as3_vm fx_load fx_as3_test_support fx
#include "Machine.h"
#include "bench/BenchMain.h"
#include "bench/ThingScript.h"

#include "fx/as3/classes/Array.h"
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/flash/events/ContentVM.h"
#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Class.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
namespace Classes = Lodestone::Fx::AS3::Classes;

namespace
{

// ListenerCount must not exceed RegistryCount, because FunctionValue indexes a table of
// RegistryCount descriptors with the same i.
constexpr size_t ListenerCount = 1000;
// Counts calls, not listeners: each registry iteration makes 5,000 adds and 5,000 removes.
constexpr size_t RegistryCount = 10000;

uint64_t gCalls = 0;

// The arguments are ignored and the result is left as it was passed in, so a native listener costs
// little more than the call itself.
void CountCall(const ThunkInfo&, VM&, const Value&, Value&, unsigned, const Value*)
{
    ++gCalls;
}

// One descriptor per listener: each is a function of its own.
const std::vector<ThunkInfo>& ListenerInfos()
{
    // Built once, on the first call, and const from then on. The elements therefore keep their
    // addresses, which matters because Values and the sorted vector hold raw pointers to them. The
    // entries have equal contents, so only the address tells one listener from another.
    static const std::vector<ThunkInfo> infos(
        RegistryCount, ThunkInfo{CountCall, nullptr, "listener", nullptr, Classes::RestMethod(0), nullptr});
    return infos;
}

// Builds a native function Value by hand from descriptor i, which must be below RegistryCount. The
// same i gives the same flags and payload each time, so a Value made anew for a removal matches
// the one that was added.
Value FunctionValue(size_t i)
{
    Value v;
    v.SetFlags(Value::kThunk);
    v.GetPayload().W0.pThunk = &ListenerInfos()[i];
    // The second payload word is cleared as well, so that two Values for the same descriptor do
    // not differ in leftover bits.
    v.GetPayload().W1.Bits = 0;
    return v;
}

struct Scene
{
    // Declared first and so destroyed last: the dispatcher and the event are released while the
    // machine and its VM still exist.
    LsTest::Machine M;
    SPtr<instance::EventDispatcher> Dispatcher;
    SPtr<instance::Event> Event;

    Scene()
    {
        VM& vm = M.GetVM();
        SPtr<Object> made;
        (void)vm.ConstructInstance(made, *Classes::NativeClassOf(vm, Classes::EventDispatcherType), 0,
                                   nullptr);
        Dispatcher = SPtr<instance::EventDispatcher>(dynamic_cast<instance::EventDispatcher*>(made.GetPtr()));
        // The benchmarks register their listeners under this event's own Type, so the dispatch
        // finds them without a second string being made.
        const Value type = Value::ConstructString(vm.GetStringManager().CreateString("tick"));
        Event = Classes::NewEvent(vm, Classes::EventType, 1, &type);
    }
};

// All listeners are registered before the timed loop with equal priority, so an iteration is one
// dispatch and nothing else. It counts as 1,000 items, which makes the rate one per listener call
// and comparable with BM_CallLoop.
void BM_DispatchSingleEvent(benchmark::State& state)
{
    Scene s;
    for (size_t i = 0; i < ListenerCount; ++i)
        s.Dispatcher->AddEventListener(s.Event->Type, FunctionValue(i), false, 0, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(s.Dispatcher->DispatchSingleEvent(*s.Event, false));
    state.SetItemsProcessed(int64_t(state.iterations() * ListenerCount));
}
BENCHMARK(BM_DispatchSingleEvent)->Unit(benchmark::kMicrosecond);

void BM_CallLoop(benchmark::State& state)
{
    Scene s;
    VM& vm = s.M.GetVM();
    // The function Values are made ahead of the timed loop, so that only the calls are measured.
    // They are the same descriptors that BM_DispatchSingleEvent registers.
    std::vector<Value> functions;
    for (size_t i = 0; i < ListenerCount; ++i)
        functions.push_back(FunctionValue(i));
    const Value argument = Value::ConstructObject(s.Event.GetPtr());
    for (auto _ : state)
        for (const Value& f : functions)
        {
            // A fresh result for each call, so none starts with the value an earlier one left.
            Value result;
            benchmark::DoNotOptimize(vm.ExecuteValue(f, Value::GetUndefined(), result, 1, &argument));
        }
    state.SetItemsProcessed(int64_t(state.iterations() * ListenerCount));
}
BENCHMARK(BM_CallLoop)->Unit(benchmark::kMicrosecond);

// A class Thing whose methods make a new function object each call (an empty listener of one
// argument), dispatch an event on a dispatcher, and call each function of an Array with an event.
struct ListenerScript : LsBench::ThingScript
{
    ListenerScript()
    {
        LsTest::AbcAssembler a;
        (void)a.Method({});
        // A parameter of type 0 is untyped in the bytecode format, so listener takes one argument
        // of any type, while dispatch and loop take two.
        const uint32_t listener = a.Method({{0}});
        const uint32_t make = a.Method({});
        const uint32_t dispatch = a.Method({{0, 0}});
        const uint32_t loop = a.Method({{0, 0}});
        const uint32_t dispatchName = a.PublicName("dispatchEvent");
        const uint32_t lengthName = a.PublicName("length");
        // A name whose last part is taken from the stack at run time, which fs[i] needs because
        // the index is not known when the code is assembled.
        const uint32_t element = a.MultinameL(a.NamespaceSet({a.Namespace(0x16, "")}));
        auto body = [&](uint32_t method, uint32_t stack, uint32_t locals, std::vector<uint8_t> code)
        {
            LsTest::AbcBodyLayout layout;
            layout.Method = method;
            layout.MaxStack = stack;
            layout.Locals = locals;
            layout.Code = std::move(code);
            a.Body(layout);
        };
        // Method and name indices are written into the code as single bytes. The format stores
        // them with a variable length, and one byte holds only values below 128, so the pools of
        // this script must stay that small.
        body(listener, 1, 2, {0x47});                                                // returnvoid
        body(make, 2, 1, {0x40, uint8_t(listener), 0x48});                           // newfunction
        body(dispatch, 3, 3, {0xD1, 0xD2, 0x4F, uint8_t(dispatchName), 0x01, 0x47}); // callpropvoid
        // for (i = 0; i < fs.length; ++i) fs[i].call(this, e): a null receiver is refused
        const std::vector<uint8_t> step = {0x09, 0xD1, 0xD3, 0x66, uint8_t(element), 0xD0, 0xD2, 0x41,
                                           0x01, 0x29, 0xC2, 0x03};
        const std::vector<uint8_t> test = {0xD3, 0xD1, 0x66, uint8_t(lengthName)};
        // The loop is laid out as start, step, test, with a jump from the start over the step to
        // the test. An empty Array therefore runs no step at all.
        std::vector<uint8_t> code = {0x24, 0x00, 0xD7, 0x10};
        // Appends a signed 24-bit branch offset, low byte first. The cast to unsigned keeps the
        // two's complement bits, so -20 becomes EC FF FF.
        auto s24 = [&](int32_t v)
        {
            for (int shift : {0, 8, 16})
                code.push_back(uint8_t(uint32_t(v) >> shift));
        };
        // The forward jump is counted from the end of its own offset, so the length of the step,
        // 12 bytes, lands exactly on the test.
        s24(int32_t(step.size()));
        code.insert(code.end(), step.begin(), step.end());
        code.insert(code.end(), test.begin(), test.end());
        code.push_back(0x15); // iflt
        // The backward branch is counted from the end of the iflt instruction, which is one opcode
        // and three offset bytes. With 12 bytes of step and 4 of test this is -(12 + 4 + 4) = -20:
        // the instruction ends at byte 27, and 27 - 20 = 7 is where the step begins. Changing
        // either block keeps this right, since both sizes are read from the vectors.
        s24(-int32_t(step.size() + test.size() + 4));
        code.push_back(0x47);
        body(loop, 4, 4, std::move(code));
        Ready = Load(a, {LsTest::AbcTraitLayout::Method(a.PublicName("make"), 0, make),
                         LsTest::AbcTraitLayout::Method(a.PublicName("dispatch"), 0, dispatch),
                         LsTest::AbcTraitLayout::Method(a.PublicName("loop"), 0, loop)});
        if (!Ready) return;
        // Frames are started by body index, not by method index, so the three are looked up once
        // here and stay -1 if the load failed.
        MakeBody = File->GetBodyIndexOfMethod(make);
        DispatchBody = File->GetBodyIndexOfMethod(dispatch);
        LoopBody = File->GetBodyIndexOfMethod(loop);
    }

    // Runs a body on the instance; false when an exception escaped.
    bool Call(int32_t body, std::initializer_list<Value> list)
    {
        // Two arguments are the most any of the bodies takes; a longer list is refused before the
        // array could overflow.
        Value args[2];
        if (list.size() > 2) return false;
        unsigned argc = 0;
        for (const Value& v : list)
            args[argc++] = v;
        // The return value goes to Result, which the next call reuses, so a caller that needs it
        // must copy it first.
        if (!Vm().AddFrame(Value(), *File, body, &Result, &File->GetScript(0), nullptr, 0, Traits, Instance,
                           argc, args, true))
            return false;
        (void)Vm().InterpretLoop(1);
        // The interpreter's own return is dropped and the VM's exception state decides. A pending
        // exception is cleared, so that it does not leak into the next call.
        if (!Vm().IsException()) return true;
        Vm().ClearException();
        return false;
    }

    // Must be true before Call is used, since the body indices are valid only then.
    bool Ready = false;
    int32_t MakeBody = -1, DispatchBody = -1, LoopBody = -1;
};

// The script, a dispatcher with 1,000 of the script's functions listening, the event and an Array
// of the same functions.
struct ScriptScene
{
    ListenerScript Script;
    SPtr<instance::EventDispatcher> Dispatcher;
    SPtr<instance::Event> Event;
    Value Functions;
    // Set only at the very end of the constructor, so a return from any step before it leaves the
    // scene marked unusable.
    bool Ready = false;

    ScriptScene()
    {
        VM& vm = Script.Vm();
        if (!Script.Ready) return;
        SPtr<Object> made;
        (void)vm.ConstructInstance(made, *Classes::NativeClassOf(vm, Classes::EventDispatcherType), 0,
                                   nullptr);
        Dispatcher = SPtr<instance::EventDispatcher>(dynamic_cast<instance::EventDispatcher*>(made.GetPtr()));
        const Value type = Value::ConstructString(vm.GetStringManager().CreateString("tick"));
        Event = Classes::NewEvent(vm, Classes::EventType, 1, &type);
        if (!Dispatcher || !Event || !vm.MakeArray(Functions)) return;
        instance::Array* list = Classes::AsArray(Functions);
        // Each run of make gives a new function object, so no two listeners are equal. The same
        // object goes into the Array and to the dispatcher, so both script benchmarks call the
        // same functions.
        for (size_t i = 0; i < ListenerCount; ++i)
        {
            if (!Script.Call(Script.MakeBody, {}) || !Script.Result.IsObject() ||
                !list->GetStorage().PushBack(Script.Result))
                return;
            Dispatcher->AddEventListener(Event->Type, Script.Result, false, 0, false);
        }
        Ready = true;
    }
    ~ScriptScene()
    {
        // Releases the script objects while Script, and with it the VM they belong to, is still
        // alive.
        Functions.Assign(Value::GetUndefined());
        Event = nullptr;
        Dispatcher = nullptr;
    }
};

void BM_ScriptDispatchEvent(benchmark::State& state)
{
    ScriptScene s;
    const Value dispatcher = Value::ConstructObject(s.Dispatcher.GetPtr());
    const Value event = Value::ConstructObject(s.Event.GetPtr());
    // One dispatch is run before timing, both to prove that the script works and to leave
    // first-call costs out of the figure.
    if (!s.Ready || !s.Script.Call(s.Script.DispatchBody, {dispatcher, event}))
    {
        state.SkipWithError("the script could not dispatch");
        return;
    }
    // Call sets up one frame per iteration, here and in BM_ScriptCallLoop, so that cost is on both
    // sides of the ratio and is spread over 1,000 functions.
    for (auto _ : state)
        benchmark::DoNotOptimize(s.Script.Call(s.Script.DispatchBody, {dispatcher, event}));
    state.SetItemsProcessed(int64_t(state.iterations() * ListenerCount));
}
BENCHMARK(BM_ScriptDispatchEvent)->Unit(benchmark::kMicrosecond);

void BM_ScriptCallLoop(benchmark::State& state)
{
    ScriptScene s;
    const Value event = Value::ConstructObject(s.Event.GetPtr());
    if (!s.Ready || !s.Script.Call(s.Script.LoopBody, {s.Functions, event}))
    {
        state.SkipWithError("the script loop failed");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(s.Script.Call(s.Script.LoopBody, {s.Functions, event}));
    state.SetItemsProcessed(int64_t(state.iterations() * ListenerCount));
}
BENCHMARK(BM_ScriptCallLoop)->Unit(benchmark::kMicrosecond);

// Priorities from a small range, so equal priorities and insertions in the middle both occur.
int32_t PriorityOf(size_t i)
{
    // The range is -8 to 8. The multiplier leaves remainder 1 when divided by 17, so with a 64-bit
    // size_t the priorities climb in turn: i = 0 gives -8, 1 gives -7, 16 gives 8 and 17 starts
    // again at -8.
    return int32_t((i * 2654435761u) % 17) - 8;
}

void BM_AddRemoveListeners(benchmark::State& state)
{
    Scene s;
    for (auto _ : state)
    {
        // The adds are undone by the removes below, so each iteration starts with none of these
        // listeners registered.
        for (size_t i = 0; i < RegistryCount / 2; ++i)
            s.Dispatcher->AddEventListener(s.Event->Type, FunctionValue(i), false, PriorityOf(i), false);
        for (size_t i = 0; i < RegistryCount / 2; ++i)
            s.Dispatcher->RemoveEventListener(s.Event->Type, FunctionValue(i), false);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * RegistryCount));
}
BENCHMARK(BM_AddRemoveListeners)->Unit(benchmark::kMillisecond);

void BM_SortedVector(benchmark::State& state)
{
    struct Entry
    {
        int32_t Priority;
        const void* Listener;
    };
    // Lives outside the timed loop, so its capacity survives and later iterations do not pay for
    // growing it again.
    std::vector<Entry> list;
    for (auto _ : state)
    {
        for (size_t i = 0; i < RegistryCount / 2; ++i)
        {
            const void* listener = &ListenerInfos()[i];
            // The same work as the registry: a scan for an equal listener, then the ordered insert.
            bool present = false;
            // Goes through the whole list without leaving early, which is also what a search for
            // an absent listener costs.
            for (const Entry& e : list)
                present = present || e.Listener == listener;
            if (present) continue;
            const int32_t p = PriorityOf(i);
            // The list is kept in descending priority, and a new entry goes before the first
            // smaller one, so after its equals. Inserting 1 into 3, 1, 0 gives 3, 1, 1, 0 with the
            // new one third.
            auto at = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.Priority < p; });
            list.insert(at, Entry{p, listener});
        }
        for (size_t i = 0; i < RegistryCount / 2; ++i)
        {
            const void* listener = &ListenerInfos()[i];
            // A removal knows only the listener, not its priority, so the order of the list is no
            // help and the search is linear.
            auto at = std::find_if(list.begin(), list.end(),
                                   [&](const Entry& e) { return e.Listener == listener; });
            if (at != list.end()) list.erase(at);
        }
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * RegistryCount));
}
BENCHMARK(BM_SortedVector)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}
