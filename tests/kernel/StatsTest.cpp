// test-options: tsan
#include "kernel/Stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Lodestone;

namespace
{

// Checks the statistics descriptors from registration to use: stored by id, linked into a tree,
// given an interface for their kind, and summed inside a StatBag. The tests that go through
// StatDesc and StatBag rely on the global registry, filled before main, and compare it with the
// expected tree text below. The tests for a full registry and for racing threads build registries
// of their own, so the global one keeps its contents. There the order is fixed: descriptors are
// stored first, then LinkPending joins parents and children, and only then are the child lists
// walked.
const char* KindName(uint8_t kind)
{
    static const char* const names[] = {"group", "memory", "timer", "counter"};
    // The order of the names must follow the numeric kinds: the interface test expects 1, 2 and 3
    // for memory, timer and counter. A kind outside the table prints as "?" and shows up as a text
    // difference instead of reading past the array.
    return kind < 4 ? names[kind] : "?";
}

// Walks depth first: a descriptor is written before its children, and the loop moves on to its
// siblings. A null desc ends the recursion, so leaves need no test of their own. Siblings of the
// starting descriptor are dumped too, which is why the caller also checks that the root has none.
void DumpTree(const StatDesc* desc, int depth, std::string* out)
{
    for (; desc; desc = desc->Next)
    {
        // Two spaces per level, as in the expected text; any other width would make the whole
        // comparison fail.
        out->append(size_t(depth) * 2, ' ');
        *out += std::to_string(desc->Id) + " " + desc->Name + " [" + KindName(desc->Kind) + " " +
                std::to_string(desc->Flags) + "]\n";
        DumpTree(desc->FirstChild, depth + 1, out);
    }
}

// The registered tree: id, name, [kind flags]; children in registration order.
const char* const kExpectedTree = R"(0 General [group 1]
  1 Memory [memory 5]
    2 General [memory 0]
    3 Image [memory 0]
    4 Sound [memory 0]
    5 String [memory 0]
    6 Video [memory 0]
    7 Debug Memory [memory 5]
      8 Debug HUD [memory 0]
      9 Debug Tracker [memory 0]
      10 StatBag [memory 0]
    65 Renderer [memory 5]
      66 MeshStagingBuffer [memory 0]
      67 RenderPipelineManagement [memory 0]
      68 MeshCacheManagement [memory 0]
      69 Context [memory 0]
      70 NodeData [memory 0]
      71 TreeCache [memory 0]
      72 TextureManager [memory 0]
      73 MatrixPool [memory 0]
      74 Text [memory 0]
      75 Font [memory 0]
    193 FontCache [memory 5]
      194 Batches [memory 0]
      195 GlyphCache [memory 0]
      196 FC_Other [memory 0]
    257 MovieDef [memory 5]
      258 CharDefs [memory 0]
      259 ShapeData [memory 0]
      260 Tags [memory 0]
      261 Fonts [memory 0]
      262 Images [memory 0]
      263 Sounds [memory 0]
      264 ASBinaryData [memory 0]
      265 MD_Other [memory 0]
    321 MovieView [memory 5]
      322 MovieClip [memory 0]
      323 ActionScript [memory 5]
        324 ASString [memory 0]
      325 Text [memory 0]
      326 XML [memory 0]
      327 MV_Other [memory 0]
      328 VM [memory 5]
        329 AS3 VM [memory 0]
        330 CallFrame [memory 0]
        331 VTable [memory 0]
        332 DynAttrHash [memory 5]
        333 SlotInfo [memory 5]
          334 SlotInfoHash [memory 0]
        335 ClassTraits [memory 0]
        336 Class [memory 0]
        337 InstanceTraits [memory 0]
        338 Instance [memory 0]
        339 AbcFile [memory 5]
          340 AbcConstPool [memory 0]
        341 VMAbcFile [memory 5]
          342 IntNamespace [memory 0]
          343 IntNamespaceSet [memory 0]
          344 IntString [memory 0]
          345 Bubble [memory 0]
          346 MBIArray [memory 0]
          347 WordCode [memory 0]
        348 Tracer [memory 0]
        349 DebugInfo [memory 0]
    513 IME [memory 0]
    577 Analyzer [memory 5]
      578 Frame Profile [memory 0]
      579 Server [memory 0]
      580 Messages [memory 0]
      581 Call stack [memory 0]
      582 AS Instructions [memory 0]
  16 Heap Summary [group 1]
    17 Total Footprint [counter 0]
    18 Local Footprint [counter 0]
    19 Child Footprint [counter 0]
    20 Child Heaps [counter 0]
    21 Local Used Space [counter 0]
    22 Sys Direct Space [counter 0]
    23 Bookkeeping [counter 0]
    24 DebugInfo [counter 0]
    25 Segments [counter 0]
    26 Granularity [counter 0]
    27 Dynamic Granularity [counter 0]
    28 Reserve [counter 0]
  266 Time [timer 3]
    267 Load [timer 0]
    268 Bind [timer 0]
  350 Ticks [timer 5]
    351 Advance [timer 3]
      352 Action [timer 3]
        353 Seek [timer 0]
      354 Timeline [timer 0]
      355 Input [timer 0]
        356 Mouse [timer 0]
    357 Script Communication [timer 5]
      358 GetVariable [timer 0]
      359 SetVariable [timer 0]
      360 Invoke [timer 0]
        361 InvokeAction [timer 0]
    362 Display [timer 3]
      363 FontThrash [timer 0]
      364 GradientGen [timer 0]
      365 FontMiss [timer 0]
  366 Counters [counter 3]
    367 Invoke [counter 0]
    368 MCAdvance [counter 0]
    369 Tessellate [counter 0]
)";

