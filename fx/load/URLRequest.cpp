#include "fx/load/URLRequest.h"

#include "fx/load/Loader.h"
#include "kernel/MemoryFile.h"
#include "kernel/MemoryHeap.h"
#include "port/net/Curl.h"
#include "port/sys/Memory.h"
#include "port/tls/Tls.h"

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace Lodestone::Fx
{

namespace
{

constexpr const char* UserAgent = "Lodestone-agent/1.0";
constexpr long ConnectTimeoutMs = 15000;
// A transfer slower than LowSpeedBytes per second for LowSpeedSeconds is abandoned.
constexpr long LowSpeedBytes = 1;
constexpr long LowSpeedSeconds = 30;
// A declared length up to this is reserved in one step; longer bodies grow as they come.
constexpr curl_off_t ReserveLimit = curl_off_t(256) << 20;
// Receive buffer: larger than the library's default, so long replies take fewer reads and callbacks.
constexpr long ReceiveBufferBytes = 256 * 1024;
// Blocks from this size on are filled with few page faults.
constexpr size_t LargeBlock = size_t(4) << 20;
// Fetched bytes are read through files whose lengths are ints.
constexpr size_t MaxBodyBytes = size_t(INT_MAX);

// Set when the process exits: running transfers stop.
std::atomic<bool> Exiting{false};

void StopTransfersAtExit()
{
    Exiting.store(true);
}

// The transfer library, loaded and set up once per process (null when it cannot be; the first
// request says why on standard error). The exit hook is registered after the set-up so that it runs
// before the library's own clean-up.
const port::net::Curl* TransferLibrary()
{
    static const port::net::Curl* const ready = []() -> const port::net::Curl*
    {
        std::string why;
        const port::net::Curl* api = port::net::curl(&why);
        if (!api)
        {
            std::fprintf(stderr, "URL requests are unavailable: %s\n", why.c_str());
            return nullptr;
        }
        if (api->curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) return nullptr;
        std::atexit(StopTransfersAtExit);
        return api;
    }();
    return ready;
}

struct WriteTarget
{
    const port::net::Curl* pLibrary;
    FetchedBytes* pOut;
    CURL* pHandle;
    bool Reserved;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    auto* target = static_cast<WriteTarget*>(user);
    const size_t n = size * count;
    FetchedBytes* out = target->pOut;
    // Past the limit the transfer ends with a write error.
    if (out->GetSize() > MaxBodyBytes || n > MaxBodyBytes - out->GetSize()) return 0;
    if (!target->Reserved)
    {
        target->Reserved = true;
        curl_off_t declared = -1;
        if (target->pLibrary->curl_easy_getinfo(target->pHandle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK &&
            declared > 0 && declared <= ReserveLimit)
            (void)out->Reserve(out->GetSize() + size_t(declared));
    }
    return out->Append(data, n) ? n : 0;
}

struct ReadSource
{
    const uint8_t* pData;
    size_t Remaining;
};

size_t ReadBody(char* buffer, size_t size, size_t count, void* user)
{
    auto* source = static_cast<ReadSource*>(user);
    const size_t n = std::min(source->Remaining, size * count);
    if (n) std::memcpy(buffer, source->pData, n);
    source->pData += n;
    source->Remaining -= n;
    return n;
}

int Progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return Exiting.load(std::memory_order_relaxed) ? 1 : 0;
}

} // namespace

FetchedBytes::~FetchedBytes()
{
    Memory::Free(pData);
}

bool FetchedBytes::Reserve(size_t capacity)
{
    if (capacity <= Capacity) return true;
    void* grown = pData ? Memory::Realloc(pData, capacity) : Memory::Alloc(capacity);
    if (!grown) return false;
    pData = static_cast<uint8_t*>(grown);
    Capacity = capacity;
    if (capacity >= LargeBlock) port::sys::adviseLargeBlock(pData, capacity);
    return true;
}

bool FetchedBytes::Append(const void* data, size_t count)
{
    if (!count) return true;
    if (count > SIZE_MAX / 2 - Size) return false;
    const size_t needed = Size + count;
    if (needed > Capacity && !Reserve(needed + needed / 4)) return false;
    std::memcpy(pData + Size, data, count);
    Size = needed;
    return true;
}

void FetchedBytes::Clear()
{
    Memory::Free(pData);
    pData = nullptr;
    Size = Capacity = 0;
}

void FetchedBytes::Truncate(size_t size)
{
    if (size < Size) Size = size;
}

bool SendURLRequest(FetchedBytes* out, const String& url, int32_t method, const void* body,
                    int32_t bodyLength, const Array<String>* headers, const char* contentType,
                    URLRequestResult* result)
{
    URLRequestResult local;
    if (!result) result = &local;
    *result = URLRequestResult();
    result->TransferCode = CURLE_FAILED_INIT;
    if (!out || bodyLength < 0 || method < URLRequest_GET || method > URLRequest_PUT) return false;
    const port::net::Curl* lib = TransferLibrary();
    if (!lib) return false;
    CURL* curl = lib->curl_easy_init();
    if (!curl) return false;

    const size_t startSize = out->GetSize();
    const size_t bodySize = body ? size_t(bodyLength) : 0;
    WriteTarget target{lib, out, curl, false};
    ReadSource source{static_cast<const uint8_t*>(body), bodySize};
    const std::string caBundle = port::tls::trustStorePath();

    lib->curl_easy_setopt(curl, CURLOPT_URL, url.ToCStr());
    lib->curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,file");
    lib->curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteBody);
    lib->curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target);
    lib->curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, ReceiveBufferBytes);
    lib->curl_easy_setopt(curl, CURLOPT_USERAGENT, UserAgent);
    lib->curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib->curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    lib->curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    lib->curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle.c_str());
    lib->curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    lib->curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, ConnectTimeoutMs);
    lib->curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, LowSpeedBytes);
    lib->curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, LowSpeedSeconds);
    lib->curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    lib->curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Progress);
    // An error status is a failed request: its body is never taken as data.
    lib->curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);

    if (method == URLRequest_POST)
    {
        // The length is given, so the body goes whole, zero bytes included.
        lib->curl_easy_setopt(curl, CURLOPT_POST, 1L);
        lib->curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(bodySize));
        lib->curl_easy_setopt(curl, CURLOPT_POSTFIELDS, bodySize ? static_cast<const char*>(body) : "");
    }
    else if (method == URLRequest_PUT)
    {
        lib->curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        lib->curl_easy_setopt(curl, CURLOPT_READFUNCTION, &ReadBody);
        lib->curl_easy_setopt(curl, CURLOPT_READDATA, &source);
        lib->curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(bodySize));
    }

    curl_slist* lines = nullptr;
    bool linesOk = true;
    if (contentType && *contentType)
    {
        const String line("Content-Type: ", contentType, "");
        curl_slist* next = lib->curl_slist_append(lines, line.ToCStr());
        linesOk = next != nullptr;
        if (next) lines = next;
    }
    if (headers)
        for (uint64_t i = 0; linesOk && i < headers->GetSize(); ++i)
        {
            curl_slist* next = lib->curl_slist_append(lines, (*headers)[i].ToCStr());
            linesOk = next != nullptr;
            if (next) lines = next;
        }
    if (lines) lib->curl_easy_setopt(curl, CURLOPT_HTTPHEADER, lines);

    CURLcode code = linesOk ? lib->curl_easy_perform(curl) : CURLE_OUT_OF_MEMORY;
    long status = 0;
    if (lib->curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
    lib->curl_easy_cleanup(curl);
    lib->curl_slist_free_all(lines);

    result->HttpStatus = int32_t(status);
    result->TransferCode = int32_t(code);
    const bool ok = code == CURLE_OK && status < 400;
    if (!ok) out->Truncate(startSize);
    return ok;
}

