// The easy player's decoding setup, sound outputs and their PCM callbacks, subtitles and cue points.
#include "vix/easy/VixMvEasy.h"
#include "vix/easy/VixMvEasyInternal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace vixmveasy;

namespace
{

// The two pcmRead overloads let mainPcm and slotPcm be written once as templates: the type of the
// buffers picks the matching core getter.
int32_t pcmRead(VixMvPly* core, int32_t slot, int32_t channels, float** buffers, int32_t samples)
{
    return vixMvPly_GetPcmDataFloat32(core, slot, channels, buffers, samples, nullptr);
}

int32_t pcmRead(VixMvPly* core, int32_t slot, int32_t channels, int16_t** buffers, int32_t samples)
{
    return vixMvPly_GetPcmDataSint16(core, slot, channels, buffers, samples, nullptr);
}

// Widens 5 to 6 and 7 to 8 and leaves other counts alone. The added output is buffer 4, which
// mainPcm keeps free for the voice track.
int32_t outputChannelsFor(int32_t channels)
{
    return channels == 5 ? 6 : channels == 7 ? 8 : channels;
}

// Converts a count in the given unit to milliseconds, so 3003 at 30000 gives 100.1. A unit of zero
// or less returns the count unchanged instead of dividing by it.
double msOf(int64_t count, int64_t unit)
{
    return unit > 0 ? double(count) * 1000.0 / double(unit) : double(count);
}

} // namespace

// ---- decoding setup
// ----------------------------------------------------------------------------------------

int32_t VixMvEasyPlayer::selectedTrack(int32_t selection) const
{
    // The range check has to come first because the later tests index AudioTracks with the
    // selection. A track without channels, or the one already playing as main, also gives -1, so a
    // sub output never doubles the main track.
    if (selection < 0 || selection >= VIXMVPLY_MAX_AUDIO_TRACKS) return -1;
    if (selection >= params_.NumAudioStreams && !params_.AudioTracks[selection].NumChannels) return -1;
    if (!params_.AudioTracks[selection].NumChannels || selection == params_.MainAudioTrack) return -1;
    return selection;
}

// The voice must be a mono track other than the main one, and the main track needs more than 4
// channels because mainPcm puts the voice in buffer 4. The record is passed in so that
// CalculatePlaybackWorkSize can ask about one that is not the player's own.
bool VixMvEasyPlayer::voiceApplies(const VixMvStreamingParameters& p) const
{
    const int32_t main = p.MainAudioTrack;
    return main >= 0 && main < VIXMVPLY_MAX_AUDIO_TRACKS && voiceTrack_ >= 0 &&
           voiceTrack_ < VIXMVPLY_MAX_AUDIO_TRACKS && voiceTrack_ != main &&
           p.AudioTracks[voiceTrack_].NumChannels == 1 && p.AudioTracks[main].NumChannels > 4;
}

