// Writes the fuzz seeds of tests/vix/audio/corpus from the test encoders.
// Build and run from the repository root:
//   g++ -std=c++20 -I. tools/audio_seeds.cpp -o /tmp/audio_seeds && /tmp/audio_seeds tests/vix/audio/corpus
#include "tools/vxm/ApxCodec.h"
#include "tools/vxm/HqaCodec.h"

#include <cstdio>
#include <string>

namespace
{

// Builds seed files for two audio decoders by encoding short generated signals and putting
// selector bytes and a header in front. Each seed is assembled whole in memory and written by one
// helper, which skips a file it cannot open, so the target folders must already exist.
void save(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string dir = argc > 1 ? argv[1] : "tests/vix/audio/corpus";
    // APX: selector byte (header share 0 = 96 bytes, top bit float), header, frames and an end frame.
    for (int channels : {1, 2, 3})
        for (int floats : {0, 1})
        {
            vixtest::apx::HeaderFields fields;
            fields.channels = uint8_t(channels);
            // Three channels go with version 4, one and two with version 3.
            fields.version = channels == 3 ? 4 : 3;
            fields.totalSamples = 256;
            fields.loop.count = 1;
            fields.hist1 = {10, -10, 20};
            std::vector<uint8_t> header = vixtest::apx::header(fields);
            // Pads the header to the 96 bytes that the selector's header share of 0 stands for, so
            // the frames start where the header ends.
            header.resize(96, 0);
            // The encoder gets the same history values as the header.
            vixtest::apx::Encoder enc(500, 48000, channels, fields.hist1);
            const auto body = enc.frames(vixtest::apx::signal(channels, 256, 48000), true);
            std::vector<uint8_t> seed = {uint8_t(floats ? 0x80 : 0)};
            seed.insert(seed.end(), header.begin(), header.end());
            seed.insert(seed.end(), body.begin(), body.end());
            save(dir + "/apx/apx_" + std::to_string(channels) + (floats ? "_float" : "_int16"), seed);
        }
    // HQA: channel selector, cut, header and blocks.
    struct Case
    {
        const char* name;
        int channels, total, base, stereo, hfr;
        bool dec, loop;
    } cases[] = {{"mono", 1, 32, 32, 0, 0, false, false},
                 {"stereo", 2, 24, 16, 8, 0, false, true},
                 {"dec", 2, 24, 16, 8, 0, true, false},
                 {"six_hfr", 6, 40, 16, 8, 4, false, false}};
    // Total is base plus stereo in the first three cases; six_hfr leaves 40 - 16 - 8 = 16 over,
    // with an hfr size of 4.
    for (const Case& c : cases)
    {
        vixtest::hqa::Params p;
        p.channels = c.channels;
        p.total = c.total;
        p.base = c.base;
        p.stereo = c.stereo;
        p.hfrSize = c.hfr;
        p.dec = c.dec;
        // Grows with the channels: 500 bytes for mono, 800 for stereo, 2000 for six.
        p.blockSize = uint16_t(200 + 300 * c.channels);
        vixtest::hqa::Encoder enc(p);
        enc.deltaWidth = c.channels == 6 ? 6 : 3;
        std::vector<std::vector<float>> pcm(static_cast<size_t>(c.channels));
        // Each channel is a sine at its own multiple of the first one's frequency, so no two
        // channels carry the same signal.
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < 1500; ++i)
                pcm[size_t(ch)].push_back(float(0.3 * std::sin(0.05 * i * (ch + 1))));
        const auto blocks = enc.encode(pcm);
        // Copied from the encoder after encoding, since p was given no block count here and
        // loopEnd needs it: three blocks give 2.
        vixtest::hqa::Params q = enc.p;
        q.loop = c.loop;
        q.loopEnd = q.blockCount - 1;
        std::vector<uint8_t> seed = {uint8_t(c.channels - 1), 40};
        const auto header = vixtest::hqa::header(q);
        seed.insert(seed.end(), header.begin(), header.end());
        for (const auto& b : blocks)
            seed.insert(seed.end(), b.begin(), b.end());
        save(dir + "/hqa/hqa_" + c.name, seed);
    }
    return 0;
}
