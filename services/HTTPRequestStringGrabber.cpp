/*
 * Runs each HTTP request on a detached thread with its own libcurl handle and answers on that
 * thread. sendRequest files a record in the registry and hands a heap argument to worker, which
 * performs the transfer while writeCallback gathers the body and progressCallback watches for
 * process exit and slow transfers. The record is the right to answer: cancel and the worker both
 * try to erase it, and the callbacks run only if the worker gets it. Certificates must be loaded
 * before the first request, because sslContextCallback reads their list without a lock.
 */
#include "services/HTTPRequestStringGrabber.h"

#include "port/sys/Clock.h"
#include "port/sys/Thread.h"
#include "port/tls/Tls.h"
#include "services/Logger.h"
#include "services/SystemInformation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <thread>
#include <vector>

namespace
{

// Filled once at start-up, before any request; only read afterwards (by the workers' TLS contexts).
// Never destroyed: detached workers may still use it while the process exits.
std::vector<X509*>& gCertificates = *new std::vector<X509*>;
// Raised before a thread is started and lowered after the worker has freed its argument, or at
// once when no thread could be made.
std::atomic<int> gRunningWorkers{0};
// Set when the process exits: running transfers stop and their answers are dropped.
std::atomic<bool> gExiting{false};

// Detached workers must not run while the libraries' own exit clean-up tears down what they use.
// Registered after the libraries' global set-up, so it runs before their clean-up.
void drainWorkersAtExit()
{
    // The flag goes up first so that progressCallback aborts the transfers still running; the wait
    // is then bounded at 2000 rounds of 1000 microseconds, about two seconds, so a stuck worker
    // cannot hold up the exit for ever.
    gExiting.store(true);
    for (int waited = 0; waited < 2000 && gRunningWorkers.load() > 0; ++waited)
        port::sys::sleepUs(1000);
}

void ensureExitDrain()
{
    // The function-local static makes this run once even when several threads send their first
    // request together. sendRequest calls it too, so the drain is in place without init.
    static const bool registered = []
    {
        curl_global_init(CURL_GLOBAL_ALL); // counted: pairs with nothing, the set-up stays for the process
        return std::atexit(drainWorkersAtExit) == 0;
    }();
    (void)registered;
}

struct ResponseBuffer
{
    // Allocated with the malloc family, grown by writeCallback and freed by worker. From the
    // worker's set-up on, size stays within limit and data[size] is zero.
    char* data = nullptr;
    size_t size = 0;
    size_t capacity = 0; // bytes allocated, the terminating zero included
    size_t limit = 0;    // body bytes allowed
    bool overLimit = false;
};

// The low-speed bound, watched by the progress function on the time-scaled clock.
struct SpeedWatch
{
    uint32_t bytes = 0;
    // 0 turns the speed check off.
    int64_t windowNs = 0;
    int64_t windowStartNs = 0;
    curl_off_t windowStartBytes = 0;
    bool tooSlow = false;
};

// A non-zero return makes libcurl abort the transfer. The window restarts as soon as enough bytes
// have come since its start. With bytes = 1000 and a window of 5 s, 1000 bytes received at 2 s
// move the start to 2 s; if the total is only 1999 at 7 s, 999 is under 1000 and the full 5 s have
// passed, so the transfer is stopped as too slow.
int progressCallback(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    if (gExiting.load()) return 1;
    auto* watch = static_cast<SpeedWatch*>(user);
    if (!watch || watch->windowNs == 0) return 0;
    int64_t now = int64_t(port::sys::monotonicNs());
    if (received - watch->windowStartBytes >= curl_off_t(watch->bytes))
    {
        watch->windowStartNs = now;
        watch->windowStartBytes = received;
    }
    else if (now - watch->windowStartNs >= watch->windowNs)
    {
        watch->tooSlow = true;
        return 1;
    }
    return 0;
}

} // namespace

// Everything one worker needs, copied so that the caller's data may go away. The worker frees it;
// sendRequest does so only when the thread could not be started.
struct HTTPRequestStringGrabber::WorkerArgument
{
    HTTPRequestStringGrabber* manager;
    std::string url;
    std::string method;
    Headers headers;
    char* body; // heap copy, or null
    int32_t bodySize;
    int32_t requestId;
    SuccessCallback onSuccess;
    ErrorCallback onError;
    Limits limits;
};

HTTPRequestStringGrabber* HTTPRequestStringGrabber::getInstance()
{
    // Never deleted, so detached workers and cancel callables can keep using the pointer until the
    // process ends.
    static HTTPRequestStringGrabber* instance = new HTTPRequestStringGrabber;
    return instance;
}

