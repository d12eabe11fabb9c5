/*
 * Wraps OpenSSL for client connections, calling it through a table of function pointers bound when
 * the library is first opened. Code reaches the table through ssl(), which gives null when the
 * library cannot be opened; the free functions then fall back to an empty or failing result, while
 * session methods rely on create() having succeeded. A session goes through create, bind,
 * handshakeStep until it stops returning 0, then read and write, and finally shutdown. The
 * certificate store is shared by the process, guarded by a mutex and counted by references, so a
 * reload does not pull it from under a live session.
 */
#include "port/tls/Tls.h"

#include "port/sys/Library.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace port::tls
{

namespace
{
// The library and its cryptography library are opened on first use: a program that never makes a
// secure connection never loads them.
#define LS_TLS_FUNCTIONS(X)                                                                          \
    X(OPENSSL_init_ssl)                                                                              \
    X(ERR_clear_error)                                                                               \
    X(ERR_get_error_all)                                                                             \
    X(ERR_print_errors_fp)                                                                           \
    X(RAND_bytes)                                                                                    \
    X(SHA1)                                                                                          \
    X(EVP_EncodeBlock)                                                                               \
    X(X509_get_default_cert_file)                                                                    \
    X(X509_STORE_new)                                                                                \
    X(X509_STORE_load_file)                                                                          \
    X(X509_STORE_up_ref)                                                                             \
    X(X509_STORE_free)                                                                               \
    X(X509_VERIFY_PARAM_set1_ip_asc)                                                                 \
    X(X509_verify_cert_error_string)                                                                 \
    X(TLS_client_method)                                                                             \
    X(SSL_CTX_new)                                                                                   \
    X(SSL_CTX_free)                                                                                  \
    X(SSL_CTX_set1_cert_store)                                                                       \
    X(SSL_CTX_set_verify)                                                                            \
    X(SSL_new)                                                                                       \
    X(SSL_free)                                                                                      \
    X(SSL_ctrl)                                                                                      \
    X(SSL_get0_param)                                                                                \
    X(SSL_set1_host)                                                                                 \
    X(SSL_set_fd)                                                                                    \
    X(SSL_connect)                                                                                   \
    X(SSL_get_error)                                                                                 \
    X(SSL_get_verify_result)                                                                         \
    X(SSL_read)                                                                                      \
    X(SSL_write)                                                                                     \
    X(SSL_pending)                                                                                   \
    X(SSL_shutdown)

// Gets a member for each name in LS_TLS_FUNCTIONS, called as api->NAME. The same list drives
// bindAll, so a function added there is both declared and bound.
struct Library
{
    LS_TLS_FUNCTIONS(LS_LIBRARY_ENTRY)
};

bool bindAll(port::sys::SharedLibrary& lib, Library& api)
{
    // The list expands directly in front of the final true, which completes the expression its
    // entries form.
    return LS_TLS_FUNCTIONS(LS_LIBRARY_BIND) true;
}

port::sys::LazyLibrary<Library>& lazy()
{
    // Never deleted, so a session destroyed late, during static destruction, can still call
    // through it.
    static auto* instance = new port::sys::LazyLibrary<Library>({"libssl.so.3"}, &bindAll);
    return *instance;
}

// Null when the library is missing; the first such call says so on standard error.
const Library* ssl()
{
    const Library* api = lazy().get();
    if (!api)
    {
        // Threads that fail at the same moment still print a single line, and later failures stay
        // silent.
        static std::once_flag told;
        std::call_once(told, [] { std::fprintf(stderr, "TLS is unavailable: %s\n", lazy().error().c_str()); });
    }
    return api;
}

// Guards gStore and gStoreTried.
std::mutex gStoreMutex;
// Holds one reference of its own; users get theirs from acquireStore and release it themselves.
X509_STORE* gStore = nullptr;
// Set by the first attempt even when it fails, so a missing bundle is not read again for each
// session.
bool gStoreTried = false;

std::string bundlePath()
{
    const char* env = std::getenv("SSL_CERT_FILE");
    // An empty variable counts as unset. The environment is consulted anew on each call.
    if (env && *env) return env;
    const Library* api = ssl();
    return api ? api->X509_get_default_cert_file() : "";
}

// Returns a new reference to the shared store, or null.
X509_STORE* acquireStore()
{
    const Library* api = ssl();
    if (!api) return nullptr;
    // Held across the whole load, so a second thread waits for the first one's result instead of
    // loading again. bundlePath and ssl do not take this mutex, which keeps the calls below from
    // deadlocking.
    std::lock_guard<std::mutex> lock(gStoreMutex);
    if (!gStoreTried)
    {
        gStoreTried = true;
        api->OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        X509_STORE* store = api->X509_STORE_new();
        std::string path = bundlePath();
        if (store && api->X509_STORE_load_file(store, path.c_str()) == 1)
            gStore = store;
        else
        {
            // The failed load leaves entries in this thread's error queue, where a later
            // SSL_get_error would take them for its own failure. Freeing is fine when
            // X509_STORE_new gave null, as X509_STORE_free ignores null.
            api->ERR_clear_error();
            api->X509_STORE_free(store);
        }
    }
    // Taken while the lock is held; otherwise a reload could free the store between the check and
    // the new reference.
    if (gStore) api->X509_STORE_up_ref(gStore);
    return gStore;
}
} // namespace

bool trustStoreReady()
{
    X509_STORE* s = acquireStore();
    if (!s) return false;
    // Only the answer matters here, so the reference just acquired goes straight back.
    ssl()->X509_STORE_free(s);
    return true;
}

std::string trustStorePath()
{
    return bundlePath();
}

// Drops only the process's own reference. Contexts made earlier hold theirs and keep verifying
// against the old certificates.
void reloadTrustStoreForTest()
{
    std::lock_guard<std::mutex> lock(gStoreMutex);
    if (gStore) ssl()->X509_STORE_free(gStore);
    gStore = nullptr;
    gStoreTried = false;
}

bool randomBytes(void* out, size_t size)
{
    const Library* api = ssl();
    // RAND_bytes reports success as 1 and failure as 0 or -1, so the result is compared with 1,
    // not tested for non-zero.
    return api && api->RAND_bytes(static_cast<unsigned char*>(out), int(size)) == 1;
}

std::string sha1Base64(const void* data, size_t size)
{
    const Library* api = ssl();
    if (!api) return {};
    unsigned char digest[SHA_DIGEST_LENGTH];
    api->SHA1(static_cast<const unsigned char*>(data), size, digest);
    // Base64 turns each started group of 3 bytes into 4 characters: 20 digest bytes make 7 groups,
    // 28 characters, plus 1 for the terminator EVP_EncodeBlock writes. The returned n is 28,
    // without the terminator.
    unsigned char text[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
    int n = api->EVP_EncodeBlock(text, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(text), size_t(n));
}

void clearErrors()
{
    if (const Library* api = ssl()) api->ERR_clear_error();
}

unsigned long popError(const char** file, int* line)
{
    const char* f = nullptr;
    int l = 0;
    const Library* api = ssl();
    unsigned long code = api ? api->ERR_get_error_all(&f, &l, nullptr, nullptr, nullptr) : 0;
    if (file) *file = f ? f : "";
    if (line) *line = l;
    return code;
}

void printErrors()
{
    if (const Library* api = ssl()) api->ERR_print_errors_fp(stderr);
}

std::unique_ptr<ClientSession> ClientSession::create()
{
    const Library* api = ssl();
    if (!api) return nullptr;
    api->OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    api->OPENSSL_init_ssl(0, nullptr);
    SSL_CTX* ctx = api->SSL_CTX_new(api->TLS_client_method());
    if (!ctx)
    {
        printErrors();
        return nullptr;
    }
    std::unique_ptr<ClientSession> session(new ClientSession);
    // Handed over at once, so the destructor frees the context on the early return below.
    session->ctx_ = ctx;
    // Without a readable bundle the store stays empty and every peer fails verification.
    if (X509_STORE* store = acquireStore())
    {
        api->SSL_CTX_set1_cert_store(ctx, store);
        // SSL_CTX_set1_cert_store took a reference for the context, so the one from acquireStore
        // is released here.
        api->X509_STORE_free(store);
    }
    api->SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // From here on the local name hides the ssl() function, so calls go through api.
    SSL* ssl = api->SSL_new(ctx);
    if (!ssl)
    {
        printErrors();
        return nullptr;
    }
    session->ssl_ = ssl;
    // With partial writes SSL_write may return after sending part of the data, and the caller
    // continues from there. The moving-buffer mode lets a retried write pass the same bytes from
    // another address.
    api->SSL_ctrl(ssl, SSL_CTRL_MODE, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
    return session;
}

ClientSession::~ClientSession()
{
    // A session exists only once the library is loaded.
    if (ssl_) ssl()->SSL_free(static_cast<SSL*>(ssl_));
    // The descriptor given to bind stays open: SSL_set_fd does not make the session its owner.
    if (ctx_) ssl()->SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

bool ClientSession::bind(int fd, const std::string& host)
{
    const Library* api = ssl();
    SSL* session = static_cast<SSL*>(ssl_);
    unsigned char ip[16];
    bool isIp = inet_pton(AF_INET, host.c_str(), ip) == 1 || inet_pton(AF_INET6, host.c_str(), ip) == 1;
    bool ok = true;
    if (isIp)
        ok = api->X509_VERIFY_PARAM_set1_ip_asc(api->SSL_get0_param(session), host.c_str()) == 1;
    else
        ok = api->SSL_ctrl(session, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                           const_cast<char*>(host.c_str())) == 1 &&
             api->SSL_set1_host(session, host.c_str()) == 1;
    if (!ok || api->SSL_set_fd(session, fd) != 1)
    {
        printErrors();
        return false;
    }
    return true;
}

int ClientSession::handshakeStep(bool* wantWrite)
{
    const Library* api = ssl();
    SSL* session = static_cast<SSL*>(ssl_);
    // SSL_get_error also looks at this thread's error queue, so a stale entry would turn a plain
    // want-read into a failure.
    api->ERR_clear_error();
    int rc = api->SSL_connect(session);
    if (rc == 1) return 1;
    int kind = api->SSL_get_error(session, rc);
    if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE)
    {
        // Written only when the step returns 0; after 1 or -1 the caller's value is unchanged.
        if (wantWrite) *wantWrite = kind == SSL_ERROR_WANT_WRITE;
        return 0;
    }
    return -1;
}

long ClientSession::verifyResult() const
{
    return ssl()->SSL_get_verify_result(static_cast<SSL*>(ssl_));
}

const char* ClientSession::verifyText(long result)
{
    const Library* api = ssl();
    return api ? api->X509_verify_cert_error_string(result) : "TLS is unavailable";
}

long ClientSession::read(void* data, int size)
{
    return ssl()->SSL_read(static_cast<SSL*>(ssl_), data, size);
}

long ClientSession::write(const void* data, int size)
{
    return ssl()->SSL_write(static_cast<SSL*>(ssl_), data, size);
}

// Must follow the read or write on the same thread, before another library call. The queue has to
// be empty before that operation, which is what clearErrors is for.
int ClientSession::errorKind(long result) const
{
    return ssl()->SSL_get_error(static_cast<SSL*>(ssl_), int(result));
}

bool ClientSession::pending() const
{
    return ssl()->SSL_pending(static_cast<SSL*>(ssl_)) > 0;
}

void ClientSession::shutdown()
{
    // Makes one attempt to send the closing alert and does not wait for the peer's. The result is
    // ignored, and clearing afterwards keeps a failure here from colouring the thread's next
    // operation.
    const Library* api = ssl();
    api->ERR_clear_error();
    api->SSL_shutdown(static_cast<SSL*>(ssl_));
    api->ERR_clear_error();
}

} // namespace port::tls
