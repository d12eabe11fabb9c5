#pragma once
// Shape mesh providers of the corpus's DefineShape 1-4 tags, for tests and measurements that need
// real shapes: the shape tags of the given files are read by a loader whose shape tag loaders are
// swapped for a collector while it runs (then restored).
#include "fx/load/LoadProcess.h"
#include "fx/load/ShapeRecords.h"
#include "fx/load/TagLoaders.h"
#include "fx/load/ZlibSupport.h"
#include "render/ShapeData.h"

#include <string>
#include <vector>

namespace LsTest
{

inline std::vector<Lodestone::Ptr<Lodestone::Render::ShapeMeshProvider>>*& CollectingShapes()
{
    static std::vector<Lodestone::Ptr<Lodestone::Render::ShapeMeshProvider>>* at = nullptr;
    return at;
}
inline size_t& CollectingLimit()
{
    static size_t limit = 0;
    return limit;
}

inline void CollectShapeTag(Lodestone::Fx::LoadProcess* process, const Lodestone::Fx::TagInfo& tag)
{
    using namespace Lodestone;
    Fx::Stream* stream = process->GetStream();
    const int32_t at = stream->Tell();
    stream->ReadU16();
    Ptr<Fx::StyledShapeData> shape;
    shape.Adopt(new Fx::StyledShapeData());
    auto* out = CollectingShapes();
    if (out->size() < CollectingLimit() && shape->Read(process, tag.TagType, stream->GetTagBytesLeft(), true))
    {
        Ptr<Render::ShapeMeshProvider> provider;
        provider.Adopt(new Render::ShapeMeshProvider(shape.GetPtr()));
        if (provider->GetLayerCount()) out->push_back(provider);
    }
    stream->SetPosition(at);
}

// Up to limit providers with layers, from the files in order. The shapes' records live in their
// movies' pages, so movies holds the movies for as long as the providers are used.
template <class Files>
std::vector<Lodestone::Ptr<Lodestone::Render::ShapeMeshProvider>> CorpusShapeProviders(
    const Files& files, size_t limit, std::vector<Lodestone::Ptr<Lodestone::Fx::MovieData>>& movies)
{
    using namespace Lodestone;
    std::vector<Ptr<Render::ShapeMeshProvider>> providers;
    CollectingShapes() = &providers;
    CollectingLimit() = limit;
    for (uint32_t code : {2u, 22u, 32u, 83u})
        Fx::RegisterTagLoader(code, CollectShapeTag);
    {
        Ptr<Fx::ZlibSupport> zlib;
        zlib.Adopt(new Fx::ZlibSupport());
        Ptr<Fx::FileOpener> opener;
        opener.Adopt(new Fx::FileOpener());
        for (const auto& file : files)
        {
            if (providers.size() >= limit) break;
            const std::string path(file);
            Fx::Loader loader(opener.GetPtr(), zlib.GetPtr());
            loader.SetLog(nullptr);
            Ptr<Fx::LoadStates> states;
            states.Adopt(new Fx::LoadStates(loader.GetLoaderImpl()));
            Ptr<Fx::MovieData> data;
            data.Adopt(loader.GetLoaderImpl()->CreateMovieData(
                states.GetPtr(), Fx::URLLocationInfo(Fx::URLLocationInfo::Location_LoadMovie, path.c_str()),
                0));
            if (data) movies.push_back(data);
        }
    }
    for (uint32_t code : {2u, 22u, 32u, 83u})
        Fx::RegisterTagLoader(code, Fx::ShapeLoader);
    CollectingShapes() = nullptr;
    return providers;
}

} // namespace LsTest
