/*
 * Mixes playing sounds in software into a float output stream and passes their events back to the
 * application. play() binds a sound to a voice slot; mix(), driven by advance() or an output
 * driver, then renders the active slots block by block through resampling, panning and group
 * volume into a shared bus, which is finally reduced to the output layout. One mutex guards slots,
 * groups and queues, so control calls wait while a mix runs. Handles hold an id with a generation,
 * so they go dead once their slot is let go. The mix queues events and finished sounds, and
 * update() has to be called regularly to deliver the callbacks and release those sounds.
 */
#include "port/audio/Mixer.h"

#include "port/audio/Output.h"
#include "port/audio/CodecLibraries.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <mutex>
#include <unordered_map>

namespace port::audio
{

namespace
{

// Also the capacity of bus and scratch, so a pass must never exceed it. Group pauses and volumes
// are resolved once per block.
constexpr size_t kBlock = 256; // frames mixed per pass over the voices
// Bounds the scratch buffer and the gain table; makeSound() and createBuffer() turn away sounds
// with more channels.
constexpr int kMaxSoundChannels = 8;
// At 44100 Hz this is about 0.19 seconds of sound.
constexpr int64_t kStreamWindow = 8192; // decoded frames a stream keeps ahead
// One over the square root of two, about -3 dB.
constexpr float kFold = 0.70710678f;    // centre and surrounds into the front pair

// The slot index sits in the low 16 bits and the generation above it: index 3 with generation 2
// gives 0x00020003. Generations skip 0 when they wrap, so a live id is never 0 and 0 can stand for
// "no handle".
uint32_t makeId(size_t index, uint32_t generation)
{
    return generation << 16 | static_cast<uint32_t>(index);
}
size_t indexOf(uint32_t id)
{
    return id & 0xFFFF;
}

// Reports on stderr in any case and also hands the text to the caller when out is not null.
void warn(const std::string& text, std::string* out)
{
    std::fprintf(stderr, "[Audio] %s\n", text.c_str());
    if (out) *out = text;
}

} // namespace

// State shared by the mix and the control calls. The methods in here do not lock; their callers
// already hold the mutex, which is not recursive.
struct Mixer::State
{
    struct Group
    {
        bool used = false;
        uint32_t generation = 0;
        // Index into groups, -1 for the master. A new group has no children and a parent changes
        // only in release(), which moves children up a level, so the chains have no cycles and
        // walks along them end at -1.
        int parent = -1;
        bool paused = false;
        bool muted = false;
        float volume = 1.0f;
        // Frames mixed while neither this group nor one above it was paused. Voice delays are
        // measured against it.
        uint64_t clock = 0;
        // Per block: paused here or above; volume product up to the master.
        bool effPaused = false;
        float effVolume = 1.0f;
    };

    // One playable slot. play() resets everything except the generation, which it steps on so that
    // handles to the previous occupant stop matching.
    struct VoiceSlot
    {
        bool active = false;
        uint32_t generation = 0;
        SoundPtr sound;
        size_t group = 0;
        bool paused = false;
        float volume = 1.0f;
        float pan = 0.0f;
        // Source frames consumed per second, starting at the sound's own rate; the ratio to the
        // output rate sets pitch and speed.
        float frequency = 0.0f;
        // Passes still to repeat: 0 plays once, 2 plays the loop three times in all, -1 repeats
        // without end.
        int loopCount = 0;
        int64_t loopStart = 0;
        int64_t loopEnd = -1; // -1: the last frame
        // Read position in source frames with a fraction. For a stream it keeps growing through
        // loops instead of wrapping.
        double pos = 0.0;
        // Both delays are absolute values of the group's clock, not durations; an endDelay of 0
        // means no scheduled end.
        uint64_t startDelay = 0;
        uint64_t endDelay = 0;
        bool stopAtEnd = true;
        // A fadeTotal of 0 means no fade is running; otherwise fadeLeft counts down from it, one
        // per mixed frame.
        uint64_t fadeTotal = 0;
        uint64_t fadeLeft = 0;
        // Start sequence number, used to steal the oldest of equally loud voices and to list
        // voices in the order they started.
        uint64_t order = 0;
        // Index of the next sync point to report. It is valid only for the list version in
        // syncVersion, since an insertion shifts the entries.
        size_t syncCursor = 0;
        uint32_t syncVersion = 0;
    };

    // An event waiting for update(). It holds the voice id rather than the slot, because the slot
    // may be playing something else by the time of delivery.
    struct Pending
    {
        uint32_t voice;
        VoiceEvent kind;
        int syncPoint;
    };

    mutable std::mutex lock;
    bool initialised = false;
    OutputKind kind = OutputKind::Manual;
    int rate = 48000;
    int outChannels = 2;
    float gainDb = 0.0f;
    float gain = 1.0f;
    uint64_t order = 0;
    // Atomic because it is counted and read without the lock.
    std::atomic<uint64_t> requests{0};
    std::vector<VoiceSlot> voices;
    std::vector<Group> groups;
    std::vector<Pending> pending;
    std::vector<Pending> delivering; // update() only
    bool inUpdate = false;
    std::vector<SoundPtr> retired; // sounds let go by the mix, freed in update()
    std::unordered_map<uint32_t, Voice::Callback> callbacks;
    std::unique_ptr<OutputDriver> output;
    SNDFILE* capture = nullptr;
    // One block of interleaved frames in the bus layout, which all voices add into.
    float bus[kBlock * kBusChannels];
    // Holds one voice's resampled block, overwritten by the next voice, so produce() and mixInto()
    // must run back to back.
    float scratch[kBlock * kMaxSoundChannels];

    // Turns an id into its slot, or null when the voice has ended or the slot has moved on to
    // another generation. The pointer is good only while the lock is held.
    VoiceSlot* voice(uint32_t id)
    {
        const size_t i = indexOf(id);
        if (id == 0 || i >= voices.size() || !voices[i].active || makeId(i, voices[i].generation) != id)
            return nullptr;
        return &voices[i];
    }
    Group* group(uint32_t id)
    {
        const size_t i = indexOf(id);
        if (id == 0 || i >= groups.size() || !groups[i].used || makeId(i, groups[i].generation) != id)
            return nullptr;
        return &groups[i];
    }

