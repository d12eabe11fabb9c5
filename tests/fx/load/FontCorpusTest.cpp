// Every font tag of the shared conformance corpus, on the main timeline and inside sprites, goes through
// the font loaders; every font then answers every query for every glyph and every 16-bit code. Counts
// go to the test's output: per tag kind (font tags without a loader here are counted too), fonts with
// glyphs, readers that stopped before the code table, and kerning tables cut at the tag end.
#include "fx/load/FontTags.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/TagLoaders.h"
#include "fx/load/ZlibSupport.h"
#include "tests/fx/load/CorpusFiles.h"
#include "tests/fx/load/FontTestSupport.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// The order matters: a code's position here is its index in Counts::Tags, and the printout at the
// end of the test names the kinds by that same index. Insert or move a code and the printf
// arguments have to follow.
const uint32_t FontTagCodes[] = {10, 48, 75, 13, 62, 1005, 73, 88, 91};
constexpr size_t KindCount = sizeof FontTagCodes / sizeof FontTagCodes[0];

// A tag loader is given only the process and the tag, so the totals have to be global. They are
// atomic because files load on several threads at once.
struct Counts
{
    std::atomic<uint64_t> Tags[KindCount] = {};
    std::atomic<uint64_t> InSprites{0}, Fonts{0}, WithGlyphs{0}, StoppedEarly{0}, Glyphs{0};
} TheCounts;

// Adds one to the slot of the code and, when the tag sits inside a sprite, to InSprites as well. A
// code that is not in the table changes no slot.
void Note(LoadProcess* process, uint32_t code)
{
    for (size_t i = 0; i < KindCount; ++i)
        if (FontTagCodes[i] == code) TheCounts.Tags[i]++;
    if (process->GetLoadState() == LoadProcess::Timeline_Sprite) TheCounts.InSprites++;
}

// The glyph count a DefineFont2/3 tag states (after the id, flags, language and name).
uint32_t StatedGlyphs(Stream* in)
{
    in->ReadU8();
    in->ReadU8();
    // The name is a length byte followed by that many bytes. They are read one by one only to
    // bring the stream to the 16-bit glyph count behind them.
    const uint32_t nameLength = in->ReadU8();
    for (uint32_t i = 0; i < nameLength; ++i)
        in->ReadU8();
    return in->ReadU16();
}

// Looks ahead in the tag for the id and the stated glyph count, puts the stream back, runs the
// real loader, and then finds the font it made to compare and query it.
void CountingFontLoader(LoadProcess* process, const TagInfo& tag)
{
    Stream* in = process->GetStream();
    const int32_t at = in->Tell();
    const uint16_t id = in->ReadU16();
    // Only these two tags state a count that is read here. For tag 10 it stays 0, which switches
    // off the early-stop check below.
    const uint32_t stated = (tag.TagType == 48 || tag.TagType == 75) ? StatedGlyphs(in) : 0;
    // The real loader reads the tag from its start, id included, so the position has to be
    // restored before it runs.
    in->SetPosition(at);
    Note(process, tag.TagType);
    Fx_DefineFontLoader(process, tag);
    RefCountImpl* data = nullptr;
    // The walk doesn't stop at the first match. An id can occur more than once in the list, and
    // the last match is the one kept.
    for (FontUseRecord* r = process->GetContent()->GetFontUses(); r; r = r->pNext)
        if (r->FontId == id) data = r->pFontData; // the newest one
    // A failed assertion returns from this function, so the null pointer is never used below,
    // while the rest of the file goes on loading.
    ASSERT_NE(data, nullptr);
    const Render::Font* font = static_cast<const Render::Font*>(data);
    TheCounts.Fonts++;
    TheCounts.Glyphs += font->GetGlyphCount();
    if (font->HasGlyphs()) TheCounts.WithGlyphs++;
    // A font that declares it has no glyph shapes is left out, since missing glyphs are expected
    // there. Otherwise a tag stating 200 glyphs whose font ends up with 120, or with no glyphs at
    // all, counts as stopped early.
    if (stated && !(font->GetFontFlags() & Render::Font::NoGlyphShapes) &&
        (font->GetGlyphCount() < stated || !font->HasGlyphs()))
        TheCounts.StoppedEarly++;
    LsTest::SweepFontQueries(*font);
}

// Counts the tag and passes it on with the stream untouched. A font info that finds no font shows
// up in the log, where the test picks it up.
void CountingFontInfoLoader(LoadProcess* process, const TagInfo& tag)
{
    Note(process, tag.TagType);
    Fx_DefineFontInfoLoader(process, tag);
}

