// The sound tags read from written movies through the audio state's reader: DefineSound bodies as
// the bound resources hold them, bodies that claim more than they carry, the renderer's capability
// bits, StartSound and DefineButtonSound references, stream heads and blocks, and sound files.
#include "fx/media/swf/SoundTagReader.h"
#include "fx/load/ButtonDef.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/LoadStates.h"
#include "fx/load/MovieDef.h"
#include "fx/load/SpriteDef.h"
#include "fx/load/States.h"
#include "fx/load/ZlibSupport.h"
#include "fx/media/swf/SwfSound.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/fx/media/swf/SoundRecorders.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Lodestone;
using namespace Lodestone::Fx;
using LsTest::RecordingLog;
using LsTest::SwfWriter;
using SwfSoundTest::RecordingRenderer;
using SwfSoundTest::RecordingSample;

namespace
{

// Errors() picks out the log messages with this id.
constexpr uint32_t ErrorId = 0x31000;

// Writes the tag's seven fixed bytes, numbers low byte first, and then the data as given. Nothing
// ties count to the data, so a test can claim more than it holds. Compression 1 and rate 2 with
// 16-bit mono pack to 0x1A.
std::vector<uint8_t> DefineSoundBody(uint16_t id, uint8_t compression, uint8_t rate, bool is16, bool stereo,
                                     uint32_t count, const std::vector<uint8_t>& rest)
{
    std::vector<uint8_t> b = {uint8_t(id), uint8_t(id >> 8),
                              uint8_t(compression << 4 | rate << 2 | (is16 ? 2 : 0) | (stereo ? 1 : 0)),
                              uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24)};
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

// A stream head: playback as the stream; compression, rate code, 16-bit, stereo, samples per block.
std::vector<uint8_t> StreamHeadBody(uint8_t compression, uint8_t rate, bool is16, bool stereo, uint16_t samples,
                                    uint16_t seek = 0)
{
    const uint8_t fields = uint8_t(rate << 2 | (is16 ? 2 : 0) | (stereo ? 1 : 0));
    std::vector<uint8_t> b = {fields, uint8_t(compression << 4 | fields), uint8_t(samples), uint8_t(samples >> 8)};
    // The latency seek is part of the head for MP3 alone; with other codecs a given seek is
    // dropped.
    if (compression == 2) b.insert(b.end(), {uint8_t(seek), uint8_t(seek >> 8)});
    return b;
}

// Gives the sound id and the flag byte. Fields that the flags announce are not added: a caller
// appends them, or leaves them out to get a short tag.
std::vector<uint8_t> StartSoundBody(uint16_t id, uint8_t flags = 0)
{
    return {uint8_t(id), uint8_t(id >> 8), flags};
}

// Opens files of one folder by their plain names or full paths.
class FolderOpener final : public FileOpener
{
public:
    int Opens = 0;
    File* OpenFile(const char* path, int flags, int mode) override
    {
        // Counted before the attempt, so a file that is not there counts as an open too.
        ++Opens;
        return FileOpener::OpenFile(path, flags, mode);
    }
};

// A fresh temporary folder that is the working folder while it lives.
struct ScopedFolder
{
    // The process id in the name keeps test processes that run side by side apart. The previous
    // working folder is noted in the initializer list, before the body changes it.
    explicit ScopedFolder(const std::string& prefix)
        : Path(std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()))),
          Previous(std::filesystem::current_path())
    {
        // Clears what an earlier process with the same id may have left, so the folder starts
        // empty.
        std::filesystem::remove_all(Path);
        std::filesystem::create_directories(Path);
        std::filesystem::current_path(Path);
    }
    ~ScopedFolder()
    {
        std::error_code ignored;
        // Steps out of the folder before deleting it. The error_code forms are used because a
        // destructor must not throw.
        std::filesystem::current_path(Previous, ignored);
        std::filesystem::remove_all(Path, ignored);
    }
    std::filesystem::path Path, Previous;
};

