// Stored display-list records: decoding into placements, execution against a container, and the
// FILTERLIST readers over the tag stream and over a stored record.
#include "fx/TimelineContainer.h"
#include "fx/load/ControlTags.h"
#include "fx/load/PlaceInfo.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/kernel/RecordingFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using LsTest::PlaceLayout;
using LsTest::RecordingFile;
using LsTest::SwfWriter;

namespace
{

// One recorded container call. Depth and CharacterId are filled only for a remove, which has no
// placement; the other kinds carry both inside Pos. CreateFrame and AddFlags are set only by an
// add.
struct Call
{
    std::string Kind; // add, move, replace, remove
    CharPosInfo Pos;
    std::string Name;
    bool NameIsEmpty = false;
    int32_t Depth = 0;
    uint32_t CharacterId = 0;
    uint32_t CreateFrame = 0;
    uint32_t AddFlags = 0;
};

// Keeps each colour it is given instead of only the last, so a test can count how often the
// background was set. Flags persist between tags, as the background test needs.
class FakeMovie final : public FrameTagMovie
{
public:
    float GetBackgroundAlpha() const override { return Alpha; }
    void SetBackgroundColor(Render::Color color) override { Background.push_back(color); }
    uint32_t GetFlags() const override { return Flags; }
    void SetFlags(uint32_t flags) override { Flags = flags; }
    float Alpha = 1.0f;
    uint32_t Flags = 0;
    std::vector<Render::Color> Background;
};

// Turns each display-list operation into a Call in arrival order and creates no objects, so a test
// can check what a tag asked for without a real timeline.
class RecordingContainer final : public TimelineContainer
{
public:
    explicit RecordingContainer(ASStringManager* strings) : Strings(strings) {}
    ASStringManager* GetStringManager() override { return Strings; }
    FrameTagMovie* GetMovieImpl() override { return &Movie; }
    DisplayObject* AddDisplayObject(const CharPosInfo& pos, const ASString& name, void*, uint32_t,
                                    uint32_t createFrame, uint32_t addFlags, uint32_t, uint32_t) override
    {
        // The name is copied into a std::string, so the record can be compared after the ASString
        // argument is gone.
        Call c{"add", pos, name.ToCStr()};
        c.CreateFrame = createFrame;
        c.AddFlags = addFlags;
        Calls.push_back(c);
        return nullptr;
    }
    void MoveDisplayObject(const CharPosInfo& pos) override
    {
        Call c{"move", pos, ""};
        Calls.push_back(c);
    }
    void ReplaceDisplayObject(const CharPosInfo& pos, const ASString& name, DisplayObject**) override
    {
        Calls.push_back({"replace", pos, name.ToCStr()});
    }
    void RemoveDisplayObject(int32_t depth, uint32_t characterId) override
    {
        Call c;
        c.Kind = "remove";
        c.Depth = depth;
        c.CharacterId = characterId;
        Calls.push_back(c);
    }
    // Borrowed from the fixture, which holds the reference and releases it only after the
    // container is destroyed.
    ASStringManager* Strings;
    FakeMovie Movie;
    std::vector<Call> Calls;
};

// Builds tags in raw memory through Store, then decodes them or runs them against the recording
// container. Blocks owns the memory and Tags lists the objects living in it.
class PlaceTagsTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        LsTest::KernelFixture::SetUp();
        Strings = new ASStringManager(Memory::GetGlobalHeap());
        Container = std::make_unique<RecordingContainer>(Strings);
    }
    void TearDown() override
    {
        // The order matters. The container goes first because its calls hold copies of decoded
        // placements. The tags were built with placement new, so their destructors are run by hand
        // while their memory still exists, and only then are the blocks freed. The strings and the
        // kernel go last.
        Container.reset();
        for (TimelineTag* tag : Tags)
            tag->~TimelineTag();
        Blocks.clear();
        Strings->Release();
        LsTest::KernelFixture::TearDown();
    }

    // A record as the loaders store it: the body copied behind the record, gap bytes on, with the
    // flags byte moved to the front when there is a gap.
    template <class T, class... A>
    T* Store(const std::vector<uint8_t>& body, uint32_t gap, A... args)
    {
        const uint32_t size = uint32_t(body.size()) + gap;
        // Allocating in uint64_t units gives the record 8-byte alignment. Dividing by 8 and adding
        // 1 covers any remainder: 30 bytes become 4 units, or 32 bytes.
        Blocks.emplace_back(new uint64_t[CopiedBodyTag::AllocSize<T>(size) / 8 + 1]);
        T* tag = new (Blocks.back().get()) T(size, args...);
        // Clears one byte beyond the body, so text that runs to the end of the record is followed
        // by a NUL. The gap bytes start as zero too.
        std::memset(tag->GetData(), 0, size + 1);
        if (!body.empty()) std::memcpy(tag->GetData() + gap, body.data(), body.size());
        // With a gap of 8, body[0] lands at offset 8 and is repeated at offset 0, while offsets 1
        // to 7 stay zero. The rest of the body follows from offset 9.
        if (gap && !body.empty()) tag->GetData()[0] = body[0];
        Tags.push_back(tag);
        return tag;
    }
    PlaceObject2Tag* Place2(const PlaceLayout& p)
    {
        const auto body = SwfWriter::PlaceBody(p, false);
        // Only a layout with clip actions gets the 8-byte gap; others are stored with the body at
        // the very front.
        return Store<PlaceObject2Tag>(body, p.ClipActions.empty() ? 0 : 8, PlaceObject2Tag::Layout_Swf6);
    }
    PlaceObject3Tag* Place3(const PlaceLayout& p)
    {
        return Store<PlaceObject3Tag>(SwfWriter::PlaceBody(p, true), p.ClipActions.empty() ? 0 : 8);
    }
    // Decodes into a fresh CharPosInfo, so whatever the record does not mention shows its default
    // value.
    static CharPosInfo Decoded(const TimelineTag* tag)
    {
        CharPosInfo pos;
        tag->Decode(&pos);
        return pos;
    }

    ASStringManager* Strings = nullptr;
    std::unique_ptr<RecordingContainer> Container;
    std::vector<std::unique_ptr<uint64_t[]>> Blocks;
    std::vector<TimelineTag*> Tags;
};

