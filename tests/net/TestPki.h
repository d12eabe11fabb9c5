/*
 * Builds X.509 certificates with OpenSSL and writes them as PEM files that a TLS client or server
 * can load by path. The authority is made first, because signing the server certificate needs its
 * name and its key. Keys and certificates in memory are freed once written, so tests work from the
 * file paths, which stay valid until the Pki object is destroyed and its folder removed.
 */
#pragma once
// A certificate authority and server certificates made at test time in a temporary folder.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace testpki
{

inline EVP_PKEY* newKey()
{
    return EVP_EC_gen("P-256");
}

inline void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Signed by issuer (self-signed when issuer is null). san: "DNS:localhost" and the like, or null.
inline X509* makeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, bool ca,
                      const char* san, long serial)
{
    X509* cert = X509_new();
    // The stored number is one less than the version: 2 means v3, the version that allows
    // extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // The start lies an hour in the past, so the certificate is already valid when first used; it
    // ends 86400 s, one day, from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400L);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                               -1, -1, 0);
    // Without an issuer the certificate's own subject serves as issuer, so the subject must be
    // filled in before this step.
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* iss = issuer ? issuer : cert;
    addExtension(cert, iss, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    if (ca) addExtension(cert, iss, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The identifier is a hash of the public key, which must therefore be set already.
    addExtension(cert, iss, NID_subject_key_identifier, "hash");
    if (san) addExtension(cert, iss, NID_subject_alt_name, san);
    // Signing comes last, because the signature covers the fields and extensions set above and a
    // later change would invalidate it.
    X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
}

inline void writeCert(const std::string& path, X509* cert)
{
    FILE* f = std::fopen(path.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
}

inline void writeKey(const std::string& path, EVP_PKEY* key)
{
    FILE* f = std::fopen(path.c_str(), "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

// ca.pem: the test CA. server.pem/server.key: "localhost" (DNS name only) signed by the CA.
// rogue.pem/rogue.key: a self-signed "localhost" certificate no CA vouches for.
struct Pki
{
    std::filesystem::path dir;
    std::string caFile, certFile, keyFile, rogueCertFile, rogueKeyFile;

    Pki()
    {
        char tmpl[] = "/tmp/ws-pki-XXXXXX";
        dir = mkdtemp(tmpl);
        EVP_PKEY* caKey = newKey();
        X509* ca = makeCert(caKey, "Test CA", nullptr, nullptr, true, nullptr, 1);
        EVP_PKEY* serverKey = newKey();
        X509* server = makeCert(serverKey, "localhost", ca, caKey, false, "DNS:localhost", 2);
        EVP_PKEY* rogueKey = newKey();
        X509* rogue = makeCert(rogueKey, "localhost", nullptr, nullptr, false, "DNS:localhost", 3);
        caFile = (dir / "ca.pem").string();
        certFile = (dir / "server.pem").string();
        keyFile = (dir / "server.key").string();
        rogueCertFile = (dir / "rogue.pem").string();
        rogueKeyFile = (dir / "rogue.key").string();
        writeCert(caFile, ca);
        writeCert(certFile, server);
        writeKey(keyFile, serverKey);
        writeCert(rogueCertFile, rogue);
        writeKey(rogueKeyFile, rogueKey);
        X509_free(ca);
        X509_free(server);
        X509_free(rogue);
        EVP_PKEY_free(caKey);
        EVP_PKEY_free(serverKey);
        EVP_PKEY_free(rogueKey);
    }
    ~Pki()
    {
        // With an error_code, a failed removal is reported in ec instead of thrown, and a
        // destructor must not throw.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

} // namespace testpki
