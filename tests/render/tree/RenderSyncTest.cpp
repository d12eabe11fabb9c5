// Render sync: frames, fence issue and retirement, the shared pending fence, detaching the HAL, the
// entry pools and the back end's object pool, driven by a counter "GPU".
#include "render/tree/RenderSync.h"
#include "render/RecordingHAL.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/RenderTestSupport.h"

#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

class RenderSyncTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Hal = new RecordingHAL();
        Sync = new LsTest::CounterRenderSync();
        Hal->pSync = Sync;
        ASSERT_TRUE(Sync->SetContext(Hal));
    }
    void TearDown() override
    {
        Sync->SetContext(nullptr);
        Sync->Release();
        Hal->Release();
        KernelFixture::TearDown();
    }
    // A handle the test holds on the frame's newest fence.
    Fence* Insert()
    {
        Fence* f = Sync->InsertFence();
        if (f) f->AddRef();
        return f;
    }

    RecordingHAL* Hal = nullptr;
    LsTest::CounterRenderSync* Sync = nullptr;
};

TEST_F(RenderSyncTest, SetContextReadsTheHal)
{
    EXPECT_EQ(Sync->GetFenceKindThreshold(), 2u);
    Hal->ConfigFlags = HALConfig_FenceKindOne;
    Hal->SyncParameter = 77;
    EXPECT_TRUE(Sync->SetContext(Hal));
    EXPECT_EQ(Sync->GetFenceKindThreshold(), 1u);
    EXPECT_EQ(Sync->GetSyncParameter(), 77u);

    LsTest::CounterRenderSync other;
    EXPECT_FALSE(other.SetContext(Hal)); // the HAL has another sync
    RecordingHAL* plain = new RecordingHAL();
    EXPECT_TRUE(other.SetContext(plain)); // no sync of its own: accepted as it is
    EXPECT_EQ(other.GetFenceKindThreshold(), 0u);
    other.SetContext(nullptr);
    plain->Release();
}

TEST_F(RenderSyncTest, EndFrameWithoutAFrameChangesNothing)
{
    EXPECT_FALSE(Sync->EndFrame());
    EXPECT_EQ(Sync->IssueCalls, 0);
    EXPECT_EQ(Sync->InsertFence(), nullptr);
}

TEST_F(RenderSyncTest, FramesRetireOnceTheirEndFencePassesButNeverTheNewest)
{
    ASSERT_TRUE(Sync->BeginFrame());
    Fence* first = Insert();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->IsPending(1));
    ASSERT_TRUE(Sync->EndFrame());
    ASSERT_TRUE(Sync->BeginFrame());
    Fence* second = Insert();
    ASSERT_TRUE(Sync->EndFrame());
    EXPECT_EQ(Sync->GetFrameCount(), 2u); // the GPU has passed nothing

    Sync->GpuDone = Sync->Issued; // everything passed
    ASSERT_TRUE(Sync->BeginFrame());
    ASSERT_TRUE(Sync->EndFrame());
    EXPECT_EQ(Sync->GetFrameCount(), 1u); // both older frames retired, the newest stays
    EXPECT_FALSE(first->HasFence());
    EXPECT_FALSE(first->IsPending(1));
    EXPECT_TRUE(first->Wait(1));
    EXPECT_EQ(Sync->WaitCalls, 0); // a retired fence answers without the back end
    EXPECT_FALSE(second->IsPending(1));

    Sync->GpuDone = Sync->Issued;
    ASSERT_TRUE(Sync->EndFrame()); // again on the same newest frame: still kept
    EXPECT_EQ(Sync->GetFrameCount(), 1u);
    first->Release();
    second->Release();
}

TEST_F(RenderSyncTest, FlaggedFramesAndFenceOrder)
{
    ASSERT_TRUE(Sync->BeginFrame());
    Fence* a = Insert();
    Fence* b = Insert();
    EXPECT_TRUE(b->IsLaterThan(*a));
    EXPECT_FALSE(a->IsLaterThan(*b));
    Fence* pending = nullptr;
    Sync->GetFence(pending);
    EXPECT_FALSE(pending->IsLaterThan(*a)); // never issued: never later
    EXPECT_TRUE(a->IsPending(1));
    EXPECT_TRUE(a->Wait(1));
    EXPECT_FALSE(a->IsPending(1));
    Sync->FlagFrames = true;
    ASSERT_TRUE(Sync->EndFrame());
    EXPECT_TRUE(Sync->GetNewestFrame()->Flagged);
    pending->Release();
    a->Release();
    b->Release();
}

TEST_F(RenderSyncTest, PendingFenceIsSharedUntilIssued)
{
    ASSERT_TRUE(Sync->BeginFrame());
    Fence* x = nullptr;
    Fence* y = nullptr;
    Sync->GetFence(x);
    Sync->GetFence(y);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x, y);
    EXPECT_TRUE(x->IsPending(1)); // not issued yet
    // Below the threshold nothing is issued.
    EXPECT_EQ(Sync->IssuePendingFence(1), 0u);
    EXPECT_EQ(Sync->GetPendingFence(), x);
    // Waiting on it issues the pending fence (kind 2) and asks to wait again.
    EXPECT_FALSE(x->Wait(1));
    EXPECT_EQ(Sync->LastIssueKind, 2u);
    EXPECT_EQ(Sync->GetPendingFence(), nullptr);
    EXPECT_TRUE(x->Wait(1));
    EXPECT_FALSE(x->IsPending(1));
    // A new user gets a new pending fence; getting it again releases the old handle held in the slot.
    Sync->GetFence(y);
    EXPECT_NE(y, x);
    x->Release();
    y->Release();
}

