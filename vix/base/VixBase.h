#pragma once
// Video library base services: coded error notification, result codes, the library's critical
// sections, the second error sink, version banners, bounded string wrappers and the tag directory.
//
// Error convention of the whole video library: operations return 1/0, a pointer or null and never
// throw; every failure is a coded text ("E" + digits + module letter + ":" + message) handed to
// vixErr_Notify, which counts it and calls up to two process-wide callbacks. The product installs
// none; tests install a recorder with vixErr_SetCallbacks.
// Threading: notification may be called from any thread. Counts are relaxed atomics; a message
// raised while the same thread is inside a callback reaches no callback (other threads keep theirs).
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- notification ----------------------------------------------------------------------------------

// (text, parameter1, parameter2, user pointer)
typedef void (*VixErrCallback)(const char* text, intptr_t parameter1, intptr_t parameter2, void* user);

enum : int32_t
{
    VIX_ERR_LEVEL_ERROR = 0,
    VIX_ERR_LEVEL_WARNING = 1,
};

void vixErr_Notify(int32_t level, const char* text, intptr_t parameter1, intptr_t parameter2, void* user);
void vixErr_NotifyText(int32_t level, const char* text);
// The format carries up to two "%d" values.
void vixErr_NotifyFormat(int32_t level, const char* format, int32_t parameter1, int32_t parameter2);
// "<code>:<text of the result code>"
void vixErr_NotifyCode(int32_t level, const char* code, int32_t result);

// Installs the two callback slots (null empties a slot) and the warning mode (1 keeps warnings from
// the second callback).
void vixErr_SetCallbacks(VixErrCallback first, VixErrCallback second, uint32_t warningMode);
uint32_t vixErr_GetErrorCount();
uint32_t vixErr_GetWarningCount();
void vixErr_ResetCounts();

// ---- result codes ----------------------------------------------------------------------------------

enum : int32_t
{
    VIX_OK = 0,
    VIX_ERR_GENERIC = -1,
    VIX_ERR_PARAM = -2,
    VIX_ERR_ALLOC = -3,
    VIX_ERR_PARALLEL = -4,
    VIX_ERR_NOT_IMPLEMENTED = -5,
    VIX_ERR_NOT_INITIALIZED = -6,
};

// The text of a result code; "Unknown Error." for an unknown one.
const char* vixErr_GetResultText(int32_t result);

// ---- critical sections -----------------------------------------------------------------------------

struct VixCs;
enum : uint32_t
{
    VIX_CS_WORK_SIZE = 72, // what callers give vixCs_Create
};

VixCs* vixCs_Create(void* work, uint32_t size);
void vixCs_Destroy(VixCs* cs);
void vixCs_Enter(VixCs* cs);
void vixCs_Leave(VixCs* cs);
// Entry count and owner thread id (0 when nobody is inside).
int32_t vixCs_GetEntryCount(const VixCs* cs);
uint32_t vixCs_GetOwner(const VixCs* cs);

// ---- second error sink -----------------------------------------------------------------------------

typedef void (*VixErrSinkCallback)(void* user, const char* text);
void VIXERR_SetCallback(VixErrSinkCallback callback, void* user);
void VIXERR_Notify(const char* text);
void VIXERR_SetLevel(uint32_t level);
uint32_t VIXERR_GetLevel();

// ---- version banners -------------------------------------------------------------------------------

// Each module records its banner when first used; nothing reads them back but tests.
enum VixBanner : int
{
    VIX_BANNER_HEAP,
    VIX_BANNER_BASE,
    VIX_BANNER_CS,
    VIX_BANNER_MVCORE,
    VIX_BANNER_MOVIE,
    VIX_BANNER_CRW,
    VIX_BANNER_DLG,
    VIX_BANNER_CRS,
    VIX_BANNER_ERR,
    VIX_BANNER_COUNT
};
void vixBanner_Record(VixBanner banner);
// The recorded banner, or null before its module recorded it.
const char* vixBanner_Get(VixBanner banner);
// The banner text itself.
const char* vixBanner_Text(VixBanner banner);

// ---- runtime wrappers ------------------------------------------------------------------------------

void vixCrw_Initialize();
// Bounded copy and append: the destination always ends with a zero; a source that does not fit is cut.
char* vixCrw_StrCpy(char* dst, size_t dstSize, const char* src);
char* vixCrw_StrNCpy(char* dst, size_t dstSize, const char* src, size_t count);
char* vixCrw_StrCat(char* dst, size_t dstSize, const char* src);
char* vixCrw_StrNCat(char* dst, size_t dstSize, const char* src, size_t count);
int vixCrw_SNPrintf(char* dst, size_t dstSize, const char* format, ...) __attribute__((format(printf, 3, 4)));
int vixCrw_VSNPrintf(char* dst, size_t dstSize, const char* format, va_list args);
int vixCrw_SPrintf(char* dst, const char* format, ...) __attribute__((format(printf, 2, 3)));
FILE* vixCrw_FOpen(const char* path, const char* mode);
void vixCrw_Sleep(uint32_t milliseconds);
void vixCrw_ZeroMemory(void* buffer, size_t length);

// ---- tag directory ---------------------------------------------------------------------------------

// A record is an 8-byte tag field (up to 7 characters, zero-filled), an 8-byte size field (the payload
// size as 7 lower-case hexadecimal digits and a zero) and the payload.
enum : uint32_t
{
    VIX_TAG_HEADER_SIZE = 16,
};
// Writes a record header for a record of recordSize bytes (header included).
void vixTag_WriteHeader(void* header, const char* tag, uint32_t recordSize);
// Finds the first record with the tag in buffer[0, size); a record tagged stopTag (when not null) ends
// the search. 1 with the payload and its size, else 0. Records running past the buffer end the search.
int vixTag_Find(const void* buffer, uint32_t size, const char* tag, const char* stopTag, const void** payload,
                uint32_t* payloadSize);
