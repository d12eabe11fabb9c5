// SWF sound on the real renderer over a manual mixer, in a movie of the test engine:
// - MP3 stream sound in step with its timeline: a movie of SoundStreamHead2 and 41 SoundStreamBlocks at
//   10 frames per second (whole MP3 frames per block, made with the sound-file library's encoder), read
//   through the audio state's reader and played frame by frame; every 15 frames the channel's position
//   is within 0.1 s of the frame's time;
// - a StartSound whose envelope has 255 points reaching hours into the sound.
#include "fx/core/Sprite.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "fx/load/States.h"
#include "fx/load/ZlibSupport.h"
#include "fx/media/sound/SoundRendererFMOD.h"
#include "fx/media/swf/SoundTagReader.h"
#include "fx/media/swf/SwfSound.h"
#include "tests/fx/core/support/MovieFixture.h"
#include "tests/fx/core/support/SpriteSupport.h"
#include "tests/fx/load/SwfWriter.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace FakeCore;

namespace
{

constexpr uint32_t Rate = 44100;
// 4,410 samples, which fits the two bytes the stream head has for it.
constexpr uint32_t SamplesPerFrame = Rate / 10;
constexpr int Blocks = 41;

// Seconds of a stereo tone as MP3 bytes; empty without an encoder.
std::vector<uint8_t> EncodeMp3(double seconds)
{
    // mkdtemp writes the final name over the six X's, so the string must be writable and is used
    // as the path afterwards.
    std::string dir = (std::filesystem::temp_directory_path() / "ls-renderermovie-XXXXXX").string();
    if (!mkdtemp(dir.data())) return {};
    const std::string path = dir + "/tone.mp3";
    SF_INFO info{};
    info.samplerate = Rate;
    info.channels = 2;
    info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    std::vector<uint8_t> out;
    // sf_open gives null when the library cannot write MP3; the folder is still removed and the
    // empty result makes the test skip.
    if (SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info))
    {
        const size_t frames = size_t(seconds * Rate);
        std::vector<float> block(frames * 2);
        for (size_t i = 0; i < frames; ++i)
            block[i * 2] = block[i * 2 + 1] = 0.3f * float(std::sin(2 * M_PI * 440.0 * double(i) / Rate));
        sf_writef_float(f, block.data(), sf_count_t(frames));
        sf_close(f);
        std::ifstream in(path, std::ios::binary);
        out.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::remove_all(dir);
    return out;
}

// The MPEG-1 layer III frames of a file (1,152 samples each), an ID3v2 tag skipped.
std::vector<std::vector<uint8_t>> Mp3Frames(const std::vector<uint8_t>& mp3)
{
    // Kilobits per second by the header's four-bit index. The zeros at index 0 and 15 have no
    // usable length and end the walk.
    static const int bitrates[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int rates[4] = {44100, 48000, 32000, 0};
    std::vector<std::vector<uint8_t>> frames;
    size_t at = 0;
    // The tag's size is stored with seven bits per byte and leaves out its own ten-byte header.
    // Size bytes 0, 0, 2, 1 give 257, so the audio starts at 267.
    if (mp3.size() > 10 && mp3[0] == 'I' && mp3[1] == 'D' && mp3[2] == '3')
        at = 10 + (size_t(mp3[6] & 0x7F) << 21 | size_t(mp3[7] & 0x7F) << 14 | size_t(mp3[8] & 0x7F) << 7 |
                   size_t(mp3[9] & 0x7F));
    while (at + 4 <= mp3.size())
    {
        // Eleven sync bits, MPEG-1 and layer III; the lowest bit of the second byte, the checksum
        // flag, may be either. Other bytes are stepped over one at a time until a header fits.
        if (mp3[at] != 0xFF || (mp3[at + 1] & 0xFE) != 0xFA)
        {
            ++at;
            continue;
        }
        const int bitrate = bitrates[mp3[at + 2] >> 4] * 1000;
        const int rate = rates[(mp3[at + 2] >> 2) & 3];
        if (!bitrate || !rate) break;
        // 1,152 samples are 144 bytes per bit-per-second over the rate, plus the padding bit. At
        // 128 kbit/s and 44,100 Hz that is 417 bytes, or 418 padded.
        const size_t length = size_t(144 * bitrate / rate + ((mp3[at + 2] >> 1) & 1));
        // A last frame that is cut short is left out, so callers get whole frames.
        if (at + length > mp3.size()) break;
        frames.emplace_back(mp3.begin() + long(at), mp3.begin() + long(at + length));
        at += length;
    }
    return frames;
}

// Puts a real renderer and an audio state on the fixture's movie. The mixer is manual: no time
// passes until a test calls advance, so positions can be compared with exact frame times.
class RendererMovieTest : public MovieFixture<>
{
protected:
    void SetUp() override
    {
        MovieFixture::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // checked here before Movie is used.
        if (HasFatalFailure()) return;
        port::audio::MixerSettings settings;
        settings.output = port::audio::OutputKind::Manual;
        settings.sampleRate = 48000;
        settings.outputChannels = 2;
        ASSERT_TRUE(Mixer.init(settings));
        Renderer = Sound::SoundRendererFMOD::Create();
        ASSERT_TRUE(Renderer->Initialize(&Mixer, true, false));
        // Turns the mixer's sample clock into microseconds, so the renderer's time moves with
        // advance and not with the wall clock: 4,800 samples become 100,000.
        Renderer->SetTickSource([this] { return Mixer.masterGroup().clock() * 1000000 / 48000; });
        Ptr<SwfSoundTagReader> reader;
        reader.Adopt(new SwfSoundTagReader);
        Movie->pAudioState.Adopt(new AudioState(Renderer, reader.GetPtr(), 0.1f, 15, 2));
        Movie->FrameTime = 0.1f;
    }
    void TearDown() override
    {
        // The order matters: the movie definition, the sprite and the audio state let go of their
        // sounds first, then the renderer is finalized and released, and the mixer it was given by
        // pointer is shut down last. The null checks cover a SetUp that stopped early.
        Def.Clear();
        Target.Clear();
        if (Movie) Movie->pAudioState.Clear();
        if (Renderer)
        {
            Renderer->Finalize();
            Renderer->Release();
        }
        Mixer.shutdown();
        MovieFixture::TearDown();
    }

    port::audio::Mixer Mixer;
    Sound::SoundRendererFMOD* Renderer = nullptr;
    Ptr<MovieDef> Def;
    Ptr<Sprite> Target;
};

TEST_F(RendererMovieTest, Mp3StreamStaysInStepWithTheFrames)
{
    // 4.6 seconds of tone for 4.1 seconds of timeline, so the MP3 frames do not run out before the
    // last block.
    const std::vector<std::vector<uint8_t>> mp3 = Mp3Frames(EncodeMp3(Blocks * 0.1 + 0.5));
    if (mp3.empty()) GTEST_SKIP() << "the sound-file library has no MP3 encoder";
    LsTest::SwfWriter tags;
    // Head: playback and stream 44.1 kHz 16-bit stereo MP3, 4,410 samples per block, no latency seek.
    tags.Tag(45, {0x0F, 0x2F, uint8_t(SamplesPerFrame), uint8_t(SamplesPerFrame >> 8), 0, 0});
    size_t next = 0;
    uint64_t written = 0;
    for (int block = 0; block < Blocks; ++block)
    {
        // Whole MP3 frames up to this frame's end.
        std::vector<uint8_t> body = {0, 0, 0, 0};
        uint32_t samples = 0;
        // The test runs on the total written so far, so what one block has too much the next has
        // less and the blocks never drift from the timeline. The first five blocks get four MP3
        // frames (4,608 samples) and the sixth gets three, since 26,496 samples already pass its
        // end at 26,460.
        while (next < mp3.size() && written < uint64_t(block + 1) * SamplesPerFrame)
        {
            body.insert(body.end(), mp3[next].begin(), mp3[next].end());
            written += 1152;
            samples += 1152;
            ++next;
        }
        // Fills in the block's sample count, low byte first, once it is known: 4,608 is 0x1200, so
        // 0x00 and 0x12. The other two bytes, the seek, stay zero.
        body[0] = uint8_t(samples);
        body[1] = uint8_t(samples >> 8);
        tags.Tag(19, body, true).ShowFrame();
    }
    tags.End();
    LsTest::MovieLayout layout;
    // The header holds the rate as 8.8 fixed point, so 2,560 is 10 frames per second.
    layout.FrameRate = 10 * 256;
    layout.FrameCount = Blocks;
    const std::vector<uint8_t> file = LsTest::BuildMovie(layout, tags.Data);
    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    Loader loader(nullptr, zlib.GetPtr());
    loader.SetLog(nullptr);
    loader.SetState(State_Audio, Movie->pAudioState.GetPtr());
    Ptr<LoadStates> states;
    states.Adopt(new LoadStates(loader.GetLoaderImpl()));
    Def.Adopt(loader.GetLoaderImpl()->CreateMovieFromMemory(states.GetPtr(), file.data(), uint32_t(file.size()),
                                                            Loader::LoadWaitCompletion));
    ASSERT_TRUE(Def);
    auto* stream = dynamic_cast<SoundStreamDef*>(static_cast<SoundStreamRecord*>(Def->GetContent()->GetSoundStream()));
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(stream->pBlocks);
    // EndFrame is the frame of the last block, not one past it: 41 blocks give a difference of 40.
    EXPECT_EQ(stream->EndFrame - stream->StartFrame, uint32_t(Blocks - 1));

    Target.Adopt(new (Movie->GetHeap()) TestSprite(nullptr, nullptr, Movie->ScriptRoot.GetPtr(), nullptr, 1));
    int checks = 0;
    float loudest = 0;
    // Plays 40 frames, offsets 0 to 39. ProcessFrame puts the channel on the sprite, the position
    // is checked, and only then does the mixer move on by one movie frame.
    for (uint32_t frame = stream->StartFrame; frame < stream->EndFrame; ++frame)
    {
        ASSERT_TRUE(stream->ProcessFrame(frame, Target.GetPtr(), Movie));
        SoundChannel* channel = Target->GetStreamingSound();
        ASSERT_NE(channel, nullptr);
        if (frame > stream->StartFrame && (frame - stream->StartFrame) % 15 == 0)
        {
            // At offset 15 the mixer has been advanced 15 times by 0.1 s, so the channel should be
            // near 1.5 s.
            const float expected = float(frame - stream->StartFrame) * 0.1f;
            EXPECT_NEAR(channel->GetPosition(), expected, 0.1f) << "frame " << frame;
            ++checks;
        }
        std::vector<float> out;
        // 4,800 samples at 48,000 Hz are 0.1 s, one frame of the movie.
        Mixer.advance(4800, &out);
        for (float v : out)
            loudest = std::max(loudest, std::fabs(v));
        Renderer->Update();
    }
    // Offsets 15 and 30 are the two multiples of 15 in the range; the count shows that the
    // position check really ran.
    EXPECT_EQ(checks, 2);
    EXPECT_GT(loudest, 0.1f); // the tone was heard
    // Takes the channel off the sprite while the renderer and mixer are still up.
    Target->SetStreamingSound(nullptr);
}

TEST_F(RendererMovieTest, AnEnvelopeOfHoursPlaysAndEnds)
{
    // Half a second of 22,050 Hz PCM, its envelope points spread up to 2^32 - 1 samples (27 hours).
    Ptr<Sound::MemorySampleData> data;
    // 11,025 mono samples at 22,050 Hz last half a second and take 22,050 bytes at two bytes each.
    data.Adopt(new Sound::MemorySampleData(Sound::SampleFormat_PCM | 2, 22050, 11025, 22050));
    for (uint32_t i = 0; i < 11025; ++i)
    {
        const int16_t v = int16_t(8000 * std::sin(0.1 * i));
        std::memcpy(data->GetData() + i * 2, &v, 2);
    }
    Ptr<SoundDataHolder> holder;
    holder.Adopt(new SoundDataHolder(data.GetPtr()));
    Ptr<SoundResource> sound;
    sound.Adopt(new SoundResource(holder.GetPtr(), ResourceKey(), 4));
    StartSoundDef start;
    start.Handle = ResourceHandle(sound.GetPtr());
    start.PlayInfo.HasEnvelope = 1;
    start.PlayInfo.Envelope.Resize(255);
    // The product is formed in 64 bits, as it would overflow 32 from the second step on. The last
    // point lands exactly on 0xFFFFFFFF, while one volume climbs from 0 to 65,278 and the other
    // falls from 65,535 to 257. Point 1 already lies at 16,909,320, far past the end of the sound.
    for (uint32_t i = 0; i < 255; ++i)
        start.PlayInfo.Envelope[i] = {uint32_t(uint64_t(0xFFFFFFFF) * i / 254), uint16_t(i * 257), uint16_t(65535 - i * 257)};
    Target.Adopt(new (Movie->GetHeap()) TestSprite(nullptr, nullptr, Movie->ScriptRoot.GetPtr(), nullptr, 1));
    start.Execute(Target.GetPtr());
    ASSERT_TRUE(Target->HasActiveSounds());
    EXPECT_EQ(sound->PlayingCount, 1);
    float loudest = 0;
    // Ten steps of 0.1 s are one second, twice the sound's length, so it has time to end.
    for (int step = 0; step < 10; ++step)
    {
        std::vector<float> out;
        Mixer.advance(4800, &out);
        for (float v : out)
            loudest = std::max(loudest, std::fabs(v));
        // The renderer is updated before the sprite, so the sprite looks at channels whose state
        // is current when it drops the ended ones.
        Renderer->Update();
        Target->UpdateActiveSounds();
    }
    EXPECT_GT(loudest, 0.0f);
    EXPECT_FALSE(Target->HasActiveSounds()); // ended after its half second
    // The count goes back to zero along with the sprite's active sound, so the envelope's far
    // points do not keep the sound playing.
    EXPECT_EQ(sound->PlayingCount, 0);
}

} // namespace
