#pragma once
// The shared test streams, made by ffmpeg at test time (once per test program) in a temporary folder:
// - MPEG-1 176x144 at 25 fps, a slice per macroblock row;
// - MPEG-1 320x240 at 30 fps, slices cut by size so they span rows;
// - an alpha stream: a grey gradient as luma, 176x144 at 25 fps;
// - a small MPEG-2 stream.
// All with a group of 12, two B pictures between references, quantiser 4, one second long.
#include "tests/vix/support/Ffmpeg.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vixtest
{

enum class Recipe
{
    Mpeg1Qcif25,
    Mpeg1Qvga30,
    AlphaGradient,
    Mpeg2Small,
};

inline std::vector<std::string> recipeArguments(Recipe recipe, const std::string& out)
{
    const std::vector<std::string> common = {"-g", "12", "-bf", "2", "-q:v", "4"};
    std::vector<std::string> args;
    switch (recipe)
    {
    case Recipe::Mpeg1Qcif25:
        args = {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=1", "-c:v", "mpeg1video"};
        break;
    case Recipe::Mpeg1Qvga30:
        args = {"-f",   "lavfi",      "-i",  "testsrc=size=320x240:rate=30:duration=1",
                "-c:v", "mpeg1video", "-ps", "2000"};
        break;
    case Recipe::AlphaGradient:
        args = {"-f",   "lavfi",
                "-i",   "color=c=black:size=176x144:rate=25:duration=1",
                "-vf",  "geq=lum='X*255/W':cb=128:cr=128,format=yuv420p",
                "-c:v", "mpeg1video"};
        break;
    case Recipe::Mpeg2Small:
        args = {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=1", "-c:v", "mpeg2video"};
        break;
    }
    args.insert(args.end(), common.begin(), common.end());
    args.insert(args.end(), {"-f", recipe == Recipe::Mpeg2Small ? "mpeg2video" : "mpeg1video", out});
    return args;
}

// The elementary stream of a recipe; empty (with the reason in *log) when ffmpeg fails.
inline const std::vector<unsigned char>& recipeStream(Recipe recipe, std::string* log = nullptr)
{
    static std::mutex lock;
    static TempFolder folder;
    static std::map<Recipe, std::vector<unsigned char>> made;
    static std::map<Recipe, std::string> logs;
    std::lock_guard<std::mutex> hold(lock);
    auto it = made.find(recipe);
    if (it == made.end())
    {
        const auto path = folder / ("stream" + std::to_string(int(recipe)) + ".mpg");
        FfmpegResult result = runFfmpeg(recipeArguments(recipe, path.string()));
        logs[recipe] = result.ok() ? "" : (result.log.empty() ? "ffmpeg failed" : result.log);
        it = made.emplace(recipe, result.ok() ? readFileBytes(path) : std::vector<unsigned char>{}).first;
    }
    if (log) *log = logs[recipe];
    return it->second;
}

} // namespace vixtest