// The move and character bits together choose the operation: move alone moves, both replace, and
// character alone adds. Only the character bit shows up in the decoded Flags, as 0x0002; the kind
// is told by PlaceType.
TEST_F(PlaceTagsTest, PlaceObject2KindsByFlags)
{
    struct Case
    {
        bool Move;
        bool HasCharacter;
        const char* Call;
        uint32_t PlaceType;
        uint32_t Flags;
    };
    const Case cases[] = {
        {true, false, "move", CharPosInfo::Place_Move, 0},
        {true, true, "replace", CharPosInfo::Place_Replace, 0x0002},
        {false, true, "add", CharPosInfo::Place_Add, 0x0002},
    };
    for (const Case& c : cases)
    {
        PlaceLayout p;
        p.Move = c.Move;
        p.Depth = 7;
        if (c.HasCharacter) p.CharacterId = 42;
        PlaceObject2Tag* tag = Place2(p);
        // Emptied on each pass so that Calls[0] belongs to the current case. After the loop it
        // still holds the last case, the add, which the closing checks rely on.
        Container->Calls.clear();
        tag->ExecuteInFrame(Container.get(), 4);
        ASSERT_EQ(Container->Calls.size(), 1u);
        const Call& call = Container->Calls[0];
        EXPECT_EQ(call.Kind, c.Call);
        EXPECT_EQ(call.Pos.PlaceType, c.PlaceType);
        EXPECT_EQ(call.Pos.Flags, c.Flags);
        EXPECT_EQ(call.Pos.Depth, 7);
        EXPECT_EQ(call.Pos.CharacterId, c.HasCharacter ? 42u : uint32_t(CharPosInfo::NoCharacter));
        EXPECT_FALSE(tag->IsRemoveTag());
    }
    // The add goes in from the timeline with no creation frame.
    EXPECT_EQ(Container->Calls[0].CreateFrame, TimelineContainer::NoCreationFrame);
    // The 4 passed to ExecuteInFrame reaches the container as the add flags.
    EXPECT_EQ(Container->Calls[0].AddFlags, 4u);
}

