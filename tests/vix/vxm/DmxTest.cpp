// The VXM chunk header readers and the demultiplexer: writer-made movies fed through a ring in random
// reads and from memory, the edge cases of routing, release order, resynchronisation, back-pressure,
// reset and restore, and hostile input.
#include "tests/vix/support/ErrorRecorder.h"
#include "tests/vix/support/Streams.h"
#include "tools/vxm/VxmWriter.h"
#include "vix/vxm/VixVxf.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace
{

using vixtest::Bytes;
using vixtest::fourCC;

// ---- chunk header ----------------------------------------------------------------------------------------

TEST(VixVxfChunk, HeaderFieldsAndLimits)
{
    vixtest::ChunkPlan plan{"@SBT", 7, vixtest::CHUNK_METADATA, {1, 2, 3, 4, 5}, 0x01020304, 0x0A0B0C0D,
                            24,     3};
    Bytes c = vixtest::writeChunk(plan);
    c[15] |= 0xA0;
    VixVxfChunkHeader h{};
    ASSERT_EQ(vixVxf_ParseChunkHeader(c.data(), uint32_t(c.size()), &h), 24u);
    EXPECT_EQ(h.Signature, 0x40534254u);
    EXPECT_EQ(h.ChunkSize, 24u + 5 + 3);
    EXPECT_EQ(h.PaddingSize, 3);
    EXPECT_EQ(h.Channel, 7);
    EXPECT_EQ(h.DataType, 3);
    EXPECT_EQ(h.Upper, 0xA);
    EXPECT_EQ(h.FrameTime, 0x01020304u);
    EXPECT_EQ(h.FrameRate, 0x0A0B0C0Du);
    uint32_t size = 99;
    const uint8_t* payload = vixVxf_GetChunkPayload(c.data(), uint32_t(c.size()), &size);
    EXPECT_EQ(payload, c.data() + 32);
    EXPECT_EQ(size, 5u);

    uint32_t sig = 1, chunkSize = 1;
    EXPECT_EQ(vixVxf_GetChunkHead(c.data(), 15, &sig, &chunkSize), 0);
    EXPECT_EQ(sig, 0u);
    EXPECT_EQ(vixVxf_GetChunkHead(c.data(), 16, &sig, &chunkSize), 1);
    EXPECT_EQ(chunkSize, 32u);

    // Parsing needs all 32 header bytes and a payload offset that is not 0 and within what is there.
    const struct
    {
        const char* what;
        uint32_t available;
        int offset; // -1 keeps it
        uint32_t result;
    } cases[] = {
        {"31 bytes", 31, -1, 0},
        {"32 bytes", 32, -1, 24},
        {"offset 0", 40, 0, 0},
        {"offset past the bytes", 40, 41, 0},
        {"offset at the end", 40, 40, 40},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.what);
        Bytes d = c;
        if (k.offset >= 0) d[9] = uint8_t(k.offset);
        EXPECT_EQ(vixVxf_ParseChunkHeader(d.data(), k.available, &h), k.result);
    }
    // Offset and padding beyond the chunk give no payload.
    for (auto [offset, padding] : {std::pair{200, 0}, std::pair{24, 0xFFFF}, std::pair{33, 0}})
    {
        Bytes d = c;
        d[9] = uint8_t(offset);
        d[10] = uint8_t(padding >> 8);
        d[11] = uint8_t(padding);
        EXPECT_EQ(vixVxf_GetChunkPayload(d.data(), 255, &size), nullptr) << offset << " " << padding;
        EXPECT_EQ(size, 0u);
    }
}

// ---- demultiplexer harness -------------------------------------------------------------------------------

class Harness
{
public:
    explicit Harness(int outputs = 6)
    {
        vixHeap_Initialize();
        vixVxfDmx_Initialize();
        area.resize(8 << 20);
        heap = vixHeap_Create(area.data(), uint32_t(area.size()));
        baseline = uint32_t(heap->UsedSize);
        dmx = vixVxfDmx_Create(vixHeap_AsIf(heap), outputs);
    }
    ~Harness()
    {
        for (auto& [key, out] : outputs)
            vixSj_Destroy(&out.joint->Base);
        if (input) vixSj_Destroy(input);
        vixVxfDmx_Destroy(dmx);
        EXPECT_EQ(uint32_t(heap->UsedSize), baseline) << "memory not returned";
        vixVxfDmx_Finalize();
        vixHeap_Finalize();
    }

