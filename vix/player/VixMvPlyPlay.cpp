// Player core: the playback state machine, the server and upkeep steps, input chunks and buffering,
// moving pending input and the subtitle search.
#include "vix/player/VixMvPlyInternal.h"

#include <algorithm>
#include <cstring>

using namespace vixmvply;

namespace
{

// Put in ChunkSize while vixMvPly_GetInputChunk is still looking for room. It is nonzero, so
// others see the line as busy, but it isn't a byte count and must not be used as one.
constexpr uint32_t reservedChunk = 0xFFFFFFFFu;

// Looks at the first bytes of the stream and leaves them in the joint. The input is chosen as in
// vixMvPly_Start, so both must name the same joint.
bool verifyData(VixMvPly* h)
{
    VixSj* in = h->FixedReadBuffer ? &h->FixedRead->Base : &h->AnalysisInput->Base;
    VixSjChunk c;
    vixSj_GetChunk(in, VIXSJ_LINE_DATA, VIXSJ_NO_LIMIT, &c);
    if (c.size) vixSj_UngetChunk(in, VIXSJ_LINE_DATA, c);
    // Too little data isn't an error: the test is made again on the next step.
    if (c.size < 4) return false;
    if (std::memcmp(c.data, "VIXD", 4) != 0)
    {
        reportLatch(h, "E07020701M:Input is not VIX Movie data.");
        return false;
    }
    h->DataVerified = 1;
    return true;
}

// Outputs are numbered in the order of entry. The limit of 8 is the number of outputs the
// demultiplexer was created with.
void enterOutput(VixMvPly* h, VixSj* joint, uint32_t signature, int32_t channel)
{
    if (h->NumDmxOutputs >= 8)
    {
        report(h, "E05063025M:Can't entry output sj to demux more than limit.");
        return;
    }
    vixVxfDmx_SetOutputSj(h->Dmx, h->NumDmxOutputs++, joint, signature, channel);
}

// A decoder error sets the latch and playback isn't stopped here; that is left to the host. After
// a video error the alpha decoder isn't run in this step.
void checkDecoders(VixMvPly* h)
{
    VixMvPlyWorkBuffer& w = h->Work;
    if (w.Video)
    {
        vixVdec_Execute(w.Video);
        if (vixVdec_GetStatus(w.Video) == VIXVDEC_STATUS_ERROR)
        {
            latch(h);
            return;
        }
    }
    if (w.Alpha)
    {
        vixAlphaDec_Execute(w.Alpha);
        if (vixAlphaDec_GetStatus(w.Alpha) == VIXVDEC_STATUS_ERROR) latch(h);
    }
}

// Connects the demultiplexer to the playback input and the decoders, then starts them.
// preparationStep calls it when it finds the demultiplexer stopped, which is how
// vixMvPly_ProceedStatus leaves it.
void firstPreparation(VixMvPly* h)
{
    VixMvPlyWorkBuffer& w = h->Work;
    VixSj* input;
    if (h->MemoryPlayback.load())
    {
        vixSj_Reset(&h->MemoryLine->Base);
        // The header has been analysed already, so playback starts behind it. With a header of
        // 4096 bytes in a block of 10000, 5904 bytes go to the data line and the header goes to
        // the free line as used.
        const uint64_t skip = std::min<uint64_t>(h->HeaderLength, uint64_t(h->MemorySize));
        VixSjChunk block{const_cast<uint8_t*>(h->MemoryAddress), uint32_t(h->MemorySize)};
        VixSjChunk header, rest;
        vixSj_SplitChunk(block, uint32_t(skip), &header, &rest);
        if (rest.size) vixSj_PutChunk(&h->MemoryLine->Base, VIXSJ_LINE_DATA, rest);
        if (header.size) vixSj_PutChunk(&h->MemoryLine->Base, VIXSJ_LINE_FREE, header);
        input = &h->MemoryLine->Base;
    }
    else
        input = &w.ReadBuffer->Base;
    vixVxfDmx_SetInputSj(h->Dmx, input);
    // A chunk larger than the read ring would wait for ever for its end.
    vixVxfDmx_SetChunkLimit(h->Dmx, h->MemoryPlayback.load() ? 0 : w.ReadSize);
    vixSj_Reset(&h->HeaderOutput->Base);
    // Numbering restarts, so the outputs entered below replace the one set up for header analysis.
    h->NumDmxOutputs = 0;
    enterOutput(h, &h->HeaderOutput->Base, VIXVXF_SIG_VIXD, -1);
    if (w.Video)
    {
        VixSj* vin = vixVdec_GetInputSj(w.Video);
        if (!vin)
            report(h, "E05063022M:Can't get input SJ of Video decoder.");
        else
            enterOutput(h, vin, VIXVXF_SIG_SFV, 0);
    }
    if (w.Alpha)
    {
        VixSj* ain = vixAlphaDec_GetInputSj(w.Alpha);
        if (!ain)
            report(h, "E08082103M:Can't get input SJ of Alpha decoder.");
        else
            enterOutput(h, ain, h->AlphaDmxSignature, 0);
    }
    if (w.Audio && w.Audio->Slots[0]) enterOutput(h, &w.Audio->Input->Base, VIXVXF_SIG_SFA, -1);
    if (w.Subtitle) enterOutput(h, &w.Subtitle->Base, VIXVXF_SIG_SBT, 0);
    if (w.Audio)
    {
        w.Audio->HeaderCallback = audioHeaderCallback;
        w.Audio->HeaderUser = h;
    }
    const VixMvPlyHeader& a = h->Analysis;
    if (w.Video)
    {
        vixVdec_SetHeaderCallback(w.Video, videoHeaderCallback, h);
        vixVdec_Start(w.Video);
        // The third argument is the distance from the start frame to the seek target: start 90 and
        // seek 100 give 10, and without a seek it is 0.
        vixVdec_SetStartFrame(w.Video, h->VideoStartFrame, nonNegative(h->SeekFrame - h->VideoStartFrame));
    }
    if (w.Alpha)
    {
        if (a.NumAlpha) vixAlphaDec_SetHeaderCallback(w.Alpha, alphaHeaderCallback, h);
        vixAlphaDec_Start(w.Alpha);
        vixAlphaDec_SetStartFrame(w.Alpha, h->AlphaStartFrame,
                                  nonNegative(h->SeekFrame - h->AlphaStartFrame));
    }
    // Counting starts here, so a host that reads 0 knows that playback is set up but no subtitle
    // header has come yet.
    h->SubtitleHeaderCount.store(0);
    amngStart(h, w.Audio);
    // Chunks of streams with no output entered above are dropped and don't hold up the others.
    // startCommon turns this off for the analysis.
    vixVxfDmx_SetDiscardUnclaimed(h->Dmx, 1);
    vixVxfDmx_Start(h->Dmx);
    vixVxfDmx_Execute(h->Dmx);
    // The end of input may have been announced before the demultiplexer was reset, so it is
    // announced again. A memory block is complete from the start.
    if (h->InputEnd.load() || h->MemoryPlayback.load()) vixVxfDmx_TerminateInput(h->Dmx);
}

// Moves to WAIT_PLAYING once video, alpha and audio have enough data. Each return just means that
// the next server step tries again.
void preparationStep(VixMvPly* h)
{
    VixMvPlyWorkBuffer& w = h->Work;
    if (!w.Allocated) return;
    if (vixVxfDmx_GetStatus(h->Dmx) == VIXVXFDMX_STOPPED) firstPreparation(h);
    lookForNextHeader(h);
    // The frame count to wait for; a host setting of 0 starts without waiting for frames.
    const int32_t prefetch =
        h->PrefetchFrames == -1 ? nonNegative(w.Params.Video.NumFramePools) : h->PrefetchFrames;
    if (w.Video)
    {
        vixVdec_Execute(w.Video);
        const int32_t s = vixVdec_GetStatus(w.Video);
        if (s == VIXVDEC_STATUS_STOP || s == VIXVDEC_STATUS_ANALYSING) return;
        // Waits for more frames while pictures are still queued. A movie of 3 frames with a
        // prefetch of 5 goes on once its queue is empty and doesn't wait for two frames that can't
        // come.
        if (vixVdec_GetNumFrames(w.Video) < prefetch && vixVdec_GetNumPictures(w.Video) > 0) return;
        // SkipDone is set by seekSkip in vixMvPly_ExecuteSubServer, so after a seek the host must
        // run that function too or preparation never ends.
        if (h->SeekFrame && !h->SkipDone[0]) return;
    }
    if (w.Alpha)
    {
        const int32_t s = vixAlphaDec_GetStatus(w.Alpha);
        if (s == VIXVDEC_STATUS_STOP || s == VIXVDEC_STATUS_ANALYSING) return;
        if (vixAlphaDec_GetNumFrames(w.Alpha) < prefetch && vixAlphaDec_GetNumPictures(w.Alpha) > 0) return;
        if (h->SeekFrame && !h->SkipDone[1]) return;
    }
    if (!amngAllBuffered(h, w.Audio)) return;
    h->Status.store(VIXMVPLY_STATUS_WAIT_PLAYING);
}

// Ends playback once video, alpha and audio have finished and the supplier has returned its chunk.
void playingStep(VixMvPly* h)
{
    VixMvPlyWorkBuffer& w = h->Work;
    if (w.Video && vixVdec_GetStatus(w.Video) != VIXVDEC_STATUS_COMPLETE) return;
    if (w.Alpha)
    {
        VixAlphaDecFrameInfo info{};
        // Video is complete, so no video frame is left to take these alpha frames with. They are
        // released here to let the alpha decoder finish.
        while (vixAlphaDec_GetFramePointer(w.Alpha, &info))
            vixAlphaDec_ReleaseFramePointer(w.Alpha, info.Buffer, 0);
        if (vixAlphaDec_GetStatus(w.Alpha) != VIXVDEC_STATUS_COMPLETE) return;
    }
    if (!amngAllEnded(w.Audio)) return;
    // The chunk points into the read buffer, which resetLines is about to empty.
    if (h->ChunkSize.load() != 0) return;
    resetLines(h);
    h->Status.store(VIXMVPLY_STATUS_WAIT_PLAYEND);
}

// Drops decoded frames until the seek target is at the head of each queue. SkipDone[0] is for
// video, SkipDone[1] for alpha, and each queue goes at its own pace.
void seekSkip(VixMvPly* h)
{
    VixMvPlyWorkBuffer& w = h->Work;
    if (!h->SeekFrame) return;
    while (w.Video && !h->SkipDone[0])
    {
        VixVdecFrameInfo info{};
        // Looks at the frame without taking it, so the target stays queued for the host. With
        // target 100, frames 98 and 99 are taken and released, and 100 stays.
        if (!vixVdec_ReferFrame(w.Video, &info)) break;
        if (info.FrameNumber >= h->SeekFrame)
        {
            h->SkipDone[0] = 1;
            break;
        }
        if (!vixVdec_GetFramePointer(w.Video, &info)) break;
        vixVdec_ReleaseFramePointer(w.Video, &info);
    }
    while (w.Alpha && !h->SkipDone[1])
    {
        VixAlphaDecFrameInfo info{};
        if (!vixAlphaDec_ReferFrame(w.Alpha, &info)) break;
        if (info.FrameNumber >= h->SeekFrame)
        {
            h->SkipDone[1] = 1;
            break;
        }
        if (!vixAlphaDec_GetFramePointer(w.Alpha, &info)) break;
        vixAlphaDec_ReleaseFramePointer(w.Alpha, info.Buffer, 0);
    }
}

// Copies what fits of a chunk into the destination's free area; false when it did not all fit.
bool copyInto(VixSj* destination, const VixSjChunk& piece)
{
    VixSjChunk free;
    vixSj_GetFreeChunk(destination, &free);
    const uint32_t n = std::min(free.size, piece.size);
    if (n) std::memcpy(free.data, piece.data, n);
    // Runs for n equal to 0 as well, because the free piece was taken out and has to go back.
    vixSj_CommitFreeChunk(destination, free, n);
    return n == piece.size;
}

} // namespace