// Acquires things in a fixed order: parameters, subtitle buffer, core work buffer, main output,
// voice, then outputs 1 and 2. A failure latches an error and returns at once without undoing
// earlier steps; teardown releases what was acquired.
bool VixMvEasyPlayer::buildSetup()
{
    // Parameters that are already valid are kept as they are, which is how a record supplied by
    // the host survives into the setup.
    if (!paramsValid_)
    {
        params_ = {};
        readParameters(&params_);
        paramsValid_ = 1;
    }
    if (!params_.Playable)
    {
        latchError("E08020501M: This movie is not playable on this platform.");
        return false;
    }
    params_.SubtitleChannel = subtitleChannel_;
    // A work-area player takes the subtitle buffer, the core's work buffer and a heap for the sound
    // side, in that order, from its playback work.
    uint8_t* cursor = playbackWork_;
    int64_t left = playbackWorkSize_;
    // Hands out the next n bytes at a 4-byte boundary. From an address that is 2 past a boundary,
    // carve(10) skips 2 bytes and uses 12 of what is left. A null cursor, a negative n or too
    // little room gives nullptr and leaves cursor and left unchanged.
    auto carve = [&](int64_t n) -> uint8_t*
    {
        if (!cursor) return nullptr;
        const int64_t pad = int64_t((4 - uintptr_t(cursor) % 4) % 4);
        if (n < 0 || pad + n > left) return nullptr;
        uint8_t* at = cursor + pad;
        cursor = at + n;
        left -= pad + n;
        return at;
    };
    if (params_.MaxSubtitleSize > 0)
    {
        subtitleSize_ = uint32_t(params_.MaxSubtitleSize);
        // inWork_ decides who owns this buffer: carved memory belongs to the caller's work area,
        // heap memory is freed by teardown.
        subtitleBuffer_ = inWork_ ? carve(subtitleSize_)
                                  : static_cast<uint8_t*>(vixHeapIf_AllocFix(allocator_, subtitleSize_,
                                                                             "VixMvEasy: SubtitleBuffer", 4));
        if (!subtitleBuffer_)
        {
            // The size goes back to zero so that it does not describe a buffer that was never
            // obtained.
            subtitleSize_ = 0;
            latchError("E07020101M: Failed allocate subtitle buffer.");
            return false;
        }
    }
    // Set before the remaining allocations, because tryTeardown only calls teardown when this flag
    // is on. Setting it at the end would leave the subtitle buffer behind when a later step fails.
    setUp_ = 1;
    if (inWork_)
    {
        // A negative size needs no check of its own, since carve turns it down.
        const int32_t n = vixMvPly_CalcWorkBufferSize(core_, &params_);
        uint8_t* at = carve(n);
        if (!at || !vixMvPly_AllocateWorkBufferWithWork(core_, at, n, &params_))
        {
            latchError("E10052101M: Failed vixMvPly_AllocateWorkBufferWithWork().");
            return false;
        }
        // carve(0) takes no bytes and only moves the cursor to a 4-byte boundary. The heap is
        // created only if more than its own header would fit in the rest.
        if (carve(0) && left > VIX_HEAP_HEADER_SIZE) soundHeap_ = vixHeap_Create(cursor, uint32_t(left));
    }
    else if (!vixMvPly_AllocateWorkBuffer(core_, allocator_, &params_))
    {
        latchError("E07020201M: Failed vixMvPly_AllocateWorkBuffer().");
        return false;
    }
    // In a work area this is null when the remainder was too small for a heap; the player's own
    // allocator is not used as a substitute.
    VixHeapIf* const allocator = inWork_ ? (soundHeap_ ? vixHeap_AsIf(soundHeap_) : nullptr) : allocator_;
    const int32_t main = params_.MainAudioTrack;
    Output& m = outputs_[0];
    // Having no valid main track or no main output counts as success. The return also skips the
    // voice and outputs 1 and 2, so these are set up only alongside a main output.
    if (main < 0 || main >= VIXMVPLY_MAX_AUDIO_TRACKS || !m.Sound) return true;
    const VixMvAudioTrackParameters& track = params_.AudioTracks[main];
    mainChannels_ = track.NumChannels;
    outputChannels_ = outputChannelsFor(track.NumChannels);
    // The output is created with the widened count, while mainChannels_ keeps the track's own. A
    // 5-channel track therefore opens 6 outputs, and mainPcm maps between the two.
    if (m.Sound->Create(allocator, outputChannels_, track.SamplingRate) != 1)
    {
        latchError("E07020102M: Failed create SoundOutput.");
        return false;
    }
    // Created tells teardown that Destroy is due, and Attached is what mainPcm tests before it
    // reads. Both are set before the callback is registered.
    m.Created = 1;
    m.Attached = main;
    m.Channels = track.NumChannels;
    if (m.Sound->IsInt16Output())
        m.Sound->SetInt16Callback(MainInt16Callback, this, 0);
    else
        m.Sound->SetFloatCallback(MainFloatCallback, this, 0);
    if (voiceApplies(params_))
    {
        // The voice goes into core slot 1, the slot from which mainPcm reads it, and is mixed into
        // the main output instead of having one of its own.
        if (!vixMvPly_AttachAudioTrack(core_, allocator, voiceTrack_, 1))
        {
            latchError("E07020202M: Failed attach Center Voice.");
            return false;
        }
        voiceAttached_ = voiceTrack_;
    }
    for (int32_t slot = 1; slot < 3; ++slot)
    {
        Output& o = outputs_[slot];
        const int32_t t = selectedTrack(o.Selected);
        // An output without a usable track is skipped and is not an error.
        if (!o.Sound || t < 0) continue;
        if (!vixMvPly_AttachAudioTrack(core_, allocator, t, slot))
        {
            latchError("E08012401M: Failed attach SubAudio handle.");
            return false;
        }
        o.Attached = t;
        o.Channels = params_.AudioTracks[t].NumChannels;
        if (o.Sound->Create(allocator, o.Channels, params_.AudioTracks[t].SamplingRate) != 1)
        {
            latchError("E08012402M: Failed create SoundOutput.");
            return false;
        }
        o.Created = 1;
        // The callback signature carries no slot number, so each slot needs its own pair of
        // functions.
        if (o.Sound->IsInt16Output())
            o.Sound->SetInt16Callback(slot == 1 ? SubInt16Callback : ExtraInt16Callback, this, slot);
        else
            o.Sound->SetFloatCallback(slot == 1 ? SubFloatCallback : ExtraFloatCallback, this, slot);
    }
    return true;
}