    struct Output
    {
        VixSjUni* joint;
        Bytes received;
        int pieces = 0;
        bool hold = false; // keep what arrives (no release)
    };

    Output& addOutput(int index, uint32_t signature, int channel)
    {
        auto& out = outputs[index];
        out.joint = vixSjUni_Create(vixHeap_AsIf(heap), 0, 128);
        vixVxfDmx_SetOutputSj(dmx, index, &out.joint->Base, signature, channel);
        return out;
    }

    // Consumers: read and release everything that arrived.
    void consume()
    {
        for (auto& [key, out] : outputs)
        {
            if (out.hold) continue;
            for (;;)
            {
                VixSjChunk c;
                vixSj_GetChunk(&out.joint->Base, 1, VIXSJ_NO_LIMIT, &c);
                if (!c.size) break;
                out.received.insert(out.received.end(), c.data, c.data + c.size);
                ++out.pieces;
                vixSj_PutChunk(&out.joint->Base, 0, c);
            }
        }
    }

    // Feeds a movie through a ring of the given size in reads of random sizes.
    void runThroughRing(const Bytes& movie, uint32_t ringSize, uint32_t extra, uint32_t seed,
                        uint32_t maxRead)
    {
        ring = vixSjRbf_Create(vixHeap_AsIf(heap), ringSize, extra, 8, "input");
        input = &ring->Base;
        vixVxfDmx_SetInputSj(dmx, input);
        vixVxfDmx_Start(dmx);
        std::mt19937 rng(seed);
        size_t fed = 0;
        for (int guard = 0; guard < 1000000 && vixVxfDmx_GetStatus(dmx) != VIXVXFDMX_FINISHED; ++guard)
        {
            if (fed < movie.size())
            {
                VixSjChunk c;
                vixSj_GetChunk(input, 0, 1 + rng() % maxRead, &c);
                const uint32_t n = uint32_t(std::min<size_t>(c.size, movie.size() - fed));
                if (n)
                {
                    std::memcpy(c.data, movie.data() + fed, n);
                    fed += n;
                    vixSj_CommitFreeChunk(input, c, n);
                }
                else
                    vixSj_UngetChunk(input, 0, c);
                if (fed == movie.size()) vixVxfDmx_TerminateInput(dmx);
            }
            vixVxfDmx_Execute(dmx);
            consume();
        }
    }

    // Feeds a movie from memory: one chunk on a queue's data line, the released bytes on its free line.
    void runFromMemory(Bytes& movie, int maxPasses = 100000)
    {
        memoryInput = vixSjUni_Create(vixHeap_AsIf(heap), 1, 16);
        input = &memoryInput->Base;
        vixSj_PutChunk(input, 1, {movie.data(), uint32_t(movie.size())});
        vixVxfDmx_SetInputSj(dmx, input);
        vixVxfDmx_Start(dmx);
        vixVxfDmx_TerminateInput(dmx);
        for (int pass = 0; pass < maxPasses && vixVxfDmx_GetStatus(dmx) != VIXVXFDMX_FINISHED; ++pass)
        {
            vixVxfDmx_Execute(dmx);
            consume();
        }
    }

    std::vector<uint8_t> area;
    VixHeap* heap = nullptr;
    uint32_t baseline = 0;
    VixVxfDmx* dmx = nullptr;
    VixSj* input = nullptr;
    VixSjRbf* ring = nullptr;
    VixSjUni* memoryInput = nullptr;
    std::map<int, Output> outputs;
};

// The payloads of back-to-back chunks (of one data type, or all).
Bytes payloadsOf(const Bytes& chunks, int dataType = -1)
{
    Bytes out;
    size_t at = 0;
    while (at + 32 <= chunks.size())
    {
        uint32_t size = 0;
        const uint8_t* p = vixVxf_GetChunkPayload(chunks.data() + at, uint32_t(chunks.size() - at), &size);
        if (!p) break;
        if (dataType < 0 || (chunks[at + 15] & 3) == dataType) out.insert(out.end(), p, p + size);
        uint32_t sig, chunkSize;
        vixVxf_GetChunkHead(chunks.data() + at, 16, &sig, &chunkSize);
        at += chunkSize + 8;
    }
    return out;
}

const Bytes& stream(vixtest::Recipe recipe)
{
    std::string log;
    const auto& bytes = vixtest::recipeStream(recipe, &log);
    EXPECT_FALSE(bytes.empty()) << log;
    return bytes;
}

