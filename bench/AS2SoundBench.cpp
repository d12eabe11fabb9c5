// The older engine's Sound.start and Sound.stop against the sprite and renderer calls they make, on an
// exported sound attached to a Sound object of level 0, over a renderer whose channels play nothing:
// - StartStopNatives: 10^5 pairs of the start and stop routines through call records;
// - StartStopDirect: the same PlaySample, Sprite::AddActiveSound and stop calls made directly.
// Ratio = StartStopNatives / StartStopDirect (goal <= 1.5).
// bench-libs: fx_as2 fx_media_swf fx_media_sound fx_core_testsupport fx_load_testsupport fx_core fx_load fx
#include "bench/BenchMain.h"

#include "fx/as2/CallRecord.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/as2/SoundObject.h"
#include "fx/load/LoadStates.h"
#include "fx/load/States.h"
#include "fx/media/swf/SoundTagReader.h"
#include "tests/fx/as2/support/MovieRig.h"
#include "tests/fx/media/swf/SoundRecorders.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace LsTest;
using namespace LsTest::AS2;

namespace
{

using Value = Lodestone::Fx::AS2::Value;
using SwfSoundTest::RecordingRenderer;

// Both benchmarks run this many pairs per iteration and multiply their item count by it, so the
// reported rates are per start/stop pair and can be divided directly.
constexpr int Pairs = 100000;

// Level 0 exporting an uncompressed DefineSound 5 as "snd".
std::vector<uint8_t> SoundMovie()
{
    SwfWriter tags;
    tags.FileAttributes(0);
    // The leading 5 is the character id that ExportAssets binds to "snd", so the two must change
    // together. The resize keeps these 7 bytes and appends 200 zeros, giving a 207-byte body.
    std::vector<uint8_t> sound = {5, 0, 0x3A, 100, 0, 0, 0};
    sound.resize(sound.size() + 200, 0);
    tags.Tag(14, sound);
    tags.ExportAssets({{5, "snd"}});
    tags.ShowFrame().End();
    MovieLayout layout;
    layout.Version = 8;
    return BuildMovie(layout, tags.Data);
}

// Walks the table up to its null-name terminator and returns null for a name it lacks. Start and
// Stop are tested for that in Ready().
NativeRoutine Method(const char* name)
{
    for (const FunctionTableEntry* e = SoundMethods; e->Name; ++e)
        if (std::strcmp(e->Name, name) == 0) return e->Routine;
    return nullptr;
}

struct World
{
    // Order matters: the loader needs its audio state before Rig.Start reads the sound tag, and
    // the movie gets the same state before the script object attaches the sound. An early return
    // leaves Start and Stop null, so Ready() reports false.
    World()
    {
        Renderer.Adopt(new RecordingRenderer);
        Ptr<SwfSoundTagReader> reader;
        reader.Adopt(new SwfSoundTagReader);
        Audio.Adopt(new AudioState(Renderer.GetPtr(), reader.GetPtr()));
        Rig.TheLoader.SetState(State_Audio, Audio.GetPtr());
        Rig.States.Adopt(new LoadStates(Rig.TheLoader.GetLoaderImpl()));
        if (!Rig.Start(SoundMovie())) return;
        Rig.Movie->SetState(State_Audio, Audio.GetPtr());
        Root = static_cast<Sprite*>(Rig.Level0());
        Env = Rig.Root->Binding(Root)->Env.get();
        Object* made = Env->CreateObject(Env->GetBuiltinConstructor(Builtin_Sound), 0, -1);
        if (!made) return;
        // Sound takes its own reference, so the one from CreateObject is released; made stays
        // usable below because Sound keeps the object alive.
        Sound = CollectorRef<Fx::AS2::Object>(made);
        made->Release();
        // The argument goes on the environment's stack first, since the record finds it through
        // the top index and a count of 1. Drop(1) afterwards restores the stack depth.
        Env->Push(Value(Env->CreateString("snd")));
        Value ignored;
        CallRecord attach(&ignored, made, nullptr, Env, 1, Env->GetStack().GetTopIndex());
        Method("attachSound")(attach);
        Env->Drop(1);
        Start = Method("start");
        Stop = Method("stop");
    }
    // Lets go of the script object and the recorded channels while the movie and audio state still
    // exist.
    ~World()
    {
        Sound = CollectorRef<Object>();
        Renderer->Channels.clear();
    }
    // The cast is unchecked and relies on Sound holding what the built-in Sound constructor made.
    // Ready() tests for null before going through it.
    SoundObject* Self() const { return static_cast<SoundObject*>(Sound.Get()); }
    bool Ready() const { return Sound.Get() && Self()->GetSample() && Start && Stop; }

    // Renderer and Audio are declared ahead of Rig so that they are destroyed after it, outliving
    // the movie that uses them.
    Ptr<RecordingRenderer> Renderer;
    Ptr<AudioState> Audio;
    MovieRig Rig;
    Sprite* Root = nullptr;
    ScriptEnvironment* Env = nullptr;
    CollectorRef<Fx::AS2::Object> Sound;
    NativeRoutine Start = nullptr, Stop = nullptr;
};

World* TheWorld = nullptr;

void BM_StartStopNatives(benchmark::State& state)
{
    World& w = *TheWorld;
    ScriptEnvironment* env = w.Env;
    MemberInterface* self = w.Sound.Get();
    for (auto _ : state)
        for (int i = 0; i < Pairs; ++i)
        {
            // One result value serves both calls. With zero arguments nothing is pushed, so no
            // Drop is needed.
            Value result;
            CallRecord start(&result, self, nullptr, env, 0, env->GetStack().GetTopIndex());
            w.Start(start);
            CallRecord stop(&result, self, nullptr, env, 0, env->GetStack().GetTopIndex());
            w.Stop(stop);
            // Emptied after each pair so recorded channels don't pile up over 100,000 pairs; the
            // direct loop pays the same cost.
            w.Renderer->Channels.clear();
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * Pairs);
}
BENCHMARK(BM_StartStopNatives)->Unit(benchmark::kMillisecond);

void BM_StartStopDirect(benchmark::State& state)
{
    World& w = *TheWorld;
    SoundObject* sound = w.Self();
    // Sample and resource are looked up once, outside the timing, leaving only the play, register
    // and stop calls in the loop.
    Sound::SoundSample* sample = sound->GetSample();
    SoundResource* resource = sound->GetResource();
    for (auto _ : state)
        for (int i = 0; i < Pairs; ++i)
        {
            Ptr<SoundChannel> channel;
            channel.Adopt(w.Renderer->PlaySample(sample, true));
            channel->Pause(false);
            w.Root->AddActiveSound(channel.GetPtr(), sound, resource);
            // Stops whatever the sprite has active, which is just this pair's sound because each
            // pass stops what it added.
            w.Root->StopAllSounds();
            w.Renderer->Channels.clear();
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * Pairs);
}
BENCHMARK(BM_StartStopDirect)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithWorld(argc, argv, TheWorld, [](World& w) { return w.Ready(); });
}
