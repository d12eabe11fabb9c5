// Every DefineSound of the conformance corpus (script and timeline movies), read, bound and played on
// the real renderer over a manual mixer: a sound of a compression the renderer knows gives a sample
// whose channel plays; one it does not know (the G.711 ones) gives none and nothing else fails.
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "fx/load/States.h"
#include "fx/load/ZlibSupport.h"
#include "fx/media/SoundChannel.h"
#include "fx/media/sound/SoundRendererFMOD.h"
#include "fx/media/swf/SoundTagReader.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

namespace fs = std::filesystem;

// The uncompressed tags of an FWS or CWS file (other files give nothing).
std::vector<uint8_t> TagBytes(const std::vector<uint8_t>& file)
{
    // Eight header bytes and at least one byte of body. The first letter, checked below, tells
    // plain from compressed.
    if (file.size() < 9 || file[1] != 'W' || file[2] != 'S') return {};
    std::vector<uint8_t> body;
    if (file[0] == 'F')
        body.assign(file.begin() + 8, file.end());
    else if (file[0] == 'C')
    {
        // The header's length covers the whole uncompressed file, its own eight bytes included,
        // hence the subtraction below. The top byte is widened before its shift to keep it out of
        // the sign bit.
        uLongf size = uLongf(file[4] | file[5] << 8 | file[6] << 16 | uint32_t(file[7]) << 24);
        // The length comes from the file and sets the size of a buffer, so it is held to 64 MiB;
        // below 8 the subtraction would wrap.
        if (size < 8 || size > (64u << 20)) return {};
        body.resize(size - 8);
        uLongf got = uLongf(body.size());
        const int z = uncompress(body.data(), &got, file.data() + 8, uLong(file.size() - 8));
        // Z_BUF_ERROR means the data holds more than the declared length. What fitted is still
        // good for a tag search, so it is kept, cut to the bytes written.
        if (z != Z_OK && z != Z_BUF_ERROR) return {};
        body.resize(got);
    }
    if (body.empty()) return {};
    // The frame rectangle is a five-bit width and four fields of that many bits, rounded up to
    // bytes. A first byte of 0x78 gives 15 bits: 5 + 60 = 65 bits, so 9 bytes. The four bytes
    // after it are frame rate and frame count.
    const size_t rect = (5 + 4 * (body[0] >> 3) + 7) / 8;
    if (body.size() < rect + 4) return {};
    body.erase(body.begin(), body.begin() + long(rect + 4));
    return body;
}

// Walks the top-level tag headers without reading bodies, and stops at an End tag, at a long
// header that is cut off or when the bytes run out.
bool HasDefineSound(const std::vector<uint8_t>& tags)
{
    for (size_t at = 0; at + 2 <= tags.size();)
    {
        // The code is in the upper ten bits and a short length in the lower six: 0x0385 is code 14
        // with 5 bytes. A length of 63 says that the real one follows in four bytes.
        const uint32_t header = tags[at] | tags[at + 1] << 8;
        at += 2;
        // Held in 64 bits so that a long tag's full 32-bit length is added to the position
        // unchanged; one past the end simply ends the loop.
        uint64_t length = header & 63;
        if (length == 63)
        {
            if (at + 4 > tags.size()) return false;
            length = tags[at] | tags[at + 1] << 8 | tags[at + 2] << 16 | uint64_t(tags[at + 3]) << 24;
            at += 4;
        }
        if ((header >> 6) == 14) return true;
        if ((header >> 6) == 0) return false;
        at += length;
    }
    return false;
}

// Collects the sounds that VisitResources hands out. The pointers are plain and hold no reference,
// so the movie definition has to outlive their use.
struct SoundVisitor final : MovieDef::ResourceVisitor
{
    void Visit(MovieDef*, Resource* resource, uint32_t, const char*) override
    {
        // The low byte of the type code is masked off, so 0x404 passes as 0x400.
        if ((resource->GetResourceTypeCode() & 0xFF00) == 0x400) Sounds.push_back(static_cast<SoundResource*>(resource));
    }
    std::vector<SoundResource*> Sounds;
};