// Loads movies written in memory through a real loader and the tag reader, with the recording
// renderer behind them. Load keeps each movie in Defs, and the lookup helpers go from a character
// id to the resource, and on to the sample data the renderer was given.
class SoundTagReaderTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        TheLog.Adopt(new RecordingLog());
        Renderer.Adopt(new RecordingRenderer);
        Reader.Adopt(new SwfSoundTagReader);
    }
    void TearDown() override
    {
        // Movies go before the loader that made them, then the reader, renderer and log they used,
        // and the kernel last.
        Defs.clear();
        TheLoader.reset();
        Reader.Clear();
        Renderer.Clear();
        TheLog.Clear();
        KernelFixture::TearDown();
    }

    // One loader for the test, so its movies share a resource library.
    MovieDef* Load(SwfWriter tags, FileOpener* opener = nullptr)
    {
        // The audio state is bound here once, but it holds the renderer itself, so a change to
        // Renderer->Caps still counts for later loads.
        if (!TheLoader)
        {
            Ptr<ZlibSupport> zlib;
            zlib.Adopt(new ZlibSupport());
            TheLoader = std::make_unique<Loader>(nullptr, zlib.GetPtr());
            TheLoader->SetLog(TheLog.GetPtr());
            Ptr<AudioState> audio;
            audio.Adopt(new AudioState(Renderer.GetPtr(), Reader.GetPtr()));
            TheLoader->SetState(State_Audio, audio.GetPtr());
        }
        Loader& loader = *TheLoader;
        // Stays set on the shared loader for later loads that pass no opener.
        if (opener) loader.SetState(State_FileOpener, opener);
        tags.ShowFrame().End();
        LsTest::MovieLayout layout;
        layout.FrameCount = 1;
        const std::vector<uint8_t> file = LsTest::BuildMovie(layout, tags.Data);
        Ptr<LoadStates> states;
        states.Adopt(new LoadStates(loader.GetLoaderImpl()));
        Ptr<MovieDef> def;
        def.Adopt(loader.GetLoaderImpl()->CreateMovieFromMemory(states.GetPtr(), file.data(), uint32_t(file.size()),
                                                                Loader::LoadWaitCompletion));
        // An EXPECT, because the fatal ASSERT forms cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(def);
        Defs.push_back(def);
        return def.GetPtr();
    }

    // The movie's content maps the id to a handle, and the handle is then resolved against this
    // movie's own binding. An unknown id or a null movie gives null.
    static Resource* ResourceOf(MovieDef* def, uint32_t id)
    {
        ResourceHandle handle;
        if (!def || !def->GetContent()->GetResourceHandle(id, &handle)) return nullptr;
        return handle.GetResource(&def->GetBinding()->GetResourceBinding());
    }
    SoundResource* SoundOf(MovieDef* def, uint32_t id)
    {
        Resource* r = ResourceOf(def, id);
        // The type code is compared before the cast, so an id of another kind of character gives
        // null and not a wrong pointer.
        return r && r->GetResourceTypeCode() == 0x404 ? static_cast<SoundResource*>(r) : nullptr;
    }
    // The data a sound resource's holder hands the renderer.
    Sound::SampleData* DataOf(MovieDef* def, uint32_t id)
    {
        SoundResource* sound = SoundOf(def, id);
        if (!sound || !sound->GetHolder()) return nullptr;
        // The cast holds because the renderer given here makes no other kind of sample.
        auto* sample = static_cast<RecordingSample*>(sound->GetHolder()->GetSoundSample(Renderer.GetPtr()));
        return sample ? sample->pData.GetPtr() : nullptr;
    }
    Sound::MemorySampleData* MemoryOf(MovieDef* def, uint32_t id)
    {
        // Null also when the data is of another kind, such as a sound file.
        return dynamic_cast<Sound::MemorySampleData*>(DataOf(def, id));
    }
    static SoundStreamDef* StreamOf(MovieDef* def)
    {
        return dynamic_cast<SoundStreamDef*>(static_cast<SoundStreamRecord*>(def->GetContent()->GetSoundStream()));
    }
    // Gives the error texts in the order logged. The capability test relies on Take emptying the
    // log: its third case expects no errors after the second case logged one. So call it once per
    // load and keep the result.
    std::vector<std::string> Errors()
    {
        std::vector<std::string> out;
        for (const RecordingLog::Message& m : TheLog->Take())
            if (m.Id == ErrorId) out.push_back(m.Text);
        return out;
    }

    Ptr<RecordingLog> TheLog;
    Ptr<RecordingRenderer> Renderer;
    Ptr<SwfSoundTagReader> Reader;
    std::vector<Ptr<MovieDef>> Defs;
    std::unique_ptr<Loader> TheLoader;
};

