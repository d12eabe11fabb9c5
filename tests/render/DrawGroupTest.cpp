// Draw groups following their chains: entries moved forward stay, skipped ones leave, stale cached
// indexes are found and refreshed, an empty chain empties the group, seeded chain edits over several
// groups, indexes past 16 bits, and entries a group cannot take for want of memory.
#include "render/DrawGroup.h"
#include "tests/kernel/CountingHeap.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

class RecordingGroup final : public DrawGroup
{
public:
    explicit RecordingGroup(bool* died = nullptr) : Died(died) {}
    ~RecordingGroup() override
    {
        if (Died) *Died = true;
    }
    bool InsertEntry(HAL* hal, unsigned index, RenderEntry* entry) override
    {
        Log.push_back("insert " + std::to_string(index));
        return DrawGroup::InsertEntry(hal, index, entry);
    }
    void RemoveEntries(unsigned index, unsigned count, unsigned sizeBefore) override
    {
        Log.push_back("remove " + std::to_string(index) + " " + std::to_string(count));
        DrawGroup::RemoveEntries(index, count, sizeBefore);
    }

    std::vector<std::string> Log;
    bool* Died;
};

using DrawGroupTest = LsTest::KernelFixture;

// Links the entries into a chain in the order given; the head, or null.
RenderEntry* Chain(const std::vector<RenderEntry*>& entries)
{
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i]->pChain = i + 1 < entries.size() ? entries[i + 1] : nullptr;
    return entries.empty() ? nullptr : entries[0];
}

// The array equals the chain and every member knows its group and place.
void ExpectMatches(const DrawGroup& group, const std::vector<RenderEntry*>& chain)
{
    ASSERT_EQ(group.GetEntryCount(), chain.size());
    for (unsigned i = 0; i < chain.size(); ++i)
    {
        EXPECT_EQ(group.GetEntry(i), chain[i]) << i;
        EXPECT_EQ(chain[i]->GetGroup(), &group) << i;
        EXPECT_EQ(chain[i]->BatchIndex, uint16_t(i)) << i;
    }
}

TEST_F(DrawGroupTest, AnEntryMovedForwardStaysAndTheSkippedOnesLeave)
{
    RenderEntry a, b, c, d;
    bool died = false;
    auto* group = new RecordingGroup(&died);
    group->Synchronise(nullptr, Chain({&a, &b, &c, &d}));
    EXPECT_EQ(group->Log, (std::vector<std::string>{"insert 0", "insert 1", "insert 2", "insert 3"}));
    EXPECT_FALSE(group->IsChanged());
    EXPECT_EQ(group->GetLastHead(), &a);

    group->Log.clear();
    group->Synchronise(nullptr, Chain({&a, &c, &d}));
    EXPECT_EQ(group->Log, (std::vector<std::string>{"remove 1 1"}));
    EXPECT_EQ(b.GetGroup(), nullptr);
    ExpectMatches(*group, {&a, &c, &d});

    // C moves to the front: A and B are removed and inserted after it, C is never re-inserted.
    group->Log.clear();
    group->Synchronise(nullptr, Chain({&c, &a, &b, &d}));
    EXPECT_EQ(group->Log, (std::vector<std::string>{"remove 0 1", "insert 1", "insert 2"}));
    ExpectMatches(*group, {&c, &a, &b, &d});

    // An empty chain empties the group; the entries' references were the last ones.
    group->Release();
    EXPECT_FALSE(died);
    group->Synchronise(nullptr, nullptr);
    EXPECT_TRUE(died);
    for (RenderEntry* e : {&a, &b, &c, &d})
    {
        EXPECT_EQ(e->GetGroup(), nullptr);
        EXPECT_EQ(e->BatchIndex, 0u);
    }
}

TEST_F(DrawGroupTest, AStaleIndexIsFoundAndRefreshed)
{
    RenderEntry a, b, c;
    Ptr<RecordingGroup> group;
    group.Adopt(new RecordingGroup());
    group->Synchronise(nullptr, Chain({&a, &b, &c}));
    c.BatchIndex = 0;
    unsigned at = 99;
    ASSERT_TRUE(group->FindEntry(&c, &at));
    EXPECT_EQ(at, 2u);
    EXPECT_EQ(c.BatchIndex, 2u);
    b.BatchIndex = 7;
    group->RemoveEntry(&b);
    ASSERT_EQ(group->GetEntryCount(), 2u);
    EXPECT_EQ(group->GetEntry(1), &c);
    EXPECT_EQ(b.GetGroup(), nullptr);
    // c's index is a stale hint now; it is found all the same.
    ASSERT_TRUE(group->FindEntry(&c, &at));
    EXPECT_EQ(at, 1u);
    RenderEntry stranger;
    EXPECT_FALSE(group->FindEntry(&stranger, &at));
    group->RemoveEntry(&stranger);
    EXPECT_EQ(group->GetEntryCount(), 2u);
}