// Gives the bytes SetPlaybackWork should be handed for a record, or for the movie in the core when
// the record is null. It follows the same choices as buildSetup, so a change to what is carved or
// attached there has to be matched here.
int32_t VixMvEasyPlayer::CalculatePlaybackWorkSize(const VixMvStreamingParameters* record, int32_t* err)
{
    clear(err);
    // Declared outside the branch because record may point to it until the end of the function.
    VixMvStreamingParameters analysed{};
    if (!record)
    {
        const int32_t core = coreStatus();
        // With no record given, the parameters have to come from the core, so these two states
        // fail with -1.
        if (core == VIXMVPLY_STATUS_STOP || core == VIXMVPLY_STATUS_DECHDR)
        {
            fail(err);
            return -1;
        }
        readParameters(&analysed);
        record = &analysed;
    }
    // Each carved block gets 4 spare bytes, enough for the at most 3 that carve may skip for
    // alignment.
    int64_t size = int64_t(std::max(record->MaxSubtitleSize, 0)) + 4;
    size += int64_t(vixMvPly_CalcWorkBufferSize(core_, record)) + 4;
    const int32_t main = record->MainAudioTrack;
    if (main >= 0 && main < VIXMVPLY_MAX_AUDIO_TRACKS && outputs_[0].Sound) size += 36;
    auto track = [&](int32_t t)
    { return int64_t(vixMvPly_CalcAudioTrackWorkSize(core_, &record->AudioTracks[t])) + 420; };
    if (outputs_[0].Sound && voiceApplies(*record)) size += track(voiceTrack_);
    for (int32_t slot = 1; slot < 3; ++slot)
    {
        // The track is checked against the record here because selectedTrack would judge it by
        // params_, which may belong to another movie or not be filled yet.
        const int32_t t = outputs_[slot].Selected;
        if (outputs_[slot].Sound && t >= 0 && t < VIXMVPLY_MAX_AUDIO_TRACKS && t != main &&
            record->AudioTracks[t].NumChannels)
            size += track(t);
    }
    // The sum is kept in 64 bits and capped, so a large total cannot turn negative in the return
    // value.
    return int32_t(std::min<int64_t>(size, INT32_MAX));
}

// Only the pointer and size are stored, and buildSetup carves from the start of the area on each
// setup. The memory must stay valid until teardown has run. A null pointer or a negative size is
// stored as size 0.
void VixMvEasyPlayer::SetPlaybackWork(void* work, int32_t size, int32_t* err)
{
    clear(err);
    playbackWork_ = static_cast<uint8_t*>(work);
    playbackWorkSize_ = work ? std::max(size, 0) : 0;
}

// Undoes buildSetup, including one that stopped halfway. The sound outputs and attached tracks may
// use soundHeap_, so they are released before the heap is. Sound and Selected stay in each output,
// ready for the next setup.
void VixMvEasyPlayer::teardown()
{
    if (subtitleBuffer_ && !inWork_) vixHeapIf_Free(allocator_, subtitleBuffer_);
    subtitleBuffer_ = nullptr;
    subtitleSize_ = 0;
    for (Output& o : outputs_)
    {
        // An output whose Create failed or was never reached has Created at 0 and is not
        // destroyed.
        if (o.Sound && o.Created) o.Sound->Destroy();
        o.Created = 0;
        o.Attached = -1;
        o.Channels = 0;
    }
    vixMvPly_DetachAudioTrack(core_, 1);
    vixMvPly_DetachAudioTrack(core_, 2);
    voiceAttached_ = -1;
    if (soundHeap_) vixHeap_FreeAll(soundHeap_);
    soundHeap_ = nullptr;
    vixMvPly_FreeWorkBuffer(core_);
    mainChannels_ = outputChannels_ = 0;
    setUp_ = 0;
    // Parameters read from the movie are dropped so that the next buildSetup reads them again;
    // those from the host are kept.
    if (!hostParams_) paramsValid_ = 0;
}

