// The object model's costs, each against a baseline measured in the same run:
// - VM::FindFixedProperty of public names on a three-level class chain of 4 and 64 slots, against
//   std::unordered_map keyed by the name node;
// - dynamic get and set of existing properties on objects of 8 and 1,000 properties, against the
//   same map holding the values;
// - new and release of an instance in steady state (recycled blocks), against malloc and free of
//   its size.
// Compare the pairs as ratios from one run.
// bench-libs: fx_as3_test_support fx_as3_vm fx_load fx_as3_test_support fx
#include "Machine.h"
#include "bench/BenchMain.h"

#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/VM.h"
#include "kernel/MemoryHeap.h"
#include "kernel/SysAlloc.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
using Lodestone::Fx::ASString;
using Lodestone::Fx::ASStringNode;

namespace
{

// A chain of three script-style traits sharing slotCount public int slots between them.
struct Chain
{
    // Spreads the slots over three classes that inherit from one another, base first, so a name
    // may sit zero, one or two levels above the leaf. All strings, traits and lookup names are
    // made here, which keeps their cost out of the timed loops.
    explicit Chain(LsTest::Machine& m, int slotCount)
    {
        VM& vm = m.GetVM();
        InstanceTraits* parent = nullptr;
        for (int level = 0; level < 3; ++level)
        {
            // Each level gets the previous one as its parent. The reference from new is kept in
            // Levels and given up by the destructor.
            auto* t = new InstanceTraits(vm, m.Str("Level"), vm.MakeNamespace(NS_Public, "").Detach(), parent,
                                         false, false);
            // The remainder goes to the first levels, one slot each: 4 slots split into 2, 1 and
            // 1, and 64 into 22, 21 and 21.
            const int own = slotCount / 3 + (level < slotCount % 3 ? 1 : 0);
            for (int i = 0; i < own; ++i)
            {
                // Numbering by the size of Names runs on across the levels, so no two slots in the
                // chain share a name.
                Names.push_back(m.Str(("slot" + std::to_string(Names.size())).c_str()));
                t->AddSlot(Names.back().GetNode(), &vm.GetPublicNamespace(), SlotInfo::BT_Int, -1, false);
            }
            Levels.push_back(t);
            parent = t;
        }
        for (const ASString& name : Names)
            Probes.push_back(m.Name(name.ToCStr()));
    }
    ~Chain()
    {
        // Children go before their parents, the reverse of the order of creation. The names are
        // members, so they are still alive while the traits are released.
        for (auto it = Levels.rbegin(); it != Levels.rend(); ++it)
            (*it)->Release();
    }
    Traits& Leaf() { return *Levels.back(); }

    std::vector<InstanceTraits*> Levels;
    std::vector<ASString> Names;
    std::vector<Multiname> Probes;
};

void BM_FindFixedProperty(benchmark::State& state)
{
    auto machine = std::make_unique<LsTest::Machine>();
    {
        Chain chain(*machine, int(state.range(0)));
        VM& vm = machine->GetVM();
        for (auto _ : state)
        {
            for (const Multiname& mn : chain.Probes)
            {
                int64_t index;
                benchmark::DoNotOptimize(vm.FindFixedProperty(chain.Leaf(), mn, index, nullptr));
            }
        }
        // Counting lookups rather than passes makes the figures for 4 and 64 slots comparable.
        state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(chain.Probes.size()));
    }
}
BENCHMARK(BM_FindFixedProperty)->Arg(4)->Arg(64);