TEST_F(SoundTagReaderTest, DefineSoundBodiesBecomeTheResourcesSampleData)
{
    // 5,000 mono ADPCM frames in 4-bit codes (code size 2): two groups, 10,000 bytes decoded.
    std::vector<uint8_t> adpcm = {0x80}; // code size 2 in the top bits; the rest starts the data
    // Sized in bits: a group starts with 22 bits that carry its first sample, then has up to 4,095
    // codes of 4 bits. 1 + 4,095 and 1 + 903 make the 5,000 frames. With the rounding the buffer
    // is 2,507 bytes.
    adpcm.resize(1 + (6 + 22 + 4095 * 4 + 22 + 903 * 4 + 7) / 8, 0x11);
    SwfWriter tags;
    // Five sounds, one for each path through the reader: ADPCM, 8-bit PCM, 16-bit PCM with an odd
    // length, ADPCM with the 8-bit flag, and MP3.
    tags.Tag(14, DefineSoundBody(1, 1, 2, true, false, 5000, adpcm))
        .Tag(14, DefineSoundBody(2, 0, 0, false, false, 4, {0x80, 0xFF, 0x00, 0x7F}))
        .Tag(14, DefineSoundBody(3, 3, 1, true, false, 3, {1, 2, 3, 4, 5, 6, 7}))
        .Tag(14, DefineSoundBody(4, 1, 3, false, true, 1, {0x00, 0, 0, 0, 0, 0, 0})) // ADPCM flagged 8-bit
        .Tag(14, DefineSoundBody(5, 2, 3, true, true, 1152, {0x40, 0x00, 0xFF, 0xFB, 0x90}));
    MovieDef* def = Load(tags);
    EXPECT_TRUE(Errors().empty());

    Sound::MemorySampleData* a = MemoryOf(def, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetFormat(), 0x102u);
    EXPECT_EQ(a->GetRate(), 22050u);
    EXPECT_EQ(a->GetSampleCount(), 5000u);
    // Decoded to 16 bits: 5,000 mono frames of two bytes.
    EXPECT_EQ(a->GetDataSize(), 10000u);

    Sound::MemorySampleData* pcm = MemoryOf(def, 2);
    ASSERT_NE(pcm, nullptr);
    EXPECT_EQ(pcm->GetRate(), 5512u);
    // The tag's 8-bit samples are unsigned and the renderer's are signed, so the top bit of each
    // is flipped: 0x80, the silent middle, becomes 0, and 0x00 becomes 0x80.
    EXPECT_EQ(std::vector<uint8_t>(pcm->GetData(), pcm->GetData() + 4), (std::vector<uint8_t>{0, 0x7F, 0x80, 0xFF}));

    Sound::MemorySampleData* odd = MemoryOf(def, 3);
    ASSERT_NE(odd, nullptr);
    // Three 16-bit frames need six bytes, but the seventh that the tag carries is kept.
    EXPECT_EQ(odd->GetDataSize(), 7u);
    EXPECT_EQ(odd->GetData()[6], 7);

    Sound::MemorySampleData* narrow = MemoryOf(def, 4);
    ASSERT_NE(narrow, nullptr);
    // ADPCM decodes to 16 bits whatever the size flag says, so one stereo frame takes four bytes.
    EXPECT_EQ(narrow->GetFormat() & 0x7, 2u);
    EXPECT_EQ(narrow->GetDataSize(), 4u);

    Sound::MemorySampleData* mp3 = MemoryOf(def, 5);
    ASSERT_NE(mp3, nullptr);
    EXPECT_EQ(mp3->GetFormat(), 0x20Au);
    // The first two bytes of an MP3 body are the seek count and not audio: 0x40, 0x00 become 64,
    // and three of the five bytes remain as data.
    EXPECT_EQ(mp3->GetSeekSamples(), 0x40u);
    EXPECT_EQ(mp3->GetDataSize(), 3u);
    EXPECT_EQ(mp3->GetSampleCount(), 1152u);
}

