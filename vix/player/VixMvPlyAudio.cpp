// Player core: the audio manager (one shared input line, up to three decoders with one output ring per
// channel), chunk distribution, the buffered and ended checks and PCM reads.
#include "vix/audio/VixApxDec.h"
#include "vix/audio/VixHqaDec.h"
#include "vix/player/VixMvPlyInternal.h"

#include <algorithm>
#include <cstring>

using namespace vixmvply;

namespace
{

// Parts of the two size calculations below: amngExtra is added to the input line's size in
// amngWorkSize, and adecRecord to the decoder and ring sizes in audioTrackWorkSize.
constexpr uint32_t amngExtra = 98;
constexpr uint32_t adecRecord = 156;
// The least extra room of an output ring, in samples per channel; audioExtraSamples raises it when
// a movie's chunks decode to more.
constexpr uint32_t extraSamples = 2112;

// Allows 64 nodes per audio stream, with streams capped at 32: 3 streams give 192, and 0 or fewer
// still give 64. amngWorkSize and amngCreate both call it, so the calculated size fits the line
// that is created.
uint32_t inputNodes(const VixMvStreamingParameters* p)
{
    return p->NumAudioStreams > 0
               ? uint32_t(std::min(p->NumAudioStreams, int32_t(VIXMVPLY_MAX_AUDIO_TRACKS))) * 64
               : 64;
}

// Shared by the size calculation and by amngAttach, so a decoder is measured with the same
// configuration it is created with.
VixAdecConfig adecConfig(int32_t codec, int32_t rate, int32_t channels, int32_t bytesPerSample)
{
    return VixAdecConfig{codec == 4 ? 1 : 0, uint32_t(nonNegative(rate)), uint32_t(nonNegative(channels)),
                         bytesPerSample == 4 ? 1 : 0, nullptr};
}

// Runs one decode step. A decoder in the error state is not run; its error is latched on the
// handle instead.
void step(VixMvPly* h, VixMvPlyAdec* d)
{
    if (vixAdec_GetStatus(d->Decoder) == VIXADEC_STATUS_ERROR)
        latch(h);
    else
        vixAdec_ExecuteDecode(d->Decoder);
}

// A result of -1 means that no decoder takes the track; amngDistribute then releases the chunk.
int32_t slotOfTrack(VixMvPlyAmng* m, int32_t track)
{
    for (int32_t s = 0; s < std::min(m->NumAttached, int32_t(VIXMVPLY_AUDIO_SLOTS)); ++s)
        if (m->Slots[s] && m->Slots[s]->Track == track) return s;
    return -1;
}

VixMvPlyAdec* decoderIn(VixMvPly* h, int32_t slot)
{
    if (!h || !h->Work.Audio || slot < 0 || slot >= VIXMVPLY_AUDIO_SLOTS) return nullptr;
    return h->Work.Audio->Slots[slot];
}

// PCM can be read just in WAIT_PLAYING and PLAYING, and not once a stop is in progress, even if
// the status has not changed yet.
bool canRead(VixMvPly* h)
{
    const int32_t status = h->Status.load();
    return !h->StopInProgress.load() &&
           (status == VIXMVPLY_STATUS_WAIT_PLAYING || status == VIXMVPLY_STATUS_PLAYING);
}

// Copies bytes without conversion: Sample only types the caller's pointers, while
// h->BytesPerSample sets the amounts. The entry point used therefore has to match the sample
// format set on the handle.
template <class Sample>
int32_t readPcm(VixMvPly* h, int32_t slot, int32_t channels, Sample** buffers, int32_t samples,
                VixMvPlyPcmResult* result)
{
    // Cleared first, so that the early returns below leave zeros in the caller's result.
    if (result) *result = {};
    if (!h || channels <= 0) return 0;
    VixMvPlyAdec* d = decoderIn(h, slot);
    if (!d) return 0;
    if (channels > d->NumChannels)
    {
        reportLatch(h, "E05063028M:Requested audio channel number is too many.", channels);
        return 0;
    }
    if (!canRead(h) || !buffers) return 0;
    // The count is the smallest amount waiting in the requested channels, which keeps them in
    // step. With 1000 samples in channel 0, 960 in channel 1 and 1024 requested, both give 960.
    const int32_t n = std::min(nonNegative(samples), vixMvPly_GetNumPcmSamples(h, slot, channels));
    const uint32_t bps = uint32_t(h->BytesPerSample);
    for (int32_t c = 0; c < channels; ++c)
    {
        auto* to = reinterpret_cast<uint8_t*>(buffers[c]);
        uint32_t left = uint32_t(n) * bps;
        // The ring may hand out the amount in several pieces, so it is taken until nothing is left
        // to copy or an empty piece comes back.
        while (left > 0)
        {
            VixSjChunk piece;
            vixSj_GetChunk(&d->Outputs[c]->Base, VIXSJ_LINE_DATA, left, &piece);
            if (!piece.size) break;
            // A null channel pointer discards that channel's samples: the pieces are still taken
            // and released, so it advances with the others.
            if (to)
            {
                std::memcpy(to, piece.data, piece.size);
                to += piece.size;
            }
            left -= piece.size;
            // Moving the piece to the free line gives its room back to the decoder for new output.
            vixSj_PutChunk(&d->Outputs[c]->Base, VIXSJ_LINE_FREE, piece);
        }
    }
    if (result) *result = {channels, n, h->Work.Params.AudioTracks[0].SamplingRate};
    return n;
}

} // namespace

