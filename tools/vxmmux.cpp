// vxmmux: writes a VXM movie from an MPEG video elementary stream (and optionally an alpha stream,
// audio, subtitles and cue points) with the writer of tools/vxm/VxmWriter.h.
//
//   vxmmux -o movie.vxm [-v video.m1v -s 176x144 -r 25[/1]] [-a alpha.m1v] [-t ms:text]... [-c name:ms]...
//          [-A channel:codec:blocksize:file]... [--audio sound.wav --codec apx|hqa]...
//
// -A files are cut into blocks of the given size and carried as they are. --audio encodes a 16-bit
// PCM WAV file with the encoders of tools/vxm into the next free audio channel.
#include "tools/vxm/ApxCodec.h"
#include "tools/vxm/HqaCodec.h"
#include "tools/vxm/VxmWriter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace
{

// Loads the whole file into memory. A file that cannot be opened ends the program with status 1,
// so callers need no error path; an empty file gives an empty buffer.
vixtest::Bytes readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "vxmmux: cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return vixtest::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Exit status 2 marks a bad command line, while failures on files exit with 1.
[[noreturn]] void usage()
{
    std::fprintf(stderr,
                 "usage: vxmmux -o out.vxm [-v video.m1v -s WxH -r N[/D]] [-a alpha.m1v] [-t ms:text]... "
                 "[-c name:ms]... [-A channel:codec:blocksize:file]... [--audio sound.wav --codec apx|hqa]...\n");
    std::exit(2);
}

[[noreturn]] void fail(const std::string& path, const char* why)
{
    std::fprintf(stderr, "vxmmux: %s: %s\n", path.c_str(), why);
    std::exit(1);
}

// Reads a little-endian unsigned value of up to 4 bytes by starting at the last byte and shifting
// down to the first: 44 AC 00 00 gives 0xAC44, which is 44100. There is no bounds check, so the
// caller must have made sure that at + bytes lies within b.
uint32_t le(const vixtest::Bytes& b, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | b[at + size_t(i)];
    return v;
}

// Indexed as channels[c][i]. readWav returns at least one channel and gives each the same length,
// which is why the encoders take channels[0].size() as the sample count.
struct Pcm
{
    uint32_t rate = 0;
    std::vector<std::vector<int16_t>> channels; // planar
};

// A RIFF WAVE file of 16-bit integer samples, 1 to 8 channels; anything else is refused by name.
Pcm readWav(const std::string& path)
{
    const vixtest::Bytes b = readAll(path);
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        fail(path, "not a RIFF WAVE file");
    Pcm pcm;
    uint32_t numChannels = 0, bits = 0, format = 0;
    // Walks the chunks from behind the 12-byte RIFF header. Fewer than 8 bytes left cannot hold a
    // chunk header and end the walk.
    for (size_t at = 12; at + 8 <= b.size();)
    {
        const uint32_t size = le(b, at + 4, 4);
        const size_t body = at + 8;
        // The loop condition keeps body within b.size(), so the subtraction cannot wrap, whatever
        // size the file claims.
        if (size > b.size() - body) fail(path, "a chunk runs past the end of the file");
        if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16)
        {
            format = le(b, body, 2);
            numChannels = le(b, body + 2, 2);
            pcm.rate = le(b, body + 4, 4);
            bits = le(b, body + 14, 2);
        }
        else if (std::memcmp(b.data() + at, "data", 4) == 0)
        {
            // These fields stay 0 until a format chunk has been read, so a data chunk that comes
            // first is refused here as well.
            if (format != 1 || bits != 16) fail(path, "only 16-bit integer PCM is read");
            if (numChannels < 1 || numChannels > 8 || pcm.rate == 0) fail(path, "1 to 8 channels at a rate above 0");
            // The division drops an incomplete last frame: 10 bytes of stereo give 10 / 4 = 2
            // frames and leave 2 bytes unread.
            const size_t frames = size / (2 * numChannels);
            pcm.channels.assign(numChannels, std::vector<int16_t>(frames));
            for (size_t i = 0; i < frames; ++i)
                for (uint32_t c = 0; c < numChannels; ++c)
                    pcm.channels[c][i] = int16_t(le(b, body + (i * numChannels + c) * 2, 2));
            return pcm;
        }
        // RIFF pads chunks to an even length without counting the pad byte in size, so a 5-byte
        // body is stepped over as 6.
        at = body + size + (size & 1);
    }
    fail(path, "no format and data chunks");
}