TEST_F(SoundTagReaderTest, BodiesThatClaimMoreKeepWhatTheyHoldAndSayWhichTag)
{
    SwfWriter tags;
    // ADPCM count 0xFFFFFFFF in a 100-byte tag; PCM claiming 1,000 frames in 10 bytes; a tag cut
    // inside its fixed fields.
    std::vector<uint8_t> adpcm(93, 0x55);
    adpcm[0] = 0x00;
    tags.Tag(14, DefineSoundBody(7, 1, 0, true, false, 0xFFFFFFFF, adpcm))
        .Tag(14, DefineSoundBody(8, 0, 0, true, false, 1000, std::vector<uint8_t>(10, 1)))
        .Tag(14, {9, 0, 0x3E});
    MovieDef* def = Load(tags);
    const std::vector<std::string> errors = Errors();
    // One message for each of the three tags, in tag order.
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_NE(errors[0].find("DefineSound 7"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("DefineSound 8"), std::string::npos) << errors[1];
    EXPECT_NE(errors[2].find("DefineSound 9"), std::string::npos) << errors[2];

    Sound::MemorySampleData* a = MemoryOf(def, 7);
    ASSERT_NE(a, nullptr);
    // 93 bytes are 744 bits; without the 2 of the code size and the 22 of the group's start, 720
    // are left. That is 360 two-bit codes and the first sample, 361 frames, still inside one
    // group.
    EXPECT_EQ(a->GetSampleCount(), 1u + (93 * 8 - 2 - 22) / 2); // code size 0: 2-bit codes
    EXPECT_EQ(a->GetDataSize(), a->GetSampleCount() * 2);
    Sound::MemorySampleData* pcm = MemoryOf(def, 8);
    ASSERT_NE(pcm, nullptr);
    // Ten bytes hold five 16-bit frames, so the count is cut down from 1,000.
    EXPECT_EQ(pcm->GetSampleCount(), 5u);
    // The third tag ends before its sample count, so no sound is made for it at all.
    EXPECT_EQ(ResourceOf(def, 9), nullptr);
}

TEST_F(SoundTagReaderTest, SoundInfoStopsAtItsTagsEnd)
{
    SwfWriter tags;
    // An in point the tag does not hold; an envelope of 255 points with two held.
    std::vector<uint8_t> envelope = StartSoundBody(1, 0x08);
    envelope.push_back(255);
    // An envelope point is eight bytes, a 32-bit position and two 16-bit volumes, so 16 bytes make
    // two of the 255 announced.
    envelope.resize(envelope.size() + 16, 0x01);
    tags.Tag(14, DefineSoundBody(1, 3, 3, true, false, 2, {0, 0, 0, 0}))
        .Tag(15, StartSoundBody(1, 0x01))
        .Tag(15, envelope)
        .Tag(15, {1, 0});
    MovieDef* def = Load(tags);
    const std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "SOUNDINFO: the tag ends inside the record");
    EXPECT_EQ(errors[1], "SOUNDINFO: the tag ends before the record");
    FrameTagList frame = def->GetContent()->GetFrameTags(0);
    std::vector<const SoundPlayInfo*> infos;
    // Frame tags keep the movie's order, so infos[0] to infos[2] match the three StartSound tags
    // above.
    for (uint32_t i = 0; i < frame.TagCount; ++i)
        if (frame.pTagArray[i]->GetTagCode() == 15)
            infos.push_back(&static_cast<StartSoundTag*>(frame.pTagArray[i])->Def.PlayInfo);
    ASSERT_EQ(infos.size(), 3u);
    // The flag in the tag was set, but its value is missing, so the reader clears the flag and no
    // one uses a made-up in point.
    EXPECT_FALSE(infos[0]->HasInPoint);
    EXPECT_EQ(infos[0]->InPoint, 0u);
    // The array has the size of what was read, not of the announced count.
    EXPECT_EQ(infos[1]->Envelope.GetSize(), 2u);
    EXPECT_EQ(infos[1]->Envelope[1].Position, 0x01010101u);
    EXPECT_EQ(infos[2]->Envelope.GetSize(), 0u);
}

