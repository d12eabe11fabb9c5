// The MPEG adapter's library state, handle figures and decode rules, with chunks put straight on its
// input joint: display order and skipping, sections, the pool's lines, the texts of its failures.
#include "tests/vix/mpeg/VmpvRig.h"
#include "tests/vix/support/Streams.h"
#include "tools/vxm/MpvDriver.h"
#include "vix/mpeg/MpvLib.h"

#include <gtest/gtest.h>

namespace
{

using vixtest::Bytes;

// Split once, on the first call, into one entry per picture in decode order; the first entry also
// carries the stream's headers ahead of its picture. When the recipe yields no stream the list is
// empty, so the tests assert its size before they index it.
const std::vector<Bytes>& units()
{
    static const std::vector<Bytes> u = []
    {
        std::string log;
        const Bytes& es = vixtest::recipeStream(vixtest::Recipe::Mpeg1Qcif25, &log);
        return es.empty() ? std::vector<Bytes>{} : vixtest::splitPictures(es);
    }();
    return u;
}

// The reference decode of the whole stream, one entry per displayed frame.
const std::vector<Bytes>& referenceFrames()
{
    // Decoded once and kept, in display order, while units() is in decode order: entry n is what a
    // taken frame with FrameNumber n must equal, byte for byte. Each entry holds the picture's
    // planes cropped to w by h, as copyOut() lays them out.
    static const std::vector<Bytes> frames = []
    {
        std::vector<Bytes> out;
        const Bytes& es = vixtest::recipeStream(vixtest::Recipe::Mpeg1Qcif25);
        vixtest::decodeStream(es, {},
                              [&](const vixtest::MpvFrame& f, int32_t w, int32_t h)
                              {
                                  out.emplace_back();
                                  f.appendTo(out.back(), w, h);
                              });
        return out;
    }();
    return frames;
}

// Finds the first picture start code, 00 00 01 00, and reads the type that follows the ten bits of
// temporal reference. Those bits fill byte i + 4 and the top two bits of byte i + 5, so the type
// is bits 5 to 3 there: 0x10 gives 2, a P picture. Gives -1 without a complete picture header; the
// i + 5 form of the bound also keeps short units from wrapping round.
int codingType(const Bytes& unit)
{
    for (size_t i = 0; i + 5 < unit.size(); ++i)
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && unit[i + 3] == 0)
            return (unit[i + 5] >> 3) & 7;
    return -1;
}

// Works on its own copy, as units() is shared by the tests. Only the three type bits change (type
// 4 sets 0x20); type must be 0 to 7 or it would spill into the temporal reference. A unit without
// a picture start code comes back as it was.
Bytes setCodingType(Bytes unit, int type)
{
    for (size_t i = 0; i + 5 < unit.size(); ++i)
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && unit[i + 3] == 0)
        {
            unit[i + 5] = uint8_t((unit[i + 5] & ~0x38) | (type << 3));
            break;
        }
    return unit;
}

// One adapter handle fed by hand.
class Adapter
{
public:
    Adapter(vixtest::VmpvLibrary& library, int32_t width = 176, int32_t height = 144, int32_t poolFrames = 0)
    {
        // The ring is null here, so pieces of a split picture can't be joined through a ring view;
        // a test that needs one makes its own handle. poolFrames 0 leaves the pool to the
        // library's extra frames.
        VixVdecConfig config{width, height, poolFrames, nullptr, 0, 0, 0};
        h = vixvmpv_Create(library.allocator(), &config);
        if (h) vixvmpv_Start(h);
    }
    ~Adapter() { vixvmpv_Destroy(h); }

    void feed(vixtest::ChunkPlan plan) { feedBytes(vixtest::writeChunk(plan)); }
    void feedBytes(Bytes bytes)
    {
        // The joint gets a pointer into these bytes, so they must live as long as the handle may
        // read them. Growth of storage_ moves the vectors but not their heap buffers, and the
        // destructor destroys the handle before storage_ goes. Consumed chunks stay here too.
        storage_.push_back(std::move(bytes));
        vixSj_PutChunk(vixvmpv_GetInputSj(h), 1, {storage_.back().data(), uint32_t(storage_.back().size())});
    }
    void picture(const Bytes& unit) { feed({"@SFV", 0, vixtest::CHUNK_STREAM, unit}); }
    void sectionEnd() { feed({"@SFV", 0, vixtest::CHUNK_SECTION_END, {}}); }

    // What the demultiplexer would do with consumed chunks.
    void reclaim()
    {
        VixSjChunk c;
        do
            vixSj_GetChunk(vixvmpv_GetInputSj(h), 0, VIXSJ_NO_LIMIT, &c);
        while (c.size);
    }

    void analyseAll()
    {
        for (int i = 0; i < 100 && vixSj_GetTotalSize(vixvmpv_GetInputSj(h), 1) > 0; ++i)
            vixvmpv_Execute(h);
        reclaim();
    }

