#pragma once
// TLS client sessions over a connected socket, verified against the system's trusted certificates.
//
// Trust: the CA bundle named by $SSL_CERT_FILE, else the system bundle, read once per process into
// one shared store that every session's context references.
// Threading: a session is used by one thread at a time; the trust store loads under a once-flag.
// Errors: read/write return the library's raw results; errorKind() classifies a non-positive result
// (kWantRead 2, kWantWrite 3, ...); the library's error queue is per thread and is read with
// popError() or printed with printErrors().
// The library is opened on first use. Without it no session is made, randomBytes fails and
// sha1Base64 is empty; the first call that needs it says why on standard error.
// Library types stay out of this header.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace port::tls
{

// Result kinds of a read, write or handshake step (the library's own numbering).
constexpr int kNone = 0;
constexpr int kSsl = 1;
constexpr int kWantRead = 2;
constexpr int kWantWrite = 3;
constexpr int kSyscall = 5;
constexpr int kZeroReturn = 6;

// Loads the trust store on first use; false when no certificate could be read.
bool trustStoreReady();
// The path the store was (or will be) read from.
std::string trustStorePath();
// Drops the loaded store so that the next session reads the bundle again (tests change SSL_CERT_FILE).
void reloadTrustStoreForTest();

// Cryptographic random bytes; false only when the generator failed.
bool randomBytes(void* out, size_t size);
// SHA-1 of the bytes, then base64 of the digest.
std::string sha1Base64(const void* data, size_t size);

void clearErrors();
// Takes the oldest queued error: its code (0 when the queue is empty), source file and line.
unsigned long popError(const char** file, int* line);
// Prints and empties the queue on standard error.
void printErrors();

class ClientSession final
{
public:
    // A context with peer verification on the trust store, and a session in partial-write mode.
    // Null when the library could not make them (its errors are printed on standard error).
    static std::unique_ptr<ClientSession> create();
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // Binds the session to a connected socket; the peer's certificate must name `host` (a DNS name
    // or an IP literal), which is also sent as the server name for names.
    bool bind(int fd, const std::string& host);
    // One handshake step on a non-blocking socket: 1 done, 0 wants I/O (*wantWrite tells which),
    // -1 failed.
    int handshakeStep(bool* wantWrite);
    // The verification outcome of the last handshake and its text.
    long verifyResult() const;
    static const char* verifyText(long result);

    long read(void* data, int size);
    long write(const void* data, int size);
    int errorKind(long result) const;
    // True while decrypted bytes wait inside the session (the socket may look idle).
    bool pending() const;
    void shutdown();

private:
    ClientSession() = default;
    void* ctx_ = nullptr;
    void* ssl_ = nullptr;
};

} // namespace port::tls
