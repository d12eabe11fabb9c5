// test-options: tsan
// Slice workers: the same pictures from 1, 2, 4 and 8 processors and from the plain kernels, many
// rows, thread attributes per picture, two handles decoding at once on two threads, and the stop.
#include "port/sys/Cpu.h"
#include "tests/vix/support/Ffmpeg.h"
#include "tests/vix/support/MpegMbWriter.h"
#include "tools/vxm/MpvDriver.h"
#include "vix/base/Sj.h"
#include "vix/base/VixWorker.h"
#include "vix/colour/CftFeatures.h"
#include "vix/mpeg/MpvLib.h"
#include "vix/mpeg/MpvMacroblock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

const Bytes& noisyStream()
{
    static Bytes stream;
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       vixtest::TempFolder folder;
                       const auto mpg = folder / "w.mpg";
                       vixtest::FfmpegResult r = vixtest::runFfmpeg(
                           {"-f", "lavfi", "-i", "testsrc2=size=352x288:rate=25,noise=alls=25:allf=t+u",
                            "-frames:v", "10", "-c:v", "mpeg1video", "-qscale:v", "3", "-g", "10", "-bf", "2",
                            "-f", "mpeg1video", mpg.string()});
                       if (r.ok()) stream = vixtest::readFileBytes(mpg);
                   });
    return stream;
}

// Rows of one DC macroblock each.
Bytes tallStream(int rows = 151)
{
    vixtest::MpegWriter w;
    vixtest::SequenceFields s;
    s.width = 16, s.height = uint32_t(rows) * 16;
    w.sequence(s);
    vixtest::PictureFields p;
    w.picture(p);
    vixtest::MpegMbWriter mb(w);
    for (int r = 1; r <= rows; ++r)
        mb.slice(uint8_t(r)).increment(1).raw("1").dcMacroblock(r, 128, 128);
    w.sequenceEnd();
    return w.data();
}

Bytes decode(const Bytes& stream, int32_t mask, vixtest::MpvDriverStats* stats, int32_t kind = 0,
             int32_t conceal = 1, MpvHandle* given = nullptr)
{
    vixtest::MpvDriverOptions o;
    o.workers = mask;
    o.kind = kind;
    o.conceal = conceal;
    return vixtest::decodeToBytes(stream, o, stats, given);
}

constexpr uint32_t kPlain = CftFeature_Mmx | CftFeature_Sse | CftFeature_Sse2 | CftFeature_Avx2;

