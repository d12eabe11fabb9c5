// Font-name lookup, image file keys and the profile statistics record.
#include "render/LoadRecords.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/RenderTestSupport.h"

#include "kernel/Stats.h"

#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// Checks three kinds of record by filling them and reading them back: a font-name map, image file
// keys and a profile record. The key and record tests follow ownership through Counted, whose
// reference count shows who holds it and whose destructor can log its id. Both also repeat
// creation on a heap that refuses to allocate, where the result must be an empty key or a null
// record.
class LoadRecords : public LsTest::KernelFixture
{
};

TEST_F(LoadRecords, FontNamesIgnoreCase)
{
    FontNameMap map;
    FontMapping out;
    out.Name = "untouched";
    EXPECT_FALSE(map.Find(&out, "Arial")); // no table yet
    // A miss must leave the caller's mapping as it was, so callers may preset a default.
    EXPECT_STREQ(out.Name.ToCStr(), "untouched");

    // Enough names to grow the table and share chains.
    for (int i = 0; i < 100; ++i)
    {
        // Each mapping is derived from its index, so a wrong hit shows: Font7 carries Use7, 7 and
        // 21.
        FontMapping m;
        m.Name = String(("Use" + std::to_string(i)).c_str());
        m.Values[0] = uint32_t(i), m.Values[2] = uint32_t(i * 3);
        ASSERT_TRUE(map.Add(String(("Font" + std::to_string(i)).c_str()), m));
    }
    EXPECT_EQ(map.GetSize(), 100u);
    struct Case
    {
        const char* Name;
        bool Found;
        int Index;
    };
    // The names differ in case from the stored ones, except Font0. Font100 is one past the last
    // name added.
    const Case cases[] = {
        {"font7", true, 7}, {"FONT99", true, 99}, {"Font0", true, 0}, {"Font100", false, 0}, {"", false, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Reset before each lookup, or a hit from the previous case could hide a miss that wrote
        // to it.
        out.Name = "untouched";
        ASSERT_EQ(map.Find(&out, c.Name), c.Found);
        if (!c.Found)
        {
            EXPECT_STREQ(out.Name.ToCStr(), "untouched");
            continue;
        }
        EXPECT_EQ(std::string(out.Name.ToCStr()), "Use" + std::to_string(c.Index));
        EXPECT_EQ(out.Values[0], uint32_t(c.Index));
        EXPECT_EQ(out.Values[2], uint32_t(c.Index * 3));
    }
    // Adding a name again in another case replaces its mapping.
    FontMapping again;
    again.Name = "Replaced";
    ASSERT_TRUE(map.Add("FONT7", again));
    EXPECT_EQ(map.GetSize(), 100u);
    ASSERT_TRUE(map.Find(&out, "Font7"));
    EXPECT_STREQ(out.Name.ToCStr(), "Replaced");
}

// The log is borrowed and must outlive the object. With no log, destruction goes unrecorded.
class Counted final : public RefCountBase<Counted, Stat_Mem_General>
{
public:
    explicit Counted(std::vector<int>* log = nullptr, int id = 0) : Log(log), Id(id) {}
    ~Counted() override
    {
        if (Log) Log->push_back(Id);
    }
    std::vector<int>* Log;
    int Id;
};

TEST_F(LoadRecords, ImageFileKeys)
{
    Ptr<Counted> files, creator;
    files.Adopt(new Counted());
    creator.Adopt(new Counted());
    MemoryHeap* heap = Memory::pGlobalHeap;
    ImageResourceKey a, b, c, d;
    ImageFileKey::Create(&a, "images/a.png", files.GetPtr(), creator.GetPtr(), heap);
    ImageFileKey::Create(&b, "images/a.png", files.GetPtr(), creator.GetPtr(), heap);
    // The heap is part of the key's identity, so the same path and objects with a null heap
    // compare unequal.
    ImageFileKey::Create(&c, "images/a.png", files.GetPtr(), creator.GetPtr(), nullptr); // another heap
    ImageFileKey::Create(&d, "images/b.png", files.GetPtr(), creator.GetPtr(), heap);
    ASSERT_FALSE(a.IsEmpty());
    // Five is the reference adopted by files plus one for each of the keys a to d.
    EXPECT_EQ(files->GetRefCount(), 5);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(a == d);
    EXPECT_STREQ(a.GetKeyString(), "images/a.png");

    // The path is 12 characters long. Its hash is folded with the two object addresses and the
    // heap address, so a change to the mixing order or shift must be made here too.
    const uint64_t h = String::BernsteinHash("images/a.png", 12);
    const uint64_t mix = uint64_t(uintptr_t(files.GetPtr())) ^ uint64_t(uintptr_t(creator.GetPtr())) ^
                         uint64_t(uintptr_t(heap));
    EXPECT_EQ(a.GetHash(), h ^ (mix >> 7) ^ mix);
    EXPECT_EQ(a.GetHash(), b.GetHash());

    // A refused allocation leaves the key empty.
    LsTest::RefusingHeap refusing(Memory::pGlobalHeap);
    refusing.Refuse = true;
    ImageResourceKey e;
    ImageFileKey::Create(&e, "x", files.GetPtr(), creator.GetPtr(), &refusing);
    EXPECT_TRUE(e.IsEmpty());
    EXPECT_EQ(e.GetKeyString(), nullptr);
    // The refused key must not keep a reference, so the count stays at five.
    EXPECT_EQ(files->GetRefCount(), 5);
}

TEST_F(LoadRecords, ProfileRecordReleasesInReverseAndReportsCounters)
{
    std::vector<int> log;
    ProfileStatsRecord* record = ProfileStatsRecord::Create();
    ASSERT_TRUE(record);
    // The returned pointer is the object's only owner, so once stored, the object lives exactly as
    // long as the record holds it.
    auto add = [&](int id)
    {
        Ptr<RefCountImpl> p;
        p.Adopt(new Counted(&log, id));
        return p;
    };
    record->Objects.PushBack(add(1));
    for (int i = 0; i < 3; ++i)
        record->pLists[i]->pObject = add(10 + i);
    record->MoreObjects.PushBack(add(20));
    for (unsigned i = 0; i < ProfileStatsRecord::CounterCount; ++i)
        record->Counters[i] = i + 1;

    alignas(8) uint8_t area[4096];
    StatBag bag(area, sizeof(area));
    ASSERT_TRUE(record->AddToBag(&bag));
    // Slot ids in counter order, which is not ascending: counter 1 goes to 354 and counter 2 to
    // 352.
    const uint32_t ids[] = {351, 354, 352, 355, 356, 358, 359, 360, 362, 363, 364, 365};
    for (unsigned i = 0; i < 12; ++i)
    {
        auto* value = static_cast<const TimerStat*>(bag.GetSlot(ids[i]));
        ASSERT_TRUE(value);
        EXPECT_EQ(value->Ticks, i + 1);
    }
    record->Release();
    // Members go in the reverse of the order they were filled, and each id appears once, so
    // nothing is leaked or released twice.
    EXPECT_EQ(log, (std::vector<int>{20, 12, 11, 10, 1}));

    LsTest::RefusingHeap refusing(Memory::pGlobalHeap);
    refusing.Refuse = true;
    EXPECT_EQ(ProfileStatsRecord::Create(&refusing), nullptr);
}

} // namespace