// For tags that have no loader of their own: they are counted and nothing is read from them.
void CountingOnly(LoadProcess* process, const TagInfo& tag)
{
    Note(process, tag.TagType);
}

using FontCorpusTest = LsTest::KernelFixture;

TEST_F(FontCorpusTest, EveryFontTagReadsAndEveryFontAnswers)
{
    const std::vector<std::string> files = LsTest::ConformanceSwfFiles();
    ASSERT_FALSE(files.empty()) << "conformance corpus missing";
    // The counting loaders stand in for the table's own, which come back at the end whatever an
    // earlier case of this process registered.
    std::vector<std::pair<uint32_t, TagLoaderFunction>> saved;
    // The saving has to come before any registration below, or the counting loaders would be saved
    // and put back as if they were the originals.
    for (uint32_t code : {10u, 48u, 75u, 13u, 62u, 73u, 88u, 91u})
        saved.emplace_back(code, GetTagLoader(code));
    for (uint32_t code : {10u, 48u, 75u})
        RegisterTagLoader(code, CountingFontLoader);
    for (uint32_t code : {13u, 62u})
        RegisterTagLoader(code, CountingFontInfoLoader);
    for (uint32_t code : {73u, 88u, 91u})
        RegisterTagLoader(code, CountingOnly);

    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    Ptr<FileOpener> opener;
    opener.Adopt(new FileOpener());
    Ptr<LsTest::RecordingLog> log;
    log.Adopt(new LsTest::RecordingLog());
    // Each file gets its own loader, load states and movie data, released when its turn ends. The
    // opener, the zlib support and the log are shared between the threads. Everything is captured
    // by reference, so this relies on ForEachFile returning only when all files are done.
    LsTest::ForEachFile(
        files.size(),
        [&](size_t i)
        {
            Loader loader(opener.GetPtr(), zlib.GetPtr());
            loader.SetLog(log.GetPtr());
            Ptr<LoadStates> states;
            states.Adopt(new LoadStates(loader.GetLoaderImpl()));
            Ptr<MovieData> data;
            data.Adopt(loader.GetLoaderImpl()->CreateMovieData(
                states.GetPtr(), URLLocationInfo(URLLocationInfo::Location_LoadMovie, files[i].c_str()), 0));
        });
    // Restored before the expectations, so the table is whole again whatever they report.
    for (const auto& [code, loader] : saved)
        RegisterTagLoader(code, loader);

    // These two totals come from the wording of the log messages. If a loader's text changes, the
    // patterns here have to change with it. The rfind at position 0 asks whether the message
    // starts with the text.
    uint64_t kerningCuts = 0, missingFonts = 0;
    for (const LsTest::RecordingLog::Message& m : log->Take())
    {
        if (m.Text.find("kerning table of the font") != std::string::npos) kerningCuts++;
        if (m.Text.rfind("Fx_DefineFontInfoLoader - can't find", 0) == 0) missingFonts++;
    }
    const Counts& c = TheCounts;
    // The one total with a requirement: at least one font must have gone through the loader. The
    // others depend on the corpus and are only printed.
    EXPECT_GT(c.Fonts.load(), 0u);
    std::printf("%zu files: DefineFont %llu, DefineFont2 %llu, DefineFont3 %llu, DefineFontInfo %llu, "
                "DefineFontInfo2 %llu, DefineCompactedFont %llu read; DefineFontAlignZones %llu, "
                "DefineFontName %llu, DefineFont4 %llu without a loader (%llu font tags inside sprites)\n",
                files.size(), (unsigned long long)c.Tags[0].load(), (unsigned long long)c.Tags[1].load(),
                (unsigned long long)c.Tags[2].load(), (unsigned long long)c.Tags[3].load(),
                (unsigned long long)c.Tags[4].load(), (unsigned long long)c.Tags[5].load(),
                (unsigned long long)c.Tags[6].load(), (unsigned long long)c.Tags[7].load(),
                (unsigned long long)c.Tags[8].load(), (unsigned long long)c.InSprites.load());
    std::printf("%llu fonts (%llu glyphs), %llu with glyphs; %llu readers stopped before their code table or "
                "glyphs; %llu kerning tables cut at the tag end; %llu font infos without their font\n",
                (unsigned long long)c.Fonts.load(), (unsigned long long)c.Glyphs.load(),
                (unsigned long long)c.WithGlyphs.load(), (unsigned long long)c.StoppedEarly.load(),
                (unsigned long long)kerningCuts, (unsigned long long)missingFonts);
}

} // namespace
