// The frame time of a movie's busiest frame (the frame with the most draw calls among its first
// frames) at 1280 x 720 on llvmpipe, against the same frame's device calls replayed by a minimal GL
// program. Goal: FullFrame at most 1.5 times ReplayFrame.
// - FullFrame: the movie as the player plays it (the loader with the script support, the script's
//   frames, the target cleared and the capture handed to the HAL as the render thread does) on
//   port/gpu's gl device (EGL surfaceless), into a 1280 x 720 target with depth and stencil, then
//   glFinish so that the rasterizer's work is counted. Each iteration starts the movie afresh on the
//   same device and HAL (kept, as the player keeps them; the movie has played on them once before)
//   and plays it, untimed, to the frame before the busiest; that frame's advance, capture, draw and
//   glFinish are timed. Counters: milliseconds a frame in the movie advance (script and timeline),
//   the capture (the tree's changes taken by the render side), the HAL's display (tree cache update,
//   tessellation, batching and the device calls) and the GPU wait (glFinish); ShareX = X / frame;
//   pixels_over_8: the last timed frame's picture against the one the replay is checked against.
// - DisplayOnRecord: the same with the HAL on the record backend: the display's CPU work without a
//   driver under it (tree cache, tessellation, HAL).
// - ReplayFrame: the busiest frame's calls as the record backend logged them (the same movie played
//   to that frame on it, after a first play as above), replayed with their data straight to GL
//   (GlLogReplay.h), then glFinish. Its picture is read back and compared with FullFrame's: counters
//   max_channel_diff and pixels_over_8 (the replay fails when more than 0.5% of the pixels differ by
//   more than 8).
// The movie: LS_FRAME_MOVIE, else the party test; LS_FRAME_SEARCH frames are searched (default 120);
// LS_FRAME_AT measures that frame instead of the busiest (1: the first, which makes the movie's meshes).
// Run pinned to two cores (llvmpipe with two threads unless the environment says otherwise), e.g.
//   taskset -c 6,7 FrameTimeBench --benchmark_repetitions=5
// LS_FRAME_PICTURES (a folder) keeps both pictures as raw RGBA, LS_FRAME_LOG (a file) the record log
// up to the frame; bench/frame_phases.py splits the frame's time by a sampling profiler.
// bench-libs: fx_as3_runner render port_gpu kernel
#include "bench/BenchMain.h"
#include "bench/GlLogReplay.h"
#include "bench/GpuBench.h"
#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/MovieRoot.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "fx/load/States.h"
#include "fx/load/ZlibSupport.h"
#include "kernel/Log.h"
#include "kernel/Thread.h"
#include "render/d3d1x/HAL.h"
#include "tests/render/SameThreadQueue.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
namespace gpu = port::gpu;

namespace
{

constexpr uint32_t Width = 1280, Height = 720;

class QuietLog final : public Log
{
public:
    void LogMessageVarg(LogMessageId, const char*, va_list) override {}
};

struct Phases
{
    double Advance = 0, Capture = 0, Display = 0, Gpu = 0;
};

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point& t)
{
    const Clock::time_point now = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - t).count();
    t = now;
    return ms;
}

// The device, a 1280 x 720 target with depth and stencil, and the HAL drawing into it. Kept while
// movies come and go, as the player keeps its HAL: the driver's state (its compiled shaders) stays
// warm, as in a program that has been running.
class FrameTarget
{
public:
    ~FrameTarget() { Close(); }

    bool Open(gpu::Backend backend, std::string* why)
    {
        Backend = backend;
        if (!Gpu.Open(backend)) return Fail(why, "no device");
        gpu::Texture2DDesc td;
        td.Width = Width;
        td.Height = Height;
        td.Fmt = gpu::Format_R8G8B8A8_Unorm;
        td.Bind = gpu::Bind_RenderTarget;
        gpu::Texture2DDesc ds = td;
        ds.Fmt = gpu::Format_D24_Unorm_S8_Uint;
        ds.Bind = gpu::Bind_DepthStencil;
        gpu::Texture2DDesc st = td;
        st.Use = gpu::Usage_Staging;
        st.Bind = 0;
        st.CpuAccess = gpu::Cpu_Read;
        if (gpu::failed(Gpu.Dev->createTexture2D(td, nullptr, 0, &Target)) ||
            gpu::failed(Gpu.Dev->createRenderTargetView(Target.get(), &Rtv)) ||
            gpu::failed(Gpu.Dev->createTexture2D(ds, nullptr, 0, &Depth)) ||
            gpu::failed(Gpu.Dev->createDepthStencilView(Depth.get(), &Dsv)) ||
            gpu::failed(Gpu.Dev->createTexture2D(st, nullptr, 0, &Staging)))
            return Fail(why, "no render target");
        gpu::RenderTargetView* views[] = {Rtv.get()};
        Gpu.Context->setRenderTargets(1, views, Dsv.get());
        Hal.Adopt(new Render::D3D1x::ProfilerHAL(nullptr));
        Render::HALInitParams p;
        p.pDevice = Gpu.Dev.get();
        p.pContext = Gpu.Context.get();
        p.ConfigFlags = Render::D3D1x::ShaderConfig_LazyCreation;
        if (!Hal->InitHAL(p)) return Fail(why, "the HAL did not start");
        Queue.pHal = Hal.GetPtr();
        Queue.ThreadId = Thread::GetCurrentThreadId();
        return true;
    }

