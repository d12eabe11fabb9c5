// Button definitions: records sorted by depth with their fields, the ActionScript 2 messages,
// button sounds skipped or read by the audio state, and record lists cut by the tag's end.
#include "fx/load/ButtonDef.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/TagLoaders.h"
#include "fx/load/ZlibSupport.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using LsTest::ButtonRecordLayout;
using LsTest::RecordingLog;
using LsTest::SwfWriter;

namespace
{

constexpr uint32_t ErrorId = 0x31000;
constexpr uint32_t ScriptId = 0x24000;
// Which of these two is reported depends on the script version of the file, not on the button tag;
// both are logged as errors, while the sound message is a script message.
const char* const AS3Message = "Fx_ButtonLoader - AS3 Button shouldn't have AS2 actions. Skipped.";
const char* const AS2Message = "Fx_ButtonLoader - AS2 support is not installed. Actions are skipped.";
const char* const SoundMessage = "ButtonDef::Read - Audio library is not set. Skipping sound definitions.";

// Keeps the bytes of a sound definition as they came, so a test can compare them with what it
// wrote.
struct RecordedSounds final : ButtonSoundDef
{
    std::vector<uint8_t> Body;
};

// Takes everything up to the end of the tag without parsing it. It keeps no pointer to the object
// it creates, so releasing that falls to the caller.
class RecordingSoundReader final : public ButtonSoundReader
{
public:
    ButtonSoundDef* ReadButtonSoundDef(LoadProcess* process) override
    {
        auto* def = new RecordedSounds;
        while (process->GetStream()->GetTagBytesLeft() > 0)
            def->Body.push_back(process->GetStream()->ReadU8());
        return def;
    }
};

// Installed as the loader's audio state so that buttons find a sound reader.
class FakeAudioState final : public AudioState
{
public:
    ButtonSoundReader* GetButtonSoundReader() const override
    {
        // The interface has a const getter that returns a non-const reader. Reader is a plain
        // member of this state, so the pointer is good only as long as the state is.
        return const_cast<RecordingSoundReader*>(&Reader);
    }
    RecordingSoundReader Reader;
};

// Still writes to the log it is given; only the question whether script messages are wanted gets a
// different answer.
class FilteringLogState final : public LogState
{
public:
    explicit FilteringLogState(Log* log) : LogState(log) {}
    bool WantsScriptMessages() const override { return false; }
};

// Stands in for the sound-tag path: DefineButtonSound reaches the button's own reader. Notes how
// many body bytes each read left.
std::vector<int32_t> LeftAfterSoundRead;
// Reads the button id itself and leaves the rest of the body to the button, so the button must
// come earlier in the file. For an unknown id it returns without an entry in LeftAfterSoundRead.
// The cast is unchecked: the id has to name a button.
void buttonSoundLoader(LoadProcess* process, const TagInfo& tag)
{
    const uint32_t id = process->GetStream()->ReadU16();
    ResourceHandle handle;
    if (!process->GetContent()->GetResourceHandle(id, &handle)) return;
    auto* button = static_cast<ButtonDef*>(handle.GetResourcePtr());
    button->Read(process, tag.TagType);
    LeftAfterSoundRead.push_back(process->GetStream()->GetTagBytesLeft());
}

// Unlike a loader made for each load, TheLoader lasts for the whole test, so states set on it stay
// until they are replaced.
class ButtonDefTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        TheLog.Adopt(new RecordingLog());
        Zlib.Adopt(new ZlibSupport());
        TheLoader = std::make_unique<Loader>(nullptr, Zlib.GetPtr());
        TheLoader->SetLog(TheLog.GetPtr());
        Saved = GetTagLoader(17);
        RegisterTagLoader(17, buttonSoundLoader);
        LeftAfterSoundRead.clear();
    }
    void TearDown() override
    {
        RegisterTagLoader(17, Saved);
        // The loader goes before the zlib support and the log it was given, and all of them before
        // the base fixture.
        TheLoader.reset();
        Zlib.Clear();
        TheLog.Clear();
        KernelFixture::TearDown();
    }
    Ptr<MovieData> Load(const SwfWriter& tags, bool as3)
    {
        SwfWriter all;
        // The flag marks the file as ActionScript 3. The SWF format wants this tag first, so it is
        // written ahead of the tags under test.
        if (as3) all.FileAttributes(0x08);
        all.Raw(tags.Data).ShowFrame().End();
        const std::vector<uint8_t> file = LsTest::BuildMovie(LsTest::MovieLayout(), all.Data);
        Ptr<LoadStates> states;
        // Built anew for each load, so a state set on TheLoader between two loads counts for the
        // second one.
        states.Adopt(new LoadStates(TheLoader->GetLoaderImpl()));
        Ptr<MovieData> data;
        data.Adopt(TheLoader->GetLoaderImpl()->CreateMovieDataFromMemory(states.GetPtr(), file.data(),
                                                                         uint32_t(file.size()), 0));
        return data;
    }
    // The pointer belongs to data, which the caller must keep alive while using it. The cast is
    // unchecked, so the id must be that of a button or one that is not registered.
    static ButtonDef* Button(MovieData* data, uint32_t id)
    {
        ResourceHandle handle;
        if (!data->GetContent()->GetResourceHandle(id, &handle)) return nullptr;
        return static_cast<ButtonDef*>(handle.GetResourcePtr());
    }
    std::vector<std::string> Messages(uint32_t id)
    {
        std::vector<std::string> out;
        for (const RecordingLog::Message& m : TheLog->Take())
            if (m.Id == id) out.push_back(m.Text);
        return out;
    }

    Ptr<RecordingLog> TheLog;
    Ptr<ZlibSupport> Zlib;
    std::unique_ptr<Loader> TheLoader;
    TagLoaderFunction Saved = nullptr;
};

