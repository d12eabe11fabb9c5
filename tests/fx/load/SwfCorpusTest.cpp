// test-options: tsan
// Every SWF file of the shared conformance corpus is read or refused cleanly by the loader's tag walk
// (format, header, every tag and sprite body) and by the loader's movie-data entry with its frame loop,
// and loads with every definition loader of the table and the image services installed. The summaries
// go to the test's output.
#include "fx/TimelineContainer.h"
#include "fx/load/ControlTags.h"
#include "fx/load/ImageCreator.h"
#include "fx/load/ImageResource.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/PlaceInfo.h"
#include "fx/load/SpriteDef.h"
#include "fx/load/TagLoaders.h"
#include "fx/load/TagWalk.h"
#include "fx/load/TimelineSnapshot.h"
#include "fx/load/ZlibSupport.h"
#include "tests/fx/load/CorpusFiles.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// Counts what the stored display-list records ask for; decoding touches every field.
class CountingContainer final : public TimelineContainer, public FrameTagMovie
{
public:
    explicit CountingContainer(ASStringManager* strings) : Strings(strings) {}
    ASStringManager* GetStringManager() override { return Strings; }
    // The container is its own movie, so calls that a record makes on the movie, such as setting
    // the background, arrive at this object too.
    FrameTagMovie* GetMovieImpl() override { return this; }
    DisplayObject* AddDisplayObject(const CharPosInfo& pos, const ASString& name, void*, uint32_t, uint32_t,
                                    uint32_t, uint32_t, uint32_t) override
    {
        Adds++;
        Touch(pos, name);
        // No display object is made. The records are run for their decoding and for the counts, so
        // there is nothing to hand back.
        return nullptr;
    }
    void MoveDisplayObject(const CharPosInfo& pos) override
    {
        Moves++;
        Touch(pos, ASString(Strings->GetEmptyString()));
    }
    void ReplaceDisplayObject(const CharPosInfo& pos, const ASString& name, DisplayObject**) override
    {
        Replaces++;
        Touch(pos, name);
    }
    void RemoveDisplayObject(int32_t, uint32_t) override { Removes++; }
    float GetBackgroundAlpha() const override { return 1.0f; }
    void SetBackgroundColor(Render::Color) override {}
    uint32_t GetFlags() const override { return Flags; }
    void SetFlags(uint32_t flags) override { Flags = flags; }

    // Walks the name and the optional class name to their terminators, so that decoded texts are
    // really read and not just passed through. Filters are optional, and a record without them
    // ends here.
    void Touch(const CharPosInfo& pos, const ASString& name)
    {
        Bytes += std::strlen(name.ToCStr());
        if (pos.ClassName) Bytes += std::strlen(pos.ClassName);
        if (!pos.Filters) return;
        Filters += pos.Filters->GetFilterCount();
        if (!CountKinds) return;
        // The mask keeps the index inside the 16 slots whatever type a filter reports.
        for (uint32_t i = 0; i < pos.Filters->GetFilterCount(); ++i)
            FilterKinds[pos.Filters->GetFilter(i)->GetFilterType() & 15]++;
    }

    // A plain pointer that holds no reference: the string manager has to outlive the container,
    // which is why the test declares it first.
    ASStringManager* Strings;
    uint32_t Flags = 0;
    // Turned off for the containers that receive a snapshot, so that their filters do not enter
    // the counts by kind a second time.
    bool CountKinds = true;
    uint64_t Adds = 0, Moves = 0, Replaces = 0, Removes = 0, Filters = 0, Bytes = 0;
    uint64_t FilterKinds[16] = {};
};

