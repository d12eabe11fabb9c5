// Bad input never hangs a step and never reads or writes past a buffer: movies cut anywhere, cue tables
// longer and shorter than announced, pending input larger than the read buffer, a decoder in error.
#include "tests/vix/player/PlayerRig.h"
#include "vix/player/VixMvPlyInternal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <map>

namespace
{

// The process's peak: 256 MB; the address sanitizer's shadow memory and freed-block quarantine
// count there too, so its builds get twice that.
#if defined(__SANITIZE_ADDRESS__)
#define HOSTILE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOSTILE_UNDER_ASAN 1
#endif
#endif
#ifdef HOSTILE_UNDER_ASAN
constexpr long kPeakKilobytes = 512 * 1024;
#else
constexpr long kPeakKilobytes = 256 * 1024;
#endif

long statusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return -1;
}

// The peak resident size a batch adds to what the process held when it began (other cases may
// have run in the same process before it).
long peakBase = 0;
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
    peakBase = statusKilobytes("VmRSS:");
}
long peakKilobytes()
{
    return statusKilobytes("VmHWM:") - peakBase;
}

using vixtest::Bytes;

// A host's sound outputs read every attached track; the rig reads slot 0: the others are read here
// (a damaged header may attach the main track elsewhere).
void drainOtherSlots(VixMvPly* h)
{
    if (!h->Work.Audio) return;
    for (int32_t slot = 1; slot < VIXMVPLY_AUDIO_SLOTS; ++slot)
    {
        VixMvPlyAdec* d = h->Work.Audio->Slots[slot];
        if (!d || d->NumChannels <= 0) continue;
        std::vector<std::vector<int16_t>> pcm(size_t(d->NumChannels), std::vector<int16_t>(1024));
        std::vector<int16_t*> buffers;
        for (auto& c : pcm)
            buffers.push_back(c.data());
        while (vixMvPly_GetPcmDataSint16(h, slot, d->NumChannels, buffers.data(), 1024, nullptr) > 0)
        {
        }
    }
}

struct Played
{
    bool ended = false; // by itself, within the passes: played to its end or an error latched
    bool latched = false;
    bool headerTimeout = false;
    int32_t frames = 0;
    size_t samples = 0;
};

// One thread doing everything, bounded; the stream must end by itself (a stream left waiting in a
// playing state fails), and the handle then stops.
constexpr int32_t kHeaderTimeout = 2000; // passes: a host gives up a header after a few seconds

Played playBoundedWith(vixtest::PlayerLibrary& lib, VixMvPly* h, const Bytes& bytes, int32_t passes,
                       VixMvPlyWorkAlloc allocate, VixMvPlyWorkFree release)
{
    vixMvPly_SetFramePoolWorkCallback(h, allocate, release, nullptr);
    vixMvPly_Start(h);
    size_t fed = 0;
    bool supplyEnded = false;
    Played r;
    int32_t analysing = 0;
    for (int32_t i = 0; i < passes && !r.ended; ++i)
    {
        vixtest::supplyPiece(h, bytes, fed, 3000, supplyEnded);
        if (!vixtest::stepAll(h, lib.allocator(), 2, false, &r.frames, &r.samples))
            r.ended = r.latched = true; // refused at the work buffer
        drainOtherSlots(h);
        r.latched = r.latched || vixMvPly_GetErrorLatch(h) != 0;
        r.ended = r.ended || r.latched || vixMvPly_GetStatus(h) == VIXMVPLY_STATUS_PLAYEND;
        // A header that never completes is the host's to give up (its header timeout).
        analysing = vixMvPly_GetStatus(h) == VIXMVPLY_STATUS_DECHDR ? analysing + 1 : 0;
        if (analysing == kHeaderTimeout) r.ended = r.headerTimeout = true;
    }
    EXPECT_TRUE(r.ended) << "still in status " << vixMvPly_GetStatus(h);
    vixMvPly_Stop(h);
    for (int i = 0; i < 1000 && vixMvPly_GetStatus(h) == VIXMVPLY_STATUS_STOPPING; ++i)
        vixMvPly_ExecuteServer(h);
    vixMvPly_ProceedStatus(h);
    EXPECT_EQ(vixMvPly_GetStatus(h), VIXMVPLY_STATUS_STOP);
    return r;
}

