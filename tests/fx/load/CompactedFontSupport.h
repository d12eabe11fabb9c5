#pragma once
// DefineFont2/3 fonts of SWF files read three ways: into a shape-glyph font (the font's own shape
// records) and through the compacted font builder with outline sharing off and on. Each font tag is
// handed to OnCompactedFont; the files load on three threads.
#include "fx/load/CompactedFontBuilder.h"
#include "fx/load/FontTags.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/TagLoaders.h"
#include "fx/load/ZlibSupport.h"
#include "tests/fx/load/CorpusFiles.h"
#include "tests/fx/load/RecordingLog.h"

#include <functional>
#include <string>
#include <vector>

namespace LsTest
{
inline constexpr uint32_t CompactedNominal = 1024;

struct BuiltFont
{
    Lodestone::Ptr<Lodestone::Fx::ShapeGlyphFont> Shapes;
    Lodestone::Ptr<Lodestone::Fx::CompactFont> Compact[2]; // sharing off, on
};

// Called for every DefineFont2/3 tag with the font read both ways; the fonts live in the movie's heap,
// so they are not kept past the call.
inline std::function<void(BuiltFont&)> OnCompactedFont;

inline void BuildingFontLoader(Lodestone::Fx::LoadProcess* process, const Lodestone::Fx::TagInfo& tag)
{
    Lodestone::Fx::Stream* in = process->GetStream();
    in->ReadU16(); // font id
    const int32_t at = in->Tell();
    Lodestone::MemoryHeap* heap = process->GetContent()->GetHeap();
    BuiltFont built;
    built.Shapes.Adopt(new (heap) Lodestone::Fx::ShapeGlyphFont());
    Lodestone::Fx::ReadShapeGlyphFont(built.Shapes.GetPtr(), process, tag);
    for (int share = 0; share < 2; ++share)
    {
        in->SetPosition(at);
        built.Compact[share].Adopt(new (heap) Lodestone::Fx::CompactFont(true));
        Lodestone::Render::CompactedFontBuilder builder(&built.Compact[share]->GetPages());
        Lodestone::Fx::ReadCompactingFont(built.Compact[share].GetPtr(), process, tag, CompactedNominal,
                                          share != 0, &builder);
        built.Compact[share]->ApplyViewMetrics();
    }
    OnCompactedFont(built);
}

inline void LoadCompactedFonts(const std::vector<std::string>& files)
{
    for (uint32_t code : {48u, 75u})
        Lodestone::Fx::RegisterTagLoader(code, BuildingFontLoader);
    Lodestone::Ptr<Lodestone::Fx::ZlibSupport> zlib;
    zlib.Adopt(new Lodestone::Fx::ZlibSupport());
    Lodestone::Ptr<Lodestone::Fx::FileOpener> opener;
    opener.Adopt(new Lodestone::Fx::FileOpener());
    Lodestone::Ptr<RecordingLog> log;
    log.Adopt(new RecordingLog());
    ForEachFile(files.size(),
                [&](size_t i)
                {
                    Lodestone::Fx::Loader loader(opener.GetPtr(), zlib.GetPtr());
                    loader.SetLog(log.GetPtr());
                    Lodestone::Ptr<Lodestone::Fx::LoadStates> states;
                    states.Adopt(new Lodestone::Fx::LoadStates(loader.GetLoaderImpl()));
                    Lodestone::Ptr<Lodestone::Fx::MovieData> data;
                    data.Adopt(loader.GetLoaderImpl()->CreateMovieData(
                        states.GetPtr(),
                        Lodestone::Fx::URLLocationInfo(Lodestone::Fx::URLLocationInfo::Location_LoadMovie,
                                                       files[i].c_str()),
                        0));
                });
    for (uint32_t code : {48u, 75u})
        Lodestone::Fx::RegisterTagLoader(code, Lodestone::Fx::Fx_DefineFontLoader);
}

} // namespace LsTest
