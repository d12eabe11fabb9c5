// Coded notification, result codes, critical sections, the second sink, banners, the bounded string
// wrappers and the tag directory.
#include "tests/vix/support/ErrorRecorder.h"
#include "vix/base/VixBase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Results 0 and -1 to -6 each have a text of their own. The cases -7 and 1 stand just outside that
// range on either side and must both fall back to "Unknown Error.".
TEST(VixErr, CodeTextsFollowTheResultTable)
{
    vixtest::ErrorRecorder recorder;
    const struct
    {
        int32_t result;
        const char* text;
    } cases[] = {
        {0, "E2008070304:<No Error>"},
        {-1, "E2008070304:Some kind of error."},
        {-2, "E2008070304:Invalid parameter."},
        {-3, "E2008070304:Failed to allocate memory."},
        {-4, "E2008070304:Thread-unsafe function has been executed in parallel."},
        {-5, "E2008070304:Function not implemented."},
        {-6, "E2008070304:Initialize the library before calling this function."},
        {-7, "E2008070304:Unknown Error."},
        {1, "E2008070304:Unknown Error."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.result);
        recorder.clear();
        vixErr_NotifyCode(0, "E2008070304", c.result);
        ASSERT_EQ(recorder.coded(), std::vector<std::string>{c.text});
    }
    // A long code is cut to the buffer, never overrun.
    recorder.clear();
    // The 400 digits alone are longer than the result may be: 255 characters come out, which with
    // the terminator makes 256 bytes.
    std::string longCode(400, '9');
    vixErr_NotifyCode(0, longCode.c_str(), -2);
    ASSERT_EQ(recorder.coded().size(), 1u);
    EXPECT_EQ(recorder.coded()[0].size(), 255u);
}

TEST(VixErr, CountsWithAndWithoutCallbacks)
{
    // The counters must move even with no callback installed. They outlive a single test, so they
    // are reset first; kind 0 then counts as an error and kind 1 as a warning.
    vixErr_SetCallbacks(nullptr, nullptr, 0);
    vixErr_ResetCounts();
    vixErr_NotifyText(0, "E1:one");
    vixErr_Notify(1, "E2:two", 0, 0, nullptr);
    EXPECT_EQ(vixErr_GetErrorCount(), 1u);
    EXPECT_EQ(vixErr_GetWarningCount(), 1u);
    EXPECT_NE(vixBanner_Get(VIX_BANNER_BASE), nullptr);

    // Warning mode 1 keeps warnings from the second callback only.
    static std::vector<std::string> first, second;
    // Lambdas without captures are needed for plain function pointers, so the lists are static.
    // They would keep their entries if the test ran twice in one process, hence the clearing.
    first.clear();
    second.clear();
    vixErr_SetCallbacks([](const char* t, intptr_t, intptr_t, void*) { first.emplace_back(t); },
                        [](const char* t, intptr_t, intptr_t, void*) { second.emplace_back(t); }, 1);
    vixErr_Notify(1, "W", 0, 0, nullptr);
    vixErr_Notify(0, "E", 0, 0, nullptr);
    vixErr_SetCallbacks(nullptr, nullptr, 0);
    EXPECT_EQ(first, (std::vector<std::string>{"W", "E"}));
    EXPECT_EQ(second, (std::vector<std::string>{"E"}));

    vixtest::ErrorRecorder recorder;
    // Only the two %d are replaced, by 40 and 47; the (8) is literal text.
    vixErr_NotifyFormat(0, "E06100311:UTF header size error. (%d)+(8)>(%d)", 40, 47);
    EXPECT_TRUE(recorder.sawCoded("E06100311:UTF header size error. (40)+(8)>(47)"));
}