// stateChange_ works as a try-lock. False means another state change holds it and nothing was
// released, so the caller has to try again. True is also returned when there was nothing to tear
// down.
bool VixMvEasyPlayer::tryTeardown()
{
    if (stateChange_.exchange(1)) return false;
    if (setUp_) teardown();
    stateChange_.store(0);
    return true;
}

// ---- PCM
// ---------------------------------------------------------------------------------------------------

template <typename Sample>
int32_t VixMvEasyPlayer::mainPcm(VixMvEasyPlayer* p, int32_t channels, Sample** buffers, int32_t samples)
{
    // Shared body of the two main callbacks. It returns the number of samples delivered, and 0
    // when nothing can be played yet.
    if (!p) return 0;
    if (!buffers)
    {
        p->latchError(sizeof(Sample) == 2
                          ? "E090040801M: Cannot write sound data into the app's sound buffer."
                          : "E090040802M: Cannot write sound data into the app's sound buffer.");
        return 0;
    }
    samples = std::max(samples, 0);
    // Silencing every buffer first means that each early return below leaves silence, as does an
    // output that neither the track nor the voice fills, such as buffer 4 of a 5-channel track
    // without a voice.
    for (int32_t i = 0; i < channels; ++i)
        if (buffers[i]) std::memset(buffers[i], 0, size_t(samples) * sizeof(Sample));
    const Output& o = p->outputs_[0];
    if (!o.Sound || o.Attached < 0 || vixMvPly_GetStatus(p->core_) <= VIXMVPLY_STATUS_WAIT_PREP) return 0;
    // Limited to the size of the mapped array below.
    const int32_t trackChannels = std::min(p->mainChannels_, int32_t(VIXMVPLY_MAX_AUDIO_CHANNELS));
    const int32_t outChannels = std::min(p->outputChannels_, channels);
    const bool voice = p->voiceAttached_ >= 0;
    int32_t available = vixMvPly_GetNumPcmSamples(p->core_, 0, trackChannels);
    // The end flags live in the audio decoders, which the server step changes under the player lock.
    auto ended = [p](int32_t slot)
    {
        vixCs_Enter(p->lock_);
        const bool end = vixMvPly_IsAudioPlayEnd(p->core_, slot) != 0;
        vixCs_Leave(p->lock_);
        return end;
    };
    const bool mainEnded = ended(0);
    bool voiceEnded = true;
    if (voice)
    {
        const int32_t voiceSamples = vixMvPly_GetNumPcmSamples(p->core_, 1, 1);
        voiceEnded = ended(1);
        // While both tracks run, the shorter one sets the amount so they stay in step: 1024 main
        // and 800 voice samples give 800. Once the main track has ended the voice alone decides,
        // and once the voice has ended its count no longer holds the main track back.
        if (mainEnded || (!voiceEnded && voiceSamples < available)) available = voiceSamples;
    }
    if (available <= 0) return 0;
    samples = std::min(samples, available);
    // A 5- or 7-channel track on 6 or 8 outputs leaves buffer 4 for the voice.
    Sample* mapped[VIXMVPLY_MAX_AUDIO_CHANNELS] = {};
    Sample scratch[1] = {};
    (void)scratch;
    int32_t result = samples;
    if (!mainEnded)
    {
        for (int32_t i = 0; i < trackChannels; ++i)
        {
            // With 5 channels on 6 outputs, channels 0 to 3 stay in place and channel 4 goes to
            // buffer 5. With 7 on 8, channels 4, 5 and 6 go to 5, 6 and 7. Equal counts map
            // straight through.
            const int32_t at = outChannels != trackChannels && i > 3 ? i + 1 : i;
            mapped[i] = at < outChannels ? buffers[at] : nullptr;
        }
        bool complete = true;
        for (int32_t i = 0; i < trackChannels; ++i)
            complete = complete && mapped[i];
        // Every track channel needs a buffer. If the device offers fewer channels or a null entry,
        // nothing is read, so no null pointer reaches the core.
        if (!complete) return 0;
        result = pcmRead(p->core_, 0, trackChannels, mapped, samples);
    }
    // Runs after the main read on purpose: on a 6- or 8-channel track buffer 4 already holds a
    // main channel, and the voice replaces it. It also runs when the main track has ended and the
    // voice goes on alone.
    if (voice && outChannels > 4 && !voiceEnded && buffers[4])
    {
        Sample* one[1] = {buffers[4]};
        pcmRead(p->core_, 1, 1, one, samples);
    }
    return result;
}

