/*
 * Builds small movies in memory, loads them through a loader and hands back the bound definition,
 * so text tags can be tested without files on disk. A test starts from the writer that holds the
 * font tags, appends its own tags, passes the result to Load and looks up definitions by id in the
 * returned movie. Meanwhile the log gathers what the loader reports, for the test to read
 * afterwards. The loader, its zlib support and its log are shared by all loads between start and
 * stop.
 */
#pragma once
// Movies made by the test writer around text tags, loaded and bound through a loader with a
// recording log: font 1 plain (glyphs a-e), font 2 with layout data (descent 200 of 1024).
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "fx/load/TextDefs.h"
#include "fx/load/ZlibSupport.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/fx/load/SwfFontWriter.h"
#include "tests/fx/load/SwfTextWriter.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/kernel/KernelFixture.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace LsTest
{

// The loader and its log, for fixtures of any kind: Start after the kernel is up, Stop before it
// goes down.
class TextMovies
{
public:
    static constexpr uint16_t PlainFont = 1;
    static constexpr uint16_t LayoutFont = 2;

    void StartTextMovies()
    {
        TheLog.Adopt(new RecordingLog());
        Zlib.Adopt(new Lodestone::Fx::ZlibSupport());
        TheLoader = std::make_unique<Lodestone::Fx::Loader>(nullptr, Zlib.GetPtr());
        TheLoader->SetLog(TheLog.GetPtr());
    }
    void StopTextMovies()
    {
        // The loader goes first, because it was given pointers to the zlib support and the log.
        TheLoader.reset();
        Zlib.Clear();
        TheLog.Clear();
    }

    static SwfWriter WithFonts()
    {
        FontLayout plain;
        plain.Glyphs = {GlyphBox(0, -700, 500, 700), GlyphBox(0, -700, 400, 700), GlyphBox(0, -700, 450, 700),
                        GlyphBox(0, -700, 450, 700), GlyphBox(0, -700, 450, 700)};
        plain.Codes = {'a', 'b', 'c', 'd', 'e'};
        // Both fonts share glyphs and codes, so they differ in id, name and layout data. Advances
        // needs one value per glyph, five here.
        FontLayout layout = plain;
        layout.Name = "Layout Font";
        layout.HasLayout = true;
        layout.Ascent = 800;
        layout.Descent = 200;
        layout.Advances = {500, 400, 450, 450, 450};
        SwfWriter w;
        w.Tag(48, DefineFont2Body(48, PlainFont, plain));
        w.Tag(48, DefineFont2Body(48, LayoutFont, layout));
        return w;
    }

    // The bound definition of a one-frame movie holding tags.
    Lodestone::Ptr<Lodestone::Fx::MovieDef> Load(const SwfWriter& tags)
    {
        SwfWriter all;
        all.FileAttributes(0x08).Raw(tags.Data).ShowFrame().End();
        const std::vector<uint8_t> file = BuildMovie(MovieLayout(), all.Data);
        Lodestone::Ptr<Lodestone::Fx::LoadStates> states;
        states.Adopt(new Lodestone::Fx::LoadStates(TheLoader->GetLoaderImpl()));
        Lodestone::Ptr<Lodestone::Fx::MovieDef> def;
        // The bytes in file are gone once Load returns, so the load must not outlast this call;
        // LoadWaitCompletion asks for that.
        def.Adopt(TheLoader->GetLoaderImpl()->CreateMovieFromMemory(
            states.GetPtr(), file.data(), uint32_t(file.size()), Lodestone::Fx::Loader::LoadWaitCompletion));
        return def;
    }

    // Gives null for a null movie, an unknown id or a resource of another type. The type code is
    // compared before the cast, since static_cast checks nothing at run time.
    template <class T>
    static T* Def(Lodestone::Fx::MovieDef* movie, uint32_t id)
    {
        Lodestone::Fx::ResourceHandle handle;
        if (!movie || !movie->GetContent()->GetResourceHandle(id, &handle)) return nullptr;
        Lodestone::Fx::Resource* r = handle.GetResourcePtr();
        if (!r || r->GetResourceTypeCode() != T::TypeCode) return nullptr;
        return static_cast<T*>(r);
    }

    static TextRunLayout TextRun(std::optional<uint16_t> font, std::optional<int16_t> x,
                                 std::optional<int16_t> y, std::vector<std::pair<uint32_t, int32_t>> glyphs,
                                 uint16_t height = 240)
    {
        TextRunLayout r;
        r.FontId = font;
        r.Height = height;
        r.X = x;
        r.Y = y;
        r.Glyphs = std::move(glyphs);
        return r;
    }

    std::vector<std::string> Errors()
    {
        std::vector<std::string> out;
        // Keeps the texts with this one id, in log order; other messages returned by the same Take
        // are skipped.
        for (const RecordingLog::Message& m : TheLog->Take())
            if (m.Id == 0x31000) out.push_back(m.Text);
        return out;
    }

    Lodestone::Ptr<RecordingLog> TheLog;
    Lodestone::Ptr<Lodestone::Fx::ZlibSupport> Zlib;
    std::unique_ptr<Lodestone::Fx::Loader> TheLoader;
};

class TextMovieFixture : public KernelFixture, public TextMovies
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        StartTextMovies();
    }
    void TearDown() override
    {
        // Runs in the reverse order of SetUp, so the loader, zlib support and log are released
        // while the kernel is still up.
        StopTextMovies();
        KernelFixture::TearDown();
    }
};

} // namespace LsTest