// Four 32-sample frames per block.
vixtest::AudioPlan encodeApx(const Pcm& pcm)
{
    const int channels = int(pcm.channels.size());
    vixtest::apx::Encoder encoder(500, pcm.rate, channels);
    const vixtest::Bytes data = encoder.frames(pcm.channels, false);
    vixtest::apx::HeaderFields fields;
    fields.channels = uint8_t(channels);
    fields.rate = pcm.rate;
    // Counts samples per channel, not the sum over the channels.
    fields.totalSamples = uint32_t(pcm.channels[0].size());
    vixtest::AudioPlan a;
    a.numChannels = uint32_t(channels);
    a.samplingRate = pcm.rate;
    a.samplesPerBlock = 128;
    a.codec = 2;
    // The header travels as the first block, ahead of the sound data.
    a.blocks.push_back(vixtest::apx::header(fields));
    // 18 bytes for each channel of a 32-sample frame, times the 4 frames that make up
    // samplesPerBlock = 128: 72 bytes for mono, 144 for stereo. The last block may be shorter.
    const size_t block = size_t(18 * 4 * channels);
    for (size_t at = 0; at < data.size(); at += block)
        a.blocks.emplace_back(data.begin() + long(at), data.begin() + long(std::min(data.size(), at + block)));
    return a;
}

// Scales the samples to floats from -1.0 up to just below 1.0, encodes them, then builds the
// header, which needs the results of the encoding.
vixtest::AudioPlan encodeHqa(const Pcm& pcm)
{
    vixtest::hqa::Params p;
    p.channels = int(pcm.channels.size());
    p.rate = pcm.rate;
    vixtest::hqa::Encoder encoder(p);
    std::vector<std::vector<float>> planar(pcm.channels.size());
    for (size_t c = 0; c < planar.size(); ++c)
        for (int16_t v : pcm.channels[c])
            planar[c].push_back(float(v) / 32768.0f);
    const std::vector<vixtest::Bytes> blocks = encoder.encode(planar);
    // Taken from the encoder after encode() rather than from p, since blockCount and delay are
    // needed below.
    vixtest::hqa::Params written = encoder.p;
    // What remains of the 1024-sample blocks after the delay and the real samples. For example, 3
    // blocks, 2000 samples and a delay of 128 leave 3072 - 2000 - 128 = 944.
    written.padding = uint16_t(written.blockCount * 1024 - pcm.channels[0].size() - written.delay);
    vixtest::AudioPlan a;
    a.numChannels = uint32_t(p.channels);
    a.samplingRate = pcm.rate;
    a.codec = 4;
    a.hqaHeader = vixtest::hqa::header(written);
    // The header is stored twice: in hqaHeader and as the first block.
    a.blocks.push_back(a.hqaHeader);
    for (const auto& b : blocks)
        a.blocks.push_back(b);
    return a;
}

} // namespace

