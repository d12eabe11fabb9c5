#pragma once
// Every shape of the conformance corpus through a test's own tag loaders: the shape loader sees each
// DefineShape 1-4 and the morph loader each DefineMorphShape 1/2, on the main timeline and inside
// sprites. The loaders run on the pool's threads and usually hand over to the real ones afterwards.
#include "fx/load/LoadProcess.h"
#include "fx/load/MorphShape.h"
#include "fx/load/ShapeRecords.h"
#include "fx/load/TagLoaders.h"
#include "fx/load/ZlibSupport.h"
#include "tests/fx/load/CorpusFiles.h"

#include <string>
#include <vector>

namespace LsTest
{

constexpr uint32_t CorpusShapeTags[] = {2, 22, 32, 83};
constexpr uint32_t CorpusMorphTags[] = {46, 84};

// Loads every file with shape and morph in place of the real loaders, which are back afterwards.
// onFile(path) runs on the loading thread before each file.
template <class OnFile>
void LoadCorpusShapes(const std::vector<std::string>& files, Lodestone::Fx::TagLoaderFunction shape,
                      Lodestone::Fx::TagLoaderFunction morph, OnFile onFile)
{
    using namespace Lodestone;
    using namespace Lodestone::Fx;
    for (uint32_t code : CorpusShapeTags)
        RegisterTagLoader(code, shape);
    for (uint32_t code : CorpusMorphTags)
        RegisterTagLoader(code, morph);
    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    Ptr<FileOpener> opener;
    opener.Adopt(new FileOpener());
    ForEachFile(
        files.size(),
        [&](size_t i)
        {
            onFile(files[i]);
            Loader loader(opener.GetPtr(), zlib.GetPtr());
            loader.SetLog(nullptr);
            Ptr<LoadStates> states;
            states.Adopt(new LoadStates(loader.GetLoaderImpl()));
            Ptr<MovieData> data;
            data.Adopt(loader.GetLoaderImpl()->CreateMovieData(
                states.GetPtr(), URLLocationInfo(URLLocationInfo::Location_LoadMovie, files[i].c_str()), 0));
        });
    for (uint32_t code : CorpusShapeTags)
        RegisterTagLoader(code, ShapeLoader);
    for (uint32_t code : CorpusMorphTags)
        RegisterTagLoader(code, ShapeMorphLoader);
}

inline void LoadCorpusShapes(const std::vector<std::string>& files, Lodestone::Fx::TagLoaderFunction shape,
                             Lodestone::Fx::TagLoaderFunction morph)
{
    LoadCorpusShapes(files, shape, morph, [](const std::string&) {});
}

} // namespace LsTest
