// The easy player against what it wraps, measured in the same run:
// - CopyFrameYUV of 1280x720 frames into pitched planes against memcpy of the same rows ("ratio" is
//   the copy's time over memcpy's; goal <= 1.1);
// - a 10 s 640x360 movie from memory through the easy player (decode steps, due checks, YUV copies)
//   against the player core and MPEG adapter driven directly with the same copies ("ratio", CPU time;
//   goal <= 1.05).
// bench-libs: vix_easy vix_player vix_mpeg2 vix_mpeg vix_audio vix_kernels vix_colour vix_vxm vix_base
#include "bench/EasyPlaySupport.h"
#include "tests/vix/easy/EasyRig.h"
#include "tests/vix/mpeg/VmpvRig.h"

#include <benchmark/benchmark.h>

#include <ctime>

namespace
{

using vixtest::Bytes;

using vixbench::cpuSeconds;
using vixbench::Planes;

// Compares a wrapper with the work beneath it by accumulating time around chosen spans and
// reporting the sums as counters. Movies are encoded on first use, before the timed spans begin,
// and then stay in memory for the run. One benchmark plays a movie to its end and copies pictures
// twice, through the player and by memcpy, into separate buffers. The other plays a second movie
// through playEasy and then playCore with the same allocator and planes, and its ratio stands only
// if both deliver the same number of frames.
const Bytes& movieOf(const char* size, int frames, const char* rate)
{
    static std::map<std::string, Bytes> made;
    // The size string alone is the key, so a size must stay with one frame count and rate: a
    // second call with other values would get the first movie. References into a std::map stay
    // valid when other sizes are added, so callers may keep theirs.
    Bytes& m = made[size];
    if (m.empty())
    {
        int32_t w = 0, h = 0;
        // The text serves both the encoder and the plan: "640x360" gives w = 640 and h = 360.
        std::sscanf(size, "%dx%d", &w, &h);
        vixtest::MoviePlan plan;
        plan.video = vixtest::VideoPlan{
            vixtest::makeMpeg1Stream(size, frames, rate), uint32_t(w), uint32_t(h), 25, 1, 1};
        m = vixtest::writeMovie(plan).bytes;
    }
    return m;
}

void CopyFrameYuvAgainstMemcpy(benchmark::State& state)
{
    const Bytes& movie = movieOf("1280x720", 50, "8M");
    const int32_t w = 1280, h = 720;
    // Two sets of buffers of the same shape, so neither copy finds its destination already warmed
    // by the other.
    Planes planes(w, h), baseline(w, h);
    double copy = 0, plain = 0;
    int64_t copies = 0;
    for (auto _ : state)
    {
        vixtest::EasyLibrary lib;
        int32_t err;
        VixMvEasyPlayer* p = VixMvEasyPlayer::Create(lib.allocator(), nullptr, nullptr, nullptr, &err);
        p->SetFramePoolWorkCallback(vixtest::poolAlloc, vixtest::poolFree, nullptr);
        p->SetNumberOfFramePools(4, &err);
        p->SetMasterTimer(0, &err); // every decoded frame is due
        p->SetData(movie.data(), int64_t(movie.size()), &err);
        p->Start(&err);
        // The guard bounds the loop, so a player that never reaches PlayEnd ends the run instead
        // of hanging it.
        for (int guard = 0; guard < 1000000 && p->GetStatus(&err) != VixMvEasyPlayer::PlayEnd; ++guard)
        {
            p->ExecuteDecode(&err);
            p->ExecuteDecodeThread(&err);
            p->Update(&err);
            // The baseline copies the same decoded planes; which copy goes first (and finds them out
            // of cache) alternates.
            VixMvFrameInfo next;
            // Most passes may have no picture ready; those, and pictures with fewer than three
            // planes, are left out of both sums.
            if (p->GetNextFrameInfo(&next, &err) != 1 || next.PlaneCount < 3) continue;
            auto baselineCopy = [&]
            {
                const auto t0 = std::chrono::steady_clock::now();
                for (int32_t i = 0; i < 3; ++i)
                {
                    const VixMvPlaneInfo& from = next.Planes[i];
                    uint8_t* to = i == 0 ? baseline.y.data() : i == 1 ? baseline.u.data() : baseline.v.data();
                    const int32_t toPitch = i == 0 ? baseline.pitch : baseline.cpitch;
                    // Chroma is halved both ways: the luma plane is 1280x720, and U and V are
                    // 640x360 each.
                    const int32_t width = i == 0 ? w : w / 2, rows = i == 0 ? h : h / 2;
                    // Rows are copied one by one because source and destination pitches may
                    // differ, and only the visible width is moved, not the padding.
                    for (int32_t r = 0; r < rows; ++r)
                        std::memcpy(to + size_t(r) * size_t(toPitch),
                                    from.Address + size_t(r) * size_t(from.Pitch), size_t(width));
                }
                benchmark::DoNotOptimize(baseline.y.data());
                plain += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            };
            // Exactly one of this test and the one after the player's copy holds for a copied
            // frame, since the count changes only after both: copy 0 runs memcpy first, copy 1
            // runs it second. In the second case the lambda reads next.Planes after CopyFrameYUV,
            // so those addresses must still hold the picture.
            if (copies % 2 == 0) baselineCopy();
            VixMvYuvBuffers b = planes.buffers();
            VixMvFrameInfo info;
            const auto t0 = std::chrono::steady_clock::now();
            const int32_t copied = p->CopyFrameYUV(&b, &info, &err);
            if (!copied) continue;
            copy += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (copies % 2 == 1) baselineCopy();
            ++copies;
        }
        p->Destroy(&err);
    }
    state.counters["copies"] = double(copies);
    // The sums run over all iterations, so dividing by the number of copies gives microseconds per
    // frame; the floor of 1 avoids dividing by zero when nothing was copied.
    state.counters["copy_us"] = 1e6 * copy / double(std::max<int64_t>(copies, 1));
    state.counters["memcpy_us"] = 1e6 * plain / double(std::max<int64_t>(copies, 1));
    state.counters["ratio"] = copy / plain;
}
// An iteration is a whole playback, so the time the library prints covers decoding as well; the
// copy costs are in the counters alone.
BENCHMARK(CopyFrameYuvAgainstMemcpy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The core and adapter driven directly: analysis, work buffer, every acknowledgement, decoding, and
// each frame copied into the same planes as the easy player does.
int32_t playCore(vixtest::EasyLibrary& lib, const Bytes& movie, Planes& planes)
{
    VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
    vixMvPly_SetFramePoolWorkCallback(h, vixtest::poolAlloc, vixtest::poolFree, nullptr);
    vixMvPly_StartMemory(h, movie.data(), int64_t(movie.size()));
    int32_t frames = 0;
    for (int guard = 0; guard < 10000000 && vixMvPly_GetStatus(h) != VIXMVPLY_STATUS_PLAYEND; ++guard)
    {
        // Read once per pass and used again below for taking frames, so a status that changes in
        // vixMvPly_ProceedStatus takes effect there on the next pass.
        const int32_t status = vixMvPly_GetStatus(h);
        if (status == VIXMVPLY_STATUS_DECHDR) vixMvPly_ExecuteHeaderAnalysis(h);
        if (status == VIXMVPLY_STATUS_WAIT_PREP)
        {
            VixMvStreamingParameters p;
            vixMvPly_GetStreamingParameters(h, &p);
            p.Video.NumFramePools = 1;
            // On failure the loop ends but the handle is still destroyed below, and the caller
            // notices the short frame count.
            if (!vixMvPly_AllocateWorkBuffer(h, lib.allocator(), &p)) break;
        }
        vixMvPly_ProceedStatus(h);
        vixMvPly_ExecuteSubServer(h);
        vixMvPly_ExecuteServer(h);
        vixMvPly_ExecuteVideoDecode(h);
        if (VixVdec* v = vixMvPly_GetVideoDecoder(h))
        {
            VixVdecFrameInfo info{};
            // The tests run in this order: a frame must be referred to before its pointer is asked
            // for, and neither happens before playback has begun.
            if (status >= VIXMVPLY_STATUS_PLAYING && vixVdec_ReferFrame(v, &info) &&
                vixVdec_GetFramePointer(v, &info))
            {
                const VixVdecPlaneSet set{{planes.y.data(), planes.u.data(), planes.v.data()},
                                          {planes.pitch, planes.cpitch, planes.cpitch},
                                          info.Width,
                                          info.Height};
                vixVdec_CopyFrameToPlanes(v, &set, &info);
                // Released only after the copy, which still reads the frame's memory.
                vixVdec_ReleaseFramePointer(v, &info);
                ++frames;
            }
        }
    }
    vixMvPly_Destroy(h);
    return frames;
}

void EasyPlayerAgainstCore(benchmark::State& state)
{
    // 250 frames at 25 per second make the 10 s; the movie is fetched before the loop, so encoding
    // is not timed.
    const Bytes& movie = movieOf("640x360", 250, "3M");
    Planes planes(640, 360);
    double easy = 0, core = 0;
    int32_t easyFrames = 0, coreFrames = 0;
    for (auto _ : state)
    {
        vixtest::EasyLibrary lib;
        double t0 = cpuSeconds();
        easyFrames = vixbench::playEasy(lib.allocator(), movie, planes);
        easy += cpuSeconds() - t0;
        t0 = cpuSeconds();
        coreFrames = playCore(lib, movie, planes);
        core += cpuSeconds() - t0;
        // With different frame counts the two times would cover different work and the ratio would
        // mean nothing.
        if (easyFrames != coreFrames) return state.SkipWithError("the two runs gave other frame counts");
    }
    state.counters["frames"] = easyFrames;
    state.counters["easy_ms"] = 1000 * easy / double(state.iterations());
    state.counters["core_ms"] = 1000 * core / double(state.iterations());
    state.counters["ratio"] = easy / core;
}
// Real time governs only the library's own column; the ratio comes from the CPU seconds summed
// above.
BENCHMARK(EasyPlayerAgainstCore)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
