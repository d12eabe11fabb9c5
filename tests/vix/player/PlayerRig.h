#pragma once
// The player core as the easy player drives it: the library set up for a scope (registry balanced),
// writer-made movies of the ffmpeg test streams with APX and HQA tracks and their oracle PCM, and a
// run that supplies a movie file in random pieces from a supplier thread while a decode thread runs the
// server step and picture decoding and the test thread analyses, proceeds, takes frames and reads PCM.
#include "tests/vix/support/ErrorRecorder.h"
#include "tests/vix/support/Ffmpeg.h"
#include "tests/vix/support/Streams.h"
#include "tools/vxm/ApxCodec.h"
#include "tools/vxm/HqaCodec.h"
#include "tools/vxm/VxmWriter.h"
#include "vix/mpeg/VixVmpv.h"
#include "vix/player/VixMvPly.h"
#include "vix/player/VixMvPlyFrame.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

namespace vixtest
{

// The library for a scope: heap module, the MPEG adapter's handle work, codec 1 (unless told not to)
// and the player core, all undone at the end so the next test starts from an empty registry.
class PlayerLibrary
{
public:
    explicit PlayerLibrary(bool attachMpv = true)
    {
        vixHeap_Initialize();
        SetupMovieHandleWork(4, work_.data(), uint32_t(work_.size()));
        if (attachMpv) vixvmpv_SetupLibrary();
        vixMvPly_Initialize();
        heap = vixHeap_Create(area_.data(), uint32_t(area_.size()));
    }
    ~PlayerLibrary()
    {
        while (vixMvPly_GetInitCount() > 0)
            vixMvPly_Finalize();
        SetupMovieHandleWork(0, nullptr, 0);
        vixvmpv_SetNumExtraFrames(3);
        vixHeap_Finalize();
    }
    PlayerLibrary(const PlayerLibrary&) = delete;
    PlayerLibrary& operator=(const PlayerLibrary&) = delete;
    VixHeapIf* allocator() { return vixHeap_AsIf(heap); }
    uint32_t used() const { return heap->UsedSize; }
    VixHeap* heap = nullptr;

private:
    std::vector<uint8_t> work_ = std::vector<uint8_t>(vixvmpv_CalcMovieHandleWorkSize(4));
    std::vector<uint8_t> area_ = std::vector<uint8_t>(64u << 20);
};

inline void* poolAlloc(void*, uint32_t size)
{
    return std::malloc(size);
}
inline void poolFree(void*, void* memory)
{
    std::free(memory);
}

struct MovieOptions
{
    bool video = true;
    bool alpha = false;
    bool apx = false;
    bool hqa = false;
    bool cues = false;
    size_t audioSamples = 12000;
};

// A movie and what its tracks must decode to.
struct TestMovie
{
    Movie movie;
    int32_t frames = 0;
    std::vector<std::vector<int16_t>> apxInts;
    std::vector<std::vector<double>> apxFloats;
    std::vector<std::vector<double>> hqaRef; // after the decoder's delay
    hqa::Params hqaParams;
};

inline const Bytes& testStream(Recipe recipe)
{
    static std::string log;
    return recipeStream(recipe, &log);
}

inline TestMovie makeMovie(const MovieOptions& o)
{
    TestMovie t;
    MoviePlan plan;
    if (o.video)
    {
        plan.video = VideoPlan{testStream(Recipe::Mpeg1Qcif25), 176, 144, 25, 1, 1};
        t.frames = int32_t(splitPictures(plan.video->elementary).size());
    }
    if (o.alpha) plan.alpha = VideoPlan{testStream(Recipe::AlphaGradient), 176, 144, 25, 1, 1};
    if (o.apx)
    {
        const size_t n = (o.audioSamples + 31) / 32 * 32;
        auto pcm = apx::signal(2, n, 48000);
        apx::Encoder enc(500, 48000, 2);
        const Bytes data = enc.frames(pcm, false);
        apx::HeaderFields fields;
        fields.channels = 2;
        fields.totalSamples = uint32_t(n);
        AudioPlan a;
        a.channel = 0;
        a.numChannels = 2;
        a.samplesPerBlock = 128;
        a.codec = 2;
        a.blocks.push_back(apx::header(fields));
        for (size_t at = 0; at < data.size(); at += 36 * 4)
            a.blocks.push_back(
                Bytes(data.begin() + long(at), data.begin() + long(std::min(data.size(), at + 36 * 4))));
        plan.audio.push_back(a);
        t.apxInts.resize(2);
        t.apxFloats.resize(2);
        apx::Oracle(500, 48000, 2).decode(data.data(), data.size(), &t.apxInts, nullptr);
        apx::Oracle(500, 48000, 2).decode(data.data(), data.size(), nullptr, &t.apxFloats);
    }
    if (o.hqa)
    {
        hqa::Encoder enc(hqa::stereoWithIntensity());
        std::vector<std::vector<float>> pcm(2);
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < o.audioSamples; ++i)
                pcm[size_t(c)].push_back(float(0.3 * std::sin(0.02 * double(i) * (c + 1))));
        const auto blocks = enc.encode(pcm);
        hqa::Params p = enc.p;
        p.padding = uint16_t(p.blockCount * 1024 - o.audioSamples - p.delay);
        t.hqaParams = p;
        AudioPlan a;
        a.channel = 1;
        a.numChannels = 2;
        a.codec = 4;
        a.hqaHeader = hqa::header(p);
        a.blocks.push_back(a.hqaHeader);
        for (const auto& b : blocks)
            a.blocks.push_back(b);
        plan.audio.push_back(a);
        hqa::Oracle oracle(p);
        std::vector<std::vector<double>> all(2);
        for (const auto& b : blocks)
        {
            auto part = oracle.decode(b);
            for (size_t c = 0; c < 2; ++c)
                all[c].insert(all[c].end(), part[c].begin(), part[c].end());
        }
        t.hqaRef.resize(2);
        for (size_t c = 0; c < 2; ++c)
            t.hqaRef[c].assign(all[c].begin() + p.delay, all[c].begin() + long(p.delay + o.audioSamples));
    }
    if (o.cues) plan.cues = {{"start", 0, 1, "a=1"}, {"middle", 400, 2, ""}};
    t.movie = writeMovie(plan);
    return t;
}

