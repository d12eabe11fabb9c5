// BitmapData's pixel members and bulk copies, each against plain memory in the same run:
// - GetPixel32Typed/SetPixel32Typed: 65,536 reads (writes) over a 256 x 256 bitmap calling the class
//   bodies proper (BitmapData::GetPixel32/SetPixel32 with int x, y and a uint colour: what runs once
//   the machine has converted the arguments) on the instance; RawRead/RawWrite: the same on a
//   uint32_t array. Ratio goal <= 10 (single-threaded, commands inline, the image already made).
// - GetPixel32Body/SetPixel32Body: the same through the member's thunk (the entry a by-name call
//   reaches once the method is found, from the instance traits' method table) with Value arguments
//   already ints. EmptyBody: the same loop and call to a thunk that does nothing, the floor of the
//   thunk calling convention alone. Reported, no goal.
// - GetPixel32/SetPixel32: the same through VM::ExecuteProperty by name. Reported, no goal.
// - GetPixel32RenderThread/SetPixel32RenderThread: the typed bodies on a bitmap whose movie hands its
//   images to a render thread, after one read that waits for that thread (the image made and mapped
//   there); later calls run at once, then from the movie thread's copy of the run. Reported, no goal.
//   GetPixel32RenderThreadShown: the same reads once the image is handed out for display (another
//   holder): every read is a round trip to the render thread. Reported, no goal.
// - FillRect/CopyPixels: one 2,048 x 2,048 fillRect (copyPixels from another bitmap); Memset/Memcpy of
//   the same 16 MB. Ratio goal <= 3.
// bench-libs: fx_as3 fx_as3_runner_test_support fx_load_testsupport fx_as3_test_support fx_as3_classes
// fx_as3_vm fx_core fx_load fx render
#include "bench/BenchMain.h"
#include "tests/fx/as3/runner/ScriptBlocks.h"
#include "tests/render/CpuTextureManager.h"

#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/MovieRoot.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/display/BitmapData.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Traits.h"
#include "fx/as3/vm/TypeInfo.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "fx/load/States.h"
#include "kernel/Thread.h"
#include "render/RecordingHAL.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

using Value = AS3::Value;

using LsTest::InlineRenderQueue;

// A started movie of the movie root whose main timeline is a MovieClip subclass.
struct Scene
{
    Loader TheLoader{nullptr, nullptr};
    Ptr<LoadStates> States;
    Ptr<AS3SupportImpl> Support;
    Ptr<MovieDef> Def;
    Ptr<MemoryContext> Context;
    MovieImpl* Movie = nullptr;
    std::vector<uint8_t> Bytes;

    Scene()
    {
        Bytes = LsTest::ScriptMovie({{{LsTest::TimelineClassBlock("Main", {}, {})}, "Main"}});
        Support.Adopt(new AS3SupportImpl);
        TheLoader.SetState(State_AS3Support, Support.GetPtr());
        States.Adopt(new LoadStates(TheLoader.GetLoaderImpl()));
        Def.Adopt(TheLoader.GetLoaderImpl()->CreateMovieFromMemory(
            States.GetPtr(), Bytes.data(), uint32_t(Bytes.size()), Loader::LoadWaitCompletion));
        Context.Adopt(Support->CreateMemoryContext("Display bench", MemoryParams(), false));
        Movie = static_cast<MovieImpl*>(Support->CreateMovie(Context.GetPtr()));
        if (!Movie || !Movie->InitDefinition(Def.GetPtr())) return;
        Movie->Advance(0.0f, 0, false);
    }
    ~Scene()
    {
        if (Movie) Movie->Release();
        Context.Clear();
        Def.Clear();
    }
    AS3::VM& Vm() { return *static_cast<AS3::MovieRoot*>(Movie->ScriptRoot.GetPtr())->GetVM(); }
    AS3::Multiname Name(const char* name)
    {
        return AS3::Multiname(&Vm().GetPublicNamespace(),
                              Value::ConstructString(Vm().GetStringManager().CreateConstString(name)));
    }
    Value New(const char* className)
    {
        AS3::Class* c = Vm().GetClassTraitsByName(Vm().GetStringManager().CreateConstString(className),
                                                  *Vm().GetUserAppDomain());
        Value made;
        if (c) c->Construct(made, 0, nullptr, true);
        return made;
    }
};

std::unique_ptr<InlineRenderQueue> gQueue;
std::unique_ptr<Scene> gScene;

Value Arg(double d)
{
    Value v;
    v.SetNumber(d);
    return v;
}

