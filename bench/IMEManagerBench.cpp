// The IME manager's notifications on its test IME movie (tests/fx/media/data/ime), played as the main
// movie with the manager pointed at its language bar and status window:
// - DispatchIMEEvent: SetIMEName to the language bar's listener as an IMEEventEx; PlainEvent: a
//   flash.events.Event of the same type made by name and dispatched to the same listener through
//   the EventDispatcher. Ratio = DispatchIMEEvent / PlainEvent (goal <= 1.2).
// - NoListener: DisplayStatusWindow while the status window has no listener for it; the counter
//   reports the movie heap's growth over the run (goal: 0; the test counts the global heap's
//   allocations).
// bench-libs: fx_media_ime fx_as3 fx_as3_classes fx_as3_vm fx_core fx_load fx render port_fs
#include "bench/BenchMain.h"
#include "bench/StartedScriptMovie.h"
#include "fx/Movie.h"
#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/MovieRoot.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/StringManager.h"
#include "fx/as3/vm/VM.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "fx/media/ime/IMEManager.h"
#include "kernel/MemoryHeap.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// The IME movie started as the main movie, with a manager on it; null fields when it did not load.
struct ImeMovie : LsBench::StartedScriptMovie
{
    ImeMovie() : StartedScriptMovie(LsBench::SourceFileBytes("tests/fx/media/data/ime/ime.swf"))
    {
        Fx::Value root;
        if (!Advanced || !Movie->GetVariable(&root, "root")) return;
        Manager.Adopt(Support->CreateIMEManager());
        Manager->SetMovie(Movie);
        Manager->LanguageBar = Member(root, "langBar");
        Manager->StatusWindow = Member(root, "statusWindow");
    }
    ~ImeMovie()
    {
        if (Manager) Manager->DetachMovie();
        Manager.Clear();
    }
    bool Ready() const { return Manager && Manager->LanguageBar && Manager->StatusWindow; }
    DisplayObject* Member(const Fx::Value& object, const char* name)
    {
        Fx::Value v;
        if (!object.Interface->GetMember(object.GetObjectData(), name, &v, object.IsDisplayObject())) return nullptr;
        AS3::Value script;
        Root().FxValue2ASValue(v, script);
        return AS3::Classes::DisplayObjectOf(script);
    }

    Ptr<IMEManager> Manager;
};

void BM_DispatchIMEEvent(benchmark::State& state)
{
    ImeMovie m;
    if (!m.Ready()) return state.SkipWithError("the IME movie did not start");
    for (auto _ : state)
        m.Manager->SetIMEName("m");
}
BENCHMARK(BM_DispatchIMEEvent);

void BM_PlainEvent(benchmark::State& state)
{
    ImeMovie m;
    if (!m.Ready()) return state.SkipWithError("the IME movie did not start");
    AS3::VM& vm = *m.Root().GetVM();
    DisplayObject* target = m.Manager->LanguageBar;
    auto* dispatcher = dynamic_cast<AS3::instance::EventDispatcher*>(AS3::Classes::ScriptObjectOf(target, false));
    if (!dispatcher) return state.SkipWithError("the language bar has no script object");
    for (auto _ : state)
    {
        // The same steps as the notification: the type interned, the listener asked for, the event
        // made by class name and dispatched along the display list.
        const ASString type = vm.GetStringManager().CreateConstString("SetIMEName");
        if (!dispatcher->HasEventHandler(type, false)) return state.SkipWithError("no listener");
        AS3::Value args[3];
        args[0] = AS3::Value::ConstructString(type);
        args[1].SetBool(true);
        args[2].SetBool(true);
        AS3::SPtr<AS3::Object> made;
        if (!vm.ConstructInstanceByName(made, vm.GetStringManager().CreateConstString("flash.events.Event"), 3, args))
            return state.SkipWithError("no Event");
        auto* event = dynamic_cast<AS3::instance::Event*>(made.GetPtr());
        (void)dispatcher->Dispatch(*event, target);
    }
}
BENCHMARK(BM_PlainEvent);

void BM_NoListener(benchmark::State& state)
{
    ImeMovie m;
    if (!m.Ready()) return state.SkipWithError("the IME movie did not start");
    MemoryHeap* heap = m.Movie->GetHeap();
    m.Manager->DisplayStatusWindow("warm");
    const size_t before = heap->GetUsedSpace();
    for (auto _ : state)
        m.Manager->DisplayStatusWindow("m");
    state.counters["heapGrowth"] = double(heap->GetUsedSpace()) - double(before);
}
BENCHMARK(BM_NoListener);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