// Hands the core the next piece of a movie, at most maxPiece bytes, and ends the supply after the last.
inline void supplyPiece(VixMvPly* h, const Bytes& bytes, size_t& fed, size_t maxPiece, bool& ended)
{
    VixMvPlyInputChunk c;
    vixMvPly_GetInputChunk(h, &c);
    if (c.Size)
    {
        const size_t n = std::min<size_t>({c.Size, maxPiece, bytes.size() - fed});
        std::memcpy(c.Data, bytes.data() + fed, n);
        fed += n;
        vixMvPly_PutInputChunk(h, &c, int32_t(n));
    }
    if (fed == bytes.size() && !ended)
    {
        vixMvPly_TerminateSupply(h);
        ended = true;
    }
}

// The easy player's two loops folded into one pass on one thread: analysis, the work buffer, every
// acknowledgement, the server step and decoding, upkeep, frames taken and released, PCM of slot 0 read.
// False when the work buffer could not be had.
inline bool stepAll(VixMvPly* h, VixHeapIf* allocator, int32_t framePools, bool floatPcm, int32_t* frames,
                    size_t* samples)
{
    if (vixMvPly_GetStatus(h) == VIXMVPLY_STATUS_DECHDR) vixMvPly_ExecuteHeaderAnalysis(h);
    // The analysis may have just finished: the work buffer comes before the status moves on, or the
    // core latches an error for a preparation without one.
    if (vixMvPly_GetStatus(h) == VIXMVPLY_STATUS_WAIT_PREP)
    {
        VixMvStreamingParameters p;
        vixMvPly_GetStreamingParameters(h, &p);
        p.Video.NumFramePools = framePools;
        if (!vixMvPly_AllocateWorkBuffer(h, allocator, &p)) return false;
    }
    vixMvPly_ProceedStatus(h);
    vixMvPly_ExecuteServer(h);
    while (vixMvPly_ExecuteVideoDecode(h) > 0)
    {
    }
    vixMvPly_ExecuteSubServer(h);
    if (VixVdec* v = vixMvPly_GetVideoDecoder(h))
    {
        VixVdecFrameInfo info{};
        while (vixVdec_GetFramePointer(v, &info))
        {
            ++*frames;
            vixVdec_ReleaseFramePointer(v, &info);
        }
    }
    float a[1024], b[1024];
    float* bufs[2] = {a, b};
    for (;;)
    {
        const int32_t n =
            floatPcm ? vixMvPly_GetPcmDataFloat32(h, 0, 2, bufs, 1024, nullptr)
                     : vixMvPly_GetPcmDataSint16(h, 0, 2, reinterpret_cast<int16_t**>(bufs), 1024, nullptr);
        if (n <= 0) break;
        *samples += size_t(n);
    }
    return true;
}

