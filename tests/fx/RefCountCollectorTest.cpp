#include "fx/RefCountCollector.h"

#include "tests/kernel/TestAllocator.h"

#include "kernel/MemoryHeap.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

int Finalized = 0;

// A collected object with up to four references to others.
class Node final : public RefCountBaseGC
{
public:
    explicit Node(RefCountCollector* c) : RefCountBaseGC(c) {}

    // Takes a reference to child.
    void Link(Node* child)
    {
        child->AddRef();
        Children.push_back(child);
    }

    void ForEachChild(RefCountCollector* c, Operation op) override
    {
        for (Node* child : Children)
            c->ApplyOperation(op, child);
    }
    void Finalize() override
    {
        ++Finalized;
        if (OnFinalize) OnFinalize();
        RefCountBaseGC::Finalize();
    }

    std::vector<Node*> Children;
    std::function<void()> OnFinalize;
};

class Collector : public LsTest::HeapFixture
{
protected:
    void SetUp() override
    {
        LsTest::HeapFixture::SetUp();
        Finalized = 0;
        Gc = new RefCountCollector;
    }
    void TearDown() override
    {
        delete Gc;
        LsTest::HeapFixture::TearDown();
    }
    Node* Make() { return new Node(Gc); }

    RefCountCollector* Gc = nullptr;
};

class RecordingSink final : public RefCountCollector::StatsSink
{
public:
    void AddRootsExamined(unsigned n) override { Calls.push_back({'r', n}); }
    void AddObjectsFreed(unsigned n) override { Calls.push_back({'f', n}); }
    std::vector<std::pair<char, unsigned>> Calls;
};

TEST_F(Collector, ATwoCycleIsFoundAndFreed)
{
    Node* a = Make();
    Node* b = Make();
    a->Link(b);
    b->Link(a);
    a->Release();
    b->Release();
    EXPECT_EQ(a->GetColor(), RefCountBaseGC::Color_Purple);
    EXPECT_TRUE(a->IsBuffered());
    EXPECT_EQ(Gc->GetRootCount(), 2u);
    EXPECT_EQ(Finalized, 0);

    RecordingSink sink;
    RefCountCollector::Stats stats{&sink, 0, 0};
    EXPECT_TRUE(Gc->Collect(&stats));
    EXPECT_EQ(stats.RootsExamined, 2u);
    EXPECT_EQ(stats.ObjectsFreed, 2u);
    EXPECT_EQ(Finalized, 2);
    EXPECT_EQ(sink.Calls, (std::vector<std::pair<char, unsigned>>{{'r', 2}, {'f', 2}}));
    EXPECT_EQ(Gc->GetRootCount(), 0u);
}

TEST_F(Collector, CyclesHeldFromOutsideSurviveWithTheirCounts)
{
    // a <-> b is garbage but references c; c <-> d is held by the test through d.
    Node* a = Make();
    Node* b = Make();
    Node* c = Make();
    Node* d = Make();
    a->Link(b);
    b->Link(a);
    a->Link(c);
    c->Link(d);
    d->Link(c);
    a->Release();
    b->Release();
    c->Release();
    ASSERT_EQ(d->GetRefCount(), 2u);

    RefCountCollector::Stats stats{nullptr, 0, 0};
    EXPECT_TRUE(Gc->Collect(&stats));
    EXPECT_EQ(stats.RootsExamined, 3u);
    EXPECT_EQ(stats.ObjectsFreed, 2u);
    EXPECT_EQ(Finalized, 2);
    EXPECT_EQ(c->GetRefCount(), 1u) << "only d's reference is left";
    EXPECT_EQ(d->GetRefCount(), 2u);
    EXPECT_EQ(c->GetColor(), RefCountBaseGC::Color_Black);
    EXPECT_FALSE(c->IsBuffered());

    d->Release(); // now c <-> d is an unreferenced cycle, found from its one root d
    EXPECT_TRUE(Gc->Collect(&stats));
    EXPECT_EQ(stats.RootsExamined, 1u);
    EXPECT_EQ(stats.ObjectsFreed, 1u) << "the freed figure is capped at the roots examined";
    EXPECT_EQ(Finalized, 4);
}