template <typename Sample>
int32_t VixMvEasyPlayer::slotPcm(VixMvEasyPlayer* p, int32_t slot, int32_t channels, Sample** buffers,
                                 int32_t samples)
{
    // Shared body of the callbacks for outputs 1 and 2. Unlike mainPcm it neither clears the
    // buffers nor remaps channels, so on a return of 0 their contents are untouched.
    if (!p || !buffers) return 0;
    const Output& o = p->outputs_[slot];
    if (!o.Sound || o.Attached < 0 || o.Channels <= 0 ||
        vixMvPly_GetStatus(p->core_) <= VIXMVPLY_STATUS_WAIT_PREP)
        return 0;
    // When the device has fewer channels than the track, only the first n are requested.
    const int32_t n = std::min(o.Channels, channels);
    for (int32_t i = 0; i < n; ++i)
        if (!buffers[i]) return 0;
    const int32_t available = vixMvPly_GetNumPcmSamples(p->core_, slot, o.Channels);
    if (available <= 0) return 0;
    return pcmRead(p->core_, slot, n, buffers, std::min(samples, available));
}

int32_t VixMvEasyPlayer::MainFloatCallback(VixMvEasyPlayer* p, int32_t channels, float** buffers,
                                           int32_t samples)
{
    return mainPcm(p, channels, buffers, samples);
}

int32_t VixMvEasyPlayer::MainInt16Callback(VixMvEasyPlayer* p, int32_t channels, int16_t** buffers,
                                           int32_t samples)
{
    return mainPcm(p, channels, buffers, samples);
}

int32_t VixMvEasyPlayer::SubFloatCallback(VixMvEasyPlayer* p, int32_t channels, float** buffers,
                                          int32_t samples)
{
    return slotPcm(p, 1, channels, buffers, samples);
}

int32_t VixMvEasyPlayer::SubInt16Callback(VixMvEasyPlayer* p, int32_t channels, int16_t** buffers,
                                          int32_t samples)
{
    return slotPcm(p, 1, channels, buffers, samples);
}

int32_t VixMvEasyPlayer::ExtraFloatCallback(VixMvEasyPlayer* p, int32_t channels, float** buffers,
                                            int32_t samples)
{
    return slotPcm(p, 2, channels, buffers, samples);
}

int32_t VixMvEasyPlayer::ExtraInt16Callback(VixMvEasyPlayer* p, int32_t channels, int16_t** buffers,
                                            int32_t samples)
{
    return slotPcm(p, 2, channels, buffers, samples);
}

// ---- tracks and outputs
// ------------------------------------------------------------------------------------

void VixMvEasyPlayer::SetAudioTrack(int32_t track, int32_t* err)
{
    clear(err);
    // Without a main output the call has no effect, not even on the core. Note that buildSetup
    // takes the main track from params_.MainAudioTrack and not from Selected.
    if (!outputs_[0].Sound) return;
    outputs_[0].Selected = track;
    vixMvPly_SetMainAudioTrack(core_, track);
}

