// bench-libs: fx_as3_runner
// The script engine's tracked figures, each a ratio against plain C++ measured in the same run:
// - the speed programs of bench/as3 (bench/as3/Programs.h), each SWF through the runner library with
//   property access specialised and by name, against its C++ twin. A fresh runner per iteration,
//   made and ended outside the timing; a trace other than the twin's checksum is an error. Goals
//   (specialised): intloop <= 5x, typedfields <= 15x, untypedfields <= 25x, fib <= 30x,
//   stringkeys <= 3x. Counters: ratio, goal, cpp_ms (the twin's time). Ratios are of the fastest
//   run's thread CPU time on both sides, so a busy machine moves them less than the time columns.
// - start-up: as3run on a bare block that traces one line, spawned and waited for by its process id,
//   against a C++ program printing one line spawned the same way, and against the same program in
//   JavaScript on node --jitless (when node is on the path). Goal: as3run <= 0.2x node. Counters:
//   cpu_ms and baseline_cpu_ms (the children's CPU time), ratio (of those), baseline_ms (wall),
//   node_cpu_ms, node_ratio (cpu_ms / node_cpu_ms) and node_goal.
#include "bench/BenchMain.h"
#include "bench/ThreadTime.h"
#include "bench/as3/Programs.h"
#include "fx/as3/runner/ScriptRunner.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace Lodestone::Fx::AS3;

namespace
{

using Clock = std::chrono::steady_clock;

constexpr double ProgramGoals[] = {5, 30, 15, 25, 3}; // in the order of LsBench::SpeedPrograms
static_assert(std::size(ProgramGoals) == LsBench::SpeedPrograms.size());

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The fewest CPU seconds one call of f took, over at least five calls and half a second.
template <class F>
double FastestSeconds(F&& f)
{
    double fastest = 1e30, total = 0;
    for (int n = 0; n < 5 || total < 0.5; ++n)
    {
        const double start = LsBench::ThreadSeconds();
        f();
        const double took = LsBench::ThreadSeconds() - start;
        fastest = std::min(fastest, took);
        total += took;
    }
    return fastest;
}

void BM_Program(benchmark::State& state, size_t which, bool specialise)
{
    const LsBench::SpeedProgram& program = LsBench::SpeedPrograms[which];
    const std::string path = std::string(LS_SOURCE_ROOT) + "/bench/as3/" + program.Stem + ".swf";
    const std::vector<uint8_t> swf = ReadFile(path);
    if (swf.empty())
    {
        state.SkipWithError(("cannot read " + path).c_str());
        return;
    }
    const std::string expected = std::to_string(program.Twin(program.Size)) + "\n";
    FILE* err = std::fopen("/dev/null", "w");
    double fastest = 1e30;
    for (auto _ : state)
    {
        state.PauseTiming();
        char* text = nullptr;
        size_t size = 0;
        ScriptRunnerOptions options;
        options.Specialise = specialise;
        options.Out = open_memstream(&text, &size);
        options.Err = err;
        auto* runner = new ScriptRunner(options);
        state.ResumeTiming();
        const double start = LsBench::ThreadSeconds();
        const int exit = runner->RunBytes(swf.data(), swf.size(), path.c_str());
        fastest = std::min(fastest, LsBench::ThreadSeconds() - start);
        state.PauseTiming();
        delete runner;
        std::fclose(options.Out);
        const std::string out(text, size);
        std::free(text);
        state.ResumeTiming();
        // The program runs in its main class's script, and the runner constructs the main class.
        if (exit != ScriptRunner::Exit_Ok || out != expected)
        {
            state.SkipWithError(("traced \"" + out + "\", the twin \"" + expected + "\"").c_str());
            break;
        }
    }
    std::fclose(err);
    if (state.error_occurred()) return;
    // The twin's time, taken after the script's so both see the same machine state.
    volatile int32_t n = program.Size;
    const double twin = FastestSeconds([&] { benchmark::DoNotOptimize(program.Twin(n)); });
    state.counters["cpp_ms"] = twin * 1e3;
    state.counters["ratio"] = fastest / twin;
    state.counters["goal"] = ProgramGoals[which];
}

void BM_Twin(benchmark::State& state, size_t which)
{
    const LsBench::SpeedProgram& program = LsBench::SpeedPrograms[which];
    volatile int32_t n = program.Size;
    for (auto _ : state)
        benchmark::DoNotOptimize(program.Twin(n));
}

// Spawns the program (argv[0], looked up on the path) with its standard output to `out` and waits
// for it; its exit status, or -1. cpu, when given, gains the child's user and system time.
int Spawn(std::vector<const char*> argv, const char* out, double* cpu = nullptr)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) return -1;
    if (cpu)
        *cpu += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string OneTrace = std::string(LS_SOURCE_ROOT) + "/bench/as3/onetrace.abc";