TEST_F(Collector, AReReferencedRootTurnsBlackAndLeavesTheBuffer)
{
    Node* a = Make();
    a->AddRef();
    a->Release();
    EXPECT_EQ(a->GetColor(), RefCountBaseGC::Color_Purple);
    EXPECT_TRUE(a->IsBuffered());
    a->AddRef();
    EXPECT_EQ(a->GetColor(), RefCountBaseGC::Color_Black);

    RefCountCollector::Stats stats{nullptr, 0, 0};
    EXPECT_TRUE(Gc->Collect(&stats));
    EXPECT_EQ(stats.RootsExamined, 1u);
    EXPECT_EQ(stats.ObjectsFreed, 0u);
    EXPECT_FALSE(a->IsBuffered());
    EXPECT_EQ(a->GetRootIndex(), -1);
    EXPECT_EQ(a->GetRefCount(), 2u);
    a->Release();
    a->Release();
    EXPECT_EQ(Finalized, 1);
    EXPECT_EQ(Gc->GetRootCount(), 0u);
}

TEST_F(Collector, AnEmptyCollectionReportsNothing)
{
    RecordingSink sink;
    RefCountCollector::Stats stats{&sink, 7, 9};
    EXPECT_FALSE(Gc->Collect(&stats));
    EXPECT_EQ(stats.pSink, nullptr);
    EXPECT_EQ(stats.RootsExamined, 0u);
    EXPECT_EQ(stats.ObjectsFreed, 0u);
    EXPECT_TRUE(sink.Calls.empty());
    EXPECT_FALSE(Gc->Collect(nullptr));
}

TEST_F(Collector, FreedSlotsAreReusedFirst)
{
    std::vector<Node*> nodes;
    for (int i = 0; i < 4; ++i)
    {
        nodes.push_back(Make());
        nodes[i]->AddRef();
        nodes[i]->Release(); // purple root at index i
        EXPECT_EQ(nodes[i]->GetRootIndex(), i);
    }
    // Dropping node 1 to zero takes its slot out of the middle: an odd (free) slot.
    nodes[1]->Release();
    EXPECT_EQ(Finalized, 1);
    EXPECT_EQ(Gc->GetRootCount(), 4u);
    // The last slot just shrinks the buffer.
    nodes[3]->Release();
    EXPECT_EQ(Gc->GetRootCount(), 3u);

    Node* e = Make();
    e->AddRef();
    e->Release();
    EXPECT_EQ(e->GetRootIndex(), 1) << "the free slot is taken before the end";
    Node* f = Make();
    f->AddRef();
    f->Release();
    EXPECT_EQ(f->GetRootIndex(), 3);

    RefCountCollector::Stats stats{nullptr, 0, 0};
    EXPECT_TRUE(Gc->Collect(&stats)); // nothing is garbage: every root is black afterwards
    EXPECT_EQ(stats.RootsExamined, 4u);
    EXPECT_EQ(stats.ObjectsFreed, 0u);
    for (Node* n : {nodes[0], nodes[2], e, f})
    {
        EXPECT_FALSE(n->IsBuffered());
        n->Release();
    }
    EXPECT_EQ(Finalized, 6);
}

TEST_F(Collector, TheBufferGrowsByPagesAndKeepsThem)
{
    std::vector<Node*> nodes;
    for (int i = 0; i < 6000; ++i) // past the first page table of 5 pages
    {
        Node* n = Make();
        n->AddRef();
        n->Release();
        nodes.push_back(n);
    }
    EXPECT_EQ(Gc->GetRootCount(), 6000u);
    EXPECT_EQ(Gc->GetRootPageCount(), 6u);
    EXPECT_EQ(nodes[5999]->GetRootIndex(), 5999);
    EXPECT_TRUE(Gc->Collect(nullptr));
    EXPECT_EQ(Gc->GetRootCount(), 0u);
    EXPECT_EQ(Gc->GetRootPageCount(), 6u);
    for (Node* n : nodes)
        n->Release();
    EXPECT_EQ(Finalized, 6000);
}

