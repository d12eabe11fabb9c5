// Sprite definitions read through the frame loop: frames and their count, labels and their lookups,
// nested definitions, the messages, and the built-in empty sprite.
#include "fx/load/SpriteDef.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/ZlibSupport.h"
#include "tests/fx/load/FrameTagCodes.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using LsTest::BuildMovie;
using LsTest::MatrixLayout;
using LsTest::MovieLayout;
using LsTest::RecordingLog;
using LsTest::SwfWriter;
using LsTest::TagCodes;

namespace
{

// The id LogError messages carry. Errors() filters on it, so warnings and other messages never
// reach the comparisons.
constexpr uint32_t ErrorId = 0x31000;

SwfWriter Frame()
{
    // A body without tags. Passed to SwfWriter::Sprite it still makes a frame, because the sprite
    // writer adds the ShowFrame itself.
    return SwfWriter();
}

// The tag observer: each tag's code and whether it was met inside a sprite.
class TagRecorder final : public LoadProgressListener
{
public:
    void ProcessTag(const char*, const TagInfo& tag, bool insideSprite) override
    {
        // Appended in the order the loader reports tags, so the list shows how the loops of nested
        // sprites interleave as well as which tags were met.
        Tags.emplace_back(tag.TagType, insideSprite);
    }
    std::vector<std::pair<uint32_t, bool>> Tags;
};

class SpriteDefTest : public LsTest::KernelFixture
{
protected:
    // The kernel fixture comes first, since the log, the zlib support and the loader are created
    // on top of it.
    void SetUp() override
    {
        KernelFixture::SetUp();
        TheLog.Adopt(new RecordingLog());
        Zlib.Adopt(new ZlibSupport());
        TheLoader = std::make_unique<Loader>(nullptr, Zlib.GetPtr());
        TheLoader->SetLog(TheLog.GetPtr());
    }
    // Releases in the reverse order of SetUp: the movie before the loader that made it, then the
    // states the loader was given, and the kernel last.
    void TearDown() override
    {
        Data.Clear();
        TheLoader.reset();
        Zlib.Clear();
        TheLog.Clear();
        KernelFixture::TearDown();
    }
    // Loads an AS3 file of the tags on this thread.
    MovieDataContent* Load(const SwfWriter& tags)
    {
        SwfWriter file;
        file.FileAttributes(0x08).Raw(tags.Data);
        const std::vector<uint8_t> bytes = BuildMovie(MovieLayout(), file.Data);
        // The tags are the last bytes of the file, so taking their length off the total gives the
        // offset of the first one. The case cut by the end of the data needs it for the offset in
        // its message.
        TagsOffset = bytes.size() - tags.Data.size();
        Ptr<LoadStates> states;
        states.Adopt(new LoadStates(TheLoader->GetLoaderImpl()));
        // Adopt replaces the movie of an earlier Load, so a SpriteDef pointer taken from that
        // movie must not be used after this.
        Data.Adopt(TheLoader->GetLoaderImpl()->CreateMovieDataFromMemory(states.GetPtr(), bytes.data(),
                                                                         uint32_t(bytes.size()), 0));
        return Data ? Data->GetContent() : nullptr;
    }
    // Looks a definition up in the movie last loaded. The result is a bare pointer that owns
    // nothing: the handle is local, and Data has to stay set while the pointer is used.
    SpriteDef* Sprite(uint32_t id)
    {
        ResourceHandle handle;
        if (!Data || !Data->GetContent()->GetResourceHandle(id, &handle)) return nullptr;
        Resource* r = handle.GetResourcePtr();
        // The type code is checked before the cast, so an id that belongs to another kind of
        // resource gives null and not a wrongly typed pointer.
        return r && r->GetResourceTypeCode() == SpriteDef::TypeCode ? static_cast<SpriteDef*>(r) : nullptr;
    }
    std::vector<std::string> Errors()
    {
        // Take hands over what was recorded so far, so a second call reports just the messages
        // logged since the first.
        std::vector<std::string> out;
        for (const RecordingLog::Message& m : TheLog->Take())
            if (m.Id == ErrorId) out.push_back(m.Text);
        return out;
    }