// Sets each optional field used here and checks its scaling: ratio 65535 becomes 1.0 and a colour
// add of 255 becomes 1.0, while the translation keeps the file's units.
TEST_F(PlaceTagsTest, PlaceObject2EveryField)
{
    PlaceLayout p;
    p.Depth = 3;
    p.CharacterId = 9;
    LsTest::MatrixLayout m;
    m.TranslateX = 200;
    m.TranslateY = -40;
    p.Matrix = m;
    LsTest::CxformLayout cx;
    cx.HasAdd = true;
    cx.Add[0] = 255;
    p.Cxform = cx;
    p.Ratio = 65535;
    p.Name = "";
    p.ClipDepth = 12;
    const CharPosInfo pos = Decoded(Place2(p));
    // The name has no bit here. In the decoded Flags 0x0020 stands for filters, so a name is
    // reported by a non-null pointer alone, and an empty name must stay distinct from a missing
    // one.
    EXPECT_EQ(pos.Flags, 0x0002 | 0x0004 | 0x0008 | 0x0010 | 0x0040);
    EXPECT_FLOAT_EQ(pos.Ratio, 1.0f);
    ASSERT_NE(pos.Name, nullptr);
    EXPECT_STREQ(pos.Name, "");
    EXPECT_EQ(pos.ClipDepth, 12);
    EXPECT_FLOAT_EQ(pos.Matrix.M[0][3], 200.0f);
    EXPECT_FLOAT_EQ(pos.Matrix.M[1][3], -40.0f);
    EXPECT_FLOAT_EQ(pos.ColorTransform.M[1][0], 1.0f);
    // The tag gives the same bits without a decode: 0x02 + 0x04 + 0x08 + 0x10 + 0x40 = 0x5E.
    EXPECT_EQ(Place2(p)->GetPropertyFlags(), 0x5Eu);

    PlaceLayout named;
    named.Name = "clip";
    named.Move = true;
    EXPECT_STREQ(Decoded(Place2(named)).Name, "clip");
    // A layout without a name decodes to null, not to an empty string.
    EXPECT_EQ(Decoded(Place2(PlaceLayout())).Name, nullptr);
}

TEST_F(PlaceTagsTest, NameCutByTheRecordEndStaysInside)
{
    // HasName with the text running to the end of the body and no NUL.
    PlaceObject2Tag* tag = Store<PlaceObject2Tag>({0x20, 1, 0, 'a', 'b'}, 0, PlaceObject2Tag::Layout_Swf6);
    EXPECT_STREQ(Decoded(tag).Name, "ab");
    // Running the record takes the name to the container as well, so the cut text must be usable
    // there and not just in the decoded placement.
    tag->Execute(Container.get());
    ASSERT_EQ(Container->Calls.size(), 1u);
    EXPECT_EQ(Container->Calls[0].Name, "ab");
}

TEST_F(PlaceTagsTest, PlaceObject3BlendCacheVisibleAndClassName)
{
    // Pairs of stored and decoded blend mode. Values outside 1 to 14 fall back to 1, so 0, 15 and
    // 255 all become 1 while 14 survives. The blend bit 0x0080 is set even when the value was
    // replaced.
    const std::pair<uint8_t, uint8_t> blends[] = {{0, 1}, {15, 1}, {14, 14}, {1, 1}, {255, 1}};
    for (auto [in, out] : blends)
    {
        PlaceLayout p;
        p.BlendMode = in;
        const CharPosInfo pos = Decoded(Place3(p));
        EXPECT_EQ(pos.BlendMode, out) << int(in);
        EXPECT_EQ(pos.Flags, 0x0080);
    }

    PlaceLayout cached;
    cached.ClassName = "pkg.Thing";
    cached.CacheAsBitmap = 1;
    cached.Visible = 0;
    const CharPosInfo pos = Decoded(Place3(cached));
    // Bitmap caching travels as a flag on a filter set, so a set exists although the record lists
    // no filters. The filter bit 0x0020 must stay clear in that case.
    ASSERT_TRUE(pos.Filters);
    EXPECT_TRUE(pos.Filters->GetCacheAsBitmapFlag());
    EXPECT_EQ(pos.Flags & 0x0020, 0);
    EXPECT_EQ(pos.Flags, 0x0100 | 0x0200);
    EXPECT_STREQ(pos.ClassName, "pkg.Thing");
    EXPECT_EQ(pos.Visible, 0);

    PlaceLayout off;
    // A cache byte of 2 does not count as on, so no filter set is made.
    off.CacheAsBitmap = 2;
    EXPECT_FALSE(Decoded(Place3(off)).Filters);
}