    // Multiplies the volumes from group g up to the master, then the master gain. Any muted group
    // on the way makes the result 0. Volumes of 0.5 and 0.8 with a gain of 1 give 0.4.
    float chainVolume(size_t g) const
    {
        float v = 1.0f;
        for (int i = static_cast<int>(g); i >= 0; i = groups[static_cast<size_t>(i)].parent)
        {
            const Group& gr = groups[static_cast<size_t>(i)];
            v *= gr.muted ? 0.0f : gr.volume;
        }
        return v * gain;
    }

    // Caches the inherited pause and volume of each group, so that voices need not walk the parent
    // chain themselves.
    void computeGroups()
    {
        for (size_t g = 0; g < groups.size(); ++g)
        {
            Group& gr = groups[g];
            if (!gr.used) continue;
            gr.effPaused = false;
            for (int i = static_cast<int>(g); i >= 0; i = groups[static_cast<size_t>(i)].parent)
                gr.effPaused = gr.effPaused || groups[static_cast<size_t>(i)].paused;
            gr.effVolume = chainVolume(g);
        }
    }

    void post(uint32_t voiceId, VoiceEvent kind, int syncPoint = -1)
    {
        pending.push_back({voiceId, kind, syncPoint});
    }

    // Frees a slot and queues its Ended event. The active check makes a second call harmless, so a
    // voice ends once. The callback entry stays until update() has delivered the event.
    void finish(size_t index)
    {
        VoiceSlot& v = voices[index];
        if (!v.active) return;
        post(makeId(index, v.generation), VoiceEvent::Ended);
        if (v.sound && v.sound->m_streamOwner == makeId(index, v.generation)) v.sound->m_streamOwner = 0;
        // Handing the reference over keeps a possibly last release, and the freeing that goes with
        // it, out of the mixing thread.
        retired.push_back(std::move(v.sound));
        v.sound.reset();
        v.active = false;
    }

    // Puts the cursor on the first point at or after frame. The strict comparison means a point
    // exactly on that frame is still reported.
    void resetSyncCursor(VoiceSlot& v, int64_t frame)
    {
        const Sound& s = *v.sound;
        v.syncVersion = s.m_syncVersion;
        v.syncCursor = 0;
        while (v.syncCursor < s.m_syncPoints.size() && s.m_syncPoints[v.syncCursor].first < frame)
            ++v.syncCursor;
    }

    // Stream window upkeep: makes frame `need` and the one after it available when the data has them.
    void refill(VoiceSlot& v, int64_t need)
    {
        // Window positions count decoded frames straight through loops, and m_winStart + m_winLen
        // equals m_decoded throughout. play() and setPosition() must reset these fields together
        // to keep that true.
        Sound& s = *v.sound;
        const int ch = s.m_channels;
        // Keep from `need` on; drop what lies before it.
        const int64_t keepFrom = std::clamp<int64_t>(need, s.m_winStart, s.m_winStart + s.m_winLen);
        // A need beyond the window is clamped to its end, which empties the window; a need before
        // its start drops nothing, and produce() then stops because the frame is gone.
        const int64_t drop = keepFrom - s.m_winStart;
        if (drop > 0)
        {
            std::memmove(s.m_window.data(), s.m_window.data() + drop * ch,
                         static_cast<size_t>((s.m_winLen - drop) * ch) * sizeof(float));
            s.m_winStart += drop;
            s.m_winLen -= drop;
        }
        // Stops a looping source that yields nothing: the first empty read rewinds, a second one
        // in a row ends the stream instead of spinning here with the lock held.
        int emptyPasses = 0;
        while (s.m_winLen < kStreamWindow && s.m_streamEnd < 0)
        {
            const size_t got = s.m_decoder->read(s.m_window.data() + s.m_winLen * ch,
                                                 static_cast<size_t>(kStreamWindow - s.m_winLen));
            s.m_winLen += static_cast<int64_t>(got);
            s.m_decoded += static_cast<int64_t>(got);
            if (got > 0)
            {
                // Reads may come back short, so only a read of 0 frames counts as the end of a
                // pass.
                emptyPasses = 0;
                continue;
            }
            // End of one pass.
            const int64_t passFrames = s.m_streamLength < 0 ? s.m_decoded : s.m_streamLength;
            // The first pass that ends without an error reveals the true length. A failed decoder
            // leaves it unknown, as the count would be cut short.
            if (s.m_streamLength < 0 && !s.m_decoder->failed()) s.m_streamLength = passFrames;
            if (v.loopCount != 0 && !s.m_decoder->failed() && passFrames > 0 && ++emptyPasses < 2 &&
                s.m_decoder->seek(0))
            {
                // The repeat is used up when the decoder rewinds, which can be up to a window's
                // length before the listener hears it. Streams loop as a whole; the loop points
                // play no part here.
                if (v.loopCount > 0) --v.loopCount;
                continue;
            }
            // Fixes the absolute frame where playback stops. Until then m_streamEnd is negative,
            // meaning more data may follow.
            s.m_streamEnd = s.m_decoded;
        }
    }

