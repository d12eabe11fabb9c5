// test-options: tsan
// Worker threads and plain locks: work sizes, posting and completion, job numbers, priority and
// affinity through a recording system table, and bad handles.
#include "port/sys/Event.h"
#include "tests/vix/support/ErrorRecorder.h"
#include "vix/base/VixWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

class VixWorkerTest : public ::testing::Test
{
protected:
    void SetUp() override { VIXDLG_Initialize(); }
    void TearDown() override
    {
        VIXDLG_Finalize();
        // Puts the real system back, so a table installed by one test does not reach the next,
        // even when that test stopped at a failed assertion.
        VIXDLG_SetSystem(nullptr);
    }

    vixtest::ErrorRecorder recorder;
    // The spare byte leaves room for a work area that starts at the odd address area + 1.
    alignas(8) unsigned char area[VIXDLG_WORK_SIZE + 1];
};

TEST_F(VixWorkerTest, LockWorkAreasAndNullHandles)
{
    alignas(8) unsigned char lockArea[VIXCRS_WORK_SIZE + 1];
    // 48 bytes is the smallest size accepted: 47 is refused, while 48 is enough even from an odd
    // address.
    const struct
    {
        void* work;
        uint32_t size;
        const char* text; // null: created
    } cases[] = {
        {nullptr, 48, "VIXCRS_Create : Illegal parameter is passed."},
        {lockArea, 47, "VIXCRS_Create : Work area size is too short."},
        {lockArea + 1, 48, nullptr},
    };
    for (const auto& c : cases)
    {
        recorder.clear();
        VixCrs* lock = VIXCRS_Create(c.work, c.size);
        if (c.text)
        {
            EXPECT_EQ(lock, nullptr);
            EXPECT_EQ(recorder.sink(), std::vector<std::string>{c.text});
            continue;
        }
        ASSERT_NE(lock, nullptr);
        // The same thread can enter twice without blocking itself, and every Enter is paired with
        // a Leave before the lock is destroyed.
        EXPECT_EQ(VIXCRS_Enter(lock), 0);
        EXPECT_EQ(VIXCRS_Enter(lock), 0);
        EXPECT_EQ(VIXCRS_Leave(lock), 0);
        EXPECT_EQ(VIXCRS_Leave(lock), 0);
        VIXCRS_Destroy(lock);
        EXPECT_TRUE(recorder.sink().empty());
    }
    recorder.clear();
    EXPECT_EQ(VIXCRS_Enter(nullptr), -1);
    EXPECT_EQ(VIXCRS_Leave(nullptr), -1);
    VIXCRS_Destroy(nullptr);
    EXPECT_EQ(recorder.sink(), (std::vector<std::string>{"VIXCRS_Enter : NULL pointer is passed.",
                                                         "VIXCRS_Leave : NULL pointer is passed.",
                                                         "VIXCRS_Destroy : NULL pointer is passed."}));
}

TEST_F(VixWorkerTest, WorkAreaSizesAndBadHandles)
{
    // 123 bytes is one too few. 124 is refused only for the null address here, and is enough below
    // even at an odd one.
    EXPECT_EQ(VIXDLG_Create(area, 123), nullptr);
    EXPECT_EQ(VIXDLG_Create(nullptr, 124), nullptr);
    EXPECT_EQ(recorder.sink(),
              (std::vector<std::string>{"Work area size is too short.", "NULL pointer is passed."}));
    VixDlg* worker = VIXDLG_Create(area + 1, 124);
    ASSERT_NE(worker, nullptr);
    // A new worker reports every processor until a mask is set.
    EXPECT_EQ(VIXDLG_GetAffinityMask(worker), ~uint64_t(0));
    VIXDLG_Destroy(worker);

    // The work area belongs to the fixture, so the handle still points at valid memory after the
    // destruction and the next request can find it cleared.
    recorder.clear();
    EXPECT_EQ(VIXDLG_Request(worker, nullptr, nullptr), -1); // cleared by its destruction
    EXPECT_EQ(VIXDLG_IsBusy(nullptr), -1);
    EXPECT_EQ(VIXDLG_CheckComplete(nullptr, 1), 0);
    // The 0 returned for a null handle is also an ordinary priority, so only the report tells the
    // two apart.
    EXPECT_EQ(VIXDLG_GetPriority(nullptr), 0);
    EXPECT_EQ(recorder.sink(),
              (std::vector<std::string>{"Invalid handle is passed.", "NULL pointer is passed.",
                                        "NULL pointer is passed.", "NULL pointer is passed."}));
}