TEST_F(Collector, NoCollectionInsideAReleaseChain)
{
    // A collectable cycle waits in the buffer while a chain is released; a finalizer that asks for a
    // collection in the middle of the chain is refused, and the cycle survives until later.
    Node* x = Make();
    Node* y = Make();
    x->Link(y);
    y->Link(x);
    x->Release();
    y->Release();

    Node* head = Make();
    Node* tail = Make();
    head->Link(tail);
    tail->Release();
    bool ran = false;
    RefCountCollector::Stats stats{nullptr, 1, 1};
    tail->OnFinalize = [&]
    {
        EXPECT_TRUE(Gc->IsRunning());
        ran = Gc->Collect(&stats);
    };
    head->Release();
    EXPECT_FALSE(ran);
    EXPECT_EQ(stats.RootsExamined, 0u);
    EXPECT_EQ(Finalized, 2);
    EXPECT_FALSE(Gc->IsRunning());
    EXPECT_TRUE(Gc->Collect(&stats));
    EXPECT_EQ(stats.ObjectsFreed, 2u);
}

TEST_F(Collector, ACollectionGivesLiveChildrenTheirCountsBack)
{
    // k is a root still held from outside; the chain below it must come out of the trial deletion
    // with its counts intact, and go when k goes.
    Node* k = Make();
    Node* m = Make();
    Node* n = Make();
    k->Link(m);
    m->Link(n);
    m->Release();
    n->Release();
    k->AddRef();
    k->Release(); // purple root, still held once
    EXPECT_TRUE(Gc->Collect(nullptr));
    EXPECT_EQ(Finalized, 0);
    EXPECT_EQ(k->GetRefCount(), 1u);
    EXPECT_EQ(m->GetRefCount(), 1u);
    EXPECT_EQ(n->GetRefCount(), 1u);
    k->Release();
    EXPECT_EQ(Finalized, 3);
}

// Installed as the global heap: forwards everything, and refuses allocations while Refuse is set.
class RefusingHeap final : public MemoryHeap
{
public:
    RefusingHeap() : Inner(Memory::pGlobalHeap) { Memory::pGlobalHeap = this; }
    ~RefusingHeap() override { Memory::pGlobalHeap = Inner; }

    bool Refuse = false;
    int Refused = 0;

    MemoryHeap* CreateHeap(const char* name, const HeapDesc& desc) override
    {
        return Inner->CreateHeap(name, desc);
    }
    void SetLimitHandler(HeapLimitHandler* handler) override { Inner->SetLimitHandler(handler); }
    void SetLimit(std::size_t limit) override { Inner->SetLimit(limit); }
    void AddRef() override { Inner->AddRef(); }
    void Release() override { Inner->Release(); }
    void* Alloc(std::size_t size, std::size_t align, const AllocInfo* info) override
    {
        return Refusing() ? nullptr : Inner->Alloc(size, align, info);
    }
    void* Alloc(std::size_t size, const AllocInfo* info) override
    {
        return Refusing() ? nullptr : Inner->Alloc(size, info);
    }
    void* Realloc(void* p, std::size_t newSize) override
    {
        return Refusing() ? nullptr : Inner->Realloc(p, newSize);
    }
    void Free(void* p) override { Inner->Free(p); }
    void* AllocAutoHeap(const void* owner, std::size_t size, std::size_t align,
                        const AllocInfo* info) override
    {
        return Refusing() ? nullptr : Inner->AllocAutoHeap(owner, size, align, info);
    }
    void* AllocAutoHeap(const void* owner, std::size_t size, const AllocInfo* info) override
    {
        return Refusing() ? nullptr : Inner->AllocAutoHeap(owner, size, info);
    }
    MemoryHeap* GetAllocHeap(const void* p) override
    {
        MemoryHeap* heap = Inner->GetAllocHeap(p);
        return heap == Inner ? this : heap;
    }
    std::size_t GetUsableSize(const void* p) override { return Inner->GetUsableSize(p); }
    void* AllocSysDirect(std::size_t size) override { return Inner->AllocSysDirect(size); }
    void FreeSysDirect(void* p, std::size_t size) override { Inner->FreeSysDirect(p, size); }
    bool GetStats(StatBag* bag) override { return Inner->GetStats(bag); }
    std::size_t GetFootprint() override { return Inner->GetFootprint(); }
    std::size_t GetTotalFootprint() override { return Inner->GetTotalFootprint(); }
    std::size_t GetUsedSpace() override { return Inner->GetUsedSpace(); }
    std::size_t GetTotalUsedSpace() override { return Inner->GetTotalUsedSpace(); }
    void GetRootStats(HeapRootStats* stats) override { Inner->GetRootStats(stats); }
    void DestroyItself() override {}
    bool ReportLeaks() override { return false; }
    void GetDebugHeapStats(HeapRootStats* stats) override { Inner->GetDebugHeapStats(stats); }

private:
    bool Refusing()
    {
        Refused += Refuse;
        return Refuse;
    }
    MemoryHeap* Inner;
};