// Holds one manual mixer and one real renderer for the whole corpus, with the renderer's clock
// taken from the mixer's sample count.
class SoundCorpusTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        port::audio::MixerSettings settings;
        settings.output = port::audio::OutputKind::Manual;
        settings.sampleRate = 48000;
        settings.outputChannels = 2;
        ASSERT_TRUE(Mixer.init(settings));
        Renderer = Sound::SoundRendererFMOD::Create();
        ASSERT_TRUE(Renderer->Initialize(&Mixer, true, false));
        Renderer->SetTickSource([this] { return Mixer.masterGroup().clock() * 1000000 / 48000; });
    }
    void TearDown() override
    {
        // The renderer goes before the mixer it plays on, and the mixer before the kernel.
        // Renderer is null if SetUp stopped before creating it.
        if (Renderer)
        {
            Renderer->Finalize();
            Renderer->Release();
        }
        Mixer.shutdown();
        KernelFixture::TearDown();
    }

    port::audio::Mixer Mixer;
    Sound::SoundRendererFMOD* Renderer = nullptr;
};

// Works in two passes. The first only looks for files with a DefineSound tag, so the second can
// demand that each listed movie loads and has at least one sound.
TEST_F(SoundCorpusTest, EveryDefineSoundLoadsAndPlays)
{
    std::vector<fs::path> files;
    for (const char* folder : {"avm2", "swf-corpus"})
    {
        const fs::path root = fs::path(LS_CONFORMANCE_DIR) / folder;
        // A folder that is not there is passed over; the file count below is what notices a
        // missing corpus.
        if (!fs::exists(root)) continue;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(root))
        {
            if (!e.is_regular_file() || e.path().extension() != ".swf") continue;
            std::ifstream in(e.path(), std::ios::binary);
            const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
            if (HasDefineSound(TagBytes(bytes))) files.push_back(e.path());
        }
    }
    // Without this floor an empty corpus would run no checks and look like a pass.
    ASSERT_GE(files.size(), 10u) << "the corpus is missing: " << LS_CONFORMANCE_DIR;

    Ptr<SwfSoundTagReader> reader;
    reader.Adopt(new SwfSoundTagReader);
    Ptr<AudioState> audio;
    audio.Adopt(new AudioState(Renderer, reader.GetPtr()));
    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    size_t played = 0, refused = 0;
    for (const fs::path& path : files)
    {
        SCOPED_TRACE(path.string());
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        // A new loader for each file, while the audio state, reader and zlib support are shared
        // across the corpus.
        Loader loader(nullptr, zlib.GetPtr());
        loader.SetLog(nullptr);
        loader.SetState(State_Audio, audio.GetPtr());
        Ptr<LoadStates> states;
        states.Adopt(new LoadStates(loader.GetLoaderImpl()));
        Ptr<MovieDef> def;
        def.Adopt(loader.GetLoaderImpl()->CreateMovieFromMemory(states.GetPtr(), bytes.data(), uint32_t(bytes.size()),
                                                                Loader::LoadWaitCompletion));
        ASSERT_TRUE(def);
        SoundVisitor visitor;
        def->VisitResources(&visitor, MovieDef::ResourceVisitor::Visit_Sounds);
        EXPECT_FALSE(visitor.Sounds.empty());
        for (SoundResource* sound : visitor.Sounds)
        {
            SoundDataHolder* holder = sound->GetHolder();
            ASSERT_NE(holder, nullptr);
            Sound::SoundSample* sample = holder->GetSoundSample(Renderer);
            // A format without any compression bit is how the reader marks a sound the renderer
            // cannot play. The holder then has to give no sample, and the sound counts as refused.
            if (!(holder->GetFormat() & Sound::SampleFormat_CompressionMask))
            {
                EXPECT_EQ(sample, nullptr);
                ++refused;
                continue;
            }
            ASSERT_NE(sample, nullptr);
            EXPECT_GT(sample->GetDuration(), 0.0f);
            Ptr<Sound::SoundChannel> channel;
            // Adopt takes over the reference PlaySample returns, so the channel is released at the
            // end of this pass.
            channel.Adopt(Renderer->PlaySample(sample, false));
            ASSERT_TRUE(channel);
            EXPECT_TRUE(channel->IsPlaying());
            std::vector<float> out;
            // A tenth of a second is mixed, enough to run the decoder on this sound's data without
            // playing it to the end.
            Mixer.advance(4800, &out);
            Renderer->Update();
            // Stopped before the next sound starts, so channels do not pile up in the mixer over
            // the corpus.
            channel->Stop();
            ++played;
        }
    }
    // Guards against a run in which the movies load but nearly all sounds are refused.
    EXPECT_GE(played, 10u);
    EXPECT_LT(refused, played);
}

} // namespace
