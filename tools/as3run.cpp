// as3run [--frames N] [--input FILE] [--socket-script FILE] [--real-time] [--random-seed N] [--gpu]
//        [--no-specialise] [--verbose] [--collector-stats] FILE...
// Runs SWF files (their first N frames' script blocks, then the main timeline's class) and bare ABC
// blocks on one headless machine. Trace lines and uncaught errors go to standard output, other
// messages to standard error. Exit 0; 1 after an uncaught error; 2 when a file cannot be read; 3 when
// script was left unrun (a main timeline class not constructed, a refused block; standard error
// says "not run:" and why). The highest of the files' codes wins. --input replays a recorded
// input file (input.json) into each SWF movie after its first frame; a malformed one exits 2 with
// the reason. Bitmap commands run at once on textures in memory, where the GPU-only ones (draw,
// applyFilter and the like) change nothing; --gpu plays each SWF movie on the player's render thread
// and Direct3D 11 HAL over the gl device (EGL surfaceless), drawing every frame into a back buffer of
// the stage's size, so those commands give real pixels; without an OpenGL 3.3 core device it exits 2.
// --real-time keeps the frames to the movie's frame rate on the wall clock (the script timer reads it).
// --random-seed seeds the process's random generator (Math.random), so a run can be repeated.
// --collector-stats prints, after each SWF, the objects its collector saw made and scanned (its end
// included), and the garbage it left to the movie's heap released whole instead of freeing it.
// This source builds two programs: as3run, headless, which links none of the player's window, device
// and GPU libraries and opens the sound decoding, transfer and TLS libraries only when a movie uses
// them (start-up is most of a short run), and as3run-gpu beside it with the GPU stage, which as3run
// runs in its place (same arguments) when --gpu is given.
#include "fx/as3/runner/InputScript.h"
#include "fx/as3/runner/ScriptRunner.h"
#include "fx/as3/runner/SocketScript.h"
#include "kernel/SysAlloc.h"
#include "kernel/System.h"
#include "kernel/Timer.h"
#include "tools/stage/CpuStage.h"
#if LS_AS3RUN_GPU
#include "tools/stage/GpuStage.h"
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

static int Usage()
{
    std::fprintf(stderr,
                 "usage: as3run [--frames N] [--input FILE] [--socket-script FILE] [--real-time] "
                 "[--random-seed N] [--gpu] [--no-specialise] [--verbose] [--collector-stats] FILE...\n");
    return 2;
}

int main(int argc, char** argv)
{
    ScriptRunnerOptions options;
    std::vector<const char*> files;
    std::vector<InputEntry> input;
    std::vector<SocketStep> socketSteps;
    bool gpu = false;
    for (int i = 1; i < argc; ++i)
    {
        if (!std::strcmp(argv[i], "--frames") && i + 1 < argc)
        {
            char* end = nullptr;
            const unsigned long n = std::strtoul(argv[++i], &end, 10);
            if (!*argv[i] || *end || n == 0 || n > 0xFFFFFFFFul) return Usage();
            options.Frames = uint32_t(n);
        }
        else if (!std::strcmp(argv[i], "--input") && i + 1 < argc)
        {
            std::string why;
            if (!ReadInputScript(argv[++i], input, why))
            {
                std::fprintf(stderr, "%s: %s\n", argv[i], why.c_str());
                return 2;
            }
            options.Input = &input;
        }
        else if (!std::strcmp(argv[i], "--socket-script") && i + 1 < argc)
        {
            std::string why;
            if (!ReadSocketScript(argv[++i], socketSteps, why))
            {
                std::fprintf(stderr, "%s: %s\n", argv[i], why.c_str());
                return 2;
            }
            options.SocketScript = &socketSteps;
        }
        else if (!std::strcmp(argv[i], "--real-time"))
            options.RealTime = true;
        else if (!std::strcmp(argv[i], "--random-seed") && i + 1 < argc)
        {
            char* end = nullptr;
            const unsigned long seed = std::strtoul(argv[++i], &end, 10);
            if (!*argv[i] || *end || seed > 0xFFFFFFFFul) return Usage();
            Random::SeedGenerator(&Random::GetGlobalState(), uint32_t(seed));
        }
        else if (!std::strcmp(argv[i], "--gpu"))
            gpu = true;
        else if (!std::strcmp(argv[i], "--no-specialise"))
            options.Specialise = false;
        else if (!std::strcmp(argv[i], "--verbose"))
            options.Verbose = true;
        else if (!std::strcmp(argv[i], "--collector-stats"))
            options.CollectorStats = true;
        else if (argv[i][0] == '-' && argv[i][1])
            return Usage();
        else
            files.push_back(argv[i]);
    }
    if (files.empty()) return Usage();
#if !LS_AS3RUN_GPU
    if (gpu)
    {
        // The GPU program sits beside this one.
        char self[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        std::string path = n > 0 ? std::string(self, size_t(n)) : std::string(argv[0]);
        path = path.substr(0, path.find_last_of('/') + 1) + "as3run-gpu";
        execv(path.c_str(), argv);
        std::fprintf(stderr, "%s: %s\n", path.c_str(), std::strerror(errno));
        return 2;
    }
#endif

    AlignedSysAlloc allocator;
    if (!System::Init(&allocator)) return 2;
    int result = ScriptRunner::Exit_Ok;
    {
        LsTools::InlineRenderQueue queue;
        // Declared before the runner: the movies go before the device their images live on.
#if LS_AS3RUN_GPU
        std::unique_ptr<LsTools::GpuStage> stage;
        if (gpu)
        {
            stage = std::make_unique<LsTools::GpuStage>();
            options.RenderQueue = stage->GetQueue();
            options.Observer = stage.get();
        }
        else
            options.RenderQueue = &queue;
#else
        struct NoStage
        {
            void ClearFailure() {}
            std::string GetFailure() const { return {}; }
        };
        std::unique_ptr<NoStage> stage;
        options.RenderQueue = &queue;
#endif
        ScriptRunner runner(options);
        for (const char* path : files)
        {
            if (stage) stage->ClearFailure();
            int r = runner.RunFile(path);
            if (stage && !stage->GetFailure().empty())
            {
                std::fprintf(stderr, "%s: %s\n", path, stage->GetFailure().c_str());
                r = std::max(r, int(ScriptRunner::Exit_Unreadable));
            }
            if (r > result) result = r;
        }
        std::fflush(stdout);
    }
    System::Destroy();
    return result;
}