// Whether decoding a stored place record needs bytes beyond it (the bytes then read as zero).
bool RecordIsCut(const TimelineTag* tag)
{
    // The cast is unchecked, so the caller must ask IsPlaceTag first. The function walks the
    // record field by field without storing anything and compares where the reader ends with the
    // record's size. This relies on the reader's index moving on past the end instead of stopping
    // there.
    const auto* copied = static_cast<const CopiedBodyTag*>(tag);
    const uint8_t* data = copied->GetData();
    const uint32_t size = copied->GetDataSize();
    BitReader reader(data, size);
    // Moves the reader past a zero-terminated text. With the text "ab" at index 10 the terminator
    // is at 12, so 12 + 1 - 10 = 3 bytes are skipped and the reader stands at 13. The scan is done
    // on the raw bytes, because a reader that gives zeros past the end would make an unfinished
    // text look complete.
    auto text = [&]
    {
        reader.Align();
        uint64_t at = reader.GetByteIndex();
        while (at < size && data[at])
            at++;
        // A text with no end inside the record is cut.
        if (at >= size) return false;
        reader.SkipBytes(uint32_t(at + 1 - reader.GetByteIndex()));
        return true;
    };
    SwfMatrix m;
    SwfCxform c;
    if (tag->GetTagCode() == 4)
    {
        // PlaceObject has no flags: two bytes of character id, two of depth, then the matrix. The
        // colour transform after it is optional in the format, so its absence does not make the
        // record cut.
        reader.SkipBytes(4);
        reader.ReadMatrix(&m);
        // A byte that is only partly used counts as needed. At byte 9, bit 3 the record needs 10
        // bytes: a size of 10 is whole, a size of 9 is cut.
        return reader.GetByteIndex() + (reader.GetBitIndex() ? 1 : 0) > size;
    }
    const bool place3 = tag->GetTagCode() == 70;
    // From here on each optional field is present only if its bit is set, and the fields stand in
    // a fixed order. A step left out or moved would shift all that follow and make the final
    // comparison meaningless.
    const uint8_t flags = reader.ReadU8();
    // In the stored record these eight bytes come directly after the first flag byte, ahead of
    // PlaceObject3's second one, so they must be passed before flags3 is read.
    if (flags & 0x80) reader.SkipBytes(8);
    const uint8_t flags3 = place3 ? reader.ReadU8() : 0;
    // The depth, present in both forms whatever the flags say.
    reader.SkipBytes(2);
    if ((flags3 & 0x08) && !text()) return true;
    if (flags & 0x02) reader.SkipBytes(2);
    if (flags & 0x04) reader.ReadMatrix(&m);
    if (flags & 0x08) reader.ReadCxformRgba(&c);
    if (flags & 0x10) reader.SkipBytes(2);
    if ((flags & 0x20) && !text()) return true;
    if (flags & 0x40) reader.SkipBytes(2);
    // Called only to move the reader over the filters, so no list is given to fill.
    if (flags3 & 0x01) ReadFilterList(&reader, nullptr);
    if (flags3 & 0x02) reader.SkipBytes(1);
    if (flags3 & 0x04) reader.SkipBytes(1);
    if (flags3 & 0x20) reader.SkipBytes(1);
    return reader.GetByteIndex() + (reader.GetBitIndex() ? 1 : 0) > size;
}

// The DefineSprite loader with the ids it reads kept per loading thread (nested ones marked).
thread_local std::vector<std::pair<uint32_t, bool>> tLoadedSprites;
// Stands in for the sprite loader in the tag table: it notes the id, then lets the real loader do
// the work. The note is made before that call, so an outer sprite is listed ahead of those inside
// it. The load state at this moment tells whether the tag was met inside another sprite.
void ObservingSpriteLoader(LoadProcess* process, const TagInfo& tag)
{
    Stream* stream = process->GetStream();
    const int32_t at = stream->Tell();
    const uint32_t id = stream->ReadU16();
    // The real loader reads the id itself. Without the move back it would start two bytes into the
    // tag.
    stream->SetPosition(at);
    tLoadedSprites.emplace_back(id, process->GetLoadState() == LoadProcess::Timeline_Sprite);
    Fx_DefineSpriteLoader(process, tag);
}

