// The demultiplexer over a ring input. The first byte picks the ring size and the discard flag, the
// second seeds the read sizes; the rest is the movie. Every routed piece lies inside the ring, and once
// finished every byte is back on the ring's free line.
#include "vix/vxm/VixVxf.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// Feeds the movie into a ring in pseudo-random pieces, runs the demultiplexer after each one and
// empties its two outputs, aborting when a piece points outside the ring's storage or a finished
// run leaves the ring short of free bytes. Pieces taken from an output must go back to that
// output's free line, because the final size check counts them. Inputs under two bytes are
// ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    // Static, so each input builds its heap in the same 4 MiB instead of allocating it again.
    static std::vector<uint8_t> area(4 << 20);
    static const bool ready = (vixHeap_Initialize(), vixVxfDmx_Initialize(), true);
    (void)ready;
    VixHeap* heap = vixHeap_Create(area.data(), uint32_t(area.size()));
    VixHeapIf* heapIf = vixHeap_AsIf(heap);
    // Sizes run from 256 to 16384 bytes in steps of 256: a first byte of 0x43 gives 256 + 3 * 256
    // = 1024 and also sets discard.
    const uint32_t ringSize = 256 + (data[0] & 0x3F) * 256;
    const bool discard = data[0] & 0x40;
    uint32_t seed = data[1] * 2654435761u + 1;
    const uint8_t* movie = data + 2;
    const size_t movieSize = size - 2;

    VixSjRbf* ring = vixSjRbf_Create(heapIf, ringSize, 64, 8, "fuzz");
    VixVxfDmx* dmx = vixVxfDmx_Create(heapIf, 2);
    VixSjUni* headers = vixSjUni_Create(heapIf, 0, 128);
    VixSjUni* video = vixSjUni_Create(heapIf, 1, 128);
    if (!ring || !dmx || !headers || !video) abort();
    vixVxfDmx_SetInputSj(dmx, &ring->Base);
    vixVxfDmx_SetOutputSj(dmx, 0, &headers->Base, VIXVXF_SIG_VIXD, -1);
    vixVxfDmx_SetOutputSj(dmx, 1, &video->Base, VIXVXF_SIG_SFV, 0);
    vixVxfDmx_SetDiscardUnclaimed(dmx, discard ? 1 : 0);
    vixVxfDmx_Start(dmx);
    // The loop signals the end of input only after a feeding step, so an empty movie has to signal
    // it here.
    if (movieSize == 0) vixVxfDmx_TerminateInput(dmx);
    size_t fed = 0;
    int idle = 0; // passes without a change once everything is fed (a stall)
    for (int pass = 0; pass < 4000 && idle < 8 && vixVxfDmx_GetStatus(dmx) != VIXVXFDMX_FINISHED; ++pass)
    {
        const uint32_t before = vixSj_GetTotalSize(&ring->Base, 1) + vixSj_GetTotalSize(&ring->Base, 0);
        seed = seed * 1103515245u + 12345u;
        if (fed < movieSize)
        {
            VixSjChunk c;
            vixSj_GetChunk(&ring->Base, 0, 1 + (seed >> 16) % 700, &c);
            const uint32_t n = uint32_t(c.size < movieSize - fed ? c.size : movieSize - fed);
            if (n)
            {
                std::memcpy(c.data, movie + fed, n);
                fed += n;
            }
            vixSj_CommitFreeChunk(&ring->Base, c, n);
            if (fed == movieSize) vixVxfDmx_TerminateInput(dmx);
        }
        vixVxfDmx_Execute(dmx);
        for (VixSjUni* out : {headers, video})
            for (;;)
            {
                VixSjChunk c;
                vixSj_GetChunk(&out->Base, 1, VIXSJ_NO_LIMIT, &c);
                if (!c.size) break;
                // A piece may run into the 64 extra bytes the ring was created with, past
                // ringSize.
                if (c.data < ring->Buffer || c.data + c.size > ring->Buffer + ringSize + 64) abort();
                uint32_t payload;
                vixVxf_GetChunkPayload(c.data, c.size, &payload);
                vixSj_PutChunk(&out->Base, 0, c);
            }
        const uint32_t after = vixSj_GetTotalSize(&ring->Base, 1) + vixSj_GetTotalSize(&ring->Base, 0);
        // Counts only once everything is fed; a change in the sum of the two lines starts it again
        // from 0.
        idle = fed == movieSize && after == before ? idle + 1 : 0;
    }
    if (vixVxfDmx_GetStatus(dmx) == VIXVXFDMX_FINISHED && vixSj_GetTotalSize(&ring->Base, 0) != ringSize)
        abort();
    vixSj_Destroy(&video->Base);
    vixSj_Destroy(&headers->Base);
    vixVxfDmx_Destroy(dmx);
    vixSj_Destroy(&ring->Base);
    return 0;
}