Played playBounded(vixtest::PlayerLibrary& lib, VixMvPly* h, const Bytes& bytes, int32_t passes = 4000)
{
    return playBoundedWith(lib, h, bytes, passes, vixtest::poolAlloc, vixtest::poolFree);
}

// The first stream chunk of the given signature after the n-th.
size_t streamChunk(const vixtest::Movie& movie, const char* signature, int n)
{
    for (size_t i = 0; i < movie.chunks.size(); ++i)
        if (movie.chunks[i].signature == vixtest::fourCC(signature) &&
            movie.chunks[i].dataType == vixtest::CHUNK_STREAM && n-- == 0)
            return i;
    return 0;
}

} // namespace

TEST(VixMvPlyHostile, MoviesCutAtEverySixteenth)
{
    const vixtest::TestMovie m = vixtest::makeMovie({true, true, true, false, true, 4000});
    vixtest::PlayerLibrary lib;
    VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
    for (size_t k = 1; k < 16; ++k)
    {
        SCOPED_TRACE(k);
        const Bytes cut(m.movie.bytes.begin(), m.movie.bytes.begin() + long(m.movie.bytes.size() * k / 16));
        playBounded(lib, h, cut);
    }
    playBounded(lib, h, m.movie.bytes, 100000); // and the whole movie still plays after them all
    vixMvPly_Destroy(h);
}

TEST(VixMvPlyHostile, CueTablesLongerAndShorterThanAnnounced)
{
    vixtest::PlayerLibrary lib;
    for (uint32_t announced : {1u, 5u})
    {
        SCOPED_TRACE(announced);
        vixtest::MoviePlan plan;
        plan.video =
            vixtest::VideoPlan{vixtest::testStream(vixtest::Recipe::Mpeg1Qcif25), 176, 144, 25, 1, 1};
        plan.cues = {{"a", 0, 1, "x"}, {"b", 10, 1, "y"}, {"c", 20, 1, "z"}};
        vixtest::Movie movie = vixtest::writeMovie(plan);
        // The cue header's total_points: rewrite the constant in place.
        for (const auto& c : movie.chunks)
            if (c.signature == vixtest::fourCC("@CUE") && c.dataType == vixtest::CHUNK_HEADER)
            {
                // total_points is the third constant: find the value 3 after its name's descriptor.
                for (size_t i = c.payloadAt; i + 4 <= c.payloadAt + c.payloadSize; ++i)
                    if (movie.bytes[i] == 0 && movie.bytes[i + 1] == 0 && movie.bytes[i + 2] == 0 &&
                        movie.bytes[i + 3] == 3)
                    {
                        movie.bytes[i + 3] = uint8_t(announced);
                        break;
                    }
            }
        VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
        vixMvPly_StartMemory(h, movie.bytes.data(), int64_t(movie.bytes.size()));
        for (int i = 0; i < 20 && vixMvPly_GetStatus(h) == VIXMVPLY_STATUS_DECHDR; ++i)
            vixMvPly_ExecuteHeaderAnalysis(h);
        ASSERT_EQ(vixMvPly_GetStatus(h), VIXMVPLY_STATUS_WAIT_PREP);
        int32_t count = 0;
        const VixMvCuePointInfo* events = vixMvPly_GetEventTable(h, &count);
        ASSERT_EQ(count, int32_t(announced));
        EXPECT_EQ(std::string(events[0].Name, events[0].NameLength), "a");
        // Rows beyond the table stay zero.
        EXPECT_EQ(events[count - 1].Name, announced > 3 ? nullptr : events[count - 1].Name);
        vixMvPly_Stop(h);
        vixMvPly_Destroy(h);
    }
}

