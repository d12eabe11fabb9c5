// The display classes' figures, each against a baseline measured in the same run:
// - AddThenRemove/10000: addChild of 10,000 script-made sprites (no listeners) to a script-made
//   sprite through the script call, then removeChildAt(0) until they are gone;
//   VectorPushThenErase/10000: push_back of 10,000 pointers on a std::vector, then erase(begin())
//   until it is empty. Ratio = AddThenRemove / VectorPushThenErase (goal <= 10).
// - The two halves apart (reported): AddChild/10000 against VectorPushBack/10000, and
//   RemoveChildAt/10000 against VectorEraseFront/10000.
// - PropertyWrites/100000: x, alpha and rotation written in turn on a sprite through the setters;
//   SlotWrites/100000: the same names written on an object whose three Number slots hold them.
//   Ratio = PropertyWrites / SlotWrites (goal <= 4).
// bench-libs: fx_as3 fx_as3_runner_test_support fx_load_testsupport fx_as3_test_support fx_as3_classes
// fx_as3_vm fx_core fx_load fx render
#include "bench/BenchMain.h"
#include "tests/fx/as3/runner/ScriptBlocks.h"
#include "tests/fx/as3/support/StubClasses.h"

#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/MovieRoot.h"
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Traits.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "fx/load/States.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

using Value = AS3::Value;

// The baseline target for property writes: its three values are plain doubles inside the instance,
// which the member table below reaches by byte offset, with no setter function named for them.
class SlotThing final : public AS3::Instance
{
public:
    // The traits passed in go straight to the base instance; the three doubles start at 0 through
    // their own initialisers.
    explicit SlotThing(AS3::InstanceTraits& traits) : Instance(traits) {}
    double X = 0, Alpha = 0, Rotation = 0;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
const AS3::MemberInfo SlotMembers[] = {
    {"x", nullptr, AS3::MemberLayout(offsetof(SlotThing, X), AS3::SlotInfo::BT_Number), 0},
    {"alpha", nullptr, AS3::MemberLayout(offsetof(SlotThing, Alpha), AS3::SlotInfo::BT_Number), 0},
    {"rotation", nullptr, AS3::MemberLayout(offsetof(SlotThing, Rotation), AS3::SlotInfo::BT_Number), 0},
};
#pragma GCC diagnostic pop
// Declared ahead because the two need each other: MakeSlotThing passes this info to the class
// builder, and the info's initialiser takes MakeSlotThing. A const object needs extern to be
// declared without a value.
extern const AS3::ClassInfo SlotThingInfo;
AS3::ClassTraits* MakeSlotThing(AS3::VM& vm)
{
    return AS3::BuildNativeClass<AS3::ClassTraits, LsTest::PlacedInstanceTraits<SlotThing>,
                                 AS3::Classes::NativeClass>(vm, SlotThingInfo);
}
// Must stay above SlotThingInfo, whose initialiser takes it: objects of one source file that are
// initialised at run time are set up in the order of their definitions.
const AS3::TypeInfo SlotThingType = AS3::Classes::NativeType(
    0, "SlotThing", "bench", &AS3::Classes::ObjectType, sizeof(SlotThing), {}, {}, {}, SlotMembers);
const AS3::ClassInfo SlotThingInfo =
    AS3::Classes::NativeInfo(SlotThingType, MakeSlotThing, {}, {}, {}, SlotMembers);
// The null entry closes the table, so a further class goes in front of it.
const AS3::ClassInfo* const BenchClasses[] = {&SlotThingInfo, nullptr};

// A started movie of the movie root whose main timeline is a MovieClip subclass.
struct Scene
{
    // Declared first and so destroyed last, after the load states and the support that were set up
    // with it.
    Loader TheLoader{nullptr, nullptr};
    Ptr<LoadStates> States;
    Ptr<AS3SupportImpl> Support;
    Ptr<MovieDef> Def;
    Ptr<MemoryContext> Context;
    // A plain pointer that owns one reference, given back by hand in the destructor. It stays null
    // when no movie could be created, which is what main tests.
    MovieImpl* Movie = nullptr;
    // The loaded bytes are kept for the life of the scene. The destructor's body clears Def before
    // this member is destroyed.
    std::vector<uint8_t> Bytes;