TEST_F(PlaceTagsTest, PlaceObject3FilterListThenBlend)
{
    SwfWriter list;
    // Two filters: a blur, then a convolution (id 5) of 3 by 3. Its remaining 49 bytes are divisor
    // 4, bias 4, nine matrix values 36, default colour 4 and flags 1.
    list.U8(2).BlurFilter(4.0, 2.0, 0x18).U8(5).U8(3).U8(3);
    for (int i = 0; i < 49; i++)
        list.U8(0xEE);
    PlaceLayout p;
    p.Depth = 2;
    p.FilterList = list.Data;
    p.BlendMode = 8;
    PlaceObject3Tag* tag = Place3(p);
    const CharPosInfo pos = Decoded(tag);
    ASSERT_TRUE(pos.Filters);
    // The convolution is read past but not kept. The blend mode comes right after the list, so it
    // decodes as 8 only if the skip used exactly the right number of bytes.
    ASSERT_EQ(pos.Filters->GetFilterCount(), 1u);
    EXPECT_EQ(pos.BlendMode, 8);
    EXPECT_EQ(pos.Flags, 0x0020 | 0x0080);
    EXPECT_EQ(tag->GetPropertyFlags(), 0x00A0u);
}

// Clip actions make Store insert the gap, so depth and character must be found behind it in both
// record versions. The clip actions themselves are not reported by the decoded placement or by the
// tag.
TEST_F(PlaceTagsTest, ClipActionRecordKeepsItsFields)
{
    PlaceLayout p;
    p.Depth = 5;
    p.CharacterId = 77;
    p.ClipActions = {0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0};
    for (bool v3 : {false, true})
    {
        TimelineTag* tag = v3 ? static_cast<TimelineTag*>(Place3(p)) : Place2(p);
        const CharPosInfo pos = Decoded(tag);
        EXPECT_EQ(pos.Depth, 5);
        EXPECT_EQ(pos.CharacterId, 77u);
        EXPECT_EQ(pos.ClipActions, nullptr);
        EXPECT_EQ(tag->GetClipActions(), nullptr);
    }
}

// This record has no flag for its colour transform; its presence is inferred from the bytes left
// after the matrix. The cases sit on both sides of that limit.
TEST_F(PlaceTagsTest, PlaceObjectColourTransformBoundaries)
{
    // A matrix of exactly two bytes, and one ending inside its byte.
    std::vector<uint8_t> whole, partial;
    {
        // Scale flag 1, width 5, two 2-bit scales, rotate flag 1 and translate width 5 add up to
        // 16 bits, exactly two bytes.
        LsTest::BitWriter bits(whole);
        bits.Flag(true);
        bits.UBits(2, 5);
        bits.SBits(1, 2);
        bits.SBits(1, 2);
        bits.Flag(false);
        bits.UBits(0, 5);
    }
    {
        // Two flags and a 5-bit width make 7 bits, so the matrix ends inside its only byte.
        LsTest::BitWriter bits(partial);
        bits.Flag(false);
        bits.Flag(false);
        bits.UBits(0, 5);
    }
    ASSERT_EQ(whole.size(), 2u);
    struct Case
    {
        const std::vector<uint8_t>* Matrix;
        size_t Extra;
        bool HasCxform;
    };
    // After the matrix that fills its bytes, one extra byte is not enough and two are. After the
    // one that ends inside a byte, a single extra byte already counts as a colour transform.
    const Case cases[] = {{&whole, 0, false}, {&whole, 1, false}, {&whole, 2, true}, {&partial, 1, true}};
    for (const Case& c : cases)
    {
        std::vector<uint8_t> body = {3, 0, 4, 0};
        body.insert(body.end(), c.Matrix->begin(), c.Matrix->end());
        body.resize(body.size() + c.Extra, 0);
        PlaceObjectTag* tag = Store<PlaceObjectTag>(body, 0);
        // Store copies the body in after construction, so the constructor cannot have examined it.
        // Init has to run before the transform is asked about.
        tag->Init();
        EXPECT_EQ(tag->HasCxform(), c.HasCxform) << c.Extra;
        EXPECT_EQ(tag->GetPropertyFlags(), c.HasCxform ? 0x000Fu : 0x0007u);
        const CharPosInfo pos = Decoded(tag);
        EXPECT_EQ(pos.CharacterId, 3u);
        EXPECT_EQ(pos.Depth, 4);
        EXPECT_EQ(pos.Flags, c.HasCxform ? 0x000F : 0x0007);
    }
    // The last stored record is the partial matrix with a transform. Decoding recorded nothing, so
    // this is the only call, and it arrives with an empty name because the record has no name
    // field.
    Tags.back()->Execute(Container.get());
    ASSERT_EQ(Container->Calls.size(), 1u);
    EXPECT_EQ(Container->Calls[0].Kind, "add");
    EXPECT_EQ(Container->Calls[0].Name, "");
}