namespace vixmvply
{

// Runs the demultiplexer once and passes the end of the input on to the decoders.
void dmxStep(VixMvPly* h)
{
    const int32_t status = h->Status.load();
    if (status == VIXMVPLY_STATUS_WAIT_PREP) return;
    // The signature is tested before the first header chunk is taken, while the start of the
    // stream is still in the joint. Until it passes, the demultiplexer isn't run on the data.
    if (!h->DataVerified && status == VIXMVPLY_STATUS_DECHDR && h->HeaderChunkCount == 0)
        if (!verifyData(h)) return;
    if (!h->DataVerified && status == VIXMVPLY_STATUS_DECHDR) return;
    vixVxfDmx_Execute(h->Dmx);
    // True on each later step too, so the three end calls below are repeated while this state
    // lasts.
    if (vixVxfDmx_GetStatus(h->Dmx) >= VIXVXFDMX_INPUT_EXHAUSTED)
    {
        amngInputEnd(h->Work.Audio);
        if (h->Work.Video) vixVdec_TerminateInput(h->Work.Video);
        if (h->Work.Alpha) vixAlphaDec_TerminateInput(h->Work.Alpha);
    }
}

// Carries input that was read beyond the header over to the playback buffer. The supplier must
// hold no chunk of either line meanwhile.
void movePendingInput(VixMvPly* h, VixSj* source, VixSj* destination)
{
    if (h->MemoryPlayback.load()) return;
    VixSj* out = &h->HeaderOutput->Base;
    // Pieces on this line of the header output are taken off and dropped, not copied.
    for (;;)
    {
        VixSjChunk c;
        vixSj_GetChunk(out, 2, VIXSJ_NO_LIMIT, &c);
        if (!c.size) break;
    }
    // Data that already passed the demultiplexer comes earlier in the stream than what is left in
    // the source, so it is copied first. The pieces aren't given back, as firstPreparation resets
    // this joint.
    for (;;)
    {
        VixSjChunk c;
        vixSj_GetChunk(out, VIXSJ_LINE_DATA, VIXSJ_NO_LIMIT, &c);
        if (!c.size) break;
        if (!copyInto(destination, c))
            report(h, "E08120301M:Illigal data size of analize header against demux data line.",
                   vixSj_GetTotalSize(destination, VIXSJ_LINE_FREE));
    }
    for (;;)
    {
        VixSjChunk c;
        vixSj_GetChunk(source, VIXSJ_LINE_DATA, VIXSJ_NO_LIMIT, &c);
        if (!c.size) break;
        if (!copyInto(destination, c))
            report(h, "E08120302M:Illigal data size in read buffer data line of analize header.",
                   vixSj_GetTotalSize(destination, VIXSJ_LINE_FREE));
        // The source gets its room back once the bytes have been copied.
        vixSj_PutChunk(source, VIXSJ_LINE_FREE, c);
    }
}

// Gives the joint that the supplier fills in the current status, with its size and reload
// threshold. The result is null when playback input is asked for before a work buffer exists. For
// a memory block both sizes are 0.
VixSj* currentInputLine(VixMvPly* h, uint32_t* size, uint32_t* reload)
{
    *size = *reload = 0;
    if (h->MemoryPlayback.load()) return &h->MemoryLine->Base;
    if (h->Status.load() == VIXMVPLY_STATUS_DECHDR)
    {
        // A fixed read buffer serves for the whole analysis. Otherwise input changes from the
        // analysis joint to the metadata joint once the analysis reaches the metadata.
        // vixMvPly_GetNumInputData makes the same choice, so change both together.
        VixSjRbf* line = h->FixedReadBuffer                           ? h->FixedRead
                         : h->AnalysisReachedMetadata && h->MetaInput ? h->MetaInput
                                                                      : h->AnalysisInput;
        *size = *reload = line->BufferSize;
        return &line->Base;
    }
    if (!h->Work.ReadBuffer) return nullptr;
    *size = h->Work.ReadSize;
    // Avbps is in bits: 8,000,000 gives 1,000,000 bytes a second, and with a threshold of 0.8
    // seconds 800,000 bytes.
    const uint32_t bytesPerSecond = uint32_t(h->Work.Params.Avbps) / 8;
    uint32_t r = saturate(float(bytesPerSecond) * h->ReloadThresholdTime);
    // The stream's minimum buffer raises the threshold and the ring size limits it: 800,000 with a
    // minimum of 1,000,000 and a ring of 900,000 gives 900,000.
    r = std::max(r, std::min(uint32_t(nonNegative(h->Work.Params.Minbuf)), VIXMVPLY_MAX_BUFFER_SIZE));
    *reload = std::min(r, *size);
    return &h->Work.ReadBuffer->Base;
}

// Publishes the three numbers that vixMvPly_GetBufferingStatus returns, so the host can read them
// without touching the joints.
void updateBufferingCounters(VixMvPly* h)
{
    const int32_t status = h->Status.load();
    if (status == VIXMVPLY_STATUS_STOP || status == VIXMVPLY_STATUS_DECHDR)
    {
        h->BufferSize.store(0);
        h->DataAmount.store(0);
        h->ReloadSize.store(0);
        return;
    }
    if (h->MemoryPlayback.load())
    {
        h->BufferSize.store(0);
        h->DataAmount.store(int32_t(std::min<int64_t>(vixMvPly_GetNumInputData(h), 0x7FFFFFFF)));
        h->ReloadSize.store(0);
        return;
    }
    uint32_t size, reload;
    VixSj* line = currentInputLine(h, &size, &reload);
    if (!line) return;
    const uint32_t free = vixSj_GetTotalSize(line, VIXSJ_LINE_FREE);
    // The reservation mark isn't a size, so it counts as nothing handed out.
    const uint32_t out = h->ChunkSize.load() == reservedChunk ? 0 : h->ChunkSize.load();
    // A chunk held by the supplier is neither free nor filled, so it is subtracted as well: size
    // 1000, free 600 and 100 handed out leave 300.
    const int64_t amount = int64_t(size) - free - out;
    h->BufferSize.store(int32_t(size));
    // The supplier may take its chunk between the two reads. An empty ring of 1000 could then show
    // 1000 free and 1000 handed out, which must not appear as -1000.
    h->DataAmount.store(int32_t(std::max<int64_t>(amount, 0)));
    h->ReloadSize.store(int32_t(reload));
}

// Returns the handle to the state before a stream, keeping its objects and work buffer. Both
// callers here wait until the supplier holds no chunk, since every input line is emptied.
void resetLines(VixMvPly* h)
{
    VixMvPlyWorkBuffer& w = h->Work;
    // Audio and the demultiplexer are stopped before the joints they use are emptied.
    amngStop(w.Audio);
    vixVxfDmx_Reset(h->Dmx);
    vixSj_Reset(&h->AnalysisInput->Base);
    vixSj_Reset(&h->MemoryLine->Base);
    if (w.ReadBuffer) vixSj_Reset(&w.ReadBuffer->Base);
    if (h->FixedRead) vixSj_Reset(&h->FixedRead->Base);
    vixSj_Reset(&h->HeaderOutput->Base);
    amngResetLines(w.Audio);
    if (w.Subtitle) vixSj_Reset(&w.Subtitle->Base);
    h->ChunkData.store(nullptr);
    h->ChunkSize.store(0);
    h->DataVerified = 0;
    h->NumDmxOutputs = 0;
    h->MetadataChunkCount = 0;
    // Seek settings belong to the stream that just ended; the next start begins at frame 0 unless
    // the host sets them again.
    h->SeekFrame = h->VideoStartFrame = h->AlphaStartFrame = 0;
    std::fill(std::begin(h->SkipDone), std::end(h->SkipDone), 0);
    h->Phase = 0;
    // The pointers are just forgotten here; no memory is freed.
    h->VideoSeekTable = h->AlphaSeekTable = h->CueTable = nullptr;
    h->VideoSeekSize = h->AlphaSeekSize = h->CueTableSize = 0;
    h->VideoSeekRows = h->AlphaSeekRows = h->CueTableRows = 0;
    // A host that wants to know why a stream ended must read the latch before this point.
    h->ErrorLatch.store(0);
    h->StallSteps = 0;
    h->RateNumerator = 0;
    h->RateDenominator = 1;
}

} // namespace vixmvply

