#pragma once
// HTTP and HTTPS requests for the shell, one detached worker thread and one libcurl easy handle each.
//
// Threading: get/post/sendRequest may be called from any thread and return at once with a cancel
// callable. Exactly one of onSuccess/onError runs on the worker, unless the request was cancelled
// first; a cancel that races with the worker's call does not stop that call. The registry's mutex is
// never held while a callable runs.
// TLS: peer and host are verified against the system CA bundle ($SSL_CERT_FILE when set), which
// loadSystemCertificates reads once at start-up; only those certificates are trusted.
// Errors: HTTP statuses (404, 500) are answers and reach onSuccess; transport failures reach onError,
// and so does a request that passes one of its Limits (a body over its cap, a time-out, a transfer
// slower than its low-speed bound), after a log line.
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>

// Bounds of one request. Durations are milliseconds on the time-scaled clock (port::sys); 0 leaves a
// bound off.
struct HTTPRequestLimits
{
    // Bodies are kept in memory; beyond this size a request fails.
    static constexpr size_t kMaxBodyBytes = 64u * 1024u * 1024u;

    size_t maxBodyBytes = kMaxBodyBytes;
    uint32_t connectTimeoutMs = 0;
    uint32_t totalTimeoutMs = 0;
    // The transfer fails when fewer than lowSpeedBytes arrive within any lowSpeedWindowMs.
    uint32_t lowSpeedBytes = 0;
    uint32_t lowSpeedWindowMs = 0;
};

class HTTPRequestStringGrabber
{
public:
    // data is followed by a zero byte and is valid only during the call.
    using SuccessCallback = std::function<void(int32_t responseCode, const char* data, int32_t length)>;
    using ErrorCallback = std::function<void()>;
    using CancelCallback = std::function<void()>;
    using Headers = std::map<std::string, std::string>; // sent as "name:value" in name order

    using Limits = HTTPRequestLimits;
    static constexpr size_t kMaxBodyBytes = HTTPRequestLimits::kMaxBodyBytes;

    static HTTPRequestStringGrabber* getInstance();
    static void init();

    CancelCallback get(const std::string& url, SuccessCallback onSuccess, ErrorCallback onError,
                       const Limits& limits = Limits());
    // The body is copied before post returns.
    CancelCallback post(const std::string& url, const void* body, int32_t bodySize, const Headers& headers,
                        SuccessCallback onSuccess, ErrorCallback onError);
    CancelCallback sendRequest(const std::string& url, const std::string& method, const Headers& headers,
                               const void* body, int32_t bodySize, SuccessCallback onSuccess,
                               ErrorCallback onError, const Limits& limits = Limits());

    static void loadSystemCertificates();
    // Reads every certificate of a PEM bundle into the certificate list.
    static void addStoreCertificates(const std::string& bundlePath);
    static int sslContextCallback(void* handle, void* sslContext, void* user);
    static size_t writeCallback(char* data, size_t size, size_t count, void* responseBuffer);
    // The text for a log line: at most kLogTextLimit bytes, and a mark when it was cut.
    static constexpr size_t kLogTextLimit = 512;
    static std::string logText(const std::string& text);

    // For tests: requests still registered, and workers still running.
    size_t registeredCount();
    static int runningWorkers();

private:
    struct RequestRecord
    {
        int32_t requestId;
        SuccessCallback onSuccess;
        ErrorCallback onError;
    };
    struct WorkerArgument;

    HTTPRequestStringGrabber() = default;
    static void worker(WorkerArgument* arg);
    bool takeRecord(int32_t requestId);
    void cancel(int32_t requestId);

    std::list<RequestRecord> registry;
    std::mutex mutex;
    std::atomic<int32_t> nextRequestId{0};
};
