// A SWF button of four states (a written movie played in a level; its binding shows each new state's
// render container, as the script side does):
// - ButtonEventCycle: roll over, press, release and roll out through OnButtonEvent, back to up.
// - ContainerCycle: the same four state changes made directly on the button's render node.
//   Ratio = ButtonEventCycle / ContainerCycle (goal <= 2).
// bench-libs: fx_core_testsupport fx_load_testsupport fx_core fx_load fx render GTest::gtest
#include "bench/BenchMain.h"
#include "fx/as3/AvmDisplayObj.h"
#include "fx/core/ButtonObject.h"
#include "render/TreeNode.h"
#include "tests/fx/core/support/ButtonMovie.h"

#include <benchmark/benchmark.h>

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
    void OnMouseStateChange(int mouseState) override { FakeCore::ShowButtonState(Owner, mouseState); }
    void Notify() override {}

    ButtonObject* Owner;
};

class BenchButton final : public ButtonObject
{
public:
    using ButtonObject::ButtonObject;
    void Bind() { SetBinding(new (Storage) ShowingBinding(this)); }

private:
    alignas(ShowingBinding) unsigned char Storage[sizeof(ShowingBinding)];
};

struct Setup
{
    Setup()
    {
        FakeCore::ButtonMovieSpec spec;
        spec.Sounds = false;
        Scene = std::make_unique<FakeCore::ButtonScene>(spec);
        if (!Scene->Ready) return;
        MovieImpl* movie = Scene->Movie();
        Button.Adopt(new (movie->GetHeap())
                         BenchButton(Scene->Button()->GetButtonDef(), Scene->Played.Def.GetPtr(),
                                     movie->ScriptRoot.GetPtr(), Scene->Played.Root.GetPtr(), 20));
        Button->Bind();
        FakeCore::BuildButtonStates(Button.GetPtr(), movie);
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

void ButtonEventCycle(benchmark::State& state)
{
    Setup setup;
    if (!setup.Ready()) return state.SkipWithError("no button");
    ButtonObject* b = setup.Button.GetPtr();
    EventId events[4];
    const uint32_t ids[4] = {ButtonObject::Event_RollOver, ButtonObject::Event_Press,
                             ButtonObject::Event_Release, ButtonObject::Event_RollOut};
    for (int i = 0; i < 4; ++i)
    {
        events[i].Id = ids[i];
        events[i].ControllerIndex = 0;
    }
    for (auto _ : state)
        for (const EventId& e : events)
            benchmark::DoNotOptimize(b->OnButtonEvent(e));
    if (b->MouseState != ButtonObject::State_Up) state.SkipWithError("the cycle did not end up");
}
BENCHMARK(ButtonEventCycle);

void ContainerCycle(benchmark::State& state)
{
    Setup setup;
    if (!setup.Ready()) return state.SkipWithError("no button");
    ButtonObject* b = setup.Button.GetPtr();
    auto* node = static_cast<Render::TreeContainer*>(b->GetRenderNode());
    Render::TreeContainer* shown[4] = {b->States[ButtonObject::List_Over].Container.GetPtr(),
                                       b->States[ButtonObject::List_Down].Container.GetPtr(),
                                       b->States[ButtonObject::List_Over].Container.GetPtr(),
                                       b->States[ButtonObject::List_Up].Container.GetPtr()};
    for (auto _ : state)
        for (Render::TreeContainer* c : shown)
            benchmark::DoNotOptimize(node->Replace(0, c));
}
BENCHMARK(ContainerCycle);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
