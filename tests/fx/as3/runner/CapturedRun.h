#pragma once
// A runner over one file with its trace output captured: the output, and the exit status.
#include "fx/as3/runner/ScriptRunner.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace LsTest
{

struct CapturedRun
{
    int Exit = -1;
    std::string Out;
};

// Runs a file, or (with bytes) a block or movie held in memory under that name.
inline CapturedRun RunCaptured(const std::string& path, bool specialise,
                               const std::vector<uint8_t>* bytes = nullptr)
{
    CapturedRun run;
    char* text = nullptr;
    size_t size = 0;
    Lodestone::Fx::AS3::ScriptRunnerOptions options;
    options.Specialise = specialise;
    options.Out = open_memstream(&text, &size);
    options.Err = std::tmpfile();
    if (!options.Out || !options.Err) return run;
    {
        Lodestone::Fx::AS3::ScriptRunner runner(options);
        run.Exit = bytes ? runner.RunBytes(bytes->data(), bytes->size(), path.c_str())
                         : runner.RunFile(path.c_str());
    }
    std::fclose(options.Out);
    std::fclose(options.Err);
    run.Out.assign(text, size);
    std::free(text);
    return run;
}

} // namespace LsTest
