#pragma once
// An audio decoder handle over real joints for tests: a queue input fed with "@SFA" chunks made by the
// VXM writer, a ring output per channel, and helpers that step the handle and drain its outputs.
#include "tools/vxm/VxmWriter.h"
#include "vix/audio/VixAdec.h"

#include <cstring>
#include <utility>
#include <vector>

namespace vixtest
{

struct AdecRig
{
    std::vector<uint8_t> area = std::vector<uint8_t>(1 << 20);
    VixHeap* heap = nullptr;
    VixAdec* adec = nullptr;
    VixSjUni* input = nullptr;
    std::vector<VixSjRbf*> outputs;
    std::vector<Bytes> chunks; // kept alive while queued
    uint32_t channels;
    uint32_t bytesPerSample;

    AdecRig(uint32_t channels_, int32_t floatOutput, uint32_t ringBytes = 8192, int32_t codecFlag = 0)
        : channels(channels_), bytesPerSample(floatOutput ? 4 : 2)
    {
        vixHeap_Initialize();
        vixAdec_Initialize();
        heap = vixHeap_Create(area.data(), uint32_t(area.size()));
        VixAdecConfig config{codecFlag, 48000, channels, floatOutput, nullptr};
        adec = vixAdec_Create(vixHeap_AsIf(heap), &config);
        input = vixSjUni_Create(vixHeap_AsIf(heap), 0, 64);
        vixAdec_SetInputSj(adec, &input->Base);
        for (uint32_t c = 0; c < channels; ++c)
        {
            outputs.push_back(vixSjRbf_Create(vixHeap_AsIf(heap), ringBytes, 0, 4, "out"));
            vixAdec_SetOutputSj(adec, c, &outputs.back()->Base);
        }
        vixAdec_Start(adec);
    }
    ~AdecRig()
    {
        vixAdec_Destroy(adec);
        for (VixSjRbf* o : outputs)
            vixSj_Destroy(&o->Base);
        vixSj_Destroy(&input->Base);
        vixHeap_Finalize();
    }

    void feed(const Bytes& payload, uint8_t dataType = 0)
    {
        vixtest::ChunkPlan plan;
        plan.signature = "@SFA";
        plan.dataType = dataType;
        plan.payload = payload;
        chunks.push_back(vixtest::writeChunk(plan));
        vixSj_PutChunk(&input->Base, VIXSJ_LINE_DATA, {chunks.back().data(), uint32_t(chunks.back().size())});
    }
    // A chunk that the read ring's end cut in two, cut bytes into its payload: its two pieces, each in a
    // buffer of its own (a read past either shows under the address sanitizer).
    void feedCut(const Bytes& payload, size_t cut)
    {
        vixtest::ChunkPlan plan;
        plan.signature = "@SFA";
        plan.payload = payload;
        const Bytes chunk = vixtest::writeChunk(plan);
        const size_t at = chunk.size() - payload.size() + cut; // no padding
        for (auto [from, to] : {std::pair{size_t(0), at}, std::pair{at, chunk.size()}})
        {
            chunks.emplace_back(chunk.begin() + long(from), chunk.begin() + long(to));
            vixSj_PutChunk(&input->Base, VIXSJ_LINE_DATA,
                           {chunks.back().data(), uint32_t(chunks.back().size())});
        }
    }
    uint32_t queued() { return vixSj_GetTotalSize(&input->Base, VIXSJ_LINE_DATA); }
    uint32_t decoded(uint32_t c) { return vixSj_GetTotalSize(&outputs[c]->Base, VIXSJ_LINE_DATA) / bytesPerSample; }

    // Takes every decoded byte of a channel (up to limit bytes) and frees it.
    Bytes drain(uint32_t c, uint32_t limit = VIXSJ_NO_LIMIT)
    {
        Bytes out;
        while (out.size() < limit)
        {
            VixSjChunk chunk;
            vixSj_GetChunk(&outputs[c]->Base, VIXSJ_LINE_DATA, limit - uint32_t(out.size()), &chunk);
            if (!chunk.size) break;
            out.insert(out.end(), chunk.data, chunk.data + chunk.size);
            vixSj_PutChunk(&outputs[c]->Base, VIXSJ_LINE_FREE, chunk);
        }
        return out;
    }
    // Every decoded float sample of a channel.
    std::vector<float> drainFloats(uint32_t c)
    {
        const Bytes bytes = drain(c);
        std::vector<float> out(bytes.size() / 4);
        std::memcpy(out.data(), bytes.data(), out.size() * 4);
        return out;
    }
    void step(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            vixAdec_ExecuteDecode(adec);
    }
};

} // namespace vixtest
