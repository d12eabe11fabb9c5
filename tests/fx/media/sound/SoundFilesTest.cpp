// Sound files through the renderer: the corpus's MP3 files and WAV files made here keep the lengths
// their decoding libraries report and play to their exact end; bad files and data give no sample.
// test-options: tsan
#include "SoundFixture.h"
#include "tests/port/audio/AudioTestFiles.h"

#include <gtest/gtest.h>
#include <mpg123.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace
{

using namespace SoundTest;

// The length tests open a file directly with its decoding library, keep the frame count and rate
// in a Reference, and hold the renderer to them. ExpectPlaysItsLength makes the sample and channel
// and mixes up to the computed end, so playing time is counted in output frames and not in wall
// time. The other two tests cover creation on a second thread while the first one mixes, and input
// for which creation must return null. Frames stays -1 when a library refuses the file.
struct Reference
{
    int64_t Frames = -1;
    long Rate = 0;
};

// What the MPEG library itself says of a file.
Reference MpegReference(const std::string& path)
{
    Reference r;
    mpg123_init();
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    int channels = 0, encoding = 0;
    // The scan walks the whole file, so that mpg123_length gives an exact count and not an
    // estimate. A step that fails ends the chain and leaves Frames at -1.
    if (h && mpg123_open(h, path.c_str()) == MPG123_OK &&
        mpg123_getformat(h, &r.Rate, &channels, &encoding) == MPG123_OK && mpg123_scan(h) == MPG123_OK)
        r.Frames = mpg123_length(h);
    if (h) mpg123_delete(h);
    return r;
}

Reference SndfileReference(const std::string& path)
{
    // For reading, sf_open requires the format field to be zero, hence the empty braces.
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f) sf_close(f);
    return f ? Reference{info.frames, info.samplerate} : Reference{};
}

class FilesTest : public RendererFixture
{
protected:
    // The sample lasts what the reference says and its channel ends on the frame its length gives.
    void ExpectPlaysItsLength(const std::string& path, const Reference& ref)
    {
        SCOPED_TRACE(path);
        // This also guards the divisions below, since the Reference of a file that did not open
        // has Rate 0.
        ASSERT_GT(ref.Frames, 0);
        Ptr<SoundSample> sample;
        sample.Adopt(Renderer->CreateSampleFromFile(path.c_str(), false));
        ASSERT_TRUE(sample);
        // Durations are whole milliseconds, cut and not rounded: 16,537 frames at 22,050 Hz are
        // 749.98 ms, which gives 749 and then 0.749 s. The integer division has to come before the
        // float one to match.
        EXPECT_EQ(sample->GetDuration(), float(uint32_t(ref.Frames * 1000 / ref.Rate)) / 1000.0f);
        EXPECT_EQ(sample->GetBytesTotal(), int(std::filesystem::file_size(path)));
        Ptr<SoundChannel> channel;
        channel.Adopt(Renderer->PlaySample(sample.GetPtr(), false));
        ASSERT_TRUE(channel);
        // The length in output frames, also cut: 16,537 x 48000 / 22050 = 35,998.9 gives 35,998.
        // The channel must still play one frame before that, and must have stopped once the mix is
        // 256 frames past it.
        const auto ticks = uint64_t(double(ref.Frames) * 48000.0 / double(ref.Rate));
        Advance(size_t(ticks - 1));
        EXPECT_TRUE(channel->IsPlaying());
        Advance(257);
        EXPECT_FALSE(channel->IsPlaying());
    }
};

TEST_F(FilesTest, CorpusMP3FilesKeepTheirLibraryLength)
{
    int files = 0;
    for (const auto& test : std::filesystem::directory_iterator(std::string(LS_CONFORMANCE_DIR) + "/avm2"))
    {
        if (!test.is_directory()) continue;
        for (const auto& file : std::filesystem::directory_iterator(test.path()))
            if (file.path().extension() == ".mp3")
            {
                // A failed ASSERT in the helper returns from the helper only, so the remaining
                // files are still checked and counted.
                ExpectPlaysItsLength(file.path().string(), MpegReference(file.path().string()));
                ++files;
            }
    }
    // Without a minimum, an empty corpus folder would pass with no file checked.
    EXPECT_GE(files, 10) << "the corpus's MP3 files";
}