// What the stored records of a timeline hold, by tag code.
struct RecordCounts
{
    uint64_t ByCode[100] = {};
    uint64_t Cut = 0;
    void Count(const FrameTagList& list)
    {
        for (uint32_t t = 0; t < list.TagCount; t++)
        {
            const TimelineTag* tag = list.pTagArray[t];
            // The remainder keeps a code of 100 or more inside the array.
            ByCode[tag->GetTagCode() % 100]++;
            // The order matters: RecordIsCut casts the tag to a type that only the place check
            // justifies.
            if (tag->IsPlaceTag() && RecordIsCut(tag)) Cut++;
        }
    }
    void Add(const RecordCounts& o)
    {
        for (int i = 0; i < 100; ++i)
            ByCode[i] += o.ByCode[i];
        Cut += o.Cut;
    }
};

using SwfCorpusTest = LsTest::KernelFixture;

// Each file ends up in exactly one of three groups: read, refused with a reason, or refused
// without one. The last group must be empty, and the three together must equal the number of
// files, so no file can drop out unnoticed.
TEST_F(SwfCorpusTest, EveryFileIsReadOrRefusedCleanly)
{
    const std::vector<std::string> files = LsTest::ConformanceSwfFiles();
    ASSERT_FALSE(files.empty()) << "conformance corpus missing";

    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    // Guards the counters and maps below, which all callbacks share. The walk itself runs before
    // the lock is taken, so files need not wait for each other while being read.
    std::mutex mutex;
    int read = 0, truncated = 0, withWarnings = 0;
    std::map<std::string, int> refused;
    std::vector<std::string> unexplained;
    LsTest::ForEachFile(files.size(),
                        [&](size_t i)
                        {
                            TagWalkResult r;
                            const bool ok = TagWalk::WalkPath(files[i].c_str(), zlib.GetPtr(), &r);
                            std::lock_guard<std::mutex> lock(mutex);
                            if (ok)
                            {
                                read++;
                                // Truncated files and files with warnings are part of those read,
                                // so these two counts stay out of the sum checked at the end.
                                truncated += r.Truncated;
                                withWarnings += r.Warnings > 0;
                            }
                            else if (r.Reason.GetSize() == 0)
                                unexplained.push_back(files[i]);
                            else
                                refused[r.Reason.ToCStr()]++;
                        });

    EXPECT_TRUE(unexplained.empty()) << unexplained.size() << " files refused without a reason";
    int refusedTotal = 0;
    for (auto& [reason, count] : refused)
        refusedTotal += count;
    EXPECT_EQ(size_t(read + refusedTotal) + unexplained.size(), files.size());
    std::printf("%zu files: %d read (%d truncated, %d with warnings), %d refused\n", files.size(), read,
                truncated, withWarnings, refusedTotal);
    for (auto& [reason, count] : refused)
        std::printf("  %5d refused: %s\n", count, reason.c_str());
}

// Keeps the first error, cut before the file's name so that reasons group.
class CountingLog final : public Log
{
public:
    void LogMessageVarg(LogMessageId id, const char* fmt, va_list args) override
    {
        char text[512];
        // Writes at most 512 bytes with the terminator, so a longer message is shortened rather
        // than overflowing the buffer.
        std::vsnprintf(text, sizeof text, fmt, args);
        std::string reason = text;
        // Without a quote, find returns npos and the whole text stays. A message such as: cannot
        // open "a.swf", keeps only what stands before the quote, so the same failure in different
        // files counts as one reason.
        reason = reason.substr(0, reason.find('"'));
        std::lock_guard<std::mutex> lock(Mutex);
        // Later errors are ignored, since the first is usually the cause and the others may follow
        // from it.
        if (id.GetKind() == LogMessageId::Kind_Error && First.empty()) First = reason;
    }
    // Moves the text out, so First is not to be relied on afterwards. The test calls this once for
    // each log.
    std::string TakeFirst()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        return std::move(First);
    }

private:
    std::mutex Mutex;
    std::string First;
};