// Loads the same movie under three sets of capability bits. With 0x1 the MP3 sound and the
// stream's MP3 blocks go; with 0x4 the MP3 sound stays and the whole stream goes.
TEST_F(SoundTagReaderTest, CapabilityBitsDropMp3AndStreamSound)
{
    struct Case
    {
        uint32_t Caps;
        bool Mp3Kept, StreamKept;
    };
    const Case cases[] = {{0, true, true}, {0x1, false, false}, {0x4, true, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Caps);
        // Set before Load, because the tags are read, and the bits matter, while the movie loads.
        Renderer->Caps = c.Caps;
        SwfWriter tags;
        tags.Tag(14, DefineSoundBody(5, 2, 3, true, true, 1152, {0, 0, 0xFF, 0xFB, 0x90}))
            .Tag(15, StartSoundBody(5))
            .Tag(18, StreamHeadBody(2, 3, true, true, 1152))
            .Tag(19, {0x80, 0x04, 0, 0, 0xFF, 0xFB, 0x90, 0x64});
        MovieDef* def = Load(tags);
        const std::vector<std::string> errors = Errors();
        EXPECT_EQ(SoundOf(def, 5) != nullptr, c.Mp3Kept);
        if (c.Mp3Kept)
            EXPECT_TRUE(errors.empty());
        else
            EXPECT_EQ(errors, std::vector<std::string>{"StartSoundLoader - SoundId 5 is not defined"});
        SoundStreamDef* stream = StreamOf(def);
        // The block has eight bytes, of which the first four are its sample count and seek, so
        // four are stored.
        EXPECT_EQ(stream && stream->pBlocks && stream->pBlocks->GetTotalBytes() == 4, c.StreamKept);
        if (c.Caps == 0x1) EXPECT_NE(stream, nullptr); // the head stays; its MP3 blocks go
        if (c.Caps == 0x4) EXPECT_EQ(stream, nullptr);
    }
}

// Each part loads a movie of its own and reads the log afterwards, so its messages are not mixed
// with those of the others.
TEST_F(SoundTagReaderTest, StreamHeadsAndBlocks)
{
    {
        SwfWriter tags;
        tags.Tag(18, StreamHeadBody(3, 1, true, false, 0)).Tag(19, {1, 2, 3, 4});
        MovieDef* def = Load(tags);
        EXPECT_EQ(StreamOf(def), nullptr); // sample count 0: no stream, and its block has nowhere to go
        const std::vector<std::string> errors = Errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("SoundStreamBlock"), std::string::npos);
    }
    {
        // MP3 blocks of 4 and 2 bytes: the holder and end frame are set, nothing is appended.
        SwfWriter tags;
        // The first block is just its four-byte header and the second is too short even for that.
        // Both are passed over without a message.
        tags.Tag(45, StreamHeadBody(2, 3, true, true, 1152, 0x22)).Tag(19, {0x80, 0x04, 0, 0}).Tag(19, {1, 2});
        MovieDef* def = Load(tags);
        SoundStreamDef* stream = StreamOf(def);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->LatencySeek, 0x22u);
        ASSERT_TRUE(stream->pHolder);
        // The streamed bit is masked off; what remains is the same format that a DefineSound of
        // 16-bit stereo MP3 gets.
        EXPECT_EQ(stream->pHolder->GetFormat() & ~uint32_t(Sound::SampleFormat_Streamed), 0x20Au);
        EXPECT_EQ(stream->pBlocks->GetTotalBytes(), 0u);
        EXPECT_EQ(stream->pBlocks->GetSeekSamples(), 0x22u);
        // Both blocks lie in the same frame, so the stream starts and ends there although no bytes
        // were added.
        EXPECT_EQ(stream->StartFrame, stream->EndFrame);
        EXPECT_TRUE(Errors().empty());
    }
    {
        // ADPCM blocks of 10 stereo frames (2-bit codes) decode to 40 bytes each, 16-bit whatever the
        // head says; a short one keeps the frames it holds and says so.
        std::vector<uint8_t> block(1 + (6 + 44 + 9 * 4 + 7) / 8, 0x33);
        block[0] = 0x00;
        SwfWriter tags;
        tags.Tag(18, StreamHeadBody(1, 2, false, true, 10)).Tag(19, block).Tag(19, {0x00, 1, 2, 3, 4, 5, 6});
        MovieDef* def = Load(tags);
        SoundStreamDef* stream = StreamOf(def);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->pHolder->GetFormat() & 0x7, 2u);
        // The short block has 56 bits: 10 remain after the code size and the two 22-bit starts,
        // enough for two more frames. Three frames of four bytes make 12, so the total is 52.
        EXPECT_EQ(stream->pBlocks->GetTotalBytes(), 40u + 4 * (1 + (7 * 8 - 2 - 44) / 4));
        const std::vector<std::string> errors = Errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("SoundStreamBlock"), std::string::npos);
    }
}

