// The extension package's figures, each against a baseline measured in the same run:
// - TopMostThroughClass/1000: Extensions.getTopMostEntity through the script call over a level of
//   1,000 script-made shapes, of which only the bottom one lies under the point; TopMostDirect/1000:
//   the movie's own top-most query of the same stage point. Ratio = TopMostThroughClass /
//   TopMostDirect (goal <= 1.2).
// - MoveFocusTab/100: FocusManager.moveFocus("tab") through the script call over 100 focusable
//   sprites; MovieTab/100: the movie's own Tab step (prepare, process the key, apply) over the same
//   sprites. Ratio = MoveFocusTab / MovieTab (goal <= 1.2).
// bench-libs: fx_as3 fx_as3_runner_test_support fx_load_testsupport fx_as3_test_support fx_as3_classes
// fx_as3_vm fx_core fx_load fx render
#include "bench/BenchMain.h"
#include "tests/fx/as3/runner/ScriptBlocks.h"

#include "fx/MovieTypes.h"
#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/MovieRoot.h"
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/vm/Class.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "fx/load/States.h"

#include <benchmark/benchmark.h>

#include <initializer_list>
#include <memory>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

using Value = AS3::Value;

// A started movie of the movie root whose main timeline is a MovieClip subclass.
struct Scene
{
    // Declared first and so destroyed last, after everything that was loaded or created through
    // it.
    Loader TheLoader{nullptr, nullptr};
    Ptr<LoadStates> States;
    Ptr<AS3SupportImpl> Support;
    Ptr<MovieDef> Def;
    Ptr<MemoryContext> Context;
    // A plain pointer that owns a reference: the destructor releases it by hand.
    MovieImpl* Movie = nullptr;
    // The loader is given a pointer into this buffer, so it is kept as a member and outlives the
    // definition, which the destructor clears before members are destroyed.
    std::vector<uint8_t> Bytes;
    Value Main;

    // The script support is set on the loader before the load states are made from it and the
    // movie is read. A failure on the way returns early and leaves Main without an object, which
    // Ready reports.
    Scene()
    {
        Bytes = LsTest::ScriptMovie({{{LsTest::TimelineClassBlock("Main", {}, {})}, "Main"}});
        Support.Adopt(new AS3SupportImpl);
        TheLoader.SetState(State_AS3Support, Support.GetPtr());
        States.Adopt(new LoadStates(TheLoader.GetLoaderImpl()));
        Def.Adopt(TheLoader.GetLoaderImpl()->CreateMovieFromMemory(
            States.GetPtr(), Bytes.data(), uint32_t(Bytes.size()), Loader::LoadWaitCompletion));
        Context.Adopt(Support->CreateMemoryContext("Extensions bench", MemoryParams(), false));
        Movie = static_cast<MovieImpl*>(Support->CreateMovie(Context.GetPtr()));
        if (!Movie || !Movie->InitDefinition(Def.GetPtr())) return;
        // A first advance by zero seconds starts the movie before the main timeline's script
        // object is asked for.
        Movie->Advance(0.0f, 0, false);
        AS3::MovieRoot& root = *static_cast<AS3::MovieRoot*>(Movie->ScriptRoot.GetPtr());
        DisplayObject* main = root.GetMainRoot();
        if (main) Main.SetObject(root.GetScriptObjectOf(main));
    }
    // The order matters: the script object is dropped while its VM exists, then the movie goes,
    // and only then the memory context and the definition it was made from.
    ~Scene()
    {
        Main.SetNull();
        if (Movie) Movie->Release();
        Context.Clear();
        Def.Clear();
    }
    bool Ready() const { return Movie && Main.IsObject(); }
    // Needs a created movie, so check Ready first.
    AS3::VM& Vm() { return *static_cast<AS3::MovieRoot*>(Movie->ScriptRoot.GetPtr())->GetVM(); }
    AS3::Multiname Name(const char* name)
    {
        return AS3::Multiname(&Vm().GetPublicNamespace(),
                              Value::ConstructString(Vm().GetStringManager().CreateConstString(name)));
    }
    // The class object itself, used as the receiver for static methods and properties.
    Value Class(const char* name)
    {
        return Value::ConstructObject(Vm().GetClassTraitsByName(
            Vm().GetStringManager().CreateConstString(name), *Vm().GetUserAppDomain()));
    }
    // Makes an instance with no constructor arguments; an unknown class name gives an undefined
    // Value.
    Value New(const char* className)
    {
        AS3::Class* c = Vm().GetClassTraitsByName(Vm().GetStringManager().CreateConstString(className),
                                                  *Vm().GetUserAppDomain());
        Value made;
        if (c) c->Construct(made, 0, nullptr, true);
        return made;
    }
    // Meant for setting up scenes: it builds the name and an argument vector on each call. The
    // timed loops call ExecuteProperty directly with a prepared name, so that this cost stays out
    // of the figures. The outcome of the call is dropped here.
    Value Call(const Value& self, const char* name, std::initializer_list<Value> args = {})
    {
        std::vector<Value> argv(args);
        Value result;
        (void)Vm().ExecuteProperty(Name(name), self, result, unsigned(argv.size()), argv.data());
        return result;
    }
    // The target must hold an object, and a refused assignment goes unreported; the same holds for
    // Get.
    void Set(const Value& self, const char* name, const Value& v)
    {
        (void)AS3::Classes::ObjectOf(self)->SetProperty(Name(name), v);
    }
    Value Get(const Value& self, const char* name)
    {
        Value v;
        (void)AS3::Classes::ObjectOf(self)->GetProperty(Name(name), v);
        return v;
    }
    static Value Num(double d)
    {
        Value v;
        v.SetNumber(d);
        return v;
    }
    static Value Bool(bool b)
    {
        Value v;
        v.SetBool(b);
        return v;
    }
    // A child of the main timeline of kind with a 20-pixel square at (x, y) pixels.
    Value Square(const char* kind, double x, double y)
    {
        // The square is drawn at the object's own origin and moved by x and y, so it covers x to x
        // + 20 and y to y + 20 on the timeline.
        Value s = New(kind);
        Value g = Get(s, "graphics");
        Call(g, "beginFill", {Num(0x336699)});
        Call(g, "drawRect", {Num(0), Num(0), Num(20), Num(20)});
        Set(s, "x", Num(x));
        Set(s, "y", Num(y));
        Call(Main, "addChild", {s});
        return s;
    }
};