    void Close()
    {
        if (Hal)
        {
            Hal->ShutdownHAL();
            Hal.Clear();
        }
        Staging.reset();
        Dsv.reset();
        Depth.reset();
        Rtv.reset();
        Target.reset();
        Gpu.Context.reset();
        Gpu.Dev.reset();
    }

    // The window's clear the player's render thread makes before it draws the movie.
    void Clear()
    {
        float rgba[4];
        Render::Color(0x01000000u).GetRGBAFloat(rgba);
        Gpu.Context->clearRenderTargetView(Rtv.get(), rgba);
    }

    std::vector<uint8_t> ReadBack()
    {
        std::vector<uint8_t> out;
        Gpu.Context->copyResource(Staging.get(), Target.get());
        gpu::Mapped m;
        if (gpu::failed(Gpu.Context->map(Staging.get(), 0, gpu::Map_Read, 0, &m))) return out;
        out.resize(size_t(Width) * Height * 4);
        for (uint32_t y = 0; y < Height; ++y)
            std::memcpy(&out[size_t(y) * Width * 4],
                        static_cast<const uint8_t*>(m.Data) + size_t(y) * m.RowPitch, size_t(Width) * 4);
        Gpu.Context->unmap(Staging.get(), 0);
        return out;
    }

    gpu::Backend Backend = gpu::Backend::Gl;
    Ptr<Render::D3D1x::HAL> Hal;
    LsTest::SameThreadQueue Queue;

private:
    static bool Fail(std::string* why, const char* text)
    {
        if (why) *why = text;
        return false;
    }

    BenchGpu::Device Gpu;
    gpu::Ref<gpu::Resource> Target, Depth, Staging;
    gpu::Ref<gpu::RenderTargetView> Rtv;
    gpu::Ref<gpu::DepthStencilView> Dsv;
};

// A movie played as the player plays it (the script runner's loader set-up, the capture handed to
// the HAL), drawn on a target.
class FramePlayer
{
public:
    explicit FramePlayer(FrameTarget& target) : Out(target), TheLoader(nullptr, nullptr) {}
    ~FramePlayer() { Close(); }
    FramePlayer(const FramePlayer&) = delete;
    FramePlayer& operator=(const FramePlayer&) = delete;

    bool Open(const std::vector<uint8_t>& swf, std::string* why)
    {
        using namespace Fx;
        if (!Out.Hal) return Fail(why, "no HAL");
        // Compressed movies, and timeline characters made through the script support.
        Quiet.Adopt(new QuietLog);
        TheLoader.SetLog(Quiet.GetPtr());
        Zlib.Adopt(new ZlibSupport());
        TheLoader.SetState(State_ZlibSupport, Zlib.GetPtr());
        Support.Adopt(new AS3SupportImpl);
        TheLoader.SetState(State_AS3Support, Support.GetPtr());
        States.Adopt(new LoadStates(TheLoader.GetLoaderImpl()));
        Def.Adopt(TheLoader.GetLoaderImpl()->CreateMovieFromMemory(
            States.GetPtr(), swf.data(), uint32_t(swf.size()), Loader::LoadWaitCompletion));
        if (!Def || !Def->GetMovieData()) return Fail(why, "the movie does not load");
        Memory.Adopt(Support->CreateMemoryContext("Frame movie", MemoryParams(), false));
        Movie = Memory ? static_cast<MovieImpl*>(Support->CreateMovie(Memory.GetPtr())) : nullptr;
        if (!Movie) return Fail(why, "no movie");
        Movie->SetLog(Quiet.GetPtr());
        Movie->SetThreadCommandQueue(&Out.Queue);
        static_cast<AS3::MovieRoot*>(Movie->ScriptRoot.GetPtr())->Init();
        if (!Movie->InitDefinition(Def.GetPtr())) return Fail(why, "the movie does not start");
        Movie->SetViewport(int32_t(Width), int32_t(Height), 0, 0, int32_t(Width), int32_t(Height));
        Handle = Movie->GetDisplayHandle();
        Movie->Advance(0.0f, 0, false);
        Started = false;
        return true;
    }