// Loads each file through the loader, runs the stored records of its main timeline and of its
// sprites, and rebuilds each sprite by a snapshot. Files are grouped by outcome, and the groups
// must add up to the number of files.
TEST_F(SwfCorpusTest, EveryFileLoadsThroughTheFrameLoop)
{
    const std::vector<std::string> files = LsTest::ConformanceSwfFiles();
    ASSERT_FALSE(files.empty()) << "conformance corpus missing";

    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    Ptr<FileOpener> opener;
    opener.Adopt(new FileOpener());
    std::mutex mutex;
    int equal = 0, shortOf = 0, beyond = 0, canceledOrFailed = 0;
    uint64_t frames = 0, tags = 0, placed = 0, removed = 0, filtersMade = 0;
    std::map<std::string, int> refused;
    std::vector<std::string> unexplained;
    uint64_t sprites = 0, nestedSprites = 0, missingSprites = 0, spriteFrames = 0, snapshotCalls = 0;
    uint64_t filterKinds[16] = {};
    RecordCounts records;
    // Registered before any load runs; every load of the test goes through it.
    RegisterTagLoader(39, ObservingSpriteLoader);
    LsTest::ForEachFile(
        files.size(),
        [&](size_t i)
        {
            // The list belongs to the thread, which may already have loaded other files. It is
            // cleared at the start because the callback has several early returns that would leave
            // old ids behind.
            tLoadedSprites.clear();
            Ptr<CountingLog> log;
            log.Adopt(new CountingLog());
            Loader loader(opener.GetPtr(), zlib.GetPtr());
            loader.SetLog(log.GetPtr());
            Ptr<LoadStates> states;
            states.Adopt(new LoadStates(loader.GetLoaderImpl()));
            Ptr<MovieData> data;
            data.Adopt(loader.GetLoaderImpl()->CreateMovieData(
                states.GetPtr(), URLLocationInfo(URLLocationInfo::Location_LoadMovie, files[i].c_str()), 0));
            const std::string firstError = log->TakeFirst();
            // Held to the end of the callback, so loads can overlap while the execution of their
            // records and the adding up happen one file at a time.
            std::lock_guard<std::mutex> lock(mutex);
            if (!data)
            {
                // No movie and no error line means a refusal that nobody could explain to a user;
                // the test fails on those.
                if (firstError.empty())
                    unexplained.push_back(files[i]);
                else
                    refused[firstError]++;
                return;
            }
            MovieDataContent* content = data->GetContent();
            // Movie data can exist although loading stopped early. Such a file is counted apart
            // and not executed, and the test expects none.
            if (content->GetLoadState() != MovieDataContent::LoadState_Finished)
            {
                canceledOrFailed++;
                return;
            }
            // The frames really loaded, which may differ from the header's count. The loops use
            // this number, and the header's serves only for the comparison below.
            const uint32_t loaded = content->GetLoadingFrame();
            {
                // Made before the container and therefore released after it, as the container
                // keeps only a plain pointer to it.
                Ptr<ASStringManager> strings;
                strings.Adopt(new ASStringManager(Memory::GetGlobalHeap()));
                CountingContainer container(strings.GetPtr());
                for (uint32_t f = 0; f < loaded; f++)
                {
                    const FrameTagList list = content->GetFrameTags(f);
                    for (uint32_t t = 0; t < list.TagCount; t++)
                        list.pTagArray[t]->ExecuteInFrame(&container, 4);
                }
                RecordCounts fileRecords;
                for (uint32_t f = 0; f < loaded; f++)
                    fileRecords.Count(content->GetFrameTags(f));
                // Every sprite: its stored records executed frame by frame, then its whole timeline
                // rebuilt by a forward snapshot from frame 0 to its last.
                for (const auto& [id, nested] : tLoadedSprites)
                {
                    (nested ? nestedSprites : sprites)++;
                    // Stays in scope for the whole loop body, because r and sprite are plain
                    // pointers to what the handle refers to.
                    ResourceHandle handle;
                    Resource* r = content->GetResourceHandle(id, &handle) ? handle.GetResourcePtr() : nullptr;
                    // The type is checked before the cast below. An id that leads nowhere, or to
                    // something other than a sprite, counts as missing, and the test expects none.
                    if (!r || r->GetResourceTypeCode() != SpriteDef::TypeCode)
                    {
                        missingSprites++;
                        continue;
                    }
                    const auto* sprite = static_cast<const SpriteDef*>(r);
                    const uint32_t frameCount = sprite->GetFrameArraySize();
                    spriteFrames += frameCount;
                    for (uint32_t f = 0; f < frameCount; f++)
                    {
                        const FrameTagList list = sprite->GetPlaylist(f);
                        fileRecords.Count(list);
                        for (uint32_t t = 0; t < list.TagCount; t++)
                            list.pTagArray[t]->ExecuteInFrame(&container, 4);
                    }
                    // A container of its own keeps the calls of the snapshot apart from those of
                    // the frame-by-frame run.
                    CountingContainer rebuilt(strings.GetPtr());
                    rebuilt.CountKinds = false;
                    TimelineSnapshot snapshot(&rebuilt, TimelineSnapshot::Direction_Forward);
                    // Build gathers the frames from the first to the last, both included; Execute
                    // then applies the result, so the two must come in this order.
                    snapshot.Build(sprite, 0, frameCount - 1);
                    snapshot.Execute(&rebuilt);
                    snapshotCalls += rebuilt.Adds + rebuilt.Moves + rebuilt.Replaces + rebuilt.Removes;
                }
                placed += container.Adds + container.Moves + container.Replaces;
                removed += container.Removes;
                filtersMade += container.Filters;
                for (int k = 0; k < 16; ++k)
                    filterKinds[k] += container.FilterKinds[k];
                records.Add(fileRecords);
            }
            const uint32_t declared = content->GetHeader().FrameCount;
            (loaded == declared ? equal : loaded < declared ? shortOf : beyond)++;
            frames += loaded;
            tags += content->GetTagCount();
        });

    // Puts the real loader back once all loads are done. The table is shared by the whole program,
    // and later tests would otherwise go on recording ids.
    RegisterTagLoader(39, Fx_DefineSpriteLoader);
    EXPECT_TRUE(unexplained.empty()) << unexplained.size() << " files refused without a reason";
    EXPECT_EQ(canceledOrFailed, 0);
    EXPECT_EQ(missingSprites, 0u);
    int refusedTotal = 0;
    for (auto& [reason, count] : refused)
        refusedTotal += count;
    // Each file adds to exactly one of these groups, so a different total would mean that an
    // outcome was missed or counted twice.
    EXPECT_EQ(size_t(equal + shortOf + beyond + canceledOrFailed + refusedTotal) + unexplained.size(),
              files.size());
    std::printf("%zu files: %d loaded to their last frame (%llu frames, %llu tags): frames equal to the "
                "header's %d, short of it %d, beyond it %d; %d refused\n",
                files.size(), equal + shortOf + beyond, static_cast<unsigned long long>(frames),
                static_cast<unsigned long long>(tags), equal, shortOf, beyond, refusedTotal);
    for (auto& [reason, count] : refused)
        std::printf("  %5d refused: %s\n", count, reason.c_str());
    std::printf("display-list records executed: %llu placements, %llu removals, %llu filters\n",
                static_cast<unsigned long long>(placed), static_cast<unsigned long long>(removed),
                static_cast<unsigned long long>(filtersMade));
    // The type behind uint64_t differs between platforms, while %llu takes exactly unsigned long
    // long.
    auto n = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    std::printf("DefineSprite: %llu top level, %llu nested, %llu frames; forward snapshots applied %llu "
                "entries\n",
                n(sprites), n(nestedSprites), n(spriteFrames), n(snapshotCalls));
    std::printf("stored records: PlaceObject %llu, PlaceObject2 %llu, PlaceObject3 %llu, RemoveObject %llu, "
                "RemoveObject2 %llu, SetBackgroundColor %llu; place records cut by their end %llu\n",
                n(records.ByCode[4]), n(records.ByCode[26]), n(records.ByCode[70]), n(records.ByCode[5]),
                n(records.ByCode[28]), n(records.ByCode[9]), n(records.Cut));
    // Indexed by filter type. Types without a name here show their number, so an unexpected one is
    // still visible in the output.
    const char* kindNames[16] = {"blur",
                                 "drop shadow",
                                 "glow",
                                 "bevel",
                                 "gradient glow",
                                 "gradient bevel",
                                 "6",
                                 "7",
                                 "colour matrix",
                                 "9",
                                 "displacement map",
                                 "cache as bitmap",
                                 "12",
                                 "13",
                                 "14",
                                 "15"};
    std::printf("filters by kind:");
    for (int k = 0; k < 16; ++k)
        if (filterKinds[k]) std::printf(" %s %llu", kindNames[k], n(filterKinds[k]));
    std::printf("\n");
}

