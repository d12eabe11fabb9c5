// Timeline snapshots: the net effect per depth of a range of frames, applied oldest first, in both
// directions; each tag decoded once per entry; the pool of entries and its refusal.
#include "fx/load/TimelineSnapshot.h"
#include "fx/TimelineContainer.h"
#include "fx/load/ControlTags.h"
#include "fx/load/PlaceInfo.h"
#include "tests/fx/load/GotoScenario.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/kernel/ForwardingHeap.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using LsTest::FrameTimeline;
using LsTest::PlaceLayout;
using LsTest::RecordArena;
using LsTest::SwfWriter;

namespace
{

// Writes each call as a line, and keeps the display list the calls make.
class RecordingContainer final : public TimelineContainer
{
public:
    struct Object
    {
        uint32_t CharacterId;
        float Tx;
        // Exact float comparison is fine here: the lists compared hold values decoded from the
        // same tags, not results of separate arithmetic.
        bool operator==(const Object& o) const { return CharacterId == o.CharacterId && Tx == o.Tx; }
    };

    explicit RecordingContainer(ASStringManager* strings) : Strings(strings) {}
    ASStringManager* GetStringManager() override { return Strings; }
    FrameTagMovie* GetMovieImpl() override { return nullptr; }
    DisplayObject* AddDisplayObject(const CharPosInfo& pos, const ASString& name, void*, uint32_t,
                                    uint32_t createFrame, uint32_t addFlags, uint32_t, uint32_t) override
    {
        // The frame is printed as signed, so a negative frame would show as such and not as a
        // number above four billion.
        Calls.push_back("add d=" + std::to_string(pos.Depth) + " c=" + std::to_string(pos.CharacterId) +
                        " f=" + std::to_string(int32_t(createFrame)) + Named(name));
        EXPECT_EQ(addFlags, 4u);
        // An add at an occupied depth overwrites the entry, so the list holds at most one object
        // per depth.
        List[pos.Depth] = {pos.CharacterId, pos.Matrix.Tx()};
        Last = pos;
        return nullptr;
    }
    void MoveDisplayObject(const CharPosInfo& pos) override
    {
        Calls.push_back("move d=" + std::to_string(pos.Depth));
        // A move without a matrix leaves the list alone. A move with one at an empty depth creates
        // an entry with character 0, so a move that lands on the wrong depth makes the compared
        // lists differ.
        if (pos.Flags & CharPosInfo::Flag_Matrix) List[pos.Depth].Tx = pos.Matrix.Tx();
        Last = pos;
    }
    void ReplaceDisplayObject(const CharPosInfo& pos, const ASString& name, DisplayObject**) override
    {
        Calls.push_back("replace d=" + std::to_string(pos.Depth) + " c=" + std::to_string(pos.CharacterId) +
                        Named(name));
        // The old translation stays unless the replacement carries a matrix, so a replace by
        // character alone keeps the object where it was.
        List[pos.Depth].CharacterId = pos.CharacterId;
        if (pos.Flags & CharPosInfo::Flag_Matrix) List[pos.Depth].Tx = pos.Matrix.Tx();
        Last = pos;
    }
    void RemoveDisplayObject(int32_t depth, uint32_t characterId) override
    {
        Calls.push_back("remove d=" + std::to_string(depth));
        // Removal goes by depth alone. Even a tag that names a character, such as the one made by
        // RemoveWithId, must reach the container with AnyCharacter.
        EXPECT_EQ(characterId, uint32_t(AnyCharacter));
        List.erase(depth);
    }
    static std::string Named(const ASString& name)
    {
        // An unnamed object adds nothing to the line, so expected strings carry " n=" just for
        // named ones.
        return *name.ToCStr() ? std::string(" n=") + name.ToCStr() : std::string();
    }