    void Close()
    {
        Handle.Clear();
        if (Movie) Movie->Release();
        Movie = nullptr;
        Memory.Clear();
        Def.Clear();
        States.Clear();
        Support.Clear();
    }

    // One frame: the first call draws the frame the start played, later ones advance first.
    bool Frame(Phases* times = nullptr)
    {
        Render::HAL* hal = Out.Hal.GetPtr();
        Clock::time_point t = Clock::now();
        if (Started) Movie->Advance(Movie->FrameTime, 0, false);
        Started = true;
        const double advance = Since(t);
        Movie->Capture(true);
        if (!Handle.NextCapture(hal->GetRenderNotify())) return false;
        const double capture = Since(t);
        if (!hal->BeginFrame()) return false;
        hal->BeginScene();
        Out.Clear();
        if (Render::TreeRoot* root = Handle.GetRoot())
        {
            hal->SetUserMatrix(Render::Matrix2F());
            hal->Display(root);
        }
        hal->EndScene();
        hal->EndFrame();
        const double display = Since(t);
        if (Out.Backend == gpu::Backend::Gl) glFinish();
        if (times)
        {
            times->Advance += advance;
            times->Capture += capture;
            times->Display += display;
            times->Gpu += Since(t);
        }
        Render::HALStats stats;
        hal->GetStats(&stats, true);
        Draws = stats.Primitives;
        return true;
    }

    uint32_t Draws = 0; // draw calls of the last frame

private:
    static bool Fail(std::string* why, const char* text)
    {
        if (why) *why = text;
        return false;
    }

    FrameTarget& Out;
    Fx::Loader TheLoader;
    Ptr<QuietLog> Quiet;
    Ptr<Fx::ZlibSupport> Zlib;
    Ptr<Fx::AS3SupportImpl> Support;
    Ptr<Fx::LoadStates> States;
    Ptr<Fx::MovieDef> Def;
    Ptr<Fx::MemoryContext> Memory;
    Fx::MovieImpl* Movie = nullptr;
    Fx::MovieDisplayHandle Handle;
    bool Started = false;
};

// What the set-up found, shared by the measurements.
struct Found
{
    std::vector<uint8_t> Swf;
    std::string Name;
    uint32_t Busiest = 0; // frames before the busiest (0: the first frame)
    uint32_t Draws = 0;
    std::vector<uint8_t> Picture; // the busiest frame through the HAL on GL
    std::unique_ptr<LsBench::GlLogReplay> Replay;
    uint32_t ReplayTexture = 0;
    std::string ReplayError;
};
Found* found = nullptr;

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// Plays frames 0 .. last (each drawn); false when the movie stops drawing.
bool PlayTo(FramePlayer& player, uint32_t last)
{
    for (uint32_t f = 0; f <= last; ++f)
        if (!player.Frame()) return false;
    return true;
}

// The movie played once to its busiest frame on a new target, so that the measured runs find the
// HAL as a movie that came before left it (its caches, the driver's compiled shaders).
bool WarmUp(FrameTarget& target)
{
    std::string why;
    FramePlayer first(target);
    return first.Open(found->Swf, &why) && PlayTo(first, found->Busiest);
}