// What the definition loaders did in one file, filled on its loading thread.
struct DefinitionCounts
{
    // Indexed by TableSlot, because the runtime's codes are counted here too. The other three
    // arrays use the tag code itself, which is the same slot for codes below StandardTagCodes.
    uint64_t Met[TagLoaderTableSize] = {};
    uint64_t Registered[TagLoaderTableSize] = {};
    uint64_t ImagesMade[TagLoaderTableSize] = {};
    uint64_t ImagesRefused[TagLoaderTableSize] = {};
    // Image tags refused without exactly one error line (unlisted lossless formats excepted).
    std::vector<std::string> BadRefusals;
    std::map<std::string, uint64_t> Lines; // error and warning texts, numbers folded
    void Add(const DefinitionCounts& o)
    {
        for (uint32_t i = 0; i < TagLoaderTableSize; ++i)
        {
            Met[i] += o.Met[i];
            Registered[i] += o.Registered[i];
            ImagesMade[i] += o.ImagesMade[i];
            ImagesRefused[i] += o.ImagesRefused[i];
        }
        BadRefusals.insert(BadRefusals.end(), o.BadRefusals.begin(), o.BadRefusals.end());
        for (const auto& [text, count] : o.Lines)
            Lines[text] += count;
    }
};

// Closes the gap between the two code ranges: the first runtime code gets slot StandardTagCodes,
// the next one the slot after it. A code inside the gap must not be passed, since the subtraction
// would wrap; ProcessTag checks for that first.
uint32_t TableSlot(uint32_t code)
{
    return code < StandardTagCodes ? code : StandardTagCodes + (code - FirstRuntimeTagCode);
}