    // Resamples the voice's sound into scratch; returns the frames made (fewer when the sound ended).
    size_t produce(size_t index, size_t count)
    {
        VoiceSlot& v = voices[index];
        Sound& s = *v.sound;
        const int ch = s.m_channels;
        // Source frames per output frame: 44100 Hz into 48000 Hz gives 0.91875. A frequency of 0
        // gives a step of 0, so the voice stays on its frame.
        const double step = std::max(0.0, static_cast<double>(v.frequency) / rate);
        float* out = scratch;
        if (s.m_decoder)
        {
            for (size_t k = 0; k < count; ++k, out += ch)
            {
                const int64_t i = static_cast<int64_t>(v.pos);
                // Frame i + 1 is needed for interpolation, so the window is topped up one frame
                // before it runs out.
                if (i + 1 >= s.m_winStart + s.m_winLen || i < s.m_winStart) refill(v, i);
                if ((s.m_streamEnd >= 0 && i >= s.m_streamEnd) || i < s.m_winStart ||
                    i >= s.m_winStart + s.m_winLen)
                    return k;
                const float frac = static_cast<float>(v.pos - static_cast<double>(i));
                const float* a = s.m_window.data() + (i - s.m_winStart) * ch;
                // On the very last frame there is no neighbour, so the sample is held.
                const float* b = i + 1 < s.m_winStart + s.m_winLen ? a + ch : a;
                for (int c = 0; c < ch; ++c)
                    out[c] = a[c] + (b[c] - a[c]) * frac;
                v.pos += step;
            }
            return count;
        }
        const int64_t frames = s.m_frames;
        const float* data = s.m_data.data();
        // setLoopPoints() does not know the sound's length, so the points are brought into range
        // here, with the end never before the start.
        int64_t ls = std::clamp<int64_t>(v.loopStart, 0, frames - 1);
        int64_t le = v.loopEnd < 0 ? frames - 1 : std::clamp<int64_t>(v.loopEnd, ls, frames - 1);
        bool loop = v.loopCount != 0;
        // Without repeats left, the loop points are ignored and the sound plays through to its
        // real end.
        int64_t last = loop ? le : frames - 1;
        // Sync points were added since this voice last looked, so the old cursor may point at the
        // wrong entry.
        if (v.syncVersion != s.m_syncVersion) resetSyncCursor(v, static_cast<int64_t>(v.pos));
        for (size_t k = 0; k < count; ++k, out += ch)
        {
            int64_t i = static_cast<int64_t>(v.pos);
            // Subtracts whole loop lengths and so keeps the fraction of the position. With a loop
            // from 100 to 199 the span is 100, and 200.5 becomes 100.5. It is a loop because one
            // large step can cross a short region several times.
            while (i > last)
            {
                if (!loop) return k;
                const int64_t span = le - ls + 1;
                v.pos -= static_cast<double>(span);
                i -= span;
                // The last repeat has begun: from here the voice runs past the loop end to the end
                // of the sound. A count of -1 is never decremented.
                if (v.loopCount > 0 && --v.loopCount == 0)
                {
                    loop = false;
                    last = frames - 1;
                }
                resetSyncCursor(v, i);
            }
            // Taking all points up to i, not just those on it, also reports points that a step of
            // more than one frame has jumped over.
            while (v.syncCursor < s.m_syncPoints.size() && s.m_syncPoints[v.syncCursor].first <= i)
                post(makeId(index, v.generation), VoiceEvent::SyncPoint,
                     s.m_syncPoints[v.syncCursor++].second);
            const float frac = static_cast<float>(v.pos - static_cast<double>(i));
            // At the loop end the neighbour is the loop start, so the seam is interpolated like
            // any other pair of frames; at the end of the sound the last frame is held.
            const int64_t j = i + 1 <= last ? i + 1 : (loop ? ls : i);
            const float* a = data + i * ch;
            const float* b = data + j * ch;
            for (int c = 0; c < ch; ++c)
                out[c] = a[c] + (b[c] - a[c]) * frac;
            v.pos += step;
        }
        return count;
    }

    // True once a voice has played its sound's last frame and will not loop (so it ends with the block
    // that played it, not with the next).
    static bool pastEnd(const VoiceSlot& v)
    {
        const Sound& s = *v.sound;
        const int64_t i = static_cast<int64_t>(v.pos);
        // The end of a stream is known only once refill() has reached it; before that the voice is
        // taken to go on.
        if (s.m_decoder) return s.m_streamEnd >= 0 && i >= s.m_streamEnd;
        return v.loopCount == 0 && i >= s.m_frames;
    }

    // Renders one voice into the n frames from a to b of the current block. Times are relative to
    // the group's clock at the start of the block, which mixBlock() advances only after all voices
    // are done.
    void renderVoice(size_t index, size_t n)
    {
        VoiceSlot& v = voices[index];
        const Group& g = groups[v.group];
        // Neither position nor fade moves during a pause. A voice's own pause leaves the group
        // clock running, so its delays can still come due meanwhile.
        if (g.effPaused || v.paused) return;
        const uint64_t clock = g.clock;
        size_t a = 0, b = n;
        bool hitEnd = false;
        if (v.startDelay > clock)
        {
            // With the clock at 1000 and a block of 256, a start at 1100 gives a = 100, while a
            // start at 1256 or later leaves this block silent.
            if (v.startDelay - clock >= n) return;
            a = static_cast<size_t>(v.startDelay - clock);
        }
        if (v.endDelay != 0 && v.endDelay < clock + n)
        {
            // An end at 1200 in the same block gives b = 200. An end already in the past gives 0,
            // so nothing is produced and the voice just stops or pauses.
            b = v.endDelay > clock ? static_cast<size_t>(v.endDelay - clock) : 0;
            hitEnd = true;
        }
        size_t made = 0;
        bool ended = false;
        if (b > a)
        {
            made = produce(index, b - a);
            // Fewer frames than asked for means the sound ran out inside this block.
            ended = made < b - a || pastEnd(v);
            // Limits the frames to what the fade has left. mixInto() decrements the unsigned
            // fadeLeft for each frame, and without this it would wrap below 0.
            if (v.fadeTotal && made > v.fadeLeft)
            {
                made = static_cast<size_t>(v.fadeLeft);
                ended = true;
            }
            mixInto(v, a, made);
            if (v.fadeTotal && v.fadeLeft == 0) ended = true;
        }
        if (ended)
            finish(index);
        else if (hitEnd)
        {
            if (v.stopAtEnd)
                finish(index);
            else
            {
                // Pausing keeps the slot and position for a later resume. Clearing endDelay is
                // what lets it resume, because an end in the past would pause it again in the next
                // block.
                v.paused = true;
                v.endDelay = 0;
            }
        }
    }