const std::string OneTraceJs = std::string(LS_SOURCE_ROOT) + "/bench/as3/onetrace.js";
const std::vector<const char*> As3run = {LS_AS3RUN, OneTrace.c_str()};
const std::vector<const char*> PrintLine = {LS_PRINT_LINE};
const std::vector<const char*> Node = {"node", "--jitless", OneTraceJs.c_str()};

// Whether the program prints its one line, written once into a temporary file; *why says what it
// printed otherwise.
bool PrintsOneLine(const std::vector<const char*>& argv, std::string* why)
{
    char path[] = "/tmp/as3runbench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
    {
        *why = "no temporary file";
        return false;
    }
    close(fd);
    const int exit = Spawn(argv, path);
    std::ifstream in(path);
    const std::string out{std::istreambuf_iterator<char>(in), {}};
    unlink(path);
    if (exit == 0 && out == "one trace\n") return true;
    *why = std::string(argv[0]) + " printed \"" + out + "\"";
    return false;
}

// The mean CPU seconds of `runs` runs of the program.
double MeanCpu(const std::vector<const char*>& argv, int runs)
{
    double cpu = 0;
    for (int i = 0; i < runs; ++i)
        (void)Spawn(argv, "/dev/null", &cpu);
    return cpu / runs;
}

void BM_As3runStartup(benchmark::State& state)
{
    std::string why;
    if (!PrintsOneLine(As3run, &why) || !PrintsOneLine(PrintLine, &why))
    {
        state.SkipWithError(why.c_str());
        return;
    }
    double cpu = 0;
    for (auto _ : state)
        if (Spawn(As3run, "/dev/null", &cpu) != 0)
        {
            state.SkipWithError("as3run failed");
            break;
        }
    if (state.error_occurred()) return;
    cpu /= double(state.iterations());
    constexpr int BaselineRuns = 30;
    const Clock::time_point start = Clock::now();
    const double baselineCpu = MeanCpu(PrintLine, BaselineRuns);
    const double baseline = std::chrono::duration<double>(Clock::now() - start).count() / BaselineRuns;
    state.counters["cpu_ms"] = cpu * 1e3;
    state.counters["baseline_cpu_ms"] = baselineCpu * 1e3;
    state.counters["baseline_ms"] = baseline * 1e3;
    state.counters["ratio"] = cpu / baselineCpu;
    // The JavaScript twin, where node is installed (scripts/setup brings it).
    if (PrintsOneLine(Node, &why))
    {
        const double nodeCpu = MeanCpu(Node, 7);
        state.counters["node_cpu_ms"] = nodeCpu * 1e3;
        state.counters["node_ratio"] = cpu / nodeCpu;
        state.counters["node_goal"] = 0.2;
    }
}
BENCHMARK(BM_As3runStartup)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrintLineStartup(benchmark::State& state)
{
    for (auto _ : state)
        (void)Spawn(PrintLine, "/dev/null");
}
BENCHMARK(BM_PrintLineStartup)->Unit(benchmark::kMillisecond)->UseRealTime();

bool RegisterPrograms()
{
    for (size_t i = 0; i < LsBench::SpeedPrograms.size(); ++i)
    {
        const std::string stem = LsBench::SpeedPrograms[i].Stem;
        // Three runs each: the fastest makes the ratio.
        benchmark::RegisterBenchmark(("BM_Run/" + stem + "/specialised").c_str(), BM_Program, i, true)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
        benchmark::RegisterBenchmark(("BM_Run/" + stem + "/by_name").c_str(), BM_Program, i, false)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
        benchmark::RegisterBenchmark(("BM_Twin/" + stem).c_str(), BM_Twin, i)->Unit(benchmark::kMillisecond);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv, RegisterPrograms);
}