namespace vixmvply
{

// Samples per channel that one chunk decodes to. Outside codec 4, the byte size is divided into
// blocks and then among the channels: ten blocks in stereo are five per channel, so 5 *
// VIXAPX_BLOCK_SAMPLES. The integer divisions drop an incomplete block.
uint32_t audioChunkSamples(int32_t codec, int32_t ixsize, int32_t channels)
{
    if (channels <= 0 || ixsize <= 0) return 0;
    if (codec == 4) return VIXHQA_BLOCK_SAMPLES; // one block per chunk
    return uint32_t(ixsize) / VIXAPX_BLOCK_BYTES / uint32_t(channels) * VIXAPX_BLOCK_SAMPLES;
}

// Takes the largest chunk among the analysed tracks, but at least 2112 samples. One value serves
// the rings of every track, and both the size calculation and amngAttach get it here.
uint32_t audioExtraSamples(const VixMvPly* h)
{
    uint32_t extra = extraSamples;
    for (const VixMvPlyAudioHeader& a : h->Analysis.Audio)
        if (a.NumChannels > 0)
            extra = std::max(extra, audioChunkSamples(a.AudioCodec, a.Ixsize, a.NumChannels));
    return extra;
}

// Adds the record, the decoder and one ring per channel, with channels held to 0..8. For 16-bit
// stereo with 4096 output samples and 2112 extra, a ring is measured for 8192 bytes plus 4224
// extra and counted twice.
uint32_t audioTrackWorkSize(int32_t codec, int32_t rate, int32_t channels, int32_t bytesPerSample,
                            uint32_t extra, int32_t outputSamples)
{
    VixAdecConfig config = adecConfig(codec, rate, channels, bytesPerSample);
    const uint64_t ring =
        vixSjRbf_CalculateWorkSize(uint32_t(nonNegative(outputSamples)) * uint32_t(bytesPerSample),
                                   extra * uint32_t(bytesPerSample), 4, 1);
    const uint64_t total = adecRecord + uint64_t(vixAdec_CalculateWorkSize(&config)) +
                           uint64_t(std::clamp(channels, 0, int32_t(VIXMVPLY_MAX_AUDIO_CHANNELS))) * ring;
    // Summed in 64 bits and capped, because vixMvPly_CalcAudioTrackWorkSize returns the result as
    // int32_t.
    return uint32_t(std::min<uint64_t>(total, 0x7FFFFFFF));
}

uint32_t amngWorkSize(const VixMvStreamingParameters* p)
{
    return vixSjUni_CalculateWorkSize(1, 0, inputNodes(p)) + amngExtra;
}

VixMvPlyAmng* amngCreate(VixMvPly* h, VixHeapIf* allocator, const VixMvStreamingParameters* p)
{
    auto* m = static_cast<VixMvPlyAmng*>(
        vixHeapIf_AllocFix(allocator, sizeof(VixMvPlyAmng), "VixMvPly: VixMvPlyAmngObj", 8));
    if (!m)
    {
        reportLatch(h, "E07090701M:Can't allocate VixMvPlyAmng handle", 64);
        return nullptr;
    }
    // Null slots and a null input line are what let amngDestroy clean up a manager whose creation
    // failed halfway.
    std::memset(static_cast<void*>(m), 0, sizeof(*m));
    m->Allocator = allocator;
    // The share each attached decoder should receive before amngDistribute ends a pass.
    m->ChunksPerPass = 2;
    m->Input = vixSjUni_Create(allocator, 0, inputNodes(p));
    if (!m->Input)
    {
        amngDestroy(m);
        report(h, "E05063016M:Can't create SJ for input audio.");
        return nullptr;
    }
    return m;
}

// Decoders go first because they hold the shared input line, then the line, and last the manager's
// own memory.
void amngDestroy(VixMvPlyAmng* m)
{
    if (!m) return;
    for (int32_t s = 0; s < VIXMVPLY_AUDIO_SLOTS; ++s)
        amngDetach(m, s);
    if (m->Input) vixSj_Destroy(&m->Input->Base);
    vixHeapIf_Free(m->Allocator, m);
}

int32_t amngAttach(VixMvPly* h, VixMvPlyAmng* m, VixHeapIf* allocator, int32_t track, int32_t slot)
{
    if (!m || track < 0 || track >= VIXMVPLY_MAX_AUDIO_TRACKS || slot < 0 || slot >= VIXMVPLY_AUDIO_SLOTS)
        return 0;
    const VixMvAudioTrackParameters& t = h->Work.Params.AudioTracks[track];
    const VixMvPlyHeader& a = h->Analysis;
    // No channels, or more than a decoder object holds: not attached.
    if (a.Audio[track].NumChannels == 0 || t.NumChannels <= 0 || t.NumChannels > VIXMVPLY_MAX_AUDIO_CHANNELS)
        return 0;
    // Runs after the checks above, so a refused request leaves the slot's present decoder in
    // place, while an accepted one replaces it.
    amngDetach(m, slot);
    auto* d = static_cast<VixMvPlyAdec*>(
        vixHeapIf_AllocFix(allocator, sizeof(VixMvPlyAdec), "VixMvPly: VixMvPlyAdecObj", 8));
    if (!d)
    {
        reportLatch(h, "E07090702M:Can't allocate VixMvPlyAdec handle.", 8);
        return 0;
    }
    // amngDetach tests the decoder and ring pointers for null, so they must be null before any of
    // them is created.
    std::memset(static_cast<void*>(d), 0, sizeof(*d));
    d->Signature = VIXVXF_SIG_SFA;
    d->Track = track;
    d->NumChannels = t.NumChannels;
    d->SamplingRate = t.SamplingRate;
    d->OutputSamples = nonNegative(t.OutputBufferSamples);
    d->Allocator = allocator;
    // Entered into the slot before the decoder and rings exist, so that amngDetach can undo a
    // partly built attachment on the failure paths below.
    m->Slots[slot] = d;
    m->SlotAllocators[slot] = allocator;
    VixAdecConfig config = adecConfig(t.Codec, t.SamplingRate, t.NumChannels, h->BytesPerSample);
    d->Decoder = vixAdec_Create(allocator, &config);
    if (!d->Decoder)
    {
        report(h, "E05063014M:Can't create Audio decoder.");
        amngDetach(m, slot);
        return 0;
    }
    const uint32_t bps = uint32_t(h->BytesPerSample);
    const uint32_t extra = audioExtraSamples(h);
    for (int32_t c = 0; c < d->NumChannels; ++c)
    {
        d->OutputSizes[c] = uint32_t(d->OutputSamples) * bps;
        d->Outputs[c] = vixSjRbf_Create(allocator, d->OutputSizes[c], extra * bps, 4, "VixMvPly: AoutBuf");
        if (!d->Outputs[c])
        {
            report(h, "E05063018M:Can't create SJ for output audio.");
            amngDetach(m, slot);
            return 0;
        }
    }
    d->Input = &m->Input->Base;
    // All decoders read the same input line; amngDistribute decides whose turn it is by the chunk
    // at its head. Outputs are separate, one ring per channel.
    vixAdec_SetInputSj(d->Decoder, d->Input);
    for (int32_t c = 0; c < d->NumChannels; ++c)
        vixAdec_SetOutputSj(d->Decoder, uint32_t(c), &d->Outputs[c]->Base);
    ++m->NumAttached;
    return 1;
}

// The decoder is destroyed before the rings it writes to, and the record goes back to the
// allocator it came from. An empty slot is left alone, so callers need not check first.
void amngDetach(VixMvPlyAmng* m, int32_t slot)
{
    if (!m || slot < 0 || slot >= VIXMVPLY_AUDIO_SLOTS || !m->Slots[slot]) return;
    VixMvPlyAdec* d = m->Slots[slot];
    if (d->Decoder) vixAdec_Destroy(d->Decoder);
    for (VixSjRbf* o : d->Outputs)
        if (o) vixSj_Destroy(&o->Base);
    vixHeapIf_Free(d->Allocator, d);
    m->Slots[slot] = nullptr;
}

void amngStart(VixMvPly* h, VixMvPlyAmng* m)
{
    if (!m) return;
    for (int32_t s = 0; s < VIXMVPLY_AUDIO_SLOTS; ++s)
    {
        VixMvPlyAdec* d = m->Slots[s];
        if (!d) continue;
        // Clears the end mark of an earlier playback; otherwise amngDistribute would treat the new
        // input as finished whenever the line ran empty.
        d->InputTerminated = 0;
        if (!d->Input) report(h, "E05063023M:Don't have input SJ for Audio decoder.");
        vixAdec_Start(d->Decoder);
        // When starting at a seek frame, the decoder is given its format, sample total and HQA
        // header from the handle. This follows vixAdec_Start; a start from frame 0 sets nothing
        // here.
        if (h->SeekFrame)
        {
            const VixMvAudioTrackParameters& t = h->Work.Params.AudioTracks[d->Track];
            const VixAdecParameters params{
                uint32_t(nonNegative(t.SamplingRate)), uint32_t(nonNegative(t.NumChannels)),
                uint32_t(nonNegative(t.TotalSamples)), h->HqaHeaders[d->Track], h->HqaHeaderSizes[d->Track]};
            vixAdec_SetParameters(d->Decoder, &params);
        }
    }
}

// Stops the decoders only; data left in the lines is cleared separately by amngResetLines.
void amngStop(VixMvPlyAmng* m)
{
    if (!m) return;
    for (VixMvPlyAdec* d : m->Slots)
        if (d) vixAdec_Stop(d->Decoder);
}

void amngInputEnd(VixMvPlyAmng* m)
{
    if (!m) return;
    for (VixMvPlyAdec* d : m->Slots)
        if (d)
        {
            // Lets amngDistribute go on stepping this decoder after the input line is empty, so it
            // can finish its remaining output.
            d->InputTerminated = 1;
            vixAdec_TerminateInput(d->Decoder);
        }
}

void amngResetLines(VixMvPlyAmng* m)
{
    if (!m) return;
    vixSj_Reset(&m->Input->Base);
    for (VixMvPlyAdec* d : m->Slots)
        if (d)
            for (int32_t c = 0; c < d->NumChannels; ++c)
                vixSj_Reset(&d->Outputs[c]->Base);
}

// Looks at the chunk at the head of the shared line, finds the decoder of its track, puts the
// chunk back and steps just that decoder, which takes it from the line itself. The pass ends when
// the line is empty, a header chunk is not accepted, a decoder takes nothing, or the shares
// counted below are reached.
void amngDistribute(VixMvPly* h, VixMvPlyAmng* m)
{
    if (!m) return;
    VixSj* in = &m->Input->Base;
    std::fill(std::begin(m->ChunksGiven), std::end(m->ChunksGiven), 0);
    const uint32_t rateX1000 = h->Work.Params.Video.FrameRateX1000;
    for (;;)
    {
        // Only headers are read here: the pieces of a chunk the read ring's end cut in two stay together
        // unjoined, whatever its size, and go wherever the chunk goes.
        ChunkView v;
        if (!takeChunkPieces(in, &v)) break;
        const uint8_t type = v.Header.DataType;
        if (type == VIXVXF_DATA_HEADER)
        {
            // A header chunk that the callback does not accept goes back to the head and ends the
            // pass. The chunks behind it wait, so order is kept, and the next call tries it again.
            if (!m->HeaderCallback || m->HeaderCallback(m->HeaderUser, &v.Chunk, v.Header.Channel) != 1)
            {
                ungetChunk(in, v);
                break;
            }
            putChunk(in, VIXSJ_LINE_FREE, v);
            continue;
        }
        // Marks the track as no longer being fed, which vixMvPly_HasMainAudioData reads for slot
        // 0. The chunk itself is released without reaching the decoder.
        if (type == VIXVXF_DATA_SECTION_END)
        {
            const int32_t s = slotOfTrack(m, v.Header.Channel);
            if (s >= 0) m->Slots[s]->Fed.store(0);
            putChunk(in, VIXSJ_LINE_FREE, v);
            continue;
        }
        if (type != VIXVXF_DATA_STREAM)
        {
            putChunk(in, VIXSJ_LINE_FREE, v);
            continue;
        }
        if (h->SeekFrame && !h->SkipDone[2])
        {
            // A frame rate or a time base of 0 leaves nothing to compare: the skip ends.
            if (rateX1000 == 0 || v.Header.FrameRate == 0)
                h->SkipDone[2] = 1;
            else
            {
                const float chunkTime = float(v.Header.FrameTime) / float(v.Header.FrameRate);
                // Both times are in seconds. Seek frame 90 at 29970 gives about 3.003: a chunk at
                // 288000 / 96000 = 3.0 is released, and one at 290000 / 96000, about 3.02, ends
                // the skip. The flag is shared, so the first chunk that late ends it for all
                // tracks.
                const float seekTime = float(h->SeekFrame) * 1000.0f / float(rateX1000);
                if (chunkTime < seekTime)
                {
                    putChunk(in, VIXSJ_LINE_FREE, v);
                    continue;
                }
                h->SkipDone[2] = 1;
            }
        }
        // Chunks of tracks without a decoder are released, since one left at the head would block
        // every track behind it.
        const int32_t s = slotOfTrack(m, v.Header.Channel);
        if (s < 0)
        {
            putChunk(in, VIXSJ_LINE_FREE, v);
            continue;
        }
        VixMvPlyAdec* d = m->Slots[s];
        d->Fed.store(1);
        // Must precede the step, because the decoder reads from the line and not from v.
        ungetChunk(in, v);
        step(h, d);
        VixSjChunk head;
        vixSj_GetChunk(in, VIXSJ_LINE_DATA, VIXSJ_NO_LIMIT, &head);
        if (head.size) vixSj_UngetChunk(in, VIXSJ_LINE_DATA, head);
        // The same address at the head means the step consumed nothing, probably for want of
        // output room, so looping on would not help. An empty line counts as consumed.
        if (head.size && head.data == v.Chunk.data) break; // its decoder cannot take it yet
        const int32_t given = ++m->ChunksGiven[s];
        m->MaxChunksGiven = std::max(m->MaxChunksGiven, given);
        // Keeps one track from taking the whole pass. With two decoders, chunks A A A stop at the
        // third, while A B A B stop after the fourth, when both have their two.
        if (given >= 3) break;
        bool allHaveTwo = true;
        for (int32_t k = 0; k < std::min(m->NumAttached, int32_t(VIXMVPLY_AUDIO_SLOTS)); ++k)
            if (m->Slots[k] && m->ChunksGiven[k] < m->ChunksPerPass) allHaveTwo = false;
        if (allHaveTwo) break;
    }
    // With no chunks left, nothing above steps the decoders. Those whose input has ended still
    // need steps to reach FINISHED, which amngAllEnded waits for.
    if (vixSj_GetTotalSize(in, VIXSJ_LINE_DATA) == 0)
        for (VixMvPlyAdec* d : m->Slots)
            if (d && d->InputTerminated) step(h, d);
}

// Tells whether every attached decoder has enough output to begin playing; true without a manager.
// With audio waiting disabled, the decoders are not examined.
bool amngAllBuffered(VixMvPly* h, VixMvPlyAmng* m)
{
    if (!m) return true;
    for (VixMvPlyAdec* d : m->Slots)
    {
        if (!d || isAudioWaitDisabled()) continue;
        const int32_t status = vixAdec_GetStatus(d->Decoder);
        if (status == VIXADEC_STATUS_STOPPED || status == VIXADEC_STATUS_WAIT_HEADER) return false;
        // Eight sixtieths of a second in bytes of one channel: at 48000 Hz and 16 bits, 800 * 8 *
        // 2 = 12800. Channel 0 stands for the others.
        const uint32_t need = uint32_t(d->SamplingRate / 60) * 8u * uint32_t(h->BytesPerSample);
        // Once the input has ended no more data can arrive, so a short track passes with less. The
        // status check above still applies.
        if (vixSj_GetTotalSize(&d->Outputs[0]->Base, VIXSJ_LINE_DATA) < need && !h->InputEnd.load())
            return false;
    }
    return true;
}

// A finished decoder is not enough: channel 0's ring must also be empty, so the end waits until
// the last PCM has been read. Without a manager the result is true, and audio does not hold up the
// end.
bool amngAllEnded(VixMvPlyAmng* m)
{
    if (!m) return true;
    for (VixMvPlyAdec* d : m->Slots)
        if (d && (vixAdec_GetStatus(d->Decoder) != VIXADEC_STATUS_FINISHED ||
                  vixSj_GetTotalSize(&d->Outputs[0]->Base, VIXSJ_LINE_DATA) != 0))
            return false;
    return true;
}

} // namespace vixmvply