    // Adds frames from scratch into the bus, starting offset frames into the block, and counts
    // down the fade as it goes.
    void mixInto(VoiceSlot& v, size_t offset, size_t frames)
    {
        const int ch = v.sound->m_channels;
        const float vol = v.volume * groups[v.group].effVolume;
        // Gains of each sound channel into the bus; channels beyond the layout go to the front pair.
        float gains[kMaxSoundChannels][kBusChannels] = {};
        if (ch == 1)
        {
            // Constant-power pan over a quarter circle: pan -1 gives gains 1 and 0, pan 0 gives
            // about 0.707 on both sides, so loudness stays even across the range.
            const float angle = (std::clamp(v.pan, -1.0f, 1.0f) + 1.0f) * 0.78539816f;
            gains[0][0] = std::cos(angle) * vol;
            gains[0][1] = std::sin(angle) * vol;
        }
        else if (ch == kBusChannels)
        {
            // Sounds already in the bus layout map channel to channel, and pan has no effect on
            // them.
            for (int c = 0; c < kBusChannels; ++c)
                gains[c][c] = vol;
        }
        else
        {
            // Balance rather than pan: only the opposite side is turned down. A pan of 0.5 leaves
            // right at 1 and lowers left to 0.5. Even channels go left, odd ones right.
            const float pan = std::clamp(v.pan, -1.0f, 1.0f);
            const float left = pan > 0 ? 1.0f - pan : 1.0f;
            const float right = pan < 0 ? 1.0f + pan : 1.0f;
            for (int c = 0; c < ch; ++c)
                gains[c][c & 1] = (c & 1 ? right : left) * vol;
        }
        const float* in = scratch;
        float* dst = bus + offset * kBusChannels;
        // The common voices (mono or stereo, no fade, audible on both sides) skip the gain table.
        const float g0 = gains[0][0], g1 = ch == 2 ? gains[1][1] : gains[0][1];
        if (!v.fadeTotal && ch <= 2 && g0 != 0.0f && g1 != 0.0f)
        {
            // For mono this is 0, so both sides read the same sample; for stereo it is 1.
            const size_t second = static_cast<size_t>(ch - 1);
            for (size_t k = 0; k < frames; ++k, in += ch, dst += kBusChannels)
            {
                dst[0] += in[0] * g0;
                dst[1] += in[second] * g1;
            }
            return;
        }
        for (size_t k = 0; k < frames; ++k, in += ch, dst += kBusChannels)
        {
            float fade = 1.0f;
            if (v.fadeTotal)
            {
                // Linear and starting at full level: a fade of 4 frames scales by 1, 0.75, 0.5 and
                // 0.25.
                fade = static_cast<float>(v.fadeLeft) / static_cast<float>(v.fadeTotal);
                --v.fadeLeft;
            }
            for (int c = 0; c < ch; ++c)
            {
                const float s = in[c] * fade;
                for (int o = 0; o < kBusChannels; ++o)
                    if (gains[c][o] != 0.0f) dst[o] += s * gains[c][o];
            }
        }
    }

    void mixBlock(float* out, size_t n)
    {
        std::fill(bus, bus + n * kBusChannels, 0.0f);
        // Must come before the voices, which read the effective pause and volume of their group.
        computeGroups();
        for (size_t i = 0; i < voices.size(); ++i)
            if (voices[i].active) renderVoice(i, n);
        // Advanced after rendering so that all voices of a block see the same start time. Paused
        // groups hold their clock, which pushes their scheduled starts back too.
        for (Group& g : groups)
            if (g.used && !g.effPaused) g.clock += n;
        const float* b = bus;
        for (size_t k = 0; k < n; ++k, b += kBusChannels)
        {
            // Folds the bus to stereo: 0.5 in channels 0 and 2 gives a left of about 0.854.
            // Channel 3 goes into neither side. Mono then averages the two.
            const float left = b[0] + kFold * b[2] + kFold * b[4];
            const float right = b[1] + kFold * b[2] + kFold * b[5];
            switch (outChannels)
            {
            case 1:
                *out++ = std::clamp(0.5f * (left + right), -1.0f, 1.0f);
                break;
            case 2:
                *out++ = std::clamp(left, -1.0f, 1.0f);
                *out++ = std::clamp(right, -1.0f, 1.0f);
                break;
            default:
                for (int c = 0; c < kBusChannels; ++c)
                    *out++ = std::clamp(b[c], -1.0f, 1.0f);
                break;
            }
        }
        // The out pointer has moved past the block by now, so it is stepped back; the capture gets
        // the same clamped samples as the output.
        if (capture)
            sndFile()->sf_writef_float(capture, out - n * static_cast<size_t>(outChannels), static_cast<sf_count_t>(n));
    }

