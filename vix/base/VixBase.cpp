/*
 * Holds the library's shared base services: error notification with counters, a separate text
 * sink, critical sections built in caller memory, bounded string wrappers and a directory of
 * tagged records. Reports from the critical sections go through vixErr_Notify, which calls up to
 * two callbacks and counts the report between them. The state is file-scope atomics that start
 * with usable defaults, so reports can be raised before any callback is set. A thread-local flag
 * keeps a callback from being re-entered by what it raises itself.
 */
#include "vix/base/VixBase.h"

#include "vix/base/VixCsInline.h"

#include "port/sys/Clock.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

namespace
{

// ---- banners ---------------------------------------------------------------------------------------

constexpr const char* bannerTexts[VIX_BANNER_COUNT] = {
    "\nVIX Heap/PCx64 Ver.1.21.03 Build:Jun  1 2016 13:17:50\n",
    "\nVIX Base/PCx64 Ver.2.41.00 Build:Jun  1 2016 13:17:53\n",
    "\nVIX Critical Section/PCx64 Ver.1.00.13 Build:Jun  1 2016 13:17:53\n",
    "\nVIX MvCore/PCx64 Ver.1.26.02 Build:Jun  1 2016 13:19:14\n",
    "\nVIX Movie/PCx64 Ver.4.06.00 Build:Jun  1 2016 13:19:19\n",
    "\nVIX CRW:WIN/PCx64 Ver.0.84 Build:Jun  1 2016 13:19:05\n",
    "\nVIX DLG/PCx64 Ver.1.22 Build:Jun  1 2016 13:19:05\n",
    "\nVIX CRS/PCx64 Ver.1.06 Build:Jun  1 2016 13:19:05\n",
    "\nVIX ERR/PCx64 Ver.1.01 Build:Jun  1 2016 13:19:05\n",
};
// Null until the matching vixBanner_Record call, so vixBanner_Get also tells whether a part has
// been used; vixBanner_Text gives the text either way.
std::atomic<const char*> recordedBanners[VIX_BANNER_COUNT];

// ---- notification state ----------------------------------------------------------------------------

std::atomic<VixErrCallback> firstCallback{nullptr};
std::atomic<VixErrCallback> secondCallback{nullptr};
std::atomic<uint32_t> warningMode{0};
std::atomic<uint32_t> errorCount{0};
std::atomic<uint32_t> warningCount{0};
// Set while this thread runs a callback: what it raises then reaches no callback.
thread_local bool inCallback = false;

// The destructor clears the flag instead of restoring an earlier value, so guards must not nest.
// vixErr_Notify ensures this by creating one only when the flag was clear on entry.
struct CallbackGuard
{
    CallbackGuard() { inCallback = true; }
    ~CallbackGuard() { inCallback = false; }
};

struct ResultText
{
    int32_t code;
    const char* text;
};
// The last entry ends the table through its null text, not its code, because code 0 is also a real
// result.
constexpr ResultText resultTexts[] = {
    {0, "<No Error>"},
    {-1, "Some kind of error."},
    {-2, "Invalid parameter."},
    {-3, "Failed to allocate memory."},
    {-4, "Thread-unsafe function has been executed in parallel."},
    {-5, "Function not implemented."},
    {-6, "Initialize the library before calling this function."},
    {0, nullptr},
};

// ---- second sink -----------------------------------------------------------------------------------

void ignoreText(void*, const char*) {}
// Starts as a function that does nothing, and null is replaced by it on registration, so
// VIXERR_Notify can call the pointer without a check.
std::atomic<VixErrSinkCallback> sinkCallback{ignoreText};
std::atomic<void*> sinkUser{nullptr};
std::atomic<uint32_t> sinkLevel{0};

} // namespace

void vixBanner_Record(VixBanner banner)
{
    if (banner >= 0 && banner < VIX_BANNER_COUNT)
        recordedBanners[banner].store(bannerTexts[banner], std::memory_order_relaxed);
}

const char* vixBanner_Get(VixBanner banner)
{
    return banner >= 0 && banner < VIX_BANNER_COUNT ? recordedBanners[banner].load(std::memory_order_relaxed)
                                                    : nullptr;
}

const char* vixBanner_Text(VixBanner banner)
{
    return banner >= 0 && banner < VIX_BANNER_COUNT ? bannerTexts[banner] : nullptr;
}

// ---- notification ----------------------------------------------------------------------------------