// Counts every tag the frame loops meet (the runtime's codes included, which cannot be wrapped).
class TagCountingListener final : public LoadProgressListener
{
public:
    void ProcessTag(const char*, const TagInfo& tag, bool) override
    {
        if (tag.TagType < StandardTagCodes ||
            (tag.TagType >= FirstRuntimeTagCode && tag.TagType <= LastRuntimeTagCode))
            Counts.Met[TableSlot(tag.TagType)]++;
    }
    // tCounts points here during a load, so this listener and the loader wrapper fill the same
    // counts.
    DefinitionCounts Counts;
};

// Keeps every error and warning line with its numbers folded to '#', and how many came.
class LineLog final : public Log
{
public:
    // Takes no lock, unlike CountingLog: each file has its own log, and it must be used by one
    // thread at a time.
    void LogMessageVarg(LogMessageId id, const char* fmt, va_list args) override
    {
        if (id.GetKind() != LogMessageId::Kind_Error && id.GetKind() != LogMessageId::Kind_Warning) return;
        // Longer messages are cut at 511 characters, which is enough to tell the texts apart when
        // grouping.
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, args);
        std::string line = text;
        // Numbers fold; digits within names (DefineBitsJPEG2, AS3) stay.
        for (size_t k = 0; k < line.size(); ++k)
            if (line[k] >= '0' && line[k] <= '9' && (k == 0 || !std::isalpha(uint8_t(line[k - 1]))))
                line[k] = '#';
        // Each digit was folded by itself, so the length of a number still shows: "id 12" becomes
        // "id ##" and "id 120" becomes "id ###". The text is cut at the first quote, which leaves
        // names out of the key.
        Lines[line.substr(0, line.find('"'))]++;
        // Counts single lines, not different texts. The wrapper compares it before and after a tag
        // to see how many lines that tag caused.
        Count++;
    }
    std::map<std::string, uint64_t> Lines;
    uint64_t Count = 0;
};