TEST(VixMvPlyHostile, PendingInputLargerThanTheReadBufferIsCutAndReported)
{
    vixtest::ErrorRecorder errors;
    // Metadata longer than the analysis input and a video header announcing far more of it than the
    // movie has: the metadata buffer is made that large and the supplier fills it with stream data.
    vixtest::MoviePlan plan;
    plan.video = vixtest::VideoPlan{vixtest::testStream(vixtest::Recipe::Mpeg1Qcif25), 176, 144, 25, 1, 1};
    plan.cues = {{"long", 0, 1, std::string(20000, 'p')}};
    vixtest::TestMovie m;
    m.movie = vixtest::writeMovie(plan);
    size_t seekChunkSize = 0;
    for (const auto& c : m.movie.chunks)
        if (c.signature == vixtest::fourCC("@SFV") && c.dataType == vixtest::CHUNK_METADATA)
            seekChunkSize = c.payloadSize + 32;
    bool patched = false;
    for (const auto& c : m.movie.chunks)
        if (c.signature == vixtest::fourCC("@SFV") && c.dataType == vixtest::CHUNK_HEADER)
            for (size_t i = c.payloadAt; i + 4 <= c.payloadAt + c.payloadSize && !patched; ++i)
            {
                uint8_t* at = m.movie.bytes.data() + i;
                if ((size_t(at[0]) << 24 | size_t(at[1]) << 16 | size_t(at[2]) << 8 | at[3]) == seekChunkSize)
                {
                    vixtest::setBE(at, 60000, 4);
                    patched = true;
                }
            }
    ASSERT_TRUE(patched);
    vixtest::PlayerLibrary lib;
    VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
    vixMvPly_Start(h);
    size_t fed = 0;
    for (int i = 0; i < 1000 && vixMvPly_GetStatus(h) == VIXMVPLY_STATUS_DECHDR; ++i)
    {
        VixMvPlyInputChunk c;
        vixMvPly_GetInputChunk(h, &c);
        const size_t n = std::min<size_t>(c.Size, m.movie.bytes.size() - fed);
        if (c.Size) std::memcpy(c.Data, m.movie.bytes.data() + fed, n);
        fed += n;
        if (c.Size) vixMvPly_PutInputChunk(h, &c, int32_t(n));
        vixMvPly_ExecuteHeaderAnalysis(h);
    }
    ASSERT_EQ(vixMvPly_GetStatus(h), VIXMVPLY_STATUS_WAIT_PREP);
    // Fill what the metadata buffer still holds free.
    VixMvStreamingParameters p;
    vixMvPly_GetStreamingParameters(h, &p);
    p.ReadBufferSize = 0; // the smallest read buffer, 12,288 bytes
    p.Video.NumFramePools = 2;
    vixMvPly_SetFramePoolWorkCallback(h, vixtest::poolAlloc, vixtest::poolFree, nullptr);
    ASSERT_EQ(vixMvPly_AllocateWorkBuffer(h, lib.allocator(), &p), 1);
    const uint32_t pending = vixSj_GetTotalSize(&h->MetaInput->Base, VIXSJ_LINE_DATA) +
                             vixSj_GetTotalSize(&h->HeaderOutput->Base, VIXSJ_LINE_DATA);
    ASSERT_GT(pending, 12288u) << "the metadata buffer should hold more than the read buffer";
    vixMvPly_ProceedStatus(h);
    EXPECT_EQ(vixMvPly_GetStatus(h), VIXMVPLY_STATUS_PREP);
    EXPECT_EQ(vixSj_GetTotalSize(&h->Work.ReadBuffer->Base, VIXSJ_LINE_DATA), 12288u);
    EXPECT_TRUE(errors.sawCoded("E08120302M:Illigal data size in read buffer data line of analize header.") ||
                errors.sawCoded("E08120301M:Illigal data size of analize header against demux data line."));
    vixMvPly_Stop(h);
    for (int i = 0; i < 100 && vixMvPly_GetStatus(h) == VIXMVPLY_STATUS_STOPPING; ++i)
        vixMvPly_ExecuteServer(h);
    vixMvPly_ProceedStatus(h);
    vixMvPly_Destroy(h);
}