    // Decodes and takes until nothing moves; with end set the input is terminated first.
    std::vector<vixtest::TakenFrame> drain(bool end = true)
    {
        // Only the last drain() of a stream may terminate the input; a test that feeds in batches
        // passes false until everything is fed.
        if (end) vixvmpv_TerminateInput(h);
        std::vector<vixtest::TakenFrame> out;
        // copyOut() wants the generic decoder, so the bare handle is wrapped together with its
        // function table for the time of the call.
        VixVdec v{h, vixvmpv_GetVideoInterface(), nullptr};
        for (int i = 0; i < 1000; ++i)
        {
            // Several passes are needed because decoding halts when the pool has no free frame:
            // the inner loop decodes as far as it can, the frames are copied and released, and the
            // next pass goes on with the buffers that came free.
            vixvmpv_Execute(h);
            while (vixvmpv_DecodeFrame(h) > 0)
            {
            }
            reclaim();
            VixVdecFrameInfo info{};
            bool any = false;
            while (vixvmpv_GetFramePointer(h, &info))
            {
                any = true;
                // The copy must come before the release, after which the buffer may be decoded
                // into again.
                out.push_back({info, vixtest::copyOut(&v, info)});
                vixvmpv_ReleaseFramePointer(h, &info);
            }
            const int32_t s = vixvmpv_GetStatus(h);
            // Without termination the status need not reach an end, so a pass that handed out no
            // frame stops the loop, but not before the fifth pass (i is 4).
            if (s == VIXVDEC_STATUS_COMPLETE || s == VIXVDEC_STATUS_ERROR || (!end && !any && i > 3)) break;
        }
        return out;
    }

    VixVmpv* h = nullptr;

private:
    std::vector<Bytes> storage_;
};

// The figures of vixvmpv_GetPoolStatus() in its own order. pending counts pictures waiting to be
// decoded; the other four share out the pool's frames, so in the cases below they add up to the
// pool size. released includes references still held for prediction.
struct PoolCounts
{
    int32_t pending, ready, released, taken, free;
    bool operator==(const PoolCounts&) const = default;
};
PoolCounts poolStatus(VixVmpv* h)
{
    PoolCounts c{};
    vixvmpv_GetPoolStatus(h, &c.pending, &c.ready, &c.released, &c.taken, &c.free);
    return c;
}

// The second piece of a chunk split at offset, with the bytes its header still misses.
Bytes tailOf(const Bytes& chunk, size_t offset)
{
    // The 200 zero bytes match the 200 that BadPicturesStopDecodingWithTheirTexts adds to its
    // chunk's size field, so the two pieces together are exactly as long as the header claims.
    Bytes tail(chunk.begin() + long(offset), chunk.end());
    tail.resize(tail.size() + 200, 0);
    return tail;
}

} // namespace

TEST(VixVmpv, FiguresOfPoolsFramesAndWork)
{
    // With no frames requested the pool is the extra frames alone; 4 requested with 3 extra make
    // 6, not 7.
    EXPECT_EQ(vixvmpv_PoolSize(0, 3), 3);
    EXPECT_EQ(vixvmpv_PoolSize(4, 3), 6);
    EXPECT_EQ(vixvmpv_PoolSize(0, 1), 1);
    VixVmpvFrameLayout l{};
    ASSERT_TRUE(vixvmpv_FrameLayout(640, 360, &l));
    // The planes are padded beyond the picture: 360 rows become 384, and the chroma pitch is 384
    // although half the width is 320. The size follows from that: 640 * 384 + 2 * 384 * 192 =
    // 393216.
    EXPECT_EQ(l.LumaPitch, 640);
    EXPECT_EQ(l.LumaRows, 384);
    EXPECT_EQ(l.ChromaPitch, 384);
    EXPECT_EQ(l.ChromaRows, 192);
    EXPECT_EQ(l.Size, 393216u);
    EXPECT_FALSE(vixvmpv_FrameLayout(0, 360, nullptr));
    EXPECT_FALSE(vixvmpv_FrameLayout(40000, 16, nullptr));
    EXPECT_EQ(vixvmpv_CalcMovieHandleWorkSize(4), 270468u);

    vixtest::VmpvLibrary library;
    // The library's extra frames stand at 3 after its start, so these two requests are the first
    // two pool figures above seen on real handles.
    for (int32_t requested : {0, 4})
    {
        Adapter a(library, 640, 360, requested);
        ASSERT_NE(a.h, nullptr);
        EXPECT_EQ(poolStatus(a.h), (PoolCounts{0, 0, 0, 0, requested ? 6 : 3}));
        for (int32_t i = 0; i < a.h->PoolSize; ++i)
            EXPECT_EQ(reinterpret_cast<uintptr_t>(a.h->Pool[i].Buffer) % 2048, 0u);
    }
    // The work size is enough for a handle made in a heap of exactly that size.
    VixVdecConfig config{640, 360, 4, reinterpret_cast<uint8_t*>(&config), 4096, 64, 0};
    // second starts at 7 so that the 0 expected below proves it was written.
    uint32_t size = 0, second = 7;
    vixvmpv_CalculateWorkSize(&config, &size, &second);
    EXPECT_EQ(second, 0u);
    EXPECT_GT(size, 6u * 393216);
    // The heap gets the computed size plus only its own header and 8 bytes, so a work size that
    // counts too little makes the creation below fail.
    std::vector<uint8_t> area(size + VIX_HEAP_HEADER_SIZE + 8);
    VixHeap* heap = vixHeap_Create(area.data(), uint32_t(area.size()));
    // The heap's use before the handle is made; the same figure after the destroy shows that each
    // block the handle took went back.
    const uint32_t empty = heap->UsedSize;
    VixVmpv* h = vixvmpv_Create(vixHeap_AsIf(heap), &config);
    EXPECT_NE(h, nullptr);
    vixvmpv_Destroy(h);
    EXPECT_EQ(heap->UsedSize, empty);
}

