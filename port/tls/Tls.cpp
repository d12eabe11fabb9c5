#include "port/tls/Tls.h"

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
std::mutex gStoreMutex;
X509_STORE* gStore = nullptr;
bool gStoreTried = false;

std::string bundlePath()
{
    const char* env = std::getenv("SSL_CERT_FILE");
    if (env && *env) return env;
    return X509_get_default_cert_file();
}

// Returns a new reference to the shared store, or null.
X509_STORE* acquireStore()
{
    std::lock_guard<std::mutex> lock(gStoreMutex);
    if (!gStoreTried)
    {
        gStoreTried = true;
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        X509_STORE* store = X509_STORE_new();
        std::string path = bundlePath();
        if (store && X509_STORE_load_file(store, path.c_str()) == 1)
            gStore = store;
        else
        {
            ERR_clear_error();
            X509_STORE_free(store);
        }
    }
    if (gStore) X509_STORE_up_ref(gStore);
    return gStore;
}
} // namespace

bool trustStoreReady()
{
    X509_STORE* s = acquireStore();
    if (!s) return false;
    X509_STORE_free(s);
    return true;
}

std::string trustStorePath()
{
    return bundlePath();
}

void reloadTrustStoreForTest()
{
    std::lock_guard<std::mutex> lock(gStoreMutex);
    X509_STORE_free(gStore);
    gStore = nullptr;
    gStoreTried = false;
}

bool randomBytes(void* out, size_t size)
{
    return RAND_bytes(static_cast<unsigned char*>(out), int(size)) == 1;
}

std::string sha1Base64(const void* data, size_t size)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(static_cast<const unsigned char*>(data), size, digest);
    unsigned char text[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
    int n = EVP_EncodeBlock(text, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(text), size_t(n));
}

void clearErrors()
{
    ERR_clear_error();
}

unsigned long popError(const char** file, int* line)
{
    const char* f = nullptr;
    int l = 0;
    unsigned long code = ERR_get_error_all(&f, &l, nullptr, nullptr, nullptr);
    if (file) *file = f ? f : "";
    if (line) *line = l;
    return code;
}

void printErrors()
{
    ERR_print_errors_fp(stderr);
}

std::unique_ptr<ClientSession> ClientSession::create()
{
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    OPENSSL_init_ssl(0, nullptr);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx)
    {
        printErrors();
        return nullptr;
    }
    std::unique_ptr<ClientSession> session(new ClientSession);
    session->ctx_ = ctx;
    // Without a readable bundle the store stays empty and every peer fails verification.
    if (X509_STORE* store = acquireStore())
    {
        SSL_CTX_set1_cert_store(ctx, store);
        X509_STORE_free(store);
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL* ssl = SSL_new(ctx);
    if (!ssl)
    {
        printErrors();
        return nullptr;
    }
    session->ssl_ = ssl;
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return session;
}

ClientSession::~ClientSession()
{
    if (ssl_) SSL_free(static_cast<SSL*>(ssl_));
    if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

bool ClientSession::bind(int fd, const std::string& host)
{
    SSL* ssl = static_cast<SSL*>(ssl_);
    unsigned char ip[16];
    bool isIp = inet_pton(AF_INET, host.c_str(), ip) == 1 || inet_pton(AF_INET6, host.c_str(), ip) == 1;
    bool ok = true;
    if (isIp)
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    else
        ok = SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
    if (!ok || SSL_set_fd(ssl, fd) != 1)
    {
        printErrors();
        return false;
    }
    return true;
}

int ClientSession::handshakeStep(bool* wantWrite)
{
    SSL* ssl = static_cast<SSL*>(ssl_);
    ERR_clear_error();
    int rc = SSL_connect(ssl);
    if (rc == 1) return 1;
    int kind = SSL_get_error(ssl, rc);
    if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE)
    {
        if (wantWrite) *wantWrite = kind == SSL_ERROR_WANT_WRITE;
        return 0;
    }
    return -1;
}

long ClientSession::verifyResult() const
{
    return SSL_get_verify_result(static_cast<SSL*>(ssl_));
}

const char* ClientSession::verifyText(long result)
{
    return X509_verify_cert_error_string(result);
}

long ClientSession::read(void* data, int size)
{
    return SSL_read(static_cast<SSL*>(ssl_), data, size);
}

long ClientSession::write(const void* data, int size)
{
    return SSL_write(static_cast<SSL*>(ssl_), data, size);
}

int ClientSession::errorKind(long result) const
{
    return SSL_get_error(static_cast<SSL*>(ssl_), int(result));
}

bool ClientSession::pending() const
{
    return SSL_pending(static_cast<SSL*>(ssl_)) > 0;
}

void ClientSession::shutdown()
{
    ERR_clear_error();
    SSL_shutdown(static_cast<SSL*>(ssl_));
    ERR_clear_error();
}

} // namespace port::tls