TEST(VixMvPlyHostile, ADecoderInErrorLatchesUntilTheStop)
{
    const vixtest::TestMovie m = vixtest::makeMovie({true, false, false, false, false, 0});
    vixtest::PlayerLibrary lib;
    VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
    vixMvPly_SetFramePoolWorkCallback(h, vixtest::poolAlloc, vixtest::poolFree, nullptr);
    vixMvPly_StartMemory(h, m.movie.bytes.data(), int64_t(m.movie.bytes.size()));
    for (int i = 0; i < 20 && vixMvPly_GetStatus(h) == VIXMVPLY_STATUS_DECHDR; ++i)
        vixMvPly_ExecuteHeaderAnalysis(h);
    VixMvStreamingParameters p;
    vixMvPly_GetStreamingParameters(h, &p);
    p.Video.NumFramePools = 2;
    ASSERT_EQ(vixMvPly_AllocateWorkBuffer(h, lib.allocator(), &p), 1);
    vixMvPly_ProceedStatus(h);
    vixMvPly_ExecuteServer(h);
    static_cast<VixVmpv*>(vixMvPly_GetVideoDecoder(h)->Codec)->Status.store(VIXVDEC_STATUS_ERROR);
    vixMvPly_ExecuteServer(h);
    EXPECT_EQ(vixMvPly_GetErrorLatch(h), 1);
    vixMvPly_Stop(h);
    for (int i = 0; i < 100 && vixMvPly_GetStatus(h) == VIXMVPLY_STATUS_STOPPING; ++i)
        vixMvPly_ExecuteServer(h);
    vixMvPly_ProceedStatus(h);
    EXPECT_EQ(vixMvPly_GetStatus(h), VIXMVPLY_STATUS_STOP);
    EXPECT_EQ(vixMvPly_GetErrorLatch(h), 0);
    vixMvPly_Destroy(h);
}

// Damaged chunk headers in the middle of a movie read through the ring (a size no ring holds, past
// the file, shorter than a header; no payload offset): the chunk is passed and the movie plays on to
// its end.
TEST(VixMvPlyHostile, DamagedChunkHeadersArePassed)
{
    const vixtest::TestMovie m = vixtest::makeMovie({true, false, true, false, false, 12000});
    vixtest::PlayerLibrary lib;
    VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
    const size_t video = streamChunk(m.movie, "@SFV", 8), audio = streamChunk(m.movie, "@SFA", 4);
    ASSERT_GT(video, 0u);
    ASSERT_GT(audio, 0u);
    const struct
    {
        vixtest::ChunkField field;
        uint32_t value;
    } damages[] = {{vixtest::ChunkField::ChunkSize, 0x00400000},
                   {vixtest::ChunkField::ChunkSize, 0x7FFFFFF0},
                   {vixtest::ChunkField::ChunkSize, 0xFFFFFFF0},
                   {vixtest::ChunkField::ChunkSize, 8},
                   {vixtest::ChunkField::PayloadOffset, 0}};
    for (size_t chunk : {video, audio})
        for (const auto& d : damages)
        {
            SCOPED_TRACE(std::to_string(chunk) + " " + std::to_string(d.value));
            vixtest::Movie damaged = m.movie;
            vixtest::corruptField(damaged, chunk, d.field, d.value);
            const Played r = playBounded(lib, h, damaged.bytes, 20000);
            EXPECT_FALSE(r.latched);
            EXPECT_GE(r.frames, m.frames - 1);
        }
    vixMvPly_Destroy(h);
}

// Random byte flips anywhere: every movie ends, played out or with an error.
TEST(VixMvPlyHostile, FlippedBytesEndTheStream)
{
    const vixtest::TestMovie m = vixtest::makeMovie({true, false, true, false, true, 12000});
    vixtest::PlayerLibrary lib;
    VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
    uint32_t seed = 184;
    for (int file = 0; file < 12; ++file)
    {
        SCOPED_TRACE(file);
        Bytes damaged = m.movie.bytes;
        for (int k = 0; k < 40; ++k)
        {
            seed = seed * 1664525u + 1013904223u;
            damaged[seed % damaged.size()] ^= uint8_t(1 + (seed >> 24) % 255);
        }
        playBounded(lib, h, damaged, 20000);
    }
    vixMvPly_Destroy(h);
}