// States is a bit set: 0x01 is up, 0x08 is hit test, and 0x0E is over, down and hit test together.
// Fields not set here keep the layout's defaults.
ButtonRecordLayout record(uint8_t states, uint16_t id, uint16_t depth)
{
    ButtonRecordLayout r;
    r.States = states;
    r.CharacterId = id;
    r.Depth = depth;
    return r;
}

// The count byte comes first, then that many filters, here one.
std::vector<uint8_t> blurList()
{
    SwfWriter list;
    list.U8(1).BlurFilter(4.0, 2.0, 0x18);
    return list.Data;
}

TEST_F(ButtonDefTest, RecordsAreSortedByDepthWithTheirFields)
{
    // Ids 10 and 12 share depth 3 with id 11 at depth 1 between them, so the expected order 11,
    // 10, 12 needs both a sort and a stable one.
    std::vector<ButtonRecordLayout> records = {record(0x01, 10, 3), record(0x08, 11, 1), record(0x0E, 12, 3)};
    records[0].Matrix.TranslateX = 40;
    records[0].BlendMode = 0; // out of range: normal
    records[1].FilterList = blurList();
    records[2].BlendMode = 5;
    records[2].Cxform.HasAdd = true;
    records[2].Cxform.Add[0] = 64;
    SwfWriter w;
    w.DefineButton2(7, true, records);
    Ptr<MovieData> data = Load(w, true);
    ButtonDef* button = Button(data.GetPtr(), 7);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->GetResourceTypeCode(), 0x8100u);
    EXPECT_EQ(button->GetId(), 7u);
    EXPECT_TRUE(button->IsMenu());
    const auto& r = button->GetRecords();
    ASSERT_EQ(r.GetSize(), 3u);
    // Depths 3, 1, 3 are kept as 1, 3 (first read), 3 (second read).
    EXPECT_EQ(r[0].CharacterId, 11u);
    EXPECT_EQ(r[1].CharacterId, 10u);
    EXPECT_EQ(r[2].CharacterId, 12u);
    EXPECT_EQ(r[0].States, ButtonRecord::State_HitTest); // hit test only: in no visible state
    EXPECT_EQ(r[1].States, ButtonRecord::State_Up);
    EXPECT_EQ(r[2].States, ButtonRecord::State_Over | ButtonRecord::State_Down | ButtonRecord::State_HitTest);
    ASSERT_TRUE(r[0].Filters);
    EXPECT_EQ(r[0].Filters->GetFilterCount(), 1u);
    EXPECT_FALSE(r[1].Filters);
    // No blend mode was set for id 11 and it reads as 0, while the 0 written for id 10 becomes 1.
    EXPECT_EQ(r[0].BlendMode, 0u);
    EXPECT_EQ(r[1].BlendMode, 1u);
    EXPECT_EQ(r[2].BlendMode, 5u);
    EXPECT_FLOAT_EQ(r[1].Matrix.M[0][3], 40.0f); // twips
    // Add values are scaled by 255, so 64 becomes about 0.251; row 1 of the matrix holds them.
    EXPECT_FLOAT_EQ(r[2].ColorTransform.M[1][0], 64.0f / 255.0f);
    // ActionOffset 0 in a script-3 file: nothing reported.
    EXPECT_TRUE(Messages(ErrorId).empty());
}