// The wrapped loaders of the definition codes; the originals are kept for the wrapper to call.
constexpr uint32_t DefinitionCodes[] = {2,  6,  7,  8,  10, 20, 21, 22, 32, 34,
                                        35, 36, 39, 46, 48, 75, 78, 83, 84, 90};
// Indexed by tag code. Filled before the first load starts and only read while loads run, so it
// needs no lock.
TagLoaderFunction OriginalLoaders[StandardTagCodes] = {};
// A tag loader is a plain function with no argument for the test's own data, so the current file's
// objects reach the wrapper through these three. They are set before each load and point to
// objects that live only as long as that file's callback. This works because the loaders run on
// the thread that asked for the movie.
thread_local DefinitionCounts* tCounts = nullptr;
thread_local LineLog* tLog = nullptr;
thread_local const char* tFile = nullptr;

// The tags that define an image of their own. Code 8, the shared JPEG tables, is left out because
// it yields no image.
bool IsImageTag(uint32_t code)
{
    return code == 6 || code == 20 || code == 21 || code == 35 || code == 36 || code == 90;
}

// Runs the real loader and then judges it by its effects: whether the id is now registered,
// whether an image stands behind it, and how many log lines came. An image tag must give either an
// image or exactly one line, apart from the silent case below.
void CountingDefinitionLoader(LoadProcess* process, const TagInfo& tag)
{
    Stream* stream = process->GetStream();
    const int32_t at = stream->Tell();
    // Ids are 16 bits wide, so ~0u cannot be a real one and marks a tag too short to hold an id.
    const uint32_t id = tag.TagLength >= 2 ? stream->ReadU16() : ~0u;
    const uint32_t losslessFormat = tag.TagLength >= 3 ? stream->ReadU8() : 0;
    // The id and format were only looked at. The real loader expects to start at the tag's first
    // data byte.
    stream->SetPosition(at);
    const uint64_t linesBefore = tLog->Count;
    OriginalLoaders[tag.TagType](process, tag);
    ResourceHandle handle;
    const bool registered = id != ~0u && process->GetContent()->GetResourceHandle(id, &handle);
    // A grid registers nothing, and JPEGTables has no id.
    if (registered && tag.TagType != 78 && tag.TagType != 8) tCounts->Registered[tag.TagType]++;
    if (!IsImageTag(tag.TagType)) return;
    if (registered && IsImageResource(handle.GetResourcePtr()))
    {
        tCounts->ImagesMade[tag.TagType]++;
        return;
    }
    tCounts->ImagesRefused[tag.TagType]++;
    const bool lossless = tag.TagType == 20 || tag.TagType == 36;
    // Seven bytes hold the id, format, width and height. With that much present, a format outside
    // 3 to 5 is refused without a line: format 6 in a 20-byte tag must log nothing, while format 3
    // with bad data, or any tag of 5 bytes, must log once.
    const bool silent = lossless && tag.TagLength >= 7 && (losslessFormat < 3 || losslessFormat > 5);
    if (tLog->Count - linesBefore != (silent ? 0u : 1u))
        tCounts->BadRefusals.push_back(std::string(tFile) + ": tag " + std::to_string(tag.TagType) + " id " +
                                       std::to_string(id));
}