// ---- status machine
// ------------------------------------------------------------------------------------------

namespace
{

// Prepares the header analysis for both start functions. The caller sets the status afterwards, so
// that no step sees a half prepared handle as started.
void startCommon(VixMvPly* h, VixSj* dmxInput)
{
    h->InputEnd.store(0);
    resetAnalysis(h);
    // vixMvPly_StartMemory sets this again after the call, so its order matters there.
    h->MemoryPlayback.store(0);
    h->DataVerified = 0;
    vixVxfDmx_Reset(h->Dmx);
    vixSj_Reset(&h->HeaderOutput->Base);
    vixVxfDmx_SetInputSj(h->Dmx, dmxInput);
    vixVxfDmx_SetOutputSj(h->Dmx, 0, &h->HeaderOutput->Base, 0, -1);
    h->NumDmxOutputs = 1;
    // During the analysis no chunk may be dropped unseen, as the decoders aren't connected yet.
    vixVxfDmx_SetDiscardUnclaimed(h->Dmx, 0);
    vixVxfDmx_Start(h->Dmx);
    h->BufferSize.store(0);
    h->DataAmount.store(0);
    h->ReloadSize.store(0);
    // Comes last, when the lines are ready. An earlier vixMvPly_TerminateSupply may have left the
    // hold set.
    h->InputHold.store(0);
}

// A start in any other status latches an error and leaves the running stream as it is.
bool canStart(VixMvPly* h, const char* text)
{
    const int32_t status = h->Status.load();
    if (status == VIXMVPLY_STATUS_STOP || status == VIXMVPLY_STATUS_PLAYEND) return true;
    reportLatch(h, text, status);
    return false;
}

} // namespace