// Holds a job at a known point: entered tells the test that the job is running, and the job goes
// no further until release is set.
struct Blocker
{
    port::sys::ManualEvent entered;
    port::sys::ManualEvent release;
    std::atomic<int> runs{0};
    std::atomic<uint32_t> thread{0};
};

void blockingJob(void* user)
{
    auto* b = static_cast<Blocker*>(user);
    b->entered.set();
    b->release.wait(port::sys::kWaitForever);
    // Counted after the wait, so runs stays 0 for as long as the test holds the job back.
    ++b->runs;
}

TEST_F(VixWorkerTest, OneJobAtATime)
{
    VixDlg* worker = VIXDLG_Create(area, sizeof area);
    ASSERT_NE(worker, nullptr);
    Blocker blocker;
    const int32_t job = VIXDLG_Request(worker, blockingJob, &blocker);
    EXPECT_EQ(job, 1);
    blocker.entered.wait(port::sys::kWaitForever); // the worker runs it
    // The worker takes one job at a time, so a request made while one is running is refused with
    // -1 instead of being queued.
    EXPECT_EQ(VIXDLG_Request(worker, blockingJob, &blocker), -1);
    EXPECT_EQ(VIXDLG_IsBusy(worker), 1);
    EXPECT_EQ(VIXDLG_CheckComplete(worker, job), 0);
    // A number that is not the pending job counts as complete, even 6, which was never given out.
    EXPECT_EQ(VIXDLG_CheckComplete(worker, job + 5), 1);
    VIXDLG_Complete(worker, job + 5); // not the pending job: returns at once
    EXPECT_EQ(blocker.runs, 0);
    // Has to come before the next Complete, which waits for the running job and would otherwise
    // never return.
    blocker.release.set();
    VIXDLG_Complete(worker, job);
    EXPECT_EQ(blocker.runs, 1);
    EXPECT_EQ(VIXDLG_IsBusy(worker), 0);
    EXPECT_EQ(VIXDLG_CheckComplete(worker, job), 1);
    VIXDLG_Destroy(worker);
    // The job was already completed, so the destruction does not run it a second time.
    EXPECT_EQ(blocker.runs, 1);
    EXPECT_TRUE(recorder.sink().empty());
}

// Every job runs exactly once, on the worker or on the completing caller, and is done when Complete returns.
TEST_F(VixWorkerTest, CompletionRunsEachJobExactlyOnce)
{
    VixDlg* worker = VIXDLG_Create(area, sizeof area);
    ASSERT_NE(worker, nullptr);
    struct Count
    {
        int runs = 0; // written under the worker lock only
    } count;
    for (int i = 0; i < 2000; ++i)
    {
        // No job is pending here, since the previous pass completed its own, so the plain int can
        // be read without the worker lock.
        const int before = count.runs;
        const int32_t job = VIXDLG_Request(
            worker, [](void* u) { ++static_cast<Count*>(u)->runs; }, &count);
        ASSERT_GT(job, 0);
        VIXDLG_Complete(worker, job);
        ASSERT_EQ(count.runs, before + 1);
    }
    // Destruction completes a pending job first.
    VIXDLG_Request(
        worker, [](void* u) { ++static_cast<Count*>(u)->runs; }, &count);
    // count is a local that the pending job writes to, so the destruction has to finish the job
    // before it returns: 2000 + 1 = 2001 runs.
    VIXDLG_Destroy(worker);
    EXPECT_EQ(count.runs, 2001);
}

TEST_F(VixWorkerTest, JobNumbersWrapToOne)
{
    VixDlg* worker = VIXDLG_Create(area, sizeof area);
    // The next number is one higher, 0x7FFFFFFE, and the one after it starts again at 1. Numbers
    // therefore stay positive and can't be mistaken for the -1 of a refused request.
    VIXDLG_SetJobNumberForTest(worker, 0x7FFFFFFD);
    const int32_t job = VIXDLG_Request(worker, nullptr, nullptr);
    EXPECT_EQ(job, 0x7FFFFFFE);
    // Frees the worker for the next request. A job with a null function still gets a number and
    // completes.
    VIXDLG_Complete(worker, job);
    EXPECT_EQ(VIXDLG_Request(worker, nullptr, nullptr), 1);
    VIXDLG_Destroy(worker);
}

