// The older engine's TextSnapshot.getTextRunInfo over 10,000 characters (one static text of 100
// lines of 100 glyphs, placed on the main timeline of a SWF 8 movie) against the same array made
// directly:
// - GetTextRunInfo: the native routine through a call record, (0, 10000) pushed and dropped;
// - PlainRecords: 10,000 plain objects with the Object prototype and the 19 members set through
//   SetMember from names interned once, each appended to a new array.
// Ratio = GetTextRunInfo / PlainRecords (goal <= 1.2).
// bench-libs: fx_as2 fx_core_testsupport fx_load_testsupport fx_core fx_load fx
#include "bench/BenchMain.h"

#include "fx/as2/ArrayObject.h"
#include "fx/as2/ScriptRoot.h"
#include "fx/as2/TextSnapshotObject.h"
#include "tests/fx/as2/TextCorpusRig.h"
#include "tests/fx/load/SwfFontWriter.h"
#include "tests/fx/load/SwfTextWriter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace LsTest::AS2;

namespace
{

using Value = Lodestone::Fx::AS2::Value;

// World compares the snapshot's character count with this, and both benchmarks use it as their
// record count per iteration.
constexpr int Characters = 10000;

// Must divide Characters evenly: 10000 / 100 gives 100 glyphs per line. A remainder would be lost
// in the integer division, and the count check in World would then fail.
constexpr int Lines = 100;

// Font 1 (glyphs "abcde" with layout) and text 10 placed at depth 1.
std::vector<uint8_t> TextMovie()
{
    // Tags go in dependency order: font 1 before the text that names it, and text 10 before its
    // placement.
    LsTest::SwfWriter tags;
    tags.FileAttributes(0);
    tags.Tag(48, LsTest::DefineFont2Body(48, 1, LsTest::FiveLetterFont()));
    LsTest::StaticTextLayout text;
    text.XMax = 50000;
    text.YMax = 40000;
    for (int line = 0; line < Lines; ++line)
    {
        LsTest::TextRunLayout run;
        run.FontId = 1;
        run.X = 0;
        // Baselines run from 300 to 300 * 100 = 30000, inside YMax and the int16_t range. At this
        // spacing 109 lines (32700) still fit, while 110 (33000) would not.
        run.Y = int16_t(300 * (line + 1));
        for (int i = 0; i < Characters / Lines; ++i)
            run.Glyphs.push_back({uint32_t(i % 5), 100});
        text.Runs.push_back(run);
    }
    tags.Tag(11, LsTest::DefineTextBody(11, 10, text));
    tags.PlaceObject2(10, 1, LsTest::MatrixLayout());
    tags.ShowFrame().End();
    LsTest::MovieLayout layout;
    layout.Version = 8;
    return LsTest::BuildMovie(layout, tags.Data);
}

struct World
{
    // RunInfo is assigned last, after the movie has started and the snapshot has the expected
    // size, so a non-null RunInfo means every earlier step succeeded. That is the condition main
    // tests.
    World()
    {
        // Comes before Start so that what it sets up on the rig is in place when the movie loads.
        MakeTextCharacters(Rig);
        if (!Rig.Start(TextMovie())) return;
        Env = std::make_unique<RootEnvironment>(Rig.Root, Rig.Level0(), uint8_t(Rig.Level0()->GetVersion()));
        // No object is passed as the receiver, so the clip has to come from the environment, which
        // was built over level 0.
        Snapshot = CallWith(Env.get(), nullptr, MovieClipGetTextSnapshot, {});
        // The kind is checked first because the cast below is unchecked.
        if (Snapshot.GetKind() != ValueKind::Object) return;
        if (static_cast<TextSnapshotObject*>(Snapshot.GetObjectPtr())->GetData().GetCharCount() != Characters)
            return;
        for (const FunctionTableEntry* e = TextSnapshotMethods; e->Name; ++e)
            if (std::strcmp(e->Name, "getTextRunInfo") == 0) RunInfo = e->Routine;
    }
    // The snapshot goes before its environment, and both before Rig, which is declared first and
    // so destroyed last.
    ~World()
    {
        Snapshot = Value();
        Env.reset();
    }
    MovieRig Rig;
    std::unique_ptr<RootEnvironment> Env;
    Value Snapshot;
    NativeRoutine RunInfo = nullptr;
};

World* TheWorld = nullptr;

void BM_GetTextRunInfo(benchmark::State& state)
{
    World& w = *TheWorld;
    const std::vector<Value> range = {Value(0.0), Value(double(Characters))};
    uint64_t made = 0;
    for (auto _ : state)
    {
        // The returned array is released at the end of each pass, so its teardown is timed here,
        // as the explicit Release is in BM_PlainRecords.
        const Value runs = CallWith(w.Env.get(), w.Snapshot.GetObjectPtr(), w.RunInfo, range);
        made += static_cast<ArrayObject*>(runs.GetObjectPtr())->GetSize();
    }
    // The total covers all iterations: 3 passes must give 30000 records. A routine that returned
    // too few would otherwise look fast.
    if (made != uint64_t(state.iterations()) * Characters) state.SkipWithError("wrong record count");
    state.SetItemsProcessed(int64_t(state.iterations()) * Characters);
}
BENCHMARK(BM_GetTextRunInfo)->Unit(benchmark::kMillisecond);

void BM_PlainRecords(benchmark::State& state)
{
    World& w = *TheWorld;
    ScriptEnvironment* env = w.Env.get();
    ScriptGlobals* globals = env->GetGlobals();
    // Positions matter to the loop below: 0 and 1 are set separately, and 4 ("selected") gets a
    // boolean.
    static const char* const names[19] = {
        "indexInRun", "font",     "color",     "height",    "selected", "matrix_a", "matrix_b",
        "matrix_c",   "matrix_d", "matrix_tx", "matrix_ty", "corner0x", "corner0y", "corner1x",
        "corner1y",   "corner2x", "corner2y",  "corner3x",  "corner3y",
    };
    // Interned before the timing starts, so the loop pays for member stores and not for making
    // name strings.
    std::vector<ASString> interned;
    for (const char* n : names)
        interned.push_back(globals->CreateConstString(n));
    Object* prototype = globals->GetPrototype(Builtin_Object);
    Value font(env->CreateString("font"));
    uint64_t made = 0;
    for (auto _ : state)
    {
        ArrayObject* array = env->CreateArray();
        for (int i = 0; i < Characters; ++i)
        {
            auto* record = new Object(globals->GetCollector());
            record->SetPrototype(env->GetNameContext(), prototype);
            record->SetMember(env, interned[0], Value(int32_t(i)), 0);
            record->SetMember(env, interned[1], font, 0);
            // Sets the remaining 17 members, 16 of them numbers that vary by record: for i = 7, m
            // = 5 stores 12.
            for (int m = 2; m < 19; ++m)
                record->SetMember(env, interned[size_t(m)], m == 4 ? Value(false) : Value(double(m + i)), 0);
            Value v;
            v.SetObject(record);
            // v now holds a reference, so dropping the creation reference leaves the record alive
            // until PushBack has stored it.
            record->Release();
            if (!array->PushBack(v)) state.SkipWithError("push refused");
        }
        made += array->GetSize();
        array->Release();
    }
    benchmark::DoNotOptimize(made);
    state.SetItemsProcessed(int64_t(state.iterations()) * Characters);
}
BENCHMARK(BM_PlainRecords)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // A World without RunInfo counts as not ready, as the benchmarks use it and the snapshot
    // unchecked.
    return LsBench::RunWithWorld(argc, argv, TheWorld, [](World& w) { return w.RunInfo != nullptr; });
}