int32_t vixMvPly_Start(VixMvPly* h)
{
    if (!h)
    {
        report(nullptr, "E05121601M:VixMvPly handle is NULL.");
        return 0;
    }
    Hold hold(h);
    if (!canStart(h,
                  "E05121602M:Can't execute start function when VixMvPly handle status is not STOP/PLAYEND."))
        return 0;
    startCommon(h, h->FixedReadBuffer ? &h->FixedRead->Base : &h->AnalysisInput->Base);
    // From here vixMvPly_GetInputChunk hands out room.
    h->Status.store(VIXMVPLY_STATUS_DECHDR);
    return 1;
}

int32_t vixMvPly_StartMemory(VixMvPly* h, const void* address, int64_t size)
{
    if (!h)
    {
        report(nullptr, "E05121603M:VixMvPly handle is NULL.");
        return 0;
    }
    if (!canStart(h,
                  "E05121604M:Can't execute start function when VixMvPly handle status is not STOP/PLAYEND."))
        return 0;
    // The header is analysed from a copy in the analysis input, so that part works as it does for
    // supplied data. Playback itself reads the caller's memory in place, which must stay valid
    // until the stream has ended.
    startCommon(h, &h->AnalysisInput->Base);
    vixSj_Reset(&h->AnalysisInput->Base);
    const uint64_t whole = size > 0 ? uint64_t(size) : 0;
    VixSjChunk free;
    vixSj_GetFreeChunk(&h->AnalysisInput->Base, &free);
    // A large movie fills the analysis input with its first bytes; a block that fits is copied
    // whole, and then the input is ended below.
    const uint32_t n = uint32_t(std::min<uint64_t>(free.size, whole));
    if (n && address) std::memcpy(free.data, address, n);
    vixSj_CommitFreeChunk(&h->AnalysisInput->Base, free, address ? n : 0);
    vixMvPly_SetMemoryData(h, address, size);
    h->MemoryPlayback.store(1);
    // The analysis input holds all the header it will get.
    if (n == whole) vixVxfDmx_TerminateInput(h->Dmx);
    h->Status.store(VIXMVPLY_STATUS_DECHDR);
    return 1;
}