// Counts direct children only, not deeper levels. desc is dereferenced at once and must not be
// null.
int CountChildren(const StatDesc* desc)
{
    int n = 0;
    for (const StatDesc* c = desc->FirstChild; c; c = c->Next)
        n++;
    return n;
}

// Builds an unlinked descriptor with no flags. It is returned by value while the registry keeps
// addresses, so callers must put it in its final place before registering it.
StatDesc MakeDesc(uint32_t id, uint32_t parentId, StatKind kind = StatKind_Counter)
{
    return StatDesc{kind, 0, id, parentId, "test", nullptr, nullptr};
}

} // namespace

TEST(StatRegistry, TableIsRegisteredBeforeMainAndLinksIntoTheTree)
{
    // Registration needs no call from here: the static initializers stored every descriptor.
    std::vector<uint32_t> ids;
    // Takes the ids from the expected text, so the list and the tree cannot drift apart. strspn
    // skips the indentation and strtoul stops at the blank after the number: "    2 General" gives
    // 2. The text must end with a newline, because the step after the last line has to land on the
    // terminator.
    for (const char* line = kExpectedTree; *line; line = strchr(line, '\n') + 1)
        ids.push_back(uint32_t(strtoul(line + strspn(line, " "), nullptr, 10)));
    // Guards the parsing itself: with too few ids, the loop below would pass without having looked
    // at the whole table.
    ASSERT_EQ(ids.size(), 107u);
    for (uint32_t id : ids)
        EXPECT_NE(StatRegistry::Global().Get(id), nullptr) << id;

    // LinkPending is not called here, so the links have to be in place by the time GetDesc
    // returns.
    const StatDesc* root = StatDesc::GetDesc(Stat_General);
    ASSERT_NE(root, nullptr);
    // The root names itself as its parent. Linking has to leave it out of its own child list, or
    // the dump would never end.
    EXPECT_EQ(root->ParentId, root->Id);
    EXPECT_EQ(root->Next, nullptr);
    std::string dump;
    DumpTree(root, 0, &dump);
    EXPECT_EQ(dump, kExpectedTree);

    EXPECT_EQ(CountChildren(root), 5);
    EXPECT_EQ(CountChildren(StatDesc::GetDesc(Stat_HeapSummary)), 12);
    EXPECT_EQ(StatDesc::GetDesc(Stat_Render_TreeCache)->ParentId, uint32_t(Stat_Mem_Renderer));

    // Ids between the table's entries are not registered.
    for (uint32_t id : {11u, 15u, 29u, 64u, 76u, 370u, 583u, 4095u, 4096u, 0xFFFFFFFFu})
        EXPECT_EQ(StatDesc::GetDesc(id), nullptr) << id;
}