// Outputs can be changed only up to WAIT_PREP, because buildSetup creates and attaches them for
// playback. A latched error lifts that limit.
void VixMvEasyPlayer::attachOutput(int32_t slot, VixMvSoundInterface* output, int32_t* err)
{
    clear(err);
    const int32_t core = coreStatus();
    if (core > VIXMVPLY_STATUS_WAIT_PREP && !errorLatch_.load())
    {
        reportText("E08012501M: Invalid movie handle state to attach a audio interface.");
        fail(err);
        return;
    }
    // The null test lets a null output through when there is no main output either, where the two
    // pointers would otherwise compare equal.
    if (output && output == outputs_[0].Sound)
    {
        reportText("E08012502M: Cannot attach the same audio interface for main audio track.");
        fail(err);
        return;
    }
    outputs_[slot].Sound = output;
}

void VixMvEasyPlayer::AttachSubAudioInterface(VixMvSoundInterface* output, int32_t* err)
{
    attachOutput(1, output, err);
}

void VixMvEasyPlayer::AttachExtraAudioInterface(VixMvSoundInterface* output, int32_t* err)
{
    attachOutput(2, output, err);
}

void VixMvEasyPlayer::DetachSubAudioInterface(int32_t* err)
{
    clear(err);
    // With Sound null, slotPcm returns 0 for this slot.
    outputs_[1].Sound = nullptr;
}

void VixMvEasyPlayer::DetachExtraAudioInterface(int32_t* err)
{
    clear(err);
    outputs_[2].Sound = nullptr;
}

void VixMvEasyPlayer::SetSubAudioTrack(int32_t track, int32_t* err)
{
    clear(err);
    // Stored unchecked. selectedTrack validates it when buildSetup or GetSubAudioTrack uses it, so
    // a change reaches the sound only at the next setup.
    outputs_[1].Selected = track;
}

void VixMvEasyPlayer::SetExtraAudioTrack(int32_t track, int32_t* err)
{
    clear(err);
    outputs_[2].Selected = track;
}

int32_t VixMvEasyPlayer::subTrack(int32_t slot)
{
    // selectedTrack judges by params_, so no answer is possible until those have been filled.
    if (!paramsValid_) return -1;
    return selectedTrack(outputs_[slot].Selected);
}

int32_t VixMvEasyPlayer::GetSubAudioTrack(int32_t* err)
{
    clear(err);
    return subTrack(1);
}

int32_t VixMvEasyPlayer::GetExtraAudioTrack(int32_t* err)
{
    clear(err);
    return subTrack(2);
}

void VixMvEasyPlayer::SetVoiceTrack(int32_t track, int32_t* err)
{
    clear(err);
    // Takes effect at the next buildSetup; until then voiceAttached_ still names the track in use.
    voiceTrack_ = track;
}

// ---- subtitles
// ---------------------------------------------------------------------------------------------

void VixMvEasyPlayer::SetSubtitleChannel(int32_t channel, int32_t* err)
{
    clear(err);
    subtitleChannel_ = channel;
    // Switching off reaches the core at once. Other channels are passed on by the next
    // GetSubtitleOnTime that gets as far as reading, or by buildSetup through the parameters.
    if (channel == -1) vixMvPly_SetSubtitleChannel(core_, -1);
}

