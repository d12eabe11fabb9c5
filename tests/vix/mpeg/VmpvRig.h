#pragma once
// The MPEG adapter as the player drives it: the library started over a work area, a heap for handles,
// a movie fed through a ring into the demultiplexer, whose video (or alpha) chunks go to the adapter's
// input joint; frames are decoded, taken, copied out (cropped planes) and released.
#include "tests/vix/support/ErrorRecorder.h"
#include "tools/vxm/VxmWriter.h"
#include "vix/base/VixHeap.h"
#include "vix/mpeg/VixVmpv.h"
#include "vix/vxm/VixVxf.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace vixtest
{

// The adapter library started for a scope over a work area for four handles.
class VmpvLibrary
{
public:
    VmpvLibrary()
    {
        vixHeap_Initialize();
        vixVxfDmx_Initialize();
        SetupMovieHandleWork(4, work_.data(), uint32_t(work_.size()));
        vixVdec_Initialize(vixvmpv_GetVideoInterface());
        heap = vixHeap_Create(area_.data(), uint32_t(area_.size()));
    }
    ~VmpvLibrary()
    {
        vixVdec_Finalize(vixvmpv_GetVideoInterface());
        SetupMovieHandleWork(0, nullptr, 0);
        vixvmpv_SetNumExtraFrames(3);
        vixvmpv_SetSingleFrameHold(0);
        vixVxfDmx_Finalize();
        vixHeap_Finalize();
    }
    VmpvLibrary(const VmpvLibrary&) = delete;
    VmpvLibrary& operator=(const VmpvLibrary&) = delete;
    VixHeapIf* allocator() { return vixHeap_AsIf(heap); }
    VixHeap* heap = nullptr;

private:
    std::vector<uint8_t> work_ = std::vector<uint8_t>(vixvmpv_CalcMovieHandleWorkSize(4));
    std::vector<uint8_t> area_ = std::vector<uint8_t>(48u << 20);
};

struct TakenFrame
{
    VixVdecFrameInfo info;
    Bytes planes; // Y, U, V cropped to the picture, one after the other
};

// Copies a taken frame's cropped planes through the decoder's copy.
inline Bytes copyOut(VixVdec* v, const VixVdecFrameInfo& info)
{
    const int32_t w = info.Width, h = info.Height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    Bytes out(size_t(w) * h + 2 * size_t(cw) * ch);
    VixVdecPlaneSet set{
        {out.data(), out.data() + size_t(w) * h, out.data() + size_t(w) * h + size_t(cw) * ch},
        {w, cw, cw},
        w,
        h};
    if (!vixVdec_CopyFrameToPlanes(v, &set, &info)) return {};
    return out;
}

// A player's view: one decoder fed from a movie through a ring and the demultiplexer.
class MoviePlayer
{
public:
    MoviePlayer(VmpvLibrary& library, const Bytes& movie, uint32_t signature, int32_t width, int32_t height,
                uint32_t ringSize = 24 * 1024, uint32_t extraSize = 10240)
        : library_(library), movie_(movie)
    {
        ring = vixSjRbf_Create(library.allocator(), ringSize, extraSize, 8, "input");
        VixVdecConfig config{width, height, 0, ring ? ring->Buffer : nullptr, ringSize, extraSize, 0};
        decoder = vixVdec_Create(vixvmpv_GetVideoInterface(), library.allocator(), &config);
        dmx = vixVxfDmx_Create(library.allocator(), 1);
        if (!ring || !decoder || !dmx) return;
        vixVxfDmx_SetInputSj(dmx, &ring->Base);
        vixVxfDmx_SetOutputSj(dmx, 0, vixVdec_GetInputSj(decoder), signature, 0);
        vixVxfDmx_SetDiscardUnclaimed(dmx, 1);
        vixVxfDmx_Start(dmx);
        vixVdec_Start(decoder);
    }
    ~MoviePlayer()
    {
        if (dmx) vixVxfDmx_Destroy(dmx);
        if (decoder) vixVdec_Destroy(decoder);
        if (ring) vixSj_Destroy(&ring->Base);
    }
    MoviePlayer(const MoviePlayer&) = delete;
    MoviePlayer& operator=(const MoviePlayer&) = delete;

    bool ready() const { return ring && decoder && dmx; }

    // One pass of the player's loop; false once the decoder completed or failed.
    bool step(bool takeFrames = true)
    {
        if (fed_ < movie_.size())
        {
            VixSjChunk c;
            vixSj_GetChunk(&ring->Base, 0, 1 + rng_() % 9000, &c);
            const uint32_t n = uint32_t(std::min<size_t>(c.size, movie_.size() - fed_));
            if (n)
            {
                std::memcpy(c.data, movie_.data() + fed_, n);
                fed_ += n;
                vixSj_CommitFreeChunk(&ring->Base, c, n);
            }
            else if (c.size)
                vixSj_UngetChunk(&ring->Base, 0, c);
            if (fed_ == movie_.size())
            {
                // The demultiplexer belongs to the thread that runs it: end its input under that lock.
                std::lock_guard<std::mutex> hold(handleLock);
                vixVxfDmx_TerminateInput(dmx);
            }
        }
        if (!decodeOnStep)
        {
            if (takeFrames)
            {
                std::lock_guard<std::mutex> hold(handleLock);
                takeAll();
            }
            const int32_t status = vixVdec_GetStatus(decoder);
            return status != VIXVDEC_STATUS_COMPLETE && status != VIXVDEC_STATUS_ERROR;
        }
        serverStep();
        while (vixVdec_DecodeFrame(decoder) > 0)
            ++decoded;
        if (takeFrames) takeAll();
        const int32_t status = vixVdec_GetStatus(decoder);
        return status != VIXVDEC_STATUS_COMPLETE && status != VIXVDEC_STATUS_ERROR;
    }

    // What the player's server step does for the decoder: demultiplex and analyse.
    void serverStep()
    {
        vixVxfDmx_Execute(dmx);
        if (vixVxfDmx_GetStatus(dmx) >= VIXVXFDMX_INPUT_EXHAUSTED) vixVdec_TerminateInput(decoder);
        if (keepFrames) countSplits();
        vixVdec_Execute(decoder);
    }

    void takeAll()
    {
        VixVdecFrameInfo info{};
        while (vixVdec_GetFramePointer(decoder, &info))
        {
            if (keepFrames) frames.push_back({info, copyOut(decoder, info)});
            ++taken;
            if (onFrame) onFrame(info);
            vixVdec_ReleaseFramePointer(decoder, &info);
        }
    }

    // Runs until complete or failed (bounded); the final status.
    int32_t run(int32_t maxPasses = 200000)
    {
        for (int32_t i = 0; i < maxPasses && step(); ++i)
        {
        }
        return vixVdec_GetStatus(decoder);
    }

    // Runs until complete or failed while another thread decodes: bounded by time, not passes, as
    // that thread's progress per pass depends on how busy the machine is.
    int32_t runWhileDecodedElsewhere(std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (step() && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        return vixVdec_GetStatus(decoder);
    }

    // All frames' planes one after the other.
    Bytes allPlanes() const
    {
        Bytes out;
        for (const auto& f : frames)
            out.insert(out.end(), f.planes.begin(), f.planes.end());
        return out;
    }

    VixSjRbf* ring = nullptr;
    VixVdec* decoder = nullptr;
    VixVxfDmx* dmx = nullptr;
    std::vector<TakenFrame> frames;
    std::function<void(const VixVdecFrameInfo&)> onFrame;
    bool keepFrames = true; // copy every taken frame out (off: taken and released only)
    // Off: another thread runs the server step (under handleLock, as frame taking does) and decodes.
    bool decodeOnStep = true;
    std::mutex handleLock;
    int32_t taken = 0;
    int32_t decoded = 0;
    int32_t splitPictures = 0; // picture chunks that arrived in two pieces

private:
    // Looks at the chunks waiting on the input's line 1 (and puts them back as they were).
    void countSplits()
    {
        VixSj* input = vixVdec_GetInputSj(decoder);
        std::vector<VixSjChunk> seen;
        for (;;)
        {
            VixSjChunk c;
            vixSj_GetChunk(input, 1, VIXSJ_NO_LIMIT, &c);
            if (!c.size) break;
            seen.push_back(c);
        }
        for (auto it = seen.rbegin(); it != seen.rend(); ++it)
            vixSj_UngetChunk(input, 1, *it);
        for (const VixSjChunk& c : seen)
        {
            VixVxfChunkHeader header;
            if (c.data >= ring->Buffer && c.data < ring->Buffer + ring->BufferSize + ring->ExtraSize &&
                vixVxf_ParseChunkHeader(c.data, c.size, &header) && header.DataType == 0 &&
                c.size < header.ChunkSize + 8 && c.data != lastSplit_)
            {
                lastSplit_ = c.data;
                ++splitPictures;
            }
        }
    }

    VmpvLibrary& library_;
    Bytes movie_;
    size_t fed_ = 0;
    std::mt19937 rng_{7};
    const uint8_t* lastSplit_ = nullptr;
};

} // namespace vixtest