    ASStringManager* Strings;
    std::vector<std::string> Calls;
    std::map<int32_t, Object> List;
    // The position passed by the latest add, move or replace; a removal does not touch it. Tests
    // use it to inspect merged properties that the call lines leave out.
    CharPosInfo Last;
};

// Refuses every allocation after the first Allowed.
class BlockLimitHeap final : public LsTest::ForwardingHeap
{
public:
    using ForwardingHeap::ForwardingHeap;
    void* Alloc(std::size_t size, const AllocInfo* info) override
    {
        // The counter goes down on refusals too. Once it has passed zero it stays negative, so a
        // later, smaller request is refused as well.
        return Allowed-- > 0 ? Inner->Alloc(size, info) : nullptr;
    }
    void* Alloc(std::size_t size, std::size_t align, const AllocInfo* info) override
    {
        return Allowed-- > 0 ? Inner->Alloc(size, align, info) : nullptr;
    }
    // Zero refuses everything, so a test must set the number of allocations it wants to let
    // through.
    int Allowed = 0;
};

// A tag that counts its decodes and records a place effect with chosen property flags.
class CountingPlaceTag final : public TimelineTag
{
public:
    CountingPlaceTag(int32_t depth, uint32_t placeType, uint32_t flags, float tx)
        : Depth(depth), PlaceType(placeType), Flags(flags), Tx(tx)
    {
    }
    uint32_t GetTagCode() const override { return 26; }
    bool IsPlaceTag() const override { return true; }
    uint32_t GetPropertyFlags() const override { return Flags; }
    void Decode(CharPosInfo* pos) const override
    {
        // Decode is const, so the counter has to be mutable.
        Decodes++;
        pos->Depth = Depth;
        // The flags say which properties this tag claims, yet the lines below fill matrix, ratio
        // and blend mode regardless. A snapshot that ignored the flags would therefore pick up
        // wrong values. The character id is not written, so the caller's default remains.
        pos->Flags = uint16_t(Flags);
        pos->Matrix = Render::Matrix2x4();
        pos->Matrix.M[0][3] = Tx;
        pos->Ratio = Tx;
        pos->BlendMode = uint8_t(Tx);
    }
    void AddToSnapshot(TimelineSnapshot* snapshot, uint32_t frame) const override
    {
        // Hands over the tag itself without decoding it here, so the count reflects the decodes
        // the snapshot asks for.
        snapshot->RecordPlace(Depth, PlaceType, frame, this);
    }
    int32_t Depth;
    uint32_t PlaceType, Flags;
    float Tx;
    mutable int Decodes = 0;
};

class TimelineSnapshotTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        // Needs the global heap, so it comes after the base set-up; TearDown releases it before
        // the kernel goes down.
        Strings = new ASStringManager(Memory::GetGlobalHeap());
    }
    void TearDown() override
    {
        Strings->Release();
        KernelFixture::TearDown();
    }

    // Encodes the layout as a PlaceObject2 body and keeps the bytes in the arena, so the tags read
    // real records. The second argument of PlaceBody is false throughout this fixture.
    TimelineTag* Place(const PlaceLayout& p)
    {
        return Arena.Store<PlaceObject2Tag>(SwfWriter::PlaceBody(p, false),
                                            uint32_t(PlaceObject2Tag::Layout_Swf6));
    }
    TimelineTag* Add(uint16_t depth, uint16_t character, int32_t x = 0)
    {
        PlaceLayout p;
        p.Depth = depth;
        p.CharacterId = character;
        p.Matrix = LsTest::MatrixLayout();
        p.Matrix->TranslateX = x;
        return Place(p);
    }
    // The move flag without a character id means "change the object already at this depth".
    static PlaceLayout MoveLayout(uint16_t depth, int32_t x)
    {
        PlaceLayout p;
        p.Move = true;
        p.Depth = depth;
        p.Matrix = LsTest::MatrixLayout();
        p.Matrix->TranslateX = x;
        return p;
    }
    TimelineTag* Move(uint16_t depth, int32_t x) { return Place(MoveLayout(depth, x)); }
    // The move flag together with a character id makes a replace. No matrix is written, so the
    // object keeps its position.
    TimelineTag* Replace(uint16_t depth, uint16_t character)
    {
        PlaceLayout p;
        p.Move = true;
        p.Depth = depth;
        p.CharacterId = character;
        return Place(p);
    }
    // A PlaceObject2 record as the loader keeps it: with clip actions, eight bytes that begin with
    // the flags come before the body.
    TimelineTag* Stored(const std::vector<uint8_t>& body, bool clipActionGap = false)
    {
        std::vector<uint8_t> bytes;
        // The prefix is the flags byte followed by seven zeros. For an empty body the flags byte
        // is 0, since there is no first byte to read.
        if (clipActionGap) bytes = {body.empty() ? uint8_t(0) : body[0], 0, 0, 0, 0, 0, 0, 0};
        bytes.insert(bytes.end(), body.begin(), body.end());
        return Arena.Store<PlaceObject2Tag>(bytes, uint32_t(PlaceObject2Tag::Layout_Swf6));
    }
    TimelineTag* MoveWithClipActions(uint16_t depth, int32_t x)
    {
        PlaceLayout p = MoveLayout(depth, x);
        // The test needs the record to be marked as having clip actions, which shifts the body by
        // eight bytes; the depth must still be found behind them.
        p.ClipActions = {0, 0, 0, 0, 0, 0};
        return Stored(SwfWriter::PlaceBody(p, false), true);
    }
    TimelineTag* Remove(uint16_t depth)
    {
        RemoveObject2Tag* tag = Arena.New<RemoveObject2Tag>();
        tag->Depth = depth;
        return tag;
    }
    TimelineTag* RemoveWithId(uint16_t character, uint16_t depth)
    {
        RemoveObjectTag* tag = Arena.New<RemoveObjectTag>();
        tag->CharacterId = character;
        tag->Depth = depth;
        return tag;
    }
    // Fills the position directly, with no record bytes to parse, and leaves its other fields at
    // their defaults.
    TimelineTag* Decoded(uint16_t character, uint16_t depth)
    {
        PlaceObjectDecodedTag* tag = Arena.New<PlaceObjectDecodedTag>();
        tag->Pos.CharacterId = character;
        tag->Pos.Depth = depth;
        return tag;
    }
    TimelineTag* PlaceObject1(uint16_t character, uint16_t depth)
    {
        SwfWriter body;
        // The older record has no flags byte: character, depth and matrix follow one another. Init
        // is called after the bytes are stored.
        body.U16(character).U16(depth).Matrix(LsTest::MatrixLayout());
        PlaceObjectTag* tag = Arena.Store<PlaceObjectTag>(body.Data);
        tag->Init();
        return tag;
    }

    // Builds and applies one snapshot. The result is the container's whole call list, including
    // calls made before this one, so a test that compares it needs a fresh container.
    std::vector<std::string> Run(const FrameTimeline& timeline, uint32_t first, uint32_t last,
                                 uint32_t direction, RecordingContainer* container)
    {
        TimelineSnapshot snapshot(container, direction);
        snapshot.Build(&timeline, first, last);
        snapshot.Execute(container);
        return container->Calls;
    }

    ASStringManager* Strings = nullptr;
    RecordArena Arena;
};