bool SetUp()
{
    found = new Found;
    const char* env = std::getenv("LS_FRAME_MOVIE");
    found->Name = env ? env : LS_FRAME_MOVIE;
    found->Swf = ReadFile(found->Name);
    if (found->Swf.empty())
    {
        std::fprintf(stderr, "%s: cannot be read\n", found->Name.c_str());
        return true; // the measurements say why
    }
    const char* search = std::getenv("LS_FRAME_SEARCH");
    const uint32_t frames = search ? uint32_t(std::max(1, std::atoi(search))) : 120;
    std::string why;
    {
        FrameTarget target;
        FramePlayer player(target);
        if (!target.Open(gpu::Backend::Gl, &why) || !player.Open(found->Swf, &why))
        {
            std::fprintf(stderr, "%s: %s\n", found->Name.c_str(), why.c_str());
            found->Swf.clear();
            return true;
        }
        // A tie with the first frame goes to the later frame: the first also makes the shaders and
        // meshes the movie keeps. LS_FRAME_AT measures a given frame (1 is the first) instead.
        const char* at = std::getenv("LS_FRAME_AT");
        const uint32_t chosen = at ? uint32_t(std::max(1, std::atoi(at))) : 0;
        for (uint32_t f = 0; f < frames && player.Frame(); ++f)
            if (chosen ? f + 1 == chosen
                       : player.Draws > found->Draws || (player.Draws == found->Draws && found->Busiest == 0))
            {
                found->Draws = player.Draws;
                found->Busiest = f;
            }
        player.Close();
        FramePlayer again(target);
        if (again.Open(found->Swf, &why) && PlayTo(again, found->Busiest)) found->Picture = target.ReadBack();
    }
    std::fprintf(stderr, "%s: %s of %u frames: frame %u, %u draw calls\n", found->Name.c_str(),
                 std::getenv("LS_FRAME_AT") ? "chosen" : "busiest", frames, found->Busiest + 1, found->Draws);

    // The same frames on the record backend, the busiest frame's lines marked.
    gpu::clearRecordLog();
    gpu::setRecordPayloads(true);
    size_t begin = 0, end = 0;
    {
        FrameTarget target;
        if (target.Open(gpu::Backend::Record, &why) && WarmUp(target))
        {
            FramePlayer player(target);
            if (player.Open(found->Swf, &why) && (!found->Busiest || PlayTo(player, found->Busiest - 1)))
            {
                begin = gpu::recordLog().size();
                player.Frame();
                end = gpu::recordLog().size();
            }
        }
    }
    gpu::setRecordPayloads(false);
    const std::vector<std::string> log = gpu::recordLog();
    std::vector<gpu::RecordPayload> payloads = gpu::recordPayloads();
    gpu::clearRecordLog();
    gpu::setBackend(gpu::Backend::Gl);
    if (const char* path = std::getenv("LS_FRAME_LOG"))
    {
        // The recorded frame's calls, for a person to read.
        std::ofstream out(path);
        for (size_t i = 0; i < end; ++i)
            out << (i == begin ? "--- the frame\n" : "") << log[i] << '\n';
    }
    // The target is the first view made (FrameTarget::Open).
    for (const std::string& line : log)
        if (line.rfind("createRenderTargetView ", 0) == 0)
        {
            const size_t at = line.find("tex#");
            if (at != std::string::npos)
                found->ReplayTexture = uint32_t(std::strtoul(line.c_str() + at + 4, nullptr, 10));
            break;
        }
    found->Replay = std::make_unique<LsBench::GlLogReplay>();
    if (!found->Replay->Open(&found->ReplayError) ||
        !found->Replay->Load(log, std::move(payloads), begin, end, &found->ReplayError))
        found->Replay.reset();
    else if (found->Replay->UnknownLines())
        std::fprintf(stderr, "replay: %zu log lines not replayed, the first \"%s\"\n",
                     found->Replay->UnknownLines(), found->Replay->FirstUnknownLine().c_str());
    return true;
}

void TearDown()
{
    delete found;
    found = nullptr;
}

// Pixels whose largest channel difference is over 8 (all of them when the sizes differ).
uint64_t Differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int* maxDiff)
{
    *maxDiff = 0;
    if (a.size() != b.size()) return uint64_t(std::max(a.size(), b.size()) / 4);
    uint64_t over = 0;
    for (size_t i = 0; i < a.size(); i += 4)
    {
        int d = 0;
        for (size_t c = 0; c < 4; ++c)
            d = std::max(d, std::abs(int(a[i + c]) - int(b[i + c])));
        *maxDiff = std::max(*maxDiff, d);
        over += d > 8;
    }
    return over;
}

void Report(benchmark::State& state, const Phases& p, int64_t frames)
{
    using benchmark::Counter;
    const double total = p.Advance + p.Capture + p.Display + p.Gpu;
    state.counters["advance_ms"] = Counter(p.Advance / double(frames));
    state.counters["capture_ms"] = Counter(p.Capture / double(frames));
    state.counters["display_ms"] = Counter(p.Display / double(frames));
    state.counters["gpu_ms"] = Counter(p.Gpu / double(frames));
    if (total > 0)
    {
        state.counters["ShareAdvance"] = Counter(p.Advance / total);
        state.counters["ShareCapture"] = Counter(p.Capture / total);
        state.counters["ShareDisplay"] = Counter(p.Display / total);
        state.counters["ShareGpu"] = Counter(p.Gpu / total);
    }
}

