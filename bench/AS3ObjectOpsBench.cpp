// Object instructions and collection, each against a baseline measured in the same run:
// - newobject of 8 name-value pairs (the pairs pushed, the object popped) against VM::MakeObject
//   and 8 direct DynAttrHash::SetWithGrow;
// - one for-in step (hasnext2, nextname, nextvalue with the operand pushes the word code does) over
//   an object of 1,000 properties against a direct walk of its table;
// - a requested full collection of 100,000 two-object cycles of script instances with one Value
//   slot each, against cycles of the collector's test node.
// Compare the pairs as ratios from one run.
// bench-libs: fx_as3_test_support fx_as3_classes fx_as3_vm fx_load fx_as3_test_support fx
#include "Machine.h"
#include "bench/BenchMain.h"

#include "fx/as3/vm/CallFrame.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/RefCountCollector.h"
#include "fx/as3/vm/VM.h"
#include "kernel/MemoryHeap.h"

#include "tests/fx/as3/support/TestNode.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <memory>
#include <new>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
using Lodestone::Fx::ASString;

namespace
{

// Constructs a copy in the raw slot above the top and only then moves the top, so the top never
// points at a slot without a Value. There is no bounds check: the caller must have reserved enough
// room.
void Push(PagedValueStack& stack, const Value& v)
{
    Value* top = stack.GetTop() + 1;
    new (top) Value(v);
    stack.SetTop(top);
}

std::vector<ASString> Names(LsTest::Machine& m, int count)
{
    std::vector<ASString> names;
    for (int i = 0; i < count; ++i)
        names.push_back(m.Str(("p" + std::to_string(i)).c_str()));
    return names;
}

// ---- object literals

void BM_NewObject8(benchmark::State& state)
{
    auto machine = std::make_unique<LsTest::Machine>();
    {
        VM& vm = machine->GetVM();
        const std::vector<ASString> names = Names(*machine, 8);
        std::vector<Value> keys, values;
        for (int i = 0; i < 8; ++i)
        {
            keys.push_back(Value::ConstructString(names[size_t(i)]));
            values.emplace_back();
            values.back().SetInt(i);
        }
        PagedValueStack& stack = vm.GetOperandStack();
        PagedValueStack::Snapshot saved;
        // Eight pairs take 16 slots, so 32 leave room to spare. After SkipWithError the timed loop
        // makes no iterations.
        if (!stack.Reserve(saved, 32)) state.SkipWithError("no operand area");
        CallFrame frame;
        // The operand counts pairs, not stack slots: 8 here for 16 pushed values.
        const uint64_t operands[] = {8};
        for (auto _ : state)
        {
            for (int i = 0; i < 8; ++i)
            {
                Push(stack, keys[size_t(i)]);
                Push(stack, values[size_t(i)]);
            }
            vm.Exec_newobject(frame, operands);
            benchmark::DoNotOptimize(stack.GetTop()->GetObject());
            // newobject replaces the 16 values with one object. Popping it brings the stack back
            // to its starting height, so the reserved area lasts for any number of passes.
            stack.PopBack(1);
        }
        if (vm.IsException()) state.SkipWithError("newobject raised");
        stack.Restore(saved);
        state.SetItemsProcessed(int64_t(state.iterations()));
    }
}
BENCHMARK(BM_NewObject8);

void BM_NewObject8_MakeObjectAndSet(benchmark::State& state)
{
    auto machine = std::make_unique<LsTest::Machine>();
    {
        VM& vm = machine->GetVM();
        const std::vector<ASString> names = Names(*machine, 8);
        std::vector<Value> values(8);
        for (int i = 0; i < 8; ++i)
            values[size_t(i)].SetInt(i);
        for (auto _ : state)
        {
            // o gives up the object at the end of each pass, as the pop does in the instruction's
            // version, so both sides pay for the release.
            SPtr<Object> o = vm.MakeObject();
            MemoryHeap* heap = Memory::GetAllocHeap(o.GetPtr());
            // Writes straight to the object's table, without the operand stack or a property
            // lookup on the object.
            for (int i = 0; i < 8; ++i)
                DynAttrHash::SetWithGrow(o->GetDynamicTableSlot(), names[size_t(i)].GetNode(), 0,
                                         values[size_t(i)], heap);
            benchmark::DoNotOptimize(o.GetPtr());
        }
        state.SetItemsProcessed(int64_t(state.iterations()));
    }
}
BENCHMARK(BM_NewObject8_MakeObjectAndSet);

// ---- enumeration

struct Enumerated
{
    Enumerated(LsTest::Machine& m, int count) : Keys(Names(m, count))
    {
        Holder = m.New(*m.Make(LsTest::Stub::DynamicThing));
        for (int i = 0; i < count; ++i)
        {
            Value v;
            v.SetInt(i);
            Get().AddDynamicValue(Keys[size_t(i)], v, 0);
        }
    }
    Object& Get() { return *static_cast<Object*>(Holder.GetObject()); }

