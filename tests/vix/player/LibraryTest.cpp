// The codec registry, the library's delegate defaults, handle creation with an allocator and in caller
// memory (every failure text in turn, nothing leaked), destruction and the setters' edges.
#include "tests/vix/player/PlayerRig.h"
#include "vix/player/VixMvPlyInternal.h"

#include <gtest/gtest.h>

namespace
{

// Coded texts with their numbers.
struct Numbered
{
    // The log is a function-local static because record is a plain callback with no Numbered
    // object to reach. All instances therefore share one list, and making a new one empties it for
    // the others too.
    static std::vector<std::pair<std::string, intptr_t>>& seen()
    {
        static std::vector<std::pair<std::string, intptr_t>> all;
        return all;
    }
    Numbered()
    {
        seen().clear();
        vixErr_SetCallbacks(&record, nullptr, 0);
    }
    // Unregisters whatever callback is set, so an instance that ends inside another's scope would
    // silence the outer one. The texts stay in seen() until the next instance clears them.
    ~Numbered() { vixErr_SetCallbacks(nullptr, nullptr, 0); }
    static void record(const char* text, intptr_t number, intptr_t, void*)
    {
        seen().emplace_back(text, number);
    }
};

// An allocator that fails its k-th allocation (counted from 1; 0 never fails) and counts what is live.
struct FailingAllocator
{
    // Must stay the first member: callers hold a pointer to Base, and alloc and free cast that
    // pointer straight back to the whole FailingAllocator.
    VixHeapIf Base;
    VixHeapIf* Inner;
    int32_t FailAt;
    // Count includes the attempt that fails, while Live moves only with memory really handed out,
    // so Live is 0 exactly when frees match successful allocations.
    int32_t Count = 0;
    int32_t Live = 0;

    static void* alloc(void* self, uint32_t size, const char* name, uint32_t alignment)
    {
        auto* f = static_cast<FailingAllocator*>(self);
        // Only one attempt fails: with FailAt 3, calls 1 and 2 succeed, call 3 gives null and call
        // 4 succeeds again. Count is raised before the comparison, so it is at least 1 here and a
        // FailAt of 0 never matches.
        if (++f->Count == f->FailAt) return nullptr;
        void* p = vixHeapIf_AllocFix(f->Inner, size, name, alignment);
        if (p) ++f->Live;
        return p;
    }
    static uint32_t free(void* self, void* p)
    {
        auto* f = static_cast<FailingAllocator*>(self);
        if (p) --f->Live;
        return vixHeapIf_Free(f->Inner, p);
    }
    // One function fills the first three entries, so a request through any of them is counted and
    // can be the one that fails.
    static constexpr VixHeapIfOps ops{alloc, alloc, alloc, free};
    FailingAllocator(VixHeapIf* inner, int32_t failAt) : Base{&ops}, Inner(inner), FailAt(failAt) {}
};

} // namespace

