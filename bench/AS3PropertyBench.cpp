// Reads by name against reads by slot, measured in the same run. Each figure is a word-code loop of
// 1,000,000 iterations with eight reads of register 1's property each:
// (1) getproperty of a fixed slot on a cache hit, and on a site whose two cache entries hold other
//     classes (every read looks the name up), against getslotindex of the same slot (goals: within
//     1.5x and 8x);
// (2) getproperty of a dynamic property of plain objects with 8 and 1,000 properties against
//     getslotindex (goal: within 10x);
// (3) a native method of two Number parameters called through the thunk call (bounds checked,
//     both arguments coerced to their declared class) against a direct call of its body (goal:
//     within 10x).
// bench-libs: fx_as3_test_support fx_as3_classes fx_as3_vm fx_load fx_as3_test_support fx
#include "AbcAssembler.h"
#include "Machine.h"
#include "WordCodeAssembler.h"
#include "bench/BenchMain.h"

#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/ScriptClasses.h"
#include "fx/as3/vm/Thunks.h"
#include "fx/as3/vm/Traits.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

constexpr int32_t Iterations = 1000000;
// Eight reads per pass thin out the cost of the counter and the branch. One timed run makes
// 1,000,000 x 8 = 8,000,000 reads.
constexpr int ReadsPerIteration = 8;

// Sealed classes P, Q and R, each with "var v"; one free body per loop.
struct Reads
{
    // Picks a method body. ByName and ThirdClass have the same instructions but need separate
    // bodies, because each read site has its own cache and only the sites of ThirdClass are to
    // meet other classes in advance.
    enum Loop : uint32_t
    {
        BySlot,
        ByName,
        ThirdClass,
        Dynamic,
        LoopCount
    };

    // Any early return leaves Ready false, which RunLoop tests before it measures.
    Reads()
    {
        LsTest::AbcAssembler a;
        // The loops use four registers: 0 for this, 1 for the object read, 2 for the iteration
        // count and 3 for the counter.
        auto body = [&a](uint32_t method) { a.Body(method, 4, 4); };
        for (uint32_t i = 0; i < LoopCount; ++i)
        {
            Methods[i] = a.Method({{0, 0}});
            body(Methods[i]);
        }
        VName = a.PublicName("v");
        // p5 exists only on an object with at least six properties, which both measured sizes, 8
        // and 1,000, satisfy.
        DynamicName = a.PublicName("p5");
        const uint32_t object = a.PublicName("Object");
        LsTest::AbcTraits scriptTraits;
        const char* names[3] = {"P", "Q", "R"};
        for (uint32_t i = 0; i < 3; ++i)
        {
            const uint32_t iinit = a.Method({}), cinit = a.Method({});
            body(iinit);
            body(cinit);
            const uint32_t name = a.PublicName(names[i]);
            a.Class(
                {name, object, 0x01, {}, {}, iinit, {LsTest::AbcTraitLayout::Slot(VName, 1, 0)}, cinit, {}});
            scriptTraits.push_back(LsTest::AbcTraitLayout::Class(name, i + 1, i));
        }
        const uint32_t sinit = a.Method({});
        body(sinit);
        a.Script(sinit, scriptTraits);
        Bytes = a.Build();
        Abc.Adopt(new AbcFile());
        if (!Abc->Read(Bytes.data(), Bytes.size())) return;
        File = Vm().LoadFile(*Abc, *Vm().GetUserAppDomain(), false);
        if (!File) return;
        for (uint32_t i = 0; i < 3; ++i)
        {
            auto* ct = static_cast<ClassTraits::UserDefined*>(File->FindClassOfIndex(i));
            if (!ct || !ct->MakeClass(&File->GetScript(0), nullptr, 0)) return;
            Instances[i] = Machine.New(*ct);
            Value one;
            one.SetInt(int32_t(i + 1));
            if (!Vm().SetPropertyOnValue(Instances[i], Machine.Name("v"), one)) return;
        }
        int64_t index = -1;
        if (!Vm().FindFixedProperty(Vm().GetInstanceTraitsOfValue(Instances[0]), Machine.Name("v"), index,
                                    nullptr))
            return;
        // The instruction's operand is one higher than the index found: index 0 is read by
        // getslotindex 1. The index comes from class P, whose instance is the receiver in the
        // timed run.
        const std::string read = "getslotindex " + std::to_string(index + 1);
        Ready = Fill(BySlot, read) && Fill(ByName, "getproperty $v") && Fill(ThirdClass, "getproperty $v") &&
                Fill(Dynamic, "getproperty $p");
        // The third-class site meets Q and R first: both entries are taken.
        Ready = Ready && Run(ThirdClass, Instances[1], 1) && Run(ThirdClass, Instances[2], 1);
    }
    ~Reads()
    {
        // Values that refer to objects go first, then the assemblers, the loaded file and the
        // parsed one it came from, all while Machine still exists.
        Result.Assign(Value::GetUndefined());
        for (Value& v : Instances)
            v.Assign(Value::GetUndefined());
        Assemblers.clear();
        File = nullptr;
        Abc.Clear();
    }
    VM& Vm() { return Machine.GetVM(); }