// The server moves the handle into the WAIT states and this call moves it out, so the host decides
// when the next stage begins. In other statuses it does nothing.
void vixMvPly_ProceedStatus(VixMvPly* h)
{
    if (!h) return;
    Hold hold(h);
    switch (h->Status.load())
    {
    case VIXMVPLY_STATUS_WAIT_PREP:
        if (!h->Work.Allocated)
        {
            reportLatch(h, "E05063019M:Can't start movie without work buffer.");
            return;
        }
        // Set before ChunkSize is read, the counterpart of the order in vixMvPly_GetInputChunk.
        // Swapped, both sides could miss each other and the supplier would write into a line that
        // is being moved.
        h->InputHold.store(1);
        // The status stays WAIT_PREP, so the host has to call again after the chunk is returned.
        if (h->ChunkSize.load() != 0) return; // the supplier still holds a chunk of the old line
        // After a seek the bytes behind the header aren't what the decoder starts with, so they
        // aren't moved.
        if (!h->FixedReadBuffer && !h->VideoStartFrame && h->Work.ReadBuffer)
            movePendingInput(
                h, h->AnalysisReachedMetadata && h->MetaInput ? &h->MetaInput->Base : &h->AnalysisInput->Base,
                &h->Work.ReadBuffer->Base);
        // Leaves the demultiplexer stopped, which makes the next preparationStep run
        // firstPreparation.
        vixVxfDmx_Reset(h->Dmx);
        // Opens the input again unless the supplier has already ended it.
        h->InputHold.store(h->InputEnd.load());
        h->Status.store(VIXMVPLY_STATUS_PREP);
        break;
    case VIXMVPLY_STATUS_WAIT_PLAYING:
        h->Status.store(VIXMVPLY_STATUS_PLAYING);
        break;
    case VIXMVPLY_STATUS_WAIT_PLAYEND:
        h->Status.store(VIXMVPLY_STATUS_PLAYEND);
        h->SubtitleHeaderCount.store(-1);
        break;
    case VIXMVPLY_STATUS_WAIT_STOP:
        h->Status.store(VIXMVPLY_STATUS_STOP);
        h->SubtitleHeaderCount.store(-1);
        break;
    default:
        break;
    }
}

namespace
{
// Server steps without progress that end a stream. The server runs once per host frame: at 24 to 60
// frames a second this is two to five seconds of a stream that can never go on.
constexpr int32_t kStallSteps = 120;

// For a fixed second argument the step is reversible, since the multiplier is odd. Two chains of
// equal length that differ in a single value therefore give different keys. Overflow wraps and is
// harmless here.
uint64_t mix(uint64_t key, uint64_t value)
{
    return (key ^ value) * 0x100000001B3ull;
}

// A stream that can make no more progress (a chunk that never completes, a decoder that takes no
// more input, a sound output that never fills) would otherwise wait for ever: it ends with an error.
// The analysis is left to the host's header timeout.
// Steps count only while nobody else has a move: the supplier (input to come and room for it), the
// decode thread (pictures queued) or the host (frames or samples ready to take).
void progressCheck(VixMvPly* h, int32_t status)
{
    // A host may stay in a WAIT status for as long as it likes without this counting as a stall.
    if (status != VIXMVPLY_STATUS_PREP && status != VIXMVPLY_STATUS_PLAYING)
    {
        h->StallSteps = 0;
        return;
    }
    VixMvPlyWorkBuffer& w = h->Work;
    uint32_t size, reload;
    VixSj* in = currentInputLine(h, &size, &reload);
    const uint32_t data = in ? vixSj_GetTotalSize(in, VIXSJ_LINE_DATA) : 0;
    // The room the supplier would be offered: the free piece at the write position.
    uint32_t room = 0;
    // Looks at the room by taking the free piece and committing 0 bytes of it. This isn't done
    // while the supplier holds a chunk, as that alone means that someone can move.
    if (in && h->ChunkSize.load() == 0)
    {
        VixSjChunk free{};
        vixSj_GetFreeChunk(in, &free);
        room = free.size;
        if (free.size) vixSj_CommitFreeChunk(in, free, 0);
    }
    const bool ended = h->InputEnd.load() || h->MemoryPlayback.load();
    // After the end of input, free room no longer counts, because nobody will fill it.
    bool othersMove = (!ended && room > 0) || h->ChunkSize.load() != 0;
    // The key sums up the visible progress of the stream. An equal key on the next step means that
    // amounts, statuses and frame counts stayed the same.
    uint64_t key = mix(mix(0xCBF29CE484222325ull, data), room);
    key = mix(mix(key, uint64_t(vixVxfDmx_GetStatus(h->Dmx))), uint64_t(status));
    int32_t videoFrames = 0;
    if (w.Video)
    {
        const int32_t frames = vixVdec_GetNumFrames(w.Video), pictures = vixVdec_GetNumPictures(w.Video);
        videoFrames = frames;
        othersMove = othersMove || frames > 0 || pictures > 0;
        key = mix(mix(key, uint64_t(vixVdec_GetStatus(w.Video))), uint64_t(frames));
    }
    if (w.Alpha)
    {
        const int32_t frames = vixAlphaDec_GetNumFrames(w.Alpha),
                      pictures = vixAlphaDec_GetNumPictures(w.Alpha);
        // The host takes alpha frames with video frames only: with no video frame to take, alpha frames
        // and the pictures queued behind them wait for nobody (their decoding shows in the key).
        othersMove = othersMove || ((frames > 0 || pictures > 0) && (videoFrames > 0 || !w.Video));
        key = mix(mix(key, uint64_t(vixAlphaDec_GetStatus(w.Alpha))), uint64_t(frames));
    }
    if (w.Audio)
        for (VixMvPlyAdec* d : w.Audio->Slots)
        {
            if (!d) continue;
            key = mix(key, uint64_t(d->Input ? vixSj_GetTotalSize(d->Input, VIXSJ_LINE_DATA) : 0));
            for (int32_t c = 0; c < VIXMVPLY_MAX_AUDIO_CHANNELS; ++c)
                if (d->Outputs[c])
                {
                    const uint32_t pcm = vixSj_GetTotalSize(&d->Outputs[c]->Base, VIXSJ_LINE_DATA);
                    // Samples waiting in an output are for the host to take, so a paused host
                    // doesn't count as a stall.
                    othersMove = othersMove || pcm > 0;
                    key = mix(key, pcm);
                }
        }
    // Any movement starts the count again. The step that stores a key counts as 0, so the error
    // comes after 120 further steps with the same key.
    if (othersMove || key != h->StallKey)
    {
        h->StallKey = key;
        h->StallSteps = 0;
        return;
    }
    // Compared for equality so that a lasting stall is reported once and not on each later step.
    if (++h->StallSteps == kStallSteps) reportLatch(h, "E26012501M:The movie stream can not go on.");
}
} // namespace

