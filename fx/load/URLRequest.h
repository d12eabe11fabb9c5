#pragma once
// Blocking URL requests (http://, https://, file://) and the bytes they fetch.
//
// SendURLRequest runs one transfer on the calling thread and shares nothing between calls. TLS peer
// and host are verified against the process's trusted CA bundle. A transfer that stalls (no
// connection within the connect time-out, or too few bytes over the low-speed window) fails, and so
// does every running transfer once the process has begun to exit.
// Errors: false for a failed transfer and for an HTTP status of 400 or above; nothing is logged here
// (callers log with their own texts). A failed request leaves the output as it was.
#include "kernel/Array.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"

#include <cstddef>
#include <cstdint>

namespace Lodestone::Fx
{

// A growable byte block in the global heap; it grows to n + n / 4 for a needed size n.
class FetchedBytes
{
public:
    FetchedBytes() = default;
    ~FetchedBytes();
    FetchedBytes(const FetchedBytes&) = delete;
    FetchedBytes& operator=(const FetchedBytes&) = delete;

    const uint8_t* GetData() const { return pData; }
    size_t GetSize() const { return Size; }
    size_t GetCapacity() const { return Capacity; }

    // False when memory runs out; the bytes held stay as they were.
    [[nodiscard]] bool Append(const void* data, size_t count);
    // Makes room for at least capacity bytes in one step.
    [[nodiscard]] bool Reserve(size_t capacity);
    void Clear();
    // Drops the bytes from size on; the block stays.
    void Truncate(size_t size);

private:
    uint8_t* pData = nullptr;
    size_t Size = 0;
    size_t Capacity = 0;
};

enum URLRequestMethod : int32_t
{
    URLRequest_GET = 1,
    URLRequest_POST = 2,
    URLRequest_PUT = 3,
};

// What a request ended with, for the caller's log line.
struct URLRequestResult
{
    int32_t HttpStatus = 0;   // 0 when no HTTP answer came (file://, a transport failure)
    int32_t TransferCode = 0; // the transfer library's code; 0 on success
};

// Appends the reply body to out. The body is sent with exactly bodyLength bytes (zeros included);
// a null body or a length of 0 sends an empty one. Extra header lines follow a "Content-Type: "
// line, which is sent only for a non-empty content type.
bool SendURLRequest(FetchedBytes* out, const String& url, int32_t method, const void* body,
                    int32_t bodyLength, const Array<String>* headers, const char* contentType,
                    URLRequestResult* result = nullptr);

// The bytes a loader fetched for one URL, shared by every load of that URL while it is cached.
// Until the request ends the entry is in flight and later callers wait for it.
class FetchedURLFile : public RefCountBase<FetchedURLFile, Stat_Mem_General>
{
public:
    FetchedURLFile();
    ~FetchedURLFile() override;

    const FetchedBytes& GetBytes() const { return Bytes; }
    const URLRequestResult& GetResult() const { return Result; }
    bool Succeeded() const;

private:
    friend class LoaderImpl;
    struct Sync;

    void Finish(bool ok);
    void WaitDone();

    FetchedBytes Bytes; // written only by the requesting thread before Finish
    URLRequestResult Result;
    Sync* pSync;
    // Guarded by the loader's cache lock.
    bool InFlight = true;
    bool RemoveWhenDone = false;
};

} // namespace Lodestone::Fx