    bool Fill(Loop loop, const std::string& read)
    {
        // The jump to check puts the test before the first pass, so a count of 0 reads nothing.
        // Each read pushes register 1, replaces it with the property and pops that, so the stack
        // is empty again before the next read.
        std::string text = "pushint 0\nsetlocal3\njump check\nloop:\n";
        for (int i = 0; i < ReadsPerIteration; ++i)
            text += "getlocal1\n" + read + "\npop\n";
        text += "inclocal_int 3\ncheck:\ngetlocal3\ngetlocal2\niflt.int loop\nreturnvoid\n";
        Assemblers.push_back(std::make_unique<LsTest::WordCodeAssembler>(Vm()));
        LsTest::WordCodeAssembler& w = *Assemblers.back();
        w.Bind("v", uint64_t(VName));
        w.Bind("p", uint64_t(DynamicName));
        return w.Fill(*File, uint32_t(File->GetBodyIndexOfMethod(Methods[loop])), text);
    }
    bool Run(Loop loop, const Value& receiver, int32_t iterations)
    {
        Value args[2] = {receiver, Value()};
        args[1].SetInt(iterations);
        GlobalObjectScript& global = File->GetScript(0);
        // The frame must be in place before InterpretLoop runs it. args supplies registers 1 and
        // 2: the object and the count.
        if (!Vm().AddFrame(Value(), *File, File->GetBodyIndexOfMethod(Methods[loop]), &Result, &global,
                           nullptr, 0, &global.GetTraits(), Value::ConstructObject(&global), 2, args, true))
            return false;
        (void)Vm().InterpretLoop(1);
        if (!Vm().IsException()) return true;
        // Cleared so that a failed run doesn't spoil the next one.
        Vm().ClearException();
        return false;
    }
    // A plain object with count dynamic properties p0, p1, ...
    Value MakeDynamic(int count)
    {
        SPtr<Object> o = Vm().MakeObject();
        for (int i = 0; i < count; ++i)
        {
            Value v;
            v.SetInt(i);
            o->AddDynamicValue(Machine.Str(("p" + std::to_string(i)).c_str()), v, 0);
        }
        return Value::ConstructObject(o.GetPtr());
    }

    LsTest::Machine Machine;
    std::vector<std::unique_ptr<LsTest::WordCodeAssembler>> Assemblers;
    std::vector<uint8_t> Bytes;
    Ptr<AbcFile> Abc;
    SPtr<VMAbcFile> File;
    Value Instances[3];
    Value Result;
    uint32_t Methods[LoopCount] = {};
    uint32_t VName = 0, DynamicName = 0;
    bool Ready = false;
};