    // Reuses the first free slot or adds one, returning SIZE_MAX when the index would no longer
    // fit the 16 bits of an id. Appending can move the vector, so Group pointers held across this
    // call would dangle.
    size_t allocGroup(int parent)
    {
        size_t i = 0;
        while (i < groups.size() && groups[i].used)
            ++i;
        if (i == groups.size())
        {
            if (groups.size() >= 0xFFFF) return SIZE_MAX;
            groups.emplace_back();
        }
        Group& g = groups[i];
        // Saved before the reset below would clear it. It wraps from 0xFFFF to 1, never to 0.
        const uint32_t generation = (g.generation + 1) & 0xFFFF ? (g.generation + 1) & 0xFFFF : 1;
        g = Group{};
        g.used = true;
        g.generation = generation;
        g.parent = parent;
        // A new group starts its clock where its parent's stands, so delays read the same in both.
        if (parent >= 0) g.clock = groups[static_cast<size_t>(parent)].clock;
        return i;
    }
};

// ---- Sound ----

Sound::~Sound() = default;

// For a stream this is the length measured by a complete pass, or until then what the decoder
// declares.
int64_t Sound::lengthFrames() const
{
    if (!m_decoder) return m_frames;
    std::lock_guard<std::mutex> lock(m_mixer->m_state->lock);
    if (m_streamLength >= 0) return m_streamLength;
    return m_decoder->declaredFrames();
}

// Replaces part of an in-memory sound, all or nothing: a range that does not fit changes nothing.
// The lock keeps the mix from reading a half-written range.
bool Sound::writeFrames(int64_t offset, const float* frames, int64_t count)
{
    // Comparing count with m_frames - offset avoids the overflow that offset + count could run
    // into.
    if (m_decoder || offset < 0 || count < 0 || offset > m_frames || count > m_frames - offset) return false;
    std::lock_guard<std::mutex> lock(m_mixer->m_state->lock);
    std::memcpy(m_data.data() + offset * m_channels, frames,
                static_cast<size_t>(count * m_channels) * sizeof(float));
    return true;
}

// Returns an index in order of adding, while m_syncPoints is kept sorted by frame for the mix.
// Adding 500 and then 200 returns 0 and 1, and the sorted list holds (200, 1), (500, 0). Events
// carry the index returned here.
int Sound::addSyncPoint(int64_t frame)
{
    if (m_decoder || frame < 0 || frame >= m_frames) return -1;
    std::lock_guard<std::mutex> lock(m_mixer->m_state->lock);
    const std::pair<int64_t, int> entry(frame, static_cast<int>(m_syncOrder.size()));
    m_syncOrder.push_back(frame);
    m_syncPoints.insert(std::upper_bound(m_syncPoints.begin(), m_syncPoints.end(), entry), entry);
    // Tells voices already playing this sound to find their place in the list again.
    ++m_syncVersion;
    return static_cast<int>(m_syncOrder.size() - 1);
}

int64_t Sound::syncPoint(int index) const
{
    std::lock_guard<std::mutex> lock(m_mixer->m_state->lock);
    return index >= 0 && static_cast<size_t>(index) < m_syncOrder.size()
               ? m_syncOrder[static_cast<size_t>(index)]
               : -1;
}

int Sound::syncPointCount() const
{
    std::lock_guard<std::mutex> lock(m_mixer->m_state->lock);
    return static_cast<int>(m_syncOrder.size());
}

// ---- Mixer ----

Mixer::Mixer() : m_state(std::make_unique<State>()) {}

Mixer::~Mixer()
{
    shutdown();
}

// Returns false on a second call or on settings out of range. A missing audio device is not a
// failure: the mixer falls back to the null output, reports it through warning and returns true.
bool Mixer::init(const MixerSettings& settings, std::string* warning)
{
    State& s = *m_state;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        if (s.initialised || settings.sampleRate < 8000 || settings.sampleRate > 192000 ||
            settings.voices < 1 || settings.voices > 1024 ||
            (settings.outputChannels != 1 && settings.outputChannels != 2 && settings.outputChannels != 6))
            return false;
        s.rate = settings.sampleRate;
        s.outChannels = settings.outputChannels;
        s.voices.assign(static_cast<size_t>(settings.voices), {});
        s.groups.clear();
        s.allocGroup(-1); // the master group, index 0
        // Reserved up front so that the mix does not normally allocate when it queues events and
        // sounds.
        s.pending.reserve(1024);
        s.retired.reserve(256);
        s.kind = settings.output;
        s.initialised = true;
    }
    // Outside the lock: the device's callback runs under the device's own lock and then takes ours.
    std::unique_ptr<OutputDriver> output;
    OutputKind kind = settings.output;
    int rate = settings.sampleRate;
    if (kind == OutputKind::Device)
    {
        std::string why;
        output = openDeviceOutput(*this, &rate, std::clamp(settings.deviceBufferFrames, 64, 8192), &why);
        if (!output)
        {
            warn("no audio device (" + why + "): sound goes to the null output", warning);
            kind = OutputKind::Null;
        }
    }
    {
        std::lock_guard<std::mutex> lock(s.lock);
        s.kind = kind;
        s.rate = rate;
        // Device output is stereo whatever channel count was asked for.
        if (kind == OutputKind::Device) s.outChannels = 2;
    }
    if (kind == OutputKind::Null) output = startNullOutput(*this, rate, s.outChannels);
    if (output) output->start(); // the device plays from here, at the settled rate
    std::lock_guard<std::mutex> lock(s.lock);
    s.output = std::move(output);
    return true;
}

// Ends the voices without queueing Ended events and drops undelivered ones, so no callback follows
// from here.
void Mixer::shutdown()
{
    State& s = *m_state;
    std::unique_ptr<OutputDriver> output;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        output = std::move(s.output);
    }
    output.reset(); // joins the output's thread, which takes the lock
    std::lock_guard<std::mutex> lock(s.lock);
    if (s.capture)
    {
        sndFile()->sf_close(s.capture);
        s.capture = nullptr;
    }
    for (auto& v : s.voices)
    {
        v.active = false;
        v.sound.reset();
    }
    s.callbacks.clear();
    s.pending.clear();
    s.retired.clear();
    s.initialised = false;
}

OutputKind Mixer::outputKind() const
{
    return m_state->kind;
}
int Mixer::sampleRate() const
{
    return m_state->rate;
}
int Mixer::outputChannels() const
{
    return m_state->outChannels;
}
int Mixer::maxVoices() const
{
    return static_cast<int>(m_state->voices.size());
}

// The request is counted even when opening fails.
SoundPtr Mixer::createSound(const std::string& path, SoundMode mode, std::string* error)
{
    ++m_state->requests;
    std::string why;
    auto decoder = Decoder::openFile(path, Container::Auto, nullptr, &why);
    if (!decoder)
    {
        if (error) *error = why;
        return nullptr;
    }
    SoundPtr sound = makeSound(std::move(decoder), mode, &why);
    if (!sound && error) *error = "\"" + path + "\": " + why;
    return sound;
}

SoundPtr Mixer::createSoundFromMemory(const void* data, size_t bytes, SoundMode mode, Container container,
                                      const RawPcmInfo* raw, std::string* error)
{
    ++m_state->requests;
    std::string why;
    auto decoder = Decoder::openMemory(data, bytes, container, raw, &why);
    if (!decoder)
    {
        if (error) *error = why;
        return nullptr;
    }
    return makeSound(std::move(decoder), mode, error);
}

SoundPtr Mixer::createSoundFromDecoder(std::unique_ptr<Decoder> decoder, SoundMode mode, std::string* error)
{
    ++m_state->requests;
    return makeSound(std::move(decoder), mode, error);
}

// Common end of the creation paths. A stream keeps its decoder and a fixed window that refill()
// tops up during playback; otherwise everything is decoded now and the decoder is dropped.
// m_decoder being set is what marks a sound as a stream elsewhere.
SoundPtr Mixer::makeSound(std::unique_ptr<Decoder> decoder, SoundMode mode, std::string* error)
{
    std::string why;
    if (!decoder || decoder->channels() < 1 || decoder->channels() > kMaxSoundChannels)
    {
        if (error) *error = "audio data has an unsupported channel count";
        return nullptr;
    }
    SoundPtr sound(new Sound(this));
    sound->m_channels = decoder->channels();
    sound->m_sampleRate = decoder->sampleRate();
    if (mode == SoundMode::Stream)
    {
        sound->m_window.resize(static_cast<size_t>(kStreamWindow * sound->m_channels));
        sound->m_decoder = std::move(decoder);
        return sound;
    }
    if (!decodeAll(*decoder, &sound->m_data, &why))
    {
        if (error) *error = why;
        return nullptr;
    }
    sound->m_frames = static_cast<int64_t>(sound->m_data.size()) / sound->m_channels;
    return sound;
}