// Returns null when the movie did not start, which the benchmarks turn into a skip.
std::unique_ptr<Scene> ShapeScene(int count)
{
    auto scene = std::make_unique<Scene>();
    if (!scene->Ready()) return nullptr;
    // The bottom one under the point; the others on a grid beside it.
    scene->Square("flash.display.Shape", 0, 0);
    // Columns and rows are 25 pixels apart from 50 on, so 20-pixel squares do not touch. Shape 1
    // is at (75, 50), shape 40 at (50, 75) and shape 999 at (1025, 650). None reaches the point
    // (10, 10), and all lie above the first shape, because addChild puts each new child on top.
    for (int i = 1; i < count; ++i)
        scene->Square("flash.display.Shape", 50 + (i % 40) * 25, 50 + (i / 40) * 25);
    scene->Movie->Advance(0.0f, 0, false);
    return scene;
}

void BM_TopMostThroughClass(benchmark::State& state)
{
    std::unique_ptr<Scene> s = ShapeScene(int(state.range(0)));
    if (!s) return state.SkipWithError("the movie did not start");
    const Value ext = s->Class("lodestone.fx.Extensions");
    const AS3::Multiname name = s->Name("getTopMostEntity");
    // The point is in pixels and falls in the middle of the bottom square, which covers 0 to 20
    // both ways.
    Value args[2] = {Scene::Num(10), Scene::Num(10)};
    for (auto _ : state)
    {
        Value result;
        (void)s->Vm().ExecuteProperty(name, ext, result, 2, args);
        benchmark::DoNotOptimize(result);
    }
    // Checked once after the loop, so that the test itself is not timed; a call that raised would
    // otherwise pass for a fast one.
    if (s->Vm().IsException()) state.SkipWithError("the call raised");
}
BENCHMARK(BM_TopMostThroughClass)->Arg(1000);

void BM_TopMostDirect(benchmark::State& state)
{
    std::unique_ptr<Scene> s = ShapeScene(int(state.range(0)));
    if (!s) return state.SkipWithError("the movie did not start");
    for (auto _ : state)
        benchmark::DoNotOptimize(s->Movie->GetTopMostEntity(Render::PointF{200, 200}, 0, true));
}
BENCHMARK(BM_TopMostDirect)->Arg(1000);

// Lays the sprites out ten to a row, 40 pixels apart, so number 99 is at (360, 360). Both focus
// benchmarks use this scene, which gives them the same sprites and settings to move over.
std::unique_ptr<Scene> FocusScene(int count)
{
    auto scene = std::make_unique<Scene>();
    if (!scene->Ready()) return nullptr;
    for (int i = 0; i < count; ++i)
    {
        Value s = scene->Square("flash.display.Sprite", (i % 10) * 40, (i / 10) * 40);
        scene->Set(s, "buttonMode", Scene::Bool(true));
        scene->Set(s, "tabEnabled", Scene::Bool(true));
    }
    scene->Set(scene->Class("lodestone.fx.Extensions"), "enabled", Scene::Bool(true));
    scene->Movie->Advance(0.0f, 0, false);
    return scene;
}

void BM_MoveFocusTab(benchmark::State& state)
{
    std::unique_ptr<Scene> s = FocusScene(int(state.range(0)));
    if (!s) return state.SkipWithError("the movie did not start");
    const Value focus = s->Class("lodestone.fx.FocusManager");
    const AS3::Multiname name = s->Name("moveFocus");
    Value key;
    key.SetString(s->Vm().GetStringManager().CreateConstString("tab"));
    // The focus is not reset between iterations, so each move starts from where the one before
    // left it.
    for (auto _ : state)
    {
        Value result;
        (void)s->Vm().ExecuteProperty(name, focus, result, 1, &key);
        benchmark::DoNotOptimize(result);
    }
    // A move that finds no target would be quick and look like a good figure, so the run counts
    // only if something holds the focus at the end.
    if (!s->Movie->GetFocusedCharacter(0)) state.SkipWithError("nothing took the focus");
}
BENCHMARK(BM_MoveFocusTab)->Arg(100);

void BM_MovieTab(benchmark::State& state)
{
    std::unique_ptr<Scene> s = FocusScene(int(state.range(0)));
    if (!s) return state.SkipWithError("the movie did not start");
    EventRecord tab;
    tab.EventId = HostEvent::KeyDown;
    // Key code 9 is Tab.
    tab.KeyCode = 9;
    tab.ControllerIndex = 0;
    for (auto _ : state)
    {
        // One fresh record per step is handed through all three calls in this order: prepared for
        // the key, worked on by the key's processing, then applied to the movie.
        PendingFocusMove move;
        s->Movie->PrepareFocusMove(move, tab, false);
        s->Movie->ProcessFocusKey(HostEvent::KeyDown, tab, move);
        s->Movie->ApplyFocusMove(move);
        benchmark::DoNotOptimize(move.Index);
    }
    if (!s->Movie->GetFocusedCharacter(0)) state.SkipWithError("nothing took the focus");
}
BENCHMARK(BM_MovieTab)->Arg(100);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