TEST_F(RenderSyncTest, APendingFenceBelongsToTheFrameItIsIssuedIn)
{
    // Taken before any frame, and taken in one frame: both issued in a later one.
    for (bool beforeFrames : {true, false})
    {
        SCOPED_TRACE(beforeFrames);
        Fence* pending = nullptr;
        if (!beforeFrames)
        {
            ASSERT_TRUE(Sync->BeginFrame());
        }
        Sync->GetFence(pending);
        ASSERT_NE(pending, nullptr);
        if (!beforeFrames)
        {
            ASSERT_TRUE(Sync->EndFrame());
        }
        ASSERT_TRUE(Sync->BeginFrame());
        FenceFrame* issuedIn = Sync->GetNewestFrame();
        ASSERT_NE(Sync->IssuePendingFence(2), 0u);
        EXPECT_TRUE(pending->IsPending(1)); // the GPU has not passed it
        EXPECT_EQ(Sync->AskedFrame, issuedIn);

        // The frame it was taken in retires; the fence stays with the frame that holds it.
        Sync->GpuDone = Sync->Issued - 1;
        ASSERT_TRUE(Sync->EndFrame());
        ASSERT_TRUE(Sync->BeginFrame());
        ASSERT_TRUE(Sync->EndFrame());
        EXPECT_TRUE(pending->HasFence());
        EXPECT_TRUE(pending->IsPending(1));
        EXPECT_EQ(Sync->AskedFrame, issuedIn);
        // Once that frame retires the fence reads passed without the back end.
        Sync->GpuDone = Sync->Issued;
        ASSERT_TRUE(Sync->BeginFrame());
        ASSERT_TRUE(Sync->EndFrame());
        EXPECT_FALSE(pending->HasFence());
        EXPECT_FALSE(pending->IsPending(1));
        pending->Release();
        Sync->ReleaseFrames();
    }
}

TEST_F(RenderSyncTest, DetachingTheHalMakesEveryHandleReadPassed)
{
    ASSERT_TRUE(Sync->BeginFrame());
    Fence* issued = Insert();
    Fence* pending = nullptr;
    Sync->GetFence(pending);
    ASSERT_TRUE(Sync->EndFrame());
    ASSERT_TRUE(Sync->BeginFrame());
    EXPECT_TRUE(issued->IsPending(1));
    EXPECT_TRUE(pending->IsPending(1));
    const int released = Sync->ReleasedFences;
    Sync->SetContext(nullptr);
    EXPECT_EQ(Sync->GetFrameCount(), 0u);
    EXPECT_EQ(Sync->GetFenceKindThreshold(), 0u);
    EXPECT_FALSE(issued->IsPending(1));
    EXPECT_FALSE(pending->IsPending(1));
    EXPECT_TRUE(pending->Wait(1));
    EXPECT_GT(Sync->ReleasedFences, released); // the back end heard of every issued fence
    issued->Release();
    pending->Release();
    // Without a HAL no pending fence is made.
    Fence* none = nullptr;
    Sync->GetFence(none);
    EXPECT_EQ(none, nullptr);
    ASSERT_TRUE(Sync->SetContext(Hal));
}

TEST_F(RenderSyncTest, HundredThousandHoldersOfOnePendingFence)
{
    ASSERT_TRUE(Sync->BeginFrame());
    std::vector<Fence*> slots(100000, nullptr);
    for (Fence*& s : slots)
        Sync->GetFence(s);
    Fence* shared = slots[0];
    EXPECT_EQ(shared->GetRefCount(), 100001u); // the holders and the sync
    EXPECT_NE(Sync->IssuePendingFence(2), 0u);
    for (size_t i = 1; i < slots.size(); ++i)
        slots[i]->Release();
    EXPECT_EQ(shared->GetRefCount(), 2u); // the last holder and the frame
    EXPECT_TRUE(shared->HasFence());
    EXPECT_TRUE(shared->IsPending(1));
    shared->Release();
}

TEST_F(RenderSyncTest, FramePagesHold127)
{
    for (int i = 0; i < 127; ++i)
        ASSERT_TRUE(Sync->BeginFrame());
    EXPECT_EQ(Sync->GetFramePageCount(), 1u);
    ASSERT_TRUE(Sync->BeginFrame());
    EXPECT_EQ(Sync->GetFramePageCount(), 2u);
    // Fence lists grow past their first 128 entries.
    for (int i = 0; i < 300; ++i)
        ASSERT_NE(Sync->InsertFence(), nullptr);
    EXPECT_EQ(Sync->GetNewestFrame()->FenceCount, 300u);
    EXPECT_EQ(Sync->GetNewestFrame()->FenceCapacity % 64, 0u);
}

struct Query : RenderSyncObject
{
};

class QueryPool final : public RenderSyncObjectPool
{
public:
    using RenderSyncObjectPool::RenderSyncObjectPool;
    RenderSyncObject* CreateObject() override { return new Query(); }
};

TEST_F(RenderSyncTest, ObjectPoolFilledAndNot)
{
    QueryPool pool(3);
    EXPECT_EQ(pool.Get(), nullptr); // not filled
    pool.Fill();
    EXPECT_EQ(pool.GetCount(), 3u);
    RenderSyncObject* objects[4];
    for (auto*& o : objects)
        o = pool.Get();
    EXPECT_EQ(pool.GetCount(), 4u); // the fourth was made on demand
    EXPECT_EQ(objects[0]->GetRefCount(), 2);
    pool.Return(objects[0]);
    EXPECT_EQ(pool.GetListedCount(), 1u);
    EXPECT_EQ(pool.Get(), objects[0]);
    pool.Clear();
    for (auto* o : objects)
        pool.Return(o); // not filled: the pool's reference goes too
    EXPECT_EQ(pool.GetCount(), 0u);
    EXPECT_EQ(pool.GetListedCount(), 0u);
}

} // namespace