void HTTPRequestStringGrabber::init()
{
    getInstance();
    CURLcode rc = curl_global_init(CURL_GLOBAL_ALL);
    if (rc != CURLE_OK) Logger::print("HTTPRequestStringGrabber::init() error %x\n", unsigned(rc));
    ensureExitDrain();
    loadSystemCertificates();
}

HTTPRequestStringGrabber::CancelCallback HTTPRequestStringGrabber::get(const std::string& url,
                                                                       SuccessCallback onSuccess,
                                                                       ErrorCallback onError,
                                                                       const Limits& limits)
{
    return sendRequest(url, "GET", Headers(), nullptr, 0, std::move(onSuccess), std::move(onError), limits);
}

HTTPRequestStringGrabber::CancelCallback
HTTPRequestStringGrabber::post(const std::string& url, const void* body, int32_t bodySize,
                               const Headers& headers, SuccessCallback onSuccess, ErrorCallback onError)
{
    // No limits are passed, so a post runs with the defaults: the standard body cap and no time or
    // speed bounds.
    return sendRequest(url, "POST", headers, body, bodySize, std::move(onSuccess), std::move(onError));
}

HTTPRequestStringGrabber::CancelCallback
HTTPRequestStringGrabber::sendRequest(const std::string& url, const std::string& method,
                                      const Headers& headers, const void* body, int32_t bodySize,
                                      SuccessCallback onSuccess, ErrorCallback onError, const Limits& limits)
{
    ensureExitDrain();
    int32_t requestId = nextRequestId.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Must be registered before the thread starts: a fast worker that found no record would
        // take the request for cancelled and drop its answer. The callbacks are copied here
        // because the originals are moved into the argument below.
        registry.push_back({requestId, onSuccess, onError});
    }
    char* bodyCopy = nullptr;
    if (body)
    {
        size_t n = bodySize > 0 ? size_t(bodySize) : 0;
        // An empty body still gets a non-null pointer, since the worker reads null as "no body"
        // and would then not set the post fields. A negative bodySize counts as 0.
        bodyCopy = static_cast<char*>(malloc(n ? n : 1));
        if (bodyCopy && n) memcpy(bodyCopy, body, n);
        bodySize = int32_t(n);
    }
    Logger::print("HTTPRequestStringGrabber::sendRequest(%s, %s)\n", logText(url).c_str(), method.c_str());
    auto* arg = new WorkerArgument{
        this,  url, method, headers, bodyCopy, bodySize, requestId, std::move(onSuccess), std::move(onError),
        limits};
    // Counted before the thread exists, so the exit drain cannot see zero while a worker is just
    // starting.
    gRunningWorkers.fetch_add(1);
    try
    {
        std::thread(&HTTPRequestStringGrabber::worker, arg).detach();
    }
    catch (...)
    {
        // No thread: answer like a failed transfer, here on the caller's thread.
        gRunningWorkers.fetch_sub(1);
        Logger::print("HTTPRequestStringGrabber::sendRequest - no worker thread\n");
        bool wanted = takeRecord(requestId);
        free(arg->body);
        // Moved out first because the argument is deleted before the callback runs. This onError
        // comes before sendRequest returns, so the caller does not hold its cancel callable yet.
        ErrorCallback err = std::move(arg->onError);
        delete arg;
        if (wanted && err) err();
    }
    return [this, requestId] { cancel(requestId); };
}

// Only takes the record away; the transfer itself runs on to its end, and the worker then finds no
// record and stays silent. An unknown or finished id changes nothing.
void HTTPRequestStringGrabber::cancel(int32_t requestId)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = registry.begin(); it != registry.end(); ++it)
        if (it->requestId == requestId)
        {
            registry.erase(it);
            return;
        }
}

// A finished request leaves the registry: the worker takes its record, so the registry never grows
// with requests nobody cancels.
bool HTTPRequestStringGrabber::takeRecord(int32_t requestId)
{
    // Search and erase happen under one lock, so of a worker and a cancel racing for the same id
    // only one gets the record.
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = registry.begin(); it != registry.end(); ++it)
        if (it->requestId == requestId)
        {
            registry.erase(it);
            return true;
        }
    return false;
}

size_t HTTPRequestStringGrabber::registeredCount()
{
    std::lock_guard<std::mutex> lock(mutex);
    return registry.size();
}

int HTTPRequestStringGrabber::runningWorkers()
{
    return gRunningWorkers.load();
}

void HTTPRequestStringGrabber::loadSystemCertificates()
{
    addStoreCertificates(port::tls::trustStorePath());
}