void RunLoop(benchmark::State& state, Reads::Loop loop, int dynamicCount = 0)
{
    Reads reads;
    // receiver is declared after reads, so it is gone before the machine that made its object.
    const Value receiver = dynamicCount ? reads.MakeDynamic(dynamicCount) : reads.Instances[0];
    // A single pass shows that the loop works and also warms the read sites before timing starts.
    if (!reads.Ready || !reads.Run(loop, receiver, 1))
    {
        state.SkipWithError("the loop did not run");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(reads.Run(loop, receiver, Iterations));
    // Rate and invert together give the time divided by the reads, in seconds: a run of 8 ms over
    // 8,000,000 reads gives 1e-9, shown as 1n.
    state.counters["ns_per_read"] =
        benchmark::Counter(double(Iterations) * ReadsPerIteration * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_GetSlotIndex(benchmark::State& state)
{
    RunLoop(state, Reads::BySlot);
}
BENCHMARK(BM_GetSlotIndex)->Unit(benchmark::kMillisecond);

void BM_GetPropertyCacheHit(benchmark::State& state)
{
    RunLoop(state, Reads::ByName);
}
BENCHMARK(BM_GetPropertyCacheHit)->Unit(benchmark::kMillisecond);

void BM_GetPropertyThirdClass(benchmark::State& state)
{
    // The receiver is the instance of P, while the constructor ran these sites with Q and R.
    RunLoop(state, Reads::ThirdClass);
}
BENCHMARK(BM_GetPropertyThirdClass)->Unit(benchmark::kMillisecond);

void BM_GetPropertyDynamic8(benchmark::State& state)
{
    RunLoop(state, Reads::Dynamic, 8);
}
BENCHMARK(BM_GetPropertyDynamic8)->Unit(benchmark::kMillisecond);

void BM_GetPropertyDynamic1000(benchmark::State& state)
{
    RunLoop(state, Reads::Dynamic, 1000);
}
BENCHMARK(BM_GetPropertyDynamic1000)->Unit(benchmark::kMillisecond);

// ---- (3)

__attribute__((noinline)) double Sum(double a, double b)
{
    return a + b;
}

// Reads two arguments without looking at their count or type; CallThunk has to have checked and
// coerced them before.
void SumThunk(const ThunkInfo&, VM&, const Value&, Value& result, unsigned, const Value* argv)
{
    result.SetNumber(Sum(argv[0].AsNumber(), argv[1].AsNumber()));
}

// SumInfo keeps a pointer to this array, so the types can be filled in later. Entry 0 stays null;
// 1 and 2 belong to the parameters.
const TypeInfo* SumTypes[3] = {};
const ThunkInfo SumInfo = {&SumThunk, SumTypes, "sum", nullptr, ThunkFlags(0, 2, 2), nullptr};

void BM_NativeCallThroughThunk(benchmark::State& state)
{
    auto machine = std::make_unique<LsTest::Machine>();
    VM& vm = machine->GetVM();
    // Set before the first call, since the coercion needs the declared types that SumInfo points
    // to.
    SumTypes[1] = SumTypes[2] = LsTest::Stub::Number.Type;
    Value self, result;
    Value args[2];
    args[0].SetNumber(1.5);
    double x = 0;
    for (auto _ : state)
    {
        // The last result is the next argument (0, 1.5, 3, 4.5 and so on), so each call depends on
        // the one before and none can be skipped.
        args[1].SetNumber(x);
        vm.CallThunk(SumInfo, self, result, 2, args);
        x = result.AsNumber();
    }
    if (vm.IsException()) state.SkipWithError("the call raised");
    benchmark::DoNotOptimize(x);
    result.Assign(Value::GetUndefined());
}
BENCHMARK(BM_NativeCallThroughThunk);

void BM_NativeBodyDirect(benchmark::State& state)
{
    Value result;
    Value args[2];
    args[0].SetNumber(1.5);
    double x = 0;
    for (auto _ : state)
    {
        // The same boxing in Values and the same chain of results as above, so the difference
        // between the two is the call through the thunk.
        args[1].SetNumber(x);
        result.SetNumber(Sum(args[0].AsNumber(), args[1].AsNumber()));
        x = result.AsNumber();
    }
    benchmark::DoNotOptimize(x);
}
BENCHMARK(BM_NativeBodyDirect);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}