TEST_F(FilesTest, WavFilesKeepTheirLength)
{
    audiotest::TempFolder tmp;
    struct Case
    {
        const char* Name;
        int Channels, Rate, Format;
    };
    const Case cases[] = {
        {"stereo16.wav", 2, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"mono8.wav", 1, 11025, SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
        {"float.wav", 1, 22050, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    };
    for (const Case& c : cases)
    {
        const std::string path = tmp.file(c.Name);
        // Three quarters of a second is no whole number of frames at two of the rates: 11025 x 3 /
        // 4 gives 8,268 and 22050 x 3 / 4 gives 16,537. Their lengths therefore test the cut to
        // whole milliseconds.
        ASSERT_TRUE(audiotest::writeSound(path,
                                          audiotest::sine(c.Rate * 3 / 4, c.Channels, c.Rate, 440, 0.5f),
                                          c.Channels, c.Rate, c.Format));
        ExpectPlaysItsLength(path, SndfileReference(path));
    }
}

TEST_F(FilesTest, LoaderThreadCreatesSamplesWhileTheMainThreadPlays)
{
    audiotest::TempFolder tmp;
    const std::string path = tmp.file("tone.wav");
    ASSERT_TRUE(audiotest::writeSound(path, audiotest::sine(22050, 1, 22050, 440, 0.5f), 1, 22050,
                                      SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    Ptr<SoundSample> playing;
    playing.Adopt(Renderer->CreateSampleFromFile(path.c_str(), false));
    Ptr<SoundChannel> channel;
    channel.Adopt(Renderer->PlaySample(playing.GetPtr(), false));
    std::atomic<bool> done{false};
    // Sized before the thread starts, so the loader assigns to existing elements and the vector
    // never reallocates. The main thread reads them only after the join.
    std::vector<Ptr<SoundSample>> loaded(8);
    std::thread loader(
        [&]
        {
            // Odd indexes pass true as the second argument, so both kinds of creation run beside
            // the mix.
            for (size_t i = 0; i < loaded.size(); ++i)
                loaded[i].Adopt(Renderer->CreateSampleFromFile(path.c_str(), i % 2 == 1));
            done = true;
        });
    while (!done)
    {
        Advance(256);
        Renderer->Update();
    }
    loader.join();
    for (const Ptr<SoundSample>& sample : loaded)
        EXPECT_EQ(sample->GetDuration(), 1.0f);
}

TEST_F(FilesTest, BadFilesAndDataGiveNoSample)
{
    audiotest::TempFolder tmp;
    const std::string whole = tmp.file("whole.wav"), cut = tmp.file("cut.wav"), junk = tmp.file("junk.mp3");
    ASSERT_TRUE(audiotest::writeSound(whole, audiotest::sine(22050, 1, 22050, 440, 0.5f), 1, 22050,
                                      SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    std::filesystem::copy_file(whole, cut);
    // The header still declares all 44,100 data bytes, but only about half of them remain.
    std::filesystem::resize_file(cut, std::filesystem::file_size(whole) / 2);
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // loop opens the file.
    std::ofstream(junk) << std::string(3000, 'x');
    for (const std::string& path : {cut, junk, tmp.file("missing.wav")})
    {
        SCOPED_TRACE(path);
        EXPECT_EQ(Renderer->CreateSampleFromFile(path.c_str(), false), nullptr);
        auto* data = new FileSampleData(path.c_str(), 22050, 0, false);
        EXPECT_EQ(Renderer->CreateSampleFromData(data), nullptr);
        // The test's own reference must be dropped even though no sample was made.
        data->Release();
    }
    EXPECT_EQ(Renderer->CreateSampleFromFile(nullptr, false), nullptr);
    // MP3 flags over bytes that hold no MPEG frame; PCM without bytes.
    struct Case
    {
        uint32_t Format, Size;
    };
    for (const Case& c : {Case{SampleFormat_MP3 | 2, 4000}, Case{SampleFormat_PCM | 2, 0}})
    {
        auto* data = new MemorySampleData(c.Format, 44100, 1000, c.Size);
        // An MPEG frame header begins with eleven set bits, a run that repeated 0x5A bytes never
        // contain.
        if (c.Size) std::memset(data->GetData(), 0x5A, c.Size);
        EXPECT_EQ(Renderer->CreateSampleFromData(data), nullptr);
        data->Release();
    }
}

} // namespace