void HTTPRequestStringGrabber::addStoreCertificates(const std::string& bundlePath)
{
    BIO* bio = BIO_new_file(bundlePath.c_str(), "r");
    if (!bio)
    {
        Logger::print("HTTPRequestStringGrabber::addStoreCertificates - cannot open %s\n",
                      bundlePath.c_str());
        return;
    }
    for (;;)
    {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* der = nullptr;
        long length = 0;
        if (!PEM_read_bio(bio, &name, &header, &der, &length)) break;
        // Other PEM blocks in the bundle are passed over. The "trusted" form carries extra trust
        // settings after the certificate and needs the AUX decoder.
        if (strcmp(name, PEM_STRING_X509) == 0 || strcmp(name, PEM_STRING_X509_TRUSTED) == 0 ||
            strcmp(name, PEM_STRING_X509_OLD) == 0)
        {
            // The decoder advances the pointer it is given, so it gets a copy; der must keep the
            // start of the block for OPENSSL_free.
            const unsigned char* p = der;
            X509* cert = strcmp(name, PEM_STRING_X509_TRUSTED) == 0 ? d2i_X509_AUX(nullptr, &p, length)
                                                                    : d2i_X509(nullptr, &p, length);
            if (cert)
                gCertificates.push_back(cert);
            else
                Logger::print("A certificate could not be converted");
        }
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(der);
    }
    ERR_clear_error(); // the end of the bundle reads as "no start line"
    BIO_free(bio);
}

// libcurl calls this for a new TLS context before the handshake. X509_STORE_add_cert takes its own
// reference, so the shared certificates outlive each context. The error queue belongs to the
// thread and is cleared because later TLS calls on it could take a leftover entry for their own
// failure.
int HTTPRequestStringGrabber::sslContextCallback(void*, void* sslContext, void*)
{
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    for (X509* cert : gCertificates)
        X509_STORE_add_cert(store, cert);
    ERR_clear_error(); // duplicates are refused; that is fine
    return CURLE_OK;
}

std::string HTTPRequestStringGrabber::logText(const std::string& text)
{
    if (text.size() <= kLogTextLimit) return text;
    // The number is the full length: a text of 600 bytes gives its first 512 and then "... [cut,
    // 600 bytes]".
    return text.substr(0, kLogTextLimit) + "... [cut, " + std::to_string(text.size()) + " bytes]";
}

size_t HTTPRequestStringGrabber::writeCallback(char* data, size_t size, size_t count, void* responseBuffer)
{
    auto* response = static_cast<ResponseBuffer*>(responseBuffer);
    size_t n = size * count;
    // Written as a subtraction because size never exceeds limit, so it cannot wrap, while size + n
    // could.
    if (n > response->limit - response->size)
    {
        response->overLimit = true;
        return 0; // libcurl ends the transfer with a write error
    }
    if (response->size + n + 1 > response->capacity)
    {
        // Doubling keeps a long body from being copied once per chunk.
        size_t capacity = std::max(response->size + n + 1, response->capacity * 2);
        // Starting from capacity 1, a first chunk of 1000 bytes allocates 1001; a second one needs
        // 2001 and gets the doubled 2002. The cut to limit + 1 still leaves room, as the check
        // above has ensured that size + n is within limit.
        capacity = std::min(capacity, response->limit + 1);
        char* grown = static_cast<char*>(realloc(response->data, capacity));
        // A failed realloc leaves the old block in place; response still points to it and the
        // worker frees it.
        if (!grown) return 0;
        response->data = grown;
        response->capacity = capacity;
    }
    memcpy(response->data + response->size, data, n);
    response->size += n;
    response->data[response->size] = 0;
    return n;
}

