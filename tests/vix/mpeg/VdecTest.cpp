// The decoder interface over a fake codec: handle records, the size figures, empty slots and null
// handles, and the codec's own failures.
#include "tests/vix/support/ErrorRecorder.h"
#include "vix/base/VixHeap.h"
#include "vix/mpeg/VixVdec.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// Drives the decoder interface with function tables whose slots are small lambdas over one fake
// codec object, so what the interface adds can be seen apart from real decoding. A create call
// allocates a handle record from the given heap and asks the table for a codec; later calls go
// through the handle to the table's slots. The fake, the refusal flag and the initialisation count
// are shared by the tests of the process, so a test that depends on them sets them first or puts
// them back. Heap usage before and after shows whether a record was returned.
struct FakeCodec
{
    int32_t status = 3;
    int32_t frames = 7;
    int32_t destroyed = 0;
};
FakeCodec fake;
// The lambdas capture nothing, so the state they read or change has to live at namespace scope.
bool refuseCreate = false;
int32_t initialised = 0;

VixVdecTable fakeTable()
{
    // Zeroed first: the slots not assigned below stay null, and the empty-slot checks rely on
    // that.
    VixVdecTable t{};
    t.Initialize = [] { ++initialised; };
    t.Finalize = [] { --initialised; };
    t.CalculateWorkSize = [](const VixVdecConfig*, uint32_t* size, uint32_t* second)
    {
        *size = 1000;
        *second = 5;
    };
    t.Create = [](VixHeapIf*, const VixVdecConfig*) -> void* { return refuseCreate ? nullptr : &fake; };
    t.Destroy = [](void* c) { ++static_cast<FakeCodec*>(c)->destroyed; };
    t.GetStatus = [](void* c) { return static_cast<FakeCodec*>(c)->status; };
    t.GetNumFrames = [](void* c) { return static_cast<FakeCodec*>(c)->frames; };
    return t;
}

VixAlphaDecTable fakeAlphaTable()
{
    VixAlphaDecTable t{};
    t.CalculateWorkSize = [](const VixVdecConfig*, uint32_t* size, uint32_t* second)
    {
        *size = 1000;
        *second = 0;
    };
    t.Create = [](VixHeapIf*, const VixVdecConfig*) -> void* { return &fake; };
    t.Destroy = [](void* c) { ++static_cast<FakeCodec*>(c)->destroyed; };
    t.GetStatus = [](void* c) { return static_cast<FakeCodec*>(c)->status; };
    return t;
}

// An allocator that refuses everything.
void* refuse(void*, uint32_t, const char*, uint32_t)
{
    return nullptr;
}
uint32_t freeNothing(void*, void*)
{
    return 0;
}
// Whichever allocation entry the interface picks, it gets null.
const VixHeapIfOps refusingOps = {refuse, refuse, refuse, freeNothing};

struct Heap
{
    Heap()
    {
        vixHeap_Initialize();
        heap = vixHeap_Create(area.data(), uint32_t(area.size()));
    }
    ~Heap() { vixHeap_Finalize(); }
    // The member initialiser runs before the constructor body, so the area exists when the heap is
    // created on it, and it is freed only after the destructor has finalised the heap.
    std::vector<uint8_t> area = std::vector<uint8_t>(1 << 16);
    VixHeap* heap;
};

} // namespace

TEST(VixVdec, SlotsFollowTheirLists)
{
    EXPECT_EQ(VIXVDEC_SLOT_ReferFrame, 15);
    EXPECT_EQ(VIXVDEC_SLOT_GetInterfaceInfo, 29);
    // Pins the table layout: adding or removing a slot before SetWorkers moves its offset and
    // fails here.
    EXPECT_EQ(offsetof(VixVdecTable, SetWorkers), 27 * sizeof(void*));
    EXPECT_EQ(VIXALPHADEC_SLOT_CopyFrameToPlane, 16);
    EXPECT_EQ(offsetof(VixAlphaDecTable, SetWorkers), 24 * sizeof(void*));
}