// Audio tracks the output could never play: chunks of more samples a channel than the ring's extra
// area play whole; no sampling rate, or chunks larger than the whole ring, refuse the track at the
// header and the video plays on.
TEST(VixMvPlyHostile, AudioTracksAreSizedOrRefusedAtTheHeader)
{
    vixtest::ErrorRecorder errors;
    vixtest::PlayerLibrary lib;
    struct Case
    {
        const char* name;
        size_t blocksPerChunk;
        uint32_t rate;
        const char* refusal; // null: the track plays
    };
    for (const Case& k : {Case{"3200 samples a chunk", 25, 48000, nullptr},
                          Case{"20480 samples a chunk", 160, 48000,
                               "E26012503M:Audio chunk is larger than the output buffer."},
                          Case{"rate 0", 1, 0, "E26012502M:Audio track has no sampling rate."}})
    {
        SCOPED_TRACE(k.name);
        errors.clear();
        const size_t samplesPerChunk = 128 * k.blocksPerChunk, chunks = 8;
        auto pcm = vixtest::apx::signal(2, samplesPerChunk * chunks, 48000);
        vixtest::apx::Encoder enc(500, 48000, 2);
        const Bytes data = enc.frames(pcm, false);
        vixtest::apx::HeaderFields fields;
        fields.channels = 2;
        fields.totalSamples = uint32_t(samplesPerChunk * chunks);
        vixtest::AudioPlan a;
        a.numChannels = 2;
        a.samplesPerBlock = uint32_t(samplesPerChunk);
        a.blocks.push_back(vixtest::apx::header(fields));
        const size_t bytes = 144 * k.blocksPerChunk;
        for (size_t at = 0; at < data.size(); at += bytes)
            a.blocks.push_back(
                Bytes(data.begin() + long(at), data.begin() + long(std::min(data.size(), at + bytes))));
        vixtest::MoviePlan plan;
        plan.video =
            vixtest::VideoPlan{vixtest::testStream(vixtest::Recipe::Mpeg1Qcif25), 176, 144, 25, 1, 1};
        plan.audio.push_back(a);
        vixtest::Movie movie = vixtest::writeMovie(plan);
        if (k.rate != 48000) // the sampling_rate constant of the track header, in place
            for (const auto& c : movie.chunks)
                if (c.signature == vixtest::fourCC("@SFA") && c.dataType == vixtest::CHUNK_HEADER)
                    for (size_t i = c.payloadAt; i + 4 <= c.payloadAt + c.payloadSize; ++i)
                        if (movie.bytes[i] == 0 && movie.bytes[i + 1] == 0 && movie.bytes[i + 2] == 0xBB &&
                            movie.bytes[i + 3] == 0x80)
                        {
                            vixtest::setBE(movie.bytes.data() + i, k.rate, 4);
                            break;
                        }
        VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
        const Played r = playBounded(lib, h, movie.bytes, 20000);
        EXPECT_FALSE(r.latched);
        if (k.refusal)
        {
            EXPECT_TRUE(errors.sawCoded(k.refusal));
            EXPECT_EQ(r.samples, 0u);
        }
        else
            EXPECT_EQ(r.samples, samplesPerChunk * chunks);
        vixMvPly_Destroy(h);
    }
}