void vixMvPly_ExecuteServer(VixMvPly* h)
{
    if (!h) return;
    Hold hold(h);
    // Read once: the branches below go by the status at entry, even if a step changes it.
    const int32_t status = h->Status.load();
    if (status == VIXMVPLY_STATUS_STOP || status == VIXMVPLY_STATUS_WAIT_PLAYEND ||
        status == VIXMVPLY_STATUS_PLAYEND || status == VIXMVPLY_STATUS_WAIT_STOP)
        return;
    // During the analysis and WAIT_PREP the demultiplexer belongs to the header functions and
    // vixMvPly_ProceedStatus, so it isn't run here.
    if (status != VIXMVPLY_STATUS_DECHDR && status != VIXMVPLY_STATUS_WAIT_PREP &&
        vixVxfDmx_GetStatus(h->Dmx) != VIXVXFDMX_STOPPED)
        dmxStep(h);
    checkDecoders(h);
    // Completes vixMvPly_Stop. The lines may be reset when both decoders have stopped and the
    // supplier has returned its chunk; until then each server step checks again.
    if (status == VIXMVPLY_STATUS_STOPPING)
    {
        if (h->Work.Video && vixVdec_GetStatus(h->Work.Video) != VIXVDEC_STATUS_STOP) return;
        if (h->Work.Alpha && vixAlphaDec_GetStatus(h->Work.Alpha) != VIXVDEC_STATUS_STOP) return;
        if (h->ChunkSize.load() != 0) return;
        resetLines(h);
        h->Status.store(VIXMVPLY_STATUS_WAIT_STOP);
        h->StopInProgress.store(0);
        return;
    }
    // Audio is distributed first, so that the buffering and end tests in the steps below see the
    // input of this round.
    if (status == VIXMVPLY_STATUS_PREP || status == VIXMVPLY_STATUS_WAIT_PLAYING ||
        status == VIXMVPLY_STATUS_PLAYING)
        amngDistribute(h, h->Work.Audio);
    if (status == VIXMVPLY_STATUS_PREP)
        preparationStep(h);
    else if (status == VIXMVPLY_STATUS_PLAYING)
        playingStep(h);
    // Reads the status again, because the step may just have left PREP or PLAYING, which clears
    // the count.
    progressCheck(h, h->Status.load());
}

void vixMvPly_ExecuteSubServer(VixMvPly* h)
{
    if (!h) return;
    const int32_t status = h->Status.load();
    if (status == VIXMVPLY_STATUS_STOP || status == VIXMVPLY_STATUS_WAIT_PLAYEND ||
        status == VIXMVPLY_STATUS_PLAYEND || status == VIXMVPLY_STATUS_WAIT_STOP)
        return;
    Hold hold(h);
    // The search is run for its side effects: it takes in subtitle headers and frees chunks of
    // other channels, so these can't fill the buffer when the host doesn't read subtitles.
    if (status == VIXMVPLY_STATUS_PLAYING || status == VIXMVPLY_STATUS_STOPPING)
    {
        VixSjChunk rest;
        const VixSjChunk found = vixMvPly_SearchSubtitle(h, h->Work.SubtitleChannel, &rest);
        // Pieces go back at the front of the line, so the second piece is returned first and the
        // chunk stays in order.
        if (rest.size) vixSj_UngetChunk(&h->Work.Subtitle->Base, VIXSJ_LINE_DATA, rest);
        if (found.size) vixSj_UngetChunk(&h->Work.Subtitle->Base, VIXSJ_LINE_DATA, found);
    }
    lookForNextHeader(h);
    seekSkip(h);
    updateBufferingCounters(h);
}