    std::vector<ASString> Keys;
    Value Holder;
};

void BM_ForInStep(benchmark::State& state)
{
    auto machine = std::make_unique<LsTest::Machine>();
    {
        VM& vm = machine->GetVM();
        Enumerated e(*machine, 1000);
        PagedValueStack& stack = vm.GetOperandStack();
        PagedValueStack& registers = vm.GetRegisterFile();
        PagedValueStack::Snapshot savedStack, savedRegisters;
        // The steps push two operands at most, and the two registers hold the object and the
        // enumeration index.
        if (!stack.Reserve(savedStack, 8) || !registers.ReserveRegisters(savedRegisters, 2, 0))
            state.SkipWithError("no stack area");
        CallFrame frame;
        // Register numbers for hasnext2: the object is in register 0 and the index in register 1.
        const uint64_t operands[] = {0, 1};
        Value* regs = registers.GetRegisters();
        int64_t steps = 0;
        for (auto _ : state)
        {
            // hasnext2 changes both registers as it advances, so each pass has to put back the
            // object and start from index 0.
            regs[0].Assign(e.Holder);
            regs[1].SetInt(0);
            for (;;)
            {
                // The answer comes as a boolean on the stack. The last call of a pass answers
                // false: it is timed but not counted as a step.
                vm.Exec_hasnext2(frame, operands);
                const bool more = stack.GetTop()->AsBool();
                stack.PopBack(1);
                if (!more) break;
                // nextname takes the object and, above it, the index, and leaves the name in their
                // place. nextvalue works the same way, and needs both pushed again because
                // nextname used them up.
                Push(stack, regs[0]);
                Push(stack, regs[1]);
                vm.Exec_nextname(frame, nullptr);
                benchmark::DoNotOptimize(stack.GetTop()->GetStringNode());
                stack.PopBack(1);
                Push(stack, regs[0]);
                Push(stack, regs[1]);
                vm.Exec_nextvalue(frame, nullptr);
                benchmark::DoNotOptimize(stack.GetTop()->AsInt());
                stack.PopBack(1);
                ++steps;
            }
        }
        if (vm.IsException()) state.SkipWithError("enumeration raised");
        registers.Restore(savedRegisters);
        stack.Restore(savedStack);
        state.SetItemsProcessed(steps);
    }
}
BENCHMARK(BM_ForInStep);

void BM_ForInStep_TableWalk(benchmark::State& state)
{
    auto machine = std::make_unique<LsTest::Machine>();
    {
        Enumerated e(*machine, 1000);
        DynAttrHash& table = e.Get().GetDynamicTable();
        int64_t steps = 0;
        for (auto _ : state)
        {
            // NextUsed gives the first used entry at or after its argument and a negative number
            // when there is none. Adding 1 moves past the current entry; without it the loop would
            // stay on the same one.
            for (int64_t i = table.NextUsed(0); i >= 0; i = table.NextUsed(uint64_t(i) + 1))
            {
                if (table.GetKey(uint64_t(i)).Attributes & DynAttrHash::Attr_DontEnum) continue;
                // Name and value are put into Values of their own, as the instructions do on the
                // stack, so the baseline bears that cost too.
                Value name = Value::ConstructStringNode(table.GetKey(uint64_t(i)).pName);
                Value value(table.GetValue(uint64_t(i)));
                benchmark::DoNotOptimize(name.GetStringNode());
                benchmark::DoNotOptimize(value.AsInt());
                ++steps;
            }
        }
        state.SetItemsProcessed(steps);
    }
}
BENCHMARK(BM_ForInStep_TableWalk);

// ---- collection on request

constexpr int CycleCount = 100000;

// A collection frees whole pages; the C library handing them back to the system at once would time
// the system's unmapping rather than the collector. Set by both runs (it is for the process).
void KeepFreedPages()
{
    // 1 << 30 is 1 GiB: free memory at the top of the C heap is returned to the system only above
    // that amount.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

void BM_ForceCollectScriptCycles(benchmark::State& state)
{
    KeepFreedPages();
    auto machine = std::make_unique<LsTest::Machine>();
    {
        VM& vm = machine->GetVM();
        RefCountCollector& gc = machine->GetCollector();
        const ASString name = machine->Str("next");
        auto* traits = new InstanceTraits(vm, machine->Str("Node"), vm.MakeNamespace(NS_Public, "").Detach(),
                                          nullptr, false, false);
        const int64_t slot =
            traits->AddSlot(name.GetNode(), &vm.GetPublicNamespace(), SlotInfo::BT_Value, -1, false);
        // Slots are laid out behind the Instance part of the object. This has to follow AddSlot
        // and come before the first MakeObject, which needs the final size.
        traits->LayoutSlots(uint32_t(sizeof(Instance)));
        const SlotInfo& next = traits->GetSlotInfo(slot);
        for (auto _ : state)
        {
            // Building the 200,000 objects is left out of the time; only the collection is
            // measured.
            state.PauseTiming();
            for (int i = 0; i < CycleCount; ++i)
            {
                // a and b hold the pair only until the end of this pass. After that each object is
                // referenced just by the other's slot, so counting alone can't free them and the
                // collector has to.
                Value a, b;
                traits->MakeObject(a);
                traits->MakeObject(b);
                (void)next.SetSlotValue(vm, b, static_cast<Object*>(a.GetObject()));
                (void)next.SetSlotValue(vm, a, static_cast<Object*>(b.GetObject()));
            }
            state.ResumeTiming();
            gc.ForceCollect(nullptr, RefCountCollector::Request_AllNoPromote2);
        }
        // Roots left over would mean that the collections had not dealt with all the garbage, and
        // the time would cover only part of the work.
        if (gc.CountRoots(2) != 0) state.SkipWithError("roots left");
        traits->Release();
        state.SetItemsProcessed(int64_t(state.iterations()) * CycleCount);
    }
}
BENCHMARK(BM_ForceCollectScriptCycles)->Unit(benchmark::kMillisecond);

void BM_ForceCollectScriptCycles_TestNode(benchmark::State& state)
{
    KeepFreedPages();
    // The same machine and collector as above, so both runs see the same heap.
    auto machine = std::make_unique<LsTest::Machine>();
    RefCountCollector* gc = &machine->GetCollector();
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int i = 0; i < CycleCount; ++i)
        {
            auto* a = new LsTest::TestNode(gc, 2 * i);
            auto* b = new LsTest::TestNode(gc, 2 * i + 1);
            a->Link(0, b);
            b->Link(0, a);
            // Drops the references from new, which leaves the links as the only ones and makes the
            // pair garbage, like the script objects above.
            a->Release();
            b->Release();
        }
        state.ResumeTiming();
        gc->ForceCollect(nullptr, RefCountCollector::Request_AllNoPromote2);
    }
    if (gc->CountRoots(2) != 0) state.SkipWithError("roots left");
    state.SetItemsProcessed(int64_t(state.iterations()) * CycleCount);
}
BENCHMARK(BM_ForceCollectScriptCycles_TestNode)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}