    Scene()
    {
        Bytes = LsTest::ScriptMovie({{{LsTest::TimelineClassBlock("Main", {}, {})}, "Main"}});
        Support.Adopt(new AS3SupportImpl);
        // The script support is set on the loader before the load states are built from that
        // loader, and both come before the load.
        TheLoader.SetState(State_AS3Support, Support.GetPtr());
        States.Adopt(new LoadStates(TheLoader.GetLoaderImpl()));
        Def.Adopt(TheLoader.GetLoaderImpl()->CreateMovieFromMemory(
            States.GetPtr(), Bytes.data(), uint32_t(Bytes.size()), Loader::LoadWaitCompletion));
        Context.Adopt(Support->CreateMemoryContext("Display bench", MemoryParams(), false));
        Movie = static_cast<MovieImpl*>(Support->CreateMovie(Context.GetPtr()));
        if (!Movie || !Movie->InitDefinition(Def.GetPtr())) return;
        // Takes a first step with no time passed, before the bench's own class is registered and
        // before a benchmark makes its first object.
        Movie->Advance(0.0f, 0, false);
        Vm().RegisterClassTable(BenchClasses);
    }
    ~Scene()
    {
        // The order runs from user to used: the movie goes first, then the memory context it was
        // created in, then the definition it was initialised with. The support and the loader
        // follow as members.
        if (Movie) Movie->Release();
        Context.Clear();
        Def.Clear();
    }
    // Needs a movie that was created. The cast holds because the movie comes from AS3SupportImpl,
    // whose script root is the AS3 one.
    AS3::VM& Vm() { return *static_cast<AS3::MovieRoot*>(Movie->ScriptRoot.GetPtr())->GetVM(); }
    // Builds a name in the public namespace from a string of the VM. The benchmarks call this
    // before their timed loops, so that making the name is not part of a measured call.
    AS3::Multiname Name(const char* name)
    {
        return AS3::Multiname(&Vm().GetPublicNamespace(),
                              Value::ConstructString(Vm().GetStringManager().CreateConstString(name)));
    }
    // Looks the class up in the user's application domain and constructs it with no arguments.
    // When the name is not found, the returned Value is left as it was default-made.
    Value New(const char* className)
    {
        AS3::Class* c = Vm().GetClassTraitsByName(Vm().GetStringManager().CreateConstString(className),
                                                  *Vm().GetUserAppDomain());
        Value made;
        if (c) c->Construct(made, 0, nullptr, true);
        return made;
    }
};

// Filled by the first callback in main and reset by the second. The benchmarks use it without a
// null check, so they can run only between the two.
std::unique_ptr<Scene> gScene;

// Which half of the list run is timed.
enum class Timed
{
    // The removals run with the clock paused. They can't be left out, because the next round has
    // to start from an empty list.
    Add,
    // The additions run with the clock paused, so that each timed half starts with a full list.
    Remove,
    // The clock is never paused, so this figure carries no cost of pausing and resuming.
    Both,
};

// Adds count new sprites to a new sprite and removes them from the front.
void ChildList(benchmark::State& state, Timed timed)
{
    Scene& s = *gScene;
    const size_t count = size_t(state.range(0));
    std::vector<Value> children;
    // The children are made once and reused in every round, which keeps their construction out of
    // the figures.
    for (size_t i = 0; i < count; ++i)
        children.push_back(s.New("flash.display.Sprite"));
    const Value parent = s.New("flash.display.Sprite");
    const AS3::Multiname add = s.Name("addChild"), removeAt = s.Name("removeChildAt");
    Value zero;
    // Index 0 takes the front child each time, as erase(begin()) does in the vector baseline.
    zero.SetInt(0);
    for (auto _ : state)
    {
        if (timed == Timed::Remove) state.PauseTiming();
        Value result;
        // The address of one child serves as an argument array of length 1.
        for (Value& child : children)
            (void)s.Vm().ExecuteProperty(add, parent, result, 1, &child);
        if (timed == Timed::Remove) state.ResumeTiming();
        if (timed == Timed::Add) state.PauseTiming();
        // Runs exactly as often as the additions did, so the parent ends the round without
        // children.
        for (size_t i = 0; i < count; ++i)
            (void)s.Vm().ExecuteProperty(removeAt, parent, result, 1, &zero);
        if (timed == Timed::Add) state.ResumeTiming();
        benchmark::DoNotOptimize(result);
    }
    // The loops drop the result of each call, so a raised exception is looked for here, once,
    // after the last round.
    if (s.Vm().IsException()) state.SkipWithError("a list call raised");
}

void BM_AddThenRemove(benchmark::State& state)
{
    ChildList(state, Timed::Both);
}
void BM_AddChild(benchmark::State& state)
{
    ChildList(state, Timed::Add);
}
void BM_RemoveChildAt(benchmark::State& state)
{
    ChildList(state, Timed::Remove);
}

// Follows the same phases as ChildList on raw pointers. The list is declared outside the loop and
// neither erase nor clear gives up capacity, so from the second round on push_back doesn't
// reallocate.
void VectorList(benchmark::State& state, Timed timed)
{
    const size_t count = size_t(state.range(0));
    std::vector<std::unique_ptr<int>> owners;
    for (size_t i = 0; i < count; ++i)
        owners.push_back(std::make_unique<int>(int(i)));
    std::vector<int*> list;
    for (auto _ : state)
    {
        if (timed == Timed::Remove) state.PauseTiming();
        for (auto& o : owners)
            list.push_back(o.get());
        if (timed == Timed::Remove) state.ResumeTiming();
        if (timed == Timed::Add)
        {
            // Untimed here: emptying from the front would dominate the run's wall time.
            state.PauseTiming();
            list.clear();
            state.ResumeTiming();
        }
        else
        {
            // Each erase moves the remaining pointers down by one place. With 10,000 entries that
            // is 9,999 + 9,998 + ... + 0 = 49,995,000 pointer moves a round, so the time grows
            // with the square of the count.
            while (!list.empty())
                list.erase(list.begin());
        }
        benchmark::DoNotOptimize(list.data());
    }
}

void BM_VectorPushThenErase(benchmark::State& state)
{
    VectorList(state, Timed::Both);
}
void BM_VectorPushBack(benchmark::State& state)
{
    VectorList(state, Timed::Add);
}
void BM_VectorEraseFront(benchmark::State& state)
{
    VectorList(state, Timed::Remove);
}

// Both write benchmarks share this loop, so only the target differs between them. The object
// pointer is borrowed: the caller's temporary Value lives until this call returns.
void Writes(benchmark::State& state, const Value& target)
{
    Scene& s = *gScene;
    AS3::Object* object = AS3::Classes::ObjectOf(target);
    const AS3::Multiname names[3] = {s.Name("x"), s.Name("alpha"), s.Name("rotation")};
    const size_t count = size_t(state.range(0));
    for (auto _ : state)
        for (size_t i = 0; i < count; ++i)
        {
            Value v;
            // The values run from 0 to 49.5 and the names take turns, so successive writes to one
            // name differ: x gets 0, 1.5, 3 and so on.
            v.SetNumber(double(i % 100) * 0.5);
            benchmark::DoNotOptimize(object->SetProperty(names[i % 3], v));
        }
}

void BM_PropertyWrites(benchmark::State& state)
{
    Writes(state, gScene->New("flash.display.Sprite"));
}
void BM_SlotWrites(benchmark::State& state)
{
    // The name joins the package "bench" and the class name given in SlotThingType. It is found
    // only because Scene registered BenchClasses.
    Writes(state, gScene->New("bench.SlotThing"));
}

// The argument arrives as state.range(0). The two sides of a ratio need the same argument, since
// the removal cost does not grow in step with the count.
BENCHMARK(BM_AddThenRemove)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VectorPushThenErase)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddChild)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VectorPushBack)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoveChildAt)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VectorEraseFront)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PropertyWrites)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SlotWrites)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(
        argc, argv,
        []
        {
            gScene = std::make_unique<Scene>();
            // The scene is built even when the movie could not be created, so the result is taken
            // from Movie and not from gScene.
            return gScene->Movie != nullptr;
        },
        [] { gScene.reset(); });
}