// A message raised inside a callback reaches no callback on that thread; other threads keep theirs.
TEST(VixErr, ReentryIsGuardedPerThread)
{
    static std::vector<std::string> seen;
    // The callback runs on the test's thread and on the one it starts, and both append to the
    // list.
    static std::mutex seenLock;
    seen.clear();
    vixErr_SetCallbacks(
        [](const char* t, intptr_t, intptr_t, void*)
        {
            {
                // The lock ends with this inner scope, before anything is raised below. If it were
                // still held at the join, the callback for "other" would wait for it while this
                // thread waits for that callback: a deadlock.
                std::lock_guard<std::mutex> hold(seenLock);
                seen.emplace_back(t);
            }
            // Only "outer" raises more messages; the nested callback run for "other" stops here,
            // so no chain of threads builds up.
            if (std::strcmp(t, "outer") == 0)
            {
                vixErr_NotifyText(0, "inner");
                std::thread other([] { vixErr_NotifyText(0, "other"); });
                // Joining inside the callback guarantees that "other" is recorded before the outer
                // call returns, which fixes the order compared below.
                other.join();
            }
        },
        nullptr, 0);
    vixErr_ResetCounts();
    vixErr_NotifyText(0, "outer");
    vixErr_SetCallbacks(nullptr, nullptr, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"outer", "other"}));
    // Outer, inner and other: a message held back from the callback is still counted.
    EXPECT_EQ(vixErr_GetErrorCount(), 3u);
}

TEST(VixCs, NestingOwnerAndMismatch)
{
    vixtest::ErrorRecorder recorder;
    // One spare byte lets the area start at an odd address, so the create call has to align the
    // object itself within VIX_CS_WORK_SIZE bytes.
    alignas(8) unsigned char area[VIX_CS_WORK_SIZE + 1];
    VixCs* cs = vixCs_Create(area + 1, VIX_CS_WORK_SIZE);
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(cs) % 8, 0u);
    EXPECT_NE(vixBanner_Get(VIX_BANNER_CS), nullptr);
    vixCs_Enter(cs);
    // The owning thread may enter again without blocking; the owner goes back to 0 only when both
    // entries have been left.
    vixCs_Enter(cs);
    EXPECT_EQ(vixCs_GetEntryCount(cs), 2);
    EXPECT_NE(vixCs_GetOwner(cs), 0u);
    vixCs_Leave(cs);
    vixCs_Leave(cs);
    EXPECT_EQ(vixCs_GetEntryCount(cs), 0);
    EXPECT_EQ(vixCs_GetOwner(cs), 0u);
    EXPECT_TRUE(recorder.coded().empty());
    // A leave without an enter is reported, and the count stays at 0 instead of going to -1.
    vixCs_Leave(cs);
    EXPECT_EQ(recorder.coded(),
              std::vector<std::string>{
                  "E2010062901:Mismatch of the number of entering and leaving to critical section."});
    EXPECT_EQ(vixCs_GetEntryCount(cs), 0);

    recorder.clear();
    vixCs_Enter(cs);
    vixCs_Destroy(cs);
    EXPECT_EQ(recorder.coded(),
              std::vector<std::string>{"E2010062902:Critical section object will be deleted while "
                                       "some process is still in the section."});
    recorder.clear();
    // The two calls give the same text for a null pointer, so only the code, ending in 304 or 305,
    // tells which one it was.
    vixCs_Enter(nullptr);
    vixCs_Leave(nullptr);
    EXPECT_EQ(recorder.coded(),
              (std::vector<std::string>{"E2008070304:Invalid parameter.", "E2008070305:Invalid parameter."}));
}

TEST(VixCs, ExcludesOtherThreads)
{
    alignas(8) unsigned char area[VIX_CS_WORK_SIZE];
    VixCs* cs = vixCs_Create(area, sizeof area);
    // A plain int on purpose: without exclusion, increments from the four threads could overwrite
    // each other and the sum would miss 4 * 20000 = 80000.
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 20000; ++i)
                {
                    vixCs_Enter(cs);
                    ++counter;
                    vixCs_Leave(cs);
                }
            });
    // All threads must be done before the counter is read and the section destroyed.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
    vixCs_Destroy(cs);
}