// Copies the subtitle due at the current time and returns its length in bytes, or 0 for none. The
// core gives each subtitle out once, so the last one is kept in subtitleBuffer_ with its channel
// and time span and served again on later calls.
uint32_t VixMvEasyPlayer::GetSubtitleOnTime(void* buffer, uint32_t size, int32_t* err)
{
    clear(err);
    const int32_t core = coreStatus();
    if (!subtitleBuffer_)
    {
        // A missing buffer is an error only while a movie with subtitles is playing; otherwise
        // there is simply nothing to show.
        if (core == VIXMVPLY_STATUS_PLAYING && params_.NumSubtitleChannels > 0 && setUp_)
        {
            latchError("E09092901M: Internal subtitle buffer is not allocated. Check if "
                       "VixMvStreamingParameters::max_subtitle_size is adequate size.");
            fail(err);
        }
        return 0;
    }
    if (core != VIXMVPLY_STATUS_PLAYING || startPending_.load() || !buffer) return 0;
    // Bytes after the text stay zero. Text that is as long as the buffer or longer is cut to size
    // and has no terminator added.
    std::memset(buffer, 0, size);
    vixMvPly_SetSubtitleChannel(core_, subtitleChannel_);
    int64_t c, u;
    GetTime(&c, &u, nullptr);
    const double now = msOf(c, u);
    auto cached = [&]() -> uint32_t
    {
        const uint32_t n = std::min(size, cachedLength_);
        std::memcpy(buffer, subtitleBuffer_, n);
        return n;
    };
    // Moves the next subtitle out of the core into the cache. With a display time of 3000, a
    // duration of 2000 and a unit of 1000, it spans 3000 to 5000 ms. When the core has none, the
    // cached values stay as they were.
    auto take = [&]() -> bool
    {
        VixMvSubtitleInfo e;
        vixMvPly_GetSubtitle(core_, subtitleBuffer_, subtitleSize_, &e);
        if (!e.Text) return false;
        cachedLength_ = std::min(e.Size, subtitleSize_);
        cachedChannel_ = e.Channel;
        cachedStart_ = msOf(e.DisplayTime, e.TimeUnit);
        cachedEnd_ = msOf(e.DisplayTime + e.Duration, e.TimeUnit);
        return true;
    };
    // With no timer there is no clock to compare against, so a subtitle is shown as soon as it
    // arrives and stays until the next one or a change of channel.
    if (effectiveTimer() == 0)
    {
        if (take()) return cached();
        if (cachedChannel_ >= 0 && cachedChannel_ == subtitleChannel_) return cached();
        cachedChannel_ = -1;
        return 0;
    }
    // The end is exclusive: at exactly cachedEnd_ the next subtitle gets its turn.
    if (cachedChannel_ >= 0 && cachedChannel_ == subtitleChannel_ && cachedStart_ <= now && now < cachedEnd_)
        return cached();
    VixMvSubtitleInfo next;
    // Peeking leaves the entry in the core, so one that is not due yet can be taken by a later
    // call.
    vixMvPly_PeekSubtitle(core_, &next);
    if (!next.Text)
    {
        cachedChannel_ = -1;
        return 0;
    }
    if (msOf(next.DisplayTime, next.TimeUnit) > now) return 0;
    if (!take()) return 0;
    return cached();
}

// ---- cue points
// --------------------------------------------------------------------------------------------

const VixMvCuePointTable* VixMvEasyPlayer::GetCuePointInfo(int32_t* err)
{
    // The result points to the member cues_, which each call that finds a table fills again. The
    // records are the core's own and not copies; the const is cast away because fireCue counts in
    // them.
    clear(err);
    int32_t count = 0;
    const VixMvCuePointInfo* records = vixMvPly_GetEventTable(core_, &count);
    if (!records || count <= 0) return nullptr;
    cues_ = {count, const_cast<VixMvCuePointInfo*>(records)};
    return &cues_;
}

void VixMvEasyPlayer::SetCuePointCallback(CuePointCallback callback, void* user, int32_t* err)
{
    clear(err);
    cuePoint_ = callback;
    cuePointUser_ = callback ? user : nullptr;
}

// The caller must have checked cuePoint_. The callback sees Fired as it was before this firing.
void VixMvEasyPlayer::fireCue(VixMvCuePointInfo* record)
{
    cuePoint_(this, record, cuePointUser_);
    ++record->Fired;
}