// Threads of this process, counted by the system.
int threadCount()
{
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// The workers start with the first picture decoded in parallel, as many as its rows and the
// processors can use: none for the library alone or serial pictures, and more only for taller ones.
TEST(MpvWorkerTest, WorkersStartWithTheFirstParallelPictureSizedByItsRowsAndTheProcessors)
{
    // A thread sanitizer starts a thread of its own with the process's second thread: started here.
    std::thread([] {}).join();
    // Threads an earlier case of the process stopped may still be leaving the system's list.
    int before = threadCount();
    for (int i = 0, same = 0; i < 500 && same < 10; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int now = threadCount();
        same = now == before ? same + 1 : 0;
        before = now;
    }
    struct Step
    {
        int rows;
        int32_t mask;
        int added; // threads since the library started
    };
    for (auto [processors, steps] :
         {std::pair{8, std::vector<Step>{{3, 0, 0}, {3, 0xFF, 2}, {2, 0xFF, 2}, {5, 0xFF, 4}, {40, 0xFF, 7}}},
          std::pair{3, std::vector<Step>{{40, 0, 0}, {40, 0xFF, 2}}},
          std::pair{1, std::vector<Step>{{40, 0xFF, 0}}}})
    {
        SCOPED_TRACE(processors);
        auto lib = std::make_unique<vixtest::MpvLibrary>(processors);
        ASSERT_EQ(lib->result, 0u);
        EXPECT_EQ(threadCount(), before);
        for (const Step& step : steps)
        {
            vixtest::MpvDriverStats s;
            decode(tallStream(step.rows), step.mask, &s, 0,
                   0); // no concealment: the first I picture may go parallel
            EXPECT_EQ(s.pictures, 1);
            EXPECT_EQ(threadCount() - before, step.added) << step.rows << " rows, mask " << step.mask;
        }
        lib.reset();
        // A stopped worker's thread leaves the system's list just after it said it ended.
        for (int i = 0; i < 500 && threadCount() != before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(threadCount(), before);
    }
}

TEST(MpvWorkerTest, OutputIsTheSameForEveryProcessorCountAndKernelSet)
{
    const Bytes& stream = noisyStream();
    ASSERT_FALSE(stream.empty()) << "ffmpeg could not make the stream";
    for (int32_t kind : {1, 2})
    {
        SCOPED_TRACE(kind);
        vixtest::MpvDriverStats s;
        Bytes serial;
        {
            vixtest::MpvLibrary lib(1);
            serial = decode(stream, 0xFF, &s, kind);
        }
        ASSERT_EQ(s.pictures, 10);
        ASSERT_EQ(s.errors, 0);
        for (int processors : {2, 4, 8})
        {
            SCOPED_TRACE(processors);
            vixtest::MpvLibrary lib(processors);
            EXPECT_EQ(decode(stream, 0xFF, &s, kind), serial);
            EXPECT_EQ(s.errors, 0);
        }
        vixtest::MpvLibrary lib(4, kPlain);
        EXPECT_EQ(decode(stream, 0xFF, &s, kind), serial) << "plain kernels";
    }
}

TEST(MpvWorkerTest, MasksSelectHowManyThreadsTakePart)
{
    {
        vixtest::MpvLibrary lib(1); // one processor: no threads, no groups
        EXPECT_EQ(mpv_AcquireWorkerGroup(), nullptr);
    }
    const auto slots = []
    {
        std::vector<int32_t> s;
        for (int k = 0; k < 7; ++k)
            s.push_back(mpv_WorkerSlotForTest(k) < 32 ? mpv_WorkerSlotForTest(k) : -1);
        return s;
    };
    {
        vixtest::MpvLibrary lib(4);
        MpvWorkerGroup* a = mpv_AcquireWorkerGroup();
        MpvWorkerGroup* b = mpv_AcquireWorkerGroup();
        ASSERT_TRUE(a && b);
        mpv_SetWorkerMask(a, 0b1111); // three workers and the caller on four processors
        EXPECT_EQ(slots(), (std::vector<int32_t>{0, 1, 2, -1, -1, -1, -1}));
        mpv_SetWorkerMask(a, 0b11);
        mpv_SetWorkerMask(b, 0b1); // the last mask set decides for every group
        EXPECT_EQ(slots(), (std::vector<int32_t>{0, -1, -1, -1, -1, -1, -1}));
        mpv_SetWorkerMask(a, 0b11); // unchanged for a: nothing moves
        EXPECT_EQ(slots(), (std::vector<int32_t>{0, -1, -1, -1, -1, -1, -1}));
        mpv_ReleaseWorkerGroup(a);
        mpv_ReleaseWorkerGroup(b);
    }
    vixtest::MpvLibrary lib(8);
    MpvWorkerGroup* g = mpv_AcquireWorkerGroup();
    mpv_SetWorkerMask(g, 0b1010'0001);
    EXPECT_EQ(slots(), (std::vector<int32_t>{0, 5, 7, -1, -1, -1, -1}));
    mpv_ReleaseWorkerGroup(g);
}

TEST(MpvWorkerTest, ManyRowsDecodeCompletely)
{
    const Bytes tall = tallStream();
    for (int processors : {1, 4})
    {
        SCOPED_TRACE(processors);
        vixtest::MpvLibrary lib(processors);
        vixtest::MpvDriverStats s;
        const Bytes out = decode(tall, 0xF, &s);
        EXPECT_EQ(s.errors, 0);
        ASSERT_EQ(out.size(), size_t(16 * 2416 * 3 / 2));
        for (int r = 0; r < 151; ++r)
            EXPECT_EQ(out[size_t(16) * 16 * r + 5], r + 1) << r;
    }
}

struct Recorded
{
    std::mutex lock;
    std::vector<std::pair<uint32_t, int>> priorities;
    std::vector<std::pair<uint32_t, uint64_t>> affinities;
};
Recorded recorded;

TEST(MpvWorkerTest, ThreadAttributesApplyPerPicture)
{
    static const VixDlgSystem fake = {
        [](uint32_t id, int priority)
        {
            std::lock_guard<std::mutex> hold(recorded.lock);
            recorded.priorities.push_back({id, priority});
            return true;
        },
        [](uint32_t) { return 0; },
        [](uint32_t id, uint64_t mask)
        {
            std::lock_guard<std::mutex> hold(recorded.lock);
            recorded.affinities.push_back({id, mask});
            return true;
        },
        [](uint64_t* mask)
        {
            *mask = 0xFF;
            return true;
        },
    };
    {
        std::lock_guard<std::mutex> hold(recorded.lock);
        recorded.priorities.clear();
        recorded.affinities.clear();
    }
    VIXDLG_SetSystem(&fake);
    auto lib = std::make_unique<vixtest::MpvLibrary>(4);
    MpvThreadAttr attrs[9];
    for (MpvThreadAttr& a : attrs)
        a = {0x5A5A5A5A, 0x5A5A5A5A};
    attrs[0] = {0x3, 2};
    EXPECT_EQ(MPV_SetThreadAttr(9, attrs), 7u);
    EXPECT_EQ(MPV_SetThreadAttr(2, attrs), 2u);
    vixtest::MpvDriverStats s;
    decode(tallStream(3), 0x3, &s, 0, 0); // one parallel picture
    lib.reset();
    VIXDLG_SetSystem(nullptr);
    std::lock_guard<std::mutex> hold(recorded.lock);
    // The first thread gets its entry; the second its defaults: every processor of the process and
    // the priority it was created with.
    int own = 0;
    for (auto& [id, mask] : recorded.affinities)
    {
        own += mask == 0x3;
        EXPECT_TRUE(mask == 0x3 || mask == 0xFF) << mask;
    }
    EXPECT_EQ(own, 1);
    int raised = 0;
    for (auto& [id, priority] : recorded.priorities)
        raised += priority == 2;
    EXPECT_EQ(raised, 1);
}

TEST(MpvWorkerTest, TwoHandlesOnTwoThreadsWaitForTheirOwnJobs)
{
    const Bytes& stream = noisyStream();
    ASSERT_FALSE(stream.empty());
    vixtest::MpvDriverStats s;
    Bytes serial;
    {
        vixtest::MpvLibrary lib(1);
        serial = decode(stream, 0, &s);
    }
    vixtest::MpvLibrary lib(4);
    Bytes a, b;
    vixtest::MpvDriverStats sa, sb;
    // Handles are made and destroyed on one thread; each decodes on its own.
    MpvHandle* ha = MPV_Create();
    MpvHandle* hb = MPV_Create();
    std::thread one([&] { a = decode(stream, 0xF, &sa, 0, 1, ha); });
    std::thread two([&] { b = decode(stream, 0x3, &sb, 0, 1, hb); });
    one.join();
    two.join();
    MPV_Destroy(ha);
    MPV_Destroy(hb);
    EXPECT_EQ(a, serial);
    EXPECT_EQ(b, serial);
    EXPECT_EQ(sa.errors + sb.errors, 0);
}

TEST(MpvWorkerTest, StopEndsEveryLaterPicture)
{
    const Bytes& stream = noisyStream();
    ASSERT_FALSE(stream.empty());
    vixtest::MpvLibrary lib(4);
    Bytes copy(stream);
    MpvHandle* h = MPV_Create();
    MPV_SetCond(h, 13, 0xF);
    vixtest::MpvFrame f;
    f.allocate(22, 18, false);
    std::memset(f.y, 9, size_t(f.yPitch) * f.yRows);
    int32_t used = 0;
    ASSERT_EQ(MPV_DecodePicAtr(h, SJCK{copy.data(), int32_t(copy.size())}, &used), 0u);
    EXPECT_EQ(MPV_StopDecode(h), 0u);
    MpvDecFrmParam p{};
    p.output = f.desc();
    int32_t consumed = 0;
    EXPECT_EQ(MPV_DecodeFrmMem(h, SJCK{copy.data() + used, int32_t(copy.size()) - used}, &consumed, &p), 0u);
    EXPECT_EQ(f.y[0], 9);
    EXPECT_GT(consumed, 0); // past the picture's slices: a caller's loop goes on to the next picture
    EXPECT_EQ(copy[size_t(used + consumed) + 3], 0x00);
    EXPECT_EQ(MPV_StopDecode(nullptr), MPV_ERR_STOP);
    MPV_Destroy(h);
}

} // namespace
