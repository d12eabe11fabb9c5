// HQA through the codec plug-in: the first byte picks the channel capacity, the second where the input
// is cut into two pieces (as a ring's halves); the rest is the stream, fed as the plug-in's caller does
// (advance by the consumed count). Produced counts stay within the capacity.
#include "vix/audio/VixHqaPlugin.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    const uint32_t channels = 1 + data[0] % 8;
    const uint8_t cut = data[1];
    const uint8_t* stream = data + 2;
    size_t left = size - 2;

    VixHqaPluginConfig config{0x20002, channels, 48000};
    uint32_t workSize = 0;
    vixHqaPlugin_CalcWorkSize(&config, &workSize);
    std::vector<uint8_t> work(workSize);
    VixHqaPlugin* plugin = nullptr;
    if (vixHqaPlugin_Create(&config, work.data(), 0, &plugin) != 0) abort();
    if (data[0] & 0x40) vixHqaPlugin_SetStartSample(plugin, int32_t(data[0]) * 97);
    if (data[0] & 0x80) vixHqaPlugin_DisableLoop(plugin);

    std::vector<std::vector<float>> out(channels, std::vector<float>(1024));
    std::vector<float*> ptrs;
    for (auto& o : out)
        ptrs.push_back(o.data());
    int idle = 0;
    for (int round = 0; round < 4000 && idle < 4; ++round)
    {
        const size_t first = std::min<size_t>(left, size_t(cut) * 4 + 1);
        uint32_t used = 0;
        int32_t produced = 0;
        vixHqaPlugin_Decode(plugin, stream, uint32_t(first), stream + first, uint32_t(left - first), ptrs.data(),
                            1024, &used, &produced);
        if (produced < 0 || produced > 1024 || used > left) abort();
        stream += used;
        left -= used;
        idle = (used == 0 && produced == 0) ? idle + 1 : 0;
    }
    vixHqaPlugin_Destroy(plugin);
    return 0;
}