// The fetched-file entry's completion.

struct FetchedURLFile::Sync
{
    std::mutex Mutex;
    std::condition_variable Finished;
    bool Done = false;
    bool Ok = false;
};

FetchedURLFile::FetchedURLFile() : pSync(new Sync) {}

FetchedURLFile::~FetchedURLFile()
{
    delete pSync;
}

bool FetchedURLFile::Succeeded() const
{
    std::lock_guard<std::mutex> lock(pSync->Mutex);
    return pSync->Done && pSync->Ok;
}

void FetchedURLFile::Finish(bool ok)
{
    {
        std::lock_guard<std::mutex> lock(pSync->Mutex);
        pSync->Done = true;
        pSync->Ok = ok;
    }
    pSync->Finished.notify_all();
}

void FetchedURLFile::WaitDone()
{
    std::unique_lock<std::mutex> lock(pSync->Mutex);
    pSync->Finished.wait(lock, [this] { return pSync->Done; });
}

// The loader's fetched-URL cache.

namespace
{

// A file over cached bytes; it keeps them alive and drops their URL from the cache when it goes.
class FetchedMemoryFile final : public MemoryFile
{
public:
    FetchedMemoryFile(LoaderImpl* loader, const String& url, FetchedURLFile* fetched)
        : MemoryFile(url, fetched->GetBytes().GetData(), int(fetched->GetBytes().GetSize())), pLoader(loader),
          pFetched(fetched), URL(url)
    {
    }
    ~FetchedMemoryFile() override { pLoader->RemoveFetchedURL(URL); }

private:
    Ptr<LoaderImpl> pLoader;
    Ptr<FetchedURLFile> pFetched;
    String URL;
};

} // namespace