int main(int argc, char** argv)
{
    vixtest::MoviePlan plan;
    std::string out, video, alpha, wav;
    uint32_t width = 0, height = 0, rateN = 25, rateD = 1;
    for (int i = 1; i < argc; ++i)
    {
        const std::string flag = argv[i];
        // Each option takes exactly one value, so a flag at the end of the line is an error.
        if (i + 1 >= argc) usage();
        const std::string value = argv[++i];
        if (flag == "-o")
            out = value;
        else if (flag == "-v")
            video = value;
        else if (flag == "-a")
            alpha = value;
        else if (flag == "-s")
        {
            if (std::sscanf(value.c_str(), "%ux%u", &width, &height) != 2) usage();
        }
        else if (flag == "-r")
        {
            // A plain "25" matches one field and leaves rateD as it was, 1 by default;
            // "30000/1001" sets both.
            if (std::sscanf(value.c_str(), "%u/%u", &rateN, &rateD) < 1 || rateN == 0 || rateD == 0) usage();
        }
        else if (flag == "-t")
        {
            // Splits at the first colon so that the text may hold more: "1500:Note: hi" gives 1500
            // and "Note: hi".
            const auto colon = value.find(':');
            if (colon == std::string::npos) usage();
            plan.subtitles.push_back({uint32_t(std::stoul(value.substr(0, colon))), value.substr(colon + 1)});
        }
        else if (flag == "-c")
        {
            // Splits at the last colon instead, because here the name comes first and may hold
            // colons.
            const auto colon = value.rfind(':');
            if (colon == std::string::npos) usage();
            plan.cues.push_back({value.substr(0, colon), std::stoull(value.substr(colon + 1)), 1, ""});
        }
        else if (flag == "--audio")
            wav = value;
        else if (flag == "--codec")
        {
            // Encodes the pending --audio file at once, so --audio must come before its --codec.
            if (wav.empty() || (value != "apx" && value != "hqa")) usage();
            const Pcm pcm = readWav(wav);
            vixtest::AudioPlan a = value == "apx" ? encodeApx(pcm) : encodeHqa(pcm);
            // Ends up above every channel added so far: with a single earlier track on channel 3
            // it starts at 1 and is raised to 4. Tracks later on the command line are not
            // considered.
            a.channel = uint8_t(plan.audio.size());
            for (const auto& other : plan.audio)
                a.channel = std::max<uint8_t>(a.channel, uint8_t(other.channel + 1));
            plan.audio.push_back(std::move(a));
            // Frees the slot for another --audio and tells the check after the loop that no file
            // is left waiting for a codec.
            wav.clear();
        }
        else if (flag == "-A")
        {
            unsigned channel, codec, blockSize;
            char path[4096];
            // A block size of 0 is refused because the loop below would never advance. The width
            // 4095 leaves room in path for the terminator.
            if (std::sscanf(value.c_str(), "%u:%u:%u:%4095s", &channel, &codec, &blockSize, path) != 4 ||
                !blockSize)
                usage();
            vixtest::AudioPlan a;
            a.channel = uint8_t(channel);
            a.codec = codec;
            const vixtest::Bytes bytes = readAll(path);
            // 1000 bytes with a block size of 400 become blocks of 400, 400 and 200.
            for (size_t at = 0; at < bytes.size(); at += blockSize)
                a.blocks.emplace_back(bytes.begin() + long(at),
                                      bytes.begin() + long(std::min(bytes.size(), at + blockSize)));
            plan.audio.push_back(a);
        }
        else
            usage();
    }
    // A movie holds video, sound or both; --audio takes its --codec.
    if (out.empty() || !wav.empty() || (video.empty() && plan.audio.empty())) usage();
    if (!video.empty() && (!width || !height)) usage();
    if (!alpha.empty() && video.empty()) usage();
    // Built only after all options are parsed, so -s and -r may stand before or after -v.
    if (!video.empty()) plan.video = vixtest::VideoPlan{readAll(video), width, height, rateN, rateD, 1};
    // The alpha stream shares the size and rate of the video, hence the check that it does not
    // come alone.
    if (!alpha.empty()) plan.alpha = vixtest::VideoPlan{readAll(alpha), width, height, rateN, rateD, 1};
    const vixtest::Movie movie = vixtest::writeMovie(plan);
    // Opened only once the movie is complete, so an unreadable input leaves an existing output
    // file untouched.
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(movie.bytes.data()), std::streamsize(movie.bytes.size()));
    // A failed open leaves the stream in a failed state, so this test covers both the open and the
    // write call.
    if (!file)
    {
        std::fprintf(stderr, "vxmmux: cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("%s: %zu bytes, %zu chunks\n", out.c_str(), movie.bytes.size(), movie.chunks.size());
    return 0;
}