Value Make(Scene& s, const char* cls, std::initializer_list<double> args)
{
    std::vector<Value> argv;
    for (double d : args)
        argv.push_back(Arg(d));
    AS3::Class* c = s.Vm().GetClassTraitsByName(s.Vm().GetStringManager().CreateConstString(cls),
                                                *s.Vm().GetUserAppDomain());
    Value made;
    if (c) c->Construct(made, unsigned(argv.size()), argv.data(), true);
    return made;
}

Value Make(const char* cls, std::initializer_list<double> args)
{
    return Make(*gScene, cls, args);
}

Value CallOn(const Value& target, const AS3::Multiname& name, std::vector<Value>& args)
{
    Value result;
    (void)gScene->Vm().ExecuteProperty(name, target, result, unsigned(args.size()), args.data());
    return result;
}

constexpr int Side = 256;

// The native entry a by-name call on target reaches for a public method: the thunk its traits'
// method table holds. Null when the method is not a native one.
const AS3::ThunkInfo* NativeBody(const Value& target, const char* method)
{
    auto* object = static_cast<AS3::Object*>(target.GetObject());
    if (!object) return nullptr;
    AS3::VM& vm = gScene->Vm();
    AS3::Traits& traits = object->GetTraits();
    int64_t index = -1;
    const ASString name = vm.GetStringManager().CreateConstString(method);
    AS3::SlotInfo* slot = traits.FindSlotInfo(name.GetNode(), vm.GetPublicNamespace(), index, nullptr);
    if (!slot || slot->GetBindingType() != AS3::SlotInfo::BT_Code || slot->GetValueInd() < 0) return nullptr;
    const Value& entry = traits.GetVTable().GetRaw(slot->GetValueInd());
    return entry.GetKind() == Value::kThunk ? entry.GetPayload().W0.pThunk : nullptr;
}

void BM_GetPixel32(benchmark::State& state)
{
    const Value b = Make("flash.display.BitmapData", {Side, Side});
    const AS3::Multiname name = gScene->Name("getPixel32");
    std::vector<Value> args(2);
    for (auto _ : state)
        for (int y = 0; y < Side; ++y)
            for (int x = 0; x < Side; ++x)
            {
                args[0].SetInt(x);
                args[1].SetInt(y);
                benchmark::DoNotOptimize(CallOn(b, name, args));
            }
}

void BM_SetPixel32(benchmark::State& state)
{
    const Value b = Make("flash.display.BitmapData", {Side, Side});
    const AS3::Multiname name = gScene->Name("setPixel32");
    std::vector<Value> args(3);
    for (auto _ : state)
        for (int y = 0; y < Side; ++y)
            for (int x = 0; x < Side; ++x)
            {
                args[0].SetInt(x);
                args[1].SetInt(y);
                args[2].SetUInt32(uint32_t(x * y));
                CallOn(b, name, args);
            }
}

// body(x, y) on b for every pixel of the bitmap, arguments already ints.
void ReadEveryPixel(benchmark::State& state, const Value& b, const AS3::ThunkInfo* body)
{
    AS3::VM& vm = gScene->Vm();
    Value args[2], result;
    for (auto _ : state)
        for (int y = 0; y < Side; ++y)
            for (int x = 0; x < Side; ++x)
            {
                args[0].SetInt(x);
                args[1].SetInt(y);
                body->Thunk(*body, vm, b, result, 2, args);
                benchmark::DoNotOptimize(result);
            }
}

void BM_GetPixel32Body(benchmark::State& state)
{
    const Value b = Make("flash.display.BitmapData", {Side, Side});
    const AS3::ThunkInfo* body = NativeBody(b, "getPixel32");
    if (!body) return state.SkipWithError("getPixel32 has no native body");
    ReadEveryPixel(state, b, body);
}

void BM_SetPixel32Body(benchmark::State& state)
{
    const Value b = Make("flash.display.BitmapData", {Side, Side});
    const AS3::ThunkInfo* body = NativeBody(b, "setPixel32");
    if (!body) return state.SkipWithError("setPixel32 has no native body");
    AS3::VM& vm = gScene->Vm();
    Value args[3], result;
    for (auto _ : state)
        for (int y = 0; y < Side; ++y)
            for (int x = 0; x < Side; ++x)
            {
                args[0].SetInt(x);
                args[1].SetInt(y);
                args[2].SetUInt32(uint32_t(x * y));
                body->Thunk(*body, vm, b, result, 3, args);
            }
}