TEST(VixMvPlyRegistry, OverwritesByNumberFindsZeroAsOneAndRefusesAnEleventh)
{
    // With false the MPEG adapter is not set up, so the registry holds only what this test
    // attaches.
    vixtest::PlayerLibrary lib(false);
    vixtest::ErrorRecorder errors;
    // Empty tables: every operation of theirs is a no-op.
    static const VixVdecTable table1{}, table2{};
    static const VixAlphaDecTable alpha2{};
    const VixVdecTable* v1 = &table1;
    const VixVdecTable* v2 = &table2;
    const VixAlphaDecTable* a2 = &alpha2;
    EXPECT_EQ(vixMvPly_AttachCodecInterface(1, v1, nullptr), 1);
    // The same number again replaces both tables in place instead of taking a second entry, which
    // is why the count stays 1.
    EXPECT_EQ(vixMvPly_AttachCodecInterface(1, v2, a2), 1);
    EXPECT_EQ(vixMvPly_GetNumCodecs(), 1);
    const VixVdecTable* v = nullptr;
    const VixAlphaDecTable* a = nullptr;
    ASSERT_EQ(vixMvPly_LookupCodec(0, &v, &a), 1);
    EXPECT_EQ(v, v2);
    EXPECT_EQ(a, a2);
    // Nine more numbers beside number 1 make ten entries, which fills the registry for the refusal
    // that follows.
    for (int32_t codec = 2; codec <= 10; ++codec)
        EXPECT_EQ(vixMvPly_AttachCodecInterface(codec, v1, nullptr), 1);
    EXPECT_EQ(vixMvPly_AttachCodecInterface(11, v2, nullptr), 0);
    EXPECT_EQ(errors.coded().size(), 1u);
    EXPECT_EQ(vixMvPly_GetNumCodecs(), 10);
    EXPECT_EQ(vixMvPly_LookupCodec(11, &v, &a), 0);
    EXPECT_EQ(vixMvPly_AttachCodecInterface(10, v2, nullptr), 1); // a known number still overwrites
    vixMvPly_Finalize();
    EXPECT_EQ(vixMvPly_GetNumCodecs(), 0);
}

TEST(VixMvPlyRegistry, DelegateDefaultsAndCounts)
{
    vixtest::PlayerLibrary lib;
    const VixMvPlyDelegateParameters* d = vixMvPly_GetDefaultDelegateParameters();
    EXPECT_EQ(d->NumWorkers, 7);
    EXPECT_EQ(d->WorkerMask, -1);
    EXPECT_EQ(d->AffinityMasks[3], uint64_t(0x5A5A5A5A));
    EXPECT_EQ(d->Priorities[7], 0x5A5A5A5A);
    VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
    ASSERT_NE(h, nullptr);
    const uint64_t masks[8] = {1, 2, 4, 8, 16, 32, 64, 128};
    const int32_t priorities[8] = {};
    // The count and the mask have different limits: 12 is stored as 8 workers with a mask of seven
    // bits (0x7F), while 3 gives three bits (0x7).
    vixMvPly_SetDelegateParameters(h, 12, masks, priorities);
    EXPECT_EQ(vixMvPly_GetDelegateParameters(h)->NumWorkers, 8);
    EXPECT_EQ(vixMvPly_GetDelegateParameters(h)->WorkerMask, 0x7F);
    vixMvPly_SetDelegateParameters(h, 3, masks, priorities);
    EXPECT_EQ(vixMvPly_GetDelegateParameters(h)->WorkerMask, 0x7);
    vixMvPly_Destroy(h);
    int32_t flag = 5;
    EXPECT_EQ(vixMvPly_AtomicExchange(&flag, 9), 5);
    EXPECT_EQ(flag, 9);
}