// Creates a silent in-memory sound to be filled through writeFrames().
SoundPtr Mixer::createBuffer(int64_t frames, int channels, int sampleRate, std::string* error)
{
    ++m_state->requests;
    if (frames < 1 || frames > (int64_t{1} << 28) || channels < 1 || channels > kMaxSoundChannels ||
        sampleRate < 1 || sampleRate > 768000)
    {
        if (error) *error = "buffer size, channel count or rate out of range";
        return nullptr;
    }
    SoundPtr sound(new Sound(this));
    sound->m_channels = channels;
    sound->m_sampleRate = sampleRate;
    sound->m_frames = frames;
    sound->m_data.assign(static_cast<size_t>(frames * channels), 0.0f);
    return sound;
}

// Returns an empty handle when the sound is null or belongs to another mixer, or when the mixer is
// not initialised. An invalid or foreign group falls back to the master.
Voice Mixer::play(const SoundPtr& sound, VoiceGroup group, bool paused)
{
    State& s = *m_state;
    ++s.requests;
    if (!sound || sound->m_mixer != this) return {};
    std::lock_guard<std::mutex> lock(s.lock);
    if (!s.initialised) return {};
    State::Group* g = group.m_mixer == this ? s.group(group.m_id) : nullptr;
    const size_t groupIndex = g ? indexOf(group.m_id) : 0;
    size_t slot = SIZE_MAX;
    for (size_t i = 0; i < s.voices.size() && slot == SIZE_MAX; ++i)
        if (!s.voices[i].active) slot = i;
    if (slot == SIZE_MAX)
    {
        // No slot is free, so the quietest voice gives way, and among equals the one that started
        // first. Voices in muted groups count as 0 and therefore go early.
        float quietest = 0.0f;
        for (size_t i = 0; i < s.voices.size(); ++i)
        {
            const auto& v = s.voices[i];
            // Worked out afresh because the cached effVolume dates from the last mixed block and
            // misses changes made since.
            const float audible = v.volume * s.chainVolume(v.group);
            if (slot == SIZE_MAX || audible < quietest ||
                (audible == quietest && v.order < s.voices[slot].order))
            {
                slot = i;
                quietest = audible;
            }
        }
        s.finish(slot);
    }
    if (sound->m_decoder)
    {
        // A stream plays on one voice: a new start takes it over from the beginning.
        if (s.voice(sound->m_streamOwner)) s.finish(indexOf(sound->m_streamOwner));
        if (!sound->m_decoder->seek(0)) return {};
        sound->m_winStart = sound->m_winLen = sound->m_decoded = 0;
        sound->m_streamEnd = -1;
    }
    State::VoiceSlot& v = s.voices[slot];
    const uint32_t generation = (v.generation + 1) & 0xFFFF ? (v.generation + 1) & 0xFFFF : 1;
    // Wipes pan, delays, fade and cursor left by the previous voice; the generation is saved above
    // because this clears it as well.
    v = State::VoiceSlot{};
    v.active = true;
    v.generation = generation;
    v.sound = sound;
    v.group = groupIndex;
    v.paused = paused;
    v.frequency = static_cast<float>(sound->m_sampleRate);
    v.order = ++s.order;
    v.syncVersion = sound->m_syncVersion;
    const uint32_t id = makeId(slot, generation);
    if (sound->m_decoder) sound->m_streamOwner = id;
    return Voice(this, id);
}

uint64_t Mixer::requestCount() const
{
    return m_state->requests.load();
}

int Mixer::playingVoices() const
{
    std::lock_guard<std::mutex> lock(m_state->lock);
    return static_cast<int>(std::count_if(m_state->voices.begin(), m_state->voices.end(),
                                          [](const auto& v) { return v.active; }));
}

VoiceGroup Mixer::masterGroup()
{
    std::lock_guard<std::mutex> lock(m_state->lock);
    if (m_state->groups.empty()) return {};
    return VoiceGroup(this, makeId(0, m_state->groups[0].generation));
}

// An invalid parent means the master. The result is an empty handle before init() or when no slot
// can be had.
VoiceGroup Mixer::createGroup(VoiceGroup parent)
{
    State& s = *m_state;
    std::lock_guard<std::mutex> lock(s.lock);
    if (s.groups.empty()) return {};
    const int p = parent.m_mixer == this && s.group(parent.m_id) ? static_cast<int>(indexOf(parent.m_id)) : 0;
    const size_t i = s.allocGroup(p);
    if (i == SIZE_MAX) return {};
    return VoiceGroup(this, makeId(i, s.groups[i].generation));
}

void Mixer::setMasterGainDb(float db)
{
    std::lock_guard<std::mutex> lock(m_state->lock);
    m_state->gainDb = db;
    // Decibels to a linear factor: -6 dB gives about 0.5, and 0 dB gives 1.
    m_state->gain = std::pow(10.0f, db / 20.0f);
}

float Mixer::masterGainDb() const
{
    std::lock_guard<std::mutex> lock(m_state->lock);
    return m_state->gainDb;
}

// Delivers queued events, then frees finished sounds as the local list goes out of scope, both
// without the lock. Events raised by the callbacks themselves wait for the next call.
void Mixer::update()
{
    State& s = *m_state;
    if (s.inUpdate) return; // a callback calling update() again
    s.inUpdate = true;
    std::vector<SoundPtr> retired;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        s.delivering.swap(s.pending);
        retired.swap(s.retired);
        s.retired.reserve(256);
    }
    for (const State::Pending& p : s.delivering)
    {
        Voice::Callback callback;
        {
            std::lock_guard<std::mutex> lock(s.lock);
            // Looked up separately for each event, so a callback cleared by an earlier one in the
            // same round is no longer called.
            auto it = s.callbacks.find(p.voice);
            if (it == s.callbacks.end()) continue;
            if (p.kind == VoiceEvent::Ended)
            {
                // Ended is the last event of an id, so its entry can go.
                callback = std::move(it->second);
                s.callbacks.erase(it);
            }
            else
                callback = it->second;
        }
        VoiceCallbackInfo info;
        info.kind = p.kind;
        info.syncPoint = p.syncPoint;
        // Called unlocked because the callback may use Voice methods, which take the lock. For an
        // Ended event the handle passed in is already invalid and serves for identification.
        callback(Voice(this, p.voice), info);
    }
    s.delivering.clear();
    s.inUpdate = false;
}