// DefineButton is reported even when its action list is empty, DefineButton2 only when it has
// actions. The script version then picks the message.
TEST_F(ButtonDefTest, ActionMessages)
{
    struct Case
    {
        const char* Name;
        bool Button2;
        bool AS3;
        std::vector<uint8_t> Actions;
        std::vector<std::string> Expected;
    };
    const Case cases[] = {
        {"DefineButton, script 3", false, true, {0}, {AS3Message}},
        {"DefineButton, script 2", false, false, {0}, {AS2Message}},
        {"DefineButton, no actions", false, false, {}, {AS2Message}}, // reported whatever the list holds
        {"DefineButton2 with actions, script 3", true, true, {0, 0, 0x07, 0}, {AS3Message}},
        {"DefineButton2 with actions, script 2", true, false, {0, 0, 0x07, 0}, {AS2Message}},
        {"DefineButton2 without actions", true, false, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        std::vector<ButtonRecordLayout> records = {record(0x01, 3, 1)};
        // DefineButton records may carry a filter list too.
        records[0].FilterList = blurList();
        SwfWriter w;
        if (c.Button2)
            w.DefineButton2(9, false, records, c.Actions);
        else
            w.DefineButton(9, records, c.Actions);
        Ptr<MovieData> data = Load(w, c.AS3);
        ButtonDef* button = Button(data.GetPtr(), 9);
        ASSERT_TRUE(button);
        ASSERT_EQ(button->GetRecords().GetSize(), 1u);
        // Actions are skipped but the record is not: it survives with its filters in each of the
        // cases.
        EXPECT_TRUE(button->GetRecords()[0].Filters);
        EXPECT_EQ(Messages(ErrorId), c.Expected);
    }
}

TEST_F(ButtonDefTest, ButtonSoundsAreSkippedOrRead)
{
    // Sound 1 with every SOUNDINFO field and a 2-point envelope, sound 0, sound 2 with loops, sound 0.
    SwfWriter sounds;
    // Flags 0x0F announce an in point, an out point, loops and an envelope. The in and out points
    // take four bytes each, the loops two, the envelope count one and each envelope point eight,
    // so with id and flags this sound is 30 bytes long.
    sounds.U16(1).U8(0x0F).U32(5).U32(9).U16(3).U8(2).U32(0).U32(0).U32(1).U32(1);
    // A sound id of 0 stands alone, with no fields after it. These nine bytes bring the data to 39
    // after the button id.
    sounds.U16(0).U16(2).U8(0x04).U16(7).U16(0);
    SwfWriter w;
    w.DefineButton2(4, false, {record(0x01, 3, 1)}).DefineButtonSound(4, sounds.Data);

    Load(w, true);
    // One entry of 0: the sound tag was handled once, and without an audio state the button still
    // stepped over each field up to the end of the tag.
    EXPECT_EQ(LeftAfterSoundRead, std::vector<int32_t>({0}));
    EXPECT_EQ(Messages(ScriptId), std::vector<std::string>({SoundMessage}));

    // A log state that filters script messages out hears nothing.
    Ptr<FilteringLogState> quiet;
    quiet.Adopt(new FilteringLogState(TheLog.GetPtr()));
    TheLoader->SetState(State_Log, quiet.GetPtr());
    Load(w, true);
    EXPECT_TRUE(Messages(ScriptId).empty());
    // Puts the ordinary log state back, or the silence checked at the end would prove nothing
    // about the audio path.
    TheLoader->SetLog(TheLog.GetPtr());

    Ptr<FakeAudioState> audio;
    audio.Adopt(new FakeAudioState());
    TheLoader->SetState(State_Audio, audio.GetPtr());
    Ptr<MovieData> data = Load(w, true);
    // The loader lets go of the audio state before the checks; the sound definition now hangs on
    // the button in data.
    TheLoader->SetState(State_Audio, nullptr);
    auto* read = dynamic_cast<RecordedSounds*>(Button(data.GetPtr(), 4)->GetSoundDef());
    ASSERT_TRUE(read);
    // The button id was read before the reader ran, so the recorded bytes match the sound data
    // with nothing in front.
    EXPECT_EQ(read->Body, sounds.Data);
    EXPECT_TRUE(Messages(ScriptId).empty());
}

TEST_F(ButtonDefTest, RecordListsEndAtTheTagEnd)
{
    // The terminating zero byte is missing: the records stop where the tag does, and the next tag
    // is read as usual.
    std::vector<uint8_t> body = SwfWriter::Id(5, SwfWriter::ButtonRecords({record(0x01, 3, 2)}, false));
    body.pop_back();
    SwfWriter w;
    // Two records in the following button show that the unterminated list took no bytes from the
    // next tag.
    w.Tag(7, body).DefineButton(6, {record(0x01, 8, 1), record(0x02, 9, 1)});
    Ptr<MovieData> data = Load(w, true);
    ASSERT_TRUE(Button(data.GetPtr(), 5));
    EXPECT_EQ(Button(data.GetPtr(), 5)->GetRecords().GetSize(), 1u);
    ASSERT_TRUE(Button(data.GetPtr(), 6));
    EXPECT_EQ(Button(data.GetPtr(), 6)->GetRecords().GetSize(), 2u);
    // A lone record of only a flags byte and a cut id: read as far as the tag goes, no more.
    SwfWriter cut;
    cut.Tag(34, {1, 0, 0, 0, 0x01, 3});
    data = Load(cut, true);
    // The two id bytes are complete, so the button is registered under id 1 although its body ends
    // early.
    EXPECT_TRUE(Button(data.GetPtr(), 1));
}

// The same button tag is placed inside a sprite and on the main timeline, and only the second may
// be found by id.
TEST_F(ButtonDefTest, ButtonsInsideSpritesAreNotRegistered)
{
    SwfWriter w;
    const size_t sprite = w.BeginSprite(20, 1);
    // This ShowFrame and End belong to the sprite; Load adds the movie's own pair after button 22.
    w.DefineButton2(21, false, {record(0x01, 3, 1)}).ShowFrame().End();
    w.EndSprite(sprite);
    w.DefineButton2(22, false, {record(0x01, 3, 1)});
    Ptr<MovieData> data = Load(w, true);
    EXPECT_FALSE(Button(data.GetPtr(), 21));
    EXPECT_TRUE(Button(data.GetPtr(), 22));
}

} // namespace