// These tags are filled in directly and live on the stack, so they stay out of Tags and TearDown
// does not destroy them.
TEST_F(PlaceTagsTest, RemoveTagsAndTheDecodedPlacement)
{
    RemoveObjectTag remove;
    remove.Depth = 4;
    remove.CharacterId = 11;
    RemoveObject2Tag remove2;
    remove2.Depth = 6;
    PlaceObjectDecodedTag decoded;
    decoded.Pos.CharacterId = 1;
    decoded.Pos.Depth = 1;
    decoded.Pos.Flags = 0x0003;
    decoded.Pos.Name = "ignored";
    EXPECT_TRUE(remove.IsRemoveTag());
    EXPECT_TRUE(remove2.IsRemoveTag());
    remove.Execute(Container.get());
    remove2.Execute(Container.get());
    decoded.Execute(Container.get());
    ASSERT_EQ(Container->Calls.size(), 3u);
    EXPECT_EQ(Container->Calls[0].Depth, 4);
    EXPECT_EQ(Container->Calls[0].CharacterId, 11u);
    // The second remove form names only a depth, so it passes AnyCharacter in place of an id.
    EXPECT_EQ(Container->Calls[1].CharacterId, uint32_t(TimelineContainer::AnyCharacter));
    EXPECT_EQ(Container->Calls[2].Kind, "add");
    // The decoded tag drops a name placed in Pos: the container sees null there and an empty name
    // argument.
    EXPECT_EQ(Container->Calls[2].Pos.Name, nullptr);
    EXPECT_EQ(Container->Calls[2].Name, "");
}

TEST_F(PlaceTagsTest, OnlyTheFirstBackgroundColourCounts)
{
    Container->Movie.Alpha = 0.5f;
    SetBackgroundColorTag first, second;
    first.BackgroundColor = Render::Color(10, 20, 30, 255);
    second.BackgroundColor = Render::Color(1, 2, 3, 255);
    first.Execute(Container.get());
    second.Execute(Container.get());
    ASSERT_EQ(Container->Movie.Background.size(), 1u);
    // The movie's background alpha of 0.5 ends up in the colour as 128, which is 127.5 rounded up.
    // The colour's own alpha was 255.
    EXPECT_EQ(Container->Movie.Background[0].ToColor32(), Render::Color(10, 20, 30, 128).ToColor32());
    EXPECT_TRUE(Container->Movie.Flags & FrameTagMovie::Flag_BackgroundColorSet);
}

// The filter readers over both sources must agree.
class FilterRecordsTest : public LsTest::KernelFixture
{
protected:
    // What one reader produced: the set, the count returned by ReadFilterList, and the next byte,
    // which shows whether the list was consumed exactly.
    struct Read
    {
        Ptr<Render::FilterSet> Set;
        uint32_t Made = 0;
        uint8_t Next = 0; // the byte after the list
    };
    static Read FromBits(const std::vector<uint8_t>& bytes)
    {
        Read r;
        // Adopt takes over the reference the new object starts with, so the set is freed with the
        // last Ptr to it.
        r.Set.Adopt(new Render::FilterSet);
        BitReader reader(bytes.data(), bytes.size());
        r.Made = ReadFilterList(&reader, r.Set.GetPtr());
        r.Next = reader.ReadU8();
        return r;
    }
    static Read FromStream(const std::vector<uint8_t>& bytes)
    {
        Read r;
        r.Set.Adopt(new Render::FilterSet);
        Ptr<RecordingFile> file;
        file.Adopt(new RecordingFile(bytes, false));
        Stream stream(file.GetPtr(), nullptr, nullptr, nullptr);
        r.Made = ReadFilterList(&stream, r.Set.GetPtr());
        r.Next = stream.ReadU8();
        return r;
    }
    // The cast is unchecked, so use it only for filters known to be ParamsFilter and after
    // checking that index i exists.
    static const Render::ParamsFilter* Params(const Read& r, unsigned i = 0)
    {
        return static_cast<const Render::ParamsFilter*>(r.Set->GetFilter(i));
    }
};