TEST(StatRegistry, DropsDescriptorsOnceAllPlacesAreTaken)
{
    auto registry = std::make_unique<StatRegistry>();
    std::vector<StatDesc> descs;
    // Room for 128 + 8 = 136 descriptors, of which 132 are used. Without it a later push_back
    // could move the vector and leave the registry with dangling pointers.
    descs.reserve(StatRegistry::MaxPlaces / 8 + 8);
    // One id per block of 8 takes all 1024 places in 128 blocks.
    for (uint32_t block = 0; block < StatRegistry::MaxPlaces / 8; block++)
        descs.push_back(MakeDesc(block * 8, 0));
    for (StatDesc& d : descs)
        registry->Register(&d);
    EXPECT_EQ(registry->GetPlaceCount(), StatRegistry::MaxPlaces);

    descs.push_back(MakeDesc(1024, 1024)); // new block: no places left
    descs.push_back(MakeDesc(1025, 1024)); // its parent was dropped
    descs.push_back(MakeDesc(7, 0));       // block 0 exists: still stored
    descs.push_back(MakeDesc(4096, 0));    // beyond the id range
    // Registers just the four added last, at indices 128 to 131: ids 1024, 1025, 7 and 4096.
    for (size_t i = descs.size() - 4; i < descs.size(); i++)
        registry->Register(&descs[i]);

    EXPECT_EQ(registry->Get(1024), nullptr);
    EXPECT_EQ(registry->Get(1025), nullptr);
    // Index 132 - 2 = 130 is id 7. It needs no new places because block 0 took its 8 when id 0 was
    // stored.
    EXPECT_EQ(registry->Get(7), &descs[descs.size() - 2]);
    EXPECT_EQ(registry->Get(4096), nullptr);
    EXPECT_EQ(registry->GetPlaceCount(), StatRegistry::MaxPlaces);
    for (uint32_t block = 0; block < StatRegistry::MaxPlaces / 8; block++)
        EXPECT_EQ(registry->Get(block * 8), &descs[block]);

    // Linking must not follow the missing parent.
    registry->LinkPending();
    int linked = CountChildren(registry->Get(0));
    // 127 + 2 = 129. Id 0 is not counted, being its own parent. Id 4096 cannot be looked up, yet
    // it is linked, since linking needs only a place for the parent.
    EXPECT_EQ(linked, int(StatRegistry::MaxPlaces / 8) - 1 + 2); // blocks 1..127, 7 and 4096
    // Index 129 is id 1025. Its parent 1024 has no place, so it joins no child list and its link
    // stays null.
    EXPECT_EQ(descs[descs.size() - 3].Next, nullptr);
}

TEST(StatRegistry, ConcurrentFirstQueriesLinkOnce)
{
    constexpr uint32_t kChildren = 200;
    // Only the first LinkPending on a registry has work to do, so each round needs a fresh one to
    // repeat the race.
    for (int round = 0; round < 20; round++)
    {
        auto registry = std::make_unique<StatRegistry>();
        std::vector<StatDesc> descs;
        descs.push_back(MakeDesc(0, 0, StatKind_Group));
        for (uint32_t id = 1; id <= kChildren; id++)
            descs.push_back(MakeDesc(id, 0));
        // Addresses are taken only after the last push_back; registering inside the loop above
        // would leave stale pointers when the vector grows.
        for (StatDesc& d : descs)
            registry->Register(&d);

        std::vector<std::thread> threads;
        // One element per thread, sized before the threads start, so the writes need no lock. The
        // results are read only after the joins.
        std::vector<int> seen(8, 0);
        for (int t = 0; t < 8; t++)
            threads.emplace_back(
                [&, t]
                {
                    registry->LinkPending();
                    seen[t] = CountChildren(registry->Get(0));
                });
        for (std::thread& t : threads)
            t.join();
        for (int n : seen)
            EXPECT_EQ(n, int(kChildren)); // each saw the complete tree
        // Ids must come out as 1, 2, 3 up to 200: linking keeps the registration order, and a
        // second linking pass would disturb the sequence.
        uint32_t expected = 1;
        for (const StatDesc* c = descs[0].FirstChild; c; c = c->Next)
            EXPECT_EQ(c->Id, expected++);
    }
}