void vixErr_Notify(int32_t level, const char* text, intptr_t parameter1, intptr_t parameter2, void* user)
{
    vixBanner_Record(VIX_BANNER_BASE);
    // Read once on entry: a report raised inside a callback on this thread is still counted below
    // but reaches neither callback, which stops endless recursion.
    const bool reach = !inCallback;
    if (reach)
        if (VixErrCallback first = firstCallback.load(std::memory_order_acquire))
        {
            CallbackGuard guard;
            first(text, parameter1, parameter2, user);
        }
    // Counting comes after the first callback, so a counter read from there does not yet include
    // this report, while the second callback sees it included. Any level other than the warning
    // level counts as an error.
    if (level == VIX_ERR_LEVEL_WARNING)
        warningCount.fetch_add(1, std::memory_order_relaxed);
    else
        errorCount.fetch_add(1, std::memory_order_relaxed);
    if (!reach) return;
    // Mode 1 keeps warnings from the second callback only; the first has already run and the count
    // has already gone up.
    if (warningMode.load(std::memory_order_relaxed) == 1 && level == VIX_ERR_LEVEL_WARNING) return;
    if (VixErrCallback second = secondCallback.load(std::memory_order_acquire))
    {
        CallbackGuard guard;
        second(text, parameter1, parameter2, user);
    }
}

void vixErr_NotifyText(int32_t level, const char* text)
{
    vixErr_Notify(level, text, 0, 0, nullptr);
}

// The format must suit two int32_t values, which are also passed on as raw parameters. Text beyond
// 255 characters is cut. The buffer belongs to the thread and is reused by its next call here, so
// a callback that wants to keep the text must copy it.
void vixErr_NotifyFormat(int32_t level, const char* format, int32_t parameter1, int32_t parameter2)
{
    thread_local char buffer[256];
    vixCrw_SNPrintf(buffer, sizeof buffer, format, parameter1, parameter2);
    vixErr_Notify(level, buffer, parameter1, parameter2, nullptr);
}

// Joins code and result text with a colon: code "E1" with result -2 becomes "E1:Invalid
// parameter.". A null code leaves just the colon and the result text.
void vixErr_NotifyCode(int32_t level, const char* code, int32_t result)
{
    thread_local char buffer[256];
    std::memset(buffer, 0, sizeof buffer);
    vixCrw_StrCpy(buffer, sizeof buffer, code ? code : "");
    vixCrw_StrCat(buffer, sizeof buffer, ":");
    vixCrw_StrCat(buffer, sizeof buffer, vixErr_GetResultText(result));
    vixErr_Notify(level, buffer, 0, 0, nullptr);
}

void vixErr_SetCallbacks(VixErrCallback first, VixErrCallback second, uint32_t mode)
{
    firstCallback.store(first, std::memory_order_release);
    secondCallback.store(second, std::memory_order_release);
    warningMode.store(mode, std::memory_order_relaxed);
}

uint32_t vixErr_GetErrorCount()
{
    return errorCount.load(std::memory_order_relaxed);
}

uint32_t vixErr_GetWarningCount()
{
    return warningCount.load(std::memory_order_relaxed);
}

void vixErr_ResetCounts()
{
    errorCount.store(0, std::memory_order_relaxed);
    warningCount.store(0, std::memory_order_relaxed);
}

const char* vixErr_GetResultText(int32_t result)
{
    for (const ResultText& entry : resultTexts)
    {
        // The end mark must be tested before the code, or its 0 could match and return null. An
        // unlisted result such as -9 stops here and gets the fallback text.
        if (!entry.text) break;
        if (entry.code == result) return entry.text;
    }
    return "Unknown Error.";
}

// ---- critical sections -----------------------------------------------------------------------------

VixCs* vixCs_Create(void* work, uint32_t size)
{
    vixBanner_Record(VIX_BANNER_CS);
    // Rounding up to an 8-byte boundary can skip up to 7 bytes, so the work area needs that much
    // on top of the object. For example, a work address ending in 0x3 moves on 5 bytes to 0x8.
    if (!work || size < sizeof(VixCs) + 7)
    {
        vixErr_NotifyText(0, "E2006081802:InitializeCriticalSection function has failed.");
        return nullptr;
    }
    std::memset(work, 0, size);
    uintptr_t at = (reinterpret_cast<uintptr_t>(work) + 7) & ~uintptr_t(7);
    return new (reinterpret_cast<void*>(at)) VixCs;
}