void HTTPRequestStringGrabber::worker(WorkerArgument* arg)
{
    port::sys::SignalStackScope signalStack;
    // An exception that leaves a thread's function terminates the process, so whatever is thrown
    // inside, by a callback for instance, ends in a log line here.
    try
    {
        HTTPRequestStringGrabber* self = arg->manager;
        Logger::print("HTTPRequestStringGrabber::sendRequest(%s, %s) thread\n", logText(arg->url).c_str(),
                      arg->method.c_str());
        const Limits& limits = arg->limits;
        ResponseBuffer response;
        response.limit = limits.maxBodyBytes;
        SpeedWatch watch;
        if (limits.lowSpeedWindowMs > 0)
        {
            // At least 1: with 0, progressCallback would find the quota met on every call and
            // restart the window each time, so a stalled transfer would never count as slow.
            watch.bytes = std::max<uint32_t>(limits.lowSpeedBytes, 1);
            watch.windowNs = int64_t(port::sys::scaleMs(limits.lowSpeedWindowMs)) * 1'000'000;
            watch.windowStartNs = int64_t(port::sys::monotonicNs());
        }
        bool ok = false;
        long code = 0;
        CURL* curl = curl_easy_init();
        // One zero byte up front, so an answer without a body still hands onSuccess a valid empty
        // string, although writeCallback may never have stored anything.
        response.data = static_cast<char*>(calloc(1, 1));
        response.capacity = 1;
        if (curl && response.data)
        {
            std::string agent = SystemInformation::getUserAgent();
            curl_slist* headerList = nullptr;
            // An empty value gives "name:", which libcurl takes as an order to leave out its own
            // header of that name, not to send an empty one.
            for (const auto& [name, value] : arg->headers)
                headerList = curl_slist_append(headerList, (name + ":" + value).c_str());

            // Replaces only the method word of the request; whether a body goes out depends on the
            // post fields set below.
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, arg->method.c_str());
            curl_easy_setopt(curl, CURLOPT_URL, arg->url.c_str());
            curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
            // Keeps libcurl from using signals for its time-outs, which is not workable with
            // several threads in the process.
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
            // Trust exactly the certificates read at start-up.
            curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
            curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
            curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &HTTPRequestStringGrabber::sslContextCallback);
            // libcurl keeps the pointer and does not copy the list, so it is freed only after the
            // handle is cleaned up.
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);
            if (arg->body)
            {
                // The size is given explicitly because the body may hold zero bytes, where libcurl
                // would otherwise stop counting. The bytes are not copied either: arg->body must
                // live until the transfer is over.
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(arg->bodySize));
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, arg->body);
            }
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HTTPRequestStringGrabber::writeCallback);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
            // Progress calls are off by default; without this neither process exit nor the speed
            // bound could stop a transfer.
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &progressCallback);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
            // A declared length over the cap fails before the body comes.
            curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits.maxBodyBytes));
            // With 0 the option is not touched, and libcurl's own default for connecting applies.
            if (limits.connectTimeoutMs > 0)
                curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                                 long(port::sys::scaleMs(limits.connectTimeoutMs)));
            if (limits.totalTimeoutMs > 0)
                curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(port::sys::scaleMs(limits.totalTimeoutMs)));

            CURLcode rc = curl_easy_perform(curl);
            // Redirects are not followed, as libcurl's default is left alone: a 302 counts as ok
            // and reaches onSuccess with that code.
            ok = rc == CURLE_OK;
            // The flags are needed to tell the causes apart: rc shows only a write error for a
            // body cut off by writeCallback, and only an abort for a slow transfer, the same as at
            // process exit.
            if (response.overLimit || rc == CURLE_FILESIZE_EXCEEDED)
                Logger::print(
                    "HTTPRequestStringGrabber::sendRequest(%s) body over %lu bytes, request failed\n",
                    logText(arg->url).c_str(), (unsigned long)limits.maxBodyBytes);
            else if (watch.tooSlow)
                Logger::print("HTTPRequestStringGrabber::sendRequest(%s) transfer too slow, request failed\n",
                              logText(arg->url).c_str());
            else if (rc == CURLE_OPERATION_TIMEDOUT)
                Logger::print("HTTPRequestStringGrabber::sendRequest(%s) timed out\n",
                              logText(arg->url).c_str());
            if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) code = 0;
            Logger::print("HTTPRequestStringGrabber::sendRequest response => %d\n", int(code));
            curl_easy_cleanup(curl);
            curl_slist_free_all(headerList);
        }
        else if (curl)
        {
            curl_easy_cleanup(curl);
        }

        // takeRecord stands first so that the record leaves the registry even when the process is
        // exiting. No lock is held by the time the callback runs.
        if (self->takeRecord(arg->requestId) && !gExiting.load())
        {
            if (ok)
                arg->onSuccess(int32_t(code), response.data, int32_t(response.size));
            else
                arg->onError();
        }
        free(response.data);
    }
    catch (const std::exception& e)
    {
        Logger::print("HTTPRequestStringGrabber::sendRequest - %s\n", e.what());
    }
    catch (...)
    {
        Logger::print("HTTPRequestStringGrabber::sendRequest - unknown exception\n");
    }
    // Done before the count drops, so whatever the callbacks captured is destroyed while the exit
    // drain still waits for this worker.
    free(arg->body);
    delete arg;
    gRunningWorkers.fetch_sub(1);
}