vixtest::MoviePlan fullPlan(vixtest::Recipe recipe, uint32_t width, uint32_t height, uint32_t rate)
{
    vixtest::MoviePlan plan;
    plan.video = vixtest::VideoPlan{stream(recipe), width, height, rate, 1, 1};
    plan.alpha = vixtest::VideoPlan{stream(vixtest::Recipe::AlphaGradient), 176, 144, 25, 1, 1};
    vixtest::AudioPlan audio;
    std::mt19937 rng(9);
    for (int i = 0; i < 40; ++i)
    {
        Bytes block(300 + rng() % 900);
        for (auto& b : block)
            b = uint8_t(rng());
        audio.blocks.push_back(block);
    }
    audio.codec = 4;
    audio.hqaHeader = {'H', 'Q', 'A', 1, 2, 3};
    plan.audio.push_back(audio);
    audio.channel = 1;
    audio.codec = 2;
    plan.audio.push_back(audio);
    plan.subtitles = {{0, "first line"}, {400, "second line"}};
    plan.cues = {{"start", 0, 1, "a=1"}, {"middle", 500, 2, ""}};
    return plan;
}

// Every recipe's movie, through a ring in random reads and from memory: the routed payloads rebuild each
// stream byte for byte, and every byte returns to the input.
TEST(VixVxfDmx, WriterMoviesRebuildTheirStreams)
{
    const struct
    {
        vixtest::Recipe recipe;
        uint32_t width, height, rate;
    } recipes[] = {{vixtest::Recipe::Mpeg1Qcif25, 176, 144, 25},
                   {vixtest::Recipe::Mpeg1Qvga30, 320, 240, 30},
                   {vixtest::Recipe::Mpeg2Small, 176, 144, 25}};
    for (const auto& r : recipes)
    {
        const vixtest::MoviePlan plan = fullPlan(r.recipe, r.width, r.height, r.rate);
        vixtest::Movie movie = vixtest::writeMovie(plan);
        for (int mode = 0; mode < 3; ++mode)
        {
            SCOPED_TRACE(std::to_string(int(r.recipe)) + " mode " + std::to_string(mode));
            Harness h;
            auto& video = h.addOutput(0, VIXVXF_SIG_SFV, 0);
            auto& alpha = h.addOutput(1, VIXVXF_SIG_ALP, 0);
            auto& audio0 = h.addOutput(2, VIXVXF_SIG_SFA, 0);
            auto& audio1 = h.addOutput(3, VIXVXF_SIG_SFA, 1);
            auto& subtitles = h.addOutput(4, VIXVXF_SIG_SBT, 0);
            auto& rest = h.addOutput(5, 0, -1);
            if (mode == 2)
                h.runFromMemory(movie.bytes);
            else
                h.runThroughRing(movie.bytes, mode == 0 ? 48 * 1024 : 20000, mode == 0 ? 64 : 32, 5 + mode,
                                 mode == 0 ? 9000 : 700);
            ASSERT_EQ(vixVxfDmx_GetStatus(h.dmx), VIXVXFDMX_FINISHED);
            // Each output receives its chunks whole and in movie order; the stream data of the video
            // and alpha outputs rebuild their elementary streams.
            EXPECT_TRUE(payloadsOf(video.received) == movie.payloads("@SFV", 0, -1));
            EXPECT_TRUE(payloadsOf(video.received, 0) == plan.video->elementary);
            EXPECT_TRUE(payloadsOf(alpha.received, 0) == plan.alpha->elementary);
            EXPECT_TRUE(payloadsOf(audio0.received) == movie.payloads("@SFA", 0, -1));
            EXPECT_TRUE(payloadsOf(audio1.received) == movie.payloads("@SFA", 1, -1));
            EXPECT_TRUE(payloadsOf(subtitles.received) == movie.payloads("@SBT", 0, -1));
            EXPECT_EQ(payloadsOf(rest.received).size(),
                      movie.payloads("VIXD", -1, -1).size() + movie.payloads("@CUE", -1, -1).size());
            // Every chunk went somewhere exactly once.
            EXPECT_EQ(video.received.size() + alpha.received.size() + audio0.received.size() +
                          audio1.received.size() + subtitles.received.size() + rest.received.size(),
                      movie.bytes.size());
            if (mode < 2)
            {
                EXPECT_EQ(h.ring->Counters[1], movie.bytes.size()); // put back on the free line
                EXPECT_EQ(vixSj_GetTotalSize(h.input, 0), h.ring->BufferSize);
                int pieces = 0;
                for (auto& [key, out] : h.outputs)
                    pieces += out.pieces;
                if (mode == 1)
                {
                    EXPECT_GT(pieces, int(movie.chunks.size())); // some chunks came in two pieces
                }
            }
            else
            {
                // Released in input order: the free line holds one merged chunk, the whole movie.
                VixSjChunk c;
                vixSj_GetChunk(h.input, 0, VIXSJ_NO_LIMIT, &c);
                EXPECT_EQ(c.data, movie.bytes.data());
                EXPECT_EQ(c.size, movie.bytes.size());
            }
        }
    }
}