// Renders on the caller's thread and appends to out, keeping what is already there. Refused for
// any output kind other than Manual.
bool Mixer::advance(size_t frames, std::vector<float>* out)
{
    if (m_state->kind != OutputKind::Manual || !m_state->initialised) return false;
    const size_t old = out->size();
    out->resize(old + frames * static_cast<size_t>(m_state->outChannels));
    mix(out->data() + old, frames);
    return true;
}

// Holds the lock for the whole request, so setter calls take effect between requests and not
// within one.
void Mixer::mix(float* out, size_t frames)
{
    State& s = *m_state;
    std::lock_guard<std::mutex> lock(s.lock);
    while (frames > 0)
    {
        // A request for 600 frames is mixed as 256, 256 and 88.
        const size_t n = std::min(frames, kBlock);
        s.mixBlock(out, n);
        out += n * static_cast<size_t>(s.outChannels);
        frames -= n;
    }
}

// Writes what is mixed from now on to a 16-bit WAV file at the current rate and channel count. A
// capture already running is closed first, so a failed open leaves none.
bool Mixer::startCapture(const std::string& path, std::string* error)
{
    State& s = *m_state;
    std::lock_guard<std::mutex> lock(s.lock);
    std::string why;
    const SndFile* lib = sndFile(&why);
    if (!lib)
    {
        if (error) *error = "cannot write \"" + path + "\": " + why;
        return false;
    }
    if (s.capture) lib->sf_close(s.capture);
    SF_INFO info{};
    info.samplerate = s.rate;
    info.channels = s.outChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    s.capture = lib->sf_open(path.c_str(), SFM_WRITE, &info);
    if (!s.capture)
    {
        if (error) *error = "cannot write \"" + path + "\": " + lib->sf_strerror(nullptr);
        return false;
    }
    return true;
}

void Mixer::stopCapture()
{
    std::lock_guard<std::mutex> lock(m_state->lock);
    if (m_state->capture) sndFile()->sf_close(m_state->capture);
    m_state->capture = nullptr;
}

// ---- VoiceGroup ----

#define LS_GROUP_OR(fallback)                                                                                \
    if (!m_mixer) return fallback;                                                                           \
    Mixer::State& s = *m_mixer->m_state;                                                                     \
    std::lock_guard<std::mutex> lock(s.lock);                                                                \
    Mixer::State::Group* g = s.group(m_id);                                                                  \
    if (!g) return fallback;

// The macro takes the lock for the rest of the method and returns the fallback for an empty or
// stale handle, so after it g is a live group. The group methods below rely on this.
bool VoiceGroup::valid() const
{
    LS_GROUP_OR(false);
    (void)g;
    return true;
}
void VoiceGroup::setPaused(bool paused)
{
    LS_GROUP_OR();
    g->paused = paused;
}
bool VoiceGroup::paused() const
{
    LS_GROUP_OR(false);
    return g->paused;
}
void VoiceGroup::setVolume(float volume)
{
    LS_GROUP_OR();
    // Values above 1 amplify. A NaN becomes 0, since max keeps its first argument when the
    // comparison fails.
    g->volume = std::max(0.0f, volume);
}
float VoiceGroup::volume() const
{
    LS_GROUP_OR(0.0f);
    return g->volume;
}
void VoiceGroup::setMute(bool mute)
{
    LS_GROUP_OR();
    // Kept apart from the volume, so unmuting restores the level that was set.
    g->muted = mute;
}
bool VoiceGroup::muted() const
{
    LS_GROUP_OR(false);
    return g->muted;
}
uint64_t VoiceGroup::clock() const
{
    LS_GROUP_OR(0);
    return g->clock;
}

// Lists the voices directly in this group, not those of its subgroups, oldest start first.
std::vector<Voice> VoiceGroup::voices() const
{
    std::vector<Voice> result;
    LS_GROUP_OR(result);
    (void)g;
    std::vector<size_t> slots;
    for (size_t i = 0; i < s.voices.size(); ++i)
        if (s.voices[i].active && s.voices[i].group == indexOf(m_id)) slots.push_back(i);
    std::sort(slots.begin(), slots.end(),
              [&](size_t a, size_t b) { return s.voices[a].order < s.voices[b].order; });
    for (size_t i : slots)
        result.push_back(Voice(m_mixer, makeId(i, s.voices[i].generation)));
    return result;
}

// Ends the voices of this group and of all groups below it by walking up from each voice's group;
// the groups themselves stay usable.
void VoiceGroup::stop()
{
    LS_GROUP_OR();
    (void)g;
    for (size_t i = 0; i < s.voices.size(); ++i)
    {
        if (!s.voices[i].active) continue;
        for (int p = static_cast<int>(s.voices[i].group); p >= 0; p = s.groups[static_cast<size_t>(p)].parent)
            if (static_cast<size_t>(p) == indexOf(m_id))
            {
                s.finish(i);
                break;
            }
    }
}

// Removes the group: its own voices end, while its subgroups move up to its parent and keep
// playing. No active voice may refer to a freed slot, which is why the voices are finished first.
// The master cannot be released.
void VoiceGroup::release()
{
    LS_GROUP_OR();
    const size_t self = indexOf(m_id);
    if (self == 0) return;
    for (size_t i = 0; i < s.voices.size(); ++i)
        if (s.voices[i].active && s.voices[i].group == self) s.finish(i);
    for (auto& child : s.groups)
        if (child.used && child.parent == static_cast<int>(self)) child.parent = g->parent;
    g->used = false;
}

#undef LS_GROUP_OR

// ---- Voice ----

#define LS_VOICE_OR(fallback)                                                                                \
    if (!m_mixer) return fallback;                                                                           \
    Mixer::State& s = *m_mixer->m_state;                                                                     \
    std::lock_guard<std::mutex> lock(s.lock);                                                                \
    Mixer::State::VoiceSlot* v = s.voice(m_id);                                                              \
    if (!v) return fallback;

