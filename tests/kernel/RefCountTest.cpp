// test-options: tsan
#include "kernel/RefCount.h"
#include "kernel/SysAlloc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

using namespace Lodestone;

namespace
{

class HeapFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Allocator.InitHeapEngine(HeapDesc()));
        UsedAtStart = Memory::GetGlobalHeap()->GetTotalUsedSpace();
    }
    void TearDown() override
    {
        // Every object, proxy and child-heap block a test made has gone back.
        EXPECT_EQ(Memory::GetGlobalHeap()->GetTotalUsedSpace(), UsedAtStart);
        EXPECT_TRUE(Allocator.ShutdownHeapEngine());
    }

    AlignedSysAlloc Allocator;
    std::size_t UsedAtStart = 0;
};

class Shared : public RefCountBase<Shared, Stat_Mem_General>
{
public:
    explicit Shared(std::atomic<int>* destroyed) : pDestroyed(destroyed) {}
    ~Shared() override { pDestroyed->fetch_add(1); }

private:
    std::atomic<int>* pDestroyed;
};

class Local : public RefCountBaseNTS<Local, Stat_Render_TreeCache>
{
public:
    explicit Local(int* destroyed) : pDestroyed(destroyed) {}
    ~Local() override { (*pDestroyed)++; }

private:
    int* pDestroyed;
};

class Observed : public RefCountWeakSupport
{
public:
    explicit Observed(int* destroyed) : pDestroyed(destroyed) {}
    ~Observed() override
    {
        // While the object is being destroyed its weak pointers give nothing.
        if (pSelf) SawSelfWhileDying = bool(pSelf->GetPtr());
        ProxyKeptWhileDying = pSelf && pSelf->GetProxy() != nullptr;
        (*pDestroyed)++;
    }

    WeakPtr<Observed>* pSelf = nullptr;
    static inline bool SawSelfWhileDying = false;
    static inline bool ProxyKeptWhileDying = false;

private:
    int* pDestroyed;
};

// Counts the calls Ptr makes, through virtual operations as some interfaces declare them.
class CallCounter
{
public:
    virtual ~CallCounter() {}
    virtual void AddRef() { AddRefs++; }
    virtual void Release() { Releases++; }
    int AddRefs = 0;
    int Releases = 0;
};

} // namespace

using RefCountTest = HeapFixture;

TEST_F(RefCountTest, ReleasingTheLastTwoReferencesFromTwoThreadsDestroysOnce)
{
    constexpr int kRounds = 2000;
    std::vector<std::atomic<int>> destroyed(kRounds);
    std::vector<Shared*> objects;
    for (int i = 0; i < kRounds; i++)
    {
        objects.push_back(new Shared(&destroyed[i]));
        ASSERT_NE(objects.back(), nullptr);
        objects.back()->AddRef(); // count 2
    }
    // Both threads release each round's object at the same moment.
    std::barrier sync(2);
    auto release = [&]
    {
        for (Shared* object : objects)
        {
            sync.arrive_and_wait();
            object->Release();
        }
    };
    std::thread a(release), b(release);
    a.join();
    b.join();
    for (int i = 0; i < kRounds; i++)
        ASSERT_EQ(destroyed[i].load(), 1) << "round " << i;
}

TEST_F(RefCountTest, ThreadSafeCountsSurviveConcurrentAddRefAndRelease)
{
    std::atomic<int> destroyed{0};
    Shared* object = new Shared(&destroyed);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back(
            [object]
            {
                for (int i = 0; i < 2000; i++)
                    object->AddRef();
                for (int i = 0; i < 2000; i++)
                    object->Release();
            });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(object->GetRefCount(), 1);
    EXPECT_EQ(destroyed.load(), 0);
    object->Release();
    EXPECT_EQ(destroyed.load(), 1);
}

TEST_F(RefCountTest, SingleThreadCountsAndTheBlockGoesBackToItsOwnHeap)
{
    MemoryHeap* child = Memory::GetGlobalHeap()->CreateHeap("RefCountTest", HeapDesc());
    ASSERT_NE(child, nullptr);
    int destroyed = 0;
    Local* object = new (child) Local(&destroyed);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(Memory::GetAllocHeap(object), child);
    EXPECT_EQ(object->GetRefCount(), 1);
    object->AddRef();
    object->AddRef();
    EXPECT_EQ(object->GetRefCount(), 3);
    object->Release();
    object->Release();
    EXPECT_EQ(destroyed, 0);
    EXPECT_GT(child->GetUsedSpace(), 0u);
    object->Release(); // freed through the global heap, back into the child
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(child->GetUsedSpace(), 0u);
    child->Release();
}