// A sampling profiler started with "perf record -D -1 --control fifo:CTL,ACK" samples only the
// timed frames when LS_FRAME_PERF_CTL and LS_FRAME_PERF_ACK name those fifos (bench/frame_phases.py
// sorts the samples into the frame's parts).
class ProfilerSwitch
{
public:
    ProfilerSwitch()
    {
        const char* ctl = std::getenv("LS_FRAME_PERF_CTL");
        const char* ack = std::getenv("LS_FRAME_PERF_ACK");
        if (!ctl || !ack) return;
        Ctl = std::fopen(ctl, "w");
        Ack = Ctl ? std::fopen(ack, "r") : nullptr;
    }
    ~ProfilerSwitch()
    {
        if (Ack) std::fclose(Ack);
        if (Ctl) std::fclose(Ctl);
    }
    void Set(bool on)
    {
        if (!Ctl || !Ack) return;
        std::fputs(on ? "enable\n" : "disable\n", Ctl);
        std::fflush(Ctl);
        char reply[16];
        std::fgets(reply, sizeof reply, Ack);
    }

private:
    FILE* Ctl = nullptr;
    FILE* Ack = nullptr;
};

void Frame(benchmark::State& state, gpu::Backend backend)
{
    if (!found || found->Swf.empty()) return state.SkipWithError("no movie");
    Phases p;
    std::string why;
    static ProfilerSwitch profiler;
    FrameTarget target;
    if (!target.Open(backend, &why) || !WarmUp(target)) return state.SkipWithError("no target or no movie");
    for (auto _ : state)
    {
        state.PauseTiming();
        auto player = std::make_unique<FramePlayer>(target);
        const bool ok =
            player->Open(found->Swf, &why) && (!found->Busiest || PlayTo(*player, found->Busiest - 1));
        profiler.Set(true);
        state.ResumeTiming();
        if (!ok || !player->Frame(&p))
        {
            state.SkipWithError("the movie did not play to its busiest frame");
            break;
        }
        state.PauseTiming();
        profiler.Set(false);
        state.counters["draws"] = player->Draws;
        player.reset();
        state.ResumeTiming();
    }
    Report(state, p, state.iterations());
    // The timed frames drew the picture the replay is checked against.
    if (backend == gpu::Backend::Gl && !found->Picture.empty())
    {
        int maxDiff = 0;
        state.counters["pixels_over_8"] = double(Differing(target.ReadBack(), found->Picture, &maxDiff));
    }
}

void FullFrame(benchmark::State& state)
{
    Frame(state, gpu::Backend::Gl);
}
BENCHMARK(FullFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void DisplayOnRecord(benchmark::State& state)
{
    Frame(state, gpu::Backend::Record);
    gpu::clearRecordLog();
    gpu::setBackend(gpu::Backend::Gl);
}
BENCHMARK(DisplayOnRecord)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void ReplayFrame(benchmark::State& state)
{
    if (!found || found->Swf.empty()) return state.SkipWithError("no movie");
    if (!found->Replay) return state.SkipWithError(("no replay: " + found->ReplayError).c_str());
    LsBench::GlLogReplay& r = *found->Replay;
    for (auto _ : state)
    {
        state.PauseTiming();
        r.Restore();
        state.ResumeTiming();
        r.Replay();
    }
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> picture = r.ReadBack(found->ReplayTexture, &w, &h);
    int maxDiff = 0;
    const uint64_t over = Differing(picture, found->Picture, &maxDiff);
    if (const char* dir = std::getenv("LS_FRAME_PICTURES"))
    {
        // Both pictures as raw RGBA for a person to look at.
        std::ofstream(std::string(dir) + "/full.rgba", std::ios::binary)
            .write(reinterpret_cast<const char*>(found->Picture.data()),
                   std::streamsize(found->Picture.size()));
        std::ofstream(std::string(dir) + "/replay.rgba", std::ios::binary)
            .write(reinterpret_cast<const char*>(picture.data()), std::streamsize(picture.size()));
    }
    std::fprintf(stderr, "replay: %zu calls, %zu draws; largest channel difference %d, %llu pixels over 8\n",
                 r.ReplayedCalls(), r.Draws(), maxDiff, (unsigned long long)over);
    state.counters["draws"] = double(r.Draws());
    state.counters["gl_errors"] = double(r.Errors);
    state.counters["calls"] = double(r.ReplayedCalls());
    state.counters["max_channel_diff"] = maxDiff;
    state.counters["pixels_over_8"] = double(over);
    if (picture.size() != found->Picture.size())
        state.SkipWithError("the replay's picture could not be read");
    else if (double(over) > 0.005 * double(Width) * Height)
        state.SkipWithError("the replay draws another picture");
}
BENCHMARK(ReplayFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The measured set-up, unless the caller's environment says otherwise.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    return LsBench::RunWithKernel(argc, argv, SetUp, TearDown);
}