// What a run saw.
struct RunResult
{
    std::vector<int32_t> statuses; // every status seen, in order, once each
    std::vector<int32_t> frames;
    std::vector<int32_t> sections;
    std::vector<int32_t> alphaFrames;
    std::vector<std::vector<int16_t>> pcm16[3];
    std::vector<std::vector<float>> pcmFloat[3];
    VixMvStreamingParameters params{};
    bool finished = false;
};

struct RunOptions
{
    bool memory = false;
    bool floatPcm = false;
    int32_t secondTrack = -1; // attached into slot 1
    int32_t framePools = 4;
    uint32_t seed = 1;
    uint32_t maxPiece = 5000;
    int32_t seekFrame = 0;
    int32_t startFrame = 0;
    size_t startOffset = 0; // supply from this byte on once the header is read
};

// The whole protocol; bounded by time, never hangs.
inline RunResult runMovie(PlayerLibrary& lib, VixMvPly* h, const Bytes& bytes, const RunOptions& o,
                          std::chrono::seconds limit = std::chrono::seconds(30))
{
    RunResult r;
    vixMvPly_SetAudioSampleFormat(h, o.floatPcm);
    vixMvPly_SetFramePoolWorkCallback(h, poolAlloc, poolFree, nullptr);
    std::atomic<bool> done{false};
    std::atomic<size_t> fed{0};
    std::atomic<size_t> skipTo{0};
    std::atomic<bool> headerRead{false};
    if (o.memory)
        vixMvPly_StartMemory(h, bytes.data(), int64_t(bytes.size()));
    else
        vixMvPly_Start(h);
    std::thread supplier;
    if (!o.memory)
        supplier = std::thread(
            [&]
            {
                std::mt19937 rng(o.seed);
                bool terminated = false;
                while (!done.load() && !terminated)
                {
                    VixMvPlyInputChunk c;
                    vixMvPly_GetInputChunk(h, &c);
                    if (!c.Size)
                    {
                        std::this_thread::yield();
                        continue;
                    }
                    // Read once, after the chunk was had: the core hands out its read buffer only once
                    // the header was read and the seek set, so a chunk had then always sees the flag
                    // (read before the chunk, or twice, a supplier on a loaded machine could feed the
                    // bytes before a seek start's offset into the read buffer).
                    const bool header = headerRead.load();
                    if (header && skipTo.load() > fed.load()) fed.store(skipTo.load());
                    // A seek start's bytes wait until the header has been read and the seek set.
                    if (o.startOffset && !header && fed.load() >= o.startOffset)
                    {
                        vixMvPly_PutInputChunk(h, &c, 0);
                        std::this_thread::yield();
                        continue;
                    }
                    const size_t at = fed.load();
                    const size_t stop = o.startOffset && !header ? o.startOffset : bytes.size();
                    const size_t n = std::min<size_t>({c.Size, 1 + rng() % o.maxPiece, stop - at});
                    if (n) std::memcpy(c.Data, bytes.data() + at, n);
                    fed.store(at + n);
                    vixMvPly_PutInputChunk(h, &c, int32_t(n));
                    if (fed.load() == bytes.size())
                    {
                        vixMvPly_TerminateSupply(h);
                        terminated = true;
                    }
                }
            });
    std::thread decoder(
        [&]
        {
            while (!done.load())
            {
                vixMvPly_ExecuteServer(h);
                while (vixMvPly_ExecuteVideoDecode(h) > 0)
                {
                }
                std::this_thread::yield();
            }
        });
    const int32_t channels = 2;
    auto readPcm = [&](int32_t slot)
    {
        auto& sink16 = r.pcm16[slot];
        auto& sinkF = r.pcmFloat[slot];
        sink16.resize(channels);
        sinkF.resize(channels);
        for (;;)
        {
            std::vector<int16_t> b16[2];
            std::vector<float> bF[2];
            int16_t* p16[2];
            float* pF[2];
            for (int c = 0; c < channels; ++c)
            {
                b16[c].resize(1000);
                bF[c].resize(1000);
                p16[c] = b16[c].data();
                pF[c] = bF[c].data();
            }
            VixMvPlyPcmResult res;
            const int32_t n = o.floatPcm ? vixMvPly_GetPcmDataFloat32(h, slot, channels, pF, 1000, &res)
                                         : vixMvPly_GetPcmDataSint16(h, slot, channels, p16, 1000, &res);
            if (n <= 0) break;
            for (int c = 0; c < channels; ++c)
            {
                sink16[c].insert(sink16[c].end(), b16[c].begin(), b16[c].begin() + n);
                sinkF[c].insert(sinkF[c].end(), bF[c].begin(), bF[c].begin() + n);
            }
        }
    };
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end)
    {
        const int32_t status = vixMvPly_GetStatus(h);
        if (r.statuses.empty() || r.statuses.back() != status) r.statuses.push_back(status);
        if (status == VIXMVPLY_STATUS_DECHDR) vixMvPly_ExecuteHeaderAnalysis(h);
        if (status == VIXMVPLY_STATUS_WAIT_PREP)
        {
            vixMvPly_GetStreamingParameters(h, &r.params);
            VixMvStreamingParameters p = r.params;
            p.Video.NumFramePools = o.framePools;
            if (!vixMvPly_AllocateWorkBuffer(h, lib.allocator(), &p)) break;
            if (o.secondTrack >= 0) vixMvPly_AttachAudioTrack(h, lib.allocator(), o.secondTrack, 1);
            if (o.seekFrame || o.startFrame)
            {
                vixMvPly_SetSeekPosition(h, o.seekFrame, o.startFrame);
                skipTo.store(o.startOffset);
                headerRead.store(true);
            }
            vixMvPly_ProceedStatus(h);
        }
        vixMvPly_ExecuteSubServer(h);
        if (status == VIXMVPLY_STATUS_WAIT_PLAYING) vixMvPly_ProceedStatus(h);
        if (status == VIXMVPLY_STATUS_WAIT_PLAYING || status == VIXMVPLY_STATUS_PLAYING)
        {
            // Frames are taken as a host takes them: a video frame only once its alpha frame is there
            // (the core's peek pairs them), the alpha frame first. Once every video frame is taken the
            // core drops the alpha frames still waiting, so an alpha frame taken after the last video
            // frame can be gone.
            VixVdec* v = vixMvPly_GetVideoDecoder(h);
            VixAlphaDec* a = vixMvPly_GetAlphaDecoder(h);
            VixMvFrameInfo next;
            while (v && vixMvPly_PeekNextFrame(h, &next))
            {
                VixAlphaDecFrameInfo alpha{};
                const bool paired = a && vixAlphaDec_ReferFrame(a, &alpha) &&
                                    alpha.FrameNumber == next.FrameNumber &&
                                    vixAlphaDec_GetFramePointer(a, &alpha);
                VixVdecFrameInfo info{};
                if (!vixVdec_GetFramePointer(v, &info))
                {
                    if (paired) vixAlphaDec_ReleaseFramePointer(a, alpha.Buffer, 0);
                    break;
                }
                if (paired)
                {
                    r.alphaFrames.push_back(alpha.FrameNumber);
                    vixAlphaDec_ReleaseFramePointer(a, alpha.Buffer, 0);
                }
                r.frames.push_back(info.FrameNumber);
                r.sections.push_back(info.SectionIndex);
                vixVdec_ReleaseFramePointer(v, &info);
            }
            for (int32_t slot = 0; slot < 3; ++slot)
                readPcm(slot);
        }
        if (status == VIXMVPLY_STATUS_WAIT_PLAYEND) vixMvPly_ProceedStatus(h);
        if (status == VIXMVPLY_STATUS_PLAYEND)
        {
            r.finished = true;
            break;
        }
        std::this_thread::yield();
    }
    done.store(true);
    if (supplier.joinable()) supplier.join();
    decoder.join();
    if (!r.finished)
    {
        vixMvPly_Stop(h);
        for (int i = 0; i < 100000 && vixMvPly_GetStatus(h) != VIXMVPLY_STATUS_WAIT_STOP &&
                        vixMvPly_GetStatus(h) != VIXMVPLY_STATUS_STOP;
             ++i)
            vixMvPly_ExecuteServer(h);
        vixMvPly_ProceedStatus(h);
    }
    return r;
}

} // namespace vixtest