TEST_F(SoundTagReaderTest, StartSoundAndButtonSoundReferences)
{
    SwfWriter tags;
    // Envelope: two points; loops 3; a DefineButtonSound of four empty entries; unknown ids.
    std::vector<uint8_t> start = StartSoundBody(1, 0x0C);
    // In the order the record is read: a loop count of 3, two points, then the first point with
    // position 0x0000AC44 (44,100) and volumes 0x8000 and 0x4000.
    start.insert(start.end(), {3, 0, 2, 0x44, 0xAC, 0, 0, 0, 0x80, 0, 0x40});
    // The second point, all zero; without these eight bytes the envelope would be cut to one
    // point.
    start.insert(start.end(), {0, 0, 0, 0, 0, 0, 0, 0});
    std::vector<LsTest::ButtonRecordLayout> records(1);
    records[0].States = 1;
    records[0].CharacterId = 1;
    records[0].Depth = 1;
    // Button 20 has sound ids of zero, for which no sound info follows. Button 21 is never
    // defined. Button 22 names itself first and the real sound 1 second.
    tags.Tag(14, DefineSoundBody(1, 3, 3, true, false, 2, {0, 0, 0, 0}))
        .Tag(15, start)
        .Tag(15, StartSoundBody(99))
        .DefineButton2(20, false, records)
        .Tag(17, {20, 0, 0, 0, 0, 0, 0, 0, 0, 0})
        .Tag(17, {21, 0, 1, 0, 0})
        .DefineButton2(22, false, records)
        .Tag(17, {22, 0, 22, 0, 0, 1, 0, 0, 0, 0, 0}); // a sound id naming the button itself
    MovieDef* def = Load(tags);
    EXPECT_EQ(Errors(), (std::vector<std::string>{"StartSoundLoader - SoundId 99 is not defined",
                                                  "ButtonDef 21 referenced in ButtonSound tag not found"}));

    FrameTagList frame = def->GetContent()->GetFrameTags(0);
    StartSoundTag* startTag = nullptr;
    // Keeps the last StartSound of the frame. As its id turns out to be 1, the later tag for the
    // unknown sound 99 left nothing in the frame.
    for (uint32_t i = 0; i < frame.TagCount; ++i)
        if (frame.pTagArray[i]->GetTagCode() == 15) startTag = static_cast<StartSoundTag*>(frame.pTagArray[i]);
    ASSERT_NE(startTag, nullptr);
    const SoundPlayInfo& info = startTag->Def.PlayInfo;
    EXPECT_EQ(startTag->Def.SoundId, 1);
    EXPECT_TRUE(info.HasLoops && info.HasEnvelope && info.SyncStop == 0);
    EXPECT_EQ(info.LoopCount, 3);
    ASSERT_EQ(info.Envelope.GetSize(), 2u);
    EXPECT_EQ(info.Envelope[0].Position, 44100u);
    EXPECT_EQ(info.Envelope[0].Left, 0x8000);
    EXPECT_EQ(info.Envelope[0].Right, 0x4000);

    auto* button = static_cast<ButtonDef*>(ResourceOf(def, 20));
    ASSERT_NE(button, nullptr);
    auto* sounds = dynamic_cast<SwfButtonSoundDef*>(button->GetSoundDef());
    ASSERT_NE(sounds, nullptr);
    // Id 0 stands for no sound: the entry stays empty and logs nothing.
    for (const StartSoundDef& entry : sounds->Sounds)
    {
        EXPECT_EQ(entry.SoundId, 0);
        EXPECT_TRUE(entry.Handle.IsNull());
    }
    // The entry keeps no hold on its own button: the two would hold each other for good.
    auto* self = dynamic_cast<SwfButtonSoundDef*>(static_cast<ButtonDef*>(ResourceOf(def, 22))->GetSoundDef());
    ASSERT_NE(self, nullptr);
    // The id is kept as it was read even though the handle stays empty.
    EXPECT_EQ(self->Sounds[0].SoundId, 22);
    EXPECT_TRUE(self->Sounds[0].Handle.IsNull());
    EXPECT_EQ(self->Sounds[1].SoundId, 1);
    // A valid sound is kept as an index, to be resolved through the movie's binding when it is
    // needed.
    EXPECT_TRUE(self->Sounds[1].Handle.IsIndex());
}