// Loads each file with the definition loaders wrapped and an image registry installed, then
// reports what was met, registered, made and refused for each tag code. Refusals are checked by
// the wrapper during the load and only collected here.
TEST_F(SwfCorpusTest, EveryFileLoadsWithEveryDefinitionLoader)
{
    const std::vector<std::string> files = LsTest::ConformanceSwfFiles();
    ASSERT_FALSE(files.empty()) << "conformance corpus missing";

    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    Ptr<FileOpener> opener;
    opener.Adopt(new FileOpener());
    Ptr<ImageFileHandlerRegistry> readers;
    readers.Adopt(ImageFileHandlerRegistry::CreateDefault());
    for (uint32_t code : DefinitionCodes)
    {
        // The original is saved before the wrapper replaces it; the other way round, the wrapper
        // would find itself and call itself without end.
        OriginalLoaders[code] = GetTagLoader(code);
        // Checked before the wrapper goes in, as the wrapper calls the saved pointer without
        // testing it.
        ASSERT_TRUE(OriginalLoaders[code]) << code;
        RegisterTagLoader(code, CountingDefinitionLoader);
    }
    std::mutex mutex;
    DefinitionCounts total;
    uint64_t loaded = 0, images = 0;
    LsTest::ForEachFile(
        files.size(),
        [&](size_t i)
        {
            // The log and the listener are declared before the loader, so they are released after
            // it.
            Ptr<LineLog> log;
            log.Adopt(new LineLog());
            Ptr<TagCountingListener> listener;
            listener.Adopt(new TagCountingListener());
            // Set before CreateMovieData, because the wrapper uses all three without a null check.
            tCounts = &listener->Counts;
            tLog = log.GetPtr();
            tFile = files[i].c_str();
            Loader loader(opener.GetPtr(), zlib.GetPtr());
            loader.SetLog(log.GetPtr());
            loader.SetState(State_ImageFileHandlerRegistry, readers.GetPtr());
            loader.SetState(State_ProgressListener, listener.GetPtr());
            Ptr<LoadStates> states;
            states.Adopt(new LoadStates(loader.GetLoaderImpl()));
            Ptr<MovieData> data;
            data.Adopt(loader.GetLoaderImpl()->CreateMovieData(
                states.GetPtr(), URLLocationInfo(URLLocationInfo::Location_LoadMovie, files[i].c_str()), 0));
            // The log has collected its lines separately, so they join the file's counts once the
            // load is over.
            listener->Counts.Lines = log->Lines;
            std::lock_guard<std::mutex> lock(mutex);
            // Added before the check for a missing movie, so tags and lines of a refused file are
            // counted too.
            total.Add(listener->Counts);
            if (!data) return;
            loaded++;
            EXPECT_EQ(data->GetContent()->GetLoadState(), MovieDataContent::LoadState_Finished) << files[i];
        });
    // Done after the last load, so no load sees the table change, and later tests find the
    // original loaders again.
    for (uint32_t code : DefinitionCodes)
        RegisterTagLoader(code, OriginalLoaders[code]);

    // The message is built only when the check fails, that is, when the list has an entry, so
    // front() is not called on an empty one.
    EXPECT_TRUE(total.BadRefusals.empty())
        << total.BadRefusals.size() << " image tags refused without one line, "
        << "first: " << total.BadRefusals.front();
    auto n = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    std::printf("%zu files, %llu loaded with the definition loaders and the image services\n", files.size(),
                n(loaded));
    std::printf("  code      met  registered  images made  refused\n");
    for (uint32_t slot = 0; slot < TagLoaderTableSize; ++slot)
    {
        if (!total.Met[slot]) continue;
        // The reverse of TableSlot, so the table shows the real code and not the slot.
        const uint32_t code =
            slot < StandardTagCodes ? slot : FirstRuntimeTagCode + (slot - StandardTagCodes);
        images += total.ImagesMade[slot];
        std::printf("  %4u %8llu %11llu %12llu %8llu\n", code, n(total.Met[slot]), n(total.Registered[slot]),
                    n(total.ImagesMade[slot]), n(total.ImagesRefused[slot]));
    }
    // The check on refusals would also pass if not a single image had been attempted. This one
    // makes sure that the image services really produced some.
    EXPECT_GT(images, 0u);
    std::printf("error and warning lines by text:\n");
    for (const auto& [text, count] : total.Lines)
        std::printf("  %6llu  %s\n", n(count), text.c_str());
}

} // namespace