TEST(VixVmpv, LibrarySetUpAndItsTexts)
{
    // No VmpvLibrary here: the test walks through the library's start itself and needs it not yet
    // started, with no work area set. The recorder gathers the texts of the refused calls for the
    // comparison at the end.
    vixtest::ErrorRecorder errors;
    EXPECT_EQ(vixvmpv_GetMaxHandles(), 16);
    int32_t n = 0;
    EXPECT_NE(vixvmpv_GetDefaultHandleWork(&n), nullptr);
    EXPECT_EQ(n, 16);
    vixvmpv_Initialize(); // no work area: not started
    EXPECT_EQ(vixvmpvLib.StartCount, 0);
    std::vector<uint8_t> work(vixvmpv_CalcMovieHandleWorkSize(2));
    // One byte short is refused and leaves the setup open, so the next call with the full size
    // still succeeds.
    EXPECT_EQ(SetupMovieHandleWork(2, work.data(), uint32_t(work.size() - 1)), 0);
    EXPECT_EQ(SetupMovieHandleWork(2, work.data(), uint32_t(work.size())), 1);
    EXPECT_EQ(vixvmpv_GetMaxHandles(), 2);
    EXPECT_EQ(vixvmpv_GetMovieHandleWork(&n), work.data());
    EXPECT_EQ(n, 2);
    // Starts are counted, so the two calls here need the two finalize calls below before the work
    // area can be changed.
    vixvmpv_Initialize();
    vixvmpv_Initialize();
    EXPECT_EQ(vixvmpvLib.StartCount, 2);
    EXPECT_EQ(vixvmpvLib.ExtraFrames, 3);
    // Same arguments as the call that succeeded, but the library is now started. That alone is
    // enough for the refusal; no handle has been made.
    EXPECT_EQ(SetupMovieHandleWork(2, work.data(), uint32_t(work.size())), 0);
    EXPECT_NE(vixvmpv_GetVideoInterface(), nullptr);
    EXPECT_STREQ(vixvmpv_GetBanner(), "\nvixVmpv/PCx64 Ver.3.57 Build:Jun  1 2016 13:19:15\n");

    // At most seven worker entries, marked, reach the library.
    const uint64_t masks[9] = {0x100000001ull, 2, 4, 8, 16, 32, 64, 128, 256};
    const int32_t priorities[9] = {-1, 0, 1, 2, 3, 4, 5, 6, 7};
    vixvmpv_ConfigureWorkers(9, masks, priorities);
    EXPECT_EQ(vixvmpvLib.WorkerCount, 7);
    // Only the low 32 bits of a mask arrive: 0x100000001 becomes 1.
    EXPECT_EQ(vixvmpvLib.Workers[0].AffinityMask, 1u);
    EXPECT_EQ(vixvmpvLib.Workers[6].Priority, 5);
    EXPECT_EQ(vixvmpvLib.Workers[3].Marker, 0x5A5A5A5Au);
    EXPECT_EQ(mpvLib.threadAttrCount, 7);
    EXPECT_EQ(mpvLib.threadAttr[0].affinityMask, 1u);
    vixvmpv_ConfigureWorkers(0, nullptr, nullptr);

    vixvmpv_Finalize();
    vixvmpv_Finalize();
    EXPECT_EQ(vixvmpvLib.StartCount, 0);
    // Accepted again because the start count is back at 0. It also takes the work area away from
    // the library before the local vector dies.
    EXPECT_EQ(SetupMovieHandleWork(0, nullptr, 0), 1);
    // One text for each refused call, in call order: the start without a work area, the short work
    // area, the setup while started.
    EXPECT_EQ(errors.coded(), (std::vector<std::string>{
                                  "E10092150M : MPV libwork is not set.",
                                  "E08102802M : SetupMovieHandleWork(): worksize is short.",
                                  "E08102801M : SetupMovieHandleWork() was called after handle creation.",
                              }));
}

TEST(VixVmpv, HeaderChunksWaitForTheirCallback)
{
    vixtest::VmpvLibrary library;
    Adapter a(library);
    ASSERT_NE(a.h, nullptr);
    // Static because the callbacks are lambdas without captures. They outlive one run of the test,
    // so they are set to 0 explicitly.
    static int32_t answer = 0, offered = 0, ended = 0;
    answer = offered = ended = 0;
    vixvmpv_SetHeaderCallback(
        a.h, [](void*, const VixSjChunk*, int32_t) { return ++offered, answer; }, nullptr);
    vixvmpv_SetHeaderEndCallback(
        a.h, [](void*) { ++ended; }, nullptr);
    a.feed({"@SFV", 0, vixtest::CHUNK_HEADER, Bytes(40, 1)});
    a.sectionEnd();
    // A 32-byte chunk header and 40 bytes of payload, 72 in all.
    const uint32_t headerSize = 32 + 40;
    vixvmpv_Execute(a.h);
    EXPECT_EQ(offered, 1);
    EXPECT_EQ(vixvmpv_GetStatus(a.h), VIXVDEC_STATUS_ANALYSING);
    VixSjChunk first;
    vixSj_GetChunk(vixvmpv_GetInputSj(a.h), 1, VIXSJ_NO_LIMIT, &first);
    EXPECT_EQ(first.size, headerSize);
    vixSj_UngetChunk(vixvmpv_GetInputSj(a.h), 1, first);
    answer = 1;
    vixvmpv_Execute(a.h);
    EXPECT_EQ(offered, 2);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(vixSj_GetTotalSize(vixvmpv_GetInputSj(a.h), 0), headerSize + 32);
    EXPECT_EQ(vixvmpv_GetStatus(a.h), VIXVDEC_STATUS_ANALYSING);
}