TEST(VixErrSink, LevelMinusOneSilences)
{
    vixtest::ErrorRecorder recorder;
    EXPECT_NE(vixBanner_Get(VIX_BANNER_ERR), nullptr);
    VIXERR_Notify("first");
    VIXERR_SetLevel(0xFFFFFFFFu);
    EXPECT_EQ(VIXERR_GetLevel(), 0xFFFFFFFFu);
    VIXERR_Notify("second");
    // The level is restored before the comparison, which shows that "second" was dropped and not
    // merely held until the level allowed it.
    VIXERR_SetLevel(0);
    EXPECT_EQ(recorder.sink(), std::vector<std::string>{"first"});
    VIXERR_SetCallback(nullptr, nullptr); // the default ignores the text
    VIXERR_Notify("third");
    EXPECT_EQ(recorder.sink(), std::vector<std::string>{"first"});
}

TEST(VixCrw, BoundedCopyAndAppend)
{
    char buffer[8];
    // Filling the buffer with 'x' leaves no terminator in it, so the string comparisons pass only
    // if the wrapper writes one. Eight bytes hold seven characters and the terminator.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_STREQ(vixCrw_StrCpy(buffer, sizeof buffer, "abcdefghij"), "abcdefg");
    // The count limits the characters taken from the source, here 2, apart from the limit set by
    // the buffer.
    EXPECT_STREQ(vixCrw_StrNCpy(buffer, sizeof buffer, "abcdef", 2), "ab");
    EXPECT_STREQ(vixCrw_StrCat(buffer, sizeof buffer, "cdefghi"), "abcdefg");
    vixCrw_StrCpy(buffer, sizeof buffer, "ab");
    EXPECT_STREQ(vixCrw_StrNCat(buffer, sizeof buffer, "cdef", 1), "abc");
    // The return value is the length of the whole text, "12345-678" with 9 characters, although
    // only the first 7 fit.
    EXPECT_EQ(vixCrw_SNPrintf(buffer, sizeof buffer, "%d-%d", 12345, 678), 9);
    EXPECT_STREQ(buffer, "12345-6");
    EXPECT_EQ(vixCrw_FOpen("/nonexistent/folder/file", "rb"), nullptr);
    vixCrw_ZeroMemory(buffer, sizeof buffer);
    EXPECT_EQ(buffer[7], 0);
    vixCrw_Initialize();
    EXPECT_STREQ(vixBanner_Get(VIX_BANNER_CRW), "\nVIX CRW:WIN/PCx64 Ver.0.84 Build:Jun  1 2016 13:19:05\n");
}

TEST(VixTag, WriteAndFindRecords)
{
    unsigned char buffer[16 * 3 + 4 + 3 + 5] = {};
    unsigned char* at = buffer;
    // The name keeps seven characters, so "FIRSTTAGX" becomes "FIRSTTA". The size passed in
    // includes the 16 header bytes, but the header stores the payload size alone: 20 becomes 4.
    vixTag_WriteHeader(at, "FIRSTTAGX", 16 + 4);
    EXPECT_EQ(std::memcmp(at,
                          "FIRSTTA\0"
                          "0000004\0",
                          16),
              0);
    std::memcpy(at + 16, "abcd", 4);
    // Records follow each other without padding: the second starts at 20 and the third at 20 + 19
    // = 39, an odd offset.
    at += 20;
    vixTag_WriteHeader(at, "STOP", 16 + 3);
    at += 19;
    vixTag_WriteHeader(at, "LAST", 16 + 5);
    const void* payload = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(vixTag_Find(buffer, sizeof buffer, "FIRSTTA", nullptr, &payload, &size), 1);
    EXPECT_EQ(payload, buffer + 16);
    EXPECT_EQ(size, 4u);
    ASSERT_EQ(vixTag_Find(buffer, sizeof buffer, "LAST", nullptr, &payload, &size), 1);
    EXPECT_EQ(size, 5u);
    // The search meets the stop name before it reaches "LAST" and gives up. The payload pointer
    // left by the previous hit must be cleared as well.
    EXPECT_EQ(vixTag_Find(buffer, sizeof buffer, "LAST", "STOP", &payload, &size), 0);
    EXPECT_EQ(payload, nullptr);
    // A record whose size runs past the buffer ends the search.
    EXPECT_EQ(vixTag_Find(buffer, sizeof buffer - 1, "LAST", nullptr, &payload, &size), 0);
}

} // namespace
