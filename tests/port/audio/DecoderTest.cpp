/*
 * Round-trip checks of the audio decoder: tones are written to temporary files by the sound-file
 * library, opened through Decoder and compared with the samples that went in. Data reaches the
 * decoder as a file path, a memory block or a ByteSource, and comes back as interleaved floats.
 * Lossless formats are compared sample by sample, lossy ones by correlation. Two tests go on
 * through a Mixer with manual output, where mixed frames come from calling advance. Tests with MP3
 * input first check that the library could write it.
 */
#include "port/audio/Decoder.h"
#include "port/audio/Mixer.h"

#include "AudioTestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

using namespace port::audio;
using audiotest::TempFolder;

namespace
{

std::vector<uint8_t> readBytes(const std::string& path)
{
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
    // vector, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Correlation of two signals of the same length: 1 for the same shape.
double correlation(const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t count)
{
    // Sums in double, since tens of thousands of small float products are added up. The offsets
    // count samples, not frames, and from + count must not exceed either vector. A silent window
    // would give 0/0, a NaN, which fails the callers' greater-than checks.
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = from; i < from + count; ++i)
    {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    return ab / std::sqrt(aa * bb);
}

// An MP3 made by the sound-file library's encoder; empty when that library was built without one.
std::string makeMp3(const TempFolder& tmp, const std::vector<float>& tone, int channels, int rate)
{
    const std::string path = tmp.file("tone.mp3");
    // An encoder that is not built in shows up as a failed write, which the empty path passes on;
    // callers must test for it before reading the file.
    if (!audiotest::writeSound(path, tone, channels, rate, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III))
        return {};
    return path;
}

TEST(Decoder, ContainerFormatsDecodeToTheirFrames)
{
    TempFolder tmp;
    const int rate = 44100;
    const auto tone = audiotest::sine(20000, 2, rate, 440, 0.5f);
    struct Case
    {
        const char* name;
        int format;
        // A negative value marks a lossy format: the test then uses correlation instead of a
        // per-sample limit and leaves out the seek check.
        float tolerance; // lossless formats within their quantisation step
    };
    const Case cases[] = {
        {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0f / 32768},
        {"b.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0.0f},
        {"c.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1.0f / 8388608},
        {"d.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1.0f / 32768},
        {"e.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, -1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(audiotest::writeSound(tmp.file(c.name), tone, 2, rate, c.format));
        std::string error;
        auto decoder = Decoder::openFile(tmp.file(c.name), Container::Auto, nullptr, &error);
        ASSERT_TRUE(decoder) << error;
        EXPECT_EQ(decoder->channels(), 2);
        EXPECT_EQ(decoder->sampleRate(), rate);
        std::vector<float> frames;
        ASSERT_TRUE(decodeAll(*decoder, &frames, &error)) << error;
        ASSERT_EQ(frames.size(), tone.size());
        // The correlation window covers samples 2,000 to 32,000 of 40,000, that is frames 1,000 to
        // 16,000 of the stereo tone, so the first and last stretches of the lossy copy do not
        // count.
        if (c.tolerance < 0)
            EXPECT_GT(correlation(frames, tone, 2000, 30000), 0.99);
        else
            for (size_t i = 0; i < tone.size(); ++i)
                ASSERT_NEAR(frames[i], tone[i], c.tolerance) << i;
        // Seeking lands on the frame asked for.
        if (c.tolerance >= 0)
        {
            // decodeAll has left the decoder at the end, so this seek goes backwards. Positions
            // count frames: frame 12,345 of a stereo tone has its left sample at index 24,690.
            ASSERT_TRUE(decoder->seek(12345));
            float frame[2];
            ASSERT_EQ(decoder->read(frame, 1), 1u);
            EXPECT_NEAR(frame[0], tone[12345 * 2], c.tolerance);
        }
    }
}

TEST(Decoder, MpegAudioDecodesThroughItsDecoderWithExactLength)
{
    TempFolder tmp;
    const int rate = 44100;
    const auto tone = audiotest::sine(44100, 2, rate, 440, 0.5f);
    const std::string mp3 = makeMp3(tmp, tone, 2, rate);
    if (mp3.empty())
    {
        // With LS_TEST_STRICT set to 1 a missing encoder is a failure; otherwise the test is
        // skipped, so that a plain machine can still run the suite.
        if (audiotest::strict()) FAIL() << "the sound-file library cannot write MPEG audio";
        GTEST_SKIP() << "the sound-file library cannot write MPEG audio";
    }
    const auto bytes = readBytes(mp3);
    std::string error;
    auto decoder = Decoder::openMemory(bytes.data(), bytes.size(), Container::Auto, nullptr, &error);
    ASSERT_TRUE(decoder) << error;
    EXPECT_EQ(decoder->channels(), 2);
    EXPECT_EQ(decoder->sampleRate(), rate);
    EXPECT_EQ(decoder->declaredFrames(), 44100); // the encoder's info frame, delay and padding removed
    std::vector<float> frames;
    ASSERT_TRUE(decodeAll(*decoder, &frames, &error)) << error;
    ASSERT_EQ(frames.size(), tone.size());
    // Samples 4,000 to 64,000 of 88,200. A shift by the encoder's delay would turn the phase of
    // the tone and pull the correlation down, so this checks alignment as well as shape.
    EXPECT_GT(correlation(frames, tone, 4000, 60000), 0.99);

    // Played from memory as a buffer and from the file as a stream, the mixer sees the same frames.
    Mixer mixer;
    MixerSettings settings;
    // Manual output makes the test the clock: frames are mixed by the advance call below, which
    // returns them for comparison.
    settings.output = OutputKind::Manual;
    ASSERT_TRUE(mixer.init(settings));
    SoundPtr buffer = mixer.createSoundFromMemory(bytes.data(), bytes.size(), SoundMode::Buffer,
                                                  Container::Mpeg, nullptr, &error);
    ASSERT_TRUE(buffer) << error;
    EXPECT_EQ(buffer->lengthFrames(), 44100);
    SoundPtr stream = mixer.createSound(mp3, SoundMode::Stream, &error);
    ASSERT_TRUE(stream) << error;
    Voice v = mixer.play(stream);
    // Without this the 44,100 Hz sound would be resampled to the mixer rate, and neither the frame
    // count nor the exact comparison below would hold.
    v.setFrequency(48000); // play at the mixer rate, frame for frame
    std::vector<float> out;
    // 44,100 stereo frames give 88,200 samples, as many as the decoder delivered into frames
    // above.
    mixer.advance(44100, &out);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], frames[i]) << i;
}

TEST(Decoder, MpegWithDelayKeepsTheEncoderDelayAndPadding)
{
    TempFolder tmp;
    // One channel, so sample indexes equal frame indexes and the delay found below is a count of
    // frames.
    const auto tone = audiotest::sine(44100, 1, 44100, 440, 0.5f);
    const std::string mp3 = makeMp3(tmp, tone, 1, 44100);
    ASSERT_FALSE(mp3.empty()) << "the sound-file library cannot write MPEG audio";
    const auto bytes = readBytes(mp3);
    std::vector<float> gapless, whole;
    std::string error;
    auto a = Decoder::openMemory(bytes.data(), bytes.size(), Container::Mpeg, nullptr, &error);
    auto b = Decoder::openMemory(bytes.data(), bytes.size(), Container::MpegWithDelay, nullptr, &error);
    ASSERT_TRUE(a && b) << error;
    ASSERT_TRUE(decodeAll(*a, &gapless, &error)) << error;
    ASSERT_TRUE(decodeAll(*b, &whole, &error)) << error;
    ASSERT_GT(whole.size(), gapless.size());
    // The same samples, behind the delay that a header's seek count skips.
    size_t delay = 0;
    while (delay + gapless.size() <= whole.size() &&
           !std::equal(gapless.begin(), gapless.begin() + 2000, whole.begin() + long(delay)))
        ++delay;
    // The search compares the first 2,000 gapless samples exactly at each offset, since both
    // decoders read the same bytes. If no offset matches, the loop ends with delay one past the
    // last possible start, and this assertion reports it.
    ASSERT_LE(delay + gapless.size(), whole.size()) << "no alignment found";
    EXPECT_GE(delay, 529u) << "at least the decoder's own delay";
}

TEST(Decoder, RawPcmFormatsConvertToFloat)
{
    // Unsigned bytes are centred on 128: 255 becomes (255 - 128) / 128 = 127/128 and 64 becomes
    // -0.5. Signed values are divided by 128 or 32,768, so the lowest one reaches exactly -1 while
    // the highest stays one step below 1.
    const uint8_t u8[] = {0, 128, 255, 64};
    const int8_t s8[] = {-128, 0, 64, 127};
    const int16_t s16[] = {-32768, 0, 16384, 32767};
    const float f32[] = {-1.0f, 0.0f, 0.5f, 0.25f};
    struct Case
    {
        PcmFormat format;
        const void* data;
        size_t bytes;
        float expect[4];
    };
    const Case cases[] = {
        {PcmFormat::U8, u8, sizeof(u8), {-1.0f, 0.0f, 127.0f / 128, -0.5f}},
        {PcmFormat::S8, s8, sizeof(s8), {-1.0f, 0.0f, 0.5f, 127.0f / 128}},
        {PcmFormat::S16, s16, sizeof(s16), {-1.0f, 0.0f, 0.5f, 32767.0f / 32768}},
        {PcmFormat::F32, f32, sizeof(f32), {-1.0f, 0.0f, 0.5f, 0.25f}},
    };
    for (const Case& c : cases)
    {
        // Two channels turn the four samples of each case into two frames, the count
        // declaredFrames must report.
        RawPcmInfo info{c.format, 2, 22050};
        std::string error;
        auto decoder = Decoder::openMemory(c.data, c.bytes, Container::RawPcm, &info, &error);
        ASSERT_TRUE(decoder) << error;
        EXPECT_EQ(decoder->declaredFrames(), 2);
        float out[4] = {};
        // Asks for eight frames where two exist and expects the short count; out has room for just
        // those two.
        ASSERT_EQ(decoder->read(out, 8), 2u);
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(out[i], c.expect[i]);
        // Frame 1 starts at sample 2 of the interleaved data, hence expect[2].
        ASSERT_TRUE(decoder->seek(1));
        ASSERT_EQ(decoder->read(out, 1), 1u);
        EXPECT_FLOAT_EQ(out[0], c.expect[2]);
    }
    std::string error;
    // Raw PCM has no header to read a format from, so opening it without a RawPcmInfo must fail
    // and say why.
    EXPECT_FALSE(Decoder::openMemory(u8, 4, Container::RawPcm, nullptr, &error));
    EXPECT_FALSE(error.empty());
}

// A caller's block data arrives through a source that may hand over a few bytes per call.
class PieceSource final : public ByteSource
{
public:
    explicit PieceSource(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    size_t read(void* out, size_t bytes) override
    {
        // Seven bytes is a multiple of neither a 2-byte sample nor a 4-byte stereo frame, so
        // pieces end inside samples and the reader has to join them. At the end of the data n is
        // 0. The subtraction cannot wrap, because m_pos never passes the size.
        const size_t n = std::min({bytes, m_bytes.size() - m_pos, size_t{7}});
        std::memcpy(out, m_bytes.data() + m_pos, n);
        m_pos += n;
        return n;
    }
    bool seek(int64_t offset) override
    {
        // The end itself is a valid position; the next read there returns 0 bytes.
        if (offset < 0 || offset > static_cast<int64_t>(m_bytes.size())) return false;
        m_pos = static_cast<size_t>(offset);
        return true;
    }
    int64_t size() const override { return static_cast<int64_t>(m_bytes.size()); }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_pos = 0;
};

TEST(Decoder, SourceDeliveringInPiecesDecodesTheSame)
{
    TempFolder tmp;
    const auto tone = audiotest::sine(5000, 2, 32000, 440, 0.5f);
    ASSERT_TRUE(audiotest::writeSound(tmp.file("t.wav"), tone, 2, 32000, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const std::string mp3 = makeMp3(tmp, tone, 2, 32000);
    const RawPcmInfo raw{PcmFormat::S16, 2, 32000};
    struct Case
    {
        std::string file;
        Container container;
    };
    // Read as raw PCM, the WAV file's header bytes are decoded as samples too. That does no harm
    // here, as both decoders get the same bytes.
    std::vector<Case> cases = {{tmp.file("t.wav"), Container::Auto}, {tmp.file("t.wav"), Container::RawPcm}};
    if (!mp3.empty()) cases.push_back({mp3, Container::Mpeg});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        const auto bytes = readBytes(c.file);
        std::string error;
        auto whole = Decoder::openMemory(bytes.data(), bytes.size(), c.container, &raw, &error);
        // The source gets its own copy of the bytes and passes to the decoder, while the memory
        // decoder reads from the local vector.
        auto pieces = Decoder::openSource(std::make_unique<PieceSource>(bytes), c.container, &raw, &error);
        ASSERT_TRUE(whole && pieces) << error;
        std::vector<float> a, b;
        ASSERT_TRUE(decodeAll(*whole, &a, &error)) << error;
        ASSERT_TRUE(decodeAll(*pieces, &b, &error)) << error;
        EXPECT_EQ(a, b);
    }
}

TEST(Decoder, CutOrCorruptDataFailsTheLoadCleanly)
{
    TempFolder tmp;
    const int rate = 22050;
    const auto tone = audiotest::sine(22050, 1, rate, 440, 0.5f);
    ASSERT_TRUE(audiotest::writeSound(tmp.file("t.wav"), tone, 1, rate, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const auto wav = readBytes(tmp.file("t.wav"));
    const std::string mp3Path = makeMp3(tmp, tone, 1, rate);
    const auto mp3 = mp3Path.empty() ? std::vector<uint8_t>() : readBytes(mp3Path);

    // A fixed seed gives the same noise on each run, so a failing case can be repeated.
    std::mt19937 random(7);
    std::vector<uint8_t> noise(20000);
    for (auto& b : noise)
        b = static_cast<uint8_t>(random());
    auto withHeader = [&](const char* head)
    {
        std::vector<uint8_t> out = noise;
        std::memcpy(out.data(), head, std::strlen(head));
        return out;
    };
    auto cut = [](const std::vector<uint8_t>& v, size_t n)
    { return std::vector<uint8_t>(v.begin(), v.begin() + std::min(n, v.size())); };
    // Takes its input by value, so the caller's bytes stay intact for the other cases. The length
    // does not change, only the content from the given offset on.
    auto garbled = [&](std::vector<uint8_t> v, size_t from)
    {
        for (size_t i = from; i < v.size(); ++i)
            v[i] = noise[i % noise.size()];
        return v;
    };

    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        Container container;
    };
    std::vector<Case> cases = {
        {"empty", {}, Container::Auto},
        {"wav cut in its header", cut(wav, 30), Container::Auto},
        {"wav cut in its data", cut(wav, wav.size() / 2), Container::Auto},
        {"riff header over noise", withHeader("RIFF\x10\0\0\0WAVEfmt "), Container::Auto},
        {"noise", noise, Container::Auto},
        {"noise as mpeg", noise, Container::Mpeg},
        {"id3 tag over noise", withHeader("ID3\x03\0\0\0\0\0\x10"), Container::Auto},
    };
    if (!mp3.empty())
    {
        cases.push_back({"mp3 cut in its first frame", cut(mp3, 300), Container::Auto});
        cases.push_back({"mp3 cut in half", cut(mp3, mp3.size() / 2), Container::Auto});
        cases.push_back(
            {"mp3 garbled after its first frames", garbled(mp3, mp3.size() / 3), Container::Auto});
    }
    else if (audiotest::strict())
        ADD_FAILURE() << "the sound-file library cannot write MPEG audio";

    Mixer mixer;
    MixerSettings settings;
    settings.output = OutputKind::Manual;
    ASSERT_TRUE(mixer.init(settings));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string error;
        // A buffer load must fail as a whole, with no sound and a message, even for the cases
        // where half the audio is intact.
        SoundPtr sound = mixer.createSoundFromMemory(c.bytes.data(), c.bytes.size(), SoundMode::Buffer,
                                                     c.container, nullptr, &error);
        EXPECT_FALSE(sound);
        EXPECT_FALSE(error.empty());
        // As a stream it may open, but playing it to the end stays within its data.
        SoundPtr stream = mixer.createSoundFromMemory(c.bytes.data(), c.bytes.size(), SoundMode::Stream,
                                                      c.container, nullptr, &error);
        if (stream)
        {
            mixer.play(stream);
            std::vector<float> out;
            // One second at the mixer rate, as long as the uncut tone. Nothing is asserted about
            // out: the step passes by returning.
            mixer.advance(48000, &out);
        }
    }
}

} // namespace