// The result depends on the handle's sample format and on the analysed audio headers, so set the
// format and finish header analysis before relying on it.
int32_t vixMvPly_CalcAudioTrackWorkSize(VixMvPly* h, const VixMvAudioTrackParameters* t)
{
    if (!h || !t) return 0;
    return int32_t(audioTrackWorkSize(t->Codec, t->SamplingRate, t->NumChannels, h->BytesPerSample,
                                      audioExtraSamples(h), t->OutputBufferSamples));
}

int32_t vixMvPly_AttachAudioTrack(VixMvPly* h, VixHeapIf* allocator, int32_t track, int32_t slot)
{
    // Slot 0 is refused because it holds the main track, as vixMvPly_HasMainAudioData assumes.
    if (!h || !h->Work.Audio || (slot != 1 && slot != 2)) return 0;
    Hold hold(h);
    return amngAttach(h, h->Work.Audio, allocator, track, slot);
}

void vixMvPly_DetachAudioTrack(VixMvPly* h, int32_t slot)
{
    if (!h || !h->Work.Audio) return;
    // The lock keeps the decoder from being destroyed in the middle of a server step.
    Hold hold(h);
    amngDetach(h->Work.Audio, slot);
}

int32_t vixMvPly_GetPcmDataSint16(VixMvPly* h, int32_t slot, int32_t channels, int16_t** buffers,
                                  int32_t samples, VixMvPlyPcmResult* result)
{
    return readPcm(h, slot, channels, buffers, samples, result);
}

