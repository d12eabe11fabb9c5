// The movie root's mouse and enter-frame events, each against a baseline measured in the same run:
// - Mouse/GenerateMouseEvents: the pointer moves between the leaves of two 100-deep chains below the
//   Stage, so every call walks a whole chain out and the other in (200 objects get roll events);
//   Mouse/VirtualLoop: a loop calling the same no-op virtual on the same 200 objects.
//   Ratio = GenerateMouseEvents / VirtualLoop (goal <= 4); events_per_call shows the walks happen.
// - EnterFrame/10000: BroadcastEnterFrame and the enter-frame level pass for 10,000 bound objects
//   with a native listener each; EnterFrameDirect/10000: 10,000 DispatchSimpleEvent calls on the
//   same script objects. Ratio = EnterFrame / EnterFrameDirect (goal <= 1.5); calls_per_frame shows
//   that every listener ran on both sides.
//   EnterFrame/50 reports heap_calls_per_frame: global-heap and queue-entry heap calls per frame in
//   steady state (goal 0).
// bench-libs: fx_as3 fx_as3_runner_test_support fx_load_testsupport fx_as3_test_support fx_as3_classes
// fx_as3_vm fx_core fx_load fx render
#include "bench/BenchMain.h"
#include "bench/StartedScriptMovie.h"
#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/AvmDisplayObjBinding.h"
#include "fx/as3/AvmStage.h"
#include "fx/as3/MovieRoot.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/vm/Thunks.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "kernel/Log.h"
#include "tests/fx/as3/runner/ScriptBlocks.h"
#include "tests/kernel/CountingHeap.h"

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <memory>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using ScriptValue = Lodestone::Fx::AS3::Value;

namespace
{

uint64_t gCalls = 0;

// An interactive object whose events cost one no-op virtual call; bound on request.
class Node final : public InteractiveObject
{
public:
    Node(AS3::ScriptRoot* root, DisplayObjectBase* parent, bool bound)
        : InteractiveObject(nullptr, root, parent, 1)
    {
        if (bound) SetBinding(new (BindingStorage) AS3::AvmInteractiveObjBinding(this));
    }
    CharacterDef* GetCharacterDef() const override { return nullptr; }
    bool OnEvent(const EventId& event) override
    {
        if (GetBinding()) return InteractiveObject::OnEvent(event);
        gCalls += event.Id != 0;
        return false;
    }
    AS3::AvmInteractiveObjBinding* Binding() const
    {
        return static_cast<AS3::AvmInteractiveObjBinding*>(GetBinding());
    }

private:
    alignas(
        AS3::AvmInteractiveObjBinding) unsigned char BindingStorage[sizeof(AS3::AvmInteractiveObjBinding)];
};

void CountCall(const AS3::ThunkInfo&, AS3::VM&, const ScriptValue&, ScriptValue&, unsigned,
               const ScriptValue*)
{
    ++gCalls;
}
constexpr AS3::ThunkInfo CountInfo = {
    CountCall, nullptr, "count", nullptr, AS3::ThunkFlags(AS3::ThunkInfo::Accessor_Method, 0, 1), nullptr};

// A started movie of the engine's root whose main timeline class is Main.
class ScriptMovie : public LsBench::StartedScriptMovie
{
public:
    ScriptMovie() : StartedScriptMovie(Bytes()) { Started = Advanced && Root().GetVM() && Root().GetAvmStage(); }
    ~ScriptMovie() { Nodes.clear(); }
    Node* Add(DisplayObjectBase* parent, bool bound)
    {
        Ptr<Node> node;
        node.Adopt(new (Movie->GetHeap()) Node(Movie->ScriptRoot.GetPtr(), parent, bound));
        Nodes.push_back(node);
        return node.GetPtr();
    }