TEST(VixVmpv, DisplayOrderFromDecodeOrder)
{
    vixtest::VmpvLibrary library;
    ASSERT_GE(units().size(), 12u);
    // The steps below depend on this decode order, I0 P3 B1 B2, so the types are checked first.
    ASSERT_EQ(codingType(units()[0]), 1);
    ASSERT_EQ(codingType(units()[1]), 2);
    ASSERT_EQ(codingType(units()[2]), 3);
    Adapter a(library);
    for (int i = 0; i < 4; ++i)
        a.picture(units()[size_t(i)]);
    vixvmpv_Execute(a.h);
    EXPECT_EQ(vixvmpv_GetNumPictures(a.h), 4);
    EXPECT_EQ(vixvmpv_DecodeFrame(a.h), 1); // I0: held
    EXPECT_EQ(vixvmpv_GetNumFrames(a.h), 0);
    EXPECT_EQ(vixvmpv_DecodeFrame(a.h), 1); // P3: I0 ready, P3 held
    EXPECT_EQ(vixvmpv_GetNumFrames(a.h), 1);
    // Two B pictures wait, I0 is ready, P3 counts as released because it is held as a reference,
    // and one frame is free: 1 + 1 + 0 + 1 is the pool of 3.
    EXPECT_EQ(poolStatus(a.h), (PoolCounts{2, 1, 1, 0, 1}));
    VixVdecFrameInfo info{};
    ASSERT_NE(vixvmpv_GetFramePointer(a.h, &info), nullptr);
    EXPECT_EQ(poolStatus(a.h), (PoolCounts{2, 0, 1, 1, 1}));
    vixvmpv_ReleaseFramePointer(a.h, &info); // the older reference: kept on line 3
    // I0 does not become free, as B1 and B2 still predict from it; the one free frame is where B1
    // can go.
    EXPECT_EQ(poolStatus(a.h), (PoolCounts{2, 0, 2, 0, 1}));
    const auto frames = a.drain();
    // I0 is already taken, so B1, B2 and P3 remain, numbered 1 to 3 in display order.
    ASSERT_EQ(frames.size(), 3u);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        EXPECT_EQ(frames[i].info.FrameNumber, int32_t(i + 1));
        EXPECT_TRUE(frames[i].planes == referenceFrames()[i + 1]) << i;
    }
    EXPECT_EQ(vixvmpv_GetStatus(a.h), VIXVDEC_STATUS_COMPLETE);
    EXPECT_EQ(poolStatus(a.h), (PoolCounts{0, 0, 0, 0, 3}));
}