    Ptr<RecordingLog> TheLog;
    Ptr<ZlibSupport> Zlib;
    std::unique_ptr<Loader> TheLoader;
    Ptr<MovieData> Data;
    size_t TagsOffset = 0;
};

// Compares the frame count a sprite states with the frames its body really holds. In the expected
// lists 26 is PlaceObject2 and 28 is RemoveObject2; ShowFrame closes a list without appearing in
// it.
TEST_F(SpriteDefTest, FramesOfTheBody)
{
    const MatrixLayout m;
    SwfWriter place;
    place.PlaceObject2(1, 1, m);
    SwfWriter placeAndRemove;
    placeAndRemove.PlaceObject2(1, 2, m).RemoveObject2(1);
    SwfWriter threeShown, pending, empty, cut;
    threeShown.Sprite(1, 2, {Frame(), place, Frame()});
    // The false leaves out the last ShowFrame, so the tags of the second frame are still pending
    // when the body ends.
    pending.Sprite(1, 2, {place, placeAndRemove}, false);
    // A stated count of 0 is answered as one frame with an empty list, while the loading frame
    // stays at 0.
    empty.Sprite(1, 0, {});
    // A stated length past the file: the loop ends where the data does.
    cut.TagHeader(39, 5000).U16(1).U16(3).Raw(place.Data).ShowFrame().Raw(place.Data);
    struct Case
    {
        const char* Name;
        SwfWriter Tags;
        uint32_t FrameCount, ArraySize, LoadingFrame;
        std::vector<std::vector<uint32_t>> Frames;
        std::vector<std::string> Errors;
    };
    // An extra ShowFrame grows the array but not the count: two stated and three shown give a
    // count of 2, an array of 3 and one error.
    const Case cases[] = {
        {"three ShowFrames for two frames",
         threeShown,
         2,
         3,
         3,
         {{}, {26}, {}},
         {"An extra frame is found for sprite id = 1, framecnt = 2, actual frames = 3"}},
        {"pending tags form the last frame", pending, 2, 2, 2, {{26}, {26, 28}}, {}},
        {"empty body", empty, 1, 1, 0, {{}}, {}},
        {"cut by the end of the data", cut, 3, 3, 2, {{26}, {26}, {}}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Drops whatever was logged before this load, so that Errors() below sees the messages of
        // this row alone.
        TheLog->Take();
        ASSERT_TRUE(Load(c.Tags));
        SpriteDef* sprite = Sprite(1);
        ASSERT_TRUE(sprite);
        EXPECT_EQ(sprite->GetFrameCount(), c.FrameCount);
        EXPECT_EQ(sprite->GetFrameArraySize(), c.ArraySize);
        EXPECT_EQ(sprite->GetLoadingFrame(), c.LoadingFrame);
        for (uint32_t f = 0; f < c.Frames.size(); ++f)
            EXPECT_EQ(TagCodes(sprite->GetPlaylist(f)), c.Frames[f]) << "frame " << f;
        // The end-of-data message contains an offset known only after Load, so it cannot stand in
        // the table. The row is recognised by its address, which is why the cut case must stay at
        // index 3.
        std::vector<std::string> errors = c.Errors;
        // The movie's loop sees the DefineSprite short of its stated length.
        if (&c == &cases[3])
            errors.push_back("Loader - unexpected end of file data in tag 39 at offset " +
                             std::to_string(TagsOffset) + "; stopping");
        EXPECT_EQ(Errors(), errors);
        // Past the frames array: an empty list.
        EXPECT_EQ(sprite->GetPlaylist(c.ArraySize).TagCount, 0u);
        EXPECT_EQ(sprite->GetPlaylist(0xFFFFFFFF).pTagArray, nullptr);
        // The movie's own frame gets none of the sprite's tags.
        EXPECT_TRUE(TagCodes(Data->GetContent()->GetFrameTags(0)).empty());
    }
}

// State labels match whole and by exact case: "_upper", "_Up" and "up" set no flag. This is
// stricter than GetLabeledFrame, which ignores case.
TEST_F(SpriteDefTest, ButtonStateLabels)
{
    const struct
    {
        const char* Label;
        uint8_t Flags;
    } cases[] = {{"_up", 0x1}, {"_over", 0x4}, {"_down", 0x2}, {"_upper", 0}, {"_Up", 0}, {"up", 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Label);
        SwfWriter frame;
        frame.FrameLabel(c.Label);
        SwfWriter tags;
        tags.Sprite(1, 1, {frame});
        ASSERT_TRUE(Load(tags));
        ASSERT_TRUE(Sprite(1));
        EXPECT_EQ(Sprite(1)->GetButtonStateLabels(), c.Flags);
    }
}

TEST_F(SpriteDefTest, LabelLookups)
{
    // Labels on frames 2 and 5 (counted from 1), of a six-frame sprite.
    SwfWriter second, fifth;
    second.FrameLabel("intro");
    fifth.FrameLabel("loop");
    SwfWriter tags;
    // Labels sit on the second and fifth bodies, which are frames 1 and 4 in the zero-based
    // numbers the lookups return.
    tags.Sprite(1, 6, {Frame(), second, Frame(), Frame(), fifth, Frame()});
    ASSERT_TRUE(Load(tags));
    SpriteDef* sprite = Sprite(1);
    ASSERT_TRUE(sprite);

    // With Translate set, a text that is wholly a number is a frame number counted from 1, so "3"
    // and "+3" give 2, while "3x" and the empty text find nothing. Without it "3" is just a label
    // nobody set. Real labels are found either way.
    const struct
    {
        const char* Label;
        bool Translate, Found;
        uint32_t Frame;
    } lookups[] = {
        {"3", true, true, 2},     {"+3", true, true, 2},     {"3x", true, false, 0},
        {"intro", true, true, 1}, {"intro", false, true, 1}, {"Intro", false, true, 1},
        {"3", false, false, 0},   {"", true, false, 0},      {"loop", false, true, 4},
    };
    for (const auto& l : lookups)
    {
        SCOPED_TRACE(l.Label);
        uint32_t frame = 77;
        EXPECT_EQ(sprite->GetLabeledFrame(l.Label, &frame, l.Translate), l.Found);
        if (l.Found)
        {
            EXPECT_EQ(frame, l.Frame);
        }
    }

    // GetFrameLabel answers with the nearest label at or before the frame: frame 3 has none of its
    // own and reports "intro" from frame 1. Frame 0 has nothing before it and fails.
    const struct
    {
        uint32_t Frame;
        const char* Label; // null: none
        uint32_t LabelFrame;
    } inEffect[] = {{0, nullptr, 0}, {1, "intro", 1}, {3, "intro", 1}, {4, "loop", 4}, {5, "loop", 4}};
    for (const auto& e : inEffect)
    {
        SCOPED_TRACE(e.Frame);
        String label;
        // The 77 must be overwritten even when no label is found: for frame 0 the call returns
        // false and still sets the label frame to 0.
        uint32_t labelFrame = 77;
        EXPECT_EQ(sprite->GetFrameLabel(e.Frame, &label, &labelFrame), e.Label != nullptr);
        EXPECT_EQ(labelFrame, e.LabelFrame);
        if (e.Label)
        {
            EXPECT_STREQ(label.ToCStr(), e.Label);
        }
    }
    Array<String> labels;
    // Unlike GetFrameLabel, this one takes labels of exactly the given frame, so frame 3 has none
    // although "intro" is in effect there.
    EXPECT_FALSE(sprite->GetFrameLabels(3, &labels));
    EXPECT_TRUE(sprite->GetFrameLabels(4, &labels));
    ASSERT_EQ(labels.GetSize(), 1u);
    EXPECT_STREQ(labels[0].ToCStr(), "loop");
}

TEST_F(SpriteDefTest, OutOfRangeAndDuplicateLabels)
{
    SwfWriter first, second, after;
    first.FrameLabel("a");
    // The repeated "a" is reported and moves to this frame. "A" draws no message, so a difference
    // in case alone is no duplicate here.
    second.FrameLabel("a").FrameLabel("A");
    after.FrameLabel("late");
    SwfWriter tags;
    // The third body has no ShowFrame, so "late" arrives at frame index 2 of a two-frame sprite.
    // It is skipped with a message, and no extra frame is reported.
    tags.Sprite(1, 2, {first, second, after}, false);
    ASSERT_TRUE(Load(tags));
    SpriteDef* sprite = Sprite(1);
    ASSERT_TRUE(sprite);
    EXPECT_EQ(Errors(), std::vector<std::string>({
                            "AddFrameName(1, 'a') -- frame name already assigned to frame 0; overriding",
                            "AddFrameName(2, 'late') -- frame is out of range (frameCount = 2; skipping",
                        }));
    uint32_t frame = 0;
    EXPECT_TRUE(sprite->GetLabeledFrame("a", &frame, false));
    EXPECT_EQ(frame, 1u);
    EXPECT_TRUE(sprite->GetLabeledFrame("A", &frame, false));
    EXPECT_FALSE(sprite->GetLabeledFrame("late", &frame, false));
}

// The inner sprite is defined between two placements of the outer sprite's first frame, so mixing
// up the two frame loops would show in the lists below.
TEST_F(SpriteDefTest, NestedSpriteIsRegisteredAndTheOuterFramesStayWhole)
{
    const MatrixLayout m;
    SwfWriter innerFirst, innerSecond;
    innerFirst.PlaceObject2(5, 1, m);
    innerSecond.RemoveObject2(1).FrameLabel("inner");
    SwfWriter outerFirst, outerSecond;
    outerFirst.PlaceObject2(3, 1, m).Sprite(2, 2, {innerFirst, innerSecond}).PlaceObject2(3, 2, m);
    outerSecond.FrameLabel("outer").RemoveObject2(1);
    SwfWriter tags;
    tags.PlaceObject2(1, 9, m).Sprite(1, 2, {outerFirst, outerSecond}).RemoveObject2(9);
    Ptr<TagRecorder> recorder;
    recorder.Adopt(new TagRecorder());
    TheLoader->SetState(State_ProgressListener, recorder.GetPtr());
    ASSERT_TRUE(Load(tags));
    TheLoader->SetState(State_ProgressListener, nullptr);
    EXPECT_TRUE(Errors().empty());
    // Codes in file order: 69 is FileAttributes, 39 DefineSprite, 43 FrameLabel and 1 ShowFrame.
    // The flag tells where a tag was met, so the outer DefineSprite has false and the inner one
    // true.
    const std::vector<std::pair<uint32_t, bool>> seen = {
        {69, false}, {26, false}, {39, false},                                      // the movie
        {26, true},  {39, true},                                                    // the outer sprite
        {26, true},  {1, true},   {28, true},  {43, true}, {1, true},               // the inner one
        {26, true},  {1, true},   {43, true},  {28, true}, {1, true}, {28, false}}; // and back
    EXPECT_EQ(recorder->Tags, seen);

    SpriteDef* outer = Sprite(1);
    SpriteDef* inner = Sprite(2);
    ASSERT_TRUE(outer);
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->GetId(), 2u);
    // Both placements around the inner definition are in one frame. The DefineSprite itself and
    // the labels are handled while loading and take no place in the list.
    EXPECT_EQ(TagCodes(outer->GetPlaylist(0)), std::vector<uint32_t>({26, 26}));
    EXPECT_EQ(TagCodes(outer->GetPlaylist(1)), std::vector<uint32_t>({28}));
    EXPECT_EQ(TagCodes(inner->GetPlaylist(0)), std::vector<uint32_t>({26}));
    EXPECT_EQ(TagCodes(inner->GetPlaylist(1)), std::vector<uint32_t>({28}));
    EXPECT_EQ(outer->GetLoadingFrame(), 2u);
    EXPECT_EQ(inner->GetLoadingFrame(), 2u);
    uint32_t frame = 0;
    EXPECT_TRUE(outer->GetLabeledFrame("outer", &frame, false));
    EXPECT_EQ(frame, 1u);
    // Labels belong to the sprite whose body holds them; the inner one is not visible from the
    // outer.
    EXPECT_FALSE(outer->GetLabeledFrame("inner", &frame, false));
    EXPECT_TRUE(inner->GetLabeledFrame("inner", &frame, false));
    // The movie's frame keeps the tags around the sprite.
    EXPECT_EQ(TagCodes(Data->GetContent()->GetFrameTags(0)), std::vector<uint32_t>({26, 28}));
}

TEST_F(SpriteDefTest, NestingStopsAtTheStreamsSixteenLevels)
{
    SwfWriter tags;
    std::vector<size_t> marks;
    // Opens 18 sprites, each inside the one before, two more than the limit allows.
    for (uint16_t id = 1; id <= 18; ++id)
        marks.push_back(tags.BeginSprite(id, 1));
    tags.PlaceObject2(1, 1, MatrixLayout()).ShowFrame();
    // Closes from the innermost outwards. The decrement inside the condition lets the unsigned
    // index reach 0 without wrapping.
    for (size_t i = marks.size(); i-- > 0;)
        tags.EndSprite(marks[i]);
    ASSERT_TRUE(Load(tags));
    for (uint32_t id = 1; id <= 16; ++id)
        EXPECT_TRUE(Sprite(id)) << id;
    // Sprite 17 is skipped as a whole, and 18 lies in its body, so neither is registered. The
    // sixteen around them still load.
    EXPECT_FALSE(Sprite(17));
    EXPECT_FALSE(Sprite(18));
    bool warned = false;
    for (const RecordingLog::Message& m : TheLog->Take())
        warned = warned || m.Text == "Loader - tag nested deeper than 16 levels skipped";
    EXPECT_TRUE(warned);
}

TEST_F(SpriteDefTest, DefinitionAnswersAndTheEmptySprite)
{
    SwfWriter tags;
    tags.Sprite(1, 1, {Frame()});
    ASSERT_TRUE(Load(tags));
    SpriteDef* sprite = Sprite(1);
    ASSERT_TRUE(sprite);
    EXPECT_EQ(sprite->GetResourceTypeCode(), 0x8400u);
    EXPECT_EQ(sprite->GetCharacterKind(), 3u);
    // A DefineSprite body states just an id and a frame count, so version, rate and rectangle
    // cannot come from the sprite's own bytes.
    EXPECT_EQ(sprite->GetVersion(), 10);
    EXPECT_FLOAT_EQ(sprite->GetFrameRate(), 24.0f);
    EXPECT_EQ(sprite->GetFrameRect().Right, 1.0f);
    EXPECT_EQ(sprite->GetScale9Grid(), nullptr);
    sprite->SetScale9Grid(SwfRect{1, 2, 3, 4});
    ASSERT_NE(sprite->GetScale9Grid(), nullptr);
    EXPECT_EQ(sprite->GetScale9Grid()->Bottom, 4.0f);

    // The movie defines sprite 1 alone, yet this reserved id resolves through the same lookup, to
    // a sprite of one frame without tags.
    SpriteDef* empty = Sprite(MovieDataContent::Id_EmptySprite);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->GetId(), uint32_t(MovieDataContent::Id_EmptySprite));
    EXPECT_EQ(empty->GetFrameCount(), 1u);
    EXPECT_EQ(empty->GetFrameArraySize(), 1u);
    EXPECT_EQ(empty->GetPlaylist(0).TagCount, 0u);
}

} // namespace