// A thousand mutated movies (flipped bytes, cuts, damaged chunk fields, copied and inserted runs)
// through the player core from the ring, in four batches: every one ends by itself within its bound,
// played out or with an error, its frame pools never above 64 MB, the process under 256 MB.
namespace
{

size_t poolPeak = 0, poolNow = 0;
std::map<void*, size_t> poolBlocks;

void* cappedPoolAlloc(void*, uint32_t size)
{
    if (size > (64u << 20)) return nullptr;
    void* p = std::malloc(size);
    if (p)
    {
        poolBlocks[p] = size;
        poolPeak = std::max(poolPeak, poolNow += size);
    }
    return p;
}

void cappedPoolFree(void*, void* p)
{
    auto it = poolBlocks.find(p);
    if (it != poolBlocks.end()) poolNow -= it->second, poolBlocks.erase(it);
    std::free(p);
}

Bytes mutate(const vixtest::Movie& movie, uint32_t& seed)
{
    auto next = [&seed](uint32_t bound)
    {
        seed = seed * 1664525u + 1013904223u;
        return bound ? (seed >> 8) % bound : 0;
    };
    Bytes b = movie.bytes;
    switch (next(5))
    {
    case 0: // bytes flipped
        for (uint32_t k = 0, n = 1 + next(40); k < n; ++k)
            b[next(uint32_t(b.size()))] ^= uint8_t(1 + next(255));
        break;
    case 1: // cut
        b.resize(next(uint32_t(b.size())));
        break;
    case 2: // a chunk header field
    {
        vixtest::Movie m = movie;
        const vixtest::ChunkField fields[] = {
            vixtest::ChunkField::Signature,     vixtest::ChunkField::ChunkSize,
            vixtest::ChunkField::PayloadOffset, vixtest::ChunkField::Padding,
            vixtest::ChunkField::Channel,       vixtest::ChunkField::DataType};
        const uint32_t values[] = {0,      1,          8,          24,         0xFF,
                                   0xFFFF, 0x00400000, 0x7FFFFFF0, 0xFFFFFFF0, next(0xFFFFFFFF)};
        vixtest::corruptField(m, next(uint32_t(m.chunks.size())), fields[next(6)], values[next(10)]);
        b = m.bytes;
        break;
    }
    case 3: // a run copied over another place
    {
        const uint32_t n = 1 + next(4096), from = next(uint32_t(b.size())), to = next(uint32_t(b.size()));
        for (uint32_t k = 0; k < n && from + k < b.size() && to + k < b.size(); ++k)
            b[to + k] = b[from + k];
        break;
    }
    default: // bytes inserted
    {
        Bytes extra(1 + next(100));
        for (uint8_t& x : extra)
            x = uint8_t(next(256));
        b.insert(b.begin() + long(next(uint32_t(b.size()))), extra.begin(), extra.end());
    }
    }
    return b;
}

void hostileBatch(const vixtest::MovieOptions& options, uint32_t seed, int count)
{
    resetPeak();
    const vixtest::TestMovie m = vixtest::makeMovie(options);
    vixtest::PlayerLibrary lib;
    vixtest::ErrorRecorder errors; // the reports go here instead of the log
    VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
    int played = 0, failed = 0;
    for (int i = 0; i < count; ++i)
    {
        const Bytes bytes = mutate(m.movie, seed);
        SCOPED_TRACE("movie " + std::to_string(i) + " seed " + std::to_string(seed));
        vixMvPly_SetFramePoolWorkCallback(h, cappedPoolAlloc, cappedPoolFree, nullptr);
        const Played r = playBoundedWith(lib, h, bytes, 8000, cappedPoolAlloc, cappedPoolFree);
        ASSERT_TRUE(r.ended);
        (r.latched || r.headerTimeout ? failed : played)++;
    }
    vixMvPly_Destroy(h);
    EXPECT_GT(played, 0);
    EXPECT_GT(failed, 0);
    EXPECT_LE(poolPeak, size_t(64) << 20);
    EXPECT_LT(peakKilobytes(), kPeakKilobytes) << "kilobytes";
}

} // namespace

TEST(VixMvPlyHostileRun, VideoAndApx)
{
    hostileBatch({true, false, true, false, false, 12000}, 1, 250);
}

TEST(VixMvPlyHostileRun, VideoAlphaHqaAndCues)
{
    hostileBatch({true, true, false, true, true, 12000}, 2, 250);
}

TEST(VixMvPlyHostileRun, VideoOnly)
{
    hostileBatch({true, false, false, false, false, 0}, 3, 250);
}

TEST(VixMvPlyHostileRun, EverythingTogether)
{
    hostileBatch({true, true, true, true, true, 12000}, 4, 250);
}