TEST_F(FilterRecordsTest, ParamsFiltersFromBothReaders)
{
    struct Case
    {
        const char* What;
        std::function<void(SwfWriter&)> Write;
        uint32_t Kind;
        uint32_t Mode;
        uint32_t Passes;
    };
    // The flags byte holds the passes in a different place for each kind. Blur uses the bits above
    // the low three, so 0x18 gives 3; shadow uses the low five, so 0x21 and 0xC1 both give 1;
    // bevel uses the low four, so 0x13 gives 3. The other bits decide Mode.
    const Case cases[] = {
        {"blur", [](SwfWriter& w) { w.BlurFilter(5.0, 2.5, 0x18); }, Render::Filter_Blur, 0x00, 3},
        {"shadow 0x21", [](SwfWriter& w) { w.DropShadowFilter(0x112233FF, 4, 4, 0.5, 3, 1.0, 0x21); },
         Render::Filter_DropShadow, 0x01, 1},
        {"shadow 0xC1", [](SwfWriter& w) { w.DropShadowFilter(0x112233FF, 4, 4, 0.5, 3, 1.0, 0xC1); },
         Render::Filter_DropShadow, 0x71, 1},
        {"bevel 0x13", [](SwfWriter& w) { w.BevelFilter(0xFFFFFFFF, 0x000000FF, 4, 4, 0.5, 3, 2.0, 0x13); },
         Render::Filter_Bevel, 0xC3, 3},
    };
    for (const Case& c : cases)
    {
        SwfWriter w;
        w.U8(1);
        c.Write(w);
        // A marker behind the list; a reader that takes a byte too many or too few returns
        // something else as Next.
        w.U8(0x5A);
        const Read bits = FromBits(w.Data), stream = FromStream(w.Data);
        for (const Read* r : {&bits, &stream})
        {
            ASSERT_EQ(r->Set->GetFilterCount(), 1u) << c.What;
            EXPECT_EQ(r->Made, 1u);
            EXPECT_EQ(r->Next, 0x5A) << c.What;
            const Render::ParamsFilter* f = Params(*r);
            EXPECT_EQ(f->GetFilterType(), c.Kind) << c.What;
            EXPECT_EQ(f->Params.Mode, c.Mode) << c.What;
            EXPECT_EQ(f->Params.Passes, c.Passes) << c.What;
        }
        EXPECT_FLOAT_EQ(Params(bits)->Params.BlurX, Params(stream)->Params.BlurX);
        EXPECT_FLOAT_EQ(Params(bits)->Params.Strength, Params(stream)->Params.Strength);
    }
}

// Blurs read unsigned, angles and distances signed.
TEST_F(FilterRecordsTest, FixedPointAnglesAndDistancesAreSigned)
{
    Render::FilterParams params;
    float angle = 0, distance = 0;
    SwfWriter w;
    // In 16.16 fixed point 0xFFFF4000 is -0.75 and 0xFFFC0000 is -4.0; in 8.8, 0x0180 is 1.5.
    // There is no count or id in front, because ReadFilterParams starts at the colour.
    w.Rgba(0, 0, 0, 255).Fixed16(1.0).Fixed16(2.0).U32(0xFFFF4000).U32(0xFFFC0000).U16(0x0180).U8(0x21);
    BitReader reader(w.Data.data(), w.Data.size());
    ReadFilterParams(&reader, &params, &angle, &distance, 13, Render::Filter_DropShadow, 31);
    // The distance comes back unscaled here, while the blurs are already multiplied by 20. In
    // filters read through ReadFilterList the distance is scaled as well, so 3 becomes 60.
    EXPECT_FLOAT_EQ(distance, -4.0f);
    EXPECT_FLOAT_EQ(angle, -0.75f);
    EXPECT_FLOAT_EQ(params.BlurX, 20.0f);
    EXPECT_FLOAT_EQ(params.BlurY, 40.0f);
    EXPECT_FLOAT_EQ(params.Strength, 1.5f);
}