TEST(VixMvPlyHandle, CreationTextsInTurnAndNothingLeaks)
{
    vixtest::PlayerLibrary lib;
    // A size above 0 makes creation include the fixed read buffer, so that step's text can appear
    // in the sequence too.
    const VixMvPlyCreateParam fixed{32768};
    const char* texts[] = {"E05063001M:Can't allocate handle object memory.",
                           "E08102001M:Can't allocate cs handle memory.",
                           "E05063002M:Can't allocate internal heap memory.",
                           "E05063006M:Can't create input SJ for header analyze input.",
                           "E05063057M:Can't create VxfDemux Handle.",
                           "E05063058M:Can't create output SJ for analyze header output.",
                           "E05070601M:Can't create SJ for memory playback.",
                           "E13080701M:Can't create SJ for fixed read buffer.",
                           "E13110701M:Can't allocate Delegate Parameters for handle."};
    const uint32_t before = lib.used();
    // This run that never fails also measures: its Count afterwards is the number of allocations
    // one creation makes, and so the upper bound of the loop over k.
    FailingAllocator never(lib.allocator(), 0);
    VixMvPly* h = vixMvPly_Create(&never.Base, &fixed);
    ASSERT_NE(h, nullptr);
    vixMvPly_Destroy(h);
    EXPECT_EQ(never.Live, 0);
    // Some steps allocate more than once: the texts come in creation order, each for its steps.
    std::vector<std::string> lastTexts;
    for (int32_t k = 1; k <= never.Count; ++k)
    {
        SCOPED_TRACE(k);
        Numbered seen;
        FailingAllocator failing(lib.allocator(), k);
        EXPECT_EQ(vixMvPly_Create(&failing.Base, &fixed), nullptr);
        ASSERT_FALSE(Numbered::seen().empty());
        // Neighbouring repeats are folded: a step with two allocations fails for two values of k
        // with the same text and is listed once. A text that came back out of turn would be added
        // again and break the comparison.
        if (lastTexts.empty() || lastTexts.back() != Numbered::seen().back().first)
            lastTexts.push_back(Numbered::seen().back().first);
        // A failed creation must itself give back everything it obtained before the k-th
        // allocation, since the caller gets no handle to destroy.
        EXPECT_EQ(failing.Live, 0);
    }
    EXPECT_EQ(lastTexts, std::vector<std::string>(std::begin(texts), std::end(texts)));
    EXPECT_EQ(lib.used(), before);
    h = vixMvPly_Create(&never.Base, &fixed);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->FixedRead->BufferSize, 32768u);
    EXPECT_EQ(h->FixedRead->ExtraSize, 10240u);
    vixMvPly_Destroy(h);
    EXPECT_EQ(never.Live, 0);
    const VixMvPlyCreateParam none{0};
    h = vixMvPly_Create(lib.allocator(), &none);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->FixedRead, nullptr);
    vixMvPly_Destroy(h);
}

TEST(VixMvPlyHandle, CallerMemoryFitsExactlyAndOneByteLessFails)
{
    vixtest::PlayerLibrary lib;
    for (int32_t fixedSize : {0, 20480})
    {
        SCOPED_TRACE(fixedSize);
        const VixMvPlyCreateParam param{fixedSize};
        // One size has to do for every start offset below, so it must already cover what aligning
        // an odd address costs.
        const uint32_t size = vixMvPly_CalcHandleWorkSize(&param);
        for (size_t offset : {0, 1, 3, 4})
        {
            // The 8 spare bytes keep the shifted area inside the vector: at the largest offset, 4,
            // it ends at size + 4.
            std::vector<uint8_t> memory(size + 8);
            VixMvPly* h = vixMvPly_CreateWithWork(memory.data() + offset, int32_t(size), &param);
            ASSERT_NE(h, nullptr) << offset;
            EXPECT_EQ(h->Allocator, nullptr);
            vixMvPly_Destroy(h);
            // Made only after the successful creation, so the log holds nothing but the texts of
            // the creation that is one byte short.
            Numbered seen;
            EXPECT_EQ(vixMvPly_CreateWithWork(memory.data() + offset, int32_t(size - 1), &param), nullptr);
            ASSERT_FALSE(Numbered::seen().empty());
            // The delegate parameters are the last piece taken from the caller's memory, so a
            // single missing byte shows up there and not at an earlier step.
            EXPECT_EQ(Numbered::seen().back().first,
                      "E13110702M:Cannot allocate memory for DelegateParameters.");
        }
    }
    Numbered seen;
    uint8_t byte;
    EXPECT_EQ(vixMvPly_CreateWithWork(nullptr, 100, nullptr), nullptr);
    EXPECT_EQ(vixMvPly_CreateWithWork(&byte, -1, nullptr), nullptr);
    // A size of 1 passes the argument check that stops null memory and -1, and fails one step
    // later, when the handle object does not fit.
    EXPECT_EQ(vixMvPly_CreateWithWork(&byte, 1, nullptr), nullptr);
    // One past the maximum and a negative size are both turned down at the fixed read buffer, with
    // the same text as running out of memory there.
    const VixMvPlyCreateParam tooBig{int32_t(VIXMVPLY_MAX_BUFFER_SIZE + 1)};
    EXPECT_EQ(vixMvPly_Create(lib.allocator(), &tooBig), nullptr);
    const VixMvPlyCreateParam negative{-5};
    EXPECT_EQ(vixMvPly_Create(lib.allocator(), &negative), nullptr);
    std::vector<std::string> texts;
    for (const auto& [text, number] : Numbered::seen())
        texts.push_back(text);
    EXPECT_EQ(texts,
              (std::vector<std::string>{"E10051203M:Passed illegal memory or memory size to vixMvPly_Create.",
                                        "E10051203M:Passed illegal memory or memory size to vixMvPly_Create.",
                                        "E10051204M:Can't allocate handle object memory.",
                                        "E13080701M:Can't create SJ for fixed read buffer.",
                                        "E13080701M:Can't create SJ for fixed read buffer."}));
}