TEST(VixVmpv, SkippingRules)
{
    ASSERT_GE(units().size(), 25u);
    vixtest::VmpvLibrary library;
    struct Case
    {
        const char* name;
        // In the three cases fed from the start, frames and skipped add up to the 25 pictures of
        // the stream. With the limit 10 the B pictures 1, 2, 4, 5, 7 and 8 go, but references
        // before 10 are still decoded and shown, as later pictures need them: 25 - 6 = 19.
        int32_t extra, start, range, skipRequests;
        size_t from; // first unit fed
        int32_t frames, skipped;
    } cases[] = {
        {"leading B pictures are dropped uncounted", 3, 0, 0, 0, 2, 0, 0},
        {"two extra frames skip every B picture", 2, 0, 0, 0, 0, 9, 16},
        {"a start position of 10 skips earlier B pictures", 3, 0, 10, 0, 0, 19, 6},
        {"skip requests take the next B pictures", 3, 0, 0, 2, 0, 23, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Must come before the handle is made, since the pool is sized at creation. With 2 the
        // whole pool is taken up by the two references and a B picture has nowhere to go.
        vixvmpv_SetNumExtraFrames(c.extra);
        Adapter a(library);
        vixvmpv_SetStartFrame(a.h, c.start, c.range);
        for (int32_t i = 0; i < c.skipRequests; ++i)
            vixvmpv_SkipFrame(a.h);
        std::vector<Bytes> fed;
        if (c.from == 2)
        {
            // The stream's headers, then its two B pictures: nothing to predict them from.
            const Bytes& first = units()[0];
            size_t picture = 0;
            // Whatever stands before the first picture start code is the stream's headers. The
            // loop has no end test, so it relies on units()[0] holding a picture.
            while (!(first[picture] == 0 && first[picture + 1] == 0 && first[picture + 2] == 1 &&
                     first[picture + 3] == 0))
                ++picture;
            Bytes b1(first.begin(), first.begin() + long(picture));
            b1.insert(b1.end(), units()[2].begin(), units()[2].end());
            fed = {b1, units()[3]};
        }
        else
            fed.assign(units().begin() + long(c.from), units().end());
        size_t next = 0;
        std::vector<vixtest::TakenFrame> frames;
        while (next < fed.size() || vixvmpv_GetStatus(a.h) == VIXVDEC_STATUS_ANALYSING)
        {
            // Pictures go in by fours, so 25 units take seven rounds, the last with one picture.
            // Only that round drains with termination, because next has then reached the end.
            for (int k = 0; k < 4 && next < fed.size(); ++k)
                a.picture(fed[next++]);
            auto some = a.drain(next == fed.size());
            frames.insert(frames.end(), some.begin(), some.end());
            if (next == fed.size()) break;
        }
        EXPECT_EQ(vixvmpv_GetStatus(a.h), VIXVDEC_STATUS_COMPLETE);
        EXPECT_EQ(int32_t(frames.size()), c.frames);
        EXPECT_EQ(a.h->PicturesSkipped, c.skipped);
        // Numbers count the skipped pictures: each frame is the reference's frame of its number.
        for (const auto& f : frames)
        {
            ASSERT_LT(size_t(f.info.FrameNumber), referenceFrames().size());
            EXPECT_TRUE(f.planes == referenceFrames()[size_t(f.info.FrameNumber)]) << f.info.FrameNumber;
        }
    }
    // The setting is library-wide rather than part of a handle, so the last case's value must not
    // stay.
    vixvmpv_SetNumExtraFrames(3);
}

TEST(VixVmpv, SectionsNumberFramesAndEndTimes)
{
    ASSERT_GE(units().size(), 12u);
    vixtest::VmpvLibrary library;
    Adapter a(library);
    for (size_t i = 0; i < 12; ++i)
    {
        a.picture(units()[i]);
        a.sectionEnd();
    }
    a.analyseAll();
    // Each picture is a section of its own. Only the last eight are kept: 12 completed less 8
    // makes the base 4, entry 0 is section 4 and entry 7 is section 11, which ends at frame 12.
    EXPECT_EQ(a.h->SectionsCompleted, 12);
    EXPECT_EQ(a.h->SectionBase, 4);
    EXPECT_EQ(a.h->Sections[0].Number, 4);
    EXPECT_EQ(a.h->Sections[7].EndFrame, 12);
    struct TimeCase
    {
        int32_t section;
        int64_t time;
    } times[] = {{0, 0}, {5, 5000}, {12, 12000}, {100, 12000}};
    for (const auto& t : times)
    {
        // A start value no case expects, so a call that writes nothing shows up. With one picture
        // per section, each section adds 1000 in units of 29970: section 5 gives 5000. A number
        // past the completed sections is held to the last end, 12000.
        int64_t time = -1;
        int32_t unit = 0;
        vixvmpv_GetSectionEndTime(a.h, t.section, &time, &unit);
        EXPECT_EQ(time, t.time) << t.section;
        EXPECT_EQ(unit, 29970);
    }
    const auto frames = a.drain();
    ASSERT_EQ(frames.size(), 12u);
    // Sections 0 to 3 have dropped out of the eight kept, so the check begins with the first
    // section still known.
    for (int32_t n = 4; n < 12; ++n)
    {
        EXPECT_EQ(frames[size_t(n)].info.SectionIndex, n);
        EXPECT_EQ(frames[size_t(n)].info.FrameInSection, 0);
    }
}

TEST(VixVmpv, FrameHandOutRules)
{
    ASSERT_GE(units().size(), 4u);
    vixtest::VmpvLibrary library;
    vixtest::ErrorRecorder errors;
    // Library-wide, like the number of extra frames, and set back at the end of the test.
    vixvmpv_SetSingleFrameHold(1);
    Adapter a(library);
    for (int i = 0; i < 4; ++i)
        a.picture(units()[size_t(i)]);
    vixvmpv_TerminateInput(a.h);
    vixvmpv_Execute(a.h);
    while (vixvmpv_DecodeFrame(a.h) > 0)
    {
    }
    // The pool of 3 is full: I0 and P3 are the references and B1 has the last frame. P3 is not
    // counted, as it is held back until the B pictures before it are out.
    ASSERT_EQ(vixvmpv_GetNumFrames(a.h), 2); // I0 and B1; B2 waits for a free frame
    VixVdecFrameInfo peek{}, first{}, second{};
    ASSERT_NE(vixvmpv_ReferFrame(a.h, &peek), nullptr);
    EXPECT_EQ(vixvmpv_GetNumFrames(a.h), 2); // a look takes nothing
    ASSERT_EQ(vixvmpv_GetFramePointer(a.h, &first), peek.Buffer);
    EXPECT_EQ(vixvmpv_GetFramePointer(a.h, &second), nullptr); // one frame at a time
    EXPECT_EQ(vixvmpv_ReferFrame(a.h, &second), nullptr);
    // A buffer never taken changes nothing.
    const PoolCounts before = poolStatus(a.h);
    VixVdecFrameInfo stranger{};
    // Picks a frame that belongs to the pool but was not handed out, so the refusal is about the
    // frame not being taken rather than about an unknown address.
    stranger.Buffer = a.h->Pool[0].Buffer == first.Buffer ? a.h->Pool[1].Buffer : a.h->Pool[0].Buffer;
    vixvmpv_ReleaseFramePointer(a.h, &stranger);
    EXPECT_EQ(poolStatus(a.h), before);
    // The only text so far: the two calls refused for the single-frame hold returned null without
    // reporting anything.
    EXPECT_EQ(errors.coded(), std::vector<std::string>{"E11120202M : Failed vixVdec_ReleaseFramePointer()."});
    // Copies read only the pool's frames.
    Bytes y(176 * 144);
    // Only the luma plane is given. The call fails anyway, because the source buffer named below
    // is y itself, which lies outside the pool.
    VixVdecPlaneSet set{{y.data(), nullptr, nullptr}, {176, 0, 0}, 176, 144};
    VixVdecFrameInfo outside{};
    outside.Buffer = y.data();
    EXPECT_EQ(vixvmpv_CopyFrame(a.h, &set, &outside), 0);
    vixvmpv_ReleaseFramePointer(a.h, &first);
    // With the first frame back, the hold is lifted and B1 can be taken.
    EXPECT_NE(vixvmpv_GetFramePointer(a.h, &second), nullptr);
    vixvmpv_SetSingleFrameHold(0);
}

TEST(VixVmpv, BadPicturesStopDecodingWithTheirTexts)
{
    ASSERT_GE(units().size(), 4u);
    vixtest::VmpvLibrary library;
    Bytes noStartCode(300, 0x55);
    Bytes cutHeaders = {0, 0, 1, 0, 0x00};
    // A chunk that claims more bytes than come (its "rest" is the next chunk, too short).
    Bytes shortChunk = vixtest::writeChunk({"@SFV", 0, vixtest::CHUNK_STREAM, units()[0]});
    // The big-endian size at offset 4 leaves out the first 8 bytes of the chunk. Raising it by 200
    // makes the decoder expect a second piece of 200 bytes.
    vixtest::setBE(shortChunk.data() + 4, shortChunk.size() - 8 + 200, 4);
    struct Case
    {
        const char* name;
        std::vector<Bytes> chunks; // raw chunks
        int32_t status;
        std::vector<std::string> texts;
    } cases[] = {
        {"no start code",
         {vixtest::writeChunk({"@SFV", 0, 0, noStartCode})},
         4,
         {"E06100901M : Failed MPV_SearchDelim()."}},
        {"headers cut short",
         {vixtest::writeChunk({"@SFV", 0, 0, cutHeaders})},
         4,
         {"E07111401M : An error occurred while decoding picture data in MPV module.",
          "E06100902M : failed MPV_DecodePicAtr()."}},
        {"coding type 4",
         {vixtest::writeChunk({"@SFV", 0, 0, setCodingType(units()[0], 4)})},
         4,
         {"E06100908M : Found D Picture."}},
        {"pieces shorter than their chunk",
         {shortChunk, vixtest::writeChunk({"@SFV", 0, 2, {}})},
         3,
         {"E07111401M : Video chunk might not be demuxed properly..\n"}},
        {"a split picture without a ring",
         {Bytes(shortChunk.begin(), shortChunk.begin() + 400), tailOf(shortChunk, 400)},
         4,
         {"E06100909M : Failed MPV_DecodeFrm()."}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A recorder for each case, so that its list holds that case's texts and no others.
        vixtest::ErrorRecorder errors;
        Adapter a(library);
        for (const Bytes& chunk : c.chunks)
            a.feedBytes(chunk);
        a.drain();
        EXPECT_EQ(vixvmpv_GetStatus(a.h), c.status);
        EXPECT_EQ(errors.coded(), c.texts);
        // A failed picture stays at the head of line 2 until the next start.
        if (c.status == 4)
        {
            EXPECT_GT(vixSj_GetTotalSize(vixvmpv_GetInputSj(a.h), 2), 0u);
        }
        // A new start clears the error without making the handle again.
        vixvmpv_Start(a.h);
        EXPECT_EQ(vixvmpv_GetStatus(a.h), VIXVDEC_STATUS_ANALYSING);
    }
}

TEST(VixVmpv, DamagedSlicesAreConcealedInsideThePool)
{
    ASSERT_GE(units().size(), 12u);
    vixtest::VmpvLibrary library;
    vixtest::ErrorRecorder errors;
    Adapter a(library);
    // A fixed seed, so the same bytes are damaged on every run.
    std::mt19937 rng(3);
    for (size_t i = 0; i < 12; ++i)
    {
        Bytes u = units()[i];
        // Damage starts a third of the way in, which spares the start of the unit with its
        // headers, and then hits a byte every 1 to 40 bytes.
        for (size_t k = u.size() / 3; k < u.size(); k += 1 + rng() % 40)
            u[k] = uint8_t(rng());
        a.picture(u);
    }
    const auto frames = a.drain();
    const int32_t status = vixvmpv_GetStatus(a.h);
    // Either end is accepted, since the damage may or may not be concealable. What is required is
    // that decoding ends and that the damage was reported.
    EXPECT_TRUE(status == VIXVDEC_STATUS_COMPLETE || status == VIXVDEC_STATUS_ERROR);
    EXPECT_FALSE(errors.coded().empty());
}

TEST(VixVmpv, StopDuringADecodeWaitsThenANewStartDecodes)
{
    ASSERT_GE(units().size(), 4u);
    vixtest::VmpvLibrary library;
    Adapter a(library);
    vixvmpv_SetMpvCondition(a.h, 0); // serial slices, so the callback runs on this thread
    // The callback is a lambda without captures and is given a null argument, so the handle and
    // the result pass through statics.
    static VixVmpv* handle = nullptr;
    static int32_t statusSeen = -1;
    statusSeen = -1;
    handle = a.h;
    MPV_SetMbFunc(
        a.h->Mpv, 1,
        [](void*)
        {
            // Acts only on the first call. statusSeen also stays set for the rest of the test, so
            // later calls of the callback do not stop the second decode.
            if (statusSeen >= 0) return;
            vixvmpv_Stop(handle);
            vixvmpv_Execute(handle); // must wait for the decode
            statusSeen = vixvmpv_GetStatus(handle);
        },
        nullptr);
    for (int i = 0; i < 4; ++i)
        a.picture(units()[size_t(i)]);
    vixvmpv_Execute(a.h);
    vixvmpv_DecodeFrame(a.h);
    // Stop and execute came from inside the running decode, and the handle still reported
    // decoding: the stop was only noted.
    EXPECT_EQ(statusSeen, VIXVDEC_STATUS_DECODING);
    EXPECT_EQ(vixvmpv_DecodeFrame(a.h), 0);
    vixvmpv_Execute(a.h);
    EXPECT_EQ(vixvmpv_GetStatus(a.h), VIXVDEC_STATUS_STOP);
    EXPECT_EQ(vixSj_GetTotalSize(vixvmpv_GetInputSj(a.h), 1), 0u);
    EXPECT_EQ(vixSj_GetTotalSize(vixvmpv_GetInputSj(a.h), 2), 0u);

    vixvmpv_Start(a.h);
    // The stop dropped the queued chunks, so the pictures are fed again from the first; the frames
    // then match the reference from number 0.
    for (int i = 0; i < 4; ++i)
        a.picture(units()[size_t(i)]);
    const auto frames = a.drain();
    ASSERT_EQ(frames.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(frames[i].planes == referenceFrames()[i]) << i;
}

TEST(VixVmpv, APictureAcrossTheRingEndDecodesThroughTheRingView)
{
    ASSERT_GE(units().size(), 1u);
    vixtest::VmpvLibrary library;
    constexpr uint32_t ringSize = 32768, extra = 10240; // the player's extra area
    std::vector<uint8_t> ring(ringSize + extra, 0xCC);
    VixVdecConfig config{176, 144, 0, ring.data(), ringSize, extra, 0};
    VixVmpv* h = vixvmpv_Create(library.allocator(), &config);
    ASSERT_NE(h, nullptr);
    Bytes unit = units()[0];
    int32_t used = 0;
    // Reads the headers and reports their length in used. vixvmpv_DecodeFrm() is given only what
    // follows them, so the split below is made in those s bytes.
    ASSERT_EQ(MPV_DecodePicAtr(h->Mpv, SJCK{unit.data(), int32_t(unit.size())}, &used), 0u);
    const uint32_t s = uint32_t(unit.size()) - uint32_t(used), first = s / 2, second = s - first;
    // Comes down to second < ringSize - first: the second piece ends before the first begins,
    // whichever offset is tried below.
    ASSERT_LT(second + extra, ringSize + extra - first);
    // Keeps the first piece starting inside the ring proper when it ends 100 bytes into the extra
    // area.
    ASSERT_GT(first, 100u);

    const VixVmpvFrameLayout& l = h->Layout;
    uint8_t* y = h->Pool[0].Buffer;
    uint8_t* u = y + l.LumaPitch * l.LumaRows;
    const MpvFrmDesc out{u, u + l.ChromaPitch * l.ChromaRows, y, int16_t(l.ChromaPitch),
                         int16_t(l.LumaPitch)};
    MpvDecFrmParam set{};
    set.forward = set.backward = set.output = out;
    int32_t consumed = 0;
    const Bytes& expected = referenceFrames()[0];
    // The first piece ends at the extra area's end, 100 bytes into it (the rest of the extra area
    // not written yet) or at the ring's end.
    uint8_t* p = nullptr;
    for (const uint32_t past : {extra, 0u, 100u})
    {
        SCOPED_TRACE(past);
        // Filler and a cleared luma plane wipe out the previous round, so a match can only come
        // from this round's bytes.
        std::fill(ring.begin(), ring.end(), 0xCC);
        std::memset(y, 0, size_t(l.LumaPitch) * 144);
        // The first piece ends at ringSize + past, which is the same ring position as past, so the
        // second piece starts there. With past 100 the first ends at 32868 and the second begins
        // at 100.
        p = ring.data() + ringSize + past - first;
        std::memcpy(p, unit.data() + used, first);
        std::memcpy(ring.data() + past, unit.data() + used + first, second);
        // The ring keeps its start and the extra area alike: each holds what was written to the other.
        std::memcpy(ring.data(), ring.data() + ringSize, past);
        // Copies the start of the second piece to directly behind the first, which gives the
        // decoder a continuous run across the seam. With past equal to extra there is no room left
        // and nothing is copied.
        std::memcpy(ring.data() + ringSize + past, ring.data() + past, extra - past);
        consumed = 0;
        EXPECT_EQ(vixvmpv_DecodeFrm(h, {p, first}, {ring.data() + past, second}, &consumed, &set), 0);
        // Counts over both pieces, so the whole picture must have been used up.
        EXPECT_EQ(consumed, int32_t(s));
        for (int32_t r = 0; r < 144; ++r)
            ASSERT_EQ(std::memcmp(y + l.LumaPitch * r, expected.data() + 176 * r, 176), 0) << r;
    }

    // Pieces that follow each other in memory decode as one run, wherever they lie.
    std::vector<uint8_t> run(unit.begin() + used, unit.end());
    std::memset(y, 0, size_t(l.LumaPitch) * 144);
    consumed = 0;
    // This buffer has nothing to do with the ring; that the second piece begins where the first
    // ends is enough.
    EXPECT_EQ(vixvmpv_DecodeFrm(h, {run.data(), first}, {run.data() + first, second}, &consumed, &set), 0);
    EXPECT_EQ(consumed, int32_t(s));
    for (int32_t r = 0; r < 144; ++r)
        ASSERT_EQ(std::memcmp(y + l.LumaPitch * r, expected.data() + 176 * r, 176), 0) << r;

    // Pieces that neither follow each other nor lie where a ring split puts them are refused (p is
    // the split 100 bytes into the extra area).
    EXPECT_EQ(vixvmpv_DecodeFrm(h, {p, first}, {ring.data(), second}, &consumed, &set), -1);
    // The first piece ends 99 bytes into the extra area and the second begins at 100, so a single
    // byte's gap is refused.
    EXPECT_EQ(vixvmpv_DecodeFrm(h, {p - 1, first}, {ring.data() + 100, second}, &consumed, &set), -1);
    // The second piece starts where it would if the first had filled the extra area, but the first
    // ended 100 bytes into it.
    EXPECT_EQ(vixvmpv_DecodeFrm(h, {p, first}, {ring.data() + extra, second}, &consumed, &set), -1);
    // The first piece starts at 100 and is longer than 100 bytes, so it runs past 200, where the
    // second begins.
    EXPECT_EQ(vixvmpv_DecodeFrm(h, {ring.data() + 100, first}, {ring.data() + 200, second}, &consumed, &set),
              -1);
    // The positions fit a split at the end of the extra area, but the first piece covers
    // everything from 100 on, so the second, at 10240 to 10440, lies inside it.
    EXPECT_EQ(vixvmpv_DecodeFrm(h, {ring.data() + 100, ringSize + extra - 100}, {ring.data() + extra, 200},
                                &consumed, &set),
              -1);
    vixvmpv_Destroy(h);
}

TEST(VixVmpv, SequenceEndsAndUserDataTags)
{
    // The sequence end code is 00 00 01 B7; in a it starts at offset 3. The straddling pair has
    // its first two bytes at the end of one piece and the other two at the start of the next.
    Bytes a = {1, 2, 3, 0, 0, 1, 0xB7, 9}, none = {1, 2, 3, 4, 5, 6, 7, 8};
    Bytes straddleA = {7, 7, 7, 7, 0, 0}, straddleB = {1, 0xB7, 5, 5};
    struct Case
    {
        const Bytes* s;
        const Bytes* q;
        // The search starts here, counted over both pieces. From 5 the code at 3 in a is already
        // behind. With a as second piece behind 8 bytes, 8 + 2 is still before the code and finds
        // it, while 8 + 4 is past its start and does not.
        int32_t consumed;
        int32_t found;
    } cases[] = {
        {&a, nullptr, 0, 1}, {&a, nullptr, 5, 0},   {&none, nullptr, 0, 0}, {&straddleA, &straddleB, 0, 1},
        {&none, &a, 0, 1},   {&none, &a, 8 + 4, 0}, {&none, &a, 8 + 2, 1},
    };
    for (const Case& c : cases)
    {
        const VixSjChunk s{const_cast<uint8_t*>(c.s->data()), uint32_t(c.s->size())};
        const VixSjChunk q = c.q ? VixSjChunk{const_cast<uint8_t*>(c.q->data()), uint32_t(c.q->size())}
                                 : VixSjChunk{nullptr, 0};
        EXPECT_EQ(vixvmpv_FindSequenceEnd(s, q, c.consumed), c.found) << int(&c - cases);
    }
    Bytes tag(24, 0);
    std::memcpy(tag.data() + 4, "<SUDPS_>", 8);
    // The text at offset 4 is not enough: byte 23 must match too, so 23 bytes are too few and 0x44
    // in that place is refused.
    tag[23] = 0x43;
    EXPECT_EQ(vixvmpv_HasUserDataTag(tag.data(), 24), 1);
    EXPECT_EQ(vixvmpv_HasUserDataTag(tag.data(), 23), 0);
    tag[23] = 0x44;
    EXPECT_EQ(vixvmpv_HasUserDataTag(tag.data(), 24), 0);
    EXPECT_EQ(vixvmpv_HasUserDataTag(nullptr, 64), 0);
}

TEST(VixVmpv, TablesLeaveTheUnimplementedSlotsEmpty)
{
    // Reads the function table as a plain array of pointers, which needs each slot to be one
    // pointer wide.
    const auto* video = reinterpret_cast<void* const*>(vixvmpv_GetVideoInterface());
    const auto* alpha = reinterpret_cast<void* const*>(vixvmpv_GetAlphaInterface());
    // Checks both ways: the listed slots must be null and the others must be filled, so adding or
    // moving an entry in the table fails here.
    for (int32_t slot = 0; slot < VIXVDEC_SLOT_COUNT; ++slot)
        EXPECT_EQ(video[slot] == nullptr, slot == 16 || slot >= 28) << "video " << slot;
    for (int32_t slot = 0; slot < VIXALPHADEC_SLOT_COUNT; ++slot)
        EXPECT_EQ(alpha[slot] == nullptr, slot == 17 || slot >= 25) << "alpha " << slot;
}