// The file's bevel (highlight first, lit from its angle) is kept as the renderer's (shadow first,
// turned half round): the same bevel, and what scripts read back.
TEST_F(FilterRecordsTest, BevelsKeepTheShadowFirstTurnedHalfRound)
{
    SwfWriter w;
    w.U8(1).BevelFilter(0xFFFFFFFF, 0x000000FF, 4, 4, 0.5, 3, 2.0, 0x13);
    for (const Read& r : {FromBits(w.Data), FromStream(w.Data)})
    {
        ASSERT_EQ(r.Set->GetFilterCount(), 1u);
        const Render::ParamsFilter* f = Params(r);
        // The file stores RGBA and ToColor32 gives ARGB, so the shadow 0x000000FF reads as
        // 0xFF000000.
        EXPECT_EQ(f->Params.Colors[0].ToColor32(), 0xFF000000u);
        EXPECT_EQ(f->Params.Colors[1].ToColor32(), 0xFFFFFFFFu);
        EXPECT_NEAR(f->Angle, 0.5 + 3.141592653589793, 1e-6);
        EXPECT_NEAR(f->Distance, 60.0f, 1e-4);
    }
}

// Both bevel kinds keep the angle turned half round; the gradient glow keeps the file's.
TEST_F(FilterRecordsTest, GradientBevelTurnsLikeABevelGlowDoesNot)
{
    const struct
    {
        uint8_t Id;
        double Angle;
    } cases[] = {{4, 0.5}, {7, 0.5 + 3.141592653589793}};
    for (const auto& c : cases)
    {
        SwfWriter w;
        // Two colours are followed by their two ratios, 0 and 255. The geometry comes next, then a
        // strength of 256, which is 1.0 in 8.8, and the flags byte.
        w.U8(1).U8(c.Id).U8(2).Rgba(255, 255, 255, 255).Rgba(0, 0, 0, 255).U8(0).U8(255);
        w.Fixed16(4).Fixed16(4).Fixed16(0.5).Fixed16(3).U16(256).U8(0x11);
        for (const Read& r : {FromBits(w.Data), FromStream(w.Data)})
        {
            ASSERT_EQ(r.Set->GetFilterCount(), 1u) << int(c.Id);
            const Render::ParamsFilter* f = Params(r);
            EXPECT_NEAR(f->Angle, c.Angle, 1e-6) << int(c.Id);
            EXPECT_NEAR(f->Distance, 60.0f, 1e-4) << int(c.Id);
            ASSERT_TRUE(f->Params.Gradient) << int(c.Id);
            // The first entry stays white for both ids: a gradient keeps its colour order even
            // where the angle is turned, unlike the plain bevel, whose two colours swap.
            EXPECT_EQ(f->Params.Gradient->At(0).ColorV.ToColor32(), 0xFFFFFFFFu) << int(c.Id);
        }
    }
}

TEST_F(FilterRecordsTest, ColourMatrixConvolutionAndUnknownIds)
{
    float values[20] = {};
    // The file has rows of five with the offset last, so values[4] and values[9] are the first two
    // offsets. They move to Matrix[16] and Matrix[17] divided by 255, giving 1.0 and 0.5.
    values[0] = 2.0f;
    values[4] = 255.0f;
    values[9] = 127.5f;
    SwfWriter w;
    w.U8(3).ColorMatrixFilter(values).U8(5).U8(3).U8(3);
    for (int i = 0; i < 49; i++)
        w.U8(0xEE);
    w.U8(200).U8(0x5A);
    for (const Read& r : {FromBits(w.Data), FromStream(w.Data)})
    {
        ASSERT_EQ(r.Set->GetFilterCount(), 1u);
        // The returned count can exceed the filters kept: here it is 2 while the set holds only
        // the colour matrix.
        EXPECT_EQ(r.Made, 2u);
        // Convolution took 2 + 49 bytes; id 200 took only itself.
        EXPECT_EQ(r.Next, 0x5A);
        const auto* m = static_cast<const Render::ColorMatrixFilter*>(r.Set->GetFilter(0));
        EXPECT_EQ(m->GetFilterType(), Render::Filter_ColorMatrix);
        EXPECT_FLOAT_EQ(m->Matrix[0], 2.0f);
        EXPECT_FLOAT_EQ(m->Matrix[16], 1.0f);
        EXPECT_FLOAT_EQ(m->Matrix[17], 0.5f);
    }
    // A null set reads the list all the same.
    BitReader reader(w.Data.data(), w.Data.size());
    // The count and the end position must match the reads that had a set, so a caller can skip a
    // list without storing it.
    EXPECT_EQ(ReadFilterList(&reader, nullptr), 2u);
    EXPECT_EQ(reader.ReadU8(), 0x5A);
}

} // namespace