FetchedURLFile* LoaderImpl::FetchURL(const String& url, URLRequestResult* result)
{
    Ptr<FetchedURLFile> entry;
    bool requester = false;
    {
        Lock::Locker lock(&FetchLock);
        if (FetchedURLFile** found = FetchedURLs.Get(url))
            entry = Ptr<FetchedURLFile>(*found);
        else
        {
            entry.Adopt(new FetchedURLFile());
            if (!entry || !FetchedURLs.Add(url, entry.GetPtr())) return nullptr;
            entry->AddRef(); // the table's
            requester = true;
        }
    }

    if (requester)
    {
        const bool ok =
            SendURLRequest(&entry->Bytes, url, URLRequest_GET, nullptr, 0, nullptr, nullptr, &entry->Result);
        {
            // A failed entry leaves at once, so a later call asks again; a removal asked for while the
            // request ran takes effect now.
            Lock::Locker lock(&FetchLock);
            entry->InFlight = false;
            FetchedURLFile** found = FetchedURLs.Get(url);
            if (found && *found == entry.GetPtr() && (!ok || entry->RemoveWhenDone))
            {
                FetchedURLs.Remove(url);
                entry->Release();
            }
        }
        entry->Finish(ok);
    }
    else
        entry->WaitDone();

    if (result) *result = entry->Result;
    if (!entry->Succeeded()) return nullptr;
    FetchedURLFile* fetched = entry.GetPtr();
    fetched->AddRef();
    return fetched;
}

void LoaderImpl::RemoveFetchedURL(const String& url)
{
    FetchedURLFile* removed = nullptr;
    {
        Lock::Locker lock(&FetchLock);
        FetchedURLFile** found = FetchedURLs.Get(url);
        if (!found) return;
        if ((*found)->InFlight)
        {
            // Still in flight: later callers keep joining it; the requester drops it when done.
            (*found)->RemoveWhenDone = true;
            return;
        }
        removed = *found;
        FetchedURLs.Remove(url);
    }
    removed->Release();
}

void LoaderImpl::ClearFetchedURLs()
{
    Lock::Locker lock(&FetchLock);
    for (uint64_t i = 0; i < FetchedURLs.GetCapacity(); ++i)
        if (!FetchedURLs.EntryAt(i).IsFree()) FetchedURLs.EntryAt(i).Value.Second->Release();
    FetchedURLs.Clear();
}

File* LoaderImpl::OpenFetchedURL(const String& url, URLRequestResult* result)
{
    Ptr<FetchedURLFile> fetched;
    fetched.Adopt(FetchURL(url, result));
    if (!fetched) return nullptr;
    if (fetched->GetBytes().GetSize() == 0)
    {
        RemoveFetchedURL(url);
        return nullptr;
    }
    return new FetchedMemoryFile(this, url, fetched.GetPtr());
}

} // namespace Lodestone::Fx
