// What the video benchmarks share: process CPU time, pitched frame planes and the easy player playing
// a movie from memory with every due frame copied out, the baseline that video work is measured by.
#pragma once

#include "bench/ThreadTime.h"
#include "tests/vix/easy/EasyRig.h"

#include <cstdint>
#include <ctime>
#include <vector>

namespace vixbench
{

inline double cpuSeconds()
{
    return LsBench::ClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

// Pitched planes of a w x h frame.
struct Planes
{
    Planes(int32_t w, int32_t h)
        : w(w), h(h), pitch(w + 64), cpitch((w + 1) / 2 + 32), y(size_t(pitch) * size_t(h)),
          u(size_t(cpitch) * size_t((h + 1) / 2)), v(u.size())
    {
    }
    VixMvYuvBuffers buffers()
    {
        VixMvYuvBuffers b{};
        b.Planes[0] = {y.data(), uint32_t(y.size()), uint32_t(pitch)};
        b.Planes[1] = {u.data(), uint32_t(u.size()), uint32_t(cpitch)};
        b.Planes[2] = {v.data(), uint32_t(v.size()), uint32_t(cpitch)};
        return b;
    }
    int32_t w, h, pitch, cpitch;
    std::vector<uint8_t> y, u, v;
};

// Plays the movie to its end on this thread; returns the frames copied.
inline int32_t playEasy(VixHeapIf* allocator, const vixtest::Bytes& movie, Planes& planes)
{
    int32_t err, frames = 0;
    VixMvEasyPlayer* p = VixMvEasyPlayer::Create(allocator, nullptr, nullptr, nullptr, &err);
    p->SetFramePoolWorkCallback(vixtest::poolAlloc, vixtest::poolFree, nullptr);
    p->SetMasterTimer(0, &err);
    p->SetData(movie.data(), int64_t(movie.size()), &err);
    p->Start(&err);
    for (int guard = 0; guard < 10000000 && p->GetStatus(&err) != VixMvEasyPlayer::PlayEnd; ++guard)
    {
        p->ExecuteDecode(&err);
        p->ExecuteDecodeThread(&err);
        p->Update(&err);
        VixMvYuvBuffers b = planes.buffers();
        if (p->IsNextFrameOnTime(&err) && p->CopyFrameYUV(&b, nullptr, &err)) ++frames;
    }
    p->Destroy(&err);
    return frames;
}

} // namespace vixbench