// A movie of small chunks where the ring cuts one chunk of 0x800 bytes into 0x300 and 0x500.
TEST(VixVxfDmx, ChunkAcrossTheRingEndArrivesInTwoPieces)
{
    Harness h;
    auto& out = h.addOutput(0, 0, -1);
    out.hold = true;
    vixtest::Movie movie;
    movie.add({"VIXD", 0, vixtest::CHUNK_HEADER, Bytes(0x1000 - 0x300 - 32, 1)});
    movie.add({"@SFV", 0, vixtest::CHUNK_STREAM, Bytes(0x800 - 32, 2)});
    h.ring = vixSjRbf_Create(vixHeap_AsIf(h.heap), 0x1000, 0, 8, "input");
    h.input = &h.ring->Base;
    vixVxfDmx_SetInputSj(h.dmx, h.input);
    vixVxfDmx_Start(h.dmx);
    // Fill the whole ring, let the first chunk through and released, then write the rest at the start.
    auto feed = [&](size_t from, size_t size)
    {
        VixSjChunk c;
        vixSj_GetChunk(h.input, 0, uint32_t(size), &c);
        ASSERT_EQ(c.size, size);
        std::memcpy(c.data, movie.bytes.data() + from, size);
        vixSj_PutChunk(h.input, 1, c);
    };
    feed(0, 0x1000);
    vixVxfDmx_Execute(h.dmx);
    VixSjChunk first;
    vixSj_GetChunk(&out.joint->Base, 1, VIXSJ_NO_LIMIT, &first);
    ASSERT_EQ(first.size, 0x1000u - 0x300);
    vixSj_PutChunk(&out.joint->Base, 0, first);
    vixVxfDmx_Execute(h.dmx);
    feed(0x1000, 0x500);
    vixVxfDmx_TerminateInput(h.dmx);
    vixVxfDmx_Execute(h.dmx);
    VixSjChunk a, b;
    vixSj_GetChunk(&out.joint->Base, 1, VIXSJ_NO_LIMIT, &a);
    vixSj_GetChunk(&out.joint->Base, 1, VIXSJ_NO_LIMIT, &b);
    EXPECT_EQ(a.size, 0x300u);
    EXPECT_EQ(b.size, 0x500u);
    EXPECT_EQ(b.data, h.ring->Buffer);
    EXPECT_EQ(vixSj_GetTotalSize(&h.dmx->InFlight->Base, 1), 0x800u);
    EXPECT_EQ(h.dmx->LastInFlight.data, a.data);
    const uint32_t freeBefore = vixSj_GetTotalSize(h.input, 0);
    vixSj_PutChunk(&out.joint->Base, 0, a);
    vixSj_PutChunk(&out.joint->Base, 0, b);
    vixVxfDmx_Execute(h.dmx);
    EXPECT_EQ(vixSj_GetTotalSize(h.input, 0), freeBefore + 0x800);
    vixVxfDmx_Execute(h.dmx);
    EXPECT_EQ(vixVxfDmx_GetStatus(h.dmx), VIXVXFDMX_FINISHED);
}

vixtest::Movie smallMovie()
{
    vixtest::Movie m;
    m.add({"VIXD", 0, vixtest::CHUNK_HEADER, Bytes(40, 1)});
    m.add({"VIXD", 0, vixtest::CHUNK_HEADER, Bytes(10, 2)});
    m.add({"VIXD", 0, vixtest::CHUNK_SECTION_END, {}});
    m.add({"@SFV", 0, vixtest::CHUNK_STREAM, Bytes(100, 3)});
    m.add({"@SFA", 3, vixtest::CHUNK_STREAM, Bytes(50, 4)});
    m.add({"@SFV", 0, vixtest::CHUNK_STREAM, Bytes(70, 5)});
    return m;
}