// Stands in for the system's thread calls and logs what the worker passes on. lock guards the two
// logs and priority.
struct SystemRecorder
{
    std::mutex lock;
    std::vector<std::pair<uint32_t, int>> priorities;
    std::vector<std::pair<uint32_t, uint64_t>> affinities;
    int priority = 0;
    uint64_t process = 0b1010;
    bool processKnown = true;
};
// The table holds plain function pointers, whose lambdas can't capture, so they find the recorder
// here. It has to be set before the table is installed.
SystemRecorder* systemRecorder = nullptr;

// In order: set the priority, read it, set the affinity, and fetch the process mask, whose result
// tells whether that mask is known.
const VixDlgSystem recordingSystem = {
    [](uint32_t id, int p)
    {
        std::lock_guard<std::mutex> hold(systemRecorder->lock);
        systemRecorder->priorities.emplace_back(id, p);
        systemRecorder->priority = p;
        return true;
    },
    [](uint32_t)
    {
        std::lock_guard<std::mutex> hold(systemRecorder->lock);
        return systemRecorder->priority;
    },
    [](uint32_t id, uint64_t mask)
    {
        std::lock_guard<std::mutex> hold(systemRecorder->lock);
        systemRecorder->affinities.emplace_back(id, mask);
        return true;
    },
    [](uint64_t* mask)
    {
        *mask = systemRecorder->process;
        return systemRecorder->processKnown;
    },
};

TEST_F(VixWorkerTest, PriorityAndAffinityThroughTheSystemTable)
{
    SystemRecorder rec;
    systemRecorder = &rec;
    VIXDLG_SetSystem(&recordingSystem);
    VixDlg* worker = VIXDLG_Create(area, sizeof area);
    const uint32_t id = VIXDLG_GetThreadId(worker);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(VIXDLG_GetPriority(worker), 0);
    // Repeating the current priority makes no system call, so three sets leave two entries.
    VIXDLG_SetPriority(worker, 2);
    VIXDLG_SetPriority(worker, 2);
    VIXDLG_SetPriority(worker, 0);
    EXPECT_EQ(rec.priorities, (std::vector<std::pair<uint32_t, int>>{{id, 2}, {id, 0}}));

    // Intersected with the process mask; the same mask again makes no call; an empty result none.
    VIXDLG_SetAffinityMask(worker, 0b0110);
    VIXDLG_SetAffinityMask(worker, 0b0110);
    VIXDLG_SetAffinityMask(worker, 0b0001);
    EXPECT_EQ(VIXDLG_GetAffinityMask(worker), 0b0110u);
    // Without a process mask nothing is cut away, and the 0b0001 that was dropped a moment ago now
    // goes through.
    rec.processKnown = false; // all processors then
    VIXDLG_SetAffinityMask(worker, 0b0001);
    EXPECT_EQ(rec.affinities, (std::vector<std::pair<uint32_t, uint64_t>>{{id, 0b0010}, {id, 0b0001}}));
    EXPECT_EQ(VIXDLG_GetAffinityMask(worker), 0b0001u);
    VIXDLG_Destroy(worker);

    // The real system: lowering the priority reads back.
    VIXDLG_SetSystem(nullptr);
    worker = VIXDLG_Create(area, sizeof area);
    VIXDLG_SetPriority(worker, -2);
    EXPECT_EQ(VIXDLG_GetPriority(worker), -2);
    VIXDLG_Destroy(worker);
}

// Uses no fixture, so VIXDLG_Initialize has not run, or an earlier test's TearDown has undone it.
// Creation reports the missing lock on entering and on leaving, and still returns a usable worker.
TEST(VixWorkerUninitialised, ProceedsAfterReportingTheMissingLock)
{
    vixtest::ErrorRecorder recorder;
    alignas(8) unsigned char area[VIXDLG_WORK_SIZE];
    VixDlg* worker = VIXDLG_Create(area, sizeof area);
    ASSERT_NE(worker, nullptr);
    EXPECT_TRUE(recorder.sawSink("VIXCRS_Enter : NULL pointer is passed."));
    EXPECT_TRUE(recorder.sawSink("VIXCRS_Leave : NULL pointer is passed."));
    VIXDLG_Destroy(worker);
}

} // namespace