void BM_FindFixedProperty_UnorderedMap(benchmark::State& state)
{
    auto machine = std::make_unique<LsTest::Machine>();
    {
        Chain chain(*machine, int(state.range(0)));
        std::unordered_map<const ASStringNode*, SlotInfo*> table;
        // Relies on the leaf numbering the chain's slots from 0 in the order they were added, so
        // that slot i is the one named Names[i].
        for (size_t i = 0; i < chain.Names.size(); ++i)
            table[chain.Names[i].GetNode()] = &chain.Leaf().GetSlotInfo(int64_t(i));
        for (auto _ : state)
        {
            // The map compares node addresses, so a probe must carry the very node stored as key.
            // The result of find is used without a test for end, which requires that each probe's
            // node was entered above.
            for (const Multiname& mn : chain.Probes)
                benchmark::DoNotOptimize(table.find(mn.GetName().GetStringNode())->second);
        }
        state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(chain.Probes.size()));
    }
}
BENCHMARK(BM_FindFixedProperty_UnorderedMap)->Arg(4)->Arg(64);

// ---- dynamic properties

struct DynamicObject
{
    DynamicObject(LsTest::Machine& m, int count)
    {
        ClassTraits* ct = m.Make(LsTest::Stub::DynamicThing);
        Holder = m.New(*ct);
        for (int i = 0; i < count; ++i)
        {
            Names.push_back(m.Str(("p" + std::to_string(i)).c_str()));
            Probes.push_back(m.Name(Names.back().ToCStr()));
            Value v;
            v.SetInt(i);
            // Property p3 holds the int 3 and so on; the map baseline is filled with the same
            // numbers.
            Get().AddDynamicValue(Names.back(), v, 0);
        }
    }
    Object& Get() { return *static_cast<Object*>(Holder.GetObject()); }

    Value Holder;
    std::vector<ASString> Names;
    std::vector<Multiname> Probes;
};

void BM_DynamicGetSet(benchmark::State& state)
{
    auto machine = std::make_unique<LsTest::Machine>();
    {
        DynamicObject object(*machine, int(state.range(0)));
        Object& o = object.Get();
        Value out;
        for (auto _ : state)
        {
            // Each value is written back as it was read, so the object is the same after every
            // pass and no set adds a property. One item is a get and a set together.
            for (const Multiname& mn : object.Probes)
            {
                (void)o.GetProperty(mn, out);
                (void)o.SetProperty(mn, out);
            }
        }
        state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(object.Probes.size()));
    }
}
BENCHMARK(BM_DynamicGetSet)->Arg(8)->Arg(1000);

void BM_DynamicGetSet_UnorderedMap(benchmark::State& state)
{
    auto machine = std::make_unique<LsTest::Machine>();
    {
        DynamicObject object(*machine, int(state.range(0)));
        std::unordered_map<const ASStringNode*, Value> table;
        for (size_t i = 0; i < object.Names.size(); ++i)
            table[object.Names[i].GetNode()].SetInt(int32_t(i));
        Value out;
        for (auto _ : state)
        {
            for (const Multiname& mn : object.Probes)
            {
                // Two separate finds, since the object is also given the name twice, once for the
                // get and once for the set.
                auto it = table.find(mn.GetName().GetStringNode());
                out.Assign(it->second);
                table.find(mn.GetName().GetStringNode())->second.Assign(out);
            }
        }
        state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(object.Probes.size()));
    }
}
BENCHMARK(BM_DynamicGetSet_UnorderedMap)->Arg(8)->Arg(1000);

// ---- instances

void BM_NewRelease(benchmark::State& state)
{
    auto machine = std::make_unique<LsTest::Machine>();
    {
        ClassTraits* ct = machine->Make(LsTest::Stub::SealedThing);
        Class& c = *ct->GetClass();
        Value keep = machine->New(*ct); // the class lives on: released blocks are recycled
        for (auto _ : state)
        {
            // made is destroyed at the end of each pass, so the release is timed together with the
            // construction.
            Value made;
            c.Construct(made, 0, nullptr, false);
            benchmark::DoNotOptimize(made.GetObject());
        }
        state.SetItemsProcessed(int64_t(state.iterations()));
    }
}
BENCHMARK(BM_NewRelease);

void BM_NewRelease_Malloc(benchmark::State& state)
{
    const size_t size = sizeof(Instance);
    for (auto _ : state)
    {
        void* p = std::malloc(size);
        // Without this the compiler may drop the malloc and free pair altogether.
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_NewRelease_Malloc);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}
