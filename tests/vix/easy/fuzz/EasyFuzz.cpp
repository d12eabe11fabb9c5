// Mutated movies played from memory through the easy player for a bounded number of steps, with frame
// copies (planes and ARGB), subtitles and cue points; the first byte chooses loop, seek and the memory
// path. Seeds are the player core's writer-made movies.
#include "vix/easy/VixMvEasy.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{

// Requests up to and including 32 MiB go to malloc and larger ones get null, so a mutated movie
// asking for a huge frame pool meets an allocation failure instead of draining the machine.
void* poolAlloc(void*, uint32_t size)
{
    return size <= (32u << 20) ? std::malloc(size) : nullptr;
}
void poolFree(void*, void* p)
{
    std::free(p);
}

// The clock stands still until the step loop adds to ms, and with unit 1000 that count is
// milliseconds. Player time therefore never depends on the real clock, which keeps a failing input
// repeatable.
class StepTimer final : public VixMvTimerInterface
{
public:
    void Start() override {}
    void Stop() override {}
    void Pause(int32_t) override {}
    void GetTime(int64_t* count, int64_t* unit) override
    {
        *count = ms;
        *unit = 1000;
    }
    int64_t ms = 0;
};

void onCue(VixMvEasyPlayer*, const VixMvCuePointInfo*, void*) {}

struct Library
{
    std::vector<uint8_t> area = std::vector<uint8_t>(24u << 20);
    Library()
    {
        vixHeap_Initialize();
        int32_t err;
        VixMv::Initialize(&err);
        VixMv::InitializeFrameARGB32(0);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Library library;
    if (size < 1) return 0;
    // Bit 0 is loop, bits 1 to 3 the seek position, bit 4 the subtitle channel and bit 5 turns
    // memory input mode off. For example 0x2B gives loop on, seek position 5, channel 0 and mode
    // 0.
    const uint8_t options = data[0];
    ++data;
    --size;
    VixHeap* heap = vixHeap_Create(library.area.data(), uint32_t(library.area.size()));
    StepTimer timer;
    int32_t err;
    VixMvEasyPlayer* p = VixMvEasyPlayer::Create(vixHeap_AsIf(heap), nullptr, &timer, nullptr, &err);
    if (!p) return 0;
    p->SetFramePoolWorkCallback(poolAlloc, poolFree, nullptr);
    p->SetCuePointCallback(onCue, nullptr, &err);
    p->SetSubtitleChannel(options >> 4 & 1, &err);
    p->Loop(options & 1, &err);
    p->SetSeekPosition((options >> 1) & 7, &err);
    p->SetMemoryInputMode(options & 0x20 ? 0 : 1, &err);
    p->SetData(data, int64_t(size), &err);
    p->Start(&err);
    // The buffers fit a 352x288 picture whatever size the movie declares, so each copy is told the
    // real capacity and pitch.
    static std::vector<uint8_t> y(352 * 288), u(176 * 144), v(176 * 144), a(352 * 288), argb(352 * 288 * 4);
    // At 20 ms a step, 300 steps cover six seconds of player time, which also ends a looping
    // movie.
    for (int step = 0; step < 300; ++step)
    {
        p->ExecuteDecode(&err);
        p->ExecuteDecodeThread(&err);
        p->Update(&err);
        timer.ms += 20;
        if (p->IsNextFrameOnTime(&err))
        {
            VixMvFrameInfo info;
            if (step & 1)
            {
                VixMvYuvBuffers b{};
                b.Planes[0] = {y.data(), uint32_t(y.size()), 352};
                b.Planes[1] = {u.data(), uint32_t(u.size()), 176};
                b.Planes[2] = {v.data(), uint32_t(v.size()), 176};
                b.Planes[3] = {a.data(), uint32_t(a.size()), 352};
                p->CopyFrameYUV(&b, &info, &err);
            }
            else
                p->CopyFrameARGB32(argb.data(), 352 * 4, uint32_t(argb.size()), &info, &err);
        }
        char text[64];
        p->GetSubtitleOnTime(text, sizeof text, &err);
        // After a reset the loop goes on without a new SetData or Start, so the remaining steps
        // exercise the calls on a reset player.
        if (p->GetStatus(&err) == VixMvEasyPlayer::Error) p->Reset(&err);
    }
    p->Destroy(&err);
    return 0;
}
