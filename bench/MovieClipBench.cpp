// MovieClip's figures, each against a baseline measured in the same run:
// - FrameWithTables/1000: one frame of 1,000 playing 100-frame clips, each with a 100-entry
//   addFrameScript table whose scripts are null (none runs); FrameWithoutTables/1000: the same clips
//   without tables. Ratio = FrameWithTables / FrameWithoutTables (goal <= 1.2).
// - GetFrameScript/100: the table lookup of each of 100 frames (every other one has a script);
//   MapLookup/100: std::map<uint32_t, Value>::find over the same entries. Ratio (goal <= 1).
// - GotoLabel: gotoAndStop by label between two frames 500 apart on a 1,000-frame timeline with 200
//   labels; GotoNumber: the same jumps by number. Ratio = GotoLabel / GotoNumber (goal <= 2).
// - GotoBack50 and GotoForward50: one jump 50 frames back, one 50 forward (reported, no goal).
// bench-libs: fx_as3 fx_as3_runner_test_support fx_load_testsupport fx_as3_test_support fx_as3_classes
// fx_as3_vm fx_core fx_load fx render
#include "bench/BenchMain.h"
#include "tests/fx/as3/runner/ScriptBlocks.h"
#include "tests/fx/load/SwfWriter.h"

#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/AvmStage.h"
#include "fx/as3/MovieRoot.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/display/MovieClip.h"
#include "fx/as3/vm/Class.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/Sprite.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "fx/load/States.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

using Value = AS3::Value;

// Main: 1,000 frames, a label "L<n>" every fifth frame; character 5 (class Clip100): 100 empty frames.
std::vector<uint8_t> BenchMovie()
{
    LsTest::SwfWriter tags;
    tags.FileAttributes(0x08);
    std::vector<LsTest::SwfWriter> frames(100);
    tags.Sprite(5, 100, frames, true);
    LsTest::SwfWriter symbols;
    // Symbol table: a count of two, then pairs of character id and class name. Id 0 ties Main to
    // the movie's own timeline, and id 5 ties Clip100 to the sprite written above, so the ids here
    // and there must agree.
    symbols.U16(2).U16(0).String("Main").U16(5).String("Clip100");
    tags.Tag(76, symbols.Data, true);
    for (const char* name : {"Main", "Clip100"})
    {
        // Each class goes out in its own tag, as a zero flags word, an empty name and then the
        // script block.
        LsTest::SwfWriter body;
        body.U32(0).String("").Raw(LsTest::TimelineClassBlock(name, {}, {}));
        tags.Tag(82, body.Data, true);
    }
    for (uint32_t frame = 0; frame < 1000; ++frame)
    {
        // The label carries the 0-based frame index, while gotoAndStop counts from 1, so "L200"
        // sits on the frame that number 201 reaches. Frames 0, 5, up to 995 give 200 labels.
        if (frame % 5 == 0) tags.FrameLabel("L" + std::to_string(frame));
        tags.ShowFrame();
    }
    tags.End();
    LsTest::MovieLayout layout;
    // Must equal the number of ShowFrame tags written by the loop above.
    layout.FrameCount = 1000;
    return LsTest::BuildMovie(layout, tags.Data);
}

// Owns a running movie and everything it was made from. The timed frame benchmarks each build
// their own, while the lookup and jump benchmarks share the one in gScene.
struct Scene
{
    Loader TheLoader{nullptr, nullptr};
    Ptr<LoadStates> States;
    Ptr<AS3SupportImpl> Support;
    Ptr<MovieDef> Def;
    Ptr<MemoryContext> Context;
    // Held as a raw pointer, so the destructor releases it by hand, at a chosen point among the
    // other members. It stays null when CreateMovie gives nothing.
    MovieImpl* Movie = nullptr;
    // Filled by its member initializer, so the bytes exist before the constructor body loads from
    // them, and they outlive Def, which the destructor body clears.
    std::vector<uint8_t> Bytes = BenchMovie();
    std::vector<Value> Clips;

