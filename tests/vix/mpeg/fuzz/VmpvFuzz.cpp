// Mutated writer-made movies through a ring, the demultiplexer and the MPEG adapter, frames taken,
// copied and released as the player does. The first byte picks the ring size, the extra frames and
// the skip-all-B mode; the rest is the movie. Every frame handed out lies inside the pool.
#include "vix/base/VixHeap.h"
#include "vix/mpeg/VixVmpv.h"
#include "vix/vxm/VixVxf.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// Plays one input on a single thread. Each pass feeds a chunk to the ring, lets the demultiplexer
// pass data to the decoder's input, decodes until no call reports progress, then checks, copies
// and releases the frames that are ready. The end of input follows the same path, and the
// decoder's complete or error status ends the loop. The libraries are set up once, while the heap
// and all objects are built anew over the same static area for every input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    static std::vector<uint8_t> area(16 << 20);
    static std::vector<uint8_t> work(vixvmpv_CalcMovieHandleWorkSize(2));
    static const bool ready = []
    {
        vixHeap_Initialize();
        vixVxfDmx_Initialize();
        SetupMovieHandleWork(2, work.data(), uint32_t(work.size()));
        vixVdec_Initialize(vixvmpv_GetVideoInterface());
        return true;
    }();
    (void)ready;
    VixHeap* heap = vixHeap_Create(area.data(), uint32_t(area.size()));
    VixHeapIf* heapIf = vixHeap_AsIf(heap);
    const uint32_t ringSize = 4096 + (data[0] & 7) * 2048, extra = 2048;
    // Bits 3 and 4 give 1 to 4. A first byte of 0x2A, for example, means 2 here, a ring of 8192
    // bytes and the skip mode on.
    vixvmpv_SetNumExtraFrames(1 + (data[0] >> 3 & 3));
    const uint8_t* movie = data + 1;
    const size_t movieSize = size - 1;

    VixSjRbf* ring = vixSjRbf_Create(heapIf, ringSize, extra, 8, "fuzz");
    VixVdecConfig config{64, 64, 0, ring ? ring->Buffer : nullptr, ringSize, extra, data[0] >> 5 & 1};
    VixVdec* v = vixVdec_Create(vixvmpv_GetVideoInterface(), heapIf, &config);
    VixVxfDmx* dmx = vixVxfDmx_Create(heapIf, 1);
    if (!ring || !v || !dmx) abort();
    auto* codec = static_cast<VixVmpv*>(v->Codec);
    vixVxfDmx_SetInputSj(dmx, &ring->Base);
    vixVxfDmx_SetOutputSj(dmx, 0, vixVdec_GetInputSj(v), VIXVXF_SIG_SFV, 0);
    vixVxfDmx_SetDiscardUnclaimed(dmx, 1);
    vixVxfDmx_Start(dmx);
    vixVdec_Start(v);
    // An empty movie never enters the feeding branch below, which otherwise ends the input.
    if (movieSize == 0) vixVxfDmx_TerminateInput(dmx);
    std::vector<uint8_t> planes(64 * 64 * 2);
    size_t fed = 0;
    uint32_t seed = data[0] * 2654435761u + 1;
    // The cap ends runs in which a damaged movie never brings the decoder to a final status.
    for (int pass = 0; pass < 3000; ++pass)
    {
        // Seeded from the first byte alone, so the same input repeats the same chunk requests of 1
        // to 3000 bytes.
        seed = seed * 1103515245u + 12345u;
        if (fed < movieSize)
        {
            VixSjChunk c;
            vixSj_GetChunk(&ring->Base, 0, 1 + (seed >> 16) % 3000, &c);
            // The ring may offer less than was asked for, even nothing; fed advances only by what
            // was copied.
            const uint32_t n = uint32_t(c.size < movieSize - fed ? c.size : movieSize - fed);
            if (n) std::memcpy(c.data, movie + fed, n);
            fed += n;
            vixSj_CommitFreeChunk(&ring->Base, c, n);
            if (fed == movieSize) vixVxfDmx_TerminateInput(dmx);
        }
        vixVxfDmx_Execute(dmx);
        if (vixVxfDmx_GetStatus(dmx) >= VIXVXFDMX_INPUT_EXHAUSTED) vixVdec_TerminateInput(v);
        vixVdec_Execute(v);
        while (vixVdec_DecodeFrame(v) > 0)
        {
        }
        VixVdecFrameInfo info;
        while (vixVdec_GetFramePointer(v, &info))
        {
            bool inPool = false;
            for (int32_t i = 0; i < codec->PoolSize; ++i)
                inPool |= codec->Pool[i].Buffer == info.Buffer;
            // The size must be checked before the copy: planes is laid out for 64x64 luma and two
            // 32x32 chroma planes, 4096 + 1024 + 1024 bytes.
            if (!inPool || info.Width > 64 || info.Height > 64) abort();
            VixVdecPlaneSet set{
                {planes.data(), planes.data() + 4096, planes.data() + 5120}, {64, 32, 32}, 64, 64};
            vixVdec_CopyFrameToPlanes(v, &set, &info);
            vixVdec_ReleaseFramePointer(v, &info);
        }
        const int32_t status = vixVdec_GetStatus(v);
        if (status == VIXVDEC_STATUS_COMPLETE || status == VIXVDEC_STATUS_ERROR) break;
    }
    vixVdec_Stop(v);
    vixVdec_Execute(v);
    // The demultiplexer is connected to both the ring and the decoder's input, so it goes first;
    // the ring goes last, as the decoder was given its buffer.
    vixVxfDmx_Destroy(dmx);
    vixVdec_Destroy(v);
    vixSj_Destroy(&ring->Base);
    // The setting belongs to no handle, so this input's choice would otherwise outlast the run.
    vixvmpv_SetNumExtraFrames(3);
    return 0;
}