    bool Started = false;
    std::vector<Ptr<Node>> Nodes;

private:
    static std::vector<uint8_t> Bytes()
    {
        LsTest::MovieFrame f;
        f.Blocks.push_back(LsTest::TimelineClassBlock("Main", {}, {}));
        f.MainClass = "Main";
        return LsTest::ScriptMovie({f});
    }
};

constexpr int ChainDepth = 100;

void BM_Mouse_GenerateMouseEvents(benchmark::State& state)
{
    ScriptMovie scene;
    if (!scene.Started) return state.SkipWithError("the movie did not start");
    InteractiveObject* leaves[2] = {};
    for (InteractiveObject*& leaf : leaves)
    {
        DisplayObjectBase* parent = scene.Root().GetAvmStage();
        for (int i = 0; i < ChainDepth; ++i)
            parent = leaf = scene.Add(parent, false);
    }
    MouseState& mouse = *scene.Movie->GetMouseStateAt(0);
    unsigned side = 0;
    const uint64_t before = gCalls;
    for (auto _ : state)
    {
        mouse.SetTopmostEntity(leaves[side ^= 1]);
        scene.Root().GenerateMouseEvents(0);
    }
    // 202 here: a roll event for each object of both chains, and two more for the pointer's target.
    state.counters["events_per_call"] =
        double(gCalls - before) / double(state.iterations() ? state.iterations() : 1);
    benchmark::DoNotOptimize(gCalls);
}
BENCHMARK(BM_Mouse_GenerateMouseEvents);

void BM_Mouse_VirtualLoop(benchmark::State& state)
{
    ScriptMovie scene;
    if (!scene.Started) return state.SkipWithError("the movie did not start");
    std::vector<DisplayObject*> objects;
    for (int chain = 0; chain < 2; ++chain)
    {
        DisplayObjectBase* parent = scene.Root().GetAvmStage();
        for (int i = 0; i < ChainDepth; ++i)
        {
            Node* node = scene.Add(parent, false);
            objects.push_back(node);
            parent = node;
        }
    }
    EventId event;
    event.Id = 0x2000;
    for (auto _ : state)
        for (DisplayObject* o : objects)
            o->OnEvent(event);
    benchmark::DoNotOptimize(gCalls);
}
BENCHMARK(BM_Mouse_VirtualLoop);

// count bound objects below the Stage, each script object listening for enterFrame.
std::vector<AS3::instance::EventDispatcher*> Listeners(ScriptMovie& scene, int64_t count)
{
    std::vector<AS3::instance::EventDispatcher*> out;
    ScriptValue listener;
    listener.SetFlags(ScriptValue::kThunk);
    listener.GetPayload().W0.pThunk = &CountInfo;
    const ASString type = scene.Root().GetVM()->GetStringManager().CreateString("enterFrame");
    for (int64_t i = 0; i < count; ++i)
    {
        Node* node = scene.Add(scene.Root().GetAvmStage(), true);
        node->Binding()->SetClassNameOverride("flash.display.InteractiveObject");
        if (!node->Binding()->CreateASInstance()) break;
        node->Binding()->PinAS3Obj();
        auto* d = dynamic_cast<AS3::instance::EventDispatcher*>(node->Binding()->GetAS3Obj());
        if (!d) break;
        d->AddEventListener(type, listener, false, 0, false);
        out.push_back(d);
    }
    return out;
}

void BM_EnterFrame(benchmark::State& state)
{
    ScriptMovie scene;
    if (!scene.Started) return state.SkipWithError("the movie did not start");
    if (int64_t(Listeners(scene, state.range(0)).size()) != state.range(0))
        return state.SkipWithError("the listeners were not made");
    AS3::MovieRoot& root = scene.Root();
    const auto frame = [&]
    {
        root.BroadcastEnterFrame();
        root.ExecuteActionQueue(AS3::MovieRoot::Level_EnterFrame);
    };
    // The first broadcast only arms the objects; the second fills the free lists.
    frame();
    frame();
    uint64_t heapCalls = 0, frames = 0;
    const uint64_t callsBefore = gCalls;
    for (auto _ : state)
    {
        const uint64_t queueBefore = root.GetActionQueue().GetHeapCallCount();
        LsTest::GlobalHeapCounter counter;
        frame();
        heapCalls += uint64_t(counter.Heap.Allocs + counter.Heap.Reallocs + counter.Heap.Frees) +
                     (root.GetActionQueue().GetHeapCallCount() - queueBefore);
        ++frames;
    }
    state.counters["heap_calls_per_frame"] = double(heapCalls) / double(frames ? frames : 1);
    // One per listener when every listener ran.
    state.counters["calls_per_frame"] = double(gCalls - callsBefore) / double(frames ? frames : 1);
    for (const Ptr<Node>& node : scene.Nodes)
        if (node->Binding()) node->Binding()->ReleaseAS3Obj();
    benchmark::DoNotOptimize(gCalls);
}
BENCHMARK(BM_EnterFrame)->Arg(50)->Arg(10000);

void BM_EnterFrameDirect(benchmark::State& state)
{
    ScriptMovie scene;
    if (!scene.Started) return state.SkipWithError("the movie did not start");
    const std::vector<AS3::instance::EventDispatcher*> targets = Listeners(scene, state.range(0));
    if (int64_t(targets.size()) != state.range(0)) return state.SkipWithError("the listeners were not made");
    const ASString type = scene.Root().GetVM()->GetStringManager().CreateConstString("enterFrame");
    const uint64_t before = gCalls;
    for (auto _ : state)
        for (size_t i = 0; i < targets.size(); ++i)
            targets[i]->DispatchSimpleEvent(type, targets[i], false, scene.Nodes[i].GetPtr());
    state.counters["calls_per_frame"] =
        double(gCalls - before) / double(state.iterations() ? state.iterations() : 1);
    for (const Ptr<Node>& node : scene.Nodes)
        if (node->Binding()) node->Binding()->ReleaseAS3Obj();
    benchmark::DoNotOptimize(gCalls);
}
BENCHMARK(BM_EnterFrameDirect)->Arg(10000);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