TEST_F(DrawGroupTest, EntriesMoveBetweenGroupsAndLeaveThemWhenTheyDie)
{
    Ptr<RecordingGroup> first, second;
    first.Adopt(new RecordingGroup());
    second.Adopt(new RecordingGroup());
    auto a = std::make_unique<RenderEntry>();
    RenderEntry b;
    first->Synchronise(nullptr, Chain({a.get(), &b}));
    // Taken into another group, b leaves the first one.
    b.pChain = nullptr;
    second->Synchronise(nullptr, &b);
    ExpectMatches(*first, {a.get()});
    ExpectMatches(*second, {&b});
    EXPECT_EQ(first->GetRefCount(), 2);
    a.reset();
    EXPECT_EQ(first->GetEntryCount(), 0u);
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_EQ(first->GetLastHead(), nullptr);
}

TEST_F(DrawGroupTest, SeededChainEditsKeepArraysChainsAndIndexesAgreeing)
{
    constexpr int Groups = 3, Pool = 40;
    std::vector<RenderEntry> entries(Pool);
    Ptr<RecordingGroup> groups[Groups];
    for (auto& g : groups)
        g.Adopt(new RecordingGroup());
    std::vector<RenderEntry*> chains[Groups];
    std::mt19937 rng(165);
    for (int step = 0; step < 400; ++step)
    {
        // Each entry stays, moves within its chain, changes group or drops out.
        for (int e = 0; e < Pool; ++e)
        {
            RenderEntry* entry = &entries[e];
            for (auto& chain : chains)
                chain.erase(std::remove(chain.begin(), chain.end(), entry), chain.end());
            const unsigned choice = rng() % 8;
            if (choice >= Groups + 2) continue; // out of every chain
            auto& chain = chains[choice % Groups];
            chain.insert(chain.begin() + rng() % (chain.size() + 1), entry);
        }
        for (int g = 0; g < Groups; ++g)
        {
            groups[g]->MarkChanged();
            groups[g]->Synchronise(nullptr, Chain(chains[g]));
        }
        for (int g = 0; g < Groups; ++g)
            ExpectMatches(*groups[g], chains[g]);
        for (RenderEntry& e : entries)
        {
            const bool listed =
                std::any_of(std::begin(chains), std::end(chains),
                            [&](const auto& c) { return std::find(c.begin(), c.end(), &e) != c.end(); });
            EXPECT_EQ(e.GetGroup() != nullptr, listed);
        }
        if (HasFailure()) FAIL() << "step " << step;
    }
}

// Past 65,535 entries the cached index wraps: a hint that no longer names the entry, so FindEntry
// searches.
TEST_F(DrawGroupTest, IndexesPastSixteenBitsAreFoundBySearch)
{
    constexpr unsigned Count = 70000;
    std::vector<RenderEntry> entries(Count);
    std::vector<RenderEntry*> chain;
    for (RenderEntry& e : entries)
        chain.push_back(&e);
    Ptr<RecordingGroup> group;
    group.Adopt(new RecordingGroup());
    group->Synchronise(nullptr, Chain(chain));
    ASSERT_EQ(group->GetEntryCount(), Count);
    RenderEntry& far = entries[65540];
    EXPECT_EQ(far.BatchIndex, 4u);
    unsigned at = 0;
    ASSERT_TRUE(group->FindEntry(&far, &at));
    EXPECT_EQ(at, 65540u);
    group->RemoveEntry(&far);
    EXPECT_EQ(group->GetEntryCount(), Count - 1);
    EXPECT_EQ(group->GetEntry(65540), &entries[65541]);
    EXPECT_EQ(far.GetGroup(), nullptr);
    group->Synchronise(nullptr, nullptr);
}

TEST_F(DrawGroupTest, AnEntryTheGroupCannotTakeIsLeftOutUntilTheNextSynchronise)
{
    std::vector<RenderEntry> entries(6);
    std::vector<RenderEntry*> chain;
    for (RenderEntry& e : entries)
        chain.push_back(&e);
    Ptr<RecordingGroup> group;
    group.Adopt(new RecordingGroup());
    {
        LsTest::GlobalHeapCounter counter;
        counter.Heap.RefuseAllocs = true;
        // Builds with assertions stop at the kernel's report of the refused block.
        EXPECT_DEBUG_DEATH(group->Synchronise(nullptr, Chain(chain)), "refused");
    }
#ifdef NDEBUG
    EXPECT_EQ(group->GetEntryCount(), 0u);
    EXPECT_TRUE(group->IsChanged());
    for (RenderEntry& e : entries)
        EXPECT_EQ(e.GetGroup(), nullptr);
    EXPECT_EQ(group->GetRefCount(), 1);
#endif
    group->Synchronise(nullptr, Chain(chain));
    ExpectMatches(*group, chain);
    group->Synchronise(nullptr, nullptr);
}

} // namespace