TEST_F(SoundTagReaderTest, SoundInfoWithoutFlagsLeavesEverythingEmpty)
{
    SwfWriter tags;
    tags.Tag(14, DefineSoundBody(1, 3, 3, true, false, 2, {0, 0, 0, 0})).Tag(15, StartSoundBody(1, 0));
    MovieDef* def = Load(tags);
    FrameTagList frame = def->GetContent()->GetFrameTags(0);
    // Has to stop the test when the list is empty, since TagCount - 1 below would wrap around.
    ASSERT_GE(frame.TagCount, 1u);
    auto* tag = static_cast<StartSoundTag*>(frame.pTagArray[frame.TagCount - 1]);
    ASSERT_EQ(tag->GetTagCode(), 15u);
    const SoundPlayInfo& info = tag->Def.PlayInfo;
    EXPECT_EQ(info.InPoint, 0u);
    EXPECT_EQ(info.OutPoint, 0u);
    EXPECT_EQ(info.LoopCount, 0);
    EXPECT_EQ(info.Envelope.GetSize(), 0u);
    // Checks the flags as well as the values, since a zero in point with its flag set would still
    // mean something to a player.
    EXPECT_FALSE(info.HasInPoint || info.HasOutPoint || info.HasLoops || info.HasEnvelope || info.SyncStop ||
                 info.SyncNoMultiple);
}

// Two movies from one loader name the same file under different ids. The file is looked up once,
// and both ids lead to the same resource.
TEST_F(SoundTagReaderTest, SoundFilesAreSharedThroughOneOpenerAndMissingOnesSaySo)
{
    // The movie is made from memory: it has no folder, so its files are the working folder's.
    const ScopedFolder folder("ls-soundfiles-");
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // movie loads. Four bytes are enough, since nothing here decodes them.
    std::ofstream("tone.wav") << "RIFF";
    auto external = [](uint16_t id, const std::string& name)
    {
        SwfWriter body;
        // The checks below read back three of these: 44,100 is followed by the sample count 100
        // and the seek 7, and the file name comes last, after the export name.
        body.U16(id).U16(1).U16(0).U16(0).U32(44100).U32(100).U32(7).String("exported").String(name);
        return body.Data;
    };
    Ptr<FolderOpener> opener;
    opener.Adopt(new FolderOpener);
    SwfWriter first, second;
    first.Tag(1006, external(1, "tone.wav")).Tag(1006, external(2, "missing.wav"));
    second.Tag(1006, external(3, "tone.wav"));
    MovieDef* a = Load(first, opener.GetPtr());
    MovieDef* b = Load(second, opener.GetPtr());
    SoundResource* one = SoundOf(a, 1);
    ASSERT_NE(one, nullptr) << testing::PrintToString(Errors());
    // The same object, not two equal ones: the second movie found it in the library.
    EXPECT_EQ(one, SoundOf(b, 3));
    EXPECT_EQ(SoundOf(a, 2), nullptr);
    // One open for tone.wav and one for the missing file.
    EXPECT_EQ(opener->Opens, 2); // the second movie's file is the library's
    auto* file = dynamic_cast<Sound::FileSampleData*>(DataOf(a, 1));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::string(file->GetFileName()), "tone.wav");
    EXPECT_EQ(file->GetSeekSamples(), 7u);
    EXPECT_EQ(file->GetSampleCount(), 100u);
    const std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Failed to load sound 'missing.wav'");
}