// Fills the first root page with garbage two-cycles; n roots already in the buffer count too.
void FillRootPage(RefCountCollector* gc, unsigned already)
{
    for (unsigned i = already; i < RefCountCollector::SlotsPerPage; i += 2)
    {
        Node* a = new Node(gc);
        Node* b = new Node(gc);
        a->Link(b);
        b->Link(a);
        a->Release();
        b->Release();
    }
}

TEST_F(Collector, ARootThatCannotBeStoredTriggersACollectionAndARetry)
{
    RefusingHeap heap;
    Node* x = Make();
    x->AddRef();
    FillRootPage(Gc, 0);
    ASSERT_EQ(Gc->GetRootCount(), 1024u);
    ASSERT_EQ(Gc->GetRootPageCount(), 1u);

    heap.Refuse = true;
    x->Release(); // a second page is refused: collect, then store x in the emptied page
    heap.Refuse = false;
    EXPECT_GT(heap.Refused, 0);
    EXPECT_EQ(Finalized, 1024);
    EXPECT_TRUE(x->IsBuffered());
    EXPECT_EQ(x->GetColor(), RefCountBaseGC::Color_Purple);
    EXPECT_EQ(x->GetRootIndex(), 0);
    EXPECT_EQ(Gc->GetRootCount(), 1u);
    x->Release();
    EXPECT_EQ(Finalized, 1025);
    EXPECT_EQ(Gc->GetRootCount(), 0u);
}

TEST_F(Collector, ARootHeldOnlyByGarbageGoesWithTheCollectionItTriggers)
{
    // a <-> b is a garbage cycle in the buffer that also holds x; the test holds x once more. When
    // the test lets go, x cannot be buffered, and the collection that makes room frees a and b:
    // x must not be stored (or touched) as a root afterwards, it must be freed.
    RefusingHeap heap;
    Node* x = Make();
    Node* a = Make();
    Node* b = Make();
    a->Link(b);
    b->Link(a);
    a->Link(x);
    a->Release();
    b->Release();
    FillRootPage(Gc, 2);
    ASSERT_EQ(Gc->GetRootCount(), 1024u);

    heap.Refuse = true;
    x->Release();
    heap.Refuse = false;
    EXPECT_EQ(Finalized, 1025);
    EXPECT_EQ(Gc->GetRootCount(), 0u);
    EXPECT_FALSE(Gc->IsRunning());
}

// One reference to the next object: a chain where each object is the only holder of the next.
class ChainNode final : public RefCountBaseGC
{
public:
    explicit ChainNode(RefCountCollector* c) : RefCountBaseGC(c) {}
    void ForEachChild(RefCountCollector* c, Operation op) override
    {
        if (Next) c->ApplyOperation(op, Next);
    }
    void Finalize() override
    {
        ++Finalized;
        RefCountBaseGC::Finalize();
    }
    ChainNode* Next = nullptr;
};

struct ChainJob
{
    RefCountCollector* Gc;
    int Length;
};

void* ReleaseChain(void* arg)
{
    auto* job = static_cast<ChainJob*>(arg);
    ChainNode* head = new ChainNode(job->Gc);
    ChainNode* last = head;
    for (int i = 1; i < job->Length; ++i)
    {
        last->Next = new ChainNode(job->Gc); // takes over the new object's first reference
        last = last->Next;
    }
    head->Release();
    return nullptr;
}

TEST_F(Collector, ALongChainIsReleasedWithoutRecursion)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024 * LS_STACK_SCALE), 0);
    ChainJob job{Gc, 1000000};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, &ReleaseChain, &job), 0);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    EXPECT_EQ(Finalized, 1000000);
    EXPECT_FALSE(Gc->IsRunning());
    EXPECT_EQ(Gc->GetRootCount(), 0u);
}

} // namespace