TEST(VixVdec, CreateCallsDispatchAndDestroy)
{
    fake = FakeCodec{}; // counts an earlier case of the process left
    Heap h;
    const VixVdecTable table = fakeTable();
    vixVdec_Initialize(&table);
    EXPECT_EQ(initialised, 1);
    EXPECT_STREQ(vixVdec_GetBanner(), "\nvixVdec/PCx64 Ver.3.53 Build:Jun  1 2016 13:19:15\n");
    uint32_t size = 0, second = 0;
    vixVdec_CalculateWorkSize(&table, nullptr, &size, &second);
    // The codec's own 1000 bytes plus 62 that the interface adds; the second figure passes through
    // unchanged.
    EXPECT_EQ(size, 1062u);
    EXPECT_EQ(second, 5u);

    // Taken before the create, so the comparison after the destroy shows that the record went back
    // to the heap.
    const uint32_t before = h.heap->UsedSize;
    VixVdec* v = vixVdec_Create(&table, vixHeap_AsIf(h.heap), nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(vixVdec_GetStatus(v), 3);
    EXPECT_EQ(vixVdec_GetNumFrames(v), 7);
    // Empty slots answer 0 or null without calling anything.
    EXPECT_EQ(vixVdec_GetNumPictures(v), 0);
    EXPECT_EQ(vixVdec_GetInputSj(v), nullptr);
    VixVdecFrameInfo info{};
    EXPECT_EQ(vixVdec_ReferFrame(v, &info), nullptr);
    // This slot is empty as well; the call only has to return.
    vixVdec_Execute(v);
    vixVdec_Destroy(v);
    EXPECT_EQ(fake.destroyed, 1);
    EXPECT_EQ(h.heap->UsedSize, before);
    vixVdec_Finalize(&table);
    EXPECT_EQ(initialised, 0);
}

TEST(VixVdec, NullHandlesAndMissingSlotsAreSilent)
{
    vixtest::ErrorRecorder errors;
    EXPECT_EQ(vixVdec_GetNumFrames(nullptr), 0);
    EXPECT_EQ(vixVdec_ReferFrame(nullptr, nullptr), nullptr);
    EXPECT_EQ(vixVdec_GetFramePointer(nullptr, nullptr), nullptr);
    EXPECT_EQ(vixVdec_DecodeFrame(nullptr), 0);
    EXPECT_EQ(vixAlphaDec_GetStatus(nullptr), 0);
    vixVdec_Destroy(nullptr);
    vixVdec_Initialize(nullptr);
    EXPECT_EQ(vixVdec_Create(nullptr, nullptr, nullptr), nullptr);
    VixVdecTable noCreate{};
    EXPECT_EQ(vixVdec_Create(&noCreate, nullptr, nullptr), nullptr);
    EXPECT_EQ(vixVdec_GetInterfaceInfo(&noCreate), nullptr);
    // A null handle, a null table and a table without Create give 0 or null, and none of them
    // records an error.
    EXPECT_TRUE(errors.coded().empty());

    // Without slot 4 the handle stays allocated.
    Heap h;
    VixVdecTable table = fakeTable();
    table.Destroy = nullptr;
    const uint32_t before = h.heap->UsedSize;
    VixVdec* v = vixVdec_Create(&table, vixHeap_AsIf(h.heap), nullptr);
    ASSERT_NE(v, nullptr);
    vixVdec_Destroy(v);
    EXPECT_GT(h.heap->UsedSize, before);
    // Reading the handle after the destroy call works here only because the record was not freed.
    EXPECT_EQ(v->Table, &table);
}

TEST(VixVdec, FailuresOfTheRecordAndTheCodec)
{
    vixtest::ErrorRecorder errors;
    VixHeapIf refusing{&refusingOps};
    const VixVdecTable table = fakeTable();
    const VixAlphaDecTable alphaTable = fakeAlphaTable();
    EXPECT_EQ(vixVdec_Create(&table, &refusing, nullptr), nullptr);
    EXPECT_EQ(vixAlphaDec_Create(&alphaTable, &refusing, nullptr), nullptr);
    // The recorder keeps the order of the calls, and the two create functions report under
    // different codes: the video one first, then the alpha one.
    EXPECT_EQ(errors.coded(), (std::vector<std::string>{"E2011030701M:Failed to allocate memory.",
                                                        "E2011030702M:Failed to allocate memory."}));

    // A codec that fails: the record goes back.
    Heap h;
    const uint32_t before = h.heap->UsedSize;
    refuseCreate = true;
    EXPECT_EQ(vixVdec_Create(&table, vixHeap_AsIf(h.heap), nullptr), nullptr);
    // Cleared at once, because the flag is global and would make later creates through the video
    // table fail.
    refuseCreate = false;
    EXPECT_EQ(h.heap->UsedSize, before);

    uint32_t size = 0, second = 9;
    vixAlphaDec_CalculateWorkSize(&alphaTable, nullptr, &size, &second);
    // The alpha interface adds 46 bytes to the codec's 1000, not the 62 of the video one.
    EXPECT_EQ(size, 1046u);
    VixAlphaDec* a = vixAlphaDec_Create(&alphaTable, vixHeap_AsIf(h.heap), nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(vixAlphaDec_GetStatus(a), 3);
    EXPECT_EQ(vixAlphaDec_GetFramePointer(a, nullptr), nullptr);
    vixAlphaDec_Destroy(a);
    EXPECT_EQ(h.heap->UsedSize, before);
}
