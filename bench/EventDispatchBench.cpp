// The event dispatcher's figures, each against the same work done directly in the same run:
// - dispatch: one Event to 1,000 native listeners through DispatchSingleEvent, against a C++ loop
//   calling the same 1,000 functions through VM::ExecuteValue (goal: within 1.2x);
// - registry: 10,000 addEventListener and removeEventListener calls of mixed priorities, against
//   inserting and erasing {priority, pointer} in a sorted std::vector (goal: within 3x).
// bench-libs: fx_as3_test_support fx_as3_classes fx_as3_vm fx_load fx_as3_test_support fx
#include "Machine.h"
#include "bench/BenchMain.h"

#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/flash/events/ContentVM.h"
#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Class.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
namespace Classes = Lodestone::Fx::AS3::Classes;

namespace
{

constexpr size_t ListenerCount = 1000;
constexpr size_t RegistryCount = 10000;

uint64_t gCalls = 0;

void CountCall(const ThunkInfo&, VM&, const Value&, Value&, unsigned, const Value*)
{
    ++gCalls;
}

// One descriptor per listener: each is a function of its own.
const std::vector<ThunkInfo>& ListenerInfos()
{
    static const std::vector<ThunkInfo> infos(
        RegistryCount, ThunkInfo{CountCall, nullptr, "listener", nullptr, Classes::RestMethod(0), nullptr});
    return infos;
}

Value FunctionValue(size_t i)
{
    Value v;
    v.SetFlags(Value::kThunk);
    v.GetPayload().W0.pThunk = &ListenerInfos()[i];
    v.GetPayload().W1.Bits = 0;
    return v;
}

struct Scene
{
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
        const Value type = Value::ConstructString(vm.GetStringManager().CreateString("tick"));
        Event = Classes::NewEvent(vm, Classes::EventType, 1, &type);
    }
};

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
    std::vector<Value> functions;
    for (size_t i = 0; i < ListenerCount; ++i)
        functions.push_back(FunctionValue(i));
    const Value argument = Value::ConstructObject(s.Event.GetPtr());
    for (auto _ : state)
        for (const Value& f : functions)
        {
            Value result;
            benchmark::DoNotOptimize(vm.ExecuteValue(f, Value::GetUndefined(), result, 1, &argument));
        }
    state.SetItemsProcessed(int64_t(state.iterations() * ListenerCount));
}
BENCHMARK(BM_CallLoop)->Unit(benchmark::kMicrosecond);

// Priorities from a small range, so equal priorities and insertions in the middle both occur.
int32_t PriorityOf(size_t i)
{
    return int32_t((i * 2654435761u) % 17) - 8;
}

void BM_AddRemoveListeners(benchmark::State& state)
{
    Scene s;
    for (auto _ : state)
    {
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
    std::vector<Entry> list;
    for (auto _ : state)
    {
        for (size_t i = 0; i < RegistryCount / 2; ++i)
        {
            const void* listener = &ListenerInfos()[i];
            // The same work as the registry: a scan for an equal listener, then the ordered insert.
            bool present = false;
            for (const Entry& e : list)
                present = present || e.Listener == listener;
            if (present) continue;
            const int32_t p = PriorityOf(i);
            auto at = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.Priority < p; });
            list.insert(at, Entry{p, listener});
        }
        for (size_t i = 0; i < RegistryCount / 2; ++i)
        {
            const void* listener = &ListenerInfos()[i];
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