TEST_F(TimelineSnapshotTest, NetEffectPerDepth)
{
    PlaceLayout named;
    named.Depth = 6;
    named.CharacterId = 4;
    named.Name = "clip";
    struct Case
    {
        const char* Name;
        std::vector<std::vector<TimelineTag*>> Frames;
        // Both ends are included: 0 and 2 cover three frames. First greater than Last is an empty
        // range.
        uint32_t First, Last;
        // Forward starts from a display list that already holds objects from before the range, so
        // it must issue removals. Backward rebuilds from an empty list, where a removal has
        // nothing to act on.
        std::vector<std::string> Forward, Backward;
    };
    // In the first row the add and the removal cancel. Starting at frame 1, the add is outside the
    // range, so forward must remove the object. A replace at frame 1 over an add at frame 0 stays
    // one add but takes the new character and f=1. In the cut records, {0x01, 0x05} has the move
    // flag and depth byte 5 with a zero high byte, while {} has no flags and so adds at depth 0,
    // without a character id of its own.
    const std::vector<Case> cases = {
        {"add, move and remove leave nothing", {{Add(1, 3)}, {Move(1, 20)}, {Remove(1)}}, 0, 2, {}, {}},
        {"move and remove of an earlier object",
         {{Add(1, 3)}, {Move(1, 20)}, {Remove(1)}},
         1,
         2,
         {"remove d=1"},
         {}},
        {"remove then add, in that order",
         {{Remove(1), Add(1, 7)}},
         0,
         0,
         {"remove d=1", "add d=1 c=7 f=0"},
         {"add d=1 c=7 f=0"}},
        {"a replace over an add stays an add",
         {{Add(2, 3)}, {Replace(2, 9)}},
         0,
         1,
         {"add d=2 c=9 f=1"},
         {"add d=2 c=9 f=1"}},
        {"a replace over a move is a replace",
         {{Move(2, 20)}, {Replace(2, 9)}},
         0,
         1,
         {"replace d=2 c=9"},
         {"replace d=2 c=9"}},
        {"backward never removes",
         {{Add(1, 3), RemoveWithId(8, 4)}, {Move(1, 20)}, {Remove(1), Remove(5)}},
         0,
         2,
         {"remove d=4", "remove d=5"},
         {}},
        {"a PlaceObject re-places a live entry",
         {{Add(3, 1)}, {PlaceObject1(5, 3)}},
         0,
         1,
         {"add d=3 c=5 f=1"},
         {"add d=3 c=5 f=1"}},
        {"a decoded placement re-places or adds",
         {{Add(3, 1)}, {Decoded(6, 3), Decoded(7, 8)}},
         0,
         1,
         {"add d=3 c=6 f=1", "add d=8 c=7 f=1"},
         {"add d=3 c=6 f=1", "add d=8 c=7 f=1"}},
        {"creation order, not depth order",
         {{Add(9, 1), Place(named)}, {Add(2, 1)}},
         0,
         1,
         {"add d=9 c=1 f=0", "add d=6 c=4 f=0 n=clip", "add d=2 c=1 f=1"},
         {"add d=9 c=1 f=0", "add d=6 c=4 f=0 n=clip", "add d=2 c=1 f=1"}},
        {"an empty range", {{Add(1, 3)}}, 1, 0, {}, {}},
        {"a move after a remove is kept after it",
         {{Add(1, 3)}, {Remove(1)}, {Move(1, 20)}},
         1,
         2,
         {"remove d=1", "move d=1"},
         {"move d=1"}},
        {"records cut inside their depth read zeros past their end",
         {{Stored({0x01, 0x05}), Stored({})}, {Stored({0x01})}},
         0,
         1,
         {"move d=5", "add d=0 c=262144 f=0"},
         {"move d=5", "add d=0 c=262144 f=0"}},
        {"a move cut before its depth moves depth 0", {{Stored({0x01})}}, 0, 0, {"move d=0"}, {"move d=0"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        FrameTimeline timeline;
        timeline.Frames = c.Frames;
        // Fresh containers for each row, since Run returns all calls a container has seen.
        RecordingContainer forward(Strings), backward(Strings);
        EXPECT_EQ(Run(timeline, c.First, c.Last, TimelineSnapshot::Direction_Forward, &forward), c.Forward);
        EXPECT_EQ(Run(timeline, c.First, c.Last, TimelineSnapshot::Direction_Backward, &backward),
                  c.Backward);
    }
}

// Reaches the same frame in three ways: playing each tag, jumping forward from frame 0, and
// rebuilding from nothing. The resulting display lists must match, although the calls that lead to
// them may differ.
TEST_F(TimelineSnapshotTest, MovesLandOnTheObjectPlayingWouldMove)
{
    struct Case
    {
        const char* Name;
        std::vector<std::vector<TimelineTag*>> Frames;
    };
    // In the first row the object with character 3 is replaced by one with 7 before the move, so
    // the move must land on the new object. The others mix depth order, clip-action bytes and a
    // removal between moves, where pairing a move with the wrong neighbour would change the list.
    const std::vector<Case> cases = {
        {"a move after remove and add in one frame", {{Add(1, 3)}, {Remove(1), Add(1, 7)}, {Move(1, 20)}}},
        {"moves against the depth order",
         {{Add(1, 3), Add(2, 3), Add(3, 3)},
          {Move(3, 30), Move(2, 20), Move(1, 10)},
          {Move(2, 21), Move(3, 31)}}},
        {"the depth after eight clip-action bytes",
         {{Add(4, 3), Add(9, 3)}, {MoveWithClipActions(9, 40)}, {Move(4, 5), MoveWithClipActions(9, 41)}}},
        {"a removal between moves of other depths",
         {{Add(1, 3), Add(2, 3), Add(3, 3)},
          {Move(1, 4), Remove(2), Move(3, 6)},
          {Add(2, 5), Move(2, 9), Move(1, 7), Move(3, 8)}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        FrameTimeline timeline;
        timeline.Frames = c.Frames;
        const uint32_t last = uint32_t(c.Frames.size() - 1);
        RecordingContainer played(Strings), jumped(Strings), rebuilt(Strings);
        for (TimelineTag* tag : c.Frames[0])
        {
            // Frame 0 goes to both containers: it is the state the forward jump starts from. The
            // rebuilt container stays empty, because its snapshot covers frame 0 itself.
            tag->Execute(&played);
            tag->Execute(&jumped);
        }
        for (uint32_t f = 1; f <= last; ++f)
            for (TimelineTag* tag : c.Frames[f])
                tag->Execute(&played);
        // The forward range begins at 1; beginning at 0 would apply the first frame twice.
        Run(timeline, 1, last, TimelineSnapshot::Direction_Forward, &jumped);
        Run(timeline, 0, last, TimelineSnapshot::Direction_Backward, &rebuilt);
        EXPECT_TRUE(jumped.List == played.List);
        EXPECT_TRUE(rebuilt.List == played.List);
        // Guards against a comparison of two empty lists, which would pass without proving
        // anything.
        EXPECT_FALSE(played.List.empty());
    }
}

// A later move that carries just a colour transform must change that one property of the pending
// add. Matrix and ratio come from the first tag, the colour from the second, and the add keeps f=0
// because a move, unlike a replace, does not restart the object.
TEST_F(TimelineSnapshotTest, ColourTransformMergesIntoTheAdd)
{
    PlaceLayout first;
    first.Depth = 5;
    first.CharacterId = 3;
    first.Matrix = LsTest::MatrixLayout();
    first.Matrix->TranslateX = 200;
    // The largest 16-bit ratio, which decodes to 65535 / 65535 = 1.0.
    first.Ratio = 65535;
    PlaceLayout second;
    second.Move = true;
    second.Depth = 5;
    second.Cxform = LsTest::CxformLayout();
    second.Cxform->HasAdd = true;
    second.Cxform->Add[0] = 255;
    FrameTimeline timeline;
    timeline.Frames = {{Place(first)}, {Place(second)}};
    RecordingContainer container(Strings);
    EXPECT_EQ(Run(timeline, 0, 1, TimelineSnapshot::Direction_Forward, &container),
              std::vector<std::string>({"add d=5 c=3 f=0"}));

    CharPosInfo expected;
    // Expected values come from decoding the two tags directly, so the test checks the merge and
    // does not repeat the unit conversions.
    timeline.Frames[0][0]->Decode(&expected);
    CharPosInfo cx;
    timeline.Frames[1][0]->Decode(&cx);
    const CharPosInfo& got = container.Last;
    EXPECT_EQ(got.Matrix.Tx(), expected.Matrix.Tx());
    EXPECT_EQ(got.Ratio, 1.0f);
    EXPECT_TRUE(got.ColorTransform == cx.ColorTransform);
    // Shows that the two transforms really differ; otherwise the check above would hold even if
    // nothing had been merged.
    EXPECT_FALSE(got.ColorTransform == expected.ColorTransform);
    // The merged flags must name both properties, one from each tag, because the container reads
    // the flags to know which values apply.
    EXPECT_EQ(got.Flags & CharPosInfo::Flag_Cxform, CharPosInfo::Flag_Cxform);
    EXPECT_EQ(got.Flags & CharPosInfo::Flag_Matrix, CharPosInfo::Flag_Matrix);
}

// Three tags collapse into one add. The second supplies the final matrix and ratio and the third
// the blend mode, so the result is 7, 7 and 9. The third also decodes 9 into the matrix and ratio,
// but its flags claim neither, so those values must be ignored. A tag that supplies several
// properties is still decoded once.
TEST_F(TimelineSnapshotTest, EachTagIsDecodedOncePerEntry)
{
    CountingPlaceTag add(1, CharPosInfo::Place_Add, 0x0007, 1);
    CountingPlaceTag matrixRatioBlend(
        1, CharPosInfo::Place_Move,
        CharPosInfo::Flag_Matrix | CharPosInfo::Flag_Ratio | CharPosInfo::Flag_BlendMode, 7);
    CountingPlaceTag blendOnly(1, CharPosInfo::Place_Move, CharPosInfo::Flag_BlendMode, 9);
    FrameTimeline timeline;
    timeline.Frames = {{&add}, {&matrixRatioBlend}, {&blendOnly}};
    RecordingContainer container(Strings);
    EXPECT_EQ(Run(timeline, 0, 2, TimelineSnapshot::Direction_Forward, &container),
              std::vector<std::string>({"add d=1 c=262144 f=0"}));
    EXPECT_EQ(add.Decodes, 1);
    EXPECT_EQ(matrixRatioBlend.Decodes, 1);
    EXPECT_EQ(blendOnly.Decodes, 1);
    EXPECT_EQ(container.Last.Matrix.Tx(), 7.0f);
    EXPECT_EQ(container.Last.Ratio, 7.0f);
    EXPECT_EQ(container.Last.BlendMode, 9);
}

TEST_F(TimelineSnapshotTest, LongGotoUsesAtMostFourPoolBlocksAndMatchesPlayingEveryFrame)
{
    FrameTimeline timeline;
    // Everything the scenario makes is kept in the fixture's arena, so the tags stay valid for
    // both the playing and the snapshot.
    LsTest::BuildGotoScenario(&Arena, &timeline, 10000, 100);
    RecordingContainer played(Strings), jumped(Strings);
    // Both containers begin with the first frame. The calls it makes on jumped are part of the
    // total limited at the end of the test, which is why that limit has 100 on top of two calls
    // per depth.
    for (TimelineTag* tag : timeline.Frames[0])
    {
        tag->Execute(&played);
        tag->Execute(&jumped);
    }
    // The loop stops before the last frame, which matches the snapshot's end at size - 2. Changing
    // one bound without the other would compare different frames.
    for (uint32_t f = 1; f + 1 < timeline.Frames.size(); ++f)
        for (TimelineTag* tag : timeline.Frames[f])
            tag->ExecuteInFrame(&played, 4);

    TimelineSnapshot snapshot(&jumped, TimelineSnapshot::Direction_Forward);
    snapshot.Build(&timeline, 1, uint32_t(timeline.Frames.size() - 2));
    // Checked after Build, when the whole range has been recorded and nothing has been applied
    // yet.
    EXPECT_LE(snapshot.GetPoolBlockCount(), 4u);
    snapshot.Execute(&jumped);
    EXPECT_TRUE(played.List == jumped.List);
    EXPECT_EQ(jumped.List.size(), 100u);
    // Each depth is applied at most twice (a removal and the new object), whatever the frame count.
    EXPECT_LE(jumped.Calls.size(), 100u + 200u);
}

TEST_F(TimelineSnapshotTest, RefusedPoolBlockDropsTheTagsEffect)
{
    // Declared before the snapshot, so it is destroyed after it and can still take back the block.
    BlockLimitHeap heap(Memory::GetGlobalHeap());
    // One allocation is let through, which gives the snapshot a single pool block; the next
    // request fails.
    heap.Allowed = 1;
    std::vector<TimelineTag*> frame;
    for (uint16_t d = 1; d <= 50; ++d)
        frame.push_back(Move(d, d));
    // Each needs a new entry once the one block is full.
    frame.push_back(Remove(1));
    frame.push_back(Add(60, 2));
    frame.push_back(Move(51, 5));
    FrameTimeline timeline;
    timeline.Frames = {frame};

    RecordingContainer container(Strings);
    TimelineSnapshot snapshot(&container, TimelineSnapshot::Direction_Forward, &heap);
    snapshot.Build(&timeline, 0, 0);
    EXPECT_EQ(snapshot.GetPoolBlockCount(), 1u);
    // The frame has 53 tags, but 50 moves at depths 1 to 50 fill the block. The removal, the add
    // at 60 and the move at 51 find no room, and recording them must leave the existing entries
    // unchanged.
    EXPECT_EQ(snapshot.GetEntryCount(), 50u);
    snapshot.Execute(&container);
    // An assertion that ends the test, because the next check reads the first element.
    ASSERT_EQ(container.Calls.size(), 50u);
    // Depth 1 keeps its move: the removal that could not be recorded changed nothing.
    EXPECT_EQ(container.Calls[0], "move d=1");
    // A search from the back limited to position 0 is a prefix test: it gives 0 just when the line
    // starts with "move".
    for (const std::string& call : container.Calls)
        EXPECT_EQ(call.rfind("move", 0), 0u) << call;
}

} // namespace