TEST(Ptr, OwnsExactlyOneReferenceThroughCopiesAndAssignments)
{
    CallCounter a, b;
    {
        Ptr<CallCounter> null;
        Ptr<CallCounter> nullCopy(null); // nothing to add or release
        EXPECT_FALSE(nullCopy);
    }
    {
        Ptr<CallCounter> p;
        p.Adopt(&a); // a fresh reference: taken over, not added to
        EXPECT_EQ(a.AddRefs, 0);
        Ptr<CallCounter> copy(p);
        EXPECT_EQ(a.AddRefs, 1);
        EXPECT_EQ(copy.GetPtr(), &a);

        copy.Adopt(&b); // drops the copy's reference to a
        EXPECT_EQ(a.Releases, 1);
        EXPECT_EQ(b.AddRefs, 0);

        Ptr<CallCounter>& self = copy;
        copy = self; // self-assignment keeps the object
        EXPECT_EQ(b.AddRefs, 1);
        EXPECT_EQ(b.Releases, 1);
        EXPECT_EQ(copy.GetPtr(), &b);

        copy = p; // shares a, releases b
        EXPECT_EQ(a.AddRefs, 2);
        EXPECT_EQ(b.Releases, 2);

        Ptr<CallCounter> moved(std::move(copy));
        EXPECT_FALSE(copy);
        EXPECT_EQ(a.AddRefs, 2);
        moved = std::move(p); // two references to a become one
        EXPECT_EQ(a.Releases, 2);
        EXPECT_FALSE(p);

        Ptr<CallCounter> raw(&b); // from a raw pointer: shares, so adds one
        EXPECT_EQ(b.AddRefs, 2);
        raw = nullptr;
        EXPECT_EQ(b.Releases, 3);
    }
    // Everything added was released once more than added (the adopted references).
    EXPECT_EQ(a.Releases, a.AddRefs + 1);
    EXPECT_EQ(b.Releases, b.AddRefs + 1);
}

TEST_F(RefCountTest, PtrKeepsRealObjectsAliveUntilTheLastHolderGoes)
{
    int destroyed = 0;
    {
        Ptr<Local> first;
        first.Adopt(new Local(&destroyed));
        Ptr<Local> second = first;
        EXPECT_EQ(first->GetRefCount(), 2);
        first = second; // same object: stays alive with two holders
        EXPECT_EQ(first->GetRefCount(), 2);
        first.Clear();
        EXPECT_EQ(destroyed, 0);
        Ptr<Local>& self = second;
        second = self;
        EXPECT_EQ(second->GetRefCount(), 1);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST_F(RefCountTest, WeakPointersShareOneProxyThatOutlivesTheObject)
{
    int destroyed = 0;
    MemoryHeap* child = Memory::GetGlobalHeap()->CreateHeap("WeakTest", HeapDesc());
    ASSERT_NE(child, nullptr);
    Observed* object = new (child) Observed(&destroyed);

    WeakProxy* proxy = object->CreateWeakProxy();
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(Memory::GetAllocHeap(proxy), child); // next to its object
    EXPECT_EQ(object->CreateWeakProxy(), proxy);
    EXPECT_EQ(proxy->GetRefCount(), 3); // the object's and the two callers'
    proxy->Release();
    proxy->Release();

    WeakPtr<Observed> weak(object);
    WeakPtr<Observed> other = weak;
    EXPECT_EQ(proxy->GetRefCount(), 3);
    {
        Ptr<Observed> strong = weak.GetPtr();
        EXPECT_EQ(strong.GetPtr(), object);
        EXPECT_EQ(object->GetRefCount(), 2);
    }
    EXPECT_EQ(object->GetRefCount(), 1);

    object->pSelf = &weak;
    object->Release();
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(Observed::SawSelfWhileDying);
    EXPECT_TRUE(Observed::ProxyKeptWhileDying);
    EXPECT_EQ(proxy->GetRefCount(), 2); // the object let go of it
    EXPECT_EQ(proxy->GetObject(), nullptr);

    EXPECT_FALSE(weak.GetPtr());
    EXPECT_EQ(weak.GetProxy(), nullptr); // cleared on the first miss
    EXPECT_FALSE(weak.GetPtr());
    EXPECT_GT(child->GetUsedSpace(), 0u); // the other weak pointer still holds the proxy
    EXPECT_FALSE(other.GetPtr());
    EXPECT_EQ(child->GetUsedSpace(), 0u); // last holder let go: proxy freed

    WeakPtr<Observed> none;
    EXPECT_FALSE(none.GetPtr());
    child->Release();
}