// A section still held is reported but torn down all the same. The memory stays with the caller,
// who supplied it to vixCs_Create.
void vixCs_Destroy(VixCs* cs)
{
    if (!cs) return;
    if (cs->count.load(std::memory_order_relaxed) > 0)
        vixErr_NotifyText(0,
                          "E2010062902:Critical section object will be deleted while some process is still "
                          "in the section.");
    cs->~VixCs();
    std::memset(static_cast<void*>(cs), 0, sizeof(VixCs));
}

// Slow path that waits until the owner field is 0 and then claims it. self must not be 0, since 0
// marks a free section.
void vixCsEnterContended(VixCs* cs, uint32_t self)
{
    // One poller at a time; the others sleep in the line's lock.
    cs->line.lock();
    for (uint32_t round = 0;; ++round)
    {
        // Reset each round because a failed exchange writes the value it found into it. The plain
        // load comes first so that waiting does not keep attempting writes to a held section; a
        // spurious failure of the weak exchange only costs another round.
        uint32_t seen = 0;
        if (cs->owner.load(std::memory_order_relaxed) == 0 &&
            cs->owner.compare_exchange_weak(seen, self, std::memory_order_acquire, std::memory_order_relaxed))
            break;
        // The wait grows gentler with time: rounds 0 to 255 spin, 256 to 319 yield, 320 to 399
        // sleep 20 microseconds each, and later ones 200.
        if (round < 256)
        {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        else if (round < 320)
            std::this_thread::yield();
        else
            port::sys::sleepUs(round < 400 ? 20 : 200);
    }
    // Released once ownership is won, so the next waiter can start polling while this thread is
    // inside the section.
    cs->line.unlock();
    cs->count.store(1, std::memory_order_relaxed);
}

void vixCsLeaveMismatch()
{
    vixErr_NotifyText(0, "E2010062901:Mismatch of the number of entering and leaving to critical section.");
}

void vixCs_Enter(VixCs* cs)
{
    if (!cs)
    {
        vixErr_NotifyCode(0, "E2008070304", VIX_ERR_PARAM);
        return;
    }
    vixCsEnterInline(cs);
}

void vixCs_Leave(VixCs* cs)
{
    if (!cs)
    {
        vixErr_NotifyCode(0, "E2008070305", VIX_ERR_PARAM);
        return;
    }
    vixCsLeaveInline(cs);
}

// A null section reads as 0, the same as one nobody holds. For a thread that is not the owner the
// value is only a snapshot.
int32_t vixCs_GetEntryCount(const VixCs* cs)
{
    return cs ? cs->count.load(std::memory_order_relaxed) : 0;
}

uint32_t vixCs_GetOwner(const VixCs* cs)
{
    return cs ? cs->owner.load(std::memory_order_relaxed) : 0;
}

// ---- second error sink -----------------------------------------------------------------------------

void VIXERR_SetCallback(VixErrSinkCallback callback, void* user)
{
    vixBanner_Record(VIX_BANNER_ERR);
    sinkCallback.store(callback ? callback : ignoreText, std::memory_order_release);
    sinkUser.store(user, std::memory_order_release);
}

void VIXERR_Notify(const char* text)
{
    // The level works only as a mute switch: 0xFFFFFFFF silences the sink and any other value lets
    // every text through. This path uses neither the counters nor the callback flag of
    // vixErr_Notify.
    if (sinkLevel.load(std::memory_order_relaxed) == 0xFFFFFFFFu) return;
    sinkCallback.load(std::memory_order_acquire)(sinkUser.load(std::memory_order_acquire), text);
}

void VIXERR_SetLevel(uint32_t level)
{
    sinkLevel.store(level, std::memory_order_relaxed);
}

uint32_t VIXERR_GetLevel()
{
    return sinkLevel.load(std::memory_order_relaxed);
}

// ---- runtime wrappers ------------------------------------------------------------------------------

void vixCrw_Initialize()
{
    vixBanner_Record(VIX_BANNER_CRW);
}

// Copies at most dstSize - 1 characters and always terminates, cutting silently: "abcdef" into 4
// bytes gives "abc". A null source gives an empty string.
char* vixCrw_StrNCpy(char* dst, size_t dstSize, const char* src, size_t count)
{
    if (!dst || dstSize == 0) return dst;
    size_t n = 0;
    // count is tested before src[n] is read, so a source without a terminator is fine as long as
    // count stays within it.
    if (src)
        while (n < count && n + 1 < dstSize && src[n])
            ++n;
    std::memcpy(dst, src, n);
    dst[n] = 0;
    return dst;
}

char* vixCrw_StrCpy(char* dst, size_t dstSize, const char* src)
{
    return vixCrw_StrNCpy(dst, dstSize, src, SIZE_MAX);
}

char* vixCrw_StrNCat(char* dst, size_t dstSize, const char* src, size_t count)
{
    if (!dst || dstSize == 0) return dst;
    size_t used = strnlen(dst, dstSize);
    if (used == dstSize) return dst; // not terminated: leave it as it is
    // At least one byte is left here, and the copy starts on the old terminator. With "abc" in 8
    // bytes, 5 remain, room for 4 more characters and the new terminator.
    vixCrw_StrNCpy(dst + used, dstSize - used, src, count);
    return dst;
}

char* vixCrw_StrCat(char* dst, size_t dstSize, const char* src)
{
    return vixCrw_StrNCat(dst, dstSize, src, SIZE_MAX);
}

// Returns -1 without a buffer; otherwise the result is that of vsnprintf, the full length wanted,
// so a value of dstSize or more means the text was cut.
int vixCrw_VSNPrintf(char* dst, size_t dstSize, const char* format, va_list args)
{
    if (!dst || dstSize == 0) return -1;
    return std::vsnprintf(dst, dstSize, format, args);
}

int vixCrw_SNPrintf(char* dst, size_t dstSize, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vixCrw_VSNPrintf(dst, dstSize, format, args);
    va_end(args);
    return n;
}

int vixCrw_SPrintf(char* dst, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = std::vsprintf(dst, format, args);
    va_end(args);
    return n;
}

FILE* vixCrw_FOpen(const char* path, const char* mode)
{
    return path && mode ? std::fopen(path, mode) : nullptr;
}

void vixCrw_Sleep(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void vixCrw_ZeroMemory(void* buffer, size_t length)
{
    if (buffer && length) std::memset(buffer, 0, length);
}

// ---- tag directory ---------------------------------------------------------------------------------

void vixTag_WriteHeader(void* header, const char* tag, uint32_t recordSize)
{
    char* h = static_cast<char*>(header);
    std::memset(h, 0, VIX_TAG_HEADER_SIZE);
    vixCrw_StrNCpy(h, 8, tag, 7);
    const uint32_t payload = recordSize >= VIX_TAG_HEADER_SIZE ? recordSize - VIX_TAG_HEADER_SIZE : 0;
    std::snprintf(h + 8, 8, "%07x", payload & 0x0FFFFFFFu);
}

namespace
{
// Stops at the first character that is not a hex digit, so an empty field reads as 0. Seven digits
// give at most 0x0FFFFFFF, which cannot overflow the result.
uint32_t readTagSize(const unsigned char* field)
{
    uint32_t value = 0;
    for (int i = 0; i < 7; ++i)
    {
        unsigned c = field[i];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        value = value * 16 + digit;
    }
    return value;
}
} // namespace

// Walks the records from the start and returns 1 with the first match, or 0 with both outputs
// cleared. Tags are compared over 7 characters at most, the length vixTag_WriteHeader keeps.
int vixTag_Find(const void* buffer, uint32_t size, const char* tag, const char* stopTag, const void** payload,
                uint32_t* payloadSize)
{
    const auto* p = static_cast<const unsigned char*>(buffer);
    // 64 bits wide so that adding a header and a body size cannot wrap past the 32-bit size limit.
    uint64_t at = 0;
    while (p && tag && at + VIX_TAG_HEADER_SIZE <= size)
    {
        const char* recordTag = reinterpret_cast<const char*>(p + at);
        const uint32_t body = readTagSize(p + at + 8);
        // Tested before the body is checked against the buffer, so a stop record ends the search
        // whatever its size field says. It also wins if both tags are equal.
        if (stopTag && std::strncmp(recordTag, stopTag, 7) == 0) break;
        if (at + VIX_TAG_HEADER_SIZE + body > size) break;
        if (std::strncmp(recordTag, tag, 7) == 0)
        {
            if (payload) *payload = p + at + VIX_TAG_HEADER_SIZE;
            if (payloadSize) *payloadSize = body;
            return 1;
        }
        // Moves on by at least a header even when the body is empty, so the loop always ends.
        at += VIX_TAG_HEADER_SIZE + body;
    }
    if (payload) *payload = nullptr;
    if (payloadSize) *payloadSize = 0;
    return 0;
}
