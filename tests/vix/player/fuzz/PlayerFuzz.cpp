// Header analysis, work-buffer allocation and a few bounded playback steps over mutated movies, from
// memory or supplied in pieces (the first byte chooses); seeds are small writer-made movies.
#include "vix/base/VixHeap.h"
#include "vix/mpeg/VixVmpv.h"
#include "vix/player/VixMvPly.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

void* poolAlloc(void*, uint32_t size)
{
    // Requests above 32 MiB (33,554,432 bytes) get null, so a mutated header that leads to huge
    // frames meets a refusal instead of exhausting the process.
    return size <= (32u << 20) ? std::malloc(size) : nullptr;
}
void poolFree(void*, void* p)
{
    std::free(p);
}

// The vectors are built before the constructor body runs, and the static instance in the entry
// point keeps them alive across inputs. The 2 in the size calculation must match the 2 given to
// SetupMovieHandleWork.
struct Library
{
    std::vector<uint8_t> work = std::vector<uint8_t>(vixvmpv_CalcMovieHandleWorkSize(2));
    std::vector<uint8_t> area = std::vector<uint8_t>(24u << 20);
    Library()
    {
        vixHeap_Initialize();
        SetupMovieHandleWork(2, work.data(), uint32_t(work.size()));
        vixvmpv_SetupLibrary();
        vixMvPly_Initialize();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Library library;
    if (size < 1) return 0;
    const bool pieces = data[0] & 1;
    ++data;
    --size;
    VixHeap* heap = vixHeap_Create(library.area.data(), uint32_t(library.area.size()));
    VixHeapIf* allocator = vixHeap_AsIf(heap);
    VixMvPly* h = vixMvPly_Create(allocator, nullptr);
    if (!h) return 0;
    vixMvPly_SetFramePoolWorkCallback(h, poolAlloc, poolFree, nullptr);
    if (pieces)
        vixMvPly_Start(h);
    else
        vixMvPly_StartMemory(h, data, int64_t(size));
    size_t fed = 0;
    for (int step = 0; step < 300; ++step)
    {
        if (pieces && fed < size)
        {
            VixMvPlyInputChunk c;
            vixMvPly_GetInputChunk(h, &c);
            // The last term varies the piece size between 1 and 4000 bytes: step 0 allows 1, step
            // 1 allows 98, step 41 allows 3978 and step 42 wraps round to 75.
            const size_t n = std::min<size_t>({c.Size, size - fed, 1 + size_t(step) * 97 % 4000});
            if (c.Size)
            {
                std::memcpy(c.Data, data + fed, n);
                fed += n;
                vixMvPly_PutInputChunk(h, &c, int32_t(n));
            }
            if (fed == size) vixMvPly_TerminateSupply(h);
        }
        // Read once per step, so a state reached through the calls below is acted on in the next
        // step.
        const int32_t status = vixMvPly_GetStatus(h);
        if (status == VIXMVPLY_STATUS_DECHDR) vixMvPly_ExecuteHeaderAnalysis(h);
        if (status == VIXMVPLY_STATUS_WAIT_PREP)
        {
            VixMvStreamingParameters p;
            vixMvPly_GetStreamingParameters(h, &p);
            // Set before the size calculation and the allocation so that both see the same pool
            // count. A failed allocation leaves the loop but still passes through stop and
            // destroy.
            p.Video.NumFramePools = 1;
            vixMvPly_CalcWorkBufferSize(h, &p);
            if (!vixMvPly_AllocateWorkBuffer(h, allocator, &p)) break;
        }
        if (status == VIXMVPLY_STATUS_PLAYEND) break;
        vixMvPly_ProceedStatus(h);
        vixMvPly_ExecuteServer(h);
        for (int k = 0; k < 4 && vixMvPly_ExecuteVideoDecode(h) > 0; ++k)
        {
        }
        vixMvPly_ExecuteSubServer(h);
        if (VixVdec* v = vixMvPly_GetVideoDecoder(h))
        {
            VixVdecFrameInfo info{};
            while (vixVdec_GetFramePointer(v, &info))
                vixVdec_ReleaseFramePointer(v, &info);
        }
        float a[256], b[256];
        float* bufs[2] = {a, b};
        vixMvPly_GetPcmDataFloat32(h, 0, 2, bufs, 256, nullptr);
    }
    vixMvPly_Stop(h);
    // The limit of 50 server calls keeps a player that stays in STOPPING from hanging the run.
    for (int i = 0; i < 50 && vixMvPly_GetStatus(h) == VIXMVPLY_STATUS_STOPPING; ++i)
        vixMvPly_ExecuteServer(h);
    vixMvPly_ProceedStatus(h);
    vixMvPly_Destroy(h);
    return 0;
}
