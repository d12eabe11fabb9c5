// A SWF button of four states (a written movie played in a level; its binding puts each new state's
// render container in place of the shown one, as the script side does):
// - ButtonEventCycle: roll over, press, release and roll out through OnButtonEvent, back to up.
// - ContainerCycle: the same four state changes made directly on the button's containers: each
//   state's list, its container in place of the shown one.
//   Ratio = ButtonEventCycle / ContainerCycle (goal <= 2); CycleRatioInterleaved measures the same
//   ratio with both ways alternating on one button, which keeps load changes on a shared machine
//   out of it.
// bench-libs: fx_core_testsupport fx_load_testsupport fx_core fx_load fx render GTest::gtest
#include "bench/BenchMain.h"
#include "fx/as3/AvmDisplayObj.h"
#include "fx/core/ButtonObject.h"
#include "render/tree/TreeNode.h"
#include "tests/fx/core/support/ButtonMovie.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// The script side at its leanest: it shows the state and handles nothing.
class ShowingBinding final : public AS3::AvmDisplayObj, public AS3::AvmButton
{
public:
    explicit ShowingBinding(ButtonObject* owner) : Owner(owner) {}
    AS3::AvmButton* ToAvmButton() override { return this; }
    void GetAbsolutePath(ASString*) const override {}
    bool OnEvent(const EventId&) override { return false; }
    void PinAS3Obj() override {}
    void UnbindFromParent() override {}
    bool OnUnloading(bool mayRemove) override { return mayRemove; }
    bool OnButtonEvent(const EventId&) override { return false; }
    void OnKeyEvent(const EventId&) override {}
    // The new state's container in place of the shown one.
    void OnMouseStateChange(int mouseState) override
    {
        const unsigned list = unsigned(ButtonObject::SwapOneAndTwo(mouseState));
        if (list == Shown) return;
        Node->Replace(0, Owner->States[list].Container.GetPtr());
        Shown = list;
    }
    void Notify() override {}

    ButtonObject* Owner;
    Render::TreeContainer* Node = nullptr;
    unsigned Shown = ButtonObject::List_Up;
};

class BenchButton final : public ButtonObject
{
public:
    using ButtonObject::ButtonObject;
    // After the states are built and the up state shown.
    void Bind()
    {
        auto* binding = new (Storage) ShowingBinding(this);
        binding->Node = static_cast<Render::TreeContainer*>(GetRenderNode());
        SetBinding(binding);
    }

private:
    alignas(ShowingBinding) unsigned char Storage[sizeof(ShowingBinding)];
};

struct Setup
{
    Setup()
    {
        FakeCore::ButtonMovieLayout layout;
        layout.Sounds = false;
        Scene = std::make_unique<FakeCore::ButtonScene>(layout);
        if (!Scene->Ready) return;
        MovieImpl* movie = Scene->Movie();
        Button.Adopt(new (movie->GetHeap())
                         BenchButton(Scene->Button()->GetButtonDef(), Scene->Played.Def.GetPtr(),
                                     movie->ScriptRoot.GetPtr(), Scene->Played.Root.GetPtr(), 20));
        FakeCore::BuildButtonStates(Button.GetPtr(), movie);
        Button->Bind();
    }
    ~Setup()
    {
        Button.Clear();
        Scene.reset();
    }
    bool Ready() const
    {
        if (!Button) return false;
        for (const ButtonObject::StateRecord& s : Button->States)
            if (!s.Container) return false;
        return true;
    }

    std::unique_ptr<FakeCore::ButtonScene> Scene;
    Ptr<BenchButton> Button;
};

// Roll over, press, release, roll out: up, over, down, over and up again.
void CycleEvents(EventId (&events)[4])
{
    const uint32_t ids[4] = {ButtonObject::Event_RollOver, ButtonObject::Event_Press,
                             ButtonObject::Event_Release, ButtonObject::Event_RollOut};
    for (int i = 0; i < 4; ++i)
    {
        events[i].Id = ids[i];
        events[i].ControllerIndex = 0;
    }
}

// Out of line, both ways, so that every benchmark below runs the same loops.
[[gnu::noinline]] void RunEventCycles(ButtonObject* b, const EventId (&events)[4], int cycles)
{
    for (int c = 0; c < cycles; ++c)
        for (const EventId& e : events)
            benchmark::DoNotOptimize(b->OnButtonEvent(e));
}

// The same state changes on the containers; both ways start and end with the up state shown.
[[gnu::noinline]] void RunContainerCycles(ButtonObject* b, int cycles)
{
    auto* node = static_cast<Render::TreeContainer*>(b->GetRenderNode());
    const int states[4] = {ButtonObject::State_Over, ButtonObject::State_Down, ButtonObject::State_Over,
                           ButtonObject::State_Up};
    unsigned shown = ButtonObject::List_Up;
    for (int c = 0; c < cycles; ++c)
        for (int s : states)
        {
            const unsigned list = unsigned(ButtonObject::SwapOneAndTwo(s));
            if (list == shown) continue;
            benchmark::DoNotOptimize(node->Replace(0, b->States[list].Container.GetPtr()));
            shown = list;
        }
}

void ButtonEventCycle(benchmark::State& state)
{
    Setup setup;
    if (!setup.Ready()) return state.SkipWithError("no button");
    ButtonObject* b = setup.Button.GetPtr();
    EventId events[4];
    CycleEvents(events);
    for (auto _ : state)
        RunEventCycles(b, events, 1);
    if (b->MouseState != ButtonObject::State_Up) state.SkipWithError("the cycle did not end up");
}
BENCHMARK(ButtonEventCycle);

void ContainerCycle(benchmark::State& state)
{
    Setup setup;
    if (!setup.Ready()) return state.SkipWithError("no button");
    ButtonObject* b = setup.Button.GetPtr();
    for (auto _ : state)
        RunContainerCycles(b, 1);
}
BENCHMARK(ContainerCycle);

void CycleRatioInterleaved(benchmark::State& state)
{
    Setup setup;
    if (!setup.Ready()) return state.SkipWithError("no button");
    ButtonObject* b = setup.Button.GetPtr();
    EventId events[4];
    CycleEvents(events);
    constexpr int Cycles = 256;
    using Clock = std::chrono::steady_clock;
    double byEvents = 0, byContainers = 0;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        RunEventCycles(b, events, Cycles);
        const auto t1 = Clock::now();
        RunContainerCycles(b, Cycles);
        const auto t2 = Clock::now();
        byEvents += std::chrono::duration<double>(t1 - t0).count();
        byContainers += std::chrono::duration<double>(t2 - t1).count();
    }
    if (b->MouseState != ButtonObject::State_Up) state.SkipWithError("the cycle did not end up");
    state.counters["ratio"] = byContainers > 0 ? byEvents / byContainers : 0;
}
BENCHMARK(CycleRatioInterleaved);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