int32_t vixMvPly_ExecuteVideoDecode(VixMvPly* h)
{
    if (!h) return 0;
    // The library lock lets one handle decode at a time. The decoder pointers are read inside it
    // and used until it is left.
    VixCs* lock = libraryLock();
    if (lock) vixCs_Enter(lock);
    VixVdec* video = h->DecodeVideo.load();
    VixAlphaDec* alpha = h->DecodeAlpha.load();
    const int32_t result = video ? vixVdec_DecodeFrame(video) : 0;
    // Alpha is decoded along with video, and the result tells about the video alone.
    if (video && alpha) vixAlphaDec_DecodeFrame(alpha);
    if (lock) vixCs_Leave(lock);
    return result;
}

void vixMvPly_Stop(VixMvPly* h)
{
    if (!h) return;
    Hold hold(h);
    const int32_t status = h->Status.load();
    // Nothing is running in these statuses, so the handle goes to STOP at once.
    if (status == VIXMVPLY_STATUS_STOP || status == VIXMVPLY_STATUS_PLAYEND)
    {
        h->Status.store(VIXMVPLY_STATUS_STOP);
        return;
    }
    if (status == VIXMVPLY_STATUS_WAIT_STOP) return;
    // Stopping takes time: the host must go on calling vixMvPly_ExecuteServer until WAIT_STOP,
    // then vixMvPly_ProceedStatus. A chunk held by the supplier has to come back too.
    h->StopInProgress.store(1);
    h->Status.store(VIXMVPLY_STATUS_STOPPING);
    if (h->Work.Video) vixVdec_Stop(h->Work.Video);
    if (h->Work.Alpha) vixAlphaDec_Stop(h->Work.Alpha);
}

void vixMvPly_RequestFrameSkip(VixMvPly* h)
{
    if (h && h->Work.Video) vixVdec_SkipFrame(h->Work.Video);
}

int32_t vixMvPly_GetNumPendingPictures(VixMvPly* h)
{
    if (!h || !h->Work.Video) return 0;
    const int32_t video = vixVdec_GetNumPictures(h->Work.Video);
    // A picture with alpha needs both parts, so the shorter queue counts: 5 video and 3 alpha
    // pictures give 3.
    return h->Work.Alpha ? std::min(video, vixAlphaDec_GetNumPictures(h->Work.Alpha)) : video;
}

void vixMvPly_GetVideoBufferStatus(VixMvPly* h, int32_t* pending, int32_t* ready, int32_t* released,
                                   int32_t* taken, int32_t* free)
{
    if (h && h->Work.Video) vixVdec_GetPoolStatus(h->Work.Video, pending, ready, released, taken, free);
}

VixVdec* vixMvPly_GetVideoDecoder(VixMvPly* h)
{
    return h ? h->Work.Video : nullptr;
}

VixAlphaDec* vixMvPly_GetAlphaDecoder(VixMvPly* h)
{
    return h ? h->Work.Alpha : nullptr;
}

// ---- input
// -----------------------------------------------------------------------------------------------------

void vixMvPly_GetInputChunk(VixMvPly* h, VixMvPlyInputChunk* chunk)
{
    if (!chunk) return;
    *chunk = {};
    // One chunk can be out at a time. Until it is put back, further calls return an empty chunk.
    if (!h || h->MemoryPlayback.load() || h->ChunkSize.load() != 0) return;
    // Reserve the record first, then look at the hold: a header-analysis step or a proceed sets the hold
    // first and then looks at the record, so one of the two always sees the other.
    h->ChunkSize.store(reservedChunk);
    const int32_t status = h->Status.load();
    uint32_t size, reload;
    VixSj* line = nullptr;
    // Relies on the order of the status values: those from WAIT_PLAYEND on take no input.
    if (!h->InputHold.load() && status != VIXMVPLY_STATUS_STOP && status != VIXMVPLY_STATUS_WAIT_PREP &&
        status < VIXMVPLY_STATUS_WAIT_PLAYEND)
        line = currentInputLine(h, &size, &reload);
    VixSjChunk free{};
    if (line) vixSj_GetFreeChunk(line, &free);
    // No room or no line: the reservation is withdrawn, or vixMvPly_ProceedStatus and the stop
    // would wait for a chunk that nobody holds.
    if (!free.size)
    {
        h->ChunkSize.store(0);
        return;
    }
    // The address is stored before the size replaces the mark, so a real size is never seen with
    // an old address.
    h->ChunkData.store(free.data);
    h->ChunkSize.store(free.size);
    *chunk = {free.data, free.size};
}

void vixMvPly_PutInputChunk(VixMvPly* h, const VixMvPlyInputChunk* chunk, int32_t written)
{
    if (!h || !chunk || h->MemoryPlayback.load() || !chunk->Size) return;
    // The status may have changed while the supplier was writing, so a chunk can come back to a
    // handle that no longer wants data.
    const int32_t status = h->Status.load();
    if (status == VIXMVPLY_STATUS_STOP || status == VIXMVPLY_STATUS_WAIT_PREP ||
        status == VIXMVPLY_STATUS_STOPPING)
    {
        // The free area was never given back: it goes back whole, the data is dropped.
        uint32_t size, reload;
        VixSj* line = currentInputLine(h, &size, &reload);
        if (line && chunk->Data == h->ChunkData.load() && chunk->Size == h->ChunkSize.load())
            vixSj_UngetChunk(line, VIXSJ_LINE_FREE, {chunk->Data, chunk->Size});
        // Cleared even if the chunk didn't match, because the stop and vixMvPly_ProceedStatus wait
        // for a size of 0.
        h->ChunkData.store(nullptr);
        h->ChunkSize.store(0);
        return;
    }
    uint32_t size, reload;
    VixSj* line = currentInputLine(h, &size, &reload);
    if (!line)
    {
        reportLatch(h, "E05063026M:Can't exec vixMvPly_PutInputChunk() before AllocateWorkBuffer.");
        return;
    }
    // The chunk must come back with the address and size it was handed out with; the bytes written
    // are passed separately. A changed one is refused and the real one stays out.
    if (chunk->Data != h->ChunkData.load() || chunk->Size != h->ChunkSize.load())
    {
        reportLatch(h, "E05063027M:Chunk is not same to one by vixMvPly_GetInputChunk().",
                    intptr_t(chunk->Data));
        return;
    }
    // For a chunk of 4096 bytes, 5000 written counts as 4096 and -1 as 0. With 0 the whole piece
    // becomes free again.
    const uint32_t n = std::min(uint32_t(nonNegative(written)), chunk->Size);
    vixSj_CommitFreeChunk(line, {chunk->Data, chunk->Size}, n);
    h->ChunkData.store(nullptr);
    // The size is cleared last, as it is what others test to see whether the line is free to use.
    h->ChunkSize.store(0);
}