// As with groups, the macro locks and looks up the voice, and ended voices give the fallback.
// State::finish() must not lock for that reason.
bool Voice::valid() const
{
    LS_VOICE_OR(false);
    (void)v;
    return true;
}
void Voice::stop()
{
    LS_VOICE_OR();
    (void)v;
    s.finish(indexOf(m_id));
}
void Voice::setPaused(bool paused)
{
    LS_VOICE_OR();
    v->paused = paused;
}
bool Voice::paused() const
{
    LS_VOICE_OR(false);
    return v->paused;
}
void Voice::setVolume(float volume)
{
    LS_VOICE_OR();
    v->volume = std::max(0.0f, volume);
}
float Voice::volume() const
{
    LS_VOICE_OR(1.0f);
    return v->volume;
}
void Voice::setPan(float pan)
{
    LS_VOICE_OR();
    v->pan = std::clamp(pan, -1.0f, 1.0f);
}
float Voice::pan() const
{
    LS_VOICE_OR(0.0f);
    return v->pan;
}
void Voice::setFrequency(float hz)
{
    LS_VOICE_OR();
    // Infinite and NaN values are ignored and keep the old rate. Setting 88200 on a 44100 Hz sound
    // plays it at double speed.
    if (std::isfinite(hz)) v->frequency = std::clamp(hz, 0.0f, 4.0e6f);
}
float Voice::frequency() const
{
    LS_VOICE_OR(0.0f);
    return v->frequency;
}
void Voice::setLoopCount(int count)
{
    LS_VOICE_OR();
    v->loopCount = std::max(-1, count);
}
int Voice::loopCount() const
{
    LS_VOICE_OR(0);
    return v->loopCount;
}
void Voice::setLoopPoints(int64_t start, int64_t end)
{
    LS_VOICE_OR();
    // Points past the end of the sound are accepted here and clamped when used.
    if (start < 0 || end < start) return;
    v->loopStart = start;
    v->loopEnd = end;
}
// Moves playback to a source frame. A negative frame, a failed seek, or a frame at or past the end
// of an in-memory sound returns false and leaves the voice's position alone.
bool Voice::setPosition(int64_t frame)
{
    LS_VOICE_OR(false);
    Sound& sound = *v->sound;
    if (frame < 0) return false;
    if (sound.m_decoder)
    {
        if (!sound.m_decoder->seek(frame)) return false;
        // Throws away the decoded window and restarts its bookkeeping at the new frame; clearing
        // m_streamEnd lets refill() decode again after the end had been reached.
        sound.m_winStart = sound.m_decoded = frame;
        sound.m_winLen = 0;
        sound.m_streamEnd = -1;
    }
    else
    {
        if (frame >= sound.m_frames) return false;
        // Without this, points that were skipped over would all be reported at once, and those
        // jumped back to would stay silent.
        s.resetSyncCursor(*v, frame);
    }
    v->pos = static_cast<double>(frame);
    return true;
}
int64_t Voice::position() const
{
    LS_VOICE_OR(0);
    const Sound& sound = *v->sound;
    const int64_t i = static_cast<int64_t>(v->pos);
    // Stream positions run on through loops: 2500 in a stream of 1000 frames is reported as 500.
    if (sound.m_decoder) return sound.m_streamLength > 0 ? i % sound.m_streamLength : i;
    // The mix wraps a loop when it reads the next frame; report where that read will be.
    const int64_t ls = std::clamp<int64_t>(v->loopStart, 0, sound.m_frames - 1);
    const int64_t le =
        v->loopEnd < 0 ? sound.m_frames - 1 : std::clamp<int64_t>(v->loopEnd, ls, sound.m_frames - 1);
    // With a loop from 100 to 199, a position of 205 is reported as 105.
    return v->loopCount != 0 && i > le ? ls + (i - ls) % (le - ls + 1) : i;
}
uint64_t Voice::parentClock() const
{
    LS_VOICE_OR(0);
    return s.groups[v->group].clock;
}
// Schedules start and end on the clock that parentClock() returns; adding sampleRate() to that
// clock means one second later. At the end the voice stops, or pauses if stopAtEnd is false.
void Voice::setDelay(uint64_t startClock, uint64_t endClock, bool stopAtEnd)
{
    LS_VOICE_OR();
    v->startDelay = startClock;
    v->endDelay = endClock;
    v->stopAtEnd = stopAtEnd;
}
void Voice::getDelay(uint64_t* startClock, uint64_t* endClock) const
{
    // Written before the handle check, which may return early, so the outputs are defined for a
    // dead voice too.
    if (startClock) *startClock = 0;
    if (endClock) *endClock = 0;
    LS_VOICE_OR();
    if (startClock) *startClock = v->startDelay;
    if (endClock) *endClock = v->endDelay;
}
void Voice::fadeOutAndStop(uint64_t frames)
{
    LS_VOICE_OR();
    if (frames == 0)
    {
        s.finish(indexOf(m_id));
        return;
    }
    // Counted in output frames and only while the voice is being mixed, so a pause holds the fade.
    // renderVoice() finishes the voice when it reaches 0.
    v->fadeTotal = v->fadeLeft = frames;
}
void Voice::setGroup(VoiceGroup group)
{
    LS_VOICE_OR();
    if (group.m_mixer != m_mixer || !s.group(group.m_id)) return;
    // Delays already set are not converted; from now on they are compared with the new group's
    // clock.
    v->group = indexOf(group.m_id);
}
VoiceGroup Voice::group() const
{
    LS_VOICE_OR({});
    // The slot is always a live group here, because release() ends a group's voices before freeing
    // it.
    return VoiceGroup(m_mixer, makeId(v->group, s.groups[v->group].generation));
}
SoundPtr Voice::sound() const
{
    LS_VOICE_OR(nullptr);
    return v->sound;
}
// Stored under the full id, so a queued Ended event still finds its callback after the slot has
// been reused. Setting one on a voice that has ended does nothing, as no later event would remove
// the entry.
void Voice::setCallback(Callback callback)
{
    if (!m_mixer) return;
    Mixer::State& s = *m_mixer->m_state;
    std::lock_guard<std::mutex> lock(s.lock);
    // Clearing works on a voice that already ended too: its queued calls must not reach an owner that
    // is going away.
    if (!callback)
        s.callbacks.erase(m_id);
    else if (s.voice(m_id))
        s.callbacks[m_id] = std::move(callback);
}

#undef LS_VOICE_OR

} // namespace port::audio