// Fires the cue points reached by the current time. Fired in each record remembers how often that
// was done: without looping a record fires once, with looping once per pass. The early breaks rely
// on records sorted by time.
void VixMvEasyPlayer::dispatchCues()
{
    if (!cuePoint_ || coreStatus() != VIXMVPLY_STATUS_PLAYING) return;
    const VixMvCuePointTable* table = GetCuePointInfo(nullptr);
    const double rate = double(params_.Video.FrameRateX1000);
    if (!table || rate <= 0) return;
    int64_t c, u;
    GetTime(&c, &u, nullptr);
    if (u == 0) return;
    const double now = double(c) * 1000.0 / double(u);
    // The rate is in thousandths of a frame per second, so frame 30 at 29970 lies at about 1001
    // ms.
    const double seek = double(seekFrame_) * 1000000.0 / rate;
    VixMvCuePointInfo* records = table->Records;
    const int32_t n = table->Count;
    auto timeOf = [](const VixMvCuePointInfo& r) { return double(r.Time) * 1000.0 / double(r.TimeUnit); };
    if (!loop_)
    {
        for (int32_t i = 0; i < n; ++i)
        {
            VixMvCuePointInfo& r = records[i];
            // A zero unit ends the scan, and must be caught before timeOf divides by it.
            if (r.TimeUnit == 0) break;
            if (r.Fired > 0) continue;
            const double t = timeOf(r);
            // Cue points before the frame playback was started from are passed over without
            // firing.
            if (t < seek) continue;
            if (t > now) break;
            fireCue(&r);
        }
        return;
    }
    const double length = double(params_.Video.TotalFrames) * 1000000.0 / rate;
    // Keeps the division by length below from meeting zero or a tiny value.
    if (length < 0.1) return;
    // Starts one pass low and steps up, so that rounding in the division cannot put it a pass too
    // high. With a length of 10000 and now at 25000 it starts at 1, moves to 2 and leaves 5000 as
    // the time within the pass.
    int32_t pass = std::max(0, int32_t(std::floor(now / length)) - 1);
    for (int32_t steps = 0; length <= now - length * pass; ++steps)
    {
        if (steps == 3) return;
        ++pass;
    }
    const double inPass = now - length * pass;
    // Catches up on records that an earlier pass left unfired, such as those near the end when the
    // movie wrapped between two calls. Each gets at most one catch-up firing per call.
    for (int32_t i = 0; i < n; ++i)
        if (records[i].Fired < pass) fireCue(&records[i]);
    for (int32_t i = 0; i < n; ++i)
    {
        VixMvCuePointInfo& r = records[i];
        if (r.Fired > pass) continue;
        if (r.TimeUnit == 0) break;
        const double t = timeOf(r);
        if (pass == 0 && t < seek)
        {
            // Counted without a callback, so that the catch-up loop does not fire it as overdue
            // when the next pass begins.
            ++r.Fired;
            continue;
        }
        if (t > inPass) break;
        fireCue(&r);
    }
}

// Shared start of the two searches, giving the time in seconds through at. A null result with err
// clear means there is no table; a zero unit or missing core sets err.
const VixMvCuePointInfo* VixMvEasyPlayer::cueTable(int64_t count, int64_t unit, int32_t* n, double* at,
                                                   int32_t* err)
{
    clear(err);
    if (unit == 0 || !core_)
    {
        fail(err);
        return nullptr;
    }
    *at = double(count) / double(unit);
    return vixMvPly_GetEventTable(core_, n);
}

// Finds the first match strictly later than the given time and returns its frame number, or -1.
// Asked with 2/1, it skips a cue at 2000/1000 and accepts one at 2001/1000. A type of -1 matches
// every cue.
int32_t VixMvEasyPlayer::GetNextCuePoint(int64_t count, int64_t unit, int32_t type, VixMvCuePointInfo* record,
                                         int32_t* err)
{
    int32_t n = 0;
    double at = 0;
    const VixMvCuePointInfo* records = cueTable(count, unit, &n, &at, err);
    if (!records) return -1;
    for (int32_t i = 0; i < n; ++i)
    {
        const VixMvCuePointInfo& r = records[i];
        if (r.TimeUnit == 0) continue;
        if (double(r.Time) / double(r.TimeUnit) > at && (type == -1 || r.CueType == type))
        {
            if (record) *record = r;
            return CalcFrameNumberFromTime(r.Time, r.TimeUnit, nullptr);
        }
    }
    return -1;
}

// Keeps the last match strictly before the given time, and stops at the first record at or past
// it, which relies on time order. The caller's record is written only when something was found.
int32_t VixMvEasyPlayer::GetPreviousCuePoint(int64_t count, int64_t unit, int32_t type,
                                             VixMvCuePointInfo* record, int32_t* err)
{
    int32_t n = 0;
    double at = 0;
    const VixMvCuePointInfo* records = cueTable(count, unit, &n, &at, err);
    if (!records) return -1;
    const VixMvCuePointInfo* found = nullptr;
    for (int32_t i = 0; i < n; ++i)
    {
        const VixMvCuePointInfo& r = records[i];
        if (r.TimeUnit == 0) continue;
        if (double(r.Time) / double(r.TimeUnit) >= at) break;
        if (type == -1 || r.CueType == type) found = &r;
    }
    if (!found) return -1;
    if (record) *record = *found;
    return CalcFrameNumberFromTime(found->Time, found->TimeUnit, nullptr);
}