TEST(StatInterface, KindsDescribeClearSumAndCompareTheirValues)
{
    EXPECT_EQ(StatDesc::GetInterface(Stat_General), nullptr); // groups have no values
    EXPECT_EQ(StatDesc::GetInterface(Stat_HeapSummary), nullptr);
    EXPECT_EQ(StatDesc::GetInterface(11), nullptr); // not registered

    struct Case
    {
        uint32_t id;
        unsigned kind, count, size;
        std::vector<std::pair<uint32_t, const char*>> fields;
    };
    // The size is 8 bytes per field, so three fields make 24.
    const Case cases[] = {
        {Stat_Mem_General, 1, 3, 24, {{1, "Allocated"}, {1, "Used"}, {1, "AllocCount"}}},
        {Stat_Tks_Advance, 2, 1, 8, {{2, "Ticks"}}},
        {Stat_Heap_TotalFootprint, 3, 1, 8, {{1, "Count"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        const StatInterface* iface = StatDesc::GetInterface(c.id);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->GetType(), c.kind);
        EXPECT_EQ(iface->GetStatCount(), c.count);
        EXPECT_EQ(iface->GetStatDataSize(), c.size);

        const uint64_t a[3] = {10, 200, 3};
        for (unsigned i = 0; i < c.count; i++)
        {
            StatValue v{};
            iface->GetStat(&v, a, i);
            EXPECT_EQ(v.ValueType, c.fields[i].first);
            EXPECT_STREQ(v.Name, c.fields[i].second);
            EXPECT_EQ(v.Value, a[i]);
        }
        // An index equal to the field count is the first invalid one. GetStat must then leave the
        // output alone, which the odd starting values make visible.
        StatValue untouched{77, "x", 99};
        iface->GetStat(&untouched, a, c.count);
        EXPECT_EQ(untouched.ValueType, 77u);
        EXPECT_STREQ(untouched.Name, "x");
        EXPECT_EQ(untouched.Value, 99u);

        // Field by field, and only the kind's own fields: the words after them stay.
        const uint64_t start[4] = {10, 200, 3, 0xABCD}, other[4] = {20, 100, 5, 1};
        struct Op
        {
            void (StatInterface::*apply)(void*, const void*) const;
            uint64_t (*expected)(uint64_t, uint64_t);
        };
        const Op ops[] = {
            {&StatInterface::Add, [](uint64_t x, uint64_t y) { return x + y; }},
            {&StatInterface::SetMin, [](uint64_t x, uint64_t y) { return std::min(x, y); }},
            {&StatInterface::SetMax, [](uint64_t x, uint64_t y) { return std::max(x, y); }},
        };
        for (const Op& op : ops)
        {
            // A fresh copy for each operation, since the result is written over the first operand.
            uint64_t v[4];
            memcpy(v, start, sizeof(v));
            (iface->*op.apply)(v, other);
            for (unsigned i = 0; i < 4; i++)
                EXPECT_EQ(v[i], i < c.count ? op.expected(start[i], other[i]) : start[i]) << i;
        }
        uint64_t v[4];
        memcpy(v, start, sizeof(v));
        iface->Clear(v);
        for (unsigned i = 0; i < 4; i++)
            EXPECT_EQ(v[i], i < c.count ? 0 : start[i]) << i;
    }
}

TEST(StatBag, CapacityCoversBlocksAndValues)
{
    alignas(8) uint8_t memory[64];
    // The bag is told of 40 bytes although the array has 64, so it is the given capacity that must
    // stop it.
    StatBag bag(memory, 40);
    EXPECT_EQ(bag.GetUsed(), 0u);
    EXPECT_EQ(bag.GetSlot(Stat_Heap_LocalFootprint), nullptr);

    CounterStat c{5};
    EXPECT_TRUE(bag.Add(Stat_Heap_LocalFootprint, &c)); // 32-byte block + 8-byte value
    EXPECT_EQ(bag.GetUsed(), 40u);
    EXPECT_FALSE(bag.Add(Stat_Cnt_Invoke, &c));          // another block: no room
    EXPECT_FALSE(bag.Add(Stat_Heap_LocalUsedSpace, &c)); // same block, but no room for the value
    // A full bag still accepts an id it already holds, because summing takes no new space: 5 + 5 =
    // 10.
    EXPECT_TRUE(bag.Add(Stat_Heap_LocalFootprint, &c));  // sums in place
    EXPECT_EQ(static_cast<const CounterStat*>(bag.GetSlot(Stat_Heap_LocalFootprint))->Count, 10u);
    EXPECT_EQ(bag.GetSlot(Stat_Heap_LocalUsedSpace), nullptr);
    EXPECT_EQ(bag.GetUsed(), 40u);

    StatBag empty(memory, 0);
    EXPECT_FALSE(empty.Add(Stat_Heap_LocalFootprint, &c));
    EXPECT_EQ(empty.GetUsed(), 0u);
}

TEST(StatBag, SumsRepeatedIdsAndKeepsIdsApart)
{
    alignas(8) uint8_t memory[1024];
    memset(memory, 0xCC, sizeof(memory)); // the bag clears what it hands out
    StatBag bag(memory, sizeof(memory));

    MemoryStat m{100, 60, 2};
    ASSERT_TRUE(bag.Add(Stat_VM_Instance, &m));
    ASSERT_TRUE(bag.Add(Stat_VM_Instance, &m));
    TimerStat t{7};
    ASSERT_TRUE(bag.Add(Stat_Tks_Advance, &t)); // 351: same block of 16 ids as 338
    // 352 / 16 = 22 while 351 / 16 = 21, so this neighbouring id opens a second block.
    ASSERT_TRUE(bag.Add(Stat_Tks_Action, &t));
    ASSERT_TRUE(bag.Add(Stat_Tks_Action, &t));
    CounterStat c{3};
    ASSERT_TRUE(bag.Add(Stat_Heap_Reserve, &c));
    EXPECT_FALSE(bag.Add(Stat_General, &c)); // a group has no value
    EXPECT_FALSE(bag.Add(12, &c));           // not registered
    EXPECT_FALSE(bag.Add(5000, &c));

    auto mem = static_cast<const MemoryStat*>(bag.GetSlot(Stat_VM_Instance));
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(mem->Allocated, 200u);
    EXPECT_EQ(mem->Used, 120u);
    EXPECT_EQ(mem->AllocCount, 4u);
    EXPECT_EQ(static_cast<const TimerStat*>(bag.GetSlot(Stat_Tks_Advance))->Ticks, 7u);
    EXPECT_EQ(static_cast<const TimerStat*>(bag.GetSlot(Stat_Tks_Action))->Ticks, 14u);
    EXPECT_EQ(static_cast<const CounterStat*>(bag.GetSlot(Stat_Heap_Reserve))->Count, 3u);
    EXPECT_EQ(bag.GetSlot(Stat_VM_Class), nullptr);
    // Blocks 336-351, 352-367 and 16-31, then one value per id.
    EXPECT_EQ(bag.GetUsed(), 3 * 32u + 24 + 8 + 8 + 8);
}

TEST(StatBag, RefusesValuesBeyondSixteenBitOffsets)
{
    // A value or block starting past 0xFFFE * 8 bytes could not be found again.
    std::vector<uint64_t> memory(700'000 / 8);
    StatBag bag(memory.data(), memory.size() * 8);
    void* big = bag.AllocSlot(1, 600'000);
    ASSERT_NE(big, nullptr);
    // The block and the big value use 600,032 bytes, so almost 100,000 are free and only the
    // offset can be the reason to refuse. The next start would be word 75,004, which wraps to
    // 9,468 in 16 bits and would point into the big value.
    EXPECT_EQ(bag.AllocSlot(2, 8), nullptr);   // same block, offset would wrap
    EXPECT_EQ(bag.AllocSlot(100, 8), nullptr); // new block, offset would wrap
    EXPECT_EQ(bag.GetSlot(1), big);
    // A refused request must leave no trace in the block, or this lookup would return a wrong
    // address.
    EXPECT_EQ(bag.GetSlot(2), nullptr);
    EXPECT_EQ(bag.AllocSlot(4096, 8), nullptr);
}