    Scene()
    {
        // One support object serves the whole scene: it is set on the loader and on the movie, and
        // it also creates the memory context and the movie.
        Support.Adopt(new AS3SupportImpl);
        TheLoader.SetState(State_AS3Support, Support.GetPtr());
        States.Adopt(new LoadStates(TheLoader.GetLoaderImpl()));
        Def.Adopt(TheLoader.GetLoaderImpl()->CreateMovieFromMemory(
            States.GetPtr(), Bytes.data(), uint32_t(Bytes.size()), Loader::LoadWaitCompletion));
        Context.Adopt(Support->CreateMemoryContext("MovieClip bench", MemoryParams(), false));
        Movie = static_cast<MovieImpl*>(Support->CreateMovie(Context.GetPtr()));
        if (!Movie || !Movie->InitDefinition(Def.GetPtr())) return;
        Movie->SetState(State_AS3Support, Support.GetPtr());
        // An advance of zero time runs here, so the work it does on first start falls outside the
        // timed loops.
        Movie->Advance(0.0f, 0, false);
    }
    ~Scene()
    {
        // The values refer to objects of the movie's VM, so they go before the movie does. Left to
        // normal member destruction, they would be dropped only after this body had released it.
        Clips.clear();
        if (Movie) Movie->Release();
        Context.Clear();
        Def.Clear();
    }
    // The cast relies on the movie having been created by the AS3 support, and the call needs a
    // non-null Movie.
    AS3::MovieRoot& Root() { return *static_cast<AS3::MovieRoot*>(Movie->ScriptRoot.GetPtr()); }
    AS3::VM& Vm() { return *Root().GetVM(); }
    AS3::Multiname Name(const char* name)
    {
        return AS3::Multiname(&Vm().GetPublicNamespace(),
                              Value::ConstructString(Vm().GetStringManager().CreateConstString(name)));
    }
    // Constructs an instance with no arguments. A class name that is not found gives back a
    // default Value, not an error, so a misspelt name shows up only later.
    Value New(const char* className)
    {
        AS3::Class* c = Vm().GetClassTraitsByName(Vm().GetStringManager().CreateConstString(className),
                                                  *Vm().GetUserAppDomain());
        Value made;
        if (c) c->Construct(made, 0, nullptr, true);
        return made;
    }
    Value Main()
    {
        AS3::Object* main =
            Root().GetScriptObjectOf(static_cast<AS3::AvmStage*>(Root().GetStage())->GetRootChild());
        return Value::ConstructObject(main);
    }
    // count playing clips of 100 frames, with a table of null scripts on every frame when asked.
    void MakeClips(size_t count, bool tables)
    {
        // Index and script alternate: 0, null, 1, null, up to 99, null, which makes 200 values.
        // The indices are 0-based, unlike those of gotoAndStop. The list is built once and passed
        // for each clip.
        std::vector<Value> pairs;
        for (int32_t f = 0; f < 100; ++f)
        {
            Value frame, none;
            frame.SetInt(f);
            none.SetNull();
            pairs.push_back(frame);
            pairs.push_back(none);
        }
        const AS3::Multiname add = Name("addFrameScript");
        for (size_t i = 0; i < count; ++i)
        {
            // Clips are made and kept the same way with or without tables, so the table is the
            // only difference between the two runs.
            Clips.push_back(New("Clip100"));
            Value result;
            if (tables)
                (void)Vm().ExecuteProperty(add, Clips.back(), result, unsigned(pairs.size()), pairs.data());
        }
    }
};

void Frames(benchmark::State& state, bool tables)
{
    // A scene of its own keeps the clips of one run out of the other run and out of gScene.
    // Building it and its clips is not timed.
    Scene s;
    s.MakeClips(size_t(state.range(0)), tables);
    for (auto _ : state)
        s.Movie->Advance(s.Movie->FrameTime, 0, false);
    // Checked once after the loop, which keeps the check out of the timing.
    if (s.Vm().IsException()) state.SkipWithError("a frame raised");
}

void BM_FrameWithTables(benchmark::State& state)
{
    Frames(state, true);
}
void BM_FrameWithoutTables(benchmark::State& state)
{
    Frames(state, false);
}

// Made and dropped by the callbacks in main, so the VM objects in it do not wait for static
// destruction.
std::unique_ptr<Scene> gScene;

void BM_GetFrameScript(benchmark::State& state)
{
    Scene& s = *gScene;
    const Value clip = s.New("Clip100");
    std::vector<Value> pairs;
    // Only even frames get an entry, 50 in all, so a pass over 100 frames makes 50 hits and 50
    // misses.
    for (int32_t f = 0; f < 100; f += 2)
    {
        Value frame;
        frame.SetInt(f);
        pairs.push_back(frame);
        // The clip itself serves as the script value, since this benchmark looks entries up and
        // does not call them.
        pairs.push_back(clip);
    }
    Value result;
    (void)s.Vm().ExecuteProperty(s.Name("addFrameScript"), clip, result, unsigned(pairs.size()),
                                 pairs.data());
    // A plain pointer into the object; the local clip value keeps that object alive through the
    // loop.
    auto* record = dynamic_cast<AS3::instance::MovieClip*>(AS3::Classes::ObjectOf(clip));
    const uint32_t count = uint32_t(state.range(0));
    for (auto _ : state)
        for (uint32_t f = 0; f < count; ++f)
        {
            Value script;
            benchmark::DoNotOptimize(record->GetFrameScript(f, script));
        }
}