TEST(VixMvPlyHandle, WithoutInitialisationNothingIsMade)
{
    vixtest::PlayerLibrary lib;
    // Undoes the initialisation made by the fixture. The heap is separate and still there, so the
    // missing initialisation is the only reason for the failures below.
    vixMvPly_Finalize();
    Numbered seen;
    std::vector<uint8_t> memory(vixMvPly_CalcHandleWorkSize(nullptr));
    EXPECT_EQ(vixMvPly_Create(lib.allocator(), nullptr), nullptr);
    EXPECT_EQ(vixMvPly_CreateWithWork(memory.data(), int32_t(memory.size()), nullptr), nullptr);
    ASSERT_EQ(Numbered::seen().size(), 2u);
    // The two entry points report the same words under different codes, so the order of the
    // entries tells which call gave which.
    EXPECT_EQ(Numbered::seen()[0].first, "E09031803M:vixMvPly_Create was called without Initialization.");
    EXPECT_EQ(Numbered::seen()[1].first, "E10051202M:vixMvPly_Create was called without Initialization.");
}

TEST(VixMvPlyHandle, SettersAndDestroyingInAnotherStatus)
{
    vixtest::PlayerLibrary lib;
    const uint32_t before = lib.used();
    VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(vixMvPly_GetStatus(h), VIXMVPLY_STATUS_STOP);
    EXPECT_FLOAT_EQ(h->BufferingTime, 1.0f);
    EXPECT_EQ(h->AudioOutputSamples, 16384);
    EXPECT_EQ(h->MainTrackSelection, 100);
    EXPECT_EQ(h->BytesPerSample, 2);
    {
        Numbered seen;
        // A negative count is reported and latched as an error, yet it is still stored, as the
        // check for -1 below shows.
        vixMvPly_SetNumPrefetchFrames(h, -1);
        ASSERT_EQ(Numbered::seen().size(), 1u);
        EXPECT_EQ(Numbered::seen()[0].first, "E10120701M:the parameter 'nframes' must be 0 or more.");
        EXPECT_EQ(h->PrefetchFrames, -1);
        EXPECT_EQ(vixMvPly_GetErrorLatch(h), 1);
    }
    vixMvPly_SetAudioOutputBufferSamples(h, -20); // counts as 0
    EXPECT_EQ(h->AudioOutputSamples, 0);
    vixMvPly_SetAudioSampleFormat(h, 1);
    EXPECT_EQ(h->BytesPerSample, 4);
    Numbered seen;
    // Sets the status directly, so that destruction meets a playing handle without a whole
    // playback having to run.
    h->Status.store(VIXMVPLY_STATUS_PLAYING);
    vixMvPly_Destroy(h);
    ASSERT_EQ(Numbered::seen().size(), 1u);
    EXPECT_EQ(Numbered::seen()[0].first, "E05063009M:Don't call vixMvPly_Destroy() at illigal status");
    EXPECT_EQ(Numbered::seen()[0].second, 5);
    // The wrong status is only reported: the handle is destroyed all the same and its memory
    // returns to the heap.
    EXPECT_EQ(lib.used(), before);
}