int32_t vixMvPly_GetPcmDataFloat32(VixMvPly* h, int32_t slot, int32_t channels, float** buffers,
                                   int32_t samples, VixMvPlyPcmResult* result)
{
    return readPcm(h, slot, channels, buffers, samples, result);
}

// Counts whole samples in the fullest common amount: 1920 and 1280 bytes at 16 bits are 960 and
// 640 samples, so 640. Returns 0 where canRead refuses, and for a channel count of 0 or less.
int32_t vixMvPly_GetNumPcmSamples(VixMvPly* h, int32_t slot, int32_t channels)
{
    VixMvPlyAdec* d = decoderIn(h, slot);
    if (!d) return 0;
    if (channels > d->NumChannels)
    {
        reportLatch(h, "E05063038M:Requested audio channel number is too many", channels);
        return 0;
    }
    if (!canRead(h)) return 0;
    uint32_t n = 0xFFFFFFFFu;
    for (int32_t c = 0; c < std::max(channels, 0); ++c)
        n = std::min(n,
                     vixSj_GetTotalSize(&d->Outputs[c]->Base, VIXSJ_LINE_DATA) / uint32_t(h->BytesPerSample));
    return channels > 0 ? int32_t(std::min<uint32_t>(n, 0x7FFFFFFF)) : 0;
}

int32_t vixMvPly_IsAudioPlayEnd(VixMvPly* h, int32_t slot)
{
    VixMvPlyAdec* d = decoderIn(h, slot);
    // An empty slot counts as ended, so a caller waiting for the end is not held up by a track
    // that is not there.
    if (!d) return 1;
    return vixAdec_GetStatus(d->Decoder) == VIXADEC_STATUS_FINISHED &&
           vixSj_GetTotalSize(&d->Outputs[0]->Base, VIXSJ_LINE_DATA) == 0;
}

// Stays 1 while the main track is being fed, even if its ring is empty for the moment. After a
// section end chunk it depends on what is left in the ring.
int32_t vixMvPly_HasMainAudioData(VixMvPly* h)
{
    VixMvPlyAdec* d = decoderIn(h, 0);
    if (!d) return 0;
    return d->Fed.load() || vixSj_GetTotalSize(&d->Outputs[0]->Base, VIXSJ_LINE_DATA) > 0;
}