// The floor of the Body variants: the same loop and call to a native entry that only stores its
// result, so the bodies' own cost is what they take above it.
void EmptyEntry(const AS3::ThunkInfo&, AS3::VM&, const Value&, Value& result, unsigned, const Value*)
{
    result.SetUInt32(0);
}

void BM_EmptyBody(benchmark::State& state)
{
    const Value b = Make("flash.display.BitmapData", {Side, Side});
    const AS3::ThunkInfo* found = NativeBody(b, "getPixel32");
    if (!found) return state.SkipWithError("getPixel32 has no native body");
    AS3::ThunkInfo empty = *found;
    empty.Thunk = &EmptyEntry;
    // Opaque to the optimizer, as the method table's entry is.
    const AS3::ThunkInfo* volatile opaque = &empty;
    const AS3::ThunkInfo* body = opaque;
    ReadEveryPixel(state, b, body);
}

// The BitmapData record behind a script value, or null.
AS3::instance::BitmapData* Record(const Value& b)
{
    return dynamic_cast<AS3::instance::BitmapData*>(static_cast<AS3::Object*>(b.GetObject()));
}

void BM_GetPixel32Typed(benchmark::State& state)
{
    const Value b = Make("flash.display.BitmapData", {Side, Side});
    AS3::instance::BitmapData* record = Record(b);
    if (!record) return state.SkipWithError("no BitmapData record");
    AS3::VM& vm = gScene->Vm();
    for (auto _ : state)
        for (int y = 0; y < Side; ++y)
            for (int x = 0; x < Side; ++x)
                benchmark::DoNotOptimize(record->GetPixel32(vm, x, y));
}

void BM_SetPixel32Typed(benchmark::State& state)
{
    const Value b = Make("flash.display.BitmapData", {Side, Side});
    AS3::instance::BitmapData* record = Record(b);
    if (!record) return state.SkipWithError("no BitmapData record");
    AS3::VM& vm = gScene->Vm();
    for (auto _ : state)
    {
        for (int y = 0; y < Side; ++y)
            for (int x = 0; x < Side; ++x)
                record->SetPixel32(vm, x, y, uint32_t(x * y));
        benchmark::ClobberMemory();
    }
}

// A render thread: runs what it is handed, in order, on a thread of its own, which owns the texture
// manager and a recording back end.
class RenderThreadQueue final : public Render::ThreadCommandQueue
{
public:
    RenderThreadQueue()
    {
        Worker = std::thread([this] { Run(); });
        std::unique_lock<std::mutex> lock(M);
        C.wait(lock, [this] { return Id != 0; });
    }
    ~RenderThreadQueue() override
    {
        {
            std::lock_guard<std::mutex> lock(M);
            Stopping = true;
            C.notify_all();
        }
        Worker.join();
    }
    void QueueRenderCommand(const Ptr<Render::ThreadCommand>& command) override
    {
        std::lock_guard<std::mutex> lock(M);
        Pending.push_back(command);
        C.notify_all();
    }
    void FillRenderInterfaces(Interfaces& out) override
    {
        out = Interfaces();
        out.pTextureManager = Manager.GetPtr();
        out.pHAL = Hal.GetPtr();
        out.RenderThreadId = Id;
    }

private:
    void Run()
    {
        const uint32_t id = Thread::GetCurrentThreadId();
        Manager.Adopt(new LsTest::CpuTextureManager(id));
        Hal.Adopt(new Render::RecordingHAL(this));
        Render::HALInitParams params;
        params.pTextureManager = Manager.GetPtr();
        params.RenderThreadId = id;
        Hal->InitHAL(params);
        std::unique_lock<std::mutex> lock(M);
        Id = id;
        C.notify_all();
        for (;;)
        {
            C.wait(lock, [this] { return Stopping || !Pending.empty(); });
            if (Pending.empty()) break;
            Ptr<Render::ThreadCommand> command = std::move(Pending.front());
            Pending.pop_front();
            lock.unlock();
            command->Execute();
            command.Clear();
            lock.lock();
        }
        lock.unlock();
        Hal->ShutdownHAL();
        Hal.Clear();
        Manager.Clear();
    }

    std::mutex M;
    std::condition_variable C;
    std::deque<Ptr<Render::ThreadCommand>> Pending;
    bool Stopping = false;
    uint32_t Id = 0;
    std::thread Worker;
    Ptr<LsTest::CpuTextureManager> Manager;
    Ptr<Render::RecordingHAL> Hal;
};

