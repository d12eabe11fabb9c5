// Every text tag of the shared conformance corpus through its loader, then every static text
// definition of each file made into a character whose glyphs must lie in its fonts, and all of a
// file's static text collected into one snapshot. Counts go to the test's output.
#include "fx/core/StaticTextCharacter.h"
#include "fx/core/StaticTextSnapshot.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "fx/load/TagLoaders.h"
#include "fx/load/TextDefs.h"
#include "fx/load/ZlibSupport.h"
#include "tests/fx/load/CorpusFiles.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using Render::Text::GlyphEntry;
using Render::Text::GlyphIterator;
using Render::Text::LineBuffer;

namespace
{

// The position in this list is the index of a kind everywhere else: in Counts::Tags, in the test's
// saved loaders and in the printed line, which takes Tags[0] to Tags[3] as DefineText,
// DefineText2, DefineEditText and CSMTextSettings. A reordered or longer list needs KindCount and
// the printf changed with it.
const uint32_t TextTagCodes[] = {11, 33, 37, 74};
constexpr size_t KindCount = 4;

// Counters are atomic and the id map has a lock because both the tag loader and the per-file
// callback touch them, and files may be handled on several threads at once.
struct Counts
{
    std::atomic<uint64_t> Tags[KindCount] = {};
    std::atomic<uint64_t> InSprites{0}, Characters{0}, Lines{0}, Glyphs{0}, OutOfRange{0}, Unresolved{0};
    std::atomic<uint64_t> SnapshotChars{0}, Files{0}, FilesWithText{0};
} TheCounts;

// The static text ids each file's loader registered, by the file's content.
std::mutex IdsLock;
// An entry lives from the first static text tag of a load until the test's callback takes it out.
// The key is a bare pointer, so an entry left behind could be mistaken for that of a later content
// at the same address.
std::map<const MovieDataContent*, std::vector<uint32_t>> StaticIds;

// Stands in for all four registered loaders while the test runs: it counts the tag, then calls the
// real loader for its code directly. The default branch is code 74, the one kind left.
void CountingLoader(LoadProcess* process, const TagInfo& tag)
{
    for (size_t i = 0; i < KindCount; ++i)
        if (TextTagCodes[i] == tag.TagType) TheCounts.Tags[i]++;
    const bool inSprite = process->GetLoadState() != LoadProcess::Timeline_Main;
    if (inSprite) TheCounts.InSprites++;
    switch (tag.TagType)
    {
    case 11:
    case 33:
    {
        // The id is only peeked at. The real loader reads it again from the start of the tag, so
        // the position must be put back before the call.
        const int32_t at = process->GetStream()->Tell();
        const uint32_t id = process->GetStream()->ReadU16();
        process->GetStream()->SetPosition(at);
        Fx_DefineTextLoader(process, tag);
        // Ids met inside a sprite are counted but not kept, so the test makes characters from main
        // timeline definitions alone.
        if (!inSprite)
        {
            std::lock_guard<std::mutex> lock(IdsLock);
            StaticIds[process->GetContent()].push_back(id);
        }
        break;
    }
    case 37:
        Fx_DefineEditTextLoader(process, tag);
        break;
    default:
        Fx_CSMTextSettingsLoader(process, tag);
        break;
    }
}

// ASSERT_TRUE needs a function returning void and leaves just this function when it fails; the
// caller still adds the character to its snapshot.
void CheckCharacter(StaticTextCharacter* character)
{
    TheCounts.Characters++;
    LineBuffer& lines = character->GetLineBuffer();
    for (uint32_t i = 0; i < lines.GetLineCount(); ++i)
    {
        TheCounts.Lines++;
        GlyphIterator it;
        for (lines.GetLine(i)->Begin(&it); !it.IsFinished(); it.Advance())
        {
            TheCounts.Glyphs++;
            const Render::Font* face = it.pFont ? it.pFont->GetFace() : nullptr;
            ASSERT_TRUE(face);
            // Placeholder and empty fonts have no glyphs to be out of range of.
            if (face->GetGlyphCount() == 0) continue;
            // Counted here and judged once after all files are done, so one bad font gives a
            // single total instead of a failure per glyph. With 5 glyphs the indexes 0 to 4 pass
            // and 5 is counted.
            if (it.pCurrent->Index >= face->GetGlyphCount()) TheCounts.OutOfRange++;
        }
    }
}

using TextCorpusTest = LsTest::KernelFixture;

TEST_F(TextCorpusTest, EveryTextTagReadsAndStaticTextLaysOut)
{
    const std::vector<std::string> files = LsTest::ConformanceSwfFiles();
    ASSERT_FALSE(files.empty()) << "conformance corpus missing";
    TagLoaderFunction saved[KindCount];
    for (size_t i = 0; i < KindCount; ++i)
    {
        saved[i] = GetTagLoader(TextTagCodes[i]);
        ASSERT_TRUE(saved[i]);
        // The replacement is global to the process, which is why the old loaders are kept and
        // registered again after the last file.
        RegisterTagLoader(TextTagCodes[i], CountingLoader);
    }

    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    Ptr<FileOpener> opener;
    opener.Adopt(new FileOpener());
    Ptr<LsTest::RecordingLog> log;
    log.Adopt(new LsTest::RecordingLog());
    LsTest::ForEachFile(
        files.size(),
        [&](size_t i)
        {
            Loader loader(opener.GetPtr(), zlib.GetPtr());
            loader.SetLog(log.GetPtr());
            Ptr<MovieDef> def;
            // The ids are looked up right after this call, so the load has to be complete when it
            // returns.
            def.Adopt(loader.CreateMovieFromFile(files[i].c_str(), Loader::LoadWaitCompletion));
            TheCounts.Files++;
            // A file that gives no movie is no failure here; it shows only as a file without
            // static text.
            if (!def) return;
            std::vector<uint32_t> ids;
            {
                // The list is copied and its entry erased under the lock, which is let go before
                // the slower layout work begins.
                std::lock_guard<std::mutex> lock(IdsLock);
                auto found = StaticIds.find(def->GetContent());
                if (found != StaticIds.end())
                {
                    ids = found->second;
                    StaticIds.erase(found);
                }
            }
            if (ids.empty()) return;
            TheCounts.FilesWithText++;
            StaticTextSnapshotData snapshot;
            for (uint32_t id : ids)
            {
                ResourceHandle handle;
                if (!def->GetContent()->GetResourceHandle(id, &handle)) continue;
                Resource* r = handle.GetResourcePtr();
                // A later definition may have taken the id.
                if (!r || r->GetResourceTypeCode() != StaticTextDef::TypeCode) continue;
                auto* def5 = static_cast<StaticTextDef*>(r);
                Ptr<StaticTextCharacter> character;
                character.Adopt(new StaticTextCharacter(def5, def.GetPtr(), nullptr, nullptr, int32_t(id)));
                // Fewer lines than records means that some records gave no line: 3 records and 2
                // lines add one to the count. This is reported, not treated as a failure.
                if (character->GetLineBuffer().GetLineCount() < def5->GetRecords().GetSize())
                    TheCounts.Unresolved++;
                CheckCharacter(character.GetPtr());
                snapshot.AddStaticText(character.GetPtr());
            }
            const int64_t n = int64_t(snapshot.GetCharCount());
            TheCounts.SnapshotChars += uint64_t(n);
            const String all = snapshot.GetSubString(0, n, true);
            // Line feeds can only add to the text: "abde" and "abc" on two lines give 8 bytes with
            // the feed and 7 without. A file without line breaks gives equal sizes.
            EXPECT_LE(snapshot.GetSubString(0, n, false).GetSize(), all.GetSize());
            if (n > 0)
            {
                const String first = snapshot.GetSubString(0, 1, false);
                // The snapshot's own first character must be found at 0, whatever the script or
                // the font's code table.
                EXPECT_EQ(snapshot.FindText(0, first.ToCStr(), true), 0) << files[i];
            }
        });
    for (size_t i = 0; i < KindCount; ++i)
        RegisterTagLoader(TextTagCodes[i], saved[i]);

    uint64_t undefinedFonts = 0, importedFonts = 0;
    for (const LsTest::RecordingLog::Message& m : log->Take())
    {
        // Calling rfind with position 0 tests for a prefix, so the rest of the message may vary.
        if (m.Text.rfind("Text style with undefined font", 0) == 0) undefinedFonts++;
        if (m.Text.rfind("Static text uses imported font!", 0) == 0) importedFonts++;
    }
    const Counts& c = TheCounts;
    // The one corpus-wide total that must be zero; the others are printed for comparison between
    // runs.
    EXPECT_EQ(c.OutOfRange.load(), 0u);
    std::printf("%llu files (%llu with static text): DefineText %llu, DefineText2 %llu, DefineEditText %llu, "
                "CSMTextSettings %llu (%llu inside sprites)\n",
                (unsigned long long)c.Files.load(), (unsigned long long)c.FilesWithText.load(),
                (unsigned long long)c.Tags[0].load(), (unsigned long long)c.Tags[1].load(),
                (unsigned long long)c.Tags[2].load(), (unsigned long long)c.Tags[3].load(),
                (unsigned long long)c.InSprites.load());
    std::printf(
        "%llu characters, %llu lines, %llu glyphs, %llu glyph indexes out of range; %llu characters "
        "cut by an unresolved font (%llu undefined-font and %llu imported-font errors); %llu snapshot "
        "characters\n",
        (unsigned long long)c.Characters.load(), (unsigned long long)c.Lines.load(),
        (unsigned long long)c.Glyphs.load(), (unsigned long long)c.OutOfRange.load(),
        (unsigned long long)c.Unresolved.load(), (unsigned long long)undefinedFonts,
        (unsigned long long)importedFonts, (unsigned long long)c.SnapshotChars.load());
}

} // namespace