void BM_MapLookup(benchmark::State& state)
{
    Scene& s = *gScene;
    const Value clip = s.New("Clip100");
    std::map<uint32_t, Value> table;
    // Same 50 keys and same kind of value as in BM_GetFrameScript, so hits and misses fall on the
    // same frames.
    for (uint32_t f = 0; f < 100; f += 2)
        table[f] = clip;
    const uint32_t count = uint32_t(state.range(0));
    for (auto _ : state)
        for (uint32_t f = 0; f < count; ++f)
        {
            Value script;
            auto found = table.find(f);
            // Copying the value out on a hit is timed on purpose, because GetFrameScript also
            // hands its result over through an argument.
            if (found != table.end()) script = found->second;
            benchmark::DoNotOptimize(script);
        }
}

// Alternates between two targets (timed jumps to each).
void Gotos(benchmark::State& state, const Value& a, const Value& b)
{
    Scene& s = *gScene;
    const Value main = s.Main();
    const AS3::Multiname stop = s.Name("gotoAndStop");
    // One iteration is two jumps, so the reported time covers both. With 201 and 701 the playhead
    // goes forward 500 frames and then, at the start of the next iteration, back 500. The very
    // first jump starts from wherever the previous benchmark left the shared movie.
    for (auto _ : state)
    {
        Value result;
        (void)s.Vm().ExecuteProperty(stop, main, result, 1, &a);
        (void)s.Vm().ExecuteProperty(stop, main, result, 1, &b);
    }
    if (s.Vm().IsException()) state.SkipWithError("a jump raised");
}

// Takes the string from the VM in gScene, so it can be called only while that scene exists.
Value Text(const char* text)
{
    return Value::ConstructString(gScene->Vm().GetStringManager().CreateConstString(text));
}
Value Number(int32_t n)
{
    Value v;
    v.SetInt(n);
    return v;
}

void BM_GotoLabel(benchmark::State& state)
{
    Gotos(state, Text("L200"), Text("L700"));
}
void BM_GotoNumber(benchmark::State& state)
{
    // The same two frames as "L200" and "L700", counted from 1, which leaves finding the label as
    // the difference between the runs.
    Gotos(state, Number(201), Number(701));
}

// One timed jump of delta frames from frame 500 (1-based 501); the way back is not timed.
void Jump(benchmark::State& state, int32_t delta)
{
    Scene& s = *gScene;
    const Value main = s.Main();
    const AS3::Multiname stop = s.Name("gotoAndStop");
    // A delta of -50 gives frame 451 and +50 gives 551, both inside the 1,000-frame timeline.
    const Value from = Number(501), to = Number(501 + delta);
    for (auto _ : state)
    {
        Value result;
        // The reset to frame 501 has to happen in each iteration, or every jump after the first
        // would start on its own target. Pausing and resuming has a cost of its own, equal in both
        // directions.
        state.PauseTiming();
        (void)s.Vm().ExecuteProperty(stop, main, result, 1, &from);
        state.ResumeTiming();
        (void)s.Vm().ExecuteProperty(stop, main, result, 1, &to);
    }
}

void BM_GotoBack50(benchmark::State& state)
{
    Jump(state, -50);
}
void BM_GotoForward50(benchmark::State& state)
{
    Jump(state, 50);
}

BENCHMARK(BM_FrameWithTables)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameWithoutTables)->Arg(1000)->Unit(benchmark::kMicrosecond);
// The argument is the number of frames looked up per iteration; 100 covers the clip's whole
// timeline.
BENCHMARK(BM_GetFrameScript)->Arg(100);
BENCHMARK(BM_MapLookup)->Arg(100);
BENCHMARK(BM_GotoLabel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GotoNumber)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GotoBack50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GotoForward50)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(
        argc, argv,
        []
        {
            // Building the scene inside this callback, not before RunWithKernel, lets the engine's
            // start-up come first.
            gScene = std::make_unique<Scene>();
            return gScene->Movie != nullptr;
        },
        [] { gScene.reset(); });
}