TEST_F(SoundTagReaderTest, SoundFilesOutsideTheMovieFolderAreNotThere)
{
    const ScopedFolder folder("ls-soundescape-");
    // A sibling of the working folder. It lies outside ScopedFolder's care, so the test removes it
    // itself at the end.
    const std::string away = folder.Path.string() + "-away";
    std::filesystem::create_directories(away);
    // The file really exists, so a name that got through would open and load; a message can then
    // come only from the name being refused.
    std::ofstream(away + "/secret.wav") << "RIFF";
    // A link inside the folder that leads out of it, so a check of the name's text alone would not
    // notice.
    std::filesystem::create_directory_symlink(away, "planted");
    const std::string up = "../" + std::filesystem::path(away).filename().string() + "/secret.wav";
    // Four ways out: a full path, a climb with two dots, a link in the folder, and a path whose
    // leading separator is a backslash.
    const std::string names[] = {away + "/secret.wav", up, "planted/secret.wav",
                                 "\\" + std::filesystem::path(away + "/secret.wav").relative_path().string()};
    Ptr<FolderOpener> opener;
    opener.Adopt(new FolderOpener);
    for (const std::string& name : names)
    {
        SCOPED_TRACE(name);
        SwfWriter external, stream, tags;
        external.U16(1).U16(1).U16(0).U16(0).U32(44100).U32(100).U32(0).String("exported").String(name);
        stream.U16(1).U16(0).U16(0).U32(44100).U32(576).U32(0).U32(0).U32(1).String(name);
        tags.Tag(1006, external.Data).Tag(1007, stream.Data);
        MovieDef* def = Load(tags, opener.GetPtr());
        EXPECT_EQ(SoundOf(def, 1), nullptr);
        EXPECT_EQ(StreamOf(def), nullptr);
        const std::vector<std::string> errors = Errors();
        // Two equal messages, one for the sound tag and one for the stream tag, which carry the
        // same name.
        EXPECT_EQ(errors, std::vector<std::string>(2, "Failed to load sound '" + name + "'"));
    }
    // The names are turned down before the opener is asked for anything.
    EXPECT_EQ(opener->Opens, 0);
    std::filesystem::remove_all(away);
}

TEST_F(SoundTagReaderTest, FileNamesWithoutTheirEndStopAtTheTagsEnd)
{
    // Both names lack their NUL; the next tag's bytes (a frame label) are not part of them.
    const ScopedFolder folder("ls-absent-");
    // Also the start of both file names, which name nothing in the empty folder.
    const std::string base = "ls-absent-";
    SwfWriter external, stream, tags;
    external.U16(1).U16(1).U16(0).U16(0).U32(44100).U32(100).U32(0).String("exported");
    // Written byte by byte because String would add the NUL that this test leaves out.
    for (char c : base + "sound")
        external.U8(uint8_t(c));
    stream.U16(1).U16(0).U16(0).U32(44100).U32(576).U32(0).U32(0).U32(1);
    for (char c : base + "stream")
        stream.U8(uint8_t(c));
    // A label follows each unfinished name directly, so a reader that ran on would pick up its
    // letters.
    tags.Tag(1006, external.Data)
        .Tag(43, {'l', 'a', 'b', 'e', 'l', 0})
        .Tag(1007, stream.Data)
        .Tag(43, {'n', 0});
    MovieDef* def = Load(tags);
    const std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    // The quoted name shows where reading stopped: nothing of the label comes after it.
    EXPECT_EQ(errors[0], "Failed to load sound '" + base + "sound'");
    SoundStreamDef* head = StreamOf(def);
    // The stream keeps its holder although its file is not there, and so its name can be checked
    // through the data.
    ASSERT_TRUE(head && head->pHolder);
    // The recording renderer makes a sample from any data without opening a file, which lets the
    // name be read back.
    auto* sample = static_cast<RecordingSample*>(head->pHolder->GetSoundSample(Renderer.GetPtr()));
    ASSERT_NE(sample, nullptr);
    auto* file = dynamic_cast<Sound::FileSampleData*>(sample->pData.GetPtr());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::string(file->GetFileName()), base + "stream");
}

} // namespace