TEST(VixVxfDmx, UnregisteredChunksWaitOrAreDiscarded)
{
    vixtest::Movie movie = smallMovie();
    {
        // Only "VIXD" and no discard: three chunks, then the "@SFV" chunk waits in the input.
        Harness h;
        auto& headers = h.addOutput(0, VIXVXF_SIG_VIXD, -1);
        h.runFromMemory(movie.bytes, 20);
        EXPECT_EQ(vixVxfDmx_GetStatus(h.dmx), VIXVXFDMX_RUNNING);
        EXPECT_EQ(headers.received.size(), movie.chunks[3].offset);
        EXPECT_EQ(vixSj_GetTotalSize(h.input, 1), movie.bytes.size() - movie.chunks[3].offset);
        // Registering an output for the rest lets it through.
        auto& rest = h.addOutput(1, 0, -1);
        h.consume();
        for (int i = 0; i < 5; ++i)
        {
            vixVxfDmx_Execute(h.dmx);
            h.consume();
        }
        EXPECT_EQ(vixVxfDmx_GetStatus(h.dmx), VIXVXFDMX_FINISHED);
        EXPECT_EQ(rest.received.size(), movie.bytes.size() - movie.chunks[3].offset);
    }
    {
        // With discard: the audio channel nobody takes is released at once and never blocks the video.
        Harness h;
        auto& video = h.addOutput(0, VIXVXF_SIG_SFV, 0);
        auto& headers = h.addOutput(1, VIXVXF_SIG_VIXD, -1);
        vixVxfDmx_SetDiscardUnclaimed(h.dmx, 1);
        h.runFromMemory(movie.bytes, 20);
        EXPECT_EQ(vixVxfDmx_GetStatus(h.dmx), VIXVXFDMX_FINISHED);
        EXPECT_EQ(payloadsOf(video.received).size(), 170u);
        EXPECT_EQ(headers.received.size(), movie.chunks[3].offset);
        VixSjChunk c;
        vixSj_GetChunk(h.input, 0, VIXSJ_NO_LIMIT, &c);
        EXPECT_EQ(c.size, movie.bytes.size());
    }
}

TEST(VixVxfDmx, ZerosAreSkippedAndDamagedChunksPassedToTheNextSignature)
{
    vixtest::Movie movie = smallMovie();
    vixtest::insertZeros(movie, 3, 3);
    vixtest::insertZeros(movie, 0, 1);
    {
        Harness h;
        auto& all = h.addOutput(0, 0, -1);
        h.runFromMemory(movie.bytes, 50);
        EXPECT_EQ(vixVxfDmx_GetStatus(h.dmx), VIXVXFDMX_FINISHED);
        EXPECT_EQ(all.received.size(), movie.bytes.size() - 4);
        EXPECT_EQ(payloadsOf(all.received).size(), 40u + 10 + 100 + 50 + 70);
        VixSjChunk c;
        vixSj_GetChunk(h.input, 0, VIXSJ_NO_LIMIT, &c);
        EXPECT_EQ(c.size, movie.bytes.size());
    }
    // A damaged header of the first stream chunk: a payload offset of 0, a size no input of 64 KB can
    // hold, a size shorter than the header. Its bytes are passed and the chunks after it still arrive.
    const struct
    {
        vixtest::ChunkField field;
        uint32_t value;
    } damages[] = {{vixtest::ChunkField::PayloadOffset, 0},
                   {vixtest::ChunkField::ChunkSize, 0x00400000},
                   {vixtest::ChunkField::ChunkSize, 0x7FFFFFF0},
                   {vixtest::ChunkField::ChunkSize, 0xFFFFFFF0},
                   {vixtest::ChunkField::ChunkSize, 4}};
    for (const auto& d : damages)
    {
        SCOPED_TRACE(d.value);
        vixtest::Movie damaged = movie;
        vixtest::corruptField(damaged, 3, d.field, d.value);
        Harness h;
        vixVxfDmx_SetChunkLimit(h.dmx, 65536);
        auto& all = h.addOutput(0, 0, -1);
        h.runFromMemory(damaged.bytes, 50);
        EXPECT_EQ(vixVxfDmx_GetStatus(h.dmx), VIXVXFDMX_FINISHED);
        EXPECT_EQ(payloadsOf(all.received).size(), 40u + 10 + 50 + 70);
    }
}

