// The render queue's processor: preparing ahead and executing in runs, a prepare that must wait,
// the mesh cache's lock mode, and the ring at its smallest.
#include "render/tree/RenderQueueProcessor.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/support/FakeMeshCache.h"

#include <deque>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using LsTest::MeshCacheTestHAL;

namespace
{

std::vector<std::string> Log;

// Logs "prep NAME wait=W" and "exec NAME"; answers its scripted Prepare results in order, then 0.
class ScriptItem final : public RenderQueueItem::Interface
{
public:
    explicit ScriptItem(const char* name, std::deque<unsigned> answers = {}) : Name(name), Answers(answers) {}
    unsigned Prepare(RenderQueueEntry&, RenderQueueProcessor&, unsigned wait) override
    {
        Log.push_back(std::string("prep ") + Name + " wait=" + std::to_string(wait));
        if (Answers.empty()) return 0;
        const unsigned a = Answers.front();
        Answers.pop_front();
        return a;
    }
    void Execute(RenderQueueEntry&, RenderQueueProcessor&) override
    {
        Log.push_back(std::string("exec ") + Name);
    }
    bool Accept() const override { return true; }

    const char* Name;
    std::deque<unsigned> Answers;
};

class RenderQueueTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Log.clear();
        Hal.Adopt(new MeshCacheTestHAL());
    }
    void TearDown() override
    {
        Hal.Clear();
        KernelFixture::TearDown();
    }
    void Start(uint32_t capacity)
    {
        HALInitParams params;
        params.RenderQueueSize = capacity;
        ASSERT_TRUE(Hal->InitHAL(params));
        ASSERT_TRUE(Hal->BeginFrame());
    }
    void Push(ScriptItem& item) { Hal->Draw(RenderQueueItem{&item, nullptr}, 0); }

    Ptr<MeshCacheTestHAL> Hal;
};

TEST_F(RenderQueueTest, ARetriedPrepareExecutesWhatWasPreparedAndDrawsItselfOnceWithoutBeingConsumed)
{
    // Lock mode 1 with the cache locked keeps pushes prepared but unexecuted.
    Hal->Cache.LockModeValue = 1;
    Hal->Cache.LockQueue = true;
    Start(16);
    ScriptItem a("a"), b("b"), c("c", {1, 0});
    Push(a);
    Push(b);
    EXPECT_EQ(Log, (std::vector<std::string>{"prep a wait=0", "prep b wait=0"}));
    Log.clear();
    Push(c);
    // The prepared items go out first; the retried one draws once without being consumed, then once
    // more when the run ends.
    EXPECT_EQ(Log, (std::vector<std::string>{"prep c wait=0", "prep c wait=1", "exec a", "exec b", "exec c",
                                             "exec c"}));
    EXPECT_EQ(Hal->Cache.Log, std::vector<std::string>{"unlock queue"});
}

TEST_F(RenderQueueTest, LockModeOneDefersExecutionUntilAFlush)
{
    Hal->Cache.LockModeValue = 1;
    Hal->Cache.LockQueue = true;
    Start(16);
    EXPECT_EQ(Hal->GetRenderQueueProcessor()->GetLockMode(), 1u);
    ScriptItem a("a"), b("b");
    Push(a);
    Push(b);
    EXPECT_EQ(Log, (std::vector<std::string>{"prep a wait=0", "prep b wait=0"}));
    EXPECT_TRUE(Hal->Cache.Log.empty());
    Hal->FlushRenderQueue();
    EXPECT_EQ(Log, (std::vector<std::string>{"prep a wait=0", "prep b wait=0", "exec a", "exec b"}));
    EXPECT_EQ(Hal->Cache.Log, std::vector<std::string>{"unlock queue"});
    EXPECT_TRUE(Hal->GetRenderQueue().IsEmpty());
}

TEST_F(RenderQueueTest, TheSmallestRingHoldsOneItemAndAFullRingLosesNothing)
{
    Hal->Cache.LockModeValue = 1;
    Hal->Cache.LockQueue = true;
    Start(2);
    ScriptItem a("a"), b("b"), c("c");
    Push(a);
    EXPECT_EQ(Hal->GetRenderQueue().GetCount(), 1u);
    Push(b); // the ring is full: the first item goes out before the second is stored
    Push(c);
    Hal->FlushRenderQueue();
    EXPECT_EQ(Log, (std::vector<std::string>{"prep a wait=0", "exec a", "prep b wait=0", "exec b",
                                             "prep c wait=0", "exec c"}));
}

TEST_F(RenderQueueTest, WithoutLocksEveryPushIsExecutedAtOnce)
{
    Start(16);
    ScriptItem a("a");
    Push(a);
    Push(a);
    EXPECT_EQ(Log, (std::vector<std::string>{"prep a wait=0", "exec a", "prep a wait=0", "exec a"}));
    // Begin-frame attaches the processor's record to the cache.
    EXPECT_EQ(Hal->Cache.GetQueueRecord(), &Hal->GetRenderQueueProcessor()->LockRecord);
}

} // namespace