void vixMvPly_TerminateSupply(VixMvPly* h)
{
    if (!h) return;
    // All three within one hold: a server step never sees the input ended while the demultiplexer
    // still waits for more of it (its progress check took that for a stream that cannot go on).
    Hold hold(h);
    h->InputEnd.store(1);
    // No more room is handed out. vixMvPly_ProceedStatus keeps this hold because InputEnd is set.
    h->InputHold.store(1);
    vixVxfDmx_TerminateInput(h->Dmx);
}

// Counts bytes not yet taken by the demultiplexer; what waits in the decoders isn't included.
int64_t vixMvPly_GetNumInputData(VixMvPly* h)
{
    if (!h) return 0;
    if (h->MemoryPlayback.load()) return vixSj_GetTotalSize(&h->MemoryLine->Base, VIXSJ_LINE_DATA);
    if (h->Status.load() == VIXMVPLY_STATUS_DECHDR)
    {
        VixSjRbf* line = h->FixedReadBuffer                           ? h->FixedRead
                         : h->AnalysisReachedMetadata && h->MetaInput ? h->MetaInput
                                                                      : h->AnalysisInput;
        return vixSj_GetTotalSize(&line->Base, VIXSJ_LINE_DATA);
    }
    return h->Work.ReadBuffer ? vixSj_GetTotalSize(&h->Work.ReadBuffer->Base, VIXSJ_LINE_DATA) : 0;
}

void vixMvPly_SetMemoryData(VixMvPly* h, const void* address, int64_t size)
{
    if (!h) return;
    VixSj* line = &h->MemoryLine->Base;
    // Pieces of earlier blocks that have been read lie on the free line. They are taken off and
    // forgotten, as the memory belongs to the caller.
    for (;;)
    {
        VixSjChunk c;
        vixSj_GetChunk(line, VIXSJ_LINE_FREE, VIXSJ_NO_LIMIT, &c);
        if (!c.size) break;
    }
    // A piece carries a 32-bit size: a negative size becomes 0 and a block of 3 GB is cut to
    // 2147483647 bytes.
    const uint32_t n = uint32_t(std::clamp<int64_t>(size, 0, 0x7FFFFFFF));
    if (address && n)
        vixSj_PutChunk(line, VIXSJ_LINE_DATA, {static_cast<uint8_t*>(const_cast<void*>(address)), n});
    // firstPreparation uses this address to queue the block again without its header. The bytes
    // aren't copied.
    h->MemoryAddress = static_cast<const uint8_t*>(address);
    h->MemorySize = n;
}

void vixMvPly_GetBufferingStatus(VixMvPly* h, int32_t* bufferSize, int32_t* dataAmount, int32_t* reloadSize)
{
    if (bufferSize) *bufferSize = h ? h->BufferSize.load() : 0;
    if (dataAmount) *dataAmount = h ? h->DataAmount.load() : 0;
    if (reloadSize) *reloadSize = h ? h->ReloadSize.load() : 0;
}

// ---- subtitles
// -------------------------------------------------------------------------------------------------

VixSjChunk vixMvPly_SearchSubtitle(VixMvPly* h, int32_t channel, VixSjChunk* rest)
{
    // The found chunk leaves the line and belongs to the caller, who must give both pieces back,
    // either as free or, as vixMvPly_ExecuteSubServer does, as data.
    VixSjChunk none{nullptr, 0};
    if (rest) *rest = none;
    if (!h || !h->Work.Subtitle) return none;
    VixSj* line = &h->Work.Subtitle->Base;
    for (;;)
    {
        ChunkView v;
        // Nothing could be taken, so the search ends and can be tried again when more data has
        // come.
        if (!takeChunkPieces(line, &v)) return none;
        const uint8_t type = v.Header.DataType;
        if (type == VIXVXF_DATA_STREAM || type == VIXVXF_DATA_METADATA)
        {
            PayloadPieces payload;
            uint8_t c[4];
            // The payload begins with the channel, four bytes with the lowest first: 02 00 00 00
            // is channel 2. A payload that is shorter matches no channel.
            if (payloadPieces(v, &payload) && payload.copy(0, 4, c) == 4 &&
                int32_t(uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24) ==
                    channel)
            {
                // A chunk that runs over the end of the ring comes in two pieces. A caller that
                // passes no rest would lose the second.
                if (rest) *rest = v.Second;
                return v.Chunk;
            }
        }
        else if (type == VIXVXF_DATA_HEADER)
        {
            // A header that isn't accepted goes back to the line and stops the search, so it is
            // offered again next time and nothing behind it overtakes it.
            if (!acceptSubtitleHeader(h, v))
            {
                ungetChunk(line, v);
                return none;
            }
            h->SubtitleHeaderCount.fetch_add(1);
        }
        // Accepted headers and chunks of other channels are given up here. After a change of
        // channel, subtitles that were passed over can't be found again.
        putChunk(line, VIXSJ_LINE_FREE, v);
    }
}

VixSj* vixMvPly_GetSubtitleSj(VixMvPly* h)
{
    return h && h->Work.Subtitle ? &h->Work.Subtitle->Base : nullptr;
}

int32_t vixMvPly_GetSubtitleHeaderCount(VixMvPly* h)
{
    return h ? h->SubtitleHeaderCount.load() : -1;
}