// A consumer that keeps its chunks stops the routing once nodes run short; releasing resumes it.
TEST(VixVxfDmx, BackPressureAndRestore)
{
    vixtest::Movie movie;
    movie.add({"VIXD", 0, vixtest::CHUNK_HEADER, Bytes(8, 1)});
    for (int i = 0; i < 300; ++i)
        movie.add({"@SFV", 0, vixtest::CHUNK_STREAM, Bytes(16, uint8_t(i))});
    Harness h;
    auto& out = h.addOutput(0, 0, -1);
    out.hold = true;
    h.runFromMemory(movie.bytes, 10);
    const uint32_t held = vixSj_GetTotalSize(&out.joint->Base, 1);
    EXPECT_EQ(vixSjUni_GetNumFreeNodes(out.joint), 2u);
    EXPECT_EQ(held, 126u * 48 - 8); // 126 chunks: the header chunk is 8 bytes shorter
    EXPECT_EQ(vixVxfDmx_GetStatus(h.dmx), VIXVXFDMX_RUNNING);

    // Restore: the input starts again with the oldest piece in flight.
    vixVxfDmx_RestoreInput(h.dmx);
    VixSjChunk c;
    vixSj_GetChunk(h.input, 1, VIXSJ_NO_LIMIT, &c);
    EXPECT_EQ(c.data, movie.bytes.data());
    EXPECT_EQ(c.size, movie.bytes.size());
    vixSj_UngetChunk(h.input, 1, c);

    // Reset: no outputs, stopped; started again it routes from the input's head.
    vixVxfDmx_Reset(h.dmx);
    EXPECT_EQ(vixVxfDmx_GetStatus(h.dmx), VIXVXFDMX_STOPPED);
    vixSj_Reset(&out.joint->Base);
    out.hold = false;
    vixVxfDmx_SetOutputSj(h.dmx, 0, &out.joint->Base, 0, -1);
    vixVxfDmx_Start(h.dmx);
    vixVxfDmx_TerminateInput(h.dmx);
    for (int i = 0; i < 50 && vixVxfDmx_GetStatus(h.dmx) != VIXVXFDMX_FINISHED; ++i)
    {
        vixVxfDmx_Execute(h.dmx);
        h.consume();
    }
    EXPECT_EQ(vixVxfDmx_GetStatus(h.dmx), VIXVXFDMX_FINISHED);
    EXPECT_EQ(out.received.size(), movie.bytes.size());
}

// Hostile input through a ring and from memory: never a read outside, always an end once the input ended.
TEST(VixVxfDmx, HostileInputEnds)
{
    vixtest::Movie base = smallMovie();
    std::vector<std::pair<std::string, Bytes>> cases;
    for (uint32_t size = 0xFFFFFFF8u; size != 0; ++size)
    {
        vixtest::Movie m = base;
        vixtest::corruptField(m, 3, vixtest::ChunkField::ChunkSize, size);
        cases.push_back({"size " + std::to_string(size), m.bytes});
    }
    for (uint32_t cut = 16; cut < 32; ++cut)
    {
        vixtest::Movie m = base;
        m.add({"@SFV", 0, vixtest::CHUNK_STREAM, {}});
        vixtest::truncateMovie(m, m.bytes.size() - 32 + cut); // a header in the last 16-31 bytes
        cases.push_back({"tail " + std::to_string(cut), m.bytes});
    }
    {
        vixtest::Movie m = base;
        vixtest::corruptField(m, 4, vixtest::ChunkField::Padding, 0xFFFF);
        vixtest::corruptField(m, 5, vixtest::ChunkField::PayloadOffset, 0xFF);
        cases.push_back({"offsets and padding beyond the chunk", m.bytes});
        vixtest::truncateMovie(m, m.bytes.size() - 5);
        cases.push_back({"truncated", m.bytes});
    }
    cases.push_back({"all zeros", Bytes(5000, 0)});
    cases.push_back({"one byte", Bytes(1, 'V')});
    cases.push_back({"two movies", vixtest::backToBack(base, base).bytes});
    for (auto& [what, bytes] : cases)
    {
        SCOPED_TRACE(what);
        for (int mode = 0; mode < 2; ++mode)
        {
            Harness h;
            auto& all = h.addOutput(0, 0, -1);
            if (mode == 0)
                h.runFromMemory(bytes, 1000);
            else
                h.runThroughRing(bytes, 1024, 32, 3, 300);
            if (what.rfind("size", 0) == 0 && mode == 1)
                continue; // a chunk larger than the ring stalls, as it must
            EXPECT_EQ(vixVxfDmx_GetStatus(h.dmx), VIXVXFDMX_FINISHED);
            EXPECT_LE(all.received.size(), bytes.size());
        }
    }
}

} // namespace
