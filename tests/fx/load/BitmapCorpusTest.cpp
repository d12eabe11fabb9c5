// Every bitmap tag (DefineBits, JPEGTables, DefineBitsJPEG2/3/4, DefineBitsLossless/2) of every SWF file
// of the conformance corpus decodes into a raw image or is refused cleanly, the refused ones being the
// known ones below, and every button definition is read; the counts per tag and outcome go to the
// test's output.
#include "fx/load/ButtonDef.h"
#include "fx/load/LoadProcess.h"
#include "tests/fx/load/BitmapTagDriver.h"
#include "tests/fx/load/CorpusFiles.h"
#include "tests/kernel/KernelFixture.h"
#include "tools/swfblocks/SwfPngFinder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace Lodestone;
using namespace Lodestone::Fx;
using LsTest::BitmapOutcome;

namespace
{

using BitmapCorpus = LsTest::KernelFixture;

// Outcome, tag, offset and file below the corpus folder, sorted: a JPEG payload the decoder refuses and
// a lossless bitmap of width 0. (The long JPEGs of define_bits_jpeg2_huge are within the pixel budget.)
const char* const KnownRefusals[] = {
    "corrupt DefineBitsJPEG4 at 233: /swf-corpus/avm1/clone_sprite_types/test.swf",
    "corrupt DefineBitsLossless at 47: /avm2/bitmapdata_zero_size/test.swf",
};

// A file that can't be opened gives an empty vector, not an error.
std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// These names become part of the refusal lines, so their spelling has to agree with KnownRefusals.
// The codes are the ones the bitmap test searches for.
const char* tagName(uint32_t code)
{
    switch (code)
    {
    case 6:
        return "DefineBits";
    case 8:
        return "JPEGTables";
    case 21:
        return "DefineBitsJPEG2";
    case 35:
        return "DefineBitsJPEG3";
    case 90:
        return "DefineBitsJPEG4";
    case 20:
        return "DefineBitsLossless";
    case 36:
        return "DefineBitsLossless2";
    default:
        return "?";
    }
}

// The text for a refused outcome starts its refusal line, so changing "corrupt" here means
// changing KnownRefusals too. The return after the switch covers a value outside the enum.
const char* outcomeName(BitmapOutcome o)
{
    switch (o)
    {
    case BitmapOutcome::Decoded:
        return "decoded";
    case BitmapOutcome::PngOrGif:
        return "PNG/GIF payload";
    case BitmapOutcome::Corrupt:
        return "corrupt";
    case BitmapOutcome::TooLarge:
        return "too large";
    case BitmapOutcome::Tables:
        return "kept";
    }
    return "?";
}

TEST_F(BitmapCorpus, EveryBitmapDecodesOrIsRefusedCleanly)
{
    const std::vector<std::string> files = LsTest::ConformanceSwfFiles();
    ASSERT_FALSE(files.empty()) << "conformance corpus missing";
    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    std::mutex mutex;
    // Keyed by tag code, then outcome, so the printed table comes out in that order.
    std::map<std::pair<uint32_t, BitmapOutcome>, int> counts;
    int withBitmaps = 0, unreadBodies = 0;
    std::vector<std::string> refusals;
    LsTest::ForEachFile(
        files.size(),
        [&](size_t i)
        {
            const std::vector<uint8_t> file = readFile(files[i]);
            std::vector<uint8_t> body;
            std::string why;
            // A body that can't be read is counted and skipped; it does not fail the test.
            if (!LsTest::swfBody(file, &body, &why))
            {
                std::lock_guard<std::mutex> lock(mutex);
                unreadBodies++;
                return;
            }
            const std::vector<LsTest::SwfTag> tags = LsTest::findBodyTags(body, {6, 8, 21, 35, 90, 20, 36});
            // One holder per file, passed by address to each of its tags in turn, so tables kept
            // from one tag can serve later ones but never reach another file.
            Ptr<Render::JpegTables> tables;
            // Results gather in locals first, so decoding runs without the lock and the mutex is
            // held only for the merge at the end.
            std::map<std::pair<uint32_t, BitmapOutcome>, int> local;
            std::vector<std::string> notes;
            for (const LsTest::SwfTag& tag : tags)
            {
                const BitmapOutcome o = LsTest::driveBitmapTag(body, tag, &tables, zlib.GetPtr());
                local[{tag.Code, o}]++;
                // Only these two outcomes count as refusals; a PNG or GIF payload is just tallied.
                // Cutting the corpus folder off the path keeps the line the same wherever the
                // corpus is stored.
                if (o == BitmapOutcome::Corrupt || o == BitmapOutcome::TooLarge)
                    notes.push_back(std::string(outcomeName(o)) + " " + tagName(tag.Code) + " at " +
                                    std::to_string(tag.Start) + ": " +
                                    files[i].substr(std::string(LS_CONFORMANCE_DIR).size()));
            }
            std::lock_guard<std::mutex> lock(mutex);
            refusals.insert(refusals.end(), notes.begin(), notes.end());
            withBitmaps += !tags.empty();
            for (auto& [key, n] : local)
                counts[key] += n;
        });
    int total = 0, decoded = 0;
    std::printf("%zu files (%d bodies not read: LZMA or not SWF), %d with bitmap tags\n", files.size(),
                unreadBodies, withBitmaps);
    for (auto& [key, n] : counts)
    {
        std::printf("  %-20s %-16s %6d\n", tagName(key.first), outcomeName(key.second), n);
        total += n;
        if (key.second == BitmapOutcome::Decoded) decoded += n;
    }
    // Files may finish in any order, so the lines are sorted before the comparison. KnownRefusals
    // must be in the same byte order: "corrupt DefineBitsJPEG4" comes before "corrupt
    // DefineBitsLossless" because J sorts before L.
    std::sort(refusals.begin(), refusals.end());
    for (const std::string& r : refusals)
        std::printf("  refused: %s\n", r.c_str());
    RecordProperty("bitmap_tags", total);
    RecordProperty("decoded", decoded);
    EXPECT_GT(decoded, 0);
    // The match is exact both ways: a new refusal fails the test, and so does a listed bitmap that
    // starts to decode, until its line is removed.
    EXPECT_EQ(refusals, std::vector<std::string>(std::begin(KnownRefusals), std::end(KnownRefusals)));
}

TEST_F(BitmapCorpus, EveryButtonIsRead)
{
    const std::vector<std::string> files = LsTest::ConformanceSwfFiles();
    ASSERT_FALSE(files.empty()) << "conformance corpus missing";
    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    // This one loader serves every file, while each callback makes its own load states and movie
    // data from it.
    Loader loader(nullptr, zlib.GetPtr());
    std::mutex mutex;
    int buttonTags = 0, buttonsRead = 0, withRecords = 0, records = 0, filesWithButtons = 0;
    LsTest::ForEachFile(
        files.size(),
        [&](size_t i)
        {
            const std::vector<uint8_t> file = readFile(files[i]);
            std::vector<uint8_t> body;
            std::string why;
            if (!LsTest::swfBody(file, &body, &why)) return;
            // Codes 7 and 34 are DefineButton and DefineButton2.
            const std::vector<LsTest::SwfTag> tags = LsTest::findBodyTags(body, {7, 34});
            // Leaving here spares building a movie for a file without buttons and keeps it out of
            // filesWithButtons.
            if (tags.empty()) return;
            Ptr<LoadStates> states;
            states.Adopt(new LoadStates(loader.GetLoaderImpl()));
            Ptr<MovieData> data;
            // The loader gets the whole file as read, while the tag offsets used below index the
            // unpacked body. A null result is not reported here: each tag is then skipped but
            // still counted in buttonTags, so the final equality fails.
            data.Adopt(loader.GetLoaderImpl()->CreateMovieDataFromMemory(states.GetPtr(), file.data(),
                                                                         uint32_t(file.size()), 0));
            int read = 0, full = 0, count = 0;
            for (const LsTest::SwfTag& tag : tags)
            {
                ResourceHandle handle;
                // The 16-bit value at the tag's start is the character id, and the definition is
                // looked up by it.
                if (!data || !data->GetContent()->GetResourceHandle(LsTest::u16At(body, tag.Start), &handle))
                    continue;
                // The id may lead to a resource of another type, which does not count as a button
                // read.
                auto* button = dynamic_cast<ButtonDef*>(handle.GetResourcePtr());
                if (!button) continue;
                read++;
                // Adds 1 for a button with at least one record, while count adds up the records
                // themselves. Buttons with 0, 2 and 3 records give read 3, full 2 and count 5.
                full += button->GetRecords().GetSize() > 0;
                count += int(button->GetRecords().GetSize());
            }
            std::lock_guard<std::mutex> lock(mutex);
            filesWithButtons++;
            buttonTags += int(tags.size());
            buttonsRead += read;
            withRecords += full;
            records += count;
        });
    std::printf("%d files with buttons: %d button tags, %d definitions found (%d with records, %d records)\n",
                filesWithButtons, buttonTags, buttonsRead, withRecords, records);
    RecordProperty("button_tags", buttonTags);
    EXPECT_GT(buttonsRead, 0);
    EXPECT_EQ(buttonsRead, buttonTags); // every button tag gives its definition
}

} // namespace