// The typed reads and writes of a bitmap whose movie hands its images to a render thread. Reported,
// no goal.
void PixelsOnARenderThread(benchmark::State& state, bool write, bool shown = false)
{
    RenderThreadQueue queue;
    {
        Scene scene;
        if (!scene.Movie) return state.SkipWithError("no movie");
        scene.Movie->SetThreadCommandQueue(&queue);
        const Value b = Make(scene, "flash.display.BitmapData", {Side, Side});
        AS3::instance::BitmapData* record = Record(b);
        if (!record) return state.SkipWithError("no BitmapData record");
        AS3::VM& vm = scene.Vm();
        // The image made and mapped: this read waits for the render thread.
        benchmark::DoNotOptimize(record->GetPixel32(vm, 0, 0));
        // Handed out for display, the image is no longer the script's alone: each read waits.
        if (shown && !record->GetImage()) return state.SkipWithError("no image to show");
        for (auto _ : state)
        {
            for (int y = 0; y < Side; ++y)
                for (int x = 0; x < Side; ++x)
                    if (write)
                        record->SetPixel32(vm, x, y, uint32_t(x * y));
                    else
                        benchmark::DoNotOptimize(record->GetPixel32(vm, x, y));
            benchmark::ClobberMemory();
        }
    }
}

void BM_GetPixel32RenderThread(benchmark::State& state)
{
    PixelsOnARenderThread(state, false);
}

void BM_GetPixel32RenderThreadShown(benchmark::State& state)
{
    PixelsOnARenderThread(state, false, true);
}

void BM_SetPixel32RenderThread(benchmark::State& state)
{
    PixelsOnARenderThread(state, true);
}

void BM_RawRead(benchmark::State& state)
{
    std::vector<uint32_t> pixels(Side * Side, 0xFFFFFFFF);
    for (auto _ : state)
        for (int y = 0; y < Side; ++y)
            for (int x = 0; x < Side; ++x)
                benchmark::DoNotOptimize(pixels[size_t(y) * Side + size_t(x)]);
}

void BM_RawWrite(benchmark::State& state)
{
    std::vector<uint32_t> pixels(Side * Side, 0);
    for (auto _ : state)
    {
        for (int y = 0; y < Side; ++y)
            for (int x = 0; x < Side; ++x)
                pixels[size_t(y) * Side + size_t(x)] = uint32_t(x * y);
        benchmark::ClobberMemory();
    }
}

constexpr int Big = 2048;

void BM_FillRect(benchmark::State& state)
{
    const Value b = Make("flash.display.BitmapData", {Big, Big});
    const AS3::Multiname name = gScene->Name("fillRect");
    std::vector<Value> args = {Make("flash.geom.Rectangle", {0, 0, Big, Big}), Value()};
    uint32_t c = 0;
    for (auto _ : state)
    {
        args[1].SetUInt32(c++);
        CallOn(b, name, args);
    }
}

void BM_CopyPixels(benchmark::State& state)
{
    const Value from = Make("flash.display.BitmapData", {Big, Big});
    const Value to = Make("flash.display.BitmapData", {Big, Big});
    const AS3::Multiname name = gScene->Name("copyPixels");
    std::vector<Value> args = {from, Make("flash.geom.Rectangle", {0, 0, Big, Big}),
                               Make("flash.geom.Point", {0, 0})};
    for (auto _ : state)
        CallOn(to, name, args);
}

void BM_Memset(benchmark::State& state)
{
    std::vector<uint32_t> pixels(size_t(Big) * Big);
    int c = 0;
    for (auto _ : state)
    {
        std::memset(pixels.data(), c++ & 0xFF, pixels.size() * 4);
        benchmark::ClobberMemory();
    }
}

void BM_Memcpy(benchmark::State& state)
{
    std::vector<uint32_t> from(size_t(Big) * Big, 1), to(size_t(Big) * Big);
    for (auto _ : state)
    {
        std::memcpy(to.data(), from.data(), to.size() * 4);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_GetPixel32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetPixel32Body)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetPixel32Typed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetPixel32RenderThread)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetPixel32RenderThreadShown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyBody)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetPixel32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetPixel32Body)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetPixel32Typed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetPixel32RenderThread)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FillRect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memset)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyPixels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(
        argc, argv,
        []
        {
            gQueue = std::make_unique<InlineRenderQueue>();
            gScene = std::make_unique<Scene>();
            if (gScene->Movie) gScene->Movie->SetThreadCommandQueue(gQueue.get());
            return gScene->Movie != nullptr;
        },
        []
        {
            gScene.reset();
            gQueue.reset();
        });
}
